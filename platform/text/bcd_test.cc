/*
 * Tests the BCD conversions against precomputed exact-decimal rows. Each row goes through text,
 * currency, double and back, so one row checks several functions together. Separate tests pin the
 * record layout CurrToBCD writes, the refusal of malformed records, StrToBcd's error text and
 * digit limits, DoubleToBcd's 15-digit rounding and BcdCompare's ordering.
 */
#include "platform/text/bcd.h"

#include <bit>
#include <cstdint>
#include <cmath>
#include <cstring>

#include <gtest/gtest.h>

namespace platform {
namespace {

// Oracle rows from Python's decimal (tools/generators/gen_numbers_tables.py):
// the text, its value rounded half to even to four places (ten-thousandths),
// the nearest double, and the currency rounded half to even to two places.
struct DecimalRow {
  const char* text;
  int64_t raw;
  uint64_t double_bits;
  const char* two_places;
};

// The rows come from the included table, one initializer per row.
const DecimalRow kDecimalRows[] = {
#include "platform/text/testdata/numbers/decimals.inc"
};

// Every test uses the local settings, so text is parsed and printed with the same decimal
// separator.
const TFormatSettings& Fs() { return LocalFormatSettings(); }

TEST(BcdTest, AgreesWithPythonDecimal) {
  for (const DecimalRow& r : kDecimalRows) {
    SCOPED_TRACE(r.text);
    const TBcd bcd = StrToBcd(r.text, Fs());
    ASSERT_TRUE(IsValidBcd(bcd));
    Currency c;
    ASSERT_TRUE(BCDToCurr(bcd, c));
    EXPECT_EQ(c.raw(), r.raw);
    // The bitwise comparison demands exactly the nearest double, not merely a close one.
    EXPECT_EQ(std::bit_cast<uint64_t>(BcdToDouble(bcd)), r.double_bits);
    // Text round trip keeps the value.
    EXPECT_EQ(BcdCompare(StrToBcd(BcdToStr(bcd, Fs()), Fs()), bcd), 0);
    // StrToCurr rounds the same way.
    EXPECT_EQ(StrToCurr(r.text, Fs()).raw(), r.raw);

    TBcd two;
    // 32 digits with 2 places, so BcdToStr must give the row's half-even two-place text.
    ASSERT_TRUE(CurrToBCD(c, two, 32, 2));
    EXPECT_EQ(two.Precision, 32);
    EXPECT_EQ(two.SignSpecialPlaces & 0x3F, 2);
    EXPECT_EQ(BcdToStr(two, Fs()), r.two_places);
    TBcd four;
    ASSERT_TRUE(CurrToBCD(c, four));
    Currency back;
    ASSERT_TRUE(BCDToCurr(four, back));
    EXPECT_EQ(back.raw(), c.raw());
  }
}

TEST(BcdTest, LayoutOfCurrToBCD) {
  TBcd bcd;
  ASSERT_TRUE(CurrToBCD(Currency::FromRaw(-123456), bcd, 8, 4));
  EXPECT_EQ(bcd.Precision, 8);
  // 84h is the sign bit plus 4 places.
  EXPECT_EQ(bcd.SignSpecialPlaces, 0x84);
  const uint8_t expected[4] = {0x00, 0x12, 0x34, 0x56};
  EXPECT_EQ(std::memcmp(bcd.Fraction, expected, 4), 0);
  for (int i = 4; i < 32; ++i) EXPECT_EQ(bcd.Fraction[i], 0) << i;
  EXPECT_EQ(BcdToStr(bcd, Fs()), "-12.3456");
  // Whole part too wide for the precision.
  TBcd unchanged = bcd;
  // 1000 needs four whole digits, but 6 - 4 leaves room for two.
  EXPECT_FALSE(CurrToBCD(Currency::FromInt(1000), bcd, 6, 4));
  EXPECT_EQ(std::memcmp(&bcd, &unchanged, sizeof bcd), 0);
  // Negative zero after rounding has no sign.
  ASSERT_TRUE(CurrToBCD(Currency::FromRaw(-40), bcd, 10, 2));
  // Raw -40 is -0.004, which rounds to 0.00 and drops the sign.
  EXPECT_EQ(bcd.SignSpecialPlaces, 0x02);
  // Precision 0 is taken as 32.
  ASSERT_TRUE(CurrToBCD(Currency::FromRaw(5), bcd, 0, 4));
  EXPECT_EQ(bcd.Precision, 32);
}

TEST(BcdTest, InvalidRecordsAreRefused) {
  TBcd bcd = StrToBcd("12.5", Fs());
  // "12.5" is stored with Precision 3, so nibble 0, the '1', becomes 10.
  bcd.Fraction[0] = 0xA0;  // nibble above 9
  Currency c;
  EXPECT_FALSE(BCDToCurr(bcd, c));
  EXPECT_THROW(BcdToDouble(bcd), EBcdException);
  EXPECT_THROW(BcdToStr(bcd, Fs()), EBcdException);
  TBcd wide;
  // Refused on Precision alone, before any nibble is read.
  wide.Precision = 65;
  EXPECT_FALSE(IsValidBcd(wide));
  TBcd places;
  places.Precision = 2;
  // Three places cannot fit in two digits.
  places.SignSpecialPlaces = 3;
  EXPECT_FALSE(IsValidBcd(places));
  // Beyond the currency range.
  EXPECT_FALSE(BCDToCurr(StrToBcd("1000000000000000", Fs()), c));
}

TEST(BcdTest, StrToBcdErrors) {
  try {
    StrToBcd("12a", Fs());
    ADD_FAILURE();
  } catch (const EBcdException& e) {
    EXPECT_EQ(e.Message(), "12a is not a valid BCD value");
  }
  // 65 nines need Precision 65, one more than a record holds.
  EXPECT_THROW(StrToBcd(std::string(65, '9'), Fs()), EBcdOverflowException);
  EXPECT_NO_THROW(StrToBcd(std::string(64, '9'), Fs()));
  TBcd b;
  EXPECT_FALSE(TryStrToBcd("", b, Fs()));
  // Exponent notation is not accepted.
  EXPECT_FALSE(TryStrToBcd("1e5", b, Fs()));
}

TEST(BcdTest, DoubleToBcdUsesFifteenDigits) {
  struct Case {
    double x;
    const char* text;
  } cases[] = {{12.3456, "12.3456"}, {0.1, "0.1"},        {-0.0, "0"},
               {1e20, "100000000000000000000"},            {1.0 / 3, "0.333333333333333"},
               {1e-70, "0"},        {-2.5e-5, "-0.000025"}};
  // 1/3 keeps 15 threes; 1e-70 has no digit within 63 places and prints "0", as -0.0 does.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(BcdToStr(DoubleToBcd(c.x), Fs()), c.text);
  }
  // 1e65 needs 66 whole digits.
  EXPECT_THROW(DoubleToBcd(1e65), EBcdOverflowException);
  EXPECT_THROW(DoubleToBcd(std::nan("")), EBcdException);
}

TEST(BcdTest, Compare) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  } cases[] = {{"1", "2", -1},      {"-1", "-2", 1},    {"0", "-0", 0},
               {"12.30", "12.3", 0}, {"0.001", "0.01", -1}, {"100", "99.99", 1},
               {"-5", "3", -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
    const int r = BcdCompare(StrToBcd(c.a, Fs()), StrToBcd(c.b, Fs()));
    // Only the sign of BcdCompare's result is checked.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
}

}  // namespace
}  // namespace platform
