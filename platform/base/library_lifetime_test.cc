#include "platform/base/library_lifetime.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/child_process.h"

namespace platform {
namespace {

std::string& Log() {
  static std::string log;
  return log;
}

// Notes its destruction; 'b' makes another kept object while it goes.
struct Noted {
  explicit Noted(char c) : c(c) {}
  ~Noted() {
    Log() += c;
    if (c == 'b') KeepUntilUnload(new Noted('z'));
  }
  char c;
};

// A library's lifetime: the load at construction; at destruction the
// unload, then every kept object, the last made first (and those made
// while they go). Run in a child process: the release frees this
// program's own process-wide objects as well.
TEST(LibraryLifetimeTest, UnloadThenKeptObjectsLastMadeFirst) {
  const int result = test_support::InChild([] {
    {
      LibraryLifetime lifetime(
          [] {
            Log() += "load ";
            KeepUntilUnload(new Noted('a'));
          },
          [] { Log() += "unload "; });
      KeepUntilUnload(new Noted('b'));
      KeepUntilUnload(new Noted('c'));
      if (Log() != "load ") return 1;
    }
    if (Log() != "load unload cbaz") return 2;
    ReleaseProcessObjects();  // nothing left
    LibraryLifetime nothing(nullptr, nullptr);
    return Log() == "load unload cbaz" ? 0 : 3;
  });
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace platform
