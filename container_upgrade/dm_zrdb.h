// TdmZRDB: the base data module of Barrowlift's upgraders. It owns one
// table database over a container file (`ZRDB`, data path "\") and one
// binary table stream format (`BinFormat`) that every project table of the
// descendants names as its default format, and offers overridable open and
// save operations with empty hooks.
//
// Lifecycle: created with its two components and no container open; an
// upgrade opens the project file through ZRDB (TcfsCustomDatabase::Open) and
// works on the database directly. Destroying the module destroys its
// components (descendants' tables first, then BinFormat and ZRDB); ZRDB
// closes an open container when it goes.
//
// Failures: nothing is caught here; database and container errors reach the
// caller as the exceptions the container store raises.
#ifndef CONTAINER_UPGRADE_DM_ZRDB_H_
#define CONTAINER_UPGRADE_DM_ZRDB_H_

#include <cstdint>
#include <string>

#include "platform/class_library/component.h"
#include "platform/os/env.h"

namespace container {
class TcfsDatabase;
class TcfsMemIni;
}  // namespace container

namespace table_engine {
class TmtBinaryStreamFormat;
}  // namespace table_engine

namespace container_upgrade {

class TdmZRDB : public platform::TComponent {
 public:
  // Builds the components as the form resource declares them: ZRDB with
  // DataPath "\" and every other property at its default (empty Token, no
  // working copy, no events), on `env`; BinFormat "3.00" with BufferSize
  // 16384 and the option sets the project tables are stored with.
  explicit TdmZRDB(platform::TComponent* owner = nullptr,
                   platform::Env* env = platform::Env::Default());
  ~TdmZRDB() override;

  // When ZRDB is open, switches it to file_name through its direct open;
  // then loads the database and runs DoAfterLoad and DoAfterOpen. When ZRDB
  // was never opened, file_name is not used, the load finds no container
  // and both hooks still run.
  virtual void Open(const std::string& file_name);
  // -1.
  virtual int32_t DefaultCode();
  virtual void DoAfterOpen() {}
  // Open with the database's own DataBaseName.
  virtual void Reopen();
  // DoBeforeSave, then the database's SaveChanges; its result.
  virtual bool Save();
  // DoBeforeSave, then the database's SaveAs(file_name).
  virtual void SaveAs(const std::string& file_name);
  virtual void DoBeforeSave() {}
  virtual void DoAfterLoad() {}

  std::string GetDataBaseName() const;
  // The database's memory ini of "PROFILE.INI" (owned by the database).
  container::TcfsMemIni& GetProfile() const;

  platform::Env* env() const { return env_; }

  // The components of the form resource, owned by this module (public like
  // a data module's published components; never null while it lives).
  container::TcfsDatabase* ZRDB = nullptr;
  table_engine::TmtBinaryStreamFormat* BinFormat = nullptr;

 private:
  platform::Env* env_;
};

}  // namespace container_upgrade

#endif  // CONTAINER_UPGRADE_DM_ZRDB_H_
