// TdmZRDB: the base data module of Cairnlift's upgrader. It owns one table
// database over a project archive (ZRDB) and the binary stream format every
// table of the module is read and written through (BinFormat), remembers
// the archive name and data path it was last opened with, and offers
// overridable open and save operations with empty hooks for descendants
// (TdmGcZjf).
//
// States: built (no archive named) -> named (SetDatabaseName / SetDataPath)
// -> loaded (Open / Reopen: "PROFILE.INI" and every registered table of the
// data path read). The module holds no open file in any state: every load
// and save of the database opens the archive afresh (see zr_database.h).
//
// Ownership: the module owns ZRDB, BinFormat and every component its
// descendants create with the module as owner; destroying the module
// destroys them, last created first (so tables go before the database).
#ifndef ARCHIVE_UPGRADE_DM_ZRDB_H_
#define ARCHIVE_UPGRADE_DM_ZRDB_H_

#include <cstdint>
#include <string>

#include "archive/zr_database.h"
#include "archive/zr_mem_ini.h"
#include "platform/class_library/component.h"
#include "platform/os/env.h"
#include "table_engine/binary_stream_format.h"

namespace archive_upgrade {

class TdmZRDB : public platform::TComponent {
 public:
  // env: the file system of every archive operation (Env::Default() when
  // null); not owned, must outlive the module.
  explicit TdmZRDB(platform::TComponent* owner, platform::Env* env = nullptr);
  ~TdmZRDB() override;

  archive::TZRDatabase* ZRDB() const { return zrdb_; }
  table_engine::TmtBinaryStreamFormat* BinFormat() const { return bin_format_; }

  // SetDatabaseName, SetDataPath, ZRDB's Load, DoAfterLoad, DoAfterOpen.
  // Returns Load's result (true when at least one registered table was
  // found); a load failure that the database raises reaches the caller.
  virtual bool Open(const std::string& database_name,
                    const std::string& data_path);
  virtual int32_t DefaultCode() { return -1; }
  // Open with the stored database name and data path.
  virtual bool Reopen();
  virtual bool OpenFile(const std::string& database_name,
                        const std::string& data_path) {
    return Open(database_name, data_path);
  }
  // DoBeforeSave, then ZRDB's Save (every registered table and the
  // profile); returns its result.
  virtual bool Save();
  // SetDatabaseName, SetDataPath, then Save.
  virtual bool SaveAs(const std::string& database_name,
                      const std::string& data_path);

  // The database's memory ini of "PROFILE.INI" (owned by the database).
  archive::TZRMemIni& GetProfile() { return zrdb_->Profile(); }
  // Sets ZRDB's DataPath (which normalises it) and stores path as given.
  void SetDataPath(const std::string& path);
  // Only a name that differs from ZRDB's DatabaseName (exact comparison)
  // changes anything: the database takes it and the module stores the name
  // the database then holds.
  void SetDatabaseName(const std::string& name);
  // The name and path stored by the two setters above.
  const std::string& StoredDatabaseName() const { return database_name_; }
  const std::string& StoredDataPath() const { return data_path_; }

 protected:
  virtual void DoAfterOpen() {}
  virtual void DoBeforeSave() {}
  virtual void DoAfterLoad() {}

 private:
  archive::TZRDatabase* zrdb_;
  table_engine::TmtBinaryStreamFormat* bin_format_;
  std::string database_name_;
  std::string data_path_;
};

}  // namespace archive_upgrade

#endif  // ARCHIVE_UPGRADE_DM_ZRDB_H_
