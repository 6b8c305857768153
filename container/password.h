// The container password record: a random 32-byte page key kept enciphered
// under the password, with a CRC-16 that tells whether a password
// deciphers it, and an optional hint (a question enciphered under the hint
// key, and the password enciphered under the answer). Layout:
// password_format.h.
//
// Every encipherment is done by a fresh TCipher_Rijndael keyed from the
// password, the answer or the hint key (RIPEMD-256 of the key string's
// bytes, mode 0 in place). Texts are ANSI bytes, never UTF-8.
#ifndef CONTAINER_PASSWORD_H_
#define CONTAINER_PASSWORD_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "container/password_format.h"

namespace container {

// The hint key setting (process-wide); only record writing uses it.
inline constexpr char kDefaultHintKey[] = "kTz;W,>%&R*_839hb";
std::string PasswordHintKey();
void SetPasswordHintKey(std::string key);

// Fills rec. Raises the general exception (platform::Exception) before
// anything is written when the password is empty ("Password can not be
// empty."), longer than 32 ("Password length should be shorter then 32") or
// the question longer than 100 ("Question length should be shorter then
// 100"); rec is then unchanged. The hint is stored only when both question
// and answer are non-empty.
void CreatePasswordRecord(TPasswordRecord& rec, std::string_view password,
                          std::string_view question, std::string_view answer);

// True when password deciphers the record's key to bytes whose CRC-16 is the
// key check. key receives the 33-byte page key (32 deciphered bytes and a
// zero byte) also when the check fails; an empty password returns false and
// leaves key as it was. About one wrong password in 65536 passes the 16-bit
// check.
bool OpenPasswordRecord(const TPasswordRecord& rec, std::string_view password,
                        std::string& key);

// Fills size bytes with random key material: a 2032-bit TRandom_LFSR seeded
// from RandomSeedText(100), reseeded from the clock, then filled.
void GenerateKeyBytes(void* buffer, int32_t size);

// count characters with random codes 1 to 255, drawn from the operating
// system's random source (through the current CodingEnvironment).
std::string RandomSeedText(int32_t count);

}  // namespace container

#endif  // CONTAINER_PASSWORD_H_
