#pragma once
// Drawing ports and offscreen pixel worlds (GWorlds), the current port and device.
//
// Every port draws into a pixel map whose bounds are the port's coordinate system. A GWorld
// is a port that owns its pixel map. The current port starts as a small 32-bit screen port
// that always exists; disposing of the current world makes the screen port current again.

#include <cstdint>
#include <memory>

#include "media/PixMap.h"
#include "media/Region.h"

namespace media {

using Style = uint8_t;
enum : Style {
  normal = 0,
  bold = 1,
  italic = 2,
  underline = 4,
  outline = 8,
  shadow = 16,
  condense = 32,
  extend = 64
};

struct GDevice {
  int16_t gdType = 2;             // direct device
  PixMapHandle gdPMap = nullptr;  // not owned
  Rect gdRect;
};
using GDHandle = GDevice*;

struct PictureRecording;
struct PolyRecording;

struct GrafPort {
  GrafPort();
  ~GrafPort();
  GrafPort(const GrafPort&) = delete;
  GrafPort& operator=(const GrafPort&) = delete;

  PixMapHandle portPixMap = nullptr;  // owned
  Rect portRect;
  RgnHandle visRgn = nullptr;   // owned
  RgnHandle clipRgn = nullptr;  // owned
  RGBColor rgbFgColor{0, 0, 0};
  RGBColor rgbBkColor{0xFFFF, 0xFFFF, 0xFFFF};
  RGBColor rgbOpColor{0, 0, 0};  // blend weight and pin limits
  RGBColor rgbHiliteColor{0, 0, 0xFFFF};
  Point pnLoc;
  Point pnSize{1, 1};  // v = height, h = width
  int16_t pnMode = 8;  // patCopy
  int16_t pnVis = 0;   // below 0: the pen is hidden
  int16_t txFont = 0;
  Style txFace = normal;
  int16_t txMode = 1;         // srcOr
  int16_t txSize = 0;         // 0: the default size, 12
  GDHandle device = nullptr;  // owned: the world's own device
  // Recording state of OpenPicture / OpenRgn / OpenPoly; null when not recording.
  PictureRecording* picSave = nullptr;
  RgnHandle rgnSave = nullptr;
  PolyRecording* polySave = nullptr;
};

using GrafPtr = GrafPort*;
using CGrafPtr = GrafPort*;
using GWorldPtr = GrafPort*;

// Creation and update flags.
enum : GWorldFlags {
  pixPurge = 1 << 0,
  noNewDevice = 1 << 1,
  useTempMem = 1 << 2,
  keepLocal = 1 << 3,
  mapPix = 1 << 16,
  newDepth = 1 << 17,
  alignPix = 1 << 18,
  newRowBytes = 1 << 19,
  reallocPix = 1 << 20,
  clipPix = 1 << 28,
  stretchPix = 1 << 29,
  ditherPix = 1 << 30,
};

// A world of a depth code: 1, 2, 4, 8 (indexed; table or the standard one), 16, 24 (stored
// as 32), 32, 33..40 (grey), 0 (the main device's depth, 32). Bounds give the coordinate
// system. Errors: paramErr for a null out pointer, missing bounds or a side of zero or less,
// cDepthErr for other depths, memFullErr for pixels beyond kMaxPixelBytes or out of memory.
// The pixels start zero-filled (white for indexed formats, black for direct ones).
QDErr NewGWorld(GWorldPtr* offscreen, int16_t pixelDepth, const Rect* bounds, CTabHandle table,
                GDHandle device, GWorldFlags flags);
// The same by pixel format: any format of PixMap.h.
QDErr QTNewGWorld(GWorldPtr* offscreen, OSType pixelFormat, const Rect* bounds, CTabHandle table,
                  GDHandle device, GWorldFlags flags);
// A world over pixels that the caller owns and keeps alive for the world's lifetime; rows of
// the pixel block of the backing scale (PixMap.h).
QDErr NewGWorldFromPtr(GWorldPtr* offscreen, OSType pixelFormat, const Rect* bounds,
                       CTabHandle table, GDHandle device, GWorldFlags flags, Ptr baseAddr,
                       int64_t rowBytes, double backingScale = 1.0);
// A world for a dense screen: bounds, and every coordinate drawn at, in the screen's logical
// units; pixels at backingScale per unit along each side (PixMap.h), as the screen shows them.
// The format as QTNewGWorld's. paramErr also for a scale PixelBlockSize refuses.
QDErr NewGWorldForScreen(GWorldPtr* offscreen, OSType pixelFormat, const Rect* bounds,
                         double backingScale);
// The backing scale of the port's pixels; 1 for a null port.
double GetPortBackingScale(CGrafPtr port);
// Rebuilds the world's pixels for a new depth, bounds or table; the world pointer and its
// backing scale stay.
// Nothing changes (and 0 is answered) when all three are as they were. With clipPix the old
// pixels are kept where the bounds overlap, with stretchPix they are scaled into the new
// bounds; otherwise the new pixels are zero-filled. Answers the flags of what changed
// (reallocPix, newDepth), or a negative error.
GWorldFlags UpdateGWorld(GWorldPtr* world, int16_t pixelDepth, const Rect* bounds, CTabHandle table,
                         GDHandle device, GWorldFlags flags);
GWorldFlags QTUpdateGWorld(GWorldPtr* world, OSType pixelFormat, const Rect* bounds,
                           CTabHandle table, GDHandle device, GWorldFlags flags);
void DisposeGWorld(GWorldPtr world);

void GetGWorld(CGrafPtr* port, GDHandle* device);
// A null port makes the screen port current.
void SetGWorld(CGrafPtr port, GDHandle device);
void GetPort(GrafPtr* port);
void SetPort(GrafPtr port);
GrafPtr GetQDPort();  // the current port, never null
GDHandle GetGDevice();
void SetGDevice(GDHandle device);
GDHandle GetMainDevice();
GDHandle GetGWorldDevice(GWorldPtr world);

PixMapHandle GetGWorldPixMap(GWorldPtr world);
PixMapHandle GetPortPixMap(CGrafPtr port);
Rect* GetPortBounds(CGrafPtr port, Rect* rect);
bool IsValidPort(CGrafPtr port);
// Copies of the port's regions into rgn, and replacing them with copies of rgn.
RgnHandle GetPortClipRegion(CGrafPtr port, RgnHandle rgn);
void SetPortClipRegion(CGrafPtr port, RgnHandle rgn);
RgnHandle GetPortVisibleRegion(CGrafPtr port, RgnHandle rgn);
void SetPortVisibleRegion(CGrafPtr port, RgnHandle rgn);
RGBColor* GetPortForeColor(CGrafPtr port, RGBColor* color);
RGBColor* GetPortBackColor(CGrafPtr port, RGBColor* color);

namespace detail {
// Release recording state that a port may still hold when it is disposed of.
void DisposePictureRecording(PictureRecording* rec);
void DisposePolyRecording(PolyRecording* rec);
}  // namespace detail

// Keeps a port's colours, pen and text settings for the length of a scope and puts them back
// in that port at its end (what playing a picture changes).
class PortStateSaver {
 public:
  explicit PortStateSaver(GrafPtr port)
      : port_(port),
        fg_(port->rgbFgColor),
        bg_(port->rgbBkColor),
        op_(port->rgbOpColor),
        loc_(port->pnLoc),
        size_(port->pnSize),
        mode_(port->pnMode),
        font_(port->txFont),
        face_(port->txFace),
        txMode_(port->txMode),
        txSize_(port->txSize) {}
  ~PortStateSaver() {
    port_->rgbFgColor = fg_;
    port_->rgbBkColor = bg_;
    port_->rgbOpColor = op_;
    port_->pnLoc = loc_;
    port_->pnSize = size_;
    port_->pnMode = mode_;
    port_->txFont = font_;
    port_->txFace = face_;
    port_->txMode = txMode_;
    port_->txSize = txSize_;
  }
  PortStateSaver(const PortStateSaver&) = delete;
  PortStateSaver& operator=(const PortStateSaver&) = delete;

 private:
  GrafPtr port_;
  RGBColor fg_, bg_, op_;
  Point loc_, size_;
  int16_t mode_, font_;
  Style face_;
  int16_t txMode_, txSize_;
};

// Saves the current port and device and puts them back at the end of a scope.
class GWorldSaver {
 public:
  GWorldSaver() { GetGWorld(&port_, &device_); }
  explicit GWorldSaver(CGrafPtr makeCurrent) : GWorldSaver() { SetGWorld(makeCurrent, nullptr); }
  ~GWorldSaver() { SetGWorld(port_, device_); }
  GWorldSaver(const GWorldSaver&) = delete;
  GWorldSaver& operator=(const GWorldSaver&) = delete;

 private:
  CGrafPtr port_ = nullptr;
  GDHandle device_ = nullptr;
};

// Saves a pixel map's pixel state, locks it, and puts the state back at the end of a scope.
class PixelsStateSaver {
 public:
  explicit PixelsStateSaver(PixMapHandle pm) : pm_(pm), state_(GetPixelsState(pm)) {
    locked_ = LockPixels(pm);
  }
  ~PixelsStateSaver() { SetPixelsState(pm_, state_); }
  PixelsStateSaver(const PixelsStateSaver&) = delete;
  PixelsStateSaver& operator=(const PixelsStateSaver&) = delete;
  bool locked() const { return locked_; }

 private:
  PixMapHandle pm_;
  GWorldFlags state_;
  bool locked_ = false;
};

}  // namespace media
