#include "tools/run_files.h"

#include <algorithm>

#include "platform/upgrade_files.h"

namespace tools {
namespace {

// The upgrade files of each of files.
std::set<std::string> UpgradeFilesOf(platform::Env* env,
                                     const std::vector<std::string>& files) {
  std::set<std::string> paths;
  for (const std::string& file : files) {
    auto found = platform::ListUpgradeFiles(env, file);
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

std::string DigestOf(platform::Env* env, const std::string& path) {
  if (!env->FileExists(path)) return "";
  auto digest = platform::FileSha256(env, path);
  return digest.ok() ? digest.value() : "";
}

}  // namespace

std::string LinkTarget(platform::Env* env, const std::string& path) {
  auto target = env->ResolveLinks(path);
  return target.ok() ? target.value() : path;
}

RunFiles::RunFiles(platform::Env* env, const std::string& file,
                   const std::vector<std::string>& other_files)
    : env_(env), file_(file), target_(LinkTarget(env, file)) {
  files_.push_back(target_);
  for (const std::string& other : other_files)
    files_.push_back(LinkTarget(env_, other));
  before_ = UpgradeFilesOf(env_, files_);
  names_before_ = FolderNames(env_, target_);
  digest_before_ = DigestOf(env_, target_);
}

std::string RunFiles::Settle() {
  std::vector<std::string> made;
  for (const std::string& path : UpgradeFilesOf(env_, files_)) {
    if (before_.count(path) == 0) made.push_back(path);
  }
  const bool committing =
      std::any_of(made.begin(), made.end(), [&](const std::string& path) {
        return platform::ReadUpgradeRecord(env_, path).has_value();
      });
  if (!committing) {
    for (const std::string& path : made)
      (void)platform::RemoveUpgradeFileUnlessHeld(env_, path);
  }
  return StateOfFile() +
         (committing ? "; run the upgrade of " + file_ +
                           " again to finish: it removes the files this run "
                           "left"
                     : std::string("; the run's temporary files were removed"));
}

std::string RunFiles::StateOfFile() {
  if (env_->FileExists(target_)) {
    if (digest_before_.empty()) return file_ + " is there";
    return file_ + (DigestOf(env_, target_) == digest_before_
                        ? " was left as it was"
                        : " was upgraded");
  }
  // Gone: renamed by the upgrade of a protected kind, to the one name new
  // in its folder.
  const std::string folder = platform::DirectoryOf(target_);
  const std::string prefix = platform::UpgradeFilePrefix(env_, target_);
  std::vector<std::string> added;
  for (const std::string& name : FolderNames(env_, target_)) {
    if (names_before_.count(name) == 0 && name.rfind(prefix, 0) != 0 &&
        env_->FileExists(folder + name)) {
      added.push_back(name);
    }
  }
  if (added.size() != 1) return file_ + " is gone";
  return file_ + " was upgraded and renamed to " + folder + added[0];
}

std::string BackupCopyProblem(platform::Env* env, const std::string& backup,
                              uint64_t copy_size) {
  if (env->DirectoryExists(backup)) return backup + " is a folder";
  std::string path = platform::DirectoryOrCurrent(backup);
  for (;;) {
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (env->DirectoryExists(path)) break;
    if (env->FileExists(path)) return path + " is a file, not a folder";
    const std::string parent = platform::DirectoryOrCurrent(path);
    if (parent == path || parent == path + "/") return path + " is missing";
    path = parent;
  }
  if (!env->CanWrite(path)) {
    return path +
           " may not be written (no permission, or a read-only file system)";
  }
  const platform::Result<platform::VolumeKind> kind = env->GetVolumeKind(path);
  if (kind.ok() && kind.value() == platform::VolumeKind::kPseudo) {
    return path +
           " is on a file system that keeps no files (as /proc and /sys)";
  }
  const platform::Result<std::string> own =
      platform::ResolveUsersOwnPath(env, backup);
  if (!own.ok()) return own.status().message();
  const platform::Result<uint64_t> free = env->GetFreeSpace(path);
  if (free.ok() && free.value() < copy_size) {
    return "the file system of " + path + " has no room for a copy of " +
           std::to_string(copy_size) + " bytes (" +
           std::to_string(free.value()) + " bytes free)";
  }
  return "";
}

bool HasUpgradeFiles(platform::Env* env, const std::string& file) {
  auto found = platform::ListUpgradeFiles(env, LinkTarget(env, file));
  return found.ok() && !found.value().empty();
}

}  // namespace tools
