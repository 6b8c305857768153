// TEMPORARY stand-in for platform/stream.h (TStream, TMemoryStream): just
// enough for the table's blob streams. Replaced once the real streams land;
// the member names match them.
#ifndef PLATFORM_INTERNAL_TEMPORARY_STREAM_H_
#define PLATFORM_INTERNAL_TEMPORARY_STREAM_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/errors.h"

namespace platform::temporary {

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

// Implementations supply the four virtual calls, and position and size are derived from Seek
// alone.
class TStream {
 public:
  virtual ~TStream() = default;
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual void SetSize(int64_t size) = 0;

  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t p) { Seek(p, TSeekOrigin::soBeginning); }
  // Seeks to the end to learn the size and then back, so the position is unchanged afterwards.
  int64_t Size() {
    const int64_t p = Position();
    const int64_t s = Seek(0, TSeekOrigin::soEnd);
    Seek(p, TSeekOrigin::soBeginning);
    return s;
  }
  // Unlike Read and Write, these treat a short transfer as an error and throw when fewer than
  // count bytes move; a count of zero does nothing.
  void ReadBuffer(void* buffer, int32_t count) {
    if (count != 0 && Read(buffer, count) != count)
      throw EReadError(kSReadError);
  }
  void WriteBuffer(const void* buffer, int32_t count) {
    if (count != 0 && Write(buffer, count) != count)
      throw EWriteError(kSWriteError);
  }
};

// Holds its bytes in a vector, and the position may lie past the end.
class TMemoryStream : public TStream {
 public:
  // At or past the end, or for a count that is not positive, nothing is read.
  int32_t Read(void* buffer, int32_t count) override {
    if (count <= 0 || position_ >= static_cast<int64_t>(data_.size()))
      return 0;
    const int64_t n = std::min<int64_t>(
        count, static_cast<int64_t>(data_.size()) - position_);
    std::memcpy(buffer, data_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return static_cast<int32_t>(n);
  }
  // Writing past the end grows the vector, and any gap left by seeking beyond the end is filled
  // with zero bytes by the resize.
  int32_t Write(const void* buffer, int32_t count) override {
    if (count <= 0) return 0;
    const int64_t end = position_ + count;
    if (end > static_cast<int64_t>(data_.size()))
      data_.resize(static_cast<size_t>(end));
    std::memcpy(data_.data() + position_, buffer, static_cast<size_t>(count));
    position_ = end;
    return count;
  }
  // A target before the start is clamped to 0; a target past the end is kept.
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t base = 0;
    if (origin == TSeekOrigin::soCurrent) base = position_;
    if (origin == TSeekOrigin::soEnd) base = static_cast<int64_t>(data_.size());
    position_ = std::max<int64_t>(0, base + offset);
    return position_;
  }
  // Shrinking pulls a position that lay beyond the new end back to it.
  void SetSize(int64_t size) override {
    data_.resize(static_cast<size_t>(std::max<int64_t>(0, size)));
    if (position_ > size) position_ = size;
  }
  void Clear() {
    data_.clear();
    position_ = 0;
  }
  // The pointer stays valid only until the next call that resizes the data.
  const uint8_t* Memory() const { return data_.data(); }
  uint8_t* Memory() { return data_.data(); }

 private:
  std::vector<uint8_t> data_;
  int64_t position_ = 0;
};

}  // namespace platform::temporary

#endif  // PLATFORM_INTERNAL_TEMPORARY_STREAM_H_
