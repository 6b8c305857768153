/*
 * RunFiles records three things when it is constructed, before the run: the upgrade files beside
 * the link targets of the file and the other files, the names in the target's folder, and the
 * target's SHA-256 digest. Settle compares these against what exists afterwards. Upgrade files new
 * since construction are the run's own. If any of them is a record, everything is kept; otherwise
 * Remove deletes them. StateOfFile describes the file from its digest and from any single new
 * result name in its folder.
 */
#include "tools/run_files.h"

#include <algorithm>

#include "upgrade_run/sha256.h"
#include "upgrade_run/upgrade_files.h"

namespace tools {
namespace {

// The upgrade files of each of files.
std::set<std::string> UpgradeFilesOf(platform::Env* env,
                                     const std::vector<std::string>& files) {
  std::set<std::string> paths;
  for (const std::string& file : files) {
    auto found = upgrade_run::ListUpgradeFiles(env, file);
    // A file whose listing fails adds nothing, so its upgrade files count neither as before nor as
    // made.
    if (found.ok()) paths.insert(found.value().begin(), found.value().end());
  }
  return paths;
}

std::set<std::string> FolderNames(platform::Env* env, const std::string& file) {
  auto names = env->GetChildren(platform::DirectoryOrCurrent(file));
  return names.ok()
             ? std::set<std::string>(names.value().begin(), names.value().end())
             : std::set<std::string>();
}

bool IsRecord(platform::Env* env, const std::string& path) {
  return upgrade_run::ReadUpgradeRecord(env, path).has_value();
}

std::string DigestOf(platform::Env* env, const std::string& path) {
  // "" stands for absent or unreadable; StateOfFile then skips the digest comparison.
  if (!env->FileExists(path)) return "";
  auto digest = upgrade_run::FileSha256(env, path);
  return digest.ok() ? digest.value() : "";
}

}  // namespace

std::string LinkTarget(platform::Env* env, const std::string& path) {
  auto target = env->ResolveLinks(path);
  return target.ok() ? target.value() : path;
}

RunFiles::RunFiles(platform::Env* env, const std::string& file,
                   const std::vector<std::string>& other_files,
                   std::function<bool(const std::string&)> result_name)
    : env_(env),
      file_(file),
      target_(LinkTarget(env, file)),
      result_name_(std::move(result_name)) {
  // target_ comes first, so its upgrade files enter before_ together with the other files'.
  files_.push_back(target_);
  for (const std::string& other : other_files)
    files_.push_back(LinkTarget(env_, other));
  // This must be taken before the run starts: any upgrade file already present here is never
  // treated as made, so Settle never removes it.
  before_ = UpgradeFilesOf(env_, files_);
  names_before_ = FolderNames(env_, target_);
  digest_before_ = DigestOf(env_, target_);
}

std::string RunFiles::Settle() {
  std::vector<std::string> made;
  for (const std::string& path : UpgradeFilesOf(env_, files_)) {
    if (before_.count(path) == 0) made.push_back(path);
  }
  // Even one record among the made files means the run had begun renaming; removing its files
  // would leave the next run unable to finish.
  const bool committing = std::any_of(
      made.begin(), made.end(),
      [&](const std::string& path) { return IsRecord(env_, path); });
  if (committing) {
    return StateOfFile(true) + "; run the upgrade of " + file_ +
           " again to finish: it removes the files this run left";
  }
  const std::string removed = Remove(made);
  return StateOfFile(false) + removed;
}

std::string RunFiles::Remove(const std::vector<std::string>& made) {
  std::string left;  // the paths of those left, joined by ", "
  size_t left_count = 0;
  for (const std::string& path : made) {
    if (upgrade_run::RemoveUpgradeFileUnlessHeld(env_, path)) continue;
    // Two held files, x and y, give "x, y".
    left += (left_count++ == 0 ? "" : ", ") + path;
  }
  if (made.empty()) return "";
  if (left_count == 0) return "; the run's temporary files were removed";
  const std::string why =
      " (another program holds it, or it may not be removed)";
  // For example, 3 made and 1 held gives "removed, but X could not be".
  if (left_count < made.size()) {
    return "; the run's temporary files were removed, but " + left +
           " could not be" + why;
  }
  return "; " + left + " could not be removed" + why;
}

std::string RunFiles::StateOfFile(bool committing) {
  // A result renamed by the run: the one name new in the folder that a
  // result may take (any other is another program's file).
  const std::string folder = platform::DirectoryOf(target_);
  const std::string prefix = upgrade_run::UpgradeFilePrefix(env_, target_);
  std::vector<std::string> results;
  if (result_name_) {
    for (const std::string& name : FolderNames(env_, target_)) {
      // Names starting with the upgrade prefix are run files, not results, so they are skipped.
      if (names_before_.count(name) == 0 && name.rfind(prefix, 0) != 0 &&
          result_name_(name) && env_->FileExists(folder + name)) {
        results.push_back(folder + name);
      }
    }
  }
  // Only exactly one candidate counts; with two new result names neither is claimed as the rename.
  const std::string renamed =
      results.size() == 1 ? " was upgraded and renamed to " + results[0] : "";
  if (env_->FileExists(target_)) {
    // With no digest from before, a change cannot be told, so only presence is reported.
    if (digest_before_.empty()) return file_ + " is there";
    // Any change of content since construction counts as upgraded, even with no rename found.
    if (DigestOf(env_, target_) != digest_before_)
      return file_ + " was upgraded";
    // Stopped between the result's new name and the old name's removal.
    if (committing && !renamed.empty())
      return file_ + renamed + ", but " + file_ + " is not removed yet";
    return file_ + " was left as it was";
  }
  // A missing target with no single new result name is reported as gone.
  return file_ + (renamed.empty() ? " is gone" : renamed);
}

platform::Status CheckBackupCopy(platform::Env* env, const std::string& backup,
                                 uint64_t copy_size) {
  const auto problem = [](std::string why) {
    return platform::Status::InvalidArgument(std::move(why));
  };
  if (env->DirectoryExists(backup)) return problem(backup + " is a folder");
  std::string path = platform::DirectoryOrCurrent(backup);
  // Walks up to the deepest existing ancestor: for /r/Back/bak/a.bak with only /r present, it
  // tries /r/Back/bak, then /r/Back, then /r.
  for (;;) {
    // Strips one trailing slash but keeps a lone "/".
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (env->DirectoryExists(path)) break;
    if (env->FileExists(path))
      return problem(path + " is a file, not a folder");
    const std::string parent = platform::DirectoryOrCurrent(path);
    // At the top, the parent equals the path itself, which ends the climb with an error instead of
    // looping.
    if (parent == path || parent == path + "/")
      return problem(path + " is missing");
    path = parent;
  }
  if (!env->CanWrite(path)) {
    return problem(
        path +
        " may not be written (no permission, or a read-only file system)");
  }
  const platform::Result<platform::VolumeKind> kind = env->GetVolumeKind(path);
  if (kind.ok() && kind.value() == platform::VolumeKind::kPseudo) {
    return problem(
        path + " is on a file system that keeps no files (as /proc and /sys)");
  }
  const platform::Result<std::string> own =
      platform::ResolveUsersOwnPath(env, backup);
  // Its own error is returned unchanged.
  if (!own.ok()) return own.status();
  const platform::Result<uint64_t> free = env->GetFreeSpace(path);
  // A failed free-space query does not block the copy; only a known shortfall does.
  if (free.ok() && free.value() < copy_size) {
    return problem("the file system of " + path +
                   " has no room for a copy of " + std::to_string(copy_size) +
                   " bytes (" + std::to_string(free.value()) + " bytes free)");
  }
  return platform::Status::Ok();
}

bool HasUpgradeRecord(platform::Env* env, const std::string& file) {
  // Resolved through links as the constructor does, so it looks at the same upgrade files a run
  // would.
  auto found = upgrade_run::ListUpgradeFiles(env, LinkTarget(env, file));
  return found.ok() && std::any_of(found.value().begin(), found.value().end(),
                                   [&](const std::string& path) {
                                     return IsRecord(env, path);
                                   });
}

}  // namespace tools
