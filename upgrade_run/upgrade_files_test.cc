#include "upgrade_run/upgrade_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <locale.h>

#include <cstdlib>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/base/scope_guard.h"
#include "platform/os/side_file_names.h"
#include "platform/text/ansi_text.h"
#include "testing/disk_files.h"
#include "testing/matchers.h"
#include "testing/memory_env.h"
#include "testing/scoped_environment.h"

namespace upgrade_run {

using platform::Ansi;
using platform::BaseNameOf;
using platform::Env;
using platform::MakeScopeGuard;
using platform::ReplaceFileContents;
using platform::kUpgradeFileMark;

namespace {

using ::testing::ElementsAre;

class UpgradeFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_OK(env_.CreateDirectories("/d")); }
  std::vector<std::string> Folder() { return env_.GetChildren("/d").value(); }
  test_support::MemoryEnv env_;
};

TEST_F(UpgradeFilesTest, NamesBeginWithTheFileNameAndTheMark) {
  EXPECT_EQ(UpgradeFilePrefix(&env_, "/d/a.VHM"), "a.VHM.~upgrade-");
  EXPECT_EQ(UpgradeFilePrefix(&env_, "a"), "a.~upgrade-");
  auto made = CreateUpgradeFile(&env_, "/d/a.VHM");
  ASSERT_OK(made);
  EXPECT_EQ(made.value().rfind("/d/a.VHM.~upgrade-", 0), 0u);
  EXPECT_EQ(made.value().size(), std::string("/d/a.VHM.~upgrade-").size() + 6);
  EXPECT_TRUE(env_.FileExists(made.value()));
}

// A name too long to take the mark and six characters within a path of
// 255 bytes and a folder entry of 255 bytes, on disk, keeps what fits of it
// (whole characters only), then a digest of the whole name: the prefix
// stays the file's own and the same on every run.
TEST_F(UpgradeFilesTest, LongNamesGetAShortenedPrefixOfTheirOwn) {
  const std::string gbk_char = "\xD6\xD0";  // one double-byte character
  struct Case {
    std::string base;
  } cases[] = {{std::string(248, 'q') + ".VHM"},
               {std::string(233, 'q') + ".VHM"},
               {std::string(1, 'q') + std::string(120 * 2, '\0') + ".VHM"}};
  for (size_t i = 0; i < 120; ++i)
    cases[2].base.replace(1 + 2 * i, 2, gbk_char);
  std::vector<std::string> prefixes;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.base.size());
    const std::string prefix = UpgradeFilePrefix(&env_, "/d/" + c.base);
    EXPECT_EQ(prefix, UpgradeFilePrefix(&env_, "/e/" + c.base));
    EXPECT_TRUE(prefix.ends_with(kUpgradeFileMark));
    EXPECT_LE(env_.PathOnDisk(prefix).size() + 6, 255u);
    EXPECT_LE(std::string("/d/" + prefix).size() + 6, 255u);
    auto made = CreateUpgradeFile(&env_, "/d/" + c.base);
    ASSERT_OK(made);
    EXPECT_THAT(ListUpgradeFiles(&env_, "/d/" + c.base).value(),
                ElementsAre(made.value()));
    prefixes.push_back(prefix);
  }
  EXPECT_NE(prefixes[0], prefixes[1]);
  // A name that fits keeps the plain form.
  const std::string fits = std::string(236, 'q');
  EXPECT_EQ(UpgradeFilePrefix(&env_, "/d/" + fits), fits + kUpgradeFileMark);
}

// The upgrade files a run made through one spelling of the file's path are
// the ones another spelling finds: the names do not depend on the spelling,
// in their shortened form neither.
TEST_F(UpgradeFilesTest, NamesDoNotDependOnHowThePathIsSpelt) {
  ASSERT_OK(env_.CreateDirectories("/d/e"));
  for (const std::string& base :
       {std::string("a.VHM"), std::string(230, 'q') + ".VHM",
        std::string(248, 'q') + ".VHM"}) {
    SCOPED_TRACE(base.size());
    const std::string spellings[] = {"/d/" + base, "d/" + base, "/d/./" + base,
                                     "//d//" + base, "/d/e/../" + base};
    std::vector<std::string> made;
    for (const std::string& spelling : spellings) {
      auto file = CreateUpgradeFile(&env_, spelling);
      ASSERT_OK(file);
      made.push_back(BaseNameOf(file.value()));
      EXPECT_EQ(made.back().substr(0, made.back().size() - 6),
                made.front().substr(0, made.front().size() - 6));
    }
    std::sort(made.begin(), made.end());
    for (const std::string& spelling : spellings) {
      SCOPED_TRACE(spelling);
      std::vector<std::string> found;
      const auto listed = ListUpgradeFiles(&env_, spelling);
      ASSERT_OK(listed);
      for (const std::string& path : listed.value())
        found.push_back(BaseNameOf(path));
      EXPECT_EQ(found, made);
    }
    for (const std::string& name : made)
      ASSERT_OK(env_.DeleteFile("/d/" + name));
  }
}

// The upgrade files a run made in one locale are the ones a run in another
// finds, the file named there by its bytes on disk: a UTF-8 name given in
// a GBK locale. Also when the name is long enough to be shortened in
// theirs: the prefix is measured, cut and digested in the bytes on disk.
TEST(UpgradeFilesLocaleTest, FilesOfARunInOneLocaleAreFoundInAnother) {
  test_support::ScratchFolder locales;
  const std::string command = "localedef -i zh_CN -f GBK " + locales.path() +
                              "/zh_CN.GBK >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0)
    GTEST_SKIP() << "localedef cannot build zh_CN.GBK";
  test_support::ScopedEnvironment environment;
  environment.Set("LOCPATH", &locales.path());
  const std::string saved = setlocale(LC_CTYPE, nullptr);
  auto restore = MakeScopeGuard([&] { setlocale(LC_CTYPE, saved.c_str()); });
  Env* env = Env::Default();
  test_support::ScratchFolder scratch;
  const std::string folder = scratch.path() + "/" + std::string(40, 'f');
  ASSERT_OK(env->CreateDirectories(folder));
  std::u8string long_name;
  for (int i = 0; i < 60; ++i) long_name += u8"项";
  for (const std::u8string& name : {std::u8string(u8"项目.VHM"),
                                    long_name + u8".VHM"}) {
    SCOPED_TRACE(name.size());
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const std::string in_utf8 = folder + "/" + Ansi(name);
    ASSERT_OK(ReplaceFileContents(env, in_utf8, "x"));
    auto made = CreateUpgradeFile(env, in_utf8);
    ASSERT_OK(made);
    ASSERT_NE(setlocale(LC_CTYPE, "zh_CN.GBK"), nullptr);
    // The UTF-8 bytes are well-formed code page 936 text: the name there.
    const std::string in_gbk =
        folder + "/" + std::string(name.begin(), name.end());
    ASSERT_TRUE(env->FileExists(in_gbk));
    const auto listed = ListUpgradeFiles(env, in_gbk);
    ASSERT_OK(listed);
    ASSERT_EQ(listed.value().size(), 1u);
    ASSERT_OK(env->DeleteFile(listed.value()[0]));
    ASSERT_OK(env->DeleteFile(in_gbk));
    ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    EXPECT_FALSE(env->FileExists(made.value()));
  }
}

// Only the files whose names begin with the file's name and the mark are
// the file's: not those of another file whose name begins the same way,
// not a similar name, not a folder.
TEST_F(UpgradeFilesTest, ListFindsOnlyTheFilesUpgradeFiles) {
  for (const char* name :
       {"a.VHM", "a.VHM.~upgrade-x1", "a.VHM.~upgrade-", "a.VHMX",
        "a.VHMX.~upgrade-x2", "a.VHM.~upgradex", "a.VH.~upgrade-x3",
        "b.VHM.~upgrade-x4", "xa.VHM.~upgrade-x5"}) {
    ASSERT_OK(env_.SetFileContents(std::string("/d/") + name, "x"));
  }
  ASSERT_OK(env_.CreateDirectories("/d/a.VHM.~upgrade-dir"));
  EXPECT_THAT(ListUpgradeFiles(&env_, "/d/a.VHM").value(),
              ElementsAre("/d/a.VHM.~upgrade-", "/d/a.VHM.~upgrade-x1"));
  EXPECT_TRUE(ListUpgradeFiles(&env_, "/none/a.VHM").value().empty());
}

TEST_F(UpgradeFilesTest, RecordsReadBackOnlyWhole) {
  const std::vector<std::string> fields = {"commit", "",
                                           std::string("line\nbreak\0zero", 15),
                                           "a1.VHMX", std::string(300, 'y')};
  auto path = WriteUpgradeRecord(&env_, "/d/a.VHM", fields);
  ASSERT_OK(path);
  EXPECT_EQ(path.value().rfind("/d/a.VHM.~upgrade-", 0), 0u);
  EXPECT_EQ(ReadUpgradeRecord(&env_, path.value()), fields);
  auto empty = WriteUpgradeRecord(&env_, "/d/a.VHM", {});
  ASSERT_OK(empty);
  EXPECT_EQ(ReadUpgradeRecord(&env_, empty.value()),
            std::vector<std::string>{});

  // Synced when written: a power cut keeps it.
  env_.Restart(test_support::MemoryEnv::PowerLoss::kDropUnsynced);
  EXPECT_EQ(ReadUpgradeRecord(&env_, path.value()), fields);

  // Cut short anywhere, or changed in one byte, it is no record.
  const std::string bytes = env_.FileContents(path.value()).value();
  for (size_t n = 0; n < bytes.size(); ++n) {
    SCOPED_TRACE(n);
    ASSERT_OK(env_.SetFileContents("/d/cut", bytes.substr(0, n)));
    EXPECT_EQ(ReadUpgradeRecord(&env_, "/d/cut"), std::nullopt);
    std::string changed = bytes;
    changed[n] = static_cast<char>(changed[n] ^ 0x01);
    ASSERT_OK(env_.SetFileContents("/d/changed", changed));
    EXPECT_EQ(ReadUpgradeRecord(&env_, "/d/changed"), std::nullopt);
  }
  ASSERT_OK(env_.SetFileContents("/d/longer", bytes + "x"));
  EXPECT_EQ(ReadUpgradeRecord(&env_, "/d/longer"), std::nullopt);
  ASSERT_OK(env_.SetFileContents("/d/other", "ANAN and more bytes"));
  EXPECT_EQ(ReadUpgradeRecord(&env_, "/d/other"), std::nullopt);
  EXPECT_EQ(ReadUpgradeRecord(&env_, "/d/none"), std::nullopt);
}

// A record counts only when the user running the upgrade wrote it and no
// other user may have changed it since.
TEST_F(UpgradeFilesTest, RecordsOfOtherUsersOrOpenToThemAreNotRead) {
  const std::vector<std::string> fields = {"commit", "a1.VHMX"};
  env_.SetUser(7);
  auto theirs = WriteUpgradeRecord(&env_, "/d/a.VHM", fields);
  ASSERT_OK(theirs);
  env_.SetUser(test_support::MemoryEnv::kUser);
  auto shared = WriteUpgradeRecord(&env_, "/d/a.VHM", fields);
  ASSERT_OK(shared);
  env_.SetOthersMayWrite(shared.value(), true);
  auto mine = WriteUpgradeRecord(&env_, "/d/a.VHM", fields);
  ASSERT_OK(mine);
  EXPECT_EQ(ReadUpgradeRecord(&env_, theirs.value()), std::nullopt);
  EXPECT_EQ(ReadUpgradeRecord(&env_, shared.value()), std::nullopt);
  EXPECT_EQ(ReadUpgradeRecord(&env_, mine.value()), fields);
}

// The upgrade files of a file are those of the user running the upgrade and
// those of the file's owner (a privileged run gives its files to the file's
// owner); files other users put there are not.
TEST_F(UpgradeFilesTest, ListFindsTheFilesOfTheUserAndOfTheFilesOwner) {
  ASSERT_OK(env_.SetFileContents("/d/a.VHM", "x"));
  for (const uint32_t user : {7u, 8u, test_support::MemoryEnv::kUser}) {
    env_.SetUser(user);
    ASSERT_OK(
        env_.SetFileContents("/d/a.VHM.~upgrade-" + std::to_string(user), "x"));
  }
  env_.SetUser(test_support::MemoryEnv::kUser);
  EXPECT_THAT(ListUpgradeFiles(&env_, "/d/a.VHM").value(),
              ElementsAre("/d/a.VHM.~upgrade-1000"));
  env_.SetOwner("/d/a.VHM", 7);
  EXPECT_THAT(ListUpgradeFiles(&env_, "/d/a.VHM").value(),
              ElementsAre("/d/a.VHM.~upgrade-1000", "/d/a.VHM.~upgrade-7"));
}

TEST(UpgradeFileNamesTest, NumberedNames) {
  const struct {
    const char* name;
    const char* head;
    const char* tail;
    bool numbered;
  } cases[] = {
      {"a.VHMX", "a", ".VHMX", true},       {"a17.VHMX", "a", ".VHMX", true},
      {"a1x.VHMX", "a", ".VHMX", false},    {"b.VHMX", "a", ".VHMX", false},
      {"a.VHM", "a", ".VHMX", false},       {"a1.VLRX", "a", ".VHMX", false},
      {"a.RMWT3", "a.RMWT", "", true},      {"a.RMWT", "a.RMWT", "", true},
      {"a.RMWT/3", "a.RMWT", "", false},    {"a.RMWTX", "a.RMWT", "", false},
      {"x.VHMX", "x.VHMX", ".VHMX", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsNumberedName(c.name, c.head, c.tail), c.numbered);
  }
}

TEST_F(UpgradeFilesTest, FailedRecordLeavesNothing) {
  env_.SetCapacity(env_.UsedBytes() + 10);
  EXPECT_FALSE(WriteUpgradeRecord(&env_, "/d/a.VHM", {"commit"}).ok());
  EXPECT_TRUE(Folder().empty());
}

}  // namespace
}  // namespace upgrade_run
