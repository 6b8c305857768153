/*
 * Loads shared libraries from folders next to the running program, and runs a function in a forked
 * child process while the parent watches it. The child gets the write end of a pipe, named through
 * an environment variable, and the parent collects what is written there. The parent polls at a
 * fixed tick and calls an optional tick callback on each idle interval. Interrupt, terminate and
 * hangup signals are caught during the run: one of them kills the child and ends the wait with an
 * interrupted result instead of ending the parent.
 */
#include "platform/library_host.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <vector>

#include "platform/host_ui.h"
#include "platform/scope_guard.h"

namespace platform {

// ---- SharedLibrary ---------------------------------------------------------

namespace {

// The running program's folder with a trailing '/', "" when unknown.
std::string ProgramFolder() {
  // readlink adds no terminator, and a result that fills the whole buffer may have been cut, so
  // both cases count as unknown.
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
  // Each folder is taken relative to the program's folder, and the first one holding the file is
  // used.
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
  const int folder = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  // RTLD_NOW resolves every symbol at load, so an unresolved one fails here; RTLD_NODELETE keeps
  // the library mapped even after it is closed.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    if (folder >= 0) close(folder);
    const char* why = dlerror();
    return Status::NotFound("cannot load \"" + name +
                            "\": " + (why != nullptr ? why : "unknown error"));
  }
  if (folder >= 0) {
    const int restored = fchdir(folder);
    const int error = errno;
    close(folder);
    if (restored != 0) {
      return Status::IoError(
          "cannot return to the current folder after "
          "loading \"" +
          name + "\": " + strerror(error));
    }
  }
  return std::unique_ptr<SharedLibrary>(new SharedLibrary(handle));
}

// dlsym returns null for a name the library does not export.
void* SharedLibrary::Symbol(const std::string& name) const {
  return dlsym(handle_, name.c_str());
}

// ---- RunInChildProcess -----------------------------------------------------

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kTickMs = 250;

volatile sig_atomic_t g_stop_signal = 0;

// Only records the signal; the wait loop in RunInChildProcess acts on it.
void RecordStopSignal(int signal) { g_stop_signal = signal; }

// The stop signals caught (recorded) and blocked outside ppoll for the
// lifetime of the object; the earlier actions and mask come back after.
class StopSignalCatcher {
 public:
  // The signals are blocked before their handlers are installed and are let through only inside
  // ppoll with wait_mask. A signal can therefore arrive only while the loop waits, never between
  // its check of g_stop_signal and the wait.
  StopSignalCatcher() {
    g_stop_signal = 0;
    sigset_t block;
    sigemptyset(&block);
    for (int s : kStopSignals) sigaddset(&block, s);
    sigprocmask(SIG_BLOCK, &block, &old_mask_);
    struct sigaction action = {};
    action.sa_handler = RecordStopSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
      sigaction(kStopSignals[i], &action, &old_actions_[i]);
    wait_mask_ = old_mask_;
    for (int s : kStopSignals) sigdelset(&wait_mask_, s);
  }
  StopSignalCatcher(const StopSignalCatcher&) = delete;
  StopSignalCatcher& operator=(const StopSignalCatcher&) = delete;
  ~StopSignalCatcher() { Restore(); }

  // The actions and mask as they were (in the child, before its body).
  void Restore() {
    for (size_t i = 0; i < std::size(kStopSignals); ++i)
      sigaction(kStopSignals[i], &old_actions_[i], nullptr);
    sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  // The mask to wait with: the stop signals get through.
  const sigset_t* wait_mask() const { return &wait_mask_; }

 private:
  sigset_t old_mask_;
  sigset_t wait_mask_;
  struct sigaction old_actions_[std::size(kStopSignals)];
};

[[noreturn]] void RunChild(const std::function<int()>& body,
                           StopSignalCatcher& catcher, int message_fd) {
  // The child inherits the blocked mask and the recording handlers; restoring them first gives the
  // body the signal handling the parent had before the run.
  catcher.Restore();
  int code = 1;
  if (setenv(kMessageFdVariable, std::to_string(message_fd).c_str(), 1) == 0) {
    try {
      code = body();
    } catch (...) {
      code = 1;
    }
  }
  // _exit ends the child without running the parent's exit handlers; a body that throws, or a
  // failed setenv, exits with 1.
  _exit(code);
}

// Reads what is there; false at end of file (or a read error).
bool Drain(int fd, std::string* out) {
  // The descriptor is non-blocking, so EAGAIN means the pipe is open but empty and the function
  // returns true. A zero read (all writers closed) or any other error returns false.
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out->append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && errno == EAGAIN;
  }
}

}  // namespace

Result<ChildRun> RunInChildProcess(const std::function<int()>& body,
                                   const std::function<void()>& tick) {
  int pipe_fds[2];
  // O_CLOEXEC keeps the pipe from passing into programs the process executes; fork still gives
  // both ends to the child.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0)
    return Status::IoError(std::string("cannot make a pipe: ") +
                           strerror(errno));
  int read_fd = pipe_fds[0];
  auto close_read = MakeScopeGuard([&] { close(read_fd); });
  // Set up before fork, so the child starts with the stop signals blocked and can restore them
  // itself.
  StopSignalCatcher catcher;
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(pipe_fds[1]);
    return Status::IoError(std::string("cannot start a child process: ") +
                           strerror(error));
  }
  if (child == 0) {
    close(read_fd);
    RunChild(body, catcher, pipe_fds[1]);
  }
  // The parent closes its write end so that end of file arrives once the child's copy is closed.
  // The read end is made non-blocking for Drain.
  close(pipe_fds[1]);
  (void)fcntl(read_fd, F_SETFL, O_NONBLOCK);

  ChildRun run;
  bool pipe_open = true;
  if (tick) tick();
  for (;;) {
    // A stop signal kills the child outright, reaps it so that no zombie is left, collects what it
    // wrote and reports the signal.
    if (g_stop_signal != 0) {
      kill(child, SIGKILL);
      while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
      if (pipe_open) Drain(read_fd, &run.messages);
      run.end = ChildRun::End::kInterrupted;
      run.signal = g_stop_signal;
      return run;
    }
    int status = 0;
    const pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) {
      // Messages still in the pipe after the child ended are read before returning. The exit code
      // is taken only when the child was not ended by a signal.
      if (pipe_open) Drain(read_fd, &run.messages);
      if (WIFSIGNALED(status)) {
        run.end = ChildRun::End::kCrashed;
        run.signal = WTERMSIG(status);
      } else {
        run.exit_code = WEXITSTATUS(status);
      }
      return run;
    }
    struct pollfd poll_fd = {read_fd, POLLIN, 0};
    const struct timespec timeout = {0, kTickMs * 1000000L};
    // With the pipe closed, nfds is 0 and ppoll simply sleeps for a tick. tick runs only when a
    // wait ends with nothing ready, not when data arrived or a signal cut the wait short.
    const int ready =
        ppoll(&poll_fd, pipe_open ? 1 : 0, &timeout, catcher.wait_mask());
    if (ready > 0 && pipe_open) pipe_open = Drain(read_fd, &run.messages);
    if (ready == 0 && tick) tick();
  }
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
