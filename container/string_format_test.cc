/*
 * Exercises the process-wide format registry and the five text formats, both through BytesToFormat
 * and FormatToBytes and through the format objects directly. Fixed expected texts pin exact
 * output, while two seeded random tests check round trips and that decoders given arbitrary text
 * only throw EStringFormat. The registry is shared by every test, so ReplacingAndUnregistering
 * must leave a HEX object under identifier 16 for the tests after it.
 */
#include "container/string_format.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "container/protection_messages.h"

namespace container {
namespace {

// Byte i is (i * 31 + 703) & 0xFF, so the first bytes are 0xBF, 0xDE and 0xFD, which Base64
// encodes as "v979".
std::string Pattern100() {
  std::string s(100, '\0');
  for (size_t i = 0; i < 100; ++i)
    s[i] = static_cast<char>((i * 31 + 703) & 0xFF);
  return s;
}

TEST(StringFormatTest, RegistryHoldsTheSixFormats) {
  struct Row {
    int32_t id;
    const char* class_name;
    const char* display;
  };
  const Row rows[] = {
      {1, "TStringFormat", "copy Input to Output"},
      {16, "TStringFormat_HEX", "Hexadecimal"},
      {1016, "TStringFormat_HEXL", "Hexadecimal lowercase"},
      {4196, "TStringFormat_MIME64", "MIME Base 64"},
      {21845, "TStringFormat_UU", "UU Coding"},
      {22616, "TStringFormat_XX", "XX Coding"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    const TStringFormat* f = StringFormatById(r.id);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->FormatId(), r.id);
    EXPECT_EQ(f->ClassName(), r.class_name);
    EXPECT_EQ(f->DisplayName(), r.display);
  }
  // Identifier -1 resolves through the registry to the MIME Base64 object.
  EXPECT_EQ(StringFormatById(-1)->FormatId(), 4196);
  EXPECT_EQ(StringFormatById(7), nullptr);
  EXPECT_EQ(ShortClassName("TStringFormat_HEX"), "HEX");
  // Everything up to the first underscore is dropped, so names from other families shorten the
  // same way.
  EXPECT_EQ(ShortClassName("TRandom_LFSR"), "LFSR");
}

TEST(StringFormatTest, ReplacingAndUnregistering) {
  class Custom : public TStringFormat_HEX {
   public:
    std::string DisplayName() const override { return "custom"; }
  };
  // Static storage keeps the object alive for as long as it stays registered.
  static const Custom custom{};
  RegisterStringFormat(&custom);  // identifier 16: replaces HEX
  EXPECT_EQ(StringFormatById(16)->DisplayName(), "custom");
  UnregisterStringFormat(&custom);
  // Unregistering leaves identifier 16 empty; the HEX object it replaced does not come back.
  EXPECT_EQ(StringFormatById(16), nullptr);
  // A fresh static HEX object is registered so that later tests looking up 16 still find a format.
  RegisterStringFormat(&*[]() -> const TStringFormat* {
    static const TStringFormat_HEX hex{};
    return &hex;
  }());
  EXPECT_EQ(StringFormatById(16)->DisplayName(), "Hexadecimal");
}

TEST(StringFormatTest, EmptyAndUnknown) {
  EXPECT_EQ(BytesToFormat("", 16), "");
  EXPECT_EQ(BytesToFormat("abc", 0), "");
  EXPECT_EQ(BytesToFormat(nullptr, 5, 16), "");
  // A length of -1 stops at the zero byte, so only "ab" is encoded.
  EXPECT_EQ(BytesToFormat("ab\0cd", -1, 16), "6162");  // zero-terminated
  EXPECT_EQ(BytesToFormat("ab\0cd", 5, 16), "6162006364");
  try {
    BytesToFormat("x", 7);
    FAIL();
  } catch (const EStringFormat& e) {
    EXPECT_EQ(e.Message(), "String Format \"7\" not exists.");
  }
  EXPECT_THROW(FormatToBytes("x", 7), EStringFormat);
}

TEST(StringFormatTest, HexadecimalEdgeCases) {
  struct Case {
    int32_t id;
    std::string text;
    std::string bytes;
  };
  // An odd final digit is dropped ("ABC" gives one byte), and characters such as spaces, brackets
  // and '-' are skipped.
  const Case cases[] = {
      {16, "1F 2e", "\x1F\x2E"},   {16, "ABC", "\xAB"},
      {16, "0x1F", "\x1F"},        {16, "$1F", "\x1F"},
      {16, "12 0x1F", "\x1F"},  // the first marker discards what came before
      {16, "0x1Fx2E", "\x1F\x2E"},  // later markers are skipped
      {16, "(de-ad)", "\xDE\xAD"}, {1016, "ab", "\xAB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatToBytes(c.text, c.id), c.bytes);
  }
  EXPECT_EQ(BytesToFormat("\xAB", 1016), "ab");
  EXPECT_EQ(BytesToFormat("\xAB\x01", 16), "AB01");
  try {
    // 'G' is neither a digit nor an accepted character, and the message names the short class name
    // "HEX".
    FormatToBytes("12G4", 16);
    FAIL();
  } catch (const EStringFormat& e) {
    EXPECT_EQ(e.Message(), "Input is not an valid HEX Format.");
  }
}

TEST(StringFormatTest, Base64) {
  EXPECT_EQ(BytesToFormat("A", 4196), "QQ==");
  EXPECT_EQ(BytesToFormat("AB", 4196), "QUI=");
  EXPECT_EQ(BytesToFormat("ABC", 4196), "QUJD");
  // Python's base64.b64encode of the same 100 bytes.
  EXPECT_EQ(
      BytesToFormat(Pattern100(), 4196),
      "v979HDtaeZi31vUUM1JxkK/O7QwrSmmIp8blBCNCYYCfvt38GzpZeJe21fQTMlFwj67N7A"
      "sqSWiHpsXkAyJBYH+evdz7GjlYd5a11PMSMVBvjq3M6wopSGeGpcTjAiFAX36dvA==");
  EXPECT_EQ(FormatToBytes("QQ", 4196), "A");  // padded before decoding
  EXPECT_EQ(FormatToBytes("QUJD\r\nQQ==", 4196), "ABCA");  // breaks skipped
  EXPECT_EQ(FormatToBytes("=", 4196), "");
  EXPECT_THROW(FormatToBytes("QQ#=", 4196), EStringFormat);
}

TEST(StringFormatTest, UUAndXX) {
  const std::string b46(46, 'z');
  const std::string uu = BytesToFormat(b46, 21845);
  // 46 bytes make a full 45-byte line (one length character plus 45 / 3 * 4 = 60 characters) and a
  // 1-byte line (one length character plus 4), with no separator between the lines.
  ASSERT_EQ(uu.size(), 1u + 60u + 1u + 4u);
  EXPECT_EQ(uu[0], 'M');   // 45
  EXPECT_EQ(uu[61], '!');  // 1
  EXPECT_EQ(FormatToBytes(uu, 21845), b46);
  // Python's binascii.b2a_uu(..., backtick=True) per 45-byte line, joined.
  EXPECT_EQ(
      BytesToFormat(Pattern100(), 21845),
      "MO][]'#M:>9BWUO44,U)QD*_.[0PK2FF(I\\;E!\"-\"88\"?OMW\\&SI9>)>VU?03M,E%"
      "PCZ[-[`LJ26B'IL7D`R)!8'^>O=S[&CE8=Y:UU/,2,5!OCJW,ZPHI2&>&*I<3C`B%`7"
      "WZ=O```");
  const std::string xx = BytesToFormat(b46, 22616);
  EXPECT_EQ(xx[0], 'h');   // XX value 45
  EXPECT_EQ(xx[61], '-');  // XX value 1
  EXPECT_EQ(FormatToBytes(xx, 22616), b46);
  const std::string invalid_uu = "Input is not an valid UU Format.";
  // '"' is 32 + 2 and claims 2 bytes, which need 4 coded characters, not 2; 'N' claims 46, above
  // the 45 a line can hold.
  for (const std::string& bad :
       {std::string("N") + std::string(60, 'A'),  // length 46
        std::string("M") + std::string(10, 'A'),  // truncated line
        uu + "\r\n",                              // line break as length
        std::string("\"AB")}) {                   // too short for 2 bytes
    SCOPED_TRACE(bad);
    try {
      FormatToBytes(bad, 21845);
      FAIL();
    } catch (const EStringFormat& e) {
      EXPECT_EQ(e.Message(), invalid_uu);
    }
  }
  // Decoding directly (past the check) also refuses, never overreads.
  const TStringFormat* f = StringFormatById(21845);
  // "M" claims 45 bytes with only two characters following, so DecodeText must refuse without
  // reading past them, even when CheckText was never called.
  EXPECT_THROW(f->DecodeText(std::string_view("M!!")), EStringFormat);
  EXPECT_THROW(f->DecodeText(std::string_view("\n")), EStringFormat);
}

TEST(StringFormatTest, EveryFormatRoundTripsRandomBytes) {
  std::mt19937 rng(42);
  for (int32_t id : {1, 16, 1016, 4196, 21845, 22616}) {
    // The lengths cross Base64 padding (1, 2, 3, 4) and UU line boundaries (44, 45, 46, 90, 91).
    for (size_t n : {1u, 2u, 3u, 4u, 44u, 45u, 46u, 90u, 91u, 1000u}) {
      // One number carries both values: 4196 with 46 bytes traces as 41960046.
      SCOPED_TRACE(id * 10000 + static_cast<int32_t>(n));
      std::string bytes(n, '\0');
      for (auto& c : bytes) c = static_cast<char>(rng());
      const std::string text = BytesToFormat(bytes, id);
      EXPECT_TRUE(StringFormatById(id)->CheckText(text, true));
      EXPECT_EQ(FormatToBytes(text, id), bytes);
    }
  }
}

// Any exception other than EStringFormat escapes the try block and fails the test.
TEST(StringFormatTest, DecodersSurviveArbitraryText) {
  std::mt19937 rng(5);
  for (int i = 0; i < 2000; ++i) {
    std::string text(rng() % 80, '\0');
    for (auto& c : text) c = static_cast<char>(rng());
    for (int32_t id : {16, 1016, 4196, 21845, 22616}) {
      const TStringFormat* f = StringFormatById(id);
      try {
        (void)f->DecodeText(std::string_view(text));
      } catch (const EStringFormat&) {
      }
    }
  }
}

}  // namespace
}  // namespace container
