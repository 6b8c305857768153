/*
 * Currency values are held as a signed 64-bit count of ten-thousandths. They are converted from
 * doubles and text, and combined by arithmetic that works in 128-bit integers. Each arithmetic
 * result passes through Checked, which raises EOverflow when the exact value leaves the 64-bit
 * range. Multiply and Divide first go through DivRoundEven to bring the exact quotient back to
 * four decimals. The throwing conversions wrap the Try forms and raise only when those return
 * false.
 */
#include "platform/text/currency.h"

#include <cmath>
#include <string>

#include "platform/base/errors.h"
#include "platform/text/format_settings.h"
#include "platform/text/internal/decimal_text.h"

namespace platform {
namespace {

constexpr char kSInvalidOp[] = "Invalid floating point operation";
constexpr char kSOverflow[] = "Floating point overflow";
constexpr char kSZeroDivide[] = "Floating point division by zero";

// Rounds numerator / denominator (denominator > 0) to the nearest integer,
// ties to even.
__int128 DivRoundEven(__int128 numerator, __int128 denominator) {
  // Works on the magnitude so ties are judged alike on both sides of zero. For example, 15000 /
  // 10000 gives q 1 and r 5000, a tie with odd q, so the result is 2 (or -2 when the numerator is
  // negative).
  const bool negative = numerator < 0;
  const unsigned __int128 n =
      negative ? static_cast<unsigned __int128>(-numerator)
               : static_cast<unsigned __int128>(numerator);
  const unsigned __int128 d = static_cast<unsigned __int128>(denominator);
  unsigned __int128 q = n / d;
  const unsigned __int128 r = n % d;
  if (2 * r > d || (2 * r == d && (q & 1) != 0)) ++q;
  const __int128 result = static_cast<__int128>(q);
  return negative ? -result : result;
}

Currency Checked(__int128 raw) {
  // The 128-bit sum, product or quotient is exact, so this range test catches every overflow
  // before narrowing. Negating INT64_MIN gives 2^63 and is refused here.
  if (raw > INT64_MAX || raw < INT64_MIN) throw EOverflow(kSOverflow);
  return Currency::FromRaw(static_cast<int64_t>(raw));
}

}  // namespace

bool Currency::TryFromDouble(double value, Currency& out) {
  const double product = value * static_cast<double>(kScale);
  // [-2^63, 2^63): the doubles that round to a 64-bit integer.
  if (!(product >= -9223372036854775808.0 && product < 9223372036854775808.0)) {
    return false;
  }
  // nearbyint rounds in the current floating-point mode, which by default is to nearest with ties
  // to even. The range test above also rejects NaN, since every comparison with it is false.
  out = FromRaw(static_cast<int64_t>(std::nearbyint(product)));
  return true;
}

Currency Currency::FromDouble(double value) {
  Currency c;
  if (!TryFromDouble(value, c)) throw EInvalidOp(kSInvalidOp);
  return c;
}

double Currency::ToDouble() const {
  return static_cast<double>(raw_) / static_cast<double>(kScale);
}

Currency CurrencyAdd(Currency a, Currency b) {
  return Checked(static_cast<__int128>(a.raw()) + b.raw());
}

Currency CurrencySubtract(Currency a, Currency b) {
  return Checked(static_cast<__int128>(a.raw()) - b.raw());
}

Currency CurrencyMultiply(Currency a, Currency b) {
  return Checked(DivRoundEven(static_cast<__int128>(a.raw()) * b.raw(),
                              Currency::kScale));
}

Currency CurrencyDivide(Currency a, Currency b) {
  if (b.raw() == 0) {
    // 0 / 0 counts as an invalid operation, not a division by zero.
    if (a.raw() == 0) throw EInvalidOp(kSInvalidOp);
    throw EZeroDivide(kSZeroDivide);
  }
  __int128 numerator = static_cast<__int128>(a.raw()) * Currency::kScale;
  __int128 denominator = b.raw();
  // DivRoundEven requires a positive denominator, so both signs flip: 2 / -3 becomes -200000000 /
  // 30000, which rounds to -6667.
  if (denominator < 0) {
    numerator = -numerator;
    denominator = -denominator;
  }
  return Checked(DivRoundEven(numerator, denominator));
}

Currency CurrencyNegate(Currency a) {
  return Checked(-static_cast<__int128>(a.raw()));
}

std::string CurrToStr(Currency value, const TFormatSettings& settings) {
  const int64_t raw = value.raw();
  // Unsigned negation also covers INT64_MIN, whose magnitude has no int64 form.
  const uint64_t magnitude =
      raw < 0 ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  std::string out;
  if (raw < 0) out.push_back('-');
  out.append(std::to_string(magnitude / Currency::kScale));
  uint64_t fraction = magnitude % Currency::kScale;
  if (fraction != 0) {
    std::string f = std::to_string(fraction);
    // Left-pads the fraction to four digits, then drops trailing zeros. Raw -1 gives fraction 1,
    // then 0001, so -0.0001; raw 125000 gives 5000, then 5, so 12.5.
    f.insert(f.begin(), 4 - f.size(), '0');
    while (f.back() == '0') f.pop_back();
    out.push_back(settings.DecimalSeparator);
    out.append(f);
  }
  return out;
}

bool TryStrToCurr(std::string_view text, Currency& out,
                  const TFormatSettings& settings) {
  internal::DecimalText d;
  if (!internal::ScanDecimalText(text, settings.DecimalSeparator, true, d)) {
    return false;
  }
  int64_t scaled;
  // out is written only after both scanning and scaling succeed, so a failed parse leaves it as it
  // was.
  if (!internal::DecimalToScaledInt(d, 4, scaled)) return false;
  out = Currency::FromRaw(scaled);
  return true;
}

Currency StrToCurr(std::string_view text, const TFormatSettings& settings) {
  Currency c;
  if (!TryStrToCurr(text, c, settings)) {
    std::string message = "'";
    message.append(text);
    message.append("' is not a valid floating point value");
    throw EConvertError(message);
  }
  return c;
}

}  // namespace platform
