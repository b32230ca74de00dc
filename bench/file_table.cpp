// file_table [PATH]: lists the folder PATH as the files view does (every file that opens as an
// image, in directory order, hidden entries left out) and prints one line per row,
//   folder|file<TAB>name
// then
//   total<TAB>rows<TAB>ms
// Without PATH it writes 5,000 small DICOM files (64 x 64, 16-bit) and measures listing them
// into a file table against parsing the same files' headers as bench/parse_headers does (open
// the parser on the file, list its elements, read the transfer syntax and the frame count,
// close it), the two taking turns and the best run of each counting. It ends with its goal.
//
// The listing runs over the program's own image source and media layer, as in the viewer.

#include <dcmtk/dcmdata/dctk.h>
#include <unistd.h>

#include <QtWidgets/QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_dicom.h"
#include "bench/bench_timing.h"
#include "components/ComponentFrame.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_DicomParserCalls.h"
#include "imaging/zut_ImageSource.h"
#include "media/MediaLayer.h"
#include "resources/resources_init.h"
#include "tables/zut_FileTable.h"

namespace {

constexpr int kFiles = 5000;

bool WriteSmallImage(const std::string& path, int n) {
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID,
                         ("1.2.826.0.1.3680043.9.7743.1." + std::to_string(n)).c_str());
  ds->putAndInsertString(DCM_StudyInstanceUID, "1.2.826.0.1.3680043.9.7743.2");
  ds->putAndInsertString(DCM_SeriesInstanceUID, "1.2.826.0.1.3680043.9.7743.3");
  ds->putAndInsertString(DCM_PatientName, "BENCH^FILES");
  ds->putAndInsertString(DCM_Modality, "OT");
  ds->putAndInsertString(DCM_InstanceNumber, std::to_string(n).c_str());
  bench::PutGreyImage(ds, 64, 64, 16, 12);
  std::vector<Uint16> pixels(64 * 64);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<Uint16>((i + n) & 0xFFF);
  ds->putAndInsertUint16Array(DCM_PixelData, pixels.data(), pixels.size());
  return file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good();
}

// What bench/parse_headers does for each file.
void ParseHeaders(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    media::ComponentInstance ci = media::OpenDefaultComponent('PRSR', 'DICM');
    dk_FileSpec spec;
    media::OSErr result = spec.SetFromPath(path);
    if (result == 0) result = dicom::DicomParserOpen(ci, &spec, dicom::kFileSpecDataRef);
    media::Handle list = nullptr;
    if (result == 0 && dicom::DicomParserGetElementList(ci, nullptr, &list) == 0) {
      media::DisposeHandle(list);
      dicom::DicomTag tag{0x0002, 0x0010};
      dicom::DicomElementRef ts = nullptr;
      media::Handle text = nullptr;
      if (dicom::DicomParserFindElement(ci, nullptr, &tag, &ts) == 0 &&
          dicom::DicomParserGetElementText(ci, ts, 1, &text) == 0)
        media::DisposeHandle(text);
      uint32_t frames = 0;
      (void)dicom::DicomParserGetFrameCount(ci, 1, &frames);
    }
    (void)media::CloseComponent(ci);
  }
}

// Lists the folder into a new table; answers the rows made.
size_t ListFolder(const std::string& path, bool print) {
  zut_FileTable table(CP_Frame{0, 0, 300, 400});
  dk_FolderElem folder{dk_FileSpec(path, true)};
  (void)ScanFolderIntoFileTable(nullptr, nullptr, &folder, &table);
  if (print) {
    for (const auto& row : table.GetRootItems())
      std::printf("%s\t%s\n", row->HasChildren() ? "folder" : "file", row->GetLabel().c_str());
  }
  return table.GetRootItems().size();
}

void WarmCache(const std::vector<std::string>& paths) {
  std::vector<char> buffer(1 << 16);
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
  }
}

int RunGoals() {
  const auto dir =
      std::filesystem::temp_directory_path() / ("file_table_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::string> paths;
  std::fprintf(stderr, "writing %d files under %s ...\n", kFiles, dir.c_str());
  for (int i = 1; i <= kFiles; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IM%05d.dcm", i);
    paths.push_back((dir / name).string());
    if (!WriteSmallImage(paths.back(), i)) {
      std::fprintf(stderr, "cannot write %s\n", paths.back().c_str());
      std::filesystem::remove_all(dir);
      return 1;
    }
  }
  sync();
  WarmCache(paths);
  size_t rows = 0;
  double parse = 1e300, list = 1e300;
  for (int r = 0; r < 5; ++r) {
    parse = std::min(parse, bench::BestMs(1, [&] { ParseHeaders(paths); }));
    list = std::min(list, bench::BestMs(1, [&] { rows = ListFolder(dir.string(), false); }));
  }
  std::filesystem::remove_all(dir);
  if (rows != static_cast<size_t>(kFiles)) {
    std::fprintf(stderr, "the table listed %zu of %d files\n", rows, kFiles);
    return 1;
  }
  std::printf("parse_headers %d files\t%.1f ms\n", kFiles, parse);
  std::printf("file table of %d files\t%.1f ms\n", kFiles, list);
  std::printf("goal\tfile_table/%d_vs_parse_headers\t%.2f\t<=1.5\n", kFiles, list / parse);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  ostrel::InitResources();
  if (media::InitializeMediaLayer() != media::noErr ||
      dicom::SetUpMediaComponents() != media::noErr) {
    std::fprintf(stderr, "the components could not be set up\n");
    return 1;
  }
  InstallImageSourceFactory();
  if (argc < 2) return RunGoals();
  const auto start = std::chrono::steady_clock::now();
  const size_t rows = ListFolder(argv[1], true);
  const std::chrono::duration<double, std::milli> ms = std::chrono::steady_clock::now() - start;
  std::printf("total\t%zu\t%.1f\n", rows, ms.count());
  return 0;
}
