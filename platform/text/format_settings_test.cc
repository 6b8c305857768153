/*
 * Tests the conversions between doubles, dates and text against fixed expected strings, under both
 * the CSV fixed settings and the host's local settings. Float formatting is checked against a hand
 * table and against generated bit-pattern rows, which are also read back through StrToFloat as a
 * round trip. Date tests build values with EncodeDate, EncodeTime and EncodeDateTime, then check
 * FormatDateTime and the Try/Str parsers, including the EConvertError messages. Each test builds
 * its own settings copy through Csv() or Local(), so no test depends on another's changes.
 */
#include "platform/text/format_settings.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "platform/base/errors.h"

namespace platform {
namespace {

// Oracle rows from a Python decimal implementation of the general format
// (tools/generators/gen_numbers_tables.py).
struct FloatRow {
  // The IEEE-754 bit pattern of the double, turned back into the value with std::bit_cast.
  uint64_t bits;
  // Expected FloatToStr text under the CSV settings.
  const char* text;
};

const FloatRow kFloatRows[] = {
#include "platform/text/testdata/numbers/floats.inc"
};

// ReferenceYear is pinned to 2026 so two-digit years and yearless dates do not follow the system
// clock; with the default window of 50 they fall in 1976..2075.
TFormatSettings Csv() {
  TFormatSettings s = CsvFixedFormatSettings();
  s.ReferenceYear = 2026;
  return s;
}

TFormatSettings Local() {
  TFormatSettings s = LocalFormatSettings();
  s.ReferenceYear = 2026;
  return s;
}

// Covers both ends of the plain-notation range (0.0001 plain, 1e-5 scientific; 123456789012345
// plain, 1E15 after 999999999999999.9 rounds up to 16 digits), the 15-digit cut, the dropped sign
// of -0.0, and INF/NAN.
TEST(FloatToStrTest, GeneralFormatTable) {
  const TFormatSettings fs = Csv();
  struct Case {
    double x;
    const char* text;
  } cases[] = {
      {1e20, "1E20"},
      {1e-5, "1E-5"},
      {0.1, "0.1"},
      {123456789012345678.0, "1.23456789012346E17"},
      {-0.0, "0"},
      {0.0, "0"},
      {0.035, "0.035"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {1e308, "1E308"},
      {5e-324, "4.94065645841247E-324"},
      {-1.5e-10, "-1.5E-10"},
      {0.0001, "0.0001"},
      {1e15, "1E15"},
      {123456789012345.0, "123456789012345"},
      {999999999999999.9, "1E15"},
      {100, "100"},
      {-12.5, "-12.5"},
      {12.3456, "12.3456"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FloatToStr(c.x, fs), c.text);
  }
  // Only the decimal separator changes; the exponent letter stays 'E'.
  TFormatSettings comma = fs;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(FloatToStr(-1.5e-10, comma), "-1,5E-10");
  EXPECT_EQ(FloatToStr(0.25, comma), "0,25");
}

TEST(FloatToStrTest, AgreesWithDecimalOracle) {
  const TFormatSettings fs = Csv();
  for (const FloatRow& r : kFloatRows) {
    // SCOPED_TRACE shows the value in hex-float form, so a failing row names its exact bits.
    const double x = std::bit_cast<double>(r.bits);
    SCOPED_TRACE(testing::Message() << std::hexfloat << x);
    EXPECT_EQ(FloatToStr(x, fs), r.text);
  }
}

TEST(FloatToStrTest, FixedAndNumberFormats) {
  const TFormatSettings fs = Csv();
  // Fixed formats cut at exponent plus decimals digits, rounded half up: -1234567.125 keeps 7+2 =
  // 9 digits and its dropped 5 gives ".13"; 0.5 with 0 decimals keeps no digit, rounds up to "1".
  EXPECT_EQ(FloatToStrF(1234.5, TFloatFormat::ffFixed, 15, 2, fs), "1234.50");
  EXPECT_EQ(FloatToStrF(-1234567.125, TFloatFormat::ffNumber, 15, 2, fs),
            "-1,234,567.13");
  // -0.001 with 2 decimals keeps -2+2 = 0 digits, so the value becomes zero and its sign is not
  // shown.
  EXPECT_EQ(FloatToStrF(-0.001, TFloatFormat::ffFixed, 15, 2, fs), "0.00");
  EXPECT_EQ(FloatToStrF(0.5, TFloatFormat::ffFixed, 15, 0, fs), "1");
  // 1e20 is at least 10^15 (precision 15), so ffFixed falls back to the general format.
  EXPECT_EQ(FloatToStrF(1e20, TFloatFormat::ffFixed, 15, 2, fs), "1E20");
  EXPECT_EQ(FloatToStrF(0.123456, TFloatFormat::ffGeneral, 3, 0, fs), "0.123");
  EXPECT_EQ(FloatToStrF(1234.5, TFloatFormat::ffExponent, 4, 2, fs),
            "1.235E+03");
  EXPECT_EQ(FloatToStrF(-0.000125, TFloatFormat::ffExponent, 3, 0, fs),
            "-1.25E-4");
  // Zero in ffExponent still yields `precision` digits and an exponent padded to `digits` digits.
  EXPECT_EQ(FloatToStrF(0, TFloatFormat::ffExponent, 2, 1, fs), "0.0E+0");
  // CSV settings: empty currency string, formats 0 and 1.
  EXPECT_EQ(FloatToStrF(1234.5, TFloatFormat::ffCurrency, 15, 2, fs),
            "1,234.50");
  EXPECT_EQ(FloatToStrF(-1234.5, TFloatFormat::ffCurrency, 15, 2, fs),
            "-1,234.50");
  const TFormatSettings& local = LocalFormatSettings();  // formats 0 and 2
  // The local NegCurrFormat (2) places the minus sign between the local currency string and the
  // number.
  EXPECT_EQ(FloatToStrF(-1.5, TFloatFormat::ffCurrency, 15, 2, local),
            "\xA3\xA4-1.50");
  EXPECT_EQ(FloatToStrF(1.5, TFloatFormat::ffCurrency, 15, 2, local),
            "\xA3\xA4" "1.50");
}

TEST(StrToFloatTest, Table) {
  const TFormatSettings fs = Csv();
  struct Case {
    const char* text;
    bool ok;
    double value;
  } cases[] = {
      {"0.1", true, 0.1},       {" -1.5E-10 ", true, -1.5e-10},
      {"1e20", true, 1e20},     {".5", true, 0.5},
      {"5.", true, 5.0},        {"+3", true, 3.0},
      {"1E400", false, 0},      {"1E-400", true, 0.0},
      {"", false, 0},           {".", false, 0},
      {"1,5", false, 0},        {"1e", false, 0},
      {"abc", false, 0},        {"1 2", false, 0},
      {"INF", false, 0},        {"0.035", true, 0.035},
      {"123456789012345678", true, 123456789012345678.0},
      {"4.94065645841247E-324", true, 5e-324},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // 42 is a sentinel; the output is only compared when the conversion succeeds.
    double out = 42;
    EXPECT_EQ(TryStrToFloat(c.text, out, fs), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.value);
    }
  }
  try {
    // ADD_FAILURE runs only if StrToFloat returns instead of throwing.
    StrToFloat("x1", fs);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'x1' is not a valid floating point value");
  }
}

// The tolerance 1e-14 of |x| covers the at most half a unit in the 15th significant digit that
// FloatToStr drops.
TEST(StrToFloatTest, RoundTripsFloatToStrWithinFifteenDigits) {
  const TFormatSettings fs = Csv();
  for (const FloatRow& r : kFloatRows) {
    const double x = std::bit_cast<double>(r.bits);
    // 15 digits of the largest doubles round beyond the double range
    // ("1.79769313486232E308"), as in the class library; such texts do not
    // read back.
    if (x == 0 || std::fabs(x) < 1e-300 || std::fabs(x) > 1.7976931348623e308) {
      continue;
    }
    // Parses with the same settings that formatted, so the decimal separator matches.
    const double back = StrToFloat(FloatToStr(x, fs), fs);
    EXPECT_LE(std::fabs(back - x), std::fabs(x) * 1e-14) << r.text;
  }
}

TEST(DateFormatTest, FormatDateTimeTable) {
  const TFormatSettings csv = Csv();
  const TFormatSettings local = Local();
  // 2005-03-07 14:05:09.045: "z" prints 45 unpadded, "zzz" 045; "mm" right after "hh" prints
  // minutes, elsewhere the month.
  const TDateTime t = EncodeDateTime(2005, 3, 7, 14, 5, 9, 45);
  struct Case {
    const TFormatSettings* fs;
    const char* format;
    TDateTime value;
    const char* text;
  } cases[] = {
      {&csv, "yyyy-mm-dd hh:nn:ss.zzz", t, "2005-03-07 14:05:09.045"},
      {&csv, "d/m/yy h:n:s.z", t, "7/3/05 14:5:9.45"},
      {&csv, "hh:mm", t, "14:05"},
      {&csv, "h:mm am/pm", t, "2:05 pm"},
      {&csv, "h:mm AM/PM", EncodeTime(0, 30, 0, 0), "12:30 AM"},
      {&csv, "h a/p", t, "2 p"},
      {&csv, "ddd dddd mmm mmmm", t, "Mon Monday Mar March"},
      {&csv, "'yyyy' \"mm\" yyyy", t, "yyyy mm 2005"},
      {&csv, "c", t, "07/03/2005 14:05:09"},
      {&csv, "c", EncodeDate(2005, 3, 7), "07/03/2005"},
      {&csv, "c", EncodeDateTime(2005, 3, 7, 0, 0, 0, 5), "07/03/2005"},
      {&csv, "c", 0.5, "30/12/1899 12:00:00"},
      {&csv, "ddddd", t, "07/03/2005"},
      {&csv, "", t, "07/03/2005 14:05:09"},
      {&local, "c", t, "2005-3-7 14:05:09"},
      {&local, "t", t, "14:05"},
      {&local, "dddddd", t,
       "2005\xC4\xEA" "3\xD4\xC2" "7\xC8\xD5"},
      {&local, "ampm", t, "\xCF\xC2\xCE\xE7"},
      {&csv, "dd/mm/yyyy", EncodeDate(1899, 12, 29) - 0.25,
       "29/12/1899"},
      {&csv, "hh:nn", EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), "06:00"},
  };
  // The "c" rows show the time part dropped when hours, minutes and seconds are zero, even with 5
  // ms left; value 0.5 is noon of day zero, 30/12/1899.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format);
    EXPECT_EQ(FormatDateTime(c.format, c.value, *c.fs), c.text);
  }
  EXPECT_EQ(DateToStr(t, csv), "07/03/2005");
  EXPECT_EQ(TimeToStr(t, csv), "14:05:09");
  EXPECT_EQ(DateTimeToStr(t, local), "2005-3-7 14:05:09");
}

// "c" expands to ShortDateFormat, which names itself; expansion stops at the nesting limit and
// yields nothing, and value 1.0 has no time part to add.
TEST(DateFormatTest, SelfNestingFormatsStop) {
  TFormatSettings fs = Csv();
  fs.ShortDateFormat = "ddddd";  // refers to itself
  EXPECT_EQ(FormatDateTime("c", 1.0, fs), "");
}

// With ReferenceYear 2026 the window starts at 1976: "75" becomes 2075, "76" becomes 1976, while
// four digits ("0005") are taken as written. A trailing date separator is accepted, other trailing
// text is not.
TEST(DateParseTest, StrToDateTable) {
  const TFormatSettings csv = Csv();
  const TFormatSettings local = Local();
  struct Case {
    const TFormatSettings* fs;
    const char* text;
    bool ok;
    int y, m, d;
  } cases[] = {
      {&csv, "07/03/2005", true, 2005, 3, 7},
      {&csv, " 7 / 3 / 2005 ", true, 2005, 3, 7},
      {&csv, "7/3", true, 2026, 3, 7},
      {&csv, "7/3/05", true, 2005, 3, 7},
      {&csv, "7/3/75", true, 2075, 3, 7},
      {&csv, "7/3/76", true, 1976, 3, 7},
      {&csv, "7/3/0005", true, 5, 3, 7},
      {&csv, "31/02/2005", false, 0, 0, 0},
      {&csv, "2005-03-07", false, 0, 0, 0},
      {&csv, "07/03/2005x", false, 0, 0, 0},
      {&csv, "07/03/2005/", true, 2005, 3, 7},
      {&csv, "", false, 0, 0, 0},
      {&local, "2005-3-7", true, 2005, 3, 7},
      {&local, "3-7", true, 2026, 3, 7},
      {&local, "05-3-7", true, 2005, 3, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // ASSERT_EQ stops the test at the first row whose success flag is wrong, before its output is
    // compared.
    TDateTime out = -1;
    ASSERT_EQ(TryStrToDate(c.text, out, *c.fs), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, EncodeDate(c.y, c.m, c.d));
    }
  }
  try {
    StrToDate("13/13/2005", csv);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'13/13/2005' is not a valid date");
  }
}

// With an AM/PM text the hour must be at most 12: "12:00 am" is 0:00 and "13:00 PM" fails; the
// text may also come first ("pm 12:30").
TEST(DateParseTest, StrToTimeAndDateTimeTable) {
  const TFormatSettings csv = Csv();
  const TFormatSettings local = Local();
  struct Case {
    const TFormatSettings* fs;
    const char* text;
    bool ok;
    int h, n, s, ms;
  } times[] = {
      {&csv, "14:05:09", true, 14, 5, 9, 0},
      {&csv, "14:05", true, 14, 5, 0, 0},
      {&csv, "14", true, 14, 0, 0, 0},
      {&csv, "14:05:09.045", true, 14, 5, 9, 45},
      {&csv, "2:05 PM", true, 14, 5, 0, 0},
      {&csv, "12:00 am", true, 0, 0, 0, 0},
      {&csv, "pm 12:30", true, 12, 30, 0, 0},
      {&csv, "13:00 PM", false, 0, 0, 0, 0},
      {&csv, "24:00", false, 0, 0, 0, 0},
      {&csv, "10:60", false, 0, 0, 0, 0},
      {&csv, "10:", false, 0, 0, 0, 0},
      {&local, "\xCF\xC2\xCE\xE7 3:15", true, 15, 15, 0, 0},
  };
  for (const Case& c : times) {
    SCOPED_TRACE(c.text);
    TDateTime out = -1;
    ASSERT_EQ(TryStrToTime(c.text, out, *c.fs), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, EncodeTime(c.h, c.n, c.s, c.ms));
    }
  }
  EXPECT_EQ(StrToDateTime("07/03/2005 14:05:09", csv),
            EncodeDateTime(2005, 3, 7, 14, 5, 9, 0));
  EXPECT_EQ(StrToDateTime("07/03/2005", csv), EncodeDate(2005, 3, 7));
  EXPECT_EQ(StrToDateTime("14:05", csv), EncodeTime(14, 5, 0, 0));
  // Day -1 is 29/12/1899; for negative values the time fraction is taken away from zero, so 06:00
  // gives -1 - 0.25 = -1.25.
  EXPECT_EQ(StrToDateTime("29/12/1899 06:00", csv), -1.25);
  EXPECT_EQ(StrToDateTime("2005-3-7 14:05:09", local),
            EncodeDateTime(2005, 3, 7, 14, 5, 9, 0));
  TDateTime out;
  // Any text left after the time makes the whole date-time fail.
  EXPECT_FALSE(TryStrToDateTime("07/03/2005 14:05 junk", out, csv));
  try {
    StrToDateTime("x", csv);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'x' is not a valid date and time");
  }
  try {
    StrToTime("x", csv);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'x' is not a valid time");
  }
  // Date text and date value agree (search keys in the local format).
  const TDateTime d = EncodeDate(2005, 3, 7);
  // Formatting then parsing in the local format gives back the same date and date-time values.
  EXPECT_EQ(StrToDate(DateToStr(d, local), local), d);
  EXPECT_EQ(StrToDateTime(DateTimeToStr(d + 0.5, local), local), d + 0.5);
}

// Uses CsvFixedFormatSettings directly, without the pinned reference year, since only fields that
// do not depend on it are checked.
TEST(FormatSettingsTest, CsvFixedSettings) {
  const TFormatSettings fs = CsvFixedFormatSettings();
  EXPECT_EQ(fs.DateSeparator, '/');
  EXPECT_EQ(fs.TimeSeparator, ':');
  EXPECT_EQ(fs.ThousandSeparator, ',');
  EXPECT_EQ(fs.DecimalSeparator, '.');
  EXPECT_EQ(fs.ShortDateFormat, "dd/mm/yyyy");
  EXPECT_EQ(fs.CurrencyString, "");
  EXPECT_EQ(fs.CurrencyFormat, 0);
  EXPECT_EQ(fs.NegCurrFormat, 1);
}

}  // namespace
}  // namespace platform
