#pragma once
// Two shapes drawn as a label next to a point: the text comment, a free text placed on the
// frame, and the pixel-value probe, which shows the coordinates and the value of the pixel
// under its point and follows the mouse while it is dragged. Neither has handles.

#include <cstdint>
#include <string>

#include "documents/zut_QTViewerDoc.h"
#include "measure/DicomMeasurement.h"

class zut_FrameGrid;

namespace measure {

// What the text comment and the pixel value share: a point of the image and the label next to
// it, placed and dragged inside the image.
class TextBaseMeasurement : public DicomMeasurement {
 public:
  ImageRect GetBounds() const override { return ImageRect{}; }
  bool HasDescription() const override { return false; }
  // The value text at its anchor: {anchor.v - height, anchor.h, anchor.v, anchor.h + width}.
  ViewRect GetViewBounds(GeometricTransDoc* transform) override;
  int32_t CursorForPoint(media::Point point, GeometricTransDoc* transform) override;
  void SetPoint(media::Point point, GeometricTransDoc* transform) override;
  void DragPart(media::Point point, GeometricTransDoc* transform) override;
  void FinishDrag(media::Point point, GeometricTransDoc* transform) override {
    DragPart(point, transform);
  }

  ImagePoint position;
  ViewPoint lastView;  // where the current drag last was

 protected:
  // The probe reads its pixel wherever its point lands; the comment has nothing to read.
  virtual void PositionChanged() {}
  // Placing and dragging are ignored (the probe without a grid to read).
  virtual bool CanMove() const { return true; }
  void CopyTextBaseFields(TextBaseMeasurement* to) const;
};

class TextMeasurement : public TextBaseMeasurement {
 public:
  TextMeasurement();

  uint32_t GetKind() const override { return kKindText; }
  std::unique_ptr<BaseMeasurement> Clone() const override;
  const char* GetTypeName() const override { return "TextComment"; }
  char GetLabelPrefix() const override { return 'T'; }
  MeasurementToolImage GetToolImage() const override { return MeasurementToolImage::kText; }
  bool IsEmpty() const override { return text_.empty(); }
  bool GetExportLine(std::string* /*line*/) override { return false; }

  // Keeps at most the first 255 bytes, cut between characters.
  void SetText(const std::string& text);
  const std::string& GetText() const { return text_; }

  std::unique_ptr<media::Region> BuildOutlineRegion(GeometricTransDoc* transform) override;
  int32_t FindPart(media::Point point, GeometricTransDoc* transform) override;
  void Draw(const media::Rect& rect, GeometricTransDoc* transform, bool drawLabel) override;
  std::string GetLabelText() override;
  std::string GetValueText(GeometricTransDoc* transform) override { return text_; }
  ViewPoint GetLabelOrigin(GeometricTransDoc* transform) override;

 private:
  std::string text_;
};

class EyeDropMeasurement : public TextBaseMeasurement {
 public:
  // The grid whose current frame is read while the probe is placed and dragged (may be null).
  explicit EyeDropMeasurement(zut_FrameGrid* grid);

  uint32_t GetKind() const override { return kKindPixelValue; }
  std::unique_ptr<BaseMeasurement> Clone() const override;
  const char* GetTypeName() const override { return "PixelValue"; }
  char GetLabelPrefix() const override { return 'E'; }
  MeasurementToolImage GetToolImage() const override { return MeasurementToolImage::kPixelValue; }
  bool IsEmpty() const override { return empty != 0; }
  bool GetExportLine(std::string* line) override {
    line->clear();
    return true;
  }

  std::unique_ptr<media::Region> BuildOutlineRegion(GeometricTransDoc* transform) override;
  int32_t FindPart(media::Point point, GeometricTransDoc* transform) override;
  // The drag, then the grid is let go.
  void FinishDrag(media::Point point, GeometricTransDoc* transform) override;
  void Draw(const media::Rect& rect, GeometricTransDoc* transform, bool drawLabel) override;
  std::string GetLabelText() override;
  std::string GetValueText(GeometricTransDoc* transform) override;
  ViewPoint GetLabelOrigin(GeometricTransDoc* transform) override;
  // A probe shared by all frames reads the pixel under it from the document of the frame it is
  // shown on, as each frame has its own pixels; a probe of one frame keeps what it read there.
  void ReadSharedPixel(zut_QTViewerDoc* viewer);

  zut_FrameGrid* samplingGrid = nullptr;  // not owned; set while the probe is dragged
  PixelValueRecord pixel;
  uint8_t grey = 0;  // a DICOM greyscale frame: the stored value is shown
  uint8_t empty = 0;

 protected:
  void PositionChanged() override;
  bool CanMove() const override { return samplingGrid != nullptr; }

 private:
  // The value alone, as the list shows it after the probe's name.
  std::string FormatValue() const;
};

}  // namespace measure
