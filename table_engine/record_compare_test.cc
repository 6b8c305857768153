// Sorts by keys read once (TmtSortKeys, reached through SortByFields)
// against a reference comparison written here from the documented orders:
// seeded tables of every key kind with runs of equal keys, nulls, -0 beside
// +0, descending fields, case-insensitive, ordinal and locale texts (double-
// byte characters whose trail byte is a letter, texts longer than eight
// bytes, var-block texts) and keys of several fields. Every record counts as
// loaded (negative IndexPos), so ties go by slot and the expected order is
// unique. Where a comparison cannot be read from the values (handlers, a
// rejected locale) the sort still compares the records as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/text/bcd.h"
#include "platform/text/currency.h"
#include "table_engine/data_transfer.h"
#include "table_engine/errors.h"
#include "table_engine/index.h"
#include "table_engine/internal/index_fast_paths.h"
#include "table_engine/mem_table.h"
#include "testing/matchers.h"

namespace table_engine {
namespace {

using platform::TField;
using platform::TFieldType;
using Option = TmtMemTableCompareOption;

struct Column {
  const char* name;
  TFieldType type;
  int32_t size;
};

// "ROW" numbers the rows; "LS" is long enough for a var block.
constexpr Column kColumns[] = {
    {"ROW", TFieldType::ftInteger, 0}, {"I", TFieldType::ftInteger, 0},
    {"L", TFieldType::ftLargeint, 0},  {"SM", TFieldType::ftSmallint, 0},
    {"W", TFieldType::ftWord, 0},      {"BO", TFieldType::ftBoolean, 0},
    {"DA", TFieldType::ftDate, 0},     {"F", TFieldType::ftFloat, 0},
    {"CU", TFieldType::ftCurrency, 0}, {"DT", TFieldType::ftDateTime, 0},
    {"BC", TFieldType::ftBCD, 0},      {"S", TFieldType::ftString, 10},
    {"LS", TFieldType::ftString, 30}};
constexpr size_t kColumnCount = std::size(kColumns);

bool IsText(TFieldType t) { return t == TFieldType::ftString; }

// Texts whose orders differ: cases, prefixes, "_" between the letters of the
// two cases, a double-byte character, lead bytes whose trail byte is a or A
// (never folded), a high single byte, and texts of eight bytes and more
// that share their first eight.
const char* const kTexts[] = {
    "",           "a",          "A",          "ab",        "Ab",
    "aB",         "AB",         "abc",        "b",         "B",
    "_",          "z",          "Z",          "0",         "9",
    "~",          "\xB0\xA1",   "a\xB0\xA1",  "\x81\x61",  "\x81\x41",
    "\x81\x61z",  "\xFE",       "abcdefgh",   "abcdefgh1", "abcdefghij",
    "abcdefghiJ", "ABCDEFGHIJ", "ABCDEFGHij", "abcdefgH",  "aBcdefgh"};

// One value as stored and as the reference compares it.
struct Value {
  bool null = true;
  int64_t number = 0;  // in key order for every non-text kind
  std::string text;
  bool negative_zero = false;  // floating-point kinds: -0.0 for +0.0
};

using Row = std::vector<Value>;  // one per kColumns entry

Value MakeValue(TFieldType type, int64_t v) {
  Value out;
  out.null = false;
  if (IsText(type)) {
    out.text = kTexts[v % static_cast<int64_t>(std::size(kTexts))];
  } else if (type == TFieldType::ftBoolean) {
    out.number = v % 3;  // 1 and 2 are both true
  } else if (type == TFieldType::ftFloat || type == TFieldType::ftCurrency ||
             type == TFieldType::ftDateTime) {
    // Two values each, the same number; at 5 one of them is -0.0.
    out.number = v / 2;
    out.negative_zero = v % 2 == 1;
  } else {
    out.number = v;
  }
  return out;
}

Row MakeRow(std::mt19937& rng, int32_t row_no, int64_t range,
            uint32_t null_percent) {
  Row row(kColumnCount);
  row[0] = {false, row_no, ""};
  for (size_t i = 1; i < kColumnCount; ++i) {
    if (rng() % 100 < null_percent) continue;
    row[i] = MakeValue(kColumns[i].type, static_cast<int64_t>(rng() % range));
  }
  return row;
}

// Stores v in field f: every kind strictly increasing in v.number (so the
// reference compares the numbers), with -0.0 beside +0.0 in the
// floating-point kinds.
void Store(TField* f, TFieldType type, const Value& v) {
  if (v.null) {
    f->Clear();
    return;
  }
  const int64_t n = v.number;
  switch (type) {
    case TFieldType::ftString:
      f->SetAsString((f->Size() > 12 ? "long-text-" : "") + v.text);
      return;
    case TFieldType::ftLargeint:
      f->SetAsLargeInt((n - 500) * 1000000007LL);
      return;
    case TFieldType::ftBoolean: {
      const uint16_t b = static_cast<uint16_t>(n);
      f->SetData(&b);
      return;
    }
    case TFieldType::ftDate: {
      const int32_t d = static_cast<int32_t>(700000 + n);
      f->SetData(&d);
      return;
    }
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency:
    case TFieldType::ftDateTime: {
      const double d = n == 5 && v.negative_zero
                           ? -0.0
                           : (static_cast<double>(n) - 5) * 0.25;
      f->SetData(&d);
      return;
    }
    case TFieldType::ftBCD: {
      platform::TBcd b;
      ASSERT_TRUE(platform::CurrToBCD(
          platform::Currency::FromRaw((n - 500) * 2500), b, 20, 4));
      f->SetData(&b);
      return;
    }
    default:  // Integer, Smallint, Word
      f->SetAsInteger(
          static_cast<int32_t>(n - (type == TFieldType::ftWord ? 0 : 500)));
  }
}

// --- reference
// ----------------------------------------------------------------

int Sign(int64_t v) { return (v > 0) - (v < 0); }

int Bytes(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i])
      return static_cast<uint8_t>(a[i]) < static_cast<uint8_t>(b[i]) ? -1 : 1;
  return Sign(static_cast<int64_t>(a.size()) - static_cast<int64_t>(b.size()));
}

// Single-byte a-z upper-cased; a lead byte 81h-FEh with a trail byte
// 40h-FEh (not 7Fh) is one character, both bytes kept.
std::string Fold(const std::string& s) {
  std::string out = s;
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t b = static_cast<uint8_t>(out[i]);
    const uint8_t next =
        i + 1 < out.size() ? static_cast<uint8_t>(out[i + 1]) : 0;
    if (b >= 0x81 && b <= 0xFE && next >= 0x40 && next <= 0xFE &&
        next != 0x7F) {
      ++i;
    } else if (b >= 'a' && b <= 'z') {
      out[i] = static_cast<char>(b - 32);
    }
  }
  return out;
}

// Ordinal: bytes. Otherwise the folded bytes; the locale's case-sensitive
// order then puts the lower-case letter first at the first differing byte.
int CompareText(const std::string& a, const std::string& b, bool ci,
                bool ordinal) {
  if (ordinal && !ci) return Bytes(a, b);
  const int primary = Bytes(Fold(a), Fold(b));
  if (primary != 0 || ci || ordinal) return primary;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return a[i] >= 'a' && a[i] <= 'z' ? -1 : 1;
  return 0;
}

struct KeyField {
  size_t column;
  bool descending, ci, ordinal;
};

// Nulls first whatever the direction; then the values, reversed for a
// descending field; equal keys by slot (the rows go in as slots 0, 1, ...),
// reversed when the first field is descending.
bool RefLess(const std::vector<KeyField>& key, const Row& x, const Row& y) {
  for (const KeyField& k : key) {
    const Value& a = x[k.column];
    const Value& b = y[k.column];
    int c;
    if (a.null || b.null) {
      c = static_cast<int>(!a.null) - static_cast<int>(!b.null);
    } else {
      c = IsText(kColumns[k.column].type)
              ? CompareText(a.text, b.text, k.ci, k.ordinal)
          : kColumns[k.column].type == TFieldType::ftBoolean
              ? static_cast<int>(a.number != 0) -
                    static_cast<int>(b.number != 0)
              : Sign(a.number - b.number);
      if (k.descending) c = -c;
    }
    if (c != 0) return c < 0;
  }
  return key.front().descending ? x[0].number > y[0].number
                                : x[0].number < y[0].number;
}

// --- cases
// ----------------------------------------------------------------------

struct Case {
  const char* name;
  const char* keys;  // SortByFields text
  TmtMemTableCompareOptions options;
};

const Case kCases[] = {
    {"Integer", "I", {}},
    {"IntegerDesc", "I:D", {}},
    {"Largeint", "L", {}},
    {"SmallintThenWordDesc", "SM;W:D", {}},
    {"BooleanThenInteger", "BO;I", {}},
    {"Float", "F", {}},
    {"CurrencyDesc", "CU:D", {}},
    {"DateTime", "DT", {}},
    {"DateDescThenFloat", "DA:D;F", {}},
    {"Bcd", "BC", {}},
    {"IndexDescending", "L;I", {Option::mtcoDescending}},
    {"Text", "S", {}},
    {"TextCase", "S:C", {}},
    {"TextOrdinal", "S:L", {}},
    {"TextCaseOrdinal", "S:CL", {}},
    {"TextDesc", "S:D", {}},
    {"TextIndexCaseDesc",
     "S",
     {Option::mtcoCaseInsensitive, Option::mtcoDescending}},
    {"LongText", "LS", {}},
    {"LongTextCaseDesc", "LS:CD", {}},
    {"TextCaseThenIntegerDesc", "S:C;I:D", {}},
    {"BooleanThenOrdinalText", "BO;S:L", {}},
    {"SmallintTextDescFloat", "SM;S:D;F", {}},
};

std::vector<KeyField> KeyOf(const Case& c) {
  std::vector<KeyField> key;
  std::string text = c.keys;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = std::min(text.find(';', start), text.size());
    const std::string part = text.substr(start, end - start);
    const std::string name = part.substr(0, part.find(':'));
    const std::string letters =
        part.find(':') == std::string::npos ? "" : part.substr(part.find(':'));
    KeyField k{};
    for (size_t i = 0; i < kColumnCount; ++i)
      if (name == kColumns[i].name) k.column = i;
    k.descending = letters.find('D') != std::string::npos ||
                   c.options.Contains(Option::mtcoDescending);
    k.ci = letters.find('C') != std::string::npos ||
           c.options.Contains(Option::mtcoCaseInsensitive);
    k.ordinal = letters.find('L') != std::string::npos;
    key.push_back(k);
    start = end + 1;
  }
  return key;
}

class Table {
 public:
  Table() {
    for (const Column& c : kColumns) t.FieldDefs().Add(c.name, c.type, c.size);
    t.Open();
  }

  // Appends the rows, then marks every record loaded.
  void Fill(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      t.Append();
      t.FieldByName("ROW")->SetAsInteger(static_cast<int32_t>(row[0].number));
      for (size_t i = 1; i < kColumnCount; ++i)
        Store(t.FieldByName(kColumns[i].name), kColumns[i].type, row[i]);
      t.Post();
    }
    for (TmtRecord* r : t.Store()->RecordSlots()) r->IndexPos = -1;
  }

  std::vector<int32_t> Rows() {
    std::vector<int32_t> out;
    for (t.First(); !t.Eof(); t.Next())
      out.push_back(t.FieldByName("ROW")->AsInteger());
    return out;
  }

  TmtMemTable t;
};

class SortKeysTest : public ::testing::TestWithParam<Case> {};

TEST_P(SortKeysTest, SortGivesTheReferenceOrder) {
  const Case& c = GetParam();
  const std::vector<KeyField> key = KeyOf(c);
  internal::IndexFastPaths& paths = internal::ThreadIndexFastPaths();
  static const int32_t kSizes[] = {2, 7, 50, 300, 2000};
  static const int64_t kRanges[] = {3, 40, 1000};
  for (uint32_t seed = 1; seed <= 10; ++seed) {
    std::mt19937 rng(seed * 2654435761u + 17);
    const int32_t n = kSizes[seed % std::size(kSizes)];
    const int64_t range = kRanges[seed % std::size(kRanges)];
    const uint32_t nulls = seed % 3 == 0 ? 0 : 12;
    SCOPED_TRACE(::testing::Message()
                 << "seed " << seed << " rows " << n << " range " << range);
    std::vector<Row> rows;
    for (int32_t i = 0; i < n; ++i)
      rows.push_back(MakeRow(rng, i, range, nulls));
    std::vector<Row> expected_rows = rows;
    std::sort(
        expected_rows.begin(), expected_rows.end(),
        [&key](const Row& x, const Row& y) { return RefLess(key, x, y); });
    std::vector<int32_t> expected;
    for (const Row& r : expected_rows)
      expected.push_back(static_cast<int32_t>(r[0].number));

    Table table;
    table.Fill(rows);
    const int64_t read_before = paths.keys_read_once;
    SortByFields(table.t, c.keys, c.options);
    EXPECT_EQ(paths.keys_read_once, read_before + 1);
    EXPECT_EQ(table.Rows(), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Keys, SortKeysTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// --- where the records themselves are compared
// ---------------------------------

// 200 rows, I = row number, loaded.
void FillCounting(Table& table) {
  std::vector<Row> rows;
  for (int32_t i = 0; i < 200; ++i) {
    Row row(kColumnCount);
    row[0] = {false, i, ""};
    row[1] = MakeValue(TFieldType::ftInteger, 3 * i % 200);
    row[11] = MakeValue(TFieldType::ftString, i);
    rows.push_back(row);
  }
  table.Fill(rows);
}

// A comparison handler is asked for every comparison of the sort, as
// before, and its order is the one the index takes.
TEST(SortKeysGuardTest, HandlerComparesEveryPair) {
  Table table;
  FillCounting(table);
  int64_t calls = 0;
  table.t.SetOnCompareFields(
      [&calls](platform::TDataSet*, TField*, const void* key, const void* value,
               TFieldType, TmtifoOptions, bool& full, int32_t& result) {
        ++calls;
        full = true;
        int32_t a, b;
        std::memcpy(&a, key, 4);
        std::memcpy(&b, value, 4);
        result = (a < b) - (a > b);  // descending
      });
  const int64_t read_before = internal::ThreadIndexFastPaths().keys_read_once;
  SortByFields(table.t, "I");
  EXPECT_EQ(internal::ThreadIndexFastPaths().keys_read_once, read_before);
  EXPECT_GE(calls, 199);
  std::vector<int32_t> values;
  for (table.t.First(); !table.t.Eof(); table.t.Next())
    values.push_back(table.t.FieldByName("I")->AsInteger());
  EXPECT_TRUE(std::is_sorted(values.rbegin(), values.rend()));
}

// A compressed key field passes the table's decompression handler at every
// comparison, as before.
TEST(SortKeysGuardTest, DecompressionHandlerSeesEveryComparison) {
  TmtMemTable t;
  t.SetPerformance(TmtPerformance::mtpfSmall);  // String(20) compressed
  t.FieldDefs().Add("S", TFieldType::ftString, 20);
  int64_t calls = 0;
  t.SetOnDecompressField([&calls](platform::TDataSet*, TField*,
                                  std::vector<uint8_t>&) { ++calls; });
  t.Open();
  for (int32_t i = 0; i < 50; ++i) {
    t.Append();
    t.FieldByName("S")->SetAsString(kTexts[i % std::size(kTexts)]);
    t.Post();
  }
  const int64_t read_before = internal::ThreadIndexFastPaths().keys_read_once;
  calls = 0;
  SortByFields(t, "S:L");
  EXPECT_EQ(internal::ThreadIndexFastPaths().keys_read_once, read_before);
  // At least two values per comparison of a sort of 50.
  EXPECT_GE(calls, 2 * 49);
  std::vector<std::string> texts;
  for (t.First(); !t.Eof(); t.Next())
    texts.push_back(t.FieldByName("S")->AsString());
  EXPECT_TRUE(std::is_sorted(texts.begin(), texts.end(),
                             [](const std::string& a, const std::string& b) {
                               return Bytes(a, b) < 0;
                             }));
}

// Texts under a locale the platform rejects raise from the sort as before,
// also where their first bytes alone would order them; ordinal texts do not
// use the locale and sort.
TEST(SortKeysGuardTest, RejectedLocaleStillRaises) {
  Table table;
  std::vector<Row> rows;
  for (int32_t i = 0; i < 100; ++i) {
    Row row(kColumnCount);
    row[0] = {false, i, ""};
    row[11] = {false, 0, "t" + std::to_string(1000 - i)};
    rows.push_back(row);
  }
  table.Fill(rows);
  table.t.SetLocaleID(12345);
  EXPECT_THROW_MESSAGE(SortByFields(table.t, "S"), EMemTableInvalidLocale,
                       "Invalid locale.");
  const int64_t read_before = internal::ThreadIndexFastPaths().keys_read_once;
  SortByFields(table.t, "S:L");
  EXPECT_EQ(internal::ThreadIndexFastPaths().keys_read_once, read_before + 1);
}

}  // namespace
}  // namespace table_engine
