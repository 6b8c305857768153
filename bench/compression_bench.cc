// Benchmarks of the container store's lowest layer. Each reports its figure
// against a plain baseline measured in the same run:
// - block dispatch (CompressBlock / DecompressBlock) for codes 1, 2, 5, 7, 8
//   and 9 against direct zlib / bzip2 calls on the same block
//   ("overhead_pct": dispatch time over baseline time, minus 100 %);
// - CRC-16 throughput against zlib's crc32 on the same buffer
//   ("vs_zlib_crc32": CRC-16 speed / crc32 speed);
// - part-file page reads and writes (4 KB pages through TCFSHugeFile) against
//   the same page accesses on the Env's file handle, one positioned read or
//   write per page ("vs_raw": huge-file speed / raw speed at page-aligned
//   offsets; "vs_raw_same_offsets": against raw accesses at the part file's
//   offsets, 280 bytes behind the page boundaries).
#include <benchmark/benchmark.h>
#include <bzlib.h>
#include <zlib.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "container/checksum.h"
#include "container/compression.h"
#include "container/huge_file.h"
#include "platform/os/env.h"

namespace {

using Clock = std::chrono::steady_clock;

// Text shaped like a stored table, the typical content of a block.
std::vector<uint8_t> TableText(size_t n) {
  std::mt19937 rng(936);
  std::string s;
  int row = 1;
  while (s.size() < n) {
    s += std::to_string(row++) + ",0" + std::to_string(rng() % 100000) +
         ",Concrete C" + std::to_string(20 + rng() % 40) + ",m3," +
         std::to_string(rng() % 1000) + "." + std::to_string(rng() % 100) +
         "\r\n";
  }
  s.resize(n);
  return std::vector<uint8_t>(s.begin(), s.end());
}

int ZlibLevel(uint8_t code) { return code == 1 ? 1 : code == 2 ? 5 : 9; }
int Bzip2Block(uint8_t code) { return code == 7 ? 2 : code == 8 ? 6 : 9; }
bool IsZlib(uint8_t code) { return code == 1 || code == 2 || code == 5; }

// Direct library calls: one whole-buffer stream each way.
size_t BaselinePack(const std::vector<uint8_t>& in, uint8_t code,
                    std::vector<uint8_t>* out) {
  if (IsZlib(code)) {
    out->resize(compressBound(static_cast<uLong>(in.size())));
    uLongf n = static_cast<uLongf>(out->size());
    compress2(out->data(), &n, in.data(), static_cast<uLong>(in.size()),
              ZlibLevel(code));
    return n;
  }
  out->resize(in.size() + in.size() / 100 + 600);
  unsigned int n = static_cast<unsigned int>(out->size());
  BZ2_bzBuffToBuffCompress(
      reinterpret_cast<char*>(out->data()), &n,
      reinterpret_cast<char*>(const_cast<uint8_t*>(in.data())),
      static_cast<unsigned int>(in.size()), Bzip2Block(code), 0, 0);
  return n;
}

size_t BaselineUnpack(const uint8_t* in, size_t in_size, size_t expected,
                      uint8_t code, std::vector<uint8_t>* out) {
  out->resize(expected);
  if (IsZlib(code)) {
    uLongf n = static_cast<uLongf>(expected);
    uncompress(out->data(), &n, in, static_cast<uLong>(in_size));
    return n;
  }
  unsigned int n = static_cast<unsigned int>(expected);
  BZ2_bzBuffToBuffDecompress(reinterpret_cast<char*>(out->data()), &n,
                             reinterpret_cast<char*>(const_cast<uint8_t*>(in)),
                             static_cast<unsigned int>(in_size), 0, 0);
  return n;
}

template <typename F>
double Seconds(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_CompressBlock(benchmark::State& state) {
  const uint8_t code = static_cast<uint8_t>(state.range(0));
  const auto plain =
      TableText(static_cast<size_t>(container::CompressionBlockSize(code)));
  std::vector<uint8_t> base_out;
  double ours = 0, base = 0;
  for (auto _ : state) {
    container::BlockBuffer buffer;
    int32_t out_size = 0;
    ours += Seconds([&] {
      container::CompressBlock(plain.data(), static_cast<int32_t>(plain.size()),
                               &buffer, code, &out_size);
    });
    base += Seconds([&] { BaselinePack(plain, code, &base_out); });
    benchmark::DoNotOptimize(buffer.data());
  }
  state.counters["overhead_pct"] = (ours / base - 1.0) * 100.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(plain.size()));
}

void BM_DecompressBlock(benchmark::State& state) {
  const uint8_t code = static_cast<uint8_t>(state.range(0));
  const auto plain =
      TableText(static_cast<size_t>(container::CompressionBlockSize(code)));
  std::vector<uint8_t> packed;
  packed.resize(BaselinePack(plain, code, &packed));
  std::vector<uint8_t> base_out;
  double ours = 0, base = 0;
  for (auto _ : state) {
    container::BlockBuffer buffer;
    int32_t out_size = static_cast<int32_t>(plain.size());
    ours += Seconds([&] {
      container::DecompressBlock(packed.data(),
                                 static_cast<int32_t>(packed.size()), &buffer,
                                 code, &out_size);
    });
    base += Seconds([&] {
      BaselineUnpack(packed.data(), packed.size(), plain.size(), code,
                     &base_out);
    });
    if (out_size != static_cast<int32_t>(plain.size())) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  state.counters["overhead_pct"] = (ours / base - 1.0) * 100.0;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(plain.size()));
}

BENCHMARK(BM_CompressBlock)
    ->Arg(1)
    ->Arg(2)
    ->Arg(5)
    ->Arg(7)
    ->Arg(8)
    ->Arg(9)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_DecompressBlock)
    ->Arg(1)
    ->Arg(2)
    ->Arg(5)
    ->Arg(7)
    ->Arg(8)
    ->Arg(9)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

void BM_Crc16(benchmark::State& state) {
  std::vector<uint8_t> data(1 << 20);
  std::mt19937 rng(16);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  double ours = 0, base = 0;
  uint32_t sink = 0;
  for (auto _ : state) {
    ours += Seconds([&] {
      sink += container::ComputeCrc16(0, data.data(),
                                      static_cast<int64_t>(data.size()));
    });
    base += Seconds([&] {
      sink += static_cast<uint32_t>(
          crc32(0, data.data(), static_cast<uInt>(data.size())));
    });
  }
  benchmark::DoNotOptimize(sink);
  state.counters["crc16_GBps"] =
      static_cast<double>(state.iterations()) * data.size() / ours / 1e9;
  state.counters["vs_zlib_crc32"] = base / ours;
}
BENCHMARK(BM_Crc16)->MinTime(1.0);

// Part-file page access: 4 KB pages at pseudo-random page numbers of a 64 MB
// file, through TCFSHugeFile (Seek + ReadBuffer / WriteBuffer) and, as the
// baseline, through the Env's file handle directly (one positioned read or
// write per page, as the POSIX Env issues pread/pwrite).
constexpr int64_t kPageSize = 4096;
constexpr int64_t kFileSize = int64_t{64} << 20;
constexpr int64_t kPages = kFileSize / kPageSize;

std::string BenchFolder() {
  platform::Env* env = platform::Env::Default();
  const std::string dir = "/tmp/compression_bench/";
  (void)env->CreateDirectories(dir);
  return dir;
}

void BM_PartFilePages(benchmark::State& state) {
  const bool write = state.range(0) != 0;
  platform::Env* env = platform::Env::Default();
  const std::string dir = BenchFolder();
  const std::string huge_name = dir + "huge.cfs";
  const std::string raw_name = dir + "raw.bin";
  std::vector<uint8_t> page(kPageSize, 0x5A);

  container::TCFSHugeFile huge(env, huge_name, false, true, false, -1);
  if (!huge.Open(true, true)) {
    state.SkipWithError("cannot create the part file");
    return;
  }
  huge.SetSize(kFileSize);
  auto raw_or = env->OpenFile(
      raw_name, platform::OpenDisposition::kCreateAlways,
      platform::FileAccess::kReadWrite, platform::ShareMode::kExclusive);
  if (!raw_or.ok()) {
    state.SkipWithError("cannot create the raw file");
    return;
  }
  auto raw = std::move(raw_or).value();
  (void)raw->Truncate(kFileSize);
  // Touch every page once so that both files are in the page cache.
  for (int64_t p = 0; p < kPages; ++p) {
    huge.SetPosition(p * kPageSize);
    huge.WriteBuffer(page.data(), kPageSize);
    (void)raw->Write(static_cast<uint64_t>(p * kPageSize), page.data(),
                     kPageSize);
  }

  std::mt19937_64 rng(4096);
  double ours = 0, base = 0, shifted = 0;
  constexpr int kBatch = 256;
  int64_t pages[kBatch];
  // Each phase draws its own pages, so that no phase finds the pages of the
  // one before it in the processor's caches.
  auto draw = [&] {
    for (auto& p : pages) p = static_cast<int64_t>(rng() % kPages);
  };
  for (auto _ : state) {
    draw();
    ours += Seconds([&] {
      for (int64_t p : pages) {
        huge.SetPosition(p * kPageSize);
        if (write) {
          huge.WriteBuffer(page.data(), kPageSize);
        } else {
          huge.ReadBuffer(page.data(), kPageSize);
        }
      }
    });
    draw();
    base += Seconds([&] {
      for (int64_t p : pages) {
        if (write) {
          (void)raw->Write(static_cast<uint64_t>(p * kPageSize), page.data(),
                           kPageSize);
        } else {
          (void)raw->Read(static_cast<uint64_t>(p * kPageSize), kPageSize,
                          page.data());
        }
      }
    });
    // The same accesses at the part file's offsets (behind its 280-byte
    // header, so each page spans two pages of the system's cache).
    draw();
    shifted += Seconds([&] {
      for (int64_t p : pages) {
        const uint64_t at = static_cast<uint64_t>(p * kPageSize) + 280;
        if (write) {
          (void)raw->Write(at, page.data(), kPageSize);
        } else {
          (void)raw->Read(at, kPageSize, page.data());
        }
      }
    });
  }
  state.counters["vs_raw"] = base / ours;
  state.counters["vs_raw_same_offsets"] = shifted / ours;
  state.counters["pages_per_s"] =
      static_cast<double>(state.iterations()) * kBatch / ours;
  huge.Close();
  (void)raw->Close();
  (void)env->DeleteFile(huge_name);
  (void)env->DeleteFile(raw_name);
}
BENCHMARK(BM_PartFilePages)->Arg(0)->Arg(1)->ArgNames({"write"})->MinTime(1.0);

}  // namespace
