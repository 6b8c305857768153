/*
 * Builds the upgrade data module's tables, each through NewTable so that all share the module's
 * format, locale and refresh settings, and the archive ones through NewBoundTable. The fee-rate
 * pair shares one field list that differs only in yyfw's size. The old resource summary takes a
 * prefix of the shared common layout, and the new one takes all of it plus ten free columns. The
 * constructor opens only mtZJF, stZJF and stModules; the other tables stay closed for the upgrade
 * steps to load or open.
 */
#include "archive_upgrade/dm_gc_zjf.h"

#include <cstdint>
#include <iterator>
#include <span>
#include <string_view>

#include "platform/class_library/field_type.h"
#include "table_engine/persistent_fields.h"
#include "table_engine/project_table_layouts.h"

namespace archive_upgrade {
namespace {

using platform::TFieldType;
using table_engine::TmtCustomMemTable;

using FieldDecl = table_engine::TmtFieldDecl;
namespace layouts = table_engine::project_layouts;

using enum platform::TFieldType;

// Fee rates; yyfw's size differs between the two tables (index 14).
constexpr FieldDecl kFeeRateFields[] = {
    {"id", ftAutoInc, 0, u8""},       {"fylb", ftInteger, 0, u8""},
    {"bl", ftString, 12, u8""},       {"bm", ftString, 12, u8""},
    {"mc", ftString, 60, u8""},       {"rgid", ftInteger, 0, u8""},
    {"rgfl", ftFloat, 0, u8""},       {"clid", ftInteger, 0, u8""},
    {"clfl", ftFloat, 0, u8""},       {"jxid", ftInteger, 0, u8""},
    {"jxfl", ftFloat, 0, u8""},       {"qtid", ftInteger, 0, u8""},
    {"qtfl", ftFloat, 0, u8""},       {"jslb", ftInteger, 0, u8""},
    {"yyfw", ftString, 60, u8""},     {"txh", ftString, 12, u8""},
    {"selected", ftBoolean, 0, u8""},
};
// Position of yyfw in kFeeRateFields, where AddFeeRateFields swaps in the caller's size.
// Reordering the list must move this index with it.
constexpr int kFeeRateYyfw = 14;

// Resource summary: the first 26 common fields are the old table; all 27
// and the ten free columns below the new one.
constexpr int kOldResourceSummaryCount = 26;
// Appended after the 27 common fields in stGLJHZ only, so each of them is a column of st_GLJHZ_2
// but never of st_GLJHZ.
constexpr FieldDecl kResourceSummaryFreeColumns[] = {
    {"aa", ftFloat, 0, u8""}, {"bb", ftFloat, 0, u8""},
    {"cc", ftFloat, 0, u8""}, {"dd", ftFloat, 0, u8""},
    {"ee", ftFloat, 0, u8""}, {"ff", ftFloat, 0, u8""},
    {"gg", ftFloat, 0, u8""}, {"hh", ftFloat, 0, u8""},
    {"ii", ftFloat, 0, u8""}, {"jj", ftFloat, 0, u8""},
};

// The work summary as mtGCKK declares it. The labels are the fields' display names and do not
// change the stored names.
constexpr FieldDecl kWorkSummaryFields[] = {
    {"id", ftAutoInc, 0, u8""},        {"pid", ftInteger, 0, u8""},
    {"level", ftInteger, 0, u8""},     {"nodetype", ftInteger, 0, u8""},
    {"MC", ftString, 30, u8"名称"},    {"Content", ftString, 120, u8"内容"},
    {"YYH", ftString, 10, u8"引用号"}, {"LB", ftLargeint, 0, u8""},
    {"TextValue", ftMemo, 0, u8""},
};

// Fixes the new resource summary at 37 columns, so a change in the shared layout's length stops
// the build instead of changing what gets written.
static_assert(std::size(layouts::kResourceSummaryCommonFields) +
                  std::size(kResourceSummaryFreeColumns) ==
              37);
// Seventeen fee-rate fields, which keeps kFeeRateYyfw (14) inside the list.
static_assert(std::size(kFeeRateFields) == 17);

// The settings every table of the module shares.
template <typename Table>
Table* NewTable(TdmZRDB* module, const char* component_name) {
  // The module is passed as the owner. The caller keeps only the returned pointer in a member.
  auto* t = new Table(module);
  t->SetName(component_name);
  t->SetDesignActivation(true);
  t->SetAttachedAutoRefresh(true);
  t->SetLocaleID(1024);
  t->SetDefaultFormat(module->BinFormat());
  return t;
}

// Archive-backed variant of NewTable: opening a table made here does not read its entry and
// closing it does not write it, so the opens in the constructor give empty tables.
archive::TZRMemTable* NewBoundTable(TdmZRDB* module, const char* component_name,
                                    const char* table_name, bool bind) {
  auto* t = NewTable<archive::TZRMemTable>(module, component_name);
  t->SetLoadOnOpen(false);
  t->SetSaveBeforeClose(false);
  t->SetTableName(table_name);
  // With bind false no database is set, which is how st_FBFX4 stays standalone.
  if (bind) t->SetDatabase(module->ZRDB());
  return t;
}

// Adds all 17 fields in their declared order. For example, AddFeeRateFields(t, 80) gives yyfw 80
// characters while every other field keeps its declared size.
void AddFeeRateFields(TmtCustomMemTable* t, int32_t yyfw_size) {
  for (int i = 0; i < static_cast<int>(std::size(kFeeRateFields)); ++i) {
    const FieldDecl& s = kFeeRateFields[i];
    table_engine::AddPersistentField(*t, s.name, s.type,
                                     i == kFeeRateYyfw ? yyfw_size : s.size,
                                     std::u8string_view(s.label));
  }
}

}  // namespace

TdmGcZjf::TdmGcZjf(platform::TComponent* owner, platform::Env* env)
    : TdmZRDB(owner, env) {
  // Default options, shared by every index the constructor adds.
  const platform::TIndexOptions none;

  mt_zjf_ = NewTable<table_engine::TmtMemTable>(this, "mtZJF");
  // The work table's yyfw holds 80 characters, 20 more than the stored table declared below.
  AddFeeRateFields(mt_zjf_, 80);
  mt_zjf_->Open();

  st_zjf_ = NewBoundTable(this, "stZJF", "st_ZJF4", true);
  AddFeeRateFields(st_zjf_, 60);
  st_zjf_->Open();

  // Bound to the old entry name with only the first 26 common fields, so it matches the layout
  // being replaced.
  mt_gljhz_ = NewBoundTable(this, "mtGLJHZ", "st_GLJHZ", true);
  table_engine::AddPersistentFields(
      *mt_gljhz_, std::span(layouts::kResourceSummaryCommonFields)
                      .first(kOldResourceSummaryCount));
  mt_gljhz_->IndexDefs().Add("stGLJHZIndexCjbh", "Cjbh", none);
  mt_gljhz_->SetAutoCalcFields(false);
  mt_gljhz_->SetVersioningMode(
      table_engine::TmtVersioningMode::mtvmAllSinceCheckPoint);

  // The renamed entry with the full 37-column layout.
  st_gljhz_ = NewBoundTable(this, "stGLJHZ", "st_GLJHZ_2", true);
  table_engine::AddPersistentFields(*st_gljhz_,
                                    layouts::kResourceSummaryCommonFields);
  table_engine::AddPersistentFields(*st_gljhz_, kResourceSummaryFreeColumns);
  st_gljhz_->IndexDefs().Add("stGLJHZIndexCjbh", "Cjbh", none);
  st_gljhz_->SetAutoCalcFields(false);

  // No fields are declared here; the table gets its layout from the stored entry when it is
  // loaded.
  st_gckk_ = NewBoundTable(this, "stGCKK", "stGCKK", true);
  st_gckk_->IndexDefs().Add("stGCKKIndexIID", "ID", none);
  st_gckk_->IndexDefs().Add("stGCKKIndexYYH", "YYH", none);

  mt_gckk_ = NewTable<table_engine::TmtMemTable>(this, "mtGCKK");
  table_engine::AddPersistentFields(*mt_gckk_, kWorkSummaryFields);
  mt_gckk_->IndexDefs().Add("mtGCKKIndexNodetype", "NodeType", none);
  mt_gckk_->SetIndexFieldNames("NodeType");
  mt_gckk_->SetSortFields("Level");
  mt_gckk_->SetVersioningMode(
      table_engine::TmtVersioningMode::mtvmAllSinceCheckPoint);

  // Opened at once and kept sorted by xh, the only bound table open after construction.
  st_modules_ = NewBoundTable(this, "stModules", "stModules", true);
  table_engine::AddPersistentFields(*st_modules_, layouts::kModuleListFields);
  st_modules_->SetSortFields("xh");
  st_modules_->Open();

  mt_fbfx_ = NewTable<table_engine::TmtMemTable>(this, "mtFBFX");
  mt_fbfx_->SetAttachMaxCount(3);
  layouts::AddOldBillItemFields(*mt_fbfx_);
  mt_fbfx_->IndexDefs().Add("mtFBFXIndexID", "ID", none);
  mt_fbfx_->IndexDefs().Add("mtFBFXIndexPid", "Pid", none);

  // Standalone, not attached to mtFBFX: the protection step loads the
  // stored bill tables into it, and an attached table shares the store of
  // the old 71-field layout, into which a stored table of another layout
  // cannot be loaded (it would stay unprotected). Standalone it takes
  // whatever layout is stored and writes it back unchanged.
  st_fbfx4_ = NewBoundTable(this, "st_FBFX4", "st_FBFX4", false);
  st_fbfx4_->IndexDefs().Add("stFBFXIndexID", "ID", none);
}

TdmGcZjf::~TdmGcZjf() = default;

}  // namespace archive_upgrade
