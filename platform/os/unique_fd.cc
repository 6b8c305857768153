/*
 * Closes held descriptors on reset and in Close, which reports close's result.
 */
#include "platform/os/unique_fd.h"

#include <unistd.h>

namespace platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) (void)::close(fd_);
  fd_ = fd < 0 ? -1 : fd;
}

int UniqueFd::Close() {
  if (fd_ < 0) return 0;
  return ::close(release());
}

}  // namespace platform
