// What a program needs to host one of this system's shared libraries the
// way a Linux user expects: loading it by name without letting its load
// work move the program's current folder, and running one call in a child
// process that Ctrl-C or SIGTERM can stop at any instant while the program
// itself lives on to tidy up and report.
#ifndef PLATFORM_OS_LIBRARY_HOST_H_
#define PLATFORM_OS_LIBRARY_HOST_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/status.h"

namespace platform {

// A shared library loaded by file name. The process's current folder is the
// same after Load as before, whatever the library's load work did to it, so
// relative names keep naming what the caller meant. The library stays
// loaded for the life of the process (its unload work runs at exit): the
// objects its load work made for the whole process stay valid.
class SharedLibrary {
 public:
  // Loads name (a file name, native bytes) from the first of folders
  // (relative to the running program's folder, such as "." or "../lib")
  // that holds it, else through the dynamic loader's search
  // (LD_LIBRARY_PATH, the system's folders). kNotFound with the loader's
  // message when it cannot be loaded; kIoError when the current folder
  // could not be put back.
  static Result<std::unique_ptr<SharedLibrary>> Load(
      const std::string& name, const std::vector<std::string>& folders = {});
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // The address of an exported symbol; nullptr when the library has none
  // of that name.
  void* Symbol(const std::string& name) const;

 private:
  explicit SharedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// How a child run ended.
struct ChildRun {
  enum class End {
    kExited,       // the child ended by itself with exit_code
    kInterrupted,  // this process got signal; the child was killed (or
                   // never started, when the signal came first)
    kCrashed,      // the child was ended by signal (not by this process)
  };
  End end = End::kExited;
  int exit_code = 0;
  int signal = 0;
  // What the child's HostUi wrote to its message descriptor (see
  // kMessageFdVariable): one UTF-8 line per message box.
  std::string messages;
  // What the child wrote to the descriptor its report variable named.
  std::string report;
};

// From the call on, for the rest of the process's life, the stop signals
// (SIGINT, SIGTERM, SIGHUP) never end this process by themselves: the
// first that arrives is kept (ReceivedStopSignal), later ones are dropped.
// A program calls it first thing, so that a stop at any moment (Ctrl-C at
// a terminal reaches the whole process group) ends it through its own
// clean-up and message. RunInChildProcess honours a held signal. A stop
// signal the process ignores already (a job started with "&" from a
// script, nohup) stays ignored, here and in the child of a run.
void HoldStopSignals();
// The first stop signal received since HoldStopSignals (0 when none, or
// when the signals are not held).
int ReceivedStopSignal();

// Runs body in a child process (a copy of this one, made by fork, so this
// process must not have started threads) and waits for it. body's result
// is the child's exit code (an exception escaping body is code 1). In the
// child, kMessageFdVariable names a pipe whose contents come back in
// ChildRun::messages, and report_variable (when not empty) another one,
// whose contents come back in ChildRun::report.
//
// Stops: SIGINT, SIGTERM and SIGHUP (those not ignored when the run
// began) sent to this process (or to its whole
// process group, which the child may die of first) kill the child
// (SIGKILL) and end the run as kInterrupted with that signal; one received
// before the run (see HoldStopSignals) ends it before the child starts.
// This process lives on to tidy up: without HoldStopSignals, the signals'
// earlier actions come back afterwards, and a stop signal that arrives
// after the run has ended is dropped. The child itself gets the signals'
// earlier actions and mask.
//
// The child never outlives this process: it is sent SIGKILL when this
// process ends, however it ends (SIGKILL included), and one whose parent
// ended before it could ask for that ends at once.
//
// tick, when given, is called at the start and then about every 250 ms
// while the child runs. kIoError when the child cannot be started.
Result<ChildRun> RunInChildProcess(const std::function<int()>& body,
                                   const std::function<void()>& tick = {},
                                   const std::string& report_variable = "");

// The name of signal number signal, such as "SIGKILL"; "" when it has
// none.
std::string SignalName(int signal);

// Sets an environment variable of this process (for calls that read it,
// such as a library's setting).
Status SetEnvironmentVariable(const std::string& name,
                              const std::string& value);

// Whether the standard error stream is a terminal (progress is shown only
// there).
bool StandardErrorIsTerminal();

}  // namespace platform

#endif  // PLATFORM_OS_LIBRARY_HOST_H_
