// Writes archives with the archive writer and the table database for the
// independent check zipfile_check.py, with a manifest of what each entry
// must hold.
//
//   archive_zipfile_samples FOLDER
//
// FOLDER/manifest.txt has one line per archive ("archive FILE PASSWORD")
// followed by one line per entry ("entry NAME DATA"), every field but the
// keywords in hexadecimal (empty fields are "-"). NAME is the entry's full
// name as the system gives it (code page 936, "\" between folders).
#include <cstdio>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "archive/internal/archive_fixture_test_support.h"
#include "archive/zr_database.h"
#include "archive/zr_mem_table.h"
#include "archive/zr_pack.h"
#include "platform/class_library/field.h"
#include "platform/class_library/stream.h"
#include "platform/os/env.h"
#include "table_engine/binary_stream_format.h"
#include "table_engine/table_bytes.h"

namespace {

std::string Hex(const std::string& bytes) {
  if (bytes.empty()) return "-";
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

using archive::fixture::Pseudo;
using archive::fixture::Text;

struct Entry {
  std::string name;  // stored full name (folder "\" file)
  std::string data;
};

struct Archive {
  std::string file;
  std::string password;
  std::vector<Entry> entries;
};

// One entry through AddStreamEntry, as the table database adds them.
struct Add {
  std::string name;  // as given to the writer
  std::string stored;
  std::string data;
  int32_t level;
  std::string password;
};

Archive WriteWithPack(const std::string& folder, const std::string& file,
                      const std::string& password,
                      const std::vector<Add>& adds) {
  Archive a{file, password, {}};
  const std::string path = folder + "/" + file;
  (void)platform::Env::Default()->DeleteFile(path);
  for (const Add& add : adds) {
    archive::TZRPack pack(nullptr);
    pack.SetZipName(path);
    pack.SetRelativePaths(true);
    pack.SetRootDir("");
    pack.SetPackLevel(add.level);
    pack.SetPassword(add.password);
    platform::TMemoryStream s(add.data);
    if (pack.AddStreamEntry(&s, add.name) != 1)
      throw std::runtime_error("not written: " + add.name);
    a.entries.push_back({add.stored, add.data});
  }
  return a;
}

std::unique_ptr<archive::TZRMemTable> MakeTable(const std::string& name,
                                                int rows) {
  auto t = std::make_unique<archive::TZRMemTable>();
  t->SetTableName(name);
  t->FieldDefs().Add("ID", platform::TFieldType::ftInteger);
  t->FieldDefs().Add("NAME", platform::TFieldType::ftString, 40);
  t->Open();
  for (int i = 0; i < rows; ++i) {
    t->Append();
    t->FieldByName("ID")->SetAsInteger(i + 1);
    t->FieldByName("NAME")->SetAsString(name + " row " + std::to_string(i));
    t->Post();
  }
  return t;
}

// A protected project archive saved by the table database under a data
// path: every entry is encrypted with the database's password.
Archive WriteWithDatabase(const std::string& folder, const std::string& file) {
  const std::string path = folder + "/" + file;
  (void)platform::Env::Default()->DeleteFile(path);
  table_engine::TmtBinaryStreamFormat format;
  archive::TZRDatabase db(nullptr);
  db.SetMemDataFormat(&format);
  db.SetDataPath("\\00\\");
  db.SetProfileText("[FILEINFO]\r\nVERSION=18.00\r\n");
  auto fee = MakeTable("st_ZJF4", 200);
  auto empty = MakeTable("qst_EMPTY", 0);
  fee->SetDatabase(&db);
  empty->SetDatabase(&db);
  if (db.SaveAs(path, true) != 2) throw std::runtime_error("save-all failed");
  Archive a{file, db.ProtectedArchivePassword(), {}};
  a.entries.push_back(
      {"00\\st_ZJF4", table_engine::WriteTableToBytes(&format, *fee)});
  a.entries.push_back(
      {"00\\qst_EMPTY", table_engine::WriteTableToBytes(&format, *empty)});
  a.entries.push_back({"00\\PROFILE.INI", db.GetProfileText()});
  fee->SetDatabase(nullptr);
  empty->SetDatabase(nullptr);
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  try {
    (void)platform::Env::Default()->CreateDirectories(folder);
    const std::string pw = "qpwnrv#(*%7315";
    const std::string jo = "\x81\x5c";  // a character whose trail byte is "\"
    std::vector<Archive> archives;
    archives.push_back(WriteWithPack(
        folder, "plain.vhm", "",
        {
            {"\\00\\STORED.DAT", "00\\STORED.DAT", Text(5000), 0, ""},
            {"\\00\\DEFLATED.DAT", "00\\DEFLATED.DAT", Text(100000), 6, ""},
            {"\\00\\LEVEL9.DAT", "00\\LEVEL9.DAT", Text(20000), 9, ""},
            {"\\00\\LEVEL1.DAT", "00\\LEVEL1.DAT", Text(20000), 1, ""},
            {"\\00\\NOISE.DAT", "00\\NOISE.DAT", Pseudo(3000, 7), 6, ""},
            {"\\00\\BIGNOISE.DAT", "00\\BIGNOISE.DAT", Pseudo(70000, 9), 6, ""},
            {"\\00\\EMPTY.DAT", "00\\EMPTY.DAT", "", 6, ""},
            {"\\00\\" + jo + "X", "00\\" + jo + "X", Text(300), 6, ""},
            {"PROFILE.INI", "PROFILE.INI", "[FILEINFO]\r\nVERSION=17.00\r\n", 6,
             ""},
        }));
    archives.push_back(WriteWithPack(
        folder, "protected.vhmx", pw,
        {
            {"\\00\\ENC_DEFLATED.DAT", "00\\ENC_DEFLATED.DAT", Text(40000), 6,
             pw},
            {"\\00\\ENC_STORED.DAT", "00\\ENC_STORED.DAT", Text(700), 0, pw},
            {"\\00\\ENC_NOISE.DAT", "00\\ENC_NOISE.DAT", Pseudo(2000, 3), 6,
             pw},
            {"\\00\\ENC_EMPTY.DAT", "00\\ENC_EMPTY.DAT", "", 6, pw},
            {"\\00\\PLAIN.DAT", "00\\PLAIN.DAT", Text(900), 6, ""},
        }));
    archives.push_back(WriteWithDatabase(folder, "database.VHMX"));

    std::string manifest;
    for (const Archive& a : archives) {
      manifest += "archive " + Hex(a.file) + " " + Hex(a.password) + "\n";
      for (const Entry& e : a.entries)
        manifest += "entry " + Hex(e.name) + " " + Hex(e.data) + "\n";
    }
    const platform::Status s = platform::ReplaceFileContents(
        platform::Env::Default(), folder + "/manifest.txt", manifest);
    if (!s.ok()) throw std::runtime_error(s.message());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "archive_zipfile_samples: %s\n", e.what());
    return 1;
  }
  return 0;
}
