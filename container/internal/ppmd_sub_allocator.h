// Model memory of the PPMd block codec: a sub-allocator over one heap of
// (megabytes x 2^20) bytes, cut into 12-byte units.
//
// Layout of the heap (unit indexes):
//   [0, 16384)        reserve: handed over once, as 128 blocks of 128 units,
//                     the first time the units area cannot serve a request
//   [16384, LO)       units area, grows upward (state arrays)
//   [LO, HI)          gap
//   [HI, U)           context area, grows downward (one-unit records)
// Freed blocks go to one of 38 last-in first-out lists by size class and are
// never merged. The model's allocation points (and so the points where it
// runs out of memory and restarts) depend on these rules exactly.
//
// References are 32-bit: ref = 12 + byte offset in the heap, so the heap's
// first unit (handed out from the reserve) has a non-zero reference and 0
// means "no object". The attached buffer holds 12 bytes in front of the heap
// so that ref 0 also maps to memory owned by the buffer.
//
// Failure: allocation functions return 0 when no block can be found; the
// model then restarts. Nothing here allocates from the process heap.
#ifndef CONTAINER_INTERNAL_PPMD_SUB_ALLOCATOR_H_
#define CONTAINER_INTERNAL_PPMD_SUB_ALLOCATOR_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace container::internal {

inline constexpr uint32_t kPpmdUnitSize = 12;
inline constexpr int kPpmdClassCount = 38;
inline constexpr uint32_t kPpmdReserveBlocks = 128;
inline constexpr uint32_t kPpmdReserveBlockUnits = 128;
inline constexpr uint32_t kPpmdReserveUnits =
    kPpmdReserveBlocks * kPpmdReserveBlockUnits;

// Units of each size class.
inline constexpr std::array<uint8_t, kPpmdClassCount> kPpmdClassUnits = {
    1,  2,  3,  4,  6,   8,   10,  12,  15,  18,  21,  24, 28,
    32, 36, 40, 44, 48,  52,  56,  60,  64,  68,  72,  76, 80,
    84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};

// Smallest class holding k units, k = 0..128 (entry 0 unused).
inline constexpr std::array<uint8_t, 129> kPpmdClassOf = [] {
  std::array<uint8_t, 129> t{};
  int c = 0;
  for (int k = 1; k <= 128; ++k) {
    while (kPpmdClassUnits[c] < k) ++c;
    t[k] = static_cast<uint8_t>(c);
  }
  return t;
}();
static_assert(kPpmdClassOf[5] == 4 && kPpmdClassOf[13] == 8 &&
              kPpmdClassOf[25] == 12 && kPpmdClassOf[128] == 37);

inline uint32_t PpmdLoad32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void PpmdStore32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint16_t PpmdLoad16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline void PpmdStore16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

class PpmdSubAllocator {
 public:
  // Bytes a buffer must hold for a heap of heap_bytes: the 12 bytes behind
  // ref 0, the heap, and a tail of slack so that even a state array read
  // through an inconsistent reference stays inside the buffer.
  static size_t BufferBytes(uint32_t heap_bytes) {
    return size_t{kPpmdUnitSize} + heap_bytes + kSlackBytes;
  }
  static constexpr size_t kSlackBytes = 256 * 6 + kPpmdUnitSize;

  // Uses buffer (BufferBytes(heap_bytes) bytes, caller-owned, contents
  // irrelevant) as the heap. heap_bytes / 12 must exceed the reserve.
  void Attach(uint8_t* buffer, uint32_t heap_bytes) {
    base_ = buffer;
    std::memset(base_, 0, kPpmdUnitSize);
    end_ref_ = (heap_bytes / kPpmdUnitSize + 1) * kPpmdUnitSize;
  }

  // Empties the lists and restores the two areas and the reserve.
  void Start() {
    free_.fill(0);
    lo_ = (kPpmdReserveUnits + 1) * kPpmdUnitSize;
    hi_ = end_ref_;
    reserve_available_ = true;
  }

  uint8_t* Ptr(uint32_t ref) const { return base_ + ref; }

  // One unit for a context record: from the top of the gap when it is not
  // empty, otherwise as a unit allocation.
  uint32_t AllocContext() {
    if (hi_ != lo_) {
      hi_ -= kPpmdUnitSize;
      return hi_;
    }
    return AllocUnits(1);
  }

  // A whole block of the class of k units (1 <= k <= 128), or 0.
  uint32_t AllocUnits(uint32_t k) {
    const int c = kPpmdClassOf[k];
    if (free_[c] != 0) return Pop(c);
    const uint32_t bytes = kPpmdClassUnits[c] * kPpmdUnitSize;
    if (hi_ - lo_ >= bytes) {
      const uint32_t r = lo_;
      lo_ += bytes;
      return r;
    }
    return AllocUnitsRare(c);
  }

  // Grows a block of n units to hold n + 1; 0 when that fails (the old block
  // stays in use then).
  uint32_t ExpandUnits(uint32_t ref, uint32_t n) {
    const int c0 = kPpmdClassOf[n];
    if (c0 == kPpmdClassOf[n + 1]) return ref;
    const uint32_t fresh = AllocUnits(n + 1);
    if (fresh == 0) return 0;
    std::memcpy(Ptr(fresh), Ptr(ref), kPpmdClassUnits[c0] * kPpmdUnitSize);
    Push(c0, ref);
    return fresh;
  }

  // Shrinks a block of n0 units to n1 < n0 units; never fails.
  uint32_t ShrinkUnits(uint32_t ref, uint32_t n0, uint32_t n1) {
    const int c0 = kPpmdClassOf[n0];
    const int c1 = kPpmdClassOf[n1];
    if (c0 == c1) return ref;
    if (free_[c1] != 0) {
      const uint32_t fresh = Pop(c1);
      std::memcpy(Ptr(fresh), Ptr(ref), kPpmdClassUnits[c1] * kPpmdUnitSize);
      Push(c0, ref);
      return fresh;
    }
    Split(ref, c0, c1);
    return ref;
  }

  void FreeUnits(uint32_t ref, uint32_t n) { Push(kPpmdClassOf[n], ref); }

  // Test views.
  uint32_t lo_ref() const { return lo_; }
  uint32_t hi_ref() const { return hi_; }
  bool reserve_available() const { return reserve_available_; }
  uint32_t ListHead(int c) const { return free_[c]; }
  static uint32_t UnitRef(uint32_t unit) { return (unit + 1) * kPpmdUnitSize; }

 private:
  void Push(int c, uint32_t ref) {
    PpmdStore32(Ptr(ref), free_[c]);
    free_[c] = ref;
  }
  uint32_t Pop(int c) {
    const uint32_t r = free_[c];
    free_[c] = PpmdLoad32(Ptr(r));
    return r;
  }
  uint32_t AllocUnitsRare(int c);
  void Split(uint32_t ref, int from_class, int to_class);

  uint8_t* base_ = nullptr;
  uint32_t end_ref_ = 0;
  uint32_t lo_ = 0;
  uint32_t hi_ = 0;
  bool reserve_available_ = true;
  std::array<uint32_t, kPpmdClassCount> free_{};
};

}  // namespace container::internal

#endif  // CONTAINER_INTERNAL_PPMD_SUB_ALLOCATOR_H_
