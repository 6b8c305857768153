/*
 * Tests Currency's conversions from doubles against an oracle table and hand-traced rounding
 * cases. It also covers the checked arithmetic, with ties-to-even products and quotients, and the
 * text form in both directions.
 */
#include "platform/text/currency.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "platform/base/errors.h"
#include "platform/text/format_settings.h"

namespace platform {
namespace {

// An absent raw value: the loop below treats such a row as an input FromDouble must refuse.
constexpr std::optional<int64_t> kOverflow = std::nullopt;

// Oracle rows from Python's decimal, ROUND_HALF_EVEN of x * 10000 computed
// as a double (tools/generators/gen_numbers_tables.py).
struct CurrencyRow {
  // The exact bit pattern of the input double, so no decimal literal rounding stands between the
  // table and the test.
  uint64_t bits;
  std::optional<int64_t> raw;
};

const CurrencyRow kCurrencyRows[] = {
#include "platform/text/testdata/numbers/currency.inc"
};

TEST(CurrencyTest, FromDoubleAgreesWithPythonDecimal) {
  for (const CurrencyRow& r : kCurrencyRows) {
    const double x = std::bit_cast<double>(r.bits);
    // Hex float output shows the exact input when a row fails.
    SCOPED_TRACE(testing::Message() << std::hexfloat << x);
    Currency c;
    if (!r.raw) {
      EXPECT_FALSE(Currency::TryFromDouble(x, c));
      EXPECT_THROW(Currency::FromDouble(x), EInvalidOp);
      continue;
    }
    ASSERT_TRUE(Currency::TryFromDouble(x, c));
    EXPECT_EQ(c.raw(), *r.raw);
  }
}

TEST(CurrencyTest, RoundingExamples) {
  // 0.00025 scales to exactly 2.5 and rounds to even, 2, while 0.00015 scales to
  // 1.4999999999999998 and rounds down to 1. Both -0.0 and 1e-300 give raw 0.
  struct Case {
    double x;
    int64_t raw;
  } cases[] = {{12.3456, 123456}, {0.00005, 0},  {0.00015, 1},
               {0.00025, 2},      {-0.00025, -2}, {2.5, 25000},
               {1e-300, 0},       {-0.0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(Currency::FromDouble(c.x).raw(), c.raw);
  }
  EXPECT_EQ(Currency::FromRaw(123456).ToDouble(), 12.3456);
  EXPECT_THROW(Currency::FromDouble(std::nan("")), EInvalidOp);
}

TEST(CurrencyTest, ArithmeticIsExactAndChecked) {
  const Currency a = Currency::FromRaw(123456);  // 12.3456
  const Currency b = Currency::FromRaw(25000);   // 2.5
  EXPECT_EQ(CurrencyAdd(a, b).raw(), 148456);
  EXPECT_EQ(CurrencySubtract(a, b).raw(), 98456);
  EXPECT_EQ(CurrencyMultiply(a, b).raw(), 308640);  // 30.864
  // 0.0001 * 0.5 = 0.00005: tie, to even 0; 0.0003 * 0.5 = 0.00015 -> 0.0002.
  EXPECT_EQ(CurrencyMultiply(Currency::FromRaw(1), Currency::FromRaw(5000)).raw(), 0);
  EXPECT_EQ(CurrencyMultiply(Currency::FromRaw(3), Currency::FromRaw(5000)).raw(), 2);
  // 1 / 3 is 100000000 / 30000: quotient 3333 and remainder 10000, under half, so it stays 3333. 2
  // / -3 leaves remainder 20000, over half, so the magnitude rounds up.
  EXPECT_EQ(CurrencyDivide(Currency::FromInt(1), Currency::FromInt(3)).raw(), 3333);
  EXPECT_EQ(CurrencyDivide(Currency::FromInt(2), Currency::FromInt(-3)).raw(), -6667);
  EXPECT_THROW(CurrencyDivide(a, Currency()), EZeroDivide);
  EXPECT_THROW(CurrencyDivide(Currency(), Currency()), EInvalidOp);
  EXPECT_THROW(CurrencyAdd(Currency::FromRaw(INT64_MAX), Currency::FromRaw(1)),
               EOverflow);
  EXPECT_THROW(CurrencyNegate(Currency::FromRaw(INT64_MIN)), EOverflow);
  // Each raw is 10^13, so the exact product after scaling is 10^22, beyond the 64-bit range.
  EXPECT_THROW(CurrencyMultiply(Currency::FromInt(1000000000),
                                Currency::FromInt(1000000000)),
               EOverflow);
}

TEST(CurrencyTest, CurrToStrIsGeneralFormat) {
  const TFormatSettings& fs = LocalFormatSettings();
  struct Case {
    int64_t raw;
    const char* text;
  } cases[] = {{123456, "12.3456"}, {125000, "12.5"},  {-30000, "-3"},
               {0, "0"},            {1, "0.0001"},     {-1, "-0.0001"},
               {INT64_MAX, "922337203685477.5807"},
               {INT64_MIN, "-922337203685477.5808"}};
  // The INT64_MIN row goes through the unsigned magnitude, since that value cannot be negated in
  // int64.
  for (const Case& c : cases) {
    EXPECT_EQ(CurrToStr(Currency::FromRaw(c.raw), fs), c.text);
  }
  TFormatSettings comma = fs;
  comma.DecimalSeparator = ',';
  EXPECT_EQ(CurrToStr(Currency::FromRaw(125000), comma), "12,5");
}

TEST(CurrencyTest, StrToCurr) {
  const TFormatSettings& fs = LocalFormatSettings();
  // 12.34565 scales to 123456.5, a tie that goes to even 123456; 12.34575 scales to 123457.5 and
  // goes to 123458.
  EXPECT_EQ(StrToCurr(" 12.34565 ", fs).raw(), 123456);
  EXPECT_EQ(StrToCurr("12.34575", fs).raw(), 123458);
  EXPECT_EQ(StrToCurr("-1.5E2", fs).raw(), -1500000);
  EXPECT_EQ(StrToCurr("922337203685477.5807", fs).raw(), INT64_MAX);
  Currency c;
  // One ten-thousandth past INT64_MAX, so the scaled value leaves the range.
  EXPECT_FALSE(TryStrToCurr("922337203685477.5808", c, fs));
  EXPECT_FALSE(TryStrToCurr("1,5", c, fs));
  EXPECT_FALSE(TryStrToCurr("", c, fs));
  try {
    StrToCurr("abc", fs);
    ADD_FAILURE();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'abc' is not a valid floating point value");
  }
}

}  // namespace
}  // namespace platform
