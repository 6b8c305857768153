// The Barrowlift shared library: the three entry points of barrowlift.h over
// the process's Env, and the load and unload work of the library.
#include "container_upgrade/barrowlift.h"
#include "container_upgrade/upgrade_exports.h"
#include "platform/env.h"

namespace {

// The library's load and unload work, run when the library is loaded and
// unloaded. A static object rather than constructor and destructor
// functions: the unit states that the load work creates are destroyed only
// after its unload work ran, also when a host that loaded the library at
// run time ends without unloading it (the process's exit then runs static
// destructors before the destructor functions of such a library).
struct LibraryLifetime {
  LibraryLifetime() {
    container_upgrade::LibraryLoad(platform::Env::Default());
  }
  ~LibraryLifetime() { container_upgrade::LibraryUnload(); }
} library_lifetime;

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
