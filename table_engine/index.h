// Indexes of a table: ordered lists of references to stored records. Every
// table has the row-order index "__MT__ROWORDER" (records in the order they
// were added, or slot order after a rebuild); sorted indexes from index
// definitions use the same class and collection.
//
// An index is in order (InOrder: complete and, when sorted, sorted) or out
// of order; Rebuild brings it back.
#ifndef TABLE_ENGINE_INDEX_H_
#define TABLE_ENGINE_INDEX_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/field_type.h"
#include "table_engine/common.h"

namespace table_engine {

enum class TmtMemTableCompareOption : uint8_t {
  mtcoDescending,
  mtcoCaseInsensitive,
  mtcoPartialKey,
  mtcoIgnoreNullKey,
  mtcoIgnoreLocale,
  mtcoUnique,
  mtcoNonMaintained
};
using TmtMemTableCompareOptions = platform::SmallSet<TmtMemTableCompareOption>;

inline constexpr char kRowOrderIndexName[] = "__MT__ROWORDER";

// Kinds of index maintenance.
enum class TmtIndexChange : uint8_t { kInsert = 0, kModify = 1, kDelete = 2 };

class TmtIndex {
 public:
  TmtIndex(std::string name, TmtCustomMemTable* table,
           std::string key_field_names, TmtMemTableCompareOptions options,
           bool sorted, bool is_internal);

  const std::string& IdxName() const { return idx_name_; }
  std::vector<TmtRecord*>& Refs() { return refs_; }
  const std::vector<TmtRecord*>& Refs() const { return refs_; }
  int32_t Count() const { return static_cast<int32_t>(refs_.size()); }
  TmtCustomMemTable* Table() const { return table_; }
  const std::string& KeyFieldNames() const { return key_field_names_; }
  TmtMemTableCompareOptions CompareOptions() const { return compare_options_; }
  bool InOrder() const { return in_order_; }
  void SetInOrder(bool v) { in_order_ = v; }
  bool Sorted() const { return sorted_; }
  bool IsRowOrder() const { return is_row_order_; }
  void SetIsRowOrder(bool v) { is_row_order_ = v; }
  bool IsInternal() const { return is_internal_; }

  void ClearRefs();
  // Every admitted stored record in slot order.
  void LoadRefs();
  void SortRefs();
  void Rebuild();
  // False for records marked deleted; else the table's OnFilterIndex.
  bool IndexAdmits(TmtRecord* r);
  // Position of the record with that slot, or -1.
  int32_t FindBySlot(int32_t slot_no);
  // Position of the stored record r, or -1.
  int32_t SearchRecord(const TmtRecord* r);

 private:
  std::string idx_name_;
  std::vector<TmtRecord*> refs_;
  TmtCustomMemTable* table_;
  std::string key_field_names_;
  TmtMemTableCompareOptions compare_options_;
  bool in_order_ = false;
  bool sorted_;
  bool is_row_order_ = false;
  bool is_internal_;
};

class TmtIndexes {
 public:
  explicit TmtIndexes(TmtCustomMemTable* table);
  ~TmtIndexes();

  // Drops every index but the row-order index and empties that one.
  void Clear();
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  TmtIndex* Items(int32_t i) const {
    return items_.at(static_cast<size_t>(i)).get();
  }
  TmtIndex* RowOrderIndex() const { return row_order_; }
  // Replaces the row-order index by a fresh one (a table that gets a new
  // store).
  void NewRowOrderIndex();
  TmtIndex* IndexByName(const std::string& name) const;
  TmtIndex* IndexByFieldNames(const std::string& names) const;
  TmtIndex* AddIndex(std::unique_ptr<TmtIndex> index);
  void EmptyAll();
  void RebuildAll();
  void InvalidateAll();
  // Raises EMemTableDupKey when r would duplicate a key of a unique index
  // (exclude: the stored record being replaced).
  void CheckUnique(TmtRecord* r, TmtRecord* exclude);
  // See TmtCommon::NotifyIndexes. Returns the current index's new position
  // of the record (the reposition position), or -1.
  int32_t MaintainIndexes(TmtIndexChange kind, TmtRecord* store_record,
                          TmtRecord* new_record, int32_t pos_hint);

 private:
  TmtCustomMemTable* table_;
  std::vector<std::unique_ptr<TmtIndex>> items_;
  TmtIndex* row_order_ = nullptr;
};

}  // namespace table_engine

#endif  // TABLE_ENGINE_INDEX_H_
