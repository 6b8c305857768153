// The class library's critical section: a re-entrant lock (the thread that
// holds it may enter again; it is free after as many Leave as Enter calls).
// Also a standard Lockable, so std::lock_guard and std::unique_lock work.
//
//   TCriticalSection lock;
//   {
//     TCriticalSectionLock hold(lock);  // Enter now, Leave at scope end
//     ...
//   }
#ifndef PLATFORM_CRITICAL_SECTION_H_
#define PLATFORM_CRITICAL_SECTION_H_

#include <mutex>

#include "platform/component.h"

namespace platform {

class TCriticalSection : public TObject {
 public:
  void Enter() { mutex_.lock(); }
  void Leave() { mutex_.unlock(); }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  // Enters when free or held by this thread; false otherwise.
  bool TryEnter() { return mutex_.try_lock(); }

  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  std::recursive_mutex mutex_;
};

// Holds a critical section for the lifetime of the object.
class [[nodiscard]] TCriticalSectionLock {
 public:
  explicit TCriticalSectionLock(TCriticalSection& section) : section_(section) {
    section_.Enter();
  }
  TCriticalSectionLock(const TCriticalSectionLock&) = delete;
  TCriticalSectionLock& operator=(const TCriticalSectionLock&) = delete;
  ~TCriticalSectionLock() { section_.Leave(); }

 private:
  TCriticalSection& section_;
};

}  // namespace platform

#endif  // PLATFORM_CRITICAL_SECTION_H_
