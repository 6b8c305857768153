// Moving whole tables between the upgrade's table components and the
// container, for the conversion steps that replace an old stored table by a
// new one.
//
// The steps depart from a plain load-convert-delete-save in two places, so
// that a failure never loses a stored table:
//  - an old table that exists but cannot be read completely stops the
//    upgrade (LoadStoredTable raises) instead of being converted from the
//    rows that were read and then deleted;
//  - the new table is saved before the old one is deleted, and a save that
//    does not happen raises (SaveStoredTable), so the old table is only ever
//    deleted once its replacement is stored.
#ifndef CONTAINER_UPGRADE_INTERNAL_STORED_TABLES_H_
#define CONTAINER_UPGRADE_INTERNAL_STORED_TABLES_H_

#include <string>

#include "container/cfs_database.h"
#include "table_engine/mem_table.h"

namespace container_upgrade::internal {

// The failures raise EUpgradeError, the error the upgrade driver reports.

// Whether the database's DataPath holds the stored table (or file) name
// (TableExists). Raises EUpgradeError "TdmUpgrade - no container is open"
// when none is open.
bool StoredTableExists(container::TcfsDatabase& db, const std::string& name);
// Empties table and loads the stored table name of the database's
// DataPath into it. A missing table leaves it empty; a stored table that
// cannot be read raises EUpgradeError "读文件错误 - " + path + name.
void LoadStoredTable(container::TcfsDatabase& db, const std::string& name,
                     table_engine::TmtCustomMemTable& table);
// Makes the database's DataPath folder when it is missing, as a table save
// does (a stream is written only into a folder that exists). Raises
// EUpgradeError container::kCreateFolderFailed + path when it cannot be
// made.
void MakeDataPathFolder(container::TcfsDatabase& db);
// Saves table as name in the database's DataPath; raises EUpgradeError
// "保存数据表错误 - " + path + name when it was not written.
void SaveStoredTable(container::TcfsDatabase& db, const std::string& name,
                     table_engine::TmtCustomMemTable& table);

}  // namespace container_upgrade::internal

#endif  // CONTAINER_UPGRADE_INTERNAL_STORED_TABLES_H_
