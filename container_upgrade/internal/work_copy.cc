#include "container_upgrade/internal/work_copy.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "container/cfs_database.h"
#include "container/huge_file.h"
#include "container/huge_file_format.h"
#include "container/page_file.h"
#include "container_upgrade/upgrade_error.h"
#include "platform/stream.h"

namespace container_upgrade::internal {

namespace {

[[noreturn]] void Fail(const std::string& what, const platform::Status& s) {
  throw EUpgradeError(what + ": " + s.message());
}

// The temporary file's name starts with the plain ASCII letters, digits and
// dots of the file's name (at most 32, so any name the host can pass leaves
// room, and no multi-byte character is cut) and ".~upg".
std::string TempPrefix(const std::string& file_name) {
  std::string prefix;
  for (const char c : platform::BaseNameOf(file_name)) {
    if (prefix.size() == 32) break;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-') {
      prefix += c;
    }
  }
  return prefix + ".~upg";
}

// The single-part copy states a part size just large enough for its data
// when the file was kept in small parts; the upgrade then would spill into
// new part files. The copy may grow to the part size of its volume instead
// (a single, last part may hold less than its part size).
void WidenPartSize(platform::TStream& copy, int64_t volume_part_size) {
  uint8_t header[container::kPartHeaderSize];
  copy.SetPosition(0);
  if (copy.Read(header, sizeof header) != static_cast<int32_t>(sizeof header))
    return;
  if (!std::equal(container::kPartMagic.begin(), container::kPartMagic.end(),
                  header + container::kPartMagicOffset)) {
    return;
  }
  const int64_t stated = static_cast<int64_t>(
      container::LoadLe64(header + container::kPartSizeOffset));
  if (volume_part_size <= stated) return;
  uint8_t size[container::kPartSizeSize];
  container::StoreLe64(size, static_cast<uint64_t>(volume_part_size));
  copy.SetPosition(container::kPartSizeOffset);
  copy.WriteBuffer(size, sizeof size);
}

// Removes a temporary copy with every part file it may have grown.
void DeleteChain(platform::Env* env, const std::string& path) {
  {
    container::TCFSHugeFile chain(env, path, true, false, false);
    if (chain.Open(false, true)) {
      chain.Close();
      (void)chain.DeleteAllPartFiles();
    }
  }
  if (env->FileExists(path)) (void)env->DeleteFile(path);
}

}  // namespace

TUpgradeWorkCopy::TUpgradeWorkCopy(platform::Env* env,
                                   container::TcfsDatabase* db,
                                   const std::string& file_name)
    : env_(env), db_(db), file_name_(file_name) {
  if (file_name.empty() || !env_->FileExists(file_name))
    throw EUpgradeError("file not found: \"" + file_name + "\"");
  // Open the container first: a damaged file or a wrong password fails
  // here, before anything is written.
  source_ = std::make_unique<container::TContainerFileSystem>(
      env_, file_name, container::kModeRead, db_->Token());
  container::TCFSHugeFile& chain = source_->PageFile().File();
  for (size_t i = 1; i < chain.PartCount(); ++i)
    later_parts_.push_back(chain.Part(i).FileName());
}

TUpgradeWorkCopy::~TUpgradeWorkCopy() {
  // Before Open the database holds nothing of this copy.
  if (committed_ || path_.empty()) return;
  try {
    CloseDatabase();
  } catch (...) {
    // Closing only fails after an earlier failure, which is the one
    // reported; the copy is dropped anyway.
  }
  DeleteChain(env_, path_);
}

int32_t TUpgradeWorkCopy::SourceUserVersion() const {
  return source_->GetUserVersion();
}

void TUpgradeWorkCopy::Open() {
  std::string folder = platform::DirectoryOf(file_name_);
  if (folder.empty()) folder = "./";
  platform::Result<std::string> temp =
      env_->CreateTempFile(folder, TempPrefix(file_name_));
  if (!temp.ok()) Fail("cannot create a work copy", temp.status());
  path_ = temp.value();
  {
    // The copy is synced by Commit, after the upgrade wrote into it.
    platform::TFileStream out(path_, platform::fmCreate, env_);
    source_->SaveCopyToStream(out);
    WidenPartSize(out, container::GetVolumePartSize(env_, file_name_));
  }
  db_->Open(path_);
}

// The database's open with an empty name closes an open container; with
// none open it would create the last file again, hence the test.
void TUpgradeWorkCopy::CloseDatabase() {
  if (db_->FileSystem() != nullptr) db_->Open("");
}

void TUpgradeWorkCopy::Commit() {
  CloseDatabase();
  {
    auto file = env_->OpenFile(path_, platform::OpenDisposition::kOpenExisting,
                               platform::FileAccess::kReadWrite,
                               platform::ShareMode::kDenyNone);
    if (!file.ok()) Fail("cannot reopen the work copy", file.status());
    platform::Status s = file.value()->Sync();
    if (!s.ok()) Fail("cannot sync the work copy", s);
    s = file.value()->Close();
    if (!s.ok()) Fail("cannot close the work copy", s);
  }
  // The upgraded file keeps the permissions of the file it replaces.
  platform::Status s = env_->CopyFileMode(file_name_, path_);
  if (!s.ok()) Fail("cannot keep the permissions of \"" + file_name_ + "\"", s);
  s = env_->RenameFile(path_, file_name_, true);
  if (!s.ok()) Fail("cannot replace \"" + file_name_ + "\"", s);
  committed_ = true;
  source_.reset();
  // The old chain's later parts belong to no file any more.
  for (const std::string& part : later_parts_) (void)env_->DeleteFile(part);
  std::string folder = platform::DirectoryOf(file_name_);
  (void)env_->SyncDirectory(folder.empty() ? "./" : folder);
}

}  // namespace container_upgrade::internal
