// Process-wide objects, and the load and unload work of a shared library.
//
// This code keeps a few process-wide objects (the default Env, the
// headless HostUi, the code page tables, registries and settings), each
// made on first use and never destroyed by the C++ runtime, so that code
// running late at a program's exit can still use them. Each is made
// through KeepUntilUnload. In a program they live until the process ends;
// a shared library built from this code frees them when it is unloaded
// (its LibraryLifetime calls ReleaseProcessObjects), or every load and
// unload by a host would leave them behind.
//
// Order at unload. A host unloads a library with dlclose, or not at all,
// and then the library goes at the process's exit. In both cases the C++
// runtime destroys the library's static objects in the reverse order of
// their construction; but functions marked __attribute__((destructor))
// run before those destructors at dlclose and after them at exit, so
// unload work placed there finds its state already destroyed at exit.
// LibraryLifetime does the load work in the library's first constructed
// static object and the unload work in its destructor: the unload runs
// after every static object made later has gone and before those the load
// work itself made, the same way at dlclose and at exit.
#ifndef PLATFORM_BASE_LIBRARY_LIFETIME_H_
#define PLATFORM_BASE_LIBRARY_LIFETIME_H_

namespace platform {

namespace internal {
void KeepObject(void* object, void (*release)(void*));
}  // namespace internal

// Returns object, to be deleted by ReleaseProcessObjects (objects go in the
// reverse order of their registration). Thread-safe.
template <typename T>
T* KeepUntilUnload(T* object) {
  internal::KeepObject(object, [](void* p) { delete static_cast<T*>(p); });
  return object;
}

// Deletes every object kept so far. Only for the unload of a shared
// library: no code of the library may run afterwards (the pointers the
// objects were reached by are left dangling).
void ReleaseProcessObjects();

// The load and unload work of a shared library: define one object at
// namespace scope in the library, constructed before every other static
// object of it:
//   __attribute__((init_priority(101))) platform::LibraryLifetime lifetime(
//       load, unload);
// The constructor calls load; the destructor calls unload (each when not
// null), then ReleaseProcessObjects.
class LibraryLifetime {
 public:
  LibraryLifetime(void (*load)(), void (*unload)());
  ~LibraryLifetime();
  LibraryLifetime(const LibraryLifetime&) = delete;
  LibraryLifetime& operator=(const LibraryLifetime&) = delete;

 private:
  void (*unload_)();
};

}  // namespace platform

#endif  // PLATFORM_BASE_LIBRARY_LIFETIME_H_
