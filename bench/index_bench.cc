// Sorted index speed. Every case reports "ratio": the table's time per
// iteration divided by a plain baseline over the same rows measured in the
// same run (std::lower_bound or plain vector work), and "baseline_us".
// BM_SortByField compares with a plain pair sort at two sizes, and
// BM_AppendPostGrowth compares how the time grows with the table size
// instead (see there).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_clock.h"
#include "platform/class_library/variant.h"
#include "table_engine/index.h"
#include "table_engine/mem_table.h"

namespace {

using platform::TField;
using platform::TFieldType;
using platform::TIndexOption;
using table_engine::TmtMemTable;
using table_engine::TmtRecord;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

template <typename Op>
double TimeBaseline(Op op, int reps = 3) {
  double best = 1e30;
  for (int r = 0; r < reps; ++r) {
    const auto a = Clock::now();
    op();
    best = std::min(best, Seconds(a, Clock::now()));
  }
  return best;
}

void Report(benchmark::State& state, double table_seconds, double base) {
  const double per_iter =
      table_seconds / static_cast<double>(state.iterations());
  state.counters["ratio"] = per_iter / base;
  state.counters["baseline_us"] = base * 1e6;
  state.counters["table_us"] = per_iter * 1e6;
}

// Code page 936 text: two-byte characters from the first level block.
std::string GbkText(uint32_t v) {
  std::string s;
  for (int k = 0; k < 4; ++k) {
    s += static_cast<char>(0xB0 + (v % 40));
    s += static_cast<char>(0xA1 + (v / 40 % 90));
    v = v * 2654435761u + 7;
  }
  return s;
}

std::string AsciiText(uint32_t v) {
  std::string s;
  for (int k = 0; k < 8; ++k) {
    s += static_cast<char>('a' + v % 26);
    v = v * 2654435761u + 7;
  }
  return s;
}

struct Keys {
  std::vector<int32_t> ids, groups;
  std::vector<std::string> ascii, gbk;
};

Keys MakeKeys(int32_t n) {
  Keys k;
  std::mt19937 rng(42);
  for (int32_t i = 0; i < n; ++i) {
    k.ids.push_back(static_cast<int32_t>(rng() & 0x7FFFFFFF));
    k.groups.push_back(static_cast<int32_t>(rng() % 10));
    k.ascii.push_back(AsciiText(rng()));
    k.gbk.push_back(GbkText(rng()));
  }
  return k;
}

std::unique_ptr<TmtMemTable> NewTable() {
  auto t = std::make_unique<TmtMemTable>();
  t->FieldDefs().Add("ID", TFieldType::ftInteger);
  t->FieldDefs().Add("GRP", TFieldType::ftInteger);
  t->FieldDefs().Add("A", TFieldType::ftString, 12);
  t->FieldDefs().Add("G", TFieldType::ftString, 12);
  t->FieldDefs().Add("V", TFieldType::ftFloat);
  t->Open();
  return t;
}

// Not inlined, so that an instruction count can be limited to it
// (valgrind --tool=callgrind --toggle-collect='*Fill*').
[[gnu::noinline]] void Fill(TmtMemTable& t, const Keys& k, int32_t n) {
  TField* id = t.FieldByName("ID");
  TField* grp = t.FieldByName("GRP");
  TField* a = t.FieldByName("A");
  TField* g = t.FieldByName("G");
  TField* v = t.FieldByName("V");
  for (int32_t i = 0; i < n; ++i) {
    t.Append();
    id->SetAsInteger(k.ids[static_cast<size_t>(i)]);
    grp->SetAsInteger(k.groups[static_cast<size_t>(i)]);
    a->SetAsString(k.ascii[static_cast<size_t>(i)]);
    g->SetAsString(k.gbk[static_cast<size_t>(i)]);
    v->SetAsFloat(i * 0.5);
    t.Post();
  }
}

// The same rows in a vector, sorted by std::sort on the same key.
struct PlainRow {
  int32_t id, grp;
  std::string a, g;
  double v;
};

double PlainFillAndSort(const Keys& k, int32_t n, int indexes) {
  return TimeBaseline([&] {
    std::vector<PlainRow> rows;
    for (int32_t i = 0; i < n; ++i)
      rows.push_back({k.ids[size_t(i)], k.groups[size_t(i)], k.ascii[size_t(i)],
                      k.gbk[size_t(i)], i * 0.5});
    std::vector<const PlainRow*> p1, p2;
    for (const auto& r : rows) p1.push_back(&r);
    std::sort(p1.begin(), p1.end(),
              [](auto x, auto y) { return x->id < y->id; });
    if (indexes > 1) {
      for (const auto& r : rows) p2.push_back(&r);
      std::sort(p2.begin(), p2.end(),
                [](auto x, auto y) { return x->a < y->a; });
    }
    benchmark::DoNotOptimize(p1.data());
    benchmark::DoNotOptimize(p2.data());
  });
}

// Append+post with 1 or 2 maintained indexes (ID; ID and A).
void BM_AppendPostIndexed(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const int indexes = static_cast<int>(state.range(1));
  const Keys k = MakeKeys(n);
  const double base = PlainFillAndSort(k, n, indexes);
  double spent = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto t = NewTable();
    t->DefineIndex("BYID", "ID", {});
    if (indexes > 1) t->DefineIndex("BYA", "A", {});
    state.ResumeTiming();
    const auto a = Clock::now();
    Fill(*t, k, n);
    spent += Seconds(a, Clock::now());
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
  Report(state, spent, base);
}

// The yardstick of a sort: std::stable_sort of (key, row) pairs over the
// same keys in the same starting order, compared by the key alone with
// plain code of its own (integers by value, texts by their bytes).
template <typename Key>
double PlainPairSort(const std::vector<Key>& keys) {
  const double a = bench::CpuSeconds();
  std::vector<std::pair<Key, int32_t>> pairs;
  pairs.reserve(keys.size());
  for (size_t i = 0; i < keys.size(); ++i)
    pairs.emplace_back(keys[i], static_cast<int32_t>(i));
  std::stable_sort(
      pairs.begin(), pairs.end(),
      [](const auto& x, const auto& y) { return x.first < y.first; });
  benchmark::DoNotOptimize(pairs.data());
  return bench::CpuSeconds() - a;
}

double PlainSortOf(const Keys& k, int field, int32_t n) {
  const size_t m = static_cast<size_t>(n);
  switch (field) {
    case 0:
      return PlainPairSort(
          std::vector<int32_t>(k.ids.begin(), k.ids.begin() + m));
    case 1:
      return PlainPairSort(
          std::vector<std::string>(k.ascii.begin(), k.ascii.begin() + m));
    default:
      return PlainPairSort(
          std::vector<std::string>(k.gbk.begin(), k.gbk.begin() + m));
  }
}

// SortByFields on one field (0: the Integer ID, 1: the String A of ASCII
// letters, 2: the String G of double-byte characters; default options, so
// texts compare under the locale) over N and 10N rows in slot order, against
// the plain pair sort of the same keys. The table's sort and the yardstick
// alternate, best of five at N and of three at 10N, in processor time.
// Counters:
//   ratio_N, ratio_10N   table time / yardstick time at N and at 10N (the
//                        target: <= 3);
//   growth               table time at 10N / at N;
//   growth_base          the same for the yardstick;
//   ms_N, ms_10N, base_ms_N, base_ms_10N  the best times.
void BM_SortByField(benchmark::State& state) {
  static const char* kField[] = {"ID", "A", "G"};
  bench::KeepFreedMemory();
  const int field = static_cast<int>(state.range(0));
  const int32_t n = static_cast<int32_t>(state.range(1));
  const Keys k = MakeKeys(10 * n);
  double t[2] = {1e30, 1e30}, b[2] = {1e30, 1e30};
  for (auto _ : state) {
    for (int size = 0; size < 2; ++size) {
      const int32_t rows = size == 0 ? n : 10 * n;
      auto table = NewTable();
      Fill(*table, k, rows);
      for (int r = 0; r < (size == 0 ? 5 : 3); ++r) {
        // Each sort starts from slot order: the previous sort index goes
        // and the row-order index is current again.
        table->ReplaceSortIndex("", {});
        const double a = bench::CpuSeconds();
        table->ReplaceSortIndex(kField[field], {});
        t[size] = std::min(t[size], bench::CpuSeconds() - a);
        b[size] = std::min(b[size], PlainSortOf(k, field, rows));
      }
    }
  }
  state.counters["ratio_N"] = t[0] / b[0];
  state.counters["ratio_10N"] = t[1] / b[1];
  state.counters["growth"] = t[1] / t[0];
  state.counters["growth_base"] = b[1] / b[0];
  state.counters["ms_N"] = t[0] * 1e3;
  state.counters["ms_10N"] = t[1] * 1e3;
  state.counters["base_ms_N"] = b[0] * 1e3;
  state.counters["base_ms_10N"] = b[1] * 1e3;
}

// 1000 key searches on an indexed int (the search Locate runs) against
// std::lower_bound over the sorted ints.
void BM_SearchKeyInt(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const Keys k = MakeKeys(n);
  auto t = NewTable();
  t->DefineIndex("BYID", "ID", {});
  Fill(*t, k, n);
  std::vector<int32_t> sorted = k.ids;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int32_t> probes;
  for (int i = 0; i < 1000; ++i)
    probes.push_back(k.ids[static_cast<size_t>(i * 7919 % n)]);
  const double base = TimeBaseline([&] {
    size_t sum = 0;
    for (int32_t p : probes)
      sum += static_cast<size_t>(
          std::lower_bound(sorted.begin(), sorted.end(), p) - sorted.begin());
    benchmark::DoNotOptimize(sum);
  });
  table_engine::TmtFieldList list;
  table_engine::BuildFieldList(t.get(), list, "ID");
  TmtRecord* key = t->Store()->NewRecord();
  double spent = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    int32_t found_count = 0;
    for (int32_t p : probes) {
      t->SetRecordFieldValue(key, t->FieldByName("ID"), p);
      int32_t pos;
      bool found;
      t->Indexes().SearchKey(list, key, false, false, false, pos, found);
      found_count += found;
    }
    spent += Seconds(a, Clock::now());
    benchmark::DoNotOptimize(found_count);
  }
  t->Store()->FreeRecord(key, true, false);
  Report(state, spent, base);
}

// Edit+post of a non-key float on every row with 2 indexes, against the
// same assignment in a vector.
void BM_EditNonKeyTwoIndexes(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const Keys k = MakeKeys(n);
  auto t = NewTable();
  t->DefineIndex("BYID", "ID", {});
  t->DefineIndex("BYA", "A", {});
  Fill(*t, k, n);
  std::vector<PlainRow> rows;
  for (int32_t i = 0; i < n; ++i)
    rows.push_back({k.ids[size_t(i)], k.groups[size_t(i)], k.ascii[size_t(i)],
                    k.gbk[size_t(i)], 0});
  const double base = TimeBaseline([&] {
    for (auto& r : rows) r.v += 1;
    benchmark::DoNotOptimize(rows.data());
  });
  TField* v = t->FieldByName("V");
  double spent = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    for (t->First(); !t->Eof(); t->Next()) {
      t->Edit();
      v->SetAsFloat(v->AsFloat() + 1);
      t->Post();
    }
    spent += Seconds(a, Clock::now());
  }
  Report(state, spent, base);
}

// Append N rows onto an index over a key of 10 values: each new equal key
// goes to the start of its run, one list insertion per row.
void BM_AppendLowCardinality(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const Keys k = MakeKeys(n);
  const double base = TimeBaseline([&] {
    std::vector<int32_t> v;
    for (int32_t i = 0; i < n; ++i) v.push_back(k.groups[size_t(i)]);
    std::stable_sort(v.begin(), v.end());
    benchmark::DoNotOptimize(v.data());
  });
  double spent = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto t = NewTable();
    t->DefineIndex("BYGRP", "GRP", {});
    state.ResumeTiming();
    const auto a = Clock::now();
    Fill(*t, k, n);
    spent += Seconds(a, Clock::now());
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
  Report(state, spent, base);
}

// The index sets of the growth benchmark.
enum IndexSet : int { kNoIndex = 0, kOneIndex, kTwoIndexes, kTenValueKey };

std::unique_ptr<TmtMemTable> NewTableWith(int set) {
  auto t = NewTable();
  if (set == kOneIndex || set == kTwoIndexes) t->DefineIndex("BYID", "ID", {});
  if (set == kTwoIndexes) t->DefineIndex("BYA", "A", {});
  if (set == kTenValueKey) t->DefineIndex("BYGRP", "GRP", {});
  return t;
}

// Heap bytes in use by this process.
size_t HeapInUse() { return mallinfo2().uordblks; }

// One append+post fill of n rows into a fresh table with the given index
// set: processor seconds spent in the fill, and the heap the filled table
// holds.
struct FillCost {
  double seconds;
  size_t heap;
};

FillCost TimedFill(int set, const Keys& k, int32_t n) {
  const size_t before = HeapInUse();
  auto t = NewTableWith(set);
  const double a = bench::CpuSeconds();
  Fill(*t, k, n);
  const double s = bench::CpuSeconds() - a;
  const size_t heap = HeapInUse() - before;
  t.reset();
  return {s, heap};
}

// The same rows into a plain vector (the baseline of the table without an
// index).
double PlainFill(const Keys& k, int32_t n) {
  const double a = bench::CpuSeconds();
  std::vector<PlainRow> rows;
  for (int32_t i = 0; i < n; ++i)
    rows.push_back({k.ids[size_t(i)], k.groups[size_t(i)], k.ascii[size_t(i)],
                    k.gbk[size_t(i)], i * 0.5});
  benchmark::DoNotOptimize(rows.data());
  return bench::CpuSeconds() - a;
}

// How append+post time grows from N to 10N rows. Arguments: the index set
// (0 none, 1 ID, 2 ID and A, 3 the ten-value key GRP) and N. The indexed
// table and the same table without an index are filled alternately with
// the same rows, timed in processor time, best of nine fills at N and of
// three at 10N. Counters:
//   growth       t(10N)/t(N) of the table with the index set;
//   growth_base  the same for the baseline: the table without an index, or
//                for set 0 a plain vector of the rows;
//   ratio        growth / growth_base (the target for indexed sets: <= 2);
//   ms_N, ms_10N, base_ms_N, base_ms_10N  the best times;
//   index_bytes_per_row  heap of the indexed table at 10N beyond the table
//                without an index, per row and index (0 for set 0).
void BM_AppendPostGrowth(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  const int32_t n = static_cast<int32_t>(state.range(1));
  const Keys k = MakeKeys(10 * n);
  double t[2] = {1e30, 1e30}, b[2] = {1e30, 1e30};
  size_t heap_indexed = 0, heap_plain = 0;
  // Three rounds, each three fills of N rows then one of 10N, both tables
  // alternately: the four figures are taken over the same stretch of time,
  // so that a change in the load of a shared machine affects them alike.
  auto base_fill = [&](int32_t rows, size_t* heap) {
    if (set == kNoIndex) return PlainFill(k, rows);
    const FillCost p = TimedFill(kNoIndex, k, rows);
    if (heap) *heap = p.heap;
    return p.seconds;
  };
  for (auto _ : state) {
    for (int round = 0; round < 3; ++round) {
      for (int r = 0; r < 3; ++r) {
        t[0] = std::min(t[0], TimedFill(set, k, n).seconds);
        b[0] = std::min(b[0], base_fill(n, nullptr));
      }
      const FillCost c = TimedFill(set, k, 10 * n);
      t[1] = std::min(t[1], c.seconds);
      heap_indexed = c.heap;
      b[1] = std::min(b[1], base_fill(10 * n, &heap_plain));
    }
  }
  const double growth = t[1] / t[0];
  const double growth_base = b[1] / b[0];
  const int indexes = set == kNoIndex ? 0 : (set == kTwoIndexes ? 2 : 1);
  state.counters["growth"] = growth;
  state.counters["growth_base"] = growth_base;
  state.counters["ratio"] = growth / growth_base;
  state.counters["ms_N"] = t[0] * 1e3;
  state.counters["ms_10N"] = t[1] * 1e3;
  state.counters["base_ms_N"] = b[0] * 1e3;
  state.counters["base_ms_10N"] = b[1] * 1e3;
  state.counters["index_bytes_per_row"] =
      indexes == 0 ? 0.0
                   : (static_cast<double>(heap_indexed) -
                      static_cast<double>(heap_plain)) /
                         (10.0 * n * indexes);
}

// One fill of N rows with the index set, for instruction counts:
//   valgrind --tool=callgrind --collect-atstart=no --toggle-collect='*Fill*'
//     index_bench --benchmark_filter='BM_AppendPostOnce/2/100000$'
void BM_AppendPostOnce(benchmark::State& state) {
  const int set = static_cast<int>(state.range(0));
  const int32_t n = static_cast<int32_t>(state.range(1));
  const Keys k = MakeKeys(n);
  double spent = 0;
  for (auto _ : state) spent += TimedFill(set, k, n).seconds;
  state.counters["ms"] = spent * 1e3 / static_cast<double>(state.iterations());
}

BENCHMARK(BM_AppendPostGrowth)
    ->ArgsProduct({{kNoIndex, kOneIndex, kTwoIndexes, kTenValueKey},
                   {10000, 100000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_AppendPostOnce)
    ->ArgsProduct({{kNoIndex, kOneIndex, kTwoIndexes, kTenValueKey},
                   {10000, 100000, 1000000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_AppendPostIndexed)
    ->ArgsProduct({{10000, 100000}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_SearchKeyInt)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditNonKeyTwoIndexes)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_AppendLowCardinality)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
// Last: it keeps freed memory with the process (see KeepFreedMemory), which
// would change the figures of the benchmarks run after it.
BENCHMARK(BM_SortByField)
    ->ArgsProduct({{0, 1, 2}, {100000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
