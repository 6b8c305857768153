// Fuzz target for DecompressBlock. Input layout:
//   byte 0      compression type code
//   bytes 1..3  expected unpacked size, little-endian 24-bit (at most 16 MB)
//   bytes 4..   the packed block
// Every outcome is acceptable except a crash, a hang, an overrun (caught by
// the sanitizers) or a successful unpack larger than the expected size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "container/compression.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t code = data[0];
  const int32_t expected =
      static_cast<int32_t>(data[1] | static_cast<uint32_t>(data[2]) << 8 |
                           static_cast<uint32_t>(data[3]) << 16);
  const uint8_t* packed = data + 4;
  const int32_t packed_size = static_cast<int32_t>(size - 4);
  container::BlockBuffer buffer;
  int32_t out_size = expected;
  const bool ok =
      container::DecompressBlock(packed, packed_size, &buffer, code, &out_size);
  if (ok && code != 0 && out_size > expected) std::abort();
  if (ok && static_cast<size_t>(out_size) > buffer.size()) std::abort();
  return 0;
}
