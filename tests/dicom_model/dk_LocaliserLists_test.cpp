// Which sequences and frames are localisers, and the localiser lists of a scope, of a
// sequence's ends and of the images a file references.

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_LocaliserElem.h"
#include "sequence_fixtures.h"
#include "test_image_source.h"

namespace {

using modeltest::FileOf;
using modeltest::MakeSequenceOf;
using modeltest::ModelFile;
using testdata::Tag;

constexpr Tag kImageType{0x0008, 0x0008};
constexpr Tag kSopInstance{0x0008, 0x0018};
constexpr Tag kSeriesDescription{0x0008, 0x103E};
// The class the written model files carry. A reference matches only when it names this class as
// well as the instance.
const char* const kSecondaryCapture = UID_SecondaryCaptureImageStorage;

// The third value of the image type is what marks a localiser. An empty uid adds no instance UID
// of its own to the file.
ModelFile Localiser(const char* modality = "CT", std::string uid = "") {
  ModelFile m = FileOf(modality, 1, {{kImageType, "ORIGINAL\\PRIMARY\\LOCALIZER"}});
  if (!uid.empty()) m.extra.emplace_back(kSopInstance, uid);
  return m;
}

ModelFile Axial(const char* modality = "CT", std::vector<std::pair<Tag, std::string>> extra = {}) {
  ModelFile m = FileOf(modality, 1, std::move(extra));
  m.extra.emplace_back(kImageType, "ORIGINAL\\PRIMARY\\AXIAL");
  return m;
}

// Lists the children of a holder as {sequence, frame}. A null holder gives an empty list. A child
// that is no localiser entry is not skipped but shows as {nullptr, -1}, so that a comparison fails
// on it.
std::vector<std::pair<dk_SequenceBase*, int32_t>> Entries(dk_DicomBaseElem* holder) {
  std::vector<std::pair<dk_SequenceBase*, int32_t>> out;
  for (dk_DicomBaseElem* e = holder != nullptr ? holder->FirstChild() : nullptr; e != nullptr;
       e = e->Next()) {
    auto* l = dynamic_cast<dk_LocaliserElem*>(e);
    out.emplace_back(l != nullptr ? l->sequence : nullptr, l != nullptr ? l->frame : -1);
  }
  return out;
}

// Adds a Referenced Image Sequence with one item per {class UID, instance UID} to a file.
void AddReferencedImages(const std::string& path,
                         const std::vector<std::pair<std::string, std::string>>& items) {
  DcmFileFormat file;
  ASSERT_TRUE(file.loadFile(path.c_str()).good());
  for (const auto& [classUID, instanceUID] : items) {
    DcmItem* item = nullptr;
    // Item number -2 tells DCMTK to append a new item, so each pair gets its own item in the order
    // given.
    ASSERT_TRUE(
        file.getDataset()->findOrCreateSequenceItem(DCM_ReferencedImageSequence, item, -2).good());
    // An empty UID leaves its element out of the item instead of writing it without a value.
    if (!classUID.empty()) item->putAndInsertString(DCM_ReferencedSOPClassUID, classUID.c_str());
    if (!instanceUID.empty())
      item->putAndInsertString(DCM_ReferencedSOPInstanceUID, instanceUID.c_str());
  }
  ASSERT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
}

// A study of a localiser series and an axial series whose first file references images.
struct Study {
  Study(int localisers, const std::vector<std::pair<std::string, std::string>>& references) {
    std::vector<ModelFile> locs;
    for (int i = 1; i <= localisers; ++i)
      locs.push_back(Localiser("CT", "1.2.3." + std::to_string(i)));
    auto loc = MakeSequenceOf(dir, locs, "loc");
    const std::string axialPath = dir.file("ax1");
    // EXPECT and not ASSERT, because a failed ASSERT returns from the function in a way that a
    // constructor does not allow.
    EXPECT_EQ("", modeltest::WriteModelFile(axialPath, Axial()));
    // The references have to be in the file before it is opened below, as the sequence reads them
    // from there.
    AddReferencedImages(axialPath, references);
    auto axial = std::make_unique<dk_Sequence>();
    dk_DicomBaseElem::AppendChild(axial.get(), modeltest::OpenModelFile(axialPath));
    // The plain pointers are taken before ownership moves into the series. They stay valid as long
    // as the study does.
    localiser = loc.get();
    this->axial = axial.get();
    dk_DicomBaseElem* s1 = dk_DicomBaseElem::AppendChild(&study, std::make_unique<dk_Series>());
    dk_DicomBaseElem* s2 = dk_DicomBaseElem::AppendChild(&study, std::make_unique<dk_Series>());
    dk_DicomBaseElem::AppendChild(s1, std::move(loc));
    dk_DicomBaseElem::AppendChild(s2, std::move(axial));
  }

  // The order of these members matters. The factory is there before any file is opened, and in
  // destruction the study goes first, so its files are let go before the directory and the
  // factory.
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  dk_Study study;
  dk_Sequence* localiser = nullptr;
  dk_Sequence* axial = nullptr;
};

// The match of one reference as a plain walk over the scope would find it, reading each
// frame's file directly.
std::pair<dk_SequenceBase*, int32_t> WalkForMatch(dk_Study& study, const std::string& classUID,
                                                  const std::string& instanceUID) {
  // Sequences count from 1, and a null answer ends the walk.
  for (int32_t n = 1; study.GetSequence(n) != nullptr; ++n) {
    auto* s = dynamic_cast<dk_SequenceBase*>(study.GetSequence(n));
    char text[256] = "";
    // Elements 0002,0002 and 0002,0003 of the file header are the class and the instance UID. The
    // class is read once, from the current data set, and stands for the whole sequence.
    if (ReadElementTextByTag(s->GetCurrentDataSet(), 0x0002, 0x0002, 1, text, sizeof text) != 0 ||
        classUID != text)
      continue;
    for (int32_t i = 1; i <= s->GetFrameCount(); ++i) {
      // Cleared for each frame, so a failed read cannot match with the UID of the frame before.
      char uid[256] = "";
      (void)ReadElementTextByTag(s->GetFrameInfo(i)->imageSource->GetParser(), 0x0002, 0x0003, 1,
                                 uid, sizeof uid);
      if (instanceUID == uid) return {s, i};
    }
  }
  return {nullptr, 0};
}

TEST(LocaliserLists, WhichSequencesAreLocalisers) {
  modeltest::TestSourceFactory factory;
  const struct {
    const char* name;
    std::vector<ModelFile> files;
    int32_t type;
    // The sequence counts as a localiser when each frame is one, or when the series description
    // says scout for the frame that is not. The image answer needs a localiser only at one of the
    // ends: first or last will do, the middle will not.
    bool sequence, image;
  } cases[] = {
      {"all localisers", {Localiser(), Localiser()}, 0, true, true},
      {"one axial among them", {Localiser(), Axial()}, 0, false, true},
      {"axial of a scout series",
       {Localiser(), Axial("CT", {{kSeriesDescription, "Scout AP"}})},
       0,
       true,
       true},
      {"localiser last", {Axial(), Axial(), Localiser()}, 0, false, true},
      {"localiser in the middle", {Axial(), Localiser(), Axial()}, 0, false, false},
      {"mpr", {Localiser(), Localiser()}, kSequenceMPRX, false, true},
      {"no plane geometry", {Localiser("CR"), Localiser("CR")}, 0, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testdata::TempDir dir;
    auto s = MakeSequenceOf(dir, c.files);
    // The type alone turns the sequence answer to false for the MPR row, whose files are the same
    // as in the first row.
    s->SetSequenceType(c.type);
    EXPECT_EQ(c.sequence, s->IsLocaliserSequence());
    EXPECT_EQ(c.image, s->IsLocaliserImage());
  }
}

TEST(LocaliserLists, LocalisersAtTheEndsOfASequence) {
  modeltest::TestSourceFactory factory;
  const struct {
    const char* name;
    std::vector<ModelFile> files;
    // Frames are listed from the ends inwards: with localisers at 3 and 4 of four, 4 comes before
    // 3.
    std::vector<int32_t> listed;
    // The range left for the other frames. Localisers at 1 and 4 of four leave 2 to 3. A last of
    // -1, as in both rows that start with two localisers, is no frame number and must be tested
    // for before use.
    int32_t first, last;
  } cases[] = {
      {"both ends", {Localiser(), Axial(), Axial(), Localiser()}, {1, 4}, 2, 3},
      {"last", {Axial(), Localiser()}, {2}, 1, 1},
      {"first two", {Localiser(), Localiser(), Axial()}, {1, 2}, 3, -1},
      {"none", {Axial(), Axial(), Axial()}, {}, 1, 3},
      {"all", {Localiser(), Localiser()}, {1, 2}, 2, -1},
      {"two at the end", {Axial(), Axial(), Localiser(), Localiser()}, {4, 3}, 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testdata::TempDir dir;
    auto s = MakeSequenceOf(dir, c.files);
    // Fills the list and the two frame numbers that the checks below read.
    s->BuildEndLocaliserList();
    std::vector<std::pair<dk_SequenceBase*, int32_t>> expected;
    for (int32_t f : c.listed) expected.emplace_back(s.get(), f);
    EXPECT_EQ(expected, Entries(s->GetReferencedLocaliserList()));
    EXPECT_EQ(c.first, s->GetFirstNonLocaliserFrame());
    EXPECT_EQ(c.last, s->GetLastNonLocaliserFrame());
  }
}

TEST(LocaliserLists, ReferencedImagesAreMatchedInTheStudy) {
  const std::vector<std::pair<std::string, std::string>> references = {
      {kSecondaryCapture, "1.2.3.2"},
      {kSecondaryCapture, "9.9.9"},              // not in the study
      {"1.2.840.10008.5.1.4.1.1.2", "1.2.3.3"},  // in the study under another class
      {kSecondaryCapture, ""},                   // names no image
      {kSecondaryCapture, "1.2.3.3"},
  };
  Study s(3, references);
  EXPECT_TRUE(s.axial->HasReferencedImages());
  // Asking for the count builds the list, so it comes before the list is read. It is an ASSERT
  // because the first entry is dereferenced further down.
  ASSERT_EQ(2, s.axial->GetReferencedLocaliserCount());
  const std::vector<std::pair<dk_SequenceBase*, int32_t>> expected = {{s.localiser, 2},
                                                                      {s.localiser, 3}};
  EXPECT_EQ(expected, Entries(s.axial->GetReferencedLocaliserList()));
  // The same answers as a walk that reads every file of the study for every reference.
  std::vector<std::pair<dk_SequenceBase*, int32_t>> walked;
  for (const auto& [classUID, instanceUID] : references) {
    // A reference without an instance UID must not reach the walk, where a frame whose UID cannot
    // be read would also compare as empty.
    if (instanceUID.empty()) continue;
    const auto match = WalkForMatch(s.study, classUID, instanceUID);
    if (match.first != nullptr) walked.push_back(match);
  }
  EXPECT_EQ(walked, expected);
  auto* first =
      static_cast<dk_ReferencedLocaliserElem*>(s.axial->GetReferencedLocaliserList()->FirstChild());
  EXPECT_STREQ(kSecondaryCapture, first->classUID);
  char uid[256];
  // An entry made from a reference answers with the UID of the image it names.
  first->GetReferenceUID(uid);
  EXPECT_STREQ("1.2.3.2", uid);
}

TEST(LocaliserLists, WithoutAMatchTheFallbackListsAtMostNineFrames) {
  for (const int localisers : {3, 12}) {
    SCOPED_TRACE(localisers);
    // The only reference names no image of the study, so the frames of its localiser sequence are
    // listed instead, from frame 1 on.
    Study s(localisers, {{kSecondaryCapture, "9.9.9"}});
    // Three localisers are listed in full, twelve are cut to the first nine.
    const int32_t expected = std::min(localisers, 9);
    ASSERT_EQ(expected, s.axial->GetReferencedLocaliserCount());
    std::vector<std::pair<dk_SequenceBase*, int32_t>> entries;
    for (int32_t j = 1; j <= expected; ++j) entries.emplace_back(s.localiser, j);
    EXPECT_EQ(entries, Entries(s.axial->GetReferencedLocaliserList()));
    // Built once: a second call lists nothing more.
    EXPECT_EQ(expected, s.axial->GetReferencedLocaliserCount());
  }
}

TEST(LocaliserLists, StudyListHoldsEveryFrameOfItsLocaliserSequences) {
  Study s(2, {});
  // The count call builds localiserList, which is read directly below.
  EXPECT_EQ(2, s.study.GetLocaliserCount());
  const std::vector<std::pair<dk_SequenceBase*, int32_t>> expected = {{s.localiser, 1},
                                                                      {s.localiser, 2}};
  EXPECT_EQ(expected, Entries(s.study.localiserList.get()));
  EXPECT_TRUE(s.axial->StudyHasLocaliser());
  EXPECT_EQ(s.localiser, s.axial->FindLocaliserSequence());
  EXPECT_FALSE(s.axial->HasReferencedImages());
  auto* series = static_cast<dk_Series*>(s.study.GetChild(2));
  EXPECT_EQ(0, series->GetLocaliserCount());
  // A series without localisers keeps a null list and not an empty one, so code that reads the
  // member has to test it.
  EXPECT_EQ(nullptr, series->localiserList);
}

TEST(LocaliserLists, EntriesNameTheirFramesFrameOfReference) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  auto s = MakeSequenceOf(dir, {FileOf("CT", 1, {{Tag{0x0020, 0x0052}, "1.2.99.1"}}),
                                FileOf("CT", 1, {{Tag{0x0020, 0x0052}, "1.2.99.2"}})});
  char uid[256] = "x";
  // The answer comes from frame 2 itself: the first frame of this sequence has another UID.
  dk_LocaliserElem(s.get(), 2).GetReferenceUID(uid);
  EXPECT_STREQ("1.2.99.2", uid);
  // The buffer still holds the previous UID, so this shows that an entry without a sequence writes
  // an empty string and does not leave the buffer alone.
  dk_LocaliserElem().GetReferenceUID(uid);
  EXPECT_STREQ("", uid);
  dk_ReferencedLocaliserElem referenced(s.get(), 1);
  // A referenced entry answers with its instance UID, not with the frame of reference as the plain
  // entry does.
  std::strcpy(referenced.instanceUID, "1.2.3.4");
  referenced.GetReferenceUID(uid);
  EXPECT_STREQ("1.2.3.4", uid);
}

TEST(LocaliserLists, PlaneGeometryNeedsPositionOrientationAndFrameOfReference) {
  modeltest::TestSourceFactory factory;
  const Tag position{0x0020, 0x0032}, orientation{0x0020, 0x0037}, frameOfReference{0x0020, 0x0052};
  // Each failing row breaks one condition: the UID is missing, the position has two values where
  // three are needed, or the modality is CR, which is refused although its three elements are
  // complete.
  const struct {
    const char* name;
    const char* modality;
    std::vector<std::pair<Tag, std::string>> extra;
    bool expected;
  } cases[] = {
      {"complete",
       "CT",
       {{position, "0\\0\\0"}, {orientation, "1\\0\\0\\0\\1\\0"}, {frameOfReference, "1.2.9"}},
       true},
      {"no frame of reference",
       "CT",
       {{position, "0\\0\\0"}, {orientation, "1\\0\\0\\0\\1\\0"}},
       false},
      {"short position",
       "MR",
       {{position, "0\\0"}, {orientation, "1\\0\\0\\0\\1\\0"}, {frameOfReference, "1.2.9"}},
       false},
      {"no plane geometry",
       "CR",
       {{position, "0\\0\\0"}, {orientation, "1\\0\\0\\0\\1\\0"}, {frameOfReference, "1.2.9"}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testdata::TempDir dir;
    auto s = MakeSequenceOf(dir, {FileOf(c.modality, 1, c.extra)});
    EXPECT_EQ(c.expected, s->HasPlaneGeometry());
  }
}

TEST(LocaliserLists, AModalityWithoutPlaneGeometryHasNoLocalisers) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  // The image types say localiser in both files, so it is only the modality that makes the answers
  // below negative.
  auto s = MakeSequenceOf(dir, {Localiser("CR"), Localiser("CR")});
  dk_Series series;
  // Taken before the series becomes the owner, as s is empty after the move.
  dk_Sequence* cr = s.get();
  dk_DicomBaseElem::AppendChild(&series, std::move(s));
  EXPECT_FALSE(cr->StudyHasLocaliser());
  EXPECT_EQ(nullptr, cr->FindLocaliserSequence());
  EXPECT_FALSE(cr->HasReferencedImages());
  EXPECT_FALSE(cr->HasPlaneGeometry());
  EXPECT_EQ(0, cr->GetReferencedLocaliserCount());
  EXPECT_EQ(0, series.GetLocaliserCount());
}

}  // namespace
