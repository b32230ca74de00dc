/*
 * Joins importers, image descriptions and pixel worlds. For an offscreen, the importer's selected
 * image gives a description, the description gives a pixel format, the format gives a bit count
 * for the memory check, and the check's answer goes to the offscreen builder as a flag. Importer
 * calls answer for the currently selected image, so an index is set before anything is asked, and
 * ImporterIndexSaver puts the former one back where the caller must not notice. Two things outlive
 * a call: the probed size of 24-bit descriptions and the loaded thumbnail badge. Copied
 * descriptions go straight into owners, so early returns release them.
 */
#include "imaging/zut_QTUtils.h"

#include <algorithm>
#include <cstring>

#include "app/zut_Alerts.h"
#include "app/zut_SystemInfo.h"
#include "imaging/CImporterPlus.h"
#include "imaging/zut_GWorldBuilders.h"
#include "imaging/zut_ImageSource.h"
#include "imaging/zut_MediaHelpers.h"
#include "imaging/zut_PixelTransforms.h"
#include "media/CopyBits.h"
#include "media/DataRef.h"
#include "media/Effects.h"
#include "media/GraphicsImporter.h"
#include "media/ImageCompression.h"
#include "media/QuickDraw.h"
#include "media/Resources.h"
#include "resources/zut_Resources.h"

namespace {

constexpr media::FourCC kHintExtension = media::MakeFourCC("DHNT");
constexpr media::FourCC kVoiExtension = media::MakeFourCC("DVOI");
constexpr media::FourCC kClutExtension = media::MakeFourCC("DVCL");
// The hint as a big-endian 32-bit value: 0xA3 is 163.
constexpr uint8_t kSampleHint[4] = {0, 0, 0, 0xA3};

// Removes the old extension before adding the new one, so setting a value twice does not leave two
// of the same type. If the add fails, the old extension is already gone.
media::OSErr ReplaceExtension(media::ImageDescriptionHandle desc, const void* data, int64_t size,
                              media::FourCC type) {
  if (desc == nullptr) return media::paramErr;
  const media::OSErr err = media::RemoveImageDescriptionExtension(desc, type, 0);
  // Not finding one to remove is the normal case for a fresh description; any other failure stops
  // before the add.
  if (err != media::noErr && err != media::codecExtensionNotFoundErr) return err;
  return media::AddImageDescriptionExtension(desc, data, size, type);
}

}  // namespace

media::OSErr SetDescriptionHintExtension(media::ImageDescriptionHandle desc) {
  return ReplaceExtension(desc, kSampleHint, sizeof kSampleHint, kHintExtension);
}

media::OSErr SetDescriptionVoiExtension(media::ImageDescriptionHandle desc,
                                        const zut_WindowRecord& window) {
  // The record is stored byte for byte, so the caller must already have it in big-endian order.
  return ReplaceExtension(desc, window.bytes, sizeof window.bytes, kVoiExtension);
}

media::OSErr SetDescriptionClutExtension(media::ImageDescriptionHandle desc, int32_t value) {
  // Shifting an unsigned copy keeps negative values well defined: 1 is stored as 00 00 00 01 and
  // -1 as FF FF FF FF.
  const auto v = static_cast<uint32_t>(value);
  const uint8_t bytes[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                            static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return ReplaceExtension(desc, bytes, sizeof bytes, kClutExtension);
}

// Adds a reference, not pixels: the sample is the byte range of the image in its file, described
// by an edited copy of the importer's description. The media therefore depends on that file
// staying reachable through the data reference.
media::OSErr AddImporterFrameReference(int32_t imageIndex, CImporter* importer, media::Media media,
                                       int16_t dataRefIndex, media::TimeValue duration,
                                       const zut_WindowRecord* window, media::FourCC codecType) {
  if (imageIndex <= 0 || dataRefIndex <= 0 || duration <= 0 || !IsDicomImporter(importer))
    return media::paramErr;
  int32_t count = 0;
  media::OSErr err = importer->GetImageCount(&count);
  if (err != media::noErr) return err;
  if (count < imageIndex) return media::paramErr;
  // Must come before the description and the offset are read, since both belong to the selected
  // image. A later failure leaves this image selected too.
  if ((err = importer->SetImageIndex(imageIndex)) != media::noErr) return err;
  media::ImageDescriptionHandle copy = nullptr;
  err = importer->CopyImageDescription(&copy);
  // Takes the copy before the error is looked at, so that each return below releases it.
  OwnedImageDescription owner(copy);
  if (err != media::noErr) return err;
  if (copy == nullptr) return media::paramErr;
  int64_t offset = 0;
  int64_t size = 0;
  err = media::GraphicsImportGetDataOffsetAndSize(importer->instance(), &offset, &size);
  if (err != media::noErr) return err;
  if (size <= 0) return media::paramErr;
  // Without a window none of the three extensions is touched; with one they are set together, and
  // the first failure ends the call before the media is changed.
  if (window != nullptr) {
    if ((err = SetDescriptionHintExtension(copy)) != media::noErr ||
        (err = SetDescriptionVoiExtension(copy, *window)) != media::noErr ||
        (err = SetDescriptionClutExtension(copy, 1)) != media::noErr)
      return err;
  }
  // Zero keeps the codec type the importer reported.
  if (codecType != 0) copy->cType = codecType;
  copy->dataRefIndex = dataRefIndex;
  // One sample with flags 0, which marks it as a sync sample, so it can be shown without decoding
  // an earlier one.
  return media::AddMediaSampleReference(media, offset, size, duration, copy, 1, 0, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Offscreens for importer images and memory checks.

namespace {

constexpr media::FourCC kDicomCodecType = media::MakeFourCC("DICM");
constexpr media::FourCC kPixelRangeExtension = media::MakeFourCC("DVPA");

// Pixel size of 24-bit descriptions, probed once per process.
int32_t gProbed24BitSize = 0;

int64_t LargestFreeBlock() {
  // The media layer answers what it may allocate; the machine's free memory may be less.
  const int64_t layer = media::MaxBlock();
  const uint64_t available = GetMemoryStatus().availableBytes;
  // Zero is taken as no answer from the system, not as a full machine, so the layer's figure
  // stands alone.
  if (available == 0) return layer;
  // The unsigned figure is capped at INT64_MAX before the cast; a larger one would turn negative
  // and win the minimum.
  return std::min<int64_t>(layer, static_cast<int64_t>(std::min<uint64_t>(available, INT64_MAX)));
}

// Formats whose pixels are indexes into a colour table: the plain depths 1 to 8, and the grey
// ones, which are the depth plus 32 (34, 36, 40).
bool IsIndexedChoice(media::OSType f) {
  return f == 1 || f == 2 || f == 4 || f == 8 || f == 34 || f == 36 || f == 40;
}

}  // namespace

// The grey flags follow the offscreen's own code first; the chosen format decides only when that
// code is 0. For a 'DICM' image with chosen format 40 and code 0 the result is 1 + 2 + 8 = 11.
uint32_t OffscreenKindFlags(media::FourCC codecType, media::OSType chosenFormat,
                            media::OSType offscreenFormatCode) {
  uint32_t flags = codecType == kDicomCodecType ? uint32_t{kOffscreenKindDicom} : 0u;
  if (offscreenFormatCode == media::k16GrayPixelFormat)
    flags |= kOffscreenKindGrey | kOffscreenKindGrey16;
  else if (offscreenFormatCode == 0 && chosenFormat == media::k8IndexedGrayPixelFormat)
    flags |= kOffscreenKindGrey;
  if (IsIndexedChoice(chosenFormat)) flags |= kOffscreenKindIndexed;
  return flags;
}

int64_t PixelBytesForMemoryCheck(int32_t width, int32_t height, int32_t bitsPerPixel) {
  // Works in 64 bits because width times depth times height can pass 32. A row of 100 pixels at 24
  // bits is 2400 bits; (2400 + 127) / 128 gives 19 units, or 304 bytes, so 10 rows count as 3040.
  return ((int64_t{width} * bitsPerPixel + 127) / 128) * 16 * height;
}

// The comparison is strict: free memory less the reserve must exceed the pixels. When less than
// the reserve is free the left side is negative and the answer is false. On paramErr the answer is
// left unwritten.
media::OSErr HasMemoryForPixelsWithFree(int32_t width, int32_t height, int32_t bitsPerPixel,
                                        int64_t freeBytes, bool* hasMemory) {
  if (width < 1 || height < 1 || bitsPerPixel <= 0 || !hasMemory) return media::paramErr;
  *hasMemory =
      freeBytes - kPixelMemoryReserve > PixelBytesForMemoryCheck(width, height, bitsPerPixel);
  return media::noErr;
}

media::OSErr HasMemoryForPixels(int32_t width, int32_t height, int32_t bitsPerPixel,
                                bool* hasMemory) {
  // Measures free memory at the moment of the call and sets nothing aside, so the answer is best
  // used at once.
  return Recorded(
      HasMemoryForPixelsWithFree(width, height, bitsPerPixel, LargestFreeBlock(), hasMemory));
}

// Finds the size by trial: builds an 8 x 8 world from the description and reads which format the
// media layer gave it, since that can differ from the depth the description names.
media::OSErr ProbePixelSizeOfDescription(media::ImageDescriptionHandle desc,
                                         int32_t* bitsPerPixel) {
  if (!desc || !bitsPerPixel) return Recorded(media::paramErr);
  media::GWorldPtr world = nullptr;
  if (media::OSErr err = NewGWorldForDescription(&world, desc, 8, 8, 0)) return Recorded(err);
  if (!world) return Recorded(media::memFullErr);
  const media::PixMap* pm = media::GetGWorldPixMap(world);
  // A pixel map with format 0 is described by its depth alone. The value is copied out here
  // because the map goes away with the world.
  const media::OSType format = pm->pixelFormat != 0 ? pm->pixelFormat : pm->pixelSize;
  const int32_t size = media::QTGetPixelSize(format);
  media::DisposeGWorld(world);
  if (size == 0) return Recorded(media::paramErr);
  *bitsPerPixel = size;
  return media::noErr;
}

media::OSErr MakeOffscreenForImporter(const media::Rect* rect, CImporter* importer,
                                      int32_t imageIndex, std::unique_ptr<zut_Offscreen>* out,
                                      uint32_t* kindFlags) {
  if (!importer || !out) return Recorded(media::paramErr);
  int32_t remembered = 0;
  // Read here so that an importer that cannot tell its index fails the call; the guard below would
  // pass over that silently and have nothing to put back.
  if (media::OSErr err = importer->GetImageIndex(&remembered)) return Recorded(err);
  ImporterIndexSaver restore(importer);
  if (media::OSErr err = importer->SetImageIndex(imageIndex)) return Recorded(err);
  media::Rect bounds;
  if (rect) {
    bounds = *rect;
  } else if (media::OSErr err = importer->GetNaturalBounds(&bounds)) {
    return Recorded(err);
  }
  // Widened before subtracting, since edges are 16-bit: -20000 to 20000 gives 40000, which is
  // refused below instead of wrapping. The side limit also makes the int16_t casts further down
  // lossless.
  const int32_t width = int32_t{bounds.right} - bounds.left;
  const int32_t height = int32_t{bounds.bottom} - bounds.top;
  if (width <= 0 || height <= 0 || width > kMaxImporterOffscreenSide ||
      height > kMaxImporterOffscreenSide)
    return Recorded(media::paramErr);
  media::ImageDescriptionHandle copy = nullptr;
  if (media::OSErr err = importer->CopyImageDescription(&copy)) return Recorded(err);
  OwnedImageDescription owner(copy);
  if (!copy) return Recorded(media::memFullErr);
  const media::OSType f = GetDescriptionPixelFormat(copy);
  // The fallback for a format not listed below: the image is drawn into 32-bit ARGB.
  media::OSType chosen = media::k32ARGBPixelFormat;
  int32_t bits = 32;
  if (f == 1 || f == 2 || f == 4 || f == 8 || f == 16 || f == 32 || f == 34 || f == 36 || f == 40 ||
      f == media::k16GrayPixelFormat) {
    chosen = f;
    bits = media::QTGetPixelSize(f);
  } else if (f == media::k24RGBPixelFormat) {
    chosen = f;
    // The probe builds a world, so its result is kept for later calls. A failed probe counts as 24
    // bits for this call and is not kept, so the next one tries again.
    bits = gProbed24BitSize;
    if (bits == 0) {
      int32_t probed = 0;
      if (ProbePixelSizeOfDescription(copy, &probed) == media::noErr) {
        gProbed24BitSize = probed;
        bits = probed;
      } else {
        bits = 24;
      }
    }
  }
  bool hasMemory = false;
  if (media::OSErr err = HasMemoryForPixels(width, height, bits, &hasMemory)) return Recorded(err);
  // Too little memory does not end the call. It becomes flag 1 for the builder, which makes the
  // final decision.
  const int32_t flag = hasMemory ? 0 : 1;
  std::unique_ptr<zut_Offscreen> offscreen;
  // 32-bit ARGB is built from the format alone, which also covers images whose format was replaced
  // by the fallback. The other formats are built from the image's own description.
  const media::OSErr err =
      chosen == media::k32ARGBPixelFormat
          ? NewZutOffscreen(&offscreen, media::k32ARGBPixelFormat, static_cast<int16_t>(width),
                            static_cast<int16_t>(height), flag)
          : NewZutOffscreenForDescription(&offscreen, copy, static_cast<int16_t>(width),
                                          static_cast<int16_t>(height), flag);
  // The caller's pointer and flags are written after this point, so a failure leaves both as they
  // were.
  if (err != media::noErr) return Recorded(err);
  if (kindFlags)
    *kindFlags = OffscreenKindFlags(copy->cType, chosen, offscreen->GetImageDescription());
  *out = std::move(offscreen);
  return media::noErr;
}

// ---------------------------------------------------------------------------------------------
// Pixel formats, colour tables, descriptions.

media::OSType GetDescriptionPixelFormat(media::ImageDescriptionHandle desc) {
  if (!desc) return 0;
  int32_t count = 0;
  media::OSType format = 0;
  // A colour space that cannot be read, or that reads as 0, is treated like a missing one and the
  // depth code answers instead.
  if (media::CountImageDescriptionExtensionType(desc, kColorSpaceExtensionType, &count) ==
          media::noErr &&
      count > 0 && GetDescriptionColorSpace(desc, &format) == media::noErr && format != 0)
    return format;
  return static_cast<media::OSType>(GetDescriptionDepth(desc));
}

media::OSType GetGWorldPixelFormat(media::GWorldPtr world) {
  if (!world) return 0;
  const media::PixMap* pm = media::GetGWorldPixMap(world);
  if (!pm) return 0;
  const media::OSType format = pm->pixelFormat != 0 ? pm->pixelFormat : pm->pixelSize;
  if ((format == 2 || format == 4 || format == 8) && pm->pmTable) {
    const media::ColorTable* t = pm->pmTable;
    // A table carrying the standard grey seed, 40 for 8 bits, is accepted without looking at its
    // entries.
    if (t->ctSeed == static_cast<int32_t>(format + 32)) return format + 32;
    for (size_t i = 0; i < t->ctTable.size(); ++i) {
      // Entry 0 is white and each step is 0x0101 darker: in an 8-bit table entry 1 is FEFE and
      // entry 255 is 0000. One entry off the ramp makes the world a plain indexed one.
      const uint32_t level = 0xFFFFu - static_cast<uint32_t>(i) * 0x0101u;
      const media::RGBColor& c = t->ctTable[i].rgb;
      if (c.red != level || c.green != level || c.blue != level) return format;
    }
    return format + 32;
  }
  return format;
}

// Overwrites the destination's contents in place, so whoever holds that table sees the new
// colours. Sizes must match because the destination is not resized.
media::OSErr CopyColorTableInto(media::CTabHandle source, media::CTabHandle destination) {
  if (!source || !destination || source->ctSize() != destination->ctSize())
    return Recorded(media::paramErr);
  destination->ctSeed = source->ctSeed;
  destination->ctFlags = source->ctFlags;
  destination->ctTable = source->ctTable;
  // A standard id names known colours and is kept. Any other seed is renewed, because colour
  // matching caches by seed and would go on using the old entries.
  const int32_t seed = destination->ctSeed;
  if (seed != 1 && seed != 2 && seed != 4 && seed != 8 && seed != 33 && seed != 34 && seed != 36 &&
      seed != 40)
    media::CTabChanged(destination);
  return media::noErr;
}

media::OSErr SetGWorldColorTable(media::GWorldPtr world, media::CTabHandle table) {
  media::PixMap* pm = world ? media::GetGWorldPixMap(world) : nullptr;
  // Worlds deeper than 8 bits hold colours directly, so a table would have no effect on their
  // pixels.
  if (!table || table->ctTable.empty() || !pm || !pm->pmTable || pm->pixelSize > 8)
    return Recorded(media::paramErr);
  return CopyColorTableInto(table, pm->pmTable);
}

media::OSErr NewImageDescriptionHandle(media::ImageDescriptionHandle* out,
                                       media::ImageDescriptionHandle templ,
                                       media::FourCC codecType) {
  if (!out || !templ) return Recorded(media::paramErr);
  *out = nullptr;
  media::ImageDescriptionHandle copy = nullptr;
  if (media::OSErr err = media::CopyImageDescription(templ, &copy)) return Recorded(err);
  copy->idSize = media::kImageDescriptionRecordSize;
  copy->cType = codecType;
  copy->vendor = media::MakeFourCC("appl");
  // On the codec quality scale these are normal and high.
  copy->temporalQuality = 0x200;
  copy->spatialQuality = 0x300;
  copy->frameCount = 1;
  *out = copy;
  return media::noErr;
}

int32_t ReadContainerLong(media::QTAtomContainer container) {
  int32_t value = 0;
  // A stored 0 and a missing atom give the same answer; a caller that must tell them apart has to
  // read the container itself.
  return media::ReadEffectLong(container, media::kEffectWhatAtomType, 1, &value) ? value : 0;
}

// The turn comes first, so the flips act on the axes of the turned picture, not of the source.
// Rotations other than 0, 90, 180 and 270, such as -90 or 360, are refused, and the first error
// skips the remaining steps.
media::OSErr ApplyOrientationToGWorld(media::GWorldPtr source, media::GWorldPtr destination,
                                      const FrameDisplayState& orientation) {
  if (!source || !destination) return Recorded(media::paramErr);
  media::OSErr err = media::noErr;
  switch (orientation.rotation) {
    case 0:
      if (source != destination) err = media::paramErr;
      break;
    case 90:
      err = source == destination ? media::paramErr : RotateGWorld90(destination, source);
      break;
    case 180:
      err = source != destination ? media::paramErr : RotateGWorld180(destination);
      break;
    case 270:
      // A quarter turn into the destination, then a half turn there in place: the top left corner
      // goes to the top right and from there to the bottom left, which is 270 degrees clockwise.
      err = source == destination ? media::paramErr : RotateGWorld90(destination, source);
      if (err == media::noErr) err = RotateGWorld180(destination);
      break;
    default:
      err = media::paramErr;
  }
  if (err == media::noErr && orientation.flipVertical) err = FlipGWorldVertical(destination);
  if (err == media::noErr && orientation.flipHorizontal) err = FlipGWorldHorizontal(destination);
  return Recorded(err);
}

media::OSErr GetDescriptionPixelRange(float* centre, float* width,
                                      media::ImageDescriptionHandle desc) {
  // Cleared first, so a caller that ignores the error finds 0 and 0 instead of stale values.
  if (centre) *centre = 0.0f;
  if (width) *width = 0.0f;
  if (!desc || !centre || !width) return Recorded(media::paramErr);
  media::Handle ext = nullptr;
  media::OSErr err = media::GetImageDescriptionExtension(desc, &ext, kPixelRangeExtension, 1);
  media::HandleOwner owner(ext);
  // A file without presets is common: that answer is not an error worth recording.
  if (err == media::codecExtensionNotFoundErr) return err;
  if (err != media::noErr) return Recorded(err);
  // Twelve bytes are the count and one pair. Checking the length first keeps the three reads below
  // inside the handle.
  if (!ext || media::GetHandleSize(ext) < 12) return Recorded(media::paramErr);
  const auto* p = reinterpret_cast<const uint8_t*>(*ext);
  auto be32 = [](const uint8_t* b) {
    return uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
  };
  // A count of 0 means no preset and gives the same answer as a missing extension.
  if (be32(p) == 0) return media::codecExtensionNotFoundErr;
  const uint32_t c = be32(p + 4);
  const uint32_t w = be32(p + 8);
  // Copies the bits, not the number: 0x42200000 becomes 40.0, where a cast would give about 1.1
  // billion.
  std::memcpy(centre, &c, 4);
  std::memcpy(width, &w, 4);
  return media::noErr;
}

// ---------------------------------------------------------------------------------------------
// Index guard, offscreen clones and depths, pixel data references.

ImporterIndexSaver::ImporterIndexSaver(CImporter* importer) {
  int32_t index = 0;
  // If the index cannot be read the guard stays empty and its destructor does nothing.
  if (importer && importer->GetImageIndex(&index) == media::noErr) {
    importer_ = importer;
    index_ = index;
  }
}

ImporterIndexSaver::~ImporterIndexSaver() {
  if (importer_ && index_ > 0) (void)importer_->SetImageIndex(index_);  // best effort: put back
}

media::OSErr CloneOffscreen(const COffscreen* offscreen, std::unique_ptr<zut_Offscreen>* out) {
  if (!offscreen || !out || !offscreen->GetGWorld() || !offscreen->GetPixMap())
    return Recorded(media::paramErr);
  media::ImageDescriptionHandle copy = nullptr;
  // Despite its name this call hands back an image description, which the clone is built from.
  const media::OSErr copied = offscreen->CopyColorTable(&copy);
  OwnedImageDescription owner(copy);
  if (copied != media::noErr || !copy) return Recorded(media::memFullErr);
  const media::Rect r = offscreen->GetGWorld()->portRect;
  // Sides are exchanged here: a source 512 wide and 300 high gives a clone 300 wide and 512 high.
  // Its pixels are not filled in; the rotation does that.
  const int16_t width = static_cast<int16_t>(r.bottom - r.top);
  const int16_t height = static_cast<int16_t>(r.right - r.left);
  bool hasMemory = false;
  // Returned as it is, because the check has already recorded its own error.
  if (media::OSErr err =
          HasMemoryForPixels(width, height, offscreen->GetPixMap()->pixelSize, &hasMemory))
    return err;
  std::unique_ptr<zut_Offscreen> clone;
  if (media::OSErr err =
          NewZutOffscreenForDescription(&clone, copy, width, height, hasMemory ? 0 : 1))
    return Recorded(err);
  if (!clone->GetGWorld()) return Recorded(media::memFullErr);
  *out = std::move(clone);
  return media::noErr;
}

media::OSType GetOffscreenPixelDepth(const COffscreen* offscreen) {
  if (!offscreen) return 0;
  media::ImageDescriptionHandle copy = nullptr;
  const media::OSErr err = offscreen->CopyColorTable(&copy);
  OwnedImageDescription owner(copy);
  if (err != media::noErr || !copy) return 0;
  media::OSType depth = static_cast<media::OSType>(GetDescriptionDepth(copy));
  // A description of depth 24 may stand for pixels stored in 24 or in 32 bits. Without a usable
  // colour space to settle it, the pixel map's real format decides.
  if (depth == 24) {
    int32_t count = 0;
    media::OSType space = 0;
    const bool hasSpace = media::CountImageDescriptionExtensionType(copy, kColorSpaceExtensionType,
                                                                    &count) == media::noErr &&
                          count > 0 && GetDescriptionColorSpace(copy, &space) == media::noErr &&
                          space != 0;
    const media::PixMap* pm = offscreen->GetPixMap();
    if (!hasSpace && pm) {
      const media::OSType format = pm->pixelFormat != 0 ? pm->pixelFormat : pm->pixelSize;
      if (media::QTGetPixelSize(format) == 32) depth = 32;
    }
  }
  return depth;
}

media::OSErr MakeImageDescriptionForGWorld(media::PixMapHandle pixMap, PixelDataReference* out) {
  if (!pixMap || !out) return Recorded(media::paramErr);
  media::ImageDescriptionHandle made = nullptr;
  if (media::OSErr err = media::MakeImageDescriptionForPixMap(pixMap, &made)) return Recorded(err);
  OwnedImageDescription desc(made);
  media::CTabHandle table = nullptr;
  // The table itself is not needed and is freed at once; the call fails here if the description
  // cannot supply one.
  if (media::OSErr err = media::GetImageDescriptionCTable(made, &table)) return Recorded(err);
  media::DisposeCTab(table);
  const int64_t stride = media::QTGetPixMapHandleRowBytes(pixMap);
  const int64_t height = int64_t{pixMap->bounds.bottom} - pixMap->bounds.top;
  // The size field has 32 bits, so a larger product is refused instead of being cut. On success
  // the description passes to the caller, while the pixel pointer stays valid no longer than the
  // pixel map.
  if (!pixMap->baseAddr || stride <= 0 || height <= 0 || stride * height > UINT32_MAX)
    return Recorded(media::paramErr);
  *out = PixelDataReference{media::MakeFourCC("PTR "), pixMap->baseAddr,
                            static_cast<uint32_t>(stride * height), desc.release()};
  return media::noErr;
}

media::OSErr MakeFrameOffscreen(int32_t frame, dk_SequenceBase* sequence,
                                std::unique_ptr<zut_Offscreen>* out, float maskShift[2]) {
  // No mask to show is not an error: the call answers noErr and leaves the output untouched, so
  // callers must test the offscreen and not the error code. The same holds for the checks on
  // subtraction and contrast range below, whose two ends are included.
  if (!sequence || !out || frame < 1 || frame > sequence->GetFrameCount()) return media::noErr;
  const SequenceViewState* state = sequence->GetViewState();
  if (!state || !state->subtractionOn || frame < state->contrastFirst ||
      frame > state->contrastLast)
    return media::noErr;
  // The mask is reached through its own frame record, so its importer and its index there may
  // differ from those of the frame being shown.
  const dk_FrameInfo* mask = sequence->GetFrameInfo(state->maskFrame);
  auto* source = mask ? dynamic_cast<zut_ImageSource*>(mask->imageSource) : nullptr;
  CImporter* importer = source ? source->GetImporter() : nullptr;
  if (!importer) return Recorded(media::paramErr);
  // Set up before the index changes, because the importer belongs to the source and others may
  // rely on its selection.
  ImporterIndexSaver saver(importer);
  if (media::OSErr err = importer->SetImageIndex(mask->frameNumber)) return Recorded(err);
  std::unique_ptr<zut_Offscreen> offscreen;
  if (media::OSErr err = MakeDicomOffscreen(importer, &offscreen)) return Recorded(err);
  // The shift is written once the mask exists, so a caller never gets a shift without an
  // offscreen.
  if (maskShift) {
    maskShift[0] = state->maskShift[0];
    maskShift[1] = state->maskShift[1];
  }
  *out = std::move(offscreen);
  return media::noErr;
}

// The bytes go into a handle, the handle into a data reference, and the reference to a graphics
// importer that draws the world. Each failure gives the same empty result.
OwnedGWorld LoadBitmapResource(int16_t id) {
  std::string bytes;
  if (media::GetResourceBytes(media::MakeFourCC("BMP "), id, bytes) != media::noErr) return {};
  media::Handle data = nullptr;
  if (media::PtrToHand(bytes.data(), &data, static_cast<media::Size>(bytes.size())) !=
      media::noErr) {
    return {};
  }
  // The importer reads from this handle, so it must outlive it. Owners are destroyed after the
  // importer is closed at the end.
  media::HandleOwner dataOwner(data);
  media::Handle ref = nullptr;
  if (media::NewHandleDataRef(data, &ref) != media::noErr) return {};
  media::HandleOwner refOwner(ref);
  media::ComponentInstance gi = nullptr;
  if (media::GetGraphicsImporterForDataRef(ref, media::HandleDataHandlerSubType, &gi) !=
      media::noErr) {
    return {};
  }
  OwnedGWorld result;
  media::Rect bounds;
  // From here on failures fall through instead of returning, so that the importer is closed on
  // each path.
  if (media::GraphicsImportGetNaturalBounds(gi, &bounds) == media::noErr &&
      !media::EmptyRect(&bounds)) {
    media::GWorldPtr world = nullptr;
    if (media::NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) == media::noErr) {
      // Owned before drawing, so a world whose drawing failed is released and not returned half
      // filled.
      OwnedGWorld owned(world);
      if (media::GraphicsImportSetGWorld(gi, world, nullptr) == media::noErr &&
          media::GraphicsImportDraw(gi) == media::noErr) {
        result = std::move(owned);
      }
    }
  }
  (void)media::CloseComponent(gi);  // closed even on error
  return result;
}

void DrawThumbnailBadge(media::GWorldPtr world) {
  // Kept for the life of the process once loaded.
  static OwnedGWorld badge;
  if (!badge) badge = LoadBitmapResource(res::ThumbnailBadge);
  if (!badge || !world) return;
  media::Rect from;
  media::GetPortBounds(badge.get(), &from);
  const int16_t height = static_cast<int16_t>(media::RectHeight(from));
  const int16_t width = static_cast<int16_t>(media::RectWidth(from));
  if (height <= 0 || width <= 0) return;
  constexpr int16_t kInset = 6;
  // Rect fields run top, left, bottom, right: a 16 x 16 badge lands on {6, 6, 22, 22}.
  const media::Rect to{kInset, kInset, static_cast<int16_t>(kInset + height),
                       static_cast<int16_t>(kInset + width)};
  media::GWorldSaver saver(world);
  media::RGBColor fore, back;
  media::GetForeColor(&fore);
  media::GetBackColor(&back);
  // CopyBits tints the copy with the port's colours; black on white leaves the badge's own colours
  // unchanged.
  media::ForeColor(media::blackColor);
  media::BackColor(media::whiteColor);
  // A badge that does not fit is cut by the world's edges.
  (void)media::CopyBits(media::GetGWorldPixMap(badge.get()), media::GetGWorldPixMap(world), &from,
                        &to, media::srcCopy, nullptr);
  // Put back while the saver is still in scope, so the colours return to the port they were read
  // from.
  media::RGBForeColor(&fore);
  media::RGBBackColor(&back);
}
