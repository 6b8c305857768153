// Free-space maps of a container: PFS pages (one bit per page, 1 = free),
// GAM pages (one bit per extent, 1 = wholly free) and SGAM pages (one bit per
// extent, 1 = mixed extent with a free page). Hands out pages near a hint,
// grows the file by whole extents, takes pages back and cuts the file when
// its last pages become free. Bitmaps in memory are the truth; changed
// bitmap pages are written at the end of each GetPages and FreePages, in an
// order that leaves, when a write fails part way, pages and extents marked
// taken on disk, never a taken page or extent marked free: GetPages writes
// GAM and SGAM pages first, then PFS pages; FreePages writes PFS pages
// first, then SGAM and GAM pages.
//
// Failures raise platform::Exception with the texts of container_messages.h
// (inconsistent geometry, unreadable or unwritable bitmap pages). Running out
// of room is GetPages returning False (also when the volume's free space
// cannot hold the missing pages); the in-memory maps are then as before the
// call.
//
// Cost: beside the bitmaps, indexes of the extents marked free, of those
// marked free or mixed, and of the pages in use are kept in step with every
// bit changed, so the first-fit search for an extent to take pages from and
// the search for the highest page in use each take steps that grow with the
// logarithm of the container's size, not a walk of the bitmap from its
// start; what a call changes is noted, so a failed call is undone by
// changing those bits back, not by copying the bitmaps first.
#ifndef CONTAINER_FREE_SPACE_H_
#define CONTAINER_FREE_SPACE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "container/internal/bit_index.h"
#include "container/page_file.h"

namespace container {

class TFreeSpaceManager {
 public:
  // Computes the geometry, checks it against the header and loads every
  // bitmap page. Bitmap page numbers outside the file raise the load
  // messages.
  explicit TFreeSpaceManager(TPageFileManager* page_file);

  // Fills pages with count page numbers in the order taken. False only when
  // the file could not be grown.
  bool GetPages(int32_t count, int32_t hint_page, std::vector<int32_t>& pages,
                bool uniform);
  // One GetPages call's arguments.
  struct TPageRequest {
    int32_t count;
    int32_t hint_page;
    bool uniform;
    std::vector<int32_t>* pages;
  };
  // Takes the pages of each request in turn, exactly as one GetPages call
  // per request would, but writes each changed bitmap page once, after the
  // last request. False (or raised) when a request cannot be met: the
  // requests before it keep their pages, written as their own calls would
  // have written them, and it and the later ones take none.
  bool GetPages(const std::vector<TPageRequest>& requests);
  // Gives the listed pages back (sorted in place, descending). Numbers
  // outside the managed pages are skipped.
  void FreePages(std::vector<int32_t>& pages);

  // True when pages of page_size bytes in extents of extent_page_count pages
  // can be managed: every PFS page covers whole extents, every GAM boundary
  // is a PFS boundary, and an extent is no larger than the bitmap bytes of a
  // page (what an opened header may state).
  static bool GeometryServable(int32_t page_size, int32_t extent_page_count);
  // The message for a geometry that cannot be served.
  static std::string GeometryMessage(int32_t page_size,
                                     int32_t extent_page_count);

  static bool GetBit(const std::vector<uint8_t>& bitmap, int64_t index);
  static void SetBit(std::vector<uint8_t>& bitmap, int64_t index, bool value);

  // True when page_no is a managed page marked in use.
  bool PageInUse(int32_t page_no) const;

  int64_t ExtentCount() const { return extent_count_; }
  int64_t FreeExtentCount() const { return free_extent_count_; }
  int64_t MixedExtentCount() const { return mixed_extent_count_; }
  int32_t ExtentsPerPFSPage() const { return x_; }
  int32_t ExtentsPerGAMPage() const { return g_; }
  const std::vector<int32_t>& PFSPageMap() const { return pfs_map_; }
  const std::vector<int32_t>& GAMPageMap() const { return gam_map_; }
  bool GAMBit(int64_t extent) const { return GetBit(gam_, extent); }
  bool SGAMBit(int64_t extent) const { return GetBit(sgam_, extent); }
  bool PFSBit(int64_t relative_page) const {
    return GetBit(pfs_, relative_page);
  }

 private:
  // What a GetPages or FreePages call may change, as it was before: the
  // sizes of what only grows, the counts, and (in undo_ from undo_size on)
  // each bit changed.
  struct State {
    size_t pfs_maps, gam_maps, pfs_bytes, gam_bytes;
    int64_t extent_count, free_extent_count, mixed_extent_count;
    int32_t pfs_page_count, gam_page_count, page_count;
    size_t undo_size;
  };
  // The state at the start of a call (the changes noted before are
  // forgotten), or, with keep_undo, within one (they are kept).
  State Save(bool keep_undo = false);
  void Restore(const State& s);
  enum class Bitmap : uint8_t { kPFS, kGAM, kSGAM };
  struct Undo {
    Bitmap bitmap;
    bool old;
    int64_t index;
  };
  // Changes one bit and the indexes that depend on it, noting the old
  // value; indexes outside the bitmap are ignored (as SetBit does).
  void Change(Bitmap bitmap, int64_t index, bool value);
  void SetPFS(int64_t r, bool v) { Change(Bitmap::kPFS, r, v); }
  void SetGAM(int64_t x, bool v) { Change(Bitmap::kGAM, x, v); }
  void SetSGAM(int64_t x, bool v) { Change(Bitmap::kSGAM, x, v); }
  // Builds the indexes from the bitmaps.
  void IndexBitmaps();
  // Takes the pages of one request, noting the bitmap pages it changes.
  bool GetPagesInner(int32_t count, int32_t hint_page,
                     std::vector<int32_t>& pages, bool uniform,
                     std::vector<uint8_t>& pfs_dirty,
                     std::vector<uint8_t>& gam_dirty);
  // Grows the bitmaps by extents (with the bitmap pages they need) until
  // they hold pages_needed free pages; returns the extents added, or -1
  // when the page numbers would overflow.
  int64_t AddExtents(int64_t pages_needed, bool uniform,
                     std::vector<uint8_t>& pfs_dirty,
                     std::vector<uint8_t>& gam_dirty);
  void LoadPFS();
  void LoadGAM();
  void SavePFS(const std::vector<uint8_t>& dirty);
  // Which page of each dirty GAM/SGAM pair is written first: taking pages
  // clears the free mark (GAM) first, giving them back clears the mixed mark
  // (SGAM) first, so that no extent is ever marked both free and mixed.
  enum class GAMOrder { kGAMFirst, kSGAMFirst };
  void SaveGAM(const std::vector<uint8_t>& dirty, GAMOrder order);

  TPageFileManager* pf_;
  int32_t e_;          // pages per extent
  int32_t pfs_bytes_;  // bytes written per PFS page
  int32_t x_;          // extents per PFS page
  int32_t gam_bytes_;  // bytes written per GAM/SGAM page
  int32_t g_;          // extents per GAM page
  std::vector<int32_t> pfs_map_, gam_map_;
  std::vector<uint8_t> pfs_, gam_, sgam_;
  internal::BitIndex free_extents_;  // GAM bits
  internal::BitIndex open_extents_;  // GAM or SGAM bits
  internal::BitIndex used_pages_;    // PFS bits clear
  std::vector<Undo> undo_;
  TPageRecord page_;  // the page SavePFS and SaveGAM build, memory kept
  int64_t extent_count_ = 0;
  int64_t free_extent_count_ = 0;
  int64_t mixed_extent_count_ = 0;
};

}  // namespace container

#endif  // CONTAINER_FREE_SPACE_H_
