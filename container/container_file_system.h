// The programming interface of a container: opens or creates the container
// file, builds the page file, free-space, directory and page-map managers
// over it, and offers file operations by handle, by name, folders, the
// header's user version and default compression, and copies.
//
// States: open from construction to destruction (no separate open/close);
// the current folder starts at the root. Handles live until FileClose (or a
// rebuild, which drops them all and starts the numbers again) and are
// numbered 0, 1, 2, ... never reused otherwise.
//
// Failures: construction raises (missing file, corrupted header, a file held
// by another open, wrong password of an encrypted container, damaged
// free-space maps or directory, a page geometry the free-space maps cannot
// serve, a file cut short before a page in use opened for writing); no
// object survives, and a container being created is deleted again. A file
// cut short opens read only: the files whose pages it holds read as
// before, reads of the others stop short with a page error. File operations
// report by result and LastError():
//   -1 file not opened, -6 no such handle (FileSetSize), -7 -8 -9 -10 -12
//   -13 page read or write failed, -14 rebuilt but not reopened (see
//   RepairFile), -15 rebuild failed at the final replacement, -16
//   FileCreate on an open file, -17 no room, -18 -19 rebuild could not read
//   a file.
// Faults of the page structures raise platform::Exception.
//
// Order of writes for a file write: new pages are allocated (bitmaps), zero
// filled and listed in the map pages; then the data pages are written; the
// directory entry (size, time) is written last, so a failure part way never
// makes the entry claim bytes that were not written. Shrinking goes the
// other way: the entry with the new size first, then the map and the pages
// given back, so the entry never claims pages that are free.
//
// Folders: DeleteFile refuses a folder that still holds entries (FileCreate
// over it gives -16), so no entry is ever left without its folder.
#ifndef CONTAINER_CONTAINER_FILE_SYSTEM_H_
#define CONTAINER_CONTAINER_FILE_SYSTEM_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "container/directory.h"
#include "container/free_space.h"
#include "container/page_file.h"
#include "container/page_map.h"
#include "platform/class_library/stream.h"
#include "platform/os/env.h"

namespace container {

// Error codes of LastError() and negative results.
enum class CfsError : int32_t {
  kNone = 0,
  kNotOpened = -1,
  kNoSuchHandle = -6,
  kShortHeaderRead = -7,
  kShortHeaderWrite = -8,
  kShortDataRead = -9,
  kShortDataWrite = -10,
  kDecryptFailed = -12,
  kEncryptFailed = -13,
  kRebuildReopenFailed = -14,
  kRebuildRenameFailed = -15,
  kFileInUse = -16,
  kNoSpace = -17,
  kRepairListFailed = -18,
  kRepairReadFailed = -19,
};

class TContainerFileSystem;
using TCFSProgressEvent = std::function<void(TContainerFileSystem* sender,
                                             bool& cancel, double percent)>;
using TNotifyEvent = std::function<void(TContainerFileSystem* sender)>;
using TCFSPasswordEvent = std::function<void(
    TContainerFileSystem* sender, const std::string& file_name,
    std::string& password, bool& cancel)>;

// Bytes of an open file held in memory, not yet stored, by what works on
// the file through its handles (the file streams gather and pack writes).
// Attached to those handles, it is asked to store them before any other
// handle of the file reads, writes or sizes it, and before the container is
// rebuilt or copied, so that every open of a file sees every byte a writer
// was told it wrote.
class TOpenFileHolder {
 public:
  // Stores every held byte; raises when that fails (what was not stored
  // stays held).
  virtual void StoreHeld() = 0;

 protected:
  ~TOpenFileHolder() = default;
};

// One open file.
struct TUserFileHandle {
  int32_t entry_no = -1;
  int64_t position = 0;
  int32_t mode = 0;
  std::string key;
  TOpenFileHolder* holder = nullptr;
};

class TContainerFileSystem {
 public:
  // Plain form: 4096-byte pages, extents of 8 pages, part size from the
  // volume, on disk; the mode gets the exclusive bit.
  TContainerFileSystem(platform::Env* env, const std::string& file_name,
                       int32_t mode, const std::string& password = "",
                       const std::string& hint_question = "",
                       const std::string& hint_answer = "",
                       uint8_t default_compression = 0);
  // Full form.
  TContainerFileSystem(platform::Env* env, const std::string& file_name,
                       int32_t mode, bool in_memory,
                       const std::string& password,
                       const std::string& hint_question,
                       const std::string& hint_answer,
                       uint8_t default_compression, int32_t page_size,
                       int32_t extent_page_count, int64_t part_size);
  virtual ~TContainerFileSystem();
  TContainerFileSystem(const TContainerFileSystem&) = delete;
  TContainerFileSystem& operator=(const TContainerFileSystem&) = delete;

  bool IsEncrypted() const;
  uint8_t GetDefaultCompression() const;
  void SetDefaultCompression(uint8_t value);
  int32_t GetUserVersion() const;
  void SetUserVersion(int32_t value);
  int64_t GetContainerSize();
  std::string GetCurrentDirectory() const;

  // Entry number (>= 0) or a negative code.
  int32_t FileCreate(const std::string& file_name,
                     const std::string& password = "",
                     const std::string& hint_question = "",
                     const std::string& hint_answer = "");
  // Handle (>= 0) or -1.
  int32_t FileOpen(const std::string& file_name, int32_t mode,
                   const std::string& password = "",
                   const std::string& hint_question = "",
                   const std::string& hint_answer = "");
  void FileClose(int32_t handle);
  int32_t FileRead(int32_t handle, void* buffer, int32_t count);
  int32_t FileWrite(int32_t handle, const void* buffer, int32_t count);
  // The new position (0 for an unknown handle).
  int64_t FileSeek(int32_t handle, int32_t origin, int64_t offset);
  // The new size or a negative code.
  int64_t FileSetSize(int32_t handle, int64_t new_size);
  // Size of an open file (-1 for an unknown handle).
  int64_t FileGetSize(int32_t handle);
  // FileRead, FileWrite, FileSetSize, FileGetSize and FileSeek from the end
  // first have the holders attached to the file's other handles store what
  // they hold (their failure raises).

  // Attaches holder to an open handle (nullptr: none); an unknown handle is
  // ignored.
  void SetFileHolder(int32_t handle, TOpenFileHolder* holder);
  // The holder attached to another handle of the file handle is open on
  // (nullptr: none).
  TOpenFileHolder* FileHolder(int32_t handle) const;
  // Whether the last FileOpen returned -1 because the file has its own
  // password and is open under another key: every open of such a file
  // reads and writes it with the key of the first (a wrong password passes
  // the key check now and then).
  bool OpenRefusedForKey() const { return open_refused_for_key_; }
  // Changes whenever the open handles are dropped (a rebuild that put its
  // copy in place): a handle taken under another value is gone, and its
  // number may belong to another file.
  uint64_t HandleEpoch() const { return handle_epoch_; }

  bool FileExists(const std::string& name) const;
  bool DeleteFile(const std::string& name);
  bool RenameFile(const std::string& old_name, const std::string& new_name);
  bool DirectoryExists(const std::string& path) const;
  bool ForceDirectories(const std::string& path);
  bool SetCurrentDirectory(const std::string& path);

  // Another password: RepairFile with change_password; True only when every
  // file was copied under the new password, False with the container as it
  // was (old password). The same password: rebuilds the record with the new
  // hint, keeping the page key. Raises the password record's message for an
  // empty password.
  bool SetPassword(const std::string& password,
                   const std::string& hint_question,
                   const std::string& hint_answer);
  // Writes a fresh copy of the container next to it (FileName + "_new", see
  // CopyName),
  // entry by entry, and puts it in the old container's place: one atomic
  // rename replaces the old container's first part (through a symbolic link,
  // the file the link leads to, so the link stays a link; the copy keeps the
  // permissions, owner and group of the file it replaces), and the old later
  // parts are deleted; a kill or power cut at any point leaves a whole
  // container, old or new, at the name. What the holders of open files hold
  // is stored first; when that fails, nothing is copied (False, log
  // "Critical error ..."). Drops deleted
  // entries; every page keeps its bytes (pages stored plain stay plain
  // unless the copy codes them with a new key). repair: files that cannot
  // be read, or folders and files the copy cannot take (a second file at a
  // path already copied among them), are left out and listed in log
  // instead of stopping the rebuild; without repair any of these is a
  // critical error. change_password: the copy gets new_password
  // and its pages are coded anew (needs the page cipher).
  // False with the old container in place under its name (and log telling
  // why) on no room, cancel, a critical error or a failed replacement (-15,
  // also while another open holds the old container, which a swap would
  // leave working on a deleted file); the object then works on the old
  // container as before.
  // True once the copy is in place: handles are gone and numbered from 0
  // again (HandleEpoch changes), and the object is reopened on the new file
  // with the share mode it had. When that reopening fails, the result is
  // still True (the new file is whole at FileName) but the object is closed:
  // LastError() is -14, its directory answers from memory and every page
  // read or write fails.
  bool RepairFile(std::string& log, bool repair, const std::string& hint_answer,
                  const std::string& hint_question,
                  const std::string& new_password, bool change_password);
  // Both store what the holders of open files hold first.
  void SaveCopyToStream(platform::TStream& stream);
  void SaveCopyTo(const std::string& file_name);

  // The first page in use that the container's file does not hold whole
  // (the file was cut short: only a read-only open gets this far), or -1.
  int32_t FirstPageInUsePastEnd() const;

  int32_t LastError() const { return last_error_; }
  bool ReadOnly() const { return read_only_; }
  bool Exclusive() const { return exclusive_; }
  const std::string& FileName() const { return file_name_; }
  const std::string& Password() const { return password_; }
  bool InMemory() const { return in_memory_; }
  bool Cancel() const { return cancel_; }

  TCFSProgressEvent OnProgress;
  TNotifyEvent OnNoSpace;
  TCFSPasswordEvent OnPassword;

  // The managers (tests and the rebuild).
  TPageFileManager& PageFile() { return *page_file_; }
  TFreeSpaceManager& FreeSpace() { return *fsm_; }
  TDIRManager& Directory() { return *dir_; }
  TUserFilePageMapManager& PageMaps() { return *ufm_; }
  platform::Env* Env() const { return env_; }

 protected:
  void DoProgress(double percent);
  void DoNoSpace();
  virtual void AskPassword(const std::string& file_name, std::string& password,
                           bool& cancel);

 private:
  // A rebuild's copy: a new container at file_name (on disk) whose later
  // parts are named after part_base, the container it is to replace.
  struct RebuildCopy {};
  TContainerFileSystem(RebuildCopy, platform::Env* env,
                       const std::string& file_name,
                       const std::string& part_base,
                       const std::string& password,
                       const std::string& hint_question,
                       const std::string& hint_answer,
                       uint8_t default_compression, int32_t page_size,
                       int32_t extent_page_count);
  // Builds the managers over page_file and installs them with it. When
  // building raises, nothing changes and page_file stays with the caller.
  void InstallManagers(std::unique_ptr<TPageFileManager>&& page_file);
  // Checks the password of an existing container, then opens or creates it
  // in mode and builds the managers (part_base: see TCFSHugeFile).
  void Init(int32_t mode, const std::string& password,
            const std::string& hint_question, const std::string& hint_answer,
            uint8_t default_compression, int32_t page_size,
            int32_t extent_page_count, int64_t part_size,
            const std::string& part_base);
  // The names (no folder) of the part files of the container's chain.
  std::set<std::string> ChainNames() const;
  // Deletes the later parts that a rebuild cut off by a crash retired and
  // left behind (see internal/retired_parts.h).
  void RemoveRetiredParts();
  // The name of a rebuild's copy of the container's file target: target +
  // "_new", or + "_new1", "_new2", ... while another user's entry (or a
  // folder, or a link) holds the name. A copy a crashed rebuild left there
  // is deleted first with the parts its chain names, never past a file that
  // is not its own part by what it holds, nor a part of this container's
  // chain. "" when no name can be had.
  std::string CopyName(const std::string& target);

  // The steps of RepairFile, in the order it takes them; each that answers
  // False has put the old container back in place and said why in the log.
  struct RebuildRun;
  // Clears leftovers, stores what holders hold, checks room, names the copy.
  bool StartRebuild(RebuildRun& run);
  // Creates the copy (with the old key carried over unless it changes).
  bool CreateRebuildCopy(RebuildRun& run);
  // Deletes the copy from disk and drops it.
  void DiscardRebuildCopy(RebuildRun& run);
  // Logs a folder or file a repair leaves out; raises without repair.
  void LeaveOutOfRebuild(RebuildRun& run, const std::string& repair_line,
                         const std::string& what);
  // Copies every live entry into the copy and syncs it; False on cancel or
  // a critical error, with the copy discarded.
  bool FillRebuildCopy(RebuildRun& run);
  // Copies the entry r (a folder, or a file with its pages) into the copy.
  void CopyEntryToRebuild(RebuildRun& run, int32_t r);
  // Makes the folder path (entry r) in the copy; False when a repair left
  // it out with a log line.
  bool ForceRebuildFolder(RebuildRun& run, int32_t r, const std::string& path);
  // Copies the file entry at path, its times, password and pages.
  void CopyFileToRebuild(RebuildRun& run, const TDirEntry& entry,
                         const std::string& path);
  // Copies the pages of entry into the copy's entry e2; False when a repair
  // drops the file as unreadable.
  bool CopyPagesToRebuild(RebuildRun& run, const TDirEntry& entry, int32_t e2);
  // Writes one page of the copy's entry e2 and grows the entry to cover it.
  void WriteRebuildPage(RebuildRun& run, TPageRecord& rec, int32_t e2,
                        int64_t offset, int32_t size, uint8_t coded_now,
                        uint8_t stored_encryption);
  // Puts the synced copy in the old container's place by one rename.
  bool SwapInRebuildCopy(RebuildRun& run);
  // Undoes a failed swap: drops record and copy, reopens the old file.
  bool KeepOldContainer(RebuildRun& run, bool recorded);
  // Refuses a held old container, gives the copy's parts the old file's
  // mode, and syncs the folders that hold them.
  bool SyncRebuildCopy(RebuildRun& run,
                       const std::vector<std::string>& new_parts);
  // Deletes the old container's later parts, then their record.
  void CleanRetiredOldParts(RebuildRun& run,
                            const std::vector<std::string>& old_later_parts,
                            bool recorded);
  // Reopens the object on the copy now at the name.
  void AdoptRebuildCopy(RebuildRun& run);

  TUserFileHandle* FindHandle(int32_t handle);
  // Has the holders attached to handles of entry_no (-1: of every file),
  // other than except, store what they hold.
  void StoreHeld(int32_t entry_no, const TOpenFileHolder* except);
  // Drops every handle: numbers start again from 0, under a new epoch.
  void DropHandles();
  int64_t ShrinkFile(TUserFileHandle& h, const TDirEntry& entry,
                     int64_t new_size);
  std::string KeyFor(const TUserFileHandle& h, const TDirEntry& e) const;

  platform::Env* env_;
  std::string file_name_;
  bool in_memory_ = false;
  std::unique_ptr<TPageFileManager> page_file_;
  std::unique_ptr<TFreeSpaceManager> fsm_;
  std::unique_ptr<TDIRManager> dir_;
  std::unique_ptr<TUserFilePageMapManager> ufm_;
  std::map<int32_t, TUserFileHandle> handles_;
  int32_t next_handle_ = -1;
  uint64_t handle_epoch_ = 0;
  bool read_only_ = false;
  bool exclusive_ = false;
  bool cancel_ = false;
  bool open_refused_for_key_ = false;
  std::string password_;
  int32_t last_error_ = 0;
};

// A container file system with one more 32-bit field that no operation
// uses (the table database derives from it).
class TKuFileSystem : public TContainerFileSystem {
 public:
  using TContainerFileSystem::TContainerFileSystem;
  int32_t Tag() const { return tag_; }
  void SetTag(int32_t value) { tag_ = value; }

 private:
  int32_t tag_ = 0;
};

// False only when the container is encrypted and password does not open it.
bool CheckContainerPassword(platform::Env* env, const std::string& file_name,
                            const std::string& password);
bool IsContainerEncrypted(platform::Env* env, const std::string& file_name);

}  // namespace container

#endif  // CONTAINER_CONTAINER_FILE_SYSTEM_H_
