// Builds small project archives (for tests and the sample program) with
// the archive table database itself (tables written through the binary stream
// format, the profile as "PROFILE.INI") and reads them back.
#ifndef ARCHIVE_UPGRADE_INTERNAL_PROJECT_FIXTURE_H_
#define ARCHIVE_UPGRADE_INTERNAL_PROJECT_FIXTURE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "archive/zr_database.h"
#include "archive/zr_mem_table.h"
#include "archive/zr_unpack.h"
#include "platform/class_library/field_type.h"
#include "platform/class_library/stream.h"
#include "platform/class_library/variant.h"
#include "platform/os/env.h"
#include "platform/text/ansi_text.h"
#include "table_engine/binary_stream_format.h"

namespace archive_upgrade::fixture {

// One field definition, passed unchanged to FieldDefs().Add.
struct Column {
  std::string name;
  platform::TFieldType type;
  // Defaulting to 0 lets entries for fields without a width omit the size, as in {"xh",
  // ftInteger}.
  int32_t size = 0;
};

// The name serves both as the table's TableName and as the archive entry it is saved under.
struct Table {
  std::string name;
  std::vector<Column> columns;
  // Each row is positional: value i is assigned to field i of the columns above.
  std::vector<std::vector<platform::Variant>> rows;
};

// Defines the fields, opens the table, then appends and posts one record per row, in order. The
// returned table belongs to the caller and is attached to no database.
inline std::unique_ptr<archive::TZRMemTable> MakeTable(const Table& table) {
  auto t = std::make_unique<archive::TZRMemTable>();
  t->SetTableName(table.name);
  for (const Column& c : table.columns)
    t->FieldDefs().Add(c.name, c.type, c.size);
  // The field definitions must be complete before Open, and Open must come before Append.
  t->Open();
  for (const auto& row : table.rows) {
    t->Append();
    // Iterates over the row's own length, so a shorter row leaves its trailing fields unset.
    for (size_t i = 0; i < row.size(); ++i)
      t->Fields()[static_cast<int32_t>(i)]->SetAsVariant(row[i]);
    // Post commits the appended record before the next Append starts another.
    t->Post();
  }
  return t;
}

// Writes the tables under data_path of the archive path (a table that
// cannot be written raises), and, when profile is not null, the profile
// text. password: when not empty, every entry is written encrypted with it.
inline void WriteEntries(platform::Env* env, const std::string& path,
                         const std::string& data_path,
                         const std::vector<Table>& tables,
                         const std::string* profile,
                         const std::string& password = "") {
  (void)env->CreateDirectories(platform::DirectoryOf(path));
  // Declared before db because db keeps a pointer to it through SetMemDataFormat. Locals are
  // destroyed in reverse order, so the format outlives the database.
  table_engine::TmtBinaryStreamFormat format;
  archive::TZRDatabase db(nullptr, env);
  db.SetMemDataFormat(&format);
  // Name and data path must be set before any save, since every save writes into that archive
  // under that path.
  db.SetDatabaseName(path);
  db.SetDataPath(data_path);
  // An empty password leaves the archive unprotected and selects the plain save calls below.
  if (!password.empty()) db.SetProtectedArchivePassword(password);
  for (const Table& table : tables) {
    auto t = MakeTable(table);
    // Each table is saved under its own name, encrypted only when a password was given.
    const bool written = password.empty()
                             ? db.SaveTableByName(table.name, t.get())
                             : db.SaveTableEncrypted(table.name, t.get());
    // Throws at the first table that fails; the tables before it have already been saved.
    if (!written) throw std::runtime_error("cannot write " + table.name);
  }
  // A null profile writes tables only, so no PROFILE.INI entry is produced.
  if (profile == nullptr) return;
  // The profile is saved in the same mode, plain or encrypted, as the tables.
  db.SetProfileText(*profile);
  if (password.empty())
    db.SaveProfile();
  else
    db.SaveProfileEncrypted();
}

// WriteEntries with a profile.
inline void WriteProject(platform::Env* env, const std::string& path,
                         const std::string& data_path,
                         const std::vector<Table>& tables,
                         const std::string& profile,
                         const std::string& password = "") {
  // The address of the caller's string is passed; WriteEntries reads it before returning.
  WriteEntries(env, path, data_path, tables, &profile, password);
}

// A table as read back: field names, sizes and display labels, and the
// rows as variants.
struct ReadBack {
  // When false, every vector below stays empty.
  bool loaded = false;
  std::vector<std::string> fields;
  std::vector<int32_t> sizes;
  std::vector<std::string> labels;
  std::vector<std::vector<platform::Variant>> rows;
};

// Sets up its own format and database the way WriteEntries does, loads one table by name into a
// fresh TZRMemTable, and copies its layout and rows.
inline ReadBack ReadTable(platform::Env* env, const std::string& path,
                          const std::string& data_path, const std::string& name,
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
  // Counts as loaded only when LoadTable succeeds and the table ends up active.
  out.loaded = db.LoadTable(&t) && t.Active();
  if (!out.loaded) return out;
  // fields, sizes and labels are parallel vectors, all indexed by field position.
  for (int32_t i = 0; i < t.FieldCount(); ++i) {
    out.fields.push_back(t.Fields()[i]->FieldName());
    out.sizes.push_back(t.Fields()[i]->Size());
    out.labels.push_back(t.Fields()[i]->DisplayLabel());
  }
  // Rows are copied in the order the cursor visits them, from First until Eof.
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
  // Only the directory is read, with no extraction, so no password is needed here.
  archive::TZRUnPack r(nullptr, env);
  r.SetZipName(path);
  r.ReadDirectory();
  std::vector<std::string> out;
  // Full names include the data path prefix, the form EntryText's entry argument takes, such as
  // "00\PROFILE.INI".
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
  // Only a result of 1 counts as extracted.
  if (r.ExtractToStream(&out, entry) != 1) return "<unreadable>";
  // Copies exactly Size bytes from the stream's memory, so zero bytes inside the entry are kept.
  return std::string(reinterpret_cast<const char*>(out.Memory()),
                     static_cast<size_t>(out.Size()));
}

// ---- A sample project ------------------------------------------------------
// Tables of the layouts the upgrade steps read, with a few rows each.

inline const std::string kLongYyfw(60, 'y');

// Fee rates in the 17-field layout whose yyfw holds 60 characters.
inline Table FeeRates() {
  // The 17 columns of this layout. Each row below gives one value per column, in column order.
  Table t{"st_ZJF4",
          {{"id", platform::TFieldType::ftAutoInc},
           {"fylb", platform::TFieldType::ftInteger},
           {"bl", platform::TFieldType::ftString, 12},
           {"bm", platform::TFieldType::ftString, 12},
           {"mc", platform::TFieldType::ftString, 60},
           {"rgid", platform::TFieldType::ftInteger},
           {"rgfl", platform::TFieldType::ftFloat},
           {"clid", platform::TFieldType::ftInteger},
           {"clfl", platform::TFieldType::ftFloat},
           {"jxid", platform::TFieldType::ftInteger},
           {"jxfl", platform::TFieldType::ftFloat},
           {"qtid", platform::TFieldType::ftInteger},
           {"qtfl", platform::TFieldType::ftFloat},
           {"jslb", platform::TFieldType::ftInteger},
           {"yyfw", platform::TFieldType::ftString, 60},
           {"txh", platform::TFieldType::ftString, 12},
           {"selected", platform::TFieldType::ftBoolean}},
          {}};
  // The yyfw value is kLongYyfw, 60 characters and so exactly the column width; mc holds converted
  // code-page text.
  t.rows.push_back(
      {platform::Variant(1), platform::Variant(2), platform::Variant("BL"),
       platform::Variant("BM"), platform::Variant(platform::Ansi(u8"管理费")),
       platform::Variant(3), platform::Variant(1.5), platform::Variant(4),
       platform::Variant(2.5), platform::Variant(5), platform::Variant(3.5),
       platform::Variant(6), platform::Variant(4.5), platform::Variant(7),
       platform::Variant(kLongYyfw), platform::Variant("T1"),
       platform::Variant(true)});
  // A second row of mostly zero values, with an empty txh and a false selected.
  t.rows.push_back(
      {platform::Variant(2), platform::Variant(9), platform::Variant("B2"),
       platform::Variant("M2"), platform::Variant("fee"), platform::Variant(0),
       platform::Variant(0.0), platform::Variant(0), platform::Variant(0.0),
       platform::Variant(0), platform::Variant(0.0), platform::Variant(0),
       platform::Variant(0.0), platform::Variant(1), platform::Variant("all"),
       platform::Variant(""), platform::Variant(false)});
  return t;
}

// The old resource summary: 26 fields.
inline Table ResourceSummary() {
  // The 26 columns of this layout.
  Table t{"st_GLJHZ",
          {{"cjbh", platform::TFieldType::ftString, 20},
           {"cjmc", platform::TFieldType::ftString, 60},
           {"xhgg", platform::TFieldType::ftString, 50},
           {"dw", platform::TFieldType::ftString, 12},
           {"cjlb", platform::TFieldType::ftInteger},
           {"ckj", platform::TFieldType::ftFloat},
           {"gyj", platform::TFieldType::ftFloat},
           {"yj", platform::TFieldType::ftFloat},
           {"scj", platform::TFieldType::ftFloat},
           {"fbxhl", platform::TFieldType::ftFloat},
           {"csxhl", platform::TFieldType::ftFloat},
           {"jgxhl", platform::TFieldType::ftFloat},
           {"cd", platform::TFieldType::ftMemo},
           {"bz", platform::TFieldType::ftMemo},
           {"sfsc", platform::TFieldType::ftBoolean},
           {"gcf", platform::TFieldType::ftBoolean},
           {"cjphb", platform::TFieldType::ftMemo},
           {"cjbh2", platform::TFieldType::ftString, 20},
           {"cjlb2", platform::TFieldType::ftInteger},
           {"scxs", platform::TFieldType::ftFloat},
           {"hash", platform::TFieldType::ftInteger},
           {"clkid", platform::TFieldType::ftInteger},
           {"options", platform::TFieldType::ftMemo},
           {"djqf", platform::TFieldType::ftMemo},
           {"yjqf", platform::TFieldType::ftMemo},
           {"gyjqf", platform::TFieldType::ftMemo}},
          {}};
  // Builds two rows from the column types. Row 0 gets integers 1, floats 0.25, text "<name>0" and
  // booleans true. Row 1 gets integers 11, floats 1.25, text "<name>1" and booleans false.
  for (int i = 0; i < 2; ++i) {
    std::vector<platform::Variant> row;
    for (const Column& c : t.columns) {
      switch (c.type) {
        case platform::TFieldType::ftString:
        case platform::TFieldType::ftMemo:
          row.push_back(platform::Variant(c.name + std::to_string(i)));
          break;
        case platform::TFieldType::ftInteger:
          // The cast keeps the Variant a 32-bit integer to match ftInteger.
          row.push_back(platform::Variant(static_cast<int32_t>(10 * i + 1)));
          break;
        case platform::TFieldType::ftFloat:
          row.push_back(platform::Variant(0.25 + i));
          break;
        // In this layout only the ftBoolean columns reach the default branch.
        default:
          row.push_back(platform::Variant(i == 0));
      }
    }
    t.rows.push_back(row);
  }
  return t;
}

// A stored work summary in another field order and with narrower texts;
// its rows are not in node-type order.
inline Table WorkSummary() {
  // Node types are stored as 3, 1, 2, out of order. The first LB value, 1 << 40, does not fit in
  // 32 bits, which is why ftLargeint is used.
  return Table{
      "stGCKK",
      {{"ID", platform::TFieldType::ftAutoInc},
       {"nodetype", platform::TFieldType::ftInteger},
       {"pid", platform::TFieldType::ftInteger},
       {"level", platform::TFieldType::ftInteger},
       {"MC", platform::TFieldType::ftString, 20},
       {"Content", platform::TFieldType::ftString, 100},
       {"YYH", platform::TFieldType::ftString, 10},
       {"LB", platform::TFieldType::ftLargeint},
       {"TextValue", platform::TFieldType::ftMemo}},
      {{platform::Variant(1), platform::Variant(3), platform::Variant(0),
        platform::Variant(1), platform::Variant("c"),
        platform::Variant("third"), platform::Variant("Y3"),
        platform::Variant(int64_t{1} << 40), platform::Variant("t3")},
       {platform::Variant(2), platform::Variant(1), platform::Variant(0),
        platform::Variant(1), platform::Variant("a"),
        platform::Variant("first"), platform::Variant("Y1"),
        platform::Variant(int64_t{5}), platform::Variant("t1")},
       {platform::Variant(3), platform::Variant(2), platform::Variant(1),
        platform::Variant(2), platform::Variant("b"),
        platform::Variant("second"), platform::Variant("Y2"),
        platform::Variant(int64_t{7}), platform::Variant("t2")}}};
}

// A two-field table of the given name and row count.
inline Table Small(const std::string& name, int rows = 1) {
  // IDs run from 1 and names from index 0. Small("qst_FBFX4", 3) gives rows (1, "qst_FBFX40"), (2,
  // "qst_FBFX41") and (3, "qst_FBFX42").
  Table t{name,
          {{"ID", platform::TFieldType::ftInteger},
           {"NAME", platform::TFieldType::ftString, 20}},
          {}};
  for (int i = 0; i < rows; ++i)
    t.rows.push_back({platform::Variant(i + 1),
                      platform::Variant(name + std::to_string(i))});
  return t;
}

// Every table the steps of some version read or rename.
inline std::vector<Table> AllTables() {
  // Nine tables: mst_FBFX4 has two rows, qst_FBFX4 three, and each of the others one.
  return {FeeRates(),       ResourceSummary(),     WorkSummary(),
          Small("st_TXB"),  Small("qst_TXB"),      Small("stFLXX"),
          Small("st_FLBL"), Small("mst_FBFX4", 2), Small("qst_FBFX4", 3)};
}

}  // namespace archive_upgrade::fixture

#endif  // ARCHIVE_UPGRADE_INTERNAL_PROJECT_FIXTURE_H_
