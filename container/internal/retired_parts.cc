#include "container/internal/retired_parts.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "container/huge_file_format.h"

namespace container::internal {
namespace {

constexpr char kRecordSuffix[] = ".~parts";
constexpr char kRecordHead[] = "retired parts\n";
constexpr char kRecordEnd[] = "end\n";
// No record of a real chain comes near this.
constexpr uint64_t kMaxRecordSize = uint64_t{1} << 20;

// The names of a whole record; nullopt for anything else.
std::optional<std::vector<std::string>> ParseRecord(const std::string& bytes) {
  const std::string head = kRecordHead;
  const std::string end = kRecordEnd;
  if (bytes.compare(0, head.size(), head) != 0) return std::nullopt;
  std::vector<std::string> names;
  size_t at = head.size();
  while (bytes.compare(at, std::string::npos, end) != 0) {
    const size_t blank = bytes.find(' ', at);
    if (blank == std::string::npos || blank == at || blank - at > 4)
      return std::nullopt;
    size_t length = 0;
    for (size_t i = at; i < blank; ++i) {
      if (bytes[i] < '0' || bytes[i] > '9') return std::nullopt;
      length = length * 10 + static_cast<size_t>(bytes[i] - '0');
    }
    if (length >= bytes.size() - blank - 1 ||
        bytes[blank + 1 + length] != '\n') {
      return std::nullopt;
    }
    names.push_back(bytes.substr(blank + 1, length));
    at = blank + 2 + length;
  }
  return names;
}

// Whether name is base followed by a number, as later parts of base are
// named.
bool IsNumberedPartName(const std::string& name, const std::string& base) {
  return name.size() > base.size() && name.compare(0, base.size(), base) == 0 &&
         std::all_of(name.begin() + static_cast<std::ptrdiff_t>(base.size()),
                     name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the file at path begins as a later part does: a part header not
// followed by the signature that begins a container.
bool IsLaterPart(platform::Env* env, const std::string& path) {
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

std::string RecordPath(const std::string& file_name) {
  return platform::DirectoryOf(file_name) + platform::BaseNameOf(file_name) +
         kRecordSuffix;
}

}  // namespace

std::string RetiredPartsRecordName(const std::string& base) {
  return base + kRecordSuffix;
}

void DropRetiredPartsRecord(platform::Env* env, const std::string& file_name) {
  const std::string record = RecordPath(file_name);
  if (env->FileExists(record)) (void)env->DeleteFile(record);
}

platform::Status RecordRetiredParts(platform::Env* env,
                                    const std::string& file_name,
                                    const std::vector<std::string>& names) {
  std::string body = kRecordHead;
  for (const std::string& name : names) {
    body += std::to_string(name.size()) + " " + name + "\n";
  }
  body += kRecordEnd;
  const std::string path = RecordPath(file_name);
  auto file = env->OpenFile(path, platform::OpenDisposition::kCreateAlways,
                            platform::FileAccess::kReadWrite,
                            platform::ShareMode::kExclusive);
  if (!file.ok()) return file.status();
  platform::Status s = file.value()->Write(0, body.data(), body.size());
  if (s.ok()) s = file.value()->Sync();
  const platform::Status closed = file.value()->Close();
  if (s.ok()) s = closed;
  // The record's name reaches the disk before the rename it prepares.
  if (s.ok()) s = env->SyncDirectory(platform::DirectoryOrCurrent(file_name));
  if (!s.ok()) (void)env->DeleteFile(path);
  return s;
}

void RemoveRetiredParts(platform::Env* env, const std::string& file_name,
                        const std::set<std::string>& chain) {
  const std::string folder = platform::DirectoryOf(file_name);
  const std::string base = platform::BaseNameOf(file_name);
  const std::string record = RecordPath(file_name);
  if (!env->FileExists(record)) return;
  const auto bytes = platform::ReadFileContents(env, record, kMaxRecordSize);
  // One that cannot be read now may be read next time.
  if (!bytes.ok()) return;
  bool keep = false;
  bool deleted = false;
  for (const std::string& name :
       ParseRecord(bytes.value()).value_or(std::vector<std::string>{})) {
    const std::string path = folder + name;
    if (chain.count(name) != 0 || !IsNumberedPartName(name, base) ||
        !env->FileExists(path) || !IsLaterPart(env, path)) {
      continue;
    }
    if (env->DeleteFile(path).ok()) {
      deleted = true;
    } else {
      keep = true;
    }
  }
  // The deletions reach the disk before the record that names them goes.
  if (deleted)
    (void)env->SyncDirectory(platform::DirectoryOrCurrent(file_name));
  if (!keep) DropRetiredPartsRecord(env, file_name);
}

}  // namespace container::internal
