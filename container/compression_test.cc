/*
 * Tests the block compression dispatch and its zlib and bzip2 wrappers with gtest. Most tests
 * build input with TableText (compressible repeating rows) or RandomData (incompressible bytes).
 * They pack it through the Pack helper and unpack it with DecompressBlock or UnpackBlock, checking
 * sizes, bytes and result codes. Other tests cover the block size table, rejected codes, argument
 * checks that fail before reading the data, truncation and byte flips, and the PPMd header word.
 * Further tests check exception classes and messages, and agreement with Python's zlib and bz2
 * modules through files on disk.
 */
#include "container/compression.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "container/compression_bzip2.h"
#include "container/compression_zlib.h"
#include "gtest/gtest.h"

namespace container {
namespace {

using Bytes = std::vector<uint8_t>;

// Code 0 is left out of kPackingCodes because several tests expect packing to shrink the data or
// to refuse a wrong expected size. A stored block does neither, since it is copied whatever was
// expected.
constexpr uint8_t kWorkingCodes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr uint8_t kPackingCodes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9};

// These group the codes by method as in the table in compression.h. PPMd blocks get looser damage
// checks below.
bool IsZlib(uint8_t code) { return code == 1 || code == 2 || code == 5; }
bool IsBzip2(uint8_t code) { return code >= 7 && code <= 9; }
bool IsPpmd(uint8_t code) { return code == 3 || code == 4 || code == 6; }

// Text shaped like a stored table: CSV-ish lines with repeating columns.
Bytes TableText(size_t n, uint32_t seed) {
  // The engine is seeded, so each seed gives the same text on every run; the standard fixes
  // std::mt19937's sequence.
  std::mt19937 rng(seed);
  std::string s;
  int row = 1;
  while (s.size() < n) {
    s += std::to_string(row++) + ",0" + std::to_string(rng() % 100000) +
         ",Concrete C" + std::to_string(20 + rng() % 40) + ",m3," +
         std::to_string(rng() % 1000) + "." + std::to_string(rng() % 100) +
         "\r\n";
  }
  // The text is cut to exactly n bytes, so the last row may be partial.
  s.resize(n);
  return Bytes(s.begin(), s.end());
}

Bytes RandomData(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  // Keeps the low 8 bits of each 32-bit draw.
  for (auto& c : b) c = static_cast<uint8_t>(rng());
  return b;
}

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Returns an empty vector when the file is missing or empty, which callers assert against.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const uint8_t* data, size_t n) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data),
            static_cast<std::streamsize>(n));
}

// Records a test failure, without stopping the test, when CompressBlock refuses. out_size starts
// at -1, so a call that never writes it yields an empty vector instead of stale bytes.
Bytes Pack(const Bytes& plain, uint8_t code) {
  BlockBuffer buffer;
  int32_t out_size = -1;
  EXPECT_TRUE(CompressBlock(plain.data(), static_cast<int32_t>(plain.size()),
                            &buffer, code, &out_size));
  if (out_size <= 0) return {};
  return Bytes(buffer.data(), buffer.data() + out_size);
}

TEST(CompressionTest, BlockSizeTable) {
  // Sizes in bytes: 524288 is 512 KiB, 1048576 is 1 MiB and 1572864 is 1.5 MiB. Codes 10-255 all
  // fall back to 1 MiB.
  const int32_t expected[10] = {1048576, 524288, 1048576, 1048576, 1572864,
                                1572864, 524288, 524288,  1048576, 1572864};
  for (int code = 0; code < 256; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(CompressionBlockSize(static_cast<uint8_t>(code)),
              code < 10 ? expected[code] : 1048576);
  }
}

TEST(CompressionTest, EveryWorkingCodeRoundTripsAtItsBlockSize) {
  for (uint8_t code : kWorkingCodes) {
    // Each code uses its own largest block, so codes 4, 5 and 9 round-trip 1572864 bytes.
    const size_t n = static_cast<size_t>(CompressionBlockSize(code));
    for (int kind = 0; kind < 2; ++kind) {
      SCOPED_TRACE(testing::Message()
                   << "code " << int{code} << (kind ? " random" : " table"));
      const Bytes plain = kind ? RandomData(n, code) : TableText(n, code);
      const Bytes packed = Pack(plain, code);
      ASSERT_FALSE(packed.empty());
      // A stored block must be an exact copy, and every other code must at least halve table text.
      // Random data only has to round-trip.
      if (code == 0) {
        EXPECT_EQ(packed, plain);
      }
      if (code != 0 && kind == 0) {
        EXPECT_LT(packed.size(), plain.size() / 2);
      }
      BlockBuffer out;
      // The expected size goes in through out_size and must come back unchanged for a good block.
      int32_t out_size = static_cast<int32_t>(n);
      ASSERT_TRUE(DecompressBlock(packed.data(),
                                  static_cast<int32_t>(packed.size()), &out,
                                  code, &out_size));
      ASSERT_EQ(out_size, static_cast<int32_t>(n));
      EXPECT_EQ(0, std::memcmp(out.data(), plain.data(), n));
    }
  }
}

TEST(CompressionTest, SmallBlocksRoundTrip) {
  for (uint8_t code : kWorkingCodes) {
    // Random bytes this short do not shrink. This checks packing that grows the data, including
    // PPMd within its size + size / 20 + 50 capacity (51 bytes for n = 1).
    for (size_t n : {1, 2, 255, 256, 257, 4096}) {
      SCOPED_TRACE(testing::Message() << "code " << int{code} << " n " << n);
      const Bytes plain = RandomData(n, static_cast<uint32_t>(n));
      const Bytes packed = Pack(plain, code);
      BlockBuffer out;
      int32_t out_size = static_cast<int32_t>(n);
      ASSERT_TRUE(DecompressBlock(packed.data(),
                                  static_cast<int32_t>(packed.size()), &out,
                                  code, &out_size));
      ASSERT_EQ(out_size, static_cast<int32_t>(n));
      EXPECT_EQ(0, std::memcmp(out.data(), plain.data(), n));
    }
  }
}

TEST(CompressionTest, RejectedCodesFailBothWays) {
  const Bytes plain = TableText(1000, 1);
  // A valid zlib block, so only the code can make unpacking fail.
  const Bytes zlib_block = Pack(plain, 1);
  std::vector<int> codes;
  for (int c = 10; c < 256; ++c) codes.push_back(c);
  for (int c : codes) {
    SCOPED_TRACE(c);
    const uint8_t code = static_cast<uint8_t>(c);
    BlockBuffer buffer;
    int32_t out_size = 77;
    EXPECT_FALSE(CompressBlock(plain.data(), 1000, &buffer, code, &out_size));
    // A refused code with a positive size sets out_size to 0 when packing. Unpacking leaves the
    // expected 1000 untouched.
    EXPECT_EQ(out_size, 0);
    out_size = 1000;
    EXPECT_FALSE(DecompressBlock(zlib_block.data(),
                                 static_cast<int32_t>(zlib_block.size()),
                                 &buffer, code, &out_size));
    EXPECT_EQ(out_size, 1000);
  }
}

TEST(CompressionTest, SizeZeroCompressLeavesOutputsUntouched) {
  for (uint8_t code : kWorkingCodes) {
    SCOPED_TRACE(int{code});
    BlockBuffer buffer;
    ASSERT_TRUE(buffer.Resize(3));
    uint8_t* before = buffer.data();
    int32_t out_size = 12345;
    // With size 0, CompressBlock returns before it writes *out_size or touches the buffer, so the
    // same allocation and length survive. "x" only keeps the pointer non-null.
    EXPECT_FALSE(CompressBlock("x", 0, &buffer, code, &out_size));
    EXPECT_EQ(out_size, 12345);
    EXPECT_EQ(buffer.data(), before);
    EXPECT_EQ(buffer.size(), 3u);
  }
}

TEST(CompressionTest, ExpectedSizeBelowOneFailsBeforeLookingAtData) {
  for (uint8_t code : kWorkingCodes) {
    for (int32_t expected : {0, -1, INT32_MIN}) {
      SCOPED_TRACE(testing::Message() << int{code} << " " << expected);
      BlockBuffer buffer;
      int32_t out_size = expected;
      // A null pointer with a large size proves the data are not read.
      EXPECT_FALSE(DecompressBlock(nullptr, 1 << 30, &buffer, code, &out_size));
      // Unchanged, because UnpackBlock returns before any unpacker can write it.
      EXPECT_EQ(out_size, expected);
    }
  }
}

TEST(CompressionTest, StoredBlockCopiesPackedBytesWhateverWasExpected) {
  const Bytes packed = {1, 2, 3, 4, 5};
  // Expected sizes below, equal to and above five all give the same five-byte copy.
  for (int32_t expected : {1, 5, 100}) {
    SCOPED_TRACE(expected);
    BlockBuffer out;
    int32_t out_size = expected;
    ASSERT_TRUE(DecompressBlock(packed.data(), 5, &out, 0, &out_size));
    EXPECT_EQ(out_size, 5);
    EXPECT_EQ(Bytes(out.data(), out.data() + 5), packed);
  }
}

TEST(CompressionTest, OutputIsCappedAtTheExpectedSize) {
  const Bytes plain = TableText(100000, 5);
  for (uint8_t code : kPackingCodes) {
    SCOPED_TRACE(int{code});
    const Bytes packed = Pack(plain, code);
    BlockBuffer out;
    // One byte fewer than the block holds: refused, not grown.
    int32_t out_size = 99999;
    EXPECT_FALSE(DecompressBlock(packed.data(),
                                 static_cast<int32_t>(packed.size()), &out,
                                 code, &out_size));
    // A refusal must leave the buffer empty for every packing method.
    EXPECT_EQ(out.size(), 0u);
    // More room than needed: True with the size produced (the caller checks).
    out_size = 150000;
    ASSERT_TRUE(DecompressBlock(packed.data(),
                                static_cast<int32_t>(packed.size()), &out, code,
                                &out_size));
    EXPECT_EQ(out_size, 100000);
  }
}

// A damaged header may claim a huge unpacked size: the output only grows as
// far as the data really unpack.
TEST(CompressionTest, HugeExpectedSizeDoesNotSizeTheAllocation) {
  const Bytes plain = TableText(5000, 6);
  for (uint8_t code : {1, 7}) {
    SCOPED_TRACE(int{code});
    const Bytes packed = Pack(plain, code);
    BlockBuffer out;
    // The first allocation is capped at 1572864 by FirstUnpackEstimate, and the final shrink
    // leaves exactly 5000 bytes. Codes 1 and 7 are used because the PPMd path refuses such a size
    // outright.
    int32_t out_size = INT32_MAX - 1;
    ASSERT_TRUE(DecompressBlock(packed.data(),
                                static_cast<int32_t>(packed.size()), &out, code,
                                &out_size));
    EXPECT_EQ(out_size, 5000);
    EXPECT_EQ(out.size(), 5000u);
  }
}

// Every truncation of a block fails; every single-byte corruption either
// fails or stays within the expected size. Runs under ASan/UBSan in CI.
TEST(CompressionTest, TruncatedAndCorruptedBlocksNeverOverrun) {
  const Bytes plain = TableText(20000, 9);
  for (uint8_t code : kPackingCodes) {
    SCOPED_TRACE(int{code});
    const Bytes packed = Pack(plain, code);
    const int32_t expected = static_cast<int32_t>(plain.size());
    // The step grows with the cut. Cuts 0 to 8 are tried byte by byte, then 10, 12 and so on, with
    // the gaps growing by about an eighth of the cut.
    for (size_t cut = 0; cut < packed.size(); cut += 1 + cut / 8) {
      BlockBuffer out;
      int32_t out_size = expected;
      // The prefix is copied into its own vector, so any read past the cut leaves that allocation
      // and shows up under the sanitizers.
      Bytes piece(packed.begin(), packed.begin() + static_cast<long>(cut));
      const bool ok = DecompressBlock(piece.data(), static_cast<int32_t>(cut),
                                      &out, code, &out_size);
      if (IsPpmd(code)) {
        // The range coder reads all-one bits past the end, so a cut block
        // may decode to wrong bytes; never to more than expected.
        if (ok) {
          EXPECT_LE(out_size, expected) << "cut " << cut;
        }
      } else {
        EXPECT_FALSE(ok) << "cut " << cut;
      }
    }
    std::mt19937 rng(code);
    int failures = 0;
    for (int trial = 0; trial < 300; ++trial) {
      Bytes bad = packed;
      // The first 64 trials flip the first bytes in turn, wrapping on short blocks, so stream
      // headers are always hit; later trials pick random positions.
      const size_t at = trial < 64 ? static_cast<size_t>(trial) % bad.size()
                                   : rng() % bad.size();
      // XOR with a value from 1 to 255 always changes the byte.
      bad[at] ^= static_cast<uint8_t>(1 + rng() % 255);
      BlockBuffer out;
      int32_t out_size = expected;
      const bool ok = DecompressBlock(
          bad.data(), static_cast<int32_t>(bad.size()), &out, code, &out_size);
      if (!ok) {
        ++failures;
      } else {
        EXPECT_LE(out_size, expected) << "flip at " << at;
      }
    }
    if (!IsPpmd(code)) {
      // zlib and bzip2 streams carry checksums, so more than 250 of the 300 flips must be refused.
      // PPMd gets no such bound.
      EXPECT_GT(failures, 250);
    }
  }
}

TEST(CompressionTest, WrappersRaiseTheirClassesAndMessages) {
  // Ten bytes that form neither a zlib nor a bzip2 stream.
  const Bytes garbage = {'n', 'o', 't', ' ', 'p', 'a', 'c', 'k', 'e', 'd'};
  BlockBuffer out;
  int32_t out_size = 0;
  try {
    InflateBuffer(garbage.data(), 10, 100, &out_size, &out);
    FAIL() << "no exception";
  } catch (const EDecompressionError& e) {
    // The zlib exception classes carry the bare word "error", while the bzip2 ones append the
    // library code.
    EXPECT_STREQ(e.what(), "error");
  }
  try {
    BZip2UnpackBuffer(garbage.data(), 10, 100, &out_size, &out);
    FAIL() << "no exception";
  } catch (const EBZDecompressionError& e) {
    EXPECT_STREQ(e.what(), "error -5");  // BZ_DATA_ERROR_MAGIC
  }
  const Bytes packed = Pack(TableText(5000, 1), 7);
  try {
    // Dropping the last four bytes leaves a stream that ends early. The unpacker raises instead of
    // waiting for more input.
    BZip2UnpackBuffer(packed.data(), static_cast<int32_t>(packed.size() - 4), 0,
                      &out_size, &out);
    FAIL() << "no exception";
  } catch (const EBZDecompressionError& e) {
    EXPECT_STREQ(e.what(), "error -7");  // BZ_UNEXPECTED_EOF
  }
  try {
    // Level 42 is outside zlib's level range, so DeflateBuffer raises.
    DeflateBuffer("abc", 3, &out, 42, &out_size);
    FAIL() << "no exception";
  } catch (const ECompressionError& e) {
    EXPECT_STREQ(e.what(), "error");
  }
  try {
    // Block size 0 is outside bzip2's range of 1 to 9.
    BZip2PackBuffer("abc", 3, &out, 0, &out_size);
    FAIL() << "no exception";
  } catch (const EBZCompressionError& e) {
    EXPECT_STREQ(e.what(), "error -2");  // BZ_PARAM_ERROR
  }
  // Every failing wrapper call above must leave the shared buffer empty.
  EXPECT_EQ(out.size(), 0u);
}

TEST(CompressionTest, UnpackWithoutEstimateGrowsToTheWholeStream) {
  const Bytes plain = TableText(300000, 4);
  for (uint8_t code : {1, 7}) {
    SCOPED_TRACE(int{code});
    const Bytes packed = Pack(plain, code);
    BlockBuffer out;
    // An estimate of 0 with the default limit: the output starts small and grows until the stream
    // ends.
    int32_t out_size = 0;
    if (code == 1) {
      InflateBuffer(packed.data(), static_cast<int32_t>(packed.size()), 0,
                    &out_size, &out);
    } else {
      BZip2UnpackBuffer(packed.data(), static_cast<int32_t>(packed.size()), 0,
                        &out_size, &out);
    }
    ASSERT_EQ(out_size, 300000);
    EXPECT_EQ(out.size(), 300000u);  // shrunk to the output
    EXPECT_EQ(0, std::memcmp(out.data(), plain.data(), plain.size()));
  }
}

TEST(CompressionTest, PpmdHeaderNamesTheSettingWhateverTheCode) {
  const Bytes plain = TableText(50000, 8);
  for (uint8_t packed_with : {3, 4, 6}) {
    const Bytes packed = Pack(plain, packed_with);
    ASSERT_GE(packed.size(), 4u);
    // The header word is read little-endian from the first four bytes.
    const uint32_t word = packed[0] | packed[1] << 8 | packed[2] << 16 |
                          static_cast<uint32_t>(packed[3]) << 24;
    EXPECT_EQ(word >> 12, 6u);
    EXPECT_EQ(word & 0xF, packed_with == 6 ? 2u : packed_with == 3 ? 4u : 12u);
    // Every block is read back with all three PPMd codes, because unpacking takes the setting from
    // the header word and not from the code.
    for (uint8_t read_with : {3, 4, 6}) {
      SCOPED_TRACE(testing::Message()
                   << int{packed_with} << " read as " << int{read_with});
      BlockBuffer out;
      int32_t out_size = static_cast<int32_t>(plain.size());
      ASSERT_TRUE(DecompressBlock(packed.data(),
                                  static_cast<int32_t>(packed.size()), &out,
                                  read_with, &out_size));
      ASSERT_EQ(out_size, static_cast<int32_t>(plain.size()));
      EXPECT_EQ(0, std::memcmp(out.data(), plain.data(), plain.size()));
    }
  }
}

TEST(CompressionTest, PpmdBadHeaderWordUnpacksToNothing) {
  const Bytes plain = TableText(3000, 2);
  const Bytes packed = Pack(plain, 3);
  struct Case {
    const char* what;
    size_t byte;
    uint8_t value;
  } cases[] = {
      {"byte 2 not zero", 2, 0x01},
      {"byte 3 not zero", 3, 0x80},
      {"variant F", 1, 0x51},  // bits 12-15 = 5
      {"variant H", 1, 0x71},  // bits 12-15 = 7
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bad = packed;
    // Each case overwrites one header byte, and every such change must make unpacking refuse the
    // block.
    bad[c.byte] = c.value;
    BlockBuffer out;
    int32_t out_size = 3000;
    EXPECT_FALSE(DecompressBlock(bad.data(), static_cast<int32_t>(bad.size()),
                                 &out, 3, &out_size));
  }
  // A claimed size above the largest block is refused, not allocated.
  BlockBuffer out;
  // One byte above the largest block size of 1572864.
  int32_t out_size = 1572864 + 1;
  EXPECT_FALSE(DecompressBlock(
      packed.data(), static_cast<int32_t>(packed.size()), &out, 3, &out_size));
}

// Blocks made by Python's zlib and bz2 modules
// (tools/generators/gen_compression_testdata.py) unpack here to the plain
// bytes.
TEST(CompressionTest, PythonMadeBlocksUnpack) {
  const std::string dir =
      std::string(BL_SOURCE_DIR) + "/container/testdata/compression/";
  // For each name, reads name.plain and name.<code> from the test data directory under
  // BL_SOURCE_DIR.
  for (const char* name : {"table", "random"}) {
    const Bytes plain = ReadFile(dir + name + ".plain");
    ASSERT_FALSE(plain.empty()) << name;
    for (uint8_t code : {1, 2, 5, 7, 8, 9}) {
      SCOPED_TRACE(testing::Message() << name << "." << int{code});
      const Bytes block = ReadFile(dir + name + "." + std::to_string(code));
      ASSERT_FALSE(block.empty());
      BlockBuffer out;
      int32_t out_size = static_cast<int32_t>(plain.size());
      ASSERT_TRUE(DecompressBlock(block.data(),
                                  static_cast<int32_t>(block.size()), &out,
                                  code, &out_size));
      ASSERT_EQ(out_size, static_cast<int32_t>(plain.size()));
      EXPECT_EQ(0, std::memcmp(out.data(), plain.data(), plain.size()));
    }
  }
}

// Our blocks unpack with Python's zlib and bz2 modules.
TEST(CompressionTest, BlocksUnpackWithPython) {
  // std::system returns nonzero when python3 or either module is missing, and the test is then
  // skipped instead of failed.
  if (std::system("python3 -c 'import zlib, bz2' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 with zlib and bz2 not available";
  }
  const Bytes plain = TableText(700000, 3);
  const std::string prefix = "compression_test_oracle";
  // Files are written to the working directory under a fixed prefix and removed at the end.
  WriteFile(prefix + ".plain", plain.data(), plain.size());
  std::string command = "python3 " + std::string(BL_SOURCE_DIR) +
                        "/tools/oracles/compression_oracle.py " + prefix +
                        ".plain";
  for (uint8_t code : {1, 2, 5, 7, 8, 9}) {
    const Bytes packed = Pack(plain, code);
    const std::string file = prefix + "." + std::to_string(code);
    WriteFile(file, packed.data(), packed.size());
    // The command gets one file-and-module pair per code, and the script must exit with status 0.
    command += " " + file + (IsZlib(code) ? " zlib" : " bz2");
  }
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  for (uint8_t code : {1, 2, 5, 7, 8, 9}) {
    // The files are removed whatever the script returned, because EXPECT_EQ does not end the test.
    std::remove((prefix + "." + std::to_string(code)).c_str());
  }
  std::remove((prefix + ".plain").c_str());
  EXPECT_TRUE(IsBzip2(7));
}

}  // namespace
}  // namespace container

namespace container {
namespace {

// A block that unpacks to more than expected is told apart from a damaged
// one: the caller reports a wrong size for it.
TEST(CompressionTest, UnpackBlockTellsTooLongFromDamaged) {
  const Bytes plain = TableText(100000, 5);
  for (uint8_t code : kPackingCodes) {
    SCOPED_TRACE(int{code});
    const Bytes packed = Pack(plain, code);
    const int32_t n = static_cast<int32_t>(packed.size());
    BlockBuffer out;
    int32_t out_size = 100000;
    EXPECT_EQ(UnpackBlock(packed.data(), n, &out, code, &out_size),
              BlockUnpackResult::kOk);
    EXPECT_EQ(out_size, 100000);
    // Every expected size below the real 100000, down to 1, must give kTooLong.
    for (const int32_t expected : {99999, 50000, 1}) {
      out_size = expected;
      EXPECT_EQ(UnpackBlock(packed.data(), n, &out, code, &out_size),
                BlockUnpackResult::kTooLong)
          << expected;
    }
    if (!IsPpmd(code)) {  // a cut PPMd block may decode to wrong bytes
      out_size = 100000;
      // Half the packed bytes form a stream that ends early, which counts as damage and not as a
      // size error.
      EXPECT_EQ(UnpackBlock(packed.data(), n / 2, &out, code, &out_size),
                BlockUnpackResult::kFailed);
    }
    // An expected size of 0 is refused before any unpacking and gives kFailed.
    out_size = 0;
    EXPECT_EQ(UnpackBlock(packed.data(), n, &out, code, &out_size),
              BlockUnpackResult::kFailed);
  }
}

// Result codes of the bzip2 library: its internal errors raise EBZip2Error
// "Compression Error %d", the others the packing or unpacking class.
TEST(CompressionTest, BZip2ResultCodesMapToTheirClasses) {
  struct Case {
    int32_t code;
    bool packing;
    const char* kind;  // "internal", "pack", "unpack"
    const char* text;
  };
  const Case cases[] = {
      {-1, true, "internal", "Compression Error -1"},  // BZ_SEQUENCE_ERROR
      {-1, false, "internal", "Compression Error -1"},
      {-9, false, "internal", "Compression Error -9"},  // BZ_CONFIG_ERROR
      {-9, true, "internal", "Compression Error -9"},
      {-2, true, "pack", "error -2"},     // BZ_PARAM_ERROR
      {-3, true, "pack", "error -3"},     // BZ_MEM_ERROR
      {-4, false, "unpack", "error -4"},  // BZ_DATA_ERROR
      {-7, false, "unpack", "error -7"},  // BZ_UNEXPECTED_EOF
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.code) + (c.packing ? " pack" : " unpack"));
    std::string kind;
    std::string text;
    try {
      // The raise is caught by class. kind stays empty when none of the three handlers matches,
      // which fails the check below.
      RaiseBZip2Result(c.code, c.packing);
    } catch (const EBZip2Error& e) {
      kind = "internal";
      text = e.what();
    } catch (const EBZCompressionError& e) {
      kind = "pack";
      text = e.what();
    } catch (const EBZDecompressionError& e) {
      kind = "unpack";
      text = e.what();
    }
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
}  // namespace container
