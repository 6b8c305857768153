// Sorted index speed. Every case reports "ratio": the table's time per
// iteration divided by a plain baseline over the same rows measured in the
// same run (std::sort with the index's own comparator, std::lower_bound,
// or plain vector work), and "baseline_us". BM_AppendPostGrowth compares
// how the time grows with the table size instead (see there).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/variant.h"
#include "table_engine/index.h"
#include "table_engine/mem_table.h"

namespace {

using platform::TField;
using platform::TFieldType;
using platform::TIndexOption;
using table_engine::TmtIndex;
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

// Building the sort index on one field against std::sort of the same
// references with the same comparator (the index's key comparison with its
// tie-break).
void BM_SortByField(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  static const char* kField[] = {"ID", "A", "G"};
  const char* field = kField[state.range(1)];
  const Keys k = MakeKeys(n);
  auto t = NewTable();
  Fill(*t, k, n);
  t->ReplaceSortIndex(field, {});
  TmtIndex* idx = t->SortIndex();
  std::vector<TmtRecord*> slot_order;
  for (TmtRecord* r : t->Store()->RecordSlots())
    if (r) slot_order.push_back(r);
  const double base = TimeBaseline([&] {
    std::vector<TmtRecord*> v = slot_order;
    std::sort(v.begin(), v.end(), [&](TmtRecord* x, TmtRecord* y) {
      return table_engine::CompareIndexRecords(idx, idx->KeyFields(), x, y,
                                               true, false) < 0;
    });
    benchmark::DoNotOptimize(v.data());
  });
  double spent = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    t->ReplaceSortIndex(field, {});
    spent += Seconds(a, Clock::now());
  }
  Report(state, spent, base);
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

// Processor time of this process in seconds: on a shared, loaded machine
// it varies much less than wall time (waiting for a core does not count).
double CpuSeconds() {
  return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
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
  const double a = CpuSeconds();
  Fill(*t, k, n);
  const double s = CpuSeconds() - a;
  const size_t heap = HeapInUse() - before;
  t.reset();
  return {s, heap};
}

// The same rows into a plain vector (the baseline of the table without an
// index).
double PlainFill(const Keys& k, int32_t n) {
  const double a = CpuSeconds();
  std::vector<PlainRow> rows;
  for (int32_t i = 0; i < n; ++i)
    rows.push_back({k.ids[size_t(i)], k.groups[size_t(i)], k.ascii[size_t(i)],
                    k.gbk[size_t(i)], i * 0.5});
  benchmark::DoNotOptimize(rows.data());
  return CpuSeconds() - a;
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
BENCHMARK(BM_SortByField)
    ->ArgsProduct({{10000, 100000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);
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

}  // namespace
