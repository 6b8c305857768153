#include "container_upgrade/dm_upgrade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "container/cfs_database.h"
#include "container/cfs_mem_table.h"
#include "container/huge_file.h"
#include "container_upgrade/internal/project_writer.h"
#include "container_upgrade/upgrade_error.h"
#include "platform/class_library/stream.h"
#include "platform/os/env.h"
#include "platform/text/ansi_text.h"
#include "table_engine/binary_stream_format.h"
#include "table_engine/csv_stream_format.h"
#include "testing/folder_change_env.h"
#include "testing/forwarding_env.h"
#include "testing/memory_env.h"

namespace container_upgrade {
namespace {

using internal::CreateInParts;
using internal::kTwoPartSize;
using internal::PartLayout;
using internal::ProjectFile;
using platform::TFieldType;

constexpr char kUnitFile[] = "/p/a.rmwt";
constexpr char kMultiFile[] = "/p/b.rxm";

// Records the steps in the order the driver calls them. A step whose record
// equals fail_on raises; UpgradeProfile leaves a mark in its data path so a
// test can tell whether the steps' writes reached the file.
class RecordingUpgrade : public TdmUpgrade {
 public:
  using TdmUpgrade::TdmUpgrade;
  std::vector<std::string> calls;
  std::string fail_on;
  std::string mark = "mark";

  void UpgradeProfile(const std::string& path) override {
    Record("UpgradeProfile " + path);
    ZRDB->SetDataPath(path);
    platform::TMemoryStream m;
    m.WriteBuffer(mark.data(), static_cast<int32_t>(mark.size()));
    ZRDB->FileSystem()->ForceDirectories(path);
    ZRDB->WriteStreamData("MARK.TXT", &m);
  }
  void MarkOld(const std::string& path, const std::string& name) override {
    Record("MarkOld " + path + " " + name);
  }
  void UpgradeHZFX(const std::string& path) override {
    Record("UpgradeHZFX " + path);
  }
  void UpgradeFBFX(const std::string& path, const std::string& old_name,
                   const std::string& new_name) override {
    Record("UpgradeFBFX " + path + " " + old_name + " " + new_name);
  }
  void UpgradeTXB(const std::string& path, const std::string& old_name,
                  const std::string& new_name) override {
    Record("UpgradeTXB " + path + " " + old_name + " " + new_name);
  }
  void UpgradeScript(const std::string& path) override {
    Record("UpgradeScript " + path);
  }
  void UpgradeGLJHZ(const std::string& path) override {
    Record("UpgradeGLJHZ " + path);
  }

 private:
  void Record(const std::string& call) {
    calls.push_back(call);
    if (call == fail_on) throw std::runtime_error("step failed: " + call);
  }
};

std::vector<std::string> QstCalls(const std::string& p) {
  return {"UpgradeFBFX " + p + " qst_FBFX4 qstFBFX120",
          "UpgradeFBFX " + p + " qst_CSXM4 qstCSXM120",
          "UpgradeTXB " + p + " qst_TXB11 qstTXB120"};
}

std::vector<std::string> UnitCalls(const std::string& p, bool qst) {
  std::vector<std::string> v = {"UpgradeProfile " + p,
                                "MarkOld " + p + " stGCKK", "UpgradeHZFX " + p,
                                "UpgradeScript " + p, "UpgradeGLJHZ " + p};
  if (qst) {
    for (const std::string& q : QstCalls(p)) v.push_back(q);
  }
  return v;
}

class UpgradeDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.CreateDirectories("/p").ok()); }

  // An empty container file.
  void MakeFile(const std::string& path, const std::string& password = "") {
    ProjectFile f(&env_, path, password);
  }
  // A multi-unit project whose tree lists units 5 and 17 among other rows.
  void MakeMultiUnitProject() {
    ProjectFile f(&env_, kMultiFile);
    f.Put("\\00\\", "xm_Main_5",
          {{"ID", TFieldType::ftInteger}, {"NodeType", TFieldType::ftInteger}},
          {{"1", "1"}, {"5", "3"}, {"2", "2"}, {"17", "3"}, {"9", "4"}});
  }
  std::string Bytes(const std::string& path) {
    auto r = env_.FileContents(path);
    return r.ok() ? r.value() : std::string("<missing>");
  }
  std::vector<std::string> Folder() {
    auto r = env_.GetChildren("/p");
    return r.ok() ? r.value() : std::vector<std::string>{};
  }

  test_support::MemoryEnv env_;
};

TEST(UpgradeNames, UnitProjectExtensions) {
  const struct {
    const char* name;
    bool unit;
  } cases[] = {{"a.RMWT", true},      {"a.rmwt", true}, {"/x.y/a.Rwtk", true},
               {"a.RPD", true},       {"a.RWT", true},  {"dir\\a.rpd", true},
               {"a.RMWTX", false},    {"a", false},     {"/p.RMWT/a", false},
               {"a.rmwt.bak", false}, {"", false},      {".RWT", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsUnitProjectFile(c.name), c.unit);
  }
  EXPECT_EQ(UnitDataPath(17), "\\17\\");
}

TEST_F(UpgradeDriverTest, UnitProjectStepsRunInRootInOrder) {
  MakeFile(kUnitFile);
  RecordingUpgrade dm(nullptr, &env_);
  EXPECT_TRUE(dm.Upgrade(kUnitFile, 110));
  EXPECT_EQ(dm.SourceVersion, 110);
  std::vector<std::string> want = {"UpgradeProfile \\", "MarkOld \\ stGCKK",
                                   "UpgradeHZFX \\"};
  for (const std::string& q : QstCalls("\\")) want.push_back(q);
  want.push_back("UpgradeGLJHZ \\");
  EXPECT_EQ(dm.calls, want);
  ProjectFile f(&env_, kUnitFile);
  EXPECT_EQ(f.Version(), kProjectHeaderVersion);
  EXPECT_TRUE(f.Exists("\\MARK.TXT"));
}

TEST_F(UpgradeDriverTest, MultiUnitProjectWalksUnitRowsInStoredOrder) {
  for (int32_t source : {0, 100, 130}) {
    SCOPED_TRACE(source);
    MakeMultiUnitProject();
    {
      ProjectFile f(&env_, kMultiFile);
      f.PutText("\\17\\", kMisnamedCsxm120, "x");
    }
    RecordingUpgrade dm(nullptr, &env_);
    EXPECT_TRUE(dm.Upgrade(kMultiFile, source));
    std::vector<std::string> want;
    if (source == 0) want.push_back("MarkOld \\00\\ xmJbxx");
    want.push_back("UpgradeProfile \\00\\");
    want.push_back("UpgradeHZFX \\00\\");
    for (const std::string& s : UnitCalls("\\5\\", true)) want.push_back(s);
    for (const std::string& s : UnitCalls("\\17\\", false)) want.push_back(s);
    EXPECT_EQ(dm.calls, want);

    ProjectFile f(&env_, kMultiFile);
    EXPECT_EQ(f.Version(), kProjectHeaderVersion);
    EXPECT_TRUE(f.Exists("\\17\\qstCSXM120"));
    EXPECT_FALSE(f.Exists(std::string("\\17\\") + kMisnamedCsxm120));
    f.Close();
    ASSERT_TRUE(env_.DeleteFile(kMultiFile).ok());
  }
}

TEST_F(UpgradeDriverTest, MultiUnitProjectWithoutTreeTreatsOnlyCommonFolder) {
  MakeFile(kMultiFile);
  RecordingUpgrade dm(nullptr, &env_);
  EXPECT_TRUE(dm.Upgrade(kMultiFile, 0));
  EXPECT_EQ(dm.calls, (std::vector<std::string>{"MarkOld \\00\\ xmJbxx",
                                                "UpgradeProfile \\00\\",
                                                "UpgradeHZFX \\00\\"}));
  ProjectFile f(&env_, kMultiFile);
  EXPECT_EQ(f.Version(), kProjectHeaderVersion);
}

TEST_F(UpgradeDriverTest, SuccessLeavesOnlyTheUpgradedFile) {
  MakeFile(kUnitFile);
  TdmUpgrade dm(nullptr, &env_);
  EXPECT_TRUE(dm.Upgrade(kUnitFile, 130));
  EXPECT_EQ(Folder(), std::vector<std::string>{"a.rmwt"});
  ProjectFile f(&env_, kUnitFile);
  EXPECT_EQ(f.Version(), kProjectHeaderVersion);
}

// A step that raises, a missing file, a wrong password and a damaged
// container all leave the folder exactly as it was.
TEST_F(UpgradeDriverTest, FailuresLeaveTheFileAsItWas) {
  const struct {
    const char* what;
    const char* file;
    const char* fail_on;   // step that raises, or ""
    const char* password;  // of the file; the upgrade uses none
    int truncate_to;       // > 0: keep only this many bytes
    bool missing;
  } cases[] = {
      {"step raises", kUnitFile, "UpgradeHZFX \\", "", 0, false},
      {"unit step raises", kMultiFile, "UpgradeGLJHZ \\17\\", "", 0, false},
      {"wrong password", kUnitFile, "", "secret", 0, false},
      {"truncated container", kUnitFile, "", "", 100, false},
      {"missing file", kUnitFile, "", "", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.missing) {
      if (std::string(c.file) == kMultiFile) {
        MakeMultiUnitProject();
      } else {
        MakeFile(c.file, c.password);
      }
    }
    if (c.truncate_to > 0) {
      const std::string b = Bytes(c.file);
      ASSERT_TRUE(
          env_.SetFileContents(c.file, b.substr(0, c.truncate_to)).ok());
    }
    const std::string before = Bytes(c.file);
    const std::vector<std::string> folder_before = Folder();
    {
      RecordingUpgrade dm(nullptr, &env_);
      dm.fail_on = c.fail_on;
      EXPECT_ANY_THROW(dm.Upgrade(c.file, 0));
    }
    EXPECT_EQ(Bytes(c.file), before);
    EXPECT_EQ(Folder(), folder_before);
    if (!c.missing) {
      ASSERT_TRUE(env_.DeleteFile(c.file).ok());
    }
  }
}

// A file kept in two part files is still kept in two parts of the same part
// size after the upgrade; a failed upgrade leaves every part as it was.
TEST_F(UpgradeDriverTest, MultiPartFileKeepsItsPartLayout) {
  CreateInParts(&env_, kUnitFile, kTwoPartSize, 60000);
  const std::vector<std::string> parts = Folder();
  ASSERT_EQ(parts, (std::vector<std::string>{"a.rmwt", "a.rmwt1"}));
  ASSERT_EQ(PartLayout(&env_, kUnitFile),
            (std::pair<size_t, int64_t>{2, kTwoPartSize}));
  const std::string first_part = Bytes(kUnitFile);
  const std::string second_part = Bytes("/p/a.rmwt1");
  {
    // The copy keeps the small parts and grows new ones before the failure.
    container::SetForcedPartSize(3 * 4096 + 280);
    RecordingUpgrade failing(nullptr, &env_);
    failing.fail_on = "UpgradeHZFX \\";
    failing.mark = std::string(50000, 'm');
    EXPECT_ANY_THROW(failing.Upgrade(kUnitFile, 130));
    container::SetForcedPartSize(0);
  }
  EXPECT_EQ(Folder(), parts);
  EXPECT_TRUE(Bytes(kUnitFile) == first_part);
  EXPECT_TRUE(Bytes("/p/a.rmwt1") == second_part);
  TdmUpgrade dm(nullptr, &env_);
  EXPECT_TRUE(dm.Upgrade(kUnitFile, 130));
  // The new later part takes the first free name; the old one is gone.
  EXPECT_EQ(Folder(), (std::vector<std::string>{"a.rmwt", "a.rmwt2"}));
  EXPECT_EQ(PartLayout(&env_, kUnitFile),
            (std::pair<size_t, int64_t>{2, kTwoPartSize}));
  ProjectFile f(&env_, kUnitFile);
  EXPECT_EQ(f.Version(), kProjectHeaderVersion);
  EXPECT_TRUE(f.Exists("\\st_GLJHZ_4"));
  f.db()->SetDataPath("\\");
  platform::TMemoryStream m;
  f.db()->ReadStreamData("BIG.TXT", &m);
  EXPECT_TRUE(std::string(m.Bytes()) == std::string(60000, 'b'));
}

using test_support::ForwardingEnv;

// Another program creates the file `claimed` just before this process
// creates it (kCreateNew) or renames a file to it without replacing.
class ClaimingEnv : public ForwardingEnv {
 public:
  ClaimingEnv(test_support::MemoryEnv* base, std::string claimed)
      : ForwardingEnv(base), claimed_(std::move(claimed)) {}

  Result<std::unique_ptr<platform::RandomAccessFile>> OpenFile(
      const std::string& path, platform::OpenDisposition disposition,
      platform::FileAccess access, platform::ShareMode share) override {
    if (path == claimed_ &&
        disposition == platform::OpenDisposition::kCreateNew) {
      EXPECT_TRUE(base_->SetFileContents(path, kOtherProgramsFile).ok());
    }
    return ForwardingEnv::OpenFile(path, disposition, access, share);
  }
  Status RenameFile(const std::string& from, const std::string& to,
                    bool replace) override {
    if (to == claimed_ && !replace) {
      EXPECT_TRUE(base_->SetFileContents(to, kOtherProgramsFile).ok());
    }
    return ForwardingEnv::RenameFile(from, to, replace);
  }

  static constexpr char kOtherProgramsFile[] = "another program's file";

 private:
  std::string claimed_;
};

// A name chosen for a new part that another program takes before the part
// is created fails the upgrade; that program's file stays, and the file
// and its parts are left as they were.
TEST_F(UpgradeDriverTest, PartNameTakenMeanwhileKeepsTheOtherFile) {
  CreateInParts(&env_, kUnitFile, kTwoPartSize, 60000);
  const std::string first_part = Bytes(kUnitFile);
  const std::string second_part = Bytes("/p/a.rmwt1");
  ClaimingEnv claiming(&env_, "/p/a.rmwt2");
  TdmUpgrade dm(nullptr, &claiming);
  EXPECT_THROW(dm.Upgrade(kUnitFile, 130), EUpgradeError);
  EXPECT_EQ(Folder(),
            (std::vector<std::string>{"a.rmwt", "a.rmwt1", "a.rmwt2"}));
  EXPECT_EQ(Bytes("/p/a.rmwt2"), ClaimingEnv::kOtherProgramsFile);
  EXPECT_TRUE(Bytes(kUnitFile) == first_part);
  EXPECT_TRUE(Bytes("/p/a.rmwt1") == second_part);
}

// The rename of the new first part over the file reaches the disk before
// the old later part is deleted: were the deletion durable and the rename
// not, the old file would name a part that is gone.
TEST_F(UpgradeDriverTest, RenameIsSyncedBeforeTheOldPartGoes) {
  CreateInParts(&env_, kUnitFile, kTwoPartSize, 60000);
  test_support::FolderChangeEnv recording(&env_);
  TdmUpgrade dm(nullptr, &recording);
  ASSERT_TRUE(dm.Upgrade(kUnitFile, 130));
  const auto& c = recording.changes;
  const auto renamed = std::find(c.begin(), c.end(), "rename to /p/a.rmwt");
  const auto deleted = std::find(c.begin(), c.end(), "delete /p/a.rmwt1");
  ASSERT_NE(renamed, c.end());
  ASSERT_NE(deleted, c.end());
  EXPECT_NE(std::find(renamed, deleted, "sync folder"), deleted);
  EXPECT_EQ(PartLayout(&env_, kUnitFile),
            (std::pair<size_t, int64_t>{2, kTwoPartSize}));
}

// Every step of a commit that needs the folder changes before it on the
// disk waits for a folder sync that worked: the first part's rename for the
// new later parts' names, the old later part's deletion for that rename,
// the record's removal for that deletion. A failed sync stops the step that
// needs it: before the rename the upgrade fails and leaves the file as it
// was; afterwards the old part and the record stay, and a re-run finishes.
TEST_F(UpgradeDriverTest, EachCommitStepWaitsForTheFolderSyncItNeeds) {
  for (int64_t n = 1;; ++n) {
    SCOPED_TRACE(::testing::Message() << "folder sync " << n << " fails");
    CreateInParts(&env_, kUnitFile, kTwoPartSize, 60000);
    const std::string first_part = Bytes(kUnitFile);
    const std::string second_part = Bytes("/p/a.rmwt1");
    test_support::FolderChangeEnv env(&env_);
    env.FailNthFolderSync(n);
    bool upgraded = false;
    try {
      TdmUpgrade dm(nullptr, &env);
      upgraded = dm.Upgrade(kUnitFile, 130);
    } catch (const EUpgradeError&) {
    }
    const auto& c = env.changes;
    EXPECT_TRUE(test_support::SyncedBetween(c, "rename to /p/a.rmwt2",
                                            "rename to /p/a.rmwt"));
    EXPECT_TRUE(test_support::SyncedBetween(c, "rename to /p/a.rmwt",
                                            "delete /p/a.rmwt1"));
    EXPECT_TRUE(
        test_support::SyncedBetween(c, "delete /p/a.rmwt1", "delete record"));
    if (!upgraded) {
      EXPECT_EQ(Folder(), (std::vector<std::string>{"a.rmwt", "a.rmwt1"}));
      EXPECT_TRUE(Bytes(kUnitFile) == first_part);
      EXPECT_TRUE(Bytes("/p/a.rmwt1") == second_part);
    }
    // The next run finishes the job, or does it anew.
    {
      TdmUpgrade dm(nullptr, &env_);
      EXPECT_TRUE(dm.Upgrade(kUnitFile, 130));
    }
    EXPECT_EQ(Folder().size(), PartLayout(&env_, kUnitFile).first);
    const bool injected = n <= env.folder_syncs();
    for (const std::string& name : Folder())
      ASSERT_TRUE(env_.DeleteFile("/p/" + name).ok());
    if (!injected) break;
  }
}

// A chain whose later part is missing or damaged opens with its first part
// only; upgrading that would drop the data of the part left out (and, when
// it only could not be read at the moment, delete it). It is refused.
TEST_F(UpgradeDriverTest, ChainWithoutAllItsPartsIsRefused) {
  for (const bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "missing" : "damaged");
    CreateInParts(&env_, kUnitFile, kTwoPartSize, 60000);
    if (missing) {
      ASSERT_TRUE(env_.DeleteFile("/p/a.rmwt1").ok());
    } else {
      ASSERT_TRUE(env_.SetFileContents("/p/a.rmwt1", "not a part").ok());
    }
    const std::string before = Bytes(kUnitFile);
    const std::vector<std::string> folder_before = Folder();
    TdmUpgrade dm(nullptr, &env_);
    EXPECT_THROW(dm.Upgrade(kUnitFile, 130), EUpgradeError);
    EXPECT_TRUE(Bytes(kUnitFile) == before);
    EXPECT_EQ(Folder(), folder_before);
    for (const std::string& name : Folder())
      ASSERT_TRUE(env_.DeleteFile("/p/" + name).ok());
  }
}

// A file kept in one small part whose upgrade outgrows it continues in a
// second part of that size, as the container itself would; one that still
// fits stays one file stating its part size.
TEST_F(UpgradeDriverTest, SmallPartSizeIsKept) {
  const struct {
    const char* what;
    int64_t part_size;
    size_t parts;
  } cases[] = {{"grows a part", 12 * 4096 + 280, 2},
               {"still fits", 32 * 4096 + 280, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CreateInParts(&env_, kUnitFile, c.part_size);
    ASSERT_EQ(PartLayout(&env_, kUnitFile),
              (std::pair<size_t, int64_t>{1, c.part_size}));
    RecordingUpgrade dm(nullptr, &env_);
    dm.mark = std::string(40000, 'm');
    EXPECT_TRUE(dm.Upgrade(kUnitFile, 130));
    EXPECT_EQ(PartLayout(&env_, kUnitFile),
              (std::pair<size_t, int64_t>{c.parts, c.part_size}));
    EXPECT_EQ(Folder().size(), c.parts);
    {
      ProjectFile f(&env_, kUnitFile);
      EXPECT_EQ(f.Version(), kProjectHeaderVersion);
    }
    for (const std::string& name : Folder())
      ASSERT_TRUE(env_.DeleteFile("/p/" + name).ok());
  }
}

// A project tree without the node type column, or one that cannot be
// read, is refused with an error before any unit is touched.
TEST_F(UpgradeDriverTest, UnusableTreeIsAnError) {
  for (const bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable ? "unreadable" : "no node type");
    {
      ProjectFile f(&env_, kMultiFile);
      if (unreadable) {
        f.PutText("\\00\\", "xm_Main_5", "not a table");
      } else {
        f.Put("\\00\\", "xm_Main_5", {{"ID", TFieldType::ftInteger}}, {{"5"}});
      }
    }
    const std::string before = Bytes(kMultiFile);
    RecordingUpgrade dm(nullptr, &env_);
    if (unreadable) {
      EXPECT_THROW(dm.Upgrade(kMultiFile, 130), EUpgradeError);
    } else {
      EXPECT_ANY_THROW(dm.Upgrade(kMultiFile, 130));
    }
    EXPECT_EQ(dm.calls, (std::vector<std::string>{"UpgradeProfile \\00\\",
                                                  "UpgradeHZFX \\00\\"}));
    EXPECT_EQ(Bytes(kMultiFile), before);
    EXPECT_EQ(Folder(), std::vector<std::string>{"b.rxm"});
    ASSERT_TRUE(env_.DeleteFile(kMultiFile).ok());
  }
}

TEST_F(UpgradeDriverTest, MissingFileIsNotCreated) {
  TdmUpgrade dm(nullptr, &env_);
  EXPECT_THROW(dm.Upgrade(kUnitFile, 130), EUpgradeError);
  EXPECT_FALSE(env_.FileExists(kUnitFile));
  EXPECT_TRUE(Folder().empty());
}

TEST_F(UpgradeDriverTest, ModuleDeclaresTheProjectTree) {
  TdmUpgrade dm(nullptr, &env_);
  EXPECT_EQ(dm.stXM->TableName(), "xm_Main_5");
  EXPECT_EQ(dm.stGckk2->TableName(), "stGCKK100");
  EXPECT_EQ(dm.stGckk2->Database(), dm.ZRDB);
  EXPECT_EQ(dm.stXM->Database(), nullptr);
  EXPECT_TRUE(dm.stXM->Active());
  EXPECT_FALSE(dm.stModules->Active());
  EXPECT_EQ(dm.stXM->Fields().Count(), 4 + 3 + 2 + 1 + 6 + 40 + 10 + 1);
  EXPECT_EQ(dm.stXM->FieldByName("gcmc")->Size(), 100);
  EXPECT_EQ(dm.stXM->FieldByName("zzj")->Precision(), 2);
  EXPECT_EQ(dm.stXM->FieldByName("ratio")->Precision(), 5);
  EXPECT_EQ(dm.stXM->Fields()[16]->FieldName(), "f1");
  EXPECT_EQ(dm.stXM->Fields()[66]->FieldName(), "jdlb");
  // Labels are stored text: code page 936 bytes.
  EXPECT_EQ(dm.stXM->FieldByName("gcmc")->DisplayLabel(),
            platform::Ansi(u8"名称"));
  EXPECT_EQ(dm.stXM->DefaultFormat(),
            static_cast<table_engine::TmtCustomStreamFormat*>(dm.BinFormat));
  EXPECT_EQ(dm.mtZmqf120->DefaultFormat(),
            static_cast<table_engine::TmtCustomStreamFormat*>(dm.csvFormat));
  EXPECT_EQ(dm.stXM->LocaleID(), 1024);
  // The stored sort requests and the persistent-file backup setting.
  for (const auto* t : std::initializer_list<table_engine::TmtCustomMemTable*>{
           dm.stXM, dm.stModules, dm.mtTXB0, dm.mtTXB120, dm.mtZmqf120}) {
    SCOPED_TRACE(t->Name());
    EXPECT_FALSE(t->PersistentBackup());
    EXPECT_TRUE(t->SortOptions().Empty());
  }
  EXPECT_EQ(dm.stModules->SortFields(), "xh");
  EXPECT_EQ(dm.mtTXB0->SortFields(), "XH");
  EXPECT_EQ(dm.mtTXB120->SortFields(), "XH");
  EXPECT_EQ(dm.stXM->SortFields(), "");
}

}  // namespace
}  // namespace container_upgrade
