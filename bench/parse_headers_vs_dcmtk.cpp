// Header parsing of pydicom's test files (or the files named by OSTREL_BENCH_DICOM_DIR): the
// viewer's parser component against DCMTK's DcmFileFormat, each side doing for every file what
// the patient list needs of it, as the viewer does when it loads a folder: a new parser (a new
// DcmFileFormat) per file, the file opened and checked, its header read up to Pixel Data, the
// frame count, and the attributes of the file's record read (patient, study, series and image
// identification, image plane and pixel format). Counters report files per second.
// Ends with its goal lines, timed fairly in one run: DCMTK reads each file only up to Pixel Data
// (loadFileUntilTag) with its logger quiet, both sides parse the same files (those both accept),
// and the two sides take turns, the best run of each counting. Two more goals on files made
// here: a 10-frame RLE ultrasound (640 x 480 RGB) parsed 50 times over, and a series of 60
// single-frame 512 x 512 CT files; for these the viewer's side also counts the frames present
// (laying out the encapsulated ones).

#include <benchmark/benchmark.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcrleerg.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/oflog/oflog.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/dk_FileSpec.h"
#include "bench/bench_dicom.h"
#include "bench/bench_timing.h"
#include "components/ComponentFrame.h"
#include "components/DicomParser.h"
#include "dicom_model/dk_FileInfoRecord.h"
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

// The attributes the patient list takes from a file for its record: texts of value 1, numbers,
// and decimal vectors value by value (one value more than Image Position holds).
struct RecordAttribute {
  DcmTagKey tag;
  int values;
  bool number;
};
const RecordAttribute kRecordAttributes[] = {
    {DCM_SOPInstanceUID, 1, false},
    {DCM_Modality, 1, false},
    {DCM_PatientName, 1, false},
    {DCM_PatientID, 1, false},
    {DCM_PatientSex, 1, false},
    {DCM_StudyInstanceUID, 1, false},
    {DCM_AccessionNumber, 1, false},
    {DCM_StudyID, 1, false},
    {DCM_StudyDate, 1, false},
    {DCM_StudyTime, 1, false},
    {DCM_StudyDescription, 1, false},
    {DCM_SeriesInstanceUID, 1, false},
    {DCM_SeriesNumber, 1, true},
    {DCM_SeriesDescription, 1, false},
    {DCM_InstanceNumber, 1, true},
    {DCM_BodyPartExamined, 1, false},
    {DCM_NumberOfFrames, 1, true},
    {DCM_PhotometricInterpretation, 1, false},
    {DCM_BitsAllocated, 1, true},
    {DCM_BitsStored, 1, true},
    {DCM_HighBit, 1, true},
    {DCM_ImagePositionPatient, 4, false},
    {DCM_ImageOrientationPatient, 6, false},
    {DCM_PixelSpacing, 3, false},
    {DCM_SliceThickness, 1, false},
    {DCM_SpacingBetweenSlices, 1, false},
};

// What the list builder does with a file: a parser of its own opened on the file, the DICOM
// check, the declared frame count, the file's record. With `countFrames`, also the frames
// present, which lays out encapsulated frames as a viewer opening a multi-frame file needs.
bool OstrelParses(const std::string& path, bool countFrames = false) {
  media::ComponentInstance ci = media::OpenDefaultComponent('PRSR', 'DICM');
  if (ci == nullptr) return false;
  dk_FileSpec spec(path, false);
  uint8_t isDicom = 0;
  uint32_t frames = 0;
  bool ok =
      dicom::DicomParserOpen(ci, &spec, dicom::kFileSpecDataRef) == 0 &&
      dicom::DicomParserIsDicomDataRef(ci, &spec, dicom::kFileSpecDataRef, 0, &isDicom) == 0 &&
      isDicom != 0 && dicom::DicomParserGetFrameCount(ci, 1, &frames) == 0;
  if (ok) {
    FileInfoRecord record;
    ClearFileInfoRecord(record);
    ok = FillFileInfoRecord(ci, record) == 0;
    benchmark::DoNotOptimize(record);
  }
  if (ok && countFrames) ok = dicom::DicomParserGetFrameCount(ci, 0, &frames) == 0 && frames > 0;
  (void)media::CloseComponent(ci);
  return ok;
}

// The same with DCMTK: the file read up to Pixel Data, then the record's attributes.
bool DcmtkParses(const std::string& path) {
  DcmFileFormat ff;
  if (ff.loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                          ERM_autoDetect, DCM_PixelData)
          .bad())
    return false;
  DcmDataset* ds = ff.getDataset();
  OFString text;
  ff.getMetaInfo()->findAndGetOFString(DCM_TransferSyntaxUID, text);
  benchmark::DoNotOptimize(text);
  for (const RecordAttribute& a : kRecordAttributes) {
    if (a.number) {
      long int n = 0;
      (void)ds->findAndGetLongInt(a.tag, n);
      benchmark::DoNotOptimize(n);
    } else if (a.values == 1) {
      (void)ds->findAndGetOFString(a.tag, text);
      benchmark::DoNotOptimize(text);
    } else {
      for (int v = 0; v < a.values; ++v) {
        Float64 d = 0;
        if (ds->findAndGetFloat64(a.tag, d, static_cast<unsigned long>(v)).bad()) break;
        benchmark::DoNotOptimize(d);
      }
    }
  }
  return true;
}

void BM_OstrelParser(benchmark::State& state) {
  (void)dicom::RegisterDicomComponents();
  const auto& files = Files();
  size_t parsed = 0;
  for (auto _ : state)
    for (const std::string& path : files) parsed += OstrelParses(path) ? 1 : 0;
  state.counters["files/s"] = benchmark::Counter(
      static_cast<double>(files.size()) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["parsed"] = static_cast<double>(parsed) / std::max<int64_t>(1, state.iterations());
}
BENCHMARK(BM_OstrelParser)->Unit(benchmark::kMillisecond);

void BM_DcmtkLoadFile(benchmark::State& state) {
  const auto& files = Files();
  size_t parsed = 0;
  for (auto _ : state)
    for (const std::string& path : files) parsed += DcmtkParses(path) ? 1 : 0;
  state.counters["files/s"] = benchmark::Counter(
      static_cast<double>(files.size()) * state.iterations(), benchmark::Counter::kIsRate);
  state.counters["parsed"] = static_cast<double>(parsed) / std::max<int64_t>(1, state.iterations());
}
BENCHMARK(BM_DcmtkLoadFile)->Unit(benchmark::kMillisecond);

// The best of several runs of each side, the two sides taking turns, so that a change in the
// machine's load falls on both alike.
struct Best {
  double ours = 0, dcmtk = 0;
};
Best BestOfAlternating(const std::function<void()>& ours, const std::function<void()>& dcmtk) {
  Best best{1e30, 1e30};
  for (int run = 0; run < 9; ++run) {
    best.ours = std::min(best.ours, bench::BestMs(1, ours));
    best.dcmtk = std::min(best.dcmtk, bench::BestMs(1, dcmtk));
  }
  return best;
}

void PutPatientAndStudy(DcmDataset* ds) {
  ds->putAndInsertString(DCM_PatientName, "Bench^Parse");
  ds->putAndInsertString(DCM_PatientID, "P-29");
  ds->putAndInsertString(DCM_PatientBirthDate, "19700101");
  ds->putAndInsertString(DCM_PatientSex, "O");
  ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.9.7777.29.10");
  ds->putAndInsertString(DCM_StudyDate, "20260101");
  ds->putAndInsertString(DCM_StudyTime, "101010");
  ds->putAndInsertString(DCM_AccessionNumber, "A29");
  ds->putAndInsertString(DCM_ReferringPhysicianName, "Ref^Doctor");
  ds->putAndInsertString(DCM_StudyDescription, "Parse benchmark");
  ds->putAndInsertString(DCM_InstitutionName, "Bench Hospital");
  ds->putAndInsertString(DCM_Manufacturer, "Ostrel");
}

// A 10-frame 640 x 480 RGB ultrasound, RLE compressed.
bool WriteUltrasound(const std::string& path) {
  DcmRLEEncoderRegistration::registerCodecs();
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  PutPatientAndStudy(ds);
  ds->putAndInsertString(DCM_SOPClassUID, UID_UltrasoundMultiframeImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.9.7777.29.11");
  ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.9.7777.29.12");
  ds->putAndInsertString(DCM_Modality, "US");
  ds->putAndInsertString(DCM_NumberOfFrames, "10");
  ds->putAndInsertString(DCM_FrameTime, "33.3");
  ds->putAndInsertUint16(DCM_Rows, 480);
  ds->putAndInsertUint16(DCM_Columns, 640);
  ds->putAndInsertUint16(DCM_SamplesPerPixel, 3);
  ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
  ds->putAndInsertString(DCM_PhotometricInterpretation, "RGB");
  ds->putAndInsertUint16(DCM_BitsAllocated, 8);
  ds->putAndInsertUint16(DCM_BitsStored, 8);
  ds->putAndInsertUint16(DCM_HighBit, 7);
  ds->putAndInsertUint16(DCM_PixelRepresentation, 0);
  std::vector<Uint8> pixels(size_t(10) * 480 * 640 * 3);
  for (size_t i = 0; i < pixels.size(); ++i)
    pixels[i] = Uint8((i / 3 % 640 < 320 ? 40 : 0) + (i * 2654435761u >> 28));
  ds->putAndInsertUint8Array(DCM_PixelData, pixels.data(), Uint32(pixels.size()));
  if (ds->chooseRepresentation(EXS_RLELossless, nullptr).bad()) return false;
  return file.saveFile(path.c_str(), EXS_RLELossless).good();
}

// A series of single-frame 512 x 512 CT files.
bool WriteCtSeries(const std::string& dir, int count, std::vector<std::string>* paths) {
  std::vector<Uint16> pixels(size_t(512) * 512);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = Uint16(i * 7 % 4096);
  for (int k = 0; k < count; ++k) {
    DcmFileFormat file;
    DcmDataset* ds = file.getDataset();
    PutPatientAndStudy(ds);
    const std::string n = std::to_string(k + 1);
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, ("1.2.826.0.1.3680043.9.7777.29.20." + n).c_str());
    ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.9.7777.29.21");
    ds->putAndInsertString(DCM_FrameOfReferenceUID, "1.2.826.0.1.3680043.9.7777.29.22");
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertString(DCM_SeriesNumber, "2");
    ds->putAndInsertString(DCM_InstanceNumber, n.c_str());
    ds->putAndInsertString(DCM_ImageType, "ORIGINAL\\PRIMARY\\AXIAL");
    ds->putAndInsertString(DCM_SliceThickness, "1.25");
    ds->putAndInsertString(DCM_KVP, "120");
    ds->putAndInsertString(DCM_ImagePositionPatient,
                           ("-250\\-250\\" + std::to_string(-k * 1.25)).c_str());
    ds->putAndInsertString(DCM_ImageOrientationPatient, "1\\0\\0\\0\\1\\0");
    ds->putAndInsertString(DCM_SliceLocation, std::to_string(-k * 1.25).c_str());
    ds->putAndInsertString(DCM_PixelSpacing, "0.9765625\\0.9765625");
    ds->putAndInsertString(DCM_WindowCenter, "40\\400");
    ds->putAndInsertString(DCM_WindowWidth, "400\\2000");
    ds->putAndInsertString(DCM_RescaleIntercept, "-1024");
    ds->putAndInsertString(DCM_RescaleSlope, "1");
    bench::PutGreyImage(ds, 512, 512, 16, 12);
    ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), Uint32(pixels.size()));
    const std::string path = dir + "/ct" + n + ".dcm";
    if (file.saveFile(path.c_str(), EXS_LittleEndianExplicit).bad()) return false;
    paths->push_back(path);
  }
  return true;
}

// The goal line of `files` (each parsed `repeat` times), when both sides parse them all.
void FilesGoal(const char* name, const std::vector<std::string>& files, int repeat) {
  for (const std::string& path : files)
    if (!OstrelParses(path, true) || !DcmtkParses(path)) {
      std::printf("%s: %s does not parse on both sides: no goal line\n", name, path.c_str());
      return;
    }
  const Best best = BestOfAlternating(
      [&] {
        for (int r = 0; r < repeat; ++r)
          for (const std::string& path : files) (void)OstrelParses(path, true);
      },
      [&] {
        for (int r = 0; r < repeat; ++r)
          for (const std::string& path : files) (void)DcmtkParses(path);
      });
  std::printf("%s: viewer %.2f ms, DCMTK up to Pixel Data %.2f ms\n", name, best.ours, best.dcmtk);
  std::printf("goal\tparse_headers/%s_dcmtk_vs_viewer\t%.2f\t>=3\n", name, best.dcmtk / best.ours);
}

void GeneratedGoals() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ostrel_parse_bench_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string us = (dir / "us_rle.dcm").string();
  std::vector<std::string> series;
  if (!WriteUltrasound(us) || !WriteCtSeries(dir.string(), 60, &series)) {
    std::printf("the generated files could not be written: no goal lines for them\n");
  } else {
    FilesGoal("us_rle_10_frames_x50", {us}, 50);
    FilesGoal("ct_series_60", series, 1);
  }
  std::filesystem::remove_all(dir);
}

int Goals() {
  if (dicom::RegisterDicomComponents() != 0) return 1;
  GeneratedGoals();
  std::vector<std::string> both;
  for (const std::string& path : Files())
    if (OstrelParses(path) && DcmtkParses(path)) both.push_back(path);
  if (both.empty()) {
    std::printf("no files both parse: no goal line\n");
    return 0;
  }
  const Best best = BestOfAlternating(
      [&] {
        for (const std::string& path : both) (void)OstrelParses(path);
      },
      [&] {
        for (const std::string& path : both) (void)DcmtkParses(path);
      });
  std::printf("%zu files both parse: viewer %.2f ms, DCMTK up to Pixel Data %.2f ms\n", both.size(),
              best.ours, best.dcmtk);
  std::printf("goal\tparse_headers/pydicom_dcmtk_vs_viewer\t%.2f\t>=3\n", best.dcmtk / best.ours);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // DCMTK's logger is quiet for every run: its warnings about odd files would time the console.
  OFLog::configure(OFLogger::OFF_LOG_LEVEL);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return Goals();
}
