// Files inside a container as streams, three layers deep:
// - TCFSUserFileStream: the plain bytes of one open container file (a
//   handle of TContainerFileSystem).
// - TCFSAdvancedFileStream: on top of it, the file's content compressed in
//   independent blocks (layout in container_format.h), or passed through
//   unchanged for a file without compression (also any stored file shorter
//   than 128 bytes or without the stream signature).
// - TCFSFileStream: the stream the rest of the system uses; owns an
//   advanced stream and adds a read-only guard and a progress event.
// Page encryption happens below, in the container API; compression happens
// here.
//
// Failures raise platform::Exception with the texts of container_messages.h
// (file cannot be opened, header cannot be written, damaged blocks,
// compressor failure, read-only stream written).
//
// Where this departs from the plain reading to keep untrusted files safe:
// the stored stream header and block headers are checked when the stream is
// opened (block size 1 byte to 16 MB, a known compression type, every block
// inside the stored bytes, each full block but the last holding exactly one
// block size, offsets moving forward) and a failing one raises the
// decompression message; a block write that the container refuses raises
// "Stream write error" instead of being reported as written.
#ifndef CONTAINER_CONTAINER_STREAM_H_
#define CONTAINER_CONTAINER_STREAM_H_

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "container/container_file_system.h"
#include "container/container_format.h"
#include "platform/stream.h"

namespace container {

using TCFSStreamProgressEvent =
    std::function<void(platform::TStream* sender, double percent)>;

class TCFSUserFileStream : public platform::TStream {
 public:
  TCFSUserFileStream(TContainerFileSystem* file_system,
                     const std::string& file_name, int32_t mode,
                     const std::string& password = "",
                     const std::string& hint_question = "",
                     const std::string& hint_answer = "");
  ~TCFSUserFileStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, platform::TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t new_size) override;
  int32_t Handle() const { return handle_; }

 private:
  TContainerFileSystem* fs_;
  int32_t handle_;
};

class TCFSAdvancedFileStream : public platform::TStream {
 public:
  struct Block {
    int32_t stored_size = 0;
    int32_t unpacked_size = 0;
    uint32_t checksum = 0;
    uint32_t next_offset = 0;
    int64_t offset = 0;
  };

  // compression_type 0 takes the container's default compression; the
  // stored form of an existing file decides how it is read.
  TCFSAdvancedFileStream(TContainerFileSystem* file_system,
                         const std::string& file_name, int32_t mode,
                         const std::string& password,
                         const std::string& hint_question,
                         const std::string& hint_answer,
                         uint8_t compression_type);
  ~TCFSAdvancedFileStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, platform::TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t new_size) override;

  uint8_t CompressionType() const { return compression_type_; }
  int32_t BlockSize() const { return block_size_; }
  const std::vector<Block>& Blocks() const { return blocks_; }
  int64_t StoredSize() const { return stored_size_; }
  float CompressionRatio() const { return ratio_; }
  TCFSStreamProgressEvent OnProgress;
  TCFSUserFileStream& UserStream() { return *user_; }

 private:
  void ReadStreamHeader();
  void WriteStreamHeader();
  void UpdateStatistics();
  void DoProgress(double percent);
  std::vector<uint8_t> LoadBlock(size_t index);
  void PrepareBufferForWriting(const uint8_t* data, int32_t size, Block& block,
                               std::vector<uint8_t>& packed);
  int64_t BlockZeroOffset() const;

  std::unique_ptr<TCFSUserFileStream> user_;
  bool read_only_;
  std::vector<Block> blocks_;
  int64_t size_ = 0;
  int64_t stored_size_ = 0;
  float ratio_ = 0;
  int64_t current_block_ = 0;
  int64_t position_ = 0;
  uint8_t compression_type_ = 0;
  int32_t block_size_ = 0;
  int32_t extra_header_size_ = 0;
  bool suppress_progress_ = false;
  std::string file_name_;
  std::array<uint8_t, kStreamHeaderSize> header_{};
  // The last block unpacked (index -1: none); dropped whenever the block
  // table changes, so it never serves bytes the file no longer holds.
  int64_t cached_index_ = -1;
  std::vector<uint8_t> cached_block_;
};

class TCFSFileStream : public platform::TStream {
 public:
  // mode -1 creates the file with compression_type (0: the container's
  // default); any other mode opens it, its stored form deciding.
  TCFSFileStream(TContainerFileSystem* file_system,
                 const std::string& file_name, int32_t mode,
                 const std::string& password = "",
                 const std::string& hint_question = "",
                 const std::string& hint_answer = "",
                 uint8_t compression_type = 0);
  ~TCFSFileStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, platform::TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t new_size) override;

  bool ReadOnly() const { return read_only_; }
  int32_t Mode() const { return mode_; }
  const std::string& FileName() const { return file_name_; }
  TCFSAdvancedFileStream& Advanced() { return *advanced_; }
  TCFSStreamProgressEvent OnProgress;

 private:
  std::unique_ptr<TCFSAdvancedFileStream> advanced_;
  int32_t mode_;
  std::string file_name_;
  std::string password_;
  bool read_only_;
};

}  // namespace container

#endif  // CONTAINER_CONTAINER_STREAM_H_
