// anonymize_files: anonymized copies through the viewer's DICOM exporter, one exporter per file
// as the anonymize command makes them.
//
//   anonymize_files PATHS... OUTDIR   anonymizes each file into OUTDIR under a name of its own
//                                     and prints "source<TAB>copy<TAB>result" per file (result 0
//                                     or the error code).
//   anonymize_files                   writes 500 CT slices of 512 x 512 and times their copies
//                                     against a plain copy of the same files in the same run:
//                                     the goal line is anonymized time over copy time.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/dk_FileSpec.h"
#include "bench/bench_dicom.h"
#include "bench/bench_timing.h"
#include "components/ComponentFrame.h"
#include "export/zut_Anonymize.h"
#include "media/MediaLayer.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 500;
constexpr uint16_t kSize = 512;

bool SetUpComponents() {
  return media::InitializeMediaLayer() == media::noErr &&
         dicom::RegisterDicomComponents() == media::noErr;
}

// A name in `folder` that no file has yet: the source's name, numbered when taken.
std::string FreeName(const fs::path& folder, const fs::path& source) {
  const std::string stem = source.stem().string(), ext = source.extension().string();
  fs::path candidate = folder / (stem + ".anon" + ext);
  for (int n = 1; fs::exists(candidate); ++n)
    candidate = folder / (stem + ".anon_" + std::to_string(n) + ext);
  return candidate.string();
}

int AnonymizePaths(int count, char** paths) {
  const fs::path out = paths[count - 1];
  std::error_code ec;
  if (!fs::is_directory(out, ec)) {
    std::fprintf(stderr, "%s is not a folder\n", out.c_str());
    return 2;
  }
  int failures = 0;
  for (int i = 0; i < count - 1; ++i) {
    const std::string source = paths[i];
    const std::string copy = FreeName(out, source);
    const media::OSErr err = AnonymizeFileSpec(dk_FileSpec(fs::absolute(source).string(), false),
                                               dk_FileSpec(copy, false));
    std::printf("%s\t%s\t%d\n", source.c_str(), copy.c_str(), static_cast<int>(err));
    if (err != media::noErr) ++failures;
  }
  return failures == 0 ? 0 : 1;
}

// A plain copy: the whole file read and written to a new file.
bool PlainCopy(const std::string& from, const std::string& to) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  out << in.rdbuf();
  return in.good() && out.good();
}

int Timed() {
  const fs::path root = fs::temp_directory_path() / ("anonymize_files." + std::to_string(getpid()));
  fs::create_directories(root / "in");
  std::vector<Uint16> pixels(size_t{kSize} * kSize);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<Uint16>((i * 7) % 4096);
  const bench::CtSeries series{"1.2.826.0.1.3680043.9.7777.48", "Bench^Anonymize", "BENCH-48"};
  std::vector<std::string> sources;
  for (int n = 1; n <= kFiles; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "ct%03d.dcm", n);
    sources.push_back((root / "in" / name).string());
    if (!bench::WriteCtSlice(sources.back(), series, n, kSize, pixels)) {
      std::fprintf(stderr, "the slices could not be written\n");
      return 1;
    }
  }
  int run = 0;
  bool ok = true;
  auto fresh = [&](const char* kind) {
    const fs::path folder = root / (std::string(kind) + std::to_string(++run));
    fs::create_directories(folder);
    return folder;
  };
  const double copyMs = bench::BestMs(3, [&] {
    const fs::path folder = fresh("copy");
    for (const std::string& s : sources)
      ok = PlainCopy(s, (folder / fs::path(s).filename()).string()) && ok;
  });
  const double anonymizeMs = bench::BestMs(3, [&] {
    const fs::path folder = fresh("anon");
    for (const std::string& s : sources) {
      const dk_FileSpec to((folder / fs::path(s).filename()).string(), false);
      ok = AnonymizeFileSpec(dk_FileSpec(s, false), to) == media::noErr && ok;
    }
  });
  fs::remove_all(root);
  if (!ok) {
    std::fprintf(stderr, "a copy failed\n");
    return 1;
  }
  std::printf("anonymize_files\tanonymize %.3f ms/file\tplain copy %.3f ms/file\n",
              anonymizeMs / kFiles, copyMs / kFiles);
  std::printf("goal\tanonymize/copy\t%.2f\t<=3\n", anonymizeMs / copyMs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (!SetUpComponents()) {
    std::fprintf(stderr, "the components could not be set up\n");
    return 1;
  }
  if (argc == 2) {
    std::fprintf(stderr, "usage: anonymize_files [PATHS... OUTDIR]\n");
    return 2;
  }
  return argc > 2 ? AnonymizePaths(argc - 1, argv + 1) : Timed();
}
