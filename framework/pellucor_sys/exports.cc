#include "framework/pellucor_sys/exports.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/app_message_box.h"
#include "framework/lib_service.h"
#include "framework/service_intf.h"
#include "platform/library_lifetime.h"

namespace {

std::string Arg(const char* s) {
  return s != nullptr ? std::string(s) : std::string();
}

// The library carries the registration of the web-service interface; it is
// made when the library is loaded. Unloading frees the process-wide
// objects the library made (see platform/library_lifetime.h).
__attribute__((init_priority(101))) platform::LibraryLifetime lifetime(
    [] { framework::EnsureIServiceRegistered(); }, nullptr);

}  // namespace

uint8_t ServiceExists(const char* Name) {
  return framework::ServiceExists(Arg(Name)) ? 1 : 0;
}

int32_t GetServiceState(const char* Name) {
  return framework::GetServiceState(Arg(Name));
}

int32_t GetServiceBinaryPath(const char* Name, char* Buffer,
                             int32_t BufferSize) {
  const std::string path = framework::GetServiceBinaryPath(Arg(Name));
  if (Buffer != nullptr && BufferSize > 0) {
    const size_t n = std::min(path.size(), static_cast<size_t>(BufferSize) - 1);
    std::memcpy(Buffer, path.data(), n);
    Buffer[n] = '\0';
  }
  return static_cast<int32_t>(std::min<size_t>(path.size(), INT32_MAX));
}

uint8_t InstallService(const char* Name, const char* DisplayName,
                       const char* BinaryPath) {
  return framework::InstallService(Arg(Name), Arg(DisplayName), Arg(BinaryPath))
             ? 1
             : 0;
}

uint8_t UninstallService(const char* Name) {
  return framework::UninstallService(Arg(Name)) ? 1 : 0;
}

uint8_t StartServiceByName(const char* Name) {
  return framework::StartServiceByName(Arg(Name)) ? 1 : 0;
}

uint8_t StopServiceByName(const char* Name) {
  return framework::StopServiceByName(Arg(Name)) ? 1 : 0;
}

uint8_t RestartServiceByName(const char* Name) {
  return framework::RestartServiceByName(Arg(Name)) ? 1 : 0;
}

int32_t AppMessageBox(const char* Text, int32_t Flags) {
  return framework::AppMessageBox(Arg(Text), Flags);
}
