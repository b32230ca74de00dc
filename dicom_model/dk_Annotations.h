#pragma once
// The texts and marks drawn over every frame of a sequence (patient and study lines, the frame
// counter, window values, orientation letters, the scale ruler) and the set that lays them out
// in the four corners of an image. The set and the interface of its members belong to the
// object model, which owns them with the sequence's view state; the annotations that read the
// data set and draw are the measurement tools' (measure/), which install the builder of a new
// set at start-up.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/zut_InterfaceMetrics.h"
#include "media/Components.h"
#include "media/Geometry.h"
#include "media/MediaTypes.h"
#include "media/Region.h"

class AnnotationManager;
class dk_SequenceBase;

struct dk_RGBColor {
  uint16_t red = 0, green = 0, blue = 0;
  friend bool operator==(const dk_RGBColor&, const dk_RGBColor&) = default;
};

// Corners of the image an annotation stacks in.
constexpr media::FourCC kCornerNone = 0;
constexpr media::FourCC kCornerTopLeft = 'tpTL';
constexpr media::FourCC kCornerTopRight = 'tpTR';
constexpr media::FourCC kCornerBottomLeft = 'tpBL';
constexpr media::FourCC kCornerBottomRight = 'tpBR';

constexpr media::FourCC kAnnotationKind = 'anot';

// Height and width of a text in pixels.
struct AnnotationTextSize {
  int16_t height = 0;
  int16_t width = 0;
};

class BaseAnnotation {
 public:
  BaseAnnotation() = default;
  virtual ~BaseAnnotation() = default;
  BaseAnnotation(const BaseAnnotation&) = delete;
  BaseAnnotation& operator=(const BaseAnnotation&) = delete;

  virtual media::FourCC GetKind() const { return kAnnotationKind; }
  virtual void SetColor(const dk_RGBColor& c) { color = c; }
  // Ascent plus descent and the width of the text in the current text settings; {0, 0} for an
  // empty text. Needs a current port.
  virtual AnnotationTextSize MeasureText(const std::string& text) const;

  // The print size while printing, else the small or the normal size.
  int16_t CurrentTextSize() const;
  // The letters' colour and their shadow's. A printed page is white around the image, where
  // the screen's light letters on a black shadow would hardly be seen: printed letters are
  // black on a white shadow.
  dk_RGBColor InkColour() const;
  dk_RGBColor ShadowColour() const;
  // Font and size of the current port as the annotation's settings say.
  void ApplyTextSettings() const;

  uint8_t enabled = 1;  // takes part in the current drawing pass
  uint8_t printFlag = 0;
  uint8_t smallText = 0;
  dk_RGBColor color;
  int16_t fontNumber = 3;  // 1 and 2 the application font, 3 the system font, else unchanged
  int16_t textStyle = 3;
  int16_t normalTextSize = gAnnotationTextSize;
  int16_t penHeight = 2;
  int16_t penWidth = 2;
  int16_t smallTextSize = 8;
  int16_t printTextSize = 8;
};

class ImageAnnotation : public BaseAnnotation {
 public:
  // Yellow, the default annotation colour; whoever builds a set gives it the user's.
  ImageAnnotation();

  virtual media::FourCC GetPosition() const { return kCornerNone; }
  // The rectangle the annotation would take when placed alone under (top corners) or above
  // (bottom corners) the enabled annotations before it in the same corner of the set.
  virtual media::Rect GetBounds(const media::Rect& image, const AnnotationManager& set);
  virtual media::Point GetOrigin(const media::Rect& image, const AnnotationManager& set);
  virtual AnnotationTextSize GetTextSize() { return {}; }
  virtual void Draw(const media::Rect& /*rect*/) {}
  // Cuts what the current drawing pass shows to at most `width` pixels, ending it with an
  // ellipsis; false when the annotation cannot be cut, and is then left out where it does not
  // fit.
  virtual bool FitWidth(int32_t /*width*/) { return false; }
  // Adds the parts of the image rectangle this annotation draws in that the corner texts keep
  // clear of.
  virtual void AddKeepOutAreas(const media::Rect& /*image*/, std::vector<media::Rect>* /*areas*/) {}

  uint8_t keepInQuarter = 1;  // drawn only when smaller than the corner's share of the image
  uint8_t showWhenNoFit = 1;  // drawn even on an image of 128 pixels or less either way
  dk_SequenceBase* sequence = nullptr;         // not owned
  media::ComponentInstance dataSet = nullptr;  // the parser of the frame drawn; not owned
  int32_t frame = 0;                           // 1-based frame drawn
  // Non-zero while a set's drawing pass runs, a different number for each pass: nothing an
  // annotation reads changes until the pass ends, so what it read once in the pass stands.
  uint32_t drawPass = 0;
};

class AnnotationManager {
 public:
  AnnotationManager() = default;
  virtual ~AnnotationManager();
  AnnotationManager(const AnnotationManager&) = delete;
  AnnotationManager& operator=(const AnnotationManager&) = delete;

  // Takes the annotation; null is ignored. Bottom annotations go to the head of the list, the
  // others to its tail, so that every corner reads, top to bottom, in the order of adding.
  void AddAnnotation(ImageAnnotation* annotation);
  void Clear();
  // Nothing happens when the sequence already is the set's.
  void SetSequence(dk_SequenceBase* sequence);
  dk_SequenceBase* GetSequence() const { return sequence_; }
  // Every annotation's colour.
  void SetColor(const dk_RGBColor& color);
  // The colour last set (black before any); the annotations keep theirs until one is set.
  const dk_RGBColor& GetColor() const { return color_; }
  bool HasColor() const { return colorSet_ != 0; }
  // Print flag and print text size of every annotation.
  void SetPrintMode(bool printing, int16_t textSize);

  // One drawing pass over a 1-based frame of the set's sequence in the current port; `image`
  // is the image's rectangle there. The sequence's current frame is left as it was.
  // `drawn`, when given, gains every pixel the pass changed.
  void Draw(const media::Rect& image, int32_t frame, media::Region* drawn = nullptr);
  // The parts of `image` that the ruler takes in a pass over the frame (none while it is
  // hidden), for what is drawn under it to keep clear of. The port's text settings change.
  std::vector<media::Rect> RulerAreas(const media::Rect& image, int32_t frame);

  // The ruler: one of the set's annotations, drawn only while the ruler is shown.
  void SetRuler(ImageAnnotation* ruler) { ruler_ = ruler; }
  ImageAnnotation* GetRuler() const { return ruler_; }
  int32_t Count() const { return static_cast<int32_t>(list_.size()); }
  ImageAnnotation* At(int32_t index) const { return list_[static_cast<size_t>(index)].get(); }
  // The first enabled annotations of the corner before `annotation` in the list, stacked.
  int16_t StackedHeightBefore(const ImageAnnotation* annotation, media::FourCC corner) const;

  uint8_t showText = 1;
  uint8_t showRuler = 1;

 private:
  // Bottom-corner entries go in at the front, so that the last one read is stacked lowest.
  std::deque<std::unique_ptr<ImageAnnotation>> list_;
  dk_SequenceBase* sequence_ = nullptr;
  ImageAnnotation* ruler_ = nullptr;
  dk_RGBColor color_;
  uint8_t colorSet_ = 0;
};

// Fills a new annotation set for a modality; installed once at start-up (and by tests). Without
// one a new set stays empty.
using dk_AnnotationSetBuilder = std::function<void(media::FourCC modality, AnnotationManager&)>;
void SetAnnotationSetBuilder(dk_AnnotationSetBuilder builder);
bool HasAnnotationSetBuilder();
void BuildAnnotationSet(media::FourCC modality, AnnotationManager& manager);
