// Fuzz target of the reduced-data decoder (methods 2-5); the input layout is
// that of legacy_fuzz_harness.h, the low 2 bits of the variant byte give the
// compression factor - 1.
#include <cstddef>
#include <cstdint>

#include "archive/internal/legacy_fuzz_harness.h"
#include "archive/internal/unreduce.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return archive::legacy_fuzz::FuzzOne(
      [](uint8_t variant, int64_t out_size,
         const archive::internal::ByteSource& source,
         const archive::internal::ByteSink& sink) {
        return archive::internal::Unreduce((variant & 3) + 1, out_size, source,
                                           sink);
      },
      data, size);
}
