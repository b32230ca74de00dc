// The file commands' scopes: how many files each level covers and the text that names it.

#include "export/zut_FileScope.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>

#include "app/dk_FileSpec.h"
#include "dicom_model/dk_DicomElem.h"
#include "media/Resources.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/file_limits.h"

namespace {

// Checks file counts and descriptive texts against small trees of CT files. Each fixture test
// first calls Write for its files and then Load, which reads the folder into a patient list and
// returns the first sequence; files written after Load would not be in that list. The sequence is
// the starting point from which CountFilesInScope and DescribeScope reach the wider levels. The
// elements belong to the list in root_, so pointers to them do not outlive it.
class FileScopeTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    ASSERT_TRUE(doctest::SetUpComponents());
  }
  // Files of a patient, one study, its series and instance.
  void Write(const std::string& name, const std::string& patient, const std::string& series,
             int instance) {
    testdata::ImageSpec spec;
    spec.modality = "CT";
    // The study UID ends in the patient's first letter, so ANN and BOB get a study each, while two
    // names with the same initial would share one. The series text is both number and UID ending,
    // which is why BOB's series is 3 and not 1 again.
    spec.extra = {{{0x0010, 0x0010}, patient},
                  {{0x0010, 0x0020}, patient + "-ID"},
                  {{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.54.9." + patient.substr(0, 1)},
                  {{0x0008, 0x1030}, "HEAD"},
                  {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.54.9." + series},
                  {{0x0020, 0x0011}, series},
                  {{0x0008, 0x103E}, "SERIES " + series},
                  {{0x0020, 0x0013}, std::to_string(instance)}};
    ASSERT_EQ(testdata::WriteDicom(dir_.file(name), spec), "");
  }
  dk_DicomBaseElem* Load() {
    root_ = std::make_unique<dk_PatientListRoot>();
    EXPECT_EQ(root_->LoadFileSet(nullptr, dk_FileSpec(dir_.path(), true), false), media::noErr);
    dk_DicomBaseElem* e = root_.get();
    // Four steps down from the root: patient, study, series, sequence. A tree that ends sooner
    // gives null, which the tests check for.
    for (int level = 0; level < 4 && e != nullptr; ++level) e = e->FirstChild();
    return e;  // the first sequence
  }
  static std::string Title(dk_DicomBaseElem* e) {
    char title[1024] = "";
    e->GetTitle(title);
    return title;
  }

  testdata::TempDir dir_;
  std::unique_ptr<dk_PatientListRoot> root_;
};

TEST_F(FileScopeTest, OneFileOnePatient) {
  Write("a.dcm", "ANN", "1", 1);
  dk_DicomBaseElem* sequence = Load();
  ASSERT_NE(sequence, nullptr);
  dk_DicomBaseElem* series = sequence->Parent();
  // The file scope is described from the element in the second argument; the wider scopes below
  // get null there.
  EXPECT_EQ(DescribeScope(sequence, sequence->FirstChild(), kFileScopeFile),
            "File \"" + Title(sequence->FirstChild()) + "\"");
  EXPECT_EQ(DescribeScope(sequence, nullptr, kFileScopeSeries),
            "Series \"" + Title(series) + "\", containing 1 file");
  EXPECT_EQ(DescribeScope(sequence, nullptr, kFileScopeAllPatients),
            "1 patient, containing 1 file");
  EXPECT_EQ(DescribeScope(sequence, nullptr, kFileScopeMarkedSequences), "0 marked sequences");
  sequence->SetMark(true);
  EXPECT_EQ(DescribeScope(sequence, nullptr, kFileScopeMarkedSequences), "1 marked sequence");
  EXPECT_EQ(DescribeScope(sequence, nullptr, 9), "");
  // One sequence is marked by now, yet the count stays 0: for this scope the text gives a number
  // of sequences, not of files.
  EXPECT_EQ(CountFilesInScope(sequence, kFileScopeMarkedSequences), 0);
}

TEST_F(FileScopeTest, CountsAndTextsOfWiderLevels) {
  Write("a1.dcm", "ANN", "1", 1);
  Write("a2.dcm", "ANN", "1", 2);
  Write("a3.dcm", "ANN", "2", 1);
  Write("b1.dcm", "BOB", "3", 1);
  Write("b2.dcm", "BOB", "3", 2);
  dk_DicomBaseElem* sequence = Load();
  ASSERT_NE(sequence, nullptr);
  dk_DicomBaseElem* study = sequence->Parent()->Parent();
  dk_DicomBaseElem* patient = study->Parent();
  // The counts grow with the level: 1 file, then 2 for a1 and a2 in ANN's series 1, then 3 once a3
  // from series 2 joins, and 5 with BOB's two. They hold only if Load returned ANN's first
  // sequence.
  const std::pair<int32_t, int32_t> counts[] = {{2, 1}, {3, 2}, {4, 2}, {5, 3}, {6, 3}, {7, 5}};
  for (const auto& [level, files] : counts) {
    EXPECT_EQ(CountFilesInScope(sequence, level), files) << level;
  }
  EXPECT_EQ(DescribeScope(sequence, nullptr, kFileScopeSequence),
            "Sequence \"" + Title(sequence) + "\", containing 2 files");
  EXPECT_EQ(DescribeScope(sequence, nullptr, kFileScopeStudy),
            "Study \"" + Title(study) + "\", containing 3 files");
  EXPECT_EQ(DescribeScope(sequence, nullptr, kFileScopePatient),
            "Patient \"" + Title(patient) + "\", containing 3 files");
  EXPECT_EQ(DescribeScope(sequence, nullptr, kFileScopeAllPatients),
            "2 patients, containing 5 files");
}

TEST(FileScope, WithoutATreeNothingIsCountedOrNamed) {
  EXPECT_EQ(CountFilesInScope(nullptr, kFileScopeAllPatients), 0);
  EXPECT_EQ(ScopeNode(nullptr, kFileScopeSeries), nullptr);
}

}  // namespace
