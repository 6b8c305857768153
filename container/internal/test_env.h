// A small in-memory Env for the container's tests, with share-lock emulation
// and injectable failures. Stand-in until testing/memory_env.h and
// testing/fault_injection_env.h are available; included by tests only.
#ifndef CONTAINER_INTERNAL_TEST_ENV_H_
#define CONTAINER_INTERNAL_TEST_ENV_H_

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"

namespace container::internal {

// Keeps each file as a shared Node in a map keyed by path, so a handle from OpenFile keeps reading
// and writing the same bytes after its path is renamed or deleted. Directory calls succeed without
// tracking anything. The clock, the UTC offset and the random bytes are fixed, so runs repeat.
class TestEnv : public platform::Env {
 public:
  // One file's bytes and its lock state, shared by the map and by every open File on it.
  struct Node {
    std::vector<uint8_t> data;
    // Number of open kDenyWrite handles; while it is above 0, a kExclusive open is refused.
    int shared_locks = 0;
    // Set while a kExclusive handle is open; any later open asking for kDenyWrite or kExclusive is
    // refused.
    bool exclusive_lock = false;
  };

  // Failure injection: the Nth write (1-based, counted from the call of
  // FailWriteAfter) fails, as do all renames while fail_renames is set.
  void FailWriteAfter(int n) { writes_until_failure_ = n; }
  bool fail_renames = false;
  platform::VolumeKind volume_kind = platform::VolumeKind::kOther;
  bool volume_query_fails = false;
  // Counts every OpenFile call, the refused ones included.
  int opens = 0;

  std::map<std::string, std::shared_ptr<Node>>& files() { return files_; }
  bool Has(const std::string& path) const { return files_.count(path) != 0; }
  // Throws std::out_of_range through map::at when the path is absent.
  std::vector<uint8_t>& Data(const std::string& path) {
    return files_.at(path)->data;
  }
  // Replaces any node at the path with a fresh one. Handles still open on the old node keep it but
  // no longer reach it by path.
  void Put(const std::string& path, std::vector<uint8_t> bytes) {
    auto node = std::make_shared<Node>();
    node->data = std::move(bytes);
    files_[path] = node;
  }

  // A missing path fails only for kOpenExisting; the other dispositions create an empty node. An
  // existing path fails for kCreateNew. The lock check runs before kCreateAlways empties the data,
  // so a refused open leaves the bytes unchanged.
  platform::Result<std::unique_ptr<platform::RandomAccessFile>> OpenFile(
      const std::string& path, platform::OpenDisposition disposition,
      platform::FileAccess access, platform::ShareMode share) override {
    using platform::OpenDisposition;
    ++opens;
    auto it = files_.find(path);
    if (it == files_.end()) {
      if (disposition == OpenDisposition::kOpenExisting) {
        return platform::Status::NotFound(path);
      }
      it = files_.emplace(path, std::make_shared<Node>()).first;
    } else if (disposition == OpenDisposition::kCreateNew) {
      return platform::Status::AlreadyExists(path);
    }
    Node& node = *it->second;
    // Advisory locks as with flock(): an open without a lock never conflicts.
    if (share != platform::ShareMode::kDenyNone &&
        (node.exclusive_lock ||
         (share == platform::ShareMode::kExclusive && node.shared_locks > 0))) {
      return platform::Status::Error(platform::StatusCode::kLocked, path);
    }
    if (disposition == OpenDisposition::kCreateAlways) node.data.clear();
    return std::unique_ptr<platform::RandomAccessFile>(
        new File(this, it->second, access, share));
  }

  bool FileExists(const std::string& path) override { return Has(path); }
  bool DirectoryExists(const std::string&) override { return true; }
  platform::Result<uint64_t> GetFileSize(const std::string& path) override {
    if (!Has(path)) return platform::Status::NotFound(path);
    return static_cast<uint64_t>(files_[path]->data.size());
  }
  platform::Status RenameFile(const std::string& from, const std::string& to,
                              bool replace_existing) override {
    if (fail_renames) return platform::Status::IoError("injected");
    if (!Has(from)) return platform::Status::NotFound(from);
    if (Has(to) && !replace_existing) {
      return platform::Status::AlreadyExists(to);
    }
    // The node is moved, not copied, so open handles follow it. Renaming a path to itself erases
    // and reinserts the same node.
    auto node = files_[from];
    files_.erase(from);
    files_[to] = node;
    return platform::Status::Ok();
  }
  platform::Status CopyFile(const std::string& from, const std::string& to,
                            bool fail_if_exists) override {
    if (!Has(from)) return platform::Status::NotFound(from);
    if (Has(to) && fail_if_exists) return platform::Status::AlreadyExists(to);
    // The target gets a new node with a copy of the bytes and no locks.
    Put(to, files_[from]->data);
    return platform::Status::Ok();
  }
  platform::Status DeleteFile(const std::string& path) override {
    if (!Has(path)) return platform::Status::NotFound(path);
    files_.erase(path);
    return platform::Status::Ok();
  }
  platform::Status CreateDirectories(const std::string&) override {
    return platform::Status::Ok();
  }
  platform::Status DeleteDirectory(const std::string&) override {
    return platform::Status::Ok();
  }
  platform::Result<std::vector<std::string>> GetChildren(
      const std::string&) override {
    return std::vector<std::string>();
  }
  platform::Result<uint64_t> GetFreeSpace(const std::string&) override {
    return uint64_t{1} << 40;
  }
  platform::Result<platform::VolumeKind> GetVolumeKind(
      const std::string& path) override {
    if (volume_query_fails) return platform::Status::IoError(path);
    return volume_kind;
  }
  platform::Result<std::string> CreateTempFile(
      const std::string& dir, const std::string& prefix) override {
    // No separator is inserted: dir "/t/" with prefix "x" gives "/t/x1", then "/t/x2", from one
    // counter per env.
    std::string path = dir + prefix + std::to_string(++temp_counter_);
    Put(path, {});
    return path;
  }
  platform::Status SyncDirectory(const std::string&) override {
    return platform::Status::Ok();
  }
  int64_t NowMicros() override { return 0; }
  int32_t LocalUtcOffsetSeconds(int64_t) override { return 0; }
  std::string HostProgramFolder() override { return "/host/"; }
  void RandomBytes(void* out, size_t n) override { std::memset(out, 0x5A, n); }

 private:
  // The lock this handle took lives in the shared Node, so other opens see it until this handle
  // closes.
  class File : public platform::RandomAccessFile {
   public:
    File(TestEnv* env, std::shared_ptr<Node> node, platform::FileAccess access,
         platform::ShareMode share)
        : env_(env), node_(std::move(node)), access_(access), share_(share) {
      if (share_ == platform::ShareMode::kExclusive) node_->exclusive_lock = true;
      if (share_ == platform::ShareMode::kDenyWrite) ++node_->shared_locks;
    }
    // Closing on destruction releases the lock even when a test drops the handle without calling
    // Close.
    ~File() override { (void)Close(); }
    platform::Result<size_t> Read(uint64_t offset, size_t n,
                                  void* out) override {
      if (!open_) return platform::Status::IoError("closed");
      if (offset >= node_->data.size()) return size_t{0};
      // A read crossing the end is cut short: 10 bytes at offset 95 of a 100-byte file give 5.
      const size_t k = std::min<size_t>(n, node_->data.size() - offset);
      std::memcpy(out, node_->data.data() + offset, k);
      return k;
    }
    platform::Status Write(uint64_t offset, const void* data,
                           size_t n) override {
      if (!open_ || access_ != platform::FileAccess::kReadWrite) {
        return platform::Status::IoError("not writable");
      }
      // Only the Nth write after FailWriteAfter(n) fails, and it stores nothing. With n = 2 the
      // first write stores, the second fails and the third stores, since the counter then stays at
      // 0. The counter is shared by all handles of the env.
      if (env_->writes_until_failure_ > 0 && --env_->writes_until_failure_ == 0) {
        return platform::Status::Error(platform::StatusCode::kInjected, "w");
      }
      // Growing the vector value-initializes the new bytes, so a gap before offset reads back as
      // zeros.
      if (offset + n > node_->data.size()) node_->data.resize(offset + n);
      std::memcpy(node_->data.data() + offset, data, n);
      return platform::Status::Ok();
    }
    platform::Result<uint64_t> Size() override {
      return static_cast<uint64_t>(node_->data.size());
    }
    platform::Status Truncate(uint64_t size) override {
      if (!open_ || access_ != platform::FileAccess::kReadWrite) {
        return platform::Status::IoError("not writable");
      }
      if (size > (uint64_t{1} << 32)) return platform::Status::IoError("big");
      node_->data.resize(size);
      return platform::Status::Ok();
    }
    platform::Status Sync() override { return platform::Status::Ok(); }
    platform::Status Close() override {
      // A second Close does nothing, so the lock counts change only once.
      if (!open_) return platform::Status::Ok();
      open_ = false;
      if (share_ == platform::ShareMode::kExclusive) node_->exclusive_lock = false;
      if (share_ == platform::ShareMode::kDenyWrite) --node_->shared_locks;
      return platform::Status::Ok();
    }

   private:
    TestEnv* env_;
    // Shared ownership keeps the node alive after DeleteFile, a rename or a Put removes it from
    // the map.
    std::shared_ptr<Node> node_;
    platform::FileAccess access_;
    platform::ShareMode share_;
    bool open_ = true;
  };

  std::map<std::string, std::shared_ptr<Node>> files_;
  int writes_until_failure_ = 0;
  int temp_counter_ = 0;
};

}  // namespace container::internal

#endif  // CONTAINER_INTERNAL_TEST_ENV_H_
