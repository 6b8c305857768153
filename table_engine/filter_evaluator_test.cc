/*
 * Checks TFilterEvaluator against a fixed eight-row table in two ways. Filter texts go through
 * platform::TExprParser and their results are compared as one '1' or '0' per row, or as an error
 * message. Tree blocks are also built byte by byte with TreeBuilder, to reach node classes,
 * operators and constant types that the parser does not produce. Schema answers the parser's field
 * lookups from kFields, and Row answers the evaluator's field reads, checking that the field
 * number the parser recorded matches. Settings fixes the GETDATE clock, so date results do not
 * depend on when the tests run.
 */
#include "table_engine/filter_evaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/little_endian.h"
#include "platform/class_library/expr_parser.h"
#include "platform/class_library/variant.h"
#include "platform/text/bcd.h"
#include "platform/text/date_time.h"
#include "platform/text/format_settings.h"
#include "table_engine/errors.h"

namespace table_engine {
namespace {

using platform::EncodeDate;
using platform::EncodeDateTime;
using platform::EncodeTime;
using platform::ExprFieldInfo;
using platform::ExprParserOptions;
using platform::ExprTypeOfFieldType;
using platform::TDateTime;
using platform::Variant;

// ASCII-only upper-casing: bytes outside a to z pass unchanged, so Schema and Row match names
// regardless of ASCII case, with no locale involved.
std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

// The test table: field name, number, field-type ordinal.
struct FieldDef {
  const char* name;
  int32_t no;
  // Ordinal handed to ExprTypeOfFieldType to give the parser the field's expression type; the
  // evaluator itself receives only the number and the name.
  int type;
};
// The numbers are distinct, from 1 to 11, so Row::FieldValue can catch the parser recording the
// wrong number for a name.
constexpr FieldDef kFields[] = {
    {"Name", 1, 1},  {"Qty", 2, 3},     {"Price", 3, 6},   {"Day", 4, 9},
    {"At", 5, 10},   {"Stamp", 6, 11},  {"Ok", 7, 5},      {"Code", 8, 23},
    {"Small", 9, 2}, {"Notes", 10, 16}, {"Amount", 11, 7},
};

class Schema : public platform::ExprFieldSchema {
 public:
  // Linear, case-insensitive lookup; the first entry whose upper-cased name matches wins, and the
  // stored spelling, not the one written in the filter, is handed back as the name.
  bool FindField(std::string_view name, ExprFieldInfo* out) const override {
    for (const FieldDef& f : kFields) {
      if (Upper(f.name) == Upper(name)) {
        *out = ExprFieldInfo{f.no, ExprTypeOfFieldType(f.type), f.name};
        return true;
      }
    }
    return false;
  }
};

// One record: values by field name (missing: null).
class Row : public FilterRecordSource {
 public:
  // Keys are upper-cased so that Set("qty") and a read of "Qty" meet; a second Set of the same
  // name replaces the value; returning *this lets Rows chain the calls.
  Row& Set(const char* name, Variant v) {
    values_[Upper(name)] = std::move(v);
    return *this;
  }
  // Besides returning the value, every read checks two things: the name must be one of kFields,
  // else the same EDatabaseError a table raises; and the recorded number must equal the table's (a
  // mismatch fails the test but still returns the value).
  Variant FieldValue(int32_t field_no, std::string_view name) override {
    bool known = false;
    for (const FieldDef& f : kFields) {
      if (Upper(f.name) == Upper(name)) {
        known = true;
        EXPECT_EQ(f.no, field_no);
      }
    }
    if (!known) {
      throw platform::EDatabaseError("Field '" + std::string(name) +
                                     "' not found");
    }
    // A field that was never Set reads as Null, which is how rows 2 and 6 get their null columns.
    auto it = values_.find(Upper(name));
    return it == values_.end() ? Variant::Null() : it->second;
  }

 private:
  std::map<std::string, Variant> values_;
};

// D gives a whole-day date, T a time with a zero day part and no milliseconds, and DT both, with
// optional milliseconds so row 0's Stamp carries 250 ms.
Variant D(int y, int m, int d) {
  return Variant::FromDate(EncodeDate(y, m, d));
}
Variant T(int h, int n, int s) {
  return Variant::FromDate(EncodeTime(h, n, s, 0));
}
Variant DT(int y, int m, int d, int h, int n, int s, int ms = 0) {
  return Variant::FromDate(EncodeDateTime(y, m, d, h, n, s, ms));
}
// Currency values let the cases check that Amount compares with plain numbers (Amount > 10, Amount
// = 1.5).
Variant Cur(double v) { return Variant(platform::Currency::FromDouble(v)); }

// Returns fresh rows on each call; a row's index is the position of its character in every
// expected string.
std::vector<Row> Rows() {
  std::vector<Row> rows(8);
  rows[0]
      .Set("Name", "ABC")
      .Set("Qty", int32_t{10})
      .Set("Price", 2.5)
      .Set("Day", D(2005, 3, 1))
      .Set("At", T(10, 30, 0))
      .Set("Stamp", DT(2005, 3, 1, 6, 7, 8, 250))
      .Set("Ok", true)
      .Set("Code", "A")
      .Set("Small", Variant::FromSmallint(-3))
      .Set("Notes", "hello world")
      .Set("Amount", Cur(12.34));
  rows[1]
      .Set("Name", "AB")
      .Set("Qty", int32_t{5})
      .Set("Price", 1.0)
      .Set("Day", D(2004, 12, 31))
      .Set("At", T(23, 59, 59))
      .Set("Stamp", DT(2004, 12, 31, 23, 59, 59))
      .Set("Ok", false)
      .Set("Code", "B")
      .Set("Small", Variant::FromSmallint(7))
      .Set("Notes", "  padded  ")
      .Set("Amount", Cur(0));
  // Row 2 tests case and nulls: only Name and Code are set, so every numeric, date and Boolean
  // comparison gives False here.
  rows[2].Set("Name", "aBC").Set("Code", "C");  // everything else null
  rows[3]
      .Set("Name", "ABCDEF")
      .Set("Qty", int32_t{6})
      .Set("Price", 6.0)
      .Set("Day", D(2005, 12, 31))
      .Set("At", T(0, 0, 0))
      .Set("Stamp", DT(2006, 1, 1, 0, 0, 0))
      .Set("Ok", true)
      .Set("Code", "A")
      .Set("Small", Variant::FromSmallint(0))
      .Set("Notes", "x")
      .Set("Amount", Cur(-1));
  rows[4]
      .Set("Name", "ABXD")
      .Set("Qty", int32_t{0})
      .Set("Price", 0.0)
      .Set("Day", D(2005, 1, 1))
      .Set("At", T(12, 0, 0))
      .Set("Stamp", DT(2005, 1, 1, 12, 0, 0))
      .Set("Ok", false)
      .Set("Code", "D")
      .Set("Small", Variant::FromSmallint(1))
      .Set("Notes", "")
      .Set("Amount", Cur(5));
  rows[5]
      .Set("Name", "ABD")
      .Set("Qty", int32_t{-1})
      .Set("Price", -0.5)
      .Set("Day", D(1999, 6, 15))
      .Set("At", T(8, 15, 30))
      .Set("Stamp", DT(1999, 6, 15, 8, 15, 30))
      .Set("Ok", true)
      .Set("Code", "B")
      .Set("Small", Variant::FromSmallint(2))
      .Set("Notes", "ABC")
      .Set("Amount", Cur(3));
  // Row 6 has no Name, At, Stamp, Code, Small, Notes or Amount, so it fails every text comparison
  // and function over them.
  rows[6]
      .Set("Qty", int32_t{7})
      .Set("Price", 7.0)
      .Set("Day", D(2005, 7, 4))
      .Set("Ok", false);
  // The literal star in "AB*" lets the cases tell an exact compare, which matches only this row,
  // from a partial one, where the star acts as a wildcard.
  rows[7]
      .Set("Name", "AB*")
      .Set("Qty", int32_t{3})
      .Set("Price", 3.0)
      .Set("Day", D(2005, 6, 30))
      .Set("At", T(6, 0, 0))
      .Set("Stamp", DT(2005, 6, 30, 18, 0, 0))
      .Set("Ok", false)
      .Set("Code", "E")
      .Set("Small", Variant::FromSmallint(4))
      .Set("Notes", "z")
      .Set("Amount", Cur(1.5));
  return rows;
}

// GETDATE reads 2005-06-01 at midnight, so GETDATE() > Stamp gives 11001100: rows 0, 1, 4 and 5
// have earlier stamps, rows 3 (2006) and 7 (2005-06-30) have later ones, and rows 2 and 6 are
// null, giving False.
FilterEvalSettings Settings() {
  FilterEvalSettings s;
  s.now = [] { return EncodeDate(2005, 6, 1); };
  return s;
}

// Per row '1' (passes) or '0'; or the message of the first error.
std::string RunFilter(std::string_view text, ExprParserOptions options) {
  // A single static schema serves every call; it holds no state.
  static Schema schema;
  try {
    // The parser gets the local formats explicitly, while Settings() leaves settings null, which
    // the evaluator also takes as local, so date texts are read with the same formats at parse and
    // at evaluation time.
    platform::TExprParser parser(schema, text, options,
                                 platform::LocalFormatSettings());
    TFilterEvaluator evaluator(parser.FilterData(), Settings());
    std::string out;
    // Evaluation stops at the first row that throws, so an error case yields only the message,
    // never a partial row string; e.g. Qty > 5 over Qty 10, 5, null, 6, 0, -1, 7, 3 gives
    // 10010010.
    for (Row& row : Rows()) out += evaluator.EvaluateFilter(row) ? '1' : '0';
    return out;
  } catch (const platform::Exception& e) {
    return "!" + e.Message();
  }
}

// The evaluator takes no options, so these reach it only through the tree that the parser builds
// from them.
constexpr ExprParserOptions kNone{};
constexpr ExprParserOptions kCi{.case_insensitive = true};
constexpr ExprParserOptions kNoPartial{.no_partial_compare = true};
constexpr ExprParserOptions kCiNoPartial{.case_insensitive = true,
                                         .no_partial_compare = true};

// One row of the table-driven test: filter text, parser options, and either eight characters for
// rows 0 to 7 or '!' followed by the expected message.
struct Case {
  const char* text;
  ExprParserOptions options;
  const char* expected;
};

// Rows: 0 ABC, 1 AB, 2 aBC (all else null), 3 ABCDEF, 4 ABXD, 5 ABD,
// 6 (null name), 7 AB*.
const Case kCases[] = {
    // Comparisons, and a null side gives False.
    {"Qty > 5", kNone, "10010010"},
    {"Qty >= 5", kNone, "11010010"},
    {"Qty < 5", kNone, "00001101"},
    {"Qty <= 5", kNone, "01001101"},
    {"Qty = 5", kNone, "01000000"},
    {"Qty <> 5", kNone, "10011111"},
    {"5 < Qty", kNone, "10010010"},
    {"NOT (Qty > 5)", kNone, "01101101"},
    {"Qty + 1 > 5", kNone, "11010010"},
    {"Qty = NULL", kNone, "00100000"},
    {"Qty IS NULL", kNone, "00100000"},
    {"Qty IS NOT NULL", kNone, "11011111"},
    {"Qty <> NULL", kNone, "11011111"},
    {"Small > -5", kNone, "11011101"},
    {"Small < 0", kNone, "10000000"},
    {"Price = Qty", kNone, "00011011"},
    {"Amount > 10", kNone, "10000000"},
    {"Amount = 1.5", kNone, "00000001"},
    {"Qty = '6'", kNone, "00010000"},
    // Partial and case-insensitive texts.
    {"Name = 'AB*'", kNone, "11011101"},
    {"Name = 'AB*'", kCi, "11111101"},
    {"Name = 'AB*'", kNoPartial, "00000001"},
    {"Name = 'ab*'", kCiNoPartial, "00000001"},
    {"Name <> 'AB*'", kNone, "00100000"},
    {"Name = 'ab'", kCi, "01000000"},
    {"Name = 'AB'", kNone, "01000000"},
    {"Name = '*'", kNone, "11111101"},
    {"Name <> '*'", kNone, "00000000"},
    {"Name > 'AB'", kNone, "10111101"},
    {"Notes = 'hello*'", kNone, "10000000"},
    // LIKE: a trailing star matches any tail, with or without options.
    {"Name LIKE 'ab?d*'", kNoPartial, "00011000"},
    {"Name LIKE 'ab?d*'", kNone, "00011000"},
    {"Name LIKE 'ab?d*'", kCi, "00011000"},
    {"Name LIKE '[a-b]B*'", kNone, "11111101"},
    {"Code LIKE '[!A]'", kNone, "01101101"},
    {"Name NOT LIKE 'AB*'", kNone, "00000010"},
    {"Qty LIKE '1*'", kNone, "10000000"},
    // IN.
    {"Code IN ('A', 'B')", kNone, "11010100"},
    {"Code IN ('A')", kNone, "10010000"},
    {"Qty IN (5, 6, 7)", kNone, "01010010"},
    {"Qty NOT IN (5, 6)", kNone, "10101111"},
    {"Day IN ('2005-3-1', '2005-1-1')", kNone, "10001000"},
    {"Price IN (2.5)", kNone, "10000000"},
    // Booleans.
    {"Ok", kNone, "10010100"},
    {"NOT Ok", kNone, "01101011"},
    {"Ok = TRUE", kNone, "10010100"},
    {"Ok AND Qty > 5", kNone, "10010000"},
    {"Ok OR Qty > 5", kNone, "10010110"},
    {"TRUE", kNone, "11111111"},
    {"FALSE", kNone, "00000000"},
    // Arithmetic.
    {"Price * 2 = 5", kNone, "10000000"},
    {"Qty / 4 = 2.5", kNone, "10000000"},
    {"Qty - 1 = 4", kNone, "01000000"},
    {"-Qty = -10", kNone, "10000000"},
    {"Name + Code = 'ABCA'", kNone, "10000000"},
    {"Qty / 0 > 1", kNone, "!Floating point division by zero"},
    // Dates and times typed after the field.
    {"Day > '2005-1-1'", kNone, "10010011"},
    {"Day = '2005-3-1'", kNone, "10000000"},
    {"At < '12:00'", kNone, "10010101"},
    {"At = '6:00'", kNone, "00000001"},
    {"Stamp >= '2005-3-1 6:07:08'", kNone, "10010001"},
    {"Stamp = '2006-1-1'", kNone, "00010000"},
    // Functions.
    {"SUBSTRING(Name, 2, 3) = 'BCD'", kNone, "00010000"},
    {"SUBSTRING(Name, 2) = 'BC'", kNone, "10100000"},
    {"SUBSTRING(Name, '2,2') = 'BC'", kNone, "10110000"},
    {"SUBSTRING(Name, 0, 2) = 'AB'", kNone, "11011101"},
    {"SUBSTRING(Name, 9, 2) = ''", kNone, "11111101"},
    {"SUBSTRING(Name) = 'A'", kNone,
     "!Invalid or missing parameter for function SUBSTRING"},
    {"UPPER(Name) = 'ABC'", kNone, "10100000"},
    {"lower(Name) = 'abc'", kNone, "10100000"},
    {"UPPER(Name) = 'AB*'", kNone, "00000001"},
    {"UPPER(Qty) = '10'", kNone, "10000000"},
    {"TRIM(Notes) = 'padded'", kNone, "01000000"},
    {"TRIMLEFT(Notes) = 'padded  '", kNone, "01000000"},
    {"TRIMRIGHT(Notes) = '  padded'", kNone, "01000000"},
    {"YEAR(Day) = 2005", kNone, "10011011"},
    {"MONTH(Day) = 12", kNone, "01010000"},
    {"DAY(Day) = 31", kNone, "01010000"},
    {"HOUR(Stamp) = 6", kNone, "10000000"},
    {"MINUTE(At) = 30", kNone, "10000000"},
    {"SECOND(At) = 30", kNone, "00000100"},
    {"YEAR(Qty) = 1900", kNone, "11010011"},
    {"DATE(Stamp) = 38412", kNone,
     "!Could not convert variant of type (Null) into type (Date)"},
    {"TIME(At) < 0.5", kNone,
     "!Could not convert variant of type (Null) into type (Date)"},
    {"TIME('10.30', 'h.n') = At", kNone, "10000000"},
    {"Day LIKE '2005-*'", kNone, "10011011"},
    {"DATE('1/3/2005', 'd/m/yyyy') = Day", kNone, "10000000"},
    {"DATE('03-01-2005', 'mm-dd-yyyy') = Day", kNone, "10000000"},
    {"TIME('10:30', 'hh:nn') = At", kNone, "10000000"},
    {"DATE('x', 'd/m/yyyy') = Day", kNone, "!'x' is not a valid date"},
    {"GETDATE() > Stamp", kNone, "11001100"},
    {"NOSUCH(Qty) = 1", kNone, "!Invalid function name NOSUCH"},
    {"nosuch(Qty) = 1", kNone, "!Invalid function name NOSUCH"},
    // Null arguments: Null for most functions, the conversion error for
    // DATE and TIME of one argument.
    {"UPPER(Name) IS NULL", kNone, "00000010"},
    {"YEAR(Day) IS NULL", kNone, "00100000"},
    {"SUBSTRING(Name, 1, 1) IS NULL", kNone, "00000010"},
    // The root: a Null value fails its conversion, a text that is no
    // Boolean too.
    {"Qty", kNone,
     "!Could not convert variant of type (Null) into type (Boolean)"},
    {"Qty + 1", kNone,
     "!Could not convert variant of type (Null) into type (Boolean)"},
    {"Name", kNone,
     "!Could not convert variant of type (String) into type (Boolean)"},
};

// SCOPED_TRACE labels a failure with the text and both option flags, because the same text appears
// under several option sets.
TEST(TFilterEvaluatorTest, CasesOverTheTestTable) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.text << " ci=" << c.options.case_insensitive
                 << " np=" << c.options.no_partial_compare);
    EXPECT_EQ(RunFilter(c.text, c.options), c.expected);
  }
}

// IN lists have no fixed length.
TEST(TFilterEvaluatorTest, LongInLists) {
  // Entries 100 to 159 are followed by 10; only row 0 (Qty 10) passes, and its match lies past any
  // 51-entry limit.
  std::string text = "Qty IN (100";
  for (int i = 101; i < 160; ++i) text += ", " + std::to_string(i);
  EXPECT_EQ(RunFilter(text + ", 10)", kNone), "10000000");
  // Entries 0 to 59 cover every non-null Qty except -1, giving 11011011: row 2 is null and row 5
  // holds -1.
  std::string low = "Qty IN (0";
  for (int i = 1; i < 60; ++i) low += ", " + std::to_string(i);
  EXPECT_EQ(RunFilter(low + ")", kNone), "11011011");
  // There are 1002 entries, with the only match, 'E', last; only row 7 passes, which shows the
  // list is read to its end.
  std::string many = "Code IN ('Q'";
  for (int i = 0; i < 1000; ++i) many += ", 'Z'";
  EXPECT_EQ(RunFilter(many + ", 'E')", kNone), "00000001");
}

// DATE and TIME with a format leave the caller's settings alone.
TEST(TFilterEvaluatorTest, DateFormatDoesNotLeak) {
  // fs is a copy the test owns; its ShortDateFormat is recorded so that any write made while a
  // DATE format is applied would show.
  platform::TFormatSettings fs = platform::LocalFormatSettings();
  std::string before = fs.ShortDateFormat;
  FilterEvalSettings s = Settings();
  s.settings = &fs;
  Schema schema;
  platform::TExprParser parser(schema, "DATE('1/3/2005', 'd/m/yyyy') = Day", {},
                               fs);
  // The evaluator reads formats through the pointer to fs, so a change it made there would show in
  // the comparisons below.
  TFilterEvaluator evaluator(parser.FilterData(), s);
  std::vector<Row> rows = Rows();
  EXPECT_TRUE(evaluator.EvaluateFilter(rows[0]));
  EXPECT_EQ(fs.ShortDateFormat, before);
  // 'x' is no date format, so reading it throws EConvertError during evaluation; the settings must
  // be unchanged after that failure too.
  platform::TExprParser bad(schema, "DATE('1/3/2005', 'x') = Day", {}, fs);
  TFilterEvaluator failing(bad.FilterData(), s);
  EXPECT_THROW(failing.EvaluateFilter(rows[0]), platform::EConvertError);
  EXPECT_EQ(fs.ShortDateFormat, before);
}

// Calendar parts against Python's datetime (testdata/filter_dates.txt).
TEST(TFilterEvaluatorTest, DateFunctionsAgreeWithPython) {
  // BL_SOURCE_DIR comes from the build and locates testdata in the source tree, independent of the
  // working directory.
  std::ifstream in(std::string(BL_SOURCE_DIR) +
                   "/table_engine/testdata/filter_dates.txt");
  ASSERT_TRUE(in) << "missing testdata/filter_dates.txt";
  Schema schema;
  // A parser and an evaluator are built per expression; EvaluateRoot returns the raw value, so
  // types are checked as well as numbers.
  auto value_of = [&](const std::string& text, Row& row) {
    platform::TExprParser parser(schema, text, {},
                                 platform::LocalFormatSettings());
    TFilterEvaluator evaluator(parser.FilterData(), Settings());
    return evaluator.EvaluateRoot(row);
  };
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with '#' are skipped; every other line must hold all eleven
    // columns in order, or the ASSERT stops the test on that line.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    double value;
    int year, month, day, hour, minute, second, msec, whole;
    std::string dmy, mdy;
    f >> value >> year >> month >> day >> hour >> minute >> second >> msec >>
        whole >> dmy >> mdy;
    ASSERT_FALSE(f.fail()) << line;
    SCOPED_TRACE(line);
    Row row;
    // The raw date-time number goes into Stamp, and each expected calendar part comes from the
    // same line.
    row.Set("Stamp", Variant::FromDate(value));
    const std::pair<const char*, int> parts[] = {
        {"YEAR(Stamp)", year},     {"MONTH(Stamp)", month},
        {"DAY(Stamp)", day},       {"HOUR(Stamp)", hour},
        {"MINUTE(Stamp)", minute}, {"SECOND(Stamp)", second},
        {"DATE(Stamp)", whole},
    };
    for (const auto& [text, expected] : parts) {
      Variant v = value_of(text, row);
      EXPECT_EQ(v.AsInteger(), expected) << text;
    }
    // YEAR gives a varWord and one-argument DATE gives a varInteger holding the whole day number,
    // not doubles.
    EXPECT_EQ(value_of("YEAR(Stamp)", row).VarType(), platform::varWord);
    EXPECT_EQ(value_of("DATE(Stamp)", row).VarType(), platform::varInteger);
    // TIME gives the fraction of the day, the clock's milliseconds over 86,400,000: 06:00:00.000
    // expects 21,600,000 / 86,400,000 = 0.25, compared by magnitude within 1e-8.
    double time_of_day = value_of("TIME(Stamp)", row).AsDouble();
    double expected_time =
        (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + msec) /
        86400000.0;
    EXPECT_NEAR(std::fabs(time_of_day), expected_time, 1e-8);
    // The same day is read twice, with different separators and field orders; both readings must
    // give a varDate exactly equal to the whole day number, and so equal to each other.
    Variant parsed = value_of("DATE('" + dmy + "', 'd/m/yyyy')", row);
    EXPECT_EQ(parsed.VarType(), platform::varDate);
    // Midnight of the day, whose number is the whole part.
    EXPECT_EQ(parsed.AsDouble(), static_cast<double>(whole)) << dmy;
    Variant parsed2 = value_of("DATE('" + mdy + "', 'mm-dd-yyyy')", row);
    EXPECT_EQ(parsed2.AsDouble(), parsed.AsDouble()) << mdy;
    ++count;
  }
  // Requiring more than fifty checked lines keeps an empty or truncated file from passing
  // silently.
  EXPECT_GT(count, 50);
}

TEST(TFilterEvaluatorTest, BuildFilterEvaluatorTrimsAndParses) {
  Schema schema;
  // Empty and whitespace-only texts give no evaluator rather than one that passes every record.
  EXPECT_EQ(BuildFilterEvaluator(schema, "", {}, Settings()), nullptr);
  EXPECT_EQ(BuildFilterEvaluator(schema, " \t\r\n ", {}, Settings()), nullptr);
  // Surrounding blanks are trimmed, and with kCi the partial 'ab*' matches row 2 ('aBC').
  std::unique_ptr<TFilterEvaluator> f =
      BuildFilterEvaluator(schema, "  Name = 'ab*'  ", kCi, Settings());
  ASSERT_NE(f, nullptr);
  std::vector<Row> rows = Rows();
  EXPECT_TRUE(f->EvaluateFilter(rows[2]));  // aBC
  // Each bad text must raise EMemTableFilterError itself, carrying the parser's message; Day = 'x'
  // fails here, before any row is read, because a date text compared with a date field is
  // converted while building.
  const std::pair<const char*, const char*> bad[] = {
      {"Nope = 1", "Field 'Nope' not found"},
      {"Qty >", "Filter expression incomplete"},
      {"Day = 'x'", "'x' is not a valid date"},
      {"(((", "Filter expression incomplete"},
  };
  for (const auto& [text, message] : bad) {
    SCOPED_TRACE(text);
    try {
      BuildFilterEvaluator(schema, text, {}, Settings());
      // Reached only when BuildFilterEvaluator returns without throwing.
      ADD_FAILURE() << "no error";
    } catch (const EMemTableFilterError& e) {
      EXPECT_EQ(e.Message(), message);
    }
  }
}

// ---------------------------------------------------------- hand-built trees

// Builds tree blocks node by node; Add returns a node's offset, Set fills
// its words later (the root must be added first).
class TreeBuilder {
 public:
  // Appends a node: class and operator as little-endian 32-bit words, then its 16-bit words; the
  // offset counts from the start of the node area, so the first node added sits at 0 and is the
  // root.
  uint16_t Add(uint32_t cls, uint32_t op, std::vector<uint16_t> words) {
    uint16_t at = static_cast<uint16_t>(nodes_.size());
    platform::AppendLe32(nodes_, cls);
    platform::AppendLe32(nodes_, op);
    for (uint16_t w : words) platform::AppendLe16(nodes_, w);
    return at;
  }
  // Overwrites 16-bit word `word` of a node, 8 bytes past its start to skip class and operator;
  // children added after their parent are linked this way, since a child's offset is known only
  // once it exists.
  void Set(uint16_t node, int word, uint16_t value) {
    size_t at = node + 8 + 2 * static_cast<size_t>(word);
    nodes_[at] = static_cast<uint8_t>(value);
    nodes_[at + 1] = static_cast<uint8_t>(value >> 8);
  }
  // Literal offsets count from the start of the literal area; nothing is padded or aligned.
  uint16_t Literal(std::vector<uint8_t> bytes) {
    uint16_t at = static_cast<uint16_t>(literals_.size());
    literals_.insert(literals_.end(), bytes.begin(), bytes.end());
    return at;
  }
  // Names are stored NUL-terminated.
  uint16_t Text(std::string_view s) {
    std::vector<uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    return Literal(b);
  }
  // A constant node's three words are value type, byte count and literal offset; the bytes are
  // stored as given, so a count that does not fit its type is left for the evaluator to reject.
  uint16_t Const(uint16_t type, std::vector<uint8_t> bytes) {
    uint16_t size = static_cast<uint16_t>(bytes.size());
    uint16_t lit = Literal(std::move(bytes));
    return Add(5, 14, {type, size, lit});
  }
  // Little-endian 32-bit value under type 3, which ConstantsOfEveryType shows reads as varInteger.
  uint16_t Int(int32_t v) {
    std::vector<uint8_t> b;
    platform::AppendLe32(b, static_cast<uint32_t>(v));
    return Const(3, b);
  }
  uint16_t Str(std::string_view s) {
    std::vector<uint8_t> b(s.begin(), s.end());
    b.push_back(0);
    return Const(1, b);
  }
  // A field node holds the field number and the offset of its name text; operator 13 is the
  // default because the field-node error case shows 14 is rejected.
  uint16_t FieldNode(int32_t no, std::string_view name, uint32_t op = 13) {
    return Add(4, op, {static_cast<uint16_t>(no), Text(name)});
  }
  // A 10-byte header of five 16-bit words comes first: 1, the block length, 0, the node-area
  // length, and the literal offset. One Int node gives 14 node bytes and 4 literal bytes, so the
  // length is 28 and the literal offset 24.
  std::vector<uint8_t> Build() const {
    std::vector<uint8_t> b;
    size_t size = 10 + nodes_.size() + literals_.size();
    platform::AppendLe16(b, 1);
    platform::AppendLe16(b, static_cast<uint16_t>(size));
    platform::AppendLe16(b, 0);
    platform::AppendLe16(b, static_cast<uint16_t>(nodes_.size()));
    platform::AppendLe16(b, static_cast<uint16_t>(10 + nodes_.size()));
    b.insert(b.end(), nodes_.begin(), nodes_.end());
    b.insert(b.end(), literals_.begin(), literals_.end());
    return b;
  }

 private:
  std::vector<uint8_t> nodes_;
  std::vector<uint8_t> literals_;
};

// Value of the root of a hand-built tree over row 0, or "!message".
struct Outcome {
  // value is set when the root evaluates; otherwise error holds the message.
  std::optional<Variant> value;
  std::string error;
};
// Construction sits inside the try, so structural rejections come back as errors just like
// evaluation failures; row_index picks one of Rows().
Outcome Eval(const TreeBuilder& b, size_t row_index = 0) {
  Outcome out;
  try {
    TFilterEvaluator evaluator(b.Build(), Settings());
    std::vector<Row> rows = Rows();
    out.value = evaluator.EvaluateRoot(rows[row_index]);
  } catch (const platform::Exception& e) {
    out.error = e.Message();
  }
  return out;
}

// The deepest trees the parser and the reader accept evaluate without
// running out of stack (the build runs with sanitizers, whose frames are
// large).
TEST(TFilterEvaluatorTest, DeepTreesEvaluate) {
  // Qty followed by kExprMaxDepth - 4 additions of 1; every non-null row passes > 500, so only row
  // 2, with a null Qty, gives 0.
  std::string chain = "Qty";
  for (int i = 0; i < platform::kExprMaxDepth - 4; ++i) chain += " + 1";
  EXPECT_EQ(RunFilter(chain + " > 500", kNone), "11011111");

  TreeBuilder b;
  std::vector<uint16_t> nots;
  // Adds kExprMaxDepth - 1 NOT nodes, the first at offset 0 as root; each is linked to the next
  // only after all exist, and the last to a Boolean constant.
  for (int i = 0; i < platform::kExprMaxDepth - 1; ++i) {
    nots.push_back(b.Add(1, 9, {0}));
  }
  for (size_t i = 0; i + 1 < nots.size(); ++i) b.Set(nots[i], 0, nots[i + 1]);
  b.Set(nots.back(), 0, b.Const(5, {1, 0}));
  Outcome o = Eval(b);
  ASSERT_TRUE(o.value.has_value()) << o.error;
  // The constant reads as True, so the result is True exactly when the count of NOTs is even.
  EXPECT_EQ(o.value->AsBoolean(), (platform::kExprMaxDepth - 1) % 2 == 0);
}

TEST(TFilterEvaluatorTest, NodeAndOperatorErrors) {
  struct ErrorCase {
    const char* what;
    std::function<void(TreeBuilder&)> build;
    const char* message;
  };
  // Each case builds a tree from a root at offset 0 and checks only the message; construction-time
  // and evaluation-time failures mix here because Eval reports both alike.
  const ErrorCase cases[] = {
      {"class 0", [](TreeBuilder& b) { b.Add(0, 0, {}); },
       "iClass Out of range (0)"},
      {"class 6", [](TreeBuilder& b) { b.Add(6, 0, {}); },
       "iClass Out of range (6)"},
      {"class 9", [](TreeBuilder& b) { b.Add(9, 0, {}); },
       "iClass Out of range (9)"},
      {"class 12", [](TreeBuilder& b) { b.Add(12, 0, {}); },
       "iClass Out of range (12)"},
      {"binary NOT",
       [](TreeBuilder& b) {
         // Operands are added after their parent and then linked with Set, keeping the parent at
         // offset 0.
         uint16_t n = b.Add(2, 9, {0, 0});
         b.Set(n, 0, b.Int(1));
         b.Set(n, 1, b.Int(2));
       },
       "Operator not supported (9)."},
      {"binary aggregate",
       [](TreeBuilder& b) {
         uint16_t n = b.Add(2, 22, {0, 0});
         b.Set(n, 0, b.Int(1));
         b.Set(n, 1, b.Int(2));
       },
       "Operator not supported (22)."},
      {"compare greater",
       [](TreeBuilder& b) {
         // Words 0 and 1 stay 0; only the operands in words 2 and 3 are set.
         uint16_t n = b.Add(3, 5, {0, 0, 0, 0});
         b.Set(n, 2, b.Str("a"));
         b.Set(n, 3, b.Str("b"));
       },
       "Operator not supported (5)."},
      {"field with constant operator",
       [](TreeBuilder& b) { b.FieldNode(2, "Qty", 14); },
       "Unknown operator (14)"},
      {"constant of Bytes",
       [](TreeBuilder& b) {
         b.Const(12, {1, 2});
       },
       "Unknown fieldtype (12)"},
      {"constant of Largeint",
       [](TreeBuilder& b) {
         b.Const(25, {1, 2, 3, 4, 5, 6, 7, 8});
       },
       "Unknown fieldtype (25)"},
      {"function with wrong operator",
       [](TreeBuilder& b) {
         b.Add(10, 34, {b.Text("UPPER"), 0});
       },
       "Operator not supported (34)."},
      {"list element with wrong operator",
       [](TreeBuilder& b) {
         uint16_t n = b.Add(11, 3, {0, 0});
         b.Set(n, 0, b.Int(1));
       },
       "Operator not supported (3)."},
      {"unknown field", [](TreeBuilder& b) { b.FieldNode(99, "Nope"); },
       "Field 'Nope' not found"},
      {"short constant",
       [](TreeBuilder& b) {
         b.Const(3, {1, 2});
       },
       "Invalid filter expression (constant shorter than its type)"},
      {"constant past the literals",
       [](TreeBuilder& b) {
         // Offset 40 with an empty literal area lies outside it, which construction rejects.
         b.Add(5, 14, {3, 4, 40});
       },
       "Invalid filter expression (filter tree literal outside the literal "
       "area)"},
      {"self cycle", [](TreeBuilder& b) { b.Add(1, 9, {0}); },
       "Invalid filter expression (filter tree node reached twice)"},
      {"bad BCD",
       [](TreeBuilder& b) {
         std::vector<uint8_t> bcd(34, 0xFF);
         b.Const(8, bcd);
       },
       "BCD overflow"},
      {"DateTime constant NaN",
       [](TreeBuilder& b) {
         std::vector<uint8_t> nan = {0, 0, 0, 0, 0, 0, 0xF8, 0x7F};
         b.Const(11, nan);
       },
       "Invalid argument to date encode"},
      {"Time constant past a day",
       [](TreeBuilder& b) {
         // 86,400,000 milliseconds is a full day, one past the last valid time of day.
         std::vector<uint8_t> ms;
         platform::AppendLe32(ms, 86400000);
         b.Const(10, ms);
       },
       "'86400000.0' is not a valid timestamp"},
  };
  // A fresh builder per case makes every root start at offset 0.
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.what);
    TreeBuilder b;
    c.build(b);
    Outcome o = Eval(b);
    EXPECT_EQ(o.error, c.message);
  }
}

TEST(TFilterEvaluatorTest, OperatorsTheParserDoesNotProduce) {
  // unary builds a class-1 node with operator op over one operand; binary builds a class-2 node
  // over two integer constants.
  auto unary = [](uint32_t op, std::function<uint16_t(TreeBuilder&)> operand) {
    TreeBuilder b;
    uint16_t n = b.Add(1, op, {0});
    b.Set(n, 0, operand(b));
    return Eval(b);
  };
  auto binary = [](uint32_t op, int32_t l, int32_t r) {
    TreeBuilder b;
    uint16_t n = b.Add(2, op, {0, 0});
    b.Set(n, 0, b.Int(l));
    b.Set(n, 1, b.Int(r));
    return Eval(b);
  };
  // Unary minus, UPPER, LOWER; null stays Null; unknown unary is Empty.
  EXPECT_EQ(
      unary(15, [](TreeBuilder& b) { return b.Int(4); }).value->AsInteger(),
      -4);
  EXPECT_TRUE(unary(15, [](TreeBuilder& b) {
                return b.FieldNode(2, "Qty");
              }).value->AsInteger() == -10);
  // UPPER changes only the ASCII letters; the two high bytes come back unchanged.
  EXPECT_EQ(unary(33, [](TreeBuilder& b) { return b.Str("abC1\xB0\xA1"); })
                .value->AsString(),
            "ABC1\xB0\xA1");
  EXPECT_EQ(
      unary(34, [](TreeBuilder& b) { return b.Str("AbC"); }).value->AsString(),
      "abc");
  EXPECT_TRUE(
      unary(41, [](TreeBuilder& b) { return b.Int(4); }).value->IsEmpty());
  {
    // Over row 2, whose Qty is null, unary minus gives Null rather than an error.
    TreeBuilder b;
    uint16_t n = b.Add(1, 15, {0});
    b.Set(n, 0, b.FieldNode(2, "Qty"));
    EXPECT_TRUE(Eval(b, 2).value->IsNull());
  }
  // Only the low bytes of class, operator and value type count.
  {
    TreeBuilder b;
    // Only the low byte counts: the class reads as 1, the operator as 9 (NOT) and the value type
    // 0x0105 as 5, so NOT of the True constant gives a varBoolean False.
    uint16_t n = b.Add(0xAB000001, 0x12345609, {0});
    b.Set(n, 0, b.Add(5, 14, {0x0105, 2, b.Literal({1, 0})}));
    Outcome o = Eval(b);
    ASSERT_TRUE(o.value.has_value()) << o.error;
    EXPECT_EQ(o.value->VarType(), platform::varBoolean);
    EXPECT_FALSE(o.value->AsBoolean());
  }
  // Modulus and remainder: both the variant modulus.
  EXPECT_EQ(binary(20, 17, 5).value->AsInteger(), 2);
  EXPECT_EQ(binary(21, -17, 5).value->AsInteger(), -2);
  // Integer modulus by zero raises "Division by zero", a different message from the floating-point
  // division in the cases.
  EXPECT_EQ(binary(20, 1, 0).error, "Division by zero");
  // A constant with another operator is Empty; an Empty root is False.
  {
    TreeBuilder b;
    // Operator 13 is not the constant operator 14, so the node yields Empty; the blank Row shows
    // that reaching False needs no field read.
    b.Add(5, 13, {3, 4, b.Literal({1, 0, 0, 0})});
    EXPECT_TRUE(Eval(b).value->IsEmpty());
    TFilterEvaluator e(b.Build(), Settings());
    Row r;
    EXPECT_FALSE(e.EvaluateFilter(r));
  }
}

TEST(TFilterEvaluatorTest, ConstantsOfEveryType) {
  struct ConstCase {
    uint16_t type;
    std::vector<uint8_t> bytes;
    platform::TVarType var_type;
    std::string text;  // AsString with the local settings
  };
  // BCD bytes laid out as precision, the sign-and-places byte, then the fraction digits, in TBcd's
  // order.
  platform::TBcd bcd = platform::DoubleToBcd(12.5);
  std::vector<uint8_t> bcd_bytes = {bcd.Precision, bcd.SignSpecialPlaces};
  bcd_bytes.insert(bcd_bytes.end(), std::begin(bcd.Fraction),
                   std::end(bcd.Fraction));
  // Double bytes are copied in host byte order.
  std::vector<uint8_t> dbl(8);
  double d = 2.5;
  std::memcpy(dbl.data(), &d, 8);
  std::vector<uint8_t> day, ms, stamp_ms(8), sql;
  platform::AppendLe32(day, 732006);              // 2005-03-01
  platform::AppendLe32(ms, 37800000);             // 10:30
  double stamp = 732006.0 * 86400000 + 21600000;  // 2005-03-01 06:00
  std::memcpy(stamp_ms.data(), &stamp, 8);
  // SQL time-stamp literal: six 16-bit words, year through second, then a 32-bit zero.
  for (uint16_t v : {2005, 3, 1, 6, 7, 8}) platform::AppendLe16(sql, v);
  platform::AppendLe32(sql, 0);
  const ConstCase cases[] = {
      {1, {'a', 'b', 0}, platform::varString, "ab"},
      {23, {'c', 0}, platform::varString, "c"},
      {35, {'{', '}', 0}, platform::varString, "{}"},
      {2, {0xFB, 0xFF}, platform::varWord, "65531"},
      {4, {7, 0}, platform::varWord, "7"},
      {3, {0xFB, 0xFF, 0xFF, 0xFF}, platform::varInteger, "-5"},
      {14, {9, 0, 0, 0}, platform::varInteger, "9"},
      {5, {0, 1}, platform::varBoolean, "True"},
      {5, {0, 0}, platform::varBoolean, "False"},
      {6, dbl, platform::varDouble, "2.5"},
      {7, dbl, platform::varDouble, "2.5"},
      {8, bcd_bytes, platform::varCurrency, "12.5"},
      {37, bcd_bytes, platform::varCurrency, "12.5"},
      {9, day, platform::varDate, "2005-3-1"},
      {10, ms, platform::varDate, "1899-12-30 10:30:00"},
      {11, stamp_ms, platform::varDate, "2005-3-1 6:00:00"},
      {36, sql, platform::varDate, "2005-3-1 6:07:08"},
  };
  // The type code alone decides the reading: FB FF is 65531 under type 2, while FB FF FF FF is -5
  // under type 3; the expected text is AsString with the local settings.
  for (const ConstCase& c : cases) {
    SCOPED_TRACE(c.type);
    TreeBuilder b;
    b.Const(c.type, c.bytes);
    Outcome o = Eval(b);
    ASSERT_TRUE(o.value.has_value()) << o.error;
    EXPECT_EQ(o.value->VarType(), c.var_type);
    EXPECT_EQ(o.value->AsString(), c.text);
  }
}

TEST(TFilterEvaluatorTest, ListsSpreadNestedArrays) {
  // IN (1, (2, 3), 4) as a nested chain: the inner list's entries spread.
  TreeBuilder b;
  // The IN node's word 0 holds the tested value and word 1 the first list element.
  uint16_t in = b.Add(2, 31, {0, 0});
  b.Set(in, 0, b.FieldNode(2, "Qty"));
  // Elements form a chain: word 0 holds the entry and word 1 the next element; the last keeps 0.
  uint16_t e1 = b.Add(11, 36, {0, 0});
  b.Set(in, 1, e1);
  b.Set(e1, 0, b.Int(1));
  uint16_t e2 = b.Add(11, 36, {0, 0});
  b.Set(e1, 1, e2);
  // inner1 is itself a chain used as an entry, holding 2 and 10; its entries are spread into the
  // outer list, so the values tested are 1, 2, 10 and 4.
  uint16_t inner1 = b.Add(11, 36, {0, 0});
  b.Set(e2, 0, inner1);
  b.Set(inner1, 0, b.Int(2));
  uint16_t inner2 = b.Add(11, 36, {0, 0});
  b.Set(inner1, 1, inner2);
  b.Set(inner2, 0, b.Int(10));
  uint16_t e3 = b.Add(11, 36, {0, 0});
  b.Set(e2, 1, e3);
  b.Set(e3, 0, b.Int(4));
  Outcome o = Eval(b);
  ASSERT_TRUE(o.value.has_value()) << o.error;
  EXPECT_TRUE(o.value->AsBoolean());  // Qty 10 is in the inner list
  Outcome o4 = Eval(b, 4);            // Qty 0 is not
  EXPECT_FALSE(o4.value->AsBoolean());
}

TEST(TFilterEvaluatorTest, CompareNodeLikeUsesTheMaskAsWritten) {
  // A compare LIKE from elsewhere, with a partial length set: the mask is
  // matched whole, neither cut nor upper-cased.
  TreeBuilder b;
  // Words 0 and 1 are 1 and 2; the operands are in words 2 and 3.
  uint16_t n = b.Add(3, 30, {1, 2, 0, 0});
  b.Set(n, 2, b.FieldNode(1, "Name"));
  b.Set(n, 3, b.Str("a?c*"));
  // a?c* needs at least three characters with c third: ABC and ABCDEF pass, AB is too short, and
  // row 6's null Name gives False.
  EXPECT_TRUE(Eval(b, 0).value->AsBoolean());   // ABC
  EXPECT_TRUE(Eval(b, 3).value->AsBoolean());   // ABCDEF
  EXPECT_FALSE(Eval(b, 1).value->AsBoolean());  // AB
  EXPECT_FALSE(Eval(b, 6).value->AsBoolean());  // null
}

}  // namespace
}  // namespace table_engine
