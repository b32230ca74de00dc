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

// ---- client calls ----

ComponentResult GraphicsImportSetDataReference(ComponentInstance ci, Handle dataRef,
                                               FourCC dataRefType) {
  return CallComponentFunction(ci, kGraphicsImportSetDataReferenceSelect, dataRef, dataRefType);
}
ComponentResult GraphicsImportGetDataReference(ComponentInstance ci, Handle* dataRef,
                                               FourCC* dataRefType) {
  return CallComponentFunction(ci, kGraphicsImportGetDataReferenceSelect, dataRef, dataRefType);
}
ComponentResult GraphicsImportGetImageMetadata(ComponentInstance ci, QTAtomContainer container) {
  return CallComponentFunction(ci, kGraphicsImportGetImageMetadataSelect, container);
}
ComponentResult GraphicsImportSetDataFile(ComponentInstance ci, const FSSpec* file) {
  return CallComponentFunction(ci, kGraphicsImportSetDataFileSelect, file);
}
ComponentResult GraphicsImportSetDataHandle(ComponentInstance ci, Handle h) {
  return CallComponentFunction(ci, kGraphicsImportSetDataHandleSelect, h);
}
ComponentResult GraphicsImportGetImageDescription(ComponentInstance ci,
                                                  ImageDescriptionHandle* desc) {
  return CallComponentFunction(ci, kGraphicsImportGetImageDescriptionSelect, desc);
}
ComponentResult GraphicsImportGetDataOffsetAndSize(ComponentInstance ci, int64_t* offset,
                                                   int64_t* size) {
  return CallComponentFunction(ci, kGraphicsImportGetDataOffsetAndSizeSelect, offset, size);
}
ComponentResult GraphicsImportReadData(ComponentInstance ci, void* dataPtr, int64_t dataOffset,
                                       int64_t dataSize) {
  return CallComponentFunction(ci, kGraphicsImportReadDataSelect, dataPtr, dataOffset, dataSize);
}
ComponentResult GraphicsImportSetClip(ComponentInstance ci, RgnHandle clipRgn) {
  return CallComponentFunction(ci, kGraphicsImportSetClipSelect, clipRgn);
}
ComponentResult GraphicsImportGetClip(ComponentInstance ci, RgnHandle* clipRgn) {
  return CallComponentFunction(ci, kGraphicsImportGetClipSelect, clipRgn);
}
ComponentResult GraphicsImportSetSourceRect(ComponentInstance ci, const Rect* sourceRect) {
  return CallComponentFunction(ci, kGraphicsImportSetSourceRectSelect, sourceRect);
}
ComponentResult GraphicsImportGetSourceRect(ComponentInstance ci, Rect* sourceRect) {
  return CallComponentFunction(ci, kGraphicsImportGetSourceRectSelect, sourceRect);
}
ComponentResult GraphicsImportGetNaturalBounds(ComponentInstance ci, Rect* naturalBounds) {
  return CallComponentFunction(ci, kGraphicsImportGetNaturalBoundsSelect, naturalBounds);
}
ComponentResult GraphicsImportDraw(ComponentInstance ci) {
  return CallComponentFunction(ci, kGraphicsImportDrawSelect);
}
ComponentResult GraphicsImportSetGWorld(ComponentInstance ci, CGrafPtr port, GDHandle gd) {
  return CallComponentFunction(ci, kGraphicsImportSetGWorldSelect, port, gd);
}
ComponentResult GraphicsImportGetGWorld(ComponentInstance ci, CGrafPtr* port, GDHandle* gd) {
  return CallComponentFunction(ci, kGraphicsImportGetGWorldSelect, port, gd);
}
ComponentResult GraphicsImportSetMatrix(ComponentInstance ci, const MatrixRecord* matrix) {
  return CallComponentFunction(ci, kGraphicsImportSetMatrixSelect, matrix);
}
ComponentResult GraphicsImportGetMatrix(ComponentInstance ci, MatrixRecord* matrix) {
  return CallComponentFunction(ci, kGraphicsImportGetMatrixSelect, matrix);
}
ComponentResult GraphicsImportSetBoundsRect(ComponentInstance ci, const Rect* bounds) {
  return CallComponentFunction(ci, kGraphicsImportSetBoundsRectSelect, bounds);
}
ComponentResult GraphicsImportGetBoundsRect(ComponentInstance ci, Rect* bounds) {
  return CallComponentFunction(ci, kGraphicsImportGetBoundsRectSelect, bounds);
}
ComponentResult GraphicsImportSetGraphicsMode(ComponentInstance ci, int32_t graphicsMode,
                                              const RGBColor* opColor) {
  return CallComponentFunction(ci, kGraphicsImportSetGraphicsModeSelect, graphicsMode, opColor);
}
ComponentResult GraphicsImportGetGraphicsMode(ComponentInstance ci, int32_t* graphicsMode,
                                              RGBColor* opColor) {
  return CallComponentFunction(ci, kGraphicsImportGetGraphicsModeSelect, graphicsMode, opColor);
}
ComponentResult GraphicsImportSetQuality(ComponentInstance ci, CodecQ quality) {
  return CallComponentFunction(ci, kGraphicsImportSetQualitySelect, quality);
}
ComponentResult GraphicsImportGetQuality(ComponentInstance ci, CodecQ* quality) {
  return CallComponentFunction(ci, kGraphicsImportGetQualitySelect, quality);
}
ComponentResult GraphicsImportSetDataReferenceOffsetAndLimit(ComponentInstance ci, int64_t offset,
                                                             int64_t limit) {
  return CallComponentFunction(ci, kGraphicsImportSetDataReferenceOffsetAndLimit64Select, offset,
                               limit);
}
ComponentResult GraphicsImportGetDataReferenceOffsetAndLimit(ComponentInstance ci, int64_t* offset,
                                                             int64_t* limit) {
  return CallComponentFunction(ci, kGraphicsImportGetDataReferenceOffsetAndLimit64Select, offset,
                               limit);
}
ComponentResult GraphicsImportValidate(ComponentInstance ci, bool* valid) {
  return CallComponentFunction(ci, kGraphicsImportValidateSelect, valid);
}
ComponentResult GraphicsImportGetMIMETypeList(ComponentInstance ci, QTAtomContainer* list) {
  return CallComponentFunction(ci, kGraphicsImportGetMIMETypeListSelect, list);
}
ComponentResult GraphicsImportGetImageCount(ComponentInstance ci, int32_t* count) {
  return CallComponentFunction(ci, kGraphicsImportGetImageCountSelect, count);
}
ComponentResult GraphicsImportSetImageIndex(ComponentInstance ci, int32_t index) {
  return CallComponentFunction(ci, kGraphicsImportSetImageIndexSelect, index);
}
ComponentResult GraphicsImportGetImageIndex(ComponentInstance ci, int32_t* index) {
  return CallComponentFunction(ci, kGraphicsImportGetImageIndexSelect, index);
}
ComponentResult GraphicsImportGetDefaultMatrix(ComponentInstance ci, MatrixRecord* matrix) {
  return CallComponentFunction(ci, kGraphicsImportGetDefaultMatrixSelect, matrix);
}

namespace {

// Largest image file the importers read into memory.
constexpr int64_t kMaxImportBytes = int64_t{1} << 30;

template <class T>
T* Arg(const ComponentParameters& p, size_t i) {
  return reinterpret_cast<T*>(p.Param(i));
}

// ---- the base importer ----

struct BaseImporter {
  ComponentInstance self = nullptr;
  ComponentInstance target = nullptr;
  Handle dataRef = nullptr;
  FourCC dataRefType = 0;
  ComponentInstance handler = nullptr;  // open for reading while a reference is set
  int64_t refOffset = 0;
  int64_t refLimit = -1;  // -1: to the end
  int32_t imageIndex = 1;
  MatrixRecord matrix;
  Rect sourceRect;
  bool sourceRectSet = false;
  CGrafPtr port = nullptr;
  GDHandle device = nullptr;
  RgnHandle clip = nullptr;
  int32_t graphicsMode = ditherCopy;
  RGBColor opColor{0x8000, 0x8000, 0x8000};
  CodecQ quality = codecNormalQuality;

  ComponentInstance Target() const { return target != nullptr ? target : self; }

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
    if (offset > available || size > available - offset) return eofErr;
    int64_t got = 0;
    err = DataHReadAt(handler, ptr, refOffset + offset, size, &got);
    if (err != noErr) return err;
    return got == size ? noErr : eofErr;
  }

  OSErr NaturalBounds(Rect* r) {
    ImageDescriptionHandle desc = nullptr;
    OSErr err = GraphicsImportGetImageDescription(Target(), &desc);
    if (err != noErr) return err;
    if (desc == nullptr) return paramErr;
    *r = MakeRect(0, 0, desc->height, desc->width);
    DisposeImageDescription(desc);
    return noErr;
  }

  OSErr SourceRect(Rect* r) {
    if (sourceRectSet) {
      *r = sourceRect;
      return noErr;
    }
    return GraphicsImportGetNaturalBounds(Target(), r);
  }

  OSErr BoundsRect(Rect* r) {
    Rect src;
    OSErr err = SourceRect(&src);
    if (err != noErr) return err;
    // The bounds rectangle is the source rectangle moved to the origin, through the matrix.
    *r = MakeRect(0, 0, src.bottom - src.top, src.right - src.left);
    TransformRect(&matrix, r, nullptr);
    return noErr;
  }

  OSErr Draw() {
    ComponentInstance t = Target();
    ImageDescriptionHandle desc = nullptr;
    OSErr err = GraphicsImportGetImageDescription(t, &desc);
    if (err != noErr) return err;
    ImageDescriptionOwner owner(desc);
    if (desc == nullptr) return paramErr;
    int64_t offset = 0;
    int64_t size = 0;
    err = CallComponentFunction(t, kGraphicsImportGetDataOffsetAndSize64Select, &offset, &size);
    if (err == badComponentSelector) {
      err = GraphicsImportGetDataOffsetAndSize(t, &offset, &size);
    }
    if (err != noErr) return err;
    if (size <= 0 || size > kMaxImportBytes || offset < 0) return codecBadDataErr;
    std::vector<char> data(static_cast<size_t>(size));
    err = GraphicsImportReadData(t, data.data(), offset, size);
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
    RgnHandle c = NewRgn();
    GetPortClipRegion(p, c);
    if (clip != nullptr) SectRgn(c, clip, c);
    return c;
  }
};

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

ComponentResult BaseRequest(BaseImporter* s, const ComponentParameters& p) {
  switch (p.what) {
    case kComponentTargetSelect:
      s->target = reinterpret_cast<ComponentInstance>(p.Param(0));
      return noErr;
    case kGraphicsImportSetDataReferenceSelect:
      return s->SetReference(reinterpret_cast<Handle>(p.Param(0)), static_cast<FourCC>(p.Param(1)));
    case kGraphicsImportGetDataReferenceSelect: {
      auto* ref = Arg<Handle>(p, 0);
      auto* type = Arg<FourCC>(p, 1);
      if (s->dataRef == nullptr) return dataNoDataRef;
      if (ref != nullptr) {
        Handle copy = s->dataRef;
        OSErr err = HandToHand(&copy);
        if (err != noErr) return err;
        *ref = copy;
      }
      if (type != nullptr) *type = s->dataRefType;
      return noErr;
    }
    case kGraphicsImportSetDataFileSelect: {
      auto* file = Arg<const FSSpec>(p, 0);
      if (file == nullptr) return paramErr;
      Handle ref = nullptr;
      FourCC type = 0;
      OSErr err = NewFileDataRef(*file, &ref, &type);
      if (err != noErr) return err;
      err = GraphicsImportSetDataReference(s->self, ref, type);
      DisposeHandle(ref);
      return err;
    }
    case kGraphicsImportSetDataHandleSelect: {
      Handle ref = nullptr;
      OSErr err = NewHandleDataRef(reinterpret_cast<Handle>(p.Param(0)), &ref);
      if (err != noErr) return err;
      err = GraphicsImportSetDataReference(s->self, ref, HandleDataHandlerSubType);
      DisposeHandle(ref);
      return err;
    }
    case kGraphicsImportGetDataOffsetAndSizeSelect:
    case kGraphicsImportGetDataOffsetAndSize64Select: {
      auto* off = Arg<int64_t>(p, 0);
      auto* size = Arg<int64_t>(p, 1);
      int64_t available = 0;
      OSErr err = s->DataBytesAvailable(&available);
      if (err != noErr) return err;
      if (off != nullptr) *off = 0;
      if (size != nullptr) *size = available;
      return noErr;
    }
    case kGraphicsImportReadDataSelect:
    case kGraphicsImportReadData64Select:
      return s->Read(reinterpret_cast<void*>(p.Param(0)), p.Param(1), p.Param(2));
    case kGraphicsImportSetClipSelect: {
      auto rgn = reinterpret_cast<RgnHandle>(p.Param(0));
      if (s->clip != nullptr) DisposeRgn(s->clip);
      s->clip = nullptr;
      if (rgn != nullptr) {
        s->clip = NewRgn();
        CopyRgn(rgn, s->clip);
      }
      return noErr;
    }
    case kGraphicsImportGetClipSelect: {
      auto* out = Arg<RgnHandle>(p, 0);
      if (out == nullptr) return paramErr;
      *out = nullptr;
      if (s->clip != nullptr) {
        *out = NewRgn();
        CopyRgn(s->clip, *out);
      }
      return noErr;
    }
    case kGraphicsImportSetSourceRectSelect: {
      auto* r = Arg<const Rect>(p, 0);
      if (r == nullptr) {
        s->sourceRectSet = false;
        return noErr;
      }
      if (r->right <= r->left || r->bottom <= r->top) return paramErr;
      s->sourceRect = *r;
      s->sourceRectSet = true;
      return noErr;
    }
    case kGraphicsImportGetSourceRectSelect: {
      auto* r = Arg<Rect>(p, 0);
      return r == nullptr ? paramErr : s->SourceRect(r);
    }
    case kGraphicsImportGetNaturalBoundsSelect: {
      auto* r = Arg<Rect>(p, 0);
      return r == nullptr ? paramErr : s->NaturalBounds(r);
    }
    case kGraphicsImportDrawSelect:
      return s->Draw();
    case kGraphicsImportSetGWorldSelect: {
      auto port = reinterpret_cast<CGrafPtr>(p.Param(0));
      if (port != nullptr && !IsValidPort(port)) return paramErr;
      s->port = port;
      s->device = reinterpret_cast<GDHandle>(p.Param(1));
      return noErr;
    }
    case kGraphicsImportGetGWorldSelect: {
      if (auto* port = Arg<CGrafPtr>(p, 0)) *port = s->port != nullptr ? s->port : GetQDPort();
      if (auto* gd = Arg<GDHandle>(p, 1)) *gd = s->device;
      return noErr;
    }
    case kGraphicsImportSetMatrixSelect: {
      auto* m = Arg<const MatrixRecord>(p, 0);
      if (m == nullptr) {
        SetIdentityMatrix(&s->matrix);
      } else {
        s->matrix = *m;
      }
      return noErr;
    }
    case kGraphicsImportGetMatrixSelect: {
      auto* m = Arg<MatrixRecord>(p, 0);
      if (m == nullptr) return paramErr;
      *m = s->matrix;
      return noErr;
    }
    case kGraphicsImportSetBoundsRectSelect: {
      auto* r = Arg<const Rect>(p, 0);
      if (r == nullptr) return paramErr;
      Rect src;
      OSErr err = s->SourceRect(&src);
      if (err != noErr) return err;
      const Rect origin = MakeRect(0, 0, src.bottom - src.top, src.right - src.left);
      RectMatrix(&s->matrix, &origin, r);
      return noErr;
    }
    case kGraphicsImportGetBoundsRectSelect: {
      auto* r = Arg<Rect>(p, 0);
      return r == nullptr ? paramErr : s->BoundsRect(r);
    }
    case kGraphicsImportSetGraphicsModeSelect: {
      s->graphicsMode = static_cast<int32_t>(p.Param(0));
      if (auto* c = Arg<const RGBColor>(p, 1)) s->opColor = *c;
      return noErr;
    }
    case kGraphicsImportGetGraphicsModeSelect: {
      if (auto* m = Arg<int32_t>(p, 0)) *m = s->graphicsMode;
      if (auto* c = Arg<RGBColor>(p, 1)) *c = s->opColor;
      return noErr;
    }
    case kGraphicsImportSetQualitySelect:
      s->quality = static_cast<CodecQ>(p.Param(0));
      return noErr;
    case kGraphicsImportGetQualitySelect: {
      auto* q = Arg<CodecQ>(p, 0);
      if (q == nullptr) return paramErr;
      *q = s->quality;
      return noErr;
    }
    case kGraphicsImportSetDataReferenceOffsetAndLimitSelect:
    case kGraphicsImportSetDataReferenceOffsetAndLimit64Select: {
      const int64_t offset = p.Param(0);
      const int64_t limit = p.Param(1);
      if (offset < 0 || (limit >= 0 && limit < offset)) return paramErr;
      s->refOffset = offset;
      s->refLimit = limit;
      return noErr;
    }
    case kGraphicsImportGetDataReferenceOffsetAndLimitSelect:
    case kGraphicsImportGetDataReferenceOffsetAndLimit64Select: {
      if (auto* o = Arg<int64_t>(p, 0)) *o = s->refOffset;
      if (auto* l = Arg<int64_t>(p, 1)) *l = s->refLimit;
      return noErr;
    }
    case kGraphicsImportValidateSelect: {
      auto* valid = Arg<bool>(p, 0);
      if (valid == nullptr) return paramErr;
      ImageDescriptionHandle desc = nullptr;
      OSErr err = GraphicsImportGetImageDescription(s->Target(), &desc);
      *valid = err == noErr && desc != nullptr;
      DisposeImageDescription(desc);
      return noErr;
    }
    case kGraphicsImportDoesDrawAllPixelsSelect: {
      auto* answer = Arg<int16_t>(p, 0);
      if (answer == nullptr) return paramErr;
      *answer = 1;
      return noErr;
    }
    case kGraphicsImportGetImageCountSelect: {
      auto* count = Arg<int32_t>(p, 0);
      if (count == nullptr) return paramErr;
      *count = 1;
      return noErr;
    }
    case kGraphicsImportSetImageIndexSelect: {
      int32_t index = static_cast<int32_t>(p.Param(0));
      if (index == 0) index = 1;
      int32_t count = 0;
      OSErr err = GraphicsImportGetImageCount(s->Target(), &count);
      if (err != noErr) return err;
      if (index < 1 || index > count) return invalidImageIndexErr;
      s->imageIndex = index;
      return noErr;
    }
    case kGraphicsImportGetImageIndexSelect: {
      auto* index = Arg<int32_t>(p, 0);
      if (index == nullptr) return paramErr;
      *index = s->imageIndex;
      return noErr;
    }
    case kGraphicsImportGetDefaultMatrixSelect: {
      auto* m = Arg<MatrixRecord>(p, 0);
      if (m == nullptr) return paramErr;
      SetIdentityMatrix(m);
      return noErr;
    }
    default:
      return badComponentSelector;
  }
}

}  // namespace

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
  return BaseRequest(s, params);
}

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
  const char* qtFormat;
  FourCC codecType;  // the description's codec type
  const char* mime;
  const char* extensions;
  const char* description;
};

constexpr FormatInfo kFormats[] = {
    {MakeFourCC("PNGf"), "png", MakeFourCC("png "), "image/png", "png", "PNG Image"},
    {MakeFourCC("JPEG"), "jpeg", MakeFourCC("jpeg"), "image/jpeg", "jpg,jpeg,jpe", "JPEG Image"},
    {MakeFourCC("BMPf"), "bmp", MakeFourCC("WRLE"), "image/bmp", "bmp,dib", "BMP Image"},
    {MakeFourCC("GIFf"), "gif", MakeFourCC("gif "), "image/gif", "gif", "GIF Image"},
    {MakeFourCC("TIFF"), "tiff", MakeFourCC("tiff"), "image/tiff", "tif,tiff", "TIFF Image"},
    {MakeFourCC("PICT"), nullptr, MakeFourCC("qdrw"), "image/x-pict", "pct,pict,pic", "PICT Image"},
};

const FormatInfo* FormatForSubType(FourCC subType) {
  for (const FormatInfo& f : kFormats) {
    if (f.subType == subType) return &f;
  }
  return nullptr;
}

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

struct FormatImporter {
  ComponentInstance self = nullptr;
  ComponentInstance delegate = nullptr;
  const FormatInfo* format = nullptr;
  // What was read and decoded for the current reference and image.
  bool loaded = false;
  QByteArray bytes;
  int32_t imageCount = 1;
  int32_t decodedIndex = 0;
  QImage image;                 // Qt importers
  PicHandle picture = nullptr;  // PICT importer

  ~FormatImporter() {
    if (picture != nullptr) KillPicture(picture);
    if (delegate != nullptr) (void)CloseComponent(delegate);  // closed even on error
  }

  void Forget() {
    loaded = false;
    bytes.clear();
    image = QImage();
    decodedIndex = 0;
    imageCount = 1;
    if (picture != nullptr) KillPicture(picture);
    picture = nullptr;
  }

  OSErr LoadBytes() {
    if (loaded) return noErr;
    int64_t offset = 0;
    int64_t size = 0;
    OSErr err = GraphicsImportGetDataOffsetAndSize(delegate, &offset, &size);
    if (err != noErr) return err;
    if (size <= 0) return codecBadDataErr;
    if (size > kMaxImportBytes) return memFullErr;
    QByteArray data(static_cast<qsizetype>(size), Qt::Uninitialized);
    err = GraphicsImportReadData(delegate, data.data(), offset, size);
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
      imageCount = std::max(1, reader.imageCount());
    }
    return noErr;
  }

  int32_t CurrentIndex() {
    int32_t index = 1;
    (void)GraphicsImportGetImageIndex(delegate, &index);  // unsaid: the first
    return index;
  }

  // Decodes the current image (Qt) or checks the picture (PICT).
  OSErr Decode() {
    OSErr err = LoadBytes();
    if (err != noErr) return err;
    if (format->qtFormat == nullptr) return LoadPicture();
    const int32_t index = CurrentIndex();
    if (!image.isNull() && decodedIndex == index) return noErr;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, format->qtFormat);
    PrepareReader(reader);
    reader.setAutoTransform(false);
    if (index > 1 && !reader.jumpToImage(index - 1)) return invalidImageIndexErr;
    QImage decoded = reader.read();
    if (decoded.isNull()) return codecBadDataErr;
    if (decoded.width() > 32767 || decoded.height() > 32767) return codecSizeErr;
    image = std::move(decoded);
    decodedIndex = index;
    return noErr;
  }

  OSErr LoadPicture() {
    if (picture != nullptr) return noErr;
    // A PICT file begins with a 512-byte header that the picture itself does not have.
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.constData());
    const int64_t n = bytes.size();
    auto looksLikePicture = [&](int64_t at) {
      if (n - at < 14) return false;
      const uint8_t* q = b + at;
      const bool v2 = q[10] == 0x00 && q[11] == 0x11 && q[12] == 0x02 && q[13] == 0xFF;
      const bool v1 = q[10] == 0x11 && q[11] == 0x01;
      return v2 || v1;
    };
    int64_t start = -1;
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
    if (frame.right <= frame.left || frame.bottom <= frame.top) {
      DisposeHandle(h);
      return codecBadDataErr;
    }
    picture = h;
    return noErr;
  }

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
      if (image.isGrayscale()) depth = 40;
    }
    ImageDescriptionHandle desc = nullptr;
    err = NewImageDescription(&desc);
    if (err != noErr) return err;
    desc->cType = format->codecType;
    desc->width = static_cast<int16_t>(w);
    desc->height = static_cast<int16_t>(h);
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

  OSErr Draw() {
    OSErr err = Decode();
    if (err != noErr) return err;
    CGrafPtr port = nullptr;
    (void)GraphicsImportGetGWorld(delegate, &port, nullptr);  // null refused below
    if (!IsValidPort(port)) return paramErr;
    Rect bounds;
    err = GraphicsImportGetBoundsRect(delegate, &bounds);
    if (err != noErr) return err;
    Rect src;
    err = GraphicsImportGetSourceRect(delegate, &src);
    if (err != noErr) return err;
    int32_t mode = ditherCopy;
    (void)GraphicsImportGetGraphicsMode(delegate, &mode, nullptr);  // unsaid: the default
    CodecQ quality = codecNormalQuality;
    (void)GraphicsImportGetQuality(delegate, &quality);  // unsaid: the default
    RgnHandle clip = NewRgn();
    GetPortClipRegion(port, clip);
    RgnHandle own = nullptr;
    (void)GraphicsImportGetClip(delegate, &own);  // unsaid: no clip
    if (own != nullptr) {
      SectRgn(clip, own, clip);
      DisposeRgn(own);
    }
    if (picture != nullptr) {
      Rect frame;
      QDGetPictureBounds(picture, &frame);
      // The whole picture maps onto the bounds scaled as its source rectangle is.
      const double sx = double(bounds.right - bounds.left) / (src.right - src.left);
      const double sy = double(bounds.bottom - bounds.top) / (src.bottom - src.top);
      Rect to = MakeRect(bounds.top - static_cast<int>((src.top - frame.top) * sy),
                         bounds.left - static_cast<int>((src.left - frame.left) * sx), 0, 0);
      to.bottom = Clamp16(to.top + static_cast<int>((frame.bottom - frame.top) * sy));
      to.right = Clamp16(to.left + static_cast<int>((frame.right - frame.left) * sx));
      GWorldSaver saver(port);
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
    const OSType worldFormat = image.isGrayscale() ? k8IndexedGrayPixelFormat : k32ARGBPixelFormat;
    err = QImageToGWorld(image, &world, worldFormat);
    if (err != noErr) {
      DisposeRgn(clip);
      return err;
    }
    const bool averaging = quality >= codecHighQuality || (mode & ditherCopy) != 0;
    int16_t copyMode = static_cast<int16_t>(mode);
    if (copyMode == ditherCopy) copyMode = srcCopy;
    CopyColors colors;
    colors.fore = port->rgbFgColor;
    colors.back = port->rgbBkColor;
    (void)GraphicsImportGetGraphicsMode(delegate, nullptr, &colors.op);  // unsaid: the default
    err = CopyPixels(GetGWorldPixMap(world), GetPortPixMap(port), &src, &bounds, copyMode, clip,
                     averaging ? CopyQuality::kAveraging : CopyQuality::kFast, colors);
    DisposeGWorld(world);
    DisposeRgn(clip);
    return err;
  }
};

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
            return FormatImplements(what) || (s != nullptr && s->delegate != nullptr &&
                                              ComponentFunctionImplemented(s->delegate, what));
          }};
  bool handled = false;
  const ComponentResult standard = StandardComponentRequest(traits, params, storage, &handled);
  if (handled) return standard;
  auto* s = static_cast<FormatImporter*>(storage);
  if (s == nullptr || s->delegate == nullptr) return paramErr;
  switch (params.what) {
    case kComponentTargetSelect:
      // Requests through the base keep naming this importer: the base's target stays.
      return noErr;
    case kGraphicsImportSetDataReferenceSelect:
    case kGraphicsImportSetDataReferenceOffsetAndLimitSelect:
    case kGraphicsImportSetDataReferenceOffsetAndLimit64Select: {
      ComponentResult r = DelegateComponentCall(params, s->delegate);
      if (r == noErr) s->Forget();
      return r;
    }
    case kGraphicsImportGetImageDescriptionSelect:
      return s->Description(Arg<ImageDescriptionHandle>(params, 0));
    case kGraphicsImportDrawSelect:
      return s->Draw();
    case kGraphicsImportValidateSelect: {
      auto* valid = Arg<bool>(params, 0);
      if (valid == nullptr) return paramErr;
      *valid = false;
      OSErr err = s->LoadBytes();
      if (err == noErr && s->format->qtFormat == nullptr) err = s->LoadPicture();
      *valid = err == noErr;
      return err == codecBadDataErr ? noErr : err;
    }
    case kGraphicsImportGetMIMETypeListSelect: {
      auto* out = Arg<QTAtomContainer>(params, 0);
      if (out == nullptr) return paramErr;
      QTAtomContainer c = nullptr;
      OSErr err = QTNewAtomContainer(&c);
      if (err == noErr) err = AddMimeAtoms(c, *s->format);
      if (err != noErr) {
        (void)QTDisposeAtomContainer(c);  // freed even on error
        return err;
      }
      *out = c;
      return noErr;
    }
    case kGraphicsImportGetImageMetadataSelect: {
      auto container = reinterpret_cast<QTAtomContainer>(params.Param(0));
      if (container == nullptr) return paramErr;
      if (s->format->qtFormat == nullptr) return noImageMetadataErr;  // PICT carries none
      const OSErr err = s->LoadBytes();
      if (err != noErr) return err;
      return AddImageMetadata(s->bytes.constData(), static_cast<size_t>(s->bytes.size()),
                              container);
    }
    case kGraphicsImportGetImageCountSelect: {
      auto* count = Arg<int32_t>(params, 0);
      if (count == nullptr) return paramErr;
      OSErr err = s->LoadBytes();
      if (err != noErr) return err;
      *count = s->imageCount;
      return noErr;
    }
    case kGraphicsImportSetImageIndexSelect: {
      ComponentResult r = DelegateComponentCall(params, s->delegate);
      if (r == noErr) s->image = QImage();
      return r;
    }
    default:
      return DelegateComponentCall(params, s->delegate);
  }
}

}  // namespace

ComponentResult QtGraphicsImporterEntry(const ComponentParameters& params, void* storage) {
  return FormatEntry(params, storage);
}

ComponentResult PictGraphicsImporterEntry(const ComponentParameters& params, void* storage) {
  return FormatEntry(params, storage);
}

OSErr GetGraphicsImporterForDataRef(Handle dataRef, FourCC dataRefType, ComponentInstance* gi) {
  if (gi == nullptr || dataRef == nullptr) return paramErr;
  *gi = nullptr;
  ComponentDescription cd;
  cd.componentType = GraphicsImporterComponentType;
  for (Component c = FindNextComponent(nullptr, cd); c != nullptr; c = FindNextComponent(c, cd)) {
    ComponentDescription found;
    (void)GetComponentInfo(c, &found, nullptr, nullptr);  // found: always there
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
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    for (const FormatInfo& f : kFormats) {
      std::string list = std::string(",") + f.extensions + ",";
      if (list.find("," + ext + ",") == std::string::npos) continue;
      ComponentInstance ci = nullptr;
      if (OpenADefaultComponent(GraphicsImporterComponentType, f.subType, &ci) != noErr) break;
      bool valid = false;
      if (GraphicsImportSetDataReference(ci, ref, type) == noErr &&
          GraphicsImportValidate(ci, &valid) == noErr && valid) {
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
