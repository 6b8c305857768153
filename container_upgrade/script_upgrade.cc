/*
 * Provides the conversions used by the script and resource-summary upgrade steps. A calculation
 * script is tested for an earlier rewrite, which is a "*d.gcl" near a quota fee name, and
 * otherwise rewritten so that every fee name is preceded by "D.GCL*". The resource summary has an
 * old and a new layout. ConvertResourceSummaryRows binds their fields once, then copies each old
 * row into the new table, trimming name and model and computing two hashes. hash comes from
 * category, name, model, unit and mix, and hash2 comes from hash and the two prices.
 */
#include "container_upgrade/script_upgrade.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "container/cfs_database.h"
#include "container_upgrade/internal/persistent_fields.h"
#include "platform/class_library/field.h"
#include "platform/text/ansi_text.h"
#include "platform/text/format_settings.h"
#include "platform/text/string_utils.h"
#include "table_engine/persistent_fields.h"
#include "table_engine/project_table_layouts.h"

namespace container_upgrade {

using internal::FieldNamePair;
using internal::FieldPair;
using platform::TField;
using platform::TFieldType;
using table_engine::TmtCustomMemTable;

namespace {

using enum platform::TFieldType;

// One field declaration of the new layout. size is only non-zero for string fields.
struct DefDecl {
  const char* name;
  TFieldType type;
  int32_t size;
};
// 30 declarations which, with the ten letter columns added after them, give the 40 fields a
// converted table has.
constexpr DefDecl kSummary4[] = {
    {"id", ftAutoInc, 0},   {"cjlb", ftInteger, 0},  {"jdlb", ftInteger, 0},
    {"hash", ftInteger, 0}, {"hash2", ftInteger, 0}, {"clkid", ftInteger, 0},
    {"sfsc", ftBoolean, 0}, {"gcf", ftBoolean, 0},   {"fbxhl", ftFloat, 0},
    {"csxhl", ftFloat, 0},  {"jgxhl", ftFloat, 0},   {"ckj", ftFloat, 0},
    {"gyj", ftFloat, 0},    {"yj", ftFloat, 0},      {"scj", ftFloat, 0},
    {"scxs", ftFloat, 0},   {"cjbh", ftString, 20},  {"cjmc", ftString, 60},
    {"xhgg", ftString, 50}, {"dw", ftString, 12},    {"cjphb", ftMemo, 0},
    {"tch", ftString, 20},  {"bzbh", ftString, 20},  {"cd", ftMemo, 0},
    {"cj", ftMemo, 0},      {"bz", ftMemo, 0},       {"djqf", ftMemo, 0},
    {"yjqf", ftMemo, 0},    {"gyjqf", ftMemo, 0},    {"jss", ftMemo, 0},
};

// The ten free columns aa .. jj.
constexpr std::array<const char*, 10> kLetterColumns = {
    "aa", "bb", "cc", "dd", "ee", "ff", "gg", "hh", "ii", "jj"};

// Settings both summary layouts share: an index on Cjbh, versioning since the checkpoint, no
// automatic calculated fields and no progress flags.
void SetCommonSettings(TmtCustomMemTable& t) {
  t.IndexDefs().Add("stGLJHZIndexCjbh", "Cjbh", {});
  t.SetVersioningMode(table_engine::TmtVersioningMode::mtvmAllSinceCheckPoint);
  t.SetAutoCalcFields(false);
  t.SetProgressFlags({});
}

// The 1-based position of needle in text at or after from (1-based), or 0.
size_t PosFrom(std::string_view needle, std::string_view text, size_t from) {
  // from must be at least 1, since 0 would wrap when converted to an offset. For example,
  // PosFrom("b", "abc", 1) finds offset 1 and returns 2.
  const size_t p = text.find(needle, from - 1);
  return p == std::string_view::npos ? 0 : p + 1;
}

}  // namespace

// Case is ignored by lowering the whole text. For "x=d.dergf*d.gcl", "*d.gcl" is at 10 and
// "d.dergf" at 3, 7 apart, so the text counts as converted.
bool IsScriptConverted(std::string_view text) {
  const std::string lower = platform::LowerCase(text);
  size_t a = PosFrom("*d.gcl", lower, 1);
  if (a == 0) a = PosFrom("* d.gcl", lower, 1);
  if (a == 0) return false;
  // The fee search starts up to 15 characters before the multiplier. The check against 15 keeps
  // the start from going below 1.
  const size_t start = a > 15 ? a - 15 : 1;
  size_t c = 0;
  // Names are tried in this list order and the first one found wins, even when a later name sits
  // nearer the multiplier.
  for (const char* name : {"d.fee[", "d.dergf", "d.declf", "d.dejxf"}) {
    c = PosFrom(name, lower, start);
    if (c != 0) break;
  }
  if (c == 0) return false;
  // Converted only when the fee name and the multiplier start fewer than 10 characters apart, in
  // either order.
  return (a > c ? a - c : c - a) < 10;
}

std::string MultiplyQuotaFeesByQuantity(std::string_view text) {
  static constexpr std::array<std::array<std::string_view, 2>, 4> kRewrites = {{
      {"d.dergf", "D.GCL*D.DERGF"},
      {"d.declf", "D.GCL*D.DECLF"},
      {"d.dejxf", "D.GCL*D.DEJXF"},
      {"d.fee[", "D.GCL*D.FEE["},
  }};
  // One scan over the characters: the four names cannot overlap one another
  // and the replacements hold none of them, so this gives what replacing
  // each name in turn gives.
  std::string out;
  // The output is never shorter than the input: each match adds the six bytes "D.GCL*" and writes
  // the name in capitals.
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const std::string_view rest = text.substr(i);
    const auto* match = std::find_if(
        kRewrites.begin(), kRewrites.end(),
        [&](const auto& r) { return platform::AnsiStartsText(r[0], rest); });
    if (match == kRewrites.end()) {
      // Steps over one whole character, so a name is only matched where a character starts, never
      // inside a multibyte one.
      const size_t n = platform::AnsiCharLength(text, i);
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    out.append((*match)[1]);
    i += (*match)[0].size();
  }
  return out;
}

bool IsMixCategory(int32_t category) {
  // Only the low byte counts: 0x108 and 8 are both mix categories. The unsigned cast makes a
  // negative category mask the same way.
  const uint32_t low = static_cast<uint32_t>(category) & 0xFFu;
  return low == 8 || low == 16 || low == 17 || low == 55;
}

// The text is the decimal category, the trimmed name and model, the unit as stored, and the mix
// only for mix categories. For category 1 with empty strings the text is just "1".
int32_t ResourceHash(int32_t category, std::string_view name,
                     std::string_view model, std::string_view unit,
                     std::string_view mix) {
  std::string text = platform::IntToStr(category);
  text += platform::Trim(name);
  text += platform::Trim(model);
  text += unit;
  if (IsMixCategory(category)) text += mix;
  return static_cast<int32_t>(container::HashText(text));
}

int32_t ResourcePriceHash(int32_t hash, double market_price,
                          double reference_price) {
  const platform::TFormatSettings& local = platform::LocalFormatSettings();
  // Prices are formatted with the local format settings, so the text follows the local number
  // format. With hash 49 and both prices 0 the text is "4900".
  const std::string text = platform::IntToStr(hash) +
                           platform::FloatToStr(market_price, local) +
                           platform::FloatToStr(reference_price, local);
  return static_cast<int32_t>(container::HashText(text));
}

void DefineResourceSummary2Table(TmtCustomMemTable& t) {
  internal::BeginLayout(t);
  table_engine::AddPersistentFields(
      t, table_engine::project_layouts::kResourceSummaryCommonFields);
  // The free columns are labelled with their first letter.
  for (const char* name : kLetterColumns) {
    // Each free column is a float labelled with its first letter, for example "aa" labelled "a".
    table_engine::AddPersistentField(t, name, ftFloat, 0,
                                     std::string(1, name[0]));
  }
  SetCommonSettings(t);
}

void DefineResourceSummary4Table(TmtCustomMemTable& t) {
  internal::BeginLayout(t);
  for (const DefDecl& d : kSummary4) t.FieldDefs().Add(d.name, d.type, d.size);
  for (const char* name : kLetterColumns) t.FieldDefs().Add(name, ftFloat);
  SetCommonSettings(t);
}

void ConvertResourceSummaryRows(TmtCustomMemTable& old_table,
                                TmtCustomMemTable& new_table) {
  static constexpr const char* kSameNames[] = {
      "cjlb",  "clkid", "sfsc", "gcf",  "fbxhl", "csxhl", "jgxhl",
      "ckj",   "gyj",   "yj",   "scj",  "scxs",  "cjbh",  "dw",
      "cjphb", "cd",    "bz",   "djqf", "yjqf",  "gyjqf", "jss"};
  // Pairs are new name then old name: tch takes cjbh2, cj takes options, and bzbh takes gyjqf,
  // which is also copied to gyjqf itself.
  static constexpr FieldNamePair kRenamed[] = {
      {"tch", "cjbh2"},
      {"bzbh", "gyjqf"},
      {"cj", "options"},
  };
  // The new table is emptied first, so a second conversion does not duplicate rows. An old table
  // with no rows returns before any field is looked up.
  new_table.ClearRecords();
  if (internal::HasNoRows(old_table)) return;
  // Every field is looked up once, before the rows are walked.
  std::vector<FieldPair> copied =
      internal::BindSameNames(new_table, old_table, kSameNames);
  for (const FieldPair& p :
       internal::BindSameNames(new_table, old_table, kLetterColumns))
    copied.push_back(p);
  for (const FieldPair& p :
       internal::BindFieldPairs(new_table, old_table, kRenamed))
    copied.push_back(p);
  const TField* old_name = old_table.FieldByName("cjmc");
  const TField* old_model = old_table.FieldByName("xhgg");
  const TField* old_category = old_table.FieldByName("cjlb");
  const TField* old_unit = old_table.FieldByName("dw");
  const TField* old_mix = old_table.FieldByName("cjphb");
  const TField* old_market_price = old_table.FieldByName("scj");
  const TField* old_reference_price = old_table.FieldByName("ckj");
  TField* new_name = new_table.FieldByName("cjmc");
  TField* new_model = new_table.FieldByName("xhgg");
  TField* new_hash = new_table.FieldByName("hash");
  TField* new_hash2 = new_table.FieldByName("hash2");

  for (old_table.First(); !old_table.Eof(); old_table.Next()) {
    new_table.Append();
    internal::CopyValues(copied);
    // Name and model are trimmed once and used both for the stored values and for the hash, so
    // they agree. Unit and mix are hashed as stored.
    const std::string name = platform::Trim(old_name->AsString());
    const std::string model = platform::Trim(old_model->AsString());
    new_name->SetAsString(name);
    new_model->SetAsString(model);
    const int32_t hash =
        ResourceHash(old_category->AsInteger(), name, model,
                     old_unit->AsString(), old_mix->AsString());
    new_hash->SetAsInteger(hash);
    // hash2 is built from the new hash, so any change to name, model, unit, category or mix
    // changes it too.
    new_hash2->SetAsInteger(ResourcePriceHash(hash, old_market_price->AsFloat(),
                                              old_reference_price->AsFloat()));
    new_table.Post();
  }
}

}  // namespace container_upgrade
