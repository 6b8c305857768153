/*
 * Binds an in-memory table to a TcfsDatabase. SetDatabase pairs the database's Attach with
 * FreeNotification, so the table is told when that database is removed. Notification and the
 * destructor undo that pairing. TableName resolves the stored name through ResolveStoredTableName.
 */
#include "container/cfs_mem_table.h"

#include "container/cfs_database.h"
#include "table_engine/stored_table_name.h"

namespace container {

TcfsMemTable::TcfsMemTable(platform::TComponent* owner)
    : table_engine::TmtMemTable(owner) {}

TcfsMemTable::~TcfsMemTable() {
  BeginDestruction();
  if (database_ != nullptr) {
    database_->Detach(this);
    database_->RemoveFreeNotification(this);
    database_ = nullptr;
  }
}

void TcfsMemTable::SetDatabase(TcfsDatabase* database) {
  // Setting the same database again returns early, so Attach is not repeated.
  if (database == database_) return;
  if (database_ != nullptr) {
    database_->Detach(this);
    database_->RemoveFreeNotification(this);
  }
  database_ = database;
  if (database_ != nullptr) {
    database_->FreeNotification(this);
    database_->Attach(this);
  }
}

const std::string& TcfsMemTable::TableName() {
  return table_engine::ResolveStoredTableName(
      table_name_, Transfer().PersistentFile, Name());
}

void TcfsMemTable::SetTableName(const std::string& value) {
  if (value != table_name_) table_name_ = value;
}

void TcfsMemTable::Notification(platform::TComponent* component,
                                platform::TOperation operation) {
  table_engine::TmtMemTable::Notification(component, operation);
  if (operation != platform::TOperation::opRemove || component == nullptr ||
      component != database_)
    return;
  // If the table is already being destroyed, only the pointer is cleared and no Detach call goes
  // to the departing database.
  if (ComponentState().Contains(platform::TComponentStateFlag::csDestroying)) {
    database_ = nullptr;
    return;
  }
  SetDatabase(nullptr);
}

}  // namespace container
