// A crash sweep over one operation on a MemoryEnv: the operation is run
// once to count its steps (see MemoryEnv::StepCount), then, from the same
// start each time, once for every step n with the machine stopping
// right after step n, brought back with each chosen power loss, checked,
// run again without a crash (the re-run a user makes after the crash) and
// checked again.
//
//   SweepCrashes(env, [&] { RunUpgrade(); },
//                [&](const CrashPoint& c) { ...old or new file... },
//                [&](const CrashPoint& c) { ...one result, no leftovers... });
//
// The operation must not throw, and must leave no object behind that holds
// a file of the Env (objects of a crashed run die inside the operation).
// The Env is put back to the start when the sweep ends.
#ifndef TESTING_CRASH_SWEEP_H_
#define TESTING_CRASH_SWEEP_H_

#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include "testing/memory_env.h"

namespace test_support {

struct CrashPoint {
  int64_t step = 0;  // the machine stopped after this step of the run
  MemoryEnv::PowerLoss loss = MemoryEnv::PowerLoss::kNone;
  uint64_t seed = 0;  // of kRandomSubset
};
void PrintTo(const CrashPoint& point, std::ostream* os);

struct PowerLossCase {
  MemoryEnv::PowerLoss loss;
  uint64_t seed = 0;
};

struct CrashSweepOptions {
  // The power losses each crash is followed by.
  std::vector<PowerLossCase> losses = {
      {MemoryEnv::PowerLoss::kNone},
      {MemoryEnv::PowerLoss::kDropUnsynced},
      {MemoryEnv::PowerLoss::kRandomSubset, 1},
      {MemoryEnv::PowerLoss::kRandomSubset, 2}};
};

void SweepCrashes(MemoryEnv& env, const std::function<void()>& operation,
                  const std::function<void(const CrashPoint&)>& after_crash,
                  const std::function<void(const CrashPoint&)>& after_rerun,
                  const CrashSweepOptions& options = {});

}  // namespace test_support

#endif  // TESTING_CRASH_SWEEP_H_
