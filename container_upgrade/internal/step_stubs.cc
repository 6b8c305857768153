// Stand-ins for the conversion steps and table setups of TdmUpgrade whose
// bodies are not in this folder yet. Each stand-in does nothing and is
// compiled only while no other .cc file of the folder defines the operation
// (container_upgrade/CMakeLists.txt defines BL_HAVE_STEP_<Name> when it
// finds "TdmUpgrade::<Name>(" there), so nothing fails to link and a real
// body always replaces its stand-in. Delete this file (and the scan in the
// CMakeLists.txt) once every step has its body.
#include <string>

#include "container_upgrade/dm_upgrade.h"

namespace container_upgrade {

#ifndef BL_HAVE_STEP_UpgradeProfile
void TdmUpgrade::UpgradeProfile(const std::string&) {}
#endif
#ifndef BL_HAVE_STEP_MarkOld
void TdmUpgrade::MarkOld(const std::string&, const std::string&) {}
#endif
#ifndef BL_HAVE_STEP_UpgradeHZFX
void TdmUpgrade::UpgradeHZFX(const std::string&) {}
#endif
#ifndef BL_HAVE_STEP_UpgradeFBFX
void TdmUpgrade::UpgradeFBFX(const std::string&, const std::string&,
                             const std::string&) {}
#endif
#ifndef BL_HAVE_STEP_UpgradeTXB
void TdmUpgrade::UpgradeTXB(const std::string&, const std::string&,
                            const std::string&) {}
#endif
#ifndef BL_HAVE_STEP_UpgradeScript
void TdmUpgrade::UpgradeScript(const std::string&) {}
#endif
#ifndef BL_HAVE_STEP_UpgradeGLJHZ
void TdmUpgrade::UpgradeGLJHZ(const std::string&) {}
#endif
#ifndef BL_HAVE_STEP_SetupProfileTables
void TdmUpgrade::SetupProfileTables() {}
#endif
#ifndef BL_HAVE_STEP_SetupFeeTables
void TdmUpgrade::SetupFeeTables() {}
#endif
#ifndef BL_HAVE_STEP_SetupBillTables
void TdmUpgrade::SetupBillTables() {}
#endif
#ifndef BL_HAVE_STEP_SetupResourceTables
void TdmUpgrade::SetupResourceTables() {}
#endif

}  // namespace container_upgrade
