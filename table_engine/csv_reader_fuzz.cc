// Fuzz target for the CSV reader: arbitrary text is read into a table of
// every column kind the reader converts, with and without a definition
// section, a header and a quote character. Every outcome must be a loaded
// table or one of the reader's exceptions; never a crash or an overread.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/base/errors.h"
#include "platform/class_library/stream.h"
#include "table_engine/csv_stream_format.h"
#include "table_engine/mem_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using platform::TFieldType;
  if (size == 0) return 0;
  const uint8_t mode = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data) + 1,
                              size - 1);

  // The pure helpers first.
  const std::string esc = table_engine::CsvEscapeText(text);
  if (table_engine::CsvUnescapeText(esc) != text) std::abort();
  const std::string enc = table_engine::CsvEncodeBinary(text);
  if (table_engine::CsvDecodeBinary(enc) != text) std::abort();
  (void)table_engine::CsvDecodeBinary(text);
  (void)table_engine::CsvSplitDefinitionItems(text);
  if (table_engine::CsvAsciiUpper(text).size() != text.size()) std::abort();

  table_engine::TmtMemTable table;
  auto& d = table.FieldDefs();
  d.Add("S", TFieldType::ftString, 20);
  d.Add("I", TFieldType::ftInteger);
  d.Add("F", TFieldType::ftFloat);
  d.Add("B", TFieldType::ftBoolean);
  d.Add("M", TFieldType::ftMemo);
  d.Add("BL", TFieldType::ftBlob);
  d.Add("D", TFieldType::ftDate);
  table.Open();

  table_engine::TmtCSVStreamFormat format;
  if ((mode & 1) == 0) format.SetsfDef({});
  format.Opts().sfLoadNoHeader = (mode & 2) != 0;
  if (mode & 4) format.SetCSVQuote('\0');
  if (mode & 8) format.SetCSVRecordDelimiter('\0');
  platform::TMemoryStream stream(text);
  try {
    format.ReadTable(&table, stream);
  } catch (const platform::Exception&) {
    // Bad text gives the reader's or the conversions' errors.
  }
  return 0;
}
