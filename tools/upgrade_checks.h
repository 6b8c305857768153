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
// finishes the job.
//
// Names are code page 936 paths; reasons are code page 936 text.
#ifndef TOOLS_UPGRADE_CHECKS_H_
#define TOOLS_UPGRADE_CHECKS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/status.h"
#include "tools/file_versions.h"

namespace tools {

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

}  // namespace tools

#endif  // TOOLS_UPGRADE_CHECKS_H_
