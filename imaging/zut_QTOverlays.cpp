/*
 * Draws the overlay planes of an image over a destination world, each in a palette colour.
 * DrawSourceFrame checks its input, remembers the importer's image index, lets DrawPlanes select
 * another image, and puts the index back. For each plane DrawPlanes takes a one-plane world from
 * the cache or has NewOverlayGWorld decompress it, then works out where it goes, either by plain
 * scaling or through PlacePlane. The importer is shared state: the image index and then the plane
 * must be selected before bounds or data are read.
 */
#include "imaging/zut_QTOverlays.h"

#include <utility>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "dicom_model/dk_IntrusiveList.h"
#include "imaging/zut_DicomComponentCalls.h"
#include "imaging/zut_FrameOrientation.h"
#include "imaging/zut_GWorldBuilders.h"
#include "imaging/zut_QTUtils.h"
#include "media/CopyBits.h"
#include "media/ImageCompression.h"
#include "media/Owners.h"
#include "media/QuickDraw.h"

using namespace media;

namespace {

// Without a palette the planes are drawn in black.
RGBColor PaletteColour(const zut_Prefs* palette, int32_t n) {
  if (!palette) return RGBColor{0, 0, 0};
  const PrefsColor& c = palette->GetColorEntry(n);
  return RGBColor{c.red, c.green, c.blue};
}

// A miss is no error: the result is noErr with a null world, and the caller builds the plane
// instead. A frame that the cache fails to deliver is treated the same way, so only a failure to
// create the world stops the drawing.
OSErr OverlayFromCache(zut_ImageBuffer* cache, int32_t frameKey, int32_t ownerKey, const Rect& size,
                       GWorldPtr* out) {
  *out = nullptr;
  if (!cache->FindEntry(frameKey, ownerKey)) return noErr;
  GWorldOwner world;
  if (OSErr err = NewGWorldForFormat(OutParam(world), k8IndexedGrayPixelFormat, RectWidth(size),
                                     RectHeight(size), 1))
    return err;
  GWorldSaver port(world.get());
  ForeBackColorsGuard colours;
  const RGBColor black{0, 0, 0}, white{0xFFFF, 0xFFFF, 0xFFFF};
  // Black on white is the neutral pair for a QuickDraw copy; other colours left in the port could
  // tint the pixels.
  RGBForeColor(&black);
  RGBBackColor(&white);
  if (cache->GetFrame(frameKey, ownerKey, world.get(), nullptr) == noErr) *out = world.release();
  return noErr;
}

// Turns the plane's world like the frame, and finds which part of it shows (`part`, in the
// turned world's own pixels) and where (`onto`). False with noErr when no part of it shows.
OSErr PlacePlane(const OverlayPlacement& placement, const Rect& frame, const Rect& plane,
                 const Rect& destRect, GWorldOwner* world, Rect* part, Rect* onto, bool* shows) {
  *shows = false;
  // A quarter turn swaps the sides, so it needs a second world: a plane 80 wide and 30 high turns
  // into one 30 wide and 80 high. Other orientations are applied in place.
  const int16_t rotation = placement.orientation.rotation;
  if (rotation == 90 || rotation == 270) {
    GWorldOwner turned;
    if (OSErr err = NewGWorldForFormat(OutParam(turned), k8IndexedGrayPixelFormat,
                                       RectHeight(plane), RectWidth(plane), 1))
      return err;
    if (OSErr err = ApplyOrientationToGWorld(world->get(), turned.get(), placement.orientation))
      return err;
    *world = std::move(turned);
  } else if (OSErr err =
                 ApplyOrientationToGWorld(world->get(), world->get(), placement.orientation)) {
    return err;
  }
  // The destination is mapped back into image coordinates and cut against the plane, so s is the
  // visible part in frame coordinates. A missing mapping gives paramErr.
  Rect shown;
  if (!placement.toImage || !placement.toImage(destRect, &shown)) return paramErr;
  Rect s;
  if (!SectRect(&shown, &plane, &s)) return noErr;
  if (!placement.toDestination || !placement.toDestination(s, onto)) return paramErr;
  const FrameOrientation o = FrameOrientation::Of(placement.orientation);
  Rect turnedPart = s, turnedPlane = plane;
  // A rectangle that does not map stays as it is, as the frame's own drawing does.
  if (MapRectToDisplay(s, frame, o, &turnedPart) != noErr) turnedPart = s;
  // Part and plane go through the same mapping, and subtracting the plane's corner makes the part
  // relative to the turned world. If the orientation changes nothing, a plane at top 20, left 40
  // with a visible part at top 25, left 50 gives a part at top 5, left 10.
  if (MapRectToDisplay(plane, frame, o, &turnedPlane) != noErr) turnedPlane = plane;
  OffsetRect(&turnedPart, static_cast<int16_t>(-turnedPlane.left),
             static_cast<int16_t>(-turnedPlane.top));
  *part = turnedPart;
  *shows = true;
  return noErr;
}

OSErr DrawPlanes(zut_ImageSource* source, CImporter* importer, int32_t imageIndex,
                 GWorldPtr destination, const Rect& destRect, zut_ImageBuffer* cache,
                 int32_t ownerKey, const zut_Prefs* palette, const OverlayPlacement* placement) {
  // The overlay count and bounds are asked for after this, so they belong to the chosen image. The
  // index is left changed; DrawSourceFrame restores it.
  if (OSErr err = importer->SetImageIndex(imageIndex)) return err;
  ComponentInstance ci = importer->instance();
  int32_t count = 0;
  if (OSErr err = dicom::DicomImporterGetFrameCount(ci, &count)) return err;
  if (count == 0) return noErr;
  int16_t height = 0, width = 0;
  if (OSErr err = source->GetFrameSize(&height, &width, imageIndex)) return err;
  const Rect frame = MakeRect(0, 0, height, width);
  OSErr result = noErr;
  for (int32_t i = 1; i <= count && result == noErr; ++i) {
    Rect o;
    if ((result = dicom::DicomImporterSetFrame(ci, i)) != noErr) break;
    if ((result = dicom::DicomImporterGetOverlayBounds(ci, &o)) != noErr) break;
    // A plane that is empty or reaches outside the frame is skipped without an error, and the
    // remaining planes are still drawn.
    if (o.top < 0 || o.left < 0 || o.bottom > frame.bottom || o.right > frame.right ||
        o.bottom <= o.top || o.right <= o.left)
      continue;
    const int32_t frameKey = OverlayFrameKey(imageIndex, i);
    GWorldOwner w;
    if (cache && (result = OverlayFromCache(cache, frameKey, ownerKey, o, OutParam(w))) != noErr)
      break;
    if (!w) {
      if ((result = NewOverlayGWorld(i, ci, OutParam(w))) != noErr) break;
      // The cache is given the plane before PlacePlane turns it. Worlds from OverlayFromCache go
      // through that same turn, so storing a turned one would turn it twice.
      if (cache) {
        FrameStoreRequest request;
        request.world = w.get();
        request.rect = MakeRect(0, 0, RectHeight(o), RectWidth(o));
        request.frameKey = frameKey;
        request.ownerKey = ownerKey;
        request.priority = kFramePriorityKeep;
        request.evictionLimit = 3;
        if ((result = cache->StoreFrame(&request)) != noErr) break;
      }
    }
    // s counts from the plane's own corner, while d starts as its place in the frame.
    Rect s = MakeRect(0, 0, RectHeight(o), RectWidth(o));
    Rect d = o;
    if (placement) {
      bool shows = false;
      if ((result = PlacePlane(*placement, frame, o, destRect, &w, &s, &d, &shows)) != noErr) break;
      if (!shows) continue;
    } else {
      // For a frame 200 wide and 100 high drawn into 100 by 50 at the origin, a plane at left 40,
      // top 20, right 120, bottom 60 lands at left 20, top 10, right 60, bottom 30.
      MapRect(&d, &frame, &destRect);
    }
    GWorldSaver port(destination);
    ForeBackColorsGuard colours;
    int32_t n = 1;
    // A plane without a number is not an error; it takes the colour of entry 1.
    if (dicom::DicomImporterGetFrameNumberAt(ci, i, &n) != noErr) n = 1;
    const RGBColor colour = PaletteColour(palette, n);
    RGBForeColor(&colour);
    // With srcOr the set pixels take the foreground colour and the rest leave the destination as
    // it was, so the image shows through and planes can overlap.
    result = CopyGWorldBits(destination, w.get(), &s, &d, srcOr);
  }
  return result;
}

}  // namespace

// Plane numbers start at 1. The caller gets a world only on success: out is cleared first, and
// until the final release the owner disposes of the world on each error return. The importer is
// left set to this plane.
OSErr NewOverlayGWorld(int32_t frame, ComponentInstance importer, GWorldPtr* out) {
  if (out) *out = nullptr;
  if (!importer || frame < 1 || !out) return Recorded(paramErr);
  Rect bounds;
  if (OSErr err = dicom::DicomImporterSetFrame(importer, frame)) return Recorded(err);
  if (OSErr err = dicom::DicomImporterGetOverlayBounds(importer, &bounds)) return Recorded(err);
  const int32_t width = RectWidth(bounds), height = RectHeight(bounds);
  if (width <= 0 || height <= 0) return Recorded(paramErr);
  GWorldOwner world;
  if (OSErr err = NewGWorldForFormat(OutParam(world), k8IndexedGrayPixelFormat,
                                     static_cast<int16_t>(width), static_cast<int16_t>(height), 1))
    return Recorded(err);
  InitGWorldPixels(world.get());
  ImageDescriptionHandle desc = nullptr;
  if (OSErr err = dicom::DicomImporterGetFrameImageDescription(importer, &desc))
    return Recorded(err);
  const ImageDescriptionOwner descOwner(desc);
  Handle data = nullptr;
  if (OSErr err = dicom::DicomImporterReadOverlayData(importer, frame, &data)) return Recorded(err);
  HandleOwner dataOwner(data);
  // Tested after both owners are in place, so whichever of the two did arrive is still released.
  if (!data || GetHandleSize(data) == 0 || !desc) return Recorded(memFullErr);
  PixMapHandle pm = GetGWorldPixMap(world.get());
  GWorldSaver port(world.get());
  PixelsStateSaver lock(pm);
  if (!LockPixels(pm)) return Recorded(paramErr);
  const Rect whole = pm->bounds;
  if (OSErr err = DecompressImage(*data, desc, pm, nullptr, &whole, srcCopy, nullptr))
    return Recorded(err);
  *out = world.release();
  return noErr;
}

OSErr DrawSourceFrame(zut_ImageSource* source, int32_t imageIndex, GWorldPtr destination,
                      const Rect* destRect, zut_ImageBuffer* cache, int32_t ownerKey,
                      const zut_Prefs* palette, const OverlayPlacement* placement) {
  if (!destRect || destRect->bottom <= destRect->top || destRect->right <= destRect->left ||
      !source || !destination)
    return Recorded(paramErr);
  CImporter* importer = source->GetImporter();
  ComponentInstance parser = nullptr;
  if (!importer || source->GetParser(&parser) != noErr || !parser) return Recorded(paramErr);
  int32_t remembered = 0;
  if (OSErr err = importer->GetImageIndex(&remembered)) return Recorded(err);
  // Indexes start at 1, so a lower value could not be restored afterwards; the call is refused
  // before anything changes.
  if (remembered < 1) return Recorded(paramErr);
  const OSErr result = DrawPlanes(source, importer, imageIndex, destination, *destRect, cache,
                                  ownerKey, palette, placement);
  // Runs after a failed drawing too, so the importer's other users find their image still
  // selected. A drawing error takes precedence over a failed restore.
  const OSErr restored = importer->SetImageIndex(remembered);
  return Recorded(result != noErr ? result : restored);
}
