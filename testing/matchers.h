// Test helpers for the system's failure surfaces.
//
//   EXPECT_THROW_MESSAGE(stream.ReadBuffer(buf, 4), platform::EReadError,
//                        "Stream read error");
//   EXPECT_OK(env->DeleteFile(path));
//   EXPECT_THAT(env->GetFileSize(path), StatusIs(StatusCode::kNotFound));
//
// EXPECT_THROW_MESSAGE passes when the statement throws the given class (or
// a class derived from it) with exactly that message; the message is
// compared as bytes (code page 936 texts included) and shown in hex when it
// differs.
#ifndef TESTING_MATCHERS_H_
#define TESTING_MATCHERS_H_

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <exception>
#include <ostream>
#include <string>
#include <typeinfo>

#include "platform/base/errors.h"
#include "platform/base/status.h"
#include "testing/byte_builder.h"

namespace test_support {

// A platform::Exception gives its Message(); any other std::exception gives what(). This is the
// text the throw macros compare.
inline std::string ExceptionMessage(const std::exception& e) {
  if (auto* p = dynamic_cast<const platform::Exception*>(&e))
    return p->Message();
  return e.what();
}

// Lets one matcher body take either a Status or a Result<T>. Overload resolution picks this for a
// Status and the template below for a Result, which hands over its status.
inline const platform::Status& StatusOf(const platform::Status& s) { return s; }
template <typename T>
const platform::Status& StatusOf(const platform::Result<T>& r) {
  return r.status();
}

// Names each StatusCode for failure messages. A code outside the cases falls out of the switch and
// prints as "?".
inline const char* StatusCodeName(platform::StatusCode code) {
  using platform::StatusCode;
  switch (code) {
    case StatusCode::kOk:
      return "kOk";
    case StatusCode::kNotFound:
      return "kNotFound";
    case StatusCode::kAlreadyExists:
      return "kAlreadyExists";
    case StatusCode::kIoError:
      return "kIoError";
    case StatusCode::kLocked:
      return "kLocked";
    case StatusCode::kCorruption:
      return "kCorruption";
    case StatusCode::kOutOfRange:
      return "kOutOfRange";
    case StatusCode::kInvalidArgument:
      return "kInvalidArgument";
    case StatusCode::kNoSpace:
      return "kNoSpace";
    case StatusCode::kInjected:
      return "kInjected";
  }
  return "?";
}

// Matches a Status or Result<T> whose code is code.
MATCHER_P(StatusIs, code,
          std::string(negation ? "has a status other than " : "has status ") +
              StatusCodeName(code)) {
  // The listener text is printed with a failing expectation, so the actual code and message show
  // beside the wanted one.
  const platform::Status& s = StatusOf(arg);
  *result_listener << "status " << StatusCodeName(s.code()) << " ("
                   << s.message() << ")";
  return s.code() == code;
}

// Matches an ok Status or Result<T>.
MATCHER(IsOk, negation ? "is not ok" : "is ok") {
  // Shown the same way as in StatusIs; only ok() decides the match.
  const platform::Status& s = StatusOf(arg);
  *result_listener << "status " << StatusCodeName(s.code()) << " ("
                   << s.message() << ")";
  return s.ok();
}

}  // namespace test_support

namespace platform {
// Readable test output for statuses and results.
inline void PrintTo(const Status& s, std::ostream* os) {
  *os << ::test_support::StatusCodeName(s.code());
  // An ok status prints its name alone; a failure adds its message in parentheses.
  if (!s.ok()) *os << " (" << s.message() << ")";
}
template <typename T>
void PrintTo(const Result<T>& r, std::ostream* os) {
  // An ok result prints no value, so T needs no printer of its own.
  if (r.ok()) {
    *os << "ok result";
  } else {
    PrintTo(r.status(), os);
  }
}
}  // namespace platform

// Both take a Status or a Result<T> through IsOk. EXPECT_OK lets the test go on after a failure;
// ASSERT_OK returns from the calling function.
#define EXPECT_OK(expr) EXPECT_THAT((expr), ::test_support::IsOk())
#define ASSERT_OK(expr) ASSERT_THAT((expr), ::test_support::IsOk())

// The statement runs once inside try. The first catch takes exception_type or any class derived
// from it, the second any other std::exception (named through typeid), the third anything else. A
// throw of another type is reported before any message check, so a wrong type never reads as a
// wrong message. message is evaluated only after the statement has run. do/while(0) makes the
// macro one statement that needs its semicolon.
#define BL_THROW_MESSAGE_IMPL_(statement, exception_type, message, fail)   \
  do {                                                                     \
    bool bl_caught_ = false;                                               \
    std::string bl_got_;                                                   \
    std::string bl_other_;                                                 \
    try {                                                                  \
      statement;                                                           \
    } catch (const exception_type& bl_e_) {                                \
      bl_caught_ = true;                                                   \
      bl_got_ = ::test_support::ExceptionMessage(bl_e_);                   \
    } catch (const std::exception& bl_e_) {                                \
      bl_other_ = std::string(typeid(bl_e_).name()) + ": " +               \
                  ::test_support::ExceptionMessage(bl_e_);                 \
    } catch (...) {                                                        \
      bl_other_ = "an exception of an unknown type";                       \
    }                                                                      \
    const std::string bl_want_ = (message);                                \
    if (!bl_other_.empty()) {                                              \
      fail() << #statement " threw " << bl_other_                          \
             << "\n  expected " #exception_type ": " << bl_want_;          \
    } else if (!bl_caught_) {                                              \
      fail() << #statement " did not throw " #exception_type;              \
    } else if (bl_got_ != bl_want_) {                                      \
      fail() << #statement " threw " #exception_type " with message\n  \"" \
             << bl_got_ << "\" [" << ::test_support::ToHex(bl_got_)        \
             << "]\n  expected\n  \"" << bl_want_ << "\" ["                \
             << ::test_support::ToHex(bl_want_) << "]";                    \
    }                                                                      \
  } while (0)

// ADD_FAILURE records the failure and the test goes on.
#define EXPECT_THROW_MESSAGE(statement, exception_type, message) \
  BL_THROW_MESSAGE_IMPL_(statement, exception_type, message, ADD_FAILURE)
// GTEST_FAIL returns from the enclosing function, so this form fits only in a function returning
// void.
#define ASSERT_THROW_MESSAGE(statement, exception_type, message) \
  BL_THROW_MESSAGE_IMPL_(statement, exception_type, message, GTEST_FAIL)

#endif  // TESTING_MATCHERS_H_
