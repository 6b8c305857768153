// barrowlift-upgrade: upgrades one container data file in place through the
// Barrowlift library's entry points and prints the result.
//
//   barrowlift-upgrade project TARGET SOURCE FILE   (Barrowlift140)
//   barrowlift-upgrade price FILE                   (UpgradeJgwj)
//   barrowlift-upgrade material FLAG FILE           (UpgradeClk)
//
// FILE is passed as it is given: loading the library made the program's
// folder the current directory, so a relative FILE is taken from there.
//
// Prints "Ok: True" (exit 0) or "Ok: False" (exit 1); exit 2 on bad usage
// (unknown command, wrong argument count, a number that is not a whole
// 32-bit integer, a file name longer than 255 bytes).
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "container_upgrade/barrowlift.h"
#include "platform/short_string.h"

namespace {

using platform::ShortString;

// The whole of text as a 32-bit integer; false when it is anything else.
bool ParseInt(const char* text, int32_t* out) {
  const char* end = text + std::strlen(text);
  const auto [p, ec] = std::from_chars(text, end, *out);
  return ec == std::errc() && p == end && p != text;
}

// A file name the entry points can carry: 0 to 255 bytes.
bool FileName(const char* text, std::optional<ShortString>* name) {
  const std::string_view view(text);
  if (view.size() > ShortString::kMaxLength) return false;
  name->emplace(view);
  return true;
}

int Usage() {
  std::fprintf(stderr,
               "usage: barrowlift-upgrade project TARGET SOURCE FILE\n"
               "       barrowlift-upgrade price FILE\n"
               "       barrowlift-upgrade material FLAG FILE\n"
               "       (FILE at most 255 bytes; a relative FILE is taken from "
               "the program's folder)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string_view command = argv[1];
  std::optional<ShortString> file;
  int32_t a = 0;
  int32_t b = 0;
  // The caller's value of the result byte: UpgradeClk with a non-zero flag
  // leaves it as it is, which then reads as "not upgraded".
  uint8_t ok = 0;
  if (command == "project" && argc == 5 && ParseInt(argv[2], &a) &&
      ParseInt(argv[3], &b) && FileName(argv[4], &file)) {
    Barrowlift140(a, b, file->data(), &ok);
  } else if (command == "price" && argc == 3 && FileName(argv[2], &file)) {
    UpgradeJgwj(file->data(), &ok);
  } else if (command == "material" && argc == 4 && ParseInt(argv[2], &a) &&
             FileName(argv[3], &file)) {
    UpgradeClk(a, file->data(), &ok);
  } else {
    return Usage();
  }
  std::printf("Ok: %s\n", ok ? "True" : "False");
  return ok ? 0 : 1;
}
