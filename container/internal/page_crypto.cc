/*
 * Adapts the password record and the Rijndael page cipher to raw byte buffers. The record
 * functions copy a TPasswordRecord to or from the caller's buffer. The page functions build a new
 * cipher from the key on every call, refuse an empty key and code the bytes in place.
 */
#include "container/internal/page_crypto.h"

#include <algorithm>

#include "container/cipher.h"
#include "container/password.h"

namespace container::internal {

bool PageCryptoAvailable() { return true; }

void CreatePasswordRecordBytes(uint8_t* record, std::string_view password,
                               std::string_view question,
                               std::string_view answer) {
  TPasswordRecord rec{};
  CreatePasswordRecord(rec, password, question, answer);
  // record must have room for rec.size() bytes, and the whole record is copied out once it has
  // been filled.
  std::copy(rec.begin(), rec.end(), record);
}

bool OpenPasswordRecordBytes(const uint8_t* record, std::string_view password,
                             std::string* key) {
  TPasswordRecord rec{};
  // Exactly rec.size() bytes are read from record. key must not be null, because the result is
  // written through it.
  std::copy(record, record + rec.size(), rec.begin());
  return OpenPasswordRecord(rec, password, *key);
}

// Every page is coded by a fresh cipher from its starting vector, so pages
// are independent of one another.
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

}  // namespace container::internal
