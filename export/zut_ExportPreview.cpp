/*
 * Draws one frame of a sequence into a new small offscreen for the crop page. The work is done on
 * a clone of the sequence, shown through a temporary viewer document, so choosing the frame does
 * not change the caller's current frame. The size of the picture and the place of the frame in it
 * are settled first; then the surroundings, the frame and the overlays are painted in that order,
 * each over the last. The caller receives the offscreen only when the frame itself was drawn.
 */
#include "export/zut_ExportPreview.h"

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameComposition.h"
#include "documents/zut_QTViewerDoc.h"
#include "imaging/zut_DrawingHelpers.h"
#include "media/QuickDraw.h"
#include "media/Region.h"

namespace {

using media::OSErr;
using media::Rect;

constexpr int16_t kPreviewSide = 256;
constexpr int16_t kDitherCopy = 64;

// True when the frame leaves no part of the picture free, in which case no surroundings need
// painting.
bool Covers(const Rect& a, const Rect& p) {
  return a.top <= p.top && a.left <= p.left && a.bottom >= p.bottom && a.right >= p.right;
}

// A size fitted into P when larger, else centred in it.
Rect PlaceIn(const Rect& p, int16_t height, int16_t width) {
  Rect r = media::MakeRect(0, 0, height, width);
  if (height > p.bottom - p.top || width > p.right - p.left) {
    Rect fitted;
    ScaleRectToFit(p, r, &fitted, true, nullptr);
    return fitted;
  }
  CenterRectInRect(p, &r);
  return r;
}

OSErr Render(int32_t frame, dk_SequenceBase* sequence, std::unique_ptr<COffscreen>* out,
             double backingScale) {
  if (!sequence || !out) return media::paramErr;
  std::unique_ptr<dk_DicomBaseElem> copy = sequence->Clone();
  auto* clone = dynamic_cast<dk_SequenceBase*>(copy.get());
  if (!clone) return media::paramErr;
  // The frames must exist before the range check below, which relies on their count. A frame
  // number out of range leaves the clone at its current frame.
  if (clone->GetFrameCount() <= 0) clone->BuildFrameArray();
  // Answers the frame count only.
  if (frame >= 1 && frame <= clone->GetFrameCount()) (void)clone->SetCurrentFrame(frame);
  SequenceViewState* state = clone->GetViewState();
  // Declared after the clone and therefore destroyed before it, so the document does not outlive
  // the sequence it shows.
  zut_QTViewerDoc doc;
  doc.SetPrefs(gPrefs);
  OSErr err = doc.SetSequence(clone);
  if (err == media::noErr) err = doc.ReloadCurrentFrame();
  if (err != media::noErr) return err;
  const int16_t aspectH = static_cast<int16_t>(doc.GetAspectHeight());
  const int16_t aspectW = static_cast<int16_t>(doc.GetAspectWidth());
  if (aspectH <= 0 || aspectW <= 0) return media::paramErr;

  dk_FrameSize size;
  Rect p = clone->GetDisplaySize(&size) == media::noErr && size.height > 0 && size.width > 0
               ? media::MakeRect(0, 0, size.height, size.width)
               : media::MakeRect(0, 0, aspectH, aspectW);
  // Only the height and width of the fitted rectangle are kept. The picture starts again at (0,
  // 0), because these sizes also become those of the offscreen.
  if (p.bottom > kPreviewSide || p.right > kPreviewSide) {
    Rect fitted;
    ScaleRectToFit(media::MakeRect(0, 0, kPreviewSide, kPreviewSide), p, &fitted, false, nullptr);
    p = media::MakeRect(0, 0, static_cast<int16_t>(fitted.bottom - fitted.top),
                        static_cast<int16_t>(fitted.right - fitted.left));
  }
  const Rect a = PlaceIn(p, aspectH, aspectW);

  std::unique_ptr<COffscreen> picture;
  err = NewScreenOffscreen(&picture, media::k32ARGBPixelFormat, p.right, p.bottom, backingScale);
  if (err != media::noErr) return err;
  media::GWorldPtr world = picture->GetGWorld();
  {
    media::GWorldSaver saver(world);
    media::RGBColor fore, back;
    media::GetForeColor(&fore);
    media::GetBackColor(&back);
    if (!Covers(a, p)) {
      media::RgnHandle places = media::NewRgn();
      media::RgnHandle one = media::NewRgn();
      if (places && one) {
        // The frames may differ in size, so the place of each is added to one region, which is
        // painted once. A frame whose size cannot be had is left out.
        for (int32_t i = 1; i <= clone->GetFrameCount(); ++i) {
          dk_FrameInfo* f = clone->GetFrameInfo(i);
          dk_FrameSize s;
          if (!f || f->GetAspectCorrectedSize(&s, true) != media::noErr) continue;
          const Rect place = PlaceIn(p, s.height, s.width);
          media::RectRgn(one, &place);
          media::UnionRgn(places, one, places);
        }
        const media::RGBColor dark{0x3F3F, 0x3F3F, 0x3F3F};
        media::RGBForeColor(&dark);
        media::PaintRgn(places);
      }
      // Either allocation can fail alone, so each region is checked separately; the grey places
      // are then missing but the picture is still made.
      if (places) media::DisposeRgn(places);
      if (one) media::DisposeRgn(one);
      // The rings grow outward so that the frame does not paint over them: for a frame at (10, 10,
      // 100, 100) the black one is at (9, 9, 101, 101) and the grey one at (8, 8, 102, 102).
      Rect ring = a;
      media::InsetRect(&ring, -1, -1);
      media::ForeColor(media::blackColor);
      media::FrameRect(&ring);
      media::InsetRect(&ring, -1, -1);
      const media::RGBColor mid{0x8080, 0x8080, 0x8080};
      media::RGBForeColor(&mid);
      media::FrameRect(&ring);
    }
    // Put back before the frame is drawn, since QuickDraw tints copied pixels with the current
    // foreground and background colours.
    media::RGBForeColor(&fore);
    media::RGBBackColor(&back);
  }
  err = doc.DrawIntoGWorld(world, nullptr, &a, kDitherCopy, nullptr);
  if (err != media::noErr) return err;

  Rect bounds;
  if (doc.GetImageBounds(&bounds) == media::noErr) {
    FrameRenderRequest request;
    request.prefs = gPrefs;
    request.sequence = clone;
    request.frame = clone->GetCurrentFrame();
    request.destination = world;
    request.shapeDataSource = &doc;
    request.imageRect = bounds;
    request.annotationRect = a;
    request.transformImageRect = bounds;
    request.drawingRect = a;
    // Each layer follows the view's own switches. Without a view state none is drawn.
    request.drawOverlays = state && state->showDicomOverlays;
    request.drawShapes = state && state->showMeasurements && clone->HasFrameShapes();
    request.drawAnnotationText = state && state->annotations && state->showDemographics;
    request.drawRuler = state && state->annotations && state->showScale;
    (void)RenderFrameWithOverlays(request);  // the frame is drawn either way
  }
  *out = std::move(picture);
  return media::noErr;
}

}  // namespace

OSErr RenderExportPreview(int32_t frame, dk_SequenceBase* sequence,
                          std::unique_ptr<COffscreen>* out, double backingScale) {
  OSErr err = Render(frame, sequence, out, backingScale);
  // One place records a failure from whichever step of Render it came, and the code is passed on
  // unchanged.
  if (err != media::noErr) RecordLastError(err, "zut_Export", 0);
  return err;
}
