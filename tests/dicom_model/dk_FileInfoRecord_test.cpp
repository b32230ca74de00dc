// The file record filled from generated files: texts cleaned, codes mapped, vectors checked.

#include "dicom_model/dk_FileInfoRecord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dk_FileInfoRecord_reference.h"
#include "model_test_support.h"
#include "support/test_config.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using testdata::Tag;

FileInfoRecord RecordOf(const std::vector<std::pair<Tag, std::string>>& extra) {
  testdata::TempDir dir;
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 2;
  spec.extra = extra;
  FileInfoRecord r;
  ClearFileInfoRecord(r);
  r.photometric = kPhotometricUnknown;
  EXPECT_EQ("", testdata::WriteDicom(dir.file("f"), spec));
  modeltest::OpenFile file(dir.file("f"));
  EXPECT_EQ(media::noErr, file.err());
  if (file.ci() != nullptr) {
    EXPECT_EQ(media::noErr, FillFileInfoRecord(file.ci(), r));
  }
  return r;
}

TEST(FileInfoRecord, TextsAreCleanedAndZeroStudyIdsEmptied) {
  const FileInfoRecord r = RecordOf({{Tag{0x0010, 0x0010}, "DOE^JOHN"},
                                     {Tag{0x0020, 0x0010}, "0000"},
                                     {Tag{0x0008, 0x0020}, "20050317"},
                                     {Tag{0x0020, 0x0011}, "12"},
                                     {Tag{0x0020, 0x0013}, "7"},
                                     {Tag{0x0018, 0x0088}, "2.5"}});
  EXPECT_STREQ("DOE JOHN", r.patientName);
  EXPECT_STREQ("", r.studyID);
  EXPECT_STREQ("20050317", r.studyDate);
  EXPECT_EQ(12, r.seriesNumber);
  EXPECT_EQ(7, r.instanceNumber);
  EXPECT_EQ(16, r.bitsAllocated);
  EXPECT_EQ(12, r.bitsStored);
  // Spacing Between Slices fills the slice spacing.
  EXPECT_DOUBLE_EQ(2.5, r.sliceSpacing);
  EXPECT_STREQ("0010", RecordOf({{Tag{0x0020, 0x0010}, "0010"}}).studyID);
}

TEST(FileInfoRecord, PhotometricCodesPreferTheLongerName) {
  const struct {
    const char* text;
    int32_t code;
  } cases[] = {{"MONOCHROME1", 0},
               {"MONOCHROME2", 1},
               {"PALETTE COLOR", 2},
               {"RGB", 3},
               {"YBR_FULL", 7},
               {"YBR_FULL_422", 8},
               {"YBR_PARTIAL_422", 9},
               {"YBR_RCT", 11},
               {"OTHER", static_cast<int32_t>(kPhotometricUnknown)}};
  for (const auto& c : cases) EXPECT_EQ(c.code, PhotometricCodeFromText(c.text)) << c.text;
  EXPECT_EQ(8, RecordOf({{Tag{0x0028, 0x0004}, "YBR_FULL_422"}}).photometric);
}

TEST(FileInfoRecord, PositionNeedsThreeValuesAndOrientationSix) {
  const FileInfoRecord two = RecordOf({{Tag{0x0020, 0x0032}, "1\\2"}});
  EXPECT_EQ(0, two.positionValid);
  EXPECT_EQ(0.0, two.imagePosition[2]);
  const FileInfoRecord three =
      RecordOf({{Tag{0x0020, 0x0032}, "1\\-2.5\\3"}, {Tag{0x0028, 0x0030}, "0.5\\0.25"}});
  EXPECT_EQ(1, three.positionValid);
  EXPECT_DOUBLE_EQ(-2.5, three.imagePosition[1]);
  EXPECT_DOUBLE_EQ(0.25, three.pixelSpacing[1]);
  EXPECT_EQ(0, RecordOf({{Tag{0x0020, 0x0037}, "1\\0\\0\\0\\1"}}).orientationValid);
  EXPECT_EQ(0.0, RecordOf({{Tag{0x0028, 0x0030}, "0.5"}}).pixelSpacing[0]);
  // Longer than allowed: a fourth coordinate makes no position, a third spacing no spacing.
  const FileInfoRecord four =
      RecordOf({{Tag{0x0020, 0x0032}, "1\\2\\3\\4"}, {Tag{0x0028, 0x0030}, "0.5\\0.25\\9"}});
  EXPECT_EQ(0, four.positionValid);
  EXPECT_EQ(0.0, four.pixelSpacing[0]);
  EXPECT_EQ(0.0, four.pixelSpacing[1]);
  // Seven orientation values still give the six it takes.
  EXPECT_EQ(1, RecordOf({{Tag{0x0020, 0x0037}, "1\\0\\0\\0\\1\\0\\9"}}).orientationValid);
}

// Decimal strings as written by different scanners: signs, exponents, a number followed by
// something else, and no number at all.
TEST(FileInfoRecord, DecimalStringsReadAsTheirLeadingNumber) {
  const struct {
    const char* text;
    double value;
  } cases[] = {{"1.25", 1.25}, {" +2", 2.0},   {"-3e-1", -0.3}, {".5", 0.5},
               {"7.", 7.0},    {"1.5mm", 1.5}, {"abc", 0.0},    {"+", 0.0},
               {"+-1", 0.0},   {"-0", 0.0},    {"1E2", 100.0},  {"0.976562", 0.976562}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(c.value, RecordOf({{Tag{0x0018, 0x0050}, c.text}}).sliceThickness) << c.text;
  EXPECT_TRUE(std::isinf(RecordOf({{Tag{0x0018, 0x0050}, "1e999"}}).sliceThickness));
}

TEST(FileInfoRecord, OrientationIsNormalisedWithItsPlaneNormal) {
  FileInfoRecord r = RecordOf({{Tag{0x0020, 0x0037}, "2\\0\\0\\0\\0.5\\0"}});
  ASSERT_EQ(1, r.orientationValid);
  NormalizeRecordOrientation(r);
  const double expected[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(expected[i], r.rowDirection[i]);
    EXPECT_DOUBLE_EQ(expected[3 + i], r.columnDirection[i]);
    EXPECT_DOUBLE_EQ(expected[6 + i], r.planeNormal[i]);
  }
  FileInfoRecord zero;
  ClearFileInfoRecord(zero);
  zero.columnDirection[1] = 3;
  NormalizeRecordOrientation(zero);
  EXPECT_EQ(0.0, zero.rowDirection[0]);
  EXPECT_DOUBLE_EQ(1.0, zero.columnDirection[1]);
  for (double v : zero.planeNormal) EXPECT_EQ(0.0, v);
}

TEST(FileInfoRecord, AngleBetweenVectors) {
  const double zero[3] = {0, 0, 0}, x[3] = {2, 0, 0}, y[3] = {0, 3, 0}, minusX[3] = {-1, 0, 0};
  EXPECT_EQ(0.0, AngleBetweenVectors(zero, zero));
  EXPECT_DOUBLE_EQ(static_cast<double>(3.1415927f), AngleBetweenVectors(zero, x));
  EXPECT_NEAR(M_PI / 2, AngleBetweenVectors(x, y), 1e-12);
  EXPECT_NEAR(M_PI, AngleBetweenVectors(x, minusX), 1e-12);
  EXPECT_EQ(0.0, AngleBetweenVectors(x, x));
}

}  // namespace

namespace {

// Every file of pydicom and octave-dicom that opens as DICOM, and every record of their
// DICOMDIRs, gives the same record through the one-request filler as through one request per
// attribute.
std::string RecordDifference(const FileInfoRecord& a, const FileInfoRecord& b) {
  if (std::memcmp(&a, &b, sizeof a) == 0) return "";
  const auto* x = reinterpret_cast<const unsigned char*>(&a);
  const auto* y = reinterpret_cast<const unsigned char*>(&b);
  size_t i = 0;
  while (x[i] == y[i]) ++i;
  return "first difference at byte " + std::to_string(i);
}

void CompareRecordsOf(const std::string& path, int* files, int* records, int* notImages) {
  modeltest::OpenFile file(path);
  if (file.err() != media::noErr) return;
  FileInfoRecord fast, plain;
  for (FileInfoRecord* r : {&fast, &plain}) {
    ClearFileInfoRecord(*r);
    r->photometric = kPhotometricUnknown;
  }
  bool isImage = false;
  const media::OSErr fastErr = FillImageFileRecord(file.ci(), fast, &isImage);
  EXPECT_EQ(fastErr, modeltest::FillRecordByAttribute(file.ci(), nullptr, plain, true)) << path;
  EXPECT_EQ("", RecordDifference(fast, plain)) << path;
  EXPECT_EQ(IsImageModality(file.ci()), isImage) << path;
  if (fastErr == media::noErr) ++*files;
  if (!isImage) ++*notImages;
  media::Handle list = nullptr;
  if (dicom::DicomParserGetDirectoryRecords(file.ci(), nullptr, &list) != media::noErr) return;
  std::vector<dicom::DicomElementRef> pending;
  for (uint32_t i = 0; i < dicom::ElementListCount(list); ++i)
    pending.push_back(dicom::ElementListAt(list, i));
  media::DisposeHandle(list);
  while (!pending.empty()) {
    dicom::DicomElementRef record = pending.back();
    pending.pop_back();
    for (bool imageFields : {false, true}) {
      ClearFileInfoRecord(fast);
      ClearFileInfoRecord(plain);
      EXPECT_EQ(FillFileInfoRecordFrom(file.ci(), record, fast, imageFields),
                modeltest::FillRecordByAttribute(file.ci(), record, plain, imageFields))
          << path;
      EXPECT_EQ("", RecordDifference(fast, plain)) << path << " directory record";
    }
    ++*records;
    if (dicom::DicomParserGetDirectoryRecords(file.ci(), record, &list) == media::noErr) {
      for (uint32_t i = 0; i < dicom::ElementListCount(list); ++i)
        pending.push_back(dicom::ElementListAt(list, i));
      media::DisposeHandle(list);
    }
  }
}

TEST(FileInfoRecord, OneRequestFillsWhatOneRequestPerAttributeFills) {
  int files = 0, records = 0, notImages = 0;
  for (const std::string root :
       {std::string(OSTREL_PYDICOM_DIR), std::string(OSTREL_OCTAVE_DICOM_DIR)}) {
    if (root.empty() || !std::filesystem::is_directory(root)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
      if (entry.is_regular_file())
        CompareRecordsOf(entry.path().string(), &files, &records, &notImages);
  }
  if (files == 0) GTEST_SKIP() << "neither pydicom's nor octave-dicom's files are here";
  EXPECT_GT(records, 0);
  EXPECT_GT(notImages, 0);  // reports and presentation states are among them
  // Generated oddities: short and long vectors, numbers that are no numbers, repeated names.
  const std::vector<std::vector<std::pair<Tag, std::string>>> odd = {
      {{Tag{0x0020, 0x0032}, "1\\2"}, {Tag{0x0020, 0x0037}, "1\\0\\0\\0\\1\\0\\9"}},
      {{Tag{0x0020, 0x0032}, "1\\2\\3\\4"}, {Tag{0x0028, 0x0030}, "0.5\\0.5\\0.5"}},
      {{Tag{0x0020, 0x0011}, "x"}, {Tag{0x0020, 0x0013}, ""}, {Tag{0x0028, 0x0008}, "99999999999"}},
      {{Tag{0x0010, 0x0010}, "^^A^^B^ "},
       {Tag{0x0020, 0x0010}, "000"},
       {Tag{0x0018, 0x0050}, "\\"}},
      {{Tag{0x0008, 0x0060}, "KO"}},
      // Decimal texts of every shape: blanks, signs, exponents, hexadecimal, trailing text,
      // many digits.
      {{Tag{0x0020, 0x0032}, " 1.5\\+2\\1e3"}, {Tag{0x0028, 0x0030}, "0x10\\1.5.3"}},
      {{Tag{0x0020, 0x0032}, "-0\\.5\\5."}, {Tag{0x0018, 0x0050}, "-"}, {Tag{0x0018, 0x0088}, "."}},
      {{Tag{0x0020, 0x0037},
        "0.1234567890123456789\\-1e-310\\123456789012345678901234\\9.99999999999999999\\0."
        "30000000000000004\\2.2250738585072011e-308"}},
      {{Tag{0x0008, 0x0060}, "SR "}},
  };
  for (const auto& extra : odd) {
    testdata::TempDir dir;
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 2;
    spec.extra = extra;
    ASSERT_EQ("", testdata::WriteDicom(dir.file("f"), spec));
    CompareRecordsOf(dir.file("f"), &files, &records, &notImages);
  }
}

}  // namespace
