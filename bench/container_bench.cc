// Benchmarks of the container, on disk in a scratch folder below the
// system's temporary folder (removed afterwards).
//
// BM_ContainerStream/code: a 10 MB file written and read back through a
// TCFSFileStream in 64 KB pieces, against the same work done with a plain
// platform file stream in the same folder, in the same run: for code 0 the
// bytes as they are; for a compressed code the same bytes cut into the
// code's blocks, each packed by a direct zlib or bzip2 call at the code's
// setting and checksummed (zlib's crc32), the packed blocks written behind
// a header each, and read back block by block and unpacked. Counters:
// - "write_vs_plain", "read_vs_plain": container time / plain time;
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
//
// BM_ContainerFiles/files: many small files (200 bytes each, names in a
// scrambled order) in one folder of one open container, against SQLite
// storing the same blobs in one table of one file (name the primary key,
// each phase one transaction, no syncs), in the same run. Phases, each
// timed on both: add every file (create, write, close / insert); read
// every file (open, read, close / select by name); rename every second
// file (rename / update of the name); delete the other half (delete /
// delete by name); rebuild (RepairFile / VACUUM).
// Each size is run three times on fresh files, and each phase's figures
// are those of its fastest run on each side. Counters per phase P:
// - "P_us": microseconds per file (per file touched; the rebuild per file
//   left);
// - "P_x_sqlite": container time / SQLite time;
// - "P_growth", on the larger size: its P_us / the smaller size's P_us
//   (both sizes run in the same program run, the smaller first).
// Targets: every growth at most 1.5 from 2,000 to 20,000 files; adding at
// most 15x SQLite.
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_clock.h"
#include "container/container_file_system.h"
#include "container/container_stream.h"
#include "platform/class_library/stream.h"
#include "platform/os/env.h"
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

// The yardstick of a compressed code: its setting and block size, as the
// stored form uses them, written out here so that the yardstick calls
// nothing of the container.
struct PlainCodec {
  bool zlib;
  int setting;  // zlib level or bzip2 block size (100 KB units)
  int32_t block;
};
PlainCodec CodecOf(uint8_t code) {
  switch (code) {
    case 1:
      return {true, 1, 512 << 10};
    case 7:
      return {false, 2, 512 << 10};
    default:
      std::fprintf(stderr, "no plain codec for code %d\n", code);
      std::abort();
  }
}

// Each block: its unpacked and packed sizes and crc32 (12 bytes), then the
// packed bytes; packed and unpacked through direct library calls.
void PlainPackedWrite(platform::TStream& s, const std::string& data,
                      uint8_t code) {
  const PlainCodec c = CodecOf(code);
  std::vector<uint8_t> packed;
  for (int32_t at = 0; at < kFileSize; at += c.block) {
    const int32_t n = std::min(c.block, kFileSize - at);
    const auto* in = reinterpret_cast<const uint8_t*>(data.data()) + at;
    uint32_t size = 0;
    if (c.zlib) {
      uLongf out = compressBound(static_cast<uLong>(n));
      packed.resize(out);
      compress2(packed.data(), &out, in, static_cast<uLong>(n), c.setting);
      size = static_cast<uint32_t>(out);
    } else {
      unsigned int out = static_cast<unsigned int>(n + n / 100 + 600);
      packed.resize(out);
      BZ2_bzBuffToBuffCompress(reinterpret_cast<char*>(packed.data()), &out,
                               const_cast<char*>(data.data() + at),
                               static_cast<unsigned int>(n), c.setting, 0, 0);
      size = out;
    }
    const uint32_t head[3] = {static_cast<uint32_t>(n), size,
                              static_cast<uint32_t>(crc32(0, in, n))};
    s.WriteBuffer(head, sizeof head);
    s.WriteBuffer(packed.data(), static_cast<int32_t>(size));
  }
}

void PlainPackedRead(platform::TStream& s, uint8_t code, std::string& out) {
  const PlainCodec c = CodecOf(code);
  std::vector<uint8_t> packed;
  for (int32_t at = 0; at < kFileSize; at += c.block) {
    uint32_t head[3];
    s.ReadBuffer(head, sizeof head);
    packed.resize(head[1]);
    s.ReadBuffer(packed.data(), static_cast<int32_t>(head[1]));
    auto* to = reinterpret_cast<uint8_t*>(out.data()) + at;
    if (c.zlib) {
      uLongf n = head[0];
      uncompress(to, &n, packed.data(), head[1]);
    } else {
      unsigned int n = head[0];
      BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(to), &n,
                                 reinterpret_cast<char*>(packed.data()),
                                 head[1], 0, 0);
    }
    if (crc32(0, to, head[0]) != head[2]) std::abort();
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
    if (out != data) state.SkipWithError("read back differs");
    std::fill(out.begin(), out.end(), '\0');
    pw += Seconds([&] {
      platform::TFileStream s(dir + "plain.bin", platform::fmCreate, env);
      if (code == 0) {
        WriteAll(s, data, kChunk);
      } else {
        PlainPackedWrite(s, data, code);
      }
    });
    pr += Seconds([&] {
      platform::TFileStream s(dir + "plain.bin", platform::fmOpenRead, env);
      if (code == 0) {
        ReadAll(s, out);
      } else {
        PlainPackedRead(s, code, out);
      }
    });
    if (out != data) state.SkipWithError("plain read back differs");
    (void)env->DeleteFile(dir + "c.cfs");
  }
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

// --- Many small files against SQLite ---

constexpr int32_t kSmallFile = 200;

// Unique names in a scrambled order (a multiplication by an odd number is
// a permutation of the 32-bit numbers), so that a sorted directory takes
// each new name somewhere inside, not at its end.
std::string SmallName(int32_t i, const char* prefix) {
  char text[16];
  std::snprintf(text, sizeof text, "%08x",
                static_cast<uint32_t>(i) * 2654435761u);
  std::string name(prefix);
  name += text;
  return name;
}

std::string SmallBlob(int32_t i) {
  std::string s(kSmallFile, '\0');
  uint32_t x = static_cast<uint32_t>(i) + 1;
  for (char& c : s) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 16);
  }
  return s;
}

enum Phase { kAdd, kRead, kRename, kDelete, kRebuild, kPhaseCount };
constexpr const char* kPhaseNames[kPhaseCount] = {"add", "read", "rename",
                                                  "delete_half", "rebuild"};

struct PhaseTimes {
  double seconds[kPhaseCount] = {};
  int32_t files[kPhaseCount] = {};  // files each phase is counted over
};

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "BM_ContainerFiles: %s\n", what.c_str());
  std::abort();
}

// The container's side: every phase on one open container.
PhaseTimes ContainerPhases(const std::string& file, int32_t n) {
  platform::Env* env = platform::Env::Default();
  PhaseTimes t;
  container::TContainerFileSystem fs(env, file, container::kModeCreate);
  std::string buffer(kSmallFile, '\0');
  t.seconds[kAdd] = Seconds([&] {
    for (int32_t i = 0; i < n; ++i) {
      const std::string blob = SmallBlob(i);
      const int32_t h = fs.FileOpen(SmallName(i, "f"), container::kModeCreate);
      if (h < 0 || fs.FileWrite(h, blob.data(), kSmallFile) != kSmallFile) {
        Fail("add");
      }
      fs.FileClose(h);
    }
  });
  t.seconds[kRead] = Seconds([&] {
    for (int32_t i = 0; i < n; ++i) {
      const int32_t h = fs.FileOpen(SmallName(i, "f"), container::kModeRead);
      if (h < 0 || fs.FileRead(h, buffer.data(), kSmallFile) != kSmallFile) {
        Fail("read");
      }
      fs.FileClose(h);
    }
  });
  if (buffer != SmallBlob(n - 1)) Fail("read back differs");
  t.seconds[kRename] = Seconds([&] {
    for (int32_t i = 1; i < n; i += 2) {
      if (!fs.RenameFile(SmallName(i, "f"), SmallName(i, "r"))) Fail("rename");
    }
  });
  t.seconds[kDelete] = Seconds([&] {
    for (int32_t i = 0; i < n; i += 2) {
      if (!fs.DeleteFile(SmallName(i, "f"))) Fail("delete");
    }
  });
  t.seconds[kRebuild] = Seconds([&] {
    std::string log;
    if (!fs.RepairFile(log, false, "", "", "", false)) Fail("rebuild " + log);
  });
  t.files[kAdd] = t.files[kRead] = n;
  t.files[kRename] = n / 2;
  t.files[kDelete] = t.files[kRebuild] = n - n / 2;
  return t;
}

// The yardstick: the same blobs in one SQLite table.
class SqliteFiles {
 public:
  explicit SqliteFiles(const std::string& file) {
    if (sqlite3_open(file.c_str(), &db_) != SQLITE_OK) Fail("sqlite open");
    Exec("PRAGMA synchronous=OFF");
    Exec("CREATE TABLE files(name TEXT PRIMARY KEY, data BLOB)");
  }
  ~SqliteFiles() { sqlite3_close(db_); }
  SqliteFiles(const SqliteFiles&) = delete;
  SqliteFiles& operator=(const SqliteFiles&) = delete;

  void Exec(const char* sql) {
    if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      Fail(std::string("sqlite: ") + sqlite3_errmsg(db_));
    }
  }
  // Runs sql once per i in [from, n) stepping by step, in one transaction;
  // bind sets the parameters. Returns the bytes of the last blob column.
  template <typename Bind>
  std::string Each(const char* sql, int32_t from, int32_t n, int32_t step,
                   Bind bind) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &st, nullptr) != SQLITE_OK) {
      Fail(std::string("sqlite: ") + sqlite3_errmsg(db_));
    }
    std::string last;
    Exec("BEGIN");
    for (int32_t i = from; i < n; i += step) {
      bind(st, i);
      int rc = sqlite3_step(st);
      if (rc == SQLITE_ROW) {
        last.assign(static_cast<const char*>(sqlite3_column_blob(st, 0)),
                    static_cast<size_t>(sqlite3_column_bytes(st, 0)));
        rc = sqlite3_step(st);
      }
      if (rc != SQLITE_DONE)
        Fail(std::string("sqlite: ") + sqlite3_errmsg(db_));
      sqlite3_reset(st);
    }
    Exec("COMMIT");
    sqlite3_finalize(st);
    return last;
  }

 private:
  sqlite3* db_ = nullptr;
};

void BindText(sqlite3_stmt* st, int index, const std::string& text) {
  sqlite3_bind_text(st, index, text.data(), static_cast<int>(text.size()),
                    SQLITE_TRANSIENT);
}

PhaseTimes SqlitePhases(const std::string& file, int32_t n) {
  PhaseTimes t;
  SqliteFiles db(file);
  t.seconds[kAdd] = Seconds([&] {
    db.Each("INSERT INTO files VALUES(?, ?)", 0, n, 1,
            [](sqlite3_stmt* st, int32_t i) {
              BindText(st, 1, SmallName(i, "f"));
              const std::string blob = SmallBlob(i);
              sqlite3_bind_blob(st, 2, blob.data(), kSmallFile,
                                SQLITE_TRANSIENT);
            });
  });
  std::string last;
  t.seconds[kRead] = Seconds([&] {
    last = db.Each("SELECT data FROM files WHERE name = ?", 0, n, 1,
                   [](sqlite3_stmt* st, int32_t i) {
                     BindText(st, 1, SmallName(i, "f"));
                   });
  });
  if (last != SmallBlob(n - 1)) Fail("sqlite read back differs");
  t.seconds[kRename] = Seconds([&] {
    db.Each("UPDATE files SET name = ? WHERE name = ?", 1, n, 2,
            [](sqlite3_stmt* st, int32_t i) {
              BindText(st, 1, SmallName(i, "r"));
              BindText(st, 2, SmallName(i, "f"));
            });
  });
  t.seconds[kDelete] = Seconds([&] {
    db.Each("DELETE FROM files WHERE name = ?", 0, n, 2,
            [](sqlite3_stmt* st, int32_t i) {
              BindText(st, 1, SmallName(i, "f"));
            });
  });
  t.seconds[kRebuild] = Seconds([&] { db.Exec("VACUUM"); });
  return t;
}

// Each size runs this many times, each side's phases on fresh files; every
// figure is taken from the fastest run of its phase, so that a pause of
// the machine in one run does not count.
constexpr int kRounds = 3;

// Per-file microseconds of each phase of the smaller size run before, for
// the growth counters of the larger one.
std::map<int64_t, std::vector<double>>& SmallerSizes() {
  static std::map<int64_t, std::vector<double>> sizes;
  return sizes;
}

void BM_ContainerFiles(benchmark::State& state) {
  bench::KeepFreedMemory();
  const auto n = static_cast<int32_t>(state.range(0));
  PhaseTimes ours, theirs;
  for (auto _ : state) {
    for (int round = 0; round < kRounds; ++round) {
      test_support::ScratchFolder scratch;
      const PhaseTimes c = ContainerPhases(scratch.path() + "/c.cfs", n);
      const PhaseTimes q = SqlitePhases(scratch.path() + "/q.db", n);
      for (int p = 0; p < kPhaseCount; ++p) {
        ours.seconds[p] =
            round == 0 ? c.seconds[p] : std::min(ours.seconds[p], c.seconds[p]);
        ours.files[p] = c.files[p];
        theirs.seconds[p] = round == 0
                                ? q.seconds[p]
                                : std::min(theirs.seconds[p], q.seconds[p]);
      }
    }
  }
  std::vector<double> per_file(kPhaseCount);
  for (int p = 0; p < kPhaseCount; ++p) {
    const std::string name = kPhaseNames[p];
    per_file[p] = ours.seconds[p] * 1e6 / static_cast<double>(ours.files[p]);
    state.counters[name + "_us"] = per_file[p];
    state.counters[name + "_x_sqlite"] = ours.seconds[p] / theirs.seconds[p];
  }
  auto& sizes = SmallerSizes();
  if (!sizes.empty() && sizes.begin()->first < n) {
    for (int p = 0; p < kPhaseCount; ++p) {
      state.counters[std::string(kPhaseNames[p]) + "_growth"] =
          per_file[p] / sizes.begin()->second[p];
    }
  }
  sizes.emplace(n, per_file);
}
BENCHMARK(BM_ContainerFiles)
    ->Arg(2000)
    ->Arg(20000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
