#include "archive/internal/unshrink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/internal/legacy_test_support.h"
#include "testing/byte_builder.h"

namespace archive::internal {
namespace {

using legacy_test::BitWriter;
using legacy_test::Decoded;
using platform::StatusCode;

constexpr uint32_t kEscape = 256;

Decoded RunUnshrink(const std::string& input, int64_t size, int32_t piece = 3) {
  return legacy_test::Run(
      [size](const ByteSource& source, const ByteSink& sink) {
        return Unshrink(size, source, sink);
      },
      input, piece);
}

// Codes written at the width in force: a control pair 256, 1 widens the
// codes after it.
std::string Codes(const std::vector<uint32_t>& codes) {
  BitWriter w;
  int width = 9;
  for (size_t i = 0; i < codes.size(); ++i) {
    w.Field(codes[i], width);
    if (codes[i] == kEscape && i + 1 < codes.size()) {
      w.Field(codes[++i], width);
      if (codes[i] == 1) ++width;
    }
  }
  return w.Build();
}

// The two worked examples, bit for bit: "ABABABA" ends in a code that is
// the one about to be created; "ABABACABAC" partially clears the table.
TEST(UnshrinkTest, WorkedExamples) {
  struct Case {
    const char* hex;
    std::vector<uint32_t> codes;  // what the bytes hold
    const char* plain;
  } cases[] = {
      {"41 84 04 1C 08", {65, 66, 257, 259}, "ABABABA"},
      {"41 84 04 0C 02 50 C0 90 80 02 01",
       {65, 66, 257, 65, 256, 2, 67, 257, 258},
       "ABABACABAC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plain);
    const std::string input = test_support::ParseHex(c.hex);
    const std::string plain = c.plain;
    EXPECT_EQ(Codes(c.codes), input);
    legacy_test::ExpectDecodedInPieces(
        [&](int32_t piece) {
          return RunUnshrink(input, static_cast<int64_t>(plain.size()), piece);
        },
        plain, {1, 2, 64});
  }
}

TEST(UnshrinkTest, CodeSequences) {
  struct Case {
    const char* what;
    std::vector<uint32_t> codes;
    int64_t size;
    StatusCode code;
    std::string out;
  } cases[] = {
      // Only 256, 1 widens the codes; the width never grows by itself.
      {"widened to 10 bits", {65, 256, 1, 66, 257}, 4, StatusCode::kOk, "ABAB"},
      {"widened to 13 bits",
       {65, 256, 1, 256, 1, 256, 1, 256, 1, 66},
       2,
       StatusCode::kOk,
       "AB"},
      {"widened past 13 bits",
       {65, 256, 1, 256, 1, 256, 1, 256, 1, 256, 1, 66},
       2,
       StatusCode::kCorruption,
       "A"},
      // A partial clear frees the leaves only, decided before any is freed:
      // 257 survives the first clear (259 was its child) and goes with the
      // second; the next entry takes the lowest free code.
      {"one clear",
       {65, 66, 257, 65, 256, 2, 67, 257},
       8,
       StatusCode::kOk,
       "ABABACAB"},
      {"two clears",
       {65, 66, 257, 65, 256, 2, 256, 2, 67, 257},
       8,
       StatusCode::kOk,
       "ABABACAC"},
      // The code about to be created right after a clear, at a reused code.
      {"next code after a clear",
       {65, 66, 257, 65, 256, 2, 258},
       7,
       StatusCode::kOk,
       "ABABAAA"},
      // The previous code freed by the clear: the next entry gets it as its
      // prefix at its own number, a chain that loops when expanded.
      {"previous code freed",
       {65, 66, 257, 256, 2, 67, 257},
       10,
       StatusCode::kCorruption,
       "ABABC"},
      {"first code is the escape",
       {256, 1, 65},
       1,
       StatusCode::kCorruption,
       ""},
      {"first code is dynamic", {257}, 1, StatusCode::kCorruption, ""},
      {"free code other than the next",
       {65, 300},
       2,
       StatusCode::kCorruption,
       "A"},
      {"unknown control code 3",
       {65, 256, 3, 66},
       2,
       StatusCode::kCorruption,
       "A"},
      {"unknown control code 0",
       {65, 256, 0, 66},
       2,
       StatusCode::kCorruption,
       "A"},
      {"input ends before the size",
       {65, 66},
       3,
       StatusCode::kOutOfRange,
       "AB"},
      {"input ends inside a control pair",
       {65, 256},
       3,
       StatusCode::kOutOfRange,
       "A"},
      // The output stops at the size, inside a string.
      {"string cut at the size", {65, 66, 257}, 3, StatusCode::kOk, "ABA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = RunUnshrink(Codes(c.codes), c.size);
    EXPECT_EQ(d.status.code(), c.code) << d.status.message();
    EXPECT_EQ(d.out, c.out);
    EXPECT_EQ(d.calls_after_end, 0);
  }
}

// 7935 entries fill the table; the next ordinary code needs a clear first.
// After a clear that frees every entry, codes are reused from 257.
TEST(UnshrinkTest, FullTable) {
  std::vector<uint32_t> codes(1 + 7935, 65);
  std::vector<uint32_t> full = codes;
  full.push_back(65);
  Decoded d = RunUnshrink(Codes(full), 7937, 4096);
  EXPECT_EQ(d.status.code(), StatusCode::kCorruption);
  EXPECT_EQ(d.out, std::string(7936, 'A'));

  std::vector<uint32_t> cleared = codes;
  for (uint32_t c :
       {256u, 1u, 256u, 1u, 256u, 1u, 256u, 1u, 256u, 2u, 257u, 66u})
    cleared.push_back(c);
  d = RunUnshrink(Codes(cleared), 7936 + 2 + 1, 4096);
  EXPECT_TRUE(d.status.ok()) << d.status.message();
  EXPECT_EQ(d.out, std::string(7936 + 2, 'A') + "B");
}

// Many clears in a row cost nothing once the table is empty (no hang on a
// stream made of clears).
TEST(UnshrinkTest, RepeatedClears) {
  std::vector<uint32_t> codes = {65, 66, 67};
  for (int i = 0; i < 20000; ++i) {
    codes.push_back(256);
    codes.push_back(2);
  }
  codes.push_back(257);
  const Decoded d = RunUnshrink(Codes(codes), 5, 4096);
  EXPECT_TRUE(d.status.ok()) << d.status.message();
  EXPECT_EQ(d.out, "ABCCC");
}

TEST(UnshrinkTest, BytesAfterTheLastCodeAreNotDecoded) {
  const std::string input =
      test_support::ParseHex("41 84 04 1C 08 FF FF FF FF");
  const Decoded d = RunUnshrink(input, 7);
  EXPECT_TRUE(d.status.ok());
  EXPECT_EQ(d.out, "ABABABA");
}

}  // namespace
}  // namespace archive::internal
