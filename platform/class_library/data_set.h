// The data-set contract (TDataSet): states, record fetching, navigation,
// editing and the Before/After/On events, over virtual steps that a concrete
// data set (the in-memory table) overrides.
//
// The data set keeps ONE active record buffer (there are no data-aware
// controls) and a scratch buffer used to fetch without losing the active
// record on failure.
//
// States: dsInactive --Open--> dsBrowse --Edit--> dsEdit --Post/Cancel-->
// dsBrowse; dsBrowse --Insert/Append--> dsInsert --Post/Cancel--> dsBrowse;
// any --Close--> dsInactive. dsOpening holds while the cursor opens; the
// other states (dsSetKey, dsCalcFields, dsFilter, dsNewValue, dsOldValue,
// dsCurValue, dsBlockRead, dsInternalCalc) are entered temporarily by the
// data set's own operations.
//
// Navigation rules (what callers may rely on):
// - Open and First put the cursor on the first record: Bof true, Eof true
//   only when there is none. Last: Eof true, Bof true only when empty.
// - Next/Prior/MoveBy move over records; a move that runs past the end sets
//   Eof (past the start: Bof) and leaves the last record reached current.
//   Moving in the opposite direction clears the flag again.
// - Insert starts a new record before the current one, Append one after the
//   last (Eof true while appending); Post leaves the cursor on the posted
//   record; Cancel goes back to the record that was current before the edit
//   (after a cancelled Append: the last record).
// - Delete leaves the cursor on the record that followed the deleted one,
//   or on the new last record when the last was deleted; Bof and Eof are
//   both true only when the data set became empty.
#ifndef PLATFORM_CLASS_LIBRARY_DATA_SET_H_
#define PLATFORM_CLASS_LIBRARY_DATA_SET_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/errors.h"
#include "platform/class_library/component.h"
#include "platform/class_library/field.h"
#include "platform/class_library/field_defs.h"
#include "platform/class_library/field_type.h"
#include "platform/text/format_settings.h"

namespace platform {

class TDataSource;

enum class TDataSetState : uint8_t {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening
};

enum class TGetMode : uint8_t { gmCurrent, gmNext, gmPrior };
enum class TGetResult : uint8_t { grOK, grBOF, grEOF, grError };
enum class TBookmarkFlag : uint8_t { bfCurrent, bfBOF, bfEOF, bfInserted };
enum class TUpdateStatus : uint8_t {
  usUnmodified,
  usModified,
  usInserted,
  usDeleted
};
static_assert(static_cast<int>(TUpdateStatus::usDeleted) == 3);
static_assert(static_cast<int>(TBookmarkFlag::bfInserted) == 3);

enum class TDataEvent : uint8_t {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
  dePropertyChange,
  deFieldListChange,
  deFocusControl,
  deParentScroll,
  deConnectChange,
  deReconcileError,
  deDisabledStateChange
};

enum class TDataAction : uint8_t { daFail, daAbort, daRetry };
enum class TResyncModeItem : uint8_t { rmExact, rmCenter };
using TResyncMode = SmallSet<TResyncModeItem>;
enum class TFilterOption : uint8_t { foCaseInsensitive, foNoPartialCompare };
using TFilterOptions = SmallSet<TFilterOption>;

// A bookmark is an opaque byte string of BookmarkSize bytes.
using TBookmark = std::vector<uint8_t>;
// A record buffer handed out by AllocRecordBuffer.
using TRecordBuffer = uint8_t*;

using TDataSetNotifyEvent = std::function<void(TDataSet* DataSet)>;
using TDataSetErrorEvent = std::function<void(
    TDataSet* DataSet, EDatabaseError& E, TDataAction& Action)>;
using TFilterRecordEvent = std::function<void(TDataSet* DataSet, bool& Accept)>;

// Raises EDatabaseError with msg, prefixed "Name: " when the data set has a
// name.
[[noreturn]] void DatabaseError(const std::string& msg,
                                const TDataSet* component = nullptr);

// Messages of the data-set contract.
inline constexpr char kSDataSetClosed[] =
    "Cannot perform this operation on a closed dataset";
inline constexpr char kSDataSetOpen[] =
    "Cannot perform this operation on an open dataset";
inline constexpr char kSDataSetEmpty[] =
    "Cannot perform this operation on an empty dataset";
inline constexpr char kSDataSetReadOnly[] = "Cannot modify a read-only dataset";
inline constexpr char kSNotEditing[] = "Dataset is not in edit mode.";
inline constexpr char kSFieldReadOnly[] = "Field %s is read only";
inline constexpr char kSFieldRequired[] = "Field '%s' must have a value";
inline constexpr char kSFieldNotFound[] = "Field '%s' not found";
inline constexpr char kSRecordNotFound[] = "Record not found";
inline constexpr char kSSelfRefMasterDetail[] =
    "Selfreferencing master/detail relations not allowed.";

// Replaces the first %s / %d of fmt with arg.
std::string FormatOne(const char* fmt, const std::string& arg);

#define PLATFORM_EVENT_PROPERTY(Type, Name)          \
 public:                                             \
  const Type& Name() const { return Name##_; }       \
  void Set##Name(Type v) { Name##_ = std::move(v); } \
                                                     \
 private:                                            \
  Type Name##_

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner = nullptr);
  ~TDataSet() override;
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  // The settings the fields' text conversions follow (the host's local
  // settings unless set).
  const TFormatSettings& FormatSettings() const { return *format_settings_; }
  void SetFormatSettings(const TFormatSettings& v) {
    own_format_settings_ = v;
    format_settings_ = &own_format_settings_;
  }

  // --- state -------------------------------------------------------------
  TDataSetState State() const { return state_; }
  bool Active() const { return state_ != TDataSetState::dsInactive; }
  // While the component is being loaded, the request is kept and carried
  // out by Loaded.
  virtual void SetActive(bool value);
  void Loaded() override;
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool Modified() const { return modified_; }
  bool CanModify() const { return GetCanModify(); }
  void CheckActive() const;
  void CheckInactive() const;
  // Posts a pending edit (Post when modified, else Cancel).
  void CheckBrowseMode();

  // --- navigation --------------------------------------------------------
  void First();
  void Last();
  void Next() { MoveBy(1); }
  void Prior() { MoveBy(-1); }
  int32_t MoveBy(int32_t distance);
  bool Bof() const { return bof_; }
  bool Eof() const { return eof_; }
  bool IsEmpty() const { return !has_record_; }
  int32_t RecNo() { return GetRecNo(); }
  void SetRecNo(int32_t value) { SetRecNoImpl(value); }
  int32_t RecordCount() { return GetRecordCount(); }
  void Refresh();
  void Resync(TResyncMode mode);
  // Brings the engine's cursor to the active record.
  void UpdateCursorPos();
  void CursorPosChanged() { /* single buffer: nothing cached */
  }
  bool FindFirst() { return FindRecord(true, true); }
  bool FindLast() { return FindRecord(true, false); }
  bool FindNext() { return FindRecord(false, true); }
  bool FindPrior() { return FindRecord(false, false); }
  bool Found() const { return found_; }
  // Block reading: a size above 0 puts the open data set in dsBlockRead
  // (navigation and field reads work; the data sources hear no scroll
  // events); 0 or less returns to dsBrowse. With one record buffer there
  // is nothing to read ahead.
  int32_t BlockReadSize() const { return block_read_size_; }
  virtual void SetBlockReadSize(int32_t value);
  // A field's value as the data set shows it in a temporary state
  // (dsOldValue, dsCurValue, dsNewValue).
  Variant FieldValueInState(const TField& field, TDataSetState state);

  // --- editing -----------------------------------------------------------
  void Append() { BeginInsertAppend(true); }
  void Insert() { BeginInsertAppend(false); }
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  TUpdateStatus UpdateStatus() { return GetUpdateStatus(); }

  // --- bookmarks ---------------------------------------------------------
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark) = 0;
  virtual int32_t CompareBookmarks(const TBookmark& a, const TBookmark& b) = 0;
  int32_t BookmarkSize() const { return bookmark_size_; }

  // --- fields ------------------------------------------------------------
  TFields& Fields() { return fields_; }
  const TFields& Fields() const { return fields_; }
  int32_t FieldCount() const { return fields_.Count(); }
  TField* FieldByName(const std::string& name) const {
    return fields_.FieldByName(name);
  }
  TField* FindField(const std::string& name) const {
    return fields_.FindField(name);
  }
  TFieldDefs& FieldDefs() { return field_defs_; }
  const TFieldDefs& FieldDefs() const { return field_defs_; }
  // Whether the fields were created from FieldDefs at open (and are
  // destroyed at close).
  bool DefaultFields() const { return default_fields_; }
  int32_t CalcFieldsSize() const { return calc_fields_size_; }
  // Slot operations used by the field objects.
  virtual bool GetFieldData(const TField* field, void* buffer) = 0;
  // A read-only view of a field's value where the data set keeps it in
  // place in the record format: *present tells null or not, and *data and
  // *size show the bytes until the data set's next call. Returns false
  // where no such view exists (the caller copies through GetFieldData).
  virtual bool PeekFieldData(const TField* /*field*/, bool* /*present*/,
                             const uint8_t** /*data*/, int32_t* /*size*/) {
    return false;
  }
  virtual void SetFieldData(TField* field, const void* buffer) = 0;
  virtual std::unique_ptr<TStream> CreateBlobStream(TField* field,
                                                    TBlobStreamMode mode) = 0;

  // --- controls and links ------------------------------------------------
  void DisableControls() { ++disable_count_; }
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ > 0; }
  // Sends event to the data sources linked to this data set (and handles
  // deFieldChange: marks the record modified and fires the field's OnChange).
  virtual void DataEvent(TDataEvent event, intptr_t info);
  bool IsLinkedTo(const TDataSource* source) const;
  virtual TDataSource* GetDataSource() const { return nullptr; }

  PLATFORM_EVENT_PROPERTY(TDataSetNotifyEvent, BeforeOpen);
  PLATFORM_EVENT_PROPERTY(TDataSetNotifyEvent, AfterOpen);
  PLATFORM_EVENT_PROPERTY(TDataSetNotifyEvent, BeforeClose);
  PLATFORM_EVENT_PROPERTY(TDataSetNotifyEvent, AfterClose);
  PLATFORM_EVENT_PROPERTY(TDataSetNotifyEvent, BeforeInsert);
  PLATFORM_EVENT_PROPERTY(TDataSetNotifyEvent, AfterInsert);
  PLATFORM_EVENT_PROPERTY(TDataSetNotifyEvent, BeforeEdit);
  PLATFORM_EVENT_PROPERTY(TDataSetNotifyEvent, AfterEdit);
  PLATFORM_EVENT_PROPERTY(TDataSetNotifyEvent, BeforePost);
  PLATFORM_EVENT_PROPERTY(TDataSetNotifyEvent, AfterPost);
  PLATFORM_EVENT_PROPERTY(TDataSetNotifyEvent, BeforeCancel);
  PLATFORM_EVENT_PROPERTY(TDataSetNotifyEvent, AfterCancel);
  PLATFORM_EVENT_PROPERTY(TDataSetNotifyEvent, BeforeDelete);
  PLATFORM_EVENT_PROPERTY(TDataSetNotifyEvent, AfterDelete);
  PLATFORM_EVENT_PROPERTY(TDataSetNotifyEvent, BeforeScroll);
  PLATFORM_EVENT_PROPERTY(TDataSetNotifyEvent, AfterScroll);
  PLATFORM_EVENT_PROPERTY(TDataSetNotifyEvent, BeforeRefresh);
  PLATFORM_EVENT_PROPERTY(TDataSetNotifyEvent, AfterRefresh);
  PLATFORM_EVENT_PROPERTY(TDataSetNotifyEvent, OnCalcFields);
  PLATFORM_EVENT_PROPERTY(TDataSetNotifyEvent, OnNewRecord);
  PLATFORM_EVENT_PROPERTY(TDataSetErrorEvent, OnDeleteError);
  PLATFORM_EVENT_PROPERTY(TDataSetErrorEvent, OnEditError);
  PLATFORM_EVENT_PROPERTY(TDataSetErrorEvent, OnPostError);
  PLATFORM_EVENT_PROPERTY(TFilterRecordEvent, OnFilterRecord);

 public:
  bool AutoCalcFields() const { return auto_calc_fields_; }
  void SetAutoCalcFields(bool v) { auto_calc_fields_ = v; }

 protected:
  friend class TDataSource;

  // --- virtual steps a concrete data set provides -----------------------
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual int32_t GetRecordSize() const = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode,
                               bool do_check) = 0;
  virtual bool FindRecord(bool restart, bool go_forward);
  virtual int32_t GetRecordCount() { return -1; }
  virtual int32_t GetRecNo() { return -1; }
  virtual void SetRecNoImpl(int32_t) {}
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void GetBookmarkData(TRecordBuffer buffer, uint8_t* data) = 0;
  virtual void SetBookmarkData(TRecordBuffer buffer, const uint8_t* data) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual void InternalGotoBookmark(const uint8_t* bookmark) = 0;
  virtual void InternalAddRecord(TRecordBuffer buffer, bool append) = 0;
  // The contract's own post step: the required-field check.
  virtual void InternalPost();
  virtual void InternalDelete() = 0;
  virtual void InternalEdit() {}
  virtual void InternalInsert() {}
  virtual void InternalCancel() {}
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual void InternalInitFieldDefs() = 0;
  virtual void InternalRefresh() {}
  virtual bool IsCursorOpen() const = 0;
  virtual void InternalHandleException() {}
  virtual bool GetCanModify() const { return true; }
  virtual TUpdateStatus GetUpdateStatus() {
    return TUpdateStatus::usUnmodified;
  }

  // Hooks around the public operations; the defaults fire the user's events.
  virtual void DoBeforeOpen() { Fire(BeforeOpen_); }
  virtual void DoAfterOpen() { Fire(AfterOpen_); }
  virtual void DoBeforeClose() { Fire(BeforeClose_); }
  virtual void DoAfterClose() { Fire(AfterClose_); }
  virtual void DoBeforeInsert() { Fire(BeforeInsert_); }
  virtual void DoAfterInsert() { Fire(AfterInsert_); }
  virtual void DoBeforeEdit() { Fire(BeforeEdit_); }
  virtual void DoAfterEdit() { Fire(AfterEdit_); }
  virtual void DoBeforePost() { Fire(BeforePost_); }
  virtual void DoAfterPost() { Fire(AfterPost_); }
  virtual void DoBeforeCancel() { Fire(BeforeCancel_); }
  virtual void DoAfterCancel() { Fire(AfterCancel_); }
  virtual void DoBeforeDelete() { Fire(BeforeDelete_); }
  virtual void DoAfterDelete() { Fire(AfterDelete_); }
  virtual void DoBeforeScroll() { Fire(BeforeScroll_); }
  virtual void DoAfterScroll() { Fire(AfterScroll_); }
  virtual void DoOnNewRecord() { Fire(OnNewRecord_); }
  virtual void DoOnCalcFields() { Fire(OnCalcFields_); }

  // --- helpers for concrete data sets -----------------------------------
  TRecordBuffer ActiveBuffer() const {
    return has_record_ || IsEditState() ? active_buffer_ : nullptr;
  }
  // The buffer of the current record even while the data set is empty.
  TRecordBuffer RawActiveBuffer() const { return active_buffer_; }
  bool HasRecord() const { return has_record_; }
  bool IsEditState() const {
    return state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert;
  }
  void SetState(TDataSetState s);
  // Switches to a temporary state and back (scope object).
  class TempState {
   public:
    TempState(TDataSet* ds, TDataSetState s) : ds_(ds), old_(ds->state_) {
      ds->state_ = s;
    }
    ~TempState() { ds_->state_ = old_; }

   private:
    TDataSet* ds_;
    TDataSetState old_;
  };
  void SetBookmarkSize(int32_t v) { bookmark_size_ = v; }
  void SetDefaultFields(bool v) { default_fields_ = v; }
  // Fields from FieldDefs (default fields).
  void CreateFields();
  void DestroyFields();
  // Assigns field numbers and calculated-field offsets; raises when a data
  // field has no definition.
  void BindFields(bool binding);
  // Rebuilds FieldDefs from the persistent fields.
  void InitFieldDefsFromFields();
  // Zeroes the calculated-field area of buffer.
  virtual void ClearCalcFields(TRecordBuffer) {}
  // Computes calculated fields of buffer (state dsCalcFields meanwhile;
  // CalcBuffer() is buffer then).
  void GetCalcFields(TRecordBuffer buffer);
  TRecordBuffer CalcBuffer() const { return calc_buffer_; }
  void ClearBuffers();
  void SetFound(bool v) { found_ = v; }
  static void Fire(const TDataSetNotifyEvent& e, TDataSet* ds) {
    if (e) e(ds);
  }
  void Fire(const TDataSetNotifyEvent& e) { Fire(e, this); }
  void SetModifiedFlag(bool v) { modified_ = v; }
  // The data set's own part of deFieldChange: the record is modified and
  // the field's OnChange fires.
  void HandleFieldChange(TField* field);
  void RegisterDataSource(TDataSource* s);
  void UnregisterDataSource(TDataSource* s);

 private:
  void OpenCursor();
  void CloseCursor();
  void BeginInsertAppend(bool append);
  // Fetches into the scratch buffer; on grOK the scratch and active buffers
  // swap and the data set holds a record.
  bool Fetch(TGetMode mode);
  template <typename Op>
  void CheckOperation(Op op, const TDataSetErrorEvent& on_error);
  void CheckRequiredFields();

  const TFormatSettings* format_settings_ = &LocalFormatSettings();
  TFormatSettings own_format_settings_;
  TDataSetState state_ = TDataSetState::dsInactive;
  int32_t block_read_size_ = 0;
  TFields fields_;
  TFieldDefs field_defs_;
  bool default_fields_ = false;
  bool modified_ = false;
  bool bof_ = true;
  bool eof_ = true;
  bool has_record_ = false;
  bool found_ = false;
  bool auto_calc_fields_ = true;
  bool streamed_active_ = false;
  int32_t bookmark_size_ = 0;
  int32_t calc_fields_size_ = 0;
  int32_t disable_count_ = 0;
  TRecordBuffer active_buffer_ = nullptr;
  TRecordBuffer scratch_buffer_ = nullptr;
  TRecordBuffer calc_buffer_ = nullptr;
  std::vector<TDataSource*> data_sources_;
};

}  // namespace platform

#endif  // PLATFORM_CLASS_LIBRARY_DATA_SET_H_
