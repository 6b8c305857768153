// The later part files a rebuild retires when its copy takes the place of a
// container kept in several parts. The copy's first part replaces the
// container's first part in one atomic rename; the old later parts are
// deleted after it. So that a crash between the two leaves nothing behind
// for good, their names are recorded first, each with the SHA-256 of what
// it holds, in a file of the container's own beside it
// (RetiredPartsRecordName), which the next open or rebuild of the
// container reads: it deletes the named files that are orphans by the rule
// of container/recorded_parts.h (outside the chain it opened, still holding
// what was recorded), and then the record.
//
// The record is an upgrade record (upgrade_run/upgrade_files.h) whose fields
// are "retired parts, sha256" and then each name followed by its digest;
// one that is not whole (a crash cut it short), not the user's own, or of
// another form (the names alone, as earlier records kept them) names
// nothing. It is written under another name and renamed into place; what a
// crash leaves of that goes with the next rebuild (an open does not list
// the folder for it: such a file holds no part and names nothing).
#ifndef CONTAINER_INTERNAL_RETIRED_PARTS_H_
#define CONTAINER_INTERNAL_RETIRED_PARTS_H_

#include <set>
#include <string>
#include <vector>

#include "platform/base/status.h"
#include "platform/os/env.h"

namespace container::internal {

// The name of the record of the container file named base (no folder):
// base followed by ".~parts" (followed by a number while another user's
// entry holds that name).
std::string RetiredPartsRecordName(const std::string& base);

// Writes the record of the container file_name naming the later parts in
// names (bare names in file_name's folder) with the digest of each, and
// syncs it and the folder. A failure (a part that cannot be read among
// them) leaves no record.
platform::Status RecordRetiredParts(platform::Env* env,
                                    const std::string& file_name,
                                    const std::vector<std::string>& names);

// Deletes the record of the container file_name (when there is one).
void DropRetiredPartsRecord(platform::Env* env, const std::string& file_name);

// Finishes what the record of the container file_name names, with chain the
// bare names of the parts of the container as it is open now: deletes the
// named files RemoveRecordedParts takes for orphans (a name recorded
// without its digest names nothing here); then deletes the record (kept
// when a deletion failed, for the next time). Failures are not reported.
void RemoveRetiredParts(platform::Env* env, const std::string& file_name,
                        const std::set<std::string>& chain);

// Deletes the records of the container file_name that a crash left before
// they were renamed into place (the user's own, see ListUpgradeFiles).
void RemoveUnfinishedRecords(platform::Env* env, const std::string& file_name);

}  // namespace container::internal

#endif  // CONTAINER_INTERNAL_RETIRED_PARTS_H_
