// A stand-in host program for the shared libraries, run by tests as a
// process of its own: it loads one library with dlopen, calls nothing or
// one of its exports, unloads it with dlclose or leaves it loaded, and ends
// by returning from main, so the library's unload work runs the way it
// does in a real host (at dlclose, or at the process's exit after the C++
// runtime's own clean-up). What it did goes to standard output through
// stdio's buffer, which reaches a pipe only when the process ends normally.
//
//   library_host LIBRARY close|keep [EXPORT [ARGUMENT]]
//
// EXPORT is one of
//   Barrowlift140   (140, 130, ARGUMENT as a short string): "Ok: N"
//   UpgradeFile16   ("18.00", "10.00", ARGUMENT as a short string): "Ok: N"
//   AppMessageBox   (ARGUMENT, MB_OK): "Answer: N"
//   ServiceExists   (ARGUMENT): "Exists: N"
// Output: "loaded", the export's line, "closed" or "kept", "end".
// Exit status: 0 after "end"; 2 bad usage; 3 the library does not load;
// 4 it lacks the export; 5 dlclose fails.
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "archive_upgrade/cairnlift.h"
#include "container_upgrade/barrowlift.h"
#include "framework/pellucor_sys/exports.h"
#include "platform/class_library/short_string.h"

namespace {

template <typename Function>
Function* Export(void* library, const char* name) {
  return reinterpret_cast<Function*>(dlsym(library, name));
}

// Calls the export name of library with argument and prints its result;
// false when the library lacks it.
bool Call(void* library, const std::string& name, const std::string& argument) {
  const platform::ShortString text(argument);
  if (name == "Barrowlift140") {
    auto* f = Export<decltype(Barrowlift140)>(library, "Barrowlift140");
    if (f == nullptr) return false;
    uint8_t ok = 7;
    f(140, 130, text.data(), &ok);
    printf("Ok: %d\n", ok);
  } else if (name == "UpgradeFile16") {
    auto* f = Export<decltype(UpgradeFile16)>(library, "UpgradeFile16");
    if (f == nullptr) return false;
    const platform::ShortString version("18.00"), source("10.00");
    unsigned char ok = 7;
    f(version.data(), source.data(), text.data(), &ok);
    printf("Ok: %d\n", ok);
  } else if (name == "AppMessageBox") {
    auto* f = Export<decltype(AppMessageBox)>(library, "AppMessageBox");
    if (f == nullptr) return false;
    printf("Answer: %d\n", static_cast<int>(f(argument.c_str(), 0)));
  } else if (name == "ServiceExists") {
    auto* f = Export<decltype(ServiceExists)>(library, "ServiceExists");
    if (f == nullptr) return false;
    printf("Exists: %d\n", f(argument.c_str()));
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5 ||
      (strcmp(argv[2], "close") != 0 && strcmp(argv[2], "keep") != 0)) {
    fprintf(stderr, "usage: %s LIBRARY close|keep [EXPORT [ARGUMENT]]\n",
            argv[0]);
    return 2;
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
  printf("loaded\n");
  if (argc >= 4 && !Call(library, argv[3], argc == 5 ? argv[4] : "")) {
    fprintf(stderr, "no export %s\n", argv[3]);
    return 4;
  }
  if (strcmp(argv[2], "close") == 0) {
    if (dlclose(library) != 0) {
      fprintf(stderr, "%s\n", dlerror());
      return 5;
    }
    printf("closed\n");
  } else {
    printf("kept\n");
  }
  printf("end\n");
  return 0;
}
