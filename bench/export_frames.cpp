// export_frames: 300 generated 512 x 512 CT frames exported as images, to PNG and to JPEG at
// scale 1.0 and 0.5, through the export runner (frame rendering with the frame's window, the
// graphics exporter, numbered file names, replacement only once complete). The baseline in the
// same run does the least the same files need: DCMTK decodes and windows each frame (scaled by
// DCMTK for 0.5) and the same library encodes the same pixels, written the same way. Prints one
// goal line per format and scale: export time per frame over baseline time per frame.

#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <unistd.h>

#include <QtWidgets/QApplication>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_dicom.h"
#include "bench/bench_timing.h"
#include "export/zut_Export.h"
#include "export/zut_ExportSettings.h"
#include "media/AtomicFile.h"
#include "media/Fixed.h"
#include "media/GraphicsExporter.h"
#include "media/ImageFileEncoders.h"
#include "tests/documents/viewer_doc_test_support.h"

namespace {

constexpr int kFrames = 300;
constexpr int kSize = 512;

media::Component FindExporter(media::FourCC subType) {
  media::ComponentDescription cd{};
  cd.componentType = media::GraphicsExporterComponentType;
  cd.componentSubType = subType;
  return media::FindNextComponent(nullptr, cd);
}

struct Format {
  const char* name;
  media::FourCC subType;
  media::ImageFileFormat file;
  const char* extension;
};

// The runner: every frame of the sequence into a fresh folder.
bool ExportAll(dk_SequenceBase* sequence, const Format& f, double scale, const std::string& out) {
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  zut_ExportSettings s(kExportScopeSequence, sequence);
  s.exportFrames = true;
  s.chosenExporter = FindExporter(f.subType);
  s.scale = media::X2Fix(scale);
  s.scale2 = kExportDrawingQuality;
  s.includeDemographics = s.includeScale = kIncludeNever;
  std::strcpy(s.extension, f.extension);
  return ExportSequenceAsFrames(sequence, dk_FileSpec(out, true), &s) == media::noErr;
}

// The least the same output needs, straight through DCMTK and the encoding library.
bool DirectAll(const std::vector<std::string>& paths, const Format& f, double scale,
               const std::string& out) {
  std::filesystem::remove_all(out);
  std::filesystem::create_directories(out);
  const int side = static_cast<int>(kSize * scale + 0.5);
  for (size_t i = 0; i < paths.size(); ++i) {
    DicomImage image(paths[i].c_str());
    if (image.getStatus() != EIS_Normal || !image.setWindow(40, 400)) return false;
    std::unique_ptr<DicomImage> scaled;
    DicomImage* use = &image;
    if (side != kSize) {
      scaled.reset(image.createScaledImage(static_cast<unsigned long>(side),
                                           static_cast<unsigned long>(side), 1, 0));
      if (!scaled) return false;
      use = scaled.get();
    }
    const auto* data = static_cast<const uint8_t*>(use->getOutputData(8));
    if (!data) return false;
    media::ExportImage pixels;
    pixels.width = pixels.height = side;
    pixels.channels = 1;
    pixels.bitsPerSample = 8;
    pixels.samples.assign(data, data + size_t(side) * side);
    pixels.comment = "Created with Ostrel Medical Viewer";
    std::vector<uint8_t> bytes;
    if (media::EncodeImageFile(f.file, pixels, media::codecNormalQuality, &bytes) != media::noErr)
      return false;
    const std::string path = out + "/" + std::to_string(i) + f.extension;
    if (media::WriteFileAtomically(path, bytes.data(), bytes.size()) != media::noErr) return false;
  }
  return true;
}

size_t CountFiles(const std::string& folder) {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.is_regular_file();
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  // The runner shows its progress dialog; headless, it is drawn offscreen.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  if (!doctest::SetUpComponents()) {
    std::fprintf(stderr, "the components could not be set up\n");
    return 1;
  }
  const auto dir =
      std::filesystem::temp_directory_path() / ("export_frames_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "in");
  std::vector<std::string> paths;
  for (int i = 0; i < kFrames; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "ct%03d.dcm", i + 1);
    paths.push_back((dir / "in" / name).string());
    if (!bench::WriteTexturedCt(paths.back(), "1.2.826.0.1.3680043.9.7777.5", "Bench^Export", i,
                                kSize)) {
      std::fprintf(stderr, "the frames could not be written\n");
      return 1;
    }
  }
  auto sequence = doctest::MakeSequence(paths);
  if (!sequence || sequence->GetFrameCount() != kFrames) {
    std::fprintf(stderr, "the frames could not be opened\n");
    return 1;
  }
  const Format formats[] = {
      {"png", media::MakeFourCC("PNGf"), media::ImageFileFormat::kPng, ".png"},
      {"jpeg", media::MakeFourCC("JPEG"), media::ImageFileFormat::kJpeg, ".jpg"},
  };
  int status = 0;
  for (const Format& f : formats) {
    for (double scale : {1.0, 0.5}) {
      const std::string tag = std::string(f.name) + (scale == 1.0 ? "_1.0" : "_0.5");
      const std::string exported = (dir / ("export_" + tag)).string();
      const std::string direct = (dir / ("direct_" + tag)).string();
      bool ok = true;
      const double exportMs =
          bench::BestMs(2, [&] { ok &= ExportAll(sequence.get(), f, scale, exported); });
      const double directMs = bench::BestMs(2, [&] { ok &= DirectAll(paths, f, scale, direct); });
      if (!ok || CountFiles(exported) != kFrames || CountFiles(direct) != kFrames) {
        std::fprintf(stderr, "%s: the frames could not be exported\n", tag.c_str());
        status = 1;
        continue;
      }
      const double perExport = exportMs / kFrames, perDirect = directMs / kFrames;
      std::printf("export_frames/%s\texport %.3f ms/frame\tdirect %.3f ms/frame\n", tag.c_str(),
                  perExport, perDirect);
      std::printf("goal\texport_frames/%s_vs_direct\t%.2f\t<=1.3\n", tag.c_str(),
                  perExport / perDirect);
    }
  }
  std::filesystem::remove_all(dir);
  return status;
}
