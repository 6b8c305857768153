#include "container/directory.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>

#include "container/collation.h"
#include "container/container_messages.h"
#include "container/internal/page_crypto.h"
#include "platform/errors.h"
#include "platform/string_utils.h"

namespace container {
namespace {

[[noreturn]] void Raise(const char* text, int64_t number) {
  throw platform::Exception(text + std::to_string(number));
}

bool IsSep(char c) { return c == '\\' || c == '/'; }

int Compare(const std::string& a, const std::string& b) {
  return CompareTextCollated(a.c_str(), b.c_str());
}

std::string CutName(std::string_view part) {
  return std::string(part.substr(0, kMaxEntryNameLength));
}

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeEpochSeconds = 11644473600;

}  // namespace

std::string TDirEntry::Name() const {
  const uint8_t* p = At(kDeNameOffset);
  size_t n = 0;
  while (n < kMaxEntryNameLength && p[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(p), n);
}

void TDirEntry::SetName(std::string_view name) {
  uint8_t* p = At(kDeNameOffset);
  std::memset(p, 0, kDeNameSize);
  const size_t n = std::min(name.size(), kMaxEntryNameLength);
  std::memcpy(p, name.data(), n);
}

int64_t NowAsFileTime(platform::Env* env) {
  const int64_t micros = env->NowMicros();
  const int64_t offset = env->LocalUtcOffsetSeconds(micros);
  int64_t seconds = micros / 1000000;
  if (micros % 1000000 < 0) --seconds;
  int64_t local = seconds + offset;
  local -= ((local % 2) + 2) % 2;  // DOS time keeps even seconds
  return (local - offset + kFileTimeEpochSeconds) * 10000000;
}

bool SplitPath(std::string_view path, std::string* folder, std::string* name) {
  if (path.size() < 2) return false;
  for (size_t i = path.size() - 1; i-- > 0;) {
    if (!IsSep(path[i])) continue;
    *folder = i == 0 ? std::string("\\") : std::string(path.substr(0, i));
    std::string_view rest = path.substr(i + 1);
    if (!rest.empty() && IsSep(rest.back())) rest.remove_suffix(1);
    *name = std::string(rest);
    return true;
  }
  return false;
}

bool MatchMask(std::string_view name, std::string_view mask, bool ignore_case) {
  if (mask == "*.*") return true;
  const size_t n = name.size();
  const size_t m = mask.size();
  // memo[i][j]: 0 unknown, 1 no, 2 yes.
  std::vector<uint8_t> memo((n + 1) * (m + 1), 0);
  auto same = [&](uint8_t a, uint8_t b) {
    if (a == b) return true;
    return ignore_case && (a > b ? a - b : b - a) == 32 && (a & b) >= 65;
  };
  std::function<bool(size_t, size_t)> match = [&](size_t i, size_t j) {
    uint8_t& cell = memo[i * (m + 1) + j];
    if (cell) return cell == 2;
    bool result;
    if (mask.substr(j) == "*") {
      result = true;
    } else if (i == n) {
      result = j == m;
    } else if (j == m) {
      result = false;
    } else if (mask[j] == '*') {
      result = false;
      for (size_t k = i; k < n && !result; ++k) result = match(k, j + 1);
    } else if (mask[j] == '?') {
      result = match(i + 1, j + 1);
    } else {
      result =
          same(static_cast<uint8_t>(name[i]), static_cast<uint8_t>(mask[j])) &&
          match(i + 1, j + 1);
    }
    cell = result ? 2 : 1;
    return result;
  };
  return match(0, 0);
}

// --- TDIRArray ---

size_t TDIRArray::NameInsertPos(const std::string& name) const {
  return std::upper_bound(name_index_.begin(), name_index_.end(), name,
                          [&](const std::string& key, int32_t item) {
                            return Compare(key, names_[item]) < 0;
                          }) -
         name_index_.begin();
}

size_t TDIRArray::ParentInsertPos(int32_t parent) const {
  return std::upper_bound(parent_index_.begin(), parent_index_.end(), parent,
                          [&](int32_t key, int32_t item) {
                            return key < items_[item].ParentID();
                          }) -
         parent_index_.begin();
}

void TDIRArray::Insert(int32_t item_no) {
  name_index_.insert(name_index_.begin() + NameInsertPos(names_[item_no]),
                     item_no);
  parent_index_.insert(
      parent_index_.begin() + ParentInsertPos(items_[item_no].ParentID()),
      item_no);
}

void TDIRArray::Remove(int32_t item_no, const TDirEntry& old) {
  const std::string old_name = old.Name();
  auto first =
      std::lower_bound(name_index_.begin(), name_index_.end(), old_name,
                       [&](int32_t item, const std::string& key) {
                         return Compare(names_[item], key) < 0;
                       });
  auto at = name_index_.end();
  for (auto it = first;
       it != name_index_.end() && Compare(names_[*it], old_name) == 0; ++it) {
    if (*it == item_no) {
      at = it;
      break;
    }
  }
  if (at == name_index_.end()) {
    throw platform::Exception(msg::kOldNamePos + std::to_string(item_no) +
                              msg::kItemCountPart +
                              std::to_string(ItemCount()) + msg::kFileNamePart +
                              "\"" + old_name + "\"");
  }
  const int32_t old_parent = old.ParentID();
  auto pfirst = std::lower_bound(
      parent_index_.begin(), parent_index_.end(), old_parent,
      [&](int32_t item, int32_t key) { return items_[item].ParentID() < key; });
  auto pat = parent_index_.end();
  for (auto it = pfirst;
       it != parent_index_.end() && items_[*it].ParentID() == old_parent;
       ++it) {
    if (*it == item_no) {
      pat = it;
      break;
    }
  }
  if (pat == parent_index_.end()) {
    throw platform::Exception(msg::kOldParentPos + std::to_string(item_no) +
                              msg::kItemCountPart +
                              std::to_string(ItemCount()) + msg::kParentIdPart +
                              std::to_string(old_parent));
  }
  name_index_.erase(at);
  parent_index_.erase(pat);
}

void TDIRArray::Add(const TDirEntry& entry) {
  items_.push_back(entry);
  names_.push_back(entry.Name());
  if (!entry.Deleted()) Insert(ItemCount() - 1);
}

void TDIRArray::UpdateItem(const TDirEntry& entry, int32_t item_no) {
  if (item_no < 0 || item_no >= ItemCount()) {
    Raise(msg::kUpdateItemInvalid, item_no);
  }
  const TDirEntry old = items_[item_no];
  if (!old.Deleted()) {
    // The orderings still hold the old entry's keys: find it by them.
    Remove(item_no, old);
  }
  items_[item_no] = entry;
  names_[item_no] = entry.Name();
  if (!entry.Deleted()) Insert(item_no);
}

const TDirEntry& TDIRArray::ReadItem(int32_t item_no) const {
  if (item_no < 0 || item_no >= ItemCount()) {
    Raise(msg::kReadItemInvalid, item_no);
  }
  return items_[item_no];
}

void TDIRArray::Clear() {
  items_.clear();
  names_.clear();
  name_index_.clear();
  parent_index_.clear();
}

int32_t TDIRArray::FindPath(std::string_view path, int32_t start) const {
  if (path.empty() || start < -1 || start >= ItemCount()) return -2;
  if (path == "\\" || path == "/") return -1;
  int32_t folder = start;
  size_t pos = 0;
  if (IsSep(path[0])) {
    folder = -1;
    pos = 1;
  }
  while (pos < path.size()) {
    size_t end = pos;
    while (end < path.size() && !IsSep(path[end])) ++end;
    const std::string_view part = path.substr(pos, end - pos);
    if (part.empty()) return -2;
    pos = end < path.size() ? end + 1 : end;
    if (part == "..") {
      if (folder >= ItemCount()) return -3;
      if (folder == -1) continue;
      const int32_t parent = items_[folder].ParentID();
      // A parent number outside the entries is treated as not found.
      if (parent != -1 && (parent < 0 || parent >= ItemCount())) return -3;
      folder = parent;
      continue;
    }
    const std::string name = CutName(part);
    auto it = std::lower_bound(name_index_.begin(), name_index_.end(), name,
                               [&](int32_t item, const std::string& key) {
                                 return Compare(names_[item], key) < 0;
                               });
    int32_t found = -3;
    for (; it != name_index_.end() && Compare(names_[*it], name) == 0; ++it) {
      if (items_[*it].ParentID() == folder) {
        found = *it;
        break;
      }
    }
    if (found == -3) return -3;
    folder = found;
  }
  return folder;
}

std::string TDIRArray::GetPath(int32_t entry_no) const {
  if (entry_no < 0 || entry_no >= ItemCount()) return "\\";
  std::string path;
  int32_t at = entry_no;
  // Bounded walk: a damaged parent chain cannot loop.
  for (int32_t steps = 0; steps <= ItemCount(); ++steps) {
    path = "\\" + names_[at] + path;
    const int32_t parent = items_[at].ParentID();
    if (parent < 0 || parent >= ItemCount() || parent == at) break;
    at = parent;
  }
  return path;
}

std::vector<int32_t> TDIRArray::Children(int32_t folder, std::string_view mask,
                                         uint32_t exclude_attr) const {
  std::vector<int32_t> out;
  auto it = std::lower_bound(
      parent_index_.begin(), parent_index_.end(), folder,
      [&](int32_t item, int32_t key) { return items_[item].ParentID() < key; });
  for (; it != parent_index_.end() && items_[*it].ParentID() == folder; ++it) {
    const TDirEntry& e = items_[*it];
    if ((e.Attributes() & exclude_attr) != 0) continue;
    if (!MatchMask(names_[*it], mask, true)) continue;
    out.push_back(*it);
  }
  return out;
}

// --- TDIRManager ---

TDIRManager::TDIRManager(TPageFileManager* page_file,
                         TFreeSpaceManager* free_space)
    : pf_(page_file), fsm_(free_space) {
  entries_per_page_ = pf_->PageDataSize() / static_cast<int32_t>(kDirEntrySize);
  dir_page_bytes_ = entries_per_page_ * static_cast<int32_t>(kDirEntrySize);
  Load();
}

void TDIRManager::Load() {
  const TContainerHeader& h = pf_->Header();
  array_.Clear();
  dir_pages_.clear();
  const int32_t page_count = h.DirPageCount();
  const int64_t item_count = h.DirItemCount();
  if (item_count > int64_t{page_count} * entries_per_page_) {
    Raise(msg::kDirLoad, h.FirstDirPage());
  }
  TPageRecord rec = NewPageBuffer(dir_page_bytes_);
  std::set<int32_t> seen;
  int32_t page = h.FirstDirPage();
  int64_t added = 0;
  for (int32_t i = 0; i < page_count; ++i) {
    if (i > 0) page = rec.next_page;
    if (page < kFirstDataPage || page >= h.PageCount() ||
        !seen.insert(page).second ||
        !pf_->ReadPage(rec, page, false, "", dir_page_bytes_)) {
      array_.Clear();
      dir_pages_.clear();
      Raise(msg::kDirLoad, page);
    }
    dir_pages_.push_back(page);
    for (int32_t s = 0; s < entries_per_page_ && added < item_count;
         ++s, ++added) {
      TDirEntry e;
      std::memcpy(e.Bytes(), rec.data.data() + s * kDirEntrySize,
                  kDirEntrySize);
      array_.Add(e);
    }
  }
  open_counts_.assign(array_.ItemCount(), 0);
}

void TDIRManager::WriteEntryPage(int32_t entry_no, const char* load_msg,
                                 const char* save_msg, bool read_header) {
  const int32_t index = entry_no / entries_per_page_;
  const int32_t page = dir_pages_.at(index);
  TPageRecord rec = NewPageBuffer(dir_page_bytes_);
  rec.page_type = static_cast<uint8_t>(PageType::kDirectory);
  rec.encryption = pf_->Header().Encrypted();
  if (read_header && !pf_->ReadPage(rec, page, true, "", 0)) {
    Raise(load_msg, page);
  }
  const int32_t first = index * entries_per_page_;
  for (int32_t s = 0; s < entries_per_page_; ++s) {
    if (first + s >= array_.ItemCount()) break;
    std::memcpy(rec.data.data() + s * kDirEntrySize,
                array_.ReadItem(first + s).Bytes(), kDirEntrySize);
  }
  if (!pf_->WritePage(rec, page, "", dir_page_bytes_)) Raise(save_msg, page);
}

void TDIRManager::WriteItem(int32_t entry_no, const TDirEntry& entry) {
  array_.UpdateItem(entry, entry_no);
  if (entry.Deleted()) open_counts_[entry_no] = 0;
  WriteEntryPage(entry_no, msg::kWriteItemLoad, msg::kWriteItemSave, true);
}

bool TDIRManager::AddItem(const TDirEntry& entry, int32_t* entry_no) {
  for (int32_t i = 0; i < array_.ItemCount(); ++i) {
    if (array_.ReadItem(i).Deleted()) {
      WriteItem(i, entry);
      open_counts_[i] = 0;
      *entry_no = i;
      return true;
    }
  }
  TContainerHeader& h = pf_->Header();
  const int32_t old_page_count = h.DirPageCount();
  const int32_t old_first = h.FirstDirPage();
  const size_t old_pages = dir_pages_.size();
  bool new_page = false;
  if (int64_t{h.DirPageCount()} * entries_per_page_ <= h.DirItemCount()) {
    std::vector<int32_t> pages;
    const int32_t hint =
        dir_pages_.empty() ? kFirstDataPage : dir_pages_.back();
    if (!fsm_->GetPages(1, hint, pages,
                        h.DirPageCount() > kDirUniformPageLimit)) {
      last_error_ = -17;
      return false;
    }
    if (dir_pages_.empty()) {
      h.SetFirstDirPage(pages[0]);
    } else {
      const int32_t last = dir_pages_.back();
      TPageRecord head;
      if (!pf_->ReadPage(head, last, true, "", 0)) {
        Raise(msg::kAddItemLoadLast, last);
      }
      head.next_page = pages[0];
      if (!pf_->WritePage(head, last, "", 0)) {
        Raise(msg::kAddItemSaveLast, last);
      }
    }
    dir_pages_.push_back(pages[0]);
    h.SetDirPageCount(h.DirPageCount() + 1);
    new_page = true;
  }
  const int32_t no = array_.ItemCount();
  h.SetDirItemCount(h.DirItemCount() + 1);
  array_.Add(entry);
  open_counts_.push_back(0);
  try {
    const bool first_of_page = no % entries_per_page_ == 0;
    WriteEntryPage(no, msg::kAddItemLoad, msg::kAddItemSave,
                   !first_of_page || !new_page);
    pf_->SaveHeader();
  } catch (...) {
    // Keep memory as the header on disk still describes it.
    TDIRArray rebuilt;
    for (int32_t i = 0; i < no; ++i) rebuilt.Add(array_.ReadItem(i));
    array_ = std::move(rebuilt);
    open_counts_.pop_back();
    h.SetDirItemCount(h.DirItemCount() - 1);
    h.SetDirPageCount(old_page_count);
    h.SetFirstDirPage(old_first);
    dir_pages_.resize(old_pages);
    throw;
  }
  *entry_no = no;
  return true;
}

int32_t TDIRManager::CreateEntry(std::string_view path,
                                 const std::string& password,
                                 const std::string& hint_question,
                                 const std::string& hint_answer) {
  if (path.empty() || path == "\\" || path == "/") return -1;
  std::string folder, name;
  int32_t parent;
  if (SplitPath(path, &folder, &name)) {
    parent = folder.empty() ? current_ : FindPath(folder);
  } else {
    parent = current_;
    name = std::string(path);
  }
  if (parent != -1 && (parent < 0 || parent >= array_.ItemCount())) return -1;
  TDirEntry e;
  e.SetParentID(parent);
  if (!password.empty()) {
    e.SetHasPassword(true);
    internal::CreatePasswordRecordBytes(e.PasswordRecord(), password,
                                        hint_question, hint_answer);
  }
  e.SetFirstMapPageNo(-1);
  e.SetSize(0);
  const int64_t now = NowAsFileTime(pf_->Env());
  e.SetCreationTime(now);
  e.SetLastWriteTime(now);
  e.SetLastUsedTime(now);
  e.SetName(name);
  int32_t no = -1;
  if (!AddItem(e, &no)) return -1;
  return no;
}

bool TDIRManager::CreateDirectory(std::string_view path) {
  if (path.empty() || path == "\\" || path == "/" || DirectoryExists(path)) {
    return false;
  }
  std::string folder, name;
  int32_t parent;
  if (SplitPath(path, &folder, &name)) {
    parent = folder.empty() ? current_ : FindPath(folder);
  } else {
    parent = current_;
    name = std::string(path);
  }
  if (parent != -1 && (parent < 0 || parent >= array_.ItemCount())) {
    return false;
  }
  TDirEntry e;
  e.SetParentID(parent);
  e.SetFirstMapPageNo(-1);
  const int64_t now = NowAsFileTime(pf_->Env());
  e.SetCreationTime(now);
  e.SetLastWriteTime(now);
  e.SetLastUsedTime(now);
  e.SetAttributes(kFolderAttribute);
  e.SetIsDirectory(true);
  e.SetName(name);
  int32_t no = -1;
  return AddItem(e, &no);
}

bool TDIRManager::ForceDirectories(std::string_view path) {
  if (path.empty()) return false;
  std::string folder, name;
  if (SplitPath(path, &folder, &name) && !folder.empty()) {
    if (!DirectoryExists(folder) && !ForceDirectories(folder)) {
      throw platform::Exception(msg::kForceDirectories);
    }
    const std::string full =
        IsSep(folder.back()) ? folder + name : folder + "\\" + name;
    return DirectoryExists(full) || CreateDirectory(full);
  }
  return DirectoryExists(path) || CreateDirectory(path);
}

int32_t TDIRManager::FindFirst(std::string_view pattern, uint32_t attr,
                               TSearchRec* rec) const {
  const uint32_t exclude = (attr & 0x1E) ^ 0x1E;
  const int32_t start = !pattern.empty() && IsSep(pattern[0]) ? -1 : current_;
  std::string folder_part, mask;
  int32_t folder = start;
  if (SplitPath(pattern, &folder_part, &mask)) {
    folder = array_.FindPath(folder_part, start);
  } else {
    mask = std::string(pattern);
    if (!mask.empty() && IsSep(mask[0])) mask.erase(0, 1);
  }
  if (folder != -1 && (folder < 0 || folder >= array_.ItemCount())) return -2;
  const std::vector<int32_t> found = array_.Children(folder, mask, exclude);
  if (found.empty()) return -5;
  const TDirEntry& e = array_.ReadItem(found[0]);
  rec->entry_no = found[0];
  rec->attr = e.Attributes();
  rec->size = e.Size();
  rec->name = e.Name();
  rec->last_write_time = e.LastWriteTime();
  return 0;
}

bool TDIRManager::DirectoryExists(std::string_view path) const {
  if (path == "\\" || path == "/" || path == ".") return true;
  TSearchRec rec;
  return FindFirst(path, kFolderAttribute, &rec) == 0 &&
         (rec.attr & kFolderAttribute) != 0;
}

bool TDIRManager::ChangeDirectory(std::string_view path) {
  const int32_t r = FindPath(path);
  if (r != -1 && (r < 0 || r >= array_.ItemCount())) return false;
  current_ = r;
  current_path_ = GetPath(r);
  return true;
}

int32_t TDIRManager::OpenEntry(std::string_view path,
                               const std::string& password, std::string* key) {
  const int32_t r = FindPath(path);
  if (r < 0 || r >= array_.ItemCount()) return -1;
  TDirEntry e = array_.ReadItem(r);
  if (e.IsDirectory()) return -1;
  key->clear();
  if (e.HasPassword()) {
    (void)internal::OpenPasswordRecordBytes(e.PasswordRecord(), password, key);
  }
  if (!pf_->ReadOnly()) {
    e.SetLastUsedTime(NowAsFileTime(pf_->Env()));
    WriteItem(r, e);
  }
  ++open_counts_[r];
  return r;
}

void TDIRManager::CloseEntry(int32_t entry_no) {
  if (entry_no >= 0 && entry_no < array_.ItemCount() &&
      open_counts_[entry_no] > 0) {
    --open_counts_[entry_no];
  }
}

int32_t TDIRManager::OpenCount(int32_t entry_no) const {
  if (entry_no < 0 || entry_no >= array_.ItemCount()) return -1;
  return open_counts_[entry_no];
}

bool TDIRManager::CheckPassword(std::string_view path,
                                const std::string& password) const {
  const int32_t r = FindPath(path);
  if (r < 0 || r >= array_.ItemCount()) return false;
  const TDirEntry& e = array_.ReadItem(r);
  if (!e.HasPassword()) return true;
  std::string key;
  return internal::OpenPasswordRecordBytes(e.PasswordRecord(), password, &key);
}

bool TDIRManager::IsBelow(int32_t folder, int32_t ancestor) const {
  int32_t at = folder;
  for (int32_t steps = 0; steps <= array_.ItemCount(); ++steps) {
    if (at == ancestor) return true;
    if (at < 0 || at >= array_.ItemCount()) return false;
    const int32_t parent = array_.ReadItem(at).ParentID();
    if (parent == at) return false;
    at = parent;
  }
  return true;  // a parent loop: treat as below, refuse the move
}

bool TDIRManager::RenameEntry(std::string_view old_path,
                              std::string_view new_path) {
  if (FindPath(new_path) >= 0 &&
      platform::AnsiLowerCase(old_path) != platform::AnsiLowerCase(new_path)) {
    return false;
  }
  const int32_t r = FindPath(old_path);
  if (r < 0 || r >= array_.ItemCount() || open_counts_[r] > 0) return false;
  std::string folder, name;
  int32_t parent;
  auto resolved = [&](int32_t p) {
    return p == -1 || (p >= 0 && p < array_.ItemCount());
  };
  if (SplitPath(new_path, &folder, &name)) {
    parent = folder.empty() ? current_ : FindPath(folder);
    if (!resolved(parent)) {
      (void)ForceDirectories(folder);
      parent = FindPath(folder);
      if (!resolved(parent)) return false;
    }
  } else {
    parent = current_;
    name = std::string(new_path);
  }
  TDirEntry e = array_.ReadItem(r);
  if (e.IsDirectory() && IsBelow(parent, r)) return false;
  // One write moves the entry in both orderings; writing it deleted first
  // would lose it if the second write failed.
  e.SetParentID(parent);
  e.SetDeleted(false);
  e.SetName(name);
  e.SetLastWriteTime(NowAsFileTime(pf_->Env()));
  e.SetLastUsedTime(e.LastWriteTime());
  WriteItem(r, e);
  return true;
}

}  // namespace container
