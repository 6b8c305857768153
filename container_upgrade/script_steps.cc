// The script and resource-summary steps of TdmUpgrade (declared in
// dm_upgrade.h) over the conversions of script_upgrade.h.
#include <cstdint>
#include <string>

#include "container/cfs_database.h"
#include "container/cfs_mem_table.h"
#include "container_upgrade/dm_upgrade.h"
#include "container_upgrade/internal/stored_tables.h"
#include "container_upgrade/script_upgrade.h"
#include "container_upgrade/upgrade_error.h"
#include "table_engine/mem_table.h"

namespace container_upgrade {

void TdmUpgrade::SetupResourceTables() {
  DefineResourceSummary2Table(*stGLJHZ);
  DefineResourceSummary4Table(*stGLJHZ4);
}

void TdmUpgrade::UpgradeScript(const std::string& path) {
  if (SourceVersion >= 130) return;
  // A file whose header already holds the target version had its scripts
  // rewritten by the upgrade that stamped it; a second rewrite would
  // multiply every reference by the quantity once more.
  if (FileVersion == kProjectHeaderVersion) return;
  ZRDB->SetDataPath(path);
  container::TcfsStreamData script(ZRDB, kScriptFileName);
  script.Load();
  std::string text;
  if (script.Size() > 0) {
    text.assign(reinterpret_cast<const char*>(script.Memory()),
                static_cast<size_t>(script.Size()));
  }
  if (IsScriptConverted(text)) return;
  const std::string rewritten = MultiplyQuotaFeesByQuantity(text);
  // The stream takes a 32-bit count: a longer script is an error, never a
  // truncated or wrapped write.
  if (rewritten.size() > static_cast<size_t>(INT32_MAX))
    throw EUpgradeError("TdmUpgrade.UpgradeScript - the rewritten " +
                        std::string(kScriptFileName) + " of " + path +
                        " is larger than 2147483647 bytes");
  script.Clear();
  script.WriteBuffer(rewritten.data(), static_cast<int32_t>(rewritten.size()));
  // A unit whose folder is missing still gets its script: the stream is
  // written only into a folder that exists, so the folder is made first.
  internal::MakeDataPathFolder(*ZRDB);
  script.Save();
}

void TdmUpgrade::UpgradeGLJHZ(const std::string& path) {
  ZRDB->SetDataPath(path);
  const std::string new_name = stGLJHZ4->TableName();
  if (internal::StoredTableExists(*ZRDB, new_name)) return;
  const std::string old_name = stGLJHZ->TableName();
  internal::LoadStoredTable(*ZRDB, old_name, *stGLJHZ);
  ConvertResourceSummaryRows(*stGLJHZ, *stGLJHZ4);
  // The new table is stored before the old one goes (see stored_tables.h).
  internal::SaveStoredTable(*ZRDB, new_name, *stGLJHZ4);
  ZRDB->DeleteTable(old_name);
}

}  // namespace container_upgrade
