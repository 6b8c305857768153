// The program's global objects: COM is initialised for the program while
// the unit is loaded, and the framework's process-wide singleton objects
// are freed, in a fixed order, when it unloads.
//
// Lifecycle (TLibGlobal, one per program, held by main):
//   construction  CoInitialize for the constructing thread
//   destruction   FreeGlobalObjects (slots 0 to 8, each one that is set),
//                 then CoUninitialize, then both global strings cleared.
// The program's objects are installed into the slots by whoever creates
// them; the framework itself creates none.
#ifndef FRAMEWORK_LIB_GLOBAL_H_
#define FRAMEWORK_LIB_GLOBAL_H_

#include <memory>
#include <string>

#include "platform/class_library/component.h"

namespace framework {

inline constexpr int kGlobalObjectCount = 9;
inline constexpr int kGlobalStringCount = 2;

// The COM runtime of the host system. There is none on this platform: the
// default does nothing and reports success; tests install a recorder.
class ComRuntime {
 public:
  virtual ~ComRuntime() = default;
  virtual bool CoInitialize() = 0;
  virtual void CoUninitialize() = 0;
};
ComRuntime& GetComRuntime();
// Installs runtime (not owned; nullptr restores the default); returns the
// one installed before (nullptr for the default).
ComRuntime* SetComRuntime(ComRuntime* runtime);

// The singleton slot index (0 <= index < kGlobalObjectCount).
std::unique_ptr<platform::TObject>& GlobalObject(int index);
// The global string index (0 <= index < kGlobalStringCount).
std::string& GlobalString(int index);

// Frees every slot that is set, slot 0 first.
void FreeGlobalObjects();

class TLibGlobal {
 public:
  TLibGlobal();
  ~TLibGlobal();
  TLibGlobal(const TLibGlobal&) = delete;
  TLibGlobal& operator=(const TLibGlobal&) = delete;

 private:
  bool com_initialized_;
};

}  // namespace framework

#endif  // FRAMEWORK_LIB_GLOBAL_H_
