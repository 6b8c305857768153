#include "archive_upgrade/dm_zrdb.h"

namespace archive_upgrade {

TdmZRDB::TdmZRDB(platform::TComponent* owner, platform::Env* env)
    : platform::TComponent(owner) {
  // The stream format first: the database refers to it.
  bin_format_ = new table_engine::TmtBinaryStreamFormat(this);
  bin_format_->SetName("BinFormat");
  // Version "3.00", buffer size 16384 and the option sets the module's
  // tables are stored with are the format's defaults: save through the
  // current index, data, non-visible fields, blobs, definitions and index
  // definitions saved and loaded, filtered rows, ranges and master-detail
  // ignored when saving, field kinds saved, loading from the start.
  bin_format_->SetBufferSize(16384);

  zrdb_ = new archive::TZRDatabase(this, env);
  zrdb_->SetName("ZRDB");
  zrdb_->SetOverwriteTarget(archive::tOverWriteChoices::Always);
  zrdb_->SetDefaultExtension(".Zrf");
  zrdb_->SetBackupExtension(".Zrbk");
  zrdb_->SetDeleteDataBackupOnSave(false);
  zrdb_->SetMemDataFormat(bin_format_);
  zrdb_->SetAutoBackup(false);
  zrdb_->SetAutoBackupTime(10);
}

TdmZRDB::~TdmZRDB() = default;

bool TdmZRDB::Open(const std::string& database_name,
                   const std::string& data_path) {
  SetDatabaseName(database_name);
  SetDataPath(data_path);
  const bool loaded = zrdb_->Load();
  DoAfterLoad();
  DoAfterOpen();
  return loaded;
}

bool TdmZRDB::Reopen() {
  // Copies: Open stores into the very fields it is given.
  const std::string name = database_name_;
  const std::string path = data_path_;
  return Open(name, path);
}

bool TdmZRDB::Save() {
  DoBeforeSave();
  return zrdb_->Save();
}

bool TdmZRDB::SaveAs(const std::string& database_name,
                     const std::string& data_path) {
  SetDatabaseName(database_name);
  SetDataPath(data_path);
  return Save();
}

void TdmZRDB::SetDataPath(const std::string& path) {
  zrdb_->SetDataPath(path);
  data_path_ = path;
}

void TdmZRDB::SetDatabaseName(const std::string& name) {
  if (name == zrdb_->DatabaseName()) return;
  zrdb_->SetDatabaseName(name);
  database_name_ = zrdb_->DatabaseName();
}

}  // namespace archive_upgrade
