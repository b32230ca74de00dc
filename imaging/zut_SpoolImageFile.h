#pragma once
// One cached image in a file of its own: an 'idat' atom holding the pixel rows (each padded to
// whole 16-bit words), then an 'idsc' atom holding the 86-byte image description big-endian
// and, for an image with a colour table of its own, that table. It is the media layer's still
// image file format, so the file can be handed out as a data reference with an offset and size.

#include <cstdint>
#include <memory>

#include "media/ColorTable.h"
#include "media/Files.h"
#include "media/ImageDescription.h"
#include "media/PixMap.h"

constexpr media::FourCC kSpoolFileKind = media::MakeFourCC("qtif");
constexpr media::FourCC kSpoolDataAtom = media::MakeFourCC("idat");
constexpr media::FourCC kSpoolDescriptionAtom = media::MakeFourCC("idsc");
constexpr int64_t kSpoolDataOffset = 8;

struct SpoolAtomHeader {
  uint32_t size = 0;
  media::FourCC type = 0;
};

struct SpoolImageFile {
  media::FSSpec file;
  int16_t fileRef = 0;  // 0 while closed
  // The pixel rows in memory, while mapped: reads take them from here, the file open or not.
  std::unique_ptr<media::FileView> rowsView;
  media::FourCC kind = kSpoolFileKind;
  media::OSType pixelFormat = 0;
  std::unique_ptr<media::ImageDescription, void (*)(media::ImageDescriptionHandle)> description{
      nullptr, media::DisposeImageDescription};
  std::unique_ptr<media::ColorTable, media::ColorTableDeleter> colorTable;
  int32_t bitsPerPixel = 0;
  int64_t rowBytes = 0;
  int64_t dataOffset = kSpoolDataOffset;
  int64_t dataSize = 0;
  int64_t descriptionOffset = 0;
  int64_t descriptionSize = media::kImageDescriptionRecordSize;
  int64_t colorTableOffset = 0;
  int64_t colorTableSize = 0;

  int32_t Width() const { return description ? description->width : 0; }
  int32_t Height() const { return description ? description->height : 0; }
};

// Row bytes of the file for a width: whole 16-bit words; -1 when too large.
int64_t SpoolRowBytes(int32_t width, int32_t bitsPerPixel);

// Creates the file (which must not exist), writes its atoms and hands out the record with the
// file open. On failure nothing is left: no record, no file.
[[nodiscard]] media::OSErr CreateSpoolImageFile(std::unique_ptr<SpoolImageFile>* out,
                                                const media::FSSpec& file,
                                                media::OSType pixelFormat, int32_t width,
                                                int32_t height, media::CTabHandle colorTable);
[[nodiscard]] media::OSErr OpenSpoolImageFile(SpoolImageFile* spool);
// Maps the pixel rows of an open file into memory (see rowsView); UnmapSpoolRows lets them go.
[[nodiscard]] media::OSErr MapSpoolRows(SpoolImageFile* spool);
void UnmapSpoolRows(SpoolImageFile* spool);
[[nodiscard]] media::OSErr CloseSpoolImageFile(SpoolImageFile* spool);
// Closes the file, unmaps its rows and drops description and table; the file itself stays.
[[nodiscard]] media::OSErr DisposeSpoolImageFile(SpoolImageFile* spool);
[[nodiscard]] media::OSErr CopySpoolDescription(media::ImageDescriptionHandle* out,
                                                const SpoolImageFile* spool);
[[nodiscard]] media::OSErr SetSpoolColorTable(SpoolImageFile* spool, media::CTabHandle table);
[[nodiscard]] media::OSErr SetSpoolFileLength(SpoolImageFile* spool);
[[nodiscard]] media::OSErr WriteAtomHeaderAt(int16_t fileRef, const SpoolAtomHeader* header,
                                             int64_t position);
[[nodiscard]] media::OSErr WriteSpoolDescriptionAtom(SpoolImageFile* spool);

// Rows of `rect` (image coordinates) between memory (`rowBytes` apart) and the file. A staging
// buffer larger than one file row moves a whole image in chunks of rows; without one (or for
// part of the image) rows move one at a time.
[[nodiscard]] media::OSErr WriteSpoolRows(SpoolImageFile* spool, const media::Rect* rect,
                                          const void* source, int64_t rowBytes, uint8_t* staging,
                                          int64_t stagingSize);
[[nodiscard]] media::OSErr ReadSpoolRows(SpoolImageFile* spool, const media::Rect* rect,
                                         void* destination, int64_t rowBytes, uint8_t* staging,
                                         int64_t stagingSize);
[[nodiscard]] media::OSErr WriteSpoolRowsByRow(SpoolImageFile* spool, const media::Rect& rect,
                                               const void* source, int64_t rowBytes);
[[nodiscard]] media::OSErr ReadSpoolRowsByRow(SpoolImageFile* spool, const media::Rect& rect,
                                              void* destination, int64_t rowBytes);
