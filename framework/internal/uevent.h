// The kernel's device event messages (kobject uevents) as the netlink
// socket delivers them, and the USB device events the device watcher acts
// on.
//
// Message layout (bytes, untrusted):
//   header   = ACTION "@" DEVPATH NUL
//   variable = KEY "=" VALUE NUL          (repeated, the last one too)
// for example "add@/devices/.../1-2\0ACTION=add\0DEVPATH=/devices/.../1-2\0
// SUBSYSTEM=usb\0DEVTYPE=usb_device\0SEQNUM=4242\0". Messages of the user
// space device manager start with "libudev" and carry no '@' header; they
// are not kernel messages and are refused.
#ifndef FRAMEWORK_INTERNAL_UEVENT_H_
#define FRAMEWORK_INTERNAL_UEVENT_H_

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "platform/os/uevent_socket.h"

namespace framework::internal {

// The largest message accepted: the largest datagram the event socket
// passes on (the kernel builds messages in 2 KiB buffers).
inline constexpr size_t kMaxUeventSize = platform::UeventSocket::kMaxDatagram;

struct Uevent {
  std::string action;  // "add", "remove", "change", "bind", ...
  std::string devpath;
  std::string subsystem;  // "" when the message has none
  std::string devtype;    // "" when the message has none
};

// Parses one message. nullopt for anything that does not follow the layout:
// empty or larger than kMaxUeventSize, no '@' header, an empty action or
// device path, a variable without '=' or without its closing NUL (a
// truncated message), ACTION or DEVPATH disagreeing with the header, or
// ACTION, DEVPATH, SUBSYSTEM or DEVTYPE given twice. Other variables are
// skipped.
std::optional<Uevent> ParseUevent(std::span<const char> message);

enum class UsbDeviceEvent { kNone, kArrival, kRemoval };

// kArrival for an "add" and kRemoval for a "remove" of a whole USB device
// (SUBSYSTEM "usb", DEVTYPE "usb_device"); kNone for every other action,
// subsystem or device type (interfaces, hubs' ports, block devices, bind,
// change, ...).
UsbDeviceEvent ClassifyUsbEvent(const Uevent& event);

// ParseUevent, then ClassifyUsbEvent; kNone for a malformed message.
UsbDeviceEvent UsbEventOfMessage(std::span<const char> message);

}  // namespace framework::internal

#endif  // FRAMEWORK_INTERNAL_UEVENT_H_
