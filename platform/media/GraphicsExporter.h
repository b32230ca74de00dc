#pragma once
// Graphics exporters ('grex'): components that write an image (from a graphics importer, a
// pixel world, a pixel map, pixels described by an image description, or a picture) in one file
// format to a file, a handle or any data reference, at an offset. PNG, JPEG, TIFF, BMP and
// JPEG 2000 ('jp2 ', named "JP2") are written by their libraries (ImageFileEncoders.h): grey
// sources stay grey, 16-bit grey keeps its depth where the format allows it, the resolution and
// the '\xA9inf' text of the metadata go where the format keeps them. A file output is replaced
// only once the new file is complete. The PICT exporter writes a picture file (512 zero bytes,
// then the picture).
// 'grex'/'base' keeps the same input and output state but has no format of its own: its export
// answers codecUnimpErr.
//
// Settings travel as an atom container with one 'sptl' atom (id 1): codec type (4 bytes),
// depth (2 bytes) and spatial quality (4 bytes), one 'reso' atom (id 1): horizontal and
// vertical resolution (16.16, 4 bytes each), and the formats' own choices, each a 4-byte atom
// (id 1) that every format keeps and passes on: 'prog' JPEG progressive (0, 1), 'zlvl' PNG
// compression level (0..9), 'ilac' PNG interlaced (0, 1), 'tcmp' TIFF compression (the
// Compression tag: 1 none, 5 LZW, 8 Deflate, 32773 PackBits); all big-endian. JPEG quality is
// libjpeg's JpegQualityOf(spatial quality). As text they read one line per setting that matters
// to the format ("Depth: ...\rQuality: ...\rResolution: ... dpi\r"), in the interface language.
// The request-settings call (0x000B) runs the format's own dialog (ExportSettingsDialogs.h)
// once the program has given the layer its dialog kit; PICT has none.

#include <cstdint>

#include "media/AtomContainer.h"
#include "media/Components.h"
#include "media/Files.h"
#include "media/GWorld.h"
#include "media/ImageCodec.h"
#include "media/ImageDescription.h"
#include "media/Picture.h"
#include "media/UserData.h"

namespace media {

using GraphicsExportComponent = ComponentInstance;

constexpr FourCC GraphicsExporterComponentType = MakeFourCC("grex");
constexpr FourCC kSpatialSettingsAtomType = MakeFourCC("sptl");
constexpr FourCC kResolutionSettingsAtomType = MakeFourCC("reso");
constexpr FourCC kJpegProgressiveAtomType = MakeFourCC("prog");
constexpr FourCC kPngLevelAtomType = MakeFourCC("zlvl");
constexpr FourCC kPngInterlaceAtomType = MakeFourCC("ilac");
constexpr FourCC kTiffCompressionAtomType = MakeFourCC("tcmp");

enum : int16_t {
  kGraphicsExportDoExportSelect = 0x0001,
  kGraphicsExportCanTranscodeSelect = 0x0002,
  kGraphicsExportDoTranscodeSelect = 0x0003,
  kGraphicsExportGetDefaultFileTypeAndCreatorSelect = 0x0007,
  kGraphicsExportGetDefaultFileNameExtensionSelect = 0x0008,
  kGraphicsExportGetMIMETypeListSelect = 0x0009,
  kGraphicsExportRequestSettingsSelect = 0x000B,
  kGraphicsExportSetSettingsFromAtomContainerSelect = 0x000C,
  kGraphicsExportGetSettingsAsAtomContainerSelect = 0x000D,
  kGraphicsExportGetSettingsAsTextSelect = 0x000E,
  kGraphicsExportSetMetaDataSelect = 0x0013,
  kGraphicsExportGetMetaDataSelect = 0x0014,
  kGraphicsExportSetCompressionQualitySelect = 0x0019,
  kGraphicsExportGetCompressionQualitySelect = 0x001A,
  kGraphicsExportSetResolutionSelect = 0x001B,
  kGraphicsExportGetResolutionSelect = 0x001C,
  kGraphicsExportSetDepthSelect = 0x001D,
  kGraphicsExportGetDepthSelect = 0x001E,
  kGraphicsExportSetInputDataReferenceSelect = 0x0025,
  kGraphicsExportGetInputDataReferenceSelect = 0x0026,
  kGraphicsExportSetInputFileSelect = 0x0027,
  kGraphicsExportGetInputFileSelect = 0x0028,
  kGraphicsExportSetInputHandleSelect = 0x0029,
  kGraphicsExportGetInputHandleSelect = 0x002A,
  kGraphicsExportSetInputPtrSelect = 0x002B,
  kGraphicsExportGetInputPtrSelect = 0x002C,
  kGraphicsExportSetInputGraphicsImporterSelect = 0x002D,
  kGraphicsExportGetInputGraphicsImporterSelect = 0x002E,
  kGraphicsExportSetInputPictureSelect = 0x002F,
  kGraphicsExportGetInputPictureSelect = 0x0030,
  kGraphicsExportSetInputGWorldSelect = 0x0031,
  kGraphicsExportGetInputGWorldSelect = 0x0032,
  kGraphicsExportSetInputPixmapSelect = 0x0033,
  kGraphicsExportGetInputPixmapSelect = 0x0034,
  kGraphicsExportMayExporterReadInputDataSelect = 0x0037,
  kGraphicsExportGetInputDataSizeSelect = 0x0038,
  kGraphicsExportReadInputDataSelect = 0x0039,
  kGraphicsExportGetInputImageDimensionsSelect = 0x003B,
  kGraphicsExportSetOutputDataReferenceSelect = 0x003E,
  kGraphicsExportGetOutputDataReferenceSelect = 0x003F,
  kGraphicsExportSetOutputFileSelect = 0x0040,
  kGraphicsExportGetOutputFileSelect = 0x0041,
  kGraphicsExportSetOutputHandleSelect = 0x0042,
  kGraphicsExportGetOutputHandleSelect = 0x0043,
  kGraphicsExportSetOutputOffsetAndMaxSizeSelect = 0x0044,
  kGraphicsExportGetOutputOffsetAndMaxSizeSelect = 0x0045,
  kGraphicsExportSetOutputFileTypeAndCreatorSelect = 0x0046,
  kGraphicsExportGetOutputFileTypeAndCreatorSelect = 0x0047,
};

[[nodiscard]] ComponentResult GraphicsExporterEntry(const ComponentParameters& params,
                                                    void* storage);

// Client calls.
// Writes the input; *actualSizeWritten (may be null) gets the bytes written. An input given as
// data (a data reference, a file or a handle) is written by the exporter's target when the
// target can transcode it (requests 0x0002 and 0x0003); the base itself encodes no data.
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
// The format's settings dialog: noErr when accepted, userCanceledErr when cancelled.
[[nodiscard]] ComponentResult GraphicsExportRequestSettings(ComponentInstance ci);
// A new handle with the settings as text (lines end with a carriage return); the caller
// disposes of it.
[[nodiscard]] ComponentResult GraphicsExportGetSettingsAsText(ComponentInstance ci, Handle* text);
// Keeps a copy of the first '\xA9inf' text of the user data (none: no comment is written).
[[nodiscard]] ComponentResult GraphicsExportSetMetaData(ComponentInstance ci, UserData userData);
// Resolution in dots per inch, 16.16; 72 by default. Zero or less is refused with paramErr.
[[nodiscard]] ComponentResult GraphicsExportSetResolution(ComponentInstance ci, Fixed horizontal,
                                                          Fixed vertical);
[[nodiscard]] ComponentResult GraphicsExportGetResolution(ComponentInstance ci, Fixed* horizontal,
                                                          Fixed* vertical);
[[nodiscard]] ComponentResult GraphicsExportSetCompressionQuality(ComponentInstance ci,
                                                                  CodecQ quality);
[[nodiscard]] ComponentResult GraphicsExportGetCompressionQuality(ComponentInstance ci,
                                                                  CodecQ* quality);
// 0: as the input; 8 or 40 writes grey, 24 or 32 colour.
[[nodiscard]] ComponentResult GraphicsExportSetDepth(ComponentInstance ci, int32_t depth);
[[nodiscard]] ComponentResult GraphicsExportGetDepth(ComponentInstance ci, int32_t* depth);
// Inputs (the last one set wins; none is owned by the exporter).
// Pixels the caller keeps alive, described by an uncompressed image description: codec type
// 'raw ' with a depth of pixel maps (1..32, 33..40 grey) or 'b16g' (16-bit grey); width and
// height; rows of size / height bytes. paramErr when the size cannot hold the rows.
[[nodiscard]] ComponentResult GraphicsExportSetInputPtr(ComponentInstance ci, Ptr pixels,
                                                        int64_t size,
                                                        ImageDescriptionHandle description);
[[nodiscard]] ComponentResult GraphicsExportSetInputGraphicsImporter(ComponentInstance ci,
                                                                     ComponentInstance importer);
[[nodiscard]] ComponentResult GraphicsExportSetInputPicture(ComponentInstance ci,
                                                            PicHandle picture);
[[nodiscard]] ComponentResult GraphicsExportSetInputGWorld(ComponentInstance ci, GWorldPtr world);
[[nodiscard]] ComponentResult GraphicsExportSetInputPixmap(ComponentInstance ci,
                                                           PixMapHandle pixmap);
// Inputs given as data in the exporter's own format, described by `description` (may be null;
// the exporter keeps no copy of it). The reference, file or handle is the caller's; a reference
// is copied.
[[nodiscard]] ComponentResult GraphicsExportSetInputDataReference(
    ComponentInstance ci, Handle dataRef, FourCC dataRefType, ImageDescriptionHandle description);
// A new copy of the input reference (the caller disposes of it); dataNoDataRef when the input is
// not given as data. A file or handle input is answered as its reference.
[[nodiscard]] ComponentResult GraphicsExportGetInputDataReference(ComponentInstance ci,
                                                                  Handle* dataRef,
                                                                  FourCC* dataRefType);
[[nodiscard]] ComponentResult GraphicsExportSetInputFile(ComponentInstance ci, const FSSpec* file,
                                                         ImageDescriptionHandle description);
// paramErr when the input is not a file.
[[nodiscard]] ComponentResult GraphicsExportGetInputFile(ComponentInstance ci, FSSpec* file);
[[nodiscard]] ComponentResult GraphicsExportSetInputHandle(ComponentInstance ci, Handle h,
                                                           ImageDescriptionHandle description);
// paramErr when the input is not a handle.
[[nodiscard]] ComponentResult GraphicsExportGetInputHandle(ComponentInstance ci, Handle* h);
// Whether the exporter may read the input's data as it stands (true for an input given as data).
[[nodiscard]] ComponentResult GraphicsExportMayExporterReadInputData(ComponentInstance ci,
                                                                     bool* mayReadInputData);
// The size of an input given as data, and reading it.
[[nodiscard]] ComponentResult GraphicsExportGetInputDataSize(ComponentInstance ci, int64_t* size);
[[nodiscard]] ComponentResult GraphicsExportReadInputData(ComponentInstance ci, void* destination,
                                                          int64_t offset, int64_t size);
// Transcoding: whether the exporter can write the input's data as it stands, and doing it.
[[nodiscard]] ComponentResult GraphicsExportCanTranscode(ComponentInstance ci, bool* canTranscode);
[[nodiscard]] ComponentResult GraphicsExportDoTranscode(ComponentInstance ci);
[[nodiscard]] ComponentResult GraphicsExportGetInputImageDimensions(ComponentInstance ci,
                                                                    Rect* dimensions);
// Outputs. A handle output names the caller's handle, which grows as needed.
[[nodiscard]] ComponentResult GraphicsExportSetOutputDataReference(ComponentInstance ci,
                                                                   Handle dataRef,
                                                                   FourCC dataRefType);
[[nodiscard]] ComponentResult GraphicsExportSetOutputFile(ComponentInstance ci, const FSSpec* file);
// paramErr when the output is not a file.
[[nodiscard]] ComponentResult GraphicsExportGetOutputFile(ComponentInstance ci, FSSpec* file);
// Kept for the callers that ask; files here carry no type or creator.
[[nodiscard]] ComponentResult GraphicsExportSetOutputFileTypeAndCreator(ComponentInstance ci,
                                                                        OSType fileType,
                                                                        OSType creator);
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
