/*
 * Implements the class library's streams. The base TStream builds its checked reads, writes and
 * copies on the virtual Read, Write and Seek. The memory streams read from a block whose pointer
 * and size the base memory class holds; the growable stream owns a malloc block and moves that
 * pointer whenever it resizes. The file stream keeps its own position and passes it with each read
 * and write to an Env file. Short counts from Read and Write become exceptions in the buffer
 * helpers, and file failures raise with messages built from SystemErrorText.
 */
#include "platform/class_library/stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/base/errors.h"

namespace platform {
namespace {

// Bytes CopyFrom moves per round, and the largest buffer it allocates.
constexpr int64_t kCopyBufferSize = 0xF000;  // 61,440 bytes

// Fills the two %s of pattern in order, name first. The second search starts after the inserted
// name, so a %s inside the name is not taken as the second placeholder. The pattern must hold two
// %s.
std::string FormatFileError(const char* pattern, const std::string& name,
                            const std::string& text) {
  std::string out = pattern;
  size_t at = out.find("%s");
  out.replace(at, 2, name);
  at = out.find("%s", at + name.size());
  out.replace(at, 2, text);
  return out;
}

Env* OrDefault(Env* env) { return env != nullptr ? env : Env::Default(); }

}  // namespace

std::string SystemErrorText(const Status& status) {
  switch (status.code()) {
    case StatusCode::kNotFound:
      return "The system cannot find the file specified";
    case StatusCode::kLocked:
      return "The process cannot access the file because it is being used "
             "by another process";
    case StatusCode::kAlreadyExists:
      return "The file exists";
    case StatusCode::kNoSpace:
      return "There is not enough space on the disk";
    default:
      return status.message();
  }
}

// --- TStream ---

int64_t TStream::Size() {
  // The seek to the end moves the position, so the third seek restores it before the size is
  // returned.
  const int64_t position = Seek(0, TSeekOrigin::soCurrent);
  const int64_t size = Seek(0, TSeekOrigin::soEnd);
  Seek(position, TSeekOrigin::soBeginning);
  return size;
}

// Streams whose size cannot be set ignore the request rather than raise.
void TStream::SetSize(int64_t) {}

void TStream::ReadBuffer(void* buffer, int32_t count) {
  // A zero count succeeds without calling Read. A negative count raises too, since Read answers it
  // with 0.
  if (count != 0 && Read(buffer, count) != count) throw EReadError(kSReadError);
}

void TStream::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count)
    throw EWriteError(kSWriteError);
}

int64_t TStream::CopyFrom(TStream& source, int64_t count) {
  // Count 0 means the whole source: rewind it and take its size. An empty source then copies
  // nothing and returns 0.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  // A negative count would size the buffer negatively; refuse it.
  if (count < 0) throw EReadError(kSReadError);
  const int64_t result = count;
  // The buffer is no larger than the copy. For example, 100 bytes allocate 100, while 200,000
  // bytes allocate 61,440 and take four rounds: three full ones, then 15,680.
  std::vector<uint8_t> buffer(
      static_cast<size_t>(std::min(count, kCopyBufferSize)));
  while (count != 0) {
    const int32_t n = static_cast<int32_t>(std::min(count, kCopyBufferSize));
    // Each round reads and writes the same n, so a short read or write raises mid-copy with the
    // earlier rounds already written.
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    count -= n;
  }
  return result;
}

// --- TCustomMemoryStream ---

int32_t TCustomMemoryStream::Read(void* buffer, int32_t count) {
  if (position_ < 0 || count <= 0 || position_ >= size_) return 0;
  // At most what lies between the position and size_ is copied; for example, size 10, position 7
  // and count 5 copy 3 bytes.
  const int64_t n = std::min<int64_t>(count, size_ - position_);
  std::memcpy(buffer, memory_ + position_, static_cast<size_t>(n));
  position_ += n;
  return static_cast<int32_t>(n);
}

// The base memory stream has no writable block, so every write is refused with 0.
int32_t TCustomMemoryStream::Write(const void*, int32_t) { return 0; }

int64_t TCustomMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning:
      base = 0;
      break;
    case TSeekOrigin::soCurrent:
      base = position_;
      break;
    case TSeekOrigin::soEnd:
      base = size_;
      break;
  }
  // Saturate instead of overflowing; such a position reads nothing.
  if (offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) {
    position_ = std::numeric_limits<int64_t>::max();
  } else if (offset < 0 &&
             base < std::numeric_limits<int64_t>::min() - offset) {
    position_ = std::numeric_limits<int64_t>::min();
  } else {
    position_ = base + offset;
  }
  return position_;
}

void TCustomMemoryStream::SetSize(int64_t) {
  // TMemoryStream overrides this with a real resize; TReadOnlyMemoryStream keeps this refusal.
  throw EStreamError(kSReadOnlyMemoryStream);
}

void TCustomMemoryStream::SaveToStream(TStream& stream) {
  int64_t done = 0;
  while (done < size_) {
    // Chunks of at most 2^30 bytes keep each count within int32_t. A failing chunk raises with the
    // earlier ones already written, and this stream's position is never used.
    const int32_t n =
        static_cast<int32_t>(std::min<int64_t>(size_ - done, int64_t{1} << 30));
    stream.WriteBuffer(memory_ + done, n);
    done += n;
  }
}

void TCustomMemoryStream::SaveToFile(const std::string& file_name, Env* env) {
  env = OrDefault(env);
  // Creating a file that another open holds exclusively fails, as creating
  // it in place would; the check does not change the file.
  if (env->FileExists(file_name)) {
    // This open is only a probe. Only a kLocked result stops the save; any other failure is left
    // for the replacement to report.
    auto probe = env->OpenFile(file_name, OpenDisposition::kOpenExisting,
                               FileAccess::kReadWrite, ShareMode::kExclusive);
    if (!probe.ok() && probe.status().code() == StatusCode::kLocked)
      throw EFCreateError(FormatFileError(kSFCreateErrorEx, file_name,
                                          SystemErrorText(probe.status())));
  }
  // Replaces the file through a synced temporary file instead of emptying
  // it first, so a failure cannot lose the old content.
  Status s = ReplaceFileContents(env, file_name, Bytes());
  if (!s.ok())
    throw EFCreateError(
        FormatFileError(kSFCreateErrorEx, file_name, SystemErrorText(s)));
}

// --- TMemoryStream ---

void TMemoryStream::FreeBytes::operator()(uint8_t* p) const { std::free(p); }

TMemoryStream::TMemoryStream(std::string_view bytes) {
  // zeros_to 0 zeroes nothing, since the copy fills every byte at once.
  Grow(static_cast<int64_t>(bytes.size()), 0);
  if (!bytes.empty()) std::memcpy(buffer_.get(), bytes.data(), bytes.size());
}

void TMemoryStream::Grow(int64_t new_size, int64_t zeros_to) {
  // Sizes above half of size_t's range are refused along with negative ones. Growth happens only
  // when capacity_ is below such a size, so capacity_ + capacity_ / 2 cannot overflow.
  if (new_size < 0 ||
      static_cast<uint64_t>(new_size) > std::numeric_limits<size_t>::max() / 2)
    throw EStreamError(kSMemoryStreamError);
  const size_t wanted = static_cast<size_t>(new_size);
  if (wanted > capacity_) {
    // Capacity grows by at least half: from 1,000 bytes, a need of 1,001 reserves 1,500, and a
    // need of 4,000 reserves 4,000.
    const size_t capacity = std::max(wanted, capacity_ + capacity_ / 2);
    void* p = std::realloc(buffer_.get(), capacity);
    if (p == nullptr) throw EStreamError(kSMemoryStreamError);
    (void)buffer_.release();  // realloc took or freed the old block
    buffer_.reset(static_cast<uint8_t*>(p));
    capacity_ = capacity;
  }
  // Size() is still the old size, since SetPointer runs last. For example, growing from 10 to 20
  // with zeros_to 15 zeroes bytes 10 to 14 and leaves bytes 15 to 19 for the caller.
  const size_t old_size = static_cast<size_t>(Size());
  const size_t zero_end =
      std::min(wanted, static_cast<size_t>(std::max<int64_t>(zeros_to, 0)));
  if (zero_end > old_size)
    std::memset(buffer_.get() + old_size, 0, zero_end - old_size);
  // Shrinking keeps the block and its capacity and only lowers the size.
  SetPointer(buffer_.get(), new_size);
}

int32_t TMemoryStream::Write(const void* buffer, int32_t count) {
  // A negative position, a non-positive count or an end beyond the int64_t range writes nothing.
  if (position_ < 0 || count <= 0) return 0;
  if (position_ > std::numeric_limits<int64_t>::max() - count) return 0;
  const int64_t end = position_ + count;
  if (end > Size()) Grow(end, position_);  // a gap before position_ reads 0
  std::memcpy(buffer_.get() + position_, buffer, static_cast<size_t>(count));
  position_ = end;
  return count;
}

void TMemoryStream::SetSize(int64_t new_size) {
  if (new_size < 0) throw EStreamError(kSMemoryStreamError);
  // zeros_to equal to new_size zeroes all added bytes, since no write follows to fill them.
  Grow(new_size, new_size);
  if (position_ > new_size) position_ = new_size;
}

void TMemoryStream::Clear() {
  // Frees the block and returns to the state of a newly built stream.
  buffer_.reset();
  capacity_ = 0;
  SetPointer(nullptr, 0);
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& stream) {
  stream.SetPosition(0);
  const int64_t count = stream.Size();
  // The buffer is sized to the source first, and the old position is clamped to the new end. A
  // short source then raises EReadError with the size already changed.
  SetSize(count);
  int64_t done = 0;
  while (done < count) {
    const int32_t n =
        static_cast<int32_t>(std::min<int64_t>(count - done, int64_t{1} << 30));
    stream.ReadBuffer(buffer_.get() + done, n);
    done += n;
  }
}

void TMemoryStream::LoadFromFile(const std::string& file_name, Env* env) {
  // The file stream closes when it leaves scope, also when loading raises.
  TFileStream file(file_name, fmOpenRead | fmShareDenyWrite, env);
  LoadFromStream(file);
}

// --- TReadOnlyMemoryStream ---

TReadOnlyMemoryStream::TReadOnlyMemoryStream(const void* data, int64_t size) {
  // A negative size is taken as 0, so the stream is empty.
  SetPointer(static_cast<const uint8_t*>(data), size < 0 ? 0 : size);
}

// --- TFileStream ---

TFileStream::TFileStream(const std::string& file_name, uint16_t mode, Env* env)
    : file_name_(file_name) {
  env = OrDefault(env);
  // The defaults are exclusive read-write on an existing file; fmCreate changes only the
  // disposition.
  OpenDisposition disposition = OpenDisposition::kOpenExisting;
  FileAccess access = FileAccess::kReadWrite;
  ShareMode share = ShareMode::kExclusive;
  const bool creating = mode == fmCreate;
  if (!creating) {
    const uint16_t access_bits = mode & 0x3;
    const uint16_t share_bits = mode & 0xF0;
    // Refuses access bits 3, share bits above fmShareDenyNone and any bit outside 0xF3. For
    // example, fmOpenRead | 0x0050 fails on its share bits, and 0x0100 fails the outer mask.
    if (access_bits == 0x3 || share_bits > fmShareDenyNone || (mode & ~0xF3))
      throw EFOpenError(FormatFileError(kSFOpenErrorEx, file_name,
                                        "The parameter is incorrect"));
    access =
        access_bits == fmOpenRead ? FileAccess::kRead : FileAccess::kReadWrite;
    // fmOpenWrite still opens the file for reading and writing; only can_read_ stops its reads.
    can_read_ = access_bits != fmOpenWrite;
    can_write_ = access_bits != fmOpenRead;
    // Any other share bits keep the file exclusive.
    if (share_bits == fmShareDenyNone) share = ShareMode::kDenyNone;
    if (share_bits == fmShareDenyWrite) share = ShareMode::kDenyWrite;
  } else {
    disposition = OpenDisposition::kCreateAlways;
  }
  auto file = env->OpenFile(file_name, disposition, access, share);
  if (!file.ok()) {
    const std::string text = SystemErrorText(file.status());
    if (creating)
      throw EFCreateError(FormatFileError(kSFCreateErrorEx, file_name, text));
    throw EFOpenError(FormatFileError(kSFOpenErrorEx, file_name, text));
  }
  file_ = std::move(file).value();
}

TFileStream::~TFileStream() {
  // The result of closing is ignored.
  if (file_) (void)file_->Close();
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
  if (!can_read_ || count <= 0 || position_ < 0) return 0;
  // An error reads 0 and leaves the position unchanged; a short read advances only by the bytes
  // that came.
  auto got = file_->Read(static_cast<uint64_t>(position_),
                         static_cast<size_t>(count), buffer);
  if (!got.ok()) return 0;
  position_ += static_cast<int64_t>(got.value());
  return static_cast<int32_t>(got.value());
}

int32_t TFileStream::Write(const void* buffer, int32_t count) {
  if (!can_write_ || count <= 0 || position_ < 0) return 0;
  Status s = file_->Write(static_cast<uint64_t>(position_), buffer,
                          static_cast<size_t>(count));
  // A failed write reports 0 and leaves the position unchanged; a success counts the whole
  // request.
  if (!s.ok()) return 0;
  position_ += count;
  return count;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning:
      base = 0;
      break;
    case TSeekOrigin::soCurrent:
      base = position_;
      break;
    case TSeekOrigin::soEnd: {
      auto size = file_->Size();
      // When the file size cannot be read, the seek fails and the position stays.
      if (!size.ok()) return -1;
      base = static_cast<int64_t>(size.value());
      break;
    }
  }
  // Unlike the memory streams, targets before 0 or beyond the int64_t range are refused with -1.
  if ((offset > 0 && base > std::numeric_limits<int64_t>::max() - offset) ||
      base + offset < 0)
    return -1;  // the system refuses; the position stays
  position_ = base + offset;
  return position_;
}

int64_t TFileStream::Size() {
  auto size = file_->Size();
  // Unlike Seek, a failure to read the size raises.
  if (!size.ok()) throw EOSError(SystemErrorText(size.status()));
  return static_cast<int64_t>(size.value());
}

void TFileStream::SetSize(int64_t new_size) {
  if (new_size < 0) throw EOSError("The parameter is incorrect");
  // A read-only stream is refused with an access-denied status, which raises like a system
  // refusal.
  Status s = can_write_ ? file_->Truncate(static_cast<uint64_t>(new_size))
                        : Status::IoError("Access is denied");
  if (!s.ok()) throw EOSError(SystemErrorText(s));
  // The position moves to the new end, also when it was before it.
  position_ = new_size;
}

// Hands the flush result to the caller instead of raising.
Status TFileStream::Sync() { return file_->Sync(); }

}  // namespace platform
