#include "table_engine/mem_table.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "platform/base/scope_guard.h"
#include "platform/class_library/variant.h"
#include "table_engine/errors.h"
#include "table_engine/field_list.h"
#include "table_engine/filter_binding.h"
#include "table_engine/messages.h"

namespace table_engine {

using platform::TDataSetState;
using platform::TField;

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
  auto restore =
      platform::MakeScopeGuard([this, saved] { eval_record_ = saved; });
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
  auto reset =
      platform::MakeScopeGuard([this] { activation_suppressed_ = false; });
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

}  // namespace table_engine
