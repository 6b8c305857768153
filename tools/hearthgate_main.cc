// Hearthgate: the framework units from the command line. See kHelp.
#include <cstdlib>
#include <exception>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "framework/app_message_box.h"
#include "framework/in_put_permission.h"
#include "framework/lib_global.h"
#include "framework/lib_utils.h"
#include "framework/lib_zip.h"
#include "framework/service_call.h"
#include "framework/service_intf.h"
#include "platform/base/errors.h"
#include "platform/text/locale_text.h"
#include "platform/text/string_utils.h"
#include "tools/program.h"

namespace {

using framework::TServiceParam;
using framework::TServiceParamType;

// Program prints these synopsis lines before kHelp on --help. The options listed for call are the
// ones CallOptions lets ParseArguments accept.
constexpr char kUsage[] =
    "usage: Hearthgate call URL SERVICE [--company C] [--timeout SECONDS]\n"
    "                  [--encrypt] [--namespace URI] [--ca-file FILE]\n"
    "                  [KEY=TYPE:VALUE ...]\n"
    "       Hearthgate compress < TEXT\n"
    "       Hearthgate decompress < PACKED\n"
    "       Hearthgate hostname\n"
    "       Hearthgate hostip [NAME]\n"
    "       Hearthgate permissions\n"
    "       Hearthgate -h|--help | -V|--version";

constexpr char kHelp[] =
    "Runs the framework units.\n"
    "\n"
    "  call         calls SERVICE of the web service at URL (http:// or\n"
    "               https://) through its one SOAP operation and prints\n"
    "               \"Success: True|False\", \"Message: ...\" and one\n"
    "               \"Param: KEY (TYPE) = VALUE\" line per output parameter.\n"
    "               Each KEY=TYPE:VALUE is a parameter; TYPE is string, xml,\n"
    "               integer, number, boolean or date.\n"
    "    --company C        the company the call names (default empty)\n"
    "    --timeout SECONDS  connect, send and receive time-out (default 60)\n"
    "    --encrypt          request and response travel compressed\n"
    "    --namespace URI    the service's namespace (operation namespace and\n"
    "                       SOAPAction); default: HEARTHGATE_NAMESPACE, else\n"
    "                       a built-in placeholder\n"
    "    --ca-file FILE     PEM certificates trusted besides the system's\n"
    "                       (default: HEARTHGATE_CA_FILE)\n"
    "  compress     packs standard input (zlib, then Base64 in lines of 76,\n"
    "               each ending in CR LF) to standard output\n"
    "  decompress   unpacks standard input to standard output\n"
    "  hostname     prints this computer's host name\n"
    "  hostip       prints the first IPv4 address of NAME (default: this\n"
    "               computer)\n"
    "  permissions  prints the point-of-sale permission table: operation,\n"
    "               permission and name, separated by tabs\n"
    "\n"
    "Arguments are read and output is written in the terminal's character\n"
    "set; the framework works on code page 936 (GBK) texts, and an argument\n"
    "without such a form is refused.\n"
    "\n"
    "Exit status: 0 done, 1 failed (the service answered without success,\n"
    "or the reason is on stderr), 2 bad usage.\n";

// These are only the words shown as allowed in usage errors. ParseType accepts whatever
// ServiceParamTypeKeyword gives for each type.
constexpr char kTypes[] = "string, xml, integer, number, boolean, date";

// A function-local static, built on first use, so that main, Run and Call share one Program.
const tools::Program& ThisProgram() {
  static const tools::Program program("Hearthgate", kUsage, kHelp);
  return program;
}

// An argument the framework cannot carry ends the run (see Run).
struct Refused {
  // The ToAnsi failure message, which main prints through Program::Fail (exit code 1).
  std::string reason;
};

// Converts one command-line text to its code page 936 form through ToAnsi, with no byte limit, and
// names argument in any reason. It throws Refused instead of returning a status, so callers such
// as Call's parameter loop need no error path of their own.
std::string In(const std::string& argument, const std::string& text) {
  platform::Result<std::string> a = tools::ToAnsi(argument, text);
  if (!a.ok()) throw Refused{a.status().message()};
  return std::move(a).value();
}

// The value of an environment variable, "" when unset.
std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Compares text with each type's framework keyword through SameText, and the first match wins. The
// nullopt it returns when nothing matches becomes a usage error in Call.
std::optional<TServiceParamType> ParseType(const std::string& text) {
  for (TServiceParamType t :
       {TServiceParamType::spString, TServiceParamType::spXml,
        TServiceParamType::spInteger, TServiceParamType::spNumber,
        TServiceParamType::spBoolean, TServiceParamType::spDate}) {
    if (platform::SameText(text, framework::ServiceParamTypeKeyword(t)))
      return t;
  }
  return std::nullopt;
}

// The options call takes (a missing value is a usage error).
const std::vector<tools::KnownOption>& CallOptions() {
  // ParseArguments takes these before the command is known, so they pass on any line, and Run then
  // refuses them for every command but call. The third field is the usage error for a missing
  // value; --encrypt takes none.
  static const std::vector<tools::KnownOption> options = {
      {"--company", "C", "--company needs a value"},
      {"--timeout", "SECONDS", "--timeout needs a value"},
      {"--encrypt", "", ""},
      {"--namespace", "URI", "--namespace needs a value"},
      {"--ca-file", "FILE", "--ca-file needs a value"}};
  return options;
}

// args: the operands after "call"; options: the options of the line.
int Call(const std::vector<std::string>& args,
         const std::vector<tools::CommandLine::Option>& options) {
  const tools::Program& program = ThisProgram();
  // args[0] is URL and args[1] is SERVICE. Every operand after them is a parameter.
  if (args.size() < 2) return program.UsageError("call takes URL SERVICE");
  std::string company;
  // This stays 0 when --timeout is not given, and ExecuteService receives it as it is.
  int32_t timeout = 0;
  bool encrypt = false;
  // Defaults come from the environment. A matching option replaces the value and its *_source
  // name, so an error names the option or the variable the bad value came from.
  std::string namespace_source = "HEARTHGATE_NAMESPACE";
  std::string service_namespace = Environment("HEARTHGATE_NAMESPACE");
  std::string ca_file = Environment("HEARTHGATE_CA_FILE");
  std::string ca_source = "HEARTHGATE_CA_FILE";
  // Options arrive in command-line order, so the last of a repeated option wins.
  for (const tools::CommandLine::Option& option : options) {
    const std::string& a = option.name;
    const std::string& value = option.value;
    if (a == "--encrypt") {
      encrypt = true;
    } else if (a == "--company") {
      // Only the company is converted here. The CA file is converted when it is used, and the
      // namespace is passed on as given.
      company = In(a, value);
    } else if (a == "--timeout") {
      const std::optional<int32_t> seconds = tools::ParseInt32(value);
      if (!seconds)
        return program.BadValue(a, value, "a whole number of seconds");
      timeout = *seconds;
    } else if (a == "--namespace") {
      service_namespace = value;
      namespace_source = a;
    } else {
      ca_file = value;
      ca_source = a;
    }
  }
  std::vector<TServiceParam> params;
  // Each operand is KEY=TYPE:VALUE, with the colon searched from the '='. So "a:b=integer:5=x"
  // gives key "a:b", type text "integer" and value "5=x".
  for (size_t i = 2; i < args.size(); ++i) {
    const std::string& a = args[i];
    const size_t eq = a.find('=');
    // Without an '=' the search starts at 0, but the check below refuses such an argument anyway.
    const size_t colon = a.find(':', eq == std::string::npos ? 0 : eq);
    if (eq == std::string::npos || colon == std::string::npos) {
      return program.BadValue(
          "parameter", a, std::string("KEY=TYPE:VALUE, TYPE one of ") + kTypes);
    }
    const std::string type_text = a.substr(eq + 1, colon - eq - 1);
    const std::optional<TServiceParamType> type = ParseType(type_text);
    if (!type) return program.BadValue("TYPE", type_text, kTypes);
    TServiceParam p;
    p.ParamType = *type;
    p.Key = In("KEY", a.substr(0, eq));
    p.Value = In("VALUE", a.substr(colon + 1));
    params.push_back(std::move(p));
  }
  // An empty namespace (no option, and the variable unset or empty) skips RegisterIService
  // altogether.
  if (!service_namespace.empty()) {
    if (!framework::IsValidServiceNamespace(service_namespace)) {
      return program.BadValue(namespace_source, service_namespace,
                              "a URI without blanks, control characters or "
                              "'\"'");
    }
    framework::RegisterIService(service_namespace);
  }
  // A CA path that In refuses ends the run through Refused before any call is made.
  if (!ca_file.empty())
    framework::SetDefaultExtraCAFile(In(ca_source, ca_file));
  framework::TExecuteInfo info;
  // The URL goes on unconverted; SERVICE is converted here, and company was converted above. info
  // receives the outcome.
  framework::ExecuteService(args[0], In("SERVICE", args[1]), company, info,
                            timeout, encrypt, params);
  std::cout << "Success: " << (info.Success ? "True" : "False") << "\n"
            << "Message: " << tools::Shown(info.Message) << "\n";
  for (const TServiceParam& p : info.OutParams) {
    std::cout << "Param: " << tools::Shown(p.Key) << " ("
              << framework::ServiceParamTypeKeyword(p.ParamType)
              << ") = " << tools::Shown(p.Value) << "\n";
  }
  // A call that ran but answered without success exits with 1, after its lines are printed.
  return info.Success ? 0 : tools::kExitFailed;
}

// Reads every byte up to the end of input; an empty input gives an empty string.
std::string ReadStdin() {
  std::cin >> std::noskipws;
  return std::string(std::istreambuf_iterator<char>(std::cin),
                     std::istreambuf_iterator<char>());
}

// Dispatches on the first operand. call gets the remaining operands and all options. Every other
// command refuses options and checks its operand count before doing any work, so a usage error
// prints nothing on stdout.
int Run(const tools::CommandLine& line) {
  const tools::Program& program = ThisProgram();
  const std::vector<std::string>& args = line.operands;
  if (args.empty()) return program.UsageError("a command is needed");
  const std::string& command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "call") return Call(rest, line.options);
  // Only the first offending option is named.
  if (!line.options.empty()) {
    return program.UsageError("option '" + line.options[0].name +
                              "': only call takes options");
  }
  if (command == "compress" || command == "decompress" ||
      command == "hostname" || command == "permissions") {
    if (!rest.empty())
      return program.UsageError(command + " takes no argument");
  } else if (command == "hostip") {
    if (rest.size() > 1) return program.UsageError("hostip takes [NAME]");
  } else {
    return program.BadValue(
        "command", command,
        "call, compress, decompress, hostname, hostip, permissions");
  }
  if (command == "compress") {
    // The packed text's lines break with CR LF; the last one does too, so
    // that the output ends with a newline (decompress takes it back). An
    // empty input packs to no text at all, no line.
    const std::string packed = framework::CompressString(ReadStdin());
    std::cout << packed << (packed.empty() ? "" : "\r\n");
  } else if (command == "decompress") {
    std::cout << framework::DecompressString(ReadStdin());
  } else if (command == "hostname") {
    const std::string name = framework::GetLocalHostName();
    if (name.empty()) return program.Fail("the host name cannot be read");
    std::cout << tools::Shown(name) << "\n";
  } else if (command == "hostip") {
    // An empty name asks GetHostIP for this computer's address. The failure message quotes the
    // argument as typed, not its converted form.
    const std::string name = rest.empty() ? "" : In("NAME", rest[0]);
    const std::string ip = framework::GetHostIP(name);
    if (ip.empty()) {
      return program.Fail(rest.empty()
                              ? "this computer's address cannot be found"
                              : "'" + rest[0] +
                                    "' does not resolve to an IPv4 "
                                    "address");
    }
    std::cout << ip << "\n";
  } else {
    // Each row has three columns, and only the name in row[2] goes through Shown.
    for (const auto& row : framework::PermissionTable()) {
      std::cout << row[0] << "\t" << row[1] << "\t" << tools::Shown(row[2])
                << "\n";
    }
  }
  return 0;
}

}  // namespace

// The command line is parsed before TLibGlobal exists, so --help, --version and usage errors
// return without starting the framework. globals lives until main returns, which covers Run.
int main(int argc, char** argv) {
  platform::UseEnvironmentLocale();  // names on disk as the terminal's
  const tools::Program& program = ThisProgram();
  tools::CommandLine line;
  if (auto done = program.ParseCommandLine(tools::Arguments(argc, argv),
                                           CallOptions(), &line)) {
    return *done;
  }
  framework::TLibGlobal globals;
  framework::SetApplicationTitle("Hearthgate");
  // Refused comes from In. A platform::Exception message is code page 936 text and so goes through
  // Shown, while other exceptions' what() is printed as it is. Each of these ends with exit code
  // 1.
  try {
    return Run(line);
  } catch (const Refused& r) {
    return program.Fail(r.reason);
  } catch (const platform::Exception& e) {
    return program.Fail(tools::Shown(e.Message()));
  } catch (const std::exception& e) {
    return program.Fail(e.what());
  }
}
