#include "platform/upgrade_files.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string_view>

#include "platform/ansi_text.h"
#include "platform/scope_guard.h"

namespace platform {

namespace {

// An upgrade record:
//   record := magic field* end
//   magic  := "~upgrade record 1\n"
//   field  := decimal length ":" bytes "\n"
//   end    := "end " SHA-256 (64 hex digits) of magic and fields "\n"
constexpr std::string_view kRecordMagic = "~upgrade record 1\n";
constexpr std::string_view kRecordEnd = "end ";
// Records are small; a larger file is some other upgrade file.
constexpr uint64_t kMaxRecordSize = uint64_t{1} << 20;

// The longest name of a folder entry, in bytes of its on-disk (UTF-8)
// form; the longest path the stores open, in bytes of its code-page form
// (a path passed as a 255-byte string); and the characters CreateTempFile
// adds to a prefix.
constexpr size_t kMaxEntryName = 255;
constexpr size_t kMaxPath = 255;
constexpr size_t kGeneratedChars = 6;

// Pieces in which file contents are read.
constexpr size_t kPiece = size_t{1} << 16;

std::string Sha256Of(std::string_view bytes) {
  Sha256 digest;
  digest.Update(bytes.data(), bytes.size());
  return digest.HexDigest();
}

// The bytes of a record of fields.
std::string EncodeUpgradeRecord(const std::vector<std::string>& fields) {
  std::string body(kRecordMagic);
  for (const std::string& field : fields) {
    body += std::to_string(field.size());
    body += ':';
    body += field;
    body += '\n';
  }
  return body + std::string(kRecordEnd) + Sha256Of(body) + "\n";
}

}  // namespace

std::string UpgradeFilePrefix(Env* env, const std::string& file) {
  const Result<std::string> absolute = env->AbsoluteFolderOf(file);
  const std::string folder =
      absolute.ok() ? absolute.value() : DirectoryOf(file);
  const std::string base = BaseNameOf(file);
  std::string prefix = base + kUpgradeFileMark;
  if (folder.size() + prefix.size() + kGeneratedChars <= kMaxPath &&
      AnsiToUtf8Lossy(prefix).size() + kGeneratedChars <= kMaxEntryName) {
    return prefix;
  }
  // Too long to take the mark: the name keeps as many whole characters as
  // fit before "~", eight digits of its digest and the mark, so the prefix
  // still belongs to this file alone and is the same on every run.
  const std::string tail =
      "~" + Sha256Of(base).substr(0, 8) + std::string(kUpgradeFileMark);
  const int64_t path_budget =
      static_cast<int64_t>(kMaxPath) - static_cast<int64_t>(folder.size()) -
      static_cast<int64_t>(kGeneratedChars + tail.size());
  const int64_t entry_budget =
      static_cast<int64_t>(kMaxEntryName - kGeneratedChars - tail.size());
  // The ends of the whole characters; both measures grow with the number
  // of characters kept, so the longest start that fits is found by
  // halving (converting each character alone would cost one conversion per
  // character).
  std::vector<size_t> ends = {0};
  for (size_t at = 0; at < base.size(); at += AnsiCharLength(base, at))
    ends.push_back(at + AnsiCharLength(base, at));
  const auto fits = [&](size_t kept) {
    return static_cast<int64_t>(kept) <= path_budget &&
           static_cast<int64_t>(
               AnsiToUtf8Lossy(std::string_view(base).substr(0, kept))
                   .size()) <= entry_budget;
  };
  size_t good = 0;  // ends[good] fits (an empty start always does)
  size_t bad = ends.size();
  while (bad - good > 1) {
    const size_t mid = good + (bad - good) / 2;
    if (fits(ends[mid])) {
      good = mid;
    } else {
      bad = mid;
    }
  }
  return base.substr(0, ends[good]) + tail;
}

Result<std::string> CreateUpgradeFile(Env* env, const std::string& file) {
  return env->CreateTempFile(DirectoryOrCurrent(file),
                             UpgradeFilePrefix(env, file));
}

Result<std::vector<std::string>> ListUpgradeFiles(Env* env,
                                                  const std::string& file) {
  const std::string folder = DirectoryOrCurrent(file);
  if (!env->DirectoryExists(folder)) return std::vector<std::string>{};
  auto children = env->GetChildren(folder);
  if (!children.ok()) return children.status();
  const std::string prefix = UpgradeFilePrefix(env, file);
  std::vector<std::string> found;
  for (const std::string& name : children.value()) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string path = DirectoryOf(file) + name;
    if (IsUpgradersFile(env, file, path)) found.push_back(path);
  }
  return found;
}

bool IsUpgradersFile(Env* env, const std::string& file,
                     const std::string& path) {
  const Result<Ownership> entry = env->GetOwnership(path);
  if (!entry.ok() || entry.value().kind != Ownership::Kind::kFile) return false;
  if (entry.value().owner == env->EffectiveUser()) return true;
  const Result<Ownership> of_file = env->GetOwnership(file);
  return of_file.ok() && entry.value().owner == of_file.value().owner;
}

Result<std::string> WriteUpgradeRecord(Env* env, const std::string& file,
                                       const std::vector<std::string>& fields) {
  const std::string record = EncodeUpgradeRecord(fields);
  auto path = CreateUpgradeFile(env, file);
  if (!path.ok()) return path.status();
  bool written = false;
  auto remove = MakeScopeGuard([&] {
    if (!written) (void)env->DeleteFile(path.value());
  });
  auto out = env->OpenFile(path.value(), OpenDisposition::kOpenExisting,
                           FileAccess::kReadWrite, ShareMode::kExclusive);
  if (!out.ok()) return out.status();
  Status s = (*out)->Write(0, record.data(), record.size());
  if (s.ok()) s = (*out)->Sync();
  const Status closed = (*out)->Close();
  if (s.ok()) s = closed;
  // The record's name must be on the disk before the changes it announces.
  if (s.ok()) s = env->SyncDirectory(DirectoryOrCurrent(file));
  if (!s.ok()) return s;
  written = true;
  return path;
}

Status WriteUpgradeRecordAs(Env* env, const std::string& path,
                            const std::vector<std::string>& fields) {
  const Result<std::string> written = WriteUpgradeRecord(env, path, fields);
  if (!written.ok()) return written.status();
  Status s = env->RenameFile(written.value(), path, true);
  if (!s.ok()) {
    (void)env->DeleteFile(written.value());
    return s;
  }
  s = env->SyncDirectory(DirectoryOrCurrent(path));
  if (!s.ok()) (void)env->DeleteFile(path);
  return s;
}

bool IsUsersOwnRecordFile(Env* env, const std::string& path) {
  const Result<Ownership> owner = env->GetOwnership(path);
  return owner.ok() && owner.value().kind == Ownership::Kind::kFile &&
         owner.value().owner == env->EffectiveUser() &&
         !owner.value().others_may_write;
}

std::optional<std::vector<std::string>> ReadUpgradeRecord(
    Env* env, const std::string& path) {
  // Checked on the name before it is opened: in a sticky folder no other
  // user may put another file in place of one of ours, and where others
  // may change the folder's entries at will they may remove the project
  // itself as well.
  if (!IsUsersOwnRecordFile(env, path)) return std::nullopt;
  auto in = env->OpenFile(path, OpenDisposition::kOpenExisting,
                          FileAccess::kRead, ShareMode::kDenyWrite);
  if (!in.ok()) return std::nullopt;
  auto size = (*in)->Size();
  if (!size.ok() || size.value() < kRecordMagic.size() ||
      size.value() > kMaxRecordSize) {
    return std::nullopt;
  }
  std::string bytes(static_cast<size_t>(size.value()), '\0');
  auto got = (*in)->Read(0, bytes.size(), bytes.data());
  if (!got.ok() || got.value() != bytes.size()) return std::nullopt;
  if (bytes.compare(0, kRecordMagic.size(), kRecordMagic) != 0)
    return std::nullopt;
  std::vector<std::string> fields;
  size_t at = kRecordMagic.size();
  while (bytes.compare(at, kRecordEnd.size(), kRecordEnd) != 0) {
    const size_t colon = bytes.find(':', at);
    if (colon == std::string::npos || colon == at || colon - at > 7)
      return std::nullopt;
    size_t length = 0;
    for (size_t i = at; i < colon; ++i) {
      if (bytes[i] < '0' || bytes[i] > '9') return std::nullopt;
      length = length * 10 + static_cast<size_t>(bytes[i] - '0');
    }
    if (length >= bytes.size() - colon - 1) return std::nullopt;
    if (bytes[colon + 1 + length] != '\n') return std::nullopt;
    fields.push_back(bytes.substr(colon + 1, length));
    at = colon + 2 + length;
  }
  const std::string_view body(bytes.data(), at);
  const std::string end = std::string(kRecordEnd) + Sha256Of(body) + "\n";
  if (bytes.compare(at, std::string::npos, end) != 0) return std::nullopt;
  return fields;
}

std::string NotReplaceableReason(const std::string& name) {
  return "\"" + name +
         "\" cannot be replaced: its folder lets only the owner of the file "
         "or of the folder rename or remove it";
}

std::string NoRoomReason(const std::string& name) {
  return "\"" + name +
         "\" was not upgraded: its disk has no room left for the upgrade, "
         "which works on a copy of the file beside it; the file is as it was";
}

bool LacksRoom(Env* env, const std::string& folder, uint64_t bytes) {
  const Result<uint64_t> free = env->GetFreeSpace(folder);
  return free.ok() && free.value() < std::max(bytes, kUpgradeWriteRoom);
}

bool IsNumberedName(std::string_view name, std::string_view head,
                    std::string_view tail) {
  if (name.size() < head.size() + tail.size() || !name.starts_with(head) ||
      !name.ends_with(tail)) {
    return false;
  }
  const std::string_view number =
      name.substr(head.size(), name.size() - head.size() - tail.size());
  for (const char c : number)
    if (c < '0' || c > '9') return false;
  return true;
}

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  // Neither fails but for want of memory.
  if (state_->context == nullptr ||
      EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t n) {
  if (n != 0) EVP_DigestUpdate(state_->context, data, n);
}

std::string Sha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

Result<std::string> ContentSha256(RandomAccessFile& file) {
  Sha256 digest;
  std::string piece(kPiece, '\0');
  for (uint64_t at = 0;;) {
    auto got = file.Read(at, piece.size(), piece.data());
    if (!got.ok()) return got.status();
    if (got.value() == 0) break;
    digest.Update(piece.data(), got.value());
    at += got.value();
  }
  return digest.HexDigest();
}

Result<std::string> FileSha256(Env* env, const std::string& path) {
  auto in = env->OpenFile(path, OpenDisposition::kOpenExisting,
                          FileAccess::kRead, ShareMode::kDenyWrite);
  if (!in.ok()) return in.status();
  return ContentSha256(**in);
}

Status CopyContentsInto(Env* env, RandomAccessFile& source,
                        const std::string& to, std::string* sha256) {
  auto out = env->OpenFile(to, OpenDisposition::kOpenExisting,
                           FileAccess::kReadWrite, ShareMode::kExclusive);
  if (!out.ok()) return out.status();
  Status s = CopyContents(source, **out, sha256);
  const Status closed = (*out)->Close();
  if (s.ok()) s = closed;
  return s;
}

Status CopyContents(RandomAccessFile& source, RandomAccessFile& out,
                    std::string* sha256) {
  Sha256 digest;
  std::string piece(kPiece, '\0');
  uint64_t at = 0;
  Status s;
  for (;;) {
    auto got = source.Read(at, piece.size(), piece.data());
    if (!got.ok()) {
      s = got.status();
      break;
    }
    if (got.value() == 0) break;
    s = out.Write(at, piece.data(), got.value());
    if (!s.ok()) break;
    digest.Update(piece.data(), got.value());
    at += got.value();
  }
  if (s.ok()) {
    auto size = out.Size();
    if (!size.ok()) {
      s = size.status();
    } else if (size.value() != at) {
      s = out.Truncate(at);
    }
  }
  if (s.ok()) s = out.Sync();
  if (s.ok() && sha256 != nullptr) *sha256 = digest.HexDigest();
  return s;
}

bool RemoveUpgradeFileUnlessHeld(Env* env, const std::string& path) {
  // Removed while this open holds it, so that no run takes it up between
  // the test and the removal.
  auto held = env->OpenFile(path, OpenDisposition::kOpenExisting,
                            FileAccess::kRead, ShareMode::kExclusive);
  if (!held.ok() && held.status().code() == StatusCode::kLocked) return false;
  const bool removed = env->DeleteFile(path).ok() || !env->FileExists(path);
  if (held.ok()) (void)(*held)->Close();
  return removed;
}

}  // namespace platform
