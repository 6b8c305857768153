// The stream through which a blob field's value is read and written
// (TmtBlobStream): a memory stream holding a copy of the active record's
// blob value, written back into the record buffer after a change. The value
// reaches the stored record when the edit is posted.
//
// Write-back: Commit() stores the value now and raises on failure. The
// destructor stores it when it was not committed; a failure there cannot
// leave the destructor, so it is handed to the table, whose next Post
// raises it (the edit is not posted without its blob value).
#ifndef TABLE_ENGINE_BLOB_STREAM_H_
#define TABLE_ENGINE_BLOB_STREAM_H_

#include <cstdint>

#include "platform/class_library/field.h"
#include "platform/class_library/stream.h"
#include "table_engine/common.h"

namespace table_engine {

class TmtCustomMemTable;

class TmtBlobStream : public platform::TMemoryStream {
 public:
  // Raises "Field %s is read only" or "Dataset is not in edit mode." for
  // the writing modes before anything changes.
  TmtBlobStream(platform::TBlobField* field, platform::TBlobStreamMode mode);
  ~TmtBlobStream() override;

  int32_t Write(const void* buffer, int32_t count) override;
  bool Modified() const { return modified_; }
  // Writes the value back into the record buffer now; raises on failure.
  void Commit();

 private:
  void LoadBlob();
  void ClearBlob();
  void StoreBlob();

  platform::TBlobStreamMode mode_;
  platform::TBlobField* field_;
  int32_t field_no_;
  TmtCustomMemTable* table_;
  TmtRecord* work_buffer_ = nullptr;
  uint8_t* buffer_slot_ = nullptr;
  uint8_t* stored_slot_ = nullptr;
  bool modified_ = false;
};

}  // namespace table_engine

#endif  // TABLE_ENGINE_BLOB_STREAM_H_
