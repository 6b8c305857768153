// Comparison of raw field values and of records on a field list: the order
// of every sorted index, search and master-detail selection.
#ifndef TABLE_ENGINE_RECORD_COMPARE_H_
#define TABLE_ENGINE_RECORD_COMPARE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/class_library/field.h"
#include "platform/class_library/field_type.h"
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

// The keys of the records of one sort on a field list, read once. Entries
// compare exactly as CompareIndexRecords compares their records (mode 0,
// nulls not ignored, Partial off; with or without the tie-break), so a sort
// that makes the same comparisons on entries gives the same order, but most
// pairs are decided by one comparison of two numbers: the first key field's
// value mapped to an unsigned number in key order (nulls lowest; texts by
// their first eight bytes in the order they compare in). Pairs that number
// cannot tell apart compare the values read (no var-block lookup), and where
// it holds the whole value of an integer-like or floating-point field (the
// typed path of single numeric keys), only the remaining fields and the
// tie-break.
class TmtSortKeys {
 public:
  struct Entry {
    uint64_t head;  // in key order; equal for all when the field has none
    uint32_t row;   // the record's position in the list read
    int32_t tie;    // the tie-break's rank (IndexPos and SlotNo)
  };

  // Reads the key on list of every record (entry i is records[i]). False,
  // with no entries, where the comparison cannot be taken from the values
  // read: the store's owner table compares with OnCompareFields or
  // decompresses a compressed key field with OnDecompressField (handlers are
  // called for every comparison), a text key compares under a locale the
  // platform rejects or a value cannot be read (the comparison raises), or a
  // slot number lies outside the tie-break's rank. The caller then compares
  // the records themselves.
  bool Read(TmtCustomMemTable* table, const TmtFieldList& list,
            const std::vector<TmtRecord*>& records);

  std::vector<Entry>& Entries() { return entries_; }
  const std::vector<Entry>& Entries() const { return entries_; }

  // CompareIndexRecords on the two entries' records.
  int32_t Compare(const Entry& x, const Entry& y, bool tie_break) const {
    if (x.head != y.head) return x.head < y.head ? -1 : 1;
    const int32_t result = first_ < count_ ? CompareValues(x.row, y.row) : 0;
    if (result != 0 || !tie_break) return result;
    return x.tie < y.tie ? -1 : (x.tie > y.tie ? 1 : 0);
  }

 private:
  struct Field {
    platform::TFieldType type;
    TmtifoOptions options;
    bool skipped;  // no offset: CompareRecords passes it over
  };
  struct Value {
    const uint8_t* data;
    uint32_t length;
    bool present;
  };

  // Reads the entries and values; false for a slot number outside the
  // tie-break's rank. Raises as CompareRecords does for a value that is
  // gone.
  bool ReadRows(TmtCustomMemTable* table, const TmtFieldList& list,
                const std::vector<TmtRecord*>& records);
  // Maps the first field's values to heads; false when some value has no
  // place in one order of numbers.
  bool ReadHeads(const Field& field);
  // CompareRecords from field first_ on, for rows a and b.
  int32_t CompareValues(uint32_t a, uint32_t b) const;

  int32_t count_ = 0;  // key fields
  // The first field compared by value: 1 when the heads hold the whole
  // value of field 0, else 0.
  int32_t first_ = 0;
  int32_t locale_ = 0;
  std::vector<Field> fields_;
  std::vector<Value> values_;  // row by row, count_ per row
  std::vector<Entry> entries_;
};

}  // namespace table_engine

#endif  // TABLE_ENGINE_RECORD_COMPARE_H_
