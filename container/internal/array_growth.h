// Storage bookkeeping shared by the engine's growable arrays: a capacity
// that grows by a delta which doubles at each growth (up to a maximum), and
// that is given back on shrinking only when the spare room exceeds a shrink
// delta, which doubles the same way.
#ifndef CONTAINER_INTERNAL_ARRAY_GROWTH_H_
#define CONTAINER_INTERNAL_ARRAY_GROWTH_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace container::internal {

class ArrayGrowth {
 public:
  ArrayGrowth(int32_t initial_capacity, int32_t grow_delta, int32_t max_delta)
      : capacity_(std::max(initial_capacity, 0)),
        grow_delta_(std::max(grow_delta, 1)),
        shrink_delta_(grow_delta_),
        max_delta_(std::max(max_delta, grow_delta_)) {}

  int32_t capacity() const { return capacity_; }

  // The capacity for a count going from old_count to new_count (>= 0).
  int32_t Resize(int32_t old_count, int32_t new_count) {
    if (new_count == 0) {
      capacity_ = 0;
    } else if (new_count > capacity_) {
      grow_delta_ = Doubled(grow_delta_);
      const int64_t grown = int64_t{capacity_} + grow_delta_;
      capacity_ = static_cast<int32_t>(
          std::min<int64_t>(std::max<int64_t>(new_count, grown), INT32_MAX));
    } else if (new_count < old_count && capacity_ - new_count > shrink_delta_) {
      shrink_delta_ = Doubled(shrink_delta_);
      capacity_ = new_count;
    }
    return capacity_;
  }

 private:
  int32_t Doubled(int32_t delta) const {
    return delta > max_delta_ / 2 ? max_delta_ : delta * 2;
  }

  int32_t capacity_;
  int32_t grow_delta_;
  int32_t shrink_delta_;
  int32_t max_delta_;
};

// Sets the size of items to new_count (new items value-initialised),
// taking or giving back storage as growth decides.
template <typename V>
void ResizeItems(std::vector<V>& items, ArrayGrowth& growth,
                 int32_t new_count) {
  const size_t capacity = static_cast<size_t>(
      growth.Resize(static_cast<int32_t>(items.size()), new_count));
  if (capacity < items.capacity()) {
    items.resize(static_cast<size_t>(new_count));
    items.shrink_to_fit();
  } else {
    items.reserve(capacity);
    items.resize(static_cast<size_t>(new_count));
  }
}

}  // namespace container::internal

#endif  // CONTAINER_INTERNAL_ARRAY_GROWTH_H_
