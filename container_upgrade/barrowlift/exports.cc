// The Barrowlift shared library: the three entry points of barrowlift.h over
// the process's Env, and the load and unload work of the library.
#include "container_upgrade/barrowlift.h"
#include "container_upgrade/upgrade_exports.h"
#include "platform/env.h"

namespace {

__attribute__((constructor)) void BarrowliftLoad() {
  container_upgrade::LibraryLoad(platform::Env::Default());
}

__attribute__((destructor)) void BarrowliftUnload() {
  container_upgrade::LibraryUnload();
}

}  // namespace

void Barrowlift140(int32_t TargetVersion, int32_t SourceVersion,
                   const char* FileName, int32_t FileNameLength, uint8_t* Ok) {
  container_upgrade::ExportBarrowlift140(platform::Env::Default(),
                                         TargetVersion, SourceVersion, FileName,
                                         FileNameLength, Ok);
}

void UpgradeJgwj(const char* FileName, int32_t FileNameLength, uint8_t* Ok) {
  container_upgrade::ExportUpgradeJgwj(platform::Env::Default(), FileName,
                                       FileNameLength, Ok);
}

void UpgradeClk(int32_t Flag, const char* FileName, int32_t FileNameLength,
                uint8_t* Ok) {
  container_upgrade::ExportUpgradeClk(platform::Env::Default(), Flag, FileName,
                                      FileNameLength, Ok);
}
