#include "archive_upgrade/upgrade_file16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "archive/zr_pack.h"
#include "archive_upgrade/internal/project_fixture.h"
#include "platform/class_library/field_type.h"
#include "platform/class_library/stream.h"
#include "platform/class_library/variant.h"
#include "platform/text/ansi_text.h"
#include "platform/text/string_utils.h"
#include "testing/child_process.h"
#include "testing/crash_sweep.h"
#include "testing/disk_files.h"
#include "testing/fault_injection_env.h"
#include "testing/folder_change_env.h"
#include "testing/forwarding_env.h"
#include "testing/memory_env.h"
#include "upgrade_run/sha256.h"
#include "upgrade_run/upgrade_files.h"

namespace archive_upgrade {
namespace {

using fixture::AllTables;
using fixture::Column;
using fixture::FeeRates;
using fixture::ResourceSummary;
using fixture::Small;
using fixture::Table;
using platform::TFieldType;
using platform::Variant;

constexpr char kPassword[] = "qpwnrv#(*%7315";

std::string Profile(const std::string& version) {
  return "[FILEINFO]\r\nVERSION=" + version +
         "\r\n\r\n[PROJECT]\r\nNAME=demo\r\n\r\n";
}

bool Has(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

class UpgradeTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.CreateDirectories("/p").ok()); }
  TUpgradeSettings Settings() {
    TUpgradeSettings s;
    s.env = &env_;
    return s;
  }
  std::string Bytes(const std::string& path) {
    auto r = env_.FileContents(path);
    return r.ok() ? r.value() : "<missing>";
  }
  std::vector<std::string> Children(const std::string& dir) {
    auto r = env_.GetChildren(dir);
    return r.ok() ? r.value() : std::vector<std::string>{};
  }
  // Every file (with its bytes) and folder (with "/") below dir.
  std::map<std::string, std::string> Tree(const std::string& dir) {
    std::map<std::string, std::string> tree;
    for (const std::string& name : Children(dir)) {
      const std::string path = dir + "/" + name;
      if (env_.DirectoryExists(path)) {
        tree[path] = "/";
        tree.merge(Tree(path));
      } else {
        tree[path] = Bytes(path);
      }
    }
    return tree;
  }
  test_support::MemoryEnv env_;
};

// One row per source version: which steps leave which traces.
TEST_F(UpgradeTest, StepsOfEachSourceVersion) {
  struct Case {
    const char* source;
    bool renames10;
    bool fee_rates;
    bool resource_summary;
    bool work_summary;
    bool renames13;
  } cases[] = {
      {"10.00", true, true, true, true, false},
      {"10.0", true, false, true, true, false},
      {"10", true, false, true, true, false},
      {"10.50", true, false, true, true, false},
      {"11.00", false, false, true, true, false},
      {"12.00", false, false, false, true, false},
      {"13.00", false, false, false, false, true},
      {"14.00", false, false, false, false, false},
      {"15.10", false, false, false, false, false},
      {"16.00", false, false, false, false, false},
      {"17.00", false, false, false, false, false},
  };
  const std::string path = "/p/a.gcz";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    (void)env_.DeleteFile(path);
    fixture::WriteProject(&env_, path, "", AllTables(), Profile(c.source));
    const TUpgradeOutcome out = UpgradeFile16("", c.source, path, Settings());
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.file_name, path);
    const auto names = fixture::EntryNames(&env_, path);
    EXPECT_EQ(Has(names, "st_TXB11"), c.renames10);
    EXPECT_EQ(Has(names, "qst_TXB11"), c.renames10);
    EXPECT_EQ(Has(names, "st_TXB"), !c.renames10);
    EXPECT_EQ(Has(names, "stFLXX2"), c.renames13);
    EXPECT_EQ(Has(names, "stFLBL2"), c.renames13);
    EXPECT_EQ(Has(names, "st_FLBL"), !c.renames13);
    EXPECT_EQ(Has(names, "st_GLJHZ_2"), c.resource_summary);
    EXPECT_TRUE(Has(names, "st_GLJHZ"));  // the old entry stays

    const auto fee = fixture::ReadTable(&env_, path, "", "st_ZJF4");
    ASSERT_TRUE(fee.loaded);
    ASSERT_EQ(fee.fields.size(), 17u);
    EXPECT_EQ(fee.sizes[14], c.fee_rates ? 80 : 60);
    EXPECT_EQ(fee.rows, FeeRates().rows);

    const auto work = fixture::ReadTable(&env_, path, "", "stGCKK");
    ASSERT_TRUE(work.loaded);
    if (c.work_summary) {
      EXPECT_EQ(work.fields, (std::vector<std::string>{
                                 "id", "pid", "level", "nodetype", "MC",
                                 "Content", "YYH", "LB", "TextValue"}));
      EXPECT_EQ(work.labels[4], platform::Ansi(u8"名称"));
      ASSERT_EQ(work.rows.size(), 3u);
      // Stored in node-type order, values matched by name.
      for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(work.rows[i][3], Variant(i + 1));
        EXPECT_EQ(work.rows[i][5].AsString(),
                  (std::vector<std::string>{"first", "second", "third"})[i]);
      }
      EXPECT_EQ(work.rows[2][7], Variant(int64_t{1} << 40));
    } else {
      EXPECT_EQ(work.fields[1], "nodetype");  // untouched
    }

    if (c.resource_summary) {
      const auto res = fixture::ReadTable(&env_, path, "", "st_GLJHZ_2");
      ASSERT_TRUE(res.loaded);
      ASSERT_EQ(res.fields.size(), 37u);
      EXPECT_EQ(res.fields[26], "jss");
      EXPECT_EQ(res.labels[0], platform::Ansi(u8"材机编号"));
      const Table src = ResourceSummary();
      ASSERT_EQ(res.rows.size(), src.rows.size());
      for (size_t r = 0; r < src.rows.size(); ++r) {
        for (size_t i = 0; i < 26; ++i)
          EXPECT_EQ(res.rows[r][i], src.rows[r][i]);
        for (size_t i = 26; i < 37; ++i) EXPECT_TRUE(res.rows[r][i].IsNull());
      }
    }
    EXPECT_EQ(fixture::EntryText(&env_, path, "PROFILE.INI"), Profile("17.00"));
    // Nothing is left beside the file.
    EXPECT_EQ(Children("/p"), std::vector<std::string>{"a.gcz"});
  }
}

// The upgraded archive and its backup, byte for byte, for each kind of run:
// the digests are those of the files as the upgrade first wrote them (the
// memory Env pins the clock and the random bytes of the encryption
// headers). Any change to what the steps write, or in which order the
// entries stand, changes them.
TEST_F(UpgradeTest, ResultsAreByteForByteAsBefore) {
  struct Case {
    const char* source;
    const char* name;
    const char* data_path;
    const char* result;
    const char* result_sha256;
    const char* backup_sha256;
  } cases[] = {
      {"10.00", "/p/a.VHM", "", "/p/a.VHMX",
       "40106aa36d0f1f8f709c53f027faece5400ad49ccb7abf41cfb63a32d417e120",
       "2a6b624e008170f4c35f70a08844c165cd90bea0be30e3e33b6a80d2c0ce49ac"},
      {"11.00", "/p/b.gcz", "", "/p/b.gcz",
       "ba4e391e21c428c552a5042b83b898df36a22df58a003286f712c287d86f9b02",
       "ba4e391e21c428c552a5042b83b898df36a22df58a003286f712c287d86f9b02"},
      {"12.00", "/p/c.VLR", "", "/p/c.VLRX",
       "a04784778093c5c3bb1d10fb28a51052d3140613615ceea59894f235f04df20e",
       "f9ebb852303e265c585d9c45d57e36265020b7b20c8c0df737f23a7b88285926"},
      {"13.00", "/p/d.gcz", "", "/p/d.gcz",
       "0e5f6c07d36ce11aa3074f4c2db3ef4a6a027bfe580d33f0b76b66474d0716ea",
       "0e5f6c07d36ce11aa3074f4c2db3ef4a6a027bfe580d33f0b76b66474d0716ea"},
      {"10.00", "/p/e.gcz", "\\sub\\", "/p/e.gcz",
       "414d60ec7e2094fb518c58cf43b34f00ec36fd28c67bd02f4aec760ad39e3465",
       "414d60ec7e2094fb518c58cf43b34f00ec36fd28c67bd02f4aec760ad39e3465"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::WriteProject(&env_, c.name, c.data_path, AllTables(),
                          Profile(c.source));
    const std::string argument =
        std::string(c.name) + (*c.data_path ? "@" : "") + c.data_path;
    const TUpgradeOutcome out =
        UpgradeFile16("", c.source, argument, Settings());
    ASSERT_TRUE(out.ok) << out.error;
    ASSERT_EQ(out.file_name, c.result);
    EXPECT_EQ(upgrade_run::FileSha256(&env_, c.result).value(), c.result_sha256);
    EXPECT_EQ(upgrade_run::FileSha256(&env_, out.backup_file).value(),
              c.backup_sha256);
  }
}

TEST_F(UpgradeTest, VersionsOutsideTenToSeventeenOpenNothing) {
  const std::string path = "/p/a.VHM";
  fixture::WriteProject(&env_, path, "", AllTables(), Profile("16.00"));
  const std::string before = Bytes(path);
  for (const char* v : {"9.00", "09.00", "18.00", "1", "", "1x.00", "20.00"}) {
    SCOPED_TRACE(v);
    const TUpgradeOutcome out = UpgradeFile16("", v, path, Settings());
    EXPECT_FALSE(out.ok);
    EXPECT_NE(out.error.find("source version"), std::string::npos);
    EXPECT_EQ(Bytes(path), before);
    EXPECT_EQ(Children("/p"), std::vector<std::string>{"a.VHM"});
    EXPECT_FALSE(env_.DirectoryExists("/host/Back"));
  }
}

TEST_F(UpgradeTest, DataPathAfterAtSign) {
  const std::string path = "/p/a.gcz";
  fixture::WriteProject(&env_, path, "", {Small("stFLXX")}, Profile("13.00"));
  fixture::WriteProject(&env_, path, "\\sub\\", {Small("stFLXX")},
                        Profile("13.00"));
  const TUpgradeOutcome out =
      UpgradeFile16("", "13.00", path + "@\\sub\\", Settings());
  ASSERT_TRUE(out.ok) << out.error;
  const auto names = fixture::EntryNames(&env_, path);
  EXPECT_TRUE(Has(names, "stFLXX"));  // the top level is untouched
  EXPECT_TRUE(Has(names, "sub\\stFLXX2"));
  EXPECT_FALSE(Has(names, "sub\\stFLXX"));
  EXPECT_EQ(fixture::EntryText(&env_, path, "PROFILE.INI"), Profile("13.00"));
  EXPECT_EQ(fixture::EntryText(&env_, path, "sub\\PROFILE.INI"),
            Profile("17.00"));
}

TEST_F(UpgradeTest, MissingSourceTablesSkipTheirSteps) {
  const std::string path = "/p/a.gcz";
  // A stored "st_GLJHZ_2" must not be replaced by an empty table. (The
  // work summary, which the step ends with, is there: a missing one stops
  // the upgrade.)
  Table res2 = Small("st_GLJHZ_2", 2);
  fixture::WriteProject(&env_, path, "", {res2, fixture::WorkSummary()},
                        Profile("10.00"));
  const TUpgradeOutcome out = UpgradeFile16("", "10.00", path, Settings());
  ASSERT_TRUE(out.ok) << out.error;
  const auto names = fixture::EntryNames(&env_, path);
  EXPECT_FALSE(Has(names, "st_ZJF4"));
  EXPECT_EQ(fixture::ReadTable(&env_, path, "", "stGCKK").rows.size(), 3u);
  EXPECT_EQ(fixture::ReadTable(&env_, path, "", "st_GLJHZ_2").rows.size(), 2u);
}

TEST_F(UpgradeTest, BackupHoldsTheUpgradedPlainState) {
  struct Case {
    const char* name;
    const char* backup_root;
    const char* backup;
  } cases[] = {
      {"/p/a.VHM", "", "/host/Back/bak/a.bak"},
      {"/p/b.gcz", "/srv/app", "/srv/app/Back/bak/b.bak"},
      {"/p/c", "/srv/app/", "/srv/app/Back/bak/c.bak"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::WriteProject(&env_, c.name, "", AllTables(), Profile("10.00"));
    // An older backup of the same name is replaced.
    ASSERT_TRUE(env_.SetFileContents(c.backup, "old").ok());
    TUpgradeSettings s = Settings();
    s.backup_root = c.backup_root;
    const TUpgradeOutcome out = UpgradeFile16("", "10.00", c.name, s);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(fixture::EntryText(&env_, c.backup, "PROFILE.INI"),
              Profile("17.00"));
    const auto fee = fixture::ReadTable(&env_, c.backup, "", "st_ZJF4");
    ASSERT_TRUE(fee.loaded);
    EXPECT_EQ(fee.sizes[14], 80);
    EXPECT_TRUE(Has(fixture::EntryNames(&env_, c.backup), "st_TXB11"));
    // The bill tables are plain in the backup.
    EXPECT_EQ(fixture::ReadTable(&env_, c.backup, "", "mst_FBFX4").rows.size(),
              2u);
  }
  EXPECT_EQ(BackupFileOf("/srv/app", "/x/y/name.with.dots.VLR"),
            "/srv/app/Back/bak/name.with.dots.bak");
}

TEST_F(UpgradeTest, ProtectedKindsAreEncryptedStampedAndRenamed) {
  struct Case {
    const char* name;
    std::vector<std::string> existing;
    const char* expected;
  } cases[] = {
      {"/p/a.VHM", {}, "/p/a.VHMX"},
      {"/p/b.vhm", {}, "/p/b.VHMX"},
      {"/p/c.VLR", {"/p/c.VLRX", "/p/c1.VLRX"}, "/p/c2.VLRX"},
      {"/p/d.Vlr", {}, "/p/d.VLRX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& e : c.existing)
      ASSERT_TRUE(env_.SetFileContents(e, "taken").ok());
    fixture::WriteProject(&env_, c.name, "", AllTables(), Profile("17.00"));
    const TUpgradeOutcome out = UpgradeFile16("", "17.00", c.name, Settings());
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.file_name, c.expected);
    EXPECT_FALSE(env_.FileExists(c.name));
    for (const std::string& e : c.existing) EXPECT_EQ(Bytes(e), "taken");
    const std::string p = c.expected;
    EXPECT_EQ(fixture::EntryText(&env_, p, "PROFILE.INI", kPassword),
              Profile("18.00"));
    EXPECT_EQ(fixture::EntryText(&env_, p, "PROFILE.INI"), "<unreadable>");
    for (const char* bills : {"mst_FBFX4", "qst_FBFX4"}) {
      EXPECT_EQ(fixture::EntryText(&env_, p, bills), "<unreadable>") << bills;
      const auto t = fixture::ReadTable(&env_, p, "", bills, kPassword);
      ASSERT_TRUE(t.loaded) << bills;
      EXPECT_EQ(t.rows, Small(bills, bills[0] == 'm' ? 2 : 3).rows);
    }
    // Other tables stay plain; the archive database reads the new kind with
    // its password throughout.
    EXPECT_NE(fixture::EntryText(&env_, p, "stGCKK"), "<unreadable>");
    EXPECT_TRUE(fixture::ReadTable(&env_, p, "", "stGCKK", kPassword).loaded);
  }
}

TEST_F(UpgradeTest, ProtectionSkipsMissingAndEmptyBillTables) {
  const std::string path = "/p/a.VHM";
  fixture::WriteProject(&env_, path, "", {Small("qst_FBFX4", 0)},
                        Profile("16.00"));
  const TUpgradeOutcome out = UpgradeFile16("", "16.00", path, Settings());
  ASSERT_TRUE(out.ok) << out.error;
  const std::string p = "/p/a.VHMX";
  const auto names = fixture::EntryNames(&env_, p);
  EXPECT_FALSE(Has(names, "mst_FBFX4"));
  // The empty table is not re-saved: it stays readable without password.
  EXPECT_NE(fixture::EntryText(&env_, p, "qst_FBFX4"), "<unreadable>");
  EXPECT_EQ(fixture::EntryText(&env_, p, "PROFILE.INI", kPassword),
            Profile("18.00"));
}

// A project already of a protected kind is read and written with that
// kind's password throughout (its tables, its profile) and keeps its name.
TEST_F(UpgradeTest, ProtectedKindIsReadWithItsPassword) {
  for (const char* name : {"/p/a.VHMX", "/p/b.vlrx"}) {
    SCOPED_TRACE(name);
    fixture::WriteProject(&env_, name, "", AllTables(), Profile("11.00"));
    ASSERT_EQ(fixture::EntryText(&env_, name, "PROFILE.INI"), "<unreadable>");
    const TUpgradeOutcome out = UpgradeFile16("", "11.00", name, Settings());
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.file_name, name);
    EXPECT_EQ(fixture::EntryText(&env_, name, "PROFILE.INI", kPassword),
              Profile("17.00"));
    EXPECT_TRUE(
        fixture::ReadTable(&env_, name, "", "st_GLJHZ_2", kPassword).loaded);
  }
}

TEST_F(UpgradeTest, ProtectedPasswordIsASetting) {
  const std::string path = "/p/a.VLR";
  fixture::WriteProject(&env_, path, "", AllTables(), Profile("15.00"));
  TUpgradeSettings s = Settings();
  s.protected_archive_password = "another-secret";
  ASSERT_TRUE(UpgradeFile16("", "15.00", path, s).ok);
  EXPECT_EQ(fixture::EntryText(&env_, "/p/a.VLRX", "PROFILE.INI", kPassword),
            "<unreadable>");
  EXPECT_EQ(
      fixture::EntryText(&env_, "/p/a.VLRX", "PROFILE.INI", "another-secret"),
      Profile("18.00"));
}

// A data path that holds tables but no "PROFILE.INI" is upgraded: the
// profile is created there and stamped (and protected for the protected
// kinds).
TEST_F(UpgradeTest, DataPathWithoutProfileGetsOne) {
  struct Case {
    const char* name;
    const char* data_path;
    const char* result;
  } cases[] = {
      {"/p/a.gcz", "", "/p/a.gcz"},
      {"/p/b.gcz", "\\sub\\", "/p/b.gcz"},
      {"/p/c.VHM", "", "/p/c.VHMX"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::WriteEntries(&env_, c.name, c.data_path, AllTables(), nullptr);
    const std::string profile =
        archive::StoredFolderOf(c.data_path) + "PROFILE.INI";
    ASSERT_FALSE(Has(fixture::EntryNames(&env_, c.name), profile));
    const TUpgradeOutcome out = UpgradeFile16(
        "", "13.00", std::string(c.name) + "@" + c.data_path, Settings());
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.file_name, c.result);
    const auto names = fixture::EntryNames(&env_, c.result);
    EXPECT_TRUE(Has(names, archive::StoredFolderOf(c.data_path) + "stFLXX2"));
    if (std::string(c.result) == c.name) {
      EXPECT_EQ(fixture::EntryText(&env_, c.result, profile),
                "[FILEINFO]\r\nVERSION=17.00\r\n\r\n");
    } else {
      EXPECT_EQ(fixture::EntryText(&env_, c.result, profile, kPassword),
                "[FILEINFO]\r\nVERSION=18.00\r\n\r\n");
    }
  }
}

// A data path given in other letter case is the archive's folder: the
// profile of that folder keeps every key, and only the version changes.
TEST_F(UpgradeTest, DataPathInOtherCaseKeepsTheFoldersProfile) {
  const std::string path = "/p/a.gcz";
  for (const char* given : {"\\SUB\\", "\\Sub\\", "\\sub\\"}) {
    SCOPED_TRACE(given);
    (void)env_.DeleteFile(path);
    fixture::WriteProject(&env_, path, "\\sub\\", {Small("stFLXX")},
                          Profile("13.00"));
    const TUpgradeOutcome out =
        UpgradeFile16("", "13.00", path + "@" + given, Settings());
    ASSERT_TRUE(out.ok) << out.error;
    const auto names = fixture::EntryNames(&env_, path);
    // One profile in the folder, with every key.
    int profiles = 0;
    std::string profile_entry;
    for (const std::string& n : names) {
      if (platform::SameText(n, "sub\\PROFILE.INI")) {
        ++profiles;
        profile_entry = n;
      }
    }
    EXPECT_EQ(profiles, 1);
    EXPECT_EQ(fixture::EntryText(&env_, path, profile_entry), Profile("17.00"));
    EXPECT_FALSE(Has(names, "sub\\stFLXX"));
  }
}

// A "PROFILE.INI" of the data path that cannot be read stops the run,
// whatever the letter case the data path is given in; the archive stays as
// it was.
TEST_F(UpgradeTest, UnreadableProfileOfTheFolderStopsTheRun) {
  const std::string path = "/p/a.gcz";
  for (const char* given : {"\\sub\\", "\\SUB\\"}) {
    SCOPED_TRACE(given);
    (void)env_.DeleteFile(path);
    fixture::WriteProject(&env_, path, "\\sub\\", {Small("stFLXX")},
                          Profile("13.00"), "not-the-password");
    const std::string before = Bytes(path);
    const TUpgradeOutcome out =
        UpgradeFile16("", "13.00", path + "@" + given, Settings());
    EXPECT_FALSE(out.ok);
    EXPECT_NE(out.error.find("PROFILE.INI"), std::string::npos) << out.error;
    EXPECT_TRUE(Bytes(path) == before);
    EXPECT_EQ(Children("/p"), std::vector<std::string>{"a.gcz"});
  }
}

// The work summary is rewritten in the steps of 10, 11 and 12: a file
// without "stGCKK" ends as one whose "stGCKK" is empty, not upgraded and
// unchanged.
TEST_F(UpgradeTest, MissingAndEmptyWorkSummaryHaveOneOutcome) {
  const std::string path = "/p/a.gcz";
  std::vector<Table> without;
  for (const Table& t : AllTables())
    if (t.name != "stGCKK") without.push_back(t);
  for (const char* source : {"10.00", "11.00", "12.00"}) {
    std::string errors[2];
    for (const bool empty_entry : {false, true}) {
      SCOPED_TRACE(std::string(source) + (empty_entry ? " empty" : " missing"));
      (void)env_.DeleteFile(path);
      fixture::WriteProject(&env_, path, "", without, Profile(source));
      if (empty_entry) {
        archive::TZRPack pack(nullptr, &env_);
        pack.SetZipName(path);
        platform::TMemoryStream nothing;
        ASSERT_EQ(pack.AddStreamEntry(&nothing, "stGCKK"), 1);
      }
      const std::string before = Bytes(path);
      const TUpgradeOutcome out = UpgradeFile16("", source, path, Settings());
      EXPECT_FALSE(out.ok);
      EXPECT_NE(out.error.find("stGCKK"), std::string::npos) << out.error;
      errors[empty_entry] = out.error;
      EXPECT_TRUE(Bytes(path) == before);
      EXPECT_EQ(Children("/p"), std::vector<std::string>{"a.gcz"});
      EXPECT_FALSE(env_.FileExists("/host/Back/bak/a.bak"));
    }
    EXPECT_EQ(errors[0], errors[1]);
  }
}

// Names are code page 936 text: an entry of the data path whose name ends
// in the trail byte 5Ch (81 5C) is in that folder, not in a subfolder, so
// the data path holds a table and gets a profile.
TEST_F(UpgradeTest, DataPathWhoseTableNameHasTrailByte5CIsNotEmpty) {
  const std::string path = "/p/d.gcz";
  ASSERT_TRUE(env_.CreateDirectories("/p").ok());
  {
    archive::TZRPack pack(nullptr, &env_);
    pack.SetZipName(path);
    pack.SetRelativePaths(true);
    platform::TMemoryStream bytes(std::string("rows"));
    ASSERT_EQ(pack.AddStreamEntry(&bytes, "\\sub\\\x81\x5c"), 1);
  }
  ASSERT_EQ(fixture::EntryNames(&env_, path),
            std::vector<std::string>{"sub\\\x81\x5c"});
  const TUpgradeOutcome out =
      UpgradeFile16("", "13.00", path + "@\\sub\\", Settings());
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(fixture::EntryText(&env_, path, "sub\\PROFILE.INI"),
            "[FILEINFO]\r\nVERSION=17.00\r\n\r\n");
}

// The protection step passes over a bill table that cannot be loaded (the
// next one is still protected) and the file is still stamped and renamed;
// the table it passed over stays as it was.
TEST_F(UpgradeTest, ProtectionPassesOverAnUnreadableBillTable) {
  const std::string path = "/p/a.VHM";
  fixture::WriteProject(&env_, path, "", AllTables(), Profile("16.00"));
  const std::string junk = "TPF0 not a table";
  {
    archive::TZRPack pack(nullptr, &env_);
    pack.SetZipName(path);
    platform::TMemoryStream bytes(junk);
    ASSERT_EQ(pack.AddStreamEntry(&bytes, "mst_FBFX4"), 1);
  }
  const TUpgradeOutcome out = UpgradeFile16("", "16.00", path, Settings());
  ASSERT_TRUE(out.ok) << out.error;
  const std::string p = "/p/a.VHMX";
  EXPECT_EQ(out.file_name, p);
  EXPECT_FALSE(env_.FileExists(path));
  EXPECT_EQ(fixture::EntryText(&env_, p, "mst_FBFX4"), junk);
  EXPECT_EQ(fixture::EntryText(&env_, p, "qst_FBFX4"), "<unreadable>");
  EXPECT_EQ(fixture::ReadTable(&env_, p, "", "qst_FBFX4", kPassword).rows,
            Small("qst_FBFX4", 3).rows);
  EXPECT_EQ(fixture::EntryText(&env_, p, "PROFILE.INI", kPassword),
            Profile("18.00"));
  EXPECT_EQ(Children("/p"), std::vector<std::string>{"a.VHMX"});
}

// Every failure leaves the original byte for byte and nothing beside it.
TEST_F(UpgradeTest, FailuresLeaveTheOriginalIntact) {
  struct Case {
    const char* what;
    const char* file;
    const char* path_suffix;
    const char* error_part;
  } cases[] = {
      {"missing", nullptr, "", "does not exist"},
      {"not an archive", "not an archive at all", "", "not a readable"},
      {"empty file", "", "", "PROFILE.INI"},
      {"wrong password", "encrypted", "", "wrong password"},
      {"empty data path", "plain", "@\\nowhere\\", "no PROFILE.INI"},
  };
  const std::string path = "/p/a.VHM";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    (void)env_.DeleteFile(path);
    const std::string kind = c.file ? c.file : "";
    if (kind == "encrypted") {
      fixture::WriteProject(&env_, path, "", AllTables(), Profile("10.00"),
                            "not-the-password");
    } else if (kind == "plain") {
      fixture::WriteProject(&env_, path, "", AllTables(), Profile("10.00"));
    } else if (c.file) {
      ASSERT_TRUE(env_.SetFileContents(path, c.file).ok());
    }
    const std::string before = Bytes(path);
    const TUpgradeOutcome out =
        UpgradeFile16("", "10.00", path + c.path_suffix, Settings());
    EXPECT_FALSE(out.ok);
    EXPECT_NE(out.error.find(c.error_part), std::string::npos) << out.error;
    EXPECT_EQ(Bytes(path), before);
    EXPECT_FALSE(env_.FileExists("/p/a.VHMX"));
    EXPECT_EQ(Children("/p"), c.file ? std::vector<std::string>{"a.VHM"}
                                     : std::vector<std::string>{});
    EXPECT_FALSE(env_.FileExists("/host/Back/bak/a.bak"));
  }
}

// A table the steps read whose bytes are not a table stream stops the
// upgrade; going on would write an empty table in its place.
TEST_F(UpgradeTest, DamagedSourceTableStopsTheUpgrade) {
  const std::string path = "/p/a.gcz";
  for (const char* source : {"10.00", "11.00", "12.00"}) {
    SCOPED_TRACE(source);
    (void)env_.DeleteFile(path);
    fixture::WriteProject(&env_, path, "", AllTables(), Profile(source));
    const char* damaged = source[1] == '0'   ? "st_ZJF4"
                          : source[1] == '1' ? "st_GLJHZ"
                                             : "stGCKK";
    {
      archive::TZRPack pack(nullptr, &env_);
      pack.SetZipName(path);
      platform::TMemoryStream junk(std::string("TPF0 not a table"));
      ASSERT_EQ(pack.AddStreamEntry(&junk, damaged), 1);
    }
    const std::string before = Bytes(path);
    const TUpgradeOutcome out = UpgradeFile16("", source, path, Settings());
    EXPECT_FALSE(out.ok);
    EXPECT_NE(out.error.find(damaged), std::string::npos) << out.error;
    EXPECT_EQ(Bytes(path), before);
    EXPECT_EQ(Children("/p"), std::vector<std::string>{"a.gcz"});
  }
}

// Copying by position into a layout with fewer fields would drop values.
TEST_F(UpgradeTest, WiderStoredTableIsRefusedNotTruncated) {
  const std::string path = "/p/a.gcz";
  Table fee = FeeRates();
  fee.columns.push_back({"extra", TFieldType::ftInteger});
  for (auto& row : fee.rows) row.push_back(Variant(5));
  fixture::WriteProject(&env_, path, "", {fee}, Profile("10.00"));
  const std::string before = Bytes(path);
  const TUpgradeOutcome out = UpgradeFile16("", "10.00", path, Settings());
  EXPECT_FALSE(out.ok);
  EXPECT_NE(out.error.find("more fields"), std::string::npos) << out.error;
  EXPECT_EQ(Bytes(path), before);
  EXPECT_EQ(Children("/p"), std::vector<std::string>{"a.gcz"});
}

TEST_F(UpgradeTest, NamesTheDatabaseRefusesAreNotTouched) {
  const std::string path = "/p/" + platform::Ansi(u8"数据a.gcz");
  fixture::WriteProject(&env_, path, "", AllTables(), Profile("10.00"));
  const std::string before = Bytes(path);
  const TUpgradeOutcome out = UpgradeFile16("", "10.00", path, Settings());
  EXPECT_FALSE(out.ok);
  EXPECT_EQ(Bytes(path), before);
}

// A failure of any single file operation leaves the original file as it
// was, or (when it strikes after the result is in place) a complete result.
TEST_F(UpgradeTest, InjectedFaultsNeverLeaveAHalfUpgradedFile) {
  using test_support::FaultKind;
  const std::string path = "/p/a.VHM";
  // Successful runs in which a bill table's re-save failed.
  int passed_over = 0;
  for (FaultKind kind : {FaultKind::kRead, FaultKind::kWrite, FaultKind::kSync,
                         FaultKind::kRename, FaultKind::kOpen, FaultKind::kCopy,
                         FaultKind::kDelete}) {
    for (int n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message()
                   << "kind " << static_cast<int>(kind) << " call " << n);
      test_support::MemoryEnv base;
      fixture::WriteProject(&base, path, "", AllTables(), Profile("10.00"));
      const std::string before = base.FileContents(path).value();
      // The backup of an earlier upgrade of a file of the same name.
      const std::string backup = "/host/Back/bak/a.bak";
      ASSERT_TRUE(base.SetFileContents(backup, "earlier").ok());
      test_support::FaultInjectionEnv env(&base);
      env.FailNth(kind, n);
      TUpgradeSettings s;
      s.env = &env;
      const TUpgradeOutcome out = UpgradeFile16("", "10.00", path, s);
      const bool injected = env.InjectedCount(kind) > 0;
      std::vector<std::string> children;
      const std::vector<std::string> all = base.GetChildren("/p").value();
      for (const std::string& c : all) {
        // A working copy or record stays behind only when deleting it was
        // the injected fault, and a record when the folder sync its
        // removal waits for was (the next run finishes the job).
        if (c.rfind("a.VHM.~upgrade-", 0) == 0 &&
            (kind == FaultKind::kDelete ||
             (kind == FaultKind::kSync &&
              upgrade_run::ReadUpgradeRecord(&base, "/p/" + c).has_value()))) {
          continue;
        }
        children.push_back(c);
      }
      if (out.ok) {
        EXPECT_EQ(children, std::vector<std::string>{"a.VHMX"});
        EXPECT_EQ(
            fixture::EntryText(&base, "/p/a.VHMX", "PROFILE.INI", kPassword),
            Profile("18.00"));
        const auto fee =
            fixture::ReadTable(&base, "/p/a.VHMX", "", "st_ZJF4", kPassword);
        ASSERT_TRUE(fee.loaded);
        EXPECT_EQ(fee.sizes[14], 80);
        EXPECT_EQ(fee.rows, FeeRates().rows);
        // A bill table whose re-save failed was passed over and stays as
        // it was; the archive database reads it with the password too.
        for (const auto& [bills, rows] :
             {std::pair{"mst_FBFX4", 2}, std::pair{"qst_FBFX4", 3}}) {
          EXPECT_EQ(
              fixture::ReadTable(&base, "/p/a.VHMX", "", bills, kPassword).rows,
              Small(bills, rows).rows);
          if (fixture::EntryText(&base, "/p/a.VHMX", bills) != "<unreadable>")
            ++passed_over;
        }
        // The backup is the file's "17.00" state, or, when making it was
        // the injected fault, the earlier one.
        const std::string got = base.FileContents(backup).value();
        if (got != "earlier") {
          EXPECT_EQ(fixture::EntryText(&base, backup, "PROFILE.INI"),
                    Profile("17.00"));
        }
      } else {
        EXPECT_TRUE(injected);
        EXPECT_EQ(children, std::vector<std::string>{"a.VHM"});
        EXPECT_EQ(base.FileContents(path).value(), before);
        // A failed run never replaces an earlier backup.
        EXPECT_EQ(base.FileContents(backup).value(), "earlier");
      }
      std::vector<std::string> backup_folder;
      const std::vector<std::string> in_backup_folder =
          base.GetChildren("/host/Back/bak").value();
      for (const std::string& c : in_backup_folder) {
        if (kind == FaultKind::kDelete && c.rfind("a.bak.~upgrade-", 0) == 0)
          continue;
        backup_folder.push_back(c);
      }
      EXPECT_EQ(backup_folder, std::vector<std::string>{"a.bak"});
      if (!injected) break;
      ASSERT_LT(n, 400);
    }
  }
  EXPECT_GT(passed_over, 0);
}

// Whether path holds the complete upgrade of AllTables() at "10.00": of a
// plain kind ("17.00"), or of a protected kind ("18.00", the bill tables and
// the profile encrypted).
bool CompleteResult(platform::Env* env, const std::string& path,
                    bool is_protected) {
  try {
    const std::string password = is_protected ? kPassword : "";
    if (fixture::EntryText(env, path, "PROFILE.INI", password) !=
        Profile(is_protected ? "18.00" : "17.00")) {
      return false;
    }
    const auto fee = fixture::ReadTable(env, path, "", "st_ZJF4", password);
    if (!fee.loaded || fee.sizes.size() != 17 || fee.sizes[14] != 80 ||
        fee.rows != FeeRates().rows) {
      return false;
    }
    if (!Has(fixture::EntryNames(env, path), "st_TXB11")) return false;
    for (const auto& [bills, rows] :
         {std::pair{"mst_FBFX4", 2}, std::pair{"qst_FBFX4", 3}}) {
      if (fixture::ReadTable(env, path, "", bills, password).rows !=
          Small(bills, rows).rows) {
        return false;
      }
      if (is_protected &&
          fixture::EntryText(env, path, bills) != "<unreadable>") {
        return false;
      }
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// The backup copy goes only where the user alone decides: a folder on its
// way (the root included) that another user owns or may write, or a file
// at its name that another user owns, is neither written to nor through; a
// sticky shared folder that others may write is no such folder, nor is one
// of the administrator.
// The upgrade itself succeeds either way (the backup is a convenience
// copy); no copy is put in place and the entry at fault is named.
TEST_F(UpgradeTest, BackupGoesOnlyWhereTheUserAloneDecides) {
  constexpr uint32_t kOther = 7;
  const std::string root = "/shared";
  const std::string folder = root + "/Back/bak";
  const struct {
    const char* what;
    std::function<void()> set_up;
    std::string at_fault;  // "": the copy is put in place
  } cases[] = {
      {"root of another user", [&] { env_.SetOwner(root, kOther); }, root},
      {"root others may write", [&] { env_.SetOthersMayWrite(root, true); },
       root},
      {"Back another user made in a sticky shared root",
       [&] {
         env_.SetOthersMayWrite(root, true);
         env_.SetSticky(root, true);
         ASSERT_TRUE(env_.CreateDirectories(root + "/Back").ok());
         env_.SetOwner(root + "/Back", kOther);
       },
       "/shared/Back\""},
      {"bak of another user",
       [&] {
         ASSERT_TRUE(env_.CreateDirectories(folder).ok());
         env_.SetOwner(folder, kOther);
       },
       "/shared/Back/bak\""},
      {"bak others may write",
       [&] {
         ASSERT_TRUE(env_.CreateDirectories(folder).ok());
         env_.SetOthersMayWrite(folder, true);
       },
       "/shared/Back/bak\""},
      {"a.bak of another user",
       [&] {
         ASSERT_TRUE(env_.SetFileContents(folder + "/a.bak", "theirs").ok());
         env_.SetOwner(folder + "/a.bak", kOther);
       },
       "/shared/Back/bak/a.bak\""},
      {"the user's a.bak that others may write, replaced by a rename",
       [&] {
         ASSERT_TRUE(env_.SetFileContents(folder + "/a.bak", "shared").ok());
         env_.SetOthersMayWrite(folder + "/a.bak", true);
       },
       ""},
      {"sticky shared root",
       [&] {
         env_.SetOthersMayWrite(root, true);
         env_.SetSticky(root, true);
       },
       ""},
      {"root of the administrator", [&] { env_.SetOwner(root, 0); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(env_.CreateDirectories(root).ok());
    c.set_up();
    fixture::WriteProject(&env_, "/p/a.gcz", "", AllTables(), Profile("10.00"));
    const auto before = Tree(root);
    TUpgradeSettings s = Settings();
    s.backup_root = root;
    const TUpgradeOutcome out = UpgradeFile16("", "10.00", "/p/a.gcz", s);
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_TRUE(CompleteResult(&env_, "/p/a.gcz", false));
    if (c.at_fault.empty()) {
      EXPECT_EQ(out.backup_file, folder + "/a.bak");
      EXPECT_EQ(fixture::EntryText(&env_, folder + "/a.bak", "PROFILE.INI"),
                Profile("17.00"));
      EXPECT_EQ(out.backup_error, "");
    } else {
      EXPECT_EQ(out.backup_file, "");
      EXPECT_NE(out.backup_error.find(c.at_fault), std::string::npos)
          << out.backup_error;
      EXPECT_TRUE(Tree(root) == before);
    }
    env_.SetSticky(root, false);
    env_.SetOthersMayWrite(root, false);
    env_.SetOthersMayWrite(folder, false);
    for (const auto& [path, bytes] : Tree(root)) {
      if (bytes != "/") {
        ASSERT_TRUE(env_.DeleteFile(path).ok());
      }
    }
    for (const char* dir : {"/shared/Back/bak", "/shared/Back", "/shared"})
      (void)env_.DeleteDirectory(dir);
    ASSERT_TRUE(env_.DeleteFile("/p/a.gcz").ok());
  }
}

// A file, or for a protected kind the folder its rename changes, that the
// caller may not write is not upgraded: false, and neither the file, its
// folder (an earlier run's leftovers included) nor the backup change.
TEST_F(UpgradeTest, FileOrFolderTheCallerMayNotWriteIsLeftAlone) {
  const struct {
    const char* name;
    bool folder;
  } cases[] = {
      {"/p/a.gcz", false},
      {"/p/a.VHM", false},
      {"/p/a.VHM", true},
      {"/p/a.gcz", true},
  };
  const std::string backup = "/host/Back/bak/a.bak";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.folder ? " folder" : " file"));
    fixture::WriteProject(&env_, c.name, "", AllTables(), Profile("10.00"));
    ASSERT_TRUE(env_.SetFileContents(std::string(c.name) + ".~upgrade-Leftov",
                                     "leftover")
                    .ok());
    ASSERT_TRUE(env_.SetFileContents(backup, "earlier").ok());
    std::map<std::string, std::string> before;
    for (const std::string& name : Children("/p"))
      before[name] = Bytes("/p/" + name);
    env_.SetReadOnly(c.folder ? "/p" : c.name, true);
    const TUpgradeOutcome out = UpgradeFile16("", "10.00", c.name, Settings());
    EXPECT_FALSE(out.ok);
    EXPECT_NE(out.error.find("read-only"), std::string::npos) << out.error;
    std::map<std::string, std::string> now;
    for (const std::string& name : Children("/p"))
      now[name] = Bytes("/p/" + name);
    EXPECT_TRUE(now == before);
    EXPECT_EQ(Bytes(backup), "earlier");
    EXPECT_EQ(Children("/host/Back/bak"), std::vector<std::string>{"a.bak"});
    env_.SetReadOnly(c.folder ? "/p" : c.name, false);
    for (const auto& [name, bytes] : now)
      ASSERT_TRUE(env_.DeleteFile("/p/" + name).ok());
  }
}

// A project of a plain kind and one of a protected kind, and their names
// once upgraded.
struct KindCase {
  const char* name;
  const char* result;
  bool is_protected;
};
constexpr KindCase kPlainAndProtected[] = {
    {"a.gcz", "a.gcz", false},
    {"a.VHM", "a.VHMX", true},
};

// A crash at any step, with the unsynced writes kept, lost or kept in part,
// leaves the original byte for byte or the complete result (for a protected
// kind possibly both, until the next run), the backup as it was or the
// complete new one, and besides them only files named after the file or
// the backup. Running the upgrade again then ends with exactly one complete
// result, one backup and nothing else: the new backup, which the re-run
// names (a protected kind's commit that the re-run finishes keeps the copy
// the stopped run had made, also when the re-run is given another backup
// root, and leaves no staged copy under the first).
TEST_F(UpgradeTest, CrashAtAnyStepLeavesOldOrNewAndARerunFinishes) {
  const struct {
    const char* name;
    const char* result;
    bool is_protected;
    const char* rerun_root;  // the re-run's backup root; "": the same
  } cases[] = {
      {"a.gcz", "a.gcz", false, ""},
      {"a.VHM", "a.VHMX", true, ""},
      {"a.VHM", "a.VHMX", true, "/other"},
  };
  const std::string backup = "/host/Back/bak/a.bak";
  const auto backup_ok = [&] {
    const std::string b = Bytes(backup);
    if (b == "earlier") return true;
    try {
      return fixture::EntryText(&env_, backup, "PROFILE.INI") ==
             Profile("17.00");
    } catch (const std::exception&) {
      return false;
    }
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " re-run at " + c.rerun_root);
    const std::string path = std::string("/p/") + c.name;
    const std::string result = std::string("/p/") + c.result;
    const std::string rerun_backup =
        *c.rerun_root != '\0' ? BackupFileOf(c.rerun_root, path) : backup;
    fixture::WriteProject(&env_, path, "", AllTables(), Profile("10.00"));
    ASSERT_TRUE(env_.SetFileContents(backup, "earlier").ok());
    const std::string before = Bytes(path);
    bool rerun = false;
    bool committing = false;  // the stopped run had recorded its commit
    TUpgradeOutcome last;
    test_support::SweepCrashes(
        env_,
        [&] {
          TUpgradeSettings s = Settings();
          if (rerun) s.backup_root = c.rerun_root;
          last = UpgradeFile16("", "10.00", path, s);
          if (last.ok) {
            EXPECT_EQ(last.file_name, result);
          }
        },
        [&](const test_support::CrashPoint&) {
          rerun = true;
          committing = false;
          const std::vector<std::string> files =
              upgrade_run::ListUpgradeFiles(&env_, path).value();
          for (const std::string& f : files) {
            committing =
                committing || upgrade_run::ReadUpgradeRecord(&env_, f).has_value();
          }
          const bool old = Bytes(path) == before;
          const bool done = CompleteResult(&env_, result, c.is_protected);
          EXPECT_TRUE(old || done);
          if (c.is_protected && !old) {
            EXPECT_FALSE(env_.FileExists(path));
          }
          for (const std::string& name : Children("/p")) {
            if (name == c.name || name == c.result) continue;
            EXPECT_EQ(name.rfind(std::string(c.name) + ".~upgrade-", 0), 0u)
                << name;
          }
          EXPECT_TRUE(backup_ok());
          for (const std::string& name : Children("/host/Back/bak")) {
            if (name == "a.bak") continue;
            EXPECT_EQ(name.rfind("a.bak.~upgrade-", 0), 0u) << name;
          }
        },
        [&](const test_support::CrashPoint&) {
          rerun = false;
          EXPECT_EQ(Children("/p"), std::vector<std::string>{c.result});
          EXPECT_TRUE(CompleteResult(&env_, result, c.is_protected));
          // A stop before the commit was recorded may leave its staged
          // copy under another root until a run there.
          for (const std::string& name : Children("/host/Back/bak")) {
            if (name == "a.bak") continue;
            EXPECT_TRUE(rerun_backup != backup && !committing) << name;
          }
          EXPECT_TRUE(backup_ok());
          // A re-run after a stop in the very last step finds nothing to
          // do (the file's name is gone): the run's own backup is new.
          const std::string now = last.ok ? rerun_backup : backup;
          if (last.ok) {
            EXPECT_EQ(last.backup_file, now) << last.backup_error;
          }
          EXPECT_EQ(Children(platform::DirectoryOf(now)),
                    std::vector<std::string>{"a.bak"});
          EXPECT_EQ(fixture::EntryText(&env_, now, "PROFILE.INI"),
                    Profile("17.00"));
        });
    ASSERT_TRUE(env_.DeleteFile(path).ok());
  }
}

// Every step of a commit that needs the folder changes before it on the
// disk waits for a folder sync that worked: the removal of a protected
// kind's old name for its new name, the record's removal for that
// removal, and the backup's placing for the result's name. A failed sync
// stops the step that needs it: before the old name goes the upgrade fails
// and leaves the file as it was; afterwards the record stays, or the
// backup is not placed. A re-run then ends with one complete result.
TEST_F(UpgradeTest, EachCommitStepWaitsForTheFolderSyncItNeeds) {
  const auto& cases = kPlainAndProtected;
  const std::string backup = "/host/Back/bak/a.bak";
  for (const auto& c : cases) {
    const std::string path = std::string("/p/") + c.name;
    const std::string result = std::string("/p/") + c.result;
    for (int64_t n = 1;; ++n) {
      SCOPED_TRACE(::testing::Message()
                   << c.name << ", folder sync " << n << " fails");
      fixture::WriteProject(&env_, path, "", AllTables(), Profile("10.00"));
      ASSERT_TRUE(env_.SetFileContents(backup, "earlier").ok());
      const std::string before = Bytes(path);
      test_support::FolderChangeEnv env(&env_);
      env.FailNthFolderSync(n);
      TUpgradeSettings settings = Settings();
      settings.env = &env;
      const TUpgradeOutcome out = UpgradeFile16("", "10.00", path, settings);
      const auto& changes = env.changes;
      EXPECT_TRUE(test_support::SyncedBetween(changes, "rename to " + result,
                                              "rename to " + backup));
      if (c.is_protected) {
        EXPECT_TRUE(test_support::SyncedBetween(changes, "rename to " + result,
                                                "delete " + path));
        EXPECT_TRUE(test_support::SyncedBetween(changes, "delete " + path,
                                                "delete record"));
      }
      if (!out.ok) {
        EXPECT_EQ(Children("/p"), std::vector<std::string>{c.name});
        EXPECT_TRUE(Bytes(path) == before);
        EXPECT_EQ(Bytes(backup), "earlier");
      }
      if (!out.ok || Children("/p") != std::vector<std::string>{c.result}) {
        const TUpgradeOutcome rerun =
            UpgradeFile16("", "10.00", path, Settings());
        EXPECT_TRUE(rerun.ok) << rerun.error;
        EXPECT_EQ(Children("/p"), std::vector<std::string>{c.result});
      }
      EXPECT_TRUE(CompleteResult(&env_, result, c.is_protected));
      const bool injected = n <= env.folder_syncs();
      ASSERT_TRUE(env_.DeleteFile(result).ok());
      if (!injected) break;
    }
  }
}

// The dry run makes the checks the upgrade makes before it changes
// anything, and reads the archive and its data path as the upgrade does,
// changing nothing (an earlier run's leftover stays): it says "" where the
// upgrade runs (also to finish a stopped commit), else the reason the
// upgrade fails with.
TEST_F(UpgradeTest, CheckSaysWhatTheUpgradeWouldAndChangesNothing) {
  const std::string path = "/p/a.VHM";
  const auto archive = [&] {
    fixture::WriteProject(&env_, path, "", AllTables(), Profile("10.00"));
  };
  // What a run stopped after the old name's removal leaves: the result
  // and the record of the commit (the original's digest is not looked at
  // once it is gone).
  const auto stopped_commit = [&] {
    archive();
    ASSERT_TRUE(UpgradeFile16("", "10.00", path, Settings()).ok);
    auto record = upgrade_run::WriteUpgradeRecord(
        &env_, path,
        {"protected commit", "a.VHMX",
         upgrade_run::FileSha256(&env_, "/p/a.VHMX").value(), "gone"});
    ASSERT_TRUE(record.ok());
  };
  const struct {
    const char* what;
    std::function<void()> make;
    std::string source = "10.00";
    std::string argument = "/p/a.VHM";
  } cases[] = {
      {"an archive", archive},
      {"a version not handled", archive, "18.00"},
      {"a missing file", [] {}},
      {"a read-only file", [&] { archive(); env_.SetReadOnly(path, true); }},
      {"a read-only folder", [&] { archive(); env_.SetReadOnly("/p", true); }},
      {"no archive", [&] { ASSERT_TRUE(env_.SetFileContents(path, "x").ok()); }},
      {"an empty data path", archive, "10.00", "/p/a.VHM@\\nothing\\"},
      {"a stopped commit whose old name is gone", stopped_commit},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(env_.SetFileContents(path + ".~upgrade-Leftov", "left").ok());
    c.make();
    ASSERT_FALSE(HasFailure());
    const int64_t steps = env_.StepCount();
    const std::string said = CheckUpgradeFile16(c.source, c.argument, Settings());
    EXPECT_EQ(env_.StepCount(), steps);
    const TUpgradeOutcome out =
        UpgradeFile16("", c.source, c.argument, Settings());
    EXPECT_EQ(said.empty(), out.ok) << said;
    if (!out.ok) {
      EXPECT_EQ(said, out.error);
    }
    env_.SetReadOnly(path, false);
    env_.SetReadOnly("/p", false);
    for (const std::string& name : Children("/p"))
      ASSERT_TRUE(env_.DeleteFile("/p/" + name).ok());
  }
}

// A disk without room for the working copy, or for an archive written
// anew beside it, fails the upgrade with a reason that names the file, says
// there is no room and that the file is as it was; and so it is, and the
// backup too.
TEST_F(UpgradeTest, FullDiskIsNamedAndTheFileIsAsItWas) {
  const std::string backup = "/host/Back/bak/a.bak";
  for (const char* name : {"a.gcz", "a.VHM"}) {
    SCOPED_TRACE(name);
    const std::string path = std::string("/p/") + name;
    fixture::WriteProject(&env_, path, "", AllTables(), Profile("10.00"));
    ASSERT_TRUE(env_.SetFileContents(backup, "earlier").ok());
    const std::string before = Bytes(path);
    const uint64_t used = env_.UsedBytes();
    int failed = 0;
    for (uint64_t room = 0;; room += before.size() / 5 + 1) {
      SCOPED_TRACE(::testing::Message() << room << " bytes free");
      env_.SetCapacity(used + room);
      const TUpgradeOutcome out = UpgradeFile16("", "10.00", path, Settings());
      if (out.ok) break;
      ++failed;
      EXPECT_EQ(out.error, upgrade_run::NoRoomReason(path));
      EXPECT_EQ(Children("/p"), std::vector<std::string>{name});
      EXPECT_TRUE(Bytes(path) == before);
      EXPECT_EQ(Bytes(backup), "earlier");
      ASSERT_LT(room, 10 * before.size()) << "never upgraded";
    }
    EXPECT_GT(failed, 1);
    env_.SetCapacity(uint64_t{256} << 20);
    for (const std::string& child : Children("/p"))
      ASSERT_TRUE(env_.DeleteFile("/p/" + child).ok());
  }
}

// The next run removes only what marks itself as the file's upgrade file,
// beside the file and beside the backup.
TEST_F(UpgradeTest, RerunRemovesOnlyTheFilesLeftovers) {
  const std::string path = "/p/a.VHM";
  fixture::WriteProject(&env_, path, "", AllTables(), Profile("10.00"));
  const std::vector<std::string> others = {
      "a.VHM.~upgradeX", "a.VHMX.~upgrade-Abcdef", "b.VHM.~upgrade-Abcdef",
      "xa.VHM.~upgrade-Abcdef", "a.VHM.bak"};
  for (const std::string& name : others)
    ASSERT_TRUE(env_.SetFileContents("/p/" + name, "keep").ok());
  ASSERT_TRUE(env_.SetFileContents("/p/a.VHM.~upgrade-Abcdef", "x").ok());
  ASSERT_TRUE(env_.SetFileContents("/p/a.VHM.~upgrade-", "x").ok());
  ASSERT_TRUE(
      env_.SetFileContents("/host/Back/bak/a.bak.~upgrade-Abcdef", "x").ok());
  ASSERT_TRUE(
      env_.SetFileContents("/host/Back/bak/b.bak.~upgrade-Abcdef", "keep")
          .ok());
  const TUpgradeOutcome out = UpgradeFile16("", "10.00", path, Settings());
  ASSERT_TRUE(out.ok) << out.error;
  std::vector<std::string> expected = others;
  expected.push_back("a.VHMX");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Children("/p"), expected);
  for (const std::string& name : others) EXPECT_EQ(Bytes("/p/" + name), "keep");
  EXPECT_EQ(Children("/host/Back/bak"),
            (std::vector<std::string>{"a.bak", "b.bak.~upgrade-Abcdef"}));
}

// Writes, as the current user of env, the record a protected kind's commit
// leaves until it is done: that original's result is result_name (in its
// folder), with the digests of both as they are now.
void RecordCommit(platform::Env* env, const std::string& original,
                  const std::string& result_name) {
  const std::string result = platform::DirectoryOf(original) + result_name;
  ASSERT_TRUE(upgrade_run::WriteUpgradeRecord(
                  env, original,
                  {"protected commit", result_name,
                   upgrade_run::FileSha256(env, result).value(),
                   upgrade_run::FileSha256(env, original).value()})
                  .ok());
}

// A commit record is acted on only when the user running the upgrade wrote
// it, no one else may write it, and it names the file's own result (its
// name and an optional number with the new extension). Any other record
// is left alone: the project is upgraded as usual and the files the record
// names stay as they are.
TEST_F(UpgradeTest, RecordsThatAreNotTheUsersOwnAreIgnored) {
  const struct {
    const char* what;
    const char* named;  // the result the record names
    uint32_t writer;
    bool others_may_write;
    bool record_stays;
  } cases[] = {
      {"another user's", "a1.VHMX", 7, false, true},
      {"open to others", "a1.VHMX", test_support::MemoryEnv::kUser, true,
       false},
      {"another project", "b.VHMX", test_support::MemoryEnv::kUser, false,
       false},
      {"the file itself", "a.VHM", test_support::MemoryEnv::kUser, false,
       false},
      {"another kind", "a.gcz", test_support::MemoryEnv::kUser, false, false},
      {"another extension", "a1.VLRX", test_support::MemoryEnv::kUser, false,
       false},
  };
  const std::string path = "/p/a.VHM";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fixture::WriteProject(&env_, path, "", AllTables(), Profile("10.00"));
    const std::string named = std::string("/p/") + c.named;
    if (named != path) {
      ASSERT_TRUE(env_.SetFileContents(named, "another project").ok());
    }
    env_.SetUser(c.writer);
    RecordCommit(&env_, path, c.named);
    const std::vector<std::string> planted = Children("/p");
    env_.SetUser(test_support::MemoryEnv::kUser);
    for (const std::string& name : planted) {
      if (name.find(".~upgrade-") != std::string::npos)
        env_.SetOthersMayWrite("/p/" + name, c.others_may_write);
    }
    const TUpgradeOutcome out = UpgradeFile16("", "10.00", path, Settings());
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_EQ(out.file_name, "/p/a.VHMX");
    EXPECT_TRUE(CompleteResult(&env_, "/p/a.VHMX", true));
    std::vector<std::string> expected = {"a.VHMX"};
    for (const std::string& name : planted) {
      const bool record = name.find(".~upgrade-") != std::string::npos;
      if (name != "a.VHM" && (!record || c.record_stays))
        expected.push_back(name);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Children("/p"), expected);
    if (named != path) {
      EXPECT_EQ(Bytes(named), "another project");
    }
    env_.SetUser(c.writer);
    for (const std::string& name : Children("/p"))
      ASSERT_TRUE(env_.DeleteFile("/p/" + name).ok());
    env_.SetUser(test_support::MemoryEnv::kUser);
  }
}

// A file in a folder that keeps other users' files (sticky), which the
// user may write but not rename or remove there, is refused before
// anything is done, with the reason; it is upgraded when the user owns the
// file or the folder.
TEST_F(UpgradeTest, FileTheUserMayNotReplaceInAStickyFolderIsRefusedFirst) {
  const struct {
    const char* name;
    uint32_t file_owner;
    uint32_t folder_owner;
    bool upgraded;
  } cases[] = {
      {"/p/a.gcz", 7, 7, false},
      {"/p/a.VHM", 7, 7, false},
      {"/p/a.gcz", test_support::MemoryEnv::kUser, 7, true},
      {"/p/a.VHM", test_support::MemoryEnv::kUser, 7, true},
      {"/p/a.VHM", 7, test_support::MemoryEnv::kUser, true},
  };
  env_.SetSticky("/p", true);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.file_owner) +
                 " in a folder of " + std::to_string(c.folder_owner));
    fixture::WriteProject(&env_, c.name, "", AllTables(), Profile("10.00"));
    env_.SetOwner(c.name, c.file_owner);
    env_.SetOwner("/p", c.folder_owner);
    const std::string before = Bytes(c.name);
    const int64_t steps = env_.StepCount();
    const TUpgradeOutcome out = UpgradeFile16("", "10.00", c.name, Settings());
    EXPECT_EQ(out.ok, c.upgraded) << out.error;
    if (!c.upgraded) {
      EXPECT_NE(out.error.find("cannot be replaced"), std::string::npos)
          << out.error;
      EXPECT_EQ(env_.StepCount(), steps);
      EXPECT_EQ(Bytes(c.name), before);
    }
    env_.SetOwner("/p", test_support::MemoryEnv::kUser);
    for (const std::string& name : Children("/p"))
      ASSERT_TRUE(env_.DeleteFile("/p/" + name).ok());
  }
}

// A run that stopped (at any step) is finished by a run given another
// spelling of the file's path, also for a name long enough to be
// shortened in the names of the run's files: one result, nothing else.
TEST_F(UpgradeTest, CrashedRunIsFinishedWhateverThePathsSpelling) {
  const std::string stem(228, 'q');
  const std::string spelt = "p/./x/../" + stem + ".VHM";
  const std::string path = "/p/" + stem + ".VHM";
  fixture::WriteProject(&env_, path, "", AllTables(), Profile("10.00"));
  bool rerun = false;
  test_support::CrashSweepOptions options;
  options.losses = {{test_support::MemoryEnv::PowerLoss::kNone}};
  test_support::SweepCrashes(
      env_,
      [&] {
        (void)UpgradeFile16("", "10.00", rerun ? path : spelt, Settings());
      },
      [&](const test_support::CrashPoint&) { rerun = true; },
      [&](const test_support::CrashPoint&) {
        rerun = false;
        EXPECT_EQ(Children("/p"), std::vector<std::string>{stem + ".VHMX"});
        EXPECT_TRUE(CompleteResult(&env_, "/p/" + stem + ".VHMX", true));
      },
      options);
}

// Runs meanwhile, once, just before the first rename of a file to name: a
// second upgrade run that reaches its end while the first one waits.
class MeanwhileEnv : public test_support::ForwardingEnv {
 public:
  MeanwhileEnv(test_support::MemoryEnv* base, std::string name,
               std::function<void()> meanwhile)
      : ForwardingEnv(base),
        name_(std::move(name)),
        meanwhile_(std::move(meanwhile)) {}
  Status RenameFile(const std::string& from, const std::string& to,
                    bool replace) override {
    if (to == name_ && meanwhile_) std::exchange(meanwhile_, nullptr)();
    return ForwardingEnv::RenameFile(from, to, replace);
  }
  bool ran() const { return !meanwhile_; }

 private:
  std::string name_;
  std::function<void()> meanwhile_;
};

// Two runs whose backups share a name (projects of one name in two
// folders): a run removes no backup copy another run has staged and not
// yet put in place, so each puts its own copy in place and says so; a run
// that put none in place says so too.
TEST_F(UpgradeTest, RunsSharingABackupNameKeepEachOthersStagedCopy) {
  const std::string backup = "/host/Back/bak/a.bak";
  fixture::WriteProject(&env_, "/p/a.gcz", "", AllTables(), Profile("10.00"));
  fixture::WriteProject(&env_, "/q/a.gcz", "", AllTables(), Profile("12.00"));
  MeanwhileEnv env(&env_, backup, [&] {
    const TUpgradeOutcome other =
        UpgradeFile16("", "12.00", "/q/a.gcz", Settings());
    ASSERT_TRUE(other.ok) << other.error;
    EXPECT_EQ(other.backup_file, backup);
    EXPECT_TRUE(Bytes(backup) == Bytes("/q/a.gcz"));
  });
  TUpgradeSettings settings = Settings();
  settings.env = &env;
  const TUpgradeOutcome out = UpgradeFile16("", "10.00", "/p/a.gcz", settings);
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_TRUE(env.ran());
  EXPECT_EQ(out.backup_file, backup);
  // A plain kind's backup holds its result's bytes.
  EXPECT_TRUE(Bytes(backup) == Bytes("/p/a.gcz"));
  EXPECT_EQ(Children("/host/Back/bak"), std::vector<std::string>{"a.bak"});

  env_.SetReadOnly("/host/Back/bak", true);
  fixture::WriteProject(&env_, "/p/b.gcz", "", AllTables(), Profile("10.00"));
  const TUpgradeOutcome unplaced =
      UpgradeFile16("", "10.00", "/p/b.gcz", Settings());
  ASSERT_TRUE(unplaced.ok) << unplaced.error;
  EXPECT_EQ(unplaced.backup_file, "");
  EXPECT_EQ(unplaced.backup_error.rfind(
                "no backup copy was written to \"/host/Back/bak/b.bak\": ", 0),
            0u)
      << unplaced.backup_error;
  EXPECT_NE(unplaced.backup_error.find("permission denied"), std::string::npos)
      << unplaced.backup_error;
}

// --- On the disk ---

class UpgradeDiskTest : public ::testing::Test {
 protected:
  platform::Env* env() { return platform::Env::Default(); }
  std::string Path(const std::string& name) {
    return folder_.path() + "/" + name;
  }
  TUpgradeSettings Settings() {
    TUpgradeSettings s;
    s.backup_root = host_.path();
    return s;
  }
  std::vector<std::string> Children(const std::string& dir) {
    auto r = env()->GetChildren(dir);
    return r.ok() ? r.value() : std::vector<std::string>{};
  }
  test_support::ScratchFolder folder_;
  test_support::ScratchFolder host_;
};

// A project reached through a symbolic link is upgraded at the link's
// target (a protected kind is renamed there) and the link stays a link.
TEST_F(UpgradeDiskTest, LinkedFileIsUpgradedAtItsTarget) {
  const struct {
    const char* name;
    const char* result;
    bool is_protected;
  } cases[] = {
      {"a.gcz", "a.gcz", false},
      {"b.VHM", "b.VHMX", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test_support::ScratchFolder data;
    const std::string target = data.path() + "/" + c.name;
    fixture::WriteProject(env(), target, "", AllTables(), Profile("10.00"));
    const std::string link = Path(c.name);
    ASSERT_TRUE(test_support::MakeSymbolicLink(target, link));
    const TUpgradeOutcome out = UpgradeFile16("", "10.00", link, Settings());
    ASSERT_TRUE(out.ok) << out.error;
    // A plain kind keeps its name (the link's); a protected kind has the
    // target's new name.
    EXPECT_EQ(out.file_name,
              c.is_protected ? data.path() + "/" + c.result : link);
    EXPECT_TRUE(test_support::IsSymbolicLink(link));
    EXPECT_TRUE(
        CompleteResult(env(), data.path() + "/" + c.result, c.is_protected));
    EXPECT_EQ(Children(folder_.path()), std::vector<std::string>{c.name});
    EXPECT_EQ(Children(data.path()), std::vector<std::string>{c.result});
    ASSERT_TRUE(env()->DeleteFile(link).ok());
  }
}

// The result keeps the owner, group and mode of the file (a process that
// may give files away, as root, keeps them all).
TEST_F(UpgradeDiskTest, ResultKeepsOwnerGroupAndMode) {
  if (!test_support::RunningAsRoot())
    GTEST_SKIP() << "needs a process that may give a file away";
  for (const char* name : {"a.gcz", "a.VHM"}) {
    SCOPED_TRACE(name);
    const std::string path = Path(name);
    fixture::WriteProject(env(), path, "", AllTables(), Profile("10.00"));
    ASSERT_TRUE(test_support::SetOwner(path, test_support::kNobody));
    ASSERT_TRUE(test_support::SetPermissions(path, 0640));
    const TUpgradeOutcome out = UpgradeFile16("", "10.00", path, Settings());
    ASSERT_TRUE(out.ok) << out.error;
    EXPECT_TRUE(test_support::HasOwner(out.file_name, test_support::kNobody));
    EXPECT_EQ(test_support::PermissionsOf(out.file_name), 0640);
    ASSERT_TRUE(env()->DeleteFile(out.file_name).ok());
  }
}

// The backup replaces an earlier one of the user's through a symbolic link
// of the user's at the link's target, keeping that file's group and mode;
// a first backup has those of the project file. (An earlier backup of
// another user's is never replaced: see
// BackupGoesOnlyWhereTheUserAloneDecides.)
TEST_F(UpgradeDiskTest, BackupKeepsItsLinkOwnerGroupAndMode) {
  const std::string folder = host_.path() + "/Back/bak";
  ASSERT_TRUE(env()->CreateDirectories(folder).ok());
  const test_support::ScratchFolder elsewhere;
  const std::string target = elsewhere.path() + "/kept.bak";
  ASSERT_TRUE(platform::ReplaceFileContents(env(), target, "earlier").ok());
  ASSERT_TRUE(test_support::MakeSymbolicLink(target, folder + "/a.bak"));
  ASSERT_TRUE(test_support::SetPermissions(target, 0604));
  const std::string first = Path("b.gcz");
  fixture::WriteProject(env(), first, "", AllTables(), Profile("10.00"));
  ASSERT_TRUE(test_support::SetPermissions(first, 0640));
  const bool root = test_support::RunningAsRoot();
  // The user's file in a group of another user's.
  constexpr test_support::FileOwner kInOtherGroup = {0, 65534};
  if (root) {
    ASSERT_TRUE(test_support::SetOwner(target, kInOtherGroup));
  }
  const std::string path = Path("a.gcz");
  fixture::WriteProject(env(), path, "", AllTables(), Profile("10.00"));
  ASSERT_TRUE(UpgradeFile16("", "10.00", path, Settings()).ok);
  ASSERT_TRUE(UpgradeFile16("", "10.00", first, Settings()).ok);
  EXPECT_TRUE(test_support::IsSymbolicLink(folder + "/a.bak"));
  EXPECT_EQ(fixture::EntryText(env(), target, "PROFILE.INI"), Profile("17.00"));
  EXPECT_EQ(test_support::PermissionsOf(target), 0604);
  if (root) {
    EXPECT_TRUE(test_support::HasOwner(target, kInOtherGroup));
  }
  EXPECT_EQ(test_support::PermissionsOf(folder + "/b.bak"), 0640);
  EXPECT_EQ(Children(folder), (std::vector<std::string>{"a.bak", "b.bak"}));
  EXPECT_EQ(Children(elsewhere.path()), std::vector<std::string>{"kept.bak"});
}

// A shared folder (sticky, as /tmp) as the backup root, in which another
// user made the backup folders first and planted a link at the backup's
// name leading to a file of the owner, or a link at "Back" leading to a
// private folder of the owner: the owner's run (root, or "nobody" in a
// child process) follows neither. The owner's file and folder stay as they
// were, no backup is put in place, and the upgrade itself succeeds.
TEST_F(UpgradeDiskTest, LinksAnotherUserPlantedInASharedRootAreNotFollowed) {
  if (!test_support::RunningAsRoot())
    GTEST_SKIP() << "needs a process that may give files away, to plant "
                    "another user's links";
  constexpr test_support::FileOwner kPlanter = {4242, 4242};
  for (const bool as_nobody : {false, true}) {
    for (const bool link_at_back : {false, true}) {
      SCOPED_TRACE(std::string(as_nobody ? "nobody" : "root") +
                   (link_at_back ? ", link at Back" : ", link at a.bak"));
      const test_support::ScratchFolder shared;
      const test_support::ScratchFolder mine;
      ASSERT_TRUE(test_support::SetPermissions(shared.path(), 01777));
      const std::string secret = mine.path() + "/secret.bak";
      ASSERT_TRUE(platform::ReplaceFileContents(env(), secret, "mine").ok());
      const std::string project = mine.path() + "/a.gcz";
      fixture::WriteProject(env(), project, "", AllTables(), Profile("10.00"));
      if (as_nobody) {
        for (const std::string& p : {mine.path(), secret, project})
          ASSERT_TRUE(test_support::SetOwner(p, test_support::kNobody));
      }
      const std::string back = shared.path() + "/Back";
      const std::string link = link_at_back ? back : back + "/bak/a.bak";
      if (!link_at_back) {
        ASSERT_TRUE(env()->CreateDirectories(back + "/bak").ok());
        for (const std::string& p : {back, back + "/bak"})
          ASSERT_TRUE(test_support::SetOwner(p, kPlanter));
      }
      ASSERT_TRUE(test_support::MakeSymbolicLink(
          link_at_back ? mine.path() : secret, link));
      ASSERT_TRUE(test_support::SetLinkOwner(link, kPlanter));
      TUpgradeSettings s;
      s.backup_root = shared.path();
      // 0: upgraded, no backup put in place, the planted entry named;
      // 1: not upgraded; 2: a backup; 3: another reason.
      const auto run = [&] {
        const TUpgradeOutcome out = UpgradeFile16("", "10.00", project, s);
        if (!out.ok) return 1;
        if (!out.backup_file.empty()) return 2;
        return out.backup_error.find(back + "\" belongs to another user") ==
                       std::string::npos
                   ? 3
                   : 0;
      };
      const int result = as_nobody ? test_support::InChild([&] {
        return test_support::DropRootPrivileges() ? run() : 100;
      })
                                   : run();
      EXPECT_EQ(result, 0);
      EXPECT_EQ(platform::ReadFileContents(env(), secret).value(), "mine");
      EXPECT_EQ(Children(mine.path()),
                (std::vector<std::string>{"a.gcz", "secret.bak"}));
      EXPECT_TRUE(CompleteResult(env(), project, false));
      EXPECT_TRUE(test_support::IsSymbolicLink(link));
    }
  }
}

// A record another user planted in a shared folder (sticky, as /tmp),
// naming a file of theirs as the result of the owner's project, is left
// alone: the owner's run upgrades the project as usual (run as "nobody"
// in a child process when the tests run as root).
TEST_F(UpgradeDiskTest, RecordPlantedByAnotherUserIsIgnored) {
  if (!test_support::RunningAsRoot())
    GTEST_SKIP() << "needs a second user to plant the record";
  ASSERT_TRUE(test_support::SetPermissions(folder_.path(), 01777));
  const std::string path = Path("a.VHM");
  fixture::WriteProject(env(), path, "", AllTables(), Profile("10.00"));
  ASSERT_TRUE(test_support::SetPermissions(path, 0644));
  const int planted = test_support::InChild([&] {
    if (!test_support::DropRootPrivileges()) return 100;
    platform::Env* e = platform::Env::Default();
    if (!platform::ReplaceFileContents(e, Path("x.VHMX"), "theirs").ok())
      return 1;
    RecordCommit(e, path, "x.VHMX");
    return ::testing::Test::HasFailure() ? 2 : 0;
  });
  ASSERT_EQ(planted, 0);
  const std::vector<std::string> before = Children(folder_.path());
  const TUpgradeOutcome out = UpgradeFile16("", "10.00", path, Settings());
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.file_name, Path("a.VHMX"));
  EXPECT_TRUE(CompleteResult(env(), Path("a.VHMX"), true));
  std::vector<std::string> expected = before;
  std::replace(expected.begin(), expected.end(), std::string("a.VHM"),
               std::string("a.VHMX"));
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Children(folder_.path()), expected);
  EXPECT_EQ(platform::ReadFileContents(env(), Path("x.VHMX")).value(),
            "theirs");
}

// A file a user other than root may not change is not upgraded and stays
// as it was (run as such a user: as "nobody" in a child process when the
// tests run as root): a read-only file, and one in a sticky folder that
// the user may write but not rename or remove there (neither the file nor
// the folder is theirs), which is refused with the reason before anything
// is done.
TEST_F(UpgradeDiskTest, FileAnotherUserMayNotChangeIsLeftAlone) {
  const struct {
    const char* what;
    int32_t folder_mode;
    int32_t file_mode;
    const char* reason;  // in the error; null: not checked
  } cases[] = {{"read-only file", 0777, 0444, nullptr},
               {"sticky folder", 01777, 0666, "cannot be replaced"}};
  ASSERT_TRUE(test_support::SetPermissions(host_.path(), 0777));
  for (const auto& c : cases) {
    // Without root the folder and the file are the user's own.
    if (c.reason != nullptr && !test_support::RunningAsRoot()) continue;
    ASSERT_TRUE(test_support::SetPermissions(folder_.path(), c.folder_mode));
    for (const char* name : {"a.gcz", "a.VHM"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + name);
      const std::string path = Path(name);
      fixture::WriteProject(env(), path, "", AllTables(), Profile("10.00"));
      ASSERT_TRUE(test_support::SetPermissions(path, c.file_mode));
      const std::string before =
          platform::ReadFileContents(env(), path).value();
      const int result = test_support::InChild([&] {
        if (!test_support::DropRootPrivileges()) return 100;
        const TUpgradeOutcome out =
            UpgradeFile16("", "10.00", path, Settings());
        if (out.ok) return 1;
        return c.reason == nullptr ||
                       out.error.find(c.reason) != std::string::npos
                   ? 0
                   : 2;
      });
      ASSERT_NE(result, 100) << "cannot run as another user";
      EXPECT_EQ(result, 0);
      EXPECT_EQ(Children(folder_.path()), std::vector<std::string>{name});
      EXPECT_TRUE(platform::ReadFileContents(env(), path).value() == before);
      EXPECT_TRUE(Children(host_.path()).empty());
      ASSERT_TRUE(env()->DeleteFile(path).ok());
    }
  }
}

// A protected kind's commit that stopped in a run given a relative name
// (the result in place, the file not yet removed) is finished by a run
// given the absolute name, for a name long enough that only one of the two
// spellings fits the plain names of the run's files.
TEST_F(UpgradeDiskTest, RunGivenARelativeNameIsFinishedByOneGivenTheAbsolute) {
  const std::string folder = Path(std::string(40, 'f'));
  ASSERT_TRUE(env()->CreateDirectories(folder).ok());
  const std::string name =
      std::string(246 - folder.size(), 'q') + ".VHM";  // a 251-byte path
  const std::string path = folder + "/" + name;
  fixture::WriteProject(env(), path, "", AllTables(), Profile("10.00"));
  const std::string old = platform::ReadFileContents(env(), path).value();
  // The stopped run, in a child process that works in the file's folder.
  ASSERT_EQ(test_support::InChild([&] {
              if (!env()->SetCurrentDirectory(folder).ok()) return 1;
              if (!UpgradeFile16("", "10.00", name, Settings()).ok) return 2;
              if (!platform::ReplaceFileContents(env(), name, old).ok())
                return 3;
              RecordCommit(env(), name, name + "X");
              return ::testing::Test::HasFailure() ? 4 : 0;
            }),
            0);
  const std::string result =
      platform::ReadFileContents(env(), path + "X").value();

  const TUpgradeOutcome out = UpgradeFile16("", "10.00", path, Settings());
  ASSERT_TRUE(out.ok) << out.error;
  EXPECT_EQ(out.file_name, path + "X");
  EXPECT_EQ(Children(folder), std::vector<std::string>{name + "X"});
  EXPECT_TRUE(platform::ReadFileContents(env(), path + "X").value() == result);
}

}  // namespace
}  // namespace archive_upgrade
