// What the upgrade programs check before they call a library: they refuse
// a file the upgrade does not take with a reason of their own (a folder,
// the other program's file, a container data file of another kind than the
// command names, a password-protected container, a damaged or cut-short
// file, a version the upgrade does not handle, a file upgraded already, a
// source version that contradicts the file), and take the source version
// from the file. They never refuse a run that the library uses to finish
// what a stopped run left (its record is there, see HasUpgradeRecord in
// tools/run_files.h): the file then may carry the target version already,
// or a protected project's old name may be gone, and the library's run
// finishes the job. Then what the call did: whether a material library's
// FLAG upgrades at all, what a run says when the library gave no reason,
// and what the archive library's report tells of its result.
//
// Names are code page 936 paths; reasons are code page 936 text.
#ifndef TOOLS_UPGRADE_CHECKS_H_
#define TOOLS_UPGRADE_CHECKS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/status.h"
#include "platform/os/env.h"
#include "tools/file_versions.h"

namespace tools {

// What an upgrade program says when the library's call returned false and
// gave no reason.
inline constexpr char kLibraryGaveNoReason[] =
    "the library returned 0 without a reason";

// ---- Container files (Barrowlift) ------------------------------------------

inline constexpr int32_t kProjectTargetVersion = 140;
inline constexpr char kProjectSourceVersionList[] = "0, 100, 110, 120, 130";
bool IsProjectSourceVersion(int32_t version);

// What the library is called with when the check passes.
struct ContainerCheck {
  int32_t source = 0;  // kProject: the source version to hand on
  // The file carries the target version and a stopped run's record is
  // there: the call is to finish that run's work.
  bool finishing = false;
};

// The check of file for upgrade; given_source: the project's SOURCE when
// given. Fails with the reason when it is refused: a folder, a project archive,
// a password-protected container (the upgrade gives no password), a damaged or
// cut-short file, and a file that holds entries of other kinds only (named,
// with the command that upgrades it). One that holds no entry of any kind (an
// empty container) is taken by price; at version 0 project and material refuse
// it, since a new price file holds no table yet and they would stamp it as
// their own kind (at another version it can be no price file to upgrade).
// A missing file is left to the library (a project with SOURCE is created;
// without, there is no version to read). While a stopped run's record is
// there, a damaged file or one of another kind is
// left to the library, whose run finishes or undoes what that run left; a
// file that then carries the target version is handed on as finishing,
// a project with the last source version, whose steps every upgrade ends
// with and which find their work done.
platform::Result<ContainerCheck> CheckContainerFile(
    platform::Env* env, ContainerKind upgrade,
    std::optional<int32_t> given_source, const std::string& file);

// Whether file carries the target version of upgrade and no record of a
// stopped run is left: the end of a call that was only to finish a stopped run's
// work (the library refuses a price file or material library that carries
// the target version, after it has removed what the stopped run left).
bool IsFinished(platform::Env* env, ContainerKind upgrade,
                const std::string& file);

// Whether the library's call on file (after check) did its work: it
// returned true (returned), or, when it was only to finish a stopped run's
// work, nothing of that run is left (IsFinished).
bool ContainerCallDone(platform::Env* env, ContainerKind upgrade,
                       const ContainerCheck& check, const std::string& file,
                       bool returned);

// Whether a call of upgrade changes the file: the material library's entry
// point upgrades with FLAG flag 0 only and leaves the file alone with any
// other; the other kinds take no FLAG (flag is not looked at).
bool CallUpgrades(ContainerKind upgrade, int32_t flag);

// Why a call with FLAG flag (one that CallUpgrades says does not upgrade)
// leaves the file alone: as --check says it (check: it would be left
// alone) or as a run says it (it was left alone).
std::string LeftAloneReason(int32_t flag, bool check);

// What a run of upgrade with FLAG flag says when the library's call returned
// false without a reason: why the FLAG left the file alone, or
// kLibraryGaveNoReason.
std::string SilentReason(ContainerKind upgrade, int32_t flag);

// ---- Project archives (Cairnlift) ------------------------------------------

inline constexpr char kArchiveSourceVersions[] =
    "10.00 to 17.xx (10 to 17 first)";
// The first two characters select the library's steps: 10 to 17.
bool IsArchiveSourceVersion(std::string_view version);

// What the library is called with when the check passes.
struct ArchiveCheck {
  std::string source;  // the source version to hand on
};

// The check of the archive file (data_path inside it) for upgrade;
// given_source: SOURCE_VERSION when given. Fails with the reason when it
// is refused: a folder, a container file, and a file whose archive
// directory cannot be read (with SOURCE_VERSION given, that is left to the
// library while a stopped run's record is there). The version is the file's
// own, or the given one when the file states none or its profile cannot be read
// (the library then says why it cannot be upgraded). A file that is gone while
// a stopped run's record is there is handed on to the library, which finishes
// the rename that run had begun (with the given version, or one of those
// handled: the version does not matter then).
platform::Result<ArchiveCheck> CheckArchiveFile(
    platform::Env* env, const std::optional<std::string>& given_source,
    const std::string& file, const std::string& data_path);

// What the archive library's report of a call that returned true (the
// values by key that cairnlift.h describes) tells of its result.
struct ArchiveOutcome {
  // The file's path afterwards when the call renamed it: the report's name
  // in the folder of the file upgraded. nullopt when the report names no
  // file, or one of the same name.
  std::optional<std::string> renamed;
  // Whether a backup copy was put in place ("Backup").
  bool backup = false;
  // The library's reason why there is none ("BackupError"), when given.
  std::optional<std::string> backup_error;
};

// Reads report, the bytes the library wrote: pairs of a key and its value,
// each ended by a zero byte (an unended pair at the end is left out; a key
// given twice takes its last value). target: the file the call upgraded
// (the one a link leads to).
ArchiveOutcome ReadArchiveReport(const std::string& report,
                                 const std::string& target);

}  // namespace tools

#endif  // TOOLS_UPGRADE_CHECKS_H_
