// barrowlift-sample: writes container data files of an old format version
// to try barrowlift-upgrade on, and reads a file's header version.
//
//   barrowlift-sample project FILE SOURCEVERSION [TREEROWS]
//   barrowlift-sample price FILE [PASSWORD]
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
// price: an empty price file of version 0, protected by PASSWORD when given.
// material: a material library of version 0 with one row in "qt_RCJXX_0".
// version: prints the header version of an existing FILE (opened read only;
// a password-protected FILE is named so on stderr).
//
// An existing FILE is replaced: the sample is written beside it under a
// temporary name and renamed over it once complete. See kHelp.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "container_upgrade/internal/project_writer.h"
#include "platform/base/scope_guard.h"
#include "platform/class_library/field_type.h"
#include "platform/os/env.h"
#include "platform/text/locale_text.h"
#include "tools/file_versions.h"
#include "tools/program.h"

namespace {

using container_upgrade::internal::ProjectFile;
using container_upgrade::internal::WriteSampleProject;
using platform::TFieldType;

// The most tree rows a sample holds: the whole tree is built in memory
// (about 1.5 KB a row while it is written), so a larger count is refused
// as bad usage rather than exhausting the memory.
constexpr int32_t kMaxTreeRows = 1000000;

void WriteMaterial(ProjectFile* f) {
  f->Put("\\", "qt_RCJXX_0", {{"id", TFieldType::ftInteger}}, {{"5"}});
}

void Check(const platform::Status& s) {
  if (!s.ok()) throw std::runtime_error(s.message());
}

// Writes the sample under a temporary name beside file and renames it over
// file when complete, so a failure leaves an existing file as it was.
template <typename Fill>
void WriteReplacing(platform::Env* env, const std::string& file,
                    const std::string& password, Fill fill) {
  std::string folder = platform::DirectoryOf(file);
  if (folder.empty()) folder = "./";
  if (!env->DirectoryExists(folder))
    throw std::runtime_error(folder + ": no such folder");
  const std::string temp = file + ".sample~";
  if (env->FileExists(temp)) Check(env->DeleteFile(temp));
  auto remove_temp =
      platform::MakeScopeGuard([&] { (void)env->DeleteFile(temp); });
  {
    ProjectFile f(env, temp, password);
    fill(&f);
    f.Close();
  }
  remove_temp.Dismiss();
  Check(env->RenameFile(temp, file, /*replace_existing=*/true));
  Check(env->SyncDirectory(folder));
}

constexpr char kUsage[] =
    "usage: barrowlift-sample project FILE SOURCEVERSION [TREEROWS]\n"
    "       barrowlift-sample price FILE [PASSWORD]\n"
    "       barrowlift-sample material FILE\n"
    "       barrowlift-sample version FILE\n"
    "       barrowlift-sample -h|--help | -V|--version";

constexpr char kHelp[] =
    "Writes container data files of an old format version to try\n"
    "barrowlift-upgrade on, and prints a file's header version.\n"
    "\n"
    "  project   a project of header version SOURCEVERSION: a unit project\n"
    "            when FILE ends in .RMWT, .RWT, .RWTK or .RPD, else a\n"
    "            multi-unit project; its project tree has TREEROWS rows (2 to\n"
    "            1000000, default 2).\n"
    "  price     an empty price file of version 0, protected by PASSWORD\n"
    "            when given.\n"
    "  material  a material library of version 0 with one row.\n"
    "  version   prints the header version of FILE (opened read only); of a\n"
    "            password-protected FILE too, saying so on stderr.\n"
    "\n"
    "FILE is read in the terminal's character set and must have a form in\n"
    "code page 936 (GBK), the form the libraries take names in; a relative\n"
    "FILE is taken from the current folder. An existing FILE is replaced\n"
    "only once the new one is complete.\n"
    "\n"
    "Exit status: 0 done, 1 failed (the reason on stderr), 2 bad usage.\n";

const tools::Program& ThisProgram() {
  static const tools::Program program("barrowlift-sample", kUsage, kHelp);
  return program;
}

}  // namespace

int main(int argc, char** argv) {
  platform::UseEnvironmentLocale();  // names on disk as the terminal's
  const tools::Program& program = ThisProgram();
  tools::CommandLine line;
  if (auto done =
          program.ParseCommandLine(tools::Arguments(argc, argv), {}, &line)) {
    return *done;
  }
  const std::vector<std::string>& args = line.operands;
  if (args.empty()) return program.UsageError("a command is needed");
  const std::string& command = args[0];
  const size_t n = args.size() - 1;
  int32_t version = 0;
  int32_t tree_rows = 2;
  std::string password;
  if (command == "project") {
    if (n != 2 && n != 3)
      return program.UsageError("project takes FILE SOURCEVERSION [TREEROWS]");
    const std::optional<int32_t> v = tools::ParseInt32(args[2]);
    if (!v) return program.BadValue("SOURCEVERSION", args[2], "a whole number");
    version = *v;
    if (n == 3) {
      const std::optional<int32_t> rows = tools::ParseInt32(args[3]);
      if (!rows || *rows < 2 || *rows > kMaxTreeRows)
        return program.BadValue("TREEROWS", args[3], "2 to 1000000");
      tree_rows = *rows;
    }
  } else if (command == "price") {
    if (n != 1 && n != 2)
      return program.UsageError("price takes FILE [PASSWORD]");
    if (n == 2) {
      const platform::Result<std::string> given =
          tools::ToAnsi("PASSWORD", args[2]);
      if (!given.ok()) return program.Fail(given.status().message());
      password = given.value();
    }
  } else if (command == "material" || command == "version") {
    if (n != 1) return program.UsageError(command + " takes FILE");
  } else {
    return program.BadValue("command", command,
                            "project, price, material, version");
  }
  const platform::Result<std::string> given = tools::ToAnsi("FILE", args[1]);
  if (!given.ok()) return program.Fail(given.status().message());
  const std::string& file = given.value();
  try {
    platform::Env* env = platform::Env::Default();
    if (command == "version") {
      if (tools::FormOf(file, env) == tools::FileForm::kFolder)
        return program.Fail(tools::Shown("\"" + file + "\" is a folder"));
      const platform::Result<int32_t> version =
          tools::ContainerHeaderVersion(file, env);
      if (!version.ok())
        return program.Fail(tools::Shown(version.status().message()));
      std::printf("%d\n", version.value());
      const platform::Result<bool> locked =
          tools::IsPasswordProtected(file, env);
      if (!locked.ok())
        return program.Fail(tools::Shown(locked.status().message()));
      if (locked.value()) {
        program.Note(
            tools::Shown("\"" + file + "\"" + tools::kPasswordProtected));
      }
      return 0;
    }
    WriteReplacing(env, file, password, [&](ProjectFile* f) {
      if (command == "project") WriteSampleProject(f, file, version, tree_rows);
      if (command == "material") WriteMaterial(f);
    });
  } catch (const std::exception& e) {
    return program.Fail(tools::Shown(e.what()));
  }
  std::printf("%s\n", args[1].c_str());
  return 0;
}
