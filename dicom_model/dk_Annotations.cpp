/*
 * Lays out and draws the texts that stack in the four corners of an image, and keeps the function
 * that fills a new set. A drawing pass puts the sequence on the frame, hands each annotation its
 * sequence, parser and frame number, then walks the list once, measuring, cutting, placing and
 * drawing as it goes. One cursor per corner moves by the height of each text placed, so list order
 * is stacking order. Measuring and drawing go to the current port, which the caller must have set
 * beforehand.
 */
#include "dicom_model/dk_Annotations.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <utility>

#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceSavers.h"
#include "media/InkRecorder.h"
#include "media/QuickDraw.h"
#include "media/ScopeExit.h"

namespace {

// A local static is built at the first call, so a builder can be installed even while other files'
// globals are still being initialised.
dk_AnnotationSetBuilder& Builder() {
  static dk_AnnotationSetBuilder builder;
  return builder;
}

bool IsBottom(media::FourCC corner) {
  return corner == kCornerBottomLeft || corner == kCornerBottomRight;
}

// Layout is summed in 32 bits but points and rectangles hold 16: a value out of range stops at the
// limit, so 40000 becomes 32767 instead of wrapping to a negative coordinate.
int16_t Clamp16(int32_t v) { return static_cast<int16_t>(std::clamp<int32_t>(v, -32768, 32767)); }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Annotations

int16_t BaseAnnotation::CurrentTextSize() const {
  if (printFlag != 0) return printTextSize;
  return smallText != 0 ? smallTextSize : normalTextSize;
}

dk_RGBColor BaseAnnotation::InkColour() const {
  return printFlag != 0 ? dk_RGBColor{0, 0, 0} : color;
}

dk_RGBColor BaseAnnotation::ShadowColour() const {
  return printFlag != 0 ? dk_RGBColor{0xFFFF, 0xFFFF, 0xFFFF} : dk_RGBColor{0, 0, 0};
}

void BaseAnnotation::ApplyTextSettings() const {
  // Any other number leaves the port's font as it is; the size is set in all cases.
  if (fontNumber == 1 || fontNumber == 2) {
    media::TextFont(media::applFont);
  } else if (fontNumber == 3) {
    media::TextFont(media::systemFont);
  }
  media::TextSize(CurrentTextSize());
}

// Measures with whatever font and size the port has now, so ApplyTextSettings must come first for
// the annotation's own. The height comes from the font alone and is the same for short and long
// texts.
AnnotationTextSize BaseAnnotation::MeasureText(const std::string& text) const {
  if (text.empty()) return {};
  media::FontInfo fi;
  media::GetFontInfo(&fi);
  return {Clamp16(fi.ascent + fi.descent), Clamp16(media::UTF8Width(text))};
}

ImageAnnotation::ImageAnnotation() { color = dk_RGBColor{0xFFFF, 0xFFFF, 0x0000}; }

// Top corners grow downwards and bottom corners upwards. With image.bottom 500, penHeight 2, 30
// pixels stacked before it and a text 15 high, a bottom text starts at 500 - 2 - 30 - 15 = 453.
// Without a corner the image's own top left is the answer.
media::Point ImageAnnotation::GetOrigin(const media::Rect& image, const AnnotationManager& set) {
  const media::FourCC corner = GetPosition();
  const int32_t above = set.StackedHeightBefore(this, corner);
  const int32_t height = GetTextSize().height;
  switch (corner) {
    case kCornerTopLeft:
      return {Clamp16(image.top + penHeight + above), Clamp16(image.left + penWidth)};
    case kCornerTopRight:
      return {Clamp16(image.top + penHeight + above),
              Clamp16(image.right - penWidth - GetTextSize().width)};
    case kCornerBottomLeft:
      return {Clamp16(image.bottom - penHeight - above - height), Clamp16(image.left + penWidth)};
    case kCornerBottomRight:
      return {Clamp16(image.bottom - penHeight - above - height),
              Clamp16(image.right - penWidth - GetTextSize().width)};
    default:
      return {image.top, image.left};
  }
}

media::Rect ImageAnnotation::GetBounds(const media::Rect& image, const AnnotationManager& set) {
  const AnnotationTextSize size = GetTextSize();
  if (size.width <= 0 || size.height <= 0) return {};
  const media::Point origin = GetOrigin(image, set);
  return {origin.v, origin.h, Clamp16(origin.v + size.height), Clamp16(origin.h + size.width)};
}

// ---------------------------------------------------------------------------------------------
// The set

AnnotationManager::~AnnotationManager() { Clear(); }

// Adding A, then B, to a bottom corner leaves the list as B, A. The pass puts B at the lower edge
// and A above it, so the corner still reads A, B. A colour given to the set earlier is not passed
// on to an annotation added later.
void AnnotationManager::AddAnnotation(ImageAnnotation* annotation) {
  if (annotation == nullptr) return;
  annotation->sequence = sequence_;
  if (IsBottom(annotation->GetPosition())) {
    list_.emplace_front(annotation);
  } else {
    list_.emplace_back(annotation);
  }
}

// The ruler is one of the list's entries, so its pointer must go with them. Sequence and colour
// stay.
void AnnotationManager::Clear() {
  ruler_ = nullptr;
  list_.clear();
}

void AnnotationManager::SetSequence(dk_SequenceBase* sequence) {
  if (sequence == sequence_) return;
  sequence_ = sequence;
  for (auto& a : list_) a->sequence = sequence;
}

void AnnotationManager::SetColor(const dk_RGBColor& color) {
  color_ = color;
  colorSet_ = 1;
  for (auto& a : list_) a->SetColor(color);
}

// A size of zero or less keeps the former print size, and so does leaving print mode.
void AnnotationManager::SetPrintMode(bool printing, int16_t textSize) {
  for (auto& a : list_) {
    a->printFlag = printing ? 1 : 0;
    if (printing && textSize > 0) a->printTextSize = textSize;
  }
}

// Relies on the enabled flags, which Draw rewrites at each pass. For an annotation that is not in
// the list the loop runs to the end and gives the height of the whole corner.
int16_t AnnotationManager::StackedHeightBefore(const ImageAnnotation* annotation,
                                               media::FourCC corner) const {
  int32_t sum = 0;
  for (const auto& a : list_) {
    if (a.get() == annotation) break;
    if (a->enabled != 0 && a->GetPosition() == corner) sum += a->GetTextSize().height;
  }
  return Clamp16(sum);
}

std::vector<media::Rect> AnnotationManager::RulerAreas(const media::Rect& image, int32_t frame) {
  std::vector<media::Rect> areas;
  const int32_t width = image.right - image.left;
  const int32_t height = image.bottom - image.top;
  if (showRuler == 0 || ruler_ == nullptr || sequence_ == nullptr || width <= 32 || height <= 32)
    return areas;
  // Must stand before SetCurrentFrame, so that the frame noted is the caller's.
  dk_CurrentFrameSaver keep(sequence_);
  if (frame > 0) (void)sequence_->SetCurrentFrame(frame);  // out of range: the current one stays
  dk_ImageSource* source = sequence_->GetCurrentImageSource();
  media::ComponentInstance dataSet = source != nullptr ? source->GetParser() : nullptr;
  if (dataSet == nullptr) return areas;
  // The same limit as in Draw, so no area is reported for a ruler that a pass would disable.
  const bool tiny = width <= 128 || height <= 128;
  if (tiny && ruler_->showWhenNoFit == 0) return areas;
  ruler_->sequence = sequence_;
  ruler_->dataSet = dataSet;
  ruler_->frame = frame;
  ruler_->AddKeepOutAreas(image, &areas);
  return areas;
}

void AnnotationManager::Draw(const media::Rect& image, int32_t frame, media::Region* drawn) {
  const int32_t width = image.right - image.left;
  const int32_t height = image.bottom - image.top;
  if (width <= 0 || height <= 0 || list_.empty() || sequence_ == nullptr) return;
  if (width <= 32 || height <= 32) return;
  dk_CurrentFrameSaver keep(sequence_);
  if (frame > 0) (void)sequence_->SetCurrentFrame(frame);  // out of range: the current one stays
  dk_ImageSource* source = sequence_->GetCurrentImageSource();
  media::ComponentInstance dataSet = source != nullptr ? source->GetParser() : nullptr;
  if (dataSet == nullptr) return;
  // Created before the first text is drawn and kept until the function returns, so that it spans
  // the whole pass.
  std::optional<media::InkRecorder> ink;
  if (drawn != nullptr) ink.emplace(media::GetQDPort(), drawn);

  const bool small = width <= 256 || height <= 256;
  const bool tiny = width <= 128 || height <= 128;
  // Each corner gets half the image less a margin, which keeps facing corners apart: 512 pixels
  // give 256 - 18 = 238, and 200 pixels give 100 - 12 = 88.
  const int32_t maxH = height / 2 - (small ? 12 : 18);
  const int32_t maxW = width / 2 - (small ? 12 : 18);
  for (auto& a : list_) {
    a->sequence = sequence_;
    a->dataSet = dataSet;
    a->frame = frame;
    // Set afresh for each pass, so a value given from outside does not outlast the next one.
    a->enabled = tiny && a->showWhenNoFit == 0 ? 0 : 1;
  }
  // A text is measured to be placed, then drawn: it is read from the data set once.
  // Numbered across all sets, so that an annotation handed from one set to another never
  // meets its old number again.
  static std::atomic<uint32_t> passes{0};
  // Zero means that no pass is running, so it is skipped when the counter wraps.
  uint32_t pass = ++passes;
  while (pass == 0) pass = ++passes;
  for (auto& a : list_) a->drawPass = pass;
  const auto passEnd = media::MakeScopeExit([this] {
    for (auto& a : list_) a->drawPass = 0;
  });
  const int32_t m = tiny ? 1 : 2;
  // {v, h} of the next text of each corner.
  int32_t topLeft[2] = {image.top + m - 3, image.left + m + 1};
  int32_t topRight[2] = {image.top + m - 3, image.right - m};
  // The bottom cursors hold the lower edge of the next row, the top cursors its upper edge.
  int32_t bottomLeft[2] = {image.bottom - m - 2, image.left + m + 1};
  int32_t bottomRight[2] = {image.bottom - m - 2, image.right - m};
  // A corner text keeps to its share of the image and clear of the ruler's scales: one that is
  // too wide is cut rather than left out, so that no line (the patient's name and ID above
  // all) goes missing from a cell.
  std::vector<media::Rect> keepOut;
  // Asked before the walk, because texts may come before the ruler in the list and must already
  // keep clear of it.
  if (showText != 0 && showRuler != 0 && ruler_ != nullptr && ruler_->enabled != 0)
    ruler_->AddKeepOutAreas(image, &keepOut);
  constexpr int32_t kGap = 3;
  for (auto& a : list_) {
    if (a->enabled == 0) continue;
    const bool isRuler = a.get() == ruler_;
    if (isRuler ? showRuler == 0 : showText == 0) continue;
    AnnotationTextSize size = a->GetTextSize();
    const media::FourCC corner = a->GetPosition();
    int32_t* cursor = nullptr;
    switch (corner) {
      case kCornerTopLeft:
        cursor = topLeft;
        break;
      case kCornerTopRight:
        cursor = topRight;
        break;
      case kCornerBottomLeft:
        cursor = bottomLeft;
        break;
      case kCornerBottomRight:
        cursor = bottomRight;
        break;
      default:
        break;
    }
    const bool right = corner == kCornerTopRight || corner == kCornerBottomRight;
    // The row's left and right ends: a left corner's texts start at the cursor, a right
    // corner's end there.
    int32_t lo = 0, hi = 0;
    if (cursor != nullptr) {
      // With maxW 238, a left row starting at 3 spans 3 to 240 and a right row ending at 510 spans
      // 273 to 510: 237 pixels of room either way.
      lo = right ? cursor[1] - (maxW - 1) : cursor[1];
      hi = right ? cursor[1] : cursor[1] + maxW - 1;
    }
    if (a->keepInQuarter != 0) {
      // A text skipped here or below leaves its cursor alone, so the next one of the corner takes
      // the row.
      if (!(size.height < maxH)) continue;
      if (cursor != nullptr) {
        const int32_t rowTop = IsBottom(corner) ? cursor[0] - size.height : cursor[0];
        const int32_t rowBottom = rowTop + size.height;
        for (const media::Rect& k : keepOut) {
          // Only an area that overlaps both this row's height and its remaining span matters;
          // touching edges do not count. The span may already have been narrowed by an earlier
          // area.
          if (k.top >= rowBottom || k.bottom <= rowTop || k.left >= hi || k.right <= lo) continue;
          // An area starting at 200 ends a left row at 197.
          if (!right && k.left > lo) hi = k.left - kGap;
          if (right) {
            // An area that ends inside the row pushes the left end: one ending at 300 makes lo
            // 303.
            if (k.right < hi) {
              lo = std::max(lo, k.right + kGap);
            } else {
              hi = k.left - kGap;  // the row moves left of what covers its end
            }
          }
        }
      }
      const int32_t room = cursor != nullptr ? hi - lo : maxW - 1;
      if (size.width > room) {
        // FitWidth changes what the annotation shows, so it is measured again before placing; a
        // text still too wide, or cut to nothing, is left out.
        if (room <= 0 || !a->FitWidth(room)) continue;
        size = a->GetTextSize();
        if (size.width > room || size.width <= 0) continue;
      }
    } else if (right) {
      hi = cursor[1];
    }
    // An annotation of no corner is handed the whole image.
    media::Rect r = image;
    switch (corner) {
      case kCornerTopLeft:
        r = {Clamp16(topLeft[0]), Clamp16(topLeft[1]), Clamp16(topLeft[0] + size.height),
             Clamp16(topLeft[1] + size.width)};
        topLeft[0] += size.height;
        break;
      case kCornerTopRight:
        // Ends at hi rather than at the cursor, since the ruler may have moved this row to the
        // left. The cursor keeps its own edge, so the next row starts from the full width again.
        r = {Clamp16(topRight[0]), Clamp16(hi - size.width), Clamp16(topRight[0] + size.height),
             Clamp16(hi)};
        topRight[0] += size.height;
        break;
      case kCornerBottomLeft:
        r = {Clamp16(bottomLeft[0] - size.height), Clamp16(bottomLeft[1]), Clamp16(bottomLeft[0]),
             Clamp16(bottomLeft[1] + size.width)};
        bottomLeft[0] -= size.height;
        break;
      case kCornerBottomRight:
        r = {Clamp16(bottomRight[0] - size.height), Clamp16(hi - size.width),
             Clamp16(bottomRight[0]), Clamp16(hi)};
        bottomRight[0] -= size.height;
        break;
      default:
        break;
    }
    a->Draw(r);
  }
}

// ---------------------------------------------------------------------------------------------
// The builder

void SetAnnotationSetBuilder(dk_AnnotationSetBuilder builder) { Builder() = std::move(builder); }

bool HasAnnotationSetBuilder() { return static_cast<bool>(Builder()); }

// Nothing is cleared first: the builder adds to whatever the manager already holds.
void BuildAnnotationSet(media::FourCC modality, AnnotationManager& manager) {
  if (Builder()) Builder()(modality, manager);
}
