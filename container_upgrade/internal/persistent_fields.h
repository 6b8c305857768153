// Building the persistent field lists of the upgrade's tables from tables of
// field specifications (name, type, size, display label).
#ifndef CONTAINER_UPGRADE_INTERNAL_PERSISTENT_FIELDS_H_
#define CONTAINER_UPGRADE_INTERNAL_PERSISTENT_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/field_type.h"
#include "table_engine/mem_table.h"

namespace container_upgrade::internal {

struct FieldSpec {
  const char* name;
  platform::TFieldType type;
  int32_t size;          // 0: the type's default
  const char8_t* label;  // UTF-8 in the source; stored as code page 936
};

// Checks that the table is closed and has no fields yet (raises
// platform::Exception otherwise) and sets ProgressFlags to [].
void BeginLayout(table_engine::TmtCustomMemTable& t);
// Appends one persistent field; an empty label leaves the field name as the
// display label.
void AddField(table_engine::TmtCustomMemTable& t, const std::string& name,
              platform::TFieldType type, int32_t size,
              std::u8string_view label);
inline void AddField(table_engine::TmtCustomMemTable& t, const FieldSpec& s) {
  AddField(t, s.name, s.type, s.size, s.label);
}
template <size_t N>
void AddFields(table_engine::TmtCustomMemTable& t,
               const FieldSpec (&specs)[N]) {
  for (const FieldSpec& s : specs) AddField(t, s);
}

}  // namespace container_upgrade::internal

#endif  // CONTAINER_UPGRADE_INTERNAL_PERSISTENT_FIELDS_H_
