// Stand-in for the text layer's code-page-aware case-insensitive comparison
// of ANSI texts, until platform/locale_compare.h provides it. For code page
// 936 a lead byte (81h-FEh) and its trail byte form one character that is
// compared whole and never case-folded; single-byte characters compare with
// ASCII letters folded to upper case and sort before double-byte ones. Any
// other code page is treated as single-byte. The order is total and its
// equality is case-insensitive equality.
#ifndef CONTAINER_INTERNAL_ANSI_COMPARE_H_
#define CONTAINER_INTERNAL_ANSI_COMPARE_H_

#include <cstdint>

namespace container::internal {

int32_t AnsiCompareTextStandIn(const char* a, const char* b,
                               uint32_t code_page);

}  // namespace container::internal

#endif  // CONTAINER_INTERNAL_ANSI_COMPARE_H_
