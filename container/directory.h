// The container directory: every file and folder is one 512-byte entry
// (layout in container_format.h), all entries kept in memory in a flat array
// numbered from 0 and stored several per page in a chain of directory pages
// starting at the header's FirstDirPage. Folders name their parent entry by
// number (-1 for the root); paths are resolved through two orderings of the
// live entries, by name (case-insensitive collation) and by parent.
// Deleting an entry only marks it; its slot is reused by the next new entry.
//
// Failures: faults of directory pages and of the in-memory orderings raise
// platform::Exception with the texts of container_messages.h. No room for a
// new directory page is AddItem returning False with LastError() -17.
//
// Where this departs from the plain reading to keep untrusted files safe:
// the directory page chain is followed only through page numbers inside the
// file that were not seen before (a cycle or a wild number raises the load
// message), the entry count may not exceed the slots of the pages, and every
// walk up the parent links stops after as many steps as there are entries.
#ifndef CONTAINER_DIRECTORY_H_
#define CONTAINER_DIRECTORY_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "container/container_format.h"
#include "container/free_space.h"
#include "container/page_file.h"

namespace container {

// One directory entry, kept as its 512 stored bytes.
class TDirEntry {
 public:
  TDirEntry() { bytes_.fill(0); }
  uint8_t* Bytes() { return bytes_.data(); }
  const uint8_t* Bytes() const { return bytes_.data(); }

  int32_t FirstMapPageNo() const { return GetLeI32(At(kDeFirstMapPageOffset)); }
  void SetFirstMapPageNo(int32_t v) { PutLeI32(At(kDeFirstMapPageOffset), v); }
  int64_t Size() const { return GetLeI64(At(kDeSizeOffset)); }
  void SetSize(int64_t v) { PutLeI64(At(kDeSizeOffset), v); }
  int64_t CreationTime() const { return GetLeI64(At(kDeCreationTimeOffset)); }
  void SetCreationTime(int64_t v) { PutLeI64(At(kDeCreationTimeOffset), v); }
  int64_t LastWriteTime() const { return GetLeI64(At(kDeLastWriteTimeOffset)); }
  void SetLastWriteTime(int64_t v) { PutLeI64(At(kDeLastWriteTimeOffset), v); }
  int64_t LastUsedTime() const { return GetLeI64(At(kDeLastUsedTimeOffset)); }
  void SetLastUsedTime(int64_t v) { PutLeI64(At(kDeLastUsedTimeOffset), v); }
  uint32_t Attributes() const { return GetLe32(At(kDeAttributesOffset)); }
  void SetAttributes(uint32_t v) { PutLe32(At(kDeAttributesOffset), v); }
  int32_t ParentID() const { return GetLeI32(At(kDeParentIdOffset)); }
  void SetParentID(int32_t v) { PutLeI32(At(kDeParentIdOffset), v); }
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

// One result of FindFirst.
struct TSearchRec {
  int32_t entry_no = -1;
  uint32_t attr = 0;
  int64_t size = 0;
  std::string name;
  int64_t last_write_time = 0;
};

// The entries and their two orderings.
class TDIRArray {
 public:
  int32_t ItemCount() const { return static_cast<int32_t>(items_.size()); }
  int32_t LiveCount() const { return static_cast<int32_t>(name_index_.size()); }
  void Add(const TDirEntry& entry);
  void UpdateItem(const TDirEntry& entry, int32_t item_no);
  const TDirEntry& ReadItem(int32_t item_no) const;
  void Clear();
  // FindPath: -1 root, -2 empty/malformed, -3 a part not found.
  int32_t FindPath(std::string_view path, int32_t start_folder) const;
  std::string GetPath(int32_t entry_no) const;
  // Entry numbers of the live children of folder whose names match mask and
  // whose attributes share no bit with exclude_attr.
  std::vector<int32_t> Children(int32_t folder, std::string_view mask,
                                uint32_t exclude_attr) const;
  const std::vector<int32_t>& NameIndex() const { return name_index_; }
  const std::vector<int32_t>& ParentIndex() const { return parent_index_; }

 private:
  size_t NameInsertPos(const std::string& name) const;
  size_t ParentInsertPos(int32_t parent) const;
  void Insert(int32_t item_no);
  void Remove(int32_t item_no, const TDirEntry& old);

  std::vector<TDirEntry> items_;
  std::vector<std::string> names_;  // cached names of items_
  std::vector<int32_t> name_index_;
  std::vector<int32_t> parent_index_;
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
  // FindFirst: 0 with rec filled, -2 folder not found, -5 no match.
  int32_t FindFirst(std::string_view pattern, uint32_t attr,
                    TSearchRec* rec) const;
  int32_t LastError() const { return last_error_; }

 private:
  void WriteEntryPage(int32_t entry_no, const char* load_msg,
                      const char* save_msg, bool read_header);
  bool IsBelow(int32_t folder, int32_t ancestor) const;

  TPageFileManager* pf_;
  TFreeSpaceManager* fsm_;
  int32_t entries_per_page_;
  int32_t dir_page_bytes_;
  TDIRArray array_;
  std::vector<int32_t> dir_pages_;
  std::vector<int32_t> open_counts_;
  int32_t current_ = -1;
  std::string current_path_ = "\\";
  int32_t last_error_ = 0;
};

}  // namespace container

#endif  // CONTAINER_DIRECTORY_H_
