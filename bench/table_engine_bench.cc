// Table engine speed against a plain std::vector<Row> holding the same rows
// (an int, a 20-character string, ten floats and two ~100-byte memos).
// Every case reports "ratio": the table's time per iteration divided by the
// baseline's, both measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "table_engine/mem_table.h"

namespace {

using platform::TField;
using platform::TFieldType;
using table_engine::TmtMemTable;
using Clock = std::chrono::steady_clock;

// Plain row with the same columns as the table: ID, NAME, F0 to F9 and two memos. Both fill
// functions write identical values into it and into the table.
struct Row {
  int32_t id;
  std::string name;
  double f[10];
  std::string memo1, memo2;
};

// Memo text chosen by the low bit of i: even i gives the 100-character text, odd i the
// 104-character one. The texts are built once and returned by reference, so only the caller's copy
// is timed. Memo(i) and Memo(i + 1) always differ.
const std::string& Memo(int i) {
  static const std::string memos[2] = {std::string(100, 'm'),
                                       std::string(104, 'n')};
  return memos[i & 1];
}

std::string Name(int32_t i) { return "name" + std::to_string(i); }

// The field names here must match the names FillTable and BM_Walk look up. Open is called only
// after every field is defined.
void DefineTable(TmtMemTable& t) {
  t.FieldDefs().Add("ID", TFieldType::ftInteger);
  t.FieldDefs().Add("NAME", TFieldType::ftString, 20);
  for (int k = 0; k < 10; ++k)
    t.FieldDefs().Add("F" + std::to_string(k), TFieldType::ftFloat);
  t.FieldDefs().Add("M1", TFieldType::ftMemo);
  t.FieldDefs().Add("M2", TFieldType::ftMemo);
  t.Open();
}

// Field pointers are looked up once, so the loop times only Append, the setters and Post. Each row
// needs Append before its setters and Post to store it. For example, row 3 gets F2 = 3 + 2 * 0.5 =
// 4.0.
void FillTable(TmtMemTable& t, int32_t n) {
  TField* id = t.FieldByName("ID");
  TField* name = t.FieldByName("NAME");
  TField* f[10];
  for (int k = 0; k < 10; ++k) f[k] = t.FieldByName("F" + std::to_string(k));
  TField* m1 = t.FieldByName("M1");
  TField* m2 = t.FieldByName("M2");
  for (int32_t i = 0; i < n; ++i) {
    t.Append();
    id->SetAsInteger(i);
    name->SetAsString(Name(i));
    for (int k = 0; k < 10; ++k) f[k]->SetAsFloat(i + k * 0.5);
    m1->SetAsString(Memo(i));
    m2->SetAsString(Memo(i + 1));
    t.Post();
  }
}

void FillVector(std::vector<Row>& v, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    Row r;
    r.id = i;
    r.name = Name(i);
    for (int k = 0; k < 10; ++k) r.f[k] = i + k * 0.5;
    r.memo1 = Memo(i);
    r.memo2 = Memo(i + 1);
    v.push_back(std::move(r));
  }
}

// Converts a steady_clock interval to seconds as a double.
double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// Times op over a few repetitions and returns the fastest one in seconds
// (the baseline's best case, so the ratio errs on the high side).
template <typename Op>
double TimeBaseline(Op op, int reps = 5) {
  // Starts high so the first repetition always becomes the best.
  double best = 1e30;
  for (int r = 0; r < reps; ++r) {
    const auto a = Clock::now();
    op();
    best = std::min(best, Seconds(a, Clock::now()));
  }
  return best;
}

// table_seconds is summed over all iterations. For example, 0.6 s over 3 iterations is 0.2 s per
// iteration, and against a 0.1 s baseline that gives ratio 2.
void Report(benchmark::State& state, double table_seconds, double base) {
  const double per_iter =
      table_seconds / static_cast<double>(state.iterations());
  state.counters["ratio"] = per_iter / base;
  state.counters["baseline_us"] = base * 1e6;
}

void BM_AppendPost(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  // Each repetition builds a new vector from empty, including its reallocations, just as each
  // iteration below fills a new table.
  const double base = TimeBaseline([n] {
    std::vector<Row> v;
    FillVector(v, n);
    benchmark::DoNotOptimize(v.data());
  });
  // Only FillTable falls inside this clock. Creating, defining and destroying the table are paused
  // and left out, since Report divides just this sum by the iteration count.
  double spent = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<TmtMemTable>();
    DefineTable(*t);
    state.ResumeTiming();
    const auto a = Clock::now();
    FillTable(*t, n);
    spent += Seconds(a, Clock::now());
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
  Report(state, spent, base);
}

template <bool kByName, bool kStandalone = false>
void BM_Walk(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  std::vector<Row> v;
  FillVector(v, n);
  // Twenty repetitions, since one walk is short. Passing the combined sum to DoNotOptimize keeps
  // the loop from being optimized away.
  const double base = TimeBaseline(
      [&v] {
        int64_t sum = 0;
        size_t len = 0;
        double fs = 0;
        for (const Row& r : v) {
          sum += r.id;
          len += r.name.size();
          fs += r.f[3];
        }
        benchmark::DoNotOptimize(sum + static_cast<int64_t>(len) + fs);
      },
      20);
  // The same loop taking the text by value, as the table's AsString does.
  const double base_copy = TimeBaseline(
      [&v] {
        int64_t sum = 0;
        size_t len = 0;
        double fs = 0;
        for (const Row& r : v) {
          sum += r.id;
          const std::string name = r.name;
          len += name.size();
          fs += r.f[3];
        }
        benchmark::DoNotOptimize(sum + static_cast<int64_t>(len) + fs);
      },
      20);
  // The table is filled once before timing. Each iteration then walks it from First to Eof,
  // reading three fields per row.
  TmtMemTable t;
  t.SetStandalone(kStandalone);
  DefineTable(t);
  FillTable(t, n);
  TField* id = t.FieldByName("ID");
  TField* name = t.FieldByName("NAME");
  TField* f3 = t.FieldByName("F3");
  double spent = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    int64_t sum = 0;
    size_t len = 0;
    double fs = 0;
    for (t.First(); !t.Eof(); t.Next()) {
      // kByName is a template constant, so each instantiation times only one branch. The true
      // branch pays three name lookups per row; the false branch uses the pointers cached before
      // the loop.
      if (kByName) {
        sum += t.FieldByName("ID")->AsInteger();
        len += t.FieldByName("NAME")->AsString().size();
        fs += t.FieldByName("F3")->AsFloat();
      } else {
        sum += id->AsInteger();
        len += name->AsString().size();
        fs += f3->AsFloat();
      }
    }
    benchmark::DoNotOptimize(sum + static_cast<int64_t>(len) + fs);
    spent += Seconds(a, Clock::now());
  }
  Report(state, spent, base);
  // Compares against the baseline that copies each name, the way AsString returns text by value.
  state.counters["ratio_copy"] =
      spent / static_cast<double>(state.iterations()) / base_copy;
}

void BM_ClearRefill(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  std::vector<Row> v;
  FillVector(v, n);
  // clear keeps the vector's capacity, so each refill runs without growth, like ClearRecords
  // followed by a refill.
  const double base = TimeBaseline([&v, n] {
    v.clear();
    FillVector(v, n);
    benchmark::DoNotOptimize(v.data());
  });
  TmtMemTable t;
  DefineTable(t);
  FillTable(t, n);
  double spent = 0;
  for (auto _ : state) {
    const auto a = Clock::now();
    // ClearRecords drops only the rows and keeps the field definitions, so FillTable can append
    // again without DefineTable.
    t.ClearRecords();
    FillTable(t, n);
    spent += Seconds(a, Clock::now());
  }
  Report(state, spent, base);
}

// Each Arg is the row count n, which the case reads with state.range(0).
BENCHMARK(BM_AppendPost)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Walk, false)
    ->Name("BM_Walk_CachedFields")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Walk, true)
    ->Name("BM_Walk_FieldByName")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
// The same walk without the store lock (a standalone store), to show what
// the lock costs.
BENCHMARK_TEMPLATE(BM_Walk, false, true)
    ->Name("BM_Walk_CachedFields_Standalone")
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClearRefill)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
