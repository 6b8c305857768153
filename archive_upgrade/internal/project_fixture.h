// Test helper: builds small project archives with the archive table
// database itself (tables written through the binary stream format, the
// profile as "PROFILE.INI") and reads them back.
#ifndef ARCHIVE_UPGRADE_INTERNAL_PROJECT_FIXTURE_H_
#define ARCHIVE_UPGRADE_INTERNAL_PROJECT_FIXTURE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "archive/zr_database.h"
#include "archive/zr_mem_table.h"
#include "archive/zr_unpack.h"
#include "platform/env.h"
#include "platform/field_type.h"
#include "platform/stream.h"
#include "platform/variant.h"
#include "table_engine/binary_stream_format.h"

namespace archive_upgrade::fixture {

struct Column {
  std::string name;
  platform::TFieldType type;
  int32_t size = 0;
};

struct Table {
  std::string name;
  std::vector<Column> columns;
  std::vector<std::vector<platform::Variant>> rows;
};

inline std::unique_ptr<archive::TZRMemTable> MakeTable(const Table& spec) {
  auto t = std::make_unique<archive::TZRMemTable>();
  t->SetTableName(spec.name);
  for (const Column& c : spec.columns) t->FieldDefs().Add(c.name, c.type, c.size);
  t->Open();
  for (const auto& row : spec.rows) {
    t->Append();
    for (size_t i = 0; i < row.size(); ++i)
      t->Fields()[static_cast<int32_t>(i)]->SetAsVariant(row[i]);
    t->Post();
  }
  return t;
}

// Writes the tables and the profile text under data_path of the archive
// path. password: when not empty, every entry is written encrypted with it.
inline void WriteProject(platform::Env* env, const std::string& path,
                         const std::string& data_path,
                         const std::vector<Table>& tables,
                         const std::string& profile,
                         const std::string& password = "") {
  (void)env->CreateDirectories(platform::DirectoryOf(path));
  table_engine::TmtBinaryStreamFormat format;
  archive::TZRDatabase db(nullptr, env);
  db.SetMemDataFormat(&format);
  db.SetDatabaseName(path);
  db.SetDataPath(data_path);
  if (!password.empty()) db.SetProtectedArchivePassword(password);
  for (const Table& spec : tables) {
    auto t = MakeTable(spec);
    if (password.empty())
      db.SaveTableByName(spec.name, t.get());
    else
      db.SaveTableEncrypted(spec.name, t.get());
  }
  db.SetProfileText(profile);
  if (password.empty())
    db.SaveProfile();
  else
    db.SaveProfileEncrypted();
}

// A table as read back: field names, sizes and display labels, and the
// rows as variants.
struct ReadBack {
  bool loaded = false;
  std::vector<std::string> fields;
  std::vector<int32_t> sizes;
  std::vector<std::string> labels;
  std::vector<std::vector<platform::Variant>> rows;
};

inline ReadBack ReadTable(platform::Env* env, const std::string& path,
                          const std::string& data_path,
                          const std::string& name,
                          const std::string& password = "") {
  table_engine::TmtBinaryStreamFormat format;
  archive::TZRDatabase db(nullptr, env);
  db.SetMemDataFormat(&format);
  db.SetDatabaseName(path);
  db.SetDataPath(data_path);
  if (!password.empty()) db.SetProtectedArchivePassword(password);
  archive::TZRMemTable t;
  t.SetTableName(name);
  ReadBack out;
  out.loaded = db.LoadTable(&t) && t.Active();
  if (!out.loaded) return out;
  for (int32_t i = 0; i < t.FieldCount(); ++i) {
    out.fields.push_back(t.Fields()[i]->FieldName());
    out.sizes.push_back(t.Fields()[i]->Size());
    out.labels.push_back(t.Fields()[i]->DisplayLabel());
  }
  for (t.First(); !t.Eof(); t.Next()) {
    std::vector<platform::Variant> row;
    for (int32_t i = 0; i < t.FieldCount(); ++i)
      row.push_back(t.Fields()[i]->AsVariant());
    out.rows.push_back(std::move(row));
  }
  return out;
}

// The stored names of the archive's entries, in order.
inline std::vector<std::string> EntryNames(platform::Env* env,
                                           const std::string& path) {
  archive::TZRUnPack r(nullptr, env);
  r.SetZipName(path);
  r.ReadDirectory();
  std::vector<std::string> out;
  for (int32_t i = 0; i < r.EntryCount(); ++i)
    out.push_back(r.EntryFullName(i));
  return out;
}

// The bytes of one entry, extracted with password; "<unreadable>" when the
// entry does not pass the password or CRC check.
inline std::string EntryText(platform::Env* env, const std::string& path,
                             const std::string& entry,
                             const std::string& password = "") {
  archive::TZRUnPack r(nullptr, env);
  r.SetZipName(path);
  r.SetPassword(password);
  platform::TMemoryStream out;
  if (r.ExtractToStream(&out, entry) != 1) return "<unreadable>";
  return std::string(reinterpret_cast<const char*>(out.Memory()),
                     static_cast<size_t>(out.Size()));
}

}  // namespace archive_upgrade::fixture

#endif  // ARCHIVE_UPGRADE_INTERNAL_PROJECT_FIXTURE_H_
