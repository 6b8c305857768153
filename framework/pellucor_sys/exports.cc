#include "framework/pellucor_sys/exports.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/app_message_box.h"
#include "framework/lib_service.h"
#include "framework/service_intf.h"
#include "platform/base/library_lifetime.h"
#include "platform/os/host_ui.h"

// The values the header names for C hosts are the ones the functions use.
static_assert(PELLUCOR_SERVICE_STOPPED == framework::SERVICE_STOPPED);
static_assert(PELLUCOR_SERVICE_START_PENDING ==
              framework::SERVICE_START_PENDING);
static_assert(PELLUCOR_SERVICE_STOP_PENDING == framework::SERVICE_STOP_PENDING);
static_assert(PELLUCOR_SERVICE_RUNNING == framework::SERVICE_RUNNING);
static_assert(PELLUCOR_MB_OKCANCEL == platform::MB_OKCANCEL);
static_assert(PELLUCOR_MB_ABORTRETRYIGNORE == platform::MB_ABORTRETRYIGNORE);
static_assert(PELLUCOR_MB_YESNOCANCEL == platform::MB_YESNOCANCEL);
static_assert(PELLUCOR_MB_YESNO == platform::MB_YESNO);
static_assert(PELLUCOR_MB_RETRYCANCEL == platform::MB_RETRYCANCEL);
static_assert(PELLUCOR_MB_CANCELTRYCONTINUE == platform::MB_CANCELTRYCONTINUE);
static_assert(PELLUCOR_MB_ICONERROR == platform::MB_ICONERROR);
static_assert(PELLUCOR_MB_ICONQUESTION == platform::MB_ICONQUESTION);
static_assert(PELLUCOR_MB_ICONWARNING == platform::MB_ICONWARNING);
static_assert(PELLUCOR_MB_ICONINFORMATION == platform::MB_ICONINFORMATION);
static_assert(PELLUCOR_MB_DEFBUTTON2 == platform::MB_DEFBUTTON2);
static_assert(PELLUCOR_MB_DEFBUTTON3 == platform::MB_DEFBUTTON3);
static_assert(PELLUCOR_IDOK == platform::IDOK);
static_assert(PELLUCOR_IDCANCEL == platform::IDCANCEL);
static_assert(PELLUCOR_IDABORT == platform::IDABORT);
static_assert(PELLUCOR_IDRETRY == platform::IDRETRY);
static_assert(PELLUCOR_IDIGNORE == platform::IDIGNORE);
static_assert(PELLUCOR_IDYES == platform::IDYES);
static_assert(PELLUCOR_IDNO == platform::IDNO);
static_assert(PELLUCOR_IDTRYAGAIN == platform::IDTRYAGAIN);
static_assert(PELLUCOR_IDCONTINUE == platform::IDCONTINUE);

namespace {

std::string Arg(const char* s) {
  return s != nullptr ? std::string(s) : std::string();
}

// The library carries the registration of the web-service interface; it is
// made when the library is loaded. Unloading frees the process-wide
// objects the library made (see platform/base/library_lifetime.h).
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
