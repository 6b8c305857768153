// Running another program without a shell: the program's path and an
// argument vector handed over as they are (no word splitting, no quoting,
// no expansion), standard input empty, standard output and error captured.
#ifndef PLATFORM_PROCESS_H_
#define PLATFORM_PROCESS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/status.h"

namespace platform {

// The path of the first regular, executable file called name in the folders
// of the PATH environment variable (an empty entry means the current
// folder; an unset PATH names none). kInvalidArgument for an empty name or
// one holding '/' or a zero byte; kNotFound when no folder has it.
Result<std::string> FindProgramOnPath(const std::string& name);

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

#endif  // PLATFORM_PROCESS_H_
