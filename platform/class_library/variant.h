// The class library's Variant as far as the system uses it: Empty, Null,
// Boolean, the integer types, Single, Double, Currency, Date, String (ANSI
// bytes) and one-dimensional arrays of variants.
//
// Conversions, comparison, arithmetic and logic follow the class library's
// rules with these fixed choices (each marked where it is implemented):
//   - Null in arithmetic or logic gives Null; Empty acts as 0, "" or False
//     of the other operand's kind (Empty + - * / Empty gives Empty).
//   - Comparison operators: Null equals Null and is less than every other
//     value;
//     Empty compares as 0 / "" / False of the other side. A string compared
//     with a number, date or Boolean is converted to that kind first (a
//     string that is no number raises the conversion error).
//   - Booleans take part in numbers as -1 (True) and 0 (False), so True
//     sorts before False, as in the class library.
//   - Integer arithmetic that leaves 32 bits widens to Int64 instead of
//     wrapping; leaving 64 bits raises EVariantOverflowError.
//   - Floating-point faults raise as the class library does with its
//     default exception mask: EZeroDivide "Floating point division by zero",
//     EInvalidOp "Invalid floating point operation", EOverflow "Floating
//     point overflow"; integer div/mod by zero raises EDivByZero "Division
//     by zero".
// Conversions between text and numbers or dates use the TFormatSettings of
// the VariantContext; strings compare with the locale order of the user's
// default locale (AnsiCompareStr, case-sensitive) unless the context supplies
// another comparison.
#ifndef PLATFORM_CLASS_LIBRARY_VARIANT_H_
#define PLATFORM_CLASS_LIBRARY_VARIANT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/errors.h"
#include "platform/text/currency.h"
#include "platform/text/date_time.h"
#include "platform/text/format_settings.h"

namespace platform {

using TVarType = uint16_t;

// Type codes of the class library.
inline constexpr TVarType varEmpty = 0x0000;
inline constexpr TVarType varNull = 0x0001;
inline constexpr TVarType varSmallint = 0x0002;
inline constexpr TVarType varInteger = 0x0003;
inline constexpr TVarType varSingle = 0x0004;
inline constexpr TVarType varDouble = 0x0005;
inline constexpr TVarType varCurrency = 0x0006;
inline constexpr TVarType varDate = 0x0007;
inline constexpr TVarType varOleStr = 0x0008;
inline constexpr TVarType varBoolean = 0x000B;
inline constexpr TVarType varVariant = 0x000C;
inline constexpr TVarType varShortInt = 0x0010;
inline constexpr TVarType varByte = 0x0011;
inline constexpr TVarType varWord = 0x0012;
inline constexpr TVarType varLongWord = 0x0013;
inline constexpr TVarType varInt64 = 0x0014;
inline constexpr TVarType varString = 0x0100;
inline constexpr TVarType varTypeMask = 0x0FFF;
inline constexpr TVarType varArray = 0x2000;

PLATFORM_DECLARE_EXCEPTION(EVariantTypeCastError, EVariantError);
PLATFORM_DECLARE_EXCEPTION(EVariantOverflowError, EVariantError);
PLATFORM_DECLARE_EXCEPTION(EVariantInvalidOpError, EVariantError);
PLATFORM_DECLARE_EXCEPTION(EVariantArrayBoundsError, EVariantError);
PLATFORM_DECLARE_EXCEPTION(EVariantArrayCreateError, EVariantError);
PLATFORM_DECLARE_EXCEPTION(EVariantNotAnArrayError, EVariantError);

// Messages of the class library.
inline constexpr char kSVarTypeCouldNotConvert[] =
    "Could not convert variant of type (%s) into type (%s)";
inline constexpr char kSVarTypeConvertOverflow[] =
    "Overflow while converting variant of type (%s) into type (%s)";
inline constexpr char kSInvalidVarOp[] = "Invalid variant operation";
inline constexpr char kSVarOverflow[] = "Variant overflow";
inline constexpr char kSVarArrayBounds[] =
    "Variant or safe array index out of bounds";
inline constexpr char kSVarArrayCreate[] = "Error creating variant or safe array";
inline constexpr char kSVarNotArray[] = "Variant is not an array";

// Largest number of elements VarArrayCreate accepts (sizes may come from
// stored data; larger requests raise EVariantArrayCreateError).
inline constexpr int64_t kMaxVarArrayElements = int64_t{1} << 24;

// "Empty", "Integer", "String", "Array Variant", ... or "$XXXX" for an
// unknown code.
std::string VarTypeAsText(TVarType type);

// How text takes part in conversions and comparisons.
struct VariantContext {
  // Settings for number and date text; null means LocalFormatSettings().
  const TFormatSettings* settings = nullptr;
  // Comparison of two strings (negative, 0, positive); empty means
  // AnsiCompareStr.
  std::function<int(std::string_view, std::string_view)> compare_strings;

  const TFormatSettings& Settings() const {
    return settings != nullptr ? *settings : LocalFormatSettings();
  }
};

class Variant {
 public:
  Variant() = default;  // Empty
  Variant(bool value);                           // NOLINT: varBoolean
  Variant(int32_t value);                        // NOLINT: varInteger
  Variant(uint32_t value);                       // NOLINT: varLongWord
  Variant(int64_t value);                        // NOLINT: varInt64
  Variant(double value);                         // NOLINT: varDouble
  Variant(Currency value);                       // NOLINT: varCurrency
  Variant(std::string value);                    // NOLINT: varString
  Variant(const char* value);                    // NOLINT: varString
  static Variant Null();
  static Variant FromDate(TDateTime value);      // varDate
  static Variant FromSmallint(int16_t value);    // varSmallint
  static Variant FromShortInt(int8_t value);     // varShortInt
  static Variant FromByte(uint8_t value);        // varByte
  static Variant FromWord(uint16_t value);       // varWord
  static Variant FromSingle(float value);        // varSingle

  TVarType VarType() const;
  bool IsNull() const { return type_ == varNull; }
  bool IsEmpty() const { return type_ == varEmpty; }
  bool IsArray() const { return array_ != nullptr; }

  // Raw access to the stored value of the matching type (no conversion;
  // undefined for another type, checked by assert).
  const std::string& StringValue() const;

  // Conversions with the class library's rules. Null, arrays and texts that
  // are not numbers/dates raise EVariantTypeCastError "Could not convert
  // variant of type (%s) into type (%s)"; values outside the target range
  // raise EVariantOverflowError "Overflow while converting ...".
  // Floating-point values become integers by rounding half to even.
  int32_t AsInteger(const VariantContext& ctx = {}) const;
  int64_t AsInt64(const VariantContext& ctx = {}) const;
  double AsDouble(const VariantContext& ctx = {}) const;
  Currency AsCurrency(const VariantContext& ctx = {}) const;
  TDateTime AsDate(const VariantContext& ctx = {}) const;
  // Booleans are "True"/"False", dates DateTimeToStr, doubles FloatToStr.
  std::string AsString(const VariantContext& ctx = {}) const;
  // Text "True"/"False" (any case) or a number (not 0 is True).
  bool AsBoolean(const VariantContext& ctx = {}) const;

  // Arrays (one dimension). Element access out of bounds raises
  // EVariantArrayBoundsError; on a non-array, EVariantNotAnArrayError.
  int32_t ArrayLowBound() const;
  int32_t ArrayHighBound() const;
  const Variant& Element(int32_t index) const;
  void SetElement(int32_t index, Variant value);

 private:
  friend Variant VarArrayCreate(int32_t low, int32_t high);
  friend Variant VarArrayOf(std::vector<Variant> values);
  struct ArrayData {
    int32_t low = 0;
    std::vector<Variant> items;
  };

  [[noreturn]] void ThrowCast(TVarType target) const;
  [[noreturn]] void ThrowOverflow(TVarType target) const;
  int64_t ToInt64Checked(TVarType target, int64_t lo, int64_t hi,
                         const VariantContext& ctx) const;

  TVarType type_ = varEmpty;
  union {
    bool b;
    int64_t i;  // every integer type, and Currency's raw count
    double d;   // Double and Date
    float f;
  } v_ = {};
  std::string s_;
  std::shared_ptr<ArrayData> array_;  // copied on write
};

// Free functions of the class library.
inline bool VarIsNull(const Variant& v) { return v.IsNull(); }
inline bool VarIsEmpty(const Variant& v) { return v.IsEmpty(); }
inline bool VarIsArray(const Variant& v) { return v.IsArray(); }
inline TVarType VarType(const Variant& v) { return v.VarType(); }
// Text of the value; Null and Empty give "".
std::string VarToStr(const Variant& v, const VariantContext& ctx = {});
// The value converted to `type` (varEmpty, varNull, the numeric types,
// varDate, varBoolean, varString).
Variant VarAsType(const Variant& v, TVarType type,
                  const VariantContext& ctx = {});

// An array of varVariant elements with indexes low..high, all Empty.
Variant VarArrayCreate(int32_t low, int32_t high);
// An array with indexes 0..n-1 holding `values`.
Variant VarArrayOf(std::vector<Variant> values);
int32_t VarArrayDimCount(const Variant& v);
int32_t VarArrayLowBound(const Variant& v, int32_t dim);
int32_t VarArrayHighBound(const Variant& v, int32_t dim);

enum class TVariantRelationship { vrEqual, vrLessThan, vrGreaterThan, vrNotEqual };

// The class library's VarCompareValue: Empty equals Empty and Null equals
// Null; either of them against anything else is vrNotEqual; other values
// compare with the rules of the operators. Arrays raise
// EVariantInvalidOpError "Invalid variant operation".
TVariantRelationship VarCompareValue(const Variant& a, const Variant& b,
                                     const VariantContext& ctx = {});
// The comparison operators (=, <): the rules in the file comment (Null
// equals Null and sorts first; Empty compares as 0 / "" / False).
bool VarEqual(const Variant& a, const Variant& b, const VariantContext& ctx = {});
bool VarLess(const Variant& a, const Variant& b, const VariantContext& ctx = {});

// Arithmetic and logic (see the file comment for types and faults).
// VarAdd concatenates two strings; VarDivide is the real division; VarIntDiv
// and VarMod work on the operands rounded to integers.
Variant VarAdd(const Variant& a, const Variant& b, const VariantContext& ctx = {});
Variant VarSubtract(const Variant& a, const Variant& b, const VariantContext& ctx = {});
Variant VarMultiply(const Variant& a, const Variant& b, const VariantContext& ctx = {});
Variant VarDivide(const Variant& a, const Variant& b, const VariantContext& ctx = {});
Variant VarIntDiv(const Variant& a, const Variant& b, const VariantContext& ctx = {});
Variant VarMod(const Variant& a, const Variant& b, const VariantContext& ctx = {});
// Both Boolean (or one Boolean and the other convertible to it): Boolean;
// otherwise bitwise on integers.
Variant VarAnd(const Variant& a, const Variant& b, const VariantContext& ctx = {});
Variant VarOr(const Variant& a, const Variant& b, const VariantContext& ctx = {});
Variant VarXor(const Variant& a, const Variant& b, const VariantContext& ctx = {});
Variant VarNot(const Variant& a, const VariantContext& ctx = {});
Variant VarNegate(const Variant& a, const VariantContext& ctx = {});

// Operators with the default context (local settings, AnsiCompareStr).
inline bool operator==(const Variant& a, const Variant& b) { return VarEqual(a, b); }
inline bool operator<(const Variant& a, const Variant& b) { return VarLess(a, b); }
inline bool operator>(const Variant& a, const Variant& b) { return VarLess(b, a); }
inline bool operator<=(const Variant& a, const Variant& b) { return !VarLess(b, a); }
inline bool operator>=(const Variant& a, const Variant& b) { return !VarLess(a, b); }
inline Variant operator+(const Variant& a, const Variant& b) { return VarAdd(a, b); }
inline Variant operator-(const Variant& a, const Variant& b) { return VarSubtract(a, b); }
inline Variant operator*(const Variant& a, const Variant& b) { return VarMultiply(a, b); }
inline Variant operator/(const Variant& a, const Variant& b) { return VarDivide(a, b); }
inline Variant operator-(const Variant& a) { return VarNegate(a); }

}  // namespace platform

#endif  // PLATFORM_CLASS_LIBRARY_VARIANT_H_
