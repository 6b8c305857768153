/*
 * Tests that a ScopeGuard runs its action once on each exit path unless dismissed, and that
 * TCriticalSection lets its holder enter again while keeping other threads out, used directly,
 * through TCriticalSectionLock and through std::lock_guard.
 */
#include "platform/base/scope_guard.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/class_library/critical_section.h"

namespace platform {
namespace {

TEST(ScopeGuardTest, RunsOnEveryExitUnlessDismissed) {
  int runs = 0;
  {
    auto g = MakeScopeGuard([&] { ++runs; });
  }
  EXPECT_EQ(runs, 1);
  try {
    auto g = MakeScopeGuard([&] { ++runs; });
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(runs, 2);
  {
    auto g = MakeScopeGuard([&] { ++runs; });
    g.Dismiss();
    EXPECT_FALSE(g.Active());
  }
  EXPECT_EQ(runs, 2);
  {
    auto g = MakeScopeGuard([&] { ++runs; });
    // The move deactivates the source guard, so the action runs only from the moved-to guard.
    auto moved = std::move(g);  // runs once, from the moved-to guard
  }
  EXPECT_EQ(runs, 3);
}

TEST(CriticalSectionTest, IsReentrantAndExcludesOtherThreads) {
  TCriticalSection section;
  section.Enter();
  section.Acquire();  // the holder may enter again
  // The holder has now entered three times and must leave three times before another thread's
  // TryEnter can succeed.
  EXPECT_TRUE(section.TryEnter());
  bool other_entered = true;
  // The try comes from a separate thread because the holder's own try succeeds.
  std::thread([&] { other_entered = section.TryEnter(); }).join();
  EXPECT_FALSE(other_entered);
  section.Leave();
  section.Release();
  section.Leave();
  std::thread([&] {
    other_entered = section.TryEnter();
    if (other_entered) section.Leave();
  }).join();
  EXPECT_TRUE(other_entered);
  {
    TCriticalSectionLock hold(section);
    std::thread([&] { other_entered = section.TryEnter(); }).join();
    EXPECT_FALSE(other_entered);
  }
  // std::lock_guard needs only lock and unlock, and leaves when the test ends.
  std::lock_guard<TCriticalSection> standard(section);
}

// Nested entries from several threads at once: every increment made under
// the lock survives (a lost update would show a broken exclusion).
TEST(CriticalSectionTest, NestedEntriesFromManyThreadsStayExclusive) {
  TCriticalSection section;
  int64_t counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        TCriticalSectionLock outer(section);
        TCriticalSectionLock inner(section);
        // Reading and writing in two steps means two threads inside at once would lose an
        // increment and leave the total short of 80000.
        const int64_t seen = counter;
        counter = seen + 1;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, 4 * 20000);
}

}  // namespace
}  // namespace platform
