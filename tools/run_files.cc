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

bool IsRecord(platform::Env* env, const std::string& path) {
  return platform::ReadUpgradeRecord(env, path).has_value();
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
      std::any_of(made.begin(), made.end(),
                  [&](const std::string& path) { return IsRecord(env_, path); });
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

std::string BackupCopyProblem(platform::Env* env, const std::string& backup) {
  if (env->DirectoryExists(backup)) return backup + " is a folder";
  std::string path = platform::DirectoryOrCurrent(backup);
  for (;;) {
    if (path.size() > 1 && path.back() == '/') path.pop_back();
    if (env->DirectoryExists(path)) {
      return env->CanWrite(path) ? ""
                                 : path +
                                       " may not be written (no permission, "
                                       "or a read-only file system)";
    }
    if (env->FileExists(path)) return path + " is a file, not a folder";
    const std::string parent = platform::DirectoryOrCurrent(path);
    if (parent == path || parent == path + "/") return path + " is missing";
    path = parent;
  }
}

bool HasUpgradeRecord(platform::Env* env, const std::string& file) {
  auto found = platform::ListUpgradeFiles(env, LinkTarget(env, file));
  return found.ok() && std::any_of(found.value().begin(), found.value().end(),
                                   [&](const std::string& path) {
                                     return IsRecord(env, path);
                                   });
}

}  // namespace tools
