// Code page 936 -> UTF-8 conversion of 50 MB of mixed text (ASCII words and
// GB2312 characters), our table-driven converter against the C library's
// iconv ("UTF-8" from "GBK") on the same bytes in the same run, like with
// like: both into a reused output buffer, or both into fresh storage. The
// counters "ratio" (reused buffers) and "ratio_fresh" (fresh storage) are our
// time divided by iconv's (below 1 means ours is faster).
//
// Short texts: 200,000 mixed texts of 4 to 64 characters converted one by
// one in all four directions (code page 936 to and from UTF-8 and UTF-16),
// each result kept as a string of its own, against iconv converting each
// text into a stack buffer and keeping the result as a string of its size.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/text/ansi_text.h"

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

// --- short texts -------------------------------------------------------

constexpr size_t kShortTextCount = 200000;

struct ShortTexts {
  std::vector<std::string> ansi;
  std::vector<std::string> utf8;
  std::vector<std::u16string> utf16;
};

// Converts one text with iconv into a stack buffer and returns it as a
// string of its size; `ok` turns false on a failure.
template <typename Out, typename In>
Out IconvOne(iconv_t cd, const In& in, bool* ok) {
  char buf[512];
  char* src = const_cast<char*>(reinterpret_cast<const char*>(in.data()));
  size_t src_left = in.size() * sizeof(typename In::value_type);
  char* dst = buf;
  size_t dst_left = sizeof buf;
  if (iconv(cd, &src, &src_left, &dst, &dst_left) == static_cast<size_t>(-1)) {
    *ok = false;
    return Out();
  }
  return Out(reinterpret_cast<const typename Out::value_type*>(buf),
             (sizeof buf - dst_left) / sizeof(typename Out::value_type));
}

// 4 to 64 characters each, every character ASCII or a GB2312 hanzi with
// even odds; the UTF-8 and UTF-16 forms are iconv's.
const ShortTexts* MakeShortTexts() {
  static const ShortTexts* texts = [] {
    auto* t = new ShortTexts;
    std::mt19937 rng(64);
    iconv_t to8 = iconv_open("UTF-8", "GBK");
    iconv_t to16 = iconv_open("UTF-16LE", "GBK");
    if (to8 == reinterpret_cast<iconv_t>(-1) ||
        to16 == reinterpret_cast<iconv_t>(-1)) {
      return static_cast<ShortTexts*>(nullptr);
    }
    bool ok = true;
    for (size_t i = 0; i < kShortTextCount; ++i) {
      std::string s;
      for (int k = 4 + static_cast<int>(rng() % 61); k > 0; --k) {
        if (rng() % 2) {
          s += static_cast<char>(' ' + rng() % 95);
        } else {
          s += static_cast<char>(0xB0 + rng() % (0xD6 - 0xB0 + 1));
          s += static_cast<char>(0xA1 + rng() % (0xFE - 0xA1 + 1));
        }
      }
      t->utf8.push_back(IconvOne<std::string>(to8, s, &ok));
      t->utf16.push_back(IconvOne<std::u16string>(to16, s, &ok));
      t->ansi.push_back(std::move(s));
    }
    iconv_close(to8);
    iconv_close(to16);
    return ok ? t : nullptr;
  }();
  return texts;
}

using Clock = std::chrono::steady_clock;

// Times `ours` and `theirs` over every text, alternately, into kept
// results; returns our time divided by iconv's and checks that both give
// the expected results. `held` receives the bytes our results hold per
// byte of their text.
template <typename Out, typename In, typename Ours>
double ShortRatio(benchmark::State& state, const char* to, const char* from,
                  const std::vector<In>& in, const std::vector<Out>& expected,
                  Ours ours, double* held) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv has no GBK converter");
    return 0;
  }
  std::vector<Out> mine(in.size()), theirs(in.size());
  double ours_s = 0, iconv_s = 0;
  bool ok = true;
  for (int round = 0; round < 3; ++round) {
    const auto t0 = Clock::now();
    for (size_t i = 0; i < in.size(); ++i) mine[i] = ours(in[i]);
    const auto t1 = Clock::now();
    for (size_t i = 0; i < in.size(); ++i) {
      theirs[i] = IconvOne<Out>(cd, in[i], &ok);
    }
    const auto t2 = Clock::now();
    ours_s += std::chrono::duration<double>(t1 - t0).count();
    iconv_s += std::chrono::duration<double>(t2 - t1).count();
  }
  iconv_close(cd);
  if (!ok || mine != expected || theirs != expected) {
    state.SkipWithError("converters disagree on the short texts");
    return 0;
  }
  double capacity = 0, size = 0;
  for (const Out& s : mine) {
    capacity += static_cast<double>(s.capacity());
    size += static_cast<double>(s.size());
  }
  *held = capacity / size;
  return ours_s / iconv_s;
}

// Counters: "to_utf8", "from_utf8", "to_utf16", "from_utf16" (our time
// divided by iconv's per direction), and "held_utf8" (storage of our UTF-8
// results per byte they hold).
void BM_ShortTexts_RatioToIconv(benchmark::State& state) {
  const ShortTexts* t = MakeShortTexts();
  if (t == nullptr) {
    state.SkipWithError("iconv has no GBK converter");
    return;
  }
  double held_utf8 = 0, held = 0;
  double to8 = 0, from8 = 0, to16 = 0, from16 = 0;
  for (auto _ : state) {
    to8 += ShortRatio(
        state, "UTF-8", "GBK", t->ansi, t->utf8,
        [](const std::string& s) { return platform::AnsiToUtf8(s).value(); },
        &held_utf8);
    from8 += ShortRatio(
        state, "GBK", "UTF-8", t->utf8, t->ansi,
        [](const std::string& s) { return platform::Utf8ToAnsi(s).value(); },
        &held);
    to16 += ShortRatio(
        state, "UTF-16LE", "GBK", t->ansi, t->utf16,
        [](const std::string& s) { return platform::AnsiToUtf16(s).value(); },
        &held);
    from16 += ShortRatio(
        state, "GBK", "UTF-16LE", t->utf16, t->ansi,
        [](const std::u16string& s) {
          return platform::Utf16ToAnsi(s).value();
        },
        &held);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["to_utf8"] = to8 / n;
  state.counters["from_utf8"] = from8 / n;
  state.counters["to_utf16"] = to16 / n;
  state.counters["from_utf16"] = from16 / n;
  state.counters["held_utf8"] = held_utf8;
}
BENCHMARK(BM_ShortTexts_RatioToIconv)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace
