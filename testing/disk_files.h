// Test helpers for tests that must run on the real disk (file permissions,
// owners, links, the umask): a scratch folder removed with everything in
// it, the permission bits and owner of a file, symbolic links, and a umask
// set for a scope.
#ifndef TESTING_DISK_FILES_H_
#define TESTING_DISK_FILES_H_

#include <cstdint>
#include <string>

namespace test_support {

// A new empty folder below the system's temporary folder, removed with its
// content on destruction. Aborts when it cannot be made.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  // The folder, without a trailing '/'.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The permission bits (07777) of a file; -1 when it cannot be read.
int32_t PermissionsOf(const std::string& path);
// Sets them; false on failure.
bool SetPermissions(const std::string& path, int32_t mode);

// Whether the file (a link's target, for a symbolic link) belongs to user
// and group; false as well when it cannot be read.
bool HasOwner(const std::string& path, uint32_t user, uint32_t group);
// Gives the file to user and group; false on failure (a process that is
// not privileged may not give a file away: see MayGiveFilesAway).
bool SetOwner(const std::string& path, uint32_t user, uint32_t group);
// Whether the process may give a file to another user (it runs as root).
bool MayGiveFilesAway();

// Makes link a symbolic link holding target as written (a relative target
// is taken from link's folder); false on failure.
bool MakeSymbolicLink(const std::string& target, const std::string& link);
// Whether path itself is a symbolic link.
bool IsSymbolicLink(const std::string& path);

// The owner and group of a file (a link's target), read and set as one
// value; false on failure.
struct FileOwner {
  uint32_t user = 0;
  uint32_t group = 0;
};
// The unprivileged user "nobody" (65534, group 65534).
inline constexpr FileOwner kNobody = {65534, 65534};
bool OwnerOf(const std::string& path, FileOwner* owner);
bool SetOwner(const std::string& path, const FileOwner& owner);
// Gives the symbolic link itself (not its target) to owner.
bool SetLinkOwner(const std::string& link, const FileOwner& owner);
// Whether the file (a link's target) belongs to owner.
inline bool HasOwner(const std::string& path, const FileOwner& owner) {
  return HasOwner(path, owner.user, owner.group);
}

// Whether the process runs with the effective user id 0.
bool RunningAsRoot();
// Makes the process run as kNobody when it runs as root (for a child made
// with InChild: it cannot get its privileges back). True when the process
// runs without root's privileges afterwards.
bool DropRootPrivileges();

// Sets the process's umask for the scope and restores the previous one.
class ScopedUmask {
 public:
  explicit ScopedUmask(int32_t mask);
  ~ScopedUmask();
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  int32_t previous_;
};

}  // namespace test_support

#endif  // TESTING_DISK_FILES_H_
