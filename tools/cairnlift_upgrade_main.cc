// cairnlift-upgrade: upgrades one project archive through the Cairnlift
// library's UpgradeFile16 and prints the result.
//
//   cairnlift-upgrade SOURCE_VERSION FILE[@DATAPATH]
//
// Prints "Ok: True" (exit 0) or "Ok: False" (exit 1); exit 2 on bad usage.
#include <cstdio>
#include <cstring>

#include "archive_upgrade/cairnlift.h"
#include "platform/short_string.h"

int main(int argc, char** argv) {
  using platform::ShortString;
  if (argc != 3 || std::strlen(argv[1]) > ShortString::kMaxLength ||
      std::strlen(argv[2]) > ShortString::kMaxLength) {
    std::fprintf(stderr,
                 "usage: cairnlift-upgrade SOURCE_VERSION FILE[@DATAPATH]\n"
                 "       (each argument at most 255 bytes)\n");
    return 2;
  }
  const ShortString version(""), source(argv[1]), file(argv[2]);
  unsigned char ok = 0;
  UpgradeFile16(version.data(), source.data(), file.data(), &ok);
  std::printf("Ok: %s\n", ok ? "True" : "False");
  return ok ? 0 : 1;
}
