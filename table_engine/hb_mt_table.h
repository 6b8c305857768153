// Table-access wrapper: whole tables as text (TableFromText / TableToText)
// and ThbMtTable, row-oriented access to one data set (append, insert,
// delete, walk, rows as arrays of variants with optional skip masks, copy
// rows between wrappers, export and import through a table file).
//
// A wrapper either works on a data set it is given (never freed by it) or
// creates a table of its own, marked with the wrapper in its WrapperTag and
// freed with the wrapper.
//
// Texts and files go through the table's DefaultFormat (the wrapper may be
// given a format of its own, DefaultFormat); without a format they report
// "No format specified.". The CSV shorthands take a CSV format (null: one
// with its construction settings).
#ifndef TABLE_ENGINE_HB_MT_TABLE_H_
#define TABLE_ENGINE_HB_MT_TABLE_H_

#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/class_library/data_set.h"
#include "platform/class_library/stream.h"
#include "platform/class_library/variant.h"
#include "platform/os/env.h"
#include "table_engine/csv_stream_format.h"
#include "table_engine/mem_table.h"
#include "table_engine/stream_format.h"

namespace table_engine {

// Through the table's DefaultFormat (the shared stream-format driver):
// clears the records; a non-empty text is then read into the table. Raises
// what the format raises (EMemTableError without a format and a non-empty
// text).
void TableFromText(const std::string& text, TmtCustomMemTable* table);
// The whole table through its DefaultFormat, or the empty text for a table
// without records.
void TableToText(TmtCustomMemTable* table, std::string& text);

// The same with the CSV format given (null: a CSV format with its
// construction settings). Clears the table's records; a non-empty text is
// then read into it.
// Raises what the stream format raises.
void TableFromText(const std::string& text, TmtCustomMemTable* table,
                   TmtCSVStreamFormat* format);
// The whole table as text, or the empty text for a table without records.
void TableToText(TmtCustomMemTable* table, std::string& text,
                 TmtCSVStreamFormat* format);

using ThbRow = std::vector<platform::Variant>;
// Bit i set: leave column i out (column numbers wrap to their low byte).
using ThbSkipMask = std::bitset<256>;

class ThbMtTable {
 public:
  // Table := data_set (opened when given); an empty name takes the data
  // set's component name.
  ThbMtTable(platform::TDataSet* data_set, const std::string& name);
  virtual ~ThbMtTable();
  ThbMtTable(const ThbMtTable&) = delete;
  ThbMtTable& operator=(const ThbMtTable&) = delete;

  platform::TDataSet* Table() const { return table_; }
  const std::string& WrapperName() const { return wrapper_name_; }
  // The format files are written and read with: this one when set, else
  // the table's DefaultFormat; without either, file transfers fail (-1) and
  // stream reads raise "No format specified.".
  TmtCustomStreamFormat* DefaultFormat() const { return default_format_; }
  void SetDefaultFormat(TmtCustomStreamFormat* f) { default_format_ = f; }
  // Number telling live wrappers apart (used in the own table's name).
  uint64_t Identity() const { return identity_; }

  virtual void SetTable(platform::TDataSet* data_set);
  virtual void SetWrapperName(const std::string& name) {
    wrapper_name_ = name;
  }
  virtual bool IsModified();
  virtual void SetModified(bool value);
  virtual void GetText(std::string& text);
  virtual void SetText(const std::string& text);
  virtual void ResetStructure();
  virtual void InsertRow() { table_->Insert(); }
  virtual void AppendRow() { table_->Append(); }
  virtual void DeleteRow() { table_->Delete(); }
  virtual void ClearRows();
  // The data set's DisableControls / EnableControls; nothing without one.
  virtual void BeginUpdate();
  virtual void EndUpdate();
  // One variant per field in field order; true.
  virtual bool GetRow(ThbRow& row);
  // Sets the first min(field count, high + 1, row size) fields; false when
  // a field rejects its value (the rest are then not set).
  virtual bool SetRow(const ThbRow& row, int32_t high);
  virtual bool SetRowMasked(const ThbRow& row, int32_t high,
                            const ThbSkipMask& skip_mask);
  virtual bool CopyRowsFrom(ThbMtTable* source);
  // Rows written; 0 for a blank file name; -1 on any failure (the target
  // file is then left as it was: it is replaced through a synced temporary
  // file).
  virtual int32_t ExportToFile(const std::string& file_name,
                               const ThbSkipMask& skip_mask);
  // Rows imported; 0 for a blank name or a missing file; -1 on failure.
  virtual int32_t ImportFromFile(const std::string& file_name,
                                 const ThbSkipMask& skip_mask);

  bool Eof() const { return table_->Eof(); }
  void First() { table_->First(); }
  void Next() { table_->Next(); }
  void Post() { table_->Post(); }
  void OpenTable();
  // Creates the own table when there is none (format its DefaultFormat);
  // reads a stream of more than 20 bytes into the table through the
  // table's DefaultFormat ("No format specified." without one; the own
  // table stays with the wrapper).
  void CreateOwnTable(platform::TStream* stream, TmtCustomStreamFormat* format);

  // The file seam (tests inject a memory or fault-injecting Env).
  void SetEnv(platform::Env* env) { env_ = env; }

 protected:
  TmtCustomMemTable* MemTable() const;
  TmtCustomStreamFormat* FileFormat() const;
  // For a file transfer: opens temp with the table's field definitions
  // (and, for a CSV format, which matches columns by display label, the
  // table's labels) and returns FileFormat. Raises EMemTableError "No
  // format specified." without a format.
  TmtCustomStreamFormat* OpenFileTable(TmtMemTable& temp) const;
  platform::Env* env() const {
    return env_ != nullptr ? env_ : platform::Env::Default();
  }

  platform::TDataSet* table_ = nullptr;
  std::string wrapper_name_;

 private:
  TmtCustomStreamFormat* default_format_ = nullptr;
  uint64_t identity_;
  platform::Env* env_ = nullptr;
};

}  // namespace table_engine

#endif  // TABLE_ENGINE_HB_MT_TABLE_H_
