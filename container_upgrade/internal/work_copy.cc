#include "container_upgrade/internal/work_copy.h"

#include <memory>

#include "container/container_file_system.h"
#include "container/page_file.h"
#include "container_upgrade/dm_upgrade.h"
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

}  // namespace

TUpgradeWorkCopy::TUpgradeWorkCopy(platform::Env* env,
                                   const std::string& file_name,
                                   const std::string& password)
    : env_(env), file_name_(file_name) {
  if (file_name.empty() || !env_->FileExists(file_name))
    throw EUpgradeError("file not found: \"" + file_name + "\"");
  // Open the container first: a damaged file or a wrong password fails
  // here, before anything is written.
  auto source = std::make_unique<container::TContainerFileSystem>(
      env_, file_name, container::kModeRead, password);
  std::string folder = platform::DirectoryOf(file_name);
  if (folder.empty()) folder = "./";
  platform::Result<std::string> temp =
      env_->CreateTempFile(folder, TempPrefix(file_name));
  if (!temp.ok()) Fail("cannot create a work copy", temp.status());
  path_ = temp.value();
  try {
    platform::TFileStream out(path_, platform::fmCreate, env_);
    source->SaveCopyToStream(out);
    platform::Status synced = out.Sync();
    if (!synced.ok()) Fail("cannot write the work copy", synced);
  } catch (...) {
    (void)env_->DeleteFile(path_);
    throw;
  }
}

TUpgradeWorkCopy::~TUpgradeWorkCopy() {
  if (!committed_ && !path_.empty()) (void)env_->DeleteFile(path_);
}

void TUpgradeWorkCopy::Commit() {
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
  platform::Status s = env_->RenameFile(path_, file_name_, true);
  if (!s.ok()) Fail("cannot replace \"" + file_name_ + "\"", s);
  committed_ = true;
  std::string folder = platform::DirectoryOf(file_name_);
  (void)env_->SyncDirectory(folder.empty() ? "./" : folder);
}

}  // namespace container_upgrade::internal
