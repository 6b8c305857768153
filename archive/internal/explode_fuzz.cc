// Fuzz target of the imploded-data decoder (method 6); the input layout is
// that of legacy_fuzz_harness.h, bits 1 and 2 of the variant byte are the
// entry's Flags bits (8 KB dictionary, literal tree).
#include <cstddef>
#include <cstdint>

#include "archive/internal/explode.h"
#include "archive/internal/legacy_fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return archive::legacy_fuzz::FuzzOne(
      [](uint8_t variant, int64_t out_size,
         const archive::internal::ByteSource& source,
         const archive::internal::ByteSink& sink) {
        return archive::internal::Explode(
            (variant & 2) != 0, (variant & 4) != 0, out_size, source, sink);
      },
      data, size);
}
