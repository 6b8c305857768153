#include "container/huge_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <utility>

#include "container/huge_file_format.h"
#include "platform/base/errors.h"
#include "platform/base/scope_guard.h"
#include "upgrade_run/upgrade_files.h"

namespace container {
namespace {

constexpr int64_t kCopyFromBufferSize = 61440;
constexpr int64_t kSaveToStreamPiece = 524288;
// Names a new later part tries when entries take them first.
constexpr int kMaxPartNameTries = 16;
constexpr size_t kMaxDiskFileNameLength = 255;
// Header search: read this much at a time (plus the bytes a hit needs).
constexpr int64_t kSearchChunk = 65536;
constexpr int64_t kSearchHitSize = int64_t{kPartHeaderSize} + 8;

std::atomic<int64_t> forced_part_size{0};

[[noreturn]] void Raise(const std::string& message) {
  throw platform::Exception(message);
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsLeadByte(uint8_t c) { return c >= 0x81 && c <= 0xFE; }

uint8_t FoldAscii(uint8_t c) {
  return (c >= 'a' && c <= 'z') ? static_cast<uint8_t>(c - 32) : c;
}

// Replaces every occurrence of `from` in `text` by `to`, ignoring the case of
// ASCII letters. Matches start only at character boundaries (a trail byte of
// a double-byte character never starts one).
std::string ReplaceIgnoringCase(const std::string& text,
                                const std::string& from,
                                const std::string& to) {
  if (from.empty()) return text;
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    bool match = i + from.size() <= text.size();
    for (size_t k = 0; match && k < from.size(); ++k) {
      match = FoldAscii(static_cast<uint8_t>(text[i + k])) ==
              FoldAscii(static_cast<uint8_t>(from[k]));
    }
    if (match) {
      out += to;
      i += from.size();
      continue;
    }
    const size_t step =
        IsLeadByte(static_cast<uint8_t>(text[i])) && i + 1 < text.size() ? 2
                                                                         : 1;
    out.append(text, i, step);
    i += step;
  }
  return out;
}

// Reads the 280-byte header of a part at `offset`. False on a short read or
// a wrong header.
bool ReadHeaderAt(TCFSAbstractFile& part, int64_t offset, PartHeader* header) {
  uint8_t bytes[kPartHeaderSize];
  if (part.Seek(offset, SeekOrigin::kBeginning) != offset) return false;
  if (part.Read(bytes, kPartHeaderSize) !=
      static_cast<int32_t>(kPartHeaderSize)) {
    return false;
  }
  return DecodePartHeader(bytes, header);
}

}  // namespace

bool IsBarePartName(const std::string& name) {
  if (name.empty() || name.size() > kMaxPartNameLength) return false;
  if (name == "." || name == "..") return false;
  return name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

bool IsNumberedPartName(const std::string& name, const std::string& base) {
  return name != base && upgrade_run::IsNumberedName(name, base, "");
}

bool IsLaterPartFile(platform::Env* env, const std::string& path) {
  auto file = env->OpenFile(path, platform::OpenDisposition::kOpenExisting,
                            platform::FileAccess::kRead,
                            platform::ShareMode::kDenyNone);
  if (!file.ok()) return false;
  uint8_t head[kPartHeaderSize + kContainerSignatureSize] = {};
  const auto got = file.value()->Read(0, sizeof head, head);
  if (!got.ok() || got.value() < kPartHeaderSize || !HasPartMagic(head)) {
    return false;
  }
  return got.value() < sizeof head ||
         !std::equal(kContainerSignature.begin(), kContainerSignature.end(),
                     head + kPartHeaderSize);
}

void SetForcedPartSize(int64_t part_size) { forced_part_size = part_size; }

int64_t GetVolumePartSize(platform::Env* env, const std::string& file_name) {
  const int64_t forced = forced_part_size.load();
  if (forced > 0) return forced;
  const std::string folder = FolderOf(file_name);
  platform::Result<platform::VolumeKind> kind =
      env->GetVolumeKind(folder.empty() ? std::string(1, '.') : folder);
  if (!kind.ok()) return 0;
  switch (kind.value()) {
    case platform::VolumeKind::kFat:
      return kFatPartSize;
    case platform::VolumeKind::kIso9660:
      return kIso9660PartSize;
    case platform::VolumeKind::kOther:
    case platform::VolumeKind::kPseudo:
      return kUnlimitedPartSize;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// TCFSAbstractFile

TCFSAbstractFile::TCFSAbstractFile(std::string file_name, bool read_only,
                                   bool exclusive)
    : file_name_(std::move(file_name)),
      read_only_(read_only),
      exclusive_(exclusive) {}

void TCFSAbstractFile::SetExclusive(bool value) { exclusive_ = value; }
void TCFSAbstractFile::SetReadOnly(bool value) { read_only_ = value; }

int64_t TCFSAbstractFile::GetSize() {
  const int64_t position = GetPosition();
  const int64_t size = Seek(0, SeekOrigin::kEnd);
  Seek(position, SeekOrigin::kBeginning);
  return size;
}

void TCFSAbstractFile::ReadBuffer(void* buffer, int32_t count) {
  if (count != 0 && Read(buffer, count) != count) {
    Raise("TCFSAbstractFile.ReadBuffer - Stream read error");
  }
}

void TCFSAbstractFile::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count) {
    Raise("TCFSAbstractFile.WriteBuffer - Stream write error");
  }
}

int64_t TCFSAbstractFile::CopyFrom(TCFSAbstractFile& source, int64_t count) {
  if (count == 0) {
    source.SetPosition(0);
    count = source.GetSize();
  }
  if (count <= 0) return 0;
  std::vector<uint8_t> buffer(
      static_cast<size_t>(std::min(count, kCopyFromBufferSize)));
  int64_t left = count;
  while (left > 0) {
    const int32_t n = static_cast<int32_t>(
        std::min<int64_t>(left, static_cast<int64_t>(buffer.size())));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return count;
}

void TCFSAbstractFile::Reopen() {
  const int64_t position = GetPosition();
  Close();
  Open(false);
  SetPosition(position);
}

// ---------------------------------------------------------------------------
// TCFSDiskFile

TCFSDiskFile::TCFSDiskFile(platform::Env* env, std::string file_name,
                           bool read_only, bool exclusive)
    : TCFSAbstractFile(std::move(file_name), read_only, exclusive), env_(env) {}

TCFSDiskFile::~TCFSDiskFile() { Close(); }

void TCFSDiskFile::SetExclusive(bool value) {
  if (value == exclusive_) return;
  exclusive_ = value;
  if (IsOpen()) Reopen();
}

void TCFSDiskFile::SetReadOnly(bool value) {
  if (value == read_only_) return;
  read_only_ = value;
  if (IsOpen()) Reopen();
}

bool TCFSDiskFile::Open(bool create) {
  if (IsOpen()) Close();
  share_conflict_ = false;
  if (file_name_.size() > kMaxDiskFileNameLength) return false;
  auto file = env_->OpenFile(file_name_,
                             create ? platform::OpenDisposition::kCreateAlways
                                    : platform::OpenDisposition::kOpenExisting,
                             read_only_ ? platform::FileAccess::kRead
                                        : platform::FileAccess::kReadWrite,
                             exclusive_ ? platform::ShareMode::kExclusive
                                        : platform::ShareMode::kDenyNone);
  share_conflict_ =
      !file.ok() && file.status().code() == platform::StatusCode::kLocked;
  if (!file.ok()) return false;
  handle_ = std::move(file).value();
  position_ = 0;
  return true;
}

bool TCFSDiskFile::CreateNew() {
  if (IsOpen()) Close();
  share_conflict_ = false;
  name_taken_ = false;
  if (file_name_.size() > kMaxDiskFileNameLength || read_only_) return false;
  auto file = env_->OpenFile(file_name_, platform::OpenDisposition::kCreateNew,
                             platform::FileAccess::kReadWrite,
                             exclusive_ ? platform::ShareMode::kExclusive
                                        : platform::ShareMode::kDenyNone);
  if (!file.ok()) {
    name_taken_ = file.status().code() == platform::StatusCode::kAlreadyExists;
    return false;
  }
  handle_ = std::move(file).value();
  position_ = 0;
  return true;
}

void TCFSDiskFile::Close() {
  if (!IsOpen()) return;
  try {
    Flush();
  } catch (const platform::EOSError&) {
    // Closing never raises; a caller that needs the data on disk flushes
    // first and sees the failure there.
  }
  (void)handle_->Close();
  handle_.reset();
}

void TCFSDiskFile::Flush() {
  if (!IsOpen() || read_only_) return;
  const platform::Status status = handle_->Sync();
  if (!status.ok()) throw platform::EOSError(status.message());
}

int32_t TCFSDiskFile::Read(void* buffer, int32_t count) {
  if (!IsOpen() || count < 0) return -1;
  if (count == 0) return 0;
  auto got = handle_->Read(static_cast<uint64_t>(position_),
                           static_cast<size_t>(count), buffer);
  if (!got.ok()) return -1;
  position_ += static_cast<int64_t>(got.value());
  return static_cast<int32_t>(got.value());
}

int64_t TCFSDiskFile::Seek(int64_t offset, SeekOrigin origin) {
  if (!IsOpen()) return -1;
  int64_t base = 0;
  switch (origin) {
    case SeekOrigin::kBeginning:
      base = 0;
      break;
    case SeekOrigin::kCurrent:
      base = position_;
      break;
    case SeekOrigin::kEnd: {
      auto size = handle_->Size();
      if (!size.ok()) return -1;
      base = static_cast<int64_t>(size.value());
      break;
    }
  }
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
  position_ = target;
  return position_;
}

int32_t TCFSDiskFile::Write(const void* buffer, int32_t count) {
  if (!IsOpen() || count < 0) return -1;
  if (count == 0) {
    return handle_->Truncate(static_cast<uint64_t>(position_)).ok() ? 0 : -1;
  }
  if (!handle_
           ->Write(static_cast<uint64_t>(position_), buffer,
                   static_cast<size_t>(count))
           .ok()) {
    return -1;
  }
  position_ += count;
  return count;
}

void TCFSDiskFile::SetSize(int64_t new_size) {
  platform::Status status =
      !IsOpen()      ? platform::Status::IoError("file is not open")
      : new_size < 0 ? platform::Status::InvalidArgument("negative size")
                     : handle_->Truncate(static_cast<uint64_t>(new_size));
  if (!status.ok()) throw platform::EOSError(status.message());
  position_ = new_size;
}

// ---------------------------------------------------------------------------
// TCFSMemoryFile

TCFSMemoryFile::TCFSMemoryFile(std::string file_name, bool read_only,
                               bool exclusive)
    : TCFSAbstractFile(std::move(file_name), read_only, exclusive) {}

bool TCFSMemoryFile::Open(bool create) {
  if (!create) {
    Raise(
        "TCFSMemoryFile.Open - File cannot be open, only creation is "
        "available.");
  }
  stream_.clear();
  position_ = 0;
  open_ = true;
  return true;
}

void TCFSMemoryFile::Close() {
  open_ = false;
  std::vector<uint8_t>().swap(stream_);
  position_ = 0;
}

int32_t TCFSMemoryFile::Read(void* buffer, int32_t count) {
  if (!open_ || count < 0) return -1;
  const int64_t size = static_cast<int64_t>(stream_.size());
  if (position_ >= size || count == 0) return 0;
  const int64_t n = std::min<int64_t>(count, size - position_);
  std::memcpy(buffer, stream_.data() + position_, static_cast<size_t>(n));
  position_ += n;
  return static_cast<int32_t>(n);
}

int64_t TCFSMemoryFile::Seek(int64_t offset, SeekOrigin origin) {
  if (!open_) return -1;
  const int64_t base = origin == SeekOrigin::kBeginning ? 0
                       : origin == SeekOrigin::kCurrent
                           ? position_
                           : static_cast<int64_t>(stream_.size());
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return -1;
  position_ = target;
  return position_;
}

int32_t TCFSMemoryFile::Write(const void* buffer, int32_t count) {
  if (!open_ || count < 0) return -1;
  if (count == 0) return 0;
  const uint64_t end = static_cast<uint64_t>(position_) + count;
  if (end > stream_.max_size()) return -1;
  if (end > stream_.size()) stream_.resize(static_cast<size_t>(end));
  std::memcpy(stream_.data() + position_, buffer, static_cast<size_t>(count));
  position_ += count;
  return count;
}

void TCFSMemoryFile::SetSize(int64_t new_size) {
  if (!open_ || new_size < 0 ||
      static_cast<uint64_t>(new_size) > stream_.max_size()) {
    throw platform::EOSError("memory file size refused");
  }
  stream_.resize(static_cast<size_t>(new_size));
  position_ = new_size;
}

// ---------------------------------------------------------------------------
// TCFSHugeFile

TCFSHugeFile::TCFSHugeFile(platform::Env* env, std::string file_name,
                           bool read_only, bool exclusive, bool in_memory,
                           int64_t part_size, std::string part_base)
    : env_(env),
      file_name_(std::move(file_name)),
      part_base_(std::move(part_base)),
      read_only_(read_only),
      exclusive_(exclusive),
      in_memory_(in_memory) {
  if (part_size == -1) {
    part_size = GetVolumePartSize(env_, file_name_);
    if (part_size <= 0) part_size = kFallbackPartSize;
  }
  if (part_size < kMinimalPartSize) {
    Raise("File part size is too small. Minimal part size is " +
          std::to_string(kMinimalPartSize));
  }
  part_size_ = part_size;
  part_data_size_ = part_size - static_cast<int64_t>(kPartHeaderSize);
}

TCFSHugeFile::~TCFSHugeFile() {
  in_memory_ = false;  // so that Close frees the parts
  Close();
  parts_.clear();
}

const std::string& TCFSHugeFile::PartBase() const {
  return part_base_.empty() ? file_name_ : part_base_;
}

std::string TCFSHugeFile::Folder() const { return FolderOf(PartBase()); }

TCFSHugeFile::Location TCFSHugeFile::Map(int64_t position) const {
  // Both terms are below 2^63, so the sum fits in 64 unsigned bits.
  const uint64_t q =
      static_cast<uint64_t>(position) + static_cast<uint64_t>(header_offset_);
  const uint64_t d = static_cast<uint64_t>(part_data_size_);
  Location at;
  at.index = q / d;
  const uint64_t within = q - at.index * d;
  at.physical = static_cast<int64_t>(kPartHeaderSize + within);
  at.available = static_cast<int64_t>(d - within);
  return at;
}

std::unique_ptr<TCFSAbstractFile> TCFSHugeFile::MakePart(
    const std::string& path) {
  if (in_memory_) {
    return std::make_unique<TCFSMemoryFile>(path, read_only_, exclusive_);
  }
  return std::make_unique<TCFSDiskFile>(env_, path, read_only_, exclusive_);
}

bool TCFSHugeFile::Open(bool create, bool accept_partial_chain) {
  return InternalOpen(create, accept_partial_chain);
}

bool TCFSHugeFile::InternalOpen(bool create, bool accept_partial_chain) {
  if (opened_) Raise("InternalOpen - 文件已被打开.");
  share_conflict_ = false;
  bool result = false;
  if (in_memory_ && !parts_.empty() && !create) {
    result = true;
  } else {
    if (!parts_.empty()) Raise("InternalOpen - File was not closed.");
    if (create) {
      (void)DeleteAllPartFiles();
      header_offset_ = 0;
      result = AddPartFile();
      size_ = 0;
    } else {
      bool any_opened = false;
      bool unopenable = false;
      const bool whole = OpenPartFiles(&any_opened, &unopenable);
      // A part that exists but cannot be opened now (held by another open,
      // or refused by the file system) is not a missing part: the chain is
      // not opened without it, so that nothing is written to a chain cut
      // short by a passing failure.
      if ((whole || (accept_partial_chain && !unopenable)) && !parts_.empty()) {
        int64_t size = 0;
        for (size_t i = 0; i < parts_.size(); ++i) {
          const int64_t capacity =
              part_data_size_ - (i == 0 ? header_offset_ : 0);
          const int64_t held = parts_[i]->GetSize() -
                               static_cast<int64_t>(kPartHeaderSize) -
                               (i == 0 ? header_offset_ : 0);
          // A part longer than its capacity contributes only its capacity:
          // bytes behind it cannot be mapped to a logical position.
          size += std::clamp<int64_t>(held, 0, capacity);
        }
        size_ = size;
        result = true;
      } else {
        parts_.clear();
        size_ = 0;
      }
    }
  }
  position_ = 0;
  opened_ = result;
  return result;
}

bool TCFSHugeFile::OpenPartFiles(bool* any_opened, bool* unopenable) {
  const std::string folder = Folder();
  std::string name = BaseNameOf(file_name_);
  std::set<std::string> seen = {name};
  for (;;) {
    const std::string path = parts_.empty() ? file_name_ : folder + name;
    std::unique_ptr<TCFSAbstractFile> part;
    if (in_memory_) {
      auto memory =
          std::make_unique<TCFSMemoryFile>(path, read_only_, exclusive_);
      memory->Open(true);
      TCFSDiskFile disk(env_, path, /*read_only=*/true, exclusive_);
      const bool opened = disk.Open(false);
      share_conflict_ = disk.ShareConflict();
      if (!opened) *unopenable = env_->FileExists(path);
      if (opened) {
        try {
          memory->CopyFrom(disk, 0);
        } catch (const platform::Exception&) {
          return false;
        }
        memory->SetPosition(0);
      } else {
        return false;  // nothing to copy: no part
      }
      part = std::move(memory);
    } else {
      part = MakePart(path);
      if (!part->Open(false)) {
        share_conflict_ = static_cast<TCFSDiskFile&>(*part).ShareConflict();
        *unopenable = env_->FileExists(path);
        return false;
      }
    }
    const bool first = parts_.empty();
    if (first) header_offset_ = FindHeaderOffset(*part);
    PartHeader header;
    const int64_t at = first ? header_offset_ : 0;
    if (!ReadHeaderAt(*part, at, &header)) return false;  // part dropped
    // The part size is taken from the first part only; a later part's own
    // field is not read. A first part size below the minimum, or one
    // leaving the first part no room behind its header offset, is a wrong
    // header (never divided by).
    if (first) {
      if (header.part_size < kMinimalPartSize ||
          header_offset_ >=
              header.part_size - static_cast<int64_t>(kPartHeaderSize)) {
        return false;
      }
      part_size_ = header.part_size;
      part_data_size_ = part_size_ - static_cast<int64_t>(kPartHeaderSize);
    }
    const int64_t physical = part->GetSize();
    parts_.push_back(std::move(part));
    *any_opened = true;
    name = header.next_part_name;
    if (name.empty()) return true;
    if (physical < part_size_) return false;  // short part ends the chain
    // Only bare names inside the folder are followed, and each name once.
    if (!IsBarePartName(name) || !seen.insert(name).second) return false;
  }
}

int64_t TCFSHugeFile::FindHeaderOffset(TCFSAbstractFile& part) {
  const int64_t file_size = part.GetSize();
  std::vector<uint8_t> chunk;
  int64_t result = 0;
  for (int64_t base = 0;
       base < kMaxHeaderOffset && base + kSearchHitSize <= file_size;
       base += kSearchChunk) {
    const int64_t want =
        std::min<int64_t>(kSearchChunk + kSearchHitSize - 1, file_size - base);
    chunk.resize(static_cast<size_t>(want));
    if (part.Seek(base, SeekOrigin::kBeginning) != base ||
        part.Read(chunk.data(), static_cast<int32_t>(want)) != want) {
      break;
    }
    const int64_t last_start =
        std::min<int64_t>(kSearchChunk, want - kSearchHitSize + 1);
    for (int64_t x = 0; x < last_start; ++x) {
      if (base + x >= kMaxHeaderOffset) break;
      const uint8_t* p = chunk.data() + x;
      if (p[0] != kPartMagic[0] || std::memcmp(p, kPartMagic.data(), 4) != 0) {
        continue;
      }
      if (std::memcmp(p, kPartMagic.data(), kPartMagicSize) == 0 &&
          std::memcmp(p + kPartHeaderSize, kContainerSignature.data(),
                      kContainerSignatureSize) == 0) {
        result = base + x;
        part.SetPosition(0);
        return result;
      }
    }
  }
  part.SetPosition(0);
  return result;
}

bool TCFSHugeFile::WriteHeaderOf(TCFSAbstractFile& part, bool first,
                                 const std::string& next_name) {
  const auto bytes = EncodePartHeader({part_size_, next_name});
  const int64_t at = first ? header_offset_ : 0;
  if (part.Seek(at, SeekOrigin::kBeginning) != at) return false;
  return part.Write(bytes.data(), kPartHeaderSize) ==
         static_cast<int32_t>(kPartHeaderSize);
}

std::string TCFSHugeFile::NextPartName() {
  if (!in_memory_) {
    // A name the last part links already (an addition cut short) is taken
    // again while nothing is at it, or only an empty file of the user's
    // (that addition's), so no file is left behind.
    TCFSAbstractFile& last = *parts_.back();
    const int64_t position = last.GetPosition();
    PartHeader header;
    const bool read =
        ReadHeaderAt(last, parts_.size() == 1 ? header_offset_ : 0, &header);
    last.SetPosition(position);
    if (read && IsBarePartName(header.next_part_name)) {
      const std::string linked = Folder() + header.next_part_name;
      if (!platform::NameTaken(env_, linked)) return linked;
      const auto size = env_->GetFileSize(linked);
      if (size.ok() && size.value() == 0 &&
          upgrade_run::IsUpgradersFile(env_, file_name_, linked) &&
          env_->DeleteFile(linked).ok()) {
        return linked;
      }
    }
  }
  // Any entry takes a name: a folder, or a link that leads nowhere.
  for (uint64_t i = parts_.size();; ++i) {
    std::string name = PartBase() + std::to_string(i);
    bool taken = false;
    if (in_memory_) {
      for (const auto& p : parts_) taken = taken || p->FileName() == name;
    } else {
      taken = platform::NameTaken(env_, name);
    }
    if (!taken) return name;
  }
}

bool TCFSHugeFile::AddPartFile() {
  if (parts_.empty()) return AddFirstPart();
  // A later part is named in the part before it (and that part synced)
  // before its file is made, and its header is synced before anything else
  // is written to it: a crash at any point leaves the chain naming a file
  // that is missing, empty or begins with its header, never a part file
  // that no chain names. The next addition takes that name again; deleting
  // the chain removes it. The file is made only where nothing is at its
  // name (never through a link, never over another's file or folder): an
  // entry that takes the name first sends the part on to the next name.
  TCFSAbstractFile& previous = *parts_.back();
  const bool previous_first = parts_.size() == 1;
  const int64_t position = previous.GetPosition();
  auto link = [&](const std::string& next) {
    bool written = WriteHeaderOf(previous, previous_first, next);
    previous.SetPosition(position);
    if (written && !next.empty()) written = Synced(previous);
    return written;
  };
  for (int tries = 0; tries < kMaxPartNameTries; ++tries) {
    const std::string name = NextPartName();
    // A name that the header could not carry (too long) is never created.
    if (!IsBarePartName(BaseNameOf(name)) || !link(BaseNameOf(name))) break;
    auto part = MakePart(name);
    bool taken = false;
    if (!CreatePart(*part, &taken)) {
      if (taken) continue;
      break;
    }
    if (!WriteHeaderOf(*part, false, std::string()) || !Synced(*part)) {
      part->Close();
      if (!in_memory_) (void)env_->DeleteFile(name);
      break;
    }
    parts_.push_back(std::move(part));
    return true;
  }
  (void)link(std::string());
  return false;
}

bool TCFSHugeFile::AddFirstPart() {
  auto part = MakePart(file_name_);
  // A copy made under a part base takes a name the system chose: it is made
  // only where nothing is. A container created at a name its caller gave
  // replaces what is there.
  bool taken = false;
  const bool made =
      part_base_.empty() ? part->Open(true) : CreatePart(*part, &taken);
  if (!made) {
    if (!in_memory_) {
      share_conflict_ = static_cast<TCFSDiskFile&>(*part).ShareConflict();
    }
    return false;
  }
  // A part whose header cannot be written is removed again rather than left
  // without a header.
  if (!WriteHeaderOf(*part, true, std::string())) {
    part->Close();
    if (!in_memory_) (void)env_->DeleteFile(file_name_);
    return false;
  }
  parts_.push_back(std::move(part));
  return true;
}

bool TCFSHugeFile::CreatePart(TCFSAbstractFile& part, bool* taken) {
  *taken = false;
  if (in_memory_) return part.Open(true);
  auto& disk = static_cast<TCFSDiskFile&>(part);
  const bool made = disk.CreateNew();
  *taken = disk.NameWasTaken();
  return made;
}

bool TCFSHugeFile::Synced(TCFSAbstractFile& part) {
  try {
    part.Flush();
    return true;
  } catch (const platform::Exception&) {
    return false;
  }
}

void TCFSHugeFile::DeleteLastPartFile() {
  if (parts_.size() < 2) {
    Raise("TCFSHugeFile.DeleteLastPartFile - No parts to delete.");
  }
  const std::string name = parts_.back()->FileName();
  parts_.back()->Close();
  parts_.pop_back();
  if (!in_memory_) (void)env_->DeleteFile(name);
  TCFSAbstractFile& last = *parts_.back();
  const int64_t position = last.GetPosition();
  (void)WriteHeaderOf(last, parts_.size() == 1, std::string());
  last.SetPosition(position);
}

void TCFSHugeFile::Close() {
  if (!in_memory_) {
    for (auto& part : parts_) part->Close();
    parts_.clear();
    size_ = 0;
  }
  position_ = 0;
  opened_ = false;
}

int64_t TCFSHugeFile::Seek(int64_t offset, SeekOrigin origin) {
  const int64_t base = origin == SeekOrigin::kBeginning ? 0
                       : origin == SeekOrigin::kCurrent ? position_
                                                        : size_;
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) {
    Raise("TCFSHugeFile.Seek - Offset < 0 from file beginning.");
  }
  position_ = target;
  if (position_ <= size_ && part_data_size_ > 0) {
    const Location at = Map(position_);
    if (at.index < parts_.size()) parts_[at.index]->SetPosition(at.physical);
  }
  return position_;
}

int32_t TCFSHugeFile::Read(void* buffer, int32_t count) {
  if (position_ > size_) Raise("TCFSHugeFile.Read - Stream read error.");
  if (count <= 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count && position_ < size_) {
    const Location at = Map(position_);
    if (at.index >= parts_.size()) break;
    TCFSAbstractFile& part = *parts_[at.index];
    const int32_t want = static_cast<int32_t>(
        std::min<int64_t>({at.available, count - done, size_ - position_}));
    if (part.Seek(at.physical, SeekOrigin::kBeginning) != at.physical) break;
    const int32_t got = part.Read(out + done, want);
    if (got <= 0) break;
    done += got;
    position_ += got;
    if (got < want) break;
  }
  return done;
}

void TCFSHugeFile::ReadBuffer(void* buffer, int32_t count) {
  if (count != 0 && Read(buffer, count) != count) {
    Raise("TCFSHugeFile.ReadBuffer - Stream read error");
  }
}

int32_t TCFSHugeFile::Write(const void* buffer, int32_t count) {
  // A closed chain is never written: the next part to add would be the
  // first one, created anew over the file.
  if (count <= 0 || !opened_) return 0;
  if (position_ > size_) {
    const int64_t old = position_;
    SetPosition(0);
    SetSize(old);
    SetPosition(old);
    if (position_ != old) return 0;
  }
  const uint8_t* in = static_cast<const uint8_t*>(buffer);
  int32_t done = 0;
  while (done < count) {
    const Location at = Map(position_);
    if (at.index > parts_.size()) break;
    if (at.index == parts_.size() && !AddPartFile()) break;
    TCFSAbstractFile& part = *parts_[at.index];
    const int32_t want =
        static_cast<int32_t>(std::min<int64_t>(at.available, count - done));
    if (part.Seek(at.physical, SeekOrigin::kBeginning) != at.physical) break;
    const int32_t wrote = part.Write(in + done, want);
    if (wrote <= 0) break;
    done += wrote;
    position_ += wrote;
    size_ = std::max(size_, position_);
    if (wrote < want) break;
  }
  return done;
}

void TCFSHugeFile::WriteBuffer(const void* buffer, int32_t count) {
  if (count != 0 && Write(buffer, count) != count) {
    Raise("TCFSHugeFile.WriteBuffer - Stream write error");
  }
}

void TCFSHugeFile::SetSize(int64_t new_size) {
  if (!opened_) throw platform::EOSError("TCFSHugeFile.SetSize - not open");
  if (new_size < 0) throw platform::EOSError("TCFSHugeFile.SetSize - size < 0");
  if (parts_.empty() && !AddPartFile()) {
    throw platform::EOSError("TCFSHugeFile.SetSize - can not create part");
  }
  const Location at = Map(new_size);
  if (new_size > size_) {
    while (parts_.size() - 1 < at.index) {
      parts_.back()->SetSize(part_size_);
      if (!AddPartFile()) {
        throw platform::EOSError("TCFSHugeFile.SetSize - can not create part");
      }
    }
    parts_[at.index]->SetSize(at.physical);
  } else if (new_size < size_) {
    while (parts_.size() - 1 > at.index) DeleteLastPartFile();
    if (at.index < parts_.size()) parts_[at.index]->SetSize(at.physical);
  }
  size_ = new_size;
  position_ = new_size;
}

void TCFSHugeFile::Flush() {
  for (auto& part : parts_) part->Flush();
}

bool TCFSHugeFile::RenameFile(const std::string& new_name) {
  const std::string folder = Folder();
  const std::string old_base = BaseNameOf(file_name_);
  const std::string new_base = BaseNameOf(new_name);
  if (!IsBarePartName(new_base)) return false;
  if (in_memory_) {
    if (parts_.empty())
      Raise("TCFSHugeFile.RenameFile - No memory files exist.");
    parts_[0]->SetFileName(folder + new_base);
  } else if (!env_->RenameFile(file_name_, folder + new_base, false).ok()) {
    return false;
  }
  file_name_ = folder + new_base;
  std::string current = file_name_;
  std::set<std::string> seen = {new_base};
  for (size_t i = 0;; ++i) {
    std::unique_ptr<TCFSDiskFile> disk;
    TCFSAbstractFile* part = nullptr;
    if (in_memory_) {
      if (i >= parts_.size()) return false;
      part = parts_[i].get();
    } else {
      disk = std::make_unique<TCFSDiskFile>(env_, current, false, exclusive_);
      if (!disk->Open(false)) return false;
      part = disk.get();
    }
    const int64_t at = i == 0 ? header_offset_ : 0;
    PartHeader header;
    if (!ReadHeaderAt(*part, at, &header)) return false;
    const std::string next = header.next_part_name;
    if (next.empty()) return true;
    const std::string new_next = ReplaceIgnoringCase(next, old_base, new_base);
    if (!IsBarePartName(next) || !IsBarePartName(new_next) ||
        !seen.insert(new_next).second) {
      return false;
    }
    if (in_memory_) {
      if (i + 1 >= parts_.size()) return false;
      parts_[i + 1]->SetFileName(folder + new_next);
    } else if (new_next != next) {
      // Only a file that carries a part header is renamed as a part.
      TCFSDiskFile probe(env_, folder + next, true, false);
      PartHeader next_header;
      if (!probe.Open(false) || !ReadHeaderAt(probe, 0, &next_header)) {
        return false;
      }
      probe.Close();
      if (!env_->RenameFile(folder + next, folder + new_next, false).ok()) {
        return false;
      }
    }
    header.next_part_name = new_next;
    const auto bytes = EncodePartHeader(header);
    const bool written = part->Seek(at, SeekOrigin::kBeginning) == at &&
                         part->Write(bytes.data(), kPartHeaderSize) ==
                             static_cast<int32_t>(kPartHeaderSize);
    if (!written) {
      if (!in_memory_ && new_next != next) {
        (void)env_->RenameFile(folder + new_next, folder + next, false);
      }
      return false;
    }
    current = folder + new_next;
  }
}

bool TCFSHugeFile::DeleteAllPartFiles() {
  return DeleteAllPartFiles(std::set<std::string>());
}

bool TCFSHugeFile::DeleteAllPartFiles(const std::set<std::string>& keep) {
  if (in_memory_) {
    parts_.clear();
    size_ = 0;
    return true;
  }
  // The files to delete are found first, while the first part still tells
  // whose the chain is. A later file is taken as the chain's by what it
  // is and holds, not by its name: a plain file (not a link) of the user or
  // of the first part's owner, empty (a part whose making was cut short) or
  // beginning as a later part does (never the first part of a container of
  // its own), and not one of keep. The chain ends before any other file.
  const std::string folder = Folder();
  std::vector<std::string> files = {file_name_};
  std::set<std::string> seen = {BaseNameOf(file_name_)};
  bool whole = true;  // false: a file of the chain could not be read
  for (std::string current = file_name_;;) {
    const bool first = files.size() == 1;
    PartHeader header;
    {
      TCFSDiskFile file(env_, current, /*read_only=*/true, exclusive_);
      if (!file.Open(false)) {
        if (first) return false;
        files.pop_back();
        whole = false;
        break;
      }
      if (!ReadHeaderAt(file, first ? header_offset_ : 0, &header)) break;
    }
    const std::string& next = header.next_part_name;
    if (!IsBarePartName(next) || !seen.insert(next).second) break;
    const std::string path = folder + next;
    const auto size = env_->GetFileSize(path);
    if (keep.count(next) != 0 || !size.ok() ||
        !upgrade_run::IsUpgradersFile(env_, file_name_, path) ||
        (size.value() != 0 && !IsLaterPartFile(env_, path))) {
      break;
    }
    files.push_back(path);
    if (size.value() == 0) break;
    current = path;
  }
  for (const std::string& file : files) {
    if (!env_->DeleteFile(file).ok()) return false;
  }
  return whole;
}

void TCFSHugeFile::SaveTo(
    const std::function<void(const void*, int32_t)>& write) {
  const int64_t saved_position = position_;
  // The copy states a part size that holds all of the data, so that the
  // single-part file maps every position (the chain's own part size may be
  // smaller than the data).
  const int64_t copy_part_size = std::max<int64_t>(
      part_size_,
      std::min<int64_t>(kUnlimitedPartSize,
                        size_ + static_cast<int64_t>(kPartHeaderSize)));
  const auto header = EncodePartHeader({copy_part_size, std::string()});
  const auto restore = platform::MakeScopeGuard([this, saved_position] {
    if (saved_position <= size_) SetPosition(saved_position);
  });
  write(header.data(), kPartHeaderSize);
  SetPosition(0);
  std::vector<uint8_t> piece(
      static_cast<size_t>(std::min(size_, kSaveToStreamPiece)));
  int64_t left = size_;
  while (left > 0) {
    const int32_t n = static_cast<int32_t>(
        std::min<int64_t>(left, static_cast<int64_t>(piece.size())));
    ReadBuffer(piece.data(), n);
    write(piece.data(), n);
    left -= n;
  }
}

void TCFSHugeFile::SaveToStream(TCFSAbstractFile& stream) {
  const int64_t start = stream.GetPosition();
  const auto restore =
      platform::MakeScopeGuard([&stream, start] { stream.SetPosition(start); });
  SaveTo([&](const void* p, int32_t n) { stream.WriteBuffer(p, n); });
}

void TCFSHugeFile::SaveToStream(platform::TStream& stream) {
  const int64_t start = stream.Position();
  const auto restore =
      platform::MakeScopeGuard([&stream, start] { stream.SetPosition(start); });
  SaveTo([&](const void* p, int32_t n) { stream.WriteBuffer(p, n); });
}

}  // namespace container
