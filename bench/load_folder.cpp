// load_folder [--recursive] PATH: builds the patient list of PATH as the Open command does (a
// folder, a DICOMDIR, or one file) and prints one line per image file in list order,
//   path<TAB>patient<TAB>study<TAB>series<TAB>sequence title<TAB>frames of the file
// then
//   total<TAB>patients<TAB>studies<TAB>series<TAB>sequences<TAB>files<TAB>ms
// Without PATH it measures the load of 1,000 and of 10,000 generated single-frame 512 x 512 CT
// files (warm cache) against the parse of the same 1,000 files' headers, and prints its goals.
// Each file carries the header of a real CT scanner's slice: about a hundred elements (the
// patient, study, series, equipment, acquisition, image plane, pixel and windowing attributes,
// a referenced-image sequence) before its pixel data.
// The parse side opens each file, reads its element headers up to Pixel Data, lists them, reads
// the transfer syntax and the frame count, and closes it (as bench/parse_headers does). The load
// side does what the Open command does: lists the folder, opens each file once, tests it, reads
// the same headers and the file record in one request, closes it, then sorts, removes
// duplicates and groups the files into patients, studies, series and sequences.
//
// The files are read through the program's own image source over the media layer, as in the
// viewer.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/zut_Alerts.h"
#include "components/ComponentFrame.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_PatientListBuilder.h"
#include "dicom_model/dk_Sequence.h"
#include "imaging/zut_ImageSource.h"
#include "media/ByteOrder.h"
#include "media/MediaLayer.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Counts {
  int patients = 0, studies = 0, series = 0, sequences = 0, files = 0;
};

// Loads PATH into root as the Open command would.
media::OSErr Load(dk_PatientListRoot& root, const std::string& path, bool recursive) {
  dk_FileSpec spec;
  media::OSErr err = spec.SetFromPath(path);
  if (err != media::noErr) return err;
  if (spec.IsFolder()) return root.LoadFileSet(nullptr, dk_FileSpec(spec.Path(), true), recursive);
  if (spec.GetFileName() == "DICOMDIR") {
    std::unique_ptr<dk_ImageSource> source = NewImageSource();
    source->Init();
    err = source->OpenFile(kOpenDicom, spec);
    if (err == media::noErr) err = root.LoadDicomdirOrFolder(nullptr, source.get());
    dk_ImageSource::Discard(std::move(source));
    return err;
  }
  return root.LoadSingleFile(spec, nullptr);
}

Counts Walk(dk_PatientListRoot& root, bool print) {
  Counts n;
  char patientTitle[256], studyTitle[256], seriesTitle[256], sequenceTitle[256];
  for (dk_DicomBaseElem* p = root.FirstChild(); p != nullptr; p = p->Next(), ++n.patients) {
    p->GetTitle(patientTitle);
    for (dk_DicomBaseElem* s = p->FirstChild(); s != nullptr; s = s->Next(), ++n.studies) {
      s->GetTitle(studyTitle);
      for (dk_DicomBaseElem* r = s->FirstChild(); r != nullptr; r = r->Next(), ++n.series) {
        r->GetTitle(seriesTitle);
        for (dk_DicomBaseElem* q = r->FirstChild(); q != nullptr; q = q->Next(), ++n.sequences) {
          q->GetTitle(sequenceTitle);
          for (dk_DicomBaseElem* f = q->FirstChild(); f != nullptr; f = f->Next(), ++n.files) {
            if (!print) continue;
            auto* file = static_cast<dk_ImageFile*>(f);
            dk_FileSpec spec;
            if (file->GetImageSource() != nullptr) (void)file->GetImageSource()->GetFileSpec(spec);
            std::printf("%s\t%s\t%s\t%s\t%s\t%d\n", spec.Path().c_str(), patientTitle, studyTitle,
                        seriesTitle, sequenceTitle, file->GetFrameCount());
          }
        }
      }
    }
  }
  return n;
}

// --- generated files --------------------------------------------------------------------------

void Element(std::string& b, uint16_t group, uint16_t element, const char vr[3],
             std::string value) {
  const bool ui = std::strcmp(vr, "UI") == 0;
  if (value.size() % 2 != 0) value.push_back(ui ? '\0' : ' ');
  media::AppendLE16(b, group);
  media::AppendLE16(b, element);
  b.append(vr, 2);
  media::AppendLE16(b, static_cast<uint16_t>(value.size()));
  b += value;
}

void ElementUS(std::string& b, uint16_t group, uint16_t element, uint16_t value) {
  std::string v;
  media::AppendLE16(v, value);
  Element(b, group, element, "US", v);
}

void ElementFD(std::string& b, uint16_t group, uint16_t element, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  std::string v;
  media::AppendLE32(v, static_cast<uint32_t>(bits));
  media::AppendLE32(v, static_cast<uint32_t>(bits >> 32));
  Element(b, group, element, "FD", v);
}

// A sequence of one item of defined length holding `item`.
void ElementSQ(std::string& b, uint16_t group, uint16_t element, const std::string& item) {
  media::AppendLE16(b, group);
  media::AppendLE16(b, element);
  b += "SQ";
  media::AppendLE16(b, 0);
  media::AppendLE32(b, static_cast<uint32_t>(8 + item.size()));
  media::AppendLE16(b, 0xFFFE);
  media::AppendLE16(b, 0xE000);
  media::AppendLE32(b, static_cast<uint32_t>(item.size()));
  b += item;
}

// A single-frame 512 x 512 12-bit CT slice, explicit VR little endian, with the attribute set of
// a real scanner's slice (elements in tag order).
bool WriteSlice(const std::string& path, int n, const std::string& pixels) {
  const std::string sopClass = "1.2.840.10008.5.1.4.1.1.2";
  const std::string root = "1.2.826.0.1.3680043.9.7777";
  const std::string sop = root + ".1." + std::to_string(n);
  const std::string z = std::to_string(-0.625 * n);
  std::string meta;
  // (0002,0001) OB: reserved bytes then a 32-bit length.
  media::AppendLE16(meta, 0x0002);
  media::AppendLE16(meta, 0x0001);
  meta += "OB";
  media::AppendLE16(meta, 0);
  media::AppendLE32(meta, 2);
  meta += std::string("\0\1", 2);
  Element(meta, 0x0002, 0x0002, "UI", sopClass);
  Element(meta, 0x0002, 0x0003, "UI", sop);
  Element(meta, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
  Element(meta, 0x0002, 0x0012, "UI", root + ".100.1");
  Element(meta, 0x0002, 0x0013, "SH", "BENCH_SCANNER_1");
  std::string file(128, '\0');
  file += "DICM";
  std::string group;
  media::AppendLE16(group, 0x0002);
  media::AppendLE16(group, 0x0000);
  group += "UL";
  media::AppendLE16(group, 4);
  media::AppendLE32(group, static_cast<uint32_t>(meta.size()));
  file += group + meta;
  std::string ds;
  Element(ds, 0x0008, 0x0005, "CS", "ISO_IR 100");
  Element(ds, 0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY\\AXIAL");
  Element(ds, 0x0008, 0x0012, "DA", "20240101");
  Element(ds, 0x0008, 0x0013, "TM", "101512.250");
  Element(ds, 0x0008, 0x0016, "UI", sopClass);
  Element(ds, 0x0008, 0x0018, "UI", sop);
  Element(ds, 0x0008, 0x0020, "DA", "20240101");
  Element(ds, 0x0008, 0x0021, "DA", "20240101");
  Element(ds, 0x0008, 0x0022, "DA", "20240101");
  Element(ds, 0x0008, 0x0023, "DA", "20240101");
  Element(ds, 0x0008, 0x0030, "TM", "101002");
  Element(ds, 0x0008, 0x0031, "TM", "101340");
  Element(ds, 0x0008, 0x0032, "TM", "101411.340");
  Element(ds, 0x0008, 0x0033, "TM", "101512.250");
  Element(ds, 0x0008, 0x0050, "SH", "A20240101-77");
  Element(ds, 0x0008, 0x0060, "CS", "CT");
  Element(ds, 0x0008, 0x0070, "LO", "Bench Medical Systems");
  Element(ds, 0x0008, 0x0080, "LO", "Bench General Hospital");
  Element(ds, 0x0008, 0x0081, "ST", "1 Hospital Road, Benchtown");
  Element(ds, 0x0008, 0x0090, "PN", "REFERRING^DOCTOR");
  Element(ds, 0x0008, 0x1010, "SH", "CT01");
  Element(ds, 0x0008, 0x1030, "LO", "CT CHEST ABDOMEN PELVIS");
  Element(ds, 0x0008, 0x103E, "LO", "AXIAL 0.625 STANDARD");
  Element(ds, 0x0008, 0x1040, "LO", "RADIOLOGY");
  Element(ds, 0x0008, 0x1090, "LO", "BenchScan 64");
  {
    std::string item;
    Element(item, 0x0008, 0x1150, "UI", "1.2.840.10008.5.1.4.1.1.2");
    Element(item, 0x0008, 0x1155, "UI", root + ".9.1");
    ElementSQ(ds, 0x0008, 0x1140, item);
  }
  Element(ds, 0x0010, 0x0010, "PN", "BENCH^PATIENT");
  Element(ds, 0x0010, 0x0020, "LO", "BENCH1");
  Element(ds, 0x0010, 0x0030, "DA", "19600101");
  Element(ds, 0x0010, 0x0040, "CS", "O");
  Element(ds, 0x0010, 0x1010, "AS", "064Y");
  Element(ds, 0x0010, 0x1020, "DS", "1.75");
  Element(ds, 0x0010, 0x1030, "DS", "72");
  Element(ds, 0x0018, 0x0015, "CS", "CHEST");
  Element(ds, 0x0018, 0x0022, "CS", "HELICAL MODE");
  Element(ds, 0x0018, 0x0050, "DS", "0.625");
  Element(ds, 0x0018, 0x0060, "DS", "120");
  Element(ds, 0x0018, 0x0088, "DS", "0.625");
  Element(ds, 0x0018, 0x0090, "DS", "500");
  Element(ds, 0x0018, 0x1000, "LO", "SN-000777");
  Element(ds, 0x0018, 0x1020, "LO", "bench_sw_1.0");
  Element(ds, 0x0018, 0x1030, "LO", "CHEST/ABD/PELVIS");
  Element(ds, 0x0018, 0x1100, "DS", "360");
  Element(ds, 0x0018, 0x1110, "DS", "946.7");
  Element(ds, 0x0018, 0x1111, "DS", "538.5");
  Element(ds, 0x0018, 0x1120, "DS", "0");
  Element(ds, 0x0018, 0x1130, "DS", "150.5");
  Element(ds, 0x0018, 0x1140, "CS", "CW");
  Element(ds, 0x0018, 0x1150, "IS", "500");
  Element(ds, 0x0018, 0x1151, "IS", "250");
  Element(ds, 0x0018, 0x1152, "IS", "125");
  Element(ds, 0x0018, 0x1160, "SH", "BODY FILTER");
  Element(ds, 0x0018, 0x1170, "IS", "30");
  Element(ds, 0x0018, 0x1190, "DS", "0.7");
  Element(ds, 0x0018, 0x1210, "SH", "STANDARD");
  Element(ds, 0x0018, 0x5100, "CS", "FFS");
  ElementFD(ds, 0x0018, 0x9305, 0.5);
  ElementFD(ds, 0x0018, 0x9306, 0.625);
  ElementFD(ds, 0x0018, 0x9307, 40.0);
  ElementFD(ds, 0x0018, 0x9309, 78.75);
  ElementFD(ds, 0x0018, 0x9310, 39.375);
  ElementFD(ds, 0x0018, 0x9311, 0.984375);
  ElementFD(ds, 0x0018, 0x9345, 11.62);
  Element(ds, 0x0020, 0x000D, "UI", root + ".2");
  Element(ds, 0x0020, 0x000E, "UI", root + ".3");
  Element(ds, 0x0020, 0x0010, "SH", "7001");
  Element(ds, 0x0020, 0x0011, "IS", "3");
  Element(ds, 0x0020, 0x0012, "IS", "1");
  Element(ds, 0x0020, 0x0013, "IS", std::to_string(n));
  Element(ds, 0x0020, 0x0032, "DS", "-249.5\\-249.5\\" + z);
  Element(ds, 0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0");
  Element(ds, 0x0020, 0x0052, "UI", root + ".4");
  Element(ds, 0x0020, 0x1040, "LO", "SN");
  Element(ds, 0x0020, 0x1041, "DS", z);
  ElementUS(ds, 0x0028, 0x0002, 1);
  Element(ds, 0x0028, 0x0004, "CS", "MONOCHROME2");
  ElementUS(ds, 0x0028, 0x0010, 512);
  ElementUS(ds, 0x0028, 0x0011, 512);
  Element(ds, 0x0028, 0x0030, "DS", "0.976562\\0.976562");
  ElementUS(ds, 0x0028, 0x0100, 16);
  ElementUS(ds, 0x0028, 0x0101, 12);
  ElementUS(ds, 0x0028, 0x0102, 11);
  ElementUS(ds, 0x0028, 0x0103, 0);
  Element(ds, 0x0028, 0x1050, "DS", "40\\-600");
  Element(ds, 0x0028, 0x1051, "DS", "400\\1500");
  Element(ds, 0x0028, 0x1052, "DS", "-1024");
  Element(ds, 0x0028, 0x1053, "DS", "1");
  Element(ds, 0x0028, 0x1054, "LO", "HU");
  Element(ds, 0x0028, 0x1055, "LO", "WINDOW1\\WINDOW2");
  Element(ds, 0x0040, 0x0244, "DA", "20240101");
  Element(ds, 0x0040, 0x0245, "TM", "101002");
  Element(ds, 0x0040, 0x0253, "SH", "PPS7001");
  Element(ds, 0x0040, 0x0254, "LO", "CT CHEST ABDOMEN PELVIS");
  media::AppendLE16(ds, 0x7FE0);
  media::AppendLE16(ds, 0x0010);
  ds += "OW";
  media::AppendLE16(ds, 0);
  media::AppendLE32(ds, static_cast<uint32_t>(pixels.size()));
  std::ofstream out(path, std::ios::binary);
  out << file << ds << pixels;
  return static_cast<bool>(out);
}

std::vector<std::string> MakeFolder(const std::string& folder, int count,
                                    const std::string& pixels) {
  std::filesystem::create_directories(folder);
  std::vector<std::string> paths;
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IM%05d", i);
    paths.push_back(folder + "/" + name);
    if (!WriteSlice(paths.back(), i, pixels)) {
      std::fprintf(stderr, "cannot write %s\n", paths.back().c_str());
      std::exit(1);
    }
  }
  return paths;
}

void WarmCache(const std::vector<std::string>& paths) {
  std::vector<char> buffer(1 << 20);
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
    }
  }
}

// Reads the start of each file again just before a measurement: on a machine short of memory
// the whole-file warming may have been pushed out of the cache by the time it starts, and the
// first reader of each file would pay for the disk.
void WarmHeaders(const std::vector<std::string>& paths) {
  char buffer[8192];
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    in.read(buffer, sizeof buffer);
  }
}

// What bench/parse_headers does for each file: parse, list the elements, read the transfer
// syntax and the frame count.
double ParseHeaders(const std::vector<std::string>& paths) {
  const auto start = Clock::now();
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
  return MillisecondsSince(start);
}

double TimeLoad(const std::string& folder, int expectedFiles) {
  const auto start = Clock::now();
  dk_PatientListRoot root;
  if (root.LoadFileSet(nullptr, dk_FileSpec(folder, true), false) != media::noErr) {
    std::fprintf(stderr, "loading %s failed\n", folder.c_str());
    std::exit(1);
  }
  const double ms = MillisecondsSince(start);
  const Counts n = Walk(root, false);
  if (n.files != expectedFiles || n.sequences != 1) {
    std::fprintf(stderr, "%s: %d files in %d sequences, expected %d in 1\n", folder.c_str(),
                 n.files, n.sequences, expectedFiles);
    std::exit(1);
  }
  return ms;
}

int RunGoals() {
  char base[] = "/tmp/load_folder_XXXXXX";
  if (mkdtemp(base) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string root = base;
  // A body-like disc of tissue in air, stored values of 12 bits.
  std::string pixels(512 * 512 * 2, '\0');
  for (int y = 0; y < 512; ++y)
    for (int x = 0; x < 512; ++x) {
      const int dx = x - 256, dy = y - 256;
      const int v = dx * dx + dy * dy < 230 * 230 ? 1000 + (x * 7 + y * 13) % 120 : 24;
      pixels[size_t(y * 512 + x) * 2] = static_cast<char>(v & 0xFF);
      pixels[size_t(y * 512 + x) * 2 + 1] = static_cast<char>(v >> 8);
    }
  std::fprintf(stderr, "writing 11,000 files under %s ...\n", root.c_str());
  const auto small = MakeFolder(root + "/1000", 1000, pixels);
  const auto large = MakeFolder(root + "/10000", 10000, pixels);
  // The files just written are flushed first, so that their write-back does not fall on the
  // timed runs; the two sides then take turns, the best run of each counting, so that a change
  // of load on the machine falls on both alike.
  sync();
  WarmCache(small);
  WarmCache(large);
  WarmHeaders(small);
  double parse1k = 1e300, load1k = 1e300;
  for (int r = 0; r < 9; ++r) {
    parse1k = std::min(parse1k, ParseHeaders(small));
    load1k = std::min(load1k, TimeLoad(root + "/1000", 1000));
  }
  // How the header parse alone scales from 1,000 to 10,000 files on this machine.
  WarmHeaders(large);
  double parse10k = 1e300, load10k = 1e300;
  for (int r = 0; r < 3; ++r) {
    parse10k = std::min(parse10k, ParseHeaders(large));
    load10k = std::min(load10k, TimeLoad(root + "/10000", 10000));
  }
  std::filesystem::remove_all(root);
  std::printf("parse_headers 1000 files\t%.1f ms\n", parse1k);
  std::printf("load 1000 files\t%.1f ms\n", load1k);
  std::printf("load 10000 files\t%.1f ms\n", load10k);
  std::printf("parse_headers 10000 files\t%.1f ms (%.2f times 1000 files)\n", parse10k,
              parse10k / parse1k);
  std::printf("goal\tload_folder/10000_vs_1000\t%.2f\t<=12\n", load10k / load1k);
  std::printf("goal\tload_folder/1000_vs_parse_headers\t%.2f\t<=1.5\n", load1k / parse1k);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (media::InitializeMediaLayer() != media::noErr ||
      dicom::SetUpMediaComponents() != media::noErr) {
    std::fprintf(stderr, "the components could not be set up\n");
    return 1;
  }
  InstallImageSourceFactory();
  // One file that is no image answers its alert without a window.
  SetAlertPresenter([](const AlertContent&) { return int16_t{0}; });
  bool recursive = false;
  std::string path;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--recursive") == 0)
      recursive = true;
    else
      path = argv[i];
  }
  if (path.empty()) return RunGoals();
  const auto start = Clock::now();
  dk_PatientListRoot root;
  const media::OSErr err = Load(root, path, recursive);
  const double ms = MillisecondsSince(start);
  if (err != media::noErr && err != kNoImageInDicomDir) {
    std::fprintf(stderr, "%s: error %d\n", path.c_str(), err);
    return 1;
  }
  const Counts n = Walk(root, true);
  std::printf("total\t%d\t%d\t%d\t%d\t%d\t%.1f\n", n.patients, n.studies, n.series, n.sequences,
              n.files, ms);
  return 0;
}
