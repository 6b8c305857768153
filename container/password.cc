/*
 * Builds and opens the 172-byte password record and keeps the process-wide hint key.
 * CreatePasswordRecord checks its inputs first. It then draws a random key through
 * GenerateKeyBytes, which seeds a TRandom_LFSR from RandomSeedText, and writes the CRC-16 check of
 * the plain key. Only after that does it encipher the key, and the hint, under the password, the
 * answer and the hint key. OpenPasswordRecord deciphers the key and recomputes that check. Buffers
 * that held key, seed or record bytes are wiped with WipeBytes before they go out of scope.
 */
#include "container/password.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "container/checksum.h"
#include "container/cipher.h"
#include "container/hash.h"
#include "container/protection.h"
#include "container/protection_messages.h"
#include "container/random.h"
#include "platform/base/errors.h"
#include "platform/base/library_lifetime.h"
#include "platform/base/little_endian.h"

namespace container {
namespace {

constexpr int32_t kKeySeedLength = 100;
constexpr int32_t kKeyRegisterBits = 2032;

// A function-local static, so the mutex exists before the first lock whatever the order of static
// initialization.
std::mutex& HintKeyMutex() {
  static std::mutex mu;
  return mu;
}

// Created on first use from kDefaultHintKey. Every read and write of the setting goes through
// HintKeyMutex.
std::string& HintKeySetting() {
  static auto* key =
      platform::KeepUntilUnload(new std::string(kDefaultHintKey));
  return *key;
}

// The key and password checks: the block checksum of kind 1 (CRC-16 with
// start value 0, upper 16 bits zero).
uint32_t KeyCheck(const uint8_t* p, size_t n) {
  return BufferChecksum(p, static_cast<int64_t>(n),
                        static_cast<int32_t>(ChecksumKind::kCrc16));
}

// Enciphers n bytes in place with a new cipher keyed from key, so no cipher state carries from one
// field to the next.
void Encipher(std::string_view key, uint8_t* p, size_t n) {
  TCipher_Rijndael cipher(key);
  cipher.EncryptBuffer(p, p, static_cast<int32_t>(n));
}

}  // namespace

// Returns a copy taken under the lock, so a caller never sees a value that SetPasswordHintKey is
// still writing.
std::string PasswordHintKey() {
  std::lock_guard<std::mutex> lock(HintKeyMutex());
  return HintKeySetting();
}

void SetPasswordHintKey(std::string key) {
  std::lock_guard<std::mutex> lock(HintKeyMutex());
  HintKeySetting() = std::move(key);
}

// Each character takes four random bytes. The top bit is masked off, and r % 255 + 1 maps the
// value to 1..255, so no character is ever zero. For example, r = 254 gives 255 and r = 255 gives
// 1.
std::string RandomSeedText(int32_t count) {
  if (count <= 0) return std::string();
  std::vector<uint8_t> raw(static_cast<size_t>(count) * 4);
  CurrentCodingEnvironment()->RandomBytes(raw.data(), raw.size());
  std::string text(static_cast<size_t>(count), '\0');
  for (int32_t i = 0; i < count; ++i) {
    const uint32_t r = platform::LoadLe32(raw.data() + 4 * i) & 0x7FFFFFFFu;
    text[static_cast<size_t>(i)] = static_cast<char>(r % 255 + 1);
  }
  // The raw bytes are wiped once the text is built.
  WipeBytes(raw.data(), raw.size());
  return text;
}

void GenerateKeyBytes(void* buffer, int32_t size) {
  // A null buffer or a size of zero or less leaves the call doing nothing.
  if (buffer == nullptr || size <= 0) return;
  std::string seed = RandomSeedText(kKeySeedLength);
  {
    // The inner scope ends the generator before the seed text is wiped.
    TRandom_LFSR random(seed, kKeyRegisterBits, /*randomize=*/false, nullptr);
    random.Reseed(nullptr, -1);
    random.Fill(buffer, size);
  }
  WipeBytes(seed.data(), seed.size());
}

void CreatePasswordRecord(TPasswordRecord& rec, std::string_view password,
                          std::string_view question, std::string_view answer) {
  // An empty password would key no cipher; it is refused before anything is
  // drawn or written, rather than failing halfway.
  if (password.empty()) throw platform::Exception(kSPasswordEmpty);
  // Every length check comes before any key is drawn, so a refused call leaves rec exactly as it
  // was.
  if (password.size() > static_cast<size_t>(kPasswordMaxLength)) {
    throw platform::Exception(PasswordTooLong(kPasswordMaxLength));
  }
  if (question.size() > static_cast<size_t>(kQuestionMaxLength)) {
    throw platform::Exception(QuestionTooLong(kQuestionMaxLength));
  }
  uint8_t key[kPasswordKeySize];
  GenerateKeyBytes(key, kPasswordKeySize);

  // The record is built in a zeroed local and copied into rec only at the end. This keeps rec
  // untouched on any throw, and it leaves the hint fields zero when no hint is stored.
  TPasswordRecord out{};
  // The check is computed over the plain key before Encipher on the next lines overwrites those
  // bytes.
  platform::StoreLe32(out.data() + kPasswordKeyCheckOffset,
                      KeyCheck(key, kPasswordKeySize));
  std::memcpy(out.data() + kPasswordKeyOffset, key, kPasswordKeySize);
  Encipher(password, out.data() + kPasswordKeyOffset, kPasswordKeySize);
  WipeBytes(key, sizeof(key));

  // A hint with only a question or only an answer is not stored at all.
  if (!question.empty() && !answer.empty()) {
    uint8_t* q = out.data() + kPasswordQuestionOffset;
    uint8_t* pw = out.data() + kPasswordHintPasswordOffset;
    std::memcpy(q, question.data(), question.size());
    std::memcpy(pw, password.data(), password.size());
    // All 100 question bytes, the zero padding included, are enciphered under the hint key setting
    // as it stands now.
    Encipher(PasswordHintKey(), q, kPasswordQuestionSize);
    // The password check covers the 32 zero-padded plain password bytes, so it must come before
    // they are enciphered under the answer.
    platform::StoreLe32(out.data() + kPasswordPasswordCheckOffset,
                        KeyCheck(pw, kPasswordHintPasswordSize));
    Encipher(answer, pw, kPasswordHintPasswordSize);
  }
  rec = out;
  // The local copy is wiped after rec has taken it.
  WipeBytes(out.data(), out.size());
}

bool OpenPasswordRecord(const TPasswordRecord& rec, std::string_view password,
                        std::string& key) {
  // An empty password returns before key is touched.
  if (password.empty()) return false;
  // The 33rd byte stays zero; it ends the page key string.
  std::string plain(kPageKeyLength, '\0');
  std::memcpy(plain.data(), rec.data() + kPasswordKeyOffset, kPasswordKeySize);
  {
    TCipher_Rijndael cipher(password);
    cipher.DecryptBuffer(plain.data(), plain.data(),
                         static_cast<int32_t>(kPasswordKeySize));
  }
  // A wrong password still deciphers to 32 bytes, so only this CRC-16 comparison tells a right
  // password from a wrong one.
  const bool ok = KeyCheck(reinterpret_cast<const uint8_t*>(plain.data()),
                           kPasswordKeySize) ==
                  platform::LoadLe32(rec.data() + kPasswordKeyCheckOffset);
  plain[kPasswordKeySize] = '\0';
  // The old key text is wiped before it is replaced, so it does not linger in freed memory.
  if (!key.empty()) WipeBytes(key.data(), key.size());
  key = std::move(plain);
  return ok;
}

}  // namespace container
