#pragma once
// Files and set-up shared by the image-source and importer-wrapper tests: the media layer and
// the DICOM components registered, plain images written through the media layer's exporters
// from a known pattern, and small DICOM files written with DCMTK.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "components/ComponentFrame.h"
#include "imaging/CImporterPlus.h"
#include "media/GWorld.h"
#include "media/GraphicsExporter.h"
#include "media/MediaLayer.h"
#include "media/PixMap.h"
#include "tests/support/dicom_fixtures.h"

namespace image_source_test {

inline void SetUpComponents() {
  ASSERT_EQ(media::InitializeMediaLayer(), media::noErr);
  static const bool registered = dicom::RegisterDicomComponents() == media::noErr;
  ASSERT_TRUE(registered);
  EnsureImporterPlusFactory();
}

// The colour of pixel (x, y) of the pattern images: 0x00RRGGBB.
inline uint32_t PatternColour(int x, int y) {
  return (static_cast<uint32_t>(x * 37 % 256) << 16) | (static_cast<uint32_t>(y * 53 % 256) << 8) |
         0x40u;
}

// Writes a width x height pattern as an image file through the exporter of `subType`.
inline std::string WritePatternImage(const std::string& path, media::FourCC subType, int width,
                                     int height) {
  media::GWorldPtr world = nullptr;
  const media::Rect r = media::MakeRect(0, 0, height, width);
  if (media::QTNewGWorld(&world, 32, &r, nullptr, nullptr, 0) != media::noErr) return "no world";
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      media::SetPixelValue(world->portPixMap, x, y, 0xFF000000u | PatternColour(x, y));
  media::ComponentInstance ge = nullptr;
  std::string why;
  if (media::OpenADefaultComponent(media::GraphicsExporterComponentType, subType, &ge) !=
      media::noErr) {
    why = "no exporter";
  } else {
    const media::FSSpec file{path};
    int64_t written = 0;
    if (media::GraphicsExportSetInputGWorld(ge, world) != media::noErr ||
        media::GraphicsExportSetOutputFile(ge, &file) != media::noErr ||
        media::GraphicsExportDoExport(ge, &written) != media::noErr)
      why = "export failed";
    (void)media::CloseComponent(ge);
  }
  media::DisposeGWorld(world);
  return why;
}

// A DICOM file of `frames` frames of 6 rows by 5 columns (12 of 16 bits) with further elements.
inline std::string WriteFrames(const std::string& path, uint32_t frames,
                               std::vector<std::pair<testdata::Tag, std::string>> extra = {}) {
  testdata::ImageSpec spec;
  spec.rows = 6;
  spec.columns = 5;
  spec.frames = frames;
  spec.extra = std::move(extra);
  return testdata::WriteDicom(path, spec);
}

}  // namespace image_source_test
