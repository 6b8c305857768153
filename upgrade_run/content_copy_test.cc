/*
 * Checks, on an in-memory environment, that a copy replaces a longer target, survives a power loss
 * that drops unsynced data, and reports the source's digest.
 */
#include "upgrade_run/content_copy.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/matchers.h"
#include "testing/memory_env.h"
#include "upgrade_run/sha256.h"

namespace upgrade_run {

using platform::FileAccess;
using platform::OpenDisposition;
using platform::ShareMode;

namespace {

TEST(ContentCopyTest, CopyReplacesTheTargetsContentAndSyncsIt) {
  test_support::MemoryEnv env;
  ASSERT_OK(env.CreateDirectories("/d"));
  const std::string data(200000, 'q');
  ASSERT_OK(ReplaceFileContents(&env, "/d/from", data));
  // The target starts longer than the source, so the copy must also truncate it.
  ASSERT_OK(env.SetFileContents("/d/to", std::string(300000, 'z')));
  auto from = env.OpenFile("/d/from", OpenDisposition::kOpenExisting,
                           FileAccess::kRead, ShareMode::kExclusive);
  ASSERT_OK(from);
  std::string digest;
  ASSERT_OK(CopyContentsInto(&env, **from, "/d/to", &digest));
  // Dropping unsynced data shows that the copy and its truncation were synced, not just written.
  env.Restart(test_support::MemoryEnv::PowerLoss::kDropUnsynced);
  EXPECT_TRUE(env.FileContents("/d/to").value() == data);
  EXPECT_EQ(digest, FileSha256(&env, "/d/from").value());
  EXPECT_EQ(digest, FileSha256(&env, "/d/to").value());
  EXPECT_FALSE(FileSha256(&env, "/d/none").ok());
}

}  // namespace
}  // namespace upgrade_run
