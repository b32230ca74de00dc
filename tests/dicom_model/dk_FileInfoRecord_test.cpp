// The file record filled from generated files and from pydicom's and octave-dicom's: texts cleaned,
// codes mapped, vectors checked, every record as DCMTK reads the same attributes.

#include "dicom_model/dk_FileInfoRecord.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcvr.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "dicom_model/dk_DicomTags.h"
#include "file_record_from_dcmtk.h"
#include "model_test_support.h"
#include "support/test_config.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using testdata::Tag;

// Writes a 2x2 image with the extra attributes, reads it back through FillFileInfoRecord and
// returns the record by value. If the file does not open, the record comes back just cleared and
// the failed expectation tells why. The directory is declared first, so it outlives the open file
// in it.
FileInfoRecord RecordOf(const std::vector<std::pair<Tag, std::string>>& extra) {
  testdata::TempDir dir;
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 2;
  spec.extra = extra;
  FileInfoRecord r;
  ClearFileInfoRecord(r);
  // Starting from the unknown code means that any other code in the result was set by the filler.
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
  // The test sets no bit depths; 16 and 12 are what WriteDicom puts in for a default ImageSpec.
  EXPECT_EQ(16, r.bitsAllocated);
  EXPECT_EQ(12, r.bitsStored);
  // Spacing Between Slices fills the slice spacing.
  EXPECT_DOUBLE_EQ(2.5, r.sliceSpacing);
  EXPECT_STREQ("0010", RecordOf({{Tag{0x0020, 0x0010}, "0010"}}).studyID);
}

// YBR_FULL is the start of YBR_FULL_422, so a match that took the first fitting start could give 7
// instead of 8. The last check runs the longer name through a real file.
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

// Position and pixel spacing need exactly their number of values, while orientation needs at least
// six. A refusal shows as a valid byte of 0 or as a spacing still at its cleared 0.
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
  // Leading blanks and one sign are accepted, trailing text ends the number, and text without a
  // number gives 0, so 1.5mm is 1.5 and +-1 is 0. EXPECT_DOUBLE_EQ takes -0 and 0 as equal; the
  // sign of zero counts only in RecordDifference, which compares bytes.
  const struct {
    const char* text;
    double value;
  } cases[] = {{"1.25", 1.25}, {" +2", 2.0},   {"-3e-1", -0.3}, {".5", 0.5},
               {"7.", 7.0},    {"1.5mm", 1.5}, {"abc", 0.0},    {"+", 0.0},
               {"+-1", 0.0},   {"-0", 0.0},    {"1E2", 100.0},  {"0.976562", 0.976562}};
  for (const auto& c : cases)
    EXPECT_DOUBLE_EQ(c.value, RecordOf({{Tag{0x0018, 0x0050}, c.text}}).sliceThickness) << c.text;
  // A number too large for a double becomes infinity, not the largest finite value.
  EXPECT_TRUE(std::isinf(RecordOf({{Tag{0x0018, 0x0050}, "1e999"}}).sliceThickness));
}

// The row (2, 0, 0) and the column (0, 0.5, 0) are scaled to length 1, and their cross product
// gives the normal (0, 0, 1). Scaling is a step of its own, which the caller runs after filling
// the record.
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
  // A zero row has no length to divide by, so it stays zero and makes the normal zero too, while
  // the column (0, 3, 0) still becomes (0, 1, 0).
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
  // The expected value is pi rounded to float, about 8.7e-8 above M_PI, so the 1e-12 tolerance
  // used below would not accept one for the other. Two zero vectors give 0; a single zero vector
  // gives this pi.
  EXPECT_DOUBLE_EQ(static_cast<double>(3.1415927f), AngleBetweenVectors(zero, x));
  EXPECT_NEAR(M_PI / 2, AngleBetweenVectors(x, y), 1e-12);
  EXPECT_NEAR(M_PI, AngleBetweenVectors(x, minusX), 1e-12);
  EXPECT_EQ(0.0, AngleBetweenVectors(x, x));
}

}  // namespace

namespace {

// The fields that differ, with both values.
std::string RecordDifference(const FileInfoRecord& ours, const FileInfoRecord& theirs) {
  // The result is empty when all compared fields agree, so tests compare it with an empty text and
  // a failure prints the differing fields by name.
  std::ostringstream out;
  const auto text = [&](const char* name, const char* a, const char* b) {
    if (std::strcmp(a, b) != 0) out << name << " \"" << a << "\" / \"" << b << "\"; ";
  };
  const auto numbers = [&](const char* name, std::span<const double> a, std::span<const double> b) {
    // Bytes are compared, so -0 and 0 differ, as do results one rounding step apart. The stream
    // prints six digits by default, so such a pair can look alike in the message. Both spans must
    // be equally long.
    if (std::memcmp(a.data(), b.data(), a.size_bytes()) == 0) return;
    out << name;
    for (size_t i = 0; i < a.size(); ++i) out << ' ' << a[i] << " / " << b[i];
    out << "; ";
  };
  // Widening to int64_t makes the valid bytes print as numbers; streamed as uint8_t they would
  // come out as characters.
  const auto number = [&](const char* name, int64_t a, int64_t b) {
    if (a != b) out << name << ' ' << a << " / " << b << "; ";
  };
  text("transfer syntax", ours.transferSyntaxUID, theirs.transferSyntaxUID);
  text("instance", ours.sopInstanceUID, theirs.sopInstanceUID);
  text("modality", ours.modality, theirs.modality);
  text("patient", ours.patientName, theirs.patientName);
  text("patient id", ours.patientID, theirs.patientID);
  text("sex", ours.patientSex, theirs.patientSex);
  text("study", ours.studyInstanceUID, theirs.studyInstanceUID);
  text("accession", ours.accessionNumber, theirs.accessionNumber);
  text("study id", ours.studyID, theirs.studyID);
  text("study date", ours.studyDate, theirs.studyDate);
  text("study time", ours.studyTime, theirs.studyTime);
  text("study description", ours.studyDescription, theirs.studyDescription);
  text("series", ours.seriesInstanceUID, theirs.seriesInstanceUID);
  text("series description", ours.seriesDescription, theirs.seriesDescription);
  text("body part", ours.bodyPartExamined, theirs.bodyPartExamined);
  number("series number", ours.seriesNumber, theirs.seriesNumber);
  number("instance number", ours.instanceNumber, theirs.instanceNumber);
  number("frames", ours.numberOfFrames, theirs.numberOfFrames);
  number("photometric", ours.photometric, theirs.photometric);
  number("bits allocated", ours.bitsAllocated, theirs.bitsAllocated);
  number("bits stored", ours.bitsStored, theirs.bitsStored);
  number("high bit", ours.highBit, theirs.highBit);
  number("position valid", ours.positionValid, theirs.positionValid);
  number("orientation valid", ours.orientationValid, theirs.orientationValid);
  numbers("position", ours.imagePosition, theirs.imagePosition);
  numbers("pixel spacing", ours.pixelSpacing, theirs.pixelSpacing);
  numbers("thickness", {&ours.sliceThickness, 1}, {&theirs.sliceThickness, 1});
  numbers("spacing", {&ours.sliceSpacing, 1}, {&theirs.sliceSpacing, 1});
  numbers("row", ours.rowDirection, theirs.rowDirection);
  numbers("column", ours.columnDirection, theirs.columnDirection);
  return out.str();
}

// Totals over the compared files, which the test uses to prove that directory records and files
// that are no images were really met. A file that either reader refuses adds nothing.
struct Tally {
  int files = 0, records = 0, notImages = 0;
};

// The positions of the items of the file's record sequence, in order, as the program reads them.
std::vector<uint32_t> RecordItemPositions(media::ComponentInstance parser) {
  // A position's index in this list is taken as the item's index in DCMTK's sequence, so the order
  // must be kept and nothing but items may enter. Without a record sequence the list is empty.
  std::vector<uint32_t> positions;
  const dicom::DicomElementRef sequence =
      FindTopLevelElement(parser, dicom::tag::DirectoryRecordSequence);
  media::Handle list = nullptr;
  if (sequence == nullptr ||
      dicom::DicomParserGetElementList(parser, sequence, &list) != media::noErr)
    return positions;
  for (uint32_t i = 0; i < dicom::ElementListCount(list); ++i) {
    const dicom::DicomElementRef e = dicom::ElementListAt(list, i);
    dicom::DicomTag tag{};
    uint32_t at = 0;
    // An item whose offset cannot be read is left out; the caller then sees a length unlike
    // DCMTK's item count.
    if (dicom::DicomParserGetElementTag(parser, e, &tag) == media::noErr &&
        dicom::TagKey(tag) == dicom::TagKey(dicom::tag::Item) &&
        dicom::DicomParserGetElementOffset(parser, e, &at) == media::noErr)
      positions.push_back(at);
  }
  media::DisposeHandle(list);
  return positions;
}

// Compares the records of a file that both the program and DCMTK read: the file's own, and
// those of every directory record the program's walk reaches, each against DCMTK's item at
// the same place of the record sequence.
void CompareWithDcmtk(const std::string& path, Tally& tally) {
  modeltest::OpenFile file(path);
  if (file.err() != media::noErr) return;
  DcmFileFormat dcmtk;
  if (dcmtk
          .loadFileUntilTag(path.c_str(), EXS_Unknown, EGL_noChange, DCM_MaxReadLength,
                            ERM_autoDetect, DCM_PixelData)
          .bad())
    return;
  // Both records start out alike, so a field that neither side fills cannot count as a difference.
  FileInfoRecord ours, theirs;
  for (FileInfoRecord* r : {&ours, &theirs}) {
    ClearFileInfoRecord(*r);
    r->photometric = kPhotometricUnknown;
  }
  bool isImage = false;
  EXPECT_EQ(media::noErr, FillImageFileRecord(file.ci(), ours, &isImage)) << path;
  modeltest::FillRecordWithDcmtk(dcmtk.getMetaInfo(), *dcmtk.getDataset(), theirs, true);
  EXPECT_EQ("", RecordDifference(ours, theirs)) << path;
  // The expected kind rests on the modality DCMTK read: SR, PR and KO are no images, and any other
  // text, the empty one included, is one.
  const std::string modality = theirs.modality;
  EXPECT_EQ(modality != "SR" && modality != "PR" && modality != "KO", isImage) << path;
  ++tally.files;
  if (!isImage) ++tally.notImages;

  DcmSequenceOfItems* items = nullptr;
  if (dcmtk.getDataset()->findAndGetSequence(DCM_DirectoryRecordSequence, items).bad() ||
      items == nullptr)
    return;
  media::Handle list = nullptr;
  if (dicom::DicomParserGetDirectoryRecords(file.ci(), nullptr, &list) != media::noErr) return;
  // The record walk has read the record sequence.
  const std::vector<uint32_t> positions = RecordItemPositions(file.ci());
  EXPECT_EQ(positions.size(), items->card()) << path;
  // A stack of records still to compare; each step takes one off and adds the records below it.
  // The order need not be the file's, since each record is matched by its offset.
  std::vector<dicom::DicomElementRef> pending;
  for (uint32_t i = 0; i < dicom::ElementListCount(list); ++i)
    pending.push_back(dicom::ElementListAt(list, i));
  media::DisposeHandle(list);
  while (!pending.empty()) {
    dicom::DicomElementRef record = pending.back();
    pending.pop_back();
    uint32_t at = 0;
    ASSERT_EQ(media::noErr, dicom::DicomParserGetElementOffset(file.ci(), record, &at)) << path;
    // Turns the file offset into an item number: with positions 400, 900 and 1300, a record at 900
    // is found at place 1 and compared with getItem(1). A failed ASSERT returns from this function
    // only, so the caller goes on with its next file.
    const auto place = std::find(positions.begin(), positions.end(), at);
    ASSERT_NE(place, positions.end()) << path << " record at " << at;
    DcmItem* item = items->getItem(static_cast<unsigned long>(place - positions.begin()));
    ASSERT_NE(item, nullptr) << path << " record at " << at;
    // Clearing on each pass keeps the values of one pass from hiding a field the other fails to
    // fill. DCMTK gets no meta information here, since a directory item lies inside the data set.
    for (bool imageFields : {false, true}) {
      ClearFileInfoRecord(ours);
      ClearFileInfoRecord(theirs);
      EXPECT_EQ(media::noErr, FillFileInfoRecordFrom(file.ci(), record, ours, imageFields)) << path;
      modeltest::FillRecordWithDcmtk(nullptr, *item, theirs, imageFields);
      EXPECT_EQ("", RecordDifference(ours, theirs)) << path << " record at " << at;
    }
    ++tally.records;
    // The references go onto the stack before the list is disposed of, so they must stay usable
    // without it.
    if (dicom::DicomParserGetDirectoryRecords(file.ci(), record, &list) == media::noErr) {
      for (uint32_t i = 0; i < dicom::ElementListCount(list); ++i)
        pending.push_back(dicom::ElementListAt(list, i));
      media::DisposeHandle(list);
    }
  }
}

// Every file of pydicom and octave-dicom that the program and DCMTK both read, every record of
// their DICOMDIRs, and generated files with odd values give the record that DCMTK's reading of
// the same attributes gives.
TEST(FileInfoRecord, RecordsHoldWhatDcmtkReads) {
  // Some files write every element with VR UN; DCMTK then reads them by its dictionary's VR,
  // as the program does.
  const OFBool convertedBefore = dcmEnableUnknownVRConversion.get();
  // The switch is global in DCMTK, so it has to be on before the first file is loaded.
  dcmEnableUnknownVRConversion.set(OFTrue);
  Tally tally;
  for (const std::string root :
       {std::string(OSTREL_PYDICOM_DIR), std::string(OSTREL_OCTAVE_DICOM_DIR)}) {
    if (root.empty() || !std::filesystem::is_directory(root)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
      if (entry.is_regular_file()) CompareWithDcmtk(entry.path().string(), tally);
  }
  if (tally.files == 0) GTEST_SKIP() << "neither pydicom's nor octave-dicom's files are here";
  // These checks stand before the generated files, whose KO and SR cases would raise the count of
  // files that are no images by themselves.
  EXPECT_GT(tally.records, 0);
  EXPECT_GT(tally.notImages, 0);  // reports and presentation states are among them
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
  // No expected values are listed; both readers only have to agree, even on 99999999999, which is
  // beyond a 32-bit integer, and on -1e-310, which is below a double's normal range. Each file has
  // a directory of its own, so the name f can be used again.
  for (const auto& extra : odd) {
    testdata::TempDir dir;
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 2;
    spec.extra = extra;
    ASSERT_EQ("", testdata::WriteDicom(dir.file("f"), spec));
    CompareWithDcmtk(dir.file("f"), tally);
  }
  dcmEnableUnknownVRConversion.set(convertedBefore);
}

}  // namespace
