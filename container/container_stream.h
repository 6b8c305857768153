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
// Several streams open on one file share its state (block table, the
// unpacked blocks held below, gathered bytes), so each reads every byte any
// of them was told it wrote; the state is attached to their container
// handles, and the container has it stored before another handle of the
// file (a FileRead, FileWrite, ...) reads or changes it, and before a
// rebuild or a copy of the container. Stores go through any member's
// handle; every transfer sets its position first.
//
// Packing (compressed files). The file's last block is held unpacked in
// memory while it is written and packed once: when a write moves past it or
// lands in an earlier block, when the file is shrunk, on Flush, on
// destruction of a stream opened for writing, and when the container asks.
// Every other block a write reaches is packed by that write (a block that
// packs larger moves every later block, as the stored form requires). After
// Flush the stored bytes are those of storing every write at once, except
// that states of the last block that were never packed leave no dead bytes
// behind it. States of the last block:
//   stored   its packed bytes in the container match memory;
//   pending  memory holds bytes not yet packed. The stored stream header
//            counts the block only once a version of it is stored, so the
//            stored form stays a whole file, without the pending bytes.
// Reads of the pending block and of the last block unpacked are served
// from memory, without a copy of the block.
//
// Gathering (files without compression): writes of less than 1 MB are
// collected in memory and handed to the container in one write when 1 MB
// is collected, or before a longer write, a write elsewhere, any read, size
// change, on Flush, on destruction of a stream opened for writing and when
// the container asks (every container write stores pages and the file's
// directory entry).
//
// Failures while packing or storing raise where they happen (the Write,
// SetSize, Read or Flush that packs or stores, or the container call that
// asked for the store); nothing changes when a pack fails, and packed
// blocks or gathered bytes whose stored write failed are kept, so the next
// operation that stores (a Flush, or a write that packs or gathers enough)
// stores them again: a Flush that returns means every acknowledged byte is
// stored. The destructor stores what is pending but cannot report a
// failure: writers call Flush and let it raise.
// When a failure was raised and no Write or Flush returned since, the
// destructor stores nothing (it most likely runs while that failure
// unwinds, and a change reported as failed is not to take effect then);
// a caller that goes on writing has everything stored as usual.
//
// A rebuild of the container stores what the streams hold and then drops
// their handles (the numbers go to files opened later): from then on every
// operation of such a stream raises kStreamHandleLost, and it never uses
// its handle again, not even to close it.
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

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "container/container_file_system.h"
#include "platform/class_library/stream.h"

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
  // Whether a rebuild of the container dropped the handle; every operation
  // then raises kStreamHandleLost.
  bool Lost() const;

 private:
  TContainerFileSystem* fs_;
  int32_t handle_;
  uint64_t epoch_;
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
  // A stream opened for writing flushes, unless a failure was raised since
  // the last Write or Flush that returned; cannot report a failure (see
  // Flush).
  ~TCFSAdvancedFileStream() override;

  int32_t Read(void* buffer, int32_t count) override;
  int32_t Write(const void* buffer, int32_t count) override;
  int64_t Seek(int64_t offset, platform::TSeekOrigin origin) override;
  int64_t Size() override;
  void SetSize(int64_t new_size) override;

  // Stores what is held in memory: packs the pending last block (if any)
  // and stores it, with packed blocks whose stored write failed before,
  // and the stream header; without compression, hands the gathered bytes
  // to the container. Raises the compression message when packing fails
  // and EWriteError "Stream write error" (or the container's exception)
  // when the container refuses a write; what was not stored stays in
  // memory and the next Flush tries again.
  void Flush();

  uint8_t CompressionType() const;
  int32_t BlockSize() const;
  // The block table. A pending last block has its unpacked size already;
  // its stored size, checksum and next offset are those of its stored
  // version (zero when none) until it is packed. StoredSize and
  // CompressionRatio count the stored versions likewise.
  const std::vector<Block>& Blocks() const;
  int64_t StoredSize() const;
  float CompressionRatio() const;
  TCFSStreamProgressEvent OnProgress;
  TCFSUserFileStream& UserStream() { return *user_; }

 private:
  // Unpacked bytes of one block (index -1: none).
  struct Slot {
    int64_t index = -1;
    std::vector<uint8_t> data;
  };
  // A packed block (its table entry as it is to be stored) and its bytes.
  struct PackedBlock {
    size_t index;
    Block block;
    std::vector<uint8_t> bytes;
  };
  // The state of the file shared by every stream open on it.
  struct Shared;

  // Sets up a new shared state from the stored file (writing the stream
  // header first when creating a compressed file).
  void InitFile(bool creating, uint8_t compression_type);
  void ReadStreamHeader();
  void WriteStreamHeader();
  void UpdateStatistics();
  void DoProgress(double percent);
  // The unpacked bytes of a stored block, kept until another block is
  // loaded or the blocks change.
  const std::vector<uint8_t>& LoadBlock(size_t index);
  // The current bytes of block index: the pending ones or LoadBlock's.
  const std::vector<uint8_t>& BlockBytes(int64_t index);
  void PrepareBufferForWriting(const uint8_t* data, int32_t size, Block& block,
                               std::vector<uint8_t>& packed);
  // Writes a block's 16-byte header and its packed bytes at its offset.
  void WriteBlock(const Block& block, const std::vector<uint8_t>& packed);
  // Sets the stored block count to count and writes the stream header.
  void StoreBlockCount(size_t count);
  // Writes the packed blocks waiting for their stored write, in order (each
  // is dropped once written). Raises EWriteError at the first refused
  // write; what is left waits for the next try.
  void WriteUnstored();
  // WriteUnstored, then the stream header counting every block but a
  // pending one without a stored version.
  void StoreBlocks();
  int64_t BlockZeroOffset() const;
  // Write of count bytes at Position: WriteAtEnd when the first byte lies
  // in the last block or behind it (the last block stays pending),
  // WriteInside when it lies in an earlier block (everything reached is
  // packed and stored at once).
  void WriteAtEnd(const uint8_t* in, int32_t count);
  void WriteInside(const uint8_t* in, int32_t count);
  // Pass-through Write: pieces are gathered (see Shared::gathered).
  int32_t WritePassThrough(const void* buffer, int32_t count);
  // Writes the gathered bytes where they belong. Raises EWriteError when the
  // container takes fewer; the bytes not taken stay gathered.
  void StoreGathered();

  // Declared before user_: released after the handle is closed.
  std::shared_ptr<Shared> file_;
  std::unique_ptr<TCFSUserFileStream> user_;
  bool read_only_;
  int64_t current_block_ = 0;
  int64_t position_ = 0;
  bool suppress_progress_ = false;
  std::string file_name_;
  // Pass-through writes smaller than this are gathered.
  static constexpr int32_t kGatherSize = 1 << 20;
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
  // The advanced stream's Flush (nothing to do when read only).
  void Flush();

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
