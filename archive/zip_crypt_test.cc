#include "archive/zip_crypt.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>

#include "testing/byte_builder.h"

namespace archive {
namespace {

// Produced by an independent implementation of the traditional cipher in
// Python; Python's zipfile decrypted the same bytes placed in a standard
// zip (stored, flag bit 0) back to the plain text. Header: bytes 01..0A,
// then bits 16-23 and 24-31 of the plain text's CRC-32 (FF595E53h).
constexpr char kPassword[] = "qpwnrv#(*%7315";
const std::string kPlain = "Hello, archive! \xd6\xd0\xce\xc4 table bytes";
constexpr char kCipherHex[] =
    "a2b2447284b3bb66827109c63856f586889f27a88f9eccb955c823ba0a5895"
    "2741f8c0b6a86b2230adb9eff4";

TEST(ZipCryptTest, EncryptMatchesIndependentVector) {
  ASSERT_EQ(crc32(0, reinterpret_cast<const Bytef*>(kPlain.data()),
                  static_cast<uInt>(kPlain.size())),
            0xFF595E53u);
  std::string buffer;
  for (int i = 1; i <= 10; ++i) buffer.push_back(static_cast<char>(i));
  buffer.push_back(static_cast<char>(0x59));
  buffer.push_back(static_cast<char>(0xFF));
  buffer += kPlain;
  TZipKeys keys;
  keys.InitKeys(kPassword);
  keys.EncryptBuffer(reinterpret_cast<uint8_t*>(buffer.data()), buffer.size());
  EXPECT_EQ(test_support::ToHex(buffer),
            test_support::ToHex(test_support::ParseHex(kCipherHex)));
}

TEST(ZipCryptTest, DecryptAndCheckByte) {
  std::string cipher = test_support::ParseHex(kCipherHex);
  auto* bytes = reinterpret_cast<uint8_t*>(cipher.data());
  TZipKeys keys;
  EXPECT_EQ(keys.CheckPasswordHeader(kPassword, bytes), 0xFF);
  keys.DecryptBuffer(bytes + 12, cipher.size() - 12);
  EXPECT_EQ(cipher.substr(12), kPlain);
  // A wrong password gives another check byte for this header.
  EXPECT_NE(keys.CheckPasswordHeader("qpwnrv#(*%7316", bytes), 0xFF);
}

TEST(ZipCryptTest, CrcMatchesZlib) {
  const std::string text = "hello world";
  const uint32_t running = CrcBuffer(
      reinterpret_cast<const uint8_t*>(text.data()), text.size(), 0xFFFFFFFFu);
  EXPECT_EQ(~running, 0x0D4A1185u);
  uint32_t byte_wise = 0xFFFFFFFFu;
  for (char c : text) byte_wise = CrcUpdate(static_cast<uint8_t>(c), byte_wise);
  EXPECT_EQ(byte_wise, running);
}

}  // namespace
}  // namespace archive
