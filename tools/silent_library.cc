// A stand-in for the Barrowlift library, for the program tests: each entry
// point ends without a reason. UpgradeJgwj makes a temporary file as an
// upgrade does ("FILE.~upgrade-Silent", FILE a plain name) and ends the
// whole process with exit code 3; UpgradeClk and Barrowlift140 return 0 and
// show nothing.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "container_upgrade/barrowlift.h"

extern "C" {

void Barrowlift140(int32_t, int32_t, const unsigned char*, uint8_t* Ok) {
  *Ok = 0;
}

void UpgradeJgwj(const unsigned char* FileName, uint8_t*) {
  const std::string name(reinterpret_cast<const char*>(FileName) + 1,
                         FileName[0]);
  if (std::FILE* f = std::fopen((name + ".~upgrade-Silent").c_str(), "w"))
    std::fclose(f);
  std::_Exit(3);
}

void UpgradeClk(int32_t, const unsigned char*, uint8_t* Ok) { *Ok = 0; }

}  // extern "C"
