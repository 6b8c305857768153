// Index maintenance on tables large enough that every index list spans many
// blocks: the exact order of every maintained index (equal keys included)
// against a model that follows the maintenance rules position by position,
// and the position lookups (key search, record search, slot search) at
// every block edge.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "platform/class_library/variant.h"
#include "table_engine/index.h"
#include "table_engine/mem_table.h"
#include "testing/param_names.h"

namespace table_engine {
namespace {

using platform::TFieldType;
using platform::TIndexOption;

struct Row {
  int32_t id;
  int32_t grp;
};

// The maintained order of an index: a new or re-keyed record goes before
// the first entry that does not sort below it (so before its equal keys).
struct ModelIndex {
  int which;  // 0 ID ascending, 1 GRP ascending, 2 GRP descending
  std::vector<int32_t> ids;

  bool Below(const Row& entry, const Row& key) const {
    switch (which) {
      case 0:
        return entry.id < key.id;
      case 1:
        return entry.grp < key.grp;
      default:
        return entry.grp > key.grp;
    }
  }
};

class LargeIndexWalk {
 public:
  explicit LargeIndexWalk(uint32_t seed) : rng_(seed) {
    t_.FieldDefs().Add("ID", TFieldType::ftInteger);
    t_.FieldDefs().Add("GRP", TFieldType::ftInteger);
    t_.Open();
    t_.DefineIndex("UID", "ID", {TIndexOption::ixUnique});
    t_.DefineIndex("GRP", "GRP", {});
    t_.DefineIndex("GRPD", "GRP", {TIndexOption::ixDescending});
  }

  void Run(int initial, int steps) {
    for (int i = 0; i < initial; ++i) Insert(false);
    Verify();
    for (int s = 0; s < steps; ++s) {
      const uint32_t op = R(10);
      if (op < 4)
        Insert(op < 2);
      else if (op < 7)
        Edit();
      else
        Delete();
      if (s % 250 == 0) {
        Verify();
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
    Verify();
  }

 private:
  uint32_t R(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }

  Row RowOf(int32_t id) const { return rows_.at(static_cast<size_t>(id)); }

  void Place(ModelIndex& m, int32_t id) {
    const Row key = RowOf(id);
    auto it = std::find_if(m.ids.begin(), m.ids.end(),
                           [&](int32_t e) { return !m.Below(RowOf(e), key); });
    m.ids.insert(it, id);
  }

  void Unplace(ModelIndex& m, int32_t id) {
    m.ids.erase(std::find(m.ids.begin(), m.ids.end(), id));
  }

  // Appends, or inserts before the record at a random record number (the
  // row order is current).
  void Insert(bool at_cursor) {
    const int32_t id = static_cast<int32_t>(rows_.size());
    const int32_t grp = static_cast<int32_t>(R(10));
    rows_.push_back({id, grp});
    if (at_cursor && t_.RecordCount() > 0) {
      const int32_t recno = 1 + static_cast<int32_t>(R(t_.RecordCount()));
      t_.SetRecNo(recno);
      t_.Insert();
      row_order_.insert(row_order_.begin() + (recno - 1), id);
    } else {
      t_.Append();
      row_order_.push_back(id);
    }
    t_.FieldByName("ID")->SetAsInteger(id);
    t_.FieldByName("GRP")->SetAsInteger(grp);
    t_.Post();
    for (ModelIndex& m : model_) Place(m, id);
  }

  void Edit() {
    if (t_.RecordCount() == 0) return;
    const int32_t recno = 1 + static_cast<int32_t>(R(t_.RecordCount()));
    t_.SetRecNo(recno);
    const int32_t id = t_.FieldByName("ID")->AsInteger();
    ASSERT_EQ(id, row_order_[static_cast<size_t>(recno - 1)]);
    const int32_t grp = static_cast<int32_t>(R(10));
    const bool moved = grp != RowOf(id).grp;
    t_.Edit();
    t_.FieldByName("GRP")->SetAsInteger(grp);
    t_.Post();
    if (!moved) return;  // an unchanged key moves nothing
    for (ModelIndex& m : model_)
      if (m.which != 0) Unplace(m, id);
    rows_[static_cast<size_t>(id)].grp = grp;
    for (ModelIndex& m : model_)
      if (m.which != 0) Place(m, id);
  }

  void Delete() {
    if (t_.RecordCount() == 0) return;
    const int32_t recno = 1 + static_cast<int32_t>(R(t_.RecordCount()));
    t_.SetRecNo(recno);
    const int32_t id = t_.FieldByName("ID")->AsInteger();
    t_.Delete();
    row_order_.erase(row_order_.begin() + (recno - 1));
    for (ModelIndex& m : model_) Unplace(m, id);
  }

  std::vector<int32_t> Ids(TmtIndex* idx) {
    std::vector<int32_t> out;
    for (TmtRecord* r : idx->Refs()) {
      int32_t id = -1;
      t_.GetIntegerByNumber(r, 1, &id);
      out.push_back(id);
    }
    return out;
  }

  void Verify() {
    TmtIndex* ro = t_.Indexes().RowOrderIndex();
    ASSERT_TRUE(ro->InOrder());
    ASSERT_TRUE(ro->Refs().Valid());
    EXPECT_EQ(Ids(ro), row_order_);
    static const char* kNames[] = {"UID", "GRP", "GRPD"};
    for (int w = 0; w < 3; ++w) {
      SCOPED_TRACE(kNames[w]);
      TmtIndex* idx = t_.Indexes().IndexByName(kNames[w]);
      ASSERT_TRUE(idx->InOrder());
      ASSERT_TRUE(idx->Refs().Valid());
      const std::vector<int32_t>& want = model_[static_cast<size_t>(w)].ids;
      ASSERT_EQ(Ids(idx), want);
      ASSERT_GT(idx->Refs().BlockCount(), 2u);
      // Every record is found at its position, from the first and last
      // entry of each block to the middle.
      for (size_t p = 0; p < want.size(); p += 1 + R(40)) {
        EXPECT_EQ(idx->SearchRecord(idx->Refs()[p]), static_cast<int32_t>(p));
      }
      EXPECT_EQ(idx->SearchRecord(idx->Refs().back()),
                static_cast<int32_t>(want.size() - 1));
      // Key searches give the first of the equal run, or the first greater
      // entry.
      for (int32_t g = -1; g <= 10; ++g) {
        TmtRecord* key = t_.Store()->NewRecord();
        const Row probe{
            static_cast<int32_t>(R(static_cast<uint32_t>(rows_.size() + 5))),
            g};
        t_.SetRecordFieldValue(key, t_.FieldByName("ID"), probe.id);
        t_.SetRecordFieldValue(key, t_.FieldByName("GRP"), probe.grp);
        int32_t pos = -2;
        bool found = false;
        idx->Search(nullptr, key, false, false, pos, found);
        t_.Store()->FreeRecord(key, true, false);
        const ModelIndex& m = model_[static_cast<size_t>(w)];
        const auto first =
            std::find_if(want.begin(), want.end(),
                         [&](int32_t e) { return !m.Below(RowOf(e), probe); });
        const auto at = static_cast<int32_t>(first - want.begin());
        EXPECT_EQ(pos, at) << g;
        const bool equal =
            first != want.end() && !m.Below(probe, RowOf(*first));
        EXPECT_EQ(found, equal) << g;
      }
    }
    // Slot lookups in the row order.
    for (size_t p = 0; p < row_order_.size(); p += 1 + R(40)) {
      EXPECT_EQ(ro->FindBySlot(ro->Refs()[p]->SlotNo), static_cast<int32_t>(p));
    }
  }

  std::mt19937 rng_;
  TmtMemTable t_;
  std::vector<Row> rows_;  // by id
  std::vector<int32_t> row_order_;
  ModelIndex model_[3] = {{0, {}}, {1, {}}, {2, {}}};
};

class IndexLargeTest : public ::testing::TestWithParam<uint32_t> {};

TEST_P(IndexLargeTest, MaintainedOrderMatchesTheModel) {
  LargeIndexWalk walk(GetParam());
  walk.Run(2500, 3000);
}

INSTANTIATE_TEST_SUITE_P(Seeds, IndexLargeTest, ::testing::Values(11u, 12u),
                         test_support::SeedName());

// Moving runs of rows in the row order across block edges.
TEST(IndexLargeTest, MoveBlockAcrossBlocks) {
  TmtMemTable t;
  t.FieldDefs().Add("ID", TFieldType::ftInteger);
  t.Open();
  std::vector<int32_t> model;
  for (int32_t i = 0; i < 1500; ++i) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(i);
    t.Post();
    model.push_back(i);
  }
  TmtIndex* ro = t.Indexes().RowOrderIndex();
  ASSERT_GT(ro->Refs().BlockCount(), 2u);
  struct Move {
    int32_t from, count, to;
  } moves[] = {{0, 600, 700}, {1000, 500, 0}, {511, 2, 1020}, {3, 1, 1499}};
  for (const Move& m : moves) {
    ASSERT_TRUE(ro->MoveBlock(m.from, m.count, m.to));
    std::vector<int32_t> run(model.begin() + m.from,
                             model.begin() + m.from + m.count);
    model.erase(model.begin() + m.from, model.begin() + m.from + m.count);
    model.insert(model.begin() + m.to, run.begin(), run.end());
    std::vector<int32_t> got;
    for (TmtRecord* r : ro->Refs()) {
      int32_t id = -1;
      t.GetIntegerByNumber(r, 1, &id);
      got.push_back(id);
    }
    EXPECT_EQ(got, model);
  }
  EXPECT_FALSE(ro->MoveBlock(1, 1500, 0));
}

}  // namespace
}  // namespace table_engine
