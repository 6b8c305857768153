// Fuzz target for the text decoders that read outside text: the five text
// formats, the random source's state text and its saved-state form. The
// first byte selects the parser; the rest is the input. Any outcome but a
// crash, an overread or a hang is fine; refusals raise the fixed exceptions.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "container/protection_messages.h"
#include "container/random.h"
#include "container/string_format.h"
#include "platform/base/errors.h"
#include "platform/class_library/stream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1),
                              size - 1);
  static constexpr int32_t kIds[] = {
      container::kFormatCopy,   container::kFormatHEX, container::kFormatHEXL,
      container::kFormatMIME64, container::kFormatUU,  container::kFormatXX};
  const uint8_t selector = data[0] % 8;
  try {
    if (selector < 6) {
      const int32_t id = kIds[selector];
      (void)container::FormatToBytes(text, id);
      (void)container::StringFormatById(id)->DecodeText(text);
    } else if (selector == 6) {
      container::TRandom_LFSR random("fuzz", 128);
      random.SetStateText(text);
    } else {
      container::TRandom_LFSR random("fuzz", 128);
      platform::TReadOnlyMemoryStream stream(text);
      random.LoadState(stream);
    }
  } catch (const container::EProtection&) {
  } catch (const platform::EAbort&) {
  }
  return 0;
}
