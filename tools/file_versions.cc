/*
 * Reads what a data file states about itself without changing it. FormOf sniffs the leading bytes
 * for a container part header or an archive record signature. The container readers open the file
 * read only through the container libraries, and ArchiveProfileVersion loads just the archive's
 * directory and profile. ReadContainerFacts, ContainerHeaderVersion and ArchiveProfileVersion
 * check that the path exists before opening it, and run library code under Caught, which turns a
 * thrown std::exception into an IoError status. SplitArchiveArgument and UnreadableArchive only
 * shape strings for the programs' arguments and messages.
 */
#include "tools/file_versions.h"

#include <array>
#include <cstring>

#include "archive/zip_format.h"
#include "archive/zr_database.h"
#include "container/cfs_database.h"
#include "container/container_file_system.h"
#include "container/container_messages.h"
#include "container/huge_file_format.h"
#include "container/page_file.h"
#include "container_upgrade/container_kind.h"
#include "container_upgrade/dm_zrdb.h"
#include "platform/base/little_endian.h"
#include "platform/os/env.h"

namespace tools {
namespace {

platform::Status CheckExists(platform::Env* env, const std::string& path) {
  if (!env->FileExists(path))
    return platform::Status::NotFound("\"" + path + "\" does not exist");
  return platform::Status::Ok();
}

// The value of read, or the reason the readers it calls raised.
template <typename Read>
auto Caught(Read read) -> platform::Result<decltype(read())> {
  try {
    return read();
  } catch (const std::exception& e) {
    return platform::Status::IoError(e.what());
  }
}

// Whether bytes holds expected at offset.
template <size_t N>
bool Holds(const std::string& bytes, size_t offset,
           const std::array<uint8_t, N>& expected) {
  // A head shorter than offset + N never matches, so a short or empty file falls through to
  // kOther.
  return bytes.size() >= offset + N &&
         std::memcmp(bytes.data() + offset, expected.data(), N) == 0;
}

// The little-endian byte form of a 32-bit signature, compared byte by byte with the file whatever
// the host's byte order.
std::array<uint8_t, 4> Le32(uint32_t v) {
  std::array<uint8_t, 4> bytes{};
  platform::StoreLe32(bytes.data(), v);
  return bytes;
}

}  // namespace

FileForm FormOf(const std::string& path, platform::Env* env) {
  if (env->DirectoryExists(path)) return FileForm::kFolder;
  if (!env->FileExists(path)) return FileForm::kMissing;
  auto file = env->OpenFile(path, platform::OpenDisposition::kOpenExisting,
                            platform::FileAccess::kRead,
                            platform::ShareMode::kDenyNone);
  if (!file.ok()) return FileForm::kUnreadable;
  std::string head(archive::kLocalHeaderSize, '\0');
  auto read = file.value()->Read(0, head.size(), head.data());
  // A failed read leaves head empty, which then matches nothing.
  head.resize(read.ok() ? read.value() : 0);
  // The container magic is tested first; for an archive, either the local-record or the end-record
  // signature at its offset is enough.
  if (Holds(head, container::kPartMagicOffset, container::kPartMagic))
    return FileForm::kContainer;
  if (Holds(head, archive::kLocalSignatureOffset,
            Le32(archive::kLocalSignature)) ||
      Holds(head, archive::kEndSignatureOffset, Le32(archive::kEndSignature)))
    return FileForm::kArchive;
  return FileForm::kOther;
}

platform::Result<ContainerFacts> ReadContainerFacts(const std::string& path,
                                                    platform::Env* env) {
  // Checked first: opening a missing file would create it.
  if (platform::Status exists = CheckExists(env, path); !exists.ok())
    return exists;
  return Caught([&] {
    container_upgrade::TdmZRDB dm(nullptr, env);
    dm.ZRDB->OpenDirect(path);
    const container::Tk4FileSystem* fs = dm.ZRDB->FileSystem();
    ContainerFacts facts;
    facts.version = fs->GetUserVersion();
    facts.kinds = container_upgrade::KindsHeldBy(*fs);
    // Opened for writing, such a file is refused (see TContainerFileSystem).
    const int32_t lost = fs->FirstPageInUsePastEnd();
    if (lost >= 0) {
      facts.cut_short = container::msg::kCutShort + std::to_string(lost) +
                        container::msg::kCutShortFileName + "\"" + path + "\"";
    }
    return facts;
  });
}

platform::Result<int32_t> ContainerHeaderVersion(const std::string& path,
                                                 platform::Env* env) {
  if (platform::Status exists = CheckExists(env, path); !exists.ok())
    return exists;
  return Caught([&] {
    // The header is never encrypted: a password-protected file tells its
    // version too.
    const container::TPageFileManager header(env, path, container::kModeRead,
                                             "", "", "", false, 4096, 8, -1);
    return header.Header().UserVersion();
  });
}

platform::Result<bool> IsPasswordProtected(const std::string& path,
                                           platform::Env* env) {
  // A password check with the empty password that fails means a password is set.
  return Caught(
      [&] { return !container::CheckContainerPassword(env, path, ""); });
}

std::string UnreadableArchive(const std::string& path,
                              const std::string& reason) {
  return "\"" + path + "\" is not a readable project archive: " + reason;
}

ArchiveArgument SplitArchiveArgument(const std::string& argument) {
  const size_t at = argument.find('@');
  // No '@' gives the whole argument as file with an empty data path; "a@b@c" gives file "a" and
  // data path "b@c".
  if (at == std::string::npos) return {argument, ""};
  return {argument.substr(0, at), argument.substr(at + 1)};
}

platform::Result<std::optional<std::string>> ArchiveProfileVersion(
    const std::string& path, const std::string& data_path, platform::Env* env) {
  if (platform::Status exists = CheckExists(env, path); !exists.ok())
    return exists;
  archive::TZRLoadReport load;
  std::string version;
  const platform::Result<bool> read = Caught([&] {
    archive::TZRDatabase db(nullptr, env);
    db.SetDataPath(data_path);
    db.SetDatabaseName(path);
    (void)db.Load();  // no table is registered: only the profile is read
    load = db.LastLoad();
    // The load's outcome is kept in load and judged after Caught, so a failed directory or profile
    // read is reported from these flags rather than as an exception.
    if (load.directory_read && load.profile_found && load.profile_read)
      version = db.Profile().ReadString("FILEINFO", "VERSION", "");
    return true;
  });
  if (!read.ok()) return read.status();
  // kCorruption is the code PrintVersion in cairnlift-sample turns into the UnreadableArchive
  // message.
  if (!load.directory_read)
    return platform::Status::Corruption(load.directory_error);
  using Version = std::optional<std::string>;
  if (!load.profile_found) return Version();
  if (!load.profile_read) {
    return platform::Status::IoError("PROFILE.INI of \"" + path +
                                     "\" cannot be read (wrong password or "
                                     "damaged data)");
  }
  // An empty VERSION counts as no key, since ReadString's default here is empty.
  if (version.empty()) return Version();
  return Version(version);
}

}  // namespace tools
