/*
 * Opens graphics importers for files, presents some multi-image files as holding one image,
 * classifies pixel formats, and decodes grey DICOM frames into offscreens. A caller installs the
 * factory with EnsureImporterPlusFactory, then gets an importer object from MakeImporterForFile,
 * which enters both the object and its instance in the process-wide lists. The DICOM functions
 * take that object, copy its image description, check for a grey format, build an offscreen from
 * the description and let the importer decode into it. Along the way the decompressor gets its
 * flags and, for a masked frame, the mask parameters.
 */
#include "imaging/CImporterPlus.h"

#include <new>

#include "imaging/zut_DicomComponentCalls.h"
#include "imaging/zut_GWorldBuilders.h"
#include "imaging/zut_MediaHelpers.h"
#include "media/GraphicsImporter.h"
#include "media/Owners.h"

namespace {

constexpr media::OSType k16BitGreyFormat = media::MakeFourCC("b16g");
// Shares its value with depth 40, which GetImporterPixelClass counts as grey, so a pixel format
// that is really a plain depth can be compared directly.
constexpr media::OSType k8BitGreyFormat = 40;

// Any neutral port will do while an importer opens; the caller's port comes back afterwards.
class NeutralPortScope {
 public:
  NeutralPortScope() : saver_(nullptr) {}

 private:
  media::GWorldSaver saver_;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Single-image importers

bool CImporterPlus::IsPhotoshop() { return HasSubType(media::MakeFourCC("8BPS")); }

bool CImporterPlus::IsFlashPixOrJpeg() {
  return HasSubType(media::MakeFourCC("FPix")) || HasSubType(media::MakeFourCC("JPEG"));
}

// Gives the index to hand to the base class for the one selectable image: 1 when the instance
// reports any image (a count of 5 still gives 1), 0 when it reports none, fails or is missing.
int32_t CImporterPlus::GetSingleImageIndex() {
  int32_t count = 0;
  if (instance_ == nullptr || media::GraphicsImportGetImageCount(instance_, &count) != media::noErr)
    return 0;
  return count > 0 ? 1 : 0;
}

media::OSErr CImporterPlus::GetImageCount(int32_t* count) {
  if (!IsSingleImage()) return CImporter::GetImageCount(count);
  if (count == nullptr) return media::paramErr;
  *count = 0;
  if (instance_ == nullptr) return media::badComponentInstance;
  // The real count goes to a local so that *count stays 0 on failure. A count of 3 is then
  // reported as 1, while 0 passes through unchanged.
  int32_t n = 0;
  const media::OSErr err = media::GraphicsImportGetImageCount(instance_, &n);
  if (err != media::noErr) return err;
  *count = n > 0 ? 1 : n;
  return media::noErr;
}

media::OSErr CImporterPlus::SetImageIndex(int32_t index) {
  if (!IsSingleImage()) return CImporter::SetImageIndex(index);
  // Callers may ask for image 1 and no other. In a file without images that request reaches the
  // base class as index 0.
  if (index != 1) return media::paramErr;
  return CImporter::SetImageIndex(GetSingleImageIndex());
}

media::OSErr CImporterPlus::GetImageIndex(int32_t* index) {
  if (!IsSingleImage()) return CImporter::GetImageIndex(index);
  // With a single image the index equals the clamped count: 1 when there is an image, 0 when there
  // is none. Null and missing-instance errors come from GetImageCount too.
  return GetImageCount(index);
}

std::unique_ptr<CImporter> CImporterPlusFactory::MakeImporter() {
  // The non-throwing new yields null when memory is short, as the base factory promises, and
  // MakeImporterForFile turns that null into memFullErr.
  return std::unique_ptr<CImporter>(new (std::nothrow) CImporterPlus);
}

void EnsureImporterPlusFactory() {
  // An installed factory is kept, so repeated calls are harmless. If that factory makes objects of
  // another class, MakeImporterForFile refuses them.
  if (GetImporterFactory() == nullptr) SetImporterFactory(std::make_unique<CImporterPlusFactory>());
}

// ---------------------------------------------------------------------------------------------
// Opening

media::OSErr OpenGraphicsImporterForFile(int32_t mode, const media::FSSpec* file,
                                         media::ComponentInstance* out) {
  if (out == nullptr || file == nullptr) return media::paramErr;
  *out = nullptr;
  if (mode != kOpenMediaLayerImporter && mode != kOpenDicomImporter) return media::paramErr;
  // Declared ahead of the opening calls so that the caller's port returns on every later exit,
  // after a failed instance has been closed.
  NeutralPortScope port;
  media::ComponentInstance ci = nullptr;
  media::OSErr err = media::noErr;
  if (mode == kOpenDicomImporter) {
    ci = media::OpenDefaultComponent(media::GraphicsImporterComponentType,
                                     dicom_calls::kDicomSubType);
    if (ci == nullptr) return media::memFullErr;
    // The DICOM component is opened by subtype first and given its file second, so a failure here
    // leaves an open instance that the error branch below must close.
    err = media::GraphicsImportSetDataFile(ci, file);
  } else {
    err = media::GetGraphicsImporterForFile(*file, &ci);
  }
  if (err != media::noErr) {
    if (ci != nullptr) (void)media::CloseComponent(ci);  // closed even on error
    return err;
  }
  if (ci == nullptr) return media::noImporterErr;
  // Listed only once the open has fully succeeded, so a failed instance never enters the list.
  // From here on it must be closed through CloseImporterInstance, which takes it off the list;
  // closing it directly would leave a stale entry for DisposeAllImporters.
  AddOpenImporterInstance(ci);
  *out = ci;
  return media::noErr;
}

media::OSErr MakeImporterForFile(std::unique_ptr<CImporter>* out, const media::FSSpec* file,
                                 int32_t mode) {
  if (out == nullptr || file == nullptr || file->IsEmpty()) return media::paramErr;
  CImporterFactory* factory = GetImporterFactory();
  std::unique_ptr<CImporter> importer = factory != nullptr ? factory->MakeImporter() : nullptr;
  // The cast of a null pointer is null, so a missing factory, a failed allocation and an object of
  // another class all end here with memFullErr, before anything is listed and with *out untouched.
  if (dynamic_cast<CImporterPlus*>(importer.get()) == nullptr) return media::memFullErr;
  AddOpenImporter(importer.get());
  media::ComponentInstance ci = nullptr;
  const media::OSErr err = OpenGraphicsImporterForFile(mode, file, &ci);
  // When the open fails, ci is null and the caller receives the error together with an object that
  // has no instance and answers badComponentInstance.
  importer->SetInstance(ci);
  *out = std::move(importer);
  return err;
}

bool IsDicomImporter(CImporter* importer) {
  return importer != nullptr && importer->instance() != nullptr &&
         importer->HasSubType(dicom_calls::kDicomSubType);
}

// ---------------------------------------------------------------------------------------------
// Formats

media::OSErr GetImporterImageFormat(CImporter* importer, int16_t* width, int16_t* height,
                                    int16_t* depth, media::OSType* format) {
  if (width != nullptr) *width = 0;
  if (height != nullptr) *height = 0;
  if (depth != nullptr) *depth = 0;
  if (format != nullptr) *format = 0;
  if (importer == nullptr) return media::paramErr;
  media::ImageDescriptionHandle copy = nullptr;
  const media::OSErr err = importer->CopyImageDescription(&copy);
  // Takes ownership before the error check, so the copy is disposed of on every path.
  OwnedImageDescription owner(copy);
  if (err != media::noErr) return err;
  if (width != nullptr) *width = copy->width;
  if (height != nullptr) *height = copy->height;
  if (depth != nullptr) *depth = GetDescriptionDepth(copy);
  media::OSType pixelFormat = 0;
  // An unknown colour space is not an error: the format stays 0 and the call still succeeds.
  if (format != nullptr && GetDescriptionColorSpace(copy, &pixelFormat) == media::noErr)
    *format = pixelFormat;
  return media::noErr;
}

media::OSErr GetImporterPixelClass(CImporter* importer, int16_t* width, int16_t* height,
                                   int32_t* pixelClass, int32_t* bitsPerPixel) {
  if (pixelClass != nullptr) *pixelClass = kPixelClassUnknown;
  if (bitsPerPixel != nullptr) *bitsPerPixel = 0;
  int16_t depth = 0;
  media::OSType format = 0;
  const media::OSErr err = GetImporterImageFormat(importer, width, height, &depth, &format);
  if (err != media::noErr) return err;
  int32_t cls = kPixelClassUnknown;
  // The format is tested before the depth, so a 16-bit grey image counts as grey whatever depth
  // its description gives.
  if (format == k16BitGreyFormat) {
    cls = kPixelClassGrey;
  } else {
    // Depth 8 is classed as colour and depth 40 as grey. A depth outside these cases, such as 12,
    // leaves the class unknown without an error.
    switch (depth) {
      case 1:
      case 33:
        cls = kPixelClassBlackAndWhite;
        break;
      case 2:
      case 4:
      case 8:
      case 16:
      case 24:
      case 32:
        cls = kPixelClassColour;
        break;
      case 34:
      case 36:
      case 40:
        cls = kPixelClassGrey;
        break;
      default:
        break;
    }
  }
  if (pixelClass != nullptr) *pixelClass = cls;
  if (bitsPerPixel != nullptr) {
    int32_t bits = 0;
    // The cached lookup comes first, and the media layer's pixel size stands in when it fails or
    // gives no positive value. Format 0 leaves the answer at 0.
    if (format != 0 && GetPixelFormatBitsCached(format, &bits) == media::noErr && bits > 0)
      *bitsPerPixel = bits;
    else if (format != 0)
      *bitsPerPixel = media::QTGetPixelSize(format);
  }
  return media::noErr;
}

// ---------------------------------------------------------------------------------------------
// DICOM frames into offscreens

namespace {

// The checks shared by both offscreen makers: a DICOM importer and a grey frame. *copy is the
// description's copy (null when the importer is not the DICOM one).
media::OSErr CheckDicomGreyFrame(CImporter* importer, OwnedImageDescription* copy) {
  // Success with an empty copy means "not a DICOM importer", so callers must test the copy as well
  // as the error.
  if (!IsDicomImporter(importer)) return media::noErr;
  media::ImageDescriptionHandle desc = nullptr;
  const media::OSErr err = importer->CopyImageDescription(&desc);
  copy->reset(desc);
  if (err != media::noErr) return err;
  if (desc == nullptr) return media::paramErr;
  media::OSType format = 0;
  if (GetDescriptionColorSpace(desc, &format) != media::noErr ||
      (format != k8BitGreyFormat && format != k16BitGreyFormat)) {
    copy->reset();
    return media::paramErr;
  }
  return media::noErr;
}

}  // namespace

// A non-DICOM importer gives noErr with *out null, so callers must test both. *out is filled at
// the very end; any failure leaves it null.
media::OSErr MakeDicomOffscreen(CImporter* importer, std::unique_ptr<zut_Offscreen>* out,
                                int32_t* valueShift) {
  if (out == nullptr) return media::paramErr;
  out->reset();
  if (valueShift != nullptr) *valueShift = 0;
  OwnedImageDescription desc;
  media::OSErr err = CheckDicomGreyFrame(importer, &desc);
  if (err != media::noErr || desc == nullptr) return err;
  std::unique_ptr<zut_Offscreen> offscreen;
  err = NewZutOffscreenForDescription(&offscreen, desc.get(), desc->width, desc->height, 0);
  if (err != media::noErr) return err;
  if (offscreen == nullptr) return media::memFullErr;
  // The owner keeps the decompressor open until return, because the properties below are asked of
  // the instance that did the decoding. If it cannot be opened, null is passed on and the media
  // layer chooses a decompressor.
  media::ComponentInstanceOwner decompressor(
      media::OpenDefaultComponent(dicom_calls::kDecompressorType, dicom_calls::kDicomSubType));
  // Best effort: default flags otherwise.
  if (decompressor != nullptr)
    (void)dicom::DicomDecompressorSetFlags(decompressor.get(), dicom_calls::kOffscreenDecodeFlags);
  err = importer->DecodeIntoOffscreen(offscreen.get(), desc.get(), decompressor.get());
  if (err != media::noErr) return err;
  double map[2] = {1, 0};
  if (decompressor != nullptr &&
      dicom::DicomDecompressorGetProperty(decompressor.get(), dicom_calls::kPropertyValueMap,
                                          map) == media::noErr)
    offscreen->SetValueMap({true, map[0], map[1]});
  // The shift is reported only when the decompressor answers 1 for the not-complemented property
  // and then supplies a shift; otherwise *valueShift stays 0.
  if (valueShift != nullptr && decompressor != nullptr) {
    int32_t notComplemented = 0, shift = 0;
    if (dicom::DicomDecompressorGetProperty(decompressor.get(),
                                            dicom_calls::kPropertyNotComplemented,
                                            &notComplemented) == media::noErr &&
        notComplemented == 1 &&
        dicom::DicomDecompressorGetProperty(decompressor.get(), dicom_calls::kPropertyValueShift,
                                            &shift) == media::noErr)
      *valueShift = shift;
  }
  *out = std::move(offscreen);
  return err;
}

media::OSErr DecodeDicomFrameInto(CImporter* importer, uint8_t* pixels, int64_t rowBytes,
                                  int16_t width, int16_t height, media::OSType format) {
  if (pixels == nullptr || !IsDicomImporter(importer)) return media::paramErr;
  OwnedImageDescription desc;
  media::OSErr err = CheckDicomGreyFrame(importer, &desc);
  if (err != media::noErr) return err;
  // The frame must match the caller's dimensions exactly, since the offscreen is laid over the
  // caller's own pixels. A null description is refused here as well.
  if (desc == nullptr || desc->width != width || desc->height != height) return media::paramErr;
  std::unique_ptr<zut_Offscreen> offscreen;
  err = NewZutOffscreenOver(&offscreen, desc.get(), width, height,
                            reinterpret_cast<media::Ptr>(pixels), rowBytes);
  if (err != media::noErr) return err;
  media::PixMapHandle pm = offscreen != nullptr ? offscreen->GetPixMap() : nullptr;
  // A pixel map without a format is identified by its pixel size: format 0 with size 40 compares
  // as 40. The comparison comes before decoding, so a mismatch returns before the frame is decoded
  // into the caller's buffer.
  const media::OSType made = pm == nullptr          ? 0
                             : pm->pixelFormat != 0 ? pm->pixelFormat
                                                    : media::OSType(pm->pixelSize);
  if (made != format) return media::paramErr;
  media::ComponentInstanceOwner decompressor(
      media::OpenDefaultComponent(dicom_calls::kDecompressorType, dicom_calls::kDicomSubType));
  // Best effort: default flags otherwise.
  if (decompressor != nullptr)
    (void)dicom::DicomDecompressorSetFlags(decompressor.get(), dicom_calls::kOffscreenDecodeFlags);
  return importer->DecodeIntoOffscreen(offscreen.get(), desc.get(), decompressor.get());
}

// Checks and allocates like MakeDicomOffscreen but decodes nothing, and the size is the caller's
// rather than the frame's. A non-DICOM importer again gives noErr with *out null.
media::OSErr MakeDicomOffscreenSized(CImporter* importer, std::unique_ptr<zut_Offscreen>* out,
                                     int16_t width, int16_t height) {
  if (out == nullptr) return media::paramErr;
  out->reset();
  OwnedImageDescription desc;
  media::OSErr err = CheckDicomGreyFrame(importer, &desc);
  if (err != media::noErr || desc == nullptr) return err;
  return NewZutOffscreenForDescription(out, desc.get(), width, height, 0);
}

media::OSErr DecodeFrameWithDecompressor(media::ComponentInstance decompressor, CImporter* importer,
                                         COffscreen* offscreen, media::ImageDescriptionHandle desc,
                                         const zut_Offscreen* maskImage, const int32_t* maskShift) {
  if (offscreen == nullptr || importer == nullptr) return media::paramErr;
  media::GWorldPtr mask = maskImage != nullptr ? maskImage->GetGWorld() : nullptr;
  if (mask != nullptr && decompressor != nullptr) {
    media::PixMapHandle maskPixMap = media::GetGWorldPixMap(mask);
    // Lives to the end of this block, so the mask's pixel state is put back only after the decode
    // in the return statement has finished.
    media::PixelsStateSaver pixels(maskPixMap);
    // A failed preparation still decodes: the frame then shows without subtraction.
    media::OSErr err = dicom::DicomDecompressorSetParameter(
        decompressor, dicom_calls::kParameterMaskPixMap, &maskPixMap);
    const int32_t mode = dicom_calls::kMaskModeAboutMask;
    // Each step runs only if the ones before it succeeded, and the subtraction flag comes last, so
    // a failure anywhere skips adding it. A missing shift or an unknown value map is left out
    // without stopping the chain.
    if (err == media::noErr)
      err =
          dicom::DicomDecompressorSetParameter(decompressor, dicom_calls::kParameterMaskOn, &mode);
    if (err == media::noErr && maskShift != nullptr)
      err = dicom::DicomDecompressorSetParameter(decompressor, dicom_calls::kParameterMaskShift,
                                                 maskShift);
    const zut_Offscreen::ValueMap& values = maskImage->valueMap();
    const double map[2] = {values.scale, values.offset};
    if (err == media::noErr && values.known)
      err = dicom::DicomDecompressorSetParameter(decompressor, dicom_calls::kParameterMaskValueMap,
                                                 map);
    uint32_t flags = 0;
    // The current flags are read so that the subtraction flag is added to them instead of
    // replacing them.
    if (err == media::noErr) err = dicom::DicomDecompressorGetFlags(decompressor, &flags);
    // Cannot fail: the same instance has just answered its flags.
    if (err == media::noErr)
      (void)dicom::DicomDecompressorSetFlags(decompressor,
                                             flags | dicom_calls::kMaskSubtractionFlag);
    return importer->DecodeIntoOffscreen(offscreen, desc, decompressor);
  }
  return importer->DecodeIntoOffscreen(offscreen, desc, decompressor);
}
