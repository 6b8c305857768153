/*
 * Wraps the database's table check, load, folder creation and save. Each failure is turned into an
 * EUpgradeError: no open container, an unreadable table, a folder that cannot be made, or a save
 * that is not written. Every call works on the database's current DataPath, so the caller sets it
 * first.
 */
#include "container_upgrade/internal/stored_tables.h"

#include "container_upgrade/upgrade_error.h"
#include "platform/text/ansi_text.h"

namespace container_upgrade::internal {

bool StoredTableExists(container::TcfsDatabase& db, const std::string& name) {
  if (db.FileSystem() == nullptr)
    throw EUpgradeError("TdmUpgrade - no container is open");
  return db.TableExists(name);
}

void LoadStoredTable(container::TcfsDatabase& db, const std::string& name,
                     table_engine::TmtCustomMemTable& table) {
  // Cleared before the existence check, so a missing table leaves no rows of an earlier load.
  table.ClearRecords();
  if (!StoredTableExists(db, name)) return;
  if (!db.LoadTableByName(name, &table)) {
    // Rows of a partial load are dropped before raising, so nothing half read stays in the table.
    table.ClearRecords();
    throw EUpgradeError(platform::Ansi(u8"读文件错误 - ") + db.DataPath() +
                        name);
  }
}

void MakeDataPathFolder(container::TcfsDatabase& db) {
  container::Tk4FileSystem* fs = db.FileSystem();
  if (fs == nullptr) throw EUpgradeError("TdmUpgrade - no container is open");
  const std::string& path = db.DataPath();
  // An existing folder returns at once; otherwise ForceDirectories must succeed.
  if (fs->DirectoryExists(path) || fs->ForceDirectories(path)) return;
  throw EUpgradeError(std::string(container::kCreateFolderFailed) + path);
}

void SaveStoredTable(container::TcfsDatabase& db, const std::string& name,
                     table_engine::TmtCustomMemTable& table) {
  if (!db.SaveTableByName(name, &table)) {
    throw EUpgradeError(platform::Ansi(u8"保存数据表错误 - ") + db.DataPath() +
                        name);
  }
}

}  // namespace container_upgrade::internal
