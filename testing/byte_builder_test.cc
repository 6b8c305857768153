/*
 * Checks ByteBuilder's little-endian, big-endian, string, fill and patch encodings, ParseHex's
 * accepted and rejected input, and the EXPECT_THROW_MESSAGE, EXPECT_OK, StatusIs and IsOk helpers.
 * Results are compared as ToHex text, in which each byte is two lowercase digits and bytes are
 * separated by single spaces. The matcher tests run failing statements under a fake result
 * reporter, so that the failures they report can be counted instead of failing the test.
 */
#include "testing/byte_builder.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/matchers.h"

namespace test_support {
namespace {

TEST(ByteBuilderTest, LittleEndianValues) {
  // Multi-byte values go out low byte first: U16(0x0302) gives "02 03", and I16(-2) gives two's
  // complement "fe ff". Only U32BE writes the high byte first, giving "10 11 12 13".
  const std::string bytes = ByteBuilder()
                                .U8(0x01)
                                .U16(0x0302)
                                .U32(0x07060504)
                                .U64(0x0F0E0D0C0B0A0908ull)
                                .I16(-2)
                                .U32BE(0x10111213)
                                .Build();
  EXPECT_EQ(ToHex(bytes),
            "01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f fe ff 10 11 12 13");
  // 1.0 as an IEEE 754 double is 0x3FF0000000000000, which F64 writes low byte first.
  EXPECT_EQ(ToHex(ByteBuilder().F64(1.0).Build()), "00 00 00 00 00 00 f0 3f");
  EXPECT_EQ(ToHex(ByteBuilder().I32(-1).I64(-2).Build()),
            "ff ff ff ff fe ff ff ff ff ff ff ff");
}

TEST(ByteBuilderTest, StringsFillsAndPatches) {
  ByteBuilder b;
  // ShortString writes a one-byte length before the text ("02 61 62"), and CString appends a 00
  // byte. Fixed pads "xyz" with zeros up to 5 bytes and cuts "long" down to its first 2 bytes ("6c
  // 6f").
  b.ShortString("ab").CString("c").Fixed("xyz", 5).Fixed("long", 2).Zeros(2);
  // String writes the bytes as they are, with no length or terminator.
  b.String("\xB6\xC1").Fill(2, 0xAA).Bytes({0x01, 0x02});
  EXPECT_EQ(ToHex(b.data()),
            "02 61 62 63 00 78 79 7a 00 00 6c 6f 00 00 b6 c1 aa aa 01 02");
  // A patch overwrites bytes already written, low byte first, and leaves the size unchanged.
  b.PatchU16(0, 0xBEEF);
  EXPECT_EQ(ToHex(b.data().substr(0, 2)), "ef be");
  // Four bytes starting 3 before the end would run one byte past the data, so the patch throws
  // rather than growing the buffer.
  EXPECT_THROW(b.PatchU32(b.size() - 3, 0), std::out_of_range);
  // 256 does not fit in the one-byte length prefix, whose largest value is 255.
  EXPECT_THROW(ByteBuilder().ShortString(std::string(256, 'x')),
               std::invalid_argument);
}

TEST(ByteBuilderTest, HexParserToleratesSpacingAndComments) {
  struct Case {
    const char* text;
    const char* hex;  // ToHex of the expected bytes
  };
  // Accepted inputs show that case is ignored and that '#' and '//' comments run to the end of the
  // line. A 0x prefix, the separators , : - and any whitespace between bytes are skipped.
  const Case cases[] = {
      {"", ""},
      {"0a0B", "0a 0b"},
      {"09 0A 0B 0C  # magic\n08 20 // rest\n", "09 0a 0b 0c 08 20"},
      {"0x41, 0x42:43-44", "41 42 43 44"},
      {"\t ff\r\n00", "ff 00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ToHex(ParseHex(c.text)), c.hex);
  }
  // A lone digit, a non-hex character, and a byte whose two digits are split by a space are all
  // rejected.
  for (const char* bad : {"0", "0g", "a b", "1 23"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseHex(bad), std::invalid_argument);
  }
  // Hex appends the parsed bytes to what the builder already holds, in call order.
  EXPECT_EQ(ByteBuilder().Hex("41 42").U8(0x43).Build(), "ABC");
}

TEST(MatchersTest, ThrowMessageComparesBytes) {
  // The expected type may be a base of the thrown type; the message is compared byte for byte.
  EXPECT_THROW_MESSAGE(throw platform::EReadError("Stream read error"),
                       platform::EStreamError, "Stream read error");
  EXPECT_THROW_MESSAGE(throw std::runtime_error("plain"), std::runtime_error,
                       "plain");
}

// The lambda installs a reporter that captures failures from the current thread only, runs body,
// and returns how many failures body reported.
TEST(MatchersTest, ThrowMessageReportsEachFault) {
  // Each statement below must make the helper fail.
  auto failures = [](auto&& body) {
    ::testing::TestPartResultArray results;
    {
      ::testing::ScopedFakeTestPartResultReporter reporter(
          ::testing::ScopedFakeTestPartResultReporter::
              INTERCEPT_ONLY_CURRENT_THREAD,
          &results);
      // The reporter is uninstalled at the closing brace, before results.size() is read, so later
      // expectations report normally again.
      body();
    }
    return results.size();
  };
  // Each case must cause exactly one failure: nothing thrown, a wrong message, a wrong exception
  // type, or a status that is not ok.
  EXPECT_EQ(failures([] {
              EXPECT_THROW_MESSAGE((void)0, platform::EReadError, "x");
            }),
            1);
  EXPECT_EQ(failures([] {
              EXPECT_THROW_MESSAGE(throw platform::EReadError("y"),
                                   platform::EReadError, "x");
            }),
            1);
  EXPECT_EQ(failures([] {
              EXPECT_THROW_MESSAGE(throw platform::EWriteError("x"),
                                   platform::EReadError, "x");
            }),
            1);
  EXPECT_EQ(failures([] { EXPECT_OK(platform::Status::NotFound("gone")); }), 1);
}

TEST(MatchersTest, StatusMatchers) {
  EXPECT_OK(platform::Status::Ok());
  // EXPECT_OK takes a Result as well as a Status; a Result that holds a value counts as ok.
  EXPECT_OK(platform::Result<int>(3));
  EXPECT_THAT(platform::Status::NotFound("x"),
              StatusIs(platform::StatusCode::kNotFound));
  EXPECT_THAT(platform::Result<int>(platform::Status::IoError("x")),
              ::testing::Not(IsOk()));
}

}  // namespace
}  // namespace test_support
