// The safe replacement of a container file during an upgrade. The upgrade
// works on a temporary single-part copy of the container, written beside
// the file; only when the upgrade ran to its end is the copy synced and
// renamed over the file. Until then, and on every failure, the file stays
// byte for byte as it was and the copy is removed.
//
// The file stays open (read only, exclusively) from the copy to the
// rename, so no other writer can change it in between. A file kept in
// several part files is replaced by the single-part copy; its later parts
// are deleted after the rename.
//
// States: copied (after construction) --Commit--> committed; destruction
// in the copied state deletes the copy.
#ifndef CONTAINER_UPGRADE_INTERNAL_WORK_COPY_H_
#define CONTAINER_UPGRADE_INTERNAL_WORK_COPY_H_

#include <memory>
#include <string>
#include <vector>

#include "container/container_file_system.h"
#include "platform/env.h"

namespace container_upgrade::internal {

class TUpgradeWorkCopy {
 public:
  // Opens the container file_name read only with password, writes its whole
  // image (every part) into a new temporary file in the same folder and
  // closes it. Raises EUpgradeError when file_name does not exist or the
  // copy cannot be made, and the container store's exception when the file
  // is no container, is damaged or password does not open it.
  TUpgradeWorkCopy(platform::Env* env, const std::string& file_name,
                   const std::string& password);
  ~TUpgradeWorkCopy();
  TUpgradeWorkCopy(const TUpgradeWorkCopy&) = delete;
  TUpgradeWorkCopy& operator=(const TUpgradeWorkCopy&) = delete;

  // The temporary file to open and upgrade.
  const std::string& path() const { return path_; }

  // Syncs the copy (no handle may be open on it any more) and renames it
  // over the file. Raises EUpgradeError when that fails; the file is then
  // unchanged and the copy is removed by the destructor.
  void Commit();

 private:
  platform::Env* env_;
  std::string file_name_;
  std::string path_;
  std::unique_ptr<container::TContainerFileSystem> source_;
  std::vector<std::string> later_parts_;
  bool committed_ = false;
};

}  // namespace container_upgrade::internal

#endif  // CONTAINER_UPGRADE_INTERNAL_WORK_COPY_H_
