#include "container/cfs_database.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "container/cfs_mem_table.h"
#include "container/collation.h"
#include "container/container_format.h"
#include "container/container_messages.h"
#include "container/directory.h"
#include "platform/base/errors.h"
#include "platform/base/scope_guard.h"
#include "platform/text/string_utils.h"
#include "table_engine/table_bytes.h"

namespace container {
namespace {

// The temporary container file of a replace: kTempPrefix, a number and
// kTempSuffix, the first such name that no entry of the folder has.
constexpr char kTempPrefix[] = "~";
constexpr char kTempSuffix[] = ".~cfs";
// Bytes read from a stream per step: a file is read as far as its bytes
// really arrive, never into one buffer sized by its stored length.
constexpr int32_t kReadChunk = 64 * 1024;

// The working-copy folder with a trailing delimiter: "\" as the stored
// form, "/" for a disk path written with "/" (this platform's delimiter).
std::string FolderWithDelimiter(const std::string& folder) {
  if (folder.find('/') != std::string::npos) {
    return folder.back() == '/' || folder.back() == '\\' ? folder
                                                         : folder + "/";
  }
  return WithTrailingBackslash(folder);
}

// The whole content of stream, read from its beginning, into bytes. False
// (bytes incomplete) as soon as it holds more than max_size bytes.
bool ReadWhole(platform::TStream& stream, int64_t max_size,
               std::string& bytes) {
  bytes.clear();
  stream.SetPosition(0);
  char buffer[kReadChunk];
  for (;;) {
    const int32_t n = stream.Read(buffer, kReadChunk);
    if (n <= 0) return true;
    if (static_cast<int64_t>(bytes.size()) + n > max_size) return false;
    bytes.append(buffer, static_cast<size_t>(n));
  }
}

// What creating the container file name raises when it cannot be made (its
// folder is missing): the file stream's open error.
std::string CannotCreateMessage(const std::string& name) {
  return std::string(msg::kUserStreamOpen) + "\"" + name + "\"";
}

void ReplaceStreamContent(platform::TStream& stream, std::string_view bytes) {
  stream.SetSize(0);
  stream.SetPosition(0);
  if (!bytes.empty())
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.SetPosition(0);
}

}  // namespace

// ---------------------------------------------------------------------------
// Unit functions

Tk4Stream::Tk4Stream(TContainerFileSystem* FileSystem, uint8_t CompressionType,
                     int32_t Mode, const std::string& FileName)
    : TCFSFileStream(FileSystem, FileName, Mode, "", "", "", CompressionType) {}

uint32_t HashText(std::string_view text) {
  uint32_t h = 0;
  for (const char c : text) {
    h = ((h << 2) | (h >> 30)) ^ static_cast<uint8_t>(c);
  }
  return h;
}

std::unique_ptr<Tk4FileSystem> CreateContainer(platform::Env* env, int32_t mode,
                                               const std::string& file_name,
                                               const std::string& password) {
  if (mode == kModeCreate) {
    return std::make_unique<Tk4FileSystem>(env, file_name, mode, password);
  }
  if (IsContainerEncrypted(env, file_name)) {
    return std::make_unique<Tk4FileSystem>(env, file_name, mode, password);
  }
  auto fs = std::make_unique<Tk4FileSystem>(env, file_name, mode);
  if (!password.empty()) (void)fs->SetPassword(password, "", "");
  return fs;
}

std::string WithTrailingBackslash(const std::string& text) {
  if (text.empty()) return "\\";
  if (text.back() != '\\') return text + "\\";
  return text;
}

std::string WorkingCopyName(const std::string& file_name,
                            const std::string& folder, bool use_copy) {
  if (!use_copy) return file_name;
  const size_t d = file_name.find_last_of("\\/");
  const std::string part =
      d == std::string::npos ? file_name : file_name.substr(d + 1);
  return folder + part + "." + std::to_string(HashText(file_name)) + ".~tmp";
}

// ---------------------------------------------------------------------------
// TcfsCustomDatabase

TcfsCustomDatabase::TcfsCustomDatabase(platform::TComponent* owner,
                                       platform::Env* env)
    : platform::TComponent(owner),
      env_(env != nullptr ? env : platform::Env::Default()) {}

TcfsCustomDatabase::~TcfsCustomDatabase() {
  BeginDestruction();
  platform::TCriticalSectionLock hold(lock_);
  CloseContainer();
}

void TcfsCustomDatabase::SetDataPath(const std::string& value) {
  const std::string v = platform::Trim(value);
  if (v.empty()) {
    data_path_ = "\\";
  } else {
    data_path_ = v.back() == '\\' ? v : v + "\\";
  }
}

std::unique_ptr<Tk4FileSystem> TcfsCustomDatabase::SetFileSystem(
    std::unique_ptr<Tk4FileSystem> file_system) {
  platform::TCriticalSectionLock hold(lock_);
  std::swap(file_system_, file_system);
  on_working_copy_ = false;
  return file_system;
}

bool TcfsCustomDatabase::IsReadOnly() const {
  return file_system_ == nullptr || file_system_->ReadOnly();
}

void TcfsCustomDatabase::CloseContainer() {
  if (file_system_ == nullptr) return;
  const std::string name = file_system_->FileName();
  const bool copy = on_working_copy_;
  file_system_.reset();
  on_working_copy_ = false;
  // Only a working copy is deleted: a container left on another file by
  // SaveAs (DataBaseName changed) is the project file itself.
  if (copy && name != database_name_ && env_->FileExists(name))
    (void)env_->DeleteFile(name);
}

void TcfsCustomDatabase::OpenContainer() {
  if (database_name_.empty()) return;
  if (env_->FileExists(database_name_)) {
    const std::string target =
        WorkingCopyName(database_name_, work_folder_, use_working_copy_);
    const bool copy = target != database_name_;
    if (copy) {
      if (env_->FileExists(target)) (void)env_->DeleteFile(target);
      // A copy that fails is not reported here: opening it below fails.
      (void)env_->CopyFile(database_name_, target, false);
    }
    try {
      file_system_ = CreateContainer(env_, kModeReadWrite, target, token_);
    } catch (...) {
      // A copy that cannot be opened (wrong Token, damaged file) is not
      // left behind in the working-copy folder.
      if (copy && env_->FileExists(target)) (void)env_->DeleteFile(target);
      throw;
    }
    on_working_copy_ = copy;
  } else {
    file_system_ = CreateContainer(env_, kModeCreate, database_name_, token_);
    on_working_copy_ = false;
  }
}

void TcfsCustomDatabase::Open(const std::string& FileName) {
  OpenWithWorkingCopy(FileName, work_folder_, use_working_copy_);
}

void TcfsCustomDatabase::OpenWithWorkingCopy(const std::string& FileName,
                                             const std::string& Folder,
                                             bool UseCopy) {
  platform::TCriticalSectionLock hold(lock_);
  if (!FileName.empty()) database_name_ = FileName;
  work_folder_ = FolderWithDelimiter(Folder);
  use_working_copy_ = UseCopy;
  if (file_system_ == nullptr) {
    OpenContainer();
    return;
  }
  if (FileName.empty()) {
    CloseContainer();
    return;
  }
  if (database_name_ != file_system_->FileName() || file_system_->ReadOnly()) {
    CloseContainer();
    OpenContainer();
  }
}

void TcfsCustomDatabase::OpenDirect(const std::string& FileName) {
  platform::TCriticalSectionLock hold(lock_);
  if (file_system_ != nullptr) {
    if (FileName == database_name_) return;
    CloseContainer();
  }
  database_name_ = FileName;
  if (database_name_.empty()) return;
  const int32_t mode =
      env_->FileExists(database_name_) ? kModeRead : kModeCreate;
  file_system_ = CreateContainer(env_, mode, database_name_, token_);
  on_working_copy_ = false;
}

void TcfsCustomDatabase::RequireContainer(const char* operation) const {
  if (file_system_ == nullptr)
    throw platform::Exception(std::string(kNoContainer) + operation);
}

namespace {

// DataPath taken from the root: a data path written without its leading
// "\" must not resolve below the folder an earlier operation left current.
std::string FromRoot(const std::string& data_path) {
  return data_path.front() == '\\' ? data_path : "\\" + data_path;
}

}  // namespace

bool TcfsCustomDatabase::EnterDataPath() {
  const std::string path = FromRoot(data_path_);
  return file_system_->DirectoryExists(path) &&
         file_system_->SetCurrentDirectory(path);
}

void TcfsCustomDatabase::ForceDataPath() {
  const std::string path = FromRoot(data_path_);
  if ((file_system_->DirectoryExists(path) ||
       file_system_->ForceDirectories(path)) &&
      file_system_->SetCurrentDirectory(path))
    return;
  throw platform::Exception(std::string(kCreateFolderFailed) + data_path_);
}

std::string TcfsCustomDatabase::ReadContainerFile(const std::string& name) {
  Tk4Stream stream(file_system_.get(), 0, kModeRead, name);
  // The recorded size refuses a large file before anything is read; the
  // bounded read covers a size that does not match the bytes.
  std::string bytes;
  const int64_t size = stream.Size();
  if (size > max_stored_file_size_ ||
      !ReadWhole(stream, max_stored_file_size_, bytes))
    throw platform::Exception(std::string(kStoredFileTooLarge) + name);
  // The container reports a page it cannot read by reading short: a file
  // whose bytes end before its size is not taken for a shorter one.
  if (static_cast<int64_t>(bytes.size()) < size)
    throw platform::Exception(std::string(kReadFailed) + name);
  return bytes;
}

bool TcfsCustomDatabase::HoldsFile(const std::string& name) const {
  return !name.empty() && file_system_->FileExists(name);
}

void TcfsCustomDatabase::ReadProfileHere() {
  if (HoldsFile(kProfileFileName))
    profile_.SetText(ReadContainerFile(kProfileFileName));
}

bool TcfsCustomDatabase::ReadStreamHere(const std::string& name,
                                        platform::TStream& data) {
  if (!HoldsFile(name)) return false;
  // Read whole before data is touched: a failed read leaves data as it was.
  const std::string bytes = ReadContainerFile(name);
  ReplaceStreamContent(data, bytes);
  return true;
}

void TcfsCustomDatabase::WriteProfileHere() {
  ReplaceContainerFile(kProfileFileName, profile_.GetText());
  profile_.SetModified(false);
}

void TcfsCustomDatabase::WriteStreamHere(const std::string& name,
                                         platform::TStream& data) {
  // A memory stream hands over its bytes as they are.
  if (auto* memory = dynamic_cast<platform::TCustomMemoryStream*>(&data)) {
    ReplaceContainerFile(name, memory->Bytes());
    return;
  }
  const int64_t position = data.Position();
  std::string bytes;
  (void)ReadWhole(data, std::numeric_limits<int64_t>::max(), bytes);
  data.SetPosition(position);
  ReplaceContainerFile(name, bytes);
}

namespace {

// Whether the container would store name (cut as entry names are) under the
// same entry name as candidate.
bool SameEntryName(const std::string& candidate, const std::string& name) {
  const std::string cut = name.substr(0, kMaxEntryNameLength);
  return CompareTextCollated(candidate.c_str(), cut.c_str()) == 0;
}

// Frees the pages the map chain of entry lists; a failure leaks them (no
// entry refers to them any more).
void FreePagesOf(TContainerFileSystem& fs, TDirEntry entry) {
  try {
    (void)fs.PageMaps().SetFileSize(entry, true, 0);
  } catch (const std::exception&) {
  }
}

// Gives the live file entry target the content of the closed file entry
// source and deletes source. Each directory write leaves target holding
// either its old or its new content: source is first marked deleted
// without pages (its pages are then referred to by nothing), target then
// takes source's pages in one write, and only after that are its old pages
// given back. A failure or a crash between the writes leaks pages, never
// loses target. Raises what the directory raises; target is then unchanged.
void MoveContentInto(TContainerFileSystem& fs, int32_t target, int32_t source) {
  TDIRManager& dir = fs.Directory();
  const TDirEntry fresh = dir.ReadItem(source);
  const TDirEntry old = dir.ReadItem(target);
  TDirEntry gone = fresh;
  gone.SetDeleted(true);
  gone.SetFirstMapPageNo(-1);
  gone.SetSize(0);
  gone.SetLastWriteTime(NowAsFileTime(fs.Env()));
  gone.SetLastUsedTime(gone.LastWriteTime());
  dir.WriteItem(source, gone);
  // Target becomes the fresh file under its own name and folder.
  TDirEntry now = fresh;
  now.SetParentID(old.ParentID());
  now.SetName(old.Name());
  now.SetLastWriteTime(gone.LastWriteTime());
  now.SetLastUsedTime(gone.LastWriteTime());
  try {
    dir.WriteItem(target, now);
  } catch (...) {
    FreePagesOf(fs, fresh);
    throw;
  }
  FreePagesOf(fs, old);
}

}  // namespace

std::string TcfsCustomDatabase::TemporaryNameFor(
    const std::string& name) const {
  // Every name tried that is taken is an entry of the folder: the search
  // ends.
  for (uint64_t n = 0;; ++n) {
    const std::string candidate = kTempPrefix + std::to_string(n) + kTempSuffix;
    if (!file_system_->FileExists(candidate) && !SameEntryName(candidate, name))
      return candidate;
  }
}

void TcfsCustomDatabase::ReplaceContainerFile(const std::string& name,
                                              std::string_view bytes) {
  TContainerFileSystem& fs = *file_system_;
  TDIRManager& dir = fs.Directory();
  const auto cannot_create = [&] {
    throw platform::Exception(CannotCreateMessage(name));
  };
  int32_t target = dir.FindPath(name);
  // A folder of that name goes first, as creating a file does; one that
  // still holds entries stays, and the file cannot be made.
  if (target >= 0 && dir.ReadItem(target).IsDirectory()) {
    if (!fs.DeleteFile(name)) cannot_create();
    target = -1;
  }
  // A name whose folder is missing is not made: no folder is created for it.
  if (target < 0 && !dir.CanCreate(name)) cannot_create();
  // The bytes go to a temporary file first; its name is free now and is
  // none a caller has stored, so the replace never touches another stream.
  const std::string temp = TemporaryNameFor(name);
  auto drop_temp = [&] {
    try {
      (void)fs.DeleteFile(temp);
    } catch (const std::exception&) {
    }
  };
  try {
    Tk4Stream stream(&fs, 0, kModeCreate, temp);
    if (!bytes.empty())
      stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    // A compressed stream stores its last block here; its destructor could
    // not report a failure.
    stream.Flush();
  } catch (...) {
    drop_temp();
    throw;
  }
  const auto fail = [&] {
    drop_temp();
    throw platform::Exception(std::string(kReplaceFailed) + name);
  };
  if (target < 0) {
    // A rename that raises counts as refused.
    bool renamed = false;
    try {
      renamed = fs.RenameFile(temp, name);
    } catch (const std::exception&) {
    }
    if (!renamed) fail();
    return;
  }
  const int32_t source = dir.FindPath(temp);
  if (source < 0 || dir.OpenCount(target) != 0) fail();
  try {
    MoveContentInto(fs, target, source);
  } catch (const std::exception&) {
    fail();
  }
}

std::string TcfsCustomDatabase::TableNameOf(platform::TDataSet* table) {
  if (auto* t = dynamic_cast<TcfsMemTable*>(table)) return t->TableName();
  return table->Name();
}

// ---- Loading ----

bool TcfsCustomDatabase::Load() {
  if (file_system_ == nullptr) return false;
  if (BeforeLoad) BeforeLoad(this);
  int32_t count = 0;
  {
    platform::TCriticalSectionLock hold(lock_);
    RequireContainer("Load");
    loading_ = true;
    auto done = platform::MakeScopeGuard([this] { loading_ = false; });
    count = DoLoadDatabase();
  }
  if (AfterLoad) AfterLoad(this);
  return count > 0;
}

bool TcfsCustomDatabase::LoadTable(platform::TDataSet* Table) {
  if (Table == nullptr) return false;
  return LoadTableByName(TableNameOf(Table), Table);
}

bool TcfsCustomDatabase::LoadTableByName(const std::string& TableName,
                                         platform::TDataSet* DataSet) {
  platform::TCriticalSectionLock hold(lock_);
  if (file_system_ == nullptr) return false;
  loading_ = true;
  auto done = platform::MakeScopeGuard([this] { loading_ = false; });
  return DoLoadTable(TableName, DataSet);
}

void TcfsCustomDatabase::LoadProfile() {
  platform::TCriticalSectionLock hold(lock_);
  RequireContainer("LoadProfile");
  if (EnterDataPath()) ReadProfileHere();
}

void TcfsCustomDatabase::ReadStreamData(const std::string& Name,
                                        platform::TStream* Data) {
  if (Data == nullptr) throw platform::Exception(kReadStreamNoTarget);
  platform::TCriticalSectionLock hold(lock_);
  RequireContainer("ReadStreamData");
  if (EnterDataPath()) (void)ReadStreamHere(Name, *Data);
}

// ---- Saving ----

bool TcfsCustomDatabase::Save(bool SaveAll) {
  {
    platform::TCriticalSectionLock hold(lock_);
    if (file_system_ == nullptr) return false;
    if (file_system_->ReadOnly()) {
      Open(database_name_);
      if (file_system_ == nullptr) return false;
    }
    ForceDataPath();
    saving_ = true;
    auto done = platform::MakeScopeGuard([this] { saving_ = false; });
    if (BeforeSave) BeforeSave(this);
    (void)DoSaveDatabase(SaveAll);
  }
  if (AfterSave) AfterSave(this);
  return true;
}

bool TcfsCustomDatabase::SaveChanges() {
  const bool saved = Save(false);
  if (saved) CopyBack();
  return saved;
}

void TcfsCustomDatabase::CopyBack() {
  platform::TCriticalSectionLock hold(lock_);
  if (file_system_ == nullptr) return;
  if (platform::SameText(file_system_->FileName(), database_name_)) return;
  // A failure leaves the old file as it was (see SaveCopyTo).
  file_system_->SaveCopyTo(database_name_);
}

bool TcfsCustomDatabase::SaveAs(const std::string& FileName) {
  // An empty name names no file: refused like an unopened database.
  if (!Opened() || FileName.empty()) return false;
  database_name_ = FileName;
  return SaveChanges();
}

bool TcfsCustomDatabase::SaveTable(platform::TDataSet* Table) {
  if (Table == nullptr || !Table->Active()) return false;
  return SaveTableByName(TableNameOf(Table), Table);
}

bool TcfsCustomDatabase::SaveTableByName(const std::string& TableName,
                                         platform::TDataSet* DataSet) {
  platform::TCriticalSectionLock hold(lock_);
  if (file_system_ == nullptr) return false;
  saving_ = true;
  auto done = platform::MakeScopeGuard([this] { saving_ = false; });
  return DoSaveTable(TableName, DataSet);
}

void TcfsCustomDatabase::SaveProfile() {
  platform::TCriticalSectionLock hold(lock_);
  RequireContainer("SaveProfile");
  ForceDataPath();
  WriteProfileHere();
}

void TcfsCustomDatabase::WriteStreamData(const std::string& Name,
                                         platform::TStream* Data) {
  if (Data == nullptr) throw platform::Exception(kReadStreamNoTarget);
  platform::TCriticalSectionLock hold(lock_);
  RequireContainer("WriteStreamData");
  // The file is made in DataPath only: a folder that is missing is not
  // made here (Save and SaveProfile make it), and the file cannot be made.
  if (!EnterDataPath()) {
    throw platform::Exception(CannotCreateMessage(data_path_ + Name));
  }
  WriteStreamHere(Name, *Data);
}

bool TcfsCustomDatabase::DeleteTable(const std::string& TableName) {
  platform::TCriticalSectionLock hold(lock_);
  if (file_system_ == nullptr) return false;
  if (!EnterDataPath()) return false;
  return file_system_->DeleteFile(TableName);
}

bool TcfsCustomDatabase::TableExists(const std::string& name) {
  platform::TCriticalSectionLock hold(lock_);
  if (file_system_ == nullptr) return false;
  return EnterDataPath() && HoldsFile(name);
}

// ---------------------------------------------------------------------------
// TcfsDatabase

TcfsDatabase::TcfsDatabase(platform::TComponent* owner, platform::Env* env)
    : TcfsCustomDatabase(owner, env) {}

TcfsDatabase::~TcfsDatabase() {
  BeginDestruction();
  // Items that outlive the database must not point at it.
  for (const Item& item : items_) {
    if (auto* const* t = std::get_if<TcfsMemTable*>(&item)) {
      (*t)->database_ = nullptr;
    } else {
      std::get<TcfsStreamData*>(item)->database_ = nullptr;
    }
  }
  items_.clear();
}

bool TcfsDatabase::AttachItem(const Item& item) {
  const bool null = std::visit([](auto* p) { return p == nullptr; }, item);
  if (null || std::find(items_.begin(), items_.end(), item) != items_.end())
    return false;
  items_.push_back(item);
  return true;
}

bool TcfsDatabase::DetachItem(const Item& item) {
  const auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return false;
  items_.erase(it);
  return true;
}

bool TcfsDatabase::Attach(TcfsMemTable* table) { return AttachItem(table); }
bool TcfsDatabase::Attach(TcfsStreamData* data) { return AttachItem(data); }
bool TcfsDatabase::Detach(TcfsMemTable* table) { return DetachItem(table); }
bool TcfsDatabase::Detach(TcfsStreamData* data) { return DetachItem(data); }

void TcfsDatabase::Notification(platform::TComponent* component,
                                platform::TOperation operation) {
  TcfsCustomDatabase::Notification(component, operation);
  if (operation != platform::TOperation::opRemove) return;
  if (ComponentState().Contains(platform::TComponentStateFlag::csDesigning))
    return;
  for (const Item& item : items_) {
    if (auto* const* t = std::get_if<TcfsMemTable*>(&item)) {
      if (*t == component) {
        (*t)->SetDatabase(nullptr);
        break;
      }
    }
  }
}

bool TcfsDatabase::ReadTableHere(const std::string& name,
                                 table_engine::TmtCustomMemTable& table) {
  if (!HoldsFile(name)) return false;
  // The bytes are read whole first: a container that cannot deliver them
  // leaves the table as it was.
  const std::string bytes = ReadContainerFile(name);
  table.ClearRecords();
  table_engine::ReadTableFromBytes(nullptr, table, bytes);
  if (!table.Active()) table.Open();
  return true;
}

int32_t TcfsDatabase::DoLoadDatabase() {
  // A copy: an item's load may attach or detach others.
  const std::vector<Item> items = items_;
  // No such folder: nothing is read, but the attached items are counted as
  // for a folder without their files.
  if (!EnterDataPath()) return static_cast<int32_t>(items.size());
  ReadProfileHere();
  for (const Item& item : items) {
    // An item that cannot be read is counted; a table is left as the table
    // engine leaves a failed load (without the records it added).
    try {
      if (auto* const* t = std::get_if<TcfsMemTable*>(&item)) {
        (void)ReadTableHere((*t)->TableName(), **t);
      } else {
        TcfsStreamData* data = std::get<TcfsStreamData*>(item);
        if (ReadStreamHere(data->Name(), *data)) data->SetLoaded(true);
      }
    } catch (const std::exception&) {
    }
  }
  return static_cast<int32_t>(items.size());
}

bool TcfsDatabase::DoLoadTable(const std::string& TableName,
                               platform::TDataSet* Table) {
  auto* table = dynamic_cast<table_engine::TmtCustomMemTable*>(Table);
  // Without a format nothing could be read: the table is left untouched.
  if (table == nullptr || table->DefaultFormat() == nullptr) return false;
  if (!EnterDataPath()) return false;
  try {
    if (!ReadTableHere(TableName, *table)) return false;
    table->MarkModified(false);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

int32_t TcfsDatabase::DoSaveDatabase(bool SaveAll) {
  if (profile_.Modified()) WriteProfileHere();
  const std::vector<Item> items = items_;
  for (const Item& item : items) {
    if (auto* const* t = std::get_if<TcfsMemTable*>(&item)) {
      TcfsMemTable* table = *t;
      const std::string name = table->TableName();
      if ((SaveAll || table->GetUnsavedChanges()) && !name.empty() &&
          table->Active()) {
        // The table's bytes are complete before the container is touched,
        // and its flag is cleared only once they are in place.
        ReplaceContainerFile(name,
                             table_engine::WriteTableToBytes(nullptr, *table));
        if (!SaveAll) table->SetUnsavedChanges(false);
      }
    } else {
      TcfsStreamData* data = std::get<TcfsStreamData*>(item);
      if (data->Loaded() && (SaveAll || data->Modified())) {
        WriteStreamHere(data->Name(), *data);
        if (!SaveAll) data->SetModified(false);
      }
    }
  }
  return static_cast<int32_t>(items.size());
}

bool TcfsDatabase::DoSaveTable(const std::string& TableName,
                               platform::TDataSet* DataSet) {
  auto* table = dynamic_cast<table_engine::TmtCustomMemTable*>(DataSet);
  if (table == nullptr || !table->Active() || table->DefaultFormat() == nullptr)
    return false;
  const std::string bytes = table_engine::WriteTableToBytes(nullptr, *table);
  ForceDataPath();
  ReplaceContainerFile(TableName, bytes);
  table->SetUnsavedChanges(false);
  return true;
}

// ---------------------------------------------------------------------------
// TcfsStreamData

TcfsStreamData::TcfsStreamData(TcfsDatabase* Database, const std::string& Name)
    : database_(Database), name_(Name) {
  if (database_ != nullptr) database_->Attach(this);
}

TcfsStreamData::~TcfsStreamData() {
  if (database_ != nullptr) database_->Detach(this);
}

void TcfsStreamData::Load() {
  if (database_ == nullptr) return;
  database_->ReadStreamData(name_, this);
  loaded_ = true;
}

void TcfsStreamData::Save() {
  if (database_ == nullptr) return;
  database_->WriteStreamData(name_, this);
  modified_ = false;
}

}  // namespace container
