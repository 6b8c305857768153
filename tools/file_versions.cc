#include "tools/file_versions.h"

#include <stdexcept>

#include "archive/zr_database.h"
#include "container/cfs_database.h"
#include "container/container_file_system.h"
#include "container_upgrade/dm_zrdb.h"
#include "platform/env.h"

namespace tools {
namespace {

void CheckExists(platform::Env* env, const std::string& path) {
  if (!env->FileExists(path))
    throw std::runtime_error("\"" + path + "\" does not exist");
}

}  // namespace

int32_t ContainerHeaderVersion(const std::string& path, platform::Env* env) {
  // Checked first: opening a missing file would create it.
  CheckExists(env, path);
  container_upgrade::TdmZRDB dm(nullptr, env);
  dm.ZRDB->OpenDirect(path);
  return dm.ZRDB->FileSystem()->GetUserVersion();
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
  if (!load.directory_read) {
    throw std::runtime_error("\"" + path + "\" is not a readable project " +
                             "archive: " + load.directory_error);
  }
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
