#pragma once
// Free operations joining the offscreens, pixel-world builders, transforms and importers to
// the media layer: offscreens sized for an importer's image after a memory check, pixel
// formats of descriptions and worlds, colour tables, orientation applied to pixels, frames of
// a DICOM file as movie samples, and the description extensions through which the DICOM
// components pass window settings and value ranges.

#include <cstdint>
#include <memory>

#include "dicom_model/dk_FrameDisplayState.h"
#include "dicom_model/dk_SequenceBase.h"
#include "imaging/CImporter.h"
#include "imaging/zut_Offscreen.h"
#include "media/AtomContainer.h"
#include "media/GWorld.h"
#include "media/ImageDescription.h"
#include "media/Movies.h"

// Kind flags of an offscreen made for an importer image.
enum : uint32_t {
  kOffscreenKindDicom = 1,
  kOffscreenKindGrey = 2,
  kOffscreenKindGrey16 = 4,
  kOffscreenKindIndexed = 8,
};
constexpr int32_t kMaxImporterOffscreenSide = 32000;
constexpr int64_t kPixelMemoryReserve = 0x100000;

// A new offscreen for image `imageIndex` of the importer, over `rect` or the image's natural
// bounds, after checking that memory holds its pixels. The importer's image index is put back.
[[nodiscard]] media::OSErr MakeOffscreenForImporter(const media::Rect* rect, CImporter* importer,
                                                    int32_t imageIndex,
                                                    std::unique_ptr<zut_Offscreen>* out,
                                                    uint32_t* kindFlags);
// The kind flags for an image of codec `codecType`, drawn into an offscreen of the chosen
// format whose own format code is `offscreenFormatCode`.
uint32_t OffscreenKindFlags(media::FourCC codecType, media::OSType chosenFormat,
                            media::OSType offscreenFormatCode);
// Bytes the memory check counts for an image: rows rounded up to whole 16-byte units.
int64_t PixelBytesForMemoryCheck(int32_t width, int32_t height, int32_t bitsPerPixel);
// Whether memory holds the pixels with 1 MiB kept in reserve.
[[nodiscard]] media::OSErr HasMemoryForPixels(int32_t width, int32_t height, int32_t bitsPerPixel,
                                              bool* hasMemory);
// The same against a given free-memory figure.
[[nodiscard]] media::OSErr HasMemoryForPixelsWithFree(int32_t width, int32_t height,
                                                      int32_t bitsPerPixel, int64_t freeBytes,
                                                      bool* hasMemory);
[[nodiscard]] media::OSErr ProbePixelSizeOfDescription(media::ImageDescriptionHandle desc,
                                                       int32_t* bitsPerPixel);

// Puts the importer's image index back at the end of a scope (when it was above 0).
class ImporterIndexSaver {
 public:
  explicit ImporterIndexSaver(CImporter* importer);
  ~ImporterIndexSaver();
  ImporterIndexSaver(const ImporterIndexSaver&) = delete;
  ImporterIndexSaver& operator=(const ImporterIndexSaver&) = delete;

 private:
  CImporter* importer_ = nullptr;
  int32_t index_ = 0;
};

// A new offscreen that can take a quarter turn of the given one: its description, with width
// and height exchanged.
[[nodiscard]] media::OSErr CloneOffscreen(const COffscreen* offscreen,
                                          std::unique_ptr<zut_Offscreen>* out);
// The depth code of the offscreen's source description; 24 reads as 32 when the pixels hold
// 32 bits and no colour space says otherwise. 0 when it cannot be told.
media::OSType GetOffscreenPixelDepth(const COffscreen* offscreen);

// The pixels of a pixel map as a pointer data reference with their description.
struct PixelDataReference {
  media::FourCC kind = 0;     // 'PTR '
  media::Ptr data = nullptr;  // the pixel map's, not owned
  uint32_t dataSize = 0;
  media::ImageDescriptionHandle description = nullptr;  // the caller's
};
[[nodiscard]] media::OSErr MakeImageDescriptionForGWorld(media::PixMapHandle pixMap,
                                                         PixelDataReference* out);

// The program's bitmap resource `id` ('BMP ') drawn into a new 32-bit world of its size; empty
// when it is missing or cannot be read.
OwnedGWorld LoadBitmapResource(int16_t id);

// The thumbnail badge (bitmap 2001, 16 x 16) copied onto (6, 6) of a thumbnail world. The
// badge is loaded on first use and kept; without it nothing is drawn (and it is looked for
// again the next time).
void DrawThumbnailBadge(media::GWorldPtr world);

// The description's first non-zero 'cspc' format, else its depth code; 0 without one.
media::OSType GetDescriptionPixelFormat(media::ImageDescriptionHandle desc);
// The world's pixel format (its pixel size when the format is 0); indexed worlds of 2, 4 and
// 8 bits whose table is the standard grey ramp answer the grey format.
media::OSType GetGWorldPixelFormat(media::GWorldPtr world);
// Copies the source table's bytes over the destination's (same size field, else -50); a seed
// that is not a standard table id marks the destination changed.
[[nodiscard]] media::OSErr CopyColorTableInto(media::CTabHandle source,
                                              media::CTabHandle destination);
[[nodiscard]] media::OSErr SetGWorldColorTable(media::GWorldPtr world, media::CTabHandle table);
// A new description: the template's bytes with size 86, the codec type, vendor 'appl',
// temporal quality 0x200, spatial quality 0x300 and frame count 1.
[[nodiscard]] media::OSErr NewImageDescriptionHandle(media::ImageDescriptionHandle* out,
                                                     media::ImageDescriptionHandle templ,
                                                     media::FourCC codecType);
// The big-endian value of the container's top-level 'what' atom of id 1; 0 without one.
int32_t ReadContainerLong(media::QTAtomContainer container);
// Turns (clockwise) then flips the pixels as the display state shows them. 0 and 180 work in
// place (source = destination); 90 and 270 need a second world of transposed size.
[[nodiscard]] media::OSErr ApplyOrientationToGWorld(media::GWorldPtr source,
                                                    media::GWorldPtr destination,
                                                    const FrameDisplayState& orientation);

// The subtraction mask of frame `frame` (from 1) of the sequence: when subtraction is on and
// the frame lies in the contrast range, the view state's mask frame decoded into a new
// offscreen, and the mask shift when asked. Otherwise nothing is made and the answer is 0.
[[nodiscard]] media::OSErr MakeFrameOffscreen(int32_t frame, dk_SequenceBase* sequence,
                                              std::unique_ptr<zut_Offscreen>* out,
                                              float maskShift[2]);

// The first window preset the DICOM importer put in the description ('DVPA': a count, then
// {centre, width} pairs of big-endian floats), as {centre, width}: -8971 when there is none,
// -50 for a malformed one.
[[nodiscard]] media::OSErr GetDescriptionPixelRange(float* centre, float* width,
                                                    media::ImageDescriptionHandle desc);

// The window a sample is drawn with: {centre, width} as the decompressor reads them, big-endian.
struct zut_WindowRecord {
  uint8_t bytes[8];
};

// 'DHNT' (the hint 163), 'DVOI' (the window record) and 'DVCL' (a signed value), each replacing
// an extension of its type.
[[nodiscard]] media::OSErr SetDescriptionHintExtension(media::ImageDescriptionHandle desc);
[[nodiscard]] media::OSErr SetDescriptionVoiExtension(media::ImageDescriptionHandle desc,
                                                      const zut_WindowRecord& window);
[[nodiscard]] media::OSErr SetDescriptionClutExtension(media::ImageDescriptionHandle desc,
                                                       int32_t value);

// Adds image `imageIndex` of the DICOM importer's file to the media as one sample of `duration`
// (in the media's time scale) referring to the data in data reference `dataRefIndex`. The new
// image stays selected.
[[nodiscard]] media::OSErr AddImporterFrameReference(int32_t imageIndex, CImporter* importer,
                                                     media::Media media, int16_t dataRefIndex,
                                                     media::TimeValue duration,
                                                     const zut_WindowRecord* window,
                                                     media::FourCC codecType);
