// Timing helpers shared by the benchmark programs.
#ifndef BENCH_BENCH_CLOCK_H_
#define BENCH_BENCH_CLOCK_H_

#include <malloc.h>

#include <ctime>
#include <limits>

namespace bench {

// Processor time of this process in seconds: on a shared, loaded machine
// it varies much less than wall time (waiting for a core does not count).
inline double CpuSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

// Freed memory stays with the process and is reused. On a virtual machine
// the first touch of a fresh page can cost more than the work measured
// (about 10 ms per MB on the machines seen), so without this a run that
// frees and again allocates tens of megabytes would time the host's page
// faults, the code and its yardstick alike, rather than the code.
inline void KeepFreedMemory() {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
}

}  // namespace bench

#endif  // BENCH_BENCH_CLOCK_H_
