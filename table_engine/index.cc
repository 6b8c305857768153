#include "table_engine/index.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "platform/base/scope_guard.h"
#include "platform/class_library/internal/name_fold.h"
#include "table_engine/errors.h"
#include "table_engine/internal/index_fast_paths.h"
#include "table_engine/mem_table.h"
#include "table_engine/messages.h"
#include "table_engine/record_compare.h"

namespace table_engine {

namespace internal {

IndexFastPaths& ThreadIndexFastPaths() {
  thread_local IndexFastPaths paths;
  return paths;
}

}  // namespace internal

TmtIndex::TmtIndex(std::string name, TmtCustomMemTable* table,
                   std::string key_field_names,
                   TmtMemTableCompareOptions options, bool sorted,
                   bool is_internal)
    : idx_name_(std::move(name)),
      table_(table),
      key_field_names_(std::move(key_field_names)),
      compare_options_(options),
      sorted_(sorted),
      is_internal_(is_internal) {
  in_order_ = table_->Store()->RecordSlots().empty();
  if (key_field_names_.empty()) return;
  BuildFieldList(table_, key_fields_, key_field_names_);
  // Index-level options go to every key field.
  static constexpr std::pair<TmtMemTableCompareOption, TmtifoOption> kMap[] = {
      {TmtMemTableCompareOption::mtcoDescending, TmtifoOption::mtifoDescending},
      {TmtMemTableCompareOption::mtcoCaseInsensitive,
       TmtifoOption::mtifoCaseInsensitive},
      {TmtMemTableCompareOption::mtcoPartialKey, TmtifoOption::mtifoPartial},
      {TmtMemTableCompareOption::mtcoIgnoreNullKey,
       TmtifoOption::mtifoIgnoreNull},
      {TmtMemTableCompareOption::mtcoIgnoreLocale,
       TmtifoOption::mtifoIgnoreLocale}};
  for (const auto& [co, fo] : kMap)
    if (compare_options_.Contains(co))
      SetFieldListOption(table_, key_fields_, fo, key_field_names_);
}

void TmtIndex::ClearRefs() {
  refs_.clear();
  in_order_ = false;
  compared_by_handler_ = false;
}

bool TmtIndex::IndexAdmits(TmtRecord* r) {
  if (r->ChangeState ==
      static_cast<uint8_t>(platform::TUpdateStatus::usDeleted))
    return false;
  if (!table_->OnFilterIndex()) return true;
  TmtRecord* saved = table_->EvalRecord();
  table_->SetEvalRecord(r);
  const auto restore =
      platform::MakeScopeGuard([this, saved] { table_->SetEvalRecord(saved); });
  bool accept = true;
  table_->OnFilterIndex()(table_, this, accept);
  return accept;
}

void TmtIndex::LoadRefs() {
  ClearRefs();
  TmtCommon* store = table_->Store();
  StoreLockGuard lock(store);
  std::vector<TmtRecord*> admitted;
  for (TmtRecord* r : store->RecordSlots())
    if (r && IndexAdmits(r)) admitted.push_back(r);
  refs_.Assign(admitted);
}

int32_t CompareIndexRecords(TmtIndex* index, const TmtFieldList& list,
                            TmtRecord* key, TmtRecord* record, bool tie_break,
                            bool partial) {
  int32_t result =
      CompareRecords(index->Table(), list, 0, key, record, false, partial, 0);
  if (result == 0 && tie_break && key && record) {
    if (key->IndexPos < 0 && record->IndexPos < 0)
      result = key->SlotNo < record->SlotNo
                   ? -1
                   : (key->SlotNo > record->SlotNo ? 1 : 0);
    else if (key->IndexPos < 0)
      result = -1;
    else if (record->IndexPos < 0)
      result = 1;
    if (list.Count() > 0 &&
        list.Options(0).Contains(TmtifoOption::mtifoDescending))
      result = -result;
  }
  return result;
}

TmtMemTableCompareOptions CompareOptionsFromIndexOptions(
    platform::TIndexOptions options) {
  using platform::TIndexOption;
  TmtMemTableCompareOptions o;
  if (options.Contains(TIndexOption::ixUnique))
    o.Include(TmtMemTableCompareOption::mtcoUnique);
  if (options.Contains(TIndexOption::ixDescending))
    o.Include(TmtMemTableCompareOption::mtcoDescending);
  if (options.Contains(TIndexOption::ixCaseInsensitive))
    o.Include(TmtMemTableCompareOption::mtcoCaseInsensitive);
  if (options.Contains(TIndexOption::ixNonMaintained))
    o.Include(TmtMemTableCompareOption::mtcoNonMaintained);
  return o;
}

int32_t TmtIndex::CompareForSort(TmtRecord* x, TmtRecord* y) {
  return CompareIndexRecords(this, key_fields_, x, y, true, false);
}

bool TmtIndex::CompareHandlerSet() const {
  const TmtCustomMemTable* owner = table_->Store()->OwnerTable();
  return owner && owner->OnCompareFields();
}

bool TmtIndex::KeyUnchanged(TmtRecord* before, TmtRecord* after) {
  // A handler that finds the keys equal keeps the entry where it stands,
  // wherever the built-in comparison would put it.
  if (CompareHandlerSet()) compared_by_handler_ = true;
  return CompareIndexRecords(this, key_fields_, before, after, false, false) ==
         0;
}

// A list that is strictly ascending under a consistent total preorder holds
// no two entries that compare equal, so it has exactly one sorted order, its
// own; the quicksort and the final insertion sort only ever swap entries and
// end with every neighbour pair in order, so they would give the same list
// back. Keeping it therefore changes nothing but the work done (n - 1
// comparisons here against n log n). The check stops at the first pair that
// is not strictly ascending. A comparison that raises ends the check too:
// the sort then runs and meets the same failure at its own point, leaving
// the list as it always has.
bool TmtIndex::AlreadySorted(const std::vector<TmtRecord*>& flat,
                             const TmtSortKeys* keys) {
  internal::IndexFastPaths& paths = internal::ThreadIndexFastPaths();
  if (!paths.enabled) return false;
  const TmtKeyOrder order = KeyOrderOf(table_, key_fields_);
  if (!order.consistent) return false;
  try {
    for (size_t i = 0; i < flat.size(); ++i) {
      if (order.needs_value_check &&
          !KeyValuesTotallyOrdered(table_, key_fields_, flat[i]))
        return false;
      if (i + 1 < flat.size() &&
          (keys
               ? keys->Compare(keys->Entries()[i], keys->Entries()[i + 1], true)
               : CompareForSort(flat[i], flat[i + 1])) >= 0)
        return false;
    }
  } catch (...) {
    return false;
  }
  ++paths.sorted_input_kept;
  return true;
}

namespace {

// Median-of-three quicksort over v[l..r] by compare (a three-way comparison
// of two elements); runs of at most five entries are left to the final
// insertion sort. The comparisons and swaps are fixed: the order of records
// with equal keys and equal tie-breaks depends on them and is written to
// disk by the sorted stream formats, so the records and their keys read
// once (TmtSortKeys) go through this same code. The bounds checks only
// matter for a comparison that is not a consistent order (a user handler);
// they never change the outcome of a consistent one.
template <typename T, typename Compare>
void QuickSortRange(std::vector<T>& v, int32_t l, int32_t r,
                    const Compare& compare) {
  auto at = [&v](int32_t i) -> T& { return v[static_cast<size_t>(i)]; };
  while (r - l > 4) {
    const int32_t m = (l + r) / 2;
    if (compare(at(l), at(m)) > 0) std::swap(at(l), at(m));
    if (compare(at(l), at(r)) > 0) std::swap(at(l), at(r));
    if (compare(at(m), at(r)) > 0) std::swap(at(m), at(r));
    std::swap(at(m), at(r - 1));
    const T pivot = at(r - 1);
    int32_t i = l, j = r - 1;
    for (;;) {
      do {
        ++i;
      } while (i < r - 1 && compare(at(i), pivot) < 0);
      do {
        --j;
      } while (j > l && compare(at(j), pivot) > 0);
      if (i > j) break;
      std::swap(at(i), at(j));
    }
    std::swap(at(i), at(r - 1));
    // Recurse on the smaller side, loop on the larger: the same calls in a
    // different order touch disjoint ranges, so the result is unchanged
    // while the stack stays logarithmic.
    if (j - l < r - (i + 1)) {
      QuickSortRange(v, l, j, compare);
      l = i + 1;
    } else {
      QuickSortRange(v, i + 1, r, compare);
      r = j;
    }
  }
}

template <typename T, typename Compare>
void InsertionSortRange(std::vector<T>& v, int32_t l, int32_t r,
                        const Compare& compare) {
  for (int32_t i = l + 1; i <= r; ++i) {
    const T x = v[static_cast<size_t>(i)];
    int32_t j = i;
    while (j > l && compare(v[static_cast<size_t>(j - 1)], x) > 0) {
      v[static_cast<size_t>(j)] = v[static_cast<size_t>(j - 1)];
      --j;
    }
    v[static_cast<size_t>(j)] = x;
  }
}

template <typename T, typename Compare>
void SortRange(std::vector<T>& v, const Compare& compare) {
  const int32_t last = static_cast<int32_t>(v.size()) - 1;
  QuickSortRange(v, 0, last, compare);
  InsertionSortRange(v, 0, last, compare);
}

}  // namespace

void TmtIndex::SortRefs() {
  if (!sorted_) {
    in_order_ = true;
    return;
  }
  table_->ReportProgress(0, TmtProgressCode::mtpcSort);
  {
    StoreLockGuard lock(table_->Store());
    // Out of order until the sort has finished (a comparison may raise).
    in_order_ = false;
    const int32_t n = Count();
    // The sort runs on a flat copy, which goes back into the list once the
    // sort has finished.
    std::vector<TmtRecord*> flat = refs_.ToVector();
    if (n > 1 && CompareHandlerSet()) compared_by_handler_ = true;
    // Each record's key is read once where the comparison allows it; the
    // sort then compares the keys, which compare as the records do, so it
    // makes the same moves and gives the same order. Nothing it compares
    // can raise.
    internal::IndexFastPaths& paths = internal::ThreadIndexFastPaths();
    TmtSortKeys keys;
    const bool read =
        n > 1 && paths.enabled && keys.Read(table_, key_fields_, flat);
    if (read) ++paths.keys_read_once;
    if (n > 1 && !AlreadySorted(flat, read ? &keys : nullptr)) {
      if (read) {
        std::vector<TmtSortKeys::Entry>& entries = keys.Entries();
        SortRange(entries, [&keys](const TmtSortKeys::Entry& x,
                                   const TmtSortKeys::Entry& y) {
          return keys.Compare(x, y, true);
        });
        std::vector<TmtRecord*> sorted(flat.size());
        for (size_t i = 0; i < entries.size(); ++i)
          sorted[i] = flat[entries[i].row];
        flat.swap(sorted);
      } else {
        // A comparison that raises leaves the list as it was: the flat copy
        // may then hold an entry twice and miss another (the insertion sort
        // holds one entry aside while it shifts the others).
        SortRange(flat, [this](TmtRecord* x, TmtRecord* y) {
          return CompareForSort(x, y);
        });
      }
      refs_.Assign(flat);
    }
    in_order_ = true;
    if (compare_options_.Contains(TmtMemTableCompareOption::mtcoUnique)) {
      for (int32_t i = 0; i + 1 < n; ++i) {
        const size_t k = static_cast<size_t>(i);
        const int32_t c =
            read ? keys.Compare(keys.Entries()[k], keys.Entries()[k + 1], false)
                 : CompareIndexRecords(this, key_fields_, flat[k], flat[k + 1],
                                       false, false);
        if (c == 0) throw EMemTableDupKey(kSDuplicateIndexValue);
      }
    }
  }
  table_->ReportProgress(100, TmtProgressCode::mtpcSort);
}

void TmtIndex::Rebuild() {
  // The cursor is limited to the list on every exit (a unique index over
  // duplicates raises after sorting).
  const auto clamp = platform::MakeScopeGuard([this] {
    if (table_->CurrentIndex() == this && table_->CursorPos() >= Count())
      table_->SetCursorPos(Count() - 1);
  });
  if (table_->IsCursorOpenPublic()) {
    LoadRefs();
    if (!refs_.empty())
      SortRefs();
    else
      in_order_ = true;
  } else {
    in_order_ = true;
  }
}

int32_t TmtIndex::FindBySlot(int32_t slot_no) {
  StoreLockGuard lock(table_->Store());
  const int32_t n = Count();
  if (in_order_ && is_row_order_ && n > 0) {
    TmtRefList::Reader at(refs_);
    // Usually ascending slot order: try a binary search each way first.
    int32_t lo = 0, hi = n - 1;
    while (lo <= hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      const int32_t s = at[static_cast<size_t>(mid)]->SlotNo;
      if (s == slot_no) return mid;
      if (s < slot_no)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
    lo = 0;
    hi = n - 1;
    while (lo <= hi) {
      const int32_t mid = lo + (hi - lo + 1) / 2;
      const int32_t s = at[static_cast<size_t>(mid)]->SlotNo;
      if (s == slot_no) return mid;
      if (s > slot_no)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
  }
  int32_t i = 0;
  for (TmtRecord* r : refs_) {
    if (r->SlotNo == slot_no) return i;
    ++i;
  }
  return -1;
}

int32_t TmtIndex::SearchRecord(const TmtRecord* r, bool respect_filter) {
  if (!r) return -1;
  StoreLockGuard lock(table_->Store());
  table_->ReportProgress(0, TmtProgressCode::mtpcSearch);
  const int32_t n = Count();
  int32_t start = 0;
  if (n > 0 && in_order_ && n > 5) {
    if (is_row_order_) {
      const int32_t p = FindBySlot(r->SlotNo);
      if (p >= 0) return p;
    } else if (sorted_) {
      int32_t p = -1;
      bool found = false;
      BinaryKeySearch(key_fields_, const_cast<TmtRecord*>(r), false, false,
                      respect_filter, p, found);
      if (found && p >= 0) start = p;
    }
  }
  int32_t i = start;
  for (auto it = refs_.IteratorAt(static_cast<size_t>(start));
       it != refs_.end(); ++it, ++i)
    if ((*it)->SlotNo == r->SlotNo) return i;
  // An index can stand out of key order while it counts as in order (an
  // order a comparison handler made, or texts sorted under an earlier
  // locale), so the record may lie before the key search's answer.
  i = 0;
  for (auto it = refs_.begin(); i < start; ++it, ++i)
    if ((*it)->SlotNo == r->SlotNo) return i;
  return -1;
}

bool TmtIndex::KeyAfterLastShortcutApplies(const TmtFieldList& list) const {
  if (!internal::ThreadIndexFastPaths().enabled) return false;
  if (!in_order_ || !sorted_ || is_row_order_ || compared_by_handler_)
    return false;
  // The search must order as the index does: the index's first key fields
  // with their own options.
  if (list.Count() < 1 || list.Count() > key_fields_.Count()) return false;
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list.Fields(i) != key_fields_.Fields(i) ||
        list.FieldOffsets(i) != key_fields_.FieldOffsets(i) ||
        list.FieldNos(i) != key_fields_.FieldNos(i) ||
        list.Options(i) != key_fields_.Options(i))
      return false;
  // Only keys whose every value is in one total order. Text keys are left
  // out: their order follows the store's locale, which may change while the
  // index stays in order (nothing re-sorts it). Floating-point and
  // BCD keys are left out too: a NaN or an unconvertible BCD value anywhere
  // in the list compares equal to every key, and checking for one would
  // cost a pass over the list.
  const TmtKeyOrder order = KeyOrderOf(table_, key_fields_);
  return order.consistent && !order.needs_value_check && !order.has_text;
}

int32_t TmtIndex::BinaryKeySearch(const TmtFieldList& list, TmtRecord* key,
                                  bool nearest, bool partial,
                                  bool respect_filter, int32_t& pos,
                                  bool& found) {
  const int32_t n = Count();
  int32_t lo = 0, hi = n - 1, result = 0;
  found = false;
  TmtRefList::Reader at(refs_);
  // A key after the last entry (appending in key order, the usual way rows
  // are added): in a list sorted by a total order that key is after every
  // entry, so every halving below would compare positive and move right,
  // the last one probing entry n - 1. Its outcome is that probe's result,
  // pos = n, not found, and no filter step (which needs pos < n). The
  // comparison with the last entry gives all of it at once.
  if (n > 0 && KeyAfterLastShortcutApplies(list)) {
    const int32_t last = CompareIndexRecords(
        this, list, key, at[static_cast<size_t>(n - 1)], false, false);
    if (last > 0) {
      ++internal::ThreadIndexFastPaths().key_after_last;
      pos = n;
      return last;
    }
  }
  // Starts loading the record at pos (its header line, which usually holds
  // the first fields too) when pos lies in the block just read.
  auto prefetch = [&at](int32_t pos) {
    if (const TmtRecord* r = at.Peek(static_cast<size_t>(pos)))
      __builtin_prefetch(r);
  };
  while (lo <= hi) {
    const int32_t mid = (lo + hi) / 2;
    TmtRecord* probe = at[static_cast<size_t>(mid)];
    // In a large table the comparison mostly waits for the record to come
    // from memory: the loads of the records the next two halvings may probe
    // start meanwhile. (A prefetch changes nothing but timing.)
    if (hi - lo >= 8) {
      const int32_t left = lo + (mid - 1 - lo) / 2;
      const int32_t right = mid + 1 + (hi - mid - 1) / 2;
      prefetch(left);
      prefetch(right);
      if (hi - lo >= 32) {
        prefetch(lo + (left - 1 - lo) / 2);
        prefetch(left + 1 + (mid - 2 - left) / 2);
        prefetch(mid + 1 + (right - 2 - mid) / 2);
        prefetch(right + 1 + (hi - right - 1) / 2);
      }
    }
    result = CompareIndexRecords(this, list, key, probe, false, false);
    if (result < 0) {
      hi = mid - 1;
    } else if (result > 0) {
      lo = mid + 1;
    } else {
      // Back to the first of the equal run. The entries of [lo, mid) are
      // below the key or equal to it, in that order, so the first exactly
      // equal one is found by halving; from there the walk goes on one by
      // one with the walk's own comparison (a prefix match with partial),
      // which every exactly equal entry passes too. The result is that of
      // walking back from mid one entry at a time, without its cost on long
      // runs of equal keys.
      int32_t first = lo, last = mid;
      while (first < last) {
        const int32_t m = first + (last - first) / 2;
        if (CompareIndexRecords(this, list, key, at[static_cast<size_t>(m)],
                                false, false) == 0)
          last = m;
        else
          first = m + 1;
      }
      lo = first;
      for (int32_t i = first - 1;
           i >= 0 &&
           CompareIndexRecords(this, list, key, at[static_cast<size_t>(i)],
                               false, partial) == 0;
           --i)
        lo = i;
      found = true;
      result = 0;
      break;
    }
  }
  if (table_->RecordFilterNeeded() && respect_filter && lo >= 0 && lo < n &&
      !table_->RecordPassesFilter(at[static_cast<size_t>(lo)], true)) {
    auto it = refs_.IteratorAt(static_cast<size_t>(lo));
    for (++lo, ++it; lo < n; ++lo, ++it) {
      TmtRecord* e = *it;
      if (!table_->RecordPassesFilter(e, true)) continue;
      const int32_t c = CompareIndexRecords(this, list, key, e, false, partial);
      if (c == 0 || (nearest && c < 0)) break;
    }
    if (lo >= n) {
      lo = n;
      found = false;
    }
  }
  pos = lo;
  return result;
}

int32_t TmtIndex::LinearKeySearch(const TmtFieldList& list, TmtRecord* key,
                                  bool nearest, bool partial,
                                  bool respect_filter, int32_t& pos,
                                  bool& found) {
  const int32_t n = Count();
  int32_t result = 0;
  const bool filter = table_->RecordFilterNeeded() && respect_filter;
  auto it = refs_.begin();
  for (int32_t i = 0; i < n; ++i, ++it) {
    if (i > 0 && i % 100 == 0)
      table_->ReportProgress(static_cast<int32_t>(int64_t{i} * 100 / n),
                             TmtProgressCode::mtpcSearch);
    TmtRecord* e = *it;
    table_->RecalcForIndex(e);
    result = CompareIndexRecords(this, list, key, e, false, partial);
    if (result == 0 && filter && !table_->RecordPassesFilter(e, true)) continue;
    if (result == 0 || (nearest && result < 0)) {
      pos = i;
      found = true;
      return result;
    }
  }
  pos = n;
  return result;
}

int32_t TmtIndex::Search(const TmtFieldList* list, TmtRecord* key, bool nearest,
                         bool respect_filter, int32_t& pos, bool& found) {
  return SearchWith(list, key, nearest, nearest, respect_filter, pos, found);
}

int32_t TmtIndex::InsertPosition(TmtRecord* key) {
  const int32_t n = Count();
  if (n == 0) return 0;
  int32_t pos = -1;
  bool found = false;
  // Nearest, so an entry after the key counts as a hit, but compared
  // exactly: a text is placed before the texts it is a prefix of only
  // where they sort after it (in a descending key they sort before it).
  const int32_t result = SearchWith(nullptr, key, /*nearest=*/true,
                                    /*partial=*/false, false, pos, found);
  if ((result > 0 && pos >= n - 1) || pos >= n) return n;
  return std::max(pos, 0);
}

int32_t TmtIndex::SearchWith(const TmtFieldList* list, TmtRecord* key,
                             bool nearest, bool partial, bool respect_filter,
                             int32_t& pos, bool& found) {
  pos = -1;
  found = false;
  table_->ReportProgress(0, TmtProgressCode::mtpcSearch);
  int32_t result = 0;
  {
    StoreLockGuard lock(table_->Store());
    if (refs_.empty()) return 0;
    if (CompareHandlerSet()) compared_by_handler_ = true;
    const TmtFieldList& l = list ? *list : key_fields_;
    if (in_order_ && sorted_ && !is_row_order_ && Count() > 20)
      result =
          BinaryKeySearch(l, key, nearest, partial, respect_filter, pos, found);
    else
      result =
          LinearKeySearch(l, key, nearest, partial, respect_filter, pos, found);
  }
  table_->ReportProgress(100, TmtProgressCode::mtpcSearch);
  return result;
}

// --- collection --------------------------------------------------------------

TmtIndexes::TmtIndexes(TmtCustomMemTable* table) : table_(table) {}

TmtIndexes::~TmtIndexes() = default;

void TmtIndexes::NewRowOrderIndex() {
  auto idx = std::make_unique<TmtIndex>(
      kRowOrderIndexName, table_, "", TmtMemTableCompareOptions{}, false, true);
  idx->SetIsRowOrder(true);
  TmtIndex* raw = idx.get();
  if (row_order_) {
    for (auto& p : items_)
      if (p.get() == row_order_) p = std::move(idx);
  } else {
    items_.insert(items_.begin(), std::move(idx));
  }
  row_order_ = raw;
}

void TmtIndexes::Clear() {
  for (auto& p : items_) p->ClearRefs();
  for (size_t i = items_.size(); i-- > 0;) {
    TmtIndex* idx = items_[i].get();
    if (idx == row_order_) continue;
    if (table_->CurrentIndex() == idx) table_->SetCurrentIndexRaw(row_order_);
    if (table_->SortIndex() == idx) table_->SetSortIndexRaw(nullptr);
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

TmtIndex* TmtIndexes::IndexByName(const std::string& name) const {
  for (const auto& p : items_)
    if (platform::internal::SameNameAscii(p->IdxName(), name)) return p.get();
  return nullptr;
}

TmtIndex* TmtIndexes::IndexByFieldNames(const std::string& names) const {
  for (const auto& p : items_)
    if (platform::internal::SameNameAscii(p->KeyFieldNames(), names))
      return p.get();
  return nullptr;
}

TmtIndex* TmtIndexes::AddIndex(std::unique_ptr<TmtIndex> index) {
  items_.push_back(std::move(index));
  return items_.back().get();
}

TmtIndex* TmtIndexes::AddFromDef(const platform::TIndexDef& def) {
  if (def.Fields().empty()) throw EMemTableError(kSMissingIndexDefNames);
  return AddIndex(std::make_unique<TmtIndex>(
      def.Name(), table_, def.Fields(),
      CompareOptionsFromIndexOptions(def.Options()), true, false));
}

std::unique_ptr<TmtIndex> TmtIndexes::DeleteIndex(TmtIndex* index) {
  if (!index || index == row_order_) return nullptr;
  for (auto it = items_.begin(); it != items_.end(); ++it) {
    if (it->get() != index) continue;
    if (table_->CurrentIndex() == index) table_->SetCurrentIndexRaw(row_order_);
    std::unique_ptr<TmtIndex> out = std::move(*it);
    items_.erase(it);
    return out;
  }
  return nullptr;
}

int32_t TmtIndexes::SearchKey(const TmtFieldList& list, TmtRecord* key,
                              bool nearest, bool respect_filter,
                              bool auto_create, int32_t& pos, bool& found) {
  pos = -1;
  found = false;
  TmtIndex* current = table_->CurrentIndex();
  TmtIndex* use = nullptr;
  if (current->InOrder() && current->Count() > 20) {
    for (size_t i = items_.size(); i-- > 0;) {
      TmtIndex* idx = items_[i].get();
      if (idx->InOrder() && idx->Sorted() &&
          IsFieldListPrefix(idx->KeyFields(), list)) {
        use = idx;
        break;
      }
    }
    if (!use && auto_create && list.Count() > 0) {
      std::string names;
      for (int32_t i = 0; i < list.Count(); ++i) {
        if (i) names += ';';
        names += list.Fields(i)->FieldName();
      }
      use = table_->DefineIndex(
          kAutoIndexPrefix + names, names,
          platform::TIndexOptions{platform::TIndexOption::ixCaseInsensitive});
    }
  }
  if (use) {
    TmtFieldList merged = list;
    use->KeyFields().MergeOptions(merged);
    const int32_t result =
        use->Search(&merged, key, nearest, respect_filter, pos, found);
    found = (result == 0 || (nearest && result < 0)) && pos >= 0 &&
            pos < use->Count();
    if (use == current) return result;
    if (!found) {
      pos = -1;
      return result;
    }
    pos = current->SearchRecord(use->Refs()[static_cast<size_t>(pos)],
                                respect_filter);
    found = pos >= 0 && pos < current->Count();
    return 0;
  }
  TmtFieldList merged = list;
  current->KeyFields().MergeOptions(merged);
  const bool filter = table_->RecordFilterNeeded() && respect_filter;
  int32_t result = 0;
  int32_t i = 0;
  for (TmtRecord* e : current->Refs()) {
    table_->RecalcForIndex(e);
    result = CompareIndexRecords(current, merged, key, e, false, nearest);
    if (result == 0 && filter && !table_->RecordPassesFilter(e, true)) {
      ++i;
      continue;
    }
    if (result == 0 || (nearest && result < 0)) {
      pos = i;
      found = true;
      break;
    }
    ++i;
  }
  return result;
}

void TmtIndexes::EmptyAll() {
  for (auto& p : items_) p->ClearRefs();
}

void TmtIndexes::RebuildAll() {
  std::exception_ptr failure;
  for (auto& p : items_) {
    try {
      p->Rebuild();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TmtIndexes::InvalidateAll() {
  for (auto& p : items_) p->SetInOrder(false);
}

void TmtIndexes::CheckUnique(TmtRecord* r, TmtRecord* exclude) {
  if (!table_->EnableIndexes()) return;
  for (auto& p : items_) {
    TmtIndex* idx = p.get();
    const auto o = idx->CompareOptions();
    if (!o.Contains(TmtMemTableCompareOption::mtcoUnique) ||
        o.Contains(TmtMemTableCompareOption::mtcoNonMaintained))
      continue;
    // A search in an index that is out of order would miss keys: bring it
    // back first.
    if (!idx->InOrder()) idx->Rebuild();
    int32_t pos = -1;
    bool found = false;
    idx->Search(nullptr, r, false, false, pos, found);
    if (!found) continue;
    // Any record of the equal run other than the one being replaced is a
    // duplicate.
    if (pos < 0) continue;
    const auto& refs = idx->Refs();
    for (auto it = refs.IteratorAt(static_cast<size_t>(pos)); it != refs.end();
         ++it) {
      TmtRecord* e = *it;
      if (CompareIndexRecords(idx, idx->KeyFields(), r, e, false, false) != 0)
        break;
      if (e != exclude) throw EMemTableDupKey(kSDuplicateIndexValue);
    }
  }
}

namespace {

int32_t InsertSorted(TmtIndex* idx, TmtRecord* rec, TmtRecord* key) {
  const int32_t pos = idx->InsertPosition(key);
  idx->Refs().insert(static_cast<size_t>(pos), rec);
  return pos;
}

// Where idx holds the stored record r, or -1.
int32_t FindRecord(TmtIndex* idx, TmtRecord* r) {
  if (idx->Refs().empty()) return -1;
  return idx->IsRowOrder() ? idx->FindBySlot(r->SlotNo) : idx->SearchRecord(r);
}

}  // namespace

bool TmtIndexes::Maintained(TmtIndex* idx, TmtIndexChange kind) const {
  return !idx->CompareOptions().Contains(
             TmtMemTableCompareOption::mtcoNonMaintained) &&
         (table_->EnableIndexes() ||
          (kind == TmtIndexChange::kDelete && idx == table_->CurrentIndex()));
}

bool TmtIndexes::KeptRecordByRecord(TmtIndex* idx, TmtIndexChange kind) const {
  // An index out of order is not kept up to date record by record: one
  // change does not make its list complete or sorted, and it is rebuilt
  // before its next use. The current index, which the cursor walks as it
  // stands, is the exception while maintenance is on.
  return Maintained(idx, kind) &&
         (idx->InOrder() || idx == table_->CurrentIndex());
}

std::vector<int32_t> TmtIndexes::FindForDelete(TmtRecord* store_record) {
  std::vector<int32_t> positions(items_.size(), -1);
  for (size_t k = 0; k < items_.size(); ++k) {
    TmtIndex* idx = items_[k].get();
    // An index that is not kept record by record and is not current loses
    // its whole list instead; it needs no position.
    if (KeptRecordByRecord(idx, TmtIndexChange::kDelete) ||
        idx == table_->CurrentIndex())
      positions[k] = FindRecord(idx, store_record);
  }
  return positions;
}

int32_t TmtIndexes::MaintainIndexes(TmtIndexChange kind,
                                    TmtRecord* store_record,
                                    TmtRecord* new_record, int32_t pos_hint,
                                    const std::vector<int32_t>* found,
                                    TmtIndexUndo& undo) {
  if (kind == TmtIndexChange::kDelete) {
    // Every search first: a delete either leaves every index as it was or
    // reaches all of them.
    if (found && found->size() == items_.size()) return RemoveFound(*found);
    return RemoveFound(FindForDelete(store_record));
  }
  // Each step is noted before the next comparison, which may raise.
  auto insert_sorted = [&undo](TmtIndex* idx, TmtRecord* rec, TmtRecord* key) {
    const int32_t pos = InsertSorted(idx, rec, key);
    undo.Inserted(idx, pos);
    return pos;
  };
  int32_t reposition = -1;
  for (size_t k = 0; k < items_.size(); ++k) {
    TmtIndex* idx = items_[k].get();
    const bool current = idx == table_->CurrentIndex();
    auto& refs = idx->Refs();
    int32_t pos = -1;
    if (!KeptRecordByRecord(idx, kind)) {
      if (!(idx->IsRowOrder() && kind == TmtIndexChange::kModify)) {
        undo.InOrderChanging(idx);
        idx->SetInOrder(false);
      }
      continue;
    }
    switch (kind) {
      case TmtIndexChange::kInsert:
        if (idx->IsRowOrder()) {
          if (current && pos_hint >= 0) {
            pos = std::min<int32_t>(std::max(pos_hint - 1, 0), idx->Count());
            refs.insert(static_cast<size_t>(pos), new_record);
          } else {
            pos = idx->Count();
            refs.push_back(new_record);
          }
          undo.Inserted(idx, pos);
        } else {
          pos = insert_sorted(idx, new_record, new_record);
        }
        if (current) {
          undo.IndexPosChanging(new_record);
          new_record->IndexPos = pos;
        }
        break;
      case TmtIndexChange::kModify:
        if (idx->IsRowOrder() || !idx->Sorted()) {
          pos = new_record ? new_record->IndexPos : -1;
          break;
        }
        if (idx->KeyUnchanged(store_record, new_record)) {
          pos = new_record->IndexPos;
          break;
        }
        {
          // The hint is used only when it names the record.
          int32_t old = -1;
          if (current && pos_hint >= 0 && pos_hint < idx->Count() &&
              refs[static_cast<size_t>(pos_hint)] == store_record)
            old = pos_hint;
          else
            old = idx->SearchRecord(store_record);
          if (old >= 0) {
            refs.erase(static_cast<size_t>(old));
            undo.Removed(idx, old, store_record);
          }
          pos = insert_sorted(idx, store_record, new_record);
          if (current) {
            undo.IndexPosChanging(store_record);
            store_record->IndexPos = pos;
          }
        }
        break;
      case TmtIndexChange::kDelete:  // removed above, all indexes at once
        break;
    }
    if (current) reposition = pos;
  }
  return reposition;
}

int32_t TmtIndexes::RemoveFound(const std::vector<int32_t>& found) {
  int32_t reposition = -1;
  for (size_t k = 0; k < items_.size(); ++k) {
    TmtIndex* idx = items_[k].get();
    const bool current = idx == table_->CurrentIndex();
    if (!KeptRecordByRecord(idx, TmtIndexChange::kDelete)) {
      idx->SetInOrder(false);
      // A deleted record is about to be freed: no index may keep it. The
      // current index loses its entry, any other its whole list (which its
      // rebuild refills).
      if (!current) {
        idx->ClearRefs();
        continue;
      }
    }
    const int32_t pos = found[k];
    if (pos >= 0) idx->Refs().erase(static_cast<size_t>(pos));
    if (current) reposition = pos;
  }
  return reposition;
}

void TmtIndexUndo::Inserted(TmtIndex* index, int32_t pos) {
  steps_.push_back({Kind::kInserted, index, nullptr, pos});
}

void TmtIndexUndo::Removed(TmtIndex* index, int32_t pos, TmtRecord* record) {
  steps_.push_back({Kind::kRemoved, index, record, pos});
}

void TmtIndexUndo::InOrderChanging(TmtIndex* index) {
  steps_.push_back({Kind::kInOrder, index, nullptr, index->InOrder()});
}

void TmtIndexUndo::IndexPosChanging(TmtRecord* record) {
  steps_.push_back({Kind::kIndexPos, nullptr, record, record->IndexPos});
}

void TmtIndexUndo::Undo() {
  for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) {
    switch (it->kind) {
      case Kind::kInserted:
        it->index->Refs().erase(static_cast<size_t>(it->value));
        break;
      case Kind::kRemoved:
        it->index->Refs().insert(static_cast<size_t>(it->value), it->record);
        break;
      case Kind::kInOrder:
        it->index->SetInOrder(it->value != 0);
        break;
      case Kind::kIndexPos:
        it->record->IndexPos = it->value;
        break;
    }
  }
  steps_.clear();
}

bool TmtIndex::MoveBlock(int32_t old_pos, int32_t count, int32_t new_pos) {
  if (sorted_) return false;
  const int64_t n = static_cast<int64_t>(refs_.size());
  if (count <= 0 || old_pos < 0 || new_pos < 0 ||
      int64_t{old_pos} + count > n || int64_t{new_pos} + count > n) {
    return false;
  }
  const size_t from = static_cast<size_t>(old_pos);
  const size_t to = static_cast<size_t>(new_pos);
  const size_t len = static_cast<size_t>(count);
  if (to < from)
    refs_.Rotate(to, from, from + len);
  else if (to > from)
    refs_.Rotate(from, from + len, to + len);
  return true;
}

}  // namespace table_engine
