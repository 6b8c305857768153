#include "container/internal/chunked_array.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

namespace container::internal {
namespace {

// Across chunk boundaries: indexes, growth that keeps references, and
// shrinking back.
TEST(ChunkedArrayTest, KeepsElementsInPlaceAcrossChunks) {
  ChunkedArray<int32_t, 4> a;
  EXPECT_TRUE(a.empty());
  for (int32_t i = 0; i < 10; ++i) a.push_back(i * 10);
  const int32_t* third = &a[2];
  a.resize(23, -1);
  EXPECT_EQ(&a[2], third);
  ASSERT_EQ(a.size(), 23u);
  for (size_t i = 0; i < 10; ++i) EXPECT_EQ(a[i], static_cast<int32_t>(i * 10));
  for (size_t i = 10; i < 23; ++i) EXPECT_EQ(a[i], -1);
  a[22] = 7;
  EXPECT_EQ(a.back(), 7);
  a.pop_back();
  a.resize(9, 0);
  EXPECT_EQ(a.size(), 9u);
  EXPECT_EQ(a.back(), 80);
  a.push_back(5);  // into a chunk kept from before
  EXPECT_EQ(a[9], 5);
  a.clear();
  EXPECT_TRUE(a.empty());
  a.push_back(1);
  EXPECT_EQ(a[0], 1);
}

}  // namespace
}  // namespace container::internal
