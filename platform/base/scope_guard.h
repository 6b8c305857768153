// Runs a function when the enclosing scope ends, on every exit path
// (return, exception), unless dismissed. The function must not throw: it
// runs from a destructor, possibly during unwinding.
//
//   auto restore = MakeScopeGuard([&] { table.EnableControls(); });
//   ... work that may throw ...
//   restore.Dismiss();  // only when the action must not run after all
#ifndef PLATFORM_BASE_SCOPE_GUARD_H_
#define PLATFORM_BASE_SCOPE_GUARD_H_

#include <type_traits>
#include <utility>

namespace platform {

template <typename F>
class [[nodiscard]] ScopeGuard {
 public:
  explicit ScopeGuard(F action) noexcept(
      std::is_nothrow_move_constructible_v<F>)
      : action_(std::move(action)) {}
  ScopeGuard(ScopeGuard&& other) noexcept(
      std::is_nothrow_move_constructible_v<F>)
      : action_(std::move(other.action_)), active_(other.active_) {
    other.active_ = false;
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ScopeGuard& operator=(ScopeGuard&&) = delete;
  ~ScopeGuard() {
    if (active_) action_();
  }

  // The action will not run.
  void Dismiss() noexcept { active_ = false; }
  bool Active() const noexcept { return active_; }

 private:
  F action_;
  bool active_ = true;
};

template <typename F>
[[nodiscard]] ScopeGuard<std::decay_t<F>> MakeScopeGuard(F&& action) {
  return ScopeGuard<std::decay_t<F>>(std::forward<F>(action));
}

}  // namespace platform

#endif  // PLATFORM_BASE_SCOPE_GUARD_H_
