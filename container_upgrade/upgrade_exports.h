// The work behind Barrowlift's three entry points (see barrowlift.h for the
// calling form): argument checks, dispatch on the version arguments and the
// flag, the cursor, and the clean-up around each call. Every call creates
// its data module, runs one upgrade and frees the module before it returns;
// no exception leaves these functions (a failure gives the result 0 and the
// exception's message is shown through the HostUi as an error box, which
// the headless default does not show).
#ifndef CONTAINER_UPGRADE_UPGRADE_EXPORTS_H_
#define CONTAINER_UPGRADE_UPGRADE_EXPORTS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "platform/os/env.h"

namespace container_upgrade {

// The source versions the project upgrade accepts (it writes only
// kProjectHeaderVersion).
bool IsHandledSourceVersion(int32_t source_version);

// The file name of an export call, given as a short string (a length
// byte, then that many bytes; null reads as the empty name): its bytes, or
// nullopt when it holds a zero byte (the file system would take a shorter
// name than the one given).
std::optional<std::string> FileNameArgument(const unsigned char* file_name);

// Caption of the error box that shows why a call failed.
inline constexpr char kErrorCaption[] = "Barrowlift";

void ExportBarrowlift140(platform::Env* env, int32_t target_version,
                         int32_t source_version, const unsigned char* file_name,
                         uint8_t* ok);
void ExportUpgradeJgwj(platform::Env* env, const unsigned char* file_name,
                       uint8_t* ok);
void ExportUpgradeClk(platform::Env* env, int32_t flag,
                      const unsigned char* file_name, uint8_t* ok);

// The checks each export's upgrade of file_name makes before it changes
// anything (the file, its part files and its folder as the work copy needs
// them; see internal/work_copy.h), made without changing anything: "" when
// the upgrade would start, else the reason it would fail with. Not an
// export: for the programs' dry run.
std::string CheckUpgradeFile(platform::Env* env, const std::string& file_name);

// Load and unload work of the library: the constant unit's host folder,
// made the process's current directory, and the numeral unit's
// floating-point modes (on 32-bit x86 also the x87 precision control,
// 53-bit, saved and restored).
void LibraryLoad(platform::Env* env);
void LibraryUnload();

}  // namespace container_upgrade

#endif  // CONTAINER_UPGRADE_UPGRADE_EXPORTS_H_
