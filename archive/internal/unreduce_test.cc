#include "archive/internal/unreduce.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "archive/internal/legacy_test_support.h"

namespace archive::internal {
namespace {

using legacy_test::BitWriter;
using legacy_test::Decoded;
using platform::StatusCode;

using Sets = std::map<uint8_t, std::vector<uint8_t>>;

// Index bits of a set of n members, as listed for the format.
int IndexBits(size_t n) {
  if (n <= 2) return 1;
  if (n <= 4) return 2;
  if (n <= 8) return 3;
  if (n <= 16) return 4;
  return 5;
}

// The follower sets (context 255 down to 0), then the intermediate bytes,
// each coded against the set of the intermediate byte before it.
std::string Stream(const Sets& sets, const std::vector<uint8_t>& intermediate) {
  BitWriter w;
  for (int c = 255; c >= 0; --c) {
    auto it = sets.find(static_cast<uint8_t>(c));
    const size_t n = it == sets.end() ? 0 : it->second.size();
    w.Field(static_cast<uint32_t>(n), 6);
    for (size_t i = 0; i < n; ++i) w.Byte(it->second[i]);
  }
  uint8_t last = 0;
  for (uint8_t x : intermediate) {
    auto it = sets.find(last);
    if (it == sets.end() || it->second.empty()) {
      w.Byte(x);
    } else {
      const std::vector<uint8_t>& set = it->second;
      size_t i = 0;
      while (i < set.size() && set[i] != x) ++i;
      if (i < set.size()) {
        w.Field(0, 1).Field(static_cast<uint32_t>(i), IndexBits(set.size()));
      } else {
        w.Field(1, 1).Byte(x);
      }
    }
    last = x;
  }
  return w.Build();
}

Decoded RunUnreduce(int factor, const std::string& input, int64_t size,
                    int32_t piece = 5) {
  return legacy_test::Run(
      [factor, size](const ByteSource& source, const ByteSink& sink) {
        return Unreduce(factor, size, source, sink);
      },
      input, piece);
}

// The worked example: "abcabcabc" and 90h as the intermediate bytes
// 61 62 63 | 90 03 02 | 90 00 under five follower sets, 205 bytes.
TEST(UnreduceTest, WorkedExample) {
  const Sets sets = {{0x90, {0x00, 0x03, 0x01}},
                     {0x63, {0x90}},
                     {0x62, {0x63, 0x61}},
                     {0x61, {0x62}},
                     {0x02, {0x61}}};
  const std::string input =
      Stream(sets, {0x61, 0x62, 0x63, 0x90, 0x03, 0x02, 0x90, 0x00});
  std::string expected(205, '\0');
  const std::map<size_t, uint8_t> set_bytes = {
      {83, 0x0C},  {84, 0x00},  {85, 0x03},  {86, 0x01},  {120, 0x01},
      {121, 0xA4}, {122, 0x30}, {123, 0x16}, {124, 0x16}, {125, 0x88},
      {126, 0x01}, {196, 0x40}, {197, 0x10}, {198, 0x06}, {200, 0x61},
      {201, 0x80}, {202, 0x04}, {203, 0x42}, {204, 0x02}};
  for (const auto& [at, byte] : set_bytes)
    expected[at] = static_cast<char>(byte);
  ASSERT_EQ(input, expected);
  legacy_test::ExpectDecodedInPieces(
      [&](int32_t piece) { return RunUnreduce(1, input, 10, piece); },
      "abcabcabc\x90", {1, 7, 4096});
}

// The same copy 90 C5 10 under the four factors: length in the low 8 - f
// bits of C5h plus 3, distance from its top f bits and 10h.
TEST(UnreduceTest, FactorsSplitTheCopyByte) {
  struct Case {
    int factor;
    uint32_t length;
    uint32_t distance;
  } cases[] = {{1, 72, 273}, {2, 8, 785}, {3, 8, 1553}, {4, 8, 3089}};
  std::string history;
  std::vector<uint8_t> intermediate;
  for (int i = 0; i < 4096; ++i) {
    const uint8_t b = static_cast<uint8_t>(i * 7 + 3);
    history.push_back(static_cast<char>(b));
    intermediate.push_back(b);
    if (b == 0x90) intermediate.push_back(0x00);
  }
  intermediate.insert(intermediate.end(), {0x90, 0xC5, 0x10});
  const std::string input = Stream({}, intermediate);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    std::string expected = history;
    for (uint32_t i = 0; i < c.length; ++i)
      expected.push_back(expected[expected.size() - c.distance]);
    const Decoded d =
        RunUnreduce(c.factor, input, static_cast<int64_t>(expected.size()));
    EXPECT_TRUE(d.status.ok()) << d.status.message();
    EXPECT_TRUE(d.out == expected);
  }
}

TEST(UnreduceTest, Items) {
  struct Case {
    const char* what;
    int factor;
    Sets sets;
    std::vector<uint8_t> intermediate;
    int64_t size;
    StatusCode code;
    std::string out;
  } cases[] = {
      {"literal 90h",
       1,
       {},
       {'a', 0x90, 0x00, 'b'},
       3,
       StatusCode::kOk,
       "a\x90"
       "b"},
      // A length part of all ones takes one more byte, even when it is 0.
      {"extra length byte 0",
       1,
       {},
       {'x', 0x90, 0x7F, 0x00, 0x00},
       131,
       StatusCode::kOk,
       std::string(131, 'x')},
      {"extra length byte 255",
       4,
       {},
       {'x', 0x90, 0x0F, 0xFF, 0x00},
       274,
       StatusCode::kOk,
       std::string(274, 'x')},
      // A copy before the start of the output reads zeros.
      {"copy before the start",
       1,
       {},
       {0x90, 0x25, 0x00, 'z'},
       41,
       StatusCode::kOk,
       std::string(40, '\0') + "z"},
      {"copy cut at the size",
       1,
       {},
       {'x', 0x90, 0x25, 0x00},
       10,
       StatusCode::kOk,
       std::string(10, 'x')},
      // A one-member set still spends one index bit.
      {"one-member sets",
       1,
       {{0, {'q'}}, {'q', {'q'}}},
       {'q', 'q', 'q'},
       3,
       StatusCode::kOk,
       "qqq"},
      {"raw byte beside a set",
       1,
       {{0, {'q'}}},
       {'r', 's'},
       2,
       StatusCode::kOk,
       "rs"},
      {"input ends before the size",
       1,
       {},
       {'a', 'b'},
       3,
       StatusCode::kOutOfRange,
       "ab"},
      {"input ends inside a copy",
       1,
       {},
       {'a', 0x90, 0x05},
       10,
       StatusCode::kOutOfRange,
       "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d =
        RunUnreduce(c.factor, Stream(c.sets, c.intermediate), c.size);
    EXPECT_EQ(d.status.code(), c.code) << d.status.message();
    EXPECT_EQ(d.out, c.out);
  }
}

TEST(UnreduceTest, CorruptHeaderAndIndex) {
  // A set size of 33 for context 255.
  Decoded d = RunUnreduce(
      1, BitWriter().Field(33, 6).Build() + std::string(300, '\0'), 1);
  EXPECT_EQ(d.status.code(), StatusCode::kCorruption);
  // Index 3 in a set of three members (2 index bits).
  std::string input = Stream({{0, {'a', 'b', 'c'}}}, {});
  BitWriter tail;
  tail.Field(0, 1).Field(3, 2);
  // The header is 192 bytes plus 3 members = 1560 bits: the data starts at
  // bit 0 of byte 195.
  ASSERT_EQ(input.size(), 195u);
  input += tail.Build();
  d = RunUnreduce(1, input, 1);
  EXPECT_EQ(d.status.code(), StatusCode::kCorruption);
  EXPECT_EQ(d.out, "");
  // The header cut short.
  d = RunUnreduce(2, std::string(100, '\0'), 1);
  EXPECT_EQ(d.status.code(), StatusCode::kOutOfRange);
}

}  // namespace
}  // namespace archive::internal
