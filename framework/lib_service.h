// Service control by name: whether a service exists, its state and program
// path, installing, removing, starting, stopping and restarting it. Every
// function opens the service manager and the service with full access and
// closes both handles before it returns, also on failure; no function
// raises: failures end in false, 0 or "".
//
// "Does not exist" means the manager opened and reported the service
// missing (ERROR_SERVICE_DOES_NOT_EXIST). A manager or service that cannot
// be opened for another reason (no administrative rights, no service
// manager) is a failure, not absence: then UninstallService and
// StopServiceByName answer false like every other function, instead of
// reporting success for something they could not check.
//
// The service manager belongs to the host system and is reached through
// ServiceControlApi. On Linux the default API is SystemdServiceControl
// (systemd_service.h): systemd services through the systemctl program; where
// systemctl is not on the PATH the manager does not open
// (ERROR_CALL_NOT_IMPLEMENTED) and every function answers false, 0 or "".
#ifndef FRAMEWORK_LIB_SERVICE_H_
#define FRAMEWORK_LIB_SERVICE_H_

#include <cstdint>
#include <string>

namespace framework {

inline constexpr uint32_t SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr uint32_t SERVICE_ALL_ACCESS = 0xF01FF;
inline constexpr uint32_t SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr uint32_t SERVICE_INTERACTIVE_PROCESS = 0x100;
inline constexpr uint32_t SERVICE_AUTO_START = 2;
inline constexpr uint32_t SERVICE_ERROR_NORMAL = 1;
inline constexpr uint32_t SERVICE_CONTROL_STOP = 1;

inline constexpr int32_t SERVICE_STOPPED = 1;
inline constexpr int32_t SERVICE_START_PENDING = 2;
inline constexpr int32_t SERVICE_STOP_PENDING = 3;
inline constexpr int32_t SERVICE_RUNNING = 4;

inline constexpr uint32_t ERROR_CALL_NOT_IMPLEMENTED = 120;
inline constexpr uint32_t ERROR_SERVICE_DOES_NOT_EXIST = 1060;

// Pending states are re-queried every kStatePollMs, at most kStatePolls
// times.
inline constexpr uint32_t kStatePollMs = 500;
inline constexpr int kStatePolls = 10;

using SC_HANDLE = uintptr_t;  // 0: none

// The service control manager of the host system.
class ServiceControlApi {
 public:
  virtual ~ServiceControlApi() = default;
  virtual SC_HANDLE OpenSCManager(uint32_t desired_access) = 0;
  virtual SC_HANDLE OpenService(SC_HANDLE manager, const std::string& name,
                                uint32_t desired_access) = 0;
  // The error of the last failed call.
  virtual uint32_t GetLastError() = 0;
  virtual bool QueryServiceStatus(SC_HANDLE service,
                                  int32_t* current_state) = 0;
  // The program path of the service's configuration (the implementation
  // asks the size first and reads into a buffer of that size, at most
  // 8 KiB).
  virtual bool QueryServiceBinaryPath(SC_HANDLE service, std::string* path) = 0;
  virtual SC_HANDLE CreateService(SC_HANDLE manager, const std::string& name,
                                  const std::string& display_name,
                                  uint32_t desired_access,
                                  uint32_t service_type, uint32_t start_type,
                                  uint32_t error_control,
                                  const std::string& binary_path) = 0;
  virtual bool DeleteService(SC_HANDLE service) = 0;
  // Whether the manager would take these calls, asked before anything is
  // done to an installed service, so that a removal or a reinstall it
  // would refuse leaves the service as it is (not stopped first). True
  // unless the manager knows ahead that it refuses (one that granted full
  // access at the open refuses nothing ahead); a false answer sets the last
  // error the refused call would set.
  virtual bool CanDeleteService(SC_HANDLE /*service*/) { return true; }
  virtual bool CanCreateService(const std::string& /*name*/,
                                const std::string& /*display_name*/,
                                const std::string& /*binary_path*/) {
    return true;
  }
  virtual bool StartService(SC_HANDLE service) = 0;  // no arguments
  virtual bool ControlService(SC_HANDLE service, uint32_t control) = 0;
  virtual bool CloseServiceHandle(SC_HANDLE handle) = 0;
  virtual void Sleep(uint32_t milliseconds) = 0;
};
ServiceControlApi& GetServiceControlApi();
// Installs api (not owned; nullptr restores the default); returns the one
// installed before (nullptr for the default).
ServiceControlApi* SetServiceControlApi(ServiceControlApi* api);

bool ServiceExists(const std::string& Name);
// 0 when the service cannot be opened; else the first state that is not
// pending, waiting up to kStatePolls x kStatePollMs; 0 when still pending
// then or when a query fails.
int32_t GetServiceState(const std::string& Name);
std::string GetServiceBinaryPath(const std::string& Name);
// True without change when the service exists with BinaryPath (ignoring
// case); an existing service with another path is uninstalled first; then
// created (own process, interactive, auto start, normal error control, local
// system account). True when it was created. An existing service that the
// manager would not let be removed, or a new one it would not create, gives
// false before the old one is stopped or removed.
bool InstallService(const std::string& Name, const std::string& DisplayName,
                    const std::string& BinaryPath);
// True when the service does not exist; else stops it and returns whether
// the deletion succeeded. A service the manager would not let be deleted
// gives false before it is stopped.
bool UninstallService(const std::string& Name);
// False when it cannot be opened; true when running; else whether the start
// request succeeded.
bool StartServiceByName(const std::string& Name);
// True when the service does not exist or is stopped; else whether the stop
// control was accepted (without waiting for the stop).
bool StopServiceByName(const std::string& Name);
// Stop, and only when that returned true, start.
bool RestartServiceByName(const std::string& Name);

}  // namespace framework

#endif  // FRAMEWORK_LIB_SERVICE_H_
