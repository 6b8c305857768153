// cairnlift-sample: writes a small project archive of a given format
// version, to try cairnlift-upgrade on.
//
//   cairnlift-sample FILE VERSION
//
// The archive holds the tables the upgrade steps read and rename (fee
// rates, resource and work summaries, special items, fee lists, two bill
// tables) and a "PROFILE.INI" whose FILEINFO/VERSION is VERSION. An
// existing FILE is replaced.
#include <cstdio>
#include <exception>
#include <string>

#include "archive_upgrade/internal/project_fixture.h"
#include "platform/env.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cairnlift-sample FILE VERSION\n");
    return 2;
  }
  try {
    platform::Env* env = platform::Env::Default();
    (void)env->DeleteFile(argv[1]);
    archive_upgrade::fixture::WriteProject(
        env, argv[1], "", archive_upgrade::fixture::AllTables(),
        std::string("[FILEINFO]\r\nVERSION=") + argv[2] + "\r\n\r\n");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cairnlift-sample: %s\n", e.what());
    return 1;
  }
  std::printf("%s\n", argv[1]);
  return 0;
}
