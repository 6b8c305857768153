// A buffer for moving bytes in pieces: sized by the bytes to move, at most
// one piece, and left uninitialised (every use reads into it before it
// reads from it), so that a short entry does not pay for a whole piece.
#ifndef ARCHIVE_INTERNAL_PIECE_BUFFER_H_
#define ARCHIVE_INTERNAL_PIECE_BUFFER_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace archive::internal {

class PieceBuffer {
 public:
  // Room for min(bytes, max_piece) bytes, at least 1. bytes may come from
  // a damaged header: max_piece bounds the allocation.
  PieceBuffer(int64_t bytes, int32_t max_piece)
      : size_(static_cast<int32_t>(
            std::clamp<int64_t>(bytes, 1, std::max(max_piece, 1)))),
        data_(std::make_unique_for_overwrite<uint8_t[]>(
            static_cast<size_t>(size_))) {}

  uint8_t* data() { return data_.get(); }
  int32_t size() const { return size_; }

 private:
  int32_t size_;
  std::unique_ptr<uint8_t[]> data_;
};

}  // namespace archive::internal

#endif  // ARCHIVE_INTERNAL_PIECE_BUFFER_H_
