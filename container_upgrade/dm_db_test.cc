/*
 * Tests TdmDB's two upgrades against an in-memory file environment. Each test writes a reference
 * file with ProjectFile, runs UpgradePriceFile or UpgradeMaterialLib through a fresh TdmDB bound
 * to that environment, then reopens the file to check its header version, which tables exist and
 * their rows. The fixture's Bytes and Folder helpers take snapshots of the file and of its folder,
 * so the failure cases can show that nothing changed and that no temporary copy was left behind. A
 * FaultInjectionEnv wrapped around the memory environment counts writes, which shows that a
 * non-zero version is refused before any copy is made.
 */
#include "container_upgrade/dm_db.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "container/cfs_database.h"
#include "container_upgrade/internal/project_writer.h"
#include "container_upgrade/upgrade_error.h"
#include "testing/fault_injection_env.h"
#include "testing/memory_env.h"

namespace container_upgrade {
namespace {

using platform::TFieldType;
using internal::Column;
using internal::ProjectFile;
using internal::Row;

// Both files live in "/p", which SetUp creates; Folder() lists that folder, so a leftover
// temporary copy would show up next to them.
constexpr char kPriceFile[] = "/p/price.jgwj";
constexpr char kLibFile[] = "/p/lib.clk";

// The old price table's stored layout has ten columns: id is an auto-increment, so rows pass an
// empty string for it, and price is a BCD of size 4 that the upgrade turns into a float.
const std::vector<Column>& OldPriceColumns() {
  static const std::vector<Column> c = {
      {"id", TFieldType::ftAutoInc},       {"xh", TFieldType::ftInteger},
      {"Cjbh", TFieldType::ftString, 20},  {"Cjmc", TFieldType::ftString, 200},
      {"Xhgg", TFieldType::ftString, 200}, {"Dw", TFieldType::ftString, 50},
      {"Cjlb", TFieldType::ftInteger},     {"price", TFieldType::ftBCD, 4},
      {"bz", TFieldType::ftMemo},          {"Cjphb", TFieldType::ftMemo}};
  return c;
}

// A stored material part; bzbh as wide as given.
std::vector<Column> MaterialColumns(int32_t bzbh_size) {
  // Eighteen columns, the new layout's count. The test that refuses a wider part appends a
  // nineteenth column to exceed it.
  return {{"id", TFieldType::ftInteger},
          {"Cjlb", TFieldType::ftInteger},
          {"Hslb", TFieldType::ftInteger},
          {"x", TFieldType::ftFloat},
          {"y", TFieldType::ftFloat},
          {"z", TFieldType::ftFloat},
          {"price", TFieldType::ftFloat},
          {"scxs", TFieldType::ftFloat},
          {"Cjmc", TFieldType::ftString, 200},
          {"Xhgg", TFieldType::ftString, 100},
          {"Dw", TFieldType::ftString, 12},
          {"Cjphb", TFieldType::ftMemo},
          {"tch", TFieldType::ftString, 12},
          {"jss", TFieldType::ftMemo},
          {"bzbh", TFieldType::ftString, bzbh_size},
          {"xh", TFieldType::ftString, 15},
          {"bz", TFieldType::ftString, 50},
          {"Hash", TFieldType::ftString, 16}};
}

// The values follow the column order of MaterialColumns. The values built from n (id k, "m"+k,
// "t"+k, "x"+k, "h"+k) tell the rows of different parts apart after conversion; for example, n = 7
// gives id "7" and name "m7".
Row MaterialRow(int n, const std::string& bzbh) {
  const std::string k = std::to_string(n);
  return {k,   "5",  "1",   "1.5",   "2",   "3",  "12.25", "0.5",  "m" + k,
          "g", "kg", "mix", "t" + k, "a+b", bzbh, "x" + k, "note", "h" + k};
}

class RefFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.CreateDirectories("/p").ok()); }
  std::string Bytes(const std::string& path) {
    auto r = env_.FileContents(path);
    // A missing file reads as "<missing>", so comparing the text before and after also catches a
    // file that appears or vanishes.
    return r.ok() ? r.value() : std::string("<missing>");
  }
  std::vector<std::string> Folder() {
    auto r = env_.GetChildren("/p");
    return r.ok() ? r.value() : std::vector<std::string>{};
  }
  test_support::MemoryEnv env_;
};

TEST_F(RefFileTest, PriceFileTableGetsNewNameAndLayout) {
  {
    ProjectFile f(&env_, kPriceFile);
    // The upgrade must return the prices 345.67 and -0.5 as the same text after the BCD column
    // becomes a float.
    f.Put("\\", "qt_CjPrice2", OldPriceColumns(),
          {{"", "1", "A01", "cement", "P.O 42.5", "t", "2", "345.67", "n", ""},
           {"", "2", "B02", "sand", "", "m3", "3", "-0.5", "", "mix"}});
  }
  TdmDB dm(nullptr, &env_);
  EXPECT_TRUE(dm.UpgradePriceFile(kPriceFile));
  ProjectFile f(&env_, kPriceFile);
  EXPECT_EQ(f.Version(), 100);
  EXPECT_FALSE(f.Exists("\\qt_CjPrice2"));
  // Only the columns the new table keeps are compared; the sequence column xh is gone.
  EXPECT_EQ(
      f.Rows("\\", "qtCljg", {"Cjbh", "Cjmc", "Xhgg", "Dw", "Cjlb", "price"}),
      (std::vector<Row>{{"A01", "cement", "P.O 42.5", "t", "2", "345.67"},
                        {"B02", "sand", "", "m3", "3", "-0.5"}}));
  // Only the file is left in the folder: the temporary copy replaced it and left no second entry.
  EXPECT_EQ(Folder(), std::vector<std::string>{"price.jgwj"});
}

TEST_F(RefFileTest, PriceFileWithoutTableGetsEmptyNewTable) {
  { ProjectFile f(&env_, kPriceFile); }
  TdmDB dm(nullptr, &env_);
  EXPECT_TRUE(dm.UpgradePriceFile(kPriceFile));
  ProjectFile f(&env_, kPriceFile);
  EXPECT_EQ(f.Version(), 100);
  EXPECT_TRUE(f.Rows("\\", "qtCljg", {"Cjbh"}).empty());
}

// A file whose header version is not 0 is left byte for byte as it was;
// the version is read from the file itself, so nothing is even copied.
TEST_F(RefFileTest, VersionOtherThanZeroChangesNothing) {
  // Both a later version (100) and an unknown non-zero one (1) must be refused.
  for (int32_t version : {100, 1}) {
    SCOPED_TRACE(version);
    for (const char* file : {kPriceFile, kLibFile}) {
      {
        ProjectFile f(&env_, file);
        f.Put("\\", "qt_CjPrice2", OldPriceColumns(), {});
        f.Put("\\", "qt_RCJXX_0", MaterialColumns(15), {MaterialRow(0, "b")});
        f.SetVersion(version);
      }
      const std::string before = Bytes(file);
      // Every write TdmDB makes goes through counting, so a count of zero shows that not even the
      // temporary copy was written.
      test_support::FaultInjectionEnv counting(&env_);
      TdmDB dm(nullptr, &counting);
      EXPECT_FALSE(file == kPriceFile ? dm.UpgradePriceFile(file)
                                      : dm.UpgradeMaterialLib(file));
      EXPECT_EQ(counting.CallCount(test_support::FaultKind::kWrite), 0);
      EXPECT_EQ(Bytes(file), before);
      // After the file is deleted the folder must be empty, which shows that no temporary copy was
      // left behind.
      ASSERT_TRUE(env_.DeleteFile(file).ok());
      EXPECT_TRUE(Folder().empty());
    }
  }
}

TEST_F(RefFileTest, MaterialPartsConvertUpToTheFirstGap) {
  const struct {
    const char* what;
    std::vector<int> parts;
    std::vector<int> converted;
  } cases[] = {
      {"no part 0", {1, 2}, {}},
      {"gap after 1", {0, 1, 3}, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      ProjectFile f(&env_, kLibFile);
      for (int n : c.parts) {
        f.Put("\\", MaterialPartName("qt_RCJXX", n), MaterialColumns(15),
              {MaterialRow(n, "std" + std::to_string(n))});
      }
    }
    TdmDB dm(nullptr, &env_);
    EXPECT_TRUE(dm.UpgradeMaterialLib(kLibFile));
    ProjectFile f(&env_, kLibFile);
    EXPECT_EQ(f.Version(), 100);
    for (int n : c.parts) {
      SCOPED_TRACE(n);
      const bool done = std::find(c.converted.begin(), c.converted.end(), n) !=
                        c.converted.end();
      EXPECT_EQ(
          f.Exists(std::string("\\").append(MaterialPartName("qt_RCJXX", n))),
          !done);
      EXPECT_EQ(
          f.Exists(std::string("\\").append(MaterialPartName("qt_RCJXX2", n))),
          done);
    }
    // The container is closed before the file is deleted, so the next case starts from a fresh
    // file.
    f.Close();
    ASSERT_TRUE(env_.DeleteFile(kLibFile).ok());
  }
}

TEST_F(RefFileTest, MaterialPartKeepsEveryColumnByPosition) {
  // This 18-character bzbh fits only because the stored part declares bzbh 20 wide; the test
  // checks that all 18 columns come back by name with their values.
  const std::string bzbh18 = "123456789012345678";
  {
    ProjectFile f(&env_, kLibFile);
    f.Put("\\", "qt_RCJXX_0", MaterialColumns(20),
          {MaterialRow(7, bzbh18), MaterialRow(8, "s")});
  }
  TdmDB dm(nullptr, &env_);
  EXPECT_TRUE(dm.UpgradeMaterialLib(kLibFile));
  ProjectFile f(&env_, kLibFile);
  std::vector<std::string> names;
  for (const Column& c : MaterialColumns(20)) names.push_back(c.name);
  EXPECT_EQ(f.Rows("\\", "qt_RCJXX2_0", names),
            (std::vector<Row>{MaterialRow(7, bzbh18), MaterialRow(8, "s")}));
}

// A part with more columns than the new layout's 18 would lose the extra
// ones: it is refused with an error and kept, and the file is left as it
// was (also the parts before it).
TEST_F(RefFileTest, MaterialPartWithMoreColumnsIsRefusedAndKept) {
  // wide has 19 columns and row has 19 values, one more than the new layout.
  std::vector<Column> wide = MaterialColumns(15);
  wide.push_back({"extra", TFieldType::ftString, 10});
  Row row = MaterialRow(1, "b");
  row.push_back("kept");
  {
    ProjectFile f(&env_, kLibFile);
    f.Put("\\", "qt_RCJXX_0", MaterialColumns(15), {MaterialRow(0, "a")});
    f.Put("\\", "qt_RCJXX_1", wide, {row});
  }
  const std::string before = Bytes(kLibFile);
  {
    TdmDB dm(nullptr, &env_);
    try {
      dm.UpgradeMaterialLib(kLibFile);
      ADD_FAILURE() << "no error";
    } catch (const EUpgradeError& e) {
      EXPECT_EQ(std::string(e.what()),
                "TdmDB.ConvertMaterialPart - qt_RCJXX_1 has 19 columns, the "
                "new layout only 18");
    }
  }
  // The whole file is compared byte for byte, so part 0, which comes before the refused part, is
  // shown to be unconverted as well.
  EXPECT_TRUE(Bytes(kLibFile) == before);
  EXPECT_EQ(Folder(), std::vector<std::string>{"lib.clk"});
  // The step itself, on the open container: the old part stays, no new
  // part is written.
  TdmDB dm(nullptr, &env_);
  // The step is called directly on the opened container with DataPath "\" to show that
  // ConvertMaterialPart raises before it saves the new part or deletes the old one.
  dm.ZRDB->Open(kLibFile);
  dm.ZRDB->SetDataPath("\\");
  EXPECT_THROW(dm.ConvertMaterialPart(1), EUpgradeError);
  EXPECT_TRUE(dm.ZRDB->FileSystem()->FileExists("\\qt_RCJXX_1"));
  EXPECT_FALSE(dm.ZRDB->FileSystem()->FileExists("\\qt_RCJXX2_1"));
}

TEST_F(RefFileTest, AtMostOneHundredAndOneParts) {
  {
    ProjectFile f(&env_, kLibFile);
    // Parts 0 to 101 all exist, but the loop ends at kMaxMaterialPart (100), so part 101 keeps its
    // old name.
    for (int n = 0; n <= 101; ++n) {
      f.Put("\\", MaterialPartName("qt_RCJXX", n), MaterialColumns(15), {});
    }
  }
  TdmDB dm(nullptr, &env_);
  EXPECT_TRUE(dm.UpgradeMaterialLib(kLibFile));
  ProjectFile f(&env_, kLibFile);
  EXPECT_TRUE(f.Exists("\\qt_RCJXX2_100"));
  EXPECT_FALSE(f.Exists("\\qt_RCJXX_100"));
  EXPECT_TRUE(f.Exists("\\qt_RCJXX_101"));
  EXPECT_FALSE(f.Exists("\\qt_RCJXX2_101"));
}

// An unreadable old table, a missing file, a damaged container and a
// wrong password: the call raises and the folder stays as it was.
TEST_F(RefFileTest, FailuresLeaveTheFileAsItWas) {
  const struct {
    const char* what;
    const char* file;
    const char* password;
    bool unreadable_part;
    int truncate_to;
    bool missing;
  } cases[] = {
      {"unreadable price table", kPriceFile, "", true, 0, false},
      {"unreadable material part", kLibFile, "", true, 0, false},
      {"wrong password", kLibFile, "pw", false, 0, false},
      {"truncated", kPriceFile, "", false, 300, false},
      {"missing", kLibFile, "", false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // In the missing case nothing is written, so before is "<missing>" and the folder is empty.
    if (!c.missing) {
      ProjectFile f(&env_, c.file, c.password);
      f.Put("\\", "qt_RCJXX_0", MaterialColumns(15), {MaterialRow(0, "b")});
      if (c.unreadable_part) {
        // A plain text entry stored under a table's name cannot be loaded as a table, so the
        // conversion raises partway through.
        f.PutText("\\", c.file == kPriceFile ? "qt_CjPrice2" : "qt_RCJXX_1",
                  "not a table");
      }
    }
    // Cutting the file to its first 300 bytes damages the container.
    if (c.truncate_to > 0) {
      ASSERT_TRUE(
          env_.SetFileContents(c.file, Bytes(c.file).substr(0, c.truncate_to))
              .ok());
    }
    const std::string before = Bytes(c.file);
    const std::vector<std::string> folder_before = Folder();
    {
      TdmDB dm(nullptr, &env_);
      EXPECT_ANY_THROW(c.file == kPriceFile ? dm.UpgradePriceFile(c.file)
                                            : dm.UpgradeMaterialLib(c.file));
    }
    EXPECT_EQ(Bytes(c.file), before);
    EXPECT_EQ(Folder(), folder_before);
    // The missing case has no file to delete.
    if (!c.missing) {
      ASSERT_TRUE(env_.DeleteFile(c.file).ok());
    }
  }
}

}  // namespace
}  // namespace container_upgrade
