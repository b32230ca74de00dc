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
#include "media/ComponentRequests.h"
#include "media/Components.h"
#include "media/DataHandler.h"
#include "media/Files.h"
#include "media/GWorld.h"
#include "media/ImageCodec.h"
#include "media/ImageDescription.h"
#include "media/Matrix.h"
#include "media/Picture.h"
#include "media/Region.h"
#include "media/UserData.h"

namespace media {

using GraphicsImportComponent = ComponentInstance;

constexpr FourCC GraphicsImporterComponentType = MakeFourCC("grip");
constexpr FourCC kGraphicsImporterType = GraphicsImporterComponentType;
// Flags of a registered importer: it can tell its MIME types.
constexpr uint32_t hasMovieImportMIMEList = 1u << 14;
constexpr uint32_t kGraphicsImporterFlags = hasMovieImportMIMEList;

// Request numbers.
enum : int16_t {
#define GRAPHICS_IMPORT_REQUEST MEDIA_REQUEST_CONSTANT
#include "media/GraphicsImporter.def"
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

// Client calls: one per request of media/GraphicsImporter.def, its arguments in order.
#define GRAPHICS_IMPORT_REQUEST MEDIA_REQUEST_CALL
#include "media/GraphicsImporter.def"

// The requests as an importer answers them: one method per request, named after its call.
class GraphicsImporterRequests {
 public:
  virtual ~GraphicsImporterRequests() = default;
#define GRAPHICS_IMPORT_REQUEST MEDIA_REQUEST_METHOD
#include "media/GraphicsImporter.def"
};

// A request by number, unpacked into the method of its row that `component` (the component's own
// class) declares; badComponentSelector for a row the class leaves alone, whatever the block
// holds, and for a number that is none of the kind's requests.
template <class Component>
[[nodiscard]] ComponentResult DispatchGraphicsImporterRequest(Component& component,
                                                              const ComponentParameters& params) {
  using Interface = GraphicsImporterRequests;
  switch (params.what) {
#define GRAPHICS_IMPORT_REQUEST MEDIA_REQUEST_CASE
#include "media/GraphicsImporter.def"
    default:
      return badComponentSelector;
  }
}

}  // namespace media
