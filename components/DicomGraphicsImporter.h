#pragma once
// The DICOM graphics importer ('grip'/'DICM'): opens a DICOM file as images (the frames of a
// data set, or the icons of a DICOMDIR), describes the selected one for the DICOM decompressor
// and tells where its pixel data lies; the media layer's base importer, its delegate, draws.
// Viewer requests add the compression kind, the parser it reads with, and the overlay planes
// that apply to the selected image ("frames" 1..n of its overlay list).

#include <cstdint>

#include "components/ComponentFrame.h"
#include "components/DicomParser.h"
#include "dicom_model/dk_FrameValues.h"
#include "media/Components.h"
#include "media/Geometry.h"
#include "media/ImageDescription.h"
#include "media/Memory.h"
#include "media/UserData.h"

namespace dicom {

extern const ComponentRegistration kGraphicsImporterRegistration;

enum : int16_t {
  kDicomImporterGetImagePropertySelect = 0x101,
  kDicomImporterGetParserSelect = 0x102,
  kDicomImporterGetFrameCountSelect = 0x103,
  kDicomImporterSetFrameSelect = 0x104,
  kDicomImporterGetFrameSelect = 0x105,
  kDicomImporterGetOverlayPlaneInfoSelect = 0x106,
  kDicomImporterGetFrameImageDescriptionSelect = 0x107,
  kDicomImporterGetOverlayBoundsSelect = 0x108,
  kDicomImporterGetFrameNumberAtSelect = 0x109,
  kDicomImporterFindFrameSelect = 0x10a,
  kDicomImporterReadOverlayDataSelect = 0x201,
  kDicomImporterReadFrameValuesSelect = 0x202,
};

// Property codes of request 0x101.
constexpr media::FourCC kImporterCompressionKind = 'G_CT';  // out: FourCC
constexpr media::FourCC kImporterHasOverlays = 'G_HO';      // out: uint8_t (Boolean)

[[nodiscard]] media::ComponentResult DicomImporterDispatch(const media::ComponentParameters& params,
                                                           void* storage);

// Client calls.
[[nodiscard]] media::ComponentResult DicomImporterGetCompressionKind(media::ComponentInstance ci,
                                                                     media::FourCC* kind);
[[nodiscard]] media::ComponentResult DicomImporterHasOverlays(media::ComponentInstance ci,
                                                              uint8_t* has);
// The importer's parser instance (owned by the importer); null when none could be opened.
[[nodiscard]] media::ComponentResult DicomImporterGetParser(media::ComponentInstance ci,
                                                            media::ComponentInstance* parser);
[[nodiscard]] media::ComponentResult DicomImporterGetFrameCount(media::ComponentInstance ci,
                                                                int32_t* count);
[[nodiscard]] media::ComponentResult DicomImporterSetFrame(media::ComponentInstance ci,
                                                           int32_t frame);
[[nodiscard]] media::ComponentResult DicomImporterGetFrame(media::ComponentInstance ci,
                                                           int32_t* frame);
[[nodiscard]] media::ComponentResult DicomImporterGetOverlayPlaneInfo(media::ComponentInstance ci,
                                                                      int64_t* position,
                                                                      int64_t* length);
// A new description, which the caller disposes of.
[[nodiscard]] media::ComponentResult DicomImporterGetFrameImageDescription(
    media::ComponentInstance ci, media::ImageDescriptionHandle* desc);
[[nodiscard]] media::ComponentResult DicomImporterGetOverlayBounds(media::ComponentInstance ci,
                                                                   media::Rect* bounds);
[[nodiscard]] media::ComponentResult DicomImporterGetFrameNumberAt(media::ComponentInstance ci,
                                                                   int32_t entry,
                                                                   int32_t* planeNumber);
[[nodiscard]] media::ComponentResult DicomImporterFindFrame(media::ComponentInstance ci,
                                                            int32_t planeIndex, int32_t* position);
// *data must be null; it receives a new handle that the caller disposes of.
[[nodiscard]] media::ComponentResult DicomImporterReadOverlayData(media::ComponentInstance ci,
                                                                  int32_t frame,
                                                                  media::Handle* data);

// Shared with the movie importer.
// Opens a parser instance into an empty slot on the data reference; a filled slot is left.
[[nodiscard]] media::OSErr OpenDicomParserForData(media::ComponentInstance* slot, void* dataRef,
                                                  media::FourCC dataRefType);
// Whether the data reference holds a DICOM data set (through a temporary parser instance).
[[nodiscard]] media::OSErr IsDicomDataReference(void* dataRef, media::FourCC dataRefType,
                                                bool* isDicom);
// Whether the Media Storage SOP Class (0002,0002) is a DICOMDIR's; absent: false.
[[nodiscard]] media::OSErr IsDicomdirDataSet(media::ComponentInstance parser, bool* isDirectory);
// Adds the lines "label: value\r" of a few attributes as the information text item ('©inf', 1,
// language 0) when there is at least one.
[[nodiscard]] media::OSErr AddDicomInfoText(media::ComponentInstance parser,
                                            media::UserData userData);

}  // namespace dicom
