#include "table_engine/index.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/class_library/stream.h"
#include "platform/class_library/variant.h"
#include "table_engine/binary_stream_format.h"
#include "table_engine/csv_stream_format.h"
#include "table_engine/data_transfer.h"
#include "table_engine/errors.h"
#include "table_engine/internal/table_checks_test_support.h"
#include "table_engine/mem_table.h"
#include "testing/matchers.h"

namespace table_engine {
namespace {

using platform::TField;
using platform::TFieldType;
using platform::TIndexOption;
using platform::TIndexOptions;
using platform::Variant;

// Raw reads of a stored record, independent of the cursor.
std::optional<int32_t> IntOf(TmtCustomMemTable& t, TmtRecord* r,
                             const char* name) {
  const uint8_t* s = t.Store()->FieldValuePtr(r, t.FieldByName(name));
  if (!s || s[0] == 0) return std::nullopt;
  int32_t v;
  std::memcpy(&v, s + 1, 4);
  return v;
}

std::optional<std::string> TextOf(TmtCustomMemTable& t, TmtRecord* r,
                                  const char* name) {
  const uint8_t* s = t.Store()->FieldValuePtr(r, t.FieldByName(name));
  if (!s || s[0] == 0) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(s + 1));
}

// A scratch key record that frees itself.
struct KeyRecord {
  TmtCustomMemTable& t;
  TmtRecord* r;
  explicit KeyRecord(TmtCustomMemTable& table)
      : t(table), r(table.Store()->NewRecord()) {}
  ~KeyRecord() { t.Store()->FreeRecord(r, true, false); }
  void Set(const char* field, const Variant& v) {
    t.SetRecordFieldValue(r, t.FieldByName(field), v);
  }
};

std::vector<std::string> Column(TmtCustomMemTable& t, TmtIndex* idx,
                                const char* name) {
  std::vector<std::string> out;
  for (TmtRecord* r : idx->Refs()) {
    auto v = TextOf(t, r, name);
    out.push_back(v ? *v : "<null>");
  }
  return out;
}

void AddText(TmtCustomMemTable& t, const std::vector<std::string>& texts) {
  for (const auto& s : texts) {
    t.Append();
    t.FieldByName("S")->SetAsString(s);
    t.Post();
  }
}

class IndexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    t.FieldDefs().Add("ID", TFieldType::ftInteger);
    t.FieldDefs().Add("S", TFieldType::ftString, 10);
    t.FieldDefs().Add("M", TFieldType::ftMemo);
    t.FieldDefs().Add("LI", TFieldType::ftLargeint);
  }
  TmtMemTable t;
};

// --- field lists ---------------------------------------------------------

TEST_F(IndexTest, KeySyntaxOptionLetters) {
  t.Open();
  TmtFieldList l;
  BuildFieldList(&t, l, "ID;S:CD;LI:npl");
  ASSERT_EQ(l.Count(), 3);
  EXPECT_EQ(l.Fields(0), t.FieldByName("ID"));
  EXPECT_TRUE(l.Options(0).Empty());
  EXPECT_EQ(l.Options(1), (TmtifoOptions{TmtifoOption::mtifoCaseInsensitive,
                                         TmtifoOption::mtifoDescending}));
  EXPECT_EQ(l.Options(2), (TmtifoOptions{TmtifoOption::mtifoIgnoreNull,
                                         TmtifoOption::mtifoPartial,
                                         TmtifoOption::mtifoIgnoreLocale}));
  EXPECT_EQ(l.FieldOffsets(1), t.Store()->FieldOffset(t.FieldByName("S")));
  EXPECT_EQ(l.FieldNos(2), t.FieldByName("LI")->FieldNo());
  EXPECT_EQ(l.IndexOf(t.FieldByName("LI")), 2);
  EXPECT_EQ(l.IndexOf(t.FieldByName("M")), -1);

  TmtFieldList p;
  BuildFieldList(&t, p, "ID;S");
  EXPECT_TRUE(IsFieldListPrefix(l, p));
  EXPECT_FALSE(IsFieldListPrefix(p, l));
  TmtFieldList q;
  BuildFieldList(&t, q, "S");
  EXPECT_FALSE(IsFieldListPrefix(l, q));

  SetFieldListOption(&t, l, TmtifoOption::mtifoDescending, "ID;LI");
  EXPECT_TRUE(l.Options(0).Contains(TmtifoOption::mtifoDescending));
  EXPECT_FALSE(l.Options(1).Contains(TmtifoOption::mtifoDescending));
  EXPECT_TRUE(l.Options(2).Contains(TmtifoOption::mtifoDescending));

  TmtFieldList merged;
  BuildFieldList(&t, merged, "ID;S");
  l.MergeOptions(merged);
  EXPECT_TRUE(merged.Options(0).Contains(TmtifoOption::mtifoDescending));
  EXPECT_TRUE(merged.Options(1).Contains(TmtifoOption::mtifoCaseInsensitive));
}

TEST_F(IndexTest, MemoAndUnknownFieldsCannotBeKeys) {
  t.Open();
  TmtFieldList l;
  try {
    BuildFieldList(&t, l, "ID;M");
    FAIL();
  } catch (const platform::EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Can't index on field M");
  }
  EXPECT_THROW(BuildFieldList(&t, l, "NOPE"), platform::EDatabaseError);
  // DefineIndex removes its definition again.
  EXPECT_THROW(t.DefineIndex("BAD", "M", {}), platform::EDatabaseError);
  EXPECT_EQ(t.IndexDefs().IndexOf("BAD"), -1);
  EXPECT_EQ(t.Indexes().IndexByName("BAD"), nullptr);
}

// --- value and record comparison -------------------------------------------

struct TextCase {
  const char* key;
  const char* value;
  TmtifoOptions options;
  int32_t sign;
  bool full;
};

TEST(CompareFieldValuesTest, Texts) {
  using O = TmtifoOption;
  const TextCase cases[] = {
      {"Banana", "apple", {O::mtifoIgnoreLocale}, -1, true},
      {"Banana",
       "apple",
       {O::mtifoIgnoreLocale, O::mtifoCaseInsensitive},
       1,
       true},
      {"Banana", "apple", {}, 1, true},
      {"Banana", "apple", {O::mtifoCaseInsensitive}, 1, true},
      {"abc", "ABC", {O::mtifoCaseInsensitive}, 0, true},
      {"abc", "ABC", {}, -1, true},
      {"ab", "abc", {O::mtifoPartial}, 0, false},
      {"ab", "abc", {}, -1, true},
      {"abc", "ab", {O::mtifoPartial}, 1, false},
      {"ab", "abc", {O::mtifoDescending}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " vs " + c.value + " opts " +
                 std::to_string(c.options.Bits()));
    bool full = !c.full;
    const int32_t r = CompareFieldValues(
        {reinterpret_cast<const uint8_t*>(c.key), std::strlen(c.key) + 1},
        {reinterpret_cast<const uint8_t*>(c.value), std::strlen(c.value) + 1},
        TFieldType::ftString, 1024, c.options, full);
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    EXPECT_EQ(full, c.full);
  }
}

TEST(CompareFieldValuesTest, InvalidLocaleRaises) {
  bool full = true;
  const uint8_t a[] = "a";
  EXPECT_THROW(
      CompareFieldValues({a, 2}, {a, 2}, TFieldType::ftString, 12345, {}, full),
      EMemTableInvalidLocale);
  try {
    CompareFieldValues({a, 2}, {a, 2}, TFieldType::ftString, 12345, {}, full);
  } catch (const EMemTableLocaleError& e) {
    EXPECT_STREQ(e.what(), "Invalid locale.");
  }
  // Ordinal comparison never asks the locale.
  EXPECT_EQ(CompareFieldValues({a, 2}, {a, 2}, TFieldType::ftString, 12345,
                               {TmtifoOption::mtifoIgnoreLocale}, full),
            0);
}

template <typename T>
int32_t CompareTyped(T x, T y, TFieldType type) {
  uint8_t a[sizeof(T)], b[sizeof(T)];
  std::memcpy(a, &x, sizeof x);
  std::memcpy(b, &y, sizeof y);
  bool full = false;
  const int32_t r =
      CompareFieldValues({a, sizeof a}, {b, sizeof b}, type, 1024, {}, full);
  // Types that do not compare leave the flag as it was.
  EXPECT_EQ(full, type != TFieldType::ftBlob);
  return (r > 0) - (r < 0);
}

TEST(CompareFieldValuesTest, Numbers) {
  // Two 64-bit keys that one double cannot tell apart.
  const int64_t big = (int64_t{1} << 53) + 1;
  EXPECT_EQ(CompareTyped<int64_t>(big, big - 1, TFieldType::ftLargeint), 1);
  EXPECT_EQ(CompareTyped<int64_t>(INT64_MIN, INT64_MAX, TFieldType::ftLargeint),
            -1);
  EXPECT_EQ(CompareTyped<int16_t>(-1, 1, TFieldType::ftSmallint), -1);
  EXPECT_EQ(CompareTyped<uint16_t>(0xFFFF, 1, TFieldType::ftWord), 1);
  EXPECT_EQ(CompareTyped<uint16_t>(2, 1, TFieldType::ftBoolean), 0);
  EXPECT_EQ(CompareTyped<uint16_t>(0, 1, TFieldType::ftBoolean), -1);
  EXPECT_EQ(CompareTyped<int32_t>(-5, 3, TFieldType::ftDate), -1);
  EXPECT_EQ(CompareTyped<double>(1.5, 1.25, TFieldType::ftFloat), 1);
  EXPECT_EQ(CompareTyped<double>(1.5, 1.5, TFieldType::ftDateTime), 0);
  // Types that do not compare are equal.
  EXPECT_EQ(CompareTyped<int32_t>(1, 2, TFieldType::ftBlob), 0);
}

TEST(CompareFieldValuesTest, BcdAndTimeStamp) {
  platform::TBcd a{}, b{};
  // Invalid records (precision 0 with digits beyond) compare equal.
  a.Precision = 200;
  b.Precision = 201;
  uint8_t ra[34], rb[34];
  std::memcpy(ra, &a, 34);
  std::memcpy(rb, &b, 34);
  bool full = false;
  EXPECT_EQ(
      CompareFieldValues({ra, 34}, {rb, 34}, TFieldType::ftBCD, 1024, {}, full),
      0);
  platform::Currency c1 = platform::Currency::FromRaw(15000);
  platform::Currency c2 = platform::Currency::FromRaw(-20000);
  platform::TBcd x, y;
  ASSERT_TRUE(platform::CurrToBCD(c1, x));
  ASSERT_TRUE(platform::CurrToBCD(c2, y));
  std::memcpy(ra, &x, 34);
  std::memcpy(rb, &y, 34);
  EXPECT_GT(
      CompareFieldValues({ra, 34}, {rb, 34}, TFieldType::ftBCD, 1024, {}, full),
      0);

  auto ts = [](int16_t year, uint16_t minute, uint32_t fraction) {
    std::vector<uint8_t> v(16, 0);
    std::memcpy(v.data(), &year, 2);
    std::memcpy(v.data() + 8, &minute, 2);
    std::memcpy(v.data() + 12, &fraction, 4);
    return v;
  };
  auto cmp = [&](const std::vector<uint8_t>& p, const std::vector<uint8_t>& q) {
    const int32_t r =
        CompareFieldValues({p.data(), 16}, {q.data(), 16},
                           TFieldType::ftTimeStamp, 1024, {}, full);
    return (r > 0) - (r < 0);
  };
  EXPECT_EQ(cmp(ts(-1, 59, 0), ts(1, 0, 0)), -1);
  EXPECT_EQ(cmp(ts(2000, 5, 0), ts(2000, 4, 99)), 1);
  EXPECT_EQ(cmp(ts(2000, 5, 7), ts(2000, 5, 8)), -1);
  EXPECT_EQ(cmp(ts(2000, 5, 7), ts(2000, 5, 7)), 0);
}

TEST_F(IndexTest, CompareRecordsNullsAndModes) {
  t.Open();
  KeyRecord a(t), b(t);
  TmtFieldList asc, desc, skip;
  BuildFieldList(&t, asc, "S;ID");
  BuildFieldList(&t, desc, "S:D;ID:D");
  BuildFieldList(&t, skip, "S:N;ID");
  b.Set("S", "x");
  a.Set("ID", 1);
  b.Set("ID", 2);
  // A null key sorts first, also when descending.
  EXPECT_LT(CompareRecords(&t, asc, 0, a.r, b.r, false, false, 0), 0);
  EXPECT_LT(CompareRecords(&t, desc, 0, a.r, b.r, false, false, 0), 0);
  EXPECT_GT(CompareRecords(&t, desc, 0, b.r, a.r, false, false, 0), 0);
  // A skipped null key field matches any value; the next field decides.
  EXPECT_LT(CompareRecords(&t, skip, 0, a.r, b.r, false, false, 0), 0);
  EXPECT_LT(CompareRecords(&t, asc, 0, a.r, b.r, true, false, 0), 0);
  a.Set("ID", 3);
  EXPECT_GT(CompareRecords(&t, skip, 0, a.r, b.r, false, false, 0), 0);
  // MaxFields limits the fields compared.
  a.Set("S", "x");
  EXPECT_EQ(CompareRecords(&t, asc, 1, a.r, b.r, false, false, 0), 0);
  EXPECT_GT(CompareRecords(&t, asc, 2, a.r, b.r, false, false, 0), 0);
  // A partial match on the first field ends the comparison.
  a.Set("S", "");
  b.Set("S", "xy");
  a.Set("S", "x");
  EXPECT_EQ(CompareRecords(&t, asc, 0, a.r, b.r, false, true, 0), 0);
  EXPECT_LT(CompareRecords(&t, asc, 0, a.r, b.r, false, false, 0), 0);
  // Modes other than 0 ignore descending and go on while the result allows.
  b.Set("S", "x");
  EXPECT_GT(CompareRecords(&t, desc, 0, a.r, b.r, false, false, 1), 0);
  EXPECT_LT(CompareRecords(&t, desc, 0, a.r, b.r, false, false, 0), 0);
  EXPECT_EQ(CompareRecords(&t, asc, 0, nullptr, b.r, false, false, 0), 0);
}

// --- searches and maintenance edge cases -------------------------------------

TEST_F(IndexTest, NearestSearchInShortIndexScans) {
  t.Open();
  t.DefineIndex("BYS", "S", {});
  AddText(t, {"abd", "aa", "abc"});
  TmtIndex* idx = t.Indexes().IndexByName("BYS");
  ASSERT_TRUE(idx->InOrder());
  EXPECT_EQ(Column(t, idx, "S"),
            (std::vector<std::string>{"aa", "abc", "abd"}));
  KeyRecord k(t);
  k.Set("S", "ab");
  int32_t pos = -2;
  bool found = true;
  idx->Search(nullptr, k.r, true, false, pos, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(pos, 1);
  idx->Search(nullptr, k.r, false, false, pos, found);
  EXPECT_FALSE(found);
  EXPECT_EQ(pos, 3);
}

TEST_F(IndexTest, LongIndexSearchGivesFirstGreater) {
  t.Open();
  t.DefineIndex("BYID", "ID", {});
  for (int i = 0; i < 25; ++i) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(i * 2);
    t.Post();
  }
  TmtIndex* idx = t.Indexes().IndexByName("BYID");
  KeyRecord k(t);
  int32_t pos;
  bool found;
  for (int key = -1; key <= 50; ++key) {
    SCOPED_TRACE(key);
    k.Set("ID", key);
    idx->Search(nullptr, k.r, false, false, pos, found);
    EXPECT_EQ(found, key % 2 == 0 && key >= 0 && key < 50);
    EXPECT_EQ(pos, std::clamp((key + 1) / 2, 0, 25));
  }
}

// The key search as a plain transcription: halving with exact comparisons,
// then one step back at a time while entries compare equal (as prefixes
// with nearest).
int32_t ReferenceSearch(TmtIndex* idx, TmtRecord* key, bool nearest,
                        bool& found) {
  int32_t lo = 0, hi = idx->Count() - 1;
  found = false;
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    const int32_t c = CompareIndexRecords(
        idx, idx->KeyFields(), key, idx->Refs()[size_t(mid)], false, false);
    if (c < 0) {
      hi = mid - 1;
    } else if (c > 0) {
      lo = mid + 1;
    } else {
      lo = mid;
      for (int32_t i = mid - 1;
           i >= 0 &&
           CompareIndexRecords(idx, idx->KeyFields(), key,
                               idx->Refs()[size_t(i)], false, nearest) == 0;
           --i)
        lo = i;
      found = true;
      break;
    }
  }
  return lo;
}

TEST_F(IndexTest, BinarySearchMatchesStepwiseWalkBack) {
  t.Open();
  t.DefineIndex("ASC", "S", {});
  t.DefineIndex("DESC", "S:D", {});
  t.DefineIndex("CI", "S", {TIndexOption::ixCaseInsensitive});
  std::vector<std::string> texts;
  const char* parts[] = {"a", "ab", "aB", "abc", "abd", "b", "AB", "abcd"};
  for (int i = 0; i < 60; ++i) texts.push_back(parts[(i * 5 + i / 7) % 8]);
  AddText(t, texts);
  KeyRecord k(t);
  for (const char* idx_name : {"ASC", "DESC", "CI"}) {
    TmtIndex* idx = t.Indexes().IndexByName(idx_name);
    ASSERT_GT(idx->Count(), 20);
    for (const char* probe : {"a", "ab", "AB", "abc", "b", "zz", ""}) {
      for (bool nearest : {false, true}) {
        SCOPED_TRACE(std::string(idx_name) + " " + probe +
                     (nearest ? " nearest" : ""));
        k.Set("S", probe);
        bool ref_found;
        const int32_t ref = ReferenceSearch(idx, k.r, nearest, ref_found);
        int32_t pos;
        bool found;
        idx->Search(nullptr, k.r, nearest, false, pos, found);
        EXPECT_EQ(pos, ref);
        EXPECT_EQ(found, ref_found);
      }
    }
  }
}

TEST_F(IndexTest, UniqueErrorsOnBuildAndOnPost) {
  t.Open();
  for (int id : {1, 2, 2}) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(id);
    t.Post();
  }
  try {
    t.DefineIndex("U", "ID", {TIndexOption::ixUnique});
    FAIL();
  } catch (const EMemTableDupKey& e) {
    EXPECT_STREQ(e.what(), "Duplicate index value. Operation aborted.");
  }
  // The index stays, sorted.
  TmtIndex* u = t.Indexes().IndexByName("U");
  ASSERT_NE(u, nullptr);
  EXPECT_TRUE(u->InOrder());
  // Remove the duplicate and post a clashing key.
  t.SetRecNo(3);
  t.Delete();
  const int32_t before = t.Store()->RecordCount();
  t.Append();
  t.FieldByName("ID")->SetAsInteger(1);
  EXPECT_THROW(t.Post(), EMemTableDupKey);
  EXPECT_EQ(t.Store()->RecordCount(), before);
  t.Cancel();
  // Re-posting a record with its own key is fine.
  t.First();
  t.Edit();
  t.FieldByName("S")->SetAsString("same key");
  EXPECT_NO_THROW(t.Post());
  t.Edit();
  t.FieldByName("ID")->SetAsInteger(2);
  EXPECT_THROW(t.Post(), EMemTableDupKey);
  t.Cancel();
}

TEST_F(IndexTest, RowOrderInsertBeforeCursorRecord) {
  t.Open();
  for (int i = 1; i <= 8; ++i) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(i);
    t.Post();
  }
  t.SetRecNo(5);
  t.Insert();
  t.FieldByName("ID")->SetAsInteger(100);
  t.Post();
  TmtIndex* ro = t.Indexes().RowOrderIndex();
  EXPECT_EQ(IntOf(t, ro->Refs()[4], "ID"), 100);
  EXPECT_EQ(IntOf(t, ro->Refs()[5], "ID"), 5);
  t.Append();
  t.FieldByName("ID")->SetAsInteger(200);
  t.Post();
  EXPECT_EQ(IntOf(t, ro->Refs().back(), "ID"), 200);
}

TEST_F(IndexTest, IndexFieldNamesWithoutIndexChangesNothing) {
  t.SetIndexFieldNames("S");
  t.Open();
  EXPECT_EQ(t.CurrentIndex(), t.Indexes().RowOrderIndex());
  t.DefineIndex("BYS", "S", {});
  t.SetIndexFieldNames("ID");
  EXPECT_EQ(t.CurrentIndex(), t.Indexes().RowOrderIndex());
  t.SetIndexFieldNames("s");
  EXPECT_EQ(t.CurrentIndex(), t.Indexes().IndexByName("BYS"));
  EXPECT_EQ(t.IndexName(), "BYS");
  EXPECT_TRUE(t.GetIsIndexField(t.FieldByName("S")));
  EXPECT_FALSE(t.GetIsIndexField(t.FieldByName("ID")));
  t.SetIndexFieldNames("");
  EXPECT_EQ(t.CurrentIndex(), t.Indexes().RowOrderIndex());
  EXPECT_EQ(t.IndexName(), "");
  // A stored name applies at open.
  t.Close();
  t.SetIndexName("BYS");
  t.Open();
  EXPECT_EQ(t.CurrentIndex()->IdxName(), "BYS");
}

TEST_F(IndexTest, SortIndexAndBackToRowOrder) {
  t.Open();
  AddText(t, {"c", "a", "b"});
  t.SetRecNo(1);  // on "c"
  t.ReplaceSortIndex("S", {});
  ASSERT_NE(t.SortIndex(), nullptr);
  EXPECT_EQ(t.CurrentIndex(), t.SortIndex());
  EXPECT_EQ(t.CurrentIndex()->IdxName(), "__MT__DEFSORT");
  EXPECT_EQ(t.IndexFieldNames(), "");  // internal
  EXPECT_EQ(t.FieldByName("S")->AsString(), "c");
  EXPECT_EQ(t.RecNo(), 3);
  t.ReplaceSortIndex("S:D", {});
  EXPECT_EQ(Column(t, t.CurrentIndex(), "S"),
            (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(t.FieldByName("S")->AsString(), "c");
  const int32_t count = t.Indexes().Count();
  t.ReplaceSortIndex("  ", {});
  EXPECT_EQ(t.SortIndex(), nullptr);
  EXPECT_EQ(t.CurrentIndex(), t.Indexes().RowOrderIndex());
  EXPECT_EQ(t.Indexes().Count(), count - 1);
}

TEST_F(IndexTest, SearchKeyUsesCoveringIndexPastTwenty) {
  t.Open();
  t.DefineIndex("BYID", "ID;S", {});
  for (int i = 0; i < 21; ++i) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(20 - i);
    t.Post();
  }
  TmtFieldList l;
  BuildFieldList(&t, l, "ID");
  KeyRecord k(t);
  k.Set("ID", 3);
  int32_t pos;
  bool found;
  int searches = 0;
  t.SetProgressFlags({TmtProgressCode::mtpcSearch});
  t.SetOnProgress([&](platform::TDataSet*, int32_t pct, TmtProgressCode) {
    if (pct == 0) ++searches;
  });
  t.Indexes().SearchKey(l, k.r, false, false, false, pos, found);
  EXPECT_TRUE(found);
  EXPECT_EQ(pos, 17);  // row order position of ID 3
  // The key index answered (one binary search) and the row-order index
  // found the record by slot.
  EXPECT_EQ(searches, 2);
  // Auto creation on a field no index covers.
  k.Set("S", Variant::Null());
  TmtFieldList ls;
  BuildFieldList(&t, ls, "S");
  t.Indexes().SearchKey(ls, k.r, false, false, true, pos, found);
  EXPECT_NE(t.Indexes().IndexByName("__MT__AUTO_S"), nullptr);
  EXPECT_GE(t.IndexDefs().IndexOf("__MT__AUTO_S"), 0);
  EXPECT_TRUE(found);
}

TEST_F(IndexTest, CompareBookmarksFollowsCurrentIndex) {
  t.Open();
  t.DefineIndex("BYID", "ID:D", {});
  for (int id : {1, 2}) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(id);
    t.Post();
  }
  t.First();
  const auto b1 = t.GetBookmark();
  t.Next();
  const auto b2 = t.GetBookmark();
  EXPECT_EQ(t.CompareBookmarks(b1, b2), -1);
  t.SetIndexName("BYID");
  EXPECT_EQ(t.CompareBookmarks(b1, b2), 1);
}

// A post whose maintenance fails in the first sorted index leaves every
// index as it was (in order, without the record) and the record unstored.
TEST_F(IndexTest, FailedMaintenanceLeavesEveryIndexAsItWas) {
  t.Open();
  t.DefineIndex("BYS", "S", {});
  t.DefineIndex("BYID", "ID", {});
  AddText(t, {"a", "b"});
  bool fail = false;
  t.SetOnCompareFields([&](platform::TDataSet*, TField*, const void*,
                           const void*, TFieldType, TmtifoOptions, bool&,
                           int32_t&) {
    if (fail) throw EMemTableError("boom");
  });
  fail = true;
  t.Append();
  t.FieldByName("S")->SetAsString("c");
  EXPECT_THROW(t.Post(), EMemTableError);
  EXPECT_EQ(t.Store()->RecordCount(), 2);
  for (int32_t i = 0; i < t.Indexes().Count(); ++i) {
    SCOPED_TRACE(t.Indexes().Items(i)->IdxName());
    EXPECT_TRUE(t.Indexes().Items(i)->InOrder());
    EXPECT_EQ(t.Indexes().Items(i)->Count(), 2);
  }
  fail = false;
  t.SetOnCompareFields(nullptr);
  if (t.State() != platform::TDataSetState::dsBrowse) t.Cancel();
  t.SyncIndexes();
  EXPECT_TRUE(t.Indexes().IndexByName("BYS")->InOrder());
  EXPECT_EQ(t.Indexes().IndexByName("BYS")->Count(), t.Store()->RecordCount());
}

// ID of every record as the cursor walks the table.
std::vector<int32_t> IdsByCursor(TmtCustomMemTable& t) {
  std::vector<int32_t> ids;
  for (t.First(); !t.Eof(); t.Next())
    ids.push_back(t.FieldByName("ID")->AsInteger());
  return ids;
}

// The IDs of the records a save through format writes, read back from a
// table loaded from those bytes.
std::vector<int32_t> IdsAfterSaveAndLoad(TmtCustomMemTable& t,
                                         TmtCustomStreamFormat& format) {
  platform::TMemoryStream s;
  WriteToStreamWith(t, s, &format);
  s.SetPosition(0);
  TmtMemTable loaded;
  ReadFromStreamWith(loaded, s, &format);
  return IdsByCursor(loaded);
}

// ID and text of every live stored record, in slot order.
std::vector<std::pair<int32_t, std::string>> StoredRows(TmtCustomMemTable& t) {
  std::vector<std::pair<int32_t, std::string>> rows;
  for (TmtRecord* r : checks::LiveRecords(*t.Store()))
    rows.emplace_back(IntOf(t, r, "ID").value_or(-1),
                      TextOf(t, r, "S").value_or("<null>"));
  return rows;
}

// Every index of t is in order and holds each of the store's live records
// once, in the order a rebuild gives (compared without any fault).
void ExpectIndexesMatchTheStore(TmtCustomMemTable& t) {
  for (int32_t i = 0; i < t.Indexes().Count(); ++i) {
    SCOPED_TRACE(t.Indexes().Items(i)->IdxName());
    EXPECT_TRUE(t.Indexes().Items(i)->InOrder());
  }
  checks::ExpectIndexesMatchARebuild(t);
}

// Faults that make every comparison of texts raise.
enum class Fault { kHandlerRaises, kInvalidLocale };

std::string FaultName(Fault f) {
  return f == Fault::kHandlerRaises ? "handler raises" : "invalid locale";
}

// Two tables of one store (t owns it, other is attached to it) with the
// records ID 1..8, S "b".."i": more than five, so an index in order finds a
// record by a key search, which compares. t has the index BYID, other
// BYID2, and one of them the text index BYS.
struct TwoTables {
  explicit TwoTables(bool text_index_in_other, bool versioning = false) {
    t.FieldDefs().Add("ID", TFieldType::ftInteger);
    t.FieldDefs().Add("S", TFieldType::ftString, 10);
    t.SetAttachMaxCount(2);
    t.SetEnableVersioning(versioning);
    t.SetVersioningMode(TmtVersioningMode::mtvmAllSinceCheckPoint);
    other.SetAttachedTo(&t);
    t.Open();
    other.Open();
    for (int32_t id : kAll)
      Add(id, std::string(1, static_cast<char>('a' + id)));
    t.DefineIndex("BYID", "ID", {});
    (text_index_in_other ? other : t).DefineIndex("BYS", "S", {});
    other.DefineIndex("BYID2", "ID", {});
  }
  void Add(int32_t id, const std::string& s) {
    t.Append();
    t.FieldByName("ID")->SetAsInteger(id);
    t.FieldByName("S")->SetAsString(s);
    t.Post();
  }
  // Switches the fault on or off; while on, integer keys still compare.
  void SetFault(Fault fault, bool on) {
    if (fault == Fault::kInvalidLocale) {
      t.SetLocaleID(on ? 12345 : 1024);
      return;
    }
    if (!on) {
      t.SetOnCompareFields(nullptr);
      return;
    }
    t.SetOnCompareFields([](platform::TDataSet*, TField* field, const void* key,
                            const void* value, TFieldType, TmtifoOptions, bool&,
                            int32_t& result) {
      if (field->FieldName() == "S") throw EMemTableError("boom");
      int32_t a, b;
      std::memcpy(&a, key, 4);
      std::memcpy(&b, value, 4);
      result = (a > b) - (a < b);
    });
  }
  // Runs op, which must raise the fault's error.
  template <typename Op>
  void ExpectFaultRaises(Fault fault, Op op) {
    SetFault(fault, true);
    if (fault == Fault::kHandlerRaises)
      EXPECT_THROW_MESSAGE(op(), EMemTableError, "boom");
    else
      EXPECT_THROW_MESSAGE(op(), EMemTableInvalidLocale, "Invalid locale.");
    SetFault(fault, false);
  }
  static constexpr int32_t kAll[] = {1, 2, 3, 4, 5, 6, 7, 8};
  TmtMemTable t, other;
};

// A delete whose index maintenance fails part-way (a text index that cannot
// compare, in the deleting table or in another table of the store) raises
// and leaves every index of every table as it was: the record, still in the
// store, is still seen by the cursors, RecordCount, Locate and both stream
// formats' saves. Once the comparison works again the same delete succeeds.
TEST(IndexMaintenanceFailureTest, FailedDeleteKeepsTheRecordEverywhere) {
  for (Fault fault : {Fault::kHandlerRaises, Fault::kInvalidLocale}) {
    for (bool text_index_in_other_table : {false, true}) {
      SCOPED_TRACE(FaultName(fault) + " " +
                   std::to_string(text_index_in_other_table));
      TwoTables x(text_index_in_other_table);
      TmtMemTable& t = x.t;
      TmtMemTable& other = x.other;
      const std::vector<int32_t> all(std::begin(x.kAll), std::end(x.kAll));
      const std::vector<TmtIndex*> indexes = {
          t.Indexes().RowOrderIndex(), t.Indexes().IndexByName("BYID"),
          other.Indexes().RowOrderIndex(),
          other.Indexes().IndexByName("BYID2")};
      t.SetRecNo(3);
      x.SetFault(fault, true);
      switch (fault) {
        case Fault::kHandlerRaises:
          EXPECT_THROW_MESSAGE(t.Delete(), EMemTableError, "boom");
          break;
        case Fault::kInvalidLocale:
          EXPECT_THROW_MESSAGE(t.Delete(), EMemTableInvalidLocale,
                               "Invalid locale.");
          break;
      }
      for (TmtIndex* idx : indexes) {
        SCOPED_TRACE(idx->IdxName());
        EXPECT_TRUE(idx->InOrder());
        EXPECT_EQ(idx->Count(), 8);
      }
      for (TmtCustomMemTable* table : {&t, &other}) {
        EXPECT_EQ(table->RecordCount(), 8);
        EXPECT_EQ(IdsByCursor(*table), all);
        EXPECT_TRUE(Locate(*table, "ID", Variant(3), {}));
        EXPECT_EQ(table->FieldByName("ID")->AsInteger(), 3);
      }
      TmtBinaryStreamFormat binary;
      EXPECT_EQ(IdsAfterSaveAndLoad(t, binary), all);
      TmtCSVStreamFormat csv;
      EXPECT_EQ(IdsAfterSaveAndLoad(t, csv), all);
      // The comparison works again: the delete goes through.
      x.SetFault(fault, false);
      if (!Locate(t, "ID", Variant(3), {})) {
        ADD_FAILURE() << "record 3 lost";
        continue;
      }
      t.Delete();
      const std::vector<int32_t> rest = {1, 2, 4, 5, 6, 7, 8};
      EXPECT_EQ(IdsByCursor(t), rest);
      EXPECT_EQ(IdsByCursor(other), rest);
      t.SetIndexName("BYID");
      EXPECT_EQ(IdsByCursor(t), rest);
    }
  }
}

// A post whose index maintenance fails (in the posting table or in another
// table of the store) raises and changes nothing: the store holds the same
// records with the same values, every index of every table holds each of
// them once, in order, the change flags stay clear, and the kept old
// version does not leak (checked by the leak checker). The table stays in
// its edit; once the comparison works again the same post goes through.
TEST(IndexMaintenanceFailureTest, FailedPostChangesNoRecordAndNoIndex) {
  struct Case {
    const char* name;
    std::function<void(TmtMemTable&)> start;  // Append/Insert/Edit, values
    std::vector<std::pair<int32_t, std::string>> after;  // stored once posted
  };
  auto edit3 = [](TmtMemTable& t) {
    ASSERT_TRUE(Locate(t, "ID", Variant(3), {}));
    t.Edit();
  };
  using Row = std::pair<int32_t, std::string>;
  // The eight records with record 3 replaced by three and added appended,
  // each when given.
  auto rows = [](std::optional<Row> three, std::optional<Row> added) {
    std::vector<Row> out;
    for (int32_t id : TwoTables::kAll)
      out.emplace_back(id, std::string(1, static_cast<char>('a' + id)));
    if (three) out[2] = *three;
    if (added) out.push_back(*added);
    return out;
  };
  const Case cases[] = {
      {"append",
       [](TmtMemTable& t) {
         t.Append();
         t.FieldByName("ID")->SetAsInteger(9);
         t.FieldByName("S")->SetAsString("j");
       },
       rows(std::nullopt, Row{9, "j"})},
      {"insert",
       [](TmtMemTable& t) {
         t.SetRecNo(3);
         t.Insert();
         t.FieldByName("ID")->SetAsInteger(9);
         t.FieldByName("S")->SetAsString("a");
       },
       rows(std::nullopt, Row{9, "a"})},
      {"edit of the text key",
       [&](TmtMemTable& t) {
         edit3(t);
         t.FieldByName("S")->SetAsString("z");
       },
       rows(Row{3, "z"}, std::nullopt)},
      {"edit of another field",
       [&](TmtMemTable& t) {
         edit3(t);
         t.FieldByName("ID")->SetAsInteger(30);
       },
       rows(Row{30, "d"}, std::nullopt)},
  };
  for (const Case& c : cases) {
    for (Fault fault : {Fault::kHandlerRaises, Fault::kInvalidLocale}) {
      for (bool text_index_in_other : {false, true}) {
        for (bool versioning : {false, true}) {
          SCOPED_TRACE(std::string(c.name) + ", " + FaultName(fault) +
                       (text_index_in_other ? ", other table" : "") +
                       (versioning ? ", versioning" : ""));
          TwoTables x(text_index_in_other, versioning);
          const auto before = StoredRows(x.t);
          x.t.MarkModified(false);
          x.t.SetUnsavedChanges(false);
          c.start(x.t);
          x.ExpectFaultRaises(fault, [&] { x.t.Post(); });
          EXPECT_NE(x.t.State(), platform::TDataSetState::dsBrowse);
          EXPECT_EQ(StoredRows(x.t), before);
          EXPECT_EQ(x.t.Store()->RecordCount(), 8);
          EXPECT_FALSE(x.t.GetDataChanged());
          EXPECT_FALSE(x.t.GetUnsavedChanges());
          for (TmtCustomMemTable* table : {&x.t, &x.other})
            ExpectIndexesMatchTheStore(*table);
          x.t.Post();
          EXPECT_EQ(StoredRows(x.t), c.after);
          for (TmtCustomMemTable* table : {&x.t, &x.other})
            ExpectIndexesMatchTheStore(*table);
          x.t.SetIndexName("BYID");
          EXPECT_EQ(IdsByCursor(x.t).size(), c.after.size());
        }
      }
    }
  }
}

// A rollback whose index rebuild fails (a comparison that raises, in the
// rolling-back table or in another table of the store) still rolls the
// store back, and no index of any table keeps a record the rollback freed:
// the walks afterwards read only live records. Once the comparison works
// again every index is rebuilt whole.
TEST(IndexMaintenanceFailureTest, FailedRollbackLeavesNoIndexOnAFreedRecord) {
  for (Fault fault : {Fault::kHandlerRaises, Fault::kInvalidLocale}) {
    for (bool text_index_in_other : {false, true}) {
      SCOPED_TRACE(FaultName(fault) +
                   (text_index_in_other ? ", other table" : ""));
      TwoTables x(text_index_in_other, /*versioning=*/true);
      const auto before = StoredRows(x.t);
      x.other.SetIndexName("BYID2");
      x.t.BeginTransaction();
      x.Add(9, "j");
      x.Add(10, "k");
      ASSERT_TRUE(Locate(x.t, "ID", Variant(3), {}));
      x.t.Edit();
      x.t.FieldByName("S")->SetAsString("z");
      x.t.Post();
      ASSERT_TRUE(Locate(x.t, "ID", Variant(5), {}));
      x.t.Delete();
      x.other.Refresh();
      x.other.Last();
      x.ExpectFaultRaises(fault, [&] { x.t.RollbackTransaction(); });
      x.SetFault(fault, true);
      EXPECT_EQ(x.t.TransactionDepth(), 0);
      EXPECT_EQ(StoredRows(x.t), before);
      for (TmtCustomMemTable* table : {&x.t, &x.other}) {
        checks::ExpectOnlyStoredRecords(*table);
        std::vector<int32_t> ids = IdsByCursor(*table);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids,
                  std::vector<int32_t>(std::begin(x.kAll), std::end(x.kAll)));
      }
      x.SetFault(fault, false);
      for (TmtCustomMemTable* table : {&x.t, &x.other}) {
        table->SyncIndexes();
        ExpectIndexesMatchTheStore(*table);
      }
    }
  }
}

// An index sort that a comparison stops part-way (the k-th comparison
// raises, for every k the operation makes) leaves the index out of order
// holding each live record once, whatever operation sorted: SyncIndexes, a
// Locate on the current index or a Locate that builds an index for its key,
// which then leaves no index and no definition of it behind.
TEST(IndexMaintenanceFailureTest, FailedSortKeepsEveryRecordOnce) {
  enum class Op { kSyncIndexes, kLocateOnCurrent, kLocateBuildingIndex };
  for (Op op :
       {Op::kSyncIndexes, Op::kLocateOnCurrent, Op::kLocateBuildingIndex}) {
    bool completed = false;
    for (int32_t k = 1; !completed && k < 2000; ++k) {
      SCOPED_TRACE(std::to_string(static_cast<int>(op)) + " k " +
                   std::to_string(k));
      TmtMemTable t;
      t.FieldDefs().Add("ID", TFieldType::ftInteger);
      t.FieldDefs().Add("S", TFieldType::ftString, 10);
      t.FieldDefs().Add("T", TFieldType::ftString, 10);
      t.Open();
      t.DefineIndex("BYS", "S", {});
      if (op == Op::kLocateOnCurrent) t.SetIndexName("BYS");
      t.SetAutoAddIndexes(true);
      std::mt19937 rng(7);
      auto add = [&](int32_t id) {
        t.Append();
        t.FieldByName("ID")->SetAsInteger(id);
        t.FieldByName("S")->SetAsString(std::to_string(rng() % 50));
        t.FieldByName("T")->SetAsString(std::to_string(rng() % 50));
        t.Post();
      };
      for (int32_t id = 1; id <= 25; ++id) add(id);
      if (op != Op::kLocateBuildingIndex) {
        t.SetEnableIndexes(false);
        for (int32_t id = 26; id <= 40; ++id) add(id);
      }
      int32_t n = 0;
      t.SetOnCompareFields([&](platform::TDataSet*, TField*, const void* a,
                               const void* b, TFieldType, TmtifoOptions, bool&,
                               int32_t& result) {
        if (++n == k) throw EMemTableError("boom");
        result = std::strcmp(static_cast<const char*>(a),
                             static_cast<const char*>(b));
      });
      try {
        switch (op) {
          case Op::kSyncIndexes:
            t.SyncIndexes();
            break;
          case Op::kLocateOnCurrent:
            Locate(t, "S", Variant("7"), {});
            break;
          case Op::kLocateBuildingIndex:
            Locate(t, "T", Variant("7"), {});
            break;
        }
        completed = true;
      } catch (const EMemTableError& e) {
        EXPECT_EQ(e.Message(), "boom");
      }
      t.SetOnCompareFields(nullptr);
      checks::ExpectOnlyStoredRecords(t);
      // An index the Locate built stays only when it was built whole (the
      // search after it may have raised), and with its definition.
      if (TmtIndex* autoidx = t.Indexes().IndexByName("__MT__AUTO_T")) {
        EXPECT_TRUE(autoidx->InOrder());
        EXPECT_GE(t.IndexDefs().IndexOf("__MT__AUTO_T"), 0);
      } else {
        EXPECT_LT(t.IndexDefs().IndexOf("__MT__AUTO_T"), 0);
      }
      // The index sorted holds every record; so does every index in order.
      EXPECT_EQ(t.Indexes().IndexByName("BYS")->Count(),
                t.Store()->RecordCount());
      for (int32_t i = 0; i < t.Indexes().Count(); ++i) {
        TmtIndex* idx = t.Indexes().Items(i);
        SCOPED_TRACE(idx->IdxName());
        if (idx->InOrder()) {
          EXPECT_EQ(idx->Count(), t.Store()->RecordCount());
        }
      }
      t.SetEnableIndexes(true);
      t.SyncIndexes();
      ExpectIndexesMatchTheStore(t);
    }
    EXPECT_TRUE(completed);
  }
}

// Finding a record by identity in a descending text index with keys that
// are prefixes of one another finds it where it stands, or a delete would
// leave the freed record in the index and an edit would add a second
// reference.
TEST_F(IndexTest, RecordsOfADescendingTextIndexAreFoundByIdentity) {
  t.Open();
  t.ReplaceSortIndex("S:D", {});
  AddText(t, {"abc", "b", "ab", "ba", "ba", "b", "b", "b"});
  TmtIndex* idx = t.CurrentIndex();
  const std::vector<TmtRecord*> refs = idx->Refs();
  for (size_t i = 0; i < refs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(idx->SearchRecord(refs[i]), static_cast<int32_t>(i));
  }
  // Every record deleted in turn leaves the index with exactly the others.
  while (!t.IsEmpty()) {
    t.Last();
    t.Delete();
    EXPECT_EQ(idx->Count(), t.Indexes().RowOrderIndex()->Count());
  }
  EXPECT_EQ(idx->Count(), 0);
}

// A record deleted while an index is not maintained (maintenance off, or an
// index that is never maintained) is never reached through that index
// afterwards: not by the maintenance of later changes, not by the cursor.
TEST_F(IndexTest, IndexOutOfOrderNeverReachesADeletedRecord) {
  struct Case {
    const char* name;
    TIndexOptions options;
    bool current;
    bool toggle_maintenance;
  } cases[] = {
      {"maintenance off, not current", {}, false, true},
      {"maintenance off, current", {}, true, true},
      {"non-maintained, current", {TIndexOption::ixNonMaintained}, true, false},
      {"non-maintained, not current",
       {TIndexOption::ixNonMaintained},
       false,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmtMemTable m;
    m.FieldDefs().Add("ID", TFieldType::ftInteger);
    m.FieldDefs().Add("QTY", TFieldType::ftInteger);
    m.Open();
    m.DefineIndex("QTY", "QTY", c.options);
    for (int i = 1; i <= 30; ++i) {
      m.Append();
      m.FieldByName("ID")->SetAsInteger(i);
      m.FieldByName("QTY")->SetAsInteger(100 - i);
      m.Post();
    }
    if (c.current) m.SetIndexName("QTY");
    if (c.toggle_maintenance) m.SetEnableIndexes(false);
    m.SetRecNo(5);
    m.Delete();
    checks::ExpectOnlyStoredRecords(m);
    if (c.toggle_maintenance) m.SetEnableIndexes(true);
    m.SetRecNo(10);
    m.Edit();
    m.FieldByName("QTY")->SetAsInteger(7);
    m.Post();
    checks::ExpectOnlyStoredRecords(m);
    int visited = 0;
    for (m.First(); !m.Eof(); m.Next()) ++visited;
    EXPECT_EQ(visited, 29);
    m.Append();
    m.FieldByName("ID")->SetAsInteger(31);
    m.FieldByName("QTY")->SetAsInteger(1);
    m.Post();
    checks::ExpectOnlyStoredRecords(m);
    // Used again, the index is complete and in key order.
    m.SetIndexName("");
    m.SetIndexName("QTY");
    TmtIndex* q = m.Indexes().IndexByName("QTY");
    ASSERT_TRUE(q->InOrder());
    ASSERT_EQ(q->Count(), 30);
    for (int32_t i = 1; i < q->Count(); ++i)
      EXPECT_LE(IntOf(m, q->Refs()[size_t(i - 1)], "QTY"),
                IntOf(m, q->Refs()[size_t(i)], "QTY"));
  }
}

// An insert puts the record where the exact key comparison puts it, also
// among texts that are prefixes of one another in a descending key: the
// index stays in key order and a key search finds every record.
TEST_F(IndexTest, DescendingTextKeyInsertKeepsKeyOrder) {
  for (const char* key : {"S:D", "S:D;ID"}) {
    for (int earlier : {0, 24}) {
      SCOPED_TRACE(std::string(key) + " after " + std::to_string(earlier));
      TmtMemTable m;
      m.FieldDefs().Add("ID", TFieldType::ftInteger);
      m.FieldDefs().Add("S", TFieldType::ftString, 10);
      m.Open();
      m.DefineIndex("SD", key, {});
      m.SetIndexName("SD");
      int id = 0;
      auto add = [&](const std::string& s) {
        m.Append();
        m.FieldByName("ID")->SetAsInteger(++id);
        m.FieldByName("S")->SetAsString(s);
        m.Post();
      };
      for (int i = 0; i < earlier; ++i) add(i % 2 ? "a" : "d");
      for (const char* s : {"cc", "c", "c", "bb", "b", "b"}) add(s);
      TmtIndex* idx = m.CurrentIndex();
      ASSERT_TRUE(idx->InOrder());
      std::vector<std::string> got = Column(m, idx, "S");
      std::vector<std::string> want = got;
      std::sort(want.begin(), want.end(), std::greater<>());
      EXPECT_EQ(got, want);
      for (int32_t i = 1; i < idx->Count(); ++i)
        EXPECT_LE(CompareIndexRecords(idx, idx->KeyFields(),
                                      idx->Refs()[size_t(i - 1)],
                                      idx->Refs()[size_t(i)], false, false),
                  0)
            << i;
      for (const char* s : {"cc", "c", "bb", "b"}) {
        SCOPED_TRACE(s);
        EXPECT_TRUE(Locate(m, "S", Variant(s), {}));
        EXPECT_EQ(m.FieldByName("S")->AsString(), s);
      }
    }
  }
}

}  // namespace
}  // namespace table_engine
