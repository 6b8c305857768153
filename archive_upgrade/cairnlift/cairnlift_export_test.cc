// The Cairnlift library called through its C entry point, on files of the
// real file system.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "archive_upgrade/cairnlift.h"
#include "archive_upgrade/internal/project_fixture.h"
#include "platform/class_library/short_string.h"
#include "platform/os/env.h"
#include "platform/os/library_host.h"
#include "testing/disk_files.h"
#include "testing/library_host.h"

namespace {

using archive_upgrade::fixture::Table;

using platform::ShortString;

class CairnliftExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string test =
        ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = "cairnlift_export_" + test + "/";
    Clean();
    ASSERT_TRUE(env_->CreateDirectories(dir_).ok());
    setenv(CAIRNLIFT_BACKUP_ROOT_VARIABLE, host_.path().c_str(), 1);
  }
  void TearDown() override {
    unsetenv(CAIRNLIFT_BACKUP_ROOT_VARIABLE);
    Clean();
  }
  void Clean() {
    for (const char* f : {"a.VHM", "a.VHMX", "b.gcz"})
      (void)env_->DeleteFile(dir_ + f);
    (void)env_->DeleteDirectory(dir_);
  }
  // A project with a bill table and the work summary (which the steps of
  // 10 to 12 rewrite and need).
  void Write(const std::string& name, const std::string& version) {
    archive_upgrade::fixture::WriteProject(
        env_, dir_ + name, "",
        {Table{"qst_FBFX4",
               {{"ID", platform::TFieldType::ftInteger}},
               {{platform::Variant(1)}}},
         archive_upgrade::fixture::WorkSummary()},
        "[FILEINFO]\r\nVERSION=" + version + "\r\n\r\n");
  }
  unsigned char Call(const std::string& source, const std::string& file) {
    ShortString v("18.00"), s(source), f(file);
    unsigned char ok = 7;
    UpgradeFile16(v.data(), s.data(), f.data(), &ok);
    return ok;
  }
  std::string Backup(const std::string& name) {
    return host_.path() + "/Back/bak/" + name;
  }
  platform::Env* env_ = platform::Env::Default();
  std::string dir_;
  // The backup root: a folder of the user's alone, wherever the build tree
  // lies (the copy goes only through such folders).
  test_support::ScratchFolder host_;
};

TEST_F(CairnliftExportTest, UpgradesProtectsRenamesAndBacksUp) {
  Write("a.VHM", "16.00");
  EXPECT_EQ(Call("16.00", dir_ + "a.VHM"), 1);
  EXPECT_FALSE(env_->FileExists(dir_ + "a.VHM"));
  EXPECT_TRUE(env_->FileExists(dir_ + "a.VHMX"));
  EXPECT_EQ(archive_upgrade::fixture::EntryText(
                env_, dir_ + "a.VHMX", "PROFILE.INI", "qpwnrv#(*%7315"),
            "[FILEINFO]\r\nVERSION=18.00\r\n\r\n");
  EXPECT_EQ(
      archive_upgrade::fixture::EntryText(env_, Backup("a.bak"), "PROFILE.INI"),
      "[FILEINFO]\r\nVERSION=17.00\r\n\r\n");
}

// A host that names a report descriptor hears of the project's name
// afterwards and of the backup copy the call put in place, or why it put
// none there, and of nothing when the call failed.
TEST_F(CairnliftExportTest, ReportsTheResultAndTheBackupItPutInPlace) {
  Write("a.VHM", "16.00");
  Write("b.gcz", "16.00");
  // A folder where b's backup would go: the copy cannot be put in place.
  ASSERT_TRUE(env_->CreateDirectories(Backup("b.bak")).ok());
  using namespace std::string_literals;
  const struct {
    const char* file;
    std::string report;
  } cases[] = {
      {"a.VHM",
       "File\0"s + dir_ + "a.VHMX\0Backup\0"s + Backup("a.bak") + "\0"s},
      {"b.gcz", "File\0"s + dir_ +
                    "b.gcz\0BackupError\0no backup copy was written to \""s +
                    Backup("b.bak") + "\": a folder has that name\0"s},
      {"missing.gcz", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const platform::Result<platform::ChildRun> run =
        platform::RunInChildProcess(
            [&] { return Call("16.00", dir_ + c.file) == 1 ? 0 : 1; }, {},
            CAIRNLIFT_REPORT_FD_VARIABLE);
    ASSERT_TRUE(run.ok()) << run.status().message();
    EXPECT_EQ(run.value().exit_code, c.report.empty() ? 1 : 0);
    EXPECT_EQ(run.value().report, c.report);
  }
}

// A host that loads the library, upgrades a file or calls nothing, and
// exits with or without unloading it first ends normally and keeps its
// output.
TEST_F(CairnliftExportTest, HostEndsNormallyWithOrWithoutUnloading) {
  const std::string file = std::filesystem::absolute(dir_ + "b.gcz").string();
  test_support::ExpectHostEndsNormally(
      BL_CAIRNLIFT_LIBRARY, {"UpgradeFile16", file, "Ok: 1"}, [&] {
        (void)env_->DeleteFile(file);  // a fresh version-10 file each time
        Write("b.gcz", "10.00");
      });
}

// The result takes the original's place with the original's permissions,
// not those of a new file (0644 under the usual mask) nor those of a
// temporary (0600).
TEST_F(CairnliftExportTest, TheResultKeepsThePermissions) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    const char* result;
    fs::perms perms;
  } cases[] = {
      {"a.VHM", "a.VHMX",
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read},
      {"b.gcz", "b.gcz",
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.name, "16.00");
    fs::permissions(dir_ + c.name, c.perms);
    ASSERT_EQ(Call("16.00", dir_ + c.name), 1);
    EXPECT_EQ(fs::status(dir_ + c.result).permissions() & fs::perms::all,
              c.perms);
  }
}

// A failure reports 0 and shows the host why: a host without a screen
// receives the text on the descriptor that BL_MESSAGE_FD names (set by
// RunInChildProcess in the child that makes the call).
TEST_F(CairnliftExportTest, FailuresReportZeroAndShowWhy) {
  Write("b.gcz", "12.00");
  auto before = platform::ReadFileContents(env_, dir_ + "b.gcz");
  ASSERT_TRUE(before.ok());
  struct Case {
    const char* source;
    std::string file;
    std::string shown;
  } cases[] = {
      {"18.00", dir_ + "b.gcz",
       "source version \"18.00\" is not upgraded (10.x to 17.x only)"},
      {"9.00", dir_ + "b.gcz",
       "source version \"9.00\" is not upgraded (10.x to 17.x only)"},
      {"12.00", dir_ + "missing.gcz",
       "\"" + dir_ + "missing.gcz\" does not exist"},
      {"12.00", "", "\"\" is not an accepted project file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + (" " + c.file));
    auto run =
        platform::RunInChildProcess([&] { return Call(c.source, c.file); });
    ASSERT_TRUE(run.ok()) << run.status().message();
    EXPECT_EQ(run.value().end, platform::ChildRun::End::kExited);
    EXPECT_EQ(run.value().exit_code, 0);
    EXPECT_EQ(run.value().messages, "Cairnlift: " + c.shown + "\n");
  }
  EXPECT_EQ(platform::ReadFileContents(env_, dir_ + "b.gcz").value(),
            before.value());
}

TEST_F(CairnliftExportTest, NullPointers) {
  Write("b.gcz", "14.00");
  ShortString s("14.00"), f(dir_ + "b.gcz");
  unsigned char ok = 7;
  UpgradeFile16(nullptr, s.data(), f.data(), &ok);  // Version is not used
  EXPECT_EQ(ok, 1);
  UpgradeFile16(nullptr, nullptr, f.data(), &ok);
  EXPECT_EQ(ok, 0);
  UpgradeFile16(nullptr, s.data(), nullptr, &ok);
  EXPECT_EQ(ok, 0);
  UpgradeFile16(nullptr, s.data(), f.data(), nullptr);  // nothing to report to
}

}  // namespace
