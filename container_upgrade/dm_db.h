// TdmDB: upgrades the two kinds of reference data file kept in a container
// from header version 0 to version 100, in the root folder "\":
//   - a price file: the price table "qt_CjPrice2" becomes "qtCljg" (decimal
//     price turned into a float, the sequence column dropped);
//   - a material library: the numbered parts "qt_RCJXX_<N>" (N = 0, 1, ...
//     up to 100, stopping at the first missing part) become "qt_RCJXX2_<N>"
//     with the standard-number column widened from 15 to 20 characters. The
//     new part is saved before the old one is deleted; a stored part with
//     more than the layout's 18 columns is refused (EUpgradeError) rather
//     than converted without its extra columns.
//
// Both operations return false and change nothing when the header's user
// version is not 0 (read from the file before anything is copied). Soundness:
// they work on a temporary copy of the file in the same folder that replaces
// the file only when the conversion ran to its end, so a failure (missing file:
// EUpgradeError; wrong password or damaged container: the container store's
// exception; a conversion that raises) leaves the file as it was; a missing
// file is not created.
#ifndef CONTAINER_UPGRADE_DM_DB_H_
#define CONTAINER_UPGRADE_DM_DB_H_

#include <cstdint>
#include <string>

#include "container_upgrade/dm_zrdb.h"

namespace container {
class TcfsMemTable;
}  // namespace container

namespace container_upgrade {

// Parts of a material library: "qt_RCJXX" + "_" + N, N from 0 to this.
inline constexpr int32_t kMaxMaterialPart = 100;

// The name of part n of a material library table: "qt_RCJXX_3".
std::string MaterialPartName(const std::string& table_name, int32_t n);

class TdmDB : public TdmZRDB {
 public:
  explicit TdmDB(platform::TComponent* owner = nullptr,
                 platform::Env* env = platform::Env::Default());
  ~TdmDB() override;

  bool UpgradePriceFile(const std::string& FileName);
  bool UpgradeMaterialLib(const std::string& FileName);
  // Converts part n of "qt_RCJXX" into part n of "qt_RCJXX2" (an open
  // container in ZRDB, DataPath "\").
  void ConvertMaterialPart(int32_t n);

  // Components of the form resource (owned by the module).
  container::TcfsMemTable* CjPrice = nullptr;      // "qt_CjPrice2"
  container::TcfsMemTable* CjPrice2 = nullptr;     // "qtCljg"
  container::TcfsMemTable* qtRCJXX_old = nullptr;  // "qt_RCJXX"
  container::TcfsMemTable* qtRCJXX = nullptr;      // "qt_RCJXX2"
};

}  // namespace container_upgrade

#endif  // CONTAINER_UPGRADE_DM_DB_H_
