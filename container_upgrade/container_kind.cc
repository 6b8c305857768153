/*
 * Lists the kinds fs holds: the project folder first, then each kKindMarks entry in order, with
 * std::find keeping a kind from being added twice when several of its marks exist.
 */
#include "container_upgrade/container_kind.h"

#include <algorithm>
#include <string>

namespace container_upgrade {

std::vector<ContainerKind> KindsHeldBy(
    const container::TContainerFileSystem& fs) {
  std::vector<ContainerKind> kinds;
  if (fs.DirectoryExists(std::string(kProjectKindFolder)))
    kinds.push_back(ContainerKind::kProject);
  for (const KindMark& mark : kKindMarks) {
    if (fs.FileExists(std::string(mark.entry)) &&
        std::find(kinds.begin(), kinds.end(), mark.kind) == kinds.end()) {
      kinds.push_back(mark.kind);
    }
  }
  return kinds;
}

}  // namespace container_upgrade
