// Benchmarks of whole project upgrades, on disk in a scratch folder below
// the system's temporary folder (removed afterwards). Writing the samples is
// not timed; each iteration writes both samples afresh and upgrades them,
// the small one first. Counters are medians over the iterations; "peak"
// is the most heap memory (operator new, counted in this program) held at
// once during the upgrade beyond what was held before it.
//
// BM_UpgradeUnitProject: the Barrowlift140 work (ExportBarrowlift140,
// version 0 to 140) on generated unit projects of 20,000 and 200,000 tree
// rows (the sample writer's project with its size option).
// - "s_20000", "s_200000": seconds per upgrade;
// - "t10N_vs_tN": s_200000 / s_20000 (target at most 11);
// - "peak_B_per_row_20000", "peak_B_per_row_200000": peak per tree row.
//
// BM_UpgradeProjectArchive: Cairnlift's upgrade (UpgradeFile16 from "10.00",
// every table step, of a ".VHM" archive, so that the bill tables are
// protected too) on generated project archives of about 1 MB and 10 MB:
// fee rates, resource and work summaries, two bill tables of the old
// 71-field layout and the tables the steps rename, filled with values of
// their field types (see FillRows). Targets: peak at most 120x the
// archive's size, time linear in it.
// - "MB_small", "MB_large": the archives' sizes; "table_MB_small",
//   "table_MB_large": the bytes of their tables, uncompressed;
// - "peak_x_size_small", "peak_x_size_large": peak / the archive's size;
// - "s_small", "s_large" and "t_large_vs_small": seconds per upgrade and
//   their ratio (linear: the ratio of the sizes); "cpu_large_vs_small" the
//   same for the processor time the program used, which a busy machine
//   disturbs less;
// - "vs_plain_small", "vs_plain_large": the upgrade's processor time / that
//   of a plain pass over the same tables, measured beside it: each table's
//   stored bytes deflated with zlib into a file and inflated back
//   (PlainPass).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "archive/internal/archive_fixture_test_support.h"
#include "archive/zr_database.h"
#include "archive/zr_mem_table.h"
#include "archive_upgrade/internal/project_fixture.h"
#include "archive_upgrade/upgrade_file16.h"
#include "container_upgrade/internal/project_writer.h"
#include "container_upgrade/upgrade_exports.h"
#include "platform/class_library/short_string.h"
#include "platform/class_library/stream.h"
#include "platform/os/env.h"
#include "platform/text/ansi_text.h"
#include "table_engine/binary_stream_format.h"
#include "table_engine/project_table_layouts.h"
#include "table_engine/table_bytes.h"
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

// --- Cairnlift ---------------------------------------------------------------

namespace fixture = archive_upgrade::fixture;

// Words of the tables' texts, in code page 936.
const std::vector<std::string>& Words() {
  static const std::vector<std::string> words = {platform::Ansi(u8"混凝土"),
                                                 platform::Ansi(u8"钢筋"),
                                                 platform::Ansi(u8"模板"),
                                                 platform::Ansi(u8"人工"),
                                                 platform::Ansi(u8"砂浆"),
                                                 platform::Ansi(u8"管理费"),
                                                 "C20",
                                                 "m3"};
  return words;
}

// A text of at most size bytes: one of a few hundred values (a word and a
// number, or the number alone when the word does not fit).
std::string TextOf(uint32_t r, int32_t size) {
  const std::string number = std::to_string(r % 64);
  std::string text = Words()[(r >> 6) % Words().size()] + number;
  if (static_cast<int32_t>(text.size()) > size) text = number;
  if (static_cast<int32_t>(text.size()) > size)
    text.resize(static_cast<size_t>(size));
  return text;
}

// Appends rows rows to the open table t, each field holding a value of its
// type as project tables hold them: many fields empty or zero, the others
// from a few values each. Every row is one of six kinds, so that the
// archive packs the tables about 60:1, as it does projects whose items
// repeat.
void FillRows(archive::TZRMemTable& t, int32_t rows, uint32_t seed) {
  std::mt19937 rng(seed);
  using enum platform::TFieldType;
  for (int32_t row = 0; row < rows; ++row) {
    std::mt19937 kind(seed * 1000 + rng() % 6);
    t.Append();
    for (int32_t i = 0; i < t.FieldCount(); ++i) {
      platform::TField& f = *t.Fields()[i];
      const uint32_t r = kind();
      const bool empty = r % 10 < 5;
      const uint32_t v = r / 10;
      switch (f.DataType()) {
        case ftString:
          f.SetAsString(empty ? std::string() : TextOf(v, f.Size()));
          break;
        case ftMemo:
          f.SetAsString(r % 10 < 8 ? std::string()
                                   : TextOf(v, 12) + " " + TextOf(v >> 9, 12));
          break;
        case ftInteger:
          f.SetAsInteger(empty ? 0 : static_cast<int32_t>(v % 100));
          break;
        case ftLargeint:
          f.SetAsLargeInt(empty ? 0 : static_cast<int64_t>(v % 100));
          break;
        case ftFloat:
          f.SetAsFloat(empty ? 0.0 : static_cast<double>(v % 1000) / 10.0);
          break;
        case ftBoolean:
          f.SetAsBoolean(!empty);
          break;
        case ftDate:
          f.SetAsDateTime(45000 + v % 100);
          break;
        default:  // auto-increment
          break;
      }
    }
    t.Post();
  }
}

struct ArchiveSample {
  int64_t bytes = 0;
  std::vector<std::string> images;  // each table's stored bytes
};

// A project archive of version "10.00" at file whose tables grow with unit.
ArchiveSample WriteProjectArchive(platform::Env* env, const std::string& file,
                                  int32_t unit) {
  table_engine::TmtBinaryStreamFormat format;
  archive::TZRDatabase db(nullptr, env);
  db.SetMemDataFormat(&format);
  db.SetDatabaseName(file);
  ArchiveSample sample;
  auto save = [&](const std::string& name, archive::TZRMemTable& t) {
    sample.images.push_back(table_engine::WriteTableToBytes(&format, t));
    if (!db.SaveTableByName(name, &t)) sample.bytes = -1;
  };
  auto save_columns = [&](const fixture::Table& layout, int32_t rows,
                          uint32_t seed) {
    fixture::Table empty = layout;
    empty.rows.clear();
    auto t = fixture::MakeTable(empty);
    FillRows(*t, rows, seed);
    save(layout.name, *t);
  };
  save_columns(fixture::FeeRates(), unit / 20, 1);
  save_columns(fixture::ResourceSummary(), unit, 2);
  save_columns(fixture::WorkSummary(), unit / 2, 3);
  save_columns(fixture::Small("st_TXB"), unit / 10, 4);
  save_columns(fixture::Small("qst_TXB"), unit / 10, 5);
  for (const char* name : {"mst_FBFX4", "qst_FBFX4"}) {
    archive::TZRMemTable t;
    table_engine::project_layouts::AddOldBillItemFields(t);
    t.Open();
    FillRows(t, unit, name[0]);
    save(name, t);
  }
  db.SetProfileText("[FILEINFO]\r\nVERSION=10.00\r\n\r\n");
  db.SaveProfile();
  const platform::Result<uint64_t> size = env->GetFileSize(file);
  if (sample.bytes == 0 && size.ok())
    sample.bytes = static_cast<int64_t>(size.value());
  return sample;
}

// The plain pass: every table image deflated with zlib into one file, then
// inflated back from memory and checked, 64 KB at a time (as the archive
// code works), so that no buffer grows with a table.
bool PlainPass(platform::Env* env, const std::string& file,
               const std::vector<std::string>& images) {
  constexpr size_t kPiece = 65536;
  std::vector<uint8_t> piece(kPiece);
  std::string packed;
  std::vector<std::pair<size_t, size_t>> spans;
  for (const std::string& image : images) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(image.data()));
    z.avail_in = static_cast<uInt>(image.size());
    const size_t start = packed.size();
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
      z.next_out = piece.data();
      z.avail_out = static_cast<uInt>(kPiece);
      rc = deflate(&z, Z_FINISH);
      packed.append(reinterpret_cast<const char*>(piece.data()),
                    kPiece - z.avail_out);
    }
    deflateEnd(&z);
    spans.emplace_back(start, packed.size() - start);
  }
  {
    platform::TFileStream out(file, platform::fmCreate, env);
    if (out.Write(packed.data(), static_cast<int32_t>(packed.size())) !=
            static_cast<int32_t>(packed.size()) ||
        !out.Sync().ok())
      return false;
  }
  for (size_t i = 0; i < images.size(); ++i) {
    z_stream z{};
    inflateInit2(&z, -15);
    z.next_in = reinterpret_cast<Bytef*>(packed.data() + spans[i].first);
    z.avail_in = static_cast<uInt>(spans[i].second);
    uLong crc = crc32(0, nullptr, 0);
    int rc = Z_OK;
    while (rc == Z_OK) {
      z.next_out = piece.data();
      z.avail_out = static_cast<uInt>(kPiece);
      rc = inflate(&z, Z_NO_FLUSH);
      crc = crc32(crc, piece.data(), static_cast<uInt>(kPiece - z.avail_out));
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END || crc != archive::fixture::Crc(images[i]))
      return false;
  }
  return true;
}

// Processor seconds the program has used.
double CpuSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

struct ArchiveMeasure {
  double megabytes = 0;
  double table_megabytes = 0;
  double seconds = 0;
  double cpu_seconds = 0;
  double plain_cpu_seconds = 0;
  double peak_x_size = 0;
};

ArchiveMeasure UpgradeArchiveSample(platform::Env* env,
                                    const std::string& folder, int32_t unit,
                                    bool* ok) {
  const std::string file = folder + "/project.VHM";
  for (const char* leftover : {"/project.VHM", "/project.VHMX"})
    (void)env->DeleteFile(folder + leftover);
  ArchiveMeasure m;
  int64_t bytes = 0;
  std::vector<std::string> images;
  {
    ArchiveSample sample = WriteProjectArchive(env, file, unit);
    bytes = sample.bytes;
    images = std::move(sample.images);
  }
  const double plain_start = CpuSeconds();
  *ok = *ok && PlainPass(env, folder + "/plain.bin", images);
  m.plain_cpu_seconds = CpuSeconds() - plain_start;
  for (const std::string& image : images)
    m.table_megabytes += static_cast<double>(image.size()) / (1 << 20);
  images.clear();
  images.shrink_to_fit();

  archive_upgrade::TUpgradeSettings settings;
  settings.env = env;
  settings.backup_root = folder;
  const int64_t before = g_live.load();
  g_peak.store(before);
  const auto start = Clock::now();
  const double cpu_start = CpuSeconds();
  const archive_upgrade::TUpgradeOutcome outcome =
      archive_upgrade::UpgradeFile16("18.00", "10.00", file, settings);
  m.cpu_seconds = CpuSeconds() - cpu_start;
  m.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  m.megabytes = static_cast<double>(bytes) / (1 << 20);
  m.peak_x_size =
      static_cast<double>(g_peak.load() - before) / static_cast<double>(bytes);
  *ok = *ok && bytes > 0 && outcome.ok;
  (void)env->DeleteFile(outcome.file_name);
  return m;
}

// Rows per unit of the samples: about 1 MB and 10 MB of archive.
constexpr int32_t kArchiveSmallUnit = 44000;
constexpr int32_t kArchiveLargeUnit = 10 * kArchiveSmallUnit;

void BM_UpgradeProjectArchive(benchmark::State& state) {
  platform::Env* env = platform::Env::Default();
  test_support::ScratchFolder scratch;
  std::vector<double> small_s, large_s, ratio, cpu_ratio, small_peak,
      large_peak, small_plain, large_plain;
  ArchiveMeasure small, large;
  bool ok = true;
  for (auto _ : state) {
    small = UpgradeArchiveSample(env, scratch.path(), kArchiveSmallUnit, &ok);
    large = UpgradeArchiveSample(env, scratch.path(), kArchiveLargeUnit, &ok);
    small_s.push_back(small.seconds);
    large_s.push_back(large.seconds);
    ratio.push_back(large.seconds / small.seconds);
    cpu_ratio.push_back(large.cpu_seconds / small.cpu_seconds);
    small_peak.push_back(small.peak_x_size);
    large_peak.push_back(large.peak_x_size);
    small_plain.push_back(small.cpu_seconds / small.plain_cpu_seconds);
    large_plain.push_back(large.cpu_seconds / large.plain_cpu_seconds);
  }
  if (!ok) state.SkipWithError("an upgrade failed");
  state.counters["MB_small"] = small.megabytes;
  state.counters["MB_large"] = large.megabytes;
  state.counters["table_MB_small"] = small.table_megabytes;
  state.counters["table_MB_large"] = large.table_megabytes;
  state.counters["s_small"] = Median(small_s);
  state.counters["s_large"] = Median(large_s);
  state.counters["t_large_vs_small"] = Median(ratio);
  state.counters["cpu_large_vs_small"] = Median(cpu_ratio);
  state.counters["peak_x_size_small"] = Median(small_peak);
  state.counters["peak_x_size_large"] = Median(large_peak);
  state.counters["vs_plain_small"] = Median(small_plain);
  state.counters["vs_plain_large"] = Median(large_plain);
}
BENCHMARK(BM_UpgradeProjectArchive)
    ->Iterations(3)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
