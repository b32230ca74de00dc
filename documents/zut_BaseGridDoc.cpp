/*
 * Lays out numbered items in a grid of equal cells and draws them to the screen or to a printer.
 * SetCellSize makes the one offscreen cell that screen drawing shares, and Rebuild then moves the
 * state from empty through laid out to ready; grid drawing is refused before that. DrawGrid picks
 * the items a paint touches, and DrawItemCell fills the cell from the picture cache, by
 * RenderItem, or with a status picture before copying it out. Printing instead renders each item
 * at the output's own size, without the cache. Each record's redraw state and failure status carry
 * what is still to be done from one paint to the next.
 */
#include "documents/zut_BaseGridDoc.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/zut_Alerts.h"
#include "app/zut_AppHelpers.h"
#include "app/zut_Strings.h"
#include "app/zut_SystemInfo.h"
#include "components/DicomErrors.h"
#include "components/DicomPixelInfo.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_IntrusiveList.h"
#include "dicom_model/dk_TransferSyntax.h"
#include "imaging/zut_ImageBuffer.h"
#include "imaging/zut_QTUtils.h"
#include "imaging/zut_ShadowedText.h"
#include "media/Components.h"
#include "media/CopyBits.h"
#include "media/DataRef.h"
#include "media/Geometry.h"
#include "media/GraphicsImporter.h"
#include "media/ImageCodec.h"
#include "media/ImageDescription.h"
#include "media/Memory.h"
#include "media/PixMap.h"
#include "media/QuickDraw.h"
#include "media/Region.h"
#include "media/Resources.h"
#include "resources/zut_Resources.h"

using media::GWorldPtr;
using media::OSErr;
using media::Rect;

namespace {

// Where an item picture was drawn: its item, among how many.
struct ItemPicturePlace {
  // StoreItemPicture files this struct with the picture as raw bytes and ItemFrameKeysCached reads
  // it back the same way, so it must stay plain data. The item number counts from 1.
  int32_t item;
  int32_t count;
};

// The status pictures every grid document shares.
struct StatusPictures {
  // The constructor that raises this from 0 loads the pictures and the destructor that brings it
  // back to 0 frees them. It is a plain integer without a lock, so documents must not be created
  // or destroyed on two threads at once.
  int32_t liveDocuments = 0;
  OwnedGWorld failed, special, dicomdir, folder, placeholder;
};
// A static inside the function is built on the first call, so a document made during start-up does
// not depend on the order in which other globals are set up.
StatusPictures& Shared() {
  static StatusPictures pictures;
  return pictures;
}

}  // namespace

OwnedGWorld LoadGridPicture(int16_t id) { return LoadBitmapResource(id); }

namespace {

// The world's foreground colour is read once the world is current and put back after painting, so
// that later drawing there does not inherit this colour.
void PaintColor(GWorldPtr world, const Rect& rect, const media::RGBColor& color) {
  media::GWorldSaver saver(world);
  media::RGBColor fore;
  media::GetForeColor(&fore);
  media::RGBForeColor(&color);
  media::PaintRect(&rect);
  media::RGBForeColor(&fore);
}

// Linear map from one range onto another, without limiting the result: x = 5 in 0..10 onto
// 100..200 gives 150, and x = 12 gives 220. A source range of no length answers toA rather than
// dividing by zero.
int32_t MapCoordinate(int32_t x, int32_t fromA, int32_t fromB, int32_t toA, int32_t toB) {
  if (fromB == fromA) return toA;
  double t = static_cast<double>(x - fromA) / (fromB - fromA);
  return RoundHalfAway(toA + t * (toB - toA));
}

// The point of the second range whose pixel holds x: the pixel under a view point, where
// rounding would give the neighbour for the far half of every magnified pixel.
int32_t MapCoordinateDown(int32_t x, int32_t fromA, int32_t fromB, int32_t toA, int32_t toB) {
  // As in MapCoordinate, an empty source range has no slope to follow, and the division below
  // would be by zero.
  if (fromB == fromA) return toA;
  // With 40 screen pixels showing 10 image pixels, x = 7 gives n = 70 and d = 40, so q = 1: screen
  // pixels 4 to 7 all belong to image pixel 1. Rounding 1.75 would have given 2.
  int64_t n = int64_t{x - fromA} * (toB - toA);
  int64_t d = int64_t{fromB} - fromA;
  // With the divisor made positive, the sign of n alone tells whether the quotient is negative,
  // which the next step relies on.
  if (d < 0) n = -n, d = -d;
  // C++ division cuts towards zero, so a negative quotient with a remainder needs one taken off to
  // become a floor: n = -3, d = 4 gives 0 from the division and -1 here.
  const int64_t q = n / d - ((n % d != 0 && n < 0) ? 1 : 0);
  return static_cast<int32_t>(std::clamp<int64_t>(toA + q, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Grid coordinates have 32 bits and a Rect has 16. A tall grid runs past that range, so values are
// limited here instead of being cut to their low bits.
Rect ToRect16(const GridRect& r) {
  return Rect{media::Clamp16(r.top), media::Clamp16(r.left), media::Clamp16(r.bottom),
              media::Clamp16(r.right)};
}

// 16.16 multiplication rounded half up, kept in 64 bits.
int32_t FixScale(int32_t value, int32_t scale) {
  // 0x10000 stands for 1.0 and 0x8000 for one half. A value of 101 at scale 0x8000 gives 3309568;
  // adding 0x8000 and shifting by 16 gives 51, which is 50.5 rounded up.
  int64_t p = static_cast<int64_t>(value) * scale;
  int64_t r = (p + 0x8000) >> 16;
  // A negative product becomes 0 and one too large stops at the 32-bit maximum, so the sizes and
  // scales built from this cannot turn negative.
  return static_cast<int32_t>(std::clamp<int64_t>(r, 0, std::numeric_limits<int32_t>::max()));
}

}  // namespace

// Each edge is mapped by itself rather than as origin plus size. Two rectangles that share an edge
// before the mapping therefore still share it afterwards, and no gap or overlap from rounding
// appears between neighbouring cells.
GridRect MapGridRect(const GridRect& r, const GridRect& from, const GridRect& to) {
  return GridRect{MapCoordinate(r.top, from.top, from.bottom, to.top, to.bottom),
                  MapCoordinate(r.left, from.left, from.right, to.left, to.right),
                  MapCoordinate(r.bottom, from.top, from.bottom, to.top, to.bottom),
                  MapCoordinate(r.right, from.left, from.right, to.left, to.right)};
}

zut_BaseGridDoc::zut_BaseGridDoc() {
  state_ = kGridDocEmpty;
  loadError_ = kGridLoadNotReady;
  StatusPictures& shared = Shared();
  // The count is tested before it is raised, so just the first living document loads the pictures
  // and later ones reuse them.
  if (shared.liveDocuments++ == 0) {
    shared.failed = LoadGridPicture(res::GridFailedPicture);
    shared.special = LoadGridPicture(res::GridSpecialPicture);
    shared.dicomdir = LoadGridPicture(res::GridDicomdirPicture);
    shared.folder = LoadGridPicture(res::GridFolderPicture);
    shared.placeholder = LoadGridPicture(res::GridPlaceholderPicture);
  }
}

zut_BaseGridDoc::~zut_BaseGridDoc() {
  ClearItemRecords();
  cell_.reset();
  if (itemCache_) itemCache_->RemoveAll();
  itemCache_.reset();
  StatusPictures& shared = Shared();
  // The last document to go releases the shared pictures; the next one created after that loads
  // them again.
  if (--shared.liveDocuments == 0) {
    shared.failed.reset();
    shared.special.reset();
    shared.dicomdir.reset();
    shared.folder.reset();
    shared.placeholder.reset();
  }
}

int32_t zut_BaseGridDoc::LiveDocumentCount() { return Shared().liveDocuments; }

// The layout can already hold rows and columns while the grid is not ready, so width and height
// are reported as 0 until Rebuild has gone all the way through.
int32_t zut_BaseGridDoc::GridWidth() const { return state_ == kGridDocReady ? layout_.Width() : 0; }

int32_t zut_BaseGridDoc::GridHeight() const {
  return state_ == kGridDocReady ? layout_.Height() : 0;
}

// The base class copies nothing and answers paramErr for every item.
OSErr zut_BaseGridDoc::CopyItemToClipboard(int32_t, const Rect*) { return media::paramErr; }

void zut_BaseGridDoc::GetItemImageArea(const Rect& content, Rect* out) {
  *out = content;
  // The strip is taken off only when at least one row of the image remains. DrawItemCaption
  // applies the same limits, so the image gets the whole cell exactly when no caption is drawn.
  // Keep the two tests alike.
  if (captionHeight_ > 0 && captionHeight_ < media::RectHeight(content)) {
    out->bottom = static_cast<int16_t>(out->bottom - captionHeight_);
  }
}

bool zut_BaseGridDoc::UsesFrameCache() { return HasFrameCache() && !frameCacheBusy_; }
// DrawItem asks this before it stores a picture. DrawItemCell asks just HasItemCache, and relies
// on StoreItemPicture to refuse while the busy flag is set.
bool zut_BaseGridDoc::UsesItemCache() { return HasItemCache() && !itemCacheBusy_; }

bool zut_BaseGridDoc::SetActiveItem(int32_t item) {
  // Item 0 means that no item is active and is accepted in any state. An invalid number is refused
  // and leaves the active item as it was.
  if (item == 0) {
    activeItem_ = 0;
    return true;
  }
  if (!IsValidItem(item)) return false;
  activeItem_ = item;
  return true;
}

zut_GridInfoItem* zut_BaseGridDoc::GetItemRecord(int32_t item) const {
  // Items count from 1 and the vector from 0. Out-of-range numbers answer null, which callers in
  // this class use as their test for a missing item.
  if (item < 1 || item > static_cast<int32_t>(records_.size())) return nullptr;
  return records_[static_cast<size_t>(item - 1)];
}

zut_FrameGridInfoItem* zut_BaseGridDoc::GetFrameItemRecord(int32_t item) const {
  if (!IsValidItem(item)) return nullptr;
  // A record of another kind makes the cast answer null, so the zoom, scroll and mapping methods
  // treat such an item as having no image geometry.
  return dynamic_cast<zut_FrameGridInfoItem*>(GetItemRecord(item));
}

// Takes the grid as far towards ready as its parts allow and answers whether it got there. `kinds`
// is a set of flags saying what changed; the answer is also reflected in loadError_.
bool zut_BaseGridDoc::Rebuild(int32_t kinds) {
  int32_t count = GetItemCount();
  // A different count, or a grid that was not laid out, forces the item part of the rebuild even
  // when the caller reported just a cell size change. Otherwise the records would not match the
  // items.
  if (count != itemCount_ || state_ < kGridDocLaidOut) kinds |= kGridChangeItemCount;
  // The state drops to empty first and is raised again step by step, so a step that fails leaves
  // the grid at the last stage it really reached.
  state_ = kGridDocEmpty;
  if (kinds & kGridChangeItemCount) {
    itemCount_ = std::max(count, 0);
    // After a change of items the old number may stand for another item, so the selection is
    // dropped rather than carried over.
    activeItem_ = 0;
  }
  // Layout needs items, a cell height and the offscreen cell together. SetCellSize supplies the
  // last two, so a rebuild before it ends up empty.
  if (itemCount_ > 0 && layout_.CellHeight() > 0 && cell_) state_ = kGridDocLaidOut;
  if (state_ >= kGridDocLaidOut) {
    layout_.Arrange(itemCount_);
  } else {
    layout_.Clear();
  }
  if (state_ >= kGridDocLaidOut && layout_.Rows() > 0) {
    // New items need new records as well as a painted cell. A cell size change keeps the records
    // and repaints the cell, and any other kind of change has nothing left to do before the grid
    // is ready.
    if (kinds & kGridChangeItemCount) {
      RebuildItemRecords();
      if (!records_.empty() && PaintCellBackground() == media::noErr) state_ = kGridDocReady;
    } else if (!(kinds & kGridChangeCellSize) || PaintCellBackground() == media::noErr) {
      state_ = kGridDocReady;
    }
  }
  if (state_ == kGridDocReady) {
    loadError_ = kGridLoadNone;
  } else {
    // An empty list is told apart from a grid that has items but could not be laid out, so the two
    // can be reported differently.
    loadError_ = itemCount_ == 0 ? kGridLoadNoItems : kGridLoadNotReady;
  }
  NoteNewWork();
  return state_ == kGridDocReady;
}

OSErr zut_BaseGridDoc::EnsureItemPictureCache() {
  // Calling this again is harmless. Until it has been called there is no cache, and
  // StoreItemPicture answers paramErr.
  if (itemCache_) return media::noErr;
  itemCache_ = std::make_unique<zut_ImageBuffer>();
  itemCache_->EnsureScratchBuffer();
  return media::noErr;
}

namespace {

// A 32-bit world of the size at the grid's pixel ratio; a ratio the world cannot take (a cell
// beyond the largest block) gives one in units, which the screen then enlarges.
GWorldPtr NewWorldAtScale(const Rect& bounds, double scale) {
  // The caller owns the world returned. Null means that the plain world in units could not be made
  // either.
  GWorldPtr world = nullptr;
  if (scale != 1.0 &&
      media::NewGWorldForScreen(&world, media::k32ARGBPixelFormat, &bounds, scale) == media::noErr)
    return world;
  if (media::NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != media::noErr) return nullptr;
  return world;
}

}  // namespace

OSErr zut_BaseGridDoc::SetCellSize(int16_t width, int16_t height) {
  // The same size is taken as done only while a cell world exists; without one the world still has
  // to be made.
  if (width == layout_.CellWidth() && height == layout_.CellHeight() && cell_) return media::noErr;
  if (width <= 0 || height <= 0) return media::paramErr;
  // Rect takes top, left, bottom, right, so the height comes before the width.
  Rect bounds{0, 0, height, width};
  // The new world is made before the old one is given up, so running out of memory leaves the
  // previous cell and layout in use.
  GWorldPtr world = NewWorldAtScale(bounds, backingScale_);
  if (!world) {
    RECORD_ERROR(media::memFullErr);
    return media::memFullErr;
  }
  cell_.reset(world);
  layout_.SetCellSize(width, height);
  if (state_ > 0) (void)Rebuild(kGridChangeCellSize);  // what it cannot lay out stays empty
  return media::noErr;
}

void zut_BaseGridDoc::SetBackingScale(double scale) {
  // Written as !(scale > 0) rather than scale <= 0 so that a NaN is refused too.
  if (scale == backingScale_ || !(scale > 0)) return;
  backingScale_ = scale;
  if (cell_) {
    Rect bounds;
    // The bounds are in units and stay the same; the number of pixels behind them is what changes
    // with the ratio. If the new world cannot be made, the old cell stays in use.
    media::GetPortBounds(cell_.get(), &bounds);
    if (GWorldPtr world = NewWorldAtScale(bounds, scale)) {
      cell_.reset(world);
      (void)PaintCellBackground();  // a cell is painted before each item is drawn into it
    }
  }
  // The pictures kept of the items hold the old ratio's pixels.
  ForgetAllItemPictures();
}

OSErr zut_BaseGridDoc::SetMargins(uint16_t horizontal, uint16_t vertical) {
  if (horizontal == layout_.HorizontalMargin() && vertical == layout_.VerticalMargin()) {
    return media::noErr;
  }
  layout_.SetMargins(horizontal, vertical);
  // The new margins are kept even when the rebuild does not reach ready and this answers paramErr.
  // A grid not yet laid out just stores them for its next Rebuild.
  if (state_ >= kGridDocLaidOut && !Rebuild(kGridChangeCellSize)) return media::paramErr;
  return media::noErr;
}

bool zut_BaseGridDoc::GetCellRect(int32_t item, GridRect* out) const {
  return IsValidItem(item) && layout_.CellRect(item, out);
}

void zut_BaseGridDoc::GetCellContentRect(Rect* out) const { layout_.ContentRect(out); }

// Answers in grid coordinates, whereas GetVisibleItemPart gives the same intersection measured
// from the cell's own corner.
bool zut_BaseGridDoc::GetVisibleCellRect(int32_t item, const GridRect& clip, GridRect* out) const {
  GridRect cell;
  if (!GetCellRect(item, &cell)) return false;
  return CP_SectRect(cell, clip, out);
}

bool zut_BaseGridDoc::GetVisibleItemPart(int32_t item, const GridRect& clip, Rect* out) const {
  GridRect cell, met;
  // For a cell from 200 to 300 and a clip from 250 to 400, the parts meet from 250 to 300, and the
  // result is 50 to 100 within the cell.
  if (!GetCellRect(item, &cell) || !CP_SectRect(cell, clip, &met)) return false;
  *out = ToRect16(GridRect{met.top - cell.top, met.left - cell.left, met.bottom - cell.top,
                           met.right - cell.left});
  return true;
}

int32_t zut_BaseGridDoc::ItemAtPoint(GridPoint point) const {
  return state_ == kGridDocReady ? layout_.ItemAt(point, itemCount_) : 0;
}

bool zut_BaseGridDoc::ViewPointToItemPoint(GridPoint point, int32_t item, media::Point* out) const {
  GridRect cell;
  if (!GetCellRect(item, &cell)) return false;
  *out = media::Point{media::Clamp16(point.v - cell.top), media::Clamp16(point.h - cell.left)};
  // `out` is filled in even for a point outside the cell; the answer tells the two cases apart.
  // The bottom and right edges do not belong to the cell, so a point on a shared edge is in one
  // cell only.
  return point.v >= cell.top && point.v < cell.bottom && point.h >= cell.left &&
         point.h < cell.right;
}

bool zut_BaseGridDoc::ItemPointToViewPoint(int32_t item, GridPoint* out,
                                           media::Point cellPoint) const {
  GridRect cell;
  if (!GetCellRect(item, &cell)) return false;
  *out = GridPoint{cell.top + cellPoint.v, cell.left + cellPoint.h};
  // Unlike ViewPointToItemPoint, the far edges count as inside here, so the bottom right corner of
  // a rectangle in the cell can be mapped as well.
  return cellPoint.v >= 0 && cellPoint.h >= 0 && cellPoint.v <= layout_.CellHeight() &&
         cellPoint.h <= layout_.CellWidth();
}

void zut_BaseGridDoc::MarkItemDirty(int32_t item) {
  if (zut_GridInfoItem* r = IsValidItem(item) ? GetItemRecord(item) : nullptr) {
    // This marks the item as waiting for its real picture. A changed-items-only paint passes it
    // by, since DrawGrid then looks for kGridItemChanged.
    r->redrawState = kGridItemPlaceholder;
    NoteNewWork();
  }
}

void zut_BaseGridDoc::MarkItemChanged(int32_t item) {
  if (zut_GridInfoItem* r = IsValidItem(item) ? GetItemRecord(item) : nullptr) {
    // This is the one state that a changed-items-only paint picks up, and it lets DrawItemCell
    // render the item even while drawing is deferred.
    r->redrawState = kGridItemChanged;
    NoteNewWork();
  }
}

void zut_BaseGridDoc::ForgetAllItemPictures() {
  for (int32_t i = 1; i <= itemCount_; ++i) ForgetItemPicture(i);
}

// Makes the item render afresh at its next full draw and clears an earlier failure, so that an
// item that failed is tried again.
void zut_BaseGridDoc::ForgetItemPicture(int32_t item) {
  zut_GridInfoItem* r = GetItemRecord(item);
  if (!r) return;
  NoteNewWork();
  r->redrawState = kGridItemUpToDate;
  r->status = kGridItemGood;
  // The picture is flagged and not removed. IsItemPictureValid then refuses it, but a deferred
  // paint can still show it until a new one replaces it.
  if (IsItemPictureCached(item)) {
    int32_t k1 = 0, k2 = 0;
    GetItemPictureKeys(item, &k1, &k2);
    itemCache_->FlagFrame(k1, k2);
  }
}

OSErr zut_BaseGridDoc::PaintCellBackground() {
  // Having no cell yet is not an error, as there is nothing to paint.
  if (!cell_) return media::noErr;
  Rect bounds{0, 0, layout_.CellHeight(), layout_.CellWidth()};
  PaintColor(cell_.get(), bounds, cellBackgroundColor);
  return media::noErr;
}

// Both keys are set to 0 before any check, so a caller that ignores the state or passes a bad item
// reads a pair that ItemFrameKeysCached takes as no keys.
void zut_BaseGridDoc::GetItemFrameKeys(int32_t item, int32_t* frameKey, int32_t* ownerKey) {
  *frameKey = 0;
  *ownerKey = 0;
  if (state_ < kGridDocLaidOut || item < 1 || item > itemCount_) return;
  int32_t owner = GetItemOwnerKey(item);
  if (owner == 0) return;
  *frameKey = GetItemFrameNumber(item);
  *ownerKey = owner;
}

// Pictures use the same keys as frames here but live in their own cache. Code dealing with
// pictures goes through this method, so the two sets of keys can be told apart in one place.
void zut_BaseGridDoc::GetItemPictureKeys(int32_t item, int32_t* frameKey, int32_t* ownerKey) {
  GetItemFrameKeys(item, frameKey, ownerKey);
}

// Asking about a picture can change the cache: one stored for another place in the grid is removed
// during the check. Asking about a frame just looks it up.
bool zut_BaseGridDoc::ItemFrameKeysCached(int32_t item, bool pictures) {
  zut_ImageBuffer* cache = pictures ? itemCache_.get() : frameCache_;
  if (!cache) return false;
  int32_t k1 = 0, k2 = 0;
  if (pictures) {
    GetItemPictureKeys(item, &k1, &k2);
  } else {
    GetItemFrameKeys(item, &k1, &k2);
  }
  // The pair 0, 0 means the item has no keys, so no cache entry can be its own.
  if (k1 == 0 && k2 == 0) return false;
  if (cache->FindEntry(k1, k2) == nullptr) return false;
  if (!pictures) return true;
  // A picture names its item's place ("Im 3", "Frm 3/40"): one drawn at another place, or
  // among another number of items (a list read again while a folder loads), is no picture of
  // this item, not even a stale one to show meanwhile.
  ItemPicturePlace place{};
  // A picture stored without its place counts as a mismatch too, so StoreItemPicture has to record
  // the place for a picture to be found again.
  if (!cache->GetFrameInfo(k1, k2, &place, sizeof place) || place.item != item ||
      place.count != itemCount_) {
    (void)cache->RemoveFrame(k1, k2);  // gone is what it is to be
    return false;
  }
  return true;
}

bool zut_BaseGridDoc::IsItemFrameCached(int32_t item) { return ItemFrameKeysCached(item, false); }
bool zut_BaseGridDoc::IsItemPictureCached(int32_t item) { return ItemFrameKeysCached(item, true); }

// Stops at the first item without a frame. A grid of no items answers true, as does
// AreAllItemPicturesCached.
bool zut_BaseGridDoc::AreAllItemFramesCached() {
  for (int32_t i = 1; i <= itemCount_; ++i) {
    if (!IsItemFrameCached(i)) return false;
  }
  return true;
}

bool zut_BaseGridDoc::AreAllItemPicturesCached() {
  for (int32_t i = 1; i <= itemCount_; ++i) {
    if (!IsItemPictureCached(i)) return false;
  }
  return true;
}

// Stricter than being cached: the grid must be ready, the picture unflagged, and its pixels
// exactly as many as the cell content needs now.
bool zut_BaseGridDoc::IsItemPictureValid(int32_t item) {
  if (state_ != kGridDocReady || !IsItemPictureCached(item)) return false;
  int32_t k1 = 0, k2 = 0;
  GetItemPictureKeys(item, &k1, &k2);
  if (itemCache_->GetFrameFlags(k1, k2) & kFrameFlagMarked) return false;
  Rect content;
  GetCellContentRect(&content);
  // A picture holds the pixels of the content at the grid's ratio.
  const Rect pixels =
      cell_ ? media::GetPixelBlockRect(media::GetGWorldPixMap(cell_.get()), &content) : content;
  // Content of 100 by 80 units at a ratio of 2 was stored as 200 by 160 pixels. Once the ratio is
  // 1, the expected size is 100 by 80, so the picture no longer fits and must be rendered anew.
  int32_t w = 0, h = 0;
  if (!itemCache_->GetFrameSize(k1, k2, &w, &h) || w != media::RectWidth(pixels) ||
      h != media::RectHeight(pixels)) {
    // Flagging it lets later checks stop at the flag, while a deferred paint may still show the
    // old picture.
    itemCache_->FlagFrame(k1, k2);
    return false;
  }
  return true;
}

OSErr zut_BaseGridDoc::StoreItemPicture(int32_t item, GWorldPtr world, const Rect* rect,
                                        uint32_t priority, uint32_t evictionLimit) {
  if (!world || !itemCache_) return media::paramErr;
  Rect bounds;
  media::GetPortBounds(world, &bounds);
  // A null or empty `rect` leaves this empty; PrepareItemPicture uses that to store a world that
  // holds nothing but the picture.
  Rect part{};
  if (rect && !EmptyRect(rect)) {
    // The part must lie wholly inside the world. It is refused rather than trimmed, because a
    // trimmed picture would not have the size IsItemPictureValid expects.
    if (rect->top < bounds.top || rect->left < bounds.left || rect->bottom > bounds.bottom ||
        rect->right > bounds.right) {
      return media::paramErr;
    }
    part = *rect;
  }
  // The busy flag is checked here as well as in UsesItemCache, because some callers store without
  // asking first.
  if (itemCacheBusy_) return kFrameCacheBusyErr;
  FrameStoreRequest request;
  request.world = world;
  request.rect = part;
  request.requestKind = kFrameStorePixMap;
  GetItemPictureKeys(item, &request.frameKey, &request.ownerKey);
  // A frame key of 0 means the item cannot be identified, so its picture could not be looked up
  // again.
  if (request.frameKey == 0) return media::paramErr;
  request.priority = priority;
  request.evictionLimit = evictionLimit;
  OSErr err = itemCache_->StoreFrame(&request);
  if (err == media::noErr) {
    // The keys may be those of a picture that was flagged as stale. Clearing the flags makes the
    // one just stored count as valid.
    itemCache_->SetFrameFlags(request.frameKey, request.ownerKey, 0);
    // The place is what ItemFrameKeysCached compares later. The same frame at another position, or
    // in a list of another length, then gets a new picture with the right caption.
    const ItemPicturePlace place{item, itemCount_};
    (void)itemCache_->SetFrameInfo(request.frameKey, request.ownerKey, &place, sizeof place);
  }
  return err;
}

void zut_BaseGridDoc::SetStatusAfterFailure(int32_t item, OSErr err) {
  zut_GridInfoItem* r = GetItemRecord(item);
  // The first failure is kept: once the status is no longer good, a later error does not overwrite
  // the reason shown. ForgetItemPicture sets the status back to good.
  if (r && r->status == kGridItemGood) {
    r->status = err == media::memFullErr ? kGridItemNoMemory : kGridItemFailed;
    r->failure = err;
  }
}

namespace {

// Why an item is not drawn: the entries of its list of texts.
enum FailureEntry : int16_t {
  kCannotDraw = 1,
  kNoPixelData = 2,
  kUnsupported = 3,
  kNoMemory = 4,
  kDamaged = 5,
  kErrorNumber = 6,  // "(error %d)": no longer shown
  kNoImageInFile = 7,
  kSyntaxUnsupported = 8,
  kSampleBitsUnsupported = 9,  // "%d" the frame's bits per sample
  kFileChanged = 10,
  kTooLarge = 11,
};

FailureEntry FailureReason(OSErr err) {
  // Damage is tested first, so a code that IsDamageAnswer accepts is reported as damage even if
  // the switch below also lists it.
  if (IsDamageAnswer(err)) return kDamaged;
  switch (err) {
    case media::memFullErr:
    case media::cNoMemErr:
    case media::cTempMemErr:
      return kNoMemory;
    case dicom::kNoPixelDataErr:
    case dicom::kNoFrames:
    // Data that ends too early is told to the user in the same words as a file without pixel data.
    case media::eofErr:
      return kNoPixelData;
    case media::noCodecErr:
    case media::codecUnimpErr:
    case media::codecExtensionNotFoundErr:
      return kUnsupported;
    case kFileChangedOnDiskErr:
      return kFileChanged;
    case kFrameTooLargeErr:
      return kTooLarge;
    // Any code without a more exact text gets the general one, so every error has something to
    // show.
    default:
      return kCannotDraw;
  }
}

// Splits `text` at blanks into lines at most `width` pixels wide in the current port's font;
// a word wider than a line keeps a line of its own.
std::vector<std::string> WrapToWidth(const std::string& text, int32_t width) {
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    // Steps over the blank. After the last word this goes past the end of the text, which ends the
    // loop.
    at = end + 1;
    // Two blanks in a row give an empty word; skipping it keeps extra spaces out of the lines.
    if (word.empty()) continue;
    const std::string longer = line.empty() ? word : line + " " + word;
    if (!line.empty() && media::UTF8Width(longer) > width) {
      lines.push_back(line);
      line = word;
    } else {
      line = longer;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

namespace {

// Whether frames of `bits` bits per sample are ones the program decodes: one-bit frames, 8 to 16
// bits, 32-bit integers and 32- or 64-bit floats.
bool DecodesSampleBits(int32_t bits) {
  // Between 8 and 16 just 12 is accepted, so 10 or 14 bits answer false. For 64 bits this is only
  // half the test, as ReasonFromFile also looks at which element holds the samples.
  return bits == 1 || bits == 8 || bits == 12 || bits == 16 || bits == 32 || bits == 64;
}

// What the file itself says of its image, when it says more than the failure's code; 0 when
// it says nothing more. Read through the parser the item was read with. `syntax` receives the
// transfer syntax of a file whose compression no decoder takes, `bits` the bits per sample the
// viewer does not decode.
int16_t ReasonFromFile(dk_ImageSource* source, std::string* syntax, int32_t* bits) {
  // Only a DICOM source with a parser can be asked. The checks run from compression to sample size
  // to a missing image, and the first that applies gives the reason.
  if (source == nullptr || !source->IsDicomSource()) return 0;
  media::ComponentInstance parser = source->GetParser();
  if (parser == nullptr) return 0;
  // A DICOM UID has at most 64 characters, so the buffer holds the longest one with its
  // terminator.
  char text[68] = {};
  // Tag (0002,0010) is the Transfer Syntax UID, which names how the data set is encoded. If it
  // cannot be read, the checks below still run.
  if (ReadElementTextByTag(parser, 0x0002, 0x0010, 1, text, sizeof text) == media::noErr) {
    // DICOM pads values to an even length, a UID with a null byte. Padding left in place would
    // keep the UID from matching a known one.
    std::string uid(text);
    while (!uid.empty() && (uid.back() == ' ' || uid.back() == '\0')) uid.pop_back();
    const int32_t codecClass = dicom::CodecClassOfTransferSyntax(uid);
    // Deflated data sets arrive inflated, as native pixels.
    if (!uid.empty() && !dicom::IsDeflatedTransferSyntax(uid) &&
        (codecClass == dicom::kCodecUnknown || codecClass == dicom::kCodecRefused)) {
      *syntax = uid;
      return kSyntaxUnsupported;
    }
  }
  // 64-bit samples are only decoded as Double Float Pixel Data.
  char pixelData[4] = {};
  // Tag (7FE0,0010) is Pixel Data, which holds integer samples. What was read is not used; only
  // whether the read succeeded counts.
  const bool integers =
      ReadElementTextByTag(parser, 0x7FE0, 0x0010, 1, pixelData, sizeof pixelData) == media::noErr;
  // Tag (0028,0100) is Bits Allocated. 64 bits pass when the file has no integer Pixel Data and
  // count as unsupported when it has.
  if (ReadElementNumberByTag(parser, 0x0028, 0x0100, bits, 1) == media::noErr &&
      (!DecodesSampleBits(*bits) || (*bits == 64 && integers)))
    return kSampleBitsUnsupported;
  // Neither rows nor pixel data: a report, a structure set, a plan, a waveform.
  int32_t rows = 0;
  char pixels[4] = {};
  // Both Rows, tag (0028,0010), and Pixel Data must be missing. A file with just one of them is an
  // image with something wrong, and the error code describes that better.
  if (ReadElementNumberByTag(parser, 0x0028, 0x0010, &rows, 1) != media::noErr &&
      ReadElementTextByTag(parser, 0x7FE0, 0x0010, 1, pixels, sizeof pixels) != media::noErr)
    return kNoImageInFile;
  return 0;
}

}  // namespace

std::vector<std::string> GridFailureText(OSErr err, dk_ImageSource* source) {
  std::string syntax;
  int32_t bits = 0;
  // Without an error the file is not asked. When it adds nothing, the text is chosen from the
  // error code alone.
  const int16_t reason = err != media::noErr ? ReasonFromFile(source, &syntax, &bits) : 0;
  if (reason == 0) return GridFailureText(err);
  std::string text = GetLocalizedString(res::FrameFailureTexts, reason);
  // Just the first placeholder of each kind is filled in, and a text without one is left
  // unchanged, so a translation may leave it out.
  if (const size_t at = text.find("%s"); at != std::string::npos) text.replace(at, 2, syntax);
  if (const size_t at = text.find("%d"); at != std::string::npos)
    text.replace(at, 2, std::to_string(bits));
  return {text};
}

std::vector<std::string> GridFailureText(OSErr err) {
  return {GetLocalizedString(res::FrameFailureTexts, FailureReason(err))};
}

void zut_BaseGridDoc::DrawItemFailureText(int32_t item, GWorldPtr world, GWorldPtr picture,
                                          const Rect& content) {
  // Uses the error that SetStatusAfterFailure kept in the record, so the text can be drawn again
  // at later paints without repeating the failed attempt.
  if (const zut_GridInfoItem* r = GetItemRecord(item))
    DrawFailureText(world, picture, content, GridFailureText(r->failure, GetItemImageSource(item)));
}

OSErr zut_BaseGridDoc::DrawFailureInPlaceOf(int32_t item, GWorldPtr world, const Rect& content,
                                            OSErr err) {
  // For a caller that already knows the error: the background, the failed picture and the text are
  // drawn in that order, and the first step that fails ends it. The item's record is not changed.
  OSErr drawn = EraseItem(item, world, content);
  GWorldPtr picture = Shared().failed.get();
  if (drawn == media::noErr) drawn = DrawStatusPicture(world, picture, content);
  if (drawn == media::noErr)
    DrawFailureText(world, picture, content, GridFailureText(err, GetItemImageSource(item)));
  return drawn;
}

void zut_BaseGridDoc::DrawFailureText(GWorldPtr world, GWorldPtr picture, const Rect& content,
                                      const std::vector<std::string>& reasons) {
  if (!world) return;
  media::GWorldSaver saver(world);
  // Font, size and clip are changed below. This puts the drawing state back when the method
  // returns, including on its early returns.
  media::DrawStateSaver state;
  media::TextFont(media::applFont);
  media::TextSize(10);
  media::FontInfo font{};
  media::GetFontInfo(&font);
  const int32_t lineHeight = font.ascent + font.descent + font.leading;
  Rect area = content;
  media::InsetRect(&area, 4, 2);
  const int32_t width = media::RectWidth(area);
  // An area too narrow after the inset, or a font without height, leaves no room for text.
  if (width <= 0 || lineHeight <= 0) return;
  std::vector<std::string> lines;
  for (const std::string& part : reasons) {
    for (std::string& line : WrapToWidth(part, width)) lines.push_back(std::move(line));
  }
  // Under the picture as DrawStatusPicture centres it, or from the middle without one.
  int32_t top = (area.top + area.bottom) / 2;
  if (picture) {
    Rect bounds;
    media::GetPortBounds(picture, &bounds);
    // With content 100 high and a picture 32 high, the picture starts at 34 and ends at 66, so
    // with the gap of 4 the text begins at 70.
    const int32_t ph = std::min<int32_t>(media::RectHeight(bounds), media::RectHeight(content));
    top = content.top + (media::RectHeight(content) - ph) / 2 + ph + 4;
  }
  media::ClipRect(&area);
  media::RGBForeColor(&captionTextColor);
  for (const std::string& line : lines) {
    // A line that would not fit in full is left out along with the ones after it, rather than
    // shown cut in half.
    if (top + lineHeight > area.bottom) break;
    // Centres the line. One wider than the area starts at its left edge, so the clip cuts off its
    // end and not its beginning.
    const int32_t h = area.left + std::max(0, (width - media::UTF8Width(line)) / 2);
    // Text is placed by its baseline, which lies one ascent below the top of the line.
    media::MoveTo(media::Clamp16(h), media::Clamp16(top + font.ascent));
    media::DrawUTF8(line);
    top += lineHeight;
  }
}

// Renders an item into the cache ahead of time without showing it. An item whose picture is
// already valid costs only the check.
OSErr zut_BaseGridDoc::PrepareItemPicture(int32_t item, uint32_t priority, uint32_t evictionLimit) {
  if (IsItemPictureValid(item)) return media::noErr;
  Rect content;
  GetCellContentRect(&content);
  if (EmptyRect(&content)) return media::paramErr;
  // The world begins at 0, 0 and has just the size of the content, without the cell's
  // surroundings, so all of it is the picture.
  Rect bounds{0, 0, static_cast<int16_t>(media::RectHeight(content)),
              static_cast<int16_t>(media::RectWidth(content))};
  GWorldPtr world = NewWorldAtScale(bounds, backingScale_);
  if (!world) return media::memFullErr;
  // From here on, each way out of the method frees the world.
  OwnedGWorld owned(world);
  OSErr err = RenderItem(item, world, bounds);
  if (err != media::noErr) {
    // The failure is kept in the record, so the next paint that cannot show the item uses the
    // failed picture and its reason instead of the placeholder.
    SetStatusAfterFailure(item, err);
    return err;
  }
  return StoreItemPicture(item, world, nullptr, priority, evictionLimit);
}

OSErr zut_BaseGridDoc::EraseItem(int32_t, GWorldPtr world, const Rect& rect) {
  if (!world) return media::paramErr;
  PaintColor(world, rect, itemBackgroundColor);
  return media::noErr;
}

void zut_BaseGridDoc::FrameItem(int32_t, GWorldPtr world, const Rect& rect,
                                const media::RGBColor* color) {
  if (!world) return;
  // Without a colour the active item's frame colour is used. UnframeItem passes the cell
  // background to wipe the same ring out again.
  const media::RGBColor& c = color ? *color : activeFrameColor;
  Rect inner = rect;
  media::InsetRect(&inner, kActiveFrameWidth, kActiveFrameWidth);
  media::RgnHandle outer = media::NewRgn();
  media::RgnHandle hole = media::NewRgn();
  media::RectRgn(outer, &rect);
  media::RectRgn(hole, &inner);
  // Taking the inner rectangle from the outer leaves just the ring, so painting it does not touch
  // what lies inside the frame.
  media::DiffRgn(outer, hole, outer);
  {
    media::GWorldSaver saver(world);
    media::RGBColor fore;
    media::GetForeColor(&fore);
    media::RGBForeColor(&c);
    media::PaintRgn(outer);
    media::RGBForeColor(&fore);
  }
  media::DisposeRgn(hole);
  media::DisposeRgn(outer);
}

// The cell is shared by all items, so the ring has to be gone before the next item is copied from
// it.
void zut_BaseGridDoc::UnframeItem(int32_t item, GWorldPtr world, const Rect& rect) {
  FrameItem(item, world, rect, &cellBackgroundColor);
}

GWorldPtr zut_BaseGridDoc::GetItemStatusPicture(int32_t item) {
  zut_GridInfoItem* r = GetItemRecord(item);
  // An item that has not failed, or has no record, gets the placeholder, which means that its
  // picture is yet to come. The worlds returned belong to the shared set and must not be disposed
  // of.
  int32_t status = r ? r->status : kGridItemGood;
  StatusPictures& shared = Shared();
  if (status == kGridItemSpecial) return shared.special.get();
  if (status == kGridItemFailed || status == kGridItemNoMemory) return shared.failed.get();
  return shared.placeholder.get();
}

OSErr zut_BaseGridDoc::DrawStatusPicture(GWorldPtr world, GWorldPtr picture, const Rect& rect) {
  if (!world) return media::paramErr;
  if (picture) {
    Rect bounds;
    media::GetPortBounds(picture, &bounds);
    int32_t pw = media::RectWidth(bounds), ph = media::RectHeight(bounds);
    int32_t rw = media::RectWidth(rect), rh = media::RectHeight(rect);
    if (pw > 0 && ph > 0 && rw > 0 && rh > 0) {
      // The limit of 1.0 means a picture is shrunk to fit but not enlarged. A picture of 64 by 32
      // in a square of 32 gets f = 0.5, so it becomes 32 by 16 and sits 8 below the top.
      double f = std::min({1.0, static_cast<double>(rw) / pw, static_cast<double>(rh) / ph});
      // A strong reduction could cut a side to 0, and the picture would vanish; one pixel is kept.
      int32_t w = std::max(1, static_cast<int32_t>(pw * f));
      int32_t h = std::max(1, static_cast<int32_t>(ph * f));
      Rect dst{static_cast<int16_t>(rect.top + (rh - h) / 2),
               static_cast<int16_t>(rect.left + (rw - w) / 2), 0, 0};
      dst.bottom = static_cast<int16_t>(dst.top + h);
      dst.right = static_cast<int16_t>(dst.left + w);
      media::GWorldSaver saver(world);
      // CopyBits tints what it copies with the port's foreground and background colours, so they
      // must be black and white for the picture to keep its own.
      BlackOnWhiteColors colors;
      if (media::CopyBits(media::GetGWorldPixMap(picture), media::GetGWorldPixMap(world), &bounds,
                          &dst, kGridCopyMode, nullptr) == media::noErr) {
        return media::noErr;
      }
    }
  }
  // A missing picture, an empty area or a failed copy ends in a red fill. That still counts as
  // drawn, so callers go on to add the failure text.
  PaintColor(world, rect, media::RGBColor{0xFFFF, 0, 0});
  return media::noErr;
}

void zut_BaseGridDoc::DrawItemCaption(int32_t item, GWorldPtr world, const Rect& cell) {
  if (!world || captionHeight_ <= 0 || captionHeight_ >= media::RectHeight(cell)) return;
  const std::string text = GetItemCaption(item);
  Rect strip = cell;
  strip.top = static_cast<int16_t>(strip.bottom - captionHeight_);
  // The strip is painted before the text is looked at, so an item without a caption still gets its
  // strip and cells look alike.
  PaintColor(world, strip, captionStripColor);
  if (text.empty()) return;
  media::GWorldSaver saver(world);
  Rect textRect = strip;
  media::InsetRect(&textRect, 2, 1);
  // From Windows 7 on, the text area is 2 narrower on each side and starts 2 higher than on
  // earlier systems.
  if (IsWindows7OrLater()) {
    media::InsetRect(&textRect, 2, 0);
    textRect.top = static_cast<int16_t>(textRect.top - 2);
  }
  // The shadow stays inside the strip; the label is cut to the text's room with dots.
  media::RgnHandle clipBefore = media::NewRgn();
  // The old clip is saved because ClipRect replaces it. Left in place, the strip's clip would cut
  // off whatever is drawn in this world next.
  if (clipBefore != nullptr) media::GetClip(clipBefore);
  media::ClipRect(&strip);
  DrawCenteredLabel(CP_Frame{textRect.top, textRect.left, media::RectWidth(textRect),
                             media::RectHeight(textRect)},
                    text, captionTextColor);
  if (clipBefore != nullptr) {
    media::SetClip(clipBefore);
    media::DisposeRgn(clipBefore);
  } else {
    // Without a saved region the clip is opened to nearly the whole 16-bit range, so that drawing
    // is not left confined to the strip.
    Rect all{-32767, -32767, 32767, 32767};
    media::ClipRect(&all);
  }
}

OSErr zut_BaseGridDoc::RenderItem(int32_t item, GWorldPtr world, const Rect& rect) {
  // The background comes first, so nothing of the item drawn here before shows through where the
  // new image does not reach.
  OSErr err = EraseItem(item, world, rect);
  if (err != media::noErr) return err;
  Rect area;
  GetItemImageArea(rect, &area);
  // If the image fails, the extras and the caption are left out, and the caller decides what to
  // show. The image and extras get the area above the caption, while the caption gets the whole
  // rectangle.
  err = DrawItemImage(item, world, area);
  if (err != media::noErr) return err;
  (void)DrawItemCrop(item, world, area);               // extras: the image is drawn
  (void)DrawItemUltrasoundRegions(item, world, area);  // extras: the image is drawn
  (void)DrawItemAnnotations(item, world, area);        // extras: the image is drawn
  if (captionHeight_ > 0) DrawItemCaption(item, world, rect);
  return media::noErr;
}

std::vector<media::DrawnText> zut_BaseGridDoc::ItemTexts(int32_t item, Rect* content) {
  std::vector<media::DrawnText> texts;
  GetCellContentRect(content);
  if (!IsValidItem(item) || EmptyRect(content)) return texts;
  // The world covers the whole cell and the item is drawn at its usual content rectangle, so the
  // text positions come out in cell coordinates.
  Rect bounds{0, 0, layout_.CellHeight(), layout_.CellWidth()};
  GWorldPtr world = nullptr;
  if (media::NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != media::noErr) return texts;
  OwnedGWorld owned(world);
  // The recorder has to be in place before RenderItem runs, as it collects the texts while they
  // are drawn. The picture itself is thrown away.
  media::TextRecorder recorder(world, &texts);
  media::GWorldSaver saver(world);
  BlackOnWhiteColors colors;
  (void)RenderItem(item, world, *content);  // what failed to draw shows no text
  return texts;
}

OSErr zut_BaseGridDoc::DrawItem(int32_t item, GWorldPtr world, const Rect& rect, bool useCache) {
  if (!IsValidItem(item) || !world || EmptyRect(&rect)) return media::paramErr;
  media::GWorldSaver saver(world);
  BlackOnWhiteColors colors;
  // A valid cached picture saves the rendering. With `useCache` false, the cache is neither read
  // nor filled.
  if (useCache && IsItemPictureValid(item)) {
    int32_t k1 = 0, k2 = 0;
    GetItemPictureKeys(item, &k1, &k2);
    return itemCache_->GetFrame(k1, k2, world, &rect);
  }
  OSErr err = RenderItem(item, world, rect);
  if (err != media::noErr) return err;
  // A failure to store becomes the answer here although the item has been drawn; DrawItemCell
  // ignores the same failure.
  if (useCache && UsesItemCache()) return StoreItemPicture(item, world, &rect, 2, 3);
  return media::noErr;
}

OSErr zut_BaseGridDoc::DrawItemCell(int32_t item, media::PixMap* pixMap, const Rect& sourcePart,
                                    const Rect& destination, int16_t mode, media::RgnHandle clip) {
  zut_GridInfoItem* record = GetItemRecord(item);
  if (!record || !cell_) return media::paramErr;
  GWorldPtr cell = cell_.get();
  Rect content;
  GetCellContentRect(&content);
  bool deferred = IsDeferredDrawing();
  bool changedOnly = changedItemsOnly_ != 0;

  bool ready = true;
  // A deferred paint must stay quick: it shows pictures already in the cache and leaves the others
  // to a placeholder. Its changed-items-only pass is the exception and may render the marked
  // items.
  if (deferred) {
    ready = changedOnly ? record->redrawState == kGridItemChanged : IsItemPictureCached(item);
  }
  bool drawn = false;
  OSErr err = media::noErr;
  if (ready) {
    bool cached = HasItemCache() && IsItemPictureCached(item);
    bool valid = cached && IsItemPictureValid(item);
    // While drawing is deferred, a flagged picture is better than a placeholder, so it may be
    // shown. A changed-only pass has to bring the new content and does not use it.
    bool useStale = cached && deferred && !changedOnly;
    bool failed = false;
    if (valid || useStale) {
      int32_t k1 = 0, k2 = 0;
      GetItemPictureKeys(item, &k1, &k2);
      media::GWorldSaver saver(cell);
      BlackOnWhiteColors colors;
      err = itemCache_->GetFrame(k1, k2, cell, &content);
      if (err == media::noErr) {
        // Showing a stale picture leaves the redraw state alone, so the item still counts as
        // waiting for its new one.
        if (valid) record->redrawState = kGridItemUpToDate;
        drawn = true;
      } else {
        // A picture that cannot be read from the cache counts as a failure and is not followed by
        // a render in the same paint.
        failed = true;
      }
    }
    if (!drawn && !failed) {
      err = RenderItem(item, cell, content);
      if (err == media::noErr) {
        // The cache is optional.
        if (HasItemCache() && !valid) (void)StoreItemPicture(item, cell, &content, 2, 3);
        record->redrawState = kGridItemUpToDate;
        drawn = true;
      }
    }
    // An item that was merely not ready does not get here, so waiting for a picture is not
    // recorded as an error.
    if (!drawn) {
      RECORD_ERROR(err);
      SetStatusAfterFailure(item, err);
    }
  }
  if (!drawn) {
    // A failed or special item has nothing more to wait for. One with a good status keeps its
    // state, so a later pass still draws it.
    if (record->status != kGridItemGood) record->redrawState = kGridItemUpToDate;
    err = EraseItem(item, cell, content);
    GWorldPtr picture = GetItemStatusPicture(item);
    if (err == media::noErr) err = DrawStatusPicture(cell, picture, content);
    if (err != media::noErr) return err;
    if (record->status == kGridItemFailed || record->status == kGridItemNoMemory)
      DrawItemFailureText(item, cell, picture, content);
  }
  bool frame = item == activeItem_ && frameActiveItem_;
  Rect whole{0, 0, layout_.CellHeight(), layout_.CellWidth()};
  // The frame is put on after the cache has taken its copy, so it does not end up in stored
  // pictures and the active item can change without a new render.
  if (frame) FrameItem(item, cell, whole, nullptr);
  BlackOnWhiteColors colors;
  // At 1:1 averaging changes nothing, and the plain copy takes the fast path.
  const bool sameSize = media::RectWidth(sourcePart) == media::RectWidth(destination) &&
                        media::RectHeight(sourcePart) == media::RectHeight(destination);
  const int16_t copyMode = mode == kGridCopyMode && sameSize ? int16_t{media::srcCopy} : mode;
  err = media::CopyBits(media::GetGWorldPixMap(cell), pixMap, &sourcePart, &destination, copyMode,
                        clip);
  // Done even when the copy failed, because the next item uses the same cell.
  if (frame) UnframeItem(item, cell, whole);
  return err;
}

OSErr zut_BaseGridDoc::Draw(media::PixMapHandle pixmap, const DocRect* source,
                            const Rect* destination, int16_t mode, media::RgnHandle clip) {
  if (!source || !destination) return media::paramErr;
  return DrawGrid(pixmap, *source, *destination, mode, clip);
}

OSErr zut_BaseGridDoc::DrawGrid(media::PixMap* pixMap, const GridRect& source,
                                const Rect& destination, int16_t mode, media::RgnHandle clip) {
  if (state_ != kGridDocReady || !pixMap || source.Empty() || EmptyRect(&destination)) {
    return media::paramErr;
  }
  if (!cell_) return kNoCellOffscreenErr;
  // The source must lie within the grid. It is refused rather than trimmed, since trimming it
  // alone would change the scale to the destination.
  if (source.top < 0 || source.left < 0 || source.bottom > GridHeight() ||
      source.right > GridWidth()) {
    return media::paramErr;
  }
  GridRect dst{destination.top, destination.left, destination.bottom, destination.right};
  bool deferred = IsDeferredDrawing();
  bool changedOnly = changedItemsOnly_ != 0;
  OSErr result = media::noErr;
  for (int32_t item = 1; item <= itemCount_; ++item) {
    zut_GridInfoItem* record = GetItemRecord(item);
    if (!record) continue;
    GridRect cell, met;
    if (!GetCellRect(item, &cell) || !CP_SectRect(cell, source, &met)) continue;
    // Only the items this paint reaches are drawn: one outside its area keeps a redraw it is
    // still waiting for.
    if (!changedOnly) record->redrawState = kGridItemUpToDate;
    // A source 400 high drawn into 200 halves everything: a visible part from 100 to 200 lands at
    // 50 to 100.
    Rect mapped = ToRect16(MapGridRect(met, source, dst));
    // Set before drawing: DrawItemCell changes it to up to date once a valid picture is shown.
    // What still says placeholder afterwards is the work left for later.
    if (deferred && !changedOnly) record->redrawState = kGridItemPlaceholder;
    if (changedOnly && record->redrawState != kGridItemChanged) continue;
    Rect part = ToRect16(GridRect{met.top - cell.top, met.left - cell.left, met.bottom - cell.top,
                                  met.right - cell.left});
    OSErr err = DrawItemCell(item, pixMap, part, mapped, mode, clip);
    // The first error is the one reported, but the remaining items are still drawn, so one bad
    // item does not blank the rest.
    if (err != media::noErr && result == media::noErr) result = err;
  }
  return result;
}

// `cell` is the item's whole cell and `met` the part of it to copy, both in the output's
// coordinates: the item is rendered at the output's resolution.
OSErr zut_BaseGridDoc::DrawItemScaled(int32_t item, GWorldPtr world, const Rect& cell,
                                      const Rect& met) {
  if (!world || EmptyRect(&cell) || EmptyRect(&met)) return media::paramErr;
  // The temporary world takes the whole cell even when only a part is wanted, so the item's layout
  // does not depend on where a page cuts it.
  Rect bounds{0, 0, static_cast<int16_t>(media::RectHeight(cell)),
              static_cast<int16_t>(media::RectWidth(cell))};
  GWorldPtr temp = nullptr;
  if (media::NewGWorld(&temp, 32, &bounds, nullptr, nullptr, 0) != media::noErr) {
    return media::memFullErr;
  }
  OwnedGWorld owned(temp);
  std::vector<media::DrawnText> texts;
  OSErr err = media::noErr;
  {
    // Texts are recorded only when drawnTexts_ asks for them. The recorder ends with this block,
    // before the list is read below.
    std::optional<media::TextRecorder> recorder;
    if (drawnTexts_ != nullptr) recorder.emplace(temp, &texts);
    // The cache is passed over because its pictures have the size of the grid's cells, not that of
    // the output.
    err = DrawItem(item, temp, bounds, false);
  }
  if (err != media::noErr) return err;
  // Without a recorder the list is empty, so drawnTexts_ is used here only when it is set. Texts
  // outside the copied part are dropped.
  for (media::DrawnText& t : texts) {
    media::OffsetRect(&t.box, cell.left, cell.top);
    Rect shown{};
    if (media::SectRect(&t.box, &met, &shown)) drawnTexts_->push_back(std::move(t));
  }
  Rect part = met;
  // Turns output coordinates back into those of the temporary world: with the cell at 300 and the
  // part starting at 320, copying starts at 20.
  media::OffsetRect(&part, static_cast<int16_t>(-cell.left), static_cast<int16_t>(-cell.top));
  media::GWorldSaver saver(world);
  BlackOnWhiteColors colors;
  return media::CopyBits(media::GetGWorldPixMap(temp), media::GetGWorldPixMap(world), &part, &met,
                         media::srcCopy, nullptr);
}

OSErr zut_BaseGridDoc::DrawItemsForPrint(GWorldPtr world, const GridRect& source,
                                         const Rect& destination) {
  // Deferred and changed-only drawing leave items out or show placeholders, which a printed page
  // must not have, so both are refused here.
  if (state_ != kGridDocReady || IsDeferredDrawing() || changedItemsOnly_ || source.Empty() ||
      EmptyRect(&destination) || !world) {
    return media::paramErr;
  }
  GridRect dst{destination.top, destination.left, destination.bottom, destination.right};
  for (int32_t item = 1; item <= itemCount_; ++item) {
    // Clears waiting redraws for the whole grid, including items outside the printed part, whereas
    // DrawGrid changes just the ones it reaches.
    if (zut_GridInfoItem* r = GetItemRecord(item)) r->redrawState = kGridItemUpToDate;
  }
  OSErr result = media::noErr;
  for (int32_t item = 1; item <= itemCount_; ++item) {
    GridRect cell, met;
    if (!GetCellRect(item, &cell) || !CP_SectRect(cell, source, &met)) continue;
    // The whole cell is mapped along with its visible part, because DrawItemScaled needs the full
    // size to render at. The cell may reach beyond the destination; only the visible part is
    // copied.
    Rect mappedCell = ToRect16(MapGridRect(cell, source, dst));
    Rect mappedMet = ToRect16(MapGridRect(met, source, dst));
    // At a strong reduction a cell can round to no height or width; there is then nothing to draw,
    // and it is not an error.
    if (EmptyRect(&mappedCell) || EmptyRect(&mappedMet)) continue;
    OSErr err = DrawItemScaled(item, world, mappedCell, mappedMet);
    if (err != media::noErr && result == media::noErr) result = err;
  }
  return result;
}

// --- Item geometry.

void zut_BaseGridDoc::SetItemImageSize(int32_t item, int32_t height, int32_t width) {
  zut_FrameGridInfoItem* r = GetFrameItemRecord(item);
  if (!r) return;
  r->imageHeight = std::max(height, 0);
  r->imageWidth = std::max(width, 0);
  // A new size changes how far the item can scroll, so the old position is set again to bring it
  // within the new limits.
  SetItemScroll(item, r->scrollH, r->scrollV);
}

void zut_BaseGridDoc::SetItemZoom(int32_t item, media::Fixed zoom, media::Fixed aspect) {
  // An aspect of 0 would divide by zero below; the item keeps its scales.
  if (aspect == 0) return;
  if (aspect == media::fixed1) {
    SetItemScale(item, zoom, zoom);
  } else if (aspect > media::fixed1) {
    // The aspect stretches one axis and neither falls below the zoom. Zoom 1.0 with aspect 2.0
    // gives vertical 2.0 and horizontal 1.0; aspect 0.5 gives vertical 1.0 and horizontal 2.0.
    SetItemScale(item, FixScale(zoom, aspect), zoom);
  } else {
    // Shifting before dividing keeps the quotient in 16.16, and the shifted value needs 64 bits:
    // 1.0 divided by 0.5 is 0x100000000 / 0x8000 = 0x20000.
    int64_t h = (static_cast<int64_t>(zoom) << 16) / aspect;
    SetItemScale(item, zoom, static_cast<int32_t>(std::min<int64_t>(h, INT32_MAX)));
  }
}

// Takes the vertical value first, while SetItemScroll and ScrollItemBy take the horizontal one
// first. The compiler cannot catch a swap, as both are plain integers.
void zut_BaseGridDoc::SetItemScale(int32_t item, media::Fixed vertical, media::Fixed horizontal) {
  zut_FrameGridInfoItem* r = GetFrameItemRecord(item);
  if (!r) return;
  r->scaleV = vertical;
  r->scaleH = horizontal;
  SetItemScroll(item, r->scrollH, r->scrollV);
}

bool zut_BaseGridDoc::GetItemScaledSize(int32_t item, int32_t* height, int32_t* width) const {
  zut_FrameGridInfoItem* r = GetFrameItemRecord(item);
  if (!r) return false;
  *height = FixScale(r->imageHeight, r->scaleV);
  *width = FixScale(r->imageWidth, r->scaleH);
  return true;
}

// The limit is how far the scaled image exceeds the cell content: 500 in 300 can scroll by 200,
// and an image that fits gets 0.
bool zut_BaseGridDoc::GetItemScrollLimits(int32_t item, int32_t* vertical,
                                          int32_t* horizontal) const {
  int32_t h = 0, w = 0;
  if (!GetItemScaledSize(item, &h, &w)) return false;
  Rect content;
  GetCellContentRect(&content);
  *vertical = std::max(0, h - media::RectHeight(content));
  *horizontal = std::max(0, w - media::RectWidth(content));
  return true;
}

void zut_BaseGridDoc::SetItemScroll(int32_t item, int32_t horizontal, int32_t vertical) {
  zut_FrameGridInfoItem* r = GetFrameItemRecord(item);
  int32_t limitV = 0, limitH = 0;
  if (!r || !GetItemScrollLimits(item, &limitV, &limitH)) return;
  // A position outside the limits is moved to the nearest one allowed. An image that fits
  // therefore always ends at 0.
  r->scrollH = std::clamp(horizontal, 0, limitH);
  r->scrollV = std::clamp(vertical, 0, limitV);
  // Called even when the position comes out unchanged, so size and scale changes, which also pass
  // through here, are reported too.
  ItemScrollChanged(item);
}

void zut_BaseGridDoc::ScrollItemBy(int32_t item, int32_t horizontal, int32_t vertical) {
  zut_FrameGridInfoItem* r = GetFrameItemRecord(item);
  if (!r) return;
  SetItemScroll(item, r->scrollH + horizontal, r->scrollV + vertical);
}

// An image smaller than the content is centred, and a larger one fills it: 60 wide in 100 begins
// at 20. The scroll position plays no part here.
bool zut_BaseGridDoc::MapItemRect(int32_t item, Rect* out, const Rect& content) const {
  int32_t h = 0, w = 0;
  if (!GetItemScaledSize(item, &h, &w)) return false;
  int32_t height = std::min(h, media::RectHeight(content));
  int32_t width = std::min(w, media::RectWidth(content));
  int32_t top = content.top + (media::RectHeight(content) - height) / 2;
  int32_t left = content.left + (media::RectWidth(content) - width) / 2;
  *out = ToRect16(GridRect{top, left, top + height, left + width});
  return true;
}

bool zut_BaseGridDoc::GetItemVisibleImageRect(int32_t item, const Rect& content,
                                              GridRect* out) const {
  zut_FrameGridInfoItem* r = GetFrameItemRecord(item);
  Rect placed;
  int32_t h = 0, w = 0;
  if (!r || !GetItemScaledSize(item, &h, &w) || !MapItemRect(item, &placed, content)) return false;
  // What is left of the scaled image past the scroll position can be less than the room for it, so
  // the smaller of the two is taken.
  int32_t spanV = std::min(media::RectHeight(placed), h - r->scrollV);
  int32_t spanH = std::min(media::RectWidth(placed), w - r->scrollH);
  // An image 100 high at scale 2 is 200 high; scrolled by 50 with room for 100, it shows 50 to
  // 150, which is 25 to 75 in image pixels.
  GridRect scaled{r->scrollV, r->scrollH, r->scrollV + spanV, r->scrollH + spanH};
  *out = MapGridRect(scaled, GridRect{0, 0, h, w}, GridRect{0, 0, r->imageHeight, r->imageWidth});
  return !out->Empty();
}

bool zut_BaseGridDoc::MapItemVisiblePointToCell(GridPoint* out, int32_t item, GridPoint imagePoint,
                                                const Rect& content) const {
  GridRect visible;
  Rect placed;
  if (!GetItemVisibleImageRect(item, content, &visible) || !MapItemRect(item, &placed, content)) {
    return false;
  }
  // The visible part of the image and the place where it is shown are matched edge to edge, so
  // scroll, zoom and centring are all accounted for.
  out->v = MapCoordinate(imagePoint.v, visible.top, visible.bottom, placed.top, placed.bottom);
  out->h = MapCoordinate(imagePoint.h, visible.left, visible.right, placed.left, placed.right);
  // A point out of view is still mapped, but the answer is false. The far edges count as visible,
  // so the corners of an outline can be placed.
  return imagePoint.v >= visible.top && imagePoint.v <= visible.bottom &&
         imagePoint.h >= visible.left && imagePoint.h <= visible.right;
}

bool zut_BaseGridDoc::ItemPointToImagePoint(int32_t item, GridPoint* out, media::Point cellPoint,
                                            const Rect& content) const {
  GridRect visible;
  Rect placed;
  if (!GetItemVisibleImageRect(item, content, &visible) || !MapItemRect(item, &placed, content)) {
    return false;
  }
  // Rounds down, where the opposite direction rounds to nearest. With 100 screen pixels showing
  // rows 25 to 75, pixel 3 lies in row 26, while rounding 26.5 would give 27.
  out->v = MapCoordinateDown(cellPoint.v, placed.top, placed.bottom, visible.top, visible.bottom);
  out->h = MapCoordinateDown(cellPoint.h, placed.left, placed.right, visible.left, visible.right);
  // The far edges are accepted, and a point on one maps to the visible part's end, one past its
  // last pixel. Code that uses the result as a pixel index has to allow for that.
  return cellPoint.v >= placed.top && cellPoint.v <= placed.bottom && cellPoint.h >= placed.left &&
         cellPoint.h <= placed.right;
}

bool zut_BaseGridDoc::MapItemPointToSource(int32_t item, GridPoint point, GridPoint* out) const {
  zut_FrameGridInfoItem* r = GetFrameItemRecord(item);
  int32_t h = 0, w = 0;
  if (!r || !GetItemScaledSize(item, &h, &w)) return false;
  // Without an image size, or at a scale that rounds it to nothing, there is no mapping to give.
  if (r->imageHeight <= 0 || r->imageWidth <= 0 || h <= 0 || w <= 0) return false;
  // Goes from image pixels to the scaled image, leaving scroll and centring out: at scale 2, row
  // 30 of an image 100 high gives 60.
  out->v = MapCoordinate(point.v, 0, r->imageHeight, 0, h);
  out->h = MapCoordinate(point.h, 0, r->imageWidth, 0, w);
  return point.v >= 0 && point.h >= 0 && point.v <= r->imageHeight && point.h <= r->imageWidth;
}
