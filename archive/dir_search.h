// Wildcard directory search over the Env: TSearchData enumerates one folder,
// TDirSearch walks a path whose folder parts may hold wildcards (matched
// with IsMatch) and returns the files that match a mask, optionally
// recursing into subfolders (each folder is returned, with a trailing '/',
// before its content).
//
// Paths use the Env's '/' delimiter. A folder is listed in the Env's order
// (bytewise by name), after the entries "." and "..", which are passed
// over. At most 21 levels are open (the start folder and 20 below it);
// deeper folders are returned but not entered. Open levels are released by
// the destructor.
#ifndef ARCHIVE_DIR_SEARCH_H_
#define ARCHIVE_DIR_SEARCH_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/class_library/component.h"
#include "platform/os/env.h"

namespace archive {

class TSearchData : public platform::TObject {
 public:
  // Starts the listing of folder (a '/' is appended when missing).
  TSearchData(platform::Env& env, const std::string& folder,
              const std::string& pattern);

  struct TSearchRec {
    std::string Name;
    int64_t Size = 0;
    bool IsFolder = false;
  };

  // Advances only while FindResult is 0.
  void FindNext();

  const std::string& Folder() const { return folder_; }
  const std::string& Pattern() const { return pattern_; }
  // 0 while an entry is current; 18 (no more files) after the last one.
  int32_t FindResult() const { return find_result_; }
  const TSearchRec& SearchRec() const { return rec_; }
  bool NoHandle() const { return no_handle_; }

 private:
  void Load();

  platform::Env& env_;
  std::string folder_;
  std::string pattern_;
  std::vector<std::string> names_;
  size_t index_ = 0;
  int32_t find_result_ = 18;
  TSearchRec rec_;
  bool no_handle_ = false;
};

class TDirSearch : public platform::TObject {
 public:
  TDirSearch(platform::Env& env, const std::string& path, bool recurse,
             const std::string& file_mask);

  // The next match: name receives a full path (folder + name), or an empty
  // text when the search is over; for a file, size receives its size.
  void Next(int64_t& size, std::string& name);

  static constexpr int kMaxLevels = 21;
  int32_t WildDirCount() const {
    return static_cast<int32_t>(wild_dirs_.size());
  }

 private:
  platform::Env& env_;
  std::vector<std::unique_ptr<TSearchData>> levels_;
  std::string file_mask_;
  bool recurse_;
  std::vector<std::string> wild_dirs_;
  int32_t pattern_index_ = -1;
};

}  // namespace archive

#endif  // ARCHIVE_DIR_SEARCH_H_
