// The file-level safety of Barrowlift's upgrades, through the three exports
// and for every kind of file: a file the caller may not write is left
// alone, a crash or power cut at any step leaves the old file or the whole
// result and a re-run finishes the job, the files a run makes are named
// after the file and the next run removes them, and a file reached through
// a symbolic link is upgraded at its target, keeping owner, group and mode.
#include "container_upgrade/internal/work_copy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "container/huge_file_format.h"
#include "container_upgrade/dm_upgrade.h"
#include "container_upgrade/internal/project_writer.h"
#include "container_upgrade/upgrade_exports.h"
#include "platform/class_library/short_string.h"
#include "platform/os/env.h"
#include "platform/os/host_ui.h"
#include "testing/child_process.h"
#include "testing/crash_sweep.h"
#include "testing/disk_files.h"
#include "testing/memory_env.h"
#include "testing/recording_host_ui.h"
#include "upgrade_run/sha256.h"
#include "upgrade_run/upgrade_files.h"

namespace container_upgrade::internal {
namespace {

using platform::TFieldType;

// One kind of file: how to make an old one, how to upgrade it through its
// export, and whether a file is its complete upgraded form.
struct Kind {
  const char* what;
  const char* name;  // in the folder
  std::function<void(platform::Env*, const std::string&)> make;
  std::function<uint8_t(platform::Env*, const std::string&)> upgrade;
  std::function<bool(platform::Env*, const std::string&)> upgraded;
};

uint8_t UpgradeProject(platform::Env* env, const std::string& path) {
  uint8_t ok = 7;
  ExportBarrowlift140(env, 140, 0, platform::ShortString(path).data(), &ok);
  return ok;
}

bool ProjectUpgraded(platform::Env* env, const std::string& path,
                     const std::string& unit_path) {
  try {
    ProjectFile f(env, path);
    return f.Version() == kProjectHeaderVersion &&
           f.Exists(unit_path + "qstCSXM120") &&
           f.Exists(unit_path + "st_GLJHZ_4");
  } catch (const std::exception&) {
    return false;
  }
}

bool ReferenceFileUpgraded(platform::Env* env, const std::string& path,
                           const std::string& new_table) {
  try {
    ProjectFile f(env, path);
    return f.Version() == 100 && f.Exists(new_table);
  } catch (const std::exception&) {
    return false;
  }
}

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"unit project", "a.RMWT",
       [](platform::Env* env, const std::string& path) {
         ProjectFile f(env, path);
         WriteSampleProject(&f, path, 0);
       },
       UpgradeProject,
       [](platform::Env* env, const std::string& path) {
         return ProjectUpgraded(env, path, "\\");
       }},
      {"multi-unit project", "b.rxm",
       [](platform::Env* env, const std::string& path) {
         ProjectFile f(env, path);
         WriteSampleProject(&f, path, 0);
       },
       UpgradeProject,
       [](platform::Env* env, const std::string& path) {
         return ProjectUpgraded(env, path, "\\3\\");
       }},
      {"project in two part files", "c.rmwt",
       [](platform::Env* env, const std::string& path) {
         CreateInParts(env, path, kTwoPartSize, 60000);
         ProjectFile f(env, path);
         WriteSampleProject(&f, path, 0);
       },
       UpgradeProject,
       [](platform::Env* env, const std::string& path) {
         // Still kept in parts of the old part size.
         const auto layout = PartLayout(env, path);
         return ProjectUpgraded(env, path, "\\") && layout.first >= 2 &&
                layout.second == kTwoPartSize;
       }},
      {"price file", "price.jgwj",
       [](platform::Env* env, const std::string& path) {
         ProjectFile f(env, path);  // empty, as barrowlift-sample writes it
       },
       [](platform::Env* env, const std::string& path) {
         uint8_t ok = 7;
         ExportUpgradeJgwj(env, platform::ShortString(path).data(), &ok);
         return ok;
       },
       [](platform::Env* env, const std::string& path) {
         return ReferenceFileUpgraded(env, path, "\\qtCljg");
       }},
      {"material library", "lib.clk",
       [](platform::Env* env, const std::string& path) {
         ProjectFile f(env, path);
         f.Put("\\", "qt_RCJXX_0", {{"id", TFieldType::ftInteger}}, {{"5"}});
       },
       [](platform::Env* env, const std::string& path) {
         uint8_t ok = 7;
         ExportUpgradeClk(env, 0, platform::ShortString(path).data(), &ok);
         return ok;
       },
       [](platform::Env* env, const std::string& path) {
         return ReferenceFileUpgraded(env, path, "\\qt_RCJXX2_0");
       }},
  };
  return kinds;
}

// The names in a folder.
std::vector<std::string> Names(platform::Env* env, const std::string& dir) {
  auto names = env->GetChildren(dir);
  return names.ok() ? names.value() : std::vector<std::string>{};
}

// Whether name is one of the upgrade files of the file named base.
bool IsUpgradeFileOf(const std::string& name, const std::string& base) {
  return name.rfind(base + ".~upgrade-", 0) == 0;
}

// Whether name is a part-file name of the file named base (its name and a
// number, compared ignoring case as the kinds' names are).
bool IsPartNameOf(const std::string& name, const std::string& base) {
  if (name.size() <= base.size()) return false;
  for (size_t i = 0; i < base.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(name[i])) !=
        std::tolower(static_cast<unsigned char>(base[i]))) {
      return false;
    }
  }
  for (size_t i = base.size(); i < name.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

class WorkCopyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.CreateDirectories("/p").ok()); }
  // The files of the folder and their bytes.
  std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> files;
    for (const std::string& name : Names(&env_, "/p"))
      files[name] = env_.FileContents("/p/" + name).value();
    return files;
  }
  test_support::MemoryEnv env_;
};

// A file the caller may not write, or a folder whose entries it may not
// change, is not upgraded: the result byte is 0 and nothing in the folder
// changes (not even an earlier run's leftovers go).
TEST_F(WorkCopyTest, FileOrFolderTheCallerMayNotWriteIsLeftAlone) {
  for (const Kind& kind : Kinds()) {
    for (const bool folder : {false, true}) {
      SCOPED_TRACE(std::string(kind.what) + (folder ? ", folder" : ", file"));
      const std::string path = std::string("/p/") + kind.name;
      kind.make(&env_, path);
      ASSERT_TRUE(
          env_.SetFileContents(path + ".~upgrade-Leftov", "leftover").ok());
      const auto before = Files();
      env_.SetReadOnly(folder ? "/p" : path, true);
      EXPECT_EQ(kind.upgrade(&env_, path), 0);
      EXPECT_TRUE(Files() == before);
      env_.SetReadOnly(folder ? "/p" : path, false);
      for (const auto& [name, bytes] : before)
        ASSERT_TRUE(env_.DeleteFile("/p/" + name).ok());
    }
  }
}

// A crash at any step of an upgrade, with the unsynced writes kept, lost or
// kept in part, leaves every file of the old chain byte for byte or the
// complete result, besides files named after the file (its upgrade files or
// part files); running the upgrade again then ends with the complete result
// and nothing else in the folder.
TEST_F(WorkCopyTest, CrashAtAnyStepLeavesOldOrNewAndARerunFinishes) {
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.what);
    const std::string path = std::string("/p/") + kind.name;
    kind.make(&env_, path);
    const auto before = Files();
    test_support::SweepCrashes(
        env_, [&] { (void)kind.upgrade(&env_, path); },
        [&](const test_support::CrashPoint&) {
          const auto now = Files();
          bool old = true;
          for (const auto& [name, bytes] : before) {
            auto it = now.find(name);
            old = old && it != now.end() && it->second == bytes;
          }
          EXPECT_TRUE(old || kind.upgraded(&env_, path));
          for (const auto& [name, bytes] : now) {
            EXPECT_TRUE(before.count(name) ||
                        IsUpgradeFileOf(name, kind.name) ||
                        IsPartNameOf(name, kind.name))
                << name;
          }
        },
        [&](const test_support::CrashPoint&) {
          EXPECT_TRUE(kind.upgraded(&env_, path));
          // Every file of the folder is a part of the file's chain.
          EXPECT_EQ(Files().size(), PartLayout(&env_, path).first);
        });
    for (const auto& [name, bytes] : Files())
      ASSERT_TRUE(env_.DeleteFile("/p/" + name).ok());
  }
}

// The next run removes only what marks itself as the file's upgrade file.
TEST_F(WorkCopyTest, RerunRemovesOnlyTheFilesLeftovers) {
  const Kind& kind = Kinds()[0];
  const std::string path = std::string("/p/") + kind.name;
  kind.make(&env_, path);
  const std::vector<std::string> others = {
      "a.RMWT.~upgradeX", "a.RMWT7", "b.RMWT.~upgrade-Abcdef",
      "xa.RMWT.~upgrade-Abcdef", "a.RMWT.bak"};
  for (const std::string& name : others)
    ASSERT_TRUE(env_.SetFileContents("/p/" + name, "keep").ok());
  ASSERT_TRUE(
      env_.SetFileContents("/p/a.RMWT.~upgrade-Abcdef", "leftover").ok());
  ASSERT_TRUE(env_.SetFileContents("/p/a.RMWT.~upgrade-", "leftover").ok());
  EXPECT_EQ(kind.upgrade(&env_, path), 1);
  std::vector<std::string> expected = others;
  expected.push_back("a.RMWT");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(&env_, "/p"), expected);
  for (const std::string& name : others)
    EXPECT_EQ(env_.FileContents("/p/" + name).value(), "keep");
}

// A parts record is acted on only when the user running the upgrade wrote
// it and no one else may write it, and only on files of that user or of
// the file's owner: a record another user planted, naming the user's other
// container as an old part, is left alone, and so is that container; a
// file another user put at a name the user's own record gives an old part
// is left alone too.
TEST_F(WorkCopyTest, PartsRecordsThatAreNotTheUsersOwnAreIgnored) {
  const Kind& kind = Kinds()[0];
  const std::string path = std::string("/p/") + kind.name;
  const std::string other = path + "2";
  constexpr uint32_t kMe = test_support::MemoryEnv::kUser;
  const struct {
    const char* what;
    uint32_t writer;  // of the record
    bool others_may_write;
    uint32_t owner;  // of the file the record names
  } cases[] = {{"another user's record", 7, false, kMe},
               {"a record open to others", kMe, true, kMe},
               {"another user's file", kMe, false, 7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kind.make(&env_, path);
    kind.make(&env_, other);
    env_.SetOwner(other, c.owner);
    const std::string kept = env_.FileContents(other).value();
    env_.SetUser(c.writer);
    auto record = upgrade_run::WriteUpgradeRecord(
        &env_, path, {"parts", platform::BaseNameOf(other), ""});
    ASSERT_TRUE(record.ok());
    env_.SetOthersMayWrite(record.value(), c.others_may_write);
    env_.SetUser(kMe);
    EXPECT_EQ(kind.upgrade(&env_, path), 1);
    EXPECT_TRUE(kind.upgraded(&env_, path));
    const auto now = env_.FileContents(other);
    ASSERT_TRUE(now.ok()) << "the other container is gone";
    EXPECT_TRUE(now.value() == kept);
    for (const auto& [name, bytes] : Files())
      ASSERT_TRUE(env_.DeleteFile("/p/" + name).ok());
  }
}

// A recorded name is removed by what it holds, never by its name and
// digest alone: a container of its own at a part's name stays, though it
// holds what the user's own record gives for that part.
TEST_F(WorkCopyTest, ContainerOfItsOwnAtARecordedPartNameStays) {
  const Kind& kind = Kinds()[0];
  const std::string path = std::string("/p/") + kind.name;
  const std::string other = path + "2";
  kind.make(&env_, path);
  kind.make(&env_, other);
  const std::string kept = env_.FileContents(other).value();
  const auto digest = upgrade_run::FileSha256(&env_, other);
  ASSERT_TRUE(digest.ok());
  ASSERT_TRUE(upgrade_run::WriteUpgradeRecord(
                  &env_, path, {"part numbers", "2", digest.value()})
                  .ok());
  EXPECT_EQ(kind.upgrade(&env_, path), 1);
  EXPECT_TRUE(kind.upgraded(&env_, path));
  const auto now = env_.FileContents(other);
  ASSERT_TRUE(now.ok()) << "the other container is gone";
  EXPECT_TRUE(now.value() == kept);
}

// A file in a folder that keeps other users' files (sticky), which the
// user may write but not rename or remove there (the file, or a later part
// of it), is refused before anything is done, with the reason.
TEST_F(WorkCopyTest, FileTheUserMayNotReplaceInAStickyFolderIsRefusedFirst) {
  test_support::RecordingHostUi ui;
  platform::ScopedHostUi install(&ui);
  env_.SetSticky("/p", true);
  env_.SetOwner("/p", 7);
  for (const Kind& kind : Kinds()) {
    for (const bool later_part_only : {false, true}) {
      const std::string path = std::string("/p/") + kind.name;
      kind.make(&env_, path);
      const auto before = Files();
      if (later_part_only && before.size() < 2) continue;
      SCOPED_TRACE(std::string(kind.what) +
                   (later_part_only ? ", a later part" : ""));
      for (const auto& [name, bytes] : before) {
        if (!later_part_only || "/p/" + name != path)
          env_.SetOwner("/p/" + name, 7);
      }
      ui.ClearCalls();
      const int64_t steps = env_.StepCount();
      EXPECT_EQ(kind.upgrade(&env_, path), 0);
      EXPECT_EQ(env_.StepCount(), steps);
      EXPECT_TRUE(Files() == before);
      std::string shown;
      for (const auto& call : ui.calls()) shown += call.text;
      EXPECT_NE(shown.find("cannot be replaced"), std::string::npos) << shown;
      env_.SetOwner("/p", test_support::MemoryEnv::kUser);
      for (const auto& [name, bytes] : before)
        ASSERT_TRUE(env_.DeleteFile("/p/" + name).ok());
      env_.SetOwner("/p", 7);
    }
  }
}

// A material library whose file shrank (a large text removed) and took new
// entries again, so that the file ends inside its last directory page, is
// sound: it upgrades.
TEST_F(WorkCopyTest, FileThatShrankAndGrewAgainUpgrades) {
  const Kind& kind = Kinds()[4];
  ASSERT_EQ(std::string(kind.name), "lib.clk");
  const std::string path = "/p/lib.clk";
  kind.make(&env_, path);
  {
    ProjectFile f(&env_, path);
    f.PutText("\\", "BIG.TXT", std::string(200000, 'x'));
    ASSERT_TRUE(f.fs()->DeleteFile("\\BIG.TXT"));
    for (int i = 0; i < 16; ++i)
      ASSERT_TRUE(f.fs()->ForceDirectories("\\g" + std::to_string(i)));
  }
  const uint64_t size = env_.GetFileSize(path).value();
  ASSERT_NE((size - container::kPartHeaderSize) % 4096, 0u);
  EXPECT_EQ(kind.upgrade(&env_, path), 1);
  EXPECT_TRUE(kind.upgraded(&env_, path));
}

// An entry another user made in a folder that keeps other users' files, at
// a name the upgrade gives a new part file, never blocks the upgrade: the
// part takes the next free name, and the entry stays (a folder here; on
// the disk, a link that leads nowhere as well).
TEST_F(WorkCopyTest, EntryAtANewPartNameIsSkipped) {
  const Kind& kind = Kinds()[2];
  ASSERT_EQ(std::string(kind.name), "c.rmwt");
  const std::string path = "/p/c.rmwt";
  env_.SetSticky("/p", true);
  kind.make(&env_, path);
  ASSERT_TRUE(env_.FileExists(path + "1"));
  ASSERT_TRUE(env_.CreateDirectories(path + "2").ok());
  env_.SetOwner(path + "2", 7);
  EXPECT_EQ(kind.upgrade(&env_, path), 1);
  EXPECT_TRUE(kind.upgraded(&env_, path));
  EXPECT_TRUE(env_.DirectoryExists(path + "2"));
}

// The dry run makes the checks the upgrade makes before it changes
// anything, and changes nothing (an earlier run's leftover stays): it says
// "" where the upgrade goes on, else the reason the upgrade fails with.
TEST_F(WorkCopyTest, CheckSaysWhatTheUpgradeWouldAndChangesNothing) {
  test_support::RecordingHostUi ui;
  platform::ScopedHostUi install(&ui);
  const struct {
    const char* what;
    std::function<void(test_support::MemoryEnv*, const std::string&)> set;
  } conditions[] = {
      {"as it is", [](test_support::MemoryEnv*, const std::string&) {}},
      {"read-only file",
       [](test_support::MemoryEnv* env, const std::string& path) {
         env->SetReadOnly(path, true);
       }},
      {"read-only folder",
       [](test_support::MemoryEnv* env, const std::string&) {
         env->SetReadOnly("/p", true);
       }},
      {"another user's file in a sticky folder",
       [](test_support::MemoryEnv* env, const std::string& path) {
         env->SetSticky("/p", true);
         env->SetOwner("/p", 7);
         env->SetOwner(path, 7);
       }},
      {"missing", [](test_support::MemoryEnv* env, const std::string& path) {
         ASSERT_TRUE(env->DeleteFile(path).ok());
       }},
  };
  for (const Kind& kind : Kinds()) {
    for (const auto& condition : conditions) {
      SCOPED_TRACE(std::string(kind.what) + ", " + condition.what);
      const std::string path = std::string("/p/") + kind.name;
      kind.make(&env_, path);
      ASSERT_TRUE(
          env_.SetFileContents(path + ".~upgrade-Leftov", "leftover").ok());
      condition.set(&env_, path);
      const auto before = Files();
      const int64_t steps = env_.StepCount();
      const std::string said = CheckUpgradeFile(&env_, path);
      EXPECT_EQ(env_.StepCount(), steps);
      EXPECT_TRUE(Files() == before);
      ui.ClearCalls();
      const bool upgraded = kind.upgrade(&env_, path) == 1;
      std::string shown;
      for (const auto& call : ui.calls()) shown += call.text;
      EXPECT_EQ(said.empty(), upgraded) << said;
      if (!upgraded) {
        EXPECT_EQ(said, shown);
      }
      env_.SetReadOnly("/p", false);
      env_.SetSticky("/p", false);
      env_.SetOwner("/p", test_support::MemoryEnv::kUser);
      for (const std::string& name : Names(&env_, "/p")) {
        env_.SetReadOnly("/p/" + name, false);
        ASSERT_TRUE(env_.DeleteFile("/p/" + name).ok());
      }
    }
  }
}

// A disk without room for the upgrade's copy (or for what the steps or the
// commit add to it) fails the upgrade with a reason that names the file,
// says there is no room and that the file is as it was; and so it is.
TEST_F(WorkCopyTest, FullDiskIsNamedAndTheFileIsAsItWas) {
  test_support::RecordingHostUi ui;
  platform::ScopedHostUi install(&ui);
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.what);
    const std::string path = std::string("/p/") + kind.name;
    kind.make(&env_, path);
    const auto before = Files();
    const uint64_t used = env_.UsedBytes();
    const uint64_t size = env_.GetFileSize(path).value();
    int failed = 0;
    for (uint64_t room = 0;; room += size / 7 + 1) {
      SCOPED_TRACE(::testing::Message() << room << " bytes free");
      env_.SetCapacity(used + room);
      ui.ClearCalls();
      if (kind.upgrade(&env_, path) == 1) break;
      ++failed;
      EXPECT_TRUE(Files() == before);
      std::vector<std::string> shown;
      for (const auto& call : ui.calls()) {
        if (call.kind == test_support::RecordingHostUi::CallKind::kMessageBox)
          shown.push_back(call.text);
      }
      EXPECT_EQ(shown, std::vector<std::string>{upgrade_run::NoRoomReason(path)});
      ASSERT_LT(room, 8 * size + 1000000) << "never upgraded";
    }
    EXPECT_GT(failed, 1);
    env_.SetCapacity(uint64_t{256} << 20);
    for (const auto& [name, bytes] : Files())
      ASSERT_TRUE(env_.DeleteFile("/p/" + name).ok());
  }
}

// The upgrade files a run left through one spelling of the file's path are
// removed by a run given another, also for a name long enough to be
// shortened in those files' names.
TEST_F(WorkCopyTest, LeftoversOfAnotherSpellingAreRemoved) {
  const std::string name = std::string(229, 'q') + ".RMWT";
  const std::string path = "/p/" + name;
  Kinds()[0].make(&env_, path);
  for (const std::string& spelling : {"p/" + name, "/p/./x/../" + name})
    ASSERT_TRUE(upgrade_run::CreateUpgradeFile(&env_, spelling).ok());
  EXPECT_EQ(UpgradeProject(&env_, path), 1);
  EXPECT_EQ(Names(&env_, "/p"), std::vector<std::string>{name});
}

// --- On the disk ---

class WorkCopyDiskTest : public ::testing::Test {
 protected:
  platform::Env* env() { return platform::Env::Default(); }
  std::string Path(const std::string& name) {
    return folder_.path() + "/" + name;
  }
  test_support::ScratchFolder folder_;
};

// A project reached through a symbolic link is upgraded at the link's
// target, and the link stays a link; the target's folder then holds what
// an upgrade of the file itself leaves (the file and its parts), nothing
// more.
TEST_F(WorkCopyDiskTest, LinkedFileIsUpgradedAtItsTarget) {
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.what);
    const test_support::ScratchFolder direct;
    kind.make(env(), direct.path() + "/" + kind.name);
    ASSERT_EQ(kind.upgrade(env(), direct.path() + "/" + kind.name), 1);
    const test_support::ScratchFolder data;
    const std::string target = data.path() + "/" + kind.name;
    kind.make(env(), target);
    const std::string link = Path(kind.name);
    ASSERT_TRUE(test_support::MakeSymbolicLink(target, link));
    EXPECT_EQ(kind.upgrade(env(), link), 1);
    EXPECT_TRUE(test_support::IsSymbolicLink(link));
    EXPECT_TRUE(kind.upgraded(env(), target));
    EXPECT_EQ(Names(env(), folder_.path()),
              std::vector<std::string>{kind.name});
    EXPECT_EQ(Names(env(), data.path()), Names(env(), direct.path()));
    ASSERT_TRUE(env()->DeleteFile(link).ok());
  }
}

// The upgraded file keeps the owner, group and mode of the old one (a
// process that may give files away, as root, keeps them all).
TEST_F(WorkCopyDiskTest, ResultKeepsOwnerGroupAndMode) {
  if (!test_support::RunningAsRoot())
    GTEST_SKIP() << "needs a process that may give a file away";
  for (const Kind& kind : Kinds()) {
    SCOPED_TRACE(kind.what);
    const std::string path = Path(kind.name);
    kind.make(env(), path);
    for (const std::string& name : Names(env(), folder_.path())) {
      ASSERT_TRUE(test_support::SetOwner(Path(name), test_support::kNobody));
      ASSERT_TRUE(test_support::SetPermissions(Path(name), 0640));
    }
    EXPECT_EQ(kind.upgrade(env(), path), 1);
    const std::vector<std::string> names = Names(env(), folder_.path());
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(test_support::HasOwner(Path(name), test_support::kNobody));
      EXPECT_EQ(test_support::PermissionsOf(Path(name)), 0640);
    }
    EXPECT_TRUE(kind.upgraded(env(), path));
    for (const std::string& name : names)
      ASSERT_TRUE(env()->DeleteFile(Path(name)).ok());
  }
}

// A link at a name the upgrade gives a new part file, one that leads
// nowhere, is skipped and stays: another user's in a folder that keeps
// other users' files (root's, with the upgrade run as "nobody" in a child
// process when the tests run as root), or the user's own.
TEST_F(WorkCopyDiskTest, LinkAtANewPartNameIsSkipped) {
  const Kind& kind = Kinds()[2];
  const std::string path = Path(kind.name);
  const bool as_root = test_support::RunningAsRoot();
  ASSERT_TRUE(test_support::SetPermissions(folder_.path(), 01777));
  kind.make(env(), path);
  for (const std::string& name : Names(env(), folder_.path())) {
    if (as_root) {
      ASSERT_TRUE(test_support::SetOwner(Path(name), test_support::kNobody));
    }
  }
  ASSERT_TRUE(test_support::MakeSymbolicLink("nowhere", path + "2"));
  auto upgrade = [&] {
    return kind.upgrade(platform::Env::Default(), path) == 1 ? 0 : 1;
  };
  const int result = !as_root ? upgrade() : test_support::InChild([&] {
    if (!test_support::DropRootPrivileges()) return 100;
    return upgrade();
  });
  ASSERT_NE(result, 100) << "cannot run as another user";
  EXPECT_EQ(result, 0);
  EXPECT_TRUE(kind.upgraded(env(), path));
  EXPECT_TRUE(test_support::IsSymbolicLink(path + "2"));
  EXPECT_FALSE(env()->FileExists(Path("nowhere")));
}

// A file a user other than root may not change is not upgraded and stays
// as it was, with every part of it (run as such a user: as "nobody" in a
// child process when the tests run as root): a read-only file, and one in
// a sticky folder that the user may write but not rename or remove there
// (neither the file nor the folder is theirs), which is refused with the
// reason before anything is done.
TEST_F(WorkCopyDiskTest, FileAnotherUserMayNotChangeIsLeftAlone) {
  const struct {
    const char* what;
    int32_t folder_mode;
    int32_t file_mode;
    const char* reason;  // in the message shown; null: not checked
  } cases[] = {{"read-only file", 0777, 0444, nullptr},
               {"sticky folder", 01777, 0666, "cannot be replaced"}};
  for (const auto& c : cases) {
    // Without root the folder and the file are the user's own.
    if (c.reason != nullptr && !test_support::RunningAsRoot()) continue;
    ASSERT_TRUE(test_support::SetPermissions(folder_.path(), c.folder_mode));
    for (const Kind& kind : Kinds()) {
      SCOPED_TRACE(std::string(c.what) + ", " + kind.what);
      const std::string path = Path(kind.name);
      kind.make(env(), path);
      std::map<std::string, std::string> before;
      for (const std::string& name : Names(env(), folder_.path())) {
        ASSERT_TRUE(test_support::SetPermissions(Path(name), c.file_mode));
        before[name] = platform::ReadFileContents(env(), Path(name)).value();
      }
      const int result = test_support::InChild([&] {
        if (!test_support::DropRootPrivileges()) return 100;
        test_support::RecordingHostUi ui;
        platform::ScopedHostUi install(&ui);
        if (kind.upgrade(platform::Env::Default(), path) != 0) return 1;
        if (c.reason == nullptr) return 0;
        for (const auto& call : ui.calls())
          if (call.text.find(c.reason) != std::string::npos) return 0;
        return 2;
      });
      ASSERT_NE(result, 100) << "cannot run as another user";
      EXPECT_EQ(result, 0);
      std::map<std::string, std::string> now;
      for (const std::string& name : Names(env(), folder_.path()))
        now[name] = platform::ReadFileContents(env(), Path(name)).value();
      EXPECT_TRUE(now == before);
      for (const auto& [name, bytes] : now)
        ASSERT_TRUE(env()->DeleteFile(Path(name)).ok());
    }
  }
}

}  // namespace
}  // namespace container_upgrade::internal
