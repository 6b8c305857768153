// TSortedPtrArray: pairs of a signed 32-bit key and a pointer, kept in
// ascending key order (an equal key goes behind its equals), with the
// storage rules of TIntegerArray and a key counter that starts at -1
// (NextKey increments it and returns the new value, so the first key is 0).
// The array does not own what the pointers point to.
//
// Failures: Delete raises "TSortedPtrArray.Delete - no elements in array!"
// on an empty array and "TSortedPtrArray.Delete - element not found, key =
// K, itemCount = N!" for a missing key; an index outside the items raises
// platform::EListError "List index out of bounds (%d)".
#ifndef CONTAINER_SORTED_PTR_ARRAY_H_
#define CONTAINER_SORTED_PTR_ARRAY_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "container/container_messages.h"
#include "container/internal/array_growth.h"
#include "platform/base/errors.h"
#include "platform/text/string_utils.h"

namespace container {

template <typename T>
class TSortedPtrArray {
 public:
  explicit TSortedPtrArray(int32_t initial_count = 0, int32_t grow_delta = 16,
                           int32_t max_delta = 1024)
      : growth_(initial_count, grow_delta, max_delta) {
    items_.reserve(static_cast<size_t>(growth_.capacity()));
  }

  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  int32_t Capacity() const { return growth_.capacity(); }
  // Cuts the array to count pairs (a larger count adds nothing).
  void SetCount(int32_t count) {
    if (count < 0) CheckIndex(count, 0);
    if (count < Count()) Resize(count);
  }
  int32_t KeyAt(int32_t index) const {
    CheckIndex(index, Count());
    return items_[static_cast<size_t>(index)].key;
  }
  T* PointerAt(int32_t index) const {
    CheckIndex(index, Count());
    return items_[static_cast<size_t>(index)].pointer;
  }
  // The index of a pair with key, or -1.
  int32_t Find(int32_t key) const {
    auto it = LowerBound(key);
    if (it == items_.end() || it->key != key) return -1;
    return static_cast<int32_t>(it - items_.begin());
  }
  // The pointer stored under key, or nullptr.
  T* Get(int32_t key) const {
    const int32_t at = Find(key);
    return at < 0 ? nullptr : items_[static_cast<size_t>(at)].pointer;
  }
  // Inserts at the ordered position; returns the index.
  int32_t Add(int32_t key, T* pointer) {
    const auto at =
        std::upper_bound(items_.begin(), items_.end(), key,
                         [](int32_t k, const Pair& p) { return k < p.key; });
    const auto index = at - items_.begin();
    Resize(Count() + 1);
    std::rotate(items_.begin() + index, items_.end() - 1, items_.end());
    items_[static_cast<size_t>(index)] = Pair{key, pointer};
    return static_cast<int32_t>(index);
  }
  void DeleteAt(int32_t index) {
    CheckIndex(index, Count());
    std::rotate(items_.begin() + index, items_.begin() + index + 1,
                items_.end());
    Resize(Count() - 1);
  }
  void Delete(int32_t key) {
    if (items_.empty()) throw platform::Exception(msg::kSortedDeleteEmpty);
    const int32_t at = Find(key);
    if (at < 0) {
      throw platform::Exception(msg::kSortedDeleteMissing +
                                std::to_string(key) + msg::kSortedDeleteCount +
                                std::to_string(Count()) + "!");
    }
    DeleteAt(at);
  }
  int32_t NextKey() { return ++key_counter_; }

 private:
  struct Pair {
    int32_t key = 0;
    T* pointer = nullptr;
  };

  typename std::vector<Pair>::const_iterator LowerBound(int32_t key) const {
    return std::lower_bound(items_.begin(), items_.end(), key,
                            [](const Pair& p, int32_t k) { return p.key < k; });
  }
  static void CheckIndex(int32_t index, int32_t limit) {
    if (index < 0 || index >= limit) {
      throw platform::EListError(
          platform::Format(platform::kSListIndexError, {index}));
    }
  }
  void Resize(int32_t new_count) {
    internal::ResizeItems(items_, growth_, new_count);
  }

  std::vector<Pair> items_;
  internal::ArrayGrowth growth_;
  int32_t key_counter_ = -1;
};

}  // namespace container

#endif  // CONTAINER_SORTED_PTR_ARRAY_H_
