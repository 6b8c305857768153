/*
 * Keeps the record store shared by one or more attached memory tables. Field definitions are laid
 * out into one value area per record: fixed slots (a flag byte plus the value), a calculated-field
 * area, a bookmark area sized per attach slot, and var entries referencing separately allocated
 * length-prefixed blocks. Stored records sit in a slot vector with a free-slot list and a serial
 * counter; a record buffer finds its stored record by slot and serial. Older versions hang off
 * OlderVersion for transactions. Index maintenance, refresh and emptying are fanned out to each
 * open attached table, mostly under StoreLockGuard.
 */
#include "table_engine/common.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>

#include "table_engine/errors.h"
#include "table_engine/index.h"
#include "table_engine/mem_table.h"
#include "table_engine/messages.h"

namespace table_engine {

using platform::TFieldType;

// A block is a 4-byte length header written by StoreLe32 followed by the bytes, so length 3
// allocates 7 bytes. Allocation failure raises std::bad_alloc instead of returning null. A zero
// length copies nothing, so data may then be null.
VarBlock NewVarBlock(const uint8_t* data, uint32_t length) {
  VarBlock b = static_cast<VarBlock>(std::malloc(size_t{4} + length));
  if (!b) throw std::bad_alloc();
  platform::StoreLe32(b, length);
  if (length) std::memcpy(b + 4, data, length);
  return b;
}

// std::free accepts null, so callers pass GetVarRef results without checking them.
void FreeVarBlock(VarBlock b) { std::free(b); }

int32_t FieldStorageSize(TFieldType type, int32_t size) {
  // A stored value takes the bytes of the field's record buffer.
  return platform::FieldDataSize(type, size);
}

// Because blob types return INT32_MAX, LayoutWalk's size check passes any non-negative blob size.
int32_t MaxFieldSize(TFieldType type) {
  // A blob's size lays out nothing (its value is kept apart).
  if (platform::IsBlobFieldType(type)) return INT32_MAX;
  switch (type) {
    case TFieldType::ftString:
    case TFieldType::ftFixedChar:
    case TFieldType::ftWideString:
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    case TFieldType::ftGuid:
      return kMaxStringFieldSize;
    case TFieldType::ftBCD:
    case TFieldType::ftFMTBcd:
      return kMaxBcdFieldSize;
    case TFieldType::ftArray:
      return kMaxArrayFieldSize;
    default:
      // The size of the other types is not a byte count of the record.
      return kMaxOtherFieldSize;
  }
}

bool IsAcceptedFieldType(TFieldType type) {
  switch (type) {
    case TFieldType::ftUnknown:
    case TFieldType::ftWideString:
    case TFieldType::ftCursor:
    case TFieldType::ftReference:
    case TFieldType::ftDataSet:
    case TFieldType::ftVariant:
    case TFieldType::ftInterface:
    case TFieldType::ftIDispatch:
      return false;
    default:
      // Any other type is accepted only when its ordinal is inside the platform's field-type
      // count, so out-of-range enum values are refused too.
      return platform::Ordinal(type) < platform::kFieldTypeCount;
  }
}

namespace {

int32_t NextGenerationSeed() {
  // splitmix64 over a process-wide counter: a fresh value per call.
  static uint64_t state = 0x5DEECE66Dull;
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  // Only the low 32 bits are kept, so the result may be negative.
  return static_cast<int32_t>(static_cast<uint32_t>(z ^ (z >> 31)));
}

}  // namespace

TmtCommon::TmtCommon(TmtCustomMemTable* owner_table)
    : owner_table_(owner_table) {
  data_generation_ = NewDataGeneration();
  attach_slots_.push_back(nullptr);  // AttachMaxCount 1
}

TmtCommon::~TmtCommon() {
  // Tables still attached are closed and get stores of their own.
  const std::vector<TmtCustomMemTable*> slots = attach_slots_;
  for (TmtCustomMemTable* t : slots) {
    if (t && t != owner_table_) t->StoreDestroyed();
  }
  // Records normally went with the owner's close; free what is left.
  for (TmtRecord* r : record_slots_) FreeRecord(r, true, true);
}

void TmtCommon::SetStandalone(bool v) {
  StoreLockGuard lock(this);
  if (v == standalone_) return;
  // The check counts slots, not attached tables: after SetAttachMaxCount(2) it raises even with no
  // table attached.
  if (attach_slots_.size() > 1) throw EMemTableError(kSChildrenAttached);
  standalone_ = v;
}

int32_t TmtCommon::NewDataGeneration() {
  int32_t g;
  // Repeats until the value differs from the current generation, so each call changes it.
  do {
    g = NextGenerationSeed();
  } while (g == data_generation_);
  return g;
}

bool TmtCommon::IsVarLengthField(TFieldType type, int32_t size) const {
  // String and byte types longer than 12 go to the var area unless performance is mtpfFast. For
  // example, ftString of size 20 under mtpfSmall is var-length, while size 12 stays fixed. Blob
  // types are always var-length.
  if ((type == TFieldType::ftString || type == TFieldType::ftBytes ||
       type == TFieldType::ftVarBytes || type == TFieldType::ftFixedChar) &&
      size > 12)
    return performance_ != TmtPerformance::mtpfFast;
  return platform::IsBlobFieldType(type);
}

namespace {

// EMemTableError "Fielddef <name> (<display name>)" followed by format
// filled with value.
[[noreturn]] void FieldDefError(const platform::TFieldDef& d,
                                const char* format, int32_t value) {
  throw EMemTableError(kSFieldDefPrefix + d.Name() + " (" + d.DisplayName() +
                       ")" +
                       platform::FormatOne(format, std::to_string(value)));
}

}  // namespace

// Both passes walk the same tree in the same order, with store_field_count_ as the running
// position, so position p names the same definition in each. The first pass validates, sets flags
// and gives fixed fields offsets from *running. The second pass, once the area starts are known,
// places var fields in the var area.
void TmtCommon::LayoutWalk(const platform::TFieldDefs& defs, int32_t* running,
                           bool second_pass) {
  for (int32_t i = 0; i < defs.Count(); ++i) {
    const platform::TFieldDef& d = defs.Items(i);
    if (store_field_count_ >= kMaxFields)
      throw EMemTableError(kSTooManyFieldDefs);
    const int32_t p = store_field_count_;
    if (second_pass) {
      ++store_field_count_;
      if (field_flags_[p] & ffVarLength) {
        // Compression is marked only in the second pass, on var-length fields under mtpfSmall.
        if (performance_ == TmtPerformance::mtpfSmall)
          field_flags_[p] |= ffCompressed;
        // Entries follow each other in definition order: with var_area_start_ 40, the third var
        // field gets 40 + 2 * kVarEntrySize.
        field_offsets_[p] =
            var_area_start_ +
            var_field_count_ * static_cast<int32_t>(kVarEntrySize);
        var_positions_.push_back(p);
        ++var_field_count_;
        continue;
      }
    } else {
      if (!IsAcceptedFieldType(d.DataType()))
        FieldDefError(d, kSDatatypeNotSupported,
                      platform::Ordinal(d.DataType()));
      // A size the stream formats could not read back is refused before
      // any record is laid out by it.
      if (d.Size() < 0 || d.Size() > MaxFieldSize(d.DataType()))
        FieldDefError(d, kSSizeNotSupported, d.Size());
      field_flags_[p] = 0;
      storage_sizes_[p] = 0;
      if (IsVarLengthField(d.DataType(), d.Size())) {
        field_flags_[p] |= ffVarLength;
        if (!platform::IsBlobFieldType(d.DataType()) &&
            owner_table_->OnSetupField()) {
          platform::TField* f = owner_table_->FindField(d.Name());
          owner_table_->OnSetupField()(owner_table_, f, field_flags_[p]);
        }
      }
      ++store_field_count_;
      if (field_flags_[p] & ffVarLength) {
        // -1 leaves the offset unassigned until the second pass.
        field_offsets_[p] = -1;
        continue;
      }
      field_offsets_[p] = *running;
      // A value takes a flag byte plus its storage size: a field of 4 storage bytes at running 0
      // uses bytes 0 to 4, and the next field starts at 5.
      storage_sizes_[p] = std::max(FieldStorageSize(d.DataType(), d.Size()), 0);
      *running += 1 + storage_sizes_[p];
    }
    if (const platform::TFieldDefs* kids = d.ChildDefsIfAny()) {
      // An array's children are laid out Size times and other types' children once, so an array of
      // size 3 with 2 child definitions adds 6 positions after its own.
      const int32_t times =
          d.DataType() == TFieldType::ftArray ? std::max(d.Size(), 0) : 1;
      for (int32_t k = 0; k < times; ++k)
        LayoutWalk(*kids, running, second_pass);
    }
  }
}

// Lays out the areas in this order: fixed values, calculated fields, one bookmark entry per attach
// slot, then var entries. fixed_part_size_ is everything before the var entries, and record_size_
// adds the TmtRecord header.
void TmtCommon::LayoutFields() {
  const platform::TFieldDefs& defs = owner_table_->FieldDefs();
  if (defs.Count() == 0) throw EMemTableError(kSNoFields);
  StoreLockGuard lock(this);
  bookmark_area_size_ =
      attach_max_count_ * static_cast<int32_t>(kBookmarkEntrySize);
  int32_t running = 0;
  store_field_count_ = 0;
  field_flags_.fill(0);
  field_offsets_.fill(0);
  storage_sizes_.fill(0);
  var_positions_.clear();
  LayoutWalk(defs, &running, false);
  calc_area_start_ = running;
  calc_area_size_ = owner_table_->CalcFieldsSize();
  bookmark_area_start_ = calc_area_start_ + calc_area_size_;
  var_area_start_ = bookmark_area_start_ + bookmark_area_size_;
  var_field_count_ = 0;
  // Counters are reset so the second pass numbers positions exactly as the first did.
  store_field_count_ = 0;
  LayoutWalk(defs, &running, true);
  var_area_size_ = var_field_count_ * static_cast<int32_t>(kVarEntrySize);
  // CopyRecord copies this prefix as a whole and handles the var entries one by one.
  fixed_part_size_ = var_area_start_;
  value_area_size_ = fixed_part_size_ + var_area_size_;
  record_size_ = value_area_size_ + static_cast<int32_t>(sizeof(TmtRecord));
  data_changed_ = false;
  unsaved_changes_ = false;
  for (auto& f : field_flags_) f &= static_cast<uint8_t>(~ffChanged);
}

void TmtCommon::ClearFieldChangeMarks() {
  StoreLockGuard lock(this);
  for (auto& f : field_flags_) f &= static_cast<uint8_t>(~ffChanged);
}

// field_no is 1-based; values outside 1..kMaxFields are ignored.
void TmtCommon::MarkFieldChanged(int32_t field_no) {
  if (field_no >= 1 && field_no <= kMaxFields)
    field_flags_[static_cast<size_t>(field_no - 1)] |= ffChanged;
}

TmtRecord* TmtCommon::NewRecord() {
  // Header and value area share one allocation, with ValueArea pointing just past the header.
  // ResetRecord then makes every value null with no var references.
  void* block =
      ::operator new(sizeof(TmtRecord) + static_cast<size_t>(value_area_size_));
  TmtRecord* r = static_cast<TmtRecord*>(block);
  r->ValueArea = reinterpret_cast<uint8_t*>(r + 1);
  ResetRecord(r);
  return r;
}

void TmtCommon::ResetRecord(TmtRecord* r) {
  // -1 marks a record not yet in the store or in an index.
  r->IndexPos = -1;
  r->SlotNo = -1;
  r->Serial = -1;
  r->TxLevel = -1;
  r->UserTag = 0;
  r->OlderVersion = nullptr;
  r->StoreFlags = 0;
  r->ChangeState = 0;
  std::memset(r->ValueArea, 0, static_cast<size_t>(value_area_size_));
}

void TmtCommon::CopyRecord(const TmtRecord* source, TmtRecord* dest) {
  dest->IndexPos = source->IndexPos;
  dest->SlotNo = source->SlotNo;
  dest->Serial = source->Serial;
  dest->ChangeState = source->ChangeState;
  dest->OlderVersion = source->OlderVersion;
  dest->TxLevel = source->TxLevel;
  dest->UserTag = source->UserTag;
  std::memcpy(dest->ValueArea, source->ValueArea,
              static_cast<size_t>(fixed_part_size_));
  // Only each var entry's flag byte is copied, not its reference. Dest keeps its own references,
  // so a new duplicate holds flags with no blocks, and its values are read from the stored record,
  // as LoadBlob does.
  for (int32_t p : var_positions_)
    dest->ValueArea[field_offsets_[p]] = source->ValueArea[field_offsets_[p]];
}

TmtRecord* TmtCommon::DuplicateRecord(const TmtRecord* source,
                                      bool with_var_blocks) {
  TmtRecord* r = NewRecord();
  CopyRecord(source, r);
  if (with_var_blocks) {
    try {
      CopyVarBlocks(source, r);
    } catch (...) {
      // Versions are not freed, because the copied OlderVersion belongs to the source's chain.
      FreeRecord(r, true, false);
      throw;
    }
  }
  return r;
}

void TmtCommon::CopyVarBlocks(const TmtRecord* source, TmtRecord* dest) {
  for (int32_t p : var_positions_) {
    uint8_t* d = VarEntry(dest, p);
    const uint8_t* s = source->ValueArea + field_offsets_[p];
    FreeVarBlock(GetVarRef(d));
    SetVarRef(d, nullptr);
    if (VarBlock b = GetVarRef(s)) {
      SetVarRef(d, NewVarBlock(VarBlockData(b), VarBlockLength(b)));
      // When the source has no block, dest keeps the flag byte CopyRecord gave it.
      d[0] = kValuePresent;
    }
  }
}

void TmtCommon::FreeVarBlocks(TmtRecord* r) {
  for (int32_t p : var_positions_) {
    uint8_t* e = VarEntry(r, p);
    if (VarBlock b = GetVarRef(e)) {
      FreeVarBlock(b);
      SetVarRef(e, nullptr);
    }
    e[0] = 0;
  }
}

// Blocks present in from move into into, and from's reference is cleared so nothing is freed
// twice. A null value in from frees into's block. A set flag with no block leaves into's block in
// place. CopyRecord then copies the fixed part and the flags.
void TmtCommon::TransferRecord(TmtRecord* from, TmtRecord* into) {
  for (int32_t p : var_positions_) {
    uint8_t* f = VarEntry(from, p);
    uint8_t* i = VarEntry(into, p);
    if (VarBlock b = GetVarRef(f)) {
      FreeVarBlock(GetVarRef(i));
      SetVarRef(i, b);
      SetVarRef(f, nullptr);
    } else if (f[0] == 0 && GetVarRef(i)) {
      FreeVarBlock(GetVarRef(i));
      SetVarRef(i, nullptr);
      i[0] = 0;
    }
  }
  CopyRecord(from, into);
}

// Unlike TransferRecord, this is unconditional: into ends with exactly from's blocks and flags,
// and from ends with none.
void TmtCommon::MoveVarBlocks(TmtRecord* from, TmtRecord* into) {
  for (int32_t p : var_positions_) {
    uint8_t* f = VarEntry(from, p);
    uint8_t* i = VarEntry(into, p);
    FreeVarBlock(GetVarRef(i));
    VarBlock b = GetVarRef(f);
    SetVarRef(i, b);
    i[0] = b ? kValuePresent : 0;
    SetVarRef(f, nullptr);
    f[0] = 0;
  }
}

void TmtCommon::FreeRecord(TmtRecord* r, bool free_blocks, bool free_versions) {
  while (r) {
    if (free_blocks) FreeVarBlocks(r);
    TmtRecord* older = nullptr;
    // The chain is followed only when asked, and only from records with bit 1 of StoreFlags, which
    // AddToStore and AppendToStore set; other records are freed alone.
    if (free_versions && (r->StoreFlags & 1)) older = r->OlderVersion;
    r->OlderVersion = nullptr;
    ::operator delete(r);
    r = older;
  }
}

void TmtCommon::AddToStore(TmtRecord* r) {
  StoreLockGuard lock(this);
  if (enable_versioning_) r->ChangeState = 2;  // usInserted
  if (free_slots_.empty()) {
    AppendToStore(r);
    return;
  }
  // The most recently freed slot is reused, but the serial is always new. A buffer holding the old
  // slot and serial therefore no longer matches in StoredRecordOf.
  r->SlotNo = free_slots_.back();
  free_slots_.pop_back();
  r->Serial = next_serial_++;
  record_slots_[static_cast<size_t>(r->SlotNo)] = r;
  r->StoreFlags |= 1;
}

void TmtCommon::AppendToStore(TmtRecord* r) {
  StoreLockGuard lock(this);
  // Slot numbers follow record_slots_ indices, because only this method grows the vector and
  // DropAllRecords resets both.
  r->SlotNo = next_slot_++;
  r->Serial = next_serial_++;
  r->StoreFlags |= 1;
  record_slots_.push_back(r);
  // Raises once the serial counter passes this limit.
  if (next_serial_ > 2147483599)
    throw EMemTableFatalError(kSBookmarkCounterOutOfRange);
}

void TmtCommon::RemoveFromStore(TmtRecord* r) {
  StoreLockGuard lock(this);
  // A record no longer in its slot is left alone.
  if (SlotRecord(r->SlotNo) != r) return;
  free_slots_.push_back(r->SlotNo);
  record_slots_[static_cast<size_t>(r->SlotNo)] = nullptr;
}

void TmtCommon::DiscardRecord(TmtRecord* r) {
  if (!r) return;
  RemoveFromStore(r);
  FreeRecord(r, true, true);
}

void TmtCommon::DropAllRecords() {
  StoreLockGuard lock(this);
  // True when any slot existed, even one freed to null.
  unsaved_changes_ = !record_slots_.empty();
  for (TmtRecord* r : record_slots_) FreeRecord(r, true, true);
  record_slots_.clear();
  free_slots_.clear();
  next_slot_ = 0;
  next_serial_ = 0;
  marked_deleted_count_ = 0;
  // Counters restart at 0, and the generation always changes.
  data_generation_ = NewDataGeneration();
}

int32_t TmtCommon::RecordCount() {
  StoreLockGuard lock(this);
  // Counts slots, including freed ones that hold null.
  return static_cast<int32_t>(record_slots_.size());
}

TmtRecord* TmtCommon::StoredRecordOf(const TmtRecord* buffer) const {
  TmtRecord* r = SlotRecord(buffer->SlotNo);
  // A reused slot carries a newer serial, so a stale buffer gets nullptr.
  return r && r->Serial == buffer->Serial ? r : nullptr;
}

int32_t TmtCommon::FieldOffset(const platform::TField* f) const {
  const int32_t no = f->FieldNo();
  if (no >= 1 && no <= store_field_count_)
    return field_offsets_[static_cast<size_t>(no - 1)];
  // A positive number beyond the laid-out fields has no slot.
  if (no >= 1) return -1;
  // A calculated field must lie wholly inside the calculated area (a table
  // attached to another may bring calculated fields the layout has no room
  // for).
  const int32_t size = std::max(f->DataSize(), 0);
  // The flag byte counts too: Offset 6 with DataSize 4 needs 11 bytes and is refused in a 10-byte
  // area.
  if (f->Offset() < 0 || f->Offset() + 1 + size > calc_area_size_) return -1;
  return calc_area_start_ + f->Offset();
}

int32_t TmtCommon::SlotValueSize(const platform::TField* f) const {
  const int32_t no = f->FieldNo();
  if (no >= 1 && no <= store_field_count_)
    return storage_sizes_[static_cast<size_t>(no - 1)];
  if (no >= 1) return -1;
  return std::max(f->DataSize(), 0);
}

uint8_t* TmtCommon::FieldValuePtr(TmtRecord* r,
                                  const platform::TField* f) const {
  if (!r || !r->ValueArea) return nullptr;
  const int32_t off = FieldOffset(f);
  if (off < 0) return nullptr;
  return r->ValueArea + off;
}

int32_t TmtCommon::Attach(TmtCustomMemTable* table) {
  StoreLockGuard lock(this);
  // A free slot is reused first. Growing the slot list enlarges the bookmark area, which
  // LayoutFields sizes from attach_max_count_, so growing needs every table closed.
  for (size_t i = 0; i < attach_slots_.size(); ++i) {
    if (!attach_slots_[i]) {
      attach_slots_[i] = table;
      return static_cast<int32_t>(i);
    }
  }
  if (AnyTableOpen()) throw EMemTableError(kSTableMustBeClosed);
  attach_slots_.push_back(table);
  attach_max_count_ = static_cast<int32_t>(attach_slots_.size());
  return attach_max_count_ - 1;
}

void TmtCommon::Detach(TmtCustomMemTable* table) {
  StoreLockGuard lock(this);
  // Slots are emptied, never removed, so the slot count and other tables' positions stay
  // unchanged.
  for (auto& t : attach_slots_)
    if (t == table) t = nullptr;
}

bool TmtCommon::AnyTableOpen() {
  StoreLockGuard lock(this);
  for (TmtCustomMemTable* t : attach_slots_)
    if (t && t->Active()) return true;
  return false;
}

void TmtCommon::SetAttachMaxCount(int32_t v) {
  if (v == attach_max_count_) return;
  // The checks run in this order: an unchanged value does nothing, a non-positive one raises
  // ERangeError, and then any open table raises.
  if (v <= 0) throw platform::ERangeError(kSInvalidArgument);
  if (AnyTableOpen()) throw EMemTableError(kSTableMustBeClosed);
  StoreLockGuard lock(this);
  attach_slots_.resize(static_cast<size_t>(v), nullptr);
  attach_max_count_ = v;
}

void TmtCommon::CloseOthers(TmtCustomMemTable* except) {
  StoreLockGuard lock(this);
  for (size_t i = attach_slots_.size(); i-- > 0;) {
    TmtCustomMemTable* t = attach_slots_[i];
    if (t && t != except) t->Close();
  }
}

void TmtCommon::RefreshOthers(TmtCustomMemTable* except) {
  StoreLockGuard lock(this);
  const std::vector<TmtCustomMemTable*> slots = attach_slots_;
  for (TmtCustomMemTable* t : slots) {
    // Only tables in browse state are refreshed, and the loop walks a copy of the slot list.
    if (t && t != except && t->State() == platform::TDataSetState::dsBrowse)
      t->RefreshForStore();
  }
}

void TmtCommon::EmptyAll() {
  StoreLockGuard lock(this);
  const std::vector<TmtCustomMemTable*> slots = attach_slots_;
  for (TmtCustomMemTable* t : slots) {
    // Each open table is emptied before the records are freed.
    if (t && t->IsCursorOpenPublic()) t->EmptyForStore();
  }
  DropAllRecords();
}

void TmtCommon::RebuildAllIndexes() {
  StoreLockGuard lock(this);
  std::exception_ptr failure;
  for (TmtCustomMemTable* t : attach_slots_) {
    // Every table is tried even after a failure, and the first exception is raised at the end.
    if (!t || !t->IsCursorOpenPublic()) continue;
    try {
      t->Indexes().RebuildAll();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TmtCommon::InvalidateAllIndexes() {
  StoreLockGuard lock(this);
  for (TmtCustomMemTable* t : attach_slots_)
    if (t && t->IsCursorOpenPublic()) t->Indexes().InvalidateAll();
}

void TmtCommon::RefreshAllIndexes() {
  StoreLockGuard lock(this);
  for (TmtCustomMemTable* t : attach_slots_)
    if (t && t->IsCursorOpenPublic()) t->SyncIndexes();
}

void TmtCommon::NotifyIndexes(TmtCustomMemTable* table, int kind,
                              int32_t cursor_pos, TmtRecord* new_record,
                              TmtRecord* old_record) {
  StoreLockGuard lock(this);
  std::vector<TmtCustomMemTable*> open;
  for (TmtCustomMemTable* t : attach_slots_)
    if (t && t->IsCursorOpenPublic()) open.push_back(t);
  const auto change = static_cast<TmtIndexChange>(kind);
  // A delete finds the record in every index of every table before it
  // removes it from any: a search that raises then leaves all of them as
  // they were, with the record still in the store.
  std::vector<std::vector<int32_t>> found;
  if (change == TmtIndexChange::kDelete)
    for (TmtCustomMemTable* t : open)
      found.push_back(t->Indexes().FindForDelete(old_record));
  // An insert or a change that raises in any index of any table is undone
  // in every index it reached: it takes effect in all of them or in none.
  TmtIndexUndo undo;
  try {
    for (size_t i = 0; i < open.size(); ++i) {
      TmtCustomMemTable* t = open[i];
      // Only the table that made the change gets the cursor position; others get -1.
      t->MaintainForStore(change, t == table ? cursor_pos : -1, new_record,
                          old_record, found.empty() ? nullptr : &found[i],
                          undo);
    }
  } catch (...) {
    undo.Undo();
    throw;
  }
}

void TmtCommon::SetLocaleID(int32_t v) {
  StoreLockGuard lock(this);
  locale_id_ = v;
  // Splits the ID: 0x00020409 gives sort 2, sub-language 1 and language 9, and ComposeLocale
  // rebuilds it from the three parts.
  sort_id_ = (v >> 16) & 0xF;
  language_id_ = v & 0xFF;
  sub_language_id_ = (v >> 10) & 0x3F;
}

namespace {
int32_t ComposeLocale(int32_t lang, int32_t sub, int32_t sort) {
  // sub * 1024 shifts the sub-language to bit 10, the inverse of SetLocaleID.
  return ((sub * 1024) & 0xFFFF) | (lang & 0xFFFF) | (sort << 16);
}
}  // namespace

void TmtCommon::SetLanguageID(int32_t v) {
  StoreLockGuard lock(this);
  language_id_ = v;
  locale_id_ = ComposeLocale(language_id_, sub_language_id_, sort_id_);
}
void TmtCommon::SetSubLanguageID(int32_t v) {
  StoreLockGuard lock(this);
  sub_language_id_ = v;
  locale_id_ = ComposeLocale(language_id_, sub_language_id_, sort_id_);
}
void TmtCommon::SetSortID(int32_t v) {
  StoreLockGuard lock(this);
  sort_id_ = v;
  locale_id_ = ComposeLocale(language_id_, sub_language_id_, sort_id_);
}
void TmtCommon::SetPerformance(TmtPerformance v) {
  StoreLockGuard lock(this);
  performance_ = v;
}
void TmtCommon::SetVersioningMode(TmtVersioningMode v) {
  StoreLockGuard lock(this);
  versioning_mode_ = v;
}
void TmtCommon::SetEnableVersioning(bool v) {
  StoreLockGuard lock(this);
  enable_versioning_ = v;
}
void TmtCommon::SetAutoIncStart(int32_t v) {
  StoreLockGuard lock(this);
  auto_inc_start_ = v;
  // Keeps the next value at the start: start 100 with last 5 sets last to 99, while a last already
  // at 100 or more is kept.
  if (last_auto_inc_ < v) last_auto_inc_ = int64_t{v} - 1;
}
void TmtCommon::SetLastAutoInc(int64_t v) {
  StoreLockGuard lock(this);
  last_auto_inc_ = v;
}
void TmtCommon::ResetLastAutoInc() {
  StoreLockGuard lock(this);
  last_auto_inc_ = int64_t{auto_inc_start_} - 1;
}
int32_t TmtCommon::NextAutoInc() {
  StoreLockGuard lock(this);
  if (last_auto_inc_ >= INT32_MAX) throw EMemTableError(kSAutoIncOutOfRange);
  // Returns the next value without taking it; TrackAutoInc records a used one. Raises once last
  // reaches INT32_MAX.
  return static_cast<int32_t>(last_auto_inc_ + 1);
}
void TmtCommon::TrackAutoInc(int32_t v) {
  StoreLockGuard lock(this);
  if (v > last_auto_inc_) last_auto_inc_ = v;
}
bool TmtCommon::DataChanged() {
  StoreLockGuard lock(this);
  return data_changed_;
}
void TmtCommon::SetDataChanged(bool v) {
  StoreLockGuard lock(this);
  data_changed_ = v;
}
int32_t TmtCommon::TxDepth() {
  StoreLockGuard lock(this);
  return tx_depth_;
}

void TmtCommon::EnterTxLevel() {
  StoreLockGuard lock(this);
  ++tx_depth_;
}

void TmtCommon::LeaveTxLevel() {
  StoreLockGuard lock(this);
  // Never drops below zero.
  if (tx_depth_ > 0) --tx_depth_;
}

void TmtCommon::CommitLevel() {
  StoreLockGuard lock(this);
  // A version's TxLevel is the depth at which it was the record, so along a
  // chain the levels only fall. The transaction around this one returns,
  // when rolled back, to the first version made before it began (a level
  // below that transaction's depth): an inner commit keeps that version
  // and the older ones, and frees the rest. The outermost commit has no
  // transaction around it and frees the whole chain.
  const int32_t outer = tx_depth_ - 1;
  for (TmtRecord* r : record_slots_) {
    // Only records whose newest version belongs to the current depth are touched.
    if (!r || r->TxLevel != tx_depth_) continue;
    TmtRecord* keep = r->OlderVersion;
    // Example at depth 2 (outer 1), with chain r level 2, a level 1, b level 0. keep passes a and
    // stops at b, so a is freed, and r becomes level 1 with b behind it.
    while (keep && (outer <= 0 || keep->TxLevel >= outer))
      keep = keep->OlderVersion;
    for (TmtRecord* v = r->OlderVersion; v != keep;) {
      TmtRecord* older = v->OlderVersion;
      v->OlderVersion = nullptr;
      FreeRecord(v, true, false);
      v = older;
    }
    r->OlderVersion = keep;
    --r->TxLevel;
  }
}

void TmtCommon::RollbackLevel(std::vector<TmtRecord*>& rolled_back) {
  StoreLockGuard lock(this);
  // Popped versions and inserted records go to rolled_back for the caller; nothing is freed here.
  data_changed_ = false;
  for (size_t slot = 0; slot < record_slots_.size(); ++slot) {
    TmtRecord* r;
    // Pops versions made at the current depth. A changed version gives way to the older one; an
    // inserted record leaves the store and frees its slot; an unmodified one stops the walk.
    while ((r = record_slots_[slot]) != nullptr && r->TxLevel == tx_depth_) {
      const auto state = static_cast<platform::TUpdateStatus>(r->ChangeState);
      if (state == platform::TUpdateStatus::usUnmodified) break;
      if (state == platform::TUpdateStatus::usInserted) {
        rolled_back.push_back(r);
        free_slots_.push_back(static_cast<int32_t>(slot));
        record_slots_[slot] = nullptr;
        break;
      }
      record_slots_[slot] = r->OlderVersion;
      r->OlderVersion = nullptr;
      rolled_back.push_back(r);
    }
    r = record_slots_[slot];
    // data_changed_ is rebuilt from the records left, and set when any still carries a change
    // state; unsaved_changes_ is only ever set here, never cleared.
    if (r && r->ChangeState !=
                 static_cast<uint8_t>(platform::TUpdateStatus::usUnmodified)) {
      data_changed_ = true;
      unsaved_changes_ = true;
    }
  }
}

}  // namespace table_engine
