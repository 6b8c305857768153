// Number and date formatting settings of the class library, and the
// conversions between numbers, dates and text that follow them.
//
// The settings are a value passed explicitly to every conversion; there is
// no process-wide mutable copy. Code that in the class library temporarily
// replaces the process settings (the CSV transfer, the filter functions
// DATE and TIME) builds a modified copy and passes that instead.
//
// Texts are ANSI (code page 936) bytes. Format strings follow the class
// library's date-time patterns (see FormatDateTime).
#ifndef PLATFORM_TEXT_FORMAT_SETTINGS_H_
#define PLATFORM_TEXT_FORMAT_SETTINGS_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/text/date_time.h"

namespace platform {

struct TFormatSettings {
  uint8_t CurrencyFormat = 0;
  uint8_t NegCurrFormat = 0;
  char ThousandSeparator = ',';
  char DecimalSeparator = '.';
  uint8_t CurrencyDecimals = 2;
  char DateSeparator = '/';
  char TimeSeparator = ':';
  std::string CurrencyString;
  std::string ShortDateFormat;
  std::string LongDateFormat;
  std::string TimeAMString;
  std::string TimePMString;
  std::string ShortTimeFormat;
  std::string LongTimeFormat;
  std::string ShortMonthNames[12];
  std::string LongMonthNames[12];
  std::string ShortDayNames[7];  // Sunday first
  std::string LongDayNames[7];
  // Two-digit years are placed in the century window that starts this many
  // years before the reference year (0: the current century of the
  // reference year).
  uint16_t TwoDigitYearCenturyWindow = 50;
  // Year used for two-digit years and for dates given without a year; 0
  // takes the current year from the system clock at the time of the call.
  int32_t ReferenceYear = 0;
};

// The settings of the host the system runs on: a Chinese (PRC) Windows
// installation. Date "yyyy-M-d", long date with the Chinese year, month and
// day characters, time "H:mm:ss" / "H:mm", AM/PM texts in Chinese, "." and
// ",", currency sign U+FFE5 in code page 936. This is the system's local
// format (the CSV format's sfLocalFormat keeps it).
const TFormatSettings& LocalFormatSettings();

// The fixed settings the CSV transfer uses unless told to keep the local
// ones: the local settings with date separator "/", time separator ":",
// thousand separator ",", decimal separator ".", short date format
// "dd/mm/yyyy", empty currency string, currency format 0 and negative
// currency format 1.
TFormatSettings CsvFixedFormatSettings();

// Messages of the class library (EConvertError).
inline constexpr char kSInvalidFloat[] = "'%s' is not a valid floating point value";
inline constexpr char kSInvalidDate[] = "'%s' is not a valid date";
inline constexpr char kSInvalidTime[] = "'%s' is not a valid time";
inline constexpr char kSInvalidDateTime[] = "'%s' is not a valid date and time";

// --- Floating-point numbers -------------------------------------------------

// General format with 15 significant digits: the value is rounded to 15
// significant digits (the exact binary value is first rounded to 18 digits,
// ties to even, then to 15, ties away from zero, as the class library's
// decimal conversion does), trailing zeros dropped. Plain notation when the
// decimal exponent lies in -4 < e <= 15 ("0.0001", "123456789012345"),
// otherwise scientific with the shortest exponent and no plus sign ("1E20",
// "1E-5", "-1.5E-10", "1.23456789012346E17"). Zero, -0.0 included, is "0"
// (the sign of a zero is not shown). Infinities are "INF" / "-INF", NaN is
// "NAN".
std::string FloatToStr(double value, const TFormatSettings& settings);
// FloatToStr(value, settings) appended to out (no string of its own).
void AppendFloatToStr(std::string& out, double value,
                      const TFormatSettings& settings);

enum class TFloatFormat { ffGeneral, ffExponent, ffFixed, ffNumber, ffCurrency };
// ffGeneral with the given precision (1..18; digits unused), ffExponent
// ("1.235E+03": `precision` significant digits, signed exponent of at least
// `digits` (0..4) digits), ffFixed ("-1234.50" with `digits` decimals),
// ffNumber (as ffFixed with thousand separators), ffCurrency (as ffNumber,
// placed with CurrencyString by CurrencyFormat / NegCurrFormat). Values of
// 10^precision or more in magnitude fall back to ffGeneral for the last
// three, as in the class library.
std::string FloatToStrF(double value, TFloatFormat format, int precision,
                        int digits, const TFormatSettings& settings);

// [blanks][sign]digits[separator digits][E[sign]digits][blanks], decimal
// separator from the settings, no thousand separators. The value is the
// correctly rounded double; values too small for a double read as zero,
// values too large fail.
bool TryStrToFloat(std::string_view text, double& out,
                   const TFormatSettings& settings);
// Raises EConvertError "'%s' is not a valid floating point value".
double StrToFloat(std::string_view text, const TFormatSettings& settings);

// --- Dates and times --------------------------------------------------------

// Formats with a pattern of the class library: c (short date, then a blank
// and the long time unless hours, minutes and seconds are all 0), d dd ddd dddd ddddd (short date) dddddd
// (long date), m mm mmm mmmm (minutes right after h/hh), yy yyyy, h hh,
// n nn, s ss, z zzz, t (short time), tt (long time), am/pm, a/p, ampm,
// "/" (date separator), ":" (time separator), '...' and "..." literals.
// Letters are matched without regard to case; double-byte characters are
// copied unchanged. An empty pattern means "c". Named formats nest at most
// two levels deep (a format naming itself stops there). Values outside the
// time-stamp range raise EConvertError (see DateTimeToTimeStamp).
std::string FormatDateTime(std::string_view format, TDateTime value,
                           const TFormatSettings& settings);
std::string DateToStr(TDateTime value, const TFormatSettings& settings);
std::string TimeToStr(TDateTime value, const TFormatSettings& settings);
std::string DateTimeToStr(TDateTime value, const TFormatSettings& settings);

// Parsing follows the class library: a date is two or three numbers
// separated by the date separator, in the order the short date format
// gives (its first d, m or y); two numbers are day and month of the
// reference year; years of one or two digits are placed in the century
// window. A time is hour[:min[:sec[.msec]]] with an optional AM/PM text
// (the settings' or "AM"/"PM") before or after. A date-time is a date
// optionally followed by a time, or a time alone.
bool TryStrToDate(std::string_view text, TDateTime& out,
                  const TFormatSettings& settings);
bool TryStrToTime(std::string_view text, TDateTime& out,
                  const TFormatSettings& settings);
bool TryStrToDateTime(std::string_view text, TDateTime& out,
                      const TFormatSettings& settings);
// Raise EConvertError "'%s' is not a valid date" / "... time" /
// "... date and time".
TDateTime StrToDate(std::string_view text, const TFormatSettings& settings);
TDateTime StrToTime(std::string_view text, const TFormatSettings& settings);
TDateTime StrToDateTime(std::string_view text, const TFormatSettings& settings);

}  // namespace platform

#endif  // PLATFORM_TEXT_FORMAT_SETTINGS_H_
