// The names of the files the project makes beside a user's file NAME (in
// NAME's folder), the one list of them. Each begins with NAME where the
// name is short enough, so that one a crash leaves behind is seen to
// belong to NAME and is found by the next run on NAME; XXXXXX stands for
// the six characters Env::CreateTempFile adds.
//
//   NAME.~upgrade-XXXXXX   an upgrade run's work copies, staged copies and
//                          records (kUpgradeFileMark, upgrade_files.h; a
//                          name too long for it is cut and followed by a
//                          digest)
//   NAME.~rpXXXXXX         NAME's new content before ReplaceFileWith
//                          renames it over NAME (kReplacementMark;
//                          ~rpXXXXXX when NAME is too long for it)
//   NAME.~cpXXXXXX         a copy to NAME before Env::CopyFile renames it
//                          into place (kCopyMark; ~cpXXXXXX likewise)
//   NAME1, NAME2, ...      the later part files of the container NAME
//   NAME.~parts, NAME.~parts1, ...
//                          a rebuild's record of the later parts it retires
//                          (kRetiredPartsMark; a number while another
//                          user's entry holds the name)
//   NAME_new, NAME_new1, ...
//                          a rebuild's copy of the container NAME
//                          (kRebuildCopyMark; likewise)
//   ~codXXXXXX             a protection's coded copy before it is renamed
//                          over NAME (kProtectionTempPrefix)
//   QVJXXXXXX              an archive's disk, or an entry's data, written
//                          before it takes its place (kArchiveTempPrefix)
#ifndef PLATFORM_OS_SIDE_FILE_NAMES_H_
#define PLATFORM_OS_SIDE_FILE_NAMES_H_

namespace platform {

inline constexpr char kUpgradeFileMark[] = ".~upgrade-";
inline constexpr char kReplacementMark[] = ".~rp";
inline constexpr char kCopyMark[] = ".~cp";
inline constexpr char kRetiredPartsMark[] = ".~parts";
inline constexpr char kRebuildCopyMark[] = "_new";
inline constexpr char kProtectionTempPrefix[] = "~cod";
inline constexpr char kArchiveTempPrefix[] = "QVJ";

}  // namespace platform

#endif  // PLATFORM_OS_SIDE_FILE_NAMES_H_
