// cairnlift-upgrade: upgrades one project archive through the entry point
// of the Cairnlift library, loaded by name, and prints the result, the new
// name of a renamed archive and where the backup copy went. See kHelp.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "archive_upgrade/cairnlift.h"
#include "archive_upgrade/upgrade_file16.h"
#include "platform/class_library/short_string.h"
#include "platform/os/env.h"
#include "platform/os/library_host.h"
#include "platform/text/locale_text.h"
#include "tools/program.h"
#include "tools/run_files.h"
#include "tools/upgrade_checks.h"

namespace {

using platform::ShortString;

// The synopsis shown with usage errors; the options appear in the order the parser is told about
// them in Parse.
constexpr char kUsage[] =
    "usage: cairnlift-upgrade [--check] [--backup-root[=]DIR] "
    "[SOURCE_VERSION] FILE[@DATAPATH]\n"
    "       cairnlift-upgrade -h|--help | -V|--version";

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
    "\"File: PATH\".\n"
    "\n"
    "The upgrade changes the archive in place and cannot be undone: copy\n"
    "it first. The backup is no copy of the archive as it was: a copy of\n"
    "the upgraded archive in its 17.00 state (before a .VHM or .VLR is\n"
    "protected and renamed) goes to ROOT/Back/bak/NAME.bak, NAME being\n"
    "the file name without its extension, printed as \"Backup: PATH\".\n"
    "The next upgrade of an archive of the same NAME with the same ROOT\n"
    "replaces it. ROOT is DIR of --backup-root, else the folder in\n"
    "CAIRNLIFT_BACKUP_ROOT, else FILE's own folder (the folder of the file\n"
    "a link leads to). The copy goes only where you alone decide: a folder\n"
    "or link on its way that another user owns, a folder others may write\n"
    "(a sticky one, as /tmp, aside) or another user's file at its name is\n"
    "refused before anything changes, and so is a ROOT that cannot take\n"
    "the copy (a file in the way, no permission, a read-only file system,\n"
    "/proc or /sys, no room for a copy of the archive). A copy that fails\n"
    "all the same leaves the archive upgraded and ends with exit status 3\n"
    "and the reason.\n"
    "\n"
    "Names are read in the terminal's character set and handed to the\n"
    "library in code page 936 (GBK), at most 255 bytes; relative names are\n"
    "taken from the current folder. A failed upgrade leaves the archive as\n"
    "it was. Ctrl-C, SIGTERM or SIGHUP stops the upgrade and says what\n"
    "state the archive is in: as it was (the upgrade's temporary files are\n"
    "removed), or, when the stop came while the result was put in place,\n"
    "upgraded (and renamed) or not yet; the upgrade's files then stay, and\n"
    "running the same upgrade again finishes it, also when the old name is\n"
    "gone already (\"File: PATH\" then names the result). On a terminal the\n"
    "time taken so far is shown on stderr.\n"
    "\n"
    "--check makes every check the upgrade makes before it changes anything\n"
    "(the program's and the library's, the reading of the archive's data\n"
    "path included) and changes nothing (no backup folder, no working copy):\n"
    "it prints \"Check: the upgrade would start\" and exits 0, or gives the\n"
    "reason on stderr and exits 1.\n"
    "\n"
    "Exit status: 0 upgraded, 1 not upgraded, 2 bad usage, 3 upgraded but\n"
    "no backup copy written, 130 stopped by Ctrl-C (128 + the signal).\n";

// Used twice: the parser reports it when --backup-root ends the line with no value, and Parse
// reports it when the value is empty (--backup-root=), which the parser lets through. Both cases
// therefore read alike.
constexpr char kBackupRootMissing[] = "--backup-root needs a folder";

// Built on the first call as a function-local static, so Parse, Run and main all share one Program
// with this usage and help.
const tools::Program& ThisProgram() {
  static const tools::Program program("cairnlift-upgrade", kUsage, kHelp);
  return program;
}

// Filled by Parse and read by Run. The strings stay as typed, in the terminal's character set, and
// are converted with tools::ToAnsi only in Run.
struct Request {
  bool check = false;                      // --check: the checks only
  // Set only from --backup-root with a nonempty value; with several, the last one wins because
  // Parse assigns each in turn.
  std::optional<std::string> backup_root;  // as given
  // SOURCE_VERSION, present only when two operands were given; Run hands it to CheckArchiveFile
  // unset otherwise.
  std::optional<std::string> source;
  std::string file_spec;  // FILE[@DATAPATH] as given
};

// Parses the command line into request; returns the exit code when the
// program is done (help, version or a usage error).
std::optional<int> Parse(const std::vector<std::string>& args,
                         Request* request) {
  const tools::Program& program = ThisProgram();
  tools::CommandLine parsed;
  // Help, version and usage errors end here with the code ParseCommandLine chose. Each known
  // option is declared with its value placeholder and its message for a missing value; --check
  // takes no value.
  if (auto done = program.ParseCommandLine(
          args,
          {{"--backup-root", "DIR", kBackupRootMissing}, {"--check", "", ""}},
          &parsed)) {
    return done;
  }
  // Only declared options reach this loop, so any option other than --check is --backup-root.
  for (const tools::CommandLine::Option& option : parsed.options) {
    if (option.name == "--check") {
      request->check = true;
      continue;
    }
    if (option.value.empty()) return program.UsageError(kBackupRootMissing);
    request->backup_root = option.value;
  }
  const std::vector<std::string>& positional = parsed.operands;
  // One operand is FILE[@DATAPATH]; two are SOURCE_VERSION then FILE. For example, "10.00
  // proj.vhm" sets source to 10.00.
  if (positional.empty() || positional.size() > 2)
    return program.UsageError("give [SOURCE_VERSION] FILE[@DATAPATH]");
  if (positional.size() == 2) {
    // The length limit keeps the version within a ShortString, through which Run passes it to the
    // library.
    if (!tools::IsArchiveSourceVersion(positional[0]) ||
        positional[0].size() > ShortString::kMaxLength) {
      return program.BadValue("SOURCE_VERSION", positional[0],
                              tools::kArchiveSourceVersions);
    }
    request->source = positional[0];
  }
  // The last operand is the file whether one or two were given.
  request->file_spec = positional.back();
  return std::nullopt;
}

// Runs every check before the library touches the archive: the name's conversion and link, the
// backup root, the archive and source version, the library and its entry point, and the place of
// the backup copy. Only then does --check stop or the upgrade run. Returns the process exit code.
int Run(const Request& request) {
  const tools::Program& program = ThisProgram();
  platform::Env* env = platform::Env::Default();
  // Capped at ShortString::kMaxLength bytes after conversion, because the spec is later handed to
  // the library as a ShortString.
  const platform::Result<std::string> given =
      tools::ToAnsi("FILE", request.file_spec, ShortString::kMaxLength);
  if (!given.ok()) return program.Fail(given.status().message());
  const std::string& file_spec = given.value();
  // Split at the first '@', so FILE cannot contain '@' but DATAPATH can.
  const tools::ArchiveArgument argument = tools::SplitArchiveArgument(file_spec);
  const std::string& file = argument.file;
  const std::string& data_path = argument.data_path;
  if (const platform::Status link =
          tools::CheckLinkTarget("FILE", file, ShortString::kMaxLength);
      !link.ok())
    return program.Fail(link.message());

  // The backup root: the one asked for (which must be writable), else the
  // folder of the file upgraded.
  std::string root;
  // Also decides below whether root is replaced by the archive's own folder, and whether an error
  // names what chose the root.
  std::string root_source;  // what named it, "" for the default
  // Precedence: --backup-root, then a nonempty CAIRNLIFT_BACKUP_ROOT_VARIABLE (an empty one counts
  // as unset), then, further down once links are resolved, the folder of the file itself.
  if (request.backup_root) {
    root_source = "--backup-root";
    const platform::Result<std::string> r =
        tools::ToAnsi("DIR", *request.backup_root);
    if (!r.ok()) return program.Fail(r.status().message());
    root = r.value();
  } else if (const char* set = std::getenv(CAIRNLIFT_BACKUP_ROOT_VARIABLE);
             set != nullptr && *set != '\0') {
    root_source = CAIRNLIFT_BACKUP_ROOT_VARIABLE;
    const platform::Result<std::string> r =
        tools::ToAnsi(CAIRNLIFT_BACKUP_ROOT_VARIABLE, set);
    if (!r.ok()) return program.Fail(r.status().message());
    root = r.value();
  }

  // Checked before the library is loaded, so a bad archive or a mismatched SOURCE_VERSION fails
  // without needing the library at all.
  const platform::Result<tools::ArchiveCheck> checked =
      tools::CheckArchiveFile(env, request.source, file, data_path);
  if (!checked.ok())
    return program.Fail(tools::Shown(checked.status().message()));
  const tools::ArchiveCheck& check = checked.value();

  // Looked for in the current folder first, then in the installed library folder.
  auto library = platform::SharedLibrary::Load(
      BL_CAIRNLIFT_LIBRARY, {".", BL_INSTALLED_LIBRARY_FOLDER});
  if (!library.ok()) return program.Fail(library.status().message());
  // Cast to the declared type of UpgradeFile16, so the call in run.call is checked against that
  // header's declaration.
  auto* upgrade = reinterpret_cast<decltype(UpgradeFile16)*>(
      library.value()->Symbol("UpgradeFile16"));
  if (upgrade == nullptr)
    return program.Fail(std::string(BL_CAIRNLIFT_LIBRARY) +
                        " lacks UpgradeFile16");

  // Through a symbolic link the file upgraded, renamed and backed up is the
  // one the link leads to.
  const std::string target = tools::LinkTarget(env, file);
  // The default root comes from the link target, not the link, so the backup lands beside the
  // archive actually upgraded.
  if (root_source.empty()) root = platform::DirectoryOrCurrent(target);
  const std::string backup = archive_upgrade::BackupFileOf(root, target);
  // The copy must be possible where it goes, and go only where the user
  // alone decides, whatever named the root (the file's own folder too).
  const platform::Result<uint64_t> size = env->GetFileSize(target);
  // When the size cannot be read, 0 is passed, so the room check then asks for no space.
  if (const platform::Status copy =
          tools::CheckBackupCopy(env, backup, size.ok() ? size.value() : 0);
      !copy.ok()) {
    // The source of the root is named only when one chose it. For example: "--backup-root 'D': the
    // backup copy cannot be written to D/Back/bak/x.bak: ...; nothing was changed".
    return program.Fail(
        (root_source.empty()
             ? std::string()
             : root_source + " '" + tools::Shown(root) + "': ") +
        "the backup copy cannot be written to " + tools::Shown(backup) + ": " +
        tools::Shown(copy.message()) + "; nothing was changed");
  }
  // Stops after the library's own checks, run with the same root the upgrade would use, so nothing
  // is written.
  if (request.check) {
    archive_upgrade::TUpgradeSettings settings;
    settings.backup_root = root;
    const std::string why =
        archive_upgrade::CheckUpgradeFile16(check.source, file_spec, settings);
    if (!why.empty()) return program.Fail(tools::Shown(why));
    std::printf("Check: the upgrade would start\n");
    return 0;
  }
  // check.source is the version CheckArchiveFile settled on; the version argument is passed empty.
  const ShortString version(""), source_arg(check.source), file_arg(file_spec);
  std::string report;
  tools::UpgradeRunOptions run;
  run.file = file;
  run.other_files = {backup};
  // The root reaches the library only through the environment variable. It is set just before the
  // call, so the library sees the root Run chose even when it came from --backup-root or the
  // file's folder. A failed set counts as a failed upgrade.
  run.call = [&] {
    if (!platform::SetEnvironmentVariable(CAIRNLIFT_BACKUP_ROOT_VARIABLE, root)
             .ok()) {
      return false;
    }
    // Starts at 0, so a library that never writes ok reads as a failure.
    unsigned char ok = 0;
    upgrade(version.data(), source_arg.data(), file_arg.data(), &ok);
    return ok != 0;
  };
  run.reason_if_silent = tools::kLibraryGaveNoReason;
  // The caption of the library's own message boxes.
  run.library_caption = "Cairnlift";
  run.report_variable = CAIRNLIFT_REPORT_FD_VARIABLE;
  run.report = &report;
  // Lets RunUpgrade ask whether a name is the protected result of target.
  run.result_name = [&](const std::string& name) {
    return archive_upgrade::IsProtectedResultName(target, name);
  };
  // Any nonzero code goes back to main unchanged; main adds "Ok: False" only for kExitFailed.
  const int code = tools::RunUpgrade(program, run);
  if (code != 0) return code;

  std::printf("Ok: True\n");
  // The library names the file afterwards (a renamed one in the folder of
  // the file it upgraded) and the backup copy it put in place.
  const tools::ArchiveOutcome outcome =
      tools::ReadArchiveReport(report, target);
  if (outcome.renamed)
    std::printf("File: %s\n", tools::Shown(*outcome.renamed).c_str());
  if (outcome.backup) {
    std::printf("Backup: %s\n", tools::Shown(backup).c_str());
    return 0;
  }
  // Upgraded without the copy the user counts on: a failure of its own.
  program.Note(outcome.backup_error
                   ? tools::Shown(*outcome.backup_error)
                   : "no backup copy was written to " + tools::Shown(backup));
  // "Ok: True" has already been printed, so the caller sees both the upgrade and the missing copy.
  return tools::kExitNoBackup;
}

}  // namespace

int main(int argc, char** argv) {
  platform::UseEnvironmentLocale();  // names on disk as the terminal's
  // A stop at any moment ends the program through its clean-up and message.
  platform::HoldStopSignals();
  Request request;
  if (auto done = Parse(tools::Arguments(argc, argv), &request)) return *done;
  const int code = tools::UnlessStopped(ThisProgram(), Run(request));
  // Only kExitFailed gets the summary line; usage errors and the other codes print none, and
  // --check words its failure differently.
  if (code == tools::kExitFailed) {
    std::printf(request.check ? "Check: the upgrade would not start\n"
                              : "Ok: False\n");
  }
  return code;
}
