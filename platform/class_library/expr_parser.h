// The filter parser: turns a filter text ("Qty > 5 AND Name = 'AB*'") into
// the compact expression tree that the table engine evaluates record by
// record.
//
// Tree layout (all numbers little-endian):
//
//   block      := header node* literal*
//   header     := version:u16 (=1) block_size:u16 node_count:u16
//                 node_area_size:u16 literal_start:u16
//   node       := class:u32 operator:u32 word:u16*
//
// Node offsets count from the first byte after the header; the root node
// is at offset 0. Literal offsets count from literal_start. The words
// after a node's class and operator depend on the class:
//
//   kUnary        operand
//   kBinary       left, right
//   kCompare      case_insensitive (0/1), partial_length, left, right
//   kField        field_number, literal offset of the zero-terminated name
//   kConstant     value_type, value_size, literal offset of the value
//   kFunction     literal offset of the zero-terminated name, argument list
//                 (0: no arguments)
//   kListElement  element, next list element (0: end of the list)
//
// Constant values by value type (the field-type ordinals): String,
// FixedChar, Guid zero-terminated text; Smallint, Word u16; Integer, AutoInc
// i32; Boolean u16 (not 0 is True); Float, Currency f64; BCD, FMTBcd the
// 34-byte packed decimal; Date i32 time-stamp day number; Time i32
// milliseconds since midnight; DateTime f64 time-stamp milliseconds;
// TimeStamp the 16-byte SQL time stamp.
//
// Syntax (keywords and function names in any case):
//   expr     := or
//   or       := and { OR and }
//   and      := not { AND not }
//   not      := NOT not | compare
//   compare  := sum [ (= | <> | < | > | <= | >=) sum
//                   | [NOT] LIKE sum | [NOT] IN ( expr {, expr} )
//                   | IS [NOT] NULL ]
//   sum      := product { (+ | -) product }
//   product  := unary { (* | /) unary }
//   unary    := - unary | + unary | primary
//   primary  := number | 'text' | TRUE | FALSE | NULL | ( expr )
//             | name ( [ expr {, expr} ] )     function call
//             | name | [name] | "name"          field
//
// Constants compared with a field (=, <>, <, >, <=, >=, LIKE, IN) are typed
// after the field: a text compared with a Date field is stored as a date,
// with an Integer field as an integer, and so on. "f = NULL" and
// "f IS NULL" give the is-blank node, "<> NULL" and "IS NOT NULL" the
// not-blank node. A Boolean field standing alone as a condition means
// "f <> False".
//
// Text comparisons (=, <>, LIKE between a field and a non-empty text) become
// compare nodes when foCaseInsensitive is set or, for = and <>, when the
// text ends in "*" and foNoPartialCompare is not set: the star is removed and
// the partial length set, so Name = 'AB*' keeps every name starting with AB.
// A LIKE mask keeps its trailing star (it already matches any tail there);
// stripping it would turn 'ab?d*' into "exactly four characters".
//
// Failures: a text that does not follow the syntax, an unknown field name, a
// field whose type cannot be filtered, a constant that cannot be converted
// to the compared field's type, or a tree beyond the format's 16-bit limits
// raise EDatabaseError with a message naming the problem.
#ifndef PLATFORM_CLASS_LIBRARY_EXPR_PARSER_H_
#define PLATFORM_CLASS_LIBRARY_EXPR_PARSER_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/text/format_settings.h"

namespace platform {

// The filter options the parser reads: a data set's foCaseInsensitive and
// foNoPartialCompare (the data set's option set converts to this).
struct ExprParserOptions {
  bool case_insensitive = false;    // foCaseInsensitive
  bool no_partial_compare = false;  // foNoPartialCompare
};

// Value types of the tree: the ordinals of the data-set field types. A
// field's type reaches the parser through ExprTypeOfFieldType.
enum class ExprType : uint8_t {
  kUnknown = 0,
  kString = 1,
  kSmallint = 2,
  kInteger = 3,
  kWord = 4,
  kBoolean = 5,
  kFloat = 6,
  kCurrency = 7,
  kBCD = 8,
  kDate = 9,
  kTime = 10,
  kDateTime = 11,
  kBytes = 12,
  kVarBytes = 13,
  kAutoInc = 14,
  kBlob = 15,
  kMemo = 16,
  kGraphic = 17,
  kFmtMemo = 18,
  kParadoxOle = 19,
  kDBaseOle = 20,
  kTypedBinary = 21,
  kCursor = 22,
  kFixedChar = 23,
  kWideString = 24,
  kLargeint = 25,
  kADT = 26,
  kArray = 27,
  kReference = 28,
  kDataSet = 29,
  kOraBlob = 30,
  kOraClob = 31,
  kVariant = 32,
  kInterface = 33,
  kIDispatch = 34,
  kGuid = 35,
  kTimeStamp = 36,
  kFMTBcd = 37,
};

// The field-type map a table hands to the parser: every type maps to itself
// except Currency to Float, AutoInc to Integer, the blob kinds to Blob,
// FixedChar and WideString to String; Cursor, Reference, DataSet, Variant,
// Interface, IDispatch (and ordinals past FMTBcd) map to kUnknown, which the
// parser refuses in a filter.
ExprType ExprTypeOfFieldType(int field_type_ordinal);

// Node classes and operator codes of the tree.
enum class ExprNodeClass : uint32_t {
  kUnary = 1,
  kBinary = 2,
  kCompare = 3,
  kField = 4,
  kConstant = 5,
  kFunction = 10,
  kListElement = 11,
};

enum class ExprOperator : uint32_t {
  kIsBlank = 1,
  kNotBlank = 2,
  kEqual = 3,
  kNotEqual = 4,
  kGreater = 5,
  kLess = 6,
  kGreaterOrEqual = 7,
  kLessOrEqual = 8,
  kNot = 9,
  kAnd = 10,
  kOr = 11,
  kField = 13,
  kConstant = 14,
  kNegate = 15,
  kAdd = 16,
  kSubtract = 17,
  kMultiply = 18,
  kDivide = 19,
  kModulus = 20,
  kRemainder = 21,
  kLike = 30,
  kIn = 31,
  kUpper = 33,
  kLower = 34,
  kFunction = 35,
  kListElement = 36,
};

// Layout constants of the tree block.
inline constexpr uint16_t kExprTreeVersion = 1;
inline constexpr size_t kExprHeaderSize = 10;
inline constexpr size_t kExprHeaderVersionOffset = 0;
inline constexpr size_t kExprHeaderBlockSizeOffset = 2;
inline constexpr size_t kExprHeaderNodeCountOffset = 4;
inline constexpr size_t kExprHeaderNodeAreaSizeOffset = 6;
inline constexpr size_t kExprHeaderLiteralStartOffset = 8;
static_assert(kExprHeaderLiteralStartOffset + 2 == kExprHeaderSize,
              "the literal start is the header's last word");
inline constexpr size_t kExprNodeFixedSize = 8;  // class:u32 operator:u32
// Only the low byte of a node's class and operator and of a constant's
// value type is significant.
inline constexpr uint32_t kExprCodeMask = 0xFF;
inline constexpr size_t kExprMaxBlockSize = 0xFFFF;
// Deepest nesting of nodes (list chains not counted) the parser produces and
// the evaluator accepts; keeps recursion far from the stack's end.
inline constexpr int kExprMaxDepth = 512;
// Sizes of fixed-size constant values.
inline constexpr size_t kExprBcdSize = 34;
inline constexpr size_t kExprSqlTimeStampSize = 16;

// Number of 16-bit words after the class and operator of a node of the
// class; -1 for a class the tree does not define.
int ExprNodeWordCount(uint32_t node_class);

// One node as read from a tree block.
struct ExprNode {
  uint32_t node_class = 0;  // low byte of the stored class
  uint32_t op = 0;          // low byte of the stored operator
  // The words after class and operator; unused ones are 0.
  std::array<uint16_t, 4> words{};
};

// Bounds-checked access to a tree block that may come from anywhere.
//
// Check accepts a block whose header is sound (version, sizes within the
// block, literal area after the nodes) and in which every node reachable
// from the root lies inside the node area with all its words, is reached
// only once (no shared nodes, no cycles), and nests at most kExprMaxDepth
// deep. A list chain ends at a next offset of 0 or at a node that is not a
// list element. Nodes of a class the tree does not define are leaves; the
// evaluator reports them. Failures are kCorruption with a short reason.
class ExprTreeReader {
 public:
  static Status Check(std::span<const uint8_t> data);

  // Precondition: Check(data) succeeded; data outlives the reader.
  explicit ExprTreeReader(std::span<const uint8_t> data);

  // Precondition: offset is a node Check reached (the root is offset 0).
  ExprNode Node(uint16_t offset) const;
  // Whether a node starts at offset with a readable class and operator.
  bool HasNode(uint16_t offset) const;
  // The zero-terminated text at a literal offset; kCorruption when no zero
  // ends it inside the literal area.
  Result<std::string_view> LiteralText(uint16_t offset) const;
  // size bytes at a literal offset; kCorruption past the literal area.
  Result<std::span<const uint8_t>> LiteralBytes(uint16_t offset,
                                                size_t size) const;

 private:
  std::span<const uint8_t> nodes_;
  std::span<const uint8_t> literals_;
};

// What the parser needs to know of one field of the filtered table.
struct ExprFieldInfo {
  int32_t field_no = 0;  // the table's field number (1-based)
  ExprType expr_type = ExprType::kUnknown;  // after ExprTypeOfFieldType
  std::string name;                         // the field's own spelling
};

// Field names and types of the table a filter is parsed for.
class ExprFieldSchema {
 public:
  virtual ~ExprFieldSchema() = default;
  // Finds the field named name (compared ignoring ASCII case). Returns false
  // when the table has no such field.
  virtual bool FindField(std::string_view name, ExprFieldInfo* out) const = 0;
};

// Parses a filter text at construction. Settings give the date, time and
// decimal formats of text constants typed after Date, Time, DateTime,
// TimeStamp and Float fields.
class TExprParser {
 public:
  TExprParser(const ExprFieldSchema& schema, std::string_view text,
              ExprParserOptions options, const TFormatSettings& settings);

  // The tree block (header, nodes, literals).
  const std::vector<uint8_t>& FilterData() const { return data_; }
  uint16_t DataSize() const { return static_cast<uint16_t>(data_.size()); }

 private:
  std::vector<uint8_t> data_;
};

}  // namespace platform

#endif  // PLATFORM_CLASS_LIBRARY_EXPR_PARSER_H_
