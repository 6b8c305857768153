// Test support: builds and inspects small container files with the store's
// own writers (a TdmZRDB over the file, tables written through BinFormat).
//
//   ProjectFile f(&env, "/p/a.RMWT");          // creates the container
//   f.Put("\\", "st_HZFX", {{"ID", ftInteger}, {"MC", ftString, 20}},
//         {{"1", "x"}});
//   f.Close();
//   ... upgrade ...
//   ProjectFile g(&env, "/p/a.RMWT");
//   EXPECT_EQ(g.Rows("\\", "stHZFX_11", {"mc"}), ...);
#ifndef CONTAINER_UPGRADE_UPGRADE_TEST_FIXTURE_H_
#define CONTAINER_UPGRADE_UPGRADE_TEST_FIXTURE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "container/cfs_database.h"
#include "container_upgrade/dm_zrdb.h"
#include "container_upgrade/table_setup.h"
#include "platform/field.h"
#include "platform/field_type.h"
#include "platform/stream.h"
#include "table_engine/binary_stream_format.h"
#include "table_engine/mem_table.h"

namespace container_upgrade::test {

struct Column {
  std::string name;
  platform::TFieldType type;
  int32_t size = 0;
};
using Row = std::vector<std::string>;

class ProjectFile {
 public:
  // Opens the container file (creating it when missing) with password.
  ProjectFile(platform::Env* env, const std::string& path,
              const std::string& password = "")
      : dm_(std::make_unique<TdmZRDB>(nullptr, env)) {
    dm_->ZRDB->SetToken(password);
    dm_->ZRDB->Open(path);
  }

  container::Tk4FileSystem* fs() { return dm_->ZRDB->FileSystem(); }
  container::TcfsDatabase* db() { return dm_->ZRDB; }

  // Writes a table of these columns and rows (values as text; "" leaves a
  // value null) as data_path + name.
  void Put(const std::string& data_path, const std::string& name,
           const std::vector<Column>& columns, const std::vector<Row>& rows) {
    table_engine::TmtMemTable t;
    t.SetDefaultFormat(dm_->BinFormat);
    for (const Column& c : columns) AddField(&t, c.name, c.type, c.size);
    t.Open();
    for (const Row& r : rows) {
      t.Append();
      for (size_t i = 0; i < r.size() && i < columns.size(); ++i) {
        if (!r[i].empty())
          t.Fields()[static_cast<int32_t>(i)]->SetAsString(r[i]);
      }
      t.Post();
    }
    db()->SetDataPath(data_path);
    if (!db()->SaveTableByName(name, &t)) throw std::runtime_error("Put");
  }

  // The named columns of every row of data_path + name, as text.
  std::vector<Row> Rows(const std::string& data_path, const std::string& name,
                        const std::vector<std::string>& columns) {
    table_engine::TmtMemTable t;
    t.SetDefaultFormat(dm_->BinFormat);
    db()->SetDataPath(data_path);
    if (!db()->LoadTableByName(name, &t))
      throw std::runtime_error("no table " + data_path + name);
    std::vector<Row> out;
    for (t.First(); !t.Eof(); t.Next()) {
      Row r;
      for (const std::string& c : columns)
        r.push_back(t.FieldByName(c)->AsString());
      out.push_back(r);
    }
    return out;
  }

  // Stores raw bytes as data_path + name.
  void PutText(const std::string& data_path, const std::string& name,
               const std::string& text) {
    platform::TMemoryStream m;
    if (!text.empty())
      m.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    db()->SetDataPath(data_path);
    db()->WriteStreamData(name, &m);
  }

  bool Exists(const std::string& full_name) {
    return fs()->FileExists(full_name);
  }
  int32_t Version() { return fs()->GetUserVersion(); }
  void SetVersion(int32_t v) { fs()->SetUserVersion(v); }

  // Closes the container (the file is complete on disk afterwards).
  void Close() { dm_.reset(); }

 private:
  std::unique_ptr<TdmZRDB> dm_;
};

}  // namespace container_upgrade::test

#endif  // CONTAINER_UPGRADE_UPGRADE_TEST_FIXTURE_H_
