// Field lists: the fields a key, a search or a master-detail link compares
// on, each with its own compare options, and the key syntax that builds
// them ("A;B:CD": field names separated by ";", option letters after ":").
#ifndef TABLE_ENGINE_FIELD_LIST_H_
#define TABLE_ENGINE_FIELD_LIST_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/class_library/field.h"
#include "platform/class_library/field_type.h"
#include "table_engine/common.h"

namespace table_engine {

class TmtCustomMemTable;

// Per-field compare options (stored as one byte; bit positions fixed).
enum class TmtifoOption : uint8_t {
  mtifoDescending = 0,
  mtifoCaseInsensitive = 1,
  mtifoPartial = 2,
  mtifoIgnoreNull = 3,
  mtifoIgnoreLocale = 4
};
using TmtifoOptions = platform::SmallSet<TmtifoOption>;

// A count and four parallel tables of kMaxFields entries.
class TmtFieldList {
 public:
  int32_t Count() const { return count_; }
  platform::TField* Fields(int32_t i) const {
    return fields_[static_cast<size_t>(i)];
  }
  TmtifoOptions Options(int32_t i) const {
    return options_[static_cast<size_t>(i)];
  }
  void SetOptions(int32_t i, TmtifoOptions o) {
    options_[static_cast<size_t>(i)] = o;
  }
  int32_t FieldOffsets(int32_t i) const {
    return offsets_[static_cast<size_t>(i)];
  }
  void SetFieldOffsets(int32_t i, int32_t v) {
    offsets_[static_cast<size_t>(i)] = v;
  }
  int32_t FieldNos(int32_t i) const {
    return field_nos_[static_cast<size_t>(i)];
  }
  void SetFieldNos(int32_t i, int32_t v) {
    field_nos_[static_cast<size_t>(i)] = v;
  }

  // Appends an entry and returns its position; raises EMemTableError past
  // kMaxFields entries (the tables are fixed in size).
  int32_t Add(platform::TField* field, TmtifoOptions options);
  void Clear() { count_ = 0; }
  // First position of field, or -1.
  int32_t IndexOf(const platform::TField* field) const;
  void CopyTo(TmtFieldList& dest) const { dest = *this; }
  // ORs this list's options into dest's, entry by entry, over the shorter
  // of the two lists.
  void MergeOptions(TmtFieldList& dest) const;

 private:
  int32_t count_ = 0;
  std::array<platform::TField*, kMaxFields> fields_{};
  std::array<TmtifoOptions, kMaxFields> options_{};
  std::array<int32_t, kMaxFields> offsets_{};
  std::array<int32_t, kMaxFields> field_nos_{};
};

// Builds list from the key syntax over the fields of table. Raises the
// platform's "Field '%s' not found" for an unknown name and
// EDatabaseError "Can't index on field %s" (display name) for an aggregate
// field or a type that cannot be indexed (bytes, var bytes, blobs, and the
// types the store does not accept). A calculated key field sets the
// table's RecalcOnIndex.
void BuildFieldList(TmtCustomMemTable* table, TmtFieldList& list,
                    const std::string& field_names);
// Sets option on every entry of list whose field is named in field_names,
// clears it on the others.
void SetFieldListOption(TmtCustomMemTable* table, TmtFieldList& list,
                        TmtifoOption option, const std::string& field_names);
// True when list1 has at least list2's entries and begins with the same
// field objects.
bool IsFieldListPrefix(const TmtFieldList& list1, const TmtFieldList& list2);
// Whether a field of this type can be a key field.
bool IsIndexableFieldType(platform::TFieldType type);

}  // namespace table_engine

#endif  // TABLE_ENGINE_FIELD_LIST_H_
