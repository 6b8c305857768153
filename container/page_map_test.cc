/*
 * Checks how TUserFilePageMapManager's cache of map and data page lists guards itself. The fixture
 * builds a fresh container in a memory environment for each test and writes files of chosen sizes
 * into it. Each test then changes either a directory entry copy or the cached lists directly, and
 * expects GetMaps to raise the matching message instead of returning pages.
 */
#include "container/page_map.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "container/container_file_system.h"
#include "container/container_messages.h"
#include "container/internal/container_test_support.h"
#include "platform/base/errors.h"
#include "testing/matchers.h"
#include "testing/memory_env.h"

namespace container {
namespace {

class PageMapTest : public ::testing::Test {
 protected:
  // A new container for each test, so no cached lists or files carry over from an earlier test.
  void SetUp() override {
    ASSERT_TRUE(env_.CreateDirectories("/d").ok());
    fs_ = std::make_unique<TContainerFileSystem>(
        &env_, "/d/c", kModeCreate, false, "", "", "", 0, 544, 2, -1);
  }
  // Writes size bytes of 'x' under name and returns the file's directory item number, which
  // ReadItem takes.
  int32_t Put(const std::string& name, size_t size) {
    EXPECT_EQ(test_util::WriteFile(*fs_, name, std::string(size, 'x')),
              static_cast<int32_t>(size));
    return fs_->Directory().FindPath(name);
  }
  TUserFilePageMapManager& maps() { return fs_->PageMaps(); }
  test_support::MemoryEnv env_;
  std::unique_ptr<TContainerFileSystem> fs_;
};

// Two entries naming the same first map page (only a damaged container has
// them): the lists cached for the smaller one do not cover the larger.
TEST_F(PageMapTest, SharedFirstMapPageIsCaught) {
  const int32_t small = Put("small", 600);
  const int32_t large = Put("large", 5000);
  // Only this local copy of the large file's entry is changed; the container's directory keeps the
  // entry as written.
  TDirEntry damaged = fs_->Directory().ReadItem(large);
  damaged.SetFirstMapPageNo(fs_->Directory().ReadItem(small).FirstMapPageNo());
  // Emptying the cache first makes the next GetMaps build the small file's lists, cached under the
  // shared first map page.
  maps().ClearCache();
  (void)maps().GetMaps(fs_->Directory().ReadItem(small));
  EXPECT_THROW_MESSAGE(maps().GetMaps(damaged), platform::Exception,
                       msg::kGetMapsNoDataList);
}

// Cached lists that broke their invariants raise instead of serving pages.
TEST_F(PageMapTest, BrokenCacheRaisesItsMessages) {
  // Reading 2000 bytes back needs more than one data page, so pop_back in the second case leaves a
  // list that still has entries but is too short.
  const int32_t no = Put("f", 2000);
  const TDirEntry entry = fs_->Directory().ReadItem(no);
  const int32_t first = entry.FirstMapPageNo();
  struct Case {
    const char* what;
    void (*breakage)(TUserFilePageMapManager::Maps&);
    const char* message;
  };
  // Each case breaks one rule the cached lists must keep: a map list exists, the data list covers
  // the entry's size, and the map list starts at the entry's first map page.
  const Case cases[] = {
      {"no map list",
       [](TUserFilePageMapManager::Maps& m) { m.map_pages.clear(); },
       msg::kGetMapsNoMapList},
      {"short data list",
       [](TUserFilePageMapManager::Maps& m) { m.data_pages.pop_back(); },
       msg::kGetMapsNoDataList},
      {"map list of another chain",
       [](TUserFilePageMapManager::Maps& m) { m.map_pages[0] += 1; },
       msg::kGetMapsFirstMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rebuilds the lists from the container before each breakage, so every case starts from a
    // correct cache.
    maps().ClearCache();
    (void)maps().GetMaps(entry);
    // Points into the cache itself, so the change below is seen by the next GetMaps on this entry.
    TUserFilePageMapManager::Maps* cached = maps().CachedMaps(first);
    ASSERT_NE(cached, nullptr);
    c.breakage(*cached);
    EXPECT_THROW_MESSAGE(maps().GetMaps(entry), platform::Exception, c.message);
  }
  // After a fresh rebuild the lists come out whole again, which shows that no breakage reached the
  // container.
  maps().ClearCache();
  EXPECT_EQ(maps().GetMaps(entry).data_pages.size(), 4u);  // 2000 / 512
}

}  // namespace
}  // namespace container
