// Test helper: sets or clears environment variables of the process for a
// scope and restores every one of them (set again, or cleared when it was
// not set) when the scope ends, in the reverse order.
#ifndef TESTING_SCOPED_ENVIRONMENT_H_
#define TESTING_SCOPED_ENVIRONMENT_H_

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

  // Sets name to *value, or clears it when value is null.
  void Set(const std::string& name, const std::string* value) {
    const char* old = std::getenv(name.c_str());
    saved_.emplace_back(
        name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    if (value != nullptr) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  void Set(const std::string& name, const std::string& value) {
    Set(name, &value);
  }

  // The variable's value, "" when it is not set.
  static std::string Get(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value != nullptr ? value : "";
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace test_support

#endif  // TESTING_SCOPED_ENVIRONMENT_H_
