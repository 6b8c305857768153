// What the upgrade programs' checks make of a file before any library is
// called: the kind of container data file it is, the other program's
// format, a folder, a damaged or cut-short file and a password-protected
// container (on an in-memory file system); and what they make of the call:
// a material library's FLAG and the archive library's report.
#include "tools/upgrade_checks.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive_upgrade/internal/project_fixture.h"
#include "container_upgrade/internal/project_writer.h"
#include "platform/class_library/field_type.h"
#include "testing/memory_env.h"
#include "upgrade_run/upgrade_files.h"

namespace tools {
namespace {

using container_upgrade::internal::ProjectFile;
using platform::TFieldType;
using test_support::MemoryEnv;

using Maker = std::function<void(MemoryEnv*, const std::string&)>;

// A container holding one table (data_path + name) of one row, or none
// when name is empty, of header version `version`.
Maker Containing(int32_t version, const std::string& data_path = "",
                 const std::string& name = "") {
  return [=](MemoryEnv* env, const std::string& path) {
    ProjectFile f(env, path);
    if (!name.empty())
      f.Put(data_path, name, {{"id", TFieldType::ftInteger}}, {{"1"}});
    f.SetVersion(version);
  };
}

Maker SampleProject(int32_t version) {
  return [=](MemoryEnv* env, const std::string& path) {
    ProjectFile f(env, path);
    container_upgrade::internal::WriteSampleProject(&f, path, version);
  };
}

void MakeArchive(MemoryEnv* env, const std::string& path) {
  archive_upgrade::fixture::WriteProject(env, path, "",
                                         archive_upgrade::fixture::AllTables(),
                                         "[FILEINFO]\r\nVERSION=10.00\r\n\r\n");
}

// The file made by make, then cut to its first `keep` bytes, or to `keep`
// bytes less than its size when keep is negative.
Maker CutShort(const Maker& make, int64_t keep) {
  return [=](MemoryEnv* env, const std::string& path) {
    make(env, path);
    std::string bytes = env->FileContents(path).value();
    const int64_t size = static_cast<int64_t>(bytes.size());
    bytes.resize(static_cast<size_t>(keep >= 0 ? keep : size + keep));
    ASSERT_TRUE(env->SetFileContents(path, bytes).ok());
  };
}

// The file made by make with the byte at offset changed.
Maker Flipped(const Maker& make, size_t offset) {
  return [=](MemoryEnv* env, const std::string& path) {
    make(env, path);
    std::string bytes = env->FileContents(path).value();
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x5A);
    ASSERT_TRUE(env->SetFileContents(path, bytes).ok());
  };
}

void MakeFolder(MemoryEnv* env, const std::string& path) {
  ASSERT_TRUE(env->CreateDirectories(path).ok());
}

void MakeJunk(MemoryEnv* env, const std::string& path) {
  ASSERT_TRUE(env->SetFileContents(path, "neither kind of file").ok());
}

void MakeProtected(MemoryEnv* env, const std::string& path) {
  ProjectFile f(env, path, "secret");
  f.Put("\\", "qtCljg", {{"id", TFieldType::ftInteger}}, {{"1"}});
}

// A stopped run's working copy beside the file.
Maker WithUpgradeFiles(const Maker& make) {
  return [=](MemoryEnv* env, const std::string& path) {
    make(env, path);
    ASSERT_TRUE(
        env->SetFileContents(path + ".~upgrade-Wrk123", std::string(64, 'x'))
            .ok());
  };
}

// A record of a stopped run's commit beside the file: the user's own, or
// a foreign one: the file's owner wrote it (the user runs the upgrade of
// another user's file), or others may write it.
enum class Record { kOwn, kOwners, kOpenToOthers };
Maker WithUpgradeRecord(const Maker& make, Record record = Record::kOwn) {
  return [=](MemoryEnv* env, const std::string& path) {
    make(env, path);
    auto written = upgrade_run::WriteUpgradeRecord(env, path, {"parts"});
    ASSERT_TRUE(written.ok());
    if (record == Record::kOwners) {
      env->SetOwner(path, 7);
      env->SetOwner(written.value(), 7);
    }
    env->SetOthersMayWrite(written.value(), record == Record::kOpenToOthers);
  };
}

constexpr char kFile[] = "/p/f";

// The start of what the check of kFile says (the whole of it when exact).
struct Case {
  const char* what;
  Maker make;
  std::function<std::string(MemoryEnv*)> check;
  std::string why;
  bool exact = true;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }

std::function<std::string(MemoryEnv*)> Barrowlift(
    ContainerKind upgrade, std::optional<int32_t> source = std::nullopt) {
  return [=](MemoryEnv* env) {
    return CheckContainerFile(env, upgrade, source, kFile).status().message();
  };
}

std::function<std::string(MemoryEnv*)> Cairnlift(
    std::optional<std::string> source = std::nullopt) {
  return [=](MemoryEnv* env) {
    return CheckArchiveFile(env, source, kFile, "").status().message();
  };
}

constexpr auto kProject = ContainerKind::kProject;
constexpr auto kPrice = ContainerKind::kPrice;
constexpr auto kMaterial = ContainerKind::kMaterial;

const std::string kIs = std::string("\"") + kFile + "\" is ";

std::vector<Case> Cases() {
  const Maker old_price = Containing(0, "\\", "qt_CjPrice2");
  const Maker new_price = Containing(100, "\\", "qtCljg");
  const Maker old_material = Containing(0, "\\", "qt_RCJXX_0");
  const Maker new_material = Containing(100, "\\", "qt_RCJXX2_0");
  const Maker unit_project = Containing(130, "\\", "qstFBFX120");
  const Maker multi_project = Containing(140, "\\00\\", "xm_Main_5");
  const std::string project_not = kIs + "a project, not ";
  const std::string price_not = kIs + "a price file, not ";
  const std::string material_not = kIs + "a material library, not ";
  const std::string use = "; use barrowlift-upgrade ";
  const std::string damaged = kIs + "damaged or cut short: ";
  const std::string has = std::string("\"") + kFile + "\" has ";
  const std::string untold =
      std::string("\"") + kFile +
      "\" holds no table that tells its kind; a new price file holds none, ";
  const std::string use_price = ": use barrowlift-upgrade price";
  return {
      // A kind that contradicts the file's own.
      {"price on a sample project", SampleProject(0), Barrowlift(kPrice),
       project_not + "a price file" + use + "project"},
      {"material on a sample project", SampleProject(100),
       Barrowlift(kMaterial),
       project_not + "a material library" + use + "project"},
      {"price on a unit project", unit_project, Barrowlift(kPrice),
       project_not + "a price file" + use + "project"},
      {"price on an upgraded multi-unit project", multi_project,
       Barrowlift(kPrice), project_not + "a price file" + use + "project"},
      {"project on a price file", old_price, Barrowlift(kProject),
       price_not + "a project" + use + "price"},
      {"project with SOURCE on an upgraded price file", new_price,
       Barrowlift(kProject, 100), price_not + "a project" + use + "price"},
      {"material on a price file", old_price, Barrowlift(kMaterial),
       price_not + "a material library" + use + "price"},
      {"project on a material library", old_material, Barrowlift(kProject, 0),
       material_not + "a project" + use + "material"},
      {"price on an upgraded material library", new_material,
       Barrowlift(kPrice), material_not + "a price file" + use + "material"},
      // The kind agrees, or the file holds no mark of any kind.
      {"project on a project", SampleProject(0), Barrowlift(kProject), ""},
      {"price on a price file", old_price, Barrowlift(kPrice), ""},
      {"material on a material library", old_material, Barrowlift(kMaterial),
       ""},
      {"price on an empty container", Containing(0), Barrowlift(kPrice), ""},
      {"project on an empty container of a project version", Containing(130),
       Barrowlift(kProject), ""},
      // An empty container of version 0 tells no kind: a new price file
      // holds no table yet, and project or material would stamp it as
      // their own kind.
      {"project on an empty container", Containing(0), Barrowlift(kProject),
       untold + "a project does" + use_price},
      {"project with SOURCE on an empty container", Containing(0),
       Barrowlift(kProject, 0),
       untold + "a project does" + use_price},
      {"material on an empty container", Containing(0), Barrowlift(kMaterial),
       untold + "a material library does" +
           use_price},
      {"project on an empty container with a stopped run's record",
       WithUpgradeRecord(Containing(0)), Barrowlift(kProject), ""},
      {"price on a missing file", nullptr, Barrowlift(kPrice), ""},
      {"project with SOURCE on a missing file", nullptr,
       Barrowlift(kProject, 130), ""},
      // A re-run that finishes a stopped run is left to the library; only
      // the run's own record tells that one stopped.
      {"price on a project with a stopped run's record",
       WithUpgradeRecord(SampleProject(0)), Barrowlift(kPrice), ""},
      {"project on an upgraded project with a stopped run's record",
       WithUpgradeRecord(multi_project), Barrowlift(kProject), ""},
      {"price on a project beside an upgrade file that is no record",
       WithUpgradeFiles(SampleProject(0)), Barrowlift(kPrice),
       project_not + "a price file" + use + "project"},
      {"project on an upgraded project beside an upgrade file that is no "
       "record",
       WithUpgradeFiles(multi_project), Barrowlift(kProject),
       has + "header version 140, it is upgraded already"},
      {"project on an upgraded project beside the file owner's record",
       WithUpgradeRecord(multi_project, Record::kOwners), Barrowlift(kProject),
       has + "header version 140, it is upgraded already"},
      {"price on an upgraded price file beside a record open to others",
       WithUpgradeRecord(new_price, Record::kOpenToOthers), Barrowlift(kPrice),
       has + "version 100, it is upgraded already"},
      // The other program's format.
      {"an archive to barrowlift-upgrade", MakeArchive, Barrowlift(kPrice),
       kIs + "a project archive; use cairnlift-upgrade"},
      {"an archive to barrowlift-upgrade project", MakeArchive,
       Barrowlift(kProject, 0),
       kIs + "a project archive; use cairnlift-upgrade"},
      {"a container to cairnlift-upgrade", SampleProject(0), Cairnlift("10.00"),
       kIs + "a container file (project, price file or material library); "
             "use barrowlift-upgrade"},
      {"a price file to cairnlift-upgrade", old_price, Cairnlift(),
       kIs + "a container file (project, price file or material library); "
             "use barrowlift-upgrade"},
      // A folder.
      {"a folder to barrowlift-upgrade", MakeFolder, Barrowlift(kMaterial),
       kIs + "a folder"},
      {"a folder to barrowlift-upgrade project", MakeFolder,
       Barrowlift(kProject, 0), kIs + "a folder"},
      {"a folder to cairnlift-upgrade", MakeFolder, Cairnlift("10.00"),
       kIs + "a folder"},
      // Damaged or cut short: the reason, then the reader's own text.
      {"a container cut inside its header", CutShort(SampleProject(0), 600),
       Barrowlift(kPrice), damaged, false},
      {"a container cut inside its header, SOURCE given",
       CutShort(SampleProject(0), 600), Barrowlift(kProject, 0), damaged,
       false},
      {"a container whose last pages are cut off",
       CutShort(SampleProject(0), -32768), Barrowlift(kProject),
       damaged + "TContainerFileSystem.Create - file is cut short", false},
      {"a container with a damaged header", Flipped(SampleProject(0), 300),
       Barrowlift(kMaterial), damaged, false},
      {"an archive cut short", CutShort(MakeArchive, -30), Cairnlift("10.00"),
       damaged, false},
      {"an archive cut short, no SOURCE_VERSION", CutShort(MakeArchive, -30),
       Cairnlift(), damaged, false},
      {"neither kind to barrowlift-upgrade", MakeJunk, Barrowlift(kPrice),
       kIs + "no container file (project, price file or material library), "
             "or is damaged or cut short: ",
       false},
      {"neither kind to cairnlift-upgrade", MakeJunk, Cairnlift("10.00"),
       kIs + "no project archive, or is damaged or cut short: ", false},
      // A password.
      {"a protected container", MakeProtected, Barrowlift(kPrice),
       kIs + "protected by a password; the upgrade cannot open "
             "password-protected containers"},
      {"a protected container, SOURCE given", MakeProtected,
       Barrowlift(kProject, 0),
       kIs + "protected by a password; the upgrade cannot open "
             "password-protected containers"},
  };
}

class CheckTest : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.CreateDirectories("/p").ok()); }
  MemoryEnv env_;
};

TEST_P(CheckTest, SaysWhatTheFileIs) {
  const Case& c = GetParam();
  if (c.make) c.make(&env_, kFile);
  ASSERT_FALSE(HasFailure());
  const auto before = env_.FileContents(kFile);
  const std::string why = c.check(&env_);
  if (c.exact) {
    EXPECT_EQ(why, c.why);
  } else {
    EXPECT_EQ(why.substr(0, c.why.size()), c.why) << why;
    EXPECT_GT(why.size(), c.why.size()) << "the reader's own text follows";
  }
  // The checks only read.
  const auto after = env_.FileContents(kFile);
  EXPECT_EQ(after.ok(), before.ok());
  if (before.ok() && after.ok()) {
    EXPECT_EQ(after.value(), before.value());
  }
}

INSTANTIATE_TEST_SUITE_P(Files, CheckTest, ::testing::ValuesIn(Cases()));

// A file another open holds exclusively (the host has it open) is reported
// with the reason it cannot be opened, not as damaged.
TEST(FileInUseTest, IsReportedWithTheReasonItCannotBeOpened) {
  MemoryEnv env;
  ASSERT_TRUE(env.CreateDirectories("/p").ok());
  SampleProject(0)(&env, kFile);
  auto held = env.OpenFile(kFile, platform::OpenDisposition::kOpenExisting,
                           platform::FileAccess::kReadWrite,
                           platform::ShareMode::kExclusive);
  ASSERT_TRUE(held.ok());
  const std::string container =
      CheckContainerFile(&env, ContainerKind::kPrice, std::nullopt, kFile)
          .status()
          .message();
  EXPECT_NE(container.find("in use"), std::string::npos) << container;
  EXPECT_EQ(container.find("damaged"), std::string::npos) << container;
  const std::string archive =
      CheckArchiveFile(&env, "10.00", kFile, "").status().message();
  EXPECT_NE(archive.find("another process"), std::string::npos) << archive;
  EXPECT_EQ(archive.find("damaged"), std::string::npos) << archive;
}

// Only FLAG 0 upgrades a material library, and the other kinds take no
// FLAG; a FLAG that leaves the file alone is what --check and a run say,
// else a run says the library gave no reason.
TEST(FlagTest, OnlyFlagZeroUpgradesAMaterialLibrary) {
  struct Row {
    const char* name;
    ContainerKind kind;
    int32_t flag;
    bool upgrades;
    std::string check_says;  // under --check, for a call that does not upgrade
    std::string run_says;    // when the call returned false without a reason
  };
  const Row rows[] = {
      {"material 0", ContainerKind::kMaterial, 0, true, "",
       kLibraryGaveNoReason},
      {"material 1", ContainerKind::kMaterial, 1, false,
       "FLAG 1: only FLAG 0 upgrades; the file would be left alone",
       "FLAG 1: only FLAG 0 upgrades; the file was left alone"},
      {"material -1", ContainerKind::kMaterial, -1, false,
       "FLAG -1: only FLAG 0 upgrades; the file would be left alone",
       "FLAG -1: only FLAG 0 upgrades; the file was left alone"},
      {"material largest", ContainerKind::kMaterial, 2147483647, false,
       "FLAG 2147483647: only FLAG 0 upgrades; the file would be left alone",
       "FLAG 2147483647: only FLAG 0 upgrades; the file was left alone"},
      {"price ignores the flag", ContainerKind::kPrice, 1, true, "",
       kLibraryGaveNoReason},
      {"project ignores the flag", ContainerKind::kProject, -1, true, "",
       kLibraryGaveNoReason},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CallUpgrades(row.kind, row.flag), row.upgrades);
    if (!row.upgrades) {
      EXPECT_EQ(LeftAloneReason(row.flag, /*check=*/true), row.check_says);
    }
    EXPECT_EQ(SilentReason(row.kind, row.flag), row.run_says);
  }
}

// The archive library's report: zero-ended keys and values, of which the
// file's name afterwards (a rename stays in the upgraded file's folder),
// the backup copy and why there is none are read.
TEST(ArchiveReportTest, TellsTheRenameAndTheBackup) {
  using namespace std::string_literals;
  struct Row {
    const char* name;
    std::string report;
    std::string target;
    std::optional<std::string> renamed;
    bool backup;
    std::optional<std::string> backup_error;
  };
  const Row rows[] = {
      {"renamed, with a backup",
       "File\0/d/a.VHMX\0Backup\0/r/Back/bak/a.bak\0"s, "/d/a.VHM", "/d/a.VHMX",
       true, std::nullopt},
      {"the same name", "File\0/d/a.VHD\0Backup\0/d/Back/bak/a.bak\0"s,
       "/d/a.VHD", std::nullopt, true, std::nullopt},
      {"a rename is put in the upgraded file's folder",
       "File\0/elsewhere/a.VLRX\0Backup\0b\0"s, "/d/a.VLR", "/d/a.VLRX", true,
       std::nullopt},
      {"a relative name", "File\0a2.VLRX\0Backup\0b\0"s, "a.VLR", "a2.VLRX",
       true, std::nullopt},
      {"the library's reason for no backup",
       "File\0/d/a.VHD\0BackupError\0no room\0"s, "/d/a.VHD", std::nullopt,
       false, "no room"},
      {"no backup and no reason", "File\0/d/a.VHD\0"s, "/d/a.VHD", std::nullopt,
       false, std::nullopt},
      {"an empty backup path is a backup", "Backup\0\0"s, "/d/a.VHD",
       std::nullopt, true, std::nullopt},
      {"an empty report", "", "/d/a.VHD", std::nullopt, false, std::nullopt},
      {"an unended pair is left out", "Backup\0b\0File\0/d/b.VHMX"s, "/d/a.VHM",
       std::nullopt, true, std::nullopt},
      {"a key without its value is left out", "BackupError"s, "/d/a.VHD",
       std::nullopt, false, std::nullopt},
      {"a key given twice takes its last value",
       "BackupError\0first\0BackupError\0last\0"s, "/d/a.VHD", std::nullopt,
       false, "last"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ArchiveOutcome outcome = ReadArchiveReport(row.report, row.target);
    EXPECT_EQ(outcome.renamed, row.renamed);
    EXPECT_EQ(outcome.backup, row.backup);
    EXPECT_EQ(outcome.backup_error, row.backup_error);
  }
}

}  // namespace
}  // namespace tools
