// The in-memory table (TmtCustomMemTable, published as TmtMemTable): a data
// set whose records live in a record store (TmtCommon) that it creates, or
// shares with the table it is attached to (AttachedTo).
//
// Lifecycle: constructed closed with its own store (attach slot 0) and the
// row-order index. Open lays out the store (owning table only), creates the
// fields from FieldDefs unless persistent fields exist, and loads the
// indexes. Close of the owning table empties the store and closes every
// table attached to it; an attached table's close keeps the records.
//
//   TmtMemTable t;
//   t.FieldDefs().Add("ID", TFieldType::ftAutoInc);
//   t.FieldDefs().Add("NAME", TFieldType::ftString, 20);
//   t.Open();
//   t.Append(); t.FieldByName("NAME")->SetAsString("a"); t.Post();
//   for (t.First(); !t.Eof(); t.Next()) use(t.FieldByName("ID")->AsInteger());
#ifndef TABLE_ENGINE_MEM_TABLE_H_
#define TABLE_ENGINE_MEM_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/class_library/data_set.h"
#include "platform/class_library/data_source.h"
#include "platform/class_library/field.h"
#include "platform/class_library/index_defs.h"
#include "table_engine/common.h"
#include "table_engine/data_transfer_settings.h"
#include "table_engine/filter_evaluator.h"
#include "table_engine/index.h"
#include "table_engine/record_compare.h"

namespace table_engine {

enum class TmtProgressCode : uint8_t {
  mtpcLoad,
  mtpcSave,
  mtpcEmpty,
  mtpcPack,
  mtpcCheckPoint,
  mtpcSearch,
  mtpcCopy,
  mtpcUpdate,
  mtpcSort
};
using TmtProgressCodes = platform::SmallSet<TmtProgressCode>;

using TmtOnProgress = std::function<void(
    platform::TDataSet* DataSet, int32_t Percentage, TmtProgressCode Code)>;
using TmtOnSetupField = std::function<void(
    platform::TDataSet* DataSet, platform::TField* Field, uint8_t& FieldFlags)>;
// Field compression hooks: Data holds the bytes on entry and the result on
// return.
using TmtOnCompressField =
    std::function<void(platform::TDataSet* DataSet, platform::TField* Field,
                       std::vector<uint8_t>& Data)>;
using TmtOnDecompressField = TmtOnCompressField;
using TmtOnCompress =
    std::function<void(platform::TDataSet* Dataset, platform::TStream& From,
                       platform::TStream& To)>;
using TmtOnDeCompress = TmtOnCompress;
using TmtOnFilterIndex = std::function<void(platform::TDataSet* DataSet,
                                            TmtIndex* Index, bool& Accept)>;

class TmtBlobStream;
class TmtCustomDeltaHandler;

class TmtCustomMemTable : public platform::TDataSet {
 public:
  explicit TmtCustomMemTable(platform::TComponent* owner = nullptr);
  ~TmtCustomMemTable() override;

  // --- store and settings -------------------------------------------------
  TmtCommon* Store() const { return store_; }
  int32_t AttachIndex() const { return attach_index_; }
  TmtCustomMemTable* AttachedTo() const { return attached_to_; }
  void SetAttachedTo(TmtCustomMemTable* value);
  bool AttachedAutoRefresh() const { return attached_auto_refresh_; }
  void SetAttachedAutoRefresh(bool v) { attached_auto_refresh_ = v; }
  int32_t AttachMaxCount() const { return store_->AttachMaxCount(); }
  void SetAttachMaxCount(int32_t v) { store_->SetAttachMaxCount(v); }
  int32_t AutoIncMinValue() const { return store_->AutoIncStart(); }
  void SetAutoIncMinValue(int32_t v) { store_->SetAutoIncStart(v); }
  TmtPerformance Performance() const { return store_->Performance(); }
  void SetPerformance(TmtPerformance v) { store_->SetPerformance(v); }
  bool Standalone() const { return store_->Standalone(); }
  void SetStandalone(bool v);
  bool EnableVersioning() const { return store_->EnableVersioning(); }
  void SetEnableVersioning(bool v) { store_->SetEnableVersioning(v); }
  TmtVersioningMode VersioningMode() const { return store_->VersioningMode(); }
  void SetVersioningMode(TmtVersioningMode v) { store_->SetVersioningMode(v); }
  int32_t LocaleID() const { return store_->LocaleID(); }
  void SetLocaleID(int32_t v) { store_->SetLocaleID(v); }
  int32_t LanguageID() const { return store_->LanguageID(); }
  void SetLanguageID(int32_t v) { store_->SetLanguageID(v); }
  int32_t SubLanguageID() const { return store_->SubLanguageID(); }
  void SetSubLanguageID(int32_t v) { store_->SetSubLanguageID(v); }
  int32_t SortID() const { return store_->SortID(); }
  void SetSortID(int32_t v) { store_->SetSortID(v); }
  std::string Version() const { return "4.04"; }
  void SetVersion(const std::string&) {}

  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v) { read_only_ = v; }
  bool AutoReposition() const { return auto_reposition_; }
  void SetAutoReposition(bool v) { auto_reposition_ = v; }
  bool RecalcOnFetch() const { return recalc_on_fetch_; }
  void SetRecalcOnFetch(bool v) { recalc_on_fetch_ = v; }
  bool RecalcOnIndex() const { return recalc_on_index_; }
  void SetRecalcOnIndex(bool v) { recalc_on_index_ = v; }
  bool EnableIndexes() const { return enable_indexes_; }
  void SetEnableIndexes(bool v) { enable_indexes_ = v; }
  bool AutoAddIndexes() const { return auto_add_indexes_; }
  void SetAutoAddIndexes(bool v) { auto_add_indexes_ = v; }
  bool DesignActivation() const { return design_activation_; }
  void SetDesignActivation(bool v) { design_activation_ = v; }
  TmtProgressCodes ProgressFlags() const { return progress_flags_; }
  void SetProgressFlags(TmtProgressCodes v) { progress_flags_ = v; }
  int32_t LoadLimit() const { return load_limit_; }
  void SetLoadLimit(int32_t v) { load_limit_ = v; }
  int32_t SaveLimit() const { return save_limit_; }
  void SetSaveLimit(int32_t v) { save_limit_ = v; }
  bool IgnoreReadOnly() const { return ignore_read_only_; }
  void SetIgnoreReadOnly(bool v) { ignore_read_only_ = v; }
  // Set while a stream format loads: new records get no auto-increment.
  bool IgnoreAutoIncPopulation() const { return ignore_auto_inc_population_; }
  void SetIgnoreAutoIncPopulation(bool v) { ignore_auto_inc_population_ = v; }
  void* WrapperTag() const { return wrapper_tag_; }
  void SetWrapperTag(void* v) { wrapper_tag_ = v; }
  platform::TIndexDefs& IndexDefs() { return index_defs_; }
  // Copies the definitions (the indexes follow at the next SyncIndexes).
  void SetIndexDefs(const platform::TIndexDefs& v) { index_defs_.Assign(v); }
  const std::string& IndexFieldNames() const { return index_field_names_; }
  // While closed the text is kept and applied at open; while open an empty
  // text selects the row-order index, else the index with these key field
  // names (or this name) becomes current; nothing changes when none has.
  void SetIndexFieldNames(const std::string& v);
  const std::string& IndexName() const { return index_name_; }
  void SetIndexName(const std::string& v);

  // --- index definitions and the current index (mem_table_indexes.cc) ----
  TmtIndex* SortIndex() const { return sort_index_; }
  void SetSortIndexRaw(TmtIndex* v) { sort_index_ = v; }
  // Makes v current without any cursor work (the collection's removals).
  void SetCurrentIndexRaw(TmtIndex* v) { current_index_ = v; }
  // The key fields of the current index.
  const TmtFieldList& IndexFieldList() const {
    return current_index_->KeyFields();
  }
  bool GetIsIndexField(const platform::TField* field) const {
    return IndexFieldList().IndexOf(field) >= 0;
  }
  // Adds a definition and its index (built at once through SyncIndexes).
  // When the index cannot be created (unknown field, "Can't index on
  // field %s") the definition is removed again and the error raised.
  TmtIndex* DefineIndex(const std::string& name, const std::string& field_names,
                        platform::TIndexOptions options);
  void DropIndexDef(const std::string& name);
  void DropIndexes();
  void RecreateIndexes();
  // Brings the index objects in line with IndexDefs: objects without a
  // definition are dropped (the current one gives way to row order), one is
  // made per definition that has none; their contents are left as they
  // are. Returns whether the current index was dropped.
  bool SyncIndexObjects();
  // SyncIndexObjects, then rebuilds the indexes out of order (and refreshes
  // the browsed table when its current index changed or was rebuilt).
  void SyncIndexes();
  // Rebuilds one index of this table; when it is the current index of a
  // browsing table, the table refreshes (the cursor keeps its record).
  void RebuildIndex(TmtIndex* index);
  // Makes index (null: the row-order index) current, rebuilding it when out
  // of order and keeping the cursor on its record when that record is in
  // the new index and visible, else on the first record. A failure closes
  // the cursor (the table goes inactive) and is raised again.
  void SwitchToIndex(TmtIndex* index);
  // Replaces the sort index by an internal "__MT__DEFSORT" index over
  // field_names (key syntax) with options, built and made current; a blank
  // text leaves no sort index and selects row order. Open tables only.
  void ReplaceSortIndex(const std::string& field_names,
                        TmtMemTableCompareOptions options);
  // The stored sort request (kept with the table's settings; SortByFields
  // takes its field names and options as arguments).
  const std::string& SortFields() const { return sort_fields_; }
  void SetSortFields(const std::string& v) { sort_fields_ = v; }
  TmtMemTableCompareOptions SortOptions() const { return sort_options_; }
  void SetSortOptions(TmtMemTableCompareOptions v) { sort_options_ = v; }

  // Master-detail link (the record filter comes with filtering).
  const std::string& MasterFields() const { return master_link_.FieldNames(); }
  void SetMasterFields(const std::string& v) { master_link_.SetFieldNames(v); }
  const std::string& DetailFields() const { return detail_fields_; }
  void SetDetailFields(const std::string& v) {
    detail_fields_ = v;
    master_key_valid_ = false;  // the key fields come from this list
  }
  platform::TDataSource* MasterSource() const {
    return master_link_.DataSource();
  }
  void SetMasterSource(platform::TDataSource* v);
  platform::TDataSource* GetDataSource() const override {
    return MasterSource();
  }
  // Whether the master-detail selection is used (True after construction).
  bool MasterDetailEnabled() const { return master_detail_enabled_; }
  void SetMasterDetailEnabled(bool v);
  bool Filtered() const { return filtered_; }
  void SetFiltered(bool v);
  // Switches the user filter without moving the cursor or rereading the
  // buffers: for a save, which reads stored records directly and puts the
  // flag back afterwards.
  void SetFilteredQuietly(bool v);
  // The filter text and its options. Setting the text on an open table
  // parses it at once (a text the parser refuses raises
  // EMemTableFilterError and leaves no filter); on a closed table it is
  // parsed when the table opens.
  const std::string& Filter() const { return filter_text_; }
  void SetFilter(const std::string& text) { SetFilterText(text); }
  virtual void SetFilterText(const std::string& text);
  platform::TFilterOptions FilterOptions() const { return filter_options_; }
  void SetFilterOptions(platform::TFilterOptions options);
  // The parsed filter text; only while the table is open and the trimmed
  // text is not empty.
  const TFilterEvaluator* FilterParser() const { return filter_parser_.get(); }

  // --- transfer (stream formats, files, copies; see data_transfer.h) --------
  TmtTransferSettings& Transfer() { return transfer_; }
  const TmtTransferSettings& Transfer() const { return transfer_; }
  bool Persistent() const { return transfer_.Persistent; }
  void SetPersistent(bool v) { transfer_.Persistent = v; }
  bool PersistentBackup() const { return transfer_.PersistentBackup; }
  void SetPersistentBackup(bool v) { transfer_.PersistentBackup = v; }
  const std::string& PersistentBackupExt() const {
    return transfer_.PersistentBackupExt;
  }
  void SetPersistentBackupExt(const std::string& v) {
    transfer_.PersistentBackupExt = v;
  }
  TmtCustomStreamFormat* DefaultFormat() const {
    return transfer_.DefaultFormat;
  }
  // The table hears of a format's destruction and forgets it in every role
  // (one format may serve several).
  void SetDefaultFormat(TmtCustomStreamFormat* v);
  TmtCustomStreamFormat* PersistentFormat() const {
    return transfer_.PersistentFormat;
  }
  void SetPersistentFormat(TmtCustomStreamFormat* v);
  TmtCustomStreamFormat* FormFormat() const { return transfer_.FormFormat; }
  void SetFormFormat(TmtCustomStreamFormat* v);
  TmtCustomStreamFormat* CommaTextFormat() const {
    return transfer_.CommaTextFormat;
  }
  void SetCommaTextFormat(TmtCustomStreamFormat* v);
  TmtCustomStreamFormat* AllDataFormat() const {
    return transfer_.AllDataFormat;
  }
  void SetAllDataFormat(TmtCustomStreamFormat* v);
  // Keep the records in the form resource ("Data" property, form_data.h).
  bool StoreDataOnForm() const { return transfer_.StoreDataOnForm; }
  void SetStoreDataOnForm(bool v) { transfer_.StoreDataOnForm = v; }
  // Whether form data read with the component waits for the next open.
  bool HasFormData() const { return transfer_.FormData.has_value(); }
  int32_t LoadCount() const { return transfer_.LoadCount; }
  void SetLoadCount(int32_t v) { transfer_.LoadCount = v; }
  int32_t SaveCount() const { return transfer_.SaveCount; }
  void SetSaveCount(int32_t v) { transfer_.SaveCount = v; }
  bool LoadedCompletely() const { return transfer_.LoadedCompletely; }
  bool SavedCompletely() const { return transfer_.SavedCompletely; }
  // Steps of Locate / Lookup (data_transfer.h) that reach the data set's
  // protected state.
  void BeforeScrollForTransfer() { DoBeforeScroll(); }
  void AfterScrollForTransfer() { DoAfterScroll(); }
  void SetFoundForTransfer(bool v) { SetFound(v); }
  void CalcFieldsForTransfer(TmtRecord* r) {
    GetCalcFields(reinterpret_cast<platform::TRecordBuffer>(r));
  }
  // While RecalcOnIndex is set: computes the calculated fields of r (a
  // stored record under test) in place, so that a filter or a key search
  // reads them as they stand for r's values.
  void RecalcForIndex(TmtRecord* r) {
    if (recalc_on_index_) CalcFieldsForTransfer(r);
  }
  // Field objects from FieldDefs (a structure copy from a source with
  // persistent fields).
  void CreateFieldsForTransfer() { CreateFields(); }

  // The delta handler serving this table. Setting it makes the handler's
  // DataSet this table and clears the previous handler's; a handler that
  // goes away or is given another table is forgotten here.
  TmtCustomDeltaHandler* DeltaHandler() const { return delta_handler_; }
  void SetDeltaHandler(TmtCustomDeltaHandler* v);
  // Called by a handler that stops serving this table.
  void ForgetDeltaHandler(const TmtCustomDeltaHandler* h) {
    if (delta_handler_ == h) delta_handler_ = nullptr;
  }

  // --- changes ------------------------------------------------------------
  void MarkModified(bool value);
  bool GetDataChanged() { return store_->DataChanged(); }
  bool GetUnsavedChanges() const { return store_->UnsavedChanges(); }
  void SetUnsavedChanges(bool v) { store_->SetUnsavedChanges(v); }
  bool IsVersioning() const { return store_->EnableVersioning(); }
  int32_t TransactionDepth() { return store_->TxDepth(); }

  // Transactions over the store's versions (versioning on, mode
  // mtvmAllSinceCheckPoint); see TmtCommon::CommitLevel / RollbackLevel.
  virtual void BeginTransaction();
  virtual void CommitTransaction();
  virtual void RollbackTransaction();

  // Activation while the component is loaded: a stored Active of true
  // opens the table at the end unless DesignActivation is false.
  void SetActive(bool value) override;
  void Loaded() override;

  // Empties the store (and so every table attached to it).
  void ClearRecords();
  void LockStore();
  void UnlockStore();
  void ReportProgress(int32_t percent, TmtProgressCode code);

  // --- cursor and indexes -------------------------------------------------
  TmtIndexes& Indexes() { return indexes_; }
  TmtIndex* CurrentIndex() const { return current_index_; }
  int32_t CursorPos() const { return cursor_pos_; }
  void SetCursorPos(int32_t v) { cursor_pos_ = v; }
  bool RecordFilterNeeded() const { return record_filter_needed_; }
  // For every row-order position from from_pos on: UserTag := position.
  void RenumberRowTags(int32_t from_pos);
  // The record every field access works on (see ActiveRecord rules).
  TmtRecord* ActiveRecord();
  // Whether a field with these layout flags is read from this table's own
  // record buffer (no store lock needed).
  bool ReadsOwnBuffer(uint8_t flags) const {
    // A fixed-size value read from this table's own record buffer touches
    // nothing another table of the store can change, so it needs no lock;
    // var blocks and stored records (old values, filter and evaluation
    // records) are read under it.
    const platform::TDataSetState state = State();
    return !eval_record_ && !(flags & ffVarLength) &&
           (state == platform::TDataSetState::dsBrowse ||
            state == platform::TDataSetState::dsEdit ||
            state == platform::TDataSetState::dsInsert);
  }
  // Set by index filters: field reads then see this record.
  void SetEvalRecord(TmtRecord* r) { eval_record_ = r; }
  TmtRecord* EvalRecord() const { return eval_record_; }
  virtual bool CursorNext(bool check_filter);
  virtual bool CursorPrior(bool check_filter);
  virtual void CursorToStart() { cursor_pos_ = -1; }
  virtual void CursorToEnd();
  virtual void UpdateRecordFilterFlag();
  // Whether r passes the record filter (deleted versions, OnFilterRecord,
  // the filter text).
  bool RecordPassesFilter(TmtRecord* r, bool check_filter);
  void BuildFilterParser(const std::string& text,
                         platform::TFilterOptions options);
  void FreeFilterParser() { filter_parser_.reset(); }
  // The filter text's verdict on r (field reads see r meanwhile).
  bool EvaluateFilter(TmtRecord* r);
  // The master-detail selection is in use: enabled, a master source and
  // master fields, and detail fields or index fields to match them with.
  bool MasterDetailInUse() const;
  // The detail key fields of the record under test equal the master's
  // current key values, over as many leading fields as the master link
  // has; every record matches while the master link is not active.
  bool MatchesMaster();
  // The fields that take the master's key values: the detail list, or
  // without one the current index's key fields (the sort index included).
  void DetailKeyFields(TmtFieldList& keys);
  // Writes the master link's current key values into master_key_record_
  // at the detail key fields (DetailKeyFields).
  void BuildMasterKey();
  void FreeMasterKey();
  virtual void HandleMasterChange();
  virtual void HandleMasterDisable();

  // --- field data ---------------------------------------------------------
  bool GetFieldData(const platform::TField* field, void* buffer) override;
  bool PeekFieldData(const platform::TField* field, bool* present,
                     const uint8_t** data, int32_t* size) override;
  // Sizes above 0 or below -1 go to the platform's block reading; 0 and -1
  // switch it off and resynchronise the cursor.
  void SetBlockReadSize(int32_t value) override;

  void SetFieldData(platform::TField* field, const void* buffer) override;
  std::unique_ptr<platform::TStream> CreateBlobStream(
      platform::TField* field, platform::TBlobStreamMode mode) override;
  void CloseBlob(platform::TField* field);
  // Direct 32-bit access by field number (no conversion, check or mark).
  bool GetIntegerByNumber(TmtRecord* r, int32_t field_no, int32_t* value);
  void SetIntegerByNumber(TmtRecord* r, int32_t field_no, int32_t value);
  platform::TField* AutoIncField() const { return auto_inc_field_; }
  // Stores a variant into a record block by the field's type (search keys,
  // master keys): Null/Empty clear the value; texts are cut to Size.
  void SetRecordFieldValue(TmtRecord* record, platform::TField* field,
                           const platform::Variant& value);
  // Field names separated by ";"; a one-dimensional array gives element i
  // to field i, a single value goes to the first field.
  void SetRecordFieldValues(TmtRecord* record, const std::string& field_names,
                            const platform::Variant& values);

  // --- bookmarks ----------------------------------------------------------
  bool BookmarkValid(const platform::TBookmark& bookmark) override;
  int32_t CompareBookmarks(const platform::TBookmark& a,
                           const platform::TBookmark& b) override;

  // --- events -------------------------------------------------------------
  PLATFORM_EVENT_PROPERTY(TmtOnProgress, OnProgress);
  PLATFORM_EVENT_PROPERTY(TmtOnSetupField, OnSetupField);
  PLATFORM_EVENT_PROPERTY(TmtOnCompressField, OnCompressField);
  PLATFORM_EVENT_PROPERTY(TmtOnDecompressField, OnDecompressField);
  PLATFORM_EVENT_PROPERTY(TmtOnCompress, OnCompressBlobStream);
  PLATFORM_EVENT_PROPERTY(TmtOnDeCompress, OnDecompressBlobStream);
  PLATFORM_EVENT_PROPERTY(TmtOnFilterIndex, OnFilterIndex);
  PLATFORM_EVENT_PROPERTY(TmtOnCompareFields, OnCompareFields);

 public:
  // Called by a store that is going away: the table closes and gets a
  // fresh store of its own.
  void StoreDestroyed();
  // Store-driven steps on this table.
  void EmptyForStore();
  void RefreshForStore();
  bool IsCursorOpenPublic() const { return cursor_open_; }
  // Index maintenance of this table for a change made through the store
  // (found: a delete's positions; undo: the steps taken, see
  // TmtIndexes::MaintainIndexes).
  void MaintainForStore(TmtIndexChange kind, int32_t pos_hint,
                        TmtRecord* new_record, TmtRecord* old_record,
                        const std::vector<int32_t>* found, TmtIndexUndo& undo);
  // A blob stream's write-back failed in its destructor: the next Post
  // raises this error instead of storing the edit without the blob.
  void SetPendingBlobError(std::exception_ptr e) { pending_blob_error_ = e; }

 protected:
  friend class TmtBlobStream;

  // A component going away is forgotten wherever the table refers to it
  // (the attached-to table, the stream formats); the table itself closes.
  void Notification(platform::TComponent* component,
                    platform::TOperation operation) override;

  platform::TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(platform::TRecordBuffer& buffer) override;
  int32_t GetRecordSize() const override { return store_->RecordSize(); }
  void InternalInitRecord(platform::TRecordBuffer buffer) override;
  void InternalFirst() override { CursorToStart(); }
  void InternalLast() override { CursorToEnd(); }
  platform::TGetResult GetRecord(platform::TRecordBuffer buffer,
                                 platform::TGetMode mode,
                                 bool do_check) override;
  bool FindRecord(bool restart, bool go_forward) override;
  int32_t GetRecordCount() override;
  int32_t GetRecNo() override;
  void SetRecNoImpl(int32_t value) override;
  void InternalSetToRecord(platform::TRecordBuffer buffer) override;
  void GetBookmarkData(platform::TRecordBuffer buffer, uint8_t* data) override;
  void SetBookmarkData(platform::TRecordBuffer buffer,
                       const uint8_t* data) override;
  platform::TBookmarkFlag GetBookmarkFlag(
      platform::TRecordBuffer buffer) override;
  void SetBookmarkFlag(platform::TRecordBuffer buffer,
                       platform::TBookmarkFlag flag) override;
  void InternalGotoBookmark(const uint8_t* bookmark) override;
  void InternalAddRecord(platform::TRecordBuffer buffer, bool append) override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalCancel() override;
  void InternalOpen() override;
  void InternalClose() override;
  void InternalInitFieldDefs() override;
  bool IsCursorOpen() const override { return cursor_open_; }
  bool GetCanModify() const override { return !read_only_; }
  platform::TUpdateStatus GetUpdateStatus() override;
  void ClearCalcFields(platform::TRecordBuffer buffer) override;
  void DataEvent(platform::TDataEvent event, intptr_t info) override;

  void DoBeforeInsert() override;
  void DoOnNewRecord() override;
  void DoBeforePost() override;
  void DoAfterPost() override;
  void DoAfterDelete() override;
  void DoBeforeClose() override;
  void DoAfterOpen() override;

 private:
  static TmtRecord* Rec(platform::TRecordBuffer b) {
    return reinterpret_cast<TmtRecord*>(b);
  }
  uint8_t* BookmarkEntry(TmtRecord* r) const {
    return r->ValueArea + store_->BookmarkAreaStart() +
           static_cast<size_t>(attach_index_) * kBookmarkEntrySize;
  }
  // Position of the stored record r in the current index, trying hint
  // first; -1 when absent.
  int32_t PositionOf(TmtRecord* r, int32_t hint);
  // The stored record the active buffer came from; raises "Invalid record "
  // when the slot no longer holds it or holds it marked deleted.
  TmtRecord* StoredRecordOfBuffer(TmtRecord* buffer);
  // The edit half of InternalPost: buffer b's values replace its stored
  // record, with a kept version when versioning asks for one. A raise of
  // the index maintenance changes nothing.
  void PostEdit(TmtRecord* b);
  // Stores bytes as field p's var block in r (compressing when flagged).
  void StoreVarValue(TmtRecord* r, platform::TField* field, uint8_t* entry,
                     const uint8_t* data, int32_t size, uint8_t flags);
  void FindAutoIncField();
  void NewStore();
  // Puts v into one of the format roles, keeping the free notification
  // while any role still refers to the old format.
  void SetFormatRole(TmtCustomStreamFormat* TmtTransferSettings::*role,
                     TmtCustomStreamFormat* v);
  // remembered_slot: the slot of the record to stay on, or -2 to take it
  // from the cursor.
  void SwitchToIndexImpl(TmtIndex* index, bool force, int32_t remembered_slot);
  void ApplyStoredIndexName();

  TmtCommon* store_ = nullptr;
  std::unique_ptr<TmtCommon> own_store_;
  int32_t attach_index_ = 0;
  TmtCustomMemTable* attached_to_ = nullptr;
  TmtIndexes indexes_;
  TmtIndex* current_index_ = nullptr;
  TmtIndex* sort_index_ = nullptr;
  int32_t cursor_pos_ = -1;
  int32_t insert_pos_ = -1;
  int32_t reposition_pos_ = -1;
  bool cursor_open_ = false;
  bool record_filter_needed_ = false;
  bool ignore_read_only_ = false;
  bool ignore_auto_inc_population_ = false;
  bool before_close_done_ = false;
  bool in_after_open_ = false;
  bool activation_suppressed_ = false;
  TmtRecord* filter_buffer_ = nullptr;
  TmtRecord* eval_record_ = nullptr;
  // One entry per LockStore not yet undone: whether it took the lock.
  std::vector<bool> store_locks_taken_;
  // The master's key values in a record of the store's layout, the key
  // fields they sit at, and the index those fields were taken from when
  // there is no detail list (valid until the detail list changes).
  TmtRecord* master_key_record_ = nullptr;
  TmtFieldList master_key_fields_;
  int32_t master_key_count_ = 0;
  const TmtIndex* master_key_index_ = nullptr;
  bool master_key_valid_ = false;
  platform::TField* auto_inc_field_ = nullptr;
  bool read_only_ = false;
  bool auto_reposition_ = false;
  bool attached_auto_refresh_ = true;
  bool recalc_on_fetch_ = true;
  bool recalc_on_index_ = false;
  bool enable_indexes_ = true;
  bool auto_add_indexes_ = false;
  bool design_activation_ = true;
  bool filtered_ = false;
  bool master_detail_enabled_ = true;
  std::string filter_text_;
  platform::TFilterOptions filter_options_;
  std::unique_ptr<TFilterEvaluator> filter_parser_;
  TmtProgressCodes progress_flags_{TmtProgressCode::mtpcLoad,
                                   TmtProgressCode::mtpcSave,
                                   TmtProgressCode::mtpcCopy};
  int32_t load_limit_ = -1;
  int32_t save_limit_ = -1;
  void* wrapper_tag_ = nullptr;
  platform::TIndexDefs index_defs_;
  std::string index_field_names_, index_name_, detail_fields_;
  std::string sort_fields_;
  TmtMemTableCompareOptions sort_options_;
  TmtCustomDeltaHandler* delta_handler_ = nullptr;
  platform::TMasterDataLink master_link_;
  TmtTransferSettings transfer_;
  std::exception_ptr pending_blob_error_;
};

// The published table class; adds no behaviour.
class TmtMemTable : public TmtCustomMemTable {
 public:
  explicit TmtMemTable(platform::TComponent* owner = nullptr)
      : TmtCustomMemTable(owner) {}
};

}  // namespace table_engine

#endif  // TABLE_ENGINE_MEM_TABLE_H_
