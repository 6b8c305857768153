// Persistent fields declared from tables of field declarations, as the
// upgrade modules declare their project tables: each field is created from
// its type, named, sized and labelled, and belongs to the table (it survives
// Close; the table's definitions are taken from its fields at open).
//
//   constexpr TmtFieldDecl kFields[] = {{"xh", ftString, 20, u8"序号"}, ...};
//   AddPersistentFields(table, kFields);
#ifndef TABLE_ENGINE_PERSISTENT_FIELDS_H_
#define TABLE_ENGINE_PERSISTENT_FIELDS_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/class_library/field_type.h"

namespace platform {
class TField;
}

namespace table_engine {

class TmtCustomMemTable;

struct TmtFieldDecl {
  const char* name;
  platform::TFieldType type;
  int32_t size;          // characters of a text field; 0: the type's default
  const char8_t* label;  // UTF-8 in the source, stored as code page 936
};

// Appends one persistent field and returns it (owned by the table).
// display_label is stored text (code page 936); empty leaves the field name
// as the label.
platform::TField* AddPersistentField(TmtCustomMemTable& table,
                                     const std::string& name,
                                     platform::TFieldType type,
                                     int32_t size = 0,
                                     const std::string& display_label = "");
// The same with a UTF-8 source label, converted to code page 936.
platform::TField* AddPersistentField(TmtCustomMemTable& table,
                                     const std::string& name,
                                     platform::TFieldType type, int32_t size,
                                     std::u8string_view label);
void AddPersistentFields(TmtCustomMemTable& table,
                         std::span<const TmtFieldDecl> decls);

}  // namespace table_engine

#endif  // TABLE_ENGINE_PERSISTENT_FIELDS_H_
