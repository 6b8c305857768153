#include "container/directory.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <set>

#include "container/collation.h"
#include "container/container_messages.h"
#include "container/internal/page_crypto.h"
#include "platform/base/errors.h"
#include "platform/text/date_time.h"
#include "platform/text/string_utils.h"

namespace container {
namespace {

// Copies the page header fields of from into to, leaving to's data.
void CopyPageHeader(const TPageRecord& from, TPageRecord& to) {
  to.next_page = from.next_page;
  to.checksum = from.checksum;
  to.page_type = from.page_type;
  to.encryption = from.encryption;
  to.checksum_kind = from.checksum_kind;
  to.reserved = from.reserved;
}

TPageRecord HeaderOnly(const TPageRecord& rec) {
  TPageRecord head;
  CopyPageHeader(rec, head);
  return head;
}

[[noreturn]] void Raise(const char* text, int64_t number) {
  throw platform::Exception(text + std::to_string(number));
}

bool IsSep(char c) { return c == '\\' || c == '/'; }

// Whether a path can reach an entry of this name: not empty, not "..", no
// separator inside. An entry named otherwise would be lost once closed.
bool ReachableName(const std::string& name) {
  return !name.empty() && name != ".." &&
         name.find_first_of("\\/") == std::string::npos;
}

// Seconds between 1601-01-01 and 1970-01-01.
constexpr int64_t kFileTimeEpochSeconds = 11644473600;

// MatchMask ignoring case takes a byte for the byte 32 above it when the
// two have at least 65 in common (a bitwise AND); bytes tied so, directly
// or through others, fold to the smallest of them. Two names that a mask
// without wildcards ties byte by byte so have the same folded form.
std::string FoldForMask(std::string_view text) {
  static const std::array<uint8_t, 256> fold = [] {
    std::array<uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = static_cast<uint8_t>(c);
    for (int c = 0; c + 32 < 256; ++c) {
      if ((c & (c + 32)) >= 65) t[c + 32] = t[c];
    }
    return t;
  }();
  std::string folded(text);
  for (char& c : folded) {
    c = static_cast<char>(fold[static_cast<uint8_t>(c)]);
  }
  return folded;
}

bool HasWildcards(std::string_view mask) {
  return mask.find_first_of("*?") != std::string_view::npos;
}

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

int TDIRArray::Compare(const std::string& key_name, int32_t key_parent,
                       int32_t item, bool by_name) const {
  if (by_name) {
    const int c = CompareTextCollated(names_[item].c_str(), key_name.c_str());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  const int32_t parent = items_[item].ParentID();
  return parent < key_parent ? -1 : (parent > key_parent ? 1 : 0);
}

bool TDIRArray::KeyLess::operator()(const NameKey& a, const NameKey& b) const {
  if (a.parent != b.parent) return a.parent < b.parent;
  const int c = a.key.compare(b.key);
  if (c != 0) return c < 0;
  return a.stamp < b.stamp;
}

const std::vector<int32_t>& TDIRArray::NameIndex() const {
  if (!indexes_laid_out_) {
    parent_index_.clear();
    for (const ParentKey& k : by_parent_) parent_index_.push_back(k.item);
    name_index_ = parent_index_;
    std::sort(name_index_.begin(), name_index_.end(),
              [&](int32_t a, int32_t b) {
                const int c =
                    CompareTextCollated(names_[a].c_str(), names_[b].c_str());
                return c != 0 ? c < 0 : StampOf(a) < StampOf(b);
              });
    indexes_laid_out_ = true;
  }
  return name_index_;
}

const std::vector<int32_t>& TDIRArray::ParentIndex() const {
  (void)NameIndex();
  return parent_index_;
}

int32_t TDIRArray::Search(const TDirEntry& key, bool by_name, bool for_insert,
                          bool first_of_run) const {
  const std::vector<int32_t>& index = by_name ? NameIndex() : ParentIndex();
  const std::string key_name = by_name ? key.Name() : std::string();
  const int32_t key_parent = key.ParentID();
  auto item_vs_key = [&](size_t at) {
    return Compare(key_name, key_parent, index[at], by_name);
  };
  size_t lo = 0;
  size_t hi = index.size();
  if (for_insert) {
    // Behind every item that does not sort after the key.
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (item_vs_key(mid) <= 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return static_cast<int32_t>(lo);
  }
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const int c = item_vs_key(mid);
    if (c == 0) {
      size_t at = mid;
      if (first_of_run) {
        while (at > 0 && item_vs_key(at - 1) == 0) --at;
      }
      return static_cast<int32_t>(at);
    }
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return -1;
}

void TDIRArray::Insert(int32_t item_no) {
  const int32_t parent = items_[item_no].ParentID();
  const uint64_t stamp = last_stamp_ + 1;
  std::string key = CollatedSortKey(names_[item_no]);
  std::string folded = folded_laid_out_ ? FoldForMask(names_[item_no]) : "";
  // A name just looked up and not found goes where the search stopped.
  const bool looked_up = lookup_.version == names_version_ &&
                         lookup_.folder == parent && lookup_.item == -3 &&
                         lookup_.key == key;
  Placed at;
  at.placed = true;
  // The newest stamp goes behind its parent's entries: at the very end
  // when no later parent has entries (a hint that is wrong costs a search).
  at.by_parent = by_parent_.emplace_hint(by_parent_.end(),
                                         ParentKey{parent, stamp, item_no});
  try {
    at.by_name =
        looked_up
            ? by_name_in_parent_.emplace_hint(
                  lookup_.at, NameKey{parent, key, stamp, item_no})
            : by_name_in_parent_.insert(NameKey{parent, key, stamp, item_no})
                  .first;
    ++names_version_;
    if (folded_laid_out_) {
      try {
        at.by_folded =
            by_folded_name_
                .insert(NameKey{parent, std::move(folded), stamp, item_no})
                .first;
      } catch (...) {
        by_name_in_parent_.erase(at.by_name);
        throw;
      }
    }
  } catch (...) {
    // Out of memory: the item enters no ordering.
    by_parent_.erase(at.by_parent);
    throw;
  }
  last_stamp_ = stamp;
  placed_[item_no] = at;
  if (looked_up) {
    // The only entry of that name now: what the lookup would find.
    lookup_.version = names_version_;
    lookup_.item = item_no;
    lookup_.at = at.by_name;
  }
  indexes_laid_out_ = false;
}

const TDIRArray::Placed& TDIRArray::Locate(int32_t item_no) const {
  const Placed& at = placed_[item_no];
  if (!at.placed || at.by_name->item != item_no) {
    throw platform::Exception(msg::kOldNamePos + std::to_string(item_no) +
                              msg::kItemCountPart +
                              std::to_string(ItemCount()) + msg::kFileNamePart +
                              "\"" + names_[item_no] + "\"");
  }
  if (at.by_parent->item != item_no ||
      (folded_laid_out_ && at.by_folded->item != item_no)) {
    throw platform::Exception(msg::kOldParentPos + std::to_string(item_no) +
                              msg::kItemCountPart +
                              std::to_string(ItemCount()) + msg::kParentIdPart +
                              std::to_string(at.by_parent->parent));
  }
  return at;
}

void TDIRArray::Remove(int32_t item_no) {
  const Placed at = Locate(item_no);
  placed_[item_no].placed = false;
  by_name_in_parent_.erase(at.by_name);
  ++names_version_;
  by_parent_.erase(at.by_parent);
  if (folded_laid_out_) by_folded_name_.erase(at.by_folded);
  indexes_laid_out_ = false;
}

namespace {

// Gives the element at it the stamp, the newest of all: it goes behind the
// elements equal to it but for the stamp (same_run). When none follows it,
// it stays where it is.
template <typename Set, typename SameRun>
typename Set::iterator TakeNewStamp(Set& set, typename Set::const_iterator it,
                                    uint64_t stamp, SameRun same_run) {
  const auto next = std::next(it);
  const bool last_of_run = next == set.end() || !same_run(*next, *it);
  auto node = set.extract(it);
  node.value().stamp = stamp;
  // Behind its run: often the very end (a wrong hint costs a search).
  return set.insert(last_of_run ? next : set.cend(), std::move(node));
}

}  // namespace

void TDIRArray::Replace(int32_t item_no) {
  const int32_t parent = items_[item_no].ParentID();
  Placed& at = placed_[item_no];
  (void)Locate(item_no);
  const bool looked_up = lookup_.version == names_version_ &&
                         lookup_.item == item_no && lookup_.folder == parent;
  const uint64_t stamp = ++last_stamp_;
  const auto same_name = [](const NameKey& a, const NameKey& b) {
    return a.parent == b.parent && a.key == b.key;
  };
  const bool alone = std::next(at.by_name) == by_name_in_parent_.end() ||
                     !same_name(*std::next(at.by_name), *at.by_name);
  at.by_name = TakeNewStamp(by_name_in_parent_, at.by_name, stamp, same_name);
  ++names_version_;
  if (looked_up && alone) {
    // Still the first, and only, entry of its name where it was found.
    lookup_.version = names_version_;
    lookup_.at = at.by_name;
  }
  at.by_parent = TakeNewStamp(by_parent_, at.by_parent, stamp,
                              [](const ParentKey& a, const ParentKey& b) {
                                return a.parent == b.parent;
                              });
  if (folded_laid_out_) {
    at.by_folded =
        TakeNewStamp(by_folded_name_, at.by_folded, stamp, same_name);
  }
  indexes_laid_out_ = false;
}

void TDIRArray::SetSize(int32_t item_count) {
  if (item_count == 0) {
    items_.clear();
    names_.clear();
    placed_.clear();
    last_stamp_ = 0;
    by_parent_.clear();
    by_name_in_parent_.clear();
    ++names_version_;
    by_folded_name_.clear();
    deleted_.clear();
    indexes_laid_out_ = false;
    return;
  }
  if (item_count < ItemCount()) {
    throw platform::Exception(msg::kSetSizeHead + std::to_string(item_count) +
                              msg::kSetSizeMid + std::to_string(ItemCount()));
  }
  TDirEntry empty;
  empty.SetDeleted(true);
  for (int32_t i = ItemCount(); i < item_count; ++i) deleted_.insert(i);
  items_.resize(static_cast<size_t>(item_count), empty);
  names_.resize(static_cast<size_t>(item_count));
  placed_.resize(static_cast<size_t>(item_count));
}

void TDIRArray::Add(const TDirEntry& entry) {
  const int32_t no = ItemCount();
  items_.push_back(entry);
  names_.push_back(entry.Name());
  placed_.emplace_back();
  if (entry.Deleted()) {
    deleted_.insert(no);
  } else {
    Insert(no);
  }
}

void TDIRArray::DropLast() {
  if (items_.empty()) return;
  const int32_t last = ItemCount() - 1;
  if (!items_.back().Deleted()) Remove(last);
  deleted_.erase(last);
  items_.pop_back();
  names_.pop_back();
  placed_.pop_back();
}

void TDIRArray::UpdateItem(const TDirEntry& entry, int32_t item_no) {
  if (item_no < 0 || item_no >= ItemCount()) {
    Raise(msg::kUpdateItemInvalid, item_no);
  }
  const TDirEntry& current = items_[item_no];
  // A live entry keeping its parent and name goes behind its equals with a
  // new stamp, its keys unchanged; the entry placed last of all is there.
  if (!current.Deleted() && !entry.Deleted() &&
      current.ParentID() == entry.ParentID() &&
      entry.Name() == names_[item_no]) {
    if (!placed_[item_no].placed || StampOf(item_no) != last_stamp_) {
      Replace(item_no);  // raises when it is not placed
    }
    items_[item_no] = entry;
    return;
  }
  const TDirEntry old = current;
  if (!old.Deleted()) Remove(item_no);
  items_[item_no] = entry;
  names_[item_no] = entry.Name();
  if (entry.Deleted()) {
    deleted_.insert(item_no);
  } else {
    deleted_.erase(item_no);
    Insert(item_no);
  }
}

const TDirEntry& TDIRArray::ReadItem(int32_t item_no) const {
  if (item_no < 0 || item_no >= ItemCount()) {
    Raise(msg::kReadItemInvalid, item_no);
  }
  return items_[item_no];
}

int32_t TDIRArray::FindChild(int32_t folder, std::string_view name) const {
  // Cut as a stored name is: at most 259 characters, up to a zero.
  std::string_view cut =
      name.substr(0, std::min(name.size(), kMaxEntryNameLength));
  cut = cut.substr(0, cut.find('\0'));
  std::string key = CollatedSortKey(cut);
  if (lookup_.version == names_version_ && lookup_.folder == folder &&
      lookup_.key == key) {
    return lookup_.item;
  }
  // The first placed of the folder's entries with that name.
  const auto it = by_name_in_parent_.lower_bound(NameKey{folder, key, 0, -1});
  const int32_t found =
      it == by_name_in_parent_.end() || it->parent != folder || it->key != key
          ? -3
          : it->item;
  lookup_.version = names_version_;
  lookup_.folder = folder;
  lookup_.key = std::move(key);
  lookup_.item = found;
  lookup_.at = it;
  return found;
}

bool TDIRArray::HasChildren(int32_t folder) const {
  const auto it = by_parent_.lower_bound(ParentKey{folder, 0, -1});
  return it != by_parent_.end() && it->parent == folder;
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
    const int32_t found = FindChild(folder, part);
    if (found < 0) return -3;
    folder = found;
  }
  return folder;
}

std::string TDIRArray::GetPath(int32_t entry_no) const {
  if (entry_no < 0 || entry_no >= ItemCount()) return "\\";
  // The next entry up, or -1 at the root (or a parent out of range, or the
  // entry itself).
  auto up = [&](int32_t at) {
    const int32_t parent = items_[at].ParentID();
    return parent < 0 || parent >= ItemCount() || parent == at ? -1 : parent;
  };
  // A damaged parent chain may loop: the walk then goes round the loop
  // once, stopping when it comes back to the loop's first entry (found
  // without memory, tortoise and hare).
  int32_t loop_start = -1;
  for (int32_t slow = entry_no, fast = entry_no;;) {
    fast = up(fast);
    if (fast >= 0) fast = up(fast);
    if (fast < 0) break;
    slow = up(slow);
    if (slow == fast) {
      for (slow = entry_no; slow != fast;) {
        slow = up(slow);
        fast = up(fast);
      }
      loop_start = slow;
      break;
    }
  }
  std::vector<int32_t> chain;
  bool round = false;
  for (int32_t at = entry_no; at >= 0; at = up(at)) {
    if (at == loop_start) {
      if (round) break;
      round = true;
    }
    chain.push_back(at);
  }
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    path += "\\";
    path += names_[*it];
  }
  return path;
}

void TDIRArray::FillSearchRec(int32_t item_no, TSearchRec& rec) const {
  const TDirEntry& e = items_[item_no];
  const int64_t write_time = e.LastWriteTime();
  // FILETIME (100 ns since 1601, UTC) to microseconds since 1970.
  const int64_t micros = write_time / 10 - kFileTimeEpochSeconds * 1000000;
  const int32_t offset =
      env_ != nullptr ? env_->LocalUtcOffsetSeconds(micros) : 0;
  try {
    rec.Time = platform::DateTimeToFileDate(
        platform::UnixMicrosToDateTime(micros, offset));
  } catch (const platform::Exception&) {
    rec.Time = 0;  // a stored time outside the calendar
  }
  rec.Size = static_cast<int32_t>(static_cast<uint32_t>(e.Size()));
  rec.Attr = static_cast<int32_t>(e.Attributes());
  rec.Name = names_[item_no];
  TWin32FindData& fd = rec.FindData;
  fd = TWin32FindData{};
  fd.dwFileAttributes = e.Attributes();
  fd.ftCreationTime = e.CreationTime();
  fd.ftLastAccessTime = e.LastUsedTime();
  fd.ftLastWriteTime = write_time;
  fd.nFileSizeHigh =
      static_cast<uint32_t>(static_cast<uint64_t>(e.Size()) >> 32);
  fd.nFileSizeLow = static_cast<uint32_t>(e.Size());
  fd.cFileName = names_[item_no];
}

int32_t TDIRArray::FindFirst(std::string_view pattern, uint32_t attr,
                             int32_t start_folder, TSearchRec& rec) const {
  const uint32_t exclude = (attr & 0x1E) ^ 0x1E;
  rec.ExcludeAttr = static_cast<int32_t>(exclude);
  rec.FindHandle = -1;
  std::string folder_part, mask;
  int32_t folder = start_folder;
  if (SplitPath(pattern, &folder_part, &mask)) {
    folder = FindPath(folder_part, start_folder);
  } else {
    mask = std::string(pattern);
    if (!pattern.empty() && IsSep(pattern[0])) folder = -1;
  }
  if (folder != -1 && (folder < 0 || folder >= ItemCount())) return -2;
  // The folder's children in the order they were placed; for a mask
  // without wildcards only those whose name folds as the mask does (no
  // other name can match it).
  std::vector<int32_t> found;
  auto consider = [&](int32_t item) {
    if ((items_[item].Attributes() & exclude) != 0) return;
    if (!MatchMask(names_[item], mask, true)) return;
    found.push_back(item);
  };
  if (!HasWildcards(mask)) {
    if (!folded_laid_out_) {
      for (const ParentKey& k : by_parent_) {
        placed_[k.item].by_folded =
            by_folded_name_
                .insert(NameKey{k.parent, FoldForMask(names_[k.item]), k.stamp,
                                k.item})
                .first;
      }
      folded_laid_out_ = true;
    }
    const std::string folded = FoldForMask(mask);
    for (auto it = by_folded_name_.lower_bound(NameKey{folder, folded, 0, -1});
         it != by_folded_name_.end() && it->parent == folder &&
         it->key == folded;
         ++it) {
      consider(it->item);
    }
  } else {
    for (auto it = by_parent_.lower_bound(ParentKey{folder, 0, -1});
         it != by_parent_.end() && it->parent == folder; ++it) {
      consider(it->item);
    }
  }
  if (found.empty()) return -5;
  // A free slot (its list is empty: a list is never stored empty), or a
  // new one.
  auto slot = std::find_if(find_handles_.begin(), find_handles_.end(),
                           [](const auto& list) { return list.empty(); });
  if (slot == find_handles_.end()) slot = find_handles_.emplace(slot);
  *slot = std::move(found);
  const int32_t handle = static_cast<int32_t>(slot - find_handles_.begin());
  rec.FindHandle = handle;
  FillSearchRec(find_handles_[handle][0], rec);
  return 0;
}

void TDIRArray::FindClose(TSearchRec& rec) const {
  const int32_t handle = rec.FindHandle;
  rec.FindHandle = -1;
  if (handle < 0 || handle >= static_cast<int32_t>(find_handles_.size())) {
    return;
  }
  std::vector<int32_t>().swap(find_handles_[handle]);
}

int32_t TDIRArray::OpenFindHandles() const {
  int32_t n = 0;
  for (const auto& list : find_handles_) n += list.empty() ? 0 : 1;
  return n;
}

// --- TDIRManager ---

TDIRManager::TDIRManager(TPageFileManager* page_file,
                         TFreeSpaceManager* free_space)
    : pf_(page_file), fsm_(free_space), array_(page_file->Env()) {
  entries_per_page_ = pf_->PageDataSize() / static_cast<int32_t>(kDirEntrySize);
  dir_page_bytes_ = entries_per_page_ * static_cast<int32_t>(kDirEntrySize);
  Load();
}

void TDIRManager::Load() {
  const TContainerHeader& h = pf_->Header();
  array_.SetSize(0);
  dir_pages_.clear();
  dir_heads_.clear();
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
      array_.SetSize(0);
      dir_pages_.clear();
      dir_heads_.clear();
      Raise(msg::kDirLoad, page);
    }
    dir_pages_.push_back(page);
    dir_heads_.push_back(HeaderOnly(rec));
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

void TDIRManager::WriteDirPage(int32_t index, const char* load_msg,
                               const char* save_msg, bool read_header) {
  const int32_t page = dir_pages_.at(index);
  TPageRecord& rec = page_;
  // The slots in order; slots behind the last entry as zero bytes.
  ReusePageBuffer(rec, dir_page_bytes_);
  rec.page_type = static_cast<uint8_t>(PageType::kDirectory);
  rec.encryption = pf_->Header().Encrypted();
  if (read_header && !PageHeader(index, rec)) Raise(load_msg, page);
  const int32_t first = index * entries_per_page_;
  const int32_t used =
      std::clamp(array_.ItemCount() - first, 0, entries_per_page_);
  for (int32_t s = 0; s < used; ++s) {
    std::memcpy(rec.data.data() + s * kDirEntrySize,
                array_.ReadItem(first + s).Bytes(), kDirEntrySize);
  }
  std::fill(rec.data.begin() + used * kDirEntrySize, rec.data.end(), 0);
  // A write that fails may leave any header on the page: it is read from
  // the page again when next needed.
  dir_heads_[index].reset();
  if (!pf_->WritePage(rec, page, "", dir_page_bytes_)) Raise(save_msg, page);
  dir_heads_[index] = HeaderOnly(rec);
}

bool TDIRManager::PageHeader(size_t index, TPageRecord& rec) {
  std::optional<TPageRecord>& known = dir_heads_.at(index);
  if (!known) {
    TPageRecord head;
    if (!pf_->ReadPage(head, dir_pages_[index], true, "", 0)) return false;
    known = std::move(head);
  }
  CopyPageHeader(*known, rec);
  return true;
}

void TDIRManager::WriteItem(int32_t entry_no, const TDirEntry& entry) {
  if (entry_no < 0 || entry_no >= array_.ItemCount()) {
    array_.UpdateItem(entry, entry_no);  // raises the invalid-number message
  }
  const TDirEntry old = array_.ReadItem(entry_no);
  array_.UpdateItem(entry, entry_no);
  // An entry written as it stands (an open within the time stamps'
  // 2 seconds of the last write) leaves its page as it is: the page holds
  // these bytes already. (It still moves in the orderings, as any write.)
  if (std::memcmp(old.Bytes(), entry.Bytes(), kDirEntrySize) == 0) {
    if (entry.Deleted()) open_counts_[entry_no] = 0;
    return;
  }
  try {
    WriteDirPage(entry_no / entries_per_page_, msg::kWriteItemLoad,
                 msg::kWriteItemSave, true);
  } catch (...) {
    // The page on disk still holds the old entry: so does memory.
    array_.UpdateItem(old, entry_no);
    throw;
  }
  if (entry.Deleted()) open_counts_[entry_no] = 0;
}

bool TDIRManager::AddPage(int32_t* page) {
  TContainerHeader& h = pf_->Header();
  std::vector<int32_t> pages;
  const int32_t hint = dir_pages_.empty() ? kFirstDataPage : dir_pages_.back();
  if (!fsm_->GetPages(1, hint, pages,
                      h.DirPageCount() > kDirUniformPageLimit)) {
    last_error_ = -17;
    return false;
  }
  try {
    if (!dir_pages_.empty()) {
      const int32_t last = dir_pages_.back();
      TPageRecord head;
      if (!PageHeader(dir_heads_.size() - 1, head)) {
        Raise(msg::kAddItemLoadLast, last);
      }
      head.next_page = pages[0];
      dir_heads_.back().reset();
      if (!pf_->WritePage(head, last, "", 0)) {
        Raise(msg::kAddItemSaveLast, last);
      }
      dir_heads_.back() = std::move(head);
    }
  } catch (...) {
    GiveBack(pages[0]);
    throw;
  }
  if (dir_pages_.empty()) h.SetFirstDirPage(pages[0]);
  dir_pages_.push_back(pages[0]);
  dir_heads_.emplace_back();
  h.SetDirPageCount(h.DirPageCount() + 1);
  *page = pages[0];
  return true;
}

void TDIRManager::GiveBack(int32_t page) {
  try {
    std::vector<int32_t> pages = {page};
    fsm_->FreePages(pages);
  } catch (const platform::Exception&) {
    // The page stays taken (a leak, never a page handed out twice); the
    // caller reports the first failure.
  }
}

void TDIRManager::DropNewPage(int32_t old_page_count, int32_t old_first) {
  TContainerHeader& h = pf_->Header();
  const int32_t page = dir_pages_.back();
  dir_pages_.pop_back();
  dir_heads_.pop_back();
  h.SetDirPageCount(old_page_count);
  h.SetFirstDirPage(old_first);
  GiveBack(page);
}

bool TDIRManager::EnsureFirstPage() {
  if (!dir_pages_.empty()) return true;
  TContainerHeader& h = pf_->Header();
  const int32_t old_page_count = h.DirPageCount();
  const int32_t old_first = h.FirstDirPage();
  int32_t page = 0;
  if (!AddPage(&page)) return false;
  try {
    WriteDirPage(0, msg::kAddItemLoad, msg::kAddItemSave, false);
    pf_->SaveHeader();
  } catch (...) {
    DropNewPage(old_page_count, old_first);
    throw;
  }
  return true;
}

bool TDIRManager::AddItem(const TDirEntry& entry, int32_t* entry_no) {
  // The lowest deleted slot, but not a deleted folder that live entries
  // still name as their parent (left by a container written before such
  // folders were kept): the new entry would adopt them. Nor the current
  // folder, deleted while current: the new entry would become the current
  // folder. (Only these are passed over, and no operation makes new ones of
  // the first kind, so the search stays short.)
  int32_t reuse = -1;
  for (const int32_t i : array_.DeletedItems()) {
    if (i != current_ && !array_.HasChildren(i)) {
      reuse = i;
      break;
    }
  }
  if (reuse >= 0) {
    WriteItem(reuse, entry);
    open_counts_[reuse] = 0;
    *entry_no = reuse;
    return true;
  }
  TContainerHeader& h = pf_->Header();
  const int32_t old_page_count = h.DirPageCount();
  const int32_t old_first = h.FirstDirPage();
  bool new_page = false;
  if (int64_t{h.DirPageCount()} * entries_per_page_ <= h.DirItemCount()) {
    int32_t page = 0;
    if (!AddPage(&page)) return false;
    new_page = true;
  }
  const int32_t no = array_.ItemCount();
  h.SetDirItemCount(h.DirItemCount() + 1);
  array_.Add(entry);
  open_counts_.push_back(0);
  try {
    const bool first_of_page = no % entries_per_page_ == 0;
    WriteDirPage(no / entries_per_page_, msg::kAddItemLoad, msg::kAddItemSave,
                 !first_of_page || !new_page);
    pf_->SaveHeader();
  } catch (...) {
    // Keep memory as the header on disk still describes it, and give a
    // page taken for the entry back, so that no page is left owned by
    // nothing.
    array_.DropLast();
    open_counts_.pop_back();
    h.SetDirItemCount(h.DirItemCount() - 1);
    if (new_page) DropNewPage(old_page_count, old_first);
    throw;
  }
  *entry_no = no;
  return true;
}

bool TDIRManager::ResolveNew(std::string_view path, int32_t* parent,
                             std::string* name) const {
  if (path.empty() || path == "\\" || path == "/") return false;
  std::string folder;
  if (SplitPath(path, &folder, name)) {
    *parent = folder.empty() ? current_ : FindPath(folder);
  } else {
    *parent = current_;
    *name = std::string(path);
  }
  return IsLiveFolder(*parent) && ReachableName(*name);
}

bool TDIRManager::IsLiveFolder(int32_t entry_no) const {
  if (entry_no == -1) return true;
  if (entry_no < 0 || entry_no >= array_.ItemCount()) return false;
  const TDirEntry& e = array_.ReadItem(entry_no);
  return e.IsDirectory() && !e.Deleted();
}

bool TDIRManager::CanCreate(std::string_view path) const {
  int32_t parent;
  std::string name;
  return ResolveNew(path, &parent, &name);
}

int32_t TDIRManager::CreateEntry(std::string_view path,
                                 const std::string& password,
                                 const std::string& hint_question,
                                 const std::string& hint_answer) {
  int32_t parent;
  std::string name;
  if (!ResolveNew(path, &parent, &name)) return -1;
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
  int32_t parent;
  std::string name;
  if (!ResolveNew(path, &parent, &name)) return false;
  // Not beside a file of the same name either: two live entries with one
  // name in a folder would leave one of them unreachable.
  if (array_.FindChild(parent, name) >= 0) return false;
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

bool TDIRManager::DirectoryExists(std::string_view path) const {
  if (path == "\\" || path == "/" || path == ".") return true;
  const int32_t start = !path.empty() && IsSep(path[0]) ? -1 : current_;
  TSearchRec rec;
  const bool found =
      array_.FindFirst(path, kFolderAttribute, start, rec) == 0 &&
      (static_cast<uint32_t>(rec.Attr) & kFolderAttribute) != 0;
  array_.FindClose(rec);
  return found;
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
  // The target must be a live folder (not a file, nor a deleted current
  // folder), the name reachable, and no other live entry of it may carry
  // the name (the path test above misses paths that resolve to the same
  // place by another spelling).
  if (!IsLiveFolder(parent) || !ReachableName(name)) return false;
  const int32_t clash = array_.FindChild(parent, name);
  if (clash >= 0 && clash != r) return false;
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
