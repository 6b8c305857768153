// Test helper: checks the page bookkeeping and the directory of an open
// container against each other. Meant for a container just opened (the
// page-map cache then holds nothing that the directory does not say).
//
// Checked:
// - every page that something owns (bitmap, directory, map and data pages
//   of the files) lies inside the file, is owned once and is marked in use;
// - unless leaks are allowed, every page marked in use has an owner;
// - only a wholly free extent is marked free in the GAM bitmap, and, unless
//   leaks are allowed, every such extent is; a mixed extent (SGAM) is not
//   also marked free; the free and mixed extent counts match the bitmaps;
// - no two live entries of one folder have names equal under the
//   collation, and every live entry's parent is the root or a live folder.
// Returns the problems found, one per line; empty when consistent.
#ifndef CONTAINER_INTERNAL_CONTAINER_CHECK_TEST_SUPPORT_H_
#define CONTAINER_INTERNAL_CONTAINER_CHECK_TEST_SUPPORT_H_

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "container/collation.h"
#include "container/container_file_system.h"
#include "platform/base/errors.h"

namespace container::test_util {

inline std::string CheckContainer(TContainerFileSystem& fs,
                                  bool allow_leaks = false) {
  std::string problems;
  auto problem = [&](const std::string& text) { problems += text + "\n"; };
  const TContainerHeader& h = fs.PageFile().Header();
  const TFreeSpaceManager& fsm = fs.FreeSpace();
  const TDIRManager& dir = fs.Directory();
  const int32_t page_count = h.PageCount();
  const int32_t e = h.ExtentPageCount();
  std::map<int32_t, std::string> owner;
  auto own = [&](int32_t page, const std::string& who) {
    if (page < 1 || page >= page_count) {
      problem(who + ": page " + std::to_string(page) + " outside the file");
      return;
    }
    auto [it, fresh] = owner.emplace(page, who);
    if (!fresh) {
      problem("page " + std::to_string(page) + " used by " + it->second +
              " and by " + who);
    }
    if (!fsm.PageInUse(page)) {
      problem(who + ": page " + std::to_string(page) + " marked free");
    }
  };
  for (const int32_t p : fsm.PFSPageMap()) own(p, "PFS");
  for (const int32_t p : fsm.GAMPageMap()) {
    own(p, "GAM");
    own(p + 1, "SGAM");
  }
  for (const int32_t p : dir.DirPages()) own(p, "directory");
  const TDIRArray& items = dir.Array();
  for (int32_t i = 0; i < items.ItemCount(); ++i) {
    const TDirEntry& entry = items.ReadItem(i);
    if (entry.Deleted() || entry.FirstMapPageNo() == -1) continue;
    const std::string who =
        "entry " + std::to_string(i) + " \"" + entry.Name() + "\"";
    try {
      const auto& maps = fs.PageMaps().GetMaps(entry);
      for (const int32_t p : maps.map_pages) own(p, who + " map");
      for (const int32_t p : maps.data_pages) own(p, who + " data");
      if (static_cast<int64_t>(maps.data_pages.size()) !=
          fs.PageMaps().PageCountOf(entry.Size())) {
        problem(who + ": data pages do not match the size");
      }
    } catch (const platform::Exception& ex) {
      problem(who + ": " + ex.Message());
    }
  }
  const int64_t extents = fsm.ExtentCount();
  int64_t gam_set = 0;
  int64_t sgam_set = 0;
  for (int64_t x = 0; x < extents; ++x) {
    bool all_free = true;
    for (int64_t r = x * e; r < (x + 1) * e; ++r) {
      const int64_t page = r + 1;
      const bool free = fsm.PFSBit(r);
      all_free = all_free && free;
      if (!free && !allow_leaks && page < page_count &&
          owner.count(static_cast<int32_t>(page)) == 0) {
        problem("page " + std::to_string(page) + " in use by nothing");
      }
    }
    const bool gam = fsm.GAMBit(x);
    const bool sgam = fsm.SGAMBit(x);
    gam_set += gam;
    sgam_set += sgam;
    // A wholly free extent still marked taken is a leak (its pages are
    // found again only through a hint); marked free with a page in use, it
    // would be handed out twice.
    if (gam ? !all_free : all_free && !allow_leaks) {
      problem("extent " + std::to_string(x) + ": GAM bit " +
              std::to_string(gam) + " but " +
              (all_free ? "wholly free" : "pages in use"));
    }
    if (gam && sgam) {
      problem("extent " + std::to_string(x) + " both free and mixed");
    }
  }
  if (gam_set != fsm.FreeExtentCount()) problem("free extent count");
  if (sgam_set != fsm.MixedExtentCount()) problem("mixed extent count");
  // Names and parents.
  std::map<int32_t, std::vector<int32_t>> children;
  for (int32_t i = 0; i < items.ItemCount(); ++i) {
    const TDirEntry& entry = items.ReadItem(i);
    if (entry.Deleted()) continue;
    const int32_t parent = entry.ParentID();
    if (parent != -1 && (parent < 0 || parent >= items.ItemCount() ||
                         items.ReadItem(parent).Deleted() ||
                         !items.ReadItem(parent).IsDirectory())) {
      problem("entry " + std::to_string(i) + " \"" + entry.Name() +
              "\" has no live parent folder");
    }
    for (const int32_t other : children[parent]) {
      if (CompareTextCollated(items.ReadItem(other).Name().c_str(),
                              entry.Name().c_str()) == 0) {
        problem("entries " + std::to_string(other) + " and " +
                std::to_string(i) + " share the name \"" + entry.Name() + "\"");
      }
    }
    children[parent].push_back(i);
  }
  return problems;
}

}  // namespace container::test_util

#endif  // CONTAINER_INTERNAL_CONTAINER_CHECK_TEST_SUPPORT_H_
