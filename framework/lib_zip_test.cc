/*
 * Checks the string compressor against fixed vectors from files, the Base64 line layout, and round
 * trips of zero bytes and long texts. It also checks that the decoder skips line breaks anywhere,
 * and both error paths. Text that is not Base64 must raise EConvertError. Decodable bytes that are
 * not one complete zlib stream, or that inflate past kMaxDecompressedSize, must raise
 * EZDecompressionError.
 */
#include "framework/lib_zip.h"

#include <gtest/gtest.h>

#include <string>

#include "framework/internal/base64.h"
#include "framework/internal/vector_files_test_support.h"
#include "framework/messages.h"

namespace framework {
namespace {

using internal::FromHex;
using internal::ReadVectorFile;

TEST(LibZipTest, EmptyGivesEmpty) {
  EXPECT_EQ(CompressString(""), "");
  EXPECT_EQ(DecompressString(""), "");
}

// Python's zlib.compress(level -1) and base64 with a CR LF after every 76th
// character give the same bytes; decompressing them gives the input back.
TEST(LibZipTest, MatchesPythonZlibAndBase64) {
  // Each row holds two hex fields, the input and the expected transport text. The fixed row count
  // makes a truncated vector file fail instead of passing with fewer checks.
  const auto rows = ReadVectorFile("compress_vectors.txt");
  ASSERT_EQ(rows.size(), 8u);
  for (const auto& row : rows) {
    ASSERT_EQ(row.size(), 2u);
    const std::string input = FromHex(row[0]);
    const std::string expected = FromHex(row[1]);
    SCOPED_TRACE(row[0].substr(0, 40));
    EXPECT_EQ(CompressString(input), expected);
    EXPECT_EQ(DecompressString(expected), input);
  }
}

TEST(LibZipTest, Base64LineBreaksMatchPython) {
  const auto rows = ReadVectorFile("base64_vectors.txt");
  ASSERT_EQ(rows.size(), 11u);
  for (const auto& row : rows) {
    const std::string input = FromHex(row[0]);
    const std::string expected = FromHex(row[1]);
    SCOPED_TRACE(input.size());
    EXPECT_EQ(internal::Base64Encode(input), expected);
    auto decoded = internal::Base64Decode(expected);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value(), input);
  }
}

TEST(LibZipTest, LineBreakAfterEvery76Characters) {
  struct Case {
    size_t bytes;
    std::string shape;  // line lengths, "|" for CR LF
  };
  // 56 input bytes also give 76 characters, the last group padded, yet no CR LF follows, because
  // the break comes after each full 57 input bytes. 58 bytes add one 4-character group after the
  // break, and 114 bytes end with a break.
  for (const Case& c : {Case{56, "76"}, Case{57, "76|"}, Case{58, "76|4"},
                        Case{114, "76|76|"}}) {
    SCOPED_TRACE(c.bytes);
    const std::string text = internal::Base64Encode(std::string(c.bytes, 'x'));
    std::string shape;
    // run counts characters since the last break. A CR must be followed by LF; at() throws instead
    // of reading past the end. The ++i skips that LF.
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '\r') {
        ASSERT_EQ(text.at(i + 1), '\n');
        shape += std::to_string(run) + "|";
        run = 0;
        ++i;
      } else {
        ++run;
      }
    }
    // A trailing run is added only when non-empty, so a text ending in CR LF gives a shape ending
    // in "|".
    if (run > 0) shape += std::to_string(run);
    EXPECT_EQ(shape, c.shape);
  }
}

TEST(LibZipTest, RoundTripsZeroBytesAndLongTexts) {
  // Embedded and all-zero bytes check that lengths, not terminating zeros, bound the data. The
  // long texts span many Base64 lines.
  for (const std::string& s :
       {std::string(1, '\0'), std::string("a\0b\0\0c", 6),
        std::string(100000, '\0'), std::string(70000, 'q') + "tail"}) {
    SCOPED_TRACE(s.size());
    EXPECT_EQ(DecompressString(CompressString(s)), s);
  }
}

TEST(LibZipTest, DecoderSkipsLineBreaksAnywhere) {
  const std::string packed = CompressString("line breaks");
  // Rebuilds the text with an LF after every character and prepends CR LF, so breaks fall at
  // positions other than the 76-character boundaries.
  std::string spread;
  for (char c : packed) {
    if (c == '\r' || c == '\n') continue;
    spread += c;
    spread += "\n";
  }
  EXPECT_EQ(DecompressString("\r\n" + spread), "line breaks");
}

TEST(LibZipTest, InvalidBase64Raises) {
  const std::string good = CompressString("payload");
  // The inputs are a length that is not a multiple of 4, a character outside the alphabet, excess
  // padding, data after padding, a valid text missing its last character, a space (only CR and LF
  // are skipped) and a group appended after the end.
  for (const std::string& bad :
       {std::string("abc"), std::string("ab!d"), std::string("a==="),
        std::string("ab=c"), good.substr(0, good.size() - 1),
        std::string("ab c"), good + "AAAA="}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(DecompressString(bad), platform::EConvertError);
  }
}

TEST(LibZipTest, InvalidZlibRaises) {
  const std::string z =
      FromHex("789c2b48acccc94f4c0100");  // "payload" missing Adler
  const std::string full =
      internal::Base64Decode(CompressString("payload")).value();
  std::string corrupt = full;
  corrupt[3] ^= 0x55;
  std::string bad_check = full;
  bad_check.back() ^= 1;
  // full is the raw zlib output for "payload". Each bad byte string is Base64-encoded again so
  // that decoding succeeds and the zlib check is the one that raises.
  for (const std::string& bytes :
       {std::string("not zlib at all"), full.substr(0, full.size() - 3),
        corrupt, bad_check, full + "x", z}) {
    SCOPED_TRACE(internal::Base64Encode(bytes));
    EXPECT_THROW(DecompressString(internal::Base64Encode(bytes)),
                 EZDecompressionError);
  }
}

TEST(LibZipTest, InflatingPastTheLimitRaises) {
  // A few kilobytes that inflate to more than the limit.
  const std::string bomb =
      CompressString(std::string(kMaxDecompressedSize + 1, 'a'));
  EXPECT_LT(bomb.size(), size_t{200000});
  EXPECT_THROW(DecompressString(bomb), EZDecompressionError);
  // The limit is inclusive: exactly kMaxDecompressedSize bytes still decompress.
  const std::string at_limit(kMaxDecompressedSize, 'a');
  EXPECT_EQ(DecompressString(CompressString(at_limit)).size(), at_limit.size());
}

}  // namespace
}  // namespace framework
