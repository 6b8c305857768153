/*
 * Implements a stream with a single buffer that either reads ahead from a source stream or
 * collects writes for it, plus a variant that opens and owns its file. Each operation first brings
 * the buffer into the state it needs: Read flushes pending writes, Write drops the read-ahead and
 * reseeks the source to the logical position, and a real Seek flushes and then empties the buffer.
 * LogicalPosition works out the position the caller sees from the source position and the buffer
 * indices. Size and Seek are built on it. FillBuffer and FlushBuffer are the only methods that
 * move bytes to or from the source, and each fires its notify event afterwards.
 */
#include "archive/buffer_stream.h"

#include <algorithm>
#include <cstring>

#include "archive/messages.h"
#include "platform/text/string_utils.h"

namespace archive {

// The size is clamped to at least 1 so the read and write loops always make progress. A requested
// size of 0 or -5 becomes a one-byte buffer.
TS_BufferStream::TS_BufferStream(platform::TStream* source, int32_t buffer_size)
    : source_(source),
      buffer_(static_cast<size_t>(std::max<int32_t>(buffer_size, 1))),
      buffer_size_(std::max<int32_t>(buffer_size, 1)) {}

TS_BufferStream::~TS_BufferStream() {
  // Pending bytes are flushed before the sync below so that it covers them. A failed flush cannot
  // be reported from a destructor and is ignored.
  if (state_ == TBufferState::Writing) (void)FlushBuffer();
  if (flush_on_destroy_ && written_) {
    // Only a file stream source gets synced. Any other source is left as it is.
    if (auto* file = dynamic_cast<platform::TFileStream*>(source_))
      (void)file->Sync();
  }
}

int64_t TS_BufferStream::LogicalPosition() {
  const int64_t source_pos = source_->Position();
  switch (state_) {
    case TBufferState::Reading:
      // For example, the source stands at 64 after filling 64 bytes and 10 of them have been
      // consumed, so the position is 64 - (64 - 10) = 10.
      return source_pos - (buffer_end_ - buffer_pos_);
    case TBufferState::Writing:
      // Pending bytes lie in front of the source position: a source at 0 with 10 buffered bytes
      // gives 10.
      return source_pos + buffer_pos_;
    case TBufferState::Idle:
      break;
  }
  return source_pos;
}

bool TS_BufferStream::FillBuffer() {
  const int32_t got = source_->Read(buffer_.data(), buffer_size_);
  buffer_pos_ = 0;
  // A negative read result counts as nothing read. The state then drops to Idle, and callers see
  // the end of the data.
  buffer_end_ = got > 0 ? got : 0;
  state_ = buffer_end_ > 0 ? TBufferState::Reading : TBufferState::Idle;
  // The event fires even when the fill brought no bytes.
  DoFillBuffer();
  return buffer_end_ > 0;
}

bool TS_BufferStream::FlushBuffer() {
  bool ok = true;
  // Only a short write counts as a failure. The buffer is cleared either way, so the returned flag
  // is the only report of the lost bytes.
  if (buffer_pos_ > 0) {
    const int32_t n = source_->Write(buffer_.data(), buffer_pos_);
    ok = n == buffer_pos_;
  }
  buffer_pos_ = 0;
  buffer_end_ = 0;
  state_ = TBufferState::Idle;
  DoFlushBuffer();
  return ok;
}

void TS_BufferStream::PutBack(uint8_t byte) {
  if (state_ != TBufferState::Reading || buffer_pos_ == 0)
    throw platform::EStreamError(kSPutbackOverflow);
  // The byte overwrites the slot just consumed, so only bytes already read from the current buffer
  // can be put back.
  buffer_[static_cast<size_t>(--buffer_pos_)] = byte;
}

void TS_BufferStream::DoFillBuffer() {
  if (OnFillBuffer) OnFillBuffer(this);
}

void TS_BufferStream::DoFlushBuffer() {
  if (OnFlushBuffer) OnFlushBuffer(this);
}

int32_t TS_BufferStream::Read(void* buffer, int32_t count) {
  if (count <= 0) return 0;
  // A failed flush makes Read return 0 instead of reading past data that was never written.
  if (state_ == TBufferState::Writing && !FlushBuffer()) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    if (state_ != TBufferState::Reading || buffer_pos_ >= buffer_end_) {
      // A fill that brings nothing ends the loop, and Read returns a short count.
      if (!FillBuffer()) break;
    }
    const int32_t n = std::min(count - done, buffer_end_ - buffer_pos_);
    std::memcpy(out + done, buffer_.data() + buffer_pos_,
                static_cast<size_t>(n));
    buffer_pos_ += n;
    done += n;
  }
  return done;
}

int32_t TS_BufferStream::Write(const void* buffer, int32_t count) {
  if (count <= 0) return 0;
  if (state_ == TBufferState::Reading) {
    // Drop the read-ahead and put Source at the logical position.
    const int64_t pos = LogicalPosition();
    buffer_pos_ = 0;
    buffer_end_ = 0;
    state_ = TBufferState::Idle;
    // Without this reseek the source would stand at the end of the read-ahead. In the test, after
    // reading 5 of 10 buffered bytes, 'xy' lands at 15 instead of 20.
    source_->Seek(pos, platform::TSeekOrigin::soBeginning);
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    // The buffer is flushed only when full, so small writes accumulate. A failed flush stops the
    // loop, and Write returns the bytes taken so far.
    if (buffer_pos_ >= buffer_size_) {
      if (!FlushBuffer()) break;
    }
    const int32_t n = std::min(count - done, buffer_size_ - buffer_pos_);
    std::memcpy(buffer_.data() + buffer_pos_, in + done,
                static_cast<size_t>(n));
    buffer_pos_ += n;
    done += n;
    state_ = TBufferState::Writing;
  }
  if (done > 0) written_ = true;
  return done;
}

int64_t TS_BufferStream::Seek(int64_t offset, platform::TSeekOrigin origin) {
  const int code = static_cast<int>(origin);
  const int64_t current = LogicalPosition();
  int64_t target = 0;
  switch (code) {
    case 0:
      target = offset;
      break;
    case 1:
      target = current + offset;
      break;
    case 2:
      // From the end, only the magnitude of offset counts: with a size of 100, both 22 and -22
      // give 78. The end includes unflushed bytes through current.
      target =
          std::max(source_->Size(), current) - (offset < 0 ? -offset : offset);
      break;
    default:
      throw platform::Exception(platform::Format(kSInvalidSeekOrigin, {code}));
  }
  // A seek to the current position keeps the buffer, so asking for the position neither drops the
  // read-ahead nor forces a flush.
  if (target == current) return target;
  if (state_ == TBufferState::Writing && !FlushBuffer())
    throw platform::Exception(kSSeekError);
  const int64_t reached =
      source_->Seek(target, platform::TSeekOrigin::soBeginning);
  // After a real seek the buffer is empty, and the next Read refills from the target.
  buffer_pos_ = 0;
  buffer_end_ = 0;
  state_ = TBufferState::Idle;
  // A target the source refuses (a negative one) is reported, not claimed.
  return reached < 0 ? reached : target;
}

int64_t TS_BufferStream::Size() {
  // Unflushed bytes count toward the size: an empty source with 10 buffered bytes gives 10.
  return std::max(source_->Size(), LogicalPosition());
}

platform::TFileStream* TLFNFileStream::Open(
    const std::string& file_name, uint16_t mode, platform::Env* env,
    std::unique_ptr<platform::TFileStream>& out) {
  // FileHolder is a base declared before TS_BufferStream, so the file built here outlives the
  // buffered stream that uses it as the source.
  out = std::make_unique<platform::TFileStream>(file_name, mode, env);
  return out.get();
}

TLFNFileStream::TLFNFileStream(const std::string& file_name,
                               int32_t buffer_size, bool flush_on_close,
                               uint16_t mode, platform::Env* env)
    : TS_BufferStream(Open(file_name, mode, env, file), buffer_size) {
  // mode & 3 picks out the access bits. fmCreate or any access other than read-only counts as
  // writing, and only then is flush_on_close kept.
  const bool writes =
      mode == platform::fmCreate || (mode & 3) != platform::fmOpenRead;
  SetFlushOnDestroy(flush_on_close && writes);
}

TLFNFileStream::~TLFNFileStream() {
  // After this flush the base destructor finds the buffer Idle. It then only syncs, and only when
  // flush-on-destroy is set and something was written.
  if (State() == TBufferState::Writing) (void)FlushBuffer();
}

bool TLFNFileStream::Commit() {
  bool ok = true;
  if (State() == TBufferState::Writing) ok = FlushBuffer();
  // Sync runs even after a failed flush, because the flush result is tested second.
  return file->Sync().ok() && ok;
}

}  // namespace archive
