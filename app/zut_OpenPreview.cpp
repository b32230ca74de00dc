/*
 * Draws a small picture of a selected image file. DrawOpenPreview opens the file through a
 * graphics importer, checks the estimated size from its description, draws it scaled into an
 * offscreen world and copies the pixels out. The size check comes before the world is made, so too
 * large an image costs no drawing. The outputs are written only once nothing can fail any more, so
 * a false result leaves them as they were.
 */
#include "app/zut_OpenPreview.h"

#include <sys/stat.h>

#include <algorithm>

#include "media/Components.h"
#include "media/Files.h"
#include "media/GWorld.h"
#include "media/GraphicsImporter.h"
#include "media/ImageDescription.h"
#include "media/Owners.h"
#include "media/PixMap.h"

int64_t EstimateImagePixelBytes(int32_t width, int32_t height, int32_t pixelSize) {
  if (width <= 0 || height <= 0 || pixelSize <= 0) return 0;
  const int64_t bits = pixelSize == 24 ? 32 : pixelSize;
  // Adding 127 before the division rounds a row up to whole 128-bit blocks. Five pixels of 24 bits
  // count as 160 bits, which makes 2 blocks or 32 bytes a row. The 64-bit operands keep the row
  // product from overflowing 32 bits.
  return int64_t{height} * ((int64_t{width} * bits + 127) / 128) * 16;
}

bool DrawOpenPreview(const std::string& path, int maxWidth, int maxHeight, int* width, int* height,
                     std::vector<uint32_t>* pixels) {
  if (width == nullptr || height == nullptr || pixels == nullptr || maxWidth <= 0 || maxHeight <= 0)
    return false;
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  media::ComponentInstance ci = nullptr;
  const media::OSErr opened = media::GetGraphicsImporterForFile(media::FSSpec{path}, &ci);
  // The owner takes the instance before the result is tested, so each return below passes through
  // its destructor.
  const media::ComponentInstanceOwner importer(ci);
  if (opened != media::noErr || importer == nullptr) return false;
  media::ImageDescriptionHandle desc = nullptr;
  if (media::GraphicsImportGetImageDescription(importer.get(), &desc) != media::noErr || !desc) {
    return false;
  }
  const int64_t bytes = EstimateImagePixelBytes(desc->width, desc->height, desc->depth);
  media::DisposeImageDescription(desc);
  // An estimate of 0 means a width, height or depth that is not positive, and is refused like one
  // above the limit.
  if (bytes <= 0 || bytes > kMaxPreviewPixelBytes) return false;
  media::Rect natural;
  if (media::GraphicsImportGetNaturalBounds(importer.get(), &natural) != media::noErr) return false;
  const int naturalWidth = natural.right - natural.left;
  const int naturalHeight = natural.bottom - natural.top;
  if (naturalWidth <= 0 || naturalHeight <= 0) return false;
  // Fitted, never enlarged, keeping the proportions.
  const double scale =
      std::min({1.0, double(maxWidth) / naturalWidth, double(maxHeight) / naturalHeight});
  // An image of 4000 x 1000 in a 200 x 200 box has the scale 0.05 and becomes 200 x 50. At 4000 x
  // 2 the height would round to 0, so it is raised to 1.
  const int w = std::max(1, static_cast<int>(naturalWidth * scale + 0.5));
  const int h = std::max(1, static_cast<int>(naturalHeight * scale + 0.5));
  // The order is top, left, bottom, right, hence height before width.
  const media::Rect bounds{0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w)};
  media::GWorldPtr offscreen = nullptr;
  const media::OSErr made =
      media::QTNewGWorld(&offscreen, media::k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0);
  const media::GWorldOwner world(offscreen);
  if (made != media::noErr) return false;
  {
    // The block ends the saver's life before the pixels are read, and on the early return as well.
    media::GWorldSaver saver(world.get());
    if (media::GraphicsImportSetGWorld(importer.get(), world.get(), nullptr) != media::noErr ||
        media::GraphicsImportSetBoundsRect(importer.get(), &bounds) != media::noErr ||
        media::GraphicsImportDraw(importer.get()) != media::noErr) {
      return false;
    }
  }
  media::PixMapHandle pm = media::GetGWorldPixMap(world.get());
  const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm));
  const int64_t rowBytes = media::GetPixRowBytes(pm);
  // Rows may be padded beyond w * 4 bytes, which is why the copy steps by rowBytes; shorter rows
  // would be read past their end.
  if (base == nullptr || rowBytes < int64_t{w} * 4) return false;
  pixels->assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = base + y * rowBytes;
    for (int x = 0; x < w; ++x) {
      // The drawn alpha is dropped and the pixel made opaque: the bytes 80 10 20 30 become
      // 0xFF102030.
      const uint8_t* p = row + x * 4;  // A, R, G, B
      (*pixels)[static_cast<size_t>(y) * w + x] =
          0xFF000000u | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    }
  }
  *width = w;
  *height = h;
  return true;
}
