#include "archive/zr_database.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/messages.h"
#include "archive/zr_mem_table.h"
#include "platform/base/errors.h"
#include "platform/class_library/data_set.h"
#include "platform/class_library/field.h"
#include "platform/os/host_ui.h"
#include "platform/os/timer.h"
#include "platform/text/ansi_text.h"
#include "table_engine/binary_stream_format.h"
#include "testing/disk_files.h"
#include "testing/fault_injection_env.h"
#include "testing/memory_env.h"
#include "testing/recording_host_ui.h"

namespace archive {
namespace {

constexpr char kPath[] = "/data/project.zrf";

// A table with a name and two fields, filled with rows.
std::unique_ptr<TZRMemTable> MakeTable(const std::string& name,
                                       const std::vector<std::string>& rows) {
  auto t = std::make_unique<TZRMemTable>();
  t->SetTableName(name);
  t->FieldDefs().Add("ID", platform::TFieldType::ftInteger);
  t->FieldDefs().Add("NAME", platform::TFieldType::ftString, 20);
  t->Open();
  int id = 1;
  for (const std::string& r : rows) {
    t->Append();
    t->FieldByName("ID")->SetAsInteger(id++);
    t->FieldByName("NAME")->SetAsString(r);
    t->Post();
  }
  return t;
}

std::vector<std::string> Rows(TZRMemTable& t) {
  std::vector<std::string> out;
  for (t.First(); !t.Eof(); t.Next())
    out.push_back(t.FieldByName("NAME")->AsString());
  return out;
}

// The stored names of the archive, in order.
std::vector<std::string> EntryNames(platform::Env* env, const std::string& path,
                                    const std::string& password = "") {
  TZRUnPack r(nullptr, env);
  r.SetZipName(path);
  r.SetPassword(password);
  r.ReadDirectory();
  std::vector<std::string> out;
  for (int32_t i = 0; i < r.EntryCount(); ++i)
    out.push_back(r.EntryFullName(i));
  return out;
}

class ZrDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.CreateDirectories("/data").ok()); }
  std::unique_ptr<TZRDatabase> Db(platform::Env* env = nullptr) {
    auto db = std::make_unique<TZRDatabase>(nullptr, env ? env : &env_);
    db->SetDatabaseName(kPath);
    db->SetMemDataFormat(&format_);
    return db;
  }
  test_support::MemoryEnv env_;
  table_engine::TmtBinaryStreamFormat format_;
};

TEST(ZrDatabaseNames, DataPathSetterAndStoredFolder) {
  struct Case {
    const char* in;
    const char* path;
    const char* stored;
  } cases[] = {{"", "", ""},
               {"   ", "", ""},
               {"\\", "\\", ""},
               {" \\00\\ ", "\\00\\", "00\\"},
               {"\\17", "\\17\\", "17\\"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    TZRDatabase db(nullptr);
    db.SetDataPath(c.in);
    EXPECT_EQ(db.DataPath(), c.path);
    EXPECT_EQ(StoredFolderOf(db.DataPath()), c.stored);
  }
}

// Double-byte characters are examined whole: a trail byte 5Ch or 7Ch is
// neither "\" nor "|", nor a folder delimiter.
TEST(ZrDatabaseNames, DoubleByteCharactersAreWhole) {
  const std::string jo = "\x81\x5c";   // 乗
  const std::string bar = "\x81\x7c";  // trail byte 7Ch
  EXPECT_TRUE(ZRFileNameValid("/data/" + jo + ".zrf"));
  EXPECT_TRUE(ZRFileNameValid("/data/" + bar + ".zrf"));
  EXPECT_TRUE(ZRFileNameValid("/" + jo + "/" + bar + "/p.zrf"));
  EXPECT_FALSE(ZRFileNameValid("/data/" + jo + "|.zrf"));
  TZRDatabase db(nullptr);
  db.SetDataPath("\\00\\" + jo);
  EXPECT_EQ(db.DataPath(), "\\00\\" + jo + "\\");
}

TEST(ZrDatabaseNames, FileNameChecks) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"/data/a.zrf", true},
      {"a.zrf", true},
      {"C:\\x\\a.zrf", true},
      {"/data/   ", false},
      {"", false},
      {"/data/" + platform::Ansi(u8"数据a.zrf"), false},
      {"/data/a" + platform::Ansi(u8"数据") + ".zrf", true},
      {"/data/a*.zrf", false},
      {"/data/a?.zrf", false},
      {"/data/a:b.zrf", false},
      {"/data/a|b.zrf", false},
      {"/data/a\"b.zrf", false},
      {"/da<ta/a.zrf", false},
      {"/da|ta/a.zrf", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ZRFileNameValid(c.name), c.valid);
  }
}

TEST(ZrDatabaseSettings, Defaults) {
  TZRDatabase db(nullptr);
  EXPECT_EQ(db.OverwriteTarget(), tOverWriteChoices::Always);
  EXPECT_EQ(db.DefaultExtension(), ".Zrf");
  EXPECT_EQ(db.BackupExtension(), ".Zrbk");
  EXPECT_EQ(db.ProtectedArchivePassword(), "qpwnrv#(*%7315");
  db.SetDefaultExtension("abc");
  EXPECT_EQ(db.DefaultExtension(), ".Zrf");
  db.SetBackupExtension(".bk");
  EXPECT_EQ(db.BackupExtension(), ".bk");
}

TEST_F(ZrDatabaseTest, SaveAllAndLoadAllUnderDataPaths) {
  for (const char* data_path : {"", "\\", "\\00\\", "\\17\\"}) {
    SCOPED_TRACE(data_path);
    (void)env_.DeleteFile(kPath);
    {
      auto db = Db();
      db->SetDataPath(data_path);
      auto a = MakeTable("ST_A", {"x", "y"});
      auto b = MakeTable("st_b", {"z"});
      a->SetDatabase(db.get());
      b->SetDatabase(db.get());
      db->Profile().WriteString("FILEINFO", "VERSION", "17.00");
      EXPECT_EQ(db->SaveAs(kPath, true), 2);
    }
    const std::string folder = StoredFolderOf(data_path);
    EXPECT_EQ(EntryNames(&env_, kPath),
              (std::vector<std::string>{folder + "ST_A", folder + "st_b",
                                        folder + "PROFILE.INI"}));
    auto db = Db();
    db->SetDataPath(data_path);
    auto a = MakeTable("ST_A", {"old"});
    auto b = MakeTable("ST_B", {});
    a->SetDatabase(db.get());
    b->SetDatabase(db.get());
    EXPECT_TRUE(db->Load());
    EXPECT_EQ(Rows(*a), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(Rows(*b), (std::vector<std::string>{"z"}));
    EXPECT_EQ(db->Profile().ReadString("FILEINFO", "VERSION", ""), "17.00");
    // LoadTable by name finds the same entries again.
    a->ClearRecords();
    EXPECT_TRUE(db->LoadTable(a.get()));
    EXPECT_EQ(Rows(*a), (std::vector<std::string>{"x", "y"}));
  }
}

TEST_F(ZrDatabaseTest, DataPathsKeepTheirTablesApart) {
  auto db = Db();
  auto t = MakeTable("T", {"root"});
  t->SetDatabase(db.get());
  ASSERT_TRUE(db->SaveTable(t.get()));
  db->SetDataPath("\\00\\");
  auto u = MakeTable("T", {"unit00"});
  ASSERT_TRUE(db->SaveTableByName("T", u.get()));
  EXPECT_EQ(EntryNames(&env_, kPath), (std::vector<std::string>{"T", "00\\T"}));
  EXPECT_TRUE(db->LoadTable(t.get()));
  EXPECT_EQ(Rows(*t), (std::vector<std::string>{"unit00"}));
  db->SetDataPath("");
  EXPECT_TRUE(db->LoadTable(t.get()));
  EXPECT_EQ(Rows(*t), (std::vector<std::string>{"root"}));
  // A table missing under the data path is emptied.
  db->SetDataPath("\\17\\");
  EXPECT_TRUE(db->LoadTable(t.get()));
  EXPECT_TRUE(Rows(*t).empty());
}

TEST_F(ZrDatabaseTest, ProfileRoundTripAndRebuild) {
  auto db = Db();
  db->SetDataPath("\\00\\");
  db->SetProfileText(
      "junk\r\n[FILEINFO]\r\n VERSION = 16.00 \r\n; note\r\n"
      "[A]\r\nplain line\r\n");
  db->Profile().WriteString("FILEINFO", "VERSION", "17.00");
  db->SaveProfile();
  const std::string expected =
      "[FILEINFO]\r\nVERSION=17.00\r\n\r\n[A]\r\nplain line\r\n\r\n";
  TZRUnPack r(nullptr, &env_);
  r.SetZipName(kPath);
  platform::TMemoryStream out;
  ASSERT_EQ(r.ExtractToStream(&out, "00\\PROFILE.INI"), 1);
  EXPECT_EQ(std::string(out.Bytes()), expected);
  auto other = Db();
  other->SetDataPath("\\00\\");
  EXPECT_FALSE(other->Load());  // no tables registered
  EXPECT_EQ(other->GetProfileText(), expected);
}

TEST_F(ZrDatabaseTest, OverwritePolicy) {
  struct Case {
    tOverWriteChoices policy;
    int answer;  // scripted message-box answer, 0 for none
    bool saved;
    size_t questions;
  } cases[] = {{tOverWriteChoices::Always, 0, true, 0},
               {tOverWriteChoices::Never, 0, false, 0},
               {tOverWriteChoices::Prompt, platform::IDNO, false, 1},
               {tOverWriteChoices::Prompt, platform::IDYES, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.policy) * 10 + c.answer);
    (void)env_.DeleteFile("/data/other.zrf");
    auto db = Db();
    auto t = MakeTable("T", {"a"});
    t->SetDatabase(db.get());
    ASSERT_EQ(db->SaveAs(kPath, true), 1);
    // An existing archive of another name.
    ASSERT_TRUE(env_.CopyFile(kPath, "/data/other.zrf", false).ok());
    const std::string before = *env_.FileContents("/data/other.zrf");
    t->Edit();
    t->FieldByName("NAME")->SetAsString("b");
    t->Post();
    test_support::RecordingHostUi ui;
    platform::ScopedHostUi install(&ui);
    if (c.answer != 0) ui.ScriptMessageBox(c.answer);
    int fired = 0;
    db->BeforeSave = [&](platform::TObject*) { ++fired; };
    db->SetOverwriteTarget(c.policy);
    const int32_t result = db->SaveAs("/data/other.zrf", true);
    EXPECT_EQ(result, c.saved ? 1 : -1);
    EXPECT_EQ(fired, c.saved ? 1 : 0);
    EXPECT_EQ(db->DatabaseName(), c.saved ? "/data/other.zrf" : kPath);
    EXPECT_EQ(*env_.FileContents("/data/other.zrf") == before, !c.saved);
    ASSERT_EQ(ui.CountOf(test_support::RecordingHostUi::CallKind::kMessageBox),
              c.questions);
    if (c.questions == 1) {
      EXPECT_EQ(ui.calls()[0].text,
                "/data/other.zrf" + platform::Ansi(u8" 已经存在, 覆盖吗?"));
      EXPECT_EQ(ui.calls()[0].caption, platform::Ansi(u8"注意"));
      EXPECT_EQ(ui.calls()[0].flags, 0x124u);
    }
  }
  // The same name as DatabaseName is saved without a question.
  test_support::RecordingHostUi ui;
  platform::ScopedHostUi install(&ui);
  auto db = Db();
  db->SetOverwriteTarget(tOverWriteChoices::Never);
  EXPECT_EQ(db->SaveAs(kPath, true), 0);
  EXPECT_TRUE(ui.calls().empty());
  // A name that fails the checks is refused.
  EXPECT_EQ(db->SaveAs("/data/a?.zrf", true), -1);
}

TEST_F(ZrDatabaseTest, ProtectedKindsUseThePassword) {
  struct Case {
    const char* path;
    bool encrypted;
  } cases[] = {{"/data/p.vhmx", true},
               {"/data/p.VLRX", true},
               {"/data/p.vhm", false},
               {"/data/p.zrf", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto db = Db();
    db->SetProtectedArchivePassword("pw-of-test");
    auto t = MakeTable("T", {"secret"});
    t->SetDatabase(db.get());
    ASSERT_EQ(db->SaveAs(c.path, true), 1);
    TZRUnPack r(nullptr, &env_);
    r.SetZipName(c.path);
    r.ReadDirectory();
    ASSERT_EQ(r.EntryCount(), 2);
    EXPECT_EQ(r.Entry(0).IsEncrypted(), c.encrypted);
    EXPECT_EQ(r.Entry(1).IsEncrypted(), c.encrypted);
    // Loading through the database uses the same password.
    t->ClearRecords();
    EXPECT_TRUE(db->LoadTable(t.get()));
    EXPECT_EQ(Rows(*t), (std::vector<std::string>{"secret"}));
    if (c.encrypted) {
      // With another password the entry is not readable: the table keeps
      // its records and the load reports false.
      db->SetProtectedArchivePassword("wrong");
      EXPECT_FALSE(db->LoadTable(t.get()));
      EXPECT_EQ(Rows(*t), (std::vector<std::string>{"secret"}));
    }
  }
  // The forced-password saves encrypt whatever the kind.
  auto db = Db();
  auto t = MakeTable("T", {"s"});
  EXPECT_TRUE(db->SaveTableEncrypted("T", t.get()));
  db->SaveProfileEncrypted();
  TZRUnPack r(nullptr, &env_);
  r.SetZipName(kPath);
  r.ReadDirectory();
  ASSERT_EQ(r.EntryCount(), 2);
  EXPECT_TRUE(r.Entry(0).IsEncrypted());
  EXPECT_TRUE(r.Entry(1).IsEncrypted());
}

TEST_F(ZrDatabaseTest, LoadAllCountsFailuresWithoutRaising) {
  {
    auto db = Db();
    auto a = MakeTable("A", {"1"});
    auto b = MakeTable("B", {"2"});
    a->SetDatabase(db.get());
    b->SetDatabase(db.get());
    ASSERT_EQ(db->SaveAs(kPath, true), 2);
    // B's entry replaced by bytes that are no table.
    auto pack = db->CreatePack(kPath);
    platform::TMemoryStream junk(std::string("\xff\xff\xff\xff\x01", 5));
    ASSERT_EQ(pack->AddStreamEntry(&junk, "B"), 1);
  }
  auto db = Db();
  auto a = MakeTable("A", {});
  auto b = MakeTable("B", {"kept"});
  auto c = MakeTable("C", {});  // registered, not in the archive
  a->SetDatabase(db.get());
  b->SetDatabase(db.get());
  c->SetDatabase(db.get());
  std::vector<std::pair<int32_t, int32_t>> progress;
  db->OnOpenProgress = [&](platform::TObject*, int32_t max, int32_t pos) {
    progress.emplace_back(max, pos);
  };
  EXPECT_EQ(db->LoadFrom(kPath), 2);  // A and B counted, B unread
  EXPECT_EQ(Rows(*a), (std::vector<std::string>{"1"}));
  EXPECT_EQ(Rows(*b), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[0], std::make_pair(2, 0));
  // A bad name gives -1 and reads nothing.
  EXPECT_EQ(db->LoadFrom("/data/a*.zrf"), -1);
  EXPECT_FALSE(db->LastLoad().directory_read);
  EXPECT_TRUE(db->LastLoad().directory_error.empty());
  EXPECT_FALSE(db->Loading());
}

// A file that is not an archive at all reads as an archive without entries
// (load-all 0, the table emptied, RenameEntry True), and LastLoad says that
// it is no archive. A missing file cannot be read: load-all -1, LoadTable and
// HasEntry raise the read error, RenameEntry the reader's.
TEST_F(ZrDatabaseTest, NotAnArchiveAndMissingFile) {
  constexpr char kBad[] = "/data/bad.zrf";
  constexpr char kMissing[] = "/data/missing.zrf";
  ASSERT_TRUE(env_.SetFileContents(kBad, "not an archive").ok());
  auto db = Db();
  auto a = MakeTable("A", {"kept"});
  a->SetDatabase(db.get());

  EXPECT_EQ(db->LoadFrom(kBad), 0);
  EXPECT_FALSE(db->LastLoad().directory_read);
  EXPECT_EQ(db->LastLoad().directory_error, "Not a valid zip file!");
  EXPECT_EQ(Rows(*a), (std::vector<std::string>{"kept"}));
  EXPECT_FALSE(db->HasEntry("A"));
  EXPECT_TRUE(db->RenameEntry("A", "", "B"));
  EXPECT_TRUE(db->LoadTable(a.get()));
  EXPECT_TRUE(Rows(*a).empty());
  EXPECT_EQ(*env_.FileContents(kBad), "not an archive");

  EXPECT_EQ(db->LoadFrom(kMissing), -1);
  EXPECT_FALSE(db->LastLoad().directory_read);
  EXPECT_FALSE(db->LastLoad().directory_error.empty());
  for (bool has_entry : {false, true}) {
    SCOPED_TRACE(has_entry ? "HasEntry" : "LoadTable");
    try {
      if (has_entry) {
        db->HasEntry("A");
      } else {
        db->LoadTable(a.get());
      }
      ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.Message(), platform::Ansi(u8"读文件错误 - ") + kMissing);
    }
  }
  EXPECT_THROW(db->RenameEntry("A", "", "B"), platform::EFOpenError);
  EXPECT_FALSE(db->Loading());
  EXPECT_FALSE(env_.FileExists(kMissing));
}

// A file that cannot be read is not taken for one that is no archive: a
// read failure anywhere in LoadTable either leaves the table as it was
// (raised or false) or loads it whole, never empties it.
TEST_F(ZrDatabaseTest, ReadFailuresNeverEmptyTheTable) {
  {
    auto db = Db();
    auto t = MakeTable("T", {"stored"});
    ASSERT_TRUE(db->SaveTableByName("T", t.get()));
  }
  test_support::FaultInjectionEnv faulty(&env_);
  auto db = Db(&faulty);
  auto t = MakeTable("T", {"in memory"});
  const int64_t start = faulty.CallCount(test_support::FaultKind::kRead);
  ASSERT_TRUE(db->LoadTable(t.get()));
  const int64_t calls =
      faulty.CallCount(test_support::FaultKind::kRead) - start;
  ASSERT_GT(calls, 0);
  for (int64_t n = 1; n <= calls; ++n) {
    SCOPED_TRACE(n);
    t = MakeTable("T", {"in memory"});
    faulty.FailNth(test_support::FaultKind::kRead, n);
    bool loaded = false;
    try {
      loaded = db->LoadTable(t.get());
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.Message(), platform::Ansi(u8"读文件错误 - ") + kPath);
    }
    faulty.ClearAll();
    EXPECT_EQ(Rows(*t), loaded ? std::vector<std::string>{"stored"}
                               : std::vector<std::string>{"in memory"});
  }
}

// Writing over a file that is there, not empty and not an archive would
// destroy a file this system did not write: save-all and the profile saves
// refuse with a clear error, a single-table save reports false, and the
// file stays as it was. An empty file is an empty archive and is written.
TEST_F(ZrDatabaseTest, NonArchiveFileIsNotOverwritten) {
  const std::string junk = "a text file, not an archive";
  const std::string message =
      std::string(kPath) + " is not a valid zip file: it is not overwritten";
  auto db = Db();
  auto a = MakeTable("A", {"x"});
  a->SetDatabase(db.get());
  struct Case {
    const char* what;
    std::function<void()> run;
  } cases[] = {
      {"SaveAs", [&] { db->SaveAs(kPath, true); }},
      {"Save", [&] { db->Save(); }},
      {"SaveProfile", [&] { db->SaveProfile(); }},
      {"SaveProfileEncrypted", [&] { db->SaveProfileEncrypted(); }},
  };
  ASSERT_TRUE(env_.SetFileContents(kPath, junk).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.run();
      ADD_FAILURE() << "no exception";
    } catch (const ENotAZipFile& e) {
      EXPECT_EQ(e.Message(), message);
    }
    EXPECT_FALSE(db->Saving());
  }
  EXPECT_FALSE(db->SaveTableByName("A", a.get()));
  EXPECT_FALSE(db->SaveTable(a.get()));
  EXPECT_EQ(*env_.FileContents(kPath), junk);
  EXPECT_EQ(env_.GetChildren("/data")->size(), 1u);
  ASSERT_TRUE(env_.SetFileContents(kPath, "").ok());
  EXPECT_EQ(db->SaveAs(kPath, true), 1);
  EXPECT_EQ(EntryNames(&env_, kPath),
            (std::vector<std::string>{"A", "PROFILE.INI"}));
}

// Saving a closed data set by name lets the table engine's closed-table
// error reach the caller; SaveTable returns false for it instead.
TEST_F(ZrDatabaseTest, SavingAClosedTableByNameRaises) {
  auto db = Db();
  auto t = MakeTable("T", {"r"});
  t->Close();
  for (bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "SaveTableEncrypted" : "SaveTableByName");
    try {
      if (encrypted) {
        db->SaveTableEncrypted("T", t.get());
      } else {
        db->SaveTableByName("T", t.get());
      }
      ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.Message(), platform::kSDataSetClosed);
    }
    EXPECT_FALSE(db->Saving());
  }
  EXPECT_FALSE(db->SaveTable(t.get()));
  EXPECT_FALSE(env_.FileExists(kPath));
}

// LastLoad tells a missing profile from one that could not be read.
TEST_F(ZrDatabaseTest, LastLoadReportsTheProfile) {
  auto writer = Db();
  writer->SetDataPath("\\00\\");
  writer->SetProfileText("[FILEINFO]\r\nVERSION=16.00\r\n");
  writer->SaveProfile();
  writer->SaveAs("/data/p.vhmx", true);  // profile under the password
  struct Case {
    const char* path;
    const char* data_path;
    const char* password;
    bool found;
    bool read;
  } cases[] = {
      {kPath, "\\00\\", nullptr, true, true},
      {kPath, "", nullptr, false, false},
      {"/data/p.vhmx", "\\00\\", nullptr, true, true},
      {"/data/p.vhmx", "\\00\\", "wrong", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.data_path);
    auto db = Db();
    db->SetDataPath(c.data_path);
    if (c.password) db->SetProtectedArchivePassword(c.password);
    EXPECT_EQ(db->LoadFrom(c.path), 0);
    EXPECT_TRUE(db->LastLoad().directory_read);
    EXPECT_EQ(db->LastLoad().profile_found, c.found);
    EXPECT_EQ(db->LastLoad().profile_read, c.read);
    if (c.read) {
      EXPECT_EQ(db->GetProfileText(), "[FILEINFO]\r\nVERSION=16.00\r\n\r\n");
    }
  }
}

// Load-all finds the data path's folder ignoring letter case, as LoadTable
// and HasEntry do: the profile and the tables of "Sub\" are read for the
// data path "\SUB\".
TEST_F(ZrDatabaseTest, LoadAllMatchesTheFolderIgnoringCase) {
  {
    auto writer = Db();
    writer->SetDataPath("\\Sub\\");
    auto t = MakeTable("Fee", {"x", "y"});
    t->SetDatabase(writer.get());
    writer->Profile().WriteString("PROJECT", "NAME", "demo");
    ASSERT_EQ(writer->SaveAs(kPath, true), 1);
  }
  for (const char* data_path : {"\\Sub\\", "\\SUB\\", "\\sub\\"}) {
    SCOPED_TRACE(data_path);
    auto db = Db();
    db->SetDataPath(data_path);
    auto t = MakeTable("FEE", {"old"});
    t->SetDatabase(db.get());
    EXPECT_EQ(db->LoadFrom(kPath), 1);
    EXPECT_TRUE(db->LastLoad().profile_found);
    EXPECT_TRUE(db->LastLoad().profile_read);
    EXPECT_EQ(db->Profile().ReadString("PROJECT", "NAME", ""), "demo");
    EXPECT_EQ(Rows(*t), (std::vector<std::string>{"x", "y"}));
    EXPECT_TRUE(db->HasEntry("fee"));
    t->ClearRecords();
    EXPECT_TRUE(db->LoadTable(t.get()));
    EXPECT_EQ(Rows(*t), (std::vector<std::string>{"x", "y"}));
  }
}

// HasEntry looks in the data path, ignoring case, without loading.
TEST_F(ZrDatabaseTest, HasEntryLooksInTheDataPath) {
  auto db = Db();
  db->SetDataPath("\\00\\");
  auto t = MakeTable("Fee", {"r"});
  ASSERT_TRUE(db->SaveTableByName("Fee", t.get()));
  EXPECT_TRUE(db->HasEntry("FEE"));
  EXPECT_FALSE(db->HasEntry("Other"));
  db->SetDataPath("");
  EXPECT_FALSE(db->HasEntry("Fee"));
}

TEST_F(ZrDatabaseTest, RegistryByUpperCaseName) {
  TZRDatabase db(nullptr, &env_);
  auto a = MakeTable("st_x", {});
  auto b = MakeTable("ST_X", {});
  a->SetDatabase(&db);
  b->SetDatabase(&db);  // refused duplicate: reference kept, not registered
  EXPECT_EQ(b->Database(), &db);
  ASSERT_EQ(db.Registry().size(), 1u);
  EXPECT_EQ(db.Registry()[0].first, "ST_X");
  EXPECT_EQ(db.Registry()[0].second, a.get());
  a.reset();  // a destroyed table leaves the registry
  EXPECT_TRUE(db.Registry().empty());
  // TableName falls back to PersistentFile, then to the component name.
  TZRMemTable t;
  t.SetName("tbl");
  EXPECT_EQ(t.TableName(), "tbl");
  TZRMemTable p;
  p.SetPersistentFile("FILE");
  EXPECT_EQ(p.TableName(), "FILE");
}

TEST_F(ZrDatabaseTest, DatabaseGoneTablesDropReference) {
  auto t = MakeTable("T", {});
  {
    TZRDatabase db(nullptr, &env_);
    t->SetDatabase(&db);
  }
  EXPECT_EQ(t->Database(), nullptr);
}

TEST_F(ZrDatabaseTest, SaveBeforeCloseAndLoadOnOpenSwitch) {
  auto db = Db();
  auto t = MakeTable("T", {"a", "b"});
  t->SetDatabase(db.get());
  t->SetSaveBeforeClose(true);
  t->Close();
  EXPECT_EQ(EntryNames(&env_, kPath), (std::vector<std::string>{"T"}));
  auto u = MakeTable("T2", {});
  u->SetTableName("T");
  u->SetLoadOnOpen(true);  // no database yet: nothing happens
  TZRDatabase other(nullptr, &env_);
  other.SetDatabaseName(kPath);
  other.SetMemDataFormat(&format_);
  u->SetDatabase(&other);
  u->SetLoadOnOpen(true);
  EXPECT_EQ(Rows(*u), (std::vector<std::string>{"a", "b"}));
}

TEST_F(ZrDatabaseTest, RenameEntry) {
  auto db = Db();
  db->SetDataPath("\\00\\");
  auto t = MakeTable("OLD", {"r"});
  ASSERT_TRUE(db->SaveTableByName("OLD", t.get()));
  EXPECT_TRUE(db->RenameEntry("old", "\\00\\", "NEW"));
  EXPECT_TRUE(db->RenameEntry("missing", "\\00\\", "X"));
  EXPECT_EQ(EntryNames(&env_, kPath), (std::vector<std::string>{"00\\NEW"}));
}

TEST_F(ZrDatabaseTest, FailedSaveLeavesArchiveByteIdentical) {
  {
    auto db = Db();
    auto a = MakeTable("A", {"old"});
    a->SetDatabase(db.get());
    ASSERT_EQ(db->SaveAs(kPath, true), 1);
  }
  const std::string before = *env_.FileContents(kPath);
  test_support::FaultInjectionEnv faulty(&env_);
  int failures = 0;
  auto run = [&]() {
    auto db = Db(&faulty);
    auto a = MakeTable("A", {"new1"});
    auto b = MakeTable("B", {"new2"});
    a->SetDatabase(db.get());
    b->SetDatabase(db.get());
    return db->SaveAs(kPath, true);
  };
  for (test_support::FaultKind kind :
       {test_support::FaultKind::kWrite, test_support::FaultKind::kSync,
        test_support::FaultKind::kRename, test_support::FaultKind::kOpen,
        test_support::FaultKind::kCopy, test_support::FaultKind::kRead}) {
    const int64_t start = faulty.CallCount(kind);
    // Count the calls of a clean run on a scratch copy of the state.
    ASSERT_TRUE(env_.SetFileContents(kPath, before).ok());
    ASSERT_EQ(run(), 2);
    const int64_t calls = faulty.CallCount(kind) - start;
    for (int64_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE(static_cast<int>(kind) * 1000 + n);
      ASSERT_TRUE(env_.SetFileContents(kPath, before).ok());
      faulty.FailNth(kind, n);
      bool failed = false;
      try {
        failed = run() != 2;
      } catch (const std::exception&) {
        failed = true;
      }
      faulty.ClearAll();
      if (failed) {
        ++failures;

        EXPECT_EQ(*env_.FileContents(kPath), before);
      }
      // No temporary file is left behind either way.
      auto children = env_.GetChildren("/data");
      ASSERT_TRUE(children.ok());
      EXPECT_EQ(children->size(), 1u);
    }
  }
  EXPECT_GT(failures, 10);
}

// On the real disk: save-all, a single-table save and SaveAs over an
// existing archive keep its permissions; a new archive follows the umask.
TEST(ZrDatabaseDiskTest, SavesKeepTheFileMode) {
  test_support::ScratchFolder folder;
  table_engine::TmtBinaryStreamFormat format;
  const std::string path = folder.path() + "/project.zrf";
  const std::string other = folder.path() + "/copy.zrf";
  auto db = std::make_unique<TZRDatabase>(nullptr);
  db->SetMemDataFormat(&format);
  db->SetDatabaseName(path);
  auto t = MakeTable("T", {"r"});
  t->SetDatabase(db.get());
  {
    test_support::ScopedUmask umask(027);
    ASSERT_EQ(db->SaveAs(path, true), 1);
    EXPECT_EQ(test_support::PermissionsOf(path), 0640);
  }
  ASSERT_TRUE(test_support::SetPermissions(path, 0604));
  ASSERT_EQ(db->SaveAs(path, true), 1);
  EXPECT_EQ(test_support::PermissionsOf(path), 0604);
  ASSERT_TRUE(db->SaveTableByName("U", t.get()));
  EXPECT_EQ(test_support::PermissionsOf(path), 0604);
  db->SaveProfile();
  EXPECT_EQ(test_support::PermissionsOf(path), 0604);
  // SaveAs to an existing other archive keeps that file's permissions.
  ASSERT_TRUE(platform::Env::Default()->CopyFile(path, other, false).ok());
  ASSERT_TRUE(test_support::SetPermissions(other, 0660));
  ASSERT_EQ(db->SaveAs(other, true), 1);
  EXPECT_EQ(test_support::PermissionsOf(other), 0660);
  t->SetDatabase(nullptr);
}

// A database named through a symbolic link, on the real disk: every save
// (save-all, a single table, the profile, an entry renamed) writes the file
// the link leads to and leaves the link a link, and that file keeps its
// permissions, owner and group (the owner where the process may give files
// away).
TEST(ZrDatabaseDiskTest, SavesThroughALinkRewriteItsTarget) {
  test_support::ScratchFolder folder;
  platform::Env* env = platform::Env::Default();
  const std::string store = folder.path() + "/store";
  const std::string target = store + "/project.zrf";
  const std::string link = folder.path() + "/project.zrf";
  ASSERT_TRUE(env->CreateDirectories(store).ok());
  table_engine::TmtBinaryStreamFormat format;
  auto db = std::make_unique<TZRDatabase>(nullptr);
  db->SetMemDataFormat(&format);
  auto t = MakeTable("T", {"r"});
  t->SetDatabase(db.get());
  ASSERT_EQ(db->SaveAs(target, true), 1);
  ASSERT_TRUE(test_support::MakeSymbolicLink("store/project.zrf", link));
  ASSERT_TRUE(test_support::SetPermissions(target, 0604));
  const bool give_away = test_support::MayGiveFilesAway();
  if (give_away) {
    ASSERT_TRUE(test_support::SetOwner(target, 4321, 8765));
  }
  db->SetDatabaseName(link);
  struct Step {
    const char* what;
    std::function<bool()> save;
  } steps[] = {
      {"save-all", [&] { return db->SaveAs(link, true) == 1; }},
      {"single table", [&] { return db->SaveTableByName("U", t.get()); }},
      {"profile",
       [&] {
         db->SaveProfile();
         return true;
       }},
      {"rename", [&] { return db->RenameEntry("U", "", "V"); }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    ASSERT_TRUE(step.save());
    EXPECT_TRUE(test_support::IsSymbolicLink(link));
    EXPECT_EQ(test_support::PermissionsOf(target), 0604);
    if (give_away) {
      EXPECT_TRUE(test_support::HasOwner(target, 4321, 8765));
    }
    EXPECT_EQ(env->GetChildren(folder.path()).value(),
              (std::vector<std::string>{"project.zrf", "store"}));
    EXPECT_EQ(env->GetChildren(store).value(),
              std::vector<std::string>{"project.zrf"});
  }
  EXPECT_EQ(EntryNames(env, target),
            (std::vector<std::string>{"T", "PROFILE.INI", "V"}));
  t->SetDatabase(nullptr);
}

TEST(ZrDatabaseNames, BackupName) {
  const std::string colon = " " + platform::Ansi(u8"：") + " ";
  const std::string bar = " " + platform::Ansi(u8"｜") + " ";
  // A double-byte character whose trail byte is "\\" stays whole.
  const std::string dbcs = "\x95\x5c";
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"C:\\P\\a.zrf", "C" + colon + bar + "P" + bar + "a.zrf"},
      {"/data/a.zrf", bar + "data" + bar + "a.zrf"},
      {"x" + dbcs + ".zrf", "x" + dbcs + ".zrf"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(BackupNameOf(c.in), c.out);
  }
}

TEST_F(ZrDatabaseTest, BackupWritesCopyAndKeepsName) {
  ASSERT_TRUE(env_.CreateDirectories("/bak").ok());
  auto db = Db();
  db->SetBackupDir("/bak/");
  db->SetAutoBackup(true);
  auto t = MakeTable("T", {"r"});
  t->SetDatabase(db.get());
  std::vector<std::string> seen;
  db->BeforeBackup = [&](platform::TObject*) {
    seen.push_back(db->DatabaseName());
  };
  db->Backup();
  const std::string copy = "/bak/" + BackupNameOf(kPath);
  ASSERT_EQ(seen, std::vector<std::string>{copy});
  EXPECT_EQ(db->DatabaseName(), kPath);
  EXPECT_EQ(EntryNames(&env_, copy),
            (std::vector<std::string>{"T", "PROFILE.INI"}));
  EXPECT_FALSE(env_.FileExists(kPath));
  // A new name removes the backup copy of the old one.
  db->SetDatabaseName("/data/next.zrf");
  EXPECT_FALSE(env_.FileExists(copy));
  // AutoBackupTime of 0 switches the backup off, keeping the time.
  db->SetAutoBackupTime(3);
  db->SetAutoBackupTime(0);
  EXPECT_FALSE(db->AutoBackup());
  EXPECT_EQ(db->AutoBackupTime(), 3);
}

// The backup timer runs on the host's idle hook, timed by the Env's clock:
// off by default, every AutoBackupTime minutes while AutoBackup is on, and
// only when the host pumps the timers.
TEST_F(ZrDatabaseTest, BackupTimerFollowsTheClock) {
  constexpr int64_t kStart = 1800000000000000;
  constexpr int64_t kMinute = 60000000;
  auto at = [&](int64_t micros) { env_.SetNowMicros(kStart + micros); };
  at(0);
  ASSERT_TRUE(env_.CreateDirectories("/bak").ok());
  auto db = Db();
  db->SetBackupDir("/bak/");
  auto t = MakeTable("T", {"r"});
  t->SetDatabase(db.get());
  int backups = 0;
  db->BeforeBackup = [&](platform::TObject*) { ++backups; };
  const std::string copy = "/bak/" + BackupNameOf(kPath);
  struct Step {
    const char* what;
    std::function<void()> change;
    int64_t micros;
    int want;
    bool pumped = true;  // the host calls ProcessTimers
  } steps[] = {
      {"off by default", [] {}, 60 * kMinute, 0},
      {"switched on",
       [&] {
         db->SetAutoBackupTime(3);
         db->SetAutoBackup(true);
       },
       60 * kMinute, 0},
      {"just before", [] {}, 63 * kMinute - 1, 0},
      {"run out, timers not pumped", [] {}, 63 * kMinute, 0, false},
      {"interval run out", [] {}, 63 * kMinute, 1},
      {"same moment", [] {}, 63 * kMinute, 1},
      {"next interval", [] {}, 66 * kMinute, 2},
      {"new time", [&] { db->SetAutoBackupTime(10); }, 67 * kMinute, 2},
      {"new time run out", [] {}, 77 * kMinute, 3},
      {"switched off", [&] { db->SetAutoBackup(false); }, 200 * kMinute, 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    at(step.micros);
    if (step.pumped) platform::ProcessTimers();
    EXPECT_EQ(backups, step.want);
    EXPECT_EQ(env_.FileExists(copy), step.want > 0 && db->AutoBackup());
    if (step.want > 0 && db->AutoBackup()) {
      EXPECT_EQ(EntryNames(&env_, copy),
                (std::vector<std::string>{"T", "PROFILE.INI"}));
    }
  }
  // Switching off removed the backup copy.
  EXPECT_FALSE(env_.FileExists(copy));
  EXPECT_EQ(db->DatabaseName(), kPath);
}

TEST_F(ZrDatabaseTest, TableThatCannotBeAddedNamesItself) {
  test_support::FaultInjectionEnv faulty(&env_);
  auto db = Db(&faulty);
  auto a = MakeTable("A", {"x"});
  a->SetDatabase(db.get());
  int after = 0;
  db->AfterSave = [&](platform::TObject*) { ++after; };
  faulty.FailNth(test_support::FaultKind::kWrite, 1,
                 test_support::FaultMode::kFromThenOn);
  try {
    db->SaveAs(kPath, true);
    ADD_FAILURE() << "no exception";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(e.Message(), platform::Ansi(u8"保存数据表错误 - ") + "A");
  }
  faulty.ClearAll();
  EXPECT_EQ(after, 0);
  EXPECT_FALSE(db->Saving());
  EXPECT_FALSE(env_.FileExists(kPath));
  // The next save goes through.
  EXPECT_EQ(db->SaveAs(kPath, true), 1);
}

}  // namespace
}  // namespace archive
