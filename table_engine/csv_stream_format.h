// CSV table text: TmtCSVStreamFormat writes a table as comma-separated text
// and reads such text back.
//
// Text grammar (every line ends in CR LF):
//   text       = [definition] [header] {record}
//   definition = q("@@FILE VERSION@@") delim q("251") CRLF
//                q("@@TABLEDEF START@@") CRLF {q(field-def) CRLF}
//                [q("@@INDEXDEF START@@") CRLF {q(index-def) CRLF}
//                 q("@@INDEXDEF END@@") CRLF]
//                q("@@TABLEDEF END@@") CRLF
//   header     = q(label) {delim q(label)} [record-delim] CRLF
//   record     = value {delim value} [record-delim] CRLF
// A null value is an empty column; text values carry the escapes %0 %n %c %%;
// binary values the six-bit code (bytes as one bit string, least significant
// bit first, six bits per character, character = bits + 32).
//
// Reading: lines end at CR, LF or NUL and runs of them collapse, so empty
// lines never appear. A line is kept whole in memory however long it is
// (it grows from the 8192-byte read buffer); a quoted field without closing
// quote runs to the end of its line. Nothing is read past the stream's end.
//
// Transfer state: Idle -> Saving (StartSaving .. FinishSaving) -> Idle, or
// Idle -> Loading (StartLoading .. FinishLoading) -> Idle. The table's
// number and date settings are replaced for the transfer and put back on
// every exit path.
//
// The shared option sets (data, definitions, index definitions, field kinds,
// deltas, ...) and the save/load driver are those of the stream-format
// base; WriteTable / ReadTable are shorthands for the table driver with
// this format.
#ifndef TABLE_ENGINE_CSV_STREAM_FORMAT_H_
#define TABLE_ENGINE_CSV_STREAM_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/class_library/field.h"
#include "platform/class_library/stream.h"
#include "platform/text/format_settings.h"
#include "table_engine/mem_table.h"
#include "table_engine/stream_format.h"

namespace table_engine {

// --- Text helpers of the CSV format ------------------------------------------

// "%0" for NUL, "%n" for LF, "%c" for CR, "%%" for "%"; nothing else changes.
std::string CsvEscapeText(std::string_view text);
// CsvEscapeText(text) appended to out.
void AppendCsvEscaped(std::string& out, std::string_view text);
// Reverses CsvEscapeText. A lone "%" at the very end is dropped; "%" before
// any other character is kept as it stands.
std::string CsvUnescapeText(std::string_view text);
// Six-bit code: (4n + 2) / 3 characters in the range 32..95.
std::string CsvEncodeBinary(std::string_view bytes);
// (characters * 3) / 4 bytes; bits of characters outside 32..95 are taken
// modulo 64, spare high bits are ignored.
std::string CsvDecodeBinary(std::string_view text);
// q(x): x between quote characters with every quote doubled; x itself when
// quote is NUL.
std::string CsvQuoteText(std::string_view text, char quote);
// CsvQuoteText(text, quote) appended to out.
void AppendCsvQuoted(std::string& out, std::string_view text, char quote);
// Upper-cases ASCII letters only, stepping over both bytes of a double-byte
// (code page 936) character, so a trail byte is never changed.
std::string CsvAsciiUpper(std::string_view text);
// Removes one level of quoting from a whole line: the text between the
// leading quote and the next single quote, doubled quotes collapsed. A line
// not starting with the quote unquotes to empty (NUL quote: the line itself).
std::string CsvUnquoteLine(std::string_view line, char quote);
// Splits a definition item list: items are separated by commas; a
// double-quoted item may hold commas (doubled quotes stand for one); an
// unquoted item ends at a comma or a blank.
std::vector<std::string> CsvSplitDefinitionItems(std::string_view text);
// Type name <-> field type as stored by the table stream formats.
const char* CsvFieldTypeName(platform::TFieldType type);
// False for unknown or not loadable names (matched exactly, case included).
bool CsvLookupLoadableType(std::string_view name, platform::TFieldType* type);

// Events of the format.
class TmtCSVStreamFormat;
using TmtOnFormatSaveField =
    std::function<void(TmtCSVStreamFormat* Sender, platform::TField* Field,
                       bool& Null, std::string& Data)>;
using TmtOnFormatLoadField = TmtOnFormatSaveField;

class TmtCSVStreamFormat : public TmtCustomStreamFormat {
 public:
  static constexpr int32_t kReadBufferSize = 8192;

  // The option sets of this format (empty after construction); each member
  // named as the set member it stands for. The shared sets are the base's.
  struct Options {
    bool sfSaveLocalFormat = false, sfLoadLocalFormat = false;
    bool sfSaveQuoteOnlyStrings = false;
    bool sfSaveNoHeader = false, sfLoadNoHeader = false;
    bool sfSavePlaceholders = false;
  };

  explicit TmtCSVStreamFormat(platform::TComponent* owner = nullptr);
  ~TmtCSVStreamFormat() override;
  TmtCSVStreamFormat(const TmtCSVStreamFormat&) = delete;
  TmtCSVStreamFormat& operator=(const TmtCSVStreamFormat&) = delete;

  std::string GetFormatVersion() const override { return "3.00"; }
  char CSVQuote() const { return csv_quote_; }
  void SetCSVQuote(char v) { csv_quote_ = v; }
  char CSVFieldDelimiter() const { return csv_field_delimiter_; }
  // Character code 0 is ignored.
  void SetCSVFieldDelimiter(char v) {
    if (v != '\0') csv_field_delimiter_ = v;
  }
  char CSVRecordDelimiter() const { return csv_record_delimiter_; }
  void SetCSVRecordDelimiter(char v) { csv_record_delimiter_ = v; }
  const std::string& CSVTrueString() const { return csv_true_string_; }
  void SetCSVTrueString(std::string v) { csv_true_string_ = std::move(v); }
  const std::string& CSVFalseString() const { return csv_false_string_; }
  void SetCSVFalseString(std::string v) { csv_false_string_ = std::move(v); }
  Options& Opts() { return options_; }
  const Options& Opts() const { return options_; }
  void SetOnFormatSaveField(TmtOnFormatSaveField e) {
    on_format_save_field_ = std::move(e);
  }
  void SetOnFormatLoadField(TmtOnFormatLoadField e) {
    on_format_load_field_ = std::move(e);
  }

  // Copies quote, delimiters, Boolean texts, the local-format and
  // placeholder flags and the shared option sets; quote-only-strings and
  // no-header are not copied. Another stream format: its option sets only.
  void Assign(const platform::TObject* source) override;

  // Writes the whole table to stream. Raises EMemTableError "Saving deltas
  // is supported only in binary format." with sfSaveDeltas before writing.
  void WriteTable(TmtCustomMemTable* table, platform::TStream& stream);
  // Reads the text from the stream's position to its end into the table
  // (appending records). Raises EMemTableError for an unknown field type or
  // when no columns can be determined, and the field conversion errors.
  void ReadTable(TmtCustomMemTable* table, platform::TStream& stream);

 public:
  void StartSaving(TmtCustomMemTable* table) override;
  void WriteDefinitions(platform::TDataSet* data_set) override;
  void WriteRecords(TmtCustomMemTable* table) override;
  void FinishSaving(TmtCustomMemTable* table) override;
  void ListFieldNames(platform::TDataSet* data_set, platform::TStringList& list,
                      bool from_stream) override;
  void MapLoadField(TmtCustomMemTable* table, const std::string& name,
                    bool from_stream, int32_t& entry, int32_t index,
                    int32_t count) override;
  void StartLoading(TmtCustomMemTable* table) override;
  void ReadDefinitions(TmtCustomMemTable* table) override;
  void ReadRecords(TmtCustomMemTable* table) override;
  void FinishLoading(TmtCustomMemTable* table) override;

 protected:
  virtual bool FillReadBuffer();
  virtual void ReadLine();
  virtual void ReadField(bool& null, std::string& value);

  // The current line (public to tests through the helpers below).
  const std::string& CurrentLine() const { return line_; }

 private:
  friend class CsvReaderProbe;
  // Writes line and CR LF (appended to line).
  void WriteLine(std::string& line);
  void WriteLine(std::string&& line);
  // The text a value is saved as (before quoting), into text.
  void FieldValueText(platform::TField* field, bool& null, std::string& text);
  void AssignLoadedValue(platform::TField* field, bool null,
                         std::string value);
  bool Saved(int32_t field_index) const;

  char csv_quote_ = '"';
  char csv_field_delimiter_ = ',';
  char csv_record_delimiter_ = ',';
  std::string csv_true_string_ = "True";
  std::string csv_false_string_ = "False";
  Options options_;
  TmtOnFormatSaveField on_format_save_field_;
  TmtOnFormatLoadField on_format_load_field_;

  // Transfer state.
  platform::TStream* work_stream_ = nullptr;
  TmtCustomMemTable* table_ = nullptr;
  std::vector<uint8_t> read_buffer_;
  int32_t buffer_fill_ = 0;
  int32_t buffer_pos_ = 0;
  int32_t buffer_count_ = 0;
  int64_t stream_size_ = 0;
  std::string line_;
  size_t line_pos_ = 0;
  bool at_end_ = false;
  platform::TFormatSettings saved_settings_;
  std::string scratch_;  // a text value before its escapes, while saving
  bool saving_started_ = false;
  bool loading_started_ = false;
};

}  // namespace table_engine

#endif  // TABLE_ENGINE_CSV_STREAM_FORMAT_H_
