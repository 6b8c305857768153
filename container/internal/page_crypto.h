// Seam between the page engine and the container's password record and page
// cipher (a fresh Rijndael cipher keyed by the key string for every page),
// in raw 172-byte records so the engine's layouts need not know the record
// type.
#ifndef CONTAINER_INTERNAL_PAGE_CRYPTO_H_
#define CONTAINER_INTERNAL_PAGE_CRYPTO_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace container::internal {

// True when this build can code pages (kept so tests can state it).
bool PageCryptoAvailable();

// Fills the 172-byte record for password and hint. Raises platform::Exception
// when the record cannot be made.
void CreatePasswordRecordBytes(uint8_t* record, std::string_view password,
                               std::string_view question,
                               std::string_view answer);

// True when password opens the record; key receives the page key.
bool OpenPasswordRecordBytes(const uint8_t* record, std::string_view password,
                             std::string* key);

// Codes size bytes in place with the page cipher keyed by key. False on any
// failure (the bytes are then unspecified).
bool EncryptPageBytes(std::string_view key, uint8_t* data, int32_t size);
bool DecryptPageBytes(std::string_view key, uint8_t* data, int32_t size);

}  // namespace container::internal

#endif  // CONTAINER_INTERNAL_PAGE_CRYPTO_H_
