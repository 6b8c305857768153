// A text setting of the whole process (a folder, a file, a title), read and
// written from any thread.
#ifndef FRAMEWORK_INTERNAL_TEXT_SETTING_H_
#define FRAMEWORK_INTERNAL_TEXT_SETTING_H_

#include <mutex>
#include <string>
#include <utility>

namespace framework::internal {

class TextSetting {
 public:
  explicit TextSetting(std::string initial) : value_(std::move(initial)) {}
  TextSetting(const TextSetting&) = delete;
  TextSetting& operator=(const TextSetting&) = delete;

  std::string Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return value_;
  }
  void Set(std::string value) {
    std::lock_guard<std::mutex> lock(mu_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mu_;
  std::string value_;
};

}  // namespace framework::internal

#endif  // FRAMEWORK_INTERNAL_TEXT_SETTING_H_
