// Benchmarks of the container's file streams, on disk in a scratch folder
// below the system's temporary folder (removed afterwards).
//
// BM_ContainerStream/code: a 10 MB file written and read back through a
// TCFSFileStream in 64 KB pieces, against the same bytes through a plain
// platform file stream in the same folder, in the same run. Counters:
// - "write_vs_plain", "read_vs_plain": container time / plain file time;
// - "MBps_write", "MBps_read": the container's own speeds.
//
// BM_ContainerStreamPieces/code/piece: the same 10 MB written into a new
// container file in pieces of `piece` bytes, against the same bytes written
// in one call into another new file of the same container, in the same
// run; both times include the final Flush and closing the stream. Counters:
// - "pieces_vs_one_call": time in pieces / time in one call (target 1.3);
// - "MBps_pieces", "MBps_one_call".
// The code is the file's compression code: 0 stored as is, 1 deflate
// level 1, 3 PPMd order 5, 7 bzip2.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "container/container_file_system.h"
#include "container/container_stream.h"
#include "platform/env.h"
#include "platform/stream.h"
#include "testing/disk_files.h"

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

// Rows of a cost table as CSV text: compressible, not trivially so.
const std::string& TableText() {
  static const std::string text = [] {
    std::mt19937 rng(936);
    std::string s;
    int row = 1;
    while (s.size() < static_cast<size_t>(kFileSize)) {
      s += std::to_string(row++) + ",0" + std::to_string(rng() % 100000) +
           ",Concrete C" + std::to_string(20 + rng() % 40) + ",m3," +
           std::to_string(rng() % 1000) + "\r\n";
    }
    s.resize(kFileSize);
    return s;
  }();
  return text;
}

void WriteAll(platform::TStream& s, const std::string& data, int32_t piece) {
  for (int32_t at = 0; at < kFileSize; at += piece) {
    s.WriteBuffer(data.data() + at, std::min(piece, kFileSize - at));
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
  test_support::ScratchFolder scratch;
  const std::string dir = scratch.path() + "/";
  const std::string& data = TableText();
  std::string out(kFileSize, '\0');
  double cw = 0, cr = 0, pw = 0, pr = 0;
  for (auto _ : state) {
    {
      container::TContainerFileSystem fs(env, dir + "c.cfs",
                                         container::kModeCreate);
      cw += Seconds([&] {
        container::TCFSFileStream s(&fs, "table", container::kModeCreate, "",
                                    "", "", code);
        WriteAll(s, data, kChunk);
        s.Flush();
      });
      cr += Seconds([&] {
        container::TCFSFileStream s(&fs, "table", container::kModeRead);
        ReadAll(s, out);
      });
    }
    pw += Seconds([&] {
      platform::TFileStream s(dir + "plain.bin", platform::fmCreate, env);
      WriteAll(s, data, kChunk);
    });
    pr += Seconds([&] {
      platform::TFileStream s(dir + "plain.bin", platform::fmOpenRead, env);
      ReadAll(s, out);
    });
    benchmark::DoNotOptimize(out.data());
    (void)env->DeleteFile(dir + "c.cfs");
  }
  if (out != data) state.SkipWithError("read back differs");
  const double n = static_cast<double>(state.iterations());
  state.counters["write_vs_plain"] = cw / pw;
  state.counters["read_vs_plain"] = cr / pr;
  state.counters["MBps_write"] = 10.0 * n / cw;
  state.counters["MBps_read"] = 10.0 * n / cr;
}
BENCHMARK(BM_ContainerStream)
    ->Arg(0)
    ->Arg(1)
    ->Arg(7)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

void BM_ContainerStreamPieces(benchmark::State& state) {
  const auto code = static_cast<uint8_t>(state.range(0));
  const auto piece = static_cast<int32_t>(state.range(1));
  platform::Env* env = platform::Env::Default();
  test_support::ScratchFolder scratch;
  const std::string file = scratch.path() + "/c.cfs";
  const std::string& data = TableText();
  double one = 0, pieces = 0;
  int64_t round = 0;
  for (auto _ : state) {
    container::TContainerFileSystem fs(env, file, container::kModeCreate);
    auto write = [&](const std::string& name, int32_t size) {
      return Seconds([&] {
        container::TCFSFileStream s(&fs, name, container::kModeCreate, "", "",
                                    "", code);
        WriteAll(s, data, size);
        s.Flush();
      });
    };
    // Alternate which goes first, so neither always meets a fresh
    // container.
    if (round++ % 2 == 0) {
      one += write("one", kFileSize);
      pieces += write("pieces", piece);
    } else {
      pieces += write("pieces", piece);
      one += write("one", kFileSize);
    }
  }
  (void)env->DeleteFile(file);
  const double n = static_cast<double>(state.iterations());
  state.counters["pieces_vs_one_call"] = pieces / one;
  state.counters["MBps_pieces"] = 10.0 * n / pieces;
  state.counters["MBps_one_call"] = 10.0 * n / one;
}
BENCHMARK(BM_ContainerStreamPieces)
    ->ArgNames({"code", "piece"})
    ->ArgsProduct({{0, 1, 3, 7}, {1 << 10, 4 << 10, 64 << 10, 1 << 20}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);

}  // namespace
