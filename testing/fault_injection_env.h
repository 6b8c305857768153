// An Env wrapper that fails chosen calls, for testing failure paths: the Nth
// read, write, sync, rename, open, truncate, delete or copy from the moment
// a fault is armed fails with StatusCode::kInjected, either once or from
// then on. Everything else goes to the wrapped Env unchanged. Files opened
// through the wrapper are wrapped too, so their reads, writes, syncs and
// truncations are counted.
//
// Typical use: run an operation once to count its calls of a kind, then
// for n = 1..count arm FailNth(kind, n) and check that the operation fails
// cleanly and leaves the old data intact.
#ifndef TESTING_FAULT_INJECTION_ENV_H_
#define TESTING_FAULT_INJECTION_ENV_H_

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>

#include "platform/os/env.h"

namespace test_support {

enum class FaultKind {
  kRead,      // RandomAccessFile::Read
  kWrite,     // RandomAccessFile::Write
  kSync,      // RandomAccessFile::Sync, Env::SyncDirectory
  kRename,    // Env::RenameFile
  kOpen,      // Env::OpenFile, Env::CreateTempFile
  kTruncate,  // RandomAccessFile::Truncate
  kDelete,    // Env::DeleteFile, Env::DeleteDirectory
  kCopy,      // Env::CopyFile
};
inline constexpr int kFaultKindCount = 8;

enum class FaultMode {
  kOnce,        // only the Nth call fails
  kFromThenOn,  // the Nth call and every later one fail
};

class FaultInjectionEnv final : public platform::EnvWrapper {
 public:
  // base must outlive this Env and the files opened through it.
  explicit FaultInjectionEnv(platform::Env* base);
  ~FaultInjectionEnv() override;

  // Arms a fault: counting from now, the nth call (n >= 1) of kind fails.
  // Replaces an armed fault of the same kind.
  void FailNth(FaultKind kind, int64_t n, FaultMode mode = FaultMode::kOnce);
  // The same, counting only the calls on path (the file a read, write, sync
  // or truncate goes to; the path opened, deleted or copied; the source of a
  // rename). An empty path counts the calls on every path, as FailNth.
  void FailNthOn(FaultKind kind, const std::string& path, int64_t n,
                 FaultMode mode = FaultMode::kOnce);
  // Disarms the fault of kind / of every kind.
  void Clear(FaultKind kind);
  void ClearAll();
  // Calls of kind seen since construction (failed ones included), and
  // failures injected so far.
  int64_t CallCount(FaultKind kind) const;
  int64_t InjectedCount(FaultKind kind) const;

  // Returns the failure to inject for one call of kind, or ok. Used by the
  // wrapped files.
  platform::Status Check(FaultKind kind, const std::string& what);

  // --- Env: the calls that count; the rest go to base unchanged ---
  platform::Result<std::unique_ptr<platform::RandomAccessFile>> OpenFile(
      const std::string& path, platform::OpenDisposition disposition,
      platform::FileAccess access, platform::ShareMode share) override;
  platform::Status RenameFile(const std::string& from, const std::string& to,
                              bool replace_existing) override;
  platform::Status CopyFile(const std::string& from, const std::string& to,
                            bool fail_if_exists) override;
  platform::Status DeleteFile(const std::string& path) override;
  platform::Status DeleteDirectory(const std::string& path) override;
  platform::Result<std::string> CreateTempFile(
      const std::string& dir, const std::string& prefix) override;
  platform::Status SyncDirectory(const std::string& dir) override;

 private:
  struct Fault {
    bool armed = false;
    int64_t remaining = 0;  // calls to let through before failing
    FaultMode mode = FaultMode::kOnce;
    std::string path;  // empty: calls on any path count
  };

  mutable std::mutex mu_;
  std::array<Fault, kFaultKindCount> faults_{};
  std::array<int64_t, kFaultKindCount> calls_{};
  std::array<int64_t, kFaultKindCount> injected_{};
};

const char* FaultKindName(FaultKind kind);
// Prints a kind by its name (GoogleTest parameter names and messages).
inline void PrintTo(FaultKind kind, std::ostream* os) {
  *os << FaultKindName(kind);
}

}  // namespace test_support

#endif  // TESTING_FAULT_INJECTION_ENV_H_
