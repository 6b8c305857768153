#include "container/container_file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "container/container_messages.h"
#include "container/container_stream.h"
#include "container/internal/container_check_test_support.h"
#include "container/internal/container_test_support.h"
#include "platform/base/errors.h"
#include "platform/base/little_endian.h"
#include "platform/os/env.h"
#include "testing/fault_injection_env.h"
#include "testing/matchers.h"
#include "testing/memory_env.h"

namespace container {
namespace {

using test_support::FaultKind;
using test_util::Pattern;

class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(memory_.CreateDirectories("/d").ok()); }
  std::unique_ptr<TContainerFileSystem> Create(int32_t page_size = 4096) {
    return std::make_unique<TContainerFileSystem>(
        env(), "/d/c", kModeCreate, false, "", "", "", 0, page_size, 8, -1);
  }
  std::unique_ptr<TContainerFileSystem> Open(int32_t mode = kModeReadWrite) {
    return std::make_unique<TContainerFileSystem>(env(), "/d/c", mode);
  }
  platform::Env* env() { return &faults_; }
  void Write(TContainerFileSystem& fs, const std::string& name,
             const std::string& data) {
    ASSERT_EQ(test_util::WriteFile(fs, name, data),
              static_cast<int32_t>(data.size()));
  }
  std::string Read(TContainerFileSystem& fs, const std::string& name) {
    return test_util::ReadFile(fs, name);
  }
  test_support::MemoryEnv memory_;
  test_support::FaultInjectionEnv faults_{&memory_};
};

TEST_F(ContainerTest, FilesSurviveReopen) {
  const std::string big = Pattern(3 * 4064 + 17);
  {
    auto fs = Create();
    Write(*fs, "a.txt", big);
    Write(*fs, "\\empty", "");
    EXPECT_TRUE(fs->FileExists("A.TXT"));
  }
  auto fs = Open(kModeRead);
  EXPECT_EQ(Read(*fs, "a.txt"), big);
  EXPECT_EQ(Read(*fs, "empty"), "");
  EXPECT_FALSE(fs->FileExists("missing"));
}

// Adding small files reads nothing back from the container (what the
// directory pages' headers hold is known from memory) and writes each page
// once: a new data page with its bytes, a bitmap page once for the map and
// data pages taken together. Counted over enough files to add directory
// pages and cross extents. The writes per file are the directory page and
// the header for the new entry; the PFS page (and GAM and SGAM pages when
// an extent is first taken or filled), the data page, the map page and the
// directory page for its first write.
TEST_F(ContainerTest, AddingSmallFilesReadsNothingAndWritesEachPageOnce) {
  auto fs = Create();
  const std::string data = Pattern(200);
  constexpr int kFiles = 300;
  int64_t create_writes = 0;
  int64_t write_writes = 0;
  const int64_t reads = faults_.CallCount(FaultKind::kRead);
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    const int64_t writes = faults_.CallCount(FaultKind::kWrite);
    const int32_t h = fs->FileOpen("f" + std::to_string(i), kModeCreate);
    ASSERT_GE(h, 0);
    create_writes += faults_.CallCount(FaultKind::kWrite) - writes;
    const int64_t written = faults_.CallCount(FaultKind::kWrite);
    ASSERT_EQ(fs->FileWrite(h, data.data(), 200), 200);
    write_writes += faults_.CallCount(FaultKind::kWrite) - written;
    fs->FileClose(h);
  }
  EXPECT_EQ(faults_.CallCount(FaultKind::kRead), reads);
  // A new directory page adds its bitmap pages, the grown header and the
  // link from the page before.
  const auto dir_pages =
      static_cast<int64_t>(fs->Directory().DirPages().size());
  EXPECT_LE(create_writes, 2 * kFiles + 5 * dir_pages);
  // Three writes a file: its bitmap page, its map and data pages (which
  // follow one another: one write), its entry. A new extent adds the grown
  // header and its GAM and SGAM pages (one write), and may part a file's
  // two pages.
  const TContainerHeader& header = fs->PageFile().Header();
  const int64_t extents = header.PageCount() / header.ExtentPageCount() + 1;
  EXPECT_LE(write_writes, 3 * kFiles + 3 * extents);
  fs.reset();
  auto back = Open(kModeRead);
  EXPECT_EQ(Read(*back, "f" + std::to_string(kFiles - 1)), data);
  EXPECT_EQ(test_util::CheckContainer(*back, /*allow_leaks=*/false), "");
}

TEST_F(ContainerTest, SizesOfPagesAndMaps) {
  auto fs = Create();
  struct Case {
    int64_t size;
    size_t data_pages;
    size_t map_pages;
  };
  const Case cases[] = {{4064, 1, 1},
                        {4065, 2, 1},
                        {int64_t{1016} * 4064, 1016, 1},
                        {int64_t{1016} * 4064 + 1, 1017, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const int32_t h = fs->FileOpen("f", kModeCreate);
    ASSERT_EQ(fs->FileSetSize(h, c.size), c.size);
    TDirEntry e = fs->Directory().ReadItem(0);
    const auto& maps = fs->PageMaps().GetMaps(e);
    EXPECT_EQ(maps.data_pages.size(), c.data_pages);
    EXPECT_EQ(maps.map_pages.size(), c.map_pages);
    fs->FileClose(h);
  }
}

TEST_F(ContainerTest, ReadAndWriteAtEdges) {
  auto fs = Create();
  Write(*fs, "f", Pattern(5000));
  const int32_t h = fs->FileOpen("f", kModeReadWrite);
  char buf[16];
  fs->FileSeek(h, 2, -4);
  EXPECT_EQ(fs->FileRead(h, buf, 10), 4);
  EXPECT_EQ(fs->FileRead(h, buf, 10), 0);
  EXPECT_EQ(fs->FileSeek(h, 1, -100000), 0);  // negative becomes 0
  // Five bytes across the first page boundary.
  fs->FileSeek(h, 0, 4062);
  ASSERT_EQ(fs->FileWrite(h, "ABCDE", 5), 5);
  fs->FileSeek(h, 0, 4060);
  ASSERT_EQ(fs->FileRead(h, buf, 9), 9);
  std::string expect =
      Pattern(5000).substr(4060, 2) + "ABCDE" + Pattern(5000).substr(4067, 2);
  EXPECT_EQ(std::string(buf, 9), expect);
  fs->FileClose(h);
}

TEST_F(ContainerTest, SetSizeKeepsBytesOfTheLastPage) {
  auto fs = Create();
  Write(*fs, "f", Pattern(3000));
  const int32_t h = fs->FileOpen("f", kModeReadWrite);
  EXPECT_EQ(fs->FileSetSize(h, 1000), 1000);
  EXPECT_EQ(fs->FileSetSize(h, 3000), 3000);
  fs->FileClose(h);
  EXPECT_EQ(Read(*fs, "f"), Pattern(3000));
  const int32_t g = fs->FileOpen("f", kModeReadWrite);
  EXPECT_EQ(fs->FileSetSize(g, 10000), 10000);
  fs->FileClose(g);
  EXPECT_EQ(Read(*fs, "f"), Pattern(3000) + std::string(7000, '\0'));
  EXPECT_EQ(fs->FileSetSize(99, 1), -6);
}

TEST_F(ContainerTest, ShrinkToZeroGivesBackEveryPage) {
  auto fs = Create();
  Write(*fs, "f", Pattern(20000));
  const int32_t h = fs->FileOpen("f", kModeReadWrite);
  EXPECT_EQ(fs->FileSetSize(h, 0), 0);
  EXPECT_EQ(fs->Directory().ReadItem(0).FirstMapPageNo(), -1);
  for (int r = 4; r < 10; ++r) EXPECT_TRUE(fs->FreeSpace().PFSBit(r)) << r;
  ASSERT_EQ(fs->FileWrite(h, "xy", 2), 2);
  fs->FileClose(h);
  EXPECT_EQ(Read(*fs, "f"), "xy");
}

TEST_F(ContainerTest, DeletedSlotIsReused) {
  auto fs = Create();
  for (int i = 0; i < 10; ++i) Write(*fs, "f" + std::to_string(i), "data");
  EXPECT_TRUE(fs->DeleteFile("f3"));
  EXPECT_FALSE(fs->FileExists("f3"));
  EXPECT_EQ(fs->FileCreate("new"), 3);
  EXPECT_EQ(fs->PageFile().Header().DirItemCount(), 10);
  // The eighth entry started a second directory page.
  EXPECT_EQ(fs->Directory().DirPages().size(), 2u);
}

TEST_F(ContainerTest, OpenFilesAreProtected) {
  auto fs = Create();
  Write(*fs, "f", "keep");
  const int32_t h = fs->FileOpen("f", kModeRead);
  EXPECT_FALSE(fs->DeleteFile("f"));
  EXPECT_FALSE(fs->RenameFile("f", "g"));
  EXPECT_EQ(fs->FileOpen("f", kModeCreate), -1);
  EXPECT_EQ(fs->FileCreate("f"), -16);
  fs->FileClose(h);
  EXPECT_EQ(Read(*fs, "f"), "keep");
}

TEST_F(ContainerTest, FoldersAndPaths) {
  auto fs = Create();
  EXPECT_TRUE(fs->ForceDirectories("\\a\\b\\c"));
  EXPECT_TRUE(fs->DirectoryExists("/a/b"));
  EXPECT_TRUE(fs->DirectoryExists("\\A\\B\\C\\"));
  EXPECT_TRUE(fs->DirectoryExists("."));
  EXPECT_FALSE(fs->DirectoryExists("\\a\\x"));
  EXPECT_TRUE(fs->FileExists("\\a"));  // folders count
  EXPECT_EQ(fs->FileOpen("\\a", kModeRead), -1);
  EXPECT_TRUE(fs->SetCurrentDirectory("\\a\\b"));
  EXPECT_EQ(fs->GetCurrentDirectory(), "\\a\\b");
  Write(*fs, "x.txt", "in b");
  EXPECT_EQ(Read(*fs, "\\a\\b\\x.txt"), "in b");
  EXPECT_EQ(Read(*fs, "..\\b\\c\\..\\x.txt"), "in b");

  const TDIRManager& dir = fs->Directory();
  struct Case {
    const char* path;
    bool found;
    int32_t code;
  };
  const Case cases[] = {{"\\", false, -1},       {"/", false, -1},
                        {"", false, -2},         {"\\a\\\\b", false, -2},
                        {"\\..\\..", false, -1}, {".", false, -3},
                        {"\\a\\b\\", true, 0},   {"\\nope", false, -3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const int32_t r = dir.FindPath(c.path);
    if (c.found) {
      EXPECT_GE(r, 0);
    } else {
      EXPECT_EQ(r, c.code);
    }
  }
  EXPECT_EQ(dir.GetPath(dir.FindPath("\\a\\b\\c")), "\\a\\b\\c");
}

TEST_F(ContainerTest, LongNamesAreCut) {
  auto fs = Create();
  const std::string name(300, 'n');
  Write(*fs, name, "long");
  EXPECT_EQ(fs->Directory().ReadItem(0).Name(), std::string(259, 'n'));
  EXPECT_EQ(Read(*fs, name), "long");
}

TEST_F(ContainerTest, Rename) {
  auto fs = Create();
  Write(*fs, "one", "1");
  Write(*fs, "two", "2");
  EXPECT_TRUE(fs->RenameFile("one", "ONE"));
  EXPECT_FALSE(fs->RenameFile("ONE", "two"));
  EXPECT_TRUE(fs->RenameFile("ONE", "\\new\\dir\\uno"));
  EXPECT_TRUE(fs->DirectoryExists("\\new\\dir"));
  EXPECT_EQ(Read(*fs, "\\new\\dir\\uno"), "1");
  EXPECT_FALSE(fs->FileExists("one"));
  // A folder cannot move below itself.
  EXPECT_FALSE(fs->RenameFile("\\new", "\\new\\dir\\inner"));
  fs.reset();
  fs = Open();
  EXPECT_EQ(Read(*fs, "\\new\\dir\\uno"), "1");
}

TEST_F(ContainerTest, UserVersionAndDefaultCompression) {
  auto fs = Create();
  const std::string before = test_util::Logical(memory_, "/d/c");
  fs->SetUserVersion(0);
  EXPECT_EQ(test_util::Logical(memory_, "/d/c"), before);
  fs->SetUserVersion(140);
  fs->SetDefaultCompression(5);
  fs.reset();
  fs = Open(kModeRead);
  EXPECT_EQ(fs->GetUserVersion(), 140);
  EXPECT_EQ(fs->GetDefaultCompression(), 5);
}

TEST_F(ContainerTest, SaveCopyOpensAgain) {
  auto fs = Create();
  Write(*fs, "f", Pattern(9000));
  fs->SaveCopyTo("/d/copy");
  TContainerFileSystem copy(env(), "/d/copy", kModeRead);
  EXPECT_EQ(Read(copy, "f"), Pattern(9000));
}

// A copy that fails part-way leaves the file it would replace as it was and
// no temporary beside it.
TEST_F(ContainerTest, FailedSaveCopyLeavesTheTargetAsItWas) {
  auto fs = Create();
  Write(*fs, "f", Pattern(9000));
  ASSERT_TRUE(platform::ReplaceFileContents(&memory_, "/d/copy", "old").ok());
  for (const test_support::FaultKind kind :
       {test_support::FaultKind::kWrite, test_support::FaultKind::kSync,
        test_support::FaultKind::kRename}) {
    SCOPED_TRACE(static_cast<int>(kind));
    faults_.FailNth(kind, 1);
    EXPECT_ANY_THROW(fs->SaveCopyTo("/d/copy"));
    faults_.ClearAll();
    EXPECT_EQ(platform::ReadFileContents(&memory_, "/d/copy").value(), "old");
    auto names = memory_.GetChildren("/d");
    ASSERT_TRUE(names.ok());
    EXPECT_EQ(names.value().size(), 2u);  // the container and the copy
  }
}

TEST_F(ContainerTest, InMemoryContainer) {
  TContainerFileSystem fs(env(), "/d/mem", kModeCreate, true, "", "", "", 0,
                          4096, 8, -1);
  Write(fs, "f", Pattern(10000));
  EXPECT_EQ(Read(fs, "f"), Pattern(10000));
  EXPECT_FALSE(memory_.FileExists("/d/mem"));
}

TEST_F(ContainerTest, EncryptedFlagWithoutRecordIsRefused) {
  { auto fs = Create(); }
  auto pf = std::make_unique<TPageFileManager>(env(), "/d/c", kModeReadWrite,
                                               "", "", "", false, 4096, 8, -1);
  pf->Header().SetEncrypted(1);
  pf->SaveHeader();
  pf.reset();
  EXPECT_THROW_MESSAGE(Open(), platform::Exception,
                       std::string(msg::kInvalidPassword) + "\"/d/c\"");
  EXPECT_TRUE(IsContainerEncrypted(env(), "/d/c"));
}

// --- damaged containers ---

TEST_F(ContainerTest, DirectoryChainCycleIsAnError) {
  {
    auto fs = Create();
    for (int i = 0; i < 8; ++i) Write(*fs, "f" + std::to_string(i), "x");
  }
  auto pf = std::make_unique<TPageFileManager>(env(), "/d/c", kModeReadWrite,
                                               "", "", "", false, 4096, 8, -1);
  const int32_t first = pf->Header().FirstDirPage();
  TPageRecord head;
  ASSERT_TRUE(pf->ReadPage(head, first, true, "", 0));
  head.next_page = first;  // points back at itself
  ASSERT_TRUE(pf->WritePage(head, first, "", 0));
  pf.reset();
  EXPECT_THROW_MESSAGE(Open(), platform::Exception,
                       std::string(msg::kDirLoad) + std::to_string(first));
}

TEST_F(ContainerTest, DirectoryCountBeyondPagesIsAnError) {
  {
    auto fs = Create();
    Write(*fs, "f", "x");
  }
  auto pf = std::make_unique<TPageFileManager>(env(), "/d/c", kModeReadWrite,
                                               "", "", "", false, 4096, 8, -1);
  pf->Header().SetDirItemCount(8);
  pf->SaveHeader();
  const int32_t first = pf->Header().FirstDirPage();
  pf.reset();
  EXPECT_THROW_MESSAGE(Open(), platform::Exception,
                       std::string(msg::kDirLoad) + std::to_string(first));
}

TEST_F(ContainerTest, DamagedMapsGiveMapErrors) {
  // 544-byte pages: 128 data pages of 512 bytes per map page.
  const std::string data = Pattern(200 * 512);
  int32_t first_map = 0;
  {
    auto fs = Create(544);
    Write(*fs, "f", data);
    first_map = fs->Directory().ReadItem(0).FirstMapPageNo();
    EXPECT_EQ(
        fs->PageMaps().GetMaps(fs->Directory().ReadItem(0)).map_pages.size(),
        2u);
  }
  struct Case {
    const char* what;
    int32_t next_page;  // new NextPage of the first map page, or 0
    int32_t slot;       // data page slot to overwrite, or -1
    int32_t value;
    const char* message;
  };
  const Case cases[] = {
      {"cycle", first_map, -1, 0, msg::kGetMapsChain},
      {"early end", -1, -1, 0, msg::kGetMapsChain},
      {"wild next", 1 << 30, -1, 0, msg::kGetMapsChain},
      {"wild data page", 0, 5, 1 << 30, msg::kGetMapsChain},
      {"data page 0", 0, 7, 0, msg::kGetMapsChain},
  };
  const std::string image = test_util::Logical(memory_, "/d/c");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test_util::PutImage(env(), "/d/c", image);
    auto pf = std::make_unique<TPageFileManager>(env(), "/d/c", kModeReadWrite,
                                                 "", "", "", false, 544, 8, -1);
    TPageRecord rec = NewPageBuffer(pf->PageDataSize());
    ASSERT_TRUE(pf->ReadPage(rec, first_map, true, "", -1));
    if (c.next_page != 0) rec.next_page = c.next_page;
    if (c.slot >= 0)
      platform::StoreLeI32(rec.data.data() + 4 * c.slot, c.value);
    ASSERT_TRUE(pf->WritePage(rec, first_map, "", -1));
    pf.reset();
    auto fs = Open(kModeRead);
    const int32_t h = fs->FileOpen("f", kModeRead);
    std::string out(data.size(), '\0');
    EXPECT_THROW_MESSAGE(fs->FileRead(h, out.data(), int32_t(out.size())),
                         platform::Exception, c.message);
  }
}

// --- failures while writing ---

TEST_F(ContainerTest, NoRoomIsReportedAndNothingIsClaimed) {
  auto fs = Create();
  Write(*fs, "f", "start");
  int no_space = 0;
  fs->OnNoSpace = [&](TContainerFileSystem*) { ++no_space; };
  const int32_t h = fs->FileOpen("f", kModeReadWrite);
  faults_.FailNth(FaultKind::kTruncate, 1,
                  test_support::FaultMode::kFromThenOn);
  fs->FileSeek(h, 0, 5);
  const std::string more = Pattern(100000);
  EXPECT_EQ(fs->FileWrite(h, more.data(), int32_t(more.size())), 0);
  EXPECT_EQ(fs->LastError(), -17);
  EXPECT_EQ(no_space, 1);
  faults_.ClearAll();
  fs->FileClose(h);
  EXPECT_EQ(Read(*fs, "f"), "start");
  fs.reset();
  fs = Open(kModeRead);
  EXPECT_EQ(Read(*fs, "f"), "start");
}

TEST_F(ContainerTest, FailedWritesLeaveAnOpenableContainer) {
  const std::string data = Pattern(30000);
  // Count the writes of one file write.
  int64_t writes = 0;
  {
    auto fs = Create();
    Write(*fs, "keep", "old");
    const int64_t before = faults_.CallCount(FaultKind::kWrite);
    Write(*fs, "f", data);
    writes = faults_.CallCount(FaultKind::kWrite) - before;
  }
  ASSERT_GT(writes, 5);
  for (int64_t n = 1; n <= writes; ++n) {
    SCOPED_TRACE(n);
    {
      auto fs = Create();
      Write(*fs, "keep", "old");
      faults_.FailNth(FaultKind::kWrite, n);
      try {
        const int32_t h = fs->FileOpen("f", kModeCreate);
        if (h >= 0) {
          (void)fs->FileWrite(h, data.data(), int32_t(data.size()));
          fs->FileClose(h);
        }
      } catch (const platform::Exception&) {
        // A failed bitmap or directory write raises; fine.
      }
      faults_.ClearAll();
    }
    auto fs = Open(kModeRead);
    EXPECT_EQ(Read(*fs, "keep"), "old");
    if (fs->FileExists("f")) {
      const std::string got = Read(*fs, "f");
      EXPECT_EQ(got, data.substr(0, got.size()));
    }
  }
}

}  // namespace
}  // namespace container

namespace container {
namespace {

// Writes the seed images of the container_open_fuzz corpus into the folder
// named by CONTAINER_CORPUS_DIR (run with --gtest_also_run_disabled_tests).
TEST_F(ContainerTest, DISABLED_WriteFuzzCorpus) {
  const char* dir = std::getenv("CONTAINER_CORPUS_DIR");
  ASSERT_NE(dir, nullptr);
  auto save = [&](const std::string& name) {
    platform::TFileStream out(std::string(dir) + "/" + name,
                              platform::fmCreate);
    const std::string image = test_util::Logical(memory_, "/d/c");
    out.WriteBuffer(image.data(), static_cast<int32_t>(image.size()));
  };
  { auto fs = Create(); }
  save("empty");
  {
    auto fs = Create();
    Write(*fs, "plain", Pattern(9000));
    ASSERT_TRUE(fs->ForceDirectories("\\data\\00"));
    Write(*fs, "\\data\\00\\PROFILE.INI", "[FILEINFO]\r\nVERSION=17.00\r\n");
    Write(*fs, "gone", "x");
    ASSERT_TRUE(fs->DeleteFile("gone"));
    {
      TCFSFileStream packed(fs.get(), "packed", kModeCreate, "", "", "", 1);
      const std::string text = Pattern(300) + std::string(3000, 't');
      packed.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    }
    fs->SetUserVersion(140);
  }
  save("files");
  {
    auto fs = Create(544);
    Write(*fs, "two_maps", Pattern(130 * 512));
    Write(*fs, "small", "abc");
  }
  save("small_pages");
  {
    auto fs = std::make_unique<TContainerFileSystem>(env(), "/d/c", kModeCreate,
                                                     "fuzz");
    Write(*fs, "coded", Pattern(6000));
    const int32_t h = fs->FileOpen("own", kModeCreate, "mine");
    ASSERT_GE(h, 0);
    ASSERT_EQ(fs->FileWrite(h, "own password", 12), 12);
    fs->FileClose(h);
  }
  save("encrypted");
}

}  // namespace
}  // namespace container

namespace container {
namespace {

TEST_F(ContainerTest, HugeGrowthFailsAtOnce) {
  auto fs = Create();
  const int32_t h = fs->FileOpen("f", kModeCreate);
  EXPECT_EQ(fs->FileSetSize(h, int64_t{1} << 40), -17);
  fs->FileSeek(h, 0, int64_t{1} << 50);
  EXPECT_EQ(fs->FileWrite(h, "x", 1), 0);
  EXPECT_EQ(fs->LastError(), -17);
  fs->FileClose(h);
  EXPECT_LT(fs->GetContainerSize(), 1 << 20);
}

}  // namespace
}  // namespace container

namespace container {
namespace {

TEST_F(ContainerTest, KuFileSystemIsAContainer) {
  TKuFileSystem fs(env(), "/d/k", kModeCreate);
  fs.SetTag(3);
  Write(fs, "f", "ku");
  EXPECT_EQ(Read(fs, "f"), "ku");
  EXPECT_EQ(fs.Tag(), 3);
}

}  // namespace
}  // namespace container

namespace container {
namespace {

// --- folders and names ---

int32_t LiveEntriesNamed(TContainerFileSystem& fs, const std::string& name) {
  const TDIRArray& items = fs.Directory().Array();
  int32_t n = 0;
  for (int32_t i = 0; i < items.ItemCount(); ++i) {
    const TDirEntry& e = items.ReadItem(i);
    if (!e.Deleted() && e.Name() == name) ++n;
  }
  return n;
}

// A folder that still holds entries is not deleted: its entries would be
// left without a parent, and the next new entry taking its slot would adopt
// them. Creating a file over it is refused the same way.
TEST_F(ContainerTest, FolderWithEntriesIsNotDeleted) {
  auto fs = Create();
  ASSERT_TRUE(fs->ForceDirectories("\\a"));
  Write(*fs, "\\a\\f", "inside");
  EXPECT_FALSE(fs->DeleteFile("\\a"));
  EXPECT_EQ(fs->FileCreate("\\a"), -16);
  EXPECT_EQ(fs->FileOpen("\\A", kModeCreate), -1);
  ASSERT_TRUE(fs->ForceDirectories("\\b"));
  EXPECT_FALSE(fs->FileExists("\\b\\f"));
  EXPECT_TRUE(fs->DirectoryExists("\\a"));
  EXPECT_EQ(Read(*fs, "\\a\\f"), "inside");
  EXPECT_EQ(test_util::CheckContainer(*fs), "");
  // Emptied, it goes like any entry.
  EXPECT_TRUE(fs->DeleteFile("\\a\\f"));
  EXPECT_TRUE(fs->DeleteFile("\\a"));
  EXPECT_FALSE(fs->DirectoryExists("\\a"));
  fs.reset();
  fs = Open();
  EXPECT_TRUE(fs->DirectoryExists("\\b"));
  EXPECT_EQ(test_util::CheckContainer(*fs), "");
}

// An empty folder is deleted, and a file may take its name.
TEST_F(ContainerTest, FileReplacesAnEmptyFolder) {
  auto fs = Create();
  ASSERT_TRUE(fs->ForceDirectories("\\a\\b"));
  EXPECT_EQ(fs->FileCreate("\\a"), -16);  // holds b
  Write(*fs, "\\a\\b", "file over folder");
  EXPECT_FALSE(fs->DirectoryExists("\\a\\b"));
  EXPECT_EQ(Read(*fs, "\\a\\b"), "file over folder");
  EXPECT_EQ(LiveEntriesNamed(*fs, "b"), 1);
  EXPECT_EQ(test_util::CheckContainer(*fs), "");
}

// A folder is never made beside a file of the same name, and names that no
// path reaches are refused before an existing file is given up for them.
TEST_F(ContainerTest, NoTwoLiveEntriesShareAName) {
  auto fs = Create();
  Write(*fs, "x", "file");
  EXPECT_FALSE(fs->ForceDirectories("x"));
  EXPECT_THROW_MESSAGE(fs->ForceDirectories("X\\y"), platform::Exception,
                       msg::kForceDirectories);
  Write(*fs, "two", "2");
  EXPECT_FALSE(fs->RenameFile("two", "\\X"));
  EXPECT_FALSE(fs->RenameFile("two", ".\\..\\x"));
  for (const char* bad : {"x\\", "..", "\\.."}) {
    SCOPED_TRACE(bad);
    EXPECT_LT(fs->FileCreate(bad), 0);
    EXPECT_EQ(fs->FileOpen(bad, kModeCreate), -1);
  }
  EXPECT_EQ(Read(*fs, "x"), "file");
  EXPECT_EQ(Read(*fs, "two"), "2");
  EXPECT_EQ(LiveEntriesNamed(*fs, "x"), 1);
  EXPECT_EQ(test_util::CheckContainer(*fs), "");
}

// A container written before folders with entries were protected may hold
// entries whose folder was deleted. The slot of that folder is not given to
// a new entry, which would otherwise adopt them.
TEST_F(ContainerTest, NewEntryDoesNotAdoptOrphans) {
  int32_t folder = -1;
  {
    auto fs = Create();
    ASSERT_TRUE(fs->ForceDirectories("\\a"));
    Write(*fs, "\\a\\f", "orphan");
    folder = fs->Directory().FindPath("\\a");
    ASSERT_GE(folder, 0);
    TDirEntry e = fs->Directory().ReadItem(folder);
    e.SetDeleted(true);
    fs->Directory().WriteItem(folder, e);
  }
  auto fs = Open();
  ASSERT_TRUE(fs->ForceDirectories("\\b"));
  Write(*fs, "g", "new file");
  EXPECT_NE(fs->Directory().FindPath("\\b"), folder);
  EXPECT_NE(fs->Directory().FindPath("\\g"), folder);
  EXPECT_FALSE(fs->FileExists("\\b\\f"));
  EXPECT_FALSE(fs->FileExists("\\g\\f"));
}

// A new entry goes only into a live folder: not below a file, and not into
// the current folder once that folder is deleted (an entry there would be
// reachable by no path once the container is opened again, or, once a new
// folder took its slot, land in that folder).
TEST_F(ContainerTest, NewEntriesGoOnlyIntoLiveFolders) {
  auto fs = Create();
  Write(*fs, "file", "data");
  ASSERT_TRUE(fs->ForceDirectories("\\gone"));
  ASSERT_TRUE(fs->SetCurrentDirectory("\\gone"));
  ASSERT_TRUE(fs->DeleteFile("\\gone"));
  for (const char* path : {"\\file\\x", "x"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(fs->FileCreate(path), -1);
    EXPECT_EQ(fs->FileOpen(path, kModeCreate), -1);
  }
  EXPECT_FALSE(fs->ForceDirectories("y"));
  // A new folder does not take the deleted current folder's slot, which
  // would make it the current folder unasked.
  ASSERT_TRUE(fs->ForceDirectories("\\new"));
  EXPECT_EQ(fs->FileCreate("x"), -1);
  EXPECT_FALSE(fs->FileExists("\\new\\x"));
  Write(*fs, "\\other", "other");
  EXPECT_FALSE(fs->RenameFile("\\other", "\\file\\other"));
  EXPECT_FALSE(fs->RenameFile("\\other", "moved"));
  EXPECT_EQ(Read(*fs, "\\file"), "data");
  EXPECT_EQ(Read(*fs, "\\other"), "other");
  EXPECT_EQ(test_util::CheckContainer(*fs), "");
}

// --- shrinking under failures ---

// Whichever write of a shrink fails, the file reads afterwards at its old or
// its new size, every page it lists stays in use (a later file does not
// overwrite it), the free-space maps stay consistent, and a failure is never
// reported as success.
TEST_F(ContainerTest, FailedShrinkLeavesOldOrNewSize) {
  const std::string data = Pattern(5 * 4064 + 100);
  const std::string later = Pattern(6 * 4064, 9);
  for (const int64_t target : {int64_t{4064 + 7}, int64_t{0}}) {
    SCOPED_TRACE(target);
    int64_t writes = 0;
    {
      auto fs = Create();
      Write(*fs, "f", data);
      const int32_t h = fs->FileOpen("f", kModeReadWrite);
      const int64_t before = faults_.CallCount(FaultKind::kWrite);
      ASSERT_EQ(fs->FileSetSize(h, target), target);
      writes = faults_.CallCount(FaultKind::kWrite) - before;
    }
    ASSERT_GT(writes, 2);
    for (int64_t n = 1; n <= writes; ++n) {
      SCOPED_TRACE(n);
      {
        auto fs = Create();
        Write(*fs, "f", data);
        const int32_t h = fs->FileOpen("f", kModeReadWrite);
        const int64_t injected = faults_.InjectedCount(FaultKind::kWrite);
        faults_.FailNth(FaultKind::kWrite, n);
        bool reported = false;
        try {
          const int64_t r = fs->FileSetSize(h, target);
          reported = r < 0;
          if (reported) {
            EXPECT_EQ(fs->LastError(), r);
          }
        } catch (const platform::Exception&) {
          reported = true;
        }
        EXPECT_EQ(faults_.InjectedCount(FaultKind::kWrite), injected + 1);
        EXPECT_TRUE(reported) << "a failed write was not reported";
        faults_.ClearAll();
        fs->FileClose(h);
        // The maps as the failed shrink left them on disk (a copy, opened
        // on its own): pages may leak, but no extent is marked wholly free
        // while a page of it is in use.
        ASSERT_TRUE(memory_
                        .SetFileContents("/d/as_left",
                                         memory_.FileContents("/d/c").value())
                        .ok());
        {
          TContainerFileSystem left(&memory_, "/d/as_left", kModeRead);
          EXPECT_EQ(test_util::CheckContainer(left, /*allow_leaks=*/true), "")
              << "as the failure left it";
        }
        try {
          Write(*fs, "later", later);
        } catch (const platform::Exception&) {
        }
      }
      auto fs = Open(kModeRead);
      const std::string got = Read(*fs, "f");
      EXPECT_TRUE(got == data || got == data.substr(0, target))
          << "size " << got.size();
      EXPECT_EQ(test_util::CheckContainer(*fs, /*allow_leaks=*/true), "");
    }
  }
}

}  // namespace
}  // namespace container
