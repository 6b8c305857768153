/*
 * Runs a crash sweep over a MemoryEnv and prints crash points for GoogleTest traces. The sweep
 * saves an image, runs the operation once to count its steps, and then crashes a run after each
 * step under each chosen power loss. Each crashed run is followed by a restart, the after-crash
 * callback, a clean re-run and the after-rerun callback.
 */
#include "testing/crash_sweep.h"

#include <gtest/gtest.h>

namespace test_support {

namespace {

// Gives the text used in trace messages; kNone is a process kill with no loss of unsynced writes.
const char* LossName(MemoryEnv::PowerLoss loss) {
  switch (loss) {
    case MemoryEnv::PowerLoss::kNone:
      return "killed";
    case MemoryEnv::PowerLoss::kDropUnsynced:
      return "power cut, unsynced writes lost";
    case MemoryEnv::PowerLoss::kRandomSubset:
      return "power cut, some unsynced writes kept";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

}  // namespace

void PrintTo(const CrashPoint& point, std::ostream* os) {
  *os << "crash after step " << point.step << ", " << LossName(point.loss);
  // Only the random-subset loss depends on the seed, so only it prints one.
  if (point.loss == MemoryEnv::PowerLoss::kRandomSubset)
    *os << " (seed " << point.seed << ")";
}

void SweepCrashes(MemoryEnv& env, const std::function<void()>& operation,
                  const std::function<void(const CrashPoint&)>& after_crash,
                  const std::function<void(const CrashPoint&)>& after_rerun,
                  const CrashSweepOptions& options) {
  // Every crash run starts again from this image, and the Env is put back to it at the end.
  const auto start = env.SaveImage();
  // Tracking is turned on before the counting run as well, so that run takes the same steps as the
  // crash runs.
  env.TrackUnsyncedWrites(true);
  const int64_t before = env.StepCount();
  operation();
  // The sweep makes steps × losses crash runs; for example, 5 steps and the four default losses
  // give 20.
  const int64_t steps = env.StepCount() - before;
  EXPECT_GT(steps, 0);
  for (int64_t n = 1; n <= steps; ++n) {
    for (const PowerLossCase& loss : options.losses) {
      const CrashPoint point{n, loss.loss, loss.seed};
      SCOPED_TRACE(::testing::PrintToString(point));
      env.RestoreImage(*start);
      // The crash is armed after the restore, so it counts steps of this run only.
      env.CrashAfterSteps(n);
      operation();
      // A crash set after step n of a run that took more than n steps must have happened.
      EXPECT_TRUE(env.Crashed());
      // The restart applies the power loss to unsynced writes: all kept, all dropped, or a seeded
      // subset kept.
      env.Restart(loss.loss, loss.seed);
      after_crash(point);
      operation();
      after_rerun(point);
      // After a fatal failure, further runs would only repeat it, so both loops stop.
      if (::testing::Test::HasFatalFailure()) break;
    }
    if (::testing::Test::HasFatalFailure()) break;
  }
  env.TrackUnsyncedWrites(false);
  // The Env is restored even after an early break.
  env.RestoreImage(*start);
}

}  // namespace test_support
