/*
 * Converts between raw bytes and text in a set of formats: plain copy, hexadecimal in upper and
 * lower case, MIME Base64, UU and XX. Each format class supplies an id, a display name, a
 * character table and an accepted-extra table, and overrides decode, encode and check as it needs.
 * The classes with null-terminated or length-given input turn it into a view first and skip the
 * virtual call on empty input. A lock-guarded registry maps ids to format objects; BytesToFormat
 * and FormatToBytes look a format up by id, run its check, then encode or decode.
 */
#include "container/string_format.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "container/protection_messages.h"

namespace container {
namespace {

// The first 16 characters are the digits used for encoding; "X" and "$" follow so that CheckText
// accepts the prefix markers.
constexpr char kHexUpper[] = "0123456789ABCDEFX$";
constexpr char kHexLower[] = "0123456789abcdefX$";
constexpr char kHexPunct[] = "()[]{},;:-_/\\*+\"'\t\n\r";
// Further accepted characters, assembled as the tables say.
const std::string kHexAccepted = std::string(" abcdefhHx") + kHexPunct;
// The lowercase table pairs with uppercase letters here, so together the two tables accept either
// case.
const std::string kHexlAccepted = std::string(" ABCDEFhHx") + kHexPunct;

constexpr char kMime64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
constexpr char kMime64Accepted[] = " $()[]{},;:-_\\*\"'\t\n\r";

constexpr char kUUAlphabet[] =
    "`!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_";
constexpr char kUUAccepted[] = " \t\n\r";
constexpr char kXXAlphabet[] =
    "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr char kXXAccepted[] = " \"()[]'\t\n\r";

// Bytes per UU line; the line's length character gives its own count of bytes, so a value above
// this is invalid.
constexpr int kUULineBytes = 45;

// True when c is in either table; CheckText uses it to reject any other character.
bool InTable(std::string_view alphabet, std::string_view accepted, char c) {
  return alphabet.find(c) != std::string_view::npos ||
         accepted.find(c) != std::string_view::npos;
}

// Index of c among the first 64 characters of a 6-bit alphabet, or -1.
int SixBitValue(std::string_view alphabet, char c) {
  // Only the first 64 characters count, so the "=" after the Base64 letters and the markers after
  // the hex digits give -1.
  const size_t i = alphabet.substr(0, 64).find(c);
  return i == std::string_view::npos ? -1 : static_cast<int>(i);
}

// A null pointer or a zero length gives an empty view; a negative length reads up to the
// terminating NUL.
std::string_view Terminated(const char* value, int32_t len) {
  if (value == nullptr || len == 0) return {};
  if (len < 0) return std::string_view(value);
  return std::string_view(value, static_cast<size_t>(len));
}

// Holds pointers it does not own; a registered format must outlive its registration.
struct Registry {
  std::mutex mu;
  std::vector<const TStringFormat*> formats;
};

// The six built-in formats, registered at first use of the registry.
const TStringFormat kCopy{};
const TStringFormat_HEX kHex{};
const TStringFormat_HEXL kHexl{};
const TStringFormat_MIME64 kMime64{};
const TStringFormat_UU kUU{};
const TStringFormat_XX kXX{};

Registry& GetRegistry() {
  // Built once on first call under the language's thread-safe static initialisation, and never
  // deleted.
  static Registry* registry = [] {
    auto* r = new Registry;
    r->formats = {&kCopy, &kHex, &kHexl, &kMime64, &kUU, &kXX};
    return r;
  }();
  return *registry;
}

std::string UUDecode(const TStringFormat_UU& format, std::string_view text) {
  const std::string_view alphabet = format.Alphabet();
  const std::string invalid =
      InputNotValidFormat(ShortClassName(format.ClassName()));
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    // Each line starts with a character giving its byte count; for example a count of 45 is
    // followed by 15 groups of four characters.
    const int count = SixBitValue(alphabet, text[pos++]);
    if (count < 0 || count > kUULineBytes) throw EStringFormat(invalid);
    int left = count;
    while (left > 0) {
      int values[4] = {0, 0, 0, 0};
      int got = 0;
      // Characters outside the alphabet are skipped while a group of up to four values is
      // gathered.
      while (got < 4 && pos < text.size()) {
        const int v = SixBitValue(alphabet, text[pos++]);
        if (v >= 0) values[got++] = v;
      }
      // The last group of a line may carry fewer than three bytes; for one kept byte two
      // characters hold its 8 bits in 12, so two are required.
      const int keep = std::min(left, 3);
      // A short final group is accepted when it still carries every bit of
      // the bytes kept; anything shorter is truncated text.
      if (got < keep + 1) throw EStringFormat(invalid);
      // Four 6-bit values form 24 bits, read out as up to three bytes from the top.
      const uint32_t bits = (static_cast<uint32_t>(values[0]) << 18) |
                            (static_cast<uint32_t>(values[1]) << 12) |
                            (static_cast<uint32_t>(values[2]) << 6) |
                            static_cast<uint32_t>(values[3]);
      for (int i = 0; i < keep; ++i) {
        out.push_back(static_cast<char>(bits >> (16 - 8 * i)));
      }
      left -= keep;
    }
  }
  return out;
}

std::string UUEncode(std::string_view alphabet, std::string_view value) {
  std::string out;
  // About four characters per three bytes plus one length character per line, with some slack.
  out.reserve(value.size() / 3 * 4 + value.size() / kUULineBytes + 8);
  for (size_t line = 0; line < value.size(); line += kUULineBytes) {
    const size_t n = std::min<size_t>(kUULineBytes, value.size() - line);
    // The line's length character is the alphabet entry at the byte count.
    out.push_back(alphabet[n]);
    // A short final group is padded with zero bits and still written as four characters; for one
    // byte 0x41 the indices are 16, 16, 0, 0.
    for (size_t i = 0; i < n; i += 3) {
      uint32_t bits = 0;
      for (size_t k = 0; k < 3; ++k) {
        bits <<= 8;
        if (i + k < n) bits |= static_cast<uint8_t>(value[line + i + k]);
      }
      for (int k = 0; k < 4; ++k) {
        out.push_back(alphabet[(bits >> (18 - 6 * k)) & 0x3F]);
      }
    }
  }
  return out;
}

}  // namespace

// ---- copy ----------------------------------------------------------------

std::string TStringFormat::DecodeText(std::string_view value) const {
  return std::string(value);
}
std::string TStringFormat::EncodeText(std::string_view value) const {
  return std::string(value);
}
std::string TStringFormat::DisplayName() const {
  return "copy Input to Output";
}
int32_t TStringFormat::FormatId() const { return kFormatCopy; }
bool TStringFormat::CheckText(std::string_view, bool) const { return true; }

std::string TStringFormat::DecodeText(const char* value, int32_t len) const {
  const std::string_view v = Terminated(value, len);
  return v.empty() ? std::string() : DecodeText(v);
}
std::string TStringFormat::EncodeText(const char* value, int32_t len) const {
  const std::string_view v = Terminated(value, len);
  return v.empty() ? std::string() : EncodeText(v);
}
bool TStringFormat::CheckText(const char* value, int32_t len,
                              bool for_decode) const {
  return CheckText(Terminated(value, len), for_decode);
}

// ---- hexadecimal ---------------------------------------------------------

std::string TStringFormat_HEX::DecodeText(std::string_view value) const {
  std::string out;
  bool marker_seen = false;
  int high = -1;
  for (char c : value) {
    int digit = -1;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    if (digit < 0) {
      // Only the first marker counts: it drops every byte decoded so far, so "12x41" decodes to
      // the single byte 0x41. Later markers and every other non-digit are skipped.
      if ((c == 'X' || c == 'x' || c == '$') && !marker_seen) {
        marker_seen = true;
        out.clear();
        high = -1;
      }
      continue;
    }
    // Digits pair up high then low; a digit left without a partner at the end is dropped.
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<char>((high << 4) | digit));
      high = -1;
    }
  }
  return out;
}

std::string TStringFormat_HEX::EncodeText(std::string_view value) const {
  // Only the first 16 table characters are indexed, so the case of the output follows the
  // subclass's table.
  const std::string_view digits = Alphabet();
  std::string out;
  out.reserve(value.size() * 2);
  for (char c : value) {
    const auto b = static_cast<uint8_t>(c);
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

std::string TStringFormat_HEX::DisplayName() const { return "Hexadecimal"; }
int32_t TStringFormat_HEX::FormatId() const { return kFormatHEX; }

bool TStringFormat_HEX::CheckText(std::string_view value,
                                  bool for_decode) const {
  // Any byte string can be encoded, so only text to decode is checked.
  if (!for_decode) return true;
  const std::string_view alphabet = Alphabet();
  const std::string_view accepted = Accepted();
  return std::all_of(value.begin(), value.end(),
                     [&](char c) { return InTable(alphabet, accepted, c); });
}

std::string_view TStringFormat_HEX::Alphabet() const { return kHexUpper; }
std::string_view TStringFormat_HEX::Accepted() const { return kHexAccepted; }

std::string TStringFormat_HEXL::DisplayName() const {
  return "Hexadecimal lowercase";
}
int32_t TStringFormat_HEXL::FormatId() const { return kFormatHEXL; }
// HEXL defines here only its name, id and tables, so its encoding differs from HEX through the
// digits of this table.
std::string_view TStringFormat_HEXL::Alphabet() const { return kHexLower; }
std::string_view TStringFormat_HEXL::Accepted() const { return kHexlAccepted; }

// ---- MIME Base64 ---------------------------------------------------------

std::string TStringFormat_MIME64::DecodeText(std::string_view value) const {
  // Only alphabet characters and "=" take part; the result length follows
  // from them, not from the full text, so other characters cannot make the
  // decoder run past its input or leave unset bytes.
  std::string chars;
  chars.reserve(value.size() + 3);
  for (char c : value) {
    // Every "=" is kept wherever it stands, and each later counts as one byte dropped from the
    // result.
    if (c == '=' || SixBitValue(kMime64Alphabet, c) >= 0) chars.push_back(c);
  }
  while (chars.size() % 4 != 0) chars.push_back('=');
  std::string out;
  out.reserve(chars.size() / 4 * 3);
  // For example "QQ==" fills one group as 0x410000, three bytes are written, and two pads cut the
  // result to the single byte 0x41.
  size_t pads = 0;
  for (size_t i = 0; i < chars.size(); i += 4) {
    uint32_t bits = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = chars[i + k];
      bits <<= 6;
      if (c == '=') {
        ++pads;
      } else {
        bits |= static_cast<uint32_t>(SixBitValue(kMime64Alphabet, c));
      }
    }
    out.push_back(static_cast<char>(bits >> 16));
    out.push_back(static_cast<char>(bits >> 8));
    out.push_back(static_cast<char>(bits));
  }
  // More pads than decoded bytes give an empty result instead of wrapping.
  out.resize(out.size() > pads ? out.size() - pads : 0);
  return out;
}

std::string TStringFormat_MIME64::EncodeText(std::string_view value) const {
  std::string out;
  out.reserve((value.size() + 2) / 3 * 4);
  for (size_t i = 0; i < value.size(); i += 3) {
    const size_t n = std::min<size_t>(3, value.size() - i);
    uint32_t bits = 0;
    for (size_t k = 0; k < 3; ++k) {
      bits <<= 8;
      if (k < n) bits |= static_cast<uint8_t>(value[i + k]);
    }
    for (size_t k = 0; k < 4; ++k) {
      // A group carrying n bytes shows n + 1 characters and "=" for the rest, so one byte gives
      // two characters and two "=".
      out.push_back(k <= n ? kMime64Alphabet[(bits >> (18 - 6 * k)) & 0x3F]
                           : '=');
    }
  }
  return out;
}

std::string TStringFormat_MIME64::DisplayName() const { return "MIME Base 64"; }
int32_t TStringFormat_MIME64::FormatId() const { return kFormatMIME64; }
std::string_view TStringFormat_MIME64::Alphabet() const {
  return kMime64Alphabet;
}
std::string_view TStringFormat_MIME64::Accepted() const {
  return kMime64Accepted;
}

// ---- UU and XX -----------------------------------------------------------

std::string TStringFormat_UU::DecodeText(std::string_view value) const {
  // UUDecode takes the format object so that its table and its name in error messages follow the
  // subclass.
  return UUDecode(*this, value);
}

std::string TStringFormat_UU::EncodeText(std::string_view value) const {
  return UUEncode(Alphabet(), value);
}

std::string TStringFormat_UU::DisplayName() const { return "UU Coding"; }
int32_t TStringFormat_UU::FormatId() const { return kFormatUU; }

bool TStringFormat_UU::CheckText(std::string_view value,
                                 bool for_decode) const {
  if (!for_decode) return true;
  const std::string_view alphabet = Alphabet();
  const std::string_view accepted = Accepted();
  for (char c : value) {
    if (!InTable(alphabet, accepted, c)) return false;
  }
  size_t pos = 0;
  while (pos < value.size()) {
    // The check walks lines as UUDecode does but returns false instead of throwing.
    const int count = SixBitValue(alphabet, value[pos++]);
    if (count < 0 || count > kUULineBytes) return false;
    // Characters needed for count bytes at 6 bits each, rounded up; for example 45 bytes need 60.
    int expect = (count * 4 + 2) / 3;
    while (expect > 0) {
      if (pos >= value.size()) return false;
      // Characters outside the alphabet pass here without counting towards the line.
      if (SixBitValue(alphabet, value[pos++]) >= 0) --expect;
    }
  }
  return true;
}

std::string_view TStringFormat_UU::Alphabet() const { return kUUAlphabet; }
std::string_view TStringFormat_UU::Accepted() const { return kUUAccepted; }

std::string TStringFormat_XX::DisplayName() const { return "XX Coding"; }
int32_t TStringFormat_XX::FormatId() const { return kFormatXX; }
// XX defines here only its name, id and tables, so it is coded by the same line layout with its
// own alphabet.
std::string_view TStringFormat_XX::Alphabet() const { return kXXAlphabet; }
std::string_view TStringFormat_XX::Accepted() const { return kXXAccepted; }

// ---- registry and conversions ------------------------------------------

void RegisterStringFormat(const TStringFormat* format) {
  // A null format and the default id are ignored, since the default id only ever maps to MIME64.
  if (format == nullptr || format->FormatId() == kFormatDefault) return;
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  for (auto& f : r.formats) {
    // A format with an id already present takes its slot, built-ins included, so the list keeps
    // one entry per id.
    if (f->FormatId() == format->FormatId()) {
      f = format;
      return;
    }
  }
  r.formats.push_back(format);
}

void UnregisterStringFormat(const TStringFormat* format) {
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  // Removal is by pointer: unregistering a format that replaced a built-in leaves that id with no
  // format, and the built-in does not come back.
  r.formats.erase(std::remove(r.formats.begin(), r.formats.end(), format),
                  r.formats.end());
}

const TStringFormat* StringFormatById(int32_t id) {
  // The default id resolves to MIME64.
  if (id == kFormatDefault) id = kFormatMIME64;
  Registry& r = GetRegistry();
  std::lock_guard<std::mutex> lock(r.mu);
  for (const TStringFormat* f : r.formats) {
    if (f->FormatId() == id) return f;
  }
  return nullptr;
}

std::string BytesToFormat(std::string_view value, int32_t id) {
  // Empty input and the none id give an empty string before any lookup, so neither can raise an
  // error.
  if (value.empty() || id == kFormatNone) return std::string();
  const TStringFormat* f = StringFormatById(id);
  if (f == nullptr) throw EStringFormat(StringFormatNotExists(id));
  // Here the check runs for encoding, which every format shown accepts.
  if (!f->CheckText(value, false)) {
    throw EStringFormat(InputCanNotBeConverted(ShortClassName(f->ClassName())));
  }
  return f->EncodeText(value);
}

std::string FormatToBytes(std::string_view value, int32_t id) {
  if (value.empty() || id == kFormatNone) return std::string();
  const TStringFormat* f = StringFormatById(id);
  if (f == nullptr) throw EStringFormat(StringFormatNotExists(id));
  // Text that fails the format's check raises an error before any decoding is tried.
  if (!f->CheckText(value, true)) {
    throw EStringFormat(InputNotValidFormat(ShortClassName(f->ClassName())));
  }
  return f->DecodeText(value);
}

std::string BytesToFormat(const char* value, int32_t len, int32_t id) {
  return BytesToFormat(Terminated(value, len), id);
}

std::string FormatToBytes(const char* value, int32_t len, int32_t id) {
  return FormatToBytes(Terminated(value, len), id);
}

std::string ShortClassName(std::string_view class_name) {
  const size_t u = class_name.find('_');
  // Whatever follows the first underscore is the short name, for example "HEX" from
  // "TStringFormat_HEX".
  if (u != std::string_view::npos) return std::string(class_name.substr(u + 1));
  // Without an underscore a leading "T" is dropped, so "TStringFormat" gives "StringFormat".
  if (!class_name.empty() && class_name[0] == 'T') class_name.remove_prefix(1);
  return std::string(class_name);
}

}  // namespace container
