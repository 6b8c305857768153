// Test support: the compressed stream layout written through on every call.
// WriteThroughStream packs and stores every block a Write or SetSize
// reaches at once (the last block included) and rewrites the stream header
// each time, which is the stored form TCFSAdvancedFileStream must reproduce
// once it has been flushed. It only writes (Read returns 0) and trusts the
// stored form it opens (test files only).
#ifndef CONTAINER_INTERNAL_WRITE_THROUGH_STREAM_TEST_SUPPORT_H_
#define CONTAINER_INTERNAL_WRITE_THROUGH_STREAM_TEST_SUPPORT_H_

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "container/checksum.h"
#include "container/compression.h"
#include "container/container_file_system.h"
#include "container/container_format.h"
#include "container/container_stream.h"
#include "platform/base/little_endian.h"
#include "platform/class_library/stream.h"

namespace container::test_util {

// Keeps the stream header and the chain of block records in memory. Each Write and SetSize stores
// the blocks it affects and rewrites the header at once. position_ may lie past size_ until the
// next Write fills the gap with zeros.
class WriteThroughStream : public platform::TStream {
 public:
  // mode kModeCreate makes a new compressed file of type compression_type;
  // any other mode opens an existing compressed one.
  WriteThroughStream(TContainerFileSystem* fs, const std::string& name,
                     int32_t mode, uint8_t compression_type = 0)
      : user_(std::make_unique<TCFSUserFileStream>(fs, name, mode)) {
    // A new stream gets a zeroed header with block count 0 and is cut back to just that header. It
    // then takes the same reading path as an existing one.
    if (IsCreateMode(mode)) {
      header_.fill(0);
      platform::StoreLe32(header_.data() + kShSignatureOffset,
                          kStreamSignature);
      platform::StoreLeI32(header_.data() + kShBlockSizeOffset,
                           CompressionBlockSize(compression_type));
      platform::StoreLe32(header_.data() + kShHeaderMarkOffset,
                          kStreamHeaderMark);
      header_[kShCompressionTypeOffset] = compression_type;
      WriteHeader();
      user_->SetSize(kStreamHeaderSize);
    }
    user_->SetPosition(0);
    user_->ReadBuffer(header_.data(), kStreamHeaderSize);
    type_ = header_[kShCompressionTypeOffset];
    bs_ = platform::LoadLeI32(header_.data() + kShBlockSizeOffset);
    int64_t offset = kStreamHeaderSize;
    const int32_t count =
        platform::LoadLeI32(header_.data() + kShBlockCountOffset);
    // Blocks are found by following next_offset links from just after the stream header. Each
    // record keeps the offset of its own block header, and size_ becomes the sum of the unpacked
    // sizes.
    for (int32_t i = 0; i < count; ++i) {
      uint8_t head[kBlockHeaderSize];
      user_->SetPosition(offset);
      user_->ReadBuffer(head, kBlockHeaderSize);
      TCFSAdvancedFileStream::Block b;
      b.stored_size = platform::LoadLeI32(head + kBhStoredSizeOffset);
      b.unpacked_size = platform::LoadLeI32(head + kBhUnpackedSizeOffset);
      b.checksum = platform::LoadLe32(head + kBhChecksumOffset);
      b.next_offset = platform::LoadLe32(head + kBhNextOffsetOffset);
      b.offset = offset;
      size_ += b.unpacked_size;
      blocks_.push_back(b);
      offset = b.next_offset;
    }
  }

  int32_t Read(void*, int32_t) override { return 0; }
  int64_t Size() override { return size_; }

  int64_t Seek(int64_t offset, platform::TSeekOrigin origin) override {
    int64_t target = offset;
    if (origin == platform::TSeekOrigin::soCurrent) target += position_;
    if (origin == platform::TSeekOrigin::soEnd) target += size_;
    position_ = std::max<int64_t>(target, 0);
    return position_;
  }

  int32_t Write(const void* buffer, int32_t count) override {
    if (count <= 0) return 0;
    // SetSize zero-fills the gap and leaves position_ at the old end, so the write position is
    // restored afterwards.
    if (position_ > size_) {
      const int64_t target = position_;
      SetSize(target);
      position_ = target;
    }
    const auto* in = static_cast<const uint8_t*>(buffer);
    const int64_t write_pos = position_;
    // Blocks the write touches: with bs_ 4096, 200 bytes at 4000 give first 0 and last 4199 / 4096
    // = 1.
    const int64_t first = write_pos / bs_;
    const int64_t last = (write_pos + count - 1) / bs_;
    const int64_t last_existing = static_cast<int64_t>(blocks_.size()) - 1;
    bool relayout = last > last_existing;
    if (relayout) blocks_.resize(static_cast<size_t>(last + 1));
    if (size_ == 0) blocks_[0].offset = kStreamHeaderSize;
    size_ = std::max<int64_t>(size_, write_pos + count);
    position_ += count;
    std::vector<std::pair<size_t, std::vector<uint8_t>>> packs;
    const int64_t table = static_cast<int64_t>(blocks_.size());
    // Without relayout only blocks first..last are repacked. Once relayout is set, the loop runs
    // to the end of the table, because every later block moves.
    for (int64_t r = first; r < table && (relayout || r <= last); ++r) {
      std::vector<uint8_t> data;
      // Existing blocks are unpacked and padded to bs_; new blocks start as zeros.
      if (r <= last_existing) data = Load(static_cast<size_t>(r));
      data.resize(static_cast<size_t>(bs_), 0);
      if (r <= last) {
        const int64_t start = r * bs_;
        const int64_t from = std::max(write_pos, start);
        const int64_t to = std::min(write_pos + count, start + bs_);
        std::memcpy(data.data() + (from - start), in + (from - write_pos),
                    static_cast<size_t>(to - from));
      }
      const bool file_last = r == table - 1;
      // Only the last block of the stream may be short: with size_ 5000 and bs_ 4096 it holds 5000
      // % 4096 = 904 bytes.
      int32_t unpacked = bs_;
      if (file_last && size_ % bs_ != 0) {
        unpacked = static_cast<int32_t>(size_ % bs_);
      }
      auto& b = blocks_[static_cast<size_t>(r)];
      const int32_t old_stored = b.stored_size;
      packs.emplace_back(static_cast<size_t>(r),
                         Pack(data.data(), unpacked, b));
      // Where this block's header goes. Later blocks follow their predecessor's next_offset, which
      // an earlier round of this loop may already have changed.
      const int64_t base =
          r == 0 ? blocks_[0].offset : int64_t{blocks_[r - 1].next_offset};
      // A block that packs larger than before no longer fits its slot, so it and every later block
      // are placed again.
      if (b.stored_size > old_stored) relayout = true;
      // A block that packs no larger keeps its next_offset, so the blocks after it stay where they
      // are.
      if (file_last || relayout) {
        b.next_offset =
            static_cast<uint32_t>(base + kBlockHeaderSize + b.stored_size);
      }
    }
    if (relayout) {
      for (size_t i = 1; i < blocks_.size(); ++i) {
        blocks_[i].offset = blocks_[i - 1].next_offset;
      }
    }
    // All Loads happen in the loop before any Store, and offsets are final by now, so a moved
    // block cannot overwrite packed bytes still to be read.
    for (const auto& [index, packed] : packs) Store(blocks_[index], packed);
    platform::StoreLeI32(header_.data() + kShBlockCountOffset,
                         static_cast<int32_t>(blocks_.size()));
    WriteHeader();
    return count;
  }

  void SetSize(int64_t new_size) override {
    new_size = std::max<int64_t>(new_size, 0);
    // An unchanged size writes nothing, not even the header.
    if (new_size == size_) return;
    if (new_size > size_) {
      position_ = size_;
      // Growth appends zeros from the old end in chunks of at most bs_, each through Write. Going
      // from 100 to 9000 with bs_ 4096 writes 4096, 4096 and then 708 bytes.
      const int64_t extend = new_size - size_;
      std::vector<uint8_t> zeros(
          static_cast<size_t>(std::min<int64_t>(extend, bs_)), 0);
      for (int64_t left = extend; left > 0;) {
        const int32_t n =
            static_cast<int32_t>(std::min<int64_t>(left, zeros.size()));
        Write(zeros.data(), n);
        left -= n;
      }
      return;
    }
    // k whole blocks are kept and a partial block of r bytes is repacked. New size 5000 with bs_
    // 4096 gives k 1 and r 904: block 0 stays and block 1 is repacked with 904 bytes.
    const int64_t k = new_size / bs_;
    const int64_t r = new_size % bs_;
    std::vector<uint8_t> packed;
    if (r > 0) {
      const std::vector<uint8_t> data = Load(static_cast<size_t>(k));
      packed = Pack(data.data(), static_cast<int32_t>(r),
                    blocks_[static_cast<size_t>(k)]);
    }
    blocks_.resize(static_cast<size_t>(k + (r > 0 ? 1 : 0)));
    platform::StoreLeI32(header_.data() + kShBlockCountOffset,
                         static_cast<int32_t>(blocks_.size()));
    WriteHeader();
    if (r > 0) {
      auto& b = blocks_[static_cast<size_t>(k)];
      // The underlying file is cut at the kept last block's header. The repacked block is then
      // stored there, with next_offset just past its bytes.
      user_->SetSize(b.offset);
      b.next_offset =
          static_cast<uint32_t>(b.offset + kBlockHeaderSize + b.stored_size);
      Store(b, packed);
    }
    size_ = new_size;
    position_ = std::min(position_, size_);
  }

 private:
  void WriteHeader() {
    user_->SetPosition(0);
    user_->WriteBuffer(header_.data(), kStreamHeaderSize);
  }

  // Unpacks one block from the bytes after its block header; throws std::runtime_error when it
  // does not unpack.
  std::vector<uint8_t> Load(size_t index) {
    const auto& b = blocks_[index];
    std::vector<uint8_t> packed(static_cast<size_t>(b.stored_size));
    user_->SetPosition(b.offset + kBlockHeaderSize);
    user_->ReadBuffer(packed.data(), b.stored_size);
    BlockBuffer out;
    int32_t out_size = b.unpacked_size;
    if (!DecompressBlock(packed.data(), b.stored_size, &out, type_,
                         &out_size)) {
      throw std::runtime_error("reference block does not unpack");
    }
    return std::vector<uint8_t>(out.data(), out.data() + out_size);
  }

  // Sets b's unpacked_size, a CRC-16 of the raw bytes seeded with 0, and stored_size, and returns
  // the packed bytes.
  std::vector<uint8_t> Pack(const uint8_t* data, int32_t size,
                            TCFSAdvancedFileStream::Block& b) {
    b.unpacked_size = size;
    b.checksum = ComputeCrc16(0, data, size);
    BlockBuffer out;
    int32_t out_size = 0;
    if (!CompressBlock(data, size, &out, type_, &out_size)) {
      throw std::runtime_error("reference block does not pack");
    }
    b.stored_size = out_size;
    return std::vector<uint8_t>(out.data(), out.data() + out_size);
  }

  // The block header is stored little-endian at b.offset, with the packed bytes directly after it.
  void Store(const TCFSAdvancedFileStream::Block& b,
             const std::vector<uint8_t>& packed) {
    uint8_t head[kBlockHeaderSize];
    platform::StoreLeI32(head + kBhStoredSizeOffset, b.stored_size);
    platform::StoreLeI32(head + kBhUnpackedSizeOffset, b.unpacked_size);
    platform::StoreLe32(head + kBhChecksumOffset, b.checksum);
    platform::StoreLe32(head + kBhNextOffsetOffset, b.next_offset);
    user_->SetPosition(b.offset);
    user_->WriteBuffer(head, kBlockHeaderSize);
    user_->WriteBuffer(packed.data(), b.stored_size);
  }

  std::unique_ptr<TCFSUserFileStream> user_;
  std::array<uint8_t, kStreamHeaderSize> header_{};
  std::vector<TCFSAdvancedFileStream::Block> blocks_;
  uint8_t type_ = 0;
  // Unpacked block size from the header; every block but the last holds exactly this many bytes.
  int32_t bs_ = 0;
  int64_t size_ = 0;
  int64_t position_ = 0;
};

}  // namespace container::test_util

#endif  // CONTAINER_INTERNAL_WRITE_THROUGH_STREAM_TEST_SUPPORT_H_
