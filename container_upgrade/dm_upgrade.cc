/*
 * Builds the project upgrade data module and drives its steps. The constructor creates each table
 * component with its component name and stored table name, runs the setup functions, and then
 * opens the tables that ended up with fields. Upgrade runs the steps inside a work copy of the
 * file: it records the source and file versions, picks the unit or multi-unit walk by file
 * extension, and stamps the header inside the copy's callback, so only a run that reaches its end
 * replaces the file. The multi-unit walk upgrades the common path "\00\" first and then each unit
 * listed in the project tree.
 */
#include "container_upgrade/dm_upgrade.h"

#include <string>
#include <string_view>

#include "container/cfs_database.h"
#include "container/cfs_mem_table.h"
#include "container_upgrade/internal/stored_tables.h"
#include "container_upgrade/internal/work_copy.h"
#include "container_upgrade/table_setup.h"
#include "platform/class_library/field_type.h"
#include "platform/text/string_utils.h"
#include "table_engine/binary_stream_format.h"
#include "table_engine/csv_stream_format.h"
#include "table_engine/persistent_fields.h"

namespace container_upgrade {

namespace {

using platform::TFieldType;

// kRoot is both the root data path and the separator that UnitDataPath puts around an id.
constexpr char kRoot[] = "\\";
constexpr char kCommonPath[] = "\\00\\";
// Node type of a unit project in the multi-unit project's tree.
constexpr int32_t kUnitNodeType = 3;

// Creates an owned component with its form name.
template <typename T>
T* Make(platform::TComponent* owner, const char* name) {
  T* c = new T(owner);
  c->SetName(name);
  return c;
}

table_engine::TmtMemTable* MakeMemTable(
    platform::TComponent* owner, const char* name,
    table_engine::TmtCustomStreamFormat* fmt) {
  auto* t = Make<table_engine::TmtMemTable>(owner, name);
  ApplyCommonTableSettings(t, fmt);
  return t;
}

// A table is counted as set up if it has either persistent fields or field definitions, so setups
// written either way get opened.
bool HasFields(table_engine::TmtCustomMemTable* t) {
  return t->Fields().Count() > 0 || t->FieldDefs().Count() > 0;
}

}  // namespace

bool IsUnitProjectFile(const std::string& file_name) {
  // Both separators are accepted. For "C:\v1.0\proj", the name part is "proj", which has no dot
  // and gives false; for "a.b.rwtk", the last dot gives ".rwtk", which SameText matches to
  // ".RWTK".
  const size_t folder_end = file_name.find_last_of("/\\");
  const std::string name = folder_end == std::string::npos
                               ? file_name
                               : file_name.substr(folder_end + 1);
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string_view ext = std::string_view(name).substr(dot);
  for (const char* unit_ext : {".RMWT", ".RWT", ".RWTK", ".RPD"}) {
    if (platform::SameText(ext, unit_ext)) return true;
  }
  return false;
}

// For id 17 this gives "\17\".
std::string UnitDataPath(int32_t id) {
  std::string path(kRoot);
  path += std::to_string(id);
  path += kRoot;
  return path;
}

TdmUpgrade::TdmUpgrade(platform::TComponent* owner, platform::Env* env)
    : TdmZRDB(owner, env) {
  // The first name is the component's form name and the second is the stored table name.
  stXM = MakeTable(this, "stXM", "xm_Main_5", BinFormat);
  stGCKK = MakeTable(this, "stGCKK", "stGCKK", BinFormat);
  stGckk2 = MakeTable(this, "stGckk2", "stGCKK100", BinFormat);
  // stGckk2 is the only component bound to the database ZRDB here.
  stGckk2->SetDatabase(ZRDB);
  stModules = MakeTable(this, "stModules", "stModules", BinFormat);
  stHZFX0 = MakeTable(this, "stHZFX0", "st_HZFX", BinFormat);
  stHZFX110 = MakeTable(this, "stHZFX110", "stHZFX_11", BinFormat);
  stFBFX0 = MakeTable(this, "stFBFX0", "st_FBFX4", BinFormat);
  stFBFX120 = MakeTable(this, "stFBFX120", "stFBFX120", BinFormat);
  csvFormat = Make<table_engine::TmtCSVStreamFormat>(this, "csvFormat");
  mtXMTZZY = MakeMemTable(this, "mtXMTZZY", csvFormat);
  mtGCNRZY = MakeMemTable(this, "mtGCNRZY", csvFormat);
  mtZmqf120 = MakeMemTable(this, "mtZmqf120", csvFormat);
  mtTXB0 = MakeMemTable(this, "mtTXB0", BinFormat);
  mtTXB120 = MakeMemTable(this, "mtTXB120", BinFormat);
  stGLJHZ = MakeTable(this, "stGLJHZ", "st_GLJHZ_2", BinFormat);
  stGLJHZ4 = MakeTable(this, "stGLJHZ4", "st_GLJHZ_4", BinFormat);
  // Sort fields are set before OpenTables opens the tables.
  stModules->SetSortFields("xh");
  mtTXB0->SetSortFields("XH");
  mtTXB120->SetSortFields("XH");

  // The setups must run before OpenTables, because HasFields decides which tables get opened from
  // what the setups declared.
  SetupProjectTree();
  SetupProfileTables();
  SetupFeeTables();
  SetupBillTables();
  SetupResourceTables();
  OpenTables();
}

TdmUpgrade::~TdmUpgrade() = default;

void TdmUpgrade::SetupProjectTree() {
  // Sixteen named fields, with display labels for the visible columns. Together with f1 to f40, s1
  // to s10 and jdlb, the tree has 67 fields.
  static constexpr table_engine::TmtFieldDecl kNamedFields[] = {
      {"ID", TFieldType::ftAutoInc, 0, u8""},
      {"Pid", TFieldType::ftInteger, 0, u8""},
      {"level", TFieldType::ftInteger, 0, u8""},
      {"NodeType", TFieldType::ftInteger, 0, u8""},
      {"XH", TFieldType::ftString, 16, u8"序号"},
      {"gcbh", TFieldType::ftString, 20, u8"编号"},
      {"gcmc", TFieldType::ftString, 100, u8"名称"},
      {"zzj", TFieldType::ftFloat, 0, u8"合价"},
      {"ratio", TFieldType::ftFloat, 0, u8"比例"},
      {"BZ", TFieldType::ftMemo, 0, u8"备注"},
      {"pathFile", TFieldType::ftMemo, 0, u8""},
      {"sumValues", TFieldType::ftMemo, 0, u8""},
      {"Reserve1", TFieldType::ftMemo, 0, u8""},
      {"reserve2", TFieldType::ftMemo, 0, u8""},
      {"reserve3", TFieldType::ftMemo, 0, u8""},
      {"reserve4", TFieldType::ftMemo, 0, u8""}};
  table_engine::TmtCustomMemTable& t = *stXM;
  table_engine::AddPersistentFields(t, kNamedFields);
  // The precisions are set after AddPersistentFields, because the fields must exist before
  // FieldByName can find them.
  t.FieldByName("zzj")->SetPrecision(2);
  t.FieldByName("ratio")->SetPrecision(5);
  for (int i = 1; i <= 40; ++i) {
    table_engine::AddPersistentField(t, "f" + std::to_string(i),
                                     TFieldType::ftFloat);
  }
  for (int i = 1; i <= 10; ++i) {
    table_engine::AddPersistentField(t, "s" + std::to_string(i),
                                     TFieldType::ftString, 40);
  }
  table_engine::AddPersistentField(t, "jdlb", TFieldType::ftInteger);
  // Index on ID, the key that the unit paths are built from.
  t.IndexDefs().Add("stGFIndexID", "ID", platform::TIndexOptions{});
}

void TdmUpgrade::OpenTables() {
  // Every table except stModules is active as soon as the module exists;
  // a table whose setup declared no field stays closed.
  table_engine::TmtCustomMemTable* const tables[] = {
      stXM,     stGCKK,   stGckk2,   stHZFX0, stHZFX110, stFBFX0, stFBFX120,
      mtXMTZZY, mtGCNRZY, mtZmqf120, mtTXB0,  mtTXB120,  stGLJHZ, stGLJHZ4};
  for (table_engine::TmtCustomMemTable* t : tables) {
    if (HasFields(t)) t->Open();
  }
}

// SourceVersion is set before the copy is made, so every step reads it from the start.
bool TdmUpgrade::Upgrade(const std::string& FileName, int32_t source_version) {
  SourceVersion = source_version;
  // The steps write into a copy of the file; the copy replaces the file
  // only after the header was stamped, so a failure leaves it as it was.
  internal::TUpgradeWorkCopy copy(env(), ZRDB, FileName);
  // The header version is read before any step runs, so the script step sees the version the file
  // had before this upgrade.
  FileVersion = copy.SourceUserVersion();
  copy.Upgrade([&] {
    if (IsUnitProjectFile(FileName)) {
      UpgradeUnitProject();
    } else {
      UpgradeMultiUnitProject();
    }
    // Stamping is the last action inside the callback, so the header shows 140 only after every
    // step has returned.
    ZRDB->FileSystem()->SetUserVersion(kProjectHeaderVersion);
  });
  // The function reaches this line only when nothing raised, so it returns true; a failure reaches
  // the caller as an exception.
  return true;
}

void TdmUpgrade::UpgradeUnitProject() {
  // The profile step runs first because it sets CodeWidth, which the bill-item step inside
  // UpgradeQst reads.
  UpgradeProfile(kRoot);
  MarkOld(kRoot, "stGCKK");
  UpgradeHZFX(kRoot);
  UpgradeQst(kRoot);
  UpgradeGLJHZ(kRoot);
}

void TdmUpgrade::UpgradeMultiUnitProject() {
  // xmJbxx is marked old only when upgrading from version 0.
  if (SourceVersion == 0) MarkOld(kCommonPath, "xmJbxx");
  UpgradeProfile(kCommonPath);
  UpgradeHZFX(kCommonPath);

  // LoadStoredTable reads through ZRDB, so the data path must point at the common folder where the
  // tree is stored.
  ZRDB->SetDataPath(kCommonPath);
  // A missing tree leaves stXM empty and the walk does nothing. A tree that
  // exists but cannot be read stops the upgrade: skipping its units would
  // report a half-upgraded project as done.
  internal::LoadStoredTable(*ZRDB, stXM->TableName(), *stXM);
  for (stXM->First(); !stXM->Eof(); stXM->Next()) {
    // Only tree rows of node type 3 are unit projects; every other row is skipped.
    if (stXM->FieldByName("nodetype")->AsInteger() != kUnitNodeType) continue;
    const std::string path = UnitDataPath(stXM->FieldByName("id")->AsInteger());
    UpgradeProfile(path);
    MarkOld(path, "stGCKK");
    UpgradeHZFX(path);
    UpgradeScript(path);
    UpgradeGLJHZ(path);
    UpgradeQst(path);
  }
}

void TdmUpgrade::UpgradeQst(const std::string& path) {
  container::Tk4FileSystem* fs = ZRDB->FileSystem();
  // If the misnamed entry exists, renaming it is the whole step for this path, and the three
  // conversions below are not run.
  if (fs->FileExists(path + kMisnamedCsxm120)) {
    (void)fs->RenameFile(path + kMisnamedCsxm120, path + "qstCSXM120");
    return;
  }
  UpgradeFBFX(path, "qst_FBFX4", "qstFBFX120");
  UpgradeFBFX(path, "qst_CSXM4", "qstCSXM120");
  UpgradeTXB(path, "qst_TXB11", "qstTXB120");
}

}  // namespace container_upgrade
