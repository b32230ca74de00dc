#pragma once
// The importer object that image sources use: files of single-image importers (Photoshop,
// FlashPix, JPEG) always count as one image. Beside it, the opening of importers for files and
// the helpers that decode a DICOM frame into an offscreen.

#include <cstdint>
#include <memory>

#include "imaging/CImporter.h"
#include "imaging/zut_Offscreen.h"
#include "media/Files.h"

class CImporterPlus : public CImporter {
 public:
  [[nodiscard]] media::OSErr GetImageCount(int32_t* count) override;
  [[nodiscard]] media::OSErr SetImageIndex(int32_t index) override;
  [[nodiscard]] media::OSErr GetImageIndex(int32_t* index) override;

  bool IsPhotoshop();
  bool IsFlashPixOrJpeg();
  // 1 when the file holds at least one image, else 0.
  int32_t GetSingleImageIndex();

 private:
  bool IsSingleImage() { return IsPhotoshop() || IsFlashPixOrJpeg(); }
};

class CImporterPlusFactory : public CImporterFactory {
 public:
  std::unique_ptr<CImporter> MakeImporter() override;
};

// Installs a CImporterPlusFactory as the process-wide factory when none is installed.
void EnsureImporterPlusFactory();

// Open modes.
constexpr int32_t kOpenMediaLayerImporter = 0;  // the media layer's choice for the file
constexpr int32_t kOpenDicomImporter = 1;       // the viewer's DICOM importer

// Opens a graphics importer instance for the file and lists it as open.
[[nodiscard]] media::OSErr OpenGraphicsImporterForFile(int32_t mode, const media::FSSpec* file,
                                                       media::ComponentInstance* out);
// A new importer object from the factory, listed as open, with its instance opened as above.
// On a failed open the object stays in *out (and listed); the caller deletes it.
[[nodiscard]] media::OSErr MakeImporterForFile(std::unique_ptr<CImporter>* out,
                                               const media::FSSpec* file, int32_t mode);

bool IsDicomImporter(CImporter* importer);

// Width, height, depth code and pixel format of the current image (all 0 first).
[[nodiscard]] media::OSErr GetImporterImageFormat(CImporter* importer, int16_t* width,
                                                  int16_t* height, int16_t* depth,
                                                  media::OSType* format);

enum zut_PixelClass : int32_t {
  kPixelClassUnknown = 0,
  kPixelClassBlackAndWhite = 1,
  kPixelClassColour = 2,
  kPixelClassGrey = 3,
};
[[nodiscard]] media::OSErr GetImporterPixelClass(CImporter* importer, int16_t* width,
                                                 int16_t* height, int32_t* pixelClass,
                                                 int32_t* bitsPerPixel);

// The current DICOM frame decoded into a new offscreen (8-bit or 16-bit grey frames only).
// Not a DICOM importer: noErr and no offscreen. With `valueShift`, also the value the decoder
// subtracted from the frame's rescaled values to deliver them unsigned (the delivered values
// plus it are the frame's values); 0 when it shifted nothing or complemented the values.
[[nodiscard]] media::OSErr MakeDicomOffscreen(CImporter* importer,
                                              std::unique_ptr<zut_Offscreen>* out,
                                              int32_t* valueShift = nullptr);
// MakeDicomOffscreen's decoding straight into pixels the caller owns, rows `rowBytes` apart, as
// many as the frame has and as long as its offscreen's would be; paramErr when the frame is not
// of that size and pixel format, or not of the DICOM importer.
[[nodiscard]] media::OSErr DecodeDicomFrameInto(CImporter* importer, uint8_t* pixels,
                                                int64_t rowBytes, int16_t width, int16_t height,
                                                media::OSType format);
// The same checks, and an empty offscreen of the given size.
[[nodiscard]] media::OSErr MakeDicomOffscreenSized(CImporter* importer,
                                                   std::unique_ptr<zut_Offscreen>* out,
                                                   int16_t width, int16_t height);
// Decodes the importer's current frame through the decompressor, with mask subtraction when a
// mask world is given.
// A mask of real values (its value map known) has its map told to the decompressor.
[[nodiscard]] media::OSErr DecodeFrameWithDecompressor(media::ComponentInstance decompressor,
                                                       CImporter* importer, COffscreen* offscreen,
                                                       media::ImageDescriptionHandle desc,
                                                       const zut_Offscreen* mask,
                                                       const int32_t* maskShift);
