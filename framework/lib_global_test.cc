/*
 * Checks TLibGlobal's unload order by sending events from two sources into one shared list. A
 * runtime that records its calls is installed, and slot objects record their own destruction, so
 * the list shows the whole teardown sequence.
 */
#include "framework/lib_global.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace framework {
namespace {

std::vector<std::string> events;

class Recorder : public ComRuntime {
 public:
  bool CoInitialize() override {
    events.push_back("CoInitialize");
    return true;
  }
  void CoUninitialize() override {
    std::string e = "CoUninitialize:";
    // Both global strings are appended here, so "ab" in the log proves they are cleared only after
    // uninitialising.
    e.append(GlobalString(0)).append(GlobalString(1));
    events.push_back(e);
  }
};

class Tracked : public platform::TObject {
 public:
  explicit Tracked(int n) : n_(n) {}
  ~Tracked() override {
    std::string e = "free ";
    e.append(std::to_string(n_));
    events.push_back(e);
  }

 private:
  int n_;
};

TEST(LibGlobalTest, UnloadFreesInOrderThenUninitialisesThenClearsStrings) {
  events.clear();
  Recorder recorder;
  ComRuntime* previous = SetComRuntime(&recorder);
  {
    TLibGlobal unit;
    EXPECT_EQ(events, std::vector<std::string>{"CoInitialize"});
    // The slots are filled out of order, so the expected "free 0, 3, 7" shows that freeing follows
    // slot index, not insertion order.
    for (int i : {7, 0, 3}) GlobalObject(i) = std::make_unique<Tracked>(i);
    GlobalString(0).assign(1, 'a');
    GlobalString(1).assign(1, 'b');
  }
  EXPECT_EQ(events,
            (std::vector<std::string>{"CoInitialize", "free 0", "free 3",
                                      "free 7", "CoUninitialize:ab"}));
  EXPECT_EQ(GlobalString(0), "");
  EXPECT_EQ(GlobalString(1), "");
  for (int i = 0; i < kGlobalObjectCount; ++i)
    EXPECT_EQ(GlobalObject(i), nullptr);
  // The earlier runtime is put back so that later tests see the default.
  SetComRuntime(previous);
}

}  // namespace
}  // namespace framework
