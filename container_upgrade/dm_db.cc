/*
 * Upgrades price files and material libraries in a work copy of the file. UpgradeReferenceFile
 * accepts only header version 0, points the database at the root, runs one conversion and stamps
 * version 100. The price conversion copies the old price table row by row into the new layout; the
 * material conversion walks the numbered parts from 0 and copies each one by column position into
 * a layout with a wider bzbh. Each conversion saves the new stored table before deleting the old
 * one.
 */
#include "container_upgrade/dm_db.h"

#include <string>

#include "container/cfs_database.h"
#include "container/cfs_mem_table.h"
#include "container_upgrade/internal/stored_tables.h"
#include "container_upgrade/internal/work_copy.h"
#include "container_upgrade/table_setup.h"
#include "container_upgrade/upgrade_error.h"
#include "platform/class_library/field.h"
#include "table_engine/binary_stream_format.h"
#include "table_engine/persistent_fields.h"

namespace container_upgrade {

namespace {

using platform::TFieldType;

constexpr char kRoot[] = "\\";
constexpr char kOldMaterialTable[] = "qt_RCJXX";
constexpr char kNewMaterialTable[] = "qt_RCJXX2";
// Header user versions of a reference file before and after the upgrade.
constexpr int32_t kOldVersion = 0;
constexpr int32_t kNewVersion = 100;

// The 18 columns of a material library part; bzbh has bzbh_size
// characters.
void AddMaterialFields(table_engine::TmtCustomMemTable& t, int32_t bzbh_size) {
  const table_engine::TmtFieldDecl fields[] = {
      {"id", TFieldType::ftInteger, 0, u8""},
      {"Cjlb", TFieldType::ftInteger, 0, u8""},
      {"Hslb", TFieldType::ftInteger, 0, u8""},
      {"x", TFieldType::ftFloat, 0, u8""},
      {"y", TFieldType::ftFloat, 0, u8""},
      {"z", TFieldType::ftFloat, 0, u8""},
      {"price", TFieldType::ftFloat, 0, u8""},
      {"scxs", TFieldType::ftFloat, 0, u8""},
      {"Cjmc", TFieldType::ftString, 200, u8""},
      {"Xhgg", TFieldType::ftString, 100, u8""},
      {"Dw", TFieldType::ftString, 12, u8""},
      {"Cjphb", TFieldType::ftMemo, 0, u8""},
      {"tch", TFieldType::ftString, 12, u8""},
      {"jss", TFieldType::ftMemo, 0, u8""},
      {"bzbh", TFieldType::ftString, bzbh_size, u8""},
      {"xh", TFieldType::ftString, 15, u8""},
      {"bz", TFieldType::ftString, 50, u8""},
      {"Hash", TFieldType::ftString, 16, u8""}};
  table_engine::AddPersistentFields(t, fields);
  t.FieldByName("Cjlb")->SetDefaultExpression("7");
  t.IndexDefs().Add("qtRCJIndexID", "id", platform::TIndexOptions{});
}

// The old and the new price table.
constexpr table_engine::TmtFieldDecl kOldPriceFields[] = {
    {"id", TFieldType::ftAutoInc, 0, u8""},
    {"xh", TFieldType::ftInteger, 0, u8""},
    {"Cjbh", TFieldType::ftString, 20, u8""},
    {"Cjmc", TFieldType::ftString, 200, u8""},
    {"Xhgg", TFieldType::ftString, 200, u8""},
    {"Dw", TFieldType::ftString, 50, u8""},
    {"Cjlb", TFieldType::ftInteger, 0, u8""},
    {"price", TFieldType::ftBCD, 4, u8""},
    {"bz", TFieldType::ftMemo, 0, u8""},
    {"Cjphb", TFieldType::ftMemo, 0, u8""}};
// The new table has no xh, bz or Cjphb, and it keeps price as a float instead of BCD.
constexpr table_engine::TmtFieldDecl kNewPriceFields[] = {
    {"id", TFieldType::ftAutoInc, 0, u8""},
    {"Cjbh", TFieldType::ftString, 20, u8""},
    {"Cjmc", TFieldType::ftString, 200, u8""},
    {"Xhgg", TFieldType::ftString, 200, u8""},
    {"Dw", TFieldType::ftString, 50, u8""},
    {"Cjlb", TFieldType::ftInteger, 0, u8""},
    {"price", TFieldType::ftFloat, 0, u8""}};

// Positions of a material part's columns by how they are copied.
constexpr int32_t kLastIntegerColumn = 2;
constexpr int32_t kLastFloatColumn = 7;
constexpr int32_t kMaterialColumnCount = 18;

// Runs convert on a work copy of file_name opened in dm's database at data
// path "\", stamps the new version and replaces the file; false, with
// nothing copied, when the file's version is not the old one.
template <typename Convert>
bool UpgradeReferenceFile(TdmDB& dm, const std::string& file_name,
                          Convert convert) {
  internal::TUpgradeWorkCopy copy(dm.env(), dm.ZRDB, file_name);
  // A file at version 100 or any other version is left alone.
  if (copy.SourceUserVersion() != kOldVersion) return false;
  copy.Upgrade([&] {
    dm.ZRDB->SetDataPath(kRoot);
    convert();
    // Stamped only after convert returns, so a conversion that raises does not reach this step.
    dm.ZRDB->FileSystem()->SetUserVersion(kNewVersion);
  });
  return true;
}

}  // namespace

// For "qt_RCJXX" and 3 this gives "qt_RCJXX_3", the name looked up under the root.
std::string MaterialPartName(const std::string& table_name, int32_t n) {
  std::string name = table_name;
  name += '_';
  name += std::to_string(n);
  return name;
}

TdmDB::TdmDB(platform::TComponent* owner, platform::Env* env)
    : TdmZRDB(owner, env) {
  CjPrice = MakeTable(this, "CjPrice", "qt_CjPrice2", BinFormat);
  CjPrice->SetAttachMaxCount(2);
  table_engine::AddPersistentFields(*CjPrice, kOldPriceFields);

  CjPrice2 = MakeTable(this, "CjPrice2", "qtCljg", BinFormat);
  table_engine::AddPersistentFields(*CjPrice2, kNewPriceFields);
  CjPrice2->IndexDefs().Add("CjPriceIndex1", "cjbh", platform::TIndexOptions{});
  CjPrice2->IndexDefs().Add("CjPriceIndex2", "id", platform::TIndexOptions{});

  // The two material layouts differ only in bzbh, widened from 15 to 20 characters.
  qtRCJXX_old = MakeTable(this, "qtRCJXX_old", kOldMaterialTable, BinFormat);
  AddMaterialFields(*qtRCJXX_old, 15);
  qtRCJXX = MakeTable(this, "qtRCJXX", kNewMaterialTable, BinFormat);
  AddMaterialFields(*qtRCJXX, 20);
}

TdmDB::~TdmDB() = default;

bool TdmDB::UpgradePriceFile(const std::string& FileName) {
  return UpgradeReferenceFile(*this, FileName, [this] {
    internal::LoadStoredTable(*ZRDB, CjPrice->TableName(), *CjPrice);
    // CjPrice2 is a member reused across files, so its rows are cleared before this file's rows
    // are appended.
    CjPrice2->ClearRecords();
    if (!CjPrice->Active()) CjPrice->Open();
    if (!CjPrice2->Active()) CjPrice2->Open();
    for (CjPrice->First(); !CjPrice->Eof(); CjPrice->Next()) {
      CjPrice2->Append();
      // Only these six columns are carried; id is not set here.
      for (const char* text : {"cjbh", "cjmc", "xhgg", "dw"}) {
        CjPrice2->FieldByName(text)->SetAsString(
            CjPrice->FieldByName(text)->AsString());
      }
      CjPrice2->FieldByName("cjlb")->SetAsInteger(
          CjPrice->FieldByName("cjlb")->AsInteger());
      CjPrice2->FieldByName("price")->SetAsFloat(
          CjPrice->FieldByName("price")->AsFloat());
      CjPrice2->Post();
    }
    // Saved before the delete, so the old table is removed only after the new one has been
    // written; the result of the delete is ignored.
    internal::SaveStoredTable(*ZRDB, CjPrice2->TableName(), *CjPrice2);
    (void)ZRDB->DeleteTable(CjPrice->TableName());
  });
}

bool TdmDB::UpgradeMaterialLib(const std::string& FileName) {
  return UpgradeReferenceFile(*this, FileName, [this] {
    // Parts are numbered from 0 with no gaps: the first missing part ends the loop, and a library
    // without part 0 converts nothing yet is still stamped.
    for (int32_t n = 0; n <= kMaxMaterialPart; ++n) {
      std::string part(kRoot);
      part += MaterialPartName(kOldMaterialTable, n);
      if (!ZRDB->FileSystem()->FileExists(part)) break;
      ConvertMaterialPart(n);
    }
  });
}

void TdmDB::ConvertMaterialPart(int32_t n) {
  const std::string old_name = MaterialPartName(kOldMaterialTable, n);
  internal::LoadStoredTable(*ZRDB, old_name, *qtRCJXX_old);
  if (!qtRCJXX_old->Active()) qtRCJXX_old->Open();
  // Copy by position; a stored part with fewer columns than the layout
  // gives its columns only. One with more is refused before anything is
  // written: its extra columns would be lost with the old part.
  const int32_t columns = qtRCJXX_old->Fields().Count();
  if (columns > kMaterialColumnCount) {
    throw EUpgradeError("TdmDB.ConvertMaterialPart - " + old_name + " has " +
                        std::to_string(columns) +
                        " columns, the new layout only " +
                        std::to_string(kMaterialColumnCount));
  }
  if (!qtRCJXX->Active()) qtRCJXX->Open();
  // qtRCJXX is reused for every part, so clearing it keeps part n-1's rows out of part n.
  qtRCJXX->ClearRecords();
  for (qtRCJXX_old->First(); !qtRCJXX_old->Eof(); qtRCJXX_old->Next()) {
    qtRCJXX->Append();
    for (int32_t i = 0; i < columns; ++i) {
      platform::TField* from = qtRCJXX_old->Fields()[i];
      platform::TField* to = qtRCJXX->Fields()[i];
      if (i <= kLastIntegerColumn) {
        to->SetAsInteger(from->AsInteger());
      } else if (i <= kLastFloatColumn) {
        to->SetAsFloat(from->AsFloat());
      } else {
        to->SetAsString(from->AsString());
      }
    }
    qtRCJXX->Post();
  }
  // Written under the new name, for example qt_RCJXX2_0 for part 0, before the old part is
  // deleted.
  internal::SaveStoredTable(*ZRDB, MaterialPartName(kNewMaterialTable, n),
                            *qtRCJXX);
  (void)ZRDB->DeleteTable(old_name);
}

}  // namespace container_upgrade
