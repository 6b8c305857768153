// An Env for tests of the order in which a commit changes a folder and
// makes the changes durable: every call goes to a MemoryEnv, and the
// renames, deletions and folder syncs are recorded in order, a folder sync
// that was made to fail as such. The nth folder sync can be made to fail.
//
//   FolderChangeEnv env(&memory);
//   env.FailNthFolderSync(3);
//   ...run...
//   EXPECT_TRUE(SyncedBetween(env.changes, "rename to /p/a", "delete /p/b"));
#ifndef TESTING_FOLDER_CHANGE_ENV_H_
#define TESTING_FOLDER_CHANGE_ENV_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/forwarding_env.h"
#include "upgrade_run/upgrade_files.h"

namespace test_support {

class FolderChangeEnv : public ForwardingEnv {
 public:
  using ForwardingEnv::ForwardingEnv;

  // The changes, in order: "rename to PATH", "delete PATH" ("delete record
  // PATH" for an upgrade record, see upgrade_run/upgrade_files.h), "sync
  // folder" and "failed sync folder".
  std::vector<std::string> changes;

  // Counting from now, the nth folder sync (n >= 1) fails; 0 fails none.
  void FailNthFolderSync(int64_t n) {
    fail_at_ = n;
    syncs_ = 0;
  }
  // The folder syncs since the last FailNthFolderSync.
  int64_t folder_syncs() const { return syncs_; }

  Status RenameFile(const std::string& from, const std::string& to,
                    bool replace) override {
    changes.push_back("rename to " + to);
    return ForwardingEnv::RenameFile(from, to, replace);
  }
  Status DeleteFile(const std::string& p) override {
    const bool record = upgrade_run::ReadUpgradeRecord(base_, p).has_value();
    changes.push_back((record ? "delete record " : "delete ") + p);
    return ForwardingEnv::DeleteFile(p);
  }
  Status SyncDirectory(const std::string& p) override {
    if (++syncs_ == fail_at_) {
      changes.push_back("failed sync folder");
      return Status::Error(platform::StatusCode::kInjected,
                           "injected folder sync failure");
    }
    changes.push_back("sync folder");
    return ForwardingEnv::SyncDirectory(p);
  }

 private:
  int64_t fail_at_ = 0;
  int64_t syncs_ = 0;
};

// Whether a folder sync that worked lies between the first change named
// `before` and the first later one named `after`; also true when no such
// later change was made. A name is a whole change ("rename to /p/a") or
// its first words ("delete record").
inline bool SyncedBetween(const std::vector<std::string>& changes,
                          const std::string& before, const std::string& after) {
  const auto named = [](const std::string& name) {
    return [name](const std::string& c) {
      return c == name || c.rfind(name + " ", 0) == 0;
    };
  };
  const auto first = std::find_if(changes.begin(), changes.end(), named(before));
  if (first == changes.end()) return true;
  const auto second = std::find_if(first + 1, changes.end(), named(after));
  return second == changes.end() ||
         std::find(first, second, "sync folder") != second;
}

}  // namespace test_support

#endif  // TESTING_FOLDER_CHANGE_ENV_H_
