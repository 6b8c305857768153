// ChunkedArray: a growable array kept in fixed chunks of kChunkItems
// elements. Growing never moves what is stored, so a large array is written
// to fresh memory once, where a vector's doublings copy every element into
// new memory again and again; references stay valid until the element is
// removed. Elements must be trivially destructible: a removed one stays
// constructed in its chunk until the chunk goes.
#ifndef CONTAINER_INTERNAL_CHUNKED_ARRAY_H_
#define CONTAINER_INTERNAL_CHUNKED_ARRAY_H_

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

namespace container::internal {

template <typename T, size_t kChunkItems>
class ChunkedArray {
  static_assert(std::is_trivially_destructible_v<T>);
  static_assert(kChunkItems > 0);

 public:
  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T& operator[](size_t i) { return chunks_[i / kChunkItems][i % kChunkItems]; }
  const T& operator[](size_t i) const {
    return chunks_[i / kChunkItems][i % kChunkItems];
  }
  T& back() { return (*this)[size_ - 1]; }
  const T& back() const { return (*this)[size_ - 1]; }

  void push_back(const T& value) {
    if (size_ == chunks_.size() * kChunkItems) {
      chunks_.push_back(std::make_unique<T[]>(kChunkItems));
    }
    (*this)[size_++] = value;
  }
  void pop_back() { --size_; }
  // Appends copies of value up to n elements, or drops those past n.
  void resize(size_t n, const T& value) {
    if (n < size_) size_ = n;
    while (size_ < n) push_back(value);
  }
  void clear() {
    chunks_.clear();
    size_ = 0;
  }

 private:
  std::vector<std::unique_ptr<T[]>> chunks_;
  size_t size_ = 0;
};

}  // namespace container::internal

#endif  // CONTAINER_INTERNAL_CHUNKED_ARRAY_H_
