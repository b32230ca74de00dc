/*
 * Answers small questions about image descriptions, components and pixel formats by asking the
 * media layer and passing its error codes on. The functions do not call one another, and only the
 * bits-per-pixel query keeps state: a table that lasts for the whole run.
 */
#include "imaging/zut_MediaHelpers.h"

#include <array>

#include "media/ByteOrder.h"
#include "media/GWorld.h"

using namespace media;

OSErr GetDescriptionColorSpace(ImageDescriptionHandle desc, OSType* format) {
  if (!desc || !format) return paramErr;
  int32_t count = 0;
  if (OSErr err = CountImageDescriptionExtensionType(desc, kColorSpaceExtensionType, &count))
    return err;
  if (count == 0) {
    *format = static_cast<OSType>(desc->depth);
    return noErr;
  }
  Handle ext = nullptr;
  if (OSErr err = GetImageDescriptionExtension(desc, &ext, kColorSpaceExtensionType, 1)) return err;
  OSErr err = noErr;
  // The four bytes must be there before they are read; 00 00 00 20 reads as 32. Both branches go
  // on to the dispose, since the extension handle is this function's to free.
  if (GetHandleSize(ext) < 4) {
    err = paramErr;
  } else {
    const auto* p = reinterpret_cast<const uint8_t*>(*ext);
    *format = media::GetBE32(p);
  }
  DisposeHandle(ext);
  return err;
}

OSErr GetComponentInfoForInstance(Component component, std::string* name,
                                  ComponentDescription* cd) {
  if (!cd) return paramErr;
  if (name && !name->empty()) return paramErr;
  // The media layer has no alias components: every component describes itself.
  return GetComponentInfo(component, cd, name, nullptr);
}

OSErr GetPixelFormatBitsCached(OSType format, int32_t* bits) {
  if (!bits) return paramErr;
  *bits = 0;
  struct Entry {
    OSType format = 0;
    int32_t bits = 0;
  };
  static std::array<Entry, 64> cache{};
  // Slots fill from the front, so the first free one ends the search and takes the new format.
  // Once all 64 are taken, a further format gets cDepthErr.
  for (Entry& e : cache) {
    if (e.format == format && e.bits != 0) {
      *bits = e.bits;
      return noErr;
    }
    if (e.format != 0) continue;
    GWorldPtr world = nullptr;
    const Rect r = MakeRect(0, 0, 64, 64);
    if (OSErr err = QTNewGWorld(&world, format, &r, nullptr, nullptr, 0)) return err;
    const int32_t size = GetGWorldPixMap(world)->pixelSize;
    DisposeGWorld(world);
    // Failures are not stored, so the next call asks again.
    if (size == 0) return cDepthErr;
    e = Entry{format, size};
    *bits = size;
    return noErr;
  }
  return cDepthErr;
}
