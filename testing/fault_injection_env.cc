/*
 * Wraps an Env so that chosen calls fail with StatusCode::kInjected. Each counted Env call, and
 * each read, write, truncate and sync on a file opened through the wrapper, first asks Check.
 * Check counts the call under the lock and decides whether it fails; only calls that pass reach
 * the wrapped Env or file. FailNthOn arms a per-kind Fault that sets how many matching calls to
 * let through, whether the fault stays armed after firing, and which path it applies to.
 */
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

// Every operation asks Check before forwarding, so an injected failure never touches the wrapped
// file; opening calls are checked by the Env itself.
class FaultInjectionFile final : public platform::RandomAccessFileWrapper {
 public:
  FaultInjectionFile(FaultInjectionEnv* env,
                     std::unique_ptr<RandomAccessFile> base, std::string path)
      : RandomAccessFileWrapper(std::move(base)),
        env_(env),
        path_(std::move(path)) {}

  Result<size_t> Read(uint64_t offset, size_t n, void* out) override {
    Status s = env_->Check(FaultKind::kRead, path_);
    if (!s.ok()) return s;
    return RandomAccessFileWrapper::Read(offset, n, out);
  }
  Status Write(uint64_t offset, const void* data, size_t n) override {
    Status s = env_->Check(FaultKind::kWrite, path_);
    if (!s.ok()) return s;
    return RandomAccessFileWrapper::Write(offset, data, n);
  }
  Status Truncate(uint64_t size) override {
    Status s = env_->Check(FaultKind::kTruncate, path_);
    if (!s.ok()) return s;
    return RandomAccessFileWrapper::Truncate(size);
  }
  Status Sync() override {
    Status s = env_->Check(FaultKind::kSync, path_);
    if (!s.ok()) return s;
    return RandomAccessFileWrapper::Sync();
  }

 private:
  // Check is called through this pointer on every operation, so the FaultInjectionEnv must outlive
  // the file.
  FaultInjectionEnv* env_;
  // The path the file was opened with; FailNthOn filters are matched against it.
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

FaultInjectionEnv::FaultInjectionEnv(platform::Env* base) : EnvWrapper(base) {}
FaultInjectionEnv::~FaultInjectionEnv() = default;

void FaultInjectionEnv::FailNth(FaultKind kind, int64_t n, FaultMode mode) {
  // An empty path makes the fault match calls on any path.
  FailNthOn(kind, std::string(), n, mode);
}

void FaultInjectionEnv::FailNthOn(FaultKind kind, const std::string& path,
                                  int64_t n, FaultMode mode) {
  std::lock_guard<std::mutex> lock(mu_);
  Fault& fault = faults_[static_cast<int>(kind)];
  // An n below 1 leaves the fault disarmed. Otherwise n - 1 calls pass first: n = 3 lets two
  // matching calls through and fails the third.
  fault.armed = n >= 1;
  fault.remaining = n - 1;
  fault.mode = mode;
  fault.path = path;
}

void FaultInjectionEnv::Clear(FaultKind kind) {
  std::lock_guard<std::mutex> lock(mu_);
  // Call and injection counts are kept; only the fault is reset.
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
  // Every call is counted, even when no fault is armed or the path does not match, so CallCount
  // measures how many calls an operation makes.
  ++calls_[k];
  Fault& fault = faults_[k];
  if (!fault.armed) return Status::Ok();
  // Calls on other paths neither fail nor use up remaining.
  if (!fault.path.empty() && fault.path != what) return Status::Ok();
  if (fault.remaining > 0) {
    --fault.remaining;
    return Status::Ok();
  }
  // kFromThenOn stays armed with remaining at 0, so every later matching call fails too.
  if (fault.mode == FaultMode::kOnce) fault.armed = false;
  ++injected_[k];
  return Status::Error(
      StatusCode::kInjected,
      std::string("injected ") + FaultKindName(kind) + " failure: " + what);
}

Result<std::unique_ptr<RandomAccessFile>> FaultInjectionEnv::OpenFile(
    const std::string& path, OpenDisposition disposition, FileAccess access,
    ShareMode share) {
  // The check comes first, so a failed open creates no file in the wrapped Env.
  Status s = Check(FaultKind::kOpen, path);
  if (!s.ok()) return s;
  auto file = EnvWrapper::OpenFile(path, disposition, access, share);
  if (!file.ok()) return file.status();
  // The returned file is wrapped so its reads, writes, syncs and truncations go through Check.
  return std::unique_ptr<RandomAccessFile>(
      new FaultInjectionFile(this, std::move(file).value(), path));
}

Status FaultInjectionEnv::RenameFile(const std::string& from,
                                     const std::string& to,
                                     bool replace_existing) {
  // A rename is matched on its source path.
  Status s = Check(FaultKind::kRename, from);
  if (!s.ok()) return s;
  return EnvWrapper::RenameFile(from, to, replace_existing);
}

Status FaultInjectionEnv::CopyFile(const std::string& from,
                                   const std::string& to, bool fail_if_exists) {
  // A copy is matched on its source path.
  Status s = Check(FaultKind::kCopy, from);
  if (!s.ok()) return s;
  return EnvWrapper::CopyFile(from, to, fail_if_exists);
}

Status FaultInjectionEnv::DeleteFile(const std::string& path) {
  Status s = Check(FaultKind::kDelete, path);
  if (!s.ok()) return s;
  return EnvWrapper::DeleteFile(path);
}

Status FaultInjectionEnv::DeleteDirectory(const std::string& path) {
  // Deleting a folder shares kDelete with deleting a file, so one counter covers both.
  Status s = Check(FaultKind::kDelete, path);
  if (!s.ok()) return s;
  return EnvWrapper::DeleteDirectory(path);
}

Result<std::string> FaultInjectionEnv::CreateTempFile(
    const std::string& dir, const std::string& prefix) {
  // Counted as an open, matched on the folder, since the temporary file's name is not known before
  // the call.
  Status s = Check(FaultKind::kOpen, dir);
  if (!s.ok()) return s;
  return EnvWrapper::CreateTempFile(dir, prefix);
}

Status FaultInjectionEnv::SyncDirectory(const std::string& dir) {
  // A folder sync shares kSync with file syncs.
  Status s = Check(FaultKind::kSync, dir);
  if (!s.ok()) return s;
  return EnvWrapper::SyncDirectory(dir);
}

}  // namespace test_support
