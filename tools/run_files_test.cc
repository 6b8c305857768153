// The programs' side of an upgrade that stops, on an in-memory file
// system: the library's run (what the program's child does) stops after
// any step of a whole run. When the program itself is killed, its child
// dies with it and nothing tidies up; when the child is killed, or the
// whole process group is stopped, the program tidies up after its child
// (RunFiles::Settle). Either way the folder holds the old file or the new
// one, the program says which, and the program's next run (its checks,
// then the library) ends with one complete result and nothing else.
#include "tools/run_files.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive_upgrade/internal/project_fixture.h"
#include "archive_upgrade/upgrade_file16.h"
#include "container_upgrade/internal/project_writer.h"
#include "container_upgrade/upgrade_exports.h"
#include "platform/class_library/short_string.h"
#include "testing/crash_sweep.h"
#include "testing/memory_env.h"
#include "tools/upgrade_checks.h"
#include "upgrade_run/upgrade_files.h"

namespace tools {
namespace {

using container_upgrade::internal::ProjectFile;
using test_support::MemoryEnv;

constexpr char kBackupRoot[] = "/host";
constexpr char kPassword[] = "qpwnrv#(*%7315";

std::string Profile(const std::string& version) {
  return "[FILEINFO]\r\nVERSION=" + version + "\r\n\r\n";
}

// One kind of file and the program that upgrades it.
struct Kind {
  const char* what;
  const char* name;    // in /p
  const char* result;  // its name once upgraded
  std::function<void(MemoryEnv*, const std::string&)> make;
  // One run of the program: its checks, then the library's call (what its
  // child does). The result's name when it succeeded, else "".
  std::function<std::string(MemoryEnv*, const std::string&)> run;
  // Whether result is the complete upgrade of the file.
  std::function<bool(MemoryEnv*, const std::string&)> upgraded;
  std::vector<std::string> other_files;  // written through temporaries
  // The names a result renamed by the run may take (none when the run
  // renames nothing).
  std::function<bool(const std::string&)> result_name;
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.what; }

// barrowlift-upgrade project 140 0 FILE
std::string RunProjectUpgrade(MemoryEnv* env, const std::string& path) {
  const platform::Result<ContainerCheck> checked =
      CheckContainerFile(env, ContainerKind::kProject, 0, path);
  if (!checked.ok()) return "";
  const ContainerCheck& check = checked.value();
  uint8_t ok = 0;
  container_upgrade::ExportBarrowlift140(
      env, kProjectTargetVersion, check.source,
      platform::ShortString(path).data(), &ok);
  return ContainerCallDone(env, ContainerKind::kProject, check, path, ok != 0)
             ? path
             : "";
}

// barrowlift-upgrade price FILE
std::string RunPriceUpgrade(MemoryEnv* env, const std::string& path) {
  const platform::Result<ContainerCheck> checked =
      CheckContainerFile(env, ContainerKind::kPrice, std::nullopt, path);
  if (!checked.ok()) return "";
  const ContainerCheck& check = checked.value();
  uint8_t ok = 0;
  container_upgrade::ExportUpgradeJgwj(env, platform::ShortString(path).data(),
                                       &ok);
  return ContainerCallDone(env, ContainerKind::kPrice, check, path, ok != 0)
             ? path
             : "";
}

// cairnlift-upgrade --backup-root /host 10.00 FILE
std::string RunArchiveUpgrade(MemoryEnv* env, const std::string& path) {
  const platform::Result<ArchiveCheck> check =
      CheckArchiveFile(env, "10.00", path, "");
  if (!check.ok()) return "";
  archive_upgrade::TUpgradeSettings settings;
  settings.env = env;
  settings.backup_root = kBackupRoot;
  const archive_upgrade::TUpgradeOutcome outcome =
      archive_upgrade::UpgradeFile16("", check.value().source, path, settings);
  return outcome.ok ? outcome.file_name : "";
}

bool ContainerUpgraded(MemoryEnv* env, const std::string& path, int32_t version,
                       const std::string& table) {
  try {
    ProjectFile f(env, path);
    if (f.Version() != version || !f.Exists(table)) return false;
  } catch (const std::exception&) {
    return false;
  }
  // Kept in parts of the old part size.
  const auto layout = container_upgrade::internal::PartLayout(env, path);
  return layout.first >= 2 &&
         layout.second == container_upgrade::internal::kTwoPartSize;
}

bool ArchiveUpgraded(MemoryEnv* env, const std::string& path,
                     bool is_protected) {
  if (!env->FileExists(path)) return false;
  const std::string password = is_protected ? kPassword : "";
  return archive_upgrade::fixture::EntryText(env, path, "PROFILE.INI",
                                             password) ==
             Profile(is_protected ? "18.00" : "17.00") &&
         (!is_protected || archive_upgrade::fixture::EntryText(
                               env, path, "qst_FBFX4") == "<unreadable>");
}

void MakeArchive(MemoryEnv* env, const std::string& path) {
  archive_upgrade::fixture::WriteProject(
      env, path, "", archive_upgrade::fixture::AllTables(), Profile("10.00"));
}

const std::vector<Kind>& Kinds() {
  static const std::vector<Kind> kinds = {
      {"project in two part files",
       "c.rmwt",
       "c.rmwt",
       [](MemoryEnv* env, const std::string& path) {
         container_upgrade::internal::CreateInParts(
             env, path, container_upgrade::internal::kTwoPartSize, 60000);
         ProjectFile f(env, path);
         container_upgrade::internal::WriteSampleProject(&f, path, 0);
       },
       RunProjectUpgrade,
       [](MemoryEnv* env, const std::string& path) {
         return ContainerUpgraded(env, path, 140, "\\st_GLJHZ_4");
       },
       {},
       {}},
      {"price file in two part files",
       "p.jgwj",
       "p.jgwj",
       [](MemoryEnv* env, const std::string& path) {
         container_upgrade::internal::CreateInParts(
             env, path, container_upgrade::internal::kTwoPartSize, 60000);
       },
       RunPriceUpgrade,
       [](MemoryEnv* env, const std::string& path) {
         return ContainerUpgraded(env, path, 100, "\\qtCljg");
       },
       {},
       {}},
      {"protected project",
       "a.VHM",
       "a.VHMX",
       MakeArchive,
       RunArchiveUpgrade,
       [](MemoryEnv* env, const std::string& path) {
         return ArchiveUpgraded(env, path, true);
       },
       {"/host/Back/bak/a.bak"},
       [](const std::string& name) {
         return archive_upgrade::IsProtectedResultName("/p/a.VHM", name);
       }},
  };
  return kinds;
}

class StoppedRunTest : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.CreateDirectories("/p").ok()); }
  std::vector<std::string> Names(const std::string& dir) {
    auto names = env_.GetChildren(dir);
    return names.ok() ? names.value() : std::vector<std::string>{};
  }
  std::map<std::string, std::string> Files() {
    std::map<std::string, std::string> files;
    for (const std::string& name : Names("/p"))
      files[name] = env_.FileContents("/p/" + name).value();
    return files;
  }
  // The upgrade files of the kind's files.
  std::vector<std::string> UpgradeFiles(const Kind& kind,
                                        const std::string& path) {
    std::vector<std::string> files = kind.other_files;
    files.push_back(path);
    std::vector<std::string> found;
    for (const std::string& file : files) {
      auto listed = upgrade_run::ListUpgradeFiles(&env_, file);
      EXPECT_TRUE(listed.ok());
      if (listed.ok())
        found.insert(found.end(), listed.value().begin(), listed.value().end());
    }
    return found;
  }
  bool NoUpgradeFiles(const Kind& kind, const std::string& path) {
    return UpgradeFiles(kind, path).empty();
  }
  MemoryEnv env_;
};

TEST_P(StoppedRunTest, AtAnyStepTheFolderHoldsOldOrNewAndTheNextRunFinishes) {
  const Kind& kind = GetParam();
  const std::string path = std::string("/p/") + kind.name;
  const std::string result = std::string("/p/") + kind.result;
  kind.make(&env_, path);
  const auto before = Files();
  const auto old = [&] {
    const auto now = Files();
    for (const auto& [name, bytes] : before) {
      auto it = now.find(name);
      if (it == now.end() || it->second != bytes) return false;
    }
    return true;
  };
  // What one complete run leaves: the result (in its parts) and nothing of
  // the run.
  const auto complete = [&] {
    const auto parts = container_upgrade::internal::PartLayout(&env_, result);
    return kind.upgraded(&env_, result) &&
           !(result != path && env_.FileExists(path)) &&
           NoUpgradeFiles(kind, path) &&
           Names("/p").size() == std::max<size_t>(parts.first, 1);
  };
  // A run after one that was complete refuses (upgraded already, or gone);
  // any other finishes the job.
  bool complete_before = false;
  const auto finished = [&](const std::string& named) {
    EXPECT_EQ(named, complete_before ? "" : result);
    EXPECT_TRUE(complete());
  };
  std::optional<RunFiles> run_files;
  std::string named;
  test_support::CrashSweepOptions killed;
  killed.losses = {{MemoryEnv::PowerLoss::kNone}};
  test_support::SweepCrashes(
      env_,
      [&] {
        complete_before = complete();
        run_files.emplace(&env_, path, kind.other_files, kind.result_name);
        named = kind.run(&env_, path);
      },
      [&](const test_support::CrashPoint&) {
        const bool unchanged = old();
        EXPECT_TRUE(unchanged || kind.upgraded(&env_, result));
        // The program tidies up after its child and says what state the
        // file is in; then the program runs again. (The sweep's own re-run
        // follows a stop that killed the program: nothing was tidied.) A
        // file another program made in the folder meanwhile changes
        // nothing of that.
        const auto stopped = env_.SaveImage();
        ASSERT_TRUE(env_.SetFileContents("/p/notes.txt", "other").ok());
        const std::vector<std::string> upgrade_files_before =
            UpgradeFiles(kind, path);
        const std::string said = run_files->Settle();
        ASSERT_TRUE(env_.DeleteFile("/p/notes.txt").ok());
        std::string state = path + " was left as it was";
        if (!unchanged) {
          state = path + (env_.FileExists(path)
                              ? " was upgraded"
                              : " was upgraded and renamed to " + result);
        } else if (result != path && env_.FileExists(result)) {
          // Stopped between the result's new name and the removal of the
          // old one.
          state = path + " was upgraded and renamed to " + result + ", but " +
                  path + " is not removed yet";
        }
        EXPECT_TRUE(said == state || said.rfind(state + "; ", 0) == 0) << said;
        const bool finish = said.find("again to finish") != std::string::npos;
        if (!finish) {
          EXPECT_TRUE(NoUpgradeFiles(kind, path)) << said;
        }
        // "removed" is said only of files that were removed.
        const bool removed = !finish && upgrade_files_before.size() >
                                            UpgradeFiles(kind, path).size();
        EXPECT_EQ(said.find("were removed") != std::string::npos, removed)
            << said;
        EXPECT_TRUE(old() || kind.upgraded(&env_, result));
        complete_before = complete();
        finished(kind.run(&env_, path));
        env_.RestoreImage(*stopped);
      },
      [&](const test_support::CrashPoint&) { finished(named); }, killed);
}

INSTANTIATE_TEST_SUITE_P(Kinds, StoppedRunTest, ::testing::ValuesIn(Kinds()),
                         [](const ::testing::TestParamInfo<Kind>& info) {
                           std::string name;
                           for (const char c : std::string(info.param.what))
                             if (std::isalnum(static_cast<unsigned char>(c)))
                               name += c;
                           return name;
                         });

// The clean-up after a stop names the run's files it could not remove (one
// another open holds), and says "removed" only of those it removed.
TEST(SettleTest, NamesTheFilesItCouldNotRemove) {
  MemoryEnv env;
  ASSERT_TRUE(env.SetFileContents("/p/a.RMWT", "project").ok());
  RunFiles run_files(&env, "/p/a.RMWT", {});
  const std::string held = "/p/a.RMWT.~upgrade-Held01";
  ASSERT_TRUE(env.SetFileContents(held, "").ok());
  auto open = env.OpenFile(held, platform::OpenDisposition::kOpenExisting,
                           platform::FileAccess::kRead,
                           platform::ShareMode::kExclusive);
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(run_files.Settle(),
            "/p/a.RMWT was left as it was; " + held +
                " could not be removed (another program holds it, or it "
                "may not be removed)");
  ASSERT_TRUE(env.SetFileContents("/p/a.RMWT.~upgrade-Free01", "").ok());
  EXPECT_EQ(run_files.Settle(),
            "/p/a.RMWT was left as it was; the run's temporary files were "
            "removed, but " +
                held +
                " could not be (another program holds it, or it may not be "
                "removed)");
}

// What stands in the way of a backup copy of 1000 bytes to
// /r/Back/bak/a.bak, seen before anything changes: one obstacle a row.
struct BackupObstacle {
  const char* name;
  std::function<void(MemoryEnv*)> set_up;
  std::string problem;  // "": none
};

class BackupCopyProblemTest : public ::testing::TestWithParam<BackupObstacle> {
};

TEST_P(BackupCopyProblemTest, NamesWhatIsInTheWay) {
  MemoryEnv env;
  ASSERT_TRUE(env.CreateDirectories("/r").ok());
  GetParam().set_up(&env);
  const platform::Status check =
      CheckBackupCopy(&env, "/r/Back/bak/a.bak", 1000);
  EXPECT_EQ(check.ok() ? "" : check.message(), GetParam().problem);
}

constexpr uint32_t kOtherUser = 7;

INSTANTIATE_TEST_SUITE_P(
    Obstacles, BackupCopyProblemTest,
    ::testing::Values(
        BackupObstacle{"Nothing", [](MemoryEnv*) {}, ""},
        BackupObstacle{"FolderAtTheName",
                       [](MemoryEnv* e) {
                         ASSERT_TRUE(
                             e->CreateDirectories("/r/Back/bak/a.bak").ok());
                       },
                       "/r/Back/bak/a.bak is a folder"},
        BackupObstacle{"FileInTheWay",
                       [](MemoryEnv* e) {
                         ASSERT_TRUE(e->SetFileContents("/r/Back", "x").ok());
                       },
                       "/r/Back is a file, not a folder"},
        BackupObstacle{"ReadOnlyBak",
                       [](MemoryEnv* e) {
                         ASSERT_TRUE(e->CreateDirectories("/r/Back/bak").ok());
                         e->SetReadOnly("/r/Back/bak", true);
                       },
                       "/r/Back/bak may not be written (no permission, or a "
                       "read-only file system)"},
        BackupObstacle{"KernelView",
                       [](MemoryEnv* e) {
                         e->SetVolumeKind(platform::VolumeKind::kPseudo);
                       },
                       "/r is on a file system that keeps no files (as /proc "
                       "and /sys)"},
        BackupObstacle{"NoRoom", [](MemoryEnv* e) { e->SetCapacity(999); },
                       "the file system of /r has no room for a copy of 1000 "
                       "bytes (999 bytes free)"},
        BackupObstacle{"RootOthersMayWrite",
                       [](MemoryEnv* e) { e->SetOthersMayWrite("/r", true); },
                       "\"/r\" may be written by other users"},
        BackupObstacle{"AnotherUsersBackInAStickyRoot",
                       [](MemoryEnv* e) {
                         e->SetOthersMayWrite("/r", true);
                         e->SetSticky("/r", true);
                         ASSERT_TRUE(e->CreateDirectories("/r/Back").ok());
                         e->SetOwner("/r/Back", kOtherUser);
                       },
                       "\"/r/Back\" belongs to another user"},
        BackupObstacle{"AnotherUsersFileAtTheName",
                       [](MemoryEnv* e) {
                         ASSERT_TRUE(
                             e->SetFileContents("/r/Back/bak/a.bak", "x").ok());
                         e->SetOwner("/r/Back/bak/a.bak", kOtherUser);
                       },
                       "\"/r/Back/bak/a.bak\" belongs to another user"},
        BackupObstacle{"StickySharedRoot",
                       [](MemoryEnv* e) {
                         e->SetOthersMayWrite("/r", true);
                         e->SetSticky("/r", true);
                       },
                       ""}),
    [](const ::testing::TestParamInfo<BackupObstacle>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace tools
