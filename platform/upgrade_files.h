// The files an upgrade run makes besides the file it upgrades, and how the
// next run on the same file finds what an interrupted run left behind.
//
// Naming: every temporary or working file of an upgrade run on /d/a.VHM is
// named after that file: its name, ".~upgrade-" and six characters
// ("/d/a.VHM.~upgrade-1f3a9c"), in the file's own folder; a file made for
// another name of the run (the staged backup /b/a.bak) is named after that
// name in its folder ("/b/a.bak.~upgrade-…"); a file the run's own tools
// make beside a working file is named after the working file, so it too
// begins with "a.VHM.~upgrade-". No listing by a project's extension shows
// such a name, and nothing but an upgrade run on that file makes one, so
// the next run that holds the file may remove them all.
//
// Records: a run that must finish a change of several names after a crash
// (the rename of a protected project, the part files of a container)
// first writes what it is about to do into an upgrade record, one of these
// files, synced before the first name changes. A record is read back only
// when it is whole (a record cut short by a crash reads as none).
#ifndef PLATFORM_UPGRADE_FILES_H_
#define PLATFORM_UPGRADE_FILES_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/status.h"

namespace platform {

inline constexpr char kUpgradeFileMark[] = ".~upgrade-";

// The name (no folder) every upgrade file of file begins with: the file's
// name followed by kUpgradeFileMark. A name too long for that (with the six
// characters CreateUpgradeFile adds, the path must stay within 255 bytes
// and the folder entry within 255 bytes of UTF-8) is cut to the whole
// characters that fit, followed by "~", eight hexadecimal digits of its
// SHA-256 and the mark.
std::string UpgradeFilePrefix(const std::string& file);

// Creates a new empty upgrade file of file in file's folder and returns its
// path. Fails as Env::CreateTempFile does (kInvalidArgument among others
// when the name would be too long for the file system).
Result<std::string> CreateUpgradeFile(Env* env, const std::string& file);

// The paths of the upgrade files of file (files, not folders, in file's
// folder whose names begin with UpgradeFilePrefix(file)); none when the
// folder does not exist.
Result<std::vector<std::string>> ListUpgradeFiles(Env* env,
                                                  const std::string& file);

// Writes fields (any bytes) as a new upgrade record of file, syncs it and
// its folder, and returns its path. On failure nothing is left behind.
Result<std::string> WriteUpgradeRecord(Env* env, const std::string& file,
                                       const std::vector<std::string>& fields);
// The bytes of a record of fields, as WriteUpgradeRecord writes them (for a
// record kept under a name of its own).
std::string EncodeUpgradeRecord(const std::vector<std::string>& fields);
// The fields of the upgrade record at path; nullopt when path holds no whole
// record (another upgrade file, a record cut short, an unreadable file).
std::optional<std::vector<std::string>> ReadUpgradeRecord(
    Env* env, const std::string& path);

// SHA-256, as 64 lowercase hexadecimal digits, of bytes given piece by
// piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const void* data, size_t n);
  // The digest of everything given; the object is then used up.
  std::string HexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The SHA-256 of the whole content of an open file, or of the file at path
// (opened for reading, kDenyWrite).
Result<std::string> ContentSha256(RandomAccessFile& file);
Result<std::string> FileSha256(Env* env, const std::string& path);

// Copies the whole content of source into the existing file to (which it
// replaces byte for byte) and syncs it. sha256, when given, receives the
// digest of the bytes copied.
Status CopyContentsInto(Env* env, RandomAccessFile& source,
                        const std::string& to, std::string* sha256 = nullptr);
// The same into a file open for writing (which stays open).
Status CopyContents(RandomAccessFile& source, RandomAccessFile& out,
                    std::string* sha256 = nullptr);

// Removes the upgrade file at path unless another open holds it (an upgrade
// run that is still going holds the files it must not lose, such as a
// staged copy, open and unshared). True when no file is left at path.
bool RemoveUpgradeFileUnlessHeld(Env* env, const std::string& path);

}  // namespace platform

#endif  // PLATFORM_UPGRADE_FILES_H_
