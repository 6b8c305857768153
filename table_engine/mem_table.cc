#include "table_engine/mem_table.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "platform/scope_guard.h"
#include "platform/string_utils.h"
#include "platform/variant.h"
#include "table_engine/blob_stream.h"
#include "table_engine/data_transfer.h"
#include "table_engine/errors.h"
#include "table_engine/field_list.h"
#include "table_engine/filter_binding.h"
#include "table_engine/form_data.h"
#include "table_engine/messages.h"
#include "table_engine/versions.h"

namespace table_engine {

using platform::TBookmarkFlag;
using platform::TDataSetState;
using platform::TField;
using platform::TFieldType;
using platform::TGetMode;
using platform::TGetResult;
using platform::TRecordBuffer;
using platform::TUpdateStatus;

namespace {

constexpr int32_t kBookmarkSize = 12;  // slot, serial, data generation

void PutI32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
int32_t GetI32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

TmtCustomMemTable::TmtCustomMemTable(platform::TComponent* owner)
    : TDataSet(owner), indexes_(this), master_link_(this) {
  NewStore();
  indexes_.NewRowOrderIndex();
  current_index_ = indexes_.RowOrderIndex();
  master_link_.SetOnMasterChange([this] { HandleMasterChange(); });
  master_link_.SetOnMasterDisable([this] { HandleMasterDisable(); });
}

TmtCustomMemTable::~TmtCustomMemTable() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; the table is closed as far as it got.
  }
  FreeMasterKey();
  master_link_.SetDataSource(nullptr);
  store_->Detach(this);
  if (own_store_) {
    own_store_.reset();  // closes attached tables, gives them own stores
  }
}

void TmtCustomMemTable::NewStore() {
  own_store_ = std::make_unique<TmtCommon>(this);
  store_ = own_store_.get();
  attach_index_ = store_->Attach(this);
}

void TmtCustomMemTable::StoreDestroyed() {
  try {
    Close();
  } catch (...) {
  }
  attached_to_ = nullptr;
  NewStore();
  indexes_.Clear();
  indexes_.NewRowOrderIndex();
  current_index_ = indexes_.RowOrderIndex();
}

// --- attaching ---------------------------------------------------------------

void TmtCustomMemTable::SetAttachedTo(TmtCustomMemTable* value) {
  if (value == attached_to_) return;
  if (value == this) throw EMemTableError(kSCantAttachToSelf);
  Close();
  if (attached_to_) {
    store_->Detach(this);
    attached_to_ = nullptr;
    NewStore();
    indexes_.Clear();
    indexes_.NewRowOrderIndex();
    current_index_ = indexes_.RowOrderIndex();
  }
  if (!value) return;
  if (value->AttachedTo()) throw EMemTableError(kSCantAttachToAttachment);
  // Our own store goes; the target's store is shared from now on.
  store_->Detach(this);
  own_store_.reset();
  store_ = value->Store();
  try {
    attach_index_ = store_->Attach(this);
  } catch (...) {
    NewStore();
    throw;
  }
  attached_to_ = value;
  indexes_.Clear();
  indexes_.NewRowOrderIndex();
  current_index_ = indexes_.RowOrderIndex();
  FieldDefs() = value->FieldDefs();
  for (int32_t i = 0; i < value->FieldCount(); ++i) {
    TField* src = value->Fields()[i];
    if (FindField(src->FieldName())) continue;
    std::unique_ptr<TField> f = platform::CreateFieldOfType(src->DataType());
    f->SetFieldName(src->FieldName());
    f->SetSize(src->Size());
    f->SetPrecision(src->Precision());
    f->SetFieldKind(src->FieldKind());
    f->SetRequired(src->Required());
    f->SetReadOnly(src->ReadOnly());
    f->SetDisplayLabel(src->DisplayLabel());
    f->SetDisplayWidth(src->DisplayWidth());
    f->SetEditMask(src->EditMask());
    f->SetDefaultExpression(src->DefaultExpression());
    f->SetVisible(false);
    Fields().Add(std::move(f));
  }
}

void TmtCustomMemTable::SetStandalone(bool v) {
  StoreLockGuard lock(store_);
  if (v == store_->Standalone()) return;
  if (Active()) throw EMemTableError(kSTableMustBeClosed);
  if (attached_to_) throw EMemTableError(kSTableIsAttached);
  store_->SetStandalone(v);
}

void TmtCustomMemTable::SetMasterSource(platform::TDataSource* v) {
  if (v && IsLinkedTo(v))
    platform::DatabaseError(platform::kSSelfRefMasterDetail);
  master_link_.SetDataSource(v);
}

void TmtCustomMemTable::SetFiltered(bool v) {
  if (v == filtered_) return;
  filtered_ = v;
  if (Active() && v && !filter_parser_ && !filter_text_.empty()) {
    SetFilterText(filter_text_);
    UpdateRecordFilterFlag();
    return;
  }
  UpdateRecordFilterFlag();
  if (Active()) First();
}

void TmtCustomMemTable::SetMasterDetailEnabled(bool v) {
  // A plain switch: the cursor stays (the stream formats turn it off and on
  // around a save, which must leave the table as it was).
  if (v == master_detail_enabled_) return;
  master_detail_enabled_ = v;
  UpdateRecordFilterFlag();
}

void TmtCustomMemTable::SetFilteredQuietly(bool v) {
  filtered_ = v;
  UpdateRecordFilterFlag();
}

bool TmtCustomMemTable::MasterDetailInUse() const {
  return master_detail_enabled_ && master_link_.DataSource() != nullptr &&
         !master_link_.FieldNames().empty() &&
         (!detail_fields_.empty() || IndexFieldList().Count() > 0);
}

void TmtCustomMemTable::DetailKeyFields(TmtFieldList& keys) {
  if (!detail_fields_.empty())
    BuildFieldList(this, keys, detail_fields_);
  else
    keys = IndexFieldList();
}

void TmtCustomMemTable::BuildMasterKey() {
  // The key fields carry their options ("Name:C" compares without case);
  // without a detail list the current index's key fields are the key.
  master_key_count_ = 0;
  master_key_index_ = current_index_;
  master_key_valid_ = true;
  master_key_fields_.Clear();
  if (!master_link_.Active() || master_link_.Fields().empty()) return;
  DetailKeyFields(master_key_fields_);
  const int32_t n =
      std::min(master_key_fields_.Count(),
               static_cast<int32_t>(master_link_.Fields().size()));
  if (n <= 0) return;
  StoreLockGuard lock(store_);
  if (!master_key_record_) {
    master_key_record_ = store_->NewRecord();
  } else {
    store_->FreeVarBlocks(master_key_record_);
    store_->ResetRecord(master_key_record_);
  }
  for (int32_t i = 0; i < n; ++i) {
    SetRecordFieldValue(
        master_key_record_, master_key_fields_.Fields(i),
        master_link_.Fields()[static_cast<size_t>(i)]->AsVariant());
  }
  master_key_count_ = n;
}

void TmtCustomMemTable::FreeMasterKey() {
  if (master_key_record_) {
    StoreLockGuard lock(store_);
    store_->FreeRecord(master_key_record_, true, false);
  }
  master_key_record_ = nullptr;
  master_key_count_ = 0;
  master_key_index_ = nullptr;
  master_key_valid_ = false;
  master_key_fields_.Clear();
}

bool TmtCustomMemTable::MatchesMaster() {
  if (!master_link_.Active() || master_link_.Fields().empty()) return true;
  // Built when the master moves; built again here when missing, when the
  // detail list changed, or when the key comes from an index that is no
  // longer current.
  if (!master_key_valid_ ||
      (detail_fields_.empty() && master_key_index_ != current_index_))
    BuildMasterKey();
  if (master_key_count_ <= 0 || !master_key_record_) return true;
  return CompareRecords(this, master_key_fields_, master_key_count_,
                        master_key_record_, filter_buffer_,
                        /*ignore_nulls=*/false, /*partial=*/false,
                        /*mode=*/0) == 0;
}

void TmtCustomMemTable::SetFilterText(const std::string& text) {
  filter_text_ = text;
  FreeFilterParser();
  if (!Active()) return;
  BuildFilterParser(text, filter_options_);
  UpdateRecordFilterFlag();
  if (filtered_) First();
}

void TmtCustomMemTable::SetFilterOptions(platform::TFilterOptions options) {
  if (options == filter_options_) return;
  filter_options_ = options;
  // The options decide the parsed form of the text.
  if (Active() && !filter_text_.empty()) SetFilterText(filter_text_);
}

void TmtCustomMemTable::BuildFilterParser(const std::string& text,
                                          platform::TFilterOptions options) {
  FreeFilterParser();
  DataSetFilterSchema schema(*this);
  filter_parser_ = BuildFilterEvaluator(schema, text, ParserOptionsOf(options));
}

bool TmtCustomMemTable::EvaluateFilter(TmtRecord* r) {
  TmtRecord* saved = eval_record_;
  eval_record_ = r;
  struct Restore {
    TmtRecord** slot;
    TmtRecord* value;
    ~Restore() { *slot = value; }
  } restore{&eval_record_, saved};
  DataSetRecordSource source(*this);
  return filter_parser_->EvaluateFilter(source);
}

// --- changes -----------------------------------------------------------------

void TmtCustomMemTable::MarkModified(bool value) {
  store_->SetDataChanged(value);
  store_->SetUnsavedChanges(store_->UnsavedChanges() || value);
}

void TmtCustomMemTable::BeginTransaction() {
  if (!Active()) return;
  if (store_->EnableVersioning() &&
      store_->VersioningMode() == TmtVersioningMode::mtvmAllSinceCheckPoint)
    store_->EnterTxLevel();
  else
    throw EMemTableError(kSTransactionNeedsVersioning);
}

void TmtCustomMemTable::CommitTransaction() {
  StoreLockGuard lock(store_);
  if (!Active() || store_->TxDepth() <= 0) return;
  store_->CommitLevel();
  store_->LeaveTxLevel();
  store_->RebuildAllIndexes();
  Refresh();
}

void TmtCustomMemTable::RollbackTransaction() {
  StoreLockGuard lock(store_);
  if (!Active() || store_->TxDepth() <= 0) return;
  CheckBrowseMode();
  UpdateCursorPos();
  // The records the rollback takes out of the store are freed only after
  // every index of every table was rebuilt without them, also when a
  // rebuild raises (a comparison handler, a locale the platform cannot
  // compare in): no index is left holding a freed record.
  std::vector<TmtRecord*> rolled_back;
  std::exception_ptr failure;
  try {
    store_->RollbackLevel(rolled_back);
    store_->LeaveTxLevel();
    store_->RebuildAllIndexes();
  } catch (...) {
    failure = std::current_exception();
  }
  for (TmtRecord* r : rolled_back) store_->FreeRecord(r, true, true);
  CursorPosChanged();
  if (failure) {
    // The buffers may show rolled-back values: read again, as far as that
    // goes; the rebuild's failure is the one reported.
    try {
      Refresh();
    } catch (...) {
    }
    std::rethrow_exception(failure);
  }
  Refresh();
}

void TmtCustomMemTable::SetActive(bool value) {
  if (value && activation_suppressed_) return;
  TDataSet::SetActive(value);
}

void TmtCustomMemTable::Loaded() {
  if (design_activation_) {
    TDataSet::Loaded();
    return;
  }
  activation_suppressed_ = true;
  struct Reset {
    bool* f;
    ~Reset() { *f = false; }
  } reset{&activation_suppressed_};
  TDataSet::Loaded();
}

void TmtCustomMemTable::ClearRecords() {
  ReportProgress(0, TmtProgressCode::mtpcEmpty);
  DisableControls();
  {
    auto enable = platform::MakeScopeGuard([&] {
      try {
        EnableControls();
      } catch (...) {
      }
    });
    StoreLockGuard lock(store_);
    store_->EmptyAll();
    if (Active() && State() == TDataSetState::dsBrowse) Resync({});
  }
  ReportProgress(100, TmtProgressCode::mtpcEmpty);
}

void TmtCustomMemTable::LockStore() {
  // Each lock remembers whether it took the store lock, so a change of
  // Standalone in between never unbalances it.
  store_locks_taken_.push_back(store_->Acquire());
  store_->SetStoreBusy(true);
}

void TmtCustomMemTable::UnlockStore() {
  if (store_locks_taken_.empty()) return;  // nothing of ours is held
  const bool taken = store_locks_taken_.back();
  store_locks_taken_.pop_back();
  if (store_locks_taken_.empty()) store_->SetStoreBusy(false);
  store_->Release(taken);
}

void TmtCustomMemTable::ReportProgress(int32_t percent, TmtProgressCode code) {
  if (OnProgress_ && progress_flags_.Contains(code))
    OnProgress_(this, percent, code);
}

void TmtCustomMemTable::DataEvent(platform::TDataEvent event, intptr_t info) {
  // While the store is held busy the links hear nothing; a field change
  // still marks the record modified so that its post is not lost.
  if (store_->StoreBusy()) {
    if (event == platform::TDataEvent::deFieldChange)
      HandleFieldChange(reinterpret_cast<TField*>(info));
    return;
  }
  TDataSet::DataEvent(event, info);
}

// --- store-driven steps -----------------------------------------------------

void TmtCustomMemTable::EmptyForStore() {
  if (Active() && State() != TDataSetState::dsInactive) CheckBrowseMode();
  ClearBuffers();
  DataEvent(platform::TDataEvent::deDataSetChange, 0);
  indexes_.EmptyAll();
  for (int32_t i = 0; i < indexes_.Count(); ++i)
    indexes_.Items(i)->SetInOrder(true);
  cursor_pos_ = -1;
}

void TmtCustomMemTable::RefreshForStore() { Refresh(); }

void TmtCustomMemTable::MaintainForStore(TmtIndexChange kind, int32_t pos_hint,
                                         TmtRecord* new_record,
                                         TmtRecord* old_record,
                                         const std::vector<int32_t>* found,
                                         TmtIndexUndo& undo) {
  const int32_t pos = indexes_.MaintainIndexes(kind, old_record, new_record,
                                               pos_hint, found, undo);
  reposition_pos_ = pos;
  // A record removed before the cursor shifts the cursor back by one, so it
  // stays on the same record (other tables of the store).
  if (kind == TmtIndexChange::kDelete && pos >= 0 && pos_hint < 0 &&
      pos < cursor_pos_)
    --cursor_pos_;
}

// --- cursor ------------------------------------------------------------------

void TmtCustomMemTable::CursorToEnd() { cursor_pos_ = current_index_->Count(); }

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

void TmtCustomMemTable::UpdateRecordFilterFlag() {
  record_filter_needed_ =
      store_->MarkedDeletedCount() > 0 ||
      (filtered_ && (OnFilterRecord() || filter_parser_ != nullptr)) ||
      MasterDetailInUse();
}

bool TmtCustomMemTable::RecordPassesFilter(TmtRecord* r, bool check_filter) {
  if (r->ChangeState == static_cast<uint8_t>(TUpdateStatus::usDeleted))
    return false;
  const bool master_detail = MasterDetailInUse();
  const bool user_filter =
      (filtered_ || check_filter) && (OnFilterRecord() || filter_parser_);
  if (!master_detail && !user_filter) return true;
  // The record under test and the state come back on every exit, errors of
  // the event or of the filter text included.
  struct Restore {
    TmtRecord** slot;
    TmtRecord* value;
    ~Restore() { *slot = value; }
  } restore{&filter_buffer_, filter_buffer_};
  filter_buffer_ = r;
  TempState s(this, TDataSetState::dsFilter);
  RecalcForIndex(r);
  if (master_detail && !MatchesMaster()) return false;
  bool accept = true;
  if (user_filter) {
    if (OnFilterRecord()) OnFilterRecord()(this, accept);
    if (accept && filter_parser_) accept = EvaluateFilter(r);
  }
  return accept;
}

void TmtCustomMemTable::HandleMasterChange() {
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
  if (eval_record_) return eval_record_;
  switch (State()) {
    case TDataSetState::dsBrowse:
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
  return reinterpret_cast<TRecordBuffer>(store_->NewRecord());
}

void TmtCustomMemTable::FreeRecordBuffer(TRecordBuffer& buffer) {
  // A buffer's var blocks are its own (fetching copies none, posting moves
  // them out), so they go with it.
  store_->FreeRecord(Rec(buffer), true, false);
  buffer = nullptr;
}

void TmtCustomMemTable::InternalInitRecord(TRecordBuffer buffer) {
  store_->FreeVarBlocks(Rec(buffer));
  store_->ResetRecord(Rec(buffer));
}

void TmtCustomMemTable::ClearCalcFields(TRecordBuffer buffer) {
  if (store_->CalcAreaSize() > 0)
    std::memset(Rec(buffer)->ValueArea + store_->CalcAreaStart(), 0,
                static_cast<size_t>(store_->CalcAreaSize()));
}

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
    b->IndexPos = cursor_pos_;
    b->SlotNo = r->SlotNo;
    b->Serial = r->Serial;
    b->UserTag = r->UserTag;
    uint8_t* e = BookmarkEntry(b);
    PutI32(e, r->SlotNo);
    PutI32(e + 4, r->Serial);
    e[8] = static_cast<uint8_t>(TBookmarkFlag::bfCurrent);
    b->StoreFlags &= static_cast<uint8_t>(~1u);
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
      found = CursorNext(true);
    } else {
      if (restart) CursorToEnd();
      found = CursorPrior(true);
    }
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
  if (!b || current_index_->Count() == 0 || b->IndexPos < 0) return -1;
  return b->IndexPos + 1;
}

void TmtCustomMemTable::SetRecNoImpl(int32_t value) {
  CheckActive();
  const int32_t current = GetRecNo();
  if (value == current || value < 1 || value > current_index_->Count()) return;
  if (record_filter_needed_) {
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
  if (hint >= 0 && hint < static_cast<int32_t>(refs.size()) &&
      refs[static_cast<size_t>(hint)] == r)
    return hint;
  return current_index_->SearchRecord(r);
}

void TmtCustomMemTable::InternalSetToRecord(TRecordBuffer buffer) {
  TmtRecord* b = Rec(buffer);
  if (!b) return;
  StoreLockGuard lock(store_);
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
  const uint8_t* e = BookmarkEntry(Rec(buffer));
  std::memcpy(data, e, 8);
  PutI32(data + 8, store_->DataGeneration());
}

void TmtCustomMemTable::SetBookmarkData(TRecordBuffer buffer,
                                        const uint8_t* data) {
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
  if (GetI32(bookmark.data() + 8) != store_->DataGeneration()) return false;
  TmtRecord* r = store_->SlotRecord(GetI32(bookmark.data()));
  return r && r->Serial == GetI32(bookmark.data() + 4);
}

int32_t TmtCustomMemTable::CompareBookmarks(const platform::TBookmark& a,
                                            const platform::TBookmark& b) {
  if (!BookmarkValid(a) || !BookmarkValid(b)) return 0;
  const int32_t sa = GetI32(a.data()), sb = GetI32(b.data());
  StoreLockGuard lock(store_);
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
  if (!bookmark)
    throw EMemTableError(platform::FormatOne(
        kSBookmarkNotFound, std::to_string(kBookmarkNotFoundNumber)));
  platform::TBookmark b(bookmark, bookmark + kBookmarkSize);
  if (!BookmarkValid(b)) return;
  StoreLockGuard lock(store_);
  TmtRecord* r = store_->SlotRecord(GetI32(bookmark));
  const int32_t pos = current_index_->SearchRecord(r);
  if (pos >= 0) cursor_pos_ = pos;
}

// --- editing -----------------------------------------------------------------

void TmtCustomMemTable::DoBeforeInsert() {
  insert_pos_ = RecNo();
  TDataSet::DoBeforeInsert();
}

void TmtCustomMemTable::DoOnNewRecord() {
  // Master key values go into the detail key fields.
  if (master_link_.Active() && !master_link_.Fields().empty()) {
    TmtFieldList keys;
    DetailKeyFields(keys);
    const int32_t n = std::min(
        keys.Count(), static_cast<int32_t>(master_link_.Fields().size()));
    for (int32_t i = 0; i < n; ++i)
      keys.Fields(i)->SetAsVariant(
          master_link_.Fields()[static_cast<size_t>(i)]->AsVariant());
  }
  for (int32_t i = 0; i < FieldCount(); ++i) {
    TField* f = Fields()[i];
    if (f->DataType() != TFieldType::ftLargeint &&
        !f->DefaultExpression().empty())
      f->SetAsVariant(platform::Variant(f->DefaultExpression()));
  }
  TDataSet::DoOnNewRecord();
  // The auto-increment value is assigned after the user's OnNewRecord.
  if (auto_inc_field_ && !ignore_auto_inc_population_) {
    StoreLockGuard lock(store_);
    const int32_t next = store_->NextAutoInc();
    uint8_t* slot = store_->FieldValuePtr(ActiveRecord(), auto_inc_field_);
    if (slot && store_->SlotValueSize(auto_inc_field_) >= 4) {
      slot[0] = kValuePresent;
      std::memcpy(slot + 1, &next, 4);
    }
  }
}

void TmtCustomMemTable::DoBeforePost() {
  if (pending_blob_error_) {
    // A blob value of this edit could not be stored: the edit must not be
    // posted without it.
    std::exception_ptr e = pending_blob_error_;
    pending_blob_error_ = nullptr;
    std::rethrow_exception(e);
  }
  TDataSet::DoBeforePost();
  if (auto_inc_field_) {
    StoreLockGuard lock(store_);
    uint8_t* slot = store_->FieldValuePtr(ActiveRecord(), auto_inc_field_);
    if (slot && slot[0] != 0 && store_->SlotValueSize(auto_inc_field_) >= 4) {
      int32_t v;
      std::memcpy(&v, slot + 1, 4);
      store_->TrackAutoInc(v);
    }
  }
}

TmtRecord* TmtCustomMemTable::StoredRecordOfBuffer(TmtRecord* buffer) {
  TmtRecord* r = store_->StoredRecordOf(buffer);
  // A record deleted since the fetch (kept in its slot, marked, when
  // versioning is on) is gone as much as a freed one: an edit posted onto it
  // would bring it back into the sorted indexes.
  if (!r || r->ChangeState == static_cast<uint8_t>(TUpdateStatus::usDeleted))
    throw EMemTableInvalidRecord(kSInvalidRecord);
  return r;
}

void TmtCustomMemTable::InternalPost() {
  TDataSet::InternalPost();  // required fields
  StoreLockGuard lock(store_);
  TmtRecord* b = Rec(RawActiveBuffer());
  if (State() == TDataSetState::dsEdit) {
    PostEdit(b);
  } else {
    indexes_.CheckUnique(b, nullptr);
    // The new stored record takes the buffer's var blocks over (the buffer
    // would free its copies right away). The indexes take it before the
    // store does: when their maintenance raises (and is undone), nothing
    // has changed, and the buffer gets its values back.
    TmtRecord* r = store_->DuplicateRecord(b, false);
    store_->MoveVarBlocks(b, r);
    r->TxLevel = store_->TxDepth();
    const bool append =
        GetBookmarkFlag(RawActiveBuffer()) == TBookmarkFlag::bfEOF;
    try {
      store_->NotifyIndexes(this, 0, append ? -1 : insert_pos_, r, nullptr);
    } catch (...) {
      store_->MoveVarBlocks(r, b);
      store_->FreeRecord(r, true, false);
      throw;
    }
    try {
      store_->AddToStore(r);
    } catch (const EMemTableFatalError&) {
      MarkModified(true);  // the record has been added (serial limit)
      throw;
    }
    MarkModified(true);
  }
  store_->ClearFieldChangeMarks();
}

void TmtCustomMemTable::PostEdit(TmtRecord* b) {
  // The record the buffer came from, never "the record at the cursor".
  TmtRecord* r = StoredRecordOfBuffer(b);
  const int32_t pos = PositionOf(r, b->IndexPos);
  if (pos >= 0) cursor_pos_ = pos;
  // A post that changed no field leaves the record as it is: its values,
  // versions and level (it made no change a rollback of the transaction
  // could undo), and its place in every index. The buffer's copy of the
  // values may be older than the record (a rollback through another table
  // since the fetch); writing it back would be a change nothing undoes.
  if (!Modified()) {
    reposition_pos_ = pos;
    return;
  }
  indexes_.CheckUnique(b, r);
  // The versions are the stored record's as they stand now (another table
  // may have changed them since the buffer was fetched).
  b->ChangeState = r->ChangeState;
  b->OlderVersion = r->OlderVersion;
  b->TxLevel = store_->TxDepth();
  TmtRecord* older = nullptr;
  if (store_->EnableVersioning() &&
      (store_->VersioningMode() == TmtVersioningMode::mtvmAllSinceCheckPoint ||
       b->ChangeState == static_cast<uint8_t>(TUpdateStatus::usUnmodified))) {
    older = store_->DuplicateRecord(r, true);
    older->StoreFlags |= 1;
  }
  try {
    store_->NotifyIndexes(this, 1, pos, b, r);
  } catch (...) {
    // Undone in every index; the kept version is not needed.
    store_->FreeRecord(older, true, false);
    throw;
  }
  if (older) {
    b->ChangeState = static_cast<uint8_t>(TUpdateStatus::usModified);
    b->OlderVersion = older;
  }
  MarkModified(true);
  store_->TransferRecord(b, r);
  r->StoreFlags |= 1;
}

void TmtCustomMemTable::InternalAddRecord(TRecordBuffer buffer, bool append) {
  StoreLockGuard lock(store_);
  indexes_.CheckUnique(Rec(buffer), nullptr);
  TmtRecord* r = store_->DuplicateRecord(Rec(buffer), true);
  try {
    store_->NotifyIndexes(this, 0, append ? -1 : cursor_pos_ + 1, r, nullptr);
  } catch (...) {
    store_->FreeRecord(r, true, false);  // undone in every index
    throw;
  }
  r->TxLevel = store_->TxDepth();
  r->StoreFlags |= 1;
  MarkModified(true);
  store_->AddToStore(r);
}

void TmtCustomMemTable::InternalDelete() {
  StoreLockGuard lock(store_);
  TmtRecord* b = Rec(RawActiveBuffer());
  TmtRecord* r = StoredRecordOfBuffer(b);
  const int32_t pos = PositionOf(r, b->IndexPos);
  store_->NotifyIndexes(this, 2, pos, nullptr, r);
  if (store_->EnableVersioning()) {
    r->OlderVersion = store_->DuplicateRecord(r, true);
    r->OlderVersion->StoreFlags |= 1;
    r->ChangeState = static_cast<uint8_t>(TUpdateStatus::usDeleted);
    r->TxLevel = store_->TxDepth();
    store_->IncMarkedDeletedCount();
    UpdateRecordFilterFlag();
  } else {
    store_->DiscardRecord(r);
  }
  if (pos >= 0) cursor_pos_ = pos;
  MarkModified(true);
}

void TmtCustomMemTable::InternalCancel() {
  pending_blob_error_ = nullptr;
  store_->ClearFieldChangeMarks();
}

void TmtCustomMemTable::DoAfterPost() {
  if (attached_auto_refresh_) store_->RefreshOthers(this);
  if (auto_reposition_ && reposition_pos_ >= 0) {
    cursor_pos_ = reposition_pos_;
    reposition_pos_ = -1;
    Resync({});
  }
  TDataSet::DoAfterPost();
}

void TmtCustomMemTable::DoAfterDelete() {
  if (attached_auto_refresh_) store_->RefreshOthers(this);
  TDataSet::DoAfterDelete();
}

TUpdateStatus TmtCustomMemTable::GetUpdateStatus() {
  TmtRecord* r = Active() ? ActiveRecord() : nullptr;
  if (!r) return TDataSet::GetUpdateStatus();
  return static_cast<TUpdateStatus>(r->ChangeState);
}

// --- open and close ----------------------------------------------------------

void TmtCustomMemTable::FindAutoIncField() {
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
  if (attached_to_) {
    FieldDefs() = attached_to_->FieldDefs();
  } else if (FieldCount() > 0 && !DefaultFields()) {
    InitFieldDefsFromFields();
  }
}

void TmtCustomMemTable::InternalOpen() {
  if (attached_to_ && !attached_to_->Active()) attached_to_->Open();
  StoreLockGuard lock(store_);
  InternalInitFieldDefs();
  SetDefaultFields(FieldCount() == 0);
  if (DefaultFields()) {
    if (FieldDefs().Count() == 0) throw EMemTableError(kSNoFields);
    CreateFields();
  }
  SetBookmarkSize(kBookmarkSize);
  BindFields(true);
  FindAutoIncField();
  if (!attached_to_) {
    store_->ResetLastAutoInc();
    store_->LayoutFields();
  }
  cursor_open_ = true;
  cursor_pos_ = -1;
  reposition_pos_ = -1;
  current_index_ = indexes_.RowOrderIndex();
  RecreateIndexes();
  indexes_.RebuildAll();
  UpdateRecordFilterFlag();
  before_close_done_ = false;
}

void TmtCustomMemTable::DoAfterOpen() {
  if (!in_after_open_) {
    in_after_open_ = true;
    struct Reset {
      bool* f;
      ~Reset() { *f = false; }
    } reset{&in_after_open_};
    indexes_.InvalidateAll();
    SyncIndexes();
    ApplyStoredIndexName();
    LoadFormData(*this);
    LoadPersistent(*this);
    if (!filter_text_.empty()) {
      BuildFilterParser(filter_text_, filter_options_);
      UpdateRecordFilterFlag();
      if (filtered_) First();
    }
  }
  TDataSet::DoAfterOpen();
}

void TmtCustomMemTable::DoBeforeClose() {
  if (IsEditState()) Cancel();
  if (!before_close_done_) SavePersistent(*this);
  if (!before_close_done_) TDataSet::DoBeforeClose();
  before_close_done_ = true;
}

void TmtCustomMemTable::InternalClose() {
  if (!before_close_done_) DoBeforeClose();
  FreeFilterParser();
  FreeMasterKey();
  {
    StoreLockGuard lock(store_);
    if (!attached_to_) {
      store_->EmptyAll();
      store_->CloseOthers(this);
    }
  }
  cursor_pos_ = -1;
  indexes_.Clear();
  current_index_ = indexes_.RowOrderIndex();
  cursor_open_ = false;
  BindFields(false);
  auto_inc_field_ = nullptr;
  pending_blob_error_ = nullptr;
  if (DefaultFields()) DestroyFields();
}

// --- field data --------------------------------------------------------------

namespace {

constexpr TmtCustomStreamFormat* TmtTransferSettings::*kFormatRoles[] = {
    &TmtTransferSettings::DefaultFormat, &TmtTransferSettings::PersistentFormat,
    &TmtTransferSettings::FormFormat, &TmtTransferSettings::CommaTextFormat,
    &TmtTransferSettings::AllDataFormat};

}  // namespace

void TmtCustomMemTable::SetFormatRole(
    TmtCustomStreamFormat* TmtTransferSettings::*role,
    TmtCustomStreamFormat* v) {
  TmtCustomStreamFormat* old = transfer_.*role;
  if (v == old) return;
  transfer_.*role = v;
  if (v) FreeNotification(v);
  if (!old) return;
  for (auto other : kFormatRoles)
    if (transfer_.*other == old) return;
  RemoveFreeNotification(old);
}

void TmtCustomMemTable::SetDefaultFormat(TmtCustomStreamFormat* v) {
  SetFormatRole(&TmtTransferSettings::DefaultFormat, v);
}
void TmtCustomMemTable::SetPersistentFormat(TmtCustomStreamFormat* v) {
  SetFormatRole(&TmtTransferSettings::PersistentFormat, v);
}
void TmtCustomMemTable::SetFormFormat(TmtCustomStreamFormat* v) {
  SetFormatRole(&TmtTransferSettings::FormFormat, v);
}
void TmtCustomMemTable::SetCommaTextFormat(TmtCustomStreamFormat* v) {
  SetFormatRole(&TmtTransferSettings::CommaTextFormat, v);
}
void TmtCustomMemTable::SetAllDataFormat(TmtCustomStreamFormat* v) {
  SetFormatRole(&TmtTransferSettings::AllDataFormat, v);
}

void TmtCustomMemTable::SetDeltaHandler(TmtCustomDeltaHandler* v) {
  if (v == delta_handler_) return;
  // The handler named here always serves this table (a handler that moves
  // to another table or goes away makes this table forget it), so clearing
  // its table clears this reference too.
  if (delta_handler_) delta_handler_->SetDataSet(nullptr);
  delta_handler_ = v;
  if (v) v->SetDataSet(this);
}

void TmtCustomMemTable::Notification(platform::TComponent* component,
                                     platform::TOperation operation) {
  TDataSet::Notification(component, operation);
  if (operation != platform::TOperation::opRemove) return;
  if (component == this) {
    try {
      Close();
    } catch (...) {
      // Going away regardless; the close got as far as it could.
    }
    return;
  }
  if (component == attached_to_) attached_to_ = nullptr;
  if (component == delta_handler_) {
    delta_handler_->SetDataSet(nullptr);
    delta_handler_ = nullptr;
  }
  for (auto role : kFormatRoles)
    if (transfer_.*role == component) transfer_.*role = nullptr;
}

void TmtCustomMemTable::SetBlockReadSize(int32_t value) {
  if (value == BlockReadSize()) return;
  if (value > 0 || value < -1) {
    TDataSet::SetBlockReadSize(value);
    return;
  }
  TDataSet::SetBlockReadSize(0);
  if (!Active()) return;
  CursorPosChanged();
  Resync({});
}

bool TmtCustomMemTable::PeekFieldData(const TField* field, bool* present,
                                      const uint8_t** data, int32_t* size) {
  if (!cursor_open_) return false;
  const int32_t p = field->FieldNo() - 1;
  if (p < 0 || p >= store_->StoreFieldCount()) return false;
  if (!ReadsOwnBuffer(store_->FieldFlags(p))) return false;
  if (State() == TDataSetState::dsBrowse && !HasRecord()) return false;
  const TmtRecord* r = Rec(RawActiveBuffer());
  const int32_t offset = store_->FieldOffsets(p);
  if (!r || !r->ValueArea || offset < 0) return false;
  const uint8_t* slot = r->ValueArea + offset;
  *present = slot[0] != 0;
  *data = slot + 1;
  *size = store_->StorageSizes(p);
  return true;
}

bool TmtCustomMemTable::GetFieldData(const TField* field, void* buffer) {
  if (!cursor_open_) return false;
  const int32_t no = field->FieldNo();
  const uint8_t flags = no >= 1 && no <= store_->StoreFieldCount()
                            ? store_->FieldFlags(no - 1)
                            : static_cast<uint8_t>(0);
  const bool own_buffer = ReadsOwnBuffer(flags);
  std::optional<StoreLockGuard> lock;
  if (!own_buffer) lock.emplace(store_);
  TmtRecord* r = ActiveRecord();
  uint8_t* slot = store_->FieldValuePtr(r, field);
  if (!slot) return false;
  if (slot[0] == 0) return false;
  const int32_t size = FieldStorageSize(field->DataType(), field->Size());
  if (flags & ffVarLength) {
    VarBlock block = GetVarRef(slot);
    if (!block) {
      if (r->SlotNo >= 0) {
        // The value is the stored record's; it must be the same record.
        TmtRecord* stored = store_->StoredRecordOf(r);
        if (!stored) throw EMemTableInvalidRecord(kSInvalidRecord);
        block = GetVarRef(store_->FieldValuePtr(stored, field));
      } else if (buffer) {
        throw EMemTableInvalidRecord(kSInvalidRecord);
      }
    }
    if (buffer && block && !platform::IsBlobFieldType(field->DataType())) {
      uint8_t* out = static_cast<uint8_t*>(buffer);
      const uint8_t* data = VarBlockData(block);
      uint32_t len = VarBlockLength(block);
      std::vector<uint8_t> plain;
      if ((flags & ffCompressed) && store_->OwnerTable()->OnDecompressField()) {
        plain.assign(data, data + len);
        store_->OwnerTable()->OnDecompressField()(
            store_->OwnerTable(), const_cast<TField*>(field), plain);
        data = plain.data();
        len = static_cast<uint32_t>(plain.size());
      }
      // Never more than the field's buffer holds; the rest reads as zero.
      const uint32_t n = std::min<uint32_t>(len, static_cast<uint32_t>(size));
      if (n) std::memcpy(out, data, n);
      if (n < static_cast<uint32_t>(size))
        std::memset(out + n, 0, static_cast<size_t>(size) - n);
    }
  } else if (buffer && size > 0) {
    // Never more than the slot holds, never more than the buffer takes.
    const int32_t n = std::min(size, store_->SlotValueSize(field));
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (n > 0) std::memcpy(out, slot + 1, static_cast<size_t>(n));
    if (n < size)
      std::memset(out + std::max(n, 0), 0,
                  static_cast<size_t>(size - std::max(n, 0)));
  }
  return true;
}

void TmtCustomMemTable::StoreVarValue(TmtRecord*, TField* field, uint8_t* entry,
                                      const uint8_t* data, int32_t size,
                                      uint8_t flags) {
  std::vector<uint8_t> bytes;
  if (flags & ffCompressed) {
    if (store_->OwnerTable()->OnCompressField()) {
      bytes.assign(data, data + size);
      store_->OwnerTable()->OnCompressField()(store_->OwnerTable(), field,
                                              bytes);
    } else if (field->DataType() == TFieldType::ftString ||
               field->DataType() == TFieldType::ftFixedChar) {
      const size_t n = strnlen(reinterpret_cast<const char*>(data),
                               static_cast<size_t>(size > 0 ? size - 1 : 0));
      bytes.assign(data, data + n);
      bytes.push_back(0);
    } else {
      bytes.assign(data, data + size);
    }
  } else {
    bytes.assign(data, data + size);
  }
  VarBlock nb = NewVarBlock(bytes.data(), static_cast<uint32_t>(bytes.size()));
  FreeVarBlock(GetVarRef(entry));
  SetVarRef(entry, nb);
}

void TmtCustomMemTable::SetFieldData(TField* field, const void* buffer) {
  if (!cursor_open_) return;
  {
    StoreLockGuard lock(store_);
    switch (State()) {
      case TDataSetState::dsEdit:
      case TDataSetState::dsInsert:
      case TDataSetState::dsSetKey:
      case TDataSetState::dsCalcFields:
      case TDataSetState::dsFilter:
      case TDataSetState::dsNewValue:
      case TDataSetState::dsInternalCalc:
        break;
      default:
        platform::DatabaseError(platform::kSNotEditing, this);
    }
    TmtRecord* r = ActiveRecord();
    uint8_t* slot = store_->FieldValuePtr(r, field);
    if (!slot) return;
    if (!ignore_read_only_ && (read_only_ || field->ReadOnly()) &&
        State() != TDataSetState::dsSetKey)
      platform::DatabaseError(
          platform::FormatOne(platform::kSFieldReadOnly, field->DisplayName()));
    // Validation runs before anything changes: a raising validator leaves
    // the field as it was.
    const platform::TFieldKind kind = field->FieldKind();
    if (kind == platform::TFieldKind::fkData ||
        kind == platform::TFieldKind::fkCalculated ||
        kind == platform::TFieldKind::fkInternalCalc)
      field->Validate(buffer);
    const int32_t no = field->FieldNo();
    const uint8_t flags =
        no >= 1 ? store_->FieldFlags(no - 1) : static_cast<uint8_t>(0);
    const int32_t size = FieldStorageSize(field->DataType(), field->Size());
    if (flags & ffVarLength) {
      if (buffer) {
        StoreVarValue(r, field, slot, static_cast<const uint8_t*>(buffer), size,
                      flags);
      } else {
        FreeVarBlock(GetVarRef(slot));
        SetVarRef(slot, nullptr);
      }
    } else if (buffer && size > 0) {
      const int32_t room = store_->SlotValueSize(field);
      const int32_t n = std::min(size, room);
      if (n > 0) std::memcpy(slot + 1, buffer, static_cast<size_t>(n));
      if (n < room)
        std::memset(slot + 1 + std::max(n, 0), 0,
                    static_cast<size_t>(room - std::max(n, 0)));
    }
    slot[0] = buffer ? kValuePresent : 0;
    if (no >= 1) store_->MarkFieldChanged(no);
  }
  const TDataSetState s = State();
  if (s != TDataSetState::dsCalcFields && s != TDataSetState::dsFilter &&
      s != TDataSetState::dsNewValue)
    DataEvent(platform::TDataEvent::deFieldChange,
              reinterpret_cast<intptr_t>(field));
}

void TmtCustomMemTable::SetRecordFieldValue(TmtRecord* record, TField* field,
                                            const platform::Variant& value) {
  StoreLockGuard lock(store_);
  uint8_t* slot = store_->FieldValuePtr(record, field);
  if (!slot) return;
  const int32_t no = field->FieldNo();
  const uint8_t flags =
      no >= 1 ? store_->FieldFlags(no - 1) : static_cast<uint8_t>(0);
  const int32_t size = FieldStorageSize(field->DataType(), field->Size());
  const bool var = (flags & ffVarLength) != 0;
  if (value.IsNull() || value.IsEmpty()) {
    slot[0] = 0;
    if (var) {
      FreeVarBlock(GetVarRef(slot));
      SetVarRef(slot, nullptr);
    } else if (store_->SlotValueSize(field) > 0) {
      std::memset(slot + 1, 0,
                  static_cast<size_t>(store_->SlotValueSize(field)));
    }
    return;
  }
  platform::VariantContext ctx;
  ctx.settings = &FormatSettings();
  std::vector<uint8_t> buf(static_cast<size_t>(std::max(size, 0)) + 8, 0);
  auto put = [&buf](const void* p, size_t n) { std::memcpy(buf.data(), p, n); };
  bool has_bytes = true;
  switch (field->DataType()) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftGuid: {
      const std::string s = value.AsString(ctx);
      put(s.data(), std::min(s.size(), static_cast<size_t>(size - 1)));
      break;
    }
    case TFieldType::ftSmallint:
    case TFieldType::ftWord: {
      const uint16_t v = static_cast<uint16_t>(value.AsInteger(ctx));
      put(&v, 2);
      break;
    }
    case TFieldType::ftInteger:
    case TFieldType::ftAutoInc: {
      const int32_t v = value.AsInteger(ctx);
      put(&v, 4);
      break;
    }
    case TFieldType::ftLargeint: {
      const double d = value.AsDouble(ctx);
      if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0))
        throw platform::ERangeError(
            "Overflow while converting variant into "
            "field '" +
            field->DisplayName() + "'");
      const int64_t v = static_cast<int64_t>(d);
      put(&v, 8);
      break;
    }
    case TFieldType::ftBoolean: {
      const int16_t v = value.AsBoolean(ctx) ? 1 : 0;
      put(&v, 2);
      break;
    }
    case TFieldType::ftFloat:
    case TFieldType::ftCurrency: {
      const double v = value.AsDouble(ctx);
      put(&v, 8);
      break;
    }
    case TFieldType::ftBCD: {
      platform::TBcd b;
      if (!platform::CurrToBCD(value.AsCurrency(ctx), b, field->Precision(),
                               field->Size()))
        throw platform::EBcdOverflowException(platform::kSBcdOverflow);
      put(&b, sizeof b);
      break;
    }
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime: {
      const platform::TVarType vt = value.VarType();
      platform::TDateTime dt;
      if (vt == platform::varSmallint || vt == platform::varInteger ||
          vt == platform::varSingle || vt == platform::varDouble ||
          vt == platform::varDate || vt == platform::varInt64)
        dt = value.AsDate(ctx);
      else
        dt = platform::StrToDateTime(value.AsString(ctx), FormatSettings());
      const platform::TTimeStamp ts = platform::DateTimeToTimeStamp(dt);
      if (field->DataType() == TFieldType::ftDate) {
        put(&ts.Date, 4);
      } else if (field->DataType() == TFieldType::ftTime) {
        put(&ts.Time, 4);
      } else {
        const double ms = static_cast<double>(platform::TimeStampToMSecs(ts));
        put(&ms, 8);
      }
      break;
    }
    case TFieldType::ftTimeStamp: {
      const platform::TSQLTimeStamp t =
          platform::DateTimeToSQLTimeStamp(value.AsDate(ctx));
      uint8_t* p = buf.data();
      std::memcpy(p, &t.Year, 2);
      std::memcpy(p + 2, &t.Month, 2);
      std::memcpy(p + 4, &t.Day, 2);
      std::memcpy(p + 6, &t.Hour, 2);
      std::memcpy(p + 8, &t.Minute, 2);
      std::memcpy(p + 10, &t.Second, 2);
      std::memcpy(p + 12, &t.Fractions, 4);
      break;
    }
    default:
      has_bytes = false;  // present, no value bytes
  }
  slot[0] = kValuePresent;
  if (!has_bytes) return;
  if (var) {
    StoreVarValue(record, field, slot, buf.data(), size, flags);
  } else if (size > 0) {
    const int32_t n = std::min(size, store_->SlotValueSize(field));
    if (n > 0) std::memcpy(slot + 1, buf.data(), static_cast<size_t>(n));
  }
  if (no >= 1) store_->MarkFieldChanged(no);
}

void TmtCustomMemTable::SetRecordFieldValues(TmtRecord* record,
                                             const std::string& field_names,
                                             const platform::Variant& values) {
  // The names go through the field-list builder, so key names may carry
  // option letters ("CODE:C").
  TmtFieldList list;
  BuildFieldList(this, list, field_names);
  if (values.IsArray() && platform::VarArrayDimCount(values) > 1)
    throw EMemTableError(kSValuesDimension);
  if (!values.IsArray() && list.Count() > 1)
    throw EMemTableError(kSMoreFieldsThanValues);
  if (list.Count() == 0) throw EMemTableError(kSNoFields);
  if (!values.IsArray()) {
    SetRecordFieldValue(record, list.Fields(0), values);
    return;
  }
  // An array shorter than the list would leave key fields without a value.
  const int32_t low = values.ArrayLowBound();
  if (values.ArrayHighBound() - low + 1 < list.Count())
    throw EMemTableError(kSMoreFieldsThanValues);
  for (int32_t i = 0; i < list.Count(); ++i)
    SetRecordFieldValue(record, list.Fields(i), values.Element(low + i));
}

bool TmtCustomMemTable::GetIntegerByNumber(TmtRecord* r, int32_t field_no,
                                           int32_t* value) {
  StoreLockGuard lock(store_);
  *value = 0;
  if (!r || field_no < 1 || field_no > store_->StoreFieldCount()) return false;
  if (store_->StorageSizes(field_no - 1) < 4) return false;
  const uint8_t* slot = r->ValueArea + store_->FieldOffsets(field_no - 1);
  if (slot[0] == 0) return false;
  std::memcpy(value, slot + 1, 4);
  return true;
}

void TmtCustomMemTable::SetIntegerByNumber(TmtRecord* r, int32_t field_no,
                                           int32_t value) {
  StoreLockGuard lock(store_);
  if (!r || field_no < 1 || field_no > store_->StoreFieldCount()) return;
  if (store_->StorageSizes(field_no - 1) < 4) return;
  uint8_t* slot = r->ValueArea + store_->FieldOffsets(field_no - 1);
  slot[0] = kValuePresent;
  std::memcpy(slot + 1, &value, 4);
}

std::unique_ptr<platform::TStream> TmtCustomMemTable::CreateBlobStream(
    TField* field, platform::TBlobStreamMode mode) {
  if (!field || !field->IsBlob())
    throw platform::EInvalidCast(kSInvalidClassTypecast);
  return std::make_unique<TmtBlobStream>(
      static_cast<platform::TBlobField*>(field), mode);
}

void TmtCustomMemTable::CloseBlob(TField* field) {
  if (cursor_pos_ >= 0 && cursor_pos_ < current_index_->Count() &&
      (State() == TDataSetState::dsInactive ||
       State() == TDataSetState::dsEdit))
    return;
  if (!field->IsBlob()) return;
  StoreLockGuard lock(store_);
  uint8_t* slot = store_->FieldValuePtr(Rec(ActiveBuffer()), field);
  if (!slot) return;
  FreeVarBlock(GetVarRef(slot));
  SetVarRef(slot, nullptr);
  slot[0] = 0;
}

}  // namespace table_engine
