/*
 * Checks the ANSI conversion functions against an ICU converter wrapped by Icu. The converter is
 * reset before every call and opened in one of two modes: stopping on errors for the strict
 * checks, or substituting for the lossy checks. Exhaustive tests cover every single byte, every
 * lead/trail code, every byte pair and every BMP code unit, while seeded random strings cover
 * longer and malformed input. Utf16ToUtf8ForTest derives the expected UTF-8 from the reference's
 * UTF-16, so both output forms are compared. Further tests pin storage bounds, error offsets, '?'
 * replacement, reuse of an output string and the character-structure helpers.
 */
#include "platform/text/ansi_text.h"

#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <random>
#include <string>

#include "platform/base/errors.h"

namespace platform {
namespace {

// The reference converter, used as the oracle throughout.
class Icu {
 public:
  // With substitute false both directions get stop callbacks, so an illegal or unmappable sequence
  // ends the conversion with a failure code; with true the converter keeps its default
  // substituting callbacks.
  explicit Icu(bool substitute) {
    UErrorCode err = U_ZERO_ERROR;
    cnv_ = ucnv_open("windows-936-2000", &err);
    EXPECT_TRUE(U_SUCCESS(err)) << u_errorName(err);
    if (!substitute) {
      ucnv_setToUCallBack(cnv_, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr,
                          nullptr, &err);
      ucnv_setFromUCallBack(cnv_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr,
                            nullptr, &err);
    }
    EXPECT_TRUE(U_SUCCESS(err));
  }
  ~Icu() { ucnv_close(cnv_); }

  // Decodes `bytes`; false when the converter stops on an error.
  bool Decode(const std::string& bytes, std::u16string* out) {
    UErrorCode err = U_ZERO_ERROR;
    // Clears state a previous conversion may have left, such as a pending lead byte, so each call
    // decodes `bytes` from a clean start.
    ucnv_reset(cnv_);
    // The buffer is sized in UTF-16 units before the call; ucnv_toUChars returns in n the units it
    // actually wrote, and the string is cut to that count only after success.
    out->assign(bytes.size() * 2 + 4, u'\0');
    const int32_t n =
        ucnv_toUChars(cnv_, reinterpret_cast<UChar*>(out->data()),
                      static_cast<int32_t>(out->size()), bytes.data(),
                      static_cast<int32_t>(bytes.size()), &err);
    // In stop mode any illegal or unmappable byte sequence ends here as a failure; an output that
    // did not fit the buffer would fail the same way.
    if (U_FAILURE(err)) return false;
    out->resize(static_cast<size_t>(n));
    return true;
  }

  // Encodes one code unit; false when it has no form (the converter stops,
  // or drops it as a default-ignorable character).
  bool Encode(char16_t u, std::string* out) {
    UErrorCode err = U_ZERO_ERROR;
    ucnv_reset(cnv_);
    char buf[8];
    const UChar in = u;
    // Converts exactly one UTF-16 unit; the callers skip surrogates, so that unit is always a
    // whole BMP code point.
    const int32_t n = ucnv_fromUChars(cnv_, buf, sizeof(buf), &in, 1, &err);
    // A success that produced no bytes covers characters the converter drops, which the caller
    // treats as having no encoded form.
    if (U_FAILURE(err) || n == 0) return false;
    out->assign(buf, static_cast<size_t>(n));
    return true;
  }

 private:
  UConverter* cnv_ = nullptr;
};

// Builds UTF-8 without using the code under test, so expected UTF-8 can be derived from the
// reference's UTF-16. Each code point is written as one to four bytes by range, e.g. U+00E9 gives
// C3 A9.
std::string Utf16ToUtf8ForTest(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) {
      // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which then takes the
      // four-byte branch.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[++i] - 0xDC00);
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Checks one byte sequence against the oracle in every direction.
void CheckAgainstIcu(Icu& icu, const std::string& bytes, int* mapped) {
  std::u16string expected;
  const bool icu_ok = icu.Decode(bytes, &expected);
  Result<std::u16string> u16 = AnsiToUtf16(bytes);
  Result<std::string> u8 = AnsiToUtf8(bytes);
  ASSERT_EQ(u16.ok(), icu_ok);
  ASSERT_EQ(u8.ok(), icu_ok);
  ASSERT_EQ(IsWellFormedAnsi(bytes), icu_ok);
  if (!icu_ok) return;
  ++*mapped;
  ASSERT_EQ(u16.value(), expected);
  ASSERT_EQ(u8.value(), Utf16ToUtf8ForTest(expected));
  // And back: every assigned code round-trips.
  Result<std::string> back16 = Utf16ToAnsi(expected);
  ASSERT_TRUE(back16.ok());
  ASSERT_EQ(back16.value(), bytes);
  Result<std::string> back8 = Utf8ToAnsi(u8.value());
  ASSERT_TRUE(back8.ok());
  ASSERT_EQ(back8.value(), bytes);
}

// Upper-case hex of each byte for failure traces, e.g. the bytes 81h 40h give "8140".
std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

TEST(AnsiTextTest, EverySingleByteAgreesWithReference) {
  Icu icu(false);
  int mapped = 0;
  // Each byte alone must map, or fail, exactly as the reference does in stop mode.
  for (int b = 0; b < 256; ++b) {
    const std::string bytes(1, static_cast<char>(b));
    SCOPED_TRACE(Hex(bytes));
    CheckAgainstIcu(icu, bytes, &mapped);
  }
  // 00h-80h and FFh; a lone lead byte is malformed.
  EXPECT_EQ(mapped, 130);
}

TEST(AnsiTextTest, EveryDoubleByteCodeAgreesWithReference) {
  Icu icu(false);
  int mapped = 0;
  int codes = 0;
  // Leads 81h-FEh (126 values) times trails 40h-FEh without 7Fh (190 values) give the 23940 codes
  // counted below, and every one must map and round-trip.
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      ++codes;
      const std::string bytes{static_cast<char>(lead),
                              static_cast<char>(trail)};
      SCOPED_TRACE(Hex(bytes));
      CheckAgainstIcu(icu, bytes, &mapped);
      // Stops the whole test at the first mismatch instead of producing thousands of further
      // failures.
      if (HasFatalFailure()) return;
    }
  }
  EXPECT_EQ(codes, 23940);
  EXPECT_EQ(mapped, 23940);
}

// Every pair of bytes, including malformed ones, decodes like the reference
// converter with its substitution (U+FFFD) behaviour.
TEST(AnsiTextTest, EveryBytePairDecodesLikeReferenceWithSubstitution) {
  // Substituting mode, over all 65536 two-byte strings, malformed ones included.
  Icu icu(true);
  for (int first = 0; first < 256; ++first) {
    for (int second = 0; second < 256; ++second) {
      const std::string bytes{static_cast<char>(first),
                              static_cast<char>(second)};
      std::u16string expected;
      // With substitution the reference never fails to decode, so any failure here is a harness
      // problem.
      ASSERT_TRUE(icu.Decode(bytes, &expected));
      bool lossless = false;
      const std::u16string got = AnsiToUtf16Lossy(bytes, &lossless);
      ASSERT_EQ(got, expected) << Hex(bytes);
      // The lossy flag must be false exactly when the reference produced a replacement character.
      ASSERT_EQ(lossless, expected.find(u'\uFFFD') == std::u16string::npos)
          << Hex(bytes);
      ASSERT_EQ(AnsiToUtf8Lossy(bytes), Utf16ToUtf8ForTest(expected))
          << Hex(bytes);
    }
  }
}

// Longer random byte strings, malformed ones included, decode like the
// reference converter (resynchronisation after a malformed lead byte); the
// last rounds are long texts whose conversion runs in pieces.
TEST(AnsiTextTest, RandomBytesDecodeLikeReferenceWithSubstitution) {
  Icu icu(true);
  // The fixed seed keeps every generated byte string reproducible from run to run.
  std::mt19937 rng(20);
  const int kLong[] = {513, 4099, 70001, 200003};
  for (int round = 0; round < 3004; ++round) {
    std::string bytes;
    // Rounds 0-2999 take 0-39 bytes; rounds 3000-3003 take the lengths in kLong.
    for (int k = round < 3000 ? rng() % 40 : kLong[round - 3000]; k > 0; --k) {
      // Biased towards lead bytes and bytes around the trail range edges.
      static const uint8_t kEdges[] = {0x00, 0x3F, 0x40, 0x7E, 0x7F, 0x80,
                                       0x81, 0xA1, 0xFE, 0xFF, 0x61, 0x41};
      // About one byte in three comes from kEdges, the rest uniformly from 00h-FFh.
      bytes +=
          static_cast<char>(rng() % 3 == 0 ? kEdges[rng() % 12] : rng() % 256);
    }
    std::u16string expected;
    ASSERT_TRUE(icu.Decode(bytes, &expected));
    bool lossless = false;
    ASSERT_EQ(AnsiToUtf16Lossy(bytes, &lossless), expected) << Hex(bytes);
    ASSERT_EQ(AnsiToUtf8Lossy(bytes), Utf16ToUtf8ForTest(expected))
        << Hex(bytes);
    // The lossy flag must match the strict well-formedness check on the same bytes.
    ASSERT_EQ(lossless, IsWellFormedAnsi(bytes));
  }
}

// Covers U+0001-U+FFFF except the surrogate range D800h-DFFFh, which has no single-unit form.
TEST(AnsiTextTest, EveryBmpCodeUnitEncodesLikeReference) {
  Icu icu(false);
  int mapped = 0;
  for (int u = 1; u < 0x10000; ++u) {
    if (u >= 0xD800 && u < 0xE000) continue;
    const char16_t c = static_cast<char16_t>(u);
    std::string expected;
    const bool icu_ok = icu.Encode(c, &expected);
    bool lossless = false;
    // Units without an encoded form must come out as "?" and clear the flag.
    const std::string got = Utf16ToAnsiLossy(std::u16string(1, c), &lossless);
    ASSERT_EQ(lossless, icu_ok) << std::hex << u;
    if (icu_ok) {
      ++mapped;
      ASSERT_EQ(got, expected) << std::hex << u;
    } else {
      ASSERT_EQ(got, "?") << std::hex << u;
    }
    const std::string utf8 = Utf16ToUtf8ForTest(std::u16string(1, c));
    // The strict UTF-8 path must fail for the same units.
    ASSERT_EQ(Utf8ToAnsi(utf8).ok(), icu_ok) << std::hex << u;
  }
  // 127 for U+0001-U+007F, 2 for the two single bytes above 7Fh that map (80h and FFh in the
  // single-byte test), and 23940 for the double-byte codes.
  EXPECT_EQ(mapped, 127 + 2 + 23940);
}

// Builds `chars` well-formed characters: about half ASCII 00h-7Fh, a quarter lead/trail pairs and
// a quarter the single bytes 80h or FFh.
std::string RandomWellFormed(std::mt19937& rng, size_t chars) {
  std::string s;
  for (size_t i = 0; i < chars; ++i) {
    switch (rng() % 4) {
      case 0:
      case 1:
        s += static_cast<char>(rng() % 0x80);
        break;
      case 2: {
        s += static_cast<char>(0x81 + rng() % 126);
        // 40h plus 0..189 spans 40h-FDh; raising values from 7Fh up by one gives 80h-FEh, so the
        // trail skips 7Fh yet reaches all 190 trails.
        uint8_t trail = static_cast<uint8_t>(0x40 + rng() % 190);
        if (trail >= 0x7F) ++trail;
        s += static_cast<char>(trail);
        break;
      }
      default:
        s += rng() % 2 ? '\x80' : '\xFF';
    }
  }
  return s;
}

TEST(AnsiTextTest, WellFormedTextRoundTrips) {
  std::mt19937 rng(936);
  for (int round = 0; round < 300; ++round) {
    // Each text has 0-199 characters.
    const std::string text = RandomWellFormed(rng, rng() % 200);
    SCOPED_TRACE(Hex(text));
    Result<std::string> u8 = AnsiToUtf8(text);
    ASSERT_TRUE(u8.ok()) << u8.status().message();
    Result<std::string> back8 = Utf8ToAnsi(u8.value());
    ASSERT_TRUE(back8.ok());
    EXPECT_EQ(back8.value(), text);
    Result<std::u16string> u16 = AnsiToUtf16(text);
    ASSERT_TRUE(u16.ok());
    Result<std::string> back16 = Utf16ToAnsi(u16.value());
    ASSERT_TRUE(back16.ok());
    EXPECT_EQ(back16.value(), text);
    // The UTF-16 and UTF-8 outputs must describe the same text.
    EXPECT_EQ(Utf16ToUtf8ForTest(u16.value()), u8.value());
  }
}

TEST(AnsiTextTest, LargeInputsGrowTheOutput) {
  // 80h expands to three UTF-8 bytes, the worst case; mixed with ASCII runs
  // longer than a word.
  std::string text;
  // 50000 pieces: every seventh is 11 ASCII bytes, the rest a lone 80h, so most input bytes triple
  // in size.
  for (int i = 0; i < 50000; ++i) text += i % 7 == 0 ? "abcdefghijk" : "\x80";
  Result<std::string> u8 = AnsiToUtf8(text);
  ASSERT_TRUE(u8.ok());
  EXPECT_EQ(Utf8ToAnsi(u8.value()).value(), text);
  // 1 MiB of ASCII must come back identical in both directions.
  const std::string ascii(1 << 20, 'x');
  EXPECT_EQ(AnsiToUtf8(ascii).value(), ascii);
  EXPECT_EQ(Utf8ToAnsi(ascii).value(), ascii);
  EXPECT_EQ(AnsiToUtf8(std::string()).value(), "");
}

// A result holds about its text: its storage is bounded by a small
// multiple of its size, for short texts as for long ones, in every
// direction.
TEST(AnsiTextTest, ResultsHoldAboutTheirText) {
  const auto bounded = [](size_t capacity, size_t size) {
    // E.g. an empty result may hold at most 32 of capacity, a 100-byte result at most 232.
    return capacity <= 2 * size + 32;
  };
  std::string mixed;
  // Pieces with i divisible by 3 are the encoded 表, the others "ab".
  for (int i = 0; i < 2000; ++i) mixed += i % 3 ? "ab" : Ansi(u8"表");
  const struct {
    const char* name;
    std::string ansi;
  } cases[] = {
      {"empty", ""},
      {"short ASCII", "abcdefghijklmnopqrstu"},
      {"short Chinese", Ansi(u8"数据表格字段名称")},
      {"short mixed", "A1-" + Ansi(u8"工程量") + "x"},
      {"byte 80h, the widest", std::string(20, '\x80')},
      {"malformed", "ab\x81"},
      {"mixed, 5 KB", mixed},
      {"ASCII, 1 MB", std::string(1 << 20, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each lossy direction is checked, and the strict UTF-8 result too when it succeeds.
    const std::string u8 = AnsiToUtf8Lossy(c.ansi);
    EXPECT_TRUE(bounded(u8.capacity(), u8.size()))
        << u8.capacity() << " for " << u8.size();
    const std::u16string u16 = AnsiToUtf16Lossy(c.ansi);
    EXPECT_TRUE(bounded(u16.capacity(), u16.size()))
        << u16.capacity() << " for " << u16.size();
    const std::string from8 = Utf8ToAnsiLossy(u8);
    EXPECT_TRUE(bounded(from8.capacity(), from8.size()))
        << from8.capacity() << " for " << from8.size();
    const std::string from16 = Utf16ToAnsiLossy(u16);
    EXPECT_TRUE(bounded(from16.capacity(), from16.size()))
        << from16.capacity() << " for " << from16.size();
    Result<std::string> strict = AnsiToUtf8(c.ansi);
    if (strict.ok()) {
      EXPECT_TRUE(bounded(strict.value().capacity(), strict.value().size()))
          << strict.value().capacity() << " for " << strict.value().size();
    }
  }
}

struct LossyCase {
  const char* name;
  std::string ansi;           // decoded with AnsiToUtf8Lossy
  std::string utf8_expected;  // its result
  // Offset of the malformed byte that the strict error message must name; size_t(-1) marks
  // well-formed input.
  size_t bad_offset;
};

TEST(AnsiTextTest, MalformedAnsiIsDetected) {
  // Each lone lead byte becomes one replacement character (EF BF BD in UTF-8), and the byte after
  // it is decoded on its own; an embedded zero byte passes through unchanged.
  const LossyCase cases[] = {
      {"lead at end", "ab\x81", "ab\xEF\xBF\xBD", 2},
      {"lead before ASCII", "\xB0\x30z",
       "\xEF\xBF\xBD"
       "0z",
       0},
      {"lead before 7Fh", "\xB0\x7F", "\xEF\xBF\xBD\x7F", 0},
      {"lead before FFh", "\xB0\xFF", "\xEF\xBF\xBD\xEF\xA3\xB5", 0},
      {"embedded zero kept", std::string("a\0b", 3), std::string("a\0b", 3),
       static_cast<size_t>(-1)},
  };
  for (const LossyCase& c : cases) {
    SCOPED_TRACE(c.name);
    bool lossless = true;
    EXPECT_EQ(AnsiToUtf8Lossy(c.ansi, &lossless), c.utf8_expected);
    const bool expect_ok = c.bad_offset == static_cast<size_t>(-1);
    EXPECT_EQ(lossless, expect_ok);
    Result<std::string> strict = AnsiToUtf8(c.ansi);
    EXPECT_EQ(strict.ok(), expect_ok);
    if (!strict.ok()) {
      EXPECT_EQ(strict.status().code(), StatusCode::kInvalidArgument);
      // The strict error message must contain "offset N" for the case's offset.
      EXPECT_NE(strict.status().message().find("offset " +
                                               std::to_string(c.bad_offset)),
                std::string::npos)
          << strict.status().message();
    }
    EXPECT_EQ(AnsiToUtf16(c.ansi).ok(), expect_ok);
  }
}

TEST(AnsiTextTest, UnmappableUnicodeIsDetected) {
  struct Case {
    const char* name;
    std::string utf8;
    std::string ansi;
  };
  // Each unusable input unit gives one '?', as the expected strings show: the overlong C0 80 gives
  // two, the encoded surrogate three, and the truncated pair one.
  const Case cases[] = {
      {"supplementary", "a\xF0\x9F\x98\x80z", "a?z"},
      {"soft hyphen (ignorable)", "\xC2\xAD", "?"},
      {"overlong", "\xC0\x80", "??"},
      {"encoded surrogate", "\xED\xA0\x80", "???"},
      {"truncated", "\xE6\x95", "?"},
      {"stray continuation", "\x80x", "?x"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "????"},
      {"Arabic letter", "\xD8\xA7", "?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bool lossless = true;
    EXPECT_EQ(Utf8ToAnsiLossy(c.utf8, &lossless), c.ansi);
    EXPECT_FALSE(lossless);
    EXPECT_FALSE(Utf8ToAnsi(c.utf8).ok());
  }
  bool lossless = true;
  // Each lone surrogate in UTF-16 becomes its own '?'.
  EXPECT_EQ(Utf16ToAnsiLossy(u"x\xD800y\xDC00z", &lossless), "x?y?z");
  EXPECT_FALSE(lossless);
  // A valid surrogate pair is one supplementary character and gives a single '?'.
  EXPECT_EQ(Utf16ToAnsiLossy(u"\U0001F600", &lossless), "?");
  EXPECT_FALSE(lossless);
  EXPECT_FALSE(Utf16ToAnsi(u"\U0001F600").ok());
}

TEST(AnsiTextTest, ConversionIntoAReusedString) {
  // The longer prior content shows the output is replaced, not appended to.
  std::string out = "old content that is longer than the result";
  ASSERT_TRUE(AnsiToUtf8(Ansi(u8"表a"), &out).ok());
  EXPECT_EQ(out,
            "\xE8\xA1\xA8"
            "a");
  const Status bad = AnsiToUtf8("x\xA1", &out);
  EXPECT_FALSE(bad.ok());
  // After a failure the output still holds the substituting conversion.
  EXPECT_EQ(out, "x\xEF\xBF\xBD");  // the replacing conversion
  ASSERT_TRUE(AnsiToUtf8("", &out).ok());
  EXPECT_EQ(out, "");
}

TEST(AnsiTextTest, OemFormIsTheAnsiForm) {
  const std::string text = Ansi(u8"数据\\表.DAT");
  // CharToOem and OemToChar leave ANSI text byte for byte unchanged, path separator included.
  EXPECT_EQ(CharToOem(text), text);
  EXPECT_EQ(OemToChar(text), text);
}

TEST(AnsiTextTest, SourceLiteralHelper) {
  EXPECT_EQ(Ansi(u8"数据"), "\xCA\xFD\xBE\xDD");
  EXPECT_EQ(Ansi(u8"ab€"), "ab\x80");
  EXPECT_EQ(Ansi(u8""), "");
  // A character without an ANSI form makes Ansi throw rather than substitute.
  EXPECT_THROW(Ansi(u8"\U0001F600"), EConvertError);
}

TEST(AnsiTextTest, CharacterStructure) {
  EXPECT_FALSE(IsLeadByte(0x80));
  EXPECT_TRUE(IsLeadByte(0x81));
  EXPECT_TRUE(IsLeadByte(0xFE));
  EXPECT_FALSE(IsLeadByte(0xFF));
  EXPECT_FALSE(IsTrailByte(0x3F));
  EXPECT_TRUE(IsTrailByte(0x40));
  EXPECT_FALSE(IsTrailByte(0x7F));
  EXPECT_TRUE(IsTrailByte(0x80));
  EXPECT_FALSE(IsTrailByte(0xFF));
  // "a", then 81h 61h (61h lies in the trail range), then 81h alone at the end.
  const std::string s = "a\x81\x61\x81";
  EXPECT_EQ(AnsiCharLength(s, 0), 1u);
  EXPECT_EQ(AnsiCharLength(s, 1), 2u);
  // A lead byte with nothing after it counts as one byte.
  EXPECT_EQ(AnsiCharLength(s, 3), 1u);
}

}  // namespace
}  // namespace platform
