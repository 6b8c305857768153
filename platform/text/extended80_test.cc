#include "platform/text/extended80.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace platform {
namespace {

Extended80 Bytes(uint16_t sign_exponent, uint64_t significand) {
  Extended80 b{};
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(significand >> (8 * i));
  b[8] = static_cast<uint8_t>(sign_exponent);
  b[9] = static_cast<uint8_t>(sign_exponent >> 8);
  return b;
}

uint64_t Bits(double d) { return std::bit_cast<uint64_t>(d); }

TEST(Extended80Test, KnownEncodings) {
  struct Case {
    double value;
    uint16_t sign_exponent;
    uint64_t significand;
  } cases[] = {
      {0.0, 0x0000, 0},
      {-0.0, 0x8000, 0},
      {1.0, 0x3FFF, 0x8000000000000000ULL},
      {-2.0, 0xC000, 0x8000000000000000ULL},
      {12.3456, 0x4002, 0xC58793DD97F62800ULL},
      {0.1, 0x3FFB, 0xCCCCCCCCCCCCD000ULL},
      {5e-324, 0x3BCD, 0x8000000000000000ULL},  // smallest subnormal
      {std::numeric_limits<double>::infinity(), 0x7FFF,
       0x8000000000000000ULL},
      {-std::numeric_limits<double>::infinity(), 0xFFFF,
       0x8000000000000000ULL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(DoubleToExtended(c.value), Bytes(c.sign_exponent, c.significand));
    const Extended80 e = Bytes(c.sign_exponent, c.significand);
    const Result<double> back = ExtendedToDouble(e.data());
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(Bits(back.value()), Bits(c.value));
  }
}

TEST(Extended80Test, NaNMapsToQuietNaN) {
  const Extended80 e = DoubleToExtended(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(e[9] & 0x7F, 0x7F);
  const Result<double> back = ExtendedToDouble(e.data());
  ASSERT_TRUE(back.ok());
  EXPECT_TRUE(std::isnan(back.value()));
  // Signalling NaN payload keeps its bits and gains the quiet bit.
  const double snan = std::bit_cast<double>(0x7FF0000000000001ULL);
  const Result<double> s = ExtendedToDouble(DoubleToExtended(snan).data());
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(Bits(s.value()), 0x7FF8000000000001ULL);
}

TEST(Extended80Test, RoundsHalfToEven) {
  // 1 + 2^-53 (exact half between 1 and the next double): down to 1.
  const Extended80 half = Bytes(0x3FFF, 0x8000000000000400ULL);
  EXPECT_EQ(ExtendedToDouble(half.data()).value(), 1.0);
  // 1 + 3 * 2^-53: half between two doubles with odd lower one: up.
  const Extended80 odd = Bytes(0x3FFF, 0x8000000000000C00ULL);
  EXPECT_EQ(Bits(ExtendedToDouble(odd.data()).value()), Bits(1.0) + 2);
  // Just above the half: up.
  const Extended80 above = Bytes(0x3FFF, 0x8000000000000401ULL);
  EXPECT_EQ(Bits(ExtendedToDouble(above.data()).value()), Bits(1.0) + 1);
  // Largest extended below 2: rounds up to 2 (carry into the exponent).
  const Extended80 carry = Bytes(0x3FFF, 0xFFFFFFFFFFFFFFFFULL);
  EXPECT_EQ(ExtendedToDouble(carry.data()).value(), 2.0);
}

TEST(Extended80Test, RefusesOutOfRangeAndUnnormals) {
  // 2^1024: beyond the double range.
  const Extended80 big = Bytes(0x43FF, 0x8000000000000000ULL);
  EXPECT_EQ(ExtendedToDouble(big.data()).status().code(),
            StatusCode::kOutOfRange);
  EXPECT_EQ(ExtendedToDouble(big.data()).status().message(),
            "Invalid property value");
  // Largest double's neighbourhood that rounds up to 2^1024.
  const Extended80 rounds_over = Bytes(0x43FE, 0xFFFFFFFFFFFFFC00ULL);
  EXPECT_FALSE(ExtendedToDouble(rounds_over.data()).ok());
  const Extended80 largest = Bytes(0x43FE, 0xFFFFFFFFFFFFF800ULL);
  EXPECT_EQ(ExtendedToDouble(largest.data()).value(),
            std::numeric_limits<double>::max());
  // Unnormal: exponent set, integer bit clear.
  const Extended80 unnormal = Bytes(0x3FFF, 0x4000000000000000ULL);
  EXPECT_EQ(ExtendedToDouble(unnormal.data()).status().code(),
            StatusCode::kCorruption);
  // Pseudo-infinity.
  const Extended80 pseudo_inf = Bytes(0x7FFF, 0);
  EXPECT_FALSE(ExtendedToDouble(pseudo_inf.data()).ok());
  // Tiny values underflow to signed zero.
  const Extended80 tiny = Bytes(0x8001, 0x8000000000000000ULL);
  EXPECT_EQ(Bits(ExtendedToDouble(tiny.data()).value()), Bits(-0.0));
  const Extended80 denormal = Bytes(0x0000, 0x0000000000000001ULL);
  EXPECT_EQ(Bits(ExtendedToDouble(denormal.data()).value()), Bits(0.0));
}

TEST(Extended80Test, SubnormalResultsRoundCorrectly) {
  // Half of the smallest subnormal: ties to even gives 0.
  const Extended80 half_min = Bytes(0x3BCC, 0x8000000000000000ULL);
  EXPECT_EQ(Bits(ExtendedToDouble(half_min.data()).value()), 0u);
  // Slightly more than half: the smallest subnormal.
  const Extended80 over_half = Bytes(0x3BCC, 0x8000000000000001ULL);
  EXPECT_EQ(Bits(ExtendedToDouble(over_half.data()).value()), 1u);
  // 1.5 * smallest: tie, rounds to even 2 units.
  const Extended80 one_and_half = Bytes(0x3BCD, 0xC000000000000000ULL);
  EXPECT_EQ(Bits(ExtendedToDouble(one_and_half.data()).value()), 2u);
  // Just below the smallest normal rounds up into it.
  const Extended80 below_normal = Bytes(0x3C00, 0xFFFFFFFFFFFFFFFFULL);
  EXPECT_EQ(ExtendedToDouble(below_normal.data()).value(),
            std::numeric_limits<double>::min());
}

#if defined(__x86_64__)
// The hardware's 80-bit format serves as the oracle (long double is used
// only here, never in product code).
static_assert(std::numeric_limits<long double>::digits == 64);

Extended80 Hardware(long double x) {
  Extended80 e{};
  std::memcpy(e.data(), &x, kExtendedSize);
  return e;
}

TEST(Extended80Test, DoubleToExtendedAgreesWithHardware) {
  std::mt19937_64 rng(1214);
  for (int i = 0; i < 1000000; ++i) {
    uint64_t bits = rng();
    if (i % 4 == 1) bits &= 0x800FFFFFFFFFFFFFULL;  // subnormals
    const double d = std::bit_cast<double>(bits);
    if (std::isnan(d)) continue;  // NaN checked separately
    const Extended80 mine = DoubleToExtended(d);
    const Extended80 hw = Hardware(static_cast<long double>(d));
    ASSERT_EQ(mine, hw) << std::hex << bits;
    const Result<double> back = ExtendedToDouble(mine.data());
    ASSERT_TRUE(back.ok());
    ASSERT_EQ(Bits(back.value()), bits);
  }
}

TEST(Extended80Test, ExtendedToDoubleAgreesWithHardware) {
  std::mt19937_64 rng(4121);
  for (int i = 0; i < 1000000; ++i) {
    // Exponents covering the whole double range, its subnormal part and a
    // little beyond it on both sides.
    const uint16_t exponent = static_cast<uint16_t>(
        16383 - 1100 + static_cast<int>(rng() % (1100 + 1024 + 2)));
    uint64_t significand = rng() | 0x8000000000000000ULL;
    if (i % 8 == 3) significand &= 0xFFFFFFFFFFFFF800ULL | (rng() & 0x7FF & 0x400);
    const uint16_t sign = (rng() & 1) ? 0x8000 : 0;
    const Extended80 e = Bytes(sign | exponent, significand);
    long double x;
    std::memcpy(&x, e.data(), kExtendedSize);
    const double expected = static_cast<double>(x);
    const Result<double> mine = ExtendedToDouble(e.data());
    if (std::isinf(expected)) {
      ASSERT_FALSE(mine.ok()) << exponent;
      continue;
    }
    ASSERT_TRUE(mine.ok());
    ASSERT_EQ(Bits(mine.value()), Bits(expected))
        << std::hex << exponent << " " << significand;
  }
}
#endif

}  // namespace
}  // namespace platform
