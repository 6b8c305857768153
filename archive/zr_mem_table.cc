/*
 * Binds an in-memory table to a TZRDatabase. SetDatabase keeps registration and the free
 * notification paired, and Notification drops the pointer when the database is freed. Opening
 * loads the table and closing saves it through the database, but only while it is idle and the
 * table is not being destroyed.
 */
#include "archive/zr_mem_table.h"

#include "archive/zr_database.h"
#include "table_engine/stored_table_name.h"

namespace archive {

TZRMemTable::TZRMemTable(platform::TComponent* owner)
    : table_engine::TmtMemTable(owner) {}

TZRMemTable::~TZRMemTable() {
  // Tells the database (through the free notification) while the table is
  // still whole, so that it unregisters the table by its name.
  BeginDestruction();
}

void TZRMemTable::SetDatabase(TZRDatabase* database) {
  // Returning early on the same database avoids registering the table twice.
  if (database == database_) return;
  if (database_ != nullptr) {
    database_->UnregisterTable(this);
    database_->RemoveFreeNotification(this);
  }
  database_ = database;
  if (database_ != nullptr) {
    database_->FreeNotification(this);
    database_->RegisterTable(this);
  }
}

const std::string& TZRMemTable::TableName() {
  return table_engine::ResolveStoredTableName(table_name_, persistent_file_,
                                              Name());
}

void TZRMemTable::SetLoadOnOpen(bool value) {
  load_on_open_ = value;
  // Switching the option off, or switching it on while inactive, only stores the flag.
  if (value && Active() && DatabaseIdle()) database_->LoadTable(this);
}

bool TZRMemTable::DatabaseIdle() const {
  // A missing database also counts as not idle, so the callers do not need their own null check.
  return database_ != nullptr && !database_->Loading() && !database_->Saving();
}

void TZRMemTable::Notification(platform::TComponent* component,
                               platform::TOperation operation) {
  table_engine::TmtMemTable::Notification(component, operation);
  // The database going away: drop the reference without unregistering.
  if (operation == platform::TOperation::opRemove && component == database_)
    database_ = nullptr;
}

void TZRMemTable::DoBeforeClose() {
  const bool destroying =
      ComponentState().Contains(platform::TComponentStateFlag::csDestroying);
  // The save is done before the base close handler runs.
  if (!destroying && save_before_close_ && DatabaseIdle())
    database_->SaveTable(this);
  table_engine::TmtMemTable::DoBeforeClose();
}

void TZRMemTable::DoBeforeOpen() {
  // The base handler runs first, and the load follows it.
  table_engine::TmtMemTable::DoBeforeOpen();
  const bool destroying =
      ComponentState().Contains(platform::TComponentStateFlag::csDestroying);
  if (!destroying && load_on_open_ && DatabaseIdle())
    database_->LoadTable(this);
}

}  // namespace archive
