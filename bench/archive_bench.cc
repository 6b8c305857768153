// Archives of the size of real projects with many data paths: 5,000 and
// 50,000 short entries (the size of a small table or a "PROFILE.INI": 100
// to 400 bytes, deflated), in folders of 100 entries. Each figure is a ratio
// against a plain loop measured in the same run, and the growth from the
// smaller archive to the larger one is the ratio of the times per call.
// - BM_ExtractOneEntry: 1,000 single extractions spread over the archive,
//   through TZRUnPack with the archive kept open, by index ("index_...")
//   and by a name without wildcards ("name_..."), against a plain loop that
//   inflates the same entries' bytes with zlib into strings of their size
//   and checks their CRC. "index_ratio_N", "name_ratio_N": time per call /
//   the plain loop's per entry; "index_50000_vs_5000",
//   "name_50000_vs_5000": time per call at 50,000 entries / at 5,000 (a
//   call costs the same whatever the archive's size: 1). The name lookup
//   is built by the first extraction by name after the directory is read;
//   that call is made before the timed ones.
// - BM_ExtractEveryEntry: every entry one call at a time by index, against
//   the plain loop over every entry. "ratio_N", and "per_entry_50000_vs_5000"
//   (linear in the entries: 1).
// - BM_ReplaceShortEntry: replacing one entry of the 5,000 through TZRPack
//   (the archive is written anew, the other entries carried over) against a
//   plain loop that copies the archive's bytes and deflates the new entry
//   with zlib.
#include <benchmark/benchmark.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "archive/internal/archive_fixture_test_support.h"
#include "archive/zr_pack.h"
#include "archive/zr_unpack.h"
#include "platform/class_library/stream.h"
#include "testing/memory_env.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSmall = 5000;
constexpr int kLarge = 50000;
constexpr int kTexts = 64;  // distinct entry contents, deflated once
constexpr int kPicks = 1000;

template <typename F>
double Seconds(F&& f) {
  const auto start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// "T<i>.DAT", in the folder "D<i / 100>" when in_folder.
std::string EntryNameOf(int i, bool in_folder) {
  std::string name;
  if (in_folder) {
    name += 'D';
    name += std::to_string(i / 100);
    name += '/';
  }
  name += 'T';
  name += std::to_string(i);
  name += ".DAT";
  return name;
}

// An archive of `count` short deflated entries, "D<folder>/T<i>.DAT", in a
// memory file system, and a reader over it with the directory read.
class ShortEntryArchive {
 public:
  explicit ShortEntryArchive(int count) {
    std::mt19937 rng(400);
    std::vector<archive::fixture::Entry> texts;
    for (int i = 0; i < kTexts; ++i) {
      texts.push_back(archive::fixture::Deflated(
          "", archive::fixture::Text(100 + rng() % 301)));
    }
    for (int i = 0; i < count; ++i) {
      archive::fixture::Entry e = texts[static_cast<size_t>(i % kTexts)];
      e.name = EntryNameOf(i, true);
      entries_.push_back(std::move(e));
    }
    image_ = archive::fixture::Build(entries_).bytes;
    ok_ = env_.SetFileContents(kPath, image_).ok();
    reader_.SetZipName(kPath);
    reader_.SetKeepZipOpen(true);
    reader_.ReadDirectory();
    ok_ = ok_ && reader_.EntryCount() == count;
  }

  bool ok() const { return ok_; }
  int count() const { return static_cast<int>(entries_.size()); }
  // The entry's name as the reader gives it (folders with '\').
  std::string ReaderName(int i) const {
    std::string name = entries_[static_cast<size_t>(i)].name;
    name[name.find('/')] = '\\';
    return name;
  }
  // The reader's work: the bytes extracted (-1 when the entry fails).
  int64_t ByIndex(int i) {
    platform::TMemoryStream out;
    if (reader_.ExtractIndexToStream(&out, i) != 1) return -1;
    return out.Size();
  }
  int64_t ByName(const std::string& name) {
    platform::TMemoryStream out;
    if (reader_.ExtractToStream(&out, name) != 1) return -1;
    return out.Size();
  }
  // The plain loop's work on the same entry.
  int64_t Plain(int i) const {
    const archive::fixture::Entry& e = entries_[static_cast<size_t>(i)];
    const std::string out =
        archive::fixture::RawInflate(e.data, e.plain.size());
    if (archive::fixture::Crc(out) != e.crc) return -1;
    return static_cast<int64_t>(out.size());
  }

 private:
  static constexpr char kPath[] = "/a.zip";
  std::vector<archive::fixture::Entry> entries_;
  std::string image_;
  test_support::MemoryEnv env_;
  archive::TZRUnPack reader_{nullptr, &env_};
  bool ok_ = false;
};

// kPicks entry numbers spread over the archive.
std::vector<int> Picks(int count) {
  std::mt19937 rng(7);
  std::vector<int> picks;
  for (int i = 0; i < kPicks; ++i)
    picks.push_back(static_cast<int>(rng() % count));
  return picks;
}

struct OneEntryTimes {
  double index = 0, name = 0, plain = 0;  // seconds per call
};

OneEntryTimes TimeOneEntry(ShortEntryArchive& a, const std::vector<int>& picks,
                           const std::vector<std::string>& names, bool* ok) {
  int64_t got = 0, want = 0;
  OneEntryTimes t;
  t.index = Seconds([&] {
    for (int i : picks) got += a.ByIndex(i);
  });
  t.name = Seconds([&] {
    for (const std::string& name : names) got += a.ByName(name);
  });
  t.plain = Seconds([&] {
    for (int i : picks) want += a.Plain(i);
  });
  *ok = *ok && got == 2 * want;
  const double n = static_cast<double>(picks.size());
  t.index /= n;
  t.name /= n;
  t.plain /= n;
  return t;
}

void BM_ExtractOneEntry(benchmark::State& state) {
  ShortEntryArchive small(kSmall);
  ShortEntryArchive large(kLarge);
  if (!small.ok() || !large.ok()) {
    state.SkipWithError("archive not read");
    return;
  }
  struct Side {
    ShortEntryArchive* archive;
    std::vector<int> picks;
    std::vector<std::string> names;
    OneEntryTimes sum;
  };
  Side sides[2] = {{&small, Picks(kSmall), {}, {}},
                   {&large, Picks(kLarge), {}, {}}};
  for (Side& side : sides) {
    for (int i : side.picks) side.names.push_back(side.archive->ReaderName(i));
    side.archive->ByName(side.names[0]);  // builds the name lookup
  }
  bool ok = true;
  for (auto _ : state) {
    for (Side& side : sides) {
      const OneEntryTimes t =
          TimeOneEntry(*side.archive, side.picks, side.names, &ok);
      side.sum.index += t.index;
      side.sum.name += t.name;
      side.sum.plain += t.plain;
    }
  }
  if (!ok) state.SkipWithError("extraction failed");
  const OneEntryTimes& s = sides[0].sum;
  const OneEntryTimes& l = sides[1].sum;
  state.counters["index_ratio_5000"] = s.index / s.plain;
  state.counters["index_ratio_50000"] = l.index / l.plain;
  state.counters["name_ratio_5000"] = s.name / s.plain;
  state.counters["name_ratio_50000"] = l.name / l.plain;
  state.counters["index_50000_vs_5000"] = l.index / s.index;
  state.counters["name_50000_vs_5000"] = l.name / s.name;
  const double iterations = static_cast<double>(state.iterations());
  state.counters["index_us_50000"] = l.index / iterations * 1e6;
  state.counters["name_us_50000"] = l.name / iterations * 1e6;
}
BENCHMARK(BM_ExtractOneEntry)->Unit(benchmark::kMillisecond);

void BM_ExtractEveryEntry(benchmark::State& state) {
  ShortEntryArchive small(kSmall);
  ShortEntryArchive large(kLarge);
  if (!small.ok() || !large.ok()) {
    state.SkipWithError("archive not read");
    return;
  }
  double ours[2] = {0, 0}, plain[2] = {0, 0};
  bool ok = true;
  for (auto _ : state) {
    ShortEntryArchive* archives[2] = {&small, &large};
    for (int k = 0; k < 2; ++k) {
      ShortEntryArchive& a = *archives[k];
      int64_t got = 0, want = 0;
      ours[k] += Seconds([&] {
        for (int i = 0; i < a.count(); ++i) got += a.ByIndex(i);
      });
      plain[k] += Seconds([&] {
        for (int i = 0; i < a.count(); ++i) want += a.Plain(i);
      });
      ok = ok && got == want;
    }
  }
  if (!ok) state.SkipWithError("extraction failed");
  state.counters["ratio_5000"] = ours[0] / plain[0];
  state.counters["ratio_50000"] = ours[1] / plain[1];
  state.counters["per_entry_50000_vs_5000"] =
      (ours[1] / kLarge) / (ours[0] / kSmall);
}
BENCHMARK(BM_ExtractEveryEntry)->Unit(benchmark::kMillisecond);

void BM_ReplaceShortEntry(benchmark::State& state) {
  std::mt19937 rng(400);
  std::vector<archive::fixture::Entry> entries;
  for (int i = 0; i < kSmall; ++i) {
    entries.push_back(archive::fixture::Deflated(
        EntryNameOf(i, false), archive::fixture::Text(100 + rng() % 301)));
  }
  test_support::MemoryEnv env;
  if (!env.SetFileContents("/a.zip", archive::fixture::Build(entries).bytes)
           .ok()) {
    state.SkipWithError("no archive");
    return;
  }
  archive::TZRPack pack(nullptr, &env);
  pack.SetZipName("/a.zip");
  double ours = 0, plain = 0;
  int i = 0;
  for (auto _ : state) {
    const std::string& text = entries[static_cast<size_t>(i++ % kSmall)].plain;
    ours += Seconds([&] {
      platform::TMemoryStream s(text);
      pack.AddStreamEntry(&s, "T0.DAT");
    });
    plain += Seconds([&] {
      std::string copy = *env.FileContents("/a.zip");
      copy += archive::fixture::RawDeflate(text);
      benchmark::DoNotOptimize(copy.data());
    });
  }
  state.counters["ratio"] = ours / plain;
}
BENCHMARK(BM_ReplaceShortEntry)->Unit(benchmark::kMillisecond);

}  // namespace
