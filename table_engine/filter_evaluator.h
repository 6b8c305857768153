// Evaluation of parsed filter expressions against one record at a time.
//
// A TFilterEvaluator holds the tree block of one filter text (as
// platform::TExprParser builds it) and answers, for the record a
// FilterRecordSource shows, whether the record passes. The table engine's
// record test wraps it (the state switch to dsFilter, master-detail and the
// OnFilterRecord event stay with the table).
//
// Null rules ("null" is a Null or Empty value): comparisons, AND, OR, LIKE
// and IN with a null side give False; arithmetic, NOT, unary minus and the
// functions other than GETDATE, DATE and TIME give Null for a null operand;
// a Null root value fails the final conversion to Boolean with the variant
// conversion error, an Empty root gives False.
//
// Failures: EMemTableFilterError with these messages:
//   "iClass Out of range (%d)"      node of a class the tree does not define
//   "Operator not supported (%d)."  operator not valid for its node class
//   "Unknown operator (%d)"         field node with another operator
//   "Unknown fieldtype (%d)"        constant of a value type without a reading
//   "Invalid function name %s"      function other than those listed below
//   "Invalid or missing parameter for function %s"
//                                   SUBSTRING without its text argument, DATE
//                                   or TIME with one of two arguments missing
//   "Invalid filter expression (%s)"  a damaged tree block (bounds, cycles,
//                                   shared nodes, nesting), at construction
// Other platform errors (conversion errors of values, a malformed LIKE mask,
// a field name the table does not have) pass unchanged. Nothing is left
// changed by a failure.
//
// Deliberate departures from the class library's evaluator, each to avoid a
// wrong result or unbounded work:
// - IN and argument lists have no fixed 51-entry limit; they grow.
// - A one-value list keeps its value instead of turning it into text, so
//   YEAR(Day) or Price IN (1.5) do not pass through the date and number
//   formats (which would lose precision, or the century of a two-digit-year
//   format).
// - DATE and TIME with a format take explicit settings, never a global,
//   and read the text with the format's own separator ("d/m/yyyy" reads
//   1/3/2005 whatever the host's date separator).
// - A null entry of an IN list equals nothing.
// - The operands of a LIKE compare node are evaluated once, not twice.
// - SQL time-stamp constants read as date-time values.
// - SUBSTRING of a null text gives Null, like the other functions.
#ifndef TABLE_ENGINE_FILTER_EVALUATOR_H_
#define TABLE_ENGINE_FILTER_EVALUATOR_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/class_library/expr_parser.h"
#include "platform/class_library/variant.h"
#include "platform/text/date_time.h"
#include "platform/text/format_settings.h"

namespace table_engine {

inline constexpr char kSFilterClassOutOfRange[] = "iClass Out of range (%d)";
inline constexpr char kSFilterOperatorNotSupported[] =
    "Operator not supported (%d).";
inline constexpr char kSFilterUnknownOperator[] = "Unknown operator (%d)";
inline constexpr char kSFilterUnknownFieldType[] = "Unknown fieldtype (%d)";
inline constexpr char kSFilterInvalidFunctionName[] =
    "Invalid function name %s";
inline constexpr char kSFilterInvalidParameter[] =
    "Invalid or missing parameter for function %s";
inline constexpr char kSFilterInvalidTree[] = "Invalid filter expression (%s)";

// The record under test, as the evaluator reads it.
class FilterRecordSource {
 public:
  virtual ~FilterRecordSource() = default;
  // The value of the field named `name` (field_no: the number the parser
  // recorded) of the record under test; a Null variant when the field is
  // null. Raises the table's error for a name it does not have.
  virtual platform::Variant FieldValue(int32_t field_no,
                                       std::string_view name) = 0;
};

// What the evaluation takes from outside the tree.
struct FilterEvalSettings {
  // Formats of conversions between text, numbers and dates (DATE, TIME and
  // the conversions of values to text); never modified.
  const platform::TFormatSettings* settings = nullptr;  // nullptr: local
  // Comparison of two texts in the variant comparisons (=, <, IN, ...);
  // unset: byte by byte. The table passes its locale comparison.
  std::function<int(std::string_view, std::string_view)> compare_strings;
  // The clock of GETDATE; unset: the system clock in local time.
  std::function<platform::TDateTime()> now;
};

class TFilterEvaluator {
 public:
  // Takes a tree block and checks its structure; a damaged block raises
  // EMemTableFilterError "Invalid filter expression (...)".
  explicit TFilterEvaluator(std::vector<uint8_t> data,
                            FilterEvalSettings settings = {});

  // The filter's verdict for the record `record` shows: the root's value
  // converted to Boolean.
  bool EvaluateFilter(FilterRecordSource& record) const;

  // The root's value itself (tests, and callers that want the value).
  platform::Variant EvaluateRoot(FilterRecordSource& record) const;

  const std::vector<uint8_t>& Data() const { return data_; }

 private:
  class Run;

  std::vector<uint8_t> data_;
  FilterEvalSettings settings_;
};

// What a table does to build its filter: the text is trimmed; an empty text
// gives no filter (nullptr); otherwise the parser builds the tree for the
// table's fields and options. A text the parser refuses raises
// EMemTableFilterError with the parser's message (a kind of the parser's
// EDatabaseError, so callers catching that still catch it).
std::unique_ptr<TFilterEvaluator> BuildFilterEvaluator(
    const platform::ExprFieldSchema& schema, std::string_view text,
    platform::ExprParserOptions options, FilterEvalSettings settings = {});

}  // namespace table_engine

#endif  // TABLE_ENGINE_FILTER_EVALUATOR_H_
