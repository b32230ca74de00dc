// The TIFF writer's side in the program: the writer (TiffWriter.cpp) is the module
// "tiff_writer", opened the first time a TIFF file is written or its compressions listed.
#include "media/ImageFileEncoders.h"
#include "media/Modules.h"

namespace media {

namespace {

template <typename Entry>
Entry TiffWriterEntry(const char* symbol) {
  return reinterpret_cast<Entry>(ModuleSymbol("tiff_writer", symbol));
}

}  // namespace

bool TiffCompressionAvailable(uint16_t compression) {
  using Entry = bool (*)(uint16_t);
  static const auto entry = TiffWriterEntry<Entry>("ostrel_tiff_compression_available");
  // Without the writer no compression can be written, so none is offered.
  return entry != nullptr && entry(compression);
}

OSErr EncodeTiffFile(const ExportImage& image, uint16_t compression, std::vector<uint8_t>* out) {
  using Entry = OSErr (*)(const ExportImage&, uint16_t, std::vector<uint8_t>*);
  static const auto entry = TiffWriterEntry<Entry>("ostrel_encode_tiff");
  if (entry == nullptr) return codecErr;
  return entry(image, compression, out);
}

}  // namespace media
