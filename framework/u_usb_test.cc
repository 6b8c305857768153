/*
 * Tests TComponentUSB against a FakeHost, which records the component's calls and lets a test send
 * messages straight to its procedure, and against a UeventDeviceWindowHost built without the
 * kernel socket, where DeliverUevent runs on another thread and the test thread pumps its own
 * queue. They cover the filter bytes, which messages fire which handler, exceptions from handlers,
 * dropping of events for a destroyed component, which filters registration accepts, and starting
 * and stopping the default host's listener.
 */
#include "framework/u_usb.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "framework/app_message_box.h"
#include "platform/os/host_ui.h"
#include "platform/os/message_queue.h"
#include "platform/os/uevent_socket.h"
#include "testing/recording_host_ui.h"

namespace framework {
namespace {

// Hands out the fixed handle 42 and keeps only the latest procedure. DefWindowProc returns Msg +
// 1000 so a test can tell that value came from it, and registered_flags starts at 99 so a
// registration with flag 0 shows.
class FakeHost : public DeviceWindowHost {
 public:
  HWND AllocateHWnd(std::function<void(TMessage&)> proc) override {
    proc_ = std::move(proc);
    return 42;
  }
  void DeallocateHWnd(HWND w) override {
    deallocated.push_back(w);
    // Clearing the procedure makes any later Send throw std::bad_function_call.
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

// Only the low byte of each field is set, enough for the size 12 and device types below 256, read
// back little-endian.
std::vector<uint8_t> Header(uint32_t device_type) {
  std::vector<uint8_t> h(kBroadcastHeaderSize, 0);
  h[0] = kBroadcastHeaderSize;
  h[4] = static_cast<uint8_t>(device_type);
  return h;
}

// Registration happens in the constructor, and destruction releases handle 42 exactly once.
TEST(UUsbTest, RegistersTheUsbInterfaceFilter) {
  FakeHost host;
  {
    TComponentUSB usb(nullptr, &host);
    EXPECT_EQ(usb.WindowHandle(), 42u);
    EXPECT_EQ(host.registered_window, 42u);
    EXPECT_EQ(host.registered_flags, DEVICE_NOTIFY_WINDOW_HANDLE);
    // Traced through UsbDeviceInterfaceFilter: 32 and 5 as little-endian words, D1 0xA5DCBF10
    // stored as 10 BF DC A5, D2 and D3 byte-swapped the same way, D4 in its written order.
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
  // Only type-5 headers with arrival or removal-complete fire. The five-byte header is below the
  // eight bytes (offset 4 plus 4) needed to read the device type.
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
    // WM_DEVICECHANGE never gets DefWindowProc's result, since WndProc returns before it.
    EXPECT_EQ(m.Result, 0);
  }

  TMessage other;
  other.Msg = 0x0010;
  host.Send(other);
  // 0x10 + 1000 proves other messages take DefWindowProc's result.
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
  // WndProc catches the handler's exception and passes it to the host.
  EXPECT_NO_THROW(host.Send(m));
  EXPECT_EQ(host.handled, std::vector<std::string>{"boom"});
}

// A kernel event message: pieces joined with their closing NULs.
std::string Uevent(const std::string& action, const std::string& subsystem,
                   const std::string& devtype) {
  // The first piece is action@path and the rest are KEY=value pairs. Every piece ends in NUL, so
  // the last byte is NUL, which the truncated case below removes.
  const std::string path = "/devices/pci0000:00/0000:00:14.0/usb1/1-2";
  std::string out;
  for (const std::string& piece :
       {action + "@" + path, "ACTION=" + action, "DEVPATH=" + path,
        "SUBSYSTEM=" + subsystem, "DEVTYPE=" + devtype,
        std::string("SEQNUM=7")}) {
    out += piece;
    out.push_back('\0');
  }
  return out;
}

// A component on the uevent host without the kernel socket, recording the
// events it is told and the thread they came on.
class UeventHostTest : public testing::Test {
 protected:
  // host_ is declared before usb_, so it is built first and destroyed last, as the component
  // requires its host to outlive it.
  UeventHostTest() : host_(false), usb_(nullptr, &host_) {
    usb_.SetOnUSBArrival([this](platform::TObject* sender) {
      EXPECT_EQ(sender, &usb_);
      fired_.push_back("arrival");
      threads_.push_back(std::this_thread::get_id());
    });
    usb_.SetOnUSBRemove([this](platform::TObject*) {
      fired_.push_back("remove");
      threads_.push_back(std::this_thread::get_id());
    });
  }

  // Delivers message from another thread, as the listener does.
  bool DeliverFromAnotherThread(const std::string& message) {
    bool posted = false;
    // The join makes posted readable afterwards; the closure lands on this thread's queue because
    // usb_ allocated its window here.
    std::thread([&] {
      posted = host_.DeliverUevent(usb_.WindowHandle(), message);
    }).join();
    return posted;
  }
  size_t Pump() {
    // Returns how many queued messages ran.
    return platform::MessageQueue::ForCurrentThread()->ProcessMessages();
  }

  UeventDeviceWindowHost host_;
  TComponentUSB usb_;
  std::vector<std::string> fired_;
  std::vector<std::thread::id> threads_;
};

TEST_F(UeventHostTest, RecordedEventsReachTheCreatingThreadThroughItsPump) {
  // host_ was built without kernel listening, so this opens no socket and succeeds.
  EXPECT_TRUE(usb_.RegisterUSBNotification());
  struct Case {
    std::string message;
    const char* fires;
  };
  const std::string add = Uevent("add", "usb", "usb_device");
  // Only add and remove of a usb_device post. Other actions, interfaces, other subsystems, a
  // missing final NUL, garbage and the empty string post nothing.
  const std::vector<Case> cases = {
      {add, "arrival"},
      {Uevent("remove", "usb", "usb_device"), "remove"},
      {Uevent("bind", "usb", "usb_device"), ""},
      {Uevent("change", "usb", "usb_device"), ""},
      {Uevent("add", "usb", "usb_interface"), ""},
      {Uevent("remove", "block", "disk"), ""},
      {add.substr(0, add.size() - 1), ""},  // truncated
      {std::string("add@\0garbage", 12), ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    fired_.clear();
    threads_.clear();
    EXPECT_EQ(DeliverFromAnotherThread(c.message), c.fires[0] != 0);
    EXPECT_TRUE(fired_.empty());  // nothing before the thread pumps
    // One posted message means one processed by the pump, none otherwise.
    EXPECT_EQ(Pump(), c.fires[0] != 0 ? 1u : 0u);
    EXPECT_EQ(fired_, c.fires[0] ? std::vector<std::string>{c.fires}
                                 : std::vector<std::string>{});
    // Handlers ran on the thread that pumped, not the delivering one.
    for (std::thread::id id : threads_) {
      EXPECT_EQ(id, std::this_thread::get_id());
    }
  }
}

TEST_F(UeventHostTest, AHandlerExceptionGoesToTheApplicationAndEventsGoOn) {
  test_support::RecordingHostUi ui;
  platform::ScopedHostUi install(&ui);
  SetApplicationTitle("Hearthgate");
  usb_.SetOnUSBArrival(
      [](platform::TObject*) { throw std::runtime_error("handler failed"); });
  usb_.SetOnUSBRemove([](platform::TObject*) { throw 42; });
  const std::string add = Uevent("add", "usb", "usb_device");
  const std::string remove = Uevent("remove", "usb", "usb_device");
  EXPECT_TRUE(DeliverFromAnotherThread(add));
  EXPECT_TRUE(DeliverFromAnotherThread(remove));
  EXPECT_TRUE(DeliverFromAnotherThread(add));
  // One pump runs all three closures. Each exception reaches the HostUi, later events still run,
  // and throw 42 shows the fixed unknown-exception text.
  EXPECT_NO_THROW(EXPECT_EQ(Pump(), 3u));
  ASSERT_EQ(ui.calls().size(), 3u);
  EXPECT_EQ(ui.calls()[0].text, "handler failed");
  EXPECT_EQ(ui.calls()[0].caption, "Hearthgate");
  EXPECT_EQ(ui.calls()[0].flags, platform::MB_OK | platform::MB_ICONERROR);
  EXPECT_EQ(ui.calls()[1].text, kUnknownHandlerException);
  EXPECT_EQ(ui.calls()[2].text, "handler failed");
  // Resets the title so later tests do not see it.
  SetApplicationTitle("");
}

TEST_F(UeventHostTest, EventsQueuedForADestroyedComponentAreDropped) {
  int fired = 0;
  {
    TComponentUSB other(nullptr, &host_);
    other.SetOnUSBArrival([&](platform::TObject*) { ++fired; });
    const std::string add = Uevent("add", "usb", "usb_device");
    // The event is queued before other is destroyed; its destructor clears alive, so the pump runs
    // the closure, which returns early and leaves fired at 0.
    EXPECT_TRUE(host_.DeliverUevent(other.WindowHandle(), add));
  }
  Pump();
  EXPECT_EQ(fired, 0);
  // Its handle is gone: nothing more is posted for it.
  EXPECT_FALSE(host_.DeliverUevent(usb_.WindowHandle() + 1000,
                                   Uevent("add", "usb", "usb_device")));
}

// With kernel listening off, success needs no socket. Wrong flags, a 16-byte prefix, a changed
// GUID byte and a released window each give false.
TEST(UeventHostRegistrationTest, AcceptsOnlyTheUsbInterfaceFilter) {
  UeventDeviceWindowHost host(false);
  const HWND window = host.AllocateHWnd([](TMessage&) {});
  std::array<uint8_t, kFilterSize> filter = UsbDeviceInterfaceFilter();
  EXPECT_TRUE(host.RegisterDeviceNotification(window, filter,
                                              DEVICE_NOTIFY_WINDOW_HANDLE));
  EXPECT_FALSE(host.RegisterDeviceNotification(window, filter, 1));
  EXPECT_FALSE(host.RegisterDeviceNotification(
      window, std::span<const uint8_t>(filter).first(16),
      DEVICE_NOTIFY_WINDOW_HANDLE));
  // Changes the lowest byte of D1, so the class GUID no longer matches.
  filter[kFilterClassGuidOffset] ^= 1;  // another interface class
  EXPECT_FALSE(host.RegisterDeviceNotification(window, filter,
                                               DEVICE_NOTIFY_WINDOW_HANDLE));
  host.DeallocateHWnd(window);
  EXPECT_FALSE(host.RegisterDeviceNotification(
      window, UsbDeviceInterfaceFilter(), DEVICE_NOTIFY_WINDOW_HANDLE));
}

TEST(UeventHostRegistrationTest, TheDefaultHostListensToTheKernel) {
  // Opens and closes a socket first, so machines that cannot open it skip instead of failing.
  auto probe = platform::UeventSocket::Open();
  if (!probe.ok()) {
    GTEST_SKIP() << "this machine does not let the kernel's device event "
                    "socket open: "
                 << probe.status().message();
  }
  probe.value().reset();
  TComponentUSB usb(nullptr);
  // The constructor already started the listener, so this returns true without opening another.
  EXPECT_TRUE(usb.RegisterUSBNotification());  // the constructor's is kept
  // Destruction stops the listener thread (the test would hang otherwise).
}

}  // namespace
}  // namespace framework
