/*
 * Tests FaultInjectionEnv over a MemoryEnv: failing once or from then on, filtering by path, and
 * injecting every kind. CheckAllOrNothing then fails each call of a file-replacing operation in
 * turn. It checks that the target holds only the old or the new content and that no temporary file
 * is left. Setup and checks go to base_ directly, so they are neither counted nor failed.
 */
#include "testing/fault_injection_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>

#include "platform/base/errors.h"
#include "platform/class_library/stream.h"
#include "testing/matchers.h"
#include "testing/memory_env.h"

namespace test_support {
namespace {

using platform::FileAccess;
using platform::OpenDisposition;
using platform::ShareMode;
using platform::StatusCode;
using ::testing::ElementsAre;

// env_ is declared after base_, so it is built after the Env it wraps and destroyed before it.
class FaultInjectionEnvTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_OK(base_.CreateDirectories("/d")); }
  // Opens through env_, so the file is wrapped and its calls count.
  std::unique_ptr<platform::RandomAccessFile> OpenNew(const std::string& p) {
    auto f = env_.OpenFile(p, OpenDisposition::kCreateAlways,
                           FileAccess::kReadWrite, ShareMode::kExclusive);
    EXPECT_OK(f);
    return f.ok() ? std::move(f).value() : nullptr;
  }
  MemoryEnv base_;
  FaultInjectionEnv env_{&base_};
};

TEST_F(FaultInjectionEnvTest, NthWriteFailsOnce) {
  auto f = OpenNew("/d/f");
  // With n = 2 the first write passes and the second fails.
  env_.FailNth(FaultKind::kWrite, 2, FaultMode::kOnce);
  EXPECT_OK(f->Write(0, "a", 1));
  EXPECT_THAT(f->Write(1, "b", 1), StatusIs(StatusCode::kInjected));
  // kOnce disarmed the fault when it fired, so the retry goes through.
  EXPECT_OK(f->Write(1, "c", 1));
  EXPECT_OK(f->Write(2, "d", 1));
  // The count includes the failed write.
  EXPECT_EQ(env_.CallCount(FaultKind::kWrite), 4);
  EXPECT_EQ(env_.InjectedCount(FaultKind::kWrite), 1);
  // The failed write changed nothing.
  EXPECT_EQ(base_.FileContents("/d/f").value(), "acd");
}

TEST_F(FaultInjectionEnvTest, NthWriteFailsFromThenOnUntilCleared) {
  auto f = OpenNew("/d/f");
  // The second write and every later one fail until the fault is cleared.
  env_.FailNth(FaultKind::kWrite, 2, FaultMode::kFromThenOn);
  EXPECT_OK(f->Write(0, "a", 1));
  for (int i = 0; i < 3; ++i)
    EXPECT_THAT(f->Write(1, "b", 1), StatusIs(StatusCode::kInjected));
  // Other kinds are untouched.
  EXPECT_OK(f->Sync());
  char c;
  EXPECT_OK(f->Read(0, 1, &c));
  env_.ClearAll();
  EXPECT_OK(f->Write(1, "b", 1));
  // The three failed writes of the loop were injected; the first write and the write after
  // ClearAll were not.
  EXPECT_EQ(env_.InjectedCount(FaultKind::kWrite), 3);
}

TEST_F(FaultInjectionEnvTest, NthCallOnOnePathFails) {
  auto a = OpenNew("/d/a");
  auto b = OpenNew("/d/b");
  env_.FailNthOn(FaultKind::kWrite, "/d/b", 2);
  EXPECT_OK(b->Write(0, "1", 1));
  // Writes to /d/a do not use up /d/b's remaining count.
  EXPECT_OK(a->Write(0, "x", 1));  // other files do not count
  EXPECT_OK(a->Write(1, "y", 1));
  // This is the second write on /d/b, so it fails.
  EXPECT_THAT(b->Write(1, "2", 1), StatusIs(StatusCode::kInjected));
  EXPECT_OK(b->Write(1, "3", 1));
  b.reset();
  env_.FailNthOn(FaultKind::kOpen, "/d/b", 1);
  // An open of another path does not match the /d/b filter.
  EXPECT_OK(env_.OpenFile("/d/c", OpenDisposition::kCreateAlways,
                          FileAccess::kReadWrite, ShareMode::kDenyNone));
  EXPECT_THAT(env_.OpenFile("/d/b", OpenDisposition::kOpenExisting,
                            FileAccess::kRead, ShareMode::kDenyNone),
              StatusIs(StatusCode::kInjected));
  env_.FailNthOn(FaultKind::kRename, "/d/b", 1);
  // Renames are matched on the source, /d/b.
  EXPECT_THAT(env_.RenameFile("/d/b", "/d/e", false),
              StatusIs(StatusCode::kInjected));
  // A plain FailNth counts every path again.
  env_.FailNth(FaultKind::kWrite, 1);
  // Arming the same kind replaces the earlier fault and drops its path filter.
  EXPECT_THAT(a->Write(0, "z", 1), StatusIs(StatusCode::kInjected));
}

TEST_F(FaultInjectionEnvTest, EveryKindCanBeInjected) {
  // Writes to base_ directly, so it is neither counted nor failed.
  ASSERT_OK(base_.SetFileContents("/d/a", "x"));
  struct Case {
    FaultKind kind;
    std::function<platform::Status()> call;
  };
  auto f = OpenNew("/d/f");
  const Case cases[] = {
      {FaultKind::kRead,
       [&] {
         char c;
         return f->Read(0, 1, &c).status();
       }},
      {FaultKind::kWrite, [&] { return f->Write(0, "x", 1); }},
      {FaultKind::kSync, [&] { return f->Sync(); }},
      {FaultKind::kSync, [&] { return env_.SyncDirectory("/d"); }},
      {FaultKind::kTruncate, [&] { return f->Truncate(0); }},
      {FaultKind::kRename,
       [&] { return env_.RenameFile("/d/a", "/d/b", false); }},
      {FaultKind::kOpen,
       [&] {
         return env_
             .OpenFile("/d/a", OpenDisposition::kOpenExisting,
                       FileAccess::kRead, ShareMode::kDenyNone)
             .status();
       }},
      {FaultKind::kOpen,
       [&] { return env_.CreateTempFile("/d", "t").status(); }},
      {FaultKind::kDelete, [&] { return env_.DeleteFile("/d/a"); }},
      {FaultKind::kCopy, [&] { return env_.CopyFile("/d/a", "/d/c", true); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(FaultKindName(c.kind));
    // With n = 1 the next call of the kind fails. kOnce disarms it afterwards, so the file opened
    // for later cases still works, and the second kSync case arms kSync anew.
    env_.FailNth(c.kind, 1);
    EXPECT_THAT(c.call(), StatusIs(StatusCode::kInjected));
  }
  // Nothing reached the wrapped Env.
  EXPECT_THAT(base_.GetChildren("/d").value(), ElementsAre("a", "f"));
  EXPECT_EQ(base_.FileContents("/d/a").value(), "x");
}

// Runs op once per call of every kind it makes, failing that call, and
// checks that the file ends either as it was or as op writes it (never in
// between) and that no temporary file is left behind.
void CheckAllOrNothing(MemoryEnv& base, FaultInjectionEnv& env,
                       const std::function<bool()>& op,
                       const std::string& before, const std::string& after) {
  ASSERT_OK(base.SetFileContents("/d/target", before));
  // A first, unfaulted run checks that op succeeds and writes after.
  ASSERT_TRUE(op());
  ASSERT_EQ(base.FileContents("/d/target").value(), after);
  std::array<int64_t, kFaultKindCount> counts{};
  for (int k = 0; k < kFaultKindCount; ++k) {
    ASSERT_OK(base.SetFileContents("/d/target", before));
    // CallCount is cumulative, so each kind's calls per run are the difference across one run from
    // the same before state.
    const int64_t start = env.CallCount(static_cast<FaultKind>(k));
    ASSERT_TRUE(op());
    counts[k] = env.CallCount(static_cast<FaultKind>(k)) - start;
  }
  int failures_seen = 0;
  for (int k = 0; k < kFaultKindCount; ++k) {
    for (int64_t n = 1; n <= counts[k]; ++n) {
      const auto kind = static_cast<FaultKind>(k);
      SCOPED_TRACE(std::string(FaultKindName(kind)) + " #" + std::to_string(n));
      ASSERT_OK(base.SetFileContents("/d/target", before));
      // kFromThenOn makes later calls of the same kind fail too, such as cleanup after the first
      // failure. counts[kWrite] = 2 gives two runs: one fails the first write, the other the
      // second.
      env.FailNth(kind, n, FaultMode::kFromThenOn);
      const bool ok = op();
      // Cleared before the next run, which would otherwise start with the fault still armed.
      env.ClearAll();
      failures_seen += !ok;
      const std::string now = base.FileContents("/d/target").value();
      EXPECT_TRUE(now == before || now == after) << now;
      if (!ok && now == after) {
        // Only a failure after the rename (the folder sync) may leave the
        // new content in place.
        EXPECT_EQ(kind, FaultKind::kSync);
      }
      // A failed run must leave no temporary file beside the target.
      EXPECT_THAT(base.GetChildren("/d").value(), ElementsAre("target"));
    }
  }
  // Fewer failures would mean the faults did not reach op's calls at all.
  EXPECT_GT(failures_seen, 3);
}

TEST_F(FaultInjectionEnvTest, ReplaceFileContentsIsAllOrNothing) {
  CheckAllOrNothing(
      base_, env_,
      [&] {
        // The replace runs through env_, so its opens, writes, syncs and rename are counted.
        return platform::ReplaceFileContents(&env_, "/d/target", "new bytes")
            .ok();
      },
      "old bytes", "new bytes");
}

TEST_F(FaultInjectionEnvTest, SaveToFileIsAllOrNothing) {
  CheckAllOrNothing(
      base_, env_,
      [&] {
        platform::TMemoryStream s(std::string_view("saved by stream"));
        try {
          s.SaveToFile("/d/target", &env_);
          return true;
        } catch (const platform::EFCreateError&) {
          return false;
        }
      },
      "old", "saved by stream");
}

TEST_F(FaultInjectionEnvTest, ReadThenReplaceIsAllOrNothing) {
  // The source is outside /d, so GetChildren("/d") still sees only the target. Reading it through
  // env_ adds open and read calls to the sweep.
  ASSERT_OK(base_.SetFileContents("/s/source", "copied"));
  CheckAllOrNothing(
      base_, env_,
      [&] {
        // Read a whole file, write it to a temporary file, rename it over
        // the target.
        auto s = platform::ReadFileContents(&env_, "/s/source");
        // A failed read skips the replace, so the target keeps the old content.
        return s.ok() &&
               platform::ReplaceFileContents(&env_, "/d/target", s.value())
                   .ok();
      },
      "old", "copied");
}

}  // namespace
}  // namespace test_support
