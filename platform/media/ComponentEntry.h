#pragma once
// The part of a component's entry that every component shares: Open makes the instance's state
// and keeps it as the instance's storage, Close releases it, Version and CanDo answer from a
// small description. The component's own entry handles every other request.

#include <cstdint>
#include <memory>
#include <new>

#include "media/Components.h"

namespace media {

template <typename State>
struct ComponentEntryTraits {
  int32_t version = 0;
  OSErr noMemory = memFullErr;  // Open's answer when the state cannot be made
  // Once the state exists and is the instance's storage; a non-zero answer is Open's own (the
  // state stays until Close, which the component manager still sends).
  OSErr (*opened)(State* s) = nullptr;
  // Before the state goes: closes delegates, releases references.
  void (*closing)(State* s) = nullptr;
  // Whether the component takes a request other than Open, Close, CanDo and Version; `s` is
  // null before Open.
  bool (*canDo)(const State* s, int16_t what) = nullptr;
};

// Answers Open, Close, CanDo and Version and sets `*handled`; leaves other requests alone. The
// state needs a `self` member, set to the instance at Open.
template <typename State>
[[nodiscard]] ComponentResult StandardComponentRequest(const ComponentEntryTraits<State>& traits,
                                                       const ComponentParameters& params,
                                                       void* storage, bool* handled) {
  *handled = true;
  auto* s = static_cast<State*>(storage);
  switch (params.what) {
    case kComponentOpenSelect: {
      if (params.ParamCount() < 1) return paramErr;
      std::unique_ptr<State> made(new (std::nothrow) State);
      if (made == nullptr) return traits.noMemory;
      made->self = RequestArgument<ComponentInstance>(params, 0);
      if (OSErr err = SetComponentInstanceStorage(made->self, made.get()); err != noErr) return err;
      State* state = made.release();
      return traits.opened != nullptr ? traits.opened(state) : noErr;
    }
    case kComponentCloseSelect: {
      if (s == nullptr) return noErr;
      const std::unique_ptr<State> owned(s);
      if (traits.closing != nullptr) traits.closing(s);
      (void)SetComponentInstanceStorage(s->self, nullptr);  // cannot fail while closing
      return noErr;
    }
    case kComponentCanDoSelect: {
      const auto what = RequestArgument<int16_t>(params, 0);
      if (what >= kComponentVersionSelect && what <= kComponentOpenSelect) return 1;
      return traits.canDo != nullptr && traits.canDo(s, what) ? 1 : 0;
    }
    case kComponentVersionSelect:
      return static_cast<ComponentResult>(traits.version);
    default:
      *handled = false;
      return noErr;
  }
}

}  // namespace media
