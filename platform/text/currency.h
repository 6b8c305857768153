// The class library's Currency: a signed 64-bit count of ten-thousandths.
#ifndef PLATFORM_TEXT_CURRENCY_H_
#define PLATFORM_TEXT_CURRENCY_H_

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

struct TFormatSettings;

class Currency {
 public:
  static constexpr int64_t kScale = 10000;

  constexpr Currency() = default;
  // The stored count of ten-thousandths (12.3456 is 123456).
  static constexpr Currency FromRaw(int64_t raw) {
    Currency c;
    c.raw_ = raw;
    return c;
  }
  static constexpr Currency FromInt(int64_t whole) {
    return FromRaw(whole * kScale);
  }
  // value * 10000 computed as a double (one rounding), then rounded to the
  // nearest integer with ties to even. This is how the class library turns a
  // floating-point number into a currency, and how stored float values of
  // Currency and BCD fields are read back: 0.00025 (product 2.5) becomes
  // 0.0002, and 0.00015 (product 1.4999999999999998) becomes 0.0001.
  // NaN, infinities and products outside the 64-bit range raise EInvalidOp
  // "Invalid floating point operation".
  static Currency FromDouble(double value);
  static bool TryFromDouble(double value, Currency& out);

  constexpr int64_t raw() const { return raw_; }
  // raw / 10000 as the nearest double.
  double ToDouble() const;

  friend constexpr bool operator==(Currency, Currency) = default;
  friend constexpr auto operator<=>(Currency a, Currency b) {
    return a.raw_ <=> b.raw_;
  }

 private:
  int64_t raw_ = 0;
};

// Checked arithmetic: overflow raises EOverflow "Floating point overflow";
// Divide by zero raises EZeroDivide "Floating point division by zero".
// Multiply and Divide round the exact result to four decimals, ties to even.
Currency CurrencyAdd(Currency a, Currency b);
Currency CurrencySubtract(Currency a, Currency b);
Currency CurrencyMultiply(Currency a, Currency b);
Currency CurrencyDivide(Currency a, Currency b);
Currency CurrencyNegate(Currency a);

// General format: the shortest text of the value, no thousand separators,
// trailing zero decimals dropped ("12.3456", "12.5", "-3", "0"), decimal
// separator from the settings.
std::string CurrToStr(Currency value, const TFormatSettings& settings);

// Text to currency: optional blanks, sign, digits with the decimal separator,
// optional exponent; decimals beyond four are rounded half to even from the
// exact decimal text. Fails for anything else or values outside the range.
bool TryStrToCurr(std::string_view text, Currency& out,
                  const TFormatSettings& settings);
// Raises EConvertError "'%s' is not a valid floating point value".
Currency StrToCurr(std::string_view text, const TFormatSettings& settings);

}  // namespace platform

#endif  // PLATFORM_TEXT_CURRENCY_H_
