// TEMPORARY STAND-IN: the container's CRC-16 belongs to the checksum module
// (container/checksum.h, ComputeCrc16). Until that module is in main this
// private copy serves the coding objects; replace every call with
// ComputeCrc16 and delete this file when it lands.
#ifndef CONTAINER_INTERNAL_CRC16_STANDIN_H_
#define CONTAINER_INTERNAL_CRC16_STANDIN_H_

#include <cstdint>

namespace container::internal {

// Reflected CRC-16 of polynomial 0xA001 (the CRC-16/ARC table), taking the
// running value as start, with no inversion on entry or exit. A null data
// pointer or a size of 0 or less returns start.
uint16_t Crc16StandIn(uint16_t start, const void* data, int64_t size);

}  // namespace container::internal

#endif  // CONTAINER_INTERNAL_CRC16_STANDIN_H_
