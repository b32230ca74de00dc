// roi_statistics: the statistics of area measurements on a 1024 x 1024 16-bit CT frame: a
// 1000 x 1000 rectangle and a 200-vertex polygon of about the same area, each read afresh from
// the rendered frame; and a label drawn again without a change, which reads no pixels. The
// baseline is a memory copy of the pixels the rectangle covers, out of the same frame, in the
// same run. Ends with three goal lines.

#include <dcmtk/dcmdata/dctk.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_dicom.h"
#include "bench/bench_timing.h"
#include "documents/GeometricTransDoc.h"
#include "documents/zut_QTViewerDoc.h"
#include "measure/PolygonMeasurement.h"
#include "measure/RectMeasurement.h"
#include "media/PixMap.h"
#include "media/Resources.h"
#include "resources/resources_init.h"
#include "tests/documents/viewer_doc_test_support.h"

namespace {

constexpr int kSize = 1024;
constexpr int kSide = 1000;
constexpr int kTop = 12;
constexpr int kRuns = 30;

bool WriteCt(const std::string& path) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.9.7777.4.1");
  ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.9.7777.4.2");
  ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.9.7777.4.3");
  ds->putAndInsertString(DCM_Modality, "CT");
  bench::PutGreyImage(ds, kSize, kSize, 16, 12);
  ds->putAndInsertString(DCM_RescaleIntercept, "-1024");
  ds->putAndInsertString(DCM_RescaleSlope, "1");
  std::vector<Uint16> pixels(size_t(kSize) * kSize);
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x)
      pixels[size_t(y) * kSize + x] = Uint16(((x * 7 + y * 13) ^ (x * y)) & 0x0FFF);
  ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
  return file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

// The frame's transform as a grid item's: it draws through the viewer document.
class ViewerTransform : public SimpleAreaTransDoc {
 public:
  ViewerTransform(const media::Rect* area, zut_QTViewerDoc* viewer)
      : SimpleAreaTransDoc(area), viewer_(viewer) {}
  zut_QTViewerDoc* GetViewerDoc() override { return viewer_; }

 private:
  zut_QTViewerDoc* viewer_;
};

// 200 vertices around the rectangle's sides, every other one 4 pixels in.
std::vector<measure::ImagePoint> Wobbly() {
  std::vector<measure::ImagePoint> points;
  const int b = kTop + kSide;
  for (int side = 0; side < 4; ++side)
    for (int k = 0; k < 50; ++k) {
      const int t = kTop + k * kSide / 50, in = (k % 2) * 4;
      switch (side) {
        case 0:
          points.push_back({kTop + in, t});
          break;
        case 1:
          points.push_back({t, b - in});
          break;
        case 2:
          points.push_back({b - in, b - (t - kTop)});
          break;
        default:
          points.push_back({b - (t - kTop), kTop + in});
          break;
      }
    }
  return points;
}

}  // namespace

int main() {
  ostrel::InitResources();
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("roi_statistics_" + std::to_string(getpid()) + ".dcm"))
                               .string();
  if (!doctest::SetUpComponents() || media::OpenProgramResourceFile() != media::noErr ||
      !WriteCt(path)) {
    std::fprintf(stderr, "cannot set up the frame\n");
    return 1;
  }
  auto sequence = doctest::MakeSequence({path});
  zut_QTViewerDoc doc;
  if (!sequence || doc.SetSequence(sequence.get()) != media::noErr ||
      doc.RenderFrame() != media::noErr) {
    std::fprintf(stderr, "cannot render the frame\n");
    std::filesystem::remove(path);
    return 1;
  }
  const media::Rect area = media::MakeRect(0, 0, kSize, kSize);
  ViewerTransform transform(&area, &doc);

  // The covered pixels copied out of the frame's own pixel map.
  media::PixMapHandle pm = doc.rawOffscreen()->GetPixMap();
  const auto* base = reinterpret_cast<const uint8_t*>(media::GetPixBaseAddr(pm));
  const auto rowBytes = static_cast<size_t>(media::QTGetPixMapHandleRowBytes(pm));
  std::vector<uint8_t> copy(size_t(kSide) * kSide * 2);
  const double memcpyMs = bench::BestMs(kRuns, [&] {
    for (int v = 0; v < kSide; ++v)
      std::memcpy(copy.data() + size_t(v) * kSide * 2, base + (kTop + v) * rowBytes + kTop * 2,
                  size_t(kSide) * 2);
  });

  measure::RectMeasurement rect;
  rect.firstCorner = {kTop, kTop};
  rect.secondCorner = {kTop + kSide, kTop + kSide};
  int shift = 0;
  // Each run sees a shape that moved, so it reads the pixels again.
  const double rectMs = bench::BestMs(kRuns, [&] {
    shift ^= 1;
    rect.firstCorner.v = kTop + shift;
    rect.ComputeStatistics(&transform);
  });

  measure::PolygonMeasurement polygon;
  polygon.points = Wobbly();
  polygon.closed = 1;
  polygon.pending = 0;
  const double polygonMs = bench::BestMs(kRuns, [&] {
    polygon.statisticsDirty = 1;
    polygon.ComputeStatistics(&transform);
  });

  // A label's first draw reads the pixels; drawn again unchanged it reads none.
  double firstMs = 1e30, againMs = 1e30;
  for (int run = 0; run < kRuns; ++run) {
    measure::RectMeasurement label;
    label.firstCorner = {kTop, kTop};
    label.secondCorner = {kTop + kSide, kTop + kSide};
    label.pixelValueUnit = kUnitHounsfield;
    label.newShape = 0;
    std::string text;
    firstMs = std::min(firstMs, bench::BestMs(1, [&] { text = label.GetValueText(&transform); }));
    againMs = std::min(againMs, bench::BestMs(1, [&] { text = label.GetValueText(&transform); }));
  }
  std::filesystem::remove(path);

  std::printf("memcpy of the rectangle's pixels: %.3f ms; rectangle %.3f ms (mean %.2f, SD %.2f)\n",
              memcpyMs, rectMs, rect.mean, rect.deviation);
  std::printf("polygon of %zu vertices, %.0f pixels: %.3f ms\n", polygon.points.size(),
              polygon.GetPixelArea(nullptr), polygonMs);
  std::printf("label text: first %.4f ms, again %.4f ms\n", firstMs, againMs);
  std::printf("goal\troi_statistics/rectangle_1000x1000_vs_memcpy\t%.2f\t<=3\n", rectMs / memcpyMs);
  std::printf("goal\troi_statistics/polygon_200_vertices_vs_rectangle\t%.2f\t<=2\n",
              polygonMs / rectMs);
  std::printf("goal\troi_statistics/repeated_label_vs_first\t%.4f\t<=0.01\n", againMs / firstMs);
  return 0;
}
