// TEMPORARY STAND-IN for the platform's TStream/TMemoryStream
// (platform/stream.h), which has not landed yet. The coding framework's
// stream operations are written against this minimal interface; when the
// platform stream lands, replace TCodingStream with platform::TStream and
// TMemoryCodingStream with platform::TMemoryStream and delete this file.
#ifndef CONTAINER_INTERNAL_STREAM_STANDIN_H_
#define CONTAINER_INTERNAL_STREAM_STANDIN_H_

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace container {

enum class TSeekOrigin { kBeginning, kCurrent, kEnd };

// A positioned byte stream. Read returns the count read (0 at the end);
// Write writes all bytes or throws.
class TCodingStream {
 public:
  virtual ~TCodingStream() = default;
  virtual int32_t Read(void* buffer, int32_t count) = 0;
  virtual int32_t Write(const void* buffer, int32_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size() = 0;
  virtual void SetSize(int64_t size) = 0;
  int64_t Position() { return Seek(0, TSeekOrigin::kCurrent); }
  void SetPosition(int64_t pos) { Seek(pos, TSeekOrigin::kBeginning); }
};

// A stream over a growable byte string.
class TMemoryCodingStream : public TCodingStream {
 public:
  TMemoryCodingStream() = default;
  explicit TMemoryCodingStream(std::string_view bytes) : data_(bytes) {}

  int32_t Read(void* buffer, int32_t count) override {
    if (count <= 0 || pos_ >= static_cast<int64_t>(data_.size())) return 0;
    const int64_t n =
        std::min<int64_t>(count, static_cast<int64_t>(data_.size()) - pos_);
    std::memcpy(buffer, data_.data() + pos_, static_cast<size_t>(n));
    pos_ += n;
    return static_cast<int32_t>(n);
  }
  int32_t Write(const void* buffer, int32_t count) override {
    if (count <= 0) return 0;
    const int64_t end = pos_ + count;
    if (end > static_cast<int64_t>(data_.size())) {
      data_.resize(static_cast<size_t>(end));
    }
    std::memcpy(data_.data() + pos_, buffer, static_cast<size_t>(count));
    pos_ = end;
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int64_t base = 0;
    if (origin == TSeekOrigin::kCurrent) base = pos_;
    if (origin == TSeekOrigin::kEnd) base = static_cast<int64_t>(data_.size());
    pos_ = std::max<int64_t>(0, base + offset);
    return pos_;
  }
  int64_t Size() override { return static_cast<int64_t>(data_.size()); }
  void SetSize(int64_t size) override {
    data_.resize(static_cast<size_t>(std::max<int64_t>(0, size)));
    pos_ = std::min<int64_t>(pos_, static_cast<int64_t>(data_.size()));
  }
  const std::string& Bytes() const { return data_; }

 private:
  std::string data_;
  int64_t pos_ = 0;
};

}  // namespace container

#endif  // CONTAINER_INTERNAL_STREAM_STANDIN_H_
