// What a data file states about itself, read without changing it: its
// form (container or project archive), the kind of container data file
// and its format version. What the upgrade programs check a command and a
// given source version against, or take when none is given. Names are
// code page 936 paths.
#ifndef TOOLS_FILE_VERSIONS_H_
#define TOOLS_FILE_VERSIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "container_upgrade/container_kind.h"
#include "platform/base/status.h"
#include "platform/os/env.h"

namespace tools {

// The form a file's leading bytes show: a container (its first part
// header), a project archive (its first record), something else; or no
// file at all, a folder, or a file that cannot be opened for reading.
enum class FileForm {
  kMissing,
  kFolder,
  kUnreadable,
  kContainer,
  kArchive,
  kOther
};
FileForm FormOf(const std::string& path,
                platform::Env* env = platform::Env::Default());

// The kinds of container data file, each upgraded by its own command.
using ContainerKind = container_upgrade::ContainerKind;

// What a container file holds that tells its kind and state.
struct ContainerFacts {
  int32_t version = 0;  // the header version
  // The kinds whose own entries the file holds, before and after their
  // upgrade (none in an empty container): a project's tables or its
  // folder "\00\", a price file's price table, a material library's first
  // part.
  std::vector<ContainerKind> kinds;
  // The reason the upgrade refuses to open the file for writing when it
  // ends before a page in use; nullopt when it does not.
  std::optional<std::string> cut_short;
};

// The facts of the container file at path (opened read only, as the
// upgrade opens it). Fails with the reason when path does not exist or is
// no readable container.
platform::Result<ContainerFacts> ReadContainerFacts(
    const std::string& path, platform::Env* env = platform::Env::Default());

// The header version of the container file at path, read from its header
// alone (so also of a password-protected file); fails as
// ReadContainerFacts.
platform::Result<int32_t> ContainerHeaderVersion(
    const std::string& path, platform::Env* env = platform::Env::Default());

// What is said of a password-protected container, after its quoted name.
inline constexpr char kPasswordProtected[] =
    " is protected by a password; the upgrade cannot open password-protected "
    "containers";

// Whether the container file at path is protected by a password (an
// upgrade, which gives none, cannot open it). Fails with the reason when
// its header cannot be read.
platform::Result<bool> IsPasswordProtected(
    const std::string& path, platform::Env* env = platform::Env::Default());

// What is said of the project archive at path whose directory cannot be
// read, for reason, the reader's own text.
std::string UnreadableArchive(const std::string& path,
                              const std::string& reason);

// A FILE[@DATAPATH] argument taken apart at its first '@': the project
// archive's file and the folder inside it ("" for its top level).
struct ArchiveArgument {
  std::string file;
  std::string data_path;
};
ArchiveArgument SplitArchiveArgument(const std::string& argument);

// "FILEINFO"/"VERSION" of "PROFILE.INI" in data_path of the project archive
// at path; nullopt when the data path has no "PROFILE.INI" or it has no
// such key. Fails with platform::StatusCode::kCorruption and the reader's
// own text when the archive's directory cannot be read (UnreadableArchive
// says it of the file), and with the reason in full when path does not
// exist or its "PROFILE.INI" cannot be read.
platform::Result<std::optional<std::string>> ArchiveProfileVersion(
    const std::string& path, const std::string& data_path,
    platform::Env* env = platform::Env::Default());

}  // namespace tools

#endif  // TOOLS_FILE_VERSIONS_H_
