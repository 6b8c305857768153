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

// What CompareRecords on a key list (mode 0, Partial off, nulls not ignored)
// is known to be, for the exact shortcuts of sorted indexes.
struct TmtKeyOrder {
  // The comparison is a consistent total preorder (every pair compares, the
  // same way round each time, and transitively) on records whose key values
  // pass KeyValuesTotallyOrdered: the store's owner table has no
  // OnCompareFields handler (a user comparison need not be consistent), no
  // key field has mtifoPartial (prefix matching is not transitive) or
  // mtifoIgnoreNull (a null is skipped on the key side only), every key
  // field is of a text, integer, Boolean, date/time, floating-point, currency
  // or BCD kind, and no compressed key field passes an OnDecompressField
  // handler. Descending fields, case-insensitive and locale text, nulls
  // first and values too short to read (equal to all, for every value of
  // that field alike) keep it a total preorder.
  bool consistent = false;
  // Some key field is a floating-point, currency, date-time or BCD field: a
  // NaN, or a BCD value that does not convert, compares equal to every
  // value, so each record must pass KeyValuesTotallyOrdered.
  bool needs_value_check = false;
  // Some key field is a text field.
  bool has_text = false;
};
TmtKeyOrder KeyOrderOf(TmtCustomMemTable* table, const TmtFieldList& list);

// False when a key value of record on list is a NaN (floating-point,
// currency, date-time fields) or a BCD value that does not convert to
// currency; true otherwise. Raises as CompareRecords does for a var-length
// value that is gone.
bool KeyValuesTotallyOrdered(TmtCustomMemTable* table, const TmtFieldList& list,
                             TmtRecord* record);

}  // namespace table_engine

#endif  // TABLE_ENGINE_RECORD_COMPARE_H_
