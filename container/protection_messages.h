// Exception classes and messages of the coding objects (text formats, the
// coding framework, ciphers, hashes, the random source and the password
// record). Every message these units raise is built here.
#ifndef CONTAINER_PROTECTION_MESSAGES_H_
#define CONTAINER_PROTECTION_MESSAGES_H_

#include <cstdint>
#include <string>
#include <utility>

#include "platform/base/errors.h"

namespace container {

// Root of the coding objects' exceptions.
class EProtection : public platform::Exception {
 public:
  using Exception::Exception;
};
PLATFORM_DECLARE_EXCEPTION(EStringFormat, EProtection);
PLATFORM_DECLARE_EXCEPTION(ERandom, EProtection);

// A cipher failure with a numeric code (3: used before initialisation).
class ECipherException : public EProtection {
 public:
  ECipherException(int32_t code, std::string message)
      : EProtection(std::move(message)), code_(code) {}
  int32_t Code() const noexcept { return code_; }

 private:
  int32_t code_;
};

inline constexpr int32_t kCipherErrorNotInitialized = 3;

inline constexpr char kSCircularProtection[] =
    "Circular Protection detected, Protection Object is invalid.";
inline constexpr char kSInvalidRandomData[] = "Invalid Random Data detected.";
inline constexpr char kSRandomDataProtected[] = "Random Data are protected.";
inline constexpr char kSPasswordEmpty[] = "Password can not be empty.";

inline std::string StringFormatNotExists(int32_t id) {
  return "String Format \"" + std::to_string(id) + "\" not exists.";
}
inline std::string InputCanNotBeConverted(const std::string& format_name) {
  return "Input can not be convert to " + format_name + " Format.";
}
inline std::string InputNotValidFormat(const std::string& format_name) {
  return "Input is not an valid " + format_name + " Format.";
}
inline std::string CipherNotInitialized(const std::string& class_name) {
  return class_name + " is not initialized call Init() or InitKey() before.";
}
inline std::string PasswordTooLong(int32_t limit) {
  return "Password length should be shorter then " + std::to_string(limit);
}
inline std::string QuestionTooLong(int32_t limit) {
  return "Question length should be shorter then " + std::to_string(limit);
}
inline std::string FileCreateFailed(const std::string& name,
                                    const std::string& why) {
  return "Cannot create file \"" + name + "\". " + why;
}

}  // namespace container

#endif  // CONTAINER_PROTECTION_MESSAGES_H_
