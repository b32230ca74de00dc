#pragma once
// Runs a function when a scope ends, however it ends (return, exception): for undoing a change
// of some state that has no saver of its own. Release() lets the scope keep the change.
//
//   auto restore = media::MakeScopeExit([&] { shape->selected = selected; });

#include <type_traits>
#include <utility>

namespace media {

template <class Function>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(Function f) noexcept(std::is_nothrow_move_constructible_v<Function>)
      : f_(std::move(f)) {}
  ScopeExit(ScopeExit&& other) noexcept(std::is_nothrow_move_constructible_v<Function>)
      : f_(std::move(other.f_)), armed_(std::exchange(other.armed_, false)) {}
  ~ScopeExit() {
    if (armed_) f_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  ScopeExit& operator=(ScopeExit&&) = delete;

  void Release() noexcept { armed_ = false; }

 private:
  Function f_;
  bool armed_ = true;
};

template <class Function>
[[nodiscard]] ScopeExit<std::decay_t<Function>> MakeScopeExit(Function&& f) {
  return ScopeExit<std::decay_t<Function>>(std::forward<Function>(f));
}

}  // namespace media
