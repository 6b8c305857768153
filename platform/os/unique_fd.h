// The one owner of an operating-system file descriptor (a file, folder,
// pipe end or socket held open by number): the descriptor is closed when
// its owner is destroyed, reset or assigned, and never twice. Moves hand it
// on; copies are not allowed.
#ifndef PLATFORM_OS_UNIQUE_FD_H_
#define PLATFORM_OS_UNIQUE_FD_H_

namespace platform {

class UniqueFd {
 public:
  UniqueFd() = default;
  // Takes fd (-1, or any negative number, for none).
  explicit UniqueFd(int fd) : fd_(fd < 0 ? -1 : fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  // The descriptor, -1 when none is held.
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it.
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the descriptor held (if any) and takes fd.
  void reset(int fd = -1);
  // Closes the descriptor held now and tells how that went: close's result
  // (0, or -1 with errno set); 0 when none was held.
  int Close();

 private:
  int fd_ = -1;
};

}  // namespace platform

#endif  // PLATFORM_OS_UNIQUE_FD_H_
