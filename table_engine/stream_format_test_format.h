// A tiny stream format for tests of the format base and the table driver.
//
// Layout (text):  "TF\n" { record } ; record = value { "\t" value } "\n"
// with one value per mapped field of the save map; "\x01" stands for null.
// Definitions are not written: the loading table must have its fields.
//
// Any step can be told to throw (fail_at), to prove that the base restores
// the table whatever step fails.
#ifndef TABLE_ENGINE_STREAM_FORMAT_TEST_FORMAT_H_
#define TABLE_ENGINE_STREAM_FORMAT_TEST_FORMAT_H_

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "table_engine/errors.h"
#include "table_engine/stream_format.h"

namespace table_engine {

// Implements the base's hooks with the text layout above, and each hook checks fail_at at a fixed
// point. kWriteDefinitions and kReadDefinitions throw before any bytes move. The start, finish,
// WriteAll and ReadAll hooks throw only after the base step has run.
class TestStreamFormat : public TmtCustomStreamFormat {
 public:
  enum class Step {
    kNone,
    kStartSaving,
    kWriteDefinitions,
    kWriteRecords,
    kAfterSave,
    kFinishSaving,
    kStartLoading,
    kReadDefinitions,
    kReadRecordsAfterTwo,
    kAfterLoad,
  };
  // Names the one step that throws a std::runtime_error; kNone turns injection off. kWriteRecords
  // throws after the first record line is already in the stream.
  Step fail_at = Step::kNone;
  // What StartLoading / StartSaving saw, for assertions.
  bool saw_saving = false, saw_loading = false;

  std::string GetFormatVersion() const override { return "9.99"; }

  void StartSaving(TmtCustomMemTable* table) override {
    TmtCustomStreamFormat::StartSaving(table);
    // Read after the base StartSaving, so it records the transfer state that the base set up.
    saw_saving = table->Transfer().Saving;
    Fail(Step::kStartSaving);
  }
  void WriteDefinitions(platform::TDataSet*) override {
    Fail(Step::kWriteDefinitions);
    Put("TF\n");
  }
  void WriteRecords(TmtCustomMemTable* table) override {
    for (table->First(); !table->Eof(); table->Next()) {
      std::string line;
      bool first = true;
      for (size_t i = 0; i < SaveFieldMap().size(); ++i) {
        // A negative map entry means the field is not saved, so it adds neither a value nor a tab.
        // For example, map {0, -1, 2} writes "a\tc".
        if (SaveFieldMap()[i] < 0) continue;
        if (!first) line += '\t';
        first = false;
        platform::TField* f = table->Fields()[SaveFieldMap()[i]];
        line += f->IsNull() ? std::string("\x01") : f->AsString();
      }
      Put(line + "\n");
      Fail(Step::kWriteRecords);
    }
  }
  void WriteAll(TmtCustomMemTable* table) override {
    TmtCustomStreamFormat::WriteAll(table);
    Fail(Step::kAfterSave);
  }
  void FinishSaving(TmtCustomMemTable* table) override {
    TmtCustomStreamFormat::FinishSaving(table);
    Fail(Step::kFinishSaving);
  }

  void StartLoading(TmtCustomMemTable* table) override {
    TmtCustomStreamFormat::StartLoading(table);
    saw_loading = table->Transfer().Loading;
    Fail(Step::kStartLoading);
  }
  void ReadDefinitions(TmtCustomMemTable* table) override {
    Fail(Step::kReadDefinitions);
    std::string head = Get(3);
    // A stream shorter than three bytes gives a shorter string from Get, so it fails this check
    // too.
    if (head != "TF\n") throw EMemTableError("Not a test stream");
    // Opens the table when needed so the Append calls below have an active table.
    if (!table->Active()) table->Open();
  }
  void ReadRecords(TmtCustomMemTable* table) override {
    int n = 0;
    for (;;) {
      std::string line;
      for (;;) {
        // Reads one byte at a time; Get returns an empty string at the end of the stream.
        std::string c = Get(1);
        if (c.empty()) {
          // The end of the stream between lines ends loading normally; the end inside a line
          // raises.
          if (!line.empty()) throw EMemTableError("Truncated test stream");
          return;
        }
        if (c == "\n") break;
        line += c;
      }
      std::vector<std::string> values;
      size_t start = 0;
      for (;;) {
        size_t tab = line.find('\t', start);
        // With no tab left, npos makes substr take the rest of the line. So "a\t\tb" gives "a",
        // "", "b", and an empty line gives one empty value.
        values.push_back(line.substr(start, tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
      table->Append();
      size_t v = 0;
      // Values fill the table's fields in field order, not through the save map. Fields beyond the
      // values are left untouched and extra values are ignored.
      for (int32_t i = 0; i < table->FieldCount(); ++i) {
        platform::TField* f = table->Fields()[i];
        if (v >= values.size()) break;
        const std::string& text = values[v++];
        if (text == "\x01")
          f->Clear();
        else
          f->SetAsString(text);
      }
      table->Post();
      // Throws after the second record is posted, so the base must remove two added records.
      if (++n == 2) Fail(Step::kReadRecordsAfterTwo);
    }
  }
  void ReadAll(TmtCustomMemTable* table) override {
    TmtCustomStreamFormat::ReadAll(table);
    Fail(Step::kAfterLoad);
  }

 private:
  void Fail(Step s) const {
    if (fail_at == s) throw std::runtime_error("injected");
  }
  void Put(const std::string& s) {
    WorkStream()->WriteBuffer(s.data(), static_cast<int32_t>(s.size()));
  }
  std::string Get(int32_t n) {
    std::string s(static_cast<size_t>(n), '\0');
    const int32_t got = WorkStream()->Read(s.data(), n);
    // A short read at the end keeps only the bytes read, and a negative count is treated as zero.
    s.resize(static_cast<size_t>(got > 0 ? got : 0));
    return s;
  }
};

}  // namespace table_engine

#endif  // TABLE_ENGINE_STREAM_FORMAT_TEST_FORMAT_H_
