/*
 * Compares two zero-terminated strings one character at a time, each read through NextChar, so
 * ASCII letters fold to upper case; under code page 936 a lead byte and its trail byte form one
 * value. Null pointers count as empty strings.
 */
#include "container/internal/ansi_compare.h"

namespace container::internal {
namespace {

// Reads one character at *p and advances past it; 0 at the terminator.
uint32_t NextChar(const uint8_t*& p, bool double_byte) {
  const uint8_t c = *p;
  if (c == 0) return 0;
  ++p;
  // A lead byte just before the terminator is read as a single byte.
  if (double_byte && c >= 0x81 && c <= 0xFE && *p != 0) {
    const uint8_t trail = *p++;
    // The 0x10000 bit puts every pair above every single byte (at most 0xFF).
    return 0x10000u | static_cast<uint32_t>(c) << 8 | trail;
  }
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  return c;
}

}  // namespace

int32_t AnsiCompareTextStandIn(const char* a, const char* b,
                               uint32_t code_page) {
  static const char kEmpty[] = "";
  const uint8_t* pa = reinterpret_cast<const uint8_t*>(a ? a : kEmpty);
  const uint8_t* pb = reinterpret_cast<const uint8_t*>(b ? b : kEmpty);
  const bool double_byte = code_page == 936;
  for (;;) {
    const uint32_t ca = NextChar(pa, double_byte);
    const uint32_t cb = NextChar(pb, double_byte);
    // The terminator reads as 0, so a proper prefix sorts first.
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

}  // namespace container::internal
