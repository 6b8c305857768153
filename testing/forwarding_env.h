// An Env for tests that change a few calls of a MemoryEnv: every call goes
// to the MemoryEnv; a test derives from it and overrides what it changes.
#ifndef TESTING_FORWARDING_ENV_H_
#define TESTING_FORWARDING_ENV_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "testing/memory_env.h"

namespace test_support {

class ForwardingEnv : public platform::Env {
 public:
  using Status = platform::Status;
  template <typename T>
  using Result = platform::Result<T>;
  explicit ForwardingEnv(MemoryEnv* base) : base_(base) {}

  Result<std::unique_ptr<platform::RandomAccessFile>> OpenFile(
      const std::string& path, platform::OpenDisposition disposition,
      platform::FileAccess access, platform::ShareMode share) override {
    return base_->OpenFile(path, disposition, access, share);
  }
  bool FileExists(const std::string& p) override {
    return base_->FileExists(p);
  }
  bool DirectoryExists(const std::string& p) override {
    return base_->DirectoryExists(p);
  }
  Result<uint64_t> GetFileSize(const std::string& p) override {
    return base_->GetFileSize(p);
  }
  Result<int64_t> GetFileModificationTime(const std::string& p) override {
    return base_->GetFileModificationTime(p);
  }
  Status RenameFile(const std::string& from, const std::string& to,
                    bool replace) override {
    return base_->RenameFile(from, to, replace);
  }
  Status CopyFile(const std::string& from, const std::string& to,
                  bool fail_if_exists) override {
    return base_->CopyFile(from, to, fail_if_exists);
  }
  Status CopyFileMode(const std::string& from, const std::string& to) override {
    return base_->CopyFileMode(from, to);
  }
  Result<std::string> ResolveLinks(const std::string& p) override {
    return base_->ResolveLinks(p);
  }
  Status ApplyNewFileMode(const std::string& p) override {
    return base_->ApplyNewFileMode(p);
  }
  bool CanWrite(const std::string& p) override { return base_->CanWrite(p); }
  bool CanReplace(const std::string& p) override {
    return base_->CanReplace(p);
  }
  uint32_t EffectiveUser() override { return base_->EffectiveUser(); }
  Result<platform::Ownership> GetOwnership(const std::string& p) override {
    return base_->GetOwnership(p);
  }
  Result<std::string> AbsoluteFolderOf(const std::string& p) override {
    return base_->AbsoluteFolderOf(p);
  }
  std::string PathOnDisk(const std::string& p) override {
    return base_->PathOnDisk(p);
  }
  std::string PathFromDisk(const std::string& b) override {
    return base_->PathFromDisk(b);
  }
  Result<std::string> ReadLink(const std::string& p) override {
    return base_->ReadLink(p);
  }
  Status DeleteFile(const std::string& p) override {
    return base_->DeleteFile(p);
  }
  Status CreateDirectories(const std::string& p) override {
    return base_->CreateDirectories(p);
  }
  Status CreateOwnFolder(const std::string& p) override {
    return base_->CreateOwnFolder(p);
  }
  Status DeleteDirectory(const std::string& p) override {
    return base_->DeleteDirectory(p);
  }
  Result<std::vector<std::string>> GetChildren(const std::string& p) override {
    return base_->GetChildren(p);
  }
  Result<uint64_t> GetFreeSpace(const std::string& p) override {
    return base_->GetFreeSpace(p);
  }
  Result<platform::VolumeKind> GetVolumeKind(const std::string& p) override {
    return base_->GetVolumeKind(p);
  }
  Result<std::string> CreateTempFile(const std::string& dir,
                                     const std::string& prefix) override {
    return base_->CreateTempFile(dir, prefix);
  }
  Status SyncDirectory(const std::string& p) override {
    return base_->SyncDirectory(p);
  }
  int64_t NowMicros() override { return base_->NowMicros(); }
  int32_t LocalUtcOffsetSeconds(int64_t micros) override {
    return base_->LocalUtcOffsetSeconds(micros);
  }
  std::string HostProgramFolder() override {
    return base_->HostProgramFolder();
  }
  Status SetCurrentDirectory(const std::string& p) override {
    return base_->SetCurrentDirectory(p);
  }
  void RandomBytes(void* out, size_t n) override { base_->RandomBytes(out, n); }

 protected:
  MemoryEnv* base_;
};

}  // namespace test_support

#endif  // TESTING_FORWARDING_ENV_H_
