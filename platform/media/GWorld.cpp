/*
 * Creates, rebuilds and disposes of drawing ports with their pixel maps, and keeps a current port
 * and device for each thread. The creation calls settle the pixel format and meet in MakeWorld;
 * the update calls meet in Update, which swaps the pixel map under an unchanged world pointer. A
 * process-wide screen port and main device stand in when a thread has set nothing or disposes of
 * its current world. Both are built on first use and never freed.
 */
#include "media/GWorld.h"

#include "media/CopyBits.h"

namespace media {
namespace {

// Each thread draws into a port of its own: a frame decoded on a helper thread sets and erases
// its own world without moving the interface thread's current port.
thread_local GrafPtr gCurrentPort = nullptr;
// Null stands for the main device, which GetGDevice puts in its place.
thread_local GDHandle gCurrentDevice = nullptr;

GrafPtr ScreenPort();

GDHandle MainDevice() {
  // Made whole once, under the initialiser's guard: threads that draw ask for it at once.
  static GDevice* const device = [] {
    // The rectangle is a fixed 768 by 1024 and does not describe the map, which is the screen
    // port's single pixel.
    auto* d = new GDevice();
    d->gdRect = MakeRect(0, 0, 768, 1024);
    d->gdPMap = ScreenPort()->portPixMap;
    return d;
  }();
  return device;
}

// Builds a port over new pixels, or over the caller's when baseAddr is not null. The out pointer
// is cleared before the other checks, so a failure leaves it null.
OSErr MakeWorld(GWorldPtr* out, OSType format, const Rect* bounds, CTabHandle table, Ptr baseAddr,
                int64_t rowBytes, double backingScale = 1.0) {
  if (!out) return paramErr;
  *out = nullptr;
  if (!bounds || EmptyRect(bounds)) return paramErr;
  if (CanonicalPixelFormat(format) == 0) return cDepthErr;
  PixMapHandle pm = nullptr;
  OSErr err = baseAddr
                  ? NewPixMapFromPtr(&pm, format, bounds, table, baseAddr, rowBytes, backingScale)
                  : NewPixMapForFormat(&pm, format, bounds, table, backingScale);
  if (err) return err;
  auto port = std::make_unique<GrafPort>();
  port->portPixMap = pm;
  port->portRect = *bounds;
  port->visRgn->SetRect(*bounds);
  // The clip region starts practically unbounded, so at first the visible region, set to the
  // bounds, is what limits drawing.
  port->clipRgn->SetRect(MakeRect(-32767, -32767, 32767, 32767));
  // Each world gets a device of its own that shares the pixel map pointer; ~GrafPort deletes the
  // device and disposes of the map once, through portPixMap.
  port->device = new GDevice();
  port->device->gdType = IsIndexedPixelFormat(pm->pixelFormat) ? 0 : 2;
  port->device->gdPMap = pm;
  port->device->gdRect = *bounds;
  *out = port.release();
  return noErr;
}

// The static initialiser runs once even when several threads arrive together. They all get the
// same port, although which port is current is kept per thread.
GrafPtr ScreenPort() {
  static GrafPtr screen = [] {
    GWorldPtr w = nullptr;
    Rect r = MakeRect(0, 0, 1, 1);
    MakeWorld(&w, k32ARGBPixelFormat, &r, nullptr, nullptr, 0);
    return w;
  }();
  return screen;
}

OSType DepthToFormat(int16_t depth) {
  if (depth == 0) return k32ARGBPixelFormat;
  // A negative depth would turn into a huge unsigned format code in the cast below, so it is
  // refused here.
  if (depth < 0) return 0;
  return CanonicalPixelFormat(static_cast<OSType>(depth));
}

// Builds the replacement map completely before touching the world, so a failed allocation leaves
// the old pixels in place. The old map is disposed of only after its pixels are copied and the
// device points at the new one. Pointers to the old map that a caller got from GetGWorldPixMap are
// dead after a change.
GWorldFlags Update(GWorldPtr* world, OSType format, const Rect* bounds, CTabHandle table,
                   GWorldFlags flags) {
  if (!world || !*world || !(*world)->portPixMap) return paramErr;
  GWorldPtr w = *world;
  PixMapHandle old = w->portPixMap;
  OSType f = CanonicalPixelFormat(format);
  if (f == 0) return cDepthErr;
  Rect b = bounds ? *bounds : old->bounds;
  if (EmptyRect(&b)) return paramErr;
  // A direct format ignores the table, and a null table counts as no change.
  bool sameTable = !IsIndexedPixelFormat(f) || !table || EqualColorTables(table, old->pmTable);
  if (f == old->pixelFormat && b == old->bounds && sameTable) return 0;
  PixMapHandle pm = nullptr;
  // Without a new table the old one carries over only within the same format, since its entries
  // are made for that depth.
  CTabHandle t = table ? table : (f == old->pixelFormat ? old->pmTable : nullptr);
  OSErr err = NewPixMapForFormat(&pm, f, &b, t, old->backingScale);
  if (err) return err;
  pm->hRes = old->hRes;
  pm->vRes = old->vRes;
  if (flags & (clipPix | stretchPix)) {
    GWorldSaver saver(w);  // keeps the port's colours out of the copy's colourising
    RGBColor fg = w->rgbFgColor, bg = w->rgbBkColor;
    w->rgbFgColor = RGBColor{0, 0, 0};
    w->rgbBkColor = RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
    // Stretching wins when both flags are set. Dithering is looked at only here.
    if (flags & stretchPix) {
      // Best effort: else blank.
      (void)CopyBits(old, pm, &old->bounds, &b, (flags & ditherPix) ? ditherCopy : srcCopy,
                     nullptr);
    } else {
      // Source and destination are the same rectangle, so nothing is scaled and pixels keep their
      // coordinates: going from 0..100 to 50..150 across keeps columns 50 to 99.
      Rect common;
      if (SectRect(&old->bounds, &b, &common))
        (void)CopyBits(old, pm, &common, &common, srcCopy, nullptr);  // best effort: else blank
    }
    w->rgbFgColor = fg;
    w->rgbBkColor = bg;
  }
  pm->pixelsState = old->pixelsState;
  GWorldFlags result = reallocPix;
  if (f != old->pixelFormat) result |= newDepth;
  // The device must leave the old map before that is disposed of, or it would point at freed
  // memory.
  if (w->device && w->device->gdPMap == old) {
    w->device->gdPMap = pm;
    w->device->gdRect = b;
    w->device->gdType = IsIndexedPixelFormat(f) ? 0 : 2;
  }
  DisposePixMap(old);
  w->portPixMap = pm;
  w->portRect = b;
  // The visible region follows the new bounds, while the clip region stays as the caller set it.
  w->visRgn->SetRect(b);
  return result;
}

}  // namespace

GrafPort::GrafPort() : visRgn(NewRgn()), clipRgn(NewRgn()) {}

GrafPort::~GrafPort() {
  detail::DisposePictureRecording(picSave);
  detail::DisposePolyRecording(polySave);
  DisposeRgn(rgnSave);
  DisposeRgn(visRgn);
  DisposeRgn(clipRgn);
  DisposePixMap(portPixMap);
  delete device;
}

QDErr NewGWorld(GWorldPtr* offscreen, int16_t pixelDepth, const Rect* bounds, CTabHandle table,
                GDHandle, GWorldFlags) {
  OSType f = DepthToFormat(pixelDepth);
  if (offscreen) *offscreen = nullptr;
  // Formats above 40 are not depth codes; they can be asked for only through the calls that take a
  // pixel format. A null out pointer is reported ahead of a bad depth.
  if (f == 0 || f > 40) return offscreen ? cDepthErr : paramErr;
  return MakeWorld(offscreen, f, bounds, table, nullptr, 0);
}

QDErr QTNewGWorld(GWorldPtr* offscreen, OSType pixelFormat, const Rect* bounds, CTabHandle table,
                  GDHandle, GWorldFlags) {
  return MakeWorld(offscreen, pixelFormat == 0 ? k32ARGBPixelFormat : pixelFormat, bounds, table,
                   nullptr, 0);
}

QDErr NewGWorldFromPtr(GWorldPtr* offscreen, OSType pixelFormat, const Rect* bounds,
                       CTabHandle table, GDHandle, GWorldFlags, Ptr baseAddr, int64_t rowBytes,
                       double backingScale) {
  if (offscreen) *offscreen = nullptr;
  // MakeWorld takes a null address as a request to allocate pixels, so a missing buffer has to be
  // refused here.
  if (!baseAddr) return paramErr;
  return MakeWorld(offscreen, pixelFormat, bounds, table, baseAddr, rowBytes, backingScale);
}

QDErr NewGWorldForScreen(GWorldPtr* offscreen, OSType pixelFormat, const Rect* bounds,
                         double backingScale) {
  return MakeWorld(offscreen, pixelFormat == 0 ? k32ARGBPixelFormat : pixelFormat, bounds, nullptr,
                   nullptr, 0, backingScale);
}

double GetPortBackingScale(CGrafPtr port) {
  return port ? GetPixMapBackingScale(port->portPixMap) : 1.0;
}

GWorldFlags UpdateGWorld(GWorldPtr* world, int16_t pixelDepth, const Rect* bounds, CTabHandle table,
                         GDHandle, GWorldFlags flags) {
  OSType f = DepthToFormat(pixelDepth);
  if (f == 0 || f > 40) return cDepthErr;
  return Update(world, f, bounds, table, flags);
}

GWorldFlags QTUpdateGWorld(GWorldPtr* world, OSType pixelFormat, const Rect* bounds,
                           CTabHandle table, GDHandle, GWorldFlags flags) {
  return Update(world, pixelFormat == 0 ? k32ARGBPixelFormat : pixelFormat, bounds, table, flags);
}

// The shared screen port is never deleted. Only the calling thread's current port and device are
// reset, so the world must not be current on another thread.
void DisposeGWorld(GWorldPtr world) {
  if (!world || world == ScreenPort()) return;
  if (gCurrentPort == world) {
    gCurrentPort = ScreenPort();
    gCurrentDevice = nullptr;
  }
  // SetGDevice or SetPort can leave this world's device current while another port is, so the
  // device is checked separately, before the port deletes it.
  if (gCurrentDevice == world->device) gCurrentDevice = nullptr;
  delete world;
}

void GetGWorld(CGrafPtr* port, GDHandle* device) {
  if (port) *port = GetQDPort();
  if (device) *device = GetGDevice();
}

// A null device selects the port's own device, whereas SetPort leaves the current device alone.
// After SetPort the two may therefore belong to different worlds.
void SetGWorld(CGrafPtr port, GDHandle device) {
  gCurrentPort = port ? port : ScreenPort();
  gCurrentDevice = device ? device : gCurrentPort->device;
}

void GetPort(GrafPtr* port) {
  if (port) *port = GetQDPort();
}

void SetPort(GrafPtr port) { gCurrentPort = port ? port : ScreenPort(); }

GrafPtr GetQDPort() {
  // A new thread starts with a null port and gets the screen port on its first query.
  if (!gCurrentPort) gCurrentPort = ScreenPort();
  return gCurrentPort;
}

GDHandle GetGDevice() { return gCurrentDevice ? gCurrentDevice : MainDevice(); }
void SetGDevice(GDHandle device) { gCurrentDevice = device; }
GDHandle GetMainDevice() { return MainDevice(); }
GDHandle GetGWorldDevice(GWorldPtr world) { return world ? world->device : nullptr; }

PixMapHandle GetGWorldPixMap(GWorldPtr world) { return world ? world->portPixMap : nullptr; }
PixMapHandle GetPortPixMap(CGrafPtr port) { return port ? port->portPixMap : nullptr; }

Rect* GetPortBounds(CGrafPtr port, Rect* rect) {
  // A null port yields a default rectangle; the colour getters below instead leave the caller's
  // value untouched.
  if (rect) *rect = port ? port->portRect : Rect{};
  return rect;
}

bool IsValidPort(CGrafPtr port) { return port && port->portPixMap; }

RgnHandle GetPortClipRegion(CGrafPtr port, RgnHandle rgn) {
  if (port && rgn) CopyRgn(port->clipRgn, rgn);
  return rgn;
}

void SetPortClipRegion(CGrafPtr port, RgnHandle rgn) {
  if (port && rgn) CopyRgn(rgn, port->clipRgn);
}

RgnHandle GetPortVisibleRegion(CGrafPtr port, RgnHandle rgn) {
  if (port && rgn) CopyRgn(port->visRgn, rgn);
  return rgn;
}

void SetPortVisibleRegion(CGrafPtr port, RgnHandle rgn) {
  if (port && rgn) CopyRgn(rgn, port->visRgn);
}

RGBColor* GetPortForeColor(CGrafPtr port, RGBColor* color) {
  if (port && color) *color = port->rgbFgColor;
  return color;
}

RGBColor* GetPortBackColor(CGrafPtr port, RGBColor* color) {
  if (port && color) *color = port->rgbBkColor;
  return color;
}

}  // namespace media
