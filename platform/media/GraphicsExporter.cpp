#include "media/GraphicsExporter.h"

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtGui/QImage>
#include <QtGui/QImageWriter>
#include <memory>
#include <string>

#include "media/ComponentEntry.h"
#include "media/CopyBits.h"
#include "media/DataHandler.h"
#include "media/DataRef.h"
#include "media/GraphicsImporter.h"
#include "media/QtBridge.h"
#include "media/QuickDraw.h"

namespace media {

ComponentResult GraphicsExportDoExport(ComponentInstance ci, int64_t* actualSizeWritten) {
  return CallComponentFunction(ci, kGraphicsExportDoExportSelect, actualSizeWritten);
}
ComponentResult GraphicsExportGetDefaultFileTypeAndCreator(ComponentInstance ci, OSType* fileType,
                                                           OSType* creator) {
  return CallComponentFunction(ci, kGraphicsExportGetDefaultFileTypeAndCreatorSelect, fileType,
                               creator);
}
ComponentResult GraphicsExportGetDefaultFileNameExtension(ComponentInstance ci, OSType* ext) {
  return CallComponentFunction(ci, kGraphicsExportGetDefaultFileNameExtensionSelect, ext);
}
ComponentResult GraphicsExportGetMIMETypeList(ComponentInstance ci, QTAtomContainer* list) {
  return CallComponentFunction(ci, kGraphicsExportGetMIMETypeListSelect, list);
}
ComponentResult GraphicsExportSetSettingsFromAtomContainer(ComponentInstance ci,
                                                           QTAtomContainer settings) {
  return CallComponentFunction(ci, kGraphicsExportSetSettingsFromAtomContainerSelect, settings);
}
ComponentResult GraphicsExportGetSettingsAsAtomContainer(ComponentInstance ci,
                                                         QTAtomContainer* settings) {
  return CallComponentFunction(ci, kGraphicsExportGetSettingsAsAtomContainerSelect, settings);
}
ComponentResult GraphicsExportSetCompressionQuality(ComponentInstance ci, CodecQ quality) {
  return CallComponentFunction(ci, kGraphicsExportSetCompressionQualitySelect, quality);
}
ComponentResult GraphicsExportGetCompressionQuality(ComponentInstance ci, CodecQ* quality) {
  return CallComponentFunction(ci, kGraphicsExportGetCompressionQualitySelect, quality);
}
ComponentResult GraphicsExportSetDepth(ComponentInstance ci, int32_t depth) {
  return CallComponentFunction(ci, kGraphicsExportSetDepthSelect, depth);
}
ComponentResult GraphicsExportGetDepth(ComponentInstance ci, int32_t* depth) {
  return CallComponentFunction(ci, kGraphicsExportGetDepthSelect, depth);
}
ComponentResult GraphicsExportSetInputGraphicsImporter(ComponentInstance ci,
                                                       ComponentInstance importer) {
  return CallComponentFunction(ci, kGraphicsExportSetInputGraphicsImporterSelect, importer);
}
ComponentResult GraphicsExportSetInputPicture(ComponentInstance ci, PicHandle picture) {
  return CallComponentFunction(ci, kGraphicsExportSetInputPictureSelect, picture);
}
ComponentResult GraphicsExportSetInputGWorld(ComponentInstance ci, GWorldPtr world) {
  return CallComponentFunction(ci, kGraphicsExportSetInputGWorldSelect, world);
}
ComponentResult GraphicsExportSetInputPixmap(ComponentInstance ci, PixMapHandle pixmap) {
  return CallComponentFunction(ci, kGraphicsExportSetInputPixmapSelect, pixmap);
}
ComponentResult GraphicsExportGetInputImageDimensions(ComponentInstance ci, Rect* dimensions) {
  return CallComponentFunction(ci, kGraphicsExportGetInputImageDimensionsSelect, dimensions);
}
ComponentResult GraphicsExportSetOutputDataReference(ComponentInstance ci, Handle dataRef,
                                                     FourCC dataRefType) {
  return CallComponentFunction(ci, kGraphicsExportSetOutputDataReferenceSelect, dataRef,
                               dataRefType);
}
ComponentResult GraphicsExportSetOutputFile(ComponentInstance ci, const FSSpec* file) {
  return CallComponentFunction(ci, kGraphicsExportSetOutputFileSelect, file);
}
ComponentResult GraphicsExportSetOutputHandle(ComponentInstance ci, Handle h) {
  return CallComponentFunction(ci, kGraphicsExportSetOutputHandleSelect, h);
}
ComponentResult GraphicsExportSetOutputOffsetAndMaxSize(ComponentInstance ci, int64_t offset,
                                                        int64_t maxSize, bool truncate) {
  return CallComponentFunction(ci, kGraphicsExportSetOutputOffsetAndMaxSizeSelect, offset, maxSize,
                               static_cast<int>(truncate));
}
ComponentResult GraphicsExportGetOutputOffsetAndMaxSize(ComponentInstance ci, int64_t* offset,
                                                        int64_t* maxSize, bool* truncate) {
  return CallComponentFunction(ci, kGraphicsExportGetOutputOffsetAndMaxSizeSelect, offset, maxSize,
                               truncate);
}

namespace {

struct ExportFormat {
  FourCC subType;
  const char* qtFormat;  // null: PICT
  OSType fileType;
  FourCC extension;
  const char* mime;
  const char* extensions;
  const char* description;
};

constexpr ExportFormat kExportFormats[] = {
    {MakeFourCC("PNGf"), "png", MakeFourCC("PNGf"), MakeFourCC("png "), "image/png", "png",
     "PNG Image"},
    {MakeFourCC("JPEG"), "jpeg", MakeFourCC("JPEG"), MakeFourCC("jpg "), "image/jpeg",
     "jpg,jpeg,jpe", "JPEG Image"},
    {MakeFourCC("BMPf"), "bmp", MakeFourCC("BMPf"), MakeFourCC("bmp "), "image/bmp", "bmp",
     "BMP Image"},
    {MakeFourCC("TIFF"), "tiff", MakeFourCC("TIFF"), MakeFourCC("tif "), "image/tiff", "tif,tiff",
     "TIFF Image"},
    {MakeFourCC("PICT"), nullptr, MakeFourCC("PICT"), MakeFourCC("pct "), "image/x-pict",
     "pct,pict", "PICT Image"},
};

enum class InputKind { kNone, kImporter, kPicture, kWorld, kPixMap };

struct Exporter {
  ComponentInstance self = nullptr;
  const ExportFormat* format = nullptr;  // null for the base
  InputKind inputKind = InputKind::kNone;
  ComponentInstance importer = nullptr;
  PicHandle picture = nullptr;
  GWorldPtr world = nullptr;
  PixMapHandle pixmap = nullptr;
  Handle outRef = nullptr;
  FourCC outRefType = 0;
  int64_t outOffset = 0;
  int64_t outMaxSize = 0;
  bool truncate = false;
  CodecQ quality = codecNormalQuality;
  int32_t depth = 0;

  ~Exporter() { DisposeHandle(outRef); }

  OSErr SetOutput(Handle ref, FourCC type) {
    if (ref == nullptr) return paramErr;
    Handle copy = ref;
    OSErr err = HandToHand(&copy);
    if (err != noErr) return err;
    DisposeHandle(outRef);
    outRef = copy;
    outRefType = type;
    return noErr;
  }

  // The input as a 32-bit world (caller disposes of it).
  OSErr InputWorld(GWorldPtr* out) {
    *out = nullptr;
    switch (inputKind) {
      case InputKind::kWorld:
      case InputKind::kPixMap: {
        PixMap* src = inputKind == InputKind::kWorld ? GetGWorldPixMap(world) : pixmap;
        if (!IsValidPixMap(src)) return paramErr;
        OSErr err = QTNewGWorld(out, k32ARGBPixelFormat, &src->bounds, nullptr, nullptr, 0);
        if (err != noErr) return err;
        return CopyPixels(src, GetGWorldPixMap(*out), &src->bounds, &src->bounds, srcCopy, nullptr,
                          CopyQuality::kFast, CopyColors{});
      }
      case InputKind::kImporter: {
        Rect bounds;
        OSErr err = GraphicsImportGetNaturalBounds(importer, &bounds);
        if (err != noErr) return err;
        err = QTNewGWorld(out, k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0);
        if (err != noErr) return err;
        CGrafPtr oldPort = nullptr;
        GDHandle oldDevice = nullptr;
        MatrixRecord oldMatrix;
        (void)GraphicsImportGetGWorld(importer, &oldPort, &oldDevice);
        (void)GraphicsImportGetMatrix(importer, &oldMatrix);
        MatrixRecord identity;
        (void)GraphicsImportSetMatrix(importer, &identity);
        (void)GraphicsImportSetSourceRect(importer, nullptr);
        err = GraphicsImportSetGWorld(importer, *out, nullptr);
        if (err == noErr) err = GraphicsImportDraw(importer);
        (void)GraphicsImportSetGWorld(importer, oldPort, oldDevice);
        (void)GraphicsImportSetMatrix(importer, &oldMatrix);
        if (err != noErr) {
          DisposeGWorld(*out);
          *out = nullptr;
        }
        return err;
      }
      case InputKind::kPicture: {
        Rect frame;
        QDGetPictureBounds(picture, &frame);
        if (frame.right <= frame.left || frame.bottom <= frame.top) return paramErr;
        OSErr err = QTNewGWorld(out, k32ARGBPixelFormat, &frame, nullptr, nullptr, 0);
        if (err != noErr) return err;
        GWorldSaver saver(*out);
        EraseRect(&frame);
        SetQDError(noErr);
        DrawPicture(picture, &frame);
        err = QDError();
        if (err != noErr) {
          DisposeGWorld(*out);
          *out = nullptr;
        }
        return err;
      }
      case InputKind::kNone:
        break;
    }
    return paramErr;
  }

  OSErr Encode(GWorldPtr input, QByteArray* bytes) {
    if (format->qtFormat == nullptr) {
      Rect frame = GetGWorldPixMap(input)->bounds;
      GWorldPtr scratch = nullptr;
      OSErr err = QTNewGWorld(&scratch, k32ARGBPixelFormat, &frame, nullptr, nullptr, 0);
      if (err != noErr) return err;
      PicHandle pic = nullptr;
      {
        GWorldSaver saver(scratch);
        pic = OpenPicture(&frame);
        if (pic != nullptr) {
          (void)CopyBits(GetGWorldPixMap(input), GetGWorldPixMap(scratch), &frame, &frame, srcCopy,
                         nullptr);
          ClosePicture();
        }
      }
      DisposeGWorld(scratch);
      if (pic == nullptr) return QDError() != noErr ? QDError() : paramErr;
      *bytes = QByteArray(512, '\0');
      bytes->append(*pic, static_cast<qsizetype>(GetHandleSize(pic)));
      KillPicture(pic);
      return noErr;
    }
    const bool grey = depth == 8 || depth == 40;
    QImage image = GWorldToQImage(input, nullptr, QtImageKind::kRGB32);
    if (image.isNull()) return paramErr;
    if (grey) image = image.convertToFormat(QImage::Format_Grayscale8);
    QBuffer buffer(bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format->qtFormat);
    // Codec quality 0..0x400 onto Qt's 0..100.
    writer.setQuality(static_cast<int>(std::min<CodecQ>(quality, codecLosslessQuality) * 100 /
                                       codecLosslessQuality));
    if (!writer.write(image))
      return writer.error() == QImageWriter::UnsupportedFormatError ? codecUnimpErr : ioErr;
    return noErr;
  }

  OSErr Export(int64_t* written) {
    if (written != nullptr) *written = 0;
    if (format == nullptr) return codecUnimpErr;
    if (outRef == nullptr) return paramErr;
    GWorldPtr input = nullptr;
    OSErr err = InputWorld(&input);
    if (err != noErr) return err;
    QByteArray bytes;
    err = Encode(input, &bytes);
    DisposeGWorld(input);
    if (err != noErr) return err;
    if (outMaxSize > 0 && bytes.size() > outMaxSize) return dskFulErr;
    ComponentInstance dh = nullptr;
    err = OpenADataHandler(outRef, outRefType, kDataHCanWrite, &dh);
    if (err != noErr) return err;
    err = DataHWrite64(dh, bytes.constData(), outOffset, bytes.size(), nullptr, 0);
    if (err == noErr && truncate) err = DataHSetFileSize64(dh, outOffset + bytes.size());
    (void)DataHCloseForWrite(dh);
    (void)CloseComponent(dh);
    if (err == noErr && written != nullptr) *written = bytes.size();
    return err;
  }

  OSErr Settings(QTAtomContainer* out) {
    QTAtomContainer c = nullptr;
    OSErr err = QTNewAtomContainer(&c);
    if (err != noErr) return err;
    uint8_t rec[10];
    const FourCC codec = format != nullptr ? format->subType : 0;
    for (int i = 0; i < 4; ++i) rec[i] = static_cast<uint8_t>(codec >> (24 - 8 * i));
    rec[4] = static_cast<uint8_t>(depth >> 8);
    rec[5] = static_cast<uint8_t>(depth);
    for (int i = 0; i < 4; ++i) rec[6 + i] = static_cast<uint8_t>(quality >> (24 - 8 * i));
    err = QTInsertChild(c, kParentAtomIsContainer, kSpatialSettingsAtomType, 1, 0, sizeof rec, rec,
                        nullptr);
    if (err != noErr) {
      (void)QTDisposeAtomContainer(c);
      return err;
    }
    *out = c;
    return noErr;
  }

  OSErr ApplySettings(QTAtomContainer c) {
    if (c == nullptr) return paramErr;
    QTAtom atom = QTFindChildByID(c, kParentAtomIsContainer, kSpatialSettingsAtomType, 1, nullptr);
    if (atom == 0) return noErr;
    uint8_t rec[10];
    int64_t got = 0;
    OSErr err = QTCopyAtomDataToPtr(c, atom, false, sizeof rec, rec, &got);
    if (err != noErr) return err;
    if (got != sizeof rec) return paramErr;
    depth = static_cast<int16_t>((rec[4] << 8) | rec[5]);
    quality = (CodecQ{rec[6]} << 24) | (CodecQ{rec[7]} << 16) | (CodecQ{rec[8]} << 8) | rec[9];
    return noErr;
  }
};

template <class T>
T* Arg(const ComponentParameters& p, size_t i) {
  return reinterpret_cast<T*>(p.Param(i));
}

bool Implements(int16_t what) {
  switch (what) {
    case kComponentOpenSelect:
    case kComponentCloseSelect:
    case kComponentCanDoSelect:
    case kComponentVersionSelect:
    case kGraphicsExportDoExportSelect:
    case kGraphicsExportGetDefaultFileTypeAndCreatorSelect:
    case kGraphicsExportGetDefaultFileNameExtensionSelect:
    case kGraphicsExportGetMIMETypeListSelect:
    case kGraphicsExportSetSettingsFromAtomContainerSelect:
    case kGraphicsExportGetSettingsAsAtomContainerSelect:
    case kGraphicsExportSetCompressionQualitySelect:
    case kGraphicsExportGetCompressionQualitySelect:
    case kGraphicsExportSetDepthSelect:
    case kGraphicsExportGetDepthSelect:
    case kGraphicsExportSetInputGraphicsImporterSelect:
    case kGraphicsExportGetInputGraphicsImporterSelect:
    case kGraphicsExportSetInputPictureSelect:
    case kGraphicsExportGetInputPictureSelect:
    case kGraphicsExportSetInputGWorldSelect:
    case kGraphicsExportGetInputGWorldSelect:
    case kGraphicsExportSetInputPixmapSelect:
    case kGraphicsExportGetInputPixmapSelect:
    case kGraphicsExportGetInputImageDimensionsSelect:
    case kGraphicsExportSetOutputDataReferenceSelect:
    case kGraphicsExportGetOutputDataReferenceSelect:
    case kGraphicsExportSetOutputFileSelect:
    case kGraphicsExportSetOutputHandleSelect:
    case kGraphicsExportSetOutputOffsetAndMaxSizeSelect:
    case kGraphicsExportGetOutputOffsetAndMaxSizeSelect:
      return true;
    default:
      return false;
  }
}

ComponentResult Request(Exporter* s, const ComponentParameters& p) {
  switch (p.what) {
    case kGraphicsExportDoExportSelect:
      return s->Export(Arg<int64_t>(p, 0));
    case kGraphicsExportGetDefaultFileTypeAndCreatorSelect:
      if (s->format == nullptr) return codecUnimpErr;
      if (auto* t = Arg<OSType>(p, 0)) *t = s->format->fileType;
      if (auto* c = Arg<OSType>(p, 1)) *c = MakeFourCC("ogle");
      return noErr;
    case kGraphicsExportGetDefaultFileNameExtensionSelect: {
      auto* ext = Arg<OSType>(p, 0);
      if (ext == nullptr) return paramErr;
      if (s->format == nullptr) return codecUnimpErr;
      *ext = s->format->extension;
      return noErr;
    }
    case kGraphicsExportGetMIMETypeListSelect: {
      auto* out = Arg<QTAtomContainer>(p, 0);
      if (out == nullptr) return paramErr;
      if (s->format == nullptr) return codecUnimpErr;
      QTAtomContainer c = nullptr;
      OSErr err = QTNewAtomContainer(&c);
      const std::string texts[3] = {s->format->mime, s->format->extensions, s->format->description};
      const FourCC types[3] = {MakeFourCC("mime"), MakeFourCC("ext "), MakeFourCC("desc")};
      for (int i = 0; i < 3 && err == noErr; ++i) {
        err = QTInsertChild(c, kParentAtomIsContainer, types[i], 1, 0,
                            static_cast<int64_t>(texts[i].size()), texts[i].data(), nullptr);
      }
      if (err != noErr) {
        (void)QTDisposeAtomContainer(c);
        return err;
      }
      *out = c;
      return noErr;
    }
    case kGraphicsExportSetSettingsFromAtomContainerSelect:
      return s->ApplySettings(reinterpret_cast<QTAtomContainer>(p.Param(0)));
    case kGraphicsExportGetSettingsAsAtomContainerSelect: {
      auto* out = Arg<QTAtomContainer>(p, 0);
      return out == nullptr ? paramErr : s->Settings(out);
    }
    case kGraphicsExportSetCompressionQualitySelect:
      s->quality = static_cast<CodecQ>(p.Param(0));
      return noErr;
    case kGraphicsExportGetCompressionQualitySelect: {
      auto* q = Arg<CodecQ>(p, 0);
      if (q == nullptr) return paramErr;
      *q = s->quality;
      return noErr;
    }
    case kGraphicsExportSetDepthSelect:
      s->depth = static_cast<int32_t>(p.Param(0));
      return noErr;
    case kGraphicsExportGetDepthSelect: {
      auto* d = Arg<int32_t>(p, 0);
      if (d == nullptr) return paramErr;
      *d = s->depth;
      return noErr;
    }
    case kGraphicsExportSetInputGraphicsImporterSelect:
      s->importer = reinterpret_cast<ComponentInstance>(p.Param(0));
      s->inputKind = s->importer != nullptr ? InputKind::kImporter : InputKind::kNone;
      return noErr;
    case kGraphicsExportGetInputGraphicsImporterSelect:
      if (auto* gi = Arg<ComponentInstance>(p, 0)) *gi = s->importer;
      return noErr;
    case kGraphicsExportSetInputPictureSelect:
      s->picture = reinterpret_cast<PicHandle>(p.Param(0));
      s->inputKind = s->picture != nullptr ? InputKind::kPicture : InputKind::kNone;
      return noErr;
    case kGraphicsExportGetInputPictureSelect:
      if (auto* pic = Arg<PicHandle>(p, 0)) *pic = s->picture;
      return noErr;
    case kGraphicsExportSetInputGWorldSelect:
      s->world = reinterpret_cast<GWorldPtr>(p.Param(0));
      s->inputKind = s->world != nullptr ? InputKind::kWorld : InputKind::kNone;
      return noErr;
    case kGraphicsExportGetInputGWorldSelect:
      if (auto* w = Arg<GWorldPtr>(p, 0)) *w = s->world;
      return noErr;
    case kGraphicsExportSetInputPixmapSelect:
      s->pixmap = reinterpret_cast<PixMapHandle>(p.Param(0));
      s->inputKind = s->pixmap != nullptr ? InputKind::kPixMap : InputKind::kNone;
      return noErr;
    case kGraphicsExportGetInputPixmapSelect:
      if (auto* pm = Arg<PixMapHandle>(p, 0)) *pm = s->pixmap;
      return noErr;
    case kGraphicsExportGetInputImageDimensionsSelect: {
      auto* r = Arg<Rect>(p, 0);
      if (r == nullptr) return paramErr;
      switch (s->inputKind) {
        case InputKind::kWorld:
          if (!IsValidPort(s->world)) return paramErr;
          *r = GetGWorldPixMap(s->world)->bounds;
          return noErr;
        case InputKind::kPixMap:
          if (!IsValidPixMap(s->pixmap)) return paramErr;
          *r = s->pixmap->bounds;
          return noErr;
        case InputKind::kImporter:
          return GraphicsImportGetNaturalBounds(s->importer, r);
        case InputKind::kPicture:
          QDGetPictureBounds(s->picture, r);
          return noErr;
        case InputKind::kNone:
          break;
      }
      return paramErr;
    }
    case kGraphicsExportSetOutputDataReferenceSelect:
      return s->SetOutput(reinterpret_cast<Handle>(p.Param(0)), static_cast<FourCC>(p.Param(1)));
    case kGraphicsExportGetOutputDataReferenceSelect: {
      auto* ref = Arg<Handle>(p, 0);
      if (s->outRef == nullptr) return dataNoDataRef;
      if (ref != nullptr) {
        Handle copy = s->outRef;
        OSErr err = HandToHand(&copy);
        if (err != noErr) return err;
        *ref = copy;
      }
      if (auto* t = Arg<FourCC>(p, 1)) *t = s->outRefType;
      return noErr;
    }
    case kGraphicsExportSetOutputFileSelect: {
      auto* file = Arg<const FSSpec>(p, 0);
      if (file == nullptr) return paramErr;
      // The file is made when missing, and replaced rather than partly overwritten.
      Handle ref = nullptr;
      FourCC type = 0;
      OSErr err = FSpCreate(*file, MakeFourCC("ogle"), MakeFourCC("????"), 0);
      if (err != noErr && err != dupFNErr) return err;
      err = NewFileDataRef(*file, &ref, &type);
      if (err != noErr) return err;
      err = s->SetOutput(ref, type);
      DisposeHandle(ref);
      if (err == noErr) s->truncate = true;
      return err;
    }
    case kGraphicsExportSetOutputHandleSelect: {
      Handle ref = nullptr;
      OSErr err = NewHandleDataRef(reinterpret_cast<Handle>(p.Param(0)), &ref);
      if (err != noErr) return err;
      err = s->SetOutput(ref, HandleDataHandlerSubType);
      DisposeHandle(ref);
      return err;
    }
    case kGraphicsExportSetOutputOffsetAndMaxSizeSelect: {
      const int64_t offset = p.Param(0);
      const int64_t maxSize = p.Param(1);
      if (offset < 0 || maxSize < 0) return paramErr;
      s->outOffset = offset;
      s->outMaxSize = maxSize;
      s->truncate = p.Param(2) != 0;
      return noErr;
    }
    case kGraphicsExportGetOutputOffsetAndMaxSizeSelect:
      if (auto* o = Arg<int64_t>(p, 0)) *o = s->outOffset;
      if (auto* m = Arg<int64_t>(p, 1)) *m = s->outMaxSize;
      if (auto* t = Arg<bool>(p, 2)) *t = s->truncate;
      return noErr;
    default:
      return badComponentSelector;
  }
}

}  // namespace

ComponentResult GraphicsExporterEntry(const ComponentParameters& params, void* storage) {
  static const ComponentEntryTraits<Exporter> traits = {
      .version = 0x00010000,
      .opened =
          [](Exporter* state) {
            ComponentDescription cd;
            (void)GetComponentInfo(state->self, &cd, nullptr, nullptr);
            for (const ExportFormat& f : kExportFormats) {
              if (f.subType == cd.componentSubType) state->format = &f;
            }
            return noErr;
          },
      .canDo = [](const Exporter*, int16_t what) { return Implements(what); }};
  bool handled = false;
  const ComponentResult standard = StandardComponentRequest(traits, params, storage, &handled);
  if (handled) return standard;
  auto* s = static_cast<Exporter*>(storage);
  if (s == nullptr) return paramErr;
  return Request(s, params);
}

}  // namespace media
