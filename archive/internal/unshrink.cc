#include "archive/internal/unshrink.h"

#include <bit>
#include <memory>
#include <vector>

namespace archive::internal {
namespace {

constexpr uint32_t kCodes = 8192;
constexpr uint32_t kControl = 256;
constexpr uint32_t kFirstDynamic = 257;
constexpr uint32_t kNone = kCodes;
constexpr int kMinWidth = 9;
constexpr int kMaxWidth = 13;
// Longest string: one byte plus one per dynamic code.
constexpr uint32_t kMaxString = 1 + (kCodes - kFirstDynamic);
constexpr uint32_t kStringBuffer = kMaxString + 1;

platform::Status Truncated() {
  return platform::Status::OutOfRange("shrunk data end early");
}
platform::Status Corrupt(const char* what) {
  return platform::Status::Corruption(what);
}

// The code table. Codes 0-255 stand for their byte, 256 is the control
// escape, 257-8191 are free or hold (prefix, byte). The next free code is
// always the lowest free one. A partial clear frees every dynamic code that
// is no code's prefix; to keep that cheap on any input, the table counts
// each code's children and keeps a list of the codes that may be leaves, so
// a clear costs the number of codes created or freed since the last one,
// never a pass over the whole table.
class CodeTable {
 public:
  CodeTable() {
    for (uint32_t c = 0; c < kFirstDynamic; ++c) MarkUsed(c);
    leaves_.reserve(kCodes);
    scratch_.reserve(kCodes);
  }

  bool InUse(uint32_t code) const {
    return (used_[code >> 6] >> (code & 63)) & 1;
  }
  uint32_t NextFree() const { return next_free_; }
  uint16_t Prefix(uint32_t code) const { return prefix_[code]; }
  uint8_t Suffix(uint32_t code) const { return suffix_[code]; }

  // Fills the next free code with (prev, byte). Precondition: a code is
  // free. A prefix that is itself free (only after a clear that freed the
  // previous code) is stored as it is; expanding through it fails later.
  void Create(uint32_t prev, uint8_t byte) {
    const uint32_t code = next_free_;
    prefix_[code] = static_cast<uint16_t>(prev);
    suffix_[code] = byte;
    children_[code] = 0;
    MarkUsed(code);
    AddLeaf(code);
    if (prev >= kFirstDynamic && InUse(prev)) ++children_[prev];
    next_free_ = FindFree(code + 1);
  }

  void PartialClear() {
    // Decide every leaf first, then free them: a code whose last children
    // go in this clear is a leaf only for the next one.
    std::vector<uint16_t>& candidates = scratch_;
    candidates.swap(leaves_);
    leaves_.clear();
    size_t freed = 0;
    for (uint16_t code : candidates) {
      in_list_[code] = false;
      if (InUse(code) && children_[code] == 0) candidates[freed++] = code;
    }
    for (size_t i = 0; i < freed; ++i) {
      const uint32_t code = candidates[i];
      used_[code >> 6] &= ~(uint64_t{1} << (code & 63));
      if (code < next_free_) next_free_ = code;
      const uint32_t parent = prefix_[code];
      if (parent >= kFirstDynamic && InUse(parent) && children_[parent] > 0 &&
          --children_[parent] == 0)
        AddLeaf(parent);
    }
    candidates.clear();
  }

 private:
  void MarkUsed(uint32_t code) {
    used_[code >> 6] |= uint64_t{1} << (code & 63);
  }
  void AddLeaf(uint32_t code) {
    if (in_list_[code]) return;
    in_list_[code] = true;
    leaves_.push_back(static_cast<uint16_t>(code));
  }
  uint32_t FindFree(uint32_t from) const {
    for (uint32_t w = from >> 6; w < kCodes / 64; ++w) {
      uint64_t free_bits = ~used_[w];
      if (w == (from >> 6)) free_bits &= ~uint64_t{0} << (from & 63);
      if (free_bits != 0)
        return w * 64 + static_cast<uint32_t>(std::countr_zero(free_bits));
    }
    return kNone;
  }

  uint64_t used_[kCodes / 64] = {};
  uint16_t prefix_[kCodes] = {};
  uint8_t suffix_[kCodes] = {};
  uint16_t children_[kCodes] = {};
  bool in_list_[kCodes] = {};
  std::vector<uint16_t> leaves_;
  std::vector<uint16_t> scratch_;
  uint32_t next_free_ = kFirstDynamic;
};

// Writes the string of code so that it ends just before buffer[end];
// returns its first index, or kNone for a freed or looping prefix chain.
uint32_t Expand(const CodeTable& table, uint32_t code, uint8_t* buffer,
                uint32_t end) {
  uint32_t p = end;
  while (code >= kFirstDynamic) {
    // Room for this byte and the final literal; a longer chain loops.
    if (p < 2 || !table.InUse(code)) return kNone;
    buffer[--p] = table.Suffix(code);
    code = table.Prefix(code);
  }
  if (code == kControl || p == 0) return kNone;
  buffer[--p] = static_cast<uint8_t>(code);
  return p;
}

}  // namespace

platform::Status Unshrink(int64_t size, const ByteSource& source,
                          const ByteSink& sink) {
  if (size <= 0) return platform::Status::Ok();
  BitReader in(source);
  OutputWindow out(sink, size);
  auto table = std::make_unique<CodeTable>();
  std::vector<uint8_t> buffer(kStringBuffer);

  uint32_t code = 0;
  if (!in.Read(kMinWidth, &code)) return Truncated();
  if (code > 255) return Corrupt("shrunk data start with a non-byte code");
  out.Put(static_cast<uint8_t>(code));
  uint32_t prev = code;
  int width = kMinWidth;

  platform::Status status = platform::Status::Ok();
  while (!out.Full()) {
    if (!in.Read(width, &code)) {
      status = Truncated();
      break;
    }
    if (code == kControl) {
      uint32_t sub = 0;
      if (!in.Read(width, &sub)) {
        status = Truncated();
        break;
      }
      if (sub == 1 && width < kMaxWidth) {
        ++width;
      } else if (sub == 2) {
        table->PartialClear();
      } else {
        status = Corrupt(sub == 1 ? "shrunk code width beyond 13 bits"
                                  : "unknown shrunk control code");
        break;
      }
      continue;
    }
    const uint32_t next = table->NextFree();
    if (next == kNone) {
      status = Corrupt("shrunk code table full without a clear");
      break;
    }
    uint32_t start;
    if (code < kControl || table->InUse(code)) {
      start = Expand(*table, code, buffer.data(), kStringBuffer);
    } else if (code == next) {
      // The code about to be created: the previous string plus its own
      // first byte.
      start = Expand(*table, prev, buffer.data(), kStringBuffer - 1);
      if (start != kNone) buffer[kStringBuffer - 1] = buffer[start];
    } else {
      start = kNone;
    }
    if (start == kNone) {
      status = Corrupt("shrunk code not in the table");
      break;
    }
    table->Create(prev, buffer[start]);
    out.Append(buffer.data() + start, kStringBuffer - start);
    prev = code;
  }
  out.Flush();
  return status;
}

}  // namespace archive::internal
