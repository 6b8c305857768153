// Helpers for the upgrade's table layouts and row conversions: starting or
// replacing a declared layout, and copying field values between tables with
// every field looked up once before the rows are walked. The fields
// themselves are declared through table_engine's AddPersistentField(s).
#ifndef CONTAINER_UPGRADE_INTERNAL_PERSISTENT_FIELDS_H_
#define CONTAINER_UPGRADE_INTERNAL_PERSISTENT_FIELDS_H_

#include <span>
#include <vector>

#include "platform/class_library/data_set.h"
#include "platform/class_library/field.h"
#include "table_engine/mem_table.h"

namespace container_upgrade::internal {

// Checks that the table is closed and has no fields yet (raises
// platform::Exception otherwise) and sets ProgressFlags to [].
void BeginLayout(table_engine::TmtCustomMemTable& t);
// Forgets whatever layout the table had (declared or loaded): closes it and
// clears its fields, field definitions and index definitions.
void ResetLayout(table_engine::TmtCustomMemTable& t);

// The names of a target field and of the field its value comes from.
struct FieldNamePair {
  const char* to;
  const char* from;
};
// A target field and the field its value comes from.
struct FieldPair {
  platform::TField* to;
  platform::TField* from;
};

// Looks every pair up once (FieldByName: EDatabaseError for a missing
// name, before any row is touched).
std::vector<FieldPair> BindFieldPairs(const platform::TDataSet& to,
                                      const platform::TDataSet& from,
                                      std::span<const FieldNamePair> names);
// The same for fields of the same name on both sides.
std::vector<FieldPair> BindSameNames(const platform::TDataSet& to,
                                     const platform::TDataSet& from,
                                     std::span<const char* const> names);

// Goes to the first row; true when the table has none. A conversion looks
// its columns up only when a row needs them: an empty table of an older
// layout that lacks one is no error.
inline bool HasNoRows(platform::TDataSet& t) {
  t.First();
  return t.Eof();
}

// Copies the value as a variant (a null value stays null).
inline void CopyValue(platform::TField* to, const platform::TField* from) {
  to->SetAsVariant(from->AsVariant());
}
inline void CopyValues(std::span<const FieldPair> pairs) {
  for (const FieldPair& p : pairs) CopyValue(p.to, p.from);
}

}  // namespace container_upgrade::internal

#endif  // CONTAINER_UPGRADE_INTERNAL_PERSISTENT_FIELDS_H_
