/*
 * Parses decimal text into a sign, significant digits and a decimal point position. It also turns
 * that form into a 64-bit integer scaled by a power of ten, rounding half to even, and breaks a
 * double into rounded decimal digits and an exponent. Both digit forms mean 0.digits × 10^point
 * (or 10^exponent), with leading and trailing zeros removed.
 */
#include "platform/internal/decimal_text.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace platform::internal {
namespace {

bool IsBlank(char c) { return c == ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool ScanDecimalText(std::string_view text, char decimal_separator,
                     bool allow_exponent, DecimalText& out) {
  out = DecimalText{};
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && IsBlank(text[i])) ++i;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    out.negative = text[i] == '-';
    ++i;
  }
  // Traced: " -012.50e1" gives digits "125" and point 3 (value −125), and "0.05" gives "5" and
  // point −1. point counts the digits before the decimal point, and each leading zero after it
  // lowers it by one.
  int mantissa_digits = 0;
  bool seen_nonzero = false;
  int64_t point = 0;
  while (i < n && IsDigit(text[i])) {
    ++mantissa_digits;
    if (text[i] != '0' || seen_nonzero) {
      seen_nonzero = true;
      out.digits.push_back(text[i]);
      ++point;
    }
    ++i;
  }
  if (i < n && text[i] == decimal_separator) {
    ++i;
    while (i < n && IsDigit(text[i])) {
      ++mantissa_digits;
      if (text[i] != '0' || seen_nonzero) {
        seen_nonzero = true;
        out.digits.push_back(text[i]);
      } else {
        --point;  // leading zero after the point
      }
      ++i;
    }
  }
  // Text with no mantissa digit, such as "." or "-", is rejected, as are an exponent marker
  // without digits and any trailing character other than spaces.
  if (mantissa_digits == 0) return false;
  if (allow_exponent && i < n && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
      exp_negative = text[i] == '-';
      ++i;
    }
    if (i >= n || !IsDigit(text[i])) return false;
    int64_t exponent = 0;
    while (i < n && IsDigit(text[i])) {
      // Digits past the cap are still consumed but no longer added, which keeps the exponent from
      // overflowing.
      if (exponent < 100000) exponent = exponent * 10 + (text[i] - '0');
      ++i;
    }
    point += exp_negative ? -exponent : exponent;
  }
  while (i < n && IsBlank(text[i])) ++i;
  if (i != n) return false;
  while (!out.digits.empty() && out.digits.back() == '0') out.digits.pop_back();
  out.point = out.digits.empty() ? 0 : point;
  return true;
}

bool DecimalToScaledInt(const DecimalText& d, int places, int64_t& scaled) {
  if (d.digits.empty()) {
    scaled = 0;
    return true;
  }
  // Rounds half to even. Digits "125" with point 2 (12.5) and 0 places give 12, and with 1 place
  // give 125; "6" with point 0 (0.6) and 0 places gives 1. Any result needing more than 19 digits
  // before rounding fails.
  const int64_t int_digits = d.point + places;  // digits kept before rounding
  if (int_digits > 19) return false;
  unsigned __int128 value = 0;
  int64_t kept = int_digits < 0 ? 0 : int_digits;
  for (int64_t k = 0; k < kept; ++k) {
    const int digit =
        k < static_cast<int64_t>(d.digits.size()) ? d.digits[k] - '0' : 0;
    value = value * 10 + digit;
  }
  // Rounding on the dropped digits: first dropped digit and whether any
  // later one is nonzero. When int_digits < 0 the first dropped digit is an
  // implicit zero.
  int first_dropped = 0;
  bool rest_nonzero = false;
  if (int_digits >= 0) {
    if (int_digits < static_cast<int64_t>(d.digits.size())) {
      first_dropped = d.digits[int_digits] - '0';
      for (size_t k = int_digits + 1; k < d.digits.size(); ++k) {
        if (d.digits[k] != '0') rest_nonzero = true;
      }
    }
  } else {
    rest_nonzero = true;  // digits exist but all lie beyond the first dropped
  }
  if (first_dropped > 5 || (first_dropped == 5 && (rest_nonzero || (value & 1))))
    ++value;
  // A negative result may reach 2^63, whose negation through unsigned arithmetic is the lowest
  // int64_t.
  const unsigned __int128 limit =
      d.negative ? (static_cast<unsigned __int128>(1) << 63)
                 : (static_cast<unsigned __int128>(1) << 63) - 1;
  if (value > limit) return false;
  scaled = d.negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(value))
                      : static_cast<int64_t>(value);
  return true;
}

void DoubleDecimalDigits(double value, int precision, int decimals,
                   std::string& digits, int& exponent) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.17e", std::fabs(value));
  // buffer: d.ddddddddddddddddde[+-]xxx
  std::string d;
  d.push_back(buffer[0]);
  d.append(buffer + 2, 17);
  // The added one turns d.ddd × 10^e into 0.dddd × 10^(e+1), matching the digits-then-exponent
  // form.
  exponent = std::atoi(buffer + 20) + 1;
  // Traced: 9.96 with precision 15 and 1 decimal gives exponent 1 and keeps 2 digits, "99". The
  // next digit rounds this up through the carry to "100" with exponent 2, and dropping the extra
  // digit and trailing zeros leaves "1" (0.1 × 10^2 = 10). Keeping zero digits can still round up:
  // 0.6 with 0 decimals gives "1" with exponent 1.
  int keep = precision;
  if (exponent + decimals < keep) keep = exponent + decimals;
  if (keep < 0) {
    digits.clear();
    return;
  }
  if (keep < 18) {
    const bool round_up = d[keep] >= '5';
    d.resize(keep);
    if (round_up) {
      int i = keep - 1;
      while (i >= 0 && d[i] == '9') {
        d[i] = '0';
        --i;
      }
      if (i >= 0) {
        ++d[i];
      } else {
        d.insert(d.begin(), '1');
        ++exponent;
        if (static_cast<int>(d.size()) > keep && keep > 0) d.pop_back();
      }
    }
  }
  while (!d.empty() && d.back() == '0') d.pop_back();
  digits = d;
}

}  // namespace platform::internal
