// The script and resource-summary steps of TdmUpgrade on small containers
// built in memory with the store's own writers.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "container/cfs_database.h"
#include "container_upgrade/dm_upgrade.h"
#include "container_upgrade/script_upgrade.h"
#include "container_upgrade/upgrade_error.h"
#include "platform/class_library/stream.h"
#include "platform/class_library/variant.h"
#include "table_engine/binary_stream_format.h"
#include "table_engine/mem_table.h"
#include "testing/memory_env.h"

namespace container_upgrade {
namespace {

using platform::Variant;
using table_engine::TmtMemTable;

constexpr char kUnit[] = "\\3\\";

class ScriptStepTest : public testing::Test {
 protected:
  ScriptStepTest() {
    EXPECT_TRUE(env_.CreateDirectories("/p").ok());
    dm_ = std::make_unique<TdmUpgrade>(nullptr, &env_);
    dm_->ZRDB->Open("/p/m.rxm");
  }

  container::TcfsDatabase& db() { return *dm_->ZRDB; }

  void StoreBytes(const std::string& name, const std::string& bytes) {
    platform::TMemoryStream m(bytes);
    db().SetDataPath(kUnit);
    db().FileSystem()->ForceDirectories(kUnit);
    db().WriteStreamData(name, &m);
  }
  // The bytes of kUnit + name, or nothing when it is not there.
  std::optional<std::string> Bytes(const std::string& name) {
    if (!db().FileSystem()->FileExists(kUnit + name)) return std::nullopt;
    platform::TMemoryStream m;
    db().SetDataPath(kUnit);
    db().ReadStreamData(name, &m);
    std::string out(static_cast<size_t>(m.Size()), '\0');
    if (!out.empty()) m.ReadBuffer(out.data(), static_cast<int32_t>(m.Size()));
    return out;
  }
  bool Exists(const std::string& name) {
    return db().FileSystem()->FileExists(kUnit + name);
  }

  test_support::MemoryEnv env_;
  std::unique_ptr<TdmUpgrade> dm_;  // after env_, which it uses
};

TEST_F(ScriptStepTest, UpgradeScriptBySourceVersionAndContent) {
  struct Case {
    int32_t version;
    std::optional<std::string> before;
    std::optional<std::string> after;
  };
  const Case cases[] = {
      {0, std::nullopt, ""},  // a missing script becomes an empty one
      {120, "x=D.DERGF+d.fee[2]", "x=D.GCL*D.DERGF+D.GCL*D.FEE[2]"},
      {100, "x=d.dergf*d.gcl", "x=d.dergf*d.gcl"},  // converted before
      // The first-run script of a unit: every reference is multiplied, the
      // one after "d.gcl*" too.
      {0, "x = d.gcl*d.dergf + d.declf",
       "x = d.gcl*D.GCL*D.DERGF + D.GCL*D.DECLF"},
      {110, "x=D.GCL*D.DERGF+d.fee[1]", "x=D.GCL*D.GCL*D.DERGF+D.GCL*D.FEE[1]"},
      {0, "x=d.gcl * d.fee[1]", "x=d.gcl * D.GCL*D.FEE[1]"},
      {130, "x=d.dergf", "x=d.dergf"},
      {130, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.version << " " << c.before.value_or("-"));
    dm_ = std::make_unique<TdmUpgrade>(nullptr, &env_);
    dm_->ZRDB->Open("/p/s" + std::to_string(c.version) +
                    c.before.value_or("-") + ".rxm");
    if (c.before) StoreBytes(kScriptFileName, *c.before);
    dm_->SourceVersion = c.version;
    dm_->UpgradeScript(kUnit);
    EXPECT_EQ(Bytes(kScriptFileName), c.after);
  }
}

// The old summary with one resource row; hash values computed independently.
void StoreOldSummary(TdmUpgrade& dm) {
  TmtMemTable t;
  DefineResourceSummary2Table(t);
  t.SetDefaultFormat(dm.BinFormat);
  t.Open();
  t.Append();
  t.FieldByName("cjbh")->SetAsString("C1");
  t.FieldByName("cjlb")->SetAsInteger(1);
  t.FieldByName("cjbh2")->SetAsString("T1");
  t.Post();
  dm.ZRDB->SetDataPath(kUnit);
  ASSERT_TRUE(dm.ZRDB->SaveTableByName("st_GLJHZ_2", &t));
}

TEST_F(ScriptStepTest, UpgradeGLJHZConvertsEveryVersion) {
  for (int32_t version : {0, 130}) {
    SCOPED_TRACE(version);
    dm_ = std::make_unique<TdmUpgrade>(nullptr, &env_);
    dm_->ZRDB->Open("/p/g" + std::to_string(version) + ".rxm");
    StoreOldSummary(*dm_);
    dm_->SourceVersion = version;
    dm_->UpgradeGLJHZ(kUnit);
    EXPECT_FALSE(Exists("st_GLJHZ_2"));
    TmtMemTable n;
    n.SetDefaultFormat(dm_->BinFormat);
    db().SetDataPath(kUnit);
    ASSERT_TRUE(db().LoadTableByName("st_GLJHZ_4", &n));
    ASSERT_EQ(n.FieldCount(), 40);
    ASSERT_EQ(n.RecordCount(), 1);
    n.First();
    EXPECT_EQ(n.FieldByName("cjbh")->AsString(), "C1");
    EXPECT_EQ(n.FieldByName("tch")->AsString(), "T1");
    EXPECT_EQ(n.FieldByName("hash")->AsInteger(), 49);     // "1"
    EXPECT_EQ(n.FieldByName("hash2")->AsInteger(), 3680);  // "49" "0" "0"
  }
}

TEST_F(ScriptStepTest, UpgradeGLJHZEmptyExistingAndUnreadable) {
  // Neither table: an empty new one.
  dm_->UpgradeGLJHZ(kUnit);
  TmtMemTable n;
  n.SetDefaultFormat(dm_->BinFormat);
  db().SetDataPath(kUnit);
  ASSERT_TRUE(db().LoadTableByName("st_GLJHZ_4", &n));
  EXPECT_EQ(n.RecordCount(), 0);
  // The new table present: an old one is left alone.
  StoreOldSummary(*dm_);
  dm_->UpgradeGLJHZ(kUnit);
  EXPECT_TRUE(Exists("st_GLJHZ_2"));
  // An old table that cannot be read stops the step and stays.
  db().SetDataPath(kUnit);
  ASSERT_TRUE(db().DeleteTable("st_GLJHZ_4"));
  StoreBytes("st_GLJHZ_2", "garbage");
  EXPECT_THROW(dm_->UpgradeGLJHZ(kUnit), EUpgradeError);
  EXPECT_TRUE(Exists("st_GLJHZ_2"));
  EXPECT_FALSE(Exists("st_GLJHZ_4"));
}

// A file whose header already holds the target version was rewritten by
// the upgrade that stamped it: its script is not multiplied a second time.
TEST_F(ScriptStepTest, FileAtTheTargetVersionKeepsItsScript) {
  for (const int32_t file_version : {0, 130, kProjectHeaderVersion}) {
    SCOPED_TRACE(file_version);
    dm_ = std::make_unique<TdmUpgrade>(nullptr, &env_);
    dm_->ZRDB->Open("/p/v" + std::to_string(file_version) + ".rxm");
    StoreBytes(kScriptFileName, "a=D.GCL*D.DERGF");
    dm_->SourceVersion = 0;
    dm_->FileVersion = file_version;
    dm_->UpgradeScript(kUnit);
    EXPECT_EQ(Bytes(kScriptFileName),
              std::string(file_version == kProjectHeaderVersion
                              ? "a=D.GCL*D.DERGF"
                              : "a=D.GCL*D.GCL*D.DERGF"));
  }
}

}  // namespace
}  // namespace container_upgrade
