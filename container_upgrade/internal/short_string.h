// A file name in the short-string form the Barrowlift entry points take:
// one length byte (0 to 255), then that many ANSI (code page 936) bytes.
// For the callers of this project (tests, the command-line program); the
// entry points themselves read the form in upgrade_exports.cc.
#ifndef CONTAINER_UPGRADE_INTERNAL_SHORT_STRING_H_
#define CONTAINER_UPGRADE_INTERNAL_SHORT_STRING_H_

#include <array>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string_view>

namespace container_upgrade::internal {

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

}  // namespace container_upgrade::internal

#endif  // CONTAINER_UPGRADE_INTERNAL_SHORT_STRING_H_
