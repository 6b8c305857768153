// Editing a table: new records, posting, deleting and cancelling.
#include <algorithm>
#include <cstring>
#include <exception>

#include "platform/class_library/variant.h"
#include "table_engine/errors.h"
#include "table_engine/field_list.h"
#include "table_engine/mem_table.h"
#include "table_engine/messages.h"

namespace table_engine {

using platform::TBookmarkFlag;
using platform::TDataSetState;
using platform::TField;
using platform::TFieldType;
using platform::TRecordBuffer;
using platform::TUpdateStatus;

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

}  // namespace table_engine
