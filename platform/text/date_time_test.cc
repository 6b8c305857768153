/*
 * Tests date-time conversions against Python datetime ordinals and across every calendar day from
 * 1 January 0001 to 31 December 9999. It also covers sign-magnitude handling before 1899,
 * millisecond rounding, the error messages, Unix and environment time, and DOS date packing.
 * Doubles are compared by bit pattern wherever a one-ulp difference would matter.
 */
#include "platform/text/date_time.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "platform/base/errors.h"
#include "platform/os/env.h"
#include "testing/memory_env.h"

namespace platform {
namespace {

// Oracle rows from Python's datetime (tools/generators/gen_numbers_tables.py).
struct DateRow {
  int year, month, day, hour, min, sec, msec;
  int32_t day_number;  // date.toordinal()
  int day_of_week;     // 1 = Sunday
  // Exact bits of the expected TDateTime, so encoding order and rounding must match to the last
  // bit.
  uint64_t date_time_bits;
};

constexpr DateRow kDateRows[] = {
#include "platform/text/testdata/numbers/dates.inc"
};

TEST(DateTimeTest, AgreesWithPythonOrdinals) {
  for (const DateRow& r : kDateRows) {
    SCOPED_TRACE(testing::Message() << r.year << "-" << r.month << "-" << r.day
                                    << " " << r.hour << ":" << r.min << ":"
                                    << r.sec << "." << r.msec);
    // A date alone is the ordinal minus kDateDelta, an exact whole number.
    const TDateTime date = EncodeDate(r.year, r.month, r.day);
    EXPECT_EQ(date, static_cast<double>(r.day_number - kDateDelta));
    const TDateTime value =
        EncodeDateTime(r.year, r.month, r.day, r.hour, r.min, r.sec, r.msec);
    EXPECT_EQ(std::bit_cast<uint64_t>(value), r.date_time_bits);

    const TTimeStamp ts = DateTimeToTimeStamp(value);
    EXPECT_EQ(ts.Date, r.day_number);
    EXPECT_EQ(ts.Time, ((r.hour * 60 + r.min) * 60 + r.sec) * 1000 + r.msec);
    // The round trip through TTimeStamp must restore the exact double.
    EXPECT_EQ(std::bit_cast<uint64_t>(TimeStampToDateTime(ts)),
              r.date_time_bits);
    EXPECT_EQ(DayOfWeek(value), r.day_of_week);

    uint16_t y, mo, d, dow, h, mi, s, ms;
    DecodeDateFully(value, y, mo, d, dow);
    EXPECT_EQ(y, r.year);
    EXPECT_EQ(mo, r.month);
    EXPECT_EQ(d, r.day);
    EXPECT_EQ(dow, r.day_of_week);
    DecodeTime(value, h, mi, s, ms);
    EXPECT_EQ(h, r.hour);
    EXPECT_EQ(mi, r.min);
    EXPECT_EQ(s, r.sec);
    EXPECT_EQ(ms, r.msec);

    // Milliseconds counted from day 0 of the ordinal count, then split back.
    const int64_t msecs = TimeStampToMSecs(ts);
    EXPECT_EQ(msecs, int64_t{r.day_number} * kMSecsPerDay + ts.Time);
    const TTimeStamp back = MSecsToTimeStamp(msecs);
    EXPECT_EQ(back.Date, ts.Date);
    EXPECT_EQ(back.Time, ts.Time);

    EXPECT_EQ(DateTimeToMSecs(value), static_cast<double>(msecs));
    // MSecsToDateTime must land on the same bits as the direct encoding.
    EXPECT_EQ(std::bit_cast<uint64_t>(MSecsToDateTime(static_cast<double>(msecs))),
              r.date_time_bits);

    // The broken-down form carries milliseconds in Fractions and must encode back to the same
    // bits.
    const TSQLTimeStamp sql = DateTimeToSQLTimeStamp(value);
    EXPECT_EQ(sql.Year, r.year);
    EXPECT_EQ(sql.Month, r.month);
    EXPECT_EQ(sql.Day, r.day);
    EXPECT_EQ(sql.Hour, r.hour);
    EXPECT_EQ(sql.Minute, r.min);
    EXPECT_EQ(sql.Second, r.sec);
    EXPECT_EQ(sql.Fractions, static_cast<uint32_t>(r.msec));
    EXPECT_EQ(std::bit_cast<uint64_t>(SQLTimeStampToDateTime(sql)),
              r.date_time_bits);
  }
}

TEST(DateTimeTest, EveryDayNumberRoundTrips) {
  // 1 January 0001 to 31 December 9999.
  for (int32_t n = 1; n <= 3652059; ++n) {
    const TDateTime value = static_cast<double>(n - kDateDelta);
    uint16_t y, m, d;
    DecodeDate(value, y, m, d);
    TDateTime again;
    // Each decoded date must encode again to the same whole number, so the cycle folding in
    // DecodeDayNumber and the sums in DayNumber agree on every day.
    ASSERT_TRUE(TryEncodeDate(y, m, d, again)) << n;
    ASSERT_EQ(again, value) << n;
  }
}

TEST(DateTimeTest, NegativeDatesKeepTimeOfDayAsPositiveFraction) {
  // 29 December 1899 06:00 is -1.25, not -0.75.
  EXPECT_EQ(EncodeDateTime(1899, 12, 29, 6, 0, 0, 0), -1.25);
  // One day before kDateDelta, with 6 hours kept as a positive time.
  const TTimeStamp ts = DateTimeToTimeStamp(-1.25);
  EXPECT_EQ(ts.Date, kDateDelta - 1);
  EXPECT_EQ(ts.Time, 6 * 3600 * 1000);
  // -0.5 is day 0 at noon, as 0.5 is.
  EXPECT_EQ(DateTimeToTimeStamp(-0.5).Date, kDateDelta);
  EXPECT_EQ(DateTimeToTimeStamp(-0.5).Time, 12 * 3600 * 1000);
}

TEST(DateTimeTest, TimeStampRoundsToNearestMillisecond) {
  // Half a millisecond after midnight of day 1: ties to even.
  EXPECT_EQ(DateTimeToTimeStamp(1.0 + 0.4 / kMSecsPerDay).Time, 0);
  EXPECT_EQ(DateTimeToTimeStamp(1.0 + 0.6 / kMSecsPerDay).Time, 1);
  // 0.4 ms before day 1 rounds up onto day 1 itself.
  EXPECT_EQ(DateTimeToTimeStamp(1.0 - 0.4 / kMSecsPerDay).Date,
            kDateDelta + 1);
  // 23:59:59.9996 rounds into the next day.
  const TTimeStamp ts = DateTimeToTimeStamp(2.0 - 0.4 / kMSecsPerDay);
  EXPECT_EQ(ts.Date, kDateDelta + 2);
  EXPECT_EQ(ts.Time, 0);
}

TEST(DateTimeTest, EncodeErrorsCarryTheClassLibraryMessages) {
  // Year 0 and 10000 are out of range, 2001 is not a leap year, and April has 30 days.
  struct Case {
    int y, m, d;
  } bad_dates[] = {{0, 1, 1}, {10000, 1, 1}, {2001, 2, 29}, {2000, 13, 1},
                   {2000, 0, 1}, {2000, 4, 31}, {2000, 1, 0}};
  for (const Case& c : bad_dates) {
    SCOPED_TRACE(testing::Message() << c.y << "-" << c.m << "-" << c.d);
    // A sentinel: a failed TryEncodeDate must leave out unchanged.
    TDateTime out = 7;
    EXPECT_FALSE(TryEncodeDate(c.y, c.m, c.d, out));
    EXPECT_EQ(out, 7);
    try {
      EncodeDate(c.y, c.m, c.d);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "Invalid argument to date encode");
    }
  }
  struct TimeCase {
    int h, m, s, ms;
  } bad_times[] = {{24, 0, 0, 0}, {0, 60, 0, 0}, {0, 0, 60, 0}, {0, 0, 0, 1000},
                   {-1, 0, 0, 0}};
  for (const TimeCase& c : bad_times) {
    try {
      EncodeTime(c.h, c.m, c.s, c.ms);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "Invalid argument to time encode");
    }
  }
  // Leap years fall every 4 years, except centuries not divisible by 400.
  EXPECT_TRUE(IsLeapYear(2000));
  EXPECT_FALSE(IsLeapYear(1900));
  EXPECT_TRUE(IsLeapYear(2004));
  EXPECT_FALSE(IsLeapYear(2003));
}

TEST(DateTimeTest, InvalidTimeStampsAreRefused) {
  struct Case {
    TTimeStamp ts;
    const char* message;
  } cases[] = {{{-1, 5}, "'5.-1' is not a valid timestamp"},
               {{0, 0}, "'0.0' is not a valid timestamp"},
               {{kMSecsPerDay, 5}, "'5.86400000' is not a valid timestamp"}};
  // The messages show date then time, so {Time -1, Date 5} reads '5.-1'.
  for (const Case& c : cases) {
    try {
      TimeStampToDateTime(c.ts);
      ADD_FAILURE() << "no exception";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  EXPECT_THROW(MSecsToTimeStamp(-1), EConvertError);
  // Negative counts, NaN and 1e300 fail the range test; 1000 ms passes it but lands on day number
  // 0.
  EXPECT_THROW(MSecsToDateTime(std::nan("")), EConvertError);
  EXPECT_THROW(MSecsToDateTime(-5), EConvertError);
  EXPECT_THROW(MSecsToDateTime(1e300), EConvertError);
  EXPECT_THROW(MSecsToDateTime(1000.0), EConvertError);  // day number 0
  EXPECT_THROW(DateTimeToTimeStamp(std::nan("")), EConvertError);
  EXPECT_THROW(DateTimeToTimeStamp(1e300), EConvertError);
}

TEST(DateTimeTest, DecodeOutsideTheCalendarGivesZeros) {
  uint16_t y = 1, m = 1, d = 1, dow = 1;
  // -700000 is day number -6406, before 1 January 0001; 3000000 is day 3693594, after 31 December
  // 9999.
  EXPECT_FALSE(DecodeDateFully(-700000.0, y, m, d, dow));
  EXPECT_EQ(y, 0);
  EXPECT_EQ(m, 0);
  EXPECT_EQ(d, 0);
  EXPECT_EQ(dow, 0);
  EXPECT_FALSE(DecodeDateFully(3000000.0, y, m, d, dow));
  EXPECT_EQ(m, 0);
}

TEST(DateTimeTest, UnixMicrosGiveLocalDateTime) {
  // 2026-12-14 14:45:15.123456 UTC, shown in UTC+8.
  const int64_t micros = int64_t{1797259515} * 1000000 + 123456;
  // UTC+8 moves 14:45 to 22:45 the same day; the 456 microseconds are truncated away.
  const TDateTime value = UnixMicrosToDateTime(micros, 8 * 3600);
  uint16_t y, mo, d, h, mi, s, ms;
  DecodeDate(value, y, mo, d);
  DecodeTime(value, h, mi, s, ms);
  EXPECT_EQ(y, 2026);
  EXPECT_EQ(mo, 12);
  EXPECT_EQ(d, 14);
  EXPECT_EQ(h, 22);
  EXPECT_EQ(mi, 45);
  EXPECT_EQ(s, 15);
  EXPECT_EQ(ms, 123);
  // The epoch with no offset is exactly kUnixDateDelta.
  EXPECT_EQ(UnixMicrosToDateTime(0, 0), static_cast<double>(kUnixDateDelta));
  // The test expects Now to give the same value from the environment's clock and offset.
  test_support::MemoryEnv env;
  env.SetNowMicros(micros);
  env.SetLocalUtcOffsetSeconds(8 * 3600);
  EXPECT_EQ(Now(env), value);
  // Before 1970 the milliseconds are taken towards the past.
  EXPECT_EQ(DateTimeToTimeStamp(UnixMicrosToDateTime(-1, 0)).Time,
            kMSecsPerDay - 1);
}

TEST(DateTimeTest, DateTimeToFileDatePacksDosFields) {
  struct Case {
    int32_t year, month, day, hour, min, sec;
    uint32_t dos;
  };
  // 0x5A8C6000 is 45 << 9 | 4 << 5 | 12 in the high word and 12 << 11 in the low word. The 2107
  // row uses the largest year offset, 127.
  const Case cases[] = {
      {1980, 1, 1, 0, 0, 0, 0x00210000u},
      {2025, 4, 12, 12, 0, 0, 0x5A8C6000u},
      {2107, 12, 31, 23, 59, 59, 0xFF9FBF7Du},  // odd seconds round down
      {1979, 12, 31, 23, 59, 58, 0u},
      {2108, 1, 1, 0, 0, 0, 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    const TDateTime v =
        EncodeDateTime(c.year, c.month, c.day, c.hour, c.min, c.sec, 0);
    EXPECT_EQ(static_cast<uint32_t>(DateTimeToFileDate(v)), c.dos);
  }
}

}  // namespace
}  // namespace platform
