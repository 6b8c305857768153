/*
 * Converts the 34-byte packed BCD record to and from currency, double and text through
 * internal::DecimalText. DecimalText is a normalized form: digits with no leading or trailing
 * zeros, a point position counted from the first digit, and a sign. ToDecimal reads a record into
 * that form, and FromDecimal writes one back using the fewest digits that hold the value. Each
 * public reader validates the record, through IsValidBcd or CheckedDecimal, before its digits are
 * read. Zero has empty digits and never gets the sign bit.
 */
#include "platform/text/bcd.h"

#include <charconv>
#include <cmath>

#include "platform/text/internal/decimal_text.h"

namespace platform {
namespace {

// Bit 7 of SignSpecialPlaces is the sign, and bits 0-5 hold the places, so places range over
// 0..63.
constexpr uint8_t kSignBit = 0x80;
constexpr uint8_t kPlacesMask = 0x3F;

// An even index is the high nibble: with Fraction[1] = 0x34, index 2 gives 3 and index 3 gives 4.
int Digit(const TBcd& bcd, int index) {
  const uint8_t byte = bcd.Fraction[index / 2];
  return (index % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
}

// Only the addressed nibble changes; callers pass digits 0..9.
void SetDigit(TBcd& bcd, int index, int digit) {
  uint8_t& byte = bcd.Fraction[index / 2];
  if (index % 2 == 0) {
    byte = static_cast<uint8_t>((byte & 0x0F) | (digit << 4));
  } else {
    byte = static_cast<uint8_t>((byte & 0xF0) | digit);
  }
}

// Digits for the error text. Nibbles above 9 show as '?', and the count is capped at 64 so an
// oversized Precision never reads past Fraction.
std::string RawDigits(const TBcd& bcd) {
  std::string s;
  for (int i = 0; i < bcd.Precision && i < kMaxFmtBcdFractionSize; ++i) {
    const int d = Digit(bcd, i);
    s.push_back(d <= 9 ? static_cast<char>('0' + d) : '?');
  }
  return s;
}

[[noreturn]] void ThrowInvalid(std::string_view text) {
  std::string message(text);
  message.append(" is not a valid BCD value");
  throw EBcdException(message);
}

// The record as normalized decimal text.
internal::DecimalText ToDecimal(const TBcd& bcd) {
  internal::DecimalText d;
  const int places = bcd.SignSpecialPlaces & kPlacesMask;
  const int whole = bcd.Precision - places;
  // point starts at the number of whole digits and drops by one per leading zero. Example:
  // Precision 8, 4 places, nibbles 00123456 give point 4 - 2 = 2 and digits "123456", read as
  // 0.123456 × 10^2 = 12.3456.
  int64_t point = whole;
  bool seen = false;
  for (int i = 0; i < bcd.Precision; ++i) {
    const int digit = Digit(bcd, i);
    if (digit != 0 || seen) {
      seen = true;
      d.digits.push_back(static_cast<char>('0' + digit));
    } else {
      --point;
    }
  }
  while (!d.digits.empty() && d.digits.back() == '0') d.digits.pop_back();
  // An all-zero record gets empty digits, point 0 and no sign, so negative zero equals zero.
  d.point = d.digits.empty() ? 0 : point;
  d.negative = !d.digits.empty() && (bcd.SignSpecialPlaces & kSignBit) != 0;
  return d;
}

internal::DecimalText CheckedDecimal(const TBcd& bcd) {
  if (!IsValidBcd(bcd)) ThrowInvalid(RawDigits(bcd));
  return ToDecimal(bcd);
}

// Builds a record from normalized decimal text; false when it needs more
// than 64 digits or 63 places.
bool FromDecimal(const internal::DecimalText& d, TBcd& out) {
  TBcd bcd;
  const int64_t size = static_cast<int64_t>(d.digits.size());
  // Example: "25" with point -1 (0.025) gives whole 0, places 3, precision 3 and first 1, so the
  // nibbles are 0,2,5. "1" with point 3 gives precision 3 and no places, and the other nibbles
  // stay zero from TBcd's initializer.
  const int64_t whole = d.point > 0 ? d.point : 0;
  const int64_t places = size - d.point > 0 ? size - d.point : 0;
  int64_t precision = whole + places;
  if (precision == 0) precision = 1;  // zero: one digit
  // 63 is the most the six place bits can hold.
  if (places > 63 || precision > kMaxFmtBcdFractionSize) return false;
  bcd.Precision = static_cast<uint8_t>(precision);
  bcd.SignSpecialPlaces = static_cast<uint8_t>(places);
  // The sign is set only when there are digits, so zero stays unsigned.
  if (d.negative && size > 0) bcd.SignSpecialPlaces |= kSignBit;
  // Digit k of `digits` stands at position (precision - places) - point + k.
  const int64_t first = (precision - places) - d.point;
  for (int64_t k = 0; k < size; ++k) {
    SetDigit(bcd, static_cast<int>(first + k), d.digits[k] - '0');
  }
  // `out` is written only on success and is left as it was on false.
  out = bcd;
  return true;
}

}  // namespace

bool IsValidBcd(const TBcd& bcd) {
  // Checked before the nibble loop, so the loop never indexes past Fraction's 32 bytes.
  if (bcd.Precision > kMaxFmtBcdFractionSize) return false;
  if ((bcd.SignSpecialPlaces & kPlacesMask) > bcd.Precision) return false;
  for (int i = 0; i < bcd.Precision; ++i) {
    if (Digit(bcd, i) > 9) return false;
  }
  return true;
}

bool CurrToBCD(Currency curr, TBcd& bcd, int precision, int decimals) {
  if (precision == 0) precision = 32;
  if (precision < 1 || precision > kMaxFmtBcdFractionSize || decimals < 0 ||
      decimals > 63 || decimals > precision) {
    return false;
  }
  int64_t raw = curr.raw();
  // Round to `decimals` when fewer than four, ties to even.
  uint64_t magnitude =
      raw < 0 ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
  int kept_places = 4;
  if (decimals < 4) {
    uint64_t unit = 1;
    for (int i = decimals; i < 4; ++i) unit *= 10;
    uint64_t q = magnitude / unit;
    const uint64_t r = magnitude % unit;
    // Half to even. Raw 150 at 2 decimals: unit 100, q 1, r 50, a tie with odd q, so q becomes 2.
    // Raw 250 keeps q 2. Raw -40 gives q 0, so the result is unsigned zero.
    if (2 * r > unit || (2 * r == unit && (q & 1) != 0)) ++q;
    magnitude = q;
    kept_places = decimals;
  }
  std::string digits = std::to_string(magnitude);  // kept_places decimals
  // Pads to at least one whole digit: magnitude 5 with 4 places becomes "00005".
  if (static_cast<int>(digits.size()) < kept_places + 1) {
    digits.insert(digits.begin(), kept_places + 1 - digits.size(), '0');
  }
  const int whole_digits = static_cast<int>(digits.size()) - kept_places;
  std::string whole = digits.substr(0, whole_digits);
  size_t nonzero = whole.find_first_not_of('0');
  // Leading zeros of the whole part are stripped, and a zero whole part becomes empty, so only
  // real digits count against precision - decimals.
  whole = nonzero == std::string::npos ? "" : whole.substr(nonzero);
  if (static_cast<int>(whole.size()) > precision - decimals) return false;
  std::string fraction = digits.substr(whole_digits);
  fraction.resize(decimals, '0');  // pads when decimals > 4

  TBcd out;
  out.Precision = static_cast<uint8_t>(precision);
  out.SignSpecialPlaces = static_cast<uint8_t>(decimals);
  if (raw < 0 && magnitude != 0) out.SignSpecialPlaces |= kSignBit;
  // Example: raw -123456, 8 digits, 4 decimals gives whole "12", fraction "3456" and all
  // "00123456", that is, Fraction 00 12 34 56 and SignSpecialPlaces 84h.
  const std::string all =
      std::string(precision - decimals - whole.size(), '0') + whole + fraction;
  for (int i = 0; i < precision; ++i) SetDigit(out, i, all[i] - '0');
  bcd = out;
  return true;
}

bool BCDToCurr(const TBcd& bcd, Currency& curr) {
  if (!IsValidBcd(bcd)) return false;
  int64_t scaled;
  // Four places is the currency's raw scale; this returns false when DecimalToScaledInt refuses
  // the value, e.g. one outside the currency range.
  if (!internal::DecimalToScaledInt(ToDecimal(bcd), 4, scaled)) return false;
  curr = Currency::FromRaw(scaled);
  return true;
}

double BcdToDouble(const TBcd& bcd) {
  const internal::DecimalText d = CheckedDecimal(bcd);
  if (d.digits.empty()) return 0.0;
  // E.g. "0.123456e2" for 12.3456. from_chars gives the nearest double for the exact text, and the
  // sign is applied afterwards.
  const std::string text = "0." + d.digits + "e" + std::to_string(d.point);
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return d.negative ? -value : value;
}

TBcd DoubleToBcd(double value) {
  if (std::isnan(value) || std::isinf(value)) {
    ThrowInvalid(FloatToStr(value, LocalFormatSettings()));
  }
  internal::DecimalText d;
  // -0.0 sets negative here, but its empty digits keep the record unsigned.
  d.negative = std::signbit(value);
  if (value != 0) {
    std::string digits;
    int exponent;
    // Asks for 15 significant digits and at most 63 places; the returned exponent becomes the
    // point of the normalized form.
    internal::DoubleDecimalDigits(value, 15, 63, digits, exponent);
    d.digits = digits;
    d.point = digits.empty() ? 0 : exponent;
  }
  // A point above 64 means more whole digits than a record holds.
  if (d.point > kMaxFmtBcdFractionSize) throw EBcdOverflowException(kSBcdOverflow);
  TBcd out;
  // Fails when whole digits plus places exceed 64. E.g. point 60 with 10 places needs 70 digits,
  // so the retry allows only 4 places.
  if (!FromDecimal(d, out)) {
    // Whole digits plus places exceed 64: keep as many places as fit.
    std::string digits;
    int exponent;
    internal::DoubleDecimalDigits(value, 15,
                                  kMaxFmtBcdFractionSize - static_cast<int>(d.point),
                                  digits, exponent);
    d.digits = digits;
    d.point = digits.empty() ? 0 : exponent;
    if (!FromDecimal(d, out)) throw EBcdOverflowException(kSBcdOverflow);
  }
  return out;
}

std::string BcdToStr(const TBcd& bcd, const TFormatSettings& settings) {
  const internal::DecimalText d = CheckedDecimal(bcd);
  if (d.digits.empty()) return "0";
  std::string out;
  if (d.negative) out.push_back('-');
  const int64_t size = static_cast<int64_t>(d.digits.size());
  // Three layouts: digits "25" with point -1 give "0.025"; "1" with point 3 gives "100"; "123456"
  // with point 2 gives "12.3456".
  if (d.point <= 0) {
    out.append("0");
    out.push_back(settings.DecimalSeparator);
    out.append(static_cast<size_t>(-d.point), '0');
    out.append(d.digits);
  } else if (d.point >= size) {
    out.append(d.digits);
    out.append(static_cast<size_t>(d.point - size), '0');
  } else {
    out.append(d.digits, 0, d.point);
    out.push_back(settings.DecimalSeparator);
    out.append(d.digits, d.point);
  }
  return out;
}

bool TryStrToBcd(std::string_view text, TBcd& bcd,
                 const TFormatSettings& settings) {
  internal::DecimalText d;
  // Scan failures and overflow both give false here; StrToBcd raises a different exception for
  // each.
  if (!internal::ScanDecimalText(text, settings.DecimalSeparator, false, d)) {
    return false;
  }
  return FromDecimal(d, bcd);
}

TBcd StrToBcd(std::string_view text, const TFormatSettings& settings) {
  internal::DecimalText d;
  if (!internal::ScanDecimalText(text, settings.DecimalSeparator, false, d)) {
    ThrowInvalid(text);
  }
  TBcd out;
  if (!FromDecimal(d, out)) throw EBcdOverflowException(kSBcdOverflow);
  return out;
}

int BcdCompare(const TBcd& a, const TBcd& b) {
  const internal::DecimalText x = CheckedDecimal(a);
  const internal::DecimalText y = CheckedDecimal(b);
  const int sx = x.digits.empty() ? 0 : (x.negative ? -1 : 1);
  const int sy = y.digits.empty() ? 0 : (y.negative ? -1 : 1);
  if (sx != sy) return sx < sy ? -1 : 1;
  if (sx == 0) return 0;
  int magnitude;
  // The digits have no leading zeros, so a larger point means a larger magnitude. With equal
  // points, string order of the digits is numeric order, e.g. "123" before "1234" as 12.3 < 12.34.
  if (x.point != y.point) {
    magnitude = x.point < y.point ? -1 : 1;
  } else {
    const int c = x.digits.compare(y.digits);
    magnitude = c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  // For two negatives, the larger magnitude is the smaller value.
  return sx < 0 ? -magnitude : magnitude;
}

}  // namespace platform
