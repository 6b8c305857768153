// The exception of the container upgrade for a file that cannot be
// upgraded before or while its conversion runs (missing file, a work copy
// that cannot be made or committed, a table that cannot be read).
#ifndef CONTAINER_UPGRADE_UPGRADE_ERROR_H_
#define CONTAINER_UPGRADE_UPGRADE_ERROR_H_

#include <stdexcept>

namespace container_upgrade {

class EUpgradeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace container_upgrade

#endif  // CONTAINER_UPGRADE_UPGRADE_ERROR_H_
