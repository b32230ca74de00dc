/*
 * Creates offscreen worlds from depth codes, pixel formats or image descriptions, and copies,
 * inverts or records their pixels as pictures. A builder picks a colour table, creates the world,
 * carries over a description's resolution and clears fresh pixels to white. Depth codes 33 to 40
 * stand for grey of 1 to 8 bits. The picture and inversion functions first choose a working world,
 * either the given one or a cropped copy released on return. Pixels are locked around drawing;
 * several functions return noErr without drawing when the lock fails, so noErr alone does not
 * prove a result.
 */
#include "imaging/zut_GWorldBuilders.h"

#include <algorithm>
#include <memory>

#include "imaging/zut_MediaHelpers.h"
#include "imaging/zut_PictWriter.h"
#include "media/CopyBits.h"
#include "media/ImageCompression.h"
#include "media/Owners.h"
#include "media/QuickDraw.h"

using namespace media;

namespace {

using OwnedCTab = media::ColorTableOwner;
using OwnedDesc = media::ImageDescriptionOwner;
using OwnedWorld = media::GWorldOwner;

OwnedCTab DescriptionTable(ImageDescriptionHandle desc) {
  CTabHandle t = nullptr;
  if (GetImageDescriptionCTable(desc, &t) != noErr) return nullptr;
  return OwnedCTab(t);
}

// The table a description-based builder gives a world of the description's depth d.
OwnedCTab TableForDescription(ImageDescriptionHandle desc) {
  // clutID 0 means the table inside the description, a positive one names a table, and -1 asks for
  // the standard colours numbered depth + 64: depth 8 loads table 72. A grey depth such as 40 is
  // itself a table number, so a nonzero clutID there loads table 40. Depths 1, 16, 24 and 32 get
  // null.
  const int16_t d = desc->depth;
  const int16_t c = desc->clutID;
  if (d > 32) return c == 0 ? DescriptionTable(desc) : OwnedCTab(GetCTable(d));
  if (d >= 2 && d <= 8) {
    if (c == 0) return DescriptionTable(desc);
    if (c > 0) return OwnedCTab(GetCTable(c));
    if (c == -1) return OwnedCTab(GetCTable(static_cast<int16_t>(d + 64)));
  }
  return nullptr;
}

// Grey codes drop their offset, 40 to 8 and 34 to 2, and 24 becomes 32 because a world keeps
// 24-bit colour in 32-bit pixels.
int16_t WorldDepthForDescription(int16_t d) {
  if (d > 32) return static_cast<int16_t>(d - 32);
  if (d == 24) return 32;
  return d;
}

// The colour space recorded in the description wins. Without one the depth code serves as the
// format, unreduced: 40 stays 40 and asks for 8-bit grey.
OSType FormatForDescription(ImageDescriptionHandle desc) {
  OSType format = 0;
  if (GetDescriptionColorSpace(desc, &format) != noErr || format == 0)
    format = static_cast<OSType>(desc->depth);
  return format;
}

// A direct 32-bit world whose map claims three components of 8 bits gets four: the alpha
// byte is part of every pixel.
void FixComponentCount(GWorldPtr world) {
  PixMapHandle pm = GetGWorldPixMap(world);
  if (pm && pm->pixelFormat == k32ARGBPixelFormat && pm->pixelSize == 32 && pm->cmpSize == 8 &&
      pm->cmpCount == 3)
    pm->cmpCount = 4;
}

bool CanLock(PixMapHandle pm) { return PixelsStateSaver(pm).locked(); }

// Calls the update with the retries a purging memory manager would want.
OSErr UpdateWithRetries(GWorldPtr* world, int16_t height, GWorldFlags (*update)(GWorldPtr*, void*),
                        void* context) {
  for (int attempt = 1; attempt <= 4; ++attempt) {
    // A negative flag value reports an error. Each of the first three failures is followed by an
    // attempt to free memory; the fourth ends the loop, and whatever the cause, memFullErr is
    // returned.
    if (update(world, context) >= 0) return noErr;
    if (attempt == 4) break;
    // The estimate takes the row bytes of the existing map and the new height, plus 64 KB to
    // spare: 2048 bytes by 512 rows asks for 1114112.
    const Size need = int64_t{QTGetPixMapHandleRowBytes(GetGWorldPixMap(*world))} * height + 65536;
    if (attempt == 1) PurgeMem(need);
    if (attempt == 2) {
      PurgeMem(need);
      (void)CompactMem(need);  // best effort before the next try
    }
    if (attempt == 3) (void)MaxBlock();  // best effort before the next try
  }
  return memFullErr;
}

// The world the picture and inversion functions work on: the world itself, or a new world
// holding the part of it that `rect` names.
OSErr WorkingWorld(GWorldPtr world, const Rect* rect, int32_t flag, GWorldPtr* working,
                   OwnedWorld* owned, Rect* part) {
  *working = world;
  *part = world->portRect;
  // Without a rect, or with one that covers the world after clipping, the world itself is used and
  // `owned` stays empty, which InvertGWorldRect tests. A copy starts at 0, 0, so `part` keeps its
  // place in the world's own coordinates.
  if (rect && !EqualRect(rect, &world->portRect)) {
    Rect r;
    (void)SectRect(rect, &world->portRect, &r);  // disjoint: an empty part
    *part = r;
    if (!EqualRect(&r, &world->portRect)) {
      GWorldPtr w = nullptr;
      if (OSErr err = NewGWorldFromRect(&w, world, &r, flag)) return err;
      // NewGWorldFromRect can return noErr with a null world when it gets no description for the
      // map.
      if (!w) return paramErr;
      owned->reset(w);
      *working = w;
    }
  }
  return noErr;
}

}  // namespace

// Depth 40 gives an 8-bit world with grey table 40, depth 8 an 8-bit world with colour table 72,
// and depth 24 a 32-bit world. Depths 1, 16 and 32 pass through without a table.
OSErr NewGWorldForDepth(GWorldPtr* world, int16_t depth, int16_t width, int16_t height, int32_t) {
  if (!world) return paramErr;
  const Rect bounds = MakeRect(0, 0, height, width);
  OwnedCTab table;
  int16_t worldDepth = depth;
  if (depth > 32) {
    worldDepth = static_cast<int16_t>(depth - 32);
    table.reset(GetCTable(depth));
  } else if (depth == 24) {
    worldDepth = 32;
  } else if (depth >= 2 && depth <= 8) {
    table.reset(GetCTable(static_cast<int16_t>(depth + 64)));
  }
  const OSErr err = NewGWorld(world, worldDepth, &bounds, table.get(), nullptr, 0);
  if (err == noErr) InitGWorldPixels(*world);
  return err;
}

OSErr NewGWorldForDescriptionDepth(GWorldPtr* world, ImageDescriptionHandle desc, int16_t width,
                                   int16_t height, int32_t) {
  if (!world) return paramErr;
  *world = nullptr;
  if (!desc) return paramErr;
  const Rect bounds = MakeRect(0, 0, height, width);
  OwnedCTab table = TableForDescription(desc);
  const OSErr err =
      NewGWorld(world, WorldDepthForDescription(desc->depth), &bounds, table.get(), nullptr, 0);
  if (err != noErr) return err;
  // The creating call takes no resolution, so it is set on the finished map.
  PixMapHandle pm = GetGWorldPixMap(*world);
  pm->hRes = desc->hRes;
  pm->vRes = desc->vRes;
  InitGWorldPixels(*world);
  return noErr;
}

OSErr NewGWorldForFormat(GWorldPtr* world, OSType format, int16_t width, int16_t height,
                         int32_t creationFlag) {
  if (!world) return paramErr;
  const Rect bounds = MakeRect(0, 0, height, width);
  OwnedCTab table;
  // The number only chooses the table here, 36 loading table 36 and 4 loading table 68; the format
  // goes on to QTNewGWorld unreduced.
  if (format >= 33 && format <= 40)
    table.reset(GetCTable(static_cast<int16_t>(format)));
  else if (format >= 2 && format <= 8)
    table.reset(GetCTable(static_cast<int16_t>(format + 64)));
  const OSErr err = QTNewGWorld(world, format, &bounds, table.get(), nullptr,
                                creationFlag ? kGWorldCreationFlag : 0);
  if (err != noErr) return err;
  InitGWorldPixels(*world);
  FixComponentCount(*world);
  return noErr;
}

OSErr NewGWorldForDescription(GWorldPtr* world, ImageDescriptionHandle desc, int16_t width,
                              int16_t height, int32_t creationFlag) {
  if (!world) return paramErr;
  *world = nullptr;
  if (!desc) return paramErr;
  const Rect bounds = MakeRect(0, 0, height, width);
  OwnedCTab table = TableForDescription(desc);
  const OSErr err = QTNewGWorld(world, FormatForDescription(desc), &bounds, table.get(), nullptr,
                                creationFlag ? kGWorldCreationFlag : 0);
  if (err != noErr) return err;
  PixMapHandle pm = GetGWorldPixMap(*world);
  pm->hRes = desc->hRes;
  pm->vRes = desc->vRes;
  FixComponentCount(*world);
  InitGWorldPixels(*world);
  return noErr;
}

// The world draws straight into the caller's buffer, which has to outlast it and hold rowBytes for
// each of `height` rows.
OSErr NewGWorldForDescriptionOver(GWorldPtr* world, ImageDescriptionHandle desc, int16_t width,
                                  int16_t height, Ptr pixels, int64_t rowBytes) {
  if (!world) return paramErr;
  *world = nullptr;
  if (!desc || !pixels) return paramErr;
  const Rect bounds = MakeRect(0, 0, height, width);
  OwnedCTab table = TableForDescription(desc);
  const OSErr err = NewGWorldFromPtr(world, FormatForDescription(desc), &bounds, table.get(),
                                     nullptr, 0, pixels, rowBytes);
  if (err != noErr) return err;
  PixMapHandle pm = GetGWorldPixMap(*world);
  pm->hRes = desc->hRes;
  pm->vRes = desc->vRes;
  // InitGWorldPixels is not called here: its erase would turn the caller's pixels white.
  FixComponentCount(*world);
  return noErr;
}

namespace {

// Travels through UpdateWithRetries as an untyped pointer to RunUpdate. It borrows the description
// and the table, so both must live until the last retry is over.
struct UpdateContext {
  ImageDescriptionHandle desc;
  Rect bounds;
  CTabHandle table;
  bool byFormat;
};

GWorldFlags RunUpdate(GWorldPtr* world, void* context) {
  auto* c = static_cast<UpdateContext*>(context);
  if (c->byFormat)
    return QTUpdateGWorld(world, FormatForDescription(c->desc), &c->bounds, c->table, nullptr, 0);
  return UpdateGWorld(world, WorldDepthForDescription(c->desc->depth), &c->bounds, c->table,
                      nullptr, 0);
}

OSErr UpdateForDescription(GWorldPtr* world, ImageDescriptionHandle desc, int16_t width,
                           int16_t height, bool byFormat) {
  if (!world || !*world || !desc) return paramErr;
  // A world whose pixels still lock is left as it is, even if its size or depth differs from the
  // request. Otherwise it is rebuilt and comes back white, so its contents must be drawn again.
  if (CanLock(GetGWorldPixMap(*world))) return noErr;
  OwnedCTab table = TableForDescription(desc);
  UpdateContext context{desc, MakeRect(0, 0, height, width), table.get(), byFormat};
  if (OSErr err = UpdateWithRetries(world, height, RunUpdate, &context)) return err;
  PixMapHandle pm = GetGWorldPixMap(*world);
  pm->hRes = desc->hRes;
  pm->vRes = desc->vRes;
  if (byFormat) FixComponentCount(*world);
  InitGWorldPixels(*world);
  return noErr;
}

}  // namespace

OSErr UpdateGWorldForDescriptionDepth(GWorldPtr* world, ImageDescriptionHandle desc, int16_t width,
                                      int16_t height) {
  return UpdateForDescription(world, desc, width, height, false);
}

OSErr UpdateGWorldForDescription(GWorldPtr* world, ImageDescriptionHandle desc, int16_t width,
                                 int16_t height) {
  return UpdateForDescription(world, desc, width, height, true);
}

void InitGWorldPixels(GWorldPtr world) {
  if (!world) return;
  // The visible and clip regions come first because they limit what EraseRect reaches. If the lock
  // then fails, the regions are set but the pixels stay as they were.
  media::RegionOwner rgn(NewRgn());
  RectRgn(rgn.get(), &world->portRect);
  SetPortVisibleRegion(world, rgn.get());
  SetPortClipRegion(world, rgn.get());
  PixelsStateSaver lock(GetGWorldPixMap(world));
  if (!lock.locked()) return;
  GWorldSaver saver(world);
  const RGBColor white{0xFFFF, 0xFFFF, 0xFFFF};
  const RGBColor black{0, 0, 0};
  RGBBackColor(&white);
  RGBForeColor(&black);
  EraseRect(&world->portRect);
}

OSErr CopyGWorldBits(GWorldPtr destination, GWorldPtr source, const Rect* sourceRect,
                     const Rect* destinationRect, int16_t mode) {
  if (!destination || !source) return paramErr;
  return CopyPixMapBits(GetGWorldPixMap(source), GetGWorldPixMap(destination), sourceRect,
                        destinationRect, mode, nullptr);
}

OSErr CopyPixMapBits(PixMapHandle source, PixMapHandle destination, const Rect* sourceRect,
                     const Rect* destinationRect, int16_t mode, RgnHandle mask) {
  if (!source || !destination) return paramErr;
  const Rect s = sourceRect ? *sourceRect : source->bounds;
  // A missing destination rectangle repeats the source one, not the destination's bounds, so the
  // copy is neither scaled nor moved.
  const Rect d = destinationRect ? *destinationRect : s;
  PixelsStateSaver lockSource(source);
  PixelsStateSaver lockDestination(destination);
  if (!lockSource.locked() || !lockDestination.locked()) return noErr;
  return CopyBits(source, destination, &s, &d, mode, mask);
}

OSErr NewGWorldFromRect(GWorldPtr* world, GWorldPtr source, const Rect* rect,
                        int32_t creationFlag) {
  if (!world) return paramErr;
  *world = nullptr;
  if (!source) return paramErr;
  ImageDescriptionHandle raw = nullptr;
  if (OSErr err = MakeImageDescriptionForPixMap(GetGWorldPixMap(source), &raw)) return err;
  if (!raw) return noErr;
  OwnedDesc desc(raw);
  Rect r = source->portRect;
  // The clipped part decides the new size: rect 80, 90, 120, 130 (top, left, bottom, right) in a
  // 100 x 100 source at 0, 0 leaves 20 rows of 10 pixels, copied unscaled. No overlap is paramErr.
  if (rect && !SectRect(rect, &source->portRect, &r)) return paramErr;
  GWorldPtr w = nullptr;
  if (OSErr err = NewGWorldForDescriptionDepth(&w, desc.get(), static_cast<int16_t>(RectWidth(r)),
                                               static_cast<int16_t>(RectHeight(r)), creationFlag))
    return err;
  const Rect to = MakeRect(0, 0, RectHeight(r), RectWidth(r));
  if (OSErr err = CopyGWorldBits(w, source, &r, &to, srcCopy)) {
    DisposeGWorld(w);
    return err;
  }
  *world = w;
  return noErr;
}

int16_t GetDescriptionDepth(ImageDescriptionHandle desc) {
  if (!desc) return 0;
  int16_t code = desc->depth;
  // Recovers the grey code. Depth 8 with clutID 40 becomes 40 at once; with clutID 0 the table
  // itself is examined, so depth 4 with a grey table, or none, becomes 36. A failed lookup keeps
  // the plain depth.
  if (desc->clutID == code + 32 && code + 32 <= 40) code = static_cast<int16_t>(code + 32);
  if ((code == 2 || code == 4 || code == 8) && desc->clutID == 0) {
    CTabHandle t = nullptr;
    if (GetImageDescriptionCTable(desc, &t) == noErr) {
      if (!t || IsGreyTable(t)) code = static_cast<int16_t>(code + 32);
      DisposeCTab(t);
    }
  }
  return code;
}

OSErr GWorldToPicture(GWorldPtr world, const Rect* rect, PicHandle* picture, int32_t creationFlag) {
  if (!picture) return paramErr;
  *picture = nullptr;
  if (!world) return paramErr;
  ImageDescriptionHandle raw = nullptr;
  if (OSErr err = MakeImageDescriptionForPixMap(GetGWorldPixMap(world), &raw)) return err;
  OwnedDesc desc(raw);
  GWorldPtr working = nullptr;
  OwnedWorld owned;
  Rect part;
  if (OSErr err = WorkingWorld(world, rect, creationFlag, &working, &owned, &part)) return err;
  PixMapHandle pm = GetGWorldPixMap(working);
  // The top two bits of rowBytes are masked off, leaving at most 16383. A row of 20000 bytes
  // cannot match and takes the recording route, which splits it into strips.
  if ((pm->rowBytes & 0x3FFF) == pm->rowBytesFull) {
    PixelsStateSaver lock(pm);
    if (!lock.locked()) return noErr;
    Handle h = nullptr;
    const OSErr err = MakePictFromPixMap(pm, &h);
    if (err != noErr) {
      DisposeHandle(h);
      return err;
    }
    *picture = h;
    return noErr;
  }
  return GWorldToPictureViaDecompress(working, nullptr, picture, creationFlag);
}

OSErr GWorldToPictureViaDecompress(GWorldPtr world, const Rect* rect, PicHandle* picture,
                                   int32_t creationFlag) {
  if (!picture) return paramErr;
  *picture = nullptr;
  if (!world) return paramErr;
  ImageDescriptionHandle raw = nullptr;
  if (OSErr err = MakeImageDescriptionForPixMap(GetGWorldPixMap(world), &raw)) return err;
  OwnedDesc desc(raw);
  if (!desc) return paramErr;
  GWorldPtr working = nullptr;
  OwnedWorld owned;
  Rect part;
  if (OSErr err = WorkingWorld(world, rect, creationFlag, &working, &owned, &part)) return err;
  PixMapHandle pm = GetGWorldPixMap(working);
  PixelsStateSaver lock(pm);
  if (!lock.locked()) return noErr;
  GWorldSaver saver(working);
  // The clip becomes part of the picture, so it is narrowed to the world before recording starts.
  ClipRect(&working->portRect);
  OpenCPicParams params;
  params.srcRect = working->portRect;
  params.hRes = desc->hRes;
  params.vRes = desc->vRes;
  params.version = -2;
  PicHandle pic = OpenCPicture(&params);
  if (!pic) return noErr;
  // While the port records, copying its own pixels onto itself writes them into the picture.
  // A picture's rows hold at most 16383 bytes: wider worlds go in side-by-side strips.
  const bool indexed = IsIndexedPixelFormat(pm->pixelFormat) && pm->pmTable;
  // Direct pixels are counted as 32 bits whatever their size. That allows 131064 / 32 = 4095
  // pixels a strip, so a world 10000 wide goes as 4095, 4095 and 1810.
  const int32_t bitsPerPixel = indexed ? pm->pixelSize : 32;
  const int32_t stripWidth = std::max(1, (0x3FFF * 8) / bitsPerPixel);
  OSErr err = noErr;
  const Rect all = working->portRect;
  for (int32_t left = all.left; left < all.right && err == noErr; left += stripWidth) {
    const Rect strip =
        MakeRect(all.top, left, all.bottom, std::min<int32_t>(all.right, left + stripWidth));
    err = CopyBits(pm, pm, &strip, &strip, srcCopy, nullptr);
  }
  (void)ClosePicture();
  // Recording has been closed on failure too, since it must end before the unfinished picture is
  // disposed of.
  if (err != noErr) {
    KillPicture(pic);
    return err;
  }
  *picture = pic;
  return noErr;
}

OSErr InvertGWorldRect(GWorldPtr world, const Rect* rect, int32_t creationFlag) {
  if (!world) return paramErr;
  GWorldPtr working = nullptr;
  OwnedWorld owned;
  Rect part;
  if (OSErr err = WorkingWorld(world, rect, creationFlag, &working, &owned, &part)) return err;
  PixMapHandle pm = GetGWorldPixMap(working);
  OSErr err = noErr;
  // Indexed pixels keep their values while the colours in the table are inverted; CTabChanged
  // tells QuickDraw that the table is different now. For a cropped copy this changes the copy's
  // table, and copying back matches the inverted colours to the world's own table.
  if (pm->pixelSize >= 2 && pm->pixelSize <= 15 && pm->pmTable) {
    for (ColorSpec& e : pm->pmTable->ctTable) {
      e.rgb.red = static_cast<uint16_t>(65535 - e.rgb.red);
      e.rgb.green = static_cast<uint16_t>(65535 - e.rgb.green);
      e.rgb.blue = static_cast<uint16_t>(65535 - e.rgb.blue);
    }
    CTabChanged(pm->pmTable);
  } else {
    GWorldSaver saver(working);
    PixelsStateSaver lock(pm);
    if (lock.locked())
      err = CopyBits(pm, pm, &working->portRect, &working->portRect, notSrcCopy, nullptr);
  }
  // A whole world was inverted in place; a cropped copy has to be written back to where it came
  // from, which `part` remembers.
  if (err == noErr && owned)
    err = CopyPixMapBits(pm, GetGWorldPixMap(world), &working->portRect, &part, srcCopy, nullptr);
  return err;
}
