/*
 * Wraps OpenSSL's EVP interface in a streaming SHA-256 whose result is rendered as lowercase hex.
 * It uses that class to hash a whole open file, read in kContentPieceBytes pieces until a read
 * returns zero bytes. FileSha256 opens the path for reading with kDenyWrite and hands it to
 * ContentSha256.
 */
#include "upgrade_run/sha256.h"

#include <openssl/evp.h>

#include <cstdint>
#include <new>

namespace upgrade_run {

using platform::Env;
using platform::FileAccess;
using platform::OpenDisposition;
using platform::RandomAccessFile;
using platform::Result;
using platform::ShareMode;

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
  // EVP_MD_CTX_free accepts null, so a State whose context was never made is still destroyed
  // properly.
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  // Neither fails but for want of memory.
  if (state_->context == nullptr ||
      EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* data, size_t n) {
  // Zero-length updates are skipped; the digest of no bytes comes from finalizing alone.
  if (n != 0) EVP_DigestUpdate(state_->context, data, n);
}

std::string Sha256::HexDigest() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // For SHA-256 length comes out as 32, which gives 64 hex digits.
  EVP_DigestFinal_ex(state_->context, digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, so a byte 0xba becomes "ba".
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

Result<std::string> ContentSha256(RandomAccessFile& file) {
  Sha256 digest;
  std::string piece(kContentPieceBytes, '\0');
  for (uint64_t at = 0;;) {
    auto got = file.Read(at, piece.size(), piece.data());
    if (!got.ok()) return got.status();
    if (got.value() == 0) break;
    digest.Update(piece.data(), got.value());
    at += got.value();
  }
  return digest.HexDigest();
}

Result<std::string> FileSha256(Env* env, const std::string& path) {
  auto in = env->OpenFile(path, OpenDisposition::kOpenExisting,
                          FileAccess::kRead, ShareMode::kDenyWrite);
  if (!in.ok()) return in.status();
  return ContentSha256(**in);
}

}  // namespace upgrade_run
