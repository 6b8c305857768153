// ASCII case folding of names held as code page 936 bytes. A byte in
// 0x81..0xFE starts a two-byte character whose trail byte may be an ASCII
// letter (0x40..0x7E); the trail byte is copied unchanged, so two different
// Chinese names never fold to the same key.
#ifndef PLATFORM_CLASS_LIBRARY_INTERNAL_NAME_FOLD_H_
#define PLATFORM_CLASS_LIBRARY_INTERNAL_NAME_FOLD_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform::internal {

inline std::string UpperNameAscii(std::string_view s) {
  std::string out(s);
  for (size_t i = 0; i < out.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(out[i]);
    if (c >= 0x81 && c <= 0xFE && i + 1 < out.size()) {
      ++i;  // skip the trail byte
    } else if (c >= 'a' && c <= 'z') {
      out[i] = static_cast<char>(c - 'a' + 'A');
    }
  }
  return out;
}

inline bool SameNameAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && UpperNameAscii(a) == UpperNameAscii(b);
}

}  // namespace platform::internal

#endif  // PLATFORM_CLASS_LIBRARY_INTERNAL_NAME_FOLD_H_
