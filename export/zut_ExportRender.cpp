/*
 * Renders the current frame of a viewer document with the export settings and writes it through a
 * graphics exporter. The settings and the view state are first reduced to flags; the flags then
 * decide what is reset on the document's sequence, how the frame is reloaded and what is drawn
 * over it. ComputeGeometry relates the displayed frame, the crop, the output and the stored image,
 * and the pixels are copied to another offscreen only when size, crop or format demand it. Two
 * further functions convert a crop between the image's orientation and the display, using the same
 * centring.
 */
#include "export/zut_ExportRender.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameComposition.h"
#include "documents/zut_QTViewerDoc.h"
#include "imaging/zut_FrameOrientation.h"
#include "imaging/zut_GWorldBuilders.h"
#include "imaging/zut_ImageSource.h"
#include "imaging/zut_QTDrawing.h"
#include "media/CopyBits.h"
#include "media/Fixed.h"
#include "media/GraphicsExporter.h"
#include "media/Owners.h"
#include "media/QuickDraw.h"
#include "media/UserData.h"

namespace {

using media::OSErr;
using media::Rect;

constexpr int16_t kDitherCopy = 64;
// The kind decides which set-input call WriteGraphicsExportFile makes and which field of the input
// it reads: pixels for the pointer kind, object for the other three. WriteWorld uses the pointer
// kind.
constexpr media::FourCC kInputImporter = media::MakeFourCC("GRIP");
constexpr media::FourCC kInputWorld = media::MakeFourCC("GWLD");
constexpr media::FourCC kInputPointer = media::MakeFourCC("PTR ");
constexpr media::FourCC kInputPixMap = media::MakeFourCC("PXMP");
constexpr const char kCreatorText[] = "Created with Ostrel Medical Viewer";

bool NonEmpty(const Rect& r) { return r.bottom > r.top && r.right > r.left; }
int32_t Height(const Rect& r) { return r.bottom - r.top; }
int32_t Width(const Rect& r) { return r.right - r.left; }
bool Inside(const Rect& inner, const Rect& outer) {
  return inner.top >= outer.top && inner.left >= outer.left && inner.bottom <= outer.bottom &&
         inner.right <= outer.right;
}
// Scales and moves the rectangle as `from` is scaled and moved to become `to`: (10, 10, 20, 20)
// from a 100 x 100 square to a 50 x 50 one at the same origin gives (5, 5, 10, 10).
Rect Mapped(Rect r, const Rect& from, const Rect& to) {
  media::MapRect(&r, &from, &to);
  return r;
}
// Centred as the drawing helpers centre (halves upward); their header cannot be included beside
// the orientation helpers', which define other point and rectangle types of the same names.
void CenterRectInRect(const Rect& frame, Rect* r) {
  // Halves go upward on both sides of zero: 5 gives 3 and -5 gives -2.
  auto half = [](int32_t d) { return d >= 0 ? (d + 1) / 2 : -((-d) / 2); };
  const int32_t h = Height(*r), w = Width(*r);
  const int32_t top = frame.top + half(Height(frame) - h);
  const int32_t left = frame.left + half(Width(frame) - w);
  *r = media::MakeRect(static_cast<int16_t>(top), static_cast<int16_t>(left),
                       static_cast<int16_t>(top + h), static_cast<int16_t>(left + w));
}
// Rectangles that only touch along an edge do not count as intersecting.
bool Intersect(const Rect& a, const Rect& b, Rect* out) {
  return media::SectRect(&a, &b, out) && NonEmpty(*out);
}

// A colour table that the user chose for the frame (0 and -1 mean none).
bool HasChosenColorTable(dk_SequenceBase* sequence) {
  for (int32_t i = 1; i <= sequence->GetFrameCount(); ++i) {
    dk_FrameInfo* f = sequence->GetFrameInfo(i);
    if (f && f->colorTable != 0) return true;
  }
  return false;
}

// Always and never override the view; with another value the layer is exported when the view shows
// it.
bool Included(int32_t value, bool shown) {
  return value == kIncludeAlways || (value != kIncludeNever && shown);
}

// The 16.16 scale times a length, rounded half away from zero.
int32_t ScaledLength(media::Fixed scale, int32_t length) {
  // At scale 0.5 a length of 5 is 2.5, which becomes 3.
  const double v = media::Fix2X(scale) * length;
  return static_cast<int32_t>(v > 0 ? v + 0.5 : v - 0.5);
}

// The parts of the output, all after the output is moved to start at (0, 0).
struct ExportGeometry {
  Rect display;     // D
  Rect shown;       // S: D, or D within the crop
  Rect wholeFrame;  // M1: where the whole displayed frame lies in the output
  Rect output;      // M2: the output image
  Rect rendered;    // M3: the drawn part in the document's display offscreen
  Rect source;      // the drawn part in the image's own orientation
  Rect imageBounds;
};

// Example as (top, left, bottom, right): a frame 512 high and 256 wide in a 512 x 512 display lies
// at (0, 128, 512, 384). A crop of (100, 200, 300, 500) leaves (100, 200, 300, 384) visible. At
// scale 2 that part is (200, 400, 600, 768), and after the shift the output is (0, 0, 400, 368)
// and the whole frame (-200, -144, 824, 368). If the document's offscreen is 256 high and 128
// wide, the drawn part there is (50, 36, 150, 128).
OSErr ComputeGeometry(zut_QTViewerDoc* doc, const zut_ExportSettings& s, const FrameExportTarget& t,
                      ExportGeometry* g) {
  constexpr OSErr kNothing = kExportNothingToDrawErr;
  const Rect d = t.display;
  Rect shown = d;
  // An empty crop means no crop. A crop that lies wholly outside the display leaves nothing to
  // export.
  if (NonEmpty(s.cropRect) && !Intersect(d, s.cropRect, &shown)) return kNothing;
  if (!NonEmpty(d) || !NonEmpty(shown)) return kNothing;
  const int32_t outH = ScaledLength(s.scale, Height(d));
  const int32_t outW = ScaledLength(s.scale, Width(d));
  // Rectangles hold 16-bit coordinates, so the casts below need this limit. It applies to the
  // whole scaled display and not to the crop: 9000 pixels at scale 4 make 36000 and are refused
  // even for a small crop.
  if (outH <= 0 || outW <= 0 || outH > INT16_MAX || outW > INT16_MAX) return kNothing;
  Rect o = media::MakeRect(0, 0, static_cast<int16_t>(outH), static_cast<int16_t>(outW));
  Rect a = media::MakeRect(0, 0, static_cast<int16_t>(doc->GetAspectHeight()),
                           static_cast<int16_t>(doc->GetAspectWidth()));
  if (!NonEmpty(a) || Height(a) > Height(d) || Width(a) > Width(d)) return kNothing;
  CenterRectInRect(d, &a);
  if (!Inside(a, d)) return kNothing;
  Rect visible;
  if (!Intersect(shown, a, &visible)) return kNothing;
  Rect m1 = Mapped(a, d, o);
  Rect m2 = Mapped(visible, a, m1);
  if (!NonEmpty(m1) || !NonEmpty(m2)) return kNothing;
  // The output's corner becomes the origin, and the other rectangles move with it. The whole frame
  // can then start at negative coordinates, which keeps annotations laid out against the uncropped
  // frame.
  const int16_t dh = static_cast<int16_t>(-m2.left), dv = static_cast<int16_t>(-m2.top);
  media::OffsetRect(&o, dh, dv);
  media::OffsetRect(&m1, dh, dv);
  media::OffsetRect(&m2, dh, dv);
  const Rect r = media::MakeRect(0, 0, static_cast<int16_t>(doc->GetHeight()),
                                 static_cast<int16_t>(doc->GetWidth()));
  if (!NonEmpty(r)) return kNothing;
  const Rect m3 = Mapped(visible, a, r);
  if (!NonEmpty(m3)) return kNothing;
  Rect bounds;
  FrameDisplayState* display = doc->GetDisplayState();
  if (doc->GetImageBounds(&bounds) != media::noErr || !NonEmpty(bounds) || !display)
    return kNothing;
  Rect source;
  // Undoes the rotation and the flips, so the drawn part is also known in the orientation in which
  // the image is stored.
  if (MapRectFromDisplay(m3, r, FrameOrientation::Of(*display), &source) != media::noErr)
    return kNothing;
  *g = ExportGeometry{d, shown, m1, m2, m3, source, bounds};
  return media::noErr;
}

// Undoes on the clone what the user chose to ignore.
void ApplyIgnores(dk_SequenceBase* clone, dk_FrameInfo* f, int32_t flags) {
  // These changes stay on the sequence, which is why it has to be a copy that the export may
  // alter. They must come before the frame is reloaded, or the reloaded pixels would still show
  // the adjustments.
  if (!(flags & kRenderKeepAdjustments)) {
    SetWindowClamped(f->display, f->display.defaultWindowWidth, f->display.defaultWindowCentre);
    f->display.brightness = 0;
    f->display.contrast = 0;
    f->display.invert = 0;
  }
  if (!(flags & kRenderKeepOrientation)) {
    f->display.flipVertical = 0;
    f->display.flipHorizontal = 0;
    f->display.rotation = 0;
  }
  if (!(flags & kRenderKeepColorTable)) f->colorTable = 0;
  SequenceViewState* state = clone->GetViewState();
  if (!(flags & kRenderKeepMask) && state) state->subtractionOn = 0;
}

// Makes an offscreen of the output's size in the given format and draws the visible part of the
// frame into it, scaling where the sizes differ. The new offscreen belongs to the caller's owner
// object. The two paths are the grey one, in two steps, and the direct one, where scale2 is passed
// as the drawing quality.
OSErr CopyForExport(zut_QTViewerDoc* doc, const ExportGeometry& g, int32_t scale2,
                    media::OSType format, bool greyScaled, media::GWorldOwner* out) {
  OSErr err =
      NewGWorldForFormat(media::OutParam(*out), format, static_cast<int16_t>(Width(g.output)),
                         static_cast<int16_t>(Height(g.output)), 0);
  if (err != media::noErr) return err;
  media::GWorldSaver saver(out->get());
  media::RGBColor fore, back;
  media::GetForeColor(&fore);
  media::GetBackColor(&back);
  // Black on white leaves copied pixels unchanged; other port colours would tint them.
  media::ForeColor(media::blackColor);
  media::BackColor(media::whiteColor);
  if (greyScaled) {
    // Grey stays 8-bit grey: drawn at its own size first, then scaled grey to grey.
    media::GWorldOwner grey;
    err = NewGWorldForFormat(media::OutParam(grey), media::k8IndexedGrayPixelFormat,
                             static_cast<int16_t>(Width(g.rendered)),
                             static_cast<int16_t>(Height(g.rendered)), 0);
    const Rect whole = media::MakeRect(0, 0, static_cast<int16_t>(Height(g.rendered)),
                                       static_cast<int16_t>(Width(g.rendered)));
    if (err == media::noErr)
      err = QTImageDoc::DrawIntoGWorldAtRect(doc, grey.get(), &g.rendered, &whole, nullptr);
    if (err == media::noErr) {
      // Averaged grey to grey straight from the intermediate's pixels: the same means that
      // drawing it through the media layer's decompressor gives, without that path's copy of
      // the whole frame into a band first.
      media::PixMapHandle from = media::GetGWorldPixMap(grey.get());
      media::PixMapHandle to = media::GetGWorldPixMap(out->get());
      // CopyBits works on the pixel memory directly, so both pixel maps stay locked until the end
      // of this block.
      media::PixelsStateSaver fromPixels(from), toPixels(to);
      if (!fromPixels.locked() || !toPixels.locked()) err = media::memFullErr;
      if (err == media::noErr)
        err = media::CopyBits(from, to, &whole, &g.output, kDitherCopy, nullptr);
    }
  } else {
    err = QTImageDoc::DrawIntoGWorldAtQuality(doc, out->get(), &g.rendered, &g.output, nullptr,
                                              static_cast<media::CodecQ>(scale2));
  }
  // Also reached after a failed draw, because the steps above keep the error and do not return.
  media::RGBForeColor(&fore);
  media::RGBBackColor(&back);
  return err;
}

OSErr WriteWorld(media::GWorldPtr world, const zut_ExportSettings& s, const media::FSSpec& out) {
  media::PixMapHandle pm = media::GetGWorldPixMap(world);
  // The exporter reads the pixels through a plain pointer, so they must stay locked until the
  // export is over. The earlier state is saved and put back because the offscreen may be the
  // document's own.
  const media::GWorldFlags state = media::GetPixelsState(pm);
  if (!media::LockPixels(pm)) return media::paramErr;
  GraphicsExportInput input;
  input.kind = kInputPointer;
  OSErr err = MakeImageDescriptionForGWorld(pm, &input.pixels);
  media::ComponentInstance exporter = nullptr;
  if (err == media::noErr) err = media::OpenAComponent(s.chosenExporter, &exporter);
  // An exporter that cannot take a resolution, or refuses this one, still writes the file.
  if (err == media::noErr &&
      media::ComponentFunctionImplemented(exporter, media::kGraphicsExportSetResolutionSelect)) {
    // Optional: its default resolution.
    (void)media::GraphicsExportSetResolution(exporter, media::X2Fix(s.horizontalResolution),
                                             media::X2Fix(s.verticalResolution));
  }
  if (err == media::noErr)
    err = WriteGraphicsExportFile(input, s.chosenExporterSettings, exporter, &out);
  // No permission and file in use are reported under one code of the export.
  if (err == media::permErr || err == media::fBsyErr) err = kExportFileBusyAlert;
  if (exporter) (void)media::CloseComponent(exporter);  // closed even on error
  media::SetPixelsState(pm, state);
  // The description is made before the exporter is opened, so it also has to be freed when the
  // opening fails.
  if (input.pixels.description) media::DisposeImageDescription(input.pixels.description);
  return err;
}

// The order matters: flags, resets, reload, geometry, copy, overlays, file. The geometry uses
// sizes of the reloaded frame, and the overlays must be in the pixels before they are written. Any
// failure up to that point returns before an output file is touched.
OSErr Render(zut_QTViewerDoc* doc, zut_ExportSettings* s, const FrameExportTarget& t) {
  dk_SequenceBase* clone = doc ? doc->sequence() : nullptr;
  if (!clone || !s) return media::paramErr;
  // Taken before anything is changed, because the steps below overwrite fields that the flags are
  // worked out from, such as the subtraction switch and the colour table.
  const int32_t flags = ExportRenderFlags(clone, s);
  dk_FrameInfo* f = clone->GetFrameInfo(clone->GetCurrentFrame());
  if (!f) return media::paramErr;
  ApplyIgnores(clone, f, flags);
  OSErr err =
      (flags & kRenderKeepMask) ? ReloadFrameWithMask(doc, clone) : doc->ReloadCurrentFrame();
  if (err != media::noErr) return err;

  ExportGeometry g;
  err = ComputeGeometry(doc, *s, t, &g);
  if (err != media::noErr) return err;

  zut_Offscreen* display = doc->displayOffscreen();
  media::GWorldPtr p = display ? display->GetGWorld() : nullptr;
  if (!p) return media::paramErr;
  const media::OSType pFormat = GetGWorldPixelFormat(p);
  // The crop is compared in display coordinates, but the size between the drawn part and the
  // output, since a frame may need scaling without any crop.
  const bool cropped = !media::EqualRect(&g.shown, &g.display);
  const bool resized =
      Width(g.rendered) != Width(g.output) || Height(g.rendered) != Height(g.output);
  media::GWorldOwner copy;
  // Three cases: a 32-bit copy when the flags ask for it and the offscreen has another format; a
  // copy in the offscreen's own format when cropped or resized; otherwise no copy, and the
  // document's offscreen is drawn on and written directly. An 8-bit frame at its own size with
  // nothing to draw takes the last way.
  if ((flags & kRender32Bit) && pFormat != media::k32ARGBPixelFormat) {
    err = CopyForExport(doc, g, s->scale2, media::k32ARGBPixelFormat, false, &copy);
  } else if (cropped || resized) {
    media::OSType format = pFormat;
    auto* source = f->imageSource ? dynamic_cast<zut_ImageSource*>(f->imageSource) : nullptr;
    // Only a resized greyscale image needs the two-step path; one that is merely cropped keeps its
    // format and is drawn directly.
    const bool grey =
        resized && source && source->IsDicomGreyscale() &&
        (format == media::k8IndexedPixelFormat || format == media::k8IndexedGrayPixelFormat);
    if (grey) format = media::k8IndexedGrayPixelFormat;
    err = CopyForExport(doc, g, s->scale2, format, grey, &copy);
  }
  if (err != media::noErr) return err;
  // Borrowed either way: the copy is freed when this function returns, the other offscreen stays
  // with the document.
  media::GWorldPtr out = copy ? copy.get() : p;

  SequenceViewState* state = clone->GetViewState();
  // An item can be included although the view hides it, so its switches on the sequence are turned
  // on to agree with the request. Both the view state and its annotation record carry one.
  if (state && (flags & kRenderDemographics)) {
    state->showDemographics = 1;
    if (state->annotations) state->annotations->showText = 1;
  }
  if (state && (flags & kRenderScale)) {
    state->showScale = 1;
    if (state->annotations) state->annotations->showRuler = 1;
  }
  FrameRenderRequest request;
  request.prefs = gPrefs;
  request.sequence = clone;
  request.frame = clone->GetCurrentFrame();
  request.destination = out;
  request.shapeDataSource = doc;
  request.imageRect = g.imageBounds;
  request.annotationRect = g.wholeFrame;
  request.transformImageRect = g.source;
  // The target is the output rectangle in a copy, which starts at (0, 0), but the drawn part's own
  // place in the document's offscreen.
  request.drawingRect = copy ? g.output : g.rendered;
  request.drawOverlays = (flags & kRenderOverlays) ? 1 : 0;
  request.drawShapes = (flags & kRenderShapes) ? 1 : 0;
  request.drawAnnotationText = (flags & kRenderDemographics) ? 1 : 0;
  request.drawRuler = (flags & kRenderScale) ? 1 : 0;
  if (!copy) {
    // Drawn straight into the display offscreen: the whole frame is the offscreen.
    request.annotationRect = g.rendered;
  }
  // Unlike in the preview, a failure here ends the export, so no file appears without the items
  // that were asked for.
  if (request.drawOverlays || request.drawShapes || request.drawAnnotationText ||
      request.drawRuler) {
    err = RenderFrameWithOverlays(request);
    if (err != media::noErr) return err;
  }
  return WriteWorld(out, *s, t.output);
}

// Prepares the three rectangles for converting a crop: the stored image, the image after its
// rotation, and the aspect-corrected frame centred in the display. False when a size is missing or
// empty or the frame does not fit the display.
bool FrameRects(const Rect& display, dk_FrameInfo* frame, const Rect& crop, Rect* src, Rect* rot,
                Rect* asp) {
  if (!frame || !NonEmpty(display) || !NonEmpty(crop)) return false;
  dk_FrameSize image, aspect;
  if (frame->GetImageSize(&image) != media::noErr ||
      frame->GetAspectCorrectedSize(&aspect, true) != media::noErr)
    return false;
  if (image.height <= 0 || image.width <= 0 || aspect.height <= 0 || aspect.width <= 0)
    return false;
  *src = media::MakeRect(0, 0, image.height, image.width);
  // A quarter turn swaps the sides: an image 256 high and 512 wide becomes 512 high and 256 wide.
  // Flips and a half turn keep the size.
  const bool quarter = frame->display.rotation == 90 || frame->display.rotation == 270;
  *rot = quarter ? media::MakeRect(0, 0, image.width, image.height) : *src;
  *asp = media::MakeRect(0, 0, aspect.height, aspect.width);
  if (Height(*asp) > Height(display) || Width(*asp) > Width(display)) return false;
  CenterRectInRect(display, asp);
  return Inside(*asp, display);
}

// An empty result clears the output and answers false, so no stale crop is left in it.
bool StoreMapped(const Rect& mapped, Rect* out) {
  if (NonEmpty(mapped)) {
    *out = mapped;
    return true;
  }
  *out = Rect{};
  return false;
}

}  // namespace

// Changes nothing and answers 0 without a sequence or settings. The keep flags say what survives
// ApplyIgnores, the others what is drawn on top and whether 32 bits are needed.
int32_t ExportRenderFlags(dk_SequenceBase* sequence, const zut_ExportSettings* s) {
  if (!sequence || !s) return 0;
  SequenceViewState* state = sequence->GetViewState();
  int32_t flags = 0;
  if (s->applyColorAdjustments) flags |= kRenderKeepAdjustments;
  if (s->applyRotationFlips) flags |= kRenderKeepOrientation;
  if (s->applyMask && state && state->subtractionOn) flags |= kRenderKeepMask;
  if (s->applyColorTable && HasChosenColorTable(sequence)) flags |= kRenderKeepColorTable;
  // Even an item set to be always included needs something to draw: without overlay data, shapes
  // or annotations the flag stays off and no needless 32-bit copy is made.
  if (s->includeOverlays != kIncludeNever && sequence->HasOverlayData() &&
      Included(s->includeOverlays, state && state->showDicomOverlays))
    flags |= kRenderOverlays;
  if (s->includeUserObjects != kIncludeNever && sequence->HasFrameShapes() &&
      Included(s->includeUserObjects, state && state->showMeasurements))
    flags |= kRenderShapes;
  // True only with a view state, so the two conditions below may read the state without testing it
  // again.
  const bool annotations = state && state->annotations;
  if (s->includeDemographics != kIncludeNever && annotations &&
      Included(s->includeDemographics, state->showDemographics))
    flags |= kRenderDemographics;
  if (s->includeScale != kIncludeNever && annotations &&
      Included(s->includeScale, state->showScale))
    flags |= kRenderScale;
  // A kept mask, adjustment or orientation does not ask for 32 bits by itself; a chosen colour
  // table or a drawn item does, provided drawIncluded is set.
  if (s->drawIncluded && (flags & (kRenderKeepColorTable | kRenderOverlays | kRenderShapes |
                                   kRenderDemographics | kRenderScale)))
    flags |= kRender32Bit;
  return flags;
}

// Sets the input, the output file and then the optional settings, each only if the step before
// succeeded, and starts the export last. The exporter and the settings stay the caller's to close
// and free. The object must really be of the type that its kind names, because the casts do not
// check it.
OSErr WriteGraphicsExportFile(const GraphicsExportInput& input, media::QTAtomContainer settings,
                              media::ComponentInstance exporter, const media::FSSpec* output) {
  if (!exporter || !output || output->IsEmpty() || input.kind == 0) return media::paramErr;
  // The exporter replaces the file only once the new one is complete, so an existing file is
  // not deleted first: a failed export leaves it as it was.
  OSErr err = media::noErr;
  if (input.kind == kInputImporter) {
    err = media::GraphicsExportSetInputGraphicsImporter(
        exporter, static_cast<media::ComponentInstance>(input.object));
  } else if (input.kind == kInputWorld) {
    err =
        media::GraphicsExportSetInputGWorld(exporter, static_cast<media::GWorldPtr>(input.object));
  } else if (input.kind == kInputPointer) {
    err = media::GraphicsExportSetInputPtr(exporter, input.pixels.data, input.pixels.dataSize,
                                           input.pixels.description);
  } else if (input.kind == kInputPixMap) {
    err = media::GraphicsExportSetInputPixmap(exporter,
                                              static_cast<media::PixMapHandle>(input.object));
  } else {
    return media::paramErr;
  }
  if (err == media::noErr) err = media::GraphicsExportSetOutputFile(exporter, output);
  if (err == media::noErr && settings)
    err = media::GraphicsExportSetSettingsFromAtomContainer(exporter, settings);
  if (err != media::noErr) return err;
  // The creator text is an extra: if the memory or a call fails, the export goes on without it.
  // Its length leaves out the terminating zero.
  media::UserData data = nullptr;
  if (media::NewUserData(&data) == media::noErr) {
    media::Handle text = media::NewHandle(static_cast<int64_t>(std::strlen(kCreatorText)));
    if (text) {
      std::memcpy(*text, kCreatorText, std::strlen(kCreatorText));
      if (media::AddUserDataText(data, text, media::kUserDataTextInformation, 1, 0) == media::noErr)
        (void)media::GraphicsExportSetMetaData(exporter, data);  // optional: no creator text
      media::DisposeHandle(text);
    }
    media::DisposeUserData(data);
  }
  return media::GraphicsExportDoExport(exporter, nullptr);
}

OSErr ReloadFrameWithMask(zut_QTViewerDoc* doc, dk_SequenceBase* sequence) {
  const int32_t frame = sequence->GetCurrentFrame();
  SequenceViewState* state = sequence->GetViewState();
  // The mask is used only while subtraction is on and the frame lies in the contrast range, both
  // ends included: with a range of 3 to 10, frame 2 is loaded plainly and frames 3 and 10 with the
  // mask. A frame already cached is not given a new mask.
  if (!state || !state->subtractionOn || frame < 1 || frame > sequence->GetFrameCount() ||
      frame < state->contrastFirst || frame > state->contrastLast || doc->IsCurrentFrameCached())
    return doc->ReloadCurrentFrame();
  std::unique_ptr<zut_Offscreen> mask;
  float shift[2] = {0, 0};
  OSErr err = MakeFrameOffscreen(frame, sequence, &mask, shift);
  if (err != media::noErr) return err;
  // The document is handed plain pointers to the local mask and shift. Both are cleared again
  // before this function returns, also after a failed reload, since they would otherwise point to
  // freed memory.
  doc->SetMaskImage(mask.get());
  doc->SetMaskShift(mask ? shift : nullptr);
  err = doc->ReloadCurrentFrame();
  doc->SetMaskImage(nullptr);
  doc->SetMaskShift(nullptr);
  return err;
}

// Works on the document's current frame and alters the document's sequence, so the caller selects
// the frame first and passes a document over a clone.
OSErr RenderFrameForExport(zut_QTViewerDoc* doc, zut_ExportSettings* settings,
                           const FrameExportTarget& target) {
  return Recorded(Render(doc, settings, target));
}

// Takes a crop from the stored image's orientation to the display: turned and flipped first, then
// scaled and moved into the centred frame. For an unrotated, unflipped image 256 high and 512
// wide, shown at that size in a 512 x 512 display, (0, 0, 128, 256) becomes (128, 0, 256, 256).
bool MapCropToExport(const Rect& display, dk_FrameInfo* frame, const Rect& crop, Rect* out) {
  Rect src, rot, asp;
  // Unusable input leaves the output as it was; a mapping that fails or comes out empty clears it.
  // Both answer false.
  if (!out || !FrameRects(display, frame, crop, &src, &rot, &asp)) return false;
  Rect turned;
  if (MapRectToDisplay(crop, src, FrameOrientation::Of(frame->display), &turned) != media::noErr)
    turned = Rect{};
  return StoreMapped(Mapped(turned, rot, asp), out);
}

// The inverse of MapCropToExport, with the steps in reverse: out of the centred frame first, then
// the rotation and flips undone, so (128, 0, 256, 256) of that example returns to (0, 0, 128,
// 256). Coordinates are whole numbers, so when the frame is shown at another size a round trip can
// be slightly off.
bool MapCropFromExport(const Rect& display, dk_FrameInfo* frame, const Rect& crop, Rect* out) {
  Rect src, rot, asp;
  if (!out || !FrameRects(display, frame, crop, &src, &rot, &asp)) return false;
  Rect back;
  if (MapRectFromDisplay(Mapped(crop, asp, rot), rot, FrameOrientation::Of(frame->display),
                         &back) != media::noErr)
    back = Rect{};
  return StoreMapped(back, out);
}
