// barrowlift-upgrade: upgrades one container data file in place through the
// entry points of the Barrowlift library, loaded by name, and prints the
// result. See kHelp.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "container_upgrade/barrowlift.h"
#include "platform/library_host.h"
#include "platform/short_string.h"
#include "tools/file_versions.h"
#include "tools/program.h"

namespace {

using platform::ShortString;

constexpr char kUsage[] =
    "usage: barrowlift-upgrade project TARGET [SOURCE] FILE\n"
    "       barrowlift-upgrade price FILE\n"
    "       barrowlift-upgrade material FLAG FILE\n"
    "       barrowlift-upgrade --help | --version";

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
    "FILE is read in the terminal's character set and handed to the library\n"
    "in code page 936 (GBK), at most 255 bytes; a relative FILE is taken\n"
    "from the current folder. A failed upgrade leaves the file as it was.\n"
    "Ctrl-C or SIGTERM stops the upgrade, removes its temporary files and\n"
    "leaves the file as it was. On a terminal the time taken so far is\n"
    "shown on stderr.\n"
    "\n"
    "Exit status: 0 upgraded, 1 not upgraded, 2 bad usage, 130 stopped by\n"
    "Ctrl-C (128 + the signal).\n";

constexpr int32_t kTargetVersion = 140;
constexpr int32_t kSourceVersions[] = {0, 100, 110, 120, 130};
constexpr char kSourceVersionList[] = "0, 100, 110, 120, 130";
// Price files and material libraries.
constexpr int32_t kReferenceOldVersion = 0;

const tools::Program& ThisProgram() {
  static const tools::Program program("barrowlift-upgrade", kUsage, kHelp);
  return program;
}

bool IsSourceVersion(int32_t v) {
  for (int32_t s : kSourceVersions) {
    if (s == v) return true;
  }
  return false;
}

// One parsed command line: the entry point to call and its arguments.
struct Request {
  enum class Kind { kProject, kPrice, kMaterial } kind;
  int32_t target = 0;
  std::optional<int32_t> source;
  int32_t flag = 0;
  std::string file_argument;  // as given
};

// Parses args into request; returns the usage error's exit code otherwise.
std::optional<int> Parse(const std::vector<std::string>& args,
                         Request* request) {
  const tools::Program& program = ThisProgram();
  if (args.empty()) return program.UsageError("a command is needed");
  const std::string& command = args[0];
  const size_t n = args.size() - 1;  // arguments after the command
  if (command == "project") {
    if (n != 2 && n != 3)
      return program.UsageError("project takes TARGET [SOURCE] FILE");
    request->kind = Request::Kind::kProject;
    const std::optional<int32_t> target = tools::ParseInt32(args[1]);
    if (!target || *target != kTargetVersion)
      return program.BadValue("TARGET", args[1], "140");
    request->target = *target;
    if (n == 3) {
      request->source = tools::ParseInt32(args[2]);
      if (!request->source || !IsSourceVersion(*request->source))
        return program.BadValue("SOURCE", args[2], kSourceVersionList);
    }
  } else if (command == "price") {
    if (n != 1) return program.UsageError("price takes FILE");
    request->kind = Request::Kind::kPrice;
  } else if (command == "material") {
    if (n != 2) return program.UsageError("material takes FLAG FILE");
    request->kind = Request::Kind::kMaterial;
    const std::optional<int32_t> flag = tools::ParseInt32(args[1]);
    if (!flag) {
      return program.BadValue("FLAG", args[1],
                              "a whole number (0 upgrades, any other leaves "
                              "the file alone)");
    }
    request->flag = *flag;
  } else {
    return program.BadValue("command", command, "project, price, material");
  }
  request->file_argument = args.back();
  return std::nullopt;
}

// Why the file cannot take the upgrade of request, "" when it can (or when
// the library is to say why: a file whose header cannot be read, when the
// source version is given). Fills request->source with the file's own
// version for a project.
std::string CheckFile(Request* request, const std::string& file) {
  int32_t version = 0;
  try {
    version = tools::ContainerHeaderVersion(file);
  } catch (const std::exception& e) {
    if (request->kind != Request::Kind::kProject || request->source) return "";
    return std::string("cannot read the header version: ") + e.what();
  }
  const std::string shown = "\"" + file + "\"";
  if (request->kind != Request::Kind::kProject) {
    if (version == kReferenceOldVersion) return "";
    return shown + " has version " + std::to_string(version) +
           (version == 100 ? ", it is upgraded already"
                           : "; only version 0 is upgraded");
  }
  if (version == kTargetVersion)
    return shown + " has header version 140, it is upgraded already";
  if (!IsSourceVersion(version)) {
    return shown + " has header version " + std::to_string(version) +
           "; the upgrade takes " + kSourceVersionList;
  }
  if (request->source && *request->source != version) {
    return "SOURCE " + std::to_string(*request->source) + " contradicts the " +
           "header version of " + shown + ", which is " +
           std::to_string(version);
  }
  request->source = version;
  return "";
}

template <typename Function>
Function* Entry(const platform::SharedLibrary& library, const char* name) {
  return reinterpret_cast<Function*>(library.Symbol(name));
}

int Run(Request& request) {
  const tools::Program& program = ThisProgram();
  const tools::AnsiArgument file =
      tools::ToAnsi("FILE", request.file_argument, ShortString::kMaxLength);
  if (!file.error.empty()) return program.Fail(file.error);
  const bool upgrades =
      request.kind != Request::Kind::kMaterial || request.flag == 0;
  if (upgrades) {
    const std::string why = CheckFile(&request, file.ansi);
    if (!why.empty()) return program.Fail(tools::Shown(why));
  }
  auto library = platform::SharedLibrary::Load(
      BL_BARROWLIFT_LIBRARY, {".", BL_INSTALLED_LIBRARY_FOLDER});
  if (!library.ok()) return program.Fail(library.status().message());
  const platform::SharedLibrary& lib = *library.value();
  auto* project = Entry<decltype(Barrowlift140)>(lib, "Barrowlift140");
  auto* price = Entry<decltype(UpgradeJgwj)>(lib, "UpgradeJgwj");
  auto* material = Entry<decltype(UpgradeClk)>(lib, "UpgradeClk");
  if (project == nullptr || price == nullptr || material == nullptr)
    return program.Fail(std::string(BL_BARROWLIFT_LIBRARY) +
                        " lacks an entry point");
  const ShortString name(file.ansi);
  const std::string silent =
      upgrades ? "the library reported no reason"
               : "FLAG " + std::to_string(request.flag) +
                     ": only FLAG 0 upgrades; the file was left alone";
  return tools::RunUpgrade(
      program, file.ansi, {},
      [&] {
        // The caller's value of the result byte: UpgradeClk with a
        // non-zero flag leaves it as it is.
        uint8_t ok = 0;
        switch (request.kind) {
          case Request::Kind::kProject:
            project(request.target, *request.source, name.data(), &ok);
            break;
          case Request::Kind::kPrice:
            price(name.data(), &ok);
            break;
          case Request::Kind::kMaterial:
            material(request.flag, name.data(), &ok);
            break;
        }
        return ok != 0;
      },
      silent);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = tools::Arguments(argc, argv);
  if (auto done = ThisProgram().HelpOrVersion(args)) return *done;
  Request request;
  if (auto usage = Parse(args, &request)) return *usage;
  const int code = Run(request);
  if (code == 0 || code == tools::kExitFailed)
    std::printf("Ok: %s\n", code == 0 ? "True" : "False");
  return code;
}
