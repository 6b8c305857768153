// Building the persistent field lists of the upgrade's tables from tables of
// field declarations (name, type, size, display label).
#ifndef CONTAINER_UPGRADE_INTERNAL_PERSISTENT_FIELDS_H_
#define CONTAINER_UPGRADE_INTERNAL_PERSISTENT_FIELDS_H_

#include <cstddef>
#include <span>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/field_type.h"
#include "table_engine/mem_table.h"
#include "table_engine/persistent_fields.h"

namespace container_upgrade::internal {

using FieldDecl = table_engine::TmtFieldDecl;

// Checks that the table is closed and has no fields yet (raises
// platform::Exception otherwise) and sets ProgressFlags to [].
void BeginLayout(table_engine::TmtCustomMemTable& t);
// Appends one persistent field; an empty label leaves the field name as the
// display label.
inline void AddField(table_engine::TmtCustomMemTable& t,
                     const std::string& name, platform::TFieldType type,
                     int32_t size, std::u8string_view label) {
  table_engine::AddPersistentField(t, name, type, size, label);
}
inline void AddFields(table_engine::TmtCustomMemTable& t,
                      std::span<const FieldDecl> decls) {
  table_engine::AddPersistentFields(t, decls);
}

}  // namespace container_upgrade::internal

#endif  // CONTAINER_UPGRADE_INTERNAL_PERSISTENT_FIELDS_H_
