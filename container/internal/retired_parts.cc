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
// The first field of a record; each name and its digest follow.
constexpr char kRecordKind[] = "retired parts, sha256";

// Names the record tries while other entries hold them.
constexpr int kMaxRecordNames = 100;

// Where the record of the container file_name is kept: the first of its
// name followed by ".~parts", ".~parts1", ".~parts2", ... at which no entry
// is or a file the user may act on as a record of theirs, so that an entry
// of another user (or a folder, or a link) never blocks a rebuild. An open
// finds it with a few look-ups, never a listing of the folder. "" when no
// name is free.
std::string RecordPath(platform::Env* env, const std::string& file_name) {
  const std::string base = platform::DirectoryOf(file_name) +
                           platform::BaseNameOf(file_name) + kRecordSuffix;
  for (int n = 0; n < kMaxRecordNames; ++n) {
    const std::string path = base + (n == 0 ? "" : std::to_string(n));
    if (!platform::NameTaken(env, path) ||
        platform::IsUsersOwnRecordFile(env, path)) {
      return path;
    }
  }
  return std::string();
}

}  // namespace

std::string RetiredPartsRecordName(const std::string& base) {
  return base + kRecordSuffix;
}

void DropRetiredPartsRecord(platform::Env* env, const std::string& file_name) {
  const std::string record = RecordPath(env, file_name);
  if (!record.empty() && env->FileExists(record)) (void)env->DeleteFile(record);
}

platform::Status RecordRetiredParts(platform::Env* env,
                                    const std::string& file_name,
                                    const std::vector<std::string>& names) {
  std::vector<std::string> fields = {kRecordKind};
  const std::string folder = platform::DirectoryOf(file_name);
  for (const std::string& name : names) {
    const auto digest = platform::FileSha256(env, folder + name);
    if (!digest.ok()) return digest.status();
    fields.push_back(name);
    fields.push_back(digest.value());
  }
  const std::string record = RecordPath(env, file_name);
  if (record.empty()) {
    return platform::Status::AlreadyExists("no free name for the record of \"" +
                                           file_name + "\"");
  }
  // Private to the user like every record, so that it is read back.
  return platform::WriteUpgradeRecordAs(env, record, fields);
}

void RemoveRetiredParts(platform::Env* env, const std::string& file_name,
                        const std::set<std::string>& chain) {
  const std::string folder = platform::DirectoryOf(file_name);
  const std::string base = platform::BaseNameOf(file_name);
  const std::string record = RecordPath(env, file_name);
  // Another user's record is neither acted on nor removed.
  if (record.empty() || !platform::IsUsersOwnRecordFile(env, record)) return;
  std::vector<std::string> fields = platform::ReadUpgradeRecord(env, record)
                                        .value_or(std::vector<std::string>{});
  if (fields.empty() || fields.front() != kRecordKind ||
      fields.size() % 2 != 1) {
    fields.clear();
  }
  bool keep = false;
  bool deleted = false;
  for (size_t i = 1; i + 1 < fields.size(); i += 2) {
    const std::string& name = fields[i];
    const std::string path = folder + name;
    if (chain.count(name) != 0 || !IsNumberedPartName(name, base) ||
        !platform::IsUpgradersFile(env, file_name, path) ||
        !IsLaterPartFile(env, path)) {
      continue;
    }
    const auto now = platform::FileSha256(env, path);
    if (!now.ok() || now.value() != fields[i + 1]) continue;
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

void RemoveUnfinishedRecords(platform::Env* env, const std::string& file_name) {
  const std::string record = RecordPath(env, file_name);
  if (record.empty()) return;
  const auto unfinished = platform::ListUpgradeFiles(env, record);
  if (!unfinished.ok()) return;
  for (const std::string& path : unfinished.value())
    (void)env->DeleteFile(path);
}

}  // namespace container::internal
