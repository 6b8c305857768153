// The table database of a container file: binds table components
// (TcfsMemTable) and raw named streams (TcfsStreamData) to files of one
// container. Each bound object is one container file, named after the
// object, in the folder DataPath; each such folder holds one ini text
// "PROFILE.INI" that the database keeps in memory (Profile, a TcfsMemIni).
// Tables are written and read in the binary table stream format through each
// table's default format.
//
// States:
//   closed  -- no container (after construction, after an empty file name);
//              Load and Save return false, the Boolean table operations
//              return false, the other container operations raise
//              kNoContainer.
//   opened  -- a container is open, read only (OpenDirect of an existing
//              file) or read/write (Open). Save reopens a read-only
//              container read/write first.
// While a load or a save runs, Loading() or Saving() is true.
//
// Working copy: with UseCopy, Open works on a copy of the file in the
// working-copy folder (named after the file plus the decimal HashText of its
// full name and ".~tmp"; a folder written with "/" gets a trailing "/", as
// that is this platform's folder delimiter); SaveChanges / SaveAs write the
// whole container back to DataBaseName; destruction deletes the copy (unsaved
// changes in it are lost).
//
// Locking: every container access of the database (open, load, save,
// profile, stream data, delete, copy back) runs under its critical section.
// BeforeLoad, AfterLoad and AfterSave fire outside it, BeforeSave inside.
//
// Failures:
//  - Open raises the container's exceptions (missing part file, damaged
//    header, "TContainerFileSystem.Create - invalid password specified,
//    file name = ..." for a wrong Token); the database is then closed.
//  - Load-all swallows per-table errors; LoadTable returns false.
//  - A container file that cannot be read whole (a page of it cannot be
//    read) is never taken for a shorter one: its read raises kReadFailed
//    and name, and what was to receive it keeps what it held.
//  - Save-all and the single saves raise (container errors, "No format
//    specified." of a table without default format).
//
// Durability (where this departs from a plain create-and-write, to avoid
// losing a stored table): every container file that the database writes
// (tables, "PROFILE.INI", stream data) is first written completely under a
// temporary name in the data path's container folder, one that no entry
// has at that moment (so never a stream a caller stored, whatever the
// length of its name), and only then put in place of the old file: a new
// name is given to the temporary file; an existing file takes over its
// pages in one directory write, after the temporary entry was marked
// deleted, and gives back its old pages afterwards. So a failed or cut-off
// write leaves the old file as it was (at worst, pages stay allocated to
// nothing), and every name a caller stores is its own file. The copy back
// to DataBaseName goes to a temporary disk file in the same folder, which
// is synced and renamed over the old file. Closing deletes only a working
// copy: after SaveAs the container stays on the file it was opened on,
// which is kept.
//
// Folders: Save and SaveProfile create DataPath when it is missing (so do
// the single-table saves, which take the table's place from DataPath);
// WriteStreamData does not: into a missing folder the file cannot be made.
#ifndef CONTAINER_CFS_DATABASE_H_
#define CONTAINER_CFS_DATABASE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "container/container_file_system.h"
#include "container/container_stream.h"
#include "container/mem_ini.h"
#include "platform/class_library/component.h"
#include "platform/class_library/critical_section.h"
#include "platform/class_library/data_set.h"
#include "platform/class_library/stream.h"
#include "platform/os/env.h"
#include "table_engine/mem_table.h"
#include "table_engine/stream_format.h"

namespace container {

class TcfsDatabase;
class TcfsMemTable;
class TcfsStreamData;

// Sender is the database.
using TcfsNotifyEvent = table_engine::TNotifyEvent;
using TOnOpenProgressEvent = std::function<void(
    platform::TObject* Sender, int32_t aMax, int32_t aPosition)>;

// Messages of the database (raised as platform::Exception).
inline constexpr char kReadStreamNoTarget[] = "ReadStream: Stream";
// Raised (followed by the operation's name) by the operations that need an
// open container when none is open.
inline constexpr char kNoContainer[] =
    "TcfsCustomDatabase - no container is open: ";
// A container file could not be put in place (followed by its name).
inline constexpr char kReplaceFailed[] =
    "TcfsCustomDatabase - can not replace container file: ";
// DataPath could not be made in the container (followed by DataPath).
inline constexpr char kCreateFolderFailed[] =
    "TcfsCustomDatabase - can not create folder: ";
// A container file is larger than the database reads (followed by its
// name).
inline constexpr char kStoredFileTooLarge[] =
    "TcfsCustomDatabase - container file too large: ";

// A container file could not be read whole (followed by its name).
inline constexpr char kReadFailed[] =
    "TcfsCustomDatabase - can not read container file: ";

// The largest container file the database reads: a damaged or crafted
// container cannot make a load allocate more.
inline constexpr int64_t kMaxStoredFileSize = int64_t{1} << 30;

// The name of the ini text kept in every data path.
inline constexpr char kProfileFileName[] = "PROFILE.INI";

// The container of a table database; adds nothing to TKuFileSystem.
class Tk4FileSystem : public TKuFileSystem {
 public:
  using TKuFileSystem::TKuFileSystem;
};

// The container file stream the database opens for every transfer: a
// TCFSFileStream with no file password and no hint. mode -1 creates the
// file (replacing one of the same name), mode 0 reads an existing one.
// compression_type 0 takes the container's default compression.
class Tk4Stream : public TCFSFileStream {
 public:
  Tk4Stream(TContainerFileSystem* FileSystem, uint8_t CompressionType,
            int32_t Mode, const std::string& FileName);
};

// Rotate-xor hash: h starts at 0; for each byte b, h := rotl(h, 2) xor b.
uint32_t HashText(std::string_view text);

// Mode -1 creates a new container with password (default compression 0, no
// hint). Otherwise an encrypted container is opened with password and mode;
// a plain one is opened without password and, when password is not empty,
// the password is then set on it. Raises the container's exceptions.
std::unique_ptr<Tk4FileSystem> CreateContainer(platform::Env* env, int32_t mode,
                                               const std::string& file_name,
                                               const std::string& password);

// "" gives "\"; a text not ending in "\" gets one appended.
std::string WithTrailingBackslash(const std::string& text);

// The working-copy name of file_name: file_name itself without use_copy;
// otherwise folder + the file part of file_name + "." + HashText(file_name)
// in decimal + ".~tmp". The file part ends at the last "\" or "/".
std::string WorkingCopyName(const std::string& file_name,
                            const std::string& folder, bool use_copy);

class TcfsCustomDatabase : public platform::TComponent {
 public:
  // env: the disk of the container files and working copies
  // (Env::Default() when null); not owned.
  explicit TcfsCustomDatabase(platform::TComponent* owner,
                              platform::Env* env = nullptr);
  // Frees the container; a working copy is deleted from disk.
  ~TcfsCustomDatabase() override;
  TcfsCustomDatabase(const TcfsCustomDatabase&) = delete;
  TcfsCustomDatabase& operator=(const TcfsCustomDatabase&) = delete;

  // ---- Properties ----
  // The container password used when a container is opened or created. A
  // setting: never logged nor put into a message.
  const std::string& Token() const { return token_; }
  void SetToken(const std::string& value) { token_ = value; }
  // The path of the container file on disk.
  const std::string& DataBaseName() const { return database_name_; }
  void SetDataBaseName(const std::string& value) { database_name_ = value; }
  // The current folder inside the container, always ending in "\".
  const std::string& DataPath() const { return data_path_; }
  // Blank after trimming: "\"; otherwise trimmed, with "\" appended when
  // missing.
  void SetDataPath(const std::string& value);
  // The stored working-copy folder (with trailing "\") and flag, used by
  // Open.
  const std::string& WorkingCopyFolder() const { return work_folder_; }
  bool UseWorkingCopy() const { return use_working_copy_; }
  // "PROFILE.INI" of the data path in memory; owned by the database.
  TcfsMemIni& Profile() { return profile_; }
  const TcfsMemIni& Profile() const { return profile_; }
  std::string GetProfileText() const { return profile_.GetText(); }
  void SetProfileText(const std::string& text) { profile_.SetText(text); }
  // The open container (null when closed); owned by the database.
  Tk4FileSystem* FileSystem() const { return file_system_.get(); }
  // Replaces the container without freeing the previous one: the previous
  // container is handed back to the caller.
  std::unique_ptr<Tk4FileSystem> SetFileSystem(
      std::unique_ptr<Tk4FileSystem> file_system);
  // A container is open.
  bool Opened() const { return file_system_ != nullptr; }
  bool Loading() const { return loading_; }
  bool Saving() const { return saving_; }
  platform::Env* env() const { return env_; }

  TcfsNotifyEvent BeforeSave, AfterSave, BeforeLoad, AfterLoad;
  // Published for the host; the database never fires them.
  TOnOpenProgressEvent OnOpenProgress;
  table_engine::TmtOnProgress OnProgress;

  // ---- Opening ----
  // OpenWithWorkingCopy(FileName, stored folder, stored flag).
  void Open(const std::string& FileName);
  // See the file comment; raises the container's exceptions (the database
  // is closed afterwards).
  void OpenWithWorkingCopy(const std::string& FileName,
                           const std::string& Folder, bool UseCopy);
  // Opens FileName read only when it exists, else creates it; an equal
  // name changes nothing, an empty one closes.
  void OpenDirect(const std::string& FileName);
  // True when no container is open or it was opened read only.
  bool IsReadOnly() const;

  // ---- Loading ----
  // BeforeLoad; DoLoadDatabase under the lock; AfterLoad. True when it
  // counted above 0. False at once without a container.
  bool Load();
  // Loads the table from the file named after it (TableName of a
  // TcfsMemTable, else the component Name). False without a container.
  bool LoadTable(platform::TDataSet* Table);
  bool LoadTableByName(const std::string& TableName,
                       platform::TDataSet* DataSet);
  // Replaces the memory ini with "PROFILE.INI" of DataPath when it exists.
  void LoadProfile();
  // Raises kReadStreamNoTarget for a null Data. When DataPath + Name exists,
  // Data receives its whole content (position 0); otherwise Data is left
  // as it was. A file above kMaxStoredFileSize raises kStoredFileTooLarge,
  // one that cannot be read whole kReadFailed (Data left as it was).
  void ReadStreamData(const std::string& Name, platform::TStream* Data);

  // ---- Saving ----
  // Reopens a read-only container read/write (Open(DataBaseName)), creates
  // DataPath, then BeforeSave and DoSaveDatabase(SaveAll) under the lock,
  // then AfterSave. False without a container; errors raise (AfterSave
  // skipped).
  bool Save(bool SaveAll);
  // Save(false); with a working copy the whole container is then written
  // to DataBaseName.
  bool SaveChanges();
  // False when not opened or FileName is empty; otherwise
  // DataBaseName := FileName and
  // SaveChanges (the container stays on the file it was opened on).
  bool SaveAs(const std::string& FileName);
  // False for a null or inactive table or without a container.
  bool SaveTable(platform::TDataSet* Table);
  bool SaveTableByName(const std::string& TableName,
                       platform::TDataSet* DataSet);
  // Writes the memory ini as "PROFILE.INI" of DataPath (the folder created
  // when missing) and clears its Modified flag.
  void SaveProfile();
  // DataPath + Name receives the whole content of Data (from its start);
  // Data's position is kept. A DataPath (or a folder part of Name) that is
  // missing is not made: raises "TCFSUserFileStream.Create - unable to open
  // file " and the quoted name, as the file cannot be created there.
  void WriteStreamData(const std::string& Name, platform::TStream* Data);
  // Deletes the container file TableName of DataPath; false when missing
  // (or open, or without a container).
  bool DeleteTable(const std::string& TableName);
  // True when DataPath holds a container file of that name (what the loads
  // read). False without a container, for an empty name or a missing
  // DataPath.
  bool TableExists(const std::string& name);

 protected:
  // The workers run under the lock with a container open. DoSaveDatabase
  // runs in DataPath, which Save has made current; the others enter it
  // themselves.
  virtual int32_t DoLoadDatabase() { return 0; }
  virtual bool DoLoadTable(const std::string& /*TableName*/,
                           platform::TDataSet* /*Table*/) {
    return false;
  }
  virtual int32_t DoSaveDatabase(bool /*SaveAll*/) { return 0; }
  virtual bool DoSaveTable(const std::string& /*TableName*/,
                           platform::TDataSet* /*DataSet*/) {
    return false;
  }

  // The name a table is stored under: TableName of a TcfsMemTable, else
  // the component Name.
  static std::string TableNameOf(platform::TDataSet* table);
  // Makes DataPath, taken from the root, the container's current folder.
  // False when the folder is missing; the current folder is then not
  // DataPath. Caller holds the lock and has a container.
  bool EnterDataPath();
  // EnterDataPath, creating the folder when missing; raises
  // kCreateFolderFailed + DataPath when it cannot be made or entered.
  void ForceDataPath();
  // Raises kNoContainer + operation when no container is open.
  void RequireContainer(const char* operation) const;

  // Whether the current folder holds a container file (or folder) name.
  bool HoldsFile(const std::string& name) const;
  // A name for the temporary file of a replace of name in the current
  // folder: taken by no entry, and not name as the container stores it.
  std::string TemporaryNameFor(const std::string& name) const;
  // Bytes of the container file name in the current folder; raises
  // kStoredFileTooLarge + name past max_stored_file_size_, kReadFailed +
  // name when fewer bytes than its size can be read.
  std::string ReadContainerFile(const std::string& name);
  // Puts bytes in place of the container file name in the current folder
  // (temporary file, then swap). Raises on failure; the old file stays. A
  // name whose folder is missing raises "TCFSUserFileStream.Create - unable
  // to open file " and the quoted name, making no folder.
  void ReplaceContainerFile(const std::string& name, std::string_view bytes);

  // The steps the workers and the public operations share; each works in
  // the current folder (see EnterDataPath) under the lock.
  // Replaces the memory ini with "PROFILE.INI" when it exists.
  void ReadProfileHere();
  // data receives the whole content of the file name (position 0); false
  // (data untouched) when there is no such file.
  bool ReadStreamHere(const std::string& name, platform::TStream& data);
  // Writes the memory ini as "PROFILE.INI" and clears its Modified flag.
  void WriteProfileHere();
  // The file name receives the whole content of data; data's position is
  // kept.
  void WriteStreamHere(const std::string& name, platform::TStream& data);

  bool loading_ = false;
  bool saving_ = false;
  // The largest container file ReadContainerFile reads (tests lower it).
  int64_t max_stored_file_size_ = kMaxStoredFileSize;
  platform::Env* env_;
  TcfsMemIni profile_;
  platform::TCriticalSection lock_;

 private:
  // Frees the container (deleting a working copy); caller holds the lock.
  void CloseContainer();
  // Opens or creates DataBaseName per the working-copy rules.
  void OpenContainer();
  // Writes the whole container to DataBaseName when it works on a copy.
  void CopyBack();

  std::string token_;
  std::string database_name_;
  std::string data_path_ = "\\";
  std::string work_folder_ = "\\";
  bool use_working_copy_ = false;
  std::unique_ptr<Tk4FileSystem> file_system_;
  // The container was opened on a working copy (deleted when closed).
  bool on_working_copy_ = false;
};

class TcfsDatabase : public TcfsCustomDatabase {
 public:
  using Item = std::variant<TcfsMemTable*, TcfsStreamData*>;

  explicit TcfsDatabase(platform::TComponent* owner,
                        platform::Env* env = nullptr);
  ~TcfsDatabase() override;

  // Adds the item unless it is listed already (true when added).
  bool Attach(TcfsMemTable* table);
  bool Attach(TcfsStreamData* data);
  // Removes the item (true when it was listed).
  bool Detach(TcfsMemTable* table);
  bool Detach(TcfsStreamData* data);
  // The attached items in the order they were attached.
  const std::vector<Item>& Items() const { return items_; }

 protected:
  // Reads "PROFILE.INI" and every attached item present in DataPath
  // (nothing when DataPath is missing); per-item errors are swallowed.
  // Returns the number of attached items.
  int32_t DoLoadDatabase() override;
  // False when the file is missing or cannot be read (the table then keeps
  // what it held when the bytes could not be read).
  bool DoLoadTable(const std::string& TableName,
                   platform::TDataSet* Table) override;
  // Writes the ini when modified, then every item due (see the
  // implementation). Returns the number of attached items; errors raise.
  int32_t DoSaveDatabase(bool SaveAll) override;
  // True when the data set is given, active and has a default format and
  // was written; false (nothing written) otherwise.
  bool DoSaveTable(const std::string& TableName,
                   platform::TDataSet* DataSet) override;
  void Notification(platform::TComponent* component,
                    platform::TOperation operation) override;

 private:
  bool AttachItem(const Item& item);
  bool DetachItem(const Item& item);
  // Replaces the records of table with those of the file name in the
  // current folder, opening the table; false (table untouched) when there
  // is no such file. Raises when the bytes cannot be read.
  bool ReadTableHere(const std::string& name,
                     table_engine::TmtCustomMemTable& table);

  std::vector<Item> items_;
};

// A memory stream stored as the container file Name under the database's
// DataPath. Created attached to the database (Loaded and Modified false),
// detached when destroyed.
class TcfsStreamData : public platform::TMemoryStream {
 public:
  TcfsStreamData(TcfsDatabase* Database, const std::string& Name);
  ~TcfsStreamData() override;
  TcfsStreamData(const TcfsStreamData&) = delete;
  TcfsStreamData& operator=(const TcfsStreamData&) = delete;

  const std::string& Name() const { return name_; }
  TcfsDatabase* Database() const { return database_; }
  bool Loaded() const { return loaded_; }
  void SetLoaded(bool value) { loaded_ = value; }
  bool Modified() const { return modified_; }
  void SetModified(bool value) { modified_ = value; }
  // Reads the content from the database (ReadStreamData) and sets Loaded.
  void Load();
  // Writes the content to the database (WriteStreamData), clears Modified.
  void Save();

 private:
  friend class TcfsDatabase;
  TcfsDatabase* database_;
  std::string name_;
  bool loaded_ = false;
  bool modified_ = false;
};

}  // namespace container

#endif  // CONTAINER_CFS_DATABASE_H_
