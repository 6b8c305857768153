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
                   const unsigned char* FileName, uint8_t* Ok) {
  container_upgrade::ExportBarrowlift140(
      platform::Env::Default(), TargetVersion, SourceVersion, FileName, Ok);
}

void UpgradeJgwj(const unsigned char* FileName, uint8_t* Ok) {
  container_upgrade::ExportUpgradeJgwj(platform::Env::Default(), FileName, Ok);
}

void UpgradeClk(int32_t Flag, const unsigned char* FileName, uint8_t* Ok) {
  container_upgrade::ExportUpgradeClk(platform::Env::Default(), Flag, FileName,
                                      Ok);
}
