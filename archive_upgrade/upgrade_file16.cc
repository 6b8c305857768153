#include "archive_upgrade/upgrade_file16.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "archive/zr_database.h"
#include "archive/zr_mem_ini.h"
#include "archive/zr_mem_table.h"
#include "archive/zr_pack.h"
#include "archive_upgrade/dm_gc_zjf.h"
#include "archive_upgrade/messages.h"
#include "platform/scope_guard.h"
#include "platform/status.h"
#include "platform/stream.h"
#include "platform/string_utils.h"
#include "table_engine/data_transfer.h"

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
constexpr char kWorkingCopyPrefix[] = "~cairnlift-";
constexpr char kWorkingCopySuffix[] = ".upgrade";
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

std::string StemOf(const std::string& path) {
  const std::string base = platform::BaseNameOf(path);
  const size_t dot = base.rfind('.');
  return dot == std::string::npos ? base : base.substr(0, dot);
}

// Reads the directory of the module's archive the way the database does
// (a file without an end record is not an archive).
std::unique_ptr<archive::TZRPack> ReadDirectoryOf(archive::TZRDatabase& db) {
  std::unique_ptr<archive::TZRPack> pack = db.CreatePack(db.DatabaseName());
  pack->SetIncompleteZipMode(archive::TIncompleteZipMode::izAssumeNotAZip);
  pack->ReadDirectory();
  return pack;
}

// Whether the data path holds an entry of this name (ignoring case, as
// the database's single-table load finds it).
bool HasEntry(archive::TZRDatabase& db, const std::string& name) {
  std::unique_ptr<archive::TZRPack> pack = ReadDirectoryOf(db);
  const std::string full = archive::StoredFolderOf(db.DataPath()) + name;
  for (int32_t i = pack->EntryCount() - 1; i >= 0; --i)
    if (platform::SameText(pack->EntryFullName(i), full)) return true;
  return false;
}

// The archive must be readable and hold a readable "PROFILE.INI" in the
// data path: otherwise there is no project to upgrade there, and saving
// the profile would put a new archive in place of the file.
// Returns the profile's text.
std::string CheckProjectArchive(archive::TZRDatabase& db,
                                const std::string& shown_name) {
  std::unique_ptr<archive::TZRPack> pack;
  try {
    pack = ReadDirectoryOf(db);
  } catch (const std::exception& e) {
    throw UpgradeError(messages::NotAnArchive(shown_name, e.what()));
  }
  const std::string folder = archive::StoredFolderOf(db.DataPath());
  int32_t profile = -1;
  for (int32_t i = 0; i < pack->EntryCount(); ++i) {
    if (pack->EntryPath(i) == folder &&
        platform::UpperCase(pack->EntryName(i)) == kProfileName)
      profile = i;
  }
  if (profile < 0) throw UpgradeError(messages::NoProfile(db.DataPath()));
  platform::TMemoryStream data;
  if (pack->ExtractIndexToStream(&data, profile) == 0)
    throw UpgradeError(messages::EntryUnreadable(folder + kProfileName));
  return std::string(reinterpret_cast<const char*>(data.Memory()),
                     static_cast<size_t>(data.Size()));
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
  if (!HasEntry(db, name)) return;
  LoadOrFail(db, from);
  TmtCustomMemTable& to = *dm.mtZJF();
  if (!to.Active()) to.Open();
  to.ClearRecords();
  CopyRowsByPosition(from, name, to, dm.mtZJF()->Name());
  CheckWritten(db.SaveTableByName(name, &to), name);
}

// "stGCKK" rewritten in the work-summary layout; mtGCKK's current index is
// on NodeType and the format saves in that order.
void RewriteWorkSummary(TdmGcZjf& dm) {
  archive::TZRDatabase& db = *dm.ZRDB();
  archive::TZRMemTable& from = *dm.stGCKK();
  const std::string name = from.TableName();
  if (!HasEntry(db, name)) return;
  LoadOrFail(db, from);
  TmtCustomMemTable& to = *dm.mtGCKK();
  if (!to.Active()) to.Open();
  table_engine::ImportFromDataSet(to, &from, 0);
  CheckWritten(db.SaveTableByName(name, &to), name);
}

// "st_GLJHZ" copied into "st_GLJHZ_2" (the old entry stays), then the
// work-summary step.
void RewriteResourceSummary(TdmGcZjf& dm) {
  archive::TZRDatabase& db = *dm.ZRDB();
  archive::TZRMemTable& from = *dm.mtGLJHZ();
  archive::TZRMemTable& to = *dm.stGLJHZ();
  const std::string from_name = from.TableName();
  if (HasEntry(db, from_name)) {
    if (!from.Active()) from.Open();
    if (!to.Active()) to.Open();
    LoadOrFail(db, from);
    to.ClearRecords();
    CopyRowsByPosition(from, from_name, to, to.TableName());
    CheckWritten(db.SaveTable(&to), to.TableName());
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
  std::string ext = FileExtensionOf(database_name);
  if (!ext.empty()) ext.erase(0, 1);
  for (const ProtectedKind& k : kProtectedKinds)
    if (platform::SameText(ext, k.extension)) return &k;
  return nullptr;
}

// The bill-item tables and the profile of the working copy, saved with the
// protected-archive password; the profile stamped "18.00".
void ProtectWorkingCopy(TdmGcZjf& dm) {
  archive::TZRDatabase& db = *dm.ZRDB();
  archive::TZRMemTable& table = *dm.st_FBFX4();
  // The table shares the store of the old 71-field bill layout; a stored
  // bill table of another layout cannot be loaded into that store, and
  // would stay unprotected. Standalone, it takes whatever layout is stored
  // and writes it back unchanged.
  table.SetAttachedTo(nullptr);
  for (const char* name : kProtectedTables) {
    table.SetTableName(name);
    if (!HasEntry(db, name)) continue;
    LoadOrFail(db, table);
    if (table.Active() && table.RecordCount() > 0)
      CheckWritten(db.SaveTableEncrypted(name, &table), name);
  }
  db.SaveProfileEncrypted();
}

// Renames from to folder + stem + new_extension, or stem1, stem2, ... when
// taken. Returns the name it got.
std::string RenameToFreeName(platform::Env* env, const std::string& from,
                             const std::string& database_name,
                             const std::string& new_extension) {
  const std::string base =
      platform::DirectoryOf(database_name) + StemOf(database_name);
  for (int n = 0; n < kMaxNameCandidates; ++n) {
    const std::string candidate =
        base + (n == 0 ? std::string() : std::to_string(n)) + new_extension;
    if (env->FileExists(candidate)) continue;
    // Never replaces: a file that appeared meanwhile sends us on.
    const platform::Status s = env->RenameFile(from, candidate, false);
    if (s.ok()) return candidate;
    if (s.code() != platform::StatusCode::kAlreadyExists)
      throw UpgradeError(messages::RenameFailed(from, candidate, s.message()));
  }
  throw UpgradeError(messages::NoFreeName(base + new_extension));
}

std::string FolderForTemporaries(const std::string& database_name) {
  const std::string dir = platform::DirectoryOf(database_name);
  return dir.empty() ? std::string("./") : dir;
}

TUpgradeOutcome Run(std::string_view v, const std::string& source_version,
                    const std::string& file_spec,
                    const TUpgradeSettings& settings) {
  platform::Env* env = settings.env ? settings.env : platform::Env::Default();
  TUpgradeOutcome outcome;

  const size_t at = file_spec.find('@');
  const bool has_data_path = at != std::string::npos;
  const std::string database_name =
      has_data_path ? file_spec.substr(0, at) : file_spec;
  const std::string data_path =
      has_data_path ? file_spec.substr(at + 1) : std::string();
  outcome.file_name = database_name;

  // The database refuses to load such a name but would still write to it.
  if (!archive::ZRFileNameValid(database_name))
    throw UpgradeError(messages::FileNameRefused(database_name));
  if (!env->FileExists(database_name))
    throw UpgradeError(messages::FileMissing(database_name));

  // The working copy: a reserved unique name in the archive's folder with
  // the archive's extension appended, so the database treats it as the
  // same kind of file.
  const std::string folder = FolderForTemporaries(database_name);
  platform::Result<std::string> reserved =
      env->CreateTempFile(folder, kWorkingCopyPrefix);
  if (!reserved.ok()) {
    throw UpgradeError(messages::WorkingCopyFailed(
        database_name, reserved.status().message()));
  }
  const std::string working =
      reserved.value() + kWorkingCopySuffix + FileExtensionOf(database_name);
  bool working_in_place = false;
  auto cleanup = platform::MakeScopeGuard([&] {
    (void)env->DeleteFile(reserved.value());
    if (!working_in_place) (void)env->DeleteFile(working);
  });
  const platform::Status copied = env->CopyFile(database_name, working, true);
  if (!copied.ok()) {
    throw UpgradeError(
        messages::WorkingCopyFailed(database_name, copied.message()));
  }

  TdmGcZjf dm(nullptr, env);
  archive::TZRDatabase& db = *dm.ZRDB();
  db.SetProtectedArchivePassword(settings.protected_archive_password);
  dm.SetDatabaseName(working);
  if (has_data_path) dm.SetDataPath(data_path);
  // Check against the data path the reopen will use.
  db.SetDataPath(dm.StoredDataPath());
  const std::string profile = CheckProjectArchive(db, database_name);
  dm.Reopen();
  // The database's load reports a failure to read the archive only as a
  // count the open drops; the profile saved below must be the stored one,
  // not an empty one, or its other settings would be lost.
  if (db.GetProfileText() != archive::TZRMemIni(profile).GetText())
    throw UpgradeError(messages::ProfileNotLoaded(database_name));

  RunTableSteps(dm, v, source_version);

  dm.GetProfile().WriteString(kFileInfoSection, kVersionKey, kUpgradedVersion);
  db.SaveProfile();

  // The backup holds the "17.00" state. It is a convenience copy: a
  // failure to make it does not fail the upgrade.
  const std::string backup_root = settings.backup_root.empty()
                                      ? env->HostProgramFolder()
                                      : settings.backup_root;
  const std::string backup = BackupFileOf(backup_root, database_name);
  (void)env->CreateDirectories(platform::DirectoryOf(backup));
  (void)env->CopyFile(working, backup, false);

  dm.GetProfile().WriteString(kFileInfoSection, kVersionKey, kProtectedVersion);
  const ProtectedKind* kind = ProtectedKindOf(database_name);
  if (kind == nullptr) {
    const platform::Status s = env->RenameFile(working, database_name, true);
    if (!s.ok()) {
      throw UpgradeError(
          messages::RenameFailed(working, database_name, s.message()));
    }
    working_in_place = true;
    (void)env->SyncDirectory(folder);
    outcome.ok = true;
    return outcome;
  }

  ProtectWorkingCopy(dm);
  const std::string new_name =
      RenameToFreeName(env, working, database_name, kind->new_extension);
  working_in_place = true;
  // The old name goes only now that the protected file is complete; when
  // it cannot go, the new file is taken back so that the project does not
  // exist twice.
  const platform::Status removed = env->DeleteFile(database_name);
  if (!removed.ok()) {
    (void)env->DeleteFile(new_name);
    throw UpgradeError(
        messages::RenameFailed(database_name, new_name, removed.message()));
  }
  (void)env->SyncDirectory(folder);
  outcome.file_name = new_name;
  outcome.ok = true;
  return outcome;
}

}  // namespace

std::string FileExtensionOf(const std::string& name) {
  const std::string base = platform::BaseNameOf(name);
  const size_t dot = base.rfind('.');
  return dot == std::string::npos ? std::string() : base.substr(dot);
}

std::string BackupFileOf(const std::string& backup_root,
                         const std::string& database_name) {
  std::string root = backup_root;
  if (!root.empty() && root.back() != '/') root += '/';
  return root + kBackupFolder + StemOf(database_name) + kBackupExtension;
}

TUpgradeOutcome UpgradeFile16(const std::string& /*version*/,
                              const std::string& source_version,
                              const std::string& file_spec,
                              const TUpgradeSettings& settings) {
  TUpgradeOutcome outcome;
  const std::string_view v = std::string_view(source_version).substr(0, 2);
  bool handled = false;
  for (std::string_view h : kHandledVersions) handled = handled || v == h;
  if (!handled) {
    outcome.error = messages::UnknownSourceVersion(source_version);
    return outcome;
  }
  try {
    return Run(v, source_version, file_spec, settings);
  } catch (const std::exception& e) {
    outcome.error = e.what();
    return outcome;
  }
}

}  // namespace archive_upgrade
