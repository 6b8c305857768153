// The Barrowlift shared library: the three entry points of barrowlift.h over
// the process's Env, and the load and unload work of the library.
#include "container_upgrade/barrowlift.h"
#include "container_upgrade/upgrade_exports.h"
#include "platform/base/library_lifetime.h"
#include "platform/os/env.h"

namespace {

// First constructed and last destroyed of the library's static objects,
// at dlclose as at the host's exit (see platform/base/library_lifetime.h).
__attribute__((init_priority(101))) platform::LibraryLifetime lifetime(
    [] { container_upgrade::LibraryLoad(platform::Env::Default()); },
    [] { container_upgrade::LibraryUnload(); });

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
