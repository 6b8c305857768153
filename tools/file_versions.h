// The format version a data file states about itself, read without
// changing it: what the upgrade programs check a given source version
// against, or take when none is given. Names are code page 936 paths.
#ifndef TOOLS_FILE_VERSIONS_H_
#define TOOLS_FILE_VERSIONS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "platform/env.h"

namespace tools {

// The header version of the container file at path (opened read only, as
// the upgrade opens it). Raises std::exception with the reason when path
// does not exist or is no readable container.
int32_t ContainerHeaderVersion(const std::string& path,
                               platform::Env* env = platform::Env::Default());

// "FILEINFO"/"VERSION" of "PROFILE.INI" in data_path of the project archive
// at path; nullopt when the data path has no "PROFILE.INI" or it has no
// such key. Raises std::exception with the reason when path does not exist,
// is no readable archive, or its "PROFILE.INI" cannot be read.
std::optional<std::string> ArchiveProfileVersion(
    const std::string& path, const std::string& data_path,
    platform::Env* env = platform::Env::Default());

}  // namespace tools

#endif  // TOOLS_FILE_VERSIONS_H_
