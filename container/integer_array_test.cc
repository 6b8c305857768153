/*
 * Tests TIntegerArray's in-place edits, bounds errors, sorting both ways and capacity bookkeeping,
 * then TSortedPtrArray's key order, lookups, delete errors and key counter. Each test builds its
 * own arrays and checks the results against literal vectors or exact exception messages.
 */
#include "container/integer_array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "container/sorted_ptr_array.h"
#include "platform/base/errors.h"
#include "testing/matchers.h"

namespace container {
namespace {

TEST(IntegerArray, EditsInPlace) {
  TIntegerArray a;
  for (int32_t v : {5, 1, 4}) a.Add(v);
  a.Insert(0, 9);    // 9 5 1 4
  a.Insert(4, 7);    // 9 5 1 4 7
  a.Delete(2);       // 9 5 4 7
  a.Move(0, 3);      // 5 4 7 9
  a.SetItem(1, -2);  // 5 -2 7 9
  EXPECT_EQ(a.Items(), (std::vector<int32_t>{5, -2, 7, 9}));
  a.SetCount(6);
  EXPECT_EQ(a.Items(), (std::vector<int32_t>{5, -2, 7, 9, 0, 0}));
  struct Bad {
    std::function<void()> call;
    int32_t index;
  };
  // Each entry pairs a call with the index its error message must name: with 6 items, valid
  // positions are 0..5, and Insert also accepts 6 but not 8.
  const Bad bad[] = {{[&] { a.Item(6); }, 6},
                     {[&] { a.Delete(-1); }, -1},
                     {[&] { a.Insert(8, 1); }, 8},
                     {[&] { a.Move(0, 6); }, 6}};
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.index);
    EXPECT_THROW_MESSAGE(
        b.call(), platform::EListError,
        "List index out of bounds (" + std::to_string(b.index) + ")");
  }
}

TEST(IntegerArray, SortsBothWays) {
  std::vector<int32_t> values;
  uint32_t x = 12345;
  for (int i = 0; i < 2000; ++i) {
    x = x * 1103515245u + 12345u;
    // x >> 8 is below 2^24 and so non-negative, giving values -150..149; 2000 draws over 300
    // values means many equal keys reach the partition step.
    values.push_back(static_cast<int32_t>(x >> 8) % 300 - 150);  // many equal
  }
  for (const bool ascending : {true, false}) {
    SCOPED_TRACE(ascending);
    TIntegerArray a;
    for (int32_t v : values) a.Add(v);
    a.Sort(ascending);
    // std::sort is the reference order; equal integers cannot be told apart, so stability does not
    // matter.
    std::vector<int32_t> expect = values;
    if (ascending) {
      std::sort(expect.begin(), expect.end());
    } else {
      std::sort(expect.begin(), expect.end(), std::greater<int32_t>());
    }
    EXPECT_EQ(a.Items(), expect);
  }
  // An already ascending input sorted descending must put the largest value first.
  TIntegerArray sorted;
  for (int i = 0; i < 100; ++i) sorted.Add(i);
  sorted.Sort(false);
  EXPECT_EQ(sorted.Item(0), 99);
}

// Capacity: the grow delta doubles at each growth up to the maximum; storage
// is given back only when the spare room exceeds the shrink delta, which
// doubles the same way; a count of 0 frees everything.
TEST(IntegerArray, CapacityFollowsTheDeltas) {
  TIntegerArray a(4, 2, 8);
  EXPECT_EQ(a.Capacity(), 4);
  std::vector<int32_t> capacities;
  for (int i = 0; i < 30; ++i) {
    a.Add(i);
    // Only changes are recorded, so the vector lists each capacity reached once.
    if (capacities.empty() || capacities.back() != a.Capacity()) {
      capacities.push_back(a.Capacity());
    }
  }
  // 4, then +4, +8, +8, +8 (delta 2 doubled to 4, 8, then capped at 8).
  EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 16, 24, 32}));
  a.SetCount(29);  // 3 spare, above the shrink delta 2: given back
  EXPECT_EQ(a.Capacity(), 29);
  a.SetCount(26);  // 3 spare, not above the shrink delta (now 4)
  EXPECT_EQ(a.Capacity(), 29);
  // 29 - 20 = 9 is above the shrink delta 4, so the capacity drops to 20 and the shrink delta
  // becomes 8.
  a.SetCount(20);  // 9 spare
  EXPECT_EQ(a.Capacity(), 20);
  // A count of 0 frees storage whatever the spare room or the shrink delta.
  a.SetCount(0);
  EXPECT_EQ(a.Capacity(), 0);
  EXPECT_EQ(a.Count(), 0);
}

TEST(SortedPtrArray, KeepsKeysInOrder) {
  int values[5] = {10, 11, 12, 13, 14};
  TSortedPtrArray<int> a(0, 10, 1000);
  for (int32_t key : {3, -1, 7, 0, 5}) {
    // (key + 1) % 5 maps keys 3, -1, 7, 0, 5 to slots 4, 0, 3, 1, 1, so keys 0 and 5 share a
    // value.
    a.Add(key, &values[(key + 1) % 5]);
  }
  std::vector<int32_t> keys;
  // Keys read back by position come out sorted whatever the insertion order.
  for (int32_t i = 0; i < a.Count(); ++i) keys.push_back(a.KeyAt(i));
  EXPECT_EQ(keys, (std::vector<int32_t>{-1, 0, 3, 5, 7}));
  EXPECT_EQ(a.Find(5), 3);
  EXPECT_EQ(a.Find(4), -1);
  // Key 7 was stored with slot (7 + 1) % 5 = 3.
  EXPECT_EQ(a.Get(7), &values[3]);
  EXPECT_EQ(a.Get(8), nullptr);
  EXPECT_THROW_MESSAGE(
      a.Delete(4), platform::Exception,
      "TSortedPtrArray.Delete - element not found, key = 4, itemCount = 5!");
  // Delete removes by key (0) and DeleteAt by position (0, which holds -1), leaving 3, 5, 7.
  a.Delete(0);
  a.DeleteAt(0);
  EXPECT_EQ(a.Count(), 3);
  EXPECT_EQ(a.KeyAt(0), 3);
  // Once the array is empty, Delete reports that first instead of a missing key.
  a.SetCount(0);
  EXPECT_THROW_MESSAGE(a.Delete(3), platform::Exception,
                       "TSortedPtrArray.Delete - no elements in array!");
  EXPECT_THROW_MESSAGE(a.KeyAt(0), platform::EListError,
                       "List index out of bounds (0)");
}

TEST(SortedPtrArray, KeysCountFromZero) {
  TSortedPtrArray<int> a;
  // Keys start at 0 and rise by one per call.
  EXPECT_EQ(a.NextKey(), 0);
  EXPECT_EQ(a.NextKey(), 1);
  EXPECT_EQ(a.NextKey(), 2);
}

}  // namespace
}  // namespace container
