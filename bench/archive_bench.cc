// Short archive entries (the size of a small table or a "PROFILE.INI": 100
// to 400 bytes, deflated), 50 to an archive. Counter "ratio": the archive
// code's time divided by a plain loop's, both measured in the same run.
// - extraction through TZRUnPack, one entry per call with the archive kept
//   open, against a plain loop that inflates the same entries' bytes with
//   zlib into strings of their size and checks their CRC;
// - replacing one entry through TZRPack (the archive is written anew, the
//   other entries carried over) against a plain loop that copies the
//   archive's bytes and deflates the new entry with zlib.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "archive/internal/archive_fixture.h"
#include "archive/zr_pack.h"
#include "archive/zr_unpack.h"
#include "platform/stream.h"
#include "testing/memory_env.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kEntries = 50;

std::string PlainInflate(const std::string& data, size_t size) {
  z_stream z{};
  inflateInit2(&z, -MAX_WBITS);
  std::string out(size, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  inflate(&z, Z_FINISH);
  inflateEnd(&z);
  return out;
}

void BM_ExtractShortEntries(benchmark::State& state) {
  std::mt19937 rng(400);
  std::vector<archive::fixture::Entry> entries;
  for (int i = 0; i < kEntries; ++i) {
    entries.push_back(
        archive::fixture::Deflated("T" + std::to_string(i) + ".DAT",
                                   archive::fixture::Text(100 + rng() % 301)));
  }
  const std::string image = archive::fixture::Build(entries).bytes;
  test_support::MemoryEnv env;
  if (!env.SetFileContents("/a.zip", image).ok()) {
    state.SkipWithError("no archive");
    return;
  }
  archive::TZRUnPack reader(nullptr, &env);
  reader.SetZipName("/a.zip");
  reader.SetKeepZipOpen(true);
  reader.ReadDirectory();
  if (reader.EntryCount() != kEntries) {
    state.SkipWithError("entries lost");
    return;
  }
  double ours = 0, plain = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kEntries; ++i) {
      platform::TMemoryStream out;
      reader.ExtractIndexToStream(&out, i);
      benchmark::DoNotOptimize(out.Memory());
    }
    const auto t1 = Clock::now();
    for (const auto& e : entries) {
      const std::string out = PlainInflate(e.data, e.plain.size());
      benchmark::DoNotOptimize(
          crc32(0, reinterpret_cast<const Bytef*>(out.data()), out.size()));
    }
    const auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    plain += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio"] = ours / plain;
}
BENCHMARK(BM_ExtractShortEntries)->Unit(benchmark::kMillisecond);

void BM_ReplaceShortEntry(benchmark::State& state) {
  std::mt19937 rng(400);
  test_support::MemoryEnv env;
  archive::TZRPack pack(nullptr, &env);
  pack.SetZipName("/a.zip");
  std::vector<std::string> texts;
  for (int i = 0; i < kEntries; ++i) {
    texts.push_back(archive::fixture::Text(100 + rng() % 301));
    platform::TMemoryStream s(texts.back());
    pack.AddStreamEntry(&s, "T" + std::to_string(i) + ".DAT");
  }
  double ours = 0, plain = 0;
  int i = 0;
  for (auto _ : state) {
    const std::string& text = texts[static_cast<size_t>(i++ % kEntries)];
    const auto t0 = Clock::now();
    {
      platform::TMemoryStream s(text);
      pack.AddStreamEntry(&s, "T0.DAT");
    }
    const auto t1 = Clock::now();
    {
      std::string copy = *env.FileContents("/a.zip");
      copy += archive::fixture::RawDeflate(text);
      benchmark::DoNotOptimize(copy.data());
    }
    const auto t2 = Clock::now();
    ours += std::chrono::duration<double>(t1 - t0).count();
    plain += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio"] = ours / plain;
}
BENCHMARK(BM_ReplaceShortEntry)->Unit(benchmark::kMillisecond);

}  // namespace
