/*
 * Moves whole memory tables to and from text through stream formats, and implements ThbMtTable, a
 * row-oriented wrapper over one TDataSet. The wrapper either holds a given data set or builds its
 * own TmtMemTable in CreateOwnTable, tagging it with itself so the destructor frees only that one.
 * Rows travel as vectors of variants, and a 256-bit skip mask picks columns to leave out. File
 * export and import stage records in a temporary table opened by OpenFileTable, use FileFormat
 * (the wrapper's format first, then the table's DefaultFormat), and move file bytes through the
 * injectable Env.
 */
#include "table_engine/hb_mt_table.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "platform/base/errors.h"
#include "platform/base/scope_guard.h"
#include "platform/text/string_utils.h"
#include "table_engine/data_transfer.h"
#include "table_engine/errors.h"
#include "table_engine/messages.h"

namespace table_engine {

namespace {

// A process-wide counter giving each wrapper its own identity, starting at 1; fetch_add is atomic,
// so wrappers built on different threads do not draw the same number.
std::atomic<uint64_t> next_identity{1};

// Copies the stream's whole buffer from offset 0 to Size, whatever its current position.
std::string StreamBytes(platform::TMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Memory()),
                     static_cast<size_t>(s.Size()));
}

}  // namespace

void TableFromText(const std::string& text, TmtCustomMemTable* table) {
  // Records are cleared before the empty check, so an empty text leaves the table with no records
  // rather than untouched.
  table->ClearRecords();
  if (text.empty()) return;
  platform::TMemoryStream stream(text);
  // Rewinds explicitly so the read starts at the text's first byte.
  stream.SetPosition(0);
  ReadFromStream(*table, stream);
}

void TableToText(TmtCustomMemTable* table, std::string& text) {
  // A table without records gives the empty text before any format is consulted, so even a table
  // lacking a DefaultFormat yields an empty string here.
  if (table->RecordCount() <= 0) {
    text.clear();
    return;
  }
  platform::TMemoryStream stream;
  WriteToStream(*table, stream);
  text = StreamBytes(stream);
}

void TableFromText(const std::string& text, TmtCustomMemTable* table,
                   TmtCSVStreamFormat* format) {
  table->ClearRecords();
  if (text.empty()) return;
  platform::TMemoryStream stream(text);
  stream.SetPosition(0);
  // The fallback lives only for this call, so a null format means a fresh CSV format with its
  // construction settings each time.
  TmtCSVStreamFormat fallback;
  (format != nullptr ? format : &fallback)->ReadTable(table, stream);
}

void TableToText(TmtCustomMemTable* table, std::string& text,
                 TmtCSVStreamFormat* format) {
  if (table->RecordCount() <= 0) {
    text.clear();
    return;
  }
  platform::TMemoryStream stream;
  TmtCSVStreamFormat fallback;
  (format != nullptr ? format : &fallback)->WriteTable(table, stream);
  text = StreamBytes(stream);
}

ThbMtTable::ThbMtTable(platform::TDataSet* data_set, const std::string& name)
    : table_(data_set), identity_(next_identity.fetch_add(1)) {
  std::string n = name;
  if (n.empty() && data_set != nullptr) n = data_set->Name();
  wrapper_name_ = n;
  // A null data set leaves table_ null until SetTable or CreateOwnTable supplies one.
  if (table_ != nullptr) table_->Open();
}

ThbMtTable::~ThbMtTable() {
  auto* mem = dynamic_cast<TmtCustomMemTable*>(table_);
  // Only a memory table whose WrapperTag is this wrapper came from CreateOwnTable and is deleted;
  // a given data set is left to its owner.
  if (mem != nullptr && mem->WrapperTag() == this) {
    delete mem;
    table_ = nullptr;
  }
}

TmtCustomMemTable* ThbMtTable::MemTable() const {
  return dynamic_cast<TmtCustomMemTable*>(table_);
}

TmtCustomStreamFormat* ThbMtTable::FileFormat() const {
  // The wrapper's own format wins; otherwise the memory table's DefaultFormat is used, and a data
  // set that is not a memory table gives null.
  if (default_format_ != nullptr) return default_format_;
  auto* mem = MemTable();
  return mem != nullptr ? mem->DefaultFormat() : nullptr;
}

TmtCustomStreamFormat* ThbMtTable::OpenFileTable(TmtMemTable& temp) const {
  TmtCustomStreamFormat* format = FileFormat();
  if (format == nullptr) throw EMemTableError(kSNoFormat);
  // The temporary table gets the same definitions in the same order, so the column loops in export
  // and import can pair fields by index.
  temp.FieldDefs() = table_->FieldDefs();
  temp.Open();
  // CSV columns are matched by display label, so the labels go along.
  if (dynamic_cast<TmtCSVStreamFormat*>(format) != nullptr) {
    // Bounded by both field counts, so a table with fewer fields than definitions is never indexed
    // past its end.
    for (int32_t i = 0; i < temp.FieldCount() && i < table_->FieldCount();
         ++i) {
      temp.Fields()[i]->SetDisplayLabel(table_->Fields()[i]->DisplayLabel());
    }
  }
  return format;
}

void ThbMtTable::SetTable(platform::TDataSet* data_set) {
  table_ = data_set;
  OpenTable();
}

void ThbMtTable::OpenTable() {
  // A missing or field-less table gets a structure reset first; with no table at all, this creates
  // the wrapper's own.
  if (table_ == nullptr || table_->FieldCount() == 0) ResetStructure();
  // A table without any field definition cannot be opened; it stays closed
  // until it gets a structure.
  if (table_ != nullptr &&
      (table_->FieldCount() > 0 || table_->FieldDefs().Count() > 0)) {
    table_->Open();
  }
}

void ThbMtTable::CreateOwnTable(platform::TStream* stream,
                                TmtCustomStreamFormat* format) {
  if (table_ == nullptr) {
    auto own = std::make_unique<TmtMemTable>();
    try {
      // The name joins the wrapper name and the identity; for example, wrapper "W" with identity 3
      // gives "W_3", so two wrappers with the same name make differently named tables.
      own->SetName(wrapper_name_ + "_" +
                   platform::IntToStr(static_cast<int64_t>(identity_)));
    } catch (const platform::EComponentError&) {
      // A wrapper name that is no identifier leaves the table unnamed.
    }
    own->SetWrapperTag(this);
    own->SetDefaultFormat(format);
    // Ownership passes to table_; the destructor recognises the table by its WrapperTag and
    // deletes it.
    table_ = own.release();
  }
  // Streams of 20 bytes or fewer are skipped as carrying no table; a 12-byte stream leaves the
  // table with zero fields.
  if (stream != nullptr && stream->Size() > 20) {
    // Read through the table's own default format (format, for a table the
    // wrapper has just made): without one, "No format specified." is
    // raised.
    auto* mem = MemTable();
    if (mem != nullptr) ReadFromStream(*mem, *stream);
  }
  if (table_->FieldCount() == 0 && table_->FieldDefs().Count() == 0) {
    ResetStructure();
  }
  if (table_->FieldCount() > 0 || table_->FieldDefs().Count() > 0) {
    table_->Open();
  }
}

void ThbMtTable::ResetStructure() {
  if (table_ == nullptr) {
    CreateOwnTable(nullptr, nullptr);
    return;
  }
  if (table_->FieldCount() == 0) return;
  table_->Close();
  // Field components that survive closing were made by hand; as many
  // definitions are removed from the end, never more than there are.
  const int32_t remaining = table_->FieldCount();
  if (remaining == 0) return;
  auto& defs = table_->FieldDefs();
  // For example, 5 definitions and 2 surviving fields keep the first 3; 1 definition and 4 fields
  // keep none.
  const int32_t keep = std::max(0, defs.Count() - remaining);
  platform::TFieldDefs kept;
  for (int32_t i = 0; i < keep; ++i) kept.AddFieldDef() = defs.Items(i);
  defs = kept;
}

bool ThbMtTable::IsModified() {
  auto* mem = MemTable();
  return mem != nullptr && mem->GetDataChanged();
}

void ThbMtTable::SetModified(bool value) {
  auto* mem = MemTable();
  if (mem != nullptr) mem->MarkModified(value);
}

void ThbMtTable::GetText(std::string& text) {
  auto* mem = MemTable();
  if (mem == nullptr) throw platform::EInvalidCast("Invalid class typecast");
  // Without a wrapper format, the table's own DefaultFormat is used through TableToText. With one,
  // the same empty-table shortcut applies, so a table without records gives an empty string either
  // way.
  if (default_format_ == nullptr) {
    TableToText(mem, text);
    return;
  }
  if (mem->RecordCount() <= 0) {
    text.clear();
    return;
  }
  platform::TMemoryStream stream;
  WriteToStreamWith(*mem, stream, default_format_);
  text = StreamBytes(stream);
}

void ThbMtTable::SetText(const std::string& text) {
  auto* mem = MemTable();
  if (mem == nullptr) throw platform::EInvalidCast("Invalid class typecast");
  if (default_format_ == nullptr) {
    TableFromText(text, mem);
    return;
  }
  // As in TableFromText, clearing comes first, so an empty text leaves the table empty.
  mem->ClearRecords();
  if (text.empty()) return;
  platform::TMemoryStream stream(text);
  ReadFromStreamWith(*mem, stream, default_format_);
}

void ThbMtTable::ClearRows() {
  auto* mem = MemTable();
  if (mem != nullptr) mem->ClearRecords();
}

// Without a table there are no controls to switch.
void ThbMtTable::BeginUpdate() {
  if (table_ != nullptr) table_->DisableControls();
}
void ThbMtTable::EndUpdate() {
  if (table_ != nullptr) table_->EnableControls();
}

bool ThbMtTable::GetRow(ThbRow& row) {
  // The caller's vector is reused: it is cleared first so a longer earlier row leaves no stale
  // trailing values.
  row.clear();
  for (int32_t i = 0; i < table_->FieldCount(); ++i) {
    row.push_back(table_->Fields()[i]->AsVariant());
  }
  return true;
}

bool ThbMtTable::SetRow(const ThbRow& row, int32_t high) {
  return SetRowMasked(row, high, ThbSkipMask());
}

bool ThbMtTable::SetRowMasked(const ThbRow& row, int32_t high,
                              const ThbSkipMask& skip_mask) {
  // The row's own length bounds the count too: a high index past the row
  // never reads beyond it.
  const int64_t n = std::min<int64_t>(
      {table_->FieldCount(), int64_t{high} + 1,
       static_cast<int64_t>(row.size())});
  for (int64_t i = 0; i < n; ++i) {
    // Indices wrap to their low byte, so column 257 is governed by bit 1.
    if (skip_mask.test(static_cast<size_t>(i & 0xFF))) continue;
    try {
      table_->Fields()[static_cast<int32_t>(i)]->SetAsVariant(
          row[static_cast<size_t>(i)]);
    } catch (const platform::Exception&) {
      // Earlier fields keep their new values; posting or cancelling the record is left to the
      // caller.
      return false;
    }
  }
  return true;
}

// Appends and posts one record per source row, passing the row's last index as high so values up
// to the field count are set; the source cursor ends at Eof.
bool ThbMtTable::CopyRowsFrom(ThbMtTable* source) {
  source->First();
  ThbRow row;
  while (!source->Eof()) {
    source->GetRow(row);
    AppendRow();
    SetRow(row, static_cast<int32_t>(row.size()) - 1);
    Post();
    source->Next();
  }
  return true;
}

int32_t ThbMtTable::ExportToFile(const std::string& file_name,
                                 const ThbSkipMask& skip_mask) {
  // A blank or whitespace-only name returns 0 before any format check.
  if (platform::Trim(file_name).empty()) return 0;
  int32_t count = 0;
  try {
    TmtMemTable temp;
    TmtCustomStreamFormat* format = OpenFileTable(temp);
    const int32_t rec_no = table_->RecNo();
    // The guard restores the remembered record on every exit, including a throw. It swallows its
    // own failure so that failure cannot replace the result. A record number of 0 or less is not
    // restored.
    auto back = platform::MakeScopeGuard([&] {
      try {
        if (rec_no > 0) table_->SetRecNo(rec_no);
      } catch (const platform::Exception&) {
      }
    });
    ThbRow row;
    for (table_->First(); !table_->Eof(); table_->Next()) {
      GetRow(row);
      temp.Append();
      for (int32_t i = 0; i < temp.FieldCount() &&
                          i < static_cast<int32_t>(row.size());
           ++i) {
        if (skip_mask.test(static_cast<size_t>(i & 0xFF))) continue;
        try {
          temp.Fields()[i]->SetAsVariant(row[static_cast<size_t>(i)]);
        } catch (const platform::Exception&) {
          // A value the field rejects leaves it empty.
        }
      }
      temp.Post();
      ++count;
    }
    platform::TMemoryStream out;
    WriteToStreamWith(temp, out, format);
    // The file is replaced through a synced temporary file in its folder.
    platform::Status st =
        platform::ReplaceFileContents(env(), file_name, StreamBytes(out));
    // When writing or replacing the file fails, the export reports -1.
    if (!st.ok()) return -1;
  } catch (const std::exception&) {
    // Any exception, including "No format specified." from OpenFileTable, becomes -1; in that case
    // nothing has been written.
    return -1;
  }
  return count;
}

int32_t ThbMtTable::ImportFromFile(const std::string& file_name,
                                   const ThbSkipMask& skip_mask) {
  if (platform::Trim(file_name).empty()) return 0;
  // A missing file counts as nothing to import (0), not as a failure.
  if (!env()->FileExists(file_name)) return 0;
  int32_t count = 0;
  try {
    // The file is read into the temporary table first; the table's rows are
    // replaced only when that succeeded, so a bad file leaves them as they
    // were.
    TmtMemTable temp;
    TmtCustomStreamFormat* format = OpenFileTable(temp);
    platform::Result<std::string> bytes =
        platform::ReadFileContents(env(), file_name);
    if (!bytes.ok()) return -1;
    platform::TMemoryStream in(bytes.value());
    ReadFromStreamWith(temp, in, format);
    table_->First();
    while (!table_->Eof()) table_->Delete();
    for (temp.First(); !temp.Eof(); temp.Next()) {
      table_->Append();
      for (int32_t i = 0; i < table_->FieldCount() && i < temp.FieldCount();
           ++i) {
        if (skip_mask.test(static_cast<size_t>(i & 0xFF))) continue;
        // Skipped columns stay as Append left them.
        table_->Fields()[i]->SetAsVariant(temp.Fields()[i]->AsVariant());
      }
      table_->Post();
      ++count;
    }
  } catch (const std::exception&) {
    // A copy that fails mid-record leaves an appended record in insert state; it is cancelled so
    // no half-filled record remains.
    if (table_->State() == platform::TDataSetState::dsInsert) table_->Cancel();
    return -1;
  }
  return count;
}

}  // namespace table_engine
