#include "archive/internal/explode.h"

#include <memory>

namespace archive::internal {
namespace {

constexpr int kMaxCodeLength = 16;
// Codes up to this length decode with one table look-up.
constexpr int kFastBits = 9;

enum class Next { kOk, kTruncated, kCorrupt };

platform::Status Failure(Next next) {
  return next == Next::kTruncated
             ? platform::Status::OutOfRange("imploded data end early")
             : platform::Status::Corruption("imploded data corrupt");
}

// One code tree. The stored codes are those of the usual canonical code
// (shortest lengths first, counted up from 0, ties by ascending symbol)
// with every bit inverted, and they are read most significant bit first.
// Decoding therefore inverts each bit read and walks the canonical code;
// a table indexed by the next kFastBits bits, in reading order, serves the
// short codes at once.
class CodeTree {
 public:
  // Reads a description: one byte (count - 1), then count bytes of runs
  // (high nibble: symbols - 1, low nibble: length - 1) that give lengths to
  // symbols 0, 1, ... in order. The runs must cover exactly symbols symbols
  // and the code must be complete.
  Next Read(BitReader& in, int symbols) {
    uint32_t count = 0;
    if (!in.Read(8, &count)) return Next::kTruncated;
    uint8_t lengths[256];
    int filled = 0;
    for (uint32_t i = 0; i <= count; ++i) {
      uint32_t run = 0;
      if (!in.Read(8, &run)) return Next::kTruncated;
      const int n = static_cast<int>(run >> 4) + 1;
      const uint8_t length = static_cast<uint8_t>((run & 15) + 1);
      if (filled + n > symbols) return Next::kCorrupt;
      for (int j = 0; j < n; ++j) lengths[filled++] = length;
    }
    if (filled != symbols) return Next::kCorrupt;

    uint32_t space = 0;  // in units of 2^-16 of the code space
    for (int s = 0; s < symbols; ++s) {
      ++count_[lengths[s]];
      space += 1u << (kMaxCodeLength - lengths[s]);
    }
    if (space != (1u << kMaxCodeLength)) return Next::kCorrupt;

    uint16_t offset[kMaxCodeLength + 2] = {};
    uint32_t next_code[kMaxCodeLength + 1] = {};
    uint32_t code = 0;
    for (int len = 1; len <= kMaxCodeLength; ++len) {
      offset[len + 1] = static_cast<uint16_t>(offset[len] + count_[len]);
      next_code[len] = code;
      code = (code + count_[len]) << 1;
    }
    for (int s = 0; s < symbols; ++s) {
      const int len = lengths[s];
      sorted_[offset[len]++] = static_cast<uint16_t>(s);
      const uint32_t canonical = next_code[len]++;
      if (len > kFastBits) continue;
      // The stored code, bit-reversed so that its first bit is bit 0.
      const uint32_t stored = ~canonical & ((1u << len) - 1);
      uint32_t reversed = 0;
      for (int b = 0; b < len; ++b)
        reversed |= ((stored >> (len - 1 - b)) & 1) << b;
      const uint16_t entry = static_cast<uint16_t>((s << 5) | len);
      for (uint32_t i = reversed; i < (1u << kFastBits); i += 1u << len)
        fast_[i] = entry;
    }
    return Next::kOk;
  }

  Next Decode(BitReader& in, uint32_t* symbol) const {
    const int avail = in.Fill(kMaxCodeLength) ? kMaxCodeLength : in.Available();
    const uint32_t bits = in.Peek(avail);
    if (avail >= kFastBits) {
      const uint16_t entry = fast_[bits & ((1u << kFastBits) - 1)];
      if (entry != 0) {
        in.Skip(entry & 31);
        *symbol = entry >> 5;
        return Next::kOk;
      }
    }
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxCodeLength; ++len) {
      if (len > avail) return Next::kTruncated;
      code |= static_cast<int>(((bits >> (len - 1)) & 1) ^ 1);
      const int count = count_[len];
      if (code - first < count) {
        in.Skip(len);
        *symbol = sorted_[index + code - first];
        return Next::kOk;
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return Next::kCorrupt;  // not reached for a complete code
  }

 private:
  uint16_t count_[kMaxCodeLength + 1] = {};
  uint16_t sorted_[256] = {};
  uint16_t fast_[1u << kFastBits] = {};
};

struct Trees {
  CodeTree literal;
  CodeTree length;
  CodeTree distance;
};

}  // namespace

platform::Status Explode(bool dictionary_8k, bool literal_tree, int64_t size,
                         const ByteSource& source, const ByteSink& sink) {
  if (size <= 0) return platform::Status::Ok();
  BitReader in(source);
  auto trees = std::make_unique<Trees>();
  Next next = Next::kOk;
  if (literal_tree && (next = trees->literal.Read(in, 256)) != Next::kOk)
    return Failure(next);
  if ((next = trees->length.Read(in, 64)) != Next::kOk) return Failure(next);
  if ((next = trees->distance.Read(in, 64)) != Next::kOk) return Failure(next);

  OutputWindow out(sink, size);
  const int distance_bits = dictionary_8k ? 7 : 6;
  const uint32_t min_length = literal_tree ? 3 : 2;
  while (!out.Full()) {
    uint32_t flag = 0;
    if (!in.Read(1, &flag)) {
      next = Next::kTruncated;
      break;
    }
    if (flag != 0) {
      uint32_t literal = 0;
      if (literal_tree) {
        if ((next = trees->literal.Decode(in, &literal)) != Next::kOk) break;
      } else if (!in.Read(8, &literal)) {
        next = Next::kTruncated;
        break;
      }
      out.Put(static_cast<uint8_t>(literal));
      continue;
    }
    uint32_t low = 0, high = 0, length = 0, extra = 0;
    if (!in.Read(distance_bits, &low)) {
      next = Next::kTruncated;
      break;
    }
    if ((next = trees->distance.Decode(in, &high)) != Next::kOk) break;
    if ((next = trees->length.Decode(in, &length)) != Next::kOk) break;
    if (length == 63 && !in.Read(8, &extra)) {
      next = Next::kTruncated;
      break;
    }
    out.Copy((high << distance_bits) + low + 1, length + extra + min_length);
  }
  out.Flush();
  return next == Next::kOk ? platform::Status::Ok() : Failure(next);
}

}  // namespace archive::internal
