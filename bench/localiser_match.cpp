// localiser_match: matching the images a file references to the frames of its study.
//
// A study of 400 single-frame localiser files and one axial file whose Referenced Image
// Sequence names 60 of them (and 4 images that are not there). Measured: building the
// sequence's referenced localiser list (each file's SOP Instance UID read once, from its file
// record), beside the baseline of the plain walk that, for every reference, reads the UID of
// every frame of the study from its data set until it matches. Both must find the same frames.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_LocaliserElem.h"
#include "dicom_model/dk_Sequence.h"
#include "tests/dicom_model/test_image_source.h"

namespace {

using Clock = std::chrono::steady_clock;

// The four counts fix the work of a round: 60 + 4 = 64 references against 400 single-frame files.
// kReferences must not exceed kLocalisers, or the generated references would repeat.
constexpr int kLocalisers = 400;
constexpr int kReferences = 60;
constexpr int kMissing = 4;
constexpr int kRounds = 20;
// Written as the class of every generated file and of every reference, and used by Walk to pick
// the sequences it searches, so all three have to agree.
const std::string kClass = "1.2.840.10008.5.1.4.1.1.2";

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Low byte first, as explicit VR little endian needs: the item tag half 0xE000 is stored as the
// bytes 00 E0.
void Put16(std::string& b, uint16_t v) { b.append({char(v & 0xFF), char(v >> 8)}); }
void Put32(std::string& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(char((v >> (8 * i)) & 0xFF));
}

// Writes the short element form, whose length field has 16 bits, so a value must stay below 65,536
// bytes. OB and SQ elements need two reserved bytes and a 32-bit length and are therefore put
// together by hand in WriteFile.
void Element(std::string& b, uint16_t group, uint16_t element, const char vr[3],
             std::string value) {
  // DICOM values have even length: a UID is padded with a null byte, other text with a space. The
  // 25 characters of kClass thus take 26 bytes, and the length written below counts the pad.
  if (value.size() % 2 != 0) value.push_back(std::strcmp(vr, "UI") == 0 ? '\0' : ' ');
  Put16(b, group);
  Put16(b, element);
  b.append(vr, 2);
  Put16(b, static_cast<uint16_t>(value.size()));
  b += value;
}

void ElementUS(std::string& b, uint16_t group, uint16_t element, uint16_t value) {
  std::string v;
  Put16(v, value);
  Element(b, group, element, "US", v);
}

// Numbers 1 to 400 belong to the localisers and 401 to the axial file, so the axial image is never
// among its own references.
std::string Uid(int n) { return "1.2.826.0.1.3680043.9.7778.1." + std::to_string(n); }

// A 4 x 4 8-bit CT file, explicit VR little endian, with the given references.
bool WriteFile(const std::string& path, int n, const char* imageType,
               const std::vector<std::string>& references) {
  // The meta elements are gathered first because the group length element that precedes them in
  // the file holds their total size in bytes.
  std::string meta;
  Put16(meta, 0x0002);
  Put16(meta, 0x0001);
  meta += "OB";
  Put16(meta, 0);
  Put32(meta, 2);
  meta += std::string("\0\1", 2);
  Element(meta, 0x0002, 0x0002, "UI", kClass);
  Element(meta, 0x0002, 0x0003, "UI", Uid(n));
  Element(meta, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
  std::string file(128, '\0');
  file += "DICM";
  Put16(file, 0x0002);
  Put16(file, 0x0000);
  file += "UL";
  Put16(file, 4);
  Put32(file, static_cast<uint32_t>(meta.size()));
  file += meta;
  std::string ds;
  Element(ds, 0x0008, 0x0008, "CS", imageType);
  Element(ds, 0x0008, 0x0016, "UI", kClass);
  Element(ds, 0x0008, 0x0018, "UI", Uid(n));
  Element(ds, 0x0008, 0x0060, "CS", "CT");
  if (!references.empty()) {
    Put16(ds, 0x0008);
    Put16(ds, 0x1140);
    ds += "SQ";
    Put16(ds, 0);
    // The sequence has undefined length, so its end is marked by the delimitation item after the
    // loop; each item inside carries its own defined length.
    Put32(ds, 0xFFFFFFFF);
    for (const std::string& uid : references) {
      std::string item;
      Element(item, 0x0008, 0x1150, "UI", kClass);
      Element(item, 0x0008, 0x1155, "UI", uid);
      Put16(ds, 0xFFFE);
      Put16(ds, 0xE000);
      Put32(ds, static_cast<uint32_t>(item.size()));
      ds += item;
    }
    // Sequence delimitation item with zero length. Without it a reader would take the elements
    // that follow for part of the sequence.
    Put16(ds, 0xFFFE);
    Put16(ds, 0xE0DD);
    Put32(ds, 0);
  }
  Element(ds, 0x0020, 0x0013, "IS", std::to_string(n));
  ElementUS(ds, 0x0028, 0x0002, 1);
  Element(ds, 0x0028, 0x0004, "CS", "MONOCHROME2");
  ElementUS(ds, 0x0028, 0x0010, 4);
  ElementUS(ds, 0x0028, 0x0011, 4);
  ElementUS(ds, 0x0028, 0x0100, 8);
  ElementUS(ds, 0x0028, 0x0101, 8);
  ElementUS(ds, 0x0028, 0x0102, 7);
  ElementUS(ds, 0x0028, 0x0103, 0);
  Put16(ds, 0x7FE0);
  Put16(ds, 0x0010);
  ds += "OB";
  Put16(ds, 0);
  // 4 x 4 pixels of one byte each give 16 bytes, matching the rows, columns and bits allocated
  // above.
  Put32(ds, 16);
  ds += std::string(16, '\x40');
  std::ofstream out(path, std::ios::binary);
  out << file << ds;
  return static_cast<bool>(out);
}

// The caller owns the returned file; main hands it straight to a unique_ptr as it joins the tree.
// A failed open ends the program, so the result is never null.
dk_ImageFile* Open(const std::string& path) {
  auto* file = new dk_ImageFile;
  if (file->OpenImageSource(kOpenDicom, dk_FileSpec(path, false)) != media::noErr) {
    std::fprintf(stderr, "cannot open %s\n", path.c_str());
    std::exit(1);
  }
  return file;
}

// The plain walk: every reference against every frame of the study, read from the data sets.
std::vector<std::pair<dk_SequenceBase*, int32_t>> Walk(dk_Study& study,
                                                       const std::vector<std::string>& references) {
  std::vector<std::pair<dk_SequenceBase*, int32_t>> found;
  for (auto r = references.rbegin(); r != references.rend(); ++r) {
    bool matched = false;
    // Sequences and frames count from 1, and a null sequence ends the study. The search starts
    // afresh for each reference and stops at its first match, so a missing image costs a UID read
    // for all 400 frames.
    for (int32_t n = 1; !matched && study.GetSequence(n) != nullptr; ++n) {
      auto* s = static_cast<dk_SequenceBase*>(study.GetSequence(n));
      char text[256];
      if (ReadElementTextByTag(s->GetCurrentDataSet(), 0x0002, 0x0002, 1, text, sizeof text) != 0 ||
          kClass != text)
        continue;
      for (int32_t i = 1; i <= s->GetFrameCount(); ++i) {
        char uid[256];
        if (ReadElementTextByTag(s->GetFrameInfo(i)->imageSource->GetParser(), 0x0002, 0x0003, 1,
                                 uid, sizeof uid) == 0 &&
            *r == uid) {
          found.emplace_back(s, i);
          matched = true;
          break;
        }
      }
    }
  }
  return found;
}

}  // namespace

int main() {
  modeltest::TestSourceFactory factory;
  const std::string folder =
      (std::filesystem::temp_directory_path() / ("localiser_match." + std::to_string(getpid())))
          .string();
  std::filesystem::create_directories(folder);

  std::vector<std::string> references;
  // 397 and 400 share no factor, so the 60 numbers are distinct. They step down by 3 from the end:
  // i = 0 gives 1, i = 1 gives 398, i = 2 gives 395, and i = 59 gives 224.
  for (int i = 0; i < kReferences; ++i) references.push_back(Uid(1 + (i * 397) % kLocalisers));
  // These UIDs have a different prefix from those made by Uid, so they match no frame and must add
  // nothing to either result.
  for (int i = 0; i < kMissing; ++i) references.push_back("9.9.9." + std::to_string(i));

  dk_Study study;
  dk_DicomBaseElem* localiserSeries =
      dk_DicomBaseElem::AppendChild(&study, std::make_unique<dk_Series>());
  dk_DicomBaseElem* axialSeries =
      dk_DicomBaseElem::AppendChild(&study, std::make_unique<dk_Series>());
  dk_DicomBaseElem* localisers =
      dk_DicomBaseElem::AppendChild(localiserSeries, std::make_unique<dk_Sequence>());
  for (int n = 1; n <= kLocalisers; ++n) {
    const std::string path = folder + "/L" + std::to_string(n);
    if (!WriteFile(path, n, "ORIGINAL\\PRIMARY\\LOCALIZER", {})) return 1;
    dk_DicomBaseElem::AppendChild(localisers, std::unique_ptr<dk_DicomBaseElem>(Open(path)));
  }
  const std::string axialPath = folder + "/AX";
  if (!WriteFile(axialPath, kLocalisers + 1, "ORIGINAL\\PRIMARY\\AXIAL", references)) return 1;

  std::vector<std::pair<dk_SequenceBase*, int32_t>> listed;
  // Each call makes a new axial sequence, so the list is built from nothing every time. Only the
  // request for the count is timed; opening the file and copying the result out are not.
  auto buildList = [&] {
    auto* axial = static_cast<dk_Sequence*>(
        dk_DicomBaseElem::AppendChild(axialSeries, std::make_unique<dk_Sequence>()));
    dk_DicomBaseElem::AppendChild(axial, std::unique_ptr<dk_DicomBaseElem>(Open(axialPath)));
    (void)axial->GetCurrentDataSet();  // opened before the clock, as in the walk
    const auto start = Clock::now();
    (void)axial->GetReferencedLocaliserCount();
    const double ms = MillisecondsSince(start);
    // The pairs are copied out before the axial sequence is deleted. They point to localiser
    // sequences, which stay in the study, so they remain usable for the comparison after the last
    // round.
    listed.clear();
    for (dk_DicomBaseElem* e = axial->GetReferencedLocaliserList()->FirstChild(); e != nullptr;
         e = e->Next()) {
      auto* l = static_cast<dk_LocaliserElem*>(e);
      listed.emplace_back(l->sequence, l->frame);
    }
    // Taking the axial sequence out again leaves only the localisers for Walk to search, and keeps
    // the study the same size in every round.
    dk_DicomBaseElem::DeleteChild(axialSeries, axial);
    return ms;
  };

  (void)buildList();  // every data set open, every record filled
  // This untimed walk supplies the result that is compared at the end; the walks in the rounds
  // only add to the time.
  const auto walked = Walk(study, references);
  double listMs = 0, walkMs = 0;
  for (int round = 0; round < kRounds; ++round) {
    listMs += buildList();
    const auto start = Clock::now();
    (void)Walk(study, references);
    walkMs += MillisecondsSince(start);
  }
  std::filesystem::remove_all(folder);

  // The list keeps the references' order, the walk went from the last to the first.
  std::vector<std::pair<dk_SequenceBase*, int32_t>> walkedInOrder(walked.rbegin(), walked.rend());
  // Equal lists alone would not be enough, as two empty ones are equal too. The size must also be
  // 60, the references that exist without the 4 missing ones.
  const bool same = listed == walkedInOrder && static_cast<int>(listed.size()) == kReferences;
  std::printf("list\t%.3f ms\nwalk\t%.3f ms\t(%d references, %d frames)\n", listMs / kRounds,
              walkMs / kRounds, kReferences + kMissing, kLocalisers);
  std::printf("goal\tlocaliser_match/same_frames\t%d\t==1\n", same ? 1 : 0);
  std::printf("goal\tlocaliser_match/list_vs_walk\t%.3f\t<=0.1\n", listMs / walkMs);
  // The exit status depends only on the frames agreeing; a missed time goal shows in the printed
  // line alone.
  return same ? 0 : 1;
}
