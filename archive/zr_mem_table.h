// TZRMemTable: an in-memory table bound to a TZRDatabase, stored there as
// the entry DataPath + TableName. With LoadOnOpen it is loaded from the
// archive when opened, with SaveBeforeClose saved into it before closing,
// unless the database is itself loading or saving (no re-entry).
#ifndef ARCHIVE_ZR_MEM_TABLE_H_
#define ARCHIVE_ZR_MEM_TABLE_H_

#include <string>

#include "table_engine/mem_table.h"

namespace archive {

class TZRDatabase;

class TZRMemTable : public table_engine::TmtMemTable {
 public:
  explicit TZRMemTable(platform::TComponent* owner = nullptr);
  ~TZRMemTable() override;

  TZRDatabase* Database() const { return database_; }
  // Unregisters from the old database, stores the reference and registers
  // with the new one; a refused duplicate name leaves the reference set but
  // the table unregistered.
  void SetDatabase(TZRDatabase* database);
  // Blank falls back to PersistentFile, then to the component Name; the
  // fallback is stored.
  const std::string& TableName();
  void SetTableName(const std::string& value) { table_name_ = value; }
  const std::string& PersistentFile() const { return persistent_file_; }
  void SetPersistentFile(const std::string& v) { persistent_file_ = v; }
  bool LoadOnOpen() const { return load_on_open_; }
  // Switching it on while the table is active loads the table.
  void SetLoadOnOpen(bool value);
  bool SaveBeforeClose() const { return save_before_close_; }
  void SetSaveBeforeClose(bool v) { save_before_close_ = v; }

 protected:
  void Notification(platform::TComponent* component,
                    platform::TOperation operation) override;
  void DoBeforeClose() override;
  void DoBeforeOpen() override;

 private:
  bool DatabaseIdle() const;
  TZRDatabase* database_ = nullptr;
  std::string table_name_;
  std::string persistent_file_;
  bool load_on_open_ = false;
  bool save_before_close_ = false;
};

}  // namespace archive

#endif  // ARCHIVE_ZR_MEM_TABLE_H_
