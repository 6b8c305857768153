/*
 * Tests the binding end to end. A five-row memory table is filled, each filter text is parsed
 * through DataSetFilterSchema, and the result is evaluated through DataSetRecordSource on each
 * record in turn; the pass pattern is compared as a string of '0' and '1'. A second test checks
 * that schema lookups ignore name case, return the field's own name and number, and follow the
 * field-type map.
 */
#include "table_engine/filter_binding.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/class_library/field.h"
#include "platform/class_library/field_type.h"
#include "platform/text/date_time.h"
#include "table_engine/mem_table.h"

namespace table_engine {
namespace {

using platform::TFieldType;
using platform::TFilterOption;
using platform::TFilterOptions;

// A table of names, quantities, days and flags; null where a value is
// missing.
struct Input {
  const char* name;  // nullptr: null
  int qty;           // -999: null
  // Each non-null Day is March 1 of the given year.
  int year;          // 0: null
  bool ok;
};

void Fill(TmtMemTable& t) {
  t.FieldDefs().Add("Name", TFieldType::ftString, 20);
  t.FieldDefs().Add("Qty", TFieldType::ftInteger);
  t.FieldDefs().Add("Day", TFieldType::ftDate);
  t.FieldDefs().Add("Ok", TFieldType::ftBoolean);
  t.Open();
  // Row 3 has a lowercase 'a' and no Qty or Day, and row 5 has no Name, so the null rules of each
  // operator are exercised.
  const Input rows[] = {
      {"ABC", 10, 2005, true},   {"AB", 5, 2004, false},
      {"aBC", -999, 0, false},   {"ABCDEF", 6, 2005, true},
      {nullptr, 7, 2006, false},
  };
  for (const Input& r : rows) {
    t.Append();
    if (r.name != nullptr) t.FieldByName("Name")->SetAsString(r.name);
    if (r.qty != -999) t.FieldByName("Qty")->SetAsInteger(r.qty);
    if (r.year != 0) {
      t.FieldByName("Day")->SetAsVariant(
          platform::Variant::FromDate(platform::EncodeDate(r.year, 3, 1)));
    }
    t.FieldByName("Ok")->SetAsBoolean(r.ok);
    t.Post();
  }
}

// '1' for every record of the table that passes, walking in order.
std::string Walk(TmtMemTable& t, const std::string& text,
                 TFilterOptions options) {
  DataSetFilterSchema schema(t);
  // Walk assumes non-blank text: BuildFilterEvaluator returns nullptr for blank text.
  std::unique_ptr<TFilterEvaluator> filter =
      BuildFilterEvaluator(schema, text, ParserOptionsOf(options));
  DataSetRecordSource source(t);
  std::string out;
  for (t.First(); !t.Eof(); t.Next()) {
    out += filter->EvaluateFilter(source) ? '1' : '0';
  }
  return out;
}

TEST(FilterBindingTest, FiltersATablesRecords) {
  TmtMemTable t;
  Fill(t);
  struct Case {
    const char* text;
    TFilterOptions options;
    const char* expected;
  };
  const Case cases[] = {
      {"Qty > 5", {}, "10011"},
      {"NOT (Qty > 5)", {}, "01100"},
      {"Name = 'AB*'", {}, "11010"},
      {"Name = 'AB*'", {TFilterOption::foCaseInsensitive}, "11110"},
      {"Name = 'AB*'", {TFilterOption::foNoPartialCompare}, "00000"},
      {"YEAR(Day) = 2005", {}, "10010"},
      {"Day = '2005-3-1'", {}, "10010"},
      {"Ok", {}, "10010"},
      {"Name IS NULL", {}, "00001"},
      {"qty in (5, 7)", {}, "01001"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Walk(t, c.text, c.options), c.expected);
  }
}

TEST(FilterBindingTest, SchemaFollowsTheFieldTypeMap) {
  TmtMemTable t;
  t.FieldDefs().Add("C", TFieldType::ftCurrency);
  t.FieldDefs().Add("A", TFieldType::ftAutoInc);
  t.FieldDefs().Add("M", TFieldType::ftMemo);
  t.Open();
  DataSetFilterSchema schema(t);
  platform::ExprFieldInfo info;
  ASSERT_TRUE(schema.FindField("c", &info));
  EXPECT_EQ(info.expr_type, platform::ExprType::kFloat);
  EXPECT_EQ(info.name, "C");
  EXPECT_EQ(info.field_no, 1);
  ASSERT_TRUE(schema.FindField("A", &info));
  EXPECT_EQ(info.expr_type, platform::ExprType::kInteger);
  ASSERT_TRUE(schema.FindField("M", &info));
  EXPECT_EQ(info.expr_type, platform::ExprType::kBlob);
  EXPECT_FALSE(schema.FindField("Z", &info));
}

}  // namespace
}  // namespace table_engine
