// The order of equal keys after sorting a table: fixed by the sort's
// comparisons and the IndexPos/SlotNo tie-break, and written to disk by the
// sorted stream formats. The expected orders were worked out by a separate
// script that follows the sort step by step on the dumped input below.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "table_engine/index.h"
#include "table_engine/internal/index_golden_test_support.h"
#include "table_engine/mem_table.h"

namespace table_engine {
namespace {

using golden::IntOf;

std::vector<int32_t> SortedTags(TmtMemTable& t, const std::string& names,
                                TmtMemTableCompareOptions options) {
  t.ReplaceSortIndex(names, options);
  std::vector<int32_t> out;
  for (TmtRecord* r : t.CurrentIndex()->Refs()) out.push_back(IntOf(t, r, "N"));
  return out;
}

TEST(IndexGoldenTest, EqualKeyOrderAfterSorting) {
  TmtMemTable t;
  golden::BuildTable(t);
  const std::vector<std::vector<int32_t>> input = golden::DumpInput(t);
  if (std::getenv("INDEX_GOLDEN_DUMP")) {
    for (const auto& v : input)
      std::cout << v[0] << ", " << v[1] << ", " << v[2] << ", " << v[3] << "\n";
  }
  ASSERT_EQ(input, golden::ExpectedInput());

  const std::vector<int32_t> asc = golden::Ascending();
  const std::vector<int32_t> desc = golden::Descending();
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
