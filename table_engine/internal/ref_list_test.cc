// The index reference list against a plain vector: every operation at the
// block edges (start, end, middle of a full block, the last entry of a
// block), seeded random walks with small blocks checked after every step,
// and the memory bound.
#include "table_engine/internal/ref_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "table_engine/common.h"

namespace table_engine {
namespace {

// The list equals the model, read by position, forwards and backwards,
// from every start position, and all invariants hold.
void ExpectSame(const TmtRefList& list, const std::vector<TmtRecord*>& model) {
  ASSERT_TRUE(list.Valid());
  ASSERT_EQ(list.size(), model.size());
  ASSERT_EQ(list.empty(), model.empty());
  EXPECT_EQ(list.ToVector(), model);
  std::vector<TmtRecord*> forward(list.begin(), list.end());
  EXPECT_EQ(forward, model);
  std::vector<TmtRecord*> backward;
  for (auto it = list.end(); it != list.begin();) backward.push_back(*--it);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, model);
  for (size_t i = 0; i < model.size(); ++i) {
    ASSERT_EQ(list[i], model[i]) << i;
    ASSERT_EQ(*list.IteratorAt(i), model[i]) << i;
  }
  EXPECT_TRUE(list.IteratorAt(model.size()) == list.end());
  if (!model.empty()) {
    EXPECT_EQ(list.front(), model.front());
    EXPECT_EQ(list.back(), model.back());
  }
}

class RefListTest : public ::testing::Test {
 protected:
  RefListTest() : records_(5000) {}

  TmtRecord* R(size_t i) { return &records_[i]; }

  std::vector<TmtRecord> records_;
};

TEST_F(RefListTest, EmptyList) {
  TmtRefList list;
  ExpectSame(list, {});
  EXPECT_TRUE(list.begin() == list.end());
  EXPECT_EQ(list.BlockCount(), 0u);
  EXPECT_EQ(list.BytesAllocated(), 0u);
  list.Assign({});
  ExpectSame(list, {});
  list.push_back(R(0));
  list.erase(0);
  ExpectSame(list, {});
  EXPECT_EQ(list.BlockCount(), 0u);
}

TEST_F(RefListTest, BlockCapacityIsEvenAndAtLeastEight) {
  EXPECT_EQ(TmtRefList(1).BlockCapacity(), 8);
  EXPECT_EQ(TmtRefList(9).BlockCapacity(), 10);
  EXPECT_EQ(TmtRefList(16).BlockCapacity(), 16);
  EXPECT_EQ(TmtRefList().BlockCapacity(), TmtRefList::kDefaultBlockCapacity);
}

// Inserting into a full block at every offset of it: at its start the
// entry goes into a new block before it, at the end of the list into a new
// block after it, anywhere else the block splits in two halves.
TEST_F(RefListTest, InsertAtEveryOffsetOfAFullBlock) {
  constexpr int32_t kCap = 8;
  for (size_t at = 0; at <= 3 * kCap; ++at) {
    SCOPED_TRACE(at);
    TmtRefList list(kCap);
    std::vector<TmtRecord*> model;
    for (size_t i = 0; i < 3 * kCap; ++i) model.push_back(R(i));
    list.Assign(model);
    ASSERT_EQ(list.BlockCount(), 3u);
    list.insert(at, R(100));
    model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), R(100));
    ExpectSame(list, model);
    const size_t offset = at % kCap;
    EXPECT_EQ(list.BlockCount(), 4u);
    if (offset == 0) {
      // A block of its own, before the block or after the last one.
      EXPECT_EQ(list[at], R(100));
    }
    // The same position again goes into the block that received it.
    list.insert(at, R(101));
    model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), R(101));
    ExpectSame(list, model);
    EXPECT_EQ(list.BlockCount(), 4u);
  }
}

// Appending and prepending fill whole blocks; inserting again and again at
// one place (the head of a run of equal keys) splits the block there, which
// leaves blocks at least half full.
TEST_F(RefListTest, GrowingAtOnePlaceFillsBlocks) {
  constexpr int32_t kCap = 16;
  struct Case {
    const char* name;
    int where;  // 0 end, 1 front, 2 fixed position 37
    size_t per_block;
  } cases[] = {
      {"append", 0, kCap}, {"prepend", 1, kCap}, {"fixed", 2, kCap / 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmtRefList list(kCap);
    std::vector<TmtRecord*> model;
    for (size_t i = 0; i < 40; ++i) {
      list.push_back(R(i));
      model.push_back(R(i));
    }
    for (size_t i = 40; i < 2000; ++i) {
      const size_t at = c.where == 0 ? model.size() : c.where == 1 ? 0 : 37;
      list.insert(at, R(i));
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), R(i));
      ASSERT_TRUE(list.Valid()) << i;
    }
    ExpectSame(list, model);
    EXPECT_LE(list.BlockCount(), model.size() / c.per_block + 4);
  }
}

// Removing entries merges a block that falls below a quarter with its
// smaller neighbour, or levels the two when they would not fit in one.
TEST_F(RefListTest, RemovalsMergeAndLevelBlocks) {
  constexpr int32_t kCap = 16;
  struct Case {
    const char* name;
    size_t entries;             // packed into blocks of 16 and the rest
    std::vector<size_t> erase;  // positions, applied in order
    size_t blocks;              // blocks at the end
  } cases[] = {
      // The middle block drops to 3: merged with the last one (8).
      {"merge", 40, std::vector<size_t>(13, 16), 2},
      // The same, emptied from its end.
      {"merge from end",
       40,
       {31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19},
       2},
      // Neighbours of 16: levelled to 9 and 10.
      {"level", 64, std::vector<size_t>(13, 16), 4},
      {"level first", 64, std::vector<size_t>(13, 0), 4},
      {"level last", 36, {32}, 3},
      // The first block drops to 3 next to a block of 4: merged.
      {"merge first", 20, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmtRefList list(kCap);
    std::vector<TmtRecord*> model;
    for (size_t i = 0; i < c.entries; ++i) model.push_back(R(i));
    list.Assign(model);
    for (size_t pos : c.erase) {
      list.erase(pos);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(pos));
      ExpectSame(list, model);
    }
    EXPECT_EQ(list.BlockCount(), c.blocks);
  }
  // Levelling: a small block next to a full one.
  TmtRefList list(kCap);
  std::vector<TmtRecord*> model;
  for (size_t i = 0; i < 20; ++i) model.push_back(R(i));
  list.Assign(model);  // blocks of 16 and 4
  ASSERT_EQ(list.BlockCount(), 2u);
  list.erase(19);
  model.pop_back();
  ExpectSame(list, model);
  EXPECT_EQ(list.BlockCount(), 2u);  // levelled: 8 and 11
  // Emptying a one-entry block between two others.
  TmtRefList three(kCap);
  std::vector<TmtRecord*> m3;
  for (size_t i = 0; i < 32; ++i) m3.push_back(R(i));
  three.Assign(m3);
  three.insert(16, R(500));  // a block of its own between two full ones
  m3.insert(m3.begin() + 16, R(500));
  ASSERT_EQ(three.BlockCount(), 3u);
  three.erase(16);
  m3.erase(m3.begin() + 16);
  ExpectSame(three, m3);
  EXPECT_EQ(three.BlockCount(), 2u);
  // Down to nothing.
  while (!m3.empty()) {
    three.erase(m3.size() / 2);
    m3.erase(m3.begin() + static_cast<std::ptrdiff_t>(m3.size() / 2));
    ExpectSame(three, m3);
  }
  EXPECT_EQ(three.BlockCount(), 0u);
}

TEST_F(RefListTest, RotateAcrossBlocks) {
  constexpr int32_t kCap = 8;
  struct Case {
    size_t first, middle, last;
  } cases[] = {{0, 1, 40},  {0, 39, 40}, {5, 8, 16}, {7, 8, 9},
               {3, 20, 37}, {0, 0, 40},  {4, 9, 9},  {39, 39, 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.middle) +
                 " " + std::to_string(c.last));
    TmtRefList list(kCap);
    std::vector<TmtRecord*> model;
    for (size_t i = 0; i < 40; ++i) model.push_back(R(i));
    list.Assign(model);
    list.insert(12, R(200));  // a split block in the middle
    model.insert(model.begin() + 12, R(200));
    model.pop_back();
    list.erase(40);
    list.Rotate(c.first, c.middle, c.last);
    std::rotate(model.begin() + static_cast<std::ptrdiff_t>(c.first),
                model.begin() + static_cast<std::ptrdiff_t>(c.middle),
                model.begin() + static_cast<std::ptrdiff_t>(c.last));
    ExpectSame(list, model);
  }
}

TEST_F(RefListTest, ConvertsToAVector) {
  TmtRefList list(8);
  std::vector<TmtRecord*> model;
  for (size_t i = 0; i < 30; ++i) {
    list.insert(i / 2, R(i));
    model.insert(model.begin() + static_cast<std::ptrdiff_t>(i / 2), R(i));
  }
  std::vector<TmtRecord*> copy;
  copy = list;
  EXPECT_EQ(copy, model);
}

// Seeded random walks with small blocks: inserts and removals at random
// places, at the ends and at a few hot places, with occasional reloads,
// rotations and clears, against a vector after every step. The memory stays
// within twice a packed array plus the directory.
class RefListRandomTest
    : public ::testing::TestWithParam<std::pair<uint32_t, int32_t>> {};

TEST_P(RefListRandomTest, MatchesAVector) {
  const auto [seed, cap] = GetParam();
  std::vector<TmtRecord> records(3000);
  std::mt19937 rng(seed);
  auto rand = [&rng](size_t n) { return static_cast<size_t>(rng() % n); };
  TmtRefList list(cap);
  std::vector<TmtRecord*> model;
  size_t next = 0;
  const size_t hot[] = {0, 5, 17};
  for (int step = 0; step < 6000; ++step) {
    const size_t op = rand(100);
    // Grows to about 1500 entries, then shrinks, then grows again.
    const bool grow = (step / 1500) % 2 == 0;
    if (op < (grow ? 55u : 35u)) {
      size_t at;
      switch (rand(4)) {
        case 0:
          at = model.size();
          break;
        case 1:
          at = std::min(model.size(), hot[rand(3)]);
          break;
        default:
          at = rand(model.size() + 1);
      }
      TmtRecord* r = &records[next++ % records.size()];
      list.insert(at, r);
      model.insert(model.begin() + static_cast<std::ptrdiff_t>(at), r);
    } else if (op < 97) {
      if (model.empty()) continue;
      const size_t at = rand(3) == 0 ? std::min(model.size() - 1, hot[rand(3)])
                                     : rand(model.size());
      list.erase(at);
      model.erase(model.begin() + static_cast<std::ptrdiff_t>(at));
    } else if (op < 98) {
      list.Assign(model);
    } else if (op < 99) {
      if (model.size() < 2) continue;
      size_t a = rand(model.size()), b = rand(model.size());
      if (a > b) std::swap(a, b);
      const size_t m = a + rand(b - a + 1);
      list.Rotate(a, m, b);
      std::rotate(model.begin() + static_cast<std::ptrdiff_t>(a),
                  model.begin() + static_cast<std::ptrdiff_t>(m),
                  model.begin() + static_cast<std::ptrdiff_t>(b));
    } else if (rand(10) == 0) {
      list.clear();
      model.clear();
    }
    ASSERT_TRUE(list.Valid()) << "step " << step;
    ASSERT_EQ(list.size(), model.size()) << "step " << step;
    if (step % 50 == 0 || model.size() < 40) {
      ASSERT_NO_FATAL_FAILURE(ExpectSame(list, model)) << "step " << step;
    }
    // Blocks are at most twice their entries (or the smallest allocation),
    // and neighbours hold a quarter block together.
    const size_t blocks = list.BlockCount();
    EXPECT_LE(blocks,
              8 * model.size() / static_cast<size_t>(list.BlockCapacity()) + 1);
    EXPECT_LE(
        list.BytesAllocated(),
        2 * model.size() * sizeof(TmtRecord*) +
            blocks * (TmtRefList::kMinBlockAlloc * sizeof(TmtRecord*) + 80) +
            16 * 20)
        << "step " << step;
  }
  ExpectSame(list, model);
}

INSTANTIATE_TEST_SUITE_P(Seeds, RefListRandomTest,
                         ::testing::Values(std::make_pair(1u, 8),
                                           std::make_pair(2u, 10),
                                           std::make_pair(3u, 16),
                                           std::make_pair(4u, 64),
                                           std::make_pair(5u, 512)),
                         [](const auto& info) {
                           return "Seed" + std::to_string(info.param.first) +
                                  "_Block" + std::to_string(info.param.second);
                         });

}  // namespace
}  // namespace table_engine
