// The later part files a rebuild retires when its copy takes the place of a
// container kept in several parts. The copy's first part replaces the
// container's first part in one atomic rename; the old later parts are
// deleted after it. So that a crash between the two leaves nothing behind
// for good, their names are recorded first, each with the SHA-256 of what
// it holds, in a file of the container's own beside it
// (RetiredPartsRecordName), which the next open or rebuild of the
// container reads: it deletes the named files that the chain it opened no
// longer holds and that still hold what was recorded, and then the record.
// A name is never enough: what a crash left behind may be gone and its
// name taken since (by a part of another container, the first part of a
// container named after this one, a link), and such a file stays.
//
// The record is an upgrade record (platform/upgrade_files.h) whose fields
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

#include "platform/env.h"
#include "platform/status.h"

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
// bare names of the parts of the container as it is open now: deletes each
// named file that chain does not hold, that is named as a later part of
// file_name is (its name and a number), is a plain file (not a link) of the
// user or of the container's owner and holds exactly what was recorded;
// then deletes the record (kept when a deletion failed, for the next
// time). Failures are not reported.
void RemoveRetiredParts(platform::Env* env, const std::string& file_name,
                        const std::set<std::string>& chain);

// Deletes the records of the container file_name that a crash left before
// they were renamed into place (the user's own, see ListUpgradeFiles).
void RemoveUnfinishedRecords(platform::Env* env, const std::string& file_name);

}  // namespace container::internal

#endif  // CONTAINER_INTERNAL_RETIRED_PARTS_H_
