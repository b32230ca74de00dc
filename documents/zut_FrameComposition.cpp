#include "documents/zut_FrameComposition.h"

#include "app/dk_Preferences.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/GeometricTransDoc.h"
#include "imaging/zut_FrameOrientation.h"
#include "imaging/zut_ImageSource.h"
#include "imaging/zut_QTOverlays.h"
#include "imaging/zut_QTUtils.h"
#include "media/Fixed.h"
#include "media/QuickDraw.h"
#include "media/ScopeExit.h"

namespace {

using media::OSErr;
using media::Rect;

constexpr int32_t kDicomSourceKind = 2;

void DrawOverlays(const FrameRenderRequest& r, dk_FrameInfo* f) {
  auto* source = dynamic_cast<zut_ImageSource*>(f->imageSource);
  if (!source || source->GetKind() != kDicomSourceKind || f->frameNumber <= 0) return;
  media::GWorldSaver port(r.destination);
  media::DrawStateSaver drawState;  // made with the destination current
  media::ClipRect(&r.drawingRect);
  const FrameOrientation o = FrameOrientation::Of(f->display);
  if (o.rotation != 0 || o.flipHorizontal || o.flipVertical) {
    // The planes are turned like the frame and placed by the transform the shapes use.
    GenericTransDoc transform(r.imageRect, r.transformImageRect, r.drawingRect, &f->display);
    const OverlayPlacement placement = PlacementThrough(&transform, f->display);
    // A frame it cannot draw stays blank.
    (void)DrawSourceFrame(source, f->frameNumber, r.destination, &r.drawingRect, nullptr, 0,
                          r.prefs, &placement);
    return;
  }
  // Where the whole image would lie, so that its drawn part meets the drawing rectangle.
  Rect whole = r.imageRect;
  media::MapRect(&whole, &r.transformImageRect, &r.drawingRect);
  // A frame it cannot draw stays blank.
  (void)DrawSourceFrame(source, f->frameNumber, r.destination, &whole, nullptr, 0, r.prefs);
}

void DrawShapes(const FrameRenderRequest& r, dk_FrameInfo* f) {
  if (f->shapes.Count() <= 0) return;
  media::GWorldSaver port(r.destination);
  media::DrawStateSaver drawState;  // made with the destination current
  GenericTransDoc transform(r.imageRect, r.transformImageRect, r.drawingRect, &f->display);
  f->shapes.SetDataSource(r.shapeDataSource);
  f->shapes.Draw(r.drawingRect, &transform);
  f->shapes.SetDataSource(nullptr);
}

void DrawAnnotations(const FrameRenderRequest& r) {
  SequenceViewState* state = r.sequence->GetViewState();
  AnnotationManager* set = state ? state->annotations.get() : nullptr;
  if (!set) return;
  // The frame's zoom stands for the scale given while the frame's texts are laid out: the
  // ruler's length and the zoom named in a corner are the scale of the image they stand over.
  dk_FrameInfo* zoomed = r.drawnZoom > 0 ? r.sequence->GetFrameInfo(r.frame) : nullptr;
  const media::Fixed keptZoom = zoomed != nullptr ? zoomed->display.zoom : 0;
  if (zoomed != nullptr) zoomed->display.zoom = media::X2Fix(r.drawnZoom);
  const auto restoreZoom = media::MakeScopeExit([&] {
    if (zoomed != nullptr) zoomed->display.zoom = keptZoom;
  });
  media::GWorldSaver port(r.destination);
  media::DrawStateSaver drawState;  // made with the destination current
  const bool colour = GetGWorldPixelFormat(r.destination) == media::k32ARGBPixelFormat;
  if (!colour) set->SetColor(dk_RGBColor{0xFFFF, 0xFFFF, 0xFFFF});
  const uint8_t text = set->showText, ruler = set->showRuler;
  set->showText = r.drawAnnotationText;
  set->showRuler = r.drawRuler;
  media::ClipRect(&r.drawingRect);
  set->Draw(r.annotationRect, r.frame);
  set->showText = text;
  set->showRuler = ruler;
  if (!colour && r.prefs != nullptr && r.prefs->HasRecord()) {
    const PrefsColor& c = r.prefs->Record().demographicsColor;
    set->SetColor(dk_RGBColor{c.red, c.green, c.blue});
  }
}

}  // namespace

OSErr RenderFrameWithOverlays(const FrameRenderRequest& r) {
  if (!r.sequence || !r.destination || r.frame < 1 || media::EmptyRect(&r.imageRect) ||
      media::EmptyRect(&r.annotationRect) || media::EmptyRect(&r.transformImageRect) ||
      media::EmptyRect(&r.drawingRect))
    return media::paramErr;
  dk_FrameInfo* f = r.sequence->GetFrameInfo(r.frame);
  if (r.drawOverlays && f && r.sequence->IsDicom()) DrawOverlays(r, f);
  if (r.drawShapes && f) DrawShapes(r, f);
  if (r.drawAnnotationText || r.drawRuler) DrawAnnotations(r);
  return media::noErr;
}
