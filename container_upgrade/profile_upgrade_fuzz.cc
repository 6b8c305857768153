// Fuzz target for the profile rules of the project upgrade: any stored
// profile text, upgraded from any source version, gives a code width of
// 0 to 4, a project state with bits 0 and 1 set and the rest kept, no fee
// key still named "Fy_" below version 110, and a text that loads back as
// it was saved; upgrading that text again changes no value.
//
// Input: the source version (one byte), then the profile's bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "container/mem_ini.h"
#include "container_upgrade/profile_upgrade.h"
#include "platform/class_library/string_list.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using test_support::FuzzCheck;
  using namespace container_upgrade;  // NOLINT
  if (size == 0) return 0;
  const int32_t version = data[0];
  container::TcfsMemIni profile(
      std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  const int32_t state =
      profile.ReadInteger(SystemSettingsSection(), ProjectStateKey(), 0);

  const int32_t width = UpgradeProfileIni(profile, version);
  FuzzCheck(width >= 0 && width <= 4);
  FuzzCheck(profile.ReadInteger(SystemSettingsSection(), ProjectStateKey(),
                                0) == (state | 3));
  if (version < 110) {
    platform::TStringList names;
    profile.ReadSection(kFeeItemsSection, names);
    for (int i = 0; i < names.Count(); ++i)
      FuzzCheck(names[i].compare(0, 3, "Fy_") != 0);
  }

  const std::string saved = profile.GetText();
  container::TcfsMemIni loaded(saved);
  FuzzCheck(loaded.GetText() == saved);
  FuzzCheck(UpgradeProfileIni(loaded, version) == width);
  if (version >= 110) {
    FuzzCheck(loaded.GetText() == saved);
  } else {
    // The fee section is written back as the last one again; its lines
    // stay as they were.
    platform::TStringList before;
    platform::TStringList after;
    container::TcfsMemIni(saved).ReadSectionValues(kFeeItemsSection, before);
    loaded.ReadSectionValues(kFeeItemsSection, after);
    FuzzCheck(after.Text() == before.Text());
  }
  return 0;
}
