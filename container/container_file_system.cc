#include "container/container_file_system.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "container/container_messages.h"
#include "container/internal/page_crypto.h"
#include "container/internal/retired_parts.h"
#include "container/password_format.h"
#include "platform/base/errors.h"
#include "platform/base/scope_guard.h"
#include "platform/os/env.h"
#include "platform/os/host_ui.h"
#include "platform/os/side_file_names.h"
#include "upgrade_run/upgrade_files.h"

namespace container {
namespace {

// Names a rebuild's copy tries when other users' entries hold them.
constexpr int kMaxCopyNames = 100;

// The line end of a rebuild's log, and its first line when the rebuild
// stops with the old container in place.
constexpr char kEol[] = "\r\n";
constexpr char kRebuildCritical[] =
    "Critical error occured. Original file restored.";

int64_t SaturatingAdd(int64_t a, int64_t b) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<int64_t>::max()
                 : std::numeric_limits<int64_t>::min();
  }
  return r;
}

bool AllZero(const uint8_t* from, const uint8_t* to) {
  return std::all_of(from, to, [](uint8_t b) { return b == 0; });
}

// Whether the flag bytes (folder, deleted, own password) of the directory
// entry at e are all 0 or 1.
bool FlagsValid(const uint8_t* e) {
  return e[kDeIsDirectoryOffset] <= 1 && e[kDeDeletedOffset] <= 1 &&
         e[kDeHasPasswordOffset] <= 1;
}

// Whether the 512 bytes at e can be a directory entry this system wrote
// new: valid flags and zero reserved bytes. Noise passes this by a chance
// of about 2^-270.
bool IsNewEntry(const uint8_t* e) {
  return FlagsValid(e) &&
         AllZero(e + kDeReserved1Offset, e + kDePasswordRecordOffset) &&
         AllZero(e + kDeReserved2Offset, e + kDeNameOffset) &&
         AllZero(e + kDeReserved3Offset, e + kDirEntrySize);
}

// Whether the page key of pf decodes its first directory page to entries.
// The record's key check is 16 bits wide, so about one wrong password in
// 65,536 passes it and gives a wrong key; that key decodes the directory to
// noise, whose flag bytes (folder, deleted, own password) are all 0 or 1 by
// a chance of about one in two million per entry. A page that holds no
// entry yet (an encrypted container keeps its first directory page from
// its creation) is written as zero bytes, which a wrong key does not give
// back. Its first slot may hold the first entry all the same: the entry's
// page is written before the header that counts it, so a crash or a failed
// header write in between leaves it there uncounted; the slot then holds
// zeros or a new entry, and every slot behind it zeros. A container without
// a directory page (written before, while it held no file), or whose first
// directory page is stored plain, has nothing to test; a page that cannot
// be read is left to the directory's own load.
bool PageKeyFitsDirectory(TPageFileManager& pf) {
  const TContainerHeader& h = pf.Header();
  const int32_t per_page =
      pf.PageDataSize() / static_cast<int32_t>(kDirEntrySize);
  const int32_t entries = std::min(h.DirItemCount(), per_page);
  if (h.DirPageCount() <= 0 || entries < 0) return true;
  TPageRecord rec = NewPageBuffer(pf.PageDataSize());
  if (!pf.ReadPage(rec, h.FirstDirPage(), true, "", 0)) return true;
  if (rec.encryption != 1) return true;
  const size_t page_bytes = size_t(per_page) * kDirEntrySize;
  if (!pf.ReadPage(rec, h.FirstDirPage(), false, "",
                   static_cast<int32_t>(page_bytes))) {
    return pf.LastError() != -12;
  }
  const uint8_t* page = rec.data.data();
  if (entries == 0) {
    return AllZero(page + kDirEntrySize, page + page_bytes) &&
           (AllZero(page, page + kDirEntrySize) || IsNewEntry(page));
  }
  for (int32_t i = 0; i < entries; ++i) {
    if (!FlagsValid(page + size_t(i) * kDirEntrySize)) return false;
  }
  return true;
}

}  // namespace

TContainerFileSystem::TContainerFileSystem(
    platform::Env* env, const std::string& file_name, int32_t mode,
    const std::string& password, const std::string& hint_question,
    const std::string& hint_answer, uint8_t default_compression)
    : env_(env), file_name_(file_name) {
  Init(mode | kModeExclusive, password, hint_question, hint_answer,
       default_compression, 4096, 8, -1, std::string());
}

TContainerFileSystem::TContainerFileSystem(
    platform::Env* env, const std::string& file_name, int32_t mode,
    bool in_memory, const std::string& password,
    const std::string& hint_question, const std::string& hint_answer,
    uint8_t default_compression, int32_t page_size, int32_t extent_page_count,
    int64_t part_size)
    : env_(env), file_name_(file_name), in_memory_(in_memory) {
  if (in_memory_ && IsCreateMode(mode) && env_->FileExists(file_name_)) {
    mode = kModeReadWrite;
  }
  Init(mode, password, hint_question, hint_answer, default_compression,
       page_size, extent_page_count, part_size, std::string());
}

TContainerFileSystem::TContainerFileSystem(
    RebuildCopy, platform::Env* env, const std::string& file_name,
    const std::string& part_base, const std::string& password,
    const std::string& hint_question, const std::string& hint_answer,
    uint8_t default_compression, int32_t page_size, int32_t extent_page_count)
    : env_(env), file_name_(file_name) {
  Init(kModeCreate, password, hint_question, hint_answer, default_compression,
       page_size, extent_page_count, -1, part_base);
}

void TContainerFileSystem::Init(int32_t mode, const std::string& password,
                                const std::string& hint_question,
                                const std::string& hint_answer,
                                uint8_t default_compression, int32_t page_size,
                                int32_t extent_page_count, int64_t part_size,
                                const std::string& part_base) {
  const bool create = IsCreateMode(mode);
  if (!create && !CheckContainerPassword(env_, file_name_, password)) {
    throw platform::Exception(msg::kInvalidPassword + ("\"" + file_name_) +
                              "\"");
  }
  // A geometry the free-space maps cannot serve is refused before a file is
  // made (creating first deletes a container of the same name). Sizes the
  // page file refuses itself get its own messages.
  if (create && page_size >= TPageFileManager::MinPageSize() &&
      extent_page_count > 0 &&
      !TFreeSpaceManager::GeometryServable(page_size, extent_page_count)) {
    throw platform::Exception(
        TFreeSpaceManager::GeometryMessage(page_size, extent_page_count));
  }
  auto page_file = std::make_unique<TPageFileManager>(
      env_, file_name_, mode, password, hint_question, hint_answer, in_memory_,
      page_size, extent_page_count, part_size, part_base);
  try {
    if (create) {
      page_file->Header().SetDefaultCompression(default_compression);
      page_file->SaveHeader();
    }
    password_ = password;
    InstallManagers(std::move(page_file));
  } catch (...) {
    // No object survives, and no half-made container either.
    if (create) page_file->DiscardCreated();
    throw;
  }
  if (!create && !read_only_) {
    // Written to, a file cut short would grow over the pages it lost,
    // filled with zeros that its files would then read as their bytes: it
    // is opened read only or not at all.
    const int32_t lost = FirstPageInUsePastEnd();
    if (lost >= 0) {
      throw platform::Exception(msg::kCutShort + std::to_string(lost) +
                                msg::kCutShortFileName + "\"" + file_name_ +
                                "\"");
    }
  }
  if (!create && !in_memory_) RemoveRetiredParts();
  if (create && IsEncrypted()) {
    try {
      if (!dir_->EnsureFirstPage()) {
        throw platform::Exception(msg::kNotEnoughSpace);
      }
    } catch (...) {
      page_file_->DiscardCreated();
      throw;
    }
  }
}

int32_t TContainerFileSystem::FirstPageInUsePastEnd() const {
  // A page is held when the file holds every byte of it that is read. The
  // file grows by whole pages, and is cut only after its last pages in use
  // were given back, so pages behind its whole pages are free in a sound
  // container, with two exceptions that hold nothing the file lacks: a
  // page taken again after the file was cut is written only as far as its
  // owner writes it (a directory page up to its entries), so the file may
  // end inside it; and pages a growth took before it failed are marked in
  // use with no owner. So only a page that something reads is looked for:
  // the free-space bitmaps and the directory were read whole when the
  // container opened, and the files' map and data pages are read whole.
  const int64_t whole_pages =
      page_file_->File().Size() / page_file_->PageSize();
  const int32_t count = page_file_->Header().PageCount();
  std::set<int32_t> past_end;
  for (int64_t page = std::max<int64_t>(whole_pages, kFirstDataPage);
       page < count; ++page) {
    if (fsm_->PageInUse(static_cast<int32_t>(page))) {
      past_end.insert(static_cast<int32_t>(page));
    }
  }
  if (past_end.empty()) return -1;
  for (const int32_t page : fsm_->PFSPageMap()) past_end.erase(page);
  for (const int32_t page : fsm_->GAMPageMap()) {
    past_end.erase(page);
    past_end.erase(page + 1);
  }
  for (const int32_t page : dir_->DirPages()) past_end.erase(page);
  int32_t first = -1;
  auto found = [&](int32_t page) {
    if (past_end.count(page) != 0 && (first < 0 || page < first)) first = page;
  };
  for (int32_t r = 0; r < dir_->DirItemCount() && !past_end.empty(); ++r) {
    const TDirEntry& entry = dir_->ReadItem(r);
    if (entry.Deleted() || entry.IsDirectory() || entry.FirstMapPageNo() < 0) {
      continue;
    }
    try {
      const auto& maps = ufm_->GetMaps(entry);
      for (const int32_t page : maps.map_pages) found(page);
      for (const int32_t page : maps.data_pages) found(page);
    } catch (const platform::Exception&) {
      // A map page that cannot be read: past the end when the chain of map
      // pages leads there (otherwise the map is damaged, not cut short).
      TPageRecord rec = NewPageBuffer(page_file_->PageDataSize());
      int32_t page = entry.FirstMapPageNo();
      for (int32_t n = 0; page >= 0 && n < count; ++n) {
        if (past_end.count(page) != 0) {
          found(page);
          break;
        }
        if (!page_file_->ReadPage(rec, page, true, "", 0)) break;
        page = rec.next_page;
      }
    }
  }
  return first;
}

std::set<std::string> TContainerFileSystem::ChainNames() const {
  std::set<std::string> chain;
  TCFSHugeFile& file = page_file_->File();
  for (size_t i = 0; i < file.PartCount(); ++i) {
    chain.insert(platform::BaseNameOf(file.Part(i).FileName()));
  }
  return chain;
}

void TContainerFileSystem::RemoveRetiredParts() {
  internal::RemoveRetiredParts(env_, file_name_, ChainNames());
}

void TContainerFileSystem::InstallManagers(
    std::unique_ptr<TPageFileManager>&& page_file) {
  auto fsm = std::make_unique<TFreeSpaceManager>(page_file.get());
  auto dir = std::make_unique<TDIRManager>(page_file.get(), fsm.get());
  auto ufm =
      std::make_unique<TUserFilePageMapManager>(page_file.get(), fsm.get());
  ufm_.reset();
  dir_.reset();
  fsm_.reset();
  page_file_ = std::move(page_file);
  fsm_ = std::move(fsm);
  dir_ = std::move(dir);
  ufm_ = std::move(ufm);
  DropHandles();
  read_only_ = page_file_->ReadOnly();
  exclusive_ = page_file_->Exclusive();
  if (!IsEncrypted()) password_.clear();
}

TContainerFileSystem::~TContainerFileSystem() {
  handles_.clear();
  try {
    if (page_file_) page_file_->Flush();
  } catch (const std::exception&) {
    // Closing never raises; every change was written when it was made.
  }
}

bool TContainerFileSystem::IsEncrypted() const {
  return page_file_->Header().Encrypted() == 1;
}

uint8_t TContainerFileSystem::GetDefaultCompression() const {
  return page_file_->Header().DefaultCompression();
}

void TContainerFileSystem::SetDefaultCompression(uint8_t value) {
  page_file_->Header().SetDefaultCompression(value);
  page_file_->SaveHeader();
}

int32_t TContainerFileSystem::GetUserVersion() const {
  return page_file_->Header().UserVersion();
}

void TContainerFileSystem::SetUserVersion(int32_t value) {
  if (value == page_file_->Header().UserVersion()) return;
  page_file_->Header().SetUserVersion(value);
  page_file_->SaveHeader();
}

int64_t TContainerFileSystem::GetContainerSize() {
  return page_file_->File().Size();
}

std::string TContainerFileSystem::GetCurrentDirectory() const {
  return dir_->CurrentDirectory();
}

TUserFileHandle* TContainerFileSystem::FindHandle(int32_t handle) {
  auto it = handles_.find(handle);
  return it == handles_.end() ? nullptr : &it->second;
}

void TContainerFileSystem::SetFileHolder(int32_t handle,
                                         TOpenFileHolder* holder) {
  if (TUserFileHandle* h = FindHandle(handle)) h->holder = holder;
}

TOpenFileHolder* TContainerFileSystem::FileHolder(int32_t handle) const {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return nullptr;
  for (const auto& [number, h] : handles_) {
    if (number != handle && h.entry_no == it->second.entry_no &&
        h.holder != nullptr) {
      return h.holder;
    }
  }
  return nullptr;
}

void TContainerFileSystem::StoreHeld(int32_t entry_no,
                                     const TOpenFileHolder* except) {
  // Collected first: storing writes through the holders' own handles.
  std::vector<TOpenFileHolder*> holders;
  for (const auto& [number, h] : handles_) {
    if (h.holder == nullptr || h.holder == except) continue;
    if (entry_no >= 0 && h.entry_no != entry_no) continue;
    if (std::find(holders.begin(), holders.end(), h.holder) == holders.end()) {
      holders.push_back(h.holder);
    }
  }
  for (TOpenFileHolder* holder : holders) holder->StoreHeld();
}

void TContainerFileSystem::DropHandles() {
  handles_.clear();
  next_handle_ = -1;
  ++handle_epoch_;
}

std::string TContainerFileSystem::KeyFor(const TUserFileHandle& h,
                                         const TDirEntry& e) const {
  if (e.HasPassword()) return h.key;
  if (IsEncrypted()) return page_file_->PageKey();
  return std::string();
}

void TContainerFileSystem::DoProgress(double percent) {
  if (OnProgress) OnProgress(this, cancel_, percent);
}

void TContainerFileSystem::DoNoSpace() {
  if (OnNoSpace) OnNoSpace(this);
}

void TContainerFileSystem::AskPassword(const std::string& file_name,
                                       std::string& password, bool& cancel) {
  if (OnPassword) {
    OnPassword(this, file_name, password, cancel);
    return;
  }
  cancel = !platform::GetHostUi().InputQuery(
      "Password for \"" + file_name + "\"", "Enter password: ", password);
}

int32_t TContainerFileSystem::FileCreate(const std::string& file_name,
                                         const std::string& password,
                                         const std::string& hint_question,
                                         const std::string& hint_answer) {
  // A name that no new entry can take is refused before an existing entry
  // of that name is given up for it.
  if (!dir_->CanCreate(file_name)) return -1;
  if (FileExists(file_name) && !DeleteFile(file_name)) {
    return static_cast<int32_t>(CfsError::kFileInUse);
  }
  const int32_t r =
      dir_->CreateEntry(file_name, password, hint_question, hint_answer);
  if (r < 0) {
    last_error_ = dir_->LastError();
    if (last_error_ == -17) DoNoSpace();
  }
  return r;
}

int32_t TContainerFileSystem::FileOpen(const std::string& file_name,
                                       int32_t mode,
                                       const std::string& password,
                                       const std::string& hint_question,
                                       const std::string& hint_answer) {
  open_refused_for_key_ = false;
  std::string use_password = password;
  if (IsCreateMode(mode)) {
    if (FileCreate(file_name, password, hint_question, hint_answer) < 0) {
      return -1;
    }
  } else if (FileExists(file_name) &&
             !dir_->CheckPassword(file_name, use_password)) {
    // The check of a file's own password is the password record's 16-bit
    // key check: about one wrong password in 65,536 passes it and gives a
    // wrong key. That is the format's, and kept; what such a key could
    // harm while the file is open under the right one is refused below.
    bool cancel = false;
    bool accepted = false;
    while (!cancel && !accepted) {
      AskPassword(file_name, use_password, cancel);
      if (!cancel) accepted = dir_->CheckPassword(file_name, use_password);
    }
    if (!accepted) return -1;
  }
  std::string key;
  const int32_t entry = dir_->OpenEntry(file_name, use_password, &key);
  if (entry < 0) return -1;
  // Every open of a file with its own password reads and writes it with
  // one key: an open under another key (a wrong password that passed the
  // key check, or the right one while such a password holds the file)
  // would read the others' bytes, or store them, with a wrong key.
  if (dir_->ReadItem(entry).HasPassword()) {
    for (const auto& [number, h] : handles_) {
      if (h.entry_no == entry && h.key != key) {
        dir_->CloseEntry(entry);
        open_refused_for_key_ = true;
        last_error_ = static_cast<int32_t>(CfsError::kNotOpened);
        return -1;
      }
    }
  }
  const int32_t handle = ++next_handle_;
  handles_[handle] = TUserFileHandle{entry, 0, mode, key};
  return handle;
}

void TContainerFileSystem::FileClose(int32_t handle) {
  auto it = handles_.find(handle);
  if (it == handles_.end()) return;
  dir_->CloseEntry(it->second.entry_no);
  handles_.erase(it);
}

int32_t TContainerFileSystem::FileRead(int32_t handle, void* buffer,
                                       int32_t count) {
  last_error_ = 0;
  TUserFileHandle* h = FindHandle(handle);
  if (h == nullptr || count <= 0) return 0;
  StoreHeld(h->entry_no, h->holder);
  TDirEntry entry = dir_->ReadItem(h->entry_no);
  const int64_t available = entry.Size() - h->position;
  const int64_t n = std::min<int64_t>(count, available);
  if (n <= 0) return 0;
  std::vector<int32_t> pages;
  if (!ufm_->GetPagesForRange(entry, false, pages, n, h->position) ||
      pages.empty()) {
    throw platform::Exception(msg::kNoPagesFound);
  }
  const std::string key = KeyFor(*h, entry);
  const int32_t d = page_file_->PageDataSize();
  TPageRecord rec = NewPageBuffer(d);
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t done = 0;
  for (size_t i = 0; i < pages.size() && done < n; ++i) {
    const int32_t offset = i == 0 ? static_cast<int32_t>(h->position % d) : 0;
    const int64_t m = std::min<int64_t>(d - offset, n - done);
    if (!page_file_->ReadPage(rec, pages[i], false, key, d)) {
      last_error_ = page_file_->LastError();
      break;
    }
    std::memcpy(out + done, rec.data.data() + offset, static_cast<size_t>(m));
    done += m;
  }
  h->position += done;
  return static_cast<int32_t>(done);
}

int32_t TContainerFileSystem::FileWrite(int32_t handle, const void* buffer,
                                        int32_t count) {
  last_error_ = 0;
  TUserFileHandle* h = FindHandle(handle);
  if (h == nullptr || count <= 0) return 0;
  StoreHeld(h->entry_no, h->holder);
  TDirEntry entry = dir_->ReadItem(h->entry_no);
  const std::string key = KeyFor(*h, entry);
  const int32_t d = page_file_->PageDataSize();
  const int64_t position = h->position;
  const auto* in = static_cast<const uint8_t*>(buffer);
  const uint8_t encryption =
      entry.HasPassword() ? 1 : page_file_->Header().Encrypted();
  // The part of the buffer that goes to data page index of the file: from
  // byte offset of the page, m bytes from the buffer's byte at.
  auto piece = [&](int64_t index, int32_t* offset, int64_t* at, int64_t* m) {
    const int64_t start = std::max(index * d, position);
    *offset = static_cast<int32_t>(start - index * d);
    *at = start - position;
    *m = std::min<int64_t>(d - *offset, count - *at);
  };
  auto fill = [&](TPageRecord& rec, int32_t offset, int64_t at, int64_t m) {
    std::memcpy(rec.data.data() + offset, in + at, static_cast<size_t>(m));
    rec.page_type = static_cast<uint8_t>(PageType::kFileData);
    rec.encryption = encryption;
    rec.checksum_kind = 0;
  };
  // A page this write adds gets its bytes at once, in place of the zeros a
  // growth writes first: zeros under a plain data page header, as reading
  // it would give, with the buffer's part on them.
  TNewPageWriter fresh;
  fresh.first = position / d;
  fresh.last = (position + count - 1) / d;
  fresh.key = key;
  fresh.fill = [&](int64_t index, TPageRecord& rec) {
    int32_t offset;
    int64_t at, m;
    piece(index, &offset, &at, &m);
    fill(rec, offset, at, m);
  };
  std::vector<int32_t> pages;
  size_t zero_filled = 0;
  if (!ufm_->GetPagesForRange(entry, true, pages, count, position, &zero_filled,
                              &fresh)) {
    last_error_ = ufm_->LastError() != 0 ? ufm_->LastError() : -17;
    if (last_error_ == -17) DoNoSpace();
    return 0;
  }
  TPageRecord rec;  // for the pages that were there before
  int64_t done = 0;
  for (size_t i = 0; i < pages.size() && done < count; ++i) {
    int32_t offset;
    int64_t at, m;
    piece(fresh.first + static_cast<int64_t>(i), &offset, &at, &m);
    // The pages this write added hold their bytes already.
    if (i < zero_filled) {
      if (rec.data.empty()) rec = NewPageBuffer(d);
      if ((offset > 0 || m < d) &&
          !page_file_->ReadPage(rec, pages[i], false, key, d)) {
        last_error_ = page_file_->LastError();
        break;
      }
      fill(rec, offset, at, m);
      if (!page_file_->WritePage(rec, pages[i], key, d)) {
        last_error_ = page_file_->LastError();
        break;
      }
    }
    done += m;
  }
  h->position += done;
  if (h->position > entry.Size() || entry.Size() == 0) {
    entry.SetSize(h->position);
  }
  entry.SetLastWriteTime(NowAsFileTime(env_));
  dir_->WriteItem(h->entry_no, entry);
  return static_cast<int32_t>(done);
}

int64_t TContainerFileSystem::FileSeek(int32_t handle, int32_t origin,
                                       int64_t offset) {
  TUserFileHandle* h = FindHandle(handle);
  if (h == nullptr) return 0;
  switch (origin) {
    case 0:
      h->position = offset;
      break;
    case 1:
      h->position = SaturatingAdd(h->position, offset);
      break;
    case 2:
      StoreHeld(h->entry_no, h->holder);
      h->position = SaturatingAdd(dir_->ReadItem(h->entry_no).Size(), offset);
      break;
    default:
      break;
  }
  if (h->position < 0) h->position = 0;
  return h->position;
}

int64_t TContainerFileSystem::FileSetSize(int32_t handle, int64_t new_size) {
  TUserFileHandle* h = FindHandle(handle);
  if (h == nullptr) return static_cast<int64_t>(CfsError::kNoSuchHandle);
  if (new_size < 0) new_size = 0;
  StoreHeld(h->entry_no, h->holder);
  TDirEntry entry = dir_->ReadItem(h->entry_no);
  if (new_size < entry.Size()) return ShrinkFile(*h, entry, new_size);
  if (ufm_->SetFileSize(entry, true, new_size)) {
    entry.SetSize(new_size);
    entry.SetLastWriteTime(NowAsFileTime(env_));
    dir_->WriteItem(h->entry_no, entry);
    h->position = new_size;
    return new_size;
  }
  last_error_ = ufm_->LastError();
  if (last_error_ == -17) DoNoSpace();
  return last_error_;
}

// The entry is written with the new size before any page is given back:
// should that write fail, nothing has changed; once it is written, the old
// map chain still lists every kept page, so a failure while the chain is
// cut and the pages are given back leaves the file whole at its new size.
// (Giving the pages back first would leave an entry that still claims them
// when its write fails, over pages the next file takes.)
int64_t TContainerFileSystem::ShrinkFile(TUserFileHandle& h,
                                         const TDirEntry& entry,
                                         int64_t new_size) {
  TDirEntry shrunk = entry;
  shrunk.SetSize(new_size);
  shrunk.SetLastWriteTime(NowAsFileTime(env_));
  if (ufm_->PageCountOf(new_size) == 0) shrunk.SetFirstMapPageNo(-1);
  dir_->WriteItem(h.entry_no, shrunk);
  h.position = new_size;
  if (entry.FirstMapPageNo() == -1) return new_size;
  TDirEntry old = entry;
  if (!ufm_->SetFileSize(old, true, new_size)) {
    last_error_ = ufm_->LastError();
    return last_error_;
  }
  return new_size;
}

int64_t TContainerFileSystem::FileGetSize(int32_t handle) {
  TUserFileHandle* h = FindHandle(handle);
  if (h == nullptr) return -1;
  StoreHeld(h->entry_no, h->holder);
  return dir_->ReadItem(h->entry_no).Size();
}

bool TContainerFileSystem::FileExists(const std::string& name) const {
  return dir_->FindPath(name) >= 0;
}

bool TContainerFileSystem::DeleteFile(const std::string& name) {
  const int32_t r = dir_->FindPath(name);
  if (r < 0 || dir_->OpenCount(r) != 0) return false;
  // A folder that still holds entries stays: deleted, it would leave them
  // without a parent, for the next entry taking its slot to adopt.
  if (dir_->HasChildren(r)) return false;
  TDirEntry entry = dir_->ReadItem(r);
  entry.SetDeleted(true);
  entry.SetLastWriteTime(NowAsFileTime(env_));
  entry.SetLastUsedTime(entry.LastWriteTime());
  // The entry is marked deleted on disk before its pages are given back, so
  // a failure in between leaks pages instead of leaving a live entry over
  // free pages.
  dir_->WriteItem(r, entry);
  ufm_->SetFileSize(entry, true, 0);
  entry.SetSize(0);
  dir_->WriteItem(r, entry);
  return true;
}

bool TContainerFileSystem::RenameFile(const std::string& old_name,
                                      const std::string& new_name) {
  return dir_->RenameEntry(old_name, new_name);
}

bool TContainerFileSystem::DirectoryExists(const std::string& path) const {
  return dir_->DirectoryExists(path);
}

bool TContainerFileSystem::ForceDirectories(const std::string& path) {
  if (dir_->ForceDirectories(path)) return true;
  last_error_ = dir_->LastError();
  if (last_error_ == -17) DoNoSpace();
  return false;
}

bool TContainerFileSystem::SetCurrentDirectory(const std::string& path) {
  return dir_->ChangeDirectory(path);
}

bool TContainerFileSystem::SetPassword(const std::string& password,
                                       const std::string& hint_question,
                                       const std::string& hint_answer) {
  if (read_only_) return false;
  if (password != password_) {
    std::string log;
    return RepairFile(log, false, hint_answer, hint_question, password, true);
  }
  DoProgress(0);
  uint8_t record[kPasswordRecordSize] = {};
  internal::CreatePasswordRecordBytes(record, password, hint_question,
                                      hint_answer);
  TContainerHeader& h = page_file_->Header();
  if (IsEncrypted()) {
    // A new record draws a new key; the pages are coded with the old one.
    // Under the same password the enciphered key and its check are the same
    // bytes, so they are taken over from the old record.
    std::copy_n(h.PasswordRecord() + kPasswordKeyOffset, kPasswordKeySize,
                record + kPasswordKeyOffset);
    std::copy_n(h.PasswordRecord() + kPasswordKeyCheckOffset,
                kPasswordKeyCheckSize, record + kPasswordKeyCheckOffset);
  }
  std::copy_n(record, kPasswordRecordSize, h.PasswordRecord());
  page_file_->SaveHeader();
  if (IsEncrypted()) {
    std::string key;
    (void)internal::OpenPasswordRecordBytes(h.PasswordRecord(), password, &key);
    page_file_->SetPageKey(key);
  }
  DoProgress(100);
  return true;
}

// What a rebuild carries from one of its steps to the next.
struct TContainerFileSystem::RebuildRun {
  std::string& log;
  bool repair;
  const std::string& hint_answer;
  const std::string& hint_question;
  const std::string& new_password;
  bool change_password;
  // The container's file (the file a symbolic link at the name leads to).
  std::string target;
  // The copy's name beside target (see CopyName).
  std::string new_name;
  std::unique_ptr<TContainerFileSystem> copy;
};

bool TContainerFileSystem::RepairFile(std::string& log, bool repair,
                                      const std::string& hint_answer,
                                      const std::string& hint_question,
                                      const std::string& new_password,
                                      bool change_password) {
  const std::string old_path = dir_->CurrentDirectory();
  log.clear();
  cancel_ = false;
  if (in_memory_) return false;
  RebuildRun run{log,          repair,          hint_answer, hint_question,
                 new_password, change_password, {},          {},
                 nullptr};
  if (!StartRebuild(run) || !CreateRebuildCopy(run) || !FillRebuildCopy(run) ||
      !SwapInRebuildCopy(run)) {
    return false;
  }
  AdoptRebuildCopy(run);
  DoProgress(100);
  (void)dir_->ChangeDirectory(old_path);
  return true;
}

bool TContainerFileSystem::StartRebuild(RebuildRun& run) {
  RemoveRetiredParts();
  internal::RemoveUnfinishedRecords(env_, file_name_);
  // What open streams hold is stored first: the copy is made from the
  // stored pages, and the streams lose their handles with the swap.
  try {
    StoreHeld(-1, nullptr);
  } catch (const platform::Exception& e) {
    run.log = std::string(kRebuildCritical) + kEol + e.Message();
    return false;
  }
  if (page_file_->GetFreeSpace() < GetContainerSize()) {
    run.log = "Not enough space.";
    try {
      DoNoSpace();
    } catch (const std::exception&) {
    }
    return false;
  }
  last_error_ = 0;
  // Through a symbolic link the copy replaces the link's target, beside
  // which it is made; the link stays.
  const auto resolved = env_->ResolveLinks(file_name_);
  run.target = resolved.ok() ? resolved.value() : file_name_;
  run.new_name = CopyName(run.target);
  if (run.new_name.empty()) {
    run.log = std::string(kRebuildCritical) + kEol + msg::kNoCopyName + "\"" +
              run.target + "\"";
    return false;
  }
  return true;
}

bool TContainerFileSystem::CreateRebuildCopy(RebuildRun& run) {
  const int32_t page_size = page_file_->PageSize();
  const int32_t saved_min = TPageFileManager::MinPageSize();
  try {
    if (page_size < saved_min) TPageFileManager::SetMinPageSize(page_size);
    auto restore = platform::MakeScopeGuard(
        [saved_min] { TPageFileManager::SetMinPageSize(saved_min); });
    run.copy.reset(new TContainerFileSystem(
        RebuildCopy{}, env_, run.new_name, file_name_,
        run.change_password ? run.new_password : std::string(),
        run.change_password ? run.hint_question : std::string(),
        run.change_password ? run.hint_answer : std::string(),
        GetDefaultCompression(), page_size,
        page_file_->Header().ExtentPageCount()));
  } catch (const platform::Exception& e) {
    // A copy that could not be created was deleted again by its creation.
    run.log += std::string(kRebuildCritical) + kEol + e.Message();
    return false;
  }
  if (!run.change_password) {
    // Same key: the pages are carried over as they are stored.
    TContainerFileSystem& copy = *run.copy;
    TContainerHeader& h = copy.page_file_->Header();
    std::copy_n(page_file_->Header().PasswordRecord(), kPasswordRecordSize,
                h.PasswordRecord());
    h.SetEncrypted(page_file_->Header().Encrypted());
    copy.page_file_->SetPageKey(page_file_->PageKey());
    copy.password_ = password_;
  }
  return true;
}

void TContainerFileSystem::DiscardRebuildCopy(RebuildRun& run) {
  run.copy->page_file_->DiscardCreated();
  run.copy.reset();
}

// Without repair nothing may be left out of the copy: a folder or file
// that a repair would leave out with a log line is a critical error, so a
// password change never reports success with a file missing.
void TContainerFileSystem::LeaveOutOfRebuild(RebuildRun& run,
                                             const std::string& repair_line,
                                             const std::string& what) {
  if (!run.repair) {
    const int32_t code = run.copy->LastError();
    throw platform::Exception(code == static_cast<int32_t>(CfsError::kNoSpace)
                                  ? std::string(msg::kNotEnoughSpace)
                                  : what + " cannot be copied, LastError = " +
                                        std::to_string(code) + ".");
  }
  run.log += repair_line + kEol;
}

bool TContainerFileSystem::FillRebuildCopy(RebuildRun& run) {
  try {
    run.copy->page_file_->SaveHeader();
    // An encrypted copy keeps a directory page from the start, as a new
    // encrypted container does, so that its key can always be checked.
    if (run.copy->IsEncrypted() && !run.copy->dir_->EnsureFirstPage()) {
      throw platform::Exception(msg::kNotEnoughSpace);
    }
    const int32_t count = dir_->DirItemCount();
    for (int32_t r = 0; r < count; ++r) {
      DoProgress(100.0 * r / count);
      if (cancel_) {
        DiscardRebuildCopy(run);
        run.log +=
            std::string("RepairFile cancelled. Original file restored.") + kEol;
        return false;
      }
      CopyEntryToRebuild(run, r);
    }
    // The copy is synced before it may take the old container's place, so
    // the rename never installs a copy whose bytes are not on disk.
    run.copy->page_file_->Flush();
  } catch (const platform::Exception& e) {
    run.log += std::string(kRebuildCritical) + kEol + e.Message();
    DiscardRebuildCopy(run);
    return false;
  }
  return true;
}

void TContainerFileSystem::CopyEntryToRebuild(RebuildRun& run, int32_t r) {
  const TDirEntry entry = dir_->ReadItem(r);
  if (entry.Deleted()) return;
  const std::string path = dir_->GetPath(r);
  if (entry.IsDirectory()) {
    if (!ForceRebuildFolder(run, r, path)) return;
    if (!run.copy->DirectoryExists(path)) {
      LeaveOutOfRebuild(run, "Directory \"" + path + "\" deleted. ",
                        "Directory \"" + path + "\"");
    }
    return;
  }
  const int32_t parent = entry.ParentID();
  const std::string parent_path = dir_->GetPath(parent);
  if (!ForceRebuildFolder(run, parent, parent_path)) return;
  if (!run.copy->DirectoryExists(parent_path)) {
    LeaveOutOfRebuild(run, "File \"" + path + "\" deleted. ",
                      "File \"" + path + "\"");
    return;
  }
  CopyFileToRebuild(run, entry, path);
}

bool TContainerFileSystem::ForceRebuildFolder(RebuildRun& run, int32_t r,
                                              const std::string& path) {
  try {
    (void)run.copy->ForceDirectories(path);
  } catch (const platform::Exception& e) {
    if (!run.repair) throw;
    run.log += "Directory #" + std::to_string(r) + ": \"" + path +
               "\" deleted. Error: " + kEol + e.Message();
    return false;
  }
  return true;
}

void TContainerFileSystem::CopyFileToRebuild(RebuildRun& run,
                                             const TDirEntry& entry,
                                             const std::string& path) {
  TContainerFileSystem& copy = *run.copy;
  // A second live entry at one path (a damaged or older container) is
  // never let replace the file already copied there.
  const int32_t h2 =
      copy.FileExists(path) ? -1 : copy.FileOpen(path, kModeCreate);
  if (h2 < 0) {
    LeaveOutOfRebuild(run, "File \"" + path + "\" deleted. ",
                      "File \"" + path + "\"");
    return;
  }
  const int32_t e2 = copy.handles_[h2].entry_no;
  TDirEntry ne = copy.dir_->ReadItem(e2);
  std::copy_n(entry.PasswordRecord(), kPasswordRecordSize, ne.PasswordRecord());
  ne.SetHasPassword(entry.HasPassword());
  ne.SetAttributes(entry.Attributes());
  ne.SetCreationTime(entry.CreationTime());
  ne.SetLastWriteTime(entry.LastWriteTime());
  ne.SetLastUsedTime(entry.LastUsedTime());
  copy.dir_->WriteItem(e2, ne);
  if (!CopyPagesToRebuild(run, entry, e2)) {
    copy.FileClose(h2);
    (void)copy.DeleteFile(path);
    run.log += "File \"" + path + "\" deleted. " + kEol;
    last_error_ = 0;
    return;
  }
  if (run.repair && copy.dir_->ReadItem(e2).Size() != entry.Size()) {
    throw platform::Exception("");
  }
  copy.FileClose(h2);
}

bool TContainerFileSystem::CopyPagesToRebuild(RebuildRun& run,
                                              const TDirEntry& entry,
                                              int32_t e2) {
  const int32_t d = page_file_->PageDataSize();
  // Pages are read raw (still coded) unless the container key changes.
  const bool decode =
      run.change_password && IsEncrypted() && !entry.HasPassword();
  const bool encode =
      run.change_password && !entry.HasPassword() && !run.new_password.empty();
  const int64_t pages = ufm_->PageCountOf(entry.Size());
  std::vector<int32_t> old_pages;
  if (pages > 0) {
    try {
      old_pages = ufm_->GetMaps(entry).data_pages;
    } catch (const platform::Exception&) {
      if (!run.repair) throw;
      last_error_ = -18;
      return false;
    }
  }
  TPageRecord rec = NewPageBuffer(d);
  for (int64_t i = 0; i < pages; ++i) {
    std::fill(rec.data.begin(), rec.data.end(), 0);
    bool ok = i < static_cast<int64_t>(old_pages.size());
    if (ok) {
      try {
        ok = page_file_->ReadPage(rec, old_pages[static_cast<size_t>(i)],
                                  !decode, "", d);
        if (!ok) last_error_ = page_file_->LastError();
      } catch (const platform::Exception&) {
        if (!run.repair) throw;
        last_error_ = -19;
        ok = false;
      }
    }
    if (!ok) {
      if (!run.repair) {
        throw platform::Exception("Page read error, pageNo = " +
                                  std::to_string(i));
      }
      return false;
    }
    const int64_t rest = entry.Size() - i * d;
    const int32_t m = static_cast<int32_t>(std::min<int64_t>(d, rest));
    // Each page keeps its own encryption state: a page whose bytes are
    // plain here (decoded, or stored plain, as the zero pages a file
    // grows by are) is coded only when the copy codes with a new key; a
    // page copied raw keeps the coding it has, and its Encryption byte.
    const bool plain = decode || rec.encryption == 0;
    const uint8_t coded_now = plain && encode ? 1 : 0;
    const uint8_t stored_encryption = plain ? coded_now : rec.encryption;
    WriteRebuildPage(run, rec, e2, i * d, m, coded_now, stored_encryption);
  }
  return true;
}

// Allocates the page for size bytes at offset of the copy's entry e2,
// writes the data (coded with the copy's key when it changes), then the
// header alone, and grows the entry's size.
void TContainerFileSystem::WriteRebuildPage(RebuildRun& run, TPageRecord& rec,
                                            int32_t e2, int64_t offset,
                                            int32_t size, uint8_t coded_now,
                                            uint8_t stored_encryption) {
  TContainerFileSystem& copy = *run.copy;
  const int32_t d = page_file_->PageDataSize();
  TDirEntry cur = copy.dir_->ReadItem(e2);
  std::vector<int32_t> new_pages;
  if (!copy.ufm_->GetPagesForRange(cur, true, new_pages, size, offset) ||
      new_pages.empty()) {
    try {
      copy.DoNoSpace();
    } catch (const std::exception&) {
    }
    throw platform::Exception(msg::kNotEnoughSpace);
  }
  rec.page_type = static_cast<uint8_t>(PageType::kFileData);
  rec.checksum_kind = 0;
  rec.encryption = coded_now;
  if (!copy.page_file_->WritePage(rec, new_pages[0], "", d)) {
    throw platform::Exception(msg::kNotEnoughSpace);
  }
  rec.encryption = stored_encryption;
  if (!copy.page_file_->WritePage(rec, new_pages[0], "", 0)) {
    throw platform::Exception(msg::kNotEnoughSpace);
  }
  cur.SetSize(std::max(cur.Size(), offset + size));
  copy.dir_->WriteItem(e2, cur);
}

// Puts the copy in the old container's place. The swap, and what a kill
// or a power cut at any point of it leaves:
//
//   built     The copy is whole under <target>_new (see CopyName), where
//             target is the container's file (the file a symbolic link at
//             the name leads to); its later parts, if any, already carry
//             the names they keep (see TCFSHugeFile's part base), beside
//             the old container's. Each part file was made where nothing
//             was, and named in the part before it first, its header
//             synced before its data: a crash here leaves the old
//             container at the name and the copy as a leftover chain that
//             the next rebuild deletes when it makes its own, up to the
//             first file that is not the copy's by what it holds.
//   synced    Every part of the copy is synced, has the permissions, owner
//             and group of the file it replaces, and the folders that
//             hold them are synced: the copy survives a power cut.
//   recorded  The names of the old container's later parts are recorded
//             beside it (see internal/retired_parts.h; a container in one
//             file has none, and no record).
//   replaced  One atomic rename puts the copy's first part in place of
//             target. Before it the name holds the old container, after it
//             the new one, whole in either case. A failure up to here
//             leaves the old container in place and deletes the copy (and
//             the record).
//   cleaned   The old container's later parts are deleted, then the
//             record. A crash before leaves some of them behind as files
//             that no chain names; the next open or rebuild of the
//             container deletes them by the record. A record left by a
//             crash before the replacement names parts of the chain at the
//             name, which it keeps.
//
// Nothing ever leaves the name without a whole container, so an open
// needs no recovery beyond the retired parts.
bool TContainerFileSystem::SwapInRebuildCopy(RebuildRun& run) {
  TCFSHugeFile& old_file = page_file_->File();
  TCFSHugeFile& new_file = run.copy->page_file_->File();
  std::vector<std::string> old_later_parts;
  std::vector<std::string> retired_names;
  for (size_t i = 1; i < old_file.PartCount(); ++i) {
    old_later_parts.push_back(old_file.Part(i).FileName());
    retired_names.push_back(platform::BaseNameOf(old_later_parts.back()));
  }
  std::vector<std::string> new_parts;
  for (size_t i = 0; i < new_file.PartCount(); ++i) {
    new_parts.push_back(new_file.Part(i).FileName());
  }
  old_file.Close();
  new_file.Close();
  bool recorded = false;
  if (!SyncRebuildCopy(run, new_parts)) return KeepOldContainer(run, recorded);
  if (!old_later_parts.empty()) {
    if (!internal::RecordRetiredParts(env_, file_name_, retired_names).ok()) {
      return KeepOldContainer(run, recorded);
    }
    recorded = true;
  }
  if (!env_->RenameFile(run.new_name, run.target, /*replace_existing=*/true)
           .ok()) {
    return KeepOldContainer(run, recorded);
  }
  CleanRetiredOldParts(run, old_later_parts, recorded);
  return true;
}

// A failed swap deletes the copy (and the record of retired parts when
// recorded) and opens the old container again as it was held before (when
// that open fails, the object is closed: every page access fails).
bool TContainerFileSystem::KeepOldContainer(RebuildRun& run, bool recorded) {
  if (recorded) internal::DropRetiredPartsRecord(env_, file_name_);
  DiscardRebuildCopy(run);
  try {
    (void)page_file_->File().Open(false, true);
  } catch (const std::exception&) {
  }
  last_error_ = static_cast<int32_t>(CfsError::kRebuildRenameFailed);
  return false;
}

bool TContainerFileSystem::SyncRebuildCopy(
    RebuildRun& run, const std::vector<std::string>& new_parts) {
  // Another open of the old container (a shared opener elsewhere) would go
  // on working on the file replaced: while one exists the swap is refused,
  // as a file that is open elsewhere cannot be replaced.
  if (!env_->OpenFile(file_name_, platform::OpenDisposition::kOpenExisting,
                      platform::FileAccess::kRead,
                      platform::ShareMode::kExclusive)
           .ok()) {
    return false;
  }
  for (const std::string& part : new_parts) {
    if (!env_->CopyFileMode(run.target, part).ok()) return false;
  }
  const std::string target_folder = platform::DirectoryOrCurrent(run.target);
  const std::string parts_folder = platform::DirectoryOrCurrent(file_name_);
  if (!env_->SyncDirectory(target_folder).ok()) return false;
  if (new_parts.size() > 1 && parts_folder != target_folder &&
      !env_->SyncDirectory(parts_folder).ok()) {
    return false;
  }
  return true;
}

void TContainerFileSystem::CleanRetiredOldParts(
    RebuildRun& run, const std::vector<std::string>& old_later_parts,
    bool recorded) {
  (void)env_->SyncDirectory(platform::DirectoryOrCurrent(run.target));
  bool all_gone = true;
  for (auto it = old_later_parts.rbegin(); it != old_later_parts.rend(); ++it) {
    all_gone = env_->DeleteFile(*it).ok() && all_gone;
  }
  if (recorded) {
    (void)env_->SyncDirectory(platform::DirectoryOrCurrent(file_name_));
    // A part that could not be deleted is left to the next open.
    if (all_gone) internal::DropRetiredPartsRecord(env_, file_name_);
  }
}

// The copy is the container now. The object is reopened on it as the old
// one was held (read-only or not, exclusive or shared), and its handles
// start again from 0.
void TContainerFileSystem::AdoptRebuildCopy(RebuildRun& run) {
  DropHandles();
  if (run.change_password) password_ = run.new_password;
  const int32_t reopen_mode = (read_only_ ? kModeRead : kModeReadWrite) |
                              (exclusive_ ? kModeExclusive : 0);
  try {
    InstallManagers(std::make_unique<TPageFileManager>(
        env_, file_name_, reopen_mode, password_, "", "", in_memory_, 4096, 8,
        -1));
  } catch (const platform::Exception&) {
    // Closed: the copy's managers stay, over its closed physical file,
    // which refuses every read and write.
    ufm_ = std::move(run.copy->ufm_);
    dir_ = std::move(run.copy->dir_);
    fsm_ = std::move(run.copy->fsm_);
    page_file_ = std::move(run.copy->page_file_);
    last_error_ = static_cast<int32_t>(CfsError::kRebuildReopenFailed);
  }
  run.copy.reset();
}

std::string TContainerFileSystem::CopyName(const std::string& target) {
  const std::set<std::string> chain = ChainNames();
  for (int n = 0; n < kMaxCopyNames; ++n) {
    const std::string name =
        target + platform::kRebuildCopyMark + (n == 0 ? "" : std::to_string(n));
    if (!platform::NameTaken(env_, name)) return name;
    // Another's entry is never taken over; a copy left by a crash is the
    // user's, and goes with what it names of its own.
    if (!upgrade_run::IsUpgradersFile(env_, target, name)) continue;
    TCFSHugeFile leftover(env_, name, /*read_only=*/true, /*exclusive=*/false,
                          /*in_memory=*/false, -1, file_name_);
    (void)leftover.DeleteAllPartFiles(chain);
    if (!platform::NameTaken(env_, name)) return name;
  }
  return std::string();
}

void TContainerFileSystem::SaveCopyToStream(platform::TStream& stream) {
  StoreHeld(-1, nullptr);
  page_file_->File().SaveToStream(stream);
}

void TContainerFileSystem::SaveCopyTo(const std::string& file_name) {
  // The copy replaces file_name whole or not at all: it is written to a
  // temporary beside it, synced and renamed.
  const platform::Status s = platform::ReplaceFileWith(
      env_, file_name, [this](const std::string& temp) {
        platform::TFileStream stream(temp, platform::fmCreate, env_);
        SaveCopyToStream(stream);
        return platform::Status::Ok();
      });
  if (!s.ok()) throw platform::EFCreateError(s.message());
}

bool CheckContainerPassword(platform::Env* env, const std::string& file_name,
                            const std::string& password) {
  TPageFileManager pf(env, file_name, kModeRead, password, "", "", false, 4096,
                      8, -1);
  if (pf.Header().Encrypted() != 1) return true;
  std::string key;
  if (!internal::OpenPasswordRecordBytes(pf.Header().PasswordRecord(), password,
                                         &key)) {
    return false;
  }
  return PageKeyFitsDirectory(pf);
}

bool IsContainerEncrypted(platform::Env* env, const std::string& file_name) {
  TPageFileManager pf(env, file_name, kModeRead, "", "", "", false, 4096, 8,
                      -1);
  return pf.Header().Encrypted() == 1;
}

}  // namespace container
