// TcfsMemTable: an in-memory table bound to a TcfsDatabase, stored there as
// the container file DataPath + TableName.
#ifndef CONTAINER_CFS_MEM_TABLE_H_
#define CONTAINER_CFS_MEM_TABLE_H_

#include <string>

#include "table_engine/mem_table.h"

namespace container {

class TcfsDatabase;

class TcfsMemTable : public table_engine::TmtMemTable {
 public:
  explicit TcfsMemTable(platform::TComponent* owner = nullptr);
  // Detaches from its database.
  ~TcfsMemTable() override;

  TcfsDatabase* Database() const { return database_; }
  // Detaches the table from its previous database (if any) and attaches it
  // to the new one (if any).
  void SetDatabase(TcfsDatabase* database);
  // The stored name; when it is blank after trimming, PersistentFile is
  // stored in its place, and when that is blank too the component Name. The
  // stored value is kept and returned.
  const std::string& TableName();
  void SetTableName(const std::string& value);

 protected:
  // The database going away: the table's Database becomes null.
  void Notification(platform::TComponent* component,
                    platform::TOperation operation) override;

 private:
  friend class TcfsDatabase;
  TcfsDatabase* database_ = nullptr;
  std::string table_name_;
};

}  // namespace container

#endif  // CONTAINER_CFS_MEM_TABLE_H_
