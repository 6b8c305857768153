/*
 * Keeps every live TTimer in one process-wide registry under a mutex, so ProcessTimers can find
 * the calling thread's timers without the timers knowing each other. The constructor registers the
 * timer with a fresh serial number and starts its interval on the Env clock; the destructor
 * removes that same pair. ProcessTimers copies the caller's entries, then rechecks each one under
 * the lock before testing whether it is due. It runs the handler with the lock released.
 */
#include "platform/os/timer.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/base/library_lifetime.h"

namespace platform {
namespace {

// Every live timer with its serial number (so that a timer destroyed by an
// earlier handler, or a new one at the same address, is never fired by
// mistake).
struct Registry {
  std::mutex mu;
  std::vector<std::pair<TTimer*, uint64_t>> timers;
  uint64_t next_serial = 1;
};

Registry& TheRegistry() {
  // The registry is made on first use; initialisation of a function-local static happens once even
  // when several threads arrive together.
  static Registry* registry = KeepUntilUnload(new Registry);
  return *registry;
}

}  // namespace

TTimer::TTimer(Env* env)
    : env_(env != nullptr ? env : Env::Default()),
      owner_(std::this_thread::get_id()) {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.mu);
  serial_ = r.next_serial++;
  r.timers.emplace_back(this, serial_);
  start_micros_ = env_->NowMicros();
}

TTimer::~TTimer() {
  Registry& r = TheRegistry();
  std::lock_guard<std::mutex> hold(r.mu);
  std::erase(r.timers, std::make_pair(this, serial_));
}

void TTimer::Restart() { start_micros_ = env_->NowMicros(); }

void TTimer::SetInterval(uint32_t milliseconds) {
  if (milliseconds == interval_ms_) return;
  interval_ms_ = milliseconds;
  Restart();
}

void TTimer::SetEnabled(bool value) {
  if (value == enabled_) return;
  enabled_ = value;
  if (value) Restart();
}

bool TTimer::Due(int64_t now) {
  if (!enabled_ || interval_ms_ == 0) return false;
  if (now < start_micros_) {  // the clock went back
    start_micros_ = now;
    return false;
  }
  // The interval is widened to 64 bits before multiplying, so a large interval cannot wrap. For
  // example, an interval of 10000 started at 0 s is due at 10 s, since 10 000 000 µs ≥ 10000 ×
  // 1000.
  return now - start_micros_ >= static_cast<int64_t>(interval_ms_) * 1000;
}

int32_t ProcessTimers() {
  Registry& r = TheRegistry();
  const std::thread::id me = std::this_thread::get_id();
  std::vector<std::pair<TTimer*, uint64_t>> mine;
  {
    std::lock_guard<std::mutex> hold(r.mu);
    for (const auto& entry : r.timers)
      if (entry.first->owner_ == me) mine.push_back(entry);
  }
  int32_t fired = 0;
  for (const auto& entry : mine) {
    std::function<void()> handler;
    {
      std::lock_guard<std::mutex> hold(r.mu);
      // An earlier handler may have destroyed it.
      if (std::find(r.timers.begin(), r.timers.end(), entry) == r.timers.end())
        continue;
      TTimer& t = *entry.first;
      const int64_t now = t.env_->NowMicros();
      if (!t.Due(now)) continue;
      // Restarting from now, not from the old start plus the interval, makes a timer that missed
      // several intervals fire once. For example, a timer started at 20 s and fired at 75 s next
      // fires at 85 s.
      t.start_micros_ = now;
      // The handler is copied under the lock and called after it is released; std::mutex is not
      // recursive, so a handler that creates or destroys a timer would otherwise block on mu.
      handler = t.OnTimer;
    }
    // A due timer counts as fired even when its OnTimer is empty.
    ++fired;
    if (handler) handler();
  }
  return fired;
}

}  // namespace platform
