// Helpers for declaring the table components of the upgrade data modules as
// their form resources do: the components and the settings they share.
#ifndef CONTAINER_UPGRADE_TABLE_SETUP_H_
#define CONTAINER_UPGRADE_TABLE_SETUP_H_

#include "table_engine/mem_table.h"
#include "table_engine/stream_format.h"

namespace container {
class TcfsMemTable;
}  // namespace container

namespace platform {
class TComponent;
}  // namespace platform

namespace container_upgrade {

// A table component owned by owner: its component name, the stored table
// name and the common settings below with format as its default format.
container::TcfsMemTable* MakeTable(platform::TComponent* owner,
                                   const char* name, const char* table_name,
                                   table_engine::TmtCustomStreamFormat* format);

// DesignActivation, AttachedAutoRefresh, AttachMaxCount 1, LanguageID 0,
// SortID 0, SubLanguageID 1, LocaleID 1024, PersistentBackup off, empty
// SortOptions and the default format.
void ApplyCommonTableSettings(table_engine::TmtCustomMemTable* table,
                              table_engine::TmtCustomStreamFormat* format);

}  // namespace container_upgrade

#endif  // CONTAINER_UPGRADE_TABLE_SETUP_H_
