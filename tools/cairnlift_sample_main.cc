// cairnlift-sample: writes a small project archive of a given format
// version, to try cairnlift-upgrade on.
//
//   cairnlift-sample FILE VERSION
//
// The archive holds the tables the upgrade steps read and rename (fee
// rates, resource and work summaries, special items, fee lists, two bill
// tables) and a "PROFILE.INI" whose FILEINFO/VERSION is VERSION. An
// existing FILE is replaced: the archive is written to a temporary file in
// FILE's folder and renamed over it, so a failure leaves FILE as it was.
#include <cstdio>
#include <exception>
#include <stdexcept>
#include <string>

#include "archive/zr_unpack.h"
#include "archive_upgrade/internal/project_fixture.h"
#include "platform/env.h"
#include "platform/scope_guard.h"

namespace {

void Check(const platform::Status& s) {
  if (!s.ok()) throw std::runtime_error(s.message());
}

void WriteSample(platform::Env* env, const std::string& file,
                 const std::string& version) {
  std::string folder = platform::DirectoryOf(file);
  if (folder.empty()) {
    folder = "./";
  } else {
    (void)env->CreateDirectories(folder);
  }
  // The reservation keeps the name unique; the archive is written under it
  // with FILE's extension, which decides whether the entries are encrypted.
  platform::Result<std::string> reserved =
      env->CreateTempFile(folder, "~cairnlift-sample-");
  Check(reserved.status());
  const std::string temp = reserved.value() + archive::ExtractFileExt(file);
  bool placed = false;
  auto cleanup = platform::MakeScopeGuard([&] {
    (void)env->DeleteFile(reserved.value());
    if (!placed) (void)env->DeleteFile(temp);
  });
  archive_upgrade::fixture::WriteProject(
      env, temp, "", archive_upgrade::fixture::AllTables(),
      "[FILEINFO]\r\nVERSION=" + version + "\r\n\r\n");
  if (env->FileExists(file)) Check(env->CopyFileMode(file, temp));
  Check(env->RenameFile(temp, file, true));
  placed = true;
  (void)env->SyncDirectory(folder);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cairnlift-sample FILE VERSION\n");
    return 2;
  }
  try {
    WriteSample(platform::Env::Default(), argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cairnlift-sample: %s\n", e.what());
    return 1;
  }
  std::printf("%s\n", argv[1]);
  return 0;
}
