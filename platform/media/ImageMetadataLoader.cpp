// The camera metadata reader's side in the program: exiv2 and its own libraries serve only
// image files that carry such metadata, so the reader (ImageMetadata.cpp) is the module
// "image_metadata", opened the first time a file's metadata is read.
#include "media/ImageMetadata.h"
#include "media/Modules.h"

namespace media {

OSErr AddImageMetadata(const void* bytes, size_t size, QTAtomContainer container) {
  using Reader = OSErr (*)(const void*, size_t, QTAtomContainer);
  static const auto reader =
      reinterpret_cast<Reader>(ModuleSymbol("image_metadata", "ostrel_add_image_metadata"));
  // Without the reader the file simply shows no metadata, as one without any.
  if (reader == nullptr) return noImageMetadataErr;
  return reader(bytes, size, container);
}

}  // namespace media
