// TdmGcZjf: the data module of the project-archive upgrade. It declares the
// tables the upgrade reads and writes, bound to the module's database ZRDB
// where the table says so (a bound table is the archive entry DataPath +
// TableName):
//
//   component  class        bound  TableName     layout
//   mtZJF      TmtMemTable  no     -             fee rates, yyfw 80 (open)
//   stZJF      TZRMemTable  yes    "st_ZJF4"     fee rates, yyfw 60 (open)
//   mtGLJHZ    TZRMemTable  yes    "st_GLJHZ"    resource summary, 26 fields
//   stGLJHZ    TZRMemTable  yes    "st_GLJHZ_2"  resource summary, 37 fields
//   stGCKK     TZRMemTable  yes    "stGCKK"      as stored
//   mtGCKK     TmtMemTable  no     -             work summary, by NodeType
//   stModules  TZRMemTable  yes    "stModules"   fee modules (open)
//   mtFBFX     TmtMemTable  no     -             old bill items (71 fields)
//   st_FBFX4   TZRMemTable  no     "st_FBFX4"    as stored (standalone)
//
// Every table has the module's BinFormat as its default format, locale
// 1024 and AttachedAutoRefresh on; the bound tables neither load when
// opened nor save when closed. A load through BinFormat takes the stored
// definitions, so a loaded table has the stored layout; the declared
// layouts are those the upgrade writes.
#ifndef ARCHIVE_UPGRADE_DM_GC_ZJF_H_
#define ARCHIVE_UPGRADE_DM_GC_ZJF_H_

#include "archive/zr_mem_table.h"
#include "archive_upgrade/dm_zrdb.h"
#include "table_engine/mem_table.h"

namespace archive_upgrade {

class TdmGcZjf : public TdmZRDB {
 public:
  explicit TdmGcZjf(platform::TComponent* owner, platform::Env* env = nullptr);
  ~TdmGcZjf() override;

  table_engine::TmtMemTable* mtZJF() const { return mt_zjf_; }
  archive::TZRMemTable* stZJF() const { return st_zjf_; }
  archive::TZRMemTable* mtGLJHZ() const { return mt_gljhz_; }
  archive::TZRMemTable* stGLJHZ() const { return st_gljhz_; }
  archive::TZRMemTable* stGCKK() const { return st_gckk_; }
  table_engine::TmtMemTable* mtGCKK() const { return mt_gckk_; }
  archive::TZRMemTable* stModules() const { return st_modules_; }
  table_engine::TmtMemTable* mtFBFX() const { return mt_fbfx_; }
  archive::TZRMemTable* st_FBFX4() const { return st_fbfx4_; }

 private:
  table_engine::TmtMemTable* mt_zjf_;
  archive::TZRMemTable* st_zjf_;
  archive::TZRMemTable* mt_gljhz_;
  archive::TZRMemTable* st_gljhz_;
  archive::TZRMemTable* st_gckk_;
  table_engine::TmtMemTable* mt_gckk_;
  archive::TZRMemTable* st_modules_;
  table_engine::TmtMemTable* mt_fbfx_;
  archive::TZRMemTable* st_fbfx4_;
};

}  // namespace archive_upgrade

#endif  // ARCHIVE_UPGRADE_DM_GC_ZJF_H_
