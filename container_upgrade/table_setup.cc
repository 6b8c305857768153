/*
 * Creates the container table components of the upgrade data modules, and gives them identical
 * engine settings. MakeTable sets the component name and the stored table name, then applies the
 * common settings. A table made by MakeTable therefore differs from one given only
 * ApplyCommonTableSettings just in its names.
 */
#include "container_upgrade/table_setup.h"

#include "container/cfs_mem_table.h"

namespace container_upgrade {

container::TcfsMemTable* MakeTable(
    platform::TComponent* owner, const char* name, const char* table_name,
    table_engine::TmtCustomStreamFormat* format) {
  // Ownership goes to owner; the raw pointer returned here is not owned by the caller.
  auto* t = new container::TcfsMemTable(owner);
  t->SetName(name);
  t->SetTableName(table_name);
  ApplyCommonTableSettings(t, format);
  return t;
}

void ApplyCommonTableSettings(table_engine::TmtCustomMemTable* table,
                              table_engine::TmtCustomStreamFormat* format) {
  table->SetDesignActivation(true);
  table->SetAttachedAutoRefresh(true);
  table->SetAttachMaxCount(1);
  table->SetLanguageID(0);
  table->SetSortID(0);
  table->SetSubLanguageID(1);
  table->SetLocaleID(1024);
  table->SetPersistentBackup(false);
  table->SetSortOptions({});
  table->SetDefaultFormat(format);
}

}  // namespace container_upgrade
