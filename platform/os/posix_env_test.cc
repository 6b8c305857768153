// One behaviour table for every Env: the POSIX Env (in a fresh temporary
// folder) and the in-memory Env must give the same answers. POSIX-only
// checks (other processes, the system clock, volumes) follow the table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/scope_guard.h"
#include "platform/os/env.h"
#include "platform/text/ansi_text.h"
#include "testing/child_process.h"
#include "testing/disk_files.h"
#include "testing/matchers.h"
#include "testing/memory_env.h"
#include "testing/scoped_environment.h"

namespace platform {
namespace {

using ::test_support::InChild;
using ::test_support::IsOk;
using ::test_support::StatusIs;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An Env with a fresh, empty folder to work in.
class EnvHarness {
 public:
  virtual ~EnvHarness() = default;
  virtual Env* env() = 0;
  // The work folder, without a trailing '/'.
  const std::string& root() const { return root_; }

 protected:
  std::string root_;
};

class PosixHarness : public EnvHarness {
 public:
  PosixHarness() { root_ = folder_.path(); }
  Env* env() override { return Env::Default(); }

 private:
  test_support::ScratchFolder folder_;  // removed with its content
};

class MemoryHarness : public EnvHarness {
 public:
  MemoryHarness() {
    root_ = "/work/space";
    if (!env_.CreateDirectories(root_).ok()) abort();
  }
  Env* env() override { return &env_; }

 private:
  test_support::MemoryEnv env_;
};

struct EnvKind {
  const char* name;
  std::function<std::unique_ptr<EnvHarness>()> make;
};
void PrintTo(const EnvKind& kind, std::ostream* os) { *os << kind.name; }

class EnvBehaviourTest : public ::testing::TestWithParam<EnvKind> {
 protected:
  void SetUp() override {
    harness_ = GetParam().make();
    env_ = harness_->env();
  }
  std::string Path(const std::string& name) const {
    return harness_->root() + "/" + name;
  }
  void Put(const std::string& name, const std::string& data) {
    ASSERT_OK(ReplaceFileContents(env_, Path(name), data));
  }
  std::string Get(const std::string& name) {
    auto r = ReadFileContents(env_, Path(name));
    EXPECT_OK(r);
    return r.ok() ? r.value() : std::string("<missing>");
  }
  Result<std::unique_ptr<RandomAccessFile>> Open(const std::string& name,
                                                 OpenDisposition d,
                                                 FileAccess a, ShareMode s) {
    return env_->OpenFile(Path(name), d, a, s);
  }
  std::vector<std::string> Children() {
    auto r = env_->GetChildren(harness_->root());
    EXPECT_OK(r);
    return r.ok() ? r.value() : std::vector<std::string>{};
  }

  std::unique_ptr<EnvHarness> harness_;
  Env* env_ = nullptr;
};

TEST_P(EnvBehaviourTest, WritesReadsAndSizesByOffset) {
  auto file = Open("f", OpenDisposition::kCreateNew, FileAccess::kReadWrite,
                   ShareMode::kExclusive);
  ASSERT_OK(file);
  ASSERT_OK((*file)->Write(0, "hello", 5));
  ASSERT_OK((*file)->Write(10, "x", 1));  // leaves a gap of zeros
  EXPECT_EQ((*file)->Size().value(), 11u);
  char buffer[16] = {};
  auto got = (*file)->Read(3, sizeof buffer, buffer);
  ASSERT_OK(got);
  EXPECT_EQ(got.value(), 8u);  // short only at the end of the file
  EXPECT_EQ(std::string(buffer, 8), std::string("lo\0\0\0\0\0x", 8));
  EXPECT_EQ((*file)->Read(11, 4, buffer).value(), 0u);
  EXPECT_EQ((*file)->Read(1000, 4, buffer).value(), 0u);
  ASSERT_OK((*file)->Truncate(2));
  EXPECT_EQ((*file)->Size().value(), 2u);
  ASSERT_OK((*file)->Sync());
  ASSERT_OK((*file)->Close());
  ASSERT_OK((*file)->Close());  // a second close does nothing
  EXPECT_THAT((*file)->Read(0, 1, buffer), StatusIs(StatusCode::kIoError));
  EXPECT_TRUE(env_->FileExists(Path("f")));
  EXPECT_FALSE(env_->DirectoryExists(Path("f")));
  EXPECT_EQ(env_->GetFileSize(Path("f")).value(), 2u);
  EXPECT_EQ(Get("f"), "he");
}

TEST_P(EnvBehaviourTest, OpenDispositionsAndAccess) {
  Put("old", "content");
  ASSERT_OK(env_->CreateDirectories(Path("dir")));
  struct Case {
    const char* name;
    OpenDisposition disposition;
    FileAccess access;
    StatusCode expected;
    const char* content_after;  // content of name afterwards, or null
  };
  const Case cases[] = {
      {"missing", OpenDisposition::kOpenExisting, FileAccess::kRead,
       StatusCode::kNotFound, nullptr},
      {"old", OpenDisposition::kCreateNew, FileAccess::kReadWrite,
       StatusCode::kAlreadyExists, "content"},
      {"old", OpenDisposition::kOpenAlways, FileAccess::kReadWrite,
       StatusCode::kOk, "content"},
      {"old", OpenDisposition::kOpenExisting, FileAccess::kRead,
       StatusCode::kOk, "content"},
      {"old", OpenDisposition::kCreateNew, FileAccess::kRead,
       StatusCode::kInvalidArgument, "content"},
      {"old", OpenDisposition::kCreateAlways, FileAccess::kReadWrite,
       StatusCode::kOk, ""},
      {"new1", OpenDisposition::kOpenAlways, FileAccess::kRead, StatusCode::kOk,
       ""},
      {"new2", OpenDisposition::kCreateNew, FileAccess::kReadWrite,
       StatusCode::kOk, ""},
      {"nodir/x", OpenDisposition::kCreateAlways, FileAccess::kReadWrite,
       StatusCode::kNotFound, nullptr},
      {"dir", OpenDisposition::kOpenExisting, FileAccess::kRead,
       StatusCode::kIoError, nullptr},
      {"dir", OpenDisposition::kOpenAlways, FileAccess::kReadWrite,
       StatusCode::kIoError, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " disposition " +
                 std::to_string(static_cast<int>(c.disposition)));
    auto file = Open(c.name, c.disposition, c.access, ShareMode::kDenyNone);
    EXPECT_EQ(file.status().code(), c.expected) << file.status().message();
    file = Status::IoError("closed");  // releases the handle
    if (c.content_after != nullptr) {
      EXPECT_EQ(Get(c.name), c.content_after);
    }
  }
  auto reader = Open("new1", OpenDisposition::kOpenExisting, FileAccess::kRead,
                     ShareMode::kDenyNone);
  ASSERT_OK(reader);
  EXPECT_THAT((*reader)->Write(0, "x", 1), StatusIs(StatusCode::kIoError));
  EXPECT_THAT((*reader)->Truncate(0), StatusIs(StatusCode::kIoError));
}

TEST_P(EnvBehaviourTest, RenameNeverReplacesUnlessAsked) {
  Put("a", "AAA");
  Put("b", "BB");
  EXPECT_THAT(env_->RenameFile(Path("a"), Path("b"), false),
              StatusIs(StatusCode::kAlreadyExists));
  EXPECT_EQ(Get("a"), "AAA");
  EXPECT_EQ(Get("b"), "BB");

  ASSERT_OK(env_->RenameFile(Path("a"), Path("c"), false));
  EXPECT_FALSE(env_->FileExists(Path("a")));
  EXPECT_EQ(Get("c"), "AAA");

  ASSERT_OK(env_->RenameFile(Path("c"), Path("b"), true));
  EXPECT_FALSE(env_->FileExists(Path("c")));
  EXPECT_EQ(Get("b"), "AAA");
  EXPECT_THAT(Children(), ElementsAre("b"));

  EXPECT_THAT(env_->RenameFile(Path("missing"), Path("d"), false),
              StatusIs(StatusCode::kNotFound));
  EXPECT_THAT(env_->RenameFile(Path("missing"), Path("d"), true),
              StatusIs(StatusCode::kNotFound));
  EXPECT_THAT(env_->RenameFile(Path("b"), Path("nodir/b"), false),
              StatusIs(StatusCode::kNotFound));
  EXPECT_THAT(env_->RenameFile(Path("b"), Path("b"), false),
              StatusIs(StatusCode::kAlreadyExists));
  ASSERT_OK(env_->CreateDirectories(Path("sub")));
  EXPECT_THAT(env_->RenameFile(Path("b"), Path("sub"), true),
              StatusIs(StatusCode::kIoError));
  EXPECT_EQ(Get("b"), "AAA");
}

TEST_P(EnvBehaviourTest, RenamesFoldersWithTheirContent) {
  ASSERT_OK(env_->CreateDirectories(Path("d1/inner")));
  Put("d1/inner/f", "x");
  ASSERT_OK(env_->RenameFile(Path("d1"), Path("d2"), false));
  EXPECT_FALSE(env_->DirectoryExists(Path("d1")));
  EXPECT_TRUE(env_->DirectoryExists(Path("d2/inner")));
  EXPECT_EQ(Get("d2/inner/f"), "x");
}

TEST_P(EnvBehaviourTest, CopyFileHonoursFailIfExistsAndLeavesNoTemporary) {
  Put("src", "source bytes");
  Put("dst", "old");
  EXPECT_THAT(env_->CopyFile(Path("src"), Path("dst"), true),
              StatusIs(StatusCode::kAlreadyExists));
  EXPECT_EQ(Get("dst"), "old");
  ASSERT_OK(env_->CopyFile(Path("src"), Path("dst"), false));
  EXPECT_EQ(Get("dst"), "source bytes");
  ASSERT_OK(env_->CopyFile(Path("src"), Path("new"), true));
  EXPECT_EQ(Get("new"), "source bytes");
  EXPECT_EQ(Get("src"), "source bytes");
  EXPECT_THAT(env_->CopyFile(Path("missing"), Path("x"), false),
              StatusIs(StatusCode::kNotFound));
  EXPECT_THAT(env_->CopyFile(Path("src"), Path("nodir/x"), false),
              StatusIs(StatusCode::kNotFound));
  EXPECT_THAT(Children(), ElementsAre("dst", "new", "src"));

  // A source held exclusively cannot be read for the copy.
  auto held = Open("src", OpenDisposition::kOpenExisting,
                   FileAccess::kReadWrite, ShareMode::kExclusive);
  ASSERT_OK(held);
  EXPECT_THAT(env_->CopyFile(Path("src"), Path("other"), false),
              StatusIs(StatusCode::kLocked));
  EXPECT_THAT(Children(), ElementsAre("dst", "new", "src"));
}

TEST_P(EnvBehaviourTest, CopyKeepsTheLastWriteTime) {
  Put("src", "x");
  auto written = env_->GetFileModificationTime(Path("src"));
  ASSERT_OK(written);
  EXPECT_GT(written.value(), int64_t{1500000000} * 1000000);
  ASSERT_OK(env_->CopyFile(Path("src"), Path("dst"), true));
  EXPECT_EQ(env_->GetFileModificationTime(Path("dst")).value(),
            written.value());
  EXPECT_THAT(env_->GetFileModificationTime(Path("missing")),
              StatusIs(StatusCode::kNotFound));
}

TEST_P(EnvBehaviourTest, DeleteFileAndFolders) {
  Put("f", "1");
  ASSERT_OK(env_->CreateDirectories(Path("a/b/c")));
  ASSERT_OK(env_->CreateDirectories(Path("a/b/c")));  // exists: fine
  Put("a/b/g", "2");
  EXPECT_TRUE(env_->DirectoryExists(Path("a/b/c")));
  EXPECT_FALSE(env_->FileExists(Path("a/b")));
  EXPECT_THAT(env_->GetChildren(Path("a/b")), ::testing::AllOf(IsOk()));
  EXPECT_THAT(env_->GetChildren(Path("a/b")).value(), ElementsAre("c", "g"));
  EXPECT_THAT(env_->GetChildren(Path("nope")), StatusIs(StatusCode::kNotFound));
  EXPECT_THAT(env_->GetChildren(Path("f")), StatusIs(StatusCode::kNotFound));
  EXPECT_THAT(env_->GetFileSize(Path("a")), StatusIs(StatusCode::kNotFound));

  EXPECT_THAT(env_->CreateDirectories(Path("f/sub")),
              StatusIs(StatusCode::kIoError));
  EXPECT_THAT(env_->DeleteFile(Path("a")), StatusIs(StatusCode::kIoError));
  EXPECT_THAT(env_->DeleteDirectory(Path("a/b")),
              StatusIs(StatusCode::kIoError));
  EXPECT_THAT(env_->DeleteDirectory(Path("missing")),
              StatusIs(StatusCode::kNotFound));
  ASSERT_OK(env_->DeleteDirectory(Path("a/b/c")));
  EXPECT_FALSE(env_->DirectoryExists(Path("a/b/c")));

  ASSERT_OK(env_->DeleteFile(Path("f")));
  EXPECT_FALSE(env_->FileExists(Path("f")));
  EXPECT_THAT(env_->DeleteFile(Path("f")), StatusIs(StatusCode::kNotFound));
}

// A name is taken by any entry at it, a folder as well as a file; a name
// in a folder that does not exist is free.
TEST_P(EnvBehaviourTest, NameTakenByEveryEntry) {
  Put("f", "1");
  ASSERT_OK(env_->CreateDirectories(Path("d")));
  EXPECT_TRUE(NameTaken(env_, Path("f")));
  EXPECT_TRUE(NameTaken(env_, Path("d")));
  EXPECT_FALSE(NameTaken(env_, Path("free")));
  EXPECT_FALSE(NameTaken(env_, Path("nope/free")));
}

TEST_P(EnvBehaviourTest, OpenHandleOutlivesDeleteAndReplace) {
  Put("f", "first");
  auto file = Open("f", OpenDisposition::kOpenExisting, FileAccess::kRead,
                   ShareMode::kDenyNone);
  ASSERT_OK(file);
  Put("f", "second");  // renamed over the open file
  char buffer[8] = {};
  EXPECT_EQ((*file)->Read(0, 8, buffer).value(), 5u);
  EXPECT_EQ(std::string(buffer, 5), "first");
  ASSERT_OK(env_->DeleteFile(Path("f")));
  EXPECT_EQ((*file)->Read(0, 8, buffer).value(), 5u);
}

struct ShareCase {
  ShareMode first_share;
  FileAccess first_access;
  ShareMode second_share;
  FileAccess second_access;
  bool second_opens;
};

// A second open succeeds when each open's sharing admits the other's
// access: kDenyNone admits reading and writing, kDenyWrite reading only,
// kExclusive nothing.
std::vector<ShareCase> ShareCases() {
  constexpr auto R = FileAccess::kRead;
  constexpr auto RW = FileAccess::kReadWrite;
  constexpr auto N = ShareMode::kDenyNone;
  constexpr auto W = ShareMode::kDenyWrite;
  constexpr auto X = ShareMode::kExclusive;
  return {
      {X, RW, X, RW, false}, {X, R, X, R, false},   {X, RW, W, R, false},
      {X, R, N, R, false},   {W, R, W, R, true},    {W, R, N, R, true},
      {W, R, W, RW, false},  {W, R, N, RW, false},  {W, R, X, R, false},
      {W, RW, N, R, true},   {W, RW, W, RW, false}, {N, R, N, RW, true},
      {N, RW, N, RW, true},  {N, R, X, R, false},   {N, RW, X, RW, false},
      {N, R, W, R, true},    {N, RW, W, R, false},  {W, RW, W, R, false},
      {N, RW, W, RW, false}, {X, RW, X, R, false},  {X, RW, N, R, false},
      {N, RW, X, R, false},
  };
}

std::string ShareCaseName(const ShareCase& c) {
  return "first " + std::to_string(static_cast<int>(c.first_share)) + "/" +
         std::to_string(static_cast<int>(c.first_access)) + " second " +
         std::to_string(static_cast<int>(c.second_share)) + "/" +
         std::to_string(static_cast<int>(c.second_access));
}

TEST_P(EnvBehaviourTest, ShareModesConflictWithinOneProcess) {
  Put("f", "data");
  for (const ShareCase& c : ShareCases()) {
    SCOPED_TRACE(ShareCaseName(c));
    auto first = Open("f", OpenDisposition::kOpenExisting, c.first_access,
                      c.first_share);
    ASSERT_OK(first);
    auto second = Open("f", OpenDisposition::kOpenExisting, c.second_access,
                       c.second_share);
    if (c.second_opens) {
      EXPECT_OK(second);
    } else {
      EXPECT_THAT(second, StatusIs(StatusCode::kLocked));
    }
    // Closing the first open releases its lock; the second open, whatever
    // its sharing, still keeps an exclusive opener out.
    ASSERT_OK((*first)->Close());
    auto third = Open("f", OpenDisposition::kOpenExisting, FileAccess::kRead,
                      ShareMode::kExclusive);
    if (c.second_opens) {
      EXPECT_THAT(third, StatusIs(StatusCode::kLocked));
    } else {
      EXPECT_OK(third);
    }
  }
}

TEST_P(EnvBehaviourTest, CreateAlwaysOnALockedFileChangesNothing) {
  Put("f", "precious");
  auto holder = Open("f", OpenDisposition::kOpenExisting, FileAccess::kRead,
                     ShareMode::kExclusive);
  ASSERT_OK(holder);
  for (ShareMode share :
       {ShareMode::kDenyNone, ShareMode::kDenyWrite, ShareMode::kExclusive}) {
    auto again = Open("f", OpenDisposition::kCreateAlways,
                      FileAccess::kReadWrite, share);
    EXPECT_THAT(again, StatusIs(StatusCode::kLocked));
  }
  ASSERT_OK((*holder)->Close());
  EXPECT_EQ(Get("f"), "precious");
}

TEST_P(EnvBehaviourTest, TemporaryFilesAreNewAndUnique) {
  auto a = env_->CreateTempFile(harness_->root(), "QVJ");
  auto b = env_->CreateTempFile(harness_->root() + "/", "QVJ");
  ASSERT_OK(a);
  ASSERT_OK(b);
  EXPECT_NE(a.value(), b.value());
  for (const std::string& p : {a.value(), b.value()}) {
    SCOPED_TRACE(p);
    EXPECT_EQ(p.rfind(harness_->root() + "/QVJ", 0), 0u);
    EXPECT_EQ(p.size(), harness_->root().size() + 1 + 3 + 6);
    EXPECT_TRUE(env_->FileExists(p));
    EXPECT_EQ(env_->GetFileSize(p).value(), 0u);
  }
  EXPECT_THAT(env_->CreateTempFile(Path("nodir"), "x"),
              StatusIs(StatusCode::kNotFound));
}

TEST_P(EnvBehaviourTest, ReplaceFileContentsLeavesOnlyTheTarget) {
  Put("t", "old");
  ASSERT_OK(ReplaceFileContents(env_, Path("t"), "new content"));
  EXPECT_EQ(Get("t"), "new content");
  EXPECT_THAT(Children(), ElementsAre("t"));
  EXPECT_THAT(ReplaceFileContents(env_, Path("nodir/t"), "x"),
              StatusIs(StatusCode::kNotFound));
  EXPECT_THAT(ReadFileContents(env_, Path("t"), 3),
              StatusIs(StatusCode::kOutOfRange));
}

// The temporary file of a replacement is named after the file it replaces,
// so that one a crash leaves behind is seen to be that file's.
TEST_P(EnvBehaviourTest, ReplacementTemporaryIsNamedAfterTheFile) {
  std::string temp;
  ASSERT_OK(ReplaceFileWith(env_, Path("t.VHM"), [&](const std::string& p) {
    temp = p;
    return Status::Ok();
  }));
  EXPECT_EQ(DirectoryOf(temp), harness_->root() + "/");
  EXPECT_EQ(BaseNameOf(temp).rfind("t.VHM.~rp", 0), 0u) << temp;
  EXPECT_EQ(BaseNameOf(temp).size(), 5u + 4u + 6u);
  EXPECT_THAT(Children(), ElementsAre("t.VHM"));
}

TEST_P(EnvBehaviourTest, CanWriteExistingFilesAndFolders) {
  Put("f", "x");
  EXPECT_TRUE(env_->CanWrite(Path("f")));
  EXPECT_TRUE(env_->CanWrite(harness_->root()));
  EXPECT_FALSE(env_->CanWrite(Path("none")));
}

// A file or folder this process made is its own, written by no one else;
// it may take its own file out of a folder it may change.
TEST_P(EnvBehaviourTest, OwnFilesAndFolders) {
  Put("f", "x");
  auto file = env_->GetOwnership(Path("f"));
  ASSERT_OK(file);
  EXPECT_EQ(file.value().kind, Ownership::Kind::kFile);
  EXPECT_EQ(file.value().owner, env_->EffectiveUser());
  EXPECT_FALSE(file.value().others_may_write);
  auto folder = env_->GetOwnership(harness_->root());
  ASSERT_OK(folder);
  EXPECT_EQ(folder.value().kind, Ownership::Kind::kFolder);
  EXPECT_THAT(env_->GetOwnership(Path("none")),
              StatusIs(StatusCode::kNotFound));
  EXPECT_TRUE(env_->CanReplace(Path("f")));
  EXPECT_FALSE(env_->CanReplace(Path("none")));
}

// Every spelling of a folder gives one absolute name of it.
TEST_P(EnvBehaviourTest, AbsoluteFolderDoesNotDependOnTheSpelling) {
  ASSERT_OK(env_->CreateDirectories(Path("sub")));
  auto plain = env_->AbsoluteFolderOf(Path("x"));
  ASSERT_OK(plain);
  EXPECT_EQ(plain.value().front(), '/');
  EXPECT_EQ(plain.value().back(), '/');
  EXPECT_TRUE(env_->DirectoryExists(plain.value()));
  for (const std::string& spelling :
       {harness_->root() + "//x", harness_->root() + "/./x",
        harness_->root() + "/sub/../x", harness_->root() + "/sub/./../x"}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(env_->AbsoluteFolderOf(spelling).value(), plain.value());
  }
  EXPECT_EQ(env_->AbsoluteFolderOf(Path("sub/x")).value(),
            plain.value() + "sub/");
  EXPECT_THAT(env_->AbsoluteFolderOf(Path("none/x")),
              StatusIs(StatusCode::kNotFound));
}

TEST_P(EnvBehaviourTest, VolumeQuestions) {
  auto free = env_->GetFreeSpace(Path("not/yet/there"));
  ASSERT_OK(free);
  EXPECT_GT(free.value(), 0u);
  EXPECT_OK(env_->GetVolumeKind(harness_->root()));
  ASSERT_OK(env_->SyncDirectory(harness_->root()));
  EXPECT_THAT(env_->SyncDirectory(Path("nodir")),
              StatusIs(StatusCode::kNotFound));
  const std::string host = env_->HostProgramFolder();
  ASSERT_FALSE(host.empty());
  EXPECT_EQ(host.back(), '/');
}

// A folder becomes the current directory; a missing one is refused.
TEST_P(EnvBehaviourTest, SetCurrentDirectoryNeedsAFolder) {
  const std::filesystem::path saved = std::filesystem::current_path();
  Put("f", "x");
  EXPECT_OK(env_->SetCurrentDirectory(harness_->root()));
  EXPECT_THAT(env_->SetCurrentDirectory(Path("nodir")),
              StatusIs(StatusCode::kNotFound));
  EXPECT_FALSE(env_->SetCurrentDirectory(Path("f")).ok());
  std::filesystem::current_path(saved);
}

INSTANTIATE_TEST_SUITE_P(
    AllEnvs, EnvBehaviourTest,
    ::testing::Values(
        EnvKind{"Posix", [] { return std::make_unique<PosixHarness>(); }},
        EnvKind{"Memory", [] { return std::make_unique<MemoryHarness>(); }}),
    [](const ::testing::TestParamInfo<EnvKind>& info) {
      return info.param.name;
    });

// --- POSIX only ---

TEST(PosixEnvTest, ShareLocksHoldAgainstAnotherProcess) {
  PosixHarness h;
  Env* env = Env::Default();
  const std::string path = h.root() + "/locked";
  ASSERT_OK(ReplaceFileContents(env, path, "data"));
  auto try_open = [&](ShareMode share, FileAccess access) {
    return [=]() {
      auto f = Env::Default()->OpenFile(path, OpenDisposition::kOpenExisting,
                                        access, share);
      return static_cast<int>(f.status().code());
    };
  };
  const int kLockedCode = static_cast<int>(StatusCode::kLocked);
  for (const ShareCase& c : ShareCases()) {
    SCOPED_TRACE(ShareCaseName(c));
    auto held = env->OpenFile(path, OpenDisposition::kOpenExisting,
                              c.first_access, c.first_share);
    ASSERT_OK(held);
    EXPECT_EQ(InChild(try_open(c.second_share, c.second_access)),
              c.second_opens ? 0 : kLockedCode);
  }
  // Released: another process may take it exclusively.
  EXPECT_EQ(InChild(try_open(ShareMode::kExclusive, FileAccess::kReadWrite)),
            0);
}

// A file replaced through a temporary keeps its permissions, and
// CopyFileMode carries them to another file.
TEST(PosixEnvTest, ReplacementKeepsThePermissions) {
  namespace fs = std::filesystem;
  PosixHarness h;
  Env* env = Env::Default();
  const std::string path = h.root() + "/shared";
  ASSERT_OK(ReplaceFileContents(env, path, "old"));
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write |
                            fs::perms::group_read | fs::perms::others_read);
  ASSERT_OK(ReplaceFileContents(env, path, "new"));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write |
                fs::perms::group_read | fs::perms::others_read);
  const std::string other = h.root() + "/other";
  ASSERT_OK(ReplaceFileContents(env, other, "x"));
  fs::permissions(other, fs::perms::owner_read);
  ASSERT_OK(env->CopyFileMode(other, path));
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read);
  EXPECT_FALSE(env->CopyFileMode(h.root() + "/none", path).ok());
}

// The replacement also keeps the owner and group (the tests run as root,
// which may give a file away; others keep what they may not change).
TEST(PosixEnvTest, ReplacementKeepsTheOwnerAndGroup) {
  PosixHarness h;
  Env* env = Env::Default();
  const std::string path = h.root() + "/owned";
  ASSERT_OK(ReplaceFileContents(env, path, "old"));
  if (geteuid() != 0) GTEST_SKIP() << "needs a process that may chown";
  ASSERT_EQ(chown(path.c_str(), 4321, 8765), 0);
  ASSERT_OK(ReplaceFileContents(env, path, "new"));
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 4321u);
  EXPECT_EQ(st.st_gid, 8765u);
}

// CanWrite answers for the process's effective user: one without root's
// privileges may not write a read-only file, nor change the entries of a
// read-only folder (a root process may, and is answered so).
TEST(PosixEnvTest, CanWriteFollowsThePermissionsOfTheUser) {
  PosixHarness h;
  Env* env = Env::Default();
  const std::string locked = h.root() + "/locked";
  const std::string open = h.root() + "/open";
  const std::string sealed = h.root() + "/sealed";
  ASSERT_OK(ReplaceFileContents(env, locked, "x"));
  ASSERT_OK(ReplaceFileContents(env, open, "x"));
  ASSERT_OK(env->CreateDirectories(sealed));
  ASSERT_TRUE(test_support::SetPermissions(h.root(), 0777));
  ASSERT_TRUE(test_support::SetPermissions(locked, 0444));
  ASSERT_TRUE(test_support::SetPermissions(open, 0666));
  ASSERT_TRUE(test_support::SetPermissions(sealed, 0555));
  EXPECT_EQ(env->CanWrite(locked), test_support::RunningAsRoot());
  EXPECT_EQ(InChild([&] {
              if (!test_support::DropRootPrivileges()) return 1;
              Env* e = Env::Default();
              return !e->CanWrite(locked) && e->CanWrite(open) &&
                             !e->CanWrite(sealed) && e->CanWrite(h.root())
                         ? 0
                         : 2;
            }),
            0);
}

// A relative name's folder is taken from the current directory, and links
// in the folder are followed.
TEST(PosixEnvTest, AbsoluteFolderOfRelativeNamesAndLinks) {
  namespace fs = std::filesystem;
  PosixHarness h;
  Env* env = Env::Default();
  ASSERT_OK(env->CreateDirectories(h.root() + "/data"));
  fs::create_symlink("data", h.root() + "/link");
  const std::string real = fs::canonical(h.root()).string() + "/data/";
  EXPECT_EQ(env->AbsoluteFolderOf(h.root() + "/link/x").value(), real);
  const fs::path saved = fs::current_path();
  fs::current_path(h.root() + "/data");
  for (const char* spelling : {"x", "./x", "../data/x", "../link/x"}) {
    SCOPED_TRACE(spelling);
    EXPECT_EQ(env->AbsoluteFolderOf(spelling).value(), real);
  }
  fs::current_path(saved);
}

// Owners and the writes others may make are those of the entry itself.
TEST(PosixEnvTest, OwnershipOfLinksAndSharedFiles) {
  namespace fs = std::filesystem;
  PosixHarness h;
  Env* env = Env::Default();
  const std::string shared = h.root() + "/shared";
  ASSERT_OK(ReplaceFileContents(env, shared, "x"));
  for (const int32_t mode : {0600, 0644, 0660, 0602}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(test_support::SetPermissions(shared, mode));
    EXPECT_EQ(env->GetOwnership(shared).value().others_may_write,
              (mode & 022) != 0);
  }
  fs::create_symlink("shared", h.root() + "/link");
  EXPECT_EQ(env->GetOwnership(h.root() + "/link").value().kind,
            Ownership::Kind::kLink);
  EXPECT_EQ(env->GetOwnership(shared).value().owner, geteuid());
  EXPECT_EQ(env->EffectiveUser(), geteuid());
}

// A symbolic link takes its name whether or not it leads anywhere, and a
// new file is never made through one.
TEST(PosixEnvTest, LinksTakeTheirNames) {
  namespace fs = std::filesystem;
  PosixHarness h;
  Env* env = Env::Default();
  ASSERT_OK(ReplaceFileContents(env, h.root() + "/file", "x"));
  fs::create_symlink("file", h.root() + "/link");
  fs::create_symlink("nowhere", h.root() + "/dangling");
  for (const char* name : {"link", "dangling"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(NameTaken(env, h.root() + "/" + name));
    EXPECT_THAT(
        env->OpenFile(h.root() + "/" + name, OpenDisposition::kCreateNew,
                      FileAccess::kReadWrite, ShareMode::kExclusive),
        StatusIs(StatusCode::kAlreadyExists));
  }
  EXPECT_FALSE(env->FileExists(h.root() + "/dangling"));
  EXPECT_FALSE(fs::exists(h.root() + "/nowhere"));
}

// A name is taken only through folders and links of the user's or of the
// administrator's, and folders no one else may write unless they are
// sticky: the links of the user's are followed (the answer is then the
// absolute name they lead to), anything else is refused naming the entry
// at fault. The folders it makes are writable by the user alone, whatever
// the file-creation mask. Entries of another user need root to make.
TEST(PosixEnvTest, ResolveUsersOwnPathTakesOnlyTheUsersWay) {
  namespace fs = std::filesystem;
  PosixHarness h;
  Env* env = Env::Default();
  const std::string root = fs::canonical(h.root()).string();
  for (const char* dir : {"own", "open", "shared"})
    ASSERT_OK(env->CreateDirectories(root + "/" + dir));
  ASSERT_TRUE(test_support::SetPermissions(root + "/open", 0777));
  ASSERT_TRUE(test_support::SetPermissions(root + "/shared", 01777));
  ASSERT_OK(ReplaceFileContents(env, root + "/file", "x"));
  fs::create_symlink("own", root + "/link");
  const bool as_root = test_support::RunningAsRoot();
  if (as_root) {
    constexpr test_support::FileOwner kOther = {4242, 4242};
    ASSERT_OK(env->CreateDirectories(root + "/shared/theirs"));
    ASSERT_TRUE(test_support::SetOwner(root + "/shared/theirs", kOther));
    fs::create_symlink(root + "/own", root + "/shared/planted");
    ASSERT_TRUE(test_support::SetLinkOwner(root + "/shared/planted", kOther));
  }
  const struct {
    std::string path;
    std::string answer;  // "": refused
    std::string reason;
    bool needs_root;
  } cases[] = {
      {root + "/own/x", root + "/own/x", "", false},
      {root + "/link/x", root + "/own/x", "", false},
      {root + "/shared/new/x", root + "/shared/new/x", "", false},
      {root + "/open/x", "",
       "\"" + root + "/open\" may be written by other users", false},
      {root + "/file/x", "", "\"" + root + "/file\" is a file, not a folder",
       false},
      {root + "/shared/theirs/x", "",
       "\"" + root + "/shared/theirs\" belongs to another user", true},
      {root + "/shared/planted/x", "",
       "\"" + root + "/shared/planted\" belongs to another user", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    if (c.needs_root && !as_root) continue;
    const Result<std::string> got = ResolveUsersOwnPath(env, c.path);
    if (c.answer.empty()) {
      EXPECT_THAT(got.status(), StatusIs(StatusCode::kIoError));
      EXPECT_EQ(got.status().message(), c.reason);
    } else {
      ASSERT_OK(got);
      EXPECT_EQ(got.value(), c.answer);
    }
  }
  // Relative names are taken from the current folder, and come back as
  // given when no link was followed.
  const fs::path saved = fs::current_path();
  fs::current_path(root);
  EXPECT_EQ(ResolveUsersOwnPath(env, "own/x").value(), "own/x");
  EXPECT_EQ(ResolveUsersOwnPath(env, "link/x").value(), root + "/own/x");
  EXPECT_FALSE(ResolveUsersOwnPath(env, "open/x").ok());
  fs::current_path(saved);
  // Folders made on the way.
  const test_support::ScopedUmask mask(0002);
  ASSERT_OK(ResolveUsersOwnPath(env, root + "/link/a/b", true));
  for (const char* made : {"/own/a", "/own/a/b"})
    EXPECT_EQ(test_support::PermissionsOf(root + made), 0755) << made;
  EXPECT_FALSE(ResolveUsersOwnPath(env, root + "/open/a", true).ok());
  EXPECT_FALSE(env->DirectoryExists(root + "/open/a"));
}

// In a sticky folder only the owner of an entry, the owner of the folder or
// a privileged process (root) may take the entry away, though others may
// write the folder and the file (checked as "nobody" in a child process
// when the tests run as root).
TEST(PosixEnvTest, CanReplaceFollowsTheStickyRule) {
  if (!test_support::RunningAsRoot())
    GTEST_SKIP() << "needs a second user to own the folder and the file";
  PosixHarness h;
  Env* env = Env::Default();
  const std::string roots = h.root() + "/roots";
  ASSERT_OK(ReplaceFileContents(env, roots, "x"));
  ASSERT_TRUE(test_support::SetPermissions(roots, 0666));
  ASSERT_TRUE(test_support::SetPermissions(h.root(), 01777));
  EXPECT_TRUE(env->CanReplace(roots));
  EXPECT_EQ(InChild([&] {
              if (!test_support::DropRootPrivileges()) return 1;
              Env* e = Env::Default();
              const std::string own = h.root() + "/own";
              if (!ReplaceFileContents(e, own, "x").ok()) return 2;
              return e->CanWrite(roots) && e->CanWrite(h.root()) &&
                             !e->CanReplace(roots) && e->CanReplace(own)
                         ? 0
                         : 3;
            }),
            0);
  // Without the sticky bit the folder's permissions decide alone.
  ASSERT_TRUE(test_support::SetPermissions(h.root(), 0777));
  EXPECT_EQ(InChild([&] {
              if (!test_support::DropRootPrivileges()) return 1;
              return Env::Default()->CanReplace(roots) ? 0 : 3;
            }),
            0);
}

// A replacement through a symbolic link writes the link's target (through a
// chain of links, relative or absolute) and leaves each link a link.
TEST(PosixEnvTest, ReplacementThroughALinkReplacesItsTarget) {
  namespace fs = std::filesystem;
  PosixHarness h;
  Env* env = Env::Default();
  const std::string target = h.root() + "/data/real";
  ASSERT_OK(env->CreateDirectories(h.root() + "/data"));
  ASSERT_OK(ReplaceFileContents(env, target, "old"));
  fs::create_symlink("data/real", h.root() + "/rel");
  fs::create_symlink(h.root() + "/rel", h.root() + "/abs");
  EXPECT_EQ(env->ResolveLinks(h.root() + "/abs").value(), target);
  EXPECT_EQ(env->ResolveLinks(target).value(), target);
  EXPECT_EQ(env->ResolveLinks(h.root() + "/none").value(), h.root() + "/none");

  ASSERT_OK(ReplaceFileContents(env, h.root() + "/abs", "new"));
  EXPECT_TRUE(fs::is_symlink(h.root() + "/abs"));
  EXPECT_TRUE(fs::is_symlink(h.root() + "/rel"));
  EXPECT_EQ(ReadFileContents(env, target).value(), "new");

  fs::create_symlink("loop", h.root() + "/loop");
  EXPECT_THAT(env->ResolveLinks(h.root() + "/loop"),
              StatusIs(StatusCode::kIoError));
}

// A replacement that creates its file gives it the permissions of a newly
// created file (0666 less the umask), not those of the private temporary.
TEST(PosixEnvTest, NewFileFromReplacementFollowsTheUmask) {
  namespace fs = std::filesystem;
  PosixHarness h;
  Env* env = Env::Default();
  struct Case {
    int32_t mask;
    fs::perms want;
  } cases[] = {
      {022, fs::perms::owner_read | fs::perms::owner_write |
                fs::perms::group_read | fs::perms::others_read},
      {027,
       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read},
      {077, fs::perms::owner_read | fs::perms::owner_write},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    const std::string path = h.root() + "/new" + std::to_string(n++);
    {
      test_support::ScopedUmask mask(c.mask);
      ASSERT_OK(ReplaceFileContents(env, path, "x"));
    }
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all, c.want);
  }
}

TEST(PosixEnvTest, AnsiNamesAreUtf8OnDisk) {
  PosixHarness h;
  Env* env = Env::Default();
  // "\xD6\xD0\xCE\xC4" is the code page 936 form of U+4E2D U+6587.
  const std::string ansi_dir = h.root() + "/\xD6\xD0";
  const std::string ansi_file = ansi_dir + "/\xCE\xC4.txt";
  ASSERT_OK(env->CreateDirectories(ansi_dir));
  ASSERT_OK(ReplaceFileContents(env, ansi_file, "x"));
  EXPECT_TRUE(
      std::filesystem::exists(h.root() + "/\xE4\xB8\xAD/\xE6\x96\x87.txt"));
  EXPECT_THAT(env->GetChildren(ansi_dir).value(), ElementsAre("\xCE\xC4.txt"));
  auto temp = env->CreateTempFile(ansi_dir, "\xCE\xC4");
  ASSERT_OK(temp);
  EXPECT_EQ(temp.value().rfind(ansi_dir + "/\xCE\xC4", 0), 0u);
  EXPECT_TRUE(env->FileExists(temp.value()));
  // A name that is not well-formed code page 936 passes through as bytes.
  const std::string odd = h.root() + "/odd\x81";
  ASSERT_OK(ReplaceFileContents(env, odd, "y"));
  EXPECT_TRUE(std::filesystem::exists(odd));
  EXPECT_EQ(ReadFileContents(env, odd).value(), "y");
}

// The names in folder as the file system holds them.
std::vector<std::string> NamesOnDisk(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().native());
  std::sort(names.begin(), names.end());
  return names;
}

// A host that sets its locale (and later sets another) has the names on
// disk in that locale's character set: UTF-8 in the C and UTF-8 locales,
// the locale's own bytes in GBK and GB18030 ones. The Env gives back the
// code page 936 names it was given.
TEST(PosixEnvTest, NamesOnDiskFollowTheLocaleTheHostSets) {
  test_support::ScratchFolder locales;
  for (const char* locale :
       {"zh_CN GBK", "zh_CN GB18030", "fr_FR ISO-8859-1"}) {
    const std::string name(locale);
    const size_t space = name.find(' ');
    const std::string command = "localedef -i " + name.substr(0, space) +
                                " -f " + name.substr(space + 1) + " " +
                                locales.path() + "/" + name.substr(0, space) +
                                "." + name.substr(space + 1) +
                                " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0)
      GTEST_SKIP() << "localedef cannot build " << locale;
  }
  test_support::ScopedEnvironment environment;
  environment.Set("LOCPATH", &locales.path());
  const std::string saved = setlocale(LC_CTYPE, nullptr);
  auto restore = MakeScopeGuard([&] { setlocale(LC_CTYPE, saved.c_str()); });

  // Code page 936: CF EE C4 BF / A8 A6 / 80 .txt
  const std::string path = Ansi(u8"项目/é/€.txt");
  struct Case {
    const char* locale;
    std::vector<std::string> on_disk;  // the path's components
  };
  const std::string utf8[] = {"\xE9\xA1\xB9\xE7\x9B\xAE", "\xC3\xA9",
                              "\xE2\x82\xAC.txt"};
  const Case cases[] = {
      {"C", {utf8[0], utf8[1], utf8[2]}},
      {"zh_CN.GBK", {"\xCF\xEE\xC4\xBF", "\xA8\xA6", "\x80.txt"}},
      {"zh_CN.GB18030", {"\xCF\xEE\xC4\xBF", "\xA8\xA6", "\xA2\xE3.txt"}},
      // A name without a Latin-1 form is UTF-8.
      {"fr_FR.ISO-8859-1", {utf8[0], "\xE9", utf8[2]}},
      {"C.UTF-8", {utf8[0], utf8[1], utf8[2]}},
  };
  Env* env = Env::Default();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.locale);
    ASSERT_NE(setlocale(LC_CTYPE, c.locale), nullptr);
    PosixHarness h;
    const std::string file = h.root() + "/" + path;
    ASSERT_OK(env->CreateDirectories(DirectoryOf(file)));
    ASSERT_OK(ReplaceFileContents(env, file, c.locale));
    std::string native = h.root();
    for (const std::string& name : c.on_disk) {
      EXPECT_THAT(NamesOnDisk(native), ElementsAre(name));
      native += "/" + name;
    }
    EXPECT_THAT(env->GetChildren(DirectoryOf(file)).value(),
                ElementsAre(BaseNameOf(file)));
    EXPECT_EQ(ReadFileContents(env, file).value(), c.locale);
    std::filesystem::create_symlink(native, h.root() + "/link");
    EXPECT_EQ(env->ResolveLinks(h.root() + "/link").value(), file);
  }
}

// A name on disk that has no code page 936 form comes back from the Env in
// a form that names the same file again: through a link into a folder of
// such a name, and from a folder listing.
TEST(PosixEnvTest, NamesWithoutACodePage936FormNameTheSameFileAgain) {
  namespace fs = std::filesystem;
  const std::string folders[] = {
      "\xF0\x9F\x98\x80",  // an emoji, whose UTF-8 is well-formed cp936
      "\xED\x95\x9C",      // a Hangul syllable
      "caf\xE9",           // not UTF-8
  };
  Env* env = Env::Default();
  for (const std::string& name : folders) {
    SCOPED_TRACE(name);
    PosixHarness h;
    const std::string real = h.root() + "/" + name + "/a.txt";
    fs::create_directory(h.root() + "/" + name);
    std::ofstream(real) << "old";
    fs::create_symlink(real, h.root() + "/link");

    Result<std::string> target = env->ResolveLinks(h.root() + "/link");
    ASSERT_OK(target);
    Result<std::string> read = ReadFileContents(env, target.value());
    ASSERT_OK(read);
    EXPECT_EQ(read.value(), "old");
    Result<std::vector<std::string>> names =
        env->GetChildren(DirectoryOf(target.value()));
    ASSERT_OK(names);
    EXPECT_THAT(names.value(), ElementsAre("a.txt"));
    ASSERT_OK(ReplaceFileContents(env, h.root() + "/link", "new"));
    EXPECT_TRUE(fs::is_symlink(h.root() + "/link"));
    std::string now;
    std::getline(std::ifstream(real), now);
    EXPECT_EQ(now, "new");

    Result<std::vector<std::string>> children = env->GetChildren(h.root());
    ASSERT_OK(children);
    for (const std::string& child : children.value()) {
      SCOPED_TRACE(child);
      const std::string path = h.root() + "/" + child;
      EXPECT_TRUE(env->FileExists(path) || env->DirectoryExists(path));
    }
    Result<std::string> folder = env->AbsoluteFolderOf(target.value());
    ASSERT_OK(folder);
    EXPECT_TRUE(env->FileExists(folder.value() + "a.txt"));
  }
}

TEST(PosixEnvTest, LocalOffsetFollowsTheTimeZone) {
  Env* env = Env::Default();
  const char* old = getenv("TZ");
  const std::string saved = old ? old : "";
  const int64_t micros = int64_t{1700000000} * 1000000;  // 2023-11-14
  setenv("TZ", "CST-8", 1);
  tzset();
  EXPECT_EQ(env->LocalUtcOffsetSeconds(micros), 8 * 3600);
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(env->LocalUtcOffsetSeconds(micros), 0);
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

TEST(PosixEnvTest, ClockRandomAndHostFolder) {
  Env* env = Env::Default();
  const int64_t now = env->NowMicros();
  const int64_t system_seconds = static_cast<int64_t>(time(nullptr));
  EXPECT_LT(std::llabs(now / 1000000 - system_seconds), 60);

  uint8_t a[32] = {}, b[32] = {};
  env->RandomBytes(a, sizeof a);
  env->RandomBytes(b, sizeof b);
  EXPECT_NE(std::string(a, a + 32), std::string(b, b + 32));

  const std::string exe = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(env->HostProgramFolder(), exe.substr(0, exe.rfind('/') + 1));
}

TEST(PosixEnvTest, SetCurrentDirectoryMovesTheProcess) {
  PosixHarness h;
  const std::filesystem::path saved = std::filesystem::current_path();
  ASSERT_OK(Env::Default()->SetCurrentDirectory(h.root()));
  EXPECT_TRUE(
      std::filesystem::equivalent(std::filesystem::current_path(), h.root()));
  std::filesystem::current_path(saved);
}

TEST(PosixEnvTest, VolumeOfTheTemporaryFolderIsNotFat) {
  PosixHarness h;
  auto kind = Env::Default()->GetVolumeKind(h.root());
  ASSERT_OK(kind);
  EXPECT_EQ(kind.value(), VolumeKind::kOther);
}

// The kernel's views keep no files: a backup cannot go there.
TEST(PosixEnvTest, KernelViewsArePseudoVolumes) {
  for (const char* view : {"/proc", "/proc/self", "/sys"}) {
    SCOPED_TRACE(view);
    if (!Env::Default()->DirectoryExists(view)) continue;
    auto kind = Env::Default()->GetVolumeKind(view);
    ASSERT_OK(kind);
    EXPECT_EQ(kind.value(), VolumeKind::kPseudo);
  }
}

}  // namespace
}  // namespace platform
