/*
 * Gives a memory-stream copy of a blob field's value in the active record buffer of a memory
 * table, and writes changes back into that buffer. The constructor checks the writing modes and
 * finds the field's entry in the buffer. When the stored record with the same slot and serial
 * still exists, it also finds that record's entry. It then empties the stream for bmWrite or loads
 * it otherwise. Commit or the destructor passes a changed stream through StoreBlob, which replaces
 * the buffer's block, and then raises deFieldChange.
 */
#include "table_engine/blob_stream.h"

#include "platform/class_library/data_set.h"
#include "table_engine/errors.h"
#include "table_engine/mem_table.h"
#include "table_engine/messages.h"

namespace table_engine {

using platform::TBlobStreamMode;
using platform::TDataSetState;

TmtBlobStream::TmtBlobStream(platform::TBlobField* field, TBlobStreamMode mode)
    : mode_(mode),
      field_(field),
      field_no_(field->FieldNo()),
      table_(static_cast<TmtCustomMemTable*>(field->DataSet())) {
  TmtCommon* store = table_->Store();
  StoreLockGuard lock(store);
  if (mode != TBlobStreamMode::bmRead) {
    if (!table_->IgnoreReadOnly() && field->ReadOnly())
      platform::DatabaseError(
          platform::FormatOne(platform::kSFieldReadOnly, field->DisplayName()));
    if (table_->State() != TDataSetState::dsEdit &&
        table_->State() != TDataSetState::dsInsert)
      platform::DatabaseError(platform::kSNotEditing);
  }
  // With no open cursor, active record or field entry, the stream stays empty with a null
  // buffer_slot_, and Commit later drops any writes.
  if (!table_->IsCursorOpenPublic()) return;
  work_buffer_ = table_->ActiveRecord();
  if (!work_buffer_) return;
  buffer_slot_ = store->FieldValuePtr(work_buffer_, field);
  if (!buffer_slot_) return;
  // The stored record must be the one the buffer came from (same serial);
  // a buffer that leans on a replaced record is refused.
  if (TmtRecord* stored = store->StoredRecordOf(work_buffer_)) {
    stored_slot_ = store->FieldValuePtr(stored, field);
  } else if (work_buffer_->SlotNo >= 0 && buffer_slot_[0] != 0 &&
             GetVarRef(buffer_slot_) == nullptr &&
             mode != TBlobStreamMode::bmWrite) {
    throw EMemTableInvalidRecord(kSInvalidRecord);
  }
  // ClearBlob sets modified_, so a write stream closed with no bytes written still stores a null
  // value.
  if (mode == TBlobStreamMode::bmWrite)
    ClearBlob();
  else
    LoadBlob();
}

TmtBlobStream::~TmtBlobStream() {
  if (!modified_) return;
  try {
    Commit();
  } catch (...) {
    table_->SetPendingBlobError(std::current_exception());
  }
}

void TmtBlobStream::Commit() {
  if (!modified_ || !buffer_slot_) {
    modified_ = false;
    return;
  }
  // Cleared before storing, so the destructor does not try a failed StoreBlob again.
  modified_ = false;
  StoreBlob();
  field_->SetModified(true);
  table_->DataEvent(platform::TDataEvent::deFieldChange,
                    reinterpret_cast<intptr_t>(field_));
}

int32_t TmtBlobStream::Write(const void* buffer, int32_t count) {
  const int32_t n = TMemoryStream::Write(buffer, count);
  // In bmRead, writes change only this copy and are never written back.
  if (mode_ != TBlobStreamMode::bmRead) modified_ = true;
  return n;
}

void TmtBlobStream::ClearBlob() {
  Clear();
  FreeVarBlock(GetVarRef(buffer_slot_));
  SetVarRef(buffer_slot_, nullptr);
  buffer_slot_[0] = 0;
  modified_ = true;
}

void TmtBlobStream::LoadBlob() {
  VarBlock block = GetVarRef(buffer_slot_);
  if (!block) {
    // A null value (flag byte 0) or a buffer with no stored record gives an empty stream;
    // otherwise the value is read from the stored record's block.
    if (buffer_slot_[0] == 0 || !stored_slot_) return;
    block = GetVarRef(stored_slot_);
    if (!block) return;
  }
  const uint32_t len = VarBlockLength(block);
  if (table_->OnDecompressBlobStream()) {
    platform::TMemoryStream packed;
    packed.WriteBuffer(VarBlockData(block), static_cast<int32_t>(len));
    packed.SetPosition(0);
    table_->OnDecompressBlobStream()(table_, packed, *this);
  } else {
    SetSize(len);
    std::memcpy(Memory(), VarBlockData(block), len);
  }
  SetPosition(0);
}

void TmtBlobStream::StoreBlob() {
  FreeVarBlock(GetVarRef(buffer_slot_));
  SetVarRef(buffer_slot_, nullptr);
  buffer_slot_[0] = 0;
  VarBlock block = nullptr;
  if (table_->OnCompressBlobStream()) {
    platform::TMemoryStream packed;
    // The position is restored so the caller's place in the stream survives the event.
    const int64_t pos = Position();
    SetPosition(0);
    table_->OnCompressBlobStream()(table_, *this, packed);
    SetPosition(pos);
    if (packed.Size() > 0)
      block =
          NewVarBlock(packed.Memory(), static_cast<uint32_t>(packed.Size()));
  } else if (Size() > 0) {
    block = NewVarBlock(Memory(), static_cast<uint32_t>(Size()));
  }
  SetVarRef(buffer_slot_, block);
  // An empty stream, or empty compressed output, leaves no block and flag byte 0, that is, a null
  // value.
  buffer_slot_[0] = block ? kValuePresent : 0;
}

}  // namespace table_engine
