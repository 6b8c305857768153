// A randomised model test of the container API and its file streams: a
// seeded sequence of creates, writes, size changes, renames, deletes and
// folder operations runs against a container and against a plain model of
// what it should hold. After every reopen each file's bytes are compared
// with the model, every folder is looked for, no other entry may be live,
// and the page bookkeeping must agree with the directory and the maps (no
// page used twice, the free-space bitmaps exactly the pages in use).
//
// The model of a file read and written by handle keeps its whole pages
// ("backing"): a file that shrinks within its last page and grows again
// reads the bytes that page held, and pages added by growth are zero.
// Compressed files are read and written through streams only; their model
// is the plain content.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "container/container_file_system.h"
#include "container/container_messages.h"
#include "container/container_stream.h"
#include "container/internal/container_check_test_support.h"
#include "container/internal/container_test_support.h"
#include "platform/base/errors.h"
#include "platform/class_library/stream.h"
#include "platform/text/string_utils.h"
#include "testing/matchers.h"
#include "testing/memory_env.h"

namespace container {
namespace {

struct ModelConfig {
  const char* name;
  int32_t page_size;
  int32_t extent_pages;
  const char* password;
  uint8_t compression;  // the container's default; 0: no compressed files
  uint64_t seed;
};

struct Node {
  bool folder = false;
  bool compressed = false;
  std::string password;  // a file's own password
  int64_t size = 0;
  std::string bytes;  // compressed: the content; else: the whole pages
};

void PrintTo(const ModelConfig& c, std::ostream* os) { *os << c.name; }

Node FolderNode() {
  Node n;
  n.folder = true;
  return n;
}

class ContainerModelTest : public ::testing::TestWithParam<ModelConfig> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(env_.CreateDirectories("/m").ok());
    const ModelConfig& c = GetParam();
    d_ = c.page_size - 32;
    fs_ = std::make_unique<TContainerFileSystem>(
        &env_, kName, kModeCreate, false, c.password, "", "", c.compression,
        c.page_size, c.extent_pages, -1);
  }

  static std::string Key(const std::string& path) {
    return platform::AnsiLowerCase(path);
  }
  static std::string ParentOf(const std::string& path) {
    const size_t at = path.rfind('\\');
    return at == 0 ? std::string("\\") : path.substr(0, at);
  }
  bool IsFolder(const std::string& path) const {
    if (path == "\\") return true;
    auto it = model_.find(Key(path));
    return it != model_.end() && it->second.folder;
  }
  bool HasChildren(const std::string& path) const {
    const std::string prefix = Key(path) + "\\";
    for (const auto& [key, node] : model_) {
      if (key.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
  }
  // The same path in another letter case now and then.
  std::string Spell(const std::string& path) {
    return rng_.OneIn(3) ? platform::AnsiUpperCase(path) : path;
  }
  std::vector<std::string> Paths(bool folders, bool files) const {
    std::vector<std::string> out;
    for (const auto& [key, node] : model_) {
      if ((node.folder && folders) || (!node.folder && files)) {
        out.push_back(node_path_.at(key));
      }
    }
    return out;
  }
  std::string Pick(const std::vector<std::string>& paths) {
    return paths[static_cast<size_t>(rng_.Below(int64_t(paths.size())))];
  }
  // A path under an existing folder (now and then under a missing one).
  std::string NewPath() {
    static const char* const kLeaves[] = {"a", "B", "c", "data.tab", "e"};
    std::vector<std::string> folders = Paths(true, false);
    folders.push_back("\\");
    std::string parent = Pick(folders);
    if (rng_.OneIn(12)) parent = "\\missing";
    const std::string leaf = kLeaves[rng_.Below(5)];
    return parent == "\\" ? "\\" + leaf : parent + "\\" + leaf;
  }
  void Put(const std::string& path, Node node) {
    model_[Key(path)] = std::move(node);
    node_path_[Key(path)] = path;
  }
  void Erase(const std::string& path) {
    model_.erase(Key(path));
    node_path_.erase(Key(path));
  }
  // Page-backed model: the pages of size bytes, keeping what the kept
  // pages held and adding zero pages.
  void Repage(Node& n, int64_t size) const {
    const int64_t pages = (size + d_ - 1) / d_;
    n.bytes.resize(static_cast<size_t>(pages * d_), '\0');
    n.size = size;
  }

  // --- operations ---

  void CreateFile() {
    const std::string path = NewPath();
    const bool stream = GetParam().compression != 0 && rng_.OneIn(2);
    const std::string pw = rng_.OneIn(6) ? "own" : "";
    int64_t size = rng_.Below(3 * d_ + 1);
    if (rng_.OneIn(8)) size = rng_.Below(140 * d_);
    const std::string data = rng_.Bytes(static_cast<size_t>(size));
    const bool parent_ok = IsFolder(ParentOf(path));
    const bool blocked = IsFolder(path) && HasChildren(path);
    SCOPED_TRACE("create " + path);
    if (stream) {
      if (!parent_ok || blocked) {
        EXPECT_THROW(TCFSFileStream(fs_.get(), Spell(path), kModeCreate, pw),
                     platform::Exception);
        return;
      }
      {
        TCFSFileStream s(fs_.get(), Spell(path), kModeCreate, pw, "", "",
                         rng_.OneIn(2) ? 0 : GetParam().compression);
        s.WriteBuffer(data.data(), static_cast<int32_t>(data.size()));
      }
      Erase(path);
      Put(path, Node{false, true, pw, size, data});
      return;
    }
    const int32_t h = fs_->FileOpen(Spell(path), kModeCreate, pw);
    if (!parent_ok || blocked) {
      EXPECT_EQ(h, -1);
      return;
    }
    ASSERT_GE(h, 0);
    ASSERT_EQ(fs_->FileWrite(h, data.data(), static_cast<int32_t>(size)),
              size > 0 ? size : 0);
    fs_->FileClose(h);
    Node n{false, false, pw, 0, ""};
    Repage(n, size);
    std::copy(data.begin(), data.end(), n.bytes.begin());
    Erase(path);
    Put(path, std::move(n));
  }

  void WriteFile() {
    const std::vector<std::string> files = Paths(false, true);
    if (files.empty()) return;
    const std::string path = Pick(files);
    Node& n = model_[Key(path)];
    SCOPED_TRACE("write " + path);
    const int64_t pos = rng_.Below(n.size + 2 * d_ / 3 + 1);
    const int64_t count = 1 + rng_.Below(rng_.OneIn(4) ? 9 * d_ : d_);
    const std::string data = rng_.Bytes(static_cast<size_t>(count));
    const bool by_stream = n.compressed || rng_.OneIn(3);
    if (by_stream) {
      TCFSFileStream s(fs_.get(), Spell(path), kModeReadWrite, n.password);
      ASSERT_EQ(s.Seek(pos, platform::TSeekOrigin::soBeginning), pos);
      s.WriteBuffer(data.data(), static_cast<int32_t>(count));
    } else {
      const int32_t h = fs_->FileOpen(Spell(path), kModeReadWrite, n.password);
      ASSERT_GE(h, 0);
      ASSERT_EQ(fs_->FileSeek(h, 0, pos), pos);
      ASSERT_EQ(fs_->FileWrite(h, data.data(), static_cast<int32_t>(count)),
                count);
      fs_->FileClose(h);
    }
    const int64_t end = pos + count;
    if (n.compressed) {
      if (static_cast<int64_t>(n.bytes.size()) < end) {
        n.bytes.resize(static_cast<size_t>(end), '\0');
      }
      n.size = static_cast<int64_t>(n.bytes.size());
    } else if (end > n.size) {
      Repage(n, end);
    }
    std::copy(data.begin(), data.end(), n.bytes.begin() + pos);
  }

  void ResizeFile() {
    const std::vector<std::string> files = Paths(false, true);
    if (files.empty()) return;
    const std::string path = Pick(files);
    Node& n = model_[Key(path)];
    SCOPED_TRACE("resize " + path);
    int64_t size = rng_.Below(n.size + 2 * d_ + 1);
    if (rng_.OneIn(5)) size = 0;
    if (n.compressed || rng_.OneIn(3)) {
      TCFSFileStream s(fs_.get(), Spell(path), kModeReadWrite, n.password);
      s.SetSize(size);
      EXPECT_EQ(s.Size(), size);
    } else {
      const int32_t h = fs_->FileOpen(Spell(path), kModeReadWrite, n.password);
      ASSERT_GE(h, 0);
      EXPECT_EQ(fs_->FileSetSize(h, size), size);
      fs_->FileClose(h);
    }
    if (n.compressed) {
      n.bytes.resize(static_cast<size_t>(size), '\0');
      n.size = size;
    } else {
      Repage(n, size);
    }
  }

  void DeleteEntry() {
    std::vector<std::string> all = Paths(true, true);
    all.push_back("\\nothing");
    const std::string path = Pick(all);
    SCOPED_TRACE("delete " + path);
    const bool exists = model_.count(Key(path)) > 0;
    const bool expect = exists && !HasChildren(path);
    EXPECT_EQ(fs_->DeleteFile(Spell(path)), expect);
    if (expect) Erase(path);
  }

  void MakeFolders() {
    std::string path = NewPath();
    if (rng_.OneIn(3)) path += "\\g";
    SCOPED_TRACE("folders " + path);
    // The first part that is not a folder decides.
    std::vector<std::string> chain;
    for (std::string p = path; p != "\\"; p = ParentOf(p)) chain.push_back(p);
    std::reverse(chain.begin(), chain.end());
    bool file_inside = false;
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
      if (model_.count(Key(chain[i])) && !IsFolder(chain[i])) {
        file_inside = true;
      }
    }
    if (file_inside) {
      EXPECT_THROW_MESSAGE(fs_->ForceDirectories(Spell(path)),
                           platform::Exception, msg::kForceDirectories);
      return;
    }
    const bool file_last = model_.count(Key(path)) && !IsFolder(path);
    EXPECT_EQ(fs_->ForceDirectories(Spell(path)), !file_last);
    if (file_last) {
      // The folders above it were made all the same.
      chain.pop_back();
    }
    for (const std::string& p : chain) {
      if (!model_.count(Key(p))) Put(p, FolderNode());
    }
  }

  void Rename() {
    std::vector<std::string> all = Paths(true, true);
    if (all.empty()) return;
    const std::string from = Pick(all);
    std::string to = NewPath();
    if (rng_.OneIn(6)) to = platform::AnsiUpperCase(from);  // case only
    const std::string to_parent = ParentOf(to);
    SCOPED_TRACE("rename " + from + " -> " + to);
    if (model_.count(Key(to_parent)) && !IsFolder(to_parent)) return;
    const bool same = Key(from) == Key(to);
    if (model_.count(Key(to)) && !same) {
      EXPECT_FALSE(fs_->RenameFile(Spell(from), to));
      return;
    }
    // A missing target folder is made first, even when the move is then
    // refused.
    if (!IsFolder(to_parent)) {
      for (std::string p = to_parent; p != "\\" && !model_.count(Key(p));
           p = ParentOf(p)) {
        Put(p, FolderNode());
      }
    }
    const bool below =
        IsFolder(from) && (Key(to_parent) == Key(from) ||
                           Key(to_parent).rfind(Key(from) + "\\", 0) == 0);
    EXPECT_EQ(fs_->RenameFile(Spell(from), to), !below);
    if (below) return;
    // Move the entry and, for a folder, everything below it.
    std::vector<std::pair<std::string, Node>> moved;
    const std::string prefix = Key(from) + "\\";
    for (auto it = model_.begin(); it != model_.end();) {
      if (it->first == Key(from) || it->first.rfind(prefix, 0) == 0) {
        const std::string old_path = node_path_[it->first];
        moved.emplace_back(to + old_path.substr(from.size()),
                           std::move(it->second));
        node_path_.erase(it->first);
        it = model_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [path, node] : moved) Put(path, std::move(node));
  }

  // --- checks ---

  std::string ReadAll(const std::string& path, const Node& n) {
    if (n.compressed) {
      TCFSFileStream s(fs_.get(), Spell(path), kModeRead, n.password);
      EXPECT_NE(s.Advanced().CompressionType(), 0);
      std::string out(static_cast<size_t>(s.Size()), '\0');
      s.ReadBuffer(out.data(), static_cast<int32_t>(out.size()));
      return out;
    }
    return test_util::ReadFile(*fs_, Spell(path), n.password);
  }

  void ReopenAndCheck() {
    fs_.reset();
    fs_ = std::make_unique<TContainerFileSystem>(&env_, kName, kModeReadWrite,
                                                 false, GetParam().password, "",
                                                 "", 0, 4096, 8, -1);
    int32_t live = 0;
    for (int32_t i = 0; i < fs_->Directory().DirItemCount(); ++i) {
      live += fs_->Directory().ReadItem(i).Deleted() ? 0 : 1;
    }
    EXPECT_EQ(live, static_cast<int32_t>(model_.size()));
    for (const auto& [key, node] : model_) {
      const std::string& path = node_path_[key];
      SCOPED_TRACE(path);
      if (node.folder) {
        EXPECT_TRUE(fs_->DirectoryExists(Spell(path)));
        continue;
      }
      const std::string want = node.bytes.substr(0, node.size);
      const std::string got = ReadAll(path, node);
      ASSERT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want) << "content differs";
    }
    EXPECT_EQ(test_util::CheckContainer(*fs_), "");
  }

  static constexpr char kName[] = "/m/model.cfs";
  test_support::MemoryEnv env_;
  std::unique_ptr<TContainerFileSystem> fs_;
  int64_t d_ = 0;
  test_util::Rng rng_{GetParam().seed};
  std::map<std::string, Node> model_;             // by lower-case path
  std::map<std::string, std::string> node_path_;  // its path as made
};

TEST_P(ContainerModelTest, MatchesTheModelAfterEveryReopen) {
  constexpr int kOps = 240;
  for (int op = 1; op <= kOps; ++op) {
    SCOPED_TRACE("op " + std::to_string(op));
    const int64_t pick = rng_.Below(100);
    if (pick < 22) {
      CreateFile();
    } else if (pick < 44) {
      WriteFile();
    } else if (pick < 60) {
      ResizeFile();
    } else if (pick < 72) {
      DeleteEntry();
    } else if (pick < 84) {
      MakeFolders();
    } else {
      Rename();
    }
    if (HasFatalFailure()) return;
    if (op % 20 == 0) {
      ReopenAndCheck();
      if (HasFatalFailure() || HasFailure()) return;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, ContainerModelTest,
    ::testing::Values(ModelConfig{"pages4096x8", 4096, 8, "", 0, 1},
                      ModelConfig{"pages544x2", 544, 2, "", 0, 2},
                      ModelConfig{"encrypted", 4096, 8, "secret", 0, 3},
                      ModelConfig{"compressed", 4096, 8, "", 1, 4},
                      ModelConfig{"pages544x2_encrypted_bzip2", 544, 2, "pw", 7,
                                  5}),
    [](const ::testing::TestParamInfo<ModelConfig>& info) {
      return std::string(info.param.name);
    });

// Random sequences of writes, shrinks, deletes and new entries, in
// containers of several geometries kept in one file or in parts, with
// folders made beside the container at the names of its next parts now and
// then (as another program may). Every container these sequences write
// reopens for writing, whatever its file shrank to, and reads back as
// written. A file that shrank leaves its last pages to be taken again; a
// page taken there is written only as far as its owner writes it (a
// directory page up to its entries), so the file may end inside it.
struct ReopenConfig {
  const char* name;
  int32_t page_size;
  int32_t extent_pages;
  int64_t part_size;  // 0: one file
};

void PrintTo(const ReopenConfig& c, std::ostream* os) { *os << c.name; }

class ContainerReopenTest : public ::testing::TestWithParam<ReopenConfig> {};

TEST_P(ContainerReopenTest, EverySequenceReopensForWriting) {
  const ReopenConfig& c = GetParam();
  const auto parts = test_util::ForcePartSize(c.part_size);
  constexpr int kSequences = 40;
  constexpr int kOps = 40;
  constexpr char kName[] = "/d/c";
  const int64_t d = c.page_size - 32;
  for (uint64_t seed = 1; seed <= kSequences; ++seed) {
    SCOPED_TRACE("sequence " + std::to_string(seed));
    test_util::Rng rng(seed * 7919 + static_cast<uint64_t>(c.page_size));
    test_support::MemoryEnv env;
    ASSERT_TRUE(env.CreateDirectories("/d").ok());
    auto fs = std::make_unique<TContainerFileSystem>(
        &env, kName, kModeCreate, false, "", "", "", 0, c.page_size,
        c.extent_pages, -1);
    std::map<std::string, std::string> files;  // name -> content
    int folders = 0;
    std::string done;  // the operations so far, one letter each
    for (int op = 0; op < kOps; ++op) {
      const std::string name = "f" + std::to_string(rng.Below(5));
      const int64_t pick = rng.Below(100);
      if (pick < 35) {  // write at or before the end, growing the file
        std::string& content = files[name];
        const int64_t at = rng.Below(int64_t(content.size()) + 1);
        const std::string data = rng.Bytes(size_t(1 + rng.Below(12 * d)));
        const int32_t h = fs->FileOpen(
            name, fs->FileExists(name) ? kModeReadWrite : kModeCreate);
        ASSERT_GE(h, 0) << done;
        ASSERT_EQ(fs->FileSeek(h, 0, at), at);
        ASSERT_EQ(fs->FileWrite(h, data.data(), int32_t(data.size())),
                  int32_t(data.size()))
            << done;
        fs->FileClose(h);
        content.replace(size_t(at), std::min(data.size(), content.size() - at),
                        data);
        done += 'w';
      } else if (pick < 55 && files.count(name) != 0) {  // shrink
        std::string& content = files[name];
        const int64_t size = rng.Below(int64_t(content.size()) + 1);
        const int32_t h = fs->FileOpen(name, kModeReadWrite);
        ASSERT_GE(h, 0) << done;
        ASSERT_EQ(fs->FileSetSize(h, size), size) << done;
        fs->FileClose(h);
        content.resize(size_t(size));
        done += 's';
      } else if (pick < 67 && files.count(name) != 0) {
        ASSERT_TRUE(fs->DeleteFile(name)) << done;
        files.erase(name);
        done += 'd';
      } else if (pick < 82) {  // new entries: directory pages
        ASSERT_TRUE(fs->ForceDirectories("\\g" + std::to_string(folders++)))
            << done;
        done += 'm';
      } else if (pick < 88) {  // a folder beside, at a name of a next part
        (void)env.CreateDirectories(std::string(kName) +
                                    std::to_string(1 + rng.Below(3)));
        done += 'D';
      } else {
        fs.reset();
        try {
          fs = std::make_unique<TContainerFileSystem>(&env, kName,
                                                      kModeReadWrite);
        } catch (const platform::Exception& e) {
          FAIL() << done << ": " << e.Message();
        }
        for (const auto& [file, content] : files) {
          ASSERT_TRUE(test_util::ReadFile(*fs, file) == content)
              << done << ": " << file << " differs";
        }
        EXPECT_EQ(test_util::CheckContainer(*fs, /*allow_leaks=*/true), "")
            << done;
        done += 'R';
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Geometries, ContainerReopenTest,
    ::testing::Values(ReopenConfig{"pages4096x8", 4096, 8, 0},
                      ReopenConfig{"pages1024x1", 1024, 1, 0},
                      ReopenConfig{"pages1024x4_parts", 1024, 4, 9000},
                      ReopenConfig{"pages544x2_parts", 544, 2, 20000}),
    [](const ::testing::TestParamInfo<ReopenConfig>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace container
