// Feeds random filter texts (and random tree blocks) to the parser and the
// evaluator over a small fixed table. Any failure must be one of the
// system's exceptions; a crash, a sanitizer report, a hang or another
// exception type is a finding.
//
// Input: the first byte selects the mode and options, the rest is the
// filter text (bit 7 clear: bit 0 foCaseInsensitive, bit 1
// foNoPartialCompare) or a tree block handed to the evaluator directly
// (bit 7 set).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/errors.h"
#include "platform/class_library/expr_parser.h"
#include "platform/class_library/variant.h"
#include "platform/text/date_time.h"
#include "platform/text/format_settings.h"
#include "table_engine/filter_evaluator.h"

namespace {

using platform::Variant;

struct FieldDef {
  const char* name;
  int32_t no;
  int type;
};
constexpr FieldDef kFields[] = {
    {"NAME", 1, 1},   {"QTY", 2, 3},    {"PRICE", 3, 7},   {"DAY", 4, 9},
    {"AT", 5, 10},    {"STAMP", 6, 11}, {"OK", 7, 5},      {"SMALL", 8, 2},
    {"NOTES", 9, 16}, {"TS", 10, 36},   {"AMOUNT", 11, 8}, {"CUR", 12, 22},
};

std::string Upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

class Schema : public platform::ExprFieldSchema {
 public:
  bool FindField(std::string_view name,
                 platform::ExprFieldInfo* out) const override {
    std::string u = Upper(name);
    for (const FieldDef& f : kFields) {
      if (u == f.name) {
        *out = platform::ExprFieldInfo{
            f.no, platform::ExprTypeOfFieldType(f.type), f.name};
        return true;
      }
    }
    return false;
  }
};

class Row : public table_engine::FilterRecordSource {
 public:
  explicit Row(int which) : which_(which) {}
  Variant FieldValue(int32_t, std::string_view name) override {
    std::string u = Upper(name);
    if (which_ == 1) return Variant::Null();
    if (u == "NAME") return Variant("AbC\xB0\xA1*?[");
    if (u == "QTY") return Variant(int32_t{which_ == 0 ? 7 : -2147483647 - 1});
    if (u == "PRICE") return Variant(which_ == 0 ? 2.5 : -1e300);
    if (u == "DAY") return Variant::FromDate(which_ == 0 ? 38412.0 : -693593.0);
    if (u == "AT") return Variant::FromDate(0.4375);
    if (u == "STAMP" || u == "TS") {
      return Variant::FromDate(which_ == 0 ? 38412.25 : 2958465.99999);
    }
    if (u == "OK") return Variant(which_ == 0);
    if (u == "SMALL") return Variant::FromSmallint(-3);
    if (u == "NOTES") return Variant(std::string(which_ == 0 ? 3 : 300, 'x'));
    if (u == "AMOUNT") return Variant(platform::Currency::FromDouble(12.5));
    throw platform::EDatabaseError("Field '" + std::string(name) +
                                   "' not found");
  }

 private:
  int which_;
};

void EvaluateAll(const table_engine::TFilterEvaluator& evaluator) {
  for (int which = 0; which < 3; ++which) {
    Row row(which);
    try {
      evaluator.EvaluateFilter(row);
    } catch (const platform::Exception&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t mode = data[0];
  table_engine::FilterEvalSettings settings;
  settings.now = [] { return 38500.5; };
  if (mode & 0x80) {
    std::vector<uint8_t> block(data + 1, data + size);
    try {
      table_engine::TFilterEvaluator evaluator(std::move(block), settings);
      EvaluateAll(evaluator);
    } catch (const platform::Exception&) {
    }
    return 0;
  }
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  platform::ExprParserOptions options;
  options.case_insensitive = (mode & 1) != 0;
  options.no_partial_compare = (mode & 2) != 0;
  static const Schema schema;
  try {
    platform::TExprParser parser(schema, text, options,
                                 platform::LocalFormatSettings());
    table_engine::TFilterEvaluator evaluator(parser.FilterData(), settings);
    EvaluateAll(evaluator);
  } catch (const platform::Exception&) {
  }
  return 0;
}
