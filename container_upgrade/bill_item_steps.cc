// The bill-item and special-item steps of TdmUpgrade (declared in dm_upgrade.h)
// over the conversions of bill_item_upgrade.h.
#include <string>

#include "container/cfs_database.h"
#include "container/cfs_mem_table.h"
#include "container_upgrade/bill_item_upgrade.h"
#include "container_upgrade/dm_upgrade.h"
#include "container_upgrade/internal/stored_tables.h"
#include "table_engine/csv_stream_format.h"
#include "table_engine/mem_table.h"

namespace container_upgrade {

// Gives the shared work tables the layouts that UpgradeFBFX and UpgradeTXB load stored tables into
// and convert between, and sets the CSV format of the memo texts kept inside rows.
void TdmUpgrade::SetupBillTables() {
  DefineOldBillItemTable(*stFBFX0);
  DefineBillItem120Table(*stFBFX120);
  ConfigureMemoCsvFormat(*csvFormat);
  DefineXmtzzyTable(*mtXMTZZY);
  DefineGcnrzyTable(*mtGCNRZY);
  DefineZmqf120Table(*mtZmqf120);
  DefineTxb0Table(*mtTXB0);
  DefineTxb120Table(*mtTXB120);
}

void TdmUpgrade::UpgradeFBFX(const std::string& path,
                             const std::string& old_name,
                             const std::string& new_name) {
  ZRDB->SetDataPath(path);
  // When the new table already exists nothing is converted and the old table stays stored; only
  // FixJdlb120 runs, and it acts for a 120 source alone.
  if (internal::StoredTableExists(*ZRDB, new_name)) {
    FixJdlb120(new_name);
    return;
  }
  // Versions 0 and 100 also get their bill rows' texts and codes rebuilt, 110 is converted as
  // stored, and every other version returns here with nothing written.
  const bool rebuild_rows = SourceVersion == 0 || SourceVersion == 100;
  if (!rebuild_rows && SourceVersion != 110) return;
  internal::LoadStoredTable(*ZRDB, old_name, *stFBFX0);
  // The rebuilds edit stFBFX0 in place, so the conversion copies the rebuilt bm, gcnrzy and xmtzzy
  // values, which are among its same-name fields.
  if (rebuild_rows) {
    for (stFBFX0->First(); !stFBFX0->Eof(); stFBFX0->Next()) {
      if (stFBFX0->FieldByName("Nodetype")->AsInteger() != kBillRowNodeType)
        continue;
      RebuildGcnrzy();
      RebuildXmtzzy();
      RebuildCode();
    }
  }
  ConvertFBFX(old_name, new_name);
}

void TdmUpgrade::RebuildGcnrzy() { RebuildGcnrzyOfRow(*stFBFX0, *mtGCNRZY); }

void TdmUpgrade::RebuildXmtzzy() { RebuildXmtzzyOfRow(*stFBFX0, *mtXMTZZY); }

void TdmUpgrade::RebuildCode() { RebuildCodeOfRow(*stFBFX0, CodeWidth); }

void TdmUpgrade::ConvertFBFX(const std::string& old_name,
                             const std::string& new_name) {
  // An exception from the conversion leaves the old table in place, because the save and the
  // delete only follow it.
  ConvertBillItemRows(*stFBFX0, *stFBFX120, *mtZmqf120);
  // The new table is stored before the old one goes (see stored_tables.h).
  internal::SaveStoredTable(*ZRDB, new_name, *stFBFX120);
  ZRDB->DeleteTable(old_name);
}

void TdmUpgrade::FixJdlb120(const std::string& new_name) {
  // Loads the existing new table, copies twin fee columns in rows whose jdlb has the twin bit, and
  // saves it back under the same name.
  if (SourceVersion != 120) return;
  internal::LoadStoredTable(*ZRDB, new_name, *stFBFX120);
  CopyTwinFeeColumns(*stFBFX120);
  internal::SaveStoredTable(*ZRDB, new_name, *stFBFX120);
}

void TdmUpgrade::UpgradeTXB(const std::string& path,
                            const std::string& old_name,
                            const std::string& new_name) {
  // Versions above 110 return before the data path is set; unlike UpgradeFBFX, every version up to
  // 110 converts and no rows are rebuilt.
  if (SourceVersion > 110) return;
  ZRDB->SetDataPath(path);
  // An existing new table ends the step and leaves the old table stored.
  if (internal::StoredTableExists(*ZRDB, new_name)) return;
  internal::LoadStoredTable(*ZRDB, old_name, *mtTXB0);
  ConvertSpecialItemRows(*mtTXB0, *mtTXB120, *mtZmqf120);
  internal::SaveStoredTable(*ZRDB, new_name, *mtTXB120);
  ZRDB->DeleteTable(old_name);
}

}  // namespace container_upgrade
