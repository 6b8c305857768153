// The project-archive upgrade behind Cairnlift's export: brings one project
// archive of format version 10.x to 17.x to the current layout.
//
// The first two characters of the source version select the table steps
// (they are not cumulative):
//   "10"  rename "st_TXB" -> "st_TXB11" and "qst_TXB" -> "qst_TXB11"; when
//         the source version is exactly "10.00" the fee-rate rewrite
//         ("st_ZJF4" into the layout whose yyfw holds 80 characters); then
//         the resource-summary step
//   "11"  the resource-summary step ("st_GLJHZ" copied into "st_GLJHZ_2",
//         26 fields into the 37-field layout), which ends with the
//         work-summary step
//   "12"  the work-summary step ("stGCKK" rewritten in the work-summary
//         layout, rows in node-type order)
//   "13"  rename "stFLXX" -> "stFLXX2" and "st_FLBL" -> "stFLBL2"
//   "14" to "17"  none
// Then "FILEINFO"/"VERSION" becomes "17.00" and the profile is saved (a
// data path that holds tables but no "PROFILE.INI" gets one); the file in
// that state is copied to <backup root>/Back/bak/<name>.bak, replacing a
// copy of that name only once the upgrade has succeeded (a failed copy
// does not fail the upgrade; the outcome tells why there is none). Files
// of the kinds ".VHM" and ".VLR" (any case) then get "mst_FBFX4" and
// "qst_FBFX4" (when present and not empty) and "PROFILE.INI", stamped
// "18.00", saved with the protected-archive password, and are renamed to
// ".VHMX"/".VLRX" (name, name1, name2, ... : the first that is free). A
// bill table that cannot be loaded or re-saved is passed over and stays as
// it was. Other kinds keep "17.00" and their name.
//
// The file argument is the archive's file name, optionally followed
// by "@" and a data path inside the archive ("/p/a.VHM@\sub\"); without
// "@" the tables at the archive's top level are upgraded.
//
// The backup copy goes only where the user alone decides
// (platform::ResolveUsersOwnPath): no folder, link or file on its way that
// another user owns or may write (a sticky shared folder aside) is
// followed or written through, and the folders it makes are writable by
// the user alone. A first backup takes the permissions of the project
// file when that file is the user's (another user's project, upgraded by
// a privileged run, gives its backup none: it stays private to the user);
// an earlier backup keeps its own.
//
// The file is the one the name leads to once symbolic links are followed:
// it is upgraded (and, for a protected kind, renamed) there, and a link
// stays a link. The kind, the new name and the backup's name are those of
// that file.
//
// Atomicity: the run holds the file (open, unshared) from start to end,
// works on a copy of it in its own folder and only puts the result in
// place when every step succeeded (a plain kind replaces the original by
// an atomic rename; a protected kind is renamed to its new name and the old
// name removed only then), with the original's permissions, owner and
// group. On any failure the working copy is deleted and the original file
// stays byte for byte as it was; the outcome is false with a message.
// Failures are: a source version outside "10" to "17", a name the archive
// database refuses, a missing file, a file the caller may not write or in
// a folder it may not change (read-only), a file it may write but not
// rename or remove in its folder (a sticky folder's file of another user),
// a file another open holds, a file that is not a readable archive, a
// data path that holds neither "PROFILE.INI" nor any table, an entry the
// table steps read (or "PROFILE.INI") that cannot be read with the
// password in force (wrong password, damaged data), a table of the table
// steps that cannot be written, and a rename that does not succeed. A
// failure while the file's disk lacks room for the working copy and an
// archive written anew beside it is reported as no room
// (upgrade_run::NoRoomReason).
//
// Crashes: every file the run makes besides the file is one of its upgrade
// files (upgrade_run/upgrade_files.h: the working copy "<name>.~upgrade-...",
// the files the archive writer makes beside it, the staged backup
// "<backup name>.~upgrade-..."), removed by the next run on the file once
// it holds the file. The staged backup is held open until it is put in
// place, and a run leaves a held one alone: it belongs to a run on another
// project whose backup has the same name, which is still going. The
// rename of a protected kind is recorded before it starts (with the staged
// backup), so that after a crash between the new name and the removal of
// the old one the next run finishes it (the outcome is true with the new
// name, also when the old file is already gone) rather than making a
// second result, and puts the backup copy the stopped run had made in
// place as its own backup (under its own backup root; the staged copy is
// removed wherever it was); only a record the user running the upgrade
// wrote, and only one naming a new name of the file's own, is acted on.
// A step that needs an earlier change on the disk waits for a folder sync
// that worked: the removal of the old name (for the new name), the
// record's removal (for the old name's), placing the backup (for the
// result's name). When that sync fails the step is not taken: the copy is
// taken back and the upgrade fails, the record stays for the next run, or
// the backup is not placed. The working copy's name ends in no project
// extension; it is read and written as the kind of the file's own name (a
// ".VHMX" or ".VLRX" file with the protected kinds' password).
//
// A step whose source table is missing from the data path is skipped (it
// would otherwise write an empty table, replacing a stored one).
#ifndef ARCHIVE_UPGRADE_UPGRADE_FILE16_H_
#define ARCHIVE_UPGRADE_UPGRADE_FILE16_H_

#include <string>

#include "archive/zr_database.h"
#include "platform/os/env.h"

namespace archive_upgrade {

struct TUpgradeSettings {
  // The file system (Env::Default() when null); not owned.
  platform::Env* env = nullptr;
  // The folder below which "Back/bak" receives the backup copy. Empty: the
  // folder of the running program (env->HostProgramFolder()).
  std::string backup_root;
  // The password of the protected kinds.
  std::string protected_archive_password =
      archive::kDefaultProtectedArchivePassword;
};

struct TUpgradeOutcome {
  bool ok = false;
  // Why the upgrade failed ("" when ok).
  std::string error;
  // The project file's name afterwards (the new name for protected kinds).
  std::string file_name;
  // The backup copy this call put in place ("" when it put none there).
  std::string backup_file;
  // Why an upgrade that succeeded put no backup copy in place ("" when it
  // put one there, and when the upgrade failed).
  std::string backup_error;
};

// version is not used. See the file comment for the rest.
TUpgradeOutcome UpgradeFile16(const std::string& version,
                              const std::string& source_version,
                              const std::string& file_argument,
                              const TUpgradeSettings& settings);

// The checks UpgradeFile16 makes before it changes anything (the source
// version, the name, the file and its folder, the hold on the file, a
// stopped commit to finish), and the reading of the archive and its data
// path that its run then makes on the working copy, made on the file itself
// without changing anything: "" when the run would start (to upgrade the
// file or to finish a stopped commit), else the reason it would fail with.
// Not an export: for the program's dry run.
std::string CheckUpgradeFile16(const std::string& source_version,
                               const std::string& file_argument,
                               const TUpgradeSettings& settings);

// Helpers of the run, exposed for tests.
//
// The backup copy's path: backup_root (trailing '/' optional) +
// "Back/bak/" + the file name of database_name without its extension +
// ".bak".
std::string BackupFileOf(const std::string& backup_root,
                         const std::string& database_name);

// Whether name (no folder) is one the rename of a protected kind may give
// the file database_name: its name without extension, an optional decimal
// number and the new extension of its kind ("a.VHMX", "a2.VHMX" for
// "/p/a.vhm"). False for a file of another kind.
bool IsProtectedResultName(const std::string& database_name,
                           const std::string& name);

}  // namespace archive_upgrade

#endif  // ARCHIVE_UPGRADE_UPGRADE_FILE16_H_
