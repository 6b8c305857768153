/*
 * Checks the PPMd block codec from outside. It covers the header word for each order and memory
 * setting, byte-exact agreement with stored reference blocks, round trips over generated data, and
 * the bounds the packer and unpacker keep. The Pack and Unpack helpers wrap the workspace-taking
 * calls, size the buffers and check guard bytes, so most tests only compare results. A
 * PpmdWorkspace is reused across calls inside a test, and its counters (restarts, consumed bytes,
 * allocations, cached bytes) are read right after the call they describe. Other tests use the free
 * functions, which keep one heap per thread.
 */
#include "container/ppmd.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace container {
namespace {

using Bytes = std::vector<uint8_t>;

// BL_SOURCE_DIR comes from the build, and every reference file is read relative to this folder.
std::string DataDir() {
  return std::string(BL_SOURCE_DIR) + "/container/testdata/ppmd/";
}

// A missing file records a test failure but still returns an empty vector, so callers go on and
// fail on a size or content comparison instead of crashing.
Bytes ReadFile(const std::string& relative) {
  std::ifstream in(DataDir() + relative, std::ios::binary);
  EXPECT_TRUE(in.good()) << "missing test data " << relative;
  return Bytes((std::istreambuf_iterator<char>(in)),
               std::istreambuf_iterator<char>());
}

// This is the same bound PpmdPackCapacity gives, with integer division: for 1000 bytes it is 1000
// + 50 + 50 = 1100.
int32_t PackCapacity(size_t size) {
  return static_cast<int32_t>(size + size / 20 + 50);
}

Bytes Pack(PpmdWorkspace& ws, const Bytes& in, int order, int mb) {
  // The vector is cut to the length the packer reports, so a refusal (0) comes back as an empty
  // vector.
  Bytes out(static_cast<size_t>(PackCapacity(in.size())));
  const int32_t n =
      PpmdPackBuffer(ws, in.data(), static_cast<int32_t>(in.size()), out.data(),
                     static_cast<int32_t>(out.size()), order, mb);
  out.resize(static_cast<size_t>(n));
  return out;
}

// Unpacks into a buffer of exactly `expected` bytes followed by guard bytes
// that must stay untouched. Returns the result of the call.
int32_t Unpack(PpmdWorkspace& ws, const Bytes& packed, size_t expected,
               Bytes* out) {
  // The guard bytes hold 0xA5, and any other value after the call means the unpacker wrote past
  // the size it was given.
  constexpr size_t kGuard = 64;
  Bytes buf(expected + kGuard, 0xA5);
  // An empty block is passed as a null pointer with size zero, so the unpacker's handling of that
  // pair is what gets tested.
  const int32_t n =
      PpmdUnpackBuffer(ws, packed.empty() ? nullptr : packed.data(),
                       static_cast<int32_t>(packed.size()), buf.data(),
                       static_cast<int32_t>(expected));
  for (size_t i = expected; i < buf.size(); ++i) {
    EXPECT_EQ(buf[i], 0xA5) << "write past the output at " << i;
  }
  // Only a positive result copies bytes out. Zero or a negative result leaves `out` empty, so
  // comparisons against the input fail visibly.
  if (n > 0) {
    out->assign(buf.begin(), buf.begin() + n);
  } else {
    out->clear();
  }
  return n;
}

// A codec setting with its name and the header word the packer must write for it. The name also
// forms reference file names such as english.o3m10.ppmd.
struct Setting {
  const char* name;
  int order;
  int mb;
  uint32_t word;
};

// The list order of 10, 25, 50 and then 1 MB matters to the allocation count checked in
// EverySetting.
constexpr Setting kSettings[] = {
    {"o3m10", 3, 10, 0x6092},
    {"o5m25", 5, 25, 0x6184},
    {"o13m50", 13, 50, 0x631C},
    {"o2m1", 2, 1, 0x6001},
};

// ---------------------------------------------------------------------------
// Header word.

TEST(PpmdHeaderTest, WordsOfTheSettings) {
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(PpmdHeaderWord(s.order, s.mb), s.word);
  }
  EXPECT_EQ(PpmdHeaderWord(16, 256), 0x6FFFu);
}

// Only codes 6, 3 and 4 map to a PPMd setting, and every other listed code must give no value.
// Each setting found must also produce the header word listed for it in kSettings.
TEST(PpmdHeaderTest, SettingsOfTheCompressionCodes) {
  struct Case {
    int code;
    bool ppmd;
    int order;
    int mb;
    uint32_t word;
  };
  const Case cases[] = {
      {6, true, 3, 10, 0x6092},  {3, true, 5, 25, 0x6184},
      {4, true, 13, 50, 0x631C}, {0, false, 0, 0, 0},
      {1, false, 0, 0, 0},       {5, false, 0, 0, 0},
      {7, false, 0, 0, 0},       {9, false, 0, 0, 0},
      {10, false, 0, 0, 0},      {255, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::optional<PpmdSetting> s = PpmdSettingForCode(c.code);
    ASSERT_EQ(s.has_value(), c.ppmd);
    if (!c.ppmd) continue;
    EXPECT_EQ(s->order, c.order);
    EXPECT_EQ(s->memory_mb, c.mb);
    EXPECT_EQ(PpmdHeaderWord(s->order, s->memory_mb), c.word);
  }
  // 1572864 / 20 truncates to 78643, which gives the expected 1572864 + 78643 + 50.
  EXPECT_EQ(PpmdPackCapacity(0), 50);
  EXPECT_EQ(PpmdPackCapacity(1572864), 1572864 + 78643 + 50);
}

TEST(PpmdHeaderTest, Parse) {
  struct Case {
    Bytes bytes;
    bool ok;
    int order;
    int mb;
  };
  // Each case lists the header bytes in file order, low byte of the word first. Parsing must
  // refuse the marked variants, a nonzero byte 2 or 3, and fewer than four bytes.
  const Case cases[] = {
      {{0x92, 0x60, 0x00, 0x00}, true, 3, 10},
      {{0x84, 0x61, 0x00, 0x00}, true, 5, 25},
      {{0x1C, 0x63, 0x00, 0x00}, true, 13, 50},
      {{0xFF, 0x6F, 0x00, 0x00}, true, 16, 256},
      {{0x01, 0x60, 0x00, 0x00}, true, 2, 1},
      {{0x00, 0x60, 0x00, 0x00}, false, 0, 0},  // order 1 refused
      {{0x92, 0x50, 0x00, 0x00}, false, 0, 0},  // variant 5
      {{0x92, 0x70, 0x00, 0x00}, false, 0, 0},  // variant 7
      {{0x92, 0x60, 0x01, 0x00}, false, 0, 0},  // byte 2 not zero
      {{0x92, 0x60, 0x00, 0x80}, false, 0, 0},  // byte 3 not zero
      {{0x92, 0x60, 0x00}, false, 0, 0},        // short
      {{}, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    PpmdHeader h;
    // The empty case passes a null pointer with size zero.
    ASSERT_EQ(ParsePpmdHeader(c.bytes.empty() ? nullptr : c.bytes.data(),
                              c.bytes.size(), &h),
              c.ok);
    if (c.ok) {
      EXPECT_EQ(h.order, c.order);
      EXPECT_EQ(h.memory_mb, c.mb);
    }
  }
}

// ---------------------------------------------------------------------------
// Reference vectors: every packed file is reproduced byte for byte by the
// encoder and decodes back to its input, restarts included.

struct Vector {
  // This is the base name of the reference block under packed/, without the .ppmd suffix; it also
  // becomes the test name.
  const char* packed;
  // This is the file under inputs/ that the block holds.
  const char* input;
  int order;
  int mb;
  // This is the restart count the workspace must report after packing or unpacking this block. It
  // is nonzero only for the order-2, 1 MB blocks of random64k and mixed1m.
  int restarts;
};

// Each input appears at the four kSettings settings, and english.txt also at order 16 with 256 MB.
const Vector kVectors[] = {
    {"empty.o3m10", "empty.bin", 3, 10, 0},
    {"empty.o5m25", "empty.bin", 5, 25, 0},
    {"empty.o13m50", "empty.bin", 13, 50, 0},
    {"empty.o2m1", "empty.bin", 2, 1, 0},
    {"one.o3m10", "one.bin", 3, 10, 0},
    {"one.o5m25", "one.bin", 5, 25, 0},
    {"one.o13m50", "one.bin", 13, 50, 0},
    {"one.o2m1", "one.bin", 2, 1, 0},
    {"two.o3m10", "two.bin", 3, 10, 0},
    {"two.o5m25", "two.bin", 5, 25, 0},
    {"two.o13m50", "two.bin", 13, 50, 0},
    {"two.o2m1", "two.bin", 2, 1, 0},
    {"hundred.o3m10", "hundred.bin", 3, 10, 0},
    {"hundred.o5m25", "hundred.bin", 5, 25, 0},
    {"hundred.o13m50", "hundred.bin", 13, 50, 0},
    {"hundred.o2m1", "hundred.bin", 2, 1, 0},
    {"english.o3m10", "english.txt", 3, 10, 0},
    {"english.o5m25", "english.txt", 5, 25, 0},
    {"english.o13m50", "english.txt", 13, 50, 0},
    {"english.o2m1", "english.txt", 2, 1, 0},
    {"english.o16m256", "english.txt", 16, 256, 0},
    {"chinese_gbk.o3m10", "chinese_gbk.txt", 3, 10, 0},
    {"chinese_gbk.o5m25", "chinese_gbk.txt", 5, 25, 0},
    {"chinese_gbk.o13m50", "chinese_gbk.txt", 13, 50, 0},
    {"chinese_gbk.o2m1", "chinese_gbk.txt", 2, 1, 0},
    {"random64k.o3m10", "random64k.bin", 3, 10, 0},
    {"random64k.o5m25", "random64k.bin", 5, 25, 0},
    {"random64k.o13m50", "random64k.bin", 13, 50, 0},
    {"random64k.o2m1", "random64k.bin", 2, 1, 1},
    {"table200k.o3m10", "table200k.bin", 3, 10, 0},
    {"table200k.o5m25", "table200k.bin", 5, 25, 0},
    {"table200k.o13m50", "table200k.bin", 13, 50, 0},
    {"table200k.o2m1", "table200k.bin", 2, 1, 0},
    {"mixed1m.o3m10", "mixed1m.bin", 3, 10, 0},
    {"mixed1m.o5m25", "mixed1m.bin", 5, 25, 0},
    {"mixed1m.o13m50", "mixed1m.bin", 13, 50, 0},
    {"mixed1m.o2m1", "mixed1m.bin", 2, 1, 10},
};

// Lets gtest print a Vector by its packed name when a parameterised test fails.
void PrintTo(const Vector& v, std::ostream* os) { *os << v.packed; }

class PpmdVectorTest : public testing::TestWithParam<Vector> {};

// Packs with a fresh workspace and requires the exact reference bytes. Comparing sizes first gives
// a clearer failure than a whole-vector mismatch.
TEST_P(PpmdVectorTest, EncodesByteForByte) {
  const Vector& v = GetParam();
  const Bytes input = ReadFile(std::string("inputs/") + v.input);
  const Bytes expected = ReadFile(std::string("packed/") + v.packed + ".ppmd");
  PpmdWorkspace ws;
  const Bytes packed = Pack(ws, input, v.order, v.mb);
  ASSERT_EQ(packed.size(), expected.size());
  EXPECT_TRUE(packed == expected);
  // DecodesToInput expects the same count for the same vector, so packing and unpacking must
  // restart equally often.
  EXPECT_EQ(ws.last_restarts(), v.restarts);
}

TEST_P(PpmdVectorTest, DecodesToInput) {
  const Vector& v = GetParam();
  const Bytes input = ReadFile(std::string("inputs/") + v.input);
  const Bytes packed = ReadFile(std::string("packed/") + v.packed + ".ppmd");
  PpmdWorkspace ws;
  Bytes out;
  const int32_t n = Unpack(ws, packed, input.size(), &out);
  EXPECT_EQ(ws.last_restarts(), v.restarts);
  // The decoder takes exactly the bytes the encoder wrote.
  EXPECT_EQ(ws.last_consumed(), packed.size() - kPpmdHeaderSize);
  // An empty input still has a nonempty packed block, but unpacking it yields 0, which Unpack
  // turns into an empty output.
  if (input.empty()) {
    EXPECT_EQ(n, 0);  // an empty block unpacks to nothing
    return;
  }
  ASSERT_EQ(n, static_cast<int32_t>(input.size()));
  EXPECT_TRUE(out == input);
}

INSTANTIATE_TEST_SUITE_P(All, PpmdVectorTest, testing::ValuesIn(kVectors),
                         [](const testing::TestParamInfo<Vector>& info) {
                           std::string name = info.param.packed;
                           // Generated test names may hold only letters, digits and underscores,
                           // so the dots in names such as english.o3m10 become underscores.
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// Short inputs with their complete packed blocks spelled out, so a change in the stream shows up
// even without the reference files. Each case is packed and then unpacked with one shared
// workspace.
TEST(PpmdVectorTest, SmallVectorsInHex) {
  struct Case {
    Bytes input;
    int order;
    int mb;
    Bytes packed;
  };
  // An empty input packs to the four header bytes plus five more, and orders 3 and 13 give the
  // same five bytes after their different headers.
  const Case cases[] = {
      {{}, 3, 10, {0x92, 0x60, 0x00, 0x00, 0xFF, 0x86, 0x07, 0x8D, 0x00}},
      {{}, 13, 50, {0x1C, 0x63, 0x00, 0x00, 0xFF, 0x86, 0x07, 0x8D, 0x00}},
      {{}, 2, 1, {0x01, 0x60, 0x00, 0x00, 0xFF, 0x28, 0x2C, 0x1B, 0x00}},
      {{0x41},
       3,
       10,
       {0x92, 0x60, 0x00, 0x00, 0xA5, 0x2F, 0x16, 0x36, 0x00, 0x00}},
      {{0x41}, 2, 1, {0x01, 0x60, 0x00, 0x00, 0x5F, 0x27, 0xA8, 0x2D, 0x00}},
      {{0x00, 0x41},
       3,
       10,
       {0x92, 0x60, 0x00, 0x00, 0x75, 0xFA, 0x4E, 0x56, 0xCC, 0x00}},
      {{0x00, 0x41},
       2,
       1,
       {0x01, 0x60, 0x00, 0x00, 0x23, 0x83, 0x76, 0xEA, 0xCA, 0x00}},
  };
  PpmdWorkspace ws;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.packed));
    EXPECT_EQ(Pack(ws, c.input, c.order, c.mb), c.packed);
    Bytes out;
    const int32_t n = Unpack(ws, c.packed, c.input.size(), &out);
    EXPECT_EQ(n, static_cast<int32_t>(c.input.size()));
    EXPECT_EQ(out, c.input);
  }
}

// Reading past the end of the packed data makes CODE all one bits: the two
// truncated reference streams give their documented outputs.
TEST(PpmdVectorTest, TruncatedStreams) {
  PpmdWorkspace ws;
  {
    const Bytes cut = ReadFile("packed/hundred.o3m10.cut2.ppmd");
    const Bytes expected = ReadFile("packed/hundred.o3m10.cut2.out");
    // The cut block keeps 80 bytes and decodes to 91 of the 100 bytes of hundred.bin before the
    // end marker is reached.
    ASSERT_EQ(cut.size(), 80u);
    ASSERT_EQ(expected.size(), 91u);
    Bytes out;
    // Room for the full 100 bytes: the stream ends after 91 (the caller
    // rejects the short size).
    EXPECT_EQ(Unpack(ws, cut, 100, &out), 91);
    EXPECT_EQ(out, expected);
    // Room for exactly 91 bytes: the end marker is met right there.
    EXPECT_EQ(Unpack(ws, cut, 91, &out), 91);
    EXPECT_EQ(out, expected);
    // Less room than the stream holds: failure, nothing past the buffer.
    EXPECT_EQ(Unpack(ws, cut, 90, &out), 0);
  }
  {
    const Bytes cut = ReadFile("packed/english.o3m10.cut1.ppmd");
    const Bytes expected = ReadFile("inputs/english.txt");
    // This cut keeps 1409 bytes yet still decodes to the whole of english.txt, because the reads
    // past its end supply all one bits.
    ASSERT_EQ(cut.size(), 1409u);
    Bytes out;
    EXPECT_EQ(Unpack(ws, cut, expected.size(), &out),
              static_cast<int32_t>(expected.size()));
    EXPECT_EQ(out, expected);
  }
}

// ---------------------------------------------------------------------------
// Round trips over table-like and random data at every setting.

Bytes TableLike(size_t records, uint32_t seed) {
  // Builds fixed 36-byte records in host byte order. Each record holds the row number, a time
  // value rising by 60 per row, a station 1..16, a reading in -1000..999, one of four padded
  // names, a double with two decimals, four zero bytes and four flag bytes. The seeded generator
  // makes the data the same on every run.
  std::mt19937 rng(seed);
  Bytes out;
  out.reserve(records * 48);
  for (size_t r = 0; r < records; ++r) {
    const uint32_t row = static_cast<uint32_t>(r);
    const uint32_t ts = 1700000000u + row * 60;
    const uint16_t station = static_cast<uint16_t>(1 + rng() % 16);
    // For example, rng() % 2000 of 0 gives -1000, and 1999 gives 999.
    const int16_t reading = static_cast<int16_t>(rng() % 2000) - 1000;
    const char* names[] = {"alpha   ", "bravo   ", "charlie ", "delta   "};
    auto put = [&out](const void* p, size_t n) {
      const uint8_t* b = static_cast<const uint8_t*>(p);
      out.insert(out.end(), b, b + n);
    };
    put(&row, 4);
    put(&ts, 4);
    put(&station, 2);
    put(&reading, 2);
    put(names[rng() % 4], 8);
    const double value = static_cast<double>(rng() % 100000) / 100.0;
    put(&value, 8);
    const uint32_t zero = 0;
    put(&zero, 4);
    // Only the third flag byte changes, alternating 0 and 1 with the row.
    const uint8_t flags[4] = {0xFF, 0xFF, static_cast<uint8_t>(r & 1), 0};
    put(flags, 4);
  }
  return out;
}

Bytes Random(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(size);
  // Keeps the low eight bits of each 32-bit generator output, so a given seed always gives the
  // same bytes.
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

TEST(PpmdRoundTripTest, EverySetting) {
  struct Data {
    const char* name;
    Bytes bytes;
  };
  // Sizes run from one byte to 300 KB and cover tables, random data, a single repeated byte, and
  // all 256 byte values in order 40 times (10240 bytes).
  const Data data[] = {
      {"table 1 KB", TableLike(20, 1)},
      {"table 512 KB", TableLike(512 * 1024 / 40, 2)},
      {"random 1", Random(1, 3)},
      {"random 7 KB", Random(7000, 4)},
      {"random 128 KB", Random(128 * 1024, 5)},
      {"zeros 300 KB", Bytes(300 * 1024, 0)},
      {"all bytes",
       [] {
         Bytes b;
         for (int r = 0; r < 40; ++r)
           for (int i = 0; i < 256; ++i) b.push_back(static_cast<uint8_t>(i));
         return b;
       }()},
  };
  PpmdWorkspace ws;
  // Settings form the outer loop, so the workspace meets 10, 25, 50 and then 1 MB in that order.
  for (const Setting& s : kSettings) {
    for (const Data& d : data) {
      SCOPED_TRACE(std::string(s.name) + " " + d.name);
      const Bytes packed = Pack(ws, d.bytes, s.order, s.mb);
      ASSERT_GT(packed.size(), 4u);
      // Reassembles the header word from the first four bytes, low byte first.
      EXPECT_EQ(
          packed[0] | (packed[1] << 8) | (packed[2] << 16) | (packed[3] << 24),
          static_cast<int>(s.word));
      Bytes out;
      ASSERT_EQ(Unpack(ws, packed, d.bytes.size(), &out),
                static_cast<int32_t>(d.bytes.size()));
      EXPECT_TRUE(out == d.bytes);
      // The decoder must stop exactly at the end of the payload, reading no byte the encoder did
      // not write.
      EXPECT_EQ(ws.last_consumed(), packed.size() - kPpmdHeaderSize);
    }
  }
  // One workspace served every call with a single heap allocation per size
  // increase (10, 25, 50 MB; the 1 MB model reused the 50 MB heap).
  EXPECT_EQ(ws.allocations(), 3);
}

// The free functions keep one heap per thread and reuse it.
TEST(PpmdRoundTripTest, ThreadCacheRoundTrip) {
  // Three rounds on one thread let the second and third calls run on the heap the first one left.
  // The cache is released at the end so it does not carry into later tests.
  const Bytes in = TableLike(2000, 9);
  for (int i = 0; i < 3; ++i) {
    Bytes packed(static_cast<size_t>(PackCapacity(in.size())));
    const int32_t n =
        PpmdPackBuffer(in.data(), static_cast<int32_t>(in.size()),
                       packed.data(), static_cast<int32_t>(packed.size()),
                       kPpmdFast.order, kPpmdFast.memory_mb);
    ASSERT_GT(n, 4);
    Bytes out(in.size());
    ASSERT_EQ(PpmdUnpackBuffer(packed.data(), n, out.data(),
                               static_cast<int32_t>(out.size())),
              static_cast<int32_t>(in.size()));
    EXPECT_TRUE(out == in);
  }
  PpmdReleaseThreadCache();
}

// No state is shared between calls: threads packing and unpacking at the same
// time (each with its own per-thread heap) reproduce the vectors.
TEST(PpmdRoundTripTest, ConcurrentCallsOnSeveralThreads) {
  const Bytes in = ReadFile("inputs/table200k.bin");
  const Bytes expected[] = {ReadFile("packed/table200k.o3m10.ppmd"),
                            ReadFile("packed/table200k.o5m25.ppmd"),
                            ReadFile("packed/table200k.o2m1.ppmd")};
  const PpmdSetting settings[] = {{3, 10}, {5, 25}, {2, 1}};
  // Each thread writes only its own slot, and the main thread reads the slots only after join, so
  // plain bools need no lock.
  bool ok[3] = {false, false, false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      bool good = true;
      // Two rounds make each thread reuse its own heap while the other threads are busy.
      for (int round = 0; round < 2; ++round) {
        Bytes packed(static_cast<size_t>(PpmdPackCapacity(in.size())));
        const int32_t n =
            PpmdPackBuffer(in.data(), static_cast<int32_t>(in.size()),
                           packed.data(), static_cast<int32_t>(packed.size()),
                           settings[t].order, settings[t].memory_mb);
        // A refused pack returns 0 or less. Clamping keeps a negative count from becoming a huge
        // size_t.
        packed.resize(n > 0 ? static_cast<size_t>(n) : 0);
        good = good && packed == expected[t];
        Bytes out(in.size());
        // Decoding uses the reference block, not this thread's output, so it is checked on its own
        // even when packing differed.
        good = good &&
               PpmdUnpackBuffer(expected[t].data(),
                                static_cast<int32_t>(expected[t].size()),
                                out.data(), static_cast<int32_t>(out.size())) ==
                   static_cast<int32_t>(in.size()) &&
               out == in;
      }
      ok[t] = good;
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 3; ++t) {
    SCOPED_TRACE(t);
    EXPECT_TRUE(ok[t]);
  }
}

// The output does not depend on what the reused heap held before.
TEST(PpmdRoundTripTest, IndependentOfHeapContents) {
  const Bytes in = ReadFile("inputs/mixed1m.bin");
  const Bytes expected = ReadFile("packed/mixed1m.o2m1.ppmd");
  // For each fill, the 16 MiB heap is painted before packing and painted again with another
  // pattern before unpacking. Both results must still match the reference.
  for (uint8_t fill : {0x00, 0xFF, 0x5A}) {
    SCOPED_TRACE(static_cast<int>(fill));
    PpmdWorkspace ws;
    const size_t bytes = 16u << 20;
    std::memset(ws.Acquire(bytes), fill, bytes);
    EXPECT_TRUE(Pack(ws, in, 2, 1) == expected);
    std::memset(ws.Acquire(bytes), fill ^ 0x33, bytes);
    Bytes out;
    ASSERT_EQ(Unpack(ws, expected, in.size(), &out),
              static_cast<int32_t>(in.size()));
    EXPECT_TRUE(out == in);
  }
}

// ---------------------------------------------------------------------------
// Bounds and refusals.

TEST(PpmdPackTest, NeverWritesPastTheOutput) {
  const Bytes in = ReadFile("inputs/hundred.bin");
  const Bytes expected = ReadFile("packed/hundred.o3m10.ppmd");
  PpmdWorkspace ws;
  // Tries every capacity from 0 up to the exact packed size. Below that size the packer must
  // return 0, and at it the packer must write the reference bytes; in every case the 32 bytes
  // after the capacity must stay 0xC3.
  for (size_t cap = 0; cap <= expected.size(); ++cap) {
    SCOPED_TRACE(cap);
    Bytes out(cap + 32, 0xC3);
    const int32_t n =
        PpmdPackBuffer(ws, in.data(), static_cast<int32_t>(in.size()),
                       out.data(), static_cast<int32_t>(cap), 3, 10);
    for (size_t i = cap; i < out.size(); ++i) ASSERT_EQ(out[i], 0xC3);
    if (cap < expected.size()) {
      EXPECT_EQ(n, 0);
    } else {
      ASSERT_EQ(n, static_cast<int32_t>(expected.size()));
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin()));
    }
  }
}

// Random data expands by about 2.4 %, inside the writer's size + size/20 + 50;
// a buffer one byte short of the packed size gives 0.
TEST(PpmdPackTest, RandomDataFitsTheWriterBuffer) {
  const Bytes in = ReadFile("inputs/random64k.bin");
  const Bytes expected = ReadFile("packed/random64k.o13m50.ppmd");
  PpmdWorkspace ws;
  // One byte less than the reference size must be refused rather than cut short.
  Bytes out(expected.size() - 1);
  EXPECT_EQ(
      PpmdPackBuffer(ws, in.data(), static_cast<int32_t>(in.size()), out.data(),
                     static_cast<int32_t>(out.size()), 13, 50),
      0);
  EXPECT_EQ(Pack(ws, in, 13, 50).size(), expected.size());
}

// Orders 0, 1 and 17 and memories 0 and 257 MB are refused. The settings accepted elsewhere in
// these tests run from order 2 to 16 and from 1 to 256 MB.
TEST(PpmdPackTest, RefusesBadSettings) {
  const Bytes in = {1, 2, 3};
  Bytes out(100);
  PpmdWorkspace ws;
  struct Case {
    int order;
    int mb;
  };
  for (const Case c :
       {Case{1, 10}, Case{0, 10}, Case{17, 10}, Case{3, 0}, Case{3, 257}}) {
    // The trace key joins both values; for example, order 3 with 257 MB shows 3257.
    SCOPED_TRACE(c.order * 1000 + c.mb);
    EXPECT_EQ(PpmdPackBuffer(ws, in.data(), 3, out.data(), 100, c.order, c.mb),
              0);
  }
  // A negative input size, and an output capacity of 3 (smaller than the four header bytes), also
  // give 0.
  EXPECT_EQ(PpmdPackBuffer(ws, in.data(), -1, out.data(), 100, 3, 10), 0);
  EXPECT_EQ(PpmdPackBuffer(ws, in.data(), 3, out.data(), 3, 3, 10), 0);
}

TEST(PpmdUnpackTest, RefusesForeignHeaders) {
  const Bytes good = ReadFile("packed/hundred.o3m10.ppmd");
  PpmdWorkspace ws;
  struct Case {
    const char* name;
    size_t index;
    uint8_t value;
  };
  // Each case changes one header byte of a good block: byte 0 to name order 1, byte 1 to another
  // variant, or byte 2 or 3 to a nonzero value.
  const Case cases[] = {
      {"order 1", 0, 0x90}, {"variant F", 1, 0x50}, {"variant H", 1, 0x70},
      {"byte 2", 2, 0x01},  {"byte 3", 3, 0x01},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    bad[c.index] = c.value;
    Bytes out;
    EXPECT_EQ(Unpack(ws, bad, 100, &out), 0);
  }
  Bytes out;
  // A three-byte header and an empty block are refused as well.
  EXPECT_EQ(Unpack(ws, Bytes(good.begin(), good.begin() + 3), 100, &out), 0);
  EXPECT_EQ(Unpack(ws, Bytes(), 100, &out), 0);
}

// A block packed at one setting unpacks at whatever setting its header names.
TEST(PpmdUnpackTest, SettingComesFromTheHeader) {
  // The unpacker takes no order or memory argument, so each block must decode from its own header
  // alone.
  const Bytes in = ReadFile("inputs/english.txt");
  PpmdWorkspace ws;
  for (const Setting& s : kSettings) {
    SCOPED_TRACE(s.name);
    Bytes out;
    const Bytes packed =
        ReadFile(std::string("packed/english.") + s.name + ".ppmd");
    ASSERT_EQ(Unpack(ws, packed, in.size(), &out),
              static_cast<int32_t>(in.size()));
    EXPECT_TRUE(out == in);
  }
}

// A caller may bound the model memory a header can ask for.
TEST(PpmdUnpackTest, MemoryLimit) {
  const Bytes in = ReadFile("inputs/english.txt");
  const Bytes packed = ReadFile("packed/english.o16m256.ppmd");
  PpmdWorkspace ws;
  Bytes out;
  // A 50 MB limit refuses the 256 MB header before any heap is allocated, hence zero allocations.
  ws.set_unpack_memory_limit_mb(50);
  EXPECT_EQ(Unpack(ws, packed, in.size(), &out), 0);
  EXPECT_EQ(ws.allocations(), 0);
  // Raising the limit to 256 MB lets the same workspace decode the block.
  ws.set_unpack_memory_limit_mb(256);
  ASSERT_EQ(Unpack(ws, packed, in.size(), &out),
            static_cast<int32_t>(in.size()));
  EXPECT_TRUE(out == in);
  // A heap above the cache limit is released after the call.
  EXPECT_EQ(ws.cached_bytes(), 0u);
}

// A stream holding more bytes than the output has room for fails and stops
// writing at the end of the output.
TEST(PpmdUnpackTest, MoreOutputThanExpectedFails) {
  const Bytes packed = ReadFile("packed/english.o5m25.ppmd");
  PpmdWorkspace ws;
  // Each room fails with 0, and Unpack's guard bytes check that nothing lands past the room.
  for (size_t room : {size_t{0}, size_t{1}, size_t{100}, size_t{3783}}) {
    SCOPED_TRACE(room);
    Bytes out;
    EXPECT_EQ(Unpack(ws, packed, room, &out), 0);
  }
}

// Damaged and truncated blocks end cleanly: a result within the output, no
// write past it, no hang (ASan/UBSan builds run this too).
TEST(PpmdUnpackTest, DamagedAndTruncatedBlocks) {
  const Bytes input = ReadFile("inputs/english.txt");
  const Bytes good = ReadFile("packed/english.o13m50.ppmd");
  PpmdWorkspace ws;
  int exact = 0;
  int tried = 0;
  std::mt19937 rng(77);
  // Changes one byte in every seven after the header, using a nonzero XOR from a fixed seed, so
  // each run tries the same positions and values.
  for (size_t pos = kPpmdHeaderSize; pos < good.size(); pos += 7) {
    Bytes bad = good;
    bad[pos] ^= static_cast<uint8_t>(1 + rng() % 255);
    Bytes out;
    const int32_t n = Unpack(ws, bad, input.size(), &out);
    // Whatever the damage, the result must not exceed the output size.
    ASSERT_LE(n, static_cast<int32_t>(input.size()));
    ++tried;
    if (n == static_cast<int32_t>(input.size()) && out == input) ++exact;
  }
  // Only damage in the last bytes can leave the output intact.
  EXPECT_LT(exact, 3) << "of " << tried;
  // Truncates the block every 13 bytes, starting with an empty one.
  for (size_t len = 0; len < good.size(); len += 13) {
    Bytes cut(good.begin(), good.begin() + len);
    Bytes out;
    const int32_t n = Unpack(ws, cut, input.size(), &out);
    ASSERT_LE(n, static_cast<int32_t>(input.size()));
  }
  // Noise after a valid header, at every setting and at the largest one.
  for (uint32_t word : {0x6092u, 0x6184u, 0x631Cu, 0x6001u, 0x6FFFu}) {
    SCOPED_TRACE(word);
    Bytes noise = Random(4096, word);
    noise[0] = static_cast<uint8_t>(word);
    noise[1] = static_cast<uint8_t>(word >> 8);
    noise[2] = noise[3] = 0;
    Bytes out;
    const int32_t n = Unpack(ws, noise, 20000, &out);
    ASSERT_LE(n, 20000);
    // All one bits after the end of the data.
    const Bytes ones = {noise[0], noise[1], 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    ASSERT_LE(Unpack(ws, ones, 20000, &out), 20000);
  }
  // Heaps above the cache limit are not kept after the call.
  EXPECT_LE(ws.cached_bytes(), size_t{kPpmdCachedHeapLimitMb + 1} << 20);
}

}  // namespace
}  // namespace container
