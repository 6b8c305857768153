// Fuzz target for the number and date readers that see outside bytes: the
// 80-bit extended decoder, BCD records, and number/date texts. Checks round
// trips where they must hold and that nothing crashes or overreads.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/base/errors.h"
#include "platform/class_library/variant.h"
#include "platform/text/bcd.h"
#include "platform/text/currency.h"
#include "platform/text/date_time.h"
#include "platform/text/extended80.h"
#include "platform/text/format_settings.h"

namespace {

// Aborting makes the fuzzer record the input as a crash whenever a checked property fails.
void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace platform;
  // Fixed format settings are used instead of the environment's, so a given input always takes the
  // same path.
  TFormatSettings fs = CsvFixedFormatSettings();
  fs.ReferenceYear = 2026;

  // Reads the first kExtendedSize bytes as an 80-bit value. Any non-NaN result must survive the
  // trip through DoubleToExtended bit for bit, which also keeps the sign of zero.
  if (size >= kExtendedSize) {
    const Result<double> d = ExtendedToDouble(data);
    if (d.ok() && !std::isnan(d.value())) {
      const Extended80 again = DoubleToExtended(d.value());
      const Result<double> back = ExtendedToDouble(again.data());
      Check(back.ok() && std::bit_cast<uint64_t>(back.value()) ==
                             std::bit_cast<uint64_t>(d.value()));
    }
  }
  if (size >= sizeof(TBcd)) {
    TBcd bcd;
    // Raw input bytes are copied into a TBcd. An invalid record must be refused by BCDToCurr, and
    // a valid one must compare equal after going to text and back.
    std::memcpy(&bcd, data, sizeof bcd);
    Currency c;
    const bool valid = IsValidBcd(bcd);
    if (!valid) Check(!BCDToCurr(bcd, c));
    if (valid) {
      const std::string text = BcdToStr(bcd, fs);
      Check(BcdCompare(StrToBcd(text, fs), bcd) == 0);
      (void)BcdToDouble(bcd);
    }
  }

  // Text inputs are capped at 256 bytes to bound the time each run takes.
  const std::string_view text(reinterpret_cast<const char*>(data),
                              size > 256 ? 256 : size);
  double x;
  if (TryStrToFloat(text, x, fs)) {
    (void)FloatToStr(x, fs);
  }
  Currency c;
  if (TryStrToCurr(text, c, fs)) {
    // Only the currency text round trip is required to give back the exact value; float and date
    // texts are only printed.
    Check(StrToCurr(CurrToStr(c, fs), fs) == c);
  }
  TBcd bcd;
  if (TryStrToBcd(text, bcd, fs)) Check(IsValidBcd(bcd));
  TDateTime t;
  if (TryStrToDateTime(text, t, fs)) {
    (void)DateTimeToStr(t, fs);
  }
  // The format pattern is limited to 64 bytes. Exceptions from bad patterns are caught, so only
  // crashes or overreads count as failures.
  if (size <= 64) {
    try {
      (void)FormatDateTime(text, 38000.5, fs);
    } catch (const Exception&) {
    }
  }
  try {
    // The text is wrapped in a Variant and compared with, and added to, numbers, which drives the
    // reading of text as numbers inside Variant arithmetic.
    const Variant v{std::string(text)};
    (void)VarCompareValue(v, Variant(1.5), VariantContext{&fs, nullptr});
    (void)VarAdd(v, Variant(1), VariantContext{&fs, nullptr});
  } catch (const Exception&) {
  }
  return 0;
}
