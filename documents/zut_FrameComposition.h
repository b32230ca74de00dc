#pragma once
// A frame's DICOM overlay planes, measurement shapes and annotations drawn over a frame image
// that is already in a world: for exported and printed frames and the localiser.

#include <cstdint>

#include "media/GWorld.h"
#include "media/Geometry.h"

class dk_SequenceBase;
class zut_Prefs;
class zut_QTViewerDoc;

struct FrameRenderRequest {
  // The overlay planes' colours and the annotation colour (not owned; null: the defaults).
  const zut_Prefs* prefs = nullptr;
  dk_SequenceBase* sequence = nullptr;
  int32_t frame = 0;  // from 1
  media::GWorldPtr destination = nullptr;
  zut_QTViewerDoc* shapeDataSource = nullptr;  // for the shapes' value labels
  media::Rect imageRect;                       // the whole image, in its own orientation
  media::Rect annotationRect;                  // where the annotation set is laid out
  media::Rect transformImageRect;  // the drawn part of the image, in its own orientation
  media::Rect drawingRect;         // where that part lies in the destination
  uint8_t drawOverlays = 0;
  uint8_t drawShapes = 0;
  uint8_t drawAnnotationText = 0;
  uint8_t drawRuler = 0;
  // Units of the destination per image pixel, when the frame is drawn at another scale than
  // the window shows it at (an exported movie frame); the texts and the ruler are laid out for
  // it. 0: the frame's own zoom.
  double drawnZoom = 0;
};

// paramErr without a sequence or destination, for a frame below 1 or an empty rectangle.
// Otherwise noErr: a layer that cannot be drawn is left out.
[[nodiscard]] media::OSErr RenderFrameWithOverlays(const FrameRenderRequest& request);
