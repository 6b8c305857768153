// TEMPORARY stand-in for the number, date and packed-decimal helpers that
// platform/currency.h, platform/bcd.h and platform/date_time.h will provide.
// Only what the field classes need, in namespace platform::temporary; it is
// replaced by the real headers once they land (the names match them).
#ifndef PLATFORM_INTERNAL_TEMPORARY_NUMBERS_H_
#define PLATFORM_INTERNAL_TEMPORARY_NUMBERS_H_

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform::temporary {

using TDateTime = double;

inline constexpr int32_t kMSecsPerDay = 86400000;
// Days from 0001-01-01 (day 1) to 1899-12-30 (TDateTime 0).
inline constexpr int32_t kDateDelta = 693594;

struct TTimeStamp {
  int32_t Time = 0;  // milliseconds since midnight
  int32_t Date = 0;  // days since 0001-01-01, that day being 1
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

// A currency value: the amount times 10000.
struct Currency {
  int64_t value = 0;
  // nearbyint rounds in the current rounding mode, half to even by default: 1.23456 becomes 12346.
  static Currency FromDouble(double d) {
    return Currency{static_cast<int64_t>(std::nearbyint(d * 10000.0))};
  }
  double ToDouble() const { return static_cast<double>(value) / 10000.0; }
  friend bool operator==(Currency a, Currency b) { return a.value == b.value; }
};

// The class library's packed decimal: precision, sign bit 7 and places in
// bits 0..5, then 64 digits as nibbles (high nibble first).
struct TBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  uint8_t Fraction[32] = {};
};
static_assert(sizeof(TBcd) == 34);

// For negative values the day is truncated toward zero and the time of day is kept as a positive
// remainder. For example, −1.25 gives Date kDateDelta − 1 and Time 21600000 (a quarter day);
// TimeStampToDateTime turns this back into −1.25 by subtracting the fraction when the day count is
// negative.
inline TTimeStamp DateTimeToTimeStamp(TDateTime dt) {
  const int64_t ms = std::llround(dt * kMSecsPerDay);
  TTimeStamp ts;
  ts.Date = static_cast<int32_t>(kDateDelta + ms / kMSecsPerDay);
  ts.Time = static_cast<int32_t>(std::llabs(ms) % kMSecsPerDay);
  return ts;
}

inline TDateTime TimeStampToDateTime(const TTimeStamp& ts) {
  const double days = static_cast<double>(ts.Date) - kDateDelta;
  const double frac = static_cast<double>(ts.Time) / kMSecsPerDay;
  return days < 0 ? days - frac : days + frac;
}

// Counts from day 0, so day 1 starts at kMSecsPerDay; MSecsToTimeStamp splits a count the same way
// after dropping any fraction of a millisecond.
inline double TimeStampToMSecs(const TTimeStamp& ts) {
  return static_cast<double>(ts.Date) * kMSecsPerDay + ts.Time;
}

inline TTimeStamp MSecsToTimeStamp(double ms) {
  TTimeStamp ts;
  const int64_t whole = static_cast<int64_t>(ms);
  ts.Date = static_cast<int32_t>(whole / kMSecsPerDay);
  ts.Time = static_cast<int32_t>(whole % kMSecsPerDay);
  return ts;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
inline int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are shifted to start on March 1 so that a leap day falls at a year's end. 146097 is the
  // number of days in a 400-year Gregorian cycle, and subtracting 719468 moves the zero of the
  // count to 1970-01-01.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
// This is the inverse, with the same March-based years: the month comes back as 1 to 12, and
// January and February are moved into the next year.
inline void CivilFromDays(int64_t z, int64_t* y, unsigned* m, unsigned* d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = static_cast<int64_t>(yoe) + era * 400 + (*m <= 2);
}
// 1899-12-30 is 25569 days before 1970-01-01.
inline constexpr int64_t kUnixDelta = 25569;

// As in TimeStampToDateTime, the time is subtracted for days before TDateTime 0, so 1899-12-29
// 12:00 encodes as −1.5.
inline TDateTime EncodeDateTime(int y, int mo, int d, int h, int mi, int s,
                                int ms) {
  const double days = static_cast<double>(DaysFromCivil(y, mo, d) + kUnixDelta);
  const double t = (h * 3600000.0 + mi * 60000.0 + s * 1000.0 + ms) /
                   kMSecsPerDay;
  return days < 0 ? days - t : days + t;
}

// Removing both deltas turns days since 0001-01-01 into days since 1970-01-01.
inline TSQLTimeStamp DateTimeToSQLTimeStamp(TDateTime dt) {
  const TTimeStamp ts = DateTimeToTimeStamp(dt);
  TSQLTimeStamp r;
  int64_t y;
  unsigned m, d;
  CivilFromDays(static_cast<int64_t>(ts.Date) - kDateDelta - kUnixDelta, &y,
                &m, &d);
  r.Year = static_cast<int16_t>(y);
  r.Month = static_cast<uint16_t>(m);
  r.Day = static_cast<uint16_t>(d);
  r.Hour = static_cast<uint16_t>(ts.Time / 3600000);
  r.Minute = static_cast<uint16_t>(ts.Time / 60000 % 60);
  r.Second = static_cast<uint16_t>(ts.Time / 1000 % 60);
  r.Fractions = static_cast<uint32_t>(ts.Time % 1000);
  return r;
}

inline TDateTime SQLTimeStampToDateTime(const TSQLTimeStamp& t) {
  return EncodeDateTime(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second,
                        static_cast<int>(t.Fractions));
}

// Currency -> packed decimal with `decimals` places (extra places are cut).
inline TBcd CurrToBCD(Currency c, int precision = 32, int decimals = 4) {
  (void)precision;
  // Places are limited to 0..4, the four a Currency holds, and extra places are cut rather than
  // rounded. For example, 1.2345 with 2 decimals keeps "123" (precision 3, places 2), stored as
  // nibbles 1, 2 and 3, which BcdToStr reads back as "1.23".
  if (decimals < 0) decimals = 0;
  if (decimals > 4) decimals = 4;
  const bool neg = c.value < 0;
  uint64_t v = neg ? 0 - static_cast<uint64_t>(c.value)
                   : static_cast<uint64_t>(c.value);
  for (int i = decimals; i < 4; ++i) v /= 10;
  // Zeros are padded on the left to at least decimals + 1 digits so that there is an integer
  // digit: 0.05 with 2 decimals becomes "005".
  std::string digits = std::to_string(v);
  while (static_cast<int>(digits.size()) < decimals + 1) digits.insert(0, "0");
  TBcd b;
  b.Precision = static_cast<uint8_t>(digits.size());
  // The sign bit is set only for a nonzero magnitude, so a value cut to zero is never marked
  // negative.
  b.SignSpecialPlaces =
      static_cast<uint8_t>((neg && v != 0 ? 0x80 : 0) | decimals);
  for (size_t i = 0; i < digits.size() && i < 64; ++i) {
    const uint8_t nib = static_cast<uint8_t>(digits[i] - '0');
    b.Fraction[i / 2] |= (i % 2 == 0) ? static_cast<uint8_t>(nib << 4) : nib;
  }
  return b;
}

// The digits before prec − places form the whole part and the rest the fraction. Leading zeros of
// the whole part and trailing zeros of the fraction are dropped, and a nibble above 9 reads as 0.
// A minus sign is added only to a nonzero result.
inline std::string BcdToStr(const TBcd& b) {
  const int prec = b.Precision > 64 ? 64 : b.Precision;
  const int places = (b.SignSpecialPlaces & 0x3F) > prec
                         ? prec
                         : (b.SignSpecialPlaces & 0x3F);
  std::string ip, fp;
  for (int i = 0; i < prec; ++i) {
    const uint8_t byte = b.Fraction[i / 2];
    const int nib = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
    const char ch = static_cast<char>('0' + (nib > 9 ? 0 : nib));
    (i < prec - places ? ip : fp) += ch;
  }
  while (ip.size() > 1 && ip[0] == '0') ip.erase(0, 1);
  if (ip.empty()) ip = "0";
  while (!fp.empty() && fp.back() == '0') fp.pop_back();
  std::string s = ip;
  if (!fp.empty()) s += "." + fp;
  if ((b.SignSpecialPlaces & 0x80) && s != "0") s.insert(0, "-");
  return s;
}

// Goes through the text form, so the result is strtod's nearest double to the decimal digits.
inline double BcdToDouble(const TBcd& b) {
  return std::strtod(BcdToStr(b).c_str(), nullptr);
}

inline Currency BCDToCurr(const TBcd& b) {
  return Currency::FromDouble(BcdToDouble(b));
}

// The value is rounded to a Currency first, so digits past the fourth place are lost before
// decimals cuts further.
inline TBcd DoubleToBcd(double d, int decimals = 4) {
  return CurrToBCD(Currency::FromDouble(d), 32, decimals);
}

}  // namespace platform::temporary

#endif  // PLATFORM_INTERNAL_TEMPORARY_NUMBERS_H_
