// SHA-256 digests of bytes and of whole files, as the upgrades use them to
// tell whether a file still holds what a record gives for it.
#ifndef UPGRADE_RUN_SHA256_H_
#define UPGRADE_RUN_SHA256_H_

#include <cstddef>
#include <memory>
#include <string>

#include "platform/base/status.h"
#include "platform/os/env.h"

namespace upgrade_run {

// Pieces in which whole file contents are read, digested and copied.
inline constexpr size_t kContentPieceBytes = size_t{1} << 16;

// SHA-256, as 64 lowercase hexadecimal digits, of bytes given piece by
// piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const void* data, size_t n);
  // The digest of everything given; the object is then used up.
  std::string HexDigest();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The SHA-256 of the whole content of an open file, or of the file at path
// (opened for reading, kDenyWrite).
platform::Result<std::string> ContentSha256(platform::RandomAccessFile& file);
platform::Result<std::string> FileSha256(platform::Env* env,
                                         const std::string& path);

}  // namespace upgrade_run

#endif  // UPGRADE_RUN_SHA256_H_
