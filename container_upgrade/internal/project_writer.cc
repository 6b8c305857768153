/*
 * Writes and reads tables and raw streams in a container through a TdmZRDB's database, builds
 * containers cut into parts, reports a chain's part layout and writes a sample project of the old
 * layout. Put, Rows and PutText each set the database's data path themselves, so each call
 * addresses its own folder whatever an earlier call left there. Tables go through the data
 * module's BinFormat both ways.
 */
#include "container_upgrade/internal/project_writer.h"

#include <algorithm>
#include <stdexcept>

#include "container/container_file_system.h"
#include "container/huge_file.h"
#include "container_upgrade/dm_upgrade.h"
#include "platform/class_library/field.h"
#include "platform/class_library/stream.h"
#include "table_engine/binary_stream_format.h"
#include "table_engine/mem_table.h"
#include "table_engine/persistent_fields.h"

namespace container_upgrade::internal {

ProjectFile::ProjectFile(platform::Env* env, const std::string& path,
                         const std::string& password)
    : dm_(std::make_unique<TdmZRDB>(nullptr, env)) {
  // SetToken precedes Open, so the password is in place when the file is opened or created.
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
    // Values past the column count are ignored, and a short row leaves its remaining fields null;
    // e.g. a row of 6 values on 9 columns fills fields 0 to 5.
    for (size_t i = 0; i < r.size() && i < columns.size(); ++i) {
      if (!r[i].empty()) t.Fields()[static_cast<int32_t>(i)]->SetAsString(r[i]);
    }
    t.Post();
  }
  // The data path is shared database state, so it is set right before the save.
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
    // Each listed column is looked up by name on every row; a name the table lacks fails in
    // FieldByName.
    for (const std::string& c : columns)
      r.push_back(t.FieldByName(c)->AsString());
    out.push_back(r);
  }
  return out;
}

void ProjectFile::PutText(const std::string& data_path, const std::string& name,
                          const std::string& text) {
  platform::TMemoryStream m;
  // An empty text leaves the stream empty instead of calling WriteBuffer with zero bytes.
  if (!text.empty())
    m.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
  db()->SetDataPath(data_path);
  // The stream is written into a folder that exists only: make it, as a
  // table's save does.
  (void)fs()->ForceDirectories(db()->DataPath());
  db()->WriteStreamData(name, &m);
}

void CreateInParts(platform::Env* env, const std::string& path,
                   int64_t part_size, size_t big_text) {
  {
    // The file system exists only inside this block, so the new container is closed before
    // ProjectFile opens the same path.
    container::TContainerFileSystem fs(env, path, container::kModeCreate, false,
                                       "", "", "", 0, 4096, 8, part_size);
  }
  if (big_text > 0) {
    ProjectFile f(env, path);
    // The text is written through the database, so the container is reopened as a ProjectFile.
    f.PutText("\\", "BIG.TXT", std::string(big_text, 'b'));
  }
}

std::pair<size_t, int64_t> PartLayout(platform::Env* env,
                                      const std::string& path) {
  container::TCFSHugeFile chain(env, path, /*read_only=*/true,
                                /*exclusive=*/false, /*in_memory=*/false);
  if (!chain.Open(false, false)) return {0, 0};
  return {chain.PartCount(), chain.PartSize()};
}

namespace {

// The old project tree and the misnamed bill-item stream of one unit at
// data path.
void PutSampleUnit(ProjectFile* f, const std::string& path, int32_t tree_rows) {
  using platform::TFieldType;
  // The first two rows are the project and the unit, levels 0 and 1; their empty cells stay null.
  std::vector<Row> rows = {{"", "", "0", "", "Project", "Sample project"},
                           {"", "", "1", "", "Unit", "Sample unit"}};
  // std::max keeps the reserve at 2 when tree_rows is smaller; the loop then adds no rows.
  rows.reserve(static_cast<size_t>(std::max(tree_rows, 2)));
  for (int32_t i = 2; i < tree_rows; ++i) {
    const int32_t n = i - 2;
    const std::string level = std::to_string(i);
    // n counts rows after the two heads, so n = 0, 20, 40 open sections. E.g. i = 22 gives n = 20
    // and "*Section 2"; i = 23 gives "Item 23".
    if (n % 20 == 0) {
      const std::string k = std::to_string(n / 20 + 1);
      rows.push_back({"", "", level, "", "*Section " + k, "Section " + k});
    } else {
      const std::string k = std::to_string(i);
      rows.push_back({"", "", level, "", "Item " + k, "Sample item " + k});
    }
  }
  // Rows carry six values, so YYH, LB and TextValue stay null in every row.
  f->Put(path, "stGCKK",
         {{"id", TFieldType::ftAutoInc},
          {"pid", TFieldType::ftInteger},
          {"level", TFieldType::ftInteger},
          {"nodetype", TFieldType::ftInteger},
          {"MC", TFieldType::ftString, 30},
          {"Content", TFieldType::ftString, 120},
          {"YYH", TFieldType::ftString, 10},
          {"LB", TFieldType::ftLargeint},
          {"TextValue", TFieldType::ftMemo}},
         rows);
  f->PutText(path, kMisnamedCsxm120, "bill items");
}

}  // namespace

void WriteSampleProject(ProjectFile* f, const std::string& file,
                        int32_t version, int32_t tree_rows) {
  using platform::TFieldType;
  if (IsUnitProjectFile(file)) {
    PutSampleUnit(f, "\\", tree_rows);
  } else {
    f->Put("\\00\\", "xm_Main_5",
           {{"ID", TFieldType::ftInteger}, {"NodeType", TFieldType::ftInteger}},
           {{"1", "1"}, {"3", "3"}});
    PutSampleUnit(f, UnitDataPath(3), tree_rows);
  }
  // The header version is set after every table and stream is written.
  f->SetVersion(version);
}

}  // namespace container_upgrade::internal
