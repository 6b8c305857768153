// Fuzz target for the rewrite of a unit's calculation script: any stored
// script text is tested and rewritten without a crash, a hang or an
// overread. Each rewrite puts "D.GCL*" (six bytes) before a name it writes
// in capitals, so the text grows by a multiple of six, and a text in which
// no quota fee name is found stays as it is.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "container_upgrade/script_upgrade.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using test_support::FuzzCheck;
  using namespace container_upgrade;  // NOLINT
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)IsScriptConverted(text);
  const std::string rewritten = MultiplyQuotaFeesByQuantity(text);
  FuzzCheck(rewritten.size() >= text.size());
  FuzzCheck((rewritten.size() - text.size()) % 6 == 0);
  if (rewritten.size() == text.size()) FuzzCheck(rewritten == text);
  (void)IsScriptConverted(rewritten);
  return 0;
}
