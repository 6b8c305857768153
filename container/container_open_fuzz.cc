// Fuzz target: opens arbitrary bytes as a container (password "fuzz" for
// encrypted ones; files with passwords of their own are refused). The input
// is the logical content of a single-part container file held in a small
// in-memory Env; the container is opened read only and every file is read
// through a file stream, then opened read/write and changed (write, rename,
// delete, folders). Acceptable outcomes are anything but a crash, a hang, an
// overrun or an unbounded allocation; raised platform::Exception is fine.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "container/container_file_system.h"
#include "container/container_stream.h"
#include "container/huge_file.h"
#include "platform/env.h"
#include "platform/errors.h"

namespace {

using platform::Result;
using platform::Status;

constexpr uint64_t kMaxFileBytes = uint64_t{1} << 24;

class FuzzEnv : public platform::Env {
 public:
  std::map<std::string, std::shared_ptr<std::string>> files;

  Result<std::unique_ptr<platform::RandomAccessFile>> OpenFile(
      const std::string& path, platform::OpenDisposition disposition,
      platform::FileAccess access, platform::ShareMode) override {
    auto it = files.find(path);
    if (it == files.end()) {
      if (disposition == platform::OpenDisposition::kOpenExisting) {
        return Status::NotFound(path);
      }
      it = files.emplace(path, std::make_shared<std::string>()).first;
    }
    if (disposition == platform::OpenDisposition::kCreateAlways) {
      it->second->clear();
    }
    return std::unique_ptr<platform::RandomAccessFile>(
        new File(it->second, access == platform::FileAccess::kReadWrite));
  }
  bool FileExists(const std::string& p) override { return files.count(p); }
  bool DirectoryExists(const std::string&) override { return true; }
  Result<uint64_t> GetFileSize(const std::string& p) override {
    if (!files.count(p)) return Status::NotFound(p);
    return static_cast<uint64_t>(files[p]->size());
  }
  Status RenameFile(const std::string& from, const std::string& to,
                    bool replace) override {
    if (!files.count(from)) return Status::NotFound(from);
    if (files.count(to) && !replace) return Status::AlreadyExists(to);
    auto node = files[from];
    files.erase(from);
    files[to] = node;
    return Status::Ok();
  }
  Status CopyFile(const std::string& p, const std::string&, bool) override {
    return Status::IoError(p);
  }
  Status DeleteFile(const std::string& p) override {
    return files.erase(p) ? Status::Ok() : Status::NotFound(p);
  }
  Status CreateDirectories(const std::string&) override { return Status::Ok(); }
  Status DeleteDirectory(const std::string&) override { return Status::Ok(); }
  Result<std::vector<std::string>> GetChildren(const std::string&) override {
    return std::vector<std::string>();
  }
  Result<uint64_t> GetFreeSpace(const std::string&) override {
    return uint64_t{1} << 30;
  }
  Result<platform::VolumeKind> GetVolumeKind(const std::string&) override {
    return platform::VolumeKind::kOther;
  }
  Result<std::string> CreateTempFile(const std::string& p,
                                     const std::string&) override {
    return Status::IoError(p);
  }
  Status SyncDirectory(const std::string&) override { return Status::Ok(); }
  int64_t NowMicros() override { return 0; }
  int32_t LocalUtcOffsetSeconds(int64_t) override { return 0; }
  std::string HostProgramFolder() override { return "/"; }
  void RandomBytes(void* out, size_t n) override { std::memset(out, 0, n); }

 private:
  class File : public platform::RandomAccessFile {
   public:
    File(std::shared_ptr<std::string> data, bool writable)
        : data_(std::move(data)), writable_(writable) {}
    Result<size_t> Read(uint64_t offset, size_t n, void* out) override {
      if (offset >= data_->size()) return size_t{0};
      const size_t k = std::min<size_t>(n, data_->size() - offset);
      std::memcpy(out, data_->data() + offset, k);
      return k;
    }
    Status Write(uint64_t offset, const void* p, size_t n) override {
      if (!writable_ || offset + n > kMaxFileBytes) return Status::IoError("w");
      if (offset + n > data_->size()) data_->resize(offset + n);
      std::memcpy(data_->data() + offset, p, n);
      return Status::Ok();
    }
    Result<uint64_t> Size() override {
      return static_cast<uint64_t>(data_->size());
    }
    Status Truncate(uint64_t size) override {
      if (!writable_ || size > kMaxFileBytes) return Status::IoError("t");
      data_->resize(size);
      return Status::Ok();
    }
    Status Sync() override { return Status::Ok(); }
    Status Close() override { return Status::Ok(); }

   private:
    std::shared_ptr<std::string> data_;
    bool writable_;
  };
};

// Reads at most 4 MB of each live file.
void ReadEveryFile(container::TContainerFileSystem& fs) {
  const container::TDIRManager& dir = fs.Directory();
  std::vector<uint8_t> buffer(65536);
  for (int32_t i = 0; i < dir.DirItemCount(); ++i) {
    const container::TDirEntry& e = dir.ReadItem(i);
    if (e.Deleted() || e.IsDirectory()) continue;
    const std::string path = dir.GetPath(i);
    try {
      container::TCFSFileStream s(&fs, path, container::kModeRead);
      int64_t total = 0;
      while (total < (4 << 20)) {
        const int32_t n =
            s.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
        if (n <= 0) break;
        total += n;
      }
    } catch (const platform::Exception&) {
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  FuzzEnv env;
  try {
    container::TCFSHugeFile file(&env, "/d/c", false, true, false, -1);
    if (!file.Open(true, false)) return 0;
    if (size > 0) file.WriteBuffer(data, static_cast<int32_t>(size));
    file.Close();
  } catch (const platform::Exception&) {
    return 0;
  }
  try {
    container::TContainerFileSystem fs(&env, "/d/c", container::kModeRead,
                                       "fuzz");
    ReadEveryFile(fs);
  } catch (const platform::Exception&) {
  }
  try {
    container::TContainerFileSystem fs(&env, "/d/c", container::kModeReadWrite,
                                       "fuzz");
    ReadEveryFile(fs);
    {
      container::TCFSFileStream s(&fs, "\\fuzz\\new", container::kModeCreate,
                                  "", "", "", 1);
      const std::string text(5000, 'z');
      s.Write(text.data(), static_cast<int32_t>(text.size()));
    }
    (void)fs.ForceDirectories("\\fuzz\\a\\b");
    (void)fs.RenameFile("\\fuzz\\new", "\\fuzz\\a\\renamed");
    const container::TDIRManager& dir = fs.Directory();
    for (int32_t i = 0; i < dir.DirItemCount() && i < 16; ++i) {
      if (dir.ReadItem(i).Deleted()) continue;
      (void)fs.DeleteFile(dir.GetPath(i));
    }
  } catch (const platform::Exception&) {
  }
  return 0;
}
