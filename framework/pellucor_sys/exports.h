// The entry points of the PellucorSys library: the service-control
// functions and the application message box. Strings are zero-terminated
// ANSI texts (a null pointer reads as ""); Booleans are one byte, 0 or 1.
// Usable from C and C++.
//
// What the functions return:
//   ServiceExists           1 when the service is installed, else 0.
//   GetServiceState         one of PELLUCOR_SERVICE_* below: the first state
//                           that is not pending, waiting up to 5 seconds;
//                           PELLUCOR_SERVICE_UNKNOWN when the service cannot
//                           be opened (it does not exist, or no service
//                           manager answers), a query fails, or it is
//                           still starting or stopping after the wait.
//   GetServiceBinaryPath    the length of the service's program path (see
//                           below); 0 when the service does not exist.
//   InstallService          1 when the service is installed with BinaryPath
//                           afterwards (also when it already was), else 0.
//   UninstallService        1 when the service is not installed afterwards,
//                           else 0.
//   StartServiceByName      1 when the service is running or its start was
//                           requested, else 0.
//   StopServiceByName       1 when the service is not installed, stopped,
//                           or its stop was requested, else 0.
//   RestartServiceByName    1 when the stop and then the start succeeded.
//   AppMessageBox           the PELLUCOR_ID* of the button answered. Flags
//                           are the PELLUCOR_MB_* values, one set of buttons
//                           or'ed with an icon and a default button. With
//                           no screen (always, on this platform) the text is
//                           written to the descriptor named by BL_MESSAGE_FD
//                           when that is set, and the safe answer is
//                           returned: Cancel when there is a Cancel button,
//                           No for Yes/No, Abort for Abort/Retry/Ignore,
//                           else OK.
//
// The services are systemd units, controlled through systemctl.
#ifndef FRAMEWORK_PELLUCOR_SYS_EXPORTS_H_
#define FRAMEWORK_PELLUCOR_SYS_EXPORTS_H_

#include <stdint.h>

#ifdef __cplusplus
#define PELLUCOR_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define PELLUCOR_EXPORT __attribute__((visibility("default")))
#endif

// Service states (GetServiceState).
#define PELLUCOR_SERVICE_UNKNOWN 0
#define PELLUCOR_SERVICE_STOPPED 1
#define PELLUCOR_SERVICE_START_PENDING 2
#define PELLUCOR_SERVICE_STOP_PENDING 3
#define PELLUCOR_SERVICE_RUNNING 4

// Message-box buttons (AppMessageBox Flags).
#define PELLUCOR_MB_OK 0x0
#define PELLUCOR_MB_OKCANCEL 0x1
#define PELLUCOR_MB_ABORTRETRYIGNORE 0x2
#define PELLUCOR_MB_YESNOCANCEL 0x3
#define PELLUCOR_MB_YESNO 0x4
#define PELLUCOR_MB_RETRYCANCEL 0x5
#define PELLUCOR_MB_CANCELTRYCONTINUE 0x6
// Icons.
#define PELLUCOR_MB_ICONERROR 0x10
#define PELLUCOR_MB_ICONQUESTION 0x20
#define PELLUCOR_MB_ICONWARNING 0x30
#define PELLUCOR_MB_ICONINFORMATION 0x40
// Default buttons.
#define PELLUCOR_MB_DEFBUTTON1 0x000
#define PELLUCOR_MB_DEFBUTTON2 0x100
#define PELLUCOR_MB_DEFBUTTON3 0x200

// Message-box answers (AppMessageBox result).
#define PELLUCOR_IDOK 1
#define PELLUCOR_IDCANCEL 2
#define PELLUCOR_IDABORT 3
#define PELLUCOR_IDRETRY 4
#define PELLUCOR_IDIGNORE 5
#define PELLUCOR_IDYES 6
#define PELLUCOR_IDNO 7
#define PELLUCOR_IDTRYAGAIN 10
#define PELLUCOR_IDCONTINUE 11

PELLUCOR_EXPORT uint8_t ServiceExists(const char* Name);
PELLUCOR_EXPORT int32_t GetServiceState(const char* Name);
// Writes the program path into Buffer (at most BufferSize - 1 bytes and a
// zero byte; nothing when Buffer is null or BufferSize < 1) and returns the
// path's full length, so a caller can retry with a larger buffer. "" (0)
// when the service does not exist.
PELLUCOR_EXPORT int32_t GetServiceBinaryPath(const char* Name, char* Buffer,
                                             int32_t BufferSize);
PELLUCOR_EXPORT uint8_t InstallService(const char* Name,
                                       const char* DisplayName,
                                       const char* BinaryPath);
PELLUCOR_EXPORT uint8_t UninstallService(const char* Name);
PELLUCOR_EXPORT uint8_t StartServiceByName(const char* Name);
PELLUCOR_EXPORT uint8_t StopServiceByName(const char* Name);
PELLUCOR_EXPORT uint8_t RestartServiceByName(const char* Name);
PELLUCOR_EXPORT int32_t AppMessageBox(const char* Text, int32_t Flags);

#endif  // FRAMEWORK_PELLUCOR_SYS_EXPORTS_H_
