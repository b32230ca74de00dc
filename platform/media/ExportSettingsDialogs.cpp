/*
 * Builds the exporters' settings dialogs as plain descriptions of controls, has the program's
 * runner show them and writes the accepted values back into the caller's choices. Each dialog
 * function turns the choices into control values, sets a callback where value texts or enabling
 * depend on other values, calls Run, and touches the choices only after Run returned noErr. The
 * runner and the text source are shared state, set together through SetSettingsDialogServices
 * before a dialog can run. Controls are found again by their position in the list, so the order in
 * which they are added is part of each function's logic.
 */
#include "media/ExportSettingsDialogs.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "media/ExportImage.h"
#include "media/MovieExporter.h"
#include "media/Resources.h"
#include "resources/zut_Resources.h"

namespace media {

namespace {

// These values are the indexes passed to the string list, counted from 1. A new name in the middle
// would shift every later one to a different text, so the order here and in the list must change
// together.
enum : int16_t {
  kJpegTitle = 1,
  kPngTitle,
  kTiffTitle,
  kBmpTitle,
  kJpeg2000Title,
  kMovieTitle,
  kOk,
  kCancel,
  kQuality,
  kLeast,
  kLow,
  kMedium,
  kHigh,
  kBest,
  kLossless,
  kWordAndNumber,
  kProgressive,
  kCompression,
  kFaster,
  kSmaller,
  kInterlaced,
  kNone,
  kLzw,
  kDeflate,
  kPackBits,
  kDepth,
  kAsSource,
  kGreys,
  kColours,
  kCodec,
  kLimitDataRate,
  kKbitPerSecond,
  kFrameRate,
  kAsSourceRate,
  kFramesPerSecond,
  kKeyFrameEvery,
  kFrames,
  kVideoStandard,
  kPal,
  kNtsc,
  kWordAndCrf,
  kLevel,
};

struct Services {
  SettingsDialogRunner runner;
  SettingsDialogTexts texts;
};
// Built at the first call, so the services can be set during static initialisation without
// depending on the order of source files.
Services& TheServices() {
  static Services services;
  return services;
}

std::string Text(int16_t entry) { return GetSettingsDialogText(res::ExporterSettingsTexts, entry); }

// A list entry with its one %s or %d filled in; the entries are ours.
std::string Formatted(int16_t entry, const std::string& word, int number) {
  char out[300];
  std::snprintf(out, sizeof out, Text(entry).c_str(), word.c_str(), number);
  return out;
}
std::string FormattedNumber(int16_t entry, int number) {
  char out[300];
  std::snprintf(out, sizeof out, Text(entry).c_str(), number);
  return out;
}
std::string FormattedText(int16_t entry, const std::string& text) {
  char out[300];
  std::snprintf(out, sizeof out, Text(entry).c_str(), text.c_str());
  return out;
}

SettingsDialog NewDialog(int16_t title) {
  SettingsDialog d;
  d.title = Text(title);
  d.okText = Text(kOk);
  d.cancelText = Text(kCancel);
  return d;
}

SettingsControl Slider(int16_t label, int32_t minimum, int32_t maximum, int32_t value,
                       std::vector<std::string> words) {
  SettingsControl c;
  c.kind = SettingsControl::Kind::kSlider;
  c.label = Text(label);
  c.minimum = minimum;
  c.maximum = maximum;
  c.value = std::clamp(value, minimum, maximum);
  c.items = std::move(words);
  return c;
}
// Items count from 1, so item n is items[n - 1]. An item outside the list is moved to the nearest
// end.
SettingsControl Popup(int16_t label, std::vector<std::string> items, int32_t item) {
  SettingsControl c;
  c.kind = SettingsControl::Kind::kPopup;
  c.label = Text(label);
  c.minimum = 1;
  // Read before the items are moved away on the next line, after which the size would be lost.
  c.maximum = static_cast<int32_t>(items.size());
  c.items = std::move(items);
  // The inner max keeps the upper bound at 1 or more, as std::clamp requires a range that isn't
  // reversed, even for an empty list.
  c.value = std::clamp(item, 1, std::max(c.maximum, 1));
  return c;
}
SettingsControl Box(int16_t title, bool on) {
  SettingsControl c;
  c.kind = SettingsControl::Kind::kCheckBox;
  c.label = Text(title);
  c.minimum = 0;
  c.maximum = 1;
  c.value = on ? 1 : 0;
  return c;
}
// Carries no label of its own: it shares the line of the control before it, whose title introduces
// the number.
SettingsControl Number(int32_t minimum, int32_t maximum, int32_t value, int16_t unit) {
  SettingsControl c;
  c.kind = SettingsControl::Kind::kNumber;
  c.minimum = minimum;
  c.maximum = maximum;
  c.value = std::clamp(value, minimum, maximum);
  c.unit = Text(unit);
  c.besidePrevious = true;
  return c;
}

OSErr Run(SettingsDialog& d) {
  const SettingsDialogRunner& runner = TheServices().runner;
  if (!runner) return paramErr;
  // Run once before showing, so that value texts and enabling already fit the starting values.
  if (d.changed) d.changed(d);
  const OSErr err = runner(d);
  // Cancelling comes back here as an error, and the callers then return before writing to the
  // choices.
  if (err != noErr) return err;
  // Whatever the kit let through, the values stay in their ranges.
  for (SettingsControl& c : d.controls)
    if (c.kind != SettingsControl::Kind::kLabel)
      c.value = std::clamp(c.value, c.minimum, c.maximum);
  // The callers rely on this clamping, since they use popup and slider values directly as array
  // indexes.
  return noErr;
}

std::vector<std::string> QualityWords() {
  return {Text(kLeast), Text(kLow), Text(kMedium), Text(kHigh), Text(kBest)};
}
std::vector<std::string> StepWords() {
  std::vector<std::string> words = QualityWords();
  words.push_back(Text(kLossless));
  return words;
}
// The word of the nearest of the five marks of libjpeg's scale (0, 25, 50, 75, 100).
std::string JpegWord(int32_t q) {
  const std::vector<std::string> words = QualityWords();
  // Adding 12 rounds to the nearest mark: 62 gives 74 / 25 = 2, medium, while 63 gives 75 / 25 =
  // 3, high.
  return words[static_cast<size_t>(std::clamp((q + 12) / 25, 0, 4))];
}

// --- graphics

OSErr RunJpeg(GraphicsExportChoices* c) {
  SettingsDialog d = NewDialog(kJpegTitle);
  d.controls.push_back(Slider(kQuality, 0, 100, JpegQualityOf(c->quality), QualityWords()));
  d.controls.push_back(Box(kProgressive, c->options.jpegProgressive));
  // Position 0 is the quality slider because it was added first; the reads after Run use the same
  // positions.
  d.changed = [](SettingsDialog& dialog) {
    SettingsControl& q = dialog.controls[0];
    q.valueText = Formatted(kWordAndNumber, JpegWord(q.value), q.value);
  };
  const OSErr err = Run(d);
  if (err != noErr) return err;
  c->quality = CodecQualityOfJpeg(d.controls[0].value);
  c->options.jpegProgressive = d.controls[1].value != 0;
  return noErr;
}

OSErr RunPng(GraphicsExportChoices* c) {
  SettingsDialog d = NewDialog(kPngTitle);
  d.controls.push_back(
      Slider(kCompression, 0, 9, c->options.pngLevel, {Text(kFaster), Text(kSmaller)}));
  d.controls.push_back(Box(kInterlaced, c->options.pngInterlaced));
  d.changed = [](SettingsDialog& dialog) {
    SettingsControl& level = dialog.controls[0];
    level.valueText = FormattedNumber(kLevel, level.value);
  };
  const OSErr err = Run(d);
  if (err != noErr) return err;
  c->options.pngLevel = d.controls[0].value;
  c->options.pngInterlaced = d.controls[1].value != 0;
  return noErr;
}

OSErr RunTiff(GraphicsExportChoices* c) {
  struct Scheme {
    uint16_t compression;
    int16_t name;
  };
  static constexpr Scheme kSchemes[] = {{kTiffCompressionNone, kNone},
                                        {kTiffCompressionLzw, kLzw},
                                        {kTiffCompressionDeflate, kDeflate},
                                        {kTiffCompressionPackBits, kPackBits}};
  // Offered schemes and names grow in step, so popup item n stands for offered[n - 1]. If LZW
  // isn't available, for example, item 2 is Deflate.
  std::vector<uint16_t> offered;
  std::vector<std::string> names;
  // Stays at the first offered scheme when the current compression isn't among those available.
  int32_t chosen = 1;
  for (const Scheme& s : kSchemes) {
    if (!TiffCompressionAvailable(s.compression)) continue;
    offered.push_back(s.compression);
    names.push_back(Text(s.name));
    if (s.compression == c->options.tiffCompression) chosen = static_cast<int32_t>(offered.size());
  }
  if (offered.empty()) return paramErr;
  SettingsDialog d = NewDialog(kTiffTitle);
  d.controls.push_back(Popup(kCompression, names, chosen));
  const OSErr err = Run(d);
  if (err != noErr) return err;
  c->options.tiffCompression = offered[static_cast<size_t>(d.controls[0].value - 1)];
  return noErr;
}

OSErr RunBmp(GraphicsExportChoices* c) {
  // Parallel to the popup's items below. Accepting writes one of these three depths, so a depth of
  // 8 shows as greys and comes back as 40, and one of 16 shows as colours and comes back as 24.
  static constexpr int32_t kDepths[] = {0, 40, 24};
  int32_t chosen = 1;
  switch (ExportColourForDepth(c->depth)) {
    case ExportColour::kGrey:
      chosen = 2;
      break;
    case ExportColour::kColour:
      chosen = 3;
      break;
    case ExportColour::kAsSource:
      break;
  }
  SettingsDialog d = NewDialog(kBmpTitle);
  d.controls.push_back(Popup(kDepth, {Text(kAsSource), Text(kGreys), Text(kColours)}, chosen));
  const OSErr err = Run(d);
  if (err != noErr) return err;
  c->depth = kDepths[d.controls[0].value - 1];
  return noErr;
}

OSErr RunJpeg2000(GraphicsExportChoices* c) {
  SettingsDialog d = NewDialog(kJpeg2000Title);
  d.controls.push_back(Slider(kQuality, 0, 5, QualityStepOf(c->quality), StepWords()));
  d.changed = [](SettingsDialog& dialog) {
    SettingsControl& q = dialog.controls[0];
    // The callback can see a value before Run has clamped it, so the index is limited here as
    // well.
    q.valueText = StepWords()[static_cast<size_t>(std::clamp(q.value, 0, 5))];
  };
  const OSErr err = Run(d);
  if (err != noErr) return err;
  c->quality = kQualitySteps[d.controls[0].value];
  return noErr;
}

// --- movies

constexpr FourCC kDV = MakeFourCC("dvc!");
constexpr double kFrameRates[] = {1, 5, 10, 12, 15, 24, 25, 29.97, 30, 50, 60};

std::string RateText(double rate) {
  char out[32];
  std::snprintf(out, sizeof out, "%.2f", rate);
  std::string t = out;
  // 15.00 reads 15, 29.97 stays.
  while (!t.empty() && t.back() == '0') t.pop_back();
  // Stripping zeros stops at the point, which protects those of the whole number: 30.00 becomes
  // "30." and then "30", not "3".
  if (!t.empty() && t.back() == '.') t.pop_back();
  return t;
}

OSErr RunDV(MovieExportChoices* c) {
  SettingsDialog d = NewDialog(kMovieTitle);
  d.controls.push_back(Popup(kVideoStandard, {Text(kPal), Text(kNtsc)}, c->dvStandard ? 2 : 1));
  const OSErr err = Run(d);
  if (err != noErr) return err;
  // Any nonzero standard is shown as NTSC and stored as 1 on acceptance.
  c->dvStandard = d.controls[0].value == 2 ? 1 : 0;
  return noErr;
}

// Besides the codec, the dialog settles two exclusive ways of controlling size: a constant
// quality, or a data rate limit. The callback greys out whichever isn't in force.
OSErr RunMovie(MovieExportChoices* c) {
  if (c->codecs.empty()) return paramErr;
  // Positions of the controls in the dialog. They must follow the order of the push_back calls
  // below, as both the callback and the reading at the end use them.
  enum { kCodecAt, kQualityAt, kLimitAt, kRateAt, kFrameRateAt, kKeyAt, kKeyCountAt };
  std::vector<std::string> codecNames;
  // A codec type that isn't in the list leaves the first codec selected.
  int32_t codec = 1;
  for (size_t i = 0; i < c->codecs.size(); ++i) {
    codecNames.push_back(MovieCodecName(c->codecs[i]));
    if (c->codecs[i] == c->codecType) codec = static_cast<int32_t>(i + 1);
  }
  // Frame rates: the source's first, then the usual ones, and one kept from earlier settings.
  std::vector<Fixed> rates{0};
  // Kept in step with the rates: item n of the popup is rates[n - 1], and item 1 is 0, the
  // source's own rate.
  std::vector<std::string> rateNames{
      c->sourceFrameRate > 0 ? FormattedText(kAsSourceRate, RateText(c->sourceFrameRate))
                             : Text(kAsSource)};
  for (double r : kFrameRates) {
    // Rounded to 16.16 fixed point: 29.97 * 65536 = 1964113.92 becomes 1964114. The search below
    // compares exactly, so a rate stored from this list finds its item again.
    rates.push_back(static_cast<Fixed>(std::lround(r * 65536.0)));
    rateNames.push_back(FormattedText(kFramesPerSecond, RateText(r)));
  }
  auto rateAt = std::find(rates.begin(), rates.end(), c->frameRate);
  // A positive rate outside the usual ones gets an item of its own at the end, so that accepting
  // the dialog unchanged keeps it. A negative one falls back to the source's rate.
  if (rateAt == rates.end() && c->frameRate > 0) {
    rates.push_back(c->frameRate);
    rateNames.push_back(FormattedText(kFramesPerSecond, RateText(FixedToFloat(c->frameRate))));
    rateAt = rates.end() - 1;
  }
  const int32_t rateItem =
      rateAt == rates.end() ? 1 : static_cast<int32_t>(rateAt - rates.begin()) + 1;

  SettingsDialog d = NewDialog(kMovieTitle);
  d.controls.push_back(Popup(kCodec, codecNames, codec));
  d.controls.push_back(Slider(kQuality, 0, 5, QualityStepOf(c->quality), StepWords()));
  d.controls.push_back(Box(kLimitDataRate, c->dataRate > 0));
  // Bytes per second to kilobits: 250000 * 8 / 1000 = 2000. Rates under 125 would give 0, which is
  // below the field's minimum, so they show as 1. Without a limit, 2000 is the number proposed.
  const int32_t kbits = c->dataRate > 0 ? std::max(1, c->dataRate * 8 / 1000) : 2000;
  d.controls.push_back(Number(1, 1000000, kbits, kKbitPerSecond));
  d.controls.push_back(Popup(kFrameRate, rateNames, rateItem));
  d.controls.push_back(Box(kKeyFrameEvery, c->keyFrameRate > 0));
  d.controls.push_back(Number(1, 10000, c->keyFrameRate > 0 ? c->keyFrameRate : 30, kFrames));
  const std::vector<FourCC> codecs = c->codecs;
  // Copied into a local array so that the callback holds its own values and not a pointer into the
  // choices.
  int crf[6];
  std::copy(std::begin(c->crf), std::end(c->crf), crf);
  d.changed = [codecs, crf](SettingsDialog& dialog) {
    std::vector<SettingsControl>& k = dialog.controls;
    const FourCC codecType = codecs[static_cast<size_t>(k[kCodecAt].value - 1)];
    const bool limited = k[kLimitAt].value != 0;
    // Frames of these codecs are all key frames.
    const bool intraOnly = codecType == kMotionJPEGCodecType || codecType == kProRes422CodecType;
    const int32_t step = std::clamp(k[kQualityAt].value, 0, 5);
    const std::string word = StepWords()[static_cast<size_t>(step)];
    // Only H.264 has a rate factor to show; for the other codecs the word stands alone.
    k[kQualityAt].valueText =
        codecType == kH264CodecType ? Formatted(kWordAndCrf, word, crf[step]) : word;
    k[kQualityAt].enabled = !limited;
    k[kRateAt].enabled = limited;
    k[kKeyAt].enabled = !intraOnly;
    // The count needs both a codec with key frames to space out and the ticked box.
    k[kKeyCountAt].enabled = !intraOnly && k[kKeyAt].value != 0;
  };
  const OSErr err = Run(d);
  if (err != noErr) return err;
  const std::vector<SettingsControl>& k = d.controls;
  c->codecType = codecs[static_cast<size_t>(k[kCodecAt].value - 1)];
  c->quality = kQualitySteps[k[kQualityAt].value];
  // The reverse of the conversion above: 2000 * 1000 / 8 = 250000 bytes per second. The field's
  // maximum of 1000000 keeps the product within 32 bits.
  c->dataRate = k[kLimitAt].value != 0 ? k[kRateAt].value * 1000 / 8 : 0;
  c->frameRate = rates[static_cast<size_t>(k[kFrameRateAt].value - 1)];
  // The enabled flag is the callback's work: for an intra-only codec the box may still be ticked,
  // but it is disabled, and the interval is stored as 0.
  c->keyFrameRate = k[kKeyAt].value != 0 && k[kKeyAt].enabled ? k[kKeyCountAt].value : 0;
  return noErr;
}

}  // namespace

void SetSettingsDialogServices(SettingsDialogRunner runner, SettingsDialogTexts texts) {
  TheServices() = Services{std::move(runner), std::move(texts)};
}

bool HasSettingsDialogRunner() { return static_cast<bool>(TheServices().runner); }

std::string GetSettingsDialogText(int16_t listId, int16_t index) {
  const SettingsDialogTexts& texts = TheServices().texts;
  std::string t = texts ? texts(listId, index) : std::string();
  // An empty answer from the program's texts counts as missing, so a gap in a translation falls
  // back to the built-in list.
  return t.empty() ? GetIndString(listId, index) : t;
}

// Takes the last step not above the quality, which relies on kQualitySteps ascending. A quality
// between normal and high gives step 2, and one below the lowest step gives 0.
int32_t QualityStepOf(CodecQ quality) {
  int32_t step = 0;
  for (int32_t i = 0; i < 6; ++i)
    if (quality >= kQualitySteps[i]) step = i;
  return step;
}

std::string MovieCodecName(FourCC codecType) {
  if (codecType == kH264CodecType) return "H.264";
  if (codecType == kMPEG4VideoCodecType) return "MPEG-4 Video";
  if (codecType == kMotionJPEGCodecType) return "Motion JPEG";
  if (codecType == kProRes422CodecType) return "Apple ProRes 422";
  if (codecType == kH263CodecType) return "H.263";
  if (codecType == kDVCodecType) return "DV";
  return {};
}

OSErr RunGraphicsExportSettingsDialog(GraphicsExportChoices* choices) {
  if (choices == nullptr) return paramErr;
  switch (choices->format) {
    case ImageFileFormat::kJpeg:
      return RunJpeg(choices);
    case ImageFileFormat::kPng:
      return RunPng(choices);
    case ImageFileFormat::kTiff:
      return RunTiff(choices);
    case ImageFileFormat::kBmp:
      return RunBmp(choices);
    case ImageFileFormat::kJpeg2000:
      return RunJpeg2000(choices);
  }
  // Reached for a format that has no dialog here.
  return paramErr;
}

OSErr RunMovieExportSettingsDialog(MovieExportChoices* choices) {
  if (choices == nullptr) return paramErr;
  return choices->subType == kDV ? RunDV(choices) : RunMovie(choices);
}

}  // namespace media
