// Fuzz target for the PPMd block codec in both directions. Input: one byte
// choosing the setting (order 2..16 with a small model memory, or one of the
// container's three settings), then the data to pack. The packed block must
// fit the writer's buffer and unpack to the data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "container/ppmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const uint8_t choice = data[0];
  int order;
  int mb;
  switch (choice >> 6) {
    case 0:
      order = container::kPpmdFast.order;
      mb = container::kPpmdFast.memory_mb;
      break;
    case 1:
      order = container::kPpmdNormal.order;
      mb = container::kPpmdNormal.memory_mb;
      break;
    case 2:
      order = container::kPpmdMaximal.order;
      mb = container::kPpmdMaximal.memory_mb;
      break;
    default:
      order = 2 + (choice & 15) % 15;
      mb = 1;
  }
  const uint8_t* in = data + 1;
  const int32_t n = static_cast<int32_t>(size - 1);
  std::vector<uint8_t> packed(
      static_cast<size_t>(container::PpmdPackCapacity(n)));
  const int32_t packed_size = container::PpmdPackBuffer(
      in, n, packed.data(), static_cast<int32_t>(packed.size()), order, mb);
  if (packed_size <= container::kPpmdHeaderSize) std::abort();
  std::vector<uint8_t> out(static_cast<size_t>(n) + 1, 0x5A);
  const int32_t got =
      container::PpmdUnpackBuffer(packed.data(), packed_size, out.data(), n);
  if (got != n || out[static_cast<size_t>(n)] != 0x5A) std::abort();
  for (int32_t i = 0; i < n; ++i) {
    if (out[static_cast<size_t>(i)] != in[i]) std::abort();
  }
  return 0;
}
