#include "platform/text/extended80.h"

#include <bit>

#include "platform/base/errors.h"
#include "platform/base/little_endian.h"

namespace platform {
namespace {

constexpr uint64_t kIntegerBit = uint64_t{1} << 63;
constexpr uint64_t kDoubleFractionMask = (uint64_t{1} << 52) - 1;
constexpr int kDoubleBias = 1023;

Extended80 Pack(bool negative, uint32_t exponent, uint64_t significand) {
  Extended80 out{};
  StoreLe64(out.data(), significand);
  StoreLe16(out.data() + 8, static_cast<uint16_t>((negative ? 0x8000u : 0u) |
                                                  (exponent & 0x7FFFu)));
  return out;
}

// Rounds `significand` * 2^-shift to an integer, ties to even (shift >= 1).
uint64_t ShiftRoundEven(uint64_t significand, int shift) {
  if (shift >= 66) return 0;  // below a quarter of one unit
  const unsigned __int128 wide = significand;
  const unsigned __int128 unit = static_cast<unsigned __int128>(1) << shift;
  const unsigned __int128 half = unit >> 1;
  unsigned __int128 quotient = wide >> shift;
  const unsigned __int128 rest = wide & (unit - 1);
  if (rest > half || (rest == half && (quotient & 1) != 0)) ++quotient;
  return static_cast<uint64_t>(quotient);
}

}  // namespace

Extended80 DoubleToExtended(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const uint32_t exponent = static_cast<uint32_t>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & kDoubleFractionMask;
  if (exponent == 0x7FF) {
    if (fraction == 0) return Pack(negative, 0x7FFF, kIntegerBit);
    // NaN: keep the payload, force the quiet bit.
    return Pack(negative, 0x7FFF,
                kIntegerBit | (uint64_t{1} << 62) | (fraction << 11));
  }
  if (exponent == 0) {
    if (fraction == 0) return Pack(negative, 0, 0);
    // Subnormal double: value = fraction * 2^-1074; normalize.
    const int lead = std::countl_zero(fraction);  // >= 12
    const uint64_t significand = fraction << lead;
    // Top bit of fraction at position 63 - lead; value exponent is
    // (63 - lead) - 1074.
    const int unbiased = (63 - lead) - 1074;
    return Pack(negative, static_cast<uint32_t>(unbiased + kExtendedExponentBias),
                significand);
  }
  const int unbiased = static_cast<int>(exponent) - kDoubleBias;
  return Pack(negative, static_cast<uint32_t>(unbiased + kExtendedExponentBias),
              kIntegerBit | (fraction << 11));
}

Result<double> ExtendedToDouble(const uint8_t* bytes) {
  uint64_t significand = LoadLe64(bytes);
  const uint32_t top = LoadLe16(bytes + 8);
  const bool negative = (top & 0x8000u) != 0;
  const int exponent = static_cast<int>(top & 0x7FFFu);
  const uint64_t sign = negative ? (uint64_t{1} << 63) : 0;

  if (exponent == 0x7FFF) {
    if ((significand & kIntegerBit) == 0) {
      return Status::Corruption(kSInvalidPropertyValue);  // pseudo-inf/NaN
    }
    const uint64_t payload = significand & ~kIntegerBit;
    if (payload == 0) {
      return std::bit_cast<double>(sign | (uint64_t{0x7FF} << 52));
    }
    // Quiet NaN with the payload's high bits.
    const uint64_t fraction = (payload >> 11) | (uint64_t{1} << 51);
    return std::bit_cast<double>(sign | (uint64_t{0x7FF} << 52) | fraction);
  }
  if (exponent == 0) {
    // Zero, denormal or pseudo-denormal: at most 2^-16382, reads as zero.
    return std::bit_cast<double>(sign);
  }
  if ((significand & kIntegerBit) == 0) {
    return Status::Corruption(kSInvalidPropertyValue);  // unnormal
  }
  const int unbiased = exponent - kExtendedExponentBias;
  uint64_t result_bits;
  if (unbiased >= -1022) {
    // Normal range: 64 significant bits rounded to 53. A carry out of the
    // significand lands in the exponent field by the addition below.
    const uint64_t rounded = ShiftRoundEven(significand, 11);  // [2^52, 2^53]
    if (unbiased + kDoubleBias > 0x7FE + 1) {
      return Status::OutOfRange(kSInvalidPropertyValue);
    }
    result_bits =
        (static_cast<uint64_t>(unbiased + kDoubleBias - 1) << 52) + rounded;
  } else {
    // Subnormal range: units of 2^-1074. The value is
    // significand * 2^(unbiased - 63); one unit is 2^-1074.
    const int shift = 11 + (-1022 - unbiased);
    result_bits = ShiftRoundEven(significand, shift);  // may reach 2^52
  }
  if ((result_bits >> 52) >= 0x7FF) {
    return Status::OutOfRange(kSInvalidPropertyValue);
  }
  return std::bit_cast<double>(sign | result_bits);
}

}  // namespace platform
