// The traditional PKWARE cipher of zip archives and the CRC-32 steps used
// by the archive reader and writer.
//
// The cipher state is three 32-bit keys: InitKeys sets 12345678h, 23456789h,
// 34567890h and feeds the password's bytes through UpdateKeys; DecryptByte
// is the key stream byte from the third key; every plain byte, encrypted or
// decrypted, updates the keys. The cipher is weak by design of the format;
// it protects nothing against a determined reader.
#ifndef ARCHIVE_ZIP_CRYPT_H_
#define ARCHIVE_ZIP_CRYPT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace archive {

class TZipKeys {
 public:
  void InitKeys(std::string_view password);
  void UpdateKeys(uint8_t plain);
  uint8_t DecryptByte() const;
  // In place; the keys follow the plain bytes.
  void DecryptBuffer(uint8_t* buffer, size_t count);
  void EncryptBuffer(uint8_t* buffer, size_t count);
  uint8_t EncryptByte(uint8_t plain);
  // InitKeys(password), decrypts a copy of the 12-byte header and returns
  // its last plain byte (the check byte). The keys then stand ready for the
  // entry's data.
  uint8_t CheckPasswordHeader(std::string_view password,
                              const uint8_t header[12]);

  uint32_t key0() const { return keys_[0]; }
  uint32_t key1() const { return keys_[1]; }
  uint32_t key2() const { return keys_[2]; }

 private:
  uint32_t keys_[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

// One step of the standard CRC-32 (reflected polynomial EDB88320h) on a
// running value that starts at FFFFFFFFh and is inverted at the end.
uint32_t CrcUpdate(uint8_t byte, uint32_t crc);
// The running value after count bytes.
uint32_t CrcBuffer(const uint8_t* buffer, size_t count, uint32_t crc);

}  // namespace archive

#endif  // ARCHIVE_ZIP_CRYPT_H_
