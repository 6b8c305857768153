// Password-protected containers: page encryption, the container password,
// files with passwords of their own and password changes by rebuild. Runs
// only in builds that carry the page cipher.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "container/container_file_system.h"
#include "container/container_messages.h"
#include "container/container_stream.h"
#include "container/internal/container_test_support.h"
#include "container/internal/page_crypto.h"
#include "platform/base/errors.h"
#include "testing/crash_sweep.h"
#include "testing/fault_injection_env.h"
#include "testing/matchers.h"
#include "testing/memory_env.h"

namespace container {
namespace {

class ContainerPasswordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!internal::PageCryptoAvailable()) GTEST_SKIP() << "no page cipher";
    ASSERT_TRUE(env_.CreateDirectories("/d").ok());
  }
  std::unique_ptr<TContainerFileSystem> Make(int32_t mode,
                                             const std::string& password) {
    return std::make_unique<TContainerFileSystem>(&env_, "/d/c", mode,
                                                  password);
  }
  static void Write(TContainerFileSystem& fs, const std::string& name,
                    const std::string& data, const std::string& pw = "") {
    ASSERT_EQ(test_util::WriteFile(fs, name, data, pw), int32_t(data.size()));
  }
  static std::string Read(TContainerFileSystem& fs, const std::string& name,
                          const std::string& pw = "") {
    return test_util::ReadFile(fs, name, pw);
  }
  bool PlainTextOnDisk(const std::string& text) {
    return env_.FileContents("/d/c").value().find(text) != std::string::npos;
  }
  test_support::MemoryEnv env_;
};

const std::string kSecretText =
    "The quantities of the bill of materials, row after row. ";

TEST_F(ContainerPasswordTest, EncryptedContainerRoundTrip) {
  std::string text;
  for (int i = 0; i < 100; ++i) text += kSecretText;
  {
    auto fs = Make(kModeCreate, "secret");
    EXPECT_TRUE(fs->IsEncrypted());
    ASSERT_TRUE(fs->ForceDirectories("\\t"));
    Write(*fs, "\\t\\table", text);
    EXPECT_EQ(Read(*fs, "\\t\\table"), text);
  }
  EXPECT_FALSE(PlainTextOnDisk(kSecretText));
  EXPECT_FALSE(PlainTextOnDisk("table"));  // directory pages are coded too
  EXPECT_TRUE(IsContainerEncrypted(&env_, "/d/c"));
  EXPECT_TRUE(CheckContainerPassword(&env_, "/d/c", "secret"));
  EXPECT_FALSE(CheckContainerPassword(&env_, "/d/c", "wrong"));
  auto fs = Make(kModeRead, "secret");
  EXPECT_EQ(Read(*fs, "\\t\\table"), text);
}

TEST_F(ContainerPasswordTest, WrongPasswordIsRefusedByBothConstructors) {
  { auto fs = Make(kModeCreate, "secret"); }
  const std::string message = std::string(msg::kInvalidPassword) + "\"/d/c\"";
  EXPECT_THROW_MESSAGE(Make(kModeRead, "wrong"), platform::Exception, message);
  EXPECT_THROW_MESSAGE(TContainerFileSystem(&env_, "/d/c", kModeRead, false, "",
                                            "", "", 0, 4096, 8, -1),
                       platform::Exception, message);
}

// A wrong password that passes the 16-bit key check of a password record
// ("w" and a number).
std::string LuckyWrongPassword(const uint8_t* record) {
  std::string key;
  for (int i = 0; i < 4000000; ++i) {
    const std::string candidate = "w" + std::to_string(i);
    if (internal::OpenPasswordRecordBytes(record, candidate, &key)) {
      return candidate;
    }
  }
  return std::string();
}

// The same for the container's password record.
std::string LuckyWrongPassword(platform::Env* env, const std::string& name) {
  TPageFileManager pf(env, name, kModeRead, "", "", "", false, 4096, 8, -1);
  return LuckyWrongPassword(pf.Header().PasswordRecord());
}

// About one wrong password in 65,536 passes the record's 16-bit key check
// and gives a wrong page key. Such a password is refused like any other
// wrong one, before anything is written: the directory it decodes does not
// hold entries.
TEST_F(ContainerPasswordTest, WrongKeyThatPassesTheKeyCheckIsRefused) {
  {
    auto fs = Make(kModeCreate, "secret");
    Write(*fs, "kept", kSecretText);
  }
  const std::string lucky = LuckyWrongPassword(&env_, "/d/c");
  ASSERT_FALSE(lucky.empty());
  const std::string before = env_.FileContents("/d/c").value();
  EXPECT_FALSE(CheckContainerPassword(&env_, "/d/c", lucky));
  const std::string message = std::string(msg::kInvalidPassword) + "\"/d/c\"";
  EXPECT_THROW_MESSAGE(Make(kModeReadWrite, lucky), platform::Exception,
                       message);
  EXPECT_THROW_MESSAGE(
      TContainerFileSystem(&env_, "/d/c", kModeReadWrite, false, lucky, "", "",
                           0, 4096, 8, -1),
      platform::Exception, message);
  EXPECT_EQ(env_.FileContents("/d/c").value(), before);
  auto fs = Make(kModeReadWrite, "secret");
  EXPECT_EQ(Read(*fs, "kept"), kSecretText);
}

// The same holds for an encrypted container that holds no file yet, made
// new or rebuilt: it keeps its first directory page from its creation, so a
// key can always be checked against it. Under the lucky password no file
// is written with a wrong key, which would lock the right password out.
TEST_F(ContainerPasswordTest, WrongKeyIsRefusedBeforeTheFirstFile) {
  { auto fs = Make(kModeCreate, "secret"); }
  const std::string lucky = LuckyWrongPassword(&env_, "/d/c");
  ASSERT_FALSE(lucky.empty());
  const std::string message = std::string(msg::kInvalidPassword) + "\"/d/c\"";
  for (const char* step : {"new", "rebuilt"}) {
    SCOPED_TRACE(step);
    const std::string before = env_.FileContents("/d/c").value();
    EXPECT_FALSE(CheckContainerPassword(&env_, "/d/c", lucky));
    EXPECT_THROW_MESSAGE(Make(kModeReadWrite, lucky), platform::Exception,
                         message);
    EXPECT_TRUE(env_.FileContents("/d/c").value() == before);
    auto fs = Make(kModeReadWrite, "secret");
    EXPECT_EQ(fs->Directory().DirItemCount(), 0);
    std::string log;
    ASSERT_TRUE(fs->RepairFile(log, false, "", "", "", false)) << log;
  }
  {
    auto fs = Make(kModeReadWrite, "secret");
    Write(*fs, "first", kSecretText);
  }
  auto fs = Make(kModeRead, "secret");
  EXPECT_EQ(Read(*fs, "first"), kSecretText);
}

// The machine stops (a kill, or a power cut that loses what was not
// synced) after any file-system step of creating and writing the first file
// of a new encrypted container: the container opens with its password
// afterwards and still refuses a wrong one that passes the key check, and
// writing the file again finishes it. Pages of 544 bytes hold one entry per
// directory page.
TEST_F(ContainerPasswordTest, CrashWhileTheFirstFileIsWrittenKeepsThePassword) {
  using PowerLoss = test_support::MemoryEnv::PowerLoss;
  for (const int32_t page_size : {4096, 544}) {
    SCOPED_TRACE("page size " + std::to_string(page_size));
    auto open = [&](int32_t mode, const std::string& password) {
      return std::make_unique<TContainerFileSystem>(
          &env_, "/d/c", mode, false, password, "", "", 0, page_size, 8, -1);
    };
    { auto fs = open(kModeCreate, "secret"); }
    const std::string lucky = LuckyWrongPassword(&env_, "/d/c");
    ASSERT_FALSE(lucky.empty());
    test_support::SweepCrashes(
        env_,
        [&] {
          try {
            auto fs = open(kModeReadWrite, "secret");
            (void)test_util::WriteFile(*fs, "first", kSecretText);
          } catch (const platform::Exception&) {
          }
        },
        [&](const test_support::CrashPoint&) {
          EXPECT_TRUE(CheckContainerPassword(&env_, "/d/c", "secret"));
          EXPECT_NO_THROW(open(kModeReadWrite, "secret"));
          EXPECT_FALSE(CheckContainerPassword(&env_, "/d/c", lucky));
        },
        [&](const test_support::CrashPoint&) {
          auto fs = open(kModeRead, "secret");
          EXPECT_EQ(Read(*fs, "first"), kSecretText);
        },
        {{{PowerLoss::kNone}, {PowerLoss::kDropUnsynced}}});
  }
}

// A write that fails while the first file is created and written (the
// header write that counts the new entry among them) leaves the container
// opening with its password.
TEST_F(ContainerPasswordTest, FailedWriteOfTheFirstFileKeepsThePassword) {
  using test_support::FaultKind;
  { auto fs = Make(kModeCreate, "secret"); }
  const auto start = env_.SaveImage();
  test_support::FaultInjectionEnv faults(&env_);
  auto write_first = [&] {
    try {
      TContainerFileSystem fs(&faults, "/d/c", kModeReadWrite, "secret");
      (void)test_util::WriteFile(fs, "first", kSecretText);
    } catch (const platform::Exception&) {
    }
  };
  const int64_t before = faults.CallCount(FaultKind::kWrite);
  write_first();
  const int64_t writes = faults.CallCount(FaultKind::kWrite) - before;
  ASSERT_GT(writes, 0);
  for (int64_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " of " +
                 std::to_string(writes) + " fails");
    env_.RestoreImage(*start);
    faults.FailNth(FaultKind::kWrite, n);
    write_first();
    faults.ClearAll();
    EXPECT_TRUE(CheckContainerPassword(&env_, "/d/c", "secret"));
    EXPECT_NO_THROW(Make(kModeReadWrite, "secret"));
  }
}

// An encrypted container written before, without a directory page while it
// holds no file, still opens with its password and takes files.
TEST_F(ContainerPasswordTest, OlderEncryptedContainerWithoutFilesOpens) {
  {
    TPageFileManager bare(&env_, "/d/c", kModeCreate, "secret", "", "", false,
                          4096, 8, -1);
    ASSERT_EQ(bare.Header().DirPageCount(), 0);
  }
  {
    auto fs = Make(kModeReadWrite, "secret");
    Write(*fs, "first", kSecretText);
  }
  EXPECT_FALSE(CheckContainerPassword(&env_, "/d/c", "wrong"));
  auto fs = Make(kModeRead, "secret");
  EXPECT_EQ(Read(*fs, "first"), kSecretText);
}

TEST_F(ContainerPasswordTest, CodedPagesReadRawAndPlain) {
  auto fs = Make(kModeCreate, "secret");
  TPageFileManager& pf = fs->PageFile();
  ASSERT_TRUE(pf.AddPages(1));
  const int32_t page = pf.Header().PageCount() - 1;
  TPageRecord rec = NewPageBuffer(pf.PageDataSize());
  std::fill(rec.data.begin(), rec.data.end(), 0x41);
  const std::vector<uint8_t> plain = rec.data;
  rec.encryption = 1;
  ASSERT_TRUE(pf.WritePage(rec, page, "", -1));
  EXPECT_NE(rec.data, plain);  // the caller's buffer holds the coded bytes
  const std::vector<uint8_t> coded = rec.data;
  TPageRecord back = NewPageBuffer(pf.PageDataSize());
  ASSERT_TRUE(pf.ReadPage(back, page, true, "", -1));
  EXPECT_EQ(back.data, coded);
  ASSERT_TRUE(pf.ReadPage(back, page, false, "", -1));
  EXPECT_EQ(back.data, plain);
}

TEST_F(ContainerPasswordTest, FileWithItsOwnPassword) {
  auto fs = Make(kModeCreate, "");
  Write(*fs, "own", kSecretText, "filepw");
  EXPECT_FALSE(PlainTextOnDisk(kSecretText));
  int asked = 0;
  fs->OnPassword = [&](TContainerFileSystem*, const std::string&,
                       std::string& password, bool& cancel) {
    ++asked;
    if (asked == 1) {
      password = "still wrong";
    } else {
      cancel = true;
    }
  };
  EXPECT_EQ(fs->FileOpen("own", kModeRead, "wrong"), -1);
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(Read(*fs, "own", "filepw"), kSecretText);
  fs->OnPassword = [&](TContainerFileSystem*, const std::string&,
                       std::string& password, bool&) { password = "filepw"; };
  EXPECT_EQ(Read(*fs, "own", "wrong"), kSecretText);
}

// A file with its own password is read and written by every open with the
// key its password gives. An open under a wrong password that passes the
// key check (the format's 16-bit check lets about one in 65,536 through)
// is refused while a handle or a stream holds the file under the right one,
// and the right one while the wrong one holds it: either would read the
// other's bytes, or store them, with another key. A stream says why. The
// writer's bytes and the file's older bytes stay readable with the right
// password, and once the file is closed a lucky password opens it again.
TEST_F(ContainerPasswordTest, FileOpenUnderAnotherKeyIsRefused) {
  const std::string old_bytes = test_util::Pattern(6000);
  const std::string added(300, 'a');
  const std::string refused = std::string(msg::kUserStreamOpen) + "\"own\"" +
                              msg::kUserStreamOtherPassword;
  auto fs = Make(kModeCreate, "");
  for (const uint8_t compression : {uint8_t{0}, uint8_t{1}}) {
    {
      TCFSFileStream s(fs.get(), "own", kModeCreate, "filepw", "", "",
                       compression);
      s.WriteBuffer(old_bytes.data(), int32_t(old_bytes.size()));
    }
    const std::string lucky =
        LuckyWrongPassword(fs->Directory()
                               .ReadItem(fs->Directory().FindPath("own"))
                               .PasswordRecord());
    ASSERT_FALSE(lucky.empty());
    for (const bool by_stream : {false, true}) {
      for (const bool lucky_first : {false, true}) {
        SCOPED_TRACE("compression " + std::to_string(compression) +
                     (by_stream ? ", held by a stream" : ", held by a handle") +
                     (lucky_first ? ", lucky password first" : ""));
        const std::string held_pw = lucky_first ? lucky : "filepw";
        const std::string other_pw = lucky_first ? "filepw" : lucky;
        std::unique_ptr<TCFSFileStream> writer;
        int32_t handle = -1;
        if (by_stream) {
          writer = std::make_unique<TCFSFileStream>(fs.get(), "own",
                                                    kModeReadWrite, held_pw);
        } else {
          handle = fs->FileOpen("own", kModeReadWrite, held_pw);
          ASSERT_GE(handle, 0);
        }
        if (writer != nullptr && !lucky_first) {
          writer->Seek(0, platform::TSeekOrigin::soEnd);
          writer->WriteBuffer(added.data(), int32_t(added.size()));
        }
        for (const int32_t mode : {kModeRead, kModeReadWrite}) {
          SCOPED_TRACE("mode " + std::to_string(mode));
          EXPECT_EQ(fs->FileOpen("own", mode, other_pw), -1);
          EXPECT_EQ(fs->LastError(), -1);
          EXPECT_THROW_MESSAGE(TCFSFileStream(fs.get(), "own", mode, other_pw),
                               platform::Exception, refused);
        }
        if (writer != nullptr) writer->Flush();
        writer.reset();
        fs->FileClose(handle);
      }
    }
    const int32_t alone = fs->FileOpen("own", kModeRead, lucky);
    EXPECT_GE(alone, 0);
    fs->FileClose(alone);
    TCFSFileStream reader(fs.get(), "own", kModeRead, "filepw");
    std::string back(old_bytes.size() + added.size(), '\0');
    ASSERT_EQ(reader.Size(), int64_t(back.size()));
    reader.ReadBuffer(back.data(), int32_t(back.size()));
    EXPECT_TRUE(back == old_bytes + added);
  }
}

TEST_F(ContainerPasswordTest, CompressedAndEncryptedStream) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += kSecretText;
  auto fs = Make(kModeCreate, "secret");
  {
    TCFSFileStream s(fs.get(), "packed", kModeCreate, "", "", "", 1);
    s.WriteBuffer(text.data(), int32_t(text.size()));
  }
  TCFSFileStream s(fs.get(), "packed", kModeRead);
  std::string out(text.size(), '\0');
  s.ReadBuffer(out.data(), int32_t(out.size()));
  EXPECT_EQ(out, text);
}

TEST_F(ContainerPasswordTest, ChangePasswordByRebuild) {
  {
    auto fs = Make(kModeCreate, "old");
    Write(*fs, "plain", kSecretText);
    Write(*fs, "own", kSecretText + "!", "filepw");
    ASSERT_TRUE(fs->SetPassword("new", "", ""));
    EXPECT_EQ(fs->Password(), "new");
    EXPECT_EQ(Read(*fs, "plain"), kSecretText);
  }
  EXPECT_THROW(Make(kModeRead, "old"), platform::Exception);
  {
    auto fs = Make(kModeRead, "new");
    EXPECT_EQ(Read(*fs, "plain"), kSecretText);
    EXPECT_EQ(Read(*fs, "own", "filepw"), kSecretText + "!");
  }
  {
    auto fs = Make(kModeReadWrite, "new");
    ASSERT_TRUE(fs->SetPassword("", "", ""));
    EXPECT_FALSE(fs->IsEncrypted());
  }
  EXPECT_FALSE(IsContainerEncrypted(&env_, "/d/c"));
  EXPECT_TRUE(PlainTextOnDisk(kSecretText));
  auto fs = Make(kModeRead, "");
  EXPECT_EQ(Read(*fs, "plain"), kSecretText);
  EXPECT_EQ(Read(*fs, "own", "filepw"), kSecretText + "!");
}

TEST_F(ContainerPasswordTest, NewHintKeepsThePageKey) {
  {
    auto fs = Make(kModeCreate, "secret");
    Write(*fs, "f", kSecretText);
    const std::string key = fs->PageFile().PageKey();
    ASSERT_TRUE(fs->SetPassword("secret", "Which tower?", "north"));
    EXPECT_EQ(fs->PageFile().PageKey(), key);
    EXPECT_EQ(Read(*fs, "f"), kSecretText);
  }
  auto fs = Make(kModeRead, "secret");
  EXPECT_EQ(Read(*fs, "f"), kSecretText);
}

}  // namespace
}  // namespace container
