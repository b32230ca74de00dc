// movie_export: 200 generated 512 x 512 CT frames written as one movie through the movie export
// runner (each frame rendered with its window by a viewer document, handed to the movie exporter
// through its data procedure, encoded by FFmpeg's libraries), to MP4 with H.264 and to AVI with
// Motion-JPEG. The baseline in the same run is the ffmpeg command line encoding the same frames,
// windowed by DCMTK and given as raw grey pixels, with the same codec settings (H.264 at CRF 23
// with x264's default preset, Motion-JPEG at quantiser 5, 4:2:0, 15 frames a second). Prints one
// goal line per format: export time over command-line time.

#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QtWidgets/QApplication>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_dicom.h"
#include "bench/bench_timing.h"
#include "export/zut_ExportSettings.h"
#include "export/zut_MovieExport.h"
#include "media/ByteOrder.h"
#include "media/Owners.h"
#include "tests/documents/viewer_doc_test_support.h"

extern char** environ;

namespace {

constexpr int kFrames = 200;
constexpr int kSize = 512;

media::Component FindExporter(const char (&subType)[5]) {
  media::ComponentDescription cd{};
  cd.componentType = media::MovieExportType;
  cd.componentSubType = media::MakeFourCC(subType);
  return media::FindNextComponent(nullptr, cd);
}

struct Format {
  const char* name;
  const char (&subType)[5];
  media::FourCC codec;
  const char* extension;
  std::vector<std::string> codecArgs;  // the same settings on the command line
};

bool ExportMovie(dk_SequenceBase* sequence, const Format& f, const std::string& out) {
  std::filesystem::remove(out);
  zut_ExportSettings s(kExportScopeSequence, sequence);
  s.exportFrames = false;
  s.chosenExporter = FindExporter(f.subType);
  s.scale2 = kExportDrawingQuality;
  s.includeDemographics = s.includeScale = kIncludeNever;
  media::ComponentInstance exporter = nullptr;
  if (media::OpenAComponent(s.chosenExporter, &exporter) != media::noErr) return false;
  media::QTAtomContainer c = nullptr;
  const bool got = media::MovieExportGetSettingsAsAtomContainer(exporter, &c) == media::noErr;
  (void)media::CloseComponent(exporter);
  if (!got) return false;
  media::AtomContainerOwner settings(c);
  // The codec, at the exporter's normal quality.
  const media::QTAtom video = media::QTFindChildByIndex(c, media::kParentAtomIsContainer,
                                                        media::kVideoSettingsAtomType, 1, nullptr);
  const media::QTAtom spatial =
      media::QTFindChildByIndex(c, video, media::kSpatialSettingsAtomType, 1, nullptr);
  uint8_t bytes[14] = {};
  int64_t size = 0;
  if (media::QTCopyAtomDataToPtr(c, spatial, false, 14, bytes, &size) != media::noErr) return false;
  media::PutBE32(bytes, f.codec);
  media::PutBE32(bytes + 10, media::codecNormalQuality);
  if (media::QTSetAtomData(c, spatial, 14, bytes) != media::noErr) return false;
  s.chosenExporterSettings = c;
  return ExportSequenceMovie(sequence, dk_FileSpec(out, false), &s) == media::noErr;
}

// The frames as the command line gets them: windowed by DCMTK, 8-bit grey, one after another.
bool WriteRawFrames(const std::vector<std::string>& paths, const std::string& out) {
  std::ofstream raw(out, std::ios::binary);
  for (const std::string& path : paths) {
    DicomImage image(path.c_str());
    if (image.getStatus() != EIS_Normal || !image.setWindow(40, 400)) return false;
    const auto* data = static_cast<const char*>(image.getOutputData(8));
    if (!data) return false;
    raw.write(data, std::streamsize(kSize) * kSize);
  }
  return raw.good();
}

// Runs a program with its standard output into `output` (none: inherited).
bool RunCommand(const std::vector<std::string>& args, const std::string& output = {}) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!output.empty())
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool CommandLine(const std::string& raw, const Format& f, const std::string& out) {
  std::vector<std::string> args = {"ffmpeg",  "-nostdin", "-v",       "error", "-y",
                                   "-f",      "rawvideo", "-pix_fmt", "gray",  "-s",
                                   "512x512", "-r",       "15",       "-i",    raw};
  args.insert(args.end(), f.codecArgs.begin(), f.codecArgs.end());
  args.push_back(out);
  return RunCommand(args);
}

std::string CountFrames(const std::string& path) {
  const std::string list = path + ".count";
  const bool ok =
      RunCommand({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                  "-show_entries", "stream=nb_read_frames", "-of", "default=nw=1:nk=1", path},
                 list);
  std::ifstream in(list);
  std::string n;
  if (ok) std::getline(in, n);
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
      std::filesystem::temp_directory_path() / ("movie_export_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "in");
  std::vector<std::string> paths;
  for (int i = 0; i < kFrames; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "ct%03d.dcm", i + 1);
    paths.push_back((dir / "in" / name).string());
    if (!bench::WriteTexturedCt(paths.back(), "1.2.826.0.1.3680043.9.7777.6", "Bench^Movie", i,
                                kSize)) {
      std::fprintf(stderr, "the frames could not be written\n");
      return 1;
    }
  }
  auto sequence = doctest::MakeSequence(paths);
  const std::string raw = (dir / "frames.gray").string();
  if (!sequence || sequence->GetFrameCount() != kFrames || !WriteRawFrames(paths, raw)) {
    std::fprintf(stderr, "the frames could not be opened\n");
    return 1;
  }
  const Format formats[] = {
      {"mp4_h264",
       "mpg4",
       media::kH264CodecType,
       ".mp4",
       {"-c:v", "libx264", "-crf", "23", "-pix_fmt", "yuv420p"}},
      {"avi_mjpeg",
       "VfW ",
       media::kMotionJPEGCodecType,
       ".avi",
       {"-c:v", "mjpeg", "-q:v", "5", "-pix_fmt", "yuvj420p"}},
  };
  int status = 0;
  for (const Format& f : formats) {
    const std::string exported = (dir / (std::string("export") + f.extension)).string();
    const std::string command = (dir / (std::string("command") + f.extension)).string();
    bool ok = true;
    const double exportMs =
        bench::BestMs(2, [&] { ok &= ExportMovie(sequence.get(), f, exported); });
    const double commandMs = bench::BestMs(2, [&] { ok &= CommandLine(raw, f, command); });
    const std::string a = CountFrames(exported), b = CountFrames(command);
    if (!ok || a != std::to_string(kFrames) || b != std::to_string(kFrames)) {
      std::fprintf(stderr, "%s: the movies could not be written (%s, %s frames)\n", f.name,
                   a.c_str(), b.c_str());
      status = 1;
      continue;
    }
    std::printf("movie_export/%s\texport %.1f ms\tffmpeg command line %.1f ms\n", f.name, exportMs,
                commandMs);
    std::printf("goal\tmovie_export/%s_vs_ffmpeg\t%.2f\t<=1.3\n", f.name, exportMs / commandMs);
  }
  std::filesystem::remove_all(dir);
  return status;
}
