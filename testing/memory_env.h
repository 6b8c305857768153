// An Env that keeps files and folders in memory, for tests. It follows the
// POSIX Env's semantics (share modes, renames that never replace unless
// asked, failure codes) so that one behaviour table runs against both, and
// it pins everything the system reads from the outside world: the clock,
// the local time-zone offset, the host program's folder, the random bytes,
// the free space and the volume kind.
//
// Paths: '/' separates folders; "." parts are dropped and ".." goes up, a
// path without a leading '/' is taken from the root, so "a/b" and "/a//b/"
// name the same file. The root folder always exists. Files live in nodes:
// a deleted or replaced file stays readable through handles opened before
// (as on POSIX). Thread-safe.
#ifndef TESTING_MEMORY_ENV_H_
#define TESTING_MEMORY_ENV_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/env.h"

namespace test_support {

class MemoryEnv final : public platform::Env {
 public:
  MemoryEnv();
  ~MemoryEnv() override;

  // --- Test controls ---
  // Total bytes that all files may hold (default 256 MiB); a write or copy
  // that would pass it fails with kNoSpace. GetFreeSpace reports the rest.
  void SetCapacity(uint64_t bytes);
  uint64_t UsedBytes() const;
  void SetVolumeKind(platform::VolumeKind kind);
  // The clock: NowMicros returns now and then advances by step (default:
  // 2020-01-01 00:00 UTC, step 0).
  void SetNowMicros(int64_t now, int64_t step = 0);
  void SetLocalUtcOffsetSeconds(int32_t offset);  // default 0
  void SetHostProgramFolder(std::string folder);  // default "/host/"
  // The folder SetCurrentDirectory last made current ("" before); paths
  // are not resolved against it.
  std::string CurrentDirectory() const;
  // RandomBytes is a fixed function of the seed and the bytes drawn so far.
  void SetRandomSeed(uint64_t seed);  // default 0
  // Permissions, as a process that may not override them sees them: a
  // read-only file refuses opens for writing (it may still be renamed or
  // deleted, and replaced by a rename); a read-only folder refuses files
  // and folders being created, renamed or deleted in it. CanWrite answers
  // accordingly. A file keeps its mark when renamed; a folder's mark stays
  // with its path. Denials fail with kIoError ("permission denied").
  void SetReadOnly(const std::string& path, bool read_only);
  // Owners, as a process without privileges sees them. The process acts
  // for one user (SetUser; kUser at first): every file and folder it makes
  // is that user's; the root folder is user 0's. SetOwner gives an
  // existing file (the owner follows it when renamed) or folder to a user;
  // SetOthersMayWrite marks a file or folder as one that users other than
  // its owner may write (GetOwnership tells it; what this process may
  // write stays with SetReadOnly; a folder keeps it when renamed). In a
  // sticky folder (SetSticky) an entry of another user may be renamed,
  // replaced by a rename or deleted only when the process owns the folder;
  // otherwise that fails with kIoError ("operation not permitted").
  // CanReplace answers accordingly.
  static constexpr uint32_t kUser = 1000;
  void SetUser(uint32_t user);
  void SetOwner(const std::string& path, uint32_t user);
  void SetOthersMayWrite(const std::string& path, bool may_write);
  void SetSticky(const std::string& dir, bool sticky);
  // Number of RandomAccessFile::Sync and SyncDirectory calls so far.
  uint64_t SyncCount() const;
  // Simulates a power cut: every file falls back to the content it had at
  // its last RandomAccessFile::Sync (a file never synced becomes empty).
  // Folder changes (creates, renames, deletes) count as durable.
  void DropUnsyncedData();

  // --- Crash simulation ---
  // A step is one call that changes what is stored: a file created (an
  // open that creates or empties it, CreateTempFile, CopyFile), a write, a
  // truncation, a sync of a file or a folder, a rename, a delete, a folder
  // created or deleted. Steps that fail count too.
  int64_t StepCount() const;
  // Counting from now, the machine stops right after the nth step (n >= 1):
  // that step is carried out, and every later call that would change
  // anything fails with kInjected and changes nothing, so whatever the
  // program does after the crash (clean-up code included) never reaches
  // the files. Reads still answer. Restart brings the machine back.
  void CrashAfterSteps(int64_t n);
  bool Crashed() const;
  // What happens to the data written since each file's last sync when the
  // machine comes back.
  enum class PowerLoss {
    kNone,          // a killed process: the system keeps every write
    kDropUnsynced,  // a power cut: each file falls back to its last sync
    kRandomSubset,  // a power cut after the disk took an arbitrary subset
                    // of the unsynced writes (needs TrackUnsyncedWrites)
  };
  // Keeps a log of each file's writes and truncations since its last sync,
  // so that Restart can keep a subset of them. Off by default (it holds a
  // copy of every byte written until the next sync).
  void TrackUnsyncedWrites(bool on);
  // Brings the machine back as a restart would: every handle opened before
  // is dead (its calls fail; closing it releases nothing), no file is held
  // open, the armed crash is cleared, and unsynced data are treated as loss
  // says; kRandomSubset keeps each logged write or truncation with
  // probability 1/2, chosen by seed, applied in order over the synced
  // content. What survives counts as synced.
  void Restart(PowerLoss loss = PowerLoss::kNone, uint64_t seed = 0);

  // The files and folders as they stand (content only), to set the Env back
  // to them with RestoreImage, for running one operation again from the same
  // start. RestoreImage also kills every open handle, as Restart does.
  struct Image;
  std::shared_ptr<const Image> SaveImage() const;
  void RestoreImage(const Image& image);

  // Fixture helpers: write a file (creating its folders), read one back.
  platform::Status SetFileContents(const std::string& path,
                                   std::string_view data);
  platform::Result<std::string> FileContents(const std::string& path);

  // --- Env ---
  platform::Result<std::unique_ptr<platform::RandomAccessFile>> OpenFile(
      const std::string& path, platform::OpenDisposition disposition,
      platform::FileAccess access, platform::ShareMode share) override;
  bool FileExists(const std::string& path) override;
  bool DirectoryExists(const std::string& path) override;
  platform::Result<uint64_t> GetFileSize(const std::string& path) override;
  platform::Result<int64_t> GetFileModificationTime(
      const std::string& path) override;
  platform::Status RenameFile(const std::string& from, const std::string& to,
                              bool replace_existing) override;
  platform::Status CopyFile(const std::string& from, const std::string& to,
                            bool fail_if_exists) override;
  bool CanWrite(const std::string& path) override;
  bool CanReplace(const std::string& path) override;
  uint32_t EffectiveUser() override;
  platform::Result<platform::Ownership> GetOwnership(
      const std::string& path) override;
  platform::Status DeleteFile(const std::string& path) override;
  platform::Status CreateDirectories(const std::string& path) override;
  platform::Status DeleteDirectory(const std::string& path) override;
  platform::Result<std::vector<std::string>> GetChildren(
      const std::string& dir) override;
  platform::Result<uint64_t> GetFreeSpace(const std::string& path) override;
  platform::Result<platform::VolumeKind> GetVolumeKind(
      const std::string& path) override;
  platform::Result<std::string> CreateTempFile(
      const std::string& dir, const std::string& prefix) override;
  platform::Status SyncDirectory(const std::string& dir) override;
  int64_t NowMicros() override;
  int32_t LocalUtcOffsetSeconds(int64_t micros) override;
  std::string HostProgramFolder() override;
  platform::Status SetCurrentDirectory(const std::string& dir) override;
  void RandomBytes(void* out, size_t n) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace test_support

#endif  // TESTING_MEMORY_ENV_H_
