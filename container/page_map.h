// File page maps: for each file of a container, the ordered list of its data
// pages kept in a chain of map pages (page type 5, (page_size - 32) / 4
// page numbers each) that starts at the entry's FirstMapPageNo. Reads the
// chains (with a cache of at most 100 files), grows files by allocating map
// and data pages, shrinks them from the end, and translates byte ranges into
// data pages.
//
// Failures: damaged chains raise platform::Exception with the texts of
// container_messages.h; no room is a False result with LastError() -17.
//
// Where this departs from the plain reading to keep data safe:
// - a map chain is followed only through unvisited page numbers inside the
//   file, and every data page number it lists must lie inside the file,
//   else "Invalid page No in map chain." is raised (no cycle, no wild read);
// - a growth that fails part way gives back the pages it took in the same
//   call and leaves the cached lists and FirstMapPageNo as they were;
// - new data pages are zero-filled before the map pages that list them are
//   written;
// - a failed map-page write while shrinking is reported (False and the
//   page code), not passed over.
#ifndef CONTAINER_PAGE_MAP_H_
#define CONTAINER_PAGE_MAP_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "container/directory.h"
#include "container/free_space.h"
#include "container/page_file.h"

namespace container {

// Fills, in place of the zeros a growth writes to its new data pages, the
// contents of those whose indexes in the file's data pages lie in
// [first, last]: fill(index, rec) is given a zeroed data page under a plain
// data page header and sets its bytes and header fields; the page is then
// written under key. A page a growth takes is thus written once, with the
// map pages that list it and before the entry that records the growth.
struct TNewPageWriter {
  int64_t first = 0;
  int64_t last = -1;
  std::string key;
  std::function<void(int64_t index, TPageRecord& rec)> fill;
};

class TUserFilePageMapManager {
 public:
  struct Maps {
    std::vector<int32_t> map_pages;
    std::vector<int32_t> data_pages;
  };

  TUserFilePageMapManager(TPageFileManager* page_file,
                          TFreeSpaceManager* free_space);

  int32_t MapEntriesPerPage() const { return m_; }
  int64_t PageCountOf(int64_t size) const;
  // The file's lists (owned by the cache; valid until the next call).
  // Besides the damaged-chain messages, raises the cache-invariant ones
  // when the cached lists do not fit the file: no map list ("Cannot find
  // UFPM page map"), a data list shorter than its size ("Cannot find user
  // file page map"), a map list not starting at its first map page
  // ("UFPMMap.Items[0] <> FirstMapPageNo").
  const Maps& GetMaps(const TDirEntry& file);
  // writer (optional): see TNewPageWriter.
  bool AppendPages(TDirEntry& file, int32_t count, bool zero_fill,
                   const TNewPageWriter* writer = nullptr);
  // Gives back the last count data pages and the map pages no longer
  // needed, after rewriting the last kept map page to end the chain. False
  // (LastError() the page code) when that write failed; the pages are given
  // back all the same (see page_map.cc).
  bool DeletePagesFromEOF(TDirEntry& file, int32_t count);
  // Grows or shrinks the file's pages to new_size. False with LastError():
  // -17 no room, or the page code of a failed map write.
  bool SetFileSize(TDirEntry& file, bool zero_fill, int64_t new_size,
                   const TNewPageWriter* writer = nullptr);
  // zero_filled (optional): set to the index in pages of the first page
  // this call added and zero-filled (pages.size() when it added none); the
  // pages from there on hold zeros under a plain data page header, or, with
  // a writer, what it wrote to those it covers.
  bool GetPagesForRange(TDirEntry& file, bool grow, std::vector<int32_t>& pages,
                        int64_t count, int64_t position,
                        size_t* zero_filled = nullptr,
                        const TNewPageWriter* writer = nullptr);
  int32_t LastError() const { return last_error_; }
  void ClearCache() { cache_.clear(); }
  // The most files whose lists the cache holds, and how many it holds now.
  static constexpr size_t kCacheLimit = 100;
  size_t CachedFileCount() const { return cache_.size(); }
  // The cached lists of the file whose chain starts at first, or nullptr
  // (tests).
  Maps* CachedMaps(int32_t first) {
    auto it = cache_.find(first);
    return it == cache_.end() ? nullptr : &it->second;
  }

 private:
  // Map page i of maps, on rec as ResetPageBuffer leaves it: its numbers
  // and its link to the next.
  void FillMapPage(size_t i, const Maps& maps, TPageRecord& rec) const;
  bool WriteMaps(size_t from, size_t count, const Maps& maps);
  // Stores the lists of the file whose chain starts at first. A new file
  // arriving at a full cache empties it first; the stored entry stays.
  Maps& Remember(int32_t first, Maps maps);

  TPageFileManager* pf_;
  TFreeSpaceManager* fsm_;
  int32_t m_;
  int32_t last_error_ = 0;
  std::map<int32_t, Maps> cache_;
  TPageRecord page_;  // the page AppendPages and WriteMaps build
};

}  // namespace container

#endif  // CONTAINER_PAGE_MAP_H_
