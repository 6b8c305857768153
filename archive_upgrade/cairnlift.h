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
// What the upgrade does is described in archive_upgrade/upgrade_file16.h;
// on failure Ok is 0 and the file is left as it was, and the reason is
// shown to the host as an error message box captioned "Cairnlift" (the
// library has no screen: a host receives the text on the file descriptor
// named by the environment variable BL_MESSAGE_FD, one line "Cairnlift:
// reason"; otherwise it is not shown). No exception leaves the function.
//
// Settings on this platform:
//   - the backup copy goes to <root>/Back/bak/<name>.bak, where <root> is
//     the folder named by the environment variable CAIRNLIFT_BACKUP_ROOT
//     when that is set and not empty, else the folder of the running
//     program (the host executable);
//   - the protected kinds are saved with the protected-archive password of
//     the archive database (its default setting).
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
