#include "container/internal/retired_parts.h"

#include "container/recorded_parts.h"
#include "platform/os/side_file_names.h"
#include "upgrade_run/sha256.h"
#include "upgrade_run/upgrade_files.h"

namespace container::internal {
namespace {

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
                           platform::BaseNameOf(file_name) +
                           platform::kRetiredPartsMark;
  for (int n = 0; n < kMaxRecordNames; ++n) {
    const std::string path = base + (n == 0 ? "" : std::to_string(n));
    if (!platform::NameTaken(env, path) ||
        upgrade_run::IsUsersOwnRecordFile(env, path)) {
      return path;
    }
  }
  return std::string();
}

}  // namespace

std::string RetiredPartsRecordName(const std::string& base) {
  return base + platform::kRetiredPartsMark;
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
    const auto digest = upgrade_run::FileSha256(env, folder + name);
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
  return upgrade_run::WriteUpgradeRecordAs(env, record, fields);
}

void RemoveRetiredParts(platform::Env* env, const std::string& file_name,
                        const std::set<std::string>& chain) {
  const std::string record = RecordPath(env, file_name);
  // Another user's record is neither acted on nor removed.
  if (record.empty() || !upgrade_run::IsUsersOwnRecordFile(env, record)) return;
  std::vector<std::string> fields = upgrade_run::ReadUpgradeRecord(env, record)
                                        .value_or(std::vector<std::string>{});
  if (fields.empty() || fields.front() != kRecordKind ||
      fields.size() % 2 != 1) {
    fields.clear();
  }
  std::vector<RecordedPart> parts;
  for (size_t i = 1; i + 1 < fields.size(); i += 2) {
    // Every part this record names was recorded with its digest.
    if (!fields[i + 1].empty()) parts.push_back({fields[i], fields[i + 1]});
  }
  if (RemoveRecordedParts(env, file_name, parts, chain))
    DropRetiredPartsRecord(env, file_name);
}

void RemoveUnfinishedRecords(platform::Env* env, const std::string& file_name) {
  const std::string record = RecordPath(env, file_name);
  if (record.empty()) return;
  const auto unfinished = upgrade_run::ListUpgradeFiles(env, record);
  if (!unfinished.ok()) return;
  for (const std::string& path : unfinished.value())
    (void)env->DeleteFile(path);
}

}  // namespace container::internal
