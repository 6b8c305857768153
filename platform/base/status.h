// A small status and result type for the platform seams (files, byte
// decoders). Callers turn a failed status into the fixed failure surface of
// their subsystem (an exception with its message, a Boolean, an error code).
#ifndef PLATFORM_BASE_STATUS_H_
#define PLATFORM_BASE_STATUS_H_

#include <cassert>
#include <optional>
#include <string>
#include <utility>

namespace platform {

enum class StatusCode {
  kOk = 0,
  kNotFound,       // file or entry does not exist
  kAlreadyExists,  // a create or rename would replace an existing file
  kIoError,        // the operating system refused or failed the call
  kLocked,         // another open holds a conflicting share lock
  kCorruption,     // bytes do not follow the expected layout
  kOutOfRange,     // a length or position lies past the end
  kInvalidArgument,
  kNoSpace,
  kInjected,  // failure injected by the fault-injecting Env (tests)
};

class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(StatusCode code, std::string message) {
    assert(code != StatusCode::kOk);
    return Status(code, std::move(message));
  }
  static Status NotFound(std::string m) {
    return Error(StatusCode::kNotFound, std::move(m));
  }
  static Status AlreadyExists(std::string m) {
    return Error(StatusCode::kAlreadyExists, std::move(m));
  }
  static Status IoError(std::string m) {
    return Error(StatusCode::kIoError, std::move(m));
  }
  static Status Corruption(std::string m) {
    return Error(StatusCode::kCorruption, std::move(m));
  }
  static Status OutOfRange(std::string m) {
    return Error(StatusCode::kOutOfRange, std::move(m));
  }
  static Status InvalidArgument(std::string m) {
    return Error(StatusCode::kInvalidArgument, std::move(m));
  }

  bool ok() const { return code_ == StatusCode::kOk; }
  StatusCode code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  Status(StatusCode code, std::string message)
      : code_(code), message_(std::move(message)) {}

  StatusCode code_ = StatusCode::kOk;
  std::string message_;
};

// A value or a failed status.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Status status) : status_(std::move(status)) {  // NOLINT
    assert(!status_.ok());
  }

  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }
  T& value() & {
    assert(ok());
    return *value_;
  }
  const T& value() const& {
    assert(ok());
    return *value_;
  }
  T&& value() && {
    assert(ok());
    return std::move(*value_);
  }
  T* operator->() { return &value(); }
  T& operator*() { return value(); }

 private:
  Status status_;
  std::optional<T> value_;
};

}  // namespace platform

#endif  // PLATFORM_BASE_STATUS_H_
