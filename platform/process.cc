/*
 * Finds a program in the PATH folders and runs one as a child with standard input from /dev/null
 * and output and error captured through two pipes. RunProgram forks, and the child redirects
 * descriptors 0-2, closes all others, clears its signal mask and execs. The parent drains both
 * pipes with poll until both end, the deadline passes or output grows past max_output. It then
 * reaps the child, killing it first on failure, and turns the wait status into a result or an
 * error.
 */
#include "platform/process.h"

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

#include "platform/internal/deadline.h"
#include "platform/net.h"
#include "platform/scope_guard.h"

namespace platform {

namespace {

using internal::Deadline;

// Reads errno, so it must be called right after the failing call, before anything else can change
// errno.
Status Errno(const char* what) {
  return Status::IoError(std::string("run program: ") + what + ": " +
                         std::strerror(errno));
}

// Resetting to -1 lets the scope guard run over slots already closed by hand without closing them
// twice.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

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
    // An empty entry, as in "/bin::/usr/bin" or a trailing colon, stands for the current folder.
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + name;
    struct stat st;
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (end == std::string::npos) break;
    // For PATH "/bin:/usr/bin": end is 4, giving "/bin", and start becomes 5; then end is npos and
    // "/usr/bin" is the last folder tried.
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
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);

  int out[2] = {-1, -1}, err[2] = {-1, -1};
  int null_in = -1;
  auto close_all = MakeScopeGuard([&] {
    CloseFd(out[0]);
    CloseFd(out[1]);
    CloseFd(err[0]);
    CloseFd(err[1]);
    CloseFd(null_in);
  });
  // O_CLOEXEC keeps these ends out of programs that other threads start; dup2 in the child makes
  // copies without the flag, so only descriptors 0-2 survive exec.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    return Errno("pipe");
  }
  null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_in < 0) return Errno("open /dev/null");

  const pid_t pid = ::fork();
  if (pid < 0) return Errno("fork");
  if (pid == 0) {
    // Exit code 127 marks a child that could not be set up or started.
    if (::dup2(null_in, 0) < 0 || ::dup2(out[1], 1) < 0 ||
        ::dup2(err[1], 2) < 0) {
      ::_exit(127);
    }
    ::close_range(3, ~0U, 0);  // nothing else of this process leaks
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // Dropping the parent's write ends lets reads see end of file once the child closes its copies.
  CloseFd(out[1]);
  CloseFd(err[1]);
  CloseFd(null_in);

  ProgramOutput result;
  Status failure = Status::Ok();
  pollfd p[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_streams = 2;
  while (open_streams > 0 && failure.ok()) {
    const int32_t left = deadline.LeftMs();
    if (left == 0) {
      failure = Status::IoError(std::string(kTimedOut) + " (run program)");
      break;
    }
    const int rc = ::poll(p, 2, left);
    if (rc < 0) {
      if (errno == EINTR) continue;
      failure = Errno("poll");
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (p[i].fd < 0 || p[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(p[i].fd, buffer, sizeof(buffer));
      // An interrupted or empty read is retried at the next poll; end of file or another error
      // ends that stream.
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        p[i].fd = -1;  // poll skips it from now on
        --open_streams;
        continue;
      }
      sinks[i]->append(buffer, static_cast<size_t>(n));
      if (sinks[i]->size() > max_output) {
        failure = Status::OutOfRange("run program: too much output");
        break;
      }
    }
  }

  int status = 0;
  if (!failure.ok()) ::kill(pid, SIGKILL);
  for (;;) {
    // WNOHANG while all is well lets the loop give up at the deadline; after SIGKILL the wait
    // blocks until the child is collected.
    const pid_t done = ::waitpid(pid, &status, failure.ok() ? WNOHANG : 0);
    if (done == pid) break;
    if (done < 0) {
      if (errno == EINTR) continue;
      return Errno("waitpid");
    }
    // Still running after closing its output: wait up to the deadline.
    if (deadline.LeftMs() == 0) {
      failure = Status::IoError(std::string(kTimedOut) + " (run program)");
      ::kill(pid, SIGKILL);
      continue;  // the blocking wait collects it
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  if (!failure.ok()) return failure;
  if (WIFSIGNALED(status)) {
    return Status::IoError("run program: ended by signal " +
                           std::to_string(WTERMSIG(status)));
  }
  // A 127 exit counts as a start failure only when the path is not executable here; otherwise it
  // is the program's own exit code.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 127 &&
      ::access(program.c_str(), X_OK) != 0) {
    return Status::IoError("run program: cannot start \"" + program + "\"");
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace platform
