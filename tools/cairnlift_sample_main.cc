// cairnlift-sample: writes a small project archive of a given format
// version, to try cairnlift-upgrade on, and reads the version an archive
// states.
//
//   cairnlift-sample FILE VERSION          (see kHelp)
//   cairnlift-sample version FILE[@DATAPATH]
//
// The archive holds the tables the upgrade steps read and rename (fee
// rates, resource and work summaries, special items, fee lists, two bill
// tables) and a "PROFILE.INI" whose FILEINFO/VERSION is VERSION. An
// existing FILE is replaced: the archive is written to a temporary file in
// FILE's folder and renamed over it, so a failure leaves FILE as it was.
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/zr_unpack.h"
#include "archive_upgrade/internal/project_fixture.h"
#include "platform/base/scope_guard.h"
#include "platform/os/env.h"
#include "platform/text/locale_text.h"
#include "tools/file_versions.h"
#include "tools/program.h"

namespace {

void Check(const platform::Status& s) {
  if (!s.ok()) throw std::runtime_error(s.message());
}

void WriteSample(platform::Env* env, const std::string& file,
                 const std::string& version) {
  std::string folder = platform::DirectoryOf(file);
  if (folder.empty()) {
    folder = "./";
  } else {
    (void)env->CreateDirectories(folder);
  }
  // The reservation keeps the name unique; the archive is written under it
  // with FILE's extension, which decides whether the entries are encrypted.
  platform::Result<std::string> reserved =
      env->CreateTempFile(folder, "~cairnlift-sample-");
  Check(reserved.status());
  const std::string temp = reserved.value() + archive::ExtractFileExt(file);
  auto remove_temp =
      platform::MakeScopeGuard([&] { (void)env->DeleteFile(temp); });
  auto remove_reservation = platform::MakeScopeGuard(
      [&] { (void)env->DeleteFile(reserved.value()); });
  archive_upgrade::fixture::WriteProject(
      env, temp, "", archive_upgrade::fixture::AllTables(),
      "[FILEINFO]\r\nVERSION=" + version + "\r\n\r\n");
  if (env->FileExists(file)) Check(env->CopyFileMode(file, temp));
  Check(env->RenameFile(temp, file, true));
  remove_temp.Dismiss();
  (void)env->SyncDirectory(folder);
}

constexpr char kUsage[] =
    "usage: cairnlift-sample FILE VERSION\n"
    "       cairnlift-sample version FILE[@DATAPATH]\n"
    "       cairnlift-sample -h|--help | -V|--version";

constexpr char kHelp[] =
    "Writes a small project archive whose PROFILE.INI states VERSION (such\n"
    "as 10.00), to try cairnlift-upgrade on. It holds the tables the\n"
    "upgrade steps read and rename; an archive of the kinds .VHM and .VLR\n"
    "is written as those kinds are stored.\n"
    "\n"
    "FILE is read in the terminal's character set and must have a form in\n"
    "code page 936 (GBK), the form the libraries take names in; a relative\n"
    "FILE is taken from the current folder, and missing folders are made.\n"
    "An existing FILE is replaced only once the new one is complete. A\n"
    "FILE named \"version\" is given as ./version.\n"
    "\n"
    "version prints the version an archive states ([FILEINFO] VERSION of\n"
    "the PROFILE.INI of its top level, or of the folder DATAPATH inside it,\n"
    "such as \\sub\\), or \"none\" when it states none; the archive is\n"
    "only read. Use it before and after cairnlift-upgrade.\n"
    "\n"
    "Exit status: 0 done, 1 failed (the reason on stderr), 2 bad usage.\n";

const tools::Program& ThisProgram() {
  static const tools::Program program("cairnlift-sample", kUsage, kHelp);
  return program;
}

// cairnlift-sample version FILE[@DATAPATH].
int PrintVersion(const tools::Program& program, const std::string& file_spec) {
  const platform::Result<std::string> given = tools::ToAnsi("FILE", file_spec);
  if (!given.ok()) return program.Fail(given.status().message());
  const tools::ArchiveArgument argument = tools::SplitArchiveArgument(given.value());
  const std::string& archive = argument.file;
  const platform::Result<std::optional<std::string>> version =
      tools::ArchiveProfileVersion(archive, argument.data_path,
                                   platform::Env::Default());
  if (!version.ok()) {
    const platform::Status& failed = version.status();
    return program.Fail(
        tools::Shown(failed.code() == platform::StatusCode::kCorruption
                         ? tools::UnreadableArchive(archive, failed.message())
                         : failed.message()));
  }
  std::printf("%s\n", version.value() ? tools::Shown(*version.value()).c_str()
                                      : "none");
  return 0;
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
  if (args.size() != 2) return program.UsageError("give FILE VERSION");
  if (args[0] == "version") return PrintVersion(program, args[1]);
  const platform::Result<std::string> file = tools::ToAnsi("FILE", args[0]);
  if (!file.ok()) return program.Fail(file.status().message());
  const platform::Result<std::string> version =
      tools::ToAnsi("VERSION", args[1]);
  if (!version.ok()) return program.Fail(version.status().message());
  try {
    WriteSample(platform::Env::Default(), file.value(), version.value());
  } catch (const std::exception& e) {
    return program.Fail(tools::Shown(e.what()));
  }
  std::printf("%s\n", args[0].c_str());
  return 0;
}
