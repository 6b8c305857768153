// Fuzz target for the PPMd block decoder. Input: two bytes of expected
// unpacked size (little-endian), then a packed block (header word first).
// The decoder must end cleanly on any input: no crash, no write past the
// output, no run without end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "container/ppmd.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t expected = static_cast<size_t>(data[0]) | (size_t{data[1]} << 8);
  // One guard byte after the expected size.
  std::vector<uint8_t> out(expected + 1, 0x5A);
  const int32_t n =
      container::PpmdUnpackBuffer(data + 2, static_cast<int32_t>(size - 2),
                                  out.data(), static_cast<int32_t>(expected));
  if (n < 0 || static_cast<size_t>(n) > expected || out[expected] != 0x5A) {
    std::abort();
  }
  return 0;
}
