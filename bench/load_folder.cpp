// load_folder [--recursive] PATH: builds the patient list of PATH as the Open command does (a
// folder, a DICOMDIR, or one file) and prints one line per image file in list order,
//   path<TAB>patient<TAB>study<TAB>series<TAB>sequence title<TAB>frames of the file
// then
//   total<TAB>patients<TAB>studies<TAB>series<TAB>sequences<TAB>files<TAB>ms
// Without PATH it measures the load of 1,000 and of 10,000 generated single-frame 512 x 512 CT
// files (warm cache) against the parse of the same 1,000 files' headers, and prints its goals.
// The parse side opens each file, reads its element headers up to Pixel Data, lists them, reads
// the transfer syntax and the frame count, and closes it (as bench/parse_headers does). The load
// side does what the Open command does: lists the folder, opens each file once, tests it, reads
// the same headers and the file record in one request, closes it, then sorts, removes
// duplicates and groups the files into patients, studies, series and sequences.
//
// The image source is the parser-backed one of the object-model tests: the list builder's own
// work is what is measured; the program's source (over the media layer) swaps in unchanged.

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
#include "media/ByteOrder.h"
#include "tests/dicom_model/test_image_source.h"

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

// A single-frame 512 x 512 12-bit CT slice, explicit VR little endian.
bool WriteSlice(const std::string& path, int n, const std::string& pixels) {
  const std::string sopClass = "1.2.840.10008.5.1.4.1.1.2";
  const std::string sop = "1.2.826.0.1.3680043.9.7777.1." + std::to_string(n);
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
  Element(ds, 0x0008, 0x0016, "UI", sopClass);
  Element(ds, 0x0008, 0x0018, "UI", sop);
  Element(ds, 0x0008, 0x0020, "DA", "20240101");
  Element(ds, 0x0008, 0x0060, "CS", "CT");
  Element(ds, 0x0010, 0x0010, "PN", "BENCH^PATIENT");
  Element(ds, 0x0010, 0x0020, "LO", "BENCH1");
  Element(ds, 0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.9.7777.2");
  Element(ds, 0x0020, 0x000E, "UI", "1.2.826.0.1.3680043.9.7777.3");
  Element(ds, 0x0020, 0x0011, "IS", "1");
  Element(ds, 0x0020, 0x0013, "IS", std::to_string(n));
  Element(ds, 0x0020, 0x0032, "DS", "0\\0\\" + std::to_string(n));
  Element(ds, 0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0");
  ElementUS(ds, 0x0028, 0x0002, 1);
  Element(ds, 0x0028, 0x0004, "CS", "MONOCHROME2");
  ElementUS(ds, 0x0028, 0x0010, 512);
  ElementUS(ds, 0x0028, 0x0011, 512);
  ElementUS(ds, 0x0028, 0x0100, 16);
  ElementUS(ds, 0x0028, 0x0101, 12);
  ElementUS(ds, 0x0028, 0x0102, 11);
  ElementUS(ds, 0x0028, 0x0103, 0);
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
  const std::string pixels(512 * 512 * 2, '\0');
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
  modeltest::TestSourceFactory factory;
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
