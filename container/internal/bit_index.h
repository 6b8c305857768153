// A set of bit positions 0 .. Size() - 1 that finds the first set bit at or
// after a position, and the last one at or before a position, in a number
// of steps that grows with the logarithm (base 64) of the size: the bits
// are kept in 64-bit words, and above them levels of summary words whose
// bit w tells whether word w of the level below has a bit set.
//
// The free-space maps keep one per bitmap they search, so that finding a
// free extent or the highest page in use never walks the bitmap.
#ifndef CONTAINER_INTERNAL_BIT_INDEX_H_
#define CONTAINER_INTERNAL_BIT_INDEX_H_

#include <cstdint>
#include <vector>

namespace container::internal {

class BitIndex {
 public:
  int64_t Size() const { return size_; }
  // Sets the size; bits kept keep their values, new bits are clear.
  void Resize(int64_t size);
  // Resizes to bytes.size() * 8 bits, bit i being bit (i mod 8) of byte
  // i div 8, inverted when invert is set.
  void Assign(const std::vector<uint8_t>& bytes, bool invert);
  bool Get(int64_t i) const;
  // Positions outside 0 .. Size() - 1 are ignored.
  void Set(int64_t i, bool value);
  // The first set bit in from .. end - 1 (clipped to the size), or -1.
  int64_t NextSet(int64_t from, int64_t end) const;
  // The last set bit in 0 .. at (clipped to the size), or -1.
  int64_t PrevSet(int64_t at) const;

 private:
  // Recomputes every summary level from the bits.
  void BuildSummaries();

  int64_t size_ = 0;
  // levels_[0] holds the bits; levels_[k + 1] has bit w set when word w of
  // levels_[k] is not 0; the last level is one word.
  std::vector<std::vector<uint64_t>> levels_;
};

}  // namespace container::internal

#endif  // CONTAINER_INTERNAL_BIT_INDEX_H_
