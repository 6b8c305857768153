/*
 * Tests that a scope guard runs its callback once on normal exit, on an exception and after a
 * move, and not after Dismiss. Also tests that TCriticalSection is reentrant for its holder and
 * shuts out other threads, through Enter/TryEnter, Acquire/Release, TCriticalSectionLock and
 * std::lock_guard.
 */
#include "platform/scope_guard.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/critical_section.h"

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
    auto moved = std::move(g);  // runs once, from the moved-to guard
  }
  EXPECT_EQ(runs, 3);
}

TEST(CriticalSectionTest, IsReentrantAndExcludesOtherThreads) {
  TCriticalSection section;
  section.Enter();
  section.Acquire();  // the holder may enter again
  EXPECT_TRUE(section.TryEnter());
  bool other_entered = true;
  // TryEnter from a new thread fails while this thread holds the section.
  std::thread([&] { other_entered = section.TryEnter(); }).join();
  EXPECT_FALSE(other_entered);
  section.Leave();
  section.Release();
  // Three entries need three releases before another thread can enter.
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
  std::lock_guard<TCriticalSection> standard(section);
}

}  // namespace
}  // namespace platform
