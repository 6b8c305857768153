// The cursor of a table: opening and closing it, moving it over the current
// index, the record buffers it fills, and bookmarks.
#include <algorithm>
#include <cstring>

#include "platform/base/little_endian.h"
#include "platform/base/scope_guard.h"
#include "table_engine/data_transfer.h"
#include "table_engine/errors.h"
#include "table_engine/form_data.h"
#include "table_engine/mem_table.h"
#include "table_engine/messages.h"

namespace table_engine {

using platform::TBookmarkFlag;
using platform::TDataSetState;
using platform::TFieldType;
using platform::TGetMode;
using platform::TGetResult;
using platform::TRecordBuffer;
using platform::TUpdateStatus;

namespace {

// Twelve bytes: the record's slot and serial as little-endian 32-bit integers in bytes 0 to 7, and
// the store's data generation in bytes 8 to 11. In a buffer's own bookmark entry, byte 8 holds the
// bookmark flag instead.
constexpr int32_t kBookmarkSize = 12;  // slot, serial, data generation

}  // namespace

// --- open and close ----------------------------------------------------------

void TmtCustomMemTable::FindAutoIncField() {
  // Cleared first so that a table without such a field ends with null. The first data-kind
  // auto-increment field wins, and calculated or lookup fields of that type are skipped.
  auto_inc_field_ = nullptr;
  for (int32_t i = 0; i < FieldCount(); ++i) {
    if (Fields()[i]->DataType() == TFieldType::ftAutoInc &&
        Fields()[i]->FieldKind() == platform::TFieldKind::fkData) {
      auto_inc_field_ = Fields()[i];
      break;
    }
  }
}

void TmtCustomMemTable::InternalInitFieldDefs() {
  // An attached table copies the definitions of the table it is attached to. Otherwise definitions
  // are rebuilt from the fields only when fields exist and are not default ones.
  if (attached_to_) {
    FieldDefs() = attached_to_->FieldDefs();
  } else if (FieldCount() > 0 && !DefaultFields()) {
    InitFieldDefsFromFields();
  }
}

void TmtCustomMemTable::InternalOpen() {
  // The attached-to table is opened first so that its field definitions exist to be copied.
  if (attached_to_ && !attached_to_->Active()) attached_to_->Open();
  StoreLockGuard lock(store_);
  InternalInitFieldDefs();
  // Default fields are used only when no persistent fields exist. They are then created from the
  // definitions, and an empty definition list is an error.
  SetDefaultFields(FieldCount() == 0);
  if (DefaultFields()) {
    if (FieldDefs().Count() == 0) throw EMemTableError(kSNoFields);
    CreateFields();
  }
  // BookmarkValid rejects any bookmark whose size differs from this.
  SetBookmarkSize(kBookmarkSize);
  BindFields(true);
  FindAutoIncField();
  // Only a table that owns its store resets the auto-increment counter and lays out the fields; an
  // attached table uses the existing layout.
  if (!attached_to_) {
    store_->ResetLastAutoInc();
    store_->LayoutFields();
  }
  cursor_open_ = true;
  // Position -1 lies before the first row, so the first CursorNext lands on position 0.
  cursor_pos_ = -1;
  reposition_pos_ = -1;
  // The row-order index is current until the stored index name, applied in DoAfterOpen, selects
  // another.
  current_index_ = indexes_.RowOrderIndex();
  RecreateIndexes();
  indexes_.RebuildAll();
  // Computed after the indexes are rebuilt, from the store's deleted count, the filter and the
  // master-detail state.
  UpdateRecordFilterFlag();
  // Reset so that the next close runs the before-close work again.
  before_close_done_ = false;
}

void TmtCustomMemTable::DoAfterOpen() {
  // The flag stops a nested call from repeating this setup. The scope guard clears it even when a
  // step throws.
  if (!in_after_open_) {
    in_after_open_ = true;
    auto reset = platform::MakeScopeGuard([this] { in_after_open_ = false; });
    indexes_.InvalidateAll();
    SyncIndexes();
    ApplyStoredIndexName();
    LoadFormData(*this);
    LoadPersistent(*this);
    // A filter text set before opening is parsed now. If filtering is on, the cursor moves to the
    // first record that passes.
    if (!filter_text_.empty()) {
      BuildFilterParser(filter_text_, filter_options_);
      UpdateRecordFilterFlag();
      if (filtered_) First();
    }
  }
  TDataSet::DoAfterOpen();
}

void TmtCustomMemTable::DoBeforeClose() {
  // Pending edits are cancelled, not posted, on close.
  if (IsEditState()) Cancel();
  // before_close_done_ makes the save and the base hook run once, whether the framework or
  // InternalClose calls this.
  if (!before_close_done_) SavePersistent(*this);
  if (!before_close_done_) TDataSet::DoBeforeClose();
  before_close_done_ = true;
}

void TmtCustomMemTable::InternalClose() {
  // Ensures the persistent state is saved even if the framework's before-close step was skipped.
  if (!before_close_done_) DoBeforeClose();
  FreeFilterParser();
  FreeMasterKey();
  {
    StoreLockGuard lock(store_);
    // Only the table owning the store empties it and asks it to close the other tables on it; an
    // attached table leaves the data alone.
    if (!attached_to_) {
      store_->EmptyAll();
      store_->CloseOthers(this);
    }
  }
  cursor_pos_ = -1;
  // After the indexes are cleared, the row-order index becomes current again, as it is at open.
  indexes_.Clear();
  current_index_ = indexes_.RowOrderIndex();
  cursor_open_ = false;
  BindFields(false);
  auto_inc_field_ = nullptr;
  pending_blob_error_ = nullptr;
  // Only fields created from definitions in InternalOpen are destroyed; persistent fields remain.
  if (DefaultFields()) DestroyFields();
}

// --- cursor ------------------------------------------------------------------

void TmtCustomMemTable::CursorToEnd() { cursor_pos_ = current_index_->Count(); }

// Positions run from 0 to n-1. Without filtering, this just steps one row. With filtering, it
// skips rejected rows, and on failure the cursor is left on the last row tried. For example, with
// n=3, pos=-1 and every row rejected, pos ends at 2 and false is returned.
bool TmtCustomMemTable::CursorNext(bool check_filter) {
  const int32_t n = current_index_->Count();
  if (!check_filter && !record_filter_needed_) {
    if (cursor_pos_ < n - 1) {
      ++cursor_pos_;
      return true;
    }
    return false;
  }
  for (;;) {
    if (cursor_pos_ >= n - 1) return false;
    ++cursor_pos_;
    if (RecordPassesFilter(
            current_index_->Refs()[static_cast<size_t>(cursor_pos_)],
            check_filter))
      return true;
  }
}

// Mirror of CursorNext. On failure the cursor ends at 0, or stays where it was if it was already 0
// or less; for example, pos=-1 returns false and stays -1.
bool TmtCustomMemTable::CursorPrior(bool check_filter) {
  if (!check_filter && !record_filter_needed_) {
    if (cursor_pos_ > 0) {
      --cursor_pos_;
      return true;
    }
    return false;
  }
  while (cursor_pos_ >= 1) {
    --cursor_pos_;
    if (RecordPassesFilter(
            current_index_->Refs()[static_cast<size_t>(cursor_pos_)],
            check_filter))
      return true;
  }
  return false;
}

// When this is false, the cursor treats every index row as visible and skips RecordPassesFilter
// entirely.
void TmtCustomMemTable::UpdateRecordFilterFlag() {
  record_filter_needed_ =
      store_->MarkedDeletedCount() > 0 ||
      (filtered_ && (OnFilterRecord() || filter_parser_ != nullptr)) ||
      MasterDetailInUse();
}

// Deleted records are always rejected, even with no filter. check_filter lets FindRecord apply the
// user filter while filtered_ is off.
bool TmtCustomMemTable::RecordPassesFilter(TmtRecord* r, bool check_filter) {
  if (r->ChangeState == static_cast<uint8_t>(TUpdateStatus::usDeleted))
    return false;
  const bool master_detail = MasterDetailInUse();
  const bool user_filter =
      (filtered_ || check_filter) && (OnFilterRecord() || filter_parser_);
  if (!master_detail && !user_filter) return true;
  // The record under test and the state come back on every exit, errors of
  // the event or of the filter text included.
  auto restore = platform::MakeScopeGuard(
      [this, saved = filter_buffer_] { filter_buffer_ = saved; });
  // In dsFilter state ActiveRecord returns filter_buffer_, so field reads made by the event and by
  // the filter parser see r.
  filter_buffer_ = r;
  TempState s(this, TDataSetState::dsFilter);
  RecalcForIndex(r);
  if (master_detail && !MatchesMaster()) return false;
  bool accept = true;
  if (user_filter) {
    // The event may set accept to false; the parsed filter is evaluated only if the event accepted
    // the record.
    if (OnFilterRecord()) OnFilterRecord()(this, accept);
    if (accept && filter_parser_) accept = EvaluateFilter(r);
  }
  return accept;
}

void TmtCustomMemTable::HandleMasterChange() {
  // The flag is refreshed even while inactive, so it is already correct when the table next opens.
  UpdateRecordFilterFlag();
  if (Active()) {
    BuildMasterKey();
    CheckBrowseMode();
    First();
  }
}

void TmtCustomMemTable::HandleMasterDisable() {
  UpdateRecordFilterFlag();
  if (Active()) First();
}

// Tags always follow positions in the row-order index, whatever the current index is. For example,
// from_pos=-3 clamps to 0 and renumbers every row; from_pos=5 over 5 rows does nothing.
void TmtCustomMemTable::RenumberRowTags(int32_t from_pos) {
  StoreLockGuard lock(store_);
  auto& refs = indexes_.RowOrderIndex()->Refs();
  const size_t from = static_cast<size_t>(std::max(from_pos, 0));
  if (from >= refs.size()) return;
  int32_t p = static_cast<int32_t>(from);
  for (auto it = refs.IteratorAt(from); it != refs.end(); ++it, ++p)
    (*it)->UserTag = p;
}

TmtRecord* TmtCustomMemTable::ActiveRecord() {
  // A record set for evaluation overrides the state-based choice.
  if (eval_record_) return eval_record_;
  switch (State()) {
    case TDataSetState::dsBrowse:
      // Browsing an empty dataset yields null.
      return HasRecord() ? Rec(RawActiveBuffer()) : nullptr;
    case TDataSetState::dsEdit:
    case TDataSetState::dsInsert:
    case TDataSetState::dsNewValue:
    case TDataSetState::dsCurValue:
    case TDataSetState::dsBlockRead:
      return Rec(RawActiveBuffer());
    case TDataSetState::dsCalcFields:
      return Rec(CalcBuffer());
    case TDataSetState::dsFilter:
      return filter_buffer_;
    case TDataSetState::dsOldValue: {
      TmtRecord* b = Rec(RawActiveBuffer());
      if (!b) return nullptr;
      // For old values, a buffer backed by a stored record resolves to the oldest version in its
      // chain. A buffer without a stored record answers with itself.
      TmtRecord* r = store_->StoredRecordOf(b);
      if (!r) return b;
      while (r->OlderVersion) r = r->OlderVersion;
      return r;
    }
    default:
      return nullptr;
  }
}

// --- buffers -----------------------------------------------------------------

TRecordBuffer TmtCustomMemTable::AllocRecordBuffer() {
  // The record buffer handle is simply a store record pointer; Rec converts it back.
  return reinterpret_cast<TRecordBuffer>(store_->NewRecord());
}

void TmtCustomMemTable::FreeRecordBuffer(TRecordBuffer& buffer) {
  // A buffer's var blocks are its own (fetching copies none, posting moves
  // them out), so they go with it.
  store_->FreeRecord(Rec(buffer), true, false);
  buffer = nullptr;
}

void TmtCustomMemTable::InternalInitRecord(TRecordBuffer buffer) {
  // The buffer's var blocks are released before the record is reset, since a buffer owns its var
  // blocks.
  store_->FreeVarBlocks(Rec(buffer));
  store_->ResetRecord(Rec(buffer));
}

void TmtCustomMemTable::ClearCalcFields(TRecordBuffer buffer) {
  // Only the calculated-field area is zeroed, and a zero-size area skips the memset.
  if (store_->CalcAreaSize() > 0)
    std::memset(Rec(buffer)->ValueArea + store_->CalcAreaStart(), 0,
                static_cast<size_t>(store_->CalcAreaSize()));
}

// The third argument is ignored. Moves use CursorNext and CursorPrior with check_filter false, so
// the user filter applies only when filtered_ is set.
TGetResult TmtCustomMemTable::GetRecord(TRecordBuffer buffer, TGetMode mode,
                                        bool) {
  StoreLockGuard lock(store_);
  TGetResult result = TGetResult::grOK;
  const int32_t n = current_index_->Count();
  switch (mode) {
    case TGetMode::gmNext:
      result = CursorNext(false) ? TGetResult::grOK : TGetResult::grEOF;
      break;
    case TGetMode::gmPrior:
      result = CursorPrior(false) ? TGetResult::grOK : TGetResult::grBOF;
      break;
    case TGetMode::gmCurrent:
      // A cursor past the end gives EOF and one before the start gives BOF. A current row now
      // filtered out counts as EOF. Any of these becomes grError below.
      if (cursor_pos_ >= n)
        result = TGetResult::grEOF;
      else if (cursor_pos_ < 0)
        result = TGetResult::grBOF;
      else if (record_filter_needed_ &&
               !RecordPassesFilter(
                   current_index_->Refs()[static_cast<size_t>(cursor_pos_)],
                   false))
        result = TGetResult::grEOF;
      break;
  }
  if (result == TGetResult::grOK) {
    TmtRecord* r = current_index_->Refs()[static_cast<size_t>(cursor_pos_)];
    TmtRecord* b = Rec(buffer);
    // CopyRecord overwrites the whole fixed part and every presence byte;
    // the buffer's own var blocks go first.
    store_->FreeVarBlocks(b);
    store_->CopyRecord(r, b);
    b->StoreFlags = 0;
    // IndexPos keeps the fetch position for GetRecNo and InternalSetToRecord.
    b->IndexPos = cursor_pos_;
    b->SlotNo = r->SlotNo;
    b->Serial = r->Serial;
    b->UserTag = r->UserTag;
    // The entry holds the slot in bytes 0 to 3, the serial in bytes 4 to 7 and the flag in byte 8.
    uint8_t* e = BookmarkEntry(b);
    platform::StoreLeI32(e, r->SlotNo);
    platform::StoreLeI32(e + 4, r->Serial);
    e[8] = static_cast<uint8_t>(TBookmarkFlag::bfCurrent);
    b->StoreFlags &= static_cast<uint8_t>(~1u);
    // Calculated fields are computed on fetch only when recalc_on_fetch_ is set.
    if (recalc_on_fetch_) GetCalcFields(buffer);
  }
  if (mode == TGetMode::gmCurrent && result != TGetResult::grOK)
    return TGetResult::grError;
  return result;
}

bool TmtCustomMemTable::FindRecord(bool restart, bool go_forward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  UpdateCursorPos();
  CursorPosChanged();
  bool found;
  {
    StoreLockGuard lock(store_);
    const int32_t saved = cursor_pos_;
    if (go_forward) {
      if (restart) CursorToStart();
      // check_filter is true here, so the user filter applies even when filtered_ is off.
      found = CursorNext(true);
    } else {
      if (restart) CursorToEnd();
      found = CursorPrior(true);
    }
    // When nothing matches, the cursor is restored and no resync or after-scroll event happens.
    if (!found) cursor_pos_ = saved;
  }
  if (found) {
    Resync(platform::TResyncMode{platform::TResyncModeItem::rmExact,
                                 platform::TResyncModeItem::rmCenter});
    SetFound(true);
    DoAfterScroll();
  }
  return found;
}

int32_t TmtCustomMemTable::GetRecordCount() {
  CheckActive();
  // With filtering, the count is found by walking the whole index and testing each row, and the
  // cursor is put back afterwards.
  if (!record_filter_needed_) return current_index_->Count();
  StoreLockGuard lock(store_);
  const int32_t saved = cursor_pos_;
  int32_t count = 0;
  CursorToStart();
  while (CursorNext(false)) ++count;
  cursor_pos_ = saved;
  return count;
}

int32_t TmtCustomMemTable::GetRecNo() {
  if (State() == TDataSetState::dsInactive) return -1;
  TmtRecord* b = Rec(ActiveBuffer());
  // Record numbers are 1-based: IndexPos 0 gives 1. The result is -1 for an empty index or a
  // buffer with no fetch position.
  if (!b || current_index_->Count() == 0 || b->IndexPos < 0) return -1;
  return b->IndexPos + 1;
}

void TmtCustomMemTable::SetRecNoImpl(int32_t value) {
  CheckActive();
  const int32_t current = GetRecNo();
  // The upper bound is the index size including filtered-out rows.
  if (value == current || value < 1 || value > current_index_->Count()) return;
  if (record_filter_needed_) {
    // Filtering makes positions and visible rows differ, so MoveBy steps the difference in visible
    // records; for example, from 2 to 5 it moves by 3.
    MoveBy(value - current);
  } else {
    CheckBrowseMode();
    DoBeforeScroll();
    cursor_pos_ = value - 1;
    Resync({});
    DoAfterScroll();
  }
  CursorPosChanged();
}

int32_t TmtCustomMemTable::PositionOf(TmtRecord* r, int32_t hint) {
  const auto& refs = current_index_->Refs();
  // The hint is checked directly before the index search is used.
  if (hint >= 0 && hint < static_cast<int32_t>(refs.size()) &&
      refs[static_cast<size_t>(hint)] == r)
    return hint;
  return current_index_->SearchRecord(r);
}

void TmtCustomMemTable::InternalSetToRecord(TRecordBuffer buffer) {
  TmtRecord* b = Rec(buffer);
  if (!b) return;
  StoreLockGuard lock(store_);
  // IndexPos -1 marks a buffer with no fetch position, so its bookmark locates the record instead.
  if (b->IndexPos == -1) {
    uint8_t bm[kBookmarkSize];
    GetBookmarkData(buffer, bm);
    InternalGotoBookmark(bm);
    return;
  }
  // The position a buffer was fetched at may have shifted (attached tables
  // insert and delete too): confirm it names the same record.
  TmtRecord* r = store_->StoredRecordOf(b);
  const int32_t pos = r ? PositionOf(r, b->IndexPos) : -1;
  // A record that is gone (a rollback freed it, another table deleted it)
  // or left the index leaves the cursor at its place, but never beyond the
  // end of the index, whose rows may have become fewer meanwhile.
  cursor_pos_ = pos >= 0 ? pos : std::min(b->IndexPos, current_index_->Count());
}

// --- bookmarks ---------------------------------------------------------------

void TmtCustomMemTable::GetBookmarkData(TRecordBuffer buffer, uint8_t* data) {
  // Slot and serial come from the buffer. The generation is the store's at the time of this call,
  // not at fetch.
  const uint8_t* e = BookmarkEntry(Rec(buffer));
  std::memcpy(data, e, 8);
  platform::StoreLeI32(data + 8, store_->DataGeneration());
}

void TmtCustomMemTable::SetBookmarkData(TRecordBuffer buffer,
                                        const uint8_t* data) {
  // Only slot and serial are written; the flag byte is left as it was.
  std::memcpy(BookmarkEntry(Rec(buffer)), data, 8);
}

TBookmarkFlag TmtCustomMemTable::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(BookmarkEntry(Rec(buffer))[8]);
}

void TmtCustomMemTable::SetBookmarkFlag(TRecordBuffer buffer,
                                        TBookmarkFlag flag) {
  BookmarkEntry(Rec(buffer))[8] = static_cast<uint8_t>(flag);
}

bool TmtCustomMemTable::BookmarkValid(const platform::TBookmark& bookmark) {
  if (bookmark.size() != static_cast<size_t>(kBookmarkSize)) return false;
  StoreLockGuard lock(store_);
  // The bookmark is stale if the data generation changed, the slot is empty, or the slot now holds
  // a record with another serial.
  if (platform::LoadLeI32(bookmark.data() + 8) != store_->DataGeneration())
    return false;
  TmtRecord* r = store_->SlotRecord(platform::LoadLeI32(bookmark.data()));
  return r && r->Serial == platform::LoadLeI32(bookmark.data() + 4);
}

int32_t TmtCustomMemTable::CompareBookmarks(const platform::TBookmark& a,
                                            const platform::TBookmark& b) {
  // An invalid bookmark compares equal to anything.
  if (!BookmarkValid(a) || !BookmarkValid(b)) return 0;
  const int32_t sa = platform::LoadLeI32(a.data()),
                sb = platform::LoadLeI32(b.data());
  StoreLockGuard lock(store_);
  // Under another index, records are ordered by key, with ties broken by IndexPos. Otherwise, and
  // as the final fallback, slot order decides; for example, slots 3 and 7 give -1.
  if (current_index_ != indexes_.RowOrderIndex()) {
    TmtRecord* ra = store_->SlotRecord(sa);
    TmtRecord* rb = store_->SlotRecord(sb);
    if (ra && rb) {
      int32_t c = CompareIndexRecords(
          current_index_, current_index_->KeyFields(), ra, rb, false, false);
      if (c == 0)
        c = ra->IndexPos < rb->IndexPos ? -1
                                        : (ra->IndexPos > rb->IndexPos ? 1 : 0);
      if (c != 0) return c < 0 ? -1 : 1;
    }
  }
  return sa < sb ? -1 : sa > sb ? 1 : 0;
}

void TmtCustomMemTable::InternalGotoBookmark(const uint8_t* bookmark) {
  // Only a null bookmark throws.
  if (!bookmark)
    throw EMemTableError(platform::FormatOne(
        kSBookmarkNotFound, std::to_string(kBookmarkNotFoundNumber)));
  platform::TBookmark b(bookmark, bookmark + kBookmarkSize);
  // A stale bookmark, or a record absent from the current index, leaves the cursor where it is.
  if (!BookmarkValid(b)) return;
  StoreLockGuard lock(store_);
  TmtRecord* r = store_->SlotRecord(platform::LoadLeI32(bookmark));
  const int32_t pos = current_index_->SearchRecord(r);
  if (pos >= 0) cursor_pos_ = pos;
}

}  // namespace table_engine
