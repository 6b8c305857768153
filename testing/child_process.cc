#include "testing/child_process.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support {

int InChild(const std::function<int()>& body) {
  const pid_t pid = fork();
  if (pid < 0) abort();
  if (pid == 0) _exit(body());
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) abort();
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

}  // namespace test_support
