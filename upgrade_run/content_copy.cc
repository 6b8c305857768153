/*
 * Copies a readable file's bytes over an existing file at the same offsets, in kContentPieceBytes
 * pieces, and hashes each piece as it is written. CopyContentsInto opens the target exclusively
 * and passes it to CopyContents, which trims any longer old tail and syncs before the digest is
 * handed out.
 */
#include "upgrade_run/content_copy.h"

#include <cstdint>

#include "upgrade_run/sha256.h"

namespace upgrade_run {

using platform::Env;
using platform::FileAccess;
using platform::OpenDisposition;
using platform::RandomAccessFile;
using platform::ShareMode;
using platform::Status;

Status CopyContentsInto(Env* env, RandomAccessFile& source,
                        const std::string& to, std::string* sha256) {
  auto out = env->OpenFile(to, OpenDisposition::kOpenExisting,
                           FileAccess::kReadWrite, ShareMode::kExclusive);
  if (!out.ok()) return out.status();
  Status s = CopyContents(source, **out, sha256);
  const Status closed = (*out)->Close();
  // A copy, truncate or sync error is reported ahead of the close error, and the file is closed
  // either way.
  if (s.ok()) s = closed;
  return s;
}

Status CopyContents(RandomAccessFile& source, RandomAccessFile& out,
                    std::string* sha256) {
  Sha256 digest;
  std::string piece(kContentPieceBytes, '\0');
  uint64_t at = 0;
  Status s;
  for (;;) {
    auto got = source.Read(at, piece.size(), piece.data());
    if (!got.ok()) {
      s = got.status();
      break;
    }
    if (got.value() == 0) break;
    s = out.Write(at, piece.data(), got.value());
    if (!s.ok()) break;
    digest.Update(piece.data(), got.value());
    at += got.value();
  }
  if (s.ok()) {
    auto size = out.Size();
    if (!size.ok()) {
      s = size.status();
    } else if (size.value() != at) {
      // Without this, a longer target (300000 bytes overwritten by 200000) would keep its old
      // tail.
      s = out.Truncate(at);
    }
  }
  if (s.ok()) s = out.Sync();
  if (s.ok() && sha256 != nullptr) *sha256 = digest.HexDigest();
  return s;
}

}  // namespace upgrade_run
