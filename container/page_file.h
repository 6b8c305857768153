// The lowest level of a container: the container header at the start of the
// logical file, the division of the file into pages, and the reading and
// writing of one page with its 32-byte page header, checksum and encryption
// (layouts in container_format.h).
//
// Failures: faults that make the container unusable (bad page size or extent
// count, missing file, corrupted header, a file held by another open) raise
// platform::Exception with the texts of container_messages.h; a container
// whose creation fails part way is deleted again; page I/O returns False and
// leaves a code in LastError(): -7 short page-header read, -8 short page-header
// write, -9 short data read, -10 short data write, -12 decryption failed or
// unknown encryption type, -13 encryption failed. A page's header and data
// are read, and written, in one I/O; how far a short one got gives the code.
//
// Where this departs from the plain reading to keep untrusted files safe:
// a loaded header whose page size, extent page count, first data page or
// counts cannot describe a container is refused like a bad checksum, and
// page numbers outside 1 .. PageCount - 1 are refused by ReadPage/WritePage
// (codes -7 and -8) instead of reaching the file.
#ifndef CONTAINER_PAGE_FILE_H_
#define CONTAINER_PAGE_FILE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "container/container_format.h"
#include "container/huge_file.h"
#include "platform/base/little_endian.h"
#include "platform/os/env.h"

namespace container {

// The 438 header bytes, kept whole so that bytes this code does not
// interpret are written back as they were read.
class TContainerHeader {
 public:
  TContainerHeader() { bytes_.fill(0); }
  // A new header (all zero but signature, version and geometry).
  static TContainerHeader New(int32_t page_size, int32_t extent_page_count);

  uint8_t* Bytes() { return bytes_.data(); }
  const uint8_t* Bytes() const { return bytes_.data(); }
  bool SignatureValid() const;
  uint32_t StoredChecksum() const { return Get32(kHdrChecksumOffset); }
  uint32_t ComputeChecksum() const;
  void UpdateChecksum();

  int32_t UserVersion() const { return GetI(kHdrUserVersionOffset); }
  void SetUserVersion(int32_t v) { SetI(kHdrUserVersionOffset, v); }
  uint8_t Encrypted() const { return bytes_[kHdrEncryptedOffset]; }
  void SetEncrypted(uint8_t v) { bytes_[kHdrEncryptedOffset] = v; }
  uint8_t DefaultCompression() const {
    return bytes_[kHdrDefaultCompressionOffset];
  }
  void SetDefaultCompression(uint8_t v) {
    bytes_[kHdrDefaultCompressionOffset] = v;
  }
  int32_t PageSize() const { return GetI(kHdrPageSizeOffset); }
  int32_t ExtentPageCount() const { return GetI(kHdrExtentPageCountOffset); }
  int32_t FirstDataPage() const { return GetI(kHdrFirstDataPageOffset); }
  int32_t GAMPageCount() const { return GetI(kHdrGAMPageCountOffset); }
  void SetGAMPageCount(int32_t v) { SetI(kHdrGAMPageCountOffset, v); }
  int32_t PFSPageCount() const { return GetI(kHdrPFSPageCountOffset); }
  void SetPFSPageCount(int32_t v) { SetI(kHdrPFSPageCountOffset, v); }
  int32_t PageCount() const { return GetI(kHdrPageCountOffset); }
  void SetPageCount(int32_t v) { SetI(kHdrPageCountOffset, v); }
  uint8_t* PasswordRecord() { return bytes_.data() + kHdrPasswordRecordOffset; }
  const uint8_t* PasswordRecord() const {
    return bytes_.data() + kHdrPasswordRecordOffset;
  }
  int32_t DirPageCount() const { return GetI(kHdrDirPageCountOffset); }
  void SetDirPageCount(int32_t v) { SetI(kHdrDirPageCountOffset, v); }
  int32_t FirstDirPage() const { return GetI(kHdrFirstDirPageOffset); }
  void SetFirstDirPage(int32_t v) { SetI(kHdrFirstDirPageOffset, v); }
  int32_t DirItemCount() const { return GetI(kHdrDirItemCountOffset); }
  void SetDirItemCount(int32_t v) { SetI(kHdrDirItemCountOffset, v); }

 private:
  uint32_t Get32(size_t at) const {
    return platform::LoadLe32(bytes_.data() + at);
  }
  int32_t GetI(size_t at) const {
    return platform::LoadLeI32(bytes_.data() + at);
  }
  void SetI(size_t at, int32_t v) {
    platform::StoreLeI32(bytes_.data() + at, v);
  }
  std::array<uint8_t, kContainerHeaderSize> bytes_;
};

// A page in memory: the header fields and a separate data buffer (empty
// when the record has none).
struct TPageRecord {
  int32_t next_page = -1;
  uint32_t checksum = 0;
  uint8_t page_type = 0;
  uint8_t encryption = 0;
  uint8_t checksum_kind = 0;
  std::array<uint8_t, kPgReservedSize> reserved{};
  std::vector<uint8_t> data;
};

// A record with NextPage -1, no encryption, checksum kind 0 and a zeroed
// data buffer of data_size bytes.
TPageRecord NewPageBuffer(int32_t data_size);
// Makes rec what NewPageBuffer(data_size) gives, keeping its buffer's
// memory (for a record used again and again).
void ResetPageBuffer(TPageRecord& rec, int32_t data_size);
// As ResetPageBuffer, but the data bytes are left as they were (new ones
// zero), for a caller that writes every one of them.
void ReusePageBuffer(TPageRecord& rec, int32_t data_size);

// File modes of the platform.
inline constexpr int32_t kModeCreate = -1;
inline constexpr int32_t kModeRead = 0;
inline constexpr int32_t kModeReadWrite = 2;
inline constexpr int32_t kModeExclusive = 0x10;
inline bool IsCreateMode(int32_t mode) {
  return static_cast<uint16_t>(mode) == 0xFFFF;
}

// States: open from construction (creating a new container or opening an
// existing one) until destruction, which closes the physical file without
// writing anything.
class TPageWriteRun;

class TPageFileManager {
 public:
  // mode: -1 creates; otherwise (mode & 3) == 0 is read only and 10h asks
  // for exclusive sharing. page_size and extent_page_count are checked, and
  // used only when creating. part_base: see TCFSHugeFile (empty: the file's
  // own name). Raises on any failure (see the file comment).
  TPageFileManager(platform::Env* env, const std::string& file_name,
                   int32_t mode, const std::string& password,
                   const std::string& hint_question,
                   const std::string& hint_answer, bool in_memory,
                   int32_t page_size, int32_t extent_page_count,
                   int64_t part_size,
                   const std::string& part_base = std::string());
  ~TPageFileManager();
  TPageFileManager(const TPageFileManager&) = delete;
  TPageFileManager& operator=(const TPageFileManager&) = delete;

  // The smallest page size accepted (process-wide, 544 by default).
  static int32_t MinPageSize();
  static void SetMinPageSize(int32_t value);

  bool LoadHeader();
  void SaveHeader();

  TContainerHeader& Header() { return header_; }
  const TContainerHeader& Header() const { return header_; }
  int32_t PageSize() const { return header_.PageSize(); }
  int32_t PageDataSize() const { return header_.PageSize() - 32; }
  int64_t PageOffset(int32_t page_no) const {
    return int64_t{page_no} * header_.PageSize();
  }

  // size -1: the page data size; 0: the page header alone.
  bool ReadPage(TPageRecord& rec, int32_t page_no, bool raw,
                std::string_view key, int32_t size);
  bool WritePage(TPageRecord& rec, int32_t page_no, std::string_view key,
                 int32_t size);
  bool EncodeBuffer(uint8_t* buffer, int32_t size, std::string_view key,
                    uint8_t encryption_type);
  bool DecodeBuffer(uint8_t* buffer, int32_t size, std::string_view key,
                    uint8_t encryption_type);

  // Grows the file by count pages; False (header unchanged) on failure.
  bool AddPages(int32_t count);
  int64_t GetFreeSpace();
  bool RenameFile(const std::string& new_name);
  bool DeleteFile();
  // Flushes the physical file; raises platform::EOSError when the file
  // system refuses.
  void Flush();
  // Closes a container this object created and deletes its part files (used
  // when the creation cannot be completed). Never raises.
  void DiscardCreated();

  TCFSHugeFile& File() { return *file_; }
  platform::Env* Env() const { return env_; }
  const std::string& FileName() const { return file_name_; }
  bool InMemory() const { return in_memory_; }
  bool ReadOnly() const { return read_only_; }
  bool Exclusive() const { return exclusive_; }
  const std::string& PageKey() const { return page_key_; }
  void SetPageKey(std::string key) { page_key_ = std::move(key); }
  const std::string& Password() const { return password_; }
  int32_t LastError() const { return last_error_; }

 private:
  friend class TPageWriteRun;

  bool HeaderGeometryValid() const;
  // WritePage's checks, encryption and checksum: appends the page's header
  // and size data bytes to out. False with LastError() -8 (refused page
  // number or size) or -13.
  bool EncodePage(TPageRecord& rec, int32_t page_no, std::string_view key,
                  int32_t size, std::vector<uint8_t>& out);
  // Writes count encoded bytes from page first_page on, each page but the
  // last a whole one. False when they did not all land: *failed_page is
  // the page that came short and LastError() -8 when its header did, -10
  // when its data did.
  bool WriteEncoded(int32_t first_page, const uint8_t* bytes, int32_t count,
                    int32_t* failed_page);

  platform::Env* env_;
  std::unique_ptr<TCFSHugeFile> file_;
  std::string file_name_;
  bool in_memory_;
  TContainerHeader header_;
  bool read_only_ = false;
  bool exclusive_ = false;
  std::string page_key_;
  int32_t last_error_ = 0;
  std::string password_;
  std::vector<uint8_t> io_;      // one page's header and data, for one I/O
  std::vector<uint8_t> run_io_;  // kept for the next TPageWriteRun
};

// Pages written one after another, gathered so that a run of whole pages
// each of which follows the one before it in the file goes to the file in
// one write. The bytes land in the order the pages were added, as one
// WritePage call each would put them, in fewer system calls. A run is
// written when an added page does not continue it, when it holds
// kMaxRunPages, and by Flush; pages still held when the object goes are
// dropped (a caller giving up after a failure).
class TPageWriteRun {
 public:
  static constexpr int32_t kMaxRunPages = 64;

  // Uses the page file's run buffer while it lasts (one run at a time
  // does: another one made meanwhile has a buffer of its own).
  explicit TPageWriteRun(TPageFileManager& page_file) : pf_(page_file) {
    bytes_.swap(pf_.run_io_);
    bytes_.clear();
  }
  ~TPageWriteRun() { pf_.run_io_.swap(bytes_); }
  TPageWriteRun(const TPageWriteRun&) = delete;
  TPageWriteRun& operator=(const TPageWriteRun&) = delete;

  // As WritePage, the write itself perhaps left to a later call. False,
  // with the page file's LastError(), when this page is refused or when
  // the run it ended came short; FailedPage() names the page the code is
  // about. After a failure nothing more is written.
  bool Add(TPageRecord& rec, int32_t page_no, std::string_view key,
           int32_t size);
  bool Flush();
  int32_t FailedPage() const { return failed_page_; }

 private:
  TPageFileManager& pf_;
  std::vector<uint8_t> bytes_;  // the run's pages, encoded
  int32_t first_page_ = 0;
  int32_t page_count_ = 0;
  bool last_whole_ = false;  // the last page fills its page: one may follow
  int32_t failed_page_ = 0;
  bool failed_ = false;
};

}  // namespace container

#endif  // CONTAINER_PAGE_FILE_H_
