// The kernel's device event channel: a netlink socket (NETLINK_KOBJECT_UEVENT)
// joined to the kernel's multicast group of kobject uevents. Each datagram
// is one event message (see framework/internal/uevent.h for its layout).
//
// Only datagrams sent by the kernel itself (netlink port 0) are returned;
// datagrams from other senders and datagrams larger than the receive buffer
// (cut short by the socket) are dropped here, so a caller sees whole kernel
// messages only.
#ifndef PLATFORM_OS_UEVENT_SOCKET_H_
#define PLATFORM_OS_UEVENT_SOCKET_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/base/status.h"
#include "platform/os/unique_fd.h"

namespace platform {

class UeventSocket {
 public:
  // The largest datagram returned; larger ones are dropped.
  static constexpr size_t kMaxDatagram = 8192;

  ~UeventSocket();
  UeventSocket(const UeventSocket&) = delete;
  UeventSocket& operator=(const UeventSocket&) = delete;

  // Opens and binds the socket. kIoError naming the failing call when the
  // system refuses (no netlink support, a sandbox without it).
  static Result<std::unique_ptr<UeventSocket>> Open();

  // Waits up to timeout_ms for the next kernel datagram. nullopt when the
  // time passed or Interrupt() was called (the interruption is used up);
  // kIoError when the socket fails. A full receive queue (the kernel
  // dropped events) is not an error: the waiting continues with the events
  // that come next.
  Result<std::optional<std::string>> Receive(int32_t timeout_ms);

  // From any thread: makes the current or next Receive return nullopt at
  // once.
  void Interrupt();

 private:
  UeventSocket(UniqueFd fd, UniqueFd wake_read, UniqueFd wake_write)
      : fd_(std::move(fd)),
        wake_read_(std::move(wake_read)),
        wake_write_(std::move(wake_write)) {}
  UniqueFd fd_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
};

}  // namespace platform

#endif  // PLATFORM_OS_UEVENT_SOCKET_H_
