#include "platform/os/uevent_socket.h"

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// The kernel's multicast group of kobject uevents (group 2 carries the user
// space device manager's own messages, which are not wanted).
constexpr uint32_t kKernelEventGroup = 1;

Status Errno(const char* what) {
  return Status::IoError(std::string("device events: ") + what + ": " +
                         std::strerror(errno));
}

}  // namespace

UeventSocket::~UeventSocket() = default;

Result<std::unique_ptr<UeventSocket>> UeventSocket::Open() {
  UniqueFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK,
                       NETLINK_KOBJECT_UEVENT));
  if (!fd.valid()) return Errno("socket");
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  addr.nl_pid = 0;  // the kernel assigns the port
  addr.nl_groups = kKernelEventGroup;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) !=
      0) {
    return Errno("bind");
  }
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return Errno("pipe");
  return std::unique_ptr<UeventSocket>(new UeventSocket(
      std::move(fd), UniqueFd(wake[0]), UniqueFd(wake[1])));
}

Result<std::optional<std::string>> UeventSocket::Receive(int32_t timeout_ms) {
  pollfd p[2] = {{fd_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
  for (;;) {
    p[0].revents = p[1].revents = 0;
    const int rc = ::poll(p, 2, timeout_ms < 0 ? 0 : timeout_ms);
    if (rc == 0) return std::optional<std::string>();
    if (rc < 0) {
      if (errno == EINTR) continue;
      return Errno("poll");
    }
    if (p[1].revents != 0) {
      char drain[64];
      while (::read(wake_read_.get(), drain, sizeof(drain)) > 0) {
      }
      return std::optional<std::string>();
    }
    if ((p[0].revents & (POLLERR | POLLNVAL)) != 0 &&
        (p[0].revents & POLLIN) == 0) {
      return Status::IoError("device events: socket failed");
    }
    // One byte more than accepted, so a datagram cut short shows.
    std::string buffer(kMaxDatagram + 1, '\0');
    sockaddr_nl from{};
    iovec iov{buffer.data(), buffer.size()};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof(from);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(fd_.get(), &msg, MSG_TRUNC);
    if (n < 0) {
      // ENOBUFS: the kernel dropped events because the queue was full;
      // what comes next is still good.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK ||
          errno == ENOBUFS) {
        continue;
      }
      return Errno("recvmsg");
    }
    if (static_cast<size_t>(n) > kMaxDatagram ||
        (msg.msg_flags & MSG_TRUNC) != 0) {
      continue;  // cut short
    }
    if (msg.msg_namelen != sizeof(from) || from.nl_family != AF_NETLINK ||
        from.nl_pid != 0) {
      continue;  // not from the kernel
    }
    buffer.resize(static_cast<size_t>(n));
    return std::optional<std::string>(std::move(buffer));
  }
}

void UeventSocket::Interrupt() {
  const char one = 1;
  // A full pipe already holds a pending interruption.
  (void)!::write(wake_write_.get(), &one, 1);
}

}  // namespace platform
