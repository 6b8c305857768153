#include "container_upgrade/internal/project_writer.h"

#include <stdexcept>

#include "container/huge_file.h"
#include "platform/field.h"
#include "platform/stream.h"
#include "table_engine/binary_stream_format.h"
#include "table_engine/mem_table.h"
#include "table_engine/persistent_fields.h"

namespace container_upgrade::internal {

ProjectFile::ProjectFile(platform::Env* env, const std::string& path,
                         const std::string& password)
    : dm_(std::make_unique<TdmZRDB>(nullptr, env)) {
  dm_->ZRDB->SetToken(password);
  dm_->ZRDB->Open(path);
}

ProjectFile::~ProjectFile() = default;

void ProjectFile::Put(const std::string& data_path, const std::string& name,
                      const std::vector<Column>& columns,
                      const std::vector<Row>& rows) {
  table_engine::TmtMemTable t;
  t.SetDefaultFormat(dm_->BinFormat);
  for (const Column& c : columns)
    table_engine::AddPersistentField(t, c.name, c.type, c.size);
  t.Open();
  for (const Row& r : rows) {
    t.Append();
    for (size_t i = 0; i < r.size() && i < columns.size(); ++i) {
      if (!r[i].empty()) t.Fields()[static_cast<int32_t>(i)]->SetAsString(r[i]);
    }
    t.Post();
  }
  db()->SetDataPath(data_path);
  if (!db()->SaveTableByName(name, &t))
    throw std::runtime_error("cannot write table " + data_path + name);
}

std::vector<Row> ProjectFile::Rows(const std::string& data_path,
                                   const std::string& name,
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

void ProjectFile::PutText(const std::string& data_path, const std::string& name,
                          const std::string& text) {
  platform::TMemoryStream m;
  if (!text.empty())
    m.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
  db()->SetDataPath(data_path);
  db()->WriteStreamData(name, &m);
}

std::pair<size_t, int64_t> PartLayout(platform::Env* env,
                                      const std::string& path) {
  container::TCFSHugeFile chain(env, path, /*read_only=*/true,
                                /*exclusive=*/false, /*in_memory=*/false);
  if (!chain.Open(false, false)) return {0, 0};
  return {chain.PartCount(), chain.PartSize()};
}

}  // namespace container_upgrade::internal
