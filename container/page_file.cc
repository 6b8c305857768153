/*
 * Implements the paged container file. The constructor either creates a new file, writing a fresh
 * header and, when a password is given, a password record, or opens an existing one and refuses a
 * header whose signature, checksum or geometry does not hold. ReadPage reads a page's header and
 * data in one read, then decrypts the data. WritePage runs EncodePage (checks, encryption,
 * checksum, serializing) and passes the bytes to WriteEncoded, which turns a short write into the
 * failing page and an error code. TPageWriteRun collects consecutive whole encoded pages in one
 * buffer for a single WriteEncoded call. The header is kept as raw bytes, and SaveHeader
 * recomputes its checksum on every save.
 */
#include "container/page_file.h"

#include <algorithm>
#include <atomic>
#include <limits>

#include "container/checksum.h"
#include "container/container_messages.h"
#include "container/internal/page_crypto.h"
#include "platform/base/errors.h"
#include "platform/base/little_endian.h"

namespace container {
namespace {

// Process-wide and atomic, so a Get and a Set on different threads are well defined.
std::atomic<int32_t> g_min_page_size{kDefaultMinPageSize};

// Cuts after the last slash or backslash, e.g. "a/b\\c.db" gives "c.db"; a path with neither comes
// back whole.
std::string BaseName(const std::string& path) {
  const size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Only '/' separates here, and the slash is kept: "dir/x.db" gives "dir/", a bare name gives ".".
std::string FolderOf(const std::string& path) {
  const size_t cut = path.find_last_of('/');
  return cut == std::string::npos ? std::string(".") : path.substr(0, cut + 1);
}

// Field order and widths (4, 4, 1, 1, 1, then the reserved bytes) must match DecodePageHeader
// exactly.
void EncodePageHeader(const TPageRecord& rec, uint8_t* out) {
  platform::ByteWriter w({out, kPageHeaderSize});
  w.I32(rec.next_page);
  w.U32(rec.checksum);
  w.U8(rec.page_type);
  w.U8(rec.encryption);
  w.U8(rec.checksum_kind);
  w.Bytes(rec.reserved);
}

void DecodePageHeader(const uint8_t* bytes, TPageRecord& rec) {
  platform::ByteReader in({bytes, kPageHeaderSize});
  rec.next_page = in.I32();
  rec.checksum = in.U32();
  rec.page_type = in.U8();
  rec.encryption = in.U8();
  rec.checksum_kind = in.U8();
  const std::span<const uint8_t> reserved = in.Bytes(kPgReservedSize);
  std::copy(reserved.begin(), reserved.end(), rec.reserved.begin());
}

}  // namespace

// A page count of 1 covers only page 0, whose space the header occupies (LoadHeader reads at
// offset 0 and PageOffset(0) is 0), so data pages start at 1.
TContainerHeader TContainerHeader::New(int32_t page_size,
                                       int32_t extent_page_count) {
  TContainerHeader h;
  std::copy(kContainerSignature.begin(), kContainerSignature.end(), h.Bytes());
  platform::StoreLe32(h.Bytes() + kHdrVersionOffset, kContainerVersionBits);
  h.SetI(kHdrPageSizeOffset, page_size);
  h.SetI(kHdrExtentPageCountOffset, extent_page_count);
  h.SetI(kHdrFirstDataPageOffset, kFirstDataPage);
  h.SetPageCount(1);
  return h;
}

// Compares only as many leading bytes as the signature has.
bool TContainerHeader::SignatureValid() const {
  return std::equal(kContainerSignature.begin(), kContainerSignature.end(),
                    bytes_.begin());
}

// Covers a fixed span of the header with checksum kind 0, the same function pages call with their
// own kind.
uint32_t TContainerHeader::ComputeChecksum() const {
  return BufferChecksum(bytes_.data() + kHdrChecksumStart, kHdrChecksumLength,
                        0);
}

// Must run after the last field change and before writing; SaveHeader calls it for that reason.
void TContainerHeader::UpdateChecksum() {
  platform::StoreLe32(bytes_.data() + kHdrChecksumOffset, ComputeChecksum());
}

TPageRecord NewPageBuffer(int32_t data_size) {
  TPageRecord rec;
  ResetPageBuffer(rec, data_size);
  return rec;
}

// A negative size is clamped to 0, which gives a record without data; ReadPage and EncodePage
// treat that as header only.
void ReusePageBuffer(TPageRecord& rec, int32_t data_size) {
  rec.next_page = -1;
  rec.checksum = 0;
  rec.page_type = 0;
  rec.encryption = 0;
  rec.checksum_kind = 0;
  rec.reserved.fill(0);
  rec.data.resize(static_cast<size_t>(std::max(data_size, 0)));
}

// Zeroes every data byte, including those kept from an earlier use of the buffer.
void ResetPageBuffer(TPageRecord& rec, int32_t data_size) {
  ReusePageBuffer(rec, data_size);
  std::fill(rec.data.begin(), rec.data.end(), 0);
}

int32_t TPageFileManager::MinPageSize() { return g_min_page_size.load(); }
void TPageFileManager::SetMinPageSize(int32_t value) {
  g_min_page_size.store(value);
}

TPageFileManager::TPageFileManager(
    platform::Env* env, const std::string& file_name, int32_t mode,
    const std::string& password, const std::string& hint_question,
    const std::string& hint_answer, bool in_memory, int32_t page_size,
    int32_t extent_page_count, int64_t part_size, const std::string& part_base)
    : env_(env),
      file_name_(file_name),
      in_memory_(in_memory),
      password_(password) {
  // Both page-size checks below share this message, each with its own limit in the text.
  auto too_small = [](int32_t limit) {
    return platform::Exception(msg::kPageSizeTooSmall + std::to_string(limit) +
                               msg::kPageSizeTooSmallTail);
  };
  // Checked in every mode against the current process-wide minimum, although the size is used only
  // when creating.
  if (page_size < MinPageSize()) throw too_small(MinPageSize());
  if (extent_page_count <= 0) {
    throw platform::Exception(msg::kExtentCountTooSmall);
  }
  // A new container gets only a page size that an open accepts (one
  // directory entry per page at least, and no more than the largest size),
  // also while the smallest size is lowered: with any other it could never
  // be opened again.
  if (IsCreateMode(mode)) {
    if (page_size < kDefaultMinPageSize) throw too_small(kDefaultMinPageSize);
    if (page_size > kMaxPageSize) {
      throw platform::Exception(msg::kPageSizeTooLarge +
                                std::to_string(kMaxPageSize) +
                                msg::kPageSizeTooSmallTail);
    }
  }
  // The low two bits select read-only: kModeRead (0) gives read-only, kModeReadWrite (2) does not.
  // Create mode is overridden just below.
  read_only_ = (mode & 3) == 0;
  exclusive_ = (mode & kModeExclusive) == kModeExclusive;
  // IsCreateMode tests the low 16 bits, so both -1 and 0xFFFF create.
  if (IsCreateMode(mode)) {
    read_only_ = false;
    exclusive_ = true;
    file_ = std::make_unique<TCFSHugeFile>(env_, file_name_, false, true,
                                           in_memory_, part_size, part_base);
    if (!file_->Open(true, false)) {
      throw platform::Exception(msg::kCorruptedHeaderHead + file_name_ +
                                (file_->ShareConflict()
                                     ? msg::kShareConflictTail
                                     : msg::kCannotCreateTail));
    }
    // Any throw after the file exists (building the header, the password record, SaveHeader)
    // deletes it again.
    try {
      header_ = TContainerHeader::New(page_size, extent_page_count);
      if (!password.empty()) {
        header_.SetEncrypted(1);
        internal::CreatePasswordRecordBytes(header_.PasswordRecord(), password,
                                            hint_question, hint_answer);
      }
      SaveHeader();
    } catch (...) {
      // A container that could not be made whole is not left behind.
      DiscardCreated();
      throw;
    }
  } else {
    // Tested before the file object is made, so a missing file gets its own message rather than
    // the corrupted-header one.
    if (!env_->FileExists(file_name_)) {
      throw platform::Exception(msg::kFileNotFoundHead + file_name_ +
                                msg::kFileNotFoundTail);
    }
    file_ = std::make_unique<TCFSHugeFile>(
        env_, file_name_, read_only_, exclusive_, in_memory_, -1, part_base);
    if (!file_->Open(false, true)) {
      // A file held by another open is reported as such, not as damaged.
      const bool locked = file_->ShareConflict();
      file_.reset();
      throw platform::Exception(
          msg::kCorruptedHeaderHead + BaseName(file_name_) +
          (locked ? msg::kShareConflictTail : msg::kCorruptedHeaderTail));
    }
    // The || short-circuits, so geometry is checked only once the signature and checksum pass.
    if (!LoadHeader() || !HeaderGeometryValid()) {
      throw platform::Exception(msg::kInvalidHeader);
    }
  }
  // Runs for both new and opened containers. The page key comes from the header's password record
  // and the given password, and is used whenever a page call passes an empty key.
  if (header_.Encrypted() == 1) {
    std::string key;
    (void)internal::OpenPasswordRecordBytes(header_.PasswordRecord(), password,
                                            &key);
    page_key_ = key;
  }
}

TPageFileManager::~TPageFileManager() = default;

// Catches everything derived from std::exception, so the constructor's rethrow still carries the
// first error.
void TPageFileManager::DiscardCreated() {
  try {
    file_->Close();
    (void)file_->DeleteAllPartFiles();
  } catch (const std::exception&) {
    // Best effort: the caller reports the original failure.
  }
}

bool TPageFileManager::HeaderGeometryValid() const {
  const int32_t page_size = header_.PageSize();
  if (page_size < kDefaultMinPageSize || page_size > kMaxPageSize) return false;
  // Example: page size 544 gives 512 data bytes, so the extent page count must lie in 1..512 (bits
  // / 8 equals page_size - 32).
  const int64_t bits = int64_t{page_size - 32} * 8;
  const int32_t extent = header_.ExtentPageCount();
  // At least one extent per bitmap page, so the geometry has no zero.
  if (extent <= 0 || extent > bits / 8) return false;
  if (header_.FirstDataPage() != kFirstDataPage) return false;
  if (header_.PageCount() < 1) return false;
  if (header_.GAMPageCount() < 0 || header_.PFSPageCount() < 0) return false;
  if (header_.DirPageCount() < 0 || header_.DirItemCount() < 0) return false;
  if (header_.Encrypted() > 1) return false;
  return true;
}

// header_ holds the bytes read even when this returns false.
bool TPageFileManager::LoadHeader() {
  file_->SetPosition(0);
  file_->ReadBuffer(header_.Bytes(),
                    static_cast<int32_t>(kContainerHeaderSize));
  return header_.SignatureValid() &&
         header_.StoredChecksum() == header_.ComputeChecksum();
}

void TPageFileManager::SaveHeader() {
  // In a read-only container, header changes stay in memory only.
  if (read_only_) return;
  header_.UpdateChecksum();
  file_->SetPosition(0);
  file_->WriteBuffer(header_.Bytes(),
                     static_cast<int32_t>(kContainerHeaderSize));
}

bool TPageFileManager::ReadPage(TPageRecord& rec, int32_t page_no, bool raw,
                                std::string_view key, int32_t size) {
  last_error_ = 0;
  const std::string_view use_key = key.empty() ? page_key_ : key;
  // With page size 1024, size -1 becomes 992. Page numbers must lie in 1..PageCount-1, e.g. 1..4
  // when PageCount is 5.
  if (size == -1) size = PageDataSize();
  if (page_no < 1 || page_no >= header_.PageCount() || size < 0 ||
      size > PageDataSize()) {
    last_error_ = -7;
    return false;
  }
  // The header and the data in one read (none without a data buffer): a
  // short read tells which of the two came short.
  constexpr auto kHead = static_cast<int32_t>(kPageHeaderSize);
  // An empty data buffer reads only the page header. With a nonzero size, the check below then
  // throws.
  const int32_t want = kHead + (rec.data.empty() ? 0 : size);
  io_.resize(static_cast<size_t>(want));
  int32_t got = 0;
  try {
    file_->SetPosition(PageOffset(page_no));
    // Read can return fewer bytes than asked; a throw counts as nothing read and ends in -7.
    got = file_->Read(io_.data(), want);
  } catch (const platform::Exception&) {
    got = 0;
  }
  if (got < kHead) {
    last_error_ = -7;
    return false;
  }
  DecodePageHeader(io_.data(), rec);
  if (size != 0) {
    if (rec.data.empty()) throw platform::Exception(msg::kReadPageNilData);
    // A larger buffer keeps its size, and its bytes beyond size are left untouched.
    if (rec.data.size() < static_cast<size_t>(size)) rec.data.resize(size);
    // Whatever data arrived is copied before the shortness test. Example: want 1024, got 500
    // copies 468 bytes and returns -9.
    std::copy_n(io_.data() + kHead, got - kHead, rec.data.data());
    if (got < want) {
      last_error_ = -9;
      return false;
    }
    // raw skips decryption. The checksum is not verified here.
    if (!raw && !DecodeBuffer(rec.data.data(), size, use_key, rec.encryption)) {
      last_error_ = -12;
      return false;
    }
  }
  return true;
}

bool TPageFileManager::WritePage(TPageRecord& rec, int32_t page_no,
                                 std::string_view key, int32_t size) {
  last_error_ = 0;
  // io_ is reused for every page. The failed page is not needed here, since only one page is
  // written.
  io_.clear();
  if (!EncodePage(rec, page_no, key, size, io_)) return false;
  int32_t failed = 0;
  return WriteEncoded(page_no, io_.data(), static_cast<int32_t>(io_.size()),
                      &failed);
}

bool TPageFileManager::EncodePage(TPageRecord& rec, int32_t page_no,
                                  std::string_view key, int32_t size,
                                  std::vector<uint8_t>& out) {
  const std::string_view use_key = key.empty() ? page_key_ : key;
  if (size == -1) size = PageDataSize();
  // A data buffer shorter than size is refused. An empty buffer is allowed and means a header-only
  // page.
  if (page_no < 1 || page_no >= header_.PageCount() || size < 0 ||
      size > PageDataSize() ||
      (size > 0 && !rec.data.empty() &&
       rec.data.size() < static_cast<size_t>(size))) {
    last_error_ = -8;
    return false;
  }
  const bool has_data = !rec.data.empty() && size > 0;
  if (has_data) {
    if (!EncodeBuffer(rec.data.data(), size, use_key, rec.encryption)) {
      last_error_ = -13;
      return false;
    }
    // Computed after EncodeBuffer has run on the same bytes. With no data, rec.checksum keeps
    // whatever value it had and is written as is.
    rec.checksum = BufferChecksum(rec.data.data(), size, rec.checksum_kind);
  }
  // Appends rather than overwrites, so TPageWriteRun can place several pages in one buffer.
  const size_t at = out.size();
  out.resize(at + kPageHeaderSize);
  EncodePageHeader(rec, out.data() + at);
  if (has_data) out.insert(out.end(), rec.data.data(), rec.data.data() + size);
  return true;
}

bool TPageFileManager::WriteEncoded(int32_t first_page, const uint8_t* bytes,
                                    int32_t count, int32_t* failed_page) {
  // The pages in one write: how far it got tells which page came short,
  // and whether its header or its data did.
  const int64_t offset = PageOffset(first_page);
  int64_t done = 0;
  try {
    file_->SetPosition(offset);
    done = file_->Write(bytes, count);
  } catch (const platform::Exception&) {
    // After a throw, the file position tells how far the write got; if even that throws, 0 is
    // assumed.
    try {
      done = file_->Position() - offset;
    } catch (const platform::Exception&) {
      done = 0;
    }
  }
  if (done >= count) return true;
  // Example: page size 1024, first page 10, count 3072, done 2060: 2060/1024 = 2 gives page 12,
  // and 2060%1024 = 12 < 32 gives -8.
  done = std::max<int64_t>(done, 0);
  const int64_t page_size = PageSize();
  *failed_page = first_page + static_cast<int32_t>(done / page_size);
  last_error_ =
      done % page_size < static_cast<int64_t>(kPageHeaderSize) ? -8 : -10;
  return false;
}

bool TPageWriteRun::Add(TPageRecord& rec, int32_t page_no, std::string_view key,
                        int32_t size) {
  if (failed_) return false;
  pf_.last_error_ = 0;
  // A page extends the run only if the previous page was whole, it is the next page number, and
  // the run holds fewer than 64 pages.
  const bool continues = page_count_ > 0 && last_whole_ &&
                         page_no == first_page_ + page_count_ &&
                         page_count_ < kMaxRunPages;
  // The held run is written before a non-continuing page starts a new one; a failure there keeps
  // WriteEncoded's code and page.
  if (!continues && !Flush()) return false;
  // After a flush, page_count_ is 0, so this page opens the run.
  if (page_count_ == 0) first_page_ = page_no;
  if (!pf_.EncodePage(rec, page_no, key, size, bytes_)) {
    // The pages before it are written, as their own calls would have been.
    const int32_t code = pf_.last_error_;
    // If that flush itself fails, its code and failed page stand instead of the refusal's.
    if (Flush()) {
      pf_.last_error_ = code;
      failed_page_ = page_no;
    }
    failed_ = true;
    return false;
  }
  ++page_count_;
  // Example: page size 1024, two full pages make 2048 bytes, so the run is whole. A header-only or
  // shorter page stops further pages from joining.
  last_whole_ =
      bytes_.size() == static_cast<size_t>(page_count_) * pf_.PageSize();
  return true;
}

bool TPageWriteRun::Flush() {
  // An empty run still reports an earlier failure.
  if (page_count_ == 0) return !failed_;
  const bool written =
      pf_.WriteEncoded(first_page_, bytes_.data(),
                       static_cast<int32_t>(bytes_.size()), &failed_page_);
  // The buffer is emptied even on failure; failed_ then stops every later Add.
  bytes_.clear();
  page_count_ = 0;
  if (!written) failed_ = true;
  return written;
}

bool TPageFileManager::EncodeBuffer(uint8_t* buffer, int32_t size,
                                    std::string_view key,
                                    uint8_t encryption_type) {
  // Only type 1 is supported. Unknown types throw here but make DecodeBuffer return false, which
  // ReadPage reports as -12.
  if (encryption_type == 0) return true;
  if (encryption_type != 1) {
    throw platform::Exception(msg::kUnknownEncryption);
  }
  try {
    // Exceptions from the cipher become false, which EncodePage reports as -13.
    return internal::EncryptPageBytes(key, buffer, size);
  } catch (const std::exception&) {
    return false;
  }
}

bool TPageFileManager::DecodeBuffer(uint8_t* buffer, int32_t size,
                                    std::string_view key,
                                    uint8_t encryption_type) {
  if (encryption_type == 0) return true;
  if (encryption_type != 1) return false;
  try {
    return internal::DecryptPageBytes(key, buffer, size);
  } catch (const std::exception&) {
    return false;
  }
}

bool TPageFileManager::AddPages(int32_t count) {
  // Summed in 64 bits so the limit test itself cannot overflow.
  const int64_t pages = int64_t{header_.PageCount()} + count;
  if (count < 0 || pages > std::numeric_limits<int32_t>::max()) return false;
  const int64_t want = pages * header_.PageSize();
  try {
    file_->SetSize(want);
    // A file whose size differs from the request counts as failure; the header's page count is not
    // changed.
    if (file_->Size() != want) return false;
  } catch (const platform::Exception&) {
    return false;
  }
  header_.SetPageCount(static_cast<int32_t>(pages));
  try {
    SaveHeader();
  } catch (const platform::Exception&) {
    // The file keeps its new size, but the in-memory page count goes back to the value the saved
    // header still holds.
    header_.SetPageCount(static_cast<int32_t>(pages - count));
    return false;
  }
  return true;
}

int64_t TPageFileManager::GetFreeSpace() {
  // An in-memory container never runs short of space.
  if (in_memory_) return std::numeric_limits<int64_t>::max();
  auto free = env_->GetFreeSpace(FolderOf(file_name_));
  // An error reads as no free space. The unsigned result is capped at the largest int64_t.
  if (!free.ok()) return 0;
  return static_cast<int64_t>(std::min<uint64_t>(
      free.value(),
      static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
}

bool TPageFileManager::RenameFile(const std::string& new_name) {
  return file_->RenameFile(new_name);
}

// Removes every part file of the container, not just the first.
bool TPageFileManager::DeleteFile() { return file_->DeleteAllPartFiles(); }

void TPageFileManager::Flush() { file_->Flush(); }

}  // namespace container
