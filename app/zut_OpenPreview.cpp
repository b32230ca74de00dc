#include "app/zut_OpenPreview.h"

#include <sys/stat.h>

#include <algorithm>

#include "media/Components.h"
#include "media/Files.h"
#include "media/GWorld.h"
#include "media/GraphicsImporter.h"
#include "media/ImageDescription.h"
#include "media/PixMap.h"

namespace {

struct ImporterCloser {
  media::ComponentInstance ci = nullptr;
  ~ImporterCloser() {
    if (ci) (void)media::CloseComponent(ci);
  }
};

struct WorldOwner {
  media::GWorldPtr world = nullptr;
  ~WorldOwner() {
    if (world) media::DisposeGWorld(world);
  }
};

}  // namespace

int64_t EstimateImagePixelBytes(int32_t width, int32_t height, int32_t pixelSize) {
  if (width <= 0 || height <= 0 || pixelSize <= 0) return 0;
  const int64_t bits = pixelSize == 24 ? 32 : pixelSize;
  return int64_t{height} * ((int64_t{width} * bits + 127) / 128) * 16;
}

bool DrawOpenPreview(const std::string& path, int maxWidth, int maxHeight, int* width, int* height,
                     std::vector<uint32_t>* pixels) {
  if (width == nullptr || height == nullptr || pixels == nullptr || maxWidth <= 0 || maxHeight <= 0)
    return false;
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  ImporterCloser importer;
  if (media::GetGraphicsImporterForFile(media::FSSpec{path}, &importer.ci) != media::noErr ||
      importer.ci == nullptr) {
    return false;
  }
  media::ImageDescriptionHandle desc = nullptr;
  if (media::GraphicsImportGetImageDescription(importer.ci, &desc) != media::noErr || !desc) {
    return false;
  }
  const int64_t bytes = EstimateImagePixelBytes(desc->width, desc->height, desc->depth);
  media::DisposeImageDescription(desc);
  if (bytes <= 0 || bytes > kMaxPreviewPixelBytes) return false;
  media::Rect natural;
  if (media::GraphicsImportGetNaturalBounds(importer.ci, &natural) != media::noErr) return false;
  const int naturalWidth = natural.right - natural.left;
  const int naturalHeight = natural.bottom - natural.top;
  if (naturalWidth <= 0 || naturalHeight <= 0) return false;
  // Fitted, never enlarged, keeping the proportions.
  const double scale =
      std::min({1.0, double(maxWidth) / naturalWidth, double(maxHeight) / naturalHeight});
  const int w = std::max(1, static_cast<int>(naturalWidth * scale + 0.5));
  const int h = std::max(1, static_cast<int>(naturalHeight * scale + 0.5));
  const media::Rect bounds{0, 0, static_cast<int16_t>(h), static_cast<int16_t>(w)};
  WorldOwner world;
  if (media::QTNewGWorld(&world.world, media::k32ARGBPixelFormat, &bounds, nullptr, nullptr, 0) !=
      media::noErr) {
    return false;
  }
  {
    media::GWorldSaver saver(world.world);
    if (media::GraphicsImportSetGWorld(importer.ci, world.world, nullptr) != media::noErr ||
        media::GraphicsImportSetBoundsRect(importer.ci, &bounds) != media::noErr ||
        media::GraphicsImportDraw(importer.ci) != media::noErr) {
      return false;
    }
  }
  media::PixMapHandle pm = media::GetGWorldPixMap(world.world);
  const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm));
  const int64_t rowBytes = media::GetPixRowBytes(pm);
  if (base == nullptr || rowBytes < int64_t{w} * 4) return false;
  pixels->assign(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = base + y * rowBytes;
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = row + x * 4;  // A, R, G, B
      (*pixels)[static_cast<size_t>(y) * w + x] =
          0xFF000000u | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    }
  }
  *width = w;
  *height = h;
  return true;
}
