#include "testing/crash_sweep.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace test_support {

namespace {

const char* LossName(MemoryEnv::PowerLoss loss) {
  switch (loss) {
    case MemoryEnv::PowerLoss::kNone:
      return "killed";
    case MemoryEnv::PowerLoss::kDropUnsynced:
      return "power cut, unsynced writes lost";
    case MemoryEnv::PowerLoss::kRandomSubset:
      return "power cut, some unsynced writes kept";
  }
  return "?";
}

}  // namespace

void PrintTo(const CrashPoint& point, std::ostream* os) {
  *os << "crash after step " << point.step << ", " << LossName(point.loss);
  if (point.loss == MemoryEnv::PowerLoss::kRandomSubset)
    *os << " (seed " << point.seed << ")";
}

std::vector<int64_t> CrashSteps(int64_t steps, int64_t max_steps,
                                int64_t all_last_steps) {
  std::vector<int64_t> chosen;
  if (max_steps <= 0) all_last_steps = steps;
  const int64_t spread_end =
      std::max<int64_t>(0, steps - std::max<int64_t>(all_last_steps, 0));
  // max_steps of 1 .. spread_end, evenly (all of them when they are fewer).
  for (int64_t i = 0; i < std::min(max_steps, spread_end); ++i) {
    const int64_t n = max_steps >= spread_end
                          ? i + 1
                          : 1 + i * spread_end / max_steps;
    if (chosen.empty() || chosen.back() != n) chosen.push_back(n);
  }
  for (int64_t n = spread_end + 1; n <= steps; ++n) chosen.push_back(n);
  return chosen;
}

void SweepCrashes(MemoryEnv& env, const std::function<void()>& operation,
                  const std::function<void(const CrashPoint&)>& after_crash,
                  const std::function<void(const CrashPoint&)>& after_rerun,
                  const CrashSweepOptions& options) {
  const auto start = env.SaveImage();
  env.TrackUnsyncedWrites(true);
  const int64_t before = env.StepCount();
  operation();
  const int64_t steps = env.StepCount() - before;
  EXPECT_GT(steps, 0);
  for (const int64_t n :
       CrashSteps(steps, options.max_steps, options.all_last_steps)) {
    for (const PowerLossCase& loss : options.losses) {
      const CrashPoint point{n, loss.loss, loss.seed};
      SCOPED_TRACE(::testing::PrintToString(point));
      env.RestoreImage(*start);
      env.CrashAfterSteps(n);
      operation();
      EXPECT_TRUE(env.Crashed());
      env.Restart(loss.loss, loss.seed);
      after_crash(point);
      operation();
      after_rerun(point);
      if (::testing::Test::HasFatalFailure()) break;
    }
    if (::testing::Test::HasFatalFailure()) break;
  }
  env.TrackUnsyncedWrites(false);
  env.RestoreImage(*start);
}

}  // namespace test_support
