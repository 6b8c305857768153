#include "platform/os/library_host.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/os/host_ui.h"
#include "platform/os/process.h"
#include "platform/os/unique_fd.h"

namespace platform {

// ---- SharedLibrary ---------------------------------------------------------

namespace {

// The running program's folder with a trailing '/', "" when unknown.
std::string ProgramFolder() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || static_cast<size_t>(n) == sizeof buffer) return "";
  const std::string exe(buffer, static_cast<size_t>(n));
  return exe.substr(0, exe.rfind('/') + 1);
}

// The file to hand the loader: the first folder's copy of name, else name.
// (The loader's own run-path search is not relied on: it looks at the
// object that calls dlopen, which an interposing runtime such as a
// sanitizer's replaces.)
std::string LibraryPath(const std::string& name,
                        const std::vector<std::string>& folders) {
  const std::string program_folder = ProgramFolder();
  if (program_folder.empty()) return name;
  for (const std::string& folder : folders) {
    const std::string path = program_folder + folder + "/" + name;
    if (access(path.c_str(), F_OK) == 0) return path;
  }
  return name;
}

}  // namespace

Result<std::unique_ptr<SharedLibrary>> SharedLibrary::Load(
    const std::string& name, const std::vector<std::string>& folders) {
  const std::string path = LibraryPath(name, folders);
  // O_PATH: the folder is kept even when it may not be read.
  UniqueFd folder(open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    folder.reset();
    const char* why = dlerror();
    return Status::NotFound("cannot load \"" + name +
                            "\": " + (why != nullptr ? why : "unknown error"));
  }
  if (folder.valid()) {
    const int restored = fchdir(folder.get());
    const int error = errno;
    folder.reset();
    if (restored != 0) {
      return Status::IoError(
          "cannot return to the current folder after "
          "loading \"" +
          name + "\": " + strerror(error));
    }
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

void* SharedLibrary::Symbol(const std::string& name) const {
  return dlsym(handle_, name.c_str());
}

// ---- RunInChildProcess -----------------------------------------------------

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kTickMs = 250;

volatile sig_atomic_t g_stop_signal = 0;

void RecordStopSignal(int signal) {
  if (g_stop_signal == 0) g_stop_signal = signal;
}

sigset_t StopSignalSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int s : kStopSignals) sigaddset(&set, s);
  return set;
}

// Records the stop signals that are pending (blocked) and takes them off,
// so that none is left to strike once its earlier action is back.
void TakePendingStopSignals() {
  const sigset_t set = StopSignalSet();
  const struct timespec now = {0, 0};
  for (;;) {
    const int s = sigtimedwait(&set, nullptr, &now);
    if (s > 0) {
      RecordStopSignal(s);
      continue;
    }
    if (s < 0 && errno == EINTR) continue;
    return;
  }
}

// The stop signals caught: recorded by the handler and blocked, except
// while RunInChildProcess waits (WaitForPipes lets them through). A stop signal
// that is ignored already (a job started with "&" from a script ignores
// SIGINT, nohup ignores SIGHUP) is left ignored and unblocked, so that it
// is dropped as it comes, here and in the child.
// States: catching (from construction) -> released (Release: pending stop
// signals taken, earlier actions and mask back).
class StopSignalCatcher {
 public:
  StopSignalCatcher() {
    g_stop_signal = 0;
    sigset_t caught;
    sigemptyset(&caught);
    for (size_t i = 0; i < std::size(kStopSignals); ++i) {
      sigaction(kStopSignals[i], nullptr, &old_actions_[i]);
      if (old_actions_[i].sa_handler != SIG_IGN)
        sigaddset(&caught, kStopSignals[i]);
    }
    sigprocmask(SIG_BLOCK, &caught, &old_mask_);
    struct sigaction action = {};
    action.sa_handler = RecordStopSignal;
    sigemptyset(&action.sa_mask);
    for (int s : kStopSignals) {
      if (sigismember(&caught, s) == 1) sigaction(s, &action, nullptr);
    }
  }
  StopSignalCatcher(const StopSignalCatcher&) = delete;
  StopSignalCatcher& operator=(const StopSignalCatcher&) = delete;

  // Back to the earlier actions and mask; a stop signal still pending is
  // taken first (it would otherwise strike with the earlier action).
  void Release() {
    TakePendingStopSignals();
    RestoreInChild();
  }
  // The earlier actions and mask, as the child of a run gets them (a new
  // child has no pending signal).
  void RestoreInChild() const {
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
      sigaction(kStopSignals[i], &old_actions_[i], nullptr);
    sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
  }

 private:
  sigset_t old_mask_;
  struct sigaction old_actions_[std::size(kStopSignals)];
};

// The catcher of HoldStopSignals, never released.
StopSignalCatcher* g_held = nullptr;

// The catcher of one run, released when the run ends unless the signals
// are held for good.
class RunCatcher {
 public:
  RunCatcher() {
    if (g_held == nullptr) own_.emplace();
  }
  ~RunCatcher() {
    if (own_) own_->Release();
  }
  const StopSignalCatcher& catcher() const { return own_ ? *own_ : *g_held; }

 private:
  std::optional<StopSignalCatcher> own_;
};

[[noreturn]] void RunChild(const std::function<int()>& body,
                           const StopSignalCatcher& catcher, pid_t parent,
                           int message_fd, const std::string& report_variable,
                           int report_fd) {
  // The child must not outlive the program that runs it: it dies with it,
  // and a program that has died already (the child was adopted) ends it.
  if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent) _exit(1);
  catcher.RestoreInChild();
  int code = 1;
  const bool named =
      setenv(kMessageFdVariable, std::to_string(message_fd).c_str(), 1) == 0 &&
      (report_variable.empty() ||
       setenv(report_variable.c_str(), std::to_string(report_fd).c_str(), 1) ==
           0);
  if (named) {
    try {
      code = body();
    } catch (...) {
      code = 1;
    }
  }
  _exit(code);
}

}  // namespace

void HoldStopSignals() {
  if (g_held == nullptr) g_held = new StopSignalCatcher();
}

int ReceivedStopSignal() {
  if (g_held == nullptr) return 0;
  TakePendingStopSignals();
  return g_stop_signal;
}

Result<ChildRun> RunInChildProcess(const std::function<int()>& body,
                                   const std::function<void()>& tick,
                                   const std::string& report_variable) {
  ChildRun run;
  ChildPipe messages;
  ChildPipe report;
  Status made = messages.Open(&run.messages);
  if (made.ok() && !report_variable.empty()) made = report.Open(&run.report);
  if (!made.ok())
    return Status::IoError("cannot make a pipe: " + made.message());
  RunCatcher catcher;
  // A stop that came before the run (held, or pending) ends it before the
  // child starts.
  TakePendingStopSignals();
  if (g_stop_signal != 0) {
    run.end = ChildRun::End::kInterrupted;
    run.signal = g_stop_signal;
    return run;
  }
  const pid_t parent = getpid();
  auto started = ChildProcess::Start(
      [&]() -> int {
        RunChild(body, catcher.catcher(), parent, messages.write_fd(),
                 report_variable, report.write_fd());
      },
      {&messages, &report});
  if (!started.ok()) {
    return Status::IoError("cannot start a child process: " +
                           started.status().message());
  }
  const ChildProcess child = started.value();

  const std::vector<int> stop_signals(std::begin(kStopSignals),
                                      std::end(kStopSignals));
  if (tick) tick();
  for (;;) {
    if (g_stop_signal != 0) {
      child.Kill();
      (void)child.Wait();
      messages.ReadAvailable();
      report.ReadAvailable();
      run.end = ChildRun::End::kInterrupted;
      run.signal = g_stop_signal;
      return run;
    }
    const Result<std::optional<ChildEnd>> ended = child.Poll();
    if (ended.ok() && ended.value()) {
      messages.ReadAvailable();
      report.ReadAvailable();
      // A stop sent to the whole group may have ended the child before
      // this process took its own copy of it: the run was stopped.
      TakePendingStopSignals();
      const ChildEnd& end = *ended.value();
      if (g_stop_signal != 0) {
        run.end = ChildRun::End::kInterrupted;
        run.signal = g_stop_signal;
      } else if (!end.exited) {
        run.end = ChildRun::End::kCrashed;
        run.signal = end.signal;
      } else {
        run.exit_code = end.exit_code;
      }
      return run;
    }
    // Stop signals are let through only while waiting here.
    const int ready = WaitForPipes({&messages, &report}, kTickMs, stop_signals);
    if (ready == 0 && tick) tick();
  }
}

std::string SignalName(int signal) {
  const char* name = sigabbrev_np(signal);
  return name != nullptr ? std::string("SIG") + name : std::string();
}

Status SetEnvironmentVariable(const std::string& name,
                              const std::string& value) {
  if (setenv(name.c_str(), value.c_str(), 1) != 0)
    return Status::InvalidArgument("cannot set the environment variable \"" +
                                   name + "\": " + strerror(errno));
  return Status::Ok();
}

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

}  // namespace platform
