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
  // Private to the user like every record, so that it is read back.
  return platform::WriteUpgradeRecordAs(env, RecordPath(file_name), fields);
}

void RemoveRetiredParts(platform::Env* env, const std::string& file_name,
                        const std::set<std::string>& chain) {
  const std::string folder = platform::DirectoryOf(file_name);
  const std::string base = platform::BaseNameOf(file_name);
  const std::string record = RecordPath(file_name);
  // Another user's record is neither acted on nor removed.
  if (!platform::IsUsersOwnRecordFile(env, record)) return;
  std::vector<std::string> names = platform::ReadUpgradeRecord(env, record)
                                       .value_or(std::vector<std::string>{});
  if (names.empty() || names.front() != kRecordKind) names.clear();
  bool keep = false;
  bool deleted = false;
  for (size_t i = 1; i < names.size(); ++i) {
    const std::string& name = names[i];
    const std::string path = folder + name;
    if (chain.count(name) != 0 || !IsNumberedPartName(name, base) ||
        !env->FileExists(path) || !IsLaterPartFile(env, path)) {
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

void RemoveUnfinishedRecords(platform::Env* env, const std::string& file_name) {
  const auto unfinished =
      platform::ListUpgradeFiles(env, RecordPath(file_name));
  if (!unfinished.ok()) return;
  for (const std::string& path : unfinished.value())
    (void)env->DeleteFile(path);
}

}  // namespace container::internal
