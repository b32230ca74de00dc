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
#include "media/ComponentRequests.h"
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

// Request numbers.
enum : int16_t {
#define GRAPHICS_EXPORT_REQUEST MEDIA_REQUEST_CONSTANT
#include "media/GraphicsExporter.def"
};

[[nodiscard]] ComponentResult GraphicsExporterEntry(const ComponentParameters& params,
                                                    void* storage);

// Client calls: one per request of media/GraphicsExporter.def, its arguments in order.
#define GRAPHICS_EXPORT_REQUEST MEDIA_REQUEST_CALL
#include "media/GraphicsExporter.def"

// The requests as an exporter answers them: one method per request, named after its call.
class GraphicsExporterRequests {
 public:
  virtual ~GraphicsExporterRequests() = default;
#define GRAPHICS_EXPORT_REQUEST MEDIA_REQUEST_METHOD
#include "media/GraphicsExporter.def"
};

// A request by number, unpacked into the method of its row that `component` (the component's own
// class) declares; badComponentSelector for a row the class leaves alone, whatever the block
// holds, and for a number that is none of the kind's requests.
template <class Component>
[[nodiscard]] ComponentResult DispatchGraphicsExporterRequest(Component& component,
                                                              const ComponentParameters& params) {
  using Interface = GraphicsExporterRequests;
  switch (params.what) {
#define GRAPHICS_EXPORT_REQUEST MEDIA_REQUEST_CASE
#include "media/GraphicsExporter.def"
    default:
      return badComponentSelector;
  }
}

}  // namespace media
