/*
 * Prepares or clears a mem table's layout and binds target and source fields by name. BeginLayout
 * and ResetLayout guard and reset the table's state before fields are declared. The Bind functions
 * resolve every field once, before any row is walked, so a conversion loop only copies values
 * through the pairs they return.
 */
#include "container_upgrade/internal/persistent_fields.h"

#include "platform/base/errors.h"

namespace container_upgrade::internal {

void BeginLayout(table_engine::TmtCustomMemTable& t) {
  // A layout is only declared onto a closed table with no fields; ResetLayout brings a used table
  // to that state.
  if (t.Active() || t.FieldCount() != 0) {
    throw platform::Exception(
        "BeginLayout - the table must be closed and without fields");
  }
  t.SetProgressFlags({});
}

void ResetLayout(table_engine::TmtCustomMemTable& t) {
  // After these steps the table passes BeginLayout's check: it is closed and has no fields.
  if (t.Active()) t.Close();
  t.Fields().Clear();
  t.FieldDefs().Clear();
  t.IndexDefs().Clear();
}

std::vector<FieldPair> BindFieldPairs(const platform::TDataSet& to,
                                      const platform::TDataSet& from,
                                      std::span<const FieldNamePair> names) {
  std::vector<FieldPair> pairs;
  // The pairs keep the order of names, so CopyValues copies in that order.
  pairs.reserve(names.size());
  for (const FieldNamePair& n : names)
    pairs.push_back({to.FieldByName(n.to), from.FieldByName(n.from)});
  return pairs;
}

std::vector<FieldPair> BindSameNames(const platform::TDataSet& to,
                                     const platform::TDataSet& from,
                                     std::span<const char* const> names) {
  std::vector<FieldPair> pairs;
  pairs.reserve(names.size());
  for (const char* name : names)
    pairs.push_back({to.FieldByName(name), from.FieldByName(name)});
  return pairs;
}

}  // namespace container_upgrade::internal
