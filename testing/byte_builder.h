// Builders for hand-made byte fixtures. Values are appended little-endian
// unless the name says BE; the result is a std::string of raw bytes.
//
//   std::string image = ByteBuilder()
//                           .Hex("09 0A 0B 0C 08 20  # magic")
//                           .U16(0)
//                           .I64(1000)
//                           .Zeros(261)
//                           .Build();
#ifndef TESTING_BYTE_BUILDER_H_
#define TESTING_BYTE_BUILDER_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

namespace test_support {

// Parses hexadecimal bytes. Blanks (spaces, tabs, line ends), ',' ':' '-'
// separators and an optional "0x" before each byte are ignored, and so are
// comments from '#' or "//" to the end of the line. Digits pair up across
// separators only when written together ("0A0B" is two bytes). Throws
// std::invalid_argument on any other character or an odd digit count.
inline std::string ParseHex(std::string_view text) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  int pending = -1;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '#' || (c == '/' && i + 1 < text.size() && text[i + 1] == '/')) {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ',' ||
        c == ':' || c == '-') {
      if (pending >= 0) throw std::invalid_argument("odd hex digit count");
      ++i;
      continue;
    }
    if (pending < 0 && c == '0' && i + 1 < text.size() &&
        (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      i += 2;
      continue;
    }
    const int d = digit(c);
    if (d < 0)
      throw std::invalid_argument(std::string("bad hex character '") + c + "'");
    if (pending < 0) {
      pending = d;
    } else {
      out.push_back(static_cast<char>(pending * 16 + d));
      pending = -1;
    }
    ++i;
  }
  if (pending >= 0) throw std::invalid_argument("odd hex digit count");
  return out;
}

// Lower-case hex of bytes, separated by single spaces ("0a ff").
inline std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i) out.push_back(' ');
    const auto b = static_cast<uint8_t>(bytes[i]);
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 15]);
  }
  return out;
}

class ByteBuilder {
 public:
  ByteBuilder& U8(uint8_t v) { return Le(v, 1); }
  ByteBuilder& U16(uint16_t v) { return Le(v, 2); }
  ByteBuilder& U32(uint32_t v) { return Le(v, 4); }
  ByteBuilder& U64(uint64_t v) { return Le(v, 8); }
  ByteBuilder& I8(int8_t v) { return Le(static_cast<uint8_t>(v), 1); }
  ByteBuilder& I16(int16_t v) { return Le(static_cast<uint16_t>(v), 2); }
  ByteBuilder& I32(int32_t v) { return Le(static_cast<uint32_t>(v), 4); }
  ByteBuilder& I64(int64_t v) { return Le(static_cast<uint64_t>(v), 8); }
  ByteBuilder& U16BE(uint16_t v) { return Be(v, 2); }
  ByteBuilder& U32BE(uint32_t v) { return Be(v, 4); }
  // IEEE 754 binary64 / binary32, little-endian.
  ByteBuilder& F64(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    return U64(bits);
  }
  ByteBuilder& F32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return U32(bits);
  }
  ByteBuilder& Bytes(std::string_view bytes) {
    data_.append(bytes);
    return *this;
  }
  ByteBuilder& Bytes(std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) data_.push_back(static_cast<char>(b));
    return *this;
  }
  // The bytes of text as they stand (no terminator, no length).
  ByteBuilder& String(std::string_view text) { return Bytes(text); }
  // text followed by a 0 byte.
  ByteBuilder& CString(std::string_view text) { return Bytes(text).U8(0); }
  // A length byte, then text (at most 255 bytes).
  ByteBuilder& ShortString(std::string_view text) {
    if (text.size() > 255) throw std::invalid_argument("short string > 255");
    return U8(static_cast<uint8_t>(text.size())).Bytes(text);
  }
  // text padded with 0 bytes (or cut) to exactly width bytes.
  ByteBuilder& Fixed(std::string_view text, size_t width) {
    std::string field(text.substr(0, width));
    field.resize(width, '\0');
    return Bytes(field);
  }
  ByteBuilder& Fill(size_t n, uint8_t value) {
    data_.append(n, static_cast<char>(value));
    return *this;
  }
  ByteBuilder& Zeros(size_t n) { return Fill(n, 0); }
  ByteBuilder& Hex(std::string_view hex) { return Bytes(ParseHex(hex)); }

  // Overwrites already appended bytes (for lengths and offsets known later).
  ByteBuilder& PatchU16(size_t offset, uint16_t v) {
    return Patch(offset, v, 2);
  }
  ByteBuilder& PatchU32(size_t offset, uint32_t v) {
    return Patch(offset, v, 4);
  }
  ByteBuilder& PatchU64(size_t offset, uint64_t v) {
    return Patch(offset, v, 8);
  }

  size_t size() const { return data_.size(); }
  const std::string& data() const { return data_; }
  std::string Build() const { return data_; }

 private:
  ByteBuilder& Le(uint64_t v, int n) {
    for (int i = 0; i < n; ++i)
      data_.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  ByteBuilder& Be(uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i)
      data_.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  ByteBuilder& Patch(size_t offset, uint64_t v, int n) {
    if (offset + static_cast<size_t>(n) > data_.size())
      throw std::out_of_range("patch past the end");
    for (int i = 0; i < n; ++i)
      data_[offset + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
    return *this;
  }

  std::string data_;
};

}  // namespace test_support

#endif  // TESTING_BYTE_BUILDER_H_
