#include "table_engine/binary_stream_format.h"

#include "platform/base/errors.h"
#include "platform/base/scope_guard.h"
#include "platform/class_library/field.h"
#include "platform/text/date_time.h"

namespace table_engine {
namespace {

using platform::TField;

[[noreturn]] void PropValueError() {
  throw platform::EReadError(platform::kSInvalidPropertyValue);
}

// The table offers no public operation for the data set's temporary state;
// this access-only class (never instantiated) names the protected scope type.
struct StateAccess : TmtCustomMemTable {
  using TmtCustomMemTable::TempState;
};

bool IsTextSizedType(TFieldType t) {
  return t == TFieldType::ftString || t == TFieldType::ftFixedChar;
}

// The oldest version of a record (the record itself when it has none).
TmtRecord* Oldest(TmtRecord* r) {
  while (r->OlderVersion) r = r->OlderVersion;
  return r;
}

}  // namespace

// ------------------------------------------- TmtCustomBinaryStreamFormat

void TmtCustomBinaryStreamFormat::MapLoadField(TmtCustomMemTable* table,
                                               const std::string&, bool,
                                               int32_t& map_entry,
                                               int32_t index, int32_t) {
  // The stream's values come in the order of the table's fields.
  if (index < table->FieldCount()) map_entry = index;
}

TmtCustomBinaryStreamFormat::~TmtCustomBinaryStreamFormat() = default;

void TmtCustomBinaryStreamFormat::StartSaving(TmtCustomMemTable* table) {
  TmtCustomStreamFormat::StartSaving(table);
  writer_ = std::make_unique<platform::TWriter>(*WorkStream(), buffer_size_);
  WriteStreamHeader(*writer_);
}

void TmtCustomBinaryStreamFormat::WriteDefinitions(
    platform::TDataSet* data_set) {
  platform::TDataSet& table = *data_set;
  platform::TWriter& w = *writer_;
  w.WriteListBegin();
  if (sfDef().Contains(TmtSfDef::sfSaveDef)) {
    const bool kinds = sfFieldKind().Contains(TmtSfFieldKind::sfSaveFieldKind);
    for (int32_t i = 0; i < table.Fields().Count(); ++i) {
      if (SaveFieldMap()[static_cast<size_t>(i)] == -1) continue;
      TField* f = table.Fields()[i];
      BinaryFieldDef d;
      d.name = f->FieldName();
      d.type = f->DataType();
      d.size = f->Size();
      d.display_name = f->DisplayLabel();
      d.edit_mask = f->EditMask();
      d.display_width = f->DisplayWidth();
      d.required = f->Required();
      d.read_only = f->ReadOnly();
      d.kind = f->FieldKind();
      d.default_expression = f->DefaultExpression();
      WriteFieldDef(w, d, kinds);
    }
  }
  w.WriteListEnd();
  w.WriteListBegin();
  // Index definitions belong to the in-memory table; another data set
  // writes an empty list.
  auto* mem_table = dynamic_cast<TmtCustomMemTable*>(data_set);
  if (mem_table && sfIndexDef().Contains(TmtSfIndexDef::sfSaveIndexDef)) {
    platform::TIndexDefs& defs = mem_table->IndexDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
      const platform::TIndexDef& x = defs.Items(i);
      BinaryIndexDef d;
      d.name = x.Name();
      d.fields = x.Fields();
      d.display_name = x.DisplayName();
      const platform::TIndexOptions o = x.Options();
      d.descending = o.Contains(platform::TIndexOption::ixDescending);
      d.case_insensitive =
          o.Contains(platform::TIndexOption::ixCaseInsensitive);
      d.non_maintained = o.Contains(platform::TIndexOption::ixNonMaintained);
      d.unique = o.Contains(platform::TIndexOption::ixUnique);
      WriteIndexDef(w, d);
    }
  }
  w.WriteListEnd();
}

void TmtCustomBinaryStreamFormat::WriteVersionValues(TmtCustomMemTable& table,
                                                     TmtRecord* r,
                                                     bool newest) {
  platform::TWriter& w = *writer_;
  const TmtOnSaveField& on_save_field = table.Transfer().OnSaveField;
  table.SetEvalRecord(r);
  w.WriteInteger(r->ChangeState);
  for (int32_t i = 0; i < table.Fields().Count(); ++i) {
    if (SaveFieldMap()[static_cast<size_t>(i)] == -1) continue;
    TField* f = table.Fields()[i];
    if (newest && on_save_field) on_save_field(&table, i, f);
    if (f->IsNull()) {
      w.WriteBoolean(true);
      continue;
    }
    w.WriteBoolean(false);
    switch (ValueKindOf(f->DataType())) {
      case BinaryValueKind::kInteger:
        w.WriteInteger(f->AsInteger());
        break;
      case BinaryValueKind::kBoolean:
        w.WriteBoolean(f->AsBoolean());
        break;
      case BinaryValueKind::kFloat:
        // LargeInt values travel as doubles (53 bits of precision).
        w.WriteFloat(f->AsFloat());
        break;
      case BinaryValueKind::kCurrency:
        // The float of the value itself, with a double's precision.
        w.WriteFloat(f->AsCurrency().ToDouble());
        break;
      case BinaryValueKind::kDateTime:
        w.WriteFloat(f->AsDateTime());
        break;
      case BinaryValueKind::kText:
      case BinaryValueKind::kBytes:
        // Raw bytes follow the text rule too: every well-formed code page
        // 936 text comes back from its UTF-8 form byte for byte, and any
        // other bytes are written raw.
        f->AsStringTo(&text_);
        w.WriteString(text_);
        break;
    }
  }
}

void TmtCustomBinaryStreamFormat::WriteRecords(TmtCustomMemTable* t) {
  TmtCustomMemTable& table = *t;
  platform::TWriter& w = *writer_;
  const auto write = [&](TmtRecord* r) {
    const auto status = static_cast<int32_t>(r->ChangeState);
    if (!sfData().Contains(TmtSfData::sfSaveData) && status == 0) return false;
    if (!sfDontFilterDeltas().Contains(
            TmtSfDontFilterDeltas::sfSaveDontFilterDeltas) &&
        status == 3 && Oldest(r)->ChangeState == 2) {
      return false;
    }
    w.WriteListBegin();
    for (TmtRecord* v = r; v; v = v->OlderVersion) {
      WriteVersionValues(table, v, v == r);
      if (!sfDeltas().Contains(TmtSfDeltas::sfSaveDeltas)) break;
    }
    w.WriteListEnd();
    return true;
  };
  w.WriteListBegin();
  SaveRecords(table, sf_using_index_.Contains(TsfUsingIndex::sfSaveUsingIndex),
              write);
  w.WriteListEnd();
}

void TmtCustomBinaryStreamFormat::FinishSaving(TmtCustomMemTable* table) {
  // The buffered bytes reach the work stream before the base's finish
  // step compresses it into the target.
  std::exception_ptr failure;
  try {
    if (writer_) writer_->FlushBuffer();
  } catch (...) {
    failure = std::current_exception();
  }
  writer_.reset();
  table->SetEvalRecord(nullptr);
  TmtCustomStreamFormat::FinishSaving(table);
  if (failure) std::rethrow_exception(failure);
}

void TmtCustomBinaryStreamFormat::StartLoading(TmtCustomMemTable* table) {
  TmtCustomStreamFormat::StartLoading(table);
  stream_size_ = WorkStream()->Size();
  progress_ = 0;
  index_defs_read_ = false;
  reader_ = std::make_unique<platform::TReader>(*WorkStream(), buffer_size_);
  stream_version_ = ReadStreamHeader(*reader_);
}

void TmtCustomBinaryStreamFormat::ReadDefinitions(TmtCustomMemTable* t) {
  TmtCustomMemTable& table = *t;
  platform::TReader& r = *reader_;
  const bool load_defs = sfDef().Contains(TmtSfDef::sfLoadDef);
  bool any_field = false;
  // The table is opened again at the end, also when a read fails. On the
  // failure path an error of the opening itself is dropped: the read error
  // is the one the caller gets (and a destructor must not throw).
  bool finished = false;
  auto reopen_after_failure = platform::MakeScopeGuard([&] {
    if (finished || !any_field || !load_defs || table.Active()) return;
    try {
      table.Open();
    } catch (...) {
    }
  });
  std::vector<BinaryFieldDef> defs;
  r.ReadListBegin();
  while (!r.EndOfList()) {
    if (!any_field && load_defs) {
      table.Close();
      table.FieldDefs().Clear();
      table.Fields().Clear();
    }
    BinaryFieldDef d = ReadFieldDef(r, stream_version_);
    any_field = true;
    if (load_defs) {
      // Two fields of one name would share one definition and slot: a
      // stream that declares a name twice is refused.
      if (table.FieldDefs().IndexOf(d.name) >= 0) PropValueError();
      AddStreamField(table, d, /*visible=*/true);
    } else {
      defs.push_back(std::move(d));
    }
  }
  r.ReadListEnd();
  // Without sfLoadDef a closed table opens with its own definitions once
  // the stream's have been met.
  if (!load_defs && any_field && !table.Active()) table.Open();
  // Without sfLoadDef the stream's definitions must describe the table's
  // fields; otherwise values would land in the wrong fields.
  if (!load_defs && any_field) {
    bool match = static_cast<int32_t>(defs.size()) == table.Fields().Count();
    for (size_t i = 0; match && i < defs.size(); ++i) {
      TField* f = table.Fields()[static_cast<int32_t>(i)];
      match = ValueKindOf(f->DataType()) == ValueKindOf(defs[i].type);
    }
    if (!match) PropValueError();
  }

  if (stream_version_ >= kFirstVersionWithIndexDefs) {
    bool any_index = false;
    r.ReadListBegin();
    while (!r.EndOfList()) {
      if (!any_index && load_defs) table.IndexDefs().Clear();
      const BinaryIndexDef d = ReadIndexDef(r);
      any_index = true;
      if (load_defs) {
        platform::TIndexOptions o;
        if (d.descending) o.Include(platform::TIndexOption::ixDescending);
        if (d.case_insensitive) {
          o.Include(platform::TIndexOption::ixCaseInsensitive);
        }
        if (d.non_maintained)
          o.Include(platform::TIndexOption::ixNonMaintained);
        if (d.unique) o.Include(platform::TIndexOption::ixUnique);
        platform::TIndexDef& x = table.IndexDefs().Add(d.name, d.fields, o);
        x.SetName(d.display_name);
      }
    }
    r.ReadListEnd();
    index_defs_read_ = load_defs && any_index;
  }
  finished = true;
  if (any_field && !table.Active()) table.Open();
}

void TmtCustomBinaryStreamFormat::ReadVersionValues(TmtCustomMemTable& table,
                                                    bool newest) {
  platform::TReader& r = *reader_;
  const bool null_flags = stream_version_ >= kFirstVersionWithNullFlags;
  const std::vector<int32_t>& map = LoadFieldMap();
  const TmtOnLoadField& on_load_field = table.Transfer().OnLoadField;
  for (int32_t i = 0; i < table.Fields().Count(); ++i) {
    TField* f = table.Fields()[i];
    // Every stored value is read; the load map decides which are kept.
    const bool keep =
        static_cast<size_t>(i) < map.size() && map[static_cast<size_t>(i)] >= 0;
    if (null_flags && r.ReadBoolean()) {
      if (keep) f->Clear();
    } else {
      switch (ValueKindOf(f->DataType())) {
        case BinaryValueKind::kInteger: {
          const int32_t v = r.ReadInteger();
          if (!keep) break;
          f->SetAsInteger(v);
          // Stored auto-increment values are kept; the counter follows
          // the largest.
          if (f->DataType() == TFieldType::ftAutoInc)
            table.Store()->TrackAutoInc(v);
          break;
        }
        case BinaryValueKind::kBoolean: {
          const bool v = r.ReadBoolean();
          if (keep) f->SetAsBoolean(v);
          break;
        }
        case BinaryValueKind::kFloat: {
          const double v = r.ReadFloat();
          if (keep) f->SetAsFloat(v);
          break;
        }
        case BinaryValueKind::kCurrency: {
          // value x 10000 as a double, then half to even.
          platform::Currency c;
          if (!platform::Currency::TryFromDouble(r.ReadFloat(), c)) {
            PropValueError();
          }
          if (keep) f->SetAsCurrency(c);
          break;
        }
        case BinaryValueKind::kDateTime: {
          const double d = r.ReadFloat();
          // A stored 0 reads back as null; stored files rely on it.
          if (d == 0) {
            if (keep) f->Clear();
          } else if (!platform::IsCalendarDateTime(d)) {
            // Outside 1 January 0001 .. 31 December 9999 (any time of those
            // days) a date-time has no form the table can give back: refused
            // instead of stored. The fields refuse the same values when set.
            PropValueError();
          } else if (keep) {
            f->SetAsDateTime(d);
          }
          break;
        }
        case BinaryValueKind::kText:
        case BinaryValueKind::kBytes:
          r.ReadString(&text_);
          if (!keep) break;
          // A cut to the field's size keeps double-byte characters whole.
          if (IsTextSizedType(f->DataType()) && f->Size() >= 0) {
            text_.resize(
                AnsiPrefixLength(text_, static_cast<size_t>(f->Size())));
          }
          f->SetAsString(text_);
          break;
      }
    }
    if (newest && on_load_field) on_load_field(&table, i, f);
  }
}

void TmtCustomBinaryStreamFormat::ReadRecords(TmtCustomMemTable* t) {
  TmtCustomMemTable& table = *t;
  platform::TReader& r = *reader_;
  TmtCommon* store = table.Store();
  // The temporary insert state: values are assigned to the record given by
  // SetEvalRecord without editing or posting.
  StateAccess::TempState insert_state(&table,
                                      platform::TDataSetState::dsInsert);
  BeginRecordLoad(table);
  TmtTransferSettings& counts = table.Transfer();
  int32_t& loaded_count = counts.LoadCount;
  const bool with_status = stream_version_ >= kFirstVersionWithRecordStatus;
  TmtRecord* newest = nullptr;
  auto free_newest = [&] {
    while (newest) {
      TmtRecord* older = newest->OlderVersion;
      store->FreeRecord(newest, true, false);
      newest = older;
    }
  };
  auto cleanup = platform::MakeScopeGuard([&] {
    table.SetEvalRecord(nullptr);
    // A record that was being read when a failure struck is not kept.
    free_newest();
  });
  r.ReadListBegin();
  while (!r.EndOfList()) {
    progress_ = (progress_ + 1) % 100;
    if (progress_ == 0 && stream_size_ > 0) {
      table.ReportProgress(
          static_cast<int32_t>(r.Position() * 100 / stream_size_),
          TmtProgressCode::mtpcLoad);
    }
    if (table.LoadLimit() > 0 && loaded_count >= table.LoadLimit()) {
      counts.LoadedCompletely = false;
      return;
    }
    newest = store->NewRecord();
    TmtRecord* current = newest;
    table.SetEvalRecord(current);
    if (with_status) r.ReadListBegin();
    for (;;) {
      if (with_status) {
        current->ChangeState = static_cast<uint8_t>(ReadRecordStatus(r));
      }
      ReadVersionValues(table, current == newest);
      if (!with_status || r.EndOfList()) break;
      TmtRecord* older = store->NewRecord();
      older->StoreFlags |= 1;  // older versions are held by the store
      current->OlderVersion = older;
      current = older;
      table.SetEvalRecord(current);
    }
    if (with_status) r.ReadListEnd();
    if (counts.OnLoadRecord) {
      table.SetEvalRecord(newest);
      bool accept = true;
      counts.OnLoadRecord(&table, accept);
      if (!accept) {
        free_newest();
        continue;
      }
    }
    TmtRecord* added = newest;
    newest = nullptr;
    store->AppendToStore(added);
    if (added->ChangeState == 3) store->IncMarkedDeletedCount();
    ++loaded_count;
  }
  r.ReadListEnd();
}

void TmtCustomBinaryStreamFormat::FinishLoading(TmtCustomMemTable* table) {
  reader_.reset();  // gives back the bytes read ahead
  table->SetEvalRecord(nullptr);
  // Index definitions read from the stream replace the table's index
  // objects (a table reopened by its definitions has them already); the
  // base's finish step fills every index once. It runs in any case; a
  // failure here is raised after it.
  std::exception_ptr failure;
  if (index_defs_read_ && table->Active()) {
    index_defs_read_ = false;
    try {
      table->SyncIndexObjects();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  TmtCustomStreamFormat::FinishLoading(table);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace table_engine
