/*
 * Keeps a replaceable COM runtime hook, nine owned object slots and two strings for the whole
 * process, and ties their teardown to the lifetime of a TLibGlobal. GetComRuntime answers the
 * installed runtime, or a fallback that does nothing and reports success. The constructor
 * initialises through that runtime. The destructor frees the slots in index order, then
 * uninitialises only if initialisation succeeded, then clears the strings. Objects being freed and
 * the runtime's uninitialise call can therefore still read both strings.
 */
#include "framework/lib_global.h"

#include <array>
#include <cassert>

#include "platform/base/library_lifetime.h"

namespace framework {
namespace {

class NoComRuntime : public ComRuntime {
 public:
  bool CoInitialize() override { return true; }
  void CoUninitialize() override {}
};

ComRuntime* installed_runtime = nullptr;

// The array is created through a function-local static on first use, so it does not depend on
// static initialisation order, and it is never deleted at exit.
std::array<std::unique_ptr<platform::TObject>, kGlobalObjectCount>& Slots() {
  static auto* slots =
      new std::array<std::unique_ptr<platform::TObject>, kGlobalObjectCount>();
  return *slots;
}

std::array<std::string, kGlobalStringCount>& Strings() {
  static auto* strings = platform::KeepUntilUnload(
      new std::array<std::string, kGlobalStringCount>());
  return *strings;
}

}  // namespace

ComRuntime& GetComRuntime() {
  static NoComRuntime none;
  // SetComRuntime(nullptr) brings callers back to this fallback.
  return installed_runtime != nullptr ? *installed_runtime : none;
}

ComRuntime* SetComRuntime(ComRuntime* runtime) {
  ComRuntime* previous = installed_runtime;
  installed_runtime = runtime;
  return previous;
}

std::unique_ptr<platform::TObject>& GlobalObject(int index) {
  // Out-of-range indexes are caught only in builds where assert is active.
  assert(index >= 0 && index < kGlobalObjectCount);
  return Slots()[static_cast<size_t>(index)];
}

std::string& GlobalString(int index) {
  assert(index >= 0 && index < kGlobalStringCount);
  return Strings()[static_cast<size_t>(index)];
}

void FreeGlobalObjects() {
  for (auto& slot : Slots()) slot.reset();
}

// The result is kept so that CoUninitialize is paired only with a CoInitialize that succeeded.
TLibGlobal::TLibGlobal() : com_initialized_(GetComRuntime().CoInitialize()) {}

TLibGlobal::~TLibGlobal() {
  FreeGlobalObjects();
  if (com_initialized_) GetComRuntime().CoUninitialize();
  for (std::string& s : Strings()) s.clear();
}

}  // namespace framework
