// What a reslice writes into its files, read back with DCMTK: decimal values with a point under
// a locale whose decimal separator is a comma, and identifiers that DICOM allows however many
// frames there are and however long the machine's part of them is.

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcvrui.h>
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "derived_series_test_support.h"
#include "dicom_model/dk_DerivedUID.h"
#include "imaging/dk_DerivedSeries.h"
#include "imaging/dk_ResliceEngine.h"
#include "tests/support/comma_locale.h"

namespace {

using derived_test::DerivedSeriesTest;
using derived_test::Stack;

std::string PathOf(dk_ImageFile* file) {
  dk_FileSpec spec;
  if (file == nullptr || file->GetImageSource() == nullptr ||
      file->GetImageSource()->GetFileSpec(spec) != media::noErr)
    return "";
  return spec.Path();
}

// The values of a file's elements as DCMTK reads them; "<missing>" for an element it has not.
std::vector<std::string> Texts(const std::string& path, const std::vector<DcmTagKey>& keys,
                               bool meta = false) {
  DcmFileFormat file;
  std::vector<std::string> out;
  const bool loaded = file.loadFile(path.c_str()).good();
  for (const DcmTagKey& key : keys) {
    OFString value;
    DcmItem* item = meta ? static_cast<DcmItem*>(file.getMetaInfo()) : file.getDataset();
    out.push_back(loaded && item->findAndGetOFStringArray(key, value).good() ? value.c_str()
                                                                             : "<missing>");
  }
  return out;
}

const std::vector<DcmTagKey> kDecimalKeys = {DCM_ImagePositionPatient, DCM_ImageOrientationPatient,
                                             DCM_PixelSpacing,         DCM_SliceLocation,
                                             DCM_SliceThickness,       DCM_SpacingBetweenSlices};

// The decimal values of every frame of an X reslice of the stack, in the locale in force.
std::vector<std::vector<std::string>> ResliceDecimals(dk_SequenceBase* source, int slices,
                                                      int32_t* frames) {
  dk_ResliceVolume volume;
  dk_Sequence x;
  std::vector<std::vector<std::string>> out;
  if (CalculateMPRSeries(&x, source, kResliceX, 1, slices, &volume) != 0) return out;
  *frames = x.GetFrameCount();
  for (int32_t j = 1; j <= x.GetFrameCount(); ++j)
    out.push_back(Texts(PathOf(x.GetFrameInfo(j)->element), kDecimalKeys));
  return out;
}

class ResliceOutputTest : public DerivedSeriesTest {};

// The numbers of the output's planes, written while the desktop's locale writes 0.8 as "0,8":
// the same texts as in the C locale, every one with a point.
TEST_F(ResliceOutputTest, DecimalsAreWrittenWithAPointUnderACommaLocale) {
  Stack stack;
  stack.slices = 6;
  stack.rows = 5;
  stack.columns = 7;
  stack.spacing = 1.25;
  stack.pixelSpacing = 0.859375;
  auto source = derived_test::OpenSequence(derived_test::WriteStack(dir_, stack));
  int32_t frames = 0;
  const auto inC = ResliceDecimals(source.get(), stack.slices, &frames);
  ASSERT_EQ(frames, 5);
  ASSERT_EQ(inC.size(), 5u);
  // Pixel Spacing: the stretched row height (6 x 1.25 over the rows made of it), then the
  // source's column spacing.
  EXPECT_NE(inC[0][2].find("\\0.859375"), std::string::npos) << inC[0][2];
  testdata::CommaLocale comma;
  ASSERT_TRUE(comma.ok()) << comma.problem();
  const auto inComma = ResliceDecimals(source.get(), stack.slices, &frames);
  EXPECT_EQ(inComma, inC);
  for (const auto& frame : inComma)
    for (const std::string& text : frame) EXPECT_EQ(text.find(','), std::string::npos) << text;
}

// Valid as DICOM defines a UID: digits in components separated by single dots, no component
// with a leading zero, at most 64 characters; DCMTK's check of the value besides.
::testing::AssertionResult IsValidUID(const std::string& uid) {
  static const std::regex form("(0|[1-9][0-9]*)(\\.(0|[1-9][0-9]*))*");
  if (uid.size() > 64) return ::testing::AssertionFailure() << uid << " has " << uid.size();
  if (!std::regex_match(uid, form)) return ::testing::AssertionFailure() << uid << " is malformed";
  if (DcmUniqueIdentifier::checkStringValue(uid.c_str(), "1").bad())
    return ::testing::AssertionFailure() << uid << " is refused by DCMTK";
  return ::testing::AssertionSuccess();
}

// A reslice of 512 frames on a machine whose adapter number has ten digits, with the run's
// counter past 999: every identifier of every file is valid, each SOP instance its own, one
// series for all.
TEST_F(ResliceOutputTest, EveryUIDOfA512FrameResliceIsValid) {
  SetAdapterAddressSource([](uint8_t out[6]) {
    std::memset(out, 0xFF, 6);
    return true;
  });
  SetUIDCounter(998);
  Stack stack;
  stack.slices = 3;
  stack.rows = 512;
  stack.columns = 4;
  stack.spacing = 1.0;
  stack.pixelSpacing = 1.0;
  auto source = derived_test::OpenSequence(derived_test::WriteStack(dir_, stack));
  dk_ResliceVolume volume;
  dk_Sequence x;
  ASSERT_EQ(CalculateMPRSeries(&x, source.get(), kResliceX, 1, stack.slices, &volume), 0);
  SetAdapterAddressSource({});
  ASSERT_EQ(x.GetFrameCount(), 512);
  std::set<std::string> instances, series;
  for (int32_t j = 1; j <= x.GetFrameCount(); ++j) {
    const std::string path = PathOf(x.GetFrameInfo(j)->element);
    const auto uids = Texts(
        path, {DCM_SOPInstanceUID, DCM_SeriesInstanceUID, DCM_StudyInstanceUID, DCM_SOPClassUID});
    const auto meta = Texts(path, {DCM_MediaStorageSOPInstanceUID}, true);
    SCOPED_TRACE("frame " + std::to_string(j));
    for (const std::string& uid : uids) EXPECT_TRUE(IsValidUID(uid));
    EXPECT_EQ(meta[0], uids[0]);
    instances.insert(uids[0]);
    series.insert(uids[1]);
  }
  EXPECT_EQ(instances.size(), 512u);
  EXPECT_EQ(series.size(), 1u);
}

}  // namespace
