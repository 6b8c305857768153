// The container directory: every file and folder is one 512-byte entry
// (layout in container_format.h), all entries kept in memory in a flat array
// numbered from 0 and stored several per page in a chain of directory pages
// starting at the header's FirstDirPage. Folders name their parent entry by
// number (-1 for the root); paths are resolved through two orderings of the
// live entries, by name (case-insensitive collation) and by parent.
// Deleting an entry only marks it; its slot is reused by the next new entry.
//
// Cost: the live entries are kept in ordered sets keyed by parent, by parent
// and name, and by parent and the name folded for masks, each with the
// stamp of the entry's last placement (ties keep that order, as a sorted
// array inserting behind its equals would); the deleted slots in a set of
// their own. Resolving a path part, adding, rewriting, renaming or deleting
// an entry and taking a free slot take steps that grow with the logarithm
// of the number of entries; only listing a folder by a mask with wildcards
// visits the folder's entries. An entry written unchanged (an open within
// the 2 seconds of its last time stamp) moves in the orderings as any write
// does, but its page, which holds those bytes already, is not written.
//
// Failures: faults of directory pages and of the in-memory orderings raise
// platform::Exception with the texts of container_messages.h. No room for a
// new directory page is AddItem returning False with LastError() -17.
//
// Where this departs from the plain reading to keep untrusted files safe:
// the directory page chain is followed only through page numbers inside the
// file that were not seen before (a cycle or a wild number raises the load
// message), the entry count may not exceed the slots of the pages, and every
// walk up the parent links stops after as many steps as there are entries
// (GetPath goes round a loop of parent links once).
//
// Where it departs so that no entry is lost or adopted: a new entry never
// takes the slot of a deleted folder that live entries still name as their
// parent (containers written before such folders were kept may hold them),
// nor that of the current folder deleted while current;
// a folder is not made beside a file of the same name, nor a rename done
// onto a name the target folder already holds; names that no path reaches
// (empty, "..", holding a separator) are refused, and so are new entries
// and renames into a file or into a current folder since deleted; an entry
// whose page write fails is put back in memory as the page still holds it.
#ifndef CONTAINER_DIRECTORY_H_
#define CONTAINER_DIRECTORY_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "container/container_format.h"
#include "container/free_space.h"
#include "container/internal/chunked_array.h"
#include "container/page_file.h"
#include "platform/base/little_endian.h"

namespace container {

// One directory entry, kept as its 512 stored bytes.
class TDirEntry {
 public:
  TDirEntry() { bytes_.fill(0); }
  uint8_t* Bytes() { return bytes_.data(); }
  const uint8_t* Bytes() const { return bytes_.data(); }

  int32_t FirstMapPageNo() const {
    return platform::LoadLeI32(At(kDeFirstMapPageOffset));
  }
  void SetFirstMapPageNo(int32_t v) {
    platform::StoreLeI32(At(kDeFirstMapPageOffset), v);
  }
  int64_t Size() const { return platform::LoadLeI64(At(kDeSizeOffset)); }
  void SetSize(int64_t v) { platform::StoreLeI64(At(kDeSizeOffset), v); }
  int64_t CreationTime() const {
    return platform::LoadLeI64(At(kDeCreationTimeOffset));
  }
  void SetCreationTime(int64_t v) {
    platform::StoreLeI64(At(kDeCreationTimeOffset), v);
  }
  int64_t LastWriteTime() const {
    return platform::LoadLeI64(At(kDeLastWriteTimeOffset));
  }
  void SetLastWriteTime(int64_t v) {
    platform::StoreLeI64(At(kDeLastWriteTimeOffset), v);
  }
  int64_t LastUsedTime() const {
    return platform::LoadLeI64(At(kDeLastUsedTimeOffset));
  }
  void SetLastUsedTime(int64_t v) {
    platform::StoreLeI64(At(kDeLastUsedTimeOffset), v);
  }
  uint32_t Attributes() const {
    return platform::LoadLe32(At(kDeAttributesOffset));
  }
  void SetAttributes(uint32_t v) {
    platform::StoreLe32(At(kDeAttributesOffset), v);
  }
  int32_t ParentID() const {
    return platform::LoadLeI32(At(kDeParentIdOffset));
  }
  void SetParentID(int32_t v) {
    platform::StoreLeI32(At(kDeParentIdOffset), v);
  }
  uint8_t* PasswordRecord() { return At(kDePasswordRecordOffset); }
  const uint8_t* PasswordRecord() const { return At(kDePasswordRecordOffset); }
  bool IsDirectory() const { return bytes_[kDeIsDirectoryOffset] != 0; }
  void SetIsDirectory(bool v) { bytes_[kDeIsDirectoryOffset] = v ? 1 : 0; }
  bool Deleted() const { return bytes_[kDeDeletedOffset] != 0; }
  void SetDeleted(bool v) { bytes_[kDeDeletedOffset] = v ? 1 : 0; }
  bool HasPassword() const { return bytes_[kDeHasPasswordOffset] != 0; }
  void SetHasPassword(bool v) { bytes_[kDeHasPasswordOffset] = v ? 1 : 0; }
  // The name up to its terminating zero (at most 259 characters).
  std::string Name() const;
  // StoreEntryName: at most 259 characters and a terminating zero.
  void SetName(std::string_view name);

 private:
  uint8_t* At(size_t o) { return bytes_.data() + o; }
  const uint8_t* At(size_t o) const { return bytes_.data() + o; }
  std::array<uint8_t, kDirEntrySize> bytes_;
};

// The local time now, cut to 2 seconds, as a UTC FILETIME.
int64_t NowAsFileTime(platform::Env* env);

// Splits at the last separator before the last character; False without one.
bool SplitPath(std::string_view path, std::string* folder, std::string* name);
bool MatchMask(std::string_view name, std::string_view mask, bool ignore_case);

// The find data of one search result, as the platform's file search gives
// it: attributes, the three times (UTC FILETIMEs), the size in two halves
// and the name.
struct TWin32FindData {
  uint32_t dwFileAttributes = 0;
  int64_t ftCreationTime = 0;
  int64_t ftLastAccessTime = 0;
  int64_t ftLastWriteTime = 0;
  uint32_t nFileSizeHigh = 0;
  uint32_t nFileSizeLow = 0;
  uint32_t dwReserved0 = 0;
  uint32_t dwReserved1 = 0;
  std::string cFileName;
  std::string cAlternateFileName;
};

// One result of FindFirst, as the class library's file search fills it.
struct TSearchRec {
  // Last write time as a local DOS date (high word) and time (low word); 0
  // for a time outside 1980..2107.
  int32_t Time = 0;
  // The low 32 bits of the size.
  int32_t Size = 0;
  int32_t Attr = 0;
  std::string Name;
  int32_t ExcludeAttr = 0;
  // The find handle holding the listed entries; -1 when none is held.
  int32_t FindHandle = -1;
  TWin32FindData FindData;
};

// The entries and their two orderings, and the lists of open searches.
class TDIRArray {
 public:
  // env gives the local time offset of search results (UTC when null).
  explicit TDIRArray(platform::Env* env = nullptr) : env_(env) {}

  int32_t ItemCount() const { return static_cast<int32_t>(items_.size()); }
  int32_t LiveCount() const { return static_cast<int32_t>(by_parent_.size()); }
  // Appends entry as item ItemCount(); a live one enters both orderings.
  void Add(const TDirEntry& entry);
  // Replaces item item_no, moving it in the orderings (behind its equals,
  // unless it was placed last of all entries and keeps its keys).
  void UpdateItem(const TDirEntry& entry, int32_t item_no);
  const TDirEntry& ReadItem(int32_t item_no) const;
  // 0 empties the items and orderings; a larger count appends zeroed
  // entries marked deleted (they enter no ordering); a smaller one raises.
  void SetSize(int32_t item_count);
  // Removes the last item (undoes an Add).
  void DropLast();
  // Binary search by the key's name (collated, ByName) or its ParentID in
  // NameIndex or ParentIndex. for_insert: the position at which the key is
  // to be inserted (behind its equals). Otherwise the position of an item
  // equal to the key, or -1; with first_of_run the first of the equal
  // items. (Inspection: the orderings are laid out as arrays for it.)
  int32_t Search(const TDirEntry& key, bool by_name, bool for_insert,
                 bool first_of_run) const;
  // FindPath: -1 root, -2 empty/malformed, -3 a part not found.
  int32_t FindPath(std::string_view path, int32_t start_folder) const;
  std::string GetPath(int32_t entry_no) const;
  // The live entry named name (cut to 259 characters, collated) in folder,
  // or -3 (the first placed of several).
  int32_t FindChild(int32_t folder, std::string_view name) const;
  // True when a live entry names folder as its parent.
  bool HasChildren(int32_t folder) const;
  // The deleted items, in ascending order.
  const std::set<int32_t>& DeletedItems() const { return deleted_; }
  // Lists the live children of the pattern's folder that match its mask
  // (ignoring case) and whose attributes share no bit with the excluded
  // ones ((attr and 1Eh) xor 1Eh), in a find handle, and fills rec from the
  // first: 0. -2 when the folder does not resolve, -5 when nothing matches
  // (no handle is then held). The handle is held until FindClose.
  int32_t FindFirst(std::string_view pattern, uint32_t attr,
                    int32_t start_folder, TSearchRec& rec) const;
  // Frees the handle's list.
  void FindClose(TSearchRec& rec) const;
  // Find handles holding a list (tests).
  int32_t OpenFindHandles() const;
  // The live entries by name (collated; equal names in the order they
  // were placed) and by parent (likewise), laid out as arrays (inspection;
  // each call after a change lays them out anew).
  const std::vector<int32_t>& NameIndex() const;
  const std::vector<int32_t>& ParentIndex() const;

 private:
  // Keys of the orderings. stamp orders the entries with equal keys by
  // when they were placed.
  struct ParentKey {
    int32_t parent;
    uint64_t stamp;
    int32_t item;
    bool operator<(const ParentKey& o) const {
      return parent != o.parent ? parent < o.parent : stamp < o.stamp;
    }
  };
  struct NameKey {
    int32_t parent;
    // The name's collated sort key (CollatedSortKey), or its folded form
    // for masks: either orders names as plain bytes.
    std::string key;
    uint64_t stamp;
    int32_t item;
  };
  struct KeyLess {
    bool operator()(const NameKey& a, const NameKey& b) const;
  };
  // Sign of item against the key (its name collated, or its ParentID).
  int Compare(const std::string& key_name, int32_t key_parent, int32_t item,
              bool by_name) const;
  using NameSet = std::set<NameKey, KeyLess>;
  // Where a live item stands in each ordering (by_folded while that
  // ordering is laid out).
  struct Placed {
    bool placed = false;
    NameSet::const_iterator by_name;
    std::set<ParentKey>::const_iterator by_parent;
    NameSet::const_iterator by_folded;
  };
  // A live item's places; raises when an ordering does not hold it there.
  const Placed& Locate(int32_t item_no) const;
  // When a placed item was placed (its stamp in the orderings).
  uint64_t StampOf(int32_t item_no) const {
    return placed_[item_no].by_parent->stamp;
  }
  // Places a live item in the orderings, behind its equals (all or none:
  // out of memory it enters none).
  void Insert(int32_t item_no);
  void Remove(int32_t item_no);
  // Places a live item anew (a new stamp), its keys unchanged.
  void Replace(int32_t item_no);
  void FillSearchRec(int32_t item_no, TSearchRec& rec) const;

  platform::Env* env_;
  // 64 entries (32 KB) a chunk: growing never copies the entries.
  internal::ChunkedArray<TDirEntry, 64> items_;
  std::vector<std::string> names_;  // cached names of items_
  // Where each live item stands (a search lays out the mask ordering).
  mutable std::vector<Placed> placed_;
  uint64_t last_stamp_ = 0;
  std::set<ParentKey> by_parent_;
  std::set<NameKey, KeyLess> by_name_in_parent_;
  // Laid out at the first search by a mask without wildcards, kept from
  // then on: adding and removing entries do not pay for it before.
  mutable std::set<NameKey, KeyLess> by_folded_name_;
  mutable bool folded_laid_out_ = false;
  // The last FindChild: its folder and key, what it found, and the first
  // key of by_name_in_parent_ not before it. It stands while that ordering
  // is unchanged (names_version_): a create's check that the name is free,
  // its insert there and the open that follows walk the ordering once.
  struct LastLookup {
    uint64_t version = 0;
    int32_t folder = 0;
    std::string key;
    int32_t item = -3;
    std::set<NameKey, KeyLess>::const_iterator at;
  };
  mutable LastLookup lookup_;
  uint64_t names_version_ = 1;
  std::set<int32_t> deleted_;
  // The orderings laid out for inspection, while valid.
  mutable std::vector<int32_t> name_index_;
  mutable std::vector<int32_t> parent_index_;
  mutable bool indexes_laid_out_ = false;
  // Open searches: each a list of entry numbers; a free slot holds an empty
  // list. Searching does not change the entries, so the lists are kept
  // apart from the array's constness.
  mutable std::vector<std::vector<int32_t>> find_handles_;
};

class TDIRManager {
 public:
  // Sets the geometry and loads the directory (raises on a damaged chain).
  TDIRManager(TPageFileManager* page_file, TFreeSpaceManager* free_space);

  void Load();
  int32_t EntriesPerPage() const { return entries_per_page_; }
  int32_t DirItemCount() const { return array_.ItemCount(); }
  const TDIRArray& Array() const { return array_; }
  const std::vector<int32_t>& DirPages() const { return dir_pages_; }

  int32_t FindPath(std::string_view path) const {
    return array_.FindPath(path, current_);
  }
  std::string GetPath(int32_t entry_no) const {
    return array_.GetPath(entry_no);
  }
  const TDirEntry& ReadItem(int32_t entry_no) const {
    return array_.ReadItem(entry_no);
  }
  void WriteItem(int32_t entry_no, const TDirEntry& entry);
  bool AddItem(const TDirEntry& entry, int32_t* entry_no);
  // Gives a directory without pages its first page, holding no entry yet
  // (an encrypted container keeps it from its creation, so that a page key
  // can always be checked against it). True when the directory has a page;
  // False with LastError -17 when no page can be had; raises the AddItem
  // messages when the page cannot be written (the page is given back).
  bool EnsureFirstPage();
  // True when a new entry could be made at path (its folder resolves and
  // its name can be reached by a path); says nothing about room.
  bool CanCreate(std::string_view path) const;
  // True when entry_no is a folder that still holds live entries.
  bool HasChildren(int32_t entry_no) const {
    return array_.HasChildren(entry_no);
  }
  int32_t CreateEntry(std::string_view path, const std::string& password,
                      const std::string& hint_question,
                      const std::string& hint_answer);
  bool CreateDirectory(std::string_view path);
  bool ForceDirectories(std::string_view path);
  bool DirectoryExists(std::string_view path) const;
  bool ChangeDirectory(std::string_view path);
  const std::string& CurrentDirectory() const { return current_path_; }
  int32_t CurrentFolder() const { return current_; }
  int32_t OpenEntry(std::string_view path, const std::string& password,
                    std::string* key);
  void CloseEntry(int32_t entry_no);
  // Counts an opening of entry_no (the rebuild opens entries by number).
  void OpenByNumber(int32_t entry_no) {
    if (entry_no >= 0 && entry_no < array_.ItemCount()) {
      ++open_counts_[entry_no];
    }
  }
  int32_t OpenCount(int32_t entry_no) const;
  bool CheckPassword(std::string_view path, const std::string& password) const;
  bool RenameEntry(std::string_view old_path, std::string_view new_path);
  int32_t LastError() const { return last_error_; }

 private:
  // Writes the directory page at index of the chain with its entries (its
  // slots behind the last entry as zero bytes), keeping the page's own
  // header when read_header is set.
  void WriteDirPage(int32_t index, const char* load_msg, const char* save_msg,
                    bool read_header);
  // Sets the header fields of rec to those of the directory page at index
  // of the chain, as last read or written; False when it must be read and
  // cannot be.
  bool PageHeader(size_t index, TPageRecord& rec);
  // Takes a page for the chain and links it behind the last page (the
  // header is not saved). False with LastError -17 when no page can be
  // had; a failed link gives the page back and raises.
  bool AddPage(int32_t* page);
  // Takes the page AddPage added off the chain again (header fields as
  // given) and gives it back to the free-space maps.
  void DropNewPage(int32_t old_page_count, int32_t old_first);
  // Gives one page back; a failure leaves it taken.
  void GiveBack(int32_t page);
  // The parent and name of a new entry at path: False when the folder part
  // does not resolve to a live folder (a file, or a current folder since
  // deleted, takes no entries: they would be reachable by no path) or the
  // name is one that no path reaches (empty, "..", or holding a separator).
  bool ResolveNew(std::string_view path, int32_t* parent,
                  std::string* name) const;
  // True for the root (-1) and a live folder entry.
  bool IsLiveFolder(int32_t entry_no) const;
  bool IsBelow(int32_t folder, int32_t ancestor) const;

  TPageFileManager* pf_;
  TFreeSpaceManager* fsm_;
  int32_t entries_per_page_;
  int32_t dir_page_bytes_;
  TDIRArray array_;
  std::vector<int32_t> dir_pages_;
  // The header of each page of the chain as last read or written (none
  // after a failed write, until read again), so that rewriting a page's
  // entries does not read its header back first.
  std::vector<std::optional<TPageRecord>> dir_heads_;
  std::vector<int32_t> open_counts_;
  TPageRecord page_;  // the page WriteDirPage builds, its memory kept
  int32_t current_ = -1;
  std::string current_path_ = "\\";
  int32_t last_error_ = 0;
};

}  // namespace container

#endif  // CONTAINER_DIRECTORY_H_
