/* The entry points of the Barrowlift shared library: each call upgrades one
 * data file kept in a container, in place, and reports in a result byte.
 *
 * Calling form: plain C functions. A file name is a short string passed by
 * reference: a pointer to a length byte (0 to 255) followed by that many
 * ANSI (code page 936) bytes; the entry point copies it before use. A
 * relative name is taken from the current directory, which loading the
 * library makes the host program's folder (below). The result is written
 * through a pointer to one byte: 1 means the upgrade ran, 0 that it did
 * not.
 *
 *   Barrowlift140  a construction project file to header version 140. The
 *                  result byte is set to 0 at entry; nothing else happens
 *                  unless TargetVersion is 140. The cursor shows the
 *                  hourglass during the call and the default cursor after.
 *                  A SourceVersion other than 0, 100, 110, 120 or 130
 *                  leaves the file unopened and the result 0.
 *   UpgradeJgwj    a price file from version 0 to 100. The result byte is
 *                  always written: 0 when the file's version is not 0.
 *   UpgradeClk     a material library from version 0 to 100, only when
 *                  Flag is 0; any other Flag leaves the result byte as the
 *                  caller set it and the file unopened.
 *
 * Source version: Barrowlift140 trusts SourceVersion and runs the steps a
 * file of that version needs. A wrong one that is among those taken skips
 * steps the file needs or redoes steps it has had, and the header is
 * stamped 140 all the same: the file then holds tables of the wrong
 * layout. A host reads the version from the file first: the header
 * version is the little-endian 32-bit integer at byte 296 of the container
 * file (byte 16 of the container header, which follows the file's 280-byte
 * part header; in a file kept in parts, of its first part). A file that
 * does not begin with the part header's bytes 09h 0Ah 0Bh 0Ch 08h 20h
 * carries other bytes before it: the version then lies 296 bytes after the
 * first place where those six bytes are followed, 280 bytes on, by "ANAN"
 * 09h 0Ah 1Fh 15h. The same goes for price files and material libraries
 * (version 0 before, 100 after); their functions check it themselves.
 *
 * A password-protected container cannot be upgraded: the calls give the
 * result 0.
 *
 * Failures: no exception leaves the library. A file that cannot be
 * upgraded (missing, not a container, wrong password, damaged, a step that
 * fails, no room on its disk) gives the result 0 and is left byte for byte
 * as it was (the work is done on a temporary copy in the same folder, which
 * needs room for it; without, the reason says so); the reason is shown to
 * the host as an error message box captioned "Barrowlift" (the library has
 * no screen: a host receives the text on the file descriptor named by the
 * environment variable BL_MESSAGE_FD, one line "Barrowlift: reason";
 * otherwise it is not shown). A null Ok pointer makes
 * the call do nothing; a null FileName reads as the empty name (no file);
 * a name holding a zero byte gives the result 0 without opening anything.
 *
 * Loading the library makes the host program's folder (the running
 * program's, not the library's) the process's current directory (whether
 * that succeeds is not checked), sets round-to-nearest for the
 * floating-point unit of the loading thread (on 32-bit x86 also 53-bit x87
 * precision); unloading restores the saved modes. The calls keep no state
 * between them; one call at a time per process. */
#ifndef CONTAINER_UPGRADE_BARROWLIFT_H_
#define CONTAINER_UPGRADE_BARROWLIFT_H_

#include <stdint.h>

#define BARROWLIFT_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

BARROWLIFT_EXPORT void Barrowlift140(int32_t TargetVersion,
                                     int32_t SourceVersion,
                                     const unsigned char* FileName,
                                     uint8_t* Ok);
BARROWLIFT_EXPORT void UpgradeJgwj(const unsigned char* FileName, uint8_t* Ok);
BARROWLIFT_EXPORT void UpgradeClk(int32_t Flag, const unsigned char* FileName,
                                  uint8_t* Ok);

#ifdef __cplusplus
}
#endif

#endif /* CONTAINER_UPGRADE_BARROWLIFT_H_ */
