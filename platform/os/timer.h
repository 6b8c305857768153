// TTimer: a timer in the manner of the class library's (an interval in
// milliseconds, Enabled, OnTimer) that is driven by the host's idle hook
// instead of window messages.
//
// A timer belongs to the thread that created it, and it fires only when
// the host pumps the timers on that thread: the host calls ProcessTimers()
// there whenever it is idle (its message loop, or any loop of its own);
// every enabled timer of the calling thread whose interval has run out
// since it was started or last fired then runs its OnTimer there, so a
// handler never runs beside the code of its thread. Nothing else makes a
// timer fire (no thread, no signal): on a thread whose host never calls
// ProcessTimers, or calls it only on other threads, a timer never fires.
// A timer that missed several intervals fires once, and its next interval
// starts at that moment (as window-message timers do). Time comes from the
// Env's clock, which tests move by hand; a clock that goes back restarts
// the interval.
//
// States: stopped (Enabled false, or Interval 0) / running since a start
// time. Enabling, and changing the interval, (re)start the interval.
//
// Preconditions: a timer is changed and destroyed only on its own thread,
// and not destroyed by its own OnTimer. An exception of OnTimer passes out
// of ProcessTimers; timers not yet looked at fire at the next call.
#ifndef PLATFORM_OS_TIMER_H_
#define PLATFORM_OS_TIMER_H_

#include <cstdint>
#include <functional>
#include <thread>

#include "platform/os/env.h"

namespace platform {

class TTimer {
 public:
  // env: the clock (Env::Default() when null); not owned.
  explicit TTimer(Env* env = nullptr);
  ~TTimer();
  TTimer(const TTimer&) = delete;
  TTimer& operator=(const TTimer&) = delete;

  // Milliseconds between firings (default 1000); 0 never fires.
  uint32_t Interval() const { return interval_ms_; }
  void SetInterval(uint32_t milliseconds);
  // Default true, as the class library's timer.
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool value);

  std::function<void()> OnTimer;

 private:
  friend int32_t ProcessTimers();
  void Restart();
  bool Due(int64_t now);

  Env* env_;
  std::thread::id owner_;
  uint64_t serial_;
  uint32_t interval_ms_ = 1000;
  bool enabled_ = true;
  int64_t start_micros_ = 0;
};

// Fires every due timer of the calling thread (see above). Returns how many
// fired.
int32_t ProcessTimers();

}  // namespace platform

#endif  // PLATFORM_OS_TIMER_H_
