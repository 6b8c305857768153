/*
 * Implements the real-disk test helpers as thin calls to POSIX functions, each turning the return
 * value into a bool or a number. ScratchFolder makes a unique folder with mkdtemp and removes it
 * with everything inside. ScopedUmask saves the umask it replaces and restores it on destruction.
 */
#include "testing/disk_files.h"

#include <grp.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

namespace test_support {

ScratchFolder::ScratchFolder() {
  const std::string templ =
      std::filesystem::temp_directory_path().string() + "/bl_disk_XXXXXX";
  // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable, NUL-terminated buffer
  // rather than the string's own storage.
  std::vector<char> buffer(templ.begin(), templ.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) abort();
  path_ = buffer.data();
}

ScratchFolder::~ScratchFolder() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

int32_t PermissionsOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  // 07777 keeps the permission, setuid, setgid and sticky bits and drops the file type bits; a
  // regular file with mode 0100644 gives 0644.
  return static_cast<int32_t>(st.st_mode & 07777);
}

bool SetPermissions(const std::string& path, int32_t mode) {
  return chmod(path.c_str(), static_cast<mode_t>(mode)) == 0;
}

bool HasOwner(const std::string& path, uint32_t user, uint32_t group) {
  struct stat st;
  // stat follows symbolic links, so the owner of a link's target is checked.
  return stat(path.c_str(), &st) == 0 && st.st_uid == user &&
         st.st_gid == group;
}

bool SetOwner(const std::string& path, uint32_t user, uint32_t group) {
  return chown(path.c_str(), user, group) == 0;
}

bool MayGiveFilesAway() { return geteuid() == 0; }

bool MakeSymbolicLink(const std::string& target, const std::string& link) {
  return symlink(target.c_str(), link.c_str()) == 0;
}

bool IsSymbolicLink(const std::string& path) {
  struct stat st;
  // lstat does not follow the link, so a link to a missing target is still reported as a link.
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool OwnerOf(const std::string& path, FileOwner* owner) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  owner->user = st.st_uid;
  owner->group = st.st_gid;
  return true;
}

bool SetOwner(const std::string& path, const FileOwner& owner) {
  return SetOwner(path, owner.user, owner.group);
}

bool SetLinkOwner(const std::string& link, const FileOwner& owner) {
  // lchown changes the link itself, where chown would change its target.
  return lchown(link.c_str(), owner.user, owner.group) == 0;
}

bool RunningAsRoot() { return geteuid() == 0; }

bool DropRootPrivileges() {
  // A process that is not root has nothing to drop, so it counts as success.
  if (geteuid() != 0) return true;
  // Supplementary groups first (root's would stay), then the group, then
  // the user, after which no id can be changed back.
  if (setgroups(0, nullptr) != 0) return false;
  if (setgid(static_cast<gid_t>(kNobody.group)) != 0) return false;
  if (setuid(static_cast<uid_t>(kNobody.user)) != 0) return false;
  // Checks the effective id actually changed rather than trusting setuid's return value alone.
  return geteuid() != 0;
}

ScopedUmask::ScopedUmask(int32_t mask)
    : previous_(static_cast<int32_t>(umask(static_cast<mode_t>(mask)))) {}

ScopedUmask::~ScopedUmask() { umask(static_cast<mode_t>(previous_)); }

}  // namespace test_support
