/*
 * Imports still images through two layers of component instance. A base instance keeps the data
 * reference and the drawing state and reads bytes; a format instance opens a base as its delegate,
 * decodes the bytes itself and passes on requests it does not answer. The base sends questions
 * about the image back up to its target, so one call may cross the layers more than once. Bytes
 * and pixels are loaded on first need. A new reference resets offset, limit, source rectangle and
 * image index, so set it before them. The functions at the end pick an importer by letting
 * candidates check the data.
 */
#include "media/GraphicsImporter.h"

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/ComponentEntry.h"
#include "media/CopyBits.h"
#include "media/DataRef.h"
#include "media/ImageCompression.h"
#include "media/ImageMetadata.h"
#include "media/ImagePlugins.h"
#include "media/Owners.h"
#include "media/Picture.h"
#include "media/QtBridge.h"

namespace media {

namespace {

// Largest image file the importers read into memory.
constexpr int64_t kMaxImportBytes = int64_t{1} << 30;

// ---- the base importer ----

struct BaseImporter final : GraphicsImporterRequests {
  ComponentResult GraphicsImportSetDataReference(Handle ref, FourCC type) override;
  ComponentResult GraphicsImportGetDataReference(Handle* ref, FourCC* type) override;
  ComponentResult GraphicsImportSetDataFile(const FSSpec* file) override;
  ComponentResult GraphicsImportSetDataHandle(Handle h) override;
  ComponentResult GraphicsImportGetDataOffsetAndSize(int64_t* offset, int64_t* size) override;
  ComponentResult GraphicsImportGetDataOffsetAndSize64(int64_t* offset, int64_t* size) override;
  ComponentResult GraphicsImportReadData(void* dataPtr, int64_t dataOffset,
                                         int64_t dataSize) override;
  ComponentResult GraphicsImportReadData64(void* dataPtr, int64_t dataOffset,
                                           int64_t dataSize) override;
  ComponentResult GraphicsImportSetClip(RgnHandle rgn) override;
  ComponentResult GraphicsImportGetClip(RgnHandle* out) override;
  ComponentResult GraphicsImportSetSourceRect(const Rect* r) override;
  ComponentResult GraphicsImportGetSourceRect(Rect* r) override;
  ComponentResult GraphicsImportGetNaturalBounds(Rect* r) override;
  ComponentResult GraphicsImportDraw() override;
  ComponentResult GraphicsImportSetGWorld(CGrafPtr p, GDHandle gd) override;
  ComponentResult GraphicsImportGetGWorld(CGrafPtr* p, GDHandle* gd) override;
  ComponentResult GraphicsImportSetMatrix(const MatrixRecord* m) override;
  ComponentResult GraphicsImportGetMatrix(MatrixRecord* m) override;
  ComponentResult GraphicsImportSetBoundsRect(const Rect* r) override;
  ComponentResult GraphicsImportGetBoundsRect(Rect* r) override;
  ComponentResult GraphicsImportSetGraphicsMode(int32_t mode, const RGBColor* color) override;
  ComponentResult GraphicsImportGetGraphicsMode(int32_t* mode, RGBColor* color) override;
  ComponentResult GraphicsImportSetQuality(CodecQ q) override;
  ComponentResult GraphicsImportGetQuality(CodecQ* q) override;
  ComponentResult GraphicsImportSetDataReferenceOffsetAndLimit(int64_t offset,
                                                               int64_t limit) override;
  ComponentResult GraphicsImportSetDataReferenceOffsetAndLimit32(int64_t offset,
                                                                 int64_t limit) override;
  ComponentResult GraphicsImportGetDataReferenceOffsetAndLimit(int64_t* offset,
                                                               int64_t* limit) override;
  ComponentResult GraphicsImportGetDataReferenceOffsetAndLimit32(int64_t* offset,
                                                                 int64_t* limit) override;
  ComponentResult GraphicsImportValidate(bool* valid) override;
  ComponentResult GraphicsImportDoesDrawAllPixels(int16_t* answer) override;
  ComponentResult GraphicsImportGetImageCount(int32_t* count) override;
  ComponentResult GraphicsImportSetImageIndex(int32_t index) override;
  ComponentResult GraphicsImportGetImageIndex(int32_t* index) override;
  ComponentResult GraphicsImportGetDefaultMatrix(MatrixRecord* m) override;

  ComponentInstance self = nullptr;
  // The instance that opened this base as its delegate, not owned; null while the base is used on
  // its own.
  ComponentInstance target = nullptr;
  // Private copy of the caller's reference, owned here and replaced together with its type and the
  // handler.
  Handle dataRef = nullptr;
  FourCC dataRefType = 0;
  ComponentInstance handler = nullptr;  // open for reading while a reference is set
  // First byte of the image within the reference's data. Offsets passed to Read count from here,
  // not from the start of the data.
  int64_t refOffset = 0;
  int64_t refLimit = -1;  // -1: to the end
  // Counts from 1, and goes back to 1 with each new reference.
  int32_t imageIndex = 1;
  MatrixRecord matrix;
  Rect sourceRect;
  bool sourceRectSet = false;
  // Null means the port that is current when the drawing happens, not the one current when the
  // importer was set up.
  CGrafPtr port = nullptr;
  GDHandle device = nullptr;
  // Own copy of the caller's region, in port coordinates; null means that only the port's clip
  // applies.
  RgnHandle clip = nullptr;
  int32_t graphicsMode = ditherCopy;
  RGBColor opColor{0x8000, 0x8000, 0x8000};
  CodecQ quality = codecNormalQuality;

  // Questions about the image go to the outermost instance, since the base has no image
  // description of its own. Calling the base's method directly instead would bypass the format's
  // answer.
  ComponentInstance Target() const { return target != nullptr ? target : self; }

  // Closes the handler before its reference goes, then resets what described the old image.
  // Matrix, clip, port, graphics mode and quality stay, so one setup can serve several images in
  // turn.
  void DropReference() {
    if (handler != nullptr) (void)CloseComponent(handler);  // closed even on error
    handler = nullptr;
    DisposeHandle(dataRef);
    dataRef = nullptr;
    dataRefType = 0;
    sourceRectSet = false;
    imageIndex = 1;
  }

  ~BaseImporter() {
    DropReference();
    if (clip != nullptr) DisposeRgn(clip);
  }

  // Opens the new reference on a copy before it touches the old one, so a failure leaves the
  // importer reading what it read before. The caller keeps its own handle. Offset and limit belong
  // to the old data and go back to the whole range.
  OSErr SetReference(Handle ref, FourCC type) {
    if (ref == nullptr) return paramErr;
    Handle copy = ref;
    OSErr err = HandToHand(&copy);
    if (err != noErr) return err;
    ComponentInstance dh = nullptr;
    err = OpenADataHandler(copy, type, kDataHCanRead, &dh);
    if (err != noErr) {
      DisposeHandle(copy);
      return err;
    }
    DropReference();
    dataRef = copy;
    dataRefType = type;
    handler = dh;
    refOffset = 0;
    refLimit = -1;
    return noErr;
  }

  // The limit is an end position in the data, not a length, and is cut to the file's size. With
  // 1000 bytes, offset 200 and limit 600 this gives 400; with limit 5000 it gives 800. An offset
  // beyond the end gives 0 rather than a negative size.
  OSErr DataBytesAvailable(int64_t* size) {
    if (handler == nullptr) return dataNoDataRef;
    int64_t fileSize = 0;
    OSErr err = DataHGetFileSize64(handler, &fileSize);
    if (err != noErr) return err;
    int64_t end = fileSize;
    if (refLimit >= 0 && refLimit < end) end = refLimit;
    *size = std::max<int64_t>(0, end - refOffset);
    return noErr;
  }

  OSErr Read(void* ptr, int64_t offset, int64_t size) {
    if (ptr == nullptr || offset < 0 || size < 0) return paramErr;
    int64_t available = 0;
    OSErr err = DataBytesAvailable(&available);
    if (err != noErr) return err;
    // Compares by subtraction because offset + size could overflow. The first test keeps available
    // - offset from going negative. With 400 bytes available, offset 300 and size 200, 200 exceeds
    // the remaining 100 and nothing is read.
    if (offset > available || size > available - offset) return eofErr;
    int64_t got = 0;
    err = DataHReadAt(handler, ptr, refOffset + offset, size, &got);
    if (err != noErr) return err;
    // A short read counts as a failure, so a caller that gets noErr has its whole buffer filled.
    return got == size ? noErr : eofErr;
  }

  // Takes the size from the target's image description, which for a format importer means the
  // image is decoded first. The description belongs to this method once returned and is freed
  // here.
  OSErr NaturalBounds(Rect* r) {
    ImageDescriptionHandle desc = nullptr;
    OSErr err = media::GraphicsImportGetImageDescription(Target(), &desc);
    if (err != noErr) return err;
    if (desc == nullptr) return paramErr;
    *r = MakeRect(0, 0, desc->height, desc->width);
    DisposeImageDescription(desc);
    return noErr;
  }

  // Without a rectangle set by the caller the whole image is the source. That default is asked for
  // anew each time and not stored, so it follows the current image.
  OSErr SourceRect(Rect* r) {
    if (sourceRectSet) {
      *r = sourceRect;
      return noErr;
    }
    return media::GraphicsImportGetNaturalBounds(Target(), r);
  }

  // A source rectangle with top 10, left 20, bottom 110, right 220 becomes 0, 0, 100, 200 here; a
  // matrix that doubles both axes then gives 0, 0, 200, 400. The source's own position therefore
  // does not shift the result.
  OSErr BoundsRect(Rect* r) {
    Rect src;
    OSErr err = SourceRect(&src);
    if (err != noErr) return err;
    // The bounds rectangle is the source rectangle moved to the origin, through the matrix.
    *r = MakeRect(0, 0, src.bottom - src.top, src.right - src.left);
    TransformRect(&matrix, r, nullptr);
    return noErr;
  }

  // Draws for a target that describes its data but leaves the drawing to the base: it asks the
  // target for description and data range, reads the range through the target and hands it to the
  // decompressor. The format importers here draw by themselves and do not come this way.
  OSErr Draw() {
    ComponentInstance t = Target();
    ImageDescriptionHandle desc = nullptr;
    OSErr err = media::GraphicsImportGetImageDescription(t, &desc);
    if (err != noErr) return err;
    // Frees the description on each return below, including the early error returns.
    ImageDescriptionOwner owner(desc);
    if (desc == nullptr) return paramErr;
    int64_t offset = 0;
    int64_t size = 0;
    err = media::GraphicsImportGetDataOffsetAndSize64(t, &offset, &size);
    // Falls back only when the target does not know the 64-bit request; a real error from it is
    // reported as it is.
    if (err == badComponentSelector) {
      err = media::GraphicsImportGetDataOffsetAndSize(t, &offset, &size);
    }
    if (err != noErr) return err;
    // Must come before the allocation: a negative size cast to size_t would ask for an enormous
    // buffer.
    if (size <= 0 || size > kMaxImportBytes || offset < 0) return codecBadDataErr;
    std::vector<char> data(static_cast<size_t>(size));
    err = media::GraphicsImportReadData(t, data.data(), offset, size);
    if (err != noErr) return err;
    return DrawDecoded(desc, data.data(), size);
  }

  OSErr DrawDecoded(ImageDescriptionHandle desc, const void* data, int64_t size) {
    CGrafPtr p = port != nullptr ? port : GetQDPort();
    if (!IsValidPort(p)) return paramErr;
    Rect src;
    OSErr err = SourceRect(&src);
    if (err != noErr) return err;
    // The matrix places the source rectangle's top-left at the origin.
    MatrixRecord m;
    // Builds the move to the origin first and then appends the importer's matrix, the same order
    // BoundsRect uses. With source left 20 and top 10, the point (120, 60) moves to (100, 50), and
    // a doubling matrix puts it at (200, 100). In the other order the offset would not be scaled.
    TranslateMatrix(&m, IntToFixed(-src.left), IntToFixed(-src.top));
    ConcatMatrix(&matrix, &m);
    const int16_t mode = static_cast<int16_t>(graphicsMode);
    RgnHandle c = ClipForPort(p);
    err = FDecompressImage(data, size, desc, GetPortPixMap(p), &src, &m, mode, c, quality, nullptr);
    DisposeRgn(c);
    return err;
  }

  // The importer's clip and the port's clip, both in the port's coordinates.
  RgnHandle ClipForPort(CGrafPtr p) {
    // A new region that the caller must dispose of. The intersection is written into it, so
    // neither the port's clip nor the importer's changes.
    RgnHandle c = NewRgn();
    GetPortClipRegion(p, c);
    if (clip != nullptr) SectRgn(c, clip, c);
    return c;
  }
};

// Serves both the can-do answer and the gate before dispatch, so the two cannot disagree.
// Selectors count as answered by range, less the exceptions listed; one added inside the range is
// claimed by the base unless it is excluded here as well.
bool BaseImplements(int16_t what) {
  switch (what) {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
    case kComponentCanDoSelect:
    case kComponentVersionSelect:
    case kComponentTargetSelect:
      return true;
    default:
      return what >= kGraphicsImportSetDataReferenceSelect &&
             what <= kGraphicsImportGetDefaultMatrixSelect &&
             what != kGraphicsImportGetImageDescriptionSelect &&
             what != kGraphicsImportSaveAsPictureSelect &&
             what != kGraphicsImportSaveAsQuickTimeImageFileSelect &&
             what != kGraphicsImportGetAsPictureSelect &&
             what != kGraphicsImportExportImageFileSelect &&
             what != kGraphicsImportGetExportImageTypeListSelect && what != 0x0026 &&
             what != kGraphicsImportGetExportSettingsAsAtomContainerSelect &&
             what != kGraphicsImportSetExportSettingsFromAtomContainerSelect && what != 0x0029 &&
             what != 0x002A && what != kGraphicsImportGetMetaDataSelect &&
             what != kGraphicsImportGetMIMETypeListSelect;
  }
}

ComponentResult BaseImporter::GraphicsImportSetDataReference(Handle ref, FourCC type) {
  return SetReference(ref, type);
}

// Hands out a copy that the caller must dispose of. The copy is made before either output is
// written, so if it fails both stay as they were.
ComponentResult BaseImporter::GraphicsImportGetDataReference(Handle* ref, FourCC* type) {
  if (dataRef == nullptr) return dataNoDataRef;
  if (ref != nullptr) {
    Handle copy = dataRef;
    OSErr err = HandToHand(&copy);
    if (err != noErr) return err;
    *ref = copy;
  }
  if (type != nullptr) *type = dataRefType;
  return noErr;
}

ComponentResult BaseImporter::GraphicsImportSetDataFile(const FSSpec* file) {
  if (file == nullptr) return paramErr;
  Handle ref = nullptr;
  FourCC type = 0;
  OSErr err = NewFileDataRef(*file, &ref, &type);
  if (err != noErr) return err;
  err = media::GraphicsImportSetDataReference(self, ref, type);
  // The importer made its own copy of the reference, so the temporary one is freed whether or not
  // the call succeeded.
  DisposeHandle(ref);
  return err;
}

ComponentResult BaseImporter::GraphicsImportSetDataHandle(Handle h) {
  Handle ref = nullptr;
  OSErr err = NewHandleDataRef(h, &ref);
  if (err != noErr) return err;
  err = media::GraphicsImportSetDataReference(self, ref, HandleDataHandlerSubType);
  DisposeHandle(ref);
  return err;
}

// The offset is 0 even when the reference has one, because Read adds refOffset itself; returning
// refOffset here would make it count twice.
ComponentResult BaseImporter::GraphicsImportGetDataOffsetAndSize(int64_t* offset, int64_t* size) {
  int64_t available = 0;
  OSErr err = DataBytesAvailable(&available);
  if (err != noErr) return err;
  if (offset != nullptr) *offset = 0;
  if (size != nullptr) *size = available;
  return noErr;
}

ComponentResult BaseImporter::GraphicsImportGetDataOffsetAndSize64(int64_t* offset, int64_t* size) {
  return GraphicsImportGetDataOffsetAndSize(offset, size);
}

ComponentResult BaseImporter::GraphicsImportReadData(void* dataPtr, int64_t dataOffset,
                                                     int64_t dataSize) {
  return Read(dataPtr, dataOffset, dataSize);
}

ComponentResult BaseImporter::GraphicsImportReadData64(void* dataPtr, int64_t dataOffset,
                                                       int64_t dataSize) {
  return Read(dataPtr, dataOffset, dataSize);
}

// Copies the region, so the caller may change or dispose of its own afterwards. Null removes the
// clip.
ComponentResult BaseImporter::GraphicsImportSetClip(RgnHandle rgn) {
  if (clip != nullptr) DisposeRgn(clip);
  clip = nullptr;
  if (rgn != nullptr) {
    clip = NewRgn();
    CopyRgn(rgn, clip);
  }
  return noErr;
}

// Gives the caller a new region to dispose of. No clip is not an error: the result is then null
// with noErr, so callers must test the region as well as the code.
ComponentResult BaseImporter::GraphicsImportGetClip(RgnHandle* out) {
  if (out == nullptr) return paramErr;
  *out = nullptr;
  if (clip != nullptr) {
    *out = NewRgn();
    CopyRgn(clip, *out);
  }
  return noErr;
}

// Null returns to the natural bounds. Empty and inverted rectangles are refused because the format
// importers divide by the width and height when they draw a picture. The rectangle is not compared
// with the image's size.
ComponentResult BaseImporter::GraphicsImportSetSourceRect(const Rect* r) {
  if (r == nullptr) {
    sourceRectSet = false;
    return noErr;
  }
  if (r->right <= r->left || r->bottom <= r->top) return paramErr;
  sourceRect = *r;
  sourceRectSet = true;
  return noErr;
}

ComponentResult BaseImporter::GraphicsImportGetSourceRect(Rect* r) {
  return r == nullptr ? paramErr : SourceRect(r);
}

ComponentResult BaseImporter::GraphicsImportGetNaturalBounds(Rect* r) {
  return r == nullptr ? paramErr : NaturalBounds(r);
}

ComponentResult BaseImporter::GraphicsImportDraw() { return Draw(); }

// Null is accepted and selects the current port at drawing time. The port is not owned, and since
// it may be gone by then, the drawing code checks it again. The device is only kept and handed
// back.
ComponentResult BaseImporter::GraphicsImportSetGWorld(CGrafPtr p, GDHandle gd) {
  if (p != nullptr && !IsValidPort(p)) return paramErr;
  port = p;
  device = gd;
  return noErr;
}

ComponentResult BaseImporter::GraphicsImportGetGWorld(CGrafPtr* p, GDHandle* gd) {
  // Answers the port that would really be drawn in, never the stored null. The format importers
  // rely on this for their destination.
  if (p != nullptr) *p = port != nullptr ? port : GetQDPort();
  if (gd != nullptr) *gd = device;
  return noErr;
}

ComponentResult BaseImporter::GraphicsImportSetMatrix(const MatrixRecord* m) {
  if (m == nullptr) {
    SetIdentityMatrix(&matrix);
  } else {
    matrix = *m;
  }
  return noErr;
}

ComponentResult BaseImporter::GraphicsImportGetMatrix(MatrixRecord* m) {
  if (m == nullptr) return paramErr;
  *m = matrix;
  return noErr;
}

// Replaces the whole matrix with one that maps the source, moved to the origin, onto r. A source
// 200 wide and 100 high with r at top 50, left 50, bottom 250, right 450 gives a scale of 2 both
// ways and a move of 50, 50. The matrix is not worked out again when the source rectangle changes
// later, so set that first.
ComponentResult BaseImporter::GraphicsImportSetBoundsRect(const Rect* r) {
  if (r == nullptr) return paramErr;
  Rect src;
  OSErr err = SourceRect(&src);
  if (err != noErr) return err;
  const Rect origin = MakeRect(0, 0, src.bottom - src.top, src.right - src.left);
  RectMatrix(&matrix, &origin, r);
  return noErr;
}

ComponentResult BaseImporter::GraphicsImportGetBoundsRect(Rect* r) {
  return r == nullptr ? paramErr : BoundsRect(r);
}

ComponentResult BaseImporter::GraphicsImportSetGraphicsMode(int32_t mode, const RGBColor* color) {
  graphicsMode = mode;
  if (color != nullptr) opColor = *color;
  return noErr;
}

ComponentResult BaseImporter::GraphicsImportGetGraphicsMode(int32_t* mode, RGBColor* color) {
  if (mode != nullptr) *mode = graphicsMode;
  if (color != nullptr) *color = opColor;
  return noErr;
}

ComponentResult BaseImporter::GraphicsImportSetQuality(CodecQ q) {
  quality = q;
  return noErr;
}

ComponentResult BaseImporter::GraphicsImportGetQuality(CodecQ* q) {
  if (q == nullptr) return paramErr;
  *q = quality;
  return noErr;
}

ComponentResult BaseImporter::GraphicsImportSetDataReferenceOffsetAndLimit(int64_t offset,
                                                                           int64_t limit) {
  // Any negative limit means no limit. A limit equal to the offset is accepted and leaves nothing
  // to read, while offset 100 with limit 50 is refused. The size of the data is not checked here;
  // DataBytesAvailable cuts the range when it is used.
  if (offset < 0 || (limit >= 0 && limit < offset)) return paramErr;
  refOffset = offset;
  refLimit = limit;
  return noErr;
}

ComponentResult BaseImporter::GraphicsImportSetDataReferenceOffsetAndLimit32(int64_t offset,
                                                                             int64_t limit) {
  return GraphicsImportSetDataReferenceOffsetAndLimit(offset, limit);
}

ComponentResult BaseImporter::GraphicsImportGetDataReferenceOffsetAndLimit(int64_t* offset,
                                                                           int64_t* limit) {
  if (offset != nullptr) *offset = refOffset;
  if (limit != nullptr) *limit = refLimit;
  return noErr;
}

ComponentResult BaseImporter::GraphicsImportGetDataReferenceOffsetAndLimit32(int64_t* offset,
                                                                             int64_t* limit) {
  return GraphicsImportGetDataReferenceOffsetAndLimit(offset, limit);
}

// Takes an importer to be valid if its target can describe the image. A failed description becomes
// the answer false and not an error, so the call itself returns noErr.
ComponentResult BaseImporter::GraphicsImportValidate(bool* valid) {
  if (valid == nullptr) return paramErr;
  ImageDescriptionHandle desc = nullptr;
  OSErr err = media::GraphicsImportGetImageDescription(Target(), &desc);
  *valid = err == noErr && desc != nullptr;
  DisposeImageDescription(desc);
  return noErr;
}

ComponentResult BaseImporter::GraphicsImportDoesDrawAllPixels(int16_t* answer) {
  if (answer == nullptr) return paramErr;
  *answer = 1;
  return noErr;
}

// The answer for a target with no count of its own; format importers override it.
ComponentResult BaseImporter::GraphicsImportGetImageCount(int32_t* count) {
  if (count == nullptr) return paramErr;
  *count = 1;
  return noErr;
}

// Treats 0 as the first image. The count comes from the target, so a format that holds three
// images accepts 1 to 3 and refuses 4. The stored index changes only after the check.
ComponentResult BaseImporter::GraphicsImportSetImageIndex(int32_t index) {
  if (index == 0) index = 1;
  int32_t count = 0;
  OSErr err = media::GraphicsImportGetImageCount(Target(), &count);
  if (err != noErr) return err;
  if (index < 1 || index > count) return invalidImageIndexErr;
  imageIndex = index;
  return noErr;
}

ComponentResult BaseImporter::GraphicsImportGetImageIndex(int32_t* index) {
  if (index == nullptr) return paramErr;
  *index = imageIndex;
  return noErr;
}

ComponentResult BaseImporter::GraphicsImportGetDefaultMatrix(MatrixRecord* m) {
  if (m == nullptr) return paramErr;
  SetIdentityMatrix(m);
  return noErr;
}

}  // namespace

// Standard requests such as open and close are dealt with first, because the state does not exist
// before open. What remains needs that state and must pass BaseImplements before it is dispatched.
// The target request is answered here by hand, since it only fills in the field that Target reads.
ComponentResult BaseGraphicsImporterEntry(const ComponentParameters& params, void* storage) {
  static const ComponentEntryTraits<BaseImporter> traits = {
      .version = 0x00010000,
      .canDo = [](const BaseImporter*, int16_t what) { return BaseImplements(what); }};
  bool handled = false;
  const ComponentResult standard = StandardComponentRequest(traits, params, storage, &handled);
  if (handled) return standard;
  auto* s = static_cast<BaseImporter*>(storage);
  if (s == nullptr) return paramErr;
  if (!BaseImplements(params.what)) return badComponentSelector;
  if (params.what == kComponentTargetSelect) {
    s->target = RequestArgument<ComponentInstance>(params, 0);
    return noErr;
  }
  return DispatchGraphicsImporterRequest(*s, params);
}

// The instance returned belongs to the caller, which closes it when it closes itself. Setting the
// target is part of opening: without it the base would ask itself for an image description, which
// it does not answer. On failure the caller is left with null, and nothing to close.
OSErr OpenBaseGraphicsImporterDelegate(ComponentInstance self, ComponentInstance* delegate) {
  if (delegate == nullptr) return paramErr;
  *delegate = nullptr;
  OSErr err = OpenADefaultComponent(GraphicsImporterComponentType, MakeFourCC("base"), delegate);
  if (err != noErr) return err;
  err = SetComponentInstanceTarget(*delegate, self);
  if (err != noErr) {
    (void)CloseComponent(*delegate);  // closed even on error
    *delegate = nullptr;
  }
  return err;
}

namespace {

// ---- format importers ----

struct FormatInfo {
  FourCC subType;
  // Null marks the PICT row, which Qt does not read; the importer's methods branch on this to use
  // the picture code instead.
  const char* qtFormat;
  FourCC codecType;  // the description's codec type
  const char* mime;
  // Lower case, separated by commas without spaces: GetGraphicsImporterForFile looks for the
  // extension with a comma on either side.
  const char* extensions;
  const char* description;
};

// One row per format importer, found by component subtype. An extension belongs in one row only,
// since the search by file name tries the first row that lists it and no other.
constexpr FormatInfo kFormats[] = {
    {MakeFourCC("PNGf"), "png", MakeFourCC("png "), "image/png", "png", "PNG Image"},
    {MakeFourCC("JPEG"), "jpeg", MakeFourCC("jpeg"), "image/jpeg", "jpg,jpeg,jpe", "JPEG Image"},
    {MakeFourCC("BMPf"), "bmp", MakeFourCC("WRLE"), "image/bmp", "bmp,dib", "BMP Image"},
    {MakeFourCC("GIFf"), "gif", MakeFourCC("gif "), "image/gif", "gif", "GIF Image"},
    {MakeFourCC("TIFF"), "tiff", MakeFourCC("tiff"), "image/tiff", "tif,tiff", "TIFF Image"},
    {MakeFourCC("PICT"), nullptr, MakeFourCC("qdrw"), "image/x-pict", "pct,pict,pic", "PICT Image"},
};

// The pointer refers to the static table, so it stays good as long as the program runs and is not
// to be freed.
const FormatInfo* FormatForSubType(FourCC subType) {
  for (const FormatInfo& f : kFormats) {
    if (f.subType == subType) return &f;
  }
  return nullptr;
}

// Puts three atoms at the root of the container, each with id 1 and its text without a terminating
// zero. It stops at the first error and leaves the container to the caller, who must dispose of
// it.
OSErr AddMimeAtoms(QTAtomContainer c, const FormatInfo& f) {
  const std::string mime = f.mime;
  const std::string ext = f.extensions;
  const std::string desc = f.description;
  OSErr err = QTInsertChild(c, kParentAtomIsContainer, MakeFourCC("mime"), 1, 0,
                            static_cast<int64_t>(mime.size()), mime.data(), nullptr);
  if (err == noErr) {
    err = QTInsertChild(c, kParentAtomIsContainer, MakeFourCC("ext "), 1, 0,
                        static_cast<int64_t>(ext.size()), ext.data(), nullptr);
  }
  if (err == noErr) {
    err = QTInsertChild(c, kParentAtomIsContainer, MakeFourCC("desc"), 1, 0,
                        static_cast<int64_t>(desc.size()), desc.data(), nullptr);
  }
  return err;
}

struct FormatImporter final : GraphicsImporterRequests {
  ComponentResult GraphicsImportSetDataReference(Handle dataRef, FourCC type) override;
  ComponentResult GraphicsImportSetDataReferenceOffsetAndLimit(int64_t offset,
                                                               int64_t limit) override;
  ComponentResult GraphicsImportSetDataReferenceOffsetAndLimit32(int64_t offset,
                                                                 int64_t limit) override;
  ComponentResult GraphicsImportGetImageDescription(ImageDescriptionHandle* desc) override;
  ComponentResult GraphicsImportDraw() override;
  ComponentResult GraphicsImportValidate(bool* valid) override;
  ComponentResult GraphicsImportGetMIMETypeList(QTAtomContainer* list) override;
  ComponentResult GraphicsImportGetImageMetadata(QTAtomContainer container) override;
  ComponentResult GraphicsImportGetImageCount(int32_t* count) override;
  ComponentResult GraphicsImportSetImageIndex(int32_t index) override;

  ComponentInstance self = nullptr;
  // Owned base instance. It holds the reference, matrix, clip, port and image index, and this
  // class asks it for them each time instead of keeping copies.
  ComponentInstance delegate = nullptr;
  // Set when the component opens, and the open fails without it, so the methods use it unchecked.
  const FormatInfo* format = nullptr;
  // What was read and decoded for the current reference and image.
  bool loaded = false;
  // The complete encoded data, kept after decoding: other images of the same file, the metadata
  // and the description's data size are taken from it.
  QByteArray bytes;
  int32_t imageCount = 1;
  // The index that `image` was decoded for. Real indexes start at 1, so 0 means none.
  int32_t decodedIndex = 0;
  QImage image;                 // Qt importers
  PicHandle picture = nullptr;  // PICT importer

  ~FormatImporter() {
    if (picture != nullptr) KillPicture(picture);
    if (delegate != nullptr) (void)CloseComponent(delegate);  // closed even on error
  }

  // Needed whenever the delegate reads from somewhere else; otherwise LoadBytes would see `loaded`
  // and go on serving the old data. The delegate's own state is left alone.
  void Forget() {
    loaded = false;
    bytes.clear();
    image = QImage();
    decodedIndex = 0;
    imageCount = 1;
    if (picture != nullptr) KillPicture(picture);
    picture = nullptr;
  }

  // Reads the reference's whole range once and, for the Qt formats, checks that the reader
  // recognises it, without decoding pixels. PICT data is checked later, in LoadPicture. A failure
  // leaves `loaded` false, so the next call reads again.
  OSErr LoadBytes() {
    if (loaded) return noErr;
    int64_t offset = 0;
    int64_t size = 0;
    OSErr err = media::GraphicsImportGetDataOffsetAndSize(delegate, &offset, &size);
    if (err != noErr) return err;
    if (size <= 0) return codecBadDataErr;
    if (size > kMaxImportBytes) return memFullErr;
    QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
    err = media::GraphicsImportReadData(delegate, data.data(), offset, size);
    if (err != noErr) return err;
    bytes = std::move(data);
    loaded = true;
    if (format->qtFormat != nullptr) {
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::ReadOnly);
      QImageReader reader(&buffer, format->qtFormat);
      PrepareReader(reader);
      if (!reader.canRead()) {
        Forget();
        return codecBadDataErr;
      }
      // Qt can answer 0 or less when it has no count; such a file still holds one image, and a
      // count of 0 would make every index invalid.
      imageCount = std::max(1, reader.imageCount());
    }
    return noErr;
  }

  // The index is kept in the base, so it is asked for at each decode and a change made there is
  // noticed.
  int32_t CurrentIndex() {
    int32_t index = 1;
    (void)media::GraphicsImportGetImageIndex(delegate, &index);  // unsaid: the first
    return index;
  }

  // Decodes the current image (Qt) or checks the picture (PICT).
  OSErr Decode() {
    OSErr err = LoadBytes();
    if (err != noErr) return err;
    if (format->qtFormat == nullptr) return LoadPicture();
    const int32_t index = CurrentIndex();
    // Drawing asks for bounds and source rectangle, which lead back here through the delegate's
    // target. This test makes those repeats cheap.
    if (!image.isNull() && decodedIndex == index) return noErr;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format->qtFormat);
    PrepareReader(reader);
    // Keeps the pixels as they are stored: Qt will not turn them by the orientation in the file,
    // which would also swap width and height for some images.
    reader.setAutoTransform(false);
    // Qt counts images from 0 and the importer from 1, so index 3 jumps to 2. The first image
    // needs no jump, which lets formats that cannot jump still be read.
    if (index > 1 && !reader.jumpToImage(index - 1)) return invalidImageIndexErr;
    QImage decoded = reader.read();
    if (decoded.isNull()) return codecBadDataErr;
    // Width and height end up in 16-bit signed fields of the description and of Rect; 40000 would
    // turn into -25536. The check comes before `image` is replaced, so the earlier image and its
    // index still match after a failure.
    if (decoded.width() > 32767 || decoded.height() > 32767) return codecSizeErr;
    image = std::move(decoded);
    decodedIndex = index;
    return noErr;
  }

  // Finds where the picture starts, copies it into a handle of its own and keeps that until Forget
  // or the destructor kills it. Later calls return at once.
  OSErr LoadPicture() {
    if (picture != nullptr) return noErr;
    // A PICT file begins with a 512-byte header that the picture itself does not have.
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.constData());
    const int64_t n = bytes.size();
    auto looksLikePicture = [&](int64_t at) {
      // The tests below read up to q[13], so 14 bytes must remain. A file shorter than 512 bytes
      // gives a negative remainder, such as 300 - 512 = -212, and fails here before anything is
      // read.
      if (n - at < 14) return false;
      const uint8_t* q = b + at;
      // The version opcode follows the 2-byte size and the 8-byte frame, hence index 10. Version 2
      // uses two-byte opcodes, 0011 then 02FF; version 1 has the single bytes 11 01.
      const bool v2 = q[10] == 0x00 && q[11] == 0x11 && q[12] == 0x02 && q[13] == 0xFF;
      const bool v1 = q[10] == 0x11 && q[11] == 0x01;
      return v2 || v1;
    };
    int64_t start = -1;
    // The position after a file header is tried first, then the very start, so that a bare
    // picture, for instance from a handle, is accepted too.
    if (looksLikePicture(512)) {
      start = 512;
    } else if (looksLikePicture(0)) {
      start = 0;
    }
    if (start < 0) return codecBadDataErr;
    Handle h = nullptr;
    OSErr err = PtrToHand(b + start, &h, n - start);
    if (err != noErr) return err;
    Rect frame;
    QDGetPictureBounds(h, &frame);
    // An empty frame would give an empty source rectangle, by whose width and height Draw divides.
    if (frame.right <= frame.left || frame.bottom <= frame.top) {
      DisposeHandle(h);
      return codecBadDataErr;
    }
    picture = h;
    return noErr;
  }

  // Describes the current image, decoding it if needed. The caller owns the description and must
  // dispose of it; the output stays null on failure.
  OSErr Description(ImageDescriptionHandle* out) {
    if (out == nullptr) return paramErr;
    *out = nullptr;
    OSErr err = Decode();
    if (err != noErr) return err;
    int32_t w = 0;
    int32_t h = 0;
    int16_t depth = 32;
    if (picture != nullptr) {
      Rect frame;
      QDGetPictureBounds(picture, &frame);
      w = frame.right - frame.left;
      h = frame.bottom - frame.top;
    } else {
      w = image.width();
      h = image.height();
      // In image descriptions a depth of 40 means 8-bit grey, where 32 is colour with alpha.
      if (image.isGrayscale()) depth = 40;
    }
    ImageDescriptionHandle desc = nullptr;
    err = NewImageDescription(&desc);
    if (err != noErr) return err;
    desc->cType = format->codecType;
    desc->width = static_cast<int16_t>(w);
    desc->height = static_cast<int16_t>(h);
    // Resolution is 16.16 fixed point, so 72 dpi is stored as 4718592. The file's own resolution
    // is not used.
    desc->hRes = 72 << 16;
    desc->vRes = 72 << 16;
    desc->dataSize = static_cast<int32_t>(std::min<qsizetype>(bytes.size(), INT32_MAX));
    desc->frameCount = 1;
    desc->depth = depth;
    desc->clutID = -1;
    SetImageDescriptionName(desc, format->description);
    *out = desc;
    return noErr;
  }

  // Decodes first, then collects port, bounds, source rectangle, modes and clip from the delegate
  // and draws either the picture or the pixels. The matrix takes effect through the bounds
  // rectangle, which the base computes from it.
  OSErr Draw() {
    OSErr err = Decode();
    if (err != noErr) return err;
    CGrafPtr port = nullptr;
    (void)media::GraphicsImportGetGWorld(delegate, &port, nullptr);  // null refused below
    if (!IsValidPort(port)) return paramErr;
    Rect bounds;
    err = media::GraphicsImportGetBoundsRect(delegate, &bounds);
    if (err != noErr) return err;
    Rect src;
    err = media::GraphicsImportGetSourceRect(delegate, &src);
    if (err != noErr) return err;
    int32_t mode = ditherCopy;
    (void)media::GraphicsImportGetGraphicsMode(delegate, &mode, nullptr);  // unsaid: the default
    CodecQ quality = codecNormalQuality;
    (void)media::GraphicsImportGetQuality(delegate, &quality);  // unsaid: the default
    // A copy of the port's clip narrowed by the importer's own, if there is one. It is owned here,
    // so each way out below has to dispose of it.
    RgnHandle clip = NewRgn();
    GetPortClipRegion(port, clip);
    RgnHandle own = nullptr;
    (void)media::GraphicsImportGetClip(delegate, &own);  // unsaid: no clip
    if (own != nullptr) {
      SectRgn(clip, own, clip);
      DisposeRgn(own);
    }
    if (picture != nullptr) {
      Rect frame;
      QDGetPictureBounds(picture, &frame);
      // The whole picture maps onto the bounds scaled as its source rectangle is.
      const double sx = double(bounds.right - bounds.left) / (src.right - src.left);
      // Neither divisor can be 0: SetSourceRect and LoadPicture both refuse empty rectangles.
      const double sy = double(bounds.bottom - bounds.top) / (src.bottom - src.top);
      // Works back from the source part to where the whole frame must lie. Take a frame 200 wide
      // and 100 high at the origin, its lower right quarter as source and bounds 0, 0, 100, 200:
      // both scales are 2, top becomes -100 and left -200, then bottom 100 and right 200, so that
      // quarter exactly covers the bounds.
      Rect to = MakeRect(bounds.top - static_cast<int>((src.top - frame.top) * sy),
                         bounds.left - static_cast<int>((src.left - frame.left) * sx), 0, 0);
      to.bottom = Clamp16(to.top + static_cast<int>((frame.bottom - frame.top) * sy));
      to.right = Clamp16(to.left + static_cast<int>((frame.right - frame.left) * sx));
      GWorldSaver saver(port);
      // DrawPicture takes no clip argument and obeys the port's, so the combined clip is installed
      // for the call. The port's own is put back whether or not the drawing succeeded.
      RgnHandle saved = NewRgn();
      GetPortClipRegion(port, saved);
      SetPortClipRegion(port, clip);
      err = DrawPicture(picture, &to);
      SetPortClipRegion(port, saved);
      DisposeRgn(saved);
      DisposeRgn(clip);
      return err;
    }
    GWorldPtr world = nullptr;
    // Grey images go through an 8-bit grey world, which needs a quarter of the memory per pixel;
    // the rest use 32-bit ARGB.
    const OSType worldFormat = image.isGrayscale() ? k8IndexedGrayPixelFormat : k32ARGBPixelFormat;
    err = QImageToGWorld(image, &world, worldFormat);
    if (err != noErr) {
      DisposeRgn(clip);
      return err;
    }
    // The default mode is ditherCopy, so scaling averages pixels unless the caller picks a mode
    // without that bit and a quality below high.
    const bool averaging = quality >= codecHighQuality || (mode & ditherCopy) != 0;
    int16_t copyMode = static_cast<int16_t>(mode);
    // The dither request has been turned into averaging above, so what is left of it is a plain
    // copy. Other modes go through unchanged.
    if (copyMode == ditherCopy) copyMode = srcCopy;
    CopyColors colors;
    colors.fore = port->rgbFgColor;
    colors.back = port->rgbBkColor;
    (void)media::GraphicsImportGetGraphicsMode(delegate, nullptr,
                                               &colors.op);  // unsaid: the default
    err = CopyPixels(GetGWorldPixMap(world), GetPortPixMap(port), &src, &bounds, copyMode, clip,
                     averaging ? CopyQuality::kAveraging : CopyQuality::kFast, colors);
    DisposeGWorld(world);
    DisposeRgn(clip);
    return err;
  }
};

// The requests this class answers itself; FormatEntry sends the rest to the delegate. An override
// added to FormatImporter is not reached until its selector is listed here.
bool FormatImplements(int16_t what) {
  switch (what) {
    case kComponentTargetSelect:
    case kGraphicsImportSetDataReferenceSelect:
    case kGraphicsImportGetImageDescriptionSelect:
    case kGraphicsImportDrawSelect:
    case kGraphicsImportValidateSelect:
    case kGraphicsImportGetMIMETypeListSelect:
    case kGraphicsImportGetImageCountSelect:
    case kGraphicsImportSetImageIndexSelect:
    case kGraphicsImportSetDataReferenceOffsetAndLimitSelect:
    case kGraphicsImportSetDataReferenceOffsetAndLimit64Select:
      return true;
    case kGraphicsImportGetImageMetadataSelect:
      // Only file formats that can carry EXIF or TIFF tags answer it.
      return true;
    default:
      return false;
  }
}

// Serves each format importer alike: the component's subtype picks the row of kFormats at open.
// Standard requests come first, then listed requests go to this class and the others to the base.
ComponentResult FormatEntry(const ComponentParameters& params, void* storage) {
  static const ComponentEntryTraits<FormatImporter> traits = {
      .version = 0x00010000,
      .opened =
          [](FormatImporter* state) {
            ComponentDescription cd;
            (void)GetComponentInfo(state->self, &cd, nullptr, nullptr);  // open: always there
            state->format = FormatForSubType(cd.componentSubType);
            if (state->format == nullptr) return paramErr;
            return OpenBaseGraphicsImporterDelegate(state->self, &state->delegate);
          },
      .canDo =
          [](const FormatImporter* s, int16_t what) {
            // The state may be null when the question comes without an open instance; the answer
            // then covers only this class's own requests.
            return FormatImplements(what) || (s != nullptr && s->delegate != nullptr &&
                                              ComponentFunctionImplemented(s->delegate, what));
          }};
  bool handled = false;
  const ComponentResult standard = StandardComponentRequest(traits, params, storage, &handled);
  if (handled) return standard;
  auto* s = static_cast<FormatImporter*>(storage);
  if (s == nullptr || s->delegate == nullptr) return paramErr;
  // Requests through the base keep naming this importer: the base's target stays.
  if (params.what == kComponentTargetSelect) return noErr;
  if (!FormatImplements(params.what)) return DelegateComponentCall(params, s->delegate);
  return DispatchGraphicsImporterRequest(*s, params);
}

ComponentResult FormatImporter::GraphicsImportSetDataReference(Handle dataRef, FourCC type) {
  const ComponentResult r = media::GraphicsImportSetDataReference(delegate, dataRef, type);
  // Forgets only on success. When the base refuses the new reference it keeps the old one, and
  // what was loaded from it still matches.
  if (r == noErr) Forget();
  return r;
}

ComponentResult FormatImporter::GraphicsImportSetDataReferenceOffsetAndLimit(int64_t offset,
                                                                             int64_t limit) {
  const ComponentResult r =
      media::GraphicsImportSetDataReferenceOffsetAndLimit(delegate, offset, limit);
  // Another range of the same data is in effect another file, so bytes, image and picture are all
  // dropped.
  if (r == noErr) Forget();
  return r;
}

ComponentResult FormatImporter::GraphicsImportSetDataReferenceOffsetAndLimit32(int64_t offset,
                                                                               int64_t limit) {
  const ComponentResult r =
      media::GraphicsImportSetDataReferenceOffsetAndLimit32(delegate, offset, limit);
  if (r == noErr) Forget();
  return r;
}

ComponentResult FormatImporter::GraphicsImportGetImageDescription(ImageDescriptionHandle* desc) {
  return Description(desc);
}

ComponentResult FormatImporter::GraphicsImportDraw() { return Draw(); }

// Checks the format without decoding Qt pixels, so damage further into the data may show only at
// drawing. Unrecognised data answers false with noErr; other failures, such as a read error or a
// file over the size limit, are returned as errors, with valid false as well.
ComponentResult FormatImporter::GraphicsImportValidate(bool* valid) {
  if (valid == nullptr) return paramErr;
  *valid = false;
  OSErr err = LoadBytes();
  if (err == noErr && format->qtFormat == nullptr) err = LoadPicture();
  *valid = err == noErr;
  return err == codecBadDataErr ? noErr : err;
}

// Builds the list from the format's row, with no reference needed. The caller owns the container;
// on failure it gets none and its pointer is not written.
ComponentResult FormatImporter::GraphicsImportGetMIMETypeList(QTAtomContainer* list) {
  if (list == nullptr) return paramErr;
  QTAtomContainer c = nullptr;
  OSErr err = QTNewAtomContainer(&c);
  if (err == noErr) err = AddMimeAtoms(c, *format);
  if (err != noErr) {
    (void)QTDisposeAtomContainer(c);  // freed even on error
    return err;
  }
  *list = c;
  return noErr;
}

// Works on the encoded bytes, so the image need not be decoded. The container is the caller's and
// is added to, not replaced.
ComponentResult FormatImporter::GraphicsImportGetImageMetadata(QTAtomContainer container) {
  if (container == nullptr) return paramErr;
  if (format->qtFormat == nullptr) return noImageMetadataErr;  // PICT carries none
  const OSErr err = LoadBytes();
  if (err != noErr) return err;
  return AddImageMetadata(bytes.constData(), static_cast<size_t>(bytes.size()), container);
}

// Needs the data, so it can fail with a read or format error. PICT files keep the initial count of
// 1.
ComponentResult FormatImporter::GraphicsImportGetImageCount(int32_t* count) {
  if (count == nullptr) return paramErr;
  OSErr err = LoadBytes();
  if (err != noErr) return err;
  *count = imageCount;
  return noErr;
}

// The base checks the index by asking its target for the count, which comes back to this instance
// and loads the bytes. The old image is then dropped to free its memory; the bytes stay for the
// next decode.
ComponentResult FormatImporter::GraphicsImportSetImageIndex(int32_t index) {
  const ComponentResult r = media::GraphicsImportSetImageIndex(delegate, index);
  if (r == noErr) image = QImage();
  return r;
}

}  // namespace

// Same code as the PICT entry below; which format an instance reads depends on the subtype its
// component was registered with.
ComponentResult QtGraphicsImporterEntry(const ComponentParameters& params, void* storage) {
  return FormatEntry(params, storage);
}

ComponentResult PictGraphicsImporterEntry(const ComponentParameters& params, void* storage) {
  return FormatEntry(params, storage);
}

// Opens the registered importers one after another and keeps the first that finds the data valid,
// so their order decides if two would accept it. The caller must close the instance returned.
// Errors from single candidates are not passed on: if none accepts, the answer is noImporterErr.
OSErr GetGraphicsImporterForDataRef(Handle dataRef, FourCC dataRefType, ComponentInstance* gi) {
  if (gi == nullptr || dataRef == nullptr) return paramErr;
  *gi = nullptr;
  ComponentDescription cd;
  cd.componentType = GraphicsImporterComponentType;
  for (Component c = FindNextComponent(nullptr, cd); c != nullptr; c = FindNextComponent(c, cd)) {
    ComponentDescription found;
    (void)GetComponentInfo(c, &found, nullptr, nullptr);  // found: always there
    // The base has no format of its own and cannot judge the data.
    if (found.componentSubType == MakeFourCC("base")) continue;
    ComponentInstance ci = nullptr;
    if (OpenAComponent(c, &ci) != noErr) continue;
    bool valid = false;
    if (GraphicsImportSetDataReference(ci, dataRef, dataRefType) == noErr &&
        GraphicsImportValidate(ci, &valid) == noErr && valid) {
      *gi = ci;
      return noErr;
    }
    (void)CloseComponent(ci);  // closed even on error
  }
  return noImporterErr;
}

OSErr GetGraphicsImporterForFile(const FSSpec& file, ComponentInstance* gi) {
  if (gi == nullptr) return paramErr;
  *gi = nullptr;
  Handle ref = nullptr;
  FourCC type = 0;
  OSErr err = NewFileDataRef(file, &ref, &type);
  if (err != noErr) return err;
  // The extension first, so that a file is opened by the importer its name promises.
  const auto dot = file.path.rfind('.');
  if (dot != std::string::npos) {
    std::string ext = file.path.substr(dot + 1);
    // The table is in lower case, so "photo.JPG" has to become "jpg". The parameter is unsigned
    // because tolower is undefined for negative values, which a plain char above 127 may have.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    for (const FormatInfo& f : kFormats) {
      // Commas around both list and extension force a match on a whole entry: ",jpg," is found in
      // ",jpg,jpeg,jpe,", while "jp" is not.
      std::string list = std::string(",") + f.extensions + ",";
      if (list.find("," + ext + ",") == std::string::npos) continue;
      ComponentInstance ci = nullptr;
      // Leaving the loop is not a failure: the search through all importers below still runs, as
      // it does when the contents do not fit the name, such as a PNG file called "a.jpg".
      if (OpenADefaultComponent(GraphicsImporterComponentType, f.subType, &ci) != noErr) break;
      bool valid = false;
      if (GraphicsImportSetDataReference(ci, ref, type) == noErr &&
          GraphicsImportValidate(ci, &valid) == noErr && valid) {
        // The importer reads through its own copy of the reference, so this one can go while the
        // instance stays open.
        DisposeHandle(ref);
        *gi = ci;
        return noErr;
      }
      (void)CloseComponent(ci);  // closed even on error
      break;
    }
  }
  err = GetGraphicsImporterForDataRef(ref, type, gi);
  DisposeHandle(ref);
  return err;
}

}  // namespace media
