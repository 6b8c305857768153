/*
 * Decodes reduced data in two layers. IntermediateReader reads the 256 follower sets once, then
 * turns each coded item into an intermediate byte using the set of the byte before it. Unreduce
 * reads a 90h escape in that byte stream as either a literal 90h (when 0 follows) or a copy whose
 * length and distance come from the next bytes, split by the factor. Output goes through
 * OutputWindow, which stops at size. Decoding stops at the first truncated or corrupt item, and
 * the output is flushed on every exit.
 */
#include "archive/internal/unreduce.h"

#include <cassert>

namespace archive::internal {
namespace {

constexpr uint32_t kEscape = 0x90;
constexpr uint32_t kMaxSet = 32;

// Index bits of a follower set of n members: the bits of n - 1, at least 1.
constexpr uint8_t IndexBits(uint32_t n) {
  // Starts at 1, so a one-member set still spends one index bit; for example, 5 members take 3
  // bits.
  uint8_t bits = 1;
  while ((1u << bits) < n) ++bits;
  return bits;
}
static_assert(IndexBits(1) == 1 && IndexBits(2) == 1 && IndexBits(3) == 2 &&
              IndexBits(4) == 2 && IndexBits(5) == 3 && IndexBits(16) == 4 &&
              IndexBits(17) == 5 && IndexBits(32) == 5);

enum class Next { kOk, kTruncated, kCorrupt };

class IntermediateReader {
 public:
  explicit IntermediateReader(BitReader& in) : in_(in) {}

  // The follower sets, stored for context 255 down to 0.
  Next ReadSets() {
    for (int c = 255; c >= 0; --c) {
      uint32_t n = 0;
      if (!in_.Read(6, &n)) return Next::kTruncated;
      // Each set_ row holds kMaxSet members, so a larger count cannot be stored.
      if (n > kMaxSet) return Next::kCorrupt;
      size_[c] = static_cast<uint8_t>(n);
      bits_[c] = IndexBits(n);
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t member = 0;
        if (!in_.Read(8, &member)) return Next::kTruncated;
        set_[c][i] = static_cast<uint8_t>(member);
      }
    }
    return Next::kOk;
  }

  // The next intermediate byte; it becomes the context of the one after.
  Next Read(uint32_t* byte) {
    const uint32_t n = size_[last_];
    uint32_t value = 0;
    if (n == 0) {
      if (!in_.Read(8, &value)) return Next::kTruncated;
    } else {
      const int index_bits = bits_[last_];
      if (!in_.Fill(1)) return Next::kTruncated;
      const bool raw = in_.Peek(1) != 0;
      // The flag bit and its payload are read as one field so that a single Skip consumes both.
      // The flag is the lowest bit, and the shift drops it.
      const int need = 1 + (raw ? 8 : index_bits);
      if (!in_.Fill(need)) return Next::kTruncated;
      value = in_.Peek(need) >> 1;
      in_.Skip(need);
      if (!raw) {
        if (value >= n) return Next::kCorrupt;
        value = set_[last_][value];
      }
    }
    last_ = value;
    *byte = value;
    return Next::kOk;
  }

 private:
  BitReader& in_;
  uint8_t size_[256] = {};
  uint8_t bits_[256] = {};
  uint8_t set_[256][kMaxSet] = {};
  // Starts at 0, so the first byte is coded against context 0's set.
  uint32_t last_ = 0;
};

platform::Status Failure(Next next) {
  return next == Next::kTruncated
             ? platform::Status::OutOfRange("reduced data end early")
             : platform::Status::Corruption("reduced data corrupt");
}

}  // namespace

platform::Status Unreduce(int factor, int64_t size, const ByteSource& source,
                          const ByteSink& sink) {
  assert(factor >= 1 && factor <= 4);
  if (size <= 0) return platform::Status::Ok();
  BitReader in(source);
  IntermediateReader reader(in);
  Next next = reader.ReadSets();
  if (next != Next::kOk) return Failure(next);

  OutputWindow out(sink, size);
  // Worked example for factor 1: the mask is 7Fh, and v = C5h gives a length part of 45h (69), so
  // the copy is 72 bytes; the distance is (1 << 8) + 10h + 1 = 273.
  const uint32_t length_mask = (1u << (8 - factor)) - 1;
  uint32_t x = 0, v = 0, extra = 0, y = 0;
  while (!out.Full()) {
    if ((next = reader.Read(&x)) != Next::kOk) break;
    if (x != kEscape) {
      out.Put(static_cast<uint8_t>(x));
      continue;
    }
    if ((next = reader.Read(&v)) != Next::kOk) break;
    if (v == 0) {
      out.Put(static_cast<uint8_t>(kEscape));
      continue;
    }
    uint32_t length = v & length_mask;
    // A length part of all ones always takes one more byte, even when that byte is 0.
    if (length == length_mask) {
      if ((next = reader.Read(&extra)) != Next::kOk) break;
      length += extra;
    }
    if ((next = reader.Read(&y)) != Next::kOk) break;
    // At most (15 << 8) + 256 = 4096, within kMaxDistance.
    const uint32_t distance = ((v >> (8 - factor)) << 8) + y + 1;
    out.Copy(distance, length + 3);
  }
  // Done on failure too, so the bytes decoded before the failure reach the sink.
  out.Flush();
  return next == Next::kOk ? platform::Status::Ok() : Failure(next);
}

}  // namespace archive::internal
