// Tests of TContainerFileSystem::RepairFile, the container rebuild.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "container/container_file_system.h"
#include "container/container_messages.h"
#include "container/internal/container_test_util.h"
#include "platform/errors.h"
#include "testing/memory_env.h"

namespace container {
namespace {

class RebuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.CreateDirectories("/d").ok());
    fs_ = std::make_unique<TContainerFileSystem>(&env_, "/d/c", kModeCreate);
  }
  void Write(const std::string& name, const std::string& data) {
    const int32_t h = fs_->FileOpen(name, kModeCreate);
    ASSERT_GE(h, 0);
    ASSERT_EQ(fs_->FileWrite(h, data.data(), int32_t(data.size())),
              int32_t(data.size()));
    fs_->FileClose(h);
  }
  std::string Read(const std::string& name) {
    const int32_t h = fs_->FileOpen(name, kModeRead);
    if (h < 0) return "<not opened>";
    std::string out(size_t(fs_->FileGetSize(h)), '\0');
    out.resize(size_t(fs_->FileRead(h, out.data(), int32_t(out.size()))));
    fs_->FileClose(h);
    return out;
  }
  void Fill() {
    ASSERT_TRUE(fs_->ForceDirectories("\\00\\sub"));
    for (int i = 0; i < 12; ++i) {
      Write("\\00\\f" + std::to_string(i),
            std::string(5000 + i, char('a' + i)));
    }
    for (int i = 0; i < 12; i += 2) {
      ASSERT_TRUE(fs_->DeleteFile("\\00\\f" + std::to_string(i)));
    }
    ASSERT_TRUE(fs_->SetCurrentDirectory("\\00"));
  }
  test_support::MemoryEnv env_;
  std::unique_ptr<TContainerFileSystem> fs_;
};

TEST_F(RebuildTest, CompactsAndKeepsContent) {
  Fill();
  const int64_t before = fs_->GetContainerSize();
  std::string log;
  ASSERT_TRUE(fs_->RepairFile(log, false, "", "", "", false)) << log;
  EXPECT_EQ(log, "");
  EXPECT_LT(fs_->GetContainerSize(), before);
  EXPECT_EQ(fs_->PageFile().Header().DirItemCount(), 2 + 6);
  EXPECT_EQ(fs_->GetCurrentDirectory(), "\\00");
  for (int i = 1; i < 12; i += 2) {
    EXPECT_EQ(Read("f" + std::to_string(i)),
              std::string(5000 + i, char('a' + i)));
  }
  EXPECT_TRUE(fs_->DirectoryExists("\\00\\sub"));
  EXPECT_FALSE(env_.FileExists("/d/c_new"));
  EXPECT_FALSE(env_.FileExists("/d/c0"));
  fs_.reset();
  TContainerFileSystem again(&env_, "/d/c", kModeRead);
  EXPECT_TRUE(again.FileExists("\\00\\f11"));
}

TEST_F(RebuildTest, CancelLeavesTheOldContainer) {
  Fill();
  const std::string before = test_util::Logical(env_, "/d/c");
  fs_->OnProgress = [](TContainerFileSystem*, bool& cancel, double) {
    cancel = true;
  };
  std::string log;
  EXPECT_FALSE(fs_->RepairFile(log, false, "", "", "", false));
  EXPECT_EQ(log, "RepairFile cancelled. Original file restored.\r\n");
  EXPECT_FALSE(env_.FileExists("/d/c_new"));
  EXPECT_EQ(test_util::Logical(env_, "/d/c"), before);
  EXPECT_EQ(Read("f3"), std::string(5003, 'd'));
}

TEST_F(RebuildTest, MovesAsideToTheFirstFreeName) {
  Fill();
  ASSERT_TRUE(env_.SetFileContents("/d/c0", "someone else's").ok());
  std::string log;
  ASSERT_TRUE(fs_->RepairFile(log, false, "", "", "", false));
  EXPECT_EQ(env_.FileContents("/d/c0").value(), "someone else's");
  EXPECT_FALSE(env_.FileExists("/d/c1"));
}

TEST_F(RebuildTest, RepairDropsUnreadableFiles) {
  Fill();
  // Break the map chain of f3: its first map page points at page 0.
  const int32_t entry = fs_->Directory().FindPath("\\00\\f3");
  const int32_t map = fs_->Directory().ReadItem(entry).FirstMapPageNo();
  TPageRecord rec = NewPageBuffer(fs_->PageFile().PageDataSize());
  ASSERT_TRUE(fs_->PageFile().ReadPage(rec, map, true, "", -1));
  PutLeI32(rec.data.data(), 0);
  ASSERT_TRUE(fs_->PageFile().WritePage(rec, map, "", -1));
  fs_->PageMaps().ClearCache();
  std::string log;
  EXPECT_FALSE(fs_->RepairFile(log, false, "", "", "", false));
  EXPECT_EQ(log.rfind("Critical error occured. Original file restored.\r\n", 0),
            0u);
  EXPECT_FALSE(env_.FileExists("/d/c_new"));
  ASSERT_TRUE(fs_->RepairFile(log, true, "", "", "", false)) << log;
  EXPECT_EQ(log, "File \"\\00\\f3\" deleted. \r\n");
  EXPECT_FALSE(fs_->FileExists("\\00\\f3"));
  EXPECT_EQ(Read("\\00\\f5"), std::string(5005, 'f'));
}

TEST_F(RebuildTest, InMemoryIsNotRebuilt) {
  TContainerFileSystem mem(&env_, "/d/m", kModeCreate, true, "", "", "", 0,
                           4096, 8, -1);
  std::string log;
  EXPECT_FALSE(mem.RepairFile(log, false, "", "", "", false));
}

}  // namespace
}  // namespace container
