#pragma once
// Effects: image decompressors whose "compressed data" is an effect description (an atom
// container: 'what' = the effect type, 'src ' atoms naming the sequence's data sources in
// order, plus the effect's own parameter atoms) and whose pixels come from data sources of the
// decompression sequence.
//
// The generic effect ('imdc'/'geff') serves as the base of an effect component, as the base
// decompressor serves a codec: the effect opens it as delegate and makes itself the target.
// For a frame the generic effect then sends its target
//   pre-decompress:  EffectSetup(params): the effect writes the source pixel formats it wants,
//                    best first, into params->capabilities->wantedDestinationPixelTypes;
//   band-decompress: EffectBegin(params, frameParams), EffectRenderFrame(frameParams).
// The effect draws straight into params->dstPixMap at params->dstRect (the source's image
// rectangle through the matrix). frameParams->source[i] is the i-th named source; an effect may
// ask the generic effect to convert one to another format (EffectConvertEffectSourceToFormat),
// after which the source points at converted pixels. Opened alone, the generic effect draws its
// first source into the destination: it converts the source to the destination's format.

#include <cstdint>

#include "media/AtomContainer.h"
#include "media/Components.h"
#include "media/ImageCodec.h"

namespace media {

constexpr FourCC kGenericEffectType = MakeFourCC("geff");
constexpr FourCC kEffectSourceAtomType = MakeFourCC("src ");
constexpr FourCC kEffectWhatAtomType = MakeFourCC("what");

// Request numbers of an effect, beyond those of a codec.
enum : int16_t {
#define IMAGE_CODEC_EFFECT_REQUEST MEDIA_REQUEST_CONSTANT
#include "media/Effects.def"
};

constexpr int kMaxEffectSources = 4;

struct EffectSource {
  OSType sourceType = 0;                         // the data source's name, 'srcA'
  ImageDescriptionHandle description = nullptr;  // not owned
  Ptr data = nullptr;                            // first pixel
  int64_t rowBytes = 0;
  OSType pixelFormat = 0;   // of the pixels at data
  int32_t changedSeed = 0;  // the source key: changes when the source's data was set again
  bool converted = false;   // data points at pixels the generic effect converted
};

struct EffectsFrameParams {
  ICMFrameTimeRecord frameTime;
  int32_t effectDuration = 0;
  bool doAsync = false;
  int32_t sourceCount = 0;
  EffectSource* source[kMaxEffectSources] = {};
  // The effect description of this frame (the decompress request's data).
  const void* effectData = nullptr;
  int64_t effectDataSize = 0;
};

[[nodiscard]] ComponentResult GenericEffectEntry(const ComponentParameters& params, void* storage);

// Client calls: one per request of media/Effects.def, its arguments in order.
#define IMAGE_CODEC_EFFECT_REQUEST MEDIA_REQUEST_CALL
#include "media/Effects.def"

// The effect requests as an effect answers them (its codec requests are ImageCodecRequests').
class ImageCodecEffectRequests {
 public:
  virtual ~ImageCodecEffectRequests() = default;
#define IMAGE_CODEC_EFFECT_REQUEST MEDIA_REQUEST_METHOD
#include "media/Effects.def"
};

// A request by number, unpacked into the method of its row that `component` (the component's own
// class) declares; badComponentSelector for a row the class leaves alone, whatever the block
// holds, and for a number that is none of the kind's requests.
template <class Component>
[[nodiscard]] ComponentResult DispatchImageCodecEffectRequest(Component& component,
                                                              const ComponentParameters& params) {
  using Interface = ImageCodecEffectRequests;
  switch (params.what) {
#define IMAGE_CODEC_EFFECT_REQUEST MEDIA_REQUEST_CASE
#include "media/Effects.def"
    default:
      return badComponentSelector;
  }
}
// For an effect's open request: the generic effect as delegate with `self` as target.
[[nodiscard]] OSErr OpenGenericEffectDelegate(ComponentInstance self, ComponentInstance* delegate);

// Reads a big-endian 32-bit value of atom (type, id) at the container's top level; false when
// the atom is missing or shorter than 4 bytes.
bool ReadEffectLong(QTAtomContainer container, FourCC type, int32_t id, int32_t* value);

}  // namespace media
