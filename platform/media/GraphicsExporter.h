#pragma once
// Graphics exporters ('grex'): components that write an image (from a graphics importer, a
// pixel world, a pixel map or a picture) in one file format to a file, a handle or any data
// reference, at an offset. The PNG, JPEG, BMP and TIFF exporters write through Qt's image
// writers; the PICT exporter writes a picture file (512 zero bytes, then the picture).
// 'grex'/'base' keeps the same input and output state but has no format of its own: its export
// answers codecUnimpErr.
//
// Settings travel as an atom container with one 'sptl' atom (id 1): codec type (4 bytes),
// depth (2 bytes) and spatial quality (4 bytes), all big-endian.

#include <cstdint>

#include "media/AtomContainer.h"
#include "media/Components.h"
#include "media/Files.h"
#include "media/GWorld.h"
#include "media/ImageCodec.h"
#include "media/Picture.h"

namespace media {

using GraphicsExportComponent = ComponentInstance;

constexpr FourCC GraphicsExporterComponentType = MakeFourCC("grex");
constexpr FourCC kSpatialSettingsAtomType = MakeFourCC("sptl");

enum : int16_t {
  kGraphicsExportDoExportSelect = 0x0001,
  kGraphicsExportGetDefaultFileTypeAndCreatorSelect = 0x0007,
  kGraphicsExportGetDefaultFileNameExtensionSelect = 0x0008,
  kGraphicsExportGetMIMETypeListSelect = 0x0009,
  kGraphicsExportSetSettingsFromAtomContainerSelect = 0x000C,
  kGraphicsExportGetSettingsAsAtomContainerSelect = 0x000D,
  kGraphicsExportSetCompressionQualitySelect = 0x001D,
  kGraphicsExportGetCompressionQualitySelect = 0x001E,
  kGraphicsExportSetDepthSelect = 0x0021,
  kGraphicsExportGetDepthSelect = 0x0022,
  kGraphicsExportSetInputGraphicsImporterSelect = 0x0031,
  kGraphicsExportGetInputGraphicsImporterSelect = 0x0032,
  kGraphicsExportSetInputPictureSelect = 0x0033,
  kGraphicsExportGetInputPictureSelect = 0x0034,
  kGraphicsExportSetInputGWorldSelect = 0x0035,
  kGraphicsExportGetInputGWorldSelect = 0x0036,
  kGraphicsExportSetInputPixmapSelect = 0x0037,
  kGraphicsExportGetInputPixmapSelect = 0x0038,
  kGraphicsExportGetInputImageDimensionsSelect = 0x003F,
  kGraphicsExportSetOutputDataReferenceSelect = 0x0042,
  kGraphicsExportGetOutputDataReferenceSelect = 0x0043,
  kGraphicsExportSetOutputFileSelect = 0x0044,
  kGraphicsExportGetOutputFileSelect = 0x0045,
  kGraphicsExportSetOutputHandleSelect = 0x0046,
  kGraphicsExportGetOutputHandleSelect = 0x0047,
  kGraphicsExportSetOutputOffsetAndMaxSizeSelect = 0x0048,
  kGraphicsExportGetOutputOffsetAndMaxSizeSelect = 0x0049,
};

[[nodiscard]] ComponentResult GraphicsExporterEntry(const ComponentParameters& params,
                                                    void* storage);

// Client calls.
// Writes the input; *actualSizeWritten (may be null) gets the bytes written.
[[nodiscard]] ComponentResult GraphicsExportDoExport(ComponentInstance ci,
                                                     int64_t* actualSizeWritten);
[[nodiscard]] ComponentResult GraphicsExportGetDefaultFileTypeAndCreator(ComponentInstance ci,
                                                                         OSType* fileType,
                                                                         OSType* creator);
// The usual file name extension as a four-character code padded with spaces ('png ').
[[nodiscard]] ComponentResult GraphicsExportGetDefaultFileNameExtension(ComponentInstance ci,
                                                                        OSType* ext);
// A new atom container of 'mime', 'ext ' and 'desc' atoms; the caller disposes of it.
[[nodiscard]] ComponentResult GraphicsExportGetMIMETypeList(ComponentInstance ci,
                                                            QTAtomContainer* list);
[[nodiscard]] ComponentResult GraphicsExportSetSettingsFromAtomContainer(ComponentInstance ci,
                                                                         QTAtomContainer settings);
// A new container; the caller disposes of it.
[[nodiscard]] ComponentResult GraphicsExportGetSettingsAsAtomContainer(ComponentInstance ci,
                                                                       QTAtomContainer* settings);
[[nodiscard]] ComponentResult GraphicsExportSetCompressionQuality(ComponentInstance ci,
                                                                  CodecQ quality);
[[nodiscard]] ComponentResult GraphicsExportGetCompressionQuality(ComponentInstance ci,
                                                                  CodecQ* quality);
// 0: as the input; 8 or 40 writes grey, 24 or 32 colour.
[[nodiscard]] ComponentResult GraphicsExportSetDepth(ComponentInstance ci, int32_t depth);
[[nodiscard]] ComponentResult GraphicsExportGetDepth(ComponentInstance ci, int32_t* depth);
// Inputs (the last one set wins; none is owned by the exporter).
[[nodiscard]] ComponentResult GraphicsExportSetInputGraphicsImporter(ComponentInstance ci,
                                                                     ComponentInstance importer);
[[nodiscard]] ComponentResult GraphicsExportSetInputPicture(ComponentInstance ci,
                                                            PicHandle picture);
[[nodiscard]] ComponentResult GraphicsExportSetInputGWorld(ComponentInstance ci, GWorldPtr world);
[[nodiscard]] ComponentResult GraphicsExportSetInputPixmap(ComponentInstance ci,
                                                           PixMapHandle pixmap);
[[nodiscard]] ComponentResult GraphicsExportGetInputImageDimensions(ComponentInstance ci,
                                                                    Rect* dimensions);
// Outputs. A handle output names the caller's handle, which grows as needed.
[[nodiscard]] ComponentResult GraphicsExportSetOutputDataReference(ComponentInstance ci,
                                                                   Handle dataRef,
                                                                   FourCC dataRefType);
[[nodiscard]] ComponentResult GraphicsExportSetOutputFile(ComponentInstance ci, const FSSpec* file);
[[nodiscard]] ComponentResult GraphicsExportSetOutputHandle(ComponentInstance ci, Handle h);
// The output starts at `offset`; maxSize 0 is unlimited (else a larger image gives dskFulErr
// and nothing is written); truncate cuts the output after the image.
[[nodiscard]] ComponentResult GraphicsExportSetOutputOffsetAndMaxSize(ComponentInstance ci,
                                                                      int64_t offset,
                                                                      int64_t maxSize,
                                                                      bool truncate);
[[nodiscard]] ComponentResult GraphicsExportGetOutputOffsetAndMaxSize(ComponentInstance ci,
                                                                      int64_t* offset,
                                                                      int64_t* maxSize,
                                                                      bool* truncate);

}  // namespace media
