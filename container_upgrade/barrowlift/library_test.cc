// Calls through the Barrowlift shared library itself.
#include <gtest/gtest.h>

#include <cstdint>

#include "container_upgrade/barrowlift.h"

namespace {

TEST(BarrowliftLibrary, TargetVersionOtherThan140LeavesZero) {
  uint8_t ok = 7;
  Barrowlift140(141, 0, "x", 1, &ok);
  EXPECT_EQ(ok, 0);
}

}  // namespace
