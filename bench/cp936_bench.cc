// Code page 936 -> UTF-8 conversion of 50 MB of mixed text (ASCII words and
// GB2312 characters), our table-driven converter against the C library's
// iconv ("UTF-8" from "GBK") on the same bytes in the same run, like with
// like: both into a reused output buffer, or both into fresh storage. The
// counters "ratio" (reused buffers) and "ratio_fresh" (fresh storage) are our
// time divided by iconv's (below 1 means ours is faster).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "platform/ansi_text.h"

namespace {

constexpr size_t kTextSize = 50u << 20;

// Mixed text: runs of ASCII words and runs of GB2312 hanzi (leads B0h-D6h,
// trails A1h-FEh, all in both converters' tables), about half of each.
const std::string& MixedText() {
  static const std::string text = [] {
    std::mt19937 rng(936);
    std::string s;
    s.reserve(kTextSize + 64);
    while (s.size() < kTextSize) {
      for (int w = 1 + rng() % 4; w > 0; --w) {
        for (int k = 2 + rng() % 7; k > 0; --k) s += 'a' + rng() % 26;
        s += rng() % 8 == 0 ? ", " : " ";
      }
      for (int k = 2 + rng() % 10; k > 0; --k) {
        s += static_cast<char>(0xB0 + rng() % (0xD6 - 0xB0 + 1));
        s += static_cast<char>(0xA1 + rng() % (0xFE - 0xA1 + 1));
      }
      if (rng() % 16 == 0) s += "\r\n";
    }
    return s;
  }();
  return text;
}

// Converts with iconv into `out` (sized by the caller); returns the output
// size, or -1 on failure.
ptrdiff_t IconvConvert(iconv_t cd, const std::string& in, std::string& out) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) {
    return -1;
  }
  return static_cast<ptrdiff_t>(out.size() - dst_left);
}

// Converts with iconv into freshly allocated storage of the worst-case size
// (three bytes per input byte), as a caller without a buffer to reuse would;
// the storage is not cleared first (ours is not either). Returns the output
// size, or -1 on failure.
ptrdiff_t IconvConvertFresh(iconv_t cd, const std::string& in) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  const size_t cap = in.size() * 3;
  std::unique_ptr<char[]> out(new char[cap]);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.get();
  size_t dst_left = cap;
  if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) {
    return -1;
  }
  benchmark::DoNotOptimize(out.get());
  return static_cast<ptrdiff_t>(cap - dst_left);
}

bool CheckSameOutput(benchmark::State& state, iconv_t cd) {
  std::string buf(MixedText().size() * 3, '\0');
  const ptrdiff_t n = IconvConvert(cd, MixedText(), buf);
  platform::Result<std::string> ours = platform::AnsiToUtf8(MixedText());
  if (n < 0 || !ours.ok() ||
      ours.value() != std::string_view(buf.data(), static_cast<size_t>(n))) {
    state.SkipWithError("converters disagree on the benchmark text");
    return false;
  }
  return true;
}

void BM_Cp936ToUtf8_Ours(benchmark::State& state) {
  const std::string& text = MixedText();
  for (auto _ : state) {
    platform::Result<std::string> out = platform::AnsiToUtf8(text);
    benchmark::DoNotOptimize(out.value().data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Cp936ToUtf8_Ours)->Unit(benchmark::kMillisecond);

void BM_Cp936ToUtf8_Iconv(benchmark::State& state) {
  const std::string& text = MixedText();
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv has no GBK converter");
    return;
  }
  std::string out(text.size() * 3, '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(IconvConvert(cd, text, out));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  iconv_close(cd);
}
BENCHMARK(BM_Cp936ToUtf8_Iconv)->Unit(benchmark::kMillisecond);

// The counterpart of BM_Cp936ToUtf8_Ours: iconv into fresh storage.
void BM_Cp936ToUtf8_IconvFreshBuffer(benchmark::State& state) {
  const std::string& text = MixedText();
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv has no GBK converter");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(IconvConvertFresh(cd, text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
  iconv_close(cd);
}
BENCHMARK(BM_Cp936ToUtf8_IconvFreshBuffer)->Unit(benchmark::kMillisecond);

void BM_Cp936ToUtf8_OursReusedBuffer(benchmark::State& state) {
  const std::string& text = MixedText();
  std::string out;
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::AnsiToUtf8(text, &out).ok());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Cp936ToUtf8_OursReusedBuffer)->Unit(benchmark::kMillisecond);

// Both converters timed alternately inside one benchmark, like with like.
// Counters: "ratio" (ours / iconv, both into reused buffers), "ratio_fresh"
// (ours returning a fresh string / iconv into fresh storage), and the
// speeds of the reused-buffer runs.
void BM_Cp936ToUtf8_RatioToIconv(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string& text = MixedText();
  iconv_t cd = iconv_open("UTF-8", "GBK");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv has no GBK converter");
    return;
  }
  if (!CheckSameOutput(state, cd)) {
    iconv_close(cd);
    return;
  }
  std::string out(text.size() * 3, '\0');
  std::string reused;
  double ours_reused = 0, iconv_reused = 0, ours_fresh = 0, iconv_fresh = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(platform::AnsiToUtf8(text, &reused).ok());
    benchmark::DoNotOptimize(reused.data());
    const auto t1 = Clock::now();
    benchmark::DoNotOptimize(IconvConvert(cd, text, out));
    const auto t2 = Clock::now();
    {
      platform::Result<std::string> converted = platform::AnsiToUtf8(text);
      benchmark::DoNotOptimize(converted.value().data());
    }
    const auto t3 = Clock::now();
    benchmark::DoNotOptimize(IconvConvertFresh(cd, text));
    const auto t4 = Clock::now();
    ours_reused += std::chrono::duration<double>(t1 - t0).count();
    iconv_reused += std::chrono::duration<double>(t2 - t1).count();
    ours_fresh += std::chrono::duration<double>(t3 - t2).count();
    iconv_fresh += std::chrono::duration<double>(t4 - t3).count();
  }
  iconv_close(cd);
  const double mb = static_cast<double>(text.size()) / (1 << 20) *
                    static_cast<double>(state.iterations());
  state.counters["ratio"] = ours_reused / iconv_reused;
  state.counters["ratio_fresh"] = ours_fresh / iconv_fresh;
  state.counters["ours_MBps"] = mb / ours_reused;
  state.counters["iconv_MBps"] = mb / iconv_reused;
}
BENCHMARK(BM_Cp936ToUtf8_RatioToIconv)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace
