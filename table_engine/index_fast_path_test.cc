// The exact shortcuts of sorted indexes (an already sorted list kept on a
// full rebuild, a key after the last entry answered from that entry, a sort
// by keys read once) against the same work with the shortcuts switched off:
// seeded lists of every key kind, with equal keys, nulls, descending and
// case-insensitive keys, mixed keys, comparison handlers and the options
// under which the shortcuts must not engage. The outcomes (order of the
// references, search results, positions, raised errors) must be identical;
// the counters show where a shortcut was taken and that it never was where
// it must not be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/base/scope_guard.h"
#include "platform/class_library/variant.h"
#include "platform/text/bcd.h"
#include "platform/text/currency.h"
#include "platform/text/date_time.h"
#include "table_engine/data_transfer.h"
#include "table_engine/errors.h"
#include "table_engine/index.h"
#include "table_engine/internal/index_fast_paths.h"
#include "table_engine/mem_table.h"

namespace table_engine {
namespace {

using platform::TField;
using platform::TFieldType;
using Option = TmtMemTableCompareOption;

internal::IndexFastPaths& Paths() { return internal::ThreadIndexFastPaths(); }

// The shortcuts off until the returned guard ends.
auto ShortcutsOff() {
  const bool saved = Paths().enabled;
  Paths().enabled = false;
  return platform::MakeScopeGuard([saved] { Paths().enabled = saved; });
}

// --- table layout and values ----------------------------------------------

struct FieldSpec {
  const char* name;
  TFieldType type;
  int32_t size;
};

// "ROW" numbers the generated rows; every other field is a possible key.
// "LS" is long enough to be stored in a var block.
constexpr FieldSpec kFields[] = {
    {"ROW", TFieldType::ftInteger, 0},  {"I", TFieldType::ftInteger, 0},
    {"L", TFieldType::ftLargeint, 0},   {"SM", TFieldType::ftSmallint, 0},
    {"W", TFieldType::ftWord, 0},       {"BO", TFieldType::ftBoolean, 0},
    {"DA", TFieldType::ftDate, 0},      {"TI", TFieldType::ftTime, 0},
    {"TS", TFieldType::ftTimeStamp, 0}, {"F", TFieldType::ftFloat, 0},
    {"CU", TFieldType::ftCurrency, 0},  {"DT", TFieldType::ftDateTime, 0},
    {"BC", TFieldType::ftBCD, 0},       {"S", TFieldType::ftString, 10},
    {"LS", TFieldType::ftString, 30}};
constexpr size_t kFieldCount = std::size(kFields);

bool IsText(TFieldType t) { return t == TFieldType::ftString; }

// Values that make a comparison inconsistent.
enum class Special { kNone, kNaN, kBadBcd };

struct Value {
  bool null = true;
  std::vector<uint8_t> raw;  // record format (texts zero-padded)
  std::string text;
};

template <typename T>
std::vector<uint8_t> Bytes(const T& v, size_t size = sizeof(T)) {
  std::vector<uint8_t> out(size, 0);
  std::memcpy(out.data(), &v, sizeof(T));
  return out;
}

std::string TextFor(int64_t v) {
  // Mixed case, digits, a double-byte character: every text order differs.
  static const char* kVocab[] = {
      "",  "a",  "A", "ab", "Ab", "aB", "AB",       "abc",       "b",
      "B", "ba", "z", "Z",  "0",  "9",  "\xB0\xA1", "a\xB0\xA1", "~"};
  constexpr int64_t k = static_cast<int64_t>(std::size(kVocab));
  std::string s = kVocab[v % k];
  if (v / k) s += std::to_string(v / k);
  return s;
}

Value MakeValue(const FieldSpec& f, int64_t v, Special special) {
  Value out;
  out.null = false;
  switch (f.type) {
    case TFieldType::ftInteger:
    case TFieldType::ftDate:
      out.raw = Bytes(static_cast<int32_t>(
          f.type == TFieldType::ftDate ? 700000 + v : v - 50));
      break;
    case TFieldType::ftTime:
      out.raw = Bytes(static_cast<int32_t>(v * 1000 % 86400000));
      break;
    case TFieldType::ftLargeint:
      out.raw = Bytes(static_cast<int64_t>((v - 50) * 1000000007LL));
      break;
    case TFieldType::ftSmallint:
      out.raw = Bytes(static_cast<int16_t>(v % 30000 - 100));
      break;
    case TFieldType::ftWord:
      out.raw = Bytes(static_cast<uint16_t>(v % 60000));
      break;
    case TFieldType::ftBoolean:
      // 0 false; 1 and 2 both true.
      out.raw = Bytes(static_cast<uint16_t>(v % 3));
      break;
    case TFieldType::ftTimeStamp: {
      platform::TSQLTimeStamp ts;
      ts.Year = static_cast<int16_t>(1990 + v / 4000);
      ts.Month = static_cast<uint16_t>(1 + v / 300 % 12);
      ts.Day = static_cast<uint16_t>(1 + v / 10 % 28);
      ts.Hour = static_cast<uint16_t>(v % 10);
      ts.Fractions = static_cast<uint32_t>(v % 7);
      out.raw = Bytes(ts);
      break;
    }
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftDateTime: {
      double d = f.type == TFieldType::ftDateTime
                     ? static_cast<double>(v) * 86400000.0
                     : (static_cast<double>(v) - 50.0) * 0.25;
      if (v == 50) d = -0.0;  // equal to +0.0 of other rows
      if (special == Special::kNaN)
        d = std::numeric_limits<double>::quiet_NaN();
      out.raw = Bytes(d);
      break;
    }
    case TFieldType::ftBCD: {
      platform::TBcd b;
      if (special == Special::kBadBcd) {
        b.Precision = 4;
        b.Fraction[0] = 0xAB;  // nibbles above 9: does not convert
      } else {
        EXPECT_TRUE(platform::CurrToBCD(
            platform::Currency::FromRaw((v - 50) * 2500), b, 20, 4));
      }
      out.raw = Bytes(b);
      break;
    }
    case TFieldType::ftString: {
      out.text = (f.size > 12 ? "long-text-" : "") + TextFor(v);
      out.raw.assign(static_cast<size_t>(f.size) + 1, 0);
      std::memcpy(out.raw.data(), out.text.data(), out.text.size());
      break;
    }
    default:
      ADD_FAILURE() << "no values for " << f.name;
  }
  return out;
}

using Row = std::vector<Value>;  // one value per kFields entry

Row MakeRow(std::mt19937& rng, int32_t row_no, int64_t range,
            uint32_t null_percent) {
  Row row(kFieldCount);
  row[0] = {false, Bytes(row_no), ""};
  for (size_t i = 1; i < kFieldCount; ++i) {
    if (rng() % 100 < null_percent) continue;
    row[i] = MakeValue(kFields[i], static_cast<int64_t>(rng() % range),
                       Special::kNone);
  }
  return row;
}

int32_t RowNoOf(TmtCustomMemTable& t, TmtRecord* r) {
  const uint8_t* s = t.Store()->FieldValuePtr(r, t.FieldByName("ROW"));
  int32_t v = -1;
  if (s && s[0]) std::memcpy(&v, s + 1, 4);
  return v;
}

// --- comparison handlers ----------------------------------------------------

enum class Handler { kNone, kReversed, kCyclic };

// kReversed: a consistent order (integers and fixed texts reversed);
// kCyclic: integers compare by their value mod 3 round a circle (0 < 1 < 2
// < 0), which no sort can satisfy.
TmtOnCompareFields MakeHandler(Handler h) {
  return [h](platform::TDataSet*, TField* f, const void* key, const void* a,
             TFieldType type, TmtifoOptions, bool& full, int32_t& result) {
    full = true;
    if (type == TFieldType::ftInteger) {
      int32_t x, y;
      std::memcpy(&x, key, 4);
      std::memcpy(&y, a, 4);
      if (h == Handler::kReversed) {
        result = x < y ? 1 : (y < x ? -1 : 0);
      } else {
        const int32_t d = ((x % 3 - y % 3) % 3 + 3) % 3;
        result = d == 0 ? 0 : (d == 2 ? -1 : 1);
      }
    } else if (type == TFieldType::ftString && f->Size() <= 12) {
      const int c = std::strcmp(static_cast<const char*>(key),
                                static_cast<const char*>(a));
      result = c < 0 ? 1 : (c > 0 ? -1 : 0);
    }
  };
}

// --- cases ------------------------------------------------------------------

struct Case {
  const char* name;
  const char* keys;  // key text with per-field option letters
  TmtMemTableCompareOptions options;
  Handler handler;
  Special special;  // put into one row of every list
  bool may_keep_sorted;
  bool may_answer_after_last;
};

const Case kCases[] = {
    {"Integer", "I", {}, Handler::kNone, Special::kNone, true, true},
    {"IntegerDesc", "I:D", {}, Handler::kNone, Special::kNone, true, true},
    {"Largeint", "L", {}, Handler::kNone, Special::kNone, true, true},
    {"SmallWord", "SM;W", {}, Handler::kNone, Special::kNone, true, true},
    {"Boolean", "BO", {}, Handler::kNone, Special::kNone, true, true},
    {"DateTime32", "DA;TI", {}, Handler::kNone, Special::kNone, true, true},
    {"TimeStamp", "TS", {}, Handler::kNone, Special::kNone, true, true},
    {"BoolIntDescLarge",
     "BO;I:D;L",
     {},
     Handler::kNone,
     Special::kNone,
     true,
     true},
    {"UniqueInteger",
     "I",
     {Option::mtcoUnique},
     Handler::kNone,
     Special::kNone,
     true,
     true},
    {"IndexDescending",
     "L",
     {Option::mtcoDescending},
     Handler::kNone,
     Special::kNone,
     true,
     true},
    {"Float", "F", {}, Handler::kNone, Special::kNone, true, false},
    {"Currency", "CU", {}, Handler::kNone, Special::kNone, true, false},
    {"DateTime", "DT:D", {}, Handler::kNone, Special::kNone, true, false},
    {"Bcd", "BC", {}, Handler::kNone, Special::kNone, true, false},
    {"Text", "S", {}, Handler::kNone, Special::kNone, true, false},
    {"TextCase", "S:C", {}, Handler::kNone, Special::kNone, true, false},
    {"TextOrdinal", "S:L", {}, Handler::kNone, Special::kNone, true, false},
    {"TextCaseOrdinal",
     "S:CL",
     {},
     Handler::kNone,
     Special::kNone,
     true,
     false},
    {"TextDesc", "S:D", {}, Handler::kNone, Special::kNone, true, false},
    {"TextIndexCaseDesc",
     "S",
     {Option::mtcoCaseInsensitive, Option::mtcoDescending},
     Handler::kNone,
     Special::kNone,
     true,
     false},
    {"LongText", "LS", {}, Handler::kNone, Special::kNone, true, false},
    {"IntText", "I;S", {}, Handler::kNone, Special::kNone, true, false},
    {"TextIntDesc", "S;I:D", {}, Handler::kNone, Special::kNone, true, false},
    {"FloatNaN", "F", {}, Handler::kNone, Special::kNaN, false, false},
    {"DateTimeNaN", "I;DT", {}, Handler::kNone, Special::kNaN, false, false},
    {"BcdBad", "BC", {}, Handler::kNone, Special::kBadBcd, false, false},
    {"IgnoreNull", "I:N", {}, Handler::kNone, Special::kNone, false, false},
    {"IndexIgnoreNull",
     "I;L",
     {Option::mtcoIgnoreNullKey},
     Handler::kNone,
     Special::kNone,
     false,
     false},
    {"Partial", "I:P", {}, Handler::kNone, Special::kNone, false, false},
    {"TextPartial", "S:P", {}, Handler::kNone, Special::kNone, false, false},
    {"IndexPartial",
     "S",
     {Option::mtcoPartialKey},
     Handler::kNone,
     Special::kNone,
     false,
     false},
    {"HandlerInteger",
     "I",
     {},
     Handler::kReversed,
     Special::kNone,
     false,
     false},
    {"HandlerText", "S", {}, Handler::kReversed, Special::kNone, false, false},
    {"HandlerCyclic", "I", {}, Handler::kCyclic, Special::kNone, false, false},
};

// The first field of the key text (without option letters).
std::string FirstKeyField(const std::string& keys) {
  return keys.substr(0, keys.find_first_of(";:"));
}

// A table with every kFields column, the case's handler, and rows appended
// in the given order.
class Fixture {
 public:
  explicit Fixture(const Case& c) : case_(c) {
    for (const FieldSpec& f : kFields)
      t.FieldDefs().Add(f.name, f.type, f.size);
    if (c.handler != Handler::kNone)
      t.SetOnCompareFields(MakeHandler(c.handler));
    t.Open();
  }

  void Append(const Row& row) {
    t.Append();
    SetFields(row);
    t.Post();
  }

  void SetFields(const Row& row) {
    for (size_t i = 0; i < kFieldCount; ++i) {
      TField* f = t.FieldByName(kFields[i].name);
      const Value& v = row[i];
      if (v.null)
        f->Clear();
      else if (IsText(kFields[i].type))
        f->SetAsString(v.text);
      else
        f->SetData(v.raw.data());
    }
  }

  // A sorted, not maintained-by-definition index over the case's key, made
  // directly so that index-level options of every kind can be given.
  TmtIndex* AddIndex() {
    return t.Indexes().AddIndex(std::make_unique<TmtIndex>(
        "FP", &t, case_.keys, case_.options, true, false));
  }

  // A scratch key record holding row's values; frees itself.
  struct Key {
    TmtCustomMemTable& t;
    TmtRecord* r;
    Key(TmtCustomMemTable& table, const Row& row)
        : t(table), r(table.Store()->NewRecord()) {
      for (size_t i = 0; i < kFieldCount; ++i) {
        TField* f = t.FieldByName(kFields[i].name);
        const Value& v = row[i];
        if (IsText(kFields[i].type) && kFields[i].size > 12) {
          t.SetRecordFieldValue(
              r, f, v.null ? platform::Variant() : platform::Variant(v.text));
          continue;
        }
        uint8_t* s = t.Store()->FieldValuePtr(r, f);
        s[0] = v.null ? 0 : 1;
        if (!v.null) std::memcpy(s + 1, v.raw.data(), v.raw.size());
      }
    }
    ~Key() { t.Store()->FreeRecord(r, true, false); }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
  };

  TmtMemTable t;

 private:
  const Case& case_;
};

std::vector<int32_t> SlotsOf(const TmtIndex* idx) {
  std::vector<int32_t> out;
  for (TmtRecord* r : idx->Refs()) out.push_back(r->SlotNo);
  return out;
}

// Rows of one list: random values over range (small ranges give runs of
// equal keys), some nulls, and the case's special value in one row.
std::vector<Row> MakeRows(const Case& c, std::mt19937& rng, int32_t n,
                          int64_t range, uint32_t null_percent) {
  std::vector<Row> rows;
  for (int32_t i = 0; i < n; ++i)
    rows.push_back(MakeRow(rng, i, range, null_percent));
  if (c.special != Special::kNone) {
    Row& victim = rows[rng() % rows.size()];
    for (size_t i = 1; i < kFieldCount; ++i) {
      const TFieldType t = kFields[i].type;
      const bool fits =
          c.special == Special::kNaN
              ? (t == TFieldType::ftFloat || t == TFieldType::ftDateTime ||
                 t == TFieldType::ftCurrency)
              : t == TFieldType::ftBCD;
      if (fits) victim[i] = MakeValue(kFields[i], 1, c.special);
    }
  }
  return rows;
}

// The rows' order in the case's index, by a full sort (shortcuts off).
std::vector<int32_t> SortedOrder(const Case& c, const std::vector<Row>& rows) {
  const auto off = ShortcutsOff();
  Fixture fx(c);
  for (const Row& r : rows) fx.Append(r);
  TmtIndex* idx = fx.AddIndex();
  try {
    idx->Rebuild();
  } catch (const EMemTableDupKey&) {
    // The list is sorted all the same.
  }
  std::vector<int32_t> order;
  for (TmtRecord* r : idx->Refs()) order.push_back(RowNoOf(fx.t, r));
  return order;
}

enum class Arrangement { kSorted, kNearlySorted, kReversed, kShuffled };

std::vector<int32_t> Arrange(std::vector<int32_t> order, Arrangement a,
                             std::mt19937& rng) {
  const size_t n = order.size();
  switch (a) {
    case Arrangement::kSorted:
      break;
    case Arrangement::kNearlySorted:
      if (n > 1) {
        for (size_t k = 0; k < 1 + n / 20; ++k) {
          const size_t i = rng() % (n - 1);
          std::swap(order[i], order[i + 1]);
        }
        // One entry moved far.
        const size_t from = rng() % n, to = rng() % n;
        const int32_t v = order[from];
        order.erase(order.begin() + static_cast<std::ptrdiff_t>(from));
        order.insert(order.begin() + static_cast<std::ptrdiff_t>(to), v);
      }
      break;
    case Arrangement::kReversed:
      std::reverse(order.begin(), order.end());
      break;
    case Arrangement::kShuffled:
      std::shuffle(order.begin(), order.end(), rng);
      break;
  }
  return order;
}

// How the stored records' IndexPos look to the sort's tie-break: as posted
// (non-negative), as loaded (negative: ties go by slot), or mixed.
enum class Positions { kPosted, kLoaded, kMixed };

class IndexFastPathTest : public ::testing::TestWithParam<Case> {};

// --- full rebuild -----------------------------------------------------------

TEST_P(IndexFastPathTest, RebuildGivesTheFullSortsOrder) {
  const Case& c = GetParam();
  int64_t kept_where_allowed = 0;
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed * 7919 + 13);
    static const int32_t kSizes[] = {2, 3, 6, 21, 64, 150};
    static const int64_t kRanges[] = {3, 40, 1000000};
    const int32_t n = kSizes[(seed - 1) % std::size(kSizes)];
    const int64_t range = kRanges[rng() % std::size(kRanges)];
    const uint32_t nulls = seed % 2 ? 0 : 10;
    const std::vector<Row> rows = MakeRows(c, rng, n, range, nulls);
    const std::vector<int32_t> sorted = SortedOrder(c, rows);
    for (Arrangement a : {Arrangement::kSorted, Arrangement::kNearlySorted,
                          Arrangement::kReversed, Arrangement::kShuffled}) {
      Fixture fx(c);
      for (int32_t row_no : Arrange(sorted, a, rng))
        fx.Append(rows[static_cast<size_t>(row_no)]);
      TmtIndex* idx = fx.AddIndex();
      for (Positions p :
           {Positions::kPosted, Positions::kLoaded, Positions::kMixed}) {
        SCOPED_TRACE(::testing::Message()
                     << "seed " << seed << " n " << n << " range " << range
                     << " arrangement " << static_cast<int>(a) << " positions "
                     << static_cast<int>(p));
        for (TmtRecord* r : fx.t.Store()->RecordSlots()) {
          if (p == Positions::kLoaded || (p == Positions::kMixed && rng() % 2))
            r->IndexPos = -1;
          else
            r->IndexPos = static_cast<int32_t>(rng() % 5);
        }
        // Whether the slot-order list is strictly ascending under the sort's
        // own comparison.
        bool ascending = true;
        const auto& slots = fx.t.Store()->RecordSlots();
        for (size_t i = 0; i + 1 < slots.size(); ++i)
          if (CompareIndexRecords(idx, idx->KeyFields(), slots[i], slots[i + 1],
                                  true, false) >= 0)
            ascending = false;

        auto rebuild = [&](bool shortcuts, std::vector<int32_t>& order) {
          const bool saved = Paths().enabled;
          Paths().enabled = shortcuts;
          bool dup = false;
          try {
            idx->Rebuild();
          } catch (const EMemTableDupKey&) {
            dup = true;
          }
          Paths().enabled = saved;
          order = SlotsOf(idx);
          EXPECT_TRUE(idx->InOrder());
          return dup;
        };
        std::vector<int32_t> full, quick;
        const bool dup_full = rebuild(false, full);
        const int64_t before = Paths().sorted_input_kept;
        const int64_t read_before = Paths().keys_read_once;
        const bool dup_quick = rebuild(true, quick);
        const int64_t kept = Paths().sorted_input_kept - before;
        EXPECT_EQ(quick, full);
        EXPECT_EQ(dup_quick, dup_full);
        EXPECT_EQ(kept, c.may_keep_sorted && ascending ? 1 : 0);
        // Keys are read once unless a handler compares.
        EXPECT_EQ(Paths().keys_read_once - read_before,
                  c.handler == Handler::kNone ? 1 : 0);
        kept_where_allowed += kept;
      }
    }
  }
  // Sorted lists of distinct keys, or loaded ones whose ties go by slot,
  // take the shortcut wherever it is allowed.
  if (c.may_keep_sorted) {
    EXPECT_GT(kept_where_allowed, 0);
  }
}

// --- key searches -----------------------------------------------------------

TEST_P(IndexFastPathTest, SearchesGiveTheFullSearchsAnswers) {
  const Case& c = GetParam();
  int64_t answered = 0;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    std::mt19937 rng(seed * 104729 + 7);
    // Range 1: every key equal (a Boolean key can then sort after the last
    // entry, false).
    static const int64_t kRanges[] = {40, 1000000, 3, 1};
    const int64_t range = kRanges[seed - 1];
    const int32_t n = seed == 1 ? 15 : 30 + static_cast<int32_t>(rng() % 120);
    const std::vector<Row> rows = MakeRows(c, rng, n, range, seed % 2 ? 0 : 8);
    const std::vector<int32_t> sorted = SortedOrder(c, rows);
    Fixture fx(c);
    for (int32_t row_no :
         Arrange(sorted,
                 seed % 2 ? Arrangement::kSorted : Arrangement::kShuffled, rng))
      fx.Append(rows[static_cast<size_t>(row_no)]);
    if (seed >= 3) {
      // A record filter: the search's filter step runs.
      fx.t.SetFilter("ROW > 5");
      fx.t.SetFiltered(true);
    }
    TmtIndex* idx = fx.AddIndex();
    {
      const auto off = ShortcutsOff();
      try {
        idx->Rebuild();
      } catch (const EMemTableDupKey&) {
      }
    }
    ASSERT_TRUE(idx->InOrder());

    // Search lists: the index's own, a copy, its first field with the
    // index's options merged in (as the table's key searches build them),
    // and that first field with an option of its own the index lacks.
    const std::string first = FirstKeyField(c.keys);
    TmtFieldList copy = idx->KeyFields();
    TmtFieldList prefix;
    BuildFieldList(&fx.t, prefix, first);
    idx->KeyFields().MergeOptions(prefix);
    TmtFieldList other = prefix;
    TmtifoOptions o = other.Options(0);
    if (o.Contains(TmtifoOption::mtifoDescending))
      o.Exclude(TmtifoOption::mtifoDescending);
    else
      o.Include(TmtifoOption::mtifoDescending);
    other.SetOptions(0, o);
    const TmtFieldList* lists[] = {nullptr, &copy, &prefix, &other};
    const bool list_matches[] = {true, true, true, false};

    // Keys: every stored row's values, the last entry's, values beyond the
    // generated range on both sides, and all-null.
    std::vector<Row> keys = rows;
    for (int k = 0; k < 18; ++k) {
      Row r = MakeRow(rng, -1, range * 3, 5);
      for (size_t i = 1; i < kFieldCount; ++i) {
        if (r[i].null) continue;
        if (k % 3 == 1)
          r[i] = MakeValue(kFields[i], range + static_cast<int64_t>(rng() % 50),
                           Special::kNone);
        else if (k % 3 == 2 && !IsText(kFields[i].type))
          r[i] = MakeValue(kFields[i], -1 - static_cast<int64_t>(rng() % 50),
                           Special::kNone);
      }
      keys.push_back(r);
    }
    keys.push_back(Row(kFieldCount));
    if (idx->Count() > 0)
      keys.push_back(rows[static_cast<size_t>(
          RowNoOf(fx.t, idx->Refs()[idx->Refs().size() - 1]))]);

    for (size_t k = 0; k < keys.size(); ++k) {
      Fixture::Key key(fx.t, keys[k]);
      for (size_t l = 0; l < std::size(lists); ++l) {
        for (bool nearest : {false, true}) {
          for (bool respect : {false, true}) {
            SCOPED_TRACE(::testing::Message()
                         << "seed " << seed << " key " << k << " list " << l
                         << " nearest " << nearest << " filter " << respect);
            int32_t pos_full = -9, pos_quick = -9;
            bool found_full = false, found_quick = false;
            int32_t res_full = 0;
            {
              const auto off = ShortcutsOff();
              res_full = idx->Search(lists[l], key.r, nearest, respect,
                                     pos_full, found_full);
            }
            const int64_t before = Paths().key_after_last;
            const int32_t res_quick = idx->Search(
                lists[l], key.r, nearest, respect, pos_quick, found_quick);
            const int64_t took = Paths().key_after_last - before;
            EXPECT_EQ(res_quick, res_full);
            EXPECT_EQ(pos_quick, pos_full);
            EXPECT_EQ(found_quick, found_full);
            const TmtFieldList& list = lists[l] ? *lists[l] : idx->KeyFields();
            const bool after_last =
                idx->Count() > 20 &&
                CompareIndexRecords(idx, list, key.r,
                                    idx->Refs()[idx->Refs().size() - 1], false,
                                    false) > 0;
            EXPECT_EQ(took,
                      c.may_answer_after_last && list_matches[l] && after_last
                          ? 1
                          : 0);
            answered += took;
          }
        }
      }
      // The table's key search and the record search use the same code.
      for (bool respect : {false, true}) {
        int32_t pos_full = -9, pos_quick = -9;
        bool found_full = false, found_quick = false;
        int32_t res_full = 0;
        {
          const auto off = ShortcutsOff();
          res_full = fx.t.Indexes().SearchKey(prefix, key.r, false, respect,
                                              false, pos_full, found_full);
        }
        const int32_t res_quick = fx.t.Indexes().SearchKey(
            prefix, key.r, false, respect, false, pos_quick, found_quick);
        EXPECT_EQ(res_quick, res_full);
        EXPECT_EQ(pos_quick, pos_full);
        EXPECT_EQ(found_quick, found_full);
        int32_t rec_full = 0;
        {
          const auto off = ShortcutsOff();
          rec_full = idx->SearchRecord(key.r, respect);
        }
        EXPECT_EQ(idx->SearchRecord(key.r, respect), rec_full);
      }
    }
    for (TmtRecord* r : fx.t.Store()->RecordSlots()) {
      int32_t full = 0;
      {
        const auto off = ShortcutsOff();
        full = idx->SearchRecord(r, true);
      }
      EXPECT_EQ(idx->SearchRecord(r, true), full);
    }
  }
  if (c.may_answer_after_last) {
    EXPECT_GT(answered, 0);
  }
}

// --- maintenance ------------------------------------------------------------

// Two tables take the same posts, edits and deletes, one with the shortcuts
// off; every index order, record number and raised error must match.
TEST_P(IndexFastPathTest, MaintenanceMatchesFullSearches) {
  const Case& c = GetParam();
  int64_t answered = 0;
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    std::mt19937 rng(seed * 31337 + 3);
    const int64_t range = seed == 2 ? 5 : 100000;
    const std::vector<Row> pool =
        MakeRows(c, rng, 160, range, seed == 3 ? 6 : 0);
    const std::vector<int32_t> sorted = SortedOrder(c, pool);
    // Mostly in key order (appending), then a stretch in any order.
    std::vector<int32_t> sequence = Arrange(
        sorted, seed == 1 ? Arrangement::kSorted : Arrangement::kNearlySorted,
        rng);
    if (seed == 3) std::reverse(sequence.begin(), sequence.end());
    std::shuffle(sequence.begin() + 120, sequence.end(), rng);

    Fixture quick(c), full(c);
    for (Fixture* fx : {&quick, &full}) {
      const auto off = ShortcutsOff();
      SortByFields(fx->t, c.keys, c.options);
      // The sort index stays maintained when the row order is current.
      if (seed == 2) fx->t.SetIndexFieldNames("");
    }
    TmtIndex* qi = quick.t.SortIndex();
    TmtIndex* fi = full.t.SortIndex();
    ASSERT_NE(qi, nullptr);
    ASSERT_NE(fi, nullptr);

    const int64_t before = Paths().key_after_last;
    auto both = [&](auto&& op) {
      bool q_threw = false, f_threw = false;
      try {
        op(quick);
      } catch (const EMemTableDupKey&) {
        q_threw = true;
      }
      {
        const auto off = ShortcutsOff();
        try {
          op(full);
        } catch (const EMemTableDupKey&) {
          f_threw = true;
        }
      }
      EXPECT_EQ(q_threw, f_threw);
      for (Fixture* fx : {&quick, &full})
        if (fx->t.State() != platform::TDataSetState::dsBrowse) fx->t.Cancel();
    };
    for (size_t s = 0; s < sequence.size(); ++s) {
      SCOPED_TRACE(::testing::Message() << "seed " << seed << " step " << s);
      const Row& row = pool[static_cast<size_t>(sequence[s])];
      both([&](Fixture& fx) { fx.Append(row); });
      // Edits and deletes find the record by a key search, which needs the
      // index in key order: only where it provably stays so (the keys the
      // search shortcut serves). Elsewhere the appends alone are compared.
      const bool edits = c.may_answer_after_last;
      if (edits && s > 40 && s % 9 == 0) {
        // Edit a record to another row's key.
        const int32_t rec =
            1 + static_cast<int32_t>(
                    rng() % static_cast<uint32_t>(quick.t.RecordCount()));
        const Row& other = pool[rng() % pool.size()];
        both([&](Fixture& fx) {
          fx.t.SetRecNo(rec);
          fx.t.Edit();
          Row keyed = other;
          keyed[0] = Value{false, Bytes(int32_t{-1}), ""};
          fx.SetFields(keyed);
          fx.t.Post();
        });
      }
      if (edits && s > 40 && s % 13 == 0) {
        const int32_t rec =
            1 + static_cast<int32_t>(
                    rng() % static_cast<uint32_t>(quick.t.RecordCount()));
        both([&](Fixture& fx) {
          fx.t.SetRecNo(rec);
          fx.t.Delete();
        });
      }
      ASSERT_EQ(SlotsOf(qi), SlotsOf(fi));
      ASSERT_EQ(qi->InOrder(), fi->InOrder());
      ASSERT_EQ(quick.t.RecNo(), full.t.RecNo());
      ASSERT_EQ(quick.t.RecordCount(), full.t.RecordCount());
    }
    answered += Paths().key_after_last - before;
  }
  if (c.may_answer_after_last) {
    EXPECT_GT(answered, 0);
  } else {
    EXPECT_EQ(answered, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, IndexFastPathTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// --- where the shortcuts must not engage -----------------------------------

// Lists that pass the neighbour check but that a full sort reorders: a NaN
// (equal to every number) and a comparison handler that is no order. Keeping
// them would change the index, so the rebuild must sort them.
TEST(IndexFastPathGuardTest, InconsistentComparisonsAreSortedInFull) {
  struct Guard {
    const char* name;
    Case c;
    std::vector<double> floats;  // for "F"; NaN marks the odd one
    std::vector<int32_t> ints;   // for "I"
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Guard guards[] = {
      {"nan",
       {"nan", "F", {}, Handler::kNone, Special::kNone, false, false},
       {7, nan, 0, 1, 2, 3, 4, 5},
       {}},
      {"cyclic",
       {"cyclic", "I", {}, Handler::kCyclic, Special::kNone, false, false},
       {},
       {0, 1, 2, 0, 1, 2, 0, 1, 2, 0}},
  };
  for (const Guard& g : guards) {
    SCOPED_TRACE(g.name);
    Fixture fx(g.c);
    const size_t n = g.floats.empty() ? g.ints.size() : g.floats.size();
    for (size_t i = 0; i < n; ++i) {
      fx.t.Append();
      fx.t.FieldByName("ROW")->SetAsInteger(static_cast<int32_t>(i));
      if (g.floats.empty())
        fx.t.FieldByName("I")->SetAsInteger(g.ints[i]);
      else
        fx.t.FieldByName("F")->SetData(&g.floats[i]);
      fx.t.Post();
    }
    TmtIndex* idx = fx.AddIndex();
    std::vector<int32_t> input;
    for (TmtRecord* r : fx.t.Store()->RecordSlots()) {
      r->IndexPos = -1;  // loaded: ties go by slot
      input.push_back(r->SlotNo);
    }
    const auto& slots = fx.t.Store()->RecordSlots();
    for (size_t i = 0; i + 1 < slots.size(); ++i)
      ASSERT_LT(CompareIndexRecords(idx, idx->KeyFields(), slots[i],
                                    slots[i + 1], true, false),
                0);
    const int64_t before = Paths().sorted_input_kept;
    idx->Rebuild();
    EXPECT_EQ(Paths().sorted_input_kept, before);
    EXPECT_NE(SlotsOf(idx), input);
    std::vector<int32_t> full;
    {
      const auto off = ShortcutsOff();
      idx->Rebuild();
      full = SlotsOf(idx);
    }
    EXPECT_EQ(SlotsOf(idx), full);
  }
}

// Rows 0..39 with I equal to the row number, appended to fx's table sorted
// by I (in its handler's order when it has one); the sort index.
TmtIndex* FortyRowsSortedByI(Fixture& fx) {
  SortByFields(fx.t, "I");
  for (int32_t v = 0; v < 40; ++v) {
    fx.t.Append();
    fx.t.FieldByName("ROW")->SetAsInteger(v);
    fx.t.FieldByName("I")->SetAsInteger(v);
    fx.t.Post();
  }
  return fx.t.SortIndex();
}

// A nearest search for I = value, which must not take the key-after-last
// shortcut and must answer as the full search does; its position.
int32_t ExpectSearchedInFull(Fixture& fx, TmtIndex* idx, int32_t value) {
  Row key_row(kFieldCount);
  key_row[1] = Value{false, Bytes(value), ""};
  Fixture::Key key(fx.t, key_row);
  int32_t pos = -1, pos_full = -1;
  bool found = false, found_full = false;
  const int64_t before = Paths().key_after_last;
  const int32_t res = idx->Search(nullptr, key.r, true, false, pos, found);
  EXPECT_EQ(Paths().key_after_last, before);
  {
    const auto off = ShortcutsOff();
    EXPECT_EQ(idx->Search(nullptr, key.r, true, false, pos_full, found_full),
              res);
  }
  EXPECT_EQ(pos, pos_full);
  EXPECT_EQ(found, found_full);
  return pos;
}

// An index ordered by a handler keeps that order after the handler is
// removed (nothing re-sorts it); a key after its last entry by the built-in
// comparison is then no proof of anything, so the search runs in full until
// the index is rebuilt.
TEST(IndexFastPathGuardTest, OrderMadeByAHandlerIsSearchedInFull) {
  const Case c{"handler",      "I",   {},   Handler::kReversed,
               Special::kNone, false, false};
  Fixture fx(c);
  TmtIndex* idx = FortyRowsSortedByI(fx);
  ASSERT_TRUE(idx->InOrder());
  fx.t.SetOnCompareFields(nullptr);
  // Entries run 39 down to 0; 20 sorts after the last one by the built-in
  // comparison, but not after all of them.
  EXPECT_LT(ExpectSearchedInFull(fx, idx, 20), idx->Count());
  // Once rebuilt by the built-in order, appending takes the shortcut again.
  idx->Rebuild();
  Row key_row(kFieldCount);
  key_row[1] = Value{false, Bytes(int32_t{100}), ""};
  Fixture::Key after(fx.t, key_row);
  int32_t pos = -1;
  bool found = false;
  const int64_t before = Paths().key_after_last;
  idx->Search(nullptr, after.r, true, false, pos, found);
  EXPECT_EQ(Paths().key_after_last, before + 1);
  EXPECT_EQ(pos, idx->Count());
}

// An edit that a handler judges not to change the key leaves the record
// where it stands, although its new key sorts elsewhere by the built-in
// comparison: that too is an order made by the handler, searched in full
// once the handler is gone.
TEST(IndexFastPathGuardTest, EditKeptInPlaceByAHandlerIsSearchedInFull) {
  const Case c{"int", "I", {}, Handler::kNone, Special::kNone, true, true};
  Fixture fx(c);
  TmtIndex* idx = FortyRowsSortedByI(fx);
  ASSERT_TRUE(idx->InOrder());
  // 19 and 100 are equal modulo 3: the cyclic handler keeps the entry at
  // position 19, where the first halving of a search probes.
  fx.t.SetOnCompareFields(MakeHandler(Handler::kCyclic));
  fx.t.SetRecNo(20);
  ASSERT_EQ(fx.t.FieldByName("I")->AsInteger(), 19);
  fx.t.Edit();
  fx.t.FieldByName("I")->SetAsInteger(100);
  fx.t.Post();
  fx.t.SetOnCompareFields(nullptr);
  ASSERT_TRUE(idx->InOrder());
  ASSERT_EQ(RowNoOf(fx.t, idx->Refs()[19]), 19);
  // 50 sorts after the last entry (39), not after the entry 100.
  EXPECT_EQ(ExpectSearchedInFull(fx, idx, 50), 19);
}

// A table rebuilt in order takes the rebuild shortcut; switched off, it
// never counts.
TEST(IndexFastPathGuardTest, SwitchedOffNothingIsCounted) {
  const Case c{"int", "I", {}, Handler::kNone, Special::kNone, true, true};
  Fixture fx(c);
  for (int32_t v = 0; v < 50; ++v) {
    fx.t.Append();
    fx.t.FieldByName("I")->SetAsInteger(v);
    fx.t.Post();
  }
  const internal::IndexFastPaths start = Paths();
  {
    const auto off = ShortcutsOff();
    SortByFields(fx.t, "I");
    fx.t.Append();
    fx.t.FieldByName("I")->SetAsInteger(1000);
    fx.t.Post();
  }
  EXPECT_EQ(Paths().sorted_input_kept, start.sorted_input_kept);
  EXPECT_EQ(Paths().key_after_last, start.key_after_last);
  SortByFields(fx.t, "I");
  fx.t.Append();
  fx.t.FieldByName("I")->SetAsInteger(1001);
  fx.t.Post();
  EXPECT_EQ(Paths().sorted_input_kept, start.sorted_input_kept + 1);
  EXPECT_EQ(Paths().key_after_last, start.key_after_last + 1);
}

}  // namespace
}  // namespace table_engine
