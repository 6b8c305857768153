#include "container/page_file.h"

#include <gtest/gtest.h>

#include <string>

#include "container/container_messages.h"
#include "container/internal/container_test_support.h"
#include "container/internal/page_crypto.h"
#include "platform/base/errors.h"
#include "testing/byte_builder.h"
#include "testing/fault_injection_env.h"
#include "testing/matchers.h"
#include "testing/memory_env.h"

namespace container {
namespace {

using test_support::ByteBuilder;
using test_support::FaultKind;
using test_util::Logical;
using test_util::PutImage;

// The header of a new 4096-byte-page container without a password. The
// checksum is the exclusive-or of the words at 12 (3F8E147Bh, the version),
// 228 (10000000h: page size straddling), 232 (00080000h) and 236 and 248
// (00010000h each, cancelling): 2F86147Bh.
std::string NewHeaderImage() {
  return ByteBuilder()
      .Hex("41 4E 41 4E 09 0A 1F 15  # signature")
      .U32(0x2F86147B)  // checksum
      .U32(0x3F8E147B)  // version 1.11
      .I32(0)           // user version
      .Zeros(208)       // reserved
      .U8(0)            // encrypted
      .U8(0)            // default compression
      .I32(4096)        // page size
      .I32(8)           // extent page count
      .I32(1)           // first data page
      .I32(0)           // GAM page count
      .I32(0)           // PFS page count
      .I32(1)           // page count
      .Zeros(172)       // password record
      .I32(0)           // dir page count
      .I32(0)           // first dir page
      .I32(0)           // dir item count
      .Build();
}

class PageFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.CreateDirectories("/d").ok()); }
  std::unique_ptr<TPageFileManager> Create(int32_t page_size = 4096) {
    return std::make_unique<TPageFileManager>(&env_, "/d/c", kModeCreate, "",
                                              "", "", false, page_size, 8, -1);
  }
  std::unique_ptr<TPageFileManager> Open(int32_t mode = kModeReadWrite) {
    return std::make_unique<TPageFileManager>(&env_, "/d/c", mode, "", "", "",
                                              false, 4096, 8, -1);
  }
  test_support::MemoryEnv env_;
};

TEST_F(PageFileTest, NewContainerIsTheBareHeader) {
  auto pf = Create();
  EXPECT_EQ(pf->Header().PageCount(), 1);
  EXPECT_EQ(Logical(env_, "/d/c"), NewHeaderImage());
}

TEST_F(PageFileTest, OpensHandBuiltHeader) {
  PutImage(&env_, "/d/c", NewHeaderImage());
  auto pf = Open();
  EXPECT_EQ(pf->PageSize(), 4096);
  EXPECT_EQ(pf->Header().ExtentPageCount(), 8);
  EXPECT_EQ(pf->PageDataSize(), 4064);
  EXPECT_EQ(pf->PageOffset(3), 3 * 4096);
}

TEST_F(PageFileTest, EveryCoveredByteIsChecked) {
  const std::string good = NewHeaderImage();
  for (size_t at = 0; at < good.size(); ++at) {
    SCOPED_TRACE(at);
    std::string bad = good;
    bad[at] = static_cast<char>(bad[at] ^ 0x01);
    PutImage(&env_, "/d/c", bad);
    if (at == 436 || at == 437) {
      EXPECT_NO_THROW(Open());
    } else {
      EXPECT_THROW(Open(), platform::Exception);
    }
  }
}

TEST_F(PageFileTest, FlippedFieldGivesHeaderMessage) {
  std::string bad = NewHeaderImage();
  bad[230] ^= 0x10;  // page size
  PutImage(&env_, "/d/c", bad);
  EXPECT_THROW_MESSAGE(Open(), platform::Exception, msg::kInvalidHeader);
}

TEST_F(PageFileTest, ImpossibleGeometryWithValidChecksumIsRefused) {
  struct Case {
    size_t offset;
    int32_t value;
  };
  const Case cases[] = {{230, 0},       {230, 100}, {230, 1 << 30}, {234, 0},
                        {234, 1 << 20}, {238, 2},   {250, 0},       {426, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    ByteBuilder image;
    image.Bytes(NewHeaderImage());
    image.PatchU32(c.offset, static_cast<uint32_t>(c.value));
    TContainerHeader h;
    std::string bytes = image.Build();
    std::copy(bytes.begin(), bytes.end(), h.Bytes());
    h.UpdateChecksum();
    PutImage(&env_, "/d/c",
             std::string(reinterpret_cast<const char*>(h.Bytes()),
                         kContainerHeaderSize));
    EXPECT_THROW_MESSAGE(Open(), platform::Exception, msg::kInvalidHeader);
  }
}

TEST_F(PageFileTest, PageSizeAndExtentChecks) {
  EXPECT_THROW_MESSAGE(
      Create(543), platform::Exception,
      "TPageFileManager.Create - page size should be >= 544bytes .");
  EXPECT_NO_THROW(Create(544));
  EXPECT_THROW_MESSAGE(
      TPageFileManager(&env_, "/d/x", kModeCreate, "", "", "", false, 4096, 0,
                       -1),
      platform::Exception,
      "TPageFileManager.Create - extent page count should be >= 1 Page.");
}

TEST_F(PageFileTest, MissingAndShortFiles) {
  EXPECT_THROW_MESSAGE(TPageFileManager(&env_, "/d/none", kModeReadWrite, "",
                                        "", "", false, 4096, 8, -1),
                       platform::Exception, "File '/d/none' not found");
  PutImage(&env_, "/d/c", NewHeaderImage().substr(0, 437));
  EXPECT_THROW(Open(), platform::Exception);
  // A new container in a folder that does not exist says so.
  EXPECT_THROW_MESSAGE(TPageFileManager(&env_, "/nowhere/c", kModeCreate, "",
                                        "", "", false, 4096, 8, -1),
                       platform::Exception,
                       "File /nowhere/c cannot be created.");
}

TEST_F(PageFileTest, PagesRoundTripWithCodes) {
  auto pf = Create();
  ASSERT_TRUE(pf->AddPages(3));
  EXPECT_EQ(pf->Header().PageCount(), 4);
  EXPECT_EQ(pf->File().Size(), 4 * 4096);

  TPageRecord rec = NewPageBuffer(pf->PageDataSize());
  rec.page_type = 6;
  rec.next_page = 3;
  for (size_t i = 0; i < rec.data.size(); ++i) rec.data[i] = uint8_t(i * 7);
  ASSERT_TRUE(pf->WritePage(rec, 2, "", -1));
  TPageRecord back = NewPageBuffer(pf->PageDataSize());
  ASSERT_TRUE(pf->ReadPage(back, 2, false, "", -1));
  EXPECT_EQ(back.data, rec.data);
  EXPECT_EQ(back.next_page, 3);
  EXPECT_EQ(back.page_type, 6);
  EXPECT_EQ(back.checksum, rec.checksum);

  // Header-only read and write keep the data.
  TPageRecord head;
  ASSERT_TRUE(pf->ReadPage(head, 2, true, "", 0));
  head.next_page = -1;
  ASSERT_TRUE(pf->WritePage(head, 2, "", 0));
  ASSERT_TRUE(pf->ReadPage(back, 2, false, "", -1));
  EXPECT_EQ(back.next_page, -1);
  EXPECT_EQ(back.data, rec.data);

  // Page numbers outside the file.
  EXPECT_FALSE(pf->ReadPage(back, 0, false, "", -1));
  EXPECT_EQ(pf->LastError(), -7);
  EXPECT_FALSE(pf->ReadPage(back, 4, false, "", -1));
  EXPECT_EQ(pf->LastError(), -7);
  EXPECT_FALSE(pf->WritePage(rec, 4, "", -1));
  EXPECT_EQ(pf->LastError(), -8);

  // A page past the physical end gives the short-read codes.
  pf->File().SetSize(3 * 4096 + 100);
  EXPECT_FALSE(pf->ReadPage(back, 3, false, "", -1));
  EXPECT_EQ(pf->LastError(), -9);
  pf->File().SetSize(3 * 4096 + 10);
  EXPECT_FALSE(pf->ReadPage(back, 3, false, "", -1));
  EXPECT_EQ(pf->LastError(), -7);
}

// Pages written through a run land as one WritePage call each would put
// them; whole pages that follow one another go out in one write.
TEST_F(PageFileTest, WriteRunGathersPagesThatFollowOneAnother) {
  test_support::FaultInjectionEnv faults(&env_);
  auto make = [&](const std::string& name) {
    auto pf = std::make_unique<TPageFileManager>(&faults, name, kModeCreate, "",
                                                 "", "", false, 4096, 8, -1);
    EXPECT_TRUE(pf->AddPages(8));
    return pf;
  };
  struct Page {
    int32_t no;
    int32_t size;
  };
  // 2-4 one run; 6 and the short 7 another (a short page may end a run);
  // 8 cannot follow the short page; 5 comes after the run of 8.
  const Page pages[] = {{2, -1},  {3, -1}, {4, -1}, {6, -1},
                        {7, 100}, {8, -1}, {5, -1}};
  auto page_of = [](int32_t no) {
    TPageRecord rec = NewPageBuffer(4064);
    rec.page_type = 6;
    rec.next_page = no + 1;
    for (size_t i = 0; i < rec.data.size(); ++i) rec.data[i] = uint8_t(i + no);
    return rec;
  };
  auto one_by_one = make("/d/one");
  for (const Page& p : pages) {
    TPageRecord rec = page_of(p.no);
    ASSERT_TRUE(one_by_one->WritePage(rec, p.no, "", p.size));
  }
  auto gathered = make("/d/run");
  const int64_t before = faults.CallCount(FaultKind::kWrite);
  TPageWriteRun run(*gathered);
  for (const Page& p : pages) {
    TPageRecord rec = page_of(p.no);
    ASSERT_TRUE(run.Add(rec, p.no, "", p.size));
  }
  ASSERT_TRUE(run.Flush());
  EXPECT_EQ(faults.CallCount(FaultKind::kWrite) - before, 4);
  EXPECT_EQ(Logical(env_, "/d/run"), Logical(env_, "/d/one"));
}

TEST_F(PageFileTest, WriteRunReportsThePageThatFailed) {
  test_support::FaultInjectionEnv faults(&env_);
  auto pf = std::make_unique<TPageFileManager>(&faults, "/d/c", kModeCreate, "",
                                               "", "", false, 4096, 8, -1);
  ASSERT_TRUE(pf->AddPages(4));
  TPageRecord rec = NewPageBuffer(pf->PageDataSize());
  rec.data[0] = 1;
  {
    // A failed write fails the run from its first page on; nothing more
    // is written after it.
    TPageWriteRun run(*pf);
    ASSERT_TRUE(run.Add(rec, 2, "", -1));
    ASSERT_TRUE(run.Add(rec, 3, "", -1));
    faults.FailNth(FaultKind::kWrite, 1);
    EXPECT_FALSE(run.Flush());
    EXPECT_EQ(run.FailedPage(), 2);
    EXPECT_EQ(pf->LastError(), -8);
    faults.ClearAll();
    const int64_t writes = faults.CallCount(FaultKind::kWrite);
    EXPECT_FALSE(run.Add(rec, 4, "", -1));
    EXPECT_FALSE(run.Flush());
    EXPECT_EQ(faults.CallCount(FaultKind::kWrite), writes);
  }
  {
    // A refused page: the pages before it are written, the code is its own.
    TPageWriteRun run(*pf);
    rec.data[0] = 2;
    ASSERT_TRUE(run.Add(rec, 2, "", -1));
    EXPECT_FALSE(run.Add(rec, 9, "", -1));
    EXPECT_EQ(run.FailedPage(), 9);
    EXPECT_EQ(pf->LastError(), -8);
    TPageRecord back = NewPageBuffer(pf->PageDataSize());
    ASSERT_TRUE(pf->ReadPage(back, 2, false, "", -1));
    EXPECT_EQ(back.data[0], 2);
  }
}

TEST_F(PageFileTest, EncryptedPagesAreNeverTakenAsPlain) {
  auto pf = Create();
  ASSERT_TRUE(pf->AddPages(2));
  TPageRecord rec = NewPageBuffer(pf->PageDataSize());
  rec.encryption = 7;
  EXPECT_THROW_MESSAGE(pf->WritePage(rec, 1, "", -1), platform::Exception,
                       msg::kUnknownEncryption);
  // Mark a stored page as coded with an unknown and with the page cipher.
  rec.encryption = 0;
  ASSERT_TRUE(pf->WritePage(rec, 1, "", -1));
  // Without the page cipher type 1 cannot be read as plain either.
  std::vector<uint8_t> types = {7};
  if (!internal::PageCryptoAvailable()) types.push_back(1);
  for (uint8_t type : types) {
    SCOPED_TRACE(type);
    TPageRecord head;
    ASSERT_TRUE(pf->ReadPage(head, 1, true, "", 0));
    head.encryption = type;
    ASSERT_TRUE(pf->WritePage(head, 1, "", 0));
    TPageRecord back = NewPageBuffer(pf->PageDataSize());
    EXPECT_FALSE(pf->ReadPage(back, 1, false, "key", -1));
    EXPECT_EQ(pf->LastError(), -12);
    EXPECT_TRUE(pf->ReadPage(back, 1, true, "key", -1));  // raw
  }
}

TEST_F(PageFileTest, ReadOnlyNeverWritesHeader) {
  { auto pf = Create(); }
  const std::string before = Logical(env_, "/d/c");
  auto pf = Open(kModeRead);
  EXPECT_TRUE(pf->ReadOnly());
  pf->Header().SetUserVersion(5);
  pf->SaveHeader();
  EXPECT_EQ(Logical(env_, "/d/c"), before);
}

}  // namespace
}  // namespace container
