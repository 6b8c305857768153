/*
 * Parses a uevent message made of NUL-terminated pieces, an action@devpath header followed by
 * KEY=VALUE pairs, into a Uevent, then classifies arrivals and removals of whole USB devices.
 * UsbEventOfMessage chains the two steps and folds every malformed message into kNone. For
 * example, "add@/devices/x\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0" parses and is classified as
 * kArrival.
 */
#include "framework/internal/uevent.h"

namespace framework::internal {

namespace {

// Sets *field from value unless it was set before (a repeated key makes the
// message ambiguous).
bool SetOnce(std::string_view value, bool* seen, std::string* field) {
  // A second occurrence returns false, which makes ParseUevent reject the whole message.
  if (*seen) return false;
  *seen = true;
  field->assign(value);
  return true;
}

}  // namespace

std::optional<Uevent> ParseUevent(std::span<const char> message) {
  // An empty message, or one over kMaxUeventSize, is rejected before any scanning.
  if (message.empty() || message.size() > kMaxUeventSize) return std::nullopt;
  const std::string_view all(message.data(), message.size());
  // Every piece, the header included, ends in a NUL; a message whose last
  // piece has none was cut short.
  if (all.back() != '\0') return std::nullopt;

  size_t end = all.find('\0');
  const std::string_view header = all.substr(0, end);
  const size_t at = header.find('@');
  // The header needs a non-empty action before the @ and a non-empty devpath after it, so both
  // "@/x" and "add@" fail.
  if (at == std::string_view::npos || at == 0 || at + 1 == header.size()) {
    return std::nullopt;
  }
  Uevent event;
  const std::string_view header_action = header.substr(0, at);
  const std::string_view header_path = header.substr(at + 1);

  bool has_action = false, has_path = false, has_subsystem = false,
       has_devtype = false;
  std::string action, devpath;
  // Each pass reads the piece from pos up to the next NUL. After the final NUL, pos equals
  // all.size() and the loop stops.
  for (size_t pos = end + 1; pos < all.size(); pos = end + 1) {
    end = all.find('\0', pos);  // found: the message ends in a NUL
    const std::string_view piece = all.substr(pos, end - pos);
    const size_t eq = piece.find('=');
    // A piece without '=' or with an empty key rejects the message, and so does an empty piece
    // from two NULs in a row. Keys other than the four below are accepted and ignored.
    if (eq == std::string_view::npos || eq == 0) return std::nullopt;
    const std::string_view key = piece.substr(0, eq);
    const std::string_view value = piece.substr(eq + 1);
    bool ok = true;
    if (key == "ACTION") {
      ok = SetOnce(value, &has_action, &action);
    } else if (key == "DEVPATH") {
      ok = SetOnce(value, &has_path, &devpath);
    } else if (key == "SUBSYSTEM") {
      ok = SetOnce(value, &has_subsystem, &event.subsystem);
    } else if (key == "DEVTYPE") {
      ok = SetOnce(value, &has_devtype, &event.devtype);
    }
    if (!ok) return std::nullopt;
  }
  // ACTION and DEVPATH pairs are optional, but when present they must match the header, which
  // supplies the event's values.
  if ((has_action && action != header_action) ||
      (has_path && devpath != header_path)) {
    return std::nullopt;
  }
  event.action.assign(header_action);
  event.devpath.assign(header_path);
  return event;
}

UsbDeviceEvent ClassifyUsbEvent(const Uevent& event) {
  // Only whole devices count: another subsystem or devtype gives kNone, and so does any action
  // other than add or remove.
  if (event.subsystem != "usb" || event.devtype != "usb_device") {
    return UsbDeviceEvent::kNone;
  }
  if (event.action == "add") return UsbDeviceEvent::kArrival;
  if (event.action == "remove") return UsbDeviceEvent::kRemoval;
  return UsbDeviceEvent::kNone;
}

UsbDeviceEvent UsbEventOfMessage(std::span<const char> message) {
  const std::optional<Uevent> event = ParseUevent(message);
  return event ? ClassifyUsbEvent(*event) : UsbDeviceEvent::kNone;
}

}  // namespace framework::internal
