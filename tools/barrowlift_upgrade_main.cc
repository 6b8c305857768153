// barrowlift-upgrade: upgrades one container data file in place through the
// entry points of the Barrowlift library, loaded by name, and prints the
// result. See kHelp.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "container_upgrade/barrowlift.h"
#include "container_upgrade/upgrade_exports.h"
#include "platform/class_library/short_string.h"
#include "platform/os/library_host.h"
#include "platform/text/locale_text.h"
#include "tools/program.h"
#include "tools/upgrade_checks.h"

namespace {

using platform::ShortString;

// Printed on a usage error. SOURCE is optional, so Parse takes FILE as the last operand whatever
// the operand count.
constexpr char kUsage[] =
    "usage: barrowlift-upgrade [--check] project TARGET [SOURCE] FILE\n"
    "       barrowlift-upgrade [--check] price FILE\n"
    "       barrowlift-upgrade [--check] material FLAG FILE\n"
    "       barrowlift-upgrade -h|--help | -V|--version";

constexpr char kHelp[] =
    "Upgrades one data file in place through the Barrowlift library and\n"
    "prints \"Ok: True\" when it was upgraded, else \"Ok: False\" and the\n"
    "reason on stderr.\n"
    "\n"
    "  project   a construction project file to header version TARGET, which\n"
    "            must be 140 (entry point Barrowlift140). SOURCE is the\n"
    "            file's header version: 0, 100, 110, 120 or 130. Left out, it\n"
    "            is read from the file; one that differs from the file's own\n"
    "            is refused.\n"
    "  price     a price file from version 0 to 100 (UpgradeJgwj).\n"
    "  material  a material library from version 0 to 100 (UpgradeClk); only\n"
    "            FLAG 0 upgrades, any other FLAG leaves the file alone.\n"
    "\n"
    "--check makes every check the upgrade makes before it changes anything\n"
    "(the program's and the library's) and changes nothing: it prints\n"
    "\"Check: the upgrade would start\" and exits 0, or gives the reason on\n"
    "stderr and exits 1.\n"
    "\n"
    "FILE is read in the terminal's character set and handed to the library\n"
    "in code page 936 (GBK), at most 255 bytes; a relative FILE is taken\n"
    "from the current folder.\n"
    "\n"
    "The upgrade changes FILE in place and keeps no copy of it: it cannot\n"
    "be undone, so copy the file first. A failed upgrade leaves the file as\n"
    "it was.\n"
    "\n"
    "Ctrl-C, SIGTERM or SIGHUP stops the upgrade and says what state the\n"
    "file is in: as it was (the upgrade's temporary files are removed), or,\n"
    "when the stop came while the result was put in place, upgraded or not\n"
    "yet; the upgrade's files then stay, and running the same upgrade again\n"
    "finishes it (also when the file carries the new version already). On\n"
    "a terminal the time taken so far is shown on stderr.\n"
    "\n"
    "Exit status: 0 upgraded, 1 not upgraded, 2 bad usage, 130 stopped by\n"
    "Ctrl-C (128 + the signal).\n";

// Built once on the first call. Parse, Run and main all share it, so every message carries the
// same program name.
const tools::Program& ThisProgram() {
  static const tools::Program program("barrowlift-upgrade", kUsage, kHelp);
  return program;
}

// One parsed command line: the entry point to call and its arguments.
struct Request {
  // Stays kProject only on a path where Parse goes on to fill it or returns an exit code first.
  tools::ContainerKind kind = tools::ContainerKind::kProject;
  int32_t target = 0;
  // Empty unless SOURCE was given. Run then relies on CheckContainerFile to settle the version and
  // passes check.source, not this, to the library.
  std::optional<int32_t> source;
  // Read only for material; project and price leave it 0.
  int32_t flag = 0;
  std::string file_argument;  // as given
  bool check = false;         // --check: the checks only
};

// Parses the command line into request; returns the exit code when the
// program is done (help, version or a usage error).
std::optional<int> Parse(const std::vector<std::string>& line,
                         Request* request) {
  const tools::Program& program = ThisProgram();
  tools::CommandLine parsed;
  if (auto done =
          program.ParseCommandLine(line, {{"--check", "", ""}}, &parsed)) {
    return done;
  }
  // --check is the only option declared, so any parsed option means --check.
  request->check = !parsed.options.empty();
  const std::vector<std::string>& args = parsed.operands;
  if (args.empty()) return program.UsageError("a command is needed");
  const std::string& command = args[0];
  // For example, "project 140 130 f.rwt" gives n = 3, while "price f.rwt" gives n = 1.
  const size_t n = args.size() - 1;  // arguments after the command
  if (command == "project") {
    if (n != 2 && n != 3)
      return program.UsageError("project takes TARGET [SOURCE] FILE");
    request->kind = tools::ContainerKind::kProject;
    const std::optional<int32_t> target = tools::ParseInt32(args[1]);
    // A non-number and any number other than kProjectTargetVersion get the same BadValue answer.
    if (!target || *target != tools::kProjectTargetVersion)
      return program.BadValue("TARGET", args[1], "140");
    request->target = *target;
    if (n == 3) {
      // A SOURCE that fails to parse leaves source empty, which the next line refuses along with
      // versions outside the accepted list.
      request->source = tools::ParseInt32(args[2]);
      if (!request->source || !tools::IsProjectSourceVersion(*request->source))
        return program.BadValue("SOURCE", args[2],
                                tools::kProjectSourceVersionList);
    }
  } else if (command == "price") {
    if (n != 1) return program.UsageError("price takes FILE");
    request->kind = tools::ContainerKind::kPrice;
  } else if (command == "material") {
    if (n != 2) return program.UsageError("material takes FLAG FILE");
    request->kind = tools::ContainerKind::kMaterial;
    const std::optional<int32_t> flag = tools::ParseInt32(args[1]);
    // Any whole number is accepted here; Run later decides through CallUpgrades whether a non-zero
    // flag makes the call leave the file alone.
    if (!flag) {
      return program.BadValue("FLAG", args[1],
                              "a whole number (0 upgrades, any other leaves "
                              "the file alone)");
    }
    request->flag = *flag;
  } else {
    return program.BadValue("command", command, "project, price, material");
  }
  // FILE is always the last operand: args[2] or args[3] for project, args[1] for price, args[2]
  // for material.
  request->file_argument = args.back();
  return std::nullopt;
}

// Casts the symbol's address to the entry point's declared type. A null address is caught by Run's
// check below.
template <typename Function>
Function* Entry(const platform::SharedLibrary& library, const char* name) {
  return reinterpret_cast<Function*>(library.Symbol(name));
}

int Run(Request& request) {
  const tools::Program& program = ThisProgram();
  // Converts FILE to the library's code page within ShortString::kMaxLength bytes, so that the
  // name fits the ShortString passed to the entry point.
  const platform::Result<std::string> given =
      tools::ToAnsi("FILE", request.file_argument, ShortString::kMaxLength);
  if (!given.ok()) return program.Fail(given.status().message());
  const std::string& file = given.value();
  // Checked with the same length limit before the file is examined or the library is loaded.
  if (const platform::Status link =
          tools::CheckLinkTarget("FILE", file, ShortString::kMaxLength);
      !link.ok())
    return program.Fail(link.message());
  platform::Env* env = platform::Env::Default();
  // When the call would leave the file alone, the file checks are skipped and check keeps its
  // default values.
  const bool upgrades = tools::CallUpgrades(request.kind, request.flag);
  tools::ContainerCheck check;
  if (upgrades) {
    const platform::Result<tools::ContainerCheck> checked =
        tools::CheckContainerFile(env, request.kind, request.source, file);
    if (!checked.ok())
      return program.Fail(tools::Shown(checked.status().message()));
    check = checked.value();
  }
  // The library is loaded even under --check, so a check also fails when the library or an entry
  // point is missing.
  auto library = platform::SharedLibrary::Load(
      BL_BARROWLIFT_LIBRARY, {".", BL_INSTALLED_LIBRARY_FOLDER});
  if (!library.ok()) return program.Fail(library.status().message());
  const platform::SharedLibrary& lib = *library.value();
  auto* project = Entry<decltype(Barrowlift140)>(lib, "Barrowlift140");
  auto* price = Entry<decltype(UpgradeJgwj)>(lib, "UpgradeJgwj");
  auto* material = Entry<decltype(UpgradeClk)>(lib, "UpgradeClk");
  // All three entry points are required, whatever kind of file was asked for.
  if (project == nullptr || price == nullptr || material == nullptr)
    return program.Fail(std::string(BL_BARROWLIFT_LIBRARY) +
                        " lacks an entry point");
  // Check mode runs the program's checks above, then the library's CheckUpgradeFile, where an
  // empty reason means the upgrade would start. It returns before any entry point is called.
  if (request.check) {
    if (!upgrades)
      return program.Fail(tools::LeftAloneReason(request.flag, /*check=*/true));
    const std::string why = container_upgrade::CheckUpgradeFile(env, file);
    if (!why.empty()) return program.Fail(tools::Shown(why));
    // check.finishing marks a file whose earlier upgrade was stopped, and the message notes it.
    std::printf("Check: the upgrade would start%s\n",
                check.finishing ? " (to finish a stopped one)" : "");
    return 0;
  }
  // Built once, outside the lambda, because the call hands the library its data pointer.
  const ShortString name(file);
  tools::UpgradeRunOptions run;
  run.file = file;
  // RunUpgrade invokes this. ContainerCallDone gets the library's verdict, with a non-zero byte
  // counting as success, together with the earlier check, and turns them into the exit code.
  run.call = [&] {
    // The caller's value of the result byte: UpgradeClk with a non-zero
    // flag leaves it as it is.
    uint8_t ok = 0;
    switch (request.kind) {
      case tools::ContainerKind::kProject:
        // Passes check.source, which CheckContainerFile filled in from the file or confirmed
        // against it, since request.source may be empty.
        project(request.target, check.source, name.data(), &ok);
        break;
      case tools::ContainerKind::kPrice:
        price(name.data(), &ok);
        break;
      case tools::ContainerKind::kMaterial:
        material(request.flag, name.data(), &ok);
        break;
    }
    return tools::ContainerCallDone(env, request.kind, check, file, ok != 0);
  };
  run.reason_if_silent = tools::SilentReason(request.kind, request.flag);
  run.library_caption = container_upgrade::kErrorCaption;
  return tools::RunUpgrade(program, run);
}

}  // namespace

int main(int argc, char** argv) {
  platform::UseEnvironmentLocale();  // names on disk as the terminal's
  // A stop at any moment ends the program through its clean-up and message.
  platform::HoldStopSignals();
  Request request;
  if (auto done = Parse(tools::Arguments(argc, argv), &request)) return *done;
  // Run's code passes through UnlessStopped, which has the last word when a stop signal arrived.
  const int code = tools::UnlessStopped(ThisProgram(), Run(request));
  // Verdict lines are printed only for 0 or kExitFailed, and under --check only the failing one,
  // so usage errors and stops print neither.
  if (request.check) {
    if (code == tools::kExitFailed)
      std::printf("Check: the upgrade would not start\n");
  } else if (code == 0 || code == tools::kExitFailed) {
    std::printf("Ok: %s\n", code == 0 ? "True" : "False");
  }
  return code;
}
