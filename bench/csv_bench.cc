// CSV save and load of a 9-field table against plain loops that do the same
// formatting (the same number and date conversions, escapes and quoting)
// and the same splitting and converting over a std::vector of rows. Each
// case reports "ratio": the format's time per iteration divided by the
// baseline's, both measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/format_settings.h"
#include "platform/stream.h"
#include "platform/string_utils.h"
#include "table_engine/csv_stream_format.h"
#include "table_engine/mem_table.h"

namespace {

using platform::TFieldType;
using table_engine::TmtCSVStreamFormat;
using table_engine::TmtMemTable;
using Clock = std::chrono::steady_clock;

struct Row {
  int32_t id;
  std::string name;
  double f1, f2, f3;
  bool flag;
  double date;
  std::string memo;
  int64_t big;
};

Row MakeRow(int32_t i) {
  Row r;
  r.id = i;
  r.name = "name" + std::to_string(i);
  r.f1 = i * 0.25;
  r.f2 = i + 0.035;
  r.f3 = 1e20 + i;
  r.flag = (i & 1) != 0;
  r.date = 40000 + (i % 3000);
  r.memo = "memo line " + std::to_string(i) + "\r\nwith 5% more";
  r.big = int64_t{i} * 1000003;
  return r;
}

void DefineTable(TmtMemTable& t) {
  auto& d = t.FieldDefs();
  d.Add("id", TFieldType::ftInteger);
  d.Add("name", TFieldType::ftString, 20);
  d.Add("f1", TFieldType::ftFloat);
  d.Add("f2", TFieldType::ftFloat);
  d.Add("f3", TFieldType::ftFloat);
  d.Add("flag", TFieldType::ftBoolean);
  d.Add("date", TFieldType::ftDate);
  d.Add("memo", TFieldType::ftMemo);
  d.Add("big", TFieldType::ftLargeint);
  t.Open();
}

void FillTable(TmtMemTable& t, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    Row r = MakeRow(i);
    t.Append();
    t.Fields()[0]->SetAsInteger(r.id);
    t.Fields()[1]->SetAsString(r.name);
    t.Fields()[2]->SetAsFloat(r.f1);
    t.Fields()[3]->SetAsFloat(r.f2);
    t.Fields()[4]->SetAsFloat(r.f3);
    t.Fields()[5]->SetAsBoolean(r.flag);
    t.Fields()[6]->SetAsDateTime(r.date);
    t.Fields()[7]->SetAsString(r.memo);
    t.Fields()[8]->SetAsLargeInt(r.big);
    t.Post();
  }
}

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

void Report(benchmark::State& state, double spent, double base) {
  const double per_iter = spent / static_cast<double>(state.iterations());
  state.counters["ratio"] = per_iter / base;
  state.counters["baseline_ms"] = base * 1e3;
}

// The plain writer: the same conversions and quoting into one string.
std::string PlainSave(const std::vector<Row>& rows,
                      const platform::TFormatSettings& fs) {
  using table_engine::CsvEscapeText;
  using table_engine::CsvQuoteText;
  std::string out;
  out += "\"id\",\"name\",\"f1\",\"f2\",\"f3\",\"flag\",\"date\",\"memo\","
         "\"big\",\r\n";
  for (const Row& r : rows) {
    out += CsvQuoteText(platform::IntToStr(r.id), '"');
    out += ',';
    out += CsvQuoteText(CsvEscapeText(r.name), '"');
    out += ',';
    out += CsvQuoteText(platform::FloatToStr(r.f1, fs), '"');
    out += ',';
    out += CsvQuoteText(platform::FloatToStr(r.f2, fs), '"');
    out += ',';
    out += CsvQuoteText(platform::FloatToStr(r.f3, fs), '"');
    out += ',';
    out += CsvQuoteText(r.flag ? "True" : "False", '"');
    out += ',';
    out += CsvQuoteText(platform::DateToStr(r.date, fs), '"');
    out += ',';
    out += CsvQuoteText(CsvEscapeText(r.memo), '"');
    out += ',';
    out += CsvQuoteText(platform::IntToStr(r.big), '"');
    out += ",\r\n";
  }
  return out;
}

// The plain reader: split lines and quoted fields, convert into rows.
void PlainLoad(const std::string& text, const platform::TFormatSettings& fs,
               std::vector<Row>& rows) {
  rows.clear();
  size_t p = 0;
  const size_t n = text.size();
  std::vector<std::string> cols;
  bool header = true;
  while (p < n) {
    size_t e = text.find_first_of("\r\n", p);
    if (e == std::string::npos) e = n;
    std::string_view line(text.data() + p, e - p);
    p = text.find_first_not_of("\r\n", e);
    if (p == std::string::npos) p = n;
    if (line.empty()) continue;
    cols.clear();
    size_t i = 0;
    while (i < line.size()) {
      std::string v;
      if (line[i] == '"') {
        ++i;
        while (i < line.size()) {
          if (line[i] == '"') {
            if (i + 1 < line.size() && line[i + 1] == '"') {
              v += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          v += line[i++];
        }
        if (i < line.size()) ++i;
      } else {
        size_t c = line.find(',', i);
        if (c == std::string_view::npos) c = line.size();
        v.assign(line.substr(i, c - i));
        i = c < line.size() ? c + 1 : c;
      }
      cols.push_back(std::move(v));
    }
    if (header) {
      header = false;
      continue;
    }
    if (cols.size() < 9) continue;
    Row r;
    r.id = platform::StrToInt(cols[0]);
    r.name = table_engine::CsvUnescapeText(cols[1]);
    r.f1 = platform::StrToFloat(cols[2], fs);
    r.f2 = platform::StrToFloat(cols[3], fs);
    r.f3 = platform::StrToFloat(cols[4], fs);
    r.flag = cols[5] == "True";
    r.date = platform::StrToDate(cols[6], fs);
    r.memo = table_engine::CsvUnescapeText(cols[7]);
    r.big = platform::StrToInt64(cols[8]);
    rows.push_back(std::move(r));
  }
}

void BM_CsvSave(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const platform::TFormatSettings fs = platform::CsvFixedFormatSettings();
  std::vector<Row> rows;
  for (int32_t i = 0; i < n; ++i) rows.push_back(MakeRow(i));
  const double base = TimeBaseline([&] {
    std::string s = PlainSave(rows, fs);
    benchmark::DoNotOptimize(s.data());
  });
  TmtMemTable t;
  DefineTable(t);
  FillTable(t, n);
  TmtCSVStreamFormat f;
  f.SetsfDef({});
  f.SetsfFieldKind({});
  double spent = 0;
  for (auto _ : state) {
    platform::TMemoryStream s;
    const auto a = Clock::now();
    f.WriteTable(&t, s);
    spent += Seconds(a, Clock::now());
    benchmark::DoNotOptimize(s.Memory());
  }
  Report(state, spent, base);
}

void BM_CsvLoad(benchmark::State& state) {
  const int32_t n = static_cast<int32_t>(state.range(0));
  const platform::TFormatSettings fs = platform::CsvFixedFormatSettings();
  std::vector<Row> rows;
  for (int32_t i = 0; i < n; ++i) rows.push_back(MakeRow(i));
  TmtMemTable src;
  DefineTable(src);
  FillTable(src, n);
  TmtCSVStreamFormat f;
  f.SetsfDef({});
  f.SetsfFieldKind({});
  platform::TMemoryStream text_stream;
  f.WriteTable(&src, text_stream);
  const std::string text(reinterpret_cast<const char*>(text_stream.Memory()),
                         static_cast<size_t>(text_stream.Size()));
  const double base = TimeBaseline([&] {
    std::vector<Row> back;
    PlainLoad(text, fs, back);
    benchmark::DoNotOptimize(back.data());
  });
  double spent = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<TmtMemTable>();
    DefineTable(*t);
    platform::TMemoryStream s(text);
    state.ResumeTiming();
    const auto a = Clock::now();
    f.ReadTable(t.get(), s);
    spent += Seconds(a, Clock::now());
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
  Report(state, spent, base);
}

BENCHMARK(BM_CsvSave)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CsvLoad)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
