// Index definitions, the current index and the sort index of a table.
#include <memory>
#include <string>

#include "platform/text/string_utils.h"
#include "table_engine/mem_table.h"

namespace table_engine {

using platform::TDataSetState;

TmtIndex* TmtCustomMemTable::DefineIndex(const std::string& name,
                                         const std::string& field_names,
                                         platform::TIndexOptions options) {
  index_defs_.Add(name, field_names, options);
  index_defs_.SetUpdated(true);
  TmtIndex* idx = nullptr;
  try {
    idx = indexes_.AddIndex(std::make_unique<TmtIndex>(
        name, this, field_names, CompareOptionsFromIndexOptions(options), true,
        false));
  } catch (...) {
    DropIndexDef(name);
    SyncIndexes();
    throw;
  }
  try {
    SyncIndexes();
  } catch (...) {
    // An index built whole stays (a unique index over equal keys raises
    // once sorted). One that could not be built (a comparison raised) is
    // not defined: its definition and the index go again. The other indexes
    // stay as the failed rebuild left them, out of order where it stopped.
    if (idx->InOrder()) throw;
    const int32_t last = index_defs_.Count() - 1;
    if (last >= 0 && index_defs_.Items(last).Name() == name)
      index_defs_.Delete(last);
    indexes_.DeleteIndex(idx);  // freed here
    throw;
  }
  return idx;
}

void TmtCustomMemTable::DropIndexDef(const std::string& name) {
  const int32_t i = index_defs_.IndexOf(name);
  if (i >= 0) {
    index_defs_.Delete(i);
    SyncIndexes();
  }
  index_defs_.SetUpdated(true);
}

void TmtCustomMemTable::DropIndexes() { indexes_.Clear(); }

void TmtCustomMemTable::RecreateIndexes() {
  indexes_.Clear();
  for (int32_t i = 0; i < index_defs_.Count(); ++i)
    indexes_.AddFromDef(index_defs_.Items(i));
}

bool TmtCustomMemTable::SyncIndexObjects() {
  bool dropped_current = false;
  for (int32_t i = indexes_.Count() - 1; i >= 0; --i) {
    TmtIndex* idx = indexes_.Items(i);
    if (idx == indexes_.RowOrderIndex() || idx == sort_index_) continue;
    if (index_defs_.IndexOf(idx->IdxName()) >= 0) continue;
    if (idx == current_index_) {
      current_index_ = indexes_.RowOrderIndex();
      index_field_names_.clear();
      UpdateRecordFilterFlag();
      dropped_current = true;
    }
    indexes_.DeleteIndex(idx);  // freed here
  }
  for (int32_t i = 0; i < index_defs_.Count(); ++i)
    if (!indexes_.IndexByName(index_defs_.Items(i).Name()))
      indexes_.AddFromDef(index_defs_.Items(i));
  return dropped_current;
}

void TmtCustomMemTable::SyncIndexes() {
  bool refresh = SyncIndexObjects();
  for (int32_t i = 0; i < indexes_.Count(); ++i) {
    TmtIndex* idx = indexes_.Items(i);
    if (idx->InOrder()) continue;
    idx->Rebuild();
    if (idx == current_index_ && cursor_open_) refresh = true;
  }
  if (refresh && cursor_open_ && State() == TDataSetState::dsBrowse) Refresh();
}

void TmtCustomMemTable::RebuildIndex(TmtIndex* index) {
  index->Rebuild();
  if (index == current_index_ && cursor_open_ &&
      State() == TDataSetState::dsBrowse)
    Refresh();
}

void TmtCustomMemTable::SwitchToIndex(TmtIndex* index) {
  SwitchToIndexImpl(index, false, -2);
}

void TmtCustomMemTable::SwitchToIndexImpl(TmtIndex* index, bool force,
                                          int32_t remembered_slot) {
  if (!index) index = indexes_.RowOrderIndex();
  if (index == current_index_ && !force) return;
  try {
    const bool open = Active() && cursor_open_;
    int32_t slot = remembered_slot;
    if (open) {
      CheckBrowseMode();
      UpdateCursorPos();
      if (slot == -2) {
        slot = -1;
        if (cursor_pos_ >= 0 && cursor_pos_ < current_index_->Count())
          slot =
              current_index_->Refs()[static_cast<size_t>(cursor_pos_)]->SlotNo;
      }
    }
    if (!index->InOrder()) index->Rebuild();
    if (index->IsInternal()) {
      index_field_names_.clear();
      index_name_.clear();
    } else {
      index_field_names_ = index->KeyFieldNames();
      index_name_ = index->IdxName();
    }
    current_index_ = index;
    // Without a detail list the master-detail selection uses the current
    // index's key fields, so whether records are filtered may change here.
    UpdateRecordFilterFlag();
    if (cursor_pos_ >= index->Count()) cursor_pos_ = index->Count() - 1;
    if (open) {
      const int32_t p = slot >= 0 ? index->FindBySlot(slot) : -1;
      if (p >= 0 &&
          RecordPassesFilter(index->Refs()[static_cast<size_t>(p)], false)) {
        cursor_pos_ = p;
        Resync({});
      } else {
        First();
      }
    }
  } catch (...) {
    // The table goes inactive with its cursor closed (the data set's close
    // path frees the buffers too).
    try {
      Close();
    } catch (...) {
    }
    throw;
  }
}

void TmtCustomMemTable::SetIndexFieldNames(const std::string& v) {
  if (!(Active() && cursor_open_)) {
    index_field_names_ = v;
    return;
  }
  if (v.empty()) {
    SwitchToIndex(nullptr);
    return;
  }
  if (TmtIndex* idx = indexes_.IndexByFieldNames(v)) SwitchToIndex(idx);
}

void TmtCustomMemTable::SetIndexName(const std::string& v) {
  if (!(Active() && cursor_open_)) {
    index_name_ = v;
    return;
  }
  if (v.empty()) {
    SwitchToIndex(nullptr);
    return;
  }
  if (TmtIndex* idx = indexes_.IndexByName(v)) SwitchToIndex(idx);
}

void TmtCustomMemTable::ApplyStoredIndexName() {
  if (!index_field_names_.empty()) {
    const std::string names = index_field_names_;
    SetIndexFieldNames(names);
  } else if (!index_name_.empty()) {
    const std::string name = index_name_;
    SetIndexName(name);
  }
}

void TmtCustomMemTable::ReplaceSortIndex(const std::string& field_names,
                                         TmtMemTableCompareOptions options) {
  CheckBrowseMode();
  // The record to stay on, taken before the old sort index goes.
  int32_t slot = -1;
  UpdateCursorPos();
  if (cursor_pos_ >= 0 && cursor_pos_ < current_index_->Count())
    slot = current_index_->Refs()[static_cast<size_t>(cursor_pos_)]->SlotNo;
  try {
    if (sort_index_) {
      TmtIndex* old = sort_index_;
      sort_index_ = nullptr;
      indexes_.DeleteIndex(old);  // freed here
    }
    if (!platform::Trim(field_names).empty()) {
      TmtIndex* idx = indexes_.AddIndex(std::make_unique<TmtIndex>(
          kSortIndexName, this, field_names, options, true, true));
      sort_index_ = idx;
      idx->Rebuild();
    }
    SwitchToIndexImpl(sort_index_, true, slot);
  } catch (...) {
    if (Active()) {
      try {
        SwitchToIndexImpl(nullptr, true, slot);
      } catch (...) {
      }
    }
    throw;
  }
}

}  // namespace table_engine
