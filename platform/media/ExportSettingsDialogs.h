#pragma once
// The exporters' own settings dialogs: what the graphics exporters' request-settings call and
// the movie exporters' user-dialog request show. The layer says which controls a dialog holds,
// what they start at and what the choices mean; the program's dialog kit shows them with its
// controls, and the texts come from the program's string list 1226 in the interface language.
// Both are handed to the layer once (SetSettingsDialogServices); until then no exporter offers a
// dialog.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "media/Fixed.h"
#include "media/ImageCodec.h"
#include "media/ImageFileEncoders.h"
#include "media/MediaTypes.h"

namespace media {

// One control of a settings dialog, in the order the dialog shows them, one under the other.
struct SettingsControl {
  enum class Kind { kLabel, kSlider, kPopup, kCheckBox, kNumber };
  Kind kind = Kind::kLabel;
  // The text before a slider, popup or number field; a check box's title; a label's text.
  std::string label;
  // A popup's items; the words spread evenly under a slider's track (first at its minimum,
  // last at its maximum).
  std::vector<std::string> items;
  int32_t minimum = 0;
  int32_t maximum = 0;
  // The slider's position, the popup's item (from 1), the box (0 or 1), the field's number.
  int32_t value = 0;
  // Beside a slider: what its position stands for.
  std::string valueText;
  // After a number field.
  std::string unit;
  bool enabled = true;
  // On the same line as the control before it (a number field after its check box).
  bool besidePrevious = false;
};

struct SettingsDialog {
  std::string title;
  std::string okText;
  std::string cancelText;
  std::vector<SettingsControl> controls;
  // Run after the person changed a control (its new value is in place): brings the others'
  // enabling and value texts up to date.
  std::function<void(SettingsDialog&)> changed;
};

// Shows the dialog modally: noErr when accepted (the controls hold the chosen values; a
// number field's value lies in its range), userCanceledErr when cancelled.
using SettingsDialogRunner = std::function<OSErr(SettingsDialog&)>;
// Entry `index` of string list `listId` in the interface language.
using SettingsDialogTexts = std::function<std::string(int16_t listId, int16_t index)>;
// Empty functions take the services away again (texts then come from the English list).
void SetSettingsDialogServices(SettingsDialogRunner runner, SettingsDialogTexts texts);
bool HasSettingsDialogRunner();
// An entry of a list through the texts given, else the English entry.
std::string GetSettingsDialogText(int16_t listId, int16_t index);

// What a graphics exporter's dialog shows and changes.
struct GraphicsExportChoices {
  ImageFileFormat format = ImageFileFormat::kPng;
  int32_t depth = 0;  // 0 as the source; 40 greys; 24 colours
  CodecQ quality = codecNormalQuality;
  ImageFileOptions options;
};
// JPEG: quality on libjpeg's 0..100 scale (a slider with the usual words) and progressive;
// PNG: compression level and interlacing; TIFF: compression (none, LZW, Deflate, PackBits);
// BMP: depth; JPEG 2000: quality. noErr with the choices changed, userCanceledErr (unchanged)
// or paramErr without a dialog kit.
[[nodiscard]] OSErr RunGraphicsExportSettingsDialog(GraphicsExportChoices* choices);

// What a movie exporter's dialog shows and changes.
struct MovieExportChoices {
  FourCC subType = 0;          // 'VfW ', 'MooV', 'mpg4', '3gpp', 'dvc!'
  std::vector<FourCC> codecs;  // what the format and this build can write, in menu order
  FourCC codecType = 0;
  CodecQ quality = codecNormalQuality;
  int32_t dataRate = 0;        // bytes per second; 0: the quality decides
  Fixed frameRate = 0;         // 0: the source's own
  int32_t keyFrameRate = 0;    // frames between key frames; 0: the encoder's own choice
  uint8_t dvStandard = 0;      // 0 PAL, otherwise NTSC
  double sourceFrameRate = 0;  // frames per second of the source movie; 0 unknown
  // H.264's constant rate factor at each of the six quality steps (least .. lossless).
  int crf[6] = {0, 0, 0, 0, 0, 0};
};
// DV: the video standard; the others: codec, quality (constant quality, or a data rate
// limit), frame rate (the source's by default) and key-frame interval.
[[nodiscard]] OSErr RunMovieExportSettingsDialog(MovieExportChoices* choices);

// The six quality steps of the movie dialog and the JPEG 2000 dialog, least to lossless.
constexpr CodecQ kQualitySteps[6] = {codecMinQuality,  codecLowQuality, codecNormalQuality,
                                     codecHighQuality, codecMaxQuality, codecLosslessQuality};
// The step a codec quality falls in.
int32_t QualityStepOf(CodecQ quality);

// Names of the movie codecs as the dialogs and the settings texts show them; empty for an
// unknown codec type.
std::string MovieCodecName(FourCC codecType);

}  // namespace media
