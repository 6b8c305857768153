/*
 * Formats and parses numbers, dates and times as directed by a TFormatSettings record of
 * separators, currency placement, name tables and date/time patterns. Numbers go through
 * internal::DoubleDecimalDigits, which gives a digit string and a decimal exponent such that the
 * value is 0.d1d2... × 10^exponent. GeneralFormat, FixedFormat and ExponentFormat lay those digits
 * out, and FloatToStrF picks among them, using the general form for NaN, infinities and values too
 * large for fixed notation. FormatDateTime decodes a TDateTime into Parts once, and AppendFormat
 * walks the pattern, recursing into the settings' named formats. Parsing runs a Scanner over the
 * text, and the Try functions succeed only when all of it is consumed.
 */
#include "platform/text/format_settings.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <string>

#include "platform/base/errors.h"
#include "platform/text/ansi_text.h"
#include "platform/text/internal/decimal_text.h"

namespace platform {
namespace {

// Indexed 0..11; AppendFormat reads the copied tables at month - 1.
constexpr const char* kEnglishShortMonths[12] = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun",
    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kEnglishLongMonths[12] = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
// Entry 0 is Sunday, and AppendFormat reads the day tables at dow - 1, so with these names dow 1
// prints as Sunday.
constexpr const char* kEnglishShortDays[7] = {"Sun", "Mon", "Tue", "Wed",
                                              "Thu", "Fri", "Sat"};
constexpr const char* kEnglishLongDays[7] = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday",
    "Saturday"};

// Code page 936 bytes of the host's Chinese texts.
constexpr char kYearChar[] = "\xC4\xEA";     // U+5E74
constexpr char kMonthChar[] = "\xD4\xC2";    // U+6708
constexpr char kDayChar[] = "\xC8\xD5";      // U+65E5
constexpr char kAmText[] = "\xC9\xCF\xCE\xE7";  // U+4E0A U+5348
constexpr char kPmText[] = "\xCF\xC2\xCE\xE7";  // U+4E0B U+5348
constexpr char kYuanSign[] = "\xA3\xA4";     // U+FFE5

// CurrencyFormat 0 puts the currency string straight before the magnitude, and NegCurrFormat 2
// puts it before the minus sign, so -5 prints as the string followed by "-5.00".
TFormatSettings MakeLocal() {
  TFormatSettings s;
  s.CurrencyFormat = 0;
  s.NegCurrFormat = 2;
  s.ThousandSeparator = ',';
  s.DecimalSeparator = '.';
  s.CurrencyDecimals = 2;
  s.DateSeparator = '-';
  s.TimeSeparator = ':';
  s.CurrencyString = kYuanSign;
  s.ShortDateFormat = "yyyy-M-d";
  // Each inserted text is wrapped in single quotes so AppendFormat copies its bytes verbatim
  // instead of scanning them as pattern letters.
  s.LongDateFormat = std::string("yyyy'") + kYearChar + "'M'" + kMonthChar +
                     "'d'" + kDayChar + "'";
  s.TimeAMString = kAmText;
  s.TimePMString = kPmText;
  s.ShortTimeFormat = "H:mm";
  s.LongTimeFormat = "H:mm:ss";
  for (int i = 0; i < 12; ++i) {
    s.ShortMonthNames[i] = kEnglishShortMonths[i];
    s.LongMonthNames[i] = kEnglishLongMonths[i];
  }
  for (int i = 0; i < 7; ++i) {
    s.ShortDayNames[i] = kEnglishShortDays[i];
    s.LongDayNames[i] = kEnglishLongDays[i];
  }
  return s;
}

// Replaces the first "%s" in pattern with text; any later "%s" is copied unchanged.
std::string FormatMessage(const char* pattern, std::string_view text) {
  std::string out;
  const std::string_view p(pattern);
  const size_t at = p.find("%s");
  out.append(p.substr(0, at));
  out.append(text);
  out.append(p.substr(at + 2));
  return out;
}

// ---- Decimal digits of a double -------------------------------------------

// The general format of value appended to out (see FloatToStr).
void AppendGeneralFormat(std::string& out, double value, int precision,
                         char decimal_separator) {
  if (std::isnan(value)) {
    out += "NAN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-INF" : "INF";
    return;
  }
  if (value == 0) {
    out += '0';
    return;
  }
  char digits[internal::kMaxDecimalDigits];
  int exponent;
  // For 0.05 this gives digits "5" with exponent -1, that is 0.5 × 10^-1.
  const int n = internal::DoubleDecimalDigits(value, precision, 100000,
                                              digits, exponent);
  // Sign, 18 digits, up to 3 zeros or 18 zeros, separator, exponent.
  char text[48];
  char* p = text;
  if (value < 0) *p++ = '-';
  // Scientific notation is chosen when the integer part has more digits than precision allows or
  // there are more than three leading fractional zeros: with precision 15, 0.0001 (exponent -3)
  // stays plain, while 0.00001 (exponent -4) becomes "1E-5".
  if (exponent > precision || exponent < -3) {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = decimal_separator;
      p = std::copy(digits + 1, digits + n, p);
    }
    *p++ = 'E';
    // One is subtracted because the first digit moves in front of the separator; the exponent is
    // written with no plus sign and no zero padding.
    const int e = exponent - 1;
    if (e < 0) *p++ = '-';
    p = std::to_chars(p, text + sizeof text, e < 0 ? -e : e).ptr;
  } else if (exponent <= 0) {
    *p++ = '0';
    *p++ = decimal_separator;
    // Exponent -1 puts one zero after the separator: digits "5" give "0.05".
    p = std::fill_n(p, -exponent, '0');
    p = std::copy(digits, digits + n, p);
  } else if (n <= exponent) {
    p = std::copy(digits, digits + n, p);
    p = std::fill_n(p, exponent - n, '0');
  } else {
    // The separator falls inside the digits: "12345" with exponent 2 gives "12.345".
    p = std::copy(digits, digits + exponent, p);
    *p++ = decimal_separator;
    p = std::copy(digits + exponent, digits + n, p);
  }
  out.append(text, static_cast<size_t>(p - text));
}

std::string GeneralFormat(double value, int precision, char decimal_separator) {
  std::string out;
  AppendGeneralFormat(out, value, precision, decimal_separator);
  return out;
}

std::string FixedFormat(double value, int precision, int decimals,
                        bool thousands, const TFormatSettings& settings) {
  std::string digits;
  int exponent = 0;
  // A zero value leaves digits empty, which later yields "0" followed by decimals zeros.
  if (value != 0) internal::DoubleDecimalDigits(value, precision, decimals, digits, exponent);
  if (exponent > precision) {
    return GeneralFormat(value, precision, settings.DecimalSeparator);
  }
  std::string out;
  // No minus sign when no digits remain, so a value that produces no digits prints as unsigned
  // zero.
  if (value < 0 && !digits.empty()) out.push_back('-');
  if (digits.empty()) exponent = 0;
  std::string integer_part;
  // The integer part is the first exponent digits, padded with '0' past the end of digits; a zero
  // or negative exponent leaves it empty and it becomes "0".
  for (int i = 0; i < exponent; ++i) {
    integer_part.push_back(i < static_cast<int>(digits.size()) ? digits[i]
                                                               : '0');
  }
  if (integer_part.empty()) integer_part = "0";
  if (thousands && settings.ThousandSeparator != 0) {
    std::string grouped;
    const int n = static_cast<int>(integer_part.size());
    for (int i = 0; i < n; ++i) {
      // A separator goes before each position whose remaining length is a multiple of 3: "1234567"
      // becomes "1,234,567".
      if (i > 0 && (n - i) % 3 == 0) grouped.push_back(settings.ThousandSeparator);
      grouped.push_back(integer_part[i]);
    }
    integer_part = grouped;
  }
  out.append(integer_part);
  if (decimals > 0) {
    out.push_back(settings.DecimalSeparator);
    for (int k = 0; k < decimals; ++k) {
      // Fractional digit k sits at digits[exponent + k], and positions outside digits print '0':
      // 0.05 (digits "5", exponent -1) with 2 decimals gives "0.05".
      const int index = exponent + k;
      out.push_back(index >= 0 && index < static_cast<int>(digits.size())
                        ? digits[index]
                        : '0');
    }
  }
  return out;
}

std::string ExponentFormat(double value, int precision, int digits,
                           char decimal_separator) {
  std::string d;
  int exponent = 1;
  if (value != 0) {
    internal::DoubleDecimalDigits(value, precision, 100000, d, exponent);
  }
  // Pads with zeros, or cuts, to exactly precision mantissa digits.
  d.resize(precision, '0');
  std::string out;
  if (value < 0) out.push_back('-');
  out.push_back(d[0]);
  if (precision > 1) {
    out.push_back(decimal_separator);
    out.append(d, 1);
  }
  // Zero prints with exponent 0, whatever DoubleDecimalDigits would report.
  const int e = value == 0 ? 0 : exponent - 1;
  out.push_back('E');
  out.push_back(e < 0 ? '-' : '+');
  std::string n = std::to_string(e < 0 ? -e : e);
  // The exponent is zero-padded to at least digits characters but never cut: -7 with digits 2
  // gives "E-07", and 123 with digits 2 gives "E+123".
  if (static_cast<int>(n.size()) < digits) n.insert(0, digits - n.size(), '0');
  out.append(n);
  return out;
}

// Places the currency string around a formatted magnitude.
std::string CurrencyFormat(const std::string& magnitude, bool negative,
                           const TFormatSettings& s) {
  // Positive codes outside 1..3 behave like 0; negative codes above 14 behave like 15.
  const std::string& c = s.CurrencyString;
  if (!negative) {
    switch (s.CurrencyFormat) {
      case 1: return magnitude + c;
      case 2: return c + " " + magnitude;
      case 3: return magnitude + " " + c;
      default: return c + magnitude;
    }
  }
  const std::string& m = magnitude;
  switch (s.NegCurrFormat) {
    case 0: return "(" + c + m + ")";
    case 1: return "-" + c + m;
    case 2: return c + "-" + m;
    case 3: return c + m + "-";
    case 4: return "(" + m + c + ")";
    case 5: return "-" + m + c;
    case 6: return m + "-" + c;
    case 7: return m + c + "-";
    case 8: return "-" + m + " " + c;
    case 9: return "-" + c + " " + m;
    case 10: return m + " " + c + "-";
    case 11: return c + " " + m + "-";
    case 12: return c + " -" + m;
    case 13: return m + "- " + c;
    case 14: return "(" + c + " " + m + ")";
    default: return "(" + m + " " + c + ")";
  }
}

// ---- Date formatting ------------------------------------------------------

char Upper(char c) { return (c >= 'a' && c <= 'z') ? c - 32 : c; }

// Case folding covers ASCII letters only; every other byte must match exactly.
bool StartsWithNoCase(std::string_view s, size_t at, std::string_view word) {
  if (s.size() - at < word.size()) return false;
  for (size_t i = 0; i < word.size(); ++i) {
    if (Upper(s[at + i]) != Upper(word[i])) return false;
  }
  return true;
}

// Left-pads with zeros to width and never truncates: 2024 with width 2 stays "2024".
void AppendNumber(std::string& out, int value, int width) {
  char text[16];
  const char* const end = std::to_chars(text, text + sizeof text, value).ptr;
  const int length = static_cast<int>(end - text);
  if (length < width) out.append(static_cast<size_t>(width - length), '0');
  out.append(text, static_cast<size_t>(end - text));
}

// Fields as decoded from one TDateTime; dow is printed through the day tables at dow - 1.
struct Parts {
  uint16_t year, month, day, dow;
  uint16_t hour, min, sec, msec;
};

// Whether an am/pm pattern follows in the format (12-hour clock).
bool UsesTwelveHour(std::string_view f) {
  for (size_t i = 0; i < f.size(); ++i) {
    const unsigned char c = f[i];
    if (IsLeadByte(c)) {
      ++i;
      continue;
    }
    // Quoted text is skipped, so an "am/pm" inside quotes does not switch the clock; an unclosed
    // quote ends the search with false.
    if (c == '"' || c == '\'') {
      const size_t end = f.find(static_cast<char>(c), i + 1);
      if (end == std::string_view::npos) return false;
      i = end;
      continue;
    }
    if (StartsWithNoCase(f, i, "am/pm") || StartsWithNoCase(f, i, "a/p") ||
        StartsWithNoCase(f, i, "ampm")) {
      return true;
    }
  }
  return false;
}

void AppendFormat(std::string& out, std::string_view f, const Parts& p,
                  const TFormatSettings& s, int depth) {
  if (depth > 2) return;  // nested named formats are expanded twice at most
  // Decided per pattern level, so a nested named format chooses its own clock.
  const bool twelve = UsesTwelveHour(f);
  bool after_hour = false;
  size_t i = 0;
  while (i < f.size()) {
    const unsigned char c = f[i];
    // A lead byte and its trail byte are copied as a pair so the trail byte is never read as a
    // pattern letter.
    if (IsLeadByte(c) && i + 1 < f.size()) {
      out.append(f.substr(i, 2));
      i += 2;
      continue;
    }
    const char u = Upper(static_cast<char>(c));
    size_t count = 1;
    // Counts the run of one letter, case-insensitive: "YyYy" has count 4.
    auto run = [&](char letter) {
      count = 1;
      while (i + count < f.size() && Upper(f[i + count]) == letter) ++count;
    };
    switch (u) {
      case '"':
      case '\'': {
        size_t end = f.find(static_cast<char>(c), i + 1);
        if (end == std::string_view::npos) end = f.size();
        out.append(f.substr(i + 1, end - i - 1));
        i = end + 1;
        continue;
      }
      case 'C':
        AppendFormat(out, s.ShortDateFormat, p, s, depth + 1);
        // Milliseconds alone do not count as a time of day here.
        if (p.hour != 0 || p.min != 0 || p.sec != 0) {
          out.push_back(' ');
          AppendFormat(out, s.LongTimeFormat, p, s, depth + 1);
        }
        i += 1;
        after_hour = false;
        continue;
      case 'Y':
        run('Y');
        // "y" and "yy" print the last two digits (2024 gives "24"); any longer run prints the full
        // year padded to four.
        if (count <= 2) {
          AppendNumber(out, p.year % 100, 2);
        } else {
          AppendNumber(out, p.year, 4);
        }
        break;
      case 'M':
        run('M');
        // Right after an hour, "m" or "mm" means minutes; "mmm" gives the short month name, and
        // four or more the long name, blank for a month outside 1..12.
        if (after_hour && count <= 2) {
          AppendNumber(out, p.min, static_cast<int>(count));
        } else if (count <= 2) {
          AppendNumber(out, p.month, static_cast<int>(count));
        } else if (p.month >= 1 && p.month <= 12) {
          out.append(count == 3 ? s.ShortMonthNames[p.month - 1]
                                : s.LongMonthNames[p.month - 1]);
        }
        break;
      case 'D':
        run('D');
        // "d"/"dd" give the day number, "ddd"/"dddd" the day name, "ddddd" the short date format,
        // and six or more the long date format.
        if (count <= 2) {
          AppendNumber(out, p.day, static_cast<int>(count));
        } else if (count <= 4) {
          if (p.dow >= 1 && p.dow <= 7) {
            out.append(count == 3 ? s.ShortDayNames[p.dow - 1]
                                  : s.LongDayNames[p.dow - 1]);
          }
        } else if (count == 5) {
          AppendFormat(out, s.ShortDateFormat, p, s, depth + 1);
        } else {
          AppendFormat(out, s.LongDateFormat, p, s, depth + 1);
        }
        break;
      case 'H': {
        run('H');
        int h = p.hour;
        if (twelve) {
          // Twelve-hour clock: hour 0 prints as 12, 13 as 1.
          h %= 12;
          if (h == 0) h = 12;
        }
        AppendNumber(out, h, count >= 2 ? 2 : 1);
        // The hour advances i itself and skips the reset below so that after_hour survives into
        // the next token.
        i += count;
        after_hour = true;
        continue;
      }
      case 'N':
        run('N');
        AppendNumber(out, p.min, count >= 2 ? 2 : 1);
        break;
      case 'S':
        run('S');
        AppendNumber(out, p.sec, count >= 2 ? 2 : 1);
        break;
      case 'Z':
        run('Z');
        // "zzz" or longer pads to three digits; "z" and "zz" print without padding.
        AppendNumber(out, p.msec, count >= 3 ? 3 : 1);
        break;
      case 'T':
        run('T');
        // "t" gives the short time format; "tt" or longer the long one.
        AppendFormat(out, count == 1 ? s.ShortTimeFormat : s.LongTimeFormat,
                     p, s, depth + 1);
        break;
      case 'A':
        if (StartsWithNoCase(f, i, "am/pm")) {
          // The pattern's own letters are copied, keeping their case: for an afternoon hour
          // "AM/PM" yields "PM" and "a/p" yields "p".
          out.append(f.substr(i + (p.hour >= 12 ? 3 : 0), 2));
          count = 5;
        } else if (StartsWithNoCase(f, i, "a/p")) {
          out.append(f.substr(i + (p.hour >= 12 ? 2 : 0), 1));
          count = 3;
        } else if (StartsWithNoCase(f, i, "ampm")) {
          out.append(p.hour >= 12 ? s.TimePMString : s.TimeAMString);
          count = 4;
        } else {
          // A lone 'a' that starts no am/pm token is copied as a literal.
          out.push_back(static_cast<char>(c));
        }
        break;
      case '/':
        // A zero separator drops the '/' altogether.
        if (s.DateSeparator != 0) out.push_back(s.DateSeparator);
        break;
      case ':':
        if (s.TimeSeparator != 0) out.push_back(s.TimeSeparator);
        break;
      default:
        out.push_back(static_cast<char>(c));
        break;
    }
    // Only letters end the "m right after h" rule: in "h:mm" and "h mm"
    // the m still means minutes.
    if (u >= 'A' && u <= 'Z') after_hour = false;
    i += count;
  }
}

// ---- Date parsing ---------------------------------------------------------

struct Scanner {
  // The text being read and the index of the next unread byte.
  std::string_view s;
  size_t pos = 0;

  void Blanks() {
    while (pos < s.size() && s[pos] == ' ') ++pos;
  }
  bool Number(int& number, int& length) {
    Blanks();
    size_t i = pos;
    int n = 0;
    // Digits stop being consumed once the value reaches 1000, so n stays below 10000: "12345"
    // reads as 1234 and leaves "5" unread, which then fails the caller's separator or end check.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && n < 1000) {
      n = n * 10 + (s[i] - '0');
      ++i;
    }
    if (i == pos) return false;
    // The length counts leading zeros, so "0024" has length 4 and is not read as a two-digit year.
    length = static_cast<int>(i - pos);
    number = n;
    pos = i;
    return true;
  }
  bool Char(char c) {
    Blanks();
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool String(std::string_view word) {
    // An empty word fails instead of matching everywhere, so empty AM/PM strings in the settings
    // never match.
    if (word.empty()) return false;
    Blanks();
    if (StartsWithNoCase(s, pos, word)) {
      pos += word.size();
      return true;
    }
    return false;
  }
  bool AtEnd() const { return pos >= s.size(); }
};

enum class DateOrder { kMDY, kDMY, kYMD };

// The first Y (or E), M or D in the short date format sets the order: "yyyy-M-d" gives kYMD,
// "dd/mm/yyyy" gives kDMY; a format with none of them gives kMDY.
DateOrder GetDateOrder(std::string_view format) {
  for (size_t i = 0; i < format.size(); ++i) {
    if (IsLeadByte(static_cast<uint8_t>(format[i]))) {
      ++i;
      continue;
    }
    switch (Upper(format[i])) {
      case 'E':
      case 'Y':
        return DateOrder::kYMD;
      case 'M':
        return DateOrder::kMDY;
      case 'D':
        return DateOrder::kDMY;
      default:
        break;
    }
  }
  return DateOrder::kMDY;
}

// A nonzero ReferenceYear overrides the clock; otherwise this is the year of the current UTC date.
int32_t CurrentYear(const TFormatSettings& s) {
  if (s.ReferenceYear != 0) return s.ReferenceYear;
  const auto now = std::chrono::system_clock::now();
  const std::chrono::year_month_day ymd{
      std::chrono::floor<std::chrono::days>(now)};
  return static_cast<int32_t>(static_cast<int>(ymd.year()));
}

bool ScanDate(Scanner& sc, TDateTime& out, const TFormatSettings& s) {
  const DateOrder order = GetDateOrder(s.ShortDateFormat);
  int n1, n2, n3, l1, l2, l3;
  // A date needs at least two numbers joined by the date separator.
  if (!(sc.Number(n1, l1) && sc.Char(s.DateSeparator) && sc.Number(n2, l2))) {
    return false;
  }
  int y, m, d;
  if (sc.Char(s.DateSeparator)) {
    if (!sc.Number(n3, l3)) return false;
    int year_length;
    switch (order) {
      case DateOrder::kMDY:
        y = n3, year_length = l3, m = n1, d = n2;
        break;
      case DateOrder::kDMY:
        y = n3, year_length = l3, m = n2, d = n1;
        break;
      default:
        y = n1, year_length = l1, m = n2, d = n3;
        break;
    }
    if (year_length <= 2) {
      // Two-digit years fall in the window of 100 years starting at base: with current year 2024
      // and window 50 the base is 1974, so 30 gives 2030 and 80 gives 1980; with window 0 every
      // two-digit year lands in 2000..2099.
      const int32_t century_base = CurrentYear(s) - s.TwoDigitYearCenturyWindow;
      y += century_base / 100 * 100;
      if (s.TwoDigitYearCenturyWindow > 0 && y < century_base) y += 100;
    }
  } else {
    // With only two numbers the current year is used, and kYMD order reads them as month then day.
    y = CurrentYear(s);
    if (order == DateOrder::kDMY) {
      d = n1, m = n2;
    } else {
      m = n1, d = n2;
    }
  }
  // One trailing separator and any blanks are consumed before the date is checked.
  sc.Char(s.DateSeparator);
  sc.Blanks();
  return TryEncodeDate(y, m, d, out);
}

bool ScanTime(Scanner& sc, TDateTime& out, const TFormatSettings& s) {
  int base_hour = -1;
  // AM/PM may precede the hour; the settings' strings are tried before the fixed "AM"/"PM".
  if (sc.String(s.TimeAMString) || sc.String("AM")) {
    base_hour = 0;
  } else if (sc.String(s.TimePMString) || sc.String("PM")) {
    base_hour = 12;
  }
  if (base_hour >= 0) sc.Blanks();
  int hour, min = 0, sec = 0, msec = 0, junk;
  if (!sc.Number(hour, junk)) return false;
  if (sc.Char(s.TimeSeparator)) {
    if (!sc.Number(min, junk)) return false;
    if (sc.Char(s.TimeSeparator)) {
      if (!sc.Number(sec, junk)) return false;
      // Fractional seconds are read as a plain integer of milliseconds: "1:02:03.5" gives msec 5.
      if (sc.Char(s.DecimalSeparator)) {
        if (!sc.Number(msec, junk)) return false;
      }
    }
  }
  if (base_hour < 0) {
    if (sc.String(s.TimeAMString) || sc.String("AM")) {
      base_hour = 0;
    } else if (sc.String(s.TimePMString) || sc.String("PM")) {
      base_hour = 12;
    }
  }
  if (base_hour >= 0) {
    // With AM/PM the hour must be 1..12; 12 folds to 0, so "12 AM" is 0:00, "12 PM" is 12:00 and
    // "1 PM" is 13:00. Range checks on the other fields are left to TryEncodeTime.
    if (hour == 0 || hour > 12) return false;
    if (hour == 12) hour = 0;
    hour += base_hour;
  }
  sc.Blanks();
  return TryEncodeTime(hour, min, sec, msec, out);
}

}  // namespace

const TFormatSettings& LocalFormatSettings() {
  // Built on first use by a function-local static, whose initialization C++ makes thread-safe, and
  // shared by every later call.
  static const TFormatSettings kLocal = MakeLocal();
  return kLocal;
}

TFormatSettings CsvFixedFormatSettings() {
  // Starts from the local settings and fixes the separators; "dd/mm/yyyy" makes date parsing read
  // day, month, year.
  TFormatSettings s = LocalFormatSettings();
  s.DateSeparator = '/';
  s.TimeSeparator = ':';
  s.ThousandSeparator = ',';
  s.DecimalSeparator = '.';
  s.ShortDateFormat = "dd/mm/yyyy";
  s.CurrencyString.clear();
  s.CurrencyFormat = 0;
  s.NegCurrFormat = 1;
  return s;
}

// The general form with 15 significant digits.
std::string FloatToStr(double value, const TFormatSettings& settings) {
  return GeneralFormat(value, 15, settings.DecimalSeparator);
}

void AppendFloatToStr(std::string& out, double value,
                      const TFormatSettings& settings) {
  AppendGeneralFormat(out, value, 15, settings.DecimalSeparator);
}

std::string FloatToStrF(double value, TFloatFormat format, int precision,
                        int digits, const TFormatSettings& settings) {
  // Precision is clamped to 1..18 and digits to 0..18 before any formatting.
  if (precision < 1) precision = 1;
  if (precision > 18) precision = 18;
  if (digits < 0) digits = 0;
  if (digits > 18) digits = 18;
  if (std::isnan(value) || std::isinf(value)) {
    return GeneralFormat(value, precision, settings.DecimalSeparator);
  }
  switch (format) {
    case TFloatFormat::ffFixed:
      return FixedFormat(value, precision, digits, false, settings);
    case TFloatFormat::ffNumber:
      return FixedFormat(value, precision, digits, true, settings);
    case TFloatFormat::ffExponent:
      // The exponent gets at most four digits whatever digits asks for.
      return ExponentFormat(value, precision, digits > 4 ? 4 : digits,
                            settings.DecimalSeparator);
    case TFloatFormat::ffCurrency: {
      const std::string magnitude =
          FixedFormat(std::fabs(value), precision, digits, true, settings);
      const bool negative =
          value < 0 && magnitude.find_first_of("123456789") != std::string::npos;
      // An 'E' means FixedFormat fell back to the general form; the whole value, sign included, is
      // then formatted generally, without the currency string.
      if (magnitude.find('E') != std::string::npos) {
        return GeneralFormat(value, precision, settings.DecimalSeparator);
      }
      return CurrencyFormat(magnitude, negative, settings);
    }
    default:
      return GeneralFormat(value, precision, settings.DecimalSeparator);
  }
}

bool TryStrToFloat(std::string_view text, double& out,
                   const TFormatSettings& settings) {
  internal::DecimalText d;
  if (!internal::ScanDecimalText(text, settings.DecimalSeparator, true, d)) {
    return false;
  }
  // No digits means zero, keeping the scanned sign.
  if (d.digits.empty()) {
    out = d.negative ? -0.0 : 0.0;
    return true;
  }
  // Decimal exponents beyond ±400 are settled here: large ones fail, small ones read as signed
  // zero, without calling from_chars.
  if (d.point > 400) return false;
  if (d.point < -400) {
    out = d.negative ? -0.0 : 0.0;
    return true;
  }
  // Rebuilds a separator-free text: digits "125" with point 2 give "0.125e2", that is 12.5.
  std::string canonical = "0." + d.digits + "e" + std::to_string(d.point);
  double value = 0;
  const auto result = std::from_chars(
      canonical.data(), canonical.data() + canonical.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    if (d.point > 0) return false;  // overflow
    // from_chars leaves value unchanged on out_of_range, so underflow sets zero explicitly.
    value = 0;                      // underflow reads as zero
  } else if (result.ec != std::errc() || std::isinf(value)) {
    return false;
  }
  out = d.negative ? -value : value;
  return true;
}

double StrToFloat(std::string_view text, const TFormatSettings& settings) {
  double value;
  if (!TryStrToFloat(text, value, settings)) {
    // Throws EConvertError with the text placed into the message pattern.
    throw EConvertError(FormatMessage(kSInvalidFloat, text));
  }
  return value;
}

std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& settings) {
  Parts p{};
  DecodeDateFully(value, p.year, p.month, p.day, p.dow);
  DecodeTime(value, p.hour, p.min, p.sec, p.msec);
  std::string out;
  // An empty format acts as "c", the short date followed by the long time.
  AppendFormat(out, format.empty() ? std::string_view("c") : format, p,
               settings, 0);
  return out;
}

std::string DateToStr(TDateTime value, const TFormatSettings& settings) {
  // "ddddd" expands to the settings' ShortDateFormat.
  return FormatDateTime("ddddd", value, settings);
}

std::string TimeToStr(TDateTime value, const TFormatSettings& settings) {
  // "tt" expands to the settings' LongTimeFormat.
  return FormatDateTime("tt", value, settings);
}

std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings) {
  return FormatDateTime("c", value, settings);
}

bool TryStrToDate(std::string_view text, TDateTime& out,
                  const TFormatSettings& settings) {
  Scanner sc{text};
  TDateTime value;
  // out is written only on success, so the caller's value survives a failed parse.
  if (!ScanDate(sc, value, settings) || !sc.AtEnd()) return false;
  out = value;
  return true;
}

bool TryStrToTime(std::string_view text, TDateTime& out,
                  const TFormatSettings& settings) {
  Scanner sc{text};
  TDateTime value;
  if (!ScanTime(sc, value, settings) || !sc.AtEnd()) return false;
  out = value;
  return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& out,
                      const TFormatSettings& settings) {
  Scanner sc{text};
  TDateTime date;
  TDateTime time = 0;
  // A date may stand alone or be followed by a time; if neither way consumes all of the text, the
  // whole text is retried as a time only.
  if (!ScanDate(sc, date, settings) ||
      !(sc.AtEnd() || (ScanTime(sc, time, settings) && sc.AtEnd()))) {
    return TryStrToTime(text, out, settings);
  }
  // For a negative date the time is subtracted, so the fraction moves away from zero with the
  // integer part.
  out = date >= 0 ? date + time : date - time;
  return true;
}

TDateTime StrToDate(std::string_view text, const TFormatSettings& settings) {
  TDateTime value;
  if (!TryStrToDate(text, value, settings)) {
    // Throws EConvertError with the text placed into the date message pattern.
    throw EConvertError(FormatMessage(kSInvalidDate, text));
  }
  return value;
}

TDateTime StrToTime(std::string_view text, const TFormatSettings& settings) {
  TDateTime value;
  if (!TryStrToTime(text, value, settings)) {
    throw EConvertError(FormatMessage(kSInvalidTime, text));
  }
  return value;
}

TDateTime StrToDateTime(std::string_view text,
                        const TFormatSettings& settings) {
  TDateTime value;
  if (!TryStrToDateTime(text, value, settings)) {
    throw EConvertError(FormatMessage(kSInvalidDateTime, text));
  }
  return value;
}

}  // namespace platform
