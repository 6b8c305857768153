#include "container_upgrade/upgrade_exports.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "container_upgrade/dm_upgrade.h"
#include "container_upgrade/internal/project_writer.h"
#include "container_upgrade/u_const.h"
#include "platform/class_library/short_string.h"
#include "platform/os/host_ui.h"
#include "testing/fault_injection_env.h"
#include "testing/memory_env.h"
#include "testing/recording_host_ui.h"

namespace container_upgrade {
namespace {

using internal::ProjectFile;
using platform::ShortString;
using test_support::RecordingHostUi;

constexpr char kProject[] = "/p/a.RMWT";
constexpr char kPrice[] = "/p/price.jgwj";
constexpr char kLib[] = "/p/lib.clk";

class ExportsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.CreateDirectories("/p").ok()); }
  void MakeFile(const std::string& path, int32_t version = 0) {
    ProjectFile f(&env_, path);
    f.SetVersion(version);
  }
  std::string Bytes(const std::string& path) {
    auto r = env_.FileContents(path);
    return r.ok() ? r.value() : std::string("<missing>");
  }
  int32_t Version(const std::string& path) {
    ProjectFile f(&env_, path);
    return f.Version();
  }
  void Call140(int32_t target, int32_t source, const std::string& name,
               uint8_t* ok) {
    ExportBarrowlift140(&env_, target, source, ShortString(name).data(), ok);
  }
  // Upgrades kProject from version 130 once for every call of each kind
  // that a successful upgrade makes, with that call failing: counts the
  // calls in a run that succeeds, then fails the first, the second, ... in
  // turn. reset puts the files back before every run; check sees the
  // result byte (0 or 1) of each failed-in-turn run.
  void SweepFaults(
      std::initializer_list<test_support::FaultKind> kinds,
      const std::function<void()>& reset,
      const std::function<void(test_support::FaultKind, uint8_t)>& check) {
    const ShortString name(kProject);
    for (const test_support::FaultKind kind : kinds) {
      int64_t calls = 0;
      {
        reset();
        test_support::FaultInjectionEnv counting(&env_);
        uint8_t ok = 0;
        ExportBarrowlift140(&counting, 140, 130, name.data(), &ok);
        ASSERT_EQ(ok, 1);
        calls = counting.CallCount(kind);
        ASSERT_GT(calls, 0);
      }
      for (int64_t n = 1; n <= calls; ++n) {
        SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " #" +
                     std::to_string(n));
        reset();
        test_support::FaultInjectionEnv faulty(&env_);
        faulty.FailNth(kind, n);
        uint8_t ok = 7;
        ExportBarrowlift140(&faulty, 140, 130, name.data(), &ok);
        ASSERT_TRUE(ok == 0 || ok == 1);
        check(kind, ok);
      }
    }
  }

  test_support::MemoryEnv env_;
  RecordingHostUi ui_;
  platform::ScopedHostUi install_{&ui_};
};

const std::vector<platform::TCursor> kNoCursor = {};
const std::vector<platform::TCursor> kHourglassThenDefault = {
    platform::crHourGlass, platform::crDefault};

// The result byte of Barrowlift140 by target and source version; the caller
// stored 7 beforehand.
TEST_F(ExportsTest, Barrowlift140ResultByVersions) {
  const struct {
    int32_t target, source;
    uint8_t ok;
    bool upgraded;
    const std::vector<platform::TCursor>* cursors;
  } cases[] = {
      {141, 0, 0, false, &kNoCursor},
      {139, 130, 0, false, &kNoCursor},
      {140, 105, 0, false, &kHourglassThenDefault},
      {140, -1, 0, false, &kHourglassThenDefault},
      {140, 140, 0, false, &kHourglassThenDefault},
      {140, 0, 1, true, &kHourglassThenDefault},
      {140, 100, 1, true, &kHourglassThenDefault},
      {140, 110, 1, true, &kHourglassThenDefault},
      {140, 120, 1, true, &kHourglassThenDefault},
      {140, 130, 1, true, &kHourglassThenDefault},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.target) + "/" + std::to_string(c.source));
    MakeFile(kProject);
    const std::string before = Bytes(kProject);
    ui_.ClearCalls();
    uint8_t ok = 7;
    Call140(c.target, c.source, kProject, &ok);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(ui_.CursorHistory(), *c.cursors);
    EXPECT_EQ(ui_.CountOf(RecordingHostUi::CallKind::kMessageBox), 0u);
    if (c.upgraded) {
      EXPECT_EQ(Version(kProject), kProjectHeaderVersion);
    } else {
      EXPECT_EQ(Bytes(kProject), before);
    }
    ASSERT_TRUE(env_.DeleteFile(kProject).ok());
  }
}

// A file that cannot be upgraded: result 0, the file as it was, the reason
// in an error box, the default cursor afterwards.
TEST_F(ExportsTest, Barrowlift140FailureGivesZeroAndKeepsTheFile) {
  const struct {
    const char* what;
    std::optional<std::string> bytes;  // nullopt: no file
  } cases[] = {{"missing", std::nullopt},
               {"not a container", std::string(5000, 'x')},
               {"empty", std::string()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.bytes) {
      ASSERT_TRUE(env_.SetFileContents(kProject, *c.bytes).ok());
    }
    ui_.ClearCalls();
    uint8_t ok = 7;
    Call140(140, 130, kProject, &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(Bytes(kProject), c.bytes ? *c.bytes : "<missing>");
    EXPECT_EQ(ui_.CursorHistory(), kHourglassThenDefault);
    ASSERT_EQ(ui_.CountOf(RecordingHostUi::CallKind::kMessageBox), 1u);
    EXPECT_EQ(ui_.calls()[1].caption, kErrorCaption);
    EXPECT_EQ(env_.GetChildren("/p").value().size(), c.bytes ? 1u : 0u);
    if (c.bytes) {
      ASSERT_TRUE(env_.DeleteFile(kProject).ok());
    }
  }
}

// A project file cut short (pages that its files use lie past its end) is
// not upgraded: result 0, the file as it was, the reason in an error box,
// nothing left beside it. The sample project's last pages hold a stream
// that the upgrade renames without reading it; cut anywhere from 30,000 to
// 34,000 bytes, its map or data page is missing.
TEST_F(ExportsTest, Barrowlift140RefusesAFileCutShort) {
  {
    ProjectFile f(&env_, kProject);
    internal::WriteSampleProject(&f, kProject, 0);
  }
  const std::string whole = Bytes(kProject);
  ASSERT_EQ(whole.size(), 37144u);
  for (const size_t cut : {30000u, 31000u, 32000u, 33000u, 34000u}) {
    SCOPED_TRACE("cut to " + std::to_string(cut));
    ASSERT_TRUE(env_.SetFileContents(kProject, whole.substr(0, cut)).ok());
    ui_.ClearCalls();
    uint8_t ok = 7;
    Call140(140, 0, kProject, &ok);
    EXPECT_EQ(ok, 0);
    EXPECT_TRUE(Bytes(kProject) == whole.substr(0, cut));
    ASSERT_EQ(ui_.CountOf(RecordingHostUi::CallKind::kMessageBox), 1u);
    EXPECT_EQ(ui_.calls()[1].caption, kErrorCaption);
    EXPECT_EQ(ui_.calls()[1].text,
              "\"/p/a.RMWT\" is cut short: a page in use lies past its end");
    EXPECT_EQ(env_.GetChildren("/p").value(),
              std::vector<std::string>{"a.RMWT"});
  }
}

TEST_F(ExportsTest, UpgradeJgwjAlwaysWritesTheResult) {
  const struct {
    const char* what;
    int32_t version;  // -1: no file
    uint8_t ok;
  } cases[] = {
      {"version 0", 0, 1}, {"version 100", 100, 0}, {"missing", -1, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.version >= 0) MakeFile(kPrice, c.version);
    const std::string before = Bytes(kPrice);
    uint8_t ok = 7;
    const std::string name = kPrice;
    ExportUpgradeJgwj(&env_, ShortString(name).data(), &ok);
    EXPECT_EQ(ok, c.ok);
    if (c.ok == 1) {
      EXPECT_EQ(Version(kPrice), 100);
    } else {
      EXPECT_EQ(Bytes(kPrice), before);
    }
    if (c.version >= 0) {
      ASSERT_TRUE(env_.DeleteFile(kPrice).ok());
    }
  }
  EXPECT_TRUE(ui_.CursorHistory().empty());
}

TEST_F(ExportsTest, UpgradeClkWritesTheResultOnlyForFlagZero) {
  const struct {
    int32_t flag;
    int32_t version;
    uint8_t ok;
  } cases[] = {{0, 0, 1}, {0, 100, 0}, {1, 0, 7}, {-1, 0, 7}, {1, 100, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.flag) + "/" + std::to_string(c.version));
    MakeFile(kLib, c.version);
    const std::string before = Bytes(kLib);
    uint8_t ok = 7;
    const std::string name = kLib;
    ExportUpgradeClk(&env_, c.flag, ShortString(name).data(), &ok);
    EXPECT_EQ(ok, c.ok);
    if (c.ok == 1) {
      EXPECT_EQ(Version(kLib), 100);
    } else {
      EXPECT_EQ(Bytes(kLib), before);
    }
    ASSERT_TRUE(env_.DeleteFile(kLib).ok());
  }
  // A flag other than 0 does not even look at the name.
  uint8_t ok = 5;
  ExportUpgradeClk(&env_, 1, nullptr, &ok);
  EXPECT_EQ(ok, 5);
}

// Every read, write, sync, rename and open of an upgrade fails once in
// turn: the call then either reports 0 with the file byte for byte as it was
// and no temporary file left, or reports 1 with a complete upgraded file.
TEST_F(ExportsTest, InjectedFaultsNeverLeaveAHalfUpgradedFile) {
  {
    ProjectFile f(&env_, kProject);
    f.Put("\\", "qst_FBFX4", {{"ID", platform::TFieldType::ftInteger}},
          {{"1"}, {"2"}});
    f.PutText("\\", kMisnamedCsxm120, std::string(9000, 'c'));
  }
  const std::string before = Bytes(kProject);
  SweepFaults(
      {test_support::FaultKind::kRead, test_support::FaultKind::kWrite,
       test_support::FaultKind::kSync, test_support::FaultKind::kRename,
       test_support::FaultKind::kOpen},
      [&] { ASSERT_TRUE(env_.SetFileContents(kProject, before).ok()); },
      [&](test_support::FaultKind, uint8_t ok) {
        EXPECT_EQ(env_.GetChildren("/p").value(),
                  std::vector<std::string>{"a.RMWT"});
        if (ok == 0) {
          EXPECT_EQ(Bytes(kProject), before);
        } else {
          ProjectFile f(&env_, kProject);
          EXPECT_EQ(f.Version(), kProjectHeaderVersion);
          EXPECT_TRUE(f.Exists("\\qstCSXM120"));
          EXPECT_EQ(f.Rows("\\", "qst_FBFX4", {"ID"}).size(), 2u);
        }
      });
}

// The same for a project kept in two part files: a failed call leaves
// every part byte for byte, a successful one a complete file in two parts
// of the old part size.
TEST_F(ExportsTest, InjectedFaultsKeepEveryPartOrGiveTheWholeResult) {
  internal::CreateInParts(&env_, kProject, internal::kTwoPartSize, 60000);
  {
    ProjectFile f(&env_, kProject);
    f.PutText("\\", kMisnamedCsxm120, "c");
  }
  const auto folder_now = [&] { return env_.GetChildren("/p").value(); };
  std::map<std::string, std::string> before;
  for (const std::string& part : folder_now())
    before[part] = Bytes("/p/" + part);
  ASSERT_EQ(before.size(), 2u);
  const auto restore = [&] {
    for (const std::string& part : folder_now())
      ASSERT_TRUE(env_.DeleteFile("/p/" + part).ok());
    for (const auto& [part, bytes] : before)
      ASSERT_TRUE(env_.SetFileContents("/p/" + part, bytes).ok());
  };
  SweepFaults(
      {test_support::FaultKind::kRead, test_support::FaultKind::kWrite,
       test_support::FaultKind::kSync, test_support::FaultKind::kRename,
       test_support::FaultKind::kOpen, test_support::FaultKind::kDelete},
      restore, [&](test_support::FaultKind kind, uint8_t ok) {
        const std::vector<std::string> folder = folder_now();
        if (ok == 0) {
          std::map<std::string, std::string> now;
          for (const std::string& part : folder)
            now[part] = Bytes("/p/" + part);
          // Only a file whose deletion was the injected fault stays behind.
          if (kind == test_support::FaultKind::kDelete) {
            std::erase_if(
                now, [&](const auto& e) { return !before.count(e.first); });
          }
          EXPECT_TRUE(now == before);
        } else {
          EXPECT_EQ(internal::PartLayout(&env_, kProject),
                    (std::pair<size_t, int64_t>{2, internal::kTwoPartSize}));
          ProjectFile f(&env_, kProject);
          EXPECT_EQ(f.Version(), kProjectHeaderVersion);
          EXPECT_TRUE(f.Exists("\\qstCSXM120"));
          f.Close();
          if (kind == test_support::FaultKind::kSync) {
            // A step that waits for a folder sync that failed is left for
            // the next run (the record, a retired part): a re-run finishes.
            const ShortString name(kProject);
            uint8_t again = 7;
            ExportBarrowlift140(&env_, 140, 130, name.data(), &again);
            EXPECT_EQ(again, 1);
            EXPECT_EQ(folder_now().size(), 2u)
                << ::testing::PrintToString(folder_now());
          } else if (kind != test_support::FaultKind::kDelete) {
            EXPECT_EQ(folder.size(), 2u);
          }
        }
      });
}

TEST(ExportArguments, FileNameOfAShortString) {
  const std::string s255(255, 'n');
  const struct {
    const char* what;
    std::string bytes;  // length byte and text
    std::optional<std::string> want;
  } cases[] = {
      {"empty", std::string(1, '\0'), std::string()},
      {"one byte",
       std::string("\x01"
                   "a"),
       std::string("a")},
      {"255 bytes", "\xFF" + s255, s255},
      {"length cuts",
       std::string("\x03"
                   "abcdef"),
       std::string("abc")},
      {"zero byte inside",
       std::string("\x03"
                   "a\0b",
                   4),
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(FileNameArgument(
                  reinterpret_cast<const unsigned char*>(c.bytes.data())),
              c.want);
  }
  // A null pointer reads as the empty name.
  EXPECT_EQ(FileNameArgument(nullptr), std::string());
}

TEST_F(ExportsTest, UnusableArgumentsOpenNothing) {
  MakeFile(kProject);
  const std::string before = Bytes(kProject);
  const ShortString name(kProject);
  // No result pointer: nothing happens at all.
  Call140(140, 130, kProject, nullptr);
  ExportUpgradeJgwj(&env_, name.data(), nullptr);
  ExportUpgradeClk(&env_, 0, name.data(), nullptr);
  EXPECT_EQ(Bytes(kProject), before);
  EXPECT_TRUE(ui_.CursorHistory().empty());
  // A null name is the empty name, which names no file; a name with a zero
  // byte is not used. Both give 0 and create nothing.
  uint8_t ok = 7;
  ExportBarrowlift140(&env_, 140, 130, nullptr, &ok);
  EXPECT_EQ(ok, 0);
  ok = 7;
  const std::string cut = std::string(kProject) + std::string(1, '\0') + "x";
  ExportUpgradeJgwj(&env_, ShortString(cut).data(), &ok);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(Bytes(kProject), before);
  EXPECT_EQ(env_.GetChildren("/p").value(), std::vector<std::string>{"a.RMWT"});
}

TEST_F(ExportsTest, NameOf255BytesPassesUnchanged) {
  std::string name = "/p/";
  name += std::string(255 - name.size() - 5, 'q') + ".RMWT";
  ASSERT_EQ(name.size(), 255u);
  MakeFile(name);
  uint8_t ok = 0;
  Call140(140, 120, name, &ok);
  EXPECT_EQ(ok, 1);
  EXPECT_EQ(Version(name), kProjectHeaderVersion);
}

TEST(ExportLoad, LoadSetsRoundingAndDirectoryUnloadRestoresRounding) {
  test_support::MemoryEnv env;
  env.SetHostProgramFolder("/opt/host/");
  ASSERT_TRUE(env.CreateDirectories("/opt/host").ok());
  const int saved = std::fegetround();
  ASSERT_EQ(std::fesetround(FE_UPWARD), 0);
  LibraryLoad(&env);
  EXPECT_EQ(std::fegetround(), FE_TONEAREST);
  EXPECT_EQ(UConstState().host_folder, "/opt/host/");
  EXPECT_EQ(env.CurrentDirectory(), "/opt/host/");
  EXPECT_EQ(UUtilsBufferSize(), 8000u);
  LibraryUnload();
  EXPECT_EQ(std::fegetround(), FE_UPWARD);
  EXPECT_EQ(UUtilsBufferSize(), 0u);
  EXPECT_EQ(UConstState().host_folder, "");
  std::fesetround(saved);
}

}  // namespace
}  // namespace container_upgrade
