#pragma once
// Helpers of the importer tests: small multi-frame data sets written byte by byte, the DICOM
// graphics importer opened on a file, and 32-bit pixel worlds to draw into.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "components/ComponentFrame.h"
#include "components/DicomGraphicsImporter.h"
#include "media/Files.h"
#include "media/GWorld.h"
#include "media/GraphicsImporter.h"
#include "media/MediaLayer.h"
#include "media/Owners.h"
#include "media/PixMap.h"
#include "parser_test_support.h"

namespace importertest {

inline void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr) << path;
  ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
  std::fclose(f);
}

inline std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> b) { return b; }

// Elements written around the image attributes of SmallImage, each in ascending order.
struct ExtraElements {
  using Writer = std::function<void(parsertest::DicomBytes&)>;
  Writer before;           // groups below 0028
  Writer afterFrameCount;  // (0028,0009)
  Writer afterSize;        // (0028,0012) .. (0028,00FF)
  Writer after;            // (0028,0104) .. (7FDF,FFFF)
};

// A 4×4 MONOCHROME2 12-bit image of `frames` frames in explicit little endian, frame f's values
// a ramp of its own. *pixelPosition receives where the pixel data value starts.
inline std::vector<uint8_t> SmallImage(int frames, const ExtraElements& extra = {},
                                       size_t* pixelPosition = nullptr) {
  parsertest::DicomBytes d;
  d.Preamble().Meta("1.2.840.10008.1.2.1");
  if (extra.before) extra.before(d);
  d.US(0x0028, 0x0002, 1).Str(0x0028, 0x0004, "CS", "MONOCHROME2");
  if (frames > 1) d.Str(0x0028, 0x0008, "IS", std::to_string(frames));
  if (extra.afterFrameCount) extra.afterFrameCount(d);
  d.US(0x0028, 0x0010, 4).US(0x0028, 0x0011, 4);
  if (extra.afterSize) extra.afterSize(d);
  d.US(0x0028, 0x0100, 16).US(0x0028, 0x0101, 12).US(0x0028, 0x0102, 11).US(0x0028, 0x0103, 0);
  if (extra.after) extra.after(d);
  std::vector<uint8_t> pixels;
  for (int i = 0; i < frames * 16; ++i) {
    const uint16_t v = static_cast<uint16_t>((i * 257) & 0x0FFF);
    pixels.push_back(static_cast<uint8_t>(v));
    pixels.push_back(static_cast<uint8_t>(v >> 8));
  }
  d.Header(0x7FE0, 0x0010, "OW", static_cast<uint32_t>(pixels.size()));
  if (pixelPosition != nullptr) *pixelPosition = d.size();
  d.Raw(pixels);
  return d.bytes;
}

// The DICOM graphics importer on a file.
class Importer {
 public:
  explicit Importer(const std::string& path) {
    parsertest::EnsureRegistered();
    (void)media::RegisterBuiltInComponents();
    ci_ = media::OpenDefaultComponent('grip', 'DICM');
    EXPECT_NE(ci_, nullptr);
    media::FSSpec spec;
    EXPECT_EQ(media::NativePathNameToFSSpec(path, &spec), media::noErr);
    EXPECT_EQ(media::GraphicsImportSetDataFile(ci_, &spec), media::noErr);
  }
  ~Importer() {
    if (ci_ != nullptr) (void)media::CloseComponent(ci_);
  }
  Importer(const Importer&) = delete;
  Importer& operator=(const Importer&) = delete;
  media::ComponentInstance ci() const { return ci_; }

 private:
  media::ComponentInstance ci_ = nullptr;
};

using World = media::GWorldOwner;

inline World MakeWorld32(int width, int height) {
  media::GWorldPtr g = nullptr;
  const media::Rect r =
      media::MakeRect(0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width));
  EXPECT_EQ(media::QTNewGWorld(&g, 32, &r, nullptr, nullptr, 0), media::noErr);
  return World(g);
}

// The pixels of a 32-bit world, row by row without padding.
inline std::vector<uint8_t> Pixels32(media::GWorldPtr world, int width, int height) {
  media::PixMapHandle pm = media::GetGWorldPixMap(world);
  media::LockPixels(pm);
  const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm));
  const int32_t rowBytes = media::GetPixRowBytes(pm);
  std::vector<uint8_t> out;
  for (int y = 0; y < height; ++y)
    out.insert(out.end(), base + size_t(y) * rowBytes, base + size_t(y) * rowBytes + 4 * width);
  return out;
}

}  // namespace importertest
