// Test helpers for tests that must run on the real disk (file permissions,
// the umask): a scratch folder removed with everything in it, the
// permission bits of a file, and a umask set for a scope.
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

// The owner and group ids of a file (the link itself for a symbolic link
// when no_follow); {-1, -1} when they cannot be read.
struct FileOwner {
  int64_t uid = -1;
  int64_t gid = -1;
  bool operator==(const FileOwner&) const = default;
};
FileOwner OwnerOf(const std::string& path, bool no_follow = false);
// Gives the file that owner and group; false on failure.
bool SetOwner(const std::string& path, FileOwner owner);

// Makes link a symbolic link to target (taken as written, so a relative
// target is resolved from the link's folder); false on failure.
bool MakeSymbolicLink(const std::string& target, const std::string& link);
bool IsSymbolicLink(const std::string& path);

// Whether the process runs with the effective user id 0.
bool RunningAsRoot();
// The ids of the unprivileged user "nobody" (65534, group 65534).
inline constexpr FileOwner kNobody = {65534, 65534};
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
