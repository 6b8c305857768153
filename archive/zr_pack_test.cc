#include "archive/zr_pack.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "archive/internal/archive_fixture.h"
#include "archive/messages.h"
#include "archive/zip_format.h"
#include "testing/byte_builder.h"
#include "testing/fault_injection_env.h"
#include "testing/matchers.h"
#include "testing/memory_env.h"

namespace archive {
namespace {

constexpr char kPath[] = "/data/project.vhmx";

std::string Pseudo(size_t n, uint32_t seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    s[i] = static_cast<char>(seed >> 16);
  }
  return s;
}

std::string Text(size_t n) {
  std::string s;
  while (s.size() < n) s += "st_FBFX4 row \xca\xfd\xbe\xdd 12.50;";
  s.resize(n);
  return s;
}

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
  EXPECT_EQ(GetU32(reinterpret_cast<const uint8_t*>(bytes.data()) + 14),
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

TEST(ZrPackBlocksTest, ArchiveOverNumberedBlockFiles) {
  test_support::MemoryEnv env;
  ASSERT_TRUE(env.CreateDirectories("/m").ok());
  TZRPack p(nullptr, &env);
  p.SetZipName("/m/multi.vkz");
  p.SetRelativePaths(true);
  p.SetMultiMode(TMultiMode::mmBlocks);
  p.MultiZipInfo().FirstBlockSize = 1000;
  p.MultiZipInfo().BlockSize = 1000;
  p.SetPackLevel(0);
  // Block mode writes the archive anew on every run (nothing is carried
  // over): one entry that runs over three block files.
  const std::string bytes = Pseudo(2500, 1);
  platform::TMemoryStream a(bytes);
  ASSERT_EQ(p.AddStreamEntry(&a, "\\00\\A"), 1);
  EXPECT_EQ(p.ZipName(), "/m/multi.003");
  EXPECT_TRUE(env.FileExists("/m/multi.001"));
  EXPECT_TRUE(env.FileExists("/m/multi.002"));
  EXPECT_FALSE(env.FileExists("/m/multi.vkz"));
  EXPECT_EQ(*env.GetFileSize("/m/multi.001"), 1000u);
  EXPECT_EQ(*env.GetFileSize("/m/multi.002"), 1000u);

  TZRUnPack r(nullptr, &env);
  r.SetZipName("/m/multi.003");
  r.ReadDirectory();
  ASSERT_EQ(r.EntryCount(), 1);
  EXPECT_EQ(r.EndRecord().ThisDisk, 2);
  EXPECT_EQ(r.GetMultiMode(), TMultiMode::mmBlocks);
  platform::TMemoryStream out;
  EXPECT_EQ(r.ExtractToStream(&out, "00\\A"), 1);
  EXPECT_EQ(std::string(out.Bytes()), bytes);
}

TEST(ZrPackBlocksTest, ConfigurationFileLetsTheReaderStartAtBlockOne) {
  test_support::MemoryEnv env;
  ASSERT_TRUE(env.CreateDirectories("/m").ok());
  TZRPack p(nullptr, &env);
  p.SetZipName("/m/multi.vkz");
  p.SetMultiMode(TMultiMode::mmBlocks);
  p.MultiZipInfo().FirstBlockSize = 1000;
  p.MultiZipInfo().BlockSize = 1000;
  p.MultiZipInfo().SaveZipInfoOnFirstDisk = true;
  p.SetPackLevel(0);
  const std::string bytes = Pseudo(1800, 3);
  platform::TMemoryStream a(bytes);
  ASSERT_EQ(p.AddStreamEntry(&a, "A"), 1);
  ASSERT_TRUE(env.FileExists("/m/multi.zfc"));
  // Block 1 has no end record: the directory comes from the side file.
  TZRUnPack r(nullptr, &env);
  r.SetZipName("/m/multi.001");
  r.SetIncompleteZipMode(TIncompleteZipMode::izAssumeNotAZip);
  r.ReadDirectory();
  ASSERT_EQ(r.EntryCount(), 1);
  platform::TMemoryStream out;
  EXPECT_EQ(r.ExtractIndexToStream(&out, 0), 1);
  EXPECT_EQ(std::string(out.Bytes()), bytes);
}

TEST(ZrPackBlocksTest, SmallArchiveEndsAsOneFile) {
  test_support::MemoryEnv env;
  ASSERT_TRUE(env.CreateDirectories("/m").ok());
  TZRPack p(nullptr, &env);
  p.SetZipName("/m/small.vkz");
  p.SetMultiMode(TMultiMode::mmBlocks);
  platform::TMemoryStream s(std::string("small"));
  ASSERT_EQ(p.AddStreamEntry(&s, "X"), 1);
  EXPECT_EQ(p.ZipName(), "/m/small.vkz");
  EXPECT_FALSE(env.FileExists("/m/small.001"));
  TZRUnPack r(nullptr, &env);
  r.SetZipName("/m/small.vkz");
  platform::TMemoryStream out;
  EXPECT_EQ(r.ExtractToStream(&out, "X"), 1);
  EXPECT_EQ(std::string(out.Bytes()), "small");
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
