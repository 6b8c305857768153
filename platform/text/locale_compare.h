// Locale text comparison: the system's stand-in for the Windows ANSI string
// comparison under a locale (CompareStringA), used by sorted indexes,
// searches and name collation on code page 936 text.
//
// The order (the same for every accepted locale, since the texts are always
// code page 936 bytes):
//   1. Primary: the texts are compared byte by byte after folding single-byte
//      ASCII letters a-z to A-Z; the trail byte of a double-byte character
//      (lead 81h-FEh, trail 40h-FEh except 7Fh) is never folded. A text that
//      is a prefix of another sorts first. This is exactly CompareText, so
//      "apple" < "Banana", digits < letters, ASCII < double-byte characters,
//      and GB2312 characters follow their code order (pinyin order for the
//      first-level hanzi).
//   2. Case-sensitive comparisons only, for texts equal under 1: at the first
//      byte where they differ (necessarily a single-byte letter in two cases)
//      the lower-case letter sorts first ("a" < "A" < "b").
// This is a total order. With kNormIgnoreCase two texts compare equal exactly
// when SameText holds; without it exactly when the bytes are equal. Every
// single-byte text sorts strictly (the 256 one-byte texts, the empty text for
// code 0, are totally ordered), which the name collation relies on.
//
// Windows' own linguistic order (punctuation before digits, pinyin for all of
// GBK, ...) is not reproduced; the order only has to be deterministic and
// consistent, as the system's stored tables are not sorted by it.
#ifndef PLATFORM_TEXT_LOCALE_COMPARE_H_
#define PLATFORM_TEXT_LOCALE_COMPARE_H_

#include <cstdint>
#include <string_view>

#include "platform/base/status.h"

namespace platform {

// Locale identifiers with a meaning of their own.
inline constexpr int32_t kLocaleNeutral = 0x0000;  // as user default
inline constexpr int32_t kLocaleInvariant = 0x007F;
inline constexpr int32_t kLocaleUserDefault = 0x0400;    // 1024
inline constexpr int32_t kLocaleSystemDefault = 0x0800;  // 2048
inline constexpr int32_t kLocaleChinesePrc = 0x0804;     // 2052
inline constexpr int32_t kLocaleEnglishUs = 0x0409;      // 1033
inline constexpr int32_t kLocaleTurkish = 0x041F;        // 1055

// Comparison flags (the Windows values).
inline constexpr uint32_t kNormIgnoreCase = 0x00000001;
inline constexpr uint32_t kSortStringSort = 0x00001000;  // accepted, no effect

// Results of CompareStringA.
inline constexpr int kCstrLessThan = 1;
inline constexpr int kCstrEqual = 2;
inline constexpr int kCstrGreaterThan = 3;

// True for the locales the comparison accepts: neutral (0), invariant (127),
// user default (1024), system default (2048); Chinese (PRC 2052, Taiwan
// 1028, Hong Kong 3076, Singapore 4100, Macao 5124, and the alternative
// sorts 0x20804, 0x21004, 0x21404, 0x30404, 0x40404, 0x40C04, 0x41404); English
// (1033, 2057, 3081, 4105, 5129, 6153); Japanese 1041, Korean 1042, German
// 1031, French 1036, Italian 1040, Spanish 1034 and 3082, Portuguese 1046 and
// 2070, Dutch 1043, Russian 1049, Turkish 1055. Any other identifier is
// rejected, so a table configured with a locale nobody can check fails loudly.
bool IsValidCompareLocale(int32_t locale);

// The comparison as the Windows function reports it: kCstrLessThan,
// kCstrEqual or kCstrGreaterThan, or 0 (failure) for a locale that
// IsValidCompareLocale rejects or for flags other than kNormIgnoreCase and
// kSortStringSort. Callers that raise on failure ("Invalid locale.") do so
// on 0.
int CompareStringA(int32_t locale, uint32_t flags, std::string_view s1,
                   std::string_view s2);

// The same comparison as -1, 0 or 1; a failed status (kInvalidArgument,
// message "Invalid locale.") for a locale IsValidCompareLocale rejects.
Result<int> LocaleCompare(int32_t locale, bool ignore_case, std::string_view s1,
                          std::string_view s2);

// The order itself, independent of any locale check: -1, 0 or 1.
int LocaleOrder(std::string_view s1, std::string_view s2, bool ignore_case);

// The class library's locale helpers under the user's default locale.
int AnsiCompareStr(std::string_view s1, std::string_view s2);
int AnsiCompareText(std::string_view s1, std::string_view s2);
bool AnsiSameText(std::string_view s1, std::string_view s2);

}  // namespace platform

#endif  // PLATFORM_TEXT_LOCALE_COMPARE_H_
