// Save and load of the binary table stream, measured against plain loops in
// the same run:
//   - save: BinaryTableImage::Write against a plain encoder loop that
//     appends the same bytes to a string (checked equal before timing);
//   - load: BinaryTableImage::Read against a plain decoder loop that walks
//     the same bytes into a flat value array without the reader's checks.
// Two shapes: a 91-field table shaped like a bill-item table (AutoInc, 8
// Integer, 61 Float about 70% non-null, 9 short Strings, 12 Memos of 0-200
// bytes, half of them Chinese), N = 10^5; and a narrow table (Integer,
// String(20), Float) of 10^6 rows. The counter "ratio" is the format's time
// divided by the plain loop's time over the same iterations.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/ansi_text.h"
#include "platform/extended80.h"
#include "platform/stream.h"
#include "table_engine/binary_stream_format.h"
#include "table_engine/binary_stream_format_layout.h"
#include "table_engine/data_transfer.h"

namespace {

using table_engine::BinaryFieldDef;
using table_engine::BinaryTableImage;
using table_engine::BinaryValue;
using table_engine::BinaryValueKind;
using table_engine::TFieldType;

BinaryFieldDef Def(std::string name, TFieldType type, int32_t size = 0) {
  BinaryFieldDef d;
  d.name = d.display_name = std::move(name);
  d.type = type;
  d.size = size;
  d.display_width = 10;
  return d;
}

std::string ChineseText(std::mt19937& rng, size_t bytes) {
  std::string s;
  while (s.size() + 2 <= bytes) {
    s += static_cast<char>(0xB0 + rng() % (0xD6 - 0xB0 + 1));
    s += static_cast<char>(0xA1 + rng() % (0xFE - 0xA1 + 1));
  }
  return s;
}

std::string AsciiText(std::mt19937& rng, size_t bytes) {
  std::string s;
  for (size_t i = 0; i < bytes; ++i) s += static_cast<char>('a' + rng() % 26);
  return s;
}

std::string Numbered(const char* prefix, int i) {
  std::string s(prefix);
  s += std::to_string(i);
  return s;
}

BinaryTableImage BillItemTable(int32_t rows) {
  BinaryTableImage t;
  t.field_defs.push_back(Def("ID", TFieldType::ftAutoInc));
  for (int i = 0; i < 8; ++i) {
    t.field_defs.push_back(Def(Numbered("I", i), TFieldType::ftInteger));
  }
  for (int i = 0; i < 61; ++i) {
    t.field_defs.push_back(Def(Numbered("F", i), TFieldType::ftFloat));
  }
  for (int i = 0; i < 9; ++i) {
    t.field_defs.push_back(Def(Numbered("S", i), TFieldType::ftString, 20));
  }
  for (int i = 0; i < 12; ++i) {
    t.field_defs.push_back(Def(Numbered("M", i), TFieldType::ftMemo));
  }
  std::mt19937 rng(91);
  t.records.resize(static_cast<size_t>(rows));
  for (int32_t r = 0; r < rows; ++r) {
    auto& v = t.records[static_cast<size_t>(r)].versions.emplace_back();
    v.values.resize(t.field_defs.size());
    size_t f = 0;
    v.values[f].is_null = false;
    v.values[f++].integer = r + 1;
    for (int i = 0; i < 8; ++i, ++f) {
      v.values[f].is_null = false;
      v.values[f].integer = static_cast<int32_t>(rng() % 100000) - 1000;
    }
    for (int i = 0; i < 61; ++i, ++f) {
      if (rng() % 10 < 7) {
        v.values[f].is_null = false;
        v.values[f].number = static_cast<double>(rng() % 1000000) / 100.0;
      }
    }
    for (int i = 0; i < 9; ++i, ++f) {
      v.values[f].is_null = false;
      // Never empty: a table keeps an empty text as null.
      v.values[f].text = AsciiText(rng, 1 + rng() % 11);
    }
    for (int i = 0; i < 12; ++i, ++f) {
      const size_t n = rng() % 201;
      if (n < 2) continue;  // null (a table keeps an empty text as null)
      v.values[f].is_null = false;
      v.values[f].text = i % 2 ? ChineseText(rng, n) : AsciiText(rng, n);
    }
  }
  return t;
}

BinaryTableImage NarrowTable(int32_t rows) {
  BinaryTableImage t;
  t.field_defs = {Def("ID", TFieldType::ftInteger),
                  Def("NAME", TFieldType::ftString, 20),
                  Def("PRICE", TFieldType::ftFloat)};
  std::mt19937 rng(3);
  t.records.resize(static_cast<size_t>(rows));
  for (int32_t r = 0; r < rows; ++r) {
    auto& v = t.records[static_cast<size_t>(r)].versions.emplace_back();
    v.values.resize(3);
    v.values[0].is_null = v.values[1].is_null = v.values[2].is_null = false;
    v.values[0].integer = r;
    v.values[1].text = AsciiText(rng, 1 + rng() % 20);
    v.values[2].number = static_cast<double>(rng() % 100000) / 100.0;
  }
  return t;
}

// --- plain encoder ---------------------------------------------------------

void PutInt(std::string& o, int32_t v) {
  if (v >= -128 && v <= 127) {
    o += '\x02';
    o += static_cast<char>(v);
  } else if (v >= -32768 && v <= 32767) {
    o += '\x03';
    o += static_cast<char>(v);
    o += static_cast<char>(v >> 8);
  } else {
    o += '\x04';
    char b[4];
    std::memcpy(b, &v, 4);
    o.append(b, 4);
  }
}

void PutStr(std::string& o, const std::string& s, std::string& utf8) {
  bool ascii = true;
  for (char c : s) ascii &= static_cast<uint8_t>(c) < 0x80;
  const std::string* p = &s;
  if (!ascii) {
    (void)platform::AnsiToUtf8(s, &utf8);
    p = &utf8;
  }
  if (ascii && s.size() <= 255) {
    o += '\x06';
    o += static_cast<char>(s.size());
  } else {
    o += ascii ? '\x0c' : '\x14';
    const auto n = static_cast<uint32_t>(p->size());
    char b[4];
    std::memcpy(b, &n, 4);
    o.append(b, 4);
  }
  o += *p;
}

std::string PlainEncode(const BinaryTableImage& t) {
  std::string o;
  std::string utf8;
  o += "TPF0";
  PutInt(o, 251);
  o += '\x01';
  for (const BinaryFieldDef& d : t.field_defs) {
    PutStr(o, d.name, utf8);
    PutStr(o, table_engine::FieldTypeName(d.type), utf8);
    PutInt(o, d.size);
    PutStr(o, d.display_name, utf8);
    PutStr(o, d.edit_mask, utf8);
    PutInt(o, d.display_width);
    o += d.required ? '\x09' : '\x08';
    o += d.read_only ? '\x09' : '\x08';
    PutStr(o, table_engine::FieldKindName(d.kind), utf8);
    PutStr(o, d.default_expression, utf8);
  }
  o.append("\x00\x01\x00\x01", 4);  // end of fields, empty index list, records
  std::vector<BinaryValueKind> kinds;
  for (const BinaryFieldDef& d : t.field_defs) {
    kinds.push_back(table_engine::ValueKindOf(d.type));
  }
  for (const auto& rec : t.records) {
    const auto& v = rec.versions[0];
    o += '\x01';
    PutInt(o, v.status);
    for (size_t f = 0; f < kinds.size(); ++f) {
      const BinaryValue& x = v.values[f];
      if (x.is_null) {
        o += '\x09';
        continue;
      }
      o += '\x08';
      switch (kinds[f]) {
        case BinaryValueKind::kInteger:
          PutInt(o, x.integer);
          break;
        case BinaryValueKind::kFloat: {
          o += '\x05';
          const platform::Extended80 e = platform::DoubleToExtended(x.number);
          o.append(reinterpret_cast<const char*>(e.data()), e.size());
          break;
        }
        default:
          PutStr(o, x.text, utf8);
          break;
      }
    }
    o += '\x00';
  }
  o += '\x00';
  return o;
}

// --- plain decoder ---------------------------------------------------------

// Walks the records of a stream written above (header skipped by offset)
// into flat arrays: no tag checks beyond the switch, no length checks.
struct Flat {
  std::vector<int32_t> ints;
  std::vector<double> floats;
  std::vector<std::string> texts;
};

size_t PlainDecode(const std::string& bytes, size_t records_at, Flat* out) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data()) + records_at;
  out->ints.clear();
  out->floats.clear();
  out->texts.clear();
  std::string ansi;
  size_t count = 0;
  ++p;  // records list
  while (*p != 0) {
    ++p;  // record list
    while (*p != 0) {
      const uint8_t tag = *p++;
      switch (tag) {
        case 2:
          out->ints.push_back(static_cast<int8_t>(*p));
          p += 1;
          break;
        case 3: {
          int16_t v;
          std::memcpy(&v, p, 2);
          out->ints.push_back(v);
          p += 2;
          break;
        }
        case 4: {
          int32_t v;
          std::memcpy(&v, p, 4);
          out->ints.push_back(v);
          p += 4;
          break;
        }
        case 5:
          out->floats.push_back(platform::ExtendedToDouble(p).value());
          p += 10;
          break;
        case 6:
          out->texts.emplace_back(reinterpret_cast<const char*>(p + 1), *p);
          p += 1 + *p;
          break;
        case 12:
        case 20: {
          uint32_t n;
          std::memcpy(&n, p, 4);
          std::string_view s(reinterpret_cast<const char*>(p + 4), n);
          if (tag == 20) {
            out->texts.push_back(platform::Utf8ToAnsiLossy(s));
          } else {
            out->texts.emplace_back(s);
          }
          p += 4 + n;
          break;
        }
        default:  // null flags 08/09
          break;
      }
    }
    ++p;
    ++count;
  }
  return count;
}

size_t RecordsOffset(const BinaryTableImage& t) {
  BinaryTableImage defs_only;
  defs_only.field_defs = t.field_defs;
  platform::TMemoryStream s;
  defs_only.Write(s);
  return static_cast<size_t>(s.Size()) - 2;
}

using Clock = std::chrono::steady_clock;

void RunSave(benchmark::State& state, const BinaryTableImage& t) {
  const std::string plain = PlainEncode(t);
  {
    platform::TMemoryStream s;
    t.Write(s);
    if (s.Bytes() != plain) {
      state.SkipWithError("format and plain encoder disagree");
      return;
    }
  }
  double format_s = 0, plain_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    platform::TMemoryStream s;
    t.Write(s);
    benchmark::DoNotOptimize(s.Memory());
    auto t1 = Clock::now();
    std::string o = PlainEncode(t);
    benchmark::DoNotOptimize(o.data());
    auto t2 = Clock::now();
    format_s += std::chrono::duration<double>(t1 - t0).count();
    plain_s += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio"] = format_s / plain_s;
  state.counters["bytes"] = static_cast<double>(plain.size());
}

void RunLoad(benchmark::State& state, const BinaryTableImage& t) {
  platform::TMemoryStream s;
  t.Write(s);
  const std::string bytes(s.Bytes());
  const size_t at = RecordsOffset(t);
  Flat flat;
  if (PlainDecode(bytes, at, &flat) != t.records.size()) {
    state.SkipWithError("plain decoder lost records");
    return;
  }
  double format_s = 0, plain_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    platform::TReadOnlyMemoryStream in(bytes);
    BinaryTableImage back = BinaryTableImage::Read(in);
    benchmark::DoNotOptimize(back.records.data());
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(PlainDecode(bytes, at, &flat));
    auto t2 = Clock::now();
    format_s += std::chrono::duration<double>(t1 - t0).count();
    plain_s += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio"] = format_s / plain_s;
}

// Through a table: the table is loaded from the image's bytes, then saved
// (against the plain encoder of the same image) and loaded (against the
// plain decoder).
void RunTableSave(benchmark::State& state, const BinaryTableImage& t) {
  platform::TMemoryStream src;
  t.Write(src);
  table_engine::TmtMemTable table;
  table_engine::TmtBinaryStreamFormat format;
  table_engine::ReadFromStreamWith(table, src, &format);
  const std::string plain = PlainEncode(t);
  {
    platform::TMemoryStream s;
    table_engine::WriteToStreamWith(table, s, &format);
    if (s.Bytes() != plain) {
      state.SkipWithError("table save and plain encoder disagree");
      return;
    }
  }
  double format_s = 0, plain_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    platform::TMemoryStream s;
    table_engine::WriteToStreamWith(table, s, &format);
    benchmark::DoNotOptimize(s.Memory());
    auto t1 = Clock::now();
    std::string o = PlainEncode(t);
    benchmark::DoNotOptimize(o.data());
    auto t2 = Clock::now();
    format_s += std::chrono::duration<double>(t1 - t0).count();
    plain_s += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio"] = format_s / plain_s;
}

void RunTableLoad(benchmark::State& state, const BinaryTableImage& t) {
  platform::TMemoryStream s;
  t.Write(s);
  const std::string bytes(s.Bytes());
  const size_t at = RecordsOffset(t);
  Flat flat;
  double format_s = 0, plain_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    {
      table_engine::TmtMemTable table;
      table_engine::TmtBinaryStreamFormat format;
      platform::TReadOnlyMemoryStream in(bytes);
      table_engine::ReadFromStreamWith(table, in, &format);
      benchmark::DoNotOptimize(table.RecordCount());
      auto t1 = Clock::now();
      format_s += std::chrono::duration<double>(t1 - t0).count();
    }  // freeing the table is not timed
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(PlainDecode(bytes, at, &flat));
    auto t2 = Clock::now();
    plain_s += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio"] = format_s / plain_s;
}

const BinaryTableImage& BillItems() {
  static const BinaryTableImage t = BillItemTable(100000);
  return t;
}
const BinaryTableImage& Narrow() {
  static const BinaryTableImage t = NarrowTable(1000000);
  return t;
}

void BM_SaveBillItems(benchmark::State& state) { RunSave(state, BillItems()); }
void BM_LoadBillItems(benchmark::State& state) { RunLoad(state, BillItems()); }
void BM_SaveNarrow(benchmark::State& state) { RunSave(state, Narrow()); }
void BM_LoadNarrow(benchmark::State& state) { RunLoad(state, Narrow()); }
void BM_TableSaveBillItems(benchmark::State& state) {
  RunTableSave(state, BillItems());
}
void BM_TableLoadBillItems(benchmark::State& state) {
  RunTableLoad(state, BillItems());
}
void BM_TableSaveNarrow(benchmark::State& state) {
  RunTableSave(state, Narrow());
}
void BM_TableLoadNarrow(benchmark::State& state) {
  RunTableLoad(state, Narrow());
}
BENCHMARK(BM_TableSaveBillItems)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TableLoadBillItems)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TableSaveNarrow)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TableLoadNarrow)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SaveBillItems)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadBillItems)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SaveNarrow)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadNarrow)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
