// SHA-256 digests of bytes and of whole files, as the upgrades use them to
// tell whether a file still holds what a record gives for it.
#ifndef PLATFORM_SHA256_H_
#define PLATFORM_SHA256_H_

#include <cstddef>
#include <memory>
#include <string>

#include "platform/env.h"
#include "platform/status.h"

namespace platform {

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
Result<std::string> ContentSha256(RandomAccessFile& file);
Result<std::string> FileSha256(Env* env, const std::string& path);

}  // namespace platform

#endif  // PLATFORM_SHA256_H_
