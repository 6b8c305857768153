#include "testing/memory_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "testing/matchers.h"

namespace test_support {
namespace {

using platform::FileAccess;
using platform::OpenDisposition;
using platform::ShareMode;
using platform::StatusCode;
using ::testing::ElementsAre;

TEST(MemoryEnvTest, CapacityLimitsWritesAndFreeSpace) {
  MemoryEnv env;
  env.SetCapacity(100);
  ASSERT_OK(env.SetFileContents("/a", std::string(60, 'a')));
  EXPECT_EQ(env.GetFreeSpace("/").value(), 40u);
  auto f = env.OpenFile("/b", OpenDisposition::kCreateNew,
                        FileAccess::kReadWrite, ShareMode::kExclusive);
  ASSERT_OK(f);
  EXPECT_OK((*f)->Write(0, std::string(40, 'b').data(), 40));
  EXPECT_THAT((*f)->Write(40, "x", 1), StatusIs(StatusCode::kNoSpace));
  EXPECT_THAT((*f)->Write(UINT64_MAX - 1, "xy", 2),
              StatusIs(StatusCode::kNoSpace));
  EXPECT_THAT(env.CopyFile("/a", "/c", false), StatusIs(StatusCode::kNoSpace));
  EXPECT_EQ(env.GetFreeSpace("/").value(), 0u);
  ASSERT_OK((*f)->Truncate(10));
  EXPECT_EQ(env.UsedBytes(), 70u);
  ASSERT_OK(env.DeleteFile("/a"));
  EXPECT_EQ(env.UsedBytes(), 10u);
  // A deleted file still open keeps its bytes until closed.
  ASSERT_OK(env.DeleteFile("/b"));
  EXPECT_EQ(env.UsedBytes(), 10u);
  f = platform::Status::IoError("dropped");
  EXPECT_EQ(env.UsedBytes(), 0u);
}

TEST(MemoryEnvTest, PinnedClockRandomAndHost) {
  MemoryEnv a, b;
  a.SetNowMicros(1000, 10);
  EXPECT_EQ(a.NowMicros(), 1000);
  EXPECT_EQ(a.NowMicros(), 1010);
  a.SetLocalUtcOffsetSeconds(8 * 3600);
  EXPECT_EQ(a.LocalUtcOffsetSeconds(0), 28800);
  a.SetHostProgramFolder("/opt/host/");
  EXPECT_EQ(a.HostProgramFolder(), "/opt/host/");
  EXPECT_EQ(a.CurrentDirectory(), "");
  ASSERT_TRUE(a.CreateDirectories("/opt/host").ok());
  ASSERT_TRUE(a.SetCurrentDirectory("/opt/host/").ok());
  EXPECT_EQ(a.CurrentDirectory(), "/opt/host/");
  EXPECT_EQ(a.SetCurrentDirectory("/none/").code(),
            platform::StatusCode::kNotFound);
  EXPECT_EQ(a.CurrentDirectory(), "/opt/host/");

  a.SetRandomSeed(42);
  b.SetRandomSeed(42);
  uint8_t x[13], y[13];
  a.RandomBytes(x, sizeof x);
  b.RandomBytes(y, sizeof y);
  EXPECT_EQ(std::string(x, x + 13), std::string(y, y + 13));
  // Temporary names do not consume the seeded sequence.
  ASSERT_OK(a.CreateTempFile("/", "t"));
  a.RandomBytes(x, sizeof x);
  b.RandomBytes(y, sizeof y);
  EXPECT_EQ(std::string(x, x + 13), std::string(y, y + 13));
  b.SetRandomSeed(43);
  b.RandomBytes(y, sizeof y);
  EXPECT_NE(std::string(x, x + 13), std::string(y, y + 13));

  a.SetVolumeKind(platform::VolumeKind::kFat);
  EXPECT_EQ(a.GetVolumeKind("/x").value(), platform::VolumeKind::kFat);
}

TEST(MemoryEnvTest, FileTimesFollowThePinnedClock) {
  MemoryEnv env;
  env.SetNowMicros(5000000);
  ASSERT_OK(env.SetFileContents("/f", "1"));
  env.SetNowMicros(9000000);
  ASSERT_OK(env.CopyFile("/f", "/g", true));
  EXPECT_EQ(env.GetFileModificationTime("/g").value(), 5000000);
  auto f = env.OpenFile("/f", OpenDisposition::kOpenExisting,
                        FileAccess::kReadWrite, ShareMode::kDenyNone);
  ASSERT_OK(f);
  ASSERT_OK((*f)->Write(0, "2", 1));
  EXPECT_EQ(env.GetFileModificationTime("/f").value(), 9000000);
}

TEST(MemoryEnvTest, DropUnsyncedDataKeepsOnlySyncedContent) {
  MemoryEnv env;
  ASSERT_OK(platform::ReplaceFileContents(&env, "/safe", "replaced safely"));
  auto f = env.OpenFile("/careless", OpenDisposition::kCreateNew,
                        FileAccess::kReadWrite, ShareMode::kExclusive);
  ASSERT_OK(f);
  ASSERT_OK((*f)->Write(0, "synced", 6));
  ASSERT_OK((*f)->Sync());
  ASSERT_OK((*f)->Write(6, " and more", 9));
  env.DropUnsyncedData();
  EXPECT_EQ(env.FileContents("/safe").value(), "replaced safely");
  EXPECT_EQ(env.FileContents("/careless").value(), "synced");
  EXPECT_EQ(env.UsedBytes(), 15u + 6u);
}

TEST(MemoryEnvTest, PathsAreNormalised) {
  MemoryEnv env;
  ASSERT_OK(env.SetFileContents("a//b/./c", "1"));
  EXPECT_TRUE(env.FileExists("/a/b/c"));
  EXPECT_TRUE(env.FileExists("/a/x/../b/c"));
  EXPECT_TRUE(env.DirectoryExists("/a/b/"));
  EXPECT_THAT(env.GetChildren("/").value(), ElementsAre("a"));
  EXPECT_EQ(env.FileContents("/a/b/c").value(), "1");
  EXPECT_THAT(env.FileContents("/nope"), StatusIs(StatusCode::kNotFound));
  EXPECT_THAT(env.DeleteDirectory("/"), StatusIs(StatusCode::kIoError));
  EXPECT_THAT(env.RenameFile("/a", "/a/b/inside", false),
              StatusIs(StatusCode::kInvalidArgument));
}

}  // namespace
}  // namespace test_support
