// Service control on Linux: the service manager calls of the service-control
// unit (lib_service.h) carried out by systemd's systemctl program, found on
// the PATH at each manager open and run without a shell (an argument
// vector; every run bounded by kSystemctlTimeoutMs).
//
//   manager open      systemctl is on the PATH (nothing runs)
//   service open      "show --property=LoadState -- UNIT": "not-found" is
//                     ERROR_SERVICE_DOES_NOT_EXIST, any other state opens
//   status            "show --property=ActiveState": active and reloading
//                     4 (running), activating 2 (start pending),
//                     deactivating 3 (stop pending), inactive and failed 1
//                     (stopped); any other state is a failed query
//   binary path       the command line of the unit's ExecStart ("show
//                     --property=ExecStart", its argv[] field)
//   create            writes UNIT into the unit folder (a setting):
//                     Description = the display name, ExecStart = the binary
//                     path, WantedBy=multi-user.target; then "daemon-reload"
//                     and, for SERVICE_AUTO_START, "enable" (started at
//                     boot). A failure after the file was written removes it
//                     again.
//   delete            only a unit whose file lies in the unit folder:
//                     "disable", the file removed, "daemon-reload"
//   can delete        the unit's file lies in the unit folder ("show
//                     --property=FragmentPath"), asked before a removal
//   can create        the name, display name and binary path pass the
//                     checks below, asked before a reinstall
//   start / stop      "start --no-block" / "stop --no-block": the request,
//                     without waiting for the service
//
// UNIT is the service name followed by ".service" (a name that already ends
// so is used as it is). Names are checked before use (IsValidServiceName):
// nothing that could be read as an option or a path reaches systemctl or
// the file system. The display name and the binary path become lines of the
// unit file: control characters (which would start new lines) and a
// trailing backslash (which would join the next line) are refused, '%'
// (specifiers) is doubled, and in ExecStart '$' (variables) is doubled;
// the binary path must be absolute ("/..." or a quoted "\"/...\"") and
// hold no backslash (escape sequences). Texts are ANSI on our side and
// UTF-8 in systemd's.
//
// Cannot be had on Linux: the interactive-service flag (services have no
// desktop to interact with), so the service type is not used beyond that.
#ifndef FRAMEWORK_SYSTEMD_SERVICE_H_
#define FRAMEWORK_SYSTEMD_SERVICE_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "framework/lib_service.h"
#include "platform/os/env.h"

namespace framework {

inline constexpr uint32_t ERROR_ACCESS_DENIED = 5;
inline constexpr uint32_t ERROR_INVALID_HANDLE = 6;
inline constexpr uint32_t ERROR_GEN_FAILURE = 31;
inline constexpr uint32_t ERROR_INVALID_PARAMETER = 87;
inline constexpr uint32_t ERROR_INVALID_NAME = 123;
inline constexpr uint32_t ERROR_SERVICE_EXISTS = 1073;

inline constexpr char kSystemctl[] = "systemctl";
inline constexpr int32_t kSystemctlTimeoutMs = 60000;
inline constexpr char kDefaultServiceUnitFolder[] = "/etc/systemd/system/";

// The folder new unit files are written to (and the only one units are
// deleted from). Process-wide, thread-safe; kDefaultServiceUnitFolder until
// set.
std::string ServiceUnitFolder();
void SetServiceUnitFolder(const std::string& folder);

// True when Name can name a systemd service: ASCII letters, digits and
// ":_.-@" only (no path separator, no blank), not starting with '-' or '.'
// (no option, no hidden or relative name), without "..", not ending with
// '@', and its unit name at most 255 characters.
bool IsValidServiceName(const std::string& Name);
// Name followed by ".service" unless it already ends so.
std::string ServiceUnitName(const std::string& Name);

class SystemdServiceControl : public ServiceControlApi {
 public:
  // env (default: platform::Env::Default()) carries the unit files.
  explicit SystemdServiceControl(platform::Env* env = nullptr);

  SC_HANDLE OpenSCManager(uint32_t desired_access) override;
  SC_HANDLE OpenService(SC_HANDLE manager, const std::string& name,
                        uint32_t desired_access) override;
  // The error of this thread's last failed call.
  uint32_t GetLastError() override;
  bool QueryServiceStatus(SC_HANDLE service, int32_t* current_state) override;
  bool QueryServiceBinaryPath(SC_HANDLE service, std::string* path) override;
  SC_HANDLE CreateService(SC_HANDLE manager, const std::string& name,
                          const std::string& display_name,
                          uint32_t desired_access, uint32_t service_type,
                          uint32_t start_type, uint32_t error_control,
                          const std::string& binary_path) override;
  bool DeleteService(SC_HANDLE service) override;
  bool CanDeleteService(SC_HANDLE service) override;
  bool CanCreateService(const std::string& name,
                        const std::string& display_name,
                        const std::string& binary_path) override;
  bool StartService(SC_HANDLE service) override;
  bool ControlService(SC_HANDLE service, uint32_t control) override;
  bool CloseServiceHandle(SC_HANDLE handle) override;
  void Sleep(uint32_t milliseconds) override;

 private:
  struct Handle {
    std::string systemctl;  // the program's path
    std::string unit;       // "" for the manager
  };
  bool Find(SC_HANDLE handle, bool service, Handle* out);
  SC_HANDLE Add(Handle handle);
  // Runs systemctl with args; true when it exits with 0 (its standard
  // output in *out), else false with the last error set.
  bool Run(const std::string& systemctl, const std::vector<std::string>& args,
           std::string* out = nullptr);
  // The value of property of unit ("show --property=..."); false when
  // systemctl fails or does not print it.
  bool Show(const Handle& h, const std::string& property, std::string* value);
  std::string UnitPath(const std::string& unit) const;
  // True when the unit of service h has its file in the unit folder (so it
  // is ours to remove), with that file's path; false with the last error
  // set otherwise.
  bool OwnUnit(const Handle& h, std::string* path);

  platform::Env* env_;
  std::mutex mu_;
  std::map<SC_HANDLE, Handle> handles_;
  SC_HANDLE next_ = 0;
};

}  // namespace framework

#endif  // FRAMEWORK_SYSTEMD_SERVICE_H_
