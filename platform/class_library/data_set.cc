/*
 * Implements the generic data set: a state machine from dsInactive through dsBrowse to the editing
 * states, navigation over two record buffers, and edit, post, cancel and delete wrapped around the
 * descendant's Internal* steps. Fetch reads into scratch_buffer_ and swaps it with active_buffer_
 * only on success. Every state change and move goes out through DataEvent to the registered
 * TDataSources. CreateFields turns definitions into fields, and BindFields maps them to field
 * numbers or to calculated-field offsets.
 */
#include "platform/class_library/data_set.h"

#include <algorithm>

#include "platform/base/scope_guard.h"
#include "platform/class_library/data_source.h"

namespace platform {

// Always throws; a data set with a name puts it first, e.g. "Orders: " + msg.
void DatabaseError(const std::string& msg, const TDataSet* component) {
  if (component && !component->Name().empty())
    throw EDatabaseError(component->Name() + ": " + msg);
  throw EDatabaseError(msg);
}

std::string FormatOne(const char* fmt, const std::string& arg) {
  std::string s(fmt);
  size_t p = s.find("%s");
  if (p == std::string::npos) p = s.find("%d");
  if (p != std::string::npos) s.replace(p, 2, arg);
  return s;
}

TDataSet::TDataSet(TComponent* owner) : TComponent(owner), fields_(this) {}

TDataSet::~TDataSet() {
  // A concrete data set closes itself in its destructor (its virtual steps
  // are gone by now); here only the links are dropped.
  const std::vector<TDataSource*> sources = data_sources_;
  for (TDataSource* s : sources) s->SetDataSet(nullptr);
}

// Each real change resets modified_; deUpdateState reaches the sources even while controls are
// disabled.
void TDataSet::SetState(TDataSetState s) {
  if (s == state_) return;
  state_ = s;
  modified_ = false;
  DataEvent(TDataEvent::deUpdateState, 0);
}

// A positive size needs an active data set and ends any pending edit first. Zero or less returns
// to dsBrowse, but only from dsBlockRead.
void TDataSet::SetBlockReadSize(int32_t value) {
  if (value > 0) {
    CheckActive();
    CheckBrowseMode();
    block_read_size_ = value;
    SetState(TDataSetState::dsBlockRead);
    return;
  }
  block_read_size_ = 0;
  if (state_ == TDataSetState::dsBlockRead) SetState(TDataSetState::dsBrowse);
}

Variant TDataSet::FieldValueInState(const TField& field, TDataSetState state) {
  TempState temp(this, state);
  return field.AsVariant();
}

void TDataSet::CheckActive() const {
  if (state_ == TDataSetState::dsInactive) DatabaseError(kSDataSetClosed, this);
}

void TDataSet::CheckInactive() const {
  if (state_ != TDataSetState::dsInactive) DatabaseError(kSDataSetOpen, this);
}

void TDataSet::Loaded() {
  TComponent::Loaded();
  // The base Loaded clears csLoading first; otherwise SetActive would only store the value again.
  if (streamed_active_) {
    streamed_active_ = false;
    SetActive(true);
  }
}

void TDataSet::SetActive(bool value) {
  // While loading, the wanted state is only recorded, and Loaded applies it.
  if (ComponentState().Contains(TComponentStateFlag::csLoading)) {
    streamed_active_ = value;
    return;
  }
  if (value == Active()) return;
  if (value) {
    DoBeforeOpen();
    try {
      OpenCursor();
    } catch (...) {
      CloseCursor();
      state_ = TDataSetState::dsInactive;
      throw;
    }
    SetState(TDataSetState::dsBrowse);
    ClearBuffers();
    InternalFirst();
    // ClearBuffers set both flags, and a first record clears eof_. An empty data set stays at bof_
    // and eof_ with no record and gets no DoAfterScroll.
    if (Fetch(TGetMode::gmNext)) eof_ = false;
    bof_ = true;
    DoAfterOpen();
    DataEvent(TDataEvent::deDataSetChange, 0);
    if (has_record_) DoAfterScroll();
  } else {
    DoBeforeClose();
    SetState(TDataSetState::dsInactive);
    CloseCursor();
    DoAfterClose();
  }
}

void TDataSet::OpenCursor() {
  state_ = TDataSetState::dsOpening;
  InternalOpen();
  active_buffer_ = AllocRecordBuffer();
  scratch_buffer_ = AllocRecordBuffer();
}

void TDataSet::CloseCursor() {
  // The null checks allow a call after OpenCursor failed midway, e.g. when InternalOpen threw
  // before any buffer existed.
  if (active_buffer_) FreeRecordBuffer(active_buffer_);
  if (scratch_buffer_) FreeRecordBuffer(scratch_buffer_);
  active_buffer_ = scratch_buffer_ = nullptr;
  has_record_ = false;
  bof_ = eof_ = true;
  if (IsCursorOpen()) InternalClose();
}

void TDataSet::ClearBuffers() {
  has_record_ = false;
  bof_ = eof_ = true;
}

bool TDataSet::Fetch(TGetMode mode) {
  // On failure, the active buffer and has_record_ are left as they were.
  if (GetRecord(scratch_buffer_, mode, false) != TGetResult::grOK) return false;
  std::swap(scratch_buffer_, active_buffer_);
  has_record_ = true;
  return true;
}

void TDataSet::UpdateCursorPos() {
  if (has_record_) InternalSetToRecord(active_buffer_);
}

void TDataSet::CheckBrowseMode() {
  CheckActive();
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  // A pending edit or insert is posted only when a field changed; an untouched one is cancelled.
  if (state_ == TDataSetState::dsEdit || state_ == TDataSetState::dsInsert) {
    // UpdateRecord: pending values are already in the buffer.
    if (modified_)
      Post();
    else
      Cancel();
  } else if (state_ == TDataSetState::dsSetKey) {
    Post();
  }
}

void TDataSet::First() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  InternalFirst();
  if (Fetch(TGetMode::gmNext)) eof_ = false;
  bof_ = true;
  DataEvent(TDataEvent::deDataSetChange, 0);
  DoAfterScroll();
}

void TDataSet::Last() {
  CheckBrowseMode();
  DoBeforeScroll();
  ClearBuffers();
  InternalLast();
  if (Fetch(TGetMode::gmPrior)) bof_ = false;
  eof_ = true;
  DataEvent(TDataEvent::deDataSetChange, 0);
  DoAfterScroll();
}

int32_t TDataSet::MoveBy(int32_t distance) {
  CheckBrowseMode();
  int32_t moved = 0;
  // Nothing moves and no scroll events fire when distance is 0 or points past an edge already
  // reached.
  if ((distance > 0 && !eof_) || (distance < 0 && !bof_)) {
    DoBeforeScroll();
    bof_ = eof_ = false;
    UpdateCursorPos();
    // Counts each record actually reached: distance 3 with two records after the current one
    // fetches twice, sets eof_ and returns 2.
    while (distance > 0) {
      if (!Fetch(TGetMode::gmNext)) {
        eof_ = true;
        break;
      }
      --distance;
      ++moved;
    }
    while (distance < 0) {
      if (!Fetch(TGetMode::gmPrior)) {
        bof_ = true;
        break;
      }
      ++distance;
      --moved;
    }
    // No record at all means the data set is empty, so both edges are set.
    if (!has_record_) bof_ = eof_ = true;
    DataEvent(TDataEvent::deDataSetScroll, moved);
    DoAfterScroll();
  }
  return moved;
}

void TDataSet::Resync(TResyncMode mode) {
  if (mode.Contains(TResyncModeItem::rmExact)) {
    CursorPosChanged();
    if (GetRecord(scratch_buffer_, TGetMode::gmCurrent, true) !=
        TGetResult::grOK)
      DatabaseError(kSRecordNotFound, this);
    std::swap(scratch_buffer_, active_buffer_);
    has_record_ = true;
  } else if (!Fetch(TGetMode::gmCurrent) && !Fetch(TGetMode::gmNext) &&
             !Fetch(TGetMode::gmPrior)) {
    ClearBuffers();
    DataEvent(TDataEvent::deDataSetChange, 0);
    return;
  }
  bof_ = eof_ = false;
  DataEvent(TDataEvent::deDataSetChange, 0);
}

void TDataSet::Refresh() {
  CheckBrowseMode();
  Fire(BeforeRefresh_);
  UpdateCursorPos();
  InternalRefresh();
  Resync(TResyncMode{});
  Fire(AfterRefresh_);
}

bool TDataSet::FindRecord(bool, bool) { return false; }

template <typename Op>
void TDataSet::CheckOperation(Op op, const TDataSetErrorEvent& on_error) {
  // The handler may ask for a retry: any action other than daFail or daAbort runs op again.
  // Without a handler, action stays daFail and the error is rethrown. Only EDatabaseError is
  // caught.
  for (;;) {
    try {
      op();
      return;
    } catch (EDatabaseError& e) {
      TDataAction action = TDataAction::daFail;
      if (on_error) on_error(this, e, action);
      if (action == TDataAction::daFail) throw;
      if (action == TDataAction::daAbort) throw EAbort("Operation aborted");
    }
  }
}

void TDataSet::BeginInsertAppend(bool append) {
  CheckBrowseMode();
  if (!CanModify()) DatabaseError(kSDataSetReadOnly, this);
  DoBeforeInsert();
  DoBeforeScroll();
  // Append builds the new record after the last one and marks it bfEOF; insert places it at the
  // current record and marks it bfInserted.
  if (append) {
    InternalLast();
    InternalInitRecord(active_buffer_);
    SetBookmarkFlag(active_buffer_, TBookmarkFlag::bfEOF);
    bof_ = false;
    eof_ = true;
  } else {
    UpdateCursorPos();
    InternalInsert();
    InternalInitRecord(active_buffer_);
    SetBookmarkFlag(active_buffer_, TBookmarkFlag::bfInserted);
    bof_ = eof_ = false;
  }
  has_record_ = true;
  if (calc_fields_size_ > 0) GetCalcFields(active_buffer_);
  SetState(TDataSetState::dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // The new record is dropped and the cursor goes back.
    InternalCancel();
    SetState(TDataSetState::dsBrowse);
    Resync(TResyncMode{});
    throw;
  }
  // SetState already cleared modified_, but values assigned in OnNewRecord set it again. Clearing
  // it here means a record only the handler filled in is cancelled, not posted, by
  // CheckBrowseMode.
  modified_ = false;
  DataEvent(TDataEvent::deDataSetChange, 0);
  DoAfterInsert();
  DoAfterScroll();
}

void TDataSet::Edit() {
  if (IsEditState()) return;
  CheckActive();
  if (!has_record_) {
    Insert();
    return;
  }
  if (!CanModify()) DatabaseError(kSDataSetReadOnly, this);
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  DoBeforeEdit();
  UpdateCursorPos();
  CheckOperation([this] { InternalEdit(); }, OnEditError_);
  SetState(TDataSetState::dsEdit);
  DataEvent(TDataEvent::deRecordChange, 0);
  DoAfterEdit();
}

void TDataSet::CheckRequiredFields() {
  for (int32_t i = 0; i < fields_.Count(); ++i) {
    TField* f = fields_[i];
    // Only required, writable data fields count. The first null one raises an error with its
    // display name and without the data set prefix.
    if (f->Required() && !f->ReadOnly() &&
        f->FieldKind() == TFieldKind::fkData && f->IsNull())
      DatabaseError(FormatOne(kSFieldRequired, f->DisplayName()));
  }
}

void TDataSet::InternalPost() { CheckRequiredFields(); }

void TDataSet::Post() {
  // Sent first, even outside the edit states, so the sources can hand over pending values before
  // posting.
  DataEvent(TDataEvent::deUpdateRecord, 0);
  if (!IsEditState()) {
    if (state_ == TDataSetState::dsSetKey) SetState(TDataSetState::dsBrowse);
    return;
  }
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  DoBeforePost();
  CheckOperation([this] { InternalPost(); }, OnPostError_);
  SetState(TDataSetState::dsBrowse);
  Resync(TResyncMode{});
  DoAfterPost();
}

void TDataSet::Cancel() {
  if (!IsEditState()) return;
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  DoBeforeCancel();
  InternalCancel();
  SetState(TDataSetState::dsBrowse);
  Resync(TResyncMode{});
  DoAfterCancel();
}

void TDataSet::Delete() {
  CheckActive();
  if (state_ == TDataSetState::dsInsert || state_ == TDataSetState::dsSetKey) {
    Cancel();
    return;
  }
  if (!has_record_) DatabaseError(kSDataSetEmpty, this);
  if (!CanModify()) DatabaseError(kSDataSetReadOnly, this);
  DataEvent(TDataEvent::deCheckBrowseMode, 0);
  DoBeforeDelete();
  DoBeforeScroll();
  UpdateCursorPos();
  CheckOperation([this] { InternalDelete(); }, OnDeleteError_);
  SetState(TDataSetState::dsBrowse);
  Resync(TResyncMode{});
  DoAfterDelete();
  DoAfterScroll();
}

TBookmark TDataSet::GetBookmark() {
  if (!has_record_ || bookmark_size_ <= 0) return {};
  TBookmark b(static_cast<size_t>(bookmark_size_));
  GetBookmarkData(active_buffer_, b.data());
  return b;
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  CheckBrowseMode();
  DoBeforeScroll();
  // A bookmark of the wrong size, such as the empty one from an empty data set, is passed as
  // nullptr. The exact Resync then raises kSRecordNotFound when no record can be read.
  InternalGotoBookmark(bookmark.size() == static_cast<size_t>(bookmark_size_)
                           ? bookmark.data()
                           : nullptr);
  Resync(TResyncMode{TResyncModeItem::rmExact, TResyncModeItem::rmCenter});
  DoAfterScroll();
}

void TDataSet::EnableControls() {
  // Disables nest as a count. Only the enable that reaches zero sends deDataSetChange, and an
  // extra call at zero does nothing.
  if (disable_count_ > 0 && --disable_count_ == 0)
    DataEvent(TDataEvent::deDataSetChange, 0);
}

void TDataSet::DataEvent(TDataEvent event, intptr_t info) {
  // Field changes are handled before the filters below, even with no sources or with controls
  // disabled; here info carries the TField pointer.
  if (event == TDataEvent::deFieldChange)
    HandleFieldChange(reinterpret_cast<TField*>(info));
  if (data_sources_.empty()) return;
  // Disabled controls still hear deUpdateState, and block reads suppress scroll events.
  if (disable_count_ > 0 && event != TDataEvent::deUpdateState) return;
  if (state_ == TDataSetState::dsBlockRead &&
      event == TDataEvent::deDataSetScroll)
    return;
  const std::vector<TDataSource*> sources = data_sources_;
  for (TDataSource* s : sources) s->DataEvent(event, info);
}

void TDataSet::HandleFieldChange(TField* f) {
  if (f->FieldKind() == TFieldKind::fkData ||
      f->FieldKind() == TFieldKind::fkInternalCalc)
    modified_ = true;
  f->Change();
}

bool TDataSet::IsLinkedTo(const TDataSource* source) const {
  // Walks the master chain: source's data set, its master, and so on.
  const TDataSet* ds = source ? source->DataSet() : nullptr;
  // Stops after 1000 steps, so a circular master chain cannot loop forever.
  for (int guard = 0; ds && guard < 1000; ++guard) {
    if (ds == this) return true;
    const TDataSource* up = ds->GetDataSource();
    ds = up ? up->DataSet() : nullptr;
  }
  return false;
}

void TDataSet::RegisterDataSource(TDataSource* s) {
  data_sources_.push_back(s);
}
void TDataSet::UnregisterDataSource(TDataSource* s) {
  data_sources_.erase(
      std::remove(data_sources_.begin(), data_sources_.end(), s),
      data_sources_.end());
}

// For example, an ftInteger definition of size 0 keeps the field's default size, while an ftString
// of size 0 gets size 0. FieldNo is left for BindFields.
void TDataSet::CreateFields() {
  for (int32_t i = 0; i < field_defs_.Count(); ++i) {
    const TFieldDef& d = field_defs_.Items(i);
    std::unique_ptr<TField> f = CreateFieldOfType(d.DataType());
    f->SetFieldName(d.Name());
    // A definition's size replaces the class default; a size of 0 counts
    // only for the text types (an empty text field).
    if (d.Size() > 0 || d.DataType() == TFieldType::ftString ||
        d.DataType() == TFieldType::ftFixedChar)
      f->SetSize(d.Size());
    if (d.Precision() > 0) f->SetPrecision(d.Precision());
    f->SetRequired(d.Required());
    fields_.Add(std::move(f));
  }
}

void TDataSet::DestroyFields() { fields_.Clear(); }

void TDataSet::InitFieldDefsFromFields() {
  field_defs_.Clear();
  for (int32_t i = 0; i < fields_.Count(); ++i) {
    TField* f = fields_[i];
    if (f->FieldKind() != TFieldKind::fkData &&
        f->FieldKind() != TFieldKind::fkInternalCalc)
      continue;
    TFieldDef& d = field_defs_.Add(f->FieldName(), f->DataType(), f->Size(),
                                   f->Required());
    d.SetPrecision(f->Precision());
  }
}

void TDataSet::BindFields(bool binding) {
  calc_fields_size_ = 0;
  for (int32_t i = 0; i < fields_.Count(); ++i) {
    TField* f = fields_[i];
    if (!binding) {
      f->SetFieldNo(0);
      continue;
    }
    if (f->FieldKind() == TFieldKind::fkData ||
        f->FieldKind() == TFieldKind::fkInternalCalc) {
      // A data field gets a 1-based FieldNo from its definition's index; one without a definition
      // raises kSFieldNotFound.
      const int32_t d = field_defs_.IndexOf(f->FieldName());
      if (d < 0)
        DatabaseError(FormatOne(kSFieldNotFound, f->FieldName()), this);
      f->SetFieldNo(d + 1);
    } else {
      f->SetFieldNo(-1);
      f->SetOffset(calc_fields_size_);
      // Other kinds share the calculated area, each taking one byte plus its DataSize (a negative
      // size counts as 0). DataSizes 4 and 8 give offsets 0 and 5 and a total of 14.
      calc_fields_size_ += 1 + std::max<int32_t>(f->DataSize(), 0);
    }
  }
}

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (calc_fields_size_ <= 0 || !buffer) return;
  TRecordBuffer saved = calc_buffer_;
  calc_buffer_ = buffer;
  // calc_buffer_ points at buffer only for this call, and the guard restores it even when
  // OnCalcFields throws.
  auto restore = MakeScopeGuard([this, saved] { calc_buffer_ = saved; });
  TempState s(this, TDataSetState::dsCalcFields);
  // Cleared first, so no values from an earlier calculation remain. OnCalcFields runs only when
  // auto_calc_fields_ is set.
  ClearCalcFields(buffer);
  if (auto_calc_fields_) DoOnCalcFields();
}

}  // namespace platform
