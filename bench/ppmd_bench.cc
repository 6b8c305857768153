// PPMd block compression against bzip2 on the same blocks, in the same run.
//
// For each PPMd setting (fast: order 3 / 10 MB on 512 KB blocks, normal:
// order 5 / 25 MB on 1 MB blocks, maximal: order 13 / 50 MB on 1.5 MB
// blocks) and each kind of block (table rows, text, a mix with random runs),
// one iteration packs the block with PPMd and with bzip2 at the matching
// block size (2, 6, 9), and unpacks both. Counters:
//   ppmd_MBps / bz2_MBps          pack throughput, unpack likewise (*_un_*)
//   speed_vs_bz2                  PPMd pack time / bzip2 pack time
//   ppmd_ratio / bz2_ratio        packed size / block size
//   alloc_share_fresh             share of block time that allocating and
//                                 first touching a fresh model heap per
//                                 block would cost (upper bound)
//   reused_allocs                 heap allocations of the reused workspace
//                                 inside the timed loop (expected 0)
#include <benchmark/benchmark.h>
#include <bzlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "container/ppmd.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

void Put(Bytes& out, const void* p, size_t n) {
  const uint8_t* b = static_cast<const uint8_t*>(p);
  out.insert(out.end(), b, b + n);
}

// Rows of a sensor table: row number, time stamp, station, reading, tag,
// value, flags.
Bytes TableBlock(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  for (uint32_t r = 0; out.size() < size; ++r) {
    const uint32_t ts = 1700000000u + r * 60;
    const uint16_t station = static_cast<uint16_t>(1 + rng() % 16);
    const int16_t reading = static_cast<int16_t>(rng() % 2000 - 1000);
    char tag[12];  // room for any unsigned %02u; station stays below 100
    std::snprintf(tag, sizeof(tag), "SENSOR%02u", station);
    const double value = (rng() % 100000) / 100.0;
    const uint32_t flags = r % 3 == 0 ? 0xFFFFFFFFu : 0;
    Put(out, &r, 4);
    Put(out, &ts, 4);
    Put(out, &station, 2);
    Put(out, &reading, 2);
    Put(out, tag, 8);
    Put(out, &value, 8);
    Put(out, &flags, 4);
  }
  out.resize(size);
  return out;
}

Bytes TextBlock(size_t size, uint32_t seed) {
  static const char* const kWords[] = {
      "the",     "container", "stores", "every",  "table",  "stream",
      "in",      "blocks",    "of",     "packed", "bytes",  "and",
      "a",       "reader",    "checks", "each",   "header", "before",
      "it",      "trusts",    "length", "field",  "record", "index",
      "station", "reading",   "value",  "when",   "memory", "runs",
      "out",     "model",     "starts", "again",  "from",   "scratch"};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < size) {
    const int n = 5 + static_cast<int>(rng() % 12);
    for (int i = 0; i < n; ++i) {
      std::string w = kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
      if (i == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
      s += w;
      s += i + 1 < n ? " " : ".\n";
    }
  }
  return Bytes(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(size));
}

Bytes MixedBlock(size_t size, uint32_t seed) {
  std::mt19937 rng(seed);
  const Bytes table = TableBlock(size, seed + 1);
  const Bytes text = TextBlock(size, seed + 2);
  Bytes out;
  while (out.size() < size) {
    const size_t run = 16384;
    const size_t at = out.size();
    switch (rng() % 3) {
      case 0:
        out.insert(out.end(), table.begin() + at % (size - run),
                   table.begin() + at % (size - run) + run);
        break;
      case 1:
        out.insert(out.end(), text.begin() + at % (size - run),
                   text.begin() + at % (size - run) + run);
        break;
      default:
        for (size_t i = 0; i < run; ++i) out.push_back(uint8_t(rng()));
    }
  }
  out.resize(size);
  return out;
}

struct Setting {
  int order;
  int mb;
  size_t block;
  int bz_block;
};
constexpr Setting kSettings[] = {
    {3, 10, 512 * 1024, 2},   // code 6
    {5, 25, 1024 * 1024, 6},  // code 3
    {13, 50, 1572864, 9},     // code 4
};

void BM_PpmdVsBzip2(benchmark::State& state) {
  const Setting& s = kSettings[state.range(0)];
  Bytes block;
  switch (state.range(1)) {
    case 0:
      block = TableBlock(s.block, 11);
      state.SetLabel("table");
      break;
    case 1:
      block = TextBlock(s.block, 12);
      state.SetLabel("text");
      break;
    default:
      block = MixedBlock(s.block, 13);
      state.SetLabel("mixed");
  }
  const int32_t size = static_cast<int32_t>(block.size());
  Bytes packed(block.size() + block.size() / 20 + 50);
  Bytes bz(block.size() + block.size() / 100 + 600);
  Bytes back(block.size());
  container::PpmdWorkspace reused;
  // Warm the reused workspace: its one allocation happens here, untimed, as
  // it does once per thread in the container.
  container::PpmdPackBuffer(reused, block.data(), 1, packed.data(),
                            static_cast<int32_t>(packed.size()), s.order, s.mb);
  const int64_t allocs_before = reused.allocations();
  double t_ppmd = 0, t_ppmd_un = 0, t_bz = 0, t_bz_un = 0, t_fresh = 0;
  int32_t ppmd_size = 0;
  unsigned bz_size = 0;
  for (auto _ : state) {
    // What a fresh heap per block would cost (the model memory allocated
    // at the start of each call and released at its end): allocation plus
    // the first touch of every page, an upper bound of the page faults the
    // model takes in a fresh heap.
    auto a = Clock::now();
    {
      container::PpmdWorkspace fresh;
      const size_t bytes = (size_t{static_cast<unsigned>(s.mb)} << 20) + 4096;
      uint8_t* heap = fresh.Acquire(bytes);
      std::memset(heap, 0, bytes);
      benchmark::DoNotOptimize(heap);
    }
    auto b = Clock::now();
    t_fresh += Seconds(a, b);

    a = Clock::now();
    ppmd_size = container::PpmdPackBuffer(
        reused, block.data(), size, packed.data(),
        static_cast<int32_t>(packed.size()), s.order, s.mb);
    b = Clock::now();
    t_ppmd += Seconds(a, b);
    state.SetIterationTime(Seconds(a, b));

    a = Clock::now();
    const int32_t n = container::PpmdUnpackBuffer(reused, packed.data(),
                                                  ppmd_size, back.data(), size);
    b = Clock::now();
    t_ppmd_un += Seconds(a, b);
    if (n != size || back != block) state.SkipWithError("PPMd round trip");

    a = Clock::now();
    bz_size = static_cast<unsigned>(bz.size());
    int rc =
        BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(bz.data()), &bz_size,
                                 reinterpret_cast<char*>(block.data()),
                                 static_cast<unsigned>(size), s.bz_block, 0, 0);
    b = Clock::now();
    t_bz += Seconds(a, b);
    if (rc != BZ_OK) state.SkipWithError("bzip2 compress");

    a = Clock::now();
    unsigned out_len = static_cast<unsigned>(back.size());
    rc = BZ2_bzBuffToBuffDecompress(
        reinterpret_cast<char*>(back.data()), &out_len,
        reinterpret_cast<char*>(bz.data()), bz_size, 0, 0);
    b = Clock::now();
    t_bz_un += Seconds(a, b);
    if (rc != BZ_OK || out_len != back.size()) {
      state.SkipWithError("bzip2 decompress");
    }
  }
  const double it = static_cast<double>(state.iterations());
  const double mb = static_cast<double>(size) / 1e6;
  state.counters["ppmd_MBps"] = mb * it / t_ppmd;
  state.counters["ppmd_un_MBps"] = mb * it / t_ppmd_un;
  state.counters["bz2_MBps"] = mb * it / t_bz;
  state.counters["bz2_un_MBps"] = mb * it / t_bz_un;
  state.counters["speed_vs_bz2"] = t_ppmd / t_bz;
  state.counters["ppmd_ratio"] = static_cast<double>(ppmd_size) / size;
  state.counters["bz2_ratio"] = static_cast<double>(bz_size) / size;
  state.counters["alloc_share_fresh"] = t_fresh / (t_fresh + t_ppmd);
  // Heap allocations the reused workspace made inside the timed loop (0:
  // the allocation share of a block is then nil).
  state.counters["reused_allocs"] =
      static_cast<double>(reused.allocations() - allocs_before);
  state.SetBytesProcessed(static_cast<int64_t>(size) * state.iterations());
}

BENCHMARK(BM_PpmdVsBzip2)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}})
    ->ArgNames({"setting", "data"})
    ->UseManualTime()
    ->Iterations(4)
    ->Unit(benchmark::kMillisecond);

}  // namespace
