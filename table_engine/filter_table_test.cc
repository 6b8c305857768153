// The filter text on a table: navigation, counting and searching.
#include <gtest/gtest.h>

#include <string>

#include "platform/class_library/data_set.h"
#include "platform/class_library/data_source.h"
#include "platform/class_library/field.h"
#include "platform/class_library/field_type.h"
#include "platform/class_library/variant.h"
#include "table_engine/data_transfer.h"
#include "table_engine/errors.h"
#include "table_engine/internal/table_checks_test_support.h"
#include "table_engine/mem_table.h"

namespace table_engine {
namespace {

using platform::TFieldType;
using platform::TFilterOption;

void Fill(TmtMemTable& t) {
  t.FieldDefs().Add("Name", TFieldType::ftString, 20);
  t.FieldDefs().Add("Qty", TFieldType::ftInteger);
  t.Open();
  const std::pair<const char*, int> rows[] = {
      {"ABC", 10}, {"AB", 5}, {"aBC", -999}, {"ABCDEF", 6}, {"X", 7}};
  for (const auto& [name, qty] : rows) {
    t.Append();
    t.FieldByName("Name")->SetAsString(name);
    if (qty != -999) t.FieldByName("Qty")->SetAsInteger(qty);
    t.Post();
  }
}

// Names of the records a First/Next walk shows.
std::string Walk(TmtMemTable& t) {
  std::string out;
  for (t.First(); !t.Eof(); t.Next()) {
    out += t.FieldByName("Name")->AsString() + " ";
  }
  return out;
}

TEST(FilterTableTest, FilteredWalkAndCount) {
  TmtMemTable t;
  Fill(t);
  t.SetFilter("Qty > 5");
  EXPECT_NE(t.FilterParser(), nullptr);
  EXPECT_EQ(Walk(t), "ABC AB aBC ABCDEF X ");  // not filtered yet
  EXPECT_EQ(t.RecordCount(), 5);
  t.SetFiltered(true);
  EXPECT_TRUE(t.RecordFilterNeeded());
  EXPECT_EQ(Walk(t), "ABC ABCDEF X ");
  EXPECT_EQ(t.RecordCount(), 3);
  t.SetFilter("NOT (Qty > 5)");
  EXPECT_EQ(Walk(t), "AB aBC ");
  t.SetFilter("Name = 'AB*'");
  EXPECT_EQ(Walk(t), "ABC AB ABCDEF ");
  t.SetFilterOptions({TFilterOption::foCaseInsensitive});
  EXPECT_EQ(Walk(t), "ABC AB aBC ABCDEF ");
  t.SetFilterOptions({TFilterOption::foNoPartialCompare});
  EXPECT_EQ(Walk(t), "");
  t.SetFilter("   ");
  EXPECT_EQ(t.FilterParser(), nullptr);
  EXPECT_FALSE(t.RecordFilterNeeded());
  EXPECT_EQ(Walk(t), "ABC AB aBC ABCDEF X ");
  t.SetFiltered(false);
  EXPECT_EQ(t.RecordCount(), 5);
}

// Under a filter RecordCount counts the records that pass, while RecNo stays
// the record's place in the whole index, hidden records included.
TEST(FilterTableTest, RecNoAndRecordCountUnderAFilter) {
  struct Case {
    const char* filter;
    int32_t count;
    std::string recnos;  // RecNo of each record a First/Next walk shows
  };
  const Case cases[] = {
      {"Qty > 5", 3, "1 4 5 "},
      {"Qty < 7", 2, "2 4 "},
      {"Name = 'X'", 1, "5 "},
      {"Qty IS NULL", 1, "3 "},
      {"Qty > 100", 0, ""},
      {"Qty > 0 OR Qty IS NULL", 5, "1 2 3 4 5 "},
  };
  TmtMemTable t;
  Fill(t);
  t.SetFiltered(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    t.SetFilter(c.filter);
    EXPECT_EQ(t.RecordCount(), c.count);
    std::string recnos;
    for (t.First(); !t.Eof(); t.Next()) {
      recnos += std::to_string(t.RecNo()) + " ";
    }
    EXPECT_EQ(recnos, c.recnos);
    // Counting leaves the cursor where it was.
    if (c.count > 0) {
      t.Last();
      const int32_t last = t.RecNo();
      EXPECT_EQ(t.RecordCount(), c.count);
      EXPECT_EQ(t.RecNo(), last);
    }
  }
  // Setting RecNo onto a hidden record's place moves over visible records.
  t.SetFilter("Qty > 5");
  t.First();
  t.SetRecNo(3);
  EXPECT_EQ(t.RecNo(), 5);
  t.SetFiltered(false);
  EXPECT_EQ(t.RecordCount(), 5);
}

TEST(FilterTableTest, FindFirstAndNextUseTheFilterWhenNotFiltered) {
  TmtMemTable t;
  Fill(t);
  t.SetFilter("Qty >= 6");
  ASSERT_FALSE(t.Filtered());
  ASSERT_TRUE(t.FindFirst());
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "ABC");
  ASSERT_TRUE(t.FindNext());
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "ABCDEF");
  ASSERT_TRUE(t.FindNext());
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "X");
  EXPECT_FALSE(t.FindNext());
  EXPECT_EQ(t.FieldByName("Name")->AsString(), "X");
  EXPECT_EQ(Walk(t), "ABC AB aBC ABCDEF X ");
}

TEST(FilterTableTest, TextSetBeforeOpenIsParsedOnOpen) {
  TmtMemTable t;
  t.SetFilter("Qty = 5");
  t.SetFiltered(true);
  EXPECT_EQ(t.FilterParser(), nullptr);
  Fill(t);  // opens
  EXPECT_NE(t.FilterParser(), nullptr);
  EXPECT_EQ(Walk(t), "AB ");
  t.Close();
  EXPECT_EQ(t.FilterParser(), nullptr);
}

TEST(FilterTableTest, ErrorsComeOutAndLeaveTheStateAsItWas) {
  TmtMemTable t;
  Fill(t);
  try {
    t.SetFilter("Nope > 1");
    ADD_FAILURE() << "no error";
  } catch (const EMemTableFilterError& e) {
    EXPECT_EQ(e.Message(), "Field 'Nope' not found");
  }
  EXPECT_EQ(t.FilterParser(), nullptr);
  t.SetFilter("NOSUCH(Qty) = 1");
  t.SetFiltered(false);
  try {
    t.FindFirst();
    ADD_FAILURE() << "no error";
  } catch (const EMemTableFilterError& e) {
    EXPECT_EQ(e.Message(), "Invalid function name NOSUCH");
  }
  EXPECT_EQ(t.State(), platform::TDataSetState::dsBrowse);
  EXPECT_EQ(t.EvalRecord(), nullptr);
  // A Null root fails its conversion to Boolean on the record with no Qty.
  t.SetFilter("Qty + 1");
  t.SetFiltered(true);
  EXPECT_THROW(Walk(t), platform::EVariantError);
  EXPECT_EQ(t.State(), platform::TDataSetState::dsBrowse);
  t.SetFilter("Qty IS NULL");
  EXPECT_EQ(Walk(t), "aBC ");
}

// The master's key is compared through the detail field list and its
// options: "Code:C" selects the detail records without regard to case.
TEST(FilterTableTest, DetailKeyComparesWithTheFieldListsOptions) {
  struct Case {
    const char* detail_fields;
    const char* master_code;
    int master_n;  // used when the key has two fields
    std::string shown;
  };
  const Case cases[] = {
      {"Code", "abc", 0, "1 "},
      {"Code:C", "abc", 0, "1 2 4 "},
      {"Code", "XY", 0, "5 "},
      {"Code:C", "xy", 0, "5 "},
      {"Code:C", "ab", 0, ""},
      {"Code;N", "ABC", 3, ""},
      {"Code:C;N", "ABC", 3, "4 "},
      {"Code:C;N", "ABC", 1, "1 "},
  };
  TmtMemTable master, detail;
  master.FieldDefs().Add("Code", TFieldType::ftString, 10);
  master.FieldDefs().Add("N", TFieldType::ftInteger);
  master.Open();
  master.Append();
  master.Post();
  detail.FieldDefs().Add("Name", TFieldType::ftString, 20);
  detail.FieldDefs().Add("Code", TFieldType::ftString, 10);
  detail.FieldDefs().Add("N", TFieldType::ftInteger);
  detail.Open();
  const std::pair<const char*, int> rows[] = {
      {"abc", 1}, {"ABC", 2}, {"abd", 1}, {"aBc", 3}, {"XY", 1}};
  int no = 0;
  for (const auto& [code, n] : rows) {
    detail.Append();
    detail.FieldByName("Name")->SetAsString(std::to_string(++no));
    detail.FieldByName("Code")->SetAsString(code);
    detail.FieldByName("N")->SetAsInteger(n);
    detail.Post();
  }
  platform::TDataSource src;
  src.SetDataSet(&master);
  detail.SetMasterSource(&src);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.detail_fields) + " / " + c.master_code);
    const bool two = std::string(c.detail_fields).find(';') !=
                     std::string::npos;
    detail.SetDetailFields(c.detail_fields);
    detail.SetMasterFields(two ? "Code;N" : "Code");
    master.Edit();
    master.FieldByName("Code")->SetAsString(c.master_code);
    master.FieldByName("N")->SetAsInteger(c.master_n);
    master.Post();
    EXPECT_EQ(Walk(detail), c.shown);
  }
}

TEST(FilterTableTest, DetailShowsTheMastersRecords) {
  TmtMemTable master, detail;
  master.FieldDefs().Add("ID", TFieldType::ftInteger);
  master.Open();
  for (int id : {7, 8, 9}) {
    master.Append();
    master.FieldByName("ID")->SetAsInteger(id);
    master.Post();
  }
  detail.FieldDefs().Add("Name", TFieldType::ftString, 20);
  detail.FieldDefs().Add("MID", TFieldType::ftInteger);
  detail.Open();
  const std::pair<const char*, int> rows[] = {
      {"a7", 7}, {"b8", 8}, {"c7", 7}, {"d0", 0}, {"e8", 8}};
  for (const auto& [name, mid] : rows) {
    detail.Append();
    detail.FieldByName("Name")->SetAsString(name);
    detail.FieldByName("MID")->SetAsInteger(mid);
    detail.Post();
  }
  EXPECT_FALSE(detail.RecordFilterNeeded());
  platform::TDataSource src;
  src.SetDataSet(&master);
  detail.SetMasterSource(&src);
  detail.SetMasterFields("ID");
  detail.SetDetailFields("MID");
  EXPECT_TRUE(detail.MasterDetailEnabled());
  master.First();  // key 7
  EXPECT_TRUE(detail.RecordFilterNeeded());
  EXPECT_EQ(Walk(detail), "a7 c7 ");
  EXPECT_EQ(detail.RecordCount(), 2);
  master.Next();  // key 8
  EXPECT_EQ(Walk(detail), "b8 e8 ");
  master.Next();  // key 9: no details
  EXPECT_EQ(Walk(detail), "");
  EXPECT_EQ(detail.RecordCount(), 0);
  // With the selection switched off every record shows.
  detail.SetMasterDetailEnabled(false);
  EXPECT_EQ(Walk(detail), "a7 b8 c7 d0 e8 ");
  detail.SetMasterDetailEnabled(true);
  master.First();
  // The filter text narrows the master's records further.
  detail.SetFilter("Name = 'c*'");
  detail.SetFiltered(true);
  EXPECT_EQ(Walk(detail), "c7 ");
  // A new detail record takes the master's key and shows.
  detail.SetFiltered(false);
  detail.Append();
  detail.FieldByName("Name")->SetAsString("f7");
  detail.Post();
  EXPECT_EQ(Walk(detail), "a7 c7 f7 ");
  // The master closing leaves the detail unselected.
  master.Close();
  EXPECT_EQ(Walk(detail), "a7 b8 c7 d0 e8 f7 ");
}

// A master with one record of K = 2, and a detail with the integer fields
// A and B whose records are named after their values: a1b2 a2b1 a2b2 a3b2.
void FillMasterAndDetail(TmtMemTable& master, TmtMemTable& detail) {
  master.FieldDefs().Add("K", TFieldType::ftInteger);
  master.Open();
  master.Append();
  master.FieldByName("K")->SetAsInteger(2);
  master.Post();
  detail.FieldDefs().Add("Name", TFieldType::ftString, 20);
  detail.FieldDefs().Add("A", TFieldType::ftInteger);
  detail.FieldDefs().Add("B", TFieldType::ftInteger);
  detail.Open();
  const int rows[][2] = {{1, 2}, {2, 1}, {2, 2}, {3, 2}};
  for (const auto& r : rows) {
    detail.Append();
    detail.FieldByName("Name")->SetAsString("a" + std::to_string(r[0]) + "b" +
                                            std::to_string(r[1]));
    detail.FieldByName("A")->SetAsInteger(r[0]);
    detail.FieldByName("B")->SetAsInteger(r[1]);
    detail.Post();
  }
}

// Without a detail list the current index's fields are the key: switching
// the index under an unmoved master compares with the new key fields, and
// a detail closed and opened again still follows its master.
TEST(FilterTableTest, DetailKeyFollowsTheCurrentIndexAndSurvivesReopen) {
  TmtMemTable master, detail;
  FillMasterAndDetail(master, detail);
  detail.DefineIndex("BYA", "A", {});
  detail.DefineIndex("BYB", "B", {});
  platform::TDataSource src;
  src.SetDataSet(&master);
  detail.SetIndexFieldNames("A");
  detail.SetMasterSource(&src);
  detail.SetMasterFields("K");
  master.First();
  EXPECT_EQ(Walk(detail), "a2b1 a2b2 ");
  detail.SetIndexFieldNames("B");
  EXPECT_EQ(Walk(detail), "a1b2 a2b2 a3b2 ");
  detail.Close();
  detail.Open();  // the owner's records are gone; add two again
  detail.SetIndexFieldNames("B");
  for (int b : {2, 5}) {
    detail.Append();
    detail.FieldByName("Name")->SetAsString("n" + std::to_string(b));
    detail.FieldByName("B")->SetAsInteger(b);
    detail.Post();
  }
  EXPECT_EQ(Walk(detail), "n2 ");
}

// Without a detail list the key fields are the current index's, whichever
// way the index was selected: the selection and a new detail record's key
// both use them, also for the internal sort index of SortByFields.
TEST(FilterTableTest, DetailKeyFromTheCurrentIndexSelectsAndFillsNewRecords) {
  struct Case {
    const char* how;
    std::string shown;      // master key 2
    std::string after_new;  // after appending "new" under master key 2
  };
  const Case cases[] = {
      // A new record goes before the records of an equal key.
      {"IndexFieldNames B", "a1b2 a2b2 a3b2 ", "new a1b2 a2b2 a3b2 "},
      {"IndexName BYB", "a1b2 a2b2 a3b2 ", "new a1b2 a2b2 a3b2 "},
      {"SortByFields B", "a1b2 a2b2 a3b2 ", "new a1b2 a2b2 a3b2 "},
      {"SortByFields B:D", "a1b2 a2b2 a3b2 ", "new a1b2 a2b2 a3b2 "},
      // The master has one field: only A is matched; B stays empty.
      {"SortByFields A;B", "a2b1 a2b2 ", "new a2b1 a2b2 "},
      {"row order", "a1b2 a2b1 a2b2 a3b2 ", "a1b2 a2b1 a2b2 a3b2 new "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    TmtMemTable master, detail;
    FillMasterAndDetail(master, detail);
    detail.DefineIndex("BYB", "B", {});
    const std::string how = c.how;
    if (how == "IndexFieldNames B") detail.SetIndexFieldNames("B");
    if (how == "IndexName BYB") detail.SetIndexName("BYB");
    if (how.rfind("SortByFields ", 0) == 0)
      SortByFields(detail, how.substr(13));
    platform::TDataSource src;
    src.SetDataSet(&master);
    detail.SetMasterSource(&src);
    detail.SetMasterFields("K");
    master.First();
    EXPECT_EQ(detail.RecordFilterNeeded(), how != "row order");
    EXPECT_EQ(Walk(detail), c.shown);
    detail.Append();
    detail.FieldByName("Name")->SetAsString("new");
    const platform::TField* key = detail.IndexFieldList().Count() > 0
                                      ? detail.IndexFieldList().Fields(0)
                                      : nullptr;
    if (key) {
      EXPECT_EQ(key->AsInteger(), 2);
    } else {
      EXPECT_TRUE(detail.FieldByName("A")->IsNull());
      EXPECT_TRUE(detail.FieldByName("B")->IsNull());
    }
    detail.Post();
    EXPECT_EQ(Walk(detail), c.after_new);
  }
}

// A table with the data field A and the calculated field C = A * 2, rows A =
// 1, 3, 5. The stored records' calculated areas hold whatever the new-record
// buffers had when they were posted, so only a recomputation gives C.
void FillCalculated(TmtMemTable& t) {
  checks::AddDoubledField(t);
  t.Open();
  for (int v : {1, 3, 5}) {
    t.Append();
    t.FieldByName("A")->SetAsInteger(v);
    t.Post();
  }
}

std::string WalkA(TmtMemTable& t) {
  std::string out;
  for (t.First(); !t.Eof(); t.Next())
    out += t.FieldByName("A")->AsString() + " ";
  return out;
}

// With RecalcOnIndex set (a key over a calculated field sets it), the record
// filter and the key searches compute the calculated fields of every record
// they test before they read them.
TEST(RecalcOnIndexTest, FiltersAndSearchesSeeCalculatedValues) {
  {
    SCOPED_TRACE("filter");
    TmtMemTable t;
    FillCalculated(t);
    t.SetRecalcOnIndex(true);
    t.SetFilter("C > 5");
    t.SetFiltered(true);
    EXPECT_EQ(WalkA(t), "3 5 ");
    EXPECT_EQ(t.RecordCount(), 2);
  }
  {
    SCOPED_TRACE("locate");
    TmtMemTable t;
    FillCalculated(t);
    EXPECT_TRUE(Locate(t, "C", platform::Variant(int32_t{6}), {}));
    EXPECT_TRUE(t.RecalcOnIndex());
    EXPECT_EQ(t.FieldByName("A")->AsInteger(), 3);
    EXPECT_FALSE(Locate(t, "C", platform::Variant(int32_t{7}), {}));
  }
  {
    SCOPED_TRACE("a search through an index's key scan");
    TmtMemTable t;
    FillCalculated(t);
    TmtFieldList list;
    BuildFieldList(&t, list, "C");
    TmtRecord* key = t.Store()->NewRecord();
    t.SetRecordFieldValue(key, t.FieldByName("C"), platform::Variant(10));
    int32_t pos = -1;
    bool found = false;
    t.CurrentIndex()->Search(&list, key, false, false, pos, found);
    t.Store()->FreeRecord(key, true, false);
    EXPECT_TRUE(found);
    EXPECT_EQ(pos, 2);
  }
  {
    SCOPED_TRACE("a filter after a locate on the calculated field");
    TmtMemTable t;
    FillCalculated(t);
    Locate(t, "C", platform::Variant(int32_t{2}), {});
    t.SetFilter("C < 7");
    t.SetFiltered(true);
    EXPECT_EQ(WalkA(t), "1 3 ");
  }
}

}  // namespace
}  // namespace table_engine
