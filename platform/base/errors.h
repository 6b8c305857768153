// Exception classes of the class library that the system's code raises or
// catches. Every exception carries its message as ANSI (code page 936) bytes;
// subsystems derive their own classes from these.
#ifndef PLATFORM_BASE_ERRORS_H_
#define PLATFORM_BASE_ERRORS_H_

#include <exception>
#include <string>
#include <utility>

namespace platform {

// Root of every exception the system raises.
class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const std::string& Message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

#define PLATFORM_DECLARE_EXCEPTION(Name, Base) \
  class Name : public Base {                   \
   public:                                     \
    using Base::Base;                          \
  }

// The class library's hierarchy, as far as the system uses it.
PLATFORM_DECLARE_EXCEPTION(EAbort, Exception);
PLATFORM_DECLARE_EXCEPTION(EOutOfMemory, Exception);
PLATFORM_DECLARE_EXCEPTION(EInvalidPointer, Exception);
PLATFORM_DECLARE_EXCEPTION(EInvalidOperation, Exception);
PLATFORM_DECLARE_EXCEPTION(EInvalidCast, Exception);
PLATFORM_DECLARE_EXCEPTION(EConvertError, Exception);
PLATFORM_DECLARE_EXCEPTION(EListError, Exception);
PLATFORM_DECLARE_EXCEPTION(EStringListError, Exception);
PLATFORM_DECLARE_EXCEPTION(EVariantError, Exception);
PLATFORM_DECLARE_EXCEPTION(EDatabaseError, Exception);
PLATFORM_DECLARE_EXCEPTION(EComponentError, Exception);
PLATFORM_DECLARE_EXCEPTION(EOSError, Exception);

PLATFORM_DECLARE_EXCEPTION(EIntError, Exception);
PLATFORM_DECLARE_EXCEPTION(EDivByZero, EIntError);
PLATFORM_DECLARE_EXCEPTION(ERangeError, EIntError);
PLATFORM_DECLARE_EXCEPTION(EIntOverflow, EIntError);

PLATFORM_DECLARE_EXCEPTION(EMathError, Exception);
PLATFORM_DECLARE_EXCEPTION(EInvalidOp, EMathError);
PLATFORM_DECLARE_EXCEPTION(EZeroDivide, EMathError);
PLATFORM_DECLARE_EXCEPTION(EOverflow, EMathError);
PLATFORM_DECLARE_EXCEPTION(EUnderflow, EMathError);

PLATFORM_DECLARE_EXCEPTION(EStreamError, Exception);
PLATFORM_DECLARE_EXCEPTION(EFileStreamError, EStreamError);
PLATFORM_DECLARE_EXCEPTION(EFCreateError, EFileStreamError);
PLATFORM_DECLARE_EXCEPTION(EFOpenError, EFileStreamError);
PLATFORM_DECLARE_EXCEPTION(EFilerError, EStreamError);
PLATFORM_DECLARE_EXCEPTION(EReadError, EFilerError);
PLATFORM_DECLARE_EXCEPTION(EWriteError, EFilerError);
PLATFORM_DECLARE_EXCEPTION(EClassNotFound, EFilerError);

// Messages of the class library that the system's behaviour depends on.
inline constexpr char kSReadError[] = "Stream read error";
inline constexpr char kSWriteError[] = "Stream write error";
inline constexpr char kSInvalidPropertyValue[] = "Invalid property value";
inline constexpr char kSListIndexError[] = "List index out of bounds (%d)";
inline constexpr char kSDuplicateString[] =
    "String list does not allow duplicates";
inline constexpr char kSSortedListError[] =
    "Operation not allowed on sorted string list";

}  // namespace platform

#endif  // PLATFORM_BASE_ERRORS_H_
