/*
 * Forks child processes, collects what they write through non-blocking pipes and reaps them;
 * RunProgram uses this to run a program without a shell, with standard input from /dev/null and
 * standard output and error captured. A ChildPipe must be opened before ChildProcess::Start: the
 * child then closes the read ends, and this process closes the write ends and makes the read ends
 * non-blocking. WaitForPipes then reads until every pipe reaches its end, and Wait or Poll
 * collects the child. RunProgram uses one Deadline for both the reading and the waiting, so
 * timeout_ms bounds the whole run.
 */
#include "platform/os/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/os/internal/deadline.h"
#include "platform/os/net.h"

namespace platform {

namespace {

using internal::Deadline;

Status Errno(const char* what) {
  return Status::IoError(std::string("run program: ") + what + ": " +
                         std::strerror(errno));
}

Status SystemError() { return Status::IoError(std::strerror(errno)); }

ChildEnd EndOf(int status) {
  ChildEnd end;
  end.exited = !WIFSIGNALED(status);
  end.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  // exit_code stays -1 when the child was ended by a signal.
  end.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return end;
}

}  // namespace

// ---- ChildPipe, ChildProcess -----------------------------------------------

Status ChildPipe::Open(std::string* into, size_t limit) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return SystemError();
  read_.reset(fds[0]);
  write_.reset(fds[1]);
  into_ = into;
  limit_ = limit;
  open_ = true;
  return Status::Ok();
}

void ChildPipe::ReadAvailable() {
  char buffer[4096];
  // The test is <= limit_, so one more read happens after reaching the limit. With limit 10 and 10
  // bytes held, up to 4096 more can arrive, so callers detect overflow as size() > limit.
  while (open_ && into_->size() <= limit_) {
    const ssize_t n = ::read(read_.get(), buffer, sizeof buffer);
    if (n > 0) {
      into_->append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN only means nothing is buffered yet, so the pipe stays open. End of file (n == 0) or
    // any other error closes it.
    open_ = n < 0 && errno == EAGAIN;
    return;
  }
}

int WaitForPipes(std::initializer_list<ChildPipe*> pipes, int32_t timeout_ms,
                 const std::vector<int>& let_through) {
  // SIG_BLOCK with a null set only reads the current mask. Removing let_through from it lets ppoll
  // unblock those signals just for the wait, without a window where one is missed.
  sigset_t mask;
  ::sigprocmask(SIG_BLOCK, nullptr, &mask);
  for (int s : let_through) ::sigdelset(&mask, s);
  std::vector<pollfd> fds;
  std::vector<ChildPipe*> polled;
  for (ChildPipe* pipe : pipes) {
    if (!pipe->open_) continue;
    fds.push_back({pipe->read_.get(), POLLIN, 0});
    polled.push_back(pipe);
  }
  // 1500 ms becomes {1 s, 500000000 ns}. A negative timeout_ms passes no timeout, so ppoll waits
  // without limit.
  const struct timespec timeout = {timeout_ms / 1000,
                                   (timeout_ms % 1000) * 1000000L};
  const int ready = ::ppoll(fds.data(), fds.size(),
                            timeout_ms < 0 ? nullptr : &timeout, &mask);
  for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
    // POLLHUP also sets revents, so a pipe whose writers all closed is read here and reaches end
    // of file.
    if (fds[i].revents != 0) polled[i]->ReadAvailable();
  }
  return ready;
}

Result<ChildProcess> ChildProcess::Start(
    const std::function<int()>& body, std::initializer_list<ChildPipe*> pipes) {
  const pid_t pid = ::fork();
  if (pid < 0) return SystemError();
  if (pid == 0) {
    // Only this process reads the pipes; the child keeps just its write ends.
    for (ChildPipe* pipe : pipes) pipe->read_.reset();
    ::_exit(body());
  }
  for (ChildPipe* pipe : pipes) {
    if (!pipe->open_) continue;
    // The parent's copy of each write end must be closed, or the reads would never see end of file
    // after the child exits.
    pipe->write_.reset();
    (void)::fcntl(pipe->read_.get(), F_SETFL, O_NONBLOCK);
  }
  return ChildProcess(pid);
}

void ChildProcess::Kill() const { ::kill(pid_, SIGKILL); }

Result<ChildEnd> ChildProcess::Wait() const {
  int status = 0;
  // Retries only when a signal interrupted the wait; any other error is returned.
  while (::waitpid(pid_, &status, 0) != pid_) {
    if (errno != EINTR) return SystemError();
  }
  return EndOf(status);
}

Result<std::optional<ChildEnd>> ChildProcess::Poll() const {
  int status = 0;
  for (;;) {
    const pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) return std::optional<ChildEnd>(EndOf(status));
    // waitpid returns 0 with WNOHANG while the child still runs.
    if (done == 0) return std::optional<ChildEnd>();
    if (errno != EINTR) return SystemError();
  }
}

// ---- Programs --------------------------------------------------------------

Result<std::string> FindProgramOnPath(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos) {
    return Status::InvalidArgument("program name: \"" + name + "\"");
  }
  // An unset PATH names no folder (unlike an empty one, which names the
  // current folder): a program is never taken from the current folder by
  // default.
  const char* path = std::getenv("PATH");
  if (path == nullptr) {
    return Status::NotFound("program \"" + name + "\": no PATH is set");
  }
  const std::string folders = path;
  size_t start = 0;
  for (;;) {
    const size_t end = folders.find(':', start);
    std::string folder = folders.substr(
        start, end == std::string::npos ? std::string::npos : end - start);
    // An empty entry means the current folder: "/bin::/usr/bin" tries /bin, . and /usr/bin in
    // turn.
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + name;
    struct stat st;
    // stat follows symbolic links, and S_ISREG rejects directories, which may also carry the
    // execute bit.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return Status::NotFound("program \"" + name + "\" is not on the PATH");
}

Result<ProgramOutput> RunProgram(const std::string& program,
                                 const std::vector<std::string>& args,
                                 int32_t timeout_ms, size_t max_output) {
  const Deadline deadline(timeout_ms);
  // Everything the child needs is built before fork: after it, only calls
  // that are safe in a copy of a threaded process are made.
  std::vector<std::string> strings;
  strings.reserve(args.size() + 1);
  strings.push_back(program);
  strings.insert(strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : strings) {
    if (s.find('\0') != std::string::npos) {
      return Status::InvalidArgument("run program: zero byte in an argument");
    }
    // These pointers into strings are used by execv in the child, so strings must not change after
    // this loop.
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);

  ProgramOutput result;
  ChildPipe out, err;
  Status made = out.Open(&result.out, max_output);
  if (made.ok()) made = err.Open(&result.err, max_output);
  if (!made.ok())
    return Status::IoError("run program: pipe: " + made.message());
  UniqueFd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!null_in.valid()) return Errno("open /dev/null");

  auto started = ChildProcess::Start(
      [&]() -> int {
        if (::dup2(null_in.get(), 0) < 0 || ::dup2(out.write_fd(), 1) < 0 ||
            ::dup2(err.write_fd(), 2) < 0) {
          return 127;
        }
        ::close_range(3, ~0U, 0);  // nothing else of this process leaks
        // The child inherits this process's blocked signals, and exec keeps them. Clearing the
        // mask stops the program from starting with signals blocked.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[0], argv.data());
        // 127 is returned only if execv or a dup2 failed.
        return 127;
      },
      {&out, &err});
  if (!started.ok())
    return Status::IoError("run program: fork: " + started.status().message());
  const ChildProcess child = started.value();
  // The child has its own copy of the descriptor, so this process no longer needs it.
  null_in.reset();

  Status failure = Status::Ok();
  while ((out.is_open() || err.is_open()) && failure.ok()) {
    const int32_t left = deadline.LeftMs();
    if (left == 0) {
      failure = Status::IoError(std::string(kTimedOut) + " (run program)");
      break;
    }
    if (WaitForPipes({&out, &err}, left) < 0) {
      if (errno == EINTR) continue;
      failure = Errno("poll");
      break;
    }
    // ReadAvailable can read past max_output by up to one buffer, so this check catches any stream
    // that went over.
    if (result.out.size() > max_output || result.err.size() > max_output)
      failure = Status::OutOfRange("run program: too much output");
  }

  // The child is killed first so that the blocking Wait below cannot hang on a running child.
  if (!failure.ok()) child.Kill();
  const auto wait_failed = [](const Status& s) {
    return Status::IoError("run program: waitpid: " + s.message());
  };
  ChildEnd end;
  // A child can close its output and keep running. It is polled every 2 ms until it ends or the
  // deadline passes; then it is killed and collected by Wait.
  for (;;) {
    if (!failure.ok()) {
      Result<ChildEnd> waited = child.Wait();
      if (!waited.ok()) return wait_failed(waited.status());
      end = waited.value();
      break;
    }
    Result<std::optional<ChildEnd>> done = child.Poll();
    if (!done.ok()) return wait_failed(done.status());
    if (done.value()) {
      end = *done.value();
      break;
    }
    // Still running after closing its output: wait up to the deadline.
    if (deadline.LeftMs() == 0) {
      failure = Status::IoError(std::string(kTimedOut) + " (run program)");
      child.Kill();
      continue;  // the blocking wait collects it
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A timeout or overflow is reported even if the child went on to exit normally.
  if (!failure.ok()) return failure;
  if (!end.exited) {
    return Status::IoError("run program: ended by signal " +
                           std::to_string(end.signal));
  }
  // A program may exit with 127 itself. It counts as not started only when program is not
  // executable by this process.
  if (end.exit_code == 127 && ::access(program.c_str(), X_OK) != 0) {
    return Status::IoError("run program: cannot start \"" + program + "\"");
  }
  result.exit_code = end.exit_code;
  return result;
}

}  // namespace platform
