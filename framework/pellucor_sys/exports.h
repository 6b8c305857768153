// The entry points of the PellucorSys library: the service-control
// functions and the application message box. Strings are zero-terminated
// ANSI texts (a null pointer reads as ""); Booleans are one byte, 0 or 1.
// Usable from C and C++.
#ifndef FRAMEWORK_PELLUCOR_SYS_EXPORTS_H_
#define FRAMEWORK_PELLUCOR_SYS_EXPORTS_H_

#include <stdint.h>

#ifdef __cplusplus
#define PELLUCOR_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define PELLUCOR_EXPORT __attribute__((visibility("default")))
#endif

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
