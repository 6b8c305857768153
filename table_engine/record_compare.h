// Comparison of raw field values and of records on a field list: the order
// of every sorted index, search and master-detail selection.
#ifndef TABLE_ENGINE_RECORD_COMPARE_H_
#define TABLE_ENGINE_RECORD_COMPARE_H_

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/field.h"
#include "platform/field_type.h"
#include "table_engine/common.h"
#include "table_engine/field_list.h"

namespace platform {
class TDataSet;
}

namespace table_engine {

class TmtCustomMemTable;

// A table's own field comparison: Result (preset to 0) and FullCompare are
// set by the handler. KeyField and AField point at the raw values.
using TmtOnCompareFields = std::function<void(
    platform::TDataSet* DataSet, platform::TField* Field, const void* KeyField,
    const void* AField, platform::TFieldType FieldType, TmtifoOptions Options,
    bool& FullCompare, int32_t& Result)>;

// One raw value: its bytes (for texts the stored bytes, read up to the
// first zero byte or the length, whichever comes first).
struct TmtRawValue {
  const uint8_t* data;
  size_t length;
};

// Compares two raw values of one type: negative when key sorts first, 0
// when equal, positive otherwise. Texts compare by the options (partial
// match, ordinal, ASCII case-insensitive or the locale comparison); full
// tells whether the texts matched in full (false for a prefix match).
// Integers of 64 bits compare as integers, never through a double. Values
// shorter than their type reads compare equal (nothing is read past them).
// Raises EMemTableInvalidLocale "Invalid locale." when the locale is
// rejected.
int32_t CompareFieldValues(TmtRawValue key, TmtRawValue a,
                           platform::TFieldType type, int32_t locale,
                           TmtifoOptions options, bool& full);

// Compares two records on the fields of list (mode 0 stops at the first
// difference or partial match; modes 1-4 stop at <0, >0, <=0, >=0). Nulls
// sort first, and a descending field does not move them. Missing records
// compare equal. A null key field is skipped with ignore_nulls or
// mtifoIgnoreNull. Raises EMemTableInvalidRecord "Invalid record " when a
// buffer refers to a var block of a stored record that is gone.
int32_t CompareRecords(TmtCustomMemTable* table, const TmtFieldList& list,
                       int32_t max_fields, TmtRecord* key, TmtRecord* record,
                       bool ignore_nulls, bool partial, int32_t mode);

}  // namespace table_engine

#endif  // TABLE_ENGINE_RECORD_COMPARE_H_
