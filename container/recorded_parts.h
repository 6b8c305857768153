// The part files of a container that a change of its chain, interrupted by
// a crash, may leave outside the chain, and the one rule by which they are
// removed. Both a rebuild of the container (the old later parts it
// retires) and an upgrade's commit (the new parts it puts in place and the
// old ones it retires) record such names, each with what it holds, before
// the first name changes; the next open, rebuild or upgrade that holds the
// container hands the names its record gives to RemoveRecordedParts.
//
// A name is never enough: what a crash left behind may be gone and its
// name taken since (by a part of another container, the first part of a
// container named after this one, another user's file, a link), and such
// a file stays.
#ifndef CONTAINER_RECORDED_PARTS_H_
#define CONTAINER_RECORDED_PARTS_H_

#include <set>
#include <string>
#include <vector>

#include "platform/os/env.h"

namespace container {

// A part file a record names.
struct RecordedPart {
  std::string name;    // bare, in the container's folder
  std::string sha256;  // of what it held when recorded; "" when not known
};

// Deletes each of parts that is an orphan of the container file_name, with
// chain the bare names of the container's parts as it is held now: a file
// chain does not name, named as a later part of file_name is (its name and
// a number), a plain file (not a link, not a folder) of the user or of the
// container's owner (upgrade_run::IsUpgradersFile), that begins as a later
// part does (IsLaterPartFile) and, when its digest was recorded, holds
// exactly what was recorded. Anything else stays. The folder is synced
// when a file was deleted, so that the deletions reach the disk before the
// record that names them goes. False when a deletion failed: the record is
// then kept for the next time.
bool RemoveRecordedParts(platform::Env* env, const std::string& file_name,
                         const std::vector<RecordedPart>& parts,
                         const std::set<std::string>& chain);

}  // namespace container

#endif  // CONTAINER_RECORDED_PARTS_H_
