/*
 * Moves a memory table's records to and from a stream for a format whose descendants write and
 * read the definitions and records. StartSaving or StartLoading puts the table into a transfer
 * state: controls disabled, store locked, and filter and master-detail, or persistence and
 * indexes, switched as the sf_ options ask. It then picks the work stream, which is a private
 * memory stream when a compress or decompress handler is set and the target otherwise, and builds
 * the field map. WriteAll or ReadAll runs the descendant's steps between the before and after
 * hooks. FinishSaving or FinishLoading undoes the state through scope guards. phase_ links each
 * start to its finish: a finish with no matching start does nothing.
 */
#include "table_engine/stream_format.h"

#include <exception>
#include <utility>

#include "platform/base/errors.h"
#include "platform/base/scope_guard.h"
#include "table_engine/errors.h"
#include "table_engine/index.h"
#include "table_engine/messages.h"

namespace table_engine {

using platform::MakeScopeGuard;
using platform::TDataSet;
using platform::TField;
using platform::TFieldKind;
using platform::TFieldType;

namespace {

// Runs a restoring action from a guard: restoration must go on for every
// remembered value, so a failing step is swallowed (the first failure, the
// one that ended the transfer, is the one the caller sees).
template <typename F>
void Restore(F&& f) noexcept {
  try {
    f();
  } catch (...) {
  }
}

}  // namespace

bool IsStreamBlobField(const TField* field) {
  return platform::IsBlobFieldType(field->DataType());
}

// Adds def both to FieldDefs and, as a live field object with def's properties, to Fields. visible
// is applied to the field object only, and the result is what Fields().Add returns.
TField* AddStreamField(TmtCustomMemTable& table, const BinaryFieldDef& def,
                       bool visible) {
  table.FieldDefs().Add(def.name, def.type, def.size, def.required);
  std::unique_ptr<TField> f = platform::CreateFieldOfType(def.type);
  f->SetFieldName(def.name);
  f->SetSize(def.size);
  f->SetRequired(def.required);
  f->SetFieldKind(def.kind);
  f->SetDisplayLabel(def.display_name);
  f->SetEditMask(def.edit_mask);
  f->SetReadOnly(def.read_only);
  f->SetDisplayWidth(def.display_width);
  f->SetDefaultExpression(def.default_expression);
  f->SetVisible(visible);
  return table.Fields().Add(std::move(f));
}

std::vector<TmtRecord*> TmtCustomStreamFormat::RecordsToSave(
    TmtCustomMemTable& table, bool index_order) {
  TmtIndex* current = table.CurrentIndex();
  // Without index order or a current index, records go in slot order; SaveRecords skips null
  // entries.
  if (!index_order || !current) return table.Store()->RecordSlots();
  if (current->InOrder()) return current->Refs().ToVector();
  // Rebuilding the table's own index would move its cursor; a copy with
  // the same keys is sorted instead. Duplicates of a unique key that the
  // table holds are written as they are.
  TmtMemTableCompareOptions options = current->CompareOptions();
  options.Exclude(TmtMemTableCompareOption::mtcoUnique);
  TmtIndex copy(current->IdxName(), &table, current->KeyFieldNames(), options,
                current->Sorted(), /*is_internal=*/true);
  // The copy is loaded before it is sorted, and its refs are read out before it goes out of scope
  // at return.
  copy.LoadRefs();
  copy.SortRefs();
  return copy.Refs().ToVector();
}

// Resets the auto-increment counter and feeds it every value already stored. It then zeroes
// LoadCount and sets LoadedCompletely, which the reading code may clear.
void TmtCustomStreamFormat::BeginRecordLoad(TmtCustomMemTable& table) {
  if (platform::TField* f = table.AutoIncField()) {
    TmtCommon* store = table.Store();
    // The store stays locked while slots and their version chains are walked.
    StoreLockGuard lock(store);
    store->ResetLastAutoInc();
    // Records already in the table keep their numbers, older versions
    // included (a rollback brings them back): the counter stays above them.
    for (TmtRecord* r : store->RecordSlots()) {
      for (TmtRecord* v = r; v; v = v->OlderVersion) {
        int32_t value = 0;
        // Only versions whose field reads as an integer are tracked.
        if (table.GetIntegerByNumber(v, f->FieldNo(), &value))
          store->TrackAutoInc(value);
      }
    }
  }
  table.Transfer().LoadCount = 0;
  table.Transfer().LoadedCompletely = true;
}

// Hands each record in save order that passes the limit, the filter and OnSaveRecord to write.
// SaveCount counts only the records for which write returned true. Example: with limit 2 and four
// records, the loop stops at position 2 with SaveCount 2 and SavedCompletely false; with exactly
// two records the loop ends first and SavedCompletely stays true.
void TmtCustomStreamFormat::SaveRecords(
    TmtCustomMemTable& table, bool index_order,
    const std::function<bool(TmtRecord*)>& write) {
  TmtTransferSettings& counts = table.Transfer();
  counts.SaveCount = 0;
  counts.SavedCompletely = true;
  const std::vector<TmtRecord*> order = RecordsToSave(table, index_order);
  const size_t n = order.size();
  // Clears the eval record on every exit, including a throw from write or from a handler.
  auto clear_eval = MakeScopeGuard([&] { table.SetEvalRecord(nullptr); });
  for (size_t i = 0; i < n; ++i) {
    if (table.SaveLimit() > 0 && counts.SaveCount >= table.SaveLimit()) {
      counts.SavedCompletely = false;
      break;
    }
    // Reports at positions 0, 100, 200 and so on; for n = 250 the percentages are 0, 40 and 80. n
    // is above zero inside the loop, so the division is always defined.
    if (i % 100 == 0) {
      table.ReportProgress(static_cast<int32_t>(i * 100 / n),
                           TmtProgressCode::mtpcSave);
    }
    TmtRecord* r = order[i];
    if (!r) continue;
    // The filter, the events and the calculated fields see this record.
    table.SetEvalRecord(r);
    // Calculated values are made before the filter runs, so a filter on them sees this record's
    // values.
    table.CalcFieldsForTransfer(r);
    if (!table.RecordPassesFilter(r, table.Filtered())) continue;
    if (counts.OnSaveRecord) {
      bool accept = true;
      // The handler gets the table, not the record; it reaches the record through the eval record
      // set above.
      counts.OnSaveRecord(&table, accept);
      if (!accept) continue;
    }
    if (write(r)) ++counts.SaveCount;
  }
}

TmtCustomStreamFormat::TmtCustomStreamFormat(platform::TComponent* owner)
    : TComponent(owner) {}

TmtCustomStreamFormat::~TmtCustomStreamFormat() = default;

// Copies only the sf_ option sets; streams, maps and phase are left as they are.
void TmtCustomStreamFormat::Assign(const platform::TObject* source) {
  const auto* other = dynamic_cast<const TmtCustomStreamFormat*>(source);
  // A null source, or one of another class, raises EConvertError naming "nil" or "TObject".
  if (!other) {
    throw platform::EConvertError(std::string("Cannot assign a ") +
                                  (source ? "TObject" : "nil") +
                                  " to a TmtCustomStreamFormat");
  }
  sf_data_ = other->sf_data_;
  sf_calculated_ = other->sf_calculated_;
  sf_lookup_ = other->sf_lookup_;
  sf_non_visible_ = other->sf_non_visible_;
  sf_blobs_ = other->sf_blobs_;
  sf_def_ = other->sf_def_;
  sf_index_def_ = other->sf_index_def_;
  sf_filtered_ = other->sf_filtered_;
  sf_ignore_range_ = other->sf_ignore_range_;
  sf_ignore_master_detail_ = other->sf_ignore_master_detail_;
  sf_deltas_ = other->sf_deltas_;
  sf_dont_filter_deltas_ = other->sf_dont_filter_deltas_;
  sf_append_ = other->sf_append_;
  sf_field_kind_ = other->sf_field_kind_;
  sf_from_start_ = other->sf_from_start_;
}

// Drops the target and work stream pointers and frees the private work stream.
void TmtCustomStreamFormat::ClearStreams() {
  target_stream_ = nullptr;
  work_stream_ = nullptr;
  own_work_stream_.reset();
}

// --- field maps
// ---------------------------------------------------------------

void TmtCustomStreamFormat::BuildSaveFieldMap(TDataSet* data_set) {
  // Holds one entry per field position: the field's own index when it is saved, -1 otherwise.
  save_field_map_.assign(static_cast<size_t>(data_set->FieldCount()), -1);
  for (int32_t i = 0; i < data_set->FieldCount(); ++i) {
    TField* f = data_set->Fields()[i];
    int32_t& entry = save_field_map_[static_cast<size_t>(i)];
    // Without sfSaveBlobs a blob stays -1 and skips the kind check. With sfSaveBlobs it is marked
    // before the kind check, which only sets entries apart from aggregates, so the data option
    // does not drop it.
    if (IsStreamBlobField(f)) {
      if (!sf_blobs_.Contains(TmtSfBlobs::sfSaveBlobs)) continue;
      entry = i;
    }
    switch (f->FieldKind()) {
      case TFieldKind::fkCalculated:
        if (sf_calculated_.Contains(TmtSfCalculated::sfSaveCalculated))
          entry = i;
        break;
      case TFieldKind::fkLookup:
        if (sf_lookup_.Contains(TmtSfLookup::sfSaveLookup)) entry = i;
        break;
      case TFieldKind::fkData:
      case TFieldKind::fkInternalCalc:
        if (sf_data_.Contains(TmtSfData::sfSaveData)) entry = i;
        break;
      case TFieldKind::fkAggregate:
        entry = -1;
        break;
    }
    // Visibility is checked last and overrides every earlier choice.
    if (!f->Visible() &&
        !sf_non_visible_.Contains(TmtSfNonVisible::sfSaveNonVisible))
      entry = -1;
  }
}

// Lists the display names of the data set's fields in field order; BuildLoadFieldMap sizes its map
// by this list.
void TmtCustomStreamFormat::ListFieldNames(TDataSet* data_set,
                                           platform::TStringList& list,
                                           bool /*from_stream*/) {
  for (int32_t i = 0; i < data_set->FieldCount(); ++i)
    list.Add(data_set->Fields()[i]->DisplayName());
}

// Maps each listed name to a table field index through MapLoadField, then drops entries that the
// load options exclude. It is built once at StartLoading and again by ReadAll after the
// definitions are read.
void TmtCustomStreamFormat::BuildLoadFieldMap(TmtCustomMemTable* table,
                                              bool from_stream) {
  platform::TStringList names;
  ListFieldNames(table, names, from_stream);
  const int32_t count = names.Count();
  load_field_map_.assign(static_cast<size_t>(count), -1);
  for (int32_t i = 0; i < count; ++i) {
    int32_t& entry = load_field_map_[static_cast<size_t>(i)];
    MapLoadField(table, names[i], from_stream, entry, i, count);
    if (entry < 0) continue;
    if (entry >= table->FieldCount()) {
      // A descendant's map must name a field of the table.
      entry = -1;
      continue;
    }
    const TField* f = table->Fields()[entry];
    switch (f->FieldKind()) {
      case TFieldKind::fkCalculated:
        if (!sf_calculated_.Contains(TmtSfCalculated::sfLoadCalculated))
          entry = -1;
        break;
      case TFieldKind::fkLookup:
        if (!sf_lookup_.Contains(TmtSfLookup::sfLoadLookup)) entry = -1;
        break;
      case TFieldKind::fkData:
      case TFieldKind::fkInternalCalc:
        if (!sf_data_.Contains(TmtSfData::sfLoadData)) entry = -1;
        break;
      case TFieldKind::fkAggregate:
        entry = -1;
        break;
    }
    // Unlike saving, the blob option here only removes entries, after the kind check.
    if (IsStreamBlobField(f) && !sf_blobs_.Contains(TmtSfBlobs::sfLoadBlobs))
      entry = -1;
    if (!f->Visible() &&
        !sf_non_visible_.Contains(TmtSfNonVisible::sfLoadNonVisible))
      entry = -1;
  }
}

// --- saving
// -------------------------------------------------------------------

void TmtCustomStreamFormat::StartSaving(TmtCustomMemTable* table) {
  // Each step is paired with a guard that undoes it if a later step throws. On success every guard
  // is dismissed, so the table stays in the saving state until FinishSaving.
  table->DisableControls();
  auto controls =
      MakeScopeGuard([&] { Restore([&] { table->EnableControls(); }); });
  table->LockStore();
  auto lock = MakeScopeGuard([&] { Restore([&] { table->UnlockStore(); }); });
  table->Transfer().Saving = true;
  auto mark = MakeScopeGuard([&] { table->Transfer().Saving = false; });
  table->ReportProgress(0, TmtProgressCode::mtpcSave);

  // The filter and link states are remembered before they are switched. With sfSaveFiltered the
  // filter is turned off quietly, so SaveRecords passes false to RecordPassesFilter.
  saved_filtered_ = table->Filtered();
  saved_master_detail_ = table->MasterDetailEnabled();
  // There is no key range in this engine, so sfSaveIgnoreRange has nothing
  // to switch off.
  if (saved_filtered_ && sf_filtered_.Contains(TmtSfFiltered::sfSaveFiltered))
    table->SetFilteredQuietly(false);
  auto filtered =
      MakeScopeGuard([&] { table->SetFilteredQuietly(saved_filtered_); });
  if (saved_master_detail_ &&
      sf_ignore_master_detail_.Contains(
          TmtSfIgnoreMasterDetail::sfSaveIgnoreMasterDetail))
    table->SetMasterDetailEnabled(false);
  auto master_detail = MakeScopeGuard(
      [&] { table->SetMasterDetailEnabled(saved_master_detail_); });

  // A missing target raises only after the table is locked and controls are disabled; the guards
  // above undo both.
  if (!target_stream_) throw EMemTableError(kSNoStream);
  // With OnCompress_, records are written to a private memory stream that FinishSaving compresses
  // into the target.
  if (OnCompress_) {
    own_work_stream_ = std::make_unique<platform::TMemoryStream>();
    work_stream_ = own_work_stream_.get();
  } else {
    work_stream_ = target_stream_;
  }
  auto work = MakeScopeGuard([&] {
    work_stream_ = nullptr;
    own_work_stream_.reset();
  });
  // sfSaveAppend writes at the end of the stream, sfSaveInsert at its current position; with
  // neither, the stream is emptied first.
  if (sf_append_.Contains(TmtSfAppend::sfSaveAppend)) {
    work_stream_->Seek(0, platform::TSeekOrigin::soEnd);
  } else if (!sf_append_.Contains(TmtSfAppend::sfSaveInsert)) {
    work_stream_->SetSize(0);
    work_stream_->SetPosition(0);
  }
  BuildSaveFieldMap(table);
  table->UpdateRecordFilterFlag();

  // The phase is set before any guard is dismissed, so a start that throws leaves FinishSaving
  // inert.
  phase_ = Phase::kSaving;
  work.Dismiss();
  master_detail.Dismiss();
  filtered.Dismiss();
  mark.Dismiss();
  lock.Dismiss();
  controls.Dismiss();
}

// No guards here: after a throw the caller still has to call FinishSaving to restore the table.
void TmtCustomStreamFormat::WriteAll(TmtCustomMemTable* table) {
  if (OnBeforeSave_) OnBeforeSave_(this);
  WriteDefinitions(table);
  WriteRecords(table);
  if (OnAfterSave_) OnAfterSave_(this);
}

void TmtCustomStreamFormat::FinishSaving(TmtCustomMemTable* table) {
  // The phase is reset first, so a throw from a guard or from OnCompress_ cannot make a second
  // call run the restoration again.
  if (phase_ != Phase::kSaving) return;
  phase_ = Phase::kIdle;
  // Guards run in reverse order of declaration: master-detail, filter,
  // saving mark, progress, unlock, filter flag, controls, work stream.
  auto work = MakeScopeGuard([&] {
    // The work stream is freed only when it is the private one, never when it is the target.
    if (work_stream_ != target_stream_) own_work_stream_.reset();
    work_stream_ = nullptr;
  });
  auto controls =
      MakeScopeGuard([&] { Restore([&] { table->EnableControls(); }); });
  auto filter_flag = MakeScopeGuard(
      [&] { Restore([&] { table->UpdateRecordFilterFlag(); }); });
  auto lock = MakeScopeGuard([&] { Restore([&] { table->UnlockStore(); }); });
  auto progress = MakeScopeGuard([&] {
    Restore([&] { table->ReportProgress(100, TmtProgressCode::mtpcSave); });
  });
  auto mark = MakeScopeGuard([&] { table->Transfer().Saving = false; });
  auto filtered =
      MakeScopeGuard([&] { table->SetFilteredQuietly(saved_filtered_); });
  // Restores the link to what it was; switching it on unconditionally
  // would attach a table whose link the caller had switched off.
  auto master_detail = MakeScopeGuard(
      [&] { table->SetMasterDetailEnabled(saved_master_detail_); });
  // Compression runs before every guard, while the store is still locked; the guards run after it
  // even if it throws.
  if (OnCompress_ && work_stream_ && target_stream_ &&
      work_stream_ != target_stream_)
    OnCompress_(table, *work_stream_, *target_stream_);
}

// --- loading
// ------------------------------------------------------------------

void TmtCustomStreamFormat::StartLoading(TmtCustomMemTable* table) {
  // Mirrors StartSaving: each step has a guard that undoes it if a later step throws, and all
  // guards are dismissed once the phase is set.
  table->DisableControls();
  auto controls =
      MakeScopeGuard([&] { Restore([&] { table->EnableControls(); }); });
  table->LockStore();
  auto lock = MakeScopeGuard([&] { Restore([&] { table->UnlockStore(); }); });
  table->Transfer().Loading = true;
  auto mark = MakeScopeGuard([&] { table->Transfer().Loading = false; });

  saved_persistent_ = table->Persistent();
  saved_enable_indexes_ = table->EnableIndexes();
  // Persistence and indexes stay off while loading; FinishLoading restores them and rebuilds every
  // index.
  table->SetPersistent(false);
  table->SetEnableIndexes(false);
  auto flags = MakeScopeGuard([&] {
    table->SetPersistent(saved_persistent_);
    table->SetEnableIndexes(saved_enable_indexes_);
  });

  table->SetIgnoreReadOnly(true);
  table->SetIgnoreAutoIncPopulation(true);
  auto ignore = MakeScopeGuard([&] {
    table->SetIgnoreReadOnly(false);
    table->SetIgnoreAutoIncPopulation(false);
  });

  saved_bookmark_.reset();
  // A bookmark is taken only when the table is active, non-empty and repositions automatically.
  // FinishLoading returns to it, or goes to First when it is no longer valid.
  if (table->AutoReposition() && table->Active() && !table->IsEmpty())
    saved_bookmark_ =
        std::make_unique<platform::TBookmark>(table->GetBookmark());
  auto bookmark = MakeScopeGuard([&] { saved_bookmark_.reset(); });

  table->ReportProgress(0, TmtProgressCode::mtpcLoad);

  if (!target_stream_) throw EMemTableError(kSNoStream);
  auto work = MakeScopeGuard([&] {
    work_stream_ = nullptr;
    own_work_stream_.reset();
  });
  const bool from_start =
      sf_from_start_.Contains(TmtSfFromStart::sfLoadFromStart);
  // With OnDeCompress_, the whole target is decompressed up front into a memory stream that is
  // read from its start. sfLoadFromStart rewinds the target before that, or rewinds the target
  // itself when there is no handler.
  if (OnDeCompress_) {
    own_work_stream_ = std::make_unique<platform::TMemoryStream>();
    work_stream_ = own_work_stream_.get();
    if (from_start) target_stream_->SetPosition(0);
    OnDeCompress_(table, *target_stream_, *work_stream_);
    work_stream_->SetPosition(0);
  } else {
    work_stream_ = target_stream_;
    if (from_start) work_stream_->SetPosition(0);
  }
  // This first map is built before the definitions are read; ReadAll rebuilds it from the stream.
  BuildLoadFieldMap(table, false);

  phase_ = Phase::kLoading;
  work.Dismiss();
  bookmark.Dismiss();
  ignore.Dismiss();
  flags.Dismiss();
  mark.Dismiss();
  lock.Dismiss();
  controls.Dismiss();
}

void TmtCustomStreamFormat::ReadAll(TmtCustomMemTable* table) {
  if (OnBeforeLoad_) OnBeforeLoad_(this);
  ReadDefinitions(table);
  BuildLoadFieldMap(table, true);
  // An empty map raises before any record is read.
  if (load_field_map_.empty()) throw EMemTableError(kSNoLoadFieldCount);
  ReadRecords(table);
  if (OnAfterLoad_) OnAfterLoad_(this);
}

void TmtCustomStreamFormat::FinishLoading(TmtCustomMemTable* table) {
  if (phase_ != Phase::kLoading) return;
  phase_ = Phase::kIdle;
  // Loaded records that break a unique index must not pass as a successful
  // load: the rebuild's failure is raised once every step is restored.
  std::exception_ptr rebuild_error;
  {
    // Guards run in reverse order of declaration.
    auto work = MakeScopeGuard([&] {
      if (work_stream_ != target_stream_) own_work_stream_.reset();
      work_stream_ = nullptr;
    });
    auto refresh = MakeScopeGuard([&] {
      Restore([&] {
        if (table->Active() &&
            table->State() == platform::TDataSetState::dsBrowse)
          table->Refresh();
      });
    });
    auto mark = MakeScopeGuard([&] { table->Transfer().Loading = false; });
    auto progress = MakeScopeGuard([&] {
      Restore([&] { table->ReportProgress(100, TmtProgressCode::mtpcLoad); });
    });
    auto controls =
        MakeScopeGuard([&] { Restore([&] { table->EnableControls(); }); });
    auto reposition = MakeScopeGuard([&] {
      Restore([&] {
        // The bookmark is moved out, so it is freed on every path, including the early return.
        std::unique_ptr<platform::TBookmark> b = std::move(saved_bookmark_);
        if (!table->AutoReposition() || !table->Active()) return;
        if (b && table->BookmarkValid(*b))
          table->GotoBookmark(*b);
        else
          table->First();
      });
    });
    auto lock = MakeScopeGuard([&] { Restore([&] { table->UnlockStore(); }); });
    // Declared after lock and reposition, this guard runs before them: indexes are rebuilt while
    // the store is still locked, and repositioning sees the rebuilt order.
    auto indexes = MakeScopeGuard([&] {
      try {
        table->Store()->InvalidateAllIndexes();
        table->Store()->RebuildAllIndexes();
      } catch (...) {
        rebuild_error = std::current_exception();
      }
    });
    auto ignore = MakeScopeGuard([&] {
      table->SetIgnoreReadOnly(false);
      table->SetIgnoreAutoIncPopulation(false);
    });
    // Restored before any guard runs, so the rebuild happens with the table's own index setting
    // back in force.
    table->SetPersistent(saved_persistent_);
    table->SetEnableIndexes(saved_enable_indexes_);
  }
  // Raised only after every guard has run, so the table is fully restored even when a unique index
  // rejects the loaded records.
  if (rebuild_error) std::rethrow_exception(rebuild_error);
}

}  // namespace table_engine
