#include "container/directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "container/collation.h"
#include "container/container_file_system.h"
#include "container/internal/container_test_support.h"
#include "platform/base/errors.h"
#include "testing/byte_builder.h"
#include "testing/matchers.h"
#include "testing/memory_env.h"

namespace container {
namespace {

using test_support::ByteBuilder;

TEST(MatchMask, Cases) {
  struct Case {
    const char* name;
    const char* mask;
    bool ignore_case;
    bool match;
  };
  const Case cases[] = {
      {"anything", "*.*", false, true},
      {"abc", "a*", true, true},
      {"Abc", "a*", true, true},
      {"Abc", "a*", false, false},
      {"a", "a*?", true, false},
      {"ab", "a*?", true, true},
      {"abc", "a*?", true, true},
      {"abc", "a?c", false, true},
      {"ab", "abc", false, false},
      {"abc", "ab", false, false},
      {"[", "{", true, true},
      {"@", "`", true, false},
      {"x.tab", "*.tab", true, true},
      {"x.tab", "*.TAB", true, true},
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab",
       "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*c", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " ~ " + c.mask);
    EXPECT_EQ(MatchMask(c.name, c.mask, c.ignore_case), c.match);
  }
}

TEST(SplitPath, Cases) {
  struct Case {
    const char* path;
    bool split;
    const char* folder;
    const char* name;
  };
  const Case cases[] = {
      {"\\a", true, "\\", "a"}, {"a\\b\\c", true, "a\\b", "c"},
      {"a/b/", true, "a", "b"}, {"abc", false, "", ""},
      {"a\\", false, "", ""},   {"", false, "", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string folder, name;
    ASSERT_EQ(SplitPath(c.path, &folder, &name), c.split);
    if (c.split) {
      EXPECT_EQ(folder, c.folder);
      EXPECT_EQ(name, c.name);
    }
  }
}

TEST(DirArray, ParentLoopsAndBadItems) {
  TDIRArray array;
  TDirEntry a;
  a.SetName("a");
  a.SetParentID(1);
  TDirEntry b;
  b.SetName("b");
  b.SetParentID(0);  // a and b are each other's parent
  array.Add(a);
  array.Add(b);
  // The path of an entry in a loop goes round it once.
  EXPECT_EQ(array.GetPath(0), "\\b\\a");
  EXPECT_EQ(array.GetPath(1), "\\a\\b");
  EXPECT_EQ(array.FindPath("\\a", -1), -3);
  EXPECT_EQ(array.FindPath("x", 5), -2);
  EXPECT_THROW_MESSAGE(array.ReadItem(2), platform::Exception,
                       "TDIRArray.ReadItem - invalid itemNo = 2");
  EXPECT_THROW_MESSAGE(array.UpdateItem(a, -1), platform::Exception,
                       "TDIRArray.UpdateItem - invalid itemNo = -1");
  TDirEntry c;
  c.SetName("c");
  c.SetParentID(77);  // a parent beyond the entries
  array.Add(c);
  EXPECT_EQ(array.FindPath("..", 2), -3);
  EXPECT_EQ(array.GetPath(2), "\\c");
  TDirEntry f;
  f.SetName("f");
  f.SetParentID(0);  // below the loop
  array.Add(f);
  EXPECT_EQ(array.GetPath(3), "\\b\\a\\f");
}

TEST(NowAsFileTime, EvenLocalSecondsInUtc) {
  test_support::MemoryEnv env;
  const int64_t t = NowAsFileTime(&env);
  EXPECT_GT(t, int64_t{116444736000000000});  // after 1970
  EXPECT_EQ((t / 10000000 + env.LocalUtcOffsetSeconds(0)) % 2, 0);
}

// A hand-built container of 544-byte pages (data area 512 bytes, extents
// of 8 pages): page 1 PFS, 2 GAM, 3 SGAM, 4 directory, 5 map of the one
// file, 6 its data page; pages 7 and 8 free.
std::string HandBuiltImage() {
  ByteBuilder b;
  // Page 0: the header (checksum patched below), then padding.
  b.Hex("41 4E 41 4E 09 0A 1F 15  # signature")
      .U32(0)           // checksum
      .U32(0x3F8E147B)  // version
      .I32(7)           // user version
      .Zeros(208)
      .U8(0)     // encrypted
      .U8(0)     // default compression
      .I32(544)  // page size
      .I32(8)    // extent page count
      .I32(1)    // first data page
      .I32(1)    // GAM pages
      .I32(1)    // PFS pages
      .I32(9)    // page count
      .Zeros(172)
      .I32(1)  // directory pages
      .I32(4)  // first directory page
      .I32(1)  // directory entries
      .Zeros(544 - 438);
  auto page_header = [&](int32_t next, uint8_t type) {
    b.I32(next).U32(0).U8(type).U8(0).U8(0).Zeros(21);
  };
  // Page 1, PFS: relative pages 0-5 in use, 6 and 7 free, later ones free.
  page_header(-1, 4);
  b.Hex("C0").Fill(511, 0xFF);
  // Page 2, GAM: extent 0 not wholly free.
  page_header(-1, 2);
  b.Hex("FE").Fill(511, 0xFF);
  // Page 3, SGAM: extent 0 mixed.
  page_header(-1, 3);
  b.Hex("01").Zeros(511);
  // Page 4, directory: one entry.
  page_header(-1, 1);
  b.I32(5)        // first map page
      .I64(5)     // size
      .Zeros(24)  // three times
      .U32(0)     // attributes
      .I32(-1)    // parent: root
      .Zeros(4)
      .Zeros(172)  // password record
      .Hex("00 00 00 00  # folder, deleted, password, reserved")
      .Fixed("HELLO.TXT", 260)
      .Zeros(28);
  // Page 5, map: one data page.
  page_header(-1, 5);
  b.I32(6).Zeros(508);
  // Page 6, data.
  page_header(-1, 6);
  b.String("hello").Zeros(507);
  std::string image = b.Build();
  TContainerHeader h;
  std::copy(image.begin(), image.begin() + kContainerHeaderSize, h.Bytes());
  h.UpdateChecksum();
  std::copy(h.Bytes(), h.Bytes() + kContainerHeaderSize, image.begin());
  return image;
}

TEST(HandBuiltContainer, ReadsAndGrows) {
  test_support::MemoryEnv env;
  ASSERT_TRUE(env.CreateDirectories("/d").ok());
  test_util::PutImage(&env, "/d/c", HandBuiltImage());
  {
    TContainerFileSystem fs(&env, "/d/c", kModeReadWrite);
    EXPECT_EQ(fs.GetUserVersion(), 7);
    const int32_t h = fs.FileOpen("\\hello.txt", kModeRead);
    ASSERT_GE(h, 0);
    char buf[16] = {};
    EXPECT_EQ(fs.FileRead(h, buf, 16), 5);
    EXPECT_EQ(std::string(buf, 5), "hello");
    fs.FileClose(h);
    EXPECT_EQ(fs.FreeSpace().MixedExtentCount(), 1);
    // One entry per directory page: the new entry takes page 7 for a
    // directory page, page 8 for its map and a new extent for its data.
    const int32_t g = fs.FileOpen("second", kModeCreate);
    ASSERT_EQ(fs.FileWrite(g, "x", 1), 1);
    fs.FileClose(g);
    const TDirEntry& e = fs.Directory().ReadItem(1);
    EXPECT_EQ(fs.Directory().DirPages(), (std::vector<int32_t>{4, 7}));
    EXPECT_EQ(e.FirstMapPageNo(), 8);
    EXPECT_EQ(fs.PageMaps().GetMaps(e).data_pages, (std::vector<int32_t>{9}));
  }
  TContainerFileSystem fs(&env, "/d/c", kModeRead);
  EXPECT_TRUE(fs.FileExists("second"));
  EXPECT_TRUE(fs.FileExists("HELLO.TXT"));
}

TEST(HandBuiltContainer, DirectoryPageOutsideFileIsAnError) {
  test_support::MemoryEnv env;
  ASSERT_TRUE(env.CreateDirectories("/d").ok());
  std::string image = HandBuiltImage();
  TContainerHeader h;
  std::copy(image.begin(), image.begin() + kContainerHeaderSize, h.Bytes());
  h.SetFirstDirPage(900);
  h.UpdateChecksum();
  std::copy(h.Bytes(), h.Bytes() + kContainerHeaderSize, image.begin());
  test_util::PutImage(&env, "/d/c", image);
  EXPECT_THROW_MESSAGE(TContainerFileSystem(&env, "/d/c", kModeRead),
                       platform::Exception,
                       "TDIRManager.Load - can not load page, pageNo = 900");
}

TEST(HandBuiltContainer, BitmapCorruptionGivesLoadErrors) {
  test_support::MemoryEnv env;
  ASSERT_TRUE(env.CreateDirectories("/d").ok());
  std::string image = HandBuiltImage();
  image.resize(2 * 544 + 100);  // the GAM page is cut short
  test_util::PutImage(&env, "/d/c", image);
  EXPECT_THROW_MESSAGE(
      TContainerFileSystem(&env, "/d/c", kModeRead), platform::Exception,
      "TFreeSpaceManager.LoadGAM - can not load page, pageNo = 2");
  image.resize(3 * 544 + 100);  // the SGAM page is cut short
  test_util::PutImage(&env, "/d/c", image);
  EXPECT_THROW_MESSAGE(
      TContainerFileSystem(&env, "/d/c", kModeRead), platform::Exception,
      "TFreeSpaceManager.LoadGAM - can not load SGAM page, pageNo = 2");
}

}  // namespace
}  // namespace container

namespace container {
namespace {

TDirEntry Entry(const std::string& name, int32_t parent, bool folder = false) {
  TDirEntry e;
  e.SetName(name);
  e.SetParentID(parent);
  e.SetFirstMapPageNo(-1);
  if (folder) {
    e.SetAttributes(kFolderAttribute);
    e.SetIsDirectory(true);
  }
  return e;
}

TEST(DirArray, SetSizeGrowsWithDeletedSlotsAndRefusesToCut) {
  TDIRArray array;
  array.Add(Entry("a", -1));
  array.Add(Entry("b", -1));
  array.SetSize(4);
  EXPECT_EQ(array.ItemCount(), 4);
  EXPECT_EQ(array.LiveCount(), 2);
  EXPECT_TRUE(array.ReadItem(3).Deleted());
  EXPECT_THROW_MESSAGE(
      array.SetSize(3), platform::Exception,
      "TDIRArray.SetSize - newSize < itemCount error.  newSize = 3 "
      "itemCount = 4");
  array.UpdateItem(Entry("c", -1), 2);  // a grown slot takes an entry
  EXPECT_EQ(array.FindPath("\\c", -1), 2);
  array.SetSize(0);
  EXPECT_EQ(array.ItemCount(), 0);
  EXPECT_EQ(array.LiveCount(), 0);
  EXPECT_EQ(array.FindPath("\\a", -1), -3);
}

TEST(DirArray, SearchByNameAndByParent) {
  TDIRArray array;
  // Names collate without regard to letter case; 0 and 2 share a name.
  array.Add(Entry("Beta", -1));   // 0
  array.Add(Entry("alpha", 0));   // 1
  array.Add(Entry("beta", 0));    // 2
  array.Add(Entry("gamma", -1));  // 3
  const std::vector<int32_t>& by_name = array.NameIndex();
  const std::vector<int32_t>& by_parent = array.ParentIndex();
  ASSERT_EQ(by_name.size(), 4u);
  struct Case {
    const char* name;
    int32_t parent;
    bool by_name;
    bool for_insert;
    bool first_of_run;
    int32_t expect;  // position, or -1
  };
  const Case cases[] = {
      {"ALPHA", 0, true, false, false, 0},
      {"beta", 0, true, false, true, 1},  // first of the two betas
      {"beta", 0, true, true, false, 3},  // behind both
      {"aaa", 0, true, true, false, 0},
      {"zeta", 0, true, true, false, 4},
      {"delta", 0, true, false, false, -1},
      {"", -1, false, false, true, 0},  // the root's children first
      {"", 0, false, false, true, 2},
      {"", 0, false, true, false, 4},
      {"", 5, false, false, false, -1},
      {"", -2, false, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.parent));
    const int32_t at = array.Search(Entry(c.name, c.parent), c.by_name,
                                    c.for_insert, c.first_of_run);
    EXPECT_EQ(at, c.expect);
  }
  EXPECT_EQ(array.ReadItem(by_name[1]).Name().size(), 4u);
  EXPECT_EQ(array.ReadItem(by_parent[0]).ParentID(), -1);
  EXPECT_EQ(array.ReadItem(by_parent[3]).ParentID(), 0);
}

// FindFirst lists the matching children in a find handle and fills the
// whole search record from the first; FindClose frees the handle for the
// next search.
TEST(DirArray, FindFirstFillsTheSearchRecord) {
  test_support::MemoryEnv env;
  env.SetLocalUtcOffsetSeconds(8 * 3600);
  TDIRArray array(&env);
  array.Add(Entry("data", -1, true));  // 0
  TDirEntry f = Entry("Report.tab", 0);
  f.SetSize((int64_t{3} << 32) + 0x12345);
  // 2026-12-14 14:45:15.5 UTC as a FILETIME (22:45:15 at UTC+8).
  const int64_t written =
      (int64_t{1797259515} + 11644473600) * 10000000 + 5000000;
  f.SetLastWriteTime(written);
  f.SetCreationTime(written - 10000000);
  f.SetLastUsedTime(written + 10000000);
  array.Add(f);                      // 1
  array.Add(Entry("other.txt", 0));  // 2
  array.Add(Entry("sub", 0, true));  // 3

  TSearchRec rec;
  ASSERT_EQ(array.FindFirst("\\data\\*.TAB", 0, -1, rec), 0);
  EXPECT_EQ(rec.Name, "Report.tab");
  EXPECT_EQ(rec.Size, 0x12345);
  EXPECT_EQ(rec.Attr, 0);
  EXPECT_EQ(rec.ExcludeAttr, 0x1E);
  // 2026-12-14 22:45:14 local: date (46 << 9 | 12 << 5 | 14), time
  // (22 << 11 | 45 << 5 | 15 / 2).
  EXPECT_EQ(static_cast<uint32_t>(rec.Time),
            (46u << 9 | 12u << 5 | 14u) << 16 | (22u << 11 | 45u << 5 | 7u));
  EXPECT_EQ(rec.FindData.dwFileAttributes, 0u);
  EXPECT_EQ(rec.FindData.nFileSizeHigh, 3u);
  EXPECT_EQ(rec.FindData.nFileSizeLow, 0x12345u);
  EXPECT_EQ(rec.FindData.ftLastWriteTime, written);
  EXPECT_EQ(rec.FindData.ftCreationTime, written - 10000000);
  EXPECT_EQ(rec.FindData.ftLastAccessTime, written + 10000000);
  EXPECT_EQ(rec.FindData.cFileName, "Report.tab");
  const int32_t first_handle = rec.FindHandle;
  EXPECT_GE(first_handle, 0);
  EXPECT_EQ(array.OpenFindHandles(), 1);

  // A second search holds a second handle; folders only with 10h.
  TSearchRec folders;
  ASSERT_EQ(array.FindFirst("s*", kFolderAttribute, 0, folders), 0);
  EXPECT_EQ(folders.Name, "sub");
  EXPECT_EQ(folders.Attr, static_cast<int32_t>(kFolderAttribute));
  EXPECT_NE(folders.FindHandle, first_handle);
  EXPECT_EQ(array.OpenFindHandles(), 2);
  TSearchRec none;
  EXPECT_EQ(array.FindFirst("s*", 0, 0, none), -5);  // folders excluded
  EXPECT_EQ(array.FindFirst("\\nope\\*.*", 0, -1, none), -2);
  EXPECT_EQ(none.FindHandle, -1);
  EXPECT_EQ(array.OpenFindHandles(), 2);

  array.FindClose(rec);
  EXPECT_EQ(rec.FindHandle, -1);
  EXPECT_EQ(array.OpenFindHandles(), 1);
  array.FindClose(rec);  // twice is harmless
  TSearchRec again;
  ASSERT_EQ(array.FindFirst("*.*", 0, 0, again), 0);
  EXPECT_EQ(again.FindHandle, first_handle);  // the freed slot is reused
  array.FindClose(again);
  array.FindClose(folders);
  EXPECT_EQ(array.OpenFindHandles(), 0);
}

// A mask without wildcards is looked up by its folded form, not by walking
// the folder: the first match is still the first child, in listing order,
// that the mask matches. Bytes 32 apart match when their AND is at least
// 65, which ties A0h to C0h and C0h to E0h but not A0h to E0h.
TEST(DirArray, PlainMaskFindsTheFirstMatchInListingOrder) {
  TDIRArray array;
  const char* const kNames[] = {"\xA0", "q[", "\xE0", "Q{", "q{",
                                "\xC0", "ab", "AB",   "@",  "`"};
  for (const char* name : kNames) array.Add(Entry(name, -1, name[0] == 'Q'));
  array.Add(Entry("ab", 0));  // another folder
  // Opened (rewritten), an entry moves behind its equals in the listing.
  array.UpdateItem(array.ReadItem(1), 1);
  for (const char* mask : {"\xA0", "\xC0", "\xE0", "q[", "Q[", "q{", "AB", "aB",
                           "@", "`", "b", "ab\x01"}) {
    SCOPED_TRACE(mask);
    std::vector<int32_t> matches;
    for (const int32_t item : array.ParentIndex()) {
      const TDirEntry& e = array.ReadItem(item);
      if (e.ParentID() == -1 && MatchMask(e.Name(), mask, true)) {
        matches.push_back(item);
      }
    }
    for (const uint32_t attr : {0u, kFolderAttribute}) {
      TSearchRec rec;
      const int32_t r = array.FindFirst(mask, attr, -1, rec);
      // Folders are listed only when asked for.
      int32_t first = -1;
      for (const int32_t item : matches) {
        if (attr != 0 || !array.ReadItem(item).IsDirectory()) {
          first = item;
          break;
        }
      }
      if (first < 0) {
        EXPECT_EQ(r, -5);
      } else {
        ASSERT_EQ(r, 0);
        EXPECT_EQ(rec.Name, array.ReadItem(first).Name());
      }
      array.FindClose(rec);
    }
  }
}

// Lookups by name and plain-mask searches, each right after the change
// before it, agree with a scan of the entries: the first placed live entry
// of that name (collated) in the folder, the first placed match.
TEST(DirArray, LookupsAgreeWithAScanThroughChanges) {
  const char* const kNames[] = {"a", "A", "b", "ab", "AB", "\xE0", "\xC0", "c"};
  const int32_t kFolders[] = {-1, 0, 1};
  std::mt19937 rng(2024);
  auto pick = [&](auto& list) {
    return list[rng() % (sizeof(list) / sizeof(list[0]))];
  };
  TDIRArray array;
  std::vector<uint64_t> placed;  // when each live item was last placed
  uint64_t clock = 0;
  auto start = [&] {
    array.SetSize(0);
    placed.clear();
    array.Add(Entry("d0", -1, true));
    array.Add(Entry("d1", 0, true));
    placed = {++clock, ++clock};
  };
  auto live = [&](int32_t i) { return !array.ReadItem(i).Deleted(); };
  auto expected_child = [&](int32_t folder, const std::string& name) {
    int32_t best = -3;
    for (int32_t i = 0; i < array.ItemCount(); ++i) {
      const TDirEntry& e = array.ReadItem(i);
      if (live(i) && e.ParentID() == folder &&
          CompareTextCollated(e.Name().c_str(), name.c_str()) == 0 &&
          (best < 0 || placed[i] < placed[best])) {
        best = i;
      }
    }
    return best;
  };
  auto check_child = [&](int32_t folder, const std::string& name) {
    EXPECT_EQ(array.FindChild(folder, name), expected_child(folder, name))
        << folder << " " << name;
  };
  auto check_mask = [&](int32_t folder, const std::string& mask) {
    int32_t best = -1;
    for (int32_t i = 0; i < array.ItemCount(); ++i) {
      if (live(i) && array.ReadItem(i).ParentID() == folder &&
          MatchMask(array.ReadItem(i).Name(), mask, true) &&
          (best < 0 || placed[i] < placed[best])) {
        best = i;
      }
    }
    const std::string pattern =
        folder == -1 ? "\\" + mask : array.GetPath(folder) + "\\" + mask;
    TSearchRec rec;
    const int32_t r = array.FindFirst(pattern, kFolderAttribute, -1, rec);
    if (best < 0) {
      EXPECT_EQ(r, -5) << pattern;
    } else {
      ASSERT_EQ(r, 0) << pattern;
      EXPECT_EQ(rec.Name, array.ReadItem(best).Name()) << pattern;
    }
    array.FindClose(rec);
  };
  start();
  for (int step = 0; step < 4000; ++step) {
    const int32_t folder = pick(kFolders);
    const std::string name = pick(kNames);
    const int32_t item =
        2 + static_cast<int32_t>(rng() % std::max(1, array.ItemCount() - 2));
    switch (rng() % 8) {
      case 0:
        check_child(folder, name);
        check_child(folder, name);
        break;
      case 1:
      case 2: {  // looked up, then placed there (as a create does)
        check_child(folder, name);
        TDirEntry e = Entry(name, folder);
        e.SetDeleted(rng() % 8 == 0);
        array.Add(e);
        placed.push_back(e.Deleted() ? 0 : ++clock);
        check_child(folder, name);
        break;
      }
      case 3:  // moved, renamed, deleted or brought back
        if (item < array.ItemCount()) {
          check_child(array.ReadItem(item).ParentID(),
                      array.ReadItem(item).Name());
          TDirEntry e = Entry(name, folder);
          e.SetDeleted(rng() % 3 == 0);
          array.UpdateItem(e, item);
          placed[item] = e.Deleted() ? 0 : ++clock;
        }
        break;
      case 4:  // rewritten as it stands (an open)
        if (item < array.ItemCount() && live(item)) {
          check_child(array.ReadItem(item).ParentID(),
                      array.ReadItem(item).Name());
          array.UpdateItem(array.ReadItem(item), item);
          placed[item] = ++clock;
        }
        break;
      case 5:
        check_mask(folder, name);
        break;
      case 6:
        check_mask(folder, "*");
        break;
      default:
        if (rng() % 50 == 0) start();
        break;
    }
    if (HasFailure()) FAIL() << "step " << step;
  }
}

}  // namespace
}  // namespace container
