// The short-string form every string argument of the libraries' entry
// points takes: one length byte (0 to 255), then that many ANSI (code page
// 936) bytes. ShortString builds one (for callers: the command-line programs
// and tests); ReadShortString reads one (for the entry points).
#ifndef PLATFORM_CLASS_LIBRARY_SHORT_STRING_H_
#define PLATFORM_CLASS_LIBRARY_SHORT_STRING_H_

#include <array>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace platform {

class ShortString {
 public:
  // The longest text the form carries.
  static constexpr size_t kMaxLength = 255;

  // Raises std::length_error for a text longer than kMaxLength.
  explicit ShortString(std::string_view text) {
    if (text.size() > kMaxLength)
      throw std::length_error("a short string holds at most 255 bytes");
    bytes_[0] = static_cast<unsigned char>(text.size());
    if (!text.empty()) std::memcpy(bytes_.data() + 1, text.data(), text.size());
  }

  // The length byte, followed by the text.
  const unsigned char* data() const { return bytes_.data(); }

 private:
  std::array<unsigned char, kMaxLength + 1> bytes_{};
};

// The text of the short string at s; a null pointer reads as the empty text.
inline std::string ReadShortString(const unsigned char* s) {
  if (s == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(s + 1), s[0]);
}

}  // namespace platform

#endif  // PLATFORM_CLASS_LIBRARY_SHORT_STRING_H_
