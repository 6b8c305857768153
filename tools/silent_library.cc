// A stand-in for the Barrowlift library, for the program tests: each entry
// point ends without a reason. UpgradeJgwj ends the whole process with
// exit code 3; UpgradeClk and Barrowlift140 return 0 and show nothing.
#include <cstdlib>

#include "container_upgrade/barrowlift.h"

extern "C" {

void Barrowlift140(int32_t, int32_t, const unsigned char*, uint8_t* Ok) {
  *Ok = 0;
}

void UpgradeJgwj(const unsigned char*, uint8_t*) { std::_Exit(3); }

void UpgradeClk(int32_t, const unsigned char*, uint8_t* Ok) { *Ok = 0; }

}  // extern "C"
