// Opening and creating containers: share modes between openers (within one
// process and across processes), the share mode kept by a password change,
// and geometries the free-space maps cannot serve.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "container/container_file_system.h"
#include "container/container_messages.h"
#include "container/huge_file_format.h"
#include "container/internal/container_test_support.h"
#include "container/internal/page_crypto.h"
#include "platform/base/errors.h"
#include "platform/base/little_endian.h"
#include "platform/base/scope_guard.h"
#include "platform/os/env.h"
#include "testing/child_process.h"
#include "testing/disk_files.h"
#include "testing/matchers.h"
#include "testing/memory_env.h"

namespace container {
namespace {

using ::test_support::InChild;

const std::string kInUse =
    std::string(msg::kCorruptedHeaderHead) + "c" + msg::kShareConflictTail;

// Opens "c" in folder dir: the plain form (exclusive) or the full form with
// the mode as given (mode 2: shared).
std::unique_ptr<TContainerFileSystem> OpenPlain(platform::Env* env,
                                                const std::string& dir,
                                                const std::string& pw = "") {
  return std::make_unique<TContainerFileSystem>(env, dir + "c", kModeReadWrite,
                                                pw);
}
std::unique_ptr<TContainerFileSystem> OpenShared(platform::Env* env,
                                                 const std::string& dir,
                                                 const std::string& pw = "") {
  return std::make_unique<TContainerFileSystem>(
      env, dir + "c", kModeReadWrite, false, pw, "", "", 0, 4096, 8, -1);
}

void MakeContainer(platform::Env* env, const std::string& dir) {
  TContainerFileSystem fs(env, dir + "c", kModeCreate);
  ASSERT_EQ(test_util::WriteFile(fs, "f", "data"), 4);
}

class ContainerOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.CreateDirectories("/d").ok());
    MakeContainer(&env_, "/d/");
  }
  test_support::MemoryEnv env_;
};

TEST_F(ContainerOpenTest, ShareConflictIsReportedAsSuch) {
  auto held = OpenPlain(&env_, "/d/");
  const std::string before = env_.FileContents("/d/c").value();
  EXPECT_THROW_MESSAGE(OpenPlain(&env_, "/d/"), platform::Exception, kInUse);
  EXPECT_THROW_MESSAGE(OpenShared(&env_, "/d/"), platform::Exception, kInUse);
  EXPECT_THROW_MESSAGE(TContainerFileSystem(&env_, "/d/c", kModeRead),
                       platform::Exception, kInUse);
  // Creating over a container that is held neither empties nor deletes it.
  EXPECT_THROW_MESSAGE(TContainerFileSystem(&env_, "/d/c", kModeCreate),
                       platform::Exception,
                       std::string(msg::kCorruptedHeaderHead) + "/d/c" +
                           msg::kShareConflictTail);
  EXPECT_EQ(env_.FileContents("/d/c").value(), before);
}

TEST_F(ContainerOpenTest, SharedOpenKeepsAnExclusiveOneOut) {
  auto shared = OpenShared(&env_, "/d/");
  EXPECT_THROW_MESSAGE(OpenPlain(&env_, "/d/"), platform::Exception, kInUse);
  auto second = OpenShared(&env_, "/d/");  // shared openers admit each other
  EXPECT_TRUE(second->FileExists("f"));
  shared.reset();
  second.reset();
  EXPECT_NO_THROW(OpenPlain(&env_, "/d/"));
}

TEST_F(ContainerOpenTest, PasswordChangeKeepsTheShareMode) {
  if (!internal::PageCryptoAvailable()) GTEST_SKIP() << "no page cipher";
  {
    auto fs = OpenPlain(&env_, "/d/");
    ASSERT_TRUE(fs->SetPassword("pw", "", ""));
    EXPECT_TRUE(fs->Exclusive());
    EXPECT_THROW_MESSAGE(OpenShared(&env_, "/d/", "pw"), platform::Exception,
                         kInUse);
  }
  auto fs = OpenShared(&env_, "/d/", "pw");
  ASSERT_TRUE(fs->SetPassword("other", "", ""));
  EXPECT_FALSE(fs->Exclusive());
  EXPECT_THROW_MESSAGE(OpenPlain(&env_, "/d/", "other"), platform::Exception,
                       kInUse);
  auto second = OpenShared(&env_, "/d/", "other");
  EXPECT_TRUE(second->FileExists("f"));
}

// A rebuild never moves away a container that another open holds: that
// opener would go on working on a file that is then deleted.
TEST_F(ContainerOpenTest, RebuildLeavesAContainerHeldElsewhere) {
  auto fs = OpenShared(&env_, "/d/");
  auto other = OpenShared(&env_, "/d/");
  std::string log;
  EXPECT_FALSE(fs->RepairFile(log, false, "", "", "", false));
  EXPECT_EQ(fs->LastError(),
            static_cast<int32_t>(CfsError::kRebuildRenameFailed));
  EXPECT_FALSE(env_.FileExists("/d/c_new"));
  EXPECT_FALSE(env_.FileExists("/d/c0"));
  for (TContainerFileSystem* each : {fs.get(), other.get()}) {
    EXPECT_EQ(test_util::ReadFile(*each, "f"), "data");
  }
  other.reset();
  EXPECT_TRUE(fs->RepairFile(log, false, "", "", "", false)) << log;
}

// A geometry the free-space maps cannot serve is refused with a message that
// says so, before any file is made or an existing one is touched.
TEST_F(ContainerOpenTest, UnservableGeometryIsRefusedBeforeCreating) {
  const std::string message = std::string(msg::kGeometryHead) + "4096" +
                              msg::kGeometryMid + "3" + msg::kGeometryTail;
  const std::string before = env_.FileContents("/d/c").value();
  for (const char* name : {"/d/new", "/d/c"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW_MESSAGE(TContainerFileSystem(&env_, name, kModeCreate, false,
                                              "", "", "", 0, 4096, 3, -1),
                         platform::Exception, message);
  }
  EXPECT_FALSE(env_.FileExists("/d/new"));
  EXPECT_EQ(env_.FileContents("/d/c").value(), before);
  // A stored header that states such a geometry gets the same message.
  {
    TPageFileManager pf(&env_, "/d/c", kModeReadWrite, "", "", "", false, 4096,
                        8, -1);
    platform::StoreLeI32(pf.Header().Bytes() + kHdrExtentPageCountOffset, 3);
    pf.SaveHeader();
  }
  EXPECT_THROW_MESSAGE(TContainerFileSystem(&env_, "/d/c", kModeRead),
                       platform::Exception, message);
  // Served geometries still open.
  for (int32_t extent : {1, 2, 8, 16}) {
    SCOPED_TRACE(extent);
    {
      TContainerFileSystem fs(&env_, "/d/g", kModeCreate, false, "", "", "", 0,
                              4096, extent, -1);
      const int32_t h = fs.FileOpen("f", kModeCreate);
      ASSERT_EQ(fs.FileWrite(h, "data", 4), 4);
      fs.FileClose(h);
    }
    TContainerFileSystem again(&env_, "/d/g", kModeRead);
    EXPECT_TRUE(again.FileExists("f"));
  }
}

// A page size that the open would refuse is refused at creation, with a
// message that names the limit, before a file is made or an existing one is
// touched: a container made with it could never be opened again. The
// limits hold also while the process-wide smallest page size is lowered.
TEST_F(ContainerOpenTest, PageSizeTheOpenRefusesIsRefusedAtCreation) {
  const auto restore = platform::MakeScopeGuard(
      [] { TPageFileManager::SetMinPageSize(kDefaultMinPageSize); });
  const std::string too_large = std::string(msg::kPageSizeTooLarge) +
                                std::to_string(kMaxPageSize) +
                                msg::kPageSizeTooSmallTail;
  const std::string too_small = std::string(msg::kPageSizeTooSmall) +
                                std::to_string(kDefaultMinPageSize) +
                                msg::kPageSizeTooSmallTail;
  struct Case {
    int32_t page_size;
    int32_t min_page_size;
    const std::string& message;
  } cases[] = {
      {2 << 20, kDefaultMinPageSize, too_large},
      {kMaxPageSize + 32, kDefaultMinPageSize, too_large},
      {512, 100, too_small},
  };
  const std::string before = env_.FileContents("/d/c").value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.page_size);
    TPageFileManager::SetMinPageSize(c.min_page_size);
    for (const char* name : {"/d/new", "/d/c"}) {
      SCOPED_TRACE(name);
      EXPECT_THROW_MESSAGE(
          TContainerFileSystem(&env_, name, kModeCreate, false, "", "", "", 0,
                               c.page_size, 8, -1),
          platform::Exception, c.message);
    }
    EXPECT_FALSE(env_.FileExists("/d/new"));
    EXPECT_TRUE(env_.FileContents("/d/c").value() == before);
  }
  // The largest and the smallest page size the open takes are made and
  // opened again.
  TPageFileManager::SetMinPageSize(kDefaultMinPageSize);
  for (int32_t page_size : {kMaxPageSize, kDefaultMinPageSize}) {
    SCOPED_TRACE(page_size);
    {
      TContainerFileSystem fs(&env_, "/d/g", kModeCreate, false, "", "", "", 0,
                              page_size, 8, -1);
      ASSERT_EQ(test_util::WriteFile(fs, "f", "data"), 4);
    }
    TContainerFileSystem again(&env_, "/d/g", kModeRead);
    EXPECT_EQ(test_util::ReadFile(again, "f"), "data");
  }
}

// --- Across processes, on real files ---

// 0 opened, 1 refused as a share conflict, 2 refused otherwise.
std::function<int()> TryOpen(const std::string& dir, bool exclusive,
                             const std::string& pw) {
  return [=] {
    try {
      platform::Env* env = platform::Env::Default();
      if (exclusive) {
        OpenPlain(env, dir, pw);
      } else {
        OpenShared(env, dir, pw);
      }
      return 0;
    } catch (const platform::Exception& e) {
      return e.Message() == kInUse ? 1 : 2;
    }
  };
}

// A container file cut short, so that a page a file uses lies past its end,
// is not opened for writing (growing it would fill the missing pages with
// zeros, which its files would then read as their bytes); it opens read
// only, and the files whose pages are all there read as before. A
// container whose last pages were given back and cut off opens as before.
TEST_F(ContainerOpenTest, FileCutShortOpensReadOnly) {
  const std::string late = test_util::Pattern(9000, 3);
  int32_t last_page = 0;
  int32_t map_page = 0;
  {
    auto fs = OpenPlain(&env_, "/d/");
    ASSERT_EQ(test_util::WriteFile(*fs, "late", late), 9000);
    const auto& maps = fs->PageMaps().GetMaps(
        fs->Directory().ReadItem(fs->Directory().FindPath("late")));
    last_page = maps.data_pages.back();
    map_page = maps.map_pages.front();
  }
  const std::string whole = env_.FileContents("/d/c").value();
  auto start_of = [](int32_t page) {
    return kPartHeaderSize + size_t(page) * 4096;
  };
  const size_t page_start = start_of(last_page);
  const struct {
    size_t cut;
    int32_t lost;  // the page the message names
  } cuts[] = {{page_start, last_page},
              {page_start + 100, last_page},
              {page_start + 4095, last_page},
              {start_of(map_page) + 40, map_page}};  // the file's map page
  for (const auto& c : cuts) {
    SCOPED_TRACE("cut to " + std::to_string(c.cut));
    const std::string message = std::string(msg::kCutShort) +
                                std::to_string(c.lost) +
                                msg::kCutShortFileName + "\"/d/c\"";
    const std::string bytes = whole.substr(0, c.cut);
    ASSERT_TRUE(env_.SetFileContents("/d/c", bytes).ok());
    EXPECT_THROW_MESSAGE(OpenPlain(&env_, "/d/"), platform::Exception, message);
    EXPECT_THROW_MESSAGE(OpenShared(&env_, "/d/"), platform::Exception,
                         message);
    EXPECT_TRUE(env_.FileContents("/d/c").value() == bytes);
    TContainerFileSystem fs(&env_, "/d/c", kModeRead);
    EXPECT_EQ(test_util::ReadFile(fs, "f"), "data");
    if (c.lost == last_page) {
      EXPECT_EQ(test_util::ReadFile(fs, "late"), "<short read>");
    }
  }
  ASSERT_TRUE(env_.SetFileContents("/d/c", whole.substr(0, page_start)).ok());
  // A rebuild in repair mode leaves out the file that lost pages.
  {
    TContainerFileSystem fs(&env_, "/d/c", kModeRead);
    std::string log;
    ASSERT_TRUE(fs.RepairFile(log, true, "", "", "", false));
    EXPECT_EQ(log, "File \"\\late\" deleted. \r\n");
  }
  {
    auto fs = OpenPlain(&env_, "/d/");
    EXPECT_EQ(test_util::ReadFile(*fs, "f"), "data");
    EXPECT_FALSE(fs->FileExists("late"));
  }
  ASSERT_TRUE(env_.SetFileContents("/d/c", whole).ok());
  {
    auto fs = OpenPlain(&env_, "/d/");
    ASSERT_TRUE(fs->DeleteFile("late"));
  }
  EXPECT_LT(env_.FileContents("/d/c").value().size(), page_start);
  auto fs = OpenPlain(&env_, "/d/");
  EXPECT_EQ(test_util::ReadFile(*fs, "f"), "data");
}

TEST(ContainerOpenPosixTest, SharedOpenKeepsAnotherProcessOut) {
  platform::Env* env = platform::Env::Default();
  test_support::ScratchFolder folder;
  const std::string dir = folder.path() + "/";
  MakeContainer(env, dir);
  const std::string pw = internal::PageCryptoAvailable() ? "pw" : "";
  {
    auto shared = OpenShared(env, dir);
    EXPECT_EQ(InChild(TryOpen(dir, true, "")), 1);
    EXPECT_EQ(InChild(TryOpen(dir, false, "")), 0);
    if (!pw.empty()) {
      ASSERT_TRUE(shared->SetPassword(pw, "", ""));
      EXPECT_EQ(InChild(TryOpen(dir, true, pw)), 1);
      EXPECT_EQ(InChild(TryOpen(dir, false, pw)), 0);
    }
  }
  {
    auto exclusive = OpenPlain(env, dir, pw);
    EXPECT_EQ(InChild(TryOpen(dir, false, pw)), 1);
  }
  EXPECT_EQ(InChild(TryOpen(dir, true, pw)), 0);
  EXPECT_EQ(env->GetChildren(dir).value(), std::vector<std::string>{"c"});
}

}  // namespace
}  // namespace container
