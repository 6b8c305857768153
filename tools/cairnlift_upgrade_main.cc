// cairnlift-upgrade: upgrades one project archive through the entry point
// of the Cairnlift library, loaded by name, and prints the result, the new
// name of a renamed archive and where the backup copy went. See kHelp.
#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive_upgrade/cairnlift.h"
#include "archive_upgrade/upgrade_file16.h"
#include "platform/env.h"
#include "platform/library_host.h"
#include "platform/short_string.h"
#include "tools/file_versions.h"
#include "tools/program.h"

namespace {

using platform::ShortString;

constexpr char kUsage[] =
    "usage: cairnlift-upgrade [--backup-root DIR] [SOURCE_VERSION] "
    "FILE[@DATAPATH]\n"
    "       cairnlift-upgrade --help | --version";

constexpr char kHelp[] =
    "Upgrades one project archive of format version 10.x to 17.x through the\n"
    "Cairnlift library (entry point UpgradeFile16) and prints \"Ok: True\"\n"
    "when it was upgraded, else \"Ok: False\" and the reason on stderr.\n"
    "\n"
    "SOURCE_VERSION is the archive's format version, as [FILEINFO] VERSION\n"
    "of its PROFILE.INI states it (\"10.00\" to \"17.xx\"). Left out, it is\n"
    "read from there; one that differs from the file's own is refused.\n"
    "DATAPATH names a folder inside the archive (\\sub\\); without it the\n"
    "archive's top level is upgraded.\n"
    "\n"
    "The upgrade stamps version 17.00. Archives of the kinds .VHM and .VLR\n"
    "are then protected, stamped 18.00 and renamed to .VHMX or .VLRX (NAME,\n"
    "NAME1, NAME2, ...: the first that is free); the new name is printed as\n"
    "\"File: PATH\". A backup copy of the 17.00 state goes to\n"
    "ROOT/Back/bak/NAME.bak, printed as \"Backup: PATH\"; ROOT is DIR of\n"
    "--backup-root, else the folder in CAIRNLIFT_BACKUP_ROOT, else the\n"
    "program's own folder. A backup that cannot be written is reported and\n"
    "does not fail the upgrade.\n"
    "\n"
    "Names are read in the terminal's character set and handed to the\n"
    "library in code page 936 (GBK), at most 255 bytes; relative names are\n"
    "taken from the current folder. A failed upgrade leaves the archive as\n"
    "it was. Ctrl-C or SIGTERM stops the upgrade, removes its temporary\n"
    "files and leaves the archive as it was. On a terminal the time taken\n"
    "so far is shown on stderr.\n"
    "\n"
    "Exit status: 0 upgraded, 1 not upgraded, 2 bad usage, 130 stopped by\n"
    "Ctrl-C (128 + the signal).\n";

constexpr char kSourceVersions[] = "10.00 to 17.xx (10 to 17 first)";

const tools::Program& ThisProgram() {
  static const tools::Program program("cairnlift-upgrade", kUsage, kHelp);
  return program;
}

// The first two characters select the library's steps: 10 to 17.
bool IsSourceVersion(std::string_view v) {
  return v.size() >= 2 && v[0] == '1' && v[1] >= '0' && v[1] <= '7';
}

// Whether two version texts state the same number ("10" and "10.00").
bool SameVersion(const std::string& a, const std::string& b) {
  double x = 0;
  double y = 0;
  const auto ra = std::from_chars(a.data(), a.data() + a.size(), x);
  const auto rb = std::from_chars(b.data(), b.data() + b.size(), y);
  const bool numbers = ra.ec == std::errc() && ra.ptr == a.data() + a.size() &&
                       rb.ec == std::errc() && rb.ptr == b.data() + b.size();
  return numbers ? x == y : a == b;
}

struct Request {
  std::optional<std::string> backup_root;  // as given
  std::optional<std::string> source;
  std::string file_spec;  // FILE[@DATAPATH] as given
};

std::optional<int> Parse(const std::vector<std::string>& args,
                         Request* request) {
  const tools::Program& program = ThisProgram();
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--backup-root") {
      if (i + 1 == args.size())
        return program.UsageError("--backup-root needs a folder");
      request->backup_root = args[++i];
    } else if (args[i].size() > 1 && args[i][0] == '-' && positional.empty()) {
      return program.BadValue("option", args[i], "--backup-root DIR");
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.empty() || positional.size() > 2)
    return program.UsageError("give [SOURCE_VERSION] FILE[@DATAPATH]");
  if (positional.size() == 2) {
    if (!IsSourceVersion(positional[0]) ||
        positional[0].size() > ShortString::kMaxLength) {
      return program.BadValue("SOURCE_VERSION", positional[0], kSourceVersions);
    }
    request->source = positional[0];
  }
  request->file_spec = positional.back();
  return std::nullopt;
}

// The source version to hand on: the file's own, or the given one when the
// file states none or cannot be read (the library then says why it cannot
// be upgraded). "" and *why set when the file cannot take the upgrade.
std::string SourceVersion(const Request& request, const std::string& file,
                          const std::string& data_path, std::string* why) {
  std::optional<std::string> stated;
  try {
    stated = tools::ArchiveProfileVersion(file, data_path);
  } catch (const std::exception& e) {
    if (request.source) return *request.source;
    *why = e.what();
    return "";
  }
  const std::string shown = "\"" + file + "\"";
  if (!stated) {
    if (request.source) return *request.source;
    *why = shown + " states no version ([FILEINFO] VERSION of PROFILE.INI); " +
           "give SOURCE_VERSION";
    return "";
  }
  if (!IsSourceVersion(*stated)) {
    *why = shown + " has version " + *stated + "; the upgrade takes " +
           kSourceVersions;
    return "";
  }
  if (request.source && !SameVersion(*request.source, *stated)) {
    *why = "SOURCE_VERSION " + *request.source +
           " contradicts the version of " + shown + ", which is " + *stated;
    return "";
  }
  return *stated;
}

// The names in the folder of file (for finding the new name of a renamed
// archive).
std::set<std::string> FolderNames(platform::Env* env, const std::string& file) {
  auto names = env->GetChildren(platform::DirectoryOrCurrent(file));
  return names.ok()
             ? std::set<std::string>(names.value().begin(), names.value().end())
             : std::set<std::string>();
}

// The last-write time of path, nullopt when there is no such file.
std::optional<int64_t> WriteTime(platform::Env* env, const std::string& path) {
  if (!env->FileExists(path)) return std::nullopt;
  auto time = env->GetFileModificationTime(path);
  return time.ok() ? std::optional<int64_t>(time.value()) : std::nullopt;
}

int Run(const Request& request) {
  const tools::Program& program = ThisProgram();
  platform::Env* env = platform::Env::Default();
  const tools::AnsiArgument file_spec =
      tools::ToAnsi("FILE", request.file_spec, ShortString::kMaxLength);
  if (!file_spec.error.empty()) return program.Fail(file_spec.error);
  const size_t at = file_spec.ansi.find('@');
  const std::string file = file_spec.ansi.substr(0, at);
  const std::string data_path =
      at == std::string::npos ? std::string() : file_spec.ansi.substr(at + 1);

  std::string root;
  if (request.backup_root) {
    const tools::AnsiArgument r = tools::ToAnsi("DIR", *request.backup_root);
    if (!r.error.empty()) return program.Fail(r.error);
    root = r.ansi;
  } else if (const char* set = std::getenv(CAIRNLIFT_BACKUP_ROOT_VARIABLE);
             set != nullptr && *set != '\0') {
    const tools::AnsiArgument r =
        tools::ToAnsi(CAIRNLIFT_BACKUP_ROOT_VARIABLE, set);
    if (!r.error.empty()) return program.Fail(r.error);
    root = r.ansi;
  } else {
    root = env->HostProgramFolder();
  }

  std::string why;
  const std::string source = SourceVersion(request, file, data_path, &why);
  if (!why.empty()) return program.Fail(tools::Shown(why));

  auto library = platform::SharedLibrary::Load(
      BL_CAIRNLIFT_LIBRARY, {".", BL_INSTALLED_LIBRARY_FOLDER});
  if (!library.ok()) return program.Fail(library.status().message());
  auto* upgrade = reinterpret_cast<decltype(UpgradeFile16)*>(
      library.value()->Symbol("UpgradeFile16"));
  if (upgrade == nullptr)
    return program.Fail(std::string(BL_CAIRNLIFT_LIBRARY) +
                        " lacks UpgradeFile16");

  // Through a symbolic link the file upgraded, renamed and backed up is the
  // one the link leads to.
  const auto resolved = env->ResolveLinks(file);
  const std::string target = resolved.ok() ? resolved.value() : file;
  const std::string backup = archive_upgrade::BackupFileOf(root, target);
  const std::optional<int64_t> backup_before = WriteTime(env, backup);
  const std::set<std::string> names_before = FolderNames(env, target);
  const ShortString version(""), source_arg(source), file_arg(file_spec.ansi);
  const int code = tools::RunUpgrade(
      program, file, {backup},
      [&] {
        if (!platform::SetEnvironmentVariable(CAIRNLIFT_BACKUP_ROOT_VARIABLE,
                                              root)
                 .ok()) {
          return false;
        }
        unsigned char ok = 0;
        upgrade(version.data(), source_arg.data(), file_arg.data(), &ok);
        return ok != 0;
      },
      "the library reported no reason");
  if (code != 0) return code;

  std::printf("Ok: True\n");
  if (!env->FileExists(target)) {
    // Renamed: the new name is the one new file of the folder.
    const std::string folder = platform::DirectoryOf(target);
    std::vector<std::string> added;
    for (const std::string& name : FolderNames(env, target)) {
      if (names_before.count(name) == 0 && env->FileExists(folder + name))
        added.push_back(name);
    }
    if (added.size() == 1) {
      std::printf("File: %s\n", tools::Shown(folder + added[0]).c_str());
    }
  }
  const std::optional<int64_t> backup_after = WriteTime(env, backup);
  if (backup_after && backup_after != backup_before) {
    std::printf("Backup: %s\n", tools::Shown(backup).c_str());
  } else {
    program.Note("no backup copy was written to " + tools::Shown(backup));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = tools::Arguments(argc, argv);
  if (auto done = ThisProgram().HelpOrVersion(args)) return *done;
  Request request;
  if (auto usage = Parse(args, &request)) return *usage;
  const int code = Run(request);
  if (code == tools::kExitFailed) std::printf("Ok: False\n");
  return code;
}
