/*
 * Provides CRC-32 steps built on zlib's table and crc32, and the TZipKeys cipher. Each plain byte,
 * whether encrypted or decrypted, updates the three keys. Encryption and decryption therefore
 * agree only when both start from InitKeys with the same password and see the same bytes in the
 * same order.
 */
#include "archive/zip_crypt.h"

#include <zlib.h>

namespace archive {
namespace {

const z_crc_t* CrcTable() {
  // A function-local static, so zlib's table is fetched once, on first use.
  static const z_crc_t* table = get_crc_table();
  return table;
}

}  // namespace

uint32_t CrcUpdate(uint8_t byte, uint32_t crc) {
  return static_cast<uint32_t>(CrcTable()[(crc ^ byte) & 0xFF]) ^ (crc >> 8);
}

uint32_t CrcBuffer(const uint8_t* buffer, size_t count, uint32_t crc) {
  // zlib's crc32 works on the finished (inverted) form.
  uLong value = ~crc & 0xFFFFFFFFu;
  while (count > 0) {
    // Pieces are capped at 2^30 bytes because crc32 takes a uInt length while count is a size_t.
    const uInt piece =
        count > 0x40000000u ? 0x40000000u : static_cast<uInt>(count);
    value = crc32(value, buffer, piece);
    buffer += piece;
    count -= piece;
  }
  return ~static_cast<uint32_t>(value);
}

void TZipKeys::InitKeys(std::string_view password) {
  keys_[0] = 0x12345678u;
  keys_[1] = 0x23456789u;
  keys_[2] = 0x34567890u;
  for (char c : password) UpdateKeys(static_cast<uint8_t>(c));
}

void TZipKeys::UpdateKeys(uint8_t plain) {
  keys_[0] = CrcUpdate(plain, keys_[0]);
  // The arithmetic is on uint32_t, so it wraps modulo 2^32.
  keys_[1] = (keys_[1] + (keys_[0] & 0xFF)) * 134775813u + 1u;
  keys_[2] = CrcUpdate(static_cast<uint8_t>(keys_[1] >> 24), keys_[2]);
}

uint8_t TZipKeys::DecryptByte() const {
  // Only the low 16 bits of the third key are used, with bit 1 forced on. The product is unsigned,
  // and the cast keeps its bits 8 to 15.
  const uint16_t temp = static_cast<uint16_t>(keys_[2] | 2u);
  return static_cast<uint8_t>((temp * (temp ^ 1u)) >> 8);
}

void TZipKeys::DecryptBuffer(uint8_t* buffer, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const uint8_t plain = buffer[i] ^ DecryptByte();
    UpdateKeys(plain);
    buffer[i] = plain;
  }
}

uint8_t TZipKeys::EncryptByte(uint8_t plain) {
  // The key stream byte must be taken before the keys absorb the plain byte.
  const uint8_t t = DecryptByte();
  UpdateKeys(plain);
  return plain ^ t;
}

void TZipKeys::EncryptBuffer(uint8_t* buffer, size_t count) {
  for (size_t i = 0; i < count; ++i) buffer[i] = EncryptByte(buffer[i]);
}

uint8_t TZipKeys::CheckPasswordHeader(std::string_view password,
                                      const uint8_t header[12]) {
  InitKeys(password);
  uint8_t copy[12];
  // The caller's header is left as it was; only the copy is decrypted, which moves the keys past
  // the 12 bytes.
  for (int i = 0; i < 12; ++i) copy[i] = header[i];
  DecryptBuffer(copy, 12);
  return copy[11];
}

}  // namespace archive
