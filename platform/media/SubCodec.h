#pragma once
// Shared frame of the built-in codecs that stand on the base decompressor: open the base as
// delegate, answer their own requests, delegate the rest.

#include "media/BaseDecompressor.h"
#include "media/Components.h"

namespace media::detail {

// A codec answers its own requests as the methods of ImageCodecRequests.
struct SubCodecState : ImageCodecRequests {
  ComponentInstance self = nullptr;
  ComponentInstance delegate = nullptr;
  // The band requests every codec on the base answers itself.
  virtual bool Implements(int16_t what) const {
    return what == kImageCodecInitializeSelect || what == kImageCodecPreflightSelect ||
           what == kImageCodecBeginBandSelect || what == kImageCodecDrawBandSelect ||
           what == kImageCodecEndBandSelect;
  }
  virtual int32_t Version() const { return 0x00010000; }
};

template <class State>
[[nodiscard]] ComponentResult SubCodecEntry(const ComponentParameters& params, void* storage) {
  auto* s = static_cast<SubCodecState*>(storage);
  switch (params.what) {
    case kComponentOpenSelect: {
      auto self = RequestArgument<ComponentInstance>(params, 0);
      auto* state = new State;
      state->self = self;
      // Cannot fail while opening.
      (void)SetComponentInstanceStorage(self, static_cast<SubCodecState*>(state));
      return OpenBaseDecompressorDelegate(self, &state->delegate);
    }
    case kComponentCloseSelect:
      if (s != nullptr) {
        if (s->delegate != nullptr) (void)CloseComponent(s->delegate);  // closed even on error
        delete s;
      }
      return noErr;
    case kComponentVersionSelect:
      return s != nullptr ? s->Version() : 0x00010000;
    case kComponentCanDoSelect: {
      const auto what = RequestArgument<int16_t>(params, 0);
      if (what >= kComponentVersionSelect && what <= kComponentOpenSelect) return 1;
      if (s != nullptr && s->Implements(what)) return 1;
      return s != nullptr && s->delegate != nullptr &&
                     ComponentFunctionImplemented(s->delegate, what)
                 ? 1
                 : 0;
    }
    default:
      break;
  }
  if (s == nullptr) return paramErr;
  if (s->Implements(params.what)) return DispatchImageCodecRequest(*static_cast<State*>(s), params);
  if (s->delegate == nullptr) return badComponentSelector;
  return DelegateComponentCall(params, s->delegate);
}

}  // namespace media::detail
