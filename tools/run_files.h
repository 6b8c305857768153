// The files of one upgrade run as the program that runs it sees them, and
// the program's clean-up after a run that did not end by itself (stopped
// by a signal, or crashed).
//
// The library makes every file of a run besides the file as one of its
// upgrade files (upgrade_run/upgrade_files.h), and its next run on the file
// removes what a stopped run left, finishing a change of names that run
// had begun. It records such a change (an upgrade record) before the
// first name changes; from then on the files of the run are what the next
// run needs to finish it. So the program removes the upgrade files a run
// made only while the run holds no record: up to that point the file is
// as it was and they are mere temporaries. Afterwards it leaves them all,
// and says that a re-run finishes the job.
#ifndef TOOLS_RUN_FILES_H_
#define TOOLS_RUN_FILES_H_

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "platform/os/env.h"

namespace tools {

// The file path leads to once symbolic links are followed (path itself
// when they cannot be): the file an upgrade of path works on and beside.
std::string LinkTarget(platform::Env* env, const std::string& path);

class RunFiles {
 public:
  // Notes, before the run, the content of file and the upgrade files of
  // file and of other_files (files the run writes through a temporary
  // file, such as a backup copy). Through a symbolic link the library
  // works beside the link's target, and so does this object. result_name,
  // when given, tells the names (no folder) a result the run renames may
  // take in the file's folder. Names are code page 936 paths.
  RunFiles(platform::Env* env, const std::string& file,
           const std::vector<std::string>& other_files,
           std::function<bool(const std::string&)> result_name = {});

  // After a run that did not end by itself: removes the upgrade files the
  // run made unless it had begun to put its result in place (see above),
  // leaving any that another run still going holds. Returns what state the
  // file is in (code page 936): "FILE was left as it was", "FILE was
  // upgraded", "FILE was upgraded and renamed to NEW" (the one name of a
  // result new in the folder; other files new there are another program's)
  // or, stopped between the two steps of that rename, "FILE was upgraded
  // and renamed to NEW, but FILE is not removed yet"; then "; run the
  // upgrade of FILE again to finish: it removes the files this run left",
  // or what became of the run's temporary files: "; the run's temporary
  // files were removed", with "but PATH, ... could not be" and the reason
  // for those left, nothing when there were none.
  std::string Settle();

 private:
  std::string StateOfFile(bool committing);
  // What Settle says of removing made: the clause, "" for none.
  std::string Remove(const std::vector<std::string>& made);

  platform::Env* env_;
  std::string file_;                // as given
  std::string target_;              // the file a link leads to
  std::vector<std::string> files_;  // target_ and the other files'
  std::function<bool(const std::string&)> result_name_;
  std::set<std::string> before_;        // their upgrade files before the run
  std::set<std::string> names_before_;  // of target_'s folder
  std::string digest_before_;  // of target_, "" when it could not be read
};

// Fails with why the backup copy backup (ROOT/Back/bak/NAME.bak) of a file of
// copy_size bytes cannot be written, as far as can be seen without
// changing anything: its folder, or the deepest of the folders above it
// that exists, the folders below it being made then, must be a folder this
// process may write (Env::CanWrite: not a file, permitted, not on a
// read-only file system) on a file system that keeps files (not the
// kernel's views such as /proc) with room for copy_size bytes; backup no
// folder; and the way to it only the user's to decide
// (platform::ResolveUsersOwnPath: no folder or link of another user's, no
// folder others may write unless sticky, no file of another user's at its
// name). Ok when nothing is in the way.
platform::Status CheckBackupCopy(platform::Env* env, const std::string& backup,
                                 uint64_t copy_size);

// Whether a record of the user's own (upgrade_run::ReadUpgradeRecord) is among
// the upgrade files of file (the file a link leads to): a run on it stopped
// while it put its result in place, and the library's next run finishes the
// job. Other upgrade files (a stopped run's temporaries, which the next run
// merely removes, or an empty or foreign file of such a name) tell nothing.
bool HasUpgradeRecord(platform::Env* env, const std::string& file);

}  // namespace tools

#endif  // TOOLS_RUN_FILES_H_
