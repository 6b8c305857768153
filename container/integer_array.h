// TIntegerArray: the container engine's growable array of signed 32-bit
// values (page lists and the like), with an item count and a capacity.
// Growing past the capacity doubles the grow delta (up to the maximum
// delta) and sets the capacity to the larger of the new count and capacity
// + delta; shrinking gives storage back (capacity := count) only when the
// spare room exceeds a shrink delta, which doubles the same way; a count of
// 0 frees everything.
//
// Failures: an index outside the items raises platform::EListError "List
// index out of bounds (%d)"; a sort whose partition step makes no progress
// raises "CFSEngine - Sorting error in TIntegerArray" (a guard: it cannot
// happen with the ordering used).
#ifndef CONTAINER_INTEGER_ARRAY_H_
#define CONTAINER_INTEGER_ARRAY_H_

#include <cstdint>
#include <vector>

#include "container/internal/array_growth.h"

namespace container {

class TIntegerArray {
 public:
  // initial_count: the capacity reserved at creation.
  explicit TIntegerArray(int32_t initial_count = 0, int32_t grow_delta = 16,
                         int32_t max_delta = 1024);

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  int32_t Capacity() const { return growth_.capacity(); }
  // New items are 0.
  void SetCount(int32_t count);
  int32_t Item(int32_t index) const;
  void SetItem(int32_t index, int32_t value);
  // The index of the new item.
  int32_t Add(int32_t value);
  // index 0..Count().
  void Insert(int32_t index, int32_t value);
  void Delete(int32_t index);
  // Takes the item at from out and puts it back at to.
  void Move(int32_t from, int32_t to);
  // Quicksort on the middle element; descending when ascending is False.
  void Sort(bool ascending = true);
  const std::vector<int32_t>& Items() const { return items_; }

 private:
  void CheckIndex(int32_t index, int32_t limit) const;
  // Sets the count, keeping the capacity bookkeeping.
  void Resize(int32_t new_count);
  void QuickSort(int32_t lo, int32_t hi, bool ascending);

  std::vector<int32_t> items_;
  internal::ArrayGrowth growth_;
};

}  // namespace container

#endif  // CONTAINER_INTEGER_ARRAY_H_
