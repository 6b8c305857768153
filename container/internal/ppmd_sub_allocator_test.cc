#include "container/internal/ppmd_sub_allocator.h"

#include <gtest/gtest.h>

#include <vector>

namespace container::internal {
namespace {

class PpmdSubAllocatorTest : public testing::Test {
 protected:
  // A small heap: reserve plus `extra` units.
  void Init(uint32_t extra_units) {
    const uint32_t heap = (kPpmdReserveUnits + extra_units) * kPpmdUnitSize;
    buffer_.assign(PpmdSubAllocator::BufferBytes(heap), 0xEE);
    a_.Attach(buffer_.data(), heap);
    a_.Start();
  }
  static uint32_t Ref(uint32_t unit) { return PpmdSubAllocator::UnitRef(unit); }

  std::vector<uint8_t> buffer_;
  PpmdSubAllocator a_;
};

TEST(PpmdClassTest, Tables) {
  EXPECT_EQ(kPpmdClassUnits[0], 1);
  EXPECT_EQ(kPpmdClassUnits[3], 4);
  EXPECT_EQ(kPpmdClassUnits[4], 6);
  EXPECT_EQ(kPpmdClassUnits[8], 15);
  EXPECT_EQ(kPpmdClassUnits[12], 28);
  EXPECT_EQ(kPpmdClassUnits[37], 128);
  for (int k = 1; k <= 128; ++k) {
    SCOPED_TRACE(k);
    const int c = kPpmdClassOf[k];
    EXPECT_GE(kPpmdClassUnits[c], k);
    if (c > 0) {
      EXPECT_LT(kPpmdClassUnits[c - 1], k);
    }
  }
}

TEST_F(PpmdSubAllocatorTest, AreasGrowTowardEachOther) {
  Init(100);
  // Null is distinct from the first unit of the heap.
  EXPECT_NE(Ref(0), 0u);
  EXPECT_EQ(a_.AllocContext(), Ref(kPpmdReserveUnits + 99));
  EXPECT_EQ(a_.AllocUnits(5), Ref(kPpmdReserveUnits));  // class of 6 units
  EXPECT_EQ(a_.AllocUnits(1), Ref(kPpmdReserveUnits + 6));
  EXPECT_EQ(a_.lo_ref(), Ref(kPpmdReserveUnits + 7));
  EXPECT_EQ(a_.hi_ref(), Ref(kPpmdReserveUnits + 99));
  EXPECT_TRUE(a_.reserve_available());
}

TEST_F(PpmdSubAllocatorTest, ReserveThenLargerClassesThenFailure) {
  Init(10);
  EXPECT_EQ(a_.AllocUnits(8), Ref(kPpmdReserveUnits));
  // 2 units left in the gap: a 3-unit class does not fit, so the reserve is
  // handed over; its last block (unit 16256) is the head of list 37 and is
  // split: 3 kept, 124 to list 36, 1 to list 0.
  const uint32_t r = a_.AllocUnits(3);
  EXPECT_FALSE(a_.reserve_available());
  EXPECT_EQ(r, Ref(16256));
  EXPECT_EQ(a_.ListHead(36), Ref(16256 + 3));
  EXPECT_EQ(a_.ListHead(0), Ref(16256 + 3 + 124));
  EXPECT_EQ(a_.ListHead(37), Ref(16128));
  // A context still takes a single unit from the gap.
  EXPECT_EQ(a_.AllocContext(), Ref(kPpmdReserveUnits + 9));
  EXPECT_EQ(a_.AllocContext(), Ref(kPpmdReserveUnits + 8));
  // Gap empty: one unit comes from list 0.
  EXPECT_EQ(a_.AllocContext(), Ref(16256 + 3 + 124));
  // Exhaust everything of 128 units, then a 128-unit request fails.
  int got = 0;
  while (a_.AllocUnits(128) != 0) ++got;
  EXPECT_EQ(got, 127);
}

TEST_F(PpmdSubAllocatorTest, SplitRemainderRules) {
  Init(1000);
  // Free a 28-unit block and empty the gap, then ask for 2 units: the
  // reserve goes to list 37, the smallest larger class with a block is the
  // 28-unit one, and its 26 units left go as 24 (class 11) plus 2 (class 1).
  const uint32_t big = a_.AllocUnits(28);
  while (a_.hi_ref() != a_.lo_ref()) ASSERT_NE(a_.AllocContext(), 0u);
  a_.FreeUnits(big, 28);
  const uint32_t r = a_.AllocUnits(2);
  EXPECT_FALSE(a_.reserve_available());
  EXPECT_EQ(r, big);
  EXPECT_EQ(a_.ListHead(11), big + 2 * kPpmdUnitSize);
  EXPECT_EQ(a_.ListHead(1), big + 26 * kPpmdUnitSize);
}

TEST_F(PpmdSubAllocatorTest, ExpandAndShrink) {
  Init(1000);
  const uint32_t a = a_.AllocUnits(1);
  // 1 -> 2 units changes class: a new block, the old one to list 0.
  const uint32_t b = a_.ExpandUnits(a, 1);
  EXPECT_NE(b, a);
  EXPECT_EQ(a_.ListHead(0), a);
  // 5 -> 6 units stays in class 4 (6 units).
  const uint32_t c = a_.AllocUnits(5);
  EXPECT_EQ(a_.ExpandUnits(c, 5), c);
  // Shrink 6 -> 1: list 0 holds a block, which is used.
  EXPECT_EQ(a_.ShrinkUnits(c, 6, 1), a);
  EXPECT_EQ(a_.ListHead(4), c);
  // Shrink 6 -> 2 with list 1 empty: split in place, 4 units to list 3.
  const uint32_t d = a_.AllocUnits(6);
  EXPECT_EQ(a_.ShrinkUnits(d, 6, 2), d);
  EXPECT_EQ(a_.ListHead(3), d + 2 * kPpmdUnitSize);
}

}  // namespace
}  // namespace container::internal
