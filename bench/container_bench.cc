// Benchmarks of the container's file streams: writing and then reading a
// 10 MB file through a TCFSFileStream inside a container on disk, against
// the same bytes written and read through a plain platform file stream in
// the same folder, measured in the same run. Counters:
// - "write_vs_plain": container write time / plain write time;
// - "read_vs_plain": container read time / plain read time;
// - "MBps_write", "MBps_read": the container's own speeds.
// The argument is the file's compression code (0 stored as is, 1 deflate
// level 1, 7 bzip2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>

#include "container/container_file_system.h"
#include "container/container_stream.h"
#include "platform/env.h"
#include "platform/stream.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int32_t kFileSize = 10 << 20;
constexpr int32_t kChunk = 64 << 10;

template <typename F>
double Seconds(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string TableText(size_t n) {
  std::mt19937 rng(936);
  std::string s;
  int row = 1;
  while (s.size() < n) {
    s += std::to_string(row++) + ",0" + std::to_string(rng() % 100000) +
         ",Concrete C" + std::to_string(20 + rng() % 40) + ",m3," +
         std::to_string(rng() % 1000) + "\r\n";
  }
  s.resize(n);
  return s;
}

void WriteAll(platform::TStream& s, const std::string& data) {
  for (int32_t at = 0; at < kFileSize; at += kChunk) {
    s.WriteBuffer(data.data() + at, kChunk);
  }
}

void ReadAll(platform::TStream& s, std::string& out) {
  for (int32_t at = 0; at < kFileSize; at += kChunk) {
    s.ReadBuffer(out.data() + at, kChunk);
  }
}

void BM_ContainerStream(benchmark::State& state) {
  const auto code = static_cast<uint8_t>(state.range(0));
  platform::Env* env = platform::Env::Default();
  const std::string dir = "/tmp/container_bench/";
  (void)env->CreateDirectories(dir);
  const std::string data = TableText(kFileSize);
  std::string out(kFileSize, '\0');
  double cw = 0, cr = 0, pw = 0, pr = 0;
  for (auto _ : state) {
    {
      container::TContainerFileSystem fs(env, dir + "c.cfs",
                                         container::kModeCreate);
      cw += Seconds([&] {
        container::TCFSFileStream s(&fs, "table", container::kModeCreate, "",
                                    "", "", code);
        WriteAll(s, data);
      });
      cr += Seconds([&] {
        container::TCFSFileStream s(&fs, "table", container::kModeRead);
        ReadAll(s, out);
      });
    }
    pw += Seconds([&] {
      platform::TFileStream s(dir + "plain.bin", platform::fmCreate, env);
      WriteAll(s, data);
    });
    pr += Seconds([&] {
      platform::TFileStream s(dir + "plain.bin", platform::fmOpenRead, env);
      ReadAll(s, out);
    });
    benchmark::DoNotOptimize(out.data());
  }
  if (out != data) state.SkipWithError("read back differs");
  const double n = static_cast<double>(state.iterations());
  state.counters["write_vs_plain"] = cw / pw;
  state.counters["read_vs_plain"] = cr / pr;
  state.counters["MBps_write"] = 10.0 * n / cw;
  state.counters["MBps_read"] = 10.0 * n / cr;
  (void)env->DeleteFile(dir + "c.cfs");
  (void)env->DeleteFile(dir + "plain.bin");
}
BENCHMARK(BM_ContainerStream)
    ->Arg(0)
    ->Arg(1)
    ->Arg(7)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
