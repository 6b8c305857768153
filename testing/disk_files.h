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

// A symbolic link at link whose content is target (relative targets are
// taken from the link's folder); false on failure.
bool MakeSymbolicLink(const std::string& target, const std::string& link);
// True when path itself (not what it leads to) is a symbolic link.
bool IsSymbolicLink(const std::string& path);

// The owner and group of a file, and setting them (only a privileged
// process may give a file away); false on failure.
struct FileOwner {
  uint32_t user = 0;
  uint32_t group = 0;
};
bool OwnerOf(const std::string& path, FileOwner* owner);
bool SetOwner(const std::string& path, const FileOwner& owner);
// True when this process may give files away (it runs as root).
bool MayGiveFilesAway();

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
