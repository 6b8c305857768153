#include "container/internal/page_crypto.h"

#include <algorithm>

#include "platform/errors.h"

// The page cipher and password record come from the container's cipher
// unit when it is part of the build; without it every coding step fails
// (encrypted containers are refused, never read as plain data).
#if __has_include("container/password.h") && __has_include("container/cipher.h")
#define CONTAINER_HAS_PAGE_CIPHER 1
#include "container/cipher.h"
#include "container/password.h"
#else
#define CONTAINER_HAS_PAGE_CIPHER 0
#endif

namespace container::internal {

#if CONTAINER_HAS_PAGE_CIPHER

bool PageCryptoAvailable() { return true; }

void CreatePasswordRecordBytes(uint8_t* record, std::string_view password,
                               std::string_view question,
                               std::string_view answer) {
  TPasswordRecord rec{};
  static_assert(sizeof(rec) == 172);
  CreatePasswordRecord(rec, password, question, answer);
  std::copy(rec.begin(), rec.end(), record);
}

bool OpenPasswordRecordBytes(const uint8_t* record, std::string_view password,
                             std::string* key) {
  TPasswordRecord rec{};
  std::copy(record, record + rec.size(), rec.begin());
  return OpenPasswordRecord(rec, password, *key);
}

bool EncryptPageBytes(std::string_view key, uint8_t* data, int32_t size) {
  if (key.empty()) return false;
  TCipher_Rijndael cipher(key);
  cipher.EncryptBuffer(data, data, size);
  return true;
}

bool DecryptPageBytes(std::string_view key, uint8_t* data, int32_t size) {
  if (key.empty()) return false;
  TCipher_Rijndael cipher(key);
  cipher.DecryptBuffer(data, data, size);
  return true;
}

#else

bool PageCryptoAvailable() { return false; }

void CreatePasswordRecordBytes(uint8_t*, std::string_view, std::string_view,
                               std::string_view) {
  throw platform::Exception("Password protection is not available.");
}

bool OpenPasswordRecordBytes(const uint8_t*, std::string_view, std::string*) {
  return false;
}

bool EncryptPageBytes(std::string_view, uint8_t*, int32_t) { return false; }
bool DecryptPageBytes(std::string_view, uint8_t*, int32_t) { return false; }

#endif

}  // namespace container::internal
