#include "upgrade_run/upgrade_files.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "platform/base/scope_guard.h"
#include "platform/os/side_file_names.h"
#include "platform/text/ansi_text.h"
#include "upgrade_run/sha256.h"

namespace upgrade_run {

using platform::AnsiCharLength;
using platform::BaseNameOf;
using platform::DirectoryOf;
using platform::DirectoryOrCurrent;
using platform::Env;
using platform::FileAccess;
using platform::IsWellFormedAnsi;
using platform::MakeScopeGuard;
using platform::OpenDisposition;
using platform::Ownership;
using platform::Result;
using platform::ShareMode;
using platform::Status;
using platform::StatusCode;
using platform::kUpgradeFileMark;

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

// The length of the UTF-8 character at pos of text; 0 when none begins
// there.
size_t Utf8CharLength(std::string_view text, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(pos);
  const size_t n = lead < 0x80 ? 1
                   : lead >= 0xC2 && lead <= 0xDF ? 2
                   : lead >= 0xE0 && lead <= 0xEF ? 3
                   : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                  : 0;
  if (n == 0 || pos + n > text.size()) return 0;
  for (size_t i = 1; i < n; ++i)
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
  return n;
}

// The longest start of bytes (a name on disk) of at most budget bytes that
// ends with a whole character: of UTF-8 when bytes are UTF-8, else of code
// page 936 when they are that, else of bytes. It depends on the bytes
// alone.
size_t WholeCharactersWithin(std::string_view bytes, int64_t budget) {
  if (budget <= 0) return 0;
  std::vector<size_t> ends;  // the ends of the characters, in order
  bool utf8 = true;
  for (size_t at = 0; at < bytes.size() && utf8;) {
    const size_t n = Utf8CharLength(bytes, at);
    utf8 = n != 0;
    ends.push_back(at += n);
  }
  if (!utf8) {
    ends.clear();
    if (IsWellFormedAnsi(bytes)) {
      for (size_t at = 0; at < bytes.size();)
        ends.push_back(at += AnsiCharLength(bytes, at));
    }
  }
  if (ends.empty()) return std::min(bytes.size(), static_cast<size_t>(budget));
  size_t kept = 0;
  for (const size_t end : ends) {
    if (end > static_cast<size_t>(budget)) break;
    kept = end;
  }
  return kept;
}

}  // namespace

std::string UpgradeFilePrefix(Env* env, const std::string& file) {
  const Result<std::string> absolute = env->AbsoluteFolderOf(file);
  const std::string folder =
      absolute.ok() ? absolute.value() : DirectoryOf(file);
  const std::string base = BaseNameOf(file);
  // Measured, cut and digested in the bytes the names have on disk, which
  // do not change with the locale: a run in another locale, given the
  // file by those bytes, finds the same names.
  const size_t folder_bytes = env->PathOnDisk(folder).size();
  const std::string disk_base = env->PathOnDisk(base);
  const size_t mark = std::string_view(kUpgradeFileMark).size();
  if (folder_bytes + disk_base.size() + mark + kGeneratedChars <= kMaxPath &&
      disk_base.size() + mark + kGeneratedChars <= kMaxEntryName) {
    return base + kUpgradeFileMark;
  }
  // Too long to take the mark: the name keeps as many whole characters as
  // fit before "~", eight digits of its digest and the mark, so the prefix
  // still belongs to this file alone and is the same on every run.
  const std::string tail =
      "~" + Sha256Of(disk_base).substr(0, 8) + std::string(kUpgradeFileMark);
  const int64_t budget =
      std::min(static_cast<int64_t>(kMaxPath) -
                   static_cast<int64_t>(folder_bytes),
               static_cast<int64_t>(kMaxEntryName)) -
      static_cast<int64_t>(kGeneratedChars + tail.size());
  const size_t kept = WholeCharactersWithin(disk_base, budget);
  return env->PathFromDisk(disk_base.substr(0, kept) + tail);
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
  auto remove = MakeScopeGuard([&] { (void)env->DeleteFile(path.value()); });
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
  remove.Dismiss();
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

}  // namespace upgrade_run
