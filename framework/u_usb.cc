/*
 * Turns kernel device events into window messages for TComponentUSB. UeventDeviceWindowHost keeps
 * a map from handles to Window records, each holding a procedure, the allocating thread's queue
 * and an alive flag. Registering with the USB filter starts a Listener thread that reads the event
 * socket and calls DeliverUevent, which parses the message and posts a closure to the window's
 * queue. When that thread pumps, the closure builds a device-interface broadcast header and calls
 * the procedure; TComponentUSB's procedure is WndProc, and WMDeviceChange then picks the arrival
 * or removal handler. Deallocation clears alive before joining the listener.
 */
#include "framework/u_usb.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <thread>
#include <utility>

#include "framework/app_message_box.h"
#include "framework/internal/uevent.h"
#include "platform/base/library_lifetime.h"
#include "platform/base/little_endian.h"
#include "platform/os/host_ui.h"
#include "platform/os/message_queue.h"
#include "platform/os/uevent_socket.h"

namespace framework {
// Writes each field at its fixed offset: size, device type, zero reserved, then the class GUID
// with D1, D2 and D3 little-endian and D4 copied in order. RegisterDeviceNotification compares
// incoming filters against this same function's output, so the two always agree.
std::array<uint8_t, kFilterSize> UsbDeviceInterfaceFilter() {
  std::array<uint8_t, kFilterSize> f{};
  platform::StoreLe32(&f[0], kFilterSize);
  platform::StoreLe32(&f[kFilterDeviceTypeOffset], DBT_DEVTYP_DEVICEINTERFACE);
  platform::StoreLe32(&f[kFilterReservedOffset], 0);
  const TGUID& g = GUID_DEVINTERFACE_USB_DEVICE;
  platform::StoreLe32(&f[kFilterClassGuidOffset], g.D1);
  platform::StoreLe16(&f[kFilterClassGuidOffset + 4], g.D2);
  platform::StoreLe16(&f[kFilterClassGuidOffset + 6], g.D3);
  for (size_t i = 0; i < 8; ++i) f[kFilterClassGuidOffset + 8 + i] = g.D4[i];
  return f;  // the name stays empty
}

// A hidden window: its procedure, the queue of its thread, and whether it is
// still allocated (messages posted before its release are dropped).
struct UeventDeviceWindowHost::Window {
  std::function<void(TMessage&)> proc;
  std::shared_ptr<platform::MessageQueue> queue;
  // Read by queued closures on the window's thread and cleared from DeallocateHWnd or the host's
  // destructor, hence atomic.
  std::atomic<bool> alive{true};
  // Set at most once, under mu_, by RegisterDeviceNotification; reset outside the lock, because
  // joining its thread there could block on a Find that needs mu_.
  std::unique_ptr<Listener> listener;
};

// The thread that reads the kernel's event socket for one window.
class UeventDeviceWindowHost::Listener {
 public:
  Listener(UeventDeviceWindowHost* host, HWND window,
           std::unique_ptr<platform::UeventSocket> socket)
      : socket_(std::move(socket)),
        thread_([this, host, window] { Run(host, window); }) {}
  // stop_ is set before Interrupt, so a Run woken from Receive sees it and returns; join then
  // guarantees no more DeliverUevent calls for this window come from this thread.
  ~Listener() {
    stop_ = true;
    socket_->Interrupt();
    thread_.join();
  }

 private:
  // An ok result without a datagram delivers nothing and loops back to recheck stop_.
  void Run(UeventDeviceWindowHost* host, HWND window) {
    while (!stop_) {
      auto datagram = socket_->Receive(1000);
      if (!datagram.ok()) return;  // the socket failed: no more events
      if (datagram.value()) host->DeliverUevent(window, *datagram.value());
    }
  }

  std::unique_ptr<platform::UeventSocket> socket_;
  std::atomic<bool> stop_{false};
  std::thread thread_;  // last: starts once the members above exist
};

UeventDeviceWindowHost::UeventDeviceWindowHost(bool listen_to_kernel)
    : listen_to_kernel_(listen_to_kernel) {}

// Takes the whole map under the lock, then stops each listener outside it, since a listener thread
// may be waiting for mu_ inside Find.
UeventDeviceWindowHost::~UeventDeviceWindowHost() {
  std::map<HWND, std::shared_ptr<Window>> windows;
  {
    std::lock_guard<std::mutex> lock(mu_);
    windows.swap(windows_);
  }
  for (auto& [handle, window] : windows) {
    window->alive = false;
    window->listener.reset();
  }
}

// Captures the calling thread's queue, so every message for this window is posted to and run on
// that thread. Handles start at 1 and only grow, so a released handle is never reused and a late
// DeliverUevent for it finds nothing.
HWND UeventDeviceWindowHost::AllocateHWnd(
    std::function<void(TMessage&)> window_proc) {
  auto window = std::make_shared<Window>();
  window->proc = std::move(window_proc);
  window->queue = platform::MessageQueue::ForCurrentThread();
  std::lock_guard<std::mutex> lock(mu_);
  const HWND handle = ++next_;
  windows_[handle] = std::move(window);
  return handle;
}

// An unknown or already released handle is a no-op.
void UeventDeviceWindowHost::DeallocateHWnd(HWND handle) {
  std::shared_ptr<Window> window;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = windows_.find(handle);
    if (it == windows_.end()) return;
    window = std::move(it->second);
    windows_.erase(it);
  }
  // Cleared before the join, so closures already queued return without calling the procedure.
  window->alive = false;
  // Joined outside the lock: the listener may be waiting for it to deliver.
  window->listener.reset();
}

std::shared_ptr<UeventDeviceWindowHost::Window> UeventDeviceWindowHost::Find(
    HWND handle) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = windows_.find(handle);
  return it == windows_.end() ? nullptr : it->second;
}

// Flags and the exact filter bytes are checked first: a 16-byte prefix or one flipped GUID bit
// gives false. Find runs before taking mu_ because it locks mu_ itself and std::mutex is not
// recursive. Creating the listener under mu_ keeps concurrent registrations to one socket.
bool UeventDeviceWindowHost::RegisterDeviceNotification(
    HWND handle, std::span<const uint8_t> filter, uint32_t flags) {
  const std::array<uint8_t, kFilterSize> usb = UsbDeviceInterfaceFilter();
  if (flags != DEVICE_NOTIFY_WINDOW_HANDLE ||
      !std::equal(filter.begin(), filter.end(), usb.begin(), usb.end())) {
    return false;
  }
  std::shared_ptr<Window> window = Find(handle);
  if (window == nullptr) return false;
  // Without kernel listening, a known window succeeds and events come only through DeliverUevent.
  if (!listen_to_kernel_) return true;
  std::lock_guard<std::mutex> lock(mu_);
  if (window->listener != nullptr) return true;
  auto socket = platform::UeventSocket::Open();
  if (!socket.ok()) return false;
  window->listener =
      std::make_unique<Listener>(this, handle, std::move(socket.value()));
  return true;
}

// Every other message gets 0.
int64_t UeventDeviceWindowHost::DefWindowProc(HWND, const TMessage&) {
  return 0;
}

void UeventDeviceWindowHost::HandleException(const std::exception& e) {
  platform::GetHostUi().MessageBox(e.what(), ApplicationTitle(),
                                   platform::MB_OK | platform::MB_ICONERROR);
}

// Runs on the caller's thread, the listener's or any other. A message that UsbEventOfMessage maps
// to kNone returns false before the window is looked up.
bool UeventDeviceWindowHost::DeliverUevent(HWND handle,
                                           std::span<const char> message) {
  const internal::UsbDeviceEvent event = internal::UsbEventOfMessage(message);
  if (event == internal::UsbDeviceEvent::kNone) return false;
  std::shared_ptr<Window> window = Find(handle);
  if (window == nullptr) return false;
  // Anything here that is not kArrival becomes DBT_DEVICEREMOVECOMPLETE.
  const uint32_t wparam = event == internal::UsbDeviceEvent::kArrival
                              ? DBT_DEVICEARRIVAL
                              : DBT_DEVICEREMOVECOMPLETE;
  // The closure owns a shared_ptr, so the Window outlives its map entry until the closure has run;
  // the return value is whatever Post reports.
  return window->queue->Post([window, wparam] {
    if (!window->alive) return;
    // The broadcast header of a device interface.
    std::array<uint8_t, kBroadcastHeaderSize> header{};
    platform::StoreLe32(&header[0], kBroadcastHeaderSize);
    platform::StoreLe32(&header[kBroadcastDeviceTypeOffset],
                        DBT_DEVTYP_DEVICEINTERFACE);
    TMessage message;
    message.Msg = WM_DEVICECHANGE;
    message.WParam = wparam;
    // The span points at the closure's local header, valid only while proc runs.
    message.LParam = header;
    window->proc(message);
  });
}

DeviceWindowHost& DefaultDeviceWindowHost() {
  // Constructed on the first call; the static initialisation runs once even with concurrent
  // callers.
  static UeventDeviceWindowHost* host =
      platform::KeepUntilUnload(new UeventDeviceWindowHost());
  return *host;
}

TComponentUSB::TComponentUSB(platform::TComponent* AOwner,
                             DeviceWindowHost* host)
    : platform::TComponent(AOwner),
      host_(host != nullptr ? host : &DefaultDeviceWindowHost()) {
  // The lambda captures this, so the window must be released before the component is gone, which
  // the destructor does.
  FWindowHandle = host_->AllocateHWnd([this](TMessage& m) { WndProc(m); });
  // The result is ignored; calling RegisterUSBNotification again on the uevent host returns true
  // without a second listener.
  RegisterUSBNotification();
}

TComponentUSB::~TComponentUSB() {
  // No message may reach the handlers once the descendant is gone.
  host_->DeallocateHWnd(FWindowHandle);
}

bool TComponentUSB::RegisterUSBNotification() {
  const std::array<uint8_t, kFilterSize> filter = UsbDeviceInterfaceFilter();
  return host_->RegisterDeviceNotification(FWindowHandle, filter,
                                           DEVICE_NOTIFY_WINDOW_HANDLE);
}

void TComponentUSB::WndProc(TMessage& Msg) {
  if (Msg.Msg == WM_DEVICECHANGE) {
    try {
      WMDeviceChange(Msg);
    } catch (const std::exception& e) {
      host_->HandleException(e);
    } catch (...) {
      // A non-std exception is reported through a runtime_error with the fixed text.
      host_->HandleException(std::runtime_error(kUnknownHandlerException));
    }
    return;
  }
  Msg.Result = host_->DefWindowProc(FWindowHandle, Msg);
}

void TComponentUSB::WMDeviceChange(TMessage& Msg) {
  if (Msg.WParam != DBT_DEVICEARRIVAL &&
      Msg.WParam != DBT_DEVICEREMOVECOMPLETE) {
    return;
  }
  // The header is read only for these two notifications, and only as far as
  // it reaches.
  if (Msg.LParam.size() < kBroadcastDeviceTypeOffset + 4) return;
  // The device type is read little-endian from bytes 4 to 7; a volume header (type 2) stops here.
  if (platform::LoadLe32(&Msg.LParam[kBroadcastDeviceTypeOffset]) !=
      DBT_DEVTYP_DEVICEINTERFACE) {
    return;
  }
  const TNotifyEvent& event =
      Msg.WParam == DBT_DEVICEARRIVAL ? on_arrival_ : on_remove_;
  // An unset handler is skipped, so unhandled events do nothing.
  if (event) event(this);
}

}  // namespace framework
