#include "container/checksum.h"

#include <array>

#include "platform/base/little_endian.h"

namespace container {
namespace {

// Slicing tables: kTable[0] is the ordinary byte table; kTable[k][b] is the
// CRC of the byte b followed by k zero bytes, so N input bytes are folded in
// with N independent look-ups (slice-by-16 for CRC-16, whose tables are
// small, slice-by-8 for CRC-32). Results equal the byte-at-a-time loop bit
// for bit.
template <typename T, T kPolynomial, int kSlices>
constexpr std::array<std::array<T, 256>, kSlices> MakeTables() {
  std::array<std::array<T, 256>, kSlices> t{};
  for (uint32_t b = 0; b < 256; ++b) {
    T crc = static_cast<T>(b);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) ? static_cast<T>((crc >> 1) ^ kPolynomial)
                      : static_cast<T>(crc >> 1);
    }
    t[0][b] = crc;
  }
  for (int k = 1; k < kSlices; ++k) {
    for (uint32_t b = 0; b < 256; ++b) {
      const T prev = t[k - 1][b];
      t[k][b] = static_cast<T>((prev >> 8) ^ t[0][prev & 0xFF]);
    }
  }
  return t;
}

constexpr auto kCrc16Tables = MakeTables<uint16_t, 0xA001, 16>();
constexpr auto kCrc32Tables = MakeTables<uint32_t, 0xEDB88320u, 8>();

static_assert(kCrc16Tables[0][1] == 0xC0C1);
static_assert(kCrc32Tables[0][1] == 0x77073096u);

}  // namespace

uint16_t ComputeCrc16(uint16_t start, const void* data, int64_t size) {
  if (data == nullptr || size <= 0) return start;
  const auto& t = kCrc16Tables;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t crc = start;
  uint64_t n = static_cast<uint64_t>(size);
  while (n >= 16) {
    const uint32_t w0 = platform::LoadLe32(p) ^ crc;
    const uint32_t w1 = platform::LoadLe32(p + 4);
    const uint32_t w2 = platform::LoadLe32(p + 8);
    const uint32_t w3 = platform::LoadLe32(p + 12);
    crc = t[15][w0 & 0xFF] ^ t[14][(w0 >> 8) & 0xFF] ^
          t[13][(w0 >> 16) & 0xFF] ^ t[12][w0 >> 24] ^ t[11][w1 & 0xFF] ^
          t[10][(w1 >> 8) & 0xFF] ^ t[9][(w1 >> 16) & 0xFF] ^ t[8][w1 >> 24] ^
          t[7][w2 & 0xFF] ^ t[6][(w2 >> 8) & 0xFF] ^ t[5][(w2 >> 16) & 0xFF] ^
          t[4][w2 >> 24] ^ t[3][w3 & 0xFF] ^ t[2][(w3 >> 8) & 0xFF] ^
          t[1][(w3 >> 16) & 0xFF] ^ t[0][w3 >> 24];
    p += 16;
    n -= 16;
  }
  while (n-- > 0) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return static_cast<uint16_t>(crc);
}

uint32_t ComputeCrc32(uint32_t start, const void* data, int64_t size) {
  if (data == nullptr || size <= 0) return start;
  const auto& t = kCrc32Tables;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t crc = start;
  uint64_t n = static_cast<uint64_t>(size);
  while (n >= 8) {
    const uint32_t lo = platform::LoadLe32(p) ^ crc;
    const uint32_t hi = platform::LoadLe32(p + 4);
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^
          t[4][lo >> 24] ^ t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^
          t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

uint16_t ComputeInvertedCrc16(const void* data, int64_t size) {
  return static_cast<uint16_t>(~ComputeCrc16(0xFFFF, data, size));
}

uint32_t BufferChecksum(const void* buffer, int64_t size, int32_t kind) {
  if (buffer == nullptr || size <= 0) return 0;
  switch (static_cast<ChecksumKind>(kind)) {
    case ChecksumKind::kXorWords: {
      // Two words at a time in four lanes: the exclusive-or of the 32-bit
      // words is that of the halves of the 64-bit ones.
      const uint8_t* p = static_cast<const uint8_t*>(buffer);
      int64_t words = size / 4;
      uint64_t lane[4] = {0, 0, 0, 0};
      for (; words >= 8; words -= 8, p += 32) {
        for (int k = 0; k < 4; ++k) lane[k] ^= platform::LoadLe64(p + 8 * k);
      }
      uint64_t x64 = lane[0] ^ lane[1] ^ lane[2] ^ lane[3];
      uint32_t x =
          static_cast<uint32_t>(x64) ^ static_cast<uint32_t>(x64 >> 32);
      for (; words > 0; --words, p += 4) x ^= platform::LoadLe32(p);
      return x;
    }
    case ChecksumKind::kCrc16:
      return ComputeCrc16(0, buffer, size);
  }
  return 0;
}

}  // namespace container
