#include "container/internal/ppmd_sub_allocator.h"

namespace container::internal {

// Neither the exact list nor the gap could serve class c: hand over the
// reserve (once per model lifetime), then cut the block from the smallest
// larger class that has a free block.
uint32_t PpmdSubAllocator::AllocUnitsRare(int c) {
  if (reserve_available_) {
    reserve_available_ = false;
    for (uint32_t b = 0; b < kPpmdReserveBlocks; ++b) {
      Push(kPpmdClassCount - 1, UnitRef(b * kPpmdReserveBlockUnits));
    }
  }
  int j = c + 1;
  while (j < kPpmdClassCount && free_[j] == 0) ++j;
  if (j == kPpmdClassCount) return 0;
  const uint32_t r = Pop(j);
  Split(r, j, c);
  return r;
}

// Keeps the first units of class to_class; the remainder goes to at most two
// lists: the class just below it when it is not a class size itself, then
// the 1, 2 or 3 units left.
void PpmdSubAllocator::Split(uint32_t ref, int from_class, int to_class) {
  uint32_t d = kPpmdClassUnits[from_class] - kPpmdClassUnits[to_class];
  uint32_t rest = ref + kPpmdClassUnits[to_class] * kPpmdUnitSize;
  int i = kPpmdClassOf[d];
  if (kPpmdClassUnits[i] != d) {
    --i;
    Push(i, rest);
    rest += kPpmdClassUnits[i] * kPpmdUnitSize;
    d -= kPpmdClassUnits[i];
  }
  Push(kPpmdClassOf[d], rest);
}

}  // namespace container::internal
