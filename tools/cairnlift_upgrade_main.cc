// cairnlift-upgrade: upgrades one project archive through the Cairnlift
// library's UpgradeFile16 and prints the result.
//
//   cairnlift-upgrade SOURCE_VERSION FILE[@DATAPATH]
//
// Prints "Ok: True" (exit 0) or "Ok: False" (exit 1); exit 2 on bad usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "archive_upgrade/cairnlift.h"

namespace {

// A short string: length byte and up to 255 bytes; false when too long.
bool ToShortString(const char* text, unsigned char (&out)[256]) {
  const size_t n = std::strlen(text);
  if (n > 255) return false;
  out[0] = static_cast<unsigned char>(n);
  std::memcpy(out + 1, text, n);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  unsigned char version[256] = {0};
  unsigned char source[256];
  unsigned char file[256];
  if (argc != 3 || !ToShortString(argv[1], source) ||
      !ToShortString(argv[2], file)) {
    std::fprintf(stderr,
                 "usage: cairnlift-upgrade SOURCE_VERSION FILE[@DATAPATH]\n"
                 "       (each argument at most 255 bytes)\n");
    return 2;
  }
  unsigned char ok = 0;
  UpgradeFile16(version, source, file, &ok);
  std::printf("Ok: %s\n", ok ? "True" : "False");
  return ok ? 0 : 1;
}
