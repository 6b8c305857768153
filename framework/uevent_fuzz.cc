// Fuzz target: a datagram from the kernel's device event socket through the
// uevent parser and the USB event classification the device watcher uses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "framework/internal/uevent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const char> message(reinterpret_cast<const char*>(data),
                                      size);
  const auto event = framework::internal::ParseUevent(message);
  const auto usb = framework::internal::UsbEventOfMessage(message);
  // A message that fires an event parsed as a USB device's add or remove.
  if (usb != framework::internal::UsbDeviceEvent::kNone) {
    if (!event || event->subsystem != "usb" || event->devtype != "usb_device" ||
        (event->action != "add" && event->action != "remove")) {
      std::abort();
    }
  }
  return 0;
}
