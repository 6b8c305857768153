// The binary table stream format: TmtBinaryStreamFormat writes a table to a
// stream and reads it back in the layout of binary_stream_format_layout.h
// ("3.00", stream version 251; versions 100 to 251 are read).
//
// The format derives from the shared stream-format base (stream_format.h):
// the base prepares and restores the table, builds the field maps, runs the
// events and compression; this class writes the definitions and records in
// WriteAll and reads them in ReadAll. The saved and loaded counts and the
// Completely flags go to the table's transfer settings; the table's
// OnSaveRecord / OnSaveField and OnLoadField / OnLoadRecord events are
// called per record and field, and a record's calculated fields are
// computed before it is written. A save reads the stored records directly
// (the table's cursor never moves). Loaded records keep their stored
// auto-increment values and are appended to new slots of the store.
//
// Transfer states: idle -> saving (StartSaving .. FinishSaving) -> idle;
// idle -> loading (StartLoading .. FinishLoading) -> idle. The finish steps
// run also after a failure and restore the table's flags, unlock its store
// and free the value writer or reader.
#ifndef TABLE_ENGINE_BINARY_STREAM_FORMAT_H_
#define TABLE_ENGINE_BINARY_STREAM_FORMAT_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/class_library/component.h"
#include "platform/class_library/field_type.h"
#include "platform/class_library/filer.h"
#include "table_engine/binary_stream_format_layout.h"
#include "table_engine/mem_table.h"
#include "table_engine/stream_format.h"

namespace table_engine {

// The binary format's own option set.
enum class TsfUsingIndex : uint8_t { sfSaveUsingIndex };
using TsfUsingIndexSet = platform::SmallSet<TsfUsingIndex>;

// The binary format. Records are written in the current index's order with
// sfSaveUsingIndex, else in the order of the record store.
class TmtCustomBinaryStreamFormat : public TmtCustomStreamFormat {
 public:
  explicit TmtCustomBinaryStreamFormat(platform::TComponent* owner = nullptr)
      : TmtCustomStreamFormat(owner) {}
  ~TmtCustomBinaryStreamFormat() override;

  std::string GetFormatVersion() const override { return kBinaryFormatVersion; }

  TsfUsingIndexSet sfUsingIndex() const { return sf_using_index_; }
  void SetsfUsingIndex(TsfUsingIndexSet v) { sf_using_index_ = v; }
  int32_t BufferSize() const { return buffer_size_; }
  // Values below 16384 are stored as 16384.
  void SetBufferSize(int32_t v) {
    buffer_size_ = v < kMinBinaryBufferSize ? kMinBinaryBufferSize : v;
  }

  // The stream version of the last stream read.
  int32_t StreamVersion() const { return stream_version_; }

  void StartSaving(TmtCustomMemTable* table) override;
  void WriteDefinitions(platform::TDataSet* data_set) override;
  void WriteRecords(TmtCustomMemTable* table) override;
  void FinishSaving(TmtCustomMemTable* table) override;
  void StartLoading(TmtCustomMemTable* table) override;
  void MapLoadField(TmtCustomMemTable* table, const std::string& name,
                    bool from_stream, int32_t& map_entry, int32_t index,
                    int32_t count) override;
  void ReadDefinitions(TmtCustomMemTable* table) override;
  void ReadRecords(TmtCustomMemTable* table) override;
  void FinishLoading(TmtCustomMemTable* table) override;

 private:
  // newest: the record's newest version, whose fields go through the
  // table's OnSaveField / OnLoadField.
  void WriteVersionValues(TmtCustomMemTable& table, TmtRecord* r, bool newest);
  void ReadVersionValues(TmtCustomMemTable& table, bool newest);

  TsfUsingIndexSet sf_using_index_{TsfUsingIndex::sfSaveUsingIndex};
  int32_t buffer_size_ = kMinBinaryBufferSize;
  std::unique_ptr<platform::TWriter> writer_;
  std::unique_ptr<platform::TReader> reader_;
  int32_t stream_version_ = kBinaryStreamVersion;
  int64_t stream_size_ = 0;
  int32_t progress_ = 0;
  bool index_defs_read_ = false;
  std::string text_;  // reused for every text value read or written
};

class TmtBinaryStreamFormat : public TmtCustomBinaryStreamFormat {
 public:
  explicit TmtBinaryStreamFormat(platform::TComponent* owner = nullptr)
      : TmtCustomBinaryStreamFormat(owner) {}
};

}  // namespace table_engine

#endif  // TABLE_ENGINE_BINARY_STREAM_FORMAT_H_
