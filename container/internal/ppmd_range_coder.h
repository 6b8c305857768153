// Carry-less 32-bit range coder used by the PPMd block codec.
//
// Both directions keep LOW and RANGE as exact 32-bit registers with
// wrap-around; the normalisation emits (or reads) the top byte of LOW while
// the interval fits under 2^24, and when RANGE falls under 2^15 it shrinks the
// range so that the top byte can be emitted without a later carry. Output is
// written most significant byte first; the encoder ends with the four bytes
// of LOW.
//
// The encoder writes into a caller-owned buffer of fixed capacity and never
// past it: once the buffer is full it records the overflow and drops further
// bytes. The decoder reads from a caller-owned span; reading past its end
// makes the whole CODE register all one bits, the way the stream format
// defines the end of input.
#ifndef CONTAINER_INTERNAL_PPMD_RANGE_CODER_H_
#define CONTAINER_INTERNAL_PPMD_RANGE_CODER_H_

#include <cstddef>
#include <cstdint>

namespace container::internal {

inline constexpr uint32_t kPpmdTop = uint32_t{1} << 24;
inline constexpr uint32_t kPpmdBot = uint32_t{1} << 15;
inline constexpr uint32_t kPpmdBinShift = 14;  // binary totals are 2^14

class PpmdRangeEncoder {
 public:
  PpmdRangeEncoder(uint8_t* out, size_t capacity)
      : out_(out), capacity_(capacity) {}

  // Codes the interval [lo, hi) of total. Sets the fault flag when the
  // interval cannot be coded (empty total or a range that would drop to 0);
  // a consistent model never produces one.
  void Encode(uint32_t lo, uint32_t hi, uint32_t total) {
    if (total == 0 || (range_ /= total) == 0 || hi <= lo) {
      fault_ = true;
      range_ = 1;
      return;
    }
    low_ += lo * range_;
    range_ *= hi - lo;
  }
  void EncodeBinary(uint32_t lo, uint32_t hi) {
    range_ >>= kPpmdBinShift;
    low_ += lo * range_;
    range_ *= hi - lo;
  }
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kPpmdTop) {
        if (range_ >= kPpmdBot) return;
        range_ = (0u - low_) & (kPpmdBot - 1);
      }
      Put(static_cast<uint8_t>(low_ >> 24));
      range_ <<= 8;
      low_ <<= 8;
    }
  }
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      Put(static_cast<uint8_t>(low_ >> 24));
      low_ <<= 8;
    }
  }

  size_t written() const { return pos_; }
  bool overflow() const { return overflow_; }
  bool fault() const { return fault_; }

 private:
  void Put(uint8_t b) {
    if (pos_ < capacity_) {
      out_[pos_++] = b;
    } else {
      overflow_ = true;
    }
  }

  uint8_t* out_;
  size_t capacity_;
  size_t pos_ = 0;
  uint32_t low_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  bool overflow_ = false;
  bool fault_ = false;
};

class PpmdRangeDecoder {
 public:
  PpmdRangeDecoder(const uint8_t* in, size_t size) : in_(in), end_(in + size) {
    for (int i = 0; i < 4; ++i) code_ = (code_ << 8) | Next();
  }

  // Returns the count for a total; the caller then consumes the interval it
  // selects with Decode. A count that cannot be formed (empty total, range
  // dropping to 0) sets the fault flag; the caller stops at the next check.
  uint32_t GetCount(uint32_t total) {
    if (total == 0 || (range_ /= total) == 0) {
      fault_ = true;
      range_ = 1;
    }
    return (code_ - low_) / range_;
  }
  uint32_t GetBinaryCount() {
    range_ >>= kPpmdBinShift;
    return (code_ - low_) / range_;
  }
  void Decode(uint32_t lo, uint32_t hi) {
    if (hi <= lo) {
      fault_ = true;
      return;
    }
    low_ += range_ * lo;
    range_ *= hi - lo;
  }
  void Normalize() {
    for (;;) {
      if ((low_ ^ (low_ + range_)) >= kPpmdTop) {
        if (range_ >= kPpmdBot) return;
        range_ = (0u - low_) & (kPpmdBot - 1);
      }
      code_ = (code_ << 8) | Next();
      range_ <<= 8;
      low_ <<= 8;
    }
  }

  bool fault() const { return fault_; }
  // Bytes taken from the input so far (reads past the end not counted).
  size_t consumed() const { return taken_; }

 private:
  // Past the end the byte source yields -1, which or-ed into CODE as a
  // 32-bit value sets every bit.
  uint32_t Next() {
    if (in_ < end_) {
      ++taken_;
      return *in_++;
    }
    return 0xFFFFFFFFu;
  }

  const uint8_t* in_;
  const uint8_t* end_;
  size_t taken_ = 0;
  uint32_t low_ = 0;
  uint32_t code_ = 0;
  uint32_t range_ = 0xFFFFFFFFu;
  bool fault_ = false;
};

}  // namespace container::internal

#endif  // CONTAINER_INTERNAL_PPMD_RANGE_CODER_H_
