// A folder of deflated files padded past any ratio check (a megabyte of noise, then zeros): the
// loader lists them without holding any of their data sets in memory.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/zut_Alerts.h"
#include "app/zut_ErrorCodes.h"
#include "components/ComponentFrame.h"
#include "components/DicomInflatedSource.h"
#include "components/DicomReader.h"
#include "dicom_model/dk_Budgets.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_PatientListBuilder.h"
#include "dicom_model/dk_Sequence.h"
#include "imaging/zut_ImageSource.h"
#include "media/MediaLayer.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/padded_deflate.h"

namespace {

struct RealSources {
  RealSources() {
    EXPECT_EQ(media::InitializeMediaLayer(), media::noErr);
    static const bool registered = dicom::RegisterDicomComponents() == media::noErr;
    EXPECT_TRUE(registered);
    InstallImageSourceFactory();
  }
  ~RealSources() { SetImageSourceFactory(nullptr); }
};

TEST(DeflatedFolder, FourPaddedFilesAreListedWithoutHoldingTheirDataSets) {
  RealSources sources;
  const testdata::SpoolBudget budget(int64_t{64} << 20);
  testdata::TempDir dir;
  for (int i = 1; i <= 4; ++i) {
    testdata::PaddedDeflate shape;
    shape.inflated = uint64_t{48} << 20;
    shape.instance = i;
    const std::vector<uint8_t> bytes = testdata::PaddedDeflatedFile(shape);
    ASSERT_LT(bytes.size(), size_t{2} << 20);
    std::ofstream(dir.file("padded" + std::to_string(i) + ".dcm"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  int files = -1;
  std::string patient;
  const int64_t growth = testdata::PeakHeapGrowth([&] {
    auto root = std::make_unique<dk_PatientListRoot>();
    ASSERT_EQ(media::noErr, root->LoadFileSet(nullptr, dk_FileSpec(dir.path(), true), false));
    ASSERT_NE(root->FirstChild(), nullptr);
    patient = static_cast<dk_Patient*>(root->FirstChild())->patientName;
    files = 0;
    for (dk_DicomBaseElem* p = root->FirstChild(); p != nullptr; p = p->Next())
      for (dk_DicomBaseElem* s = p->FirstChild(); s != nullptr; s = s->Next())
        for (dk_DicomBaseElem* r = s->FirstChild(); r != nullptr; r = r->Next())
          for (dk_DicomBaseElem* q = r->FirstChild(); q != nullptr; q = q->Next())
            for (dk_DicomBaseElem* f = q->FirstChild(); f != nullptr; f = f->Next()) ++files;
  });
  EXPECT_EQ(patient, "PADDED BOMB");
  EXPECT_EQ(files, 4);
  EXPECT_LT(growth, int64_t{32} << 20);
  // What stays is the copy of the file read last, kept for its next reader: its noise, no more.
  EXPECT_LE(SpoolDiskInUse(), int64_t{2} << 20);
  dicom::ForgetKeptInflatedCopyForTesting();
  EXPECT_EQ(SpoolDiskInUse(), 0);
}

// A file refused for what reading it would take (its data set inflates past the spool, or holds
// more records than the parser builds for one) is told as such, naming the limit it met: it
// may well hold an image, and "does not contain a viewable image" would be untrue. Nothing is
// listed, and the spool is given back.
TEST(DeflatedFolder, AFileRefusedForItsSizeSaysWhyNamingTheLimit) {
  RealSources sources;
  const testdata::SpoolBudget budget(int64_t{16} << 20);
  dicom::SetDataSetRecordBudgetForTesting(uint64_t{1} << 20);
  testdata::TempDir dir;
  testdata::PaddedDeflate padded;
  padded.inflated = uint64_t{48} << 20;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    int32_t alert;
    const char* says;
  } cases[] = {
      {"inflating past the spool", testdata::PaddedDeflatedFile(padded), kInflatedTooLargeErr,
       "inflates to more than 16 MB, more than the program will hold"},
      {"empty items past the record budget",
       testdata::RecordBombFile(testdata::RecordBomb::Items, 400000, true), kDataSetTooLargeErr,
       "would take more than 1 MB of memory, more than the program will hold"},
      {"empty elements past the record budget",
       testdata::RecordBombFile(testdata::RecordBomb::Elements, 400000, true), kDataSetTooLargeErr,
       "would take more than 1 MB of memory, more than the program will hold"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.file("refused.dcm");
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
    std::vector<AlertContent> shown;
    SetAlertPresenter([&](const AlertContent& content) {
      shown.push_back(content);
      return int16_t{0};
    });
    dk_PatientListRoot root;
    const media::OSErr err = root.LoadSingleFile(dk_FileSpec(path, false), nullptr);
    SetAlertPresenter({});
    EXPECT_EQ(err, media::userCanceledErr);  // told already
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].number, c.alert);
    EXPECT_NE(shown[0].message.find(c.says), std::string::npos) << shown[0].message;
    EXPECT_EQ(root.FirstChild(), nullptr);
    EXPECT_EQ(SpoolDiskInUse(), 0);
  }
  dicom::SetDataSetRecordBudgetForTesting(0);
}

}  // namespace
