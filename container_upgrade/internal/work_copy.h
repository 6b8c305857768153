// The safe replacement of a container file during an upgrade. The upgrade
// works on a temporary single-part copy of the container, written beside
// the file and opened in the upgrade's database; only when the upgrade ran
// to its end is the database closed and the copy synced and renamed over
// the file. Until then, and on every failure, the file stays byte for byte
// as it was and the copy is removed.
//
// The file stays open (read only, exclusively) from construction to the
// rename, so no other writer can change it in between. A file kept in
// several part files is replaced by the single-part copy; its later parts
// are deleted after the rename.
//
// States:
//   source open (after construction; nothing written yet)
//     --Open--> copy open in the database --Commit--> committed.
// Destruction before Commit closes the database (when it is open) and
// deletes the copy (when one was made).
#ifndef CONTAINER_UPGRADE_INTERNAL_WORK_COPY_H_
#define CONTAINER_UPGRADE_INTERNAL_WORK_COPY_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/container_file_system.h"
#include "platform/env.h"

namespace container {
class TcfsDatabase;
}  // namespace container

namespace container_upgrade::internal {

class TUpgradeWorkCopy {
 public:
  // Opens the container file_name read only with the database's Token as
  // the password. Raises EUpgradeError when file_name does not exist, and
  // the container store's exception when the file is no container, is
  // damaged or the password does not open it. db must outlive this object.
  TUpgradeWorkCopy(platform::Env* env, container::TcfsDatabase* db,
                   const std::string& file_name);
  ~TUpgradeWorkCopy();
  TUpgradeWorkCopy(const TUpgradeWorkCopy&) = delete;
  TUpgradeWorkCopy& operator=(const TUpgradeWorkCopy&) = delete;

  // The user version of the file's header, read from the file itself (so
  // an upgrade can refuse before anything is copied).
  int32_t SourceUserVersion() const;

  // Writes the file's whole image (every part) into a new temporary file in
  // the same folder and opens it in the database. Raises EUpgradeError when
  // the copy cannot be made, and the database's exception when it cannot
  // open the copy.
  void Open();

  // Closes the database, syncs the copy, gives it the file's permissions
  // and renames it over the file. Raises EUpgradeError (or the database's
  // exception from closing) when that fails; the file is then unchanged and
  // the copy is removed by the destructor.
  void Commit();

 private:
  void CloseDatabase();

  platform::Env* env_;
  container::TcfsDatabase* db_;
  std::string file_name_;
  std::string path_;
  std::unique_ptr<container::TContainerFileSystem> source_;
  std::vector<std::string> later_parts_;
  bool committed_ = false;
};

}  // namespace container_upgrade::internal

#endif  // CONTAINER_UPGRADE_INTERNAL_WORK_COPY_H_
