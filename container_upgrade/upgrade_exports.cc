#include "container_upgrade/upgrade_exports.h"

#include <exception>
#include <memory>

#include "container_upgrade/dm_db.h"
#include "container_upgrade/dm_upgrade.h"
#include "container_upgrade/dm_zrdb.h"
#include "container_upgrade/internal/work_copy.h"
#include "container_upgrade/u_const.h"
#include "platform/class_library/short_string.h"
#include "platform/os/host_ui.h"

namespace container_upgrade {

namespace {

// Shows why a call failed; the call then reports 0.
void ShowFailure(const char* what) {
  platform::GetHostUi().MessageBox(what != nullptr ? what : "", kErrorCaption,
                                   platform::MB_OK | platform::MB_ICONERROR);
}

// Runs body; any exception becomes a failure (false) with its message shown.
template <typename Body>
bool Guarded(Body body) {
  try {
    return body();
  } catch (const std::exception& e) {
    ShowFailure(e.what());
  } catch (...) {
    ShowFailure("unknown error");
  }
  return false;
}

// The result byte of a reference-file upgrade: upgrade run by a fresh
// TdmDB on the named file; 0 without opening anything when the name is
// unusable.
uint8_t UpgradeReferenceFile(platform::Env* env,
                             bool (TdmDB::*upgrade)(const std::string&),
                             const unsigned char* file_name) {
  const std::optional<std::string> name = FileNameArgument(file_name);
  if (!name.has_value()) return 0;
  const bool done = Guarded([&] {
    auto module = std::make_unique<TdmDB>(nullptr, env);
    return (module.get()->*upgrade)(*name);
  });
  return done ? 1 : 0;
}

#if defined(__i386__)
// The x87 control word saved at load (precision control in bits 8-9).
uint16_t g_saved_x87_control = 0;
bool g_x87_saved = false;
#endif

}  // namespace

bool IsHandledSourceVersion(int32_t source_version) {
  switch (source_version) {
    case 0:
    case 100:
    case 110:
    case 120:
    case 130:
      return true;
    default:
      return false;
  }
}

std::optional<std::string> FileNameArgument(const unsigned char* file_name) {
  std::string name = platform::ReadShortString(file_name);
  if (name.find('\0') != std::string::npos) return std::nullopt;
  return name;
}

void ExportBarrowlift140(platform::Env* env, int32_t target_version,
                         int32_t source_version, const unsigned char* file_name,
                         uint8_t* ok) {
  if (ok == nullptr) return;
  const std::optional<std::string> name = FileNameArgument(file_name);
  *ok = 0;
  if (target_version != kProjectHeaderVersion) return;
  platform::HostUi& ui = platform::GetHostUi();
  ui.SetCursor(platform::crHourGlass);
  if (name.has_value() && IsHandledSourceVersion(source_version)) {
    // The module is freed (closing the container) before the cursor is
    // reset, on every path.
    const bool done = Guarded([&] {
      auto module = std::make_unique<TdmUpgrade>(nullptr, env);
      return module->Upgrade(*name, source_version);
    });
    *ok = done ? 1 : 0;
  }
  // The default cursor, not the one that showed before the call.
  ui.SetCursor(platform::crDefault);
}

void ExportUpgradeJgwj(platform::Env* env, const unsigned char* file_name,
                       uint8_t* ok) {
  if (ok == nullptr) return;
  *ok = UpgradeReferenceFile(env, &TdmDB::UpgradePriceFile, file_name);
}

void ExportUpgradeClk(platform::Env* env, int32_t flag,
                      const unsigned char* file_name, uint8_t* ok) {
  if (ok == nullptr) return;
  if (flag != 0) return;  // the caller's value stays; nothing is opened
  *ok = UpgradeReferenceFile(env, &TdmDB::UpgradeMaterialLib, file_name);
}

std::string CheckUpgradeFile(platform::Env* env, const std::string& file_name) {
  try {
    const TdmZRDB module(nullptr, env);
    internal::TUpgradeWorkCopy::Check(env, module.ZRDB, file_name);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

void LibraryLoad(platform::Env* env) {
  // The host folder is recorded and becomes the process's current
  // directory.
  UConstInitialization(env);
  UUtilsInitialization();
#if defined(__i386__)
  uint16_t control = 0;
  __asm__ volatile("fnstcw %0" : "=m"(control));
  g_saved_x87_control = control;
  g_x87_saved = true;
  control = static_cast<uint16_t>((control & ~0x0300u) | 0x0200u);
  __asm__ volatile("fldcw %0" : : "m"(control));
#endif
}

void LibraryUnload() {
#if defined(__i386__)
  if (g_x87_saved) {
    uint16_t control = g_saved_x87_control;
    __asm__ volatile("fldcw %0" : : "m"(control));
    g_x87_saved = false;
  }
#endif
  UUtilsFinalization();
  UConstFinalization();
}

}  // namespace container_upgrade
