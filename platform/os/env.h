// The seam through which the system reaches files, folders, time, the host
// program's folder and random bytes. Production code takes an Env* (default:
// Env::Default(), the POSIX implementation); tests pass an in-memory or a
// fault-injecting Env. Every Env that wraps another derives from
// EnvWrapper (below), so a new call is written here, in the POSIX Env and
// in the in-memory Env, and nowhere else.
//
// Names. Paths are code page 936 byte strings, as the host gives them; only
// '/' separates folders. The POSIX Env gives each name on disk the form of
// the process's locale (its LC_CTYPE, read on every call): the UTF-8 form
// in a UTF-8 or the C locale, the bytes as they are in a GBK locale, their
// GB18030 form in a GB18030 one, and in any other locale each component in
// the locale's form where it has one, else in its UTF-8 form. So one file
// has other paths in other locales; PathOnDisk gives the bytes a path names
// on disk, which stay the same, and PathFromDisk the path back from them (a
// record that must name a file again in another locale keeps those bytes).
// A path that is not well-formed code page 936 names the file of those raw
// bytes. A name on disk without a code page 936 form (an emoji, a name in
// another character set) comes back, as one component of a path, as
// kNativeNameMark (locale_text.h) followed by its bytes on disk, so that the path names the
// same file again with further components or a suffix added.
//
// A write that must go only where the user alone decides (a backup copy
// made beside other users' files) takes its way from ResolveUsersOwnPath:
// no folder, link or file that another user made or may write (a sticky
// shared folder aside) is followed or written through.
//
// Threads. Env::Default() and every call of the POSIX Env may run on
// several threads at once, except SetCurrentDirectory, which moves the
// folder that every thread's relative paths are taken from (and so must not
// run while another thread uses a relative path); a change of the process's
// locale, which every call reads, must not run beside them either. The
// in-memory Env is thread-safe throughout, and the fault-injecting Env
// counts and arms its faults under a lock; another wrapping Env is as safe
// as the Env it wraps and what it adds. A RandomAccessFile serves one call
// at a time.
//
// Failures come back as a Status: kNotFound (missing file, folder or parent
// folder), kAlreadyExists (a create or rename would replace a file), kLocked
// (share-mode conflict), kNoSpace, kInvalidArgument, kIoError (anything else
// the system refused, such as a folder where a file was expected).
#ifndef PLATFORM_OS_ENV_H_
#define PLATFORM_OS_ENV_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/status.h"
#include "platform/text/date_time.h"

namespace platform {

// How OpenFile treats an existing or missing file.
enum class OpenDisposition {
  kOpenExisting,  // fails with kNotFound when missing
  kCreateNew,     // fails with kAlreadyExists when present
  kCreateAlways,  // creates, or truncates an existing file to 0 bytes
  kOpenAlways,    // opens, or creates when missing
};

// kRead files refuse Write and Truncate with kIoError. Creating dispositions
// (kCreateNew, kCreateAlways) need kReadWrite (kInvalidArgument otherwise);
// kOpenAlways may create an empty file for reading.
enum class FileAccess { kRead, kReadWrite };

// Windows share modes: an open succeeds only when its own sharing admits
// the access of every other open of the file, and every other open's sharing
// admits its access. Every open reads; kReadWrite opens also write.
//   kDenyNone   admits other readers and writers.
//   kDenyWrite  admits other readers only.
//   kExclusive  admits no other open.
// So a kDenyNone open keeps a later kExclusive open out, and an open with
// write access keeps a later kDenyWrite open out. On Linux the rules are
// kept with open-file-description locks (one lock set per open), so they
// hold within one process as well as between processes. A conflicting open
// fails with StatusCode::kLocked and changes nothing (a kCreateAlways open
// truncates only after the share check passed). Locks are advisory: files
// opened by programs that do not take them are not protected.
enum class ShareMode { kDenyNone, kDenyWrite, kExclusive };

// Kind of volume a path lives on (decides the largest part-file size).
// kPseudo: a file system that keeps no files of its own (the kernel's views
// such as /proc and /sys): nothing written there is kept.
enum class VolumeKind { kFat, kIso9660, kOther, kPseudo };

// Who owns a folder entry and who else may change it (see
// Env::GetOwnership). Of the entry itself: a symbolic link is described as
// a link, not as the file it leads to.
struct Ownership {
  enum class Kind { kFile, kFolder, kLink, kOther };
  Kind kind = Kind::kFile;
  uint32_t owner = 0;             // the owner's user id
  bool others_may_write = false;  // its group or every user may write it
  // A folder in which only the owner of an entry (or of the folder) may
  // rename or remove it (POSIX: the sticky bit, as on /tmp).
  bool sticky = false;
};

// An open file addressed by offset. Not thread-safe; one call per access.
class RandomAccessFile {
 public:
  virtual ~RandomAccessFile() = default;
  // Reads up to n bytes at offset; fewer only at end of file. Returns the
  // count read.
  virtual Result<size_t> Read(uint64_t offset, size_t n, void* out) = 0;
  // Writes all n bytes at offset, growing the file as needed.
  virtual Status Write(uint64_t offset, const void* data, size_t n) = 0;
  virtual Result<uint64_t> Size() = 0;
  virtual Status Truncate(uint64_t size) = 0;
  virtual Status Sync() = 0;
  // Releases the handle and its share lock. Called by the destructor when
  // not called before; a second call does nothing.
  virtual Status Close() = 0;
};

class Env {
 public:
  virtual ~Env() = default;

  // The process-wide POSIX implementation.
  static Env* Default();

  virtual Result<std::unique_ptr<RandomAccessFile>> OpenFile(
      const std::string& path, OpenDisposition disposition, FileAccess access,
      ShareMode share) = 0;

  virtual bool FileExists(const std::string& path) = 0;
  virtual bool DirectoryExists(const std::string& path) = 0;
  virtual Result<uint64_t> GetFileSize(const std::string& path) = 0;
  // Last-write time of a file in microseconds since 1970-01-01 00:00 UTC.
  // Envs that keep no times answer kIoError (the default).
  virtual Result<int64_t> GetFileModificationTime(const std::string& path) {
    return Status::IoError("\"" + path + "\": no file times in this Env");
  }
  // Renames from to to. Never replaces an existing file unless
  // replace_existing is set (then the replacement is atomic). Without it an
  // existing target gives kAlreadyExists and both files stay as they were.
  // Open files may be renamed; their handles follow the data.
  virtual Status RenameFile(const std::string& from, const std::string& to,
                            bool replace_existing) = 0;
  // Copies the content (and the last-write time) of from into to. The copy
  // is written to a temporary file beside to (named after to, as a
  // replacement's temporary is), synced and renamed into place,
  // so a failure leaves an existing target unchanged. fail_if_exists: an
  // existing target gives kAlreadyExists.
  virtual Status CopyFile(const std::string& from, const std::string& to,
                          bool fail_if_exists) = 0;
  // Gives to the access permissions of from and, as far as the process may
  // set them, its owner and group (used before a replacement takes the
  // place of the file it replaces, so a rewrite never changes who may read
  // the file or whose it is). An owner or group the process may not give is
  // left as it is, not an error. Stores without permissions do nothing.
  virtual Status CopyFileMode(const std::string& /*from*/,
                              const std::string& /*to*/) {
    return Status::Ok();
  }
  // The file that path names once symbolic links are followed: while the
  // last component is a link, its target (a relative target taken from the
  // link's folder). A replacement goes to this name, so a link stays a link
  // and its target gets the new content. A path that is no link, or that
  // does not exist, comes back unchanged; kIoError for a loop of links.
  // Stores without links return path.
  virtual Result<std::string> ResolveLinks(const std::string& path) {
    return path;
  }
  // Gives path the access permissions of a newly created file (on POSIX
  // 0666 less the process's umask). Used before a replacement that creates
  // its file is put in place, so the new file is not left with the private
  // permissions of the temporary it was written to. Stores without
  // permissions do nothing.
  virtual Status ApplyNewFileMode(const std::string& /*path*/) {
    return Status::Ok();
  }
  // Whether this process may change path: write the content of a file, or
  // create, rename and delete the entries of a folder. The POSIX answer is
  // the system's own for the process's effective ids (faccessat), so a
  // privileged process may write a read-only file, as it could open it for
  // writing. False for a path that does not exist. Stores without
  // permissions answer true for every existing file and folder.
  virtual bool CanWrite(const std::string& path) {
    return FileExists(path) || DirectoryExists(path);
  }
  // Whether this process may take path away from its folder: rename it,
  // rename another file over it or delete it. It must be allowed to change
  // the folder's entries (CanWrite), and in a folder that keeps other
  // users' entries (POSIX: the sticky bit) it must own path or the folder,
  // or be privileged to act for any owner (POSIX: CAP_FOWNER, as root).
  // False for a path that does not exist. Stores without owners answer
  // CanWrite of the folder.
  virtual bool CanReplace(const std::string& path);
  // The user this process acts for when it creates and changes files (on
  // POSIX the effective user id). Stores without owners answer 0.
  virtual uint32_t EffectiveUser() { return 0; }
  // The owner of the entry path (a symbolic link itself, not followed) and
  // whether users other than the owner may write it (by its group or by
  // everyone). kNotFound when there is no such entry. Stores without
  // owners describe every file and folder as EffectiveUser()'s, written by
  // no one else.
  virtual Result<Ownership> GetOwnership(const std::string& path) {
    Ownership o;
    if (FileExists(path)) {
      o.kind = Ownership::Kind::kFile;
    } else if (DirectoryExists(path)) {
      o.kind = Ownership::Kind::kFolder;
    } else {
      return Status::NotFound("\"" + path + "\": no such file or folder");
    }
    o.owner = EffectiveUser();
    return o;
  }
  // The folder of path as one absolute name, however path spells it: a
  // relative path taken from the current directory, ".", ".." and doubled
  // '/' resolved, and (where the store has them) symbolic links in the
  // folder followed; with a trailing '/'. Two names of one folder give the
  // same answer. Fails (kNotFound) when the folder does not exist. Stores
  // without a current directory or links (the default) take a relative
  // path from the root and resolve the parts by their names.
  virtual Result<std::string> AbsoluteFolderOf(const std::string& path);
  // The bytes the store keeps path under, and a path back from such bytes.
  // The POSIX Env gives names the form of the process's locale (see below),
  // so one file has other paths in other locales but always the same bytes.
  // Stores that keep paths as given (the default) answer them unchanged.
  virtual std::string PathOnDisk(const std::string& path) { return path; }
  virtual std::string PathFromDisk(const std::string& bytes) { return bytes; }
  // The target of the symbolic link path as the link holds it (relative
  // targets are not taken from the link's folder). kNotFound when path
  // does not exist, kInvalidArgument when it is no link. Stores without
  // links answer kInvalidArgument.
  virtual Result<std::string> ReadLink(const std::string& path) {
    return Status::InvalidArgument("\"" + path + "\" is no link");
  }
  // Removes a file (not a folder). Open handles keep the data until closed.
  virtual Status DeleteFile(const std::string& path) = 0;
  // Creates the folder and any missing parent folders.
  virtual Status CreateDirectories(const std::string& path) = 0;
  // Creates the one folder path (its parent must exist) as a folder that
  // no other user may write, whatever the process's file-creation mask
  // lets the group do (POSIX: 0755 less the mask). kAlreadyExists when an
  // entry of that name exists (a link too, which is not followed).
  virtual Status CreateOwnFolder(const std::string& path) {
    if (FileExists(path) || DirectoryExists(path) || GetOwnership(path).ok())
      return Status::AlreadyExists("\"" + path + "\" exists");
    return CreateDirectories(path);
  }
  // Removes an empty folder (kIoError when it has entries).
  virtual Status DeleteDirectory(const std::string& path) = 0;
  // Names (not paths) of the entries of a folder, sorted bytewise.
  virtual Result<std::vector<std::string>> GetChildren(
      const std::string& dir) = 0;
  // Bytes available to the caller on the volume of path, and the kind of that
  // volume. A path that does not exist is answered for its nearest existing
  // parent folder.
  virtual Result<uint64_t> GetFreeSpace(const std::string& path) = 0;
  virtual Result<VolumeKind> GetVolumeKind(const std::string& path) = 0;
  // Creates a new empty file with a unique name in dir (which must exist)
  // and returns its path (dir, a '/' when dir lacks one, prefix and six
  // characters [A-Za-z0-9]).
  virtual Result<std::string> CreateTempFile(const std::string& dir,
                                             const std::string& prefix) = 0;
  // Flushes a folder's entries (after a rename) where the system supports it.
  virtual Status SyncDirectory(const std::string& dir) = 0;

  // Microseconds since 1970-01-01 00:00 UTC, and the local time zone's
  // offset from UTC at that instant in seconds.
  virtual int64_t NowMicros() = 0;
  virtual int32_t LocalUtcOffsetSeconds(int64_t micros) = 0;

  // The folder of the host program, with a trailing '/'.
  virtual std::string HostProgramFolder() = 0;
  // Makes dir the process's current directory (the folder relative paths
  // are resolved from). kNotFound when dir does not exist, an error also
  // when it is a file. Envs without a process directory answer kIoError
  // (the default).
  virtual Status SetCurrentDirectory(const std::string& dir) {
    return Status::IoError("\"" + dir + "\": no current directory in this Env");
  }

  // Fills out with bytes from the operating system's random source.
  virtual void RandomBytes(void* out, size_t n) = 0;
};

// The base of every Env that wraps another: each call goes to target
// unchanged. A wrapper overrides the calls it changes and calls
// EnvWrapper's to pass the rest on. target must outlive the wrapper.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  Result<std::unique_ptr<RandomAccessFile>> OpenFile(
      const std::string& path, OpenDisposition disposition, FileAccess access,
      ShareMode share) override {
    return target_->OpenFile(path, disposition, access, share);
  }
  bool FileExists(const std::string& path) override {
    return target_->FileExists(path);
  }
  bool DirectoryExists(const std::string& path) override {
    return target_->DirectoryExists(path);
  }
  Result<uint64_t> GetFileSize(const std::string& path) override {
    return target_->GetFileSize(path);
  }
  Result<int64_t> GetFileModificationTime(const std::string& path) override {
    return target_->GetFileModificationTime(path);
  }
  Status RenameFile(const std::string& from, const std::string& to,
                    bool replace_existing) override {
    return target_->RenameFile(from, to, replace_existing);
  }
  Status CopyFile(const std::string& from, const std::string& to,
                  bool fail_if_exists) override {
    return target_->CopyFile(from, to, fail_if_exists);
  }
  Status CopyFileMode(const std::string& from, const std::string& to) override {
    return target_->CopyFileMode(from, to);
  }
  Result<std::string> ResolveLinks(const std::string& path) override {
    return target_->ResolveLinks(path);
  }
  Status ApplyNewFileMode(const std::string& path) override {
    return target_->ApplyNewFileMode(path);
  }
  bool CanWrite(const std::string& path) override {
    return target_->CanWrite(path);
  }
  bool CanReplace(const std::string& path) override {
    return target_->CanReplace(path);
  }
  uint32_t EffectiveUser() override { return target_->EffectiveUser(); }
  Result<Ownership> GetOwnership(const std::string& path) override {
    return target_->GetOwnership(path);
  }
  Result<std::string> AbsoluteFolderOf(const std::string& path) override {
    return target_->AbsoluteFolderOf(path);
  }
  std::string PathOnDisk(const std::string& path) override {
    return target_->PathOnDisk(path);
  }
  std::string PathFromDisk(const std::string& bytes) override {
    return target_->PathFromDisk(bytes);
  }
  Result<std::string> ReadLink(const std::string& path) override {
    return target_->ReadLink(path);
  }
  Status DeleteFile(const std::string& path) override {
    return target_->DeleteFile(path);
  }
  Status CreateDirectories(const std::string& path) override {
    return target_->CreateDirectories(path);
  }
  Status CreateOwnFolder(const std::string& path) override {
    return target_->CreateOwnFolder(path);
  }
  Status DeleteDirectory(const std::string& path) override {
    return target_->DeleteDirectory(path);
  }
  Result<std::vector<std::string>> GetChildren(
      const std::string& dir) override {
    return target_->GetChildren(dir);
  }
  Result<uint64_t> GetFreeSpace(const std::string& path) override {
    return target_->GetFreeSpace(path);
  }
  Result<VolumeKind> GetVolumeKind(const std::string& path) override {
    return target_->GetVolumeKind(path);
  }
  Result<std::string> CreateTempFile(const std::string& dir,
                                     const std::string& prefix) override {
    return target_->CreateTempFile(dir, prefix);
  }
  Status SyncDirectory(const std::string& dir) override {
    return target_->SyncDirectory(dir);
  }
  int64_t NowMicros() override { return target_->NowMicros(); }
  int32_t LocalUtcOffsetSeconds(int64_t micros) override {
    return target_->LocalUtcOffsetSeconds(micros);
  }
  std::string HostProgramFolder() override {
    return target_->HostProgramFolder();
  }
  Status SetCurrentDirectory(const std::string& dir) override {
    return target_->SetCurrentDirectory(dir);
  }
  void RandomBytes(void* out, size_t n) override {
    target_->RandomBytes(out, n);
  }

 private:
  Env* target_;
};

// The base of every RandomAccessFile that wraps another, as EnvWrapper is of
// Envs: each call goes to the wrapped file.
class RandomAccessFileWrapper : public RandomAccessFile {
 public:
  explicit RandomAccessFileWrapper(std::unique_ptr<RandomAccessFile> target)
      : target_(std::move(target)) {}

  Result<size_t> Read(uint64_t offset, size_t n, void* out) override {
    return target_->Read(offset, n, out);
  }
  Status Write(uint64_t offset, const void* data, size_t n) override {
    return target_->Write(offset, data, n);
  }
  Result<uint64_t> Size() override { return target_->Size(); }
  Status Truncate(uint64_t size) override { return target_->Truncate(size); }
  Status Sync() override { return target_->Sync(); }
  Status Close() override { return target_->Close(); }

 private:
  std::unique_ptr<RandomAccessFile> target_;
};

// Replaces the whole content of path with data the safe way: the bytes go to
// a temporary file in the same folder, which is synced and renamed over path
// (the folder is synced afterwards). On any failure the temporary file is
// removed and an existing file at path is left byte for byte as it was.
Status ReplaceFileContents(Env* env, const std::string& path,
                           std::string_view data);

// Replaces path the same safe way with a file that write fills: write gets
// the path of a new empty temporary file in path's folder, named after
// path's name (path's name, ".~rp" and six characters, so that a crash
// leaves nothing that is not seen to be path's), and fills it,
// closing whatever it opens there. The file is then synced, given the
// permissions of the file it replaces (those of a newly created file when
// path does not exist yet), renamed over path, and the folder synced. A failure
// status from write (or an exception it raises, which passes through) or from
// any later step removes the temporary file and leaves an existing file at path
// byte for byte as it was, except a failed folder sync: it comes after the
// rename, so the new file is in place (but may not survive a power cut). placed
// (when given) tells whether the new file took path's place, so that a caller
// may treat that case as done. When path is a symbolic link, the file it
// leads to is replaced and the link stays (see Env::ResolveLinks).
Status ReplaceFileWith(
    Env* env, const std::string& path,
    const std::function<Status(const std::string& temp_path)>& write,
    bool* placed = nullptr);

// Whether anything is at path: a file, a folder, a symbolic link (one that
// leads nowhere included, which FileExists does not see) or an entry of
// another kind. A name whose entry cannot be looked up (in a folder that
// may not be searched) counts as taken. A name the system makes for a file
// of its own is taken only where this is false, so that it never writes
// through another's link or takes another's name.
bool NameTaken(Env* env, const std::string& path);

// The name path leads to once symbolic links are followed, when no user
// but this process's (Env::EffectiveUser) and the administrator (user 0)
// could change what it names: every folder from the root of the file
// system down to path (a relative path is taken from the current folder)
// belongs to one of the two, and no one else may write it unless it is
// sticky, whose entries on the way must then be theirs too; every link on
// the way is theirs (and only then followed); and path itself, when it is
// a file, is theirs (who else may write its content does not count: the
// caller replaces such a file by a rename, never writing through it).
// Otherwise kIoError with the reason, naming the entry at fault
// ("\"/tmp/Back\" belongs to another user"), and nothing is followed past
// it.
//
// The answer is path as given when no link was followed, else the absolute
// name the links lead to. A part of path that does not exist is kept in
// it, to be made by the user; with create_folders, path names a folder and
// its missing folders are made (Env::CreateOwnFolder) and checked in turn,
// so that a folder another user puts in the way meanwhile is refused too.
//
// Once accepted, no other user can change what the answer names: the
// folders above it keep their entries from them.
Result<std::string> ResolveUsersOwnPath(Env* env, const std::string& path,
                                        bool create_folders = false);

// Syncs the content of the file at path to the disk.
Status SyncFile(Env* env, const std::string& path);

// Reads a whole file (opened kDenyWrite). Files larger than max_size give
// kOutOfRange before anything is allocated.
Result<std::string> ReadFileContents(Env* env, const std::string& path,
                                     uint64_t max_size = uint64_t{1} << 31);

// The folder part of path including its trailing '/' ("" when path has no
// '/'), and the name part after the last '/'.
std::string DirectoryOf(const std::string& path);
std::string BaseNameOf(const std::string& path);
// DirectoryOf(path) as a folder to open: "./" when path has no '/'.
std::string DirectoryOrCurrent(const std::string& path);

// The local date and time of the Env's clock (the class library's Now).
TDateTime Now(Env& env);

}  // namespace platform

#endif  // PLATFORM_OS_ENV_H_
