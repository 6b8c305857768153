// barrowlift-sample: writes container data files of an old format version
// to try barrowlift-upgrade on, and reads a file's header version.
//
//   barrowlift-sample project FILE SOURCEVERSION [TREEROWS]
//   barrowlift-sample price FILE
//   barrowlift-sample material FILE
//   barrowlift-sample version FILE
//
// project: a unit project when FILE ends in .RMWT, .RWT, .RWTK or .RPD,
// else a multi-unit project (a project tree "xm_Main_5" in "\00\" naming
// units 1 and 3, the unit tables in "\3\"). A unit holds a project tree
// "stGCKK" of the old layout (TREEROWS rows, 2 to 1000000, default 2: the
// project, the unit, then sections of 19 items each; a version-0 upgrade
// converts it to "stGCKK100") and the bill-item
// stream under the entry name an earlier program wrote by mistake
// ("qstCSXM", two blanks, "120"), which the upgrade renames to
// "qstCSXM120". The header version is SOURCEVERSION.
// price: an empty price file of version 0.
// material: a material library of version 0 with one row in "qt_RCJXX_0".
// version: prints the header version of an existing FILE (opened read only).
//
// An existing FILE is replaced: the sample is written beside it under a
// temporary name and renamed over it once complete. Exit 0 on success, 1 on
// failure, 2 on bad usage.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

#include "container/cfs_database.h"
#include "container/container_file_system.h"
#include "container_upgrade/dm_upgrade.h"
#include "container_upgrade/dm_zrdb.h"
#include "container_upgrade/internal/project_writer.h"
#include "platform/env.h"
#include "platform/field_type.h"

namespace {

using container_upgrade::internal::ProjectFile;
using container_upgrade::internal::WriteSampleProject;
using platform::TFieldType;

// The most tree rows a sample holds: the whole tree is built in memory
// (about 1.5 KB a row while it is written), so a larger count is refused
// as bad usage rather than exhausting the memory.
constexpr int32_t kMaxTreeRows = 1000000;

bool ParseInt(const char* text, int32_t* out) {
  const char* end = text + std::strlen(text);
  const auto [p, ec] = std::from_chars(text, end, *out);
  return ec == std::errc() && p == end && p != text;
}

void WriteMaterial(ProjectFile* f) {
  f->Put("\\", "qt_RCJXX_0", {{"id", TFieldType::ftInteger}}, {{"5"}});
}

void Check(const platform::Status& s) {
  if (!s.ok()) throw std::runtime_error(s.message());
}

// Writes the sample under a temporary name beside file and renames it over
// file when complete, so a failure leaves an existing file as it was.
template <typename Fill>
void WriteReplacing(platform::Env* env, const std::string& file, Fill fill) {
  std::string folder = platform::DirectoryOf(file);
  if (folder.empty()) folder = "./";
  if (!env->DirectoryExists(folder))
    throw std::runtime_error(folder + ": no such folder");
  const std::string temp = file + ".sample~";
  if (env->FileExists(temp)) Check(env->DeleteFile(temp));
  try {
    ProjectFile f(env, temp);
    fill(&f);
    f.Close();
  } catch (...) {
    (void)env->DeleteFile(temp);
    throw;
  }
  Check(env->RenameFile(temp, file, /*replace_existing=*/true));
  Check(env->SyncDirectory(folder));
}

int32_t HeaderVersion(platform::Env* env, const std::string& file) {
  if (!env->FileExists(file)) throw std::runtime_error(file + ": no such file");
  container_upgrade::TdmZRDB dm(nullptr, env);
  dm.ZRDB->OpenDirect(file);
  return dm.ZRDB->FileSystem()->GetUserVersion();
}

int Usage() {
  std::fprintf(stderr,
               "usage: barrowlift-sample project FILE SOURCEVERSION "
               "[TREEROWS]\n"
               "       barrowlift-sample price FILE\n"
               "       barrowlift-sample material FILE\n"
               "       barrowlift-sample version FILE\n"
               "       (TREEROWS 2 to 1000000, default 2)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string_view command = argv[1];
  const std::string file = argv[2];
  int32_t version = 0;
  int32_t tree_rows = 2;
  const bool project_usage =
      command == "project" && (argc == 4 || argc == 5) &&
      ParseInt(argv[3], &version) &&
      (argc == 4 || (ParseInt(argv[4], &tree_rows) && tree_rows >= 2 &&
                     tree_rows <= kMaxTreeRows));
  if (!(project_usage || ((command == "price" || command == "material" ||
                           command == "version") &&
                          argc == 3))) {
    return Usage();
  }
  try {
    platform::Env* env = platform::Env::Default();
    if (command == "version") {
      std::printf("%d\n", HeaderVersion(env, file));
      return 0;
    }
    WriteReplacing(env, file, [&](ProjectFile* f) {
      if (command == "project") WriteSampleProject(f, file, version, tree_rows);
      if (command == "material") WriteMaterial(f);
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "barrowlift-sample: %s\n", e.what());
    return 1;
  }
  std::printf("%s\n", file.c_str());
  return 0;
}
