// The class library's packed binary-coded decimal record, as BCD and FMTBcd
// fields keep it in a record buffer (34 bytes, stored byte for byte).
//
//   Precision          1 byte   number of digits held (1..64)
//   SignSpecialPlaces  1 byte   bit 7: negative; bit 6: special; bits 0..5:
//                               digits after the decimal point
//   Fraction          32 bytes  the digits as nibbles, most significant first
//                               (high nibble of Fraction[0] is digit 0)
//
// Records come from record buffers and filter literals, so every reader
// validates them: more than 64 digits, more places than digits, or a nibble
// above 9 is refused.
#ifndef PLATFORM_TEXT_BCD_H_
#define PLATFORM_TEXT_BCD_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/base/errors.h"
#include "platform/text/currency.h"
#include "platform/text/format_settings.h"

namespace platform {

struct TBcd {
  uint8_t Precision = 0;
  uint8_t SignSpecialPlaces = 0;
  uint8_t Fraction[32] = {};
};
static_assert(sizeof(TBcd) == 34);

inline constexpr int kMaxFmtBcdFractionSize = 64;

PLATFORM_DECLARE_EXCEPTION(EBcdException, Exception);
PLATFORM_DECLARE_EXCEPTION(EBcdOverflowException, EBcdException);

inline constexpr char kSBcdOverflow[] = "BCD overflow";
inline constexpr char kSInvalidBcdValue[] = "%s is not a valid BCD value";

// The record of `curr` with `precision` digits (0 is taken as 32; at most
// 64) of which `decimals` (0..63, at most precision) follow the point,
// zero-padded on the left. Fewer than four decimals round half to even.
// False, leaving `bcd` unchanged, when the whole part needs more digits
// than precision - decimals or the arguments are out of range.
bool CurrToBCD(Currency curr, TBcd& bcd, int precision = 32,
               int decimals = 4);
// The value rounded to four decimals (ties to even). False for an invalid
// record or a value outside the currency range.
bool BCDToCurr(const TBcd& bcd, Currency& curr);

// The nearest double. Raises EBcdException for an invalid record.
double BcdToDouble(const TBcd& bcd);
// The double's value rounded to 15 significant digits (as FloatToStr shows
// it), with as few digits as that needs: Precision = whole digits +
// places. Tiny values keep at most 63 places. Raises EBcdOverflowException
// "BCD overflow" for 10^64 or more and EBcdException for NaN/infinities.
TBcd DoubleToBcd(double value);

// Text of the value: "-" for negative values, whole digits without leading
// zeros (at least "0"), then the separator and the places without trailing
// zeros. Raises EBcdException for an invalid record.
std::string BcdToStr(const TBcd& bcd, const TFormatSettings& settings);
// [blanks][sign]digits[separator digits][blanks]. Raises EBcdException
// "%s is not a valid BCD value" for other text and EBcdOverflowException
// "BCD overflow" when more than 64 digits or 63 places are needed.
TBcd StrToBcd(std::string_view text, const TFormatSettings& settings);
bool TryStrToBcd(std::string_view text, TBcd& bcd,
                 const TFormatSettings& settings);

// Numeric comparison: negative, 0 or positive. Raises EBcdException for an
// invalid record.
int BcdCompare(const TBcd& a, const TBcd& b);

// Whether the record is well formed (see above).
bool IsValidBcd(const TBcd& bcd);

}  // namespace platform

#endif  // PLATFORM_TEXT_BCD_H_
