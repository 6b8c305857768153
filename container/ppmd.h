// PPMd (variant G) block compression for the compressed container streams
// (compression codes 6, 3 and 4: order 3 / 10 MB, order 5 / 25 MB,
// order 13 / 50 MB).
//
// Packed form of one block:
//   block  := header coder-output
//   header := u32 little-endian: bits 0-3 order - 1, bits 4-11 model memory
//             in MB - 1, bits 12-15 = 6 (variant "G"), bits 16-31 = 0
//   coder-output := range-coder bytes of every input byte, then the end
//             marker, then the four bytes of the coder's LOW register
// The reader takes order and memory from the header, never from the code.
//
// Model memory. Each call builds its model afresh (no state survives a call
// and nothing is shared between threads), but the model heap itself is
// reused: the calls without a workspace argument use one PpmdWorkspace per
// thread (thread_local), which keeps the largest heap it has needed, up to
// kPpmdCachedHeapLimitMb; a larger heap (only a foreign header can ask for
// one) is released at the end of the call. Callers that want to own the
// memory pass their own PpmdWorkspace.
#ifndef CONTAINER_PPMD_H_
#define CONTAINER_PPMD_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace container {

inline constexpr int32_t kPpmdHeaderSize = 4;
inline constexpr uint32_t kPpmdVariantG = 6;
inline constexpr int kPpmdMinOrder = 2;  // variant G cannot run at order 1
inline constexpr int kPpmdMaxOrder = 16;
inline constexpr int kPpmdMinMemoryMb = 1;
inline constexpr int kPpmdMaxMemoryMb = 256;
inline constexpr int kPpmdCachedHeapLimitMb = 64;

struct PpmdSetting {
  int order;
  int memory_mb;
};

// The three settings of the container's compression codes.
inline constexpr PpmdSetting kPpmdFast = {3, 10};      // code 6
inline constexpr PpmdSetting kPpmdNormal = {5, 25};    // code 3
inline constexpr PpmdSetting kPpmdMaximal = {13, 50};  // code 4

// Setting packed for a compression code (6, 3, 4); nullopt for any other
// code. Unpacking never needs it: the header names the setting.
constexpr std::optional<PpmdSetting> PpmdSettingForCode(int code) {
  switch (code) {
    case 6:
      return kPpmdFast;
    case 3:
      return kPpmdNormal;
    case 4:
      return kPpmdMaximal;
    default:
      return std::nullopt;
  }
}

// Output buffer the container writer gives the packer for size input bytes:
// size + size / 20 + 50. Random data packs to about 2.4 % more than its
// size, well inside it.
constexpr int64_t PpmdPackCapacity(int64_t size) {
  return size + size / 20 + 50;
}

// Header word for order (1..16) and memory_mb (1..256): 0x6092, 0x6184 and
// 0x631C for the three settings above.
constexpr uint32_t PpmdHeaderWord(int order, int memory_mb) {
  return static_cast<uint32_t>(order - 1) |
         (static_cast<uint32_t>(memory_mb - 1) << 4) | (kPpmdVariantG << 12);
}
static_assert(PpmdHeaderWord(3, 10) == 0x6092);
static_assert(PpmdHeaderWord(5, 25) == 0x6184);
static_assert(PpmdHeaderWord(13, 50) == 0x631C);

struct PpmdHeader {
  int order = 0;
  int memory_mb = 0;
};

// Reads the header word at data[0..3]. False when size < 4, when bits 12-31
// are not exactly 6 (variant G, upper half zero), or when the order is below
// kPpmdMinOrder.
bool ParsePpmdHeader(const uint8_t* data, size_t size, PpmdHeader* header);

// Reusable model memory for PPMd calls. Not thread-safe: one call at a time
// per workspace. Holds at most one heap (the largest needed so far that does
// not exceed kPpmdCachedHeapLimitMb).
class PpmdWorkspace {
 public:
  PpmdWorkspace();
  ~PpmdWorkspace();
  PpmdWorkspace(const PpmdWorkspace&) = delete;
  PpmdWorkspace& operator=(const PpmdWorkspace&) = delete;

  // Frees the cached heap.
  void Release();
  // Bytes held between calls.
  size_t cached_bytes() const { return capacity_; }
  // Number of heap allocations made so far (for tests and benchmarks).
  int64_t allocations() const { return allocations_; }
  // Largest model memory an unpack accepts from a header (default: the
  // format's limit of 256 MB). The heap is sized by the header, so a caller
  // reading untrusted blocks may lower it; packing is not affected.
  void set_unpack_memory_limit_mb(int mb) { unpack_limit_mb_ = mb; }
  int unpack_memory_limit_mb() const { return unpack_limit_mb_; }
  // Model restarts (memory ran out) in the last call.
  int last_restarts() const { return last_restarts_; }
  // Packed bytes after the header that the last unpack read.
  size_t last_consumed() const { return last_consumed_; }

  // Heap buffer of at least bytes, or nullptr when it cannot be allocated.
  // Internal to the codec.
  uint8_t* Acquire(size_t bytes);
  // Ends a call: drops a heap above the cache limit.
  void EndCall();
  void set_last_restarts(int n) { last_restarts_ = n; }
  void set_last_consumed(size_t n) { last_consumed_ = n; }

 private:
  std::unique_ptr<uint8_t[]> buffer_;
  size_t capacity_ = 0;
  int64_t allocations_ = 0;
  int last_restarts_ = 0;
  size_t last_consumed_ = 0;
  int unpack_limit_mb_ = kPpmdMaxMemoryMb;
};

// Packs size bytes of data into dest (dest_size bytes): header word, then
// the coder output. Returns the packed size (4 + coder bytes), or 0 when the
// order or memory is out of range (order 2..16, 1..256 MB), the model memory
// cannot be allocated, or the packed form would not fit in dest_size bytes;
// nothing is ever written past dest + dest_size. The container writer gives
// dest_size = size + size / 20 + 50.
int32_t PpmdPackBuffer(const uint8_t* data, int32_t size, uint8_t* dest,
                       int32_t dest_size, int order, int memory_mb);
int32_t PpmdPackBuffer(PpmdWorkspace& workspace, const uint8_t* data,
                       int32_t size, uint8_t* dest, int32_t dest_size,
                       int order, int memory_mb);

// Unpacks a packed block of size bytes into dest (dest_size bytes, the
// expected unpacked size). Returns the number of bytes produced when the
// stream's end marker is met, which the caller compares with the expected
// size. Returns 0 when the header is not variant G (see ParsePpmdHeader),
// names more model memory than the workspace's unpack limit, the model
// memory cannot be allocated, the stream holds more bytes than
// dest_size (writing stops at dest + dest_size), or the coder meets an
// impossible interval. Reading past the end of data behaves as if every
// further byte were all one bits; the output is bounded by dest_size, so a
// damaged stream can neither overrun nor run on without end. *too_long
// (when given) tells whether a 0 was for a stream holding more bytes than
// dest_size.
int32_t PpmdUnpackBuffer(const uint8_t* data, int32_t size, uint8_t* dest,
                         int32_t dest_size, bool* too_long = nullptr);
int32_t PpmdUnpackBuffer(PpmdWorkspace& workspace, const uint8_t* data,
                         int32_t size, uint8_t* dest, int32_t dest_size,
                         bool* too_long = nullptr);

// Frees the calling thread's cached model heap.
void PpmdReleaseThreadCache();

}  // namespace container

#endif  // CONTAINER_PPMD_H_
