// TZRDatabase: keeps named tables and one "PROFILE.INI" text per data path
// inside one archive file. It holds no open file: every load, save and
// rename makes a zip component (CreatePack), works and frees it.
//
// Entries: a bound table is the entry DataPath + TableName, the ini text the
// entry DataPath + "PROFILE.INI". The writer stores folders without the
// leading "\" of a data path ("\00\T" is kept as "00\T", "\T" as "T"), so
// the database compares and looks up entries by that stored form
// (StoredFolderOf); a table saved under a data path is found again there.
//
// States: idle / loading (LoadFrom, LoadTable) / saving (SaveAs and the
// table saves). The loading and saving flags keep the LoadOnOpen and
// SaveBeforeClose hooks of TZRMemTable from calling back into the database.
//
// Failures: load-all and save-all count tables (see DoLoadDatabase and
// DoSaveDatabase), and what load-all could not read is kept in LastLoad for
// callers that must not go on from a partial load; LoadTable raises Exception
// "读文件错误 - " + DatabaseName when the archive cannot be read (a missing
// file, a read error); a refused SaveAs returns -1.
//
// A file that is not an archive at all (it holds bytes but no end record)
// reads as an archive without entries: load-all 0 (LastLoad says it is no
// archive), LoadTable empties the table, HasEntry is false, RenameEntry
// changes nothing. It is never written over: save-all and the profile saves
// raise ENotAZipFile "<name> is not a valid zip file: it is not
// overwritten", a single-table save returns false, since each would destroy
// a file this system did not write. (An empty file is an empty archive.)
//
// Loading a table whose entry the password in force cannot open (or whose
// bytes fail their CRC) keeps the table's records and returns false, rather
// than emptying the table and reporting success.
//
// Timed backup: with AutoBackup on, the backup timer (a platform::TTimer)
// fires only when the host pumps the timers on the thread that switched
// AutoBackup on (platform::ProcessTimers from its idle loop); a host that
// never does gets no backup copy, however long the database stays open.
// The upgrade never switches AutoBackup on.
//
// Durability: every write goes through TZRPack (temporary file in the
// archive's folder, synced, renamed). Save-all additionally works on a
// temporary copy of the archive and renames it into place only after every
// table and the ini were written, so a save that fails part-way leaves the
// old archive byte for byte as it was (and not a mix of old and new tables).
#ifndef ARCHIVE_ZR_DATABASE_H_
#define ARCHIVE_ZR_DATABASE_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/zr_mem_ini.h"
#include "archive/zr_pack.h"
#include "platform/class_library/component.h"
#include "platform/class_library/critical_section.h"
#include "platform/class_library/data_set.h"
#include "platform/os/env.h"
#include "platform/os/timer.h"

namespace table_engine {
class TmtCustomStreamFormat;
}

namespace archive {

class TZRMemTable;

enum class tOverWriteChoices { Always, Prompt, Never };

using TNotifyEvent = std::function<void(platform::TObject* sender)>;
using TOnOpenProgressEvent = std::function<void(
    platform::TObject* sender, int32_t a_max, int32_t a_position)>;

// The password given to archives of the protected kinds (".VHMX", ".VLRX")
// unless the database is told another one.
inline constexpr char kDefaultProtectedArchivePassword[] = "qpwnrv#(*%7315";

// The name checks applied before loading and saving: the file-name part
// must not be blank after trimming, must not begin with "数据" and must hold
// none of  " * / : < > ? \ |  ; the folder part (up to the last "/" or "\")
// none of  " * < > ? |  ("/" is this platform's folder delimiter, so it is
// allowed in the folder part, as are ":" and "\"). Characters are code
// page 936: a double-byte character is examined whole, so its trail byte
// (which may be 5Ch or 7Ch) is neither "\" nor "|" nor a delimiter.
bool ZRFileNameValid(const std::string& file_name);

// The folder under which the writer stores the entries of data_path: the
// data path without a drive and without its leading "\" ("" for the root).
std::string StoredFolderOf(const std::string& data_path);

// The backup file name of database_name: every ":" becomes " ： " and every
// "\" (and "/", this platform's folder delimiter) " ｜ " (full-width colon
// and vertical line with a blank on each side). Double-byte characters are
// stepped over whole, so a trail byte equal to "\" is never replaced.
std::string BackupNameOf(const std::string& database_name);

// What the last load-all (LoadFrom) met. A load that did not reach the
// archive (a refused name) leaves every member at its default.
struct TZRLoadReport {
  // The archive's directory was read; when not, directory_error says why
  // ("Not a valid zip file!" for a file that is no archive, which loads as
  // one without entries).
  bool directory_read = false;
  std::string directory_error;
  // DataPath + "PROFILE.INI" was present / was read and taken as the ini
  // text (an entry whose bytes fail the CRC or password check is present
  // but not read).
  bool profile_found = false;
  bool profile_read = false;
};

class TZRCustomDatabase : public platform::TComponent {
 public:
  // env: the file system of every archive operation (Env::Default() when
  // null); not owned.
  explicit TZRCustomDatabase(platform::TComponent* owner,
                             platform::Env* env = nullptr);
  ~TZRCustomDatabase() override;

  // ---- Properties ----
  const std::string& DataPath() const { return data_path_; }
  // Blank after trimming: "" (the root); otherwise trimmed, with a trailing
  // "\" added when missing.
  void SetDataPath(const std::string& value);
  const std::string& DatabaseName() const { return database_name_; }
  // A different value (exact comparison) first deletes the backup file of
  // the old name (DeleteBackupFile), then recomputes the backup name.
  void SetDatabaseName(const std::string& value);
  const std::string& BackupDir() const { return backup_dir_; }
  // A different value first deletes the backup file at the old place.
  void SetBackupDir(const std::string& value);
  // The file name of the backup copy (see BackupNameOf).
  const std::string& BackupName() const { return backup_name_; }
  // Off by default. Switching on starts the backup timer: a platform::TTimer
  // of the thread that switches it on, which calls Backup every
  // AutoBackupTime minutes (of the Env's clock) when the host runs
  // platform::ProcessTimers from its idle loop, so the backup never runs
  // beside the thread's own work on the tables. Switching off frees the
  // timer and deletes the backup file.
  bool AutoBackup() const { return auto_backup_; }
  void SetAutoBackup(bool value);
  int32_t AutoBackupTime() const { return auto_backup_time_; }
  // Above 0: stored, and the running timer's new interval; 0 or below:
  // AutoBackup off, the time unchanged.
  void SetAutoBackupTime(int32_t value);
  tOverWriteChoices OverwriteTarget() const { return overwrite_target_; }
  void SetOverwriteTarget(tOverWriteChoices v) { overwrite_target_ = v; }
  const std::string& DefaultExtension() const { return default_extension_; }
  void SetDefaultExtension(const std::string& value);
  const std::string& BackupExtension() const { return backup_extension_; }
  void SetBackupExtension(const std::string& value);
  bool DeleteDataBackupOnSave() const { return delete_data_backup_on_save_; }
  void SetDeleteDataBackupOnSave(bool v) { delete_data_backup_on_save_ = v; }
  table_engine::TmtCustomStreamFormat* MemDataFormat() const {
    return mem_data_format_;
  }
  void SetMemDataFormat(table_engine::TmtCustomStreamFormat* f) {
    mem_data_format_ = f;
  }
  // The password of the protected kinds and of the forced-password saves.
  // A setting: it is never logged nor put into a message.
  const std::string& ProtectedArchivePassword() const {
    return protected_archive_password_;
  }
  void SetProtectedArchivePassword(const std::string& v) {
    protected_archive_password_ = v;
  }
  // The name whose extension gives DatabaseName's kind (and so whether
  // ProtectedArchivePassword applies) when DatabaseName is a working copy
  // under another name; empty (the default): DatabaseName's own.
  const std::string& KindName() const { return kind_name_; }
  void SetKindName(const std::string& v) { kind_name_ = v; }
  bool Loading() const { return loading_; }
  bool Saving() const { return saving_; }
  TZRMemIni& Profile() { return profile_; }
  platform::Env* env() const { return env_; }

  TNotifyEvent BeforeSave, AfterSave, BeforeLoad, AfterLoad;
  TNotifyEvent BeforeBackup, AfterBackup;
  TOnOpenProgressEvent OnOpenProgress;

  // ---- Loading ----
  // BeforeLoad; LoadFrom(DatabaseName); the ini rebuilt from its own text;
  // AfterLoad. True when at least one table was loaded.
  bool Load();
  // -1 when file_name fails the name checks; otherwise (under the lock)
  // DatabaseName := file_name and DoLoadDatabase's count. LastLoad is reset
  // first.
  int32_t LoadFrom(const std::string& file_name);
  const TZRLoadReport& LastLoad() const { return last_load_; }
  // False when DatabaseName fails the name checks; else DoLoadTable.
  bool LoadTable(platform::TDataSet* table);
  // Whether DatabaseName holds the entry DataPath + name (ASCII case
  // ignored, as LoadTable finds it). Raises Exception "读文件错误 - " +
  // DatabaseName when the archive cannot be read.
  bool HasEntry(const std::string& name);

  // ---- Saving ----
  bool Save() { return SaveAs(database_name_, true) > 0; }
  // With check_overwrite: an existing other file is overwritten according
  // to OverwriteTarget (Prompt asks the host: file_name + " 已经存在, 覆盖吗?",
  // caption "注意", Yes/No, No default), the name must pass the checks, and
  // DatabaseName := file_name. A refused save returns -1 and fires nothing.
  // Then, under the lock: BeforeSave, DoSaveDatabase(file_name), AfterSave.
  // The saving flag is cleared also when the save raises.
  int32_t SaveAs(const std::string& file_name, bool check_overwrite);
  // False for a null or inactive table; else DoSaveTable.
  bool SaveTable(platform::TDataSet* table);
  bool SaveTableByName(const std::string& table_name,
                       platform::TDataSet* data_set);
  bool SaveTableEncrypted(const std::string& table_name,
                          platform::TDataSet* table);
  // Writes the ini text as DataPath + "PROFILE.INI" of DatabaseName (with
  // the password of the protected kinds / always with it).
  void SaveProfile();
  void SaveProfileEncrypted();

  // ---- Backup ----
  // Nothing while saving; otherwise writes every registered table and the
  // ini into BackupDir + BackupName (BeforeBackup and AfterBackup around
  // it); DatabaseName is the same afterwards, also when a step raised.
  void Backup();
  // With AutoBackup on, deletes BackupDir + BackupName when it exists.
  void DeleteBackupFile();

  // ---- Other ----
  // A writer for archive_name: RelativePaths on, RootDir empty, with
  // ProtectedArchivePassword for ".VHMX" and ".VLRX" (any case; for
  // DatabaseName, the extension of KindName when one is set).
  std::unique_ptr<TZRPack> CreatePack(const std::string& archive_name) const;
  std::string GetProfileText() const { return profile_.GetText(); }
  void SetProfileText(const std::string& text) { profile_.SetText(text); }
  // Renames the last entry in folder path named old_name (both ignoring
  // case) to new_name. True in every case; archive failures raise.
  bool RenameEntry(const std::string& old_name, const std::string& path,
                   const std::string& new_name);

 protected:
  virtual int32_t DoLoadDatabase(const std::string& /*file_name*/) { return 0; }
  virtual bool DoLoadTable(const std::string& /*table_name*/,
                           platform::TDataSet* /*table*/) {
    return false;
  }
  virtual int32_t DoSaveDatabase(const std::string& /*file_name*/) { return 0; }
  virtual bool DoSaveTable(const std::string& /*table_name*/,
                           platform::TDataSet* /*data_set*/) {
    return false;
  }
  virtual bool DoSaveTableEncrypted(const std::string& /*table_name*/,
                                    platform::TDataSet* /*data_set*/) {
    return false;
  }
  // The name a table is stored under: TableName of a TZRMemTable, else the
  // component name.
  static std::string TableNameOf(platform::TDataSet* table);
  // Adds text as the entry DataPath + "PROFILE.INI" through pack.
  void AddProfileEntry(TZRPack& pack);

  bool loading_ = false;
  bool saving_ = false;
  platform::Env* env_;
  TZRLoadReport last_load_;
  TZRMemIni profile_;
  platform::TCriticalSection lock_;

 private:
  std::string data_path_;
  std::string database_name_;
  std::string backup_dir_;
  std::string backup_name_;
  bool auto_backup_ = false;
  int32_t auto_backup_time_ = 10;
  std::unique_ptr<platform::TTimer> backup_timer_;  // while AutoBackup is on
  tOverWriteChoices overwrite_target_ = tOverWriteChoices::Always;
  std::string default_extension_ = ".Zrf";
  std::string backup_extension_ = ".Zrbk";
  bool delete_data_backup_on_save_ = false;
  table_engine::TmtCustomStreamFormat* mem_data_format_ = nullptr;
  std::string protected_archive_password_ = kDefaultProtectedArchivePassword;
  std::string kind_name_;
};

class TZRDatabase : public TZRCustomDatabase {
 public:
  explicit TZRDatabase(platform::TComponent* owner,
                       platform::Env* env = nullptr);
  ~TZRDatabase() override;

  // False when the upper-cased TableName is already registered.
  bool RegisterTable(TZRMemTable* table);
  // Removes the entry of the table's upper-cased current TableName.
  bool UnregisterTable(TZRMemTable* table);
  // Removes entries whose table is nothing (last to first).
  void PurgeRegistry();
  // The registry in order: upper-cased name and table.
  const std::vector<std::pair<std::string, TZRMemTable*>>& Registry() const {
    return registry_;
  }

 protected:
  // Reads every registered table and "PROFILE.INI" of DataPath; counts
  // every registered table met, read successfully or not; -1 when the
  // archive's directory cannot be read, 0 for a file that is no archive.
  // Fills LastLoad.
  int32_t DoLoadDatabase(const std::string& file_name) override;
  // Reads DataPath + table_name into table. A missing entry (also in a
  // file that is no archive) empties the table; an entry that cannot be
  // read gives false and leaves the table untouched.
  bool DoLoadTable(const std::string& table_name,
                   platform::TDataSet* table) override;
  // Writes every registered table (opened, posted) and then the ini;
  // returns the count of tables written. A table that cannot be written
  // raises Exception "保存数据表错误 - " + TableName, and the archive stays as
  // it was.
  int32_t DoSaveDatabase(const std::string& file_name) override;
  // Writes data_set (a closed one raises the table engine's error) and adds
  // it as DataPath + table_name; a failure of the add gives false.
  bool DoSaveTable(const std::string& table_name,
                   platform::TDataSet* data_set) override;
  bool DoSaveTableEncrypted(const std::string& table_name,
                            platform::TDataSet* data_set) override;
  void Notification(platform::TComponent* component,
                    platform::TOperation operation) override;

 private:
  bool SaveTableWith(TZRPack& pack, const std::string& table_name,
                     platform::TDataSet* data_set);
  std::vector<std::pair<std::string, TZRMemTable*>> registry_;
};

}  // namespace archive

#endif  // ARCHIVE_ZR_DATABASE_H_
