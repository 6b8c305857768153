/*
 * Tests for the filter parser and the tree reader. Parse runs TExprParser over a fixed TestSchema,
 * validates the block with ExprTreeReader::Check and renders it with Dumper as prefix text, so
 * each expected tree reads as the filter it stands for. ParseError turns the EDatabaseError a bad
 * filter raises into its message. The reader tests skip the parser: Block, NodeBytes and Cat
 * assemble damaged or extreme blocks byte by byte, and Check must accept or refuse each with the
 * expected reason.
 */
#include "platform/class_library/expr_parser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/base/errors.h"
#include "platform/text/format_settings.h"

namespace platform {
namespace {

// Fields of the test table: name, number, field-type ordinal.
class TestSchema : public ExprFieldSchema {
 public:
  // Field numbers are distinct and the ordinals pass through ExprTypeOfFieldType, so Price is seen
  // as Float, Notes as Blob and Cur as kUnknown; the Cur entry drives the "cannot be used in a
  // filter" case. "Two Words" holds a space, so only the bracket and quote spellings can name it.
  TestSchema() {
    Add("Name", 1, 1);     // String
    Add("Qty", 2, 3);      // Integer
    Add("Price", 3, 7);    // Currency -> Float
    Add("Day", 4, 9);      // Date
    Add("At", 5, 10);      // Time
    Add("Stamp", 6, 11);   // DateTime
    Add("Ok", 7, 5);       // Boolean
    Add("Code", 8, 23);    // FixedChar -> String
    Add("Small", 9, 2);    // Smallint
    Add("Notes", 10, 16);  // Memo -> Blob
    Add("Big", 11, 25);    // Largeint
    Add("Ts", 12, 36);     // TimeStamp
    Add("Cur", 13, 22);    // Cursor -> none
    Add("Two Words", 14, 1);
    Add("Id", 15, 14);  // AutoInc -> Integer
  }
  // Lookup goes through the upper-cased key, so "qty" finds Qty; out receives the stored spelling,
  // which is why "qty >= -5" dumps as Qty#2.
  bool FindField(std::string_view name, ExprFieldInfo* out) const override {
    std::string key = Upper(name);
    auto it = fields_.find(key);
    if (it == fields_.end()) return false;
    *out = it->second;
    return true;
  }

 private:
  // Only ASCII a to z are folded and every other byte is kept, matching the schema contract of
  // ignoring ASCII case.
  static std::string Upper(std::string_view s) {
    std::string u(s);
    for (char& c : u) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return u;
  }
  // Keys are upper-cased, so a second Add whose name differs only in case would replace the first
  // entry.
  void Add(std::string name, int32_t no, int type) {
    fields_[Upper(name)] = ExprFieldInfo{no, ExprTypeOfFieldType(type), name};
  }
  std::map<std::string, ExprFieldInfo> fields_;
};

// Maps an operator's low byte to the token used in expected trees; codes without a case render as
// "?", so a tree using them could never match a listed expectation.
const char* OpName(uint32_t op) {
  switch (static_cast<ExprOperator>(op)) {
    case ExprOperator::kIsBlank:
      return "isblank";
    case ExprOperator::kNotBlank:
      return "notblank";
    case ExprOperator::kEqual:
      return "=";
    case ExprOperator::kNotEqual:
      return "<>";
    case ExprOperator::kGreater:
      return ">";
    case ExprOperator::kLess:
      return "<";
    case ExprOperator::kGreaterOrEqual:
      return ">=";
    case ExprOperator::kLessOrEqual:
      return "<=";
    case ExprOperator::kNot:
      return "not";
    case ExprOperator::kAnd:
      return "and";
    case ExprOperator::kOr:
      return "or";
    case ExprOperator::kNegate:
      return "neg";
    case ExprOperator::kAdd:
      return "+";
    case ExprOperator::kSubtract:
      return "-";
    case ExprOperator::kMultiply:
      return "*";
    case ExprOperator::kDivide:
      return "/";
    case ExprOperator::kLike:
      return "like";
    case ExprOperator::kIn:
      return "in";
    default:
      return "?";
  }
}

// Renders a tree as a compact text, so that cases read as what they mean.
class Dumper {
 public:
  explicit Dumper(const std::vector<uint8_t>& data) : reader_(data) {}

  // Recurses through child offsets and trusts them, which is sound only because Parse runs Check
  // first and Check rules out cycles, shared nodes and nesting past kExprMaxDepth. Fields render
  // as name#number; compare nodes render as "cmp" plus the operator, then ci and len.
  std::string Dump(uint16_t at) {
    ExprNode n = reader_.Node(at);
    switch (static_cast<ExprNodeClass>(n.node_class)) {
      case ExprNodeClass::kUnary:
        return std::string("(") + OpName(n.op) + " " + Dump(n.words[0]) + ")";
      case ExprNodeClass::kBinary:
        return std::string("(") + OpName(n.op) + " " + Dump(n.words[0]) + " " +
               Dump(n.words[1]) + ")";
      case ExprNodeClass::kCompare:
        return std::string("(cmp") + OpName(n.op) +
               " ci=" + std::to_string(n.words[0]) +
               " len=" + std::to_string(n.words[1]) + " " + Dump(n.words[2]) +
               " " + Dump(n.words[3]) + ")";
      case ExprNodeClass::kField:
        return std::string(reader_.LiteralText(n.words[1]).value()) + "#" +
               std::to_string(n.words[0]);
      case ExprNodeClass::kConstant:
        return Constant(n);
      case ExprNodeClass::kFunction: {
        std::string s(reader_.LiteralText(n.words[0]).value());
        return s + "(" + (n.words[1] ? Dump(n.words[1]) : "") + ")";
      }
      // Walks the list chain in a loop rather than by recursion, so long IN lists do not deepen
      // the stack. Each element's value goes into one bracketed, comma-separated text, and the
      // walk ends at a next offset of 0.
      case ExprNodeClass::kListElement: {
        std::string s = "[";
        uint16_t at2 = at;
        for (bool first = true;; first = false) {
          ExprNode e = reader_.Node(at2);
          if (!first) s += ", ";
          s += Dump(e.words[0]);
          if (e.words[1] == 0) break;
          at2 = e.words[1];
        }
        return s + "]";
      }
    }
    return "?";
  }

 private:
  // Reads value_size bytes at the literal offset and decodes them little-endian by hand. Value
  // types without a case print as "type" plus the ordinal.
  std::string Constant(const ExprNode& n) {
    auto bytes = reader_.LiteralBytes(n.words[2], n.words[1]).value();
    auto u32 = [&] {
      uint32_t v = 0;
      for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(bytes[i]) << (8 * i);
      return v;
    };
    // The eight bytes are assembled into an integer and copied into the double with memcpy, which
    // reinterprets the bits without breaking aliasing rules.
    auto f64 = [&] {
      uint64_t v = 0;
      for (int i = 0; i < 8; ++i)
        v |= static_cast<uint64_t>(bytes[i]) << (8 * i);
      double d;
      std::memcpy(&d, &v, sizeof d);
      return d;
    };
    char buf[64];
    switch (static_cast<ExprType>(n.words[0])) {
      case ExprType::kString:
        return "'" + std::string(reader_.LiteralText(n.words[2]).value()) + "'";
      case ExprType::kGuid:
        return "guid'" + std::string(reader_.LiteralText(n.words[2]).value()) +
               "'";
      case ExprType::kInteger:
        return "int:" + std::to_string(static_cast<int32_t>(u32()));
      case ExprType::kBoolean:
        // Either byte being nonzero counts as True, matching the format's "not 0 is True" rule for
        // Boolean constants.
        return std::string("bool:") + (bytes[0] | bytes[1] ? "1" : "0");
      case ExprType::kFloat:
        std::snprintf(buf, sizeof buf, "float:%.17g", f64());
        return buf;
      case ExprType::kDate:
        return "date:" + std::to_string(static_cast<int32_t>(u32()));
      case ExprType::kTime:
        return "time:" + std::to_string(static_cast<int32_t>(u32()));
      case ExprType::kDateTime:
        std::snprintf(buf, sizeof buf, "dt:%.17g", f64());
        return buf;
      // Six u16 parts (bytes 0 to 11) followed by a u32 fraction at byte 12 make up the 16 bytes
      // of kExprSqlTimeStampSize; '2005-3-1 6:07:08' renders as ts:2005.3.1.6.7.8.0.
      case ExprType::kTimeStamp: {
        std::string s = "ts:";
        for (size_t i = 0; i < 12; i += 2) {
          s += std::to_string(bytes[i] | (bytes[i + 1] << 8)) +
               (i < 10 ? "." : "");
        }
        uint32_t fractions = 0;
        for (int i = 0; i < 4; ++i) {
          fractions |= static_cast<uint32_t>(bytes[12 + static_cast<size_t>(i)])
                       << (8 * i);
        }
        return s + "." + std::to_string(fractions);
      }
      default:
        return "type" + std::to_string(n.words[0]);
    }
  }

  ExprTreeReader reader_;
};

// The schema is built once and shared by every call. A block that fails Check yields a "BAD TREE:"
// text instead of being dumped, so a damaged tree shows up as a mismatch and never as an
// out-of-bounds read.
std::string Parse(std::string_view text, ExprParserOptions options = {}) {
  static TestSchema schema;
  TFormatSettings fs = LocalFormatSettings();
  TExprParser parser(schema, text, options, fs);
  const std::vector<uint8_t>& data = parser.FilterData();
  Status st = ExprTreeReader::Check(data);
  if (!st.ok()) return "BAD TREE: " + st.message();
  return Dumper(data).Dump(0);
}

// Only EDatabaseError is caught; anything else escapes and fails the test. A filter that parses
// returns "no error: " followed by the tree, so a missed refusal shows what was built.
std::string ParseError(std::string_view text, ExprParserOptions options = {}) {
  try {
    std::string tree = Parse(text, options);
    return "no error: " + tree;
  } catch (const EDatabaseError& e) {
    return e.Message();
  }
}

// The four combinations of the two filter options used by the tree cases.
constexpr ExprParserOptions kNone{};
constexpr ExprParserOptions kCi{.case_insensitive = true};
constexpr ExprParserOptions kNoPartial{.no_partial_compare = true};
constexpr ExprParserOptions kCiNoPartial{.case_insensitive = true,
                                         .no_partial_compare = true};

struct TreeCase {
  const char* text;
  ExprParserOptions options;
  const char* tree;
};

// Worked numbers behind some expectations: '10:30' is 10 * 3600000 + 30 * 60000 = 37800000 ms;
// '2005-3-1 6:00' is 732006 * 86400000 + 6 * 3600000 = 63245340000000 ms. Numeric literals keep
// their own type ("Price = 2" stays int:2, "Qty <= 2.5" stays float), while quoted texts take the
// field's type ("Qty <> '7'" becomes int:7). 3000000000 does not fit i32 and arrives as a float.
TEST(TExprParserTest, BuildsTrees) {
  // Day numbers of the constants, from the calendar: 1 January 0001 is 1.
  const TreeCase cases[] = {
      {"Qty > 5", kNone, "(> Qty#2 int:5)"},
      {"5 < Qty", kNone, "(< int:5 Qty#2)"},
      {"qty >= -5", kNone, "(>= Qty#2 int:-5)"},
      {"Qty <= 2.5", kNone, "(<= Qty#2 float:2.5)"},
      {"Qty <> '7'", kNone, "(<> Qty#2 int:7)"},
      {"Small > -5", kNone, "(> Small#9 int:-5)"},
      {"Big = 3000000000", kNone, "(= Big#11 float:3000000000)"},
      {"Id = 4", kNone, "(= Id#15 int:4)"},
      {"Price = 1.25", kNone, "(= Price#3 float:1.25)"},
      {"Price = 2", kNone, "(= Price#3 int:2)"},
      {"Name = 'AB'", kNone, "(= Name#1 'AB')"},
      {"Name = 'it''s'", kNone, "(= Name#1 'it's')"},
      {"Name = 5", kNone, "(= Name#1 '5')"},
      {"[Two Words] = 'x'", kNone, "(= Two Words#14 'x')"},
      {"\"Two Words\" = 'x'", kNone, "(= Two Words#14 'x')"},
      // Partial and case-insensitive texts.
      {"Name = 'AB*'", kNone, "(cmp= ci=0 len=2 Name#1 'AB')"},
      {"Name <> 'AB*'", kNone, "(cmp<> ci=0 len=2 Name#1 'AB')"},
      {"'AB*' = Name", kNone, "(cmp= ci=0 len=2 'AB' Name#1)"},
      {"Name = 'AB*'", kCi, "(cmp= ci=1 len=2 Name#1 'AB')"},
      {"Name = 'AB*'", kNoPartial, "(= Name#1 'AB*')"},
      {"Name = 'AB*'", kCiNoPartial, "(cmp= ci=1 len=0 Name#1 'AB*')"},
      {"Name = 'AB'", kCi, "(cmp= ci=1 len=0 Name#1 'AB')"},
      {"Name = ''", kCi, "(= Name#1 '')"},
      {"Name = '*'", kNone, "(notblank Name#1)"},
      {"Name <> '*'", kNone, "bool:0"},
      {"Code = 'A*'", kNone, "(cmp= ci=0 len=1 Code#8 'A')"},
      {"Notes = 'A*'", kNone, "(cmp= ci=0 len=1 Notes#10 'A')"},
      {"Name > 'AB*'", kNone, "(> Name#1 'AB*')"},
      {"UPPER(Name) = 'AB*'", kNone, "(= UPPER([Name#1]) 'AB*')"},
      // LIKE keeps its mask whole.
      {"Name LIKE 'ab?d*'", kNone, "(like Name#1 'ab?d*')"},
      {"Name LIKE 'ab?d*'", kCi, "(cmplike ci=1 len=0 Name#1 'ab?d*')"},
      {"Name NOT LIKE 'a%'", kNone, "(not (like Name#1 'a%'))"},
      // Dates, times, stamps typed after the field.
      {"Day = '2005-3-1'", kNone, "(= Day#4 date:732006)"},
      {"Day > '2005-03-01 10:00'", kNone, "(> Day#4 date:732006)"},
      {"At < '10:30'", kNone, "(< At#5 time:37800000)"},
      {"Stamp = '2005-3-1 6:00'", kNone, "(= Stamp#6 dt:63245340000000)"},
      {"Ts = '2005-3-1 6:07:08'", kNone, "(= Ts#12 ts:2005.3.1.6.7.8.0)"},
      {"Day IN ('2005-3-1', '2005-3-2')", kNone,
       "(in Day#4 [date:732006, date:732007])"},
      // Booleans.
      {"Ok", kNone, "(<> Ok#7 bool:0)"},
      {"NOT Ok", kNone, "(not (<> Ok#7 bool:0))"},
      {"Ok AND Qty > 1", kNone, "(and (<> Ok#7 bool:0) (> Qty#2 int:1))"},
      {"Ok = TRUE", kNone, "(= Ok#7 bool:1)"},
      {"Ok = 'false'", kNone, "(= Ok#7 bool:0)"},
      {"Ok = 0", kNone, "(= Ok#7 bool:0)"},
      {"true", kNone, "bool:1"},
      // Nulls.
      {"Qty = NULL", kNone, "(isblank Qty#2)"},
      {"NULL <> Qty", kNone, "(notblank Qty#2)"},
      {"Qty IS NULL", kNone, "(isblank Qty#2)"},
      {"Qty is not null", kNone, "(notblank Qty#2)"},
      {"Ok IS NULL", kNone, "(isblank Ok#7)"},
      // Logic and arithmetic, with precedence.
      {"Qty > 1 OR Qty < 0 AND NOT Qty = 5", kNone,
       "(or (> Qty#2 int:1) (and (< Qty#2 int:0) (not (= Qty#2 int:5))))"},
      {"Qty + 1 * 2 - 3 / 4 > 5", kNone,
       "(> (- (+ Qty#2 (* int:1 int:2)) (/ int:3 int:4)) int:5)"},
      {"(Qty + 1) * 2 = 4", kNone, "(= (* (+ Qty#2 int:1) int:2) int:4)"},
      {"-Qty < 0", kNone, "(< (neg Qty#2) int:0)"},
      {"- -3 = Qty", kNone, "(= int:3 Qty#2)"},
      {"+Qty = 1e3", kNone, "(= Qty#2 float:1000)"},
      {"Price = 1e-400", kNone, "(= Price#3 float:0)"},
      // IN lists.
      {"Name IN ('A', 'B')", kNone, "(in Name#1 ['A', 'B'])"},
      {"Name in ('A')", kNone, "(in Name#1 ['A'])"},
      {"Qty NOT IN (1, '2')", kNone, "(not (in Qty#2 [int:1, int:2]))"},
      // Functions.
      {"SUBSTRING(Name, 2, 3) = 'BCD'", kNone,
       "(= SUBSTRING([Name#1, int:2, int:3]) 'BCD')"},
      {"YEAR(Day) = 2005", kNone, "(= YEAR([Day#4]) int:2005)"},
      {"getdate() > Stamp", kNone, "(> getdate() Stamp#6)"},
      {"DATE('1/3/2005', 'd/m/yyyy') = Day", kNone,
       "(= DATE(['1/3/2005', 'd/m/yyyy']) Day#4)"},
      {"NOSUCH(Qty) = 1", kNone, "(= NOSUCH([Qty#2]) int:1)"},
  };
  // SCOPED_TRACE attaches the filter text to any failure, since every case runs inside the same
  // test.
  for (const TreeCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Parse(c.text, c.options), c.tree);
  }
}

struct ErrorCase {
  const char* text;
  const char* message;
};

// Positions in messages count from 1: in "Qty > 5 5" the second 5 is the ninth character, and in
// "Qty # 1" the '#' is the fifth.
TEST(TExprParserTest, RejectsMalformedTexts) {
  const ErrorCase cases[] = {
      {"", "Empty filter expression"},
      {"   ", "Empty filter expression"},
      {"Nope = 1", "Field 'Nope' not found"},
      {"Cur = 1", "Field 'Cur' cannot be used in a filter"},
      {"Qty >", "Filter expression incomplete"},
      {"Qty > 5 5", "Filter expression incorrectly terminated at position 9"},
      {"(Qty > 5", "Expected ')' in filter at position 9"},
      {"Name = 'abc", "Unterminated string constant in filter"},
      {"[Name = 1", "Unterminated field name in filter"},
      {"[] = 1", "Empty field name in filter"},
      {"Qty # 1", "Invalid character in filter at position 5"},
      {"Qty > NULL", "NULL can only be compared with = or <> in filter"},
      {"NULL = NULL", "NULL compared with NULL in filter"},
      {"Qty + NULL = 1", "NULL can only be compared with = or <> in filter"},
      {"Qty IS 5", "Expected NULL after IS in filter at position 8"},
      {"Qty = 'abc'", "'abc' is not a valid number"},
      {"Price = 1e400", "'1e400' is not a valid number"},
      {"Day = 'abc'", "'abc' is not a valid date"},
      {"At = 'abc'", "'abc' is not a valid time"},
      {"Stamp = 'x'", "'x' is not a valid date and time"},
      {"Ok = 'maybe'", "'maybe' is not a valid Boolean"},
      {"Qty = TRUE", "Type mismatch in filter expression"},
      {"AND Qty", "Unexpected AND in filter at position 1"},
      {"Qty IN ()", "Unexpected ')' in filter at position 9"},
      {"Qty > )", "Unexpected ')' in filter at position 7"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseError(c.text), c.message);
  }
}

// Both the 150 parentheses and the 150 stacked NOTs are expected to be refused as too deep.
TEST(TExprParserTest, LimitsNestingAndSize) {
  std::string deep(150, '(');
  deep += "Qty" + std::string(150, ')') + " = 1";
  EXPECT_EQ(ParseError(deep), "Filter expression nested too deeply");

  std::string nots;
  for (int i = 0; i < 150; ++i) nots += "NOT ";
  EXPECT_EQ(ParseError(nots + "Ok"), "Filter expression nested too deeply");

  // A long left-deep chain is built without recursion, and still refused
  // beyond the depth limit before anything recurses over it.
  std::string chain = "Qty";
  // 2000 additions make a left-deep chain of more than 2000 binary nodes, well past kExprMaxDepth
  // of 512.
  for (int i = 0; i < 2000; ++i) chain += " + 1";
  EXPECT_EQ(ParseError(chain + " > 0"), "Filter expression nested too deeply");

  std::string ok_chain = "Qty";
  // 400 additions plus the comparison nest about 401 deep, under the limit; the "(> (" prefix
  // shows the root compares a nested sum.
  for (int i = 0; i < 400; ++i) ok_chain += " + 1";
  EXPECT_EQ(Parse(ok_chain + " > 0").substr(0, 4), "(> (");

  // Longer than the 16-bit offsets can address.
  std::string big = "Name IN ('";
  // One literal of 70000 bytes alone exceeds kExprMaxBlockSize of 0xFFFF.
  big += std::string(70000, 'x') + "')";
  EXPECT_EQ(ParseError(big), "Filter expression too large");
  std::string many = "Qty IN (0";
  // Each element needs a list-element node (8 + 4 bytes) and a constant node (8 + 6 bytes), so
  // 5000 elements take at least 130000 bytes, too many for 16-bit sizes and offsets.
  for (int i = 1; i < 5000; ++i) many += ", " + std::to_string(i);
  EXPECT_EQ(ParseError(many + ")"), "Filter expression too large");
}

TEST(TExprParserTest, LongInListIsOneChain) {
  // 200 elements stay well inside the block limit. Seeing "int:199]" shows that the last value
  // closes the single bracketed chain the Dumper walked.
  std::string text = "Qty IN (0";
  for (int i = 1; i < 200; ++i) text += ", " + std::to_string(i);
  std::string tree = Parse(text + ")");
  EXPECT_NE(tree.find("int:199]"), std::string::npos);
}

TEST(TExprParserTest, HeaderIsConsistent) {
  // Reads the header words directly: version, block size equal to the vector size, three nodes
  // (the compare, its field and its constant), and a literal start equal to the header size plus
  // the node-area size.
  TestSchema schema;
  TExprParser parser(schema, "Qty > 5", {}, LocalFormatSettings());
  const std::vector<uint8_t>& d = parser.FilterData();
  ASSERT_GE(d.size(), kExprHeaderSize);
  EXPECT_EQ(d[0] | d[1] << 8, kExprTreeVersion);
  EXPECT_EQ(static_cast<size_t>(d[2] | d[3] << 8), d.size());
  EXPECT_EQ(d[4] | d[5] << 8, 3);  // binary, field, constant
  EXPECT_EQ(static_cast<size_t>(d[8] | d[9] << 8),
            kExprHeaderSize + static_cast<size_t>(d[6] | d[7] << 8));
  EXPECT_EQ(parser.DataSize(), d.size());
}

TEST(ExprTypeOfFieldTypeTest, FollowsTheFieldTypeMap) {
  // Beyond the listed map, ordinals 0, 38 and -1 fall outside the known types and must yield
  // kUnknown.
  const std::pair<int, ExprType> cases[] = {
      {1, ExprType::kString},    {2, ExprType::kSmallint},
      {3, ExprType::kInteger},   {4, ExprType::kWord},
      {5, ExprType::kBoolean},   {6, ExprType::kFloat},
      {7, ExprType::kFloat},     {8, ExprType::kBCD},
      {9, ExprType::kDate},      {10, ExprType::kTime},
      {11, ExprType::kDateTime}, {12, ExprType::kBytes},
      {13, ExprType::kVarBytes}, {14, ExprType::kInteger},
      {15, ExprType::kBlob},     {16, ExprType::kBlob},
      {17, ExprType::kBlob},     {18, ExprType::kBlob},
      {19, ExprType::kBlob},     {20, ExprType::kBlob},
      {21, ExprType::kBlob},     {22, ExprType::kUnknown},
      {23, ExprType::kString},   {24, ExprType::kString},
      {25, ExprType::kLargeint}, {26, ExprType::kADT},
      {27, ExprType::kArray},    {28, ExprType::kUnknown},
      {29, ExprType::kUnknown},  {30, ExprType::kBlob},
      {31, ExprType::kBlob},     {32, ExprType::kUnknown},
      {33, ExprType::kUnknown},  {34, ExprType::kUnknown},
      {35, ExprType::kGuid},     {36, ExprType::kTimeStamp},
      {37, ExprType::kFMTBcd},   {0, ExprType::kUnknown},
      {38, ExprType::kUnknown},  {-1, ExprType::kUnknown},
  };
  for (const auto& [ordinal, type] : cases) {
    SCOPED_TRACE(ordinal);
    EXPECT_EQ(ExprTypeOfFieldType(ordinal), type);
  }
}

// Hand-built blocks: header + nodes + literals.
std::vector<uint8_t> Block(const std::vector<uint8_t>& nodes,
                           const std::vector<uint8_t>& literals) {
  // Builds a header around the given node and literal bytes: block size and literal start are
  // computed from the parts, so only the fields a case damages afterwards disagree.
  std::vector<uint8_t> b;
  size_t size = kExprHeaderSize + nodes.size() + literals.size();
  auto u16 = [&](size_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
  };
  u16(1);
  u16(size);
  // The node count is written as 1 whatever nodes holds.
  u16(1);
  u16(nodes.size());
  u16(kExprHeaderSize + nodes.size());
  b.insert(b.end(), nodes.begin(), nodes.end());
  b.insert(b.end(), literals.begin(), literals.end());
  return b;
}

// Class and operator go out as little-endian u32 and the words as u16. The caller picks the word
// count, so passing too few words builds the truncated-node case.
std::vector<uint8_t> NodeBytes(uint32_t cls, uint32_t op,
                               std::vector<uint16_t> words) {
  std::vector<uint8_t> b;
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(cls >> (8 * i)));
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(op >> (8 * i)));
  for (uint16_t w : words) {
    b.push_back(static_cast<uint8_t>(w));
    b.push_back(static_cast<uint8_t>(w >> 8));
  }
  return b;
}

// Nodes are laid end to end, so each node's offset is the total size of the ones before it. A
// binary node takes 12 bytes, which puts the leaf at offset 12 in the shared-child case.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(ExprTreeReaderTest, RefusesDamagedBlocks) {
  // A String constant with size 2 at literal offset 0, matching the two literal bytes 'a' and 0.
  std::vector<uint8_t> leaf = NodeBytes(5, 14, {1, 2, 0});
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
    const char* message;  // nullptr: accepted
  };
  std::vector<uint8_t> good = Block(leaf, {'a', 0});
  std::vector<uint8_t> bad_version = good;
  bad_version[0] = 2;
  std::vector<uint8_t> bad_size = good;
  // A block size of 99 no longer equals the real length of the vector.
  bad_size[2] = 99;
  std::vector<uint8_t> bad_literal = good;
  // A literal start of 11 points inside the node area, which ends at 10 + 14 = 24.
  bad_literal[8] = 11;
  // Refused cases: a root at offset 0 with no node there, a binary node with one word, a child at
  // 200, a unary node whose operand is itself, and both words of a binary node naming the same
  // leaf. An undefined class 7 and a function with argument list 0 are accepted as leaves.
  const Case cases[] = {
      {"sound leaf", good, nullptr},
      {"short", std::vector<uint8_t>(9, 0),
       "filter tree shorter than its header"},
      {"version", bad_version, "unknown filter tree version"},
      {"block size", bad_size, "filter tree header does not match its size"},
      {"literal start", bad_literal,
       "filter tree header does not match its size"},
      {"no nodes", Block({}, {}), "filter tree node outside the node area"},
      {"truncated words", Block(NodeBytes(2, 10, {12}), {}),
       "filter tree node outside the node area"},
      {"child outside", Block(NodeBytes(1, 9, {200}), {}),
       "filter tree node outside the node area"},
      {"self cycle", Block(NodeBytes(1, 9, {0}), {}),
       "filter tree node reached twice"},
      {"shared child", Block(Cat({NodeBytes(2, 10, {12, 12}), leaf}), {'a', 0}),
       "filter tree node reached twice"},
      {"list cycle",
       Block(
           Cat({NodeBytes(2, 31, {14, 14}), NodeBytes(11, 36, {26, 14}), leaf}),
           {'a', 0}),
       "filter tree node reached twice"},
      {"unknown class is a leaf", Block(NodeBytes(7, 1, {}), {}), nullptr},
      {"function without arguments", Block(NodeBytes(10, 35, {0, 0}), {'F', 0}),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Status st = ExprTreeReader::Check(c.block);
    if (c.message == nullptr) {
      EXPECT_TRUE(st.ok()) << st.message();
    } else {
      EXPECT_EQ(st.message(), c.message);
    }
  }
}

TEST(ExprTreeReaderTest, RefusesDeepNesting) {
  std::vector<uint8_t> nodes;
  // The chain has kExprMaxDepth + 1 nodes in total, one level more than Check allows.
  const int depth = kExprMaxDepth + 1;
  for (int i = 0; i < depth - 1; ++i) {
    // Each NOT node is 8 + 2 = 10 bytes, so node i points to the next at (i + 1) * 10 and the last
    // NOT points to the leaf.
    auto n = NodeBytes(1, 9, {static_cast<uint16_t>((i + 1) * 10)});
    nodes.insert(nodes.end(), n.begin(), n.end());
  }
  // A Boolean constant of size 2 reading the literal bytes 1 and 0.
  auto leaf = NodeBytes(5, 14, {5, 2, 0});
  nodes.insert(nodes.end(), leaf.begin(), leaf.end());
  EXPECT_EQ(ExprTreeReader::Check(Block(nodes, {1, 0})).message(),
            "filter tree nested too deeply");
}

TEST(ExprTreeReaderTest, LiteralsAreBoundsChecked) {
  // The literal area "ab" has no terminating zero. The constant claims 3 bytes, yet Check still
  // accepts the block, so literal bounds are only enforced by LiteralText and LiteralBytes.
  std::vector<uint8_t> block = Block(NodeBytes(5, 14, {1, 3, 0}), {'a', 'b'});
  ASSERT_TRUE(ExprTreeReader::Check(block).ok());
  ExprTreeReader r(block);
  // No zero ends the text inside the literal area, so reading text from offset 0 fails.
  EXPECT_FALSE(r.LiteralText(0).ok());
  EXPECT_FALSE(r.LiteralText(2).ok());
  // Two bytes at offset 0 exactly fill the area; three run past its end.
  EXPECT_TRUE(r.LiteralBytes(0, 2).ok());
  EXPECT_FALSE(r.LiteralBytes(0, 3).ok());
  // Offset 3 starts past the two-byte area even for zero bytes, while an empty read at offset 2,
  // the area's end, is allowed.
  EXPECT_FALSE(r.LiteralBytes(3, 0).ok());
  EXPECT_TRUE(r.LiteralBytes(2, 0).ok());
}

}  // namespace
}  // namespace platform
