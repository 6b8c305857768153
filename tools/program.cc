/*
 * Provides the command-line layer the programs share. ParseArguments splits the arguments into
 * options and operands without printing anything, and Program::ParseCommandLine acts on what the
 * line asks for. UsageError, BadValue, Fail and Note write "NAME: ..." lines to stderr and return
 * the matching exit codes. ToAnsi, CheckLinkTarget and Shown convert between the user's locale and
 * the code page 936 form the libraries take. RunUpgrade runs one library call in a child process
 * under a Progress line, relays the child's messages and maps how the child ended to an exit code,
 * tidying files through RunFiles. UnlessStopped turns a failure into a stop exit when a stop
 * signal had arrived.
 */
#include "tools/program.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <set>

#include "platform/os/env.h"
#include "platform/os/library_host.h"
#include "platform/text/ansi_text.h"
#include "platform/text/locale_text.h"
#include "tools/run_files.h"

namespace tools {
namespace {

// "NAME: upgrading FILE (N s)" on a terminal, redrawn in place; cleared
// when the object goes.
class Progress {
 public:
  // Progress is drawn only when stderr is a terminal. The start time is taken here, so Tick counts
  // from construction.
  Progress(const Program& program, const std::string& file)
      : shown_(platform::StandardErrorIsTerminal()),
        text_(program.name() + ": upgrading " + Shown(file)),
        start_(platform::Env::Default()->NowMicros()) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() {
    // The carriage return and the erase-line sequence wipe the progress text, so later messages
    // start on a clean line.
    if (shown_) std::fputs("\r\x1b[K", stderr);
  }

  // Integer division gives whole seconds: 2,500,000 microseconds shows as "2 s". The leading
  // carriage return redraws the line in place.
  void Tick() {
    if (!shown_) return;
    const int64_t seconds =
        (platform::Env::Default()->NowMicros() - start_) / 1000000;
    std::fprintf(stderr, "\r%s (%lld s)", text_.c_str(),
                 static_cast<long long>(seconds));
    std::fflush(stderr);
  }

 private:
  bool shown_;
  std::string text_;
  int64_t start_;
};

// How a child run ended: "exit code N" or "signal N, NAME".
std::string ChildEnd(const platform::ChildRun& run) {
  if (run.end == platform::ChildRun::End::kExited)
    return "exit code " + std::to_string(run.exit_code);
  // When SignalName gives no name, only the number is shown.
  const std::string name = platform::SignalName(run.signal);
  return "signal " + std::to_string(run.signal) +
         (name.empty() ? "" : ", " + name);
}

// "stopped by signal N; ", the start of what a stopped program says.
std::string StoppedBy(int signal) {
  return "stopped by signal " + std::to_string(signal) + "; ";
}

}  // namespace

CommandLine ParseArguments(const std::vector<std::string>& args,
                           const std::vector<KnownOption>& options) {
  CommandLine line;
  using Asked = CommandLine::Asked;
  // The first help or version option decides; a later one does not change it.
  Asked asked = Asked::kWork;
  std::string error;  // the first usage error
  // Only the first usage error is kept. Parsing goes on, so a later -h or --help can still take
  // precedence.
  const auto fault = [&](const std::string& message) {
    if (error.empty()) error = message;
  };
  bool operands_only = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Any argument whose second character is a digit (for example "-5" or "-1x") is an operand,
    // and so is "-", which is shorter than 2.
    const bool number = arg.size() > 1 && arg[1] >= '0' && arg[1] <= '9';
    if (operands_only || arg.size() < 2 || arg[0] != '-' || number) {
      line.operands.push_back(arg);
      continue;
    }
    if (arg == "--") {
      operands_only = true;
      continue;
    }
    // Only arguments starting with "--" split at '='. So "-h=x" keeps its whole text as its name
    // and then fails as an unknown option.
    const size_t eq = arg.rfind("--", 0) == 0 ? arg.find('=') : arg.npos;
    const std::string name = arg.substr(0, eq);
    if (name == "-h" || name == "--help" || name == "-V" ||
        name == "--version") {
      // "--help=x" is recorded as a usage error and does not set asked.
      if (eq != arg.npos) {
        fault("option '" + name + "' takes no value");
      } else if (asked == Asked::kWork) {
        asked =
            name == "-h" || name == "--help" ? Asked::kHelp : Asked::kVersion;
      }
      continue;
    }
    const auto known =
        std::find_if(options.begin(), options.end(),
                     [&](const KnownOption& o) { return o.name == name; });
    // The message lists every known option with its value word, followed by the built-in ones.
    if (known == options.end()) {
      std::string allowed;
      for (const KnownOption& o : options)
        allowed += o.name + (o.value.empty() ? "" : " " + o.value) + ", ";
      fault("option '" + arg + "': allowed: " + allowed +
            "-h, --help, -V, --version, -- (then operands only)");
      continue;
    }
    CommandLine::Option option{name, ""};
    if (known->value.empty()) {
      if (eq != arg.npos) fault("option '" + name + "' takes no value");
    } else if (eq != arg.npos) {
      option.value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      option.value = args[++i];
    } else {
      // The option is still recorded, with an empty value, alongside the usage error.
      fault(known->value_missing);
    }
    line.options.push_back(std::move(option));
  }
  // A help or version request takes precedence over errors, so "--bogus --help" prints the help
  // and exits with 0.
  if (asked == Asked::kWork && !error.empty()) {
    asked = Asked::kUsageError;
    line.usage_error = std::move(error);
  }
  line.asked = asked;
  return line;
}

// *line is replaced entirely. Callers go on with it only when nullopt is returned.
std::optional<int> Program::ParseCommandLine(
    const std::vector<std::string>& args,
    const std::vector<KnownOption>& options, CommandLine* line) const {
  *line = ParseArguments(args, options);
  switch (line->asked) {
    case CommandLine::Asked::kHelp:
      std::printf(
          "%s\n\n%s\n-h or --help shows this text, -V or --version the "
          "version,\nanywhere on the line. \"--\" ends the options: every "
          "argument after it\nis an operand, also one that begins with "
          "'-'.\n",
          usage_.c_str(), help_.c_str());
      return 0;
    case CommandLine::Asked::kVersion:
      std::printf("%s %s\n", name_.c_str(), BL_VERSION);
      return 0;
    case CommandLine::Asked::kUsageError:
      return UsageError(line->usage_error);
    case CommandLine::Asked::kWork:
      break;
  }
  return std::nullopt;
}

int Program::UsageError(const std::string& message) const {
  std::fprintf(stderr, "%s: %s\nTry '%s --help' for more.\n", name_.c_str(),
               message.c_str(), name_.c_str());
  return kExitUsage;
}

int Program::BadValue(const std::string& argument, const std::string& value,
                      const std::string& allowed) const {
  return UsageError(argument + " '" + value + "': allowed: " + allowed);
}

int Program::Fail(const std::string& reason) const {
  Note(reason);
  return kExitFailed;
}

void Program::Note(const std::string& text) const {
  std::fprintf(stderr, "%s: %s\n", name_.c_str(), text.c_str());
}

std::vector<std::string> Arguments(int argc, char** argv) {
  // argv[0] is skipped when present; with argc 0 the vector is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::optional<int32_t> ParseInt32(std::string_view text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  // from_chars refuses non-numeric and out-of-range text as well as a leading '+'. The check p !=
  // end refuses trailing characters, as in "12s", and empty text is refused too.
  if (ec != std::errc() || p != end || text.empty()) return std::nullopt;
  return value;
}

namespace {

std::string LongerThanTaken(size_t bytes, size_t max_bytes) {
  return std::to_string(bytes) +
         " bytes in code page 936, the libraries take at most " +
         std::to_string(max_bytes);
}

}  // namespace

platform::Result<std::string> ToAnsi(const std::string& argument,
                                     const std::string& text,
                                     size_t max_bytes) {
  // max_bytes defaults to npos, so by default only a failed conversion is refused.
  auto ansi = platform::LocaleToAnsi(text);
  if (!ansi.ok()) {
    return platform::Status::InvalidArgument(
        argument + " '" + text +
        "': the libraries take names in code page 936 (GBK), and "
        "this name has no such form (" +
        ansi.status().message() + ")");
  }
  // The limit counts code page 936 bytes, not characters of the locale text.
  if (ansi.value().size() > max_bytes) {
    return platform::Status::InvalidArgument(
        argument + " '" + text +
        "': " + LongerThanTaken(ansi.value().size(), max_bytes));
  }
  return ansi;
}

platform::Status CheckLinkTarget(const std::string& argument,
                                 const std::string& file, size_t max_bytes) {
  // The libraries follow the link and work on its target by that path.
  const std::string target = LinkTarget(platform::Env::Default(), file);
  // A target exactly max_bytes long still passes.
  if (target.size() <= max_bytes) return platform::Status::Ok();
  return platform::Status::InvalidArgument(
      argument + " '" + Shown(file) + "': it links to " + Shown(target) + ", " +
      LongerThanTaken(target.size(), max_bytes));
}

std::string Shown(const std::string& ansi) {
  return platform::AnsiToLocaleLossy(ansi);
}

int RunUpgrade(const Program& program, const UpgradeRunOptions& options) {
  platform::Env* env = platform::Env::Default();
  // Kept for the whole run; Settle is asked for only after a stop, a crash or an unexpected exit
  // code.
  RunFiles run_files(env, options.file, options.other_files,
                     options.result_name);
  // The lambda scopes Progress, so its destructor clears the terminal line before any message
  // below is printed.
  platform::Result<platform::ChildRun> run = [&] {
    Progress progress(program, options.file);
    // The child exits with 0 when the call returns true and with 1 when it returns false. Any
    // other end comes from the library itself.
    return platform::RunInChildProcess([&] { return options.call() ? 0 : 1; },
                                       [&] { progress.Tick(); },
                                       options.report_variable);
  }();
  // Failing to run the child at all ends the run here, before any report or message.
  if (!run.ok()) return program.Fail(run.status().message());
  if (options.report != nullptr) *options.report = run.value().report;
  // The library's texts come as UTF-8 lines "caption: text". The library's
  // own caption (its name) and an empty one say nothing the program's name
  // does not: only the text follows the program's name then. A text the
  // library showed more than once (an archive's reader may show one fault
  // for each time the entry is read) is printed once.
  const std::string& messages = run.value().messages;
  std::set<std::string> printed;
  // Splits at '\n' and also takes a last line that has no newline. A trailing newline adds no
  // empty line, because start then equals the size.
  for (size_t start = 0; start < messages.size();) {
    size_t end = messages.find('\n', start);
    if (end == std::string::npos) end = messages.size();
    std::string_view line =
        std::string_view(messages).substr(start, end - start);
    start = end + 1;
    const size_t colon = line.find(": ");
    // With caption Lib, both "Lib: disk full" and ": disk full" become "disk full", while "Other:
    // x" is kept whole.
    if (colon != line.npos &&
        (colon == 0 || line.substr(0, colon) == options.library_caption)) {
      line.remove_prefix(colon + 2);
    }
    // Duplicates are compared after the caption is removed, so the same text under the library's
    // caption and under an empty one is printed once.
    if (!printed.insert(std::string(line)).second) continue;
    program.Note(Shown(platform::Utf8ToAnsiLossy(line)));
  }
  const std::string how = ChildEnd(run.value());
  // A stop that came once the child had failed by itself ends the program
  // as stopped too.
  const int stop = run.value().end == platform::ChildRun::End::kInterrupted
                       ? run.value().signal
                       : platform::ReceivedStopSignal();
  // Only a normal exit with 0 counts as done, so a stop that came after a successful call does not
  // change the result.
  const bool done = run.value().end == platform::ChildRun::End::kExited &&
                    run.value().exit_code == 0;
  if (stop != 0 && !done) {
    program.Note(StoppedBy(stop) + Shown(run_files.Settle()));
    // 128 + the signal number: signal 15 gives 143.
    return 128 + stop;
  }
  switch (run.value().end) {
    case platform::ChildRun::End::kInterrupted:  // handled above
    case platform::ChildRun::End::kCrashed:
      return program.Fail("the library stopped abnormally (" + how + "); " +
                          Shown(run_files.Settle()));
    case platform::ChildRun::End::kExited:
      break;
  }
  switch (run.value().exit_code) {
    case 0:
      return 0;
    case 1:  // the call's own false
      // The check is on the raw message text, so a reason printed only once still suppresses
      // reason_if_silent.
      if (messages.empty()) program.Note(options.reason_if_silent);
      return kExitFailed;
    default:  // the library ended the process itself, in the midst of it
      return program.Fail(std::string("the library ended the process") +
                          (messages.empty() ? " without a reason" : "") + " (" +
                          how + "); " + Shown(run_files.Settle()));
  }
}

// Only kExitFailed turns into a stop. 0, kExitUsage and kExitNoBackup are returned unchanged even
// when a signal arrived.
int UnlessStopped(const Program& program, int code) {
  const int stop = platform::ReceivedStopSignal();
  if (code != kExitFailed || stop == 0) return code;
  program.Note(StoppedBy(stop) + "nothing was changed");
  return 128 + stop;
}

}  // namespace tools
