// The code page 936 double-byte table, generated from the reference
// converter by tools/generators/gen_cp936_table.cc. Cell (lead, trail) with
// lead in 81h-FEh and trail in 40h-FEh except 7Fh holds the UTF-16 code unit
// of that character; every cell is assigned (the user-defined areas map to the
// private use area) and no two cells share a code unit.
#ifndef PLATFORM_TEXT_CP936_TABLE_H_
#define PLATFORM_TEXT_CP936_TABLE_H_

#include <cstdint>

namespace platform {

inline constexpr int kCp936LeadCount = 0xFE - 0x81 + 1;  // 126
inline constexpr int kCp936TrailCount = 0xFE - 0x40;     // 190

// Cell index of a valid lead/trail pair.
constexpr int Cp936Cell(uint8_t lead, uint8_t trail) {
  return (lead - 0x81) * kCp936TrailCount + (trail - 0x40) -
         (trail > 0x7F ? 1 : 0);
}

extern const uint16_t kCp936DoubleByte[kCp936LeadCount * kCp936TrailCount];

}  // namespace platform

#endif  // PLATFORM_TEXT_CP936_TABLE_H_
