#include "container/free_space.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "container/container_messages.h"
#include "platform/base/errors.h"
#include "testing/fault_injection_env.h"
#include "testing/matchers.h"
#include "testing/memory_env.h"

namespace container {
namespace {

using Pages = std::vector<int32_t>;

class FreeSpaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.CreateDirectories("/d").ok());
    pf_ = std::make_unique<TPageFileManager>(&env_, "/d/c", kModeCreate, "", "",
                                             "", false, 4096, 8, -1);
    fsm_ = std::make_unique<TFreeSpaceManager>(pf_.get());
  }
  void Reopen() {
    fsm_.reset();
    pf_.reset();
    pf_ = std::make_unique<TPageFileManager>(&env_, "/d/c", kModeReadWrite, "",
                                             "", "", false, 4096, 8, -1);
    fsm_ = std::make_unique<TFreeSpaceManager>(pf_.get());
  }
  Pages Get(int32_t count, int32_t hint, bool uniform) {
    Pages pages;
    EXPECT_TRUE(fsm_->GetPages(count, hint, pages, uniform));
    return pages;
  }
  test_support::MemoryEnv env_;
  std::unique_ptr<TPageFileManager> pf_;
  std::unique_ptr<TFreeSpaceManager> fsm_;
};

TEST_F(FreeSpaceTest, GeometryOf4096BytePages) {
  EXPECT_EQ(fsm_->ExtentsPerPFSPage(), 4064);
  EXPECT_EQ(fsm_->ExtentsPerGAMPage(), 32512);
  EXPECT_EQ(fsm_->ExtentCount(), 0);
}

TEST_F(FreeSpaceTest, FirstPageOfNewContainerIsPage4) {
  EXPECT_EQ(Get(1, 1, false), (Pages{4}));
  EXPECT_EQ(pf_->Header().PageCount(), 9);
  EXPECT_EQ(pf_->File().Size(), 9 * 4096);
  EXPECT_EQ(fsm_->FreeExtentCount(), 0);
  EXPECT_EQ(fsm_->MixedExtentCount(), 1);
  EXPECT_EQ(fsm_->PFSPageMap(), (Pages{1}));
  EXPECT_EQ(fsm_->GAMPageMap(), (Pages{2}));
  EXPECT_TRUE(fsm_->SGAMBit(0));
  EXPECT_FALSE(fsm_->GAMBit(0));
  for (int r = 0; r < 8; ++r) EXPECT_EQ(fsm_->PFSBit(r), r >= 4) << r;
  // The bitmaps on disk say the same after reopening.
  Reopen();
  EXPECT_EQ(fsm_->MixedExtentCount(), 1);
  EXPECT_EQ(Get(4, 1, false), (Pages{5, 6, 7, 8}));
  EXPECT_EQ(fsm_->MixedExtentCount(), 0);
}

TEST_F(FreeSpaceTest, UniformRequestTakesWholeExtents) {
  EXPECT_EQ(Get(3, 1, true), (Pages{9, 10, 11}));
  EXPECT_TRUE(fsm_->PFSBit(3));  // pages 4..8 of extent 0 stay free
  EXPECT_EQ(pf_->Header().PageCount(), 17);
}

TEST_F(FreeSpaceTest, HintExtentIsUsedFirstEvenForUniform) {
  Get(1, 1, false);  // extent 0 mixed, 5..8 free
  EXPECT_EQ(Get(2, 6, true), (Pages{5, 6}));
}

TEST_F(FreeSpaceTest, FreeingRestoresAndCutsTheFile) {
  Get(1, 1, false);               // page 4
  Pages more = Get(16, 9, true);  // extents 1 and 2: pages 9..24
  ASSERT_EQ(more.size(), 16u);
  EXPECT_EQ(more.front(), 9);
  EXPECT_EQ(pf_->Header().PageCount(), 25);
  // Freeing some pages of a uniform extent changes neither bit.
  Pages some = {10, 11};
  fsm_->FreePages(some);
  EXPECT_FALSE(fsm_->GAMBit(1));
  EXPECT_FALSE(fsm_->SGAMBit(1));
  // Freeing the highest pages cuts the file after the highest in use.
  Pages top = {17, 18, 19, 20, 21, 22, 23, 24};
  fsm_->FreePages(top);
  EXPECT_TRUE(fsm_->GAMBit(2));
  EXPECT_EQ(pf_->File().Size(), 17 * 4096);
  EXPECT_EQ(pf_->Header().PageCount(), 25);
  // Freeing page 4 makes extent 0's data pages free again; the extent keeps
  // its bitmap pages so it stays mixed.
  Pages four = {4};
  fsm_->FreePages(four);
  EXPECT_TRUE(fsm_->PFSBit(3));
  // A page past the physical end is handed out again and written first.
  Pages again = Get(1, 17, false);
  EXPECT_EQ(again, (Pages{17}));
}

TEST_F(FreeSpaceTest, FreeingWholeMixedExtentMakesItFree) {
  Pages a = Get(1, 1, false);  // page 4 in extent 0
  Pages b = Get(8, 9, true);   // extent 1 uniform
  Get(4, 5, false);            // fills extent 0
  Pages c = Get(2, 1, false);  // a new extent 2 becomes mixed
  EXPECT_EQ(c, (Pages{17, 18}));
  EXPECT_TRUE(fsm_->SGAMBit(2));
  const int64_t mixed = fsm_->MixedExtentCount();
  fsm_->FreePages(c);
  EXPECT_TRUE(fsm_->GAMBit(2));
  EXPECT_FALSE(fsm_->SGAMBit(2));
  EXPECT_EQ(fsm_->MixedExtentCount(), mixed - 1);
}

TEST_F(FreeSpaceTest, FailedGrowthLeavesMapsAsBefore) {
  Get(1, 1, false);
  const int32_t page_count = pf_->Header().PageCount();
  const int64_t extents = fsm_->ExtentCount();
  // Open the file read only: growth fails.
  fsm_.reset();
  pf_.reset();
  auto reopened = std::make_unique<TPageFileManager>(
      &env_, "/d/c", kModeRead, "", "", "", false, 4096, 8, -1);
  TFreeSpaceManager ro(reopened.get());
  Pages pages;
  EXPECT_FALSE(ro.GetPages(20, 1, pages, true));
  EXPECT_TRUE(pages.empty());
  EXPECT_EQ(reopened->Header().PageCount(), page_count);
  EXPECT_EQ(ro.ExtentCount(), extents);
  EXPECT_EQ(ro.MixedExtentCount(), 1);
}

TEST_F(FreeSpaceTest, GeometryClaimsAreChecked) {
  Get(1, 1, false);
  fsm_.reset();
  // Claim more extents than the PFS pages cover.
  pf_->Header().SetPageCount(1 + 4065 * 8);
  pf_->SaveHeader();
  EXPECT_THROW_MESSAGE(TFreeSpaceManager(pf_.get()), platform::Exception,
                       msg::kPFSGeometry);
  // A PFS page that cannot be read.
  pf_->Header().SetPageCount(9);
  pf_->Header().SetPFSPageCount(2);
  EXPECT_THROW_MESSAGE(TFreeSpaceManager(pf_.get()), platform::Exception,
                       std::string(msg::kLoadPFS) + "32513");
  pf_->Header().SetPFSPageCount(1);
  pf_->File().SetSize(2 * 4096 + 10);
  EXPECT_THROW_MESSAGE(TFreeSpaceManager(pf_.get()), platform::Exception,
                       std::string(msg::kLoadGAM) + "2");
}

TEST(FreeSpaceBits, LeastSignificantBitFirst) {
  std::vector<uint8_t> bitmap(2, 0);
  TFreeSpaceManager::SetBit(bitmap, 9, true);
  EXPECT_EQ(bitmap[1], 0x02);
  EXPECT_TRUE(TFreeSpaceManager::GetBit(bitmap, 9));
  EXPECT_FALSE(TFreeSpaceManager::GetBit(bitmap, 100));  // out of range
  TFreeSpaceManager::SetBit(bitmap, 100, true);          // ignored
}

}  // namespace
}  // namespace container

namespace container {
namespace {

TEST(FreeSpaceFaults, FailedBitmapWriteKeepsPagesTaken) {
  test_support::MemoryEnv memory;
  ASSERT_TRUE(memory.CreateDirectories("/d").ok());
  test_support::FaultInjectionEnv faults(&memory);
  TPageFileManager pf(&faults, "/d/c", kModeCreate, "", "", "", false, 4096, 8,
                      -1);
  TFreeSpaceManager fsm(&pf);
  std::vector<int32_t> pages;
  ASSERT_TRUE(fsm.GetPages(3, 1, pages, false));
  faults.FailNth(test_support::FaultKind::kWrite, 1);
  std::vector<int32_t> give = pages;
  EXPECT_THROW(fsm.FreePages(give), platform::Exception);
  for (const int32_t p : pages) EXPECT_TRUE(fsm.PageInUse(p)) << p;
  faults.ClearAll();
  std::vector<int32_t> more;
  ASSERT_TRUE(fsm.GetPages(1, 1, more, false));
  EXPECT_EQ(more, (std::vector<int32_t>{7}));
}

}  // namespace
}  // namespace container

namespace container {
namespace {

// A call that fails part way (a bitmap, header or size write refused) is
// undone whole: afterwards the manager chooses pages exactly as one loaded
// afresh from the container as it was before the call. The failing call
// takes free extents and either stays within the bitmap pages there are or
// grows the maps by a bitmap page (small pages: a PFS page covers 4096).
// Runs one such call with the nth call of kind failing; false when the
// call went through.
bool UndoneCallChoosesAsAFreshLoad(int32_t count, test_support::FaultKind kind,
                                   int64_t n) {
  SCOPED_TRACE(std::to_string(count) + " pages, fault " +
               std::to_string(static_cast<int>(kind)) + " #" +
               std::to_string(n));
  test_support::MemoryEnv memory;
  EXPECT_TRUE(memory.CreateDirectories("/d").ok());
  test_support::FaultInjectionEnv faults(&memory);
  TPageFileManager pf(&faults, "/d/c", kModeCreate, "", "", "", false, 544, 8,
                      -1);
  TFreeSpaceManager fsm(&pf);
  // Extents wholly free, mixed ones with free pages, and uniform ones with
  // free pages (found only through a hint).
  Pages pages, holes;
  for (int32_t i = 0; i < 30; ++i) {
    EXPECT_TRUE(fsm.GetPages(100 + i, 1, pages, i % 3 == 0));
    if (i % 4 == 1) {
      holes.insert(holes.end(), pages.begin(), pages.end());
    } else {
      holes.insert(holes.end(), pages.begin() + 10, pages.begin() + 14);
    }
    EXPECT_TRUE(fsm.GetPages(3, 1, pages, false));
    if (i % 2 == 0) holes.push_back(pages[1]);
  }
  fsm.FreePages(holes);
  EXPECT_GT(fsm.FreeExtentCount(), 10);
  EXPECT_GE(fsm.MixedExtentCount(), 1);
  pf.Flush();
  const auto before = memory.FileContents("/d/c");
  EXPECT_TRUE(before.ok() &&
              memory.SetFileContents("/d/copy", before.value()).ok());

  faults.FailNth(kind, n);
  bool failed = true;
  try {
    failed = !fsm.GetPages(count, 1, pages, true);
  } catch (const platform::Exception&) {
  }
  faults.ClearAll();
  if (!failed) return false;

  TPageFileManager fresh_pf(&memory, "/d/copy", kModeReadWrite, "", "", "",
                            false, 544, 8, -1);
  TFreeSpaceManager fresh(&fresh_pf);
  EXPECT_EQ(fsm.ExtentCount(), fresh.ExtentCount());
  EXPECT_EQ(fsm.FreeExtentCount(), fresh.FreeExtentCount());
  EXPECT_EQ(fsm.MixedExtentCount(), fresh.MixedExtentCount());
  EXPECT_EQ(fsm.PFSPageMap(), fresh.PFSPageMap());
  const struct {
    int32_t count;
    bool uniform;
  } asks[] = {{5, false}, {40, true}, {2, false}, {1500, true}, {7, false}};
  for (const auto& ask : asks) {
    Pages a, b;
    EXPECT_TRUE(fsm.GetPages(ask.count, 1, a, ask.uniform));
    EXPECT_TRUE(fresh.GetPages(ask.count, 1, b, ask.uniform));
    EXPECT_EQ(a, b);
    Pages give_a(a.begin(), a.begin() + a.size() / 2), give_b = give_a;
    fsm.FreePages(give_a);
    fresh.FreePages(give_b);
  }
  EXPECT_EQ(fsm.FreeExtentCount(), fresh.FreeExtentCount());
  EXPECT_EQ(fsm.MixedExtentCount(), fresh.MixedExtentCount());
  return true;
}

TEST(FreeSpaceFaults, UndoneCallChoosesAsAFreshLoad) {
  // Every write of the call fails in turn, until the call goes through.
  for (const int32_t count : {150, 1500}) {
    int64_t n = 1;
    while (UndoneCallChoosesAsAFreshLoad(count, test_support::FaultKind::kWrite,
                                         n)) {
      ++n;
    }
    EXPECT_GT(n, 2) << count;
  }
  EXPECT_TRUE(UndoneCallChoosesAsAFreshLoad(
      1500, test_support::FaultKind::kTruncate, 1));
}

}  // namespace
}  // namespace container
