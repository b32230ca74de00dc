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

enum : int16_t {
  kImageCodecEffectSetupSelect = 0x0300,
  kImageCodecEffectBeginSelect = 0x0301,
  kImageCodecEffectRenderFrameSelect = 0x0302,
  kImageCodecEffectConvertEffectSourceToFormatSelect = 0x0303,
  kImageCodecEffectCancelSelect = 0x0304,
  kImageCodecEffectGetSpeedSelect = 0x0305,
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

[[nodiscard]] ComponentResult ImageCodecEffectSetup(ComponentInstance ci,
                                                    CodecDecompressParams* params);
[[nodiscard]] ComponentResult ImageCodecEffectBegin(ComponentInstance ci,
                                                    CodecDecompressParams* params,
                                                    EffectsFrameParams* frame);
[[nodiscard]] ComponentResult ImageCodecEffectRenderFrame(ComponentInstance ci,
                                                          EffectsFrameParams* frame);
// Converts the source to the pixel format of requested->cType (a pixel format code) at
// requested's width and height.
[[nodiscard]] ComponentResult ImageCodecEffectConvertEffectSourceToFormat(
    ComponentInstance ci, EffectSource* source, ImageDescriptionHandle requested);

// For an effect's open request: the generic effect as delegate with `self` as target.
[[nodiscard]] OSErr OpenGenericEffectDelegate(ComponentInstance self, ComponentInstance* delegate);

// Reads a big-endian 32-bit value of atom (type, id) at the container's top level; false when
// the atom is missing or shorter than 4 bytes.
bool ReadEffectLong(QTAtomContainer container, FourCC type, int32_t id, int32_t* value);

// Runs a one-source effect over a world's pixels into a port: the effect description gets a
// 'src ' atom naming "srcA", the world's pixels become data source 'srcA', and one frame is
// decompressed (averaging, mode ditherCopy) with the effect of the description's 'what' type.
[[nodiscard]] OSErr RunEffectOnWorld(QTAtomContainer effectDescription, GWorldPtr source,
                                     CGrafPtr dest);

}  // namespace media
