/*
 * Tracks which pages and extents of the container file are free, using three bitmaps read from
 * bitmap pages in the file. PFS has one bit per page (set means free), GAM one bit per extent (set
 * means wholly free) and SGAM one bit per extent (set means mixed, shared by small requests). The
 * constructor checks the geometry, loads all three bitmaps and builds search indexes over them.
 * GetPages and FreePages change bits through Change, which notes each old value so Restore can
 * undo a failed operation, and then write only the bitmap pages they touched. When no room is
 * left, AddExtents grows the bitmaps, placing each new bitmap page at the start of the extent it
 * begins, and the file is extended to match.
 */
#include "container/free_space.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <limits>
#include <string>

#include "container/container_messages.h"
#include "platform/base/errors.h"

namespace container {
namespace {

// Builds the exception text as the message followed by the number in decimal.
[[noreturn]] void Raise(const char* text, int64_t number) {
  throw platform::Exception(text + std::to_string(number));
}

// Largest page number a 32-bit page field can hold; growth checks do their page arithmetic in 64
// bits and compare against it before narrowing.
constexpr int64_t kMaxPageNo = std::numeric_limits<int32_t>::max();

}  // namespace

// Bit 0 of byte 0 is index 0. An index outside the bitmap reads as clear, so a missing PFS bit
// counts as a page in use and a missing GAM bit as an extent not free.
bool TFreeSpaceManager::GetBit(const std::vector<uint8_t>& bitmap,
                               int64_t index) {
  if (index < 0 || static_cast<uint64_t>(index / 8) >= bitmap.size()) {
    return false;
  }
  return (bitmap[index / 8] >> (index % 8)) & 1;
}

// Out-of-range indexes are ignored rather than growing the bitmap; the vectors are resized first,
// as AddExtents does.
void TFreeSpaceManager::SetBit(std::vector<uint8_t>& bitmap, int64_t index,
                               bool value) {
  if (index < 0 || static_cast<uint64_t>(index / 8) >= bitmap.size()) return;
  const uint8_t mask = static_cast<uint8_t>(1u << (index % 8));
  if (value) {
    bitmap[index / 8] |= mask;
  } else {
    bitmap[index / 8] &= static_cast<uint8_t>(~mask);
  }
}

namespace {

// pfs_bytes is how much of the data area a PFS page uses, x the extents one PFS page covers,
// gam_bytes the bytes per GAM or SGAM page, g the extents one GAM page covers.
struct Geometry {
  int32_t pfs_bytes, x, gam_bytes, g;
};

// The data area is the page less its 32-byte header. For 544-byte pages and 8-page extents: bits =
// 4096, pfs_bits = 4096, pfs_bytes = 512, x = 512 extents, gam_bits = 4096, gam_bytes = 512, g =
// 4096 extents.
Geometry ComputeGeometry(int32_t page_size, int32_t extent_page_count) {
  const int64_t bits = int64_t{page_size - 32} * 8;
  const int32_t e = extent_page_count;
  Geometry r{};
  const int64_t pfs_bits = bits - bits % e;
  r.pfs_bytes = static_cast<int32_t>(pfs_bits / 8);
  r.x = static_cast<int32_t>((pfs_bits - pfs_bits % 8) / e);
  // GAM bits are rounded down to a multiple of x so that a GAM page's span ends where a PFS page's
  // span ends; an x of 0 gives an empty GAM.
  const int64_t gam_bits = r.x > 0 ? bits - bits % r.x : 0;
  r.gam_bytes = static_cast<int32_t>(gam_bits / 8);
  r.g = static_cast<int32_t>(gam_bits - gam_bits % 8);
  return r;
}

}  // namespace

// Rejects layouts the byte-wise load and save cannot handle. Example: 44-byte pages (96 bits) with
// 5-page extents give pfs_bits 95, pfs_bytes 11 and x 17, but 17 * 5 = 85 is not 88, so the layout
// is refused.
bool TFreeSpaceManager::GeometryServable(int32_t page_size,
                                         int32_t extent_page_count) {
  if (page_size <= 32 || extent_page_count <= 0) return false;
  if (extent_page_count > page_size - 32) return false;
  const Geometry r = ComputeGeometry(page_size, extent_page_count);
  // The bitmaps are read and written assuming each PFS page covers exactly
  // its bytes and every GAM boundary is a PFS boundary.
  return r.x > 0 &&
         int64_t{r.x} * extent_page_count == int64_t{r.pfs_bytes} * 8 &&
         r.g > 0 && r.g % r.x == 0;
}

std::string TFreeSpaceManager::GeometryMessage(int32_t page_size,
                                               int32_t extent_page_count) {
  return msg::kGeometryHead + std::to_string(page_size) + msg::kGeometryMid +
         std::to_string(extent_page_count) + msg::kGeometryTail;
}

// Fails with the geometry message before any page is read, and also when the header's PFS or GAM
// page counts cannot cover every extent. Pages past the last whole extent are not counted: with 9
// pages, first data page 1 and 8-page extents there is (9 - 1) / 8 = 1 extent.
TFreeSpaceManager::TFreeSpaceManager(TPageFileManager* page_file)
    : pf_(page_file) {
  const TContainerHeader& h = pf_->Header();
  e_ = h.ExtentPageCount();
  if (!GeometryServable(h.PageSize(), e_)) {
    throw platform::Exception(GeometryMessage(h.PageSize(), e_));
  }
  const Geometry r = ComputeGeometry(h.PageSize(), e_);
  pfs_bytes_ = r.pfs_bytes;
  x_ = r.x;
  gam_bytes_ = r.gam_bytes;
  g_ = r.g;
  extent_count_ = (int64_t{h.PageCount()} - h.FirstDataPage()) / e_;
  if (int64_t{h.PFSPageCount()} * x_ < extent_count_) {
    throw platform::Exception(msg::kPFSGeometry);
  }
  if (int64_t{h.GAMPageCount()} * g_ < extent_count_) {
    throw platform::Exception(msg::kGAMGeometry);
  }
  LoadPFS();
  LoadGAM();
  // Counts come only from extents below extent_count_; padding bits on the last bitmap page are
  // left out of the counts but stay in the indexes.
  for (int64_t x = 0; x < extent_count_; ++x) {
    if (GetBit(gam_, x)) ++free_extent_count_;
    if (GetBit(sgam_, x)) ++mixed_extent_count_;
  }
  IndexBitmaps();
}

// Rebuilds all three indexes from scratch: used_pages_ holds pages in use (PFS inverted),
// free_extents_ the wholly free extents, and open_extents_ the extents that are free or mixed,
// where a mixed request may find pages.
void TFreeSpaceManager::IndexBitmaps() {
  used_pages_.Assign(pfs_, /*invert=*/true);
  free_extents_.Assign(gam_, /*invert=*/false);
  std::vector<uint8_t> open = gam_;
  for (size_t i = 0; i < open.size() && i < sgam_.size(); ++i) {
    open[i] |= sgam_[i];
  }
  open_extents_.Assign(open, /*invert=*/false);
}

// Every bit change goes through here so the indexes stay in step. A real change notes the old
// value in undo_ for Restore; an unchanged or out-of-range bit leaves undo_ untouched.
void TFreeSpaceManager::Change(Bitmap bitmap, int64_t index, bool value) {
  std::vector<uint8_t>& bits = bitmap == Bitmap::kPFS   ? pfs_
                               : bitmap == Bitmap::kGAM ? gam_
                                                        : sgam_;
  if (index < 0 || static_cast<uint64_t>(index / 8) >= bits.size()) return;
  const bool old = GetBit(bits, index);
  if (old == value) return;
  undo_.push_back(Undo{bitmap, old, index});
  SetBit(bits, index, value);
  if (bitmap == Bitmap::kPFS) {
    used_pages_.Set(index, !value);
    return;
  }
  if (bitmap == Bitmap::kGAM) free_extents_.Set(index, value);
  // Recomputed from both bitmaps, because clearing one of GAM or SGAM leaves the extent open while
  // the other is still set.
  open_extents_.Set(index, GetBit(gam_, index) || GetBit(sgam_, index));
}

void TFreeSpaceManager::LoadPFS() {
  const TContainerHeader& h = pf_->Header();
  TPageRecord rec = NewPageBuffer(pfs_bytes_);
  for (int64_t k = 0; k < h.PFSPageCount(); ++k) {
    // PFS page k sits at the first page of the span it covers, x_ * e_ pages apart starting at
    // page 1; only pfs_bytes_ of its data area are kept.
    const int64_t page = 1 + k * x_ * e_;
    if (page > kMaxPageNo || page >= h.PageCount() ||
        !pf_->ReadPage(rec, static_cast<int32_t>(page), false, "",
                       pfs_bytes_)) {
      Raise(msg::kLoadPFS, page);
    }
    pfs_.insert(pfs_.end(), rec.data.begin(), rec.data.begin() + pfs_bytes_);
    pfs_map_.push_back(static_cast<int32_t>(page));
  }
}

void TFreeSpaceManager::LoadGAM() {
  const TContainerHeader& h = pf_->Header();
  TPageRecord rec = NewPageBuffer(gam_bytes_);
  for (int64_t k = 0; k < h.GAMPageCount(); ++k) {
    // GAM page k is at page 2 plus k spans of g_ * e_ pages, with its SGAM page right behind it;
    // the lower limit keeps page + 1 within int32.
    const int64_t page = 2 + k * g_ * e_;
    if (page > kMaxPageNo - 1 || page >= h.PageCount() ||
        !pf_->ReadPage(rec, static_cast<int32_t>(page), false, "",
                       gam_bytes_)) {
      Raise(msg::kLoadGAM, page);
    }
    gam_.insert(gam_.end(), rec.data.begin(), rec.data.begin() + gam_bytes_);
    if (page + 1 >= h.PageCount() ||
        !pf_->ReadPage(rec, static_cast<int32_t>(page + 1), false, "",
                       gam_bytes_)) {
      // An SGAM failure is reported with the GAM page's number, as the load-error test expects.
      Raise(msg::kLoadSGAM, page);
    }
    sgam_.insert(sgam_.end(), rec.data.begin(), rec.data.begin() + gam_bytes_);
    gam_map_.push_back(static_cast<int32_t>(page));
  }
}

// dirty holds one flag per PFS page in pfs_map_ order; on a size mismatch nothing is written.
void TFreeSpaceManager::SavePFS(const std::vector<uint8_t>& dirty) {
  if (dirty.size() != pfs_map_.size()) {
    throw platform::Exception(msg::kSavePFSCount);
  }
  TPageRecord& rec = page_;
  ReusePageBuffer(rec, pfs_bytes_);  // each page gets the bitmap's bytes
  rec.page_type = static_cast<uint8_t>(PageType::kPFS);
  for (size_t k = 0; k < dirty.size(); ++k) {
    if (!dirty[k]) continue;
    std::copy_n(pfs_.begin() + k * pfs_bytes_, pfs_bytes_, rec.data.begin());
    if (!pf_->WritePage(rec, pfs_map_[k], "", pfs_bytes_)) {
      Raise(msg::kSavePFS, pfs_map_[k]);
    }
  }
}

// order decides which page of a GAM/SGAM pair is written first: GetPages writes GAM first,
// FreePages SGAM first.
void TFreeSpaceManager::SaveGAM(const std::vector<uint8_t>& dirty,
                                GAMOrder order) {
  if (dirty.size() != gam_map_.size()) {
    throw platform::Exception(msg::kSaveGAMCount);
  }
  TPageRecord& rec = page_;
  ReusePageBuffer(rec, gam_bytes_);
  // A GAM page and its SGAM page follow one another: written in that order
  // they go out in one write.
  TPageWriteRun run(*pf_);
  // After a failed Add or Flush the run names the page that failed. A failure on the GAM page
  // gives the GAM message, any other the SGAM message, both with the GAM page's number.
  auto raise_failed = [&](size_t k) {
    Raise(run.FailedPage() == gam_map_[k] ? msg::kSaveGAM : msg::kSaveSGAM,
          gam_map_[k]);
  };
  auto save = [&](size_t k, bool sgam) {
    rec.page_type =
        static_cast<uint8_t>(sgam ? PageType::kSGAM : PageType::kGAM);
    const std::vector<uint8_t>& bits = sgam ? sgam_ : gam_;
    std::copy_n(bits.begin() + k * gam_bytes_, gam_bytes_, rec.data.begin());
    if (!run.Add(rec, gam_map_[k] + (sgam ? 1 : 0), "", gam_bytes_)) {
      raise_failed(k);
    }
  };
  for (size_t k = 0; k < dirty.size(); ++k) {
    if (!dirty[k]) continue;
    const bool sgam_first = order == GAMOrder::kSGAMFirst;
    save(k, sgam_first);
    save(k, !sgam_first);
    // Each dirty pair is flushed before the next one, so a failure stops with the earlier pairs
    // already written.
    if (!run.Flush()) raise_failed(k);
  }
}

// Pages before the first data page, past the file or past the PFS bitmap report not in use;
// otherwise a clear PFS bit means in use.
bool TFreeSpaceManager::PageInUse(int32_t page_no) const {
  if (page_no < kFirstDataPage || page_no >= pf_->Header().PageCount()) {
    return false;
  }
  const int64_t r = page_no - kFirstDataPage;
  if (static_cast<uint64_t>(r / 8) >= pfs_.size()) return false;
  return !GetBit(pfs_, r);
}

// Snapshot for Restore. Without keep_undo the undo list restarts, so this snapshot is the earliest
// point Restore can return to; GetPages passes keep_undo for the per-request snapshots nested
// inside its batch snapshot.
TFreeSpaceManager::State TFreeSpaceManager::Save(bool keep_undo) {
  if (!keep_undo) undo_.clear();
  const TContainerHeader& h = pf_->Header();
  return State{pfs_map_.size(),     gam_map_.size(),  pfs_.size(),
               gam_.size(),         extent_count_,    free_extent_count_,
               mixed_extent_count_, h.PFSPageCount(), h.GAMPageCount(),
               h.PageCount(),       undo_.size()};
}

void TFreeSpaceManager::Restore(const State& s) {
  // The bits changed since s, back to front (each change back is noted
  // too, behind them, and dropped with them), then what grew cut back; the
  // changes noted before s stay noted.
  for (size_t i = undo_.size(); i-- > s.undo_size;) {
    const Undo u = undo_[i];
    Change(u.bitmap, u.index, u.old);
  }
  undo_.resize(s.undo_size);
  // Only AddExtents makes the bitmaps grow, so a size difference means extents were added. Their
  // bytes are cut off and the indexes rebuilt, since Change cannot shrink them.
  if (pfs_.size() != s.pfs_bytes || gam_.size() != s.gam_bytes) {
    pfs_.resize(s.pfs_bytes);
    gam_.resize(s.gam_bytes);
    sgam_.resize(s.gam_bytes);
    IndexBitmaps();
  }
  pfs_map_.resize(s.pfs_maps);
  gam_map_.resize(s.gam_maps);
  extent_count_ = s.extent_count;
  free_extent_count_ = s.free_extent_count;
  mixed_extent_count_ = s.mixed_extent_count;
  TContainerHeader& h = pf_->Header();
  const bool changed = h.PFSPageCount() != s.pfs_page_count ||
                       h.GAMPageCount() != s.gam_page_count ||
                       h.PageCount() != s.page_count;
  h.SetPFSPageCount(s.pfs_page_count);
  h.SetGAMPageCount(s.gam_page_count);
  h.SetPageCount(s.page_count);
  // The header is written only when its counts differ, so a failed request that never grew the
  // file writes nothing.
  if (changed) {
    try {
      pf_->SaveHeader();
    } catch (const platform::Exception&) {
      // The header on disk may claim the grown file; its pages stay unused.
    }
  }
}

// Single-request form of the batch overload.
bool TFreeSpaceManager::GetPages(int32_t count, int32_t hint_page,
                                 std::vector<int32_t>& pages, bool uniform) {
  return GetPages({TPageRequest{count, hint_page, uniform, &pages}});
}

// Meets the requests in order with one batch of bitmap writes. If request k fails or throws, only
// its own changes are undone: requests 0 to k-1 keep their pages, their bitmap pages are written,
// and the call returns false or rethrows. If the final write fails, every request is undone.
bool TFreeSpaceManager::GetPages(const std::vector<TPageRequest>& requests) {
  for (const TPageRequest& r : requests) r.pages->clear();
  const State saved = Save();
  // One flag per bitmap page; AddExtents appends a flag for each page it adds.
  std::vector<uint8_t> pfs_dirty(pfs_map_.size(), 0);
  std::vector<uint8_t> gam_dirty(gam_map_.size(), 0);
  // Writes the changed bitmap pages; a failure undoes every request.
  auto save = [&] {
    try {
      SaveGAM(gam_dirty, GAMOrder::kGAMFirst);
      SavePFS(pfs_dirty);
    } catch (...) {
      for (const TPageRequest& r : requests) r.pages->clear();
      Restore(saved);
      throw;
    }
  };
  for (size_t k = 0; k < requests.size(); ++k) {
    const TPageRequest& r = requests[k];
    const State before = Save(/*keep_undo=*/true);
    // What the requests before this one marked (none for the first).
    const std::vector<uint8_t> pfs_before =
        k > 0 ? pfs_dirty : std::vector<uint8_t>();
    const std::vector<uint8_t> gam_before =
        k > 0 ? gam_dirty : std::vector<uint8_t>();
    std::exception_ptr raised;
    bool met = false;
    try {
      met = GetPagesInner(r.count, r.hint_page, *r.pages, r.uniform, pfs_dirty,
                          gam_dirty);
    } catch (...) {
      raised = std::current_exception();
    }
    if (met) continue;
    r.pages->clear();
    Restore(before);
    // The requests before keep their pages, written as their own calls
    // would have written them.
    if (k > 0) {
      // Restore(before) has cut pfs_map_ and gam_map_ back, so the flags are cut back with them to
      // pass the size checks in SavePFS and SaveGAM.
      pfs_dirty = pfs_before;
      gam_dirty = gam_before;
      save();
    }
    if (raised) std::rethrow_exception(raised);
    return false;
  }
  save();
  return true;
}

// Appends extents until their free pages cover pages_needed, returning how many were added, or -1
// if the next extent would pass kMaxPageNo. An extent that starts a PFS (or GAM) span first holds
// that bitmap page (and the GAM/SGAM pair). Example with 8-page extents: extent 512 starts the
// second PFS span, keeps 7 free pages and is marked mixed.
int64_t TFreeSpaceManager::AddExtents(int64_t pages_needed, bool uniform,
                                      std::vector<uint8_t>& pfs_dirty,
                                      std::vector<uint8_t>& gam_dirty) {
  TContainerHeader& h = pf_->Header();
  int64_t n = 0;
  int64_t p = 0;
  while (p < pages_needed) {
    const int64_t x = extent_count_ + n;
    if (1 + (x + 1) * e_ > kMaxPageNo) return -1;
    // Compared against the header's counts, which this loop raises, so each boundary adds its
    // bitmap page only once.
    const bool need_pfs = x == int64_t{x_} * h.PFSPageCount();
    const bool need_gam = x == int64_t{g_} * h.GAMPageCount();
    if (!need_pfs && !need_gam) {
      p += e_;
      ++free_extent_count_;
      ++n;
      continue;
    }
    // A GAM boundary is always a PFS boundary (checked at construction).
    h.SetPFSPageCount(h.PFSPageCount() + 1);
    // New bytes start as free for PFS and GAM and as not mixed for SGAM, so the extents they cover
    // need no further marking until used.
    pfs_.resize(pfs_.size() + pfs_bytes_, 0xFF);
    if (need_gam) {
      gam_.resize(gam_.size() + gam_bytes_, 0xFF);
      sgam_.resize(sgam_.size() + gam_bytes_, 0x00);
    }
    IndexBitmaps();  // once per bitmap page added
    const int64_t pfs_page =
        pfs_map_.empty() ? 1 : pfs_map_.back() + int64_t{x_} * e_;
    pfs_map_.push_back(static_cast<int32_t>(pfs_page));
    pfs_dirty.push_back(1);
    // Relative page x * e_ is the new PFS page itself, so it is marked in use.
    SetPFS(x * e_, false);
    int64_t f = 1;
    if (need_gam) {
      h.SetGAMPageCount(h.GAMPageCount() + 1);
      // The GAM and SGAM pages follow at relative pages +1 and +2.
      SetPFS(x * e_ + 1, false);
      SetPFS(x * e_ + 2, false);
      const int64_t gam_page =
          gam_map_.empty() ? 2 : gam_map_.back() + int64_t{g_} * e_;
      gam_map_.push_back(static_cast<int32_t>(gam_page));
      gam_dirty.push_back(1);
      f = 3;
    }
    // f pages hold bitmaps: extents they fill are marked full and a partly filled last one mixed.
    // With 8-page extents, f = 3 gives whole = 0 and g = 1; with 2-page extents it gives whole = 1
    // and g = 2.
    const int64_t whole = f / e_;
    const int64_t g = whole + (f % e_ != 0 ? 1 : 0);
    for (int64_t i = 0; i < whole; ++i) {
      SetGAM(x + i, false);
      SetSGAM(x + i, false);
    }
    if (f % e_ != 0) {
      const int64_t last = x + g - 1;
      ++mixed_extent_count_;
      SetSGAM(last, true);
      SetGAM(last, false);
      // Only a mixed request can use the rest of a mixed extent, so only such a request counts
      // those pages toward its need.
      if (!uniform) p += e_ - f % e_;
    }
    n += g;
  }
  extent_count_ += n;
  return n;
}

// Tries the hint's extent first, then searches by first fit from extent 0 through the index. If
// pages are still short, it grows the file by whole extents and searches again. Bitmap pages it
// touches are flagged for the caller to write. Returns false when the file cannot grow enough.
bool TFreeSpaceManager::GetPagesInner(int32_t count, int32_t hint_page,
                                      std::vector<int32_t>& pages, bool uniform,
                                      std::vector<uint8_t>& pfs_dirty,
                                      std::vector<uint8_t>& gam_dirty) {
  TContainerHeader& h = pf_->Header();
  const auto want = static_cast<size_t>(std::max(count, 0));
  auto mark_pfs = [&](int64_t r) {
    const size_t k = static_cast<size_t>(r / 8 / pfs_bytes_);
    if (k < pfs_dirty.size()) pfs_dirty[k] = 1;
  };
  auto mark_gam = [&](int64_t x) {
    const size_t k = static_cast<size_t>(x / 8 / gam_bytes_);
    if (k < gam_dirty.size()) gam_dirty[k] = 1;
  };

  // Takes the extent's free pages in page order. Taking its first page sets the extent's kind: a
  // uniform request marks it full, a mixed one marks it mixed. Taking its last page marks it full.
  // A uniform extent left part-used is then in neither index, so its remaining pages are reached
  // only through a hint into it.
  auto allocate_in_extent = [&](int64_t x) {
    for (int64_t r = x * e_; r < x * e_ + e_ && pages.size() < want; ++r) {
      if (!GetBit(pfs_, r)) continue;
      mark_pfs(r);
      SetPFS(r, false);
      pages.push_back(static_cast<int32_t>(r + kFirstDataPage));
      if (r == x * e_) {
        // Only a wholly free extent (GAM set, SGAM clear) was counted as free; the guard also
        // keeps the count from going below zero.
        if (free_extent_count_ > 0 && GetBit(gam_, x) && !GetBit(sgam_, x)) {
          --free_extent_count_;
        }
        if (uniform) {
          if (GetBit(sgam_, x)) --mixed_extent_count_;
          SetGAM(x, false);
          SetSGAM(x, false);
        } else {
          SetGAM(x, false);
          if (!GetBit(sgam_, x)) ++mixed_extent_count_;
          SetSGAM(x, true);
        }
        mark_gam(x);
      }
      if (r == x * e_ + e_ - 1) {
        if (GetBit(sgam_, x)) --mixed_extent_count_;
        SetGAM(x, false);
        SetSGAM(x, false);
        mark_gam(x);
      }
    }
  };

  // First fit by extent number from j: the next extent marked free (or,
  // for a mixed request, free or mixed) is found in the index.
  const internal::BitIndex& fits = uniform ? free_extents_ : open_extents_;
  auto scan = [&](int64_t& j) {
    while (j < extent_count_ && pages.size() < want) {
      const int64_t next = fits.NextSet(j, extent_count_);
      if (next < 0) {
        j = extent_count_;
        break;
      }
      allocate_in_extent(next);
      j = next + 1;
    }
  };

  // The hint's extent is tried whatever its marks; a hint before the first data page or past the
  // last extent is ignored.
  int64_t j = (int64_t{hint_page} - kFirstDataPage) / e_;
  if (hint_page >= kFirstDataPage && j < extent_count_) allocate_in_extent(j);
  j = 0;
  if ((uniform && free_extent_count_ > 0) ||
      (!uniform && (mixed_extent_count_ > 0 || free_extent_count_ > 0))) {
    scan(j);
  }
  if (pages.size() < want) {
    const int64_t missing = static_cast<int64_t>(want - pages.size());
    // No room is found before the maps grow: a request the volume cannot
    // hold fails at once instead of growing bitmaps for it first.
    if (missing > kMaxPageNo - h.PageCount() ||
        missing * h.PageSize() > pf_->GetFreeSpace()) {
      return false;
    }
    // In the hand-built test container, a new file's data page lands on page 9 this way: extent 1,
    // pages 9 to 16, is added as wholly free because it starts no bitmap span.
    const int64_t added = AddExtents(missing, uniform, pfs_dirty, gam_dirty);
    if (added < 0) return false;
    if (added == 0) throw platform::Exception(msg::kNoExtents);
    if (int64_t{h.PageCount()} + added * e_ > kMaxPageNo ||
        !pf_->AddPages(static_cast<int32_t>(added * e_))) {
      return false;
    }
    // j is where the first search stopped, at the old extent count (or 0 if that search did not
    // run), so this search covers the new extents.
    scan(j);
    if (pages.size() < want) throw platform::Exception(msg::kTooFewPages);
  }
  // Whichever path found the pages, the file is extended so that the highest one lies inside it.
  if (!pages.empty()) {
    const int32_t highest = *std::max_element(pages.begin(), pages.end());
    if (highest > h.PageCount() - 1 &&
        !pf_->AddPages(highest - h.PageCount() + 1)) {
      return false;
    }
  }
  return true;
}

// Marks the listed pages free, then every extent they leave wholly free, writes the changed bitmap
// pages, and trims the file when freed pages are at its end. pages is sorted in place, highest
// first; pages outside the data area or the file are skipped.
void TFreeSpaceManager::FreePages(std::vector<int32_t>& pages) {
  const State saved = Save();
  const TContainerHeader& h = pf_->Header();
  const int64_t bit_limit = static_cast<int64_t>(pfs_.size()) * 8;
  // Highest page in use before this call, taken from the used-page index and capped to both the
  // file and the bitmap.
  const int64_t highest = used_pages_.PrevSet(
      std::min<int64_t>(h.PageCount() - kFirstDataPage - 1, bit_limit - 1));
  const int64_t last_used = highest < 0 ? 0 : highest + kFirstDataPage;
  std::sort(pages.begin(), pages.end(), std::greater<int32_t>());
  int64_t limit = last_used;
  std::vector<uint8_t> pfs_dirty(pfs_map_.size(), 0);
  std::vector<uint8_t> gam_dirty(gam_map_.size(), 0);
  std::vector<int64_t> touched;
  for (const int32_t page : pages) {
    // limit walks down through a run of freed pages at the end of the file. Example: with last
    // used page 20, freeing 20, 19 and 15 takes limit to 19 and then 18; page 15 leaves it there,
    // so the file is cut to 19 pages (0 to 18).
    if (page >= limit) limit = int64_t{page} - 1;
    if (page >= h.PageCount() || page < kFirstDataPage) continue;
    const int64_t r = page - kFirstDataPage;
    if (r >= bit_limit) continue;
    SetPFS(r, true);
    const int64_t x = r / e_;
    // Sorted highest first, the pages of one extent are next to each other, so comparing with the
    // last entry lists each extent once.
    if (touched.empty() || touched.back() != x) touched.push_back(x);
    pfs_dirty[static_cast<size_t>(r / 8 / pfs_bytes_)] = 1;
  }
  for (const int64_t x : touched) {
    bool all_free = true;
    for (int64_t r = x * e_; r < x * e_ + e_; ++r) {
      if (!GetBit(pfs_, r)) {
        all_free = false;
        break;
      }
    }
    // An extent at or past extent_count_ (tail pages that do not form a whole extent) never gets a
    // GAM mark.
    if (!all_free || x >= extent_count_) continue;
    if (GetBit(gam_, x) && !GetBit(sgam_, x)) continue;  // already free
    if (GetBit(sgam_, x)) --mixed_extent_count_;
    SetGAM(x, true);
    SetSGAM(x, false);
    ++free_extent_count_;
    const size_t k = static_cast<size_t>(x / 8 / gam_bytes_);
    if (k < gam_dirty.size()) gam_dirty[k] = 1;
  }
  // Freed pages are marked free before their extents are: an extent is
  // marked wholly free (GAM) only once every page of it is free on disk and
  // its mixed mark (SGAM) is gone, so a write that fails part way leaves
  // free pages in an extent still marked taken (a leak), never an extent
  // marked free over pages in use.
  try {
    SavePFS(pfs_dirty);
    SaveGAM(gam_dirty, GAMOrder::kSGAMFirst);
  } catch (...) {
    // The pages stay taken in memory: a failed bitmap write must not let
    // them be handed out again while a file may still list them.
    Restore(saved);
    throw;
  }
  if (limit < last_used) {
    try {
      // Cuts the file just after page limit.
      pf_->File().SetSize((limit + 1) * h.PageSize());
    } catch (const platform::Exception&) {
      // The file keeps its length; the pages behind stay free.
    }
  }
}

}  // namespace container
