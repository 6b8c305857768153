#include "platform/text/ansi_text.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/base/errors.h"
#include "platform/base/library_lifetime.h"
#include "platform/text/cp936_table.h"

namespace platform {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the UTF-8 cell table is stored little-endian");

constexpr size_t kNone = static_cast<size_t>(-1);
constexpr char16_t kEuro = 0x20AC;    // single byte 80h
constexpr char16_t kByteFF = 0xF8F5;  // single byte FFh

// Tables derived once from the generated double-byte table.
struct Tables {
  // UTF-8 form of every double-byte cell: bytes in bits 0-23 (first byte
  // lowest), length in bits 24-31.
  uint32_t utf8[kCp936LeadCount * kCp936TrailCount];
  // Code page 936 form of every BMP code unit: 0 when it has none, a single
  // byte value below 100h, or lead << 8 | trail.
  uint16_t encode[0x10000];

  Tables() {
    std::memset(encode, 0, sizeof(encode));
    for (uint16_t c = 1; c < 0x80; ++c) encode[c] = c;
    encode[kEuro] = 0x80;
    encode[kByteFF] = 0xFF;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        const int cell =
            Cp936Cell(static_cast<uint8_t>(lead), static_cast<uint8_t>(trail));
        const char16_t u = kCp936DoubleByte[cell];
        encode[u] = static_cast<uint16_t>(lead << 8 | trail);
        utf8[cell] = PackUtf8(u);
      }
    }
  }

  static uint32_t PackUtf8(char32_t u) {
    if (u < 0x80) return 1u << 24 | u;
    if (u < 0x800) {
      return 2u << 24 | (0x80 | (u & 0x3F)) << 8 | (0xC0 | u >> 6);
    }
    return 3u << 24 | (0x80 | (u & 0x3F)) << 16 |
           (0x80 | ((u >> 6) & 0x3F)) << 8 | (0xE0 | u >> 12);
  }
};

const Tables& GetTables() {
  static const Tables* const tables = KeepUntilUnload(new Tables());
  return *tables;
}

// Length of the run of ASCII bytes starting at p (at most end - p).
inline size_t AsciiRun(const uint8_t* p, const uint8_t* end) {
  const uint8_t* q = p;
  while (end - q >= 8) {
    uint64_t word;
    std::memcpy(&word, q, 8);
    if (word & 0x8080808080808080ull) break;
    q += 8;
  }
  while (q < end && *q < 0x80) ++q;
  return static_cast<size_t>(q - p);
}

// Decodes the non-ASCII character at *p (p < end), advances p past it and
// returns its code unit; kDecodeReplacement for a malformed lead byte.
inline char16_t DecodeOne(const uint8_t*& p, const uint8_t* end, bool* bad) {
  const uint8_t b = *p;
  if (b == 0x80) {
    ++p;
    return kEuro;
  }
  if (b == 0xFF) {
    ++p;
    return kByteFF;
  }
  if (end - p >= 2 && IsTrailByte(p[1])) {
    const char16_t u = kCp936DoubleByte[Cp936Cell(b, p[1])];
    p += 2;
    return u;
  }
  ++p;
  *bad = true;
  return static_cast<char16_t>(kDecodeReplacement);
}

// A growable output buffer over a std::string; Room() bytes can be written
// at Data() without a check, Reserve(n) makes room for n more.
class ByteSink {
 public:
  // Takes over `reuse`'s storage so that repeated conversions into one
  // string do not allocate again.
  ByteSink(size_t initial, std::string&& reuse) : out_(std::move(reuse)) {
    out_.resize(initial);
  }
  size_t Room() const { return out_.size() - pos_; }
  void Reserve(size_t n) {
    if (Room() < n) out_.resize(std::max(out_.size() * 2, pos_ + n));
  }
  char* Data() { return out_.data() + pos_; }
  void Advance(size_t n) { pos_ += n; }
  std::string Finish() {
    out_.resize(pos_);
    return std::move(out_);
  }

 private:
  std::string out_;
  size_t pos_ = 0;
};

// Decodes [pos, chunk_end) into d, which has room for 3 bytes per input
// byte plus 4, and advances pos; returns the end of the output. A character
// that starts before chunk_end is finished even when its trail byte lies beyond
// (up to end). first_bad receives the offset from begin of the first malformed
// byte.
char* DecodeChunkToUtf8(const uint8_t*& pos, const uint8_t* chunk_end,
                        const uint8_t* end, const uint8_t* begin, char* d,
                        size_t& first_bad) {
  const Tables& t = GetTables();
  // A local cursor: the stores through d may alias *pos, which would keep
  // the cursor in memory throughout the loop.
  const uint8_t* p = pos;
  while (p < chunk_end) {
    const size_t run = AsciiRun(p, chunk_end);
    if (run != 0) {
      std::memcpy(d, p, run);
      d += run;
      p += run;
      if (p == chunk_end) break;
    }
    // One or more non-ASCII characters.
    do {
      const uint8_t b = *p;
      uint32_t packed;
      if (IsLeadByte(b) && end - p >= 2 && IsTrailByte(p[1])) {
        packed = t.utf8[Cp936Cell(b, p[1])];
        p += 2;
      } else {
        bool bad = false;
        const uint8_t* at = p;
        packed = Tables::PackUtf8(DecodeOne(p, end, &bad));
        if (bad && first_bad == kNone) first_bad = at - begin;
      }
      std::memcpy(d, &packed, 4);  // little-endian: first byte lowest
      d += packed >> 24;
    } while (p < chunk_end && *p >= 0x80);
  }
  pos = p;
  return d;
}

// Cores: return the offset of the first byte/unit that could not be
// converted exactly, or kNone.
size_t DecodeToUtf8(std::string_view in, std::string* result) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(in.data());
  const uint8_t* const begin = p;
  const uint8_t* const end = p + in.size();
  size_t first_bad = kNone;
  // A short text is decoded into a stack buffer of its worst case and the
  // result takes exactly its bytes: no storage beyond the text.
  constexpr size_t kShortText = 512;
  if (in.size() <= kShortText) {
    char buf[3 * kShortText + 4];
    const char* d = DecodeChunkToUtf8(p, end, end, begin, buf, first_bad);
    result->assign(buf, static_cast<size_t>(d - buf));
    return first_bad;
  }
  // A longer text is decoded in place into the result, sized for ASCII and
  // double-byte characters (1.5 bytes per byte at most), so such text never
  // regrows it. Each chunk is cut to what the room left holds in the worst
  // case (3 bytes per byte); only when that is under one byte does the
  // output grow.
  constexpr size_t kChunk = 64 << 10;
  ByteSink sink(in.size() + in.size() / 2 + 16, std::move(*result));
  while (p < end) {
    size_t take = std::min(static_cast<size_t>(end - p), kChunk);
    const size_t fit = sink.Room() >= 7 ? (sink.Room() - 4) / 3 : 0;
    if (fit == 0) {
      sink.Reserve(3 * take + 4);
    } else {
      take = std::min(take, fit);
    }
    char* const base = sink.Data();
    const char* d = DecodeChunkToUtf8(p, p + take, end, begin, base, first_bad);
    sink.Advance(static_cast<size_t>(d - base));
  }
  *result = sink.Finish();
  return first_bad;
}

size_t DecodeToUtf16(std::string_view in, std::u16string* result) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(in.data());
  const uint8_t* const begin = p;
  const uint8_t* const end = p + in.size();
  std::u16string out(in.size(), u'\0');
  char16_t* d = out.data();
  size_t first_bad = kNone;
  while (p < end) {
    if (*p < 0x80) {
      *d++ = *p++;
      continue;
    }
    bool bad = false;
    const uint8_t* at = p;
    *d++ = DecodeOne(p, end, &bad);
    if (bad && first_bad == kNone) first_bad = at - begin;
  }
  out.resize(static_cast<size_t>(d - out.data()));
  *result = std::move(out);
  return first_bad;
}

inline char* PutAnsi(char* d, uint16_t code) {
  if (code < 0x100) {
    *d++ = static_cast<char>(code);
  } else {
    *d++ = static_cast<char>(code >> 8);
    *d++ = static_cast<char>(code & 0xFF);
  }
  return d;
}

// Decodes one UTF-8 sequence starting at p (non-ASCII lead). Returns the
// code point, or -1 for a malformed sequence; in both cases p is advanced
// past the sequence (for a malformed one, past its maximal valid prefix, at
// least one byte).
inline int32_t DecodeUtf8(const uint8_t*& p, const uint8_t* end) {
  const uint8_t b = *p++;
  int need;
  uint8_t lo = 0x80, hi = 0xBF;
  int32_t cp;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 0; i < need; ++i) {
    if (p == end || *p < lo || *p > hi) return -1;
    cp = cp << 6 | (*p++ & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return cp;
}

size_t EncodeFromUtf8(std::string_view in, std::string* result) {
  const Tables& t = GetTables();
  const uint8_t* p = reinterpret_cast<const uint8_t*>(in.data());
  const uint8_t* const begin = p;
  const uint8_t* const end = p + in.size();
  // Every sequence yields at most as many bytes as it occupies.
  std::string out(in.size(), '\0');
  char* d = out.data();
  size_t first_bad = kNone;
  while (p < end) {
    const size_t run = AsciiRun(p, end);
    if (run != 0) {
      std::memcpy(d, p, run);
      d += run;
      p += run;
      if (p == end) break;
    }
    const uint8_t* at = p;
    const int32_t cp = DecodeUtf8(p, end);
    const uint16_t code = cp >= 0 && cp < 0x10000 ? t.encode[cp] : 0;
    if (code == 0) {
      *d++ = kEncodeReplacement;
      if (first_bad == kNone) first_bad = at - begin;
    } else {
      d = PutAnsi(d, code);
    }
  }
  out.resize(static_cast<size_t>(d - out.data()));
  *result = std::move(out);
  return first_bad;
}

size_t EncodeFromUtf16(std::u16string_view in, std::string* result) {
  const Tables& t = GetTables();
  std::string out(in.size() * 2, '\0');
  char* d = out.data();
  size_t first_bad = kNone;
  for (size_t i = 0; i < in.size(); ++i) {
    const char16_t u = in[i];
    if (u < 0x80) {
      *d++ = static_cast<char>(u);
      continue;
    }
    const uint16_t code = t.encode[u];
    if (code != 0) {
      d = PutAnsi(d, code);
      continue;
    }
    if (first_bad == kNone) first_bad = i;
    // A surrogate pair is one (supplementary, unmappable) code point.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < in.size() && in[i + 1] >= 0xDC00 &&
        in[i + 1] < 0xE000) {
      ++i;
    }
    *d++ = kEncodeReplacement;
  }
  out.resize(static_cast<size_t>(d - out.data()));
  *result = std::move(out);
  return first_bad;
}

Status Lossy(const char* what, size_t offset) {
  return Status::InvalidArgument(std::string(what) + " at offset " +
                                 std::to_string(offset));
}

}  // namespace

bool IsWellFormedAnsi(std::string_view text) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text.data());
  const uint8_t* const end = p + text.size();
  while (p < end) {
    p += AsciiRun(p, end);
    if (p == end) break;
    bool bad = false;
    DecodeOne(p, end, &bad);
    if (bad) return false;
  }
  return true;
}

Result<std::string> AnsiToUtf8(std::string_view ansi) {
  std::string out;
  const size_t bad = DecodeToUtf8(ansi, &out);
  if (bad != kNone) return Lossy("malformed code page 936 byte", bad);
  return out;
}

Status AnsiToUtf8(std::string_view ansi, std::string* out) {
  const size_t bad = DecodeToUtf8(ansi, out);
  if (bad != kNone) return Lossy("malformed code page 936 byte", bad);
  return Status::Ok();
}

Result<std::u16string> AnsiToUtf16(std::string_view ansi) {
  std::u16string out;
  const size_t bad = DecodeToUtf16(ansi, &out);
  if (bad != kNone) return Lossy("malformed code page 936 byte", bad);
  return out;
}

Result<std::string> Utf8ToAnsi(std::string_view utf8) {
  std::string out;
  const size_t bad = EncodeFromUtf8(utf8, &out);
  if (bad != kNone) {
    return Lossy("UTF-8 text without a code page 936 form", bad);
  }
  return out;
}

Result<std::string> Utf16ToAnsi(std::u16string_view utf16) {
  std::string out;
  const size_t bad = EncodeFromUtf16(utf16, &out);
  if (bad != kNone) {
    return Lossy("UTF-16 text without a code page 936 form", bad);
  }
  return out;
}

std::string AnsiToUtf8Lossy(std::string_view ansi, bool* lossless) {
  std::string out;
  const size_t bad = DecodeToUtf8(ansi, &out);
  if (lossless != nullptr) *lossless = bad == kNone;
  return out;
}

std::u16string AnsiToUtf16Lossy(std::string_view ansi, bool* lossless) {
  std::u16string out;
  const size_t bad = DecodeToUtf16(ansi, &out);
  if (lossless != nullptr) *lossless = bad == kNone;
  return out;
}

std::string Utf8ToAnsiLossy(std::string_view utf8, bool* lossless) {
  std::string out;
  const size_t bad = EncodeFromUtf8(utf8, &out);
  if (lossless != nullptr) *lossless = bad == kNone;
  return out;
}

std::string Utf16ToAnsiLossy(std::u16string_view utf16, bool* lossless) {
  std::string out;
  const size_t bad = EncodeFromUtf16(utf16, &out);
  if (lossless != nullptr) *lossless = bad == kNone;
  return out;
}

std::string Ansi(std::u8string_view utf8) {
  std::string out;
  const std::string_view bytes(reinterpret_cast<const char*>(utf8.data()),
                               utf8.size());
  if (EncodeFromUtf8(bytes, &out) != kNone) {
    // The message carries ANSI bytes like every exception: the text with
    // '?' for what has no form.
    throw EConvertError("Text has no code page 936 form: " + out);
  }
  return out;
}

}  // namespace platform
