// What the command-line programs share: --help and --version, usage errors
// that name the argument at fault and the values allowed, failure reasons
// on stderr, file names taken in the user's locale and handed on in their
// code page 936 form, and the run of one upgrade call in a child process
// (stopped cleanly by Ctrl-C or SIGTERM, with progress on a terminal).
//
// Exit codes: 0 done, 1 failed (the reason on stderr), 2 bad usage, 3 the
// file was upgraded but its backup copy was not written (cairnlift-upgrade;
// the reason on stderr), 128+N stopped by signal N (130 for Ctrl-C).
#ifndef TOOLS_PROGRAM_H_
#define TOOLS_PROGRAM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/status.h"

namespace tools {

inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitNoBackup = 3;

// An option a program takes besides -h, --help, -V, --version and "--".
struct KnownOption {
  std::string name;   // "--backup-root"
  std::string value;  // what it takes, as its usage says ("DIR"); "" for none
  std::string value_missing;  // the usage error when the value is missing
};

// A command line taken apart (ParseArguments).
struct CommandLine {
  struct Option {
    std::string name;
    std::string value;  // "" for an option without a value
  };
  // What the line asks for: the program's work, its help text, its
  // version, or nothing but a usage error.
  enum class Asked { kWork, kHelp, kVersion, kUsageError };
  Asked asked = Asked::kWork;
  std::string usage_error;            // the first one, for kUsageError
  std::vector<Option> options;        // in the order given
  std::vector<std::string> operands;  // in the order given
};

// Takes args (the arguments after the program's name) apart as GNU
// programs do, printing nothing. Every program takes -h and --help (its
// help text), -V and --version (its version), and "--", which ends the
// options: every argument after it is an operand, one that begins with '-'
// too. An option of options with a value takes it as "--NAME=VALUE" or as
// the next argument, whatever that is. An argument that begins with '-' is
// an option, except "-" and a negative number (operands). Options and
// operands may come in any order.
//
// The first -h, --help, -V or --version before "--" is what the line asks
// for, whatever else it holds; else a usage error (an unknown option, a
// value missing or given to an option without one), the first one found;
// else the work.
CommandLine ParseArguments(const std::vector<std::string>& args,
                           const std::vector<KnownOption>& options);

class Program {
 public:
  // usage: the synopsis lines ("usage: NAME ..." first); help: the rest of
  // the --help text.
  Program(std::string name, std::string usage, std::string help)
      : name_(std::move(name)),
        usage_(std::move(usage)),
        help_(std::move(help)) {}

  const std::string& name() const { return name_; }

  // Takes args apart into line (ParseArguments) and says what the line
  // asks for. Returns the exit code when the program is done: 0 after the
  // help text or the version, printed on stdout; kExitUsage after a usage
  // error. nullopt when line holds the arguments.
  std::optional<int> ParseCommandLine(const std::vector<std::string>& args,
                                      const std::vector<KnownOption>& options,
                                      CommandLine* line) const;

  // "NAME: message" and a hint to --help on stderr; returns kExitUsage.
  int UsageError(const std::string& message) const;
  // The usage error of an argument with a value that is not allowed:
  // "ARGUMENT 'value': allowed: ALLOWED".
  int BadValue(const std::string& argument, const std::string& value,
               const std::string& allowed) const;
  // "NAME: reason" on stderr (reason in the locale's text); returns
  // kExitFailed.
  int Fail(const std::string& reason) const;
  // "NAME: text" on stderr.
  void Note(const std::string& text) const;

 private:
  std::string name_;
  std::string usage_;
  std::string help_;
};

// The arguments after the program's name.
std::vector<std::string> Arguments(int argc, char** argv);

// The whole of text as a 32-bit integer.
std::optional<int32_t> ParseInt32(std::string_view text);

// A name given in the user's locale in its code page 936 form, the form the
// libraries take; fails with the reason (for Program::Fail) when it has none
// or, with max_bytes, when that form is longer.
platform::Result<std::string> ToAnsi(const std::string& argument,
                                     const std::string& text,
                                     size_t max_bytes = std::string::npos);

// Fails with the reason to refuse file (code page 936, given as argument)
// when it is a symbolic link and the path of the file it leads to is longer
// than max_bytes, which the libraries cannot take.
platform::Status CheckLinkTarget(const std::string& argument,
                                 const std::string& file, size_t max_bytes);

// Code page 936 text (a library's message, a name) in the locale's form. A
// name on disk that a path carries as it is (see platform::Env) is shown as
// it is.
std::string Shown(const std::string& ansi);

// One upgrade call for RunUpgrade to run, and what to say about it.
struct UpgradeRunOptions {
  // The file the call works on (code page 936).
  std::string file;
  // Further files the call writes through a temporary file (such as a
  // backup copy).
  std::vector<std::string> other_files;
  // The library call; true when it did its work.
  std::function<bool()> call;
  // Printed when the call returned false without a reason.
  std::string reason_if_silent;
  // The library's own name, the caption of its texts.
  std::string library_caption;
  // When not empty, names to the call a descriptor whose contents come back
  // in *report.
  std::string report_variable;
  std::string* report = nullptr;
  // When given, tells the names a result the call renames may take (see
  // RunFiles).
  std::function<bool(const std::string&)> result_name;
};

// Runs options.call in a child process. The temporary files of an upgrade
// are the upgrade files of options.file and options.other_files
// (upgrade_run/upgrade_files.h: for /d/a.X, "a.X.~upgrade-..." beside the file
// a link /d/a.X leads to).
//
// While it runs, a terminal on stderr shows "NAME: upgrading FILE (N s)".
// The texts the library shows its host are printed on stderr as
// "NAME: caption: text", each text once; as "NAME: text" when the caption
// is options.library_caption or empty. Ctrl-C, SIGTERM or
// SIGHUP (to the program or to its whole process group) stop the call at once,
// and so does one that came before the call (the programs hold the stop signals
// from their start: platform::HoldStopSignals), or after a call that failed;
// the program then tidies up as
// tools/run_files.h describes, says what state the file is in, and the
// result is 128 + the signal. The same clean-up follows a call that
// crashed, or that the library ended itself (an exit code other than the
// call's own 0 or 1): the result is kExitFailed, with the reason (the
// signal's number and name, or the exit code) and the state of the file.
// Otherwise the result is 0 when the call returned true, else kExitFailed;
// when the library gave no reason, options.reason_if_silent is printed
// then.
// The child dies with the program, however the program ends.
int RunUpgrade(const Program& program, const UpgradeRunOptions& options);

// The exit code of an upgrade program (which holds the stop signals from
// its start, see platform::HoldStopSignals) whose work ended with code: a
// failure that a stop came before (Ctrl-C while the program checked a file
// it refuses) ends as stopped, 128 + the signal, with "NAME: stopped by
// signal N; nothing was changed"; any other code stays. (RunUpgrade says
// what became of the file itself when a stop came while it ran.)
int UnlessStopped(const Program& program, int code);

}  // namespace tools

#endif  // TOOLS_PROGRAM_H_
