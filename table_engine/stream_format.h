// TmtCustomStreamFormat: the base of the table stream formats. It owns what
// every format shares: the fifteen option sets, the save and load field
// maps, the preparation of a table before a transfer and its restoration
// afterwards, the notification events and whole-stream compression through
// OnCompress / OnDeCompress. Descendants supply the layout by overriding
// WriteDefinitions / WriteRecords and ReadDefinitions / ReadRecords (and
// MapLoadField / ListFieldNames for formats that name their columns).
//
// States of a format object:
//   idle --StartSaving--> saving --FinishSaving--> idle
//   idle --StartLoading--> loading --FinishLoading--> idle
// The table driver (SaveThroughFormat / LoadThroughFormat in
// data_transfer.h) sets the target stream before the start step, runs the
// finish step on every path and clears the streams afterwards, so a format
// never sees a stream outside one transfer.
//
// While saving, the table is marked Saving, its store is locked, its
// controls are disabled, and (by the options) its filter and master-detail
// link are off; these switches never move the cursor, and the formats read
// the stored records directly, so a save leaves the cursor, the state and a
// pending edit as they were and fires no scroll event. While loading, it is
// marked Loading, its store is locked, Persistent and EnableIndexes are off
// and IgnoreReadOnly and IgnoreAutoIncPopulation are on (loaded records keep
// their stored auto-increment values). Every
// start step that fails undoes the steps before it (one scope guard per
// step); every finish step restores the remembered values even when a
// step before it fails.
#ifndef TABLE_ENGINE_STREAM_FORMAT_H_
#define TABLE_ENGINE_STREAM_FORMAT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/class_library/component.h"
#include "platform/class_library/data_set.h"
#include "platform/class_library/field_type.h"
#include "platform/class_library/stream.h"
#include "platform/class_library/string_list.h"
#include "table_engine/binary_stream_format_layout.h"
#include "table_engine/mem_table.h"

namespace table_engine {

// Members of the option sets (bit 0 is the first member of each set).
enum class TmtSfData : uint8_t { sfSaveData, sfLoadData };
enum class TmtSfCalculated : uint8_t { sfSaveCalculated, sfLoadCalculated };
enum class TmtSfLookup : uint8_t { sfSaveLookup, sfLoadLookup };
enum class TmtSfNonVisible : uint8_t { sfSaveNonVisible, sfLoadNonVisible };
enum class TmtSfBlobs : uint8_t { sfSaveBlobs, sfLoadBlobs };
enum class TmtSfDef : uint8_t { sfSaveDef, sfLoadDef };
enum class TmtSfIndexDef : uint8_t { sfSaveIndexDef, sfLoadIndexDef };
enum class TmtSfFiltered : uint8_t { sfSaveFiltered };
enum class TmtSfIgnoreRange : uint8_t { sfSaveIgnoreRange };
enum class TmtSfIgnoreMasterDetail : uint8_t { sfSaveIgnoreMasterDetail };
enum class TmtSfDeltas : uint8_t { sfSaveDeltas, sfLoadDeltas };
enum class TmtSfDontFilterDeltas : uint8_t { sfSaveDontFilterDeltas };
enum class TmtSfAppend : uint8_t { sfSaveAppend, sfSaveInsert };
enum class TmtSfFieldKind : uint8_t { sfSaveFieldKind, sfLoadFieldKind };
enum class TmtSfFromStart : uint8_t { sfLoadFromStart };

using TmtSfDataSet = platform::SmallSet<TmtSfData>;
using TmtSfCalculatedSet = platform::SmallSet<TmtSfCalculated>;
using TmtSfLookupSet = platform::SmallSet<TmtSfLookup>;
using TmtSfNonVisibleSet = platform::SmallSet<TmtSfNonVisible>;
using TmtSfBlobsSet = platform::SmallSet<TmtSfBlobs>;
using TmtSfDefSet = platform::SmallSet<TmtSfDef>;
using TmtSfIndexDefSet = platform::SmallSet<TmtSfIndexDef>;
using TmtSfFilteredSet = platform::SmallSet<TmtSfFiltered>;
using TmtSfIgnoreRangeSet = platform::SmallSet<TmtSfIgnoreRange>;
using TmtSfIgnoreMasterDetailSet = platform::SmallSet<TmtSfIgnoreMasterDetail>;
using TmtSfDeltasSet = platform::SmallSet<TmtSfDeltas>;
using TmtSfDontFilterDeltasSet = platform::SmallSet<TmtSfDontFilterDeltas>;
using TmtSfAppendSet = platform::SmallSet<TmtSfAppend>;
using TmtSfFieldKindSet = platform::SmallSet<TmtSfFieldKind>;
using TmtSfFromStartSet = platform::SmallSet<TmtSfFromStart>;

using TNotifyEvent = std::function<void(platform::TObject* Sender)>;

// A blob kind of the stream formats' field-type list: Blob, Memo, Graphic,
// FmtMemo, ParadoxOle, dBaseOle, TypedBinary, HugeBlob and HugeClob.
bool IsStreamBlobField(const platform::TField* field);

// Adds def (a field definition read from a stream) to the (closed) table's
// FieldDefs and a field object made from it, owned by the table and given
// def's kind and settings and the visible flag, so that they survive a
// close and reopen. The caller refuses a name already present.
platform::TField* AddStreamField(TmtCustomMemTable& table,
                                 const BinaryFieldDef& def, bool visible);

class TmtCustomStreamFormat : public platform::TComponent {
 public:
  explicit TmtCustomStreamFormat(platform::TComponent* owner = nullptr);
  ~TmtCustomStreamFormat() override;

  // --- option sets ----------------------------------------------------------
  TmtSfDataSet sfData() const { return sf_data_; }
  void SetsfData(TmtSfDataSet v) { sf_data_ = v; }
  TmtSfCalculatedSet sfCalculated() const { return sf_calculated_; }
  void SetsfCalculated(TmtSfCalculatedSet v) { sf_calculated_ = v; }
  TmtSfLookupSet sfLookup() const { return sf_lookup_; }
  void SetsfLookup(TmtSfLookupSet v) { sf_lookup_ = v; }
  TmtSfNonVisibleSet sfNonVisible() const { return sf_non_visible_; }
  void SetsfNonVisible(TmtSfNonVisibleSet v) { sf_non_visible_ = v; }
  TmtSfBlobsSet sfBlobs() const { return sf_blobs_; }
  void SetsfBlobs(TmtSfBlobsSet v) { sf_blobs_ = v; }
  TmtSfDefSet sfDef() const { return sf_def_; }
  void SetsfDef(TmtSfDefSet v) { sf_def_ = v; }
  TmtSfIndexDefSet sfIndexDef() const { return sf_index_def_; }
  void SetsfIndexDef(TmtSfIndexDefSet v) { sf_index_def_ = v; }
  TmtSfFilteredSet sfFiltered() const { return sf_filtered_; }
  void SetsfFiltered(TmtSfFilteredSet v) { sf_filtered_ = v; }
  TmtSfIgnoreRangeSet sfIgnoreRange() const { return sf_ignore_range_; }
  void SetsfIgnoreRange(TmtSfIgnoreRangeSet v) { sf_ignore_range_ = v; }
  TmtSfIgnoreMasterDetailSet sfIgnoreMasterDetail() const {
    return sf_ignore_master_detail_;
  }
  void SetsfIgnoreMasterDetail(TmtSfIgnoreMasterDetailSet v) {
    sf_ignore_master_detail_ = v;
  }
  TmtSfDeltasSet sfDeltas() const { return sf_deltas_; }
  void SetsfDeltas(TmtSfDeltasSet v) { sf_deltas_ = v; }
  TmtSfDontFilterDeltasSet sfDontFilterDeltas() const {
    return sf_dont_filter_deltas_;
  }
  void SetsfDontFilterDeltas(TmtSfDontFilterDeltasSet v) {
    sf_dont_filter_deltas_ = v;
  }
  TmtSfAppendSet sfAppend() const { return sf_append_; }
  void SetsfAppend(TmtSfAppendSet v) { sf_append_ = v; }
  TmtSfFieldKindSet sfFieldKind() const { return sf_field_kind_; }
  void SetsfFieldKind(TmtSfFieldKindSet v) { sf_field_kind_ = v; }
  TmtSfFromStartSet sfFromStart() const { return sf_from_start_; }
  void SetsfFromStart(TmtSfFromStartSet v) { sf_from_start_ = v; }

  // The format's version ("1.00" here); assigning it changes nothing.
  std::string Version() const { return GetFormatVersion(); }
  void SetVersion(const std::string&) {}

  // Copies the fifteen option sets of another stream format (nothing
  // else); any other source raises EConvertError like the platform's
  // Assign.
  virtual void Assign(const platform::TObject* source);

  // --- transfer streams (set by the table driver) ----------------------------
  platform::TStream* TargetStream() const { return target_stream_; }
  void SetTargetStream(platform::TStream* s) { target_stream_ = s; }
  // The stream the layout steps read and write: the target itself, or a
  // private memory stream while OnCompress / OnDeCompress is assigned.
  platform::TStream* WorkStream() const { return work_stream_; }
  // Drops both references (the driver's last step; frees a private work
  // stream left over).
  void ClearStreams();

  // Field maps: save map one entry per table field (own index or -1); load
  // map one entry per listed name (table field index or -1).
  const std::vector<int32_t>& SaveFieldMap() const { return save_field_map_; }
  const std::vector<int32_t>& LoadFieldMap() const { return load_field_map_; }

  // The records a save takes, in the order of the table's current index
  // (index_order) or of the record store. A current index that is out of
  // order (EnableIndexes off) is not trusted: a copy of it is built from
  // the store, so every stored record is written, while the table's own
  // index and cursor stay as they are. Empty slots of the store order are
  // null entries.
  static std::vector<TmtRecord*> RecordsToSave(TmtCustomMemTable& table,
                                               bool index_order);
  // The start of a format's record loop on load: the auto-increment
  // counter starts again below the table's minimum and rises to the largest
  // value the records already in the store hold (lowering it below one of
  // them would hand that number out again); it then rises with the values
  // read. The loaded count becomes 0 and LoadedCompletely true.
  static void BeginRecordLoad(TmtCustomMemTable& table);
  // The record loop of a save, shared by the formats. Walks RecordsToSave
  // reading the stored records directly: each becomes the table's work
  // record (the one every field read sees) and has its calculated fields
  // computed, so the table's cursor, buffers and state stay as they are, a
  // pending edit included. A record that passes the table's filter and its
  // OnSaveRecord goes to write, which returns whether it wrote the record.
  // Transfer().SaveCount counts the records written; the table's SaveLimit
  // stops the loop (SavedCompletely false). Progress is reported every 100
  // records. The work record is cleared on every exit.
  static void SaveRecords(TmtCustomMemTable& table, bool index_order,
                          const std::function<bool(TmtRecord*)>& write);

  // --- events --------------------------------------------------------------
  PLATFORM_EVENT_PROPERTY(TNotifyEvent, OnBeforeSave);
  PLATFORM_EVENT_PROPERTY(TNotifyEvent, OnAfterSave);
  PLATFORM_EVENT_PROPERTY(TNotifyEvent, OnBeforeLoad);
  PLATFORM_EVENT_PROPERTY(TNotifyEvent, OnAfterLoad);
  PLATFORM_EVENT_PROPERTY(TmtOnCompress, OnCompress);
  PLATFORM_EVENT_PROPERTY(TmtOnDeCompress, OnDeCompress);

 public:
  // --- steps (virtual; called by the table driver) --------------------------
  virtual std::string GetFormatVersion() const { return "1.00"; }
  virtual void BuildSaveFieldMap(platform::TDataSet* data_set);
  virtual void StartSaving(TmtCustomMemTable* table);
  virtual void WriteDefinitions(platform::TDataSet*) {}
  virtual void WriteRecords(TmtCustomMemTable*) {}
  // OnBeforeSave, WriteDefinitions, WriteRecords, OnAfterSave.
  virtual void WriteAll(TmtCustomMemTable* table);
  // Restores what StartSaving changed; does nothing unless the base
  // StartSaving completed since the last finish step.
  virtual void FinishSaving(TmtCustomMemTable* table);
  // Lists the display name of every field of data_set in field order.
  virtual void ListFieldNames(platform::TDataSet* data_set,
                              platform::TStringList& list, bool from_stream);
  virtual void BuildLoadFieldMap(TmtCustomMemTable* table, bool from_stream);
  virtual void MapLoadField(TmtCustomMemTable*, const std::string&, bool,
                            int32_t& /*map_entry*/, int32_t /*index*/,
                            int32_t /*count*/) {}
  virtual void StartLoading(TmtCustomMemTable* table);
  virtual void ReadDefinitions(TmtCustomMemTable*) {}
  virtual void ReadRecords(TmtCustomMemTable*) {}
  // OnBeforeLoad, ReadDefinitions, load map from the stream (an empty map
  // raises "Couldnt determine field count for load."), ReadRecords,
  // OnAfterLoad.
  virtual void ReadAll(TmtCustomMemTable* table);
  // Restores what StartLoading changed; does nothing unless the base
  // StartLoading completed since the last finish step.
  virtual void FinishLoading(TmtCustomMemTable* table);

 private:
  TmtSfDataSet sf_data_{TmtSfData::sfSaveData, TmtSfData::sfLoadData};
  TmtSfCalculatedSet sf_calculated_;
  TmtSfLookupSet sf_lookup_;
  TmtSfNonVisibleSet sf_non_visible_{TmtSfNonVisible::sfSaveNonVisible,
                                     TmtSfNonVisible::sfLoadNonVisible};
  TmtSfBlobsSet sf_blobs_{TmtSfBlobs::sfSaveBlobs, TmtSfBlobs::sfLoadBlobs};
  TmtSfDefSet sf_def_{TmtSfDef::sfSaveDef, TmtSfDef::sfLoadDef};
  TmtSfIndexDefSet sf_index_def_{TmtSfIndexDef::sfSaveIndexDef,
                                 TmtSfIndexDef::sfLoadIndexDef};
  TmtSfFilteredSet sf_filtered_{TmtSfFiltered::sfSaveFiltered};
  TmtSfIgnoreRangeSet sf_ignore_range_{TmtSfIgnoreRange::sfSaveIgnoreRange};
  TmtSfIgnoreMasterDetailSet sf_ignore_master_detail_{
      TmtSfIgnoreMasterDetail::sfSaveIgnoreMasterDetail};
  TmtSfDeltasSet sf_deltas_;
  TmtSfDontFilterDeltasSet sf_dont_filter_deltas_;
  TmtSfAppendSet sf_append_;
  TmtSfFieldKindSet sf_field_kind_{TmtSfFieldKind::sfSaveFieldKind};
  TmtSfFromStartSet sf_from_start_{TmtSfFromStart::sfLoadFromStart};

  platform::TStream* target_stream_ = nullptr;
  platform::TStream* work_stream_ = nullptr;
  std::unique_ptr<platform::TMemoryStream> own_work_stream_;
  std::vector<int32_t> save_field_map_;
  std::vector<int32_t> load_field_map_;
  // Remembered table state.
  bool saved_filtered_ = false;
  bool saved_master_detail_ = true;
  bool saved_persistent_ = false;
  bool saved_enable_indexes_ = true;
  // Which start step completed; the finish steps act only after their own
  // start step, so the driver may call them on every path.
  enum class Phase : uint8_t { kIdle, kSaving, kLoading };
  Phase phase_ = Phase::kIdle;
  std::unique_ptr<platform::TBookmark> saved_bookmark_;
};

}  // namespace table_engine

#endif  // TABLE_ENGINE_STREAM_FORMAT_H_
