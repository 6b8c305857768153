// Helpers for declaring the table components of the upgrade data modules as
// their form resources do: persistent fields and the settings every table
// component shares.
#ifndef CONTAINER_UPGRADE_TABLE_SETUP_H_
#define CONTAINER_UPGRADE_TABLE_SETUP_H_

#include <cstdint>
#include <string>

#include "platform/field.h"
#include "platform/field_type.h"
#include "table_engine/mem_table.h"
#include "table_engine/stream_format.h"

namespace container {
class TcfsMemTable;
}  // namespace container

namespace platform {
class TComponent;
}  // namespace platform

namespace container_upgrade {

// Appends a persistent field to a closed table and returns it (owned by
// the table). size: characters of a string field, 0 otherwise.
platform::TField* AddField(table_engine::TmtCustomMemTable* table,
                           const std::string& name, platform::TFieldType type,
                           int32_t size = 0,
                           const std::string& display_label = "");

// A table component owned by owner: its component name, the stored table
// name and the common settings below with format as its default format.
container::TcfsMemTable* MakeTable(platform::TComponent* owner,
                                   const char* name, const char* table_name,
                                   table_engine::TmtCustomStreamFormat* format);

// DesignActivation, AttachedAutoRefresh, AttachMaxCount 1, LanguageID 0,
// SortID 0, SubLanguageID 1, LocaleID 1024 and the default format.
void ApplyCommonTableSettings(table_engine::TmtCustomMemTable* table,
                              table_engine::TmtCustomStreamFormat* format);

}  // namespace container_upgrade

#endif  // CONTAINER_UPGRADE_TABLE_SETUP_H_
