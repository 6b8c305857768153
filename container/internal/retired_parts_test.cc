#include "container/internal/retired_parts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "container/huge_file_format.h"
#include "platform/os/env.h"
#include "testing/disk_files.h"
#include "testing/memory_env.h"
#include "upgrade_run/upgrade_files.h"

namespace container::internal {
namespace {

std::string PartFile(const std::string& data) {
  const auto header = EncodePartHeader({16384, ""});
  return std::string(header.begin(), header.end()) + data;
}

class RetiredPartsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.CreateDirectories("/d").ok()); }
  void Put(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(env_.SetFileContents("/d/" + name, bytes).ok());
  }
  std::set<std::string> Files() {
    const auto names = env_.GetChildren("/d");
    return std::set<std::string>(names.value().begin(), names.value().end());
  }
  test_support::MemoryEnv env_;
};

// Of the names a record gives, only the later parts the chain no longer
// holds, holding what they held when recorded, are removed: never a part
// of the chain, a file without a part header, the first part of a
// container of its own, a file not named as a part of the container is, a
// file that holds other bytes now (its name taken since by another part),
// or another user's file. The record goes afterwards.
TEST_F(RetiredPartsTest, RemovesOnlyRetiredLaterParts) {
  const std::string signature(kContainerSignature.begin(),
                              kContainerSignature.end());
  Put("c", PartFile(signature));
  Put("c2", PartFile("retired"));
  Put("c3", PartFile("in the chain"));
  Put("c4", "a file of the user");
  Put("c5", PartFile(signature + "a container of its own"));
  Put("c6", PartFile("named by no record"));
  Put("c7", PartFile("retired, and its name taken since"));
  Put("c8", PartFile("retired, and given to another user"));
  Put("x7", PartFile("not named as a part of c"));
  ASSERT_TRUE(RecordRetiredParts(&env_, "/d/c",
                                 {"c2", "c3", "c4", "c5", "c7", "c8", "x7"})
                  .ok());
  EXPECT_EQ(Files().count(RetiredPartsRecordName("c")), 1u);
  Put("c7", PartFile("a later part of another container"));
  env_.SetOwner("/d/c8", test_support::MemoryEnv::kUser + 1);
  RemoveRetiredParts(&env_, "/d/c", {"c", "c3"});
  EXPECT_EQ(Files(), (std::set<std::string>{"c", "c3", "c4", "c5", "c6", "c7",
                                            "c8", "x7"}));
}

// A record of the earlier form, the names alone, names nothing: it cannot
// tell a retired part from a file made at its name since. It is removed.
TEST_F(RetiredPartsTest, RecordOfNamesAloneNamesNothing) {
  Put("c", PartFile(""));
  Put("c2", PartFile("retired or not"));
  const std::string record = "/d/" + RetiredPartsRecordName("c");
  ASSERT_TRUE(
      upgrade_run::WriteUpgradeRecordAs(&env_, record, {"retired parts", "c2"})
          .ok());
  RemoveRetiredParts(&env_, "/d/c", {"c"});
  EXPECT_EQ(Files(), (std::set<std::string>{"c", "c2"}));
}

// Another user's entry at the record's name, in a folder that keeps other
// users' files, never blocks the record: it is kept at the next name, found
// there and removed when done, and the entry stays as it was.
TEST_F(RetiredPartsTest, AnotherUsersEntryAtTheRecordsNameIsSkipped) {
  const std::string taken = RetiredPartsRecordName("c");
  env_.SetSticky("/d", true);
  env_.SetOwner("/d", 0);
  Put("c", PartFile(""));
  Put("c2", PartFile("retired"));
  Put(taken, "another user's");
  env_.SetOwner("/d/" + taken, test_support::MemoryEnv::kUser + 1);
  ASSERT_TRUE(RecordRetiredParts(&env_, "/d/c", {"c2"}).ok());
  EXPECT_EQ(Files(), (std::set<std::string>{"c", "c2", taken, taken + "1"}));
  RemoveRetiredParts(&env_, "/d/c", {"c"});
  EXPECT_EQ(Files(), (std::set<std::string>{"c", taken}));
  EXPECT_EQ(env_.FileContents("/d/" + taken).value(), "another user's");
}

// A record a crash cut short names nothing; it is removed.
TEST_F(RetiredPartsTest, RecordCutShortIsRemoved) {
  Put("c", PartFile(""));
  Put("c2", PartFile("kept"));
  ASSERT_TRUE(RecordRetiredParts(&env_, "/d/c", {"c2"}).ok());
  const std::string record = "/d/" + RetiredPartsRecordName("c");
  const std::string whole = env_.FileContents(record).value();
  for (const size_t cut : {size_t{0}, whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    ASSERT_TRUE(env_.SetFileContents(record, whole.substr(0, cut)).ok());
    RemoveRetiredParts(&env_, "/d/c", {"c"});
    EXPECT_EQ(Files(), (std::set<std::string>{"c", "c2"}));
  }
}

// A record another user wrote, or one other users may write, names
// nothing and is left where it is: it is not this user's to act on or to
// remove.
TEST_F(RetiredPartsTest, RecordNotTheUsersOwnIsLeftAlone) {
  Put("c", PartFile(""));
  Put("c2", PartFile("kept"));
  ASSERT_TRUE(RecordRetiredParts(&env_, "/d/c", {"c2"}).ok());
  const std::string record = "/d/" + RetiredPartsRecordName("c");
  const std::set<std::string> all = {"c", "c2", RetiredPartsRecordName("c")};
  env_.SetOthersMayWrite(record, true);
  RemoveRetiredParts(&env_, "/d/c", {"c"});
  EXPECT_EQ(Files(), all);
  env_.SetOthersMayWrite(record, false);
  env_.SetOwner(record, test_support::MemoryEnv::kUser + 1);
  RemoveRetiredParts(&env_, "/d/c", {"c"});
  EXPECT_EQ(Files(), all);
}

// A record a crash left before it was renamed into place goes with the
// next rebuild's sweep, and nothing else does.
TEST_F(RetiredPartsTest, UnfinishedRecordsAreRemoved) {
  Put("c", PartFile(""));
  Put("c2", PartFile("kept"));
  const std::string record = "/d/" + RetiredPartsRecordName("c");
  const auto unfinished = upgrade_run::CreateUpgradeFile(&env_, record);
  ASSERT_TRUE(unfinished.ok());
  const auto of_c = upgrade_run::CreateUpgradeFile(&env_, "/d/c");
  ASSERT_TRUE(of_c.ok());
  RemoveUnfinishedRecords(&env_, "/d/c");
  EXPECT_FALSE(env_.FileExists(unfinished.value()));
  EXPECT_EQ(Files(), (std::set<std::string>{
                         "c", "c2", platform::BaseNameOf(of_c.value())}));
}

// The record counts whatever the file-creation mask: written under one
// that lets the group write new files, it is still read back, and the
// retired part goes.
TEST(RetiredPartsDiskTest, RecordCountsUnderAGroupWritableMask) {
  const test_support::ScratchFolder folder;
  platform::Env* env = platform::Env::Default();
  const std::string signature(kContainerSignature.begin(),
                              kContainerSignature.end());
  const std::string c = folder.path() + "/c";
  ASSERT_TRUE(platform::ReplaceFileContents(env, c, PartFile(signature)).ok());
  ASSERT_TRUE(
      platform::ReplaceFileContents(env, c + "2", PartFile("retired")).ok());
  {
    const test_support::ScopedUmask mask(002);
    ASSERT_TRUE(RecordRetiredParts(env, c, {"c2"}).ok());
  }
  RemoveRetiredParts(env, c, {"c"});
  EXPECT_EQ(env->GetChildren(folder.path()).value(),
            std::vector<std::string>{"c"});
}

// A symbolic link made at a retired part's name since stays, and so does
// the file it leads to, though that holds what the part held.
TEST(RetiredPartsDiskTest, LinkAtARetiredNameStays) {
  const test_support::ScratchFolder folder;
  platform::Env* env = platform::Env::Default();
  const std::string c = folder.path() + "/c";
  ASSERT_TRUE(platform::ReplaceFileContents(env, c, PartFile("first")).ok());
  ASSERT_TRUE(
      platform::ReplaceFileContents(env, c + "2", PartFile("retired")).ok());
  ASSERT_TRUE(RecordRetiredParts(env, c, {"c2"}).ok());
  ASSERT_TRUE(env->RenameFile(c + "2", folder.path() + "/kept", false).ok());
  ASSERT_TRUE(test_support::MakeSymbolicLink("kept", c + "2"));
  RemoveRetiredParts(env, c, {"c"});
  EXPECT_TRUE(test_support::IsSymbolicLink(c + "2"));
  EXPECT_EQ(env->GetChildren(folder.path()).value(),
            (std::vector<std::string>{"c", "c2", "kept"}));
}

}  // namespace
}  // namespace container::internal
