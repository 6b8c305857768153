// The class library's critical section: a re-entrant lock (the thread that
// holds it may enter again; it is free after as many Leave as Enter calls).
// Also a standard Lockable, so std::lock_guard and std::unique_lock work.
//
//   TCriticalSection lock;
//   {
//     TCriticalSectionLock hold(lock);  // Enter now, Leave at scope end
//     ...
//   }
#ifndef PLATFORM_CLASS_LIBRARY_CRITICAL_SECTION_H_
#define PLATFORM_CLASS_LIBRARY_CRITICAL_SECTION_H_

#include <atomic>
#include <cstdint>

#include "platform/class_library/component.h"

namespace platform {

class TCriticalSection : public TObject {
 public:
  // Re-entry by the holding thread only counts; the lock word is taken once
  // per outermost Enter. owner_ equals a thread's token only while that
  // thread holds the lock, so a relaxed read of it by the same thread is
  // exact.
  void Enter() {
    const uintptr_t self = ThreadToken();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return;
    }
    int expected = kFree;
    if (!state_.compare_exchange_strong(expected, kHeld,
                                        std::memory_order_acquire,
                                        std::memory_order_relaxed))
      EnterContended();
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
  }
  // A Leave by a thread that does not hold the lock is ignored.
  void Leave() {
    if (owner_.load(std::memory_order_relaxed) != ThreadToken()) return;
    if (--depth_ > 0) return;
    owner_.store(0, std::memory_order_relaxed);
    if (state_.exchange(kFree, std::memory_order_release) == kHeldWithWaiters)
      state_.notify_one();
  }
  void Acquire() { Enter(); }
  void Release() { Leave(); }
  // Enters when free or held by this thread; false otherwise.
  bool TryEnter() {
    const uintptr_t self = ThreadToken();
    if (owner_.load(std::memory_order_relaxed) == self) {
      ++depth_;
      return true;
    }
    int expected = kFree;
    if (!state_.compare_exchange_strong(expected, kHeld,
                                        std::memory_order_acquire,
                                        std::memory_order_relaxed))
      return false;
    owner_.store(self, std::memory_order_relaxed);
    depth_ = 1;
    return true;
  }
  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

 private:
  // The lock word: free, held, or held with threads asleep on it (so the
  // holder wakes one on leaving; an uncontended Enter/Leave pair is one
  // compare-exchange and one exchange, no system call).
  static constexpr int kFree = 0;
  static constexpr int kHeld = 1;
  static constexpr int kHeldWithWaiters = 2;

  void EnterContended() {
    // Mark the word contended and sleep until a Leave frees it; whoever
    // takes it this way keeps the mark, so its own Leave wakes the next.
    while (state_.exchange(kHeldWithWaiters, std::memory_order_acquire) !=
           kFree)
      state_.wait(kHeldWithWaiters, std::memory_order_relaxed);
  }

  // A per-thread address: never 0, unique among live threads.
  static uintptr_t ThreadToken() {
    static thread_local char tag;
    return reinterpret_cast<uintptr_t>(&tag);
  }

  std::atomic<int> state_{kFree};
  std::atomic<uintptr_t> owner_{0};
  int depth_ = 0;  // touched only by the holder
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

#endif  // PLATFORM_CLASS_LIBRARY_CRITICAL_SECTION_H_
