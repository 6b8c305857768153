#include "tools/program.h"

#include <charconv>
#include <cstdio>

#include "platform/ansi_text.h"
#include "platform/env.h"
#include "platform/library_host.h"
#include "platform/locale_text.h"
#include "tools/run_files.h"

namespace tools {
namespace {

// "NAME: upgrading FILE (N s)" on a terminal, redrawn in place; cleared
// when the object goes.
class Progress {
 public:
  Progress(const Program& program, const std::string& file)
      : shown_(platform::StandardErrorIsTerminal()),
        text_(program.name() + ": upgrading " + Shown(file)),
        start_(platform::Env::Default()->NowMicros()) {}
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() {
    if (shown_) std::fputs("\r\x1b[K", stderr);
  }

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

}  // namespace

std::optional<int> Program::HelpOrVersion(
    const std::vector<std::string>& args) const {
  if (args.size() != 1) return std::nullopt;
  if (args[0] == "--help") {
    std::printf("%s\n\n%s", usage_.c_str(), help_.c_str());
    return 0;
  }
  if (args[0] == "--version") {
    std::printf("%s %s\n", name_.c_str(), BL_VERSION);
    return 0;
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
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

std::optional<int32_t> ParseInt32(std::string_view text) {
  int32_t value = 0;
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || p != end || text.empty()) return std::nullopt;
  return value;
}

AnsiArgument ToAnsi(const std::string& argument, const std::string& text,
                    size_t max_bytes) {
  AnsiArgument out;
  auto ansi = platform::LocaleToAnsi(text);
  if (!ansi.ok()) {
    out.error = argument + " '" + text +
                "': the libraries take names in code page 936 (GBK), and "
                "this name has no such form (" +
                ansi.status().message() + ")";
  } else if (ansi.value().size() > max_bytes) {
    out.error = argument + " '" + text +
                "': " + std::to_string(ansi.value().size()) +
                " bytes in code page 936, the libraries take at most " +
                std::to_string(max_bytes);
  } else {
    out.ansi = std::move(ansi).value();
  }
  return out;
}

std::string Shown(const std::string& ansi) {
  return platform::AnsiToLocaleLossy(ansi);
}

int RunUpgrade(const Program& program, const std::string& file,
               const std::vector<std::string>& other_files,
               const std::function<bool()>& call,
               const std::string& reason_if_silent,
               const std::string& report_variable, std::string* report) {
  platform::Env* env = platform::Env::Default();
  RunFiles run_files(env, file, other_files);
  platform::Result<platform::ChildRun> run = [&] {
    Progress progress(program, file);
    return platform::RunInChildProcess([&] { return call() ? 0 : 1; },
                                       [&] { progress.Tick(); },
                                       report_variable);
  }();
  if (!run.ok()) return program.Fail(run.status().message());
  if (report != nullptr) *report = run.value().report;
  // The library's texts come as UTF-8 lines.
  const std::string& messages = run.value().messages;
  for (size_t start = 0; start < messages.size();) {
    size_t end = messages.find('\n', start);
    if (end == std::string::npos) end = messages.size();
    program.Note(Shown(platform::Utf8ToAnsiLossy(
        std::string_view(messages).substr(start, end - start))));
    start = end + 1;
  }
  const std::string signal = std::to_string(run.value().signal);
  switch (run.value().end) {
    case platform::ChildRun::End::kInterrupted:
      program.Note("stopped by signal " + signal + "; " +
                   Shown(run_files.Settle()));
      return 128 + run.value().signal;
    case platform::ChildRun::End::kCrashed:
      return program.Fail("the library stopped abnormally (signal " + signal +
                          "); " + Shown(run_files.Settle()));
    case platform::ChildRun::End::kExited:
      break;
  }
  if (run.value().exit_code == 0) return 0;
  if (messages.empty()) program.Note(reason_if_silent);
  return kExitFailed;
}

}  // namespace tools
