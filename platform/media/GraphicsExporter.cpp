/*
 * Encodes a picture held in memory as PNG, JPEG, BMP, TIFF, JPEG 2000 or PICT and writes the bytes
 * to a file, a handle or another data reference. Each open instance has one state object that
 * records an input, the settings and an output through separate requests; an export then reads
 * them together, so they must be set first. The export gets the input as a pixel map, encodes it
 * into a byte vector and writes that in one go. Input given as data takes another path: it is
 * handed to the component that delegates to this one. The entry function at the end answers the
 * standard component requests, picks the format from the component's subtype at open and
 * dispatches the rest.
 */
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

namespace {

// One row per component subtype that can encode. The rows are constant data, so an instance can
// keep a plain pointer to its row for as long as it lives.
struct ExportFormat {
  // Compared with the component's own subtype at open, so it must be unique within the table.
  FourCC subType;
  ImageFileFormat file;
  // When set, the encoder named in `file` is not used: Encode and SettingsText both test this flag
  // before they look at `file`.
  bool isPict;
  OSType fileType;
  // A four-character code, so shorter extensions are padded with a space at the end.
  FourCC extension;
  const char* mime;
  // Comma-separated without spaces, and handed out in this form in the MIME type list.
  const char* extensions;
  const char* description;
};

// The PICT row has kPng in `file` merely to fill the field. A component whose subtype matches no
// row acts as the base, with a null format.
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
  // The first of a run of consecutive quality words: the name functions add a step to it, so the
  // entries 10 to 14 must stay together and in rising order.
  kLeastText = 10,
  // A printf pattern that takes the quality word first and the number second.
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
  // A printf pattern that takes an int, unlike the line patterns below, which take a string.
  kLevelText = 42,
  kDepthLineText = 43,
  kQualityLineText = 44,
  kCompressionLineText = 45,
  kResolutionLineText = 46,
};

std::string SettingsWord(int16_t entry) {
  return GetSettingsDialogText(res::ExporterSettingsTexts, entry);
}

// Uses the entry's text as a printf pattern with one string argument, so that text must hold
// exactly one %s. A result longer than 299 characters is cut, never written past the buffer.
std::string FillIn(int16_t entry, const std::string& text) {
  char out[300];
  std::snprintf(out, sizeof out, SettingsWord(entry).c_str(), text.c_str());
  return out;
}

// For formats that show the quality as a word alone; JPEG adds its number through JpegQualityName.
std::string QualityName(CodecQ q) {
  return SettingsWord(static_cast<int16_t>(kLeastText + QualityStepOf(q)));
}

// Adding 12 before dividing by 25 rounds to the nearest mark: a quality of 87 gives 99 / 25 = 3,
// entry 13, while 88 gives 100 / 25 = 4, entry 14. The exact number is printed beside the word.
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
    // Leaves the switch for the shared return at the end, which also serves a value outside the
    // three cases.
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
    // A compression without a text of its own is shown with the word for none.
    default:
      return SettingsWord(kNoneText);
  }
}

// Writes the high byte first whatever the machine's byte order, so stored settings can be read
// anywhere: 0x00480000 becomes 00 48 00 00.
void PutBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
// The bytes are widened to unsigned 32 bits before the shift; a plain uint8_t would become a
// signed int, and a first byte of 0x80 or more would reach its sign bit.
uint32_t GetBE32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Tells which of the input fields counts. Setting one kind leaves the fields of the others as they
// were, so code must test the kind before it uses a field.
enum class InputKind { kNone, kImporter, kPicture, kWorld, kPixMap, kPtr, kData };

// The state of one open instance. It owns the two data references, inRef and outRef, and frees
// them at the end. The importer, picture, world, pixel map, pixel pointer and image description
// are borrowed: whoever set them must keep them alive until the last export or query that uses
// them.
struct Exporter final : GraphicsExporterRequests {
  ComponentResult GraphicsExportDoExport(int64_t* actualSizeWritten) override;
  ComponentResult GraphicsExportGetDefaultFileTypeAndCreator(OSType* fileType,
                                                             OSType* creator) override;
  ComponentResult GraphicsExportGetDefaultFileNameExtension(OSType* ext) override;
  ComponentResult GraphicsExportGetMIMETypeList(QTAtomContainer* list) override;
  ComponentResult GraphicsExportSetSettingsFromAtomContainer(QTAtomContainer settings) override;
  ComponentResult GraphicsExportGetSettingsAsAtomContainer(QTAtomContainer* settings) override;
  ComponentResult GraphicsExportGetSettingsAsText(Handle* text) override;
  ComponentResult GraphicsExportRequestSettings() override;
  ComponentResult GraphicsExportSetMetaData(UserData userData) override;
  ComponentResult GraphicsExportSetResolution(Fixed horizontal, Fixed vertical) override;
  ComponentResult GraphicsExportGetResolution(Fixed* horizontal, Fixed* vertical) override;
  ComponentResult GraphicsExportSetInputPtr(Ptr pixels, int64_t size,
                                            ImageDescriptionHandle description) override;
  ComponentResult GraphicsExportSetCompressionQuality(CodecQ q) override;
  ComponentResult GraphicsExportGetCompressionQuality(CodecQ* q) override;
  ComponentResult GraphicsExportSetDepth(int32_t d) override;
  ComponentResult GraphicsExportGetDepth(int32_t* d) override;
  ComponentResult GraphicsExportSetInputGraphicsImporter(ComponentInstance gi) override;
  ComponentResult GraphicsExportGetInputGraphicsImporter(ComponentInstance* gi) override;
  ComponentResult GraphicsExportSetInputPicture(PicHandle pic) override;
  ComponentResult GraphicsExportGetInputPicture(PicHandle* pic) override;
  ComponentResult GraphicsExportSetInputGWorld(GWorldPtr w) override;
  ComponentResult GraphicsExportGetInputGWorld(GWorldPtr* w) override;
  ComponentResult GraphicsExportSetInputPixmap(PixMapHandle pm) override;
  ComponentResult GraphicsExportGetInputPixmap(PixMapHandle* pm) override;
  ComponentResult GraphicsExportSetInputDataReference(Handle dataRef, FourCC dataRefType,
                                                      ImageDescriptionHandle) override;
  ComponentResult GraphicsExportGetInputDataReference(Handle* dataRef,
                                                      FourCC* dataRefType) override;
  ComponentResult GraphicsExportSetInputFile(const FSSpec* file, ImageDescriptionHandle) override;
  ComponentResult GraphicsExportGetInputFile(FSSpec* file) override;
  ComponentResult GraphicsExportSetInputHandle(Handle h, ImageDescriptionHandle) override;
  ComponentResult GraphicsExportGetInputHandle(Handle* h) override;
  ComponentResult GraphicsExportMayExporterReadInputData(bool* mayReadInputData) override;
  ComponentResult GraphicsExportGetInputDataSize(int64_t* size) override;
  ComponentResult GraphicsExportReadInputData(void* destination, int64_t offset,
                                              int64_t size) override;
  ComponentResult GraphicsExportGetInputImageDimensions(Rect* dimensions) override;
  ComponentResult GraphicsExportSetOutputDataReference(Handle dataRef, FourCC dataRefType) override;
  ComponentResult GraphicsExportGetOutputDataReference(Handle* dataRef,
                                                       FourCC* dataRefType) override;
  ComponentResult GraphicsExportSetOutputFile(const FSSpec* file) override;
  ComponentResult GraphicsExportGetOutputFile(FSSpec* file) override;
  ComponentResult GraphicsExportSetOutputHandle(Handle h) override;
  ComponentResult GraphicsExportSetOutputOffsetAndMaxSize(int64_t offset, int64_t maxSize,
                                                          bool cut) override;
  ComponentResult GraphicsExportGetOutputOffsetAndMaxSize(int64_t* offset, int64_t* maxSize,
                                                          bool* cut) override;
  ComponentResult GraphicsExportSetOutputFileTypeAndCreator(OSType, OSType) override;

  // The instance this state belongs to. It leads to the component's subtype at open and to the
  // delegating component in Transcode.
  ComponentInstance self = nullptr;
  const ExportFormat* format = nullptr;  // null for the base
  InputKind inputKind = InputKind::kNone;
  ComponentInstance importer = nullptr;
  PicHandle picture = nullptr;
  GWorldPtr world = nullptr;
  PixMapHandle pixmap = nullptr;
  Ptr inputPtr = nullptr;
  // In bytes, for the whole buffer. Divided by the height it also gives the length of a row.
  int64_t inputSize = 0;
  ImageDescriptionHandle inputDescription = nullptr;
  // kData: a reference to the input's bytes, and the file or handle it was made from.
  Handle inRef = nullptr;
  FourCC inRefType = 0;
  FSSpec inFile;
  Handle inHandle = nullptr;
  // An owned copy. It is null after an output file is set, until a reference to that file is first
  // needed.
  Handle outRef = nullptr;
  FSSpec outFile;  // set: the output is this whole file
  FourCC outRefType = 0;
  // The byte position in the output where the first encoded byte goes.
  int64_t outOffset = 0;
  // Zero means no limit.
  int64_t outMaxSize = 0;
  // When set, the output ends right after the bytes written; otherwise whatever follows them
  // stays.
  bool truncate = false;
  CodecQ quality = codecNormalQuality;
  int32_t depth = 0;
  // 16.16 fixed point, so 72 << 16 is 72 dots per inch. The setters accept positive values only.
  Fixed hRes = 72 << 16;
  Fixed vRes = 72 << 16;
  // Holds the choices of all the formats at once, whichever of them this instance writes.
  ImageFileOptions options;
  // Passed to the encoder with the image; empty when the last metadata had no information text.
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
    // The copy is made before the old reference is freed, so a failure here leaves the previous
    // input in force, and passing the current reference again works too.
    Handle copy = ref;
    err = HandToHand(&copy);
    if (err != noErr) return err;
    DisposeHandle(inRef);
    inRef = copy;
    inRefType = type;
    inFile = file;
    // Kept just to answer GraphicsExportGetInputHandle; the bytes themselves are read through
    // inRef. The file above serves its own getter in the same way.
    inHandle = handle;
    inputKind = InputKind::kData;
    return noErr;
  }

  // Opens a new read handler for one request; the caller must close it. An input of another kind
  // is answered with dataNoDataRef, even when an old reference is still stored.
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

  // Reads exactly `size` bytes or fails; a part of the range is not reported as success.
  OSErr ReadInput(void* destination, int64_t offset, int64_t size) const {
    if (destination == nullptr || offset < 0 || size < 0) return paramErr;
    ComponentInstance dh = nullptr;
    OSErr err = OpenInput(&dh);
    if (err != noErr) return err;
    int64_t available = 0;
    err = DataHGetFileSize64(dh, &available);
    // The second test subtracts because offset + size could overflow, and the first one keeps the
    // difference from going negative. With 100 bytes available, offset 90 and size 20 give 20 >
    // 10, so eofErr. A read of 0 bytes at offset 100 is allowed.
    if (err == noErr && (offset > available || size > available - offset)) err = eofErr;
    int64_t got = 0;
    if (err == noErr && size > 0) err = DataHReadAt(dh, destination, offset, size, &got);
    // A handler may return fewer bytes without an error; that too counts as reaching the end.
    if (err == noErr && size > 0 && got != size) err = eofErr;
    (void)CloseComponent(dh);  // closed even on error
    return err;
  }

  // Data in a format of its own is written by the component that knows it: the one that named
  // this base as its delegate.
  OSErr Transcode(int64_t* written) {
    // An instance that is its own target has no component above it that knows the data's format,
    // so the request is refused.
    ComponentInstance target = GetComponentInstanceTarget(self);
    if (target == nullptr || target == self) return codecUnimpErr;
    bool can = false;
    OSErr err = media::GraphicsExportCanTranscode(target, &can);
    if (err != noErr) return err;
    if (!can) return codecUnimpErr;
    err = media::GraphicsExportDoTranscode(target);
    // The count reported is the size of the input data. When that cannot be read, the count stays
    // at the 0 Export put there and the export still counts as done.
    if (err == noErr && written != nullptr) {
      int64_t size = 0;
      if (InputDataSize(&size) == noErr) *written = size;
    }
    return err;
  }

  // Copies the reference, so the caller may free its own afterwards. The offset, the size limit
  // and the cut flag keep their values.
  OSErr SetOutput(Handle ref, FourCC type) {
    if (ref == nullptr) return paramErr;
    Handle copy = ref;
    OSErr err = HandToHand(&copy);
    if (err != noErr) return err;
    DisposeHandle(outRef);
    outRef = copy;
    outRefType = type;
    // An output file set earlier must go, or Export would still write to it instead of to the new
    // reference.
    outFile = FSSpec{};
    return noErr;
  }

  // Checks that the buffer can hold the picture the description promises, then stores both
  // pointers. Nothing is copied, and on an error the previous input stays.
  OSErr SetInputPtr(Ptr pixels, int64_t size, ImageDescriptionHandle desc) {
    if (pixels == nullptr || desc == nullptr) return paramErr;
    // This local hides the member of the same name; it is a pixel format, not a row of the format
    // table.
    const OSType format = RawPixelFormatForDescription(desc);
    const int64_t rowLength = PixelRowBytes(format, desc->width);
    // The height is tested before the division, so it cannot divide by zero. For rows of 400 bytes
    // and a height of 10, a size of 3999 gives 399 and is refused, while 4000 gives 400 and
    // passes.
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
    // The table stays the property of the description, which must therefore outlive the pixel map.
    if (inputDescription->colorTable) table = inputDescription->colorTable.get();
    // The row length comes from the buffer's size, so padded rows work: 5120 bytes for 10 rows
    // make 512 a row, even if the pixels fill just 400 of them. SetInputPtr has already ruled out
    // a height of 0.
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
      // The importer belongs to the caller, so its port, device and matrix are saved before it is
      // pointed at the new world, and put back whether or not the drawing succeeds.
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
        // The world has the size of the natural bounds, so a scaling or cropping left on the
        // importer must be taken off, or the picture would not fill it.
        MatrixRecord identity;
        (void)GraphicsImportSetMatrix(importer, &identity);    // always taken
        (void)GraphicsImportSetSourceRect(importer, nullptr);  // always taken
        err = GraphicsImportSetGWorld(importer, *out, nullptr);
        if (err == noErr) err = GraphicsImportDraw(importer);
        (void)GraphicsImportSetGWorld(importer, oldPort, oldDevice);  // restores: best effort
        (void)GraphicsImportSetMatrix(importer, &oldMatrix);          // restores: best effort
        // Frees the world and clears the result, so the caller's own clean-up does not dispose of
        // it a second time.
        if (err != noErr) {
          DisposeGWorld(*out);
          *out = nullptr;
        }
        return err;
      }
      case InputKind::kPicture: {
        Rect frame;
        QDGetPictureBounds(picture, &frame);
        // An empty frame is refused before any world is made for it.
        if (frame.right <= frame.left || frame.bottom <= frame.top) return paramErr;
        OSErr err = QTNewGWorld(out, k32ARGBPixelFormat, &frame, nullptr, nullptr, 0);
        if (err != noErr) return err;
        GWorldSaver saver(*out);
        // A picture need not paint all of its frame, so the background is erased first; what it
        // leaves out would otherwise hold whatever the new world contained.
        EraseRect(&frame);
        err = DrawPicture(picture, &frame);
        if (err != noErr) {
          DisposeGWorld(*out);
          *out = nullptr;
        }
        return err;
      }
      // These kinds have no drawing to render here: InputPixels wraps a pointer itself, Export
      // sends data to Transcode, and no input at all is an error.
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
      // A borrowed world is used directly, so both owned results stay null and the caller's
      // clean-up leaves it alone.
      case InputKind::kWorld:
        *pm = IsValidPort(world) ? GetGWorldPixMap(world) : nullptr;
        return *pm != nullptr ? noErr : paramErr;
      case InputKind::kPixMap:
        *pm = pixmap;
        return noErr;
      // The pixel map is new and goes to the caller to dispose of, but it still refers to the
      // pixels of whoever set the input.
      case InputKind::kPtr: {
        OSErr err = PtrPixMap(ownedMap);
        *pm = *ownedMap;
        return err;
      }
      // Importers and pictures have no pixel map yet, so they are drawn into a new world. With no
      // input set, the error from InputWorld comes back through here.
      default: {
        OSErr err = InputWorld(ownedWorld);
        *pm = err == noErr ? GetGWorldPixMap(*ownedWorld) : nullptr;
        return err;
      }
    }
  }

  // Builds the PICT by recording: a picture is opened on a scratch world, the input is copied into
  // it once, and the recorded data becomes the file's body. Depth, quality, resolution and comment
  // play no part.
  OSErr EncodePict(const PixMap* input, std::vector<uint8_t>* bytes) {
    Rect frame = input->bounds;
    GWorldPtr scratch = nullptr;
    OSErr err = QTNewGWorld(&scratch, k32ARGBPixelFormat, &frame, nullptr, nullptr, 0);
    if (err != noErr) return err;
    PicHandle pic = nullptr;
    // The block below ends the saver's life before the scratch world is disposed of, so the
    // current port is put back while that world still exists.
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
    // Falls back to paramErr when no picture was made but no reason was given, so that success is
    // not reported with no bytes.
    if (pic == nullptr) return openErr != noErr ? openErr : paramErr;
    // A PICT file starts with a 512-byte header that readers skip; the picture data follows it.
    bytes->assign(512, 0);
    // The bytes are copied out of the handle, so the picture can be freed right after.
    bytes->insert(bytes->end(), reinterpret_cast<const uint8_t*>(*pic),
                  reinterpret_cast<const uint8_t*>(*pic) + GetHandleSize(pic));
    KillPicture(pic);
    return noErr;
  }

  // Turns the pixels into the file's bytes, complete in memory. PICT branches off first because
  // its table row names an encoder it does not use.
  OSErr Encode(const PixMap* input, std::vector<uint8_t>* bytes) {
    if (format->isPict) return EncodePict(input, bytes);
    ExportImage image;
    // The depth setting picks the colour kind here, and 16-bit grey is asked for just when the
    // file format can hold it.
    OSErr err = MakeExportImage(input, ExportColourForDepth(depth),
                                ImageFileHolds16BitGrey(format->file), &image);
    if (err != noErr) return err;
    image.hResolution = FixedToFloat(hRes);
    image.vResolution = FixedToFloat(vRes);
    image.comment = comment;
    return EncodeImageFile(format->file, image, quality, bytes, options);
  }

  // Works in three stages: get the pixels, encode them, write the bytes. The output is not touched
  // until encoding has succeeded and the size limit has been checked.
  OSErr Export(int64_t* written) {
    // Cleared at the start, so each early return below reports 0 bytes.
    if (written != nullptr) *written = 0;
    // Tested before the format, because the base has no format and yet must pass data on to the
    // component that delegates to it.
    if (inputKind == InputKind::kData) return Transcode(written);
    if (format == nullptr) return codecUnimpErr;
    if (outRef == nullptr && outFile.IsEmpty()) return paramErr;
    const PixMap* input = nullptr;
    GWorldPtr ownedWorld = nullptr;
    PixMapHandle ownedMap = nullptr;
    OSErr err = InputPixels(&input, &ownedWorld, &ownedMap);
    std::vector<uint8_t> bytes;
    if (err == noErr) err = Encode(input, &bytes);
    // Freed as soon as the bytes exist, on failure too. `input` may point into these, so it must
    // not be used below.
    DisposeGWorld(ownedWorld);
    DisposePixMap(ownedMap);
    if (err != noErr) return err;
    const auto size = static_cast<int64_t>(bytes.size());
    // Checked before writing, so a picture that is too big leaves the output as it was: with a
    // limit of 1000, 1001 bytes give dskFulErr.
    if (outMaxSize > 0 && size > outMaxSize) return dskFulErr;
    // Replacing the file is right only when nothing of the old one is to survive. With an offset,
    // or without the cut, bytes outside the written range must stay, so the other branch writes in
    // place.
    if (!outFile.IsEmpty() && outOffset == 0 && truncate) {
      // A whole file: replaced only once the new one is complete.
      err = WriteFileAtomically(outFile.path, bytes.data(), bytes.size());
    } else {
      if (outRef == nullptr) {
        // Part of a file: it is made when missing and written in place.
        err = FSpCreate(outFile, MakeFourCC("ogle"), MakeFourCC("????"), 0);
        // An existing file is just what an in-place write needs, so dupFNErr is not a failure.
        if (err != noErr && err != dupFNErr) return err;
        // The reference is stored in the member, so a later export into the same file skips this
        // step.
        err = NewFileDataRef(outFile, &outRef, &outRefType);
        if (err != noErr) return err;
      }
      ComponentInstance dh = nullptr;
      err = OpenADataHandler(outRef, outRefType, kDataHCanWrite, &dh);
      if (err != noErr) return err;
      err = DataHWrite64(dh, bytes.data(), outOffset, size, nullptr, 0);
      // Ends the output behind the new bytes: offset 100 and 50 bytes written make a length of
      // 150. It is skipped after a failed write, which leaves the old length alone.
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
      // The number is put into its own pattern first, and the finished text then goes into the
      // compression line.
      std::snprintf(level, sizeof level, SettingsWord(kLevelText).c_str(), options.pngLevel);
      text += FillIn(kCompressionLineText, level) + "\r";
      if (options.pngInterlaced) text += SettingsWord(kInterlacedText) + "\r";
    } else if (!pict && file == ImageFileFormat::kTiff) {
      text += FillIn(kCompressionLineText, TiffCompressionName(options.tiffCompression)) + "\r";
    }
    char dpi[32];
    // %g drops needless zeros: 72 prints as 72 and 72.5 as 72.5. The horizontal value stands for
    // both directions.
    std::snprintf(dpi, sizeof dpi, "%g", FixedToFloat(hRes));
    text += FillIn(kResolutionLineText, dpi) + "\r";
    // The handle holds the characters without a closing zero, so readers must take the length from
    // the handle's size.
    Handle h = NewHandle(static_cast<Size>(text.size()));
    if (h == nullptr) return memFullErr;
    std::memcpy(*h, text.data(), text.size());
    *out = h;
    return noErr;
  }

  // The format's own dialog; its choices replace the settings only when the person accepts.
  OSErr RequestSettings() {
    // The base and PICT have no dialog. Implements uses the same rule, so what it reports agrees
    // with what happens here.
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

  // Takes just the information text out of the user data, at once, so the caller's user data is
  // not needed afterwards.
  OSErr TakeMetaData(UserData data) {
    if (data == nullptr) return paramErr;
    // Cleared before the lookup, so metadata without such a text removes an older comment instead
    // of keeping it.
    comment.clear();
    Handle text = NewHandle(0);
    if (text == nullptr) return memFullErr;
    // Asks for the first text of this type, index 1. A missing one is not an error.
    if (GetUserDataText(data, text, kUserDataTextInformation, 1, 0) == noErr)
      comment.assign(*text, static_cast<size_t>(GetHandleSize(text)));
    DisposeHandle(text);
    return noErr;
  }

  // Writes the settings into a new container that the caller then owns. ApplySettings reads the
  // same layout, so a change here needs the matching change there.
  OSErr Settings(QTAtomContainer* out) {
    QTAtomContainer c = nullptr;
    OSErr err = QTNewAtomContainer(&c);
    if (err != noErr) return err;
    // Bytes 0 to 3 hold the subtype, 4 and 5 the depth, 6 to 9 the quality, high byte first.
    // ApplySettings does not look at the subtype, so settings can pass from one format to another.
    uint8_t rec[10];
    PutBE32(rec, format != nullptr ? format->subType : 0);
    // Just the low 16 bits of the depth are stored: 40 becomes 00 28.
    rec[4] = static_cast<uint8_t>(depth >> 8);
    rec[5] = static_cast<uint8_t>(depth);
    PutBE32(rec + 6, quality);
    err = QTInsertChild(c, kParentAtomIsContainer, kSpatialSettingsAtomType, 1, 0, sizeof rec, rec,
                        nullptr);
    // Horizontal, then vertical, as 16.16 fixed point; 72 by 72 is stored as 00 48 00 00 twice.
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
      // After a failure the remaining inserts are skipped, and the single clean-up below frees the
      // half-filled container.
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

  // Each atom is optional: a missing one leaves its setting as it is. A damaged spatial or
  // resolution atom ends the call with an error, while a bad choice of a single format is passed
  // over.
  OSErr ApplySettings(QTAtomContainer c) {
    if (c == nullptr) return paramErr;
    QTAtom atom = QTFindChildByID(c, kParentAtomIsContainer, kSpatialSettingsAtomType, 1, nullptr);
    if (atom != 0) {
      uint8_t rec[10];
      int64_t got = 0;
      OSErr err = QTCopyAtomDataToPtr(c, atom, false, sizeof rec, rec, &got);
      if (err != noErr) return err;
      if (got != sizeof rec) return paramErr;
      // The cast to 16 bits brings back the sign: FF FF is read as -1, not 65535.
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
      // The same rule as in GraphicsExportSetResolution. Stored values of 0x80000000 and above
      // turn negative as Fixed and are refused with zero.
      if (got != sizeof reso || h <= 0 || v <= 0) return paramErr;
      hRes = h;
      vRes = v;
    }
    // A choice this layer cannot write (from another build, or damaged) keeps the current one.
    uint32_t value = 0;
    if (ReadOwnSetting(c, kJpegProgressiveAtomType, &value) && value <= 1)
      options.jpegProgressive = value == 1;
    // Levels run from 0 to 9. The value is compared while still unsigned, so a huge one cannot
    // slip through as a negative int.
    if (ReadOwnSetting(c, kPngLevelAtomType, &value) && value <= 9)
      options.pngLevel = static_cast<int>(value);
    if (ReadOwnSetting(c, kPngInterlaceAtomType, &value) && value <= 1)
      options.pngInterlaced = value == 1;
    // The range is tested before the cast to 16 bits, which would otherwise turn 65537 into 1 and
    // accept a compression nobody chose.
    if (ReadOwnSetting(c, kTiffCompressionAtomType, &value) && value <= 0xFFFF &&
        TiffCompressionAvailable(static_cast<uint16_t>(value)))
      options.tiffCompression = static_cast<uint16_t>(value);
    return noErr;
  }

  // Reads one four-byte choice. It returns false, with *value untouched, when the atom is missing,
  // unreadable or of another length, so callers test the result before the value.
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

// Answers whether a request is supported, without carrying it out. The list is separate from the
// dispatch, so a new request that callers should find needs an entry here as well as an override.
bool Implements(const Exporter* s, int16_t what) {
  switch (what) {
    // Depends on the instance: it needs a format with a dialog and a registered dialog runner.
    // Without any state the answer is false.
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

ComponentResult Exporter::GraphicsExportDoExport(int64_t* actualSizeWritten) {
  return Export(actualSizeWritten);
}

// Either pointer may be null when the caller wants just one of the values.
ComponentResult Exporter::GraphicsExportGetDefaultFileTypeAndCreator(OSType* fileType,
                                                                     OSType* creator) {
  if (format == nullptr) return codecUnimpErr;
  if (fileType != nullptr) *fileType = format->fileType;
  // The same creator for each format, and the one Export gives a file it creates for writing in
  // place.
  if (creator != nullptr) *creator = MakeFourCC("ogle");
  return noErr;
}

ComponentResult Exporter::GraphicsExportGetDefaultFileNameExtension(OSType* ext) {
  if (ext == nullptr) return paramErr;
  if (format == nullptr) return codecUnimpErr;
  *ext = format->extension;
  return noErr;
}

// Builds a container with three text atoms of different types, each with ID 1, and hands it to the
// caller to dispose of.
ComponentResult Exporter::GraphicsExportGetMIMETypeList(QTAtomContainer* list) {
  if (list == nullptr) return paramErr;
  if (format == nullptr) return codecUnimpErr;
  QTAtomContainer c = nullptr;
  OSErr err = QTNewAtomContainer(&c);
  const std::string texts[3] = {format->mime, format->extensions, format->description};
  const FourCC types[3] = {MakeFourCC("mime"), MakeFourCC("ext "), MakeFourCC("desc")};
  for (int i = 0; i < 3 && err == noErr; ++i) {
    // The length is that of the string alone, so the stored text has no closing zero.
    err = QTInsertChild(c, kParentAtomIsContainer, types[i], 1, 0,
                        static_cast<int64_t>(texts[i].size()), texts[i].data(), nullptr);
  }
  if (err != noErr) {
    (void)QTDisposeAtomContainer(c);  // freed even on error
    return err;
  }
  *list = c;
  return noErr;
}

ComponentResult Exporter::GraphicsExportSetSettingsFromAtomContainer(QTAtomContainer settings) {
  return ApplySettings(settings);
}

ComponentResult Exporter::GraphicsExportGetSettingsAsAtomContainer(QTAtomContainer* settings) {
  // Null is caught here because Settings stores its result without checking the pointer.
  return settings == nullptr ? paramErr : Settings(settings);
}

ComponentResult Exporter::GraphicsExportGetSettingsAsText(Handle* text) {
  return SettingsText(text);
}

ComponentResult Exporter::GraphicsExportRequestSettings() {
  // The dialog is shown by a runner registered elsewhere; without one the request is answered as
  // if it did not exist.
  if (!HasSettingsDialogRunner()) return badComponentSelector;
  return RequestSettings();
}

ComponentResult Exporter::GraphicsExportSetMetaData(UserData userData) {
  return TakeMetaData(userData);
}

// Both values are checked before either is stored, so a refused call changes nothing.
ComponentResult Exporter::GraphicsExportSetResolution(Fixed horizontal, Fixed vertical) {
  if (horizontal <= 0 || vertical <= 0) return paramErr;
  hRes = horizontal;
  vRes = vertical;
  return noErr;
}

ComponentResult Exporter::GraphicsExportGetResolution(Fixed* horizontal, Fixed* vertical) {
  if (horizontal != nullptr) *horizontal = hRes;
  if (vertical != nullptr) *vertical = vRes;
  return noErr;
}

ComponentResult Exporter::GraphicsExportSetInputPtr(Ptr pixels, int64_t size,
                                                    ImageDescriptionHandle description) {
  return SetInputPtr(pixels, size, description);
}

ComponentResult Exporter::GraphicsExportSetCompressionQuality(CodecQ q) {
  quality = q;
  return noErr;
}

ComponentResult Exporter::GraphicsExportGetCompressionQuality(CodecQ* q) {
  if (q == nullptr) return paramErr;
  *q = quality;
  return noErr;
}

// Stored unchecked; its meaning is worked out at export by ExportColourForDepth.
ComponentResult Exporter::GraphicsExportSetDepth(int32_t d) {
  depth = d;
  return noErr;
}

ComponentResult Exporter::GraphicsExportGetDepth(int32_t* d) {
  if (d == nullptr) return paramErr;
  *d = depth;
  return noErr;
}

ComponentResult Exporter::GraphicsExportSetInputGraphicsImporter(ComponentInstance gi) {
  importer = gi;
  // Null clears the input altogether, even when the current one is of another kind. The picture,
  // world and pixel map setters follow the same rule.
  inputKind = importer != nullptr ? InputKind::kImporter : InputKind::kNone;
  return noErr;
}

ComponentResult Exporter::GraphicsExportGetInputGraphicsImporter(ComponentInstance* gi) {
  // Returns the importer last set, even if an input of another kind has since replaced it; the
  // picture, world and pixel map getters do likewise.
  if (gi != nullptr) *gi = importer;
  return noErr;
}

ComponentResult Exporter::GraphicsExportSetInputPicture(PicHandle pic) {
  picture = pic;
  inputKind = picture != nullptr ? InputKind::kPicture : InputKind::kNone;
  return noErr;
}

ComponentResult Exporter::GraphicsExportGetInputPicture(PicHandle* pic) {
  if (pic != nullptr) *pic = picture;
  return noErr;
}

ComponentResult Exporter::GraphicsExportSetInputGWorld(GWorldPtr w) {
  world = w;
  inputKind = world != nullptr ? InputKind::kWorld : InputKind::kNone;
  return noErr;
}

ComponentResult Exporter::GraphicsExportGetInputGWorld(GWorldPtr* w) {
  if (w != nullptr) *w = world;
  return noErr;
}

ComponentResult Exporter::GraphicsExportSetInputPixmap(PixMapHandle pm) {
  pixmap = pm;
  inputKind = pixmap != nullptr ? InputKind::kPixMap : InputKind::kNone;
  return noErr;
}

ComponentResult Exporter::GraphicsExportGetInputPixmap(PixMapHandle* pm) {
  if (pm != nullptr) *pm = pixmap;
  return noErr;
}

ComponentResult Exporter::GraphicsExportSetInputDataReference(Handle dataRef, FourCC dataRefType,
                                                              ImageDescriptionHandle) {
  return SetInputData(dataRef, dataRefType, FSSpec{}, nullptr);
}

ComponentResult Exporter::GraphicsExportGetInputDataReference(Handle* dataRef,
                                                              FourCC* dataRefType) {
  if (inputKind != InputKind::kData || inRef == nullptr) return dataNoDataRef;
  if (dataRef != nullptr) {
    // The caller gets its own copy to dispose of, so it cannot free the reference this instance
    // still uses.
    Handle copy = inRef;
    OSErr err = HandToHand(&copy);
    if (err != noErr) return err;
    *dataRef = copy;
  }
  if (dataRefType != nullptr) *dataRefType = inRefType;
  return noErr;
}

ComponentResult Exporter::GraphicsExportSetInputFile(const FSSpec* file, ImageDescriptionHandle) {
  if (file == nullptr || file->IsEmpty()) return paramErr;
  Handle ref = nullptr;
  FourCC type = 0;
  OSErr err = NewFileDataRef(*file, &ref, &type);
  if (err != noErr) return err;
  err = SetInputData(ref, type, *file, nullptr);
  // SetInputData keeps a copy of its own, so this temporary reference is freed on success and
  // failure alike.
  DisposeHandle(ref);
  return err;
}

ComponentResult Exporter::GraphicsExportGetInputFile(FSSpec* file) {
  if (file == nullptr) return paramErr;
  if (inputKind != InputKind::kData || inFile.IsEmpty()) return paramErr;
  *file = inFile;
  return noErr;
}

ComponentResult Exporter::GraphicsExportSetInputHandle(Handle h, ImageDescriptionHandle) {
  Handle ref = nullptr;
  OSErr err = NewHandleDataRef(h, &ref);
  if (err != noErr) return err;
  // The handle itself is passed along too, so GraphicsExportGetInputHandle can return the very one
  // that was set.
  err = SetInputData(ref, HandleDataHandlerSubType, FSSpec{}, h);
  DisposeHandle(ref);
  return err;
}

ComponentResult Exporter::GraphicsExportGetInputHandle(Handle* h) {
  if (h == nullptr) return paramErr;
  if (inputKind != InputKind::kData || inHandle == nullptr) return paramErr;
  *h = inHandle;
  return noErr;
}

ComponentResult Exporter::GraphicsExportMayExporterReadInputData(bool* mayReadInputData) {
  // Reading raw bytes makes sense for data input alone; the other kinds supply pixels.
  if (mayReadInputData == nullptr) return paramErr;
  *mayReadInputData = inputKind == InputKind::kData;
  return noErr;
}

ComponentResult Exporter::GraphicsExportGetInputDataSize(int64_t* size) {
  return InputDataSize(size);
}

ComponentResult Exporter::GraphicsExportReadInputData(void* destination, int64_t offset,
                                                      int64_t size) {
  return ReadInput(destination, offset, size);
}

ComponentResult Exporter::GraphicsExportGetOutputFile(FSSpec* file) {
  if (file == nullptr || outFile.IsEmpty()) return paramErr;
  *file = outFile;
  return noErr;
}

// Accepted so that callers can go on, but the values are not stored.
ComponentResult Exporter::GraphicsExportSetOutputFileTypeAndCreator(OSType, OSType) {
  return noErr;
}

ComponentResult Exporter::GraphicsExportGetInputImageDimensions(Rect* dimensions) {
  if (dimensions == nullptr) return paramErr;
  switch (inputKind) {
    case InputKind::kPtr:
      *dimensions = MakeRect(0, 0, inputDescription->height, inputDescription->width);
      return noErr;
    case InputKind::kWorld:
      // The world is borrowed and may have been disposed of since it was set, so it is checked
      // before its bounds are read.
      if (!IsValidPort(world)) return paramErr;
      *dimensions = GetGWorldPixMap(world)->bounds;
      return noErr;
    case InputKind::kPixMap:
      if (!IsValidPixMap(pixmap)) return paramErr;
      *dimensions = pixmap->bounds;
      return noErr;
    case InputKind::kImporter:
      return GraphicsImportGetNaturalBounds(importer, dimensions);
    case InputKind::kPicture:
      QDGetPictureBounds(picture, dimensions);
      return noErr;
    // The size of a picture held as data is not known here without decoding it, so the request
    // fails.
    case InputKind::kData:
    case InputKind::kNone:
      break;
  }
  return paramErr;
}

ComponentResult Exporter::GraphicsExportSetOutputDataReference(Handle dataRef, FourCC dataRefType) {
  return SetOutput(dataRef, dataRefType);
}

ComponentResult Exporter::GraphicsExportGetOutputDataReference(Handle* dataRef,
                                                               FourCC* dataRefType) {
  // A file output has no reference until someone asks. The one made here is kept in outRef, while
  // outFile stays set, so Export can still replace the file as a whole.
  if (outRef == nullptr && !outFile.IsEmpty()) {
    OSErr err = NewFileDataRef(outFile, &outRef, &outRefType);
    if (err != noErr) return err;
  }
  if (outRef == nullptr) return dataNoDataRef;
  if (dataRef != nullptr) {
    Handle copy = outRef;
    OSErr err = HandToHand(&copy);
    if (err != noErr) return err;
    *dataRef = copy;
  }
  if (dataRefType != nullptr) *dataRefType = outRefType;
  return noErr;
}

ComponentResult Exporter::GraphicsExportSetOutputFile(const FSSpec* file) {
  if (file == nullptr || file->IsEmpty()) return paramErr;
  // Nothing is made yet: the file appears only when an export completes.
  FSSpec checked;
  OSErr err = NativePathNameToFSSpec(file->path, &checked);
  // A file that does not exist yet is fine for an output; other errors mean the path cannot be
  // used, and the previous output stays.
  if (err != noErr && err != fnfErr) return err;
  // A reference to the former output must go, or an in-place export would write there instead of
  // to the new file.
  DisposeHandle(outRef);
  outRef = nullptr;
  outRefType = 0;
  outFile = *file;
  // Choosing a file means writing all of it, so an offset or cut flag set earlier is lost here;
  // set them after the file. The size limit stays.
  outOffset = 0;
  truncate = true;
  return noErr;
}

ComponentResult Exporter::GraphicsExportSetOutputHandle(Handle h) {
  Handle ref = nullptr;
  OSErr err = NewHandleDataRef(h, &ref);
  if (err != noErr) return err;
  err = SetOutput(ref, HandleDataHandlerSubType);
  DisposeHandle(ref);
  return err;
}

// Offset 0 with the cut keeps a file output on the path that replaces it whole; other combinations
// make Export write in place.
ComponentResult Exporter::GraphicsExportSetOutputOffsetAndMaxSize(int64_t offset, int64_t maxSize,
                                                                  bool cut) {
  if (offset < 0 || maxSize < 0) return paramErr;
  outOffset = offset;
  outMaxSize = maxSize;
  truncate = cut;
  return noErr;
}

ComponentResult Exporter::GraphicsExportGetOutputOffsetAndMaxSize(int64_t* offset, int64_t* maxSize,
                                                                  bool* cut) {
  if (offset != nullptr) *offset = outOffset;
  if (maxSize != nullptr) *maxSize = outMaxSize;
  if (cut != nullptr) *cut = truncate;
  return noErr;
}

}  // namespace

ComponentResult GraphicsExporterEntry(const ComponentParameters& params, void* storage) {
  // One table shared by all instances; what differs between them lives in the storage.
  static const ComponentEntryTraits<Exporter> traits = {
      .version = 0x00010000,
      .opened =
          [](Exporter* state) {
            ComponentDescription cd;
            (void)GetComponentInfo(state->self, &cd, nullptr, nullptr);  // open: always there
            // Ties the instance to its format for life. The base's subtype matches no row, so its
            // format stays null and its export serves data input alone.
            for (const ExportFormat& f : kExportFormats) {
              if (f.subType == cd.componentSubType) state->format = &f;
            }
            return noErr;
          },
      .canDo = [](const Exporter* s, int16_t what) { return Implements(s, what); }};
  // The standard requests must come first: open, for one, sets up the state that the dispatch
  // below relies on.
  bool handled = false;
  const ComponentResult standard = StandardComponentRequest(traits, params, storage, &handled);
  if (handled) return standard;
  auto* s = static_cast<Exporter*>(storage);
  // The remaining requests work on an instance's state, so a call without storage is refused.
  if (s == nullptr) return paramErr;
  return DispatchGraphicsExporterRequest(*s, params);
}

}  // namespace media
