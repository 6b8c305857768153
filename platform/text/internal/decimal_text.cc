#include "platform/text/internal/decimal_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace platform::internal {
namespace {

bool IsBlank(char c) { return c == ' '; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The exponent of a scientific text from std::to_chars: a sign and digits.
int ExponentOf(const char* p, const char* end) {
  const bool negative = p < end && *p == '-';
  if (p < end && (*p == '-' || *p == '+')) ++p;
  int x = 0;
  for (; p < end; ++p) x = x * 10 + (*p - '0');
  return negative ? -x : x;
}

// The digits of the shortest text that reads back as a (positive, normal),
// when that text answers DoubleDecimalDigits: it has at most `precision`
// (at most 15) digits and `decimals` cuts none of them. The exact value lies
// within half a unit in the last place of that text's value S, which is
// less than 1.12 units of the 16th significant digit; so its 18-digit
// rounding is S followed by zeros and at most a 1, or S less as much
// (nines after S's digits, its last digit one less). Cut anywhere from S's
// last digit to the 15th and rounded half up, either is S again, whatever
// exponent the 18 digits had.
bool ShortestDigits(double a, int precision, int decimals,
                    char (&digits)[kMaxDecimalDigits], int& length,
                    int& exponent) {
  if (precision > 15 || !std::isnormal(a)) return false;
  char text[40];
  char* const end =
      std::to_chars(text, text + sizeof text, a, std::chars_format::scientific)
          .ptr;
  // text: d[.ddd]e(+|-)xx
  char* const e = std::find(text, end, 'e');
  if (e == end) return false;
  const int x = ExponentOf(e + 1, end);
  // At most 17 significant digits come back; more than `precision` fail.
  int n = 0;
  digits[n++] = text[0];
  for (const char* p = text + 2; p < e && n < kMaxDecimalDigits; ++p)
    digits[n++] = *p;
  while (n > 1 && digits[n - 1] == '0') --n;
  if (n > precision || x + decimals < precision) return false;
  length = n;
  exponent = x + 1;
  return true;
}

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
  const unsigned __int128 limit =
      d.negative ? (static_cast<unsigned __int128>(1) << 63)
                 : (static_cast<unsigned __int128>(1) << 63) - 1;
  if (value > limit) return false;
  scaled = d.negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(value))
                      : static_cast<int64_t>(value);
  return true;
}

int DoubleDecimalDigits(double value, int precision, int decimals,
                        char (&digits)[kMaxDecimalDigits], int& exponent) {
  int length = 0;
  if (ShortestDigits(std::fabs(value), precision, decimals, digits, length,
                     exponent))
    return length;
  // The exact value rounded to 18 significant digits, ties to even:
  // d.ddddddddddddddddde(+|-)x...
  char text[40];
  char* const end = std::to_chars(text, text + sizeof text, std::fabs(value),
                                  std::chars_format::scientific, 17)
                        .ptr;
  exponent = ExponentOf(text + 20, end) + 1;
  char* const d = digits;
  d[0] = text[0];
  std::memcpy(d + 1, text + 2, 17);
  length = 18;
  int keep = precision;
  if (exponent + decimals < keep) keep = exponent + decimals;
  if (keep < 0) return 0;
  if (keep < 18) {
    const bool round_up = d[keep] >= '5';
    length = keep;
    if (round_up) {
      int i = keep - 1;
      while (i >= 0 && d[i] == '9') {
        d[i] = '0';
        --i;
      }
      if (i >= 0) {
        ++d[i];
      } else {
        std::memmove(d + 1, d, static_cast<size_t>(length));
        d[0] = '1';
        ++length;
        ++exponent;
        if (length > keep && keep > 0) --length;
      }
    }
  }
  while (length > 0 && d[length - 1] == '0') --length;
  return length;
}

void DoubleDecimalDigits(double value, int precision, int decimals,
                         std::string& digits, int& exponent) {
  char d[kMaxDecimalDigits];
  const int length = DoubleDecimalDigits(value, precision, decimals, d, exponent);
  digits.assign(d, static_cast<size_t>(length));
}

}  // namespace platform::internal
