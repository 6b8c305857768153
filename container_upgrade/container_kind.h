// The kinds of container data file the upgrader knows, each upgraded by
// its own export, and the entries of a container's root folder that tell
// them apart: the tables only one kind holds, before or after its upgrade.
#ifndef CONTAINER_UPGRADE_CONTAINER_KIND_H_
#define CONTAINER_UPGRADE_CONTAINER_KIND_H_

#include <string_view>
#include <vector>

#include "container/container_file_system.h"

namespace container_upgrade {

enum class ContainerKind { kProject, kPrice, kMaterial };

// An entry of the root folder that only one kind of file holds.
struct KindMark {
  std::string_view entry;
  ContainerKind kind;
};
inline constexpr KindMark kKindMarks[] = {
    // A unit project's trees, summaries, bill items and resource summary.
    {"\\stGCKK", ContainerKind::kProject},
    {"\\stGCKK100", ContainerKind::kProject},
    {"\\st_HZFX", ContainerKind::kProject},
    {"\\stHZFX_11", ContainerKind::kProject},
    {"\\stModules", ContainerKind::kProject},
    {"\\qst_FBFX4", ContainerKind::kProject},
    {"\\qst_CSXM4", ContainerKind::kProject},
    {"\\qst_TXB11", ContainerKind::kProject},
    {"\\qstFBFX120", ContainerKind::kProject},
    {"\\qstCSXM120", ContainerKind::kProject},
    {"\\qstCSXM  120", ContainerKind::kProject},
    {"\\qstTXB120", ContainerKind::kProject},
    {"\\st_GLJHZ_2", ContainerKind::kProject},
    {"\\st_GLJHZ_4", ContainerKind::kProject},
    // A price file's price table.
    {"\\qt_CjPrice2", ContainerKind::kPrice},
    {"\\qtCljg", ContainerKind::kPrice},
    // A material library's first part.
    {"\\qt_RCJXX_0", ContainerKind::kMaterial},
    {"\\qt_RCJXX2_0", ContainerKind::kMaterial},
};
// The folder that tells a multi-unit project.
inline constexpr std::string_view kProjectKindFolder = "\\00\\";

// The kinds whose own entries fs holds (kKindMarks, kProjectKindFolder),
// each once, a project first when its folder is there and then in the
// order of kKindMarks; none in an empty container.
std::vector<ContainerKind> KindsHeldBy(
    const container::TContainerFileSystem& fs);

}  // namespace container_upgrade

#endif  // CONTAINER_UPGRADE_CONTAINER_KIND_H_
