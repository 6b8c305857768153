// Benchmark of a whole project upgrade: the Barrowlift140 work
// (ExportBarrowlift140, version 0 to 140) on generated unit projects of
// 20,000 and 200,000 tree rows (the sample writer's project with its size
// option), on disk in a scratch folder below the system's temporary folder
// (removed afterwards). Writing the sample is not timed; each iteration
// writes both samples afresh and upgrades them, the small one first.
//
// Counters (medians over the iterations):
// - "s_20000", "s_200000": seconds per upgrade;
// - "t10N_vs_tN": s_200000 / s_20000 (target at most 11);
// - "peak_B_per_row_20000", "peak_B_per_row_200000": the most heap memory
//   (operator new, counted in this program) held at once during the
//   upgrade beyond what was held before it, per tree row.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "container_upgrade/internal/project_writer.h"
#include "container_upgrade/upgrade_exports.h"
#include "platform/env.h"
#include "platform/short_string.h"
#include "testing/disk_files.h"

// --- heap accounting: every operator new of the program is counted ---------

namespace {

std::atomic<int64_t> g_live{0};
std::atomic<int64_t> g_peak{0};

// A header in front of each block keeps its size; 16 bytes keep the
// alignment malloc gives.
constexpr size_t kHead = 16;

void* CountedAlloc(size_t n) {
  void* p = std::malloc(n + kHead);
  if (p == nullptr) return nullptr;
  *static_cast<size_t*>(p) = n;
  const int64_t live =
      g_live.fetch_add(static_cast<int64_t>(n)) + static_cast<int64_t>(n);
  int64_t peak = g_peak.load();
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(p) + kHead;
}

void CountedFree(void* p) noexcept {
  if (p == nullptr) return;
  char* base = static_cast<char*>(p) - kHead;
  g_live.fetch_sub(static_cast<int64_t>(*reinterpret_cast<size_t*>(base)));
  std::free(base);
}

void* CountedNew(size_t n) {
  void* p = CountedAlloc(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

void* operator new(size_t n) { return CountedNew(n); }
void* operator new[](size_t n) { return CountedNew(n); }
void* operator new(size_t n, const std::nothrow_t&) noexcept {
  return CountedAlloc(n);
}
void* operator new[](size_t n, const std::nothrow_t&) noexcept {
  return CountedAlloc(n);
}
void operator delete(void* p) noexcept { CountedFree(p); }
void operator delete[](void* p) noexcept { CountedFree(p); }
void operator delete(void* p, size_t) noexcept { CountedFree(p); }
void operator delete[](void* p, size_t) noexcept { CountedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept {
  CountedFree(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  CountedFree(p);
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kSmall = 20000;
constexpr int32_t kLarge = 10 * kSmall;

struct Measure {
  double seconds = 0;
  double peak_bytes_per_row = 0;
};

// Writes a unit project of rows tree rows at file and upgrades it.
Measure UpgradeSample(platform::Env* env, const std::string& file, int32_t rows,
                      bool* ok) {
  (void)env->DeleteFile(file);
  {
    container_upgrade::internal::ProjectFile f(env, file);
    container_upgrade::internal::WriteSampleProject(&f, file, 0, rows);
  }
  const int64_t before = g_live.load();
  g_peak.store(before);
  const auto start = Clock::now();
  uint8_t result = 0;
  container_upgrade::ExportBarrowlift140(
      env, 140, 0, platform::ShortString(file).data(), &result);
  Measure m;
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  m.peak_bytes_per_row =
      static_cast<double>(g_peak.load() - before) / static_cast<double>(rows);
  *ok = *ok && result == 1;
  (void)env->DeleteFile(file);
  return m;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_UpgradeUnitProject(benchmark::State& state) {
  platform::Env* env = platform::Env::Default();
  test_support::ScratchFolder scratch;
  const std::string file = scratch.path() + "/unit.RMWT";
  std::vector<double> small_s, large_s, ratio, small_peak, large_peak;
  bool ok = true;
  for (auto _ : state) {
    const Measure small = UpgradeSample(env, file, kSmall, &ok);
    const Measure large = UpgradeSample(env, file, kLarge, &ok);
    small_s.push_back(small.seconds);
    large_s.push_back(large.seconds);
    ratio.push_back(large.seconds / small.seconds);
    small_peak.push_back(small.peak_bytes_per_row);
    large_peak.push_back(large.peak_bytes_per_row);
  }
  if (!ok) state.SkipWithError("an upgrade failed");
  state.counters["s_20000"] = Median(small_s);
  state.counters["s_200000"] = Median(large_s);
  state.counters["t10N_vs_tN"] = Median(ratio);
  state.counters["peak_B_per_row_20000"] = Median(small_peak);
  state.counters["peak_B_per_row_200000"] = Median(large_peak);
}
BENCHMARK(BM_UpgradeUnitProject)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
