// Bit input and windowed output shared by the decoders of compression
// methods 1 to 6 (shrunk, reduced, imploded).
//
// The compressed bytes are pulled block by block from a ByteSource (the
// reader's input step: it never yields more than the entry's compressed
// size); the decoded bytes go out in blocks of at most 32768 bytes to a
// ByteSink (the reader's output step). Neither side knows the other's
// buffering, so a decoder reads nothing past its input and holds at most
// one window of output.
#ifndef ARCHIVE_INTERNAL_LEGACY_STREAM_H_
#define ARCHIVE_INTERNAL_LEGACY_STREAM_H_

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace archive::internal {

// Fills buffer with up to max compressed bytes and returns their count; 0
// (or less) once the input is exhausted. May throw the reader's errors.
using ByteSource = std::function<int32_t(uint8_t* buffer, int32_t max)>;
// Takes count decoded bytes. The bytes stay valid only during the call. May
// throw the reader's errors; a decoder then unwinds without further output.
using ByteSink = std::function<void(uint8_t* data, int32_t count)>;

// An LSB-first bit reader: bytes in input order, inside a byte the least
// significant bit first, and an n-bit field has its first bit read as its
// least significant bit.
class BitReader {
 public:
  static constexpr int32_t kBlockSize = 32768;
  // Most bits Fill can promise.
  static constexpr int kMaxFill = 57;

  explicit BitReader(const ByteSource& source)
      : source_(source), block_(kBlockSize) {}

  // Makes at least n bits (n <= kMaxFill) available; false when the input
  // ends first (the bits that are there stay available).
  bool Fill(int n) {
    if (count_ >= n) return true;
    return Refill(n);
  }
  int Available() const { return count_; }
  // The next n available bits (n <= Available()).
  uint32_t Peek(int n) const {
    assert(n <= count_ && n <= 32);
    return static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1));
  }
  void Skip(int n) {
    assert(n <= count_);
    bits_ >>= n;
    count_ -= n;
  }
  // Reads an n-bit field (n <= 32); false when the input ends first.
  bool Read(int n, uint32_t* value) {
    if (!Fill(n)) return false;
    *value = Peek(n);
    Skip(n);
    return true;
  }

 private:
  bool Refill(int n) {
    // Whole bytes fit while at most 56 bits are held.
    while (count_ <= 56) {
      if (pos_ == len_) {
        if (ended_) break;
        const int32_t got = source_(block_.data(), kBlockSize);
        if (got <= 0) {
          ended_ = true;
          len_ = pos_ = 0;
          break;
        }
        len_ = std::min(got, kBlockSize);
        pos_ = 0;
      }
      bits_ |= static_cast<uint64_t>(block_[static_cast<size_t>(pos_++)])
               << count_;
      count_ += 8;
    }
    return count_ >= n;
  }

  const ByteSource& source_;
  std::vector<uint8_t> block_;
  int32_t pos_ = 0;
  int32_t len_ = 0;
  bool ended_ = false;
  uint64_t bits_ = 0;
  int count_ = 0;
};

// The decoded output: a 32768-byte ring that doubles as the history of the
// copies and is handed to the sink each time it fills, and at Flush. The
// output stops at the limit (the entry's uncompressed size): a copy or
// string that would run past it is cut there. The ring starts out zeroed,
// so a copy reaching before the start of the output reads 0x00 bytes.
class OutputWindow {
 public:
  static constexpr uint32_t kSize = 32768;
  static constexpr uint32_t kMask = kSize - 1;
  // Farthest copy distance the ring can serve.
  static constexpr uint32_t kMaxDistance = 8192;

  OutputWindow(const ByteSink& sink, int64_t limit)
      : sink_(sink), window_(kSize, 0), limit_(std::max<int64_t>(limit, 0)) {}

  bool Full() const { return produced_ >= limit_; }
  int64_t Remaining() const { return limit_ - produced_; }
  int64_t Produced() const { return produced_; }

  // Precondition: !Full().
  void Put(uint8_t byte) {
    assert(!Full());
    window_[pos_++] = byte;
    ++produced_;
    if (pos_ == kSize) Wrap();
  }

  // Appends n bytes (cut at the limit).
  void Append(const uint8_t* data, uint32_t n) {
    n = Clip(n);
    while (n > 0) {
      const uint32_t step = std::min(n, kSize - pos_);
      std::memcpy(&window_[pos_], data, step);
      data += step;
      n -= step;
      Advance(step);
    }
  }

  // Appends length bytes, each equal to the byte distance positions before
  // the current end (1 <= distance <= kMaxDistance); length may exceed
  // distance (the last distance bytes repeat). Cut at the limit.
  void Copy(uint32_t distance, uint32_t length) {
    assert(distance >= 1 && distance <= kMaxDistance);
    length = Clip(length);
    while (length > 0) {
      const uint32_t src = (pos_ - distance) & kMask;
      const uint32_t n = std::min({length, kSize - pos_, kSize - src});
      uint8_t* w = window_.data();
      if (distance >= n) {
        // The two ranges do not overlap (the source lies at least distance
        // bytes behind, or a whole ring minus distance ahead).
        std::memcpy(w + pos_, w + src, n);
      } else {
        for (uint32_t i = 0; i < n; ++i) w[pos_ + i] = w[src + i];
      }
      length -= n;
      Advance(n);
    }
  }

  // Hands the bytes not yet written to the sink.
  void Flush() {
    if (pos_ > flushed_) {
      sink_(&window_[flushed_], static_cast<int32_t>(pos_ - flushed_));
      flushed_ = pos_;
    }
  }

 private:
  uint32_t Clip(uint32_t n) const {
    return static_cast<uint32_t>(std::min<int64_t>(n, Remaining()));
  }
  void Advance(uint32_t n) {
    pos_ += n;
    produced_ += n;
    if (pos_ == kSize) Wrap();
  }
  void Wrap() {
    Flush();
    pos_ = 0;
    flushed_ = 0;
  }

  const ByteSink& sink_;
  std::vector<uint8_t> window_;
  uint32_t pos_ = 0;
  uint32_t flushed_ = 0;
  int64_t produced_ = 0;
  int64_t limit_;
};

}  // namespace archive::internal

#endif  // ARCHIVE_INTERNAL_LEGACY_STREAM_H_
