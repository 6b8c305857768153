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
// The names do not depend on how the file's path is spelt (relative or
// absolute, with "." or ".." parts or doubled '/'): a run given one
// spelling finds what a run given another left.
//
// Owners: in a folder other users may write (a shared, sticky folder such
// as /tmp), anyone may make a file of such a name. The upgrade files of a
// file are therefore only those of the user running the upgrade and of
// the file's owner (a privileged run gives its files to the file's owner
// before they take the file's place); what other users made there is left
// alone.
//
// Records: a run that must finish a change of several names after a crash
// (the rename of a protected project, the part files of a container)
// first writes what it is about to do into an upgrade record, one of these
// files, synced before the first name changes. A record is read back only
// when it is whole (a record cut short by a crash reads as none) and when
// the user running the upgrade wrote it and no other user may write it:
// a record says which files to remove, so no one else may have a say.
#ifndef UPGRADE_RUN_UPGRADE_FILES_H_
#define UPGRADE_RUN_UPGRADE_FILES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/os/env.h"

namespace upgrade_run {

// The name (no folder) every upgrade file of file begins with: the file's
// name followed by kUpgradeFileMark. A name too long for that (with the six
// characters CreateUpgradeFile adds, the path from the absolute name of the
// folder (Env::AbsoluteFolderOf) must stay within 255 bytes and the folder
// entry within 255 bytes) is cut to the whole characters that fit,
// followed by "~", eight hexadecimal digits of its SHA-256 and the mark.
// Measured, cut and digested in the bytes on disk (Env::PathOnDisk), the
// prefix is the same whatever locale names the file; measured on the
// folder's absolute name, the same for every spelling of file's path, and
// a spelling no longer than the absolute one (a relative one, usually)
// fits as well. A folder that does not exist is measured as spelt.
std::string UpgradeFilePrefix(platform::Env* env, const std::string& file);

// Creates a new empty upgrade file of file in file's folder and returns its
// path. Fails as Env::CreateTempFile does (kInvalidArgument among others
// when the name would be too long for the file system).
platform::Result<std::string> CreateUpgradeFile(platform::Env* env,
                                                const std::string& file);

// The paths of the upgrade files of file: the files in file's folder whose
// names begin with UpgradeFilePrefix(env, file) and for which
// IsUpgradersFile holds; none when the folder does not exist.
platform::Result<std::vector<std::string>> ListUpgradeFiles(
    platform::Env* env, const std::string& file);

// Whether path is a file (not a folder, not a symbolic link) of the user
// running the upgrade (Env::EffectiveUser) or of the owner of file: what
// an upgrade of file may remove (its own files, the file's parts).
bool IsUpgradersFile(platform::Env* env, const std::string& file,
                     const std::string& path);

// Writes fields (any bytes) as a new upgrade record of file, syncs it and
// its folder, and returns its path. On failure nothing is left behind.
platform::Result<std::string> WriteUpgradeRecord(
    platform::Env* env, const std::string& file,
    const std::vector<std::string>& fields);
// Writes fields as a record kept under a name of its own, path: written as
// WriteUpgradeRecord(env, path, fields) writes one (so it is as private to
// the user as any record, whatever the file-creation mask, and one a crash
// leaves is an upgrade file of path) and renamed over path; the folder is
// synced. A failure leaves no such record: path as it was when the failure
// came before the rename, no file at path when it came after it.
platform::Status WriteUpgradeRecordAs(platform::Env* env,
                                      const std::string& path,
                                      const std::vector<std::string>& fields);
// The fields of the upgrade record at path; nullopt when path holds no whole
// record (another upgrade file, a record cut short, an unreadable file) or
// one that is not the upgrading user's own: path must be a file (not a
// symbolic link) of Env::EffectiveUser() that no other user may write.
std::optional<std::vector<std::string>> ReadUpgradeRecord(
    platform::Env* env, const std::string& path);
// Whether path is a file (not a symbolic link) of Env::EffectiveUser()
// that no other user may write: a record ReadUpgradeRecord may read, and
// one the user may remove when it is not whole.
bool IsUsersOwnRecordFile(platform::Env* env, const std::string& path);

// Why an upgrade refuses the file name (as the user knows it) when
// Env::CanReplace denies it: the commit renames over it or removes it.
std::string NotReplaceableReason(const std::string& name);

// The reason an upgrade of the file name (as the user knows it) failed for
// want of room: the file is as it was.
std::string NoRoomReason(const std::string& name);
// Whether a write the upgrade of a file made in folder may have failed for
// want of room there: while the run's files are still in place, the volume
// of folder has less room than bytes (the size of the run's copy of the
// file) or than kUpgradeWriteRoom, whichever is larger.
bool LacksRoom(platform::Env* env, const std::string& folder, uint64_t bytes);
// More than the most an upgrade writes or adds to a file at once (pieces
// of at most 512 KiB, containers grown by extents of pages).
inline constexpr uint64_t kUpgradeWriteRoom = uint64_t{1} << 20;

// Whether name is head, an optional decimal number and tail ("a.VHMX",
// "a12.VHMX" for "a" and ".VHMX"; "a.RMWT", "a.RMWT3" for "a.RMWT" and
// ""): the names an upgrade gives the files of one family (a result
// renamed to a free name, the later parts of a container).
bool IsNumberedName(std::string_view name, std::string_view head,
                    std::string_view tail);

// Removes the upgrade file at path unless another open holds it (an upgrade
// run that is still going holds the files it must not lose, such as a
// staged copy, open and unshared). True when no file is left at path.
bool RemoveUpgradeFileUnlessHeld(platform::Env* env, const std::string& path);

}  // namespace upgrade_run

#endif  // UPGRADE_RUN_UPGRADE_FILES_H_
