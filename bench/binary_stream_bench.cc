// Save and load of the binary table stream, measured against plain loops in
// the same run:
//   - save: BinaryTableImage::Write against a plain encoder loop that
//     appends the same bytes to a string (checked equal before timing);
//   - load: BinaryTableImage::Read against a plain decoder loop that walks
//     the same bytes into a flat value array without the reader's checks.
// The plain loops use nothing of the code they are measured against: text
// goes through tables of their own built from iconv at start-up (a plain
// table walk each way) and floats through a plain bit-level codec.
// Two shapes: a 91-field table shaped like a bill-item table (AutoInc, 8
// Integer, 61 Float about 70% non-null, 9 short Strings, 12 Memos of 0-200
// bytes, half of them Chinese), N = 10^5; and a narrow table (Integer,
// String(20), Float) of 10^6 rows. The counter "ratio" is the format's time
// divided by the plain loop's time over the same iterations.
//
// Text against numbers: a table of 50,000 rows of six String(40) fields of
// about 20 bytes (ASCII, or half Chinese) saved against the same rows with
// six Integer fields; "ratio" is the text table's save time divided by the
// integer table's.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/class_library/stream.h"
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

// --- plain text tables and float codec --------------------------------

// Code page 936 <-> UTF-8 tables of the plain loops, filled by iconv ("GBK")
// one character at a time: to_utf8 holds the UTF-8 bytes of each double-byte
// code (lead << 8 | trail) in bits 0-23 and their count in bits 24-31 (0:
// none); from_bmp holds the code of each BMP character (0: none).
struct PlainTables {
  std::vector<uint32_t> to_utf8 = std::vector<uint32_t>(0x10000);
  std::vector<uint16_t> from_bmp = std::vector<uint16_t>(0x10000);
};

const PlainTables& Plain() {
  static const PlainTables* const tables = [] {
    auto* t = new PlainTables;
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1)) return t;
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        char out[8];
        char* src = in;
        char* dst = out;
        size_t src_left = 2, dst_left = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &src, &src_left, &dst, &dst_left) ==
                static_cast<size_t>(-1) ||
            sizeof out - dst_left != 3) {
          continue;  // the bench texts use three-byte characters only
        }
        const auto* u = reinterpret_cast<const uint8_t*>(out);
        t->to_utf8[static_cast<size_t>(lead << 8 | trail)] =
            3u << 24 | uint32_t{u[2]} << 16 | uint32_t{u[1]} << 8 | u[0];
        const uint32_t cp =
            (u[0] & 0x0Fu) << 12 | (u[1] & 0x3Fu) << 6 | (u[2] & 0x3Fu);
        t->from_bmp[cp] = static_cast<uint16_t>(lead << 8 | trail);
      }
    }
    iconv_close(cd);
    return t;
  }();
  return *tables;
}

// Appends the UTF-8 form of code page 936 text; characters outside the
// plain table become '?' (the equality check before timing catches them).
void PlainToUtf8(const std::string& s, std::string& out) {
  const PlainTables& t = Plain();
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    if (*p < 0x80) {
      out += static_cast<char>(*p++);
      continue;
    }
    const uint32_t packed =
        end - p >= 2 ? t.to_utf8[static_cast<size_t>(p[0] << 8 | p[1])] : 0;
    if (packed == 0) {
      out += '?';
      ++p;
      continue;
    }
    const char b[3] = {static_cast<char>(packed),
                       static_cast<char>(packed >> 8),
                       static_cast<char>(packed >> 16)};
    out.append(b, packed >> 24);
    p += 2;
  }
}

std::string PlainFromUtf8(std::string_view s) {
  const PlainTables& t = Plain();
  std::string out;
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    if (*p < 0x80) {
      out += static_cast<char>(*p++);
      continue;
    }
    uint16_t code = 0;
    if (*p >= 0xE0 && *p < 0xF0 && end - p >= 3) {
      code = t.from_bmp[(p[0] & 0x0Fu) << 12 | (p[1] & 0x3Fu) << 6 |
                        (p[2] & 0x3Fu)];
      p += 3;
    } else {
      ++p;
    }
    if (code == 0) {
      out += '?';
    } else {
      out += static_cast<char>(code >> 8);
      out += static_cast<char>(code);
    }
  }
  return out;
}

// The 80-bit extended form of a double, on its bits.
void PlainExtended(double v, char out[10]) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  const uint16_t sign = bits >> 63 ? 0x8000 : 0;
  const int exp = static_cast<int>(bits >> 52 & 0x7FF);
  const uint64_t frac = bits & ((uint64_t{1} << 52) - 1);
  uint64_t mant = 0;
  int e = 0;
  if (exp == 0x7FF) {
    e = 0x7FFF;
    mant = uint64_t{1} << 63 | frac << 11;
  } else if (exp != 0) {
    e = exp - 1023 + 16383;
    mant = uint64_t{1} << 63 | frac << 11;
  } else if (frac != 0) {  // subnormal: normalised
    const int lz = std::countl_zero(frac);
    mant = frac << lz;
    e = 15372 - lz;
  }
  std::memcpy(out, &mant, 8);
  const uint16_t top = static_cast<uint16_t>(sign | e);
  std::memcpy(out + 8, &top, 2);
}

// The double of an extended value that holds one exactly (what
// PlainExtended writes).
double PlainDouble(const uint8_t* in) {
  uint64_t mant;
  uint16_t top;
  std::memcpy(&mant, in, 8);
  std::memcpy(&top, in + 8, 2);
  const uint64_t sign = static_cast<uint64_t>(top >> 15) << 63;
  const int e = top & 0x7FFF;
  uint64_t bits = sign;
  if (e == 0x7FFF) {
    bits |= uint64_t{0x7FF} << 52 | (mant << 1) >> 12;
  } else if (mant != 0) {
    const int exp = e - 16383 + 1023;
    if (exp >= 1) {
      bits |= uint64_t(exp) << 52 | ((mant >> 11) & ((uint64_t{1} << 52) - 1));
    } else {
      bits |= mant >> (12 - exp);
    }
  }
  double v;
  std::memcpy(&v, &bits, 8);
  return v;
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
    utf8.clear();
    PlainToUtf8(s, utf8);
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
          char e[11] = {'\x05'};
          PlainExtended(x.number, e + 1);
          o.append(e, sizeof e);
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
          out->floats.push_back(PlainDouble(p));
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
            out->texts.push_back(PlainFromUtf8(s));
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

// What PlainDecode gives for the records of t: the status and the integer
// values, the floats and the texts, each in stream order.
Flat Expected(const BinaryTableImage& t) {
  Flat f;
  for (const auto& rec : t.records) {
    const auto& v = rec.versions[0];
    f.ints.push_back(v.status);
    for (size_t i = 0; i < t.field_defs.size(); ++i) {
      const BinaryValue& x = v.values[i];
      if (x.is_null) continue;
      switch (table_engine::ValueKindOf(t.field_defs[i].type)) {
        case BinaryValueKind::kInteger:
          f.ints.push_back(x.integer);
          break;
        case BinaryValueKind::kFloat:
          f.floats.push_back(x.number);
          break;
        default:
          f.texts.push_back(x.text);
          break;
      }
    }
  }
  return f;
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
  const Flat expected = Expected(t);
  if (PlainDecode(bytes, at, &flat) != t.records.size() ||
      flat.ints != expected.ints || flat.floats != expected.floats ||
      flat.texts != expected.texts) {
    state.SkipWithError("plain decoder and format disagree");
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

// One save of a table into a fresh memory stream.
void SaveTable(table_engine::TmtMemTable& table,
               table_engine::TmtBinaryStreamFormat& format) {
  platform::TMemoryStream s;
  table_engine::WriteToStreamWith(table, s, &format);
  benchmark::DoNotOptimize(s.Memory());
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
    SaveTable(table, format);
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

// Six fields of one kind, 50,000 rows: six String(40) of about 20 bytes
// (ASCII, or with Chinese characters), or six Integers.
BinaryTableImage SixFieldTable(int32_t rows, TFieldType type, bool chinese) {
  BinaryTableImage t;
  for (int i = 0; i < 6; ++i) {
    t.field_defs.push_back(
        Def(Numbered("C", i), type, type == TFieldType::ftString ? 40 : 0));
  }
  std::mt19937 rng(6);
  t.records.resize(static_cast<size_t>(rows));
  for (int32_t r = 0; r < rows; ++r) {
    auto& v = t.records[static_cast<size_t>(r)].versions.emplace_back();
    v.values.resize(6);
    for (BinaryValue& x : v.values) {
      x.is_null = false;
      if (type != TFieldType::ftString) {
        x.integer = static_cast<int32_t>(rng() % 2000000) - 1000;
      } else {
        const size_t n = 16 + rng() % 9;
        x.text = chinese ? AsciiText(rng, n / 2) + ChineseText(rng, n - n / 2)
                         : AsciiText(rng, n);
      }
    }
  }
  return t;
}

// Saves of a table of six short String fields against saves of the same
// rows with six Integer fields, both through a table. Counter "ratio": the
// text table's save time divided by the integer table's.
void RunTextAgainstIntegerSave(benchmark::State& state, bool chinese) {
  const int32_t rows = 50000;
  table_engine::TmtBinaryStreamFormat format;
  table_engine::TmtMemTable texts;
  table_engine::TmtMemTable ints;
  {
    platform::TMemoryStream a;
    SixFieldTable(rows, TFieldType::ftString, chinese).Write(a);
    table_engine::ReadFromStreamWith(texts, a, &format);
    platform::TMemoryStream b;
    SixFieldTable(rows, TFieldType::ftInteger, false).Write(b);
    table_engine::ReadFromStreamWith(ints, b, &format);
  }
  // One untimed save each first, so that neither pays for the first use of
  // memory.
  SaveTable(texts, format);
  SaveTable(ints, format);
  double text_s = 0, int_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    SaveTable(texts, format);
    auto t1 = Clock::now();
    SaveTable(ints, format);
    auto t2 = Clock::now();
    text_s += std::chrono::duration<double>(t1 - t0).count();
    int_s += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["ratio"] = text_s / int_s;
  state.counters["text_ms"] = text_s * 1e3 / state.iterations();
  state.counters["integer_ms"] = int_s * 1e3 / state.iterations();
}

void BM_TableSaveAsciiTextAgainstIntegers(benchmark::State& state) {
  RunTextAgainstIntegerSave(state, false);
}
void BM_TableSaveChineseTextAgainstIntegers(benchmark::State& state) {
  RunTextAgainstIntegerSave(state, true);
}
BENCHMARK(BM_TableSaveAsciiTextAgainstIntegers)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);
BENCHMARK(BM_TableSaveChineseTextAgainstIntegers)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

// Saves and loads of a small table (3 rows of NarrowTable's shape), as a
// project keeps many, through a table against the plain loops, 10,000 of
// each per iteration.
void BM_SmallTableSaveAndLoad(benchmark::State& state) {
  const BinaryTableImage t = NarrowTable(3);
  platform::TMemoryStream src;
  t.Write(src);
  const std::string bytes(src.Bytes());
  table_engine::TmtMemTable table;
  table_engine::TmtBinaryStreamFormat format;
  table_engine::ReadFromStreamWith(table, src, &format);
  const size_t at = RecordsOffset(t);
  Flat flat;
  double save_s = 0, load_s = 0, plain_save_s = 0, plain_load_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < 10000; ++i) SaveTable(table, format);
    auto t1 = Clock::now();
    for (int i = 0; i < 10000; ++i) {
      std::string o = PlainEncode(t);
      benchmark::DoNotOptimize(o.data());
    }
    auto t2 = Clock::now();
    for (int i = 0; i < 10000; ++i) {
      platform::TReadOnlyMemoryStream in(bytes);
      table.ClearRecords();
      table_engine::ReadFromStreamWith(table, in, &format);
    }
    auto t3 = Clock::now();
    for (int i = 0; i < 10000; ++i) {
      benchmark::DoNotOptimize(PlainDecode(bytes, at, &flat));
    }
    auto t4 = Clock::now();
    save_s += std::chrono::duration<double>(t1 - t0).count();
    plain_save_s += std::chrono::duration<double>(t2 - t1).count();
    load_s += std::chrono::duration<double>(t3 - t2).count();
    plain_load_s += std::chrono::duration<double>(t4 - t3).count();
  }
  state.counters["save_ratio"] = save_s / plain_save_s;
  state.counters["load_ratio"] = load_s / plain_load_s;
}
BENCHMARK(BM_SmallTableSaveAndLoad)->Unit(benchmark::kMillisecond);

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
