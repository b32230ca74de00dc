#include "media/GraphicsExporter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "media/AtomicFile.h"
#include "media/ComponentEntry.h"
#include "media/CopyBits.h"
#include "media/DataHandler.h"
#include "media/DataRef.h"
#include "media/ExportImage.h"
#include "media/ExportSettingsDialogs.h"
#include "media/GraphicsImporter.h"
#include "media/ImageCompression.h"
#include "media/ImageFileEncoders.h"
#include "media/QuickDraw.h"
#include "resources/zut_Resources.h"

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
ComponentResult GraphicsExportRequestSettings(ComponentInstance ci) {
  // No filter procedure and no data of the caller's: the dialog is the layer's own.
  return CallComponentFunction(ci, kGraphicsExportRequestSettingsSelect, 0, 0);
}
ComponentResult GraphicsExportGetSettingsAsText(ComponentInstance ci, Handle* text) {
  return CallComponentFunction(ci, kGraphicsExportGetSettingsAsTextSelect, text);
}
ComponentResult GraphicsExportSetMetaData(ComponentInstance ci, UserData userData) {
  return CallComponentFunction(ci, kGraphicsExportSetMetaDataSelect, userData);
}
ComponentResult GraphicsExportSetResolution(ComponentInstance ci, Fixed horizontal,
                                            Fixed vertical) {
  return CallComponentFunction(ci, kGraphicsExportSetResolutionSelect, horizontal, vertical);
}
ComponentResult GraphicsExportGetResolution(ComponentInstance ci, Fixed* horizontal,
                                            Fixed* vertical) {
  return CallComponentFunction(ci, kGraphicsExportGetResolutionSelect, horizontal, vertical);
}
ComponentResult GraphicsExportSetInputPtr(ComponentInstance ci, Ptr pixels, int64_t size,
                                          ImageDescriptionHandle description) {
  return CallComponentFunction(ci, kGraphicsExportSetInputPtrSelect, pixels, size, description);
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
ComponentResult GraphicsExportSetInputDataReference(ComponentInstance ci, Handle dataRef,
                                                    FourCC dataRefType,
                                                    ImageDescriptionHandle description) {
  return CallComponentFunction(ci, kGraphicsExportSetInputDataReferenceSelect, dataRef, dataRefType,
                               description);
}
ComponentResult GraphicsExportGetInputDataReference(ComponentInstance ci, Handle* dataRef,
                                                    FourCC* dataRefType) {
  return CallComponentFunction(ci, kGraphicsExportGetInputDataReferenceSelect, dataRef,
                               dataRefType);
}
ComponentResult GraphicsExportSetInputFile(ComponentInstance ci, const FSSpec* file,
                                           ImageDescriptionHandle description) {
  return CallComponentFunction(ci, kGraphicsExportSetInputFileSelect, file, description);
}
ComponentResult GraphicsExportGetInputFile(ComponentInstance ci, FSSpec* file) {
  return CallComponentFunction(ci, kGraphicsExportGetInputFileSelect, file);
}
ComponentResult GraphicsExportSetInputHandle(ComponentInstance ci, Handle h,
                                             ImageDescriptionHandle description) {
  return CallComponentFunction(ci, kGraphicsExportSetInputHandleSelect, h, description);
}
ComponentResult GraphicsExportGetInputHandle(ComponentInstance ci, Handle* h) {
  return CallComponentFunction(ci, kGraphicsExportGetInputHandleSelect, h);
}
ComponentResult GraphicsExportMayExporterReadInputData(ComponentInstance ci,
                                                       bool* mayReadInputData) {
  return CallComponentFunction(ci, kGraphicsExportMayExporterReadInputDataSelect, mayReadInputData);
}
ComponentResult GraphicsExportGetInputDataSize(ComponentInstance ci, int64_t* size) {
  return CallComponentFunction(ci, kGraphicsExportGetInputDataSizeSelect, size);
}
ComponentResult GraphicsExportReadInputData(ComponentInstance ci, void* destination, int64_t offset,
                                            int64_t size) {
  return CallComponentFunction(ci, kGraphicsExportReadInputDataSelect, destination, offset, size);
}
ComponentResult GraphicsExportCanTranscode(ComponentInstance ci, bool* canTranscode) {
  return CallComponentFunction(ci, kGraphicsExportCanTranscodeSelect, canTranscode);
}
ComponentResult GraphicsExportDoTranscode(ComponentInstance ci) {
  return CallComponentFunction(ci, kGraphicsExportDoTranscodeSelect);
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
ComponentResult GraphicsExportGetOutputFile(ComponentInstance ci, FSSpec* file) {
  return CallComponentFunction(ci, kGraphicsExportGetOutputFileSelect, file);
}
ComponentResult GraphicsExportSetOutputFileTypeAndCreator(ComponentInstance ci, OSType fileType,
                                                          OSType creator) {
  return CallComponentFunction(ci, kGraphicsExportSetOutputFileTypeAndCreatorSelect, fileType,
                               creator);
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
  ImageFileFormat file;
  bool isPict;
  OSType fileType;
  FourCC extension;
  const char* mime;
  const char* extensions;
  const char* description;
};

constexpr ExportFormat kExportFormats[] = {
    {MakeFourCC("PNGf"), ImageFileFormat::kPng, false, MakeFourCC("PNGf"), MakeFourCC("png "),
     "image/png", "png", "PNG Image"},
    {MakeFourCC("JPEG"), ImageFileFormat::kJpeg, false, MakeFourCC("JPEG"), MakeFourCC("jpg "),
     "image/jpeg", "jpg,jpeg,jpe", "JPEG Image"},
    {MakeFourCC("BMPf"), ImageFileFormat::kBmp, false, MakeFourCC("BMPf"), MakeFourCC("bmp "),
     "image/bmp", "bmp", "BMP Image"},
    {MakeFourCC("TIFF"), ImageFileFormat::kTiff, false, MakeFourCC("TIFF"), MakeFourCC("tif "),
     "image/tiff", "tif,tiff", "TIFF Image"},
    {MakeFourCC("jp2 "), ImageFileFormat::kJpeg2000, false, MakeFourCC("jp2 "), MakeFourCC("jp2 "),
     "image/jp2", "jp2", "JPEG 2000 Image"},
    {MakeFourCC("PICT"), ImageFileFormat::kPng, true, MakeFourCC("PICT"), MakeFourCC("pct "),
     "image/x-pict", "pct,pict", "PICT Image"},
};

// The settings texts come from the exporters' dialog texts (ExportSettingsDialogs.h).
enum : int16_t {
  kLeastText = 10,
  kWordAndNumberText = 16,
  kProgressiveText = 17,
  kInterlacedText = 21,
  kNoneText = 22,
  kLzwText = 23,
  kDeflateText = 24,
  kPackBitsText = 25,
  kAsSourceText = 27,
  kGreysText = 28,
  kColoursText = 29,
  kLevelText = 42,
  kDepthLineText = 43,
  kQualityLineText = 44,
  kCompressionLineText = 45,
  kResolutionLineText = 46,
};

std::string SettingsWord(int16_t entry) {
  return GetSettingsDialogText(res::ExporterSettingsTexts, entry);
}

std::string FillIn(int16_t entry, const std::string& text) {
  char out[300];
  std::snprintf(out, sizeof out, SettingsWord(entry).c_str(), text.c_str());
  return out;
}

std::string QualityName(CodecQ q) {
  return SettingsWord(static_cast<int16_t>(kLeastText + QualityStepOf(q)));
}

std::string JpegQualityName(CodecQ q) {
  const int jpeg = JpegQualityOf(q);
  char out[300];
  // The word of the nearest of the marks 0, 25, 50, 75 and 100.
  const std::string word = SettingsWord(static_cast<int16_t>(kLeastText + (jpeg + 12) / 25));
  std::snprintf(out, sizeof out, SettingsWord(kWordAndNumberText).c_str(), word.c_str(), jpeg);
  return out;
}

std::string DepthName(int32_t depth) {
  switch (ExportColourForDepth(depth)) {
    case ExportColour::kAsSource:
      return SettingsWord(kAsSourceText);
    case ExportColour::kGrey:
      return SettingsWord(kGreysText);
    case ExportColour::kColour:
      break;
  }
  return SettingsWord(kColoursText);
}

std::string TiffCompressionName(uint16_t compression) {
  switch (compression) {
    case kTiffCompressionLzw:
      return SettingsWord(kLzwText);
    case kTiffCompressionDeflate:
      return SettingsWord(kDeflateText);
    case kTiffCompressionPackBits:
      return SettingsWord(kPackBitsText);
    default:
      return SettingsWord(kNoneText);
  }
}

void PutBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
uint32_t GetBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

enum class InputKind { kNone, kImporter, kPicture, kWorld, kPixMap, kPtr, kData };

struct Exporter {
  ComponentInstance self = nullptr;
  const ExportFormat* format = nullptr;  // null for the base
  InputKind inputKind = InputKind::kNone;
  ComponentInstance importer = nullptr;
  PicHandle picture = nullptr;
  GWorldPtr world = nullptr;
  PixMapHandle pixmap = nullptr;
  Ptr inputPtr = nullptr;
  int64_t inputSize = 0;
  ImageDescriptionHandle inputDescription = nullptr;
  // kData: a reference to the input's bytes, and the file or handle it was made from.
  Handle inRef = nullptr;
  FourCC inRefType = 0;
  FSSpec inFile;
  Handle inHandle = nullptr;
  Handle outRef = nullptr;
  FSSpec outFile;  // set: the output is this whole file
  FourCC outRefType = 0;
  int64_t outOffset = 0;
  int64_t outMaxSize = 0;
  bool truncate = false;
  CodecQ quality = codecNormalQuality;
  int32_t depth = 0;
  Fixed hRes = 72 << 16;
  Fixed vRes = 72 << 16;
  ImageFileOptions options;
  std::string comment;

  ~Exporter() {
    DisposeHandle(outRef);
    DisposeHandle(inRef);
  }

  // The input becomes data: `ref` (copied) of `type`, made from `file` or `handle` when given.
  OSErr SetInputData(Handle ref, FourCC type, const FSSpec& file, Handle handle) {
    if (ref == nullptr) return paramErr;
    OSErr err = CheckDataRef(ref, type);
    if (err != noErr) return err;
    Handle copy = ref;
    err = HandToHand(&copy);
    if (err != noErr) return err;
    DisposeHandle(inRef);
    inRef = copy;
    inRefType = type;
    inFile = file;
    inHandle = handle;
    inputKind = InputKind::kData;
    return noErr;
  }

  OSErr OpenInput(ComponentInstance* dh) const {
    if (inputKind != InputKind::kData || inRef == nullptr) return dataNoDataRef;
    return OpenADataHandler(inRef, inRefType, kDataHCanRead, dh);
  }

  OSErr InputDataSize(int64_t* size) const {
    if (size == nullptr) return paramErr;
    ComponentInstance dh = nullptr;
    OSErr err = OpenInput(&dh);
    if (err != noErr) return err;
    err = DataHGetFileSize64(dh, size);
    (void)CloseComponent(dh);  // closed even on error
    return err;
  }

  OSErr ReadInput(void* destination, int64_t offset, int64_t size) const {
    if (destination == nullptr || offset < 0 || size < 0) return paramErr;
    ComponentInstance dh = nullptr;
    OSErr err = OpenInput(&dh);
    if (err != noErr) return err;
    int64_t available = 0;
    err = DataHGetFileSize64(dh, &available);
    if (err == noErr && (offset > available || size > available - offset)) err = eofErr;
    int64_t got = 0;
    if (err == noErr && size > 0) err = DataHReadAt(dh, destination, offset, size, &got);
    if (err == noErr && size > 0 && got != size) err = eofErr;
    (void)CloseComponent(dh);  // closed even on error
    return err;
  }

  // Data in a format of its own is written by the component that knows it: the one that named
  // this base as its delegate.
  OSErr Transcode(int64_t* written) {
    ComponentInstance target = GetComponentInstanceTarget(self);
    if (target == nullptr || target == self) return codecUnimpErr;
    bool can = false;
    OSErr err = GraphicsExportCanTranscode(target, &can);
    if (err != noErr) return err;
    if (!can) return codecUnimpErr;
    err = GraphicsExportDoTranscode(target);
    if (err == noErr && written != nullptr) {
      int64_t size = 0;
      if (InputDataSize(&size) == noErr) *written = size;
    }
    return err;
  }

  OSErr SetOutput(Handle ref, FourCC type) {
    if (ref == nullptr) return paramErr;
    Handle copy = ref;
    OSErr err = HandToHand(&copy);
    if (err != noErr) return err;
    DisposeHandle(outRef);
    outRef = copy;
    outRefType = type;
    outFile = FSSpec{};
    return noErr;
  }

  OSErr SetInputPtr(Ptr pixels, int64_t size, ImageDescriptionHandle desc) {
    if (pixels == nullptr || desc == nullptr) return paramErr;
    const OSType format = RawPixelFormatForDescription(desc);
    const int64_t rowLength = PixelRowBytes(format, desc->width);
    if (format == 0 || desc->width <= 0 || desc->height <= 0 || rowLength < 0 ||
        size / desc->height < rowLength)
      return paramErr;
    inputPtr = pixels;
    inputSize = size;
    inputDescription = desc;
    inputKind = InputKind::kPtr;
    return noErr;
  }

  // A pixel map over the caller's pointer (caller disposes of it).
  OSErr PtrPixMap(PixMapHandle* out) {
    const Rect bounds = MakeRect(0, 0, inputDescription->height, inputDescription->width);
    CTabHandle table = nullptr;
    if (inputDescription->colorTable) table = inputDescription->colorTable.get();
    return NewPixMapFromPtr(out, RawPixelFormatForDescription(inputDescription), &bounds, table,
                            inputPtr, inputSize / inputDescription->height);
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
        (void)GraphicsImportGetGWorld(importer, &oldPort, &oldDevice);  // always answered
        (void)GraphicsImportGetMatrix(importer, &oldMatrix);            // always answered
        MatrixRecord identity;
        (void)GraphicsImportSetMatrix(importer, &identity);    // always taken
        (void)GraphicsImportSetSourceRect(importer, nullptr);  // always taken
        err = GraphicsImportSetGWorld(importer, *out, nullptr);
        if (err == noErr) err = GraphicsImportDraw(importer);
        (void)GraphicsImportSetGWorld(importer, oldPort, oldDevice);  // restores: best effort
        (void)GraphicsImportSetMatrix(importer, &oldMatrix);          // restores: best effort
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
        err = DrawPicture(picture, &frame);
        if (err != noErr) {
          DisposeGWorld(*out);
          *out = nullptr;
        }
        return err;
      }
      case InputKind::kPtr:
      case InputKind::kData:
      case InputKind::kNone:
        break;
    }
    return paramErr;
  }

  // The input's pixels as they are, without a 32-bit copy where the input is a pixel map
  // already (so grey stays grey). `owned` receives what the caller disposes of.
  OSErr InputPixels(const PixMap** pm, GWorldPtr* ownedWorld, PixMapHandle* ownedMap) {
    *ownedWorld = nullptr;
    *ownedMap = nullptr;
    switch (inputKind) {
      case InputKind::kWorld:
        *pm = IsValidPort(world) ? GetGWorldPixMap(world) : nullptr;
        return *pm != nullptr ? noErr : paramErr;
      case InputKind::kPixMap:
        *pm = pixmap;
        return noErr;
      case InputKind::kPtr: {
        OSErr err = PtrPixMap(ownedMap);
        *pm = *ownedMap;
        return err;
      }
      default: {
        OSErr err = InputWorld(ownedWorld);
        *pm = err == noErr ? GetGWorldPixMap(*ownedWorld) : nullptr;
        return err;
      }
    }
  }

  OSErr EncodePict(const PixMap* input, std::vector<uint8_t>* bytes) {
    Rect frame = input->bounds;
    GWorldPtr scratch = nullptr;
    OSErr err = QTNewGWorld(&scratch, k32ARGBPixelFormat, &frame, nullptr, nullptr, 0);
    if (err != noErr) return err;
    PicHandle pic = nullptr;
    OSErr openErr = noErr;
    {
      GWorldSaver saver(scratch);
      pic = OpenPicture(&frame, &openErr);
      if (pic != nullptr) {
        // Else an empty picture.
        (void)CopyBits(input, GetGWorldPixMap(scratch), &frame, &frame, srcCopy, nullptr);
        (void)ClosePicture();
      }
    }
    DisposeGWorld(scratch);
    if (pic == nullptr) return openErr != noErr ? openErr : paramErr;
    bytes->assign(512, 0);
    bytes->insert(bytes->end(), reinterpret_cast<const uint8_t*>(*pic),
                  reinterpret_cast<const uint8_t*>(*pic) + GetHandleSize(pic));
    KillPicture(pic);
    return noErr;
  }

  OSErr Encode(const PixMap* input, std::vector<uint8_t>* bytes) {
    if (format->isPict) return EncodePict(input, bytes);
    ExportImage image;
    OSErr err = MakeExportImage(input, ExportColourForDepth(depth),
                                ImageFileHolds16BitGrey(format->file), &image);
    if (err != noErr) return err;
    image.hResolution = FixedToFloat(hRes);
    image.vResolution = FixedToFloat(vRes);
    image.comment = comment;
    return EncodeImageFile(format->file, image, quality, bytes, options);
  }

  OSErr Export(int64_t* written) {
    if (written != nullptr) *written = 0;
    if (inputKind == InputKind::kData) return Transcode(written);
    if (format == nullptr) return codecUnimpErr;
    if (outRef == nullptr && outFile.IsEmpty()) return paramErr;
    const PixMap* input = nullptr;
    GWorldPtr ownedWorld = nullptr;
    PixMapHandle ownedMap = nullptr;
    OSErr err = InputPixels(&input, &ownedWorld, &ownedMap);
    std::vector<uint8_t> bytes;
    if (err == noErr) err = Encode(input, &bytes);
    DisposeGWorld(ownedWorld);
    DisposePixMap(ownedMap);
    if (err != noErr) return err;
    const auto size = static_cast<int64_t>(bytes.size());
    if (outMaxSize > 0 && size > outMaxSize) return dskFulErr;
    if (!outFile.IsEmpty() && outOffset == 0 && truncate) {
      // A whole file: replaced only once the new one is complete.
      err = WriteFileAtomically(outFile.path, bytes.data(), bytes.size());
    } else {
      if (outRef == nullptr) {
        // Part of a file: it is made when missing and written in place.
        err = FSpCreate(outFile, MakeFourCC("ogle"), MakeFourCC("????"), 0);
        if (err != noErr && err != dupFNErr) return err;
        err = NewFileDataRef(outFile, &outRef, &outRefType);
        if (err != noErr) return err;
      }
      ComponentInstance dh = nullptr;
      err = OpenADataHandler(outRef, outRefType, kDataHCanWrite, &dh);
      if (err != noErr) return err;
      err = DataHWrite64(dh, bytes.data(), outOffset, size, nullptr, 0);
      if (err == noErr && truncate) err = DataHSetFileSize64(dh, outOffset + size);
      (void)DataHCloseForWrite(dh);  // always noErr: writes went straight out
      (void)CloseComponent(dh);      // closed even on error
    }
    if (err == noErr && written != nullptr) *written = size;
    return err;
  }

  // One line per setting that matters to the format, each ended by a carriage return.
  OSErr SettingsText(Handle* out) {
    if (out == nullptr) return paramErr;
    std::string text = FillIn(kDepthLineText, DepthName(depth)) + "\r";
    const ImageFileFormat file = format != nullptr ? format->file : ImageFileFormat::kPng;
    const bool pict = format == nullptr || format->isPict;
    if (!pict && file == ImageFileFormat::kJpeg) {
      text += FillIn(kQualityLineText, JpegQualityName(quality)) + "\r";
      if (options.jpegProgressive) text += SettingsWord(kProgressiveText) + "\r";
    } else if (!pict && file == ImageFileFormat::kJpeg2000) {
      text += FillIn(kQualityLineText, QualityName(quality)) + "\r";
    } else if (!pict && file == ImageFileFormat::kPng) {
      char level[64];
      std::snprintf(level, sizeof level, SettingsWord(kLevelText).c_str(), options.pngLevel);
      text += FillIn(kCompressionLineText, level) + "\r";
      if (options.pngInterlaced) text += SettingsWord(kInterlacedText) + "\r";
    } else if (!pict && file == ImageFileFormat::kTiff) {
      text += FillIn(kCompressionLineText, TiffCompressionName(options.tiffCompression)) + "\r";
    }
    char dpi[32];
    std::snprintf(dpi, sizeof dpi, "%g", FixedToFloat(hRes));
    text += FillIn(kResolutionLineText, dpi) + "\r";
    Handle h = NewHandle(static_cast<Size>(text.size()));
    if (h == nullptr) return memFullErr;
    std::memcpy(*h, text.data(), text.size());
    *out = h;
    return noErr;
  }

  // The format's own dialog; its choices replace the settings only when the person accepts.
  OSErr RequestSettings() {
    if (format == nullptr || format->isPict) return badComponentSelector;
    GraphicsExportChoices choices;
    choices.format = format->file;
    choices.depth = depth;
    choices.quality = quality;
    choices.options = options;
    const OSErr err = RunGraphicsExportSettingsDialog(&choices);
    if (err != noErr) return err;
    depth = choices.depth;
    quality = choices.quality;
    options = choices.options;
    return noErr;
  }

  OSErr TakeMetaData(UserData data) {
    if (data == nullptr) return paramErr;
    comment.clear();
    Handle text = NewHandle(0);
    if (text == nullptr) return memFullErr;
    if (GetUserDataText(data, text, kUserDataTextInformation, 1, 0) == noErr)
      comment.assign(*text, static_cast<size_t>(GetHandleSize(text)));
    DisposeHandle(text);
    return noErr;
  }

  OSErr Settings(QTAtomContainer* out) {
    QTAtomContainer c = nullptr;
    OSErr err = QTNewAtomContainer(&c);
    if (err != noErr) return err;
    uint8_t rec[10];
    PutBE32(rec, format != nullptr ? format->subType : 0);
    rec[4] = static_cast<uint8_t>(depth >> 8);
    rec[5] = static_cast<uint8_t>(depth);
    PutBE32(rec + 6, quality);
    err = QTInsertChild(c, kParentAtomIsContainer, kSpatialSettingsAtomType, 1, 0, sizeof rec, rec,
                        nullptr);
    uint8_t reso[8];
    PutBE32(reso, static_cast<uint32_t>(hRes));
    PutBE32(reso + 4, static_cast<uint32_t>(vRes));
    if (err == noErr) {
      err = QTInsertChild(c, kParentAtomIsContainer, kResolutionSettingsAtomType, 1, 0, sizeof reso,
                          reso, nullptr);
    }
    // Every format's own choices travel together: the preferences keep one container for all
    // graphics formats, and a format passes on what it does not use.
    const std::pair<FourCC, uint32_t> own[] = {
        {kJpegProgressiveAtomType, options.jpegProgressive ? 1u : 0u},
        {kPngLevelAtomType, static_cast<uint32_t>(options.pngLevel)},
        {kPngInterlaceAtomType, options.pngInterlaced ? 1u : 0u},
        {kTiffCompressionAtomType, options.tiffCompression}};
    for (const auto& [type, value] : own) {
      uint8_t bytes[4];
      PutBE32(bytes, value);
      if (err == noErr)
        err = QTInsertChild(c, kParentAtomIsContainer, type, 1, 0, sizeof bytes, bytes, nullptr);
    }
    if (err != noErr) {
      (void)QTDisposeAtomContainer(c);  // freed even on error
      return err;
    }
    *out = c;
    return noErr;
  }

  OSErr ApplySettings(QTAtomContainer c) {
    if (c == nullptr) return paramErr;
    QTAtom atom = QTFindChildByID(c, kParentAtomIsContainer, kSpatialSettingsAtomType, 1, nullptr);
    if (atom != 0) {
      uint8_t rec[10];
      int64_t got = 0;
      OSErr err = QTCopyAtomDataToPtr(c, atom, false, sizeof rec, rec, &got);
      if (err != noErr) return err;
      if (got != sizeof rec) return paramErr;
      depth = static_cast<int16_t>((rec[4] << 8) | rec[5]);
      quality = GetBE32(rec + 6);
    }
    atom = QTFindChildByID(c, kParentAtomIsContainer, kResolutionSettingsAtomType, 1, nullptr);
    if (atom != 0) {
      uint8_t reso[8];
      int64_t got = 0;
      OSErr err = QTCopyAtomDataToPtr(c, atom, false, sizeof reso, reso, &got);
      if (err != noErr) return err;
      const auto h = static_cast<Fixed>(GetBE32(reso));
      const auto v = static_cast<Fixed>(GetBE32(reso + 4));
      if (got != sizeof reso || h <= 0 || v <= 0) return paramErr;
      hRes = h;
      vRes = v;
    }
    // A choice this layer cannot write (from another build, or damaged) keeps the current one.
    uint32_t value = 0;
    if (ReadOwnSetting(c, kJpegProgressiveAtomType, &value) && value <= 1)
      options.jpegProgressive = value == 1;
    if (ReadOwnSetting(c, kPngLevelAtomType, &value) && value <= 9)
      options.pngLevel = static_cast<int>(value);
    if (ReadOwnSetting(c, kPngInterlaceAtomType, &value) && value <= 1)
      options.pngInterlaced = value == 1;
    if (ReadOwnSetting(c, kTiffCompressionAtomType, &value) && value <= 0xFFFF &&
        TiffCompressionAvailable(static_cast<uint16_t>(value)))
      options.tiffCompression = static_cast<uint16_t>(value);
    return noErr;
  }

  static bool ReadOwnSetting(QTAtomContainer c, FourCC type, uint32_t* value) {
    const QTAtom atom = QTFindChildByID(c, kParentAtomIsContainer, type, 1, nullptr);
    if (atom == 0) return false;
    uint8_t bytes[4];
    int64_t got = 0;
    if (QTCopyAtomDataToPtr(c, atom, false, sizeof bytes, bytes, &got) != noErr ||
        got != sizeof bytes)
      return false;
    *value = GetBE32(bytes);
    return true;
  }
};

template <class T>
T* Arg(const ComponentParameters& p, size_t i) {
  return reinterpret_cast<T*>(p.Param(i));
}

bool Implements(const Exporter* s, int16_t what) {
  switch (what) {
    case kGraphicsExportRequestSettingsSelect:
      return s != nullptr && s->format != nullptr && !s->format->isPict &&
             HasSettingsDialogRunner();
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
    case kGraphicsExportGetSettingsAsTextSelect:
    case kGraphicsExportSetMetaDataSelect:
    case kGraphicsExportSetResolutionSelect:
    case kGraphicsExportGetResolutionSelect:
    case kGraphicsExportSetInputPtrSelect:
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
        (void)QTDisposeAtomContainer(c);  // freed even on error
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
    case kGraphicsExportGetSettingsAsTextSelect:
      return s->SettingsText(Arg<Handle>(p, 0));
    case kGraphicsExportRequestSettingsSelect:
      if (!HasSettingsDialogRunner()) return badComponentSelector;
      return s->RequestSettings();
    case kGraphicsExportSetMetaDataSelect:
      return s->TakeMetaData(reinterpret_cast<UserData>(p.Param(0)));
    case kGraphicsExportSetResolutionSelect: {
      const auto h = static_cast<Fixed>(p.Param(0));
      const auto v = static_cast<Fixed>(p.Param(1));
      if (h <= 0 || v <= 0) return paramErr;
      s->hRes = h;
      s->vRes = v;
      return noErr;
    }
    case kGraphicsExportGetResolutionSelect:
      if (auto* h = Arg<Fixed>(p, 0)) *h = s->hRes;
      if (auto* v = Arg<Fixed>(p, 1)) *v = s->vRes;
      return noErr;
    case kGraphicsExportSetInputPtrSelect:
      return s->SetInputPtr(reinterpret_cast<Ptr>(p.Param(0)), static_cast<int64_t>(p.Param(1)),
                            reinterpret_cast<ImageDescriptionHandle>(p.Param(2)));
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
    case kGraphicsExportSetInputDataReferenceSelect:
      return s->SetInputData(reinterpret_cast<Handle>(p.Param(0)), static_cast<FourCC>(p.Param(1)),
                             FSSpec{}, nullptr);
    case kGraphicsExportGetInputDataReferenceSelect: {
      auto* ref = Arg<Handle>(p, 0);
      if (s->inputKind != InputKind::kData || s->inRef == nullptr) return dataNoDataRef;
      if (ref != nullptr) {
        Handle copy = s->inRef;
        OSErr err = HandToHand(&copy);
        if (err != noErr) return err;
        *ref = copy;
      }
      if (auto* t = Arg<FourCC>(p, 1)) *t = s->inRefType;
      return noErr;
    }
    case kGraphicsExportSetInputFileSelect: {
      auto* file = Arg<const FSSpec>(p, 0);
      if (file == nullptr || file->IsEmpty()) return paramErr;
      Handle ref = nullptr;
      FourCC type = 0;
      OSErr err = NewFileDataRef(*file, &ref, &type);
      if (err != noErr) return err;
      err = s->SetInputData(ref, type, *file, nullptr);
      DisposeHandle(ref);
      return err;
    }
    case kGraphicsExportGetInputFileSelect: {
      auto* file = Arg<FSSpec>(p, 0);
      if (file == nullptr) return paramErr;
      if (s->inputKind != InputKind::kData || s->inFile.IsEmpty()) return paramErr;
      *file = s->inFile;
      return noErr;
    }
    case kGraphicsExportSetInputHandleSelect: {
      auto h = reinterpret_cast<Handle>(p.Param(0));
      Handle ref = nullptr;
      OSErr err = NewHandleDataRef(h, &ref);
      if (err != noErr) return err;
      err = s->SetInputData(ref, HandleDataHandlerSubType, FSSpec{}, h);
      DisposeHandle(ref);
      return err;
    }
    case kGraphicsExportGetInputHandleSelect: {
      auto* h = Arg<Handle>(p, 0);
      if (h == nullptr) return paramErr;
      if (s->inputKind != InputKind::kData || s->inHandle == nullptr) return paramErr;
      *h = s->inHandle;
      return noErr;
    }
    case kGraphicsExportMayExporterReadInputDataSelect: {
      auto* may = Arg<bool>(p, 0);
      if (may == nullptr) return paramErr;
      *may = s->inputKind == InputKind::kData;
      return noErr;
    }
    case kGraphicsExportGetInputDataSizeSelect:
      return s->InputDataSize(Arg<int64_t>(p, 0));
    case kGraphicsExportReadInputDataSelect:
      return s->ReadInput(reinterpret_cast<void*>(p.Param(0)), static_cast<int64_t>(p.Param(1)),
                          static_cast<int64_t>(p.Param(2)));
    case kGraphicsExportGetOutputFileSelect: {
      auto* file = Arg<FSSpec>(p, 0);
      if (file == nullptr || s->outFile.IsEmpty()) return paramErr;
      *file = s->outFile;
      return noErr;
    }
    case kGraphicsExportSetOutputFileTypeAndCreatorSelect:
      return noErr;
    case kGraphicsExportGetInputImageDimensionsSelect: {
      auto* r = Arg<Rect>(p, 0);
      if (r == nullptr) return paramErr;
      switch (s->inputKind) {
        case InputKind::kPtr:
          *r = MakeRect(0, 0, s->inputDescription->height, s->inputDescription->width);
          return noErr;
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
        case InputKind::kData:
        case InputKind::kNone:
          break;
      }
      return paramErr;
    }
    case kGraphicsExportSetOutputDataReferenceSelect:
      return s->SetOutput(reinterpret_cast<Handle>(p.Param(0)), static_cast<FourCC>(p.Param(1)));
    case kGraphicsExportGetOutputDataReferenceSelect: {
      auto* ref = Arg<Handle>(p, 0);
      if (s->outRef == nullptr && !s->outFile.IsEmpty()) {
        OSErr err = NewFileDataRef(s->outFile, &s->outRef, &s->outRefType);
        if (err != noErr) return err;
      }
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
      if (file == nullptr || file->IsEmpty()) return paramErr;
      // Nothing is made yet: the file appears only when an export completes.
      FSSpec checked;
      OSErr err = NativePathNameToFSSpec(file->path, &checked);
      if (err != noErr && err != fnfErr) return err;
      DisposeHandle(s->outRef);
      s->outRef = nullptr;
      s->outRefType = 0;
      s->outFile = *file;
      s->outOffset = 0;
      s->truncate = true;
      return noErr;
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
            (void)GetComponentInfo(state->self, &cd, nullptr, nullptr);  // open: always there
            for (const ExportFormat& f : kExportFormats) {
              if (f.subType == cd.componentSubType) state->format = &f;
            }
            return noErr;
          },
      .canDo = [](const Exporter* s, int16_t what) { return Implements(s, what); }};
  bool handled = false;
  const ComponentResult standard = StandardComponentRequest(traits, params, storage, &handled);
  if (handled) return standard;
  auto* s = static_cast<Exporter*>(storage);
  if (s == nullptr) return paramErr;
  return Request(s, params);
}

}  // namespace media
