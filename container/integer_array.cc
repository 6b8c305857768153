/*
 * Implements a growable array of 32-bit integers on top of a std::vector, with bounds-checked
 * access, insertion, deletion, moving and in-place quicksort. Every change of size goes through
 * Resize, which hands the vector and the growth policy to internal::ResizeItems. Out-of-range
 * indexes raise EListError carrying the offending index.
 */
#include "container/integer_array.h"

#include <algorithm>
#include <utility>

#include "container/container_messages.h"
#include "platform/base/errors.h"
#include "platform/text/string_utils.h"

namespace container {

TIntegerArray::TIntegerArray(int32_t initial_count, int32_t grow_delta,
                             int32_t max_delta)
    : growth_(initial_count, grow_delta, max_delta) {
  items_.reserve(static_cast<size_t>(growth_.capacity()));
}

void TIntegerArray::CheckIndex(int32_t index, int32_t limit) const {
  if (index < 0 || index >= limit) {
    throw platform::EListError(
        platform::Format(platform::kSListIndexError, {index}));
  }
}

void TIntegerArray::Resize(int32_t new_count) {
  internal::ResizeItems(items_, growth_, new_count);
}

void TIntegerArray::SetCount(int32_t count) {
  // A negative count goes through CheckIndex with limit 0 so it raises the usual index error; zero
  // and positive counts go straight to Resize.
  if (count < 0) CheckIndex(count, 0);
  Resize(count);
}

int32_t TIntegerArray::Item(int32_t index) const {
  CheckIndex(index, Count());
  return items_[static_cast<size_t>(index)];
}

void TIntegerArray::SetItem(int32_t index, int32_t value) {
  CheckIndex(index, Count());
  items_[static_cast<size_t>(index)] = value;
}

int32_t TIntegerArray::Add(int32_t value) {
  Resize(Count() + 1);
  items_.back() = value;
  return Count() - 1;
}

void TIntegerArray::Insert(int32_t index, int32_t value) {
  // The limit is Count() + 1, so index == Count() is accepted and appends.
  CheckIndex(index, Count() + 1);
  Resize(Count() + 1);
  // The new last slot is rotated to index, shifting the tail right; for example, [1,2,3] with
  // index 1 becomes [1,2,3,_] and then [1,_,2,3].
  std::rotate(items_.begin() + index, items_.end() - 1, items_.end());
  items_[static_cast<size_t>(index)] = value;
}

void TIntegerArray::Delete(int32_t index) {
  CheckIndex(index, Count());
  // Rotating moves the deleted element to the end, where the shrinking Resize drops it.
  std::rotate(items_.begin() + index, items_.begin() + index + 1, items_.end());
  Resize(Count() - 1);
}

void TIntegerArray::Move(int32_t from, int32_t to) {
  CheckIndex(from, Count());
  CheckIndex(to, Count());
  const int32_t value = items_[static_cast<size_t>(from)];
  items_.erase(items_.begin() + from);
  // The target was checked against the old count, so it is at most the shortened size and insert
  // stays in range.
  items_.insert(items_.begin() + to, value);
}

void TIntegerArray::Sort(bool ascending) {
  if (Count() > 1) QuickSort(0, Count() - 1, ascending);
}

void TIntegerArray::QuickSort(int32_t lo, int32_t hi, bool ascending) {
  auto before = [ascending](int32_t a, int32_t b) {
    return ascending ? a < b : a > b;
  };
  // Only the smaller side recurses, so stack depth stays near log2 of the range length.
  while (lo < hi) {
    const int32_t pivot = items_[static_cast<size_t>(lo + (hi - lo) / 2)];
    int32_t i = lo;
    int32_t j = hi;
    while (i <= j) {
      while (before(items_[static_cast<size_t>(i)], pivot)) ++i;
      while (before(pivot, items_[static_cast<size_t>(j)])) --j;
      if (i <= j) {
        std::swap(items_[static_cast<size_t>(i)],
                  items_[static_cast<size_t>(j)]);
        ++i;
        --j;
      }
    }
    // Throws if the partition left both ends unchanged, instead of looping on the same range
    // forever.
    if (i <= lo && j >= hi) throw platform::Exception(msg::kSortingError);
    // The smaller side by recursion, the larger one in this loop.
    if (j - lo < hi - i) {
      QuickSort(lo, j, ascending);
      lo = i;
    } else {
      QuickSort(i, hi, ascending);
      hi = j;
    }
  }
}

}  // namespace container
