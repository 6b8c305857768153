#include "archive/zr_database.h"

#include <algorithm>
#include <cstdint>

#include "archive/messages.h"
#include "archive/zr_mem_table.h"
#include "platform/base/errors.h"
#include "platform/base/scope_guard.h"
#include "platform/class_library/stream.h"
#include "platform/os/host_ui.h"
#include "platform/text/ansi_text.h"
#include "platform/text/locale_compare.h"
#include "platform/text/string_utils.h"
#include "table_engine/table_bytes.h"

namespace archive {
namespace {

constexpr char kProfileName[] = "PROFILE.INI";

// The database's messages (ANSI text).
std::string ReadFileErrorMessage(const std::string& name) {
  return platform::Ansi(u8"读文件错误 - ") + name;
}
std::string SaveTableErrorMessage(const std::string& name) {
  return platform::Ansi(u8"保存数据表错误 - ") + name;
}
std::string OverwriteQuestion(const std::string& name) {
  return name + platform::Ansi(u8" 已经存在, 覆盖吗?");
}
std::string OverwriteCaption() { return platform::Ansi(u8"注意"); }

// The last single-byte "/" or "\" (never the trail byte of a character).
size_t LastDelimiter(const std::string& path) {
  return platform::AnsiLastDelimiter("/\\", path);
}

// Whether text holds one of the single-byte characters of set; the bytes of
// double-byte characters are not examined on their own (a trail byte may
// be 5Ch "\" or 7Ch "|").
bool HasAnsiCharOf(std::string_view text, std::string_view set) {
  return platform::AnsiLastDelimiter(set, text) != std::string_view::npos;
}

std::string ExtensionOf(const std::string& path) {
  const size_t d = LastDelimiter(path);
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (d != std::string::npos && dot < d))
    return std::string();
  return path.substr(dot + 1);
}

bool IsProtectedKind(const std::string& archive_name) {
  const std::string ext = platform::UpperCase(ExtensionOf(archive_name));
  return ext == "VHMX" || ext == "VLRX";
}

// Reads the directory of the archive reader names. A file without an end
// record is not an archive at all: it reads as an archive without entries
// (the reader's default), and *not_an_archive (when given) tells so. A file
// that cannot be opened raises the reader's error.
void ReadArchiveDirectory(TZRUnPack& reader, bool* not_an_archive = nullptr) {
  bool no_end_record = false;
  reader.SetIncompleteZipMode(TIncompleteZipMode::izAssumeMulti);
  reader.OnInCompleteZip = [&no_end_record](platform::TObject*,
                                            TIncompleteZipMode&) {
    no_end_record = true;
  };
  auto clear =
      platform::MakeScopeGuard([&] { reader.OnInCompleteZip = nullptr; });
  reader.ReadDirectory();
  if (not_an_archive != nullptr) *not_an_archive = no_end_record;
}

// Index of the entry stored as folder + name (ASCII case ignored), -1 when
// there is none. The last such entry wins, as the writer keeps one only.
int32_t FindEntry(const TZRPack& pack, const std::string& folder,
                  const std::string& name) {
  const std::string full = folder + name;
  for (int32_t i = pack.EntryCount() - 1; i >= 0; --i)
    if (platform::SameText(pack.EntryFullName(i), full)) return i;
  return -1;
}

// Refuses to write over a file that is there, holds bytes and is not an
// archive: the system did not write it, and every save would destroy it
// (an empty file is an empty archive). Other read errors are left to the
// writer, which reports them.
void RefuseNonArchive(platform::Env* env, const std::string& file_name) {
  if (!env->FileExists(file_name)) return;
  auto size = env->GetFileSize(file_name);
  if (size.ok() && *size == 0) return;
  TZRUnPack reader(nullptr, env);
  reader.SetZipName(file_name);
  reader.SetIncompleteZipMode(TIncompleteZipMode::izAssumeNotAZip);
  try {
    reader.OpenArchiveStream();
  } catch (const ENotAZipFile&) {
    throw ENotAZipFile(
        platform::Format(kSNotAnArchiveNotOverwritten, {file_name}));
  } catch (const std::exception&) {
  }
}

}  // namespace

bool ZRFileNameValid(const std::string& file_name) {
  const size_t d = LastDelimiter(file_name);
  const std::string name =
      d == std::string::npos ? file_name : file_name.substr(d + 1);
  const std::string folder =
      d == std::string::npos ? std::string() : file_name.substr(0, d + 1);
  if (platform::Trim(name).empty()) return false;
  if (name.rfind(platform::Ansi(u8"数据"), 0) == 0) return false;
  if (HasAnsiCharOf(name, "\"*/:<>?\\|")) return false;
  return !HasAnsiCharOf(folder, "\"*<>?|");
}

std::string StoredFolderOf(const std::string& data_path) {
  std::string d = data_path;
  if (d.size() >= 2 && d[1] == ':') d = d.substr(2);
  if (!d.empty() && d[0] == '\\') d = d.substr(1);
  return d;
}

std::string BackupNameOf(const std::string& database_name) {
  const std::string colon = " " + platform::Ansi(u8"：") + " ";
  const std::string bar = " " + platform::Ansi(u8"｜") + " ";
  std::string out;
  for (size_t i = 0; i < database_name.size(); ++i) {
    const char c = database_name[i];
    if (platform::IsLeadByte(static_cast<uint8_t>(c)) &&
        i + 1 < database_name.size()) {
      out += database_name.substr(i, 2);
      ++i;
    } else if (c == ':') {
      out += colon;
    } else if (c == '\\' || c == '/') {
      out += bar;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// TZRCustomDatabase

TZRCustomDatabase::TZRCustomDatabase(platform::TComponent* owner,
                                     platform::Env* env)
    : platform::TComponent(owner),
      env_(env != nullptr ? env : platform::Env::Default()) {}

TZRCustomDatabase::~TZRCustomDatabase() {
  BeginDestruction();
  DeleteBackupFile();
  backup_timer_.reset();
}

void TZRCustomDatabase::SetDatabaseName(const std::string& value) {
  if (value == database_name_) return;
  DeleteBackupFile();
  backup_name_ = BackupNameOf(value);
  database_name_ = value;
}

void TZRCustomDatabase::SetBackupDir(const std::string& value) {
  if (value == backup_dir_) return;
  DeleteBackupFile();
  backup_dir_ = value;
}

namespace {

uint32_t BackupIntervalMs(int32_t minutes) {
  return static_cast<uint32_t>(
      std::min<int64_t>(int64_t{minutes} * 60000, UINT32_MAX));
}

}  // namespace

void TZRCustomDatabase::SetAutoBackup(bool value) {
  if (value == auto_backup_) return;
  if (value) {
    backup_timer_ = std::make_unique<platform::TTimer>(env_);
    backup_timer_->SetInterval(BackupIntervalMs(auto_backup_time_));
    backup_timer_->OnTimer = [this] { Backup(); };
    backup_timer_->SetEnabled(true);
  } else {
    DeleteBackupFile();
    backup_timer_.reset();
  }
  auto_backup_ = value;
}

void TZRCustomDatabase::SetAutoBackupTime(int32_t value) {
  if (value > 0) {
    auto_backup_time_ = value;
    if (backup_timer_) backup_timer_->SetInterval(BackupIntervalMs(value));
  } else {
    SetAutoBackup(false);
  }
}

void TZRCustomDatabase::DeleteBackupFile() {
  if (!auto_backup_ || backup_name_.empty()) return;
  const std::string path = backup_dir_ + backup_name_;
  if (env_->FileExists(path)) (void)env_->DeleteFile(path);
}

void TZRCustomDatabase::Backup() {
  if (saving_) return;
  const std::string saved = database_name_;
  auto restore = platform::MakeScopeGuard([&] { database_name_ = saved; });
  database_name_ = backup_dir_ + backup_name_;
  if (BeforeBackup) BeforeBackup(this);
  SaveAs(database_name_, false);
  if (AfterBackup) AfterBackup(this);
}

void TZRCustomDatabase::SetDataPath(const std::string& value) {
  std::string v = platform::Trim(value);
  if (!v.empty() && !platform::AnsiEndsText("\\", v)) v.push_back('\\');
  data_path_ = v;
}

void TZRCustomDatabase::SetDefaultExtension(const std::string& value) {
  const std::string v = value.substr(0, 255);
  default_extension_ =
      platform::Trim(v).empty() || v[0] != '.' ? std::string(".Zrf") : v;
}

void TZRCustomDatabase::SetBackupExtension(const std::string& value) {
  const std::string v = value.substr(0, 255);
  backup_extension_ =
      platform::Trim(v).empty() || v[0] != '.' ? std::string(".Zrbk") : v;
}

bool TZRCustomDatabase::Load() {
  if (BeforeLoad) BeforeLoad(this);
  const int32_t n = LoadFrom(database_name_);
  profile_.SetText(profile_.GetText());
  if (AfterLoad) AfterLoad(this);
  return n > 0;
}

int32_t TZRCustomDatabase::LoadFrom(const std::string& file_name) {
  last_load_ = TZRLoadReport();
  if (!ZRFileNameValid(file_name)) return -1;
  platform::TCriticalSectionLock hold(lock_);
  SetDatabaseName(file_name);
  loading_ = true;
  auto done = platform::MakeScopeGuard([this] { loading_ = false; });
  return DoLoadDatabase(database_name_);
}

bool TZRCustomDatabase::LoadTable(platform::TDataSet* table) {
  if (!ZRFileNameValid(database_name_)) return false;
  loading_ = true;
  auto done = platform::MakeScopeGuard([this] { loading_ = false; });
  return DoLoadTable(TableNameOf(table), table);
}

bool TZRCustomDatabase::HasEntry(const std::string& name) {
  auto pack = CreatePack(database_name_);
  try {
    ReadArchiveDirectory(*pack);
  } catch (const std::exception&) {
    throw platform::Exception(ReadFileErrorMessage(database_name_));
  }
  return FindEntry(*pack, StoredFolderOf(data_path_), name) >= 0;
}

int32_t TZRCustomDatabase::SaveAs(const std::string& file_name,
                                  bool check_overwrite) {
  if (check_overwrite) {
    if (env_->FileExists(file_name) && file_name != database_name_) {
      if (overwrite_target_ == tOverWriteChoices::Never) return -1;
      if (overwrite_target_ == tOverWriteChoices::Prompt &&
          !platform::GetHostUi().AskOverwrite(OverwriteQuestion(file_name),
                                              OverwriteCaption()))
        return -1;
    }
    if (!ZRFileNameValid(file_name)) return -1;
    SetDatabaseName(file_name);
  }
  platform::TCriticalSectionLock hold(lock_);
  saving_ = true;
  // The flag is cleared on every exit: a save that raised must not leave
  // the tables' open and close hooks switched off for good.
  auto done = platform::MakeScopeGuard([this] { saving_ = false; });
  if (BeforeSave) BeforeSave(this);
  const int32_t result = DoSaveDatabase(file_name);
  if (AfterSave) AfterSave(this);
  return result;
}

bool TZRCustomDatabase::SaveTable(platform::TDataSet* table) {
  if (table == nullptr || !table->Active()) return false;
  saving_ = true;
  auto done = platform::MakeScopeGuard([this] { saving_ = false; });
  return DoSaveTable(TableNameOf(table), table);
}

bool TZRCustomDatabase::SaveTableByName(const std::string& table_name,
                                        platform::TDataSet* data_set) {
  saving_ = true;
  auto done = platform::MakeScopeGuard([this] { saving_ = false; });
  return DoSaveTable(table_name, data_set);
}

bool TZRCustomDatabase::SaveTableEncrypted(const std::string& table_name,
                                           platform::TDataSet* table) {
  saving_ = true;
  auto done = platform::MakeScopeGuard([this] { saving_ = false; });
  return DoSaveTableEncrypted(table_name, table);
}

void TZRCustomDatabase::AddProfileEntry(TZRPack& pack) {
  platform::TMemoryStream text(profile_.GetText());
  pack.AddStreamEntry(&text, data_path_ + kProfileName);
}

void TZRCustomDatabase::SaveProfile() {
  RefuseNonArchive(env_, database_name_);
  auto pack = CreatePack(database_name_);
  AddProfileEntry(*pack);
}

void TZRCustomDatabase::SaveProfileEncrypted() {
  RefuseNonArchive(env_, database_name_);
  auto pack = CreatePack(database_name_);
  pack->SetPassword(protected_archive_password_);
  AddProfileEntry(*pack);
}

std::unique_ptr<TZRPack> TZRCustomDatabase::CreatePack(
    const std::string& archive_name) const {
  auto pack = std::make_unique<TZRPack>(nullptr, env_);
  pack->SetZipName(archive_name);
  pack->SetRelativePaths(true);
  pack->SetRootDir("");
  const bool kind_named = !kind_name_.empty() && archive_name == database_name_;
  if (IsProtectedKind(kind_named ? kind_name_ : archive_name))
    pack->SetPassword(protected_archive_password_);
  return pack;
}

bool TZRCustomDatabase::RenameEntry(const std::string& old_name,
                                    const std::string& path,
                                    const std::string& new_name) {
  auto pack = CreatePack(database_name_);
  ReadArchiveDirectory(*pack);
  const std::string folder = StoredFolderOf(path);
  for (int32_t i = pack->EntryCount() - 1; i >= 0; --i) {
    if (platform::AnsiSameText(pack->EntryPath(i), folder) &&
        platform::AnsiSameText(pack->EntryName(i), old_name)) {
      pack->SetEntryName(i, new_name);
      pack->RewriteArchive();
      break;
    }
  }
  return true;
}

std::string TZRCustomDatabase::TableNameOf(platform::TDataSet* table) {
  if (auto* zr = dynamic_cast<TZRMemTable*>(table)) return zr->TableName();
  return table->Name();
}

// ---------------------------------------------------------------------------
// TZRDatabase

TZRDatabase::TZRDatabase(platform::TComponent* owner, platform::Env* env)
    : TZRCustomDatabase(owner, env) {}

TZRDatabase::~TZRDatabase() { BeginDestruction(); }

bool TZRDatabase::RegisterTable(TZRMemTable* table) {
  const std::string key = platform::UpperCase(table->TableName());
  for (const auto& [name, t] : registry_)
    if (name == key) return false;
  registry_.emplace_back(key, table);
  return true;
}

bool TZRDatabase::UnregisterTable(TZRMemTable* table) {
  const std::string key = platform::UpperCase(table->TableName());
  for (auto it = registry_.begin(); it != registry_.end(); ++it) {
    if (it->first == key) {
      registry_.erase(it);
      return true;
    }
  }
  return false;
}

void TZRDatabase::PurgeRegistry() {
  for (size_t i = registry_.size(); i-- > 0;)
    if (registry_[i].second == nullptr)
      registry_.erase(registry_.begin() + static_cast<std::ptrdiff_t>(i));
}

void TZRDatabase::Notification(platform::TComponent* component,
                               platform::TOperation operation) {
  TZRCustomDatabase::Notification(component, operation);
  if (operation != platform::TOperation::opRemove) return;
  if (ComponentState().Contains(platform::TComponentStateFlag::csDesigning))
    return;
  for (const auto& entry : registry_) {
    if (entry.second == component) {
      entry.second->SetDatabase(nullptr);
      break;
    }
  }
}

int32_t TZRDatabase::DoLoadDatabase(const std::string& file_name) {
  PurgeRegistry();
  auto pack = CreatePack(file_name);
  bool not_an_archive = false;
  try {
    ReadArchiveDirectory(*pack, &not_an_archive);
  } catch (const std::exception& e) {
    last_load_.directory_error = e.what();
    return -1;
  }
  if (not_an_archive) {
    // Read as an archive without entries: nothing is loaded, and the report
    // keeps that the file is no archive.
    last_load_.directory_error = kSNotAValidZipFile;
    return 0;
  }
  last_load_.directory_read = true;
  const std::string folder = StoredFolderOf(DataPath());
  const int32_t count = pack->EntryCount();
  int32_t loaded = 0;
  for (int32_t i = 0; i < count; ++i) {
    // The folder is matched ignoring case, as every other lookup of an
    // entry is: compared exactly, a data path given in other letter case
    // would read no profile, and the next profile save would replace the
    // folder's one by an empty one.
    if (!platform::SameText(pack->EntryPath(i), folder)) continue;
    if (OnOpenProgress) OnOpenProgress(this, count - 1, i);
    const std::string name = platform::UpperCase(pack->EntryName(i));
    if (name == kProfileName) {
      platform::TMemoryStream data;
      last_load_.profile_found = true;
      last_load_.profile_read = pack->ExtractIndexToStream(&data, i) > 0;
      profile_.SetText(std::string(reinterpret_cast<const char*>(data.Memory()),
                                   static_cast<size_t>(data.Size())));
      continue;
    }
    for (const auto& [key, table] : registry_) {
      if (key != name) continue;
      ++loaded;
      // A table that cannot be read is counted but does not stop the load.
      try {
        platform::TMemoryStream data;
        if (pack->ExtractIndexToStream(&data, i) > 0) {
          table_engine::ReadTableFromBytes(
              MemDataFormat(), *table,
              std::string_view(reinterpret_cast<const char*>(data.Memory()),
                               static_cast<size_t>(data.Size())));
        }
        if (!table->Active()) table->Open();
      } catch (const std::exception&) {
      }
      break;
    }
  }
  return loaded;
}

bool TZRDatabase::DoLoadTable(const std::string& table_name,
                              platform::TDataSet* table) {
  PurgeRegistry();
  auto pack = CreatePack(DatabaseName());
  try {
    ReadArchiveDirectory(*pack);
  } catch (const std::exception&) {
    throw platform::Exception(ReadFileErrorMessage(DatabaseName()));
  }
  const int32_t index =
      FindEntry(*pack, StoredFolderOf(DataPath()), table_name);
  try {
    if (index < 0) {
      // No such entry: the table is emptied.
      if (auto* mem = dynamic_cast<table_engine::TmtCustomMemTable*>(table))
        mem->ClearRecords();
      return true;
    }
    platform::TMemoryStream data;
    // An entry whose bytes fail the CRC or password check is not taken for
    // an empty table: the table keeps its records and the load reports
    // false, instead of silently losing the data.
    if (pack->ExtractIndexToStream(&data, index) == 0) return false;
    if (data.Size() > 0) {
      table_engine::ReadTableFromBytes(
          MemDataFormat(), *table,
          std::string_view(reinterpret_cast<const char*>(data.Memory()),
                           static_cast<size_t>(data.Size())));
    } else if (auto* mem =
                   dynamic_cast<table_engine::TmtCustomMemTable*>(table)) {
      mem->ClearRecords();
    }
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

int32_t TZRDatabase::DoSaveDatabase(const std::string& file_name) {
  PurgeRegistry();
  RefuseNonArchive(env_, file_name);
  // Works on a copy of the archive in its own folder and puts it in place
  // only at the end, with the archive's permissions (those of a new file
  // for a new archive): each add rewrites the archive, and a failure
  // part-way must not leave some tables new and others old.
  int32_t written = 0;
  bool placed = false;
  const platform::Status s = platform::ReplaceFileWith(
      env_, file_name,
      [&](const std::string& work) {
        if (env_->FileExists(file_name)) {
          const platform::Status copied =
              env_->CopyFile(file_name, work, false);
          if (!copied.ok()) return copied;
        } else {
          // The writer starts from no file.
          (void)env_->DeleteFile(work);
        }
        // The kind (and so the password) is that of the target's name.
        auto pack = CreatePack(file_name);
        pack->SetZipName(work);
        for (const auto& [key, table] : registry_) {
          if (!table->Active()) table->Open();
          if (table->State() == platform::TDataSetState::dsEdit ||
              table->State() == platform::TDataSetState::dsInsert)
            table->Post();
          const std::string name = table->TableName();
          try {
            platform::TMemoryStream data;
            table_engine::WriteTableToStream(MemDataFormat(), *table, data);
            if (pack->AddStreamEntry(&data, DataPath() + name) == 1) ++written;
          } catch (const std::exception&) {
            throw platform::Exception(SaveTableErrorMessage(name));
          }
        }
        AddProfileEntry(*pack);
        return platform::Status::Ok();
      },
      &placed);
  // A failed folder sync after the rename leaves the saved archive in place.
  if (!s.ok() && !placed) throw platform::EFCreateError(s.message());
  return written;
}

bool TZRDatabase::SaveTableWith(TZRPack& pack, const std::string& table_name,
                                platform::TDataSet* data_set) {
  // Writing the data set raises (a closed one: the table engine's error);
  // only the add's failure is swallowed.
  platform::TMemoryStream data;
  table_engine::WriteTableToStream(MemDataFormat(), *data_set, data);
  int32_t added = 0;
  try {
    added = pack.AddStreamEntry(&data, DataPath() + table_name);
  } catch (const std::exception&) {
    added = 0;
  }
  pack.ResetArchive();
  return added == 1;
}

bool TZRDatabase::DoSaveTable(const std::string& table_name,
                              platform::TDataSet* data_set) {
  PurgeRegistry();
  if (data_set == nullptr) return false;
  auto pack = CreatePack(DatabaseName());
  return SaveTableWith(*pack, table_name, data_set);
}

bool TZRDatabase::DoSaveTableEncrypted(const std::string& table_name,
                                       platform::TDataSet* data_set) {
  PurgeRegistry();
  if (data_set == nullptr) return false;
  auto pack = CreatePack(DatabaseName());
  pack->SetPassword(ProtectedArchivePassword());
  return SaveTableWith(*pack, table_name, data_set);
}

}  // namespace archive
