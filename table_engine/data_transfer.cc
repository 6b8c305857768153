/*
 * Moves a memory table's contents to and from streams, files, a persistent file and other data
 * sets, copies field structure and field settings, and sorts and searches by key values. Stream
 * and file transfers run a stream format in start, read-or-write, finish order, and files always
 * pass through a memory stream. A failed load takes back the records it added, either by record
 * serial or by emptying the whole store when the data generation changed. Copies between data sets
 * build a name-based field map, then run a record loop that calls the table's transfer hooks,
 * reports progress and honours a record limit. Locate and Lookup both rest on FindByValues, which
 * fills a key record and searches the current index.
 */
#include "table_engine/data_transfer.h"

#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/base/errors.h"
#include "platform/base/scope_guard.h"
#include "platform/text/string_utils.h"
#include "table_engine/errors.h"
#include "table_engine/field_list.h"
#include "table_engine/messages.h"

namespace table_engine {

using platform::MakeScopeGuard;
using platform::TDataSet;
using platform::TDataSetState;
using platform::TField;
using platform::TFieldKind;
using platform::TFieldType;
using platform::Variant;

namespace {

// Runs f and swallows any exception, so a cleanup step can neither replace an exception already in
// flight nor stop the cleanup steps after it.
template <typename F>
void Quietly(F&& f) noexcept {
  try {
    f();
  } catch (...) {
  }
}

// The transfer settings may name their own file environment; without one, every file access here
// uses the platform default environment.
platform::Env* FileEnvOf(const TmtCustomMemTable& table) {
  return table.Transfer().FileEnv ? table.Transfer().FileEnv
                                  : platform::Env::Default();
}

// Undoes the records a failed load added. Records added after the start
// carry serials from first_serial on; when the load emptied or relaid the
// store (a new data generation), nothing of the old contents is left and
// the whole store is emptied.
void RemoveLoadedRecords(TmtCustomMemTable& table, int32_t generation,
                         int32_t first_serial) {
  // A pending edit or insert is cancelled before records are discarded, so no buffered record is
  // left over. A failing Cancel is ignored so that the removal still goes on.
  if (table.State() == TDataSetState::dsEdit ||
      table.State() == TDataSetState::dsInsert)
    Quietly([&] { table.Cancel(); });
  TmtCommon* store = table.Store();
  // The lock is held across the scan, the discard and the index rebuild, so the store is never
  // seen partly cleaned.
  StoreLockGuard lock(store);
  if (store->DataGeneration() != generation) {
    store->EmptyAll();
    return;
  }
  // Example: NextSerial was 40 when the load began, so records with serial 40, 41 and so on are
  // the ones the load added. Empty slots are skipped, and the records are gathered before any is
  // discarded.
  std::vector<TmtRecord*> added;
  for (TmtRecord* r : store->RecordSlots())
    if (r && r->Serial >= first_serial) added.push_back(r);
  if (added.empty()) return;
  // Every open attached table has its index contents emptied before the records go, so no index
  // keeps a reference to a discarded record. All indexes are then invalidated and rebuilt from the
  // records that remain.
  for (TmtCustomMemTable* t : store->AttachSlots())
    if (t && t->IsCursorOpenPublic()) t->Indexes().EmptyAll();
  for (TmtRecord* r : added) store->DiscardRecord(r);
  store->InvalidateAllIndexes();
  store->RebuildAllIndexes();
}

}  // namespace

// --- through a format
// -----------------------------------------------------------

void SaveThroughFormat(TmtCustomMemTable& table, platform::TStream& stream,
                       TmtCustomStreamFormat* format) {
  // A null format is refused before any stream is attached to it.
  if (!format) throw EMemTableError(kSNoFormat);
  format->SetTargetStream(&stream);
  // The guard detaches the format from the stream on every exit, the rethrow below included, so
  // the format keeps no pointer to a caller's stream after the call.
  auto clear = MakeScopeGuard([&] { format->ClearStreams(); });
  try {
    // A descendant's start step may fail after the base one succeeded:
    // the finish step runs in every case (it does nothing before a start).
    format->StartSaving(&table);
    format->WriteAll(&table);
  } catch (...) {
    // The finish step still runs, quietly, so the format can close what its start step opened. The
    // original exception then propagates.
    Quietly([&] { format->FinishSaving(&table); });
    throw;
  }
  // On success the finish step runs outside the try, so its own exception propagates and is not
  // followed by a second finish call.
  format->FinishSaving(&table);
}

void LoadThroughFormat(TmtCustomMemTable& table, platform::TStream& stream,
                       TmtCustomStreamFormat* format) {
  if (!format) throw EMemTableError(kSNoFormat);
  // Both marks are taken before anything is read. RemoveLoadedRecords uses them to tell the
  // records this load adds from those already present.
  const int32_t generation = table.Store()->DataGeneration();
  const int32_t first_serial = table.Store()->NextSerial();
  format->SetTargetStream(&stream);
  auto clear = MakeScopeGuard([&] { format->ClearStreams(); });
  try {
    format->StartLoading(&table);
    format->ReadAll(&table);
  } catch (...) {
    // A partial table must not stay behind for a later save to write back.
    Quietly([&] { RemoveLoadedRecords(table, generation, first_serial); });
    // Records are removed before the format's finish step runs. Both steps are quiet, so the read
    // error is the one that propagates.
    Quietly([&] { format->FinishLoading(&table); });
    throw;
  }
  try {
    format->FinishLoading(&table);
  } catch (...) {
    // The finish step refuses records that break a unique index: take the
    // loaded records out again so no half-checked table stays behind.
    Quietly([&] { RemoveLoadedRecords(table, generation, first_serial); });
    throw;
  }
}

void WriteToStreamWith(TmtCustomMemTable& table, platform::TStream& stream,
                       TmtCustomStreamFormat* format) {
  // Only an active table is saved. The OnSave hook gets the storage kind and the target stream
  // before the format writes anything.
  table.CheckActive();
  if (table.Transfer().OnSave)
    table.Transfer().OnSave(&table, TmtMemTableStorageType::mtstStream,
                            &stream);
  SaveThroughFormat(table, stream, format);
}

void WriteToStream(TmtCustomMemTable& table, platform::TStream& stream) {
  // DefaultFormat may be null, in which case SaveThroughFormat raises kSNoFormat.
  WriteToStreamWith(table, stream, table.DefaultFormat());
}

void ReadFromStreamWith(TmtCustomMemTable& table, platform::TStream& stream,
                        TmtCustomStreamFormat* format) {
  // Unlike saving, reading does not check that the table is active. The OnLoad hook runs before
  // the format starts reading.
  if (table.Transfer().OnLoad)
    table.Transfer().OnLoad(&table, TmtMemTableStorageType::mtstStream,
                            &stream);
  LoadThroughFormat(table, stream, format);
}

void ReadFromStream(TmtCustomMemTable& table, platform::TStream& stream) {
  ReadFromStreamWith(table, stream, table.DefaultFormat());
}

// --- files
// ----------------------------------------------------------------------

void SaveToFileWith(TmtCustomMemTable& table, const std::string& file_name,
                    TmtCustomStreamFormat* format) {
  // Both checks run before the file system is touched, so an inactive table or a missing format
  // leaves the file as it was.
  table.CheckActive();
  if (!format) throw EMemTableError(kSNoFormat);
  platform::Env* env = FileEnvOf(table);
  // The table goes to memory first and replaces the file in one safe step
  // (temporary file, sync, rename): a failure leaves the old file intact.
  platform::TMemoryStream memory;
  // In append mode an existing file is read into memory and the position moved to its end, so the
  // format writes after the old contents and both are written back together. Without a file,
  // append mode writes a fresh one.
  if (format->sfAppend().Contains(TmtSfAppend::sfSaveAppend) &&
      env->FileExists(file_name)) {
    memory.LoadFromFile(file_name, env);
    memory.Seek(0, platform::TSeekOrigin::soEnd);
  }
  // The hook gets the memory stream, not the file, because nothing reaches the file before the
  // format has finished.
  if (table.Transfer().OnSave)
    table.Transfer().OnSave(&table, TmtMemTableStorageType::mtstFile, &memory);
  SaveThroughFormat(table, memory, format);
  memory.SaveToFile(file_name, env);
}

void SaveToFile(TmtCustomMemTable& table, const std::string& file_name) {
  SaveToFileWith(table, file_name, table.DefaultFormat());
}

void LoadFromFileWith(TmtCustomMemTable& table, const std::string& file_name,
                      TmtCustomStreamFormat* format) {
  platform::TMemoryStream memory;
  // The whole file is read into memory first, so the OnLoad hook and the format both work on the
  // memory stream.
  memory.LoadFromFile(file_name, FileEnvOf(table));
  if (table.Transfer().OnLoad)
    table.Transfer().OnLoad(&table, TmtMemTableStorageType::mtstFile, &memory);
  // A null format (for example, no DefaultFormat) is raised inside LoadThroughFormat, after the
  // file has been read.
  LoadThroughFormat(table, memory, format);
}

void LoadFromFile(TmtCustomMemTable& table, const std::string& file_name) {
  LoadFromFileWith(table, file_name, table.DefaultFormat());
}

namespace {

std::string ChangeFileExt(const std::string& name, const std::string& ext) {
  // Both separators count, so a dot in a directory name is not taken for an extension. For
  // example, "d/x.tbl" with ".bak" gives "d/x.bak", "dir.v2/x" gives "dir.v2/x.bak", and "x" gives
  // "x.bak".
  const size_t slash = name.find_last_of("/\\");
  const size_t dot = name.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return name + ext;
  return name.substr(0, dot) + ext;
}

}  // namespace

void SavePersistent(TmtCustomMemTable& table) {
  TmtTransferSettings& s = table.Transfer();
  // The save runs only for an active, persistent table with a file and a format that have not yet
  // been saved in this period. PersistentSaved makes repeated calls do nothing until
  // LoadPersistent clears it.
  if (!table.Active() || s.PersistentSaved || !s.Persistent ||
      s.PersistentFile.empty() || !s.PersistentFormat)
    return;
  platform::Env* env = FileEnvOf(table);
  // Departs from delete-then-rename: the old file is copied to the backup
  // name and then replaced atomically, so there is never a moment without
  // a complete persistent file.
  platform::TMemoryStream memory;
  // The table is written to memory before the backup is touched, so a format failure leaves both
  // files as they were.
  SaveThroughFormat(table, memory, s.PersistentFormat);
  const std::string backup =
      ChangeFileExt(s.PersistentFile, s.PersistentBackupExt);
  // A file without extension and an empty backup extension name the same
  // file: there is then no separate backup to keep.
  if (s.PersistentBackup && backup != s.PersistentFile &&
      env->FileExists(s.PersistentFile)) {
    // A failed copy stops the save before the persistent file is replaced. It is reported as a
    // create error that names the backup file.
    const platform::Status st = env->CopyFile(s.PersistentFile, backup, false);
    if (!st.ok())
      throw platform::EFCreateError(
          platform::FormatOne(platform::kSFCreateErrorEx, backup));
  }
  // PersistentSaved is set only after the write, so a failed write leaves it false and a later
  // call tries again.
  memory.SaveToFile(s.PersistentFile, env);
  s.PersistentSaved = true;
}

void LoadPersistent(TmtCustomMemTable& table) {
  TmtTransferSettings& s = table.Transfer();
  // The guard clears PersistentSaved on every exit, including the early return and a failed load,
  // so the next SavePersistent writes again.
  auto period = MakeScopeGuard([&] { s.PersistentSaved = false; });
  if (!s.Persistent || s.PersistentFile.empty() ||
      !FileEnvOf(table)->FileExists(s.PersistentFile))
    return;
  // Persistent is off while the file loads, so code reached from the load sees the table as not
  // persistent. The guard switches it back on whether the load returns or throws.
  s.Persistent = false;
  auto back = MakeScopeGuard([&] { s.Persistent = true; });
  LoadFromFileWith(table, s.PersistentFile, s.PersistentFormat);
  // The cursor is placed on the first record, and only after a load that succeeded.
  table.First();
}

// --- copies
// -------------------------------------------------------------------------

namespace {

bool IsSupportedForCopy(TFieldType t) { return IsAcceptedFieldType(t); }

// Builds one entry per destination field: the index of the source field with the same name, -1 for
// not copied, or -2 for a lookup field. For example, destination (ID, NAME, CALC_LK) against
// source (NAME, ID) gives 1, 0, -2.
std::vector<int32_t> CopyFieldMap(TDataSet* source, TDataSet* dest,
                                  bool dest_empty, bool autoinc_rule) {
  // Every entry starts at -1, so a destination field with no source field of the same name gets no
  // value.
  std::vector<int32_t> map(static_cast<size_t>(dest->FieldCount()), -1);
  for (int32_t i = 0; i < dest->FieldCount(); ++i) {
    TField* d = dest->Fields()[i];
    int32_t& e = map[static_cast<size_t>(i)];
    switch (d->FieldKind()) {
      // Lookup and aggregate fields are never matched by name. Both entries are negative, so the
      // copy loops skip them.
      case TFieldKind::fkLookup:
        e = -2;
        continue;
      case TFieldKind::fkAggregate:
        e = -1;
        continue;
      default:
        break;
    }
    TField* s = source->FindField(d->FieldName());
    e = s ? source->Fields().IndexOf(s) : -1;
    // Types the table does not accept are not copied; a wide string is copied even so.
    if (!IsSupportedForCopy(d->DataType()) &&
        d->DataType() != TFieldType::ftWideString)
      e = -1;
    // With the autoinc rule on, an autoinc field takes source values only when the destination was
    // empty at the start. Appending to a filled table gives it no value from the source.
    if (autoinc_rule && d->DataType() == TFieldType::ftAutoInc && !dest_empty)
      e = -1;
  }
  return map;
}

void CopyOneField(TField* s, TField* d) {
  // A null value clears the destination field. Fields of different classes, and Largeint fields
  // even of the same class, are copied through their string form; all other fields copy the
  // variant value.
  if (s->IsNull()) {
    d->Clear();
  } else if (typeid(*s) != typeid(*d) ||
             d->DataType() == TFieldType::ftLargeint) {
    d->SetAsString(s->AsString());
  } else {
    d->SetAsVariant(s->AsVariant());
  }
}

}  // namespace

int32_t CopyRecords(TmtCustomMemTable& caller, TDataSet* source, TDataSet* dest,
                    int32_t limit) {
  // No source, no destination, or a copy onto itself copies nothing and returns 0 without any
  // progress report.
  if (!source || !dest || source == dest) return 0;
  caller.ReportProgress(0, TmtProgressCode::mtpcCopy);
  // Emptiness is read once before anything is appended, so the autoinc rule follows the
  // destination's state at the start.
  const bool dest_empty = dest->IsEmpty();
  const std::vector<int32_t> map = CopyFieldMap(source, dest, dest_empty, true);
  int32_t total = -1;
  // RecordCount is asked only when a progress handler is set. Otherwise total stays -1, which
  // turns off the per-100 reports. A count of 0 or less reports 50 once.
  if (caller.OnProgress()) {
    total = source->RecordCount();
    if (total <= 0) caller.ReportProgress(50, TmtProgressCode::mtpcCopy);
  }
  // The flag starts true. Only a stop at the limit with source records left turns it false.
  caller.Transfer().LoadedCompletely = true;
  int32_t result = 0, count = 0;
  TmtTransferSettings& s = caller.Transfer();
  while (!source->Eof()) {
    // The count includes records rejected by OnSaveRecord. For example, a total of 250 reports 40
    // at record 100 and 80 at record 200; the 64-bit product keeps count*100 from overflowing.
    if (total > 0 && ++count % 100 == 0)
      caller.ReportProgress(static_cast<int32_t>(int64_t{count} * 100 / total),
                            TmtProgressCode::mtpcCopy);
    bool accept = true;
    // Save hooks run only when the source is the caller, and load hooks only when the destination
    // is. A record vetoed here is skipped without being appended.
    if (source == &caller && s.OnSaveRecord) s.OnSaveRecord(&caller, accept);
    if (!accept) {
      source->Next();
      continue;
    }
    dest->Append();
    // Any exception from a field copy or a hook cancels the appended record quietly before it is
    // rethrown, so the destination is not left in insert state.
    try {
      for (int32_t i = 0; i < dest->FieldCount(); ++i) {
        const int32_t m = map[static_cast<size_t>(i)];
        if (m < 0) continue;
        TField* sf = source->Fields()[m];
        TField* df = dest->Fields()[i];
        if (source == &caller && s.OnSaveField) s.OnSaveField(&caller, i, sf);
        CopyOneField(sf, df);
        if (dest == &caller && s.OnLoadField) s.OnLoadField(&caller, i, df);
      }
      // The flag is reset after the save veto. OnLoadRecord may then reject the filled record,
      // which is cancelled and not counted.
      accept = true;
      if (dest == &caller && s.OnLoadRecord) s.OnLoadRecord(&caller, accept);
    } catch (...) {
      Quietly([&] { dest->Cancel(); });
      throw;
    }
    if (accept) {
      dest->Post();
      ++result;
      // A limit of 0 or less means no limit. For example, with a limit of 10 the source steps once
      // more after the 10th post, and LoadedCompletely is true only if that reached the end.
      if (limit > 0 && result >= limit) {
        source->Next();
        s.LoadedCompletely = source->Eof();
        break;
      }
    } else {
      dest->Cancel();
    }
    source->Next();
  }
  caller.ReportProgress(100, TmtProgressCode::mtpcCopy);
  return result;
}

void ImportFromDataSet(TmtCustomMemTable& table, TDataSet* source,
                       uint8_t flags) {
  // A null source, or importing the table into itself, does nothing.
  if (!source || source == &table) return;
  // Append mode cannot be combined with a structure or properties import.
  if ((flags & kImportAppend) &&
      (flags & (kImportStructure | kImportProperties)))
    throw EMemTableError(kSAppendAndStructure);
  if (table.Transfer().OnLoad)
    table.Transfer().OnLoad(&table, TmtMemTableStorageType::mtstDataSet,
                            nullptr);
  // A structure import closes the table so CopyStructure can rebuild it. A plain import empties
  // the records, and append mode keeps them.
  if (flags & kImportStructure)
    table.Close();
  else if (!(flags & kImportAppend))
    table.ClearRecords();

  // The saved states are restored by the guards below in reverse order on every exit, including an
  // exception.
  const bool source_was_open = source->Active();
  const bool source_controls_disabled = source->ControlsDisabled();
  const bool saved_filtered = table.Filtered();
  platform::TDataSource* saved_master = table.MasterSource();
  const bool saved_enable_indexes = table.EnableIndexes();
  // Indexes stay off during the copy. On success they are switched back on explicitly and
  // refreshed once below; the guard restores them only when the import fails.
  table.SetEnableIndexes(false);
  auto indexes_flag =
      MakeScopeGuard([&] { table.SetEnableIndexes(saved_enable_indexes); });
  // Read-only fields can be written while the import runs, and the guard turns this off again.
  table.SetIgnoreReadOnly(true);
  auto read_only = MakeScopeGuard([&] { table.SetIgnoreReadOnly(false); });
  if (!source_controls_disabled) source->DisableControls();
  auto source_controls = MakeScopeGuard([&] {
    if (!source_controls_disabled) Quietly([&] { source->EnableControls(); });
  });
  table.DisableControls();
  auto table_controls =
      MakeScopeGuard([&] { Quietly([&] { table.EnableControls(); }); });
  if (!source_was_open) source->Open();
  auto source_open = MakeScopeGuard([&] {
    if (!source_was_open) Quietly([&] { source->Close(); });
  });
  // A source that cannot give a bookmark leaves this null, and its position is then not restored.
  std::unique_ptr<platform::TBookmark> bookmark;
  Quietly([&] {
    bookmark = std::make_unique<platform::TBookmark>(source->GetBookmark());
  });
  // The filter can only be switched off on an active table. The guard puts the saved filter back,
  // and the master source likewise, on every exit.
  if (table.Active()) table.SetFiltered(false);
  auto filtered = MakeScopeGuard([&] {
    Quietly([&] {
      if (table.Filtered() != saved_filtered) table.SetFiltered(saved_filtered);
    });
  });
  table.SetMasterSource(nullptr);
  auto master = MakeScopeGuard(
      [&] { Quietly([&] { table.SetMasterSource(saved_master); }); });
  source->CheckBrowseMode();
  Quietly([&] { source->UpdateCursorPos(); });

  // Structure is copied while the table is closed; the table is then opened for the record copy.
  if (flags & kImportStructure) CopyStructure(table, source, flags);
  if (!table.Active()) table.Open();
  if (!table.Filtered() && saved_filtered) {
    // Opening keeps the flag; the import itself sees every record.
  }
  // Properties are also copied into the fields of a plain import. Append mode never copies them.
  if (!(flags & kImportAppend) && (flags & kImportProperties))
    CopyFieldsProperties(table, source, &table);
  table.CheckBrowseMode();
  // The copy starts at the first source record.
  if (!source->Bof()) source->First();

  // LoadLimit caps the number of records copied, and the number actually posted becomes the load
  // count.
  table.SetLoadCount(CopyRecords(table, source, &table, table.LoadLimit()));
  table.First();
  // The guard is dismissed so it does not reset the flag a second time. All indexes are then
  // invalidated and refreshed once for the whole import.
  indexes_flag.Dismiss();
  table.SetEnableIndexes(saved_enable_indexes);
  table.Store()->InvalidateAllIndexes();
  table.Store()->RefreshAllIndexes();
  // The source returns to its saved record only if the bookmark is still valid there.
  if (bookmark)
    Quietly([&] {
      if (source->BookmarkValid(*bookmark)) source->GotoBookmark(*bookmark);
    });
}

void ExportToDataSet(TmtCustomMemTable& table, TDataSet* dest) {
  if (!dest || dest == &table) return;
  if (table.Transfer().OnSave)
    table.Transfer().OnSave(&table, TmtMemTableStorageType::mtstDataSet,
                            nullptr);
  // One cleanup guard puts the destination back on every exit: first record, controls enabled
  // again, and closed if it was closed before.
  const bool dest_was_open = dest->Active();
  const bool dest_controls_disabled = dest->ControlsDisabled();
  if (!dest_controls_disabled) dest->DisableControls();
  table.DisableControls();
  auto cleanup = MakeScopeGuard([&] {
    Quietly([&] {
      if (dest->Active()) dest->First();
    });
    Quietly([&] { table.EnableControls(); });
    if (!dest_controls_disabled) Quietly([&] { dest->EnableControls(); });
    if (!dest_was_open) Quietly([&] { dest->Close(); });
  });
  if (!dest_was_open) dest->Open();
  dest->CheckBrowseMode();
  Quietly([&] { dest->UpdateCursorPos(); });
  table.Open();
  table.CheckBrowseMode();
  table.First();
  // CopyRecords writes LoadedCompletely. The export keeps that result as SavedCompletely and
  // restores the load flag, so an export does not change what the table reports about its last
  // load.
  const bool before = table.Transfer().LoadedCompletely;
  table.SetSaveCount(CopyRecords(table, &table, dest, table.SaveLimit()));
  table.Transfer().SavedCompletely = table.Transfer().LoadedCompletely;
  table.Transfer().LoadedCompletely = before;
}

void MergeIntoDataSet(TmtCustomMemTable& table, TDataSet* dest,
                      const std::string& key_fields, uint8_t flags) {
  // Unlike export, the table's browse mode is checked before the arguments.
  table.CheckBrowseMode();
  if (!dest || dest == &table) return;
  if (table.Transfer().OnSave)
    table.Transfer().OnSave(&table, TmtMemTableStorageType::mtstDataSet,
                            nullptr);
  const bool dest_was_open = dest->Active();
  const bool dest_controls_disabled = dest->ControlsDisabled();
  if (!dest_controls_disabled) dest->DisableControls();
  table.DisableControls();
  auto cleanup = MakeScopeGuard([&] {
    Quietly([&] {
      if (dest->Active()) dest->First();
    });
    Quietly([&] { table.EnableControls(); });
    if (!dest_controls_disabled) Quietly([&] { dest->EnableControls(); });
    if (!dest_was_open) Quietly([&] { dest->Close(); });
  });
  if (!dest_was_open) dest->Open();
  dest->CheckBrowseMode();
  Quietly([&] { dest->UpdateCursorPos(); });
  table.Open();
  table.CheckBrowseMode();
  table.First();
  // A limit of -1 means no limit. The rest of the setup and cleanup mirrors ExportToDataSet.
  MergeRecords(table, &table, dest, flags, -1, key_fields);
}

void MergeIntoDataSetDefault(TmtCustomMemTable& table, TDataSet* dest,
                             const std::string& key_fields) {
  // By default, records with a matching key are updated and all others are appended.
  MergeIntoDataSet(table, dest, key_fields, kMergeUpdate | kMergeAppend);
}

namespace {

// Splits at ';', trims each part and drops empty ones. For example, "A; ;B;" gives A and B, and ""
// gives none. The loop runs while start is at most the size, so a name after the last ';' is kept.
std::vector<std::string> SplitNames(const std::string& names) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string::npos) end = names.size();
    std::string n = platform::Trim(names.substr(start, end - start));
    if (!n.empty()) out.push_back(n);
    start = end + 1;
  }
  return out;
}

}  // namespace

int32_t MergeRecords(TmtCustomMemTable& caller, TDataSet* source,
                     TDataSet* dest, uint8_t flags, int32_t limit,
                     const std::string& key_fields) {
  caller.ReportProgress(0, TmtProgressCode::mtpcUpdate);
  auto done = MakeScopeGuard([&] {
    Quietly([&] { caller.ReportProgress(100, TmtProgressCode::mtpcUpdate); });
  });
  // The key names go through the field-list builder ("NAME:C" allowed);
  // the values are read from the source's fields of the same names.
  TmtFieldList key_list;
  BuildFieldList(&caller, key_list, key_fields);
  int32_t result = 0;
  // Checked after the key list is built, so a bad key list raises even when the merge has nothing
  // to do.
  if (!source || !dest || source == dest) return 0;
  // The destination must be a memory table, because matching records are found with Locate on it.
  auto* dest_table = dynamic_cast<TmtCustomMemTable*>(dest);
  if (!dest_table)
    throw EMemTableError(kSInvalidArgument);  // merges into tables only
  // With the autoinc rule off, an autoinc field is mapped like any other field.
  const std::vector<int32_t> map = CopyFieldMap(source, dest, false, false);
  // The source is rewound here, while CopyRecords starts wherever the source stands.
  source->First();
  const int32_t total = source->RecordCount();
  if (total < 1) caller.ReportProgress(50, TmtProgressCode::mtpcCopy);
  TmtTransferSettings& s = caller.Transfer();
  int32_t count = 0;
  while (!source->Eof()) {
    if (total > 0 && ++count % 100 == 0)
      caller.ReportProgress(static_cast<int32_t>(int64_t{count} * 100 / total),
                            TmtProgressCode::mtpcCopy);
    bool accept = true;
    if (source == &caller && s.OnSaveRecord) s.OnSaveRecord(&caller, accept);
    if (!accept) {
      source->Next();
      continue;
    }
    Variant values;
    // The key value is a single variant for one key field, and otherwise an array in key-list
    // order, the two shapes FindByValues accepts.
    if (key_list.Count() == 1) {
      values =
          source->FieldByName(key_list.Fields(0)->FieldName())->AsVariant();
    } else {
      std::vector<Variant> v;
      for (int32_t k = 0; k < key_list.Count(); ++k)
        v.push_back(
            source->FieldByName(key_list.Fields(k)->FieldName())->AsVariant());
      values = platform::VarArrayOf(std::move(v));
    }
    // A match moves the destination's cursor to it, so the Edit below edits the matching record.
    // Empty options mean an exact, case-sensitive search.
    const bool found = Locate(*dest_table, key_fields, values, {});
    // Found with update edits the record, and not found with append adds one. Every other case
    // skips the source record.
    if (found && (flags & kMergeUpdate)) {
      dest->Edit();
    } else if (!found && (flags & kMergeAppend)) {
      dest->Append();
    } else {
      source->Next();
      continue;
    }
    try {
      for (int32_t i = 0; i < dest->FieldCount(); ++i) {
        TField* df = dest->Fields()[i];
        const int32_t m = map[static_cast<size_t>(i)];
        // OnSaveField gets the source field at the same index as the destination field, not the
        // mapped one, and only while that index exists in the source.
        if (source == &caller && s.OnSaveField && i < source->FieldCount())
          s.OnSaveField(&caller, i, source->Fields()[i]);
        if (m >= 0) {
          TField* sf = source->Fields()[m];
          // Unlike CopyOneField, non-null values always go through their string form.
          if (sf->IsNull())
            df->Clear();
          else
            df->SetAsString(sf->AsString());
        }
        if (dest == &caller && s.OnLoadField) s.OnLoadField(&caller, i, df);
      }
      accept = true;
      if (dest == &caller && s.OnLoadRecord) s.OnLoadRecord(&caller, accept);
    } catch (...) {
      Quietly([&] { dest->Cancel(); });
      throw;
    }
    if (accept) {
      dest->Post();
      ++result;
      // A stop at the limit does not change LoadedCompletely.
      if (limit > 0 && result >= limit) break;
    } else {
      dest->Cancel();
    }
    source->Next();
  }
  return result;
}

// Closes every active table attached to the store, this one included, before the structure
// changes. Nothing is done when no table is open.
void CloseSharingTables(TmtCustomMemTable& table) {
  TmtCommon* store = table.Store();
  if (!store->AnyTableOpen()) return;
  for (TmtCustomMemTable* t : store->AttachSlots())
    if (t && t->Active()) t->Close();
}

void ClearStructure(TmtCustomMemTable& table) {
  CloseSharingTables(table);
  // The fields are cleared only after every table sharing the store is closed.
  table.Fields().Clear();
}

namespace {

// Whether the data set's fields are persistent (not made from its field
// definitions at open).
bool HasPersistentFields(TDataSet* ds) {
  // An active data set has persistent fields when they were not made by default. An inactive one
  // has them when it holds any field objects.
  return ds->Active() ? !ds->DefaultFields() : ds->FieldCount() > 0;
}

// Copies the settings of a field kind when both fields are of it.
template <typename Kind, typename Copy>
void CopyKind(TField* from, TField* to, Copy copy) {
  // The copy runs only when both fields are of the given class.
  auto* f = dynamic_cast<Kind*>(from);
  auto* t = dynamic_cast<Kind*>(to);
  if (f && t) copy(*f, *t);
}

}  // namespace

void CopyStructure(TmtCustomMemTable& table, TDataSet* source, uint8_t flags) {
  CloseSharingTables(table);
  if (!source) return;
  const platform::TFieldDefs& src = source->FieldDefs();
  // Too many definitions are refused before the table's own definitions are cleared.
  if (src.Count() > kMaxFields) throw EMemTableError(kSTooManyFieldDefs);
  platform::TFieldDefs& defs = table.FieldDefs();
  defs.Clear();
  for (int32_t i = 0; i < src.Count(); ++i) {
    const platform::TFieldDef& d = src.Items(i);
    TFieldType t = d.DataType();
    // A wide string is stored as a string and types the table does not accept are dropped. With
    // kImportOnlySourceFields, definitions without a field object in the source are skipped.
    if (t == TFieldType::ftWideString) t = TFieldType::ftString;
    if (!IsAcceptedFieldType(t)) continue;
    if ((flags & kImportOnlySourceFields) && !source->FindField(d.Name()))
      continue;
    defs.Add(d.Name(), t, d.Size(), d.Required()).SetPrecision(d.Precision());
  }
  // The old fields go: persistent ones would otherwise bring the old
  // structure back at the next open.
  table.Fields().Clear();
  // Fields are made from the new definitions here only when the source's fields are persistent.
  if (HasPersistentFields(source)) table.CreateFieldsForTransfer();
  for (int32_t i = 0; i < source->FieldCount(); ++i) {
    TField* f = source->Fields()[i];
    // Only lookup and calculated source fields are copied as fields, each only with its own flag;
    // data fields come from the definitions above.
    const bool twin = (f->FieldKind() == TFieldKind::fkLookup &&
                       (flags & kImportLookupFields)) ||
                      (f->FieldKind() == TFieldKind::fkCalculated &&
                       (flags & kImportCalculatedFields));
    if (!twin) continue;
    TField* made = CreateFieldLike(table, f);
    // With kImportFieldPosition, the new field takes the source field's index.
    if (made && (flags & kImportFieldPosition)) made->SetIndex(f->Index());
  }
  if (flags & kImportProperties) CopyFieldsProperties(table, source, &table);
  // The autoinc counter is reset for the new structure.
  table.Store()->ResetLastAutoInc();
}

TField* CreateFieldLike(TmtCustomMemTable& table, TField* field) {
  if (!field) return nullptr;
  TFieldType type = field->DataType();
  // Wide string and GUID become string fields. Any other type the table does not accept gives null
  // without an error.
  if (type == TFieldType::ftWideString || type == TFieldType::ftGuid)
    type = TFieldType::ftString;
  if (!IsAcceptedFieldType(type)) return nullptr;
  // The table must be inactive, and a duplicate field name raises a database error naming the
  // field.
  table.CheckInactive();
  if (table.FindField(field->FieldName()))
    platform::DatabaseError(
        platform::FormatOne(kSDuplicateFieldName, field->FieldName()), &table);
  std::unique_ptr<TField> f = platform::CreateFieldOfType(type);
  f->SetSize(field->Size());
  f->SetFieldKind(field->FieldKind());
  f->SetFieldName(field->FieldName());
  f->SetKeyFields(field->KeyFields());
  f->SetLookupDataSet(field->LookupDataSet());
  f->SetLookupResultField(field->LookupResultField());
  f->SetLookupKeyFields(field->LookupKeyFields());
  // Precision is copied only onto BCD fields.
  if (dynamic_cast<platform::TBCDField*>(f.get()))
    f->SetPrecision(field->Precision());
  // The table's field list takes ownership and returns the stored field.
  return table.Fields().Add(std::move(f));
}

void CopyFieldProperties(TmtCustomMemTable& table, TField* from, TField* to) {
  // A missing field or a copy onto itself does nothing. CopyFieldsProperties passes FindField's
  // result, so a target field absent from the source keeps its settings.
  if (!from || !to || from == to) return;
  to->SetEditMask(from->EditMask());
  to->SetDisplayWidth(from->DisplayWidth());
  to->SetDisplayLabel(from->DisplayLabel());
  to->SetRequired(from->Required());
  to->SetReadOnly(from->ReadOnly());
  to->SetVisible(from->Visible());
  to->SetDefaultExpression(from->DefaultExpression());
  to->SetAlignment(from->Alignment());
  to->SetProviderFlags(from->ProviderFlags());
  using namespace platform;  // the field classes
  CopyKind<TNumericField>(from, to, [](TNumericField& f, TNumericField& t) {
    t.SetDisplayFormat(f.DisplayFormat());
    t.SetEditFormat(f.EditFormat());
  });
  CopyKind<TIntegerField>(from, to, [](TIntegerField& f, TIntegerField& t) {
    t.SetMaxValue(f.MaxValue());
    t.SetMinValue(f.MinValue());
  });
  CopyKind<TDateTimeField>(from, to, [](TDateTimeField& f, TDateTimeField& t) {
    t.SetDisplayFormat(f.DisplayFormat());
  });
  CopyKind<TBooleanField>(from, to, [](TBooleanField& f, TBooleanField& t) {
    t.SetDisplayValues(f.DisplayValues());
  });
  CopyKind<TStringField>(from, to, [](TStringField& f, TStringField& t) {
    t.SetTransliterate(f.Transliterate());
  });
  CopyKind<TFloatField>(from, to, [](TFloatField& f, TFloatField& t) {
    t.SetMaxValue(f.MaxValue());
    t.SetMinValue(f.MinValue());
    t.SetPrecision(f.Precision());
    t.SetCurrency(f.Currency());
  });
  CopyKind<TBCDField>(from, to, [](TBCDField& f, TBCDField& t) {
    t.SetMaxValue(f.MaxValue());
    t.SetMinValue(f.MinValue());
    t.SetCurrency(f.Currency());
  });
  CopyKind<TBlobField>(from, to, [](TBlobField& f, TBlobField& t) {
    t.SetBlobType(f.BlobType());
    t.SetTransliterate(f.Transliterate());
  });
  // The hook runs after all settings have been copied, so it sees and can adjust the final target
  // field.
  if (table.Transfer().OnSetupFieldProperties)
    table.Transfer().OnSetupFieldProperties(&table, to);
}

void CopyFieldsProperties(TmtCustomMemTable& table, TDataSet* source,
                          TDataSet* target) {
  if (!source || !target) return;
  for (int32_t i = 0; i < target->FieldCount(); ++i) {
    TField* to = target->Fields()[i];
    CopyFieldProperties(table, source->FindField(to->FieldName()), to);
  }
}

// --- sorting and searching
// --------------------------------------------------------

void SortByFields(TmtCustomMemTable& table, const std::string& field_names,
                  TmtMemTableCompareOptions options) {
  table.CheckActive();
  // The old sort index goes; a non-blank list gets a new "__MT__DEFSORT"
  // index (key syntax, per-field option letters allowed) that becomes
  // current with the cursor kept on its record. A blank list or a failure
  // leaves the table on row order; the failure is raised.
  table.ReplaceSortIndex(field_names, options);
}

int32_t FindByValues(TmtCustomMemTable& table, const std::string& key_fields,
                     const Variant& key_values, TLocateOptions options) {
  // Only a single value or a one-dimensional array is accepted.
  if (key_values.IsArray() && platform::VarArrayDimCount(key_values) > 1)
    throw EMemTableError(kSValuesDimension);
  table.CheckBrowseMode();
  table.CursorPosChanged();
  TmtFieldList list;
  BuildFieldList(&table, list, key_fields);
  for (int32_t i = 0; i < list.Count(); ++i) {
    TmtifoOptions o = list.Options(i);
    // The locate options are added to the options each key field already carries, so "NAME:C"
    // keeps its own letters as well.
    if (options.Contains(TLocateOption::loCaseInsensitive))
      o.Include(TmtifoOption::mtifoCaseInsensitive);
    if (options.Contains(TLocateOption::loPartialKey))
      o.Include(TmtifoOption::mtifoPartial);
    list.SetOptions(i, o);
  }
  // An array shorter than the key list would leave key fields without a
  // value: refused with the message a lone value for several fields gets.
  if (key_values.IsArray() &&
      key_values.ArrayHighBound() - key_values.ArrayLowBound() + 1 <
          list.Count())
    throw EMemTableError(kSMoreFieldsThanValues);
  TmtCommon* store = table.Store();
  // The key record comes from the store and is freed by the guard on every exit. The key values
  // are written into it by field name.
  TmtRecord* key = store->NewRecord();
  auto free_key = MakeScopeGuard([&] { store->FreeRecord(key, true, false); });
  table.SetRecordFieldValues(key, key_fields, key_values);
  StoreLockGuard lock(store);
  TmtIndex* index = table.CurrentIndex();
  // A table without a current index reports not found (-1).
  if (!index) return -1;
  // An index that is not in order is rebuilt before it is searched.
  if (!index->InOrder()) index->Rebuild();
  int32_t pos = -1;
  bool found = false;
  table.Indexes().SearchKey(list, key, /*nearest=*/false,
                            /*respect_filter=*/true, table.AutoAddIndexes(),
                            pos, found);
  // The result is a position in the current index, or -1 when no record matches.
  return found ? pos : -1;
}

bool Locate(TmtCustomMemTable& table, const std::string& key_fields,
            const Variant& key_values, TLocateOptions options) {
  table.CheckBrowseMode();
  // The before-scroll step runs before the search. A miss returns with the cursor unmoved and no
  // after-scroll step.
  table.BeforeScrollForTransfer();
  const int32_t pos = FindByValues(table, key_fields, key_values, options);
  table.SetFoundForTransfer(pos >= 0);
  if (pos < 0) return false;
  table.SetCursorPos(pos);
  // The view is resynced exactly on the found record, centred.
  table.Resync({platform::TResyncModeItem::rmExact,
                platform::TResyncModeItem::rmCenter});
  table.AfterScrollForTransfer();
  return true;
}

Variant Lookup(TmtCustomMemTable& table, const std::string& key_fields,
               const Variant& key_values, const std::string& result_fields) {
  // Lookup searches without moving the cursor and fires no scroll steps.
  const int32_t pos = FindByValues(table, key_fields, key_values, {});
  table.SetFoundForTransfer(pos >= 0);
  if (pos < 0) return Variant::Null();
  TmtRecord* r = table.CurrentIndex()->Refs()[static_cast<size_t>(pos)];
  // The stored record's calculated fields are computed in place, then the
  // field reads see the stored record as the evaluation record.
  table.CalcFieldsForTransfer(r);
  table.SetEvalRecord(r);
  auto reset = MakeScopeGuard([&] { table.SetEvalRecord(nullptr); });
  const std::vector<std::string> names = SplitNames(result_fields);
  // One name gives a single variant, and several names give an array in the order listed. An empty
  // list gives an empty array.
  if (names.size() == 1) return table.FieldByName(names[0])->AsVariant();
  std::vector<Variant> values;
  for (const std::string& n : names)
    values.push_back(table.FieldByName(n)->AsVariant());
  return platform::VarArrayOf(std::move(values));
}

}  // namespace table_engine
