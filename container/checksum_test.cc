/*
 * Checks the CRC and block-checksum functions against bit-at-a-time references, published check
 * values and zlib. Seeded mt19937 data makes every run repeatable. The tests cover lengths around
 * the 8- and 16-byte sliced loops, unaligned starts, split inputs, null and negative sizes, and
 * kinds outside the enum.
 */
#include "container/checksum.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace container {
namespace {

// Bit-at-a-time reference CRCs, written from the polynomial alone.
uint16_t BitwiseCrc16(uint16_t crc, const std::string& s) {
  // Each byte goes into the low bits and is shifted out one bit at a time: the same reflected form
  // the tables are built from.
  for (unsigned char c : s) {
    crc ^= c;
    for (int i = 0; i < 8; ++i)
      crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

uint32_t BitwiseCrc32(uint32_t crc, const std::string& s) {
  for (unsigned char c : s) {
    crc ^= c;
    for (int i = 0; i < 8; ++i) {
      crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
    }
  }
  return crc;
}

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

TEST(ChecksumTest, Crc16KnownValues) {
  struct Case {
    std::string text;
    uint16_t crc;
  } cases[] = {{"abc", 0x9738}, {"123456789", 0xBB3D}, {"a", 0xE8C1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ComputeCrc16(0, c.text.data(), c.text.size()), c.crc);
    // Kind 1 must equal ComputeCrc16 with start 0.
    EXPECT_EQ(BufferChecksum(c.text.data(), c.text.size(), 1), c.crc);
  }
}

TEST(ChecksumTest, SlicedLoopsMatchBitwiseReferenceAtEveryLengthAndStart) {
  const std::string data = RandomBytes(300, 7);
  // Every length below 40 is tried, which covers each remainder of the 8- and 16-byte loops. After
  // that the step is 13: 40, 53, 66 up to 300.
  for (size_t len = 0; len <= data.size(); len += (len < 40 ? 1 : 13)) {
    for (size_t offset : {size_t{0}, size_t{1}, size_t{3}}) {
      // Offsets 1 and 3 move the start off word alignment. A piece that would run past the data is
      // skipped.
      if (offset + len > data.size()) continue;
      SCOPED_TRACE(testing::Message() << "len " << len << " offset " << offset);
      const std::string piece = data.substr(offset, len);
      for (uint16_t start : {uint16_t{0}, uint16_t{0xFFFF}, uint16_t{0x1234}}) {
        EXPECT_EQ(ComputeCrc16(start, piece.data(), len),
                  BitwiseCrc16(start, piece));
      }
      for (uint32_t start : {0u, 0xFFFFFFFFu, 0xDEADBEEFu}) {
        EXPECT_EQ(ComputeCrc32(start, piece.data(), len),
                  BitwiseCrc32(start, piece));
      }
    }
  }
}

TEST(ChecksumTest, RunningValueContinuesAcrossPieces) {
  const std::string data = RandomBytes(1000, 11);
  const uint16_t whole16 = ComputeCrc16(0, data.data(), data.size());
  const uint32_t whole32 = ComputeCrc32(0, data.data(), data.size());
  // Cuts at 7, 8 and 9 put the join on either side of an 8-byte block. A cut at 0 leaves the first
  // piece empty.
  for (size_t cut : {0, 1, 7, 8, 9, 500, 999}) {
    SCOPED_TRACE(cut);
    uint16_t c16 = ComputeCrc16(0, data.data(), cut);
    c16 = ComputeCrc16(c16, data.data() + cut, data.size() - cut);
    EXPECT_EQ(c16, whole16);
    uint32_t c32 = ComputeCrc32(0, data.data(), cut);
    c32 = ComputeCrc32(c32, data.data() + cut, data.size() - cut);
    EXPECT_EQ(c32, whole32);
  }
}

TEST(ChecksumTest, Crc32RelatesToZlibByInversion) {
  for (size_t n : {0, 1, 3, 8, 100, 4097}) {
    SCOPED_TRACE(n);
    const std::string data = RandomBytes(n, static_cast<uint32_t>(n));
    const uint32_t z = crc32(0L, reinterpret_cast<const Bytef*>(data.data()),
                             static_cast<uInt>(data.size()));
    // zlib inverts on entry and exit, so starting from all ones and inverting the result matches
    // crc32 from 0.
    EXPECT_EQ(~ComputeCrc32(0xFFFFFFFFu, data.data(), data.size()), z);
    const uint32_t z2 = crc32(z, reinterpret_cast<const Bytef*>(data.data()),
                              static_cast<uInt>(data.size()));
    EXPECT_EQ(~ComputeCrc32(~z, data.data(), data.size()), z2);
  }
  EXPECT_EQ(~ComputeCrc32(0xFFFFFFFFu, "123456789", 9), 0xCBF43926u);
}

TEST(ChecksumTest, NullOrEmptyInputReturnsStartValue) {
  const char byte = 'x';
  EXPECT_EQ(ComputeCrc16(0x1234, nullptr, 10), 0x1234);
  EXPECT_EQ(ComputeCrc16(0x1234, &byte, 0), 0x1234);
  // A negative size is treated like zero.
  EXPECT_EQ(ComputeCrc16(0x1234, &byte, -5), 0x1234);
  EXPECT_EQ(ComputeCrc32(0x12345678u, nullptr, 10), 0x12345678u);
  EXPECT_EQ(ComputeCrc32(0x12345678u, &byte, -1), 0x12345678u);
  EXPECT_EQ(BufferChecksum(nullptr, 10, 1), 0u);
  EXPECT_EQ(BufferChecksum(&byte, 0, 0), 0u);
}

TEST(ChecksumTest, InvertedCrc16StartsAtFfffAndInverts) {
  // CRC-16/MODBUS of "123456789" is 4B37h; inverted it is B4C8h.
  EXPECT_EQ(ComputeInvertedCrc16("123456789", 9), 0xB4C8);
  // Empty input leaves FFFFh, which inverts to 0.
  EXPECT_EQ(ComputeInvertedCrc16(nullptr, 0), 0x0000);
}

TEST(ChecksumTest, XorWordsKindIgnoresTrailingRemainder) {
  // Sizes 3, 7 and 11 show that 1 to 3 trailing bytes are dropped. For example, size 7 reads only
  // the word 01 02 03 04, which is 04030201h.
  const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04, 0xAA, 0xBB,
                           0xCC, 0x10, 0x20, 0x30, 0x40};
  struct Case {
    int64_t size;
    uint32_t expected;
  } cases[] = {
      {3, 0},
      {4, 0x04030201u},
      {7, 0x04030201u},  // the 3 trailing bytes are ignored
      {8, 0x04030201u ^ 0x10CCBBAAu},
      {11, 0x04030201u ^ 0x10CCBBAAu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(BufferChecksum(bytes, c.size, 0), c.expected);
  }
}

TEST(ChecksumTest, XorWordsKindMatchesWordByWordOverPageSizes) {
  std::mt19937 rng(4096);
  std::vector<uint8_t> bytes(4096 + 7);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  for (int64_t size :
       {31, 32, 33, 36, 60, 64, 100, 438, 3584, 4064, 4096, 4103}) {
    SCOPED_TRACE(size);
    for (int64_t start : {0, 1, 3}) {  // unaligned starts too
      const uint8_t* p = bytes.data() + start;
      // n is clamped so that an offset start stays inside the 4103 bytes. Size 32 enters the
      // 32-byte lane loop once, 31 skips it, and 36 adds one tail word.
      const int64_t n = std::min<int64_t>(size, 4103 - start);
      uint32_t expected = 0;
      // Each expected word is assembled byte by byte as little-endian, without LoadLe32.
      for (int64_t at = 0; at + 4 <= n; at += 4) {
        expected ^= uint32_t{p[at]} | uint32_t{p[at + 1]} << 8 |
                    uint32_t{p[at + 2]} << 16 | uint32_t{p[at + 3]} << 24;
      }
      EXPECT_EQ(BufferChecksum(p, n, 0), expected);
    }
  }
}

TEST(ChecksumTest, UnknownKindsGiveZero) {
  // Negative kinds, kinds just past the enum and large kinds all fall through the switch to 0.
  for (int32_t kind : {-1, 2, 3, 255, 1 << 20}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(BufferChecksum("abcdefgh", 8, kind), 0u);
  }
}

}  // namespace
}  // namespace container
