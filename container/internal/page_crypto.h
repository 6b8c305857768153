// Seam between the page engine and the container's password record and page
// cipher (a fresh Rijndael cipher keyed by the key string for every page).
// When the cipher unit is not part of the build this is a stand-in that
// knows no cipher: creating a password record raises, no password opens a
// record, and coding a page fails, so encrypted containers are refused
// (wrong password) and encrypted pages are never accepted as plain data.
#ifndef CONTAINER_INTERNAL_PAGE_CRYPTO_H_
#define CONTAINER_INTERNAL_PAGE_CRYPTO_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace container::internal {

// True when this build can code pages.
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
