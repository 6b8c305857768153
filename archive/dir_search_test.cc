/*
 * Checks TDirSearch against a small in-memory tree: a wildcard folder without recursion, the full
 * recursion order with each folder before its content, and a start folder that does not exist.
 */
#include "archive/dir_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/memory_env.h"

namespace archive {
namespace {

// Collects results until an empty name and appends '#size' to files, so each size is checked
// together with its name.
std::vector<std::string> All(TDirSearch& search) {
  std::vector<std::string> out;
  while (true) {
    int64_t size = -1;
    std::string name;
    search.Next(size, name);
    if (name.empty()) return out;
    out.push_back(name +
                  (name.back() == '/' ? "" : "#" + std::to_string(size)));
  }
}

class DirSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* f :
         {"/data/a/x.tab", "/data/a/y.txt", "/data/b/z.tab",
          "/data/b/deep/w.tab", "/data/top.tab", "/data/c/noext"})
      ASSERT_TRUE(env_.SetFileContents(f, "12345").ok());
  }
  test_support::MemoryEnv env_;
};

TEST_F(DirSearchTest, WildcardFolderWithoutRecursion) {
  // y.txt fails the mask and deep/ is not entered without recursion. top.tab lies above the
  // wildcard level, and c holds no match.
  TDirSearch search(env_, "/data/*/", false, "*.tab");
  EXPECT_EQ(All(search),
            (std::vector<std::string>{"/data/a/x.tab#5", "/data/b/z.tab#5"}));
}

TEST_F(DirSearchTest, RecursionReturnsFoldersFirst) {
  // Each folder is listed bytewise by name, and 'noext' matches '*.*' through the dot that Next
  // appends.
  TDirSearch search(env_, "/data", true, "*.*");
  EXPECT_EQ(All(search),
            (std::vector<std::string>{
                "/data/a/", "/data/a/x.tab#5", "/data/a/y.txt#5", "/data/b/",
                "/data/b/deep/", "/data/b/deep/w.tab#5", "/data/b/z.tab#5",
                "/data/c/", "/data/c/noext#5", "/data/top.tab#5"}));
}

TEST_F(DirSearchTest, MissingFolderEndsAtOnce) {
  TDirSearch search(env_, "/nowhere/", false, "*.*");
  EXPECT_TRUE(All(search).empty());
}

}  // namespace
}  // namespace archive
