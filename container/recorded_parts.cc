/*
 * Deletes part files that a record names once each proves to be a leftover of the container rather
 * than something that now merely shares its name. IsOrphan runs the whole test for one record;
 * RemoveRecordedParts applies it to every record, deletes what passes and reports whether any
 * deletion failed.
 */
#include "container/recorded_parts.h"

#include "container/huge_file.h"
#include "upgrade_run/sha256.h"
#include "upgrade_run/upgrade_files.h"

namespace container {

namespace {

bool IsOrphan(platform::Env* env, const std::string& file_name,
              const RecordedPart& part, const std::set<std::string>& chain) {
  const std::string base = platform::BaseNameOf(file_name);
  // A name still in the live chain, or one not numbered after this container's base name, is never
  // touched.
  if (chain.count(part.name) != 0 || !IsNumberedPartName(part.name, base))
    return false;
  const std::string path = platform::DirectoryOf(file_name) + part.name;
  // What another user put at such a name is theirs.
  if (!upgrade_run::IsUpgradersFile(env, file_name, path) ||
      !IsLaterPartFile(env, path)) {
    return false;
  }
  // With no recorded digest the earlier checks alone decide; with one, a file that cannot be
  // hashed or differs stays.
  if (part.sha256.empty()) return true;
  const platform::Result<std::string> now = upgrade_run::FileSha256(env, path);
  return now.ok() && now.value() == part.sha256;
}

}  // namespace

bool RemoveRecordedParts(platform::Env* env, const std::string& file_name,
                         const std::vector<RecordedPart>& parts,
                         const std::set<std::string>& chain) {
  bool all_gone = true;
  bool deleted = false;
  for (const RecordedPart& part : parts) {
    if (!IsOrphan(env, file_name, part, chain)) continue;
    const std::string path = platform::DirectoryOf(file_name) + part.name;
    if (env->DeleteFile(path).ok()) {
      deleted = true;
    } else {
      // Only failed deletions clear the result; files judged not orphans leave it true.
      all_gone = false;
    }
  }
  // The sync's own result is ignored.
  if (deleted)
    (void)env->SyncDirectory(platform::DirectoryOrCurrent(file_name));
  return all_gone;
}

}  // namespace container
