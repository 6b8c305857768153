#include "platform/base/library_lifetime.h"

#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

using Kept = std::vector<std::pair<void*, void (*)(void*)>>;

// Both trivially destroyed, so the runtime's clean-up never reaches them:
// the list is made by the first registration and freed by the release.
std::mutex g_mu;
Kept* g_kept = nullptr;

}  // namespace

namespace internal {

void KeepObject(void* object, void (*release)(void*)) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (g_kept == nullptr) g_kept = new Kept;
  g_kept->emplace_back(object, release);
}

}  // namespace internal

void ReleaseProcessObjects() {
  // An object's destructor may make another one: that goes in a new round.
  for (;;) {
    Kept* kept = nullptr;
    {
      std::lock_guard<std::mutex> lock(g_mu);
      std::swap(kept, g_kept);
    }
    if (kept == nullptr) return;
    for (auto it = kept->rbegin(); it != kept->rend(); ++it)
      it->second(it->first);
    delete kept;
  }
}

LibraryLifetime::LibraryLifetime(void (*load)(), void (*unload)())
    : unload_(unload) {
  if (load != nullptr) load();
}

LibraryLifetime::~LibraryLifetime() {
  if (unload_ != nullptr) unload_();
  ReleaseProcessObjects();
}

}  // namespace platform
