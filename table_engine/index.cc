#include "table_engine/index.h"

#include <algorithm>

#include "platform/internal/name_fold.h"
#include "table_engine/errors.h"
#include "table_engine/mem_table.h"
#include "table_engine/messages.h"

namespace table_engine {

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
}

void TmtIndex::ClearRefs() {
  refs_.clear();
  in_order_ = false;
}

bool TmtIndex::IndexAdmits(TmtRecord* r) {
  if (r->ChangeState ==
      static_cast<uint8_t>(platform::TUpdateStatus::usDeleted))
    return false;
  if (!table_->OnFilterIndex()) return true;
  TmtRecord* saved = table_->EvalRecord();
  table_->SetEvalRecord(r);
  struct Restore {
    TmtCustomMemTable* t;
    TmtRecord* saved;
    ~Restore() { t->SetEvalRecord(saved); }
  } restore{table_, saved};
  bool accept = true;
  table_->OnFilterIndex()(table_, this, accept);
  return accept;
}

void TmtIndex::LoadRefs() {
  ClearRefs();
  TmtCommon* store = table_->Store();
  StoreLockGuard lock(store);
  refs_.reserve(store->RecordSlots().size());
  for (TmtRecord* r : store->RecordSlots())
    if (r && IndexAdmits(r)) refs_.push_back(r);
}

void TmtIndex::SortRefs() {
  // Row order needs no sorting; key sorting comes with the sorted indexes.
  in_order_ = true;
}

void TmtIndex::Rebuild() {
  if (table_->IsCursorOpenPublic()) {
    LoadRefs();
    if (!refs_.empty()) SortRefs();
    in_order_ = true;
  } else {
    in_order_ = true;
  }
  if (table_->CurrentIndex() == this && table_->CursorPos() >= Count())
    table_->SetCursorPos(Count() - 1);
}

int32_t TmtIndex::FindBySlot(int32_t slot_no) {
  StoreLockGuard lock(table_->Store());
  const int32_t n = Count();
  if (in_order_ && is_row_order_ && n > 0) {
    // Usually ascending slot order: try a binary search each way first.
    int32_t lo = 0, hi = n - 1;
    while (lo <= hi) {
      const int32_t mid = lo + (hi - lo) / 2;
      const int32_t s = refs_[static_cast<size_t>(mid)]->SlotNo;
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
      const int32_t s = refs_[static_cast<size_t>(mid)]->SlotNo;
      if (s == slot_no) return mid;
      if (s > slot_no)
        lo = mid + 1;
      else
        hi = mid - 1;
    }
  }
  for (int32_t i = 0; i < n; ++i)
    if (refs_[static_cast<size_t>(i)]->SlotNo == slot_no) return i;
  return -1;
}

int32_t TmtIndex::SearchRecord(const TmtRecord* r) {
  const int32_t pos = FindBySlot(r->SlotNo);
  if (pos >= 0 && refs_[static_cast<size_t>(pos)] == r) return pos;
  return -1;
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
  items_.erase(std::remove_if(items_.begin(), items_.end(),
                              [this](const std::unique_ptr<TmtIndex>& p) {
                                return p.get() != row_order_;
                              }),
               items_.end());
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

void TmtIndexes::EmptyAll() {
  for (auto& p : items_) p->ClearRefs();
}

void TmtIndexes::RebuildAll() {
  for (auto& p : items_) p->Rebuild();
}

void TmtIndexes::InvalidateAll() {
  for (auto& p : items_) p->SetInOrder(false);
}

void TmtIndexes::CheckUnique(TmtRecord*, TmtRecord*) {
  // Only sorted indexes can be unique; the row-order index never is.
}

int32_t TmtIndexes::MaintainIndexes(TmtIndexChange kind,
                                    TmtRecord* store_record,
                                    TmtRecord* new_record, int32_t pos_hint) {
  int32_t reposition = -1;
  for (auto& p : items_) {
    TmtIndex* idx = p.get();
    const bool current = idx == table_->CurrentIndex();
    const bool maintained = !idx->CompareOptions().Contains(
                                TmtMemTableCompareOption::mtcoNonMaintained) &&
                            (table_->EnableIndexes() ||
                             (kind == TmtIndexChange::kDelete && current));
    if (!maintained) {
      if (!(idx->IsRowOrder() && kind == TmtIndexChange::kModify))
        idx->SetInOrder(false);
      continue;
    }
    if (!idx->IsRowOrder()) {
      // Sorted indexes are maintained by key; until they are, a change puts
      // them out of order so that they are rebuilt before use.
      idx->SetInOrder(false);
      continue;
    }
    idx->SetInOrder(true);
    auto& refs = idx->Refs();
    int32_t pos = -1;
    switch (kind) {
      case TmtIndexChange::kInsert:
        if (current && pos_hint >= 0) {
          pos = std::min<int32_t>(std::max(pos_hint - 1, 0), idx->Count());
          refs.insert(refs.begin() + pos, new_record);
        } else {
          pos = idx->Count();
          refs.push_back(new_record);
        }
        if (current) new_record->IndexPos = pos;
        break;
      case TmtIndexChange::kModify:
        pos = new_record ? new_record->IndexPos : -1;
        break;
      case TmtIndexChange::kDelete:
        if (!refs.empty()) {
          pos = idx->SearchRecord(store_record);
          if (pos >= 0) refs.erase(refs.begin() + pos);
        }
        break;
    }
    if (current) reposition = pos;
  }
  return reposition;
}

}  // namespace table_engine
