// The profile and old-tree steps of the project upgrade (see
// profile_upgrade.h for the rules they apply).
#include <string>

#include "container/cfs_database.h"
#include "container/cfs_mem_table.h"
#include "container_upgrade/dm_upgrade.h"
#include "container_upgrade/profile_upgrade.h"

namespace container_upgrade {

void TdmUpgrade::SetupProfileTables() {
  DeclareOldTree(*stGCKK);
  DeclareNewTree(*stGckk2);
  if (stGckk2->Database() != ZRDB) stGckk2->SetDatabase(ZRDB);
}

void TdmUpgrade::UpgradeProfile(const std::string& path) {
  container::Tk4FileSystem& fs = OpenContainerOf(*ZRDB);
  ZRDB->SetDataPath(path);
  // Without a profile nothing is written and CodeWidth keeps the value of
  // the data path treated before.
  if (!fs.FileExists(ZRDB->DataPath() + container::kProfileFileName)) return;
  ZRDB->LoadProfile();
  CodeWidth = UpgradeProfileIni(ZRDB->Profile(), SourceVersion);
  ZRDB->SaveProfile();
}

void TdmUpgrade::MarkOld(const std::string& path, const std::string& name) {
  if (SourceVersion != 0) return;
  container::Tk4FileSystem& fs = OpenContainerOf(*ZRDB);
  if (!fs.DirectoryExists(path)) return;
  ZRDB->SetDataPath(path);
  const std::string& folder = ZRDB->DataPath();
  if (fs.FileExists(folder + std::string(kNewTreeTableName))) return;
  if (!fs.FileExists(folder + name)) return;
  // A table that exists but cannot be read completely is not converted:
  // marking it would overwrite rows that never reached the new tree.
  if (!ZRDB->LoadTableByName(name, stGCKK))
    throw EUpgradeError(ReadTableError(folder + name));
  if (!stGCKK->Active()) stGCKK->Open();
  if (OldTreeIsMarked(*stGCKK)) return;

  stGckk2->ClearRecords();
  if (!stGckk2->Active()) stGckk2->Open();
  ConvertOldTree(*stGCKK, *stGckk2);
  // The old table is overwritten only once the new tree is stored.
  if (!ZRDB->SaveTable(stGckk2))
    throw EUpgradeError(
        SaveTableError(folder + std::string(kNewTreeTableName)));
  WriteOldTreeWarning(*stGCKK);
  if (!ZRDB->SaveTableByName(name, stGCKK))
    throw EUpgradeError(SaveTableError(folder + name));
}

}  // namespace container_upgrade
