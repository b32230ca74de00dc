// Reads arbitrary bytes as an image file's camera metadata (Exiv2 behind the media layer), then
// names and writes every entry that was accepted, as the summary table does.
#include <cstddef>
#include <cstdint>
#include <string>

#include "media/AtomContainer.h"
#include "media/ImageMetadata.h"
#include "tables/ExifTagTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  media::QTAtomContainer c = nullptr;
  if (media::QTNewAtomContainer(&c) != media::noErr) return 0;
  const media::OSErr err = media::AddImageMetadata(data, size, c);
  // A failed read leaves nothing behind.
  if (err != media::noErr && media::QTCountChildren(c, media::kParentAtomIsContainer) != 0)
    __builtin_trap();
  ExifBlob blob;
  blob.Adopt(c);
  const int32_t present = ExifTagTable::CountPresent(false, c);
  for (int32_t n = 1; n <= present; ++n) {
    const std::string name = ExifTagTable::GetPresentName(c, n, false);
    const std::string value = FormatExifValue(&blob, n);
    if (name.empty() || value.size() > 63) __builtin_trap();
  }
  return 0;
}
