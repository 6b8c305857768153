// Test helper: runs the stand-in host program (library_host_main.cc) on one
// of the shared libraries as a process of its own, the way a real host
// loads it, calls it and exits.
#ifndef TESTING_LIBRARY_HOST_H_
#define TESTING_LIBRARY_HOST_H_

#include <functional>
#include <string>

#include "platform/base/status.h"
#include "platform/os/process.h"

namespace test_support {

// An export call of the host: the export's name (one the host knows), its
// argument and the line the host prints for its result.
struct HostCall {
  std::string name;
  std::string argument;
  std::string result_line;
};

// Runs the host on library: it loads it, makes call (none when call.name
// is empty), unloads it with dlclose when close is true, and returns from
// main. Fails when the host cannot be started or is killed.
platform::Result<platform::ProgramOutput> RunLibraryHost(
    const std::string& library, const HostCall& call, bool close);

// Runs the host on library four times: calling nothing and making call,
// each with and without dlclose. Each run must end with exit status 0 and
// every line the host printed must arrive (its output is buffered by stdio,
// so a host that dies at exit loses it). before_call runs before each run
// that makes call (to give it a fresh file, say).
void ExpectHostEndsNormally(const std::string& library, const HostCall& call,
                            const std::function<void()>& before_call = {});

}  // namespace test_support

#endif  // TESTING_LIBRARY_HOST_H_
