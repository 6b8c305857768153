/*
 * Standard Base64 over byte strings. The encoder turns each three-byte group into four alphabet
 * characters, emits CR LF once a line holds 76 characters, and pads a last group of one or two
 * bytes with '='. The decoder maps characters back through a 256-entry table built at compile
 * time, skips CR and LF, and collects four values per group. It rejects anything after a padded
 * group.
 */
#include "framework/internal/base64.h"

#include <array>
#include <cstdint>

namespace framework::internal {
namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineLength = 76;

// Entries stay -1 for bytes outside the alphabet, which is how the decoder spots invalid
// characters.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
  std::array<int8_t, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::string Base64Encode(std::string_view data) {
  std::string out;
  // Four characters per started group: 4 bytes give (4+2)/3*4 = 8 characters; the reserve adds
  // room for two CR LF bytes per full line, e.g. 57 bytes give 76 characters plus 2.
  const size_t chars = (data.size() + 2) / 3 * 4;
  out.reserve(chars + chars / kLineLength * 2);
  // The break follows each complete line of whole three-byte groups; the
  // padded last group never triggers one (56 bytes give one 76-character
  // line without a break, 57 bytes give one with a break).
  size_t column = 0;
  auto put = [&](char c) {
    out.push_back(c);
    ++column;
  };
  auto end_group = [&] {
    // Nineteen full groups bring column to 76; as 76 is a multiple of four, the check can run only
    // after whole groups.
    if (column == kLineLength) {
      out.append("\r\n");
      column = 0;
    }
  };
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v =
        static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << 16 |
        static_cast<uint32_t>(static_cast<uint8_t>(data[i + 1])) << 8 |
        static_cast<uint8_t>(data[i + 2]);
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(kAlphabet[(v >> 6) & 63]);
    put(kAlphabet[v & 63]);
    end_group();
  }
  const size_t rest = data.size() - i;
  // One leftover byte yields two characters and "=="; two leftover bytes yield three characters
  // and "=".
  if (rest > 0) {
    uint32_t v = static_cast<uint32_t>(static_cast<uint8_t>(data[i])) << 16;
    if (rest == 2)
      v |= static_cast<uint32_t>(static_cast<uint8_t>(data[i + 1])) << 8;
    put(kAlphabet[v >> 18]);
    put(kAlphabet[(v >> 12) & 63]);
    put(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    put('=');
  }
  return out;
}

platform::Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  // Enough for unpadded input without line breaks; padding and line breaks only make the output
  // shorter.
  out.reserve(text.size() / 4 * 3);
  uint32_t quad[4];
  int filled = 0;
  int padding = 0;        // '=' seen in the current group
  bool finished = false;  // a padded group ended the data
  for (size_t pos = 0; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (c == '\r' || c == '\n') continue;
    // Once a padded group has ended the data, only CR and LF may follow.
    if (finished) {
      return platform::Status::Corruption("Base64: data after padding at " +
                                          std::to_string(pos));
    }
    if (c == '=') {
      // Padding may stand only in the third and fourth place of a group.
      if (filled < 2) {
        return platform::Status::Corruption("Base64: misplaced padding at " +
                                            std::to_string(pos));
      }
      ++padding;
      // Padding counts as a zero value so the group still reaches four entries.
      quad[filled++] = 0;
    } else {
      const int8_t v = kDecode[static_cast<uint8_t>(c)];
      // A real character after '=' in the same group is rejected, so "AB=C" fails here.
      if (v < 0 || padding > 0) {
        return platform::Status::Corruption("Base64: invalid character at " +
                                            std::to_string(pos));
      }
      quad[filled++] = static_cast<uint32_t>(v);
    }
    if (filled == 4) {
      const uint32_t v = quad[0] << 18 | quad[1] << 12 | quad[2] << 6 | quad[3];
      out.push_back(static_cast<char>(v >> 16));
      // Two '=' keep only the first byte of the group, one '=' keeps two bytes.
      if (padding < 2) out.push_back(static_cast<char>((v >> 8) & 0xFF));
      if (padding < 1) out.push_back(static_cast<char>(v & 0xFF));
      finished = padding > 0;
      filled = 0;
      padding = 0;
    }
  }
  // Input whose characters, without CR and LF, are not a multiple of four ends here; empty input
  // yields an empty string.
  if (filled != 0) {
    return platform::Status::Corruption("Base64: truncated group");
  }
  return out;
}

}  // namespace framework::internal
