// Dates and times of the class library.
//
// TDateTime is a double: the whole part counts days since 30 December 1899,
// the fraction is the time of day. For dates before 30 December 1899 the
// whole part is negative and the fraction still gives the time of day as a
// positive magnitude: -1.25 is 29 December 1899, 06:00 (not 18:00).
//
// TTimeStamp counts days from 1 January 0001 (day 1) and milliseconds of the
// day; it is the form the record store keeps for Date, Time and DateTime
// fields. TSQLTimeStamp is the 16-byte broken-down form of TimeStamp fields.
#ifndef PLATFORM_TEXT_DATE_TIME_H_
#define PLATFORM_TEXT_DATE_TIME_H_

#include <cstdint>

namespace platform {

using TDateTime = double;

struct TTimeStamp {
  int32_t Time = 0;  // milliseconds since midnight
  int32_t Date = 0;  // day number, 1 January 0001 is day 1
};

struct TSQLTimeStamp {
  int16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint32_t Fractions = 0;  // milliseconds
};
static_assert(sizeof(TSQLTimeStamp) == 16);

inline constexpr int32_t kHoursPerDay = 24;
inline constexpr int32_t kMinsPerDay = 24 * 60;
inline constexpr int32_t kSecsPerDay = kMinsPerDay * 60;
inline constexpr int32_t kMSecsPerDay = kSecsPerDay * 1000;
// Day number (TTimeStamp.Date) of 30 December 1899, TDateTime 0.
inline constexpr int32_t kDateDelta = 693594;
// Day number of 31 December 9999, the last day that decodes.
inline constexpr int32_t kMaxDayNumber = 3652059;
// TDateTime of 1 January 1970.
inline constexpr int32_t kUnixDateDelta = 25569;

// Messages of the class library's conversion errors (EConvertError).
inline constexpr char kSDateEncodeError[] = "Invalid argument to date encode";
inline constexpr char kSTimeEncodeError[] = "Invalid argument to time encode";
inline constexpr char kSInvalidTimeStamp[] = "'%d.%d' is not a valid timestamp";

bool IsLeapYear(int32_t year);
// Days of `month` (1..12) in `year`; 0 for a month out of range.
int32_t DaysInAMonth(int32_t year, int32_t month);

// Year 1..9999, month 1..12, day within the month; otherwise false or
// EConvertError "Invalid argument to date encode".
bool TryEncodeDate(int32_t year, int32_t month, int32_t day, TDateTime& out);
TDateTime EncodeDate(int32_t year, int32_t month, int32_t day);
// Hour 0..23, minute and second 0..59, millisecond 0..999; otherwise false or
// EConvertError "Invalid argument to time encode".
bool TryEncodeTime(int32_t hour, int32_t min, int32_t sec, int32_t msec,
                   TDateTime& out);
TDateTime EncodeTime(int32_t hour, int32_t min, int32_t sec, int32_t msec);
// Date plus time of day; before 30 December 1899 the time is subtracted so
// that the fraction stays the time of day. Raises the date or the time
// encode error.
bool TryEncodeDateTime(int32_t year, int32_t month, int32_t day, int32_t hour,
                       int32_t min, int32_t sec, int32_t msec, TDateTime& out);
TDateTime EncodeDateTime(int32_t year, int32_t month, int32_t day,
                         int32_t hour, int32_t min, int32_t sec, int32_t msec);

// Decodes the date part. A value whose day number is 0 or less (before
// 1 January 0001) or beyond 31 December 9999 gives all zeros and false (a
// month of 0 marks the failure for DecodeDate); otherwise DecodeDateFully
// returns whether the year is a leap year, as the class library does.
// day_of_week: 1 = Sunday ... 7 = Saturday.
bool DecodeDateFully(TDateTime value, uint16_t& year, uint16_t& month,
                     uint16_t& day, uint16_t& day_of_week);
void DecodeDate(TDateTime value, uint16_t& year, uint16_t& month,
                uint16_t& day);
void DecodeTime(TDateTime value, uint16_t& hour, uint16_t& min, uint16_t& sec,
                uint16_t& msec);
// 1 = Sunday ... 7 = Saturday.
int32_t DayOfWeek(TDateTime value);

// The value rounded to whole milliseconds (ties to even) and split into day
// number and milliseconds of the day; for negative values the milliseconds
// are the magnitude of the fraction. Values whose day number does not fit
// 32 bits (NaN, infinities, |value| > about 5.8e6 years) raise
// EConvertError "Invalid argument to date encode".
TTimeStamp DateTimeToTimeStamp(TDateTime value);
// Whether value, rounded to whole milliseconds, falls on a day from
// 1 January 0001 to 31 December 9999: the date-times that decode, and that a
// Date or DateTime field gives back.
bool IsCalendarDateTime(TDateTime value);
// Raises EConvertError "'%d.%d' is not a valid timestamp" (time, date) for a
// negative time, a time of a full day or more, or a day number below 1.
TDateTime TimeStampToDateTime(const TTimeStamp& ts);
// Date * 86400000 + Time.
int64_t TimeStampToMSecs(const TTimeStamp& ts);
// The inverse of TimeStampToMSecs. A negative count, or one whose day number
// does not fit 32 bits, raises EConvertError "'%d.%d' is not a valid
// timestamp" instead of producing a wrapped record.
TTimeStamp MSecsToTimeStamp(int64_t msecs);

// The record-buffer form of DateTime fields: the time stamp of `value` in
// milliseconds, as a double.
double DateTimeToMSecs(TDateTime value);
// The inverse: the milliseconds rounded to an integer (ties to even), split
// into a time stamp and made a TDateTime. NaN, infinities and counts outside
// the time-stamp range raise EConvertError "'%d.%d' is not a valid
// timestamp".
TDateTime MSecsToDateTime(double msecs);

// Broken-down form; milliseconds travel in Fractions.
TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime value);
// Raises the date or time encode error for fields out of range.
TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& ts);
bool TrySQLTimeStampToDateTime(const TSQLTimeStamp& ts, TDateTime& out);

// Local date and time at a moment given as microseconds since
// 1970-01-01 00:00 UTC and the local offset from UTC in seconds, truncated to
// whole milliseconds as the host clock delivers them. Used for Now (env.h).
TDateTime UnixMicrosToDateTime(int64_t unix_micros, int32_t utc_offset_seconds);

// The DOS date and time of a date-time value (the class library's
// DateTimeToFileDate): date in the high word (years from 1980, month, day),
// time in the low word (hours, minutes, seconds / 2). 0 for a year outside
// 1980..2107.
int32_t DateTimeToFileDate(TDateTime value);

}  // namespace platform

#endif  // PLATFORM_TEXT_DATE_TIME_H_
