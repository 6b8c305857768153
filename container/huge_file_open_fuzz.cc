// Fuzz target for opening a chain of part files from untrusted bytes. The
// input is cut at every "PART" marker into the files /d/F, /d/F1, /d/F2, ...
// (the names the writer gives), held in a small in-memory Env. The chain is
// opened (first byte odd: memory mode), read whole, written to, shrunk,
// renamed and deleted. Acceptable outcomes are anything but a crash, a hang,
// an overrun, or a logical size larger than the bytes the files hold.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "container/huge_file.h"
#include "platform/env.h"
#include "platform/errors.h"

namespace {

using platform::Result;
using platform::Status;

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
      if (!writable_ || offset + n > (1u << 24)) return Status::IoError("w");
      if (offset + n > data_->size()) data_->resize(offset + n);
      std::memcpy(data_->data() + offset, p, n);
      return Status::Ok();
    }
    Result<uint64_t> Size() override {
      return static_cast<uint64_t>(data_->size());
    }
    Status Truncate(uint64_t size) override {
      if (!writable_ || size > (1u << 24)) return Status::IoError("t");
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool in_memory = (data[0] & 1) != 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  FuzzEnv env;
  uint64_t total = 0;
  for (int index = 0; index < 8; ++index) {
    const size_t cut = rest.find("PART");
    const std::string_view piece = rest.substr(0, cut);
    const std::string name =
        "/d/F" + (index == 0 ? std::string() : std::to_string(index));
    env.files[name] = std::make_shared<std::string>(piece);
    total += piece.size();
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 4);
  }
  try {
    container::TCFSHugeFile f(&env, "/d/F", false, false, in_memory, 1000);
    if (f.Open(false, true)) {
      if (static_cast<uint64_t>(f.Size()) > total) std::abort();
      std::vector<uint8_t> buffer(4096);
      while (f.Position() < f.Size()) {
        if (f.Read(buffer.data(), 4096) <= 0) break;
      }
      f.SetPosition(f.Size());
      (void)f.Write("appended", 8);
      if (f.Size() > 10) f.SetSize(f.Size() / 2);
      f.Close();
    }
    container::TCFSHugeFile g(&env, "/d/F", false, false, false, 1000);
    (void)g.RenameFile("/d/G");
    (void)g.DeleteAllPartFiles();
  } catch (const platform::Exception&) {
    // Raised failures are fine; crashes are not.
  }
  return 0;
}
