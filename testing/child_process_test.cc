/*
 * Checks that InChild returns the child's result, that the child's writes stay out of the parent's
 * memory, and that a killed child gives 255.
 */
#include "testing/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

namespace test_support {
namespace {

TEST(ChildProcessTest, ReturnsTheChildsResult) {
  int touched = 0;
  EXPECT_EQ(InChild([&] {
              // The child has its own copy of memory, so the parent's touched stays 0.
              touched = 1;  // the child's copy only
              return 7;
            }),
            7);
  EXPECT_EQ(touched, 0);
  EXPECT_EQ(InChild([] { return 0; }), 0);
  EXPECT_EQ(InChild([] {
              // SIGKILL ends the child before it can return, so InChild reports 255.
              kill(getpid(), SIGKILL);
              return 0;
            }),
            255);
}

}  // namespace
}  // namespace test_support
