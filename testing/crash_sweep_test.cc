#include "testing/crash_sweep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "testing/matchers.h"

namespace test_support {
namespace {

using ::testing::ElementsAre;

TEST(CrashSweepTest, ChosenSteps) {
  EXPECT_THAT(CrashSteps(5, 0, 0), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_THAT(CrashSteps(5, 0, 2), ElementsAre(1, 2, 3, 4, 5));
  EXPECT_THAT(CrashSteps(10, 20, 3), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10));
  EXPECT_THAT(CrashSteps(12, 4, 4), ElementsAre(1, 3, 5, 7, 9, 10, 11, 12));
  EXPECT_THAT(CrashSteps(3, 2, 5), ElementsAre(1, 2, 3));
  EXPECT_TRUE(CrashSteps(0, 3, 3).empty());
}

// Every chosen step with every power loss: the callbacks see the state after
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
