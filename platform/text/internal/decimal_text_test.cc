// The decimal digits of doubles against the C library's conversion: the
// exact value printed to 18 significant digits by snprintf, then rounded
// half up to the digits asked for, over seeded doubles of every magnitude.
#include "platform/text/internal/decimal_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

namespace platform::internal {
namespace {

struct Digits {
  std::string digits;
  int exponent;
};

// The 18 digits of snprintf's "%.17e", cut to `keep` and rounded half up
// (a carry out of the first digit adds a digit in front and raises the
// exponent); trailing zeros dropped.
Digits Reference(double value, int precision, int decimals) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17e", std::fabs(value));
  std::string d = std::string(1, text[0]) + std::string(text + 2, 17);
  int exponent = std::atoi(std::strchr(text, 'e') + 1) + 1;
  const int keep = std::min(precision, exponent + decimals);
  if (keep < 0) return {"", exponent};
  if (keep < 18) {
    const bool up = d[static_cast<size_t>(keep)] >= '5';
    d.resize(static_cast<size_t>(keep));
    if (up) {
      // Add one at the last kept digit, as a number.
      int i = keep - 1;
      for (; i >= 0 && d[static_cast<size_t>(i)] == '9'; --i)
        d[static_cast<size_t>(i)] = '0';
      if (i >= 0) {
        ++d[static_cast<size_t>(i)];
      } else {
        d = "1" + d;
        ++exponent;
        if (keep > 0) d.pop_back();
      }
    }
  }
  while (!d.empty() && d.back() == '0') d.pop_back();
  return {d, exponent};
}

TEST(DoubleDecimalDigitsTest, AgreesWithTheCLibrary) {
  std::mt19937_64 rng(20240611);
  // Values just above and just below their shortest texts, below a power
  // of ten, the smallest normal and subnormal numbers, the largest.
  const double fixed[] = {1,
                          0.5,
                          0.25,
                          9.5,
                          99.95,
                          1e20,
                          1e-20,
                          1e23,
                          123456789.125,
                          0.1,
                          0.3,
                          0.7,
                          0.1 + 0.2,
                          0.995,
                          2.5e-5,
                          999999999999999.9,
                          999999999999999999.0,
                          std::nextafter(1000.0, 0.0),
                          2.2250738585072014e-308,
                          5e-324,
                          1.7976931348623157e308};
  for (int k = 0; k < 60000; ++k) {
    double x;
    if (k < static_cast<int>(std::size(fixed))) {
      x = fixed[k];
    } else if (k % 3 == 0) {
      // Short decimals, where ties of the half-up rounding lie.
      x = static_cast<double>(rng() % 2000000) / 1000.0 + 0.0005;
    } else {
      do {
        x = std::bit_cast<double>(rng());
      } while (!std::isfinite(x) || x == 0);
    }
    const int precision = k % 2 ? 15 : 1 + static_cast<int>(rng() % 18);
    const int decimals = k % 4 == 0 ? static_cast<int>(rng() % 20) : 100000;
    SCOPED_TRACE(testing::Message() << std::hexfloat << x << " precision "
                                    << precision << " decimals " << decimals);
    const Digits want = Reference(x, precision, decimals);
    std::string digits = "stale";
    int exponent = -99;
    DoubleDecimalDigits(x, precision, decimals, digits, exponent);
    EXPECT_EQ(digits, want.digits);
    EXPECT_EQ(exponent, want.exponent);
  }
}

}  // namespace
}  // namespace platform::internal
