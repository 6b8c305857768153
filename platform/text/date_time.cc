/*
 * Dates are converted between the floating-point day count TDateTime, the
 * day-number-plus-milliseconds TTimeStamp, broken-down fields, DOS file dates and Unix
 * microseconds. The decoders first go through DateTimeToTimeStamp, which rounds to whole
 * milliseconds and splits the value in sign-magnitude form. DecodeDayNumber then turns the day
 * number into a Gregorian year, month and day. Encoders go the other way through DayNumber and the
 * offset kDateDelta, adding the time of day on or after 30 December 1899 and subtracting it
 * before. Invalid input raises EConvertError, or yields false in the Try forms.
 */
#include "platform/text/date_time.h"

#include <cmath>
#include <cstdio>

#include "platform/base/errors.h"

namespace platform {
namespace {

// Row 1 holds leap years; column 0 pads the rows so months 1..12 index them directly.
constexpr int32_t kMonthDays[2][13] = {
    {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {0, 31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31}};

// Days in 1, 4, 100 and 400 Gregorian years: 365, 1461, 36524 and 146097.
constexpr int32_t kD1 = 365;
constexpr int32_t kD4 = kD1 * 4 + 1;
constexpr int32_t kD100 = kD4 * 25 - 1;
constexpr int32_t kD400 = kD100 * 4 + 1;
// Day number of 1 January 1970.
constexpr int64_t kUnixDayNumber = int64_t{kDateDelta} + kUnixDateDelta;

// Formats date before time, so TTimeStamp{Time -1, Date 5} reads '5.-1'.
[[noreturn]] void ThrowInvalidTimeStamp(int64_t date, int64_t time) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "'%lld.%lld' is not a valid timestamp",
                static_cast<long long>(date), static_cast<long long>(time));
  throw EConvertError(buffer);
}

// Division rounding toward minus infinity: FloorDiv(-1, 1000) truncates to 0, the remainder is
// nonzero and the signs differ, so it gives -1.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Day number (1 January 0001 = 1) of a valid date.
int32_t DayNumber(int32_t year, int32_t month, int32_t day) {
  // Adds the days of earlier months, then 365 per earlier year plus its leap days. 30 December
  // 1899 gives 334 + 30 + 1898 * 365 + 474 - 18 + 4 = 693594, which is kDateDelta.
  const int32_t* table = kMonthDays[IsLeapYear(year) ? 1 : 0];
  for (int32_t m = 1; m < month; ++m) day += table[m];
  const int32_t y = year - 1;
  return y * 365 + y / 4 - y / 100 + y / 400 + day;
}

bool DecodeDayNumber(int32_t t, uint16_t& year, uint16_t& month,
                     uint16_t& day) {
  if (t <= 0 || t > kMaxDayNumber) {
    year = month = day = 0;
    return false;
  }
  // Zero-based from here: t 0 is 1 January 0001.
  --t;
  int32_t y = 1;
  while (t >= kD400) {
    t -= kD400;
    y += 400;
  }
  int32_t i = t / kD100;
  int32_t d = t % kD100;
  // A quotient of 4 comes only from the last day of a 400-year cycle; folding it back into the
  // fourth century keeps it in that century's final leap year, as 31 December.
  if (i == 4) {
    --i;
    d += kD100;
  }
  y += i * 100;
  i = d / kD4;
  d = d % kD4;
  y += i * 4;
  i = d / kD1;
  d = d % kD1;
  // Likewise the last day of a 4-year cycle, the 366th day of its leap year, gives 4 and is folded
  // back into the fourth year.
  if (i == 4) {
    --i;
    d += kD1;
  }
  y += i;
  const int32_t* table = kMonthDays[IsLeapYear(y) ? 1 : 0];
  int32_t m = 1;
  // d is the zero-based day of year y; subtracting month lengths leaves the zero-based day of the
  // month.
  while (d >= table[m]) {
    d -= table[m];
    ++m;
  }
  year = static_cast<uint16_t>(y);
  month = static_cast<uint16_t>(m);
  day = static_cast<uint16_t>(d + 1);
  return true;
}

}  // namespace

bool IsLeapYear(int32_t year) {
  return (year % 4 == 0) && ((year % 100 != 0) || (year % 400 == 0));
}

int32_t DaysInAMonth(int32_t year, int32_t month) {
  if (month < 1 || month > 12) return 0;
  return kMonthDays[IsLeapYear(year) ? 1 : 0][month];
}

bool TryEncodeDate(int32_t year, int32_t month, int32_t day, TDateTime& out) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
      day > DaysInAMonth(year, month)) {
    return false;
  }
  // DayNumber counts 1 January 0001 as 1, so subtracting kDateDelta puts 30 December 1899 at 0.
  // out is written only on success.
  out = static_cast<TDateTime>(DayNumber(year, month, day) - kDateDelta);
  return true;
}

TDateTime EncodeDate(int32_t year, int32_t month, int32_t day) {
  TDateTime result;
  if (!TryEncodeDate(year, month, day, result)) {
    throw EConvertError(kSDateEncodeError);
  }
  return result;
}

bool TryEncodeTime(int32_t hour, int32_t min, int32_t sec, int32_t msec,
                   TDateTime& out) {
  if (hour < 0 || hour >= kHoursPerDay || min < 0 || min >= 60 || sec < 0 ||
      sec >= 60 || msec < 0 || msec >= 1000) {
    return false;
  }
  // At most 86399999, which fits int32.
  const int32_t ms = ((hour * 60 + min) * 60 + sec) * 1000 + msec;
  out = static_cast<double>(ms) / kMSecsPerDay;
  return true;
}

TDateTime EncodeTime(int32_t hour, int32_t min, int32_t sec, int32_t msec) {
  TDateTime result;
  if (!TryEncodeTime(hour, min, sec, msec, result)) {
    throw EConvertError(kSTimeEncodeError);
  }
  return result;
}

bool TryEncodeDateTime(int32_t year, int32_t month, int32_t day, int32_t hour,
                       int32_t min, int32_t sec, int32_t msec,
                       TDateTime& out) {
  TDateTime date;
  TDateTime time;
  if (!TryEncodeDate(year, month, day, date) ||
      !TryEncodeTime(hour, min, sec, msec, time)) {
    return false;
  }
  // Before 30 December 1899 the time is subtracted so the fraction stays the time of day: day -1
  // with 06:00 (0.25) gives -1.25.
  out = date >= 0 ? date + time : date - time;
  return true;
}

TDateTime EncodeDateTime(int32_t year, int32_t month, int32_t day,
                         int32_t hour, int32_t min, int32_t sec,
                         int32_t msec) {
  const TDateTime date = EncodeDate(year, month, day);
  const TDateTime time = EncodeTime(hour, min, sec, msec);
  return date >= 0 ? date + time : date - time;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  const double product = value * static_cast<double>(kMSecsPerDay);
  // 2^62 ms is far beyond any 32-bit day number; checks NaN as well.
  if (!(std::fabs(product) < 4.6e18)) throw EConvertError(kSDateEncodeError);
  // Splitting the magnitude keeps the time positive. For -1.25, ms is -108000000, giving 1 day and
  // 21600000 ms; the day then becomes -1, and adding kDateDelta gives 693593.
  const int64_t ms = static_cast<int64_t>(std::nearbyint(product));
  const int64_t magnitude = ms < 0 ? -ms : ms;
  int64_t days = magnitude / kMSecsPerDay;
  const int64_t time = magnitude % kMSecsPerDay;
  if (ms < 0) days = -days;
  const int64_t date = days + kDateDelta;
  if (date < INT32_MIN || date > INT32_MAX) {
    throw EConvertError(kSDateEncodeError);
  }
  return TTimeStamp{static_cast<int32_t>(time), static_cast<int32_t>(date)};
}

bool IsCalendarDateTime(TDateTime value) {
  // Beyond this magnitude the day number is far outside the calendar (and
  // DateTimeToTimeStamp would raise); NaN fails the test too.
  if (!(std::fabs(value) < 1e8)) return false;
  const int32_t day = DateTimeToTimeStamp(value).Date;
  return day >= 1 && day <= kMaxDayNumber;
}

TDateTime TimeStampToDateTime(const TTimeStamp& ts) {
  if (ts.Time < 0 || ts.Time >= kMSecsPerDay || ts.Date <= 0) {
    ThrowInvalidTimeStamp(ts.Date, ts.Time);
  }
  // Reverses the sign-magnitude split of DateTimeToTimeStamp: before day kDateDelta, the time
  // moves the value further from zero.
  int64_t ms = (int64_t{ts.Date} - kDateDelta) * kMSecsPerDay;
  ms = ms < 0 ? ms - ts.Time : ms + ts.Time;
  return static_cast<double>(ms) / kMSecsPerDay;
}

int64_t TimeStampToMSecs(const TTimeStamp& ts) {
  return int64_t{ts.Date} * kMSecsPerDay + ts.Time;
}

TTimeStamp MSecsToTimeStamp(int64_t msecs) {
  if (msecs < 0 || msecs / kMSecsPerDay > INT32_MAX) {
    ThrowInvalidTimeStamp(msecs / kMSecsPerDay, msecs % kMSecsPerDay);
  }
  return TTimeStamp{static_cast<int32_t>(msecs % kMSecsPerDay),
                    static_cast<int32_t>(msecs / kMSecsPerDay)};
}

double DateTimeToMSecs(TDateTime value) {
  return static_cast<double>(TimeStampToMSecs(DateTimeToTimeStamp(value)));
}

TDateTime MSecsToDateTime(double msecs) {
  const double rounded = std::nearbyint(msecs);
  // 9.2e18 stays under 2^63, so the cast is defined, and NaN fails the comparison. Counts under
  // one day still reach TimeStampToDateTime with day number 0 and are refused there.
  if (!(rounded >= 0 && rounded < 9.2e18)) {
    ThrowInvalidTimeStamp(0, 0);
  }
  return TimeStampToDateTime(MSecsToTimeStamp(static_cast<int64_t>(rounded)));
}

bool DecodeDateFully(TDateTime value, uint16_t& year, uint16_t& month,
                     uint16_t& day, uint16_t& day_of_week) {
  const int32_t t = DateTimeToTimeStamp(value).Date;
  if (!DecodeDayNumber(t, year, month, day)) {
    day_of_week = 0;
    return false;
  }
  // t is at least 1 here; day 1, 1 January 0001, gives 2, a Monday.
  day_of_week = static_cast<uint16_t>(t % 7 + 1);
  // Returns the leap-year flag, not merely success.
  return IsLeapYear(year);
}

void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month,
                uint16_t& day) {
  // The result is ignored: outside the calendar the fields come back as zeros.
  DecodeDayNumber(DateTimeToTimeStamp(value).Date, year, month, day);
}

void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& min, uint16_t& sec,
                uint16_t& msec) {
  // Time is the nonnegative millisecond of the day, below 86400000, so every field fits uint16.
  int32_t t = DateTimeToTimeStamp(value).Time;
  msec = static_cast<uint16_t>(t % 1000);
  t /= 1000;
  sec = static_cast<uint16_t>(t % 60);
  t /= 60;
  min = static_cast<uint16_t>(t % 60);
  hour = static_cast<uint16_t>(t / 60);
}

int32_t DayOfWeek(TDateTime value) {
  const int32_t t = DateTimeToTimeStamp(value).Date;
  // The day number is not validated and may be zero or negative, so a negative remainder is lifted
  // into 0..6.
  const int32_t r = t % 7;
  return (r < 0 ? r + 7 : r) + 1;
}

TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value) {
  TSQLTimeStamp out;
  uint16_t y, mo, d, h, mi, s, ms;
  DecodeDate(value, y, mo, d);
  DecodeTime(value, h, mi, s, ms);
  out.Year = static_cast<int16_t>(y);
  out.Month = mo;
  out.Day = d;
  out.Hour = h;
  out.Minute = mi;
  out.Second = s;
  out.Fractions = ms;
  return out;
}

bool TrySQLTimeStampToDateTime(const TSQLTimeStamp& ts, TDateTime& out) {
  // Checked before the cast, so a large unsigned count cannot turn into a negative int32.
  if (ts.Fractions >= 1000) return false;
  return TryEncodeDateTime(ts.Year, ts.Month, ts.Day, ts.Hour, ts.Minute,
                           ts.Second, static_cast<int32_t>(ts.Fractions), out);
}

TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts) {
  // The date is encoded first, so when both the date and the fraction are bad, the date error is
  // the one raised.
  const TDateTime date = EncodeDate(ts.Year, ts.Month, ts.Day);
  if (ts.Fractions >= 1000) throw EConvertError(kSTimeEncodeError);
  const TDateTime time = EncodeTime(ts.Hour, ts.Minute, ts.Second,
                                    static_cast<int32_t>(ts.Fractions));
  return date >= 0 ? date + time : date - time;
}

int32_t DateTimeToFileDate(TDateTime value) {
  uint16_t year = 0, month = 0, day = 0;
  DecodeDate(value, year, month, day);  // month 0: outside the calendar
  // DOS years are a 7-bit offset from 1980, so only 1980..2107 fit.
  if (month == 0 || year < 1980 || year > 1980 + 127) return 0;
  uint16_t hour = 0, minute = 0, second = 0, msec = 0;
  DecodeTime(value, hour, minute, second, msec);
  // Bits 15..9 hold the year offset, 8..5 the month and 4..0 the day. 1 January 1980 gives 1 << 5
  // | 1 = 0x21, then 0x00210000 after the shift.
  const uint32_t date =
      (uint32_t{year} - 1980) << 9 | uint32_t{month} << 5 | day;
  const uint32_t time =
      uint32_t{hour} << 11 | uint32_t{minute} << 5 | second / 2u;
  return static_cast<int32_t>(date << 16 | time);
}

TDateTime UnixMicrosToDateTime(int64_t unix_micros,
                               int32_t utc_offset_seconds) {
  // Floor division keeps instants before 1970 moving towards the past: -1 microsecond gives -1 ms,
  // day -1 and time 86399999.
  const int64_t local_ms =
      FloorDiv(unix_micros, 1000) + int64_t{utc_offset_seconds} * 1000;
  const int64_t days = FloorDiv(local_ms, kMSecsPerDay);
  const int64_t time = local_ms - days * kMSecsPerDay;
  const int64_t day_number = days + kUnixDayNumber;
  // kUnixDayNumber is 693594 + 25569 = 719163.
  if (day_number <= 0 || day_number > kMaxDayNumber) {
    ThrowInvalidTimeStamp(day_number, time);
  }
  return TimeStampToDateTime(TTimeStamp{static_cast<int32_t>(time),
                                        static_cast<int32_t>(day_number)});
}

}  // namespace platform
