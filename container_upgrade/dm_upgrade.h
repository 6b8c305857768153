// TdmUpgrade: upgrades one construction project file kept in a container
// to header version 140.
//
// Upgrade(FileName, SourceVersion) opens the file, tells a unit project
// (extensions ".RMWT", ".RWT", ".RWTK", ".RPD", any letter case) from a
// multi-unit project (every other extension), runs the conversion steps on
// each data path in a fixed order and stamps the container header's user
// version 140. Each step decides from SourceVersion and from what the
// container already holds whether it has work to do, so a partly upgraded
// file is not converted twice.
//
// The step contract. Every step is an operation of this data module and
// receives:
//   - the data module itself: SourceVersion (0, 100, 110, 120 or 130),
//     CodeWidth (set by UpgradeProfile, read by the bill-item step) and the
//     table components below;
//   - the database ZRDB (inherited from TdmZRDB): the step sets its
//     DataPath to the path it works on and loads, saves, deletes and renames
//     tables, "PROFILE.INI" (ZRDB's memory ini, GetProfile()) and raw
//     streams through it; the open container is the database's container
//     (its current folder is the folder bare entry names address);
//   - the data path: a container folder with leading and trailing "\"
//     ("\", "\00\", "\17\").
// Steps raise on failure; the driver catches nothing.
//
// Who defines what: the driver, the qst step and the construction are in
// dm_upgrade.cc; the profile and old-tree steps in profile_upgrade_steps.cc,
// the fee-summary step in fee_summary_steps.cc, the bill-item and
// special-item steps in bill_item_steps.cc and the script and
// resource-summary steps in script_steps.cc (each with the setup of its
// tables).
//
// Soundness: the upgrade works on a temporary copy of the project file in
// the same folder and renames it over the file only after every step ran
// and the header was stamped, so a failure (missing file, wrong password,
// damaged container, a step that raises) leaves the file byte for byte as it
// was. A missing file is an error (EUpgradeError), not a new empty project,
// and so are a chain of part files that does not open whole and a project
// tree "xm_Main_5" that exists but cannot be read (its units would
// otherwise be skipped silently). A file kept in part files keeps its part
// size (see internal/work_copy.h).
//
// State: SourceVersion and FileVersion are set once per call; CodeWidth is
// overwritten by every profile step that finds a "PROFILE.INI". One call per
// instance is the intended use (the exports create a fresh module per call).
#ifndef CONTAINER_UPGRADE_DM_UPGRADE_H_
#define CONTAINER_UPGRADE_DM_UPGRADE_H_

#include <cstdint>
#include <string>

#include "container_upgrade/dm_zrdb.h"

namespace container {
class TcfsMemTable;
}  // namespace container

namespace table_engine {
class TmtCSVStreamFormat;
class TmtMemTable;
}  // namespace table_engine

namespace container_upgrade {

// True for ".RMWT", ".RWT", ".RWTK" and ".RPD" (letter case ignored): the
// extension is taken from the last "." of the file-name part.
bool IsUnitProjectFile(const std::string& file_name);

// The data path of the unit project whose tree row has this id: "\17\".
std::string UnitDataPath(int32_t id);

// The entry name that an earlier program wrote by mistake and the qst step
// renames: "qstCSXM", two blanks, "120".
inline constexpr char kMisnamedCsxm120[] = "qstCSXM  120";

// The container header's user version after a project upgrade.
inline constexpr int32_t kProjectHeaderVersion = 140;

class TdmUpgrade : public TdmZRDB {
 public:
  explicit TdmUpgrade(platform::TComponent* owner = nullptr,
                      platform::Env* env = platform::Env::Default());
  ~TdmUpgrade() override;

  // Runs the whole upgrade; true when it reached its end. Raises
  // EUpgradeError for a missing file, the container store's exceptions for
  // a file that cannot be opened, and whatever a step raises; the file is
  // then unchanged.
  bool Upgrade(const std::string& FileName, int32_t source_version);

  // --- steps (virtual so a test can watch the order the driver calls) ---
  // Profile and old-tree marking.
  virtual void UpgradeProfile(const std::string& path);
  virtual void MarkOld(const std::string& path, const std::string& name);
  // Fee summary.
  virtual void UpgradeHZFX(const std::string& path);
  // Bill items and special items.
  virtual void UpgradeFBFX(const std::string& path, const std::string& old_name,
                           const std::string& new_name);
  virtual void UpgradeTXB(const std::string& path, const std::string& old_name,
                          const std::string& new_name);
  // Script and resource summary.
  virtual void UpgradeScript(const std::string& path);
  virtual void UpgradeGLJHZ(const std::string& path);

  // The qst step for a data path: renames a misnamed "qstCSXM  120" to
  // "qstCSXM120" and stops, or converts "qst_FBFX4", "qst_CSXM4" and
  // "qst_TXB11".
  void UpgradeQst(const std::string& path);

  // --- helpers of the steps, defined beside the step that uses them ---
  void ConvertHZFX(const std::string& old_name, const std::string& new_name);
  void FixYYH(const std::string& name);
  // The fee module tables of the loaded module list converted, and for
  // version 0 the profile keys of each module written.
  void ConvertModuleTables();
  void ConvertFBFX(const std::string& old_name, const std::string& new_name);
  void FixJdlb120(const std::string& new_name);
  void RebuildGcnrzy();
  void RebuildXmtzzy();
  void RebuildCode();

  // --- fields ---
  int32_t SourceVersion = 0;
  int32_t CodeWidth = 0;
  // The container header's user version when Upgrade opened the file (0
  // before). The script step does nothing when it is already
  // kProjectHeaderVersion: that file's scripts were rewritten by the
  // upgrade that stamped it.
  int32_t FileVersion = 0;

  // --- components (owned by the module; never null while it lives) ---
  // Every table names BinFormat as its DefaultFormat except the three CSV
  // work tables (csvFormat). Common settings: DesignActivation,
  // AttachedAutoRefresh, AttachMaxCount 1, LocaleID 1024, SubLanguageID 1.
  container::TcfsMemTable* stXM = nullptr;       // "xm_Main_5"
  container::TcfsMemTable* stGCKK = nullptr;     // "stGCKK"
  container::TcfsMemTable* stGckk2 = nullptr;    // "stGCKK100", on ZRDB
  container::TcfsMemTable* stModules = nullptr;  // "stModules"
  container::TcfsMemTable* stHZFX0 = nullptr;    // "st_HZFX"
  container::TcfsMemTable* stHZFX110 = nullptr;  // "stHZFX_11"
  container::TcfsMemTable* stFBFX0 = nullptr;    // "st_FBFX4"
  container::TcfsMemTable* stFBFX120 = nullptr;  // "stFBFX120"
  table_engine::TmtCSVStreamFormat* csvFormat = nullptr;
  table_engine::TmtMemTable* mtXMTZZY = nullptr;   // CSV work table
  table_engine::TmtMemTable* mtGCNRZY = nullptr;   // CSV work table
  table_engine::TmtMemTable* mtZmqf120 = nullptr;  // CSV work table
  table_engine::TmtMemTable* mtTXB0 = nullptr;
  table_engine::TmtMemTable* mtTXB120 = nullptr;
  container::TcfsMemTable* stGLJHZ = nullptr;   // "st_GLJHZ_2"
  container::TcfsMemTable* stGLJHZ4 = nullptr;  // "st_GLJHZ_4"

 protected:
  // Field lists, index definitions and the remaining settings of the step
  // tables, called once by the constructor after the components exist and
  // before the tables are opened. After them the constructor opens every
  // table except stModules that has field definitions or fields.
  //   SetupProfileTables: stGCKK, stGckk2
  //   SetupFeeTables: stModules, stHZFX0, stHZFX110
  //   SetupBillTables: stFBFX0, stFBFX120, csvFormat's settings, mtXMTZZY,
  //                    mtGCNRZY, mtZmqf120, mtTXB0, mtTXB120
  //   SetupResourceTables: stGLJHZ, stGLJHZ4
  void SetupProfileTables();
  void SetupFeeTables();
  void SetupBillTables();
  void SetupResourceTables();

 private:
  void SetupProjectTree();
  void OpenTables();
  void UpgradeUnitProject();
  void UpgradeMultiUnitProject();
};

}  // namespace container_upgrade

#endif  // CONTAINER_UPGRADE_DM_UPGRADE_H_
