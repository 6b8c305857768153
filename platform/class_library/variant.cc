/*
 * Implements a tagged value type that can hold empty, null, boolean, integer, currency, floating,
 * date, string or one-dimensional array values, and the operators that mix them. Every operator
 * first sorts each operand into a coarse Kind. It then settles Null, Empty and string operands,
 * either by propagating them or by converting them to the other operand's kind. The rest runs as
 * 64-bit integer, currency or double arithmetic. Conversions go through the As* accessors, which
 * parse strings using the caller's VariantContext settings and throw typed cast or overflow
 * errors. Arrays share their storage between copies until one of them is written.
 */
#include "platform/class_library/variant.h"

#include <cassert>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/text/locale_compare.h"

namespace platform {
namespace {

// Message texts for the floating-point and integer-division exceptions thrown below.
constexpr char kSDivByZero[] = "Division by zero";
constexpr char kSInvalidOp[] = "Invalid floating point operation";
constexpr char kSZeroDivide[] = "Floating point division by zero";
constexpr char kSOverflow[] = "Floating point overflow";

// Splices `a` and `b` into the first and second "%s" of `pattern`. The pattern must contain two
// "%s" markers; any other text is copied unchanged.
std::string Format2(const char* pattern, const std::string& a,
                    const std::string& b) {
  std::string out;
  std::string_view p(pattern);
  const size_t first = p.find("%s");
  const size_t second = p.find("%s", first + 2);
  out.append(p.substr(0, first));
  out.append(a);
  out.append(p.substr(first + 2, second - first - 2));
  out.append(b);
  out.append(p.substr(second + 2));
  return out;
}

// Kinds that decide how two operands meet.
enum class Kind { kEmpty, kNull, kBool, kInt, kInt64, kCurrency, kDouble, kDate, kString, kArray };

// Arrays are checked first because VarType reports them with a combined array flag, which would
// otherwise fall into the default branch. Every type not listed, including OleStr and String, is
// treated as a string.
Kind KindOf(const Variant& v) {
  if (v.IsArray()) return Kind::kArray;
  switch (v.VarType()) {
    case varEmpty:
      return Kind::kEmpty;
    case varNull:
      return Kind::kNull;
    case varBoolean:
      return Kind::kBool;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
      return Kind::kInt;
    case varLongWord:
    case varInt64:
      return Kind::kInt64;
    case varCurrency:
      return Kind::kCurrency;
    case varSingle:
    case varDouble:
      return Kind::kDouble;
    case varDate:
      return Kind::kDate;
    default:
      return Kind::kString;
  }
}

// Booleans count as integers here, so True + 1 is computed as -1 + 1 = 0 in integer arithmetic.
bool IsIntegral(Kind k) {
  return k == Kind::kBool || k == Kind::kInt || k == Kind::kInt64;
}

// Throws on infinity (EOverflow) or NaN (EInvalidOp) and otherwise passes the value through
// unchanged.
double CheckedDouble(double value) {
  if (std::isinf(value)) throw EOverflow(kSOverflow);
  if (std::isnan(value)) throw EInvalidOp(kSInvalidOp);
  return value;
}

// Integer result: Integer when both operands were at most 32-bit and the
// value fits, else Int64.
Variant IntegerResult(int64_t value, bool wide) {
  // For example, Integer 2147483647 + Integer 1 gives 2147483648, which does not fit in 32 bits,
  // so the result is an Int64. With `wide` set, even a small value stays Int64.
  if (!wide && value >= INT32_MIN && value <= INT32_MAX) {
    return Variant(static_cast<int32_t>(value));
  }
  return Variant(value);
}

// Parses an optionally signed decimal or hexadecimal integer, with surrounding spaces allowed. It
// returns false on any stray character, on an empty digit run, or when the value falls outside the
// int64 range.
bool ParseInteger(std::string_view text, int64_t& out) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  // Trailing spaces are trimmed as well as leading ones, so " 42 " parses as 42.
  size_t end = text.size();
  while (end > i && text[end - 1] == ' ') --end;
  bool negative = false;
  if (i < end && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int base = 10;
  // Both "$1F" and "0x1F" select hex. The "0x" prefix is taken only when at least one character
  // follows it, so "0x" on its own fails on the 'x' as a decimal digit.
  if (i < end && text[i] == '$') {
    base = 16;
    ++i;
  } else if (end - i > 2 && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // A bare sign or prefix with no digits after it is rejected.
  if (i >= end) return false;
  // A 128-bit accumulator lets the check below catch overflow before it wraps. Any value above
  // 2^64 stops parsing early.
  unsigned __int128 value = 0;
  for (; i < end; ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return false;
    }
    value = value * base + digit;
    if (value > (static_cast<unsigned __int128>(1) << 64)) return false;
  }
  // Negative values may reach 2^63, so "-9223372036854775808" parses to INT64_MIN. Positive values
  // are capped at INT64_MAX.
  if (negative) {
    if (value > (static_cast<unsigned __int128>(1) << 63)) return false;
    out = static_cast<int64_t>(0 - static_cast<uint64_t>(value));
  } else {
    if (value > static_cast<unsigned __int128>(INT64_MAX)) return false;
    out = static_cast<int64_t>(value);
  }
  return true;
}

// Case-insensitive equality that folds only ASCII a–z. Other bytes must match exactly.
bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

// Returns vrNotEqual only when no ordering holds, which happens for a NaN double operand.
template <typename T>
TVariantRelationship Relate(T a, T b) {
  if (a < b) return TVariantRelationship::vrLessThan;
  if (b < a) return TVariantRelationship::vrGreaterThan;
  if (a == b) return TVariantRelationship::vrEqual;
  return TVariantRelationship::vrNotEqual;  // NaN
}

// The value of an Empty operand when it meets `other`.
Variant EmptyLike(const Variant& other) {
  // For example, Empty compared with "abc" becomes "" compared with "abc", and Empty + Date
  // becomes date 0 + Date. Integer kinds and anything else get Integer 0.
  switch (KindOf(other)) {
    case Kind::kString:
      return Variant(std::string());
    case Kind::kBool:
      return Variant(false);
    case Kind::kDate:
      return Variant::FromDate(0);
    case Kind::kCurrency:
      return Variant(Currency());
    case Kind::kDouble:
      return Variant(0.0);
    default:
      return Variant(int32_t{0});
  }
}

}  // namespace

// Builds a readable type name for error messages. Codes up to Int64 index the table directly.
// Unknown codes print as "$" plus four hex digits, and an array flag adds the prefix "Array ".
std::string VarTypeAsText(TVarType type) {
  static constexpr const char* kNames[] = {
      "Empty",  "Null",     "Smallint", "Integer", "Single",   "Double",
      "Currency", "Date",   "OleStr",   "Dispatch", "Error",   "Boolean",
      "Variant", "Unknown", "Decimal",  "$000F",   "ShortInt", "Byte",
      "Word",   "LongWord", "Int64"};
  // Only the base type selects the name. The array flag is tested separately below.
  const TVarType base = type & varTypeMask;
  std::string name;
  if (base <= varInt64) {
    name = kNames[base];
  } else if (base == varString) {
    name = "String";
  } else if (base == 0x0101) {
    name = "Any";
  } else {
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "$%04X", static_cast<unsigned>(base));
    name = buffer;
  }
  if (type & varArray) name = "Array " + name;
  return name;
}

// ---- Construction ---------------------------------------------------------

Variant::Variant(bool value) : type_(varBoolean) { v_.b = value; }
Variant::Variant(int32_t value) : type_(varInteger) { v_.i = value; }
Variant::Variant(uint32_t value) : type_(varLongWord) { v_.i = value; }
Variant::Variant(int64_t value) : type_(varInt64) { v_.i = value; }
Variant::Variant(double value) : type_(varDouble) { v_.d = value; }
Variant::Variant(Currency value) : type_(varCurrency) { v_.i = value.raw(); }
Variant::Variant(std::string value) : type_(varString), s_(std::move(value)) {}
Variant::Variant(const char* value)
    : type_(varString), s_(value != nullptr ? value : "") {}

// Each factory below builds through a general constructor and then overwrites type_. Sub-32-bit
// integer kinds therefore share the integer storage in v_.i and differ only in their tag.
Variant Variant::Null() {
  Variant v;
  v.type_ = varNull;
  return v;
}
Variant Variant::FromDate(TDateTime value) {
  Variant v(value);
  v.type_ = varDate;
  return v;
}
Variant Variant::FromSmallint(int16_t value) {
  Variant v(int32_t{value});
  v.type_ = varSmallint;
  return v;
}
Variant Variant::FromShortInt(int8_t value) {
  Variant v(int32_t{value});
  v.type_ = varShortInt;
  return v;
}
Variant Variant::FromByte(uint8_t value) {
  Variant v(int32_t{value});
  v.type_ = varByte;
  return v;
}
Variant Variant::FromWord(uint16_t value) {
  Variant v(int32_t{value});
  v.type_ = varWord;
  return v;
}
Variant Variant::FromSingle(float value) {
  Variant v;
  v.type_ = varSingle;
  v.v_.f = value;
  return v;
}

// An array always reports the array flag combined with varVariant, whatever type_ holds.
TVarType Variant::VarType() const {
  return array_ ? static_cast<TVarType>(varArray | varVariant) : type_;
}

// Only valid on string variants. Callers check the Kind first.
const std::string& Variant::StringValue() const {
  assert(type_ == varString);
  return s_;
}

// ---- Conversions ----------------------------------------------------------

void Variant::ThrowCast(TVarType target) const {
  // The message names the variant's current type and the requested target type.
  throw EVariantTypeCastError(Format2(kSVarTypeCouldNotConvert,
                                      VarTypeAsText(VarType()),
                                      VarTypeAsText(target)));
}

void Variant::ThrowOverflow(TVarType target) const {
  throw EVariantOverflowError(Format2(kSVarTypeConvertOverflow,
                                      VarTypeAsText(VarType()),
                                      VarTypeAsText(target)));
}

// Converts any scalar variant to an int64 and throws an overflow error if the result lies outside
// [lo, hi]. AsInteger and AsInt64 differ only in these bounds.
int64_t Variant::ToInt64Checked(TVarType target, int64_t lo, int64_t hi,
                                const VariantContext& ctx) const {
  if (array_) ThrowCast(target);
  int64_t value = 0;
  // Rounds with the current rounding mode (ties to even by default) and rejects anything outside
  // [-2^63, 2^63). A NaN fails both comparisons, so it is reported as an overflow.
  auto from_double = [&](double d) {
    const double r = std::nearbyint(d);  // ties to even
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0)) {
      ThrowOverflow(target);
    }
    return static_cast<int64_t>(r);
  };
  switch (type_) {
    case varEmpty:
      value = 0;
      break;
    case varNull:
      ThrowCast(target);
    case varBoolean:
      // True converts to -1, not 1.
      value = v_.b ? -1 : 0;
      break;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      value = v_.i;
      break;
    case varCurrency: {
      // raw / 10000 rounded half to even.
      const int64_t q = v_.i / Currency::kScale;
      // C++ division truncates, so r carries the sign of the raw value. Worked values: raw 25000
      // gives q=2, r=5000, a tie with even q, so 2. Raw 35000 gives 4. Raw -25000 gives q=-2,
      // r=-5000, so -2.
      const int64_t r = v_.i % Currency::kScale;
      value = q;
      const int64_t twice = 2 * (r < 0 ? -r : r);
      if (twice > Currency::kScale ||
          (twice == Currency::kScale && (q % 2 != 0))) {
        value += r < 0 ? -1 : 1;
      }
      break;
    }
    case varSingle:
      value = from_double(v_.f);
      break;
    case varDouble:
    case varDate:
      value = from_double(v_.d);
      break;
    default: {  // varString
      // Exact integer text is tried first, so large integers such as "9007199254740993" keep full
      // precision. Only on failure is the text parsed as a float and rounded.
      if (!ParseInteger(s_, value)) {
        double d;
        if (!TryStrToFloat(s_, d, ctx.Settings())) ThrowCast(target);
        value = from_double(d);
      }
      break;
    }
  }
  // The range check runs after every branch, so an Empty or parsed-string value is bounded the
  // same way as a stored number.
  if (value < lo || value > hi) ThrowOverflow(target);
  return value;
}

int32_t Variant::AsInteger(const VariantContext& ctx) const {
  return static_cast<int32_t>(
      ToInt64Checked(varInteger, INT32_MIN, INT32_MAX, ctx));
}

int64_t Variant::AsInt64(const VariantContext& ctx) const {
  return ToInt64Checked(varInt64, INT64_MIN, INT64_MAX, ctx);
}

double Variant::AsDouble(const VariantContext& ctx) const {
  if (array_) ThrowCast(varDouble);
  switch (type_) {
    case varEmpty:
      return 0;
    case varNull:
      ThrowCast(varDouble);
    case varBoolean:
      // Booleans follow the same -1/0 rule as the integer conversion.
      return v_.b ? -1 : 0;
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return static_cast<double>(v_.i);
    case varCurrency:
      return Currency::FromRaw(v_.i).ToDouble();
    case varSingle:
      return v_.f;
    case varDouble:
    case varDate:
      return v_.d;
    default: {
      double d;
      if (!TryStrToFloat(s_, d, ctx.Settings())) ThrowCast(varDouble);
      return d;
    }
  }
}

// Integer kinds convert through AsInt64 and are range-checked before scaling. Floating and date
// kinds go through TryFromDouble, which throws an overflow when the value cannot be represented.
Currency Variant::AsCurrency(const VariantContext& ctx) const {
  if (array_) ThrowCast(varCurrency);
  Currency c;
  switch (type_) {
    case varEmpty:
      return Currency();
    case varNull:
      ThrowCast(varCurrency);
    case varCurrency:
      return Currency::FromRaw(v_.i);
    case varString:
      if (!TryStrToCurr(s_, c, ctx.Settings())) ThrowCast(varCurrency);
      return c;
    case varBoolean:
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64: {
      // A Boolean reaches this path through AsInt64, so True becomes currency -1.
      const int64_t whole = AsInt64(ctx);
      if (whole > INT64_MAX / Currency::kScale ||
          whole < INT64_MIN / Currency::kScale) {
        ThrowOverflow(varCurrency);
      }
      return Currency::FromInt(whole);
    }
    default:
      if (!Currency::TryFromDouble(AsDouble(ctx), c)) ThrowOverflow(varCurrency);
      return c;
  }
}

// Strings are parsed as date-times. Every other kind is taken as its double value, so Empty gives
// date 0 and True gives -1.
TDateTime Variant::AsDate(const VariantContext& ctx) const {
  if (array_) ThrowCast(varDate);
  if (type_ == varNull) ThrowCast(varDate);
  if (type_ == varString) {
    TDateTime d;
    if (!TryStrToDateTime(s_, d, ctx.Settings())) ThrowCast(varDate);
    return d;
  }
  return AsDouble(ctx);
}

std::string Variant::AsString(const VariantContext& ctx) const {
  if (array_) ThrowCast(varString);
  switch (type_) {
    case varEmpty:
      return std::string();
    case varNull:
      ThrowCast(varString);
    case varBoolean:
      // Integers print in plain decimal. Currency, floating and date values are formatted using
      // the context's settings.
      return v_.b ? "True" : "False";
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      return std::to_string(v_.i);
    case varCurrency:
      return CurrToStr(Currency::FromRaw(v_.i), ctx.Settings());
    case varSingle:
      return FloatToStr(v_.f, ctx.Settings());
    case varDouble:
      return FloatToStr(v_.d, ctx.Settings());
    case varDate:
      return DateTimeToStr(v_.d, ctx.Settings());
    default:
      return s_;
  }
}

// A string is true or false when it spells "True" or "False" in any ASCII case. Otherwise it must
// parse as a number, which is true when nonzero.
bool Variant::AsBoolean(const VariantContext& ctx) const {
  if (array_) ThrowCast(varBoolean);
  switch (type_) {
    case varEmpty:
      return false;
    case varNull:
      ThrowCast(varBoolean);
    case varBoolean:
      return v_.b;
    case varString: {
      std::string_view text = s_;
      if (SameTextAscii(text, "True")) return true;
      if (SameTextAscii(text, "False")) return false;
      double d;
      if (!TryStrToFloat(text, d, ctx.Settings())) ThrowCast(varBoolean);
      return d != 0;
    }
    case varCurrency:
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
    case varInt64:
      // Currency is tested on its raw scaled value, which is zero exactly when the amount is zero.
      return v_.i != 0;
    default:
      // Single, Double and Date land here. NaN compares unequal to 0, so it yields true.
      return AsDouble(ctx) != 0;
  }
}

// Unlike AsString, Null gives an empty string instead of throwing.
std::string VarToStr(const Variant& v, const VariantContext& ctx) {
  if (v.IsNull()) return std::string();
  return v.AsString(ctx);
}

// Converts `v` to the requested type. Narrow integer targets are range-checked after a wider
// conversion, and unsupported targets throw a cast error.
Variant VarAsType(const Variant& v, TVarType type, const VariantContext& ctx) {
  switch (type) {
    case varEmpty:
      return Variant();
    case varNull:
      return Variant::Null();
    case varBoolean:
      return Variant(v.AsBoolean(ctx));
    case varSmallint: {
      const int32_t i = v.AsInteger(ctx);
      if (i < INT16_MIN || i > INT16_MAX) {
        throw EVariantOverflowError(Format2(kSVarTypeConvertOverflow,
                                            VarTypeAsText(v.VarType()),
                                            VarTypeAsText(type)));
      }
      return Variant::FromSmallint(static_cast<int16_t>(i));
    }
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord: {
      // Byte, Word and LongWord use a lower bound of 0, so Integer -1 cast to Byte throws an
      // overflow instead of wrapping to 255.
      const int64_t i = v.AsInt64(ctx);
      const int64_t lo = type == varShortInt ? INT8_MIN : 0;
      const int64_t hi = type == varShortInt ? INT8_MAX
                         : type == varByte   ? UINT8_MAX
                         : type == varWord   ? UINT16_MAX
                                             : UINT32_MAX;
      if (i < lo || i > hi) {
        throw EVariantOverflowError(Format2(kSVarTypeConvertOverflow,
                                            VarTypeAsText(v.VarType()),
                                            VarTypeAsText(type)));
      }
      if (type == varShortInt) return Variant::FromShortInt(static_cast<int8_t>(i));
      if (type == varByte) return Variant::FromByte(static_cast<uint8_t>(i));
      if (type == varWord) return Variant::FromWord(static_cast<uint16_t>(i));
      return Variant(static_cast<uint32_t>(i));
    }
    case varInteger:
      return Variant(v.AsInteger(ctx));
    case varInt64:
      return Variant(v.AsInt64(ctx));
    case varSingle: {
      const double d = v.AsDouble(ctx);
      // Finite doubles beyond the float range overflow, while infinities pass through and stay
      // infinite as a Single.
      if (std::fabs(d) > std::numeric_limits<float>::max() && !std::isinf(d)) {
        throw EVariantOverflowError(Format2(kSVarTypeConvertOverflow,
                                            VarTypeAsText(v.VarType()),
                                            VarTypeAsText(type)));
      }
      return Variant::FromSingle(static_cast<float>(d));
    }
    case varDouble:
      return Variant(v.AsDouble(ctx));
    case varCurrency:
      return Variant(v.AsCurrency(ctx));
    case varDate:
      return Variant::FromDate(v.AsDate(ctx));
    case varString:
      return Variant(v.AsString(ctx));
    default:
      throw EVariantTypeCastError(Format2(kSVarTypeCouldNotConvert,
                                          VarTypeAsText(v.VarType()),
                                          VarTypeAsText(type)));
  }
}

// ---- Arrays ---------------------------------------------------------------

Variant VarArrayCreate(int32_t low, int32_t high) {
  // The count is computed in 64 bits so that extreme bounds cannot overflow. high = low - 1 gives
  // an empty array, and any lower high throws.
  const int64_t count = int64_t{high} - low + 1;
  if (count < 0 || count > kMaxVarArrayElements) {
    throw EVariantArrayCreateError(kSVarArrayCreate);
  }
  Variant v;
  v.type_ = varArray | varVariant;
  v.array_ = std::make_shared<Variant::ArrayData>();
  v.array_->low = low;
  // New elements are default-constructed Variants.
  v.array_->items.resize(static_cast<size_t>(count));
  return v;
}

// The caller's vector becomes the element storage. The lower bound stays at the ArrayData default.
Variant VarArrayOf(std::vector<Variant> values) {
  if (static_cast<int64_t>(values.size()) > kMaxVarArrayElements) {
    throw EVariantArrayCreateError(kSVarArrayCreate);
  }
  Variant v;
  v.type_ = varArray | varVariant;
  v.array_ = std::make_shared<Variant::ArrayData>();
  v.array_->items = std::move(values);
  return v;
}

int32_t Variant::ArrayLowBound() const {
  if (!array_) throw EVariantNotAnArrayError(kSVarNotArray);
  return array_->low;
}

int32_t Variant::ArrayHighBound() const {
  if (!array_) throw EVariantNotAnArrayError(kSVarNotArray);
  // An empty array reports low - 1 as its high bound.
  return static_cast<int32_t>(array_->low +
                              static_cast<int64_t>(array_->items.size()) - 1);
}

// The returned reference points into the shared storage. A later SetElement on this variant can
// replace that storage.
const Variant& Variant::Element(int32_t index) const {
  if (!array_) throw EVariantNotAnArrayError(kSVarNotArray);
  const int64_t at = int64_t{index} - array_->low;
  if (at < 0 || at >= static_cast<int64_t>(array_->items.size())) {
    throw EVariantArrayBoundsError(kSVarArrayBounds);
  }
  return array_->items[static_cast<size_t>(at)];
}

void Variant::SetElement(int32_t index, Variant value) {
  if (!array_) throw EVariantNotAnArrayError(kSVarNotArray);
  const int64_t at = int64_t{index} - array_->low;
  if (at < 0 || at >= static_cast<int64_t>(array_->items.size())) {
    throw EVariantArrayBoundsError(kSVarArrayBounds);
  }
  // Copy-on-write: when another Variant shares this ArrayData, it is cloned first, so the write is
  // invisible through the other copies.
  if (array_.use_count() > 1) array_ = std::make_shared<ArrayData>(*array_);
  array_->items[static_cast<size_t>(at)] = std::move(value);
}

// Arrays here are always one-dimensional.
int32_t VarArrayDimCount(const Variant& v) { return v.IsArray() ? 1 : 0; }

int32_t VarArrayLowBound(const Variant& v, int32_t dim) {
  // A non-array variant skips the dimension check and throws not-an-array from ArrayLowBound.
  if (v.IsArray() && dim != 1) throw EVariantError(kSVarArrayBounds);
  return v.ArrayLowBound();
}

int32_t VarArrayHighBound(const Variant& v, int32_t dim) {
  if (v.IsArray() && dim != 1) throw EVariantError(kSVarArrayBounds);
  return v.ArrayHighBound();
}

// ---- Comparison -----------------------------------------------------------

namespace {

// The order behind the comparison operators.
TVariantRelationship Compare(const Variant& a, const Variant& b,
                             const VariantContext& ctx) {
  // Gives a total order over non-array values. Null equals Null and sorts below everything, and
  // Empty is replaced by the zero of the other operand's kind.
  Kind ka = KindOf(a);
  Kind kb = KindOf(b);
  if (ka == Kind::kArray || kb == Kind::kArray) {
    throw EVariantInvalidOpError(kSInvalidVarOp);
  }
  // Null equals Null and sorts before everything else.
  if (ka == Kind::kNull || kb == Kind::kNull) {
    if (ka == kb) return TVariantRelationship::vrEqual;
    return ka == Kind::kNull ? TVariantRelationship::vrLessThan
                             : TVariantRelationship::vrGreaterThan;
  }
  if (ka == Kind::kEmpty && kb == Kind::kEmpty) {
    return TVariantRelationship::vrEqual;
  }
  // Only one side is Empty at this point, and EmptyLike never returns Empty, so each recursion
  // ends.
  if (ka == Kind::kEmpty) return Compare(EmptyLike(b), b, ctx);
  if (kb == Kind::kEmpty) return Compare(a, EmptyLike(a), ctx);

  if (ka == Kind::kString && kb == Kind::kString) {
    // A comparator supplied in the context takes precedence. Its result is read only by sign.
    const int c = ctx.compare_strings
                      ? ctx.compare_strings(a.StringValue(), b.StringValue())
                      : AnsiCompareStr(a.StringValue(), b.StringValue());
    return Relate(c, 0);
  }
  // A string meets a value of another kind: it is converted to that kind.
  if (ka == Kind::kString || kb == Kind::kString) {
    // The string is converted to the other operand's kind. Integer kinds get a double, so "2.5"
    // compared with Integer 2 gives greater-than, not a rounded 3.
    const Kind other = ka == Kind::kString ? kb : ka;
    const Variant& text = ka == Kind::kString ? a : b;
    Variant converted;
    switch (other) {
      case Kind::kBool:
        converted = Variant(text.AsBoolean(ctx));
        break;
      case Kind::kDate:
        converted = Variant::FromDate(text.AsDate(ctx));
        break;
      case Kind::kCurrency:
        converted = Variant(text.AsCurrency(ctx));
        break;
      default:
        converted = Variant(text.AsDouble(ctx));
        break;
    }
    return ka == Kind::kString ? Compare(converted, b, ctx)
                               : Compare(a, converted, ctx);
  }
  // Integer pairs compare exactly as int64 values, avoiding the precision loss of doubles above
  // 2^53.
  if (IsIntegral(ka) && IsIntegral(kb)) {
    return Relate(a.AsInt64(ctx), b.AsInt64(ctx));
  }
  if ((ka == Kind::kCurrency || IsIntegral(ka)) &&
      (kb == Kind::kCurrency || IsIntegral(kb))) {
    // Integers are scaled into raw currency units in 128 bits, so INT64_MAX * kScale cannot
    // overflow. Integer 2 then equals a Currency whose raw value is 2 * kScale.
    auto scaled = [&](const Variant& v, Kind k) -> __int128 {
      if (k == Kind::kCurrency) return v.AsCurrency(ctx).raw();
      return static_cast<__int128>(v.AsInt64(ctx)) * Currency::kScale;
    };
    return Relate(scaled(a, ka), scaled(b, kb));
  }
  // Remaining mixes involving Single, Double or Date compare as doubles.
  return Relate(a.AsDouble(ctx), b.AsDouble(ctx));
}

}  // namespace

// Empty and Null are never ordered here: they match only the same type and otherwise give
// vrNotEqual. Arrays are mapped to varArray so that Compare rejects them.
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b,
                                     const VariantContext& ctx) {
  // Empty and Null equal only themselves and stand in no order.
  const TVarType ta = a.IsArray() ? varArray : a.VarType();
  const TVarType tb = b.IsArray() ? varArray : b.VarType();
  if (ta == varEmpty || ta == varNull) {
    return ta == tb ? TVariantRelationship::vrEqual
                    : TVariantRelationship::vrNotEqual;
  }
  if (tb == varEmpty || tb == varNull) return TVariantRelationship::vrNotEqual;
  return Compare(a, b, ctx);
}

// These go straight to Compare, so unlike VarCompareValue, Null is less than any other value and
// Empty is treated as zero.
bool VarEqual(const Variant& a, const Variant& b, const VariantContext& ctx) {
  return Compare(a, b, ctx) == TVariantRelationship::vrEqual;
}

bool VarLess(const Variant& a, const Variant& b, const VariantContext& ctx) {
  return Compare(a, b, ctx) == TVariantRelationship::vrLessThan;
}

// ---- Arithmetic -----------------------------------------------------------

namespace {

enum class Op { kAdd, kSubtract, kMultiply };

// Shared engine for add, subtract and multiply. It resolves Null, Empty and string operands into
// numbers, then runs integer, currency or double arithmetic, following the same kind ranking as
// Compare.
Variant Arithmetic(const Variant& a, const Variant& b, Op op,
                   const VariantContext& ctx) {
  Kind ka = KindOf(a);
  Kind kb = KindOf(b);
  if (ka == Kind::kArray || kb == Kind::kArray) {
    throw EVariantInvalidOpError(kSInvalidVarOp);
  }
  // Null wins over everything, including Empty.
  if (ka == Kind::kNull || kb == Kind::kNull) return Variant::Null();
  if (ka == Kind::kEmpty && kb == Kind::kEmpty) return Variant();
  if (ka == Kind::kEmpty) return Arithmetic(EmptyLike(b), b, op, ctx);
  if (kb == Kind::kEmpty) return Arithmetic(a, EmptyLike(a), op, ctx);
  if (ka == Kind::kString && kb == Kind::kString) {
    // Only addition concatenates two strings. "6" * "7" parses both and gives Double 42.
    if (op == Op::kAdd) return Variant(a.StringValue() + b.StringValue());
    return Arithmetic(Variant(a.AsDouble(ctx)), Variant(b.AsDouble(ctx)), op,
                      ctx);
  }
  if (ka == Kind::kString || kb == Kind::kString) {
    const Kind other = ka == Kind::kString ? kb : ka;
    const Variant& text = ka == Kind::kString ? a : b;
    // A string meeting a Boolean, integer or currency operand becomes a Double, so "1" + 1 takes
    // the double path and returns Double 2.
    const Variant converted = other == Kind::kDate
                                  ? Variant::FromDate(text.AsDate(ctx))
                                  : Variant(text.AsDouble(ctx));
    return ka == Kind::kString ? Arithmetic(converted, b, op, ctx)
                               : Arithmetic(a, converted, op, ctx);
  }
  if (IsIntegral(ka) && IsIntegral(kb)) {
    const int64_t x = a.AsInt64(ctx);
    const int64_t y = b.AsInt64(ctx);
    int64_t r;
    bool overflow;
    switch (op) {
      case Op::kAdd:
        // Overflow is detected on the exact int64 result and reported as a variant overflow, never
        // as a wrapped value.
        overflow = __builtin_add_overflow(x, y, &r);
        break;
      case Op::kSubtract:
        overflow = __builtin_sub_overflow(x, y, &r);
        break;
      default:
        overflow = __builtin_mul_overflow(x, y, &r);
        break;
    }
    if (overflow) throw EVariantOverflowError(kSVarOverflow);
    // The result stays Integer unless either operand was Int64 or the value outgrew 32 bits.
    return IntegerResult(r, ka == Kind::kInt64 || kb == Kind::kInt64);
  }
  if ((ka == Kind::kCurrency || IsIntegral(ka)) &&
      (kb == Kind::kCurrency || IsIntegral(kb))) {
    // Integer operands are lifted to Currency, and CurrencyAdd, CurrencySubtract and
    // CurrencyMultiply do the arithmetic.
    const Currency x = a.AsCurrency(ctx);
    const Currency y = b.AsCurrency(ctx);
    switch (op) {
      case Op::kAdd:
        return Variant(CurrencyAdd(x, y));
      case Op::kSubtract:
        return Variant(CurrencySubtract(x, y));
      default:
        return Variant(CurrencyMultiply(x, y));
    }
  }
  const double x = a.AsDouble(ctx);
  const double y = b.AsDouble(ctx);
  double r;
  switch (op) {
    case Op::kAdd:
      r = x + y;
      break;
    case Op::kSubtract:
      r = x - y;
      break;
    default:
      r = x * y;
      break;
  }
  // An infinite or NaN result throws before any date tagging happens.
  CheckedDouble(r);
  // Date plus or minus a number stays a date; date minus date is a number
  // of days.
  const bool date_a = ka == Kind::kDate;
  const bool date_b = kb == Kind::kDate;
  // Date+number, number+date, Date+Date, Date-number and number-Date stay dates. Date-Date and
  // every product return Double.
  if ((op == Op::kAdd && (date_a || date_b)) ||
      (op == Op::kSubtract && date_a != date_b)) {
    return Variant::FromDate(r);
  }
  return Variant(r);
}

// Rejects array operands. Otherwise it reports through `result` whether a Null operand makes the
// result Null.
bool IsNullOrArray(const Variant& a, const Variant& b, Variant& result) {
  if (a.IsArray() || b.IsArray()) throw EVariantInvalidOpError(kSInvalidVarOp);
  if (a.IsNull() || b.IsNull()) {
    result = Variant::Null();
    return true;
  }
  return false;
}

enum class IntOp { kDiv, kMod };

// Both operands are converted to int64 first, so doubles are rounded and strings parsed: 7.6 div 2
// is 8 div 2 = 4.
Variant IntegerDivision(const Variant& a, const Variant& b, IntOp op,
                        const VariantContext& ctx) {
  Variant result;
  if (IsNullOrArray(a, b, result)) return result;
  const int64_t x = a.AsInt64(ctx);
  const int64_t y = b.AsInt64(ctx);
  // Empty converts to 0 here, so dividing by Empty also throws.
  if (y == 0) throw EDivByZero(kSDivByZero);
  // INT64_MIN div -1 has no int64 result. The remainder is 0, returned as Int64.
  if (x == INT64_MIN && y == -1) {
    if (op == IntOp::kMod) return IntegerResult(0, true);
    throw EVariantOverflowError(kSVarOverflow);
  }
  // Only Int64 operands force a wide result. A large value from a double still becomes Int64
  // through IntegerResult's range check.
  const bool wide =
      KindOf(a) == Kind::kInt64 || KindOf(b) == Kind::kInt64;
  return IntegerResult(op == IntOp::kDiv ? x / y : x % y, wide);
}

enum class LogicOp { kAnd, kOr, kXor };

// If either operand is Boolean, both are read as Booleans, so True And 2 gives True because 2 is
// nonzero.
Variant Logic(const Variant& a, const Variant& b, LogicOp op,
              const VariantContext& ctx) {
  Variant result;
  if (IsNullOrArray(a, b, result)) return result;
  const Kind ka = KindOf(a);
  const Kind kb = KindOf(b);
  if (ka == Kind::kBool || kb == Kind::kBool) {
    const bool x = a.AsBoolean(ctx);
    const bool y = b.AsBoolean(ctx);
    switch (op) {
      case LogicOp::kAnd:
        return Variant(x && y);
      case LogicOp::kOr:
        return Variant(x || y);
      default:
        return Variant(x != y);
    }
  }
  // Otherwise the operation is bitwise on int64: 12 And 10 = 8, and 12 Xor 10 = 6.
  const int64_t x = a.AsInt64(ctx);
  const int64_t y = b.AsInt64(ctx);
  const bool wide = ka == Kind::kInt64 || kb == Kind::kInt64;
  switch (op) {
    case LogicOp::kAnd:
      return IntegerResult(x & y, wide);
    case LogicOp::kOr:
      return IntegerResult(x | y, wide);
    default:
      return IntegerResult(x ^ y, wide);
  }
}

}  // namespace

Variant VarAdd(const Variant& a, const Variant& b, const VariantContext& ctx) {
  return Arithmetic(a, b, Op::kAdd, ctx);
}

Variant VarSubtract(const Variant& a, const Variant& b,
                    const VariantContext& ctx) {
  return Arithmetic(a, b, Op::kSubtract, ctx);
}

Variant VarMultiply(const Variant& a, const Variant& b,
                    const VariantContext& ctx) {
  return Arithmetic(a, b, Op::kMultiply, ctx);
}

// Always yields a Double or Null, even for dates and integers. Empty / Empty stays Empty.
Variant VarDivide(const Variant& a, const Variant& b,
                  const VariantContext& ctx) {
  Variant result;
  if (IsNullOrArray(a, b, result)) return result;
  if (a.IsEmpty() && b.IsEmpty()) return Variant();
  const double x = a.AsDouble(ctx);
  const double y = b.AsDouble(ctx);
  // Zero divisors are checked before dividing: 0/0 and NaN/0 throw EInvalidOp, and any other value
  // over zero throws EZeroDivide.
  if (y == 0) {
    if (x == 0 || std::isnan(x)) throw EInvalidOp(kSInvalidOp);
    throw EZeroDivide(kSZeroDivide);
  }
  return Variant(CheckedDouble(x / y));
}

Variant VarIntDiv(const Variant& a, const Variant& b,
                  const VariantContext& ctx) {
  return IntegerDivision(a, b, IntOp::kDiv, ctx);
}

Variant VarMod(const Variant& a, const Variant& b, const VariantContext& ctx) {
  return IntegerDivision(a, b, IntOp::kMod, ctx);
}

Variant VarAnd(const Variant& a, const Variant& b, const VariantContext& ctx) {
  return Logic(a, b, LogicOp::kAnd, ctx);
}

Variant VarOr(const Variant& a, const Variant& b, const VariantContext& ctx) {
  return Logic(a, b, LogicOp::kOr, ctx);
}

Variant VarXor(const Variant& a, const Variant& b, const VariantContext& ctx) {
  return Logic(a, b, LogicOp::kXor, ctx);
}

// Booleans, and strings spelling "True" or "False", give a Boolean result. Every other kind is
// complemented bitwise, so Empty gives ~0 = Integer -1, and Not 5 gives Integer -6.
Variant VarNot(const Variant& a, const VariantContext& ctx) {
  if (a.IsArray()) throw EVariantInvalidOpError(kSInvalidVarOp);
  switch (KindOf(a)) {
    case Kind::kNull:
      return Variant::Null();
    case Kind::kBool:
      return Variant(!a.AsBoolean(ctx));
    case Kind::kString: {
      const std::string& s = a.StringValue();
      if (SameTextAscii(s, "True") || SameTextAscii(s, "False")) {
        return Variant(!a.AsBoolean(ctx));
      }
      // Numeric strings never produce a wide result, but a value outside 32 bits still comes back
      // as Int64.
      return IntegerResult(~a.AsInt64(ctx), false);
    }
    default:
      return IntegerResult(~a.AsInt64(ctx), KindOf(a) == Kind::kInt64);
  }
}

// Null and Empty pass through unchanged. Currency and floating kinds are negated in their own
// type, and dates remain dates.
Variant VarNegate(const Variant& a, const VariantContext& ctx) {
  switch (KindOf(a)) {
    case Kind::kArray:
      throw EVariantInvalidOpError(kSInvalidVarOp);
    case Kind::kNull:
      return Variant::Null();
    case Kind::kEmpty:
      return Variant();
    case Kind::kBool:
    case Kind::kInt:
    case Kind::kInt64: {
      // Booleans negate through their -1/0 value, so -True gives Integer 1. INT64_MIN has no
      // positive counterpart, so negating it throws an overflow.
      const int64_t x = a.AsInt64(ctx);
      if (x == INT64_MIN) throw EVariantOverflowError(kSVarOverflow);
      return IntegerResult(-x, KindOf(a) == Kind::kInt64);
    }
    case Kind::kCurrency:
      return Variant(CurrencyNegate(a.AsCurrency(ctx)));
    case Kind::kDate:
      return Variant::FromDate(-a.AsDouble(ctx));
    default:
      return Variant(-a.AsDouble(ctx));
  }
}

}  // namespace platform
