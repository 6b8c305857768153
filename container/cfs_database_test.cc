#include "container/cfs_database.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "container/cfs_mem_table.h"
#include "container/container_format.h"
#include "container/huge_file_format.h"
#include "platform/base/errors.h"
#include "platform/class_library/field.h"
#include "table_engine/binary_stream_format.h"
#include "testing/fault_injection_env.h"
#include "testing/memory_env.h"

namespace container {
namespace {

using test_support::FaultKind;
using test_support::FaultMode;

constexpr char kFile[] = "/p/a.RMWT";

std::vector<std::string> Rows(table_engine::TmtCustomMemTable& t) {
  std::vector<std::string> out;
  if (!t.Active()) return out;
  for (t.First(); !t.Eof(); t.Next())
    out.push_back(t.FieldByName("NAME")->AsString());
  return out;
}

// The content of a container file (empty when missing), read straight from
// the container.
std::string Stored(TContainerFileSystem& fs, const std::string& path) {
  if (!fs.FileExists(path)) return "<missing>";
  Tk4Stream s(&fs, 0, 0, path);
  std::string out(static_cast<size_t>(s.Size()), '\0');
  if (!out.empty()) s.ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
  return out;
}

// A database subclass that tells whether its lock is free for another
// thread, for the event tests, and lowers the largest file it reads.
class ProbeDatabase : public TcfsDatabase {
 public:
  using TcfsDatabase::TcfsDatabase;
  void SetMaxStoredFileSize(int64_t size) { max_stored_file_size_ = size; }
  bool LockFreeElsewhere() {
    return std::async(std::launch::async,
                      [this] {
                        if (!lock_.TryEnter()) return false;
                        lock_.Leave();
                        return true;
                      })
        .get();
  }
};

class CfsDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(memory_.CreateDirectories("/p").ok());
    ASSERT_TRUE(memory_.CreateDirectories("/t").ok());
  }

  std::unique_ptr<TcfsMemTable> Table(const std::string& name,
                                      const std::vector<std::string>& rows,
                                      TcfsDatabase* db = nullptr) {
    auto t = std::make_unique<TcfsMemTable>();
    t->SetTableName(name);
    t->SetDefaultFormat(&format_);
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
    if (db != nullptr) t->SetDatabase(db);
    return t;
  }
  // An empty, closed table bound by name (its structure comes from the
  // stored stream).
  std::unique_ptr<TcfsMemTable> Bound(const std::string& name,
                                      TcfsDatabase* db) {
    auto t = std::make_unique<TcfsMemTable>();
    t->SetTableName(name);
    t->SetDefaultFormat(&format_);
    t->SetDatabase(db);
    return t;
  }
  std::unique_ptr<ProbeDatabase> Db(platform::Env* env = nullptr) {
    return std::make_unique<ProbeDatabase>(nullptr, env ? env : &memory_);
  }
  // Writes tables (name, rows) into data path of kFile.
  void Seed(const std::string& data_path,
            const std::vector<std::pair<std::string, std::vector<std::string>>>&
                tables,
            const std::string& profile = "") {
    auto db = Db();
    db->Open(kFile);
    db->SetDataPath(data_path);
    std::vector<std::unique_ptr<TcfsMemTable>> keep;
    for (const auto& [name, rows] : tables)
      keep.push_back(Table(name, rows, db.get()));
    if (!profile.empty()) db->SetProfileText(profile);
    db->Profile().SetModified(!profile.empty());
    ASSERT_TRUE(db->Save(true));
  }

  void CheckFailedSavesLeaveWholeTables(uint8_t compression);

  test_support::MemoryEnv memory_;
  table_engine::TmtBinaryStreamFormat format_;
};

// ---------------------------------------------------------------------------
// Unit functions and properties

TEST(CfsDatabaseUnit, HashText) {
  struct Case {
    std::string text;
    uint32_t hash;
  } cases[] = {{"", 0}, {"abc", 2043}, {"a", 0x61}, {"\xff", 0xff}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HashText(c.text), c.hash);
  }
  // A long text, where every bit rotates through and past the top (value
  // computed with Python's arbitrary-precision integers).
  std::string text;
  for (int i = 0; i < 100; ++i) text.push_back(static_cast<char>(i * 37 + 5));
  EXPECT_EQ(HashText(text), 2263529784u);
}

TEST(CfsDatabaseUnit, TrailingBackslashAndDataPath) {
  struct Case {
    const char* in;
    const char* trailing;
    const char* data_path;
  } cases[] = {{"", "\\", "\\"},
               {"   ", "   \\", "\\"},
               {"data", "data\\", "data\\"},
               {"  data  ", "  data  \\", "data\\"},
               {"\\00\\", "\\00\\", "\\00\\"},
               {"\\17", "\\17\\", "\\17\\"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(WithTrailingBackslash(c.in), c.trailing);
    TcfsDatabase db(nullptr);
    EXPECT_EQ(db.DataPath(), "\\");
    db.SetDataPath(c.in);
    EXPECT_EQ(db.DataPath(), c.data_path);
  }
}

TEST(CfsDatabaseUnit, WorkingCopyName) {
  const std::string win = "D:\\proj\\a.RMWT";
  const std::string posix = "/p/a.RMWT";
  EXPECT_EQ(WorkingCopyName(win, "C:\\t\\", false), win);
  // The hashes computed with Python.
  EXPECT_EQ(WorkingCopyName(win, "C:\\t\\", true),
            "C:\\t\\a.RMWT.1002044249.~tmp");
  EXPECT_EQ(WorkingCopyName(posix, "/t/", true), "/t/a.RMWT.3165016.~tmp");
}

TEST(CfsDatabaseUnit, TableNameFallsBack) {
  struct Case {
    const char* table_name;
    const char* persistent;
    const char* expected;
  } cases[] = {{"", "", "stXM"},
               {"  ", "", "stXM"},
               {"", "disk.tbl", "disk.tbl"},
               {"", "  ", "stXM"},
               {"xm_Main_5", "disk.tbl", "xm_Main_5"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    TcfsMemTable t;
    t.SetName("stXM");
    t.SetTableName(c.table_name);
    t.Transfer().PersistentFile = c.persistent;
    EXPECT_EQ(t.TableName(), c.expected);
    // The fallback is stored: later changes of the sources do not show.
    t.SetName("other");
    t.Transfer().PersistentFile = "";
    EXPECT_EQ(t.TableName(), c.expected);
  }
}

TEST(CfsDatabaseUnit, AttachDetachAndOwnership) {
  TcfsDatabase db(nullptr);
  auto a = std::make_unique<TcfsMemTable>();
  TcfsMemTable b;
  a->SetDatabase(&db);
  b.SetDatabase(&db);
  EXPECT_FALSE(db.Attach(a.get()));  // listed once only
  {
    TcfsStreamData data(&db, "Script.txt");
    EXPECT_EQ(db.Items().size(), 3u);
    EXPECT_FALSE(data.Loaded());
    EXPECT_FALSE(data.Modified());
  }
  EXPECT_EQ(db.Items().size(), 2u);
  a.reset();  // a destroyed table leaves the list
  ASSERT_EQ(db.Items().size(), 1u);
  EXPECT_EQ(std::get<TcfsMemTable*>(db.Items()[0]), &b);
  b.SetDatabase(nullptr);
  EXPECT_TRUE(db.Items().empty());

  // The database going first leaves its tables and stream data unbound.
  auto owner = std::make_unique<TcfsDatabase>(nullptr);
  TcfsMemTable c;
  c.SetDatabase(owner.get());
  TcfsStreamData d(owner.get(), "x");
  owner.reset();
  EXPECT_EQ(c.Database(), nullptr);
  EXPECT_EQ(d.Database(), nullptr);
}

// A data module owns both the database and its tables; freeing it in
// either creation order leaves nothing pointing at freed objects.
TEST(CfsDatabaseUnit, OwnerFreesDatabaseAndTablesInEitherOrder) {
  for (const bool database_first : {true, false}) {
    SCOPED_TRACE(database_first);
    auto owner = std::make_unique<platform::TComponent>(nullptr);
    TcfsDatabase* db = nullptr;
    TcfsMemTable* table = nullptr;
    if (database_first) db = new TcfsDatabase(owner.get());
    table = new TcfsMemTable(owner.get());
    table->SetName("stXM");
    if (!database_first) db = new TcfsDatabase(owner.get());
    table->SetDatabase(db);
    EXPECT_EQ(db->Items().size(), 1u);
    owner.reset();
  }
}

// ---------------------------------------------------------------------------
// Opening

TEST_F(CfsDatabaseTest, OpenCreatesThenOpensReadWrite) {
  {
    auto db = Db();
    EXPECT_FALSE(db->Opened());
    EXPECT_TRUE(db->IsReadOnly());
    db->Open(kFile);
    EXPECT_TRUE(db->Opened());
    EXPECT_FALSE(db->IsReadOnly());
    EXPECT_EQ(db->DataBaseName(), kFile);
    ASSERT_NE(db->FileSystem(), nullptr);
    EXPECT_EQ(db->FileSystem()->FileName(), kFile);
  }
  EXPECT_TRUE(memory_.FileExists(kFile));  // not deleted: no working copy
  auto db = Db();
  db->Open(kFile);
  EXPECT_FALSE(db->IsReadOnly());
  db->Open("");  // an empty name closes
  EXPECT_FALSE(db->Opened());
  EXPECT_EQ(db->FileSystem(), nullptr);
}

TEST_F(CfsDatabaseTest, OpenDirectIsReadOnlyAndSaveReopens) {
  Seed("\\", {{"T1", {"a"}}});
  {
    auto db = Db();
    db->OpenDirect(kFile);
    EXPECT_TRUE(db->Opened());
    EXPECT_TRUE(db->IsReadOnly());
    Tk4FileSystem* first = db->FileSystem();
    db->OpenDirect(kFile);  // the same name changes nothing
    EXPECT_EQ(db->FileSystem(), first);
    auto t = Table("T1", {"b", "c"}, db.get());
    ASSERT_TRUE(db->Save(true));  // reopened read/write for the save
    EXPECT_FALSE(db->IsReadOnly());
  }
  auto check = Db();
  check->OpenDirect(kFile);
  auto u = Bound("T1", check.get());
  EXPECT_TRUE(check->LoadTable(u.get()));
  EXPECT_EQ(Rows(*u), (std::vector<std::string>{"b", "c"}));
  // An empty name closes; a new name on a missing file creates it.
  check->OpenDirect("");
  EXPECT_FALSE(check->Opened());
  check->OpenDirect("/p/new.RMWT");
  EXPECT_TRUE(memory_.FileExists("/p/new.RMWT"));
  EXPECT_FALSE(check->IsReadOnly());
}

TEST_F(CfsDatabaseTest, WorkingCopyIsUsedCopiedBackAndDeleted) {
  Seed("\\", {{"T1", {"old"}}});
  const std::string copy = WorkingCopyName(kFile, "/t/", true);
  {
    auto db = Db();
    db->OpenWithWorkingCopy(kFile, "/t", true);
    EXPECT_EQ(db->WorkingCopyFolder(), "/t/");
    EXPECT_TRUE(db->UseWorkingCopy());
    ASSERT_NE(db->FileSystem(), nullptr);
    EXPECT_EQ(db->FileSystem()->FileName(), copy);
    EXPECT_TRUE(memory_.FileExists(copy));
    auto t = Bound("T1", db.get());
    ASSERT_TRUE(db->Load());
    t->Append();
    t->FieldByName("NAME")->SetAsString("new");
    t->Post();
    ASSERT_TRUE(db->Save(false));
    // Saved into the copy only.
    {
      auto peek = Db();
      peek->OpenDirect(kFile);
      auto u = Bound("T1", peek.get());
      ASSERT_TRUE(peek->LoadTable(u.get()));
      EXPECT_EQ(Rows(*u), (std::vector<std::string>{"old"}));
    }
    ASSERT_TRUE(db->SaveChanges());
    auto peek = Db();
    peek->OpenDirect(kFile);
    auto u = Bound("T1", peek.get());
    ASSERT_TRUE(peek->LoadTable(u.get()));
    EXPECT_EQ(Rows(*u), (std::vector<std::string>{"old", "new"}));
  }
  EXPECT_FALSE(memory_.FileExists(copy));
  EXPECT_TRUE(memory_.FileExists(kFile));
}

TEST_F(CfsDatabaseTest, FailedCopyBackLeavesTheProjectFileAsItWas) {
  Seed("\\", {{"T1", {"old"}}});
  const std::string before = memory_.FileContents(kFile).value();
  test_support::FaultInjectionEnv faults(&memory_);
  {
    auto db = Db(&faults);
    db->OpenWithWorkingCopy(kFile, "/t", true);
    auto t = Table("T1", {"new"}, db.get());
    for (const FaultKind kind :
         {FaultKind::kRename, FaultKind::kWrite, FaultKind::kSync}) {
      SCOPED_TRACE(static_cast<int>(kind));
      // The save into the working copy goes through; the copy back fails.
      ASSERT_TRUE(db->Save(true));
      t->SetUnsavedChanges(false);
      faults.FailNth(kind, 1, FaultMode::kOnce);
      EXPECT_ANY_THROW(db->SaveChanges());
      faults.ClearAll();
      EXPECT_EQ(memory_.FileContents(kFile).value(), before);
    }
    // No temporary files are left beside the project file.
    EXPECT_EQ(memory_.GetChildren("/p").value(),
              (std::vector<std::string>{"a.RMWT"}));
    // Without faults the copy back goes through.
    ASSERT_TRUE(db->SaveChanges());
  }
  {
    auto db = Db();
    db->OpenDirect(kFile);
    auto u = Bound("T1", db.get());
    ASSERT_TRUE(db->Load());
    EXPECT_EQ(Rows(*u), (std::vector<std::string>{"new"}));
  }
  // A copy that cannot be opened is not left in the working-copy folder.
  auto db = Db();
  db->SetToken("not the password of a plain file");
  ASSERT_TRUE(
      platform::ReplaceFileContents(&memory_, "/p/bad.RMWT", "not a container")
          .ok());
  EXPECT_ANY_THROW(db->OpenWithWorkingCopy("/p/bad.RMWT", "/t", true));
  EXPECT_TRUE(memory_.GetChildren("/t").value().empty());
}

TEST_F(CfsDatabaseTest, SaveAsCopiesAndNeverDeletesTheOpenedFile) {
  Seed("\\", {{"T1", {"x"}}});
  {
    auto db = Db();
    db->Open(kFile);
    EXPECT_FALSE(Db()->SaveAs("/p/b.RMWT"));  // not opened
    EXPECT_FALSE(db->SaveAs(""));
    ASSERT_TRUE(db->SaveAs("/p/b.RMWT"));
    EXPECT_EQ(db->DataBaseName(), "/p/b.RMWT");
    EXPECT_EQ(db->FileSystem()->FileName(), kFile);
  }
  // The file the container was opened on is the project file, not a
  // working copy: it survives the database.
  EXPECT_TRUE(memory_.FileExists(kFile));
  auto db = Db();
  db->OpenDirect("/p/b.RMWT");
  auto t = Bound("T1", db.get());
  ASSERT_TRUE(db->LoadTable(t.get()));
  EXPECT_EQ(Rows(*t), (std::vector<std::string>{"x"}));
}

TEST_F(CfsDatabaseTest, Passwords) {
  {
    auto db = Db();
    db->SetToken("secret");
    db->Open(kFile);
    EXPECT_TRUE(db->FileSystem()->IsEncrypted());
    auto t = Table("T1", {"hidden"}, db.get());
    ASSERT_TRUE(db->Save(true));
  }
  EXPECT_TRUE(IsContainerEncrypted(&memory_, kFile));
  struct Case {
    const char* token;
    bool opens;
  } cases[] = {{"secret", true}, {"wrong", false}, {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.token);
    auto db = Db();
    db->SetToken(c.token);
    if (!c.opens) {
      EXPECT_THROW(db->Open(kFile), platform::Exception);
      EXPECT_FALSE(db->Opened());
      EXPECT_EQ(db->FileSystem(), nullptr);
      EXPECT_FALSE(db->Load());
      continue;
    }
    db->Open(kFile);
    auto t = Bound("T1", db.get());
    ASSERT_TRUE(db->Load());
    EXPECT_EQ(Rows(*t), (std::vector<std::string>{"hidden"}));
  }
  // A plain container opened with a token gets that password.
  const std::string plain = "/p/plain.RMWT";
  {
    auto db = Db();
    db->Open(plain);
    auto t = Table("T1", {"p"}, db.get());
    ASSERT_TRUE(db->Save(true));
  }
  EXPECT_FALSE(IsContainerEncrypted(&memory_, plain));
  {
    auto db = Db();
    db->SetToken("later");
    db->Open(plain);
    auto t = Bound("T1", db.get());
    ASSERT_TRUE(db->Load());
    EXPECT_EQ(Rows(*t), (std::vector<std::string>{"p"}));
  }
  EXPECT_TRUE(IsContainerEncrypted(&memory_, plain));
  EXPECT_TRUE(CheckContainerPassword(&memory_, plain, "later"));
  EXPECT_FALSE(CheckContainerPassword(&memory_, plain, "wrong"));
}

TEST_F(CfsDatabaseTest, FailedWorkingCopyMakesOpenRaise) {
  test_support::FaultInjectionEnv faults(&memory_);
  Seed("\\", {{"T1", {"x"}}});
  faults.FailNth(FaultKind::kCopy, 1);
  auto db = Db(&faults);
  // The copy fails silently; opening the missing copy raises.
  EXPECT_ANY_THROW(db->OpenWithWorkingCopy(kFile, "/t", true));
  EXPECT_FALSE(db->Opened());
}

// ---------------------------------------------------------------------------
// Loading and saving

TEST_F(CfsDatabaseTest, LoadFillsAttachedItemsAndCountsThem) {
  Seed("\\", {{"T1", {"a", "b"}}, {"T2", {"c"}}},
       "[FILEINFO]\r\nVERSION=130\r\n");
  auto db = Db();
  db->Open(kFile);
  auto t1 = Bound("T1", db.get());
  auto t2 = Bound("T2", db.get());
  auto t3 = Table("T3", {"kept"}, db.get());  // no stream in the container
  // Named after its component: stored and found as "stXM".
  auto xm = Table("", {"xm"});
  xm->SetName("stXM");
  ASSERT_TRUE(db->SaveTable(xm.get()));
  EXPECT_EQ(xm->TableName(), "stXM");
  EXPECT_NE(Stored(*db->FileSystem(), "\\stXM"), "<missing>");
  int before = 0, after = 0;
  db->BeforeLoad = [&](platform::TObject* s) {
    EXPECT_EQ(s, db.get());
    EXPECT_FALSE(db->Loading());
    ++before;
  };
  db->AfterLoad = [&](platform::TObject*) {
    EXPECT_TRUE(db->LockFreeElsewhere());
    ++after;
  };
  // While a table is read the loading flag is on and the lock is held.
  int reads = 0;
  t1->Transfer().OnLoad = [&](platform::TDataSet*,
                              table_engine::TmtMemTableStorageType,
                              platform::TStream*) {
    EXPECT_TRUE(db->Loading());
    EXPECT_FALSE(db->LockFreeElsewhere());
    ++reads;
  };
  ASSERT_TRUE(db->Load());
  EXPECT_EQ(before, 1);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(reads, 1);
  EXPECT_FALSE(db->Loading());
  EXPECT_EQ(Rows(*t1), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Rows(*t2), (std::vector<std::string>{"c"}));
  EXPECT_EQ(Rows(*t3), (std::vector<std::string>{"kept"}));
  EXPECT_EQ(db->Profile().ReadString("FILEINFO", "VERSION", ""), "130");
}

TEST_F(CfsDatabaseTest, LoadWithNothingAttachedIsFalseButReadsProfile) {
  Seed("\\", {}, "[S]\r\nK=V\r\n");
  auto db = Db();
  EXPECT_FALSE(db->Load());  // no container
  db->Open(kFile);
  EXPECT_FALSE(db->Load());
  EXPECT_EQ(db->Profile().ReadString("S", "K", ""), "V");
}

TEST_F(CfsDatabaseTest, DataPathsKeepTheirOwnTablesAndProfiles) {
  Seed("\\00\\", {{"xm_Main_5", {"root"}}}, "[A]\r\nX=00\r\n");
  Seed("\\12\\", {{"xm_Main_5", {"unit"}}}, "[A]\r\nX=12\r\n");
  struct Case {
    const char* path;
    std::vector<std::string> rows;
    const char* x;
  } cases[] = {{"\\00\\", {"root"}, "00"},
               {"\\12\\", {"unit"}, "12"},
               // Without the leading "\": still from the root.
               {"12", {"unit"}, "12"},
               // A folder that does not exist: nothing is read, the table
               // and the ini stay as they were.
               {"\\99\\", {"mine"}, "mine"},
               {"00\\00", {"mine"}, "mine"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto db = Db();
    db->Open(kFile);
    db->SetProfileText("[A]\r\nX=mine\r\n");
    auto t = Table("xm_Main_5", {"mine"}, db.get());
    // Another data path first, so a missing folder cannot fall back on it.
    db->SetDataPath("\\00\\");
    db->LoadProfile();
    db->SetProfileText("[A]\r\nX=mine\r\n");
    db->SetDataPath(c.path);
    EXPECT_TRUE(db->Load());
    EXPECT_EQ(Rows(*t), c.rows);
    EXPECT_EQ(db->Profile().ReadString("A", "X", ""), c.x);
    // LoadTable and LoadProfile agree with Load.
    auto u = Table("xm_Main_5", {"mine"});
    EXPECT_EQ(db->LoadTableByName("xm_Main_5", u.get()),
              std::string(c.x) != "mine");
    EXPECT_EQ(Rows(*u), c.rows);
  }
}

TEST_F(CfsDatabaseTest, SaveAllAndSaveChangesWriteWhatIsDue) {
  auto db = Db();
  db->Open(kFile);
  auto a = Table("A", {"a"}, db.get());
  auto b = Table("B", {"b"}, db.get());
  auto closed = Table("C", {"c"}, db.get());
  closed->Close();
  // No table name, persistent file nor component name: nothing to store
  // it under.
  auto unnamed = Table("", {"u"}, db.get());
  auto& fs = *db->FileSystem();
  // Save(true): every active named table; the flags stay as they were.
  a->SetUnsavedChanges(true);
  b->SetUnsavedChanges(false);
  ASSERT_TRUE(db->Save(true));
  EXPECT_NE(Stored(fs, "\\A"), "<missing>");
  EXPECT_NE(Stored(fs, "\\B"), "<missing>");
  EXPECT_EQ(Stored(fs, "\\C"), "<missing>");
  EXPECT_EQ(unnamed->TableName(), "");
  EXPECT_EQ(fs.Directory().Array().LiveCount(), 2);  // A and B only
  EXPECT_TRUE(a->GetUnsavedChanges());
  EXPECT_FALSE(b->GetUnsavedChanges());

  // SaveChanges: only tables with unsaved changes, whose flags it clears.
  ASSERT_TRUE(fs.DeleteFile("\\A"));
  ASSERT_TRUE(fs.DeleteFile("\\B"));
  ASSERT_TRUE(db->SaveChanges());
  EXPECT_NE(Stored(fs, "\\A"), "<missing>");
  EXPECT_EQ(Stored(fs, "\\B"), "<missing>");
  EXPECT_FALSE(a->GetUnsavedChanges());

  // SaveTable clears the flag, so SaveChanges right after writes nothing.
  b->Append();
  b->FieldByName("NAME")->SetAsString("b2");
  b->Post();
  EXPECT_TRUE(b->GetUnsavedChanges());
  ASSERT_TRUE(db->SaveTable(b.get()));
  EXPECT_FALSE(b->GetUnsavedChanges());
  ASSERT_TRUE(fs.DeleteFile("\\B"));
  ASSERT_TRUE(db->SaveChanges());
  EXPECT_EQ(Stored(fs, "\\B"), "<missing>");
  // No temporary files are left behind.
  for (const char* name : {"\\A.~new", "\\A.~old", "\\B.~new", "\\B.~old"})
    EXPECT_FALSE(fs.FileExists(name)) << name;
}

TEST_F(CfsDatabaseTest, SaveEventsAndLock) {
  auto db = Db();
  db->Open(kFile);
  db->SetDataPath("\\05\\");
  auto t = Table("T", {"x"}, db.get());
  std::vector<std::string> seen;
  db->BeforeSave = [&](platform::TObject*) {
    seen.push_back(std::string("before:") +
                   (db->LockFreeElsewhere() ? "free" : "held") +
                   (db->Saving() ? ":saving" : ""));
  };
  db->AfterSave = [&](platform::TObject*) {
    seen.push_back(std::string("after:") +
                   (db->LockFreeElsewhere() ? "free" : "held") +
                   (db->Saving() ? ":saving" : ""));
  };
  ASSERT_TRUE(db->Save(true));
  EXPECT_EQ(seen,
            (std::vector<std::string>{"before:held:saving", "after:free"}));
  // The data path was created.
  EXPECT_TRUE(db->FileSystem()->DirectoryExists("\\05\\"));
  EXPECT_NE(Stored(*db->FileSystem(), "\\05\\T"), "<missing>");
  // A failing save releases the lock and the flag and skips AfterSave.
  seen.clear();
  t->SetDefaultFormat(nullptr);
  EXPECT_THROW(db->Save(true), platform::Exception);
  EXPECT_EQ(seen, (std::vector<std::string>{"before:held:saving"}));
  EXPECT_FALSE(db->Saving());
  EXPECT_TRUE(db->LockFreeElsewhere());
}

TEST_F(CfsDatabaseTest, SingleTableOperations) {
  auto db = Db();
  auto t = Table("T", {"a", "b"});
  // No container: Boolean operations are false, the others raise.
  EXPECT_FALSE(db->Save(true));
  EXPECT_FALSE(db->SaveTable(t.get()));
  EXPECT_FALSE(db->LoadTable(t.get()));
  EXPECT_FALSE(db->DeleteTable("T"));
  EXPECT_THROW(db->LoadProfile(), platform::Exception);
  EXPECT_THROW(db->SaveProfile(), platform::Exception);
  platform::TMemoryStream m;
  EXPECT_THROW(db->ReadStreamData("x", &m), platform::Exception);
  EXPECT_THROW(db->WriteStreamData("x", &m), platform::Exception);

  db->Open(kFile);
  db->SetDataPath("\\01\\");
  // A closed table or one without format is not saved.
  auto closed = Table("C", {"c"});
  closed->Close();
  EXPECT_FALSE(db->SaveTable(closed.get()));
  EXPECT_FALSE(db->SaveTableByName("C", closed.get()));
  auto no_format = Table("N", {"n"});
  no_format->SetDefaultFormat(nullptr);
  EXPECT_FALSE(db->SaveTable(no_format.get()));
  EXPECT_EQ(Stored(*db->FileSystem(), "\\01\\N"), "<missing>");

  ASSERT_TRUE(db->SaveTable(t.get()));
  ASSERT_TRUE(db->SaveTableByName("Copy", t.get()));
  auto u = Bound("Copy", nullptr);
  EXPECT_TRUE(db->LoadTable(u.get()));
  EXPECT_EQ(Rows(*u), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(u->Active());
  // A missing table: false, the table unchanged.
  auto v = Table("Nope", {"keep"});
  EXPECT_FALSE(db->LoadTable(v.get()));
  EXPECT_EQ(Rows(*v), (std::vector<std::string>{"keep"}));
  // Bytes that are no table: false.
  platform::TMemoryStream junk(std::string("not a table at all"));
  db->WriteStreamData("Junk", &junk);
  EXPECT_FALSE(db->LoadTableByName("Junk", v.get()));
  // Delete.
  EXPECT_TRUE(db->DeleteTable("Copy"));
  EXPECT_FALSE(db->DeleteTable("Copy"));
  EXPECT_FALSE(db->TableExists("Copy"));
  EXPECT_FALSE(db->LoadTableByName("Copy", u.get()));
}

TEST_F(CfsDatabaseTest, TableExistsFindsWhatTheLoadsRead) {
  auto db = Db();
  auto t = Table("T", {"a"});
  EXPECT_FALSE(db->TableExists("T"));  // no container
  db->Open(kFile);
  db->SetDataPath("\\01\\");
  EXPECT_FALSE(db->TableExists("T"));  // no such data path yet
  ASSERT_TRUE(db->SaveTable(t.get()));
  EXPECT_TRUE(db->TableExists("T"));
  EXPECT_FALSE(db->TableExists("U"));
  EXPECT_FALSE(db->TableExists(""));
  // Another data path does not see the table.
  db->SetDataPath("\\02\\");
  ASSERT_TRUE(db->SaveTableByName("X", t.get()));
  EXPECT_FALSE(db->TableExists("T"));
  db->SetDataPath("\\01\\");
  EXPECT_TRUE(db->TableExists("T"));
  ASSERT_TRUE(db->DeleteTable("T"));
  EXPECT_FALSE(db->TableExists("T"));
}

// A container file past the read limit is refused with a clear error
// before its bytes are taken; the targets keep what they held.
TEST_F(CfsDatabaseTest, FilesPastTheReadLimitAreRefused) {
  auto db = Db();
  db->Open(kFile);
  platform::TMemoryStream ten(std::string("0123456789"));
  db->WriteStreamData("S", &ten);
  auto t = Table("T", {"a"});
  ASSERT_TRUE(db->SaveTable(t.get()));
  const int64_t table_size =
      static_cast<int64_t>(Stored(*db->FileSystem(), "\\T").size());
  db->SetProfileText("[A]\r\nB=C\r\n");
  db->SaveProfile();

  db->SetMaxStoredFileSize(10);
  platform::TMemoryStream got(std::string("previous"));
  db->ReadStreamData("S", &got);
  EXPECT_EQ(got.Bytes(), "0123456789");
  db->SetMaxStoredFileSize(9);
  try {
    db->ReadStreamData("S", &got);
    ADD_FAILURE() << "no error";
  } catch (const platform::Exception& e) {
    EXPECT_EQ(std::string(e.what()), std::string(kStoredFileTooLarge) + "S");
  }
  EXPECT_EQ(got.Bytes(), "0123456789");
  db->SetProfileText("[K]\r\nV=1\r\n");
  const std::string kept = db->GetProfileText();
  EXPECT_THROW(db->LoadProfile(), platform::Exception);
  EXPECT_EQ(db->GetProfileText(), kept);
  db->SetMaxStoredFileSize(table_size - 1);
  auto u = Table("T", {"mine"});
  EXPECT_FALSE(db->LoadTable(u.get()));
  EXPECT_EQ(Rows(*u), (std::vector<std::string>{"mine"}));
  db->SetMaxStoredFileSize(table_size);
  EXPECT_TRUE(db->LoadTable(u.get()));
  EXPECT_EQ(Rows(*u), (std::vector<std::string>{"a"}));
}

// A container file of which a page cannot be read (its page header names
// no known coding) is never taken as shorter than it is: the read raises,
// naming the file, and the target keeps what it held.
TEST_F(CfsDatabaseTest, FileWithAnUnreadablePageIsRefused) {
  const std::string text = "[A]\r\nB=" + std::string(9000, 'v') + "\r\n\r\n";
  {
    auto db = Db();
    db->Open(kFile);
    platform::TMemoryStream data(text);
    db->WriteStreamData("S", &data);
    db->SetProfileText(text);
    db->SaveProfile();
  }
  const std::vector<std::pair<const char*, std::function<void(TcfsDatabase&)>>>
      reads = {{"S",
                [](TcfsDatabase& db) {
                  platform::TMemoryStream got(std::string("previous"));
                  try {
                    db.ReadStreamData("S", &got);
                    ADD_FAILURE() << "no error";
                  } catch (const platform::Exception& e) {
                    EXPECT_EQ(std::string(e.what()),
                              std::string(kReadFailed) + "S");
                  }
                  EXPECT_TRUE(got.Bytes() == "previous");
                }},
               {"PROFILE.INI", [](TcfsDatabase& db) {
                  db.SetProfileText("[K]\r\nV=1\r\n");
                  const std::string kept = db.GetProfileText();
                  try {
                    db.LoadProfile();
                    ADD_FAILURE() << "no error";
                  } catch (const platform::Exception& e) {
                    EXPECT_EQ(std::string(e.what()),
                              std::string(kReadFailed) + "PROFILE.INI");
                  }
                  EXPECT_TRUE(db.GetProfileText() == kept);
                }}};
  const std::string whole = memory_.FileContents(kFile).value();
  for (const auto& [name, read] : reads) {
    SCOPED_TRACE(name);
    int32_t page = 0;
    {
      TContainerFileSystem fs(&memory_, kFile, kModeRead);
      const TDIRManager& dir = fs.Directory();
      page = fs.PageMaps()
                 .GetMaps(dir.ReadItem(dir.FindPath(std::string("\\") + name)))
                 .data_pages.at(1);
    }
    std::string damaged = whole;
    damaged[kPartHeaderSize + size_t(page) * 4096 + kPgEncryptionOffset] = 7;
    ASSERT_TRUE(memory_.SetFileContents(kFile, damaged).ok());
    auto db = Db();
    db->Open(kFile);
    read(*db);
  }
}

// A data path that the container cannot enter (an empty name in it) raises
// its own error on every save, and nothing is written.
TEST_F(CfsDatabaseTest, DataPathThatCannotBeMadeRaises) {
  auto db = Db();
  db->Open(kFile);
  platform::TMemoryStream m(std::string("x"));
  db->WriteStreamData("F", &m);
  db->SetDataPath("\\\\x\\");
  const std::string expected = std::string(kCreateFolderFailed) + "\\\\x\\";
  auto t = Table("T", {"a"}, db.get());
  const std::vector<std::pair<const char*, std::function<void()>>> saves = {
      {"Save", [&] { (void)db->Save(true); }},
      {"SaveTable", [&] { (void)db->SaveTable(t.get()); }},
      {"SaveProfile", [&] { db->SaveProfile(); }}};
  for (const auto& [name, save] : saves) {
    SCOPED_TRACE(name);
    try {
      save();
      ADD_FAILURE() << "no error";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(std::string(e.what()), expected);
    }
  }
  EXPECT_EQ(Stored(*db->FileSystem(), "\\F"), "x");
  for (const char* name : {"\\T", "\\S", "\\PROFILE.INI"})
    EXPECT_FALSE(db->FileSystem()->FileExists(name)) << name;
}

// Names of every length up to the cut (259) and past it: a second write
// reads back the second bytes, and only the one file is left in the
// folder. The container cuts longer names, so the name past the cut and
// its first 259 characters are the same stream.
TEST_F(CfsDatabaseTest, SecondWriteOfAnyNameLengthReadsBack) {
  for (const size_t length :
       {size_t{1}, size_t{8}, size_t{250}, size_t{253}, size_t{254},
        size_t{255}, size_t{256}, size_t{257}, size_t{258}, size_t{259},
        size_t{260}, size_t{264}, size_t{300}}) {
    SCOPED_TRACE(length);
    (void)memory_.DeleteFile(kFile);
    auto db = Db();
    db->Open(kFile);
    db->SetDataPath("\\01\\");
    ASSERT_TRUE(db->Save(false));  // makes the folder
    const std::string name(length, 'n');
    const std::string stored = name.substr(0, 259);
    // A stream.
    for (const char* bytes : {"first", "second", "third"}) {
      platform::TMemoryStream data{std::string(bytes)};
      db->WriteStreamData(name, &data);
      platform::TMemoryStream got;
      db->ReadStreamData(name, &got);
      EXPECT_EQ(got.Bytes(), bytes);
      EXPECT_EQ(Stored(*db->FileSystem(), "\\01\\" + stored), bytes);
    }
    // A table.
    for (const std::vector<std::string>& rows :
         {std::vector<std::string>{"a"}, std::vector<std::string>{"b", "c"}}) {
      auto t = Table("T", rows);
      ASSERT_TRUE(db->SaveTableByName(name + "T", t.get()));
      auto u = Bound("U", nullptr);
      ASSERT_TRUE(db->LoadTableByName(name + "T", u.get()));
      EXPECT_EQ(Rows(*u), rows);
    }
    // Nothing else is in the folder: the stream and the table (one entry
    // when their cut names meet).
    const int32_t folder = db->FileSystem()->Directory().FindPath("\\01");
    int32_t children = 0;
    const TDIRArray& items = db->FileSystem()->Directory().Array();
    for (int32_t i = 0; i < items.ItemCount(); ++i) {
      const TDirEntry& e = items.ReadItem(i);
      if (!e.Deleted() && e.ParentID() == folder) ++children;
    }
    EXPECT_EQ(children, length >= 259 ? 1 : 2);
  }
}

// A replace of a name of any length that fails at any write (once, or from
// then on as in a crash) leaves the stream there with its old or its new
// bytes, never without it.
TEST_F(CfsDatabaseTest, FailedReplaceNeverDeletesTheStream) {
  const std::string old_bytes(5000, 'o');
  const std::string new_bytes(6000, 'N');
  for (const size_t length : {size_t{4}, size_t{257}, size_t{259}}) {
    const std::string name(length, 's');
    {
      (void)memory_.DeleteFile(kFile);
      auto db = Db();
      db->Open(kFile);
      platform::TMemoryStream data(old_bytes);
      db->WriteStreamData(name, &data);
    }
    const std::string image = memory_.FileContents(kFile).value();
    for (const FaultMode mode : {FaultMode::kOnce, FaultMode::kFromThenOn}) {
      bool succeeded = false;
      for (int n = 1; n < 60 && !succeeded; ++n) {
        SCOPED_TRACE(testing::Message()
                     << "length " << length << " mode "
                     << static_cast<int>(mode) << " write " << n);
        ASSERT_TRUE(memory_.DeleteFile(kFile).ok());
        ASSERT_TRUE(platform::ReplaceFileContents(&memory_, kFile, image).ok());
        test_support::FaultInjectionEnv faults(&memory_);
        {
          auto db = Db(&faults);
          db->Open(kFile);
          faults.FailNth(FaultKind::kWrite, n, mode);
          platform::TMemoryStream data(new_bytes);
          try {
            db->WriteStreamData(name, &data);
            succeeded = true;
          } catch (const std::exception&) {
          }
          faults.ClearAll();
        }
        auto db = Db();
        db->Open(kFile);
        platform::TMemoryStream got(std::string("<missing>"));
        db->ReadStreamData(name, &got);
        if (succeeded) {
          EXPECT_TRUE(got.Bytes() == new_bytes);
        } else {
          EXPECT_TRUE(got.Bytes() == old_bytes || got.Bytes() == new_bytes)
              << got.Bytes().substr(0, 20);
        }
      }
      EXPECT_TRUE(succeeded);
    }
  }
}

// Every name a caller stores is its own stream: "T.~old" or "T.~new" is not
// a version of "T", and writing "U" leaves "U.~old" and "U.~new" alone.
TEST_F(CfsDatabaseTest, NamesEndingLikeTemporariesAreStreamsOfTheirOwn) {
  auto db = Db();
  db->Open(kFile);
  db->SetDataPath("\\01\\");
  auto t = Table("X", {"kept"});
  ASSERT_TRUE(db->SaveTableByName("T.~old", t.get()));
  platform::TMemoryStream other(std::string("other"));
  db->WriteStreamData("S.~new", &other);
  EXPECT_FALSE(db->TableExists("T"));
  EXPECT_FALSE(db->TableExists("S"));
  auto r = Bound("T", nullptr);
  EXPECT_FALSE(db->LoadTableByName("T", r.get()));
  EXPECT_FALSE(r->Active());
  platform::TMemoryStream got(std::string("previous"));
  db->ReadStreamData("S", &got);
  EXPECT_EQ(got.Bytes(), "previous");
  // Load-all does not take them for the attached table T.
  auto bound = Table("T", {"mine"}, db.get());
  ASSERT_TRUE(db->Load());
  EXPECT_EQ(Rows(*bound), (std::vector<std::string>{"mine"}));
  bound->SetDatabase(nullptr);
  EXPECT_FALSE(db->DeleteTable("T"));
  EXPECT_FALSE(db->DeleteTable("S"));
  EXPECT_TRUE(db->TableExists("T.~old"));

  platform::TMemoryStream u_old(std::string("u old")),
      u_new(std::string("u new"));
  db->WriteStreamData("U.~old", &u_old);
  db->WriteStreamData("U.~new", &u_new);
  for (const char* bytes : {"one", "two"}) {
    platform::TMemoryStream u{std::string(bytes)};
    db->WriteStreamData("U", &u);
    EXPECT_EQ(Stored(*db->FileSystem(), "\\01\\U"), bytes);
  }
  ASSERT_TRUE(db->DeleteTable("U"));
  EXPECT_EQ(Stored(*db->FileSystem(), "\\01\\U.~old"), "u old");
  EXPECT_EQ(Stored(*db->FileSystem(), "\\01\\U.~new"), "u new");
  EXPECT_EQ(Stored(*db->FileSystem(), "\\01\\S.~new"), "other");
  auto again = Bound("T.~old", nullptr);
  ASSERT_TRUE(db->LoadTable(again.get()));
  EXPECT_EQ(Rows(*again), (std::vector<std::string>{"kept"}));
}

// WriteStreamData makes no folder: into a missing DataPath (or a missing
// folder of the name) the file cannot be created. Save and SaveProfile
// still make DataPath.
TEST_F(CfsDatabaseTest, WriteStreamDataMakesNoFolder) {
  auto db = Db();
  db->Open(kFile);
  auto& fs = *db->FileSystem();
  platform::TMemoryStream m(std::string("x"));
  struct Case {
    const char* data_path;
    const char* name;
    const char* shown;  // the file that cannot be created
    const char* folder;
  } cases[] = {{"\\sub\\", "S", "\\sub\\S", "\\sub"},
               {"\\a\\b\\", "S", "\\a\\b\\S", "\\a"},
               {"\\", "dir\\S", "dir\\S", "\\dir"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    db->SetDataPath(c.data_path);
    try {
      db->WriteStreamData(c.name, &m);
      ADD_FAILURE() << "no error";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("TCFSUserFileStream.Create - unable to open file "
                            "\"") +
                    c.shown + "\"");
    }
    EXPECT_FALSE(fs.FileExists(c.folder));
  }
  EXPECT_EQ(fs.Directory().Array().LiveCount(), 0);
  // Save and SaveProfile make the folder; the stream can be written then.
  db->SetDataPath("\\p1\\");
  db->SaveProfile();
  EXPECT_TRUE(fs.DirectoryExists("\\p1"));
  db->SetDataPath("\\p2\\");
  ASSERT_TRUE(db->Save(false));
  EXPECT_TRUE(fs.DirectoryExists("\\p2"));
  db->WriteStreamData("S", &m);
  EXPECT_EQ(Stored(fs, "\\p2\\S"), "x");
}

TEST_F(CfsDatabaseTest, ProfileRoundTrip) {
  auto db = Db();
  db->Open(kFile);
  db->SetDataPath("\\00\\");
  db->Profile().WriteString("FILEINFO", "VERSION", "130");
  EXPECT_TRUE(db->Profile().Modified());
  db->SaveProfile();
  EXPECT_FALSE(db->Profile().Modified());
  EXPECT_EQ(Stored(*db->FileSystem(), "\\00\\PROFILE.INI"),
            "[FILEINFO]\r\nVERSION=130\r\n\r\n");
  db->SetProfileText("");
  db->LoadProfile();
  EXPECT_EQ(db->Profile().ReadString("FILEINFO", "VERSION", ""), "130");
  // A data path without the file leaves the ini as it was.
  db->SetDataPath("\\01\\");
  db->LoadProfile();
  EXPECT_EQ(db->GetProfileText(), "[FILEINFO]\r\nVERSION=130\r\n\r\n");
  // Save-all writes the ini only when modified.
  ASSERT_TRUE(db->Save(true));
  EXPECT_EQ(Stored(*db->FileSystem(), "\\01\\PROFILE.INI"), "<missing>");
  db->Profile().WriteString("A", "B", "C");
  ASSERT_TRUE(db->Save(true));
  EXPECT_NE(Stored(*db->FileSystem(), "\\01\\PROFILE.INI"), "<missing>");
  EXPECT_FALSE(db->Profile().Modified());
}

TEST_F(CfsDatabaseTest, StreamData) {
  auto db = Db();
  db->Open(kFile);
  EXPECT_THROW(db->ReadStreamData("x", nullptr), platform::Exception);
  try {
    db->ReadStreamData("x", nullptr);
  } catch (const platform::Exception& e) {
    EXPECT_STREQ(e.what(), "ReadStream: Stream");
  }
  {
    TcfsStreamData script(db.get(), "Script.txt");
    script.Load();  // missing: stays empty, Loaded all the same
    EXPECT_TRUE(script.Loaded());
    EXPECT_EQ(script.Size(), 0);
    script.WriteBuffer("abc", 3);
    script.SetModified(true);
    script.Save();
    EXPECT_FALSE(script.Modified());
    EXPECT_EQ(script.Position(), 3);
  }
  EXPECT_EQ(Stored(*db->FileSystem(), "\\Script.txt"), "abc");
  platform::TMemoryStream m(std::string("previous"));
  db->ReadStreamData("missing", &m);
  EXPECT_EQ(m.Bytes(), "previous");
  db->ReadStreamData("Script.txt", &m);
  EXPECT_EQ(m.Bytes(), "abc");
  EXPECT_EQ(m.Position(), 0);

  // Save-all writes loaded stream data (all, or only modified ones).
  TcfsStreamData loaded(db.get(), "L");
  TcfsStreamData unloaded(db.get(), "U");
  loaded.SetLoaded(true);
  loaded.WriteBuffer("1", 1);
  unloaded.WriteBuffer("2", 1);
  ASSERT_TRUE(db->Save(false));
  EXPECT_EQ(Stored(*db->FileSystem(), "\\L"), "<missing>");
  loaded.SetModified(true);
  ASSERT_TRUE(db->Save(false));
  EXPECT_EQ(Stored(*db->FileSystem(), "\\L"), "1");
  EXPECT_FALSE(loaded.Modified());
  EXPECT_EQ(Stored(*db->FileSystem(), "\\U"), "<missing>");
  // Load-all fills stream data present in the folder.
  TcfsStreamData again(db.get(), "L");
  ASSERT_TRUE(db->Load());
  EXPECT_TRUE(again.Loaded());
  EXPECT_EQ(again.Bytes(), "1");
}

// ---------------------------------------------------------------------------
// Faults

// A write that fails at any point (once, or from then on as in a crash)
// leaves the stored table whole: the database and the file opened again
// hold the old or the new table, never a part of one; a save reported as
// done holds the new one. The new table is stored with the container's
// default compression `compression`.
void CfsDatabaseTest::CheckFailedSavesLeaveWholeTables(uint8_t compression) {
  std::vector<std::string> old_rows, new_rows;
  for (int i = 0; i < 300; ++i) old_rows.push_back("old" + std::to_string(i));
  for (int i = 0; i < 1000; ++i) new_rows.push_back("new" + std::to_string(i));
  Seed("\\", {{"T", old_rows}}, "[A]\r\nB=C\r\n");
  const std::string image = memory_.FileContents(kFile).value();
  for (const FaultMode mode : {FaultMode::kOnce, FaultMode::kFromThenOn}) {
    bool succeeded = false;
    int failures = 0;
    int attempts = 0;
    for (int n = 1; n < 400 && !succeeded; ++n) {
      ++attempts;
      SCOPED_TRACE(testing::Message()
                   << "mode " << static_cast<int>(mode) << " write " << n);
      ASSERT_TRUE(memory_.DeleteFile(kFile).ok());
      ASSERT_TRUE(platform::ReplaceFileContents(&memory_, kFile, image).ok());
      test_support::FaultInjectionEnv faults(&memory_);
      auto check = [&](TcfsDatabase& db) {
        auto u = Bound("T", nullptr);
        ASSERT_TRUE(db.LoadTable(u.get()));
        const std::vector<std::string> rows = Rows(*u);
        EXPECT_TRUE(rows == old_rows || rows == new_rows);
        if (succeeded) {
          EXPECT_EQ(rows, new_rows);
        }
      };
      {
        auto db = Db(&faults);
        db->Open(kFile);
        db->FileSystem()->SetDefaultCompression(compression);
        auto t = Table("T", new_rows);
        faults.FailNth(FaultKind::kWrite, n, mode);
        try {
          succeeded = db->SaveTable(t.get());
        } catch (const std::exception&) {
          succeeded = false;
          ++failures;
        }
        if (mode == FaultMode::kOnce) check(*db);
        faults.ClearAll();
      }
      auto db = Db();
      db->Open(kFile);
      check(*db);
      // The rest of the container is untouched.
      db->LoadProfile();
      EXPECT_EQ(db->Profile().ReadString("A", "B", ""), "C");
    }
    EXPECT_TRUE(succeeded);
    // Every write of the save failed in turn (seven of them or more: whole
    // pages that follow one another go out in one write), and each such
    // failure failed the save.
    EXPECT_GT(failures, 5);
    EXPECT_EQ(failures, attempts - 1);
  }
}

TEST_F(CfsDatabaseTest, FailedSaveNeverLeavesAHalfWrittenTable) {
  CheckFailedSavesLeaveWholeTables(0);
}

// A compressed stream packs its last block when it is flushed: a failure
// there fails the save too.
TEST_F(CfsDatabaseTest, FailedCompressedSaveNeverLeavesAHalfWrittenTable) {
  for (const uint8_t compression : {1, 7}) {
    SCOPED_TRACE(static_cast<int>(compression));
    CheckFailedSavesLeaveWholeTables(compression);
  }
}

}  // namespace
}  // namespace container
