#include "container/huge_file.h"

#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "container/huge_file_format.h"
#include "gtest/gtest.h"
#include "platform/base/errors.h"
#include "platform/base/little_endian.h"
#include "testing/disk_files.h"
#include "testing/fault_injection_env.h"
#include "testing/forwarding_env.h"
#include "testing/memory_env.h"

namespace container {
namespace {

using Bytes = std::vector<uint8_t>;
using test_support::FaultKind;

// An in-memory folder "/d" behind a fault-injecting wrapper, with byte-level
// helpers for the tests.
class TestEnv {
 public:
  TestEnv() { (void)memory_.CreateDirectories("/d"); }
  platform::Env* env() { return &faults_; }
  bool Has(const std::string& path) { return memory_.FileExists(path); }
  Bytes Data(const std::string& path) {
    auto text = memory_.FileContents(path);
    if (!text.ok()) return Bytes();
    return Bytes(text.value().begin(), text.value().end());
  }
  void Put(const std::string& path, const Bytes& bytes) {
    ASSERT_TRUE(
        memory_.SetFileContents(path, std::string(bytes.begin(), bytes.end()))
            .ok());
  }
  platform::Status DeleteFile(const std::string& path) {
    return memory_.DeleteFile(path);
  }
  bool FolderEmpty() { return memory_.GetChildren("/d").value().empty(); }
  int64_t Opens() { return faults_.CallCount(FaultKind::kOpen); }
  void FailWrite(int64_t n) { faults_.FailNth(FaultKind::kWrite, n); }
  void FailSync(int64_t n) { faults_.FailNth(FaultKind::kSync, n); }
  void FailOpenOf(const std::string& path) {
    faults_.FailNthOn(FaultKind::kOpen, path, 1);
  }
  void SetVolumeKind(platform::VolumeKind kind) { memory_.SetVolumeKind(kind); }
  test_support::MemoryEnv& memory() { return memory_; }

 private:
  test_support::MemoryEnv memory_;
  test_support::FaultInjectionEnv faults_{&memory_};
};

// An empty memory Env whose volume cannot be asked.
class NoVolumeEnv : public test_support::ForwardingEnv {
 public:
  NoVolumeEnv() : ForwardingEnv(&memory_) {}
  Result<uint64_t> GetFreeSpace(const std::string& p) override {
    return Status::IoError(p);
  }
  Result<platform::VolumeKind> GetVolumeKind(const std::string& p) override {
    return Status::IoError(p);
  }

 private:
  test_support::MemoryEnv memory_;
};

constexpr int64_t kSmallPart = 1000;  // PartDataSize 720

Bytes Pattern(size_t n, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<uint8_t>(rng());
  return b;
}

// Logical data that begins with the container signature.
Bytes ContainerData(size_t n, uint32_t seed = 1) {
  Bytes b = Pattern(n, seed);
  std::memcpy(b.data(), kContainerSignature.data(),
              std::min(n, kContainerSignatureSize));
  return b;
}

std::string NextName(const Bytes& file, size_t header_at = 0) {
  PartHeader h;
  if (file.size() < header_at + kPartHeaderSize ||
      !DecodePartHeader(file.data() + header_at, &h)) {
    return "<bad>";
  }
  return h.next_part_name;
}

Bytes PartFile(int64_t part_size, const std::string& next, const Bytes& data) {
  const auto h = EncodePartHeader({part_size, next});
  Bytes out(h.begin(), h.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

template <typename F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const platform::Exception& e) {
    return e.Message();
  }
  return "<no exception>";
}

class HugeFileTest : public ::testing::Test {
 protected:
  std::unique_ptr<TCFSHugeFile> Make(const std::string& name = "/d/F",
                                     int64_t part_size = kSmallPart,
                                     bool in_memory = false,
                                     bool read_only = false) {
    return std::make_unique<TCFSHugeFile>(env_.env(), name, read_only, false,
                                          in_memory, part_size);
  }
  // A chain of `size` bytes of ContainerData written through a huge file.
  Bytes WriteChain(const std::string& name, size_t size, uint32_t seed = 1) {
    auto f = Make(name);
    EXPECT_TRUE(f->Open(true, true));
    const Bytes data = ContainerData(size, seed);
    f->WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
    f->Close();
    return data;
  }
  Bytes ReadAll(TCFSHugeFile& f) {
    Bytes out(static_cast<size_t>(f.Size()));
    f.SetPosition(0);
    f.ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
    return out;
  }

  TestEnv env_;
};

TEST_F(HugeFileTest, TwoThousandBytesMakeThreeParts) {
  WriteChain("/d/F", 2000);
  struct Expect {
    const char* path;
    size_t size;
    const char* next;
  } parts[] = {{"/d/F", 1000, "F1"}, {"/d/F1", 1000, "F2"}, {"/d/F2", 840, ""}};
  for (const auto& p : parts) {
    SCOPED_TRACE(p.path);
    ASSERT_TRUE(env_.Has(p.path));
    const Bytes& file = env_.Data(p.path);
    EXPECT_EQ(file.size(), p.size);
    EXPECT_EQ(NextName(file), p.next);
    EXPECT_EQ(platform::LoadLe64(file.data() + kPartSizeOffset), 1000u);
    EXPECT_TRUE(HasPartMagic(file.data()));
  }
  EXPECT_FALSE(env_.Has("/d/F3"));
  auto f = Make();
  ASSERT_TRUE(f->Open(false, false));
  EXPECT_EQ(f->Size(), 2000);
  EXPECT_EQ(f->PartCount(), 3u);
  EXPECT_EQ(ReadAll(*f), ContainerData(2000));
}

TEST_F(HugeFileTest, WriteEndingAtBoundaryAddsNoPart) {
  auto f = Make();
  ASSERT_TRUE(f->Open(true, true));
  const Bytes data = ContainerData(720);
  f->WriteBuffer(data.data(), 720);
  EXPECT_EQ(f->PartCount(), 1u);
  EXPECT_FALSE(env_.Has("/d/F1"));
  // Seeking to the boundary and reading there gives 0 bytes.
  f->SetPosition(720);
  uint8_t byte = 0;
  EXPECT_EQ(f->Read(&byte, 1), 0);
  // The next write creates the part.
  f->WriteBuffer("x", 1);
  EXPECT_EQ(f->PartCount(), 2u);
  EXPECT_EQ(env_.Data("/d/F1").size(), 281u);
  EXPECT_EQ(NextName(env_.Data("/d/F")), "F1");
}

TEST_F(HugeFileTest, ReadAtSizeGivesZeroAndPastItRaises) {
  WriteChain("/d/F", 1500);
  auto f = Make();
  ASSERT_TRUE(f->Open(false, false));
  uint8_t buf[10];
  f->SetPosition(1500);
  EXPECT_EQ(f->Read(buf, 10), 0);
  f->SetPosition(1495);
  EXPECT_EQ(f->Read(buf, 10), 5);
  f->SetPosition(1501);
  EXPECT_EQ(MessageOf([&] { f->Read(buf, 1); }),
            "TCFSHugeFile.Read - Stream read error.");
  f->SetPosition(1499);
  EXPECT_EQ(MessageOf([&] { f->ReadBuffer(buf, 2); }),
            "TCFSHugeFile.ReadBuffer - Stream read error");
  EXPECT_EQ(MessageOf([&] { f->Seek(-1, SeekOrigin::kBeginning); }),
            "TCFSHugeFile.Seek - Offset < 0 from file beginning.");
  EXPECT_EQ(f->Position(), 1500);  // unchanged by the refused seek
  EXPECT_EQ(f->Seek(-1500, SeekOrigin::kEnd), 0);
  EXPECT_EQ(f->Seek(7, SeekOrigin::kCurrent), 7);
}

TEST_F(HugeFileTest, SetSizeDownAndUp) {
  WriteChain("/d/F", 2000);
  auto f = Make();
  ASSERT_TRUE(f->Open(false, false));
  f->SetSize(500);
  EXPECT_EQ(f->Size(), 500);
  EXPECT_EQ(f->Position(), 500);
  EXPECT_FALSE(env_.Has("/d/F1"));
  EXPECT_FALSE(env_.Has("/d/F2"));
  EXPECT_EQ(env_.Data("/d/F").size(), 780u);
  EXPECT_EQ(NextName(env_.Data("/d/F")), "");
  f->SetSize(1800);
  EXPECT_EQ(f->Size(), 1800);
  EXPECT_EQ(env_.Data("/d/F").size(), 1000u);
  EXPECT_EQ(env_.Data("/d/F1").size(), 1000u);
  EXPECT_EQ(env_.Data("/d/F2").size(), 280u + 360u);
  EXPECT_EQ(NextName(env_.Data("/d/F1")), "F2");
  // A boundary leaves a part that holds only its header.
  f->SetSize(1440);
  EXPECT_EQ(f->PartCount(), 3u);
  EXPECT_EQ(env_.Data("/d/F2").size(), 280u);
  Bytes head(500);
  f->SetPosition(0);
  f->ReadBuffer(head.data(), 500);
  const Bytes data = ContainerData(2000);
  EXPECT_EQ(head, Bytes(data.begin(), data.begin() + 500));
  f->Close();
  ASSERT_TRUE(f->Open(false, false));
  EXPECT_EQ(f->Size(), 1440);
}

TEST_F(HugeFileTest, ForeignPrefixIsFoundAndExcluded) {
  const Bytes data = ContainerData(600);
  Bytes file = Pattern(100, 99);
  const Bytes part = PartFile(1000, "", data);
  file.insert(file.end(), part.begin(), part.end());
  env_.Put("/d/F", file);
  auto f = Make();
  ASSERT_TRUE(f->Open(false, false));
  EXPECT_EQ(f->HeaderOffset(), 100);
  EXPECT_EQ(f->Size(), 600);
  EXPECT_EQ(ReadAll(*f), data);
  // The first part's capacity is 720 - 100 = 620: byte 620 goes to F1.
  f->SetPosition(600);
  const Bytes more = Pattern(30, 5);
  f->WriteBuffer(more.data(), 30);
  EXPECT_EQ(env_.Data("/d/F").size(), 1000u);
  EXPECT_EQ(env_.Data("/d/F1").size(), 290u);
  EXPECT_EQ(NextName(env_.Data("/d/F"), 100), "F1");
  const Bytes first = env_.Data("/d/F");
  EXPECT_EQ(Bytes(first.begin(), first.begin() + 100),
            Pattern(100, 99));  // foreign bytes untouched
  f->Close();
  ASSERT_TRUE(f->Open(false, false));
  EXPECT_EQ(f->Size(), 630);
}

TEST_F(HugeFileTest, MissingPartOpensPartially) {
  const Bytes data = WriteChain("/d/F", 2000);
  ASSERT_TRUE(env_.DeleteFile("/d/F1").ok());
  auto f = Make();
  EXPECT_FALSE(f->Open(false, false));
  EXPECT_FALSE(f->Opened());
  ASSERT_TRUE(f->Open(false, true));
  EXPECT_EQ(f->Size(), 720);
  EXPECT_EQ(ReadAll(*f), Bytes(data.begin(), data.begin() + 720));
}

// A later part that exists but does not open is not a missing part: the
// chain does not open without it, even when a partial chain is accepted.
TEST_F(HugeFileTest, UnopenableLaterPartFailsTheOpen) {
  const Bytes data = WriteChain("/d/F", 2000);
  auto f = Make();
  env_.FailOpenOf("/d/F1");
  EXPECT_FALSE(f->Open(false, true));
  EXPECT_EQ(f->PartCount(), 0u);
  ASSERT_TRUE(f->Open(false, true));
  EXPECT_EQ(f->PartCount(), 3u);
  EXPECT_EQ(ReadAll(*f), data);
  f->Close();
  // Held by another open: a share conflict.
  auto held = env_.env()->OpenFile(
      "/d/F2", platform::OpenDisposition::kOpenExisting,
      platform::FileAccess::kRead, platform::ShareMode::kExclusive);
  ASSERT_TRUE(held.ok());
  EXPECT_FALSE(f->Open(false, true));
  EXPECT_TRUE(f->ShareConflict());
}

TEST_F(HugeFileTest, RenameRewritesHeaders) {
  const Bytes data = WriteChain("/d/Old", 1000);
  auto f = Make("/d/Old");
  ASSERT_TRUE(f->RenameFile("/elsewhere/New"));
  EXPECT_EQ(f->FileName(), "/d/New");
  EXPECT_FALSE(env_.Has("/d/Old"));
  EXPECT_FALSE(env_.Has("/d/Old1"));
  ASSERT_TRUE(env_.Has("/d/New1"));
  EXPECT_EQ(NextName(env_.Data("/d/New")), "New1");
  EXPECT_EQ(NextName(env_.Data("/d/New1")), "");
  ASSERT_TRUE(f->Open(false, false));
  EXPECT_EQ(ReadAll(*f), data);
}

TEST_F(HugeFileTest, RenameIgnoresCaseOfOldBaseAndStopsAtFailure) {
  WriteChain("/d/old", 1000);
  env_.Put("/d/New1", {1});  // the target name of the second part is taken
  auto f = Make("/d/OLD");
  env_.Put("/d/OLD", env_.Data("/d/old"));
  ASSERT_TRUE(env_.DeleteFile("/d/old").ok());
  EXPECT_FALSE(f->RenameFile("New"));
  EXPECT_TRUE(env_.Has("/d/New"));   // the first rename stays done
  EXPECT_TRUE(env_.Has("/d/old1"));  // the second never happened
  EXPECT_EQ(NextName(env_.Data("/d/New")), "old1");
}

TEST_F(HugeFileTest, MemoryModeKeepsDataAcrossCloseAndOpen) {
  const Bytes data = WriteChain("/d/F", 1500);
  const size_t disk_before = env_.Data("/d/F").size();
  auto f = Make("/d/F", kSmallPart, /*in_memory=*/true);
  ASSERT_TRUE(f->Open(false, false));
  EXPECT_EQ(ReadAll(*f), data);
  const Bytes more = Pattern(700, 3);
  f->SetPosition(1500);
  f->WriteBuffer(more.data(), 700);
  f->Close();
  const int64_t opens = env_.Opens();
  ASSERT_TRUE(f->Open(false, false));
  EXPECT_EQ(env_.Opens(), opens);  // the disk is not touched
  EXPECT_EQ(f->Size(), 2200);
  Bytes all = data;
  all.insert(all.end(), more.begin(), more.end());
  EXPECT_EQ(ReadAll(*f), all);
  EXPECT_FALSE(env_.Has("/d/F3"));
  EXPECT_EQ(env_.Data("/d/F").size(), disk_before);
  // SaveToStream writes one file of 280 + Size bytes that opens again.
  TCFSMemoryFile out("copy", false, false);
  ASSERT_TRUE(out.Open(true));
  f->SetPosition(17);
  f->SaveToStream(out);
  EXPECT_EQ(f->Position(), 17);
  EXPECT_EQ(out.GetPosition(), 0);
  ASSERT_EQ(out.Bytes().size(), 280u + 2200u);
  EXPECT_EQ(Bytes(out.Bytes().begin() + 280, out.Bytes().end()), all);
  // The same into a memory stream of the platform.
  platform::TMemoryStream ms;
  ms.WriteBuffer("pre", 3);
  f->SaveToStream(ms);
  EXPECT_EQ(ms.Position(), 3);
  EXPECT_EQ(ms.Size(), 3 + 280 + 2200);
  env_.Put("/d/Copy", out.Bytes());
  auto copy = Make("/d/Copy");
  ASSERT_TRUE(copy->Open(false, false));
  EXPECT_EQ(copy->Size(), 2200);
  EXPECT_EQ(ReadAll(*copy), all);
}

TEST_F(HugeFileTest, CreateDeletesAnExistingChainOfThree) {
  WriteChain("/d/F", 2000);
  env_.Put("/d/F7", {9, 9});  // not part of the chain
  auto f = Make();
  ASSERT_TRUE(f->Open(true, true));
  EXPECT_TRUE(env_.Has("/d/F"));
  EXPECT_FALSE(env_.Has("/d/F1"));
  EXPECT_FALSE(env_.Has("/d/F2"));
  EXPECT_TRUE(env_.Has("/d/F7"));
  EXPECT_EQ(f->Size(), 0);
  EXPECT_EQ(env_.Data("/d/F").size(), 280u);
}

TEST_F(HugeFileTest, ChainFollowsOnlyBarePartNamesOfThisChain) {
  struct Case {
    const char* next;
    const char* victim;  // file that must survive deletion of the chain
    bool victim_is_part;
  } cases[] = {
      {"../x", "/x", true},         // a folder step
      {"sub/x", "/d/sub/x", true},  // a folder
      {"x", "/d/x", false},         // an unrelated file (no part header)
      {"..", "/d/keep", true},      // the folder itself
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next);
    TestEnv env;
    env.Put("/d/F", PartFile(1000, c.next, ContainerData(720)));
    env.Put(c.victim, c.victim_is_part ? PartFile(1000, "", Bytes(10, 1))
                                       : Bytes(2000, 7));
    TCFSHugeFile f(env.env(), "/d/F", false, false, false, kSmallPart);
    // Opening follows nothing outside the chain: the chain ends at part 0.
    EXPECT_FALSE(f.Open(false, false));
    ASSERT_TRUE(f.Open(false, true));
    EXPECT_EQ(f.PartCount(), 1u);
    f.Close();
    EXPECT_TRUE(f.DeleteAllPartFiles());
    EXPECT_FALSE(env.Has("/d/F"));
    EXPECT_TRUE(env.Has(c.victim));
  }
}

// An entry at the name of a new later part sends the part on to the next
// free name and stays as it was: a folder, another user's file in a
// sticky folder, and another user's empty file at the name the last part
// names already (an addition cut short, whose name someone took since).
// The user's own empty file there (that addition's) is made the part.
TEST_F(HugeFileTest, NewPartsSkipEveryEntryAtTheirNames) {
  constexpr uint32_t kOther = test_support::MemoryEnv::kUser + 1;
  const struct {
    const char* what;
    bool linked;         // the first part names F1 already
    bool folder;         // a folder at F1, else a file
    uint32_t owner;      // of the file at F1
    size_t size;         // of the file at F1
    const char* second;  // the name the second part gets
  } cases[] = {
      {"folder", false, true, 0, 0, "/d/F2"},
      {"another user's file", false, false, kOther, 5, "/d/F2"},
      {"another user's empty file, linked", true, false, kOther, 0, "/d/F2"},
      {"the user's empty file, linked", true, false,
       test_support::MemoryEnv::kUser, 0, "/d/F1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestEnv env;
    env.memory().SetSticky("/d", true);
    const Bytes data = ContainerData(900);
    Bytes first = PartFile(kSmallPart, c.linked ? "F1" : "",
                           Bytes(data.begin(), data.begin() + 700));
    env.Put("/d/F", first);
    if (c.folder) {
      ASSERT_TRUE(env.memory().CreateDirectories("/d/F1").ok());
    } else {
      env.Put("/d/F1", Bytes(c.size, 7));
      env.memory().SetOwner("/d/F1", c.owner);
    }
    TCFSHugeFile f(env.env(), "/d/F", false, false, false, kSmallPart);
    ASSERT_TRUE(f.Open(false, true));
    f.SetPosition(700);
    ASSERT_EQ(f.Write(data.data() + 700, 200), 200);
    ASSERT_EQ(f.PartCount(), 2u);
    EXPECT_EQ(f.Part(1).FileName(), c.second);
    f.Close();
    ASSERT_TRUE(f.Open(false, false));
    EXPECT_EQ(ReadAll(f), data);
    f.Close();
    if (std::string(c.second) != "/d/F1") {
      EXPECT_EQ(env.memory().DirectoryExists("/d/F1"), c.folder);
      if (!c.folder) {
        EXPECT_EQ(env.Data("/d/F1"), Bytes(c.size, 7));
      }
    }
  }
}

// Deleting a chain deletes only the files that are its parts by what they
// are and hold: never the first part of a container of its own (nor what
// that container names), another user's file, or a part of another chain
// that the caller keeps. Its own later parts go, and an empty file that
// it names (a part whose making was cut short).
TEST_F(HugeFileTest, DeletingAChainTakesOnlyItsOwnParts) {
  constexpr uint32_t kOther = test_support::MemoryEnv::kUser + 1;
  const Bytes later = PartFile(kSmallPart, "F2", Pattern(100));
  const struct {
    const char* what;
    Bytes second;  // F1, which F names; it names F2 when it is a part
    uint32_t owner;
    std::set<std::string> keep;
    bool gone;  // F1 and F2 are deleted
  } cases[] = {
      {"own later part", later, test_support::MemoryEnv::kUser, {}, true},
      {"first part of another container",
       PartFile(kSmallPart, "F2", ContainerData(500)),
       test_support::MemoryEnv::kUser,
       {},
       false},
      {"another user's later part", later, kOther, {}, false},
      {"kept", later, test_support::MemoryEnv::kUser, {"F1"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestEnv env;
    env.Put("/d/F", PartFile(kSmallPart, "F1", ContainerData(720)));
    env.Put("/d/F1", c.second);
    env.memory().SetOwner("/d/F1", c.owner);
    env.Put("/d/F2", Bytes());  // empty, as a part cut short leaves it
    TCFSHugeFile f(env.env(), "/d/F", false, false, false, kSmallPart);
    EXPECT_TRUE(f.DeleteAllPartFiles(c.keep));
    EXPECT_FALSE(env.Has("/d/F"));
    EXPECT_EQ(env.Has("/d/F1"), !c.gone);
    EXPECT_EQ(env.Has("/d/F2"), !c.gone);
  }
}

TEST(PartNameTest, BareNames) {
  struct Case {
    std::string name;
    bool bare;
  } cases[] = {
      {"F1", true},
      {"a\\b", true},
      {"\x81\\", true},
      {"x:y", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../x", false},
      {"a/b", false},
      {"/abs", false},
      {std::string(260, 'n'), true},
      {std::string(261, 'n'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsBarePartName(c.name), c.bare);
  }
}

TEST_F(HugeFileTest, PartNamesTooLongForTheHeaderAreNotCreated) {
  const std::string name = "/d/" + std::string(252, 'n');  // 255 with "/d/"
  TCFSHugeFile f(env_.env(), name, false, false, false, kSmallPart);
  ASSERT_TRUE(f.Open(true, true));
  const Bytes data = ContainerData(800);
  // The second part's name would need 253+ characters in the 255-character
  // path limit: the write stops at the first part's end.
  EXPECT_EQ(f.Write(data.data(), 800), 720);
  EXPECT_EQ(f.PartCount(), 1u);
  EXPECT_EQ(NextName(env_.Data(name)), "");
}

// The part size is read from the first part only: a later part's own
// part-size field neither ends the chain nor keeps the part from being
// renamed or deleted with it.
TEST_F(HugeFileTest, LaterPartSizeFieldDoesNotEndTheChain) {
  const Bytes first = ContainerData(720);
  const Bytes second = Pattern(10);
  env_.Put("/d/F", PartFile(1000, "F1", first));
  env_.Put("/d/F1", PartFile(5000, "", second));
  auto f = Make();
  ASSERT_TRUE(f->Open(false, false));
  EXPECT_EQ(f->PartCount(), 2u);
  Bytes whole = first;
  whole.insert(whole.end(), second.begin(), second.end());
  EXPECT_EQ(ReadAll(*f), whole);
  f->Close();
  ASSERT_TRUE(f->RenameFile("G"));
  EXPECT_EQ(NextName(env_.Data("/d/G")), "G1");
  EXPECT_TRUE(env_.Has("/d/G1"));
  ASSERT_TRUE(f->Open(false, false));
  EXPECT_EQ(ReadAll(*f), whole);
  f->Close();
  EXPECT_TRUE(f->DeleteAllPartFiles());
  EXPECT_TRUE(env_.FolderEmpty());
}

TEST_F(HugeFileTest, CyclicChainEnds) {
  env_.Put("/d/F", PartFile(1000, "F1", ContainerData(720)));
  env_.Put("/d/F1", PartFile(1000, "F", Pattern(720)));
  auto f = Make();
  EXPECT_FALSE(f->Open(false, false));
  ASSERT_TRUE(f->Open(false, true));
  EXPECT_EQ(f->PartCount(), 2u);
  EXPECT_EQ(f->Size(), 1440);
  f->Close();
  EXPECT_TRUE(f->DeleteAllPartFiles());
  EXPECT_TRUE(env_.FolderEmpty());
}

TEST_F(HugeFileTest, BadPartSizesAreRefusedAsWrongHeaders) {
  for (int64_t part_size :
       {int64_t{0}, int64_t{-1}, int64_t{379}, int64_t{280}, INT64_MIN}) {
    SCOPED_TRACE(part_size);
    TestEnv env;
    env.Put("/d/F", PartFile(part_size, "", ContainerData(100)));
    TCFSHugeFile f(env.env(), "/d/F", false, false, false, kSmallPart);
    EXPECT_FALSE(f.Open(false, true));
    EXPECT_FALSE(f.Opened());
    EXPECT_EQ(f.PartCount(), 0u);
  }
  // A header offset that leaves the first part no room is refused too.
  Bytes file = Pattern(200, 4);
  const Bytes part = PartFile(400, "", ContainerData(50));
  file.insert(file.end(), part.begin(), part.end());
  env_.Put("/d/F", file);
  auto f = Make();
  EXPECT_FALSE(f->Open(false, true));
  // The smallest valid part size opens, and so does the largest.
  env_.Put("/d/F", PartFile(380, "", ContainerData(100)));
  ASSERT_TRUE(f->Open(false, false));
  EXPECT_EQ(f->PartDataSize(), 100);
  f->Close();
  const Bytes data = ContainerData(100);
  env_.Put("/d/F", PartFile(std::numeric_limits<int64_t>::max(), "", data));
  ASSERT_TRUE(f->Open(false, false));
  EXPECT_EQ(f->PartSize(), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(ReadAll(*f), data);
}

// A chain that is not open is never written: a stray write or resize fails
// instead of creating the first part anew (which would empty it).
TEST_F(HugeFileTest, ClosedChainIsNeverWritten) {
  WriteChain("/d/F", 100);
  const Bytes before = env_.Data("/d/F");
  for (bool opened_before : {false, true}) {
    SCOPED_TRACE(opened_before);
    auto f = Make();
    if (opened_before) {
      ASSERT_TRUE(f->Open(false, false));
      f->Close();
    }
    EXPECT_EQ(f->Write("x", 1), 0);
    EXPECT_EQ(MessageOf([&] { f->WriteBuffer("x", 1); }),
              "TCFSHugeFile.WriteBuffer - Stream write error");
    EXPECT_THROW(f->SetSize(50), platform::EOSError);
    EXPECT_EQ(f->PartCount(), 0u);
    EXPECT_EQ(env_.Data("/d/F"), before);
  }
}

// Flush reports a sync the file system refused.
TEST_F(HugeFileTest, FailedSyncIsReported) {
  auto f = Make();
  ASSERT_TRUE(f->Open(true, true));
  const Bytes data = ContainerData(100);
  f->WriteBuffer(data.data(), 100);
  env_.FailSync(1);
  EXPECT_THROW(f->Flush(), platform::EOSError);
  f->Flush();
  f->Close();
}

TEST_F(HugeFileTest, WrongOrShortHeadersFailToOpen) {
  struct Case {
    const char* what;
    Bytes file;
  } cases[] = {
      {"empty", {}},
      {"short", Bytes(100, 0)},
      {"no magic", Bytes(400, 0)},
      {"name without terminator",
       [] {
         auto h = EncodePartHeader({1000, ""});
         std::memset(h.data() + kNextPartNameOffset, 'a', kNextPartNameSize);
         return Bytes(h.begin(), h.end());
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestEnv env;
    env.Put("/d/F", c.file);
    TCFSHugeFile f(env.env(), "/d/F", false, false, false, kSmallPart);
    EXPECT_FALSE(f.Open(false, true));
  }
  TestEnv env;
  TCFSHugeFile missing(env.env(), "/d/none", false, false, false, kSmallPart);
  EXPECT_FALSE(missing.Open(false, true));
}

TEST_F(HugeFileTest, ConstructorPartSizes) {
  EXPECT_EQ(MessageOf([&] { Make("/d/F", 379); }),
            "File part size is too small. Minimal part size is 380");
  EXPECT_EQ(MessageOf([&] { Make("/d/F", -2); }),
            "File part size is too small. Minimal part size is 380");
  EXPECT_EQ(Make("/d/F", 380)->PartDataSize(), 100);
  struct Case {
    platform::VolumeKind kind;
    bool fails;
    int64_t expected;
  } cases[] = {
      {platform::VolumeKind::kFat, false, 4294967295},
      {platform::VolumeKind::kIso9660, false, 2147483647},
      {platform::VolumeKind::kOther, false, 0x7FFFFFFFFFFFFFFE},
      {platform::VolumeKind::kOther, true, 2147483647},
  };
  NoVolumeEnv no_volume;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    env_.SetVolumeKind(c.kind);
    TCFSHugeFile f(c.fails ? &no_volume : env_.env(), "/d/F", false, false,
                   false, -1);
    EXPECT_EQ(f.PartSize(), c.expected);
  }
  SetForcedPartSize(1000);
  EXPECT_EQ(Make("/d/F", -1)->PartSize(), 1000);
  SetForcedPartSize(0);
}

TEST_F(HugeFileTest, OpenStates) {
  auto f = Make();
  ASSERT_TRUE(f->Open(true, true));
  EXPECT_EQ(MessageOf([&] { f->Open(false, true); }),
            "InternalOpen - 文件已被打开.");
  EXPECT_EQ(MessageOf([&] { f->DeleteLastPartFile(); }),
            "TCFSHugeFile.DeleteLastPartFile - No parts to delete.");
  f->Close();
  EXPECT_FALSE(f->Opened());
  auto m = Make("/d/M", kSmallPart, true);
  EXPECT_EQ(MessageOf([&] { m->RenameFile("N"); }),
            "TCFSHugeFile.RenameFile - No memory files exist.");
  TCFSMemoryFile mem("m", false, false);
  EXPECT_EQ(MessageOf([&] { mem.Open(false); }),
            "TCFSMemoryFile.Open - File cannot be open, only creation is "
            "available.");
}

TEST_F(HugeFileTest, ExclusiveOpenShutsOutASecondExclusiveOpener) {
  WriteChain("/d/F", 100);
  TCFSHugeFile a(env_.env(), "/d/F", false, true, false, kSmallPart);
  TCFSHugeFile b(env_.env(), "/d/F", false, true, false, kSmallPart);
  ASSERT_TRUE(a.Open(false, true));
  EXPECT_FALSE(b.Open(false, true));
  EXPECT_TRUE(b.ShareConflict());  // told apart from a missing or bad file
  a.Close();
  EXPECT_TRUE(b.Open(false, true));
  EXPECT_FALSE(b.ShareConflict());
  TCFSHugeFile missing(env_.env(), "/d/none", false, true, false, kSmallPart);
  EXPECT_FALSE(missing.Open(false, true));
  EXPECT_FALSE(missing.ShareConflict());
  // A shared opener keeps an exclusive one out, too.
  b.Close();
  TCFSHugeFile shared(env_.env(), "/d/F", false, false, false, kSmallPart);
  ASSERT_TRUE(shared.Open(false, true));
  EXPECT_FALSE(b.Open(false, true));
  EXPECT_TRUE(b.ShareConflict());
}

TEST_F(HugeFileTest, ReadOnlyRefusesWrites) {
  WriteChain("/d/F", 100);
  auto f = Make("/d/F", kSmallPart, false, /*read_only=*/true);
  ASSERT_TRUE(f->Open(false, false));
  EXPECT_EQ(f->Part(0).Write("x", 1), -1);
  f->SetPosition(10);
  EXPECT_EQ(f->Write("x", 1), 0);
  EXPECT_EQ(MessageOf([&] { f->WriteBuffer("x", 1); }),
            "TCFSHugeFile.WriteBuffer - Stream write error");
  EXPECT_EQ(MessageOf([&] { f->Part(0).WriteBuffer("x", 1); }),
            "TCFSAbstractFile.WriteBuffer - Stream write error");
}

TEST_F(HugeFileTest, FailedPartCreationLeavesWriteShortAndChainIntact) {
  auto f = Make();
  ASSERT_TRUE(f->Open(true, true));
  const Bytes data = ContainerData(1000);
  f->WriteBuffer(data.data(), 700);
  env_.FailWrite(2);  // the rest of part 0 succeeds, F1's header fails
  EXPECT_EQ(f->Write(data.data() + 700, 300), 20);
  EXPECT_FALSE(env_.Has("/d/F1"));
  EXPECT_EQ(NextName(env_.Data("/d/F")), "");
  // The chain keeps what was written and accepts the rest later.
  f->WriteBuffer(data.data() + 720, 280);
  f->Close();
  ASSERT_TRUE(f->Open(false, false));
  EXPECT_EQ(ReadAll(*f), data);
}

TEST_F(HugeFileTest, WritePastSizeExtendsFirst) {
  auto f = Make();
  ASSERT_TRUE(f->Open(true, true));
  f->WriteBuffer(kContainerSignature.data(), 8);
  f->SetPosition(1500);
  f->WriteBuffer("abc", 3);
  EXPECT_EQ(f->Size(), 1503);
  EXPECT_EQ(f->PartCount(), 3u);
  f->Close();
  ASSERT_TRUE(f->Open(false, false));
  EXPECT_EQ(f->Size(), 1503);
  char tail[3];
  f->SetPosition(1500);
  f->ReadBuffer(tail, 3);
  EXPECT_EQ(std::string(tail, 3), "abc");
}

TEST_F(HugeFileTest, CopyFromAndReopen) {
  TCFSMemoryFile src("s", false, false), dst("t", false, false);
  ASSERT_TRUE(src.Open(true));
  ASSERT_TRUE(dst.Open(true));
  const Bytes data = Pattern(150000);
  src.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
  EXPECT_EQ(dst.CopyFrom(src, 0), 150000);
  EXPECT_EQ(dst.Bytes(), data);
  src.SetPosition(10);
  dst.SetSize(0);
  EXPECT_EQ(dst.CopyFrom(src, 5), 5);
  EXPECT_EQ(dst.Bytes(), Bytes(data.begin() + 10, data.begin() + 15));
  EXPECT_EQ(MessageOf([&] { dst.CopyFrom(src, 1000000); }),
            "TCFSAbstractFile.ReadBuffer - Stream read error");

  env_.Put("/d/r", Pattern(50));
  TCFSDiskFile disk(env_.env(), "/d/r", false, false);
  ASSERT_TRUE(disk.Open(false));
  disk.SetPosition(20);
  disk.SetExclusive(true);  // reopens, keeping the position
  EXPECT_EQ(disk.GetPosition(), 20);
  EXPECT_EQ(disk.GetSize(), 50);
  EXPECT_EQ(disk.GetPosition(), 20);
  EXPECT_EQ(disk.Write("x", 0), 0);  // a 0-byte write cuts the file
  EXPECT_EQ(env_.Data("/d/r").size(), 20u);
  TCFSDiskFile long_name(env_.env(), "/d/" + std::string(253, 'n'), false,
                         false);
  EXPECT_FALSE(long_name.Open(true));
}

// Every single failed write while a chain grows over three parts leaves a
// chain that reopens and holds a prefix of the data written.
TEST_F(HugeFileTest, EveryFailedWriteLeavesAReadableChainPrefix) {
  const Bytes data = ContainerData(2000);
  // The 1992-byte write below makes 7 part writes (data, new headers, links).
  for (int64_t n = 1; n <= 8; ++n) {
    SCOPED_TRACE(n);
    TestEnv env;
    TCFSHugeFile f(env.env(), "/d/F", false, false, false, kSmallPart);
    ASSERT_TRUE(f.Open(true, true));
    f.WriteBuffer(data.data(), 8);  // the signature
    env.FailWrite(n);
    const int32_t wrote = f.Write(data.data() + 8, 1992);
    f.Close();
    TCFSHugeFile g(env.env(), "/d/F", false, false, false, kSmallPart);
    ASSERT_TRUE(g.Open(false, true));
    ASSERT_GE(g.Size(), 8);
    ASSERT_LE(g.Size(), 8 + std::max(wrote, 0) + 720);
    Bytes back(static_cast<size_t>(std::min<int64_t>(g.Size(), 8 + wrote)));
    g.ReadBuffer(back.data(), static_cast<int32_t>(back.size()));
    EXPECT_TRUE(std::equal(back.begin(), back.end(), data.begin()));
  }
}
// A crash (a kill or a power cut) at any step of a write that adds parts
// leaves no part file that the chain does not name, and the data synced
// before stays: growing the chain again takes a part whose making was cut
// short back, and deleting the chain leaves the folder empty.
TEST(HugeFileCrashTest, AddingPartsLeavesNoFileOutsideTheChain) {
  using test_support::MemoryEnv;
  const Bytes data = ContainerData(3000);
  // A power cut keeps all, none or a random part of the unsynced writes.
  std::vector<std::pair<MemoryEnv::PowerLoss, uint64_t>> losses = {
      {MemoryEnv::PowerLoss::kNone, 0},
      {MemoryEnv::PowerLoss::kDropUnsynced, 0}};
  for (uint64_t seed = 1; seed <= 8; ++seed) {
    losses.emplace_back(MemoryEnv::PowerLoss::kRandomSubset, seed);
  }
  for (const auto& [loss, seed] : losses) {
    MemoryEnv env;
    env.TrackUnsyncedWrites(true);
    ASSERT_TRUE(env.CreateDirectories("/d").ok());
    {
      TCFSHugeFile f(&env, "/d/F", false, false, false, kSmallPart);
      ASSERT_TRUE(f.Open(true, true));
      f.WriteBuffer(data.data(), 600);
      f.Flush();
    }
    const auto start = env.SaveImage();
    auto grow = [&](TCFSHugeFile& f) {
      f.SetPosition(600);
      return f.Write(data.data() + 600, 2400);
    };
    int64_t steps = 0;
    {
      TCFSHugeFile f(&env, "/d/F", false, false, false, kSmallPart);
      ASSERT_TRUE(f.Open(false, true));
      const int64_t s0 = env.StepCount();
      ASSERT_EQ(grow(f), 2400);
      steps = env.StepCount() - s0;
    }
    for (int64_t n = 1; n <= steps; ++n) {
      SCOPED_TRACE("loss " + std::to_string(static_cast<int>(loss)) +
                   ", seed " + std::to_string(seed) + ", crash after step " +
                   std::to_string(n));
      env.RestoreImage(*start);
      {
        TCFSHugeFile f(&env, "/d/F", false, false, false, kSmallPart);
        ASSERT_TRUE(f.Open(false, true));
        env.CrashAfterSteps(n);
        (void)grow(f);
        ASSERT_TRUE(env.Crashed());
      }
      env.Restart(loss, seed);
      TCFSHugeFile f(&env, "/d/F", false, false, false, kSmallPart);
      ASSERT_TRUE(f.Open(false, true));
      ASSERT_GE(f.Size(), 600);
      Bytes head(600);
      f.ReadBuffer(head.data(), 600);
      EXPECT_TRUE(std::equal(head.begin(), head.end(), data.begin()));
      ASSERT_EQ(grow(f), 2400);
      std::vector<std::string> parts;
      for (size_t i = 0; i < f.PartCount(); ++i) {
        parts.push_back(f.Part(i).FileName().substr(3));
      }
      f.Close();
      EXPECT_EQ(env.GetChildren("/d").value(), parts);
      ASSERT_TRUE(f.Open(false, false));
      Bytes all(static_cast<size_t>(f.Size()));
      f.ReadBuffer(all.data(), static_cast<int32_t>(all.size()));
      EXPECT_TRUE(all == data);
      f.Close();
      EXPECT_TRUE(f.DeleteAllPartFiles());
      EXPECT_TRUE(env.GetChildren("/d").value().empty());
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The same chain on real files through the POSIX Env.
TEST(HugeFilePosixTest, ChainOfRealFilesAndExclusiveOpen) {
  platform::Env* env = platform::Env::Default();
  test_support::ScratchFolder folder;
  const std::string dir = folder.path() + "/";
  const std::string name = dir + "F";
  {
    TCFSHugeFile f(env, name, false, true, false, kSmallPart);
    ASSERT_TRUE(f.Open(true, true));
    const Bytes data = ContainerData(2000);
    f.WriteBuffer(data.data(), 2000);
    // A second exclusive opener is shut out while the chain is open.
    TCFSHugeFile g(env, name, false, true, false, kSmallPart);
    EXPECT_FALSE(g.Open(false, true));
    f.Close();
    EXPECT_TRUE(g.Open(false, true));
    EXPECT_EQ(g.Size(), 2000);
    Bytes back(2000);
    g.ReadBuffer(back.data(), 2000);
    EXPECT_EQ(back, data);
  }
  EXPECT_EQ(env->GetFileSize(name).value(), 1000u);
  EXPECT_EQ(env->GetFileSize(name + "1").value(), 1000u);
  EXPECT_EQ(env->GetFileSize(name + "2").value(), 840u);
  TCFSHugeFile h(env, name, false, false, false, kSmallPart);
  EXPECT_TRUE(h.RenameFile("G"));
  EXPECT_TRUE(env->FileExists(dir + "G2"));
  EXPECT_TRUE(h.DeleteAllPartFiles());
  EXPECT_FALSE(env->FileExists(dir + "G"));
  EXPECT_FALSE(env->FileExists(dir + "G1"));
  EXPECT_FALSE(env->FileExists(dir + "G2"));
  EXPECT_TRUE(env->GetChildren(dir).value().empty());
}

// Random operations against a plain byte vector, with small parts, in disk
// and memory mode; every few steps the chain is closed and reopened.
TEST_F(HugeFileTest, RandomOperationsMatchAFlatModel) {
  for (bool in_memory : {false, true}) {
    SCOPED_TRACE(in_memory ? "memory" : "disk");
    TestEnv env;
    std::mt19937 rng(in_memory ? 2 : 1);
    TCFSHugeFile f(env.env(), "/d/R", false, false, in_memory, 400);
    ASSERT_TRUE(f.Open(true, true));
    Bytes model;
    for (int step = 0; step < 400; ++step) {
      const int op = static_cast<int>(rng() % 10);
      if (op < 4) {
        const int64_t at = static_cast<int64_t>(rng() % (model.size() + 150));
        const Bytes data = Pattern(rng() % 400, static_cast<uint32_t>(step));
        f.SetPosition(at);
        f.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
        if (!data.empty()) {
          if (static_cast<size_t>(at) + data.size() > model.size()) {
            model.resize(static_cast<size_t>(at) + data.size());
          }
          std::copy(data.begin(), data.end(), model.begin() + at);
        }
      } else if (op < 7) {
        const int64_t at = static_cast<int64_t>(rng() % (model.size() + 1));
        const int32_t n = static_cast<int32_t>(rng() % 500);
        Bytes got(static_cast<size_t>(n));
        f.SetPosition(at);
        const int32_t read = f.Read(got.data(), n);
        const int32_t expect = static_cast<int32_t>(
            std::min<int64_t>(n, static_cast<int64_t>(model.size()) - at));
        ASSERT_EQ(read, expect) << "step " << step;
        EXPECT_TRUE(
            std::equal(got.begin(), got.begin() + read, model.begin() + at))
            << "step " << step;
      } else if (op < 8) {
        const size_t n = rng() % (model.size() + 600);
        f.SetSize(static_cast<int64_t>(n));
        if (n > model.size()) {
          // The gap has no defined content; the model takes what was there.
          const size_t old = model.size();
          model.resize(n);
          Bytes gap(n - old);
          f.SetPosition(static_cast<int64_t>(old));
          f.ReadBuffer(gap.data(), static_cast<int32_t>(gap.size()));
          std::copy(gap.begin(), gap.end(), model.begin() + old);
        } else {
          model.resize(n);
        }
      } else {
        f.Close();
        ASSERT_TRUE(f.Open(false, false)) << "step " << step;
      }
      ASSERT_EQ(f.Size(), static_cast<int64_t>(model.size())) << step;
    }
    EXPECT_EQ(ReadAll(f), model);
  }
}

}  // namespace
}  // namespace container
