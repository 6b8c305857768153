/*
 * Checks MemoryEnv's test controls against the Env calls they shape: capacity and byte accounting,
 * the pinned clock, random bytes and host values, file times, power loss, crash injection,
 * permissions, owners and sticky folders, and path normalisation. Each test builds its own
 * MemoryEnv, so no state carries from one test to the next. The crash and power-cut tests reuse
 * one Env by saving an image once and restoring it before each run, so every run starts from the
 * same files and the same step count.
 */
#include "testing/memory_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "testing/matchers.h"

namespace test_support {
namespace {

using platform::FileAccess;
using platform::OpenDisposition;
using platform::ShareMode;
using platform::StatusCode;
using ::testing::ElementsAre;

// With capacity 100, /a takes 60 bytes and leaves 40; /b then fills exactly those 40, so one more
// byte, a write whose end overflows 64 bits and a 60-byte copy all fail with kNoSpace. Truncating
// /b to 10 gives 60 + 10 = 70 used, and deleting /a leaves 10.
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
  // The end offset UINT64_MAX - 1 + 2 does not fit in 64 bits; the test expects this to be refused
  // as out of space rather than read as a small wrapped size.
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
  // Assigning a status to f destroys the handle it held, which closes the deleted /b and frees its
  // last 10 bytes.
  f = platform::Status::IoError("dropped");
  EXPECT_EQ(env.UsedBytes(), 0u);
}

// Two Envs seeded alike must draw identical bytes. With step 10 the clock reads 1000, then 1010.
// The offset 8 * 3600 = 28800 seconds comes back for instant 0.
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
  // A failed SetCurrentDirectory leaves the previous current folder in place.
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

// /f is made at 5,000,000 µs; the copy made at 9,000,000 keeps the source's 5,000,000, while a
// write stamps the current clock. Step 0 keeps the clock still between calls.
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

// Only what was synced survives: /safe, written through ReplaceFileContents, keeps all its text,
// and /careless falls back to its synced 6 bytes. Usage is then "replaced safely" (15 bytes) plus
// 6, which is 21.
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

// Writes "old" at /f, then replaces it through a synced temporary file:
// create, write, sync, rename (4 steps).
void ReplaceF(MemoryEnv& env) {
  ASSERT_OK(platform::ReplaceFileContents(&env, "/f", "new contents"));
}

TEST(MemoryEnvTest, ACrashStopsEveryChangeAfterItsStep) {
  MemoryEnv env;
  ASSERT_OK(env.SetFileContents("/f", "old"));
  const int64_t before = env.StepCount();
  ReplaceF(env);
  // SetFileContents counts steps too, so the replace is measured from the count taken after it.
  const int64_t steps = env.StepCount() - before;
  ASSERT_GE(steps, 4);

  // A crash after each step: the name holds the old or the new file, never
  // a part of either, whatever the power loss.
  const auto start = env.SaveImage();
  // Every run restores the saved image first, so crash point n always falls on the same step of
  // the same replace.
  for (int64_t n = 1; n <= steps; ++n) {
    for (auto loss :
         {MemoryEnv::PowerLoss::kNone, MemoryEnv::PowerLoss::kDropUnsynced}) {
      SCOPED_TRACE(testing::Message() << "crash after step " << n << " loss "
                                      << static_cast<int>(loss));
      env.RestoreImage(*start);
      env.CrashAfterSteps(n);
      (void)platform::ReplaceFileContents(&env, "/f", "new contents");
      // n never exceeds the measured step count, so every run must hit the crash.
      EXPECT_EQ(env.Crashed(), true);
      env.Restart(loss);
      const std::string text = env.FileContents("/f").value();
      EXPECT_TRUE(text == "old" || text == "new contents") << text;
    }
  }

  // After the crash nothing changes, clean-up included; handles opened
  // before the restart are dead.
  env.RestoreImage(*start);
  auto f = env.OpenFile("/g", OpenDisposition::kCreateNew,
                        FileAccess::kReadWrite, ShareMode::kExclusive);
  ASSERT_OK(f);
  // Armed after /g is opened, the crash lands on the first write: "abc" is stored, and every
  // change after it fails with kInjected.
  env.CrashAfterSteps(1);
  ASSERT_OK((*f)->Write(0, "abc", 3));
  EXPECT_THAT((*f)->Write(3, "d", 1), StatusIs(StatusCode::kInjected));
  EXPECT_THAT(env.DeleteFile("/g"), StatusIs(StatusCode::kInjected));
  EXPECT_THAT(env.RenameFile("/f", "/h", false),
              StatusIs(StatusCode::kInjected));
  EXPECT_THAT(env.CreateTempFile("/", "t"), StatusIs(StatusCode::kInjected));
  // Reads still answer after the crash, and they show only the write made before it.
  EXPECT_EQ(env.FileContents("/g").value(), "abc");
  env.Restart();
  // After Restart the old handle is dead: a write fails with kIoError, while Close succeeds and
  // releases nothing.
  EXPECT_THAT((*f)->Write(0, "x", 1), StatusIs(StatusCode::kIoError));
  EXPECT_OK((*f)->Close());
  // The dead handle held no share lock after the restart.
  EXPECT_OK(env.OpenFile("/g", OpenDisposition::kOpenExisting,
                         FileAccess::kReadWrite, ShareMode::kExclusive));
  EXPECT_EQ(env.FileContents("/g").value(), "abc");
  // Neither the refused rename nor the refused temporary file left an entry.
  EXPECT_THAT(env.GetChildren("/").value(), ElementsAre("f", "g"));
}

// Over "AAAA" synced, three changes are logged: "B" at 0, "C" at 2, and a truncation to 3. Each
// survives independently, so there are 2^3 = 8 outcomes; for example, keeping only the truncation
// gives "AAA", and keeping both writes gives "BACA". The test expects 64 seeds to produce all
// eight.
TEST(MemoryEnvTest, APowerCutKeepsASubsetOfTheUnsyncedWrites) {
  MemoryEnv env;
  env.TrackUnsyncedWrites(true);
  const auto start = env.SaveImage();
  std::set<std::string> seen;
  for (uint64_t seed = 0; seed < 64; ++seed) {
    env.RestoreImage(*start);
    auto f = env.OpenFile("/f", OpenDisposition::kCreateNew,
                          FileAccess::kReadWrite, ShareMode::kExclusive);
    ASSERT_OK(f);
    ASSERT_OK((*f)->Write(0, "AAAA", 4));
    ASSERT_OK((*f)->Sync());
    ASSERT_OK((*f)->Write(0, "B", 1));
    ASSERT_OK((*f)->Write(2, "C", 1));
    ASSERT_OK((*f)->Truncate(3));
    env.Restart(MemoryEnv::PowerLoss::kRandomSubset, seed);
    const std::string text = env.FileContents("/f").value();
    seen.insert(text);
    // /f is the only file, so usage must equal the size of what survived.
    EXPECT_EQ(env.UsedBytes(), text.size());
  }
  // Every subset of the three changes, applied in order over "AAAA".
  EXPECT_EQ(seen, (std::set<std::string>{"AAAA", "BAAA", "AACA", "BACA", "AAA",
                                         "BAA", "AAC", "BAC"}));
}

// A copy is durable when CopyFile returns, as the POSIX copy syncs it.
TEST(MemoryEnvTest, ACopySurvivesAPowerCut) {
  MemoryEnv env;
  ASSERT_OK(platform::ReplaceFileContents(&env, "/f", "content"));
  // Tracking starts after /f exists, so only the copy's own writes could be logged as unsynced.
  env.TrackUnsyncedWrites(true);
  ASSERT_OK(env.CopyFile("/f", "/g", false));
  for (auto loss : {MemoryEnv::PowerLoss::kDropUnsynced,
                    MemoryEnv::PowerLoss::kRandomSubset}) {
    // Restart runs twice on one Env; the copy must be intact after each kind of loss.
    env.Restart(loss, 1);
    EXPECT_EQ(env.FileContents("/g").value(), "content");
  }
}

TEST(MemoryEnvTest, ReadOnlyFilesAndFolders) {
  MemoryEnv env;
  ASSERT_OK(env.SetFileContents("/d/f", "1"));
  ASSERT_OK(env.SetFileContents("/d/g", "2"));
  ASSERT_OK(env.CreateDirectories("/d/sub"));
  EXPECT_TRUE(env.CanWrite("/d/f"));
  EXPECT_TRUE(env.CanWrite("/d"));
  // CanWrite is false for a path that does not exist.
  EXPECT_FALSE(env.CanWrite("/d/none"));

  // A read-only file is not opened for writing; it may be read, renamed,
  // replaced and deleted while its folder allows it.
  env.SetReadOnly("/d/f", true);
  EXPECT_FALSE(env.CanWrite("/d/f"));
  EXPECT_THAT(env.OpenFile("/d/f", OpenDisposition::kOpenExisting,
                           FileAccess::kReadWrite, ShareMode::kDenyNone),
              StatusIs(StatusCode::kIoError));
  EXPECT_THAT(env.OpenFile("/d/f", OpenDisposition::kCreateAlways,
                           FileAccess::kReadWrite, ShareMode::kDenyNone),
              StatusIs(StatusCode::kIoError));
  EXPECT_OK(env.OpenFile("/d/f", OpenDisposition::kOpenExisting,
                         FileAccess::kRead, ShareMode::kDenyNone));
  // Renaming a read-only file is governed by its folder, and /d is still writable here.
  ASSERT_OK(env.RenameFile("/d/f", "/d/h", false));
  EXPECT_FALSE(env.CanWrite("/d/h"));  // the mark follows the file
  // The new /d/h is the former /d/g, which carries no mark, so it becomes writable again and reads
  // "2".
  ASSERT_OK(env.RenameFile("/d/g", "/d/h", true));
  EXPECT_TRUE(env.CanWrite("/d/h"));
  EXPECT_EQ(env.FileContents("/d/h").value(), "2");

  // A read-only folder keeps its entries as they are; the files in it may
  // still be written.
  env.SetReadOnly("/d", true);
  EXPECT_FALSE(env.CanWrite("/d"));
  EXPECT_TRUE(env.CanWrite("/d/h"));
  EXPECT_OK(env.OpenFile("/d/h", OpenDisposition::kOpenExisting,
                         FileAccess::kReadWrite, ShareMode::kDenyNone));
  EXPECT_THAT(env.OpenFile("/d/new", OpenDisposition::kCreateNew,
                           FileAccess::kReadWrite, ShareMode::kDenyNone),
              StatusIs(StatusCode::kIoError));
  EXPECT_THAT(env.CreateTempFile("/d", "t"), StatusIs(StatusCode::kIoError));
  EXPECT_THAT(env.RenameFile("/d/h", "/d/i", false),
              StatusIs(StatusCode::kIoError));
  // Moving a file out of /d removes an entry from /d, so it is refused just like a rename inside
  // it.
  EXPECT_THAT(env.RenameFile("/d/h", "/h", false),
              StatusIs(StatusCode::kIoError));
  // Copying into the read-only folder is refused; copying out of it, further down, is allowed.
  EXPECT_THAT(env.CopyFile("/d/h", "/d/i", false),
              StatusIs(StatusCode::kIoError));
  EXPECT_THAT(env.DeleteFile("/d/h"), StatusIs(StatusCode::kIoError));
  EXPECT_THAT(env.CreateDirectories("/d/new/deeper"),
              StatusIs(StatusCode::kIoError));
  EXPECT_THAT(env.DeleteDirectory("/d/sub"), StatusIs(StatusCode::kIoError));
  EXPECT_THAT(env.GetChildren("/d").value(), ElementsAre("h", "sub"));
  // Its subfolders are not read-only.
  EXPECT_OK(env.SetFileContents("/d/sub/x", "3"));
  EXPECT_OK(env.CopyFile("/d/h", "/elsewhere", false));

  env.SetReadOnly("/d", false);
  EXPECT_OK(env.DeleteFile("/d/h"));
}

// Files and folders belong to the user the Env acted for when it made
// them; in a sticky folder an entry of another user is taken away only by
// the folder's owner.
TEST(MemoryEnvTest, OwnersAndStickyFolders) {
  MemoryEnv env;
  // Acting as user 7, the Env makes /t along with both files, so user 7 owns the folder as well.
  env.SetUser(7);
  ASSERT_OK(env.SetFileContents("/t/theirs", "1"));
  ASSERT_OK(env.SetFileContents("/t/spare", "2"));
  env.SetSticky("/t", true);
  env.SetUser(MemoryEnv::kUser);
  ASSERT_OK(env.SetFileContents("/t/mine", "3"));
  EXPECT_EQ(env.EffectiveUser(), MemoryEnv::kUser);
  EXPECT_EQ(env.GetOwnership("/t/theirs").value().owner, 7u);
  EXPECT_EQ(env.GetOwnership("/t").value().owner, 7u);
  EXPECT_EQ(env.GetOwnership("/t/mine").value().owner, MemoryEnv::kUser);
  EXPECT_EQ(env.GetOwnership("/").value().owner, 0u);
  env.SetOthersMayWrite("/t/mine", true);
  EXPECT_TRUE(env.GetOwnership("/t/mine").value().others_may_write);
  EXPECT_FALSE(env.GetOwnership("/t/theirs").value().others_may_write);
  // Folders tell their marks too.
  EXPECT_TRUE(env.GetOwnership("/t").value().sticky);
  EXPECT_FALSE(env.GetOwnership("/t").value().others_may_write);
  env.SetOthersMayWrite("/t", true);
  EXPECT_TRUE(env.GetOwnership("/t").value().others_may_write);
  EXPECT_FALSE(env.GetOwnership("/").value().sticky);

  // Another user's file may be written and read, not taken away.
  EXPECT_TRUE(env.CanWrite("/t/theirs"));
  EXPECT_FALSE(env.CanReplace("/t/theirs"));
  EXPECT_TRUE(env.CanReplace("/t/mine"));
  EXPECT_OK(env.OpenFile("/t/theirs", OpenDisposition::kOpenExisting,
                         FileAccess::kReadWrite, ShareMode::kDenyNone));
  EXPECT_THAT(env.DeleteFile("/t/theirs"), StatusIs(StatusCode::kIoError));
  EXPECT_THAT(env.RenameFile("/t/theirs", "/t/moved", false),
              StatusIs(StatusCode::kIoError));
  // Replacing /t/theirs through a rename counts as taking it away, so it is refused even though
  // /t/mine belongs to the process.
  EXPECT_THAT(env.RenameFile("/t/mine", "/t/theirs", true),
              StatusIs(StatusCode::kIoError));
  EXPECT_EQ(env.FileContents("/t/theirs").value(), "1");
  EXPECT_EQ(env.FileContents("/t/mine").value(), "3");
  // The owner follows the file.
  ASSERT_OK(env.RenameFile("/t/mine", "/t/renamed", false));
  EXPECT_EQ(env.GetOwnership("/t/renamed").value().owner, MemoryEnv::kUser);

  // The folder's owner may; and without the sticky mark anyone may.
  env.SetOwner("/t", MemoryEnv::kUser);
  EXPECT_TRUE(env.CanReplace("/t/theirs"));
  EXPECT_OK(env.DeleteFile("/t/theirs"));
  env.SetOwner("/t", 7);
  env.SetSticky("/t", false);
  EXPECT_TRUE(env.CanReplace("/t/spare"));
  EXPECT_OK(env.RenameFile("/t/renamed", "/t/spare", true));
  // CanReplace is false for a path that does not exist.
  EXPECT_FALSE(env.CanReplace("/t/none"));
}

TEST(MemoryEnvTest, PathsAreNormalised) {
  MemoryEnv env;
  // A relative path with a doubled '/' and a "." resolves from the root to /a/b/c.
  ASSERT_OK(env.SetFileContents("a//b/./c", "1"));
  EXPECT_TRUE(env.FileExists("/a/b/c"));
  // /a/x does not exist, yet "x/.." still cancels out, so ".." is resolved on the text rather than
  // on stored folders.
  EXPECT_TRUE(env.FileExists("/a/x/../b/c"));
  EXPECT_TRUE(env.DirectoryExists("/a/b/"));
  EXPECT_THAT(env.GetChildren("/").value(), ElementsAre("a"));
  EXPECT_EQ(env.FileContents("/a/b/c").value(), "1");
  EXPECT_THAT(env.FileContents("/nope"), StatusIs(StatusCode::kNotFound));
  // The root folder can never be deleted.
  EXPECT_THAT(env.DeleteDirectory("/"), StatusIs(StatusCode::kIoError));
  // Moving a folder into its own subtree is rejected as an invalid argument.
  EXPECT_THAT(env.RenameFile("/a", "/a/b/inside", false),
              StatusIs(StatusCode::kInvalidArgument));
}

}  // namespace
}  // namespace test_support
