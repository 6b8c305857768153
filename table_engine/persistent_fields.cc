/*
 * Creates persistent fields for a memory table from a type, a name, an optional size and an
 * optional label, and appends each one to the table's field list, which takes ownership. The UTF-8
 * overload converts its label with platform::Ansi and passes the result to the string overload.
 * The declaration-table form sends each entry through the UTF-8 overload.
 */
#include "table_engine/persistent_fields.h"

#include <memory>
#include <utility>

#include "platform/class_library/field.h"
#include "platform/text/ansi_text.h"
#include "table_engine/mem_table.h"

namespace table_engine {

platform::TField* AddPersistentField(TmtCustomMemTable& table,
                                     const std::string& name,
                                     platform::TFieldType type, int32_t size,
                                     const std::string& display_label) {
  std::unique_ptr<platform::TField> f = platform::CreateFieldOfType(type);
  f->SetFieldName(name);
  // A size of zero or less keeps the type's own default size, so a declaration with size 0 leaves
  // the field unsized.
  if (size > 0) f->SetSize(size);
  if (!display_label.empty()) f->SetDisplayLabel(display_label);
  return table.Fields().Add(std::move(f));
}

platform::TField* AddPersistentField(TmtCustomMemTable& table,
                                     const std::string& name,
                                     platform::TFieldType type, int32_t size,
                                     std::u8string_view label) {
  // An empty UTF-8 label becomes an empty string without conversion, which the other overload
  // takes as keeping the field name as the label.
  return AddPersistentField(
      table, name, type, size,
      label.empty() ? std::string() : platform::Ansi(label));
}

void AddPersistentFields(TmtCustomMemTable& table,
                         std::span<const TmtFieldDecl> decls) {
  // Fields are appended in the span's order, so declaration order becomes the table's field order.
  for (const TmtFieldDecl& s : decls)
    AddPersistentField(table, s.name, s.type, s.size,
                       std::u8string_view(s.label));
}

}  // namespace table_engine
