#include "tools/file_versions.h"

#include <array>
#include <cstring>
#include <stdexcept>

#include "archive/zip_format.h"
#include "archive/zr_database.h"
#include "container/cfs_database.h"
#include "container/container_file_system.h"
#include "container/container_messages.h"
#include "container/huge_file_format.h"
#include "container/page_file.h"
#include "container_upgrade/container_kind.h"
#include "container_upgrade/dm_zrdb.h"
#include "platform/env.h"
#include "platform/little_endian.h"

namespace tools {
namespace {

void CheckExists(platform::Env* env, const std::string& path) {
  if (!env->FileExists(path))
    throw std::runtime_error("\"" + path + "\" does not exist");
}

// Whether bytes holds expected at offset.
template <size_t N>
bool Holds(const std::string& bytes, size_t offset,
           const std::array<uint8_t, N>& expected) {
  return bytes.size() >= offset + N &&
         std::memcmp(bytes.data() + offset, expected.data(), N) == 0;
}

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
  head.resize(read.ok() ? read.value() : 0);
  if (Holds(head, container::kPartMagicOffset, container::kPartMagic))
    return FileForm::kContainer;
  if (Holds(head, archive::kLocalSignatureOffset,
            Le32(archive::kLocalSignature)) ||
      Holds(head, archive::kEndSignatureOffset, Le32(archive::kEndSignature)))
    return FileForm::kArchive;
  return FileForm::kOther;
}

ContainerFacts ReadContainerFacts(const std::string& path, platform::Env* env) {
  // Checked first: opening a missing file would create it.
  CheckExists(env, path);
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
}

int32_t ContainerHeaderVersion(const std::string& path, platform::Env* env) {
  CheckExists(env, path);
  // The header is never encrypted: a password-protected file tells its
  // version too.
  const container::TPageFileManager header(env, path, container::kModeRead,
                                           "", "", "", false, 4096, 8, -1);
  return header.Header().UserVersion();
}

bool IsPasswordProtected(const std::string& path, platform::Env* env) {
  return !container::CheckContainerPassword(env, path, "");
}

std::optional<std::string> ArchiveProfileVersion(const std::string& path,
                                                 const std::string& data_path,
                                                 platform::Env* env) {
  CheckExists(env, path);
  archive::TZRDatabase db(nullptr, env);
  db.SetDataPath(data_path);
  db.SetDatabaseName(path);
  (void)db.Load();  // no table is registered: only the profile is read
  const archive::TZRLoadReport& load = db.LastLoad();
  if (!load.directory_read) throw UnreadableArchive(path, load.directory_error);
  if (!load.profile_found) return std::nullopt;
  if (!load.profile_read) {
    throw std::runtime_error("PROFILE.INI of \"" + path +
                             "\" cannot be read (wrong password or damaged "
                             "data)");
  }
  const std::string version =
      db.Profile().ReadString("FILEINFO", "VERSION", "");
  if (version.empty()) return std::nullopt;
  return version;
}

}  // namespace tools
