/*
 * Supplies the strip's grid with one item per sequence of the parent element: its caption, its
 * cache keys and its picture. Drawing takes one of three roads. A folder gets a stock picture, a
 * sequence is rendered by a temporary viewer document so that it matches the main grid, and
 * another source is drawn by its importer. Each road fits the image into the item's area with the
 * same helper. Item numbers are 1-based and are checked against the parent's count before the
 * parent is asked about them, and without a parent there are no items.
 */
#include "documents/zut_IndexGridDoc.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/zut_Alerts.h"
#include "app/zut_AppHelpers.h"
#include "components/DicomAttributeHelpers.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_IntrusiveList.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_ImageBufferCache.h"
#include "documents/zut_QTViewerDoc.h"
#include "imaging/zut_ImageSource.h"
#include "imaging/zut_ImporterGuards.h"
#include "imaging/zut_QTOverlays.h"
#include "imaging/zut_QTUtils.h"
#include "media/GraphicsImporter.h"
#include "media/QuickDraw.h"
#include "resources/zut_Resources.h"

using media::GWorldPtr;
using media::OSErr;
using media::Rect;

namespace {

// A sequence the viewer computed (MIP, MinIP, MPR) that exists only in memory until saved.
bool CarriesThumbnailBadge(const dk_SequenceBase* sequence) {
  // The test relies on the order of the type constants: a type numbered between these two gets the
  // badge as well.
  return sequence->GetSequenceType() >= kSequenceMIP &&
         sequence->GetSequenceType() <= kSequenceMPRY && !sequence->IsSaved();
}

// The sign of a marked sequence: the patient table's tick, on a white square framed in grey so
// that it reads over any image, in the top-right corner of the thumbnail's image area (the
// top-left corner holds the badge).
constexpr int16_t kMarkedSignSide = 15;
constexpr int16_t kMarkedSignInset = 4;

// For an area with its right edge at 100 and its top at 2, the box runs from 81 to 96 across and
// from 6 to 21 down.
void DrawMarkedSign(GWorldPtr world, const Rect& area) {
  const int16_t right = static_cast<int16_t>(area.right - kMarkedSignInset);
  const int16_t top = static_cast<int16_t>(area.top + kMarkedSignInset);
  const int16_t left = static_cast<int16_t>(right - kMarkedSignSide);
  // The sign needs 19 pixels each way, its side of 15 plus the inset of 4; a smaller area gets
  // none rather than a clipped one.
  if (left < area.left || top + kMarkedSignSide > area.bottom) return;
  media::GWorldSaver saver(world);
  const Rect box = media::MakeRect(top, left, top + kMarkedSignSide, right);
  const media::RGBColor white{0xFFFF, 0xFFFF, 0xFFFF}, grey{0x6000, 0x6000, 0x6000},
      green{0x0000, 0x9000, 0x2000};
  media::PenNormal();
  media::RGBForeColor(&white);
  media::PaintRect(&box);
  media::RGBForeColor(&grey);
  media::FrameRect(&box);
  media::RGBForeColor(&green);
  // The pen hangs to the right of and below its point, so the tick reaches left + 13 and top + 12
  // and stays off the grey frame.
  media::PenSize(2, 2);
  media::MoveTo(static_cast<int16_t>(left + 2), static_cast<int16_t>(top + 7));
  media::LineTo(static_cast<int16_t>(left + 5), static_cast<int16_t>(top + 10));
  media::LineTo(static_cast<int16_t>(left + 11), static_cast<int16_t>(top + 3));
  // Puts back the one-pixel pen and black, so that later drawing does not inherit the thick green
  // pen.
  media::PenNormal();
  media::ForeColor(media::blackColor);
}

constexpr media::CodecQ kThumbnailQuality = 1023;
constexpr size_t kTitleBuffer = 1024;

}  // namespace

// Scales by the smaller of the two ratios, so the whole image fits with its proportions kept, and
// centres it. An image of 512 by 256 in an area of 100 by 100 becomes 100 by 50, placed 25 below
// the top. An empty image or area gives an empty rectangle, which callers take as nothing to draw.
Rect FitImageInArea(int32_t width, int32_t height, const Rect& area) {
  const int32_t aw = media::RectWidth(area), ah = media::RectHeight(area);
  if (width <= 0 || height <= 0 || aw <= 0 || ah <= 0) return Rect{};
  // A thumbnail fills its cell: small images are enlarged as well as large ones reduced.
  const double f = std::min(static_cast<double>(aw) / width, static_cast<double>(ah) / height);
  // Keeps rounding within 1 and the area's side: a 2000 by 3 image in 100 by 100 would round to a
  // height of 0 and is given 1.
  const int32_t w = std::clamp(static_cast<int32_t>(std::lround(width * f)), 1, aw);
  const int32_t h = std::clamp(static_cast<int32_t>(std::lround(height * f)), 1, ah);
  Rect out;
  // An odd remainder goes to the bottom and right: 51 spare rows leave 25 above and 26 below.
  out.top = static_cast<int16_t>(area.top + (ah - h) / 2);
  out.left = static_cast<int16_t>(area.left + (aw - w) / 2);
  out.bottom = static_cast<int16_t>(out.top + h);
  out.right = static_cast<int16_t>(out.left + w);
  return out;
}

// Lengthens one side and never shortens the other, so no pixels are lost. With aspects 1200 and
// 1000, 512 by 512 becomes 512 by 614; with 1000 and 2000 it becomes 1024 by 512. An aspect of 0
// or less leaves the size as it is.
void CorrectForPixelAspect(int32_t aspectV, int32_t aspectH, int32_t* width, int32_t* height) {
  if (aspectV <= 0 || aspectH <= 0) return;
  if (aspectV > aspectH) {
    *height = static_cast<int32_t>(std::lround(static_cast<double>(*height) * aspectV / aspectH));
  } else {
    *width = static_cast<int32_t>(std::lround(static_cast<double>(*width) * aspectH / aspectV));
  }
}

zut_IndexGridDoc::zut_IndexGridDoc() {
  (void)EnsureItemPictureCache();  // none: items draw uncached
  captionTextColor = media::RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
  captionStripColor = media::RGBColor{0, 0, 0};
}

zut_IndexGridDoc::~zut_IndexGridDoc() = default;

void zut_IndexGridDoc::SetSharedFrameCache(zut_ImageBuffer* cache) {
  // The document owns only this adapter. The cache behind it must outlive its use here, and
  // passing null makes later thumbnails load without it.
  sharedFrames_ = cache != nullptr ? std::make_unique<zut_ImageBufferCache>(cache) : nullptr;
}

int32_t zut_IndexGridDoc::GetItemCount() { return parent_ ? parent_->GetSequenceCount() : 0; }

bool zut_IndexGridDoc::IsFolderItem(int32_t item) const {
  return parent_ && item >= 1 && item <= parent_->GetSequenceCount() &&
         parent_->GetSequenceModality(item) == kModalityCodeFolder;
}

void zut_IndexGridDoc::GetItemFrame(int32_t item, dk_ImageSource** source, int32_t* frame) const {
  *source = nullptr;
  *frame = 0;
  // Out-of-range items leave the null source and frame 0 set above, so callers need only test the
  // source.
  if (!parent_ || item < 1 || item > parent_->GetSequenceCount()) return;
  parent_->GetSequenceFrame(item, source, frame, prefs_);
}

dk_ImageSource* zut_IndexGridDoc::GetItemImageSource(int32_t item) {
  dk_ImageSource* source = nullptr;
  int32_t frame = 0;
  GetItemFrame(item, &source, &frame);
  return source;
}

int32_t zut_IndexGridDoc::GetItemFrameNumber(int32_t item) {
  dk_ImageSource* source = nullptr;
  int32_t frame = 0;
  GetItemFrame(item, &source, &frame);
  return frame;
}

void zut_IndexGridDoc::GetItemImageArea(const Rect& content, Rect* out) {
  *out = content;
  media::InsetRect(out, 2, 2);
  const int16_t caption = GetCaptionHeight();
  // Content of 100 by 113 with a caption of 13 leaves 96 by 109 after the inset and 96 by 96 here.
  // When the caption would take all the height, the area is left whole.
  if (caption > 0 && media::RectHeight(*out) > caption) {
    out->bottom = static_cast<int16_t>(out->bottom - caption);
  }
}

void zut_IndexGridDoc::RebuildItemRecords() {
  // Comes before the new records, because an item number may now stand for another sequence.
  ForgetAllItemPictures();
  MakeItemRecords<zut_GridInfoItem>(GetItemCount());
}

std::string zut_IndexGridDoc::GetItemCaption(int32_t item) {
  if (!parent_ || item < 1 || item > parent_->GetSequenceCount()) return {};
  char title[kTitleBuffer] = {};
  parent_->GetSequenceTitle(item, title);
  // Ends the text even if the title filled the buffer to its last byte.
  title[kTitleBuffer - 1] = '\0';
  return title;
}

OSErr zut_IndexGridDoc::CacheItemFrame(int32_t item, uint32_t priority, uint32_t evictionLimit) {
  // Having nothing to do counts as success: the document is not ready, the cache is off, or the
  // picture is already there.
  if (GetState() != kGridDocReady || !UsesItemCache() || IsItemPictureValid(item)) {
    return media::noErr;
  }
  return PrepareItemPicture(item, priority, evictionLimit);
}

// A sequence's picture is keyed by its frame number and its source's serial number, so the key
// does not depend on the item's place in the strip. Folders share one frame key and are told apart
// by item number. Both keys stay 0 when the item has no picture that can be identified.
void zut_IndexGridDoc::GetItemPictureKeys(int32_t item, int32_t* frameKey, int32_t* ownerKey) {
  *frameKey = 0;
  *ownerKey = 0;
  if (GetState() < kGridDocLaidOut || item < 1 || item > GetCachedItemCount()) return;
  if (IsFolderItem(item)) {
    *frameKey = kIndexFolderFrameKey;
    *ownerKey = item;
    return;
  }
  dk_ImageSource* source = nullptr;
  int32_t frame = 0;
  GetItemFrame(item, &source, &frame);
  // Serial number 0 cannot tell one source from another, so it yields no keys.
  if (!source || source->GetSerialNumber() == 0) return;
  *frameKey = frame;
  *ownerKey = static_cast<int32_t>(source->GetSerialNumber());
}

OSErr zut_IndexGridDoc::DrawFolderPicture(GWorldPtr world, const Rect& rect) {
  // Loaded at the first folder drawn and then kept; a load that failed is tried again at the next
  // draw.
  if (!folderPicture_) folderPicture_ = LoadGridPicture(res::GridFolderPicture);
  if (!folderPicture_) return media::paramErr;
  Rect bounds;
  media::GetPortBounds(folderPicture_.get(), &bounds);
  if (media::EmptyRect(&bounds)) return media::paramErr;
  const Rect placed = FitImageInArea(media::RectWidth(bounds), media::RectHeight(bounds), rect);
  if (media::EmptyRect(&placed)) return media::paramErr;
  media::GWorldSaver saver(world);
  BlackOnWhiteColors colors;
  return media::CopyBits(media::GetGWorldPixMap(folderPicture_.get()),
                         media::GetGWorldPixMap(world), &bounds, &placed, kGridCopyMode, nullptr);
}

OSErr zut_IndexGridDoc::DrawItemImage(int32_t item, GWorldPtr world, const Rect& rect) {
  if (!world) return media::paramErr;
  if (IsFolderItem(item)) return DrawFolderPicture(world, rect);

  dk_ImageSource* source = nullptr;
  int32_t frame = 0;
  GetItemFrame(item, &source, &frame);
  if (!source || !source->IsUsable()) return media::paramErr;
  int32_t frames = 0;
  OSErr err = source->GetFrameCount(&frames);
  if (err != media::noErr) return err;
  // A source without frames is not reported as an error: the item's record is marked failed and
  // nothing is drawn.
  if (frames < 1) {
    if (zut_GridInfoItem* record = GetItemRecord(item)) record->status = kGridItemFailed;
    return media::noErr;
  }
  // parent_ is not null here, since GetItemFrame gives a source only when there is a parent.
  if (auto* sequence = dynamic_cast<dk_SequenceBase*>(parent_->GetSequence(item))) {
    Rect drawn{};
    err = DrawSequenceStartFrame(sequence, world, rect, &drawn);
    if (err != media::noErr) return err;
    if (CarriesThumbnailBadge(sequence)) DrawThumbnailBadge(world);
    err = DrawItemOverlays(item, world, drawn);
    // Drawn last so that the overlays do not cover it, and drawn even when they fail; their error
    // is still returned.
    if (sequence->IsMarked()) DrawMarkedSign(world, rect);
    return err;
  }
  auto* reader = dynamic_cast<zut_ImageSource*>(source);
  CImporter* importer = reader ? reader->GetImporter() : nullptr;
  if (!importer || !importer->instance()) return media::paramErr;
  if (frame < 1 || frame > frames) frame = 1;

  // What the drawing changes on the importer is put back: its geometry last, so that it also
  // undoes what selecting the image again does to the matrix and the source rectangle.
  ImporterGeometrySaver geometry(importer);
  // Declared after the geometry saver and therefore destroyed before it, which gives the order
  // described above.
  ImporterIndexSaver index(importer);
  // The image is selected before its bounds are read, so that they belong to this frame.
  err = importer->SetImageIndex(frame);
  if (err != media::noErr) return err;
  Rect natural{};
  err = importer->GetNaturalBounds(&natural);
  if (err != media::noErr) return err;
  int32_t width = media::RectWidth(natural), height = media::RectHeight(natural);
  if (width <= 0 || height <= 0) return media::paramErr;
  if (media::ComponentInstance parser = source->GetParser()) {
    int32_t v = 0, h = 0;
    if (dicom::GetDicomPixelAspectRatio(parser, &v, &h) == media::noErr) {
      // The pair is (1000 r, 1000) for r >= 1 but (1000, 1000 r) for wide pixels (r < 1):
      // its plain ratio would make wide pixels tall.
      if (v == 1000 && h < 1000) std::swap(v, h);
      // For r = 0.5 the pair (1000, 500) arrives here as (500, 1000) and doubles the width; for r
      // = 2 the pair (2000, 1000) is not swapped and doubles the height.
      CorrectForPixelAspect(v, h, &width, &height);
    }
  }
  const Rect fitted = FitImageInArea(width, height, rect);
  if (media::EmptyRect(&fitted)) return media::paramErr;

  media::GWorldSaver saver(world);
  BlackOnWhiteColors colors;
  // Whatever the importer leaves undrawn shows white, never the previous thumbnail.
  const media::RGBColor white{0xFFFF, 0xFFFF, 0xFFFF};
  media::RGBColor fore;
  // The fill needs a white foreground, so the colour in force is kept and put back before the
  // importer draws.
  media::GetForeColor(&fore);
  media::RGBForeColor(&white);
  media::PaintRect(&fitted);
  media::RGBForeColor(&fore);

  ImporterGWorldSaver destination(importer, world);
  ImporterGraphicsModeSaver mode(importer, kGridCopyMode, &white);
  ImporterQualitySaver quality(importer, kThumbnailQuality);
  err = importer->SetBoundsRect(&fitted);
  if (err == media::noErr) err = importer->Draw();
  if (err != media::noErr) return err;
  return DrawItemOverlays(item, world, fitted);
}

OSErr zut_IndexGridDoc::DrawSequenceStartFrame(dk_SequenceBase* sequence, GWorldPtr world,
                                               const Rect& rect, Rect* drawn) {
  // The thumbnail takes the grid's road (the frame's own window, colour table, inversion,
  // turn and pixel aspect) so that it shows what the grid will show: the importer alone draws
  // 16-bit frames with a window of its own.
  int32_t index = sequence->GetStartFrame(prefs_);
  // A start frame outside the sequence falls back to the first.
  if (index < 1 || index > sequence->GetFrameCount()) index = 1;
  zut_QTViewerDoc viewer;
  viewer.SetPrefs(prefs_);
  OSErr err = viewer.SetSequence(sequence);
  // A window keeps the frames of a subtracted sequence with the mask taken off, while the
  // thumbnail shows the plain frame: those it neither copies nor keeps.
  const SequenceViewState* state = sequence->GetViewState();
  if (sharedFrames_ && !(state != nullptr && state->subtractionOn)) {
    // Attached before LoadFrame so that the load can use it. The viewer is a local and is gone
    // before the adapter it borrows.
    viewer.SetPictureCache(sharedFrames_.get());
    viewer.SetCachePriorities(kFramePriorityKeep - 1, kFramePriorityKeep);
  }
  if (err == media::noErr) err = viewer.LoadFrame(index);
  if (err == media::noErr) err = viewer.RenderFrame();
  if (err != media::noErr) return err;
  // Success from the calls above is not enough: the viewer must also have reached the drawable
  // state.
  if (viewer.GetState() != kDocDrawable) return media::paramErr;
  *drawn = FitImageInArea(viewer.GetAspectWidth(), viewer.GetAspectHeight(), rect);
  // The fitted rectangle also goes back to the caller, which places the overlays by it.
  if (media::EmptyRect(drawn)) return media::paramErr;
  media::GWorldSaver saver(world);
  BlackOnWhiteColors colors;
  return viewer.DrawIntoGWorldWithQuality(world, nullptr, drawn, kDocTransferMode,
                                          kThumbnailQuality, nullptr);
}

// Draws only for a zut_ImageSource with more than one frame. Anything else, even a frame count
// that cannot be read, returns noErr, because a thumbnail without overlays is still complete.
OSErr zut_IndexGridDoc::DrawItemOverlays(int32_t item, GWorldPtr world, const Rect& rect) {
  dk_ImageSource* source = nullptr;
  int32_t frame = 0;
  GetItemFrame(item, &source, &frame);
  auto* reader = dynamic_cast<zut_ImageSource*>(source);
  int32_t frames = 0;
  if (!reader || !reader->IsUsable() || reader->GetFrameCount(&frames) != media::noErr ||
      frames <= 1 || frame <= 0) {
    return media::noErr;
  }
  return DrawSourceFrame(reader, frame, world, &rect, nullptr, 0, prefs_);
}

// A special item whose file is a DICOMDIR gets its own picture, loaded once and still owned by the
// document. Any step that fails falls through to the base class's choice.
GWorldPtr zut_IndexGridDoc::GetItemStatusPicture(int32_t item) {
  zut_GridInfoItem* record = GetItemRecord(item);
  if (record && record->status == kGridItemSpecial) {
    dk_ImageSource* source = GetItemImageSource(item);
    dk_FileSpec spec;
    if (source && source->IsUsable() && source->GetFileSpec(spec) == media::noErr &&
        IsDicomdirFile(spec, false)) {
      if (!dicomdirPicture_) dicomdirPicture_ = LoadGridPicture(res::GridDicomdirPicture);
      if (dicomdirPicture_) return dicomdirPicture_.get();
    }
  }
  return zut_BaseGridDoc::GetItemStatusPicture(item);
}
