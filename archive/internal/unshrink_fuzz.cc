// Fuzz target of the shrunk-data decoder (method 1); the input layout is
// that of legacy_fuzz_harness.h (the variant byte only sets the pieces).
#include <cstddef>
#include <cstdint>

#include "archive/internal/legacy_fuzz_harness.h"
#include "archive/internal/unshrink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return archive::legacy_fuzz::FuzzOne(
      [](uint8_t, int64_t out_size, const archive::internal::ByteSource& source,
         const archive::internal::ByteSink& sink) {
        return archive::internal::Unshrink(out_size, source, sink);
      },
      data, size);
}
