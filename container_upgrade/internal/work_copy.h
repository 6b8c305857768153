// The safe replacement of a container file during an upgrade. The upgrade
// works on a temporary single-part copy of the container, written beside
// the file and opened in the upgrade's database; only when the upgrade ran
// to its end is the database closed and the copy synced and renamed over
// the file. Until then, and on every failure, the file stays byte for byte
// as it was and the copy is removed.
//
// The file is the one its name leads to once symbolic links are followed
// (a link stays a link). A file the caller may not write, or whose folder
// it may not change, or that it may not rename or remove there (a sticky
// folder's file of another user), is refused before anything is done.
//
// The file stays open (read only, exclusively) from construction to the
// end of the commit, so no other writer, and no other upgrade, changes it
// in between. Every file a run makes beside it is one of its upgrade files
// (upgrade_run/upgrade_files.h: named after the file, "<name>.~upgrade-..."),
// until renamed into place; once the file is held, the upgrade files that
// earlier runs left are removed, with the part files an interrupted commit
// left outside the file's chain.
//
// The result keeps the file's part size: data that fit one part replace the
// file as one file stating that part size; more data are laid out in part
// files of that size, the later parts named as the container names new
// parts (the file's name and the first free number), written and synced,
// and their names synced, before the first part is renamed over the file.
// The old later parts are deleted once the folder was synced after the
// rename, and the record goes once their deletion was synced; a folder
// sync that fails stops the step that waits for it (before the rename the
// commit fails; after it the old parts or the record stay for the next
// run, which finishes the job). A commit that
// changes part files records the names it changes before the first of them
// changes (an upgrade record), so that the next run can tell which part
// files a crash left behind.
//
// States:
//   source open (after construction; nothing written yet)
//     --Open--> copy open in the database --Commit--> committed.
// Destruction before Commit closes the database (when it is open) and
// deletes the copy (when one was made).
#ifndef CONTAINER_UPGRADE_INTERNAL_WORK_COPY_H_
#define CONTAINER_UPGRADE_INTERNAL_WORK_COPY_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "container/container_file_system.h"
#include "container/huge_file.h"
#include "container/recorded_parts.h"
#include "platform/os/env.h"

namespace container {
class TcfsDatabase;
}  // namespace container

namespace container_upgrade::internal {

class TUpgradeWorkCopy {
 public:
  // Opens the container file_name (the file it leads to) read only with the
  // database's Token as the password, and removes what earlier runs on it
  // left behind. Raises EUpgradeError when file_name does not exist, is
  // read-only (or a part file of it, or its folder is), may not be renamed
  // or removed in its folder (the file or a part file), a part file of its
  // chain is missing or cannot be read, or the file is cut short before a
  // page its files use, and the container store's exception when the file
  // is no container, is damaged or the password does not open it. db must
  // outlive this object.
  TUpgradeWorkCopy(platform::Env* env, container::TcfsDatabase* db,
                   const std::string& file_name);
  ~TUpgradeWorkCopy();

  // The checks of the constructor, made without changing anything (what
  // earlier runs left stays): raises as the constructor does.
  static void Check(platform::Env* env, container::TcfsDatabase* db,
                    const std::string& file_name);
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

  // Closes the database, lays the copy out in parts of the file's part
  // size, syncs them, gives them the file's permissions and renames the
  // first over the file. Raises EUpgradeError (or the database's exception
  // from closing) when that fails; the file and its parts are then
  // unchanged, and the copy and the new parts are removed.
  void Commit();

  // Open, then steps (which work on the copy open in the database), then
  // Commit. A failure before the commit while the file's disk lacks room
  // for the copy (upgrade_run::LacksRoom: a write failed for want of room) is
  // raised as EUpgradeError with upgrade_run::NoRoomReason; any other passes
  // on as it is.
  void Upgrade(const std::function<void()>& steps);

 private:
  TUpgradeWorkCopy(platform::Env* env, container::TcfsDatabase* db,
                   const std::string& file_name, bool check_only);
  void CheckWritable(const std::string& path) const;
  void CheckReplaceable(const std::string& path) const;
  void RemoveLeftovers();
  // The part files a parts record (its fields) names; none for another
  // upgrade record.
  std::vector<container::RecordedPart> RecordedParts(
      const std::vector<std::string>& fields) const;
  std::optional<std::string> PartNumberOf(const std::string& part) const;
  // Appends the old later parts to the fields of a parts record.
  void AddRetiredParts(std::vector<std::string>& fields) const;
  // Writes the upgrade record of the commit (record_).
  void WriteRecord(const std::vector<std::string>& fields);
  void DropRecord();
  void CloseDatabase();
  // The copy (one part, its data within one part of part_size_) renamed
  // over the file.
  void CommitSinglePart();
  // The copy's data written into new part files of part_size_, the first
  // renamed over the file.
  void CommitParts(container::TCFSHugeFile& copy);

  platform::Env* env_;
  container::TcfsDatabase* db_;
  std::string given_name_;  // as the caller named the file
  std::string file_name_;
  std::string path_;
  std::unique_ptr<container::TContainerFileSystem> source_;
  int64_t part_size_ = 0;  // of the file's chain
  std::vector<std::string> later_parts_;
  std::string record_;  // the commit's upgrade record, "" when none
  bool committed_ = false;
};

}  // namespace container_upgrade::internal

#endif  // CONTAINER_UPGRADE_INTERNAL_WORK_COPY_H_
