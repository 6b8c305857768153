// A library or project holds more container files than the container's
// cache of page maps keeps (100): each of them must take its data, and read
// it back after the container was opened again, while the cache stays
// within its limit.
#include <gtest/gtest.h>

#include <string>

#include "container/container_file_system.h"
#include "container/page_file.h"
#include "testing/memory_env.h"

namespace container {
namespace {

TEST(ContainerManyFiles, EveryFileTakesItsDataPastTheMapCache) {
  test_support::MemoryEnv env;
  ASSERT_TRUE(env.CreateDirectories("/p").ok());
  constexpr int kFiles = 300;
  {
    container::TContainerFileSystem fs(&env, "/p/x", container::kModeCreate);
    for (int i = 0; i < kFiles; ++i) {
      SCOPED_TRACE(i);
      const std::string name = "\\f" + std::to_string(i);
      const std::string data(100 + i, static_cast<char>('a' + i % 26));
      ASSERT_GE(fs.FileCreate(name), 0);
      const int32_t h = fs.FileOpen(name, container::kModeReadWrite);
      ASSERT_GE(h, 0);
      EXPECT_EQ(fs.FileWrite(h, data.data(), static_cast<int32_t>(data.size())),
                static_cast<int32_t>(data.size()));
      fs.FileClose(h);
      EXPECT_LE(fs.PageMaps().CachedFileCount(),
                TUserFilePageMapManager::kCacheLimit);
    }
  }
  container::TContainerFileSystem fs(&env, "/p/x", container::kModeRead);
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE(i);
    const int32_t h =
        fs.FileOpen("\\f" + std::to_string(i), container::kModeRead);
    ASSERT_GE(h, 0);
    std::string got(400, '\0');
    got.resize(fs.FileRead(h, got.data(), 400));
    EXPECT_EQ(got, std::string(100 + i, static_cast<char>('a' + i % 26)));
    fs.FileClose(h);
    EXPECT_LE(fs.PageMaps().CachedFileCount(),
              TUserFilePageMapManager::kCacheLimit);
  }
}

}  // namespace
}  // namespace container
