#include "framework/u_usb.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace framework {
namespace {

class FakeHost : public DeviceWindowHost {
 public:
  HWND AllocateHWnd(std::function<void(TMessage&)> proc) override {
    proc_ = std::move(proc);
    return 42;
  }
  void DeallocateHWnd(HWND w) override {
    deallocated.push_back(w);
    proc_ = nullptr;
  }
  bool RegisterDeviceNotification(HWND w, std::span<const uint8_t> filter,
                                  uint32_t flags) override {
    registered_window = w;
    registered_filter.assign(filter.begin(), filter.end());
    registered_flags = flags;
    return true;
  }
  int64_t DefWindowProc(HWND, const TMessage& m) override {
    return m.Msg + 1000;
  }
  void HandleException(const std::exception& e) override {
    handled.push_back(e.what());
  }

  void Send(TMessage& m) { proc_(m); }

  std::function<void(TMessage&)> proc_;
  std::vector<HWND> deallocated;
  HWND registered_window = 0;
  std::vector<uint8_t> registered_filter;
  uint32_t registered_flags = 99;
  std::vector<std::string> handled;
};

std::vector<uint8_t> Header(uint32_t device_type) {
  std::vector<uint8_t> h(kBroadcastHeaderSize, 0);
  h[0] = kBroadcastHeaderSize;
  h[4] = static_cast<uint8_t>(device_type);
  return h;
}

TEST(UUsbTest, RegistersTheUsbInterfaceFilter) {
  FakeHost host;
  {
    TComponentUSB usb(nullptr, &host);
    EXPECT_EQ(usb.WindowHandle(), 42u);
    EXPECT_EQ(host.registered_window, 42u);
    EXPECT_EQ(host.registered_flags, DEVICE_NOTIFY_WINDOW_HANDLE);
    const std::vector<uint8_t> expected = {
        32,   0,    0,    0,    5,    0,    0,    0,
        0,    0,    0,    0,                             // size, type, reserved
        0x10, 0xBF, 0xDC, 0xA5, 0x30, 0x65, 0xD2, 0x11,  // A5DCBF10-6530-11D2
        0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED,  // 901F-00C04FB951ED
        0,    0,    0,    0};                            // empty name
    EXPECT_EQ(host.registered_filter, expected);
  }
  EXPECT_EQ(host.deallocated, std::vector<HWND>{42});
}

TEST(UUsbTest, DispatchesOnlyInterfaceArrivalAndRemoval) {
  FakeHost host;
  TComponentUSB usb(nullptr, &host);
  std::vector<std::string> fired;
  usb.SetOnUSBArrival([&](platform::TObject* s) {
    EXPECT_EQ(s, &usb);
    fired.push_back("arrival");
  });
  usb.SetOnUSBRemove([&](platform::TObject*) { fired.push_back("remove"); });

  struct Case {
    uint32_t wparam;
    std::vector<uint8_t> header;
    const char* fires;
  };
  const std::vector<Case> cases = {
      {DBT_DEVICEARRIVAL, Header(5), "arrival"},
      {DBT_DEVICEREMOVECOMPLETE, Header(5), "remove"},
      {DBT_DEVICEQUERYREMOVE, Header(5), ""},
      {DBT_DEVICEREMOVEPENDING, Header(5), ""},
      {DBT_DEVICEARRIVAL, Header(DBT_DEVTYP_VOLUME), ""},
      {DBT_DEVICEARRIVAL, {}, ""},                // no header
      {DBT_DEVICEARRIVAL, {12, 0, 0, 0, 5}, ""},  // cut short
      {7 /* DBT_DEVNODES_CHANGED */, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wparam);
    fired.clear();
    TMessage m;
    m.Msg = WM_DEVICECHANGE;
    m.WParam = c.wparam;
    m.LParam = c.header;
    host.Send(m);
    EXPECT_EQ(fired, c.fires[0] ? std::vector<std::string>{c.fires}
                                : std::vector<std::string>{});
    EXPECT_EQ(m.Result, 0);
  }

  TMessage other;
  other.Msg = 0x0010;
  host.Send(other);
  EXPECT_EQ(other.Result, 0x0010 + 1000);
}

TEST(UUsbTest, ExceptionsFromHandlersGoToTheApplication) {
  FakeHost host;
  TComponentUSB usb(nullptr, &host);
  usb.SetOnUSBArrival(
      [](platform::TObject*) { throw std::runtime_error("boom"); });
  const std::vector<uint8_t> header = Header(5);
  TMessage m;
  m.Msg = WM_DEVICECHANGE;
  m.WParam = DBT_DEVICEARRIVAL;
  m.LParam = header;
  EXPECT_NO_THROW(host.Send(m));
  EXPECT_EQ(host.handled, std::vector<std::string>{"boom"});
}

TEST(UUsbTest, DefaultHostHasNoNotifications) {
  TComponentUSB usb(nullptr);
  EXPECT_FALSE(usb.RegisterUSBNotification());
}

}  // namespace
}  // namespace framework
