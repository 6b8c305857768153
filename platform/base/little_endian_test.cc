/*
 * Checks the little-endian helpers and the bounded cursors: fixed-offset loads and stores, appends
 * to growing buffers, and ByteReader and ByteWriter refusing any read or write that would pass the
 * end. Each test builds its own buffer, so the tests share no state.
 */
#include "platform/base/little_endian.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace platform {
namespace {

TEST(LittleEndianTest, FixedOffsetsRoundTripLowByteFirst) {
  std::array<uint8_t, 8> b{};
  StoreLe16(b.data(), 0x0201);
  EXPECT_EQ(b[0], 0x01);
  EXPECT_EQ(b[1], 0x02);
  EXPECT_EQ(LoadLe16(b.data()), 0x0201);

  // The top byte 0x84 has its high bit set, so the signed load below must come out negative and
  // not as a widened positive value.
  StoreLe32(b.data(), 0x84030201u);
  EXPECT_EQ((std::array<uint8_t, 4>{b[0], b[1], b[2], b[3]}),
            (std::array<uint8_t, 4>{0x01, 0x02, 0x03, 0x84}));
  EXPECT_EQ(LoadLe32(b.data()), 0x84030201u);
  EXPECT_EQ(LoadLeI32(b.data()), static_cast<int32_t>(0x84030201u));

  // Negative values go through the unsigned store: -2 becomes 0xFE followed by seven 0xFF bytes.
  StoreLeI64(b.data(), -2);
  EXPECT_EQ(b[0], 0xFE);
  EXPECT_EQ(b[7], 0xFF);
  EXPECT_EQ(LoadLeI64(b.data()), -2);
  StoreLe64(b.data(), 0x8877665544332211ull);
  EXPECT_EQ(b[0], 0x11);
  EXPECT_EQ(b[7], 0x88);
  EXPECT_EQ(LoadLe64(b.data()), 0x8877665544332211ull);
}

TEST(LittleEndianTest, AppendsToStringsAndVectors) {
  std::string s;
  AppendLe32(s, 0x44332211u);
  EXPECT_EQ(s, std::string("\x11\x22\x33\x44"));
  std::vector<uint8_t> v;
  AppendLe16(v, 0x2211);
  // All eight bytes are written, so 1 follows the first two bytes as 1 and seven zeros, ten bytes
  // in all.
  AppendLe64(v, 1);
  EXPECT_EQ(v, (std::vector<uint8_t>{0x11, 0x22, 1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(ByteReaderTest, ReadsInOrderAndRefusesToPassTheEnd) {
  const std::vector<uint8_t> b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  ByteReader r(b);
  EXPECT_EQ(r.U16(), 0x0201);
  // The cursor is at 2 after the first read, so bytes 03 to 06 give 0x06050403.
  EXPECT_EQ(r.U32(), 0x06050403u);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.U16(), 0);  // one byte left
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.position(), 6u);  // the refused read moved nothing
  EXPECT_EQ(r.U8(), 0);         // failure is sticky
  EXPECT_FALSE(r.ok());
}

TEST(ByteReaderTest, RefusesEveryReadPastTheEnd) {
  const std::vector<uint8_t> b(5, 0xAB);
  struct Case {
    const char* name;
    size_t at;
    void (*read)(ByteReader&);
    bool ok;
  };
  // Each case starts a fresh reader at offset at over five bytes; U32 from 1 ends exactly at 5 and
  // passes, while from 2 it would need a sixth byte and fails.
  const Case cases[] = {
      {"U8AtEnd", 5, [](ByteReader& r) { r.U8(); }, false},
      {"U16AtLastByte", 4, [](ByteReader& r) { r.U16(); }, false},
      {"U32Exact", 1, [](ByteReader& r) { r.U32(); }, true},
      {"U32OneShort", 2, [](ByteReader& r) { r.U32(); }, false},
      {"U64Short", 0, [](ByteReader& r) { r.U64(); }, false},
      {"BytesExact", 0, [](ByteReader& r) { r.Bytes(5); }, true},
      {"BytesHuge", 1, [](ByteReader& r) { r.Bytes(SIZE_MAX); }, false},
      {"SkipPastEnd", 3, [](ByteReader& r) { r.Skip(3); }, false},
      {"SeekToEnd", 0, [](ByteReader& r) { r.Seek(5); }, true},
      {"SeekPastEnd", 0, [](ByteReader& r) { r.Seek(6); }, false},
      {"StartPastEnd", 6, [](ByteReader&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ByteReader r(b, c.at);
    c.read(r);
    EXPECT_EQ(r.ok(), c.ok);
    EXPECT_LE(r.position(), b.size());
  }
}

TEST(ByteWriterTest, WritesInOrderAndRefusesToPassTheEnd) {
  std::array<uint8_t, 7> b{};
  ByteWriter w(b);
  w.U16(0x0201);
  w.I32(-1);
  EXPECT_TRUE(w.ok());
  w.U16(0x0403);  // one byte left
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.position(), 6u);
  // The refused U16 wrote nothing, so the last byte keeps its zero.
  EXPECT_EQ(b, (std::array<uint8_t, 7>{1, 2, 0xFF, 0xFF, 0xFF, 0xFF, 0}));
}

}  // namespace
}  // namespace platform
