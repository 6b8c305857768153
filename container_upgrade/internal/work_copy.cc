#include "container_upgrade/internal/work_copy.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <set>

#include "container/cfs_database.h"
#include "container/huge_file.h"
#include "container/huge_file_format.h"
#include "container/page_file.h"
#include "container/recorded_parts.h"
#include "container_upgrade/upgrade_error.h"
#include "platform/base/little_endian.h"
#include "platform/base/scope_guard.h"
#include "platform/class_library/stream.h"
#include "upgrade_run/sha256.h"
#include "upgrade_run/upgrade_files.h"

namespace container_upgrade::internal {

namespace {

[[noreturn]] void Fail(const std::string& what, const platform::Status& s) {
  throw EUpgradeError(what + ": " + s.message());
}

// The upgrade record of a commit that changes part files (see
// upgrade_run/upgrade_files.h): "part numbers", then for each part file the
// commit puts in place or retires that is named as the container names
// parts (the file's name and a number), that number (the same bytes
// whatever locale names the file) and the SHA-256 of the new part written
// under it ("" for a part of the old chain). Once the next run holds the
// file, such a name that the file's chain does not name is an orphan of an
// interrupted commit when container::RemoveRecordedParts takes it for one
// (a later part, holding what was recorded for a new part). Earlier runs
// wrote "parts" with the whole names.
constexpr char kPartNumbersRecord[] = "part numbers";
constexpr char kPartsRecord[] = "parts";

// The single-part copy states a part size just large enough for its data
// when the file was kept in small parts; the upgrade then would spill into
// new part files. The copy may grow to the part size of its volume instead
// (a single, last part may hold less than its part size).
void WidenPartSize(platform::TStream& copy, int64_t volume_part_size) {
  uint8_t header[container::kPartHeaderSize];
  copy.SetPosition(0);
  if (copy.Read(header, sizeof header) != static_cast<int32_t>(sizeof header))
    return;
  if (!container::HasPartMagic(header)) return;
  const int64_t stated =
      platform::ByteReader(header, container::kPartSizeOffset).I64();
  if (volume_part_size <= stated) return;
  uint8_t size[container::kPartSizeSize];
  platform::StoreLe64(size, static_cast<uint64_t>(volume_part_size));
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
    : TUpgradeWorkCopy(env, db, file_name, /*check_only=*/false) {}

void TUpgradeWorkCopy::Check(platform::Env* env, container::TcfsDatabase* db,
                             const std::string& file_name) {
  const TUpgradeWorkCopy checked(env, db, file_name, /*check_only=*/true);
}

TUpgradeWorkCopy::TUpgradeWorkCopy(platform::Env* env,
                                   container::TcfsDatabase* db,
                                   const std::string& file_name,
                                   bool check_only)
    : env_(env), db_(db), given_name_(file_name) {
  if (file_name.empty())
    throw EUpgradeError("file not found: \"" + file_name + "\"");
  // Through a symbolic link the link's target is upgraded (the result takes
  // its place), so the link stays a link.
  platform::Result<std::string> target = env_->ResolveLinks(file_name);
  if (!target.ok())
    Fail("cannot follow \"" + file_name + "\"", target.status());
  file_name_ = target.value();
  if (!env_->FileExists(file_name_))
    throw EUpgradeError("file not found: \"" + file_name + "\"");
  // A file the caller may not write is not upgraded (opening it in place
  // for writing would fail), nor one in a folder whose entries it may not
  // change (the work copy is made there and renamed over the file).
  CheckWritable(file_name_);
  CheckWritable(platform::DirectoryOrCurrent(file_name_));
  CheckReplaceable(file_name_);
  // The container opens with the parts it finds when a later part is
  // missing or cannot be read; the copy would then lack their data, and
  // the commit would delete the parts it left out. The chain must open
  // whole: its part count, taken first, must be the container's.
  size_t whole_parts = 0;
  {
    container::TCFSHugeFile whole(env_, file_name_, /*read_only=*/true,
                                  /*exclusive=*/false, /*in_memory=*/false);
    if (whole.Open(false, false)) whole_parts = whole.PartCount();
  }
  // Open the container first: a damaged file or a wrong password fails
  // here, before anything is written.
  source_ = std::make_unique<container::TContainerFileSystem>(
      env_, file_name_, container::kModeRead, db_->Token());
  container::TCFSHugeFile& chain = source_->PageFile().File();
  if (chain.PartCount() != whole_parts) {
    throw EUpgradeError("a part file of \"" + file_name +
                        "\" is missing or cannot be read");
  }
  // Nor may the file be cut short: the upgrade would write into a copy
  // that lacks bytes of its files, and grow it over them with zeros.
  if (source_->FirstPageInUsePastEnd() >= 0) {
    throw EUpgradeError("\"" + file_name +
                        "\" is cut short: a page in use lies past its end");
  }
  part_size_ = chain.PartSize();
  for (size_t i = 1; i < chain.PartCount(); ++i) {
    later_parts_.push_back(chain.Part(i).FileName());
    CheckWritable(later_parts_.back());
    CheckReplaceable(later_parts_.back());
  }
  // The chain is held now: what earlier runs on it left behind goes.
  if (!check_only) RemoveLeftovers();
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

void TUpgradeWorkCopy::CheckWritable(const std::string& path) const {
  if (!env_->CanWrite(path))
    throw EUpgradeError("\"" + path + "\" is read-only");
}

// The commit renames over the file and removes its old later parts: a
// file the caller may write but not take away from its folder (a sticky
// folder's file of another user) is refused before anything is done.
void TUpgradeWorkCopy::CheckReplaceable(const std::string& path) const {
  if (!env_->CanReplace(path))
    throw EUpgradeError(upgrade_run::NotReplaceableReason(path));
}

void TUpgradeWorkCopy::RemoveLeftovers() {
  platform::Result<std::vector<std::string>> files =
      upgrade_run::ListUpgradeFiles(env_, file_name_);
  if (!files.ok()) return;  // nothing is known to be left over
  std::set<std::string> chain = {platform::BaseNameOf(file_name_)};
  for (const std::string& part : later_parts_)
    chain.insert(platform::BaseNameOf(part));
  for (const std::string& path : files.value()) {
    // A record whose orphans could not all be deleted stays for the next
    // run, as a rebuild keeps its own.
    const std::optional<std::vector<std::string>> fields =
        upgrade_run::ReadUpgradeRecord(env_, path);
    if (fields && !container::RemoveRecordedParts(
                      env_, file_name_, RecordedParts(*fields), chain)) {
      continue;
    }
    (void)env_->DeleteFile(path);
  }
}

std::vector<container::RecordedPart> TUpgradeWorkCopy::RecordedParts(
    const std::vector<std::string>& fields) const {
  if (fields.empty() || fields.size() % 2 != 1) return {};
  const bool numbers = fields[0] == kPartNumbersRecord;
  if (!numbers && fields[0] != kPartsRecord) return {};
  const std::string base = platform::BaseNameOf(file_name_);
  std::vector<container::RecordedPart> parts;
  for (size_t i = 1; i + 1 < fields.size(); i += 2)
    parts.push_back({numbers ? base + fields[i] : fields[i], fields[i + 1]});
  return parts;
}

// The number a part name gives after the file's name, as the record holds
// it; nullopt for a name the container did not give a part of the file.
std::optional<std::string> TUpgradeWorkCopy::PartNumberOf(
    const std::string& part) const {
  const std::string base = platform::BaseNameOf(file_name_);
  const std::string name = platform::BaseNameOf(part);
  if (!container::IsNumberedPartName(name, base)) return std::nullopt;
  return name.substr(base.size());
}

void TUpgradeWorkCopy::AddRetiredParts(std::vector<std::string>& fields) const {
  for (const std::string& part : later_parts_) {
    // Only a numbered name can be taken for an orphan.
    const std::optional<std::string> number = PartNumberOf(part);
    if (!number) continue;
    fields.push_back(*number);
    fields.emplace_back();
  }
}

void TUpgradeWorkCopy::WriteRecord(const std::vector<std::string>& fields) {
  platform::Result<std::string> record =
      upgrade_run::WriteUpgradeRecord(env_, file_name_, fields);
  if (!record.ok())
    Fail("cannot record the commit of \"" + file_name_ + "\"", record.status());
  record_ = record.value();
}

void TUpgradeWorkCopy::DropRecord() {
  if (record_.empty()) return;
  (void)env_->DeleteFile(record_);
  record_.clear();
}

void TUpgradeWorkCopy::Open() {
  platform::Result<std::string> temp =
      upgrade_run::CreateUpgradeFile(env_, file_name_);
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

void TUpgradeWorkCopy::Upgrade(const std::function<void()>& steps) {
  try {
    Open();
    steps();
    Commit();
  } catch (const std::exception&) {
    if (committed_) throw;
    // The copy, as far as it got, is still there: the room it needs is
    // that of the whole copy, which is at least the file's data.
    uint64_t needed = static_cast<uint64_t>(
        source_->PageFile().File().Size() +
        static_cast<int64_t>(container::kPartHeaderSize));
    if (!path_.empty()) {
      const platform::Result<uint64_t> size = env_->GetFileSize(path_);
      if (size.ok()) needed = std::max(needed, size.value());
    }
    if (upgrade_run::LacksRoom(env_, platform::DirectoryOrCurrent(file_name_),
                            needed)) {
      throw EUpgradeError(upgrade_run::NoRoomReason(given_name_));
    }
    throw;
  }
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
  // Without that sync they stay, with the record, for the next run.
  const std::string folder = platform::DirectoryOrCurrent(file_name_);
  if (!env_->SyncDirectory(folder).ok()) return;
  bool all_gone = true;
  for (const std::string& part : later_parts_)
    all_gone = env_->DeleteFile(part).ok() && all_gone;
  // The record goes once nothing it names is left over, and that is on the
  // disk; otherwise the next run finishes the job.
  if (all_gone && !record_.empty() && env_->SyncDirectory(folder).ok())
    DropRecord();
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
    platform::StoreLe64(size, static_cast<uint64_t>(part_size_));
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
  // The old later parts, retired by the rename, are recorded first.
  if (!later_parts_.empty()) {
    std::vector<std::string> record = {kPartNumbersRecord};
    AddRetiredParts(record);
    WriteRecord(record);
  }
  s = env_->RenameFile(path_, file_name_, true);
  if (!s.ok()) {
    DropRecord();
    Fail("cannot replace \"" + file_name_ + "\"", s);
  }
  committed_ = true;
}

void TUpgradeWorkCopy::CommitParts(container::TCFSHugeFile& copy) {
  const int64_t part_data_size =
      part_size_ - static_cast<int64_t>(container::kPartHeaderSize);
  const int64_t size = copy.Size();
  const int64_t count =
      std::max<int64_t>(1, (size + part_data_size - 1) / part_data_size);
  // The later parts take the names the container gives new parts: the
  // file's name and the smallest number, from the part's index up, at
  // which no entry is yet (the old later parts among them; a folder, or
  // another user's link that leads nowhere, as well).
  std::vector<std::string> names = {file_name_};
  for (int64_t i = 1; i < count; ++i) {
    std::string name;
    for (int64_t k = i;; ++k) {
      name = file_name_ + std::to_string(k);
      if (std::find(names.begin(), names.end(), name) == names.end() &&
          !platform::NameTaken(env_, name)) {
        break;
      }
    }
    if (!container::IsBarePartName(platform::BaseNameOf(name)))
      throw EUpgradeError("no part file name for \"" + file_name_ + "\"");
    names.push_back(name);
  }
  // Every part is written and synced under an upgrade file's name; then the
  // record of the names the commit changes is written, the later parts take
  // their names (never replacing a file another program made meanwhile)
  // and the first part is renamed over the file last: until then the file
  // and its old parts are untouched, afterwards the new chain is complete.
  // On failure only the files this commit made are removed.
  std::vector<std::string> temps(static_cast<size_t>(count));
  std::vector<std::string> placed;
  auto remove_parts = platform::MakeScopeGuard([&] {
    for (const std::string& name : placed) (void)env_->DeleteFile(name);
    for (const std::string& temp : temps)
      if (!temp.empty()) (void)env_->DeleteFile(temp);
    DropRecord();
  });
  for (std::string& temp : temps) {
    platform::Result<std::string> made =
        upgrade_run::CreateUpgradeFile(env_, file_name_);
    if (!made.ok()) Fail("cannot create a work copy", made.status());
    temp = made.value();
  }
  std::vector<std::string> record = {kPartNumbersRecord};
  std::vector<uint8_t> piece(
      static_cast<size_t>(std::min(kCopyPiece, std::max<int64_t>(size, 1))));
  for (int64_t i = 0; i < count; ++i) {
    const std::string& temp = temps[static_cast<size_t>(i)];
    auto file = env_->OpenFile(temp, platform::OpenDisposition::kOpenExisting,
                               platform::FileAccess::kReadWrite,
                               platform::ShareMode::kExclusive);
    if (!file.ok()) Fail("cannot create \"" + temp + "\"", file.status());
    upgrade_run::Sha256 digest;
    const std::string next =
        i + 1 < count ? platform::BaseNameOf(names[static_cast<size_t>(i + 1)])
                      : std::string();
    const auto header = container::EncodePartHeader({part_size_, next});
    platform::Status s = file.value()->Write(0, header.data(), header.size());
    if (!s.ok()) Fail("cannot write \"" + temp + "\"", s);
    digest.Update(header.data(), header.size());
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
      if (!s.ok()) Fail("cannot write \"" + temp + "\"", s);
      digest.Update(piece.data(), static_cast<size_t>(n));
      at += n;
    }
    s = file.value()->Sync();
    if (!s.ok()) Fail("cannot sync \"" + temp + "\"", s);
    s = file.value()->Close();
    if (!s.ok()) Fail("cannot close \"" + temp + "\"", s);
    // Every part keeps the permissions of the file it replaces.
    s = env_->CopyFileMode(file_name_, temp);
    if (!s.ok())
      Fail("cannot keep the permissions of \"" + file_name_ + "\"", s);
    if (i != 0) {
      // A new part's name is always the file's name and a number.
      record.push_back(*PartNumberOf(names[static_cast<size_t>(i)]));
      record.push_back(digest.HexDigest());
    }
  }
  AddRetiredParts(record);
  WriteRecord(record);
  for (int64_t i = 1; i < count; ++i) {
    std::string& temp = temps[static_cast<size_t>(i)];
    const std::string& name = names[static_cast<size_t>(i)];
    const platform::Status s = env_->RenameFile(temp, name, false);
    if (!s.ok()) Fail("cannot create \"" + name + "\"", s);
    placed.push_back(name);
    temp.clear();
  }
  // The later parts' names reach the disk before the first part, which
  // names them, takes the file's place.
  platform::Status s =
      env_->SyncDirectory(platform::DirectoryOrCurrent(file_name_));
  if (!s.ok()) Fail("cannot sync the folder of \"" + file_name_ + "\"", s);
  s = env_->RenameFile(temps[0], file_name_, true);
  if (!s.ok()) Fail("cannot replace \"" + file_name_ + "\"", s);
  committed_ = true;
  remove_parts.Dismiss();
}

}  // namespace container_upgrade::internal
