#include "platform/os/timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "testing/memory_env.h"

namespace platform {
namespace {

constexpr int64_t kStart = 1800000000000000;  // microseconds
constexpr int64_t kSecond = 1000000;

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override { Clock(0); }
  void Clock(int64_t seconds) { env_.SetNowMicros(kStart + seconds * kSecond); }
  test_support::MemoryEnv env_;
};

// The timer fires once its interval has run out on the injected clock, once
// per call however many intervals were missed, and starts its next interval
// when it fires.
TEST_F(TimerTest, FiresWhenTheIntervalHasRunOut) {
  TTimer t(&env_);
  t.SetInterval(10000);
  int fired = 0;
  t.OnTimer = [&] { ++fired; };
  struct Step {
    int64_t at_seconds;
    int want_total;
  } steps[] = {
      {0, 0},  {9, 0},  {10, 1}, {10, 1}, {19, 1},
      {20, 2}, {75, 3}, {84, 3}, {85, 4},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.at_seconds);
    Clock(s.at_seconds);
    ProcessTimers();
    EXPECT_EQ(fired, s.want_total);
  }
}

TEST_F(TimerTest, DisabledZeroIntervalAndRestarts) {
  TTimer t(&env_);
  int fired = 0;
  t.OnTimer = [&] { ++fired; };
  EXPECT_TRUE(t.Enabled());
  EXPECT_EQ(t.Interval(), 1000u);
  t.SetEnabled(false);
  Clock(5);
  EXPECT_EQ(ProcessTimers(), 0);
  // Enabling starts the interval now.
  t.SetEnabled(true);
  Clock(5);
  EXPECT_EQ(ProcessTimers(), 0);
  Clock(6);
  EXPECT_EQ(ProcessTimers(), 1);
  // A new interval starts now as well.
  t.SetInterval(3000);
  Clock(8);
  EXPECT_EQ(ProcessTimers(), 0);
  Clock(9);
  EXPECT_EQ(ProcessTimers(), 1);
  t.SetInterval(0);
  Clock(1000);
  EXPECT_EQ(ProcessTimers(), 0);
  // A clock that goes back restarts the interval instead of stalling it.
  t.SetInterval(2000);
  Clock(500);
  EXPECT_EQ(ProcessTimers(), 0);
  Clock(502);
  EXPECT_EQ(ProcessTimers(), 1);
  EXPECT_EQ(fired, 3);
}

// Only the owning thread's timers fire, and on that thread.
TEST_F(TimerTest, FiresOnlyOnItsOwnThread) {
  TTimer t(&env_);
  t.SetInterval(1000);
  std::vector<std::thread::id> seen;
  t.OnTimer = [&] { seen.push_back(std::this_thread::get_id()); };
  Clock(2);
  int32_t elsewhere = -1;
  std::thread other([&] { elsewhere = ProcessTimers(); });
  other.join();
  EXPECT_EQ(elsewhere, 0);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(ProcessTimers(), 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], std::this_thread::get_id());
}

// A handler may destroy another timer that is due in the same call.
TEST_F(TimerTest, HandlerMayDestroyAnotherTimer) {
  TTimer first(&env_);
  auto second = std::make_unique<TTimer>(&env_);
  int second_fired = 0;
  second->OnTimer = [&] { ++second_fired; };
  first.OnTimer = [&] { second.reset(); };
  Clock(1);
  ProcessTimers();
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(second_fired, 0);
  Clock(5);
  EXPECT_EQ(ProcessTimers(), 1);
}

}  // namespace
}  // namespace platform
