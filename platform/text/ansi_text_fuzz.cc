// Fuzz target for the text layer: conversions must round-trip whatever they
// report as lossless, comparisons must be antisymmetric and consistent with
// equality, and masks must match or raise EMaskException, never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text/ansi_text.h"
#include "platform/text/locale_compare.h"
#include "platform/text/matches_mask.h"
#include "platform/text/string_utils.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform;  // NOLINT
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // As code page 936 text.
  bool lossless = false;
  const std::string utf8 = AnsiToUtf8Lossy(bytes, &lossless);
  Check(lossless == IsWellFormedAnsi(bytes));
  if (lossless) {
    Check(Utf8ToAnsi(utf8).ok() && Utf8ToAnsi(utf8).value() == bytes);
    Result<std::u16string> u16 = AnsiToUtf16(bytes);
    Check(u16.ok() && Utf16ToAnsi(u16.value()).value() == bytes);
  }
  // As UTF-8 text.
  const std::string ansi = Utf8ToAnsiLossy(bytes, &lossless);
  if (lossless)
    Check(AnsiToUtf8(ansi).ok() && AnsiToUtf8(ansi).value() == bytes);
  // As UTF-16 text (pairs of bytes).
  std::u16string units;
  for (size_t i = 0; i + 1 < size; i += 2) {
    units += static_cast<char16_t>(data[i] | data[i + 1] << 8);
  }
  const std::string from16 = Utf16ToAnsiLossy(units, &lossless);
  if (lossless) Check(AnsiToUtf16(from16).value() == units);

  // Split at the first zero byte into two texts.
  const size_t cut = bytes.find('\0');
  const std::string_view a = bytes.substr(0, cut);
  const std::string_view b = cut == std::string_view::npos
                                 ? std::string_view()
                                 : bytes.substr(cut + 1);
  for (const bool ignore_case : {false, true}) {
    const int ab = LocaleOrder(a, b, ignore_case);
    Check(ab == -LocaleOrder(b, a, ignore_case));
    Check((ab == 0) == (ignore_case ? SameText(a, b) : a == b));
  }
  Check(UpperCase(a).size() == a.size());
  try {
    MatchesMask(a, b);
  } catch (const EMaskException&) {
  }
  return 0;
}
