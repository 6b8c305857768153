// Indexes of a table: ordered lists of references to stored records. Every
// table has the row-order index "__MT__ROWORDER" (records in the order they
// were added, or slot order after a rebuild); sorted indexes from index
// definitions use the same class and collection.
//
// An index is in order (InOrder: complete and, when sorted, sorted) or out
// of order; Rebuild brings it back.
#ifndef TABLE_ENGINE_INDEX_H_
#define TABLE_ENGINE_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/class_library/field_type.h"
#include "platform/class_library/index_defs.h"
#include "table_engine/common.h"
#include "table_engine/field_list.h"
#include "table_engine/internal/ref_list.h"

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
inline constexpr char kSortIndexName[] = "__MT__DEFSORT";
inline constexpr char kAutoIndexPrefix[] = "__MT__AUTO_";

// Index definition options to compare options (ixPrimary and ixExpression
// have no counterpart).
TmtMemTableCompareOptions CompareOptionsFromIndexOptions(
    platform::TIndexOptions options);

// Kinds of index maintenance.
enum class TmtIndexChange : uint8_t { kInsert = 0, kModify = 1, kDelete = 2 };

class TmtIndex;
class TmtSortKeys;

// CompareRecords on all fields of list (nulls not ignored, mode 0); on a
// tie with tie_break set, IndexPos and SlotNo decide: two records with
// negative IndexPos (loaded ones) by SlotNo, a negative one before a
// non-negative one, two non-negative ones stay equal. The tie-break is
// reversed when the first key field is descending.
int32_t CompareIndexRecords(TmtIndex* index, const TmtFieldList& list,
                            TmtRecord* key, TmtRecord* record, bool tie_break,
                            bool partial);

class TmtIndex {
 public:
  TmtIndex(std::string name, TmtCustomMemTable* table,
           std::string key_field_names, TmtMemTableCompareOptions options,
           bool sorted, bool is_internal);

  const std::string& IdxName() const { return idx_name_; }
  // The references in index order. Reads like a vector; position lookup,
  // insertion and removal cost O(log n) (see TmtRefList).
  TmtRefList& Refs() { return refs_; }
  const TmtRefList& Refs() const { return refs_; }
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
  // The key fields with their options (each field's own letters plus the
  // index-level options); empty for the row-order index.
  const TmtFieldList& KeyFields() const { return key_fields_; }

  void ClearRefs();
  // Every admitted stored record in slot order.
  void LoadRefs();
  // Sorts a sorted index by key (quicksort leaving runs of at most five to
  // one final insertion sort; equal keys ordered by the IndexPos/SlotNo
  // tie-break, so the order of equal keys is fixed). A list that is already
  // strictly ascending under a comparison known to be a consistent order
  // is kept as it is, which is what the sort would give. A unique index with
  // equal neighbours raises EMemTableDupKey after sorting (the index stays
  // sorted and in order). A comparison that raises leaves the list as it
  // was before the sort, out of order.
  void SortRefs();
  void Rebuild();
  // Moves the block of count references starting at old_pos so that it
  // starts at new_pos (positions after the move); the references between
  // close up and open up. Only for unsorted indexes (the row order), whose
  // order carries no key invariant, so the index stays in order.
  // Out-of-range arguments or a sorted index change nothing and give false.
  bool MoveBlock(int32_t old_pos, int32_t count, int32_t new_pos);
  // Whether before and after have equal keys (KeyFields, the table's
  // comparison handler included): a maintained record whose key is
  // unchanged keeps its place.
  bool KeyUnchanged(TmtRecord* before, TmtRecord* after);
  // False for records marked deleted; else the table's OnFilterIndex.
  bool IndexAdmits(TmtRecord* r);
  // Position of the record with that slot, or -1.
  int32_t FindBySlot(int32_t slot_no);
  // Position of the stored record r, or -1 (binary search first when the
  // index is in order and holds more than five references).
  int32_t SearchRecord(const TmtRecord* r, bool respect_filter = false);
  // Looks for key on list (null: KeyFields). An in-order sorted index of
  // more than 20 references is searched by halving, others are scanned.
  // Found and an equal entry: pos is the first of the equal run. Not found:
  // the binary search gives the first entry greater than the key, the scan
  // gives Count(). With nearest, texts match as prefixes and an entry after
  // the key counts as a hit. Returns the last comparison.
  int32_t Search(const TmtFieldList* list, TmtRecord* key, bool nearest,
                 bool respect_filter, int32_t& pos, bool& found);
  // Where a record with key's key goes in a sorted index: before the first
  // entry that compares equal or after it (exact comparison, texts never as
  // prefixes), or Count(); so an index in key order stays in key order and
  // a new key goes before the entries equal to it.
  int32_t InsertPosition(TmtRecord* key);

 private:
  // Search with prefix matching of texts (partial) apart from the nearest
  // rule; Search uses both or neither.
  int32_t SearchWith(const TmtFieldList* list, TmtRecord* key, bool nearest,
                     bool partial, bool respect_filter, int32_t& pos,
                     bool& found);
  int32_t CompareForSort(TmtRecord* x, TmtRecord* y);
  // The store's owner table compares with its own OnCompareFields handler.
  bool CompareHandlerSet() const;
  // True when flat (the list about to be sorted) is strictly ascending under
  // CompareForSort and that comparison is a consistent total preorder on its
  // records; the sort can then only give flat back as it is. Compares the
  // keys read (entry i is flat[i]) when there are any.
  bool AlreadySorted(const std::vector<TmtRecord*>& flat,
                     const TmtSortKeys* keys);
  // True when a key search on list may answer "after the last entry" from
  // the comparison with the last entry alone (see BinaryKeySearch).
  bool KeyAfterLastShortcutApplies(const TmtFieldList& list) const;
  int32_t BinaryKeySearch(const TmtFieldList& list, TmtRecord* key,
                          bool nearest, bool partial, bool respect_filter,
                          int32_t& pos, bool& found);
  int32_t LinearKeySearch(const TmtFieldList& list, TmtRecord* key,
                          bool nearest, bool partial, bool respect_filter,
                          int32_t& pos, bool& found);

  std::string idx_name_;
  TmtRefList refs_;
  TmtCustomMemTable* table_;
  std::string key_field_names_;
  TmtMemTableCompareOptions compare_options_;
  TmtFieldList key_fields_;
  bool in_order_ = false;
  bool sorted_;
  bool is_row_order_ = false;
  bool is_internal_;
  // A table comparison handler took part in a sort, search or key check of
  // refs_ since it was last emptied, so refs_ may be in that handler's order
  // rather than the built-in one (the handler may have been removed since).
  bool compared_by_handler_ = false;
};

// The changes an insert or a change made to the indexes of the tables of a
// store, newest last, so that a comparison that raises part-way puts every
// index back as it was: the change then takes effect in no index.
class TmtIndexUndo {
 public:
  void Inserted(TmtIndex* index, int32_t pos);
  void Removed(TmtIndex* index, int32_t pos, TmtRecord* record);
  // Call before the flag or the position changes.
  void InOrderChanging(TmtIndex* index);
  void IndexPosChanging(TmtRecord* record);
  // Puts back every change remembered, newest first; compares nothing.
  void Undo();

 private:
  enum class Kind : uint8_t { kInserted, kRemoved, kInOrder, kIndexPos };
  struct Step {
    Kind kind;
    TmtIndex* index;
    TmtRecord* record;
    int32_t value;  // position, or the flag or IndexPos before the change
  };
  std::vector<Step> steps_;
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
  // A sorted, not internal index from a definition; raises EMemTableError
  // "Missing Name or FieldNames in IndexDef!" without fields.
  TmtIndex* AddFromDef(const platform::TIndexDef& def);
  // Removes index from the collection (never the row-order index) and
  // hands it back; the row-order index becomes current when it was.
  std::unique_ptr<TmtIndex> DeleteIndex(TmtIndex* index);
  // Key search for the table's searches (see the implementation notes):
  // uses the newest in-order index whose key begins with list's fields
  // when the current index holds more than 20 references (creating one
  // with auto_create), else scans the current index. Pos is a position of
  // the current index.
  int32_t SearchKey(const TmtFieldList& list, TmtRecord* key, bool nearest,
                    bool respect_filter, bool auto_create, int32_t& pos,
                    bool& found);
  void EmptyAll();
  // Rebuilds every index, also when one of them raises (that one is left
  // out of order, holding each record it loaded once); the first failure is
  // raised again afterwards.
  void RebuildAll();
  void InvalidateAll();
  // Raises EMemTableDupKey when r would duplicate a key of a unique index
  // (exclude: the stored record being replaced).
  void CheckUnique(TmtRecord* r, TmtRecord* exclude);
  // See TmtCommon::NotifyIndexes. Returns the current index's new position
  // of the record (the reposition position), or -1. A delete removes the
  // record at the positions found (from FindForDelete on this collection,
  // unchanged since), or finds them first; it either changes nothing (a
  // search raised) or reaches every index. An insert or a change notes each
  // step in undo; when it raises, undo puts the indexes back.
  int32_t MaintainIndexes(TmtIndexChange kind, TmtRecord* store_record,
                          TmtRecord* new_record, int32_t pos_hint,
                          const std::vector<int32_t>* found,
                          TmtIndexUndo& undo);
  // The first half of a delete: where each index (in collection order)
  // holds the stored record, -1 where it does not or where the index loses
  // its whole list instead. Runs every comparison the delete needs and
  // changes nothing, so a comparison that fails (a locale the platform
  // cannot compare in, a raising OnCompareFields) raises before any index
  // of any table changed.
  std::vector<int32_t> FindForDelete(TmtRecord* store_record);

 private:
  // Whether idx follows a change of this kind at all (else it goes out of
  // order), and whether it is kept up to date record by record.
  bool Maintained(TmtIndex* idx, TmtIndexChange kind) const;
  bool KeptRecordByRecord(TmtIndex* idx, TmtIndexChange kind) const;
  // The second half of a delete; nothing here compares records.
  int32_t RemoveFound(const std::vector<int32_t>& found);

  TmtCustomMemTable* table_;
  std::vector<std::unique_ptr<TmtIndex>> items_;
  TmtIndex* row_order_ = nullptr;
};

}  // namespace table_engine

#endif  // TABLE_ENGINE_INDEX_H_
