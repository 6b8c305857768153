// Codec between IEEE double and the 80-bit extended-precision format that
// stored table streams use for floating-point values.
//
// Layout of the 10 bytes (little-endian): bytes 0..7 hold the 64-bit
// significand with an explicit integer bit (bit 63); bytes 8..9 hold the
// 15-bit biased exponent (bias 16383) in bits 0..14 and the sign in bit 15.
//
// Values never pass through `long double`: the conversion is done on the
// bits, so results are the same on every host.
#ifndef PLATFORM_TEXT_EXTENDED80_H_
#define PLATFORM_TEXT_EXTENDED80_H_

#include <array>
#include <cstdint>

#include "platform/base/status.h"

namespace platform {

inline constexpr int kExtendedSize = 10;
inline constexpr int kExtendedExponentBias = 16383;

using Extended80 = std::array<uint8_t, kExtendedSize>;

// Exact: every double, subnormals and -0.0 included, has an extended form
// with the same value. Infinities map to the extended infinities; a NaN maps
// to a quiet extended NaN carrying the double's payload (the quiet bit is
// set, as the hardware does when it loads a signalling NaN).
Extended80 DoubleToExtended(double value);

// Rounds the extended value to the nearest double, ties to even; results
// below the normal range become correctly rounded subnormals or signed
// zeros. NaN and infinities map to the double NaN (payload truncated, quiet)
// and infinities.
// Fails (message "Invalid property value") when the value lies beyond the
// double range after rounding (status kOutOfRange), or the bytes are an
// encoding the hardware does not accept as a number: an unnormal (nonzero
// exponent, integer bit clear) or a pseudo-infinity / pseudo-NaN (status
// kCorruption). Extended denormals and pseudo-denormals lie far below the
// double range and read as signed zeros.
// `bytes` must point at kExtendedSize readable bytes.
Result<double> ExtendedToDouble(const uint8_t* bytes);
inline Result<double> ExtendedToDouble(const Extended80& bytes) {
  return ExtendedToDouble(bytes.data());
}

}  // namespace platform

#endif  // PLATFORM_TEXT_EXTENDED80_H_
