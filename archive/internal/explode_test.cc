#include "archive/internal/explode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archive/internal/legacy_test_support.h"
#include "testing/byte_builder.h"

namespace archive::internal {
namespace {

using legacy_test::BitWriter;
using legacy_test::Decoded;
using platform::StatusCode;

using Lengths = std::vector<int>;

// A tree description: (count - 1), then runs of equal lengths, at most 16
// symbols each.
void WriteTree(BitWriter& w, const Lengths& lengths) {
  std::vector<uint8_t> runs;
  for (size_t i = 0; i < lengths.size();) {
    size_t n = 1;
    while (n < 16 && i + n < lengths.size() && lengths[i + n] == lengths[i])
      ++n;
    runs.push_back(static_cast<uint8_t>(((n - 1) << 4) | (lengths[i] - 1)));
    i += n;
  }
  w.Byte(static_cast<uint8_t>(runs.size() - 1));
  for (uint8_t r : runs) w.Byte(r);
}

// Codes as the format assigns them: symbols sorted by (length, symbol),
// walked from the end with a 16-bit position that each code advances.
std::vector<uint32_t> Codes(const Lengths& lengths) {
  std::vector<int> order(lengths.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return lengths[a] < lengths[b]; });
  std::vector<uint32_t> codes(lengths.size());
  uint32_t p = 0;
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const int n = lengths[*it];
    codes[*it] = p >> (16 - n);
    p += 1u << (16 - n);
  }
  return codes;
}

struct Tree {
  Lengths lengths;
  std::vector<uint32_t> codes;
  explicit Tree(Lengths l) : lengths(std::move(l)), codes(Codes(lengths)) {}
  void Put(BitWriter& w, int symbol) const {
    w.Code(codes[symbol], lengths[symbol]);
  }
};

// Writes an imploded stream item by item.
class ImplodeWriter {
 public:
  ImplodeWriter(bool dictionary_8k, const Tree* literal, const Tree& length,
                const Tree& distance)
      : k_(dictionary_8k ? 7 : 6),
        literal_(literal),
        length_(length),
        distance_(distance) {
    if (literal_) WriteTree(w_, literal_->lengths);
    WriteTree(w_, length_.lengths);
    WriteTree(w_, distance_.lengths);
  }
  ImplodeWriter& Literal(uint8_t b) {
    w_.Field(1, 1);
    if (literal_) {
      literal_->Put(w_, b);
    } else {
      w_.Byte(b);
    }
    return *this;
  }
  // A copy given by its fields: low distance bits, distance symbol, length
  // symbol and (for symbol 63) the extra byte.
  ImplodeWriter& Copy(uint32_t low, int high, int length_symbol,
                      uint8_t extra = 0) {
    w_.Field(0, 1).Field(low, k_);
    distance_.Put(w_, high);
    length_.Put(w_, length_symbol);
    if (length_symbol == 63) w_.Byte(extra);
    return *this;
  }
  std::string Build() const { return w_.Build(); }

 private:
  BitWriter w_;
  int k_;
  const Tree* literal_;
  const Tree& length_;
  const Tree& distance_;
};

Decoded RunExplode(uint16_t flags, const std::string& input, int64_t size,
                   int32_t piece = 5) {
  return legacy_test::Run(
      [flags, size](const ByteSource& source, const ByteSink& sink) {
        return Explode((flags & 2) != 0, (flags & 4) != 0, size, source, sink);
      },
      input, piece);
}

const Tree& Flat64() {
  static const Tree tree(Lengths(64, 6));
  return tree;
}
const Tree& Flat256() {
  static const Tree tree(Lengths(256, 8));
  return tree;
}

// The worked example "ABABABA": two literals and a copy of 5 from 2 back,
// with the trees of the example.
TEST(ExplodeTest, WorkedExample) {
  const std::string input = test_support::ParseHex(
      "06 26 00 F6 F6 F6 A6 05  05 00 F6 F6 F6 D6 05  83 0A 09 06");
  Lengths length(64, 7), distance(64, 7);
  length[3] = 1;
  length[63] = 6;
  distance[0] = 1;
  distance[63] = 6;
  const Tree length_tree(length), distance_tree(distance);
  EXPECT_EQ(length_tree.codes[3], 1u);
  EXPECT_EQ(length_tree.codes[63], 0x1Fu);  // 011111
  EXPECT_EQ(length_tree.codes[0], 0x3Du);   // 0111101
  EXPECT_EQ(ImplodeWriter(false, nullptr, length_tree, distance_tree)
                .Literal('A')
                .Literal('B')
                .Copy(1, 0, 3)
                .Build(),
            input);
  legacy_test::ExpectDecodedInPieces(
      [&](int32_t piece) { return RunExplode(0, input, 7, piece); }, "ABABABA",
      {1, 3, 4096});
}

// A literal tree with codes of 1 to 8 and of 15 and 16 bits, spread over
// the symbols out of order: every byte value decodes, through the short
// and the long codes alike, and ties go by ascending symbol.
TEST(ExplodeTest, LiteralTreeOfMixedLengths) {
  Lengths lengths;
  for (int n = 1; n <= 8; ++n) lengths.push_back(n);
  for (int i = 0; i < 8; ++i) lengths.push_back(15);
  for (int i = 0; i < 240; ++i) lengths.push_back(16);
  uint32_t seed = 936;
  for (size_t i = lengths.size() - 1; i > 0; --i) {
    seed = seed * 1103515245u + 12345u;
    std::swap(lengths[i], lengths[(seed >> 8) % (i + 1)]);
  }
  const Tree literal(lengths);
  std::string plain;
  for (int i = 0; i < 256; ++i) plain.push_back(static_cast<char>(i * 37 + 11));
  for (uint16_t flags : {4, 6}) {
    SCOPED_TRACE(flags);
    ImplodeWriter w((flags & 2) != 0, &literal, Flat64(), Flat64());
    for (char c : plain) w.Literal(static_cast<uint8_t>(c));
    const Decoded d =
        RunExplode(flags, w.Build(), static_cast<int64_t>(plain.size()));
    EXPECT_TRUE(d.status.ok()) << d.status.message();
    EXPECT_TRUE(d.out == plain);
  }
}

// The same copy fields under the four flag combinations: the minimum
// length follows the literal tree only, the low distance bits the
// dictionary only.
TEST(ExplodeTest, FlagsSetDistanceBitsAndMinimumLength) {
  struct Case {
    uint16_t flags;
    uint32_t length;
    uint32_t distance;
  } cases[] = {
      {0, 5, 70},  // 3 + 2; (1 << 6) + 5 + 1
      {2, 5, 134},
      {4, 6, 70},
      {6, 6, 134},
  };
  std::string history;
  for (int i = 0; i < 200; ++i) history.push_back(static_cast<char>(i));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    const bool lit = (c.flags & 4) != 0;
    ImplodeWriter w((c.flags & 2) != 0, lit ? &Flat256() : nullptr, Flat64(),
                    Flat64());
    for (char b : history) w.Literal(static_cast<uint8_t>(b));
    w.Copy(5, 1, 3);
    std::string expected = history;
    for (uint32_t i = 0; i < c.length; ++i)
      expected.push_back(expected[expected.size() - c.distance]);
    const Decoded d =
        RunExplode(c.flags, w.Build(), static_cast<int64_t>(expected.size()));
    EXPECT_TRUE(d.status.ok()) << d.status.message();
    EXPECT_TRUE(d.out == expected);
  }
}

TEST(ExplodeTest, Copies) {
  struct Case {
    const char* what;
    uint16_t flags;
    int length_symbol;
    uint8_t extra;
    uint32_t high, low;
    int64_t size;  // after the one literal 'x'
    StatusCode code;
    std::string out;
  } cases[] = {
      // Symbol 63 always carries the extra byte, also when it is 0.
      {"symbol 63, extra 0", 0, 63, 0, 0, 0, 1 + 65, StatusCode::kOk,
       std::string(66, 'x')},
      {"symbol 63, extra 255", 0, 63, 255, 0, 0, 1 + 320, StatusCode::kOk,
       std::string(321, 'x')},
      {"symbol 63, extra 255, literal tree", 4, 63, 255, 0, 0, 1 + 321,
       StatusCode::kOk, std::string(322, 'x')},
      // The farthest distance reaches before the start: zeros.
      {"farthest 4 KB distance", 0, 0, 0, 63, 63, 1 + 2, StatusCode::kOk,
       std::string("x") + std::string(2, '\0')},
      {"farthest 8 KB distance", 2, 0, 0, 63, 127, 1 + 2, StatusCode::kOk,
       std::string("x") + std::string(2, '\0')},
      {"copy cut at the size", 0, 10, 0, 0, 0, 1 + 4, StatusCode::kOk,
       std::string(5, 'x')},
      {"input ends before the size", 0, 0, 0, 0, 0, 1 + 3,
       StatusCode::kOutOfRange, std::string(3, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const bool lit = (c.flags & 4) != 0;
    ImplodeWriter w((c.flags & 2) != 0, lit ? &Flat256() : nullptr, Flat64(),
                    Flat64());
    w.Literal('x').Copy(c.low, static_cast<int>(c.high), c.length_symbol,
                        c.extra);
    const Decoded d = RunExplode(c.flags, w.Build(), c.size);
    EXPECT_EQ(d.status.code(), c.code) << d.status.message();
    EXPECT_TRUE(d.out == c.out) << d.out.size();
  }
}

TEST(ExplodeTest, BadTreeDescriptions) {
  struct Case {
    const char* what;
    Lengths length_tree;
    StatusCode code;
  } cases[] = {
      {"63 symbols", Lengths(63, 6), StatusCode::kCorruption},
      {"65 symbols", Lengths(65, 6), StatusCode::kCorruption},
      {"over-full", Lengths(64, 5), StatusCode::kCorruption},
      {"incomplete", Lengths(64, 7), StatusCode::kCorruption},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BitWriter w;
    WriteTree(w, c.length_tree);
    WriteTree(w, Flat64().lengths);
    const std::string input = w.Build() + std::string(64, '\xFF');
    const Decoded d = RunExplode(0, input, 10);
    EXPECT_EQ(d.status.code(), c.code);
    EXPECT_EQ(d.out, "");
  }
  // The descriptions cut short.
  BitWriter w;
  WriteTree(w, Flat256().lengths);
  WriteTree(w, Flat64().lengths);
  const std::string trees = w.Build();
  for (size_t keep = 0; keep < trees.size(); ++keep) {
    const Decoded d = RunExplode(4, trees.substr(0, keep), 10);
    EXPECT_EQ(d.status.code(), StatusCode::kOutOfRange) << keep;
  }
}

}  // namespace
}  // namespace archive::internal
