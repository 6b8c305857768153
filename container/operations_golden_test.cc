// A scripted run of container operations whose every result, the orders
// the directory keeps and the container's bytes (a crc32 of the whole file
// after each step, or at checkpoints of the long runs) are compared with a
// golden transcript: which slot a new entry takes, which pages are taken
// and given back, how a folder lists its entries and what a search finds
// first must stay as they are whatever the directory and the free-space
// maps keep in memory to find them.
//
// To write the transcript anew (after a deliberate change of results), run
// with --gtest_also_run_disabled_tests --gtest_filter='*WriteGolden'.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "container/container_file_system.h"
#include "container/internal/container_test_support.h"
#include "platform/os/env.h"
#include "testing/memory_env.h"

namespace container {
namespace {

constexpr char kFile[] = "/g/c.cfs";
constexpr int64_t kSecond = 1000000;

std::string GoldenPath() {
  return std::string(BL_SOURCE_DIR) +
         "/container/testdata/golden/operations.txt";
}

std::string Hex(uint32_t v) {
  char text[12];
  std::snprintf(text, sizeof text, "%08x", v);
  return text;
}

uint32_t Crc(const std::string& s) {
  return static_cast<uint32_t>(crc32(0,
                                     reinterpret_cast<const Bytef*>(s.data()),
                                     static_cast<uInt>(s.size())));
}

// A name in a scrambled order, some in capitals.
std::string NameOf(int32_t i, const char* prefix) {
  std::string name = prefix;
  name += Hex(static_cast<uint32_t>(i) * 2654435761u).substr(2);
  if (i % 5 == 0) {
    for (char& c : name) c = static_cast<char>(std::toupper(c));
  }
  return name;
}

// Runs operations on one container, writing a line per step.
class Script {
 public:
  // each_step: a crc of the file after every step; otherwise only the
  // step's result joins a running crc, shown at checkpoints.
  explicit Script(bool each_step) : each_step_(each_step) {
    EXPECT_TRUE(env_.CreateDirectories("/g").ok());
    env_.SetNowMicros(now_);
  }

  test_support::MemoryEnv& env() { return env_; }
  TContainerFileSystem& fs() { return *fs_; }
  void Open(std::unique_ptr<TContainerFileSystem> fs) { fs_ = std::move(fs); }
  const std::string& Transcript() const { return out_; }

  void Log(const std::string& what, const std::string& result) {
    now_ += 2 * kSecond;  // every step at its own time stamp
    env_.SetNowMicros(now_);
    const std::string line = what + " = " + result;
    if (each_step_) {
      out_ += line + " | " + Hex(FileCrc()) + "\n";
    } else {
      steps_crc_ = static_cast<uint32_t>(
          crc32(steps_crc_, reinterpret_cast<const Bytef*>(line.data()),
                static_cast<uInt>(line.size())));
      ++steps_;
    }
  }

  void Checkpoint(const std::string& label) {
    TFreeSpaceManager& fsm = fs_->FreeSpace();
    const TContainerHeader& h = fs_->PageFile().Header();
    out_ += "[" + label + "] steps " + std::to_string(steps_) + " " +
            Hex(steps_crc_) + " file " + Hex(FileCrc()) + " pages " +
            std::to_string(h.PageCount()) + " extents " +
            std::to_string(fsm.ExtentCount()) + " free " +
            std::to_string(fsm.FreeExtentCount()) + " mixed " +
            std::to_string(fsm.MixedExtentCount()) + " entries " +
            std::to_string(h.DirItemCount()) + " dirpages " +
            std::to_string(h.DirPageCount()) + "\n";
    steps_ = 0;
    steps_crc_ = 0;
  }

  // The entries of a folder in the order the directory lists them, and
  // (all) the live entries in name order.
  void Orders(int32_t folder) {
    const TDIRArray& a = fs_->Directory().Array();
    std::string line = "listing " + std::to_string(folder) + ":";
    for (int32_t item : a.ParentIndex()) {
      if (a.ReadItem(item).ParentID() == folder) {
        line += " " + std::to_string(item) + ":" + a.ReadItem(item).Name();
      }
    }
    out_ += line + "\n";
    std::string names = "by name:";
    for (int32_t item : a.NameIndex()) names += " " + std::to_string(item);
    out_ += names + "\n";
  }

  void Create(const std::string& name, int32_t size, uint32_t seed) {
    const int32_t h = fs_->FileOpen(name, kModeCreate);
    std::string r = "h" + std::to_string(h);
    if (h >= 0) {
      const std::string data =
          test_util::Pattern(static_cast<size_t>(size), seed);
      r += " entry " + std::to_string(fs_->Directory().FindPath(name));
      if (size > 0) {
        r += " wrote " + std::to_string(fs_->FileWrite(
                             h, data.data(), static_cast<int32_t>(size)));
      }
      fs_->FileClose(h);
    }
    Log("create " + name + " " + std::to_string(size),
        r + " err " + std::to_string(fs_->LastError()));
  }

  void Touch(const std::string& name) {
    const int32_t h = fs_->FileOpen(name, kModeReadWrite);
    if (h >= 0) fs_->FileClose(h);
    Log("open " + name, std::to_string(h));
  }

  // Opens the files one after another within one time stamp.
  void TouchAtOnce(const std::vector<std::string>& names) {
    std::string what = "open at once", r;
    for (const std::string& name : names) {
      const int32_t h = fs_->FileOpen(name, kModeReadWrite);
      if (h >= 0) fs_->FileClose(h);
      what += " " + name;
      r += " " + std::to_string(h);
    }
    Log(what, r);
  }

  void Write(const std::string& name, int64_t at, int32_t n, uint32_t seed) {
    const int32_t h = fs_->FileOpen(name, kModeReadWrite);
    std::string r = std::to_string(h);
    if (h >= 0) {
      const std::string data = test_util::Pattern(static_cast<size_t>(n), seed);
      fs_->FileSeek(h, 0, at);
      r += " wrote " + std::to_string(fs_->FileWrite(h, data.data(), n)) +
           " err " + std::to_string(fs_->LastError());
      fs_->FileClose(h);
    }
    Log("write " + name + " @" + std::to_string(at) + " " + std::to_string(n),
        r);
  }

  void SetSize(const std::string& name, int64_t size) {
    const int32_t h = fs_->FileOpen(name, kModeReadWrite);
    std::string r = std::to_string(h);
    if (h >= 0) {
      r += " size " + std::to_string(fs_->FileSetSize(h, size));
      fs_->FileClose(h);
    }
    Log("setsize " + name + " " + std::to_string(size), r);
  }

  void Read(const std::string& name) {
    const int32_t h = fs_->FileOpen(name, kModeRead);
    std::string r = std::to_string(h);
    if (h >= 0) {
      std::string data(static_cast<size_t>(fs_->FileGetSize(h)), '\0');
      const int32_t got =
          data.empty() ? 0
                       : fs_->FileRead(h, data.data(),
                                       static_cast<int32_t>(data.size()));
      r += " read " + std::to_string(got) + " " + Hex(Crc(data));
      fs_->FileClose(h);
    }
    Log("read " + name, r);
  }

  void Delete(const std::string& name) {
    Log("delete " + name, Bool(fs_->DeleteFile(name)));
  }
  void Rename(const std::string& from, const std::string& to) {
    Log("rename " + from + " " + to, Bool(fs_->RenameFile(from, to)));
  }
  void Folder(const std::string& path) {
    Log("mkdir " + path, Bool(fs_->ForceDirectories(path)));
  }
  void Exists(const std::string& path) {
    Log("direxists " + path,
        Bool(fs_->DirectoryExists(path)) + " " + Bool(fs_->FileExists(path)));
  }
  void Cd(const std::string& path) {
    const bool ok = fs_->SetCurrentDirectory(path);
    Log("cd " + path, Bool(ok) + " " + fs_->GetCurrentDirectory());
  }
  void Rebuild() {
    std::string log;
    const bool ok = fs_->RepairFile(log, false, "", "", "", false);
    for (char& c : log) c = c == '\r' || c == '\n' ? '|' : c;
    Log("rebuild", Bool(ok) + " " + log);
  }

 private:
  static std::string Bool(bool b) { return b ? "T" : "F"; }
  uint32_t FileCrc() {
    auto bytes = env_.FileContents(kFile);
    return bytes.ok() ? Crc(bytes.value()) : 0;
  }

  test_support::MemoryEnv env_;
  int64_t now_ = int64_t{1715938000} * kSecond;
  bool each_step_;
  std::unique_ptr<TContainerFileSystem> fs_;
  std::string out_;
  uint32_t steps_crc_ = 0;
  int32_t steps_ = 0;
};

// Folders, files of many sizes, opens, writes, shrinks, deletes, slots and
// pages taken again, renames, searches whose first match depends on the
// listing order, no room, a rebuild, and a deleted folder that still has
// entries (as older containers hold).
std::string FoldersAndFiles() {
  Script s(true);
  s.Open(std::make_unique<TContainerFileSystem>(&s.env(), kFile, kModeCreate));
  const char* const kFolders[] = {"\\", "\\a\\", "\\a\\b\\", "\\c\\"};
  for (const char* f : {"\\a", "\\a\\b", "\\c", "\\c\\d"}) s.Folder(f);
  const int32_t kSizes[] = {0, 1, 200, 4064, 4065, 9000, 37000, 12000};
  std::vector<std::string> names;
  for (int32_t i = 0; i < 100; ++i) {
    names.push_back(kFolders[i % 4] + NameOf(i, "n"));
    s.Create(names.back(), kSizes[i % 8], static_cast<uint32_t>(i));
  }
  s.Orders(-1);
  s.Orders(0);
  for (size_t i = 0; i < names.size(); i += 7) s.Touch(names[i]);
  for (size_t i = 3; i < names.size(); i += 11) {
    s.Write(names[i], static_cast<int64_t>(i) * 97, 5000,
            static_cast<uint32_t>(i));
  }
  for (size_t i = 5; i < names.size(); i += 13) {
    s.SetSize(names[i], static_cast<int64_t>(i) * 31);
  }
  s.Write(names[9], 100000, 10, 9);  // beyond the end
  for (size_t i = 0; i < names.size(); i += 3) s.Delete(names[i]);
  s.Orders(-1);
  s.Orders(2);
  for (int32_t i = 0; i < 40; ++i) {
    s.Create(kFolders[(i + 1) % 4] + NameOf(i, "m"), kSizes[(i + 3) % 8],
             static_cast<uint32_t>(1000 + i));
  }
  // One name in every folder, in two cases: equal names keep their order.
  for (int32_t f = 0; f < 4; ++f) {
    s.Create(kFolders[f] + std::string(f % 2 == 0 ? "same" : "SAME"), 1, 0);
  }
  s.Touch("\\a\\same");
  s.Touch("\\same");
  s.Orders(-1);
  // The current folder deleted while current keeps its slot.
  s.Cd("\\c\\d");
  s.Delete("\\c\\d");
  s.Create("zz", 10, 1);
  s.Create("\\new0", 10, 2);
  s.Cd("\\");
  s.Create("\\new1", 10, 3);
  // Renames.
  s.Rename(names[1], "\\" + NameOf(1, "N"));
  s.Rename(names[2], names[4]);
  s.Rename(names[5], "\\e\\f\\moved");
  s.Rename("\\a", "\\a\\b\\a");
  s.Rename(names[7], NameOf(7, "cur"));
  s.Rename("\\c", "\\C2");
  // Searches whose first match depends on the listing order.
  s.Folder("\\x");
  s.Create("\\x\\y1", 3, 4);
  s.Folder("\\x\\y2");
  s.Create("\\x\\q[", 3, 5);
  s.Folder("\\x\\q{");
  for (int round = 0; round < 2; ++round) {
    for (const char* p : {"\\x\\y*", "\\x\\q[", "\\x\\Q{", "\\x\\q?", "\\x\\*",
                          "\\X\\Y2", "\\x\\y2\\"}) {
      s.Exists(p);
    }
    s.Touch("\\x\\y1");
    s.Touch("\\x\\q[");
  }
  s.Orders(s.fs().Directory().FindPath("\\x"));
  // An open that writes the entry as it stands still moves it behind the
  // entries of its folder.
  s.Create("\\x\\o1", 1, 1);
  s.Create("\\x\\o2", 1, 2);
  s.TouchAtOnce({"\\x\\o1", "\\x\\o2", "\\x\\o1", "\\x\\y1"});
  s.Orders(s.fs().Directory().FindPath("\\x"));
  for (size_t i = 1; i < names.size(); i += 9) s.Read(names[i]);
  // No room for a large write; smaller ones go on.
  s.env().SetCapacity(s.env().UsedBytes() + 12 * 4096);
  s.Create("\\big", 200000, 6);
  s.Create("\\small", 300, 7);
  s.env().SetCapacity(uint64_t{256} << 20);
  s.Create("\\after", 50000, 8);
  s.Orders(-1);
  // The copy cannot tell the folder q{ from the file q[ listed before it:
  // the rebuild fails. Without the file it goes through.
  s.Rebuild();
  s.Delete("\\x\\q[");
  s.Rebuild();
  s.Orders(-1);
  for (int32_t i = 0; i < 20; ++i) {
    s.Create("\\a\\" + NameOf(i, "p"), kSizes[i % 8],
             static_cast<uint32_t>(2000 + i));
  }
  for (int32_t i = 0; i < 20; i += 2) s.Delete("\\a\\" + NameOf(i, "p"));
  // A deleted folder that still has an entry (an older container) keeps
  // its slot until the entry is gone.
  s.Folder("\\old");
  s.Create("\\old\\child", 5, 9);
  TDIRManager& dir = s.fs().Directory();
  const int32_t child_no = dir.FindPath("\\old\\child");
  const int32_t old = dir.FindPath("\\old");
  TDirEntry e = dir.ReadItem(old);
  e.SetDeleted(true);
  dir.WriteItem(old, e);
  s.Log("folder \\old marked deleted", std::to_string(old));
  s.Create("\\late1", 5, 10);
  s.Create("\\late2", 5, 11);
  s.Create("\\late3", 5, 12);
  TDirEntry child = dir.ReadItem(child_no);
  child.SetDeleted(true);
  dir.WriteItem(child_no, child);
  s.Log("child marked deleted", std::to_string(child_no));
  s.Create("\\late4", 5, 13);
  s.Orders(-1);
  s.Checkpoint("end");
  return s.Transcript();
}

// Small pages, so that the maps span several bitmap pages: thousands of
// files, every other one deleted, the gaps taken again first fit, a file
// grown past a GAM page's range and given back.
std::string ManyFilesOnSmallPages() {
  Script s(false);
  s.Open(std::make_unique<TContainerFileSystem>(
      &s.env(), kFile, kModeCreate, false, "", "", "", 0, 544, 8, -1));
  for (int32_t i = 0; i < 2500; ++i) {
    s.Create(NameOf(i, "s"), 200 + i % 700, static_cast<uint32_t>(i));
  }
  s.Checkpoint("added");
  for (int32_t i = 0; i < 1250; i += 2) s.Delete(NameOf(i, "s"));
  s.Checkpoint("deleted");
  for (int32_t i = 0; i < 300; ++i) {
    s.Create(NameOf(i, "t"), 100 + i * 7, static_cast<uint32_t>(i));
  }
  s.Checkpoint("refilled");
  s.Create("huge", 0, 1);
  s.SetSize("huge", int64_t{34000} * 512);
  s.Checkpoint("grown");
  for (int32_t i = 1; i < 400; i += 2) s.Touch(NameOf(i, "s"));
  s.Delete("huge");
  s.Checkpoint("huge deleted");
  for (int32_t i = 0; i < 200; ++i) {
    s.Create(NameOf(i, "u"), 3000 + i, static_cast<uint32_t>(i));
  }
  for (int32_t i = 2400; i < 2500; ++i) s.Delete(NameOf(i, "s"));
  for (int32_t i = 0; i < 50; ++i) {
    s.Create(NameOf(i, "v"), 100, static_cast<uint32_t>(i));
  }
  s.Checkpoint("mixed again");
  for (int32_t i = 1; i < 2500; i += 97) s.Read(NameOf(i, "s"));
  s.Rebuild();
  s.Checkpoint("rebuilt");
  return s.Transcript();
}

std::string Transcript() {
  return "# folders and files\n" + FoldersAndFiles() +
         "# many files on small pages\n" + ManyFilesOnSmallPages();
}

TEST(OperationsGolden, ResultsOrdersAndBytesStayAsTheyWere) {
  auto golden =
      platform::ReadFileContents(platform::Env::Default(), GoldenPath());
  ASSERT_TRUE(golden.ok());
  const std::string now = Transcript();
  std::istringstream want(golden.value()), got(now);
  std::string w, g;
  for (int line = 1; std::getline(want, w); ++line) {
    ASSERT_TRUE(std::getline(got, g)) << "transcript ends before line " << line;
    ASSERT_EQ(g, w) << "line " << line;
  }
  EXPECT_FALSE(std::getline(got, g)) << "transcript goes on: " << g;
}

TEST(OperationsGolden, DISABLED_WriteGolden) {
  EXPECT_TRUE(platform::ReplaceFileContents(platform::Env::Default(),
                                            GoldenPath(), Transcript())
                  .ok());
}

}  // namespace
}  // namespace container
