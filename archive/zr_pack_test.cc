#include "archive/zr_pack.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "archive/internal/archive_fixture_test_support.h"
#include "archive/messages.h"
#include "archive/zip_format.h"
#include "platform/base/little_endian.h"
#include "testing/byte_builder.h"
#include "testing/disk_files.h"
#include "testing/fault_injection_env.h"
#include "testing/forwarding_env.h"
#include "testing/matchers.h"
#include "testing/memory_env.h"

namespace archive {
namespace {

constexpr char kPath[] = "/data/project.vhmx";

using fixture::Pseudo;
using fixture::Text;

class ZrPackTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.CreateDirectories("/data").ok()); }
  std::unique_ptr<TZRPack> Pack(platform::Env* env = nullptr) {
    auto p = std::make_unique<TZRPack>(nullptr, env ? env : &env_);
    p->SetZipName(kPath);
    p->SetRelativePaths(true);
    p->SetRootDir("");
    return p;
  }
  int32_t Add(TZRPack& p, const std::string& name, const std::string& bytes) {
    platform::TMemoryStream s(bytes);
    return p.AddStreamEntry(&s, name);
  }
  std::string Read(const std::string& name, const std::string& password = "",
                   int32_t* done = nullptr) {
    TZRUnPack r(nullptr, &env_);
    r.SetZipName(kPath);
    r.SetPassword(password);
    platform::TMemoryStream out;
    const int32_t n = r.ExtractToStream(&out, name);
    if (done) *done = n;
    return std::string(out.Bytes());
  }
  std::vector<std::string> Names() {
    TZRUnPack r(nullptr, &env_);
    r.SetZipName(kPath);
    r.ReadDirectory();
    std::vector<std::string> out;
    for (int i = 0; i < r.EntryCount(); ++i) out.push_back(r.EntryFullName(i));
    return out;
  }
  std::string Bytes() { return *env_.FileContents(kPath); }
  test_support::MemoryEnv env_;
};

TEST_F(ZrPackTest, RoundTripOfMethodsAndPasswords) {
  struct Case {
    const char* name;
    std::string bytes;
    int32_t level;
    const char* password;
    uint16_t want_method;
    int16_t want_flags;
  } cases[] = {
      {"\\00\\STORED.DAT", Text(5000), 0, "", 0, 0},
      {"\\00\\DEFLATED.DAT", Text(100000), 6, "", 8, 0},
      {"\\00\\LEVEL9.DAT", Text(20000), 9, "", 8, 2},
      {"\\00\\LEVEL1.DAT", Text(20000), 1, "", 8, 4},
      {"\\00\\NOISE.DAT", Pseudo(3000, 7), 6, "", 0, 0},
      {"\\00\\BIGNOISE.DAT", Pseudo(70000, 9), 6, "", 8, 0},
      {"\\00\\EMPTY.DAT", "", 6, "", 0, 0},
      {"\\00\\ENC_DEFLATED.DAT", Text(40000), 6, "qpwnrv#(*%7315", 8, 1},
      {"\\00\\ENC_STORED.DAT", Text(700), 0, "qpwnrv#(*%7315", 0, 1},
      {"\\00\\ENC_EMPTY.DAT", "", 6, "qpwnrv#(*%7315", 0, 1},
      {"PROFILE.INI", "[FILEINFO]\r\nVERSION=17.00\r\n", 6, "", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = Pack();
    p->SetPackLevel(c.level);
    p->SetPassword(c.password);
    EXPECT_EQ(Add(*p, c.name, c.bytes), 1);
  }
  TZRUnPack r(nullptr, &env_);
  r.SetZipName(kPath);
  r.ReadDirectory();
  ASSERT_EQ(r.EntryCount(), static_cast<int32_t>(std::size(cases)));
  for (int i = 0; i < r.EntryCount(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const TZipHeaderInfo& e = r.Entry(i);
    EXPECT_EQ(e.CompressionMethod, c.want_method);
    EXPECT_EQ(e.Flags, c.want_flags);
    EXPECT_EQ(e.UncompressedSize, static_cast<int32_t>(c.bytes.size()));
    EXPECT_EQ(e.Crc32, fixture::Crc(c.bytes));
    if (c.want_method == 0) {
      EXPECT_EQ(e.CompressedSize, static_cast<int32_t>(c.bytes.size()) +
                                      (c.want_flags & 1 ? 12 : 0));
    }
    if (c.level == 0) {
      EXPECT_EQ(e.InternalAttributes, 0);
    }
    EXPECT_EQ(e.CentralExtraLength, 0);
    EXPECT_EQ(e.VersionMadeBy, 20);
    std::string name = c.name;
    if (name[0] == '\\') name = name.substr(1);
    EXPECT_EQ(e.FullName(), name);
    int32_t done = 0;
    EXPECT_EQ(Read(name, c.password, &done), c.bytes);
    EXPECT_EQ(done, 1);
  }
  // Text is flagged as text by the deflater's file-type rule, noise as binary.
  EXPECT_EQ(r.Entry(1).InternalAttributes, 1);
  EXPECT_EQ(r.Entry(5).InternalAttributes, 0);
  // Without the password the encrypted entries give nothing.
  int32_t done = 0;
  EXPECT_EQ(Read("00\\ENC_DEFLATED.DAT", "", &done), "");
  EXPECT_EQ(done, 0);
}

TEST_F(ZrPackTest, DeflatedBytesMatchPythonZlib) {
  // Python: zlib.compressobj(6, zlib.DEFLATED, -15) over "abc" * 100.
  std::string abc;
  for (int i = 0; i < 100; ++i) abc += "abc";
  auto p = Pack();
  ASSERT_EQ(Add(*p, "ABC.TXT", abc), 1);
  const std::string bytes = Bytes();
  // One entry: header (30) + name (7) + data.
  EXPECT_EQ(test_support::ToHex(bytes.substr(37, 9)),
            test_support::ToHex(test_support::ParseHex("4b4c4a4e1c45c42100")));
  EXPECT_EQ(
      platform::LoadLe32(reinterpret_cast<const uint8_t*>(bytes.data()) + 14),
      kLocalSignature);
}

TEST_F(ZrPackTest, StoredNamesAndLayout) {
  auto p = Pack();
  ASSERT_EQ(Add(*p, "F\\N", "x"), 1);
  ASSERT_EQ(Add(*p, "PROFILE.INI", "y"), 1);
  EXPECT_EQ(Names(), (std::vector<std::string>{"F\\N", "PROFILE.INI"}));
  const std::string bytes = Bytes();
  EXPECT_NE(bytes.find("F/N"), std::string::npos);
  EXPECT_EQ(bytes.find("F\\N"), std::string::npos);
  // Without StorePaths no folder is stored.
  test_support::MemoryEnv other;
  TZRPack flat(nullptr, &other);
  flat.SetZipName("/a.vkz");
  platform::TMemoryStream s(std::string("z"));
  ASSERT_EQ(flat.AddStreamEntry(&s, "\\17\\ST_X"), 1);
  EXPECT_EQ(flat.EntryFullName(0), "ST_X");
}

// Names are code page 936 text. A name ending in 乗 (81 5C) is a file, not
// a folder entry; its trail byte is neither written as "/" nor taken for a
// separator when the name is split; trail bytes that are ASCII letters
// keep two names apart that differ only there.
TEST_F(ZrPackTest, DoubleByteNames) {
  const std::string jo = "\x81\x5c";  // 乗
  struct Case {
    std::string name;       // as added
    std::string stored;     // bytes in the headers
    std::string directory;  // as read back
    std::string file_name;
    std::string data;
  } cases[] = {
      {"\\00\\" + jo, "00/" + jo, "00\\", jo, "one"},
      {"\\00\\" + jo + "X", "00/" + jo + "X", "00\\", jo + "X", "two"},
      {"\\" + jo + "\\T", jo + "/T", jo + "\\", "T", "three"},
      {"\\00\\\x81\x41", "00/\x81\x41", "00\\", "\x81\x41", "upper trail"},
      {"\\00\\\x81\x61", "00/\x81\x61", "00\\", "\x81\x61", "lower trail"},
  };
  auto p = Pack();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(Add(*p, c.name, c.data), 1);
  }
  TZRUnPack r(nullptr, &env_);
  r.SetZipName(kPath);
  r.ReadDirectory();
  ASSERT_EQ(r.EntryCount(), static_cast<int32_t>(std::size(cases)));
  const std::string bytes = Bytes();
  for (int i = 0; i < r.EntryCount(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(r.EntryPath(i), c.directory);
    EXPECT_EQ(r.EntryName(i), c.file_name);
    EXPECT_EQ(r.Entry(i).UncompressedSize, static_cast<int32_t>(c.data.size()));
    EXPECT_NE(bytes.find(c.stored), std::string::npos);
    platform::TMemoryStream out;
    EXPECT_EQ(r.ExtractIndexToStream(&out, i), 1);
    EXPECT_EQ(std::string(out.Bytes()), c.data);
  }
  // Replacing finds the entry by its double-byte name.
  EXPECT_EQ(Add(*p, "\\00\\" + jo, "one again"), 1);
  EXPECT_EQ(Names().size(), std::size(cases));
  EXPECT_EQ(Read("00\\" + jo), "one again");
}

TEST_F(ZrPackTest, ReplaceKeepsOrderAndNewNamesAppend) {
  auto p = Pack();
  Add(*p, "\\00\\A", "a1");
  Add(*p, "\\00\\B", "b1");
  Add(*p, "\\00\\C", "c1");
  std::vector<int32_t> updated;
  p->OnUpdate = [&](TObject*, TUpdateAction action, int32_t index) {
    EXPECT_EQ(action, TUpdateAction::uaReplacing);
    updated.push_back(index);
  };
  EXPECT_EQ(Add(*p, "\\00\\b", "b2 replaced"), 1);
  EXPECT_EQ(updated, std::vector<int32_t>{1});
  EXPECT_EQ(Names(), (std::vector<std::string>{"00\\A", "00\\b", "00\\C"}));
  EXPECT_EQ(Read("00\\B"), "b2 replaced");
  EXPECT_EQ(Read("00\\A"), "a1");
  Add(*p, "\\00\\D", "d1");
  EXPECT_EQ(Names(),
            (std::vector<std::string>{"00\\A", "00\\b", "00\\C", "00\\D"}));
  // Blank names and missing streams write nothing.
  EXPECT_EQ(Add(*p, "  ", "z"), 0);
  EXPECT_EQ(p->AddStreamEntry(nullptr, "X"), 0);
}

TEST_F(ZrPackTest, EncryptedEntriesAreCarriedOverWithoutThePassword) {
  auto p = Pack();
  p->SetPassword("pw");
  Add(*p, "SECRET", Text(3000));
  auto q = Pack();  // no password
  Add(*q, "OPEN", "open");
  EXPECT_EQ(Read("SECRET", "pw"), Text(3000));
  EXPECT_EQ(Read("OPEN", "pw"), "open");
}

TEST_F(ZrPackTest, RenameAndRewrite) {
  auto p = Pack();
  Add(*p, "\\00\\OLD", "data");
  const std::string before = Bytes();
  p->SetEntryName(0, "OLD");  // identical: nothing to write
  EXPECT_FALSE(p->EndRecord().DirectoryModified);
  p->RewriteArchive();
  EXPECT_EQ(Bytes(), before);
  p->SetEntryName(0, "old");  // differs in case only: written anew
  EXPECT_TRUE(p->EndRecord().DirectoryModified);
  p->RewriteArchive();
  EXPECT_FALSE(p->EndRecord().DirectoryModified);
  EXPECT_EQ(Names(), std::vector<std::string>{"00\\old"});
  p->SetEntryName(0, "NEW_NAME");
  p->RewriteArchive();
  EXPECT_EQ(Names(), std::vector<std::string>{"00\\NEW_NAME"});
  EXPECT_EQ(Read("00\\NEW_NAME"), "data");
  EXPECT_THROW_MESSAGE(p->SetEntryName(1, "X"), platform::EListError,
                       "Index 1 is out of range");
}

TEST_F(ZrPackTest, ArchiveCommentSurvivesRewrite) {
  ASSERT_TRUE(
      env_.SetFileContents(kPath, fixture::Build({fixture::Stored("A", "1")},
                                                 "the archive comment")
                                      .bytes)
          .ok());
  auto p = Pack();
  Add(*p, "B", "2");
  TZRUnPack r(nullptr, &env_);
  r.SetZipName(kPath);
  r.ReadDirectory();
  EXPECT_EQ(r.ArchiveComment(), "the archive comment");
  EXPECT_EQ(r.EntryCount(), 2);
}

// The rewrites of an archive: an added entry, a replaced one, a renamed
// one. Afterwards the archive holds "00\\RENAMED" ("again") and "00\\B"
// ("second").
struct RewriteStep {
  const char* what;
  std::function<void(TZRPack&)> run;
};
std::vector<RewriteStep> RewriteSteps() {
  return {
      {"add",
       [](TZRPack& p) {
         platform::TMemoryStream b(std::string("second"));
         ASSERT_EQ(p.AddStreamEntry(&b, "\\00\\B"), 1);
       }},
      {"replace",
       [](TZRPack& p) {
         platform::TMemoryStream b(std::string("again"));
         ASSERT_EQ(p.AddStreamEntry(&b, "\\00\\A"), 1);
       }},
      {"rename",
       [](TZRPack& p) {
         p.ReadDirectory();
         p.SetEntryName(0, "RENAMED");
         p.RewriteArchive();
         EXPECT_EQ(p.EntryName(0), "RENAMED");
       }},
  };
}

// A writer of path on the real disk, as the database makes it.
std::unique_ptr<TZRPack> DiskPack(const std::string& path) {
  auto p = std::make_unique<TZRPack>(nullptr);
  p->SetZipName(path);
  p->SetRelativePaths(true);
  return p;
}

std::string DiskEntry(const std::string& path, const std::string& name) {
  TZRUnPack r(nullptr);
  r.SetZipName(path);
  platform::TMemoryStream out;
  if (r.ExtractToStream(&out, name) != 1) return "<none>";
  return std::string(out.Bytes());
}

std::vector<std::string> DiskChildren(const std::string& folder) {
  return platform::Env::Default()->GetChildren(folder).value();
}

// On the real disk: a new archive gets the permissions the umask gives a new
// file, and every rewrite (an added entry, a renamed entry) keeps the
// permissions the archive has.
TEST(ZrPackDiskTest, RewritesKeepTheFileMode) {
  test_support::ScratchFolder folder;
  const std::string path = folder.path() + "/project.vhm";
  for (int32_t mask : {022, 027}) {
    SCOPED_TRACE(mask);
    (void)platform::Env::Default()->DeleteFile(path);
    test_support::ScopedUmask umask(mask);
    platform::TMemoryStream a(std::string("first"));
    ASSERT_EQ(DiskPack(path)->AddStreamEntry(&a, "\\00\\A"), 1);
    EXPECT_EQ(test_support::PermissionsOf(path), 0666 & ~mask);
  }
  for (int32_t mode : {0604, 0640}) {
    for (const RewriteStep& step : RewriteSteps()) {
      SCOPED_TRACE(std::string(step.what) + " " + std::to_string(mode));
      ASSERT_TRUE(test_support::SetPermissions(path, mode));
      step.run(*DiskPack(path));
      EXPECT_EQ(test_support::PermissionsOf(path), mode);
    }
  }
}

// An archive named through a symbolic link: every rewrite writes the file
// the link leads to and leaves the link a link, and that file keeps its
// permissions, its owner and its group (the owner only where the process
// may give files away).
TEST(ZrPackDiskTest, ThroughALinkTheTargetIsRewritten) {
  test_support::ScratchFolder folder;
  const std::string store = folder.path() + "/store";
  const std::string target = store + "/project.vhm";
  const std::string link = folder.path() + "/project.vhm";
  ASSERT_TRUE(platform::Env::Default()->CreateDirectories(store).ok());
  platform::TMemoryStream a(std::string("first"));
  ASSERT_EQ(DiskPack(target)->AddStreamEntry(&a, "\\00\\A"), 1);
  ASSERT_TRUE(test_support::MakeSymbolicLink("store/project.vhm", link));
  ASSERT_TRUE(test_support::SetPermissions(target, 0640));
  const bool give_away = test_support::MayGiveFilesAway();
  if (give_away) {
    ASSERT_TRUE(test_support::SetOwner(target, 4321, 8765));
  }
  for (const RewriteStep& step : RewriteSteps()) {
    SCOPED_TRACE(step.what);
    step.run(*DiskPack(link));
    EXPECT_TRUE(test_support::IsSymbolicLink(link));
    EXPECT_EQ(test_support::PermissionsOf(target), 0640);
    if (give_away) {
      EXPECT_TRUE(test_support::HasOwner(target, 4321, 8765));
    }
    EXPECT_EQ(DiskChildren(folder.path()),
              (std::vector<std::string>{"project.vhm", "store"}));
    EXPECT_EQ(DiskChildren(store), std::vector<std::string>{"project.vhm"});
  }
  EXPECT_EQ(DiskEntry(target, "00\\RENAMED"), "again");
  EXPECT_EQ(DiskEntry(target, "00\\B"), "second");
}

TEST_F(ZrPackTest, UnreadableArchiveIsNotOverwritten) {
  const std::string junk = "not an archive at all, just text";
  ASSERT_TRUE(env_.SetFileContents(kPath, junk).ok());
  auto p = Pack();
  platform::TMemoryStream s(std::string("x"));
  EXPECT_THROW_MESSAGE(p->AddStreamEntry(&s, "A"), EIncompleteZip,
                       "Incomplete Zip File");
  EXPECT_EQ(Bytes(), junk);
  auto children = env_.GetChildren("/data");
  ASSERT_TRUE(children.ok());
  EXPECT_EQ(children->size(), 1u);
}

TEST_F(ZrPackTest, DuplicateNamesInAnArchiveCannotBeUpdated) {
  const std::string image = fixture::Build({fixture::Stored("A.DAT", "1"),
                                            fixture::Stored("a.dat", "2")})
                                .bytes;
  ASSERT_TRUE(env_.SetFileContents(kPath, image).ok());
  auto p = Pack();
  platform::TMemoryStream s(std::string("x"));
  EXPECT_THROW_MESSAGE(p->AddStreamEntry(&s, "B"), platform::EListError,
                       "Duplicate Object index");
  EXPECT_EQ(Bytes(), image);
}

TEST_F(ZrPackTest, StopNowCancels) {
  auto p = Pack();
  Add(*p, "A", "1");
  const std::string before = Bytes();
  p->OnStartZipInfo = [](TObject*, int32_t n, int64_t, TEndCentral&,
                         bool& stop) {
    EXPECT_EQ(n, 1);
    stop = true;
  };
  platform::TMemoryStream s(std::string("x"));
  EXPECT_THROW_MESSAGE(p->AddStreamEntry(&s, "B"), EUserCanceled,
                       "User canceled Zip operation.");
  EXPECT_EQ(Bytes(), before);
}

// Every write, sync, rename and open of an update is failed in turn: the run
// fails, the old archive stays byte for byte, and no temporary file remains.
TEST_F(ZrPackTest, FailuresLeaveTheOldArchiveIntact) {
  {
    auto p = Pack();
    Add(*p, "\\00\\A", Text(50000));
    Add(*p, "\\00\\B", Pseudo(2000, 3));
  }
  const std::string before = Bytes();
  for (test_support::FaultKind kind :
       {test_support::FaultKind::kWrite, test_support::FaultKind::kSync,
        test_support::FaultKind::kRename, test_support::FaultKind::kOpen,
        test_support::FaultKind::kRead}) {
    // Count the calls of one clean run on a copy.
    int64_t calls = 0;
    {
      test_support::MemoryEnv copy;
      ASSERT_TRUE(copy.SetFileContents(kPath, before).ok());
      copy.SetNowMicros(1800000000000000);
      test_support::FaultInjectionEnv counting(&copy);
      auto p = Pack(&counting);
      p->SetPassword("pw");
      Add(*p, "\\00\\B", Text(40000));
      calls = counting.CallCount(kind);
    }
    ASSERT_GT(calls, 0) << test_support::FaultKindName(kind);
    for (int64_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE(std::string(test_support::FaultKindName(kind)) + " #" +
                   std::to_string(n));
      test_support::MemoryEnv mem;
      ASSERT_TRUE(mem.SetFileContents(kPath, before).ok());
      mem.SetNowMicros(1800000000000000);
      test_support::FaultInjectionEnv faulty(&mem);
      faulty.FailNth(kind, n);
      auto p = Pack(&faulty);
      p->SetPassword("pw");
      platform::TMemoryStream s(Text(40000));
      bool threw = false;
      try {
        p->AddStreamEntry(&s, "\\00\\B");
      } catch (const platform::Exception&) {
        threw = true;
      }
      auto children = mem.GetChildren("/data");
      ASSERT_TRUE(children.ok());
      if (threw) {
        EXPECT_EQ(*mem.FileContents(kPath), before);
        EXPECT_EQ(children->size(), 1u);
      } else {
        // A failure the run could absorb (a folder sync): the new archive is
        // complete.
        EXPECT_EQ(children->size(), 1u);
        TZRUnPack r(nullptr, &mem);
        r.SetZipName(kPath);
        r.SetPassword("pw");
        platform::TMemoryStream out;
        EXPECT_EQ(r.ExtractToStream(&out, "00\\B"), 1);
        EXPECT_EQ(std::string(out.Bytes()), Text(40000));
      }
    }
  }
}

// Each file a run writes is synced once before it takes its name, and its
// folder once after: a new archive, an update of it, and a run over three
// block files.
TEST_F(ZrPackTest, EachRunSyncsEveryNewFileOnce) {
  struct Case {
    const char* what;
    bool blocks;
    int64_t syncs;
  } cases[] = {{"new archive", false, 2},
               {"update", false, 2},
               {"three blocks", true, 3 + 1}};
  test_support::FaultInjectionEnv counting(&env_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = Pack(&counting);
    if (c.blocks) {
      p->SetZipName("/data/multi.vkz");
      p->SetMultiMode(TMultiMode::mmBlocks);
      p->MultiZipInfo().FirstBlockSize = 1000;
      p->MultiZipInfo().BlockSize = 1000;
    }
    const int64_t before = counting.CallCount(test_support::FaultKind::kSync);
    ASSERT_EQ(Add(*p, "\\00\\A", Pseudo(2500, 1)), 1);
    if (c.blocks) {
      ASSERT_EQ(p->ZipName(), "/data/multi.003");
    }
    EXPECT_EQ(counting.CallCount(test_support::FaultKind::kSync) - before,
              c.syncs);
  }
}

TEST_F(ZrPackTest, FailedNewArchiveLeavesNoFile) {
  test_support::FaultInjectionEnv faulty(&env_);
  faulty.FailNth(test_support::FaultKind::kWrite, 1,
                 test_support::FaultMode::kFromThenOn);
  auto p = Pack(&faulty);
  platform::TMemoryStream s(Text(100));
  EXPECT_THROW(p->AddStreamEntry(&s, "A"), platform::Exception);
  auto children = env_.GetChildren("/data");
  EXPECT_TRUE(!children.ok() || children->empty());
}

TEST_F(ZrPackTest, NoCompressListStores) {
  auto p = Pack();
  p->NoCompressList().Add("*.zip");
  p->NoCompressList().Add("00\\keep*");
  Add(*p, "\\00\\PACKED.ZIP", Text(5000));
  Add(*p, "00\\KEEPME", Text(5000));
  Add(*p, "\\00\\OTHER", Text(5000));
  TZRUnPack r(nullptr, &env_);
  r.SetZipName(kPath);
  r.ReadDirectory();
  EXPECT_EQ(r.Entry(0).CompressionMethod, 0);
  EXPECT_EQ(r.Entry(1).CompressionMethod, 0);
  EXPECT_EQ(r.Entry(2).CompressionMethod, 8);
}

TEST_F(ZrPackTest, PathSwitches) {
  TZRPack p(nullptr, &env_);
  p.SetRelativePaths(true);
  EXPECT_TRUE(p.StorePaths());
  EXPECT_TRUE(p.Recurse());
  p.SetStorePaths(false);
  EXPECT_FALSE(p.RelativePaths());
  p.SetStoreVolumes(true);
  EXPECT_TRUE(p.StorePaths());
  p.SetPackLevel(12);
  EXPECT_EQ(p.PackLevel(), 9);
  p.SetMultiMode(TMultiMode::mmBlocks);
  EXPECT_EQ(p.MultiZipInfo().MultiMode, TMultiMode::mmBlocks);
}

}  // namespace
}  // namespace archive

namespace archive {
namespace {

// The writer's output for fixed inputs, clock and random source, checked in
// as testdata/golden.vkz. tools: testdata/check_archive.py parses that file
// independently (its own reader of the layout, Python's zlib for the raw
// deflate data, its own implementation of the traditional cipher) and
// verifies every entry's bytes and CRC. Set BL_WRITE_GOLDEN=1 to rewrite it.
TEST(ZrPackGoldenTest, MatchesTheCheckedInArchive) {
  test_support::MemoryEnv env;
  ASSERT_TRUE(env.CreateDirectories("/g").ok());
  env.SetNowMicros(1744459200000000);  // 2025-04-12 12:00:00 UTC
  env.SetRandomSeed(42);
  TZRPack p(nullptr, &env);
  p.SetZipName("/g/golden.vkz");
  p.SetRelativePaths(true);
  auto add = [&](const std::string& name, const std::string& bytes,
                 const std::string& password) {
    p.SetPassword(password);
    platform::TMemoryStream s(bytes);
    ASSERT_EQ(p.AddStreamEntry(&s, name), 1);
  };
  add("\\00\\ST_FBFX4", Text(3000), "");
  add("PROFILE.INI", "[FILEINFO]\r\nVERSION=17.00\r\n", "");
  add("\\00\\SECRET", Text(2000), "qpwnrv#(*%7315");
  add("\\00\\SECRET_STORED", "tiny", "qpwnrv#(*%7315");
  add("\\00\\NOISE", Pseudo(40000, 5), "");
  const std::string bytes = *env.FileContents("/g/golden.vkz");
  const std::string path =
      std::string(BL_SOURCE_DIR) + "/archive/testdata/golden.vkz";
  if (std::getenv("BL_WRITE_GOLDEN") != nullptr) {
    ASSERT_TRUE(
        platform::ReplaceFileContents(platform::Env::Default(), path, bytes)
            .ok());
  }
  auto golden = platform::ReadFileContents(platform::Env::Default(), path);
  ASSERT_TRUE(golden.ok());
  EXPECT_EQ(bytes.size(), golden->size());
  EXPECT_TRUE(bytes == *golden);
}

}  // namespace
}  // namespace archive

namespace archive {
namespace {

class ZrPackBlocksTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.CreateDirectories("/m").ok()); }
  // A writer of "/m/multi.vkz" in block files of 1000 bytes that stores its
  // entries.
  std::unique_ptr<TZRPack> BlockPack(platform::Env* env = nullptr) {
    auto p = std::make_unique<TZRPack>(nullptr, env ? env : &env_);
    p->SetZipName("/m/multi.vkz");
    p->SetMultiMode(TMultiMode::mmBlocks);
    p->MultiZipInfo().FirstBlockSize = 1000;
    p->MultiZipInfo().BlockSize = 1000;
    p->SetPackLevel(0);
    return p;
  }
  test_support::MemoryEnv env_;
};

TEST_F(ZrPackBlocksTest, ArchiveOverNumberedBlockFiles) {
  auto p = BlockPack();
  p->SetRelativePaths(true);
  // OnPrepareNextDisk belongs to span mode: block files do not fire it.
  int prepared = 0;
  p->OnPrepareNextDisk = [&](TObject*, int32_t) { ++prepared; };
  // Block mode writes the archive anew on every run (nothing is carried
  // over): one entry that runs over three block files.
  const std::string bytes = Pseudo(2500, 1);
  platform::TMemoryStream a(bytes);
  ASSERT_EQ(p->AddStreamEntry(&a, "\\00\\A"), 1);
  EXPECT_EQ(p->ZipName(), "/m/multi.003");
  EXPECT_EQ(prepared, 0);
  EXPECT_TRUE(env_.FileExists("/m/multi.001"));
  EXPECT_TRUE(env_.FileExists("/m/multi.002"));
  EXPECT_FALSE(env_.FileExists("/m/multi.vkz"));
  EXPECT_EQ(*env_.GetFileSize("/m/multi.001"), 1000u);
  EXPECT_EQ(*env_.GetFileSize("/m/multi.002"), 1000u);

  TZRUnPack r(nullptr, &env_);
  r.SetZipName("/m/multi.003");
  r.ReadDirectory();
  ASSERT_EQ(r.EntryCount(), 1);
  EXPECT_EQ(r.EndRecord().ThisDisk, 2);
  EXPECT_EQ(r.GetMultiMode(), TMultiMode::mmBlocks);
  platform::TMemoryStream out;
  EXPECT_EQ(r.ExtractToStream(&out, "00\\A"), 1);
  EXPECT_EQ(std::string(out.Bytes()), bytes);
}

// Every write, sync, rename, open and delete of a run over three block
// files is failed in turn: a failed run leaves the folder as it was (block
// files of an earlier archive of that name included) and no block of the
// new one; a run that goes through has written all three. (Block files used
// to be written in place: a failure deleted the one being written and left
// the blocks before it, over those of the earlier archive.)
TEST_F(ZrPackBlocksTest, FailuresLeaveNoPartOfTheBlocks) {
  const std::map<std::string, std::string> before = {
      {"multi.001", "old block 1"},
      {"multi.002", "old block 2"},
      {"multi.vkz", "old archive"}};
  const std::string bytes = Pseudo(2500, 1);
  for (test_support::FaultKind kind :
       {test_support::FaultKind::kWrite, test_support::FaultKind::kSync,
        test_support::FaultKind::kRename, test_support::FaultKind::kOpen,
        test_support::FaultKind::kDelete}) {
    for (int64_t n = 1;; ++n) {
      SCOPED_TRACE(std::string(test_support::FaultKindName(kind)) + " #" +
                   std::to_string(n));
      test_support::MemoryEnv mem;
      for (const auto& [name, text] : before)
        ASSERT_TRUE(mem.SetFileContents("/m/" + name, text).ok());
      test_support::FaultInjectionEnv faulty(&mem);
      faulty.FailNth(kind, n);
      auto p = BlockPack(&faulty);
      platform::TMemoryStream a(bytes);
      bool threw = false;
      try {
        p->AddStreamEntry(&a, "A");
      } catch (const platform::Exception&) {
        threw = true;
      }
      std::map<std::string, std::string> after;
      const std::vector<std::string> children = *mem.GetChildren("/m");
      for (const std::string& name : children) {
        // A temporary file whose deletion was the injected fault stays.
        if (kind == test_support::FaultKind::kDelete &&
            name.rfind("QVJ", 0) == 0)
          continue;
        after[name] = *mem.FileContents("/m/" + name);
      }
      if (threw && kind == test_support::FaultKind::kRename && n > 1) {
        // The blocks take their names one by one: a failed rename leaves
        // those placed before it, but nothing else.
        EXPECT_EQ(after.size(), before.size());
        EXPECT_EQ(after["multi.vkz"], "old archive");
      } else if (threw) {
        EXPECT_EQ(after, before);
      } else {
        EXPECT_EQ(after.size(), 4u);
        EXPECT_EQ(after["multi.vkz"], "old archive");
        EXPECT_EQ(p->ZipName(), "/m/multi.003");
        TZRUnPack r(nullptr, &mem);
        r.SetZipName("/m/multi.003");
        platform::TMemoryStream out;
        EXPECT_EQ(r.ExtractToStream(&out, "A"), 1);
        EXPECT_TRUE(std::string(out.Bytes()) == bytes);
      }
      if (faulty.InjectedCount(kind) == 0) break;
      ASSERT_LT(n, 200);
    }
  }
}

TEST_F(ZrPackBlocksTest, ConfigurationFileLetsTheReaderStartAtBlockOne) {
  auto p = BlockPack();
  p->MultiZipInfo().SaveZipInfoOnFirstDisk = true;
  const std::string bytes = Pseudo(1800, 3);
  platform::TMemoryStream a(bytes);
  ASSERT_EQ(p->AddStreamEntry(&a, "A"), 1);
  ASSERT_TRUE(env_.FileExists("/m/multi.zfc"));
  // Block 1 has no end record: the directory comes from the side file.
  TZRUnPack r(nullptr, &env_);
  r.SetZipName("/m/multi.001");
  r.SetIncompleteZipMode(TIncompleteZipMode::izAssumeNotAZip);
  r.ReadDirectory();
  ASSERT_EQ(r.EntryCount(), 1);
  platform::TMemoryStream out;
  EXPECT_EQ(r.ExtractIndexToStream(&out, 0), 1);
  EXPECT_EQ(std::string(out.Bytes()), bytes);
}

// Blocks after the first that hold no byte (BlockSize 0 or below): an
// entry's data that run past the first block can never be placed. The run
// fails instead of starting empty block files for ever, and leaves the
// folder as it was.
TEST_F(ZrPackBlocksTest, BlocksThatHoldNothingFailTheRun) {
  for (int32_t block_size : {0, -5}) {
    SCOPED_TRACE(block_size);
    auto p = BlockPack();
    p->MultiZipInfo().BlockSize = block_size;
    platform::TMemoryStream a(Pseudo(2500, 1));
    EXPECT_THROW_MESSAGE(p->AddStreamEntry(&a, "A"), ENotEnoughRoom,
                         "Not enough room to write archive");
    EXPECT_TRUE(env_.GetChildren("/m")->empty());
  }
}

TEST_F(ZrPackBlocksTest, SmallArchiveEndsAsOneFile) {
  TZRPack p(nullptr, &env_);
  p.SetZipName("/m/small.vkz");
  p.SetMultiMode(TMultiMode::mmBlocks);
  platform::TMemoryStream s(std::string("small"));
  ASSERT_EQ(p.AddStreamEntry(&s, "X"), 1);
  EXPECT_EQ(p.ZipName(), "/m/small.vkz");
  EXPECT_FALSE(env_.FileExists("/m/small.001"));
  TZRUnPack r(nullptr, &env_);
  r.SetZipName("/m/small.vkz");
  platform::TMemoryStream out;
  EXPECT_EQ(r.ExtractToStream(&out, "X"), 1);
  EXPECT_EQ(std::string(out.Bytes()), "small");
}

// Block files named through symbolic links, on the real disk: each block
// is written to the file its link leads to and the link stays a link; a
// block file that is replaced (through a link or not) keeps its
// permissions, owner and group. A single block takes the archive's name
// the same way.
TEST(ZrPackBlocksDiskTest, BlockFilesThroughLinksReplaceTheirTargets) {
  test_support::ScratchFolder folder;
  platform::Env* env = platform::Env::Default();
  const std::string store = folder.path() + "/store";
  ASSERT_TRUE(env->CreateDirectories(store).ok());
  const bool give_away = test_support::MayGiveFilesAway();
  // Block 1 replaces a plain file, block 2 the file its link leads to.
  const std::string replaced[] = {folder.path() + "/multi.001", store + "/two"};
  for (const std::string& file : replaced) {
    ASSERT_TRUE(platform::ReplaceFileContents(env, file, "old block").ok());
    ASSERT_TRUE(test_support::SetPermissions(file, 0604));
    if (give_away) {
      ASSERT_TRUE(test_support::SetOwner(file, 4321, 8765));
    }
  }
  ASSERT_TRUE(test_support::MakeSymbolicLink("store/two",
                                             folder.path() + "/multi.002"));
  ASSERT_TRUE(test_support::MakeSymbolicLink(store + "/multi.vkz",
                                             folder.path() + "/multi.vkz"));
  struct Case {
    const char* what;
    size_t size;
    std::string zip_name;  // in folder
    std::vector<std::string> store;
  } cases[] = {
      {"three blocks", 2500, "multi.003", {"two"}},
      {"one block", 500, "multi.vkz", {"multi.vkz", "two"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TZRPack p(nullptr);
    p.SetZipName(folder.path() + "/multi.vkz");
    p.SetMultiMode(TMultiMode::mmBlocks);
    p.MultiZipInfo().FirstBlockSize = 1000;
    p.MultiZipInfo().BlockSize = 1000;
    p.SetPackLevel(0);
    const std::string bytes = Pseudo(c.size, 1);
    platform::TMemoryStream a(bytes);
    ASSERT_EQ(p.AddStreamEntry(&a, "A"), 1);
    EXPECT_EQ(p.ZipName(), folder.path() + "/" + c.zip_name);
    EXPECT_EQ(DiskEntry(p.ZipName(), "A"), bytes);
    EXPECT_TRUE(test_support::IsSymbolicLink(folder.path() + "/multi.002"));
    EXPECT_TRUE(test_support::IsSymbolicLink(folder.path() + "/multi.vkz"));
    EXPECT_EQ(DiskChildren(folder.path()),
              (std::vector<std::string>{"multi.001", "multi.002", "multi.003",
                                        "multi.vkz", "store"}));
    EXPECT_EQ(DiskChildren(store), c.store);
    for (const std::string& file : replaced) {
      SCOPED_TRACE(file);
      EXPECT_EQ(test_support::PermissionsOf(file), 0604);
      if (give_away) {
        EXPECT_TRUE(test_support::HasOwner(file, 4321, 8765));
      }
    }
  }
}

}  // namespace
}  // namespace archive

namespace archive {
namespace {

// A memory Env whose volumes report a fixed number of free bytes, so that
// a span-mode run sees disks of that size.
class FixedSpaceEnv final : public test_support::ForwardingEnv {
 public:
  FixedSpaceEnv(test_support::MemoryEnv* base, uint64_t free)
      : ForwardingEnv(base), free_(free) {}
  Result<uint64_t> GetFreeSpace(const std::string&) override { return free_; }

 private:
  uint64_t free_;
};

class ZrPackSpanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(mem_.CreateDirectories("/m").ok());
    // An archive with one entry that a span run must not carry over.
    TZRPack old(nullptr, &mem_);
    old.SetZipName(kSpan);
    platform::TMemoryStream s(std::string("old entry"));
    ASSERT_EQ(old.AddStreamEntry(&s, "OLD"), 1);
    before_ = *mem_.FileContents(kSpan);
  }
  std::unique_ptr<TZRPack> SpanPack(uint64_t free) {
    env_ = std::make_unique<FixedSpaceEnv>(&mem_, free);
    auto p = std::make_unique<TZRPack>(nullptr, env_.get());
    p->SetZipName(kSpan);
    p->SetMultiMode(TMultiMode::mmSpan);
    p->SetPackLevel(0);
    return p;
  }
  static constexpr char kSpan[] = "/m/span.vkz";
  test_support::MemoryEnv mem_;
  std::unique_ptr<FixedSpaceEnv> env_;
  std::string before_;
};

// A span run that fits on its disk writes a new archive under the name:
// nothing is carried over, and no next disk is asked for or prepared.
TEST_F(ZrPackSpanTest, WritesANewArchive) {
  auto p = SpanPack(1 << 20);
  int prepared = 0;
  int asked = 0;
  p->OnPrepareNextDisk = [&](TObject*, int32_t) { ++prepared; };
  p->OnGetNextDisk = [&](TObject*, int32_t, std::string&) { ++asked; };
  platform::TMemoryStream s(std::string("new entry"));
  ASSERT_EQ(p->AddStreamEntry(&s, "NEW"), 1);
  EXPECT_EQ(p->ZipName(), kSpan);
  EXPECT_EQ(prepared, 0);
  EXPECT_EQ(asked, 0);
  TZRUnPack r(nullptr, &mem_);
  r.SetZipName(kSpan);
  r.ReadDirectory();
  ASSERT_EQ(r.EntryCount(), 1);
  EXPECT_EQ(r.EntryName(0), "NEW");
  EXPECT_EQ(mem_.GetChildren("/m")->size(), 1u);
}

// Over several disks: the host names each next disk, OnPrepareNextDisk
// announces it, and the set reads back disk by disk.
TEST_F(ZrPackSpanTest, RunsOverTheDisksTheHostNames) {
  auto p = SpanPack(1000);
  std::vector<int32_t> asked;
  std::vector<int32_t> prepared;
  p->OnGetNextDisk = [&](TObject*, int32_t disk, std::string& fname) {
    asked.push_back(disk);
    fname = "/m/disk" + std::to_string(disk) + ".vkz";
  };
  p->OnPrepareNextDisk = [&](TObject*, int32_t disk) {
    prepared.push_back(disk);
  };
  const std::string bytes = Pseudo(2500, 11);
  platform::TMemoryStream s(bytes);
  ASSERT_EQ(p->AddStreamEntry(&s, "BIG"), 1);
  EXPECT_EQ(asked, (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(prepared, (std::vector<int32_t>{2, 3}));
  EXPECT_EQ(p->ZipName(), "/m/disk3.vkz");
  EXPECT_EQ(*mem_.GetFileSize(kSpan), 1000u);
  EXPECT_EQ(*mem_.GetFileSize("/m/disk2.vkz"), 1000u);
  EXPECT_EQ(mem_.GetChildren("/m")->size(), 3u);

  TZRUnPack r(nullptr, &mem_);
  r.OnGetNextDisk = [&](TObject*, int32_t disk, std::string& fname) {
    fname = disk == 1 ? std::string(kSpan)
                      : "/m/disk" + std::to_string(disk) + ".vkz";
  };
  r.SetZipName("/m/disk3.vkz");
  r.ReadDirectory();
  ASSERT_EQ(r.EntryCount(), 1);
  platform::TMemoryStream out;
  EXPECT_EQ(r.ExtractIndexToStream(&out, 0), 1);
  EXPECT_TRUE(std::string(out.Bytes()) == bytes);
}

// A next disk that cannot be had ends the run cleanly: the headless host
// cancels the disk prompt, a removed handler names no disk, and a name
// that already holds a disk of the run is refused. The archive that had
// the name stays as it was, and no file is left behind.
TEST_F(ZrPackSpanTest, NoNextDiskLeavesEverythingAsItWas) {
  struct Case {
    const char* what;
    std::function<void(TZRPack&)> setup;
    std::string message;
  } cases[] = {
      {"headless prompt", [](TZRPack&) {}, "User canceled Zip operation."},
      {"no handler", [](TZRPack& p) { p.OnGetNextDisk = nullptr; },
       "User canceled Zip operation."},
      {"same name again",
       [](TZRPack& p) {
         p.OnGetNextDisk = [](TObject*, int32_t, std::string&) {};
       },
       "Cannot create file \"/m/span.vkz\". It already holds disk 1 of this "
       "archive."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = SpanPack(1000);
    c.setup(*p);
    int prepared = 0;
    p->OnPrepareNextDisk = [&](TObject*, int32_t) { ++prepared; };
    platform::TMemoryStream s(Pseudo(2500, 11));
    try {
      p->AddStreamEntry(&s, "BIG");
      ADD_FAILURE() << "no exception";
    } catch (const platform::Exception& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    EXPECT_EQ(prepared, 0);
    EXPECT_TRUE(*mem_.FileContents(kSpan) == before_);
    EXPECT_EQ(mem_.GetChildren("/m")->size(), 1u);
  }
}

// OnTotalPercentDone is reported while the entry is read (the percentage of
// the component's total byte count, to which stream entries add nothing),
// and 100 at the end; OnFilePercentDone follows the entry.
TEST(ZrPackProgressTest, TotalPercentIsReportedAsTheWorkGoes) {
  for (TMultiMode mode : {TMultiMode::mmNone, TMultiMode::mmBlocks}) {
    SCOPED_TRACE(static_cast<int>(mode));
    test_support::MemoryEnv env;
    TZRPack p(nullptr, &env);
    p.SetZipName("/p.vkz");
    p.SetMultiMode(mode);
    p.SetPackLevel(0);
    std::vector<int32_t> total;
    std::vector<int32_t> file;
    p.OnTotalPercentDone = [&](TObject*, int32_t v) { total.push_back(v); };
    p.OnFilePercentDone = [&](TObject*, int32_t v) { file.push_back(v); };
    platform::TMemoryStream s(Pseudo(100000, 2));
    ASSERT_EQ(p.AddStreamEntry(&s, "A"), 1);
    ASSERT_GE(total.size(), 4u);
    EXPECT_EQ(total.back(), 100);
    for (size_t i = 0; i + 1 < total.size(); ++i) EXPECT_EQ(total[i], 0);
    ASSERT_EQ(file.size(), 4u);  // four pieces of 32768 bytes at most
    EXPECT_EQ(file.front(), 33);
    EXPECT_EQ(file.back(), 100);
  }
}

}  // namespace
}  // namespace archive

namespace archive {
namespace {

TEST(ZrPackHooksTest, EncryptAndDecryptHandlersReplaceTheCipherForData) {
  test_support::MemoryEnv env;
  TZRPack p(nullptr, &env);
  p.SetZipName("/h.vkz");
  p.SetPassword("pw");
  int encrypt_calls = 0;
  p.OnEncrypt = [&](TObject*, uint8_t* buffer, int32_t length,
                    const std::string& password) {
    EXPECT_EQ(password, "pw");
    ++encrypt_calls;
    for (int32_t i = 0; i < length; ++i) buffer[i] ^= 0x5A;
  };
  const std::string bytes = Text(50000);
  platform::TMemoryStream s(bytes);
  ASSERT_EQ(p.AddStreamEntry(&s, "H"), 1);
  EXPECT_GT(encrypt_calls, 0);
  TZRUnPack r(nullptr, &env);
  r.SetZipName("/h.vkz");
  r.SetPassword("pw");  // the 12-byte header is the built-in cipher's
  r.OnDecrypt = [](TObject*, uint8_t* buffer, int32_t length,
                   const std::string&) {
    for (int32_t i = 0; i < length; ++i) buffer[i] ^= 0x5A;
  };
  platform::TMemoryStream out;
  EXPECT_EQ(r.ExtractToStream(&out, "H"), 1);
  EXPECT_EQ(std::string(out.Bytes()), bytes);
}

}  // namespace
}  // namespace archive

namespace archive {
namespace {

// Entries written by other writers, with local extra fields, central extra
// fields and comments, are carried over so that both headers stay true to
// the bytes that follow them.
TEST(ZrPackCarryOverTest, ForeignExtraFieldsAndComments) {
  test_support::MemoryEnv env;
  fixture::Entry a = fixture::Stored("A", "alpha");
  a.local_extra = "LOCALXTRA";
  a.central_extra = "CENTRAL";
  a.comment = "a comment";
  fixture::Entry b = fixture::Deflated("B", Text(3000));
  ASSERT_TRUE(
      env.SetFileContents("/c.vkz", fixture::Build({a, b}, "zip note").bytes)
          .ok());
  TZRPack p(nullptr, &env);
  p.SetZipName("/c.vkz");
  platform::TMemoryStream s(std::string("new"));
  ASSERT_EQ(p.AddStreamEntry(&s, "C"), 1);

  TZRUnPack r(nullptr, &env);
  r.SetZipName("/c.vkz");
  r.ReadDirectory();
  ASSERT_EQ(r.EntryCount(), 3);
  EXPECT_FALSE(r.Scanned());
  EXPECT_EQ(r.EntryComment(0), "a comment");
  EXPECT_EQ(r.ArchiveComment(), "zip note");
  EXPECT_EQ(r.Entry(0).CentralExtraLength, 0);
  for (const auto& [name, want] :
       std::vector<std::pair<std::string, std::string>>{
           {"A", "alpha"}, {"B", Text(3000)}, {"C", "new"}}) {
    SCOPED_TRACE(name);
    platform::TMemoryStream out;
    EXPECT_EQ(r.ExtractToStream(&out, name), 1);
    EXPECT_EQ(std::string(out.Bytes()), want);
  }
}

}  // namespace
}  // namespace archive
