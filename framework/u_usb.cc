#include "framework/u_usb.h"

#include <atomic>

#include "framework/app_message_box.h"
#include "platform/host_ui.h"

namespace framework {
namespace {

void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
void PutU16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
uint32_t GetU32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 |
         uint32_t{p[3]} << 24;
}

// No device notifications on this platform: windows are plain numbers that
// never receive a message.
class NoDeviceWindowHost : public DeviceWindowHost {
 public:
  HWND AllocateHWnd(std::function<void(TMessage&)>) override { return ++next_; }
  void DeallocateHWnd(HWND) override {}
  bool RegisterDeviceNotification(HWND, std::span<const uint8_t>,
                                  uint32_t) override {
    return false;
  }
  int64_t DefWindowProc(HWND, const TMessage&) override { return 0; }
  void HandleException(const std::exception& e) override {
    platform::GetHostUi().MessageBox(e.what(), ApplicationTitle(),
                                     platform::MB_OK | platform::MB_ICONERROR);
  }

 private:
  std::atomic<HWND> next_{0};
};

}  // namespace

std::array<uint8_t, kFilterSize> UsbDeviceInterfaceFilter() {
  std::array<uint8_t, kFilterSize> f{};
  PutU32(&f[0], kFilterSize);
  PutU32(&f[kFilterDeviceTypeOffset], DBT_DEVTYP_DEVICEINTERFACE);
  PutU32(&f[kFilterReservedOffset], 0);
  const TGUID& g = GUID_DEVINTERFACE_USB_DEVICE;
  PutU32(&f[kFilterClassGuidOffset], g.D1);
  PutU16(&f[kFilterClassGuidOffset + 4], g.D2);
  PutU16(&f[kFilterClassGuidOffset + 6], g.D3);
  for (size_t i = 0; i < 8; ++i) f[kFilterClassGuidOffset + 8 + i] = g.D4[i];
  return f;  // the name stays empty
}

DeviceWindowHost& DefaultDeviceWindowHost() {
  static NoDeviceWindowHost* host = new NoDeviceWindowHost();
  return *host;
}

TComponentUSB::TComponentUSB(platform::TComponent* AOwner,
                             DeviceWindowHost* host)
    : platform::TComponent(AOwner),
      host_(host != nullptr ? host : &DefaultDeviceWindowHost()) {
  FWindowHandle = host_->AllocateHWnd([this](TMessage& m) { WndProc(m); });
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
  if (GetU32(&Msg.LParam[kBroadcastDeviceTypeOffset]) !=
      DBT_DEVTYP_DEVICEINTERFACE) {
    return;
  }
  const TNotifyEvent& event =
      Msg.WParam == DBT_DEVICEARRIVAL ? on_arrival_ : on_remove_;
  if (event) event(this);
}

}  // namespace framework
