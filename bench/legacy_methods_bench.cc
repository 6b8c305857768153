// Extraction of entries packed with methods 1 to 6 (shrunk, reduced with
// factors 1-4, imploded in its four flag combinations), on the 70 KB mixed
// and the 200 KB random sample entries of archive/testdata/legacy_methods.
// Each runs through TZRUnPack::ExtractToStream from an in-memory archive;
// the baseline, measured in the same iterations, inflates the same plain
// bytes deflated with zlib straight from memory into a string of their size
// and checks their CRC, without the archive. "vs_inflate": time of the
// method / time of the plain inflate (1.0 = as fast as inflate, 2.0 =
// twice as slow).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "archive/internal/archive_fixture_test_support.h"
#include "archive/internal/legacy_vector_test_support.h"
#include "archive/zr_unpack.h"
#include "platform/class_library/stream.h"
#include "testing/memory_env.h"

namespace {

using Clock = std::chrono::steady_clock;
using archive::legacy_vector::Vector;

template <typename F>
double Seconds(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// One archive holding one entry, read through its own reader.
class OneEntryArchive {
 public:
  OneEntryArchive(const archive::fixture::Entry& entry, const char* path)
      : name_(entry.name) {
    (void)env_.SetFileContents(path, archive::fixture::Build({entry}).bytes);
    reader_.SetZipName(path);
    reader_.ReadDirectory();
  }
  // The count of bytes extracted, or -1 when the entry fails its check.
  int64_t Extract() {
    platform::TMemoryStream out;
    if (reader_.ExtractToStream(&out, name_) != 1) return -1;
    return out.Size();
  }

 private:
  test_support::MemoryEnv env_;
  archive::TZRUnPack reader_{nullptr, &env_};
  std::string name_;
};

void BM_ExtractLegacy(benchmark::State& state, Vector named) {
  const Vector v = archive::legacy_vector::ReadLegacyVector(named);
  OneEntryArchive legacy(archive::legacy_vector::ToFixtureEntry(v),
                         "/bench/legacy.vkz");
  const archive::fixture::Entry deflated =
      archive::fixture::Deflated(v.entry_name, v.plain);
  const int64_t size = static_cast<int64_t>(v.plain.size());
  double ours = 0, base = 0;
  for (auto _ : state) {
    int64_t got = 0, base_got = 0;
    ours += Seconds([&] { got = legacy.Extract(); });
    base += Seconds([&] {
      const std::string out =
          archive::fixture::RawInflate(deflated.data, deflated.plain.size());
      if (archive::fixture::Crc(out) == deflated.crc)
        base_got = static_cast<int64_t>(out.size());
    });
    if (got != size || base_got != size) {
      state.SkipWithError("extraction failed");
      break;
    }
  }
  state.counters["vs_inflate"] = ours / base;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

const bool registered = [] {
  for (const Vector& v : archive::legacy_vector::AllVectorNames()) {
    if (v.case_name != "mixed70k" && v.case_name != "random200k") continue;
    benchmark::RegisterBenchmark(("BM_ExtractLegacy/" + v.file).c_str(),
                                 BM_ExtractLegacy, v)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(0.5);
  }
  return true;
}();

}  // namespace
