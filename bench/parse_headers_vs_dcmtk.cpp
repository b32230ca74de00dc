// Header parsing of pydicom's test files (or the files named by OSTREL_BENCH_DICOM_DIR): the
// viewer's parser component (headers, top-level list, transfer syntax) against DCMTK's
// DcmFileFormat::loadFile with pixel data left unloaded. Counters report files per second.
// Ends with its goal line, timed fairly in one run: DCMTK reads each file only up to Pixel Data
// (loadFileUntilTag) with its logger quiet, and both sides parse the same files (those both
// accept).

#include <benchmark/benchmark.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/oflog/oflog.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench_timing.h"
#include "app/dk_FileSpec.h"
#include "components/ComponentFrame.h"
#include "components/DicomParser.h"
#include "media/Components.h"
#include "media/Memory.h"

namespace {

std::vector<std::string> Files() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> out;
    std::string dir = "/usr/lib/python3/dist-packages/pydicom/data/test_files";
    if (const char* env = std::getenv("OSTREL_BENCH_DICOM_DIR")) dir = env;
    std::error_code ec;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir, ec)) {
      if (!e.is_regular_file()) continue;
      const std::string ext = e.path().extension().string();
      if (ext == ".dcm" || ext.empty()) out.push_back(e.path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }();
  return files;
}

void BM_OstrelParser(benchmark::State& state) {
  (void)dicom::RegisterDicomComponents();
  const auto& files = Files();
  media::ComponentInstance ci = media::OpenDefaultComponent('PRSR', 'DICM');
  size_t parsed = 0;
  for (auto _ : state) {
    for (const std::string& path : files) {
      dk_FileSpec spec;
      if (spec.SetFromPath(path) != 0) continue;
      if (dicom::DicomParserOpen(ci, &spec, dicom::kFileSpecDataRef) != 0) continue;
      media::Handle list = nullptr;
      if (dicom::DicomParserGetElementList(ci, nullptr, &list) == 0) {
        ++parsed;
        media::DisposeHandle(list);
      }
      int32_t ts = 0;
      (void)dicom::DicomParserGetFileInfo(ci, 'S_TS', &ts);
      benchmark::DoNotOptimize(ts);
    }
  }
  (void)media::CloseComponent(ci);
  state.counters["files/s"] = benchmark::Counter(
      static_cast<double>(files.size()) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["parsed"] = static_cast<double>(parsed) / std::max<int64_t>(1, state.iterations());
}
BENCHMARK(BM_OstrelParser)->Unit(benchmark::kMillisecond);

void BM_DcmtkLoadFile(benchmark::State& state) {
  const auto& files = Files();
  size_t parsed = 0;
  for (auto _ : state) {
    for (const std::string& path : files) {
      DcmFileFormat ff;
      // Values above 4 KiB (pixel data among them) stay in the file, unread.
      if (ff.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 4096).good()) {
        ++parsed;
        OFString ts;
        ff.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, ts);
        benchmark::DoNotOptimize(ts);
      }
    }
  }
  state.counters["files/s"] = benchmark::Counter(
      static_cast<double>(files.size()) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["parsed"] = static_cast<double>(parsed) / std::max<int64_t>(1, state.iterations());
}
BENCHMARK(BM_DcmtkLoadFile)->Unit(benchmark::kMillisecond);

bool OstrelParses(media::ComponentInstance ci, const std::string& path) {
  dk_FileSpec spec;
  if (spec.SetFromPath(path) != 0) return false;
  if (dicom::DicomParserOpen(ci, &spec, dicom::kFileSpecDataRef) != 0) return false;
  media::Handle list = nullptr;
  if (dicom::DicomParserGetElementList(ci, nullptr, &list) != 0) return false;
  media::DisposeHandle(list);
  int32_t ts = 0;
  (void)dicom::DicomParserGetFileInfo(ci, 'S_TS', &ts);
  benchmark::DoNotOptimize(ts);
  return true;
}

bool DcmtkParses(const std::string& path) {
  DcmFileFormat ff;
  if (ff.loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                          ERM_autoDetect, DCM_PixelData)
          .bad())
    return false;
  OFString ts;
  ff.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, ts);
  benchmark::DoNotOptimize(ts);
  return true;
}

double BestMs(const std::function<void()>& work) { return bench::BestMs(7, work); }

int Goals() {
  OFLog::configure(OFLogger::OFF_LOG_LEVEL);
  (void)dicom::RegisterDicomComponents();
  media::ComponentInstance ci = media::OpenDefaultComponent('PRSR', 'DICM');
  if (ci == nullptr) return 1;
  std::vector<std::string> both;
  for (const std::string& path : Files())
    if (OstrelParses(ci, path) && DcmtkParses(path)) both.push_back(path);
  if (both.empty()) {
    std::printf("no files both parse: no goal line\n");
    (void)media::CloseComponent(ci);
    return 0;
  }
  const double ours = BestMs([&] {
    for (const std::string& path : both) (void)OstrelParses(ci, path);
  });
  const double dcmtk = BestMs([&] {
    for (const std::string& path : both) (void)DcmtkParses(path);
  });
  (void)media::CloseComponent(ci);
  std::printf("%zu files both parse: viewer %.2f ms, DCMTK up to Pixel Data %.2f ms\n", both.size(),
              ours, dcmtk);
  std::printf("goal\tparse_headers/pydicom_dcmtk_vs_viewer\t%.2f\t>=3\n", dcmtk / ours);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return Goals();
}
