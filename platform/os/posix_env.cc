// The POSIX implementation of Env: pread/pwrite files, share modes emulated
// with open-file-description locks (see env.h), renames that never replace
// unless asked, and the system's clock, random source and volume information.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/capability.h>
#include <linux/magic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/library_lifetime.h"
#include "platform/os/env.h"
#include "platform/os/side_file_names.h"
#include "platform/os/unique_fd.h"
#include "platform/text/ansi_text.h"
#include "platform/text/locale_text.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif
#ifndef MSDOS_SUPER_MAGIC
#define MSDOS_SUPER_MAGIC 0x4d44
#endif
#ifndef ISOFS_SUPER_MAGIC
#define ISOFS_SUPER_MAGIC 0x9660
#endif

namespace platform {
namespace {

// The one place where an ANSI (code page 936) path becomes the name the
// file system takes, in the character set of the process's current
// LC_CTYPE (read on every call: a host that sets its locale later is
// followed):
//   UTF-8 and the C/POSIX locale: the UTF-8 form, Linux's usual names;
//   GBK: the code page 936 bytes as they are;
//   GB18030: their GB18030 form;
//   any other: each component in the locale's form through iconv when it
//     has one, else in its UTF-8 form, so that every path names a file, the
//     same each time.
// A path that is not well-formed code page 936 passes through as raw bytes,
// so that it still names the same file every time (the file system takes
// any bytes but '/' and NUL). A component that starts with kNativeNameMark
// is the name on disk that follows the mark (see env.h); the other
// components of such a path are converted one by one.

// The disk form of ansi, a well-formed code page 936 text; nullopt when it
// is not well-formed.
std::optional<std::string> DiskForm(std::string_view ansi,
                                    CharacterSetKind kind,
                                    const std::string& charset) {
  if (kind == CharacterSetKind::kCodePage936) {
    if (!IsWellFormedAnsi(ansi)) return std::nullopt;
    return std::string(ansi);
  }
  auto utf8 = AnsiToUtf8(ansi);
  if (!utf8.ok()) return std::nullopt;
  if (kind == CharacterSetKind::kUtf8) return std::move(utf8).value();
  auto local = ConvertCharacterSet(utf8.value(), "UTF-8", charset);
  return local.ok() ? std::move(local).value() : std::move(utf8).value();
}

// The code page 936 form of a name on disk; nullopt when it has none that
// DiskForm takes back to the same bytes.
std::optional<std::string> AnsiForm(std::string_view native,
                                    CharacterSetKind kind,
                                    const std::string& charset) {
  switch (kind) {
    case CharacterSetKind::kUtf8: {
      auto ansi = Utf8ToAnsi(native);
      if (!ansi.ok()) return std::nullopt;
      return std::move(ansi).value();
    }
    case CharacterSetKind::kCodePage936:
      if (!IsWellFormedAnsi(native)) return std::nullopt;
      return std::string(native);
    case CharacterSetKind::kGb18030:
    case CharacterSetKind::kOther:
      break;
  }
  // The locale's form, else a UTF-8 name (DiskForm's fallback); either
  // counts only when it goes back to the same bytes.
  std::vector<std::string> forms;
  if (auto utf8 = ConvertCharacterSet(native, charset, "UTF-8"); utf8.ok())
    forms.push_back(std::move(utf8).value());
  forms.emplace_back(native);
  for (const std::string& form : forms) {
    auto ansi = Utf8ToAnsi(form);
    if (!ansi.ok()) continue;
    const std::optional<std::string> back =
        DiskForm(ansi.value(), kind, charset);
    if (back && *back == native) return std::move(ansi).value();
  }
  return std::nullopt;
}

bool StartsWithMark(std::string_view part) {
  return part.substr(0, kNativeNameMark.size()) == kNativeNameMark;
}

// The results of each(component) for the components of path, joined by
// '/'.
template <typename Each>
std::string EachComponent(std::string_view path, Each each) {
  std::string out;
  for (;;) {
    const size_t slash = path.find('/');
    out += each(path.substr(0, slash));
    if (slash == std::string_view::npos) return out;
    out += '/';
    path.remove_prefix(slash + 1);
  }
}

std::string ToNativePath(const std::string& ansi_path) {
  const std::string charset = CurrentCharacterSet();
  const CharacterSetKind kind = KindOfCharacterSet(charset);
  if (kind != CharacterSetKind::kOther &&
      ansi_path.find(kNativeNameMark) == std::string::npos) {
    std::optional<std::string> native = DiskForm(ansi_path, kind, charset);
    return native ? std::move(*native) : ansi_path;
  }
  return EachComponent(ansi_path, [&](std::string_view part) {
    if (StartsWithMark(part))
      return std::string(part.substr(kNativeNameMark.size()));
    std::optional<std::string> native = DiskForm(part, kind, charset);
    return native ? std::move(*native) : std::string(part);
  });
}

// Inverse of ToNativePath, for names that come from the file system. A
// component without a code page 936 form comes back as kNativeNameMark and
// its bytes.
std::string FromNativePath(const std::string& native_path) {
  const std::string charset = CurrentCharacterSet();
  const CharacterSetKind kind = KindOfCharacterSet(charset);
  if (kind != CharacterSetKind::kOther) {
    if (std::optional<std::string> ansi = AnsiForm(native_path, kind, charset))
      return std::move(*ansi);
  }
  return EachComponent(native_path, [&](std::string_view part) {
    std::optional<std::string> ansi = AnsiForm(part, kind, charset);
    return ansi ? std::move(*ansi)
                : std::string(kNativeNameMark) + std::string(part);
  });
}

Status ErrnoStatus(int error, const std::string& what,
                   const std::string& path) {
  std::string message = what + " \"" + path + "\": " + strerror(error);
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return Status::NotFound(std::move(message));
    case EEXIST:
      return Status::AlreadyExists(std::move(message));
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return Status::Error(StatusCode::kNoSpace, std::move(message));
    case EWOULDBLOCK:
      return Status::Error(StatusCode::kLocked, std::move(message));
    case EINVAL:
    case ENAMETOOLONG:
      return Status::InvalidArgument(std::move(message));
    default:
      return Status::IoError(std::move(message));
  }
}

Status LockedStatus(const std::string& path) {
  return Status::Error(StatusCode::kLocked,
                       "open \"" + path + "\": held by another open");
}

// Share modes are kept as open-file-description locks (F_OFD_SETLK) on four
// marker bytes far behind any data: each open holds a shared lock on the
// marker of every access it has and of every access it denies. Such locks
// belong to the open (not to the process), so they conflict between opens
// of one process as between processes, and closing the open drops them.
constexpr off_t kShareMarkerBase = off_t{0x7FFFFFFF00000000};
enum ShareMarker : off_t {
  kMarkerReads = 0,      // the open may read (every open)
  kMarkerWrites = 1,     // the open may write
  kMarkerDenyRead = 2,   // the open admits no reader (kExclusive)
  kMarkerDenyWrite = 3,  // the open admits no writer (kExclusive, kDenyWrite)
};

int RetryFcntl(int fd, int command, struct flock* lock) {
  int rc;
  do {
    rc = fcntl(fd, command, lock);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

struct flock MarkerLock(short type, ShareMarker marker) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = kShareMarkerBase + marker;
  lock.l_len = 1;
  return lock;
}

// Whether another open holds the marker: 0 (no), EWOULDBLOCK (yes) or an
// errno value of a failed query.
int MarkerHeldByOthers(int fd, ShareMarker marker) {
  struct flock lock = MarkerLock(F_WRLCK, marker);
  if (RetryFcntl(fd, F_OFD_GETLK, &lock) != 0) return errno;
  return lock.l_type == F_UNLCK ? 0 : EWOULDBLOCK;
}

// Applies the share-mode rules of env.h to a freshly opened descriptor.
// Returns ok, kLocked, or another failure.
//
// The markers of this open are taken first and the others' markers tested
// afterwards, so that of two conflicting opens racing each other at most
// one succeeds (both may fail; neither ever opens past the other).
Status ApplyShareMode(int fd, ShareMode share, FileAccess access,
                      const std::string& path) {
  const bool writes = access == FileAccess::kReadWrite;
  const bool denies_read = share == ShareMode::kExclusive;
  const bool denies_write = share != ShareMode::kDenyNone;
  std::vector<ShareMarker> mine = {kMarkerReads};
  if (writes) mine.push_back(kMarkerWrites);
  if (denies_read) mine.push_back(kMarkerDenyRead);
  if (denies_write) mine.push_back(kMarkerDenyWrite);
  for (ShareMarker marker : mine) {
    struct flock lock = MarkerLock(F_RDLCK, marker);
    if (RetryFcntl(fd, F_OFD_SETLK, &lock) != 0) {
      const int error = errno;
      if (error == EAGAIN || error == EACCES) return LockedStatus(path);
      return ErrnoStatus(error, "lock", path);
    }
  }
  // Every open reads, so an open that denies readers shuts out everyone.
  std::vector<ShareMarker> conflicts = {kMarkerDenyRead};
  if (writes) conflicts.push_back(kMarkerDenyWrite);
  if (denies_read) conflicts.push_back(kMarkerReads);
  if (denies_write) conflicts.push_back(kMarkerWrites);
  for (ShareMarker marker : conflicts) {
    const int error = MarkerHeldByOthers(fd, marker);
    if (error == EWOULDBLOCK) return LockedStatus(path);
    if (error != 0) return ErrnoStatus(error, "lock", path);
  }
  return Status::Ok();
}

class PosixFile final : public RandomAccessFile {
 public:
  PosixFile(UniqueFd fd, std::string path, bool writable)
      : fd_(std::move(fd)), path_(std::move(path)), writable_(writable) {}
  ~PosixFile() override { (void)Close(); }

  Result<size_t> Read(uint64_t offset, size_t n, void* out) override {
    if (!fd_.valid()) return Closed();
    if (offset > static_cast<uint64_t>(INT64_MAX))
      return Status::InvalidArgument("read past the largest file offset");
    size_t done = 0;
    char* dst = static_cast<char*>(out);
    while (done < n) {
      const uint64_t at = offset + done;
      if (at > static_cast<uint64_t>(INT64_MAX)) break;
      const size_t chunk = std::min<size_t>(n - done, size_t{1} << 30);
      const ssize_t got =
          pread(fd_.get(), dst + done, chunk, static_cast<off_t>(at));
      if (got < 0) {
        if (errno == EINTR) continue;
        return ErrnoStatus(errno, "read", path_);
      }
      if (got == 0) break;
      done += static_cast<size_t>(got);
    }
    return done;
  }

  Status Write(uint64_t offset, const void* data, size_t n) override {
    if (!fd_.valid()) return Closed();
    if (!writable_) return ReadOnly("write");
    if (offset > static_cast<uint64_t>(INT64_MAX) ||
        n > static_cast<uint64_t>(INT64_MAX) - offset)
      return Status::Error(StatusCode::kNoSpace,
                           "write past the largest file offset");
    size_t done = 0;
    const char* src = static_cast<const char*>(data);
    while (done < n) {
      const size_t chunk = std::min<size_t>(n - done, size_t{1} << 30);
      const ssize_t put = pwrite(fd_.get(), src + done, chunk,
                                 static_cast<off_t>(offset + done));
      if (put < 0) {
        if (errno == EINTR) continue;
        return ErrnoStatus(errno, "write", path_);
      }
      done += static_cast<size_t>(put);
    }
    return Status::Ok();
  }

  Result<uint64_t> Size() override {
    if (!fd_.valid()) return Closed();
    struct stat st;
    if (fstat(fd_.get(), &st) != 0) return ErrnoStatus(errno, "stat", path_);
    return static_cast<uint64_t>(st.st_size);
  }

  Status Truncate(uint64_t size) override {
    if (!fd_.valid()) return Closed();
    if (!writable_) return ReadOnly("truncate");
    if (size > static_cast<uint64_t>(INT64_MAX))
      return Status::Error(StatusCode::kNoSpace, "size too large");
    int rc;
    do {
      rc = ftruncate(fd_.get(), static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return ErrnoStatus(errno, "truncate", path_);
    return Status::Ok();
  }

  Status Sync() override {
    if (!fd_.valid()) return Closed();
    if (fsync(fd_.get()) != 0) return ErrnoStatus(errno, "sync", path_);
    return Status::Ok();
  }

  Status Close() override {
    // Closing the descriptor releases its share locks.
    if (fd_.Close() != 0 && errno != EINTR)
      return ErrnoStatus(errno, "close", path_);
    return Status::Ok();
  }

 private:
  Status Closed() const {
    return Status::IoError("file \"" + path_ + "\" is closed");
  }
  Status ReadOnly(const char* what) const {
    return Status::IoError(std::string(what) + " \"" + path_ +
                           "\": opened for reading only");
  }

  UniqueFd fd_;
  std::string path_;
  bool writable_;
};

// The process's file-creation mask. Read from /proc (Linux 4.7 and later)
// so that it is never changed, not even for a moment, while other threads
// create files; where /proc does not tell, it is read by setting and
// restoring it under a lock.
mode_t CurrentUmask() {
  if (FILE* f = fopen("/proc/self/status", "re")) {
    char line[256];
    unsigned int mask = 0;
    bool found = false;
    while (!found && fgets(line, sizeof line, f) != nullptr)
      found = sscanf(line, "Umask: %o", &mask) == 1;
    fclose(f);
    if (found) return static_cast<mode_t>(mask & 0777);
  }
  static std::mutex mu;
  std::lock_guard<std::mutex> hold(mu);
  const mode_t mask = umask(022);
  umask(mask);
  return mask;
}

// Whether the process may act as the owner of any file (CAP_FOWNER in its
// effective set): it may then rename and delete other users' entries of a
// sticky folder. Where the set cannot be read, root is taken to have it.
bool MayActForAnyOwner() {
  struct __user_cap_header_struct header;
  memset(&header, 0, sizeof header);
  header.version = _LINUX_CAPABILITY_VERSION_3;
  struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
  memset(data, 0, sizeof data);
  if (syscall(SYS_capget, &header, data) != 0) return geteuid() == 0;
  return (data[CAP_FOWNER / 32].effective >> (CAP_FOWNER % 32) & 1u) != 0;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// The nearest existing path at or above path (for volume questions).
std::string NearestExisting(const std::string& native) {
  std::string p = native.empty() ? "." : native;
  struct stat st;
  while (stat(p.c_str(), &st) != 0) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) return ".";
    p = slash == 0 ? "/" : p.substr(0, slash);
  }
  return p;
}

class PosixEnv final : public Env {
 public:
  Result<std::unique_ptr<RandomAccessFile>> OpenFile(
      const std::string& path, OpenDisposition disposition, FileAccess access,
      ShareMode share) override {
    const bool creates = disposition == OpenDisposition::kCreateNew ||
                         disposition == OpenDisposition::kCreateAlways;
    if (creates && access == FileAccess::kRead)
      return Status::InvalidArgument("creating \"" + path +
                                     "\" needs write access");
    const std::string native = ToNativePath(path);
    int flags = O_CLOEXEC | (access == FileAccess::kRead ? O_RDONLY : O_RDWR);
    switch (disposition) {
      case OpenDisposition::kOpenExisting:
        break;
      case OpenDisposition::kCreateNew:
        flags |= O_CREAT | O_EXCL;
        break;
      case OpenDisposition::kCreateAlways:
      case OpenDisposition::kOpenAlways:
        // No O_TRUNC: an existing file is truncated only after the share
        // check passed, so a locked file is never emptied.
        flags |= O_CREAT;
        break;
    }
    UniqueFd file;
    do {
      file.reset(open(native.c_str(), flags, 0666));
    } while (!file.valid() && errno == EINTR);
    if (!file.valid()) {
      if (errno == EISDIR)
        return Status::IoError("open \"" + path + "\": is a folder");
      return ErrnoStatus(errno, "open", path);
    }
    const int fd = file.get();
    struct stat st;
    if (fstat(fd, &st) != 0) return ErrnoStatus(errno, "stat", path);
    if (!S_ISREG(st.st_mode))
      return Status::IoError("open \"" + path + "\": not a file");
    Status shared = ApplyShareMode(fd, share, access, path);
    if (!shared.ok()) return shared;
    if (disposition == OpenDisposition::kCreateAlways && st.st_size != 0) {
      if (ftruncate(fd, 0) != 0) return ErrnoStatus(errno, "truncate", path);
    }
    return std::unique_ptr<RandomAccessFile>(
        new PosixFile(std::move(file), path, access == FileAccess::kReadWrite));
  }

  bool FileExists(const std::string& path) override {
    struct stat st;
    return stat(ToNativePath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  bool DirectoryExists(const std::string& path) override {
    struct stat st;
    return stat(ToNativePath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  Result<uint64_t> GetFileSize(const std::string& path) override {
    struct stat st;
    if (stat(ToNativePath(path).c_str(), &st) != 0)
      return ErrnoStatus(errno, "stat", path);
    if (!S_ISREG(st.st_mode))
      return Status::NotFound("\"" + path + "\" is not a file");
    return static_cast<uint64_t>(st.st_size);
  }

  Result<int64_t> GetFileModificationTime(const std::string& path) override {
    struct stat st;
    if (stat(ToNativePath(path).c_str(), &st) != 0)
      return ErrnoStatus(errno, "stat", path);
    if (!S_ISREG(st.st_mode))
      return Status::NotFound("\"" + path + "\" is not a file");
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000 +
           st.st_mtim.tv_nsec / 1000;
  }

  Status RenameFile(const std::string& from, const std::string& to,
                    bool replace_existing) override {
    const std::string native_from = ToNativePath(from);
    const std::string native_to = ToNativePath(to);
    if (replace_existing) {
      if (rename(native_from.c_str(), native_to.c_str()) != 0)
        return RenameError(errno, from);
      return Status::Ok();
    }
    if (renameat2(AT_FDCWD, native_from.c_str(), AT_FDCWD, native_to.c_str(),
                  RENAME_NOREPLACE) == 0)
      return Status::Ok();
    const int error = errno;
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
      return RenameError(error, from);
    // The file system cannot rename without replacing: link the new name
    // (which fails when it exists), then drop the old one.
    struct stat st;
    if (lstat(native_from.c_str(), &st) != 0)
      return ErrnoStatus(errno, "rename", from);
    if (S_ISREG(st.st_mode)) {
      if (link(native_from.c_str(), native_to.c_str()) == 0) {
        unlink(native_from.c_str());
        return Status::Ok();
      }
      if (errno == EEXIST) return ErrnoStatus(EEXIST, "rename to", to);
      if (errno != EPERM && errno != ENOTSUP && errno != EMLINK)
        return ErrnoStatus(errno, "rename", from);
    }
    // Neither is available (folders, file systems without hard links): a
    // check before the rename, which leaves a small race.
    if (lstat(native_to.c_str(), &st) == 0)
      return ErrnoStatus(EEXIST, "rename to", to);
    if (rename(native_from.c_str(), native_to.c_str()) != 0)
      return RenameError(errno, from);
    return Status::Ok();
  }

  Status CopyFile(const std::string& from, const std::string& to,
                  bool fail_if_exists) override {
    if (!FileExists(from)) {
      if (DirectoryExists(from))
        return Status::IoError("copy \"" + from + "\": not a file");
      return Status::NotFound("copy \"" + from + "\": no such file");
    }
    if (fail_if_exists && (FileExists(to) || DirectoryExists(to)))
      return Status::AlreadyExists("copy to \"" + to + "\": file exists");
    if (DirectoryExists(to))
      return Status::IoError("copy to \"" + to + "\": is a folder");
    auto source = OpenFile(from, OpenDisposition::kOpenExisting,
                           FileAccess::kRead, ShareMode::kDenyWrite);
    if (!source.ok()) return source.status();
    const std::string folder = DirectoryOrCurrent(to);
    // Named after the copy, as a replacement's temporary is (see
    // ReplaceFileWith).
    auto temp = CreateTempFile(folder, BaseNameOf(to) + kCopyMark);
    // The mark without its dot.
    if (!temp.ok() && temp.status().code() == StatusCode::kInvalidArgument)
      temp = CreateTempFile(folder, kCopyMark + 1);
    if (!temp.ok()) return temp.status();
    const std::string temp_path = temp.value();
    Status s = CopyInto(**source, temp_path, from);
    if (s.ok()) s = RenameFile(temp_path, to, !fail_if_exists);
    if (!s.ok()) {
      unlink(ToNativePath(temp_path).c_str());
      return s;
    }
    return SyncDirectory(folder);
  }

  Status CopyFileMode(const std::string& from, const std::string& to) override {
    struct stat st;
    if (stat(ToNativePath(from).c_str(), &st) != 0)
      return ErrnoStatus(errno, "read the permissions of", from);
    const std::string native_to = ToNativePath(to);
    struct stat now;
    if (stat(native_to.c_str(), &now) != 0)
      return ErrnoStatus(errno, "read the permissions of", to);
    // Owner first (changing it may clear the set-id bits), then the mode.
    // Only a privileged process gives a file away; any process may give a
    // group it belongs to. What it may not do stays as it is.
    if (now.st_uid != st.st_uid || now.st_gid != st.st_gid) {
      if (chown(native_to.c_str(), st.st_uid, st.st_gid) != 0) {
        if (errno != EPERM) return ErrnoStatus(errno, "set the owner of", to);
        if (chown(native_to.c_str(), static_cast<uid_t>(-1), st.st_gid) != 0 &&
            errno != EPERM)
          return ErrnoStatus(errno, "set the group of", to);
      }
    }
    if (chmod(native_to.c_str(), st.st_mode & 07777) != 0)
      return ErrnoStatus(errno, "set the permissions of", to);
    return Status::Ok();
  }

  Result<std::string> ResolveLinks(const std::string& path) override {
    std::string native = ToNativePath(path);
    bool followed = false;
    for (int hops = 0;; ++hops) {
      struct stat st;
      if (lstat(native.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
      if (hops == 40)
        return Status::IoError("\"" + path + "\": too many levels of links");
      std::string target(static_cast<size_t>(st.st_size) + 256, '\0');
      const ssize_t n = readlink(native.c_str(), target.data(), target.size());
      if (n < 0) return ErrnoStatus(errno, "read the link", path);
      target.resize(static_cast<size_t>(n));
      if (!target.empty() && target[0] != '/') {
        const size_t slash = native.rfind('/');
        if (slash != std::string::npos)
          target = native.substr(0, slash + 1) + target;
      }
      native = std::move(target);
      followed = true;
    }
    return followed ? FromNativePath(native) : path;
  }

  Status ApplyNewFileMode(const std::string& path) override {
    if (chmod(ToNativePath(path).c_str(), 0666 & ~CurrentUmask()) != 0)
      return ErrnoStatus(errno, "set the permissions of", path);
    return Status::Ok();
  }

  bool CanWrite(const std::string& path) override {
    return faccessat(AT_FDCWD, ToNativePath(path).c_str(), W_OK, AT_EACCESS) ==
           0;
  }

  bool CanReplace(const std::string& path) override {
    struct stat entry;
    if (lstat(ToNativePath(path).c_str(), &entry) != 0) return false;
    // Renaming and deleting change the folder: it must be writable and
    // searchable.
    const std::string folder = ToNativePath(DirectoryOrCurrent(path));
    if (faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
      return false;
    struct stat dir;
    if (stat(folder.c_str(), &dir) != 0) return false;
    if ((dir.st_mode & S_ISVTX) == 0) return true;
    const uid_t me = geteuid();
    return entry.st_uid == me || dir.st_uid == me || MayActForAnyOwner();
  }

  uint32_t EffectiveUser() override { return geteuid(); }

  Result<Ownership> GetOwnership(const std::string& path) override {
    struct stat st;
    if (lstat(ToNativePath(path).c_str(), &st) != 0)
      return ErrnoStatus(errno, "stat", path);
    Ownership o;
    if (S_ISREG(st.st_mode)) {
      o.kind = Ownership::Kind::kFile;
    } else if (S_ISDIR(st.st_mode)) {
      o.kind = Ownership::Kind::kFolder;
    } else if (S_ISLNK(st.st_mode)) {
      o.kind = Ownership::Kind::kLink;
    } else {
      o.kind = Ownership::Kind::kOther;
    }
    o.owner = st.st_uid;
    o.others_may_write = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    o.sticky = S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
    return o;
  }

  std::string PathOnDisk(const std::string& path) override {
    return ToNativePath(path);
  }
  std::string PathFromDisk(const std::string& bytes) override {
    return FromNativePath(bytes);
  }
  Result<std::string> ReadLink(const std::string& path) override {
    const std::string native = ToNativePath(path);
    struct stat st;
    if (lstat(native.c_str(), &st) != 0)
      return ErrnoStatus(errno, "read the link", path);
    if (!S_ISLNK(st.st_mode))
      return Status::InvalidArgument("\"" + path + "\" is no link");
    std::string target(static_cast<size_t>(st.st_size) + 256, '\0');
    const ssize_t n = readlink(native.c_str(), target.data(), target.size());
    if (n < 0) return ErrnoStatus(errno, "read the link", path);
    target.resize(static_cast<size_t>(n));
    return FromNativePath(target);
  }

  Result<std::string> AbsoluteFolderOf(const std::string& path) override {
    const std::string folder = ToNativePath(DirectoryOrCurrent(path));
    char* resolved = realpath(folder.c_str(), nullptr);
    if (resolved == nullptr)
      return ErrnoStatus(errno, "resolve the folder of", path);
    std::string absolute = resolved;
    free(resolved);
    if (absolute.empty() || absolute.back() != '/') absolute += '/';
    return FromNativePath(absolute);
  }

  Status DeleteFile(const std::string& path) override {
    const std::string native = ToNativePath(path);
    struct stat st;
    if (lstat(native.c_str(), &st) != 0)
      return ErrnoStatus(errno, "delete", path);
    if (S_ISDIR(st.st_mode))
      return Status::IoError("delete \"" + path + "\": is a folder");
    if (unlink(native.c_str()) != 0) return ErrnoStatus(errno, "delete", path);
    return Status::Ok();
  }

  Status CreateDirectories(const std::string& path) override {
    const std::string native = ToNativePath(path);
    if (native.empty()) return Status::InvalidArgument("empty folder name");
    std::string partial;
    size_t pos = 0;
    while (pos <= native.size()) {
      size_t slash = native.find('/', pos);
      if (slash == std::string::npos) slash = native.size();
      partial = native.substr(0, slash);
      pos = slash + 1;
      if (partial.empty()) continue;  // the root
      if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
        return ErrnoStatus(errno, "create folder", FromNativePath(partial));
      struct stat st;
      if (stat(partial.c_str(), &st) != 0)
        return ErrnoStatus(errno, "create folder", FromNativePath(partial));
      if (!S_ISDIR(st.st_mode))
        return Status::IoError("create folder \"" + FromNativePath(partial) +
                               "\": a file has that name");
    }
    return Status::Ok();
  }

  Status CreateOwnFolder(const std::string& path) override {
    // Never writable by the group or by others, whatever the mask allows;
    // mkdir does not follow a link at the name.
    if (mkdir(ToNativePath(path).c_str(), 0755) != 0)
      return ErrnoStatus(errno, "create folder", path);
    return Status::Ok();
  }

  Status DeleteDirectory(const std::string& path) override {
    if (rmdir(ToNativePath(path).c_str()) != 0) {
      if (errno == ENOTEMPTY || errno == EEXIST)
        return Status::IoError("delete folder \"" + path + "\": not empty");
      return ErrnoStatus(errno, "delete folder", path);
    }
    return Status::Ok();
  }

  Result<std::vector<std::string>> GetChildren(
      const std::string& dir) override {
    DIR* d = opendir(ToNativePath(dir).c_str());
    if (d == nullptr) return ErrnoStatus(errno, "list", dir);
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      names.push_back(FromNativePath(name));
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
  }

  Result<uint64_t> GetFreeSpace(const std::string& path) override {
    struct statvfs sv;
    // An existing path (the usual case) is asked at once; otherwise the
    // nearest existing folder above it.
    const std::string native = ToNativePath(path);
    if (statvfs(native.c_str(), &sv) != 0 &&
        statvfs(NearestExisting(native).c_str(), &sv) != 0)
      return ErrnoStatus(errno, "free space of", path);
    return static_cast<uint64_t>(sv.f_bavail) *
           static_cast<uint64_t>(sv.f_frsize);
  }

  Result<VolumeKind> GetVolumeKind(const std::string& path) override {
    struct statfs sf;
    const std::string where = NearestExisting(ToNativePath(path));
    if (statfs(where.c_str(), &sf) != 0)
      return ErrnoStatus(errno, "volume of", path);
    switch (static_cast<uint64_t>(sf.f_type)) {
      case MSDOS_SUPER_MAGIC:
        return VolumeKind::kFat;
      case ISOFS_SUPER_MAGIC:
        return VolumeKind::kIso9660;
      // The kernel's views, which keep no files of their own.
      case PROC_SUPER_MAGIC:
      case SYSFS_MAGIC:
      case DEBUGFS_MAGIC:
      case TRACEFS_MAGIC:
      case SECURITYFS_MAGIC:
      case CGROUP_SUPER_MAGIC:
      case CGROUP2_SUPER_MAGIC:
      case DEVPTS_SUPER_MAGIC:
      case BPF_FS_MAGIC:
      case PSTOREFS_MAGIC:
      case EFIVARFS_MAGIC:
      case SELINUX_MAGIC:
      case SMACK_MAGIC:
      case NSFS_MAGIC:
        return VolumeKind::kPseudo;
      default:
        return VolumeKind::kOther;
    }
  }

  Result<std::string> CreateTempFile(const std::string& dir,
                                     const std::string& prefix) override {
    const std::string ansi_base = JoinPath(dir, prefix);
    std::string native = ToNativePath(ansi_base) + "XXXXXX";
    std::vector<char> buffer(native.begin(), native.end());
    buffer.push_back('\0');
    UniqueFd fd(mkostemp(buffer.data(), O_CLOEXEC));
    if (!fd.valid()) return ErrnoStatus(errno, "create temporary file in", dir);
    fd.reset();
    // The six generated characters are ASCII in every code page.
    const std::string suffix(buffer.data() + native.size() - 6, 6);
    return ansi_base + suffix;
  }

  Status SyncDirectory(const std::string& dir) override {
    const UniqueFd fd(
        open(ToNativePath(dir).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) return ErrnoStatus(errno, "open folder", dir);
    if (fsync(fd.get()) != 0 && errno != EINVAL && errno != EROFS)
      return ErrnoStatus(errno, "sync folder", dir);
    return Status::Ok();
  }

  int64_t NowMicros() override {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
  }

  int32_t LocalUtcOffsetSeconds(int64_t micros) override {
    int64_t seconds = micros / 1000000;
    if (micros % 1000000 < 0) --seconds;
    const time_t t = static_cast<time_t>(seconds);
    struct tm local;
    if (localtime_r(&t, &local) == nullptr) return 0;
    return static_cast<int32_t>(local.tm_gmtoff);
  }

  std::string HostProgramFolder() override {
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t n = readlink("/proc/self/exe", buffer.data(), PATH_MAX);
    if (n <= 0) return "./";
    std::string exe(buffer.data(), static_cast<size_t>(n));
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return "./";
    return FromNativePath(exe.substr(0, slash + 1));
  }

  Status SetCurrentDirectory(const std::string& dir) override {
    if (chdir(ToNativePath(dir).c_str()) != 0)
      return ErrnoStatus(errno, "change to folder", dir);
    return Status::Ok();
  }

  void RandomBytes(void* out, size_t n) override {
    uint8_t* dst = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < n) {
      const ssize_t got = getrandom(dst + done, n - done, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        abort();  // the kernel's random source is always available
      }
      done += static_cast<size_t>(got);
    }
  }

 private:
  Status RenameError(int error, const std::string& from) {
    if (error == EISDIR || error == ENOTEMPTY)
      return Status::IoError("rename \"" + from + "\": target is a folder");
    return ErrnoStatus(error, "rename", from);
  }

  Status CopyInto(RandomAccessFile& source, const std::string& temp_path,
                  const std::string& from) {
    auto target = OpenFile(temp_path, OpenDisposition::kOpenExisting,
                           FileAccess::kReadWrite, ShareMode::kExclusive);
    if (!target.ok()) return target.status();
    std::vector<uint8_t> buffer(1 << 16);
    uint64_t offset = 0;
    for (;;) {
      auto got = source.Read(offset, buffer.size(), buffer.data());
      if (!got.ok()) return got.status();
      if (got.value() == 0) break;
      Status s = (*target)->Write(offset, buffer.data(), got.value());
      if (!s.ok()) return s;
      offset += got.value();
    }
    Status s = (*target)->Sync();
    if (!s.ok()) return s;
    s = (*target)->Close();
    if (!s.ok()) return s;
    // The copy keeps the source's last-write time, as a system copy does.
    struct stat st;
    if (stat(ToNativePath(from).c_str(), &st) == 0) {
      const struct timespec times[2] = {st.st_atim, st.st_mtim};
      utimensat(AT_FDCWD, ToNativePath(temp_path).c_str(), times, 0);
    }
    return Status::Ok();
  }
};

}  // namespace

Env* Env::Default() {
  static PosixEnv* env = KeepUntilUnload(new PosixEnv());
  return env;
}

}  // namespace platform
