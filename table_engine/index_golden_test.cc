// The order of equal keys after sorting a table: fixed by the sort's
// comparisons and the IndexPos/SlotNo tie-break, and written to disk by the
// sorted stream formats. The expected orders were worked out by a separate
// script that follows the sort step by step on the dumped input below.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "table_engine/index.h"
#include "table_engine/mem_table.h"

namespace table_engine {
namespace {

using platform::TFieldType;

int32_t IntOf(TmtCustomMemTable& t, TmtRecord* r, const char* name) {
  const uint8_t* s = t.Store()->FieldValuePtr(r, t.FieldByName(name));
  int32_t v;
  std::memcpy(&v, s + 1, 4);
  return v;
}

// 20 loaded records (IndexPos -1), 3 deleted (their slots reused), 13
// appended or inserted and 2 loaded ones edited: 30 records, keys 0-2.
void BuildTable(TmtMemTable& t) {
  t.FieldDefs().Add("K", TFieldType::ftInteger);
  t.FieldDefs().Add("N", TFieldType::ftInteger);
  t.Open();
  TmtCommon* s = t.Store();
  for (int32_t i = 0; i < 20; ++i) {
    TmtRecord* r = s->NewRecord();
    t.SetRecordFieldValue(r, t.FieldByName("K"), (i * 7 + i / 5) % 3);
    t.SetRecordFieldValue(r, t.FieldByName("N"), i);
    r->StoreFlags |= 1;
    s->AddToStore(r);
  }
  s->InvalidateAllIndexes();
  s->RebuildAllIndexes();
  t.Refresh();
  for (int32_t recno : {5, 9, 13}) {
    t.SetRecNo(recno);
    t.Delete();
  }
  for (int32_t i = 0; i < 13; ++i) {
    if (i % 5 == 2) {
      t.SetRecNo(1 + (i * 3) % t.RecordCount());
      t.Insert();
    } else {
      t.Append();
    }
    t.FieldByName("K")->SetAsInteger((i * 2 + 1) % 3);
    t.FieldByName("N")->SetAsInteger(100 + i);
    t.Post();
  }
  for (int32_t recno : {2, 7}) {
    t.SetRecNo(recno);
    t.Edit();
    t.FieldByName("K")->SetAsInteger((t.FieldByName("K")->AsInteger() + 1) % 3);
    t.Post();
  }
}

// Slot, IndexPos, K and N of every record in slot order (the order the
// sort starts from).
const int32_t kInput[][4] = {
#include "table_engine/testdata/index_golden_input.inc"
};
const int32_t kAscending[] = {
#include "table_engine/testdata/index_golden_asc.inc"
};
const int32_t kDescending[] = {
#include "table_engine/testdata/index_golden_desc.inc"
};

std::vector<int32_t> SortedTags(TmtMemTable& t, const std::string& names,
                                TmtMemTableCompareOptions options) {
  t.ReplaceSortIndex(names, options);
  std::vector<int32_t> out;
  for (TmtRecord* r : t.CurrentIndex()->Refs()) out.push_back(IntOf(t, r, "N"));
  return out;
}

TEST(IndexGoldenTest, EqualKeyOrderAfterSorting) {
  TmtMemTable t;
  BuildTable(t);
  std::vector<std::vector<int32_t>> input;
  for (TmtRecord* r : t.Store()->RecordSlots())
    if (r)
      input.push_back({r->SlotNo, r->IndexPos, IntOf(t, r, "K"), IntOf(t, r, "N")});
  if (std::getenv("INDEX_GOLDEN_DUMP")) {
    for (const auto& v : input)
      std::cout << v[0] << ", " << v[1] << ", " << v[2] << ", " << v[3] << "\n";
  }
  ASSERT_EQ(input.size(), 30u);
  for (size_t i = 0; i < input.size(); ++i)
    EXPECT_EQ(input[i], std::vector<int32_t>(kInput[i], kInput[i] + 4)) << i;

  const std::vector<int32_t> asc(std::begin(kAscending), std::end(kAscending));
  const std::vector<int32_t> desc(std::begin(kDescending),
                                  std::end(kDescending));
  EXPECT_EQ(SortedTags(t, "K", {}), asc);
  EXPECT_EQ(SortedTags(t, "K",
                       {TmtMemTableCompareOption::mtcoDescending}),
            desc);
  EXPECT_EQ(SortedTags(t, "K:D", {}), desc);
  // Back to row order.
  SortedTags(t, "", {});
  EXPECT_EQ(t.CurrentIndex(), t.Indexes().RowOrderIndex());
}

}  // namespace
}  // namespace table_engine
