// Test helpers for the decoders of methods 1 to 6: a bit writer that lays
// out streams field by field, and a check of a valid stream fed in pieces
// of several sizes (legacy_feed_test_support.h).
#ifndef ARCHIVE_INTERNAL_LEGACY_TEST_SUPPORT_H_
#define ARCHIVE_INTERNAL_LEGACY_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "archive/internal/legacy_feed_test_support.h"
#include "platform/base/status.h"

namespace archive::legacy_test {

// Appends bits in stream order: Field writes an n-bit number first bit =
// least significant bit; Code writes an n-bit prefix code most significant
// bit first. The last byte is padded with zero bits.
class BitWriter {
 public:
  BitWriter& Field(uint32_t value, int n) {
    for (int i = 0; i < n; ++i) Bit((value >> i) & 1);
    return *this;
  }
  BitWriter& Code(uint32_t code, int n) {
    for (int i = n - 1; i >= 0; --i) Bit((code >> i) & 1);
    return *this;
  }
  BitWriter& Byte(uint8_t b) { return Field(b, 8); }
  std::string Build() const { return bytes_; }
  size_t BitCount() const { return bits_; }

 private:
  void Bit(uint32_t bit) {
    if (bits_ % 8 == 0) bytes_.push_back('\0');
    if (bit)
      bytes_.back() = static_cast<char>(bytes_.back() | (1 << (bits_ % 8)));
    ++bits_;
  }
  std::string bytes_;
  size_t bits_ = 0;
};

// Decodes a valid stream once for each input piece size (run(piece)): every
// run succeeds, yields expected and asks for no input after the end.
inline void ExpectDecodedInPieces(
    const std::function<Decoded(int32_t piece)>& run,
    const std::string& expected, std::initializer_list<int32_t> pieces) {
  for (int32_t piece : pieces) {
    SCOPED_TRACE("piece " + std::to_string(piece));
    const Decoded d = run(piece);
    EXPECT_TRUE(d.status.ok()) << d.status.message();
    EXPECT_EQ(d.out, expected);
    EXPECT_EQ(d.calls_after_end, 0);
    EXPECT_EQ(d.bad_blocks, 0);
  }
}

}  // namespace archive::legacy_test

#endif  // ARCHIVE_INTERNAL_LEGACY_TEST_SUPPORT_H_
