// Buffered streams of the archive component.
//
// TS_BufferStream sits over any stream (not owned) with one buffer used
// either for read-ahead or for pending writes:
//   Idle     the buffer is empty; Source stands at the logical position.
//   Reading  Buffer[BufferPos..BufferEnd) holds bytes read ahead; the
//            logical position is Source's position - (BufferEnd - BufferPos).
//   Writing  Buffer[0..BufferPos) holds bytes not yet written; the logical
//            position is Source's position + BufferPos.
// Size is the larger of Source's size and the logical position, so it
// counts bytes not yet flushed.
//
// Failures: a flush that fails before a seek raises platform::Exception
// "Seek error"; an origin other than 0, 1 or 2 raises "Invalid seek origin
// (%d)"; PutBack at the start of the buffer raises EStreamError "Putback
// overflow". Write returns fewer bytes than asked when a flush failed.
// The destructor flushes but cannot report a failure: writers call
// FlushBuffer themselves and check it.
//
// TLFNFileStream is the buffered stream over a file stream it opens and
// owns (the archive component always uses 8192 bytes).
#ifndef ARCHIVE_BUFFER_STREAM_H_
#define ARCHIVE_BUFFER_STREAM_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/class_library/stream.h"
#include "platform/os/env.h"

namespace archive {

using TNotifyEvent = std::function<void(platform::TObject* sender)>;

enum class TBufferState { Idle, Reading, Writing };

class TS_BufferStream : public platform::TStream {
 public:
  TS_BufferStream(platform::TStream* source, int32_t buffer_size);
  ~TS_BufferStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, platform::TSeekOrigin origin) override;
  int64_t Size() override;

  // Reads up to BufferSize bytes ahead; returns whether any came.
  virtual bool FillBuffer();
  // Writes the pending bytes; returns whether all were written. The buffer
  // is empty afterwards either way.
  virtual bool FlushBuffer();
  // Puts one byte back before the read position.
  virtual void PutBack(uint8_t byte);

  TBufferState State() const { return state_; }
  bool FlushOnDestroy() const { return flush_on_destroy_; }
  void SetFlushOnDestroy(bool v) { flush_on_destroy_ = v; }
  bool Written() const { return written_; }
  int32_t BufferSize() const { return buffer_size_; }
  platform::TStream* Source() const { return source_; }

  TNotifyEvent OnFillBuffer;
  TNotifyEvent OnFlushBuffer;

 protected:
  virtual void DoFillBuffer();
  virtual void DoFlushBuffer();

 private:
  int64_t LogicalPosition();

  platform::TStream* source_;
  std::vector<uint8_t> buffer_;
  int32_t buffer_pos_ = 0;
  int32_t buffer_end_ = 0;
  int32_t buffer_size_;
  TBufferState state_ = TBufferState::Idle;
  bool flush_on_destroy_ = false;
  bool written_ = false;
};

namespace internal {
// Holds the file so that it exists before the buffered stream over it is
// built, and goes after it.
struct FileHolder {
  std::unique_ptr<platform::TFileStream> file;
};
}  // namespace internal

class TLFNFileStream : private internal::FileHolder, public TS_BufferStream {
 public:
  // Opens file_name with the class library's mode (fmCreate, or an access
  // mode with a share mode). Raises EFOpenError / EFCreateError.
  TLFNFileStream(const std::string& file_name, int32_t buffer_size,
                 bool flush_on_close, uint16_t mode, platform::Env* env);
  ~TLFNFileStream() override;

  platform::TFileStream& File() { return *file; }
  // Flushes the buffer and the file to the disk; false when either failed.
  bool Commit();

 private:
  static platform::TFileStream* Open(
      const std::string& file_name, uint16_t mode, platform::Env* env,
      std::unique_ptr<platform::TFileStream>& out);
};

}  // namespace archive

#endif  // ARCHIVE_BUFFER_STREAM_H_
