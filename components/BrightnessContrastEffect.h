#pragma once
// The brightness and contrast effect's lookup tables and its per-format rendering.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/MediaTypes.h"

namespace dicom {

// Brightness b and contrast c, each -100..100: a shift of b % of the range, then a tangent slope
// pivoting on the middle of the range (a threshold at c = 100).
std::array<uint8_t, 256> BrightnessContrastTable8(int32_t brightness, int32_t contrast);
// 65536 entries indexed by and holding big-endian 16-bit values (the stored bytes of a sample
// index the stored bytes of its result).
std::vector<uint16_t> BrightnessContrastTable16(int32_t brightness, int32_t contrast);
// The same within the sample range [rangeLow, rangeHigh] of samples that hold fewer than 16
// significant bits: brightness ±100 moves the image by that whole range, contrast pivots on its
// middle, and no result leaves it. The full range gives the table above.
std::vector<uint16_t> BrightnessContrastTable16(int32_t brightness, int32_t contrast,
                                                uint16_t rangeLow, uint16_t rangeHigh);
// The same values as plain numbers: out[s] (65536 entries) is what sample s becomes. Every
// entry below *first is out[0] and every entry above *last is out[65535].
void BrightnessContrastSamples16(int32_t brightness, int32_t contrast, uint16_t rangeLow,
                                 uint16_t rangeHigh, uint16_t* out, int32_t* first, int32_t* last);
// The same adjustment worked out sample by sample, for a drag that adjusts a frame at every
// step: `count` big-endian samples from `src` into big-endian `dst`, each what
// BrightnessContrastSamples16 makes of it.
struct BrightnessContrastRow {
  int32_t contrast = 0;
  int32_t low = 0;    // the range
  int32_t span = 0;   // its width less one
  int32_t start = 0;  // a sample's offset into the range before clamping: sample + start
  float slope = 0;
  float offset = 0;
  float top = 0;  // offsets past this take the range's top
};
BrightnessContrastRow PrepareBrightnessContrastRow(int32_t brightness, int32_t contrast,
                                                   uint16_t rangeLow, uint16_t rangeHigh);
void AdjustSamples16(const BrightnessContrastRow& row, const uint8_t* src, uint8_t* dst,
                     int32_t count);

// Renders `height` rows by the pair of formats: 32 → 32 (alpha copied), 8 → 32 (through the
// 8-bit colour table `clut`, 256 × {r, g, b} 16-bit, alpha 255), 40 → 40 (8-bit grey holding
// 255 minus the grey), 'b16g' → 'b16g' (within the sample range), 'b48r' → 'b48r'. Other pairs
// draw nothing and answer 0.
[[nodiscard]] media::OSErr RenderBrightnessContrast(int32_t brightness, int32_t contrast,
                                                    media::FourCC srcFormat, const uint8_t* src,
                                                    size_t srcRowBytes, const uint16_t* clut,
                                                    media::FourCC dstFormat, uint8_t* dst,
                                                    size_t dstRowBytes, uint32_t width,
                                                    uint32_t height, uint16_t rangeLow = 0,
                                                    uint16_t rangeHigh = 65535);

// The effect component: type 'imdc', subtype 'BrCn', manufacturer 'Ost ', standing on the media
// layer's generic effect. Parameters 'bryt' 1 and 'cntr' 1 of the effect description (big-endian
// 32-bit, default 0), and the sample range of 16-bit grey 'rnlo' 1 and 'rnhi' 1 (default 0 and
// 65535). Besides the effect requests it answers the codec information (0x000), the
// parameter description as an atom container (0x01c, after asking the generic effect) and in its
// resource form (0x01b). Registration answers 0 or -3003.
[[nodiscard]] media::OSErr RegisterBrightnessContrast();
// Removes every registered copy; validInstancesExist when one still has open instances (that
// copy stays registered).
[[nodiscard]] media::OSErr UnregisterBrightnessContrast();
constexpr media::FourCC kBrightnessContrastSubtype = media::MakeFourCC("BrCn");
constexpr media::FourCC kRangeLowAtom = media::MakeFourCC("rnlo");
constexpr media::FourCC kRangeHighAtom = media::MakeFourCC("rnhi");
// 8-bit grey through the standard grey table (index 0 white).
constexpr media::FourCC kGrey8Format = 40;

}  // namespace dicom
