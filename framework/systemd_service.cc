/*
 * Carries out the service-control API by running systemctl for each request and by writing unit
 * files into a process-wide folder. OpenSCManager and OpenService hand out integer handles from a
 * mutex-guarded map; each handle holds the systemctl path and, for a service, its unit name. Every
 * later call resolves its handle through Find before it acts. Names and texts pass
 * IsValidServiceName, UnitValue and ExecStartValue before any program runs or file is written, and
 * property reads go through Show and ShowValue. Failures return false or 0 and set a per-thread
 * code that GetLastError reports.
 */
#include "framework/systemd_service.h"

#include <chrono>
#include <thread>
#include <utility>

#include "framework/internal/text_setting.h"
#include "platform/base/library_lifetime.h"
#include "platform/os/process.h"
#include "platform/text/ansi_text.h"

namespace framework {

namespace {

// Kept per thread, so concurrent callers each see their own last failure; a success leaves it
// unchanged.
thread_local uint32_t last_error = 0;

// Lets a failure path set the error and return false in one statement.
bool Fail(uint32_t code) {
  last_error = code;
  return false;
}

// Created once on first use by a function-local static and kept until unload rather than destroyed
// with other statics.
internal::TextSetting& Folder() {
  static auto* folder = platform::KeepUntilUnload(
      new internal::TextSetting(kDefaultServiceUnitFolder));
  return *folder;
}

constexpr char kUnitSuffix[] = ".service";

// A unit file value from an ANSI text: UTF-8, no control character, no
// trailing backslash, '%' doubled and, for command lines, '$' doubled.
bool UnitValue(const std::string& ansi, bool command, std::string* out) {
  platform::Result<std::string> utf8 = platform::AnsiToUtf8(ansi);
  if (!utf8.ok()) return false;
  out->clear();
  for (char c : utf8.value()) {
    const unsigned char u = static_cast<unsigned char>(c);
    // Control bytes such as '\n' would start a new unit-file line; bytes 0x80 and up pass, so
    // multibyte UTF-8 text survives.
    if (u < 0x20 || u == 0x7F) return false;
    // Doubling: "100%" becomes "100%%"; with command set, "$HOME" also becomes "$$HOME".
    if (c == '%' || (command && c == '$')) out->push_back(c);
    out->push_back(c);
  }
  // An empty value is allowed; otherwise a final backslash fails, e.g. "D\".
  return out->empty() || out->back() != '\\';
}

// The binary path as an ExecStart command line (see the header).
bool ExecStartValue(const std::string& ansi, std::string* out) {
  // The escaping runs first, so the checks below see the doubled text.
  if (!UnitValue(ansi, true, out)) return false;
  if (out->find('\\') != std::string::npos) return false;
  // Only a bare absolute path or a quoted one passes; "svc", "-/usr/bin/svc" and "@/usr/bin/svc"
  // fail here.
  if (!out->starts_with("/") && !out->starts_with("\"/")) return false;
  // A lone ";" separates commands in some systemd versions.
  size_t start = 0;
  for (;;) {
    // Splits on single spaces; at the last token end is npos and substr takes the rest. For
    // "/usr/bin/svc ; /bin/evil" the second token is ";" and the value is refused.
    const size_t end = out->find(' ', start);
    if (out->substr(start, end - start) == ";") return false;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

// The line "property=value" of a "systemctl show" output.
bool ShowValue(const std::string& output, const std::string& property,
               std::string* value) {
  // Matches only at a line start, so the first "LoadState=" line gives the value, which may be
  // empty.
  const std::string key = property + "=";
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    // A last line without '\n' still counts; start then passes the end and the loop stops.
    if (end == std::string::npos) end = output.size();
    if (output.compare(start, key.size(), key) == 0) {
      *value = output.substr(start + key.size(), end - start - key.size());
      return true;
    }
    start = end + 1;
  }
  return false;
}

// The command line of an ExecStart value:
//   { path=/usr/bin/x ; argv[]=/usr/bin/x -a ; ignore_errors=no ; ... }
bool CommandLineOf(const std::string& exec_start, std::string* command) {
  // A unit without ExecStart shows an empty value, reported as an empty command line rather than a
  // failure.
  if (exec_start.empty()) {
    command->clear();
    return true;
  }
  constexpr std::string_view kArgv = " ; argv[]=";
  constexpr std::string_view kEnd = " ; ignore_errors=";
  // For "{ path=/usr/bin/x ; argv[]=/usr/bin/x -a ; ignore_errors=no ; ... }" the text between the
  // two markers is "/usr/bin/x -a".
  const size_t argv = exec_start.find(kArgv);
  if (argv == std::string::npos) return false;
  const size_t start = argv + kArgv.size();
  const size_t end = exec_start.find(kEnd, start);
  if (end == std::string::npos) return false;
  *command = exec_start.substr(start, end - start);
  return true;
}

// The unit file's Description and ExecStart values of a new service; false
// with the last error set for a name or text a unit file cannot carry.
bool NewUnitValues(const std::string& name, const std::string& display_name,
                   const std::string& binary_path, std::string* description,
                   std::string* exec_start) {
  // The name is checked first, so a bad name reports ERROR_INVALID_NAME even when the texts are
  // bad as well.
  if (!IsValidServiceName(name)) return Fail(ERROR_INVALID_NAME);
  if (!UnitValue(display_name, false, description) ||
      !ExecStartValue(binary_path, exec_start)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  return true;
}

}  // namespace

std::string ServiceUnitFolder() { return Folder().Get(); }

void SetServiceUnitFolder(const std::string& folder) { Folder().Set(folder); }

bool IsValidServiceName(const std::string& Name) {
  // The length limit applies to the unit name: a 248-character name gains ".service" and reaches
  // 256, which fails.
  if (Name.empty() || Name.front() == '-' || Name.front() == '.' ||
      Name.back() == '@' || Name.find("..") != std::string::npos ||
      ServiceUnitName(Name).size() > 255) {
    return false;
  }
  // Any byte outside these ranges fails, including every non-ASCII byte.
  for (char c : Name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    (c >= '0' && c <= '9') || c == ':' || c == '_' ||
                    c == '.' || c == '-' || c == '@';
    if (!ok) return false;
  }
  return true;
}

std::string ServiceUnitName(const std::string& Name) {
  // "ssh.service" stays as it is; "Svc" becomes "Svc.service".
  return Name.ends_with(kUnitSuffix) ? Name : Name + kUnitSuffix;
}

SystemdServiceControl::SystemdServiceControl(platform::Env* env)
    : env_(env != nullptr ? env : platform::Env::Default()) {}

// Handles count up from 1, so 0 stays free as the failure value of the SC_HANDLE calls.
SC_HANDLE SystemdServiceControl::Add(Handle handle) {
  std::lock_guard<std::mutex> lock(mu_);
  handles_[++next_] = std::move(handle);
  return next_;
}

// A manager handle has an empty unit and a service handle a non-empty one; the wrong kind fails
// like an unknown handle. The entry is copied out, so systemctl runs later without mu_ held.
bool SystemdServiceControl::Find(SC_HANDLE handle, bool service, Handle* out) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = handles_.find(handle);
  if (it == handles_.end() || it->second.unit.empty() == service) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  *out = it->second;
  return true;
}

bool SystemdServiceControl::Run(const std::string& systemctl,
                                const std::vector<std::string>& args,
                                std::string* out) {
  // Runs the path found at manager open, with an argument vector and no shell; a failure to run
  // gives ERROR_GEN_FAILURE.
  platform::Result<platform::ProgramOutput> run =
      platform::RunProgram(systemctl, args, kSystemctlTimeoutMs);
  if (!run.ok()) return Fail(ERROR_GEN_FAILURE);
  // systemctl exits with 4 when it lacks the rights (LSB "insufficient
  // privileges").
  if (run.value().exit_code != 0) {
    return Fail(run.value().exit_code == 4 ? ERROR_ACCESS_DENIED
                                           : ERROR_GEN_FAILURE);
  }
  // Output is handed back only on success; callers that pass no out need only the exit code.
  if (out != nullptr) *out = std::move(run.value().out);
  return true;
}

bool SystemdServiceControl::Show(const Handle& h, const std::string& property,
                                 std::string* value) {
  std::string out;
  // "--" ends the options, so the unit name cannot be read as one: "show --property=LoadState --
  // Svc.service".
  if (!Run(h.systemctl, {"show", "--property=" + property, "--", h.unit},
           &out)) {
    return false;
  }
  // Exit code 0 without the property's line still counts as a failure.
  if (!ShowValue(out, property, value)) return Fail(ERROR_GEN_FAILURE);
  return true;
}

std::string SystemdServiceControl::UnitPath(const std::string& unit) const {
  std::string folder = ServiceUnitFolder();
  // Adds a missing separator: "/tmp/units" and "Svc.service" give "/tmp/units/Svc.service".
  // OwnUnit compares this exact string with FragmentPath.
  if (!folder.empty() && folder.back() != '/') folder.push_back('/');
  return folder + unit;
}

// Searched at every manager open, so a PATH change takes effect at the next one; without systemctl
// there is no manager handle.
SC_HANDLE SystemdServiceControl::OpenSCManager(uint32_t) {
  platform::Result<std::string> systemctl =
      platform::FindProgramOnPath(kSystemctl);
  if (!systemctl.ok()) {
    last_error = ERROR_CALL_NOT_IMPLEMENTED;
    return 0;
  }
  return Add({systemctl.value(), ""});
}

SC_HANDLE SystemdServiceControl::OpenService(SC_HANDLE manager,
                                             const std::string& name,
                                             uint32_t) {
  Handle m;
  if (!Find(manager, false, &m)) return 0;
  if (!IsValidServiceName(name)) {
    last_error = ERROR_INVALID_NAME;
    return 0;
  }
  Handle service{m.systemctl, ServiceUnitName(name)};
  std::string load_state;
  if (!Show(service, "LoadState", &load_state)) return 0;
  // An empty LoadState counts as "not-found"; any other state, such as "loaded", yields a handle.
  if (load_state == "not-found" || load_state.empty()) {
    last_error = ERROR_SERVICE_DOES_NOT_EXIST;
    return 0;
  }
  return Add(std::move(service));
}

uint32_t SystemdServiceControl::GetLastError() { return last_error; }

bool SystemdServiceControl::QueryServiceStatus(SC_HANDLE service,
                                               int32_t* current_state) {
  Handle h;
  std::string state;
  if (!Find(service, true, &h) || !Show(h, "ActiveState", &state)) {
    return false;
  }
  if (state == "active" || state == "reloading") {
    *current_state = SERVICE_RUNNING;
  } else if (state == "activating") {
    *current_state = SERVICE_START_PENDING;
  } else if (state == "deactivating") {
    *current_state = SERVICE_STOP_PENDING;
  } else if (state == "inactive" || state == "failed") {
    *current_state = SERVICE_STOPPED;
  } else {
    // An unlisted state such as "maintenance" fails instead of being mapped to a guessed code.
    return Fail(ERROR_GEN_FAILURE);
  }
  return true;
}

bool SystemdServiceControl::QueryServiceBinaryPath(SC_HANDLE service,
                                                   std::string* path) {
  Handle h;
  std::string exec_start, command;
  if (!Find(service, true, &h) || !Show(h, "ExecStart", &exec_start)) {
    return false;
  }
  // Only the argv[] part is kept, so the path comes back with its arguments, e.g. "/usr/bin/svc
  // -d".
  if (!CommandLineOf(exec_start, &command)) return Fail(ERROR_GEN_FAILURE);
  platform::Result<std::string> ansi = platform::Utf8ToAnsi(command);
  if (!ansi.ok()) return Fail(ERROR_GEN_FAILURE);
  *path = std::move(ansi.value());
  return true;
}

// Runs the same checks as CreateService without a handle or any systemctl run, so a refusal is
// known before an existing service is touched.
bool SystemdServiceControl::CanCreateService(const std::string& name,
                                             const std::string& display_name,
                                             const std::string& binary_path) {
  std::string description, exec_start;
  return NewUnitValues(name, display_name, binary_path, &description,
                       &exec_start);
}

SC_HANDLE SystemdServiceControl::CreateService(SC_HANDLE manager,
                                               const std::string& name,
                                               const std::string& display_name,
                                               uint32_t, uint32_t,
                                               uint32_t start_type, uint32_t,
                                               const std::string& binary_path) {
  Handle m;
  if (!Find(manager, false, &m)) return 0;
  std::string description, exec_start;
  if (!NewUnitValues(name, display_name, binary_path, &description,
                     &exec_start)) {
    return 0;
  }
  Handle service{m.systemctl, ServiceUnitName(name)};
  // Never over an existing unit, nor over a file systemd has not read yet.
  std::string load_state;
  if (!Show(service, "LoadState", &load_state)) return 0;
  const std::string path = UnitPath(service.unit);
  // Either test refuses: LoadState covers units systemd has loaded from anywhere, FileExists
  // covers this folder's file.
  if ((load_state != "not-found" && !load_state.empty()) ||
      env_->FileExists(path)) {
    last_error = ERROR_SERVICE_EXISTS;
    return 0;
  }
  const std::string unit_file = "[Unit]\nDescription=" + description +
                                "\n\n[Service]\nExecStart=" + exec_start +
                                "\n\n[Install]\nWantedBy=multi-user.target\n";
  // Any write failure is reported as ERROR_ACCESS_DENIED.
  if (!platform::ReplaceFileContents(env_, path, unit_file).ok()) {
    last_error = ERROR_ACCESS_DENIED;
    return 0;
  }
  // Only SERVICE_AUTO_START runs enable, which makes the WantedBy line take effect; other start
  // types leave the unit installed but not enabled.
  if (!Run(m.systemctl, {"daemon-reload"}) ||
      (start_type == SERVICE_AUTO_START &&
       !Run(m.systemctl, {"enable", "--", service.unit}))) {
    // The cleanup runs systemctl again, which may overwrite last_error, so the first failure's
    // code is saved and restored.
    const uint32_t error = last_error;
    // Leave nothing half installed.
    (void)env_->DeleteFile(path);
    Run(m.systemctl, {"daemon-reload"});
    last_error = error;
    return 0;
  }
  return Add(std::move(service));
}

bool SystemdServiceControl::OwnUnit(const Handle& h, std::string* path) {
  std::string fragment;
  if (!Show(h, "FragmentPath", &fragment)) return false;
  // Units installed by packages or elsewhere are not ours to remove.
  *path = UnitPath(h.unit);
  // The comparison is exact, so a unit loaded from "/lib/systemd/system/Svc.service" fails with
  // ERROR_ACCESS_DENIED.
  if (fragment != *path) return Fail(ERROR_ACCESS_DENIED);
  return true;
}

bool SystemdServiceControl::CanDeleteService(SC_HANDLE service) {
  Handle h;
  std::string path;
  // The same ownership test as DeleteService, with nothing changed.
  return Find(service, true, &h) && OwnUnit(h, &path);
}

bool SystemdServiceControl::DeleteService(SC_HANDLE service) {
  Handle h;
  std::string path;
  if (!Find(service, true, &h) || !OwnUnit(h, &path)) return false;
  // A failed disable returns before the file is touched; a failed reload after the deletion is
  // still reported as failure.
  if (!Run(h.systemctl, {"disable", "--", h.unit})) return false;
  if (!env_->DeleteFile(path).ok()) return Fail(ERROR_ACCESS_DENIED);
  return Run(h.systemctl, {"daemon-reload"});
}

bool SystemdServiceControl::StartService(SC_HANDLE service) {
  Handle h;
  // "--no-block" returns once the job is queued, not when the service is up.
  return Find(service, true, &h) &&
         Run(h.systemctl, {"start", "--no-block", "--", h.unit});
}

bool SystemdServiceControl::ControlService(SC_HANDLE service,
                                           uint32_t control) {
  Handle h;
  if (!Find(service, true, &h)) return false;
  // Any control code other than a stop fails without running systemctl.
  if (control != SERVICE_CONTROL_STOP) return Fail(ERROR_INVALID_PARAMETER);
  return Run(h.systemctl, {"stop", "--no-block", "--", h.unit});
}

bool SystemdServiceControl::CloseServiceHandle(SC_HANDLE handle) {
  std::lock_guard<std::mutex> lock(mu_);
  // An unknown or already closed handle fails; closing a manager leaves its service handles
  // usable, since each entry holds its own systemctl path.
  if (handles_.erase(handle) == 0) return Fail(ERROR_INVALID_HANDLE);
  return true;
}

void SystemdServiceControl::Sleep(uint32_t milliseconds) {
  // Blocks only the calling thread.
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace framework
