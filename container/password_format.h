// Byte layout of the 172-byte password record kept in the container header
// and in the directory entry of a file with its own password.
//
//   record        := key hint_password key_check password_check question
//   key           := 32 bytes   the random key, enciphered with the password
//   hint_password := 32 bytes   with a hint: the password zero-padded to 32,
//                               enciphered with the hint answer; else zeros
//   key_check     := u32 LE     CRC-16 (start 0) of the 32 plain key bytes,
//                               upper 16 bits zero
//   password_check:= u32 LE     with a hint: the same CRC-16 of the 32 plain
//                               padded password bytes; else 0
//   question      := 100 bytes  with a hint: the question zero-padded to 100,
//                               enciphered with the hint key; else zeros
#ifndef CONTAINER_PASSWORD_FORMAT_H_
#define CONTAINER_PASSWORD_FORMAT_H_

#include <array>
#include <cstddef>
#include <cstdint>

namespace container {

inline constexpr size_t kPasswordKeyOffset = 0;
inline constexpr size_t kPasswordKeySize = 32;
inline constexpr size_t kPasswordHintPasswordOffset = 32;
inline constexpr size_t kPasswordHintPasswordSize = 32;
inline constexpr size_t kPasswordKeyCheckOffset = 64;
inline constexpr size_t kPasswordKeyCheckSize = 4;
inline constexpr size_t kPasswordPasswordCheckOffset = 68;
inline constexpr size_t kPasswordPasswordCheckSize = 4;
inline constexpr size_t kPasswordQuestionOffset = 72;
inline constexpr size_t kPasswordQuestionSize = 100;
inline constexpr size_t kPasswordRecordSize = 172;

// Text limits (ANSI bytes).
inline constexpr int32_t kPasswordMaxLength = 32;
inline constexpr int32_t kQuestionMaxLength = 100;
// The page key string: the 32 key bytes and one zero byte.
inline constexpr size_t kPageKeyLength = 33;

static_assert(kPasswordKeyOffset + kPasswordKeySize ==
              kPasswordHintPasswordOffset);
static_assert(kPasswordHintPasswordOffset + kPasswordHintPasswordSize ==
              kPasswordKeyCheckOffset);
static_assert(kPasswordKeyCheckOffset + kPasswordKeyCheckSize ==
              kPasswordPasswordCheckOffset);
static_assert(kPasswordPasswordCheckOffset + kPasswordPasswordCheckSize ==
              kPasswordQuestionOffset);
static_assert(kPasswordQuestionOffset + kPasswordQuestionSize ==
              kPasswordRecordSize);
static_assert(kPasswordRecordSize == 172);
static_assert(kPasswordHintPasswordSize == kPasswordMaxLength);
static_assert(kPasswordQuestionSize == kQuestionMaxLength);
static_assert(kPageKeyLength == kPasswordKeySize + 1);

using TPasswordRecord = std::array<uint8_t, kPasswordRecordSize>;

}  // namespace container

#endif  // CONTAINER_PASSWORD_FORMAT_H_
