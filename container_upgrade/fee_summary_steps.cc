// The fee summary steps of the project upgrade (see fee_summary.h for the
// rules they apply).
#include <string>

#include "container/cfs_database.h"
#include "container/cfs_mem_table.h"
#include "container/mem_ini.h"
#include "container_upgrade/dm_upgrade.h"
#include "container_upgrade/fee_summary.h"
#include "container_upgrade/internal/persistent_fields.h"
#include "container_upgrade/internal/stored_tables.h"
#include "container_upgrade/profile_upgrade.h"
#include "platform/class_library/field.h"
#include "platform/text/string_utils.h"

namespace container_upgrade {

using platform::TField;

void TdmUpgrade::SetupFeeTables() {
  DeclareModules(*stModules);
  DeclareOldSummary(*stHZFX0);
  DeclareNewSummary(*stHZFX110);
}

void TdmUpgrade::UpgradeHZFX(const std::string& path) {
  if (SourceVersion >= 130) return;
  ZRDB->SetDataPath(path);
  const std::string folder = ZRDB->DataPath();
  container::TcfsMemIni& profile = ZRDB->Profile();
  // A data path without "PROFILE.INI" starts from an empty profile rather
  // than the one of the data path treated before, so no unit receives
  // another unit's settings; it gets a profile only when keys are added.
  const bool has_profile =
      internal::StoredTableExists(*ZRDB, container::kProfileFileName);
  if (!has_profile) {
    ZRDB->SetProfileText("");
    profile.SetModified(false);
  }

  // The module list: a data path without one keeps the list loaded before
  // (a unit of a multi-unit project relies on the project's or an earlier
  // unit's list); one that cannot be read stops the step instead of
  // skipping its modules.
  const std::string list_name = folder != kProjectDataPath
                                    ? stModules->TableName()
                                    : std::string(kProjectModulesTableName);
  if (internal::StoredTableExists(*ZRDB, list_name)) {
    if (stModules->Active()) stModules->Close();
    internal::LoadStoredTable(*ZRDB, list_name, *stModules);
  }
  if (folder != kProjectDataPath) {
    ConvertHZFX(std::string(kOldSummaryTableName),
                std::string(kNewSummaryTableName));
  }

  if (!stModules->Active()) stModules->Open();
  ConvertModuleTables();
  if (has_profile || profile.Modified()) ZRDB->SaveProfile();
}

void TdmUpgrade::ConvertModuleTables() {
  if (internal::HasNoRows(*stModules)) return;
  container::TcfsMemIni& profile = ZRDB->Profile();
  container::TcfsMemIni scratch;
  TField* code_field = stModules->FieldByName("dh");
  TField* name_field = stModules->FieldByName("mc");
  // "setting" is read only for the modules that get their profile keys.
  TField* setting_field = nullptr;
  for (stModules->First(); !stModules->Eof(); stModules->Next()) {
    const std::string code = platform::Trim(code_field->AsString());
    if (!IsConvertedModule(code, name_field->AsString())) continue;
    // A code with a folder separator names no table of this folder; its
    // "fy_"/"fx_" names would read, write and delete tables of another
    // folder, so its tables are left alone. Its profile keys are written
    // as for any module.
    if (IsSingleEntryModuleCode(code)) {
      ConvertHZFX(std::string(kOldFeeTablePrefix) + code,
                  std::string(kNewFeeTablePrefix) + code);
    }
    if (SourceVersion == 0 &&
        !profile.HasKey(kFeeItemsSection, FeeModuleTypeKey(code))) {
      if (setting_field == nullptr)
        setting_field = stModules->FieldByName("setting");
      WriteFeeModuleKeys(profile, scratch, code, setting_field->AsString());
    }
  }
}

void TdmUpgrade::ConvertHZFX(const std::string& old_name,
                             const std::string& new_name) {
  stHZFX0->SetTableName(old_name);
  if (internal::StoredTableExists(*ZRDB, new_name)) {
    FixYYH(new_name);
    return;
  }
  if (!internal::StoredTableExists(*ZRDB, old_name)) return;
  // A table that exists but cannot be read completely stops the upgrade
  // before anything is deleted.
  internal::LoadStoredTable(*ZRDB, old_name, *stHZFX0);
  if (!stHZFX0->Active()) stHZFX0->Open();
  // A table loaded by FixYYH brought its stored layout along; the converted
  // rows always go into the declared one.
  DeclareNewSummary(*stHZFX110);
  stHZFX110->Open();
  AppendConvertedSummaryRows(*stHZFX0, *stHZFX110);
  // The new table is stored before the old one is deleted, so a failed save
  // leaves the old table in place (a rerun then converts it again).
  internal::SaveStoredTable(*ZRDB, new_name, *stHZFX110);
  ZRDB->DeleteTable(old_name);
  stHZFX110->ClearRecords();
}

void TdmUpgrade::FixYYH(const std::string& name) {
  // Saving back a table that was read only in part would lose rows.
  internal::LoadStoredTable(*ZRDB, name, *stHZFX110);
  if (!stHZFX110->Active()) stHZFX110->Open();
  if (FixReferenceRows(*stHZFX110))
    internal::SaveStoredTable(*ZRDB, name, *stHZFX110);
}

}  // namespace container_upgrade
