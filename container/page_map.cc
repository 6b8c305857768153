#include "container/page_map.h"

#include <algorithm>
#include <limits>
#include <set>
#include <string_view>

#include "container/container_messages.h"
#include "platform/base/errors.h"
#include "platform/base/little_endian.h"

namespace container {
namespace {

int64_t CeilDiv(int64_t a, int64_t b) { return a <= 0 ? 0 : (a + b - 1) / b; }

}  // namespace

TUserFilePageMapManager::TUserFilePageMapManager(TPageFileManager* page_file,
                                                 TFreeSpaceManager* free_space)
    : pf_(page_file), fsm_(free_space), m_(page_file->PageDataSize() / 4) {}

int64_t TUserFilePageMapManager::PageCountOf(int64_t size) const {
  return CeilDiv(size, pf_->PageDataSize());
}

const TUserFilePageMapManager::Maps& TUserFilePageMapManager::GetMaps(
    const TDirEntry& file) {
  const int32_t first = file.FirstMapPageNo();
  if (first == -1) throw platform::Exception(msg::kGetMapsInvalid);
  auto it = cache_.find(first);
  const Maps* cached = it == cache_.end() ? nullptr : &it->second;
  if (cached == nullptr) {
    Maps maps;
    const int64_t pages = PageCountOf(file.Size());
    const int64_t map_count = CeilDiv(pages, m_);
    const int32_t page_count = pf_->Header().PageCount();
    if (map_count == 0) {
      maps.map_pages.push_back(first);
    } else {
      TPageRecord& rec = page_;
      ResetPageBuffer(rec, pf_->PageDataSize());
      std::set<int32_t> seen;
      int32_t page = first;
      for (int64_t i = 0; i < map_count; ++i) {
        if (page < kFirstDataPage || page >= page_count ||
            !seen.insert(page).second) {
          throw platform::Exception(msg::kGetMapsChain);
        }
        if (!pf_->ReadPage(rec, page, false, "", -1)) {
          throw platform::Exception(msg::kGetMapsRead);
        }
        maps.map_pages.push_back(page);
        for (int32_t k = 0;
             k < m_ && static_cast<int64_t>(maps.data_pages.size()) < pages;
             ++k) {
          const int32_t data_page =
              platform::LoadLeI32(rec.data.data() + 4 * k);
          if (data_page < kFirstDataPage || data_page >= page_count) {
            throw platform::Exception(msg::kGetMapsChain);
          }
          maps.data_pages.push_back(data_page);
        }
        if (static_cast<int64_t>(maps.data_pages.size()) < pages) {
          if (rec.next_page == -1) {
            throw platform::Exception(msg::kGetMapsChain);
          }
          page = rec.next_page;
        }
      }
    }
    cached = &Remember(first, std::move(maps));
  }
  // The cached lists must describe this file: a map list that starts at its
  // first map page and a data list covering its size (two entries sharing a
  // first map page, as only a damaged container has, fail here).
  if (cached->map_pages.empty()) {
    throw platform::Exception(msg::kGetMapsNoMapList);
  }
  if (static_cast<int64_t>(cached->data_pages.size()) <
      PageCountOf(file.Size())) {
    throw platform::Exception(msg::kGetMapsNoDataList);
  }
  if (cached->map_pages[0] != first) {
    throw platform::Exception(msg::kGetMapsFirstMismatch);
  }
  return *cached;
}

TUserFilePageMapManager::Maps& TUserFilePageMapManager::Remember(int32_t first,
                                                                 Maps maps) {
  // The entry stored last is never the one dropped: the lists of a file
  // that just grew live only here until its directory entry records the
  // new size.
  if (cache_.size() >= kCacheLimit && cache_.count(first) == 0) cache_.clear();
  Maps& slot = cache_[first];
  slot = std::move(maps);
  return slot;
}

void TUserFilePageMapManager::FillMapPage(size_t i, const Maps& maps,
                                          TPageRecord& rec) const {
  rec.page_type = static_cast<uint8_t>(PageType::kFileMap);
  rec.next_page = i + 1 < maps.map_pages.size() ? maps.map_pages[i + 1] : -1;
  for (size_t k = 0; k < static_cast<size_t>(m_); ++k) {
    const size_t index = i * m_ + k;
    if (index >= maps.data_pages.size()) break;
    platform::StoreLeI32(rec.data.data() + 4 * k, maps.data_pages[index]);
  }
}

bool TUserFilePageMapManager::WriteMaps(size_t from, size_t count,
                                        const Maps& maps) {
  TPageRecord& rec = page_;
  for (size_t i = from; i < from + count && i < maps.map_pages.size(); ++i) {
    ResetPageBuffer(rec, pf_->PageDataSize());
    FillMapPage(i, maps, rec);
    if (!pf_->WritePage(rec, maps.map_pages[i], "", -1)) {
      last_error_ = pf_->LastError();
      return false;
    }
  }
  return true;
}

bool TUserFilePageMapManager::AppendPages(TDirEntry& file, int32_t count,
                                          bool zero_fill,
                                          const TNewPageWriter* writer) {
  if (count <= 0) throw platform::Exception(msg::kAppendPagesCount);
  last_error_ = 0;
  const bool had_map = file.FirstMapPageNo() != -1;
  Maps work;
  size_t old_maps = 0;
  size_t old_data = 0;
  std::vector<int32_t> new_maps;
  std::vector<int32_t> new_data;
  size_t write_from = 0;
  // The map pages first, then the data pages, taken in one call so that
  // each changed bitmap page is written once.
  std::vector<TFreeSpaceManager::TPageRequest> requests;
  if (!had_map) {
    requests.push_back({static_cast<int32_t>(CeilDiv(count, m_)),
                        kFirstDataPage, false, &new_maps});
  } else {
    work = GetMaps(file);
    old_maps = work.map_pages.size();
    old_data = work.data_pages.size();
    const int64_t extra = CeilDiv(static_cast<int64_t>(old_data) + count, m_) -
                          static_cast<int64_t>(old_maps);
    write_from = old_maps - 1;
    if (extra > 0) {
      requests.push_back({static_cast<int32_t>(extra),
                          work.map_pages.back() + 1, false, &new_maps});
    }
  }
  const int32_t hint =
      work.data_pages.empty() ? kFirstDataPage : work.data_pages.back() + 1;
  const bool uniform =
      pf_->Header().ExtentPageCount() < static_cast<int64_t>(old_data) + count;
  requests.push_back({count, hint, uniform, &new_data});
  auto give_back = [&] {
    std::vector<int32_t> pages = new_data;
    pages.insert(pages.end(), new_maps.begin(), new_maps.end());
    if (!pages.empty()) fsm_->FreePages(pages);
  };
  if (!fsm_->GetPages(requests)) {
    // The map pages may have been taken before the data pages could not.
    give_back();
    last_error_ = -17;
    return false;
  }
  work.map_pages.insert(work.map_pages.end(), new_maps.begin(), new_maps.end());
  work.data_pages.insert(work.data_pages.end(), new_data.begin(),
                         new_data.end());
  // The pages this growth writes (its new data pages when zero-filled, and
  // the map pages from the old last one on), in the order of the file, so
  // that pages that follow one another go out in one write. None of them
  // is read before the file's entry records the growth (the old last map
  // page's new numbers and link lie behind the file's size), so their order
  // among themselves does not matter.
  struct PageToWrite {
    int32_t page;
    bool map;
    size_t index;  // in new_data, or in work.map_pages
  };
  std::vector<PageToWrite> order;
  if (zero_fill) {
    for (size_t k = 0; k < new_data.size(); ++k) {
      order.push_back({new_data[k], false, k});
    }
  }
  for (size_t i = write_from; i < work.map_pages.size(); ++i) {
    order.push_back({work.map_pages[i], true, i});
  }
  std::sort(order.begin(), order.end(),
            [](const PageToWrite& a, const PageToWrite& b) {
              return a.page < b.page;
            });
  TPageWriteRun run(*pf_);
  TPageRecord& rec = page_;
  bool written = true;
  for (const PageToWrite& p : order) {
    ResetPageBuffer(rec, pf_->PageDataSize());
    if (p.map) {
      FillMapPage(p.index, work, rec);
      written = run.Add(rec, p.page, "", -1);
    } else {
      // Zeros under a plain data page header, or what the writer puts there.
      const int64_t index = static_cast<int64_t>(old_data + p.index);
      rec.page_type = static_cast<uint8_t>(PageType::kFileData);
      std::string_view key;
      if (writer != nullptr && index >= writer->first &&
          index <= writer->last) {
        writer->fill(index, rec);
        key = writer->key;
      }
      written = run.Add(rec, p.page, key, -1);
    }
    if (!written) break;
  }
  if (!written || !run.Flush()) {
    last_error_ = pf_->LastError();
    give_back();
    // Some of the pages may have been written; none is read before the
    // entry records the growth, and their numbers are given back.
    return false;
  }
  if (!had_map) file.SetFirstMapPageNo(work.map_pages[0]);
  Remember(file.FirstMapPageNo(), std::move(work));
  return true;
}

bool TUserFilePageMapManager::DeletePagesFromEOF(TDirEntry& file,
                                                 int32_t count) {
  last_error_ = 0;
  if (file.FirstMapPageNo() == -1) {
    throw platform::Exception(msg::kDeleteNoMap);
  }
  Maps work = GetMaps(file);
  const size_t drop =
      std::min(static_cast<size_t>(std::max(count, 0)), work.data_pages.size());
  const size_t keep_data = work.data_pages.size() - drop;
  const size_t keep_maps = static_cast<size_t>(CeilDiv(keep_data, m_));
  std::vector<int32_t> freed(work.data_pages.begin() + keep_data,
                             work.data_pages.end());
  if (keep_maps < work.map_pages.size()) {
    freed.insert(freed.end(), work.map_pages.begin() + keep_maps,
                 work.map_pages.end());
  }
  work.data_pages.resize(keep_data);
  work.map_pages.resize(std::min(keep_maps, work.map_pages.size()));
  const int32_t first = file.FirstMapPageNo();
  bool written = true;
  if (keep_maps == 0) {
    cache_.erase(first);
    file.SetFirstMapPageNo(-1);
  } else {
    // End the chain before its pages are given back. Should the write
    // fail, the page keeps its old numbers and link; the kept numbers are
    // the same and the file's size stops the chain before the rest, so the
    // pages are still given back, and the failure is reported.
    written = WriteMaps(keep_maps - 1, 1, work);
    Remember(first, std::move(work));
  }
  fsm_->FreePages(freed);
  return written;
}

bool TUserFilePageMapManager::SetFileSize(TDirEntry& file, bool zero_fill,
                                          int64_t new_size,
                                          const TNewPageWriter* writer) {
  last_error_ = 0;
  if (new_size < 0) new_size = 0;
  const int64_t need = PageCountOf(new_size);
  auto grow = [&](int64_t pages) {
    if (pages > std::numeric_limits<int32_t>::max()) {
      last_error_ = -17;
      return false;
    }
    return AppendPages(file, static_cast<int32_t>(pages), zero_fill, writer);
  };
  if (file.FirstMapPageNo() == -1) {
    if (need == 0) return true;
    return grow(need);
  }
  const int64_t have = static_cast<int64_t>(GetMaps(file).data_pages.size());
  if (new_size == file.Size()) return true;
  if (new_size < file.Size()) {
    if (have > need) {
      return DeletePagesFromEOF(file, static_cast<int32_t>(have - need));
    }
    return true;
  }
  if (need > have) return grow(need - have);
  return true;
}

bool TUserFilePageMapManager::GetPagesForRange(TDirEntry& file, bool grow,
                                               std::vector<int32_t>& pages,
                                               int64_t count, int64_t position,
                                               size_t* zero_filled,
                                               const TNewPageWriter* writer) {
  if (position < 0) position = 0;
  if (count < 0) count = 0;
  if (count > std::numeric_limits<int64_t>::max() - position) return false;
  const int64_t end = position + count;
  bool result = true;
  int64_t had = 0;  // data pages before any growth
  if (file.FirstMapPageNo() == -1) {
    if (grow) result = SetFileSize(file, true, end, writer);
  } else {
    had = static_cast<int64_t>(GetMaps(file).data_pages.size());
    if (end > file.Size() && grow) {
      result = SetFileSize(file, true, end, writer);
    }
  }
  if (!result) return false;
  pages.clear();
  if (zero_filled != nullptr) *zero_filled = 0;
  if (file.FirstMapPageNo() == -1) return true;
  const Maps& maps = GetMaps(file);
  const int64_t d = pf_->PageDataSize();
  const int64_t first = position / d;
  for (int64_t i = first;
       i <= end / d && i < static_cast<int64_t>(maps.data_pages.size()); ++i) {
    pages.push_back(maps.data_pages[static_cast<size_t>(i)]);
  }
  if (zero_filled != nullptr) {
    *zero_filled = static_cast<size_t>(std::clamp<int64_t>(
        had - first, 0, static_cast<int64_t>(pages.size())));
  }
  return true;
}
}  // namespace container
