// Scanner for the decimal number texts that StrToFloat, StrToCurr and
// StrToBcd accept: [blanks][sign]digits[sep digits][(E|e)[sign]digits][blanks]
// with at least one mantissa digit.
#ifndef PLATFORM_TEXT_INTERNAL_DECIMAL_TEXT_H_
#define PLATFORM_TEXT_INTERNAL_DECIMAL_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace platform::internal {

struct DecimalText {
  bool negative = false;
  // Significant digits without leading zeros ("" for zero); the value is
  // 0.digits * 10^point, i.e. `point` digits stand before the decimal point.
  std::string digits;
  int64_t point = 0;
};

// `allow_exponent` false refuses an exponent part. Exponents are clamped so
// that absurd ones cannot overflow; they still give out-of-range values.
bool ScanDecimalText(std::string_view text, char decimal_separator,
                     bool allow_exponent, DecimalText& out);

// Rounds to `places` digits after the decimal point (ties to even) and
// returns the integer value * 10^places in `scaled` when it fits 64 bits.
bool DecimalToScaledInt(const DecimalText& d, int places, int64_t& scaled);

// Digits of |value| (finite, nonzero) rounded to at most `precision`
// significant digits (1..18) and to at most `decimals` digits after the
// point. The exact value is first rounded to 18 significant digits (ties to
// even), and that string is then rounded half up, as the class library's
// decimal conversion does. `digits` has no trailing zeros; empty means the
// value rounded to 0. `exponent` is the number of digits before the decimal
// point (value = 0.digits * 10^exponent).
void DoubleDecimalDigits(double value, int precision, int decimals,
                         std::string& digits, int& exponent);
// The same digits into digits[0..n), n returned (at most kMaxDecimalDigits),
// for callers that format many values without a string per value.
inline constexpr int kMaxDecimalDigits = 18;
int DoubleDecimalDigits(double value, int precision, int decimals,
                        char (&digits)[kMaxDecimalDigits], int& exponent);

}  // namespace platform::internal

#endif  // PLATFORM_TEXT_INTERNAL_DECIMAL_TEXT_H_
