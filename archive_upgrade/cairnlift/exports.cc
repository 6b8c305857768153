#include <cstdlib>
#include <exception>
#include <string>

#include "archive_upgrade/cairnlift.h"
#include "archive_upgrade/u_const.h"
#include "archive_upgrade/upgrade_file16.h"
#include "platform/base/library_lifetime.h"
#include "platform/class_library/short_string.h"
#include "platform/os/env.h"
#include "platform/os/host_ui.h"

namespace {

// Shows why a call failed, as Barrowlift does: through the host's
// interface (headless unless the host installs one or names a message
// descriptor).
void ShowFailure(const std::string& why) {
  platform::GetHostUi().MessageBox(why, "Cairnlift",
                                   platform::MB_OK | platform::MB_ICONERROR);
}

// The constant unit's load and unload work, run when the library is loaded
// and unloaded (it records the host program's folder), first constructed
// and last destroyed of the library's static objects, at dlclose as at the
// host's exit (see platform/base/library_lifetime.h).
__attribute__((init_priority(101))) platform::LibraryLifetime lifetime(
    [] {
      try {
        archive_upgrade::UConstInitialization(platform::Env::Default());
      } catch (...) {
      }
    },
    [] { archive_upgrade::UConstFinalization(); });

// Tells a host that named a report descriptor the outcome of a successful
// call (see cairnlift.h).
void Report(const archive_upgrade::TUpgradeOutcome& outcome) {
  std::string report = std::string("File") + '\0' + outcome.file_name + '\0';
  if (!outcome.backup_file.empty())
    report += std::string("Backup") + '\0' + outcome.backup_file + '\0';
  if (!outcome.backup_error.empty())
    report += std::string("BackupError") + '\0' + outcome.backup_error + '\0';
  platform::WriteToNamedDescriptor(CAIRNLIFT_REPORT_FD_VARIABLE, report);
}

}  // namespace

void UpgradeFile16(const unsigned char* Version,
                   const unsigned char* SourceVersion,
                   const unsigned char* FileName, unsigned char* Ok) {
  if (Ok == nullptr) return;
  *Ok = 0;
  try {
    archive_upgrade::TUpgradeSettings settings;
    // Unset or empty: the upgrade uses the host program's folder.
    const char* root = std::getenv(CAIRNLIFT_BACKUP_ROOT_VARIABLE);
    if (root != nullptr) settings.backup_root = root;
    const archive_upgrade::TUpgradeOutcome outcome =
        archive_upgrade::UpgradeFile16(platform::ReadShortString(Version),
                                       platform::ReadShortString(SourceVersion),
                                       platform::ReadShortString(FileName),
                                       settings);
    *Ok = outcome.ok ? 1 : 0;
    if (outcome.ok) {
      Report(outcome);
    } else {
      ShowFailure(outcome.error);
    }
  } catch (const std::exception& e) {
    *Ok = 0;
    ShowFailure(e.what());
  } catch (...) {
    *Ok = 0;
    ShowFailure("unknown error");
  }
}
