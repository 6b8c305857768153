#include "container/container_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "container/checksum.h"
#include "container/compression.h"
#include "container/container_messages.h"
#include "container/internal/container_test_support.h"
#include "container/internal/write_through_stream_test_support.h"
#include "platform/base/errors.h"
#include "platform/base/little_endian.h"
#include "testing/fault_injection_env.h"
#include "testing/matchers.h"
#include "testing/memory_env.h"

namespace container {
namespace {

// Text-like bytes: compressible but not trivially so.
std::string Text(size_t n, uint32_t seed = 7) {
  static const char* words[] = {"cost ", "item ", "table ", "fee ", "rate ",
                                "unit ", "sum ",  "\r\n",   "42 ",  "beam "};
  std::string s;
  uint32_t x = seed;
  while (s.size() < n) {
    x = x * 1664525 + 1013904223;
    s += words[(x >> 24) % 10];
  }
  s.resize(n);
  return s;
}

// The whole of a container file read through a stream (errors raise).
std::string ReadWhole(TContainerFileSystem* fs, const std::string& name) {
  TCFSFileStream s(fs, name, kModeRead);
  std::string out(static_cast<size_t>(s.Size()), '\0');
  if (!out.empty()) s.ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
  return out;
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.CreateDirectories("/d").ok());
    fs_ = std::make_unique<TContainerFileSystem>(&env_, "/d/c", kModeCreate);
  }
  void Put(const std::string& name, const std::string& data, uint8_t type) {
    TCFSFileStream s(fs_.get(), name, kModeCreate, "", "", "", type);
    s.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  }
  std::string Get(const std::string& name) {
    return ReadWhole(fs_.get(), name);
  }
  // The stored bytes of a container file.
  std::string Raw(const std::string& name) {
    TCFSUserFileStream s(fs_.get(), name, kModeRead);
    std::string out(static_cast<size_t>(s.Size()), '\0');
    s.ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
    return out;
  }
  void PutRaw(const std::string& name, const std::string& bytes) {
    TCFSUserFileStream s(fs_.get(), name, kModeCreate);
    s.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  test_support::MemoryEnv env_;
  std::unique_ptr<TContainerFileSystem> fs_;
};

// Names a row by its compression type: "Stored", "ZlibFast", ...
std::string CodeName(const ::testing::TestParamInfo<int>& info) {
  static constexpr const char* kNames[] = {
      "Stored",      "ZlibFast", "ZlibNormal", "PpmdNormal",  "PpmdMaximal",
      "ZlibMaximal", "PpmdFast", "Bzip2Fast",  "Bzip2Normal", "Bzip2Maximal"};
  static_assert(std::size(kNames) == kHighestCompressionType + 1);
  return kNames[info.param];
}

class StreamCodeTest : public StreamTest,
                       public ::testing::WithParamInterface<int> {};

TEST_P(StreamCodeTest, RoundTrip) {
  const uint8_t code = static_cast<uint8_t>(GetParam());
  const std::string data = Text(700000, code);
  Put("f", data, code);
  EXPECT_EQ(Get("f"), data);
  TCFSFileStream s(fs_.get(), "f", kModeRead);
  EXPECT_EQ(s.Advanced().CompressionType(), code);
  if (code != 0) {
    const std::string raw = Raw("f");
    EXPECT_EQ(platform::LoadLe32(reinterpret_cast<const uint8_t*>(raw.data())),
              kStreamSignature);
    EXPECT_LT(raw.size(), data.size());
    EXPECT_EQ(s.Advanced().BlockSize(), CompressionBlockSize(code));
  }
}

INSTANTIATE_TEST_SUITE_P(AllCodes, StreamCodeTest, ::testing::Range(0, 10),
                         CodeName);

TEST_F(StreamTest, PassThroughStoresContentUnchanged) {
  Put("f", "plain bytes", 0);
  EXPECT_EQ(Raw("f"), "plain bytes");
  EXPECT_EQ(Get("f"), "plain bytes");
}

TEST_F(StreamTest, DefaultCompressionApplies) {
  fs_->SetDefaultCompression(2);
  Put("f", Text(5000), 0);
  TCFSFileStream s(fs_.get(), "f", kModeRead);
  EXPECT_EQ(s.Advanced().CompressionType(), 2);
}

TEST_F(StreamTest, StoredLayoutOfBlocks) {
  const std::string data = Text(3 * 524288);
  Put("f", data, 1);
  {
    TCFSFileStream s(fs_.get(), "f", kModeRead);
    const auto& blocks = s.Advanced().Blocks();
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].offset, 128);
    for (const auto& b : blocks) EXPECT_EQ(b.unpacked_size, 524288);
    for (size_t i = 0; i + 1 < blocks.size(); ++i) {
      EXPECT_EQ(blocks[i].next_offset,
                blocks[i].offset + 16 + blocks[i].stored_size);
      EXPECT_EQ(blocks[i + 1].offset, blocks[i].next_offset);
    }
    EXPECT_EQ(blocks[1].checksum,
              ComputeCrc16(0, data.data() + 524288, 524288));
  }
  const std::string raw = Raw("f");
  const auto* p = reinterpret_cast<const uint8_t*>(raw.data());
  EXPECT_EQ(platform::LoadLeI32(p + kShBlockSizeOffset), 524288);
  EXPECT_EQ(platform::LoadLeI32(p + kShBlockCountOffset), 3);
  EXPECT_EQ(platform::LoadLe32(p + kShHeaderMarkOffset), kStreamHeaderMark);
  EXPECT_EQ(p[kShCompressionTypeOffset], 1);
  {
    TCFSFileStream s(fs_.get(), "f", kModeReadWrite);
    s.Seek(0, platform::TSeekOrigin::soEnd);
    s.WriteBuffer("!", 1);
    EXPECT_EQ(s.Advanced().Blocks().size(), 4u);
    EXPECT_EQ(s.Advanced().Blocks()[3].unpacked_size, 1);
  }
  EXPECT_EQ(Get("f"), data + "!");
}

TEST_F(StreamTest, GrowingBlockMovesLaterBlocksShrinkingLeavesGap) {
  std::string data = std::string(524288, 'a') + Text(524288);
  Put("f", data, 1);
  int64_t second_offset = 0;
  {
    TCFSFileStream s(fs_.get(), "f", kModeReadWrite);
    second_offset = s.Advanced().Blocks()[1].offset;
    const std::string noise = Text(2000, 99) + std::string(3000, '\x7f');
    s.Seek(1000, platform::TSeekOrigin::soBeginning);
    s.WriteBuffer(noise.data(), int32_t(noise.size()));
    data.replace(1000, noise.size(), noise);
    EXPECT_GT(s.Advanced().Blocks()[1].offset, second_offset);
    second_offset = s.Advanced().Blocks()[1].offset;
  }
  EXPECT_EQ(Get("f"), data);
  {
    TCFSFileStream s(fs_.get(), "f", kModeReadWrite);
    const std::string flat(5000, 'a');
    s.Seek(1000, platform::TSeekOrigin::soBeginning);
    s.WriteBuffer(flat.data(), int32_t(flat.size()));
    data.replace(1000, flat.size(), flat);
    const auto& b = s.Advanced().Blocks();
    EXPECT_EQ(b[1].offset, second_offset);  // stays; a gap opens
    EXPECT_GT(b[0].next_offset, b[0].offset + 16 + b[0].stored_size);
  }
  EXPECT_EQ(Get("f"), data);
}

TEST_F(StreamTest, ShrinkAndGrow) {
  const std::string data = Text(3 * 524288);
  struct Case {
    int64_t size;
    size_t blocks;
  };
  for (const Case& c : {Case{2 * 524288, 2}, Case{2 * 524288 + 10, 3},
                        Case{10, 1}, Case{0, 0}}) {
    SCOPED_TRACE(c.size);
    Put("f", data, 1);
    {
      TCFSFileStream s(fs_.get(), "f", kModeReadWrite);
      s.SetSize(c.size);
      EXPECT_EQ(s.Advanced().Blocks().size(), c.blocks);
      EXPECT_EQ(s.Size(), c.size);
    }
    EXPECT_EQ(Get("f"), data.substr(0, static_cast<size_t>(c.size)));
  }
  {
    TCFSFileStream s(fs_.get(), "f", kModeReadWrite);
    s.SetSize(600000);
  }
  EXPECT_EQ(Get("f"), std::string(600000, '\0'));
}

TEST_F(StreamTest, SeekAndReadOnly) {
  Put("f", Text(1000), 5);
  TCFSFileStream s(fs_.get(), "f", kModeRead);
  EXPECT_TRUE(s.ReadOnly());
  EXPECT_EQ(s.Seek(-50, platform::TSeekOrigin::soBeginning), 0);
  EXPECT_EQ(s.Seek(-10, platform::TSeekOrigin::soEnd), 990);
  EXPECT_THROW_MESSAGE(s.Write("x", 1), platform::Exception,
                       msg::kStreamReadOnlyWrite);
  EXPECT_THROW_MESSAGE(s.SetSize(5), platform::Exception,
                       msg::kStreamReadOnlySetSize);
  EXPECT_THROW_MESSAGE(TCFSFileStream(fs_.get(), "missing", kModeRead),
                       platform::Exception,
                       std::string(msg::kUserStreamOpen) + "\"missing\"");
  EXPECT_THROW_MESSAGE(TCFSUserFileStream(nullptr, "x", kModeRead),
                       platform::Exception, msg::kUserStreamNil);
}

TEST_F(StreamTest, DamagedBlocksGiveTheBlockErrors) {
  const std::string data = Text(100000);
  Put("f", data, 1);
  const std::string good = Raw("f");
  struct Case {
    const char* what;
    size_t offset;  // byte to change in the stored form
    uint8_t value;
    const char* message;
  };
  const Case cases[] = {
      {"crc", 128 + kBhChecksumOffset, 0x55, msg::kDecompressionCrc},
      {"packed byte", 128 + 16 + 40, 0xEE, nullptr},
      {"unpacked size", 128 + kBhUnpackedSizeOffset + 2, 0x02,
       msg::kDecompressionSize},
      {"stored size", 128 + kBhStoredSizeOffset + 3, 0x40, msg::kDecompression},
      {"block size", kShBlockSizeOffset + 3, 0x7F, msg::kDecompression},
      {"type", kShCompressionTypeOffset, 0x0C, msg::kDecompression},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string bad = good;
    bad[c.offset] = static_cast<char>(c.value);
    PutRaw("f", bad);
    try {
      TCFSFileStream s(fs_.get(), "f", kModeRead);
      std::string out(data.size(), '\0');
      s.Read(out.data(), int32_t(out.size()));
      ADD_FAILURE() << "no error";
    } catch (const platform::Exception& e) {
      if (c.message != nullptr) {
        EXPECT_EQ(e.Message(), c.message);
      } else {
        EXPECT_NE(e.Message().find("TCFSAdvancedFileStream.LoadBlock"),
                  std::string::npos);
      }
    }
  }
}

TEST_F(StreamTest, MissingBlocksAreCutOnOpening) {
  const std::string data = Text(3 * 524288);
  Put("f", data, 1);
  std::string raw = Raw("f");
  int64_t third = 0;
  {
    TCFSFileStream s(fs_.get(), "f", kModeRead);
    third = s.Advanced().Blocks()[2].offset;
  }
  PutRaw("f", raw.substr(0, static_cast<size_t>(third) + 10));
  {
    TCFSFileStream s(fs_.get(), "f", kModeReadWrite);
    EXPECT_EQ(s.Advanced().Blocks().size(), 2u);
    EXPECT_EQ(s.Size(), 2 * 524288);
  }
  EXPECT_EQ(Raw("f").size(), static_cast<size_t>(third));
  EXPECT_EQ(Get("f"), data.substr(0, 2 * 524288));
}

TEST_F(StreamTest, SignatureMakesARawFileCompressed) {
  std::string raw(128, '\0');
  auto* p = reinterpret_cast<uint8_t*>(raw.data());
  platform::StoreLe32(p, kStreamSignature);
  platform::StoreLeI32(p + kShBlockSizeOffset, 524288);
  p[kShCompressionTypeOffset] = 1;
  PutRaw("f", raw);
  TCFSFileStream s(fs_.get(), "f", kModeRead);
  EXPECT_EQ(s.Advanced().CompressionType(), 1);
  EXPECT_EQ(s.Size(), 0);
  PutRaw("g", raw.substr(0, 127));
  TCFSFileStream t(fs_.get(), "g", kModeRead);
  EXPECT_EQ(t.Advanced().CompressionType(), 0);
  EXPECT_EQ(t.Size(), 127);
}

TEST_F(StreamTest, ReadsAfterWritesSeeNewBytes) {
  std::string data = Text(600000);
  Put("f", data, 1);
  TCFSFileStream s(fs_.get(), "f", kModeReadWrite);
  char buf[8];
  s.ReadBuffer(buf, 8);  // block 0 now unpacked
  s.Seek(2, platform::TSeekOrigin::soBeginning);
  s.WriteBuffer("XYZ", 3);
  s.Seek(0, platform::TSeekOrigin::soBeginning);
  s.ReadBuffer(buf, 8);
  EXPECT_EQ(std::string(buf, 8), data.substr(0, 2) + "XYZ" + data.substr(5, 3));
  s.SetSize(4);
  s.Seek(0, platform::TSeekOrigin::soBeginning);
  EXPECT_EQ(s.Read(buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), data.substr(0, 2) + "XY");
}

// A header that announces one block more than the file holds is repaired on
// opening also when the last real block is short: the block count is cut to
// the blocks present, and their bytes read back.
TEST_F(StreamTest, AnnouncedBlockBehindAShortLastBlockIsCut) {
  const std::string data = Text(600000);
  Put("f", data, 1);  // 524288 + 75712
  const std::string good = Raw("f");
  ASSERT_EQ(platform::LoadLeI32(reinterpret_cast<const uint8_t*>(good.data()) +
                                kShBlockCountOffset),
            2);
  std::string bad = good;
  platform::StoreLeI32(
      reinterpret_cast<uint8_t*>(bad.data()) + kShBlockCountOffset, 3);
  for (const int32_t mode : {kModeRead, kModeReadWrite}) {
    SCOPED_TRACE(mode);
    PutRaw("f", bad);
    {
      TCFSFileStream s(fs_.get(), "f", mode);
      EXPECT_EQ(s.Advanced().Blocks().size(), 2u);
      EXPECT_EQ(s.Size(), 600000);
      std::string out(data.size(), '\0');
      s.ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
      EXPECT_EQ(out, data);
    }
    // Opened for writing, the stored header is mended; read only, untouched.
    EXPECT_EQ(Raw("f"), mode == kModeRead ? bad : good);
  }
}

// A block that unpacks to more bytes than its header says is refused with
// the size message, not taken for damaged data.
TEST_F(StreamTest, OverLongBlockGivesTheSizeMessage) {
  for (const uint8_t code : {1, 7, 6}) {
    SCOPED_TRACE(static_cast<int>(code));
    const std::string data = Text(100000);
    Put("f", data, code);
    std::string bad = Raw("f");
    auto* head = reinterpret_cast<uint8_t*>(bad.data()) + kStreamHeaderSize;
    platform::StoreLeI32(head + kBhUnpackedSizeOffset, 99999);
    platform::StoreLe32(head + kBhChecksumOffset,
                        ComputeCrc16(0, data.data(), 99999));
    PutRaw("f", bad);
    TCFSFileStream s(fs_.get(), "f", kModeRead);
    std::string out(data.size(), '\0');
    EXPECT_THROW_MESSAGE(s.Read(out.data(), static_cast<int32_t>(out.size())),
                         platform::Exception, msg::kDecompressionSize);
  }
}

// A size the container cannot give is raised, not passed over.
TEST_F(StreamTest, RefusedSizeRaises) {
  TCFSUserFileStream s(fs_.get(), "f", kModeCreate);
  s.WriteBuffer("abc", 3);
  EXPECT_THROW_MESSAGE(s.SetSize(int64_t{1} << 40), platform::EWriteError,
                       platform::kSWriteError);
  EXPECT_EQ(s.Size(), 3);
  s.SetSize(1);
  EXPECT_EQ(s.Size(), 1);
}

// A container in memory whose writes can be made to fail: Arm makes the
// nth container write from then on fail (none for n = 0) and starts
// counting writes; Reread clears the fault, opens the container again and
// reads a file whole (errors raise).
class FaultyContainer {
 public:
  FaultyContainer() : faults_(&memory_) {
    EXPECT_TRUE(memory_.CreateDirectories("/d").ok());
    fs_ = std::make_unique<TContainerFileSystem>(&faults_, "/d/c", kModeCreate);
  }
  TContainerFileSystem* fs() { return fs_.get(); }
  void Arm(int64_t n) {
    armed_at_ = faults_.CallCount(test_support::FaultKind::kWrite);
    if (n > 0) faults_.FailNth(test_support::FaultKind::kWrite, n);
  }
  int64_t WritesSinceArmed() {
    return faults_.CallCount(test_support::FaultKind::kWrite) - armed_at_;
  }
  bool Injected() {
    return faults_.InjectedCount(test_support::FaultKind::kWrite) > 0;
  }
  void ClearFault() { faults_.ClearAll(); }
  std::string Reread(const std::string& name) {
    faults_.ClearAll();
    fs_.reset();
    fs_ = std::make_unique<TContainerFileSystem>(&faults_, "/d/c", kModeRead);
    return ReadWhole(fs_.get(), name);
  }

 private:
  test_support::MemoryEnv memory_;
  test_support::FaultInjectionEnv faults_;
  std::unique_ptr<TContainerFileSystem> fs_;
  int64_t armed_at_ = 0;
};

// Shrinking a compressed stream cuts its stored bytes behind the blocks it
// keeps. A map-page write that fails during that cut leaves the file at its
// new size (the container reports it all the same): the shrink goes on and
// is not reported as failed. Every write of the shrink fails once in turn.
TEST(StreamFaults, FailedCutDoesNotFailACompletedShrink) {
  const std::string data = Text(600000);
  const int64_t new_size = 524288 + 10;
  int64_t writes = 0;
  int completed_despite_failure = 0;
  for (int64_t n = 0; n == 0 || n <= writes; ++n) {
    SCOPED_TRACE(n);
    FaultyContainer c;
    {
      TCFSFileStream s(c.fs(), "f", kModeCreate, "", "", "", 1);
      s.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    }
    c.Arm(n);
    bool write_error = false;
    try {
      TCFSFileStream s(c.fs(), "f", kModeReadWrite);
      s.SetSize(new_size);
    } catch (const platform::EWriteError&) {
      write_error = true;
    } catch (const platform::Exception&) {
    }
    if (n == 0) writes = c.WritesSinceArmed();
    const bool injected = n > 0 && c.Injected();
    std::string got;
    try {
      got = c.Reread("f");
    } catch (const platform::Exception&) {
      continue;  // a block rewritten in place was cut short
    }
    const bool at_new_size = got == data.substr(0, new_size);
    EXPECT_FALSE(write_error && at_new_size)
        << "a shrink that took effect was reported as failed";
    if (injected && !write_error && at_new_size) ++completed_despite_failure;
  }
  // The shrink writes more than five pages (each page, header and data, in
  // one write).
  EXPECT_GT(writes, 5);
  EXPECT_GT(completed_despite_failure, 0);
}

// ---------------------------------------------------------------------------
// Stored bytes against packing every write through.

// One step of a write pattern. kWrite writes `value` bytes of text (seed)
// in one call; kSeek goes to `value` (negative: that far before the end);
// kSetSize sets the size; kRead reads `value` bytes; kFlush flushes;
// kReopen destroys the streams and opens the files again read/write.
struct Step {
  enum Kind { kWrite, kSeek, kSetSize, kRead, kFlush, kReopen } kind;
  int64_t value = 0;
  uint32_t seed = 0;
};

constexpr int64_t kBs = 524288;  // the block size of codes 1, 6 and 7

std::vector<Step> Chunks(int64_t total, int64_t chunk, uint32_t seed) {
  std::vector<Step> steps;
  for (int64_t at = 0; at < total; at += chunk) {
    steps.push_back({Step::kWrite, std::min(chunk, total - at), seed++});
  }
  return steps;
}

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct Pattern {
  const char* name;
  std::vector<Step> steps;
};

std::vector<Pattern> WritePatterns() {
  using S = Step;
  return {
      {"chunked", Chunks(13 * 100003, 100003, 1)},
      {"pieces across a block end",
       Join({{{S::kWrite, kBs - 5000, 2}},
             Chunks(20 * 997, 997, 3),
             {{S::kWrite, kBs - 20 * 997 + 5000, 4}, {S::kWrite, 1, 5}}})},
      {"last block full, then written inside",
       {{S::kWrite, 2 * kBs, 6},
        {S::kSeek, 2 * kBs - 3000},
        {S::kWrite, 1000, 7},
        {S::kWrite, 1000, 8},
        {S::kSeek, -10},
        {S::kWrite, 300000, 9}}},
      {"earlier block grows, written twice", Join({Chunks(1300000, 400000, 10),
                                                   {{S::kSeek, 1000},
                                                    {S::kWrite, 5000, 99},
                                                    {S::kWrite, 3000, 98},
                                                    {S::kSeek, kBs - 100},
                                                    {S::kWrite, 300, 97},
                                                    {S::kSeek, -1},
                                                    {S::kWrite, 50000, 11}}})},
      {"earlier block shrinks, leaving a gap",
       Join({Chunks(1200000, 300000, 12),
             {{S::kSeek, 1000},
              {S::kWrite, 5000, 0},
              {S::kSeek, 2 * kBs + 10},
              {S::kWrite, 100, 13},
              {S::kSeek, -1},
              {S::kWrite, 70000, 14}}})},
      {"set size shrink and grow", Join({Chunks(1300000, 650000, 15),
                                         {{S::kSetSize, kBs + 10},
                                          {S::kSeek, -1},
                                          {S::kWrite, 5000, 16},
                                          {S::kSetSize, 2 * kBs},
                                          {S::kSetSize, kBs},
                                          {S::kWrite, 100, 17},
                                          {S::kSeek, 3 * kBs + 7},
                                          {S::kWrite, 10, 18},
                                          {S::kWrite, 1000, 19},
                                          {S::kSetSize, 3 * kBs + 500},
                                          {S::kSetSize, 0},
                                          {S::kWrite, 3000, 20}}})},
      {"reopen and append",
       {{S::kWrite, 700000, 21},
        {S::kReopen},
        {S::kSeek, -1},
        {S::kWrite, 100003, 22},
        {S::kWrite, 100003, 23},
        {S::kWrite, 100003, 24},
        {S::kReopen},
        {S::kSeek, 1000000 - 10},
        {S::kWrite, 20, 25},
        {S::kSeek, 0},
        {S::kRead, 100},
        {S::kReopen},
        {S::kSeek, -1},
        {S::kWrite, 1, 26}}},
      {"a long write after short ones",
       Join({Chunks(3000, 1000, 31),
             {{S::kWrite, 1100000, 32}, {S::kWrite, 10, 33}}})},
      {"reads and flushes between writes",
       {{S::kWrite, 600000, 27},
        {S::kSeek, 0},
        {S::kRead, 1000},
        {S::kSeek, -1},
        {S::kWrite, 1000, 28},
        {S::kFlush},
        {S::kSeek, kBs - 500},
        {S::kRead, 1500},
        {S::kWrite, 100, 29},
        {S::kSeek, -1},
        {S::kWrite, 600000, 30},
        {S::kFlush},
        {S::kFlush}}},
  };
}

class StoredBytesTest : public StreamTest,
                        public ::testing::WithParamInterface<int> {};

// Every pattern leaves the stored bytes a write-through stream leaves, and
// reads back what was written (also read before closing).
TEST_P(StoredBytesTest, MatchWritingThrough) {
  const uint8_t code = static_cast<uint8_t>(GetParam());
  for (const Pattern& pattern : WritePatterns()) {
    SCOPED_TRACE(pattern.name);
    auto stream = std::make_unique<TCFSFileStream>(
        fs_.get(), "new", kModeCreate, "", "", "", code);
    // Without compression the stored bytes are the content itself; the
    // reference then only follows along in a compressed file.
    auto reference = std::make_unique<test_util::WriteThroughStream>(
        fs_.get(), "ref", kModeCreate, code == 0 ? 1 : code);
    std::string model;
    int64_t at = 0;
    auto seek = [&](int64_t to) {
      at = stream->Seek(to, platform::TSeekOrigin::soBeginning);
      reference->Seek(to, platform::TSeekOrigin::soBeginning);
    };
    for (const Step& step : pattern.steps) {
      switch (step.kind) {
        case Step::kWrite: {
          const std::string text =
              Text(static_cast<size_t>(step.value), step.seed);
          const auto n = static_cast<int32_t>(text.size());
          stream->WriteBuffer(text.data(), n);
          reference->WriteBuffer(text.data(), n);
          if (static_cast<int64_t>(model.size()) < at + n) {
            model.resize(static_cast<size_t>(at + n), '\0');
          }
          model.replace(static_cast<size_t>(at), text.size(), text);
          at += n;
          break;
        }
        case Step::kSeek:
          seek(step.value >= 0
                   ? step.value
                   : static_cast<int64_t>(model.size()) + step.value + 1);
          break;
        case Step::kSetSize:
          stream->SetSize(step.value);
          reference->SetSize(step.value);
          model.resize(static_cast<size_t>(step.value), '\0');
          at = stream->Position();
          ASSERT_EQ(reference->Position(), at);
          break;
        case Step::kRead: {
          std::string got(static_cast<size_t>(step.value), '\0');
          stream->ReadBuffer(got.data(), static_cast<int32_t>(got.size()));
          EXPECT_EQ(got, model.substr(static_cast<size_t>(at), got.size()));
          at += step.value;
          reference->Seek(at, platform::TSeekOrigin::soBeginning);
          break;
        }
        case Step::kFlush:
          stream->Flush();
          break;
        case Step::kReopen:
          stream.reset();
          reference.reset();
          stream = std::make_unique<TCFSFileStream>(fs_.get(), "new",
                                                    kModeReadWrite);
          reference = std::make_unique<test_util::WriteThroughStream>(
              fs_.get(), "ref", kModeReadWrite);
          at = 0;
          break;
      }
      ASSERT_EQ(stream->Size(), static_cast<int64_t>(model.size()));
    }
    std::string before_close(model.size(), '\0');
    stream->Seek(0, platform::TSeekOrigin::soBeginning);
    if (!model.empty()) {
      stream->ReadBuffer(before_close.data(),
                         static_cast<int32_t>(before_close.size()));
    }
    EXPECT_TRUE(before_close == model);
    stream.reset();
    reference.reset();
    EXPECT_TRUE(Raw("new") == (code == 0 ? model : Raw("ref")));
    EXPECT_TRUE(Get("new") == model);
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, StoredBytesTest, ::testing::Values(1, 7, 6, 0),
                         CodeName);

// ---------------------------------------------------------------------------
// Failures while packing is deferred.

// One failing operation on a compressed stream (code 1, 512 KB blocks):
// `setup` runs without faults, then `op` runs with the nth container write
// failing. The failure raises from op itself, unless the container passes
// over it (a cut of bytes that are never read), and then op has its whole
// effect. A Flush once the fault is gone stores everything: the file reads
// back as one of `after_retry`. Without that Flush (the stream is destroyed
// at once) the destructor stores nothing more, and the file reads back as
// one of `unflushed`: the stored form before op, or after it when the
// failure came after the last stored write that counts. Where op rewrites a
// stored block in place, a failure may leave the file damaged instead
// (`unflushed` empty).
// Without compression (code 0), writes gathered in memory are stored in
// one container write that may fail part way: without the retry, the file
// holds a prefix of what was written (`unflushed` then holds the whole).
// A caller that goes on writing once the fault is gone (a write at the end,
// then the stream destroyed without Flush) has those bytes stored as well:
// the file reads back as one of `after_retry` followed by them.
struct FaultCase {
  const char* name;
  std::function<void(TCFSFileStream&)> setup;
  std::function<void(TCFSFileStream&)> op;
  std::vector<std::string> after_retry;  // the last: op's whole effect
  std::vector<std::string> unflushed;
  uint8_t code = 1;
};

void WriteInPieces(TCFSFileStream& s, const std::string& bytes, size_t piece) {
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    s.WriteBuffer(bytes.data() + at, static_cast<int32_t>(n));
  }
}

std::vector<FaultCase> FaultCases(const std::string& data) {
  auto write = [](TCFSFileStream& s, const std::string& bytes) {
    s.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  };
  const std::string first = data.substr(0, 600000);
  std::string patched = data.substr(0, 610000);
  patched.replace(100, 50, std::string(50, 'P'));
  return {
      {"flush of a new last block",
       [=](auto& s) { write(s, first); },
       [](auto& s) { s.Flush(); },
       {first},
       {data.substr(0, kBs), first}},
      {"write that completes the pending block",
       [=](auto& s) { write(s, data.substr(0, 300000)); },
       [=](auto& s) { write(s, data.substr(300000, 300000)); },
       {first},
       {std::string(), data.substr(0, kBs)}},
      {"write into an earlier block",
       [=](auto& s) {
         write(s, first);
         s.Flush();
         write(s, data.substr(600000, 10000));
       },
       [=](auto& s) {
         s.Seek(100, platform::TSeekOrigin::soBeginning);
         write(s, std::string(50, 'P'));
       },
       {data.substr(0, 610000), patched},
       {}},
      {"shrink",
       [=](auto& s) { write(s, data.substr(0, 1200000)); },
       [](auto& s) { s.SetSize(600000); },
       {data.substr(0, 1200000), first},
       {}},
      {"pieces without compression, flushed",
       [=](auto& s) { WriteInPieces(s, data.substr(0, 300000), 10000); },
       [](auto& s) { s.Flush(); },
       {data.substr(0, 300000)},
       {data.substr(0, 300000)},
       0},
      {"pieces without compression, stored by a write",
       [=](auto& s) { WriteInPieces(s, data.substr(0, 1040000), 10000); },
       [=](auto& s) { write(s, data.substr(1040000, 10000)); },
       {data.substr(0, 1050000)},
       {data.substr(0, 1050000)},
       0},
  };
}

bool OneOf(const std::string& got, const std::vector<std::string>& set) {
  return std::find(set.begin(), set.end(), got) != set.end();
}

TEST(StreamFaults, FailuresRaiseWhereTheyHappenAndFlushStoresOnRetry) {
  const std::string data = Text(1300000, 5);
  const std::string more = Text(1000, 77);
  // What follows op once the fault is gone.
  enum class Then { kFlush, kClose, kWriteOn };
  for (const FaultCase& f : FaultCases(data)) {
    SCOPED_TRACE(f.name);
    std::vector<std::string> written_on;
    for (const std::string& r : f.after_retry) written_on.push_back(r + more);
    int64_t writes = 0;
    int raised = 0;
    int64_t step = 1;  // every write; about 50 of them for a long op
    for (int64_t n = 0; n == 0 || n <= writes; n += step) {
      for (const Then then : {Then::kFlush, Then::kClose, Then::kWriteOn}) {
        if (n == 0 && then != Then::kFlush) continue;
        SCOPED_TRACE(testing::Message()
                     << "write " << n << " then " << static_cast<int>(then));
        FaultyContainer c;
        bool threw = false;
        {
          TCFSFileStream s(c.fs(), "f", kModeCreate, "", "", "", f.code);
          f.setup(s);
          c.Arm(n);
          try {
            f.op(s);
          } catch (const platform::Exception&) {
            threw = true;
            ++raised;
          }
          if (n == 0) {
            writes = c.WritesSinceArmed();
            step = std::max<int64_t>(1, writes / 50);
          }
          c.ClearFault();
          if (then == Then::kFlush) s.Flush();
          if (then == Then::kWriteOn) {
            s.Seek(0, platform::TSeekOrigin::soEnd);
            s.WriteBuffer(more.data(), static_cast<int32_t>(more.size()));
          }
        }
        std::string got;
        try {
          got = c.Reread("f");
        } catch (const platform::Exception& e) {
          EXPECT_TRUE(then == Then::kClose && f.unflushed.empty())
              << e.Message();
          continue;
        }
        if (then == Then::kWriteOn) {
          EXPECT_TRUE(threw ? OneOf(got, written_on) : got == written_on.back())
              << got.size() << " bytes";
        } else if (!threw) {
          EXPECT_TRUE(got == f.after_retry.back()) << got.size() << " bytes";
        } else if (then == Then::kFlush) {
          EXPECT_TRUE(OneOf(got, f.after_retry)) << got.size() << " bytes";
        } else if (f.code == 0) {
          EXPECT_TRUE(f.unflushed[0].starts_with(got))
              << got.size() << " bytes";
        } else if (!f.unflushed.empty()) {
          EXPECT_TRUE(OneOf(got, f.unflushed)) << got.size() << " bytes";
        }
      }
    }
    EXPECT_GT(writes, 2);
    // Most failures raise, with and without retry.
    EXPECT_GT(raised, writes / step);
  }
}

// ---------------------------------------------------------------------------
// Several opens of one file.

// One open of the file under test: a stream, or (without compression) a
// container handle, and where it stands.
struct OpenOfFile {
  std::unique_ptr<TCFSFileStream> stream;
  int32_t handle = -1;
  bool writable = false;
  int64_t position = 0;
};

class SharedOpensTest : public StreamTest,
                        public ::testing::WithParamInterface<int> {};

// Every open of a file sees every byte a writer was told it wrote, as if
// each Write reached the container at once. Streams (read/write and read
// only) and, without compression, container handles open, write, read,
// seek, resize, flush and close at random; every read and every size is
// compared with a model of the file. With compression, the bytes a
// container handle reads must be a whole stored form of the model (they
// are copied to another file and read back through a stream); without,
// they are the model itself.
TEST_P(SharedOpensTest, EveryOpenSeesEveryWrittenByte) {
  const auto code = static_cast<uint8_t>(GetParam());
  const bool packed = code != 0;
  constexpr int kSeeds = 10;
  constexpr int kSteps = 120;
  constexpr size_t kMaxOpens = 4;
  for (int seed = 1; seed <= kSeeds; ++seed) {
    test_util::Rng rng(static_cast<uint64_t>(seed) * 1000 + code);
    const std::string name = "\\f" + std::to_string(seed);
    std::string model;
    std::vector<OpenOfFile> opens;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    const auto size = [&] { return static_cast<int64_t>(model.size()); };

    auto open = [&](bool create) {
      OpenOfFile o;
      const int64_t kind = create ? 0 : rng.Below(4);
      if (kind == 3 && !packed) {
        o.handle = fs_->FileOpen(name, kModeReadWrite);
        o.writable = true;
        EXPECT_GE(o.handle, 0);
      } else {
        o.writable = kind != 2;
        const int32_t mode = create       ? kModeCreate
                             : o.writable ? kModeReadWrite
                                          : kModeRead;
        o.stream = std::make_unique<TCFSFileStream>(fs_.get(), name, mode, "",
                                                    "", "", code);
      }
      opens.push_back(std::move(o));
    };
    auto close = [&](size_t i) {
      if (opens[i].handle >= 0) fs_->FileClose(opens[i].handle);
      opens.erase(opens.begin() + static_cast<std::ptrdiff_t>(i));
    };
    auto seek = [&](OpenOfFile& o, int64_t to) {
      o.position = o.stream
                       ? o.stream->Seek(to, platform::TSeekOrigin::soBeginning)
                       : fs_->FileSeek(o.handle, 0, to);
      EXPECT_EQ(o.position, to);
    };
    auto write = [&](OpenOfFile& o, const std::string& bytes) {
      const auto n = static_cast<int32_t>(bytes.size());
      if (o.stream) {
        o.stream->WriteBuffer(bytes.data(), n);
      } else {
        EXPECT_EQ(fs_->FileWrite(o.handle, bytes.data(), n), n);
      }
      const auto at = static_cast<size_t>(o.position);
      if (model.size() < at + bytes.size()) model.resize(at + bytes.size());
      model.replace(at, bytes.size(), bytes);
      o.position += n;
    };
    auto read = [&](OpenOfFile& o, int32_t n) {
      std::string got(static_cast<size_t>(n), '\0');
      const int32_t r = o.stream ? o.stream->Read(got.data(), n)
                                 : fs_->FileRead(o.handle, got.data(), n);
      const std::string want =
          o.position < size() ? model.substr(static_cast<size_t>(o.position),
                                             static_cast<size_t>(n))
                              : std::string();
      got.resize(static_cast<size_t>(std::max(r, 0)));
      EXPECT_TRUE(got == want)
          << "read " << got.size() << " of " << n << " bytes at " << o.position
          << ", want " << want.size() << ", size " << size();
      o.position += std::max(r, 0);
    };
    auto set_size = [&](OpenOfFile& o, int64_t new_size) {
      if (o.stream) {
        o.stream->SetSize(new_size);
        o.position = o.stream->Position();
      } else {
        EXPECT_EQ(fs_->FileSetSize(o.handle, new_size), new_size);
        o.position = new_size;
      }
      model.resize(static_cast<size_t>(new_size), '\0');
    };
    // What a container handle opened now reads: the model itself, or a
    // stored form that reads back as the model.
    auto check_stored = [&] {
      const int32_t h = fs_->FileOpen(name, kModeRead);
      ASSERT_GE(h, 0);
      std::string raw(
          static_cast<size_t>(std::max<int64_t>(fs_->FileGetSize(h), 0)), '\0');
      EXPECT_EQ(fs_->FileRead(h, raw.data(), static_cast<int32_t>(raw.size())),
                static_cast<int32_t>(raw.size()));
      fs_->FileClose(h);
      if (packed) {
        PutRaw("\\copy", raw);
        EXPECT_TRUE(Get("\\copy") == model) << "stored form of " << size();
      } else {
        EXPECT_TRUE(raw == model) << raw.size() << " stored of " << size();
      }
    };
    auto pick = [&](bool writable) -> OpenOfFile* {
      std::vector<OpenOfFile*> fit;
      for (OpenOfFile& o : opens) {
        if (!writable || o.writable) fit.push_back(&o);
      }
      if (fit.empty()) return nullptr;
      return fit[static_cast<size_t>(rng.Below(int64_t(fit.size())))];
    };

    open(true);
    for (int step = 0; step < kSteps && !HasFailure(); ++step) {
      SCOPED_TRACE(testing::Message() << "step " << step);
      if (opens.empty()) open(false);
      const int64_t op = rng.Below(100);
      if (op < 7) {
        if (opens.size() < kMaxOpens) open(false);
      } else if (op < 13) {
        close(static_cast<size_t>(rng.Below(int64_t(opens.size()))));
      } else if (op < 45) {
        OpenOfFile* o = pick(true);
        if (o == nullptr) continue;
        // Without compression a write starts inside the file or at its end
        // (bytes behind a shrunk end keep what their page held).
        const int64_t limit = packed ? size() + 3000 : size();
        if (!rng.OneIn(2) || o->position > limit) {
          seek(*o, rng.OneIn(2) ? size() : rng.Below(limit + 1));
        }
        const int64_t r = rng.Below(100);
        const int64_t n = r < 2    ? 100000 + rng.Below(600000)
                          : r < 30 ? 4000 + rng.Below(60000)
                                   : 1 + rng.Below(4000);
        write(*o, rng.Bytes(static_cast<size_t>(n)));
      } else if (op < 72) {
        OpenOfFile* o = pick(false);
        if (!rng.OneIn(2)) seek(*o, rng.Below(size() + 10));
        read(*o,
             static_cast<int32_t>(1 + rng.Below(rng.OneIn(5) ? 700000 : 5000)));
      } else if (op < 78) {
        OpenOfFile* o = pick(true);
        if (o == nullptr) continue;
        set_size(*o, rng.Below(size() + (packed ? 5000 : 1)));
      } else if (op < 86) {
        OpenOfFile* o = pick(false);
        if (o->stream && o->writable) o->stream->Flush();
      } else if (op < 93) {
        check_stored();
      } else {
        // A stream opened now, read whole, and closed again.
        EXPECT_TRUE(Get(name) == model) << "opened anew, size " << size();
      }
      for (OpenOfFile& o : opens) {
        const int64_t seen =
            o.stream ? o.stream->Size() : fs_->FileGetSize(o.handle);
        EXPECT_EQ(seen, size());
      }
    }
    while (!opens.empty()) close(opens.size() - 1);
    EXPECT_TRUE(Get(name) == model) << "after closing, size " << size();
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, SharedOpensTest, ::testing::Values(0, 1),
                         CodeName);

}  // namespace
}  // namespace container
