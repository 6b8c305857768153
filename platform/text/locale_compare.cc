#include "platform/text/locale_compare.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "platform/text/string_utils.h"

namespace platform {
namespace {

constexpr int32_t kAcceptedLocales[] = {
    kLocaleNeutral, kLocaleInvariant, kLocaleUserDefault, kLocaleSystemDefault,
    // Chinese: PRC, Taiwan, Hong Kong, Singapore, Macao, and the alternative
    // stroke, bopomofo and radical/stroke sorts (sort identifier in bits
    // 16-19).
    0x0804, 0x0404, 0x0C04, 0x1004, 0x1404, 0x20804, 0x21004, 0x21404, 0x30404,
    0x40404, 0x40C04, 0x41404,
    // English: US, UK, Australia, Canada, New Zealand, Ireland.
    0x0409, 0x0809, 0x0C09, 0x1009, 0x1409, 0x1809,
    // Japanese, Korean, German, French, Italian, Spanish (traditional and
    // modern), Portuguese (Brazil, Portugal), Dutch, Russian, Turkish.
    0x0411, 0x0412, 0x0407, 0x040C, 0x0410, 0x040A, 0x0C0A, 0x0416, 0x0816,
    0x0413, 0x0419, 0x041F};

constexpr size_t kLocaleCount = std::size(kAcceptedLocales);

constexpr std::array<int32_t, kLocaleCount> SortedLocales() {
  std::array<int32_t, kLocaleCount> sorted{};
  for (size_t i = 0; i < kLocaleCount; ++i) sorted[i] = kAcceptedLocales[i];
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

inline bool IsLowerAscii(char c) { return c >= 'a' && c <= 'z'; }

}  // namespace

bool IsValidCompareLocale(int32_t locale) {
  static constexpr auto kSorted = SortedLocales();
  return std::binary_search(kSorted.begin(), kSorted.end(), locale);
}

int LocaleOrder(std::string_view s1, std::string_view s2, bool ignore_case) {
  const int primary = CompareText(s1, s2);
  if (primary != 0) return primary < 0 ? -1 : 1;
  if (ignore_case) return 0;
  // Equal when folded: same length, and the first differing byte is a
  // single-byte letter written in two cases.
  for (size_t i = 0; i < s1.size(); ++i) {
    if (s1[i] != s2[i]) return IsLowerAscii(s1[i]) ? -1 : 1;
  }
  return 0;
}

int CompareStringA(int32_t locale, uint32_t flags, std::string_view s1,
                   std::string_view s2) {
  if (!IsValidCompareLocale(locale)) return 0;
  if ((flags & ~(kNormIgnoreCase | kSortStringSort)) != 0) return 0;
  return LocaleOrder(s1, s2, (flags & kNormIgnoreCase) != 0) + kCstrEqual;
}

Result<int> LocaleCompare(int32_t locale, bool ignore_case, std::string_view s1,
                          std::string_view s2) {
  if (!IsValidCompareLocale(locale)) {
    return Status::InvalidArgument("Invalid locale.");
  }
  return LocaleOrder(s1, s2, ignore_case);
}

int AnsiCompareStr(std::string_view s1, std::string_view s2) {
  return LocaleOrder(s1, s2, false);
}

int AnsiCompareText(std::string_view s1, std::string_view s2) {
  return LocaleOrder(s1, s2, true);
}

bool AnsiSameText(std::string_view s1, std::string_view s2) {
  return SameText(s1, s2);
}

}  // namespace platform
