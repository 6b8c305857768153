#include "archive_upgrade/upgrade_file16.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "archive/zr_pack.h"
#include "archive_upgrade/internal/project_fixture.h"
#include "platform/ansi_text.h"
#include "platform/field_type.h"
#include "platform/stream.h"
#include "platform/variant.h"
#include "testing/fault_injection_env.h"
#include "testing/memory_env.h"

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
  // A stored "st_GLJHZ_2" must not be replaced by an empty table.
  Table res2 = Small("st_GLJHZ_2", 2);
  fixture::WriteProject(&env_, path, "", {res2}, Profile("10.00"));
  const TUpgradeOutcome out = UpgradeFile16("", "10.00", path, Settings());
  ASSERT_TRUE(out.ok) << out.error;
  const auto names = fixture::EntryNames(&env_, path);
  EXPECT_FALSE(Has(names, "st_ZJF4"));
  EXPECT_FALSE(Has(names, "stGCKK"));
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
        // A working copy or name reservation stays behind only when
        // deleting it was the injected fault.
        if (kind == FaultKind::kDelete && c.rfind("~cairnlift-", 0) == 0)
          continue;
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
        if (kind == FaultKind::kDelete && c.rfind("~cairnlift-", 0) == 0)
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

}  // namespace
}  // namespace archive_upgrade
