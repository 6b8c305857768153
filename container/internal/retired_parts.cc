#include "container/internal/retired_parts.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "container/huge_file.h"
#include "container/huge_file_format.h"
#include "platform/upgrade_files.h"

namespace container::internal {
namespace {

constexpr char kRecordSuffix[] = ".~parts";
// The first field of a record; the names follow.
constexpr char kRecordKind[] = "retired parts";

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
  std::vector<std::string> fields = {kRecordKind};
  fields.insert(fields.end(), names.begin(), names.end());
  const std::string body = platform::EncodeUpgradeRecord(fields);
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
  std::vector<std::string> names = platform::ReadUpgradeRecord(env, record)
                                       .value_or(std::vector<std::string>{});
  if (names.empty() || names.front() != kRecordKind) names.clear();
  bool keep = false;
  bool deleted = false;
  for (size_t i = 1; i < names.size(); ++i) {
    const std::string& name = names[i];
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
