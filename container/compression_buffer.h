// BlockBuffer: the heap block that the packing and unpacking functions
// allocate for their output and hand to the caller. Only the count of bytes
// that the function reports (its OutSize) is meaningful; the allocated length
// may be larger. Move-only; frees its memory when destroyed.
#ifndef CONTAINER_COMPRESSION_BUFFER_H_
#define CONTAINER_COMPRESSION_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

namespace container {

class BlockBuffer {
 public:
  BlockBuffer() = default;
  ~BlockBuffer() { std::free(data_); }
  BlockBuffer(const BlockBuffer&) = delete;
  BlockBuffer& operator=(const BlockBuffer&) = delete;
  BlockBuffer(BlockBuffer&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)) {}
  BlockBuffer& operator=(BlockBuffer&& other) noexcept {
    if (this != &other) {
      std::free(data_);
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  // Allocated length in bytes.
  size_t size() const { return size_; }

  // Changes the allocated length, keeping the first min(old, n) bytes; new
  // bytes are uninitialised. A length of 0 frees the memory. False (and the
  // buffer unchanged) when the memory cannot be had.
  [[nodiscard]] bool Resize(size_t n) {
    if (n == 0) {
      Reset();
      return true;
    }
    void* p = std::realloc(data_, n);
    if (p == nullptr) return false;
    data_ = static_cast<uint8_t*>(p);
    size_ = n;
    return true;
  }

  void Reset() {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
  }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

}  // namespace container

#endif  // CONTAINER_COMPRESSION_BUFFER_H_
