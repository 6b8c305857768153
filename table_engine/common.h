// The record store (TmtCommon) shared by a table and the tables attached to
// it: record blocks and their layout, var blocks, record slots and serials,
// free-slot reuse, the store-wide settings (locale, performance, versioning,
// auto-increment), the change flags and the transaction depth.
//
// Record block: a TmtRecord header followed by the value area:
//   [fixed slots: presence byte + value, per non-var-length field]
//   [calculated-field area]
//   [bookmark area: kBookmarkEntrySize bytes per attach slot]
//   [var-length area: presence byte + block reference per var-length field]
// The layout never leaves memory, so block references are native pointers
// (the entries widen on 64-bit); everything observable (presence bytes, var
// blocks, slot reuse, serials, change flags) is kept.
//
// Var block: a heap block of a 32-bit little-endian length and that many
// bytes. A buffer may hold a set presence byte with no block: the value is
// that of the stored record in the buffer's slot, whose serial must match.
#ifndef TABLE_ENGINE_COMMON_H_
#define TABLE_ENGINE_COMMON_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/base/little_endian.h"
#include "platform/class_library/critical_section.h"
#include "platform/class_library/field.h"
#include "platform/class_library/field_defs.h"
#include "platform/class_library/field_type.h"

namespace table_engine {

class TmtCustomMemTable;

inline constexpr int kMaxFields = 256;  // MT_MAX_FIELDS

enum class TmtPerformance : uint8_t { mtpfFast, mtpfBalanced, mtpfSmall };
enum class TmtVersioningMode : uint8_t {
  mtvm1SinceCheckPoint,
  mtvmAllSinceCheckPoint
};

// Bits of a FieldFlags entry.
inline constexpr uint8_t ffVarLength = 0x01;
inline constexpr uint8_t ffCompressed = 0x02;
inline constexpr uint8_t ffChanged = 0x04;

// The presence byte written for a stored value (readers test for non-zero).
inline constexpr uint8_t kValuePresent = 2;

using VarBlock = uint8_t*;
inline constexpr size_t kVarEntrySize = 1 + sizeof(VarBlock);
// A table's bookmark entry in a buffer: slot (4), serial (4), flag (1).
inline constexpr size_t kBookmarkEntrySize = 9;

struct TmtRecord {
  int32_t IndexPos;
  int32_t SlotNo;
  int32_t Serial;
  uint8_t StoreFlags;   // bit 0: owned by the store
  uint8_t ChangeState;  // platform::TUpdateStatus
  int32_t TxLevel;
  int32_t UserTag;
  TmtRecord* OlderVersion;
  uint8_t* ValueArea;
};

// Var blocks.
VarBlock NewVarBlock(const uint8_t* data, uint32_t length);
inline uint32_t VarBlockLength(VarBlock b) { return platform::LoadLe32(b); }
inline uint8_t* VarBlockData(VarBlock b) { return b + 4; }
void FreeVarBlock(VarBlock b);

// The 5-byte (widened) entry of a var-length field.
inline VarBlock GetVarRef(const uint8_t* entry) {
  VarBlock b;
  std::memcpy(&b, entry + 1, sizeof b);
  return b;
}
inline void SetVarRef(uint8_t* entry, VarBlock b) {
  std::memcpy(entry + 1, &b, sizeof b);
}

// Bytes of one value of this type in a record (not counting the presence
// byte); 0 for blob kinds and structured types.
int32_t FieldStorageSize(platform::TFieldType type, int32_t size);

// Largest defined sizes the store lays out and both stream formats read
// back: texts and byte fields up to 65535 bytes (the most a VarBytes value's
// 16-bit length counts), BCD scales up to 32 digits, arrays up to 8192
// elements, and 8192 for the types whose size is no byte count of the record
// (blob kinds keep a size for display only: any size up to INT32_MAX). A
// larger or negative size is refused when the owning table opens and when a
// stream declares it, so every record's size stays bounded.
inline constexpr int32_t kMaxStringFieldSize = 65535;
inline constexpr int32_t kMaxBcdFieldSize = 32;
inline constexpr int32_t kMaxArrayFieldSize = 8192;
inline constexpr int32_t kMaxOtherFieldSize = 8192;
int32_t MaxFieldSize(platform::TFieldType type);
// Whether the type is accepted by the store.
bool IsAcceptedFieldType(platform::TFieldType type);

// Holds the store lock for a scope (nothing while the store is standalone;
// remembers whether it locked, so a change of Standalone meanwhile is safe).
class StoreLockGuard;

class TmtCommon {
 public:
  explicit TmtCommon(TmtCustomMemTable* owner_table);
  ~TmtCommon();
  TmtCommon(const TmtCommon&) = delete;
  TmtCommon& operator=(const TmtCommon&) = delete;

  TmtCustomMemTable* OwnerTable() const { return owner_table_; }

  // --- lock ---------------------------------------------------------------
  // Returns whether the lock was taken (false while standalone).
  bool Acquire() {
    if (standalone_) return false;
    store_lock_.Acquire();
    return true;
  }
  void Release(bool taken) {
    if (taken) store_lock_.Release();
  }
  bool Standalone() const { return standalone_; }
  // Raises "Children are attached to this table." with more than one slot.
  void SetStandalone(bool v);
  bool StoreBusy() const { return store_busy_; }
  void SetStoreBusy(bool v) { store_busy_ = v; }

  // --- layout -------------------------------------------------------------
  // Lays out the owner table's FieldDefs; see the file comment. Raises
  // EMemTableError for no definitions, an unsupported type, a size beyond
  // MaxFieldSize or more than kMaxFields laid-out fields.
  void LayoutFields();
  bool IsVarLengthField(platform::TFieldType type, int32_t size) const;
  int32_t StoreFieldCount() const { return store_field_count_; }
  uint8_t FieldFlags(int32_t p) const { return field_flags_[p]; }
  int32_t FieldOffsets(int32_t p) const { return field_offsets_[p]; }
  // Value bytes laid out for the field at position p (0 for var-length
  // and structured fields).
  int32_t StorageSizes(int32_t p) const { return storage_sizes_[p]; }
  // Value bytes the record holds for field f: the laid-out size for data
  // fields, the field's own size for calculated ones; -1 without a slot.
  int32_t SlotValueSize(const platform::TField* f) const;
  void ClearFieldChangeMarks();
  void MarkFieldChanged(int32_t field_no);
  int32_t RecordSize() const { return record_size_; }
  int32_t ValueAreaSize() const { return value_area_size_; }
  int32_t FixedPartSize() const { return fixed_part_size_; }
  int32_t CalcAreaStart() const { return calc_area_start_; }
  int32_t CalcAreaSize() const { return calc_area_size_; }
  int32_t BookmarkAreaStart() const { return bookmark_area_start_; }
  int32_t VarAreaStart() const { return var_area_start_; }
  int32_t VarFieldCount() const { return var_field_count_; }

  // --- records ------------------------------------------------------------
  TmtRecord* NewRecord();
  void ResetRecord(TmtRecord* r);
  void CopyRecord(const TmtRecord* source, TmtRecord* dest);
  TmtRecord* DuplicateRecord(const TmtRecord* source, bool with_var_blocks);
  void CopyVarBlocks(const TmtRecord* source, TmtRecord* dest);
  void FreeVarBlocks(TmtRecord* r);
  void TransferRecord(TmtRecord* from, TmtRecord* into);
  // Moves every var block of from into into (whose entries must be empty);
  // from's entries become null. A set presence byte without a block is not
  // carried over.
  void MoveVarBlocks(TmtRecord* from, TmtRecord* into);
  void FreeRecord(TmtRecord* r, bool free_blocks, bool free_versions);
  // Raises EMemTableFatalError when the serial counter passes its limit (the
  // record has been added by then).
  void AddToStore(TmtRecord* r);
  // Adds a record in a new slot after the last one (freed slots are not
  // reused: the stream loaders add their records so, and they then follow
  // the table's own in slot order), with a new serial, held by the store;
  // its ChangeState and the change flags stay as they are. Raises
  // EMemTableFatalError like AddToStore when the serial counter passes its
  // limit (the record has been added by then).
  void AppendToStore(TmtRecord* r);
  void RemoveFromStore(TmtRecord* r);
  void DiscardRecord(TmtRecord* r);
  void DropAllRecords();
  int32_t RecordCount();
  // The stored record in slot, or nullptr.
  TmtRecord* SlotRecord(int32_t slot) const {
    return slot >= 0 && slot < static_cast<int32_t>(record_slots_.size())
               ? record_slots_[static_cast<size_t>(slot)]
               : nullptr;
  }
  // The stored record a buffer came from: same slot AND serial, else null.
  TmtRecord* StoredRecordOf(const TmtRecord* buffer) const;
  const std::vector<TmtRecord*>& RecordSlots() const { return record_slots_; }
  const std::vector<int32_t>& FreeSlots() const { return free_slots_; }
  int32_t NextSerial() const { return next_serial_; }
  int32_t NextSlot() const { return next_slot_; }
  // For tests of the counter limit.
  void SetNextSerialForTesting(int32_t v) { next_serial_ = v; }

  // Slot of a field in a record: for field numbers >= 1 the laid-out
  // offset, for calculated fields the calculated area plus the field's
  // offset. nullptr without record.
  uint8_t* FieldValuePtr(TmtRecord* r, const platform::TField* f) const;
  int32_t FieldOffset(const platform::TField* f) const;

  // --- attach slots -------------------------------------------------------
  int32_t Attach(TmtCustomMemTable* table);
  void Detach(TmtCustomMemTable* table);
  bool AnyTableOpen();
  void CloseOthers(TmtCustomMemTable* except);
  void RefreshOthers(TmtCustomMemTable* except);
  void EmptyAll();
  // Rebuilds every index of every open attached table, also when one of
  // them raises (that index is left out of order, holding only records the
  // store holds); the first failure is raised again afterwards.
  void RebuildAllIndexes();
  void InvalidateAllIndexes();
  // Every open attached table brings its indexes in line with its index
  // definitions (SyncIndexes: missing ones built, out-of-order ones rebuilt).
  void RefreshAllIndexes();
  // Index maintenance for every open attached table; kind 0 insert, 1
  // change, 2 delete. Only `table` gets cursor_pos, the others -1. A delete
  // searches every table's indexes before it changes any; an insert or a
  // change that raises is undone in every index it reached. So a raise
  // leaves every index of every table as it was.
  void NotifyIndexes(TmtCustomMemTable* table, int kind, int32_t cursor_pos,
                     TmtRecord* new_record, TmtRecord* old_record);
  int32_t AttachMaxCount() const { return attach_max_count_; }
  void SetAttachMaxCount(int32_t v);
  const std::vector<TmtCustomMemTable*>& AttachSlots() const {
    return attach_slots_;
  }

  // --- settings -----------------------------------------------------------
  int32_t LocaleID() const { return locale_id_; }
  void SetLocaleID(int32_t v);
  int32_t LanguageID() const { return language_id_; }
  void SetLanguageID(int32_t v);
  int32_t SubLanguageID() const { return sub_language_id_; }
  void SetSubLanguageID(int32_t v);
  int32_t SortID() const { return sort_id_; }
  void SetSortID(int32_t v);
  TmtPerformance Performance() const { return performance_; }
  void SetPerformance(TmtPerformance v);
  TmtVersioningMode VersioningMode() const { return versioning_mode_; }
  void SetVersioningMode(TmtVersioningMode v);
  bool EnableVersioning() const { return enable_versioning_; }
  void SetEnableVersioning(bool v);
  // Auto-increment counter. LastAutoInc is kept wider than the 32-bit
  // field values so that AutoIncStart - 1 of the smallest start is held
  // exactly.
  int32_t AutoIncStart() const { return auto_inc_start_; }
  void SetAutoIncStart(int32_t v);
  int64_t LastAutoInc() const { return last_auto_inc_; }
  void SetLastAutoInc(int64_t v);
  // LastAutoInc := AutoIncStart - 1 (at open and at the start of a load,
  // which then raises it above the values present).
  void ResetLastAutoInc();
  // The value a new record gets: LastAutoInc + 1. Raises EMemTableError
  // "Auto-increment value is out of range." once INT32_MAX was handed out
  // or stored (a wrap to INT32_MIN would repeat values, since the counter
  // only follows larger ones).
  int32_t NextAutoInc();
  // LastAutoInc := the larger of LastAutoInc and v.
  void TrackAutoInc(int32_t v);
  int32_t DataGeneration() const { return data_generation_; }
  int32_t MarkedDeletedCount() const { return marked_deleted_count_; }
  void IncMarkedDeletedCount() { ++marked_deleted_count_; }
  bool DataChanged();
  void SetDataChanged(bool v);
  bool UnsavedChanges() const { return unsaved_changes_; }
  void SetUnsavedChanges(bool v) { unsaved_changes_ = v; }
  int32_t TxDepth();
  void EnterTxLevel();
  void LeaveTxLevel();
  // Lowers the level of the records changed at the current depth and drops
  // their older versions, except (in a nested transaction) those the
  // transaction around it returns to when it is rolled back.
  void CommitLevel();
  // Puts back the versions from before the current depth: records inserted
  // at it go, changed and deleted ones return to their older version. The
  // records taken out of the store are appended to rolled_back, not freed:
  // indexes may still hold them until they are rebuilt. The caller frees
  // them (FreeRecord with both flags) once no index can reach them.
  void RollbackLevel(std::vector<TmtRecord*>& rolled_back);

 private:
  friend class StoreLockGuard;
  int32_t NewDataGeneration();
  void LayoutWalk(const platform::TFieldDefs& defs, int32_t* running,
                  bool second_pass);
  uint8_t* VarEntry(TmtRecord* r, int32_t p) const {
    return r->ValueArea + field_offsets_[p];
  }

  platform::TCriticalSection store_lock_;
  bool standalone_ = false;
  std::vector<TmtRecord*> record_slots_;
  TmtCustomMemTable* owner_table_;
  int32_t store_field_count_ = 0;
  std::array<int32_t, kMaxFields> field_offsets_{};
  std::array<uint8_t, kMaxFields> field_flags_{};
  std::array<int32_t, kMaxFields> storage_sizes_{};
  std::vector<int32_t> var_positions_;  // layout positions of var fields
  int32_t language_id_ = 0, sub_language_id_ = 1, sort_id_ = 0;
  int32_t data_generation_ = 0;
  int32_t locale_id_ = 1024;
  int32_t bookmark_area_size_ = 0, fixed_part_size_ = 0, record_size_ = 0,
          value_area_size_ = 0, calc_area_size_ = 0, var_area_size_ = 0,
          calc_area_start_ = 0, bookmark_area_start_ = 0, var_area_start_ = 0,
          var_field_count_ = 0;
  bool data_changed_ = false;
  bool unsaved_changes_ = false;
  int32_t auto_inc_start_ = 0;
  int64_t last_auto_inc_ = 0;
  int32_t marked_deleted_count_ = 0;
  int32_t next_serial_ = 0;
  int32_t next_slot_ = 0;
  TmtPerformance performance_ = TmtPerformance::mtpfFast;
  int32_t attach_max_count_ = 1;
  std::vector<TmtCustomMemTable*> attach_slots_;
  std::vector<int32_t> free_slots_;
  TmtVersioningMode versioning_mode_ = TmtVersioningMode::mtvm1SinceCheckPoint;
  bool enable_versioning_ = false;
  int32_t tx_depth_ = 0;
  bool store_busy_ = false;
};

class StoreLockGuard {
 public:
  explicit StoreLockGuard(TmtCommon* s) : s_(s), taken_(s->Acquire()) {}
  ~StoreLockGuard() { s_->Release(taken_); }
  StoreLockGuard(const StoreLockGuard&) = delete;
  StoreLockGuard& operator=(const StoreLockGuard&) = delete;

 private:
  TmtCommon* s_;
  bool taken_;
};

}  // namespace table_engine

#endif  // TABLE_ENGINE_COMMON_H_
