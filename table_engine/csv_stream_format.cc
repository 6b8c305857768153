/*
 * Reads and writes a table as CSV text. Saving writes an optional definition section between @@
 * markers, then a header of display names, then one line per record. Text values are %-escaped so
 * no line break reaches the file, binary values get a six-bit printable encoding, and quoted
 * values have their quote characters doubled. Loading reads the stream through a buffer line by
 * line, rebuilds field and index definitions from the section, maps header names to fields and
 * posts one record per line. The start and finish calls swap the table's format settings for fixed
 * ones and restore them afterwards.
 */
#include "table_engine/csv_stream_format.h"

#include "platform/text/ansi_text.h"
#include "platform/text/string_utils.h"
#include "table_engine/binary_stream_format_layout.h"
#include "table_engine/data_transfer.h"
#include "table_engine/errors.h"
#include "table_engine/messages.h"

namespace table_engine {

using platform::TField;
using platform::TFieldKind;
using platform::TFieldType;

namespace {

constexpr char kSSavingDeltas[] =
    "Saving deltas is supported only in binary format.";
constexpr char kSUnknownCsvFieldType[] =
    "Unknown field type (%s) in CSV file. (%s)";

// These markers begin lines of the definition section; ReadDefinitions compares each line's first
// field with them.
constexpr char kFileVersionMarker[] = "@@FILE VERSION@@";
constexpr char kTableDefStart[] = "@@TABLEDEF START@@";
constexpr char kTableDefEnd[] = "@@TABLEDEF END@@";
constexpr char kIndexDefStart[] = "@@INDEXDEF START@@";
constexpr char kIndexDefEnd[] = "@@INDEXDEF END@@";

// Values of these types are %-escaped on save and unescaped on load, and they stay quoted under
// sfSaveQuoteOnlyStrings.
bool IsTextType(TFieldType t) {
  switch (t) {
    case TFieldType::ftString:
    case TFieldType::ftMemo:
    case TFieldType::ftFmtMemo:
    case TFieldType::ftFixedChar:
    case TFieldType::ftOraClob:
    case TFieldType::ftGuid:
      return true;
    default:
      return false;
  }
}

// Values of these types go through CsvEncodeBinary and CsvDecodeBinary.
bool IsBinaryType(TFieldType t) {
  switch (t) {
    case TFieldType::ftBytes:
    case TFieldType::ftVarBytes:
    case TFieldType::ftBlob:
    case TFieldType::ftGraphic:
    case TFieldType::ftParadoxOle:
    case TFieldType::ftDBaseOle:
    case TFieldType::ftTypedBinary:
    case TFieldType::ftOraBlob:
      return true;
    default:
      return false;
  }
}

// Whether one of the items from position `from` on is exactly the flag. A
// flag text inside a quoted label does not count, because the items are
// taken from the split list.
bool HasFlagItem(const std::vector<std::string>& items, size_t from,
                 std::string_view flag) {
  for (size_t i = from; i < items.size(); ++i) {
    if (items[i] == flag) return true;
  }
  return false;
}

}  // namespace

// --- Text helpers --------------------------------------------------------------

void AppendCsvEscaped(std::string& out, std::string_view text) {
  // Replaces NUL, LF, CR and % with two-character codes, so an escaped value never holds a byte
  // that ReadLine takes as a line end. Each ordinary run goes in with one append; for example a,
  // LF, b, % becomes a%nb%%.
  size_t run = 0;  // start of the characters not yet appended
  for (size_t i = 0; i < text.size(); ++i) {
    const char* escape;
    switch (text[i]) {
      case '\0':
        escape = "%0";
        break;
      case '\n':
        escape = "%n";
        break;
      case '\r':
        escape = "%c";
        break;
      case '%':
        escape = "%%";
        break;
      default:
        continue;
    }
    out.append(text.data() + run, i - run);
    out.append(escape, 2);
    run = i + 1;
  }
  out.append(text.data() + run, text.size() - run);
}

std::string CsvEscapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  AppendCsvEscaped(out, text);
  return out;
}

// Undoes AppendCsvEscaped: %%, %0, %c and %n each give back one character. Any other % is copied
// as is and the byte after it is read as ordinary text, so %x stays %x.
std::string CsvUnescapeText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '%') {
      out += c;
      continue;
    }
    if (i + 1 >= text.size()) break;  // a lone "%" at the end is dropped
    char n = text[i + 1];
    switch (n) {
      case '%':
        out += '%';
        ++i;
        break;
      case '0':
        out += '\0';
        ++i;
        break;
      case 'c':
        out += '\r';
        ++i;
        break;
      case 'n':
        out += '\n';
        ++i;
        break;
      default:
        out += '%';  // never written by us; kept as it stands
    }
  }
  return out;
}

// Packs the bytes least significant bit first into six-bit groups, each written as a character
// from 32 to 95, plus a last partial group when bits remain. One byte 0x41 gives groups 1 and 1,
// so "!!". n bytes give ceil(8n/6) characters, the size reserved.
std::string CsvEncodeBinary(std::string_view bytes) {
  const size_t n = bytes.size();
  std::string out;
  out.reserve((4 * n + 2) / 3);
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : bytes) {
    acc |= static_cast<uint32_t>(static_cast<uint8_t>(ch)) << bits;
    bits += 8;
    while (bits >= 6) {
      out += static_cast<char>((acc & 0x3F) + 32);
      acc >>= 6;
      bits -= 6;
    }
  }
  if (bits > 0) out += static_cast<char>((acc & 0x3F) + 32);
  return out;
}

// Reverses CsvEncodeBinary, taking six bits per character and putting out a byte each time eight
// are gathered. count caps the output at three bytes per four characters, so a trailing partial
// group's padding never adds a byte: 3 characters, from 2 bytes, give count 2.
std::string CsvDecodeBinary(std::string_view text) {
  const size_t count = text.size() * 3 / 4;
  std::string out;
  out.reserve(count);
  uint32_t acc = 0;
  int bits = 0;
  for (char ch : text) {
    if (out.size() >= count) break;
    // Only the low six bits of the distance from 32 are kept, so any text decodes without error.
    uint32_t g = static_cast<uint32_t>(static_cast<uint8_t>(ch) - 32) & 0x3F;
    acc |= g << bits;
    bits += 6;
    if (bits >= 8) {
      out += static_cast<char>(acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
  }
  return out;
}

// A NUL quote writes the text unchanged. Otherwise each quote character inside is doubled: with a
// double quote, ab"c becomes "ab""c".
void AppendCsvQuoted(std::string& out, std::string_view text, char quote) {
  if (quote == '\0') {
    out += text;
    return;
  }
  out += quote;
  // Runs without a quote character go in whole.
  for (size_t at = text.find(quote); at != std::string_view::npos;
       at = text.find(quote)) {
    // Appends everything up to and including the found quote, then adds the second quote.
    out.append(text.data(), at + 1);
    out += quote;
    text.remove_prefix(at + 1);
  }
  out += text;
  out += quote;
}

std::string CsvQuoteText(std::string_view text, char quote) {
  std::string out;
  out.reserve(text.size() + 2);
  AppendCsvQuoted(out, text, quote);
  return out;
}

// Upper-cases only ASCII a-z and keeps the length. The byte after a double-byte lead byte is
// skipped, since it can fall in the letter range. Used to compare header names regardless of case.
std::string CsvAsciiUpper(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(out[i]);
    if (platform::IsLeadByte(b) && i + 1 < out.size()) {
      ++i;  // the trail byte may lie in the ASCII letter range
      continue;
    }
    if (b >= 'a' && b <= 'z') out[i] = static_cast<char>(b - 32);
  }
  return out;
}

// Takes the content of one quoted line: doubled quotes collapse and reading stops at the first
// single quote. A line that does not start with the quote gives an empty string. Definition lines
// are written whole as one quoted field, so this gives back their item text.
std::string CsvUnquoteLine(std::string_view line, char quote) {
  if (quote == '\0') return std::string(line);
  if (line.empty() || line[0] != quote) return {};
  std::string out;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == quote) {
      if (i + 1 < line.size() && line[i + 1] == quote) {
        out += quote;
        ++i;
        continue;
      }
      break;
    }
    out += line[i];
  }
  return out;
}

// Splits a definition item list at commas, skipping spaces before each item. A quoted item keeps
// commas and spaces, turns "" into a quote, and drops anything between its closing quote and the
// next comma. An unquoted item also ends at a space, so a b,c gives a, b and c. Empty items keep
// their place and a trailing comma adds one: x,,y gives x, empty, y.
std::vector<std::string> CsvSplitDefinitionItems(std::string_view text) {
  std::vector<std::string> items;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    while (i < n && text[i] == ' ') ++i;
    if (i >= n) break;
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
      while (i < n && text[i] != ',') ++i;
    } else {
      while (i < n && text[i] != ',' && text[i] != ' ') item += text[i++];
      while (i < n && text[i] == ' ') ++i;
    }
    items.push_back(std::move(item));
    if (i < n && text[i] == ',') {
      ++i;
      if (i == n) items.emplace_back();
    }
  }
  return items;
}

const char* CsvFieldTypeName(TFieldType type) { return FieldTypeName(type); }

// Finds the type by its exact saved name. A known name of a type that cannot be loaded fails like
// an unknown one, and *type is then left unchanged.
bool CsvLookupLoadableType(std::string_view name, TFieldType* type) {
  for (int i = 0; i < platform::kFieldTypeCount; ++i) {
    const auto t = static_cast<TFieldType>(i);
    if (name == FieldTypeName(t)) {
      if (!IsLoadableFieldType(t)) return false;
      *type = t;
      return true;
    }
  }
  return false;
}

// --- TmtCSVStreamFormat -----------------------------------------------------------

TmtCSVStreamFormat::TmtCSVStreamFormat(platform::TComponent* owner)
    : TmtCustomStreamFormat(owner) {}
TmtCSVStreamFormat::~TmtCSVStreamFormat() = default;

// Copies the CSV-only settings when the source is a CSV format, then always passes the source on
// to the base Assign.
void TmtCSVStreamFormat::Assign(const platform::TObject* source) {
  if (const auto* csv = dynamic_cast<const TmtCSVStreamFormat*>(source)) {
    csv_quote_ = csv->csv_quote_;
    SetCSVFieldDelimiter(csv->csv_field_delimiter_);
    csv_record_delimiter_ = csv->csv_record_delimiter_;
    csv_true_string_ = csv->csv_true_string_;
    csv_false_string_ = csv->csv_false_string_;
    options_.sfSaveLocalFormat = csv->options_.sfSaveLocalFormat;
    options_.sfLoadLocalFormat = csv->options_.sfLoadLocalFormat;
    options_.sfSavePlaceholders = csv->options_.sfSavePlaceholders;
  }
  TmtCustomStreamFormat::Assign(source);
}

// A field is saved when its SaveFieldMap entry is not negative; an index outside the map counts as
// not saved.
bool TmtCSVStreamFormat::Saved(int32_t field_index) const {
  const auto& map = SaveFieldMap();
  return field_index >= 0 && static_cast<size_t>(field_index) < map.size() &&
         map[static_cast<size_t>(field_index)] >= 0;
}

// Appends CRLF to the caller's string and writes it; WriteRecords clears and reuses that string
// for the next line.
void TmtCSVStreamFormat::WriteLine(std::string& line) {
  line += "\r\n";
  work_stream_->WriteBuffer(line.data(), static_cast<int32_t>(line.size()));
}

void TmtCSVStreamFormat::WriteLine(std::string&& line) { WriteLine(line); }

// Deltas are refused before any byte is written.
void TmtCSVStreamFormat::WriteTable(TmtCustomMemTable* table,
                                    platform::TStream& stream) {
  if (sfDeltas().Contains(TmtSfDeltas::sfSaveDeltas)) {
    throw EMemTableError(kSSavingDeltas);
  }
  WriteToStreamWith(*table, stream, this);
}

void TmtCSVStreamFormat::StartSaving(TmtCustomMemTable* table) {
  if (sfDeltas().Contains(TmtSfDeltas::sfSaveDeltas)) {
    throw EMemTableError(kSSavingDeltas);
  }
  TmtCustomStreamFormat::StartSaving(table);
  work_stream_ = WorkStream();
  // saving_started_ is set only after the checks pass, so FinishSaving restores format settings
  // only when they were saved here.
  saving_started_ = true;
  saved_settings_ = table->FormatSettings();
  // Without sfSaveLocalFormat, values are written under CsvFixedFormatSettings instead of the
  // table's own settings.
  if (!options_.sfSaveLocalFormat) {
    table->SetFormatSettings(platform::CsvFixedFormatSettings());
  }
}

void TmtCSVStreamFormat::FinishSaving(TmtCustomMemTable* table) {
  if (saving_started_) {
    saving_started_ = false;
    table->SetFormatSettings(saved_settings_);
    work_stream_ = nullptr;
  }
  TmtCustomStreamFormat::FinishSaving(table);
}

// Writes the section only for memory tables under sfSaveDef. It writes a version line, then one
// line per saved field between the TABLEDEF markers (every field under placeholders), then any
// index lines inside the same section. A field line is
// name=type,size,"label","mask",width[,REQ][,RO],kind,"default", quoted as a whole;
// ReadDefinitions reads the items back by position.
void TmtCSVStreamFormat::WriteDefinitions(platform::TDataSet* data_set) {
  auto* table = dynamic_cast<TmtCustomMemTable*>(data_set);
  if (table == nullptr || !sfDef().Contains(TmtSfDef::sfSaveDef)) return;
  const char q = csv_quote_;
  WriteLine(CsvQuoteText(kFileVersionMarker, q) + csv_field_delimiter_ +
            CsvQuoteText("251", q));
  WriteLine(CsvQuoteText(kTableDefStart, q));
  for (int32_t i = 0; i < table->FieldCount(); ++i) {
    TField* f = table->Fields()[i];
    if (!Saved(i) && !options_.sfSavePlaceholders) continue;
    // Label, mask and default are quoted with the double quote that CsvSplitDefinitionItems
    // recognises, so commas inside them stay within one item.
    std::string item = f->FieldName() + "=" + CsvFieldTypeName(f->DataType()) +
                       "," + platform::IntToStr(f->Size()) + "," +
                       CsvQuoteText(f->DisplayLabel(), '"') + "," +
                       CsvQuoteText(f->EditMask(), '"') + "," +
                       platform::IntToStr(f->DisplayWidth());
    if (f->Required()) item += ",REQ";
    if (f->ReadOnly()) item += ",RO";
    // Without sfSaveFieldKind every field is written as a data field.
    TFieldKind kind = sfFieldKind().Contains(TmtSfFieldKind::sfSaveFieldKind)
                          ? f->FieldKind()
                          : TFieldKind::fkData;
    item += ",";
    item += FieldKindName(kind);
    item += "," + CsvQuoteText(f->DefaultExpression(), '"');
    WriteLine(CsvQuoteText(item, q));
  }
  if (sfIndexDef().Contains(TmtSfIndexDef::sfSaveIndexDef)) {
    WriteLine(CsvQuoteText(kIndexDefStart, q));
    platform::TIndexDefs& defs = table->IndexDefs();
    for (int32_t i = 0; i < defs.Count(); ++i) {
      const platform::TIndexDef& d = defs.Items(i);
      // An index line is name=fields,display followed by option flags, each flag a whole item that
      // ReadDefinitions looks for from item 2.
      std::string item = d.Name() + "=" + CsvQuoteText(d.Fields(), q) + "," +
                         CsvQuoteText(d.DisplayName(), q);
      using platform::TIndexOption;
      if (d.Options().Contains(TIndexOption::ixDescending)) item += ",DESC";
      if (d.Options().Contains(TIndexOption::ixCaseInsensitive))
        item += ",CASE";
      if (d.Options().Contains(TIndexOption::ixNonMaintained))
        item += ",NONMT";
      if (d.Options().Contains(TIndexOption::ixUnique)) item += ",UNIQ";
      WriteLine(CsvQuoteText(item, q));
    }
    WriteLine(CsvQuoteText(kIndexDefEnd, q));
  }
  WriteLine(CsvQuoteText(kTableDefEnd, q));
}

// Produces a value's text and whether it is null. Text types are escaped, and null when the field
// holds no string. Binary and Boolean values are null by IsNull; Booleans are written as the true
// or false string and binary values are encoded. Other types take the field's string form under
// the current format settings.
void TmtCSVStreamFormat::FieldValueText(TField* field, bool& null,
                                        std::string& text) {
  text.clear();
  TFieldType t = field->DataType();
  if (IsTextType(t)) {
    null = !field->AsStringIfPresent(&scratch_);
    AppendCsvEscaped(text, scratch_);
  } else if (IsBinaryType(t) || t == TFieldType::ftBoolean) {
    null = field->IsNull();
    if (null) return;
    if (t == TFieldType::ftBoolean)
      text = field->AsBoolean() ? csv_true_string_ : csv_false_string_;
    else
      text = CsvEncodeBinary(field->AsString());
  } else {
    null = !field->AsStringIfPresent(&text);
  }
}

void TmtCSVStreamFormat::WriteRecords(TmtCustomMemTable* table) {
  const char q = csv_quote_;
  TmtTransferSettings& counts = table->Transfer();
  counts.SaveCount = 0;
  std::string line;
  // Built once, so the header and every record have the same columns in the same order.
  std::vector<int32_t> columns;  // field index, or -1 for a placeholder
  for (int32_t i = 0; i < table->FieldCount(); ++i) {
    if (Saved(i)) {
      columns.push_back(i);
    } else if (options_.sfSavePlaceholders) {
      columns.push_back(-1);
    }
  }
  if (!options_.sfSaveNoHeader) {
    line.clear();
    bool first = true;
    for (int32_t i = 0; i < table->FieldCount(); ++i) {
      TField* f = table->Fields()[i];
      if (!Saved(i) && !options_.sfSavePlaceholders) continue;
      if (!first) line += csv_field_delimiter_;
      first = false;
      AppendCsvQuoted(line, f->DisplayName(), q);
    }
    // The record delimiter, when set, goes before the CRLF that WriteLine adds.
    if (csv_record_delimiter_ != '\0') line += csv_record_delimiter_;
    WriteLine(line);
  }
  // Without sfSaveData only the definitions and the header are written.
  if (!sfData().Contains(TmtSfData::sfSaveData)) return;
  // The line and the value text keep their storage from record to record.
  std::string text;
  SaveRecords(*table, true, [&](TmtRecord*) {
    line.clear();
    for (size_t c = 0; c < columns.size(); ++c) {
      if (c > 0) line += csv_field_delimiter_;
      if (columns[c] < 0) continue;
      TField* f = table->Fields()[columns[c]];
      if (counts.OnSaveField) counts.OnSaveField(table, columns[c], f);
      bool null = false;
      FieldValueText(f, null, text);
      if (on_format_save_field_) on_format_save_field_(this, f, null, text);
      // A null value, which the on_format_save_field_ callback may also set, leaves nothing
      // between its delimiters.
      if (null) continue;
      // Under sfSaveQuoteOnlyStrings only text and binary values are quoted; numbers, dates and
      // Booleans go in bare.
      bool quote = !options_.sfSaveQuoteOnlyStrings ||
                   IsTextType(f->DataType()) || IsBinaryType(f->DataType());
      if (quote)
        AppendCsvQuoted(line, text, q);
      else
        line += text;
    }
    if (csv_record_delimiter_ != '\0') line += csv_record_delimiter_;
    WriteLine(line);
    return true;
  });
}

// --- Loading -------------------------------------------------------------------

void TmtCSVStreamFormat::ReadTable(TmtCustomMemTable* table,
                                   platform::TStream& stream) {
  ReadFromStreamWith(*table, stream, this);
}

// Resets the buffered reader for a new stream. stream_size_ counts the bytes from the current
// position to the end, 0 when none remain, which makes ReadDefinitions and ReadRecords return at
// once. The table's settings are kept so FinishLoading can restore them, which it does only when
// loading_started_ is set.
void TmtCSVStreamFormat::StartLoading(TmtCustomMemTable* table) {
  TmtCustomStreamFormat::StartLoading(table);
  work_stream_ = WorkStream();
  table_ = table;
  loading_started_ = true;
  read_buffer_.assign(kReadBufferSize, 0);
  buffer_fill_ = buffer_pos_ = buffer_count_ = 0;
  line_.clear();
  line_pos_ = 0;
  at_end_ = false;
  const int64_t size = work_stream_->Size();
  const int64_t pos = work_stream_->Position();
  stream_size_ = size > pos ? size - pos : 0;
  saved_settings_ = table->FormatSettings();
  if (!options_.sfLoadLocalFormat) {
    table->SetFormatSettings(platform::CsvFixedFormatSettings());
  }
}

void TmtCSVStreamFormat::FinishLoading(TmtCustomMemTable* table) {
  if (loading_started_) {
    loading_started_ = false;
    table->SetFormatSettings(saved_settings_);
    read_buffer_.clear();
    read_buffer_.shrink_to_fit();
    line_.clear();
    work_stream_ = nullptr;
    table_ = nullptr;
  }
  TmtCustomStreamFormat::FinishLoading(table);
}

// Refills the whole buffer from the stream; a negative read counts as empty, and a false result
// means the stream is exhausted. Every 100th fill reports progress as a percentage of
// stream_size_: position 500 of a 1000-byte stream reports 50.
bool TmtCSVStreamFormat::FillReadBuffer() {
  buffer_pos_ = 0;
  buffer_fill_ = work_stream_->Read(read_buffer_.data(), kReadBufferSize);
  if (buffer_fill_ < 0) buffer_fill_ = 0;
  ++buffer_count_;
  if (buffer_count_ % 100 == 0 && stream_size_ > 0 && table_ != nullptr) {
    table_->ReportProgress(
        static_cast<int32_t>(work_stream_->Position() * 100 / stream_size_),
        TmtProgressCode::mtpcLoad);
  }
  return buffer_fill_ > 0;
}

// Reads the next non-empty line into line_ and resets line_pos_. CR, LF and NUL each end a line,
// and breaks before a line are skipped, so blank lines and CRLF pairs never yield a line. An empty
// line_ therefore means the stream is done. A line may span buffer refills.
void TmtCSVStreamFormat::ReadLine() {
  line_.clear();
  line_pos_ = 0;
  bool in_breaks = true;  // skipping line-end characters before the line
  while (!at_end_) {
    if (buffer_pos_ >= buffer_fill_ && !FillReadBuffer()) {
      at_end_ = true;
      break;
    }
    while (buffer_pos_ < buffer_fill_) {
      char c = static_cast<char>(read_buffer_[static_cast<size_t>(buffer_pos_)]);
      bool brk = c == '\r' || c == '\n' || c == '\0';
      if (in_breaks) {
        if (brk) {
          ++buffer_pos_;
          continue;
        }
        in_breaks = false;
      }
      if (brk) return;  // the breaks after the line are skipped next time
      // Take the run of ordinary bytes at once.
      int32_t start = buffer_pos_;
      while (buffer_pos_ < buffer_fill_) {
        char d = static_cast<char>(read_buffer_[static_cast<size_t>(buffer_pos_)]);
        if (d == '\r' || d == '\n' || d == '\0') break;
        ++buffer_pos_;
      }
      line_.append(reinterpret_cast<const char*>(read_buffer_.data()) + start,
                   static_cast<size_t>(buffer_pos_ - start));
    }
  }
}

// Reads one field from line_pos_ and moves past its delimiter. With a quote character, a field
// that starts with it runs to the closing quote with doubled quotes collapsed, and the byte after
// that quote is skipped as the delimiter: "a""b",x gives a"b and leaves x next. A field starting
// with the delimiter is null; any other field runs to the next delimiter and is not null.
void TmtCSVStreamFormat::ReadField(bool& null, std::string& value) {
  value.clear();
  null = false;
  const size_t n = line_.size();
  size_t& p = line_pos_;
  const char delim = csv_field_delimiter_;
  const char quote = csv_quote_;
  if (quote != '\0') {
    if (p < n && line_[p] == quote) {
      ++p;
      while (p < n) {
        if (line_[p] == quote) {
          if (p + 1 < n && line_[p + 1] == quote) {
            value += quote;
            p += 2;
            continue;
          }
          ++p;  // closing quote
          break;
        }
        value += line_[p++];
      }
      // An unclosed quote runs to the end of the line.
      if (p < n) ++p;  // the delimiter after the closing quote
      return;
    }
    if (p < n && line_[p] == delim) {
      null = true;
      ++p;
      return;
    }
    size_t e = line_.find(delim, p);
    if (e == std::string::npos) e = n;
    value.assign(line_, p, e - p);
    p = e < n ? e + 1 : n;
    return;
  }
  // Without a quote character, a field ends at the field delimiter, or at the record delimiter
  // when one is set, and an empty field is null.
  const char rdelim = csv_record_delimiter_;
  size_t e = p;
  while (e < n && line_[e] != delim && (rdelim == '\0' || line_[e] != rdelim))
    ++e;
  value.assign(line_, p, e - p);
  p = e < n ? e + 1 : n;
  null = value.empty();
}

// Reads lines until the first one outside the section, which stays current as the header or first
// record. Markers are recognised by the first field, and the version value is read and ignored.
// Without sfLoadDef the field and index lines are skipped, but TABLEDEF END still calls Open.
void TmtCSVStreamFormat::ReadDefinitions(TmtCustomMemTable* table) {
  // With no bytes left there are no lines, and the table keeps its definitions.
  if (stream_size_ <= 0) return;
  const bool load_defs = sfDef().Contains(TmtSfDef::sfLoadDef);
  bool inside_defs = false;
  bool inside_indexes = false;
  for (;;) {
    ReadLine();
    if (line_.empty()) break;
    bool null = false;
    std::string first;
    ReadField(null, first);
    if (first == kFileVersionMarker) {
      std::string version;
      ReadField(null, version);
      continue;
    }
    if (first == kTableDefStart) {
      inside_defs = true;
      // Loading definitions replaces the table's: it is closed and its field definitions and
      // fields are cleared before the lines are read.
      if (load_defs) {
        table->Close();
        table->FieldDefs().Clear();
        table->Fields().Clear();
      }
      continue;
    }
    if (first == kTableDefEnd) {
      inside_defs = false;
      table->Open();
      continue;
    }
    if (first == kIndexDefStart) {
      if (load_defs) table->IndexDefs().Clear();
      inside_indexes = true;
      continue;
    }
    if (first == kIndexDefEnd) {
      inside_indexes = false;
      continue;
    }
    if (!inside_defs) {
      // Rewinding line_pos_ lets ListFieldNames or ReadRecords read this line again from its first
      // field.
      line_pos_ = 0;  // the header or the first record stays current
      return;
    }
    if (!load_defs) continue;
    // A definition line is one quoted field: unquote it, split off the name before '=', then split
    // the rest into items.
    std::string def = CsvUnquoteLine(line_, csv_quote_);
    size_t eq = def.find('=');
    std::string name = def.substr(0, eq == std::string::npos ? def.size() : eq);
    std::string rest = eq == std::string::npos ? "" : def.substr(eq + 1);
    std::vector<std::string> items = CsvSplitDefinitionItems(rest);
    if (inside_indexes) {
      // The flags are items of their own; a display name holding ",UNIQ"
      // gives no option.
      platform::TIndexOptions opts;
      using platform::TIndexOption;
      if (HasFlagItem(items, 2, "DESC")) opts.Include(TIndexOption::ixDescending);
      if (HasFlagItem(items, 2, "CASE"))
        opts.Include(TIndexOption::ixCaseInsensitive);
      if (HasFlagItem(items, 2, "NONMT"))
        opts.Include(TIndexOption::ixNonMaintained);
      if (HasFlagItem(items, 2, "UNIQ")) opts.Include(TIndexOption::ixUnique);
      std::string fields = items.size() > 0 ? items[0] : "";
      std::string display = items.size() > 1 ? items[1] : name;
      platform::TIndexDef& d = table->IndexDefs().Add(name, fields, opts);
      d.SetName(display);
      continue;
    }
    // Field definition: type, size, label, mask, width, flags..., kind,
    // default. The flags are recognised only as whole items after the width,
    // never as substrings of the line (a label may contain ",RO").
    std::string type_name = items.size() > 0 ? items[0] : "";
    TFieldType type = TFieldType::ftUnknown;
    // An unknown or unloadable type raises EMemTableError naming the type and the line's first
    // field.
    if (!CsvLookupLoadableType(type_name, &type)) {
      throw EMemTableError(
          platform::Format(kSUnknownCsvFieldType, {type_name, first}));
    }
    BinaryFieldDef field;
    field.name = name;
    field.type = type;
    field.size = platform::StrToInt(items.size() > 1 ? items[1] : "");
    // The size lays out every record of the table: a size no field can
    // have is refused, as the binary format refuses it.
    if (field.size < 0 || field.size > MaxFieldSize(type))
      throw platform::EReadError(platform::kSInvalidPropertyValue);
    field.display_name = items.size() > 2 ? items[2] : "";
    field.edit_mask = items.size() > 3 ? items[3] : "";
    field.display_width = platform::StrToInt(items.size() > 4 ? items[4] : "");
    std::vector<std::string> rest_items = items;
    // With more than 6 items the last one is the default expression, so it is taken off first and
    // the kind becomes the last item. For example type,size,label,mask,width,REQ,kind,default has
    // 8 items: the default goes, REQ is found from item 5, and the kind is item 6.
    if (rest_items.size() > 6) {
      field.default_expression = rest_items.back();
      rest_items.pop_back();
    }
    // Flags are whole items after the display width; the label, edit mask
    // and default expression never count, whatever text they hold.
    field.required = HasFlagItem(rest_items, 5, "REQ");
    field.read_only = HasFlagItem(rest_items, 5, "RO");
    // INV, which WriteDefinitions never writes, makes AddStreamField get visible false.
    const bool visible = !HasFlagItem(rest_items, 5, "INV");
    // With fewer than 6 items left, the field is a data field.
    field.kind = rest_items.size() >= 6 ? FieldKindFromName(rest_items.back())
                                        : TFieldKind::fkData;
    // Two fields of one name would share one definition and slot.
    if (table->FieldDefs().IndexOf(name) >= 0)
      platform::DatabaseError(platform::Format(kSDuplicateFieldName, {name}));
    AddStreamField(*table, field, visible);
  }
}

// With a header in the stream, the names are the fields of the current line, which stays current
// with line_pos_ back at 0, so ReadRecords can skip it. Otherwise the table's display names are
// listed in field order.
void TmtCSVStreamFormat::ListFieldNames(platform::TDataSet* table,
                                        platform::TStringList& list,
                                        bool from_stream) {
  if (from_stream && !line_.empty() && !options_.sfLoadNoHeader) {
    line_pos_ = 0;
    while (line_pos_ < line_.size()) {
      bool null = false;
      std::string name;
      ReadField(null, name);
      list.Add(name);
    }
    line_pos_ = 0;
    return;
  }
  for (int32_t i = 0; i < table->FieldCount(); ++i) {
    list.Add(table->Fields()[i]->DisplayName());
  }
}

// Maps a header name to the first field whose display name matches it ignoring ASCII case, or to
// -1, which makes ReadRecords skip that column. Names taken from the table leave entry as the
// caller set it.
void TmtCSVStreamFormat::MapLoadField(TmtCustomMemTable* table,
                                      const std::string& name,
                                      bool from_stream, int32_t& entry,
                                      int32_t /*index*/, int32_t /*count*/) {
  if (!from_stream) return;
  entry = -1;
  const std::string key = CsvAsciiUpper(name);
  for (int32_t i = 0; i < table->FieldCount(); ++i) {
    if (CsvAsciiUpper(table->Fields()[i]->DisplayName()) == key) {
      entry = i;
      return;
    }
  }
}

// Reverses FieldValueText: null clears the field, text is unescaped, binary is decoded, and other
// types are parsed by the field under the current format settings.
void TmtCSVStreamFormat::AssignLoadedValue(TField* field, bool null,
                                           std::string value) {
  if (null) {
    field->Clear();
    return;
  }
  TFieldType t = field->DataType();
  if (IsTextType(t)) {
    field->SetAsString(CsvUnescapeText(value));
  } else if (IsBinaryType(t)) {
    field->SetAsString(CsvDecodeBinary(value));
  } else if (t == TFieldType::ftBoolean) {
    // Only an exact match of the true string gives true; any other non-null text gives false.
    field->SetAsBoolean(value == csv_true_string_);
  } else {
    field->SetAsString(value);
  }
}

// Posts one record per line until the lines or the load limit run out. When a header is expected,
// the current line is the header left by ReadDefinitions and is skipped; otherwise it is the first
// record.
void TmtCSVStreamFormat::ReadRecords(TmtCustomMemTable* table) {
  if (stream_size_ <= 0 || !sfData().Contains(TmtSfData::sfLoadData)) return;
  const std::vector<int32_t>& load_map = LoadFieldMap();
  TmtTransferSettings& counts = table->Transfer();
  if (!options_.sfLoadNoHeader) ReadLine();
  line_pos_ = 0;
  BeginRecordLoad(*table);
  std::string value;
  while (!line_.empty()) {
    // Reaching LoadLimit marks the load incomplete and leaves the rest of the lines unread.
    if (table->LoadLimit() > 0 && counts.LoadCount >= table->LoadLimit()) {
      counts.LoadedCompletely = false;
      break;
    }
    table->Append();
    bool accept = true;
    try {
      // Columns are read in load-map order, and reading stops at the end of the line, so fields of
      // missing trailing columns keep what Append gave them.
      for (size_t e = 0; e < load_map.size() && line_pos_ < line_.size();
           ++e) {
        bool null = false;
        ReadField(null, value);
        int32_t idx = load_map[e];
        // An unmapped column is still read, which keeps the following columns in place.
        if (idx < 0 || idx >= table->FieldCount()) continue;
        TField* f = table->Fields()[idx];
        // Values of calculated and other non-data fields load only under sfLoadFieldKind.
        if (f->FieldKind() != TFieldKind::fkData &&
            !sfFieldKind().Contains(TmtSfFieldKind::sfLoadFieldKind)) {
          continue;
        }
        if (on_format_load_field_) on_format_load_field_(this, f, null, value);
        AssignLoadedValue(f, null, value);
        if (counts.OnLoadField) counts.OnLoadField(table, idx, f);
      }
      // OnLoadRecord may set accept to false; the record is then cancelled and not counted.
      if (counts.OnLoadRecord) counts.OnLoadRecord(table, accept);
      if (accept)
        table->Post();
      else
        table->Cancel();
    } catch (...) {
      // Any failure cancels the pending insert before passing the exception on, so a bad line
      // never leaves the table in insert state.
      table->Cancel();
      throw;
    }
    if (accept) ++counts.LoadCount;
    ReadLine();
  }
}

}  // namespace table_engine
