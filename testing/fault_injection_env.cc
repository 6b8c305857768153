#include "testing/fault_injection_env.h"

namespace test_support {

using platform::FileAccess;
using platform::OpenDisposition;
using platform::RandomAccessFile;
using platform::Result;
using platform::ShareMode;
using platform::Status;
using platform::StatusCode;

namespace {

class FaultInjectionFile final : public RandomAccessFile {
 public:
  FaultInjectionFile(FaultInjectionEnv* env,
                     std::unique_ptr<RandomAccessFile> base, std::string path)
      : env_(env), base_(std::move(base)), path_(std::move(path)) {}

  Result<size_t> Read(uint64_t offset, size_t n, void* out) override {
    Status s = env_->Check(FaultKind::kRead, path_);
    if (!s.ok()) return s;
    return base_->Read(offset, n, out);
  }
  Status Write(uint64_t offset, const void* data, size_t n) override {
    Status s = env_->Check(FaultKind::kWrite, path_);
    if (!s.ok()) return s;
    return base_->Write(offset, data, n);
  }
  Result<uint64_t> Size() override { return base_->Size(); }
  Status Truncate(uint64_t size) override {
    Status s = env_->Check(FaultKind::kTruncate, path_);
    if (!s.ok()) return s;
    return base_->Truncate(size);
  }
  Status Sync() override {
    Status s = env_->Check(FaultKind::kSync, path_);
    if (!s.ok()) return s;
    return base_->Sync();
  }
  Status Close() override { return base_->Close(); }

 private:
  FaultInjectionEnv* env_;
  std::unique_ptr<RandomAccessFile> base_;
  std::string path_;
};

}  // namespace

const char* FaultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kRead:
      return "read";
    case FaultKind::kWrite:
      return "write";
    case FaultKind::kSync:
      return "sync";
    case FaultKind::kRename:
      return "rename";
    case FaultKind::kOpen:
      return "open";
    case FaultKind::kTruncate:
      return "truncate";
    case FaultKind::kDelete:
      return "delete";
    case FaultKind::kCopy:
      return "copy";
  }
  return "?";
}

FaultInjectionEnv::FaultInjectionEnv(platform::Env* base) : base_(base) {}
FaultInjectionEnv::~FaultInjectionEnv() = default;

void FaultInjectionEnv::FailNth(FaultKind kind, int64_t n, FaultMode mode) {
  FailNthOn(kind, std::string(), n, mode);
}

void FaultInjectionEnv::FailNthOn(FaultKind kind, const std::string& path,
                                  int64_t n, FaultMode mode) {
  std::lock_guard<std::mutex> lock(mu_);
  Fault& fault = faults_[static_cast<int>(kind)];
  fault.armed = n >= 1;
  fault.remaining = n - 1;
  fault.mode = mode;
  fault.path = path;
}

void FaultInjectionEnv::Clear(FaultKind kind) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_[static_cast<int>(kind)] = Fault{};
}

void FaultInjectionEnv::ClearAll() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.fill(Fault{});
}

int64_t FaultInjectionEnv::CallCount(FaultKind kind) const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_[static_cast<int>(kind)];
}

int64_t FaultInjectionEnv::InjectedCount(FaultKind kind) const {
  std::lock_guard<std::mutex> lock(mu_);
  return injected_[static_cast<int>(kind)];
}

Status FaultInjectionEnv::Check(FaultKind kind, const std::string& what) {
  std::lock_guard<std::mutex> lock(mu_);
  const int k = static_cast<int>(kind);
  ++calls_[k];
  Fault& fault = faults_[k];
  if (!fault.armed) return Status::Ok();
  if (!fault.path.empty() && fault.path != what) return Status::Ok();
  if (fault.remaining > 0) {
    --fault.remaining;
    return Status::Ok();
  }
  if (fault.mode == FaultMode::kOnce) fault.armed = false;
  ++injected_[k];
  return Status::Error(
      StatusCode::kInjected,
      std::string("injected ") + FaultKindName(kind) + " failure: " + what);
}

Result<std::unique_ptr<RandomAccessFile>> FaultInjectionEnv::OpenFile(
    const std::string& path, OpenDisposition disposition, FileAccess access,
    ShareMode share) {
  Status s = Check(FaultKind::kOpen, path);
  if (!s.ok()) return s;
  auto file = base_->OpenFile(path, disposition, access, share);
  if (!file.ok()) return file.status();
  return std::unique_ptr<RandomAccessFile>(
      new FaultInjectionFile(this, std::move(file).value(), path));
}

bool FaultInjectionEnv::FileExists(const std::string& path) {
  return base_->FileExists(path);
}
bool FaultInjectionEnv::DirectoryExists(const std::string& path) {
  return base_->DirectoryExists(path);
}
Result<uint64_t> FaultInjectionEnv::GetFileSize(const std::string& path) {
  return base_->GetFileSize(path);
}

Result<int64_t> FaultInjectionEnv::GetFileModificationTime(
    const std::string& path) {
  return base_->GetFileModificationTime(path);
}

Status FaultInjectionEnv::RenameFile(const std::string& from,
                                     const std::string& to,
                                     bool replace_existing) {
  Status s = Check(FaultKind::kRename, from);
  if (!s.ok()) return s;
  return base_->RenameFile(from, to, replace_existing);
}

Status FaultInjectionEnv::CopyFile(const std::string& from,
                                   const std::string& to, bool fail_if_exists) {
  Status s = Check(FaultKind::kCopy, from);
  if (!s.ok()) return s;
  return base_->CopyFile(from, to, fail_if_exists);
}

Status FaultInjectionEnv::DeleteFile(const std::string& path) {
  Status s = Check(FaultKind::kDelete, path);
  if (!s.ok()) return s;
  return base_->DeleteFile(path);
}

Status FaultInjectionEnv::CreateDirectories(const std::string& path) {
  return base_->CreateDirectories(path);
}

Status FaultInjectionEnv::DeleteDirectory(const std::string& path) {
  Status s = Check(FaultKind::kDelete, path);
  if (!s.ok()) return s;
  return base_->DeleteDirectory(path);
}

Result<std::vector<std::string>> FaultInjectionEnv::GetChildren(
    const std::string& dir) {
  return base_->GetChildren(dir);
}
Result<uint64_t> FaultInjectionEnv::GetFreeSpace(const std::string& path) {
  return base_->GetFreeSpace(path);
}
Result<platform::VolumeKind> FaultInjectionEnv::GetVolumeKind(
    const std::string& path) {
  return base_->GetVolumeKind(path);
}

Result<std::string> FaultInjectionEnv::CreateTempFile(
    const std::string& dir, const std::string& prefix) {
  Status s = Check(FaultKind::kOpen, dir);
  if (!s.ok()) return s;
  return base_->CreateTempFile(dir, prefix);
}

Status FaultInjectionEnv::SyncDirectory(const std::string& dir) {
  Status s = Check(FaultKind::kSync, dir);
  if (!s.ok()) return s;
  return base_->SyncDirectory(dir);
}

int64_t FaultInjectionEnv::NowMicros() { return base_->NowMicros(); }
int32_t FaultInjectionEnv::LocalUtcOffsetSeconds(int64_t micros) {
  return base_->LocalUtcOffsetSeconds(micros);
}
std::string FaultInjectionEnv::HostProgramFolder() {
  return base_->HostProgramFolder();
}
platform::Status FaultInjectionEnv::SetCurrentDirectory(
    const std::string& dir) {
  return base_->SetCurrentDirectory(dir);
}
void FaultInjectionEnv::RandomBytes(void* out, size_t n) {
  base_->RandomBytes(out, n);
}

}  // namespace test_support
