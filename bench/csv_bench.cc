// CSV save and load of a 9-field table against plain loops that do the same
// formatting (numbers and dates in the fixed CSV settings, escapes and
// quoting) and the same splitting and converting over a std::vector of rows,
// with code of their own: the standard library's number conversions and a
// plain calendar walk, nothing of the format or its platform helpers. The
// plain writer's text is checked equal to the format's, and the plain
// reader's rows equal to the loaded table's, before timing. Each case runs
// at N and 10N rows and reports the format's time against the plain code's,
// both measured in the same run, and how each grows from N to 10N.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_clock.h"
#include "platform/class_library/stream.h"
#include "table_engine/csv_stream_format.h"
#include "table_engine/mem_table.h"

namespace {

using platform::TFieldType;
using table_engine::TmtCSVStreamFormat;
using table_engine::TmtMemTable;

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

std::vector<Row> TableRows(TmtMemTable& t) {
  std::vector<Row> rows;
  for (t.First(); !t.Eof(); t.Next()) {
    Row r;
    r.id = t.Fields()[0]->AsInteger();
    r.name = t.Fields()[1]->AsString();
    r.f1 = t.Fields()[2]->AsFloat();
    r.f2 = t.Fields()[3]->AsFloat();
    r.f3 = t.Fields()[4]->AsFloat();
    r.flag = t.Fields()[5]->AsBoolean();
    r.date = t.Fields()[6]->AsDateTime();
    r.memo = t.Fields()[7]->AsString();
    r.big = t.Fields()[8]->AsLargeInt();
    rows.push_back(std::move(r));
  }
  return rows;
}

// Best times at N and 10N rows of the format and of the plain code.
struct Times {
  double format[2] = {1e30, 1e30};
  double plain[2] = {1e30, 1e30};
};

// Counters:
//   ratio_N, ratio_10N   format time / plain time at N and at 10N (the
//                        target: <= 3);
//   growth               format time at 10N / at N;
//   growth_base          the same for the plain code;
//   ms_N, ms_10N, base_ms_N, base_ms_10N  the best times.
void Report(benchmark::State& state, const Times& t) {
  state.counters["ratio_N"] = t.format[0] / t.plain[0];
  state.counters["ratio_10N"] = t.format[1] / t.plain[1];
  state.counters["growth"] = t.format[1] / t.format[0];
  state.counters["growth_base"] = t.plain[1] / t.plain[0];
  state.counters["ms_N"] = t.format[0] * 1e3;
  state.counters["ms_10N"] = t.format[1] * 1e3;
  state.counters["base_ms_N"] = t.plain[0] * 1e3;
  state.counters["base_ms_10N"] = t.plain[1] * 1e3;
}

// Timing runs at each size: more at the smaller one.
int Runs(int size) { return size == 0 ? 5 : 3; }

// --- plain conversions -----------------------------------------------------

void PutQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
}

void PutEscapedQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '\0':
        out += "%0";
        break;
      case '\n':
        out += "%n";
        break;
      case '\r':
        out += "%c";
        break;
      case '%':
        out += "%%";
        break;
      case '"':
        out += "\"\"";
        break;
      default:
        out += c;
    }
  }
  out += '"';
}

std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    if (++i == text.size()) break;
    switch (text[i]) {
      case '0':
        out += '\0';
        break;
      case 'n':
        out += '\n';
        break;
      case 'c':
        out += '\r';
        break;
      case '%':
        out += '%';
        break;
      default:
        out += '%';
        out += text[i];
    }
  }
  return out;
}

template <typename T>
void PutInt(std::string& out, T v) {
  char buf[24];
  out.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// Fifteen significant digits, shortest form, an exponent written as "E"
// and its digits without sign or leading zeros when positive.
void PutFloat(std::string& out, double v) {
  char buf[40];
  char* end =
      std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15)
          .ptr;
  for (char* p = buf; p < end; ++p) {
    if (*p != 'e') {
      out += *p;
      continue;
    }
    out += 'E';
    ++p;
    if (*p == '-') out += *p;
    ++p;
    while (p + 1 < end && *p == '0') ++p;
    out.append(p, end);
    break;
  }
}

// Days since 30 December 1899 to and from the civil calendar.
void PutDate(std::string& out, double serial) {
  const int64_t z = static_cast<int64_t>(serial) - 25569 + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2);
  const char text[10] = {static_cast<char>('0' + d / 10),
                         static_cast<char>('0' + d % 10),
                         '/',
                         static_cast<char>('0' + m / 10),
                         static_cast<char>('0' + m % 10),
                         '/',
                         static_cast<char>('0' + y / 1000),
                         static_cast<char>('0' + y / 100 % 10),
                         static_cast<char>('0' + y / 10 % 10),
                         static_cast<char>('0' + y % 10)};
  out.append(text, sizeof text);
}

double ParseDate(std::string_view s) {
  int d = 0, m = 0, y = 0;
  const char* p = s.data();
  const char* end = p + s.size();
  p = std::from_chars(p, end, d).ptr + 1;
  p = std::from_chars(p, end, m).ptr + 1;
  std::from_chars(p, end, y);
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<double>(era * 146097 + doe - 719468 + 25569);
}

template <typename T>
T ParseNumber(std::string_view s) {
  T v{};
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// The plain writer: the same conversions and quoting into one string.
std::string PlainSave(const std::vector<Row>& rows) {
  std::string out;
  out +=
      "\"id\",\"name\",\"f1\",\"f2\",\"f3\",\"flag\",\"date\",\"memo\","
      "\"big\",\r\n";
  std::string v;
  const auto put = [&](auto&& format) {
    v.clear();
    format(v);
    PutQuoted(out, v);
    out += ',';
  };
  for (const Row& r : rows) {
    put([&](std::string& o) { PutInt(o, r.id); });
    PutEscapedQuoted(out, r.name);
    out += ',';
    put([&](std::string& o) { PutFloat(o, r.f1); });
    put([&](std::string& o) { PutFloat(o, r.f2); });
    put([&](std::string& o) { PutFloat(o, r.f3); });
    out += r.flag ? "\"True\"," : "\"False\",";
    put([&](std::string& o) { PutDate(o, r.date); });
    PutEscapedQuoted(out, r.memo);
    out += ',';
    put([&](std::string& o) { PutInt(o, r.big); });
    out += "\r\n";
  }
  return out;
}

// The plain reader: split lines and quoted fields, convert into rows.
void PlainLoad(const std::string& text, std::vector<Row>& rows) {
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
    r.id = ParseNumber<int32_t>(cols[0]);
    r.name = Unescape(cols[1]);
    r.f1 = ParseNumber<double>(cols[2]);
    r.f2 = ParseNumber<double>(cols[3]);
    r.f3 = ParseNumber<double>(cols[4]);
    r.flag = cols[5] == "True";
    r.date = ParseDate(cols[6]);
    r.memo = Unescape(cols[7]);
    r.big = ParseNumber<int64_t>(cols[8]);
    rows.push_back(std::move(r));
  }
}

bool SameRows(const std::vector<Row>& a, const std::vector<Row>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const Row& x = a[i];
    const Row& y = b[i];
    if (x.id != y.id || x.name != y.name || x.f1 != y.f1 || x.f2 != y.f2 ||
        x.f3 != y.f3 || x.flag != y.flag || x.date != y.date ||
        x.memo != y.memo || x.big != y.big) {
      return false;
    }
  }
  return true;
}

// The format as saved and loaded here: a header line and records.
void SetUp(TmtCSVStreamFormat& f) {
  f.SetsfDef({});
  f.SetsfFieldKind({});
}

// Saving N and 10N rows, the format and the plain writer alternately.
void BM_CsvSave(benchmark::State& state) {
  bench::KeepFreedMemory();
  const int32_t n = static_cast<int32_t>(state.range(0));
  TmtCSVStreamFormat f;
  SetUp(f);
  Times t;
  for (auto _ : state) {
    for (int size = 0; size < 2; ++size) {
      const int32_t count = size == 0 ? n : 10 * n;
      std::vector<Row> rows;
      for (int32_t i = 0; i < count; ++i) rows.push_back(MakeRow(i));
      TmtMemTable table;
      DefineTable(table);
      FillTable(table, count);
      {
        platform::TMemoryStream s;
        f.WriteTable(&table, s);
        if (s.Bytes() != PlainSave(rows)) {
          state.SkipWithError("format and plain writer disagree");
          return;
        }
      }
      for (int r = 0; r < Runs(size); ++r) {
        {
          platform::TMemoryStream s;
          const double a = bench::CpuSeconds();
          f.WriteTable(&table, s);
          t.format[size] = std::min(t.format[size], bench::CpuSeconds() - a);
          benchmark::DoNotOptimize(s.Memory());
        }
        const double a = bench::CpuSeconds();
        std::string s = PlainSave(rows);
        benchmark::DoNotOptimize(s.data());
        t.plain[size] = std::min(t.plain[size], bench::CpuSeconds() - a);
      }
    }
  }
  Report(state, t);
}

// Loading N and 10N rows into an empty table, the format and the plain
// reader alternately.
void BM_CsvLoad(benchmark::State& state) {
  bench::KeepFreedMemory();
  const int32_t n = static_cast<int32_t>(state.range(0));
  TmtCSVStreamFormat f;
  SetUp(f);
  Times t;
  for (auto _ : state) {
    for (int size = 0; size < 2; ++size) {
      const int32_t count = size == 0 ? n : 10 * n;
      std::string text;
      {
        TmtMemTable src;
        DefineTable(src);
        FillTable(src, count);
        platform::TMemoryStream s;
        f.WriteTable(&src, s);
        text.assign(reinterpret_cast<const char*>(s.Memory()),
                    static_cast<size_t>(s.Size()));
        std::vector<Row> back;
        PlainLoad(text, back);
        TmtMemTable loaded;
        DefineTable(loaded);
        platform::TMemoryStream in(text);
        f.ReadTable(&loaded, in);
        if (!SameRows(back, TableRows(loaded))) {
          state.SkipWithError("format and plain reader disagree");
          return;
        }
      }
      for (int r = 0; r < Runs(size); ++r) {
        {
          auto table = std::make_unique<TmtMemTable>();
          DefineTable(*table);
          platform::TMemoryStream s(text);
          const double a = bench::CpuSeconds();
          f.ReadTable(table.get(), s);
          t.format[size] = std::min(t.format[size], bench::CpuSeconds() - a);
        }
        const double a = bench::CpuSeconds();
        std::vector<Row> back;
        PlainLoad(text, back);
        benchmark::DoNotOptimize(back.data());
        t.plain[size] = std::min(t.plain[size], bench::CpuSeconds() - a);
      }
    }
  }
  Report(state, t);
}

BENCHMARK(BM_CsvSave)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_CsvLoad)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
