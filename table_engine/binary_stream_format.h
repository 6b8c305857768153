// The binary table stream format: TmtBinaryStreamFormat writes a table to a
// stream and reads it back in the layout of binary_stream_format_layout.h
// ("3.00", stream version 251; versions 100 to 251 are read).
//
// STAND-IN: the stream-format base TmtBinaryFormatBaseStandIn below holds only
// what this format needs of the common base (option sets, save field map,
// start and finish of a transfer); the table's driver operations are the
// free functions WriteToStreamWith / ReadFromStreamWith. Both are to be
// replaced by the shared base and the table's own driver when they exist.
// Not here yet: the before/after and compression events, Assign, the load
// field map's MapLoadField step, master-detail and range switching,
// AutoReposition, recomputing calculated fields before a record is
// written, and the table's OnSaveRecord / OnLoadRecord / OnSaveField /
// OnLoadField events (the saved and loaded counts and the Completely flags
// are kept on the format object meanwhile).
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
#include <vector>

#include "platform/component.h"
#include "platform/field_type.h"
#include "platform/filer.h"
#include "platform/stream.h"
#include "table_engine/binary_stream_format_layout.h"
#include "table_engine/mem_table.h"

namespace table_engine {

// Option sets of the stream formats (bit 0 is the first member).
enum class TsfData : uint8_t { sfSaveData, sfLoadData };
enum class TsfCalculated : uint8_t { sfSaveCalculated, sfLoadCalculated };
enum class TsfLookup : uint8_t { sfSaveLookup, sfLoadLookup };
enum class TsfNonVisible : uint8_t { sfSaveNonVisible, sfLoadNonVisible };
enum class TsfBlobs : uint8_t { sfSaveBlobs, sfLoadBlobs };
enum class TsfDef : uint8_t { sfSaveDef, sfLoadDef };
enum class TsfIndexDef : uint8_t { sfSaveIndexDef, sfLoadIndexDef };
enum class TsfFiltered : uint8_t { sfSaveFiltered };
enum class TsfDeltas : uint8_t { sfSaveDeltas, sfLoadDeltas };
enum class TsfDontFilterDeltas : uint8_t { sfSaveDontFilterDeltas };
enum class TsfAppend : uint8_t { sfSaveAppend, sfSaveInsert };
enum class TsfFieldKind : uint8_t { sfSaveFieldKind, sfLoadFieldKind };
enum class TsfFromStart : uint8_t { sfLoadFromStart };
enum class TsfUsingIndex : uint8_t { sfSaveUsingIndex };

// STAND-IN for the common stream-format base (see the file comment).
class TmtBinaryFormatBaseStandIn : public platform::TComponent {
 public:
  explicit TmtBinaryFormatBaseStandIn(platform::TComponent* owner = nullptr)
      : platform::TComponent(owner) {}

  virtual std::string GetFormatVersion() const { return "1.00"; }
  std::string Version() const { return GetFormatVersion(); }
  void SetVersion(const std::string&) {}  // assigning has no effect

  platform::SmallSet<TsfData> sfData{TsfData::sfSaveData, TsfData::sfLoadData};
  platform::SmallSet<TsfCalculated> sfCalculated;
  platform::SmallSet<TsfLookup> sfLookup;
  platform::SmallSet<TsfNonVisible> sfNonVisible{
      TsfNonVisible::sfSaveNonVisible, TsfNonVisible::sfLoadNonVisible};
  platform::SmallSet<TsfBlobs> sfBlobs{TsfBlobs::sfSaveBlobs,
                                       TsfBlobs::sfLoadBlobs};
  platform::SmallSet<TsfDef> sfDef{TsfDef::sfSaveDef, TsfDef::sfLoadDef};
  platform::SmallSet<TsfIndexDef> sfIndexDef{TsfIndexDef::sfSaveIndexDef,
                                             TsfIndexDef::sfLoadIndexDef};
  platform::SmallSet<TsfFiltered> sfFiltered{TsfFiltered::sfSaveFiltered};
  platform::SmallSet<TsfDeltas> sfDeltas;
  platform::SmallSet<TsfDontFilterDeltas> sfDontFilterDeltas;
  platform::SmallSet<TsfAppend> sfAppend;
  platform::SmallSet<TsfFieldKind> sfFieldKind{TsfFieldKind::sfSaveFieldKind};
  platform::SmallSet<TsfFromStart> sfFromStart{TsfFromStart::sfLoadFromStart};

  // The driver (WriteToStreamWith / ReadFromStreamWith) sets the target.
  void SetTargetStream(platform::TStream* s) { target_ = s; }

  virtual void StartSaving(TmtCustomMemTable& table);
  virtual void WriteAll(TmtCustomMemTable& table);
  virtual void FinishSaving(TmtCustomMemTable& table);
  virtual void StartLoading(TmtCustomMemTable& table);
  virtual void ReadAll(TmtCustomMemTable& table);
  virtual void FinishLoading(TmtCustomMemTable& table);

  const std::vector<int32_t>& SaveFieldMap() const { return save_map_; }

 protected:
  virtual void WriteDefinitions(TmtCustomMemTable&) {}
  virtual void WriteRecords(TmtCustomMemTable&) {}
  virtual void ReadDefinitions(TmtCustomMemTable&) {}
  virtual void ReadRecords(TmtCustomMemTable&) {}
  void BuildSaveFieldMap(TmtCustomMemTable& table);
  // Number of entries of the load field map (one per table field).
  int32_t LoadFieldCount(TmtCustomMemTable& table) const;

  platform::TStream* WorkStream() const { return target_; }

 private:
  platform::TStream* target_ = nullptr;
  std::vector<int32_t> save_map_;
  bool saved_filtered_ = false;
  bool saved_enable_indexes_ = true;
  bool locked_ = false;
};

// The binary format. Records are written in the current index's order with
// sfSaveUsingIndex, else in the order of the record store.
class TmtCustomBinaryStreamFormat : public TmtBinaryFormatBaseStandIn {
 public:
  explicit TmtCustomBinaryStreamFormat(platform::TComponent* owner = nullptr)
      : TmtBinaryFormatBaseStandIn(owner) {}
  ~TmtCustomBinaryStreamFormat() override;

  std::string GetFormatVersion() const override { return kBinaryFormatVersion; }

  platform::SmallSet<TsfUsingIndex> sfUsingIndex{
      TsfUsingIndex::sfSaveUsingIndex};
  int32_t BufferSize() const { return buffer_size_; }
  // Values below 16384 are stored as 16384.
  void SetBufferSize(int32_t v) {
    buffer_size_ = v < kMinBinaryBufferSize ? kMinBinaryBufferSize : v;
  }

  // Counters of the last transfer (the table's SavedCompletely /
  // LoadedCompletely and saved/loaded counts live here until the table has
  // them).
  int32_t SavedCount() const { return saved_count_; }
  bool SavedCompletely() const { return saved_completely_; }
  int32_t LoadedCount() const { return loaded_count_; }
  bool LoadedCompletely() const { return loaded_completely_; }
  int32_t StreamVersion() const { return stream_version_; }

  void StartSaving(TmtCustomMemTable& table) override;
  void FinishSaving(TmtCustomMemTable& table) override;
  void StartLoading(TmtCustomMemTable& table) override;
  void FinishLoading(TmtCustomMemTable& table) override;

 protected:
  void WriteDefinitions(TmtCustomMemTable& table) override;
  void WriteRecords(TmtCustomMemTable& table) override;
  void ReadDefinitions(TmtCustomMemTable& table) override;
  void ReadRecords(TmtCustomMemTable& table) override;

 private:
  void WriteVersionValues(TmtCustomMemTable& table, TmtRecord* r);
  void ReadVersionValues(TmtCustomMemTable& table);

  int32_t buffer_size_ = kMinBinaryBufferSize;
  std::unique_ptr<platform::TWriter> writer_;
  std::unique_ptr<platform::TReader> reader_;
  int32_t stream_version_ = kBinaryStreamVersion;
  int64_t stream_size_ = 0;
  int32_t progress_ = 0;
  bool index_defs_read_ = false;
  int32_t saved_count_ = 0;
  bool saved_completely_ = true;
  int32_t loaded_count_ = 0;
  bool loaded_completely_ = true;
  std::string text_;  // reused for every text value read
};

class TmtBinaryStreamFormat : public TmtCustomBinaryStreamFormat {
 public:
  explicit TmtBinaryStreamFormat(platform::TComponent* owner = nullptr)
      : TmtCustomBinaryStreamFormat(owner) {}
};

// STAND-IN for the table's driver: saves table through format into stream
// (StartSaving, WriteAll, FinishSaving also on failure).
void WriteToStreamWith(TmtCustomMemTable& table, platform::TStream& stream,
                       TmtBinaryFormatBaseStandIn& format);
// Loads (StartLoading, ReadAll, FinishLoading also on failure).
void ReadFromStreamWith(TmtCustomMemTable& table, platform::TStream& stream,
                        TmtBinaryFormatBaseStandIn& format);

}  // namespace table_engine

#endif  // TABLE_ENGINE_BINARY_STREAM_FORMAT_H_
