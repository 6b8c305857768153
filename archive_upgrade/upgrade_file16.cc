#include "archive_upgrade/upgrade_file16.h"

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "archive/zr_database.h"
#include "archive/zr_mem_table.h"
#include "archive/zr_unpack.h"
#include "archive_upgrade/dm_gc_zjf.h"
#include "archive_upgrade/messages.h"
#include "platform/base/status.h"
#include "platform/os/env.h"
#include "platform/text/string_utils.h"
#include "table_engine/data_transfer.h"
#include "upgrade_run/content_copy.h"
#include "upgrade_run/sha256.h"
#include "upgrade_run/upgrade_files.h"

namespace archive_upgrade {
namespace {

using table_engine::TmtCustomMemTable;

class UpgradeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr char kProfileName[] = "PROFILE.INI";
constexpr char kFileInfoSection[] = "FILEINFO";
constexpr char kVersionKey[] = "VERSION";
constexpr char kUpgradedVersion[] = "17.00";
constexpr char kProtectedVersion[] = "18.00";
constexpr char kFeeRateRewriteVersion[] = "10.00";
constexpr char kBackupFolder[] = "Back/bak/";
constexpr char kBackupExtension[] = ".bak";
// The upgrade record of a protected kind's commit (upgrade_run/upgrade_files.h):
// this tag, the result's name after the file's own name without extension
// (".VHMX", "2.VHMX": the same bytes whatever locale names the file), the
// SHA-256 of the result and the SHA-256 of the file it was made from; then
// the staged backup copy, the backup it is for (absolute names, as their
// bytes on disk) and its SHA-256 ("" each when none was staged).
constexpr char kProtectedResultRecord[] = "protected result";
// The same fields with the result's whole name, as earlier runs wrote them
// (the first four, or all seven).
constexpr char kProtectedCommitRecord[] = "protected commit";
constexpr size_t kCommitFields = 4;
constexpr size_t kCommitFieldsWithBackup = 7;
enum CommitField : size_t {
  kResultField = 1,
  kResultDigestField = 2,
  kOriginalDigestField = 3,
  kStagedField = 4,
  kStagedForField = 5,
  kStagedDigestField = 6,
};
// Bounds the search for a free protected name.
constexpr int kMaxNameCandidates = 100000;

constexpr std::string_view kHandledVersions[] = {"10", "11", "12", "13",
                                                 "14", "15", "16", "17"};

struct EntryRename {
  const char* from;
  const char* to;
};
constexpr EntryRename kRenamesOf10[] = {{"st_TXB", "st_TXB11"},
                                        {"qst_TXB", "qst_TXB11"}};
constexpr EntryRename kRenamesOf13[] = {{"stFLXX", "stFLXX2"},
                                        {"st_FLBL", "stFLBL2"}};

struct ProtectedKind {
  const char* extension;  // upper case, without "."
  const char* new_extension;
};
constexpr ProtectedKind kProtectedKinds[] = {{"VHM", ".VHMX"},
                                             {"VLR", ".VLRX"}};
constexpr const char* kProtectedTables[] = {"mst_FBFX4", "qst_FBFX4"};

// The file name of path without its folder and extension.
std::string StemOf(const std::string& path) {
  return archive::ChangeFileExt(platform::BaseNameOf(path), "");
}

void LoadOrFail(archive::TZRDatabase& db, archive::TZRMemTable& table) {
  // The database reports an entry it cannot read (wrong password, damaged
  // bytes) as false; going on would write an empty or stale table back.
  if (!db.LoadTable(&table)) {
    throw UpgradeError(messages::EntryUnreadable(
        archive::StoredFolderOf(db.DataPath()) + table.TableName()));
  }
}

void CheckWritten(bool written, const std::string& table_name) {
  if (!written) throw UpgradeError(messages::TableNotWritten(table_name));
}

// Empties the tables of a finished step: no later step reads them, and a
// run that kept every table it touched would hold all its steps' tables at
// once instead of one step's.
void ReleaseTables(std::initializer_list<TmtCustomMemTable*> tables) {
  for (TmtCustomMemTable* t : tables)
    if (t->Active()) t->ClearRecords();
}

// Appends every row of from to to, copying the fields by position as
// values. A source with more fields than the target is refused rather than
// losing the extra values.
void CopyRowsByPosition(TmtCustomMemTable& from, const std::string& from_name,
                        TmtCustomMemTable& to, const std::string& to_name) {
  if (from.FieldCount() > to.FieldCount())
    throw UpgradeError(messages::TooManyFields(from_name, to_name));
  for (from.First(); !from.Eof(); from.Next()) {
    to.Append();
    for (int32_t i = 0; i < from.FieldCount(); ++i)
      to.Fields()[i]->SetAsVariant(from.Fields()[i]->AsVariant());
    to.Post();
  }
}

// ---- Table steps -----------------------------------------------------------

void RenameEntries(archive::TZRDatabase& db, const EntryRename* begin,
                   const EntryRename* end) {
  for (const EntryRename* r = begin; r != end; ++r)
    db.RenameEntry(r->from, db.DataPath(), r->to);
}

// "st_ZJF4" into the fee-rate layout whose yyfw holds 80 characters.
void RewriteFeeRates(TdmGcZjf& dm) {
  archive::TZRDatabase& db = *dm.ZRDB();
  archive::TZRMemTable& from = *dm.stZJF();
  const std::string name = from.TableName();
  if (!db.HasEntry(name)) return;
  LoadOrFail(db, from);
  TmtCustomMemTable& to = *dm.mtZJF();
  if (!to.Active()) to.Open();
  to.ClearRecords();
  CopyRowsByPosition(from, name, to, dm.mtZJF()->Name());
  CheckWritten(db.SaveTableByName(name, &to), name);
  ReleaseTables({&from, &to});
}

// "stGCKK" rewritten in the work-summary layout; mtGCKK's current index is
// on NodeType and the format saves in that order. A missing entry loads as
// an empty one does, as a table without fields to import from: both stop
// the upgrade.
void RewriteWorkSummary(TdmGcZjf& dm) {
  archive::TZRDatabase& db = *dm.ZRDB();
  archive::TZRMemTable& from = *dm.stGCKK();
  const std::string name = from.TableName();
  LoadOrFail(db, from);
  if (from.FieldCount() == 0) {
    throw UpgradeError(
        messages::NoWorkSummary(archive::StoredFolderOf(db.DataPath()) + name));
  }
  TmtCustomMemTable& to = *dm.mtGCKK();
  if (!to.Active()) to.Open();
  table_engine::ImportFromDataSet(to, &from, 0);
  CheckWritten(db.SaveTableByName(name, &to), name);
  ReleaseTables({&from, &to});
}

// "st_GLJHZ" copied into "st_GLJHZ_2" (the old entry stays), then the
// work-summary step.
void RewriteResourceSummary(TdmGcZjf& dm) {
  archive::TZRDatabase& db = *dm.ZRDB();
  archive::TZRMemTable& from = *dm.mtGLJHZ();
  archive::TZRMemTable& to = *dm.stGLJHZ();
  const std::string from_name = from.TableName();
  if (db.HasEntry(from_name)) {
    if (!from.Active()) from.Open();
    if (!to.Active()) to.Open();
    LoadOrFail(db, from);
    to.ClearRecords();
    CopyRowsByPosition(from, from_name, to, to.TableName());
    CheckWritten(db.SaveTable(&to), to.TableName());
    ReleaseTables({&from, &to});
  }
  RewriteWorkSummary(dm);
}

void RunTableSteps(TdmGcZjf& dm, std::string_view v,
                   const std::string& source_version) {
  archive::TZRDatabase& db = *dm.ZRDB();
  if (v == "10") {
    RenameEntries(db, std::begin(kRenamesOf10), std::end(kRenamesOf10));
    if (source_version == kFeeRateRewriteVersion) RewriteFeeRates(dm);
    RewriteResourceSummary(dm);
  } else if (v == "11") {
    RewriteResourceSummary(dm);
  } else if (v == "12") {
    RewriteWorkSummary(dm);
  } else if (v == "13") {
    RenameEntries(db, std::begin(kRenamesOf13), std::end(kRenamesOf13));
  }
}

const ProtectedKind* ProtectedKindOf(const std::string& database_name) {
  std::string ext = archive::ExtractFileExt(database_name);
  if (!ext.empty()) ext.erase(0, 1);
  for (const ProtectedKind& k : kProtectedKinds)
    if (platform::SameText(ext, k.extension)) return &k;
  return nullptr;
}

// The bill-item tables and the profile of the working copy, saved with the
// protected-archive password; the profile stamped "18.00". A bill table
// that cannot be loaded or re-saved is passed over and the next name
// follows. A failed save leaves the entry as it was: every table save puts
// a complete new archive in place of the working copy, or nothing.
void ProtectWorkingCopy(TdmGcZjf& dm) {
  archive::TZRDatabase& db = *dm.ZRDB();
  // Standalone (see the module): takes whatever layout is stored.
  archive::TZRMemTable& table = *dm.st_FBFX4();
  for (const char* name : kProtectedTables) {
    try {
      table.SetTableName(name);
      if (table.Active()) table.ClearRecords();
      if (!db.HasEntry(name)) continue;
      if (!db.LoadTable(&table)) continue;
      if (table.Active() && table.RecordCount() > 0)
        (void)db.SaveTableEncrypted(name, &table);
    } catch (const std::exception&) {
      // This table stays as it is; the file is protected without it.
    }
  }
  ReleaseTables({&table});
  db.SaveProfileEncrypted();
}

// The absolute name of path, however it is spelt (the links in its folder
// followed); path as it is when its folder cannot be found.
std::string AbsoluteNameOf(platform::Env* env, const std::string& path) {
  const platform::Result<std::string> folder = env->AbsoluteFolderOf(path);
  return folder.ok() ? folder.value() + platform::BaseNameOf(path) : path;
}

// The backup copy of the upgraded file (its "17.00" state). It is staged
// beside its final place (as an upgrade file of the backup) as soon as that
// state exists, and put in place only once the upgrade has succeeded, so
// that a failed run never replaces an earlier backup. It replaces an
// earlier backup keeping that file's permissions, owner and group; a first
// backup gets those of the project file it copies when that file is the
// user's (a privileged run on another user's project keeps its copy
// private to itself rather than give it to that user). backup is the name
// once links are followed (platform::ResolveUsersOwnPath), so a link stays
// a link.
//
// It goes only where the user alone decides: the folders on its way are
// checked, and the missing ones made writable by the user alone, as
// platform::ResolveUsersOwnPath does, so that a folder or link another user
// put there is neither followed nor written through; the staged copy is a
// new file, and placing it replaces the entry at the name by a rename. It
// is a convenience copy: a failure to make it or to put it in place does
// not fail the upgrade; error() tells why there is none (the staged file is
// removed).
//
// The staged copy is held open, unshared, until it is placed or dropped:
// runs on other projects whose backups share its name (the same file name
// in another folder) remove the leftovers of that name, and leave a held
// one alone.
// States: staged (or nothing, when staging failed or refused is given) ->
// placed (Place). Destruction before Place removes the staged copy.
class StagedBackup {
 public:
  // refused: why backup may not be written ("" when it may).
  StagedBackup(platform::Env* env, const std::string& from,
               const std::string& project, const std::string& backup,
               const std::string& refused)
      : env_(env), backup_(backup), error_(refused) {
    if (!error_.empty()) return;
    const platform::Status s = Stage(from, project);
    if (!s.ok()) error_ = messages::BackupNotWritten(backup_, s.message());
  }
  StagedBackup(const StagedBackup&) = delete;
  StagedBackup& operator=(const StagedBackup&) = delete;
  ~StagedBackup() {
    if (staged_.empty()) return;
    (void)env_->DeleteFile(staged_);
    (void)held_->Close();
  }

  // Replaces a backup of the same name by the staged copy.
  void Place() {
    if (staged_.empty()) return;
    const platform::Status s = env_->RenameFile(staged_, backup_, true);
    if (!s.ok()) {
      error_ = messages::BackupNotWritten(backup_, s.message());
      return;
    }
    staged_.clear();
    (void)held_->Close();
    placed_ = true;
    (void)env_->SyncDirectory(platform::DirectoryOrCurrent(backup_));
  }
  // Whether Place put the copy in place, and why not.
  bool placed() const { return placed_; }
  const std::string& error() const { return error_; }

  // What a commit record keeps of the staged copy, so that a run that
  // finishes the commit puts it in place: its path, the backup's and its
  // SHA-256, as absolute names in their bytes on disk, so that a run in
  // another locale finds them ("" each when nothing is staged).
  std::vector<std::string> RecordFields() const {
    if (staged_.empty()) return {"", "", ""};
    return {env_->PathOnDisk(AbsoluteNameOf(env_, staged_)),
            env_->PathOnDisk(AbsoluteNameOf(env_, backup_)), digest_};
  }

 private:
  platform::Status Stage(const std::string& from, const std::string& project) {
    const platform::Result<std::string> folder =
        platform::ResolveUsersOwnPath(env_, platform::DirectoryOf(backup_),
                                      /*create_folders=*/true);
    if (!folder.ok()) return folder.status();
    platform::Result<std::string> reserved =
        upgrade_run::CreateUpgradeFile(env_, backup_);
    if (!reserved.ok()) return reserved.status();
    auto held = env_->OpenFile(
        reserved.value(), platform::OpenDisposition::kOpenExisting,
        platform::FileAccess::kReadWrite, platform::ShareMode::kExclusive);
    platform::Status s = held.ok() ? Copy(from, *held.value()) : held.status();
    if (s.ok()) s = GiveMode(project, reserved.value());
    if (!s.ok()) {
      (void)env_->DeleteFile(reserved.value());
      if (held.ok()) (void)held.value()->Close();
      return s;
    }
    staged_ = reserved.value();
    held_ = std::move(held).value();
    return platform::Status::Ok();
  }

  platform::Status Copy(const std::string& from,
                        platform::RandomAccessFile& to) {
    auto source = env_->OpenFile(from, platform::OpenDisposition::kOpenExisting,
                                 platform::FileAccess::kRead,
                                 platform::ShareMode::kDenyWrite);
    if (!source.ok()) return source.status();
    platform::Status s = upgrade_run::CopyContents(*source.value(), to, &digest_);
    (void)source.value()->Close();
    return s;
  }

  // The permissions (and owner) of an earlier backup, else of the project
  // when it is the user's; else the staged file keeps its own (private).
  platform::Status GiveMode(const std::string& project,
                            const std::string& staged) {
    if (env_->FileExists(backup_)) return env_->CopyFileMode(backup_, staged);
    const platform::Result<platform::Ownership> owner =
        env_->GetOwnership(project);
    if (owner.ok() && owner.value().owner == env_->EffectiveUser())
      return env_->CopyFileMode(project, staged);
    return platform::Status::Ok();
  }

  platform::Env* env_;
  std::string backup_;
  std::string error_;   // why there is no backup ("" while there may be)
  std::string staged_;  // "" when nothing is staged
  std::string digest_;  // SHA-256 of the staged copy
  std::unique_ptr<platform::RandomAccessFile> held_;  // of staged_
  bool placed_ = false;
};

// A copy of a file, in the file's own folder (one of the file's upgrade
// files), that the upgrade works on.
// States: working (after construction) -> committed (Commit,
// CommitToFreeName). Until committed, destruction deletes the copy and the
// original is never touched; committing puts the copy in the original's
// place with the original's permissions, owner and group.
class WorkCopy {
 public:
  // Copies original, read through held (the caller's open of it), into a
  // new upgrade file of it. Raises UpgradeError, leaving nothing behind.
  WorkCopy(platform::Env* env, const std::string& original,
           platform::RandomAccessFile& held)
      : env_(env),
        original_(original),
        folder_(platform::DirectoryOrCurrent(original)) {
    platform::Result<std::string> made =
        upgrade_run::CreateUpgradeFile(env_, original_);
    if (!made.ok()) Fail(made.status());
    const platform::Status s =
        upgrade_run::CopyContentsInto(env_, held, made.value(), &original_digest_);
    if (!s.ok()) {
      (void)env_->DeleteFile(made.value());
      Fail(s);
    }
    path_ = made.value();
  }
  WorkCopy(const WorkCopy&) = delete;
  WorkCopy& operator=(const WorkCopy&) = delete;
  ~WorkCopy() {
    if (!committed_) (void)env_->DeleteFile(path_);
  }

  const std::string& path() const { return path_; }

  // Replaces the original by the copy (an atomic rename), then puts the
  // backup in place once the rename is on the disk (a backup of a result
  // that may yet be lost would replace an earlier one for nothing).
  void Commit(StagedBackup& backup) {
    Prepare();
    const platform::Status s = env_->RenameFile(path_, original_, true);
    if (!s.ok())
      throw UpgradeError(messages::RenameFailed(path_, original_, s.message()));
    committed_ = true;
    if (env_->SyncDirectory(folder_).ok()) backup.Place();
  }

  // Puts the copy in place as the original's folder + stem + new_extension,
  // or stem1, stem2, ... when taken, removes the original and puts the
  // backup in place. Returns the name it got.
  //
  // The original goes only once the copy is complete under its new name;
  // when it cannot go, the copy is taken back so that the project does not
  // exist twice. A crash in between leaves both: the commit is recorded
  // first (an upgrade record of the original naming the result, the
  // digests of both and the staged backup), so that the next run on the
  // original finishes it (RecordedCommit) instead of upgrading the
  // project a second time, and puts the staged backup in place
  // (PlaceRecordedBackup). The backup is placed before the record goes.
  std::string CommitToFreeName(const std::string& new_extension,
                               StagedBackup& backup) {
    Prepare();
    const platform::Result<std::string> digest =
        upgrade_run::FileSha256(env_, path_);
    if (!digest.ok()) Fail(digest.status());
    const std::string base =
        platform::DirectoryOf(original_) + StemOf(original_);
    for (int n = 0; n < kMaxNameCandidates; ++n) {
      const std::string candidate =
          base + (n == 0 ? std::string() : std::to_string(n)) + new_extension;
      if (env_->FileExists(candidate) || env_->DirectoryExists(candidate))
        continue;
      if (CommitAs(candidate, digest.value(), backup)) return candidate;
    }
    throw UpgradeError(messages::NoFreeName(base + new_extension));
  }

 private:
  [[noreturn]] void Fail(const platform::Status& s) {
    throw UpgradeError(messages::WorkingCopyFailed(original_, s.message()));
  }
  // The result must not change who may read the project, and must be on
  // the disk before it takes the original's place.
  void Prepare() {
    platform::Status s = env_->CopyFileMode(original_, path_);
    if (s.ok()) s = platform::SyncFile(env_, path_);
    if (!s.ok()) Fail(s);
  }

  // One candidate of CommitToFreeName: false (nothing changed) when it is
  // taken.
  bool CommitAs(const std::string& new_name, const std::string& digest,
                StagedBackup& backup) {
    std::vector<std::string> fields = {
        kProtectedResultRecord,
        platform::BaseNameOf(new_name).substr(StemOf(original_).size()),
        digest, original_digest_};
    for (std::string& field : backup.RecordFields())
      fields.push_back(std::move(field));
    const platform::Result<std::string> record =
        upgrade_run::WriteUpgradeRecord(env_, original_, fields);
    if (!record.ok()) {
      throw UpgradeError(
          messages::RenameFailed(path_, new_name, record.status().message()));
    }
    platform::Status s = env_->RenameFile(path_, new_name, false);
    if (!s.ok()) {
      (void)env_->DeleteFile(record.value());
      if (s.code() == platform::StatusCode::kAlreadyExists) return false;
      throw UpgradeError(messages::RenameFailed(path_, new_name, s.message()));
    }
    committed_ = true;
    // The new name is on the disk before the original goes; when that
    // cannot be made sure, or the original cannot go, the copy is taken
    // back and the original stays.
    s = env_->SyncDirectory(folder_);
    if (s.ok()) s = env_->DeleteFile(original_);
    if (!s.ok()) {
      if (env_->DeleteFile(new_name).ok())
        (void)env_->DeleteFile(record.value());
      throw UpgradeError(
          messages::RenameFailed(original_, new_name, s.message()));
    }
    backup.Place();
    // And the original is gone from the disk before the record goes;
    // otherwise the record stays for the next run, which finishes the job.
    if (env_->SyncDirectory(folder_).ok())
      (void)env_->DeleteFile(record.value());
    return true;
  }

  platform::Env* env_;
  std::string original_;
  std::string folder_;
  std::string path_;
  std::string original_digest_;  // SHA-256 of the original's content
  bool committed_ = false;
};

// A protected kind's commit that a stopped run recorded: the result's name
// ("" when there was none) and the record.
struct StoppedCommit {
  std::string result;
  std::vector<std::string> record;
};

// The commit of a protected kind that a run on original recorded and did
// not end: the result and the record when a record names a result whose
// content is the recorded one, made from the original as it still is
// (held: an open of it) or from an original already removed (held null);
// no result when there is no such commit. Only the user's own records
// count (upgrade_run::ReadUpgradeRecord), and only one that names a result
// CommitToFreeName may give the original.
StoppedCommit RecordedCommit(platform::Env* env, const std::string& original,
                             platform::RandomAccessFile* held) {
  if (ProtectedKindOf(original) == nullptr) return {};
  const platform::Result<std::vector<std::string>> files =
      upgrade_run::ListUpgradeFiles(env, original);
  if (!files.ok()) return {};
  std::string original_digest;
  for (const std::string& path : files.value()) {
    const auto fields = upgrade_run::ReadUpgradeRecord(env, path);
    if (!fields || (fields->size() != kCommitFields &&
                    fields->size() != kCommitFieldsWithBackup)) {
      continue;
    }
    std::string name;
    if ((*fields)[0] == kProtectedResultRecord) {
      name = StemOf(original) + (*fields)[kResultField];
    } else if ((*fields)[0] == kProtectedCommitRecord) {
      name = (*fields)[kResultField];
    }
    if (!IsProtectedResultName(original, name)) continue;
    const std::string result = platform::DirectoryOf(original) + name;
    const platform::Result<std::string> digest =
        upgrade_run::FileSha256(env, result);
    if (!digest.ok() || digest.value() != (*fields)[kResultDigestField])
      continue;
    if (held != nullptr) {
      if (original_digest.empty()) {
        const platform::Result<std::string> now =
            upgrade_run::ContentSha256(*held);
        if (!now.ok()) return {};
        original_digest = now.value();
      }
      // An original changed since is a project of its own.
      if (original_digest != (*fields)[kOriginalDigestField]) continue;
    }
    return {result, *fields};
  }
  return {};
}

// The staged backup copy a commit record names ("" when it names none, or
// one that is not an upgrade file of the backup it was staged for, reached
// through folders of the user's alone: so that no planted folder or link
// leads a later use of it elsewhere).
std::string RecordedStagedCopy(platform::Env* env,
                               const std::vector<std::string>& record) {
  if (record.size() != kCommitFieldsWithBackup ||
      (record[0] != kProtectedResultRecord &&
       record[0] != kProtectedCommitRecord) ||
      record[kStagedField].empty()) {
    return std::string();
  }
  const std::string staged = env->PathFromDisk(record[kStagedField]);
  const std::string backup = env->PathFromDisk(record[kStagedForField]);
  const platform::Result<std::string> reached =
      platform::ResolveUsersOwnPath(env, staged);
  const bool ours =
      reached.ok() && reached.value() == staged &&
      platform::DirectoryOf(staged) == platform::DirectoryOf(backup) &&
      platform::BaseNameOf(staged).rfind(
          upgrade_run::UpgradeFilePrefix(env, backup), 0) == 0 &&
      upgrade_run::IsUpgradersFile(env, backup, staged);
  return ours ? staged : std::string();
}

// Whether the content of the file at path has the SHA-256 digest.
bool HoldsDigest(platform::Env* env, const std::string& path,
                 const std::string& digest) {
  const platform::Result<std::string> now = upgrade_run::FileSha256(env, path);
  return now.ok() && now.value() == digest;
}

// Puts in place, as this run's backup, the copy that the stopped run whose
// commit this run finished had made (record: that commit's record): the
// copy it had staged, or, when it had put that in place already, the
// backup it was for. It is copied to backup the way any backup is (this
// run's backup root may be another than the stopped run's), unless it is
// that very file; a staged copy is removed then, so that none stays
// behind. outcome tells where the backup is, or why there is none.
void PlaceRecordedBackup(platform::Env* env,
                         const std::vector<std::string>& record,
                         const std::string& project, const std::string& backup,
                         const std::string& refused, TUpgradeOutcome* outcome) {
  if (record.size() != kCommitFieldsWithBackup ||
      record[kStagedField].empty()) {
    outcome->backup_error = messages::NoStagedBackup(backup);
    return;
  }
  const std::string& digest = record[kStagedDigestField];
  const std::string staged = RecordedStagedCopy(env, record);
  const std::string placed = env->PathFromDisk(record[kStagedForField]);
  std::string source;
  if (!staged.empty() && HoldsDigest(env, staged, digest)) {
    source = staged;
  } else if (platform::ResolveUsersOwnPath(env, placed).ok() &&
             HoldsDigest(env, placed, digest)) {
    source = placed;
  }
  if (!refused.empty()) {
    outcome->backup_error = refused;
  } else if (source.empty()) {
    outcome->backup_error =
        messages::StagedBackupGone(backup,
                                   env->PathFromDisk(record[kStagedField]));
  } else if (source == AbsoluteNameOf(env, backup)) {
    outcome->backup_file = backup;
  } else {
    StagedBackup copy(env, source, project, backup, refused);
    copy.Place();
    if (copy.placed()) {
      outcome->backup_file = backup;
    } else {
      outcome->backup_error = copy.error();
    }
  }
  if (!staged.empty()) (void)upgrade_run::RemoveUpgradeFileUnlessHeld(env, staged);
}

// Removes the upgrade files earlier runs on original left beside it and
// beside its backup ("": none to look at), and the staged backups that
// the commit records among them name (under another backup root too); not
// those a run still going holds (the staged backup of another project
// whose backup has the same name).
void RemoveLeftovers(platform::Env* env, const std::string& original,
                     const std::string& backup) {
  for (const std::string& file : {original, backup}) {
    if (file.empty()) continue;
    const platform::Result<std::vector<std::string>> files =
        upgrade_run::ListUpgradeFiles(env, file);
    if (!files.ok()) continue;
    for (const std::string& path : files.value()) {
      if (const auto record = upgrade_run::ReadUpgradeRecord(env, path)) {
        const std::string staged = RecordedStagedCopy(env, *record);
        if (!staged.empty())
          (void)upgrade_run::RemoveUpgradeFileUnlessHeld(env, staged);
      }
      (void)upgrade_run::RemoveUpgradeFileUnlessHeld(env, path);
    }
  }
}

// Whether the archive holds an entry directly in the folder of data_path
// (the reader splits stored names into folder and file as code page 936
// text).
bool DataPathHoldsEntries(platform::Env* env, const std::string& archive_name,
                          const std::string& data_path) {
  archive::TZRUnPack unpack(nullptr, env);
  unpack.SetZipName(archive_name);
  unpack.ReadDirectory();
  const std::string folder = archive::StoredFolderOf(data_path);
  for (int32_t i = 0; i < unpack.EntryCount(); ++i) {
    if (!unpack.EntryName(i).empty() &&
        platform::SameText(unpack.EntryPath(i), folder))
      return true;
  }
  return false;
}

// Loads the working copy's profile and every registered table of the data
// path. The archive must be readable, and a "PROFILE.INI" in the data path
// must be readable (the profile saved later would replace the stored one
// by an empty one). A data path without "PROFILE.INI" gets one when it
// holds tables; one that holds nothing at all is no project to upgrade.
void OpenProject(TdmGcZjf& dm, const std::string& shown_name) {
  dm.Reopen();
  archive::TZRDatabase& db = *dm.ZRDB();
  const archive::TZRLoadReport& load = db.LastLoad();
  if (!load.directory_read) {
    throw UpgradeError(
        messages::NotAnArchive(shown_name, load.directory_error));
  }
  if (!load.profile_found) {
    if (!DataPathHoldsEntries(db.env(), db.DatabaseName(), db.DataPath()))
      throw UpgradeError(messages::EmptyDataPath(db.DataPath()));
  } else if (!load.profile_read) {
    throw UpgradeError(messages::EntryUnreadable(
        archive::StoredFolderOf(db.DataPath()) + kProfileName));
  }
}

// Where the backup copy of original goes: its name under backup_root once
// links are followed, and why it may not be written there ("" when it
// may): only where the user alone decides (platform::ResolveUsersOwnPath),
// and not over a folder.
struct BackupPlace {
  std::string path;
  std::string refused;
};
BackupPlace BackupPlaceOf(platform::Env* env, const std::string& backup_root,
                          const std::string& original) {
  BackupPlace place;
  place.path = BackupFileOf(backup_root, original);
  const platform::Result<std::string> resolved =
      platform::ResolveUsersOwnPath(env, place.path);
  if (!resolved.ok()) {
    place.refused =
        messages::BackupNotWritten(place.path, resolved.status().message());
    return place;
  }
  place.path = resolved.value();
  if (env->DirectoryExists(place.path))
    place.refused = messages::BackupIsAFolder(place.path);
  return place;
}

// What a run works on, found and checked before anything changes.
struct Subject {
  std::string database_name;  // as given
  std::string data_path;
  bool has_data_path = false;
  std::string original;  // the file a link leads to
  std::string folder;    // of original
  BackupPlace backup;
  const ProtectedKind* kind = nullptr;
  // The original, held unshared (null when it is gone: a stopped commit
  // removed it).
  std::unique_ptr<platform::RandomAccessFile> held;
  // The stopped commit that the run finishes (no result when none).
  StoppedCommit recorded;
};

// The checks a run makes before it changes anything. Raises UpgradeError.
Subject Prepare(platform::Env* env, const std::string& file_argument,
                const TUpgradeSettings& settings) {
  Subject s;
  const size_t at = file_argument.find('@');
  s.has_data_path = at != std::string::npos;
  s.database_name =
      s.has_data_path ? file_argument.substr(0, at) : file_argument;
  if (s.has_data_path) s.data_path = file_argument.substr(at + 1);

  // The database refuses to load such a name but would still write to it.
  if (!archive::ZRFileNameValid(s.database_name))
    throw UpgradeError(messages::FileNameRefused(s.database_name));
  // Through a symbolic link the link's target is upgraded (and, for a
  // protected kind, renamed); the link stays a link. Its target is the
  // project file: its name gives the kind, the new name and the backup's.
  const platform::Result<std::string> resolved =
      env->ResolveLinks(s.database_name);
  if (!resolved.ok()) {
    throw UpgradeError(messages::LinkUnresolved(s.database_name,
                                                resolved.status().message()));
  }
  s.original = resolved.value();
  if (!archive::ZRFileNameValid(s.original))
    throw UpgradeError(messages::FileNameRefused(s.original));
  const std::string backup_root = settings.backup_root.empty()
                                      ? env->HostProgramFolder()
                                      : settings.backup_root;
  s.backup = BackupPlaceOf(env, backup_root, s.original);
  s.kind = ProtectedKindOf(s.original);
  s.folder = platform::DirectoryOrCurrent(s.original);

  if (!env->FileExists(s.original)) {
    // A run that stopped while it renamed a protected kind may have removed
    // the file already; its record tells, and the job is done.
    s.recorded = RecordedCommit(env, s.original, nullptr);
    if (s.recorded.result.empty())
      throw UpgradeError(messages::FileMissing(s.database_name));
    return s;
  }
  // A file the caller may not write is not upgraded (opening it in place
  // for writing would fail), nor one in a folder whose entries it may not
  // change (the working copy is made there and renamed into place).
  if (!env->CanWrite(s.original))
    throw UpgradeError(messages::ReadOnly(s.database_name));
  if (!env->CanWrite(s.folder))
    throw UpgradeError(messages::FolderReadOnly(s.folder));
  // Nor one the caller may write but not take away from its folder (the
  // commit renames over it or removes it).
  if (!env->CanReplace(s.original))
    throw UpgradeError(upgrade_run::NotReplaceableReason(s.database_name));
  // The file is held, unshared, until the run ends: no other writer and no
  // other upgrade run changes it meanwhile, so what earlier runs on it left
  // behind may go.
  platform::Result<std::unique_ptr<platform::RandomAccessFile>> held =
      env->OpenFile(s.original, platform::OpenDisposition::kOpenExisting,
                    platform::FileAccess::kRead,
                    platform::ShareMode::kExclusive);
  if (!held.ok()) {
    throw UpgradeError(
        messages::FileInUse(s.database_name, held.status().message()));
  }
  s.held = std::move(held).value();
  s.recorded = RecordedCommit(env, s.original, s.held.get());
  return s;
}

// Opens the data path of the archive database_name (the working copy, or
// for a check the original itself) in dm as the run reads it.
void OpenSubject(TdmGcZjf& dm, const Subject& s, const std::string& database,
                 const TUpgradeSettings& settings) {
  archive::TZRDatabase& db = *dm.ZRDB();
  db.SetProtectedArchivePassword(settings.protected_archive_password);
  // The working copy's name ends in no project extension; the database
  // takes the kind, and with it the password, from the file's own name.
  db.SetKindName(s.original);
  dm.SetDatabaseName(database);
  if (s.has_data_path) dm.SetDataPath(s.data_path);
  OpenProject(dm, s.database_name);
}

TUpgradeOutcome Run(std::string_view v, const std::string& source_version,
                    const std::string& file_argument,
                    const TUpgradeSettings& settings) {
  platform::Env* env = settings.env ? settings.env : platform::Env::Default();
  TUpgradeOutcome outcome;
  Subject s = Prepare(env, file_argument, settings);
  outcome.file_name = s.database_name;
  // Leftovers beside a backup the run may not write are not its to remove.
  const std::string backup_leftovers =
      s.backup.refused.empty() ? s.backup.path : std::string();
  if (!s.recorded.result.empty()) {
    // The stopped commit is finished: the original goes (when it is still
    // there), the backup copy that run made is put in place, and what that
    // run left goes.
    if (s.held != nullptr) {
      const platform::Status removed = env->DeleteFile(s.original);
      if (!removed.ok()) {
        throw UpgradeError(messages::RenameFailed(
            s.original, s.recorded.result, removed.message()));
      }
      (void)env->SyncDirectory(s.folder);
    }
    outcome.file_name = s.recorded.result;
    PlaceRecordedBackup(env, s.recorded.record, s.recorded.result,
                        s.backup.path, s.backup.refused, &outcome);
    RemoveLeftovers(env, s.original, backup_leftovers);
    outcome.ok = true;
    return outcome;
  }
  RemoveLeftovers(env, s.original, backup_leftovers);

  const auto upgrade_copy = [&] {
    WorkCopy work(env, s.original, *s.held);
    TdmGcZjf dm(nullptr, env);
    OpenSubject(dm, s, work.path(), settings);

    RunTableSteps(dm, v, source_version);

    dm.GetProfile().WriteString(kFileInfoSection, kVersionKey,
                                kUpgradedVersion);
    dm.ZRDB()->SaveProfile();

    // The backup holds the "17.00" state; it replaces an earlier one only
    // once the upgrade has succeeded.
    StagedBackup staged(env, work.path(), s.original, s.backup.path,
                        s.backup.refused);

    dm.GetProfile().WriteString(kFileInfoSection, kVersionKey,
                                kProtectedVersion);
    if (s.kind == nullptr) {
      work.Commit(staged);
    } else {
      ProtectWorkingCopy(dm);
      outcome.file_name =
          work.CommitToFreeName(s.kind->new_extension, staged);
    }
    if (staged.placed()) {
      outcome.backup_file = s.backup.path;
    } else {
      outcome.backup_error = staged.error();
    }
  };
  try {
    upgrade_copy();
  } catch (const std::exception&) {
    // The run needs room for the working copy and, at each save, for the
    // whole archive written anew beside it. A failure while the folder
    // lacks that came for want of it; the file is as it was either way.
    const platform::Result<uint64_t> size = env->GetFileSize(s.original);
    if (size.ok() && upgrade_run::LacksRoom(env, s.folder, 2 * size.value()))
      throw UpgradeError(upgrade_run::NoRoomReason(s.database_name));
    throw;
  }
  outcome.ok = true;
  return outcome;
}

// The source version's first two characters when the steps handle them,
// else "".
std::string_view HandledVersion(const std::string& source_version) {
  const std::string_view v = std::string_view(source_version).substr(0, 2);
  for (std::string_view h : kHandledVersions)
    if (v == h) return v;
  return {};
}

}  // namespace

std::string BackupFileOf(const std::string& backup_root,
                         const std::string& database_name) {
  std::string root = backup_root;
  if (!root.empty() && root.back() != '/') root += '/';
  return root + kBackupFolder + StemOf(database_name) + kBackupExtension;
}

bool IsProtectedResultName(const std::string& database_name,
                           const std::string& name) {
  const ProtectedKind* kind = ProtectedKindOf(database_name);
  return kind != nullptr && upgrade_run::IsNumberedName(name, StemOf(database_name),
                                                     kind->new_extension);
}

TUpgradeOutcome UpgradeFile16(const std::string& /*version*/,
                              const std::string& source_version,
                              const std::string& file_argument,
                              const TUpgradeSettings& settings) {
  TUpgradeOutcome outcome;
  const std::string_view v = HandledVersion(source_version);
  if (v.empty()) {
    outcome.error = messages::UnknownSourceVersion(source_version);
    return outcome;
  }
  try {
    return Run(v, source_version, file_argument, settings);
  } catch (const std::exception& e) {
    outcome.error = e.what();
    return outcome;
  }
}

std::string CheckUpgradeFile16(const std::string& source_version,
                               const std::string& file_argument,
                               const TUpgradeSettings& settings) {
  if (HandledVersion(source_version).empty())
    return messages::UnknownSourceVersion(source_version);
  platform::Env* env = settings.env ? settings.env : platform::Env::Default();
  try {
    Subject s = Prepare(env, file_argument, settings);
    if (!s.recorded.result.empty()) return "";  // the run would finish the job
    // The archive and its data path as the run reads them, from the file
    // itself (let go first: the reader opens it on its own).
    (void)s.held->Close();
    TdmGcZjf dm(nullptr, env);
    OpenSubject(dm, s, s.original, settings);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace archive_upgrade
