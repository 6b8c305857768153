// TComponentUSB: tells its owner when a USB device is plugged in or removed.
// The component owns a hidden message window registered for device-interface
// notifications of the USB device class and turns the arrival and
// removal-complete notifications into OnUSBArrival and OnUSBRemove.
//
// The window and the notification registration belong to the host system
// and go through DeviceWindowHost. On Linux the default host is
// UeventDeviceWindowHost: a hidden window is the window procedure together
// with the message queue (platform::MessageQueue) of the thread that
// allocated it, and the registration listens to the kernel's device events
// on a netlink socket in a thread of its own. The kernel's "add" and
// "remove" of a whole USB device become DBT_DEVICEARRIVAL and
// DBT_DEVICEREMOVECOMPLETE messages of a device interface, posted to that
// queue; every other action, subsystem or device type is ignored, as are
// malformed and truncated event messages. Messages reach WndProc on the
// thread that created the component when that thread pumps its queue
// (ProcessMessages / WaitAndProcessMessages of
// platform::MessageQueue::ForCurrentThread()). The component must be
// destroyed on that thread.
#ifndef FRAMEWORK_U_USB_H_
#define FRAMEWORK_U_USB_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <utility>

#include "platform/class_library/component.h"

namespace framework {

inline constexpr uint32_t WM_DEVICECHANGE = 0x0219;
inline constexpr uint32_t DBT_DEVICEARRIVAL = 0x8000;
inline constexpr uint32_t DBT_DEVICEQUERYREMOVE = 0x8001;
inline constexpr uint32_t DBT_DEVICEREMOVEPENDING = 0x8003;
inline constexpr uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;
inline constexpr uint32_t DBT_DEVTYP_VOLUME = 2;
inline constexpr uint32_t DBT_DEVTYP_DEVICEINTERFACE = 5;
inline constexpr uint32_t DEVICE_NOTIFY_WINDOW_HANDLE = 0;

struct TGUID {
  uint32_t D1;
  uint16_t D2;
  uint16_t D3;
  std::array<uint8_t, 8> D4;
  bool operator==(const TGUID&) const = default;
};
// {A5DCBF10-6530-11D2-901F-00C04FB951ED}
inline constexpr TGUID GUID_DEVINTERFACE_USB_DEVICE = {
    0xA5DCBF10,
    0x6530,
    0x11D2,
    {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// The device-interface filter as the registration takes it, little-endian:
//   dbcc_size u32 (32) | dbcc_devicetype u32 (5) | dbcc_reserved u32 (0) |
//   dbcc_classguid 16 bytes (D1 u32, D2 u16, D3 u16, D4[8]) |
//   dbcc_name: one empty character, padded to the size.
inline constexpr size_t kFilterSize = 32;
inline constexpr size_t kFilterDeviceTypeOffset = 4;
inline constexpr size_t kFilterReservedOffset = 8;
inline constexpr size_t kFilterClassGuidOffset = 12;
inline constexpr size_t kFilterNameOffset = 28;
static_assert(kFilterNameOffset + 4 == kFilterSize);
std::array<uint8_t, kFilterSize> UsbDeviceInterfaceFilter();

// The broadcast header a device-change message points to:
//   dbch_size u32 | dbch_devicetype u32 | dbch_reserved u32.
inline constexpr size_t kBroadcastHeaderSize = 12;
inline constexpr size_t kBroadcastDeviceTypeOffset = 4;

// A window message. LParam is the memory the message parameter points to
// (for WM_DEVICECHANGE: the broadcast header); it may be empty.
struct TMessage {
  uint32_t Msg = 0;
  uint32_t WParam = 0;
  std::span<const uint8_t> LParam;
  int64_t Result = 0;
};

using HWND = uintptr_t;

// The window system under the component.
class DeviceWindowHost {
 public:
  virtual ~DeviceWindowHost() = default;
  // A hidden window whose messages go to window_proc.
  virtual HWND AllocateHWnd(std::function<void(TMessage&)> window_proc) = 0;
  virtual void DeallocateHWnd(HWND window) = 0;
  // Registers window for the notifications the filter selects; false when
  // no notification handle is returned.
  virtual bool RegisterDeviceNotification(HWND window,
                                          std::span<const uint8_t> filter,
                                          uint32_t flags) = 0;
  // The default window procedure's result for message.
  virtual int64_t DefWindowProc(HWND window, const TMessage& message) = 0;
  // The application's handler of an exception that reached the window
  // procedure (shows its message).
  virtual void HandleException(const std::exception& e) = 0;
};
// The Linux host: kernel device events through a netlink socket, delivered
// through the allocating thread's message queue (see above). Thread-safe.
class UeventDeviceWindowHost : public DeviceWindowHost {
 public:
  // listen_to_kernel false: a registration opens no socket (and succeeds);
  // events come only through DeliverUevent. For tests.
  explicit UeventDeviceWindowHost(bool listen_to_kernel = true);
  // Windows still allocated are released.
  ~UeventDeviceWindowHost() override;

  // A window of the calling thread: window_proc runs when that thread pumps
  // its message queue.
  HWND AllocateHWnd(std::function<void(TMessage&)> window_proc) override;
  // Stops the window's event listener (waiting for its thread) and drops
  // messages still queued for it. Call on the allocating thread.
  void DeallocateHWnd(HWND window) override;
  // Accepts only the USB device-interface filter (UsbDeviceInterfaceFilter)
  // with DEVICE_NOTIFY_WINDOW_HANDLE. Opens the kernel event socket and
  // starts the window's listener; false when the socket cannot be opened,
  // the window is unknown or the filter is another. A window already
  // registered stays registered once (true, no second listener).
  bool RegisterDeviceNotification(HWND window, std::span<const uint8_t> filter,
                                  uint32_t flags) override;
  int64_t DefWindowProc(HWND window, const TMessage& message) override;
  // Shows the exception's message in an error message box titled with the
  // application's title (through the host's HostUi).
  void HandleException(const std::exception& e) override;

  // From any thread: one kernel event message for window, through the same
  // parsing and dispatch as the listener's. An "add" or "remove" of a USB
  // device is posted to the window's thread as WM_DEVICECHANGE; true when
  // a message was posted.
  bool DeliverUevent(HWND window, std::span<const char> message);

 private:
  struct Window;
  class Listener;
  std::shared_ptr<Window> Find(HWND window);

  const bool listen_to_kernel_;
  std::mutex mu_;
  std::map<HWND, std::shared_ptr<Window>> windows_;
  HWND next_ = 0;
};

// The platform's host: a process-wide UeventDeviceWindowHost.
DeviceWindowHost& DefaultDeviceWindowHost();

inline constexpr char kUnknownHandlerException[] =
    "Unknown exception in a device event handler";

class TComponentUSB : public platform::TComponent {
 public:
  using TNotifyEvent = std::function<void(platform::TObject* Sender)>;

  // Creates the hidden window and registers it (the result is ignored).
  // host defaults to DefaultDeviceWindowHost() and must outlive the
  // component.
  explicit TComponentUSB(platform::TComponent* AOwner,
                         DeviceWindowHost* host = nullptr);
  // Releases the window (which ends its notification registration).
  ~TComponentUSB() override;

  const TNotifyEvent& OnUSBArrival() const { return on_arrival_; }
  void SetOnUSBArrival(TNotifyEvent e) { on_arrival_ = std::move(e); }
  const TNotifyEvent& OnUSBRemove() const { return on_remove_; }
  void SetOnUSBRemove(TNotifyEvent e) { on_remove_ = std::move(e); }

  HWND WindowHandle() const { return FWindowHandle; }

  // Registers the window for USB device-interface notifications.
  bool RegisterUSBNotification();

  // WM_DEVICECHANGE goes to WMDeviceChange; an exception from it goes to the
  // host's exception handler and does not leave (one that is not a
  // std::exception is reported as kUnknownHandlerException). Other messages
  // get the default window procedure's result.
  void WndProc(TMessage& Msg);

 protected:
  // Fires OnUSBArrival / OnUSBRemove for DBT_DEVICEARRIVAL /
  // DBT_DEVICEREMOVECOMPLETE of a device interface; ignores everything else,
  // including a header too short to hold the device type.
  virtual void WMDeviceChange(TMessage& Msg);

 private:
  DeviceWindowHost* host_;
  HWND FWindowHandle = 0;
  TNotifyEvent on_arrival_;
  TNotifyEvent on_remove_;
};

}  // namespace framework

#endif  // FRAMEWORK_U_USB_H_
