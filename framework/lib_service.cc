/*
 * Implements name-based service control over a replaceable ServiceControlApi, with a
 * systemd-backed default. Every operation opens the manager and the service through OpenedService,
 * a scope object that sorts the outcome into open, missing or failed and closes both handles when
 * it is destroyed. Operations built from several steps close their probe handles before calling
 * another public function, and reopen the service afterwards. Install and uninstall ask
 * CanCreateService and CanDeleteService before anything is stopped or deleted.
 */
#include "framework/lib_service.h"

#include "framework/systemd_service.h"
#include "platform/base/library_lifetime.h"
#include "platform/text/string_utils.h"

namespace framework {
namespace {

ServiceControlApi* installed_api = nullptr;

enum class Presence { kOpen, kMissing, kFailed };

// The manager and the service opened with full access; both closed on
// every exit path.
class OpenedService {
 public:
  // presence_ stays kFailed unless the service opens (kOpen) or the open fails with exactly
  // ERROR_SERVICE_DOES_NOT_EXIST (kMissing). A manager that fails to open, or any other error,
  // counts as failure.
  explicit OpenedService(const std::string& name)
      : api_(GetServiceControlApi()) {
    manager_ = api_.OpenSCManager(SC_MANAGER_ALL_ACCESS);
    if (manager_ == 0) return;
    service_ = api_.OpenService(manager_, name, SERVICE_ALL_ACCESS);
    if (service_ != 0) {
      presence_ = Presence::kOpen;
    } else if (api_.GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) {
      presence_ = Presence::kMissing;
    }
  }
  // The service handle is closed before the manager handle, the reverse of the order they were
  // opened.
  ~OpenedService() {
    if (service_ != 0) api_.CloseServiceHandle(service_);
    if (manager_ != 0) api_.CloseServiceHandle(manager_);
  }
  OpenedService(const OpenedService&) = delete;
  OpenedService& operator=(const OpenedService&) = delete;

  Presence presence() const { return presence_; }
  SC_HANDLE manager() const { return manager_; }
  SC_HANDLE service() const { return service_; }

 private:
  ServiceControlApi& api_;
  SC_HANDLE manager_ = 0;
  SC_HANDLE service_ = 0;
  Presence presence_ = Presence::kFailed;
};

// Whether the existing service Name may be removed: it opens and the
// manager would take its deletion.
bool CanRemove(const std::string& Name) {
  OpenedService s(Name);
  return s.presence() == Presence::kOpen &&
         GetServiceControlApi().CanDeleteService(s.service());
}

}  // namespace

ServiceControlApi& GetServiceControlApi() {
  // The default object is kept until unload. An installed API is not owned and is only used while
  // it is set.
  static SystemdServiceControl* systemd =
      platform::KeepUntilUnload(new SystemdServiceControl());
  return installed_api != nullptr ? *installed_api : *systemd;
}

ServiceControlApi* SetServiceControlApi(ServiceControlApi* api) {
  ServiceControlApi* previous = installed_api;
  installed_api = api;
  return previous;
}

bool ServiceExists(const std::string& Name) {
  return OpenedService(Name).presence() == Presence::kOpen;
}

int32_t GetServiceState(const std::string& Name) {
  OpenedService s(Name);
  if (s.presence() != Presence::kOpen) return 0;
  ServiceControlApi& api = GetServiceControlApi();
  int32_t state = 0;
  // With kStatePolls at 10 there are at most 11 queries and 10 sleeps. Ten START_PENDING answers
  // followed by RUNNING give RUNNING. Eleven pending answers give 0.
  for (int sleeps = 0;; ++sleeps) {
    if (!api.QueryServiceStatus(s.service(), &state)) return 0;
    if (state != SERVICE_START_PENDING && state != SERVICE_STOP_PENDING)
      return state;
    if (sleeps == kStatePolls) return 0;
    api.Sleep(kStatePollMs);
  }
}

std::string GetServiceBinaryPath(const std::string& Name) {
  OpenedService s(Name);
  if (s.presence() != Presence::kOpen) return std::string();
  std::string path;
  if (!GetServiceControlApi().QueryServiceBinaryPath(s.service(), &path)) {
    return std::string();
  }
  return path;
}

bool InstallService(const std::string& Name, const std::string& DisplayName,
                    const std::string& BinaryPath) {
  // The probe's handles are closed in this inner scope before GetServiceBinaryPath and
  // UninstallService open their own.
  Presence presence;
  {
    OpenedService s(Name);
    presence = s.presence();
  }
  if (presence == Presence::kFailed) return false;
  ServiceControlApi& api = GetServiceControlApi();
  if (presence == Presence::kOpen) {
    // SameText ignores case, so a path that differs only in letter case counts as already
    // installed and nothing is changed.
    if (platform::SameText(GetServiceBinaryPath(Name), BinaryPath)) return true;
    // A reinstall the manager would refuse leaves the old service running.
    if (!api.CanCreateService(Name, DisplayName, BinaryPath) ||
        !CanRemove(Name)) {
      return false;
    }
    // The old service is stopped and deleted before the new one is created under the same name.
    UninstallService(Name);
  }
  // A separate manager handle is needed because OpenedService only opens existing services. The
  // created handle is closed at once, since only success is reported.
  const SC_HANDLE manager = api.OpenSCManager(SC_MANAGER_ALL_ACCESS);
  if (manager == 0) return false;
  const SC_HANDLE created =
      api.CreateService(manager, Name, DisplayName, SERVICE_ALL_ACCESS,
                        SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS,
                        SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, BinaryPath);
  if (created != 0) api.CloseServiceHandle(created);
  api.CloseServiceHandle(manager);
  return created != 0;
}

bool UninstallService(const std::string& Name) {
  {
    OpenedService s(Name);
    if (s.presence() == Presence::kMissing) return true;
    if (s.presence() == Presence::kFailed) return false;
    // A deletion the manager would refuse leaves the service running.
    if (!GetServiceControlApi().CanDeleteService(s.service())) return false;
  }
  // After the stop the service is opened again. If it has disappeared meanwhile, uninstalling
  // counts as done.
  StopServiceByName(Name);
  OpenedService s(Name);
  if (s.presence() == Presence::kMissing) return true;
  if (s.presence() == Presence::kFailed) return false;
  return GetServiceControlApi().DeleteService(s.service());
}

bool StartServiceByName(const std::string& Name) {
  {
    OpenedService s(Name);
    if (s.presence() != Presence::kOpen) return false;
  }
  // GetServiceState waits through pending states. A service still pending when the wait ends reads
  // as 0 and is sent a start request.
  if (GetServiceState(Name) == SERVICE_RUNNING) return true;
  OpenedService s(Name);
  if (s.presence() != Presence::kOpen) return false;
  return GetServiceControlApi().StartService(s.service());
}

bool StopServiceByName(const std::string& Name) {
  {
    OpenedService s(Name);
    if (s.presence() == Presence::kMissing) return true;
    if (s.presence() == Presence::kFailed) return false;
  }
  // A service that is still pending after the wait reads as 0 here and is sent the stop control.
  if (GetServiceState(Name) == SERVICE_STOPPED) return true;
  OpenedService s(Name);
  if (s.presence() == Presence::kMissing) return true;
  if (s.presence() == Presence::kFailed) return false;
  return GetServiceControlApi().ControlService(s.service(),
                                               SERVICE_CONTROL_STOP);
}

bool RestartServiceByName(const std::string& Name) {
  // The stop does not wait, but StartServiceByName's state query does. A stopping service
  // therefore gets its start request only once it reads STOPPED, or once the wait ends.
  if (!StopServiceByName(Name)) return false;
  return StartServiceByName(Name);
}

}  // namespace framework
