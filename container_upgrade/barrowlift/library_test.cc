// Calls through the Barrowlift shared library itself, on files in a
// temporary folder of the disk built with the store's own writers.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "container_upgrade/barrowlift.h"
#include "container_upgrade/internal/project_writer.h"
#include "platform/env.h"

namespace container_upgrade {
namespace {

using platform::TFieldType;
using internal::ProjectFile;

class BarrowliftLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = ::testing::TempDir() + "barrowlift_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name() +
              "/";
    ASSERT_TRUE(env_->CreateDirectories(folder_).ok());
    const std::vector<std::string> left = Folder();
    for (const std::string& n : left)
      ASSERT_TRUE(env_->DeleteFile(folder_ + n).ok());
  }
  std::string Path(const std::string& name) { return folder_ + name; }
  std::vector<std::string> Folder() {
    return env_->GetChildren(folder_).value();
  }
  static int32_t Len(const std::string& s) {
    return static_cast<int32_t>(s.size());
  }

  platform::Env* env_ = platform::Env::Default();
  std::string folder_;
};

TEST_F(BarrowliftLibraryTest, UnitProject) {
  const std::string file = Path("unit.RWT");
  {
    ProjectFile f(env_, file);
    f.Put("\\", "stGCKK", {{"id", TFieldType::ftInteger}}, {{"1"}});
    f.PutText("\\", "qstCSXM  120", "bill items");
  }
  uint8_t ok = 7;
  Barrowlift140(140, 130, file.data(), Len(file), &ok);
  EXPECT_EQ(ok, 1);
  ProjectFile f(env_, file);
  EXPECT_EQ(f.Version(), 140);
  EXPECT_TRUE(f.Exists("\\qstCSXM120"));
  EXPECT_EQ(f.Rows("\\", "stGCKK", {"id"}).size(), 1u);
  f.Close();
  EXPECT_EQ(Folder(), std::vector<std::string>{"unit.RWT"});
}

TEST_F(BarrowliftLibraryTest, MultiUnitProject) {
  const std::string file = Path("multi.RXM");
  {
    ProjectFile f(env_, file);
    f.Put("\\00\\", "xm_Main_5",
          {{"ID", TFieldType::ftInteger}, {"NodeType", TFieldType::ftInteger}},
          {{"1", "1"}, {"3", "3"}});
    f.PutText("\\3\\", "qstCSXM  120", "bill items");
  }
  uint8_t ok = 0;
  Barrowlift140(140, 0, file.data(), Len(file), &ok);
  EXPECT_EQ(ok, 1);
  ProjectFile f(env_, file);
  EXPECT_EQ(f.Version(), 140);
  EXPECT_TRUE(f.Exists("\\3\\qstCSXM120"));
}

TEST_F(BarrowliftLibraryTest, PriceFileAndMaterialLibrary) {
  const std::string price = Path("p.jgwj");
  const std::string lib = Path("m.clk");
  { ProjectFile f(env_, price); }
  {
    ProjectFile f(env_, lib);
    f.Put("\\", "qt_RCJXX_0", {{"id", TFieldType::ftInteger}}, {{"5"}});
  }
  uint8_t ok = 7;
  UpgradeJgwj(price.data(), Len(price), &ok);
  EXPECT_EQ(ok, 1);
  ok = 7;
  UpgradeClk(1, lib.data(), Len(lib), &ok);
  EXPECT_EQ(ok, 7);
  UpgradeClk(0, lib.data(), Len(lib), &ok);
  EXPECT_EQ(ok, 1);
  ProjectFile p(env_, price);
  EXPECT_EQ(p.Version(), 100);
  EXPECT_TRUE(p.Exists("\\qtCljg"));
  ProjectFile m(env_, lib);
  EXPECT_EQ(m.Version(), 100);
  EXPECT_EQ(m.Rows("\\", "qt_RCJXX2_0", {"id"}),
            (std::vector<internal::Row>{{"5"}}));
}

// The upgraded file replaces the old one with the old one's permissions
// (the work copy is created readable by its owner only).
TEST_F(BarrowliftLibraryTest, UpgradedFileKeepsItsPermissions) {
  namespace fs = std::filesystem;
  const std::string file = Path("kept.RWT");
  { ProjectFile f(env_, file); }
  const fs::perms mode =
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(file, mode);
  uint8_t ok = 0;
  Barrowlift140(140, 130, file.data(), Len(file), &ok);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, mode);
  EXPECT_EQ(Folder(), std::vector<std::string>{"kept.RWT"});
}

TEST_F(BarrowliftLibraryTest, NothingIsCreatedOrChangedOnRefusal) {
  const std::string missing = Path("none.RMWT");
  uint8_t ok = 7;
  Barrowlift140(141, 0, missing.data(), Len(missing), &ok);
  EXPECT_EQ(ok, 0);
  ok = 7;
  Barrowlift140(140, 130, missing.data(), Len(missing), &ok);
  EXPECT_EQ(ok, 0);
  ok = 7;
  UpgradeJgwj(missing.data(), Len(missing), &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_TRUE(Folder().empty());
}

}  // namespace
}  // namespace container_upgrade
