// TEMPORARY STAND-IN, see crc16_standin.h.
#include "container/internal/crc16_standin.h"

#include <array>

namespace container::internal {
namespace {

// Builds the 256-entry table at compile time: each byte value is shifted right eight times, and
// 0xA001 is XORed in whenever the bit shifted out is 1.
constexpr std::array<uint16_t, 256> MakeTable() {
  std::array<uint16_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint16_t c = static_cast<uint16_t>(i);
    for (int k = 0; k < 8; ++k) {
      c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : (c >> 1);
    }
    table[i] = c;
  }
  return table;
}

constexpr std::array<uint16_t, 256> kTable = MakeTable();

}  // namespace

uint16_t Crc16StandIn(uint16_t start, const void* data, int64_t size) {
  if (data == nullptr || size <= 0) return start;
  const auto* p = static_cast<const uint8_t*>(data);
  uint16_t crc = start;
  for (int64_t i = 0; i < size; ++i) {
    // The low byte of crc XOR the input byte picks the entry, and the high byte shifts down into
    // the rest; for example, start 0 and byte 0 give kTable[0], which is 0.
    crc = static_cast<uint16_t>((crc >> 8) ^ kTable[(crc ^ p[i]) & 0xFF]);
  }
  return crc;
}

}  // namespace container::internal
