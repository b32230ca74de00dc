// libFuzzer target: the input as a DICOMDIR on a medium beside a few image files, loaded into
// a patient list as the browser window loads one (and its folder when it leads to no image).
// Whatever the records say, every element of the list must be what its level says it is, and
// no file the list holds may lie outside the medium's folder.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/zut_Alerts.h"
#include "components/ComponentFrame.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_Sequence.h"
#include "imaging/zut_ImageSource.h"
#include "media/MediaLayer.h"

namespace {

void Put16(std::string& out, uint16_t v) {
  out.push_back(char(v & 0xFF));
  out.push_back(char(v >> 8));
}

void Element(std::string& out, uint16_t group, uint16_t element, const char* vr,
             std::string value) {
  if (value.size() % 2 != 0) value.push_back(vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ');
  Put16(out, group);
  Put16(out, element);
  out += vr;
  if (std::string(vr) == "OB" || std::string(vr) == "OW") {
    Put16(out, 0);
    Put16(out, uint16_t(value.size()));
    Put16(out, uint16_t(value.size() >> 16));
  } else {
    Put16(out, uint16_t(value.size()));
  }
  out += value;
}

std::string Us(uint16_t v) {
  std::string s;
  Put16(s, v);
  return s;
}

// A 4 x 4 grey image of one patient, study and series: instance `n`.
std::string SmallImage(int n) {
  std::string meta;
  Element(meta, 0x0002, 0x0001, "OB", std::string("\0\1", 2));
  Element(meta, 0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7");
  Element(meta, 0x0002, 0x0003, "UI", "1.2.3.4." + std::to_string(n));
  Element(meta, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
  std::string out(128, '\0');
  out += "DICM";
  std::string length;
  Put16(length, uint16_t(meta.size()));
  Put16(length, 0);
  Element(out, 0x0002, 0x0000, "UL", length);
  out += meta;
  Element(out, 0x0008, 0x0018, "UI", "1.2.3.4." + std::to_string(n));
  Element(out, 0x0008, 0x0060, "CS", "CT");
  Element(out, 0x0010, 0x0010, "PN", "FUZZ^PATIENT");
  Element(out, 0x0010, 0x0020, "LO", "F1");
  Element(out, 0x0020, 0x000D, "UI", "1.2.3.1");
  Element(out, 0x0020, 0x000E, "UI", "1.2.3.1.1");
  Element(out, 0x0020, 0x0013, "IS", std::to_string(n));
  Element(out, 0x0028, 0x0002, "US", Us(1));
  Element(out, 0x0028, 0x0004, "CS", "MONOCHROME2");
  Element(out, 0x0028, 0x0010, "US", Us(4));
  Element(out, 0x0028, 0x0011, "US", Us(4));
  Element(out, 0x0028, 0x0100, "US", Us(8));
  Element(out, 0x0028, 0x0101, "US", Us(8));
  Element(out, 0x0028, 0x0102, "US", Us(7));
  Element(out, 0x0028, 0x0103, "US", Us(0));
  Element(out, 0x7FE0, 0x0010, "OB", std::string(16, char(n * 40)));
  return out;
}

// The medium: a folder of this run with the image files the generated seeds name (DIR1/IMG1 to
// DIR1/IMG3 and IMG4 beside the DICOMDIR), and links that lead out of it (LINKDIR to a folder
// outside holding IMG5, DIR1/IMG5 to that file, UP to the folder above); removed at exit.
struct Medium {
  std::string folder;
  std::string outside;
  Medium() {
    char pattern[] = "/tmp/ostrel-dicomdir-fuzz-XXXXXX";
    char outsidePattern[] = "/tmp/ostrel-dicomdir-outside-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return;
    folder = pattern;
    if (mkdtemp(outsidePattern) != nullptr) outside = outsidePattern;
    std::error_code ec;
    std::filesystem::create_directories(folder + "/DIR1", ec);
    for (int n = 1; n <= 4; ++n) {
      const std::string path = folder + (n <= 3 ? "/DIR1/IMG" : "/IMG") + std::to_string(n);
      std::ofstream(path, std::ios::binary) << SmallImage(n);
    }
    if (outside.empty()) return;
    std::ofstream(outside + "/IMG5", std::ios::binary) << SmallImage(5);
    std::filesystem::create_directory_symlink(outside, folder + "/LINKDIR", ec);
    std::filesystem::create_symlink(outside + "/IMG5", folder + "/DIR1/IMG5", ec);
    std::filesystem::create_directory_symlink("..", folder + "/UP", ec);
  }
  ~Medium() {
    std::error_code ec;
    if (!folder.empty()) std::filesystem::remove_all(folder, ec);
    if (!outside.empty()) std::filesystem::remove_all(outside, ec);
  }
};

const Medium& TheMedium() {
  static const Medium medium;
  return medium;
}

bool Ready() {
  static const bool ready = [] {
    if (media::InitializeMediaLayer() != media::noErr) return false;
    if (dicom::RegisterDicomComponents() != media::noErr) return false;
    InstallImageSourceFactory();
    // The loader's alert is answered at once.
    SetAlertPresenter([](const AlertContent&) { return int16_t{0}; });
    return !TheMedium().folder.empty();
  }();
  return ready;
}

// Whether the file lies in the medium's folder once links are followed.
bool InsideMedium(dk_ImageFile* file) {
  dk_FileSpec spec;
  dk_ImageSource* source = file->GetImageSource();
  if (source == nullptr || source->GetFileSpec(spec) != media::noErr) return true;
  std::error_code ec;
  const std::string path = std::filesystem::canonical(spec.Path(), ec).string();
  const std::string folder = std::filesystem::canonical(TheMedium().folder, ec).string() + "/";
  return path.compare(0, folder.size(), folder) == 0;
}

// Every element at the level its kind belongs to, every file below a sequence, and no file
// from outside the medium.
void CheckLevels(dk_DicomBaseElem* root) {
  for (dk_DicomBaseElem* p = root->FirstChild(); p != nullptr; p = p->Next()) {
    if (dynamic_cast<dk_Patient*>(p) == nullptr) std::abort();
    for (dk_DicomBaseElem* s = p->FirstChild(); s != nullptr; s = s->Next()) {
      if (dynamic_cast<dk_Study*>(s) == nullptr) std::abort();
      for (dk_DicomBaseElem* r = s->FirstChild(); r != nullptr; r = r->Next()) {
        if (dynamic_cast<dk_Series*>(r) == nullptr) std::abort();
        for (dk_DicomBaseElem* q = r->FirstChild(); q != nullptr; q = q->Next()) {
          if (dynamic_cast<dk_SequenceBase*>(q) == nullptr) std::abort();
          for (dk_DicomBaseElem* f = q->FirstChild(); f != nullptr; f = f->Next()) {
            auto* file = dynamic_cast<dk_ImageFile*>(f);
            if (file == nullptr || !InsideMedium(file)) std::abort();
          }
        }
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!Ready()) return 0;
  const std::string path = TheMedium().folder + "/DICOMDIR";
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  std::unique_ptr<dk_ImageSource> source = NewImageSource();
  source->Init();
  if (source->OpenFile(kOpenDicom, dk_FileSpec(path, false)) == media::noErr) {
    dk_PatientListRoot root;
    (void)root.LoadDicomdirOrFolder(nullptr, source.get());
    CheckLevels(&root);
  }
  dk_ImageSource::Discard(std::move(source));
  return 0;
}
