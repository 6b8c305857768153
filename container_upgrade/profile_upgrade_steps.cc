// The profile and old-tree steps of the project upgrade (see
// profile_upgrade.h for the rules they apply).
#include <string>

#include "container/cfs_database.h"
#include "container/cfs_mem_table.h"
#include "container_upgrade/dm_upgrade.h"
#include "container_upgrade/internal/stored_tables.h"
#include "container_upgrade/profile_upgrade.h"

namespace container_upgrade {

void TdmUpgrade::SetupProfileTables() {
  DeclareOldTree(*stGCKK);
  DeclareNewTree(*stGckk2);
}

void TdmUpgrade::UpgradeProfile(const std::string& path) {
  ZRDB->SetDataPath(path);
  // Without a profile nothing is written and CodeWidth keeps the value of
  // the data path treated before.
  if (!internal::StoredTableExists(*ZRDB, container::kProfileFileName)) return;
  ZRDB->LoadProfile();
  CodeWidth = UpgradeProfileIni(ZRDB->Profile(), SourceVersion);
  ZRDB->SaveProfile();
}

void TdmUpgrade::MarkOld(const std::string& path, const std::string& name) {
  if (SourceVersion != 0) return;
  ZRDB->SetDataPath(path);
  // A missing folder holds neither table.
  if (internal::StoredTableExists(*ZRDB, std::string(kNewTreeTableName)))
    return;
  if (!internal::StoredTableExists(*ZRDB, name)) return;
  // A table that exists but cannot be read completely is not converted:
  // marking it would overwrite rows that never reached the new tree.
  internal::LoadStoredTable(*ZRDB, name, *stGCKK);
  if (!stGCKK->Active()) stGCKK->Open();
  if (OldTreeIsMarked(*stGCKK)) return;

  stGckk2->ClearRecords();
  if (!stGckk2->Active()) stGckk2->Open();
  ConvertOldTree(*stGCKK, *stGckk2);
  // The old table is overwritten only once the new tree is stored.
  internal::SaveStoredTable(*ZRDB, std::string(kNewTreeTableName), *stGckk2);
  WriteOldTreeWarning(*stGCKK);
  internal::SaveStoredTable(*ZRDB, name, *stGCKK);
}

}  // namespace container_upgrade
