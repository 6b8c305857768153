// Field data of a table: its stream formats and delta handler, reading and
// writing field values of records, and blob streams.
#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/class_library/variant.h"
#include "table_engine/blob_stream.h"
#include "table_engine/errors.h"
#include "table_engine/field_list.h"
#include "table_engine/mem_table.h"
#include "table_engine/messages.h"
#include "table_engine/stream_format.h"
#include "table_engine/versions.h"

namespace table_engine {

using platform::TDataSetState;
using platform::TField;
using platform::TFieldType;

// --- field data --------------------------------------------------------------

namespace {

// Member pointers to the five format roles of the transfer settings. SetFormatRole and
// Notification walk this table so that one format object can fill several roles at once.
constexpr TmtCustomStreamFormat* TmtTransferSettings::*kFormatRoles[] = {
    &TmtTransferSettings::DefaultFormat, &TmtTransferSettings::PersistentFormat,
    &TmtTransferSettings::FormFormat, &TmtTransferSettings::CommaTextFormat,
    &TmtTransferSettings::AllDataFormat};

}  // namespace

// Points one role at v. The free notification on the old format is dropped only when no other role
// still names it. For example, a format set as both DefaultFormat and PersistentFormat keeps its
// notification after DefaultFormat is cleared.
void TmtCustomMemTable::SetFormatRole(
    TmtCustomStreamFormat* TmtTransferSettings::*role,
    TmtCustomStreamFormat* v) {
  TmtCustomStreamFormat* old = transfer_.*role;
  if (v == old) return;
  transfer_.*role = v;
  // Registers for removal notice, so Notification can clear every role that still holds v when v
  // goes away.
  if (v) FreeNotification(v);
  if (!old) return;
  // Another role still uses old, so its notification must stay in place.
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
  // Setting the same handler again returns before anything is unlinked; otherwise the old handler
  // would lose its table.
  if (v == delta_handler_) return;
  // The handler named here always serves this table (a handler that moves
  // to another table or goes away makes this table forget it), so clearing
  // its table clears this reference too.
  if (delta_handler_) delta_handler_->SetDataSet(nullptr);
  delta_handler_ = v;
  if (v) v->SetDataSet(this);
}

// On removal of this table itself, the table is closed. For any other component, every reference
// this table holds to it is dropped: the attached table, the delta handler and each format role.
void TmtCustomMemTable::Notification(platform::TComponent* component,
                                     platform::TOperation operation) {
  TDataSet::Notification(component, operation);
  if (operation != platform::TOperation::opRemove) return;
  if (component == this) {
    try {
      // Close may raise part way; the exception is swallowed so that the removal itself still
      // completes.
      Close();
    } catch (...) {
      // Going away regardless; the close got as far as it could.
    }
    return;
  }
  if (component == attached_to_) attached_to_ = nullptr;
  if (component == delta_handler_) {
    // The handler's own link back to this table is cleared before the table forgets the handler,
    // so neither side keeps a stale pointer.
    delta_handler_->SetDataSet(nullptr);
    delta_handler_ = nullptr;
  }
  // Every role is checked, not just the first match, because one format may fill several roles.
  for (auto role : kFormatRoles)
    if (transfer_.*role == component) transfer_.*role = nullptr;
}

// Values above 0 or below -1 go to the base data set unchanged. Both 0 and -1 store 0; for
// example, -1 becomes 0. An active table then recomputes its cursor and resyncs its buffers.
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

// Gives a read-only view into the active record's slot without copying. Byte 0 of the slot is the
// presence flag, the value bytes follow, and their size comes from StorageSizes. On false the
// outputs are left untouched.
bool TmtCustomMemTable::PeekFieldData(const TField* field, bool* present,
                                      const uint8_t** data, int32_t* size) {
  if (!cursor_open_) return false;
  // FieldNo is 1-based while the store's arrays are 0-based.
  const int32_t p = field->FieldNo() - 1;
  if (p < 0 || p >= store_->StoreFieldCount()) return false;
  if (!ReadsOwnBuffer(store_->FieldFlags(p))) return false;
  // In browse state with no record, the active buffer holds nothing to read.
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

// Copies the field's value into buffer and reports whether a value is present. With a null buffer
// only presence is reported. It returns false when the cursor is closed, the slot is missing, or
// the presence byte is 0.
bool TmtCustomMemTable::GetFieldData(const TField* field, void* buffer) {
  if (!cursor_open_) return false;
  const int32_t no = field->FieldNo();
  // Fields outside the store's range get no flags, so they are read as fixed length and under the
  // store lock.
  const uint8_t flags = no >= 1 && no <= store_->StoreFieldCount()
                            ? store_->FieldFlags(no - 1)
                            : static_cast<uint8_t>(0);
  const bool own_buffer = ReadsOwnBuffer(flags);
  std::optional<StoreLockGuard> lock;
  // The lock is taken only when the field is not read from its own buffer; the optional holds it
  // until the function returns.
  if (!own_buffer) lock.emplace(store_);
  TmtRecord* r = ActiveRecord();
  uint8_t* slot = store_->FieldValuePtr(r, field);
  if (!slot) return false;
  if (slot[0] == 0) return false;
  // The byte count the caller's buffer takes for this type and size.
  const int32_t size = FieldStorageSize(field->DataType(), field->Size());
  if (flags & ffVarLength) {
    VarBlock block = GetVarRef(slot);
    // A buffer without a var block of its own reads the block of the stored record it was fetched
    // from.
    if (!block) {
      if (r->SlotNo >= 0) {
        // The value is the stored record's; it must be the same record.
        TmtRecord* stored = store_->StoredRecordOf(r);
        if (!stored) throw EMemTableInvalidRecord(kSInvalidRecord);
        block = GetVarRef(store_->FieldValuePtr(stored, field));
      } else if (buffer) {
        // With a buffer to fill but no stored record to read from, there is no value to give.
        throw EMemTableInvalidRecord(kSInvalidRecord);
      }
    }
    // Blob values are not copied here; only their presence is returned.
    if (buffer && block && !platform::IsBlobFieldType(field->DataType())) {
      uint8_t* out = static_cast<uint8_t*>(buffer);
      const uint8_t* data = VarBlockData(block);
      uint32_t len = VarBlockLength(block);
      std::vector<uint8_t> plain;
      // Decompression works on a copy, so the stored block stays compressed.
      if ((flags & ffCompressed) && store_->OwnerTable()->OnDecompressField()) {
        plain.assign(data, data + len);
        store_->OwnerTable()->OnDecompressField()(
            store_->OwnerTable(), const_cast<TField*>(field), plain);
        data = plain.data();
        len = static_cast<uint32_t>(plain.size());
      }
      // Never more than the field's buffer holds; the rest reads as zero.
      const uint32_t n = std::min<uint32_t>(len, static_cast<uint32_t>(size));
      // For example, len 5 with size 8 copies 5 bytes and zeroes 3, while len 12 copies only 8.
      if (n) std::memcpy(out, data, n);
      if (n < static_cast<uint32_t>(size))
        std::memset(out + n, 0, static_cast<size_t>(size) - n);
    }
  } else if (buffer && size > 0) {
    // Never more than the slot holds, never more than the buffer takes.
    const int32_t n = std::min(size, store_->SlotValueSize(field));
    uint8_t* out = static_cast<uint8_t*>(buffer);
    if (n > 0) std::memcpy(out, slot + 1, static_cast<size_t>(n));
    // The max(n, 0) keeps the start offset and length valid if the slot size is negative.
    if (n < size)
      std::memset(out + std::max(n, 0), 0,
                  static_cast<size_t>(size - std::max(n, 0)));
  }
  return true;
}

// Replaces the entry's var block with a new block holding data. The new block is made before the
// old one is freed, so a raising NewVarBlock leaves the old value in place.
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

// Writes buffer into the active record's slot; a null buffer clears the value. The write is
// refused outside the editing-like states, and read-only fields are checked. The value is
// validated, stored and marked changed under the store lock, and deFieldChange is raised only
// after the lock is released.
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
        // Any other state is reported through DatabaseError before the record is touched.
        platform::DatabaseError(platform::kSNotEditing, this);
    }
    TmtRecord* r = ActiveRecord();
    uint8_t* slot = store_->FieldValuePtr(r, field);
    if (!slot) return;
    // Writes in dsSetKey, and all writes while ignore_read_only_ is set, pass this check even for
    // read-only fields.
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
    // The presence byte records whether a value was given, for var-length and fixed-length fields
    // alike.
    slot[0] = buffer ? kValuePresent : 0;
    // Only store fields, those numbered 1 or more, get a change mark.
    if (no >= 1) store_->MarkFieldChanged(no);
  }
  // This check runs after the lock scope has ended. The calc, filter and new-value states raise no
  // field-change event.
  const TDataSetState s = State();
  if (s != TDataSetState::dsCalcFields && s != TDataSetState::dsFilter &&
      s != TDataSetState::dsNewValue)
    DataEvent(platform::TDataEvent::deFieldChange,
              reinterpret_cast<intptr_t>(field));
}

// Converts a Variant into the field's storage layout in a scratch buffer, then writes it into the
// given record rather than the active buffer. A null or empty Variant clears the slot. Unlisted
// types are marked present with their bytes untouched. No validation, read-only check or event
// takes place here.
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
  // The scratch buffer is zero-filled, so a string shorter than the field is followed by zeros.
  std::vector<uint8_t> buf(static_cast<size_t>(std::max(size, 0)) + 8, 0);
  auto put = [&buf](const void* p, size_t n) { std::memcpy(buf.data(), p, n); };
  bool has_bytes = true;
  switch (field->DataType()) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftGuid: {
      const std::string s = value.AsString(ctx);
      // At most size-1 characters are copied, which leaves the field's last byte zero.
      put(s.data(), std::min(s.size(), static_cast<size_t>(size - 1)));
      break;
    }
    case TFieldType::ftSmallint:
    case TFieldType::ftWord: {
      // The value is truncated to 16 bits; for example, 70000 stores 4464.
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
      // The range check runs before the cast. A NaN fails both comparisons and raises as well.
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
      // Booleans are stored as a 2-byte 0 or 1.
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
      // Conversion uses the field's precision and size; a false result is raised as an overflow.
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
      // Numeric and date variants convert directly. Anything else is parsed as text using the
      // table's format settings.
      if (vt == platform::varSmallint || vt == platform::varInteger ||
          vt == platform::varSingle || vt == platform::varDouble ||
          vt == platform::varDate || vt == platform::varInt64)
        dt = value.AsDate(ctx);
      else
        dt = platform::StrToDateTime(value.AsString(ctx), FormatSettings());
      const platform::TTimeStamp ts = platform::DateTimeToTimeStamp(dt);
      // A date keeps the day part of the timestamp and a time keeps the milliseconds part; a
      // datetime stores the total milliseconds as a double.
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
      // Six 2-byte parts followed by 4-byte fractions at offset 12, 16 bytes in all.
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
  // The field is marked present even when the type wrote no bytes.
  slot[0] = kValuePresent;
  if (!has_bytes) return;
  if (var) {
    // The whole size is passed, and StoreVarValue applies any compression.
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
  // The checks run in this order: array dimension count, a single value against several fields,
  // then an empty list.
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
  // The array's element count is high-low+1. Extra elements are ignored; for example, bounds 1..3
  // with two fields use elements 1 and 2.
  if (values.ArrayHighBound() - low + 1 < list.Count())
    throw EMemTableError(kSMoreFieldsThanValues);
  for (int32_t i = 0; i < list.Count(); ++i)
    SetRecordFieldValue(record, list.Fields(i), values.Element(low + i));
}

// Reads the first 4 raw bytes of a store field by number, with no type check. The value is reset
// to 0 first, so a false result always leaves 0.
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

// Writes 4 raw bytes and sets the presence byte, without a change mark or an event.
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
  // Only blob fields get a stream; anything else raises an invalid cast.
  if (!field || !field->IsBlob())
    throw platform::EInvalidCast(kSInvalidClassTypecast);
  return std::make_unique<TmtBlobStream>(
      static_cast<platform::TBlobField*>(field), mode);
}

// Clears the active record's blob value, freeing its block and resetting presence, unless the
// cursor is on a record while the table is inactive or editing.
void TmtCustomMemTable::CloseBlob(TField* field) {
  if (cursor_pos_ >= 0 && cursor_pos_ < current_index_->Count() &&
      (State() == TDataSetState::dsInactive ||
       State() == TDataSetState::dsEdit))
    return;
  if (!field->IsBlob()) return;
  StoreLockGuard lock(store_);
  uint8_t* slot = store_->FieldValuePtr(Rec(ActiveBuffer()), field);
  // A field without a slot in this record has nothing to free.
  if (!slot) return;
  FreeVarBlock(GetVarRef(slot));
  SetVarRef(slot, nullptr);
  slot[0] = 0;
}

}  // namespace table_engine
