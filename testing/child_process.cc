/*
 * Runs a function in a child process through platform::ChildProcess and reduces however the child
 * ended to a single exit code.
 */
#include "testing/child_process.h"

#include <cstdlib>

#include "platform/os/process.h"

namespace test_support {

int InChild(const std::function<int()>& body) {
  auto child = platform::ChildProcess::Start(body);
  if (!child.ok()) std::abort();
  const auto end = child.value().Wait();
  if (!end.ok()) std::abort();
  // A child that did not exit normally, for example one killed by a signal, is reported as 255.
  return end.value().exited ? end.value().exit_code : 255;
}

}  // namespace test_support
