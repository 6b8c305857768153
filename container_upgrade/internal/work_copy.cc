#include "container_upgrade/internal/work_copy.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "container/cfs_database.h"
#include "container/huge_file.h"
#include "container/huge_file_format.h"
#include "container/page_file.h"
#include "container_upgrade/upgrade_error.h"
#include "platform/scope_guard.h"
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

// Pieces in which the upgraded data are copied into the part files.
constexpr int64_t kCopyPiece = 524288;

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
  // The container opens with the parts it finds when a later part is
  // missing or cannot be read; the copy would then lack their data, and
  // the commit would delete the parts it left out. The chain must open
  // whole: its part count, taken first, must be the container's.
  size_t whole_parts = 0;
  {
    container::TCFSHugeFile whole(env_, file_name, /*read_only=*/true,
                                  /*exclusive=*/false, /*in_memory=*/false);
    if (whole.Open(false, false)) whole_parts = whole.PartCount();
  }
  // Open the container first: a damaged file or a wrong password fails
  // here, before anything is written.
  source_ = std::make_unique<container::TContainerFileSystem>(
      env_, file_name, container::kModeRead, db_->Token());
  container::TCFSHugeFile& chain = source_->PageFile().File();
  if (chain.PartCount() != whole_parts) {
    throw EUpgradeError("a part file of \"" + file_name +
                        "\" is missing or cannot be read");
  }
  part_size_ = chain.PartSize();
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
  // The upgraded data, read through the copy's own chain.
  container::TCFSHugeFile copy(env_, path_, /*read_only=*/true,
                               /*exclusive=*/false, /*in_memory=*/false,
                               part_size_);
  if (!copy.Open(false, false))
    throw EUpgradeError("cannot read the work copy of \"" + file_name_ + "\"");
  const int64_t part_data_size =
      part_size_ - static_cast<int64_t>(container::kPartHeaderSize);
  if (copy.PartCount() == 1 && copy.Size() <= part_data_size) {
    copy.Close();
    CommitSinglePart();
  } else {
    CommitParts(copy);
    copy.Close();
    DeleteChain(env_, path_);
  }
  source_.reset();
  // The rename reaches the disk before the old chain's later parts, which
  // belong to no file any more, are deleted: a deletion made durable
  // without the rename would leave the old file naming a missing part.
  std::string folder = platform::DirectoryOf(file_name_);
  (void)env_->SyncDirectory(folder.empty() ? "./" : folder);
  for (const std::string& part : later_parts_) (void)env_->DeleteFile(part);
}

void TUpgradeWorkCopy::CommitSinglePart() {
  {
    auto file = env_->OpenFile(path_, platform::OpenDisposition::kOpenExisting,
                               platform::FileAccess::kReadWrite,
                               platform::ShareMode::kDenyNone);
    if (!file.ok()) Fail("cannot reopen the work copy", file.status());
    // The copy states the part size of the file it replaces again (it was
    // widened while the upgrade worked on it); its data fit one such part.
    uint8_t size[container::kPartSizeSize];
    container::StoreLe64(size, static_cast<uint64_t>(part_size_));
    platform::Status s =
        file.value()->Write(container::kPartSizeOffset, size, sizeof size);
    if (!s.ok()) Fail("cannot write the work copy", s);
    s = file.value()->Sync();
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
}

void TUpgradeWorkCopy::CommitParts(container::TCFSHugeFile& copy) {
  const int64_t part_data_size =
      part_size_ - static_cast<int64_t>(container::kPartHeaderSize);
  const int64_t size = copy.Size();
  const int64_t count =
      std::max<int64_t>(1, (size + part_data_size - 1) / part_data_size);
  // The later parts take the names the container gives new parts: the
  // file's name and the smallest number, from the part's index up, that
  // names no file yet (the old later parts among them). The first part is
  // written under a temporary name and renamed over the file last: until
  // then the file and its old parts are untouched, afterwards the new chain
  // is complete.
  std::string folder = platform::DirectoryOf(file_name_);
  if (folder.empty()) folder = "./";
  platform::Result<std::string> first =
      env_->CreateTempFile(folder, TempPrefix(file_name_));
  if (!first.ok()) Fail("cannot create a work copy", first.status());
  std::vector<std::string> names = {first.value()};
  // Only files this commit created are removed on failure: a name chosen
  // below may be taken by another program before the part is created.
  std::vector<std::string> created = {first.value()};
  auto remove_parts = platform::MakeScopeGuard([&] {
    for (const std::string& name : created) (void)env_->DeleteFile(name);
  });
  for (int64_t i = 1; i < count; ++i) {
    std::string name;
    for (int64_t k = i;; ++k) {
      name = file_name_ + std::to_string(k);
      if (std::find(names.begin(), names.end(), name) == names.end() &&
          !env_->FileExists(name)) {
        break;
      }
    }
    if (!container::IsBarePartName(platform::BaseNameOf(name)))
      throw EUpgradeError("no part file name for \"" + file_name_ + "\"");
    names.push_back(name);
  }
  // Part i+1 is created before part i names it, so a name is never claimed
  // by another file in between.
  std::vector<uint8_t> piece(
      static_cast<size_t>(std::min(kCopyPiece, std::max<int64_t>(size, 1))));
  for (int64_t i = count - 1; i >= 0; --i) {
    const std::string& name = names[static_cast<size_t>(i)];
    auto file = env_->OpenFile(name,
                               i == 0 ? platform::OpenDisposition::kOpenExisting
                                      : platform::OpenDisposition::kCreateNew,
                               platform::FileAccess::kReadWrite,
                               platform::ShareMode::kExclusive);
    if (!file.ok()) Fail("cannot create \"" + name + "\"", file.status());
    if (i != 0) created.push_back(name);
    const std::string next =
        i + 1 < count ? platform::BaseNameOf(names[static_cast<size_t>(i + 1)])
                      : std::string();
    const auto header = container::EncodePartHeader({part_size_, next});
    platform::Status s = file.value()->Write(0, header.data(), header.size());
    if (!s.ok()) Fail("cannot write \"" + name + "\"", s);
    const int64_t begin = i * part_data_size;
    const int64_t end = std::min(size, begin + part_data_size);
    copy.SetPosition(begin);
    for (int64_t at = begin; at < end;) {
      const int32_t n =
          static_cast<int32_t>(std::min<int64_t>(end - at, kCopyPiece));
      if (copy.Read(piece.data(), n) != n)
        throw EUpgradeError("cannot read the work copy of \"" + file_name_ +
                            "\"");
      s = file.value()->Write(
          container::kPartHeaderSize + static_cast<uint64_t>(at - begin),
          piece.data(), static_cast<size_t>(n));
      if (!s.ok()) Fail("cannot write \"" + name + "\"", s);
      at += n;
    }
    s = file.value()->Sync();
    if (!s.ok()) Fail("cannot sync \"" + name + "\"", s);
    s = file.value()->Close();
    if (!s.ok()) Fail("cannot close \"" + name + "\"", s);
    // Every part keeps the permissions of the file it replaces.
    s = env_->CopyFileMode(file_name_, name);
    if (!s.ok())
      Fail("cannot keep the permissions of \"" + file_name_ + "\"", s);
  }
  const platform::Status s = env_->RenameFile(names[0], file_name_, true);
  if (!s.ok()) Fail("cannot replace \"" + file_name_ + "\"", s);
  committed_ = true;
  remove_parts.Dismiss();
}

}  // namespace container_upgrade::internal
