#pragma once
// How a request's arguments travel through the component manager: one pointer-sized slot
// each, in the caller's order. The conversions between typed values and slots are here and
// nowhere else; callers and components use the typed calls and dispatchers that each kind's
// request table generates (media/ComponentRequests.h).

#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>

#include "media/MediaTypes.h"

namespace media {

using ComponentResult = int32_t;

// One request: its number and its arguments in the client's order. Delegation passes the same
// block on unchanged.
struct ComponentParameters {
  uint8_t flags = 0;
  int16_t what = 0;
  std::span<const intptr_t> params;

  size_t ParamCount() const { return params.size(); }
  // Argument i, or 0 when the caller passed fewer arguments.
  intptr_t Param(size_t i) const { return i < params.size() ? params[i] : 0; }
};

namespace detail {
template <class T>
intptr_t ToSlot(T value) {
  if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
    return reinterpret_cast<intptr_t>(value);
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<intptr_t>(static_cast<std::underlying_type_t<T>>(value));
  } else {
    static_assert(std::is_integral_v<T>, "component arguments are integers or pointers");
    return static_cast<intptr_t>(value);
  }
}

template <class T>
T FromSlot(intptr_t slot) {
  if constexpr (std::is_pointer_v<T>) {
    return reinterpret_cast<T>(slot);
  } else if constexpr (std::is_enum_v<T>) {
    return static_cast<T>(static_cast<std::underlying_type_t<T>>(slot));
  } else {
    static_assert(std::is_integral_v<T>, "component arguments are integers or pointers");
    return static_cast<T>(slot);
  }
}
}  // namespace detail

// The slots of a request's arguments (integers, enums or pointers), with one more that stays
// 0 so that a request without arguments still has an array.
template <class... Args>
struct RequestSlots {
  explicit RequestSlots(Args... args) : values{detail::ToSlot(args)..., 0} {}
  std::span<const intptr_t> Span() const { return {values, sizeof...(Args)}; }
  intptr_t values[sizeof...(Args) + 1];
};

// Argument i of a request as `T`, or T's zero when the caller passed fewer arguments.
template <class T>
T RequestArgument(const ComponentParameters& p, size_t i) {
  return detail::FromSlot<T>(p.Param(i));
}

// Calls `fn` with a request's arguments converted to `Args`. A block with fewer arguments than
// the request takes gives paramErr and `fn` is not called.
template <class... Args, class Fn>
[[nodiscard]] ComponentResult UnpackRequest(const ComponentParameters& p, Fn&& fn) {
  if (p.ParamCount() < sizeof...(Args)) return paramErr;
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return fn(detail::FromSlot<Args>(p.params[I])...);
  }
  (std::index_sequence_for<Args...>{});
}

}  // namespace media
