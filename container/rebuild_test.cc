// Tests of TContainerFileSystem::RepairFile, the container rebuild.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "container/container_file_system.h"
#include "container/container_messages.h"
#include "container/container_stream.h"
#include "container/huge_file_format.h"
#include "container/internal/container_check_test_support.h"
#include "container/internal/container_test_support.h"
#include "container/internal/page_crypto.h"
#include "platform/base/errors.h"
#include "platform/base/little_endian.h"
#include "platform/os/env.h"
#include "testing/child_process.h"
#include "testing/disk_files.h"
#include "testing/fault_injection_env.h"
#include "testing/matchers.h"
#include "testing/memory_env.h"

namespace container {
namespace {

using test_support::FaultKind;
using test_support::FaultMode;
using test_util::ForcePartSize;
using test_util::Pattern;
using test_util::ReadFile;
using test_util::WriteFile;

class RebuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.CreateDirectories("/d").ok());
    fs_ = std::make_unique<TContainerFileSystem>(&env_, "/d/c", kModeCreate);
  }
  void Write(const std::string& name, const std::string& data) {
    ASSERT_EQ(WriteFile(*fs_, name, data), int32_t(data.size()));
  }
  std::string Read(const std::string& name) { return ReadFile(*fs_, name); }
  void Fill() {
    ASSERT_TRUE(fs_->ForceDirectories("\\00\\sub"));
    for (int i = 0; i < 12; ++i) {
      Write("\\00\\f" + std::to_string(i),
            std::string(5000 + i, char('a' + i)));
    }
    for (int i = 0; i < 12; i += 2) {
      ASSERT_TRUE(fs_->DeleteFile("\\00\\f" + std::to_string(i)));
    }
    ASSERT_TRUE(fs_->SetCurrentDirectory("\\00"));
  }
  test_support::MemoryEnv env_;
  std::unique_ptr<TContainerFileSystem> fs_;
};

TEST_F(RebuildTest, CompactsAndKeepsContent) {
  Fill();
  const int64_t before = fs_->GetContainerSize();
  std::string log;
  ASSERT_TRUE(fs_->RepairFile(log, false, "", "", "", false)) << log;
  EXPECT_EQ(log, "");
  EXPECT_LT(fs_->GetContainerSize(), before);
  EXPECT_EQ(fs_->PageFile().Header().DirItemCount(), 2 + 6);
  EXPECT_EQ(fs_->GetCurrentDirectory(), "\\00");
  for (int i = 1; i < 12; i += 2) {
    EXPECT_EQ(Read("f" + std::to_string(i)),
              std::string(5000 + i, char('a' + i)));
  }
  EXPECT_TRUE(fs_->DirectoryExists("\\00\\sub"));
  EXPECT_FALSE(env_.FileExists("/d/c_new"));
  EXPECT_FALSE(env_.FileExists("/d/c0"));
  fs_.reset();
  TContainerFileSystem again(&env_, "/d/c", kModeRead);
  EXPECT_TRUE(again.FileExists("\\00\\f11"));
}

TEST_F(RebuildTest, CancelLeavesTheOldContainer) {
  Fill();
  const std::string before = test_util::Logical(env_, "/d/c");
  fs_->OnProgress = [](TContainerFileSystem*, bool& cancel, double) {
    cancel = true;
  };
  std::string log;
  EXPECT_FALSE(fs_->RepairFile(log, false, "", "", "", false));
  EXPECT_EQ(log, "RepairFile cancelled. Original file restored.\r\n");
  EXPECT_FALSE(env_.FileExists("/d/c_new"));
  EXPECT_EQ(test_util::Logical(env_, "/d/c"), before);
  EXPECT_EQ(Read("f3"), std::string(5003, 'd'));
}

TEST_F(RebuildTest, MovesAsideToTheFirstFreeName) {
  Fill();
  ASSERT_TRUE(env_.SetFileContents("/d/c0", "someone else's").ok());
  std::string log;
  ASSERT_TRUE(fs_->RepairFile(log, false, "", "", "", false));
  EXPECT_EQ(env_.FileContents("/d/c0").value(), "someone else's");
  EXPECT_FALSE(env_.FileExists("/d/c1"));
}

TEST_F(RebuildTest, RepairDropsUnreadableFiles) {
  Fill();
  // Break the map chain of f3: its first map page points at page 0.
  const int32_t entry = fs_->Directory().FindPath("\\00\\f3");
  const int32_t map = fs_->Directory().ReadItem(entry).FirstMapPageNo();
  TPageRecord rec = NewPageBuffer(fs_->PageFile().PageDataSize());
  ASSERT_TRUE(fs_->PageFile().ReadPage(rec, map, true, "", -1));
  platform::StoreLeI32(rec.data.data(), 0);
  ASSERT_TRUE(fs_->PageFile().WritePage(rec, map, "", -1));
  fs_->PageMaps().ClearCache();
  std::string log;
  EXPECT_FALSE(fs_->RepairFile(log, false, "", "", "", false));
  EXPECT_EQ(log.rfind("Critical error occured. Original file restored.\r\n", 0),
            0u);
  EXPECT_FALSE(env_.FileExists("/d/c_new"));
  ASSERT_TRUE(fs_->RepairFile(log, true, "", "", "", false)) << log;
  EXPECT_EQ(log, "File \"\\00\\f3\" deleted. \r\n");
  EXPECT_FALSE(fs_->FileExists("\\00\\f3"));
  EXPECT_EQ(Read("\\00\\f5"), std::string(5005, 'f'));
}

// A damaged or older container may hold two live files at one path (only
// one of them reachable). The copy never lets the second replace the first:
// without repair the rebuild fails with the old container as it was; a
// repair keeps the first and lists the second as left out.
TEST_F(RebuildTest, SecondFileAtOnePathDoesNotReplaceTheFirst) {
  Write("\\x", "first");
  Write("\\y", "second");
  TDIRManager& dir = fs_->Directory();
  const int32_t y = dir.FindPath("\\y");
  TDirEntry e = dir.ReadItem(y);
  e.SetName("x");
  dir.WriteItem(y, e);
  ASSERT_LT(dir.FindPath("\\x"), y);
  const std::string before = test_util::Logical(env_, "/d/c");
  std::string log;
  EXPECT_FALSE(fs_->RepairFile(log, false, "", "", "", false));
  EXPECT_EQ(log.rfind("Critical error occured. Original file restored.\r\n", 0),
            0u)
      << log;
  EXPECT_FALSE(env_.FileExists("/d/c_new"));
  EXPECT_TRUE(test_util::Logical(env_, "/d/c") == before);
  EXPECT_EQ(Read("\\x"), "first");
  ASSERT_TRUE(fs_->RepairFile(log, true, "", "", "", false)) << log;
  EXPECT_EQ(log, "File \"\\x\" deleted. \r\n");
  EXPECT_EQ(Read("\\x"), "first");
  EXPECT_EQ(fs_->PageFile().Header().DirItemCount(), 1);
}

// Two folders that a damaged container makes each other's parent: the copy
// goes round the loop once, so a file below it lands one level under it.
TEST_F(RebuildTest, FolderLoopIsCopiedRoundOnce) {
  ASSERT_TRUE(fs_->ForceDirectories("\\a"));
  ASSERT_TRUE(fs_->ForceDirectories("\\b"));
  Write("\\a\\f", "below the loop");
  TDIRManager& dir = fs_->Directory();
  const int32_t a = dir.FindPath("\\a");
  const int32_t b = dir.FindPath("\\b");
  TDirEntry e = dir.ReadItem(a);
  e.SetParentID(b);
  dir.WriteItem(a, e);
  e = dir.ReadItem(b);
  e.SetParentID(a);
  dir.WriteItem(b, e);
  std::string log;
  ASSERT_TRUE(fs_->RepairFile(log, true, "", "", "", false)) << log;
  EXPECT_EQ(Read("\\b\\a\\f"), "below the loop");
  EXPECT_TRUE(fs_->DirectoryExists("\\a\\b"));
}

TEST_F(RebuildTest, HandleNumbersStartAgainAtZero) {
  Fill();
  const int32_t a = fs_->FileOpen("f1", kModeRead);
  const int32_t b = fs_->FileOpen("f3", kModeRead);
  EXPECT_GT(b, a);
  EXPECT_GT(a, 0);  // Fill wrote its files through handles
  fs_->FileClose(a);
  std::string log;
  ASSERT_TRUE(fs_->RepairFile(log, false, "", "", "", false)) << log;
  EXPECT_EQ(fs_->FileOpen("f1", kModeRead), 0);
  EXPECT_EQ(fs_->FileOpen("f3", kModeRead), 1);
}

// A rebuild first stores what open streams hold, and those streams never
// use their handles again: the numbers go to the files opened next (here
// "\\b" takes the stream's number), which keep their bytes.
TEST_F(RebuildTest, OpenStreamsKeepTheirBytesAndNeverWriteElsewhere) {
  struct Rebuild {
    const char* name;
    bool needs_cipher;
    std::function<bool(TContainerFileSystem&)> run;
  };
  const Rebuild rebuilds[] = {
      {"SetPassword", true,
       [](TContainerFileSystem& fs) { return fs.SetPassword("pw", "", ""); }},
      {"repair", false,
       [](TContainerFileSystem& fs) {
         std::string log;
         return fs.RepairFile(log, true, "", "", "", false);
       }},
      {"rebuild", false,
       [](TContainerFileSystem& fs) {
         std::string log;
         return fs.RepairFile(log, false, "", "", "", false);
       }},
  };
  const std::string held = "31 bytes held by an open stream";
  for (const uint8_t code : {0, 1}) {
    for (const Rebuild& r : rebuilds) {
      SCOPED_TRACE(testing::Message() << r.name << ", code " << int{code});
      if (r.needs_cipher && !internal::PageCryptoAvailable()) continue;
      fs_.reset();
      fs_ = std::make_unique<TContainerFileSystem>(&env_, "/d/c", kModeCreate);
      Write("\\b", "bee");
      auto stream = std::make_unique<TCFSFileStream>(
          fs_.get(), "\\a", kModeCreate, "", "", "", code);
      stream->WriteBuffer(held.data(), static_cast<int32_t>(held.size()));
      const int32_t number = stream->Advanced().UserStream().Handle();
      ASSERT_TRUE(r.run(*fs_));
      const int32_t x = fs_->FileOpen("\\x", kModeCreate);
      const int32_t b = fs_->FileOpen("\\b", kModeReadWrite);
      ASSERT_EQ(b, number);
      EXPECT_THROW_MESSAGE(stream->WriteBuffer("more", 4), platform::Exception,
                           msg::kStreamHandleLost);
      EXPECT_THROW_MESSAGE(stream->Flush(), platform::Exception,
                           msg::kStreamHandleLost);
      stream.reset();
      fs_->FileClose(x);
      fs_->FileClose(b);
      EXPECT_EQ(Read("\\b"), "bee");
      EXPECT_EQ(Read("\\x"), "");
      TCFSFileStream again(fs_.get(), "\\a", kModeRead);
      std::string got(static_cast<size_t>(again.Size()), '\0');
      EXPECT_EQ(again.Read(got.data(), static_cast<int32_t>(got.size())),
                static_cast<int32_t>(held.size()));
      EXPECT_EQ(got, held);
    }
  }
}

TEST_F(RebuildTest, InMemoryIsNotRebuilt) {
  TContainerFileSystem mem(&env_, "/d/m", kModeCreate, true, "", "", "", 0,
                           4096, 8, -1);
  std::string log;
  EXPECT_FALSE(mem.RepairFile(log, false, "", "", "", false));
}

// ---------------------------------------------------------------------------
// Rebuilds under failures. A container holds every kind of entry a rebuild
// copies; its expected content is kept beside it.

struct Expected {
  std::string data;
  std::string password;  // the file's own password
};
using Contents = std::map<std::string, Expected>;

// Fills fs and returns what it holds: folders, a file of several pages, a
// small one, an empty one, one grown by FileSetSize (its pages never
// written), a file with its own password grown past its data, and a
// deleted file.
Contents FillForRebuild(TContainerFileSystem& fs) {
  Contents c;
  EXPECT_TRUE(fs.ForceDirectories("\\a\\b"));
  c["\\a\\text"] = {Pattern(3 * 4064 + 100, 7), ""};
  c["\\a\\b\\small"] = {"hello", ""};
  c["\\empty"] = {"", ""};
  for (const auto& [name, e] : c) {
    EXPECT_EQ(WriteFile(fs, name, e.data), int32_t(e.data.size())) << name;
  }
  {
    const int32_t h = fs.FileOpen("\\grown", kModeCreate);
    EXPECT_EQ(fs.FileSetSize(h, 2 * 4064), 2 * 4064);
    fs.FileClose(h);
    c["\\grown"] = {std::string(2 * 4064, '\0'), ""};
  }
  if (internal::PageCryptoAvailable()) {
    const std::string own = Pattern(100, 9);
    const int32_t h = fs.FileOpen("\\a\\own", kModeCreate, "filepw");
    EXPECT_EQ(fs.FileWrite(h, own.data(), int32_t(own.size())), 100);
    EXPECT_EQ(fs.FileSetSize(h, 9000), 9000);
    fs.FileClose(h);
    c["\\a\\own"] = {own + std::string(9000 - 100, '\0'), "filepw"};
  }
  EXPECT_EQ(WriteFile(fs, "\\gone", Pattern(5000, 3)), 5000);
  EXPECT_TRUE(fs.DeleteFile("\\gone"));
  return c;
}

void ExpectContents(TContainerFileSystem& fs, const Contents& c) {
  for (const auto& [name, e] : c) {
    EXPECT_EQ(ReadFile(fs, name, e.password), e.data) << name;
  }
  EXPECT_TRUE(fs.DirectoryExists("\\a\\b"));
  EXPECT_FALSE(fs.FileExists("\\gone"));
}

struct Scenario {
  const char* name;
  std::string old_password;
  std::string new_password;
  bool change_password;   // SetPassword; otherwise RepairFile
  int64_t part_size = 0;  // forced part size (0: the volume's)
  bool repair = false;    // RepairFile in repair mode
};
void PrintTo(const Scenario& sc, std::ostream* os) { *os << sc.name; }

// Each rebuild keeps the bytes of every page: pages never written (stored
// plain) read back as zeros after the copy, whatever the old and new keys.
TEST(RebuildPagesTest, CopiedPagesKeepTheirOwnEncryption) {
  if (!internal::PageCryptoAvailable()) GTEST_SKIP() << "no page cipher";
  const Scenario scenarios[] = {
      {"repair encrypted", "secret", "secret", false},
      {"repair plain", "", "", false},
      {"encrypted to new", "secret", "other", true},
      {"plain to encrypted", "", "pw", true},
      {"encrypted to plain", "secret", "", true},
  };
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    test_support::MemoryEnv env;
    ASSERT_TRUE(env.CreateDirectories("/d").ok());
    auto fs = std::make_unique<TContainerFileSystem>(&env, "/d/c", kModeCreate,
                                                     sc.old_password);
    const Contents c = FillForRebuild(*fs);
    std::string log;
    if (sc.change_password) {
      ASSERT_TRUE(fs->SetPassword(sc.new_password, "", ""));
    } else {
      ASSERT_TRUE(fs->RepairFile(log, false, "", "", "", false)) << log;
    }
    ExpectContents(*fs, c);
    fs.reset();
    TContainerFileSystem again(&env, "/d/c", kModeRead, sc.new_password);
    EXPECT_EQ(again.IsEncrypted(), !sc.new_password.empty());
    ExpectContents(again, c);
  }
}

// A fault-injecting Env over memory, with a container built in it.
class RebuildFaultTest : public ::testing::Test {
 protected:
  struct World {
    test_support::MemoryEnv memory;
    test_support::FaultInjectionEnv faults{&memory};
    std::unique_ptr<TContainerFileSystem> fs;
    Contents contents;
  };
  std::unique_ptr<World> Build(const std::string& password) {
    auto w = std::make_unique<World>();
    EXPECT_TRUE(w->memory.CreateDirectories("/d").ok());
    w->fs = std::make_unique<TContainerFileSystem>(&w->faults, "/d/c",
                                                   kModeCreate, password);
    w->contents = FillForRebuild(*w->fs);
    return w;
  }
  static bool Run(World& w, const Scenario& sc, std::string* log) {
    try {
      if (sc.change_password) {
        return w.fs->SetPassword(sc.new_password, "", "");
      }
      return w.fs->RepairFile(*log, sc.repair, "", "", "", false);
    } catch (const platform::Exception& e) {
      *log = "raised: " + e.Message();
      return false;
    }
  }
  // What must hold after a rebuild that returned result: the object is
  // usable (or, after a rebuild whose new file could not be opened again,
  // closed); the file at the container's name opens with exactly the
  // password the result reported and holds every file; no copy is left.
  static void Check(World& w, const Scenario& sc, bool result) {
    const std::string password = result ? sc.new_password : sc.old_password;
    if (w.fs->LastError() ==
        static_cast<int32_t>(CfsError::kRebuildReopenFailed)) {
      EXPECT_TRUE(result);
      // Closed: every page access fails (by result or by the page
      // structures' messages), and nothing is written.
      const std::string before = w.memory.FileContents("/d/c").value();
      const auto files = w.memory.GetChildren("/d").value();
      try {
        EXPECT_NE(ReadFile(*w.fs, "\\a\\b\\small"), "hello");
      } catch (const platform::Exception&) {
      }
      try {
        EXPECT_LE(WriteFile(*w.fs, "\\a\\b\\small", "x"), 0);
      } catch (const platform::Exception&) {
      }
      try {
        EXPECT_LE(WriteFile(*w.fs, "\\new", std::string(10000, 'n')), 0);
      } catch (const platform::Exception&) {
      }
      EXPECT_EQ(w.memory.FileContents("/d/c").value(), before);
      EXPECT_EQ(w.memory.GetChildren("/d").value(), files);
    } else {
      EXPECT_EQ(w.fs->Password(), password);
      ExpectContents(*w.fs, w.contents);
      ASSERT_EQ(WriteFile(*w.fs, "\\after", "written after"), 13);
      EXPECT_EQ(ReadFile(*w.fs, "\\after"), "written after");
    }
    w.fs.reset();
    // Nothing is left beside the parts of the container at the name: no
    // part of a copy, and no part of an old container.
    std::set<std::string> chain;
    {
      TCFSHugeFile file(&w.memory, "/d/c", true, false, false, -1);
      ASSERT_TRUE(file.Open(false, false));
      for (size_t i = 0; i < file.PartCount(); ++i) {
        chain.insert(platform::BaseNameOf(file.Part(i).FileName()));
      }
    }
    const auto children = w.memory.GetChildren("/d");
    EXPECT_EQ(
        std::set<std::string>(children.value().begin(), children.value().end()),
        chain);
    std::unique_ptr<TContainerFileSystem> again;
    ASSERT_NO_THROW(again = std::make_unique<TContainerFileSystem>(
                        &w.memory, "/d/c", kModeRead, password));
    EXPECT_EQ(again->IsEncrypted(), !password.empty());
    ExpectContents(*again, w.contents);
    // Whatever failed, no page of the container is owned by nothing.
    EXPECT_EQ(test_util::CheckContainer(*again), "");
    again.reset();
    const std::string other = result ? sc.old_password : sc.new_password;
    if (!password.empty() && other != password) {
      EXPECT_THROW(TContainerFileSystem(&w.memory, "/d/c", kModeRead, other),
                   platform::Exception);
    }
  }
};

const Scenario kSweepScenarios[] = {
    {"EncryptedToNew", "old", "new", true},
    {"PlainToEncrypted", "", "pw", true},
    {"EncryptedToPlain", "old", "", true},
    {"Repair", "old", "old", false},
    {"RepairInParts", "old", "old", false, 16384},
};

class RebuildFaultSweep
    : public RebuildFaultTest,
      public ::testing::WithParamInterface<std::tuple<Scenario, FaultKind>> {};

// Every write, sync, truncate, open and rename of a rebuild fails once in
// turn.
TEST_P(RebuildFaultSweep, EveryFailureLeavesOneWholeContainer) {
  if (!internal::PageCryptoAvailable()) GTEST_SKIP() << "no page cipher";
  const auto& [sc, kind] = GetParam();
  const auto parts = ForcePartSize(sc.part_size);
  int64_t calls = 0;
  {
    auto w = Build(sc.old_password);
    if (sc.part_size > 0) {
      ASSERT_TRUE(w->memory.FileExists("/d/c1"));
    }
    const int64_t before = w->faults.CallCount(kind);
    std::string log;
    ASSERT_TRUE(Run(*w, sc, &log)) << log;
    calls = w->faults.CallCount(kind) - before;
  }
  ASSERT_GT(calls, 0);
  for (int64_t n = 1; n <= calls; ++n) {
    SCOPED_TRACE(std::string(FaultKindName(kind)) + " " + std::to_string(n) +
                 " of " + std::to_string(calls));
    auto w = Build(sc.old_password);
    w->faults.FailNth(kind, n);
    std::string log;
    const bool result = Run(*w, sc, &log);
    w->faults.ClearAll();
    Check(*w, sc, result);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(
    AllKinds, RebuildFaultSweep,
    ::testing::Combine(::testing::ValuesIn(kSweepScenarios),
                       ::testing::Values(FaultKind::kWrite, FaultKind::kSync,
                                         FaultKind::kTruncate, FaultKind::kOpen,
                                         FaultKind::kRename)),
    [](const ::testing::TestParamInfo<RebuildFaultSweep::ParamType>& info) {
      return std::string(std::get<0>(info.param).name) + "_" +
             FaultKindName(std::get<1>(info.param));
    });

// A repair whose writes fail leaves, whatever it reports, a container at the
// name in which no page is owned by nothing, and every file it does not
// list as left out reads back whole.
TEST_F(RebuildFaultTest, RepairUnderAFailingWriteLeavesNoOrphanPage) {
  const Scenario sc = {"repair mode", "", "", false, 0, true};
  for (const FaultKind kind : {FaultKind::kWrite, FaultKind::kTruncate}) {
    int64_t calls = 0;
    {
      auto w = Build("");
      const int64_t before = w->faults.CallCount(kind);
      std::string log;
      ASSERT_TRUE(Run(*w, sc, &log)) << log;
      calls = w->faults.CallCount(kind) - before;
    }
    for (int64_t n = 1; n <= calls; ++n) {
      SCOPED_TRACE(std::string(FaultKindName(kind)) + " " + std::to_string(n) +
                   " of " + std::to_string(calls));
      auto w = Build("");
      w->faults.FailNth(kind, n);
      std::string log;
      (void)Run(*w, sc, &log);
      w->faults.ClearAll();
      w->fs.reset();
      TContainerFileSystem again(&w->memory, "/d/c", kModeRead);
      EXPECT_EQ(test_util::CheckContainer(again), "") << log;
      for (const auto& [name, e] : w->contents) {
        if (log.find("\"" + name + "\"") != std::string::npos) continue;
        EXPECT_EQ(ReadFile(again, name, e.password), e.data) << name;
      }
      if (HasFailure()) return;
    }
  }
}

// A copy that cannot take the next entry or page fails the whole rebuild:
// no file is ever reported deleted by a password change.
TEST_F(RebuildFaultTest, CopyThatFailsFromThenOnNeverReportsSuccess) {
  const Scenario sc = {"repair", "", "", false};
  int64_t writes = 0;
  {
    auto w = Build("");
    const int64_t before = w->faults.CallCount(FaultKind::kWrite);
    std::string log;
    ASSERT_TRUE(Run(*w, sc, &log));
    writes = w->faults.CallCount(FaultKind::kWrite) - before;
  }
  for (int64_t n : {int64_t{1}, writes / 4, writes / 2, writes - 1}) {
    SCOPED_TRACE(n);
    auto w = Build("");
    w->faults.FailNthOn(FaultKind::kWrite, "/d/c_new", n,
                        FaultMode::kFromThenOn);
    std::string log;
    EXPECT_FALSE(Run(*w, sc, &log));
    EXPECT_EQ(log.rfind("Critical error occured. Original file restored.", 0),
              0u)
        << log;
    EXPECT_EQ(log.find("deleted"), std::string::npos) << log;
    w->faults.ClearAll();
    Check(*w, sc, false);
  }
}

// The copy cannot take the old container's place (its first part cannot be
// renamed over the old one, or the folder holding it cannot be synced
// before): the old container stays under its name, the copy is deleted and
// the rebuild fails with -15.
TEST_F(RebuildFaultTest, FailedReplacementKeepsTheContainerInPlace) {
  const Scenario sc = {"repair", "", "", false};
  struct Case {
    const char* what;
    FaultKind kind;
    const char* path;
  } cases[] = {
      {"rename of the copy over the container", FaultKind::kRename, "/d/c_new"},
      {"sync of the folder before the rename", FaultKind::kSync, "/d/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = Build("");
    w->faults.FailNthOn(c.kind, c.path, 1);
    std::string log;
    EXPECT_FALSE(Run(*w, sc, &log));
    EXPECT_EQ(w->fs->LastError(),
              static_cast<int32_t>(CfsError::kRebuildRenameFailed));
    EXPECT_EQ(w->faults.InjectedCount(c.kind), 1);
    EXPECT_TRUE(w->memory.FileExists("/d/c"));
    EXPECT_FALSE(w->memory.FileExists("/d/c_new"));
    Check(*w, sc, false);
  }
}

// Bytes an open stream holds that cannot be stored stop a rebuild before
// anything is copied; the stream keeps them and stores them later.
TEST_F(RebuildFaultTest, HeldBytesThatCannotBeStoredStopTheRebuild) {
  const Scenario sc = {"repair", "", "", false};
  const std::string held = "31 bytes held by an open stream";
  for (const uint8_t code : {0, 1}) {
    SCOPED_TRACE(int{code});
    auto w = Build("");
    auto stream = std::make_unique<TCFSFileStream>(
        w->fs.get(), "\\held", kModeCreate, "", "", "", code);
    stream->WriteBuffer(held.data(), static_cast<int32_t>(held.size()));
    // The store is the one write to the old container a rebuild makes.
    w->faults.FailNthOn(FaultKind::kWrite, "/d/c", 1);
    std::string log;
    EXPECT_FALSE(Run(*w, sc, &log));
    EXPECT_EQ(log.rfind("Critical error occured. Original file restored.", 0),
              0u)
        << log;
    EXPECT_FALSE(w->memory.FileExists("/d/c_new"));
    w->faults.ClearAll();
    stream->Flush();
    stream.reset();
    {
      TCFSFileStream again(w->fs.get(), "\\held", kModeRead);
      std::string got(static_cast<size_t>(again.Size()), '\0');
      again.ReadBuffer(got.data(), static_cast<int32_t>(got.size()));
      EXPECT_EQ(got, held);
    }
    Check(*w, sc, false);
  }
}

// The new container is in place but this object cannot open it again: the
// result says the rebuild is done, the object is closed, and the file at
// the name has the new password.
TEST_F(RebuildFaultTest, FailedReopenAfterTheSwap) {
  if (!internal::PageCryptoAvailable()) GTEST_SKIP() << "no page cipher";
  const Scenario sc = {"encrypted to new", "old", "new", true};
  // Opens of the name: the first makes sure no other open holds the old
  // container, the second reopens this object on the new one.
  auto w = Build("old");
  w->faults.FailNthOn(FaultKind::kOpen, "/d/c", 2);
  std::string log;
  EXPECT_TRUE(Run(*w, sc, &log)) << log;
  EXPECT_EQ(w->faults.InjectedCount(FaultKind::kOpen), 1);
  EXPECT_EQ(w->fs->LastError(),
            static_cast<int32_t>(CfsError::kRebuildReopenFailed));
  EXPECT_FALSE(w->memory.FileExists("/d/c_new"));
  Check(*w, sc, true);
}

// On the disk: a container reached through a symbolic link is rebuilt in
// place of the link's target, so the link stays a link; the new file keeps
// the permissions, owner and group of the one it replaces.
TEST(RebuildPosixTest, ReplacementKeepsTheLinkAndTheFileMode) {
  platform::Env* env = platform::Env::Default();
  test_support::ScratchFolder folder;
  const std::string data = folder.path() + "/data";
  ASSERT_TRUE(env->CreateDirectories(data).ok());
  const std::string target = data + "/real.cfs";
  const std::string link = folder.path() + "/c.cfs";
  {
    TContainerFileSystem fs(env, target, kModeCreate);
    ASSERT_EQ(WriteFile(fs, "f", "kept"), 4);
    ASSERT_EQ(WriteFile(fs, "gone", "dropped"), 7);
    ASSERT_TRUE(fs.DeleteFile("gone"));
  }
  ASSERT_TRUE(test_support::MakeSymbolicLink("data/real.cfs", link));
  ASSERT_TRUE(test_support::SetPermissions(target, 0640));
  const test_support::FileOwner given{4321, 8765};
  const bool chown_ok = test_support::MayGiveFilesAway();
  if (chown_ok) {
    ASSERT_TRUE(test_support::SetOwner(target, given));
  }
  {
    TContainerFileSystem fs(env, link, kModeReadWrite);
    std::string log;
    ASSERT_TRUE(fs.RepairFile(log, false, "", "", "", false)) << log;
    EXPECT_EQ(ReadFile(fs, "f"), "kept");
    EXPECT_EQ(fs.PageFile().Header().DirItemCount(), 1);
  }
  EXPECT_TRUE(test_support::IsSymbolicLink(link));
  EXPECT_EQ(test_support::PermissionsOf(target), 0640);
  if (chown_ok) {
    test_support::FileOwner owner;
    ASSERT_TRUE(test_support::OwnerOf(target, &owner));
    EXPECT_EQ(owner.user, given.user);
    EXPECT_EQ(owner.group, given.group);
  }
  for (const std::string& name : {link, target}) {
    TContainerFileSystem fs(env, name, kModeRead);
    EXPECT_EQ(ReadFile(fs, "f"), "kept");
    EXPECT_EQ(fs.PageFile().Header().DirItemCount(), 1);
  }
  EXPECT_EQ(env->GetChildren(folder.path()).value(),
            (std::vector<std::string>{"c.cfs", "data"}));
  EXPECT_EQ(env->GetChildren(data).value(),
            std::vector<std::string>{"real.cfs"});
}

// On the disk: a copy a crashed rebuild left, whose chain leads to a
// symbolic link made at the name of its next part since, is deleted by the
// next rebuild up to the link: the link stays, and the later part file it
// leads to as well.
TEST(RebuildPosixTest, LeftoverCopyIsNeverFollowedThroughALink) {
  const auto parts = ForcePartSize(16384);
  platform::Env* env = platform::Env::Default();
  test_support::ScratchFolder folder;
  const std::string c = folder.path() + "/c";
  {
    TContainerFileSystem fs(env, c, kModeCreate);
    (void)FillForRebuild(fs);
  }
  ASSERT_TRUE(env->CreateDirectories(folder.path() + "/else").ok());
  const auto later = EncodePartHeader({16384, ""});
  const std::string part =
      std::string(later.begin(), later.end()) + "a later part";
  ASSERT_TRUE(
      platform::ReplaceFileContents(env, folder.path() + "/else/part", part)
          .ok());
  // The leftover: a first part, as the copy's is, naming "c9" next.
  std::string leftover = platform::ReadFileContents(env, c).value();
  const auto header = EncodePartHeader({16384, "c9"});
  std::copy(header.begin(), header.end(), leftover.begin());
  ASSERT_TRUE(platform::ReplaceFileContents(env, c + "_new", leftover).ok());
  ASSERT_TRUE(test_support::MakeSymbolicLink("else/part", c + "9"));
  {
    TContainerFileSystem fs(env, c, kModeReadWrite);
    std::string log;
    ASSERT_TRUE(fs.RepairFile(log, false, "", "", "", false)) << log;
  }
  EXPECT_FALSE(env->FileExists(c + "_new"));
  EXPECT_TRUE(test_support::IsSymbolicLink(c + "9"));
  EXPECT_EQ(
      platform::ReadFileContents(env, folder.path() + "/else/part").value(),
      part);
}

// On the disk, in a folder that keeps other users' files: links another
// user made at the name of the copy, of the record of retired parts and of
// the next part files, links that lead nowhere, never block a rebuild and
// stay (root's,
// with the rebuild run as "nobody" in a child process when the tests run
// as root; else the user's own).
TEST(RebuildPosixTest, LinksAtTheNamesItMakesNeverBlockARebuild) {
  const auto parts = ForcePartSize(16384);
  platform::Env* env = platform::Env::Default();
  test_support::ScratchFolder folder;
  ASSERT_TRUE(test_support::SetPermissions(folder.path(), 01777));
  const std::string c = folder.path() + "/c";
  Contents contents;
  {
    TContainerFileSystem fs(env, c, kModeCreate);
    contents = FillForRebuild(fs);
  }
  const bool as_root = test_support::RunningAsRoot();
  std::vector<std::string> links = {"c_new", "c.~parts"};
  for (int k = 1; k <= 12; ++k) {
    if (!platform::NameTaken(env, c + std::to_string(k))) {
      links.push_back("c" + std::to_string(k));
    }
  }
  const auto files = env->GetChildren(folder.path());
  ASSERT_TRUE(files.ok());
  for (const std::string& name : files.value()) {
    if (as_root) {
      ASSERT_TRUE(test_support::SetOwner(folder.path() + "/" + name,
                                         test_support::kNobody));
    }
  }
  for (const std::string& name : links) {
    ASSERT_TRUE(
        test_support::MakeSymbolicLink("nowhere", folder.path() + "/" + name));
  }
  auto rebuild = [&] {
    TContainerFileSystem fs(platform::Env::Default(), c, kModeReadWrite);
    std::string log;
    return fs.RepairFile(log, false, "", "", "", false) ? 0 : 1;
  };
  const int result = !as_root ? rebuild() : test_support::InChild([&] {
    if (!test_support::DropRootPrivileges()) return 100;
    return rebuild();
  });
  ASSERT_NE(result, 100) << "cannot run as another user";
  EXPECT_EQ(result, 0);
  for (const std::string& name : links) {
    EXPECT_TRUE(test_support::IsSymbolicLink(folder.path() + "/" + name))
        << name;
  }
  EXPECT_FALSE(env->FileExists(folder.path() + "/nowhere"));
  TContainerFileSystem fs(env, c, kModeRead);
  ExpectContents(fs, contents);
}

// ---------------------------------------------------------------------------
// Rebuilds stopped by a crash (a kill or a power cut) after any file-system
// step, from the first file of the copy to the last file deleted.

using test_support::MemoryEnv;
using PowerLoss = MemoryEnv::PowerLoss;

// The part files of the container at name, by file name.
std::set<std::string> ChainParts(platform::Env* env, const std::string& name) {
  std::set<std::string> parts;
  TCFSHugeFile file(env, name, true, false, false, -1);
  if (!file.Open(false, false)) return parts;
  for (size_t i = 0; i < file.PartCount(); ++i) {
    parts.insert(platform::BaseNameOf(file.Part(i).FileName()));
  }
  return parts;
}

// The part files of the container fs has open, by file name.
std::set<std::string> OpenParts(TContainerFileSystem& fs) {
  std::set<std::string> parts;
  TCFSHugeFile& file = fs.PageFile().File();
  for (size_t i = 0; i < file.PartCount(); ++i) {
    parts.insert(platform::BaseNameOf(file.Part(i).FileName()));
  }
  return parts;
}

// The files a copy a crashed rebuild left at "/d/c_new" names as its later
// parts (whatever they hold: an empty one among them).
std::set<std::string> CopyParts(MemoryEnv& env) {
  std::set<std::string> parts;
  for (auto bytes = env.FileContents("/d/c_new"); bytes.ok();) {
    PartHeader header;
    if (bytes.value().size() < kPartHeaderSize ||
        !DecodePartHeader(
            reinterpret_cast<const uint8_t*>(bytes.value().data()), &header) ||
        header.next_part_name.empty() ||
        !parts.insert(header.next_part_name).second) {
      break;
    }
    bytes = env.FileContents("/d/" + header.next_part_name);
  }
  return parts;
}

// The files of folder and their bytes.
std::map<std::string, std::string> FolderFiles(MemoryEnv& env,
                                               const std::string& folder) {
  std::map<std::string, std::string> files;
  const auto names = env.GetChildren(folder);
  for (const std::string& name : names.value()) {
    files[name] = env.FileContents(folder + "/" + name).value();
  }
  return files;
}

// One crash sweep: the rebuild, the power loss that follows each crash, and
// how many rebuilds run in a row (a crash may stop the first or the second;
// the second rebuilds what the first made).
struct CrashCase {
  Scenario scenario;
  PowerLoss loss;
  uint64_t seed = 0;  // of PowerLoss::kRandomSubset
  int rebuilds = 1;
};

std::string CrashCaseName(const CrashCase& c) {
  std::string name = c.scenario.name;
  switch (c.loss) {
    case PowerLoss::kNone:
      name += "_Killed";
      break;
    case PowerLoss::kDropUnsynced:
      name += "_PowerCut";
      break;
    case PowerLoss::kRandomSubset:
      name += "_PowerCutKeepingSome" + std::to_string(c.seed);
      break;
  }
  return c.rebuilds == 2 ? name + "_TwoRebuilds" : name;
}
void PrintTo(const CrashCase& c, std::ostream* os) { *os << CrashCaseName(c); }

class RebuildCrashSweep : public ::testing::TestWithParam<CrashCase> {
 protected:
  static bool Run(TContainerFileSystem& fs, const Scenario& sc) {
    if (sc.change_password) return fs.SetPassword(sc.new_password, "", "");
    std::string log;
    return fs.RepairFile(log, sc.repair, "", "", "", false);
  }
  // The rebuilds of a case; the second changes the password back.
  static bool RunAll(TContainerFileSystem& fs, const CrashCase& c) {
    if (!Run(fs, c.scenario)) return false;
    if (c.rebuilds == 1) return true;
    Scenario back = c.scenario;
    std::swap(back.old_password, back.new_password);
    return Run(fs, back);
  }
  // The container at the name, opened with any password it may have (null
  // when none opens it).
  static std::unique_ptr<TContainerFileSystem> OpenEither(MemoryEnv& env,
                                                          const Scenario& sc) {
    for (const std::string& pw : {sc.new_password, sc.old_password}) {
      try {
        return std::make_unique<TContainerFileSystem>(&env, "/d/c",
                                                      kModeReadWrite, pw);
      } catch (const platform::Exception&) {
      }
    }
    return nullptr;
  }
  // What another program makes after the crash at the names "c1" to "c24"
  // that are free then (the names of the container's parts, those a
  // record or a copy left by the crash may name among them): at the first,
  // a container of its own (in parts when the sweep's containers are), at
  // the others a file that begins as a later part does. Returns every file
  // made, with its bytes.
  static std::map<std::string, std::string> MakeFilesAfterTheCrash(
      MemoryEnv& env) {
    const auto before = FolderFiles(env, "/d");
    bool container_made = false;
    for (int k = 1; k <= 24; ++k) {
      const std::string name = "/d/c" + std::to_string(k);
      if (platform::NameTaken(&env, name)) continue;
      if (!container_made) {
        TContainerFileSystem other(&env, name, kModeCreate);
        EXPECT_EQ(WriteFile(other, "f", Pattern(40000, 11)), 40000);
        container_made = true;
        continue;
      }
      const auto header = EncodePartHeader({16384, ""});
      EXPECT_TRUE(env.SetFileContents(
                         name, std::string(header.begin(), header.end()) +
                                   "made after the crash " + std::to_string(k))
                      .ok());
    }
    std::map<std::string, std::string> made;
    for (const auto& [name, bytes] : FolderFiles(env, "/d")) {
      if (before.count(name) == 0) made[name] = bytes;
    }
    return made;
  }
};

// After a crash at any step, the name holds one whole container, with the
// old or the new password and every file. Opening it removes the old
// container's later parts that a crash after the copy took its place left
// behind, running the rebuild again finishes it, and no file but the
// container's own parts is left beside it: no part of an old container and
// no part of a copy, whatever part of its unsynced writes a power cut kept.
// Files beside it that look like its parts (another container "c1", whose
// later parts "c11", ... are named as later parts of "c" are, and a part
// file that no chain names) are never touched, nor are the files another
// program made after the crash at the names a record or a copy left by it
// may give: a container of its own, and files that begin as later parts.
TEST_P(RebuildCrashSweep, EveryStepLeavesAWholeContainerAndARerunFinishes) {
  if (!internal::PageCryptoAvailable()) GTEST_SKIP() << "no page cipher";
  const CrashCase& c = GetParam();
  const Scenario& sc = c.scenario;
  const auto parts = ForcePartSize(sc.part_size);
  MemoryEnv env;
  env.TrackUnsyncedWrites(c.loss == PowerLoss::kRandomSubset);
  ASSERT_TRUE(env.CreateDirectories("/d").ok());
  {
    TContainerFileSystem other(&env, "/d/c1", kModeCreate);
    (void)FillForRebuild(other);
  }
  const auto stray = EncodePartHeader({16384, ""});
  ASSERT_TRUE(
      env.SetFileContents(
             "/d/c90", std::string(stray.begin(), stray.end()) + "stray part")
          .ok());
  const std::map<std::string, std::string> neighbours = FolderFiles(env, "/d");
  if (sc.part_size > 0) {
    ASSERT_GT(neighbours.count("c11"), 0u);
  }
  Contents contents;
  {
    TContainerFileSystem fs(&env, "/d/c", kModeCreate, sc.old_password);
    contents = FillForRebuild(fs);
  }
  std::set<std::string> old_later_parts = ChainParts(&env, "/d/c");
  old_later_parts.erase("c");
  EXPECT_EQ(old_later_parts.size() > 1, sc.part_size > 0);
  std::map<std::string, std::string> kept = neighbours;
  auto expect_kept = [&] {
    for (const auto& [name, bytes] : kept) {
      const auto now = env.FileContents("/d/" + name);
      EXPECT_TRUE(now.ok() && now.value() == bytes) << "changed: " << name;
    }
  };
  const auto start = env.SaveImage();
  int64_t steps = 0;
  {
    TContainerFileSystem fs(&env, "/d/c", kModeReadWrite, sc.old_password);
    const int64_t s0 = env.StepCount();
    ASSERT_TRUE(RunAll(fs, c));
    steps = env.StepCount() - s0;
  }
  ASSERT_GT(steps, 0);
  for (int64_t n = 1; n <= steps; ++n) {
    SCOPED_TRACE("crash after step " + std::to_string(n) + " of " +
                 std::to_string(steps));
    env.RestoreImage(*start);
    {
      TContainerFileSystem fs(&env, "/d/c", kModeReadWrite, sc.old_password);
      env.CrashAfterSteps(n);
      try {
        (void)RunAll(fs, c);
      } catch (const platform::Exception&) {
      }
      ASSERT_TRUE(env.Crashed());
    }
    env.Restart(c.loss, c.seed);
    const std::map<std::string, std::string> made = MakeFilesAfterTheCrash(env);
    kept = neighbours;
    kept.insert(made.begin(), made.end());
    auto fs = OpenEither(env, sc);
    ASSERT_NE(fs, nullptr) << "no container opens at the name";
    ExpectContents(*fs, contents);
    EXPECT_EQ(test_util::CheckContainer(*fs), "");
    // The names of the old parts may be those of a copy's parts by now
    // (the second of two rebuilds takes them again), which only the next
    // rebuild removes.
    const std::set<std::string> chain = OpenParts(*fs);
    const std::set<std::string> copy = CopyParts(env);
    for (const std::string& part : old_later_parts) {
      if (chain.count(part) == 0 && made.count(part) == 0 &&
          copy.count(part) == 0) {
        EXPECT_FALSE(env.FileExists("/d/" + part)) << "left behind: " << part;
      }
    }
    expect_kept();
    // The re-run: the rebuild again (after two, one that keeps the
    // password, which may be either).
    if (c.rebuilds == 1) {
      ASSERT_TRUE(Run(*fs, sc)) << "the re-run";
      EXPECT_EQ(fs->Password(), sc.new_password);
    } else {
      std::string log;
      ASSERT_TRUE(fs->RepairFile(log, false, "", "", "", false)) << log;
    }
    ExpectContents(*fs, contents);
    fs.reset();
    std::set<std::string> expected = ChainParts(&env, "/d/c");
    for (const auto& [name, bytes] : kept) expected.insert(name);
    const auto children = env.GetChildren("/d");
    ASSERT_TRUE(children.ok());
    EXPECT_EQ(
        std::set<std::string>(children.value().begin(), children.value().end()),
        expected);
    expect_kept();
    if (HasFailure()) return;
  }
}

const Scenario kCrashScenarios[] = {
    {"EncryptedToNew", "old", "new", true},
    {"PlainToEncrypted", "", "pw", true},
    {"Repair", "old", "old", false},
    {"EncryptedToNewInParts", "old", "new", true, 16384},
    {"RepairInParts", "old", "old", false, 16384},
};

// Every scenario after a kill and a power cut; the rebuilds of containers in
// parts also after power cuts that keep a random part of the unsynced
// writes, and two rebuilds in a row.
std::vector<CrashCase> CrashCases() {
  std::vector<CrashCase> cases;
  for (const Scenario& sc : kCrashScenarios) {
    for (const PowerLoss loss : {PowerLoss::kNone, PowerLoss::kDropUnsynced}) {
      cases.push_back({sc, loss});
    }
    if (sc.part_size == 0) continue;
    for (const uint64_t seed : {1, 2}) {
      cases.push_back({sc, PowerLoss::kRandomSubset, seed});
    }
    cases.push_back({sc, PowerLoss::kNone, 0, 2});
    cases.push_back({sc, PowerLoss::kRandomSubset, 3, 2});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Steps, RebuildCrashSweep,
                         ::testing::ValuesIn(CrashCases()),
                         [](const ::testing::TestParamInfo<CrashCase>& info) {
                           return CrashCaseName(info.param);
                         });

}  // namespace
}  // namespace container
