/*
 * Evaluates a parsed filter tree against one record. BuildFilterEvaluator trims the text, runs
 * TExprParser with the field schema and settings, and wraps the tree bytes in a TFilterEvaluator,
 * whose constructor checks the tree once. Each evaluation creates a Run, which walks the tree
 * recursively from node 0, reads field values through the FilterRecordSource and folds them with
 * the platform's variant operations. Nulls turn arithmetic into Null and comparisons into False.
 * EvaluateFilter turns the root value into pass or fail, with Empty counting as fail.
 */
#include "table_engine/filter_evaluator.h"

#include <bit>
#include <cmath>
#include <string>
#include <utility>

#include "platform/base/errors.h"
#include "platform/base/little_endian.h"
#include "platform/os/env.h"
#include "platform/text/bcd.h"
#include "platform/text/currency.h"
#include "platform/text/matches_mask.h"
#include "platform/text/string_utils.h"
#include "table_engine/errors.h"

namespace table_engine {

using platform::ExprNode;
using platform::ExprNodeClass;
using platform::ExprOperator;
using platform::ExprTreeReader;
using platform::ExprType;
using platform::TDateTime;
using platform::Variant;

namespace {

// Substitutes value for the first "%d" in format and throws the result as the table's filter
// error; format must contain "%d".
[[noreturn]] void FilterError(const char* format, int64_t value) {
  std::string m(format);
  size_t at = m.find("%d");
  m.replace(at, 2, std::to_string(value));
  throw EMemTableFilterError(m);
}

// Same for a "%s" placeholder and a text value such as a function name or a tree-check message.
[[noreturn]] void FilterError(const char* format, std::string_view value) {
  std::string m(format);
  size_t at = m.find("%s");
  m.replace(at, 2, value);
  throw EMemTableFilterError(m);
}

// ------------------------------------------------ variant operations used

using platform::VariantContext;

// Empty (no value at all) counts as null in every null check of the evaluator, so a missing
// argument list behaves like a null one.
bool IsNull(const Variant& v) { return v.IsNull() || v.IsEmpty(); }
Variant VNull() { return Variant::Null(); }
Variant VEmpty() { return Variant(); }
Variant VBool(bool b) { return Variant(b); }
Variant VWord(uint16_t w) { return Variant::FromWord(w); }
Variant VInt(int32_t i) { return Variant(i); }
Variant VDouble(double d) { return Variant(d); }
Variant VDate(TDateTime d) { return Variant::FromDate(d); }
Variant VString(std::string s) { return Variant(std::move(s)); }

bool VIsArray(const Variant& v) { return v.IsArray(); }
// The bound difference is widened to 64 bits so it cannot overflow. Bounds 1..3 give 3, and bounds
// 0..-1 give 0.
size_t VArrayCount(const Variant& v) {
  int64_t n = int64_t{v.ArrayHighBound()} - v.ArrayLowBound() + 1;
  return n > 0 ? static_cast<size_t>(n) : 0;
}
// i counts from 0 whatever the low bound is: i = 0 of an array bounded 1..3 reads element 1.
const Variant& VArrayItem(const Variant& v, size_t i) {
  return v.Element(
      static_cast<int32_t>(v.ArrayLowBound() + static_cast<int64_t>(i)));
}
bool VIsEmpty(const Variant& v) { return v.IsEmpty(); }
Variant VArray(std::vector<Variant> values) {
  return platform::VarArrayOf(std::move(values));
}

// kNotEqual is true for every relationship except vrEqual, so any relationship other than the
// three named passes != and fails every other operator.
bool VCompareOp(ExprOperator op, const Variant& l, const Variant& r,
                const VariantContext& ctx) {
  platform::TVariantRelationship rel = platform::VarCompareValue(l, r, ctx);
  using R = platform::TVariantRelationship;
  switch (op) {
    case ExprOperator::kEqual:
      return rel == R::vrEqual;
    case ExprOperator::kNotEqual:
      return rel != R::vrEqual;
    case ExprOperator::kGreater:
      return rel == R::vrGreaterThan;
    case ExprOperator::kLess:
      return rel == R::vrLessThan;
    case ExprOperator::kGreaterOrEqual:
      return rel == R::vrGreaterThan || rel == R::vrEqual;
    case ExprOperator::kLessOrEqual:
      return rel == R::vrLessThan || rel == R::vrEqual;
    default:
      return false;
  }
}

Variant VArith(ExprOperator op, const Variant& l, const Variant& r,
               const VariantContext& ctx) {
  switch (op) {
    case ExprOperator::kAdd:
      return platform::VarAdd(l, r, ctx);
    case ExprOperator::kSubtract:
      return platform::VarSubtract(l, r, ctx);
    case ExprOperator::kMultiply:
      return platform::VarMultiply(l, r, ctx);
    case ExprOperator::kDivide:
      return platform::VarDivide(l, r, ctx);
    default:  // modulus and remainder are both the variant modulus
      return platform::VarMod(l, r, ctx);
  }
}

std::string VToStr(const Variant& v, const VariantContext& ctx) {
  return platform::VarToStr(v, ctx);
}
// Empty reads as false, so a root that yields no value fails the filter instead of raising.
bool VToBool(const Variant& v, const VariantContext& ctx) {
  if (v.IsEmpty()) return false;
  return v.AsBoolean(ctx);  // Null raises the conversion error
}
TDateTime VToDateTime(const Variant& v, const VariantContext& ctx) {
  return v.AsDate(ctx);
}
int64_t VToInt(const Variant& v, const VariantContext& ctx) {
  return v.AsInteger(ctx);
}

// Decimal constants become currency values; an invalid BCD, or one outside the currency range,
// raises the BCD overflow error.
Variant VCurrencyFromBcd(const platform::TBcd& bcd) {
  platform::Currency c;
  if (!platform::IsValidBcd(bcd) || !platform::BCDToCurr(bcd, c)) {
    throw platform::EBcdOverflowException(platform::kSBcdOverflow);
  }
  return Variant(c);
}

// Only ASCII letters change and all other bytes pass through, unlike the AnsiUpperCase that
// Compare uses.
std::string AsciiUpper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}
std::string AsciiLower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// The first character of a date or time format that is neither a letter,
// a blank nor a quote: the separator the format writes; 0 when none.
char FormatSeparator(std::string_view format) {
  for (char c : format) {
    unsigned char u = static_cast<unsigned char>(c);
    bool letter = (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
    // "dd/mm/yyyy" gives '/' and "hh:nn" gives ':'; control characters and bytes of 0x80 and above
    // are skipped.
    if (!letter && u > ' ' && u < 0x80 && c != '\'' && c != '"') return c;
  }
  return 0;
}

// Local wall-clock time: microseconds since the Unix epoch, shifted by the local UTC offset at
// that instant.
TDateTime SystemNow() {
  platform::Env* env = platform::Env::Default();
  int64_t micros = env->NowMicros();
  return platform::UnixMicrosToDateTime(micros,
                                        env->LocalUtcOffsetSeconds(micros));
}

}  // namespace

// One evaluation over one record.
class TFilterEvaluator::Run {
 public:
  // Run keeps references to the owner's settings and clock and to record, so those must outlive
  // it; with no settings given, the local format settings are used.
  Run(const TFilterEvaluator& owner, FilterRecordSource& record)
      : reader_(owner.data_),
        record_(record),
        fs_(owner.settings_.settings != nullptr
                ? *owner.settings_.settings
                : platform::LocalFormatSettings()),
        now_(owner.settings_.now) {
    // Every variant operation of this run gets the chosen format settings and the owner's
    // string-compare choice through ctx_.
    ctx_.settings = &fs_;
    ctx_.compare_strings = owner.settings_.compare_strings;
  }

  // Dispatches on the node class, and a class outside the seven handled raises with its number.
  // List elements are passed by position because List walks the chain from that node.
  Variant Node(uint16_t at) {
    ExprNode n = reader_.Node(at);
    switch (n.node_class) {
      case static_cast<uint32_t>(ExprNodeClass::kUnary):
        return Unary(n);
      case static_cast<uint32_t>(ExprNodeClass::kBinary):
        return Binary(n);
      case static_cast<uint32_t>(ExprNodeClass::kCompare):
        return Compare(n);
      case static_cast<uint32_t>(ExprNodeClass::kField):
        return Field(n);
      case static_cast<uint32_t>(ExprNodeClass::kConstant):
        return Constant(n);
      case static_cast<uint32_t>(ExprNodeClass::kFunction):
        return Function(n);
      case static_cast<uint32_t>(ExprNodeClass::kListElement):
        return List(at);
      default:
        FilterError(kSFilterClassOutOfRange, n.node_class);
    }
  }

 private:
  [[noreturn]] static void Damaged(const platform::Status& st) {
    FilterError(kSFilterInvalidTree, st.message());
  }

  // Blank tests treat null and Empty alike and never yield Null. The other operators return Null
  // for a null operand, and an unknown operator gives Empty, which a filter reads as false.
  Variant Unary(const ExprNode& n) {
    Variant v = Node(n.words[0]);
    switch (static_cast<ExprOperator>(n.op)) {
      case ExprOperator::kIsBlank:
        return VBool(IsNull(v));
      case ExprOperator::kNotBlank:
        return VBool(!IsNull(v));
      case ExprOperator::kNot:
        return IsNull(v) ? VNull() : platform::VarNot(v, ctx_);
      case ExprOperator::kNegate:
        return IsNull(v) ? VNull() : platform::VarNegate(v, ctx_);
      case ExprOperator::kUpper:
        return IsNull(v) ? VNull() : VString(AsciiUpper(VToStr(v, ctx_)));
      case ExprOperator::kLower:
        return IsNull(v) ? VNull() : VString(AsciiLower(VToStr(v, ctx_)));
      default:
        return VEmpty();
    }
  }

  // Both operands are evaluated before the operator is examined, so field reads and errors on
  // either side always happen. A null side makes comparisons, AND, OR, LIKE and IN False and
  // arithmetic Null; so NOT (Qty > 5) passes a record whose Qty is null.
  Variant Binary(const ExprNode& n) {
    Variant l = Node(n.words[0]);
    Variant r = Node(n.words[1]);
    ExprOperator op = static_cast<ExprOperator>(n.op);
    switch (op) {
      case ExprOperator::kEqual:
      case ExprOperator::kNotEqual:
      case ExprOperator::kGreater:
      case ExprOperator::kLess:
      case ExprOperator::kGreaterOrEqual:
      case ExprOperator::kLessOrEqual:
        if (IsNull(l) || IsNull(r)) return VBool(false);
        return VBool(VCompareOp(op, l, r, ctx_));
      case ExprOperator::kAnd:
        // This is not three-valued logic: True OR Null is False, just like False AND Null.
        if (IsNull(l) || IsNull(r)) return VBool(false);
        return VBool(VToBool(platform::VarAnd(l, r, ctx_), ctx_));
      case ExprOperator::kOr:
        if (IsNull(l) || IsNull(r)) return VBool(false);
        return VBool(VToBool(platform::VarOr(l, r, ctx_), ctx_));
      case ExprOperator::kAdd:
      case ExprOperator::kSubtract:
      case ExprOperator::kMultiply:
      case ExprOperator::kDivide:
      case ExprOperator::kModulus:
      case ExprOperator::kRemainder:
        if (IsNull(l) || IsNull(r)) return VNull();
        return VArith(op, l, r, ctx_);
      case ExprOperator::kLike:
        if (IsNull(l) || IsNull(r)) return VBool(false);
        return VBool(platform::MatchesMask(VToStr(l, ctx_), VToStr(r, ctx_)));
      case ExprOperator::kIn: {
        if (IsNull(l) || IsNull(r)) return VBool(false);
        // The array is scanned up to its first Empty entry. For Qty IN (5, 7) with Qty 7, the code
        // compares against 5 and then 7, and returns True.
        if (VIsArray(r)) {
          size_t count = VArrayCount(r);
          for (size_t i = 0; i < count; ++i) {
            Variant item = VArrayItem(r, i);
            if (VIsEmpty(item)) break;
            // A null entry equals nothing, as a null side of = gives False.
            if (IsNull(item)) continue;
            if (VCompareOp(ExprOperator::kEqual, l, item, ctx_))
              return VBool(true);
          }
          return VBool(false);
        }
        // A single value on the right, as IN (5) gives, is a plain equality test.
        return VBool(VCompareOp(ExprOperator::kEqual, l, r, ctx_));
      }
      default:
        FilterError(kSFilterOperatorNotSupported, n.op);
    }
  }

  // Compare nodes carry flags and operands: words[0] of 1 upper-cases both sides, a non-zero
  // words[1] cuts both sides to that length, and the operands are at words[2] and words[3]. Both
  // sides are compared as text.
  Variant Compare(const ExprNode& n) {
    Variant l = Node(n.words[2]);
    Variant r = Node(n.words[3]);
    if (IsNull(l) || IsNull(r)) return VBool(false);
    std::string ls = VToStr(l, ctx_);
    std::string rs = VToStr(r, ctx_);
    switch (static_cast<ExprOperator>(n.op)) {
      case ExprOperator::kEqual:
      case ExprOperator::kNotEqual: {
        if (n.words[0] == 1) {
          ls = platform::AnsiUpperCase(ls);
          rs = platform::AnsiUpperCase(rs);
        }
        // With words[1] = 2, 'ABCDEF' and 'AB*' both become 'AB' and compare equal.
        if (n.words[1] != 0) {
          ls.resize(std::min<size_t>(ls.size(), n.words[1]));
          rs.resize(std::min<size_t>(rs.size(), n.words[1]));
        }
        bool equal = ls == rs;
        return VBool(static_cast<ExprOperator>(n.op) == ExprOperator::kEqual
                         ? equal
                         : !equal);
      }
      case ExprOperator::kLike:
        // The mask as written: neither upper-cased nor cut.
        return VBool(platform::MatchesMask(ls, rs));
      default:
        FilterError(kSFilterOperatorNotSupported, n.op);
    }
  }

  // The field number is at words[0] and the literal holding the name at words[1]; an unreadable
  // name raises the invalid-tree error.
  Variant Field(const ExprNode& n) {
    if (n.op != static_cast<uint32_t>(ExprOperator::kField)) {
      FilterError(kSFilterUnknownOperator, n.op);
    }
    auto name = reader_.LiteralText(n.words[1]);
    if (!name.ok()) Damaged(name.status());
    return record_.FieldValue(n.words[0], name.value());
  }

  // words[1] is the constant's stored length, so a constant shorter than its type raises before
  // any byte is read.
  std::span<const uint8_t> ConstBytes(const ExprNode& n, size_t need) {
    if (n.words[1] < need) {
      Damaged(platform::Status::Corruption("constant shorter than its type"));
    }
    auto bytes = reader_.LiteralBytes(n.words[2], need);
    if (!bytes.ok()) Damaged(bytes.status());
    return bytes.value();
  }

  Variant Constant(const ExprNode& n) {
    // A constant node with another operator yields Empty, which the filter takes as false.
    if (n.op != static_cast<uint32_t>(ExprOperator::kConstant)) return VEmpty();
    // Only the type-code bits of words[0] choose how the bytes are read.
    uint16_t type = n.words[0] & platform::kExprCodeMask;
    switch (static_cast<ExprType>(type)) {
      case ExprType::kString:
      case ExprType::kFixedChar:
      case ExprType::kGuid: {
        auto text = reader_.LiteralText(n.words[2]);
        if (!text.ok()) Damaged(text.status());
        return VString(std::string(text.value()));
      }
      case ExprType::kSmallint:
      case ExprType::kWord:
        return VWord(platform::ByteReader(ConstBytes(n, 2)).U16());
      case ExprType::kInteger:
      case ExprType::kAutoInc:
        return VInt(platform::ByteReader(ConstBytes(n, 4)).I32());
      case ExprType::kBoolean:
        return VBool(platform::ByteReader(ConstBytes(n, 2)).U16() != 0);
      // Float and currency constants both arrive as the bit pattern of an 8-byte double.
      case ExprType::kFloat:
      case ExprType::kCurrency:
        return VDouble(
            std::bit_cast<double>(platform::ByteReader(ConstBytes(n, 8)).U64()));
      case ExprType::kBCD:
      case ExprType::kFMTBcd: {
        // Byte 0 holds the precision, byte 1 the sign and places, and the digit bytes follow; the
        // result is a currency value.
        std::span<const uint8_t> b = ConstBytes(n, platform::kExprBcdSize);
        platform::TBcd bcd;
        bcd.Precision = b[0];
        bcd.SignSpecialPlaces = b[1];
        for (size_t i = 0; i < sizeof bcd.Fraction; ++i)
          bcd.Fraction[i] = b[2 + i];
        return VCurrencyFromBcd(bcd);
      }
      case ExprType::kDate: {
        // The 4 bytes are a day number; a time of 0 puts the value at midnight.
        platform::TTimeStamp ts;
        ts.Date = platform::ByteReader(ConstBytes(n, 4)).I32();
        ts.Time = 0;
        return VDate(platform::TimeStampToDateTime(ts));
      }
      case ExprType::kTime: {
        // Milliseconds of the day become the time of day zero, the value a
        // Time field reads as.
        int32_t ms = platform::ByteReader(ConstBytes(n, 4)).I32();
        // If kMSecsPerDay is 86400000, noon (43200000) gives 0.5; a value of a whole day or more,
        // or a negative one, raises.
        if (ms < 0 || ms >= platform::kMSecsPerDay) {
          throw platform::EConvertError("'" + std::to_string(ms) +
                                        ".0' is not a valid timestamp");
        }
        return VDate(static_cast<double>(ms) / platform::kMSecsPerDay);
      }
      case ExprType::kDateTime: {
        // The stored double is rounded to whole milliseconds before any check.
        double ms = std::round(
            std::bit_cast<double>(platform::ByteReader(ConstBytes(n, 8)).U64()));
        // Checked before the conversion to an integer, which would be
        // undefined for NaN or out-of-range values.
        if (!(ms >= 0 && ms < 9.3e18)) {
          throw platform::EConvertError(
              std::string(platform::kSDateEncodeError));
        }
        return VDate(platform::TimeStampToDateTime(
            platform::MSecsToTimeStamp(static_cast<int64_t>(ms))));
      }
      case ExprType::kTimeStamp: {
        // The fields are read in order: year, month, day, hour, minute and second as 16-bit
        // values, then 32-bit fractions.
        platform::ByteReader in(ConstBytes(n, platform::kExprSqlTimeStampSize));
        platform::TSQLTimeStamp ts;
        ts.Year = static_cast<int16_t>(in.U16());
        ts.Month = in.U16();
        ts.Day = in.U16();
        ts.Hour = in.U16();
        ts.Minute = in.U16();
        ts.Second = in.U16();
        ts.Fractions = in.U32();
        return VDate(platform::SQLTimeStampToDateTime(ts));
      }
      default:
        FilterError(kSFilterUnknownFieldType, type);
    }
  }

  // A list-element chain: two or more values give an array (nested arrays
  // spread out up to their first Empty entry); one value gives that value.
  Variant List(uint16_t at) {
    // (1, 2, 3) walks three elements into a 3-entry array, and (5) yields the plain value 5.
    std::vector<Variant> values;
    for (;;) {
      ExprNode n = reader_.Node(at);
      if (n.op != static_cast<uint32_t>(ExprOperator::kListElement)) {
        FilterError(kSFilterOperatorNotSupported, n.op);
      }
      Variant v = Node(n.words[0]);
      if (VIsArray(v)) {
        size_t count = VArrayCount(v);
        for (size_t i = 0; i < count; ++i) {
          Variant item = VArrayItem(v, i);
          if (VIsEmpty(item)) break;
          values.push_back(std::move(item));
        }
      } else {
        values.push_back(std::move(v));
      }
      // The chain ends at a zero link, a link outside the tree or a node of another class, so a
      // bad link ends the walk without raising.
      uint16_t next = n.words[1];
      if (next == 0 || !reader_.HasNode(next) ||
          reader_.Node(next).node_class !=
              static_cast<uint32_t>(ExprNodeClass::kListElement)) {
        break;
      }
      at = next;
    }
    // This happens only when every element was an array with no entries before its first Empty.
    if (values.empty()) return VEmpty();
    if (values.size() == 1) return std::move(values[0]);
    return VArray(std::move(values));
  }

  // Argument I of a function's argument value; a value that is not a list
  // of enough entries is a missing parameter.
  Variant Arg(const Variant& args, size_t i, const std::string& name) {
    // A single non-list argument also fails here, so SUBSTRING('x') raises the invalid-parameter
    // error.
    if (!VIsArray(args) || i >= VArrayCount(args)) {
      FilterError(kSFilterInvalidParameter, name);
    }
    return VArrayItem(args, i);
  }

  Variant Function(const ExprNode& n) {
    if (n.op != static_cast<uint32_t>(ExprOperator::kFunction)) {
      FilterError(kSFilterOperatorNotSupported, n.op);
    }
    auto raw_name = reader_.LiteralText(n.words[0]);
    if (!raw_name.ok()) Damaged(raw_name.status());
    // Names are matched in upper case, so year(Day) and YEAR(Day) both resolve.
    std::string name = platform::AnsiUpperCase(raw_name.value());
    enum class F {
      kUpper,
      kLower,
      kSubstring,
      kTrim,
      kTrimLeft,
      kTrimRight,
      kGetDate,
      kYear,
      kMonth,
      kDay,
      kHour,
      kMinute,
      kSecond,
      kDate,
      kTime
    };
    static constexpr std::pair<std::string_view, F> kNames[] = {
        {"UPPER", F::kUpper},         {"LOWER", F::kLower},
        {"SUBSTRING", F::kSubstring}, {"TRIM", F::kTrim},
        {"TRIMLEFT", F::kTrimLeft},   {"TRIMRIGHT", F::kTrimRight},
        {"GETDATE", F::kGetDate},     {"YEAR", F::kYear},
        {"MONTH", F::kMonth},         {"DAY", F::kDay},
        {"HOUR", F::kHour},           {"MINUTE", F::kMinute},
        {"SECOND", F::kSecond},       {"DATE", F::kDate},
        {"TIME", F::kTime},
    };
    const F* f = nullptr;
    // The table is searched linearly; an unknown name raises with its upper-cased spelling.
    for (const auto& [text, id] : kNames) {
      if (name == text) f = &id;
    }
    if (f == nullptr) FilterError(kSFilterInvalidFunctionName, name);

    // A call with no argument link gets Empty, which counts as null. Only GETDATE, DATE and TIME
    // go on in that case; every other function returns Null.
    Variant args = n.words[1] == 0 ? VEmpty() : Node(n.words[1]);
    if (*f != F::kGetDate && *f != F::kDate && *f != F::kTime && IsNull(args)) {
      return VNull();
    }
    switch (*f) {
      case F::kUpper:
        return VString(AsciiUpper(VToStr(args, ctx_)));
      case F::kLower:
        return VString(AsciiLower(VToStr(args, ctx_)));
      case F::kTrim:
        return VString(platform::Trim(VToStr(args, ctx_)));
      case F::kTrimLeft:
        return VString(platform::TrimLeft(VToStr(args, ctx_)));
      case F::kTrimRight:
        return VString(platform::TrimRight(VToStr(args, ctx_)));
      case F::kSubstring:
        return Substring(args, name);
      case F::kGetDate:
        // When an injected clock is set, it replaces the system time, so results can be repeated.
        return VDate(now_ ? now_() : SystemNow());
      case F::kYear:
      case F::kMonth:
      case F::kDay: {
        uint16_t y, m, d;
        // The argument is read as a date-time; YEAR of a Day of 2005-03-01 gives the word 2005.
        platform::DecodeDate(VToDateTime(args, ctx_), y, m, d);
        return VWord(*f == F::kYear ? y : *f == F::kMonth ? m : d);
      }
      case F::kHour:
      case F::kMinute:
      case F::kSecond: {
        uint16_t h, mi, s, ms;
        platform::DecodeTime(VToDateTime(args, ctx_), h, mi, s, ms);
        return VWord(*f == F::kHour ? h : *f == F::kMinute ? mi : s);
      }
      case F::kDate:
      case F::kTime: {
        // Two arguments are text and format: DATE('01.03.2005', 'dd.mm.yyyy') is read with '.' as
        // the date separator.
        if (VIsArray(args)) {
          Variant text_arg = Arg(args, 0, name);
          Variant format_arg = Arg(args, 1, name);
          std::string text = VToStr(text_arg, ctx_);
          std::string format = VToStr(format_arg, ctx_);
          // A modified copy: the caller's settings stay as they are. The
          // format's own separator is the one the text is read with, so the
          // result does not hang on the host's separator.
          platform::TFormatSettings local = fs_;
          char separator = FormatSeparator(format);
          if (*f == F::kDate) {
            local.ShortDateFormat = format;
            if (separator != 0) local.DateSeparator = separator;
            return VDate(platform::StrToDate(text, local));
          }
          local.ShortTimeFormat = format;
          if (separator != 0) local.TimeSeparator = separator;
          return VDate(platform::StrToTime(text, local));
        }
        // One argument: DATE keeps the whole-day part as an integer and TIME keeps the fraction as
        // a double, so 38412.75 gives 38412 and 0.75. A day outside the int32 range raises.
        TDateTime dt = VToDateTime(args, ctx_);
        if (*f == F::kDate) {
          double day = std::trunc(dt);
          if (!(day >= -2147483648.0 && day <= 2147483647.0)) {
            throw platform::EConvertError(
                std::string(platform::kSDateEncodeError));
          }
          return VInt(static_cast<int32_t>(day));
        }
        return VDouble(dt - std::trunc(dt));
      }
    }
    return VEmpty();
  }

  // SUBSTRING(text, start[, length]); a start written "s,l" carries the
  // length when the length is 0 or missing.
  Variant Substring(const Variant& args, const std::string& name) {
    // A null text gives Null whatever the other arguments are.
    Variant text_arg = Arg(args, 0, name);
    if (IsNull(text_arg)) return VNull();
    std::string text = VToStr(text_arg, ctx_);
    Variant start_arg = Arg(args, 1, name);
    std::string start_text = VToStr(start_arg, ctx_);
    int64_t start;
    int64_t length = 0;
    // A null third argument counts as a missing length.
    if (VArrayCount(args) > 2 && !IsNull(VArrayItem(args, 2))) {
      length = VToInt(VArrayItem(args, 2), ctx_);
    }
    // SUBSTRING('ABCDEF', '2,3') with no length gives start 2 and length 3, which yields 'BCD'.
    size_t comma = start_text.find(',');
    if (comma != std::string::npos) {
      start = platform::StrToInt(platform::Trim(start_text.substr(0, comma)));
      if (length == 0) {
        length =
            platform::StrToInt(platform::Trim(start_text.substr(comma + 1)));
      }
    } else {
      start = VToInt(start_arg, ctx_);
      // Without a length the rest of the text is taken: start 3 of 'ABCDEF' gives 'CDEF'.
      if (length == 0) length = static_cast<int64_t>(text.size());
    }
    // Copy semantics: a start below 1 counts from 1, past the end gives ''.
    if (start < 1) start = 1;
    if (length <= 0 || start > static_cast<int64_t>(text.size())) {
      return VString(std::string());
    }
    size_t from = static_cast<size_t>(start - 1);
    // The length is capped at the characters left, so 'ABC' from 2 for 10 gives 'BC'.
    size_t count = static_cast<size_t>(
        std::min<int64_t>(length, static_cast<int64_t>(text.size() - from)));
    return VString(text.substr(from, count));
  }

  // reader_ reads the owner's tree bytes, while record_, fs_ and now_ are references; none of them
  // may outlive what they refer to.
  ExprTreeReader reader_;
  FilterRecordSource& record_;
  const platform::TFormatSettings& fs_;
  const std::function<TDateTime()>& now_;
  platform::VariantContext ctx_;
};

// A bad tree raises the invalid-tree filter error here, when the evaluator is built, rather than
// during an evaluation.
TFilterEvaluator::TFilterEvaluator(std::vector<uint8_t> data,
                                   FilterEvalSettings settings)
    : data_(std::move(data)), settings_(std::move(settings)) {
  platform::Status st = ExprTreeReader::Check(data_);
  if (!st.ok()) FilterError(kSFilterInvalidTree, st.message());
}

// Each call uses a fresh Run, so evaluations share only the tree and settings; node 0 is the root.
Variant TFilterEvaluator::EvaluateRoot(FilterRecordSource& record) const {
  Run run(*this, record);
  return run.Node(0);
}

bool TFilterEvaluator::EvaluateFilter(FilterRecordSource& record) const {
  // The root is converted using the settings alone, without the compare_strings choice.
  platform::VariantContext ctx;
  ctx.settings = settings_.settings;
  return VToBool(EvaluateRoot(record), ctx);
}

std::unique_ptr<TFilterEvaluator> BuildFilterEvaluator(
    const platform::ExprFieldSchema& schema, std::string_view text,
    platform::ExprParserOptions options, FilterEvalSettings settings) {
  // Blank or all-space text gives nullptr rather than an evaluator, and callers must check for it.
  std::string trimmed = platform::Trim(text);
  if (trimmed.empty()) return nullptr;
  const platform::TFormatSettings& fs = settings.settings != nullptr
                                            ? *settings.settings
                                            : platform::LocalFormatSettings();
  std::vector<uint8_t> tree;
  try {
    platform::TExprParser parser(schema, trimmed, options, fs);
    tree = parser.FilterData();
  } catch (const EMemTableFilterError&) {
    throw;
  } catch (const platform::EDatabaseError& e) {
    // The parser's message, as the table's filter error.
    throw EMemTableFilterError(e.Message());
  }
  // settings moves into the evaluator; fs was needed only while parsing.
  return std::make_unique<TFilterEvaluator>(std::move(tree),
                                            std::move(settings));
}

}  // namespace table_engine
