// Work in a child process: the one way this system forks, reads what a
// child writes to it through pipes and waits for the child's end
// (ChildProcess, ChildPipe), and on it running another program without a
// shell: the program's path and an argument vector handed over as they are
// (no word splitting, no quoting, no expansion), standard input empty,
// standard output and error captured.
#ifndef PLATFORM_OS_PROCESS_H_
#define PLATFORM_OS_PROCESS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/os/unique_fd.h"

namespace platform {

// The path of the first regular, executable file called name in the folders
// of the PATH environment variable (an empty entry means the current
// folder; an unset PATH names none). kInvalidArgument for an empty name or
// one holding '/' or a zero byte; kNotFound when no folder has it.
Result<std::string> FindProgramOnPath(const std::string& name);

// How a child process ended: by itself with exit_code, or killed by signal.
struct ChildEnd {
  bool exited = true;
  int exit_code = 0;
  int signal = 0;
};

// A pipe from a child process to this one. Open makes it; the child writes
// to write_fd(); once the child is started (ChildProcess::Start) this
// process holds the read end only, without blocking, and ReadAvailable
// appends what came to the string given to Open.
class ChildPipe {
 public:
  // Makes the pipe (both ends closed when a program is executed). Reading
  // stops once *into holds more than limit bytes. kIoError with the
  // system's message when no pipe can be made.
  Status Open(std::string* into, size_t limit = SIZE_MAX);
  // Whether the child may still write: opened, and neither its end of file
  // nor a read error seen.
  bool is_open() const { return open_; }
  // The end the child writes to (-1 when not opened).
  int write_fd() const { return write_.get(); }
  // Reads what the child has written so far, without waiting; at the end
  // of file (or on a read error) the pipe is no longer open.
  void ReadAvailable();

 private:
  friend class ChildProcess;
  friend int WaitForPipes(std::initializer_list<ChildPipe*>, int32_t,
                          const std::vector<int>&);
  UniqueFd read_;
  UniqueFd write_;
  std::string* into_ = nullptr;
  size_t limit_ = SIZE_MAX;
  bool open_ = false;
};

// Waits until one of the open pipes has something to read or has ended,
// or timeout_ms has passed, and reads what each ready pipe holds. The
// signals in let_through are unblocked while it waits (their handlers run
// and end the wait). Returns the number of ready pipes, 0 when the time
// passed, -1 on failure (errno says why; EINTR for a signal).
int WaitForPipes(std::initializer_list<ChildPipe*> pipes, int32_t timeout_ms,
                 const std::vector<int>& let_through = {});

// A child process: a copy of this one made by fork, which runs body and
// ends with _exit(body's result), so no destructors, atexit handlers or
// buffered output of this process run in it. In a process with threads,
// body makes only calls that are safe in such a copy (as before an exec).
class ChildProcess {
 public:
  // Starts body in a child. The child first closes the read ends of pipes
  // (those opened); this process then closes their write ends and reads
  // them without blocking. kIoError with the system's message when no
  // child can be made.
  static Result<ChildProcess> Start(
      const std::function<int()>& body,
      std::initializer_list<ChildPipe*> pipes = {});

  // Sends the child SIGKILL.
  void Kill() const;
  // Waits for the child's end (signals to this process do not cut it
  // short). kIoError with the system's message when it cannot be waited
  // for.
  Result<ChildEnd> Wait() const;
  // The child's end when it has ended, nullopt while it runs.
  Result<std::optional<ChildEnd>> Poll() const;

 private:
  explicit ChildProcess(int pid) : pid_(pid) {}
  int pid_;
};

struct ProgramOutput {
  int exit_code = 0;
  std::string out;  // standard output
  std::string err;  // standard error
};

// Runs program (a path) with args as argv[1..] (argv[0] is program) and the
// environment of this process, and waits for it to end. Fails with kIoError
// when it cannot be started, is killed by a signal, or is still running
// after timeout_ms (it is killed then; the message starts with kTimedOut),
// and with kOutOfRange when it writes more than max_output bytes to either
// stream (it is killed). Arguments holding a zero byte are kInvalidArgument.
Result<ProgramOutput> RunProgram(const std::string& program,
                                 const std::vector<std::string>& args,
                                 int32_t timeout_ms,
                                 size_t max_output = size_t{1} << 20);

}  // namespace platform

#endif  // PLATFORM_OS_PROCESS_H_
