// The end of a bounded wait made of several steps (a handshake, a child
// program's run): fixed once at the start, so every step waits only for
// what is left of the caller's time-out, on the monotonic clock.
#ifndef PLATFORM_OS_INTERNAL_DEADLINE_H_
#define PLATFORM_OS_INTERNAL_DEADLINE_H_

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace platform::internal {

class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  // timeout_ms from now; a time-out below 1 ms counts as 1 ms, so the
  // first step still gets its one try.
  explicit Deadline(int32_t timeout_ms)
      : end_(Clock::now() +
             std::chrono::milliseconds(std::max(timeout_ms, 1))) {}

  // Milliseconds left (at most INT32_MAX); 0 once the end has passed.
  int32_t LeftMs() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          end_ - Clock::now())
                          .count();
    if (left <= 0) return 0;
    return static_cast<int32_t>(std::min<int64_t>(left, INT32_MAX));
  }

 private:
  Clock::time_point end_;
};

}  // namespace platform::internal

#endif  // PLATFORM_OS_INTERNAL_DEADLINE_H_
