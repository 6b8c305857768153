// Calls through the Barrowlift shared library itself, on files in a
// temporary folder of the disk built with the store's own writers.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "container_upgrade/barrowlift.h"
#include "container_upgrade/internal/project_writer.h"
#include "platform/class_library/short_string.h"
#include "platform/os/env.h"
#include "testing/library_host.h"

namespace container_upgrade {
namespace {

using internal::ProjectFile;
using platform::ShortString;
using platform::TFieldType;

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

  platform::Env* env_ = platform::Env::Default();
  std::string folder_;
};

// Loading the library made the host program's folder (the folder of this
// test program, not of the library) the process's current directory. The
// test runs from another folder (see CMakeLists.txt).
TEST(BarrowliftLoadTest, HostFolderBecomesTheCurrentDirectory) {
  const std::string host = platform::Env::Default()->HostProgramFolder();
  ASSERT_FALSE(host.empty());
  EXPECT_EQ(std::filesystem::current_path().string() + "/", host);
}

// A host that loads the library, upgrades a file or calls nothing, and
// exits with or without unloading it first ends normally and keeps its
// output: the unload work runs after the C++ runtime's clean-up at exit,
// or before it at dlclose.
TEST_F(BarrowliftLibraryTest, HostEndsNormallyWithOrWithoutUnloading) {
  const std::string file = Path("host.RWT");
  test_support::ExpectHostEndsNormally(
      BL_BARROWLIFT_LIBRARY, {"Barrowlift140", file, "Ok: 1"}, [&] {
        (void)env_->DeleteFile(file);  // a fresh version-130 file each time
        ProjectFile f(env_, file);
        f.PutText("\\", "qstCSXM  120", "bill items");
      });
}

TEST_F(BarrowliftLibraryTest, UnitProject) {
  const std::string file = Path("unit.RWT");
  {
    ProjectFile f(env_, file);
    f.Put("\\", "stGCKK", {{"id", TFieldType::ftInteger}}, {{"1"}});
    f.PutText("\\", "qstCSXM  120", "bill items");
  }
  uint8_t ok = 7;
  Barrowlift140(140, 130, ShortString(file).data(), &ok);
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
  Barrowlift140(140, 0, ShortString(file).data(), &ok);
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
  UpgradeJgwj(ShortString(price).data(), &ok);
  EXPECT_EQ(ok, 1);
  ok = 7;
  UpgradeClk(1, ShortString(lib).data(), &ok);
  EXPECT_EQ(ok, 7);
  UpgradeClk(0, ShortString(lib).data(), &ok);
  EXPECT_EQ(ok, 1);
  ProjectFile p(env_, price);
  EXPECT_EQ(p.Version(), 100);
  EXPECT_TRUE(p.Exists("\\qtCljg"));
  ProjectFile m(env_, lib);
  EXPECT_EQ(m.Version(), 100);
  EXPECT_EQ(m.Rows("\\", "qt_RCJXX2_0", {"id"}),
            (std::vector<internal::Row>{{"5"}}));
}

// File names of 0, 1 and 255 bytes through each entry point. A relative
// name is taken from the current directory, the program's folder.
TEST_F(BarrowliftLibraryTest, ShortStringNamesOfZeroOneAnd255Bytes) {
  const std::string host = env_->HostProgramFolder();
  std::string long_name = folder_;
  long_name += std::string(255 - long_name.size() - 4, 'n') + ".RWT";
  ASSERT_EQ(long_name.size(), 255u);
  enum Export { kProject, kPrice, kMaterial };
  const struct {
    Export call;
    std::string name;  // as passed
    std::string path;  // where the file is; "" for none
  } cases[] = {
      {kProject, "", ""},
      {kPrice, "", ""},
      {kMaterial, "", ""},
      {kProject, "Q", host + "Q"},
      {kPrice, "J", host + "J"},
      {kMaterial, "K", host + "K"},
      {kProject, long_name, long_name},
      {kPrice, long_name, long_name},
      {kMaterial, long_name, long_name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.call) + " with a name of " +
                 std::to_string(c.name.size()) + " bytes");
    if (!c.path.empty()) {
      ProjectFile f(env_, c.path);
    }
    const std::vector<std::string> host_before =
        env_->GetChildren(host).value();
    uint8_t ok = 7;
    switch (c.call) {
      case kProject:
        Barrowlift140(140, 130, ShortString(c.name).data(), &ok);
        break;
      case kPrice:
        UpgradeJgwj(ShortString(c.name).data(), &ok);
        break;
      case kMaterial:
        UpgradeClk(0, ShortString(c.name).data(), &ok);
        break;
    }
    EXPECT_EQ(ok, c.path.empty() ? 0 : 1);
    EXPECT_EQ(env_->GetChildren(host).value(), host_before);
    if (!c.path.empty()) {
      {
        ProjectFile f(env_, c.path);
        EXPECT_EQ(f.Version(), c.call == kProject ? 140 : 100);
      }
      ASSERT_TRUE(env_->DeleteFile(c.path).ok());
    }
  }
  EXPECT_TRUE(Folder().empty());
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
  Barrowlift140(140, 130, ShortString(file).data(), &ok);
  ASSERT_EQ(ok, 1);
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, mode);
  EXPECT_EQ(Folder(), std::vector<std::string>{"kept.RWT"});
}

TEST_F(BarrowliftLibraryTest, NothingIsCreatedOrChangedOnRefusal) {
  const std::string missing = Path("none.RMWT");
  uint8_t ok = 7;
  Barrowlift140(141, 0, ShortString(missing).data(), &ok);
  EXPECT_EQ(ok, 0);
  ok = 7;
  Barrowlift140(140, 130, ShortString(missing).data(), &ok);
  EXPECT_EQ(ok, 0);
  ok = 7;
  UpgradeJgwj(ShortString(missing).data(), &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_TRUE(Folder().empty());
}

}  // namespace
}  // namespace container_upgrade
