// The entry point of the Cairnlift library, as a plain C function.
//
//   void UpgradeFile16(const unsigned char* Version,
//                      const unsigned char* SourceVersion,
//                      const unsigned char* FileName,
//                      unsigned char* Ok);
//
// Strings are short strings passed by reference: a length byte (0 to 255)
// followed by that many ANSI (code page 936) bytes; a null pointer reads as
// the empty string. Ok points to a Boolean byte: it is set to 0 at entry
// and to 1 when the upgrade ran to its end (a null Ok: nothing is done).
//
//   Version        not used.
//   SourceVersion  the file's format version ("10.00" to "17.xx"); its first
//                  two characters select the steps, "10.00" exactly adds
//                  the fee-rate rewrite; anything else leaves the file
//                  unopened and Ok 0.
//   FileName       the archive's path ('/' between folders), optionally
//                  followed by "@" and a data path inside the archive
//                  ("\sub\"; without it the archive's top level).
//
// What the upgrade does: the first two characters of SourceVersion select
// the table steps, which are not cumulative ("10": two tables
// renamed, the fee rates rewritten when it is exactly "10.00", then the
// resource and work summaries; "11": the resource and work summaries;
// "12": the work summary; "13": two tables renamed; "14" to "17":
// none). Then the profile's "FILEINFO"/"VERSION" becomes "17.00" and the
// file in that state is copied to <root>/Back/bak/<name>.bak (<name>: the
// file name without its extension), replacing a copy of that name; a
// failed copy does not fail the call. The copy goes only where the user
// alone decides: no folder or link on its way that another user owns or
// may write (a sticky shared folder, as /tmp, aside), and no file of
// another user's at its name, is followed or written through; the call
// then makes no copy and tells why (see the report below). Files of the
// kinds ".VHM" and ".VLR" (any case) are then protected: their bill tables
// and profile are saved with the protected-archive password, stamped
// "18.00", and the file is renamed to ".VHMX"/".VLRX" in its folder
// (<name>, <name>1, <name>2, ...: the first that is free). Other kinds
// keep "17.00" and their name.
//
// A symbolic link is followed: the file it leads to is upgraded, renamed
// and backed up, and the link stays as it is. The work is done on a copy
// in the file's folder and put in place only when every step succeeded.
//
// The upgrade trusts SourceVersion: a wrong one runs the steps of another
// version on the file (renames and rewrites of tables the file may not
// have, or none of the steps it needs), and the file is stamped "17.00"
// all the same. A host reads the version from the archive first (its
// "PROFILE.INI", section "FILEINFO", key "VERSION").
//
// On failure Ok is 0, the file is left as it was, and the reason is shown
// to the host as an error message box captioned "Cairnlift" (the library
// has no screen: a host receives the text on the file descriptor named by
// the environment variable BL_MESSAGE_FD, one line "Cairnlift: reason";
// otherwise it is not shown). No exception leaves the function.
//
// Settings on this platform:
//   - the backup copy goes to <root>/Back/bak/<name>.bak, where <root> is
//     the folder named by the environment variable CAIRNLIFT_BACKUP_ROOT
//     when that is set and not empty, else the folder of the running
//     program (the host executable);
//   - the protected kinds are saved with the protected-archive password of
//     the archive database (its default setting);
//   - after a successful call, a host whose environment variable
//     CAIRNLIFT_REPORT_FD names an open file descriptor receives there the
//     file's name afterwards and the backup copy written: "File", a zero
//     byte, the file's path (the new name of a renamed file), a zero byte,
//     and, when a backup copy was put in place, "Backup", a zero byte, its
//     path, a zero byte, or else "BackupError", a zero byte, why there is
//     none, a zero byte. Paths and reasons are code page 936.
#ifndef ARCHIVE_UPGRADE_CAIRNLIFT_H_
#define ARCHIVE_UPGRADE_CAIRNLIFT_H_

#ifdef __cplusplus
#define CAIRNLIFT_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define CAIRNLIFT_EXPORT __attribute__((visibility("default")))
#endif

// Name of the environment variable that moves the backup folder's root.
#define CAIRNLIFT_BACKUP_ROOT_VARIABLE "CAIRNLIFT_BACKUP_ROOT"
// Name of the environment variable that names the report descriptor.
#define CAIRNLIFT_REPORT_FD_VARIABLE "CAIRNLIFT_REPORT_FD"

CAIRNLIFT_EXPORT void UpgradeFile16(const unsigned char* Version,
                                    const unsigned char* SourceVersion,
                                    const unsigned char* FileName,
                                    unsigned char* Ok);

#endif  // ARCHIVE_UPGRADE_CAIRNLIFT_H_
