/*
 * Tests ParseUevent, ClassifyUsbEvent and UsbEventOfMessage against messages built from
 * NUL-terminated pieces in the kernel's layout. Message joins the pieces into raw bytes, and
 * UsbDevice fills in one recorded USB device message for a given action. The tests feed these
 * messages, altered or cut short, to the parser and the classifier. Each table case runs under
 * SCOPED_TRACE, so a failing case reports its name.
 */
#include "framework/internal/uevent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace framework::internal {
namespace {

// Pieces joined with their closing NULs, as the kernel sends them.
std::string Message(const std::vector<std::string>& pieces) {
  // Every piece, the last one included, gets its own NUL, so an empty piece yields a lone NUL; the
  // "empty piece" case relies on that.
  std::string out;
  for (const std::string& p : pieces) {
    out += p;
    out.push_back('\0');
  }
  return out;
}

const char kDevice[] = "/devices/pci0000:00/0000:00:14.0/usb1/1-2";

// Recorded kernel messages of one USB mouse plugged in and out.
std::string UsbDevice(const std::string& action) {
  // The header and the ACTION and DEVPATH variables are built from the same action and path, so
  // they agree as the parser requires; only the action differs between calls.
  const std::string path = kDevice;
  return Message({action + "@" + path, "ACTION=" + action, "DEVPATH=" + path,
                  "SUBSYSTEM=usb", "MAJOR=189", "MINOR=1",
                  "DEVNAME=bus/usb/001/002", "DEVTYPE=usb_device",
                  "PRODUCT=46d/c52b/2410", "TYPE=0/0/0", "BUSNUM=001",
                  "DEVNUM=002", "SEQNUM=4242"});
}

TEST(UeventTest, ParsesARecordedMessage) {
  const std::string m = UsbDevice("add");
  const auto event = ParseUevent(m);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->action, "add");
  EXPECT_EQ(event->devpath, kDevice);
  EXPECT_EQ(event->subsystem, "usb");
  EXPECT_EQ(event->devtype, "usb_device");
}

TEST(UeventTest, ClassifiesOnlyWholeUsbDevicesAddedOrRemoved) {
  const std::string iface = std::string(kDevice) + "/1-2:1.0";
  struct Case {
    const char* name;
    std::string message;
    UsbDeviceEvent expected;
  };
  // Only add and remove with SUBSYSTEM usb and DEVTYPE usb_device map to an event. The last two
  // cases show that the header alone supplies action and path when ACTION and DEVPATH are absent,
  // and that "ADD" is compared as written, not case-folded.
  const std::vector<Case> cases = {
      {"add", UsbDevice("add"), UsbDeviceEvent::kArrival},
      {"remove", UsbDevice("remove"), UsbDeviceEvent::kRemoval},
      {"bind", UsbDevice("bind"), UsbDeviceEvent::kNone},
      {"unbind", UsbDevice("unbind"), UsbDeviceEvent::kNone},
      {"change", UsbDevice("change"), UsbDeviceEvent::kNone},
      {"interface add",
       Message({"add@" + iface, "ACTION=add", "DEVPATH=" + iface,
                "SUBSYSTEM=usb", "DEVTYPE=usb_interface", "INTERFACE=3/1/1",
                "SEQNUM=4243"}),
       UsbDeviceEvent::kNone},
      {"block add",
       Message({"add@/devices/virtual/block/loop0", "ACTION=add",
                "DEVPATH=/devices/virtual/block/loop0", "SUBSYSTEM=block",
                "DEVTYPE=disk", "SEQNUM=99"}),
       UsbDeviceEvent::kNone},
      {"usb without device type",
       Message({"add@/x", "ACTION=add", "DEVPATH=/x", "SUBSYSTEM=usb"}),
       UsbDeviceEvent::kNone},
      {"header only variables absent",
       Message({"add@/x", "SUBSYSTEM=usb", "DEVTYPE=usb_device"}),
       UsbDeviceEvent::kArrival},
      {"action in another case",
       Message({"ADD@/x", "SUBSYSTEM=usb", "DEVTYPE=usb_device"}),
       UsbDeviceEvent::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(UsbEventOfMessage(c.message), c.expected);
  }
}

TEST(UeventTest, MalformedAndTruncatedMessagesAreRefused) {
  const std::string good = UsbDevice("add");
  struct Case {
    const char* name;
    std::string message;
  };
  // Each case breaks one rule of the layout. The user space manager case has no '@' header, and
  // "too large" appends one variable whose value alone is kMaxUeventSize bytes, so the whole
  // message is over the limit.
  std::vector<Case> cases = {
      {"empty", ""},
      {"no header NUL", "add@/x"},
      {"no @", Message({"add", "SUBSYSTEM=usb", "DEVTYPE=usb_device"})},
      {"empty action", Message({"@/x", "SUBSYSTEM=usb", "DEVTYPE=usb_device"})},
      {"empty path", Message({"add@", "SUBSYSTEM=usb", "DEVTYPE=usb_device"})},
      {"user space manager",
       std::string("libudev\0\xfe\xed\xca\xfe", 12) + std::string(28, '\0')},
      {"variable without =",
       Message({"add@/x", "SUBSYSTEM", "DEVTYPE=usb_device"})},
      {"empty key", Message({"add@/x", "=usb", "DEVTYPE=usb_device"})},
      {"empty piece", Message({"add@/x", "", "SUBSYSTEM=usb"})},
      {"action disagrees", Message({"add@/x", "ACTION=remove", "SUBSYSTEM=usb",
                                    "DEVTYPE=usb_device"})},
      {"path disagrees", Message({"add@/x", "DEVPATH=/y", "SUBSYSTEM=usb",
                                  "DEVTYPE=usb_device"})},
      {"subsystem twice", Message({"add@/x", "SUBSYSTEM=block", "SUBSYSTEM=usb",
                                   "DEVTYPE=usb_device"})},
      {"device type twice",
       Message({"add@/x", "SUBSYSTEM=usb", "DEVTYPE=usb_device",
                "DEVTYPE=usb_interface"})},
      {"too large", good + Message({"X=" + std::string(kMaxUeventSize, 'x')})},
  };
  // Every cut of a good message that loses its closing NUL.
  for (size_t n = 1; n < good.size(); ++n) {
    // Cuts that end right after a NUL are skipped because they are still whole messages; every
    // other cut, such as the one-byte prefix "a", ends inside a piece and must be refused.
    if (good[n - 1] != '\0') cases.push_back({"truncated", good.substr(0, n)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.message.size()));
    EXPECT_FALSE(ParseUevent(c.message).has_value());
    // A message the parser refuses must also classify as kNone.
    EXPECT_EQ(UsbEventOfMessage(c.message), UsbDeviceEvent::kNone);
  }
}

}  // namespace
}  // namespace framework::internal
