#pragma once
// Graphics importers ('grip'): components that read one kind of image file from a data
// reference and draw it into a port.
//
// The base importer ('grip'/'base') keeps the drawing state (data reference, matrix, source
// rectangle, port, clip, graphics mode, quality, image index) and serves its target: a format
// importer opens it as delegate, makes itself the target, and answers at least the image
// description (0x007) and, for data the image-compression services decode, the data offset and
// size (0x008); the base then draws by decompressing the data that the target points at with
// the decompressor of the description's codec type. Importers over Qt's image readers (PNG,
// JPEG, BMP, GIF, TIFF) and the PICT importer draw themselves.

#include <cstdint>

#include "media/AtomContainer.h"
#include "media/Components.h"
#include "media/DataHandler.h"
#include "media/Files.h"
#include "media/GWorld.h"
#include "media/ImageCodec.h"
#include "media/ImageDescription.h"
#include "media/Matrix.h"
#include "media/Region.h"

namespace media {

using GraphicsImportComponent = ComponentInstance;

constexpr FourCC GraphicsImporterComponentType = MakeFourCC("grip");
constexpr FourCC kGraphicsImporterType = GraphicsImporterComponentType;
// Flags of a registered importer: it can tell its MIME types.
constexpr uint32_t hasMovieImportMIMEList = 1u << 14;
constexpr uint32_t kGraphicsImporterFlags = hasMovieImportMIMEList;

enum : int16_t {
  kGraphicsImportSetDataReferenceSelect = 0x0001,
  kGraphicsImportGetDataReferenceSelect = 0x0002,
  kGraphicsImportSetDataFileSelect = 0x0003,
  kGraphicsImportGetDataFileSelect = 0x0004,
  kGraphicsImportSetDataHandleSelect = 0x0005,
  kGraphicsImportGetDataHandleSelect = 0x0006,
  kGraphicsImportGetImageDescriptionSelect = 0x0007,
  kGraphicsImportGetDataOffsetAndSizeSelect = 0x0008,
  kGraphicsImportReadDataSelect = 0x0009,
  kGraphicsImportSetClipSelect = 0x000A,
  kGraphicsImportGetClipSelect = 0x000B,
  kGraphicsImportSetSourceRectSelect = 0x000C,
  kGraphicsImportGetSourceRectSelect = 0x000D,
  kGraphicsImportGetNaturalBoundsSelect = 0x000E,
  kGraphicsImportDrawSelect = 0x000F,
  kGraphicsImportSetGWorldSelect = 0x0010,
  kGraphicsImportGetGWorldSelect = 0x0011,
  kGraphicsImportSetMatrixSelect = 0x0012,
  kGraphicsImportGetMatrixSelect = 0x0013,
  kGraphicsImportSetBoundsRectSelect = 0x0014,
  kGraphicsImportGetBoundsRectSelect = 0x0015,
  kGraphicsImportSaveAsPictureSelect = 0x0016,
  kGraphicsImportSetGraphicsModeSelect = 0x0017,
  kGraphicsImportGetGraphicsModeSelect = 0x0018,
  kGraphicsImportSetQualitySelect = 0x0019,
  kGraphicsImportGetQualitySelect = 0x001A,
  kGraphicsImportSaveAsQuickTimeImageFileSelect = 0x001B,
  kGraphicsImportSetDataReferenceOffsetAndLimitSelect = 0x001C,
  kGraphicsImportGetDataReferenceOffsetAndLimitSelect = 0x001D,
  kGraphicsImportGetAliasedDataReferenceSelect = 0x001E,
  kGraphicsImportValidateSelect = 0x001F,
  kGraphicsImportGetMetaDataSelect = 0x0020,
  kGraphicsImportGetMIMETypeListSelect = 0x0021,
  kGraphicsImportDoesDrawAllPixelsSelect = 0x0022,
  kGraphicsImportGetAsPictureSelect = 0x0023,
  kGraphicsImportExportImageFileSelect = 0x0024,
  kGraphicsImportGetExportImageTypeListSelect = 0x0025,
  kGraphicsImportGetExportSettingsAsAtomContainerSelect = 0x0027,
  kGraphicsImportSetExportSettingsFromAtomContainerSelect = 0x0028,
  kGraphicsImportGetImageCountSelect = 0x002B,
  kGraphicsImportSetImageIndexSelect = 0x002C,
  kGraphicsImportGetImageIndexSelect = 0x002D,
  kGraphicsImportGetDataOffsetAndSize64Select = 0x002E,
  kGraphicsImportReadData64Select = 0x002F,
  kGraphicsImportSetDataReferenceOffsetAndLimit64Select = 0x0030,
  kGraphicsImportGetDataReferenceOffsetAndLimit64Select = 0x0031,
  kGraphicsImportGetDefaultMatrixSelect = 0x0032,
  // The image's camera metadata into an atom container (see ImageMetadata.h); answered by the
  // importers of image files that carry EXIF or TIFF tags.
  kGraphicsImportGetImageMetadataSelect = 0x0100,
};

// Entry routines of the built-in importers (registered by the media layer). The Qt importers
// share one routine and tell their format by their subtype.
[[nodiscard]] ComponentResult BaseGraphicsImporterEntry(const ComponentParameters& params,
                                                        void* storage);
[[nodiscard]] ComponentResult QtGraphicsImporterEntry(const ComponentParameters& params,
                                                      void* storage);
[[nodiscard]] ComponentResult PictGraphicsImporterEntry(const ComponentParameters& params,
                                                        void* storage);

// For a format importer's open request: the base importer as delegate with `self` as target.
[[nodiscard]] OSErr OpenBaseGraphicsImporterDelegate(ComponentInstance self,
                                                     ComponentInstance* delegate);

// Finding an importer: by the file's extension, else by asking each importer to validate it.
[[nodiscard]] OSErr GetGraphicsImporterForFile(const FSSpec& file, ComponentInstance* gi);
[[nodiscard]] OSErr GetGraphicsImporterForDataRef(Handle dataRef, FourCC dataRefType,
                                                  ComponentInstance* gi);

// Client calls.
[[nodiscard]] ComponentResult GraphicsImportSetDataReference(ComponentInstance ci, Handle dataRef,
                                                             FourCC dataRefType);
// A new copy of the reference, which the caller disposes of.
[[nodiscard]] ComponentResult GraphicsImportGetDataReference(ComponentInstance ci, Handle* dataRef,
                                                             FourCC* dataRefType);
[[nodiscard]] ComponentResult GraphicsImportSetDataFile(ComponentInstance ci, const FSSpec* file);
[[nodiscard]] ComponentResult GraphicsImportSetDataHandle(ComponentInstance ci, Handle h);
// A new description, which the caller disposes of.
[[nodiscard]] ComponentResult GraphicsImportGetImageDescription(ComponentInstance ci,
                                                                ImageDescriptionHandle* desc);
[[nodiscard]] ComponentResult GraphicsImportGetDataOffsetAndSize(ComponentInstance ci,
                                                                 int64_t* offset, int64_t* size);
[[nodiscard]] ComponentResult GraphicsImportReadData(ComponentInstance ci, void* dataPtr,
                                                     int64_t dataOffset, int64_t dataSize);
[[nodiscard]] ComponentResult GraphicsImportSetClip(ComponentInstance ci, RgnHandle clipRgn);
// A copy of the clip or null; the caller disposes of it.
[[nodiscard]] ComponentResult GraphicsImportGetClip(ComponentInstance ci, RgnHandle* clipRgn);
[[nodiscard]] ComponentResult GraphicsImportSetSourceRect(ComponentInstance ci,
                                                          const Rect* sourceRect);
[[nodiscard]] ComponentResult GraphicsImportGetSourceRect(ComponentInstance ci, Rect* sourceRect);
[[nodiscard]] ComponentResult GraphicsImportGetNaturalBounds(ComponentInstance ci,
                                                             Rect* naturalBounds);
[[nodiscard]] ComponentResult GraphicsImportDraw(ComponentInstance ci);
[[nodiscard]] ComponentResult GraphicsImportSetGWorld(ComponentInstance ci, CGrafPtr port,
                                                      GDHandle gd);
[[nodiscard]] ComponentResult GraphicsImportGetGWorld(ComponentInstance ci, CGrafPtr* port,
                                                      GDHandle* gd);
[[nodiscard]] ComponentResult GraphicsImportSetMatrix(ComponentInstance ci,
                                                      const MatrixRecord* matrix);
[[nodiscard]] ComponentResult GraphicsImportGetMatrix(ComponentInstance ci, MatrixRecord* matrix);
[[nodiscard]] ComponentResult GraphicsImportSetBoundsRect(ComponentInstance ci, const Rect* bounds);
[[nodiscard]] ComponentResult GraphicsImportGetBoundsRect(ComponentInstance ci, Rect* bounds);
[[nodiscard]] ComponentResult GraphicsImportSetGraphicsMode(ComponentInstance ci,
                                                            int32_t graphicsMode,
                                                            const RGBColor* opColor);
[[nodiscard]] ComponentResult GraphicsImportGetGraphicsMode(ComponentInstance ci,
                                                            int32_t* graphicsMode,
                                                            RGBColor* opColor);
[[nodiscard]] ComponentResult GraphicsImportSetQuality(ComponentInstance ci, CodecQ quality);
[[nodiscard]] ComponentResult GraphicsImportGetQuality(ComponentInstance ci, CodecQ* quality);
[[nodiscard]] ComponentResult GraphicsImportSetDataReferenceOffsetAndLimit(ComponentInstance ci,
                                                                           int64_t offset,
                                                                           int64_t limit);
[[nodiscard]] ComponentResult GraphicsImportGetDataReferenceOffsetAndLimit(ComponentInstance ci,
                                                                           int64_t* offset,
                                                                           int64_t* limit);
[[nodiscard]] ComponentResult GraphicsImportValidate(ComponentInstance ci, bool* valid);
// A new atom container of 'mime', 'ext ' and 'desc' atoms; the caller disposes of it.
[[nodiscard]] ComponentResult GraphicsImportGetMIMETypeList(ComponentInstance ci,
                                                            QTAtomContainer* list);
[[nodiscard]] ComponentResult GraphicsImportGetImageCount(ComponentInstance ci, int32_t* count);
[[nodiscard]] ComponentResult GraphicsImportSetImageIndex(ComponentInstance ci, int32_t index);
[[nodiscard]] ComponentResult GraphicsImportGetImageIndex(ComponentInstance ci, int32_t* index);
[[nodiscard]] ComponentResult GraphicsImportGetDefaultMatrix(ComponentInstance ci,
                                                             MatrixRecord* matrix);
// Adds the image's EXIF, TIFF, GPS and maker-note entries to `container` (see ImageMetadata.h):
// noErr, noImageMetadataErr (none, or a damaged block), or badComponentSelector from an
// importer whose files carry no such metadata.
[[nodiscard]] ComponentResult GraphicsImportGetImageMetadata(ComponentInstance ci,
                                                             QTAtomContainer container);

}  // namespace media
