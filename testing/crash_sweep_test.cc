#include "testing/crash_sweep.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "testing/matchers.h"

namespace test_support {
namespace {

// Every step with every power loss: the callbacks see the state after
// the crash and after the re-run, and the Env is back at its start at the
// end.
TEST(CrashSweepTest, RunsTheOperationAfterEachCrashAndAgain) {
  MemoryEnv env;
  ASSERT_OK(ReplaceFileContents(&env, "/f", "old"));
  std::set<std::string> seen;
  int crashes = 0;
  int reruns = 0;
  SweepCrashes(
      env,
      [&] { (void)platform::ReplaceFileContents(&env, "/f", "new contents"); },
      [&](const CrashPoint&) {
        ++crashes;
        seen.insert(env.FileContents("/f").value());
      },
      [&](const CrashPoint&) {
        ++reruns;
        EXPECT_EQ(env.FileContents("/f").value(), "new contents");
      });
  EXPECT_EQ(seen, (std::set<std::string>{"old", "new contents"}));
  EXPECT_GT(crashes, 4 * 4 - 1);
  EXPECT_EQ(crashes, reruns);
  EXPECT_EQ(env.FileContents("/f").value(), "old");
}

}  // namespace
}  // namespace test_support
