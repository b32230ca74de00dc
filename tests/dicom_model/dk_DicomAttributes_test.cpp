/*
 * Checks the functions that read DICOM attributes from an opened file and turn them into text,
 * numbers, geometry, frame timing, window presets and ultrasound regions. A test opens a pydicom
 * sample or a file it has just written with DCMTK, takes the component instance from OpenFile and
 * hands it to the readers. Results come back through output parameters beside an error code, so
 * many tests fill the outputs with odd values first, to see whether a reader clears them or leaves
 * them alone. Further tests cover the text helpers, the modality table, the transfer syntax texts,
 * the pixel aspect and the overlay count, partly without a file.
 */
#include "dicom_model/dk_DicomAttributes.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/Movies.h"
#include "model_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using modeltest::OpenFile;

// Index 1 is the first value of a multi-valued element. The buffer starts as "garbage" so that a
// reader which fails without writing to it cannot pass for one that gave an empty text.
std::string TextOf(media::ComponentInstance ci, uint16_t g, uint16_t e, int32_t index = 1,
                   media::OSErr* err = nullptr) {
  char out[256] = "garbage";
  const media::OSErr r = ReadElementTextByTag(ci, g, e, index, out, sizeof out);
  if (err != nullptr) *err = r;
  return out;
}

std::string HandleText(media::Handle h) {
  if (h == nullptr) return "<none>";
  std::string s(*h, static_cast<size_t>(media::GetHandleSize(h)));
  media::DisposeHandle(h);
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

std::string Field(media::ComponentInstance ci, uint16_t g, uint16_t e, bool formatDates) {
  media::Handle h = nullptr;
  EXPECT_EQ(ReadAnnotationField(ci, dicom::DicomTag{g, e}, &h, formatDates), 0);
  return HandleText(h);
}

// A fixture file written with DCMTK from the given attributes.
std::string Fixture(testdata::TempDir& dir, const std::string& name,
                    std::vector<std::pair<testdata::Tag, std::string>> extra,
                    const std::string& modality = "OT", uint32_t frames = 1) {
  testdata::ImageSpec spec;
  spec.modality = modality;
  spec.frames = frames;
  spec.extra = std::move(extra);
  const std::string path = dir.file(name);
  // WriteDicom answers with a text that is empty on success, so a failure prints its reason here.
  // The path is returned either way, and the caller's check on opening the file then stops the
  // test.
  EXPECT_EQ(testdata::WriteDicom(path, spec), "");
  return path;
}

// ---------------------------------------------------------------------------------------------
// Real files. Expected values are those pydicom reads from the same files.

TEST(AttributeReaders, CtFile) {
  SKIP_WITHOUT_PYDICOM();
  OpenFile f(testdata::PydicomFile("CT_small.dcm"));
  ASSERT_EQ(f.err(), 0);
  const auto ci = f.ci();
  EXPECT_EQ(TextOf(ci, 0x0008, 0x0060), "CT");
  EXPECT_EQ(TextOf(ci, 0x0010, 0x0020), "1CT1");
  EXPECT_EQ(Field(ci, 0x0010, 0x0010, false), "CompressedSamples CT1");
  EXPECT_EQ(Field(ci, 0x0008, 0x0020, true), "19/01/2004");
  EXPECT_EQ(Field(ci, 0x0008, 0x0020, false), "20040119");
  EXPECT_EQ(Field(ci, 0x0008, 0x0030, true), "07:27:30");
  EXPECT_EQ(Field(ci, 0x0008, 0x0008, false), "ORIGINAL\\PRIMARY\\AXIAL");
  char all[256];
  // Index -1 asks for the whole element, values still joined by backslashes, where index 1 would
  // give "ORIGINAL" alone.
  ASSERT_EQ(ReadElementText(-1, all, ci, FindTopLevelElement(ci, 0x0008, 0x0008), sizeof all), 0);
  EXPECT_STREQ(all, "ORIGINAL\\PRIMARY\\AXIAL");
  int32_t n = -1;
  EXPECT_EQ(ReadElementNumberByTag(ci, 0x0020, 0x0011, &n, 1), 0);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(ReadElementNumberByTag(ci, 0x0028, 0x0010, &n, 1), 0);  // Rows
  EXPECT_EQ(n, 128);
  EXPECT_EQ(ReadElementNumberByTag(ci, 0x0018, 0x0050, &n, 1), 0);  // Slice Thickness 5.0
  // The element is a decimal string, "5.0"; the number reader returns it as an integer.
  EXPECT_EQ(n, 5);
  float dx = 0, dy = 0;
  EXPECT_EQ(ReadPixelSpacing(ci, &dx, &dy), 0);
  EXPECT_FLOAT_EQ(dx, 0.661468f);
  EXPECT_FLOAT_EQ(dy, 0.661468f);
  double x, y, z;
  EXPECT_EQ(ReadImagePosition(ci, &x, &y, &z), 0);
  // The expected number goes through float because the reader's result has float precision.
  // EXPECT_DOUBLE_EQ allows just a few units in the last place, so the plain double -158.135803
  // would not match.
  EXPECT_DOUBLE_EQ(x, static_cast<double>(-158.135803f));
  EXPECT_DOUBLE_EQ(y, static_cast<double>(-179.035797f));
  EXPECT_DOUBLE_EQ(z, static_cast<double>(-75.699997f));
  double r[9];
  EXPECT_EQ(ReadImageOrientation(ci, &r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6], &r[7], &r[8]),
            0);
  // The file stores six numbers, the row and the column direction. The last three are the normal
  // to both: (1,0,0) x (0,1,0) = (0,0,1).
  const double expected[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) EXPECT_DOUBLE_EQ(r[i], expected[i]) << i;
  char top[32], left[32], bottom[32], right[32];
  EXPECT_EQ(ReadOrientationText(ci, top, left, bottom, right), 0);
  // DICOM patient axes run toward the left (x), the back (y) and the head (z). Rows along +x
  // therefore end at L on the right edge and start at R on the left one; columns along +y end at P
  // at the bottom and start at A at the top.
  EXPECT_STREQ(right, "L");
  EXPECT_STREQ(left, "R");
  EXPECT_STREQ(bottom, "P");
  EXPECT_STREQ(top, "A");
  EXPECT_TRUE(IsImageModality(ci));
  EXPECT_FALSE(IsLocalizerImageType(ci));
  EXPECT_EQ(CountWindowPresets(ci), 0);
  EXPECT_FALSE(IsDicomDirFile(ci, nullptr, nullptr));
}

TEST(AttributeReaders, MrFileWindowPreset) {
  SKIP_WITHOUT_PYDICOM();
  OpenFile f(testdata::PydicomFile("MR_small.dcm"));
  ASSERT_EQ(f.err(), 0);
  EXPECT_EQ(TextOf(f.ci(), 0x0010, 0x0040), "F");
  EXPECT_EQ(CountWindowPresets(f.ci()), 1);
  int32_t w = 0, c = 0;
  char why[64] = "x";
  // Presets are numbered from 1, and the width comes before the center in the outputs. This preset
  // has no explanation, so the "x" put into the text beforehand must be gone.
  EXPECT_EQ(GetWindowPreset(f.ci(), 1, &w, &c, why), 0);
  EXPECT_EQ(w, 1600);
  EXPECT_EQ(c, 600);
  EXPECT_STREQ(why, "");
  float dx = 0, dy = 0;
  (void)ReadPixelSpacing(f.ci(), &dx, &dy);
  EXPECT_FLOAT_EQ(dx, 0.3125f);
  EXPECT_FLOAT_EQ(dy, 0.3125f);
  // An empty Acquisition Time has no text value.
  EXPECT_EQ(TextOf(f.ci(), 0x0008, 0x0032, 1), "");
}

TEST(AttributeReaders, RgbFile) {
  SKIP_WITHOUT_PYDICOM();
  OpenFile f(testdata::PydicomFile("SC_rgb_small_odd.dcm"));
  ASSERT_EQ(f.err(), 0);
  EXPECT_EQ(TextOf(f.ci(), 0x0028, 0x0004), "RGB");
  int32_t spp = 0;
  EXPECT_EQ(ReadElementNumberByTag(f.ci(), 0x0028, 0x0002, &spp, 1), 0);
  EXPECT_EQ(spp, 3);
  EXPECT_EQ(Field(f.ci(), 0x0010, 0x0010, false), "Lestrade G");
  float dx = 0, dy = 0;
  (void)ReadPixelSpacing(f.ci(), &dx, &dy);
  EXPECT_FLOAT_EQ(dx, 33.333333f);
  // Patient Orientation is empty and there is no Image Orientation: no labels.
  char top[32] = "x", left[32] = "x", bottom[32] = "x", right[32] = "x";
  // The labels are emptied even though the call reports an error, so a caller that draws them
  // anyway shows nothing stale.
  EXPECT_NE(ReadOrientationText(f.ci(), top, left, bottom, right), 0);
  EXPECT_STREQ(top, "");
  EXPECT_STREQ(right, "");
  double x = 9, y = 9, z = 9;
  EXPECT_EQ(ReadImagePosition(f.ci(), &x, &y, &z), dicom::kElementNotFound);
  // A missing position reports an error and also sets the coordinates to 0, replacing the 9 put in
  // above. A caller must look at the error, since 0 is a possible coordinate too.
  EXPECT_EQ(x, 0.0);
}

TEST(AttributeReaders, MultiFrameFile) {
  SKIP_WITHOUT_PYDICOM();
  OpenFile f(testdata::PydicomFile("rtdose.dcm"));
  ASSERT_EQ(f.err(), 0);
  int32_t frames = 0;
  EXPECT_EQ(ReadElementNumberByTag(f.ci(), 0x0028, 0x0008, &frames, 1), 0);
  EXPECT_EQ(frames, 15);
  float dx = 0, dy = 0;
  (void)ReadPixelSpacing(f.ci(), &dx, &dy);
  EXPECT_FLOAT_EQ(dx, 10.0f);
  double x, y, z;
  (void)ReadImagePosition(f.ci(), &x, &y, &z);
  EXPECT_DOUBLE_EQ(x, static_cast<double>(189.43125f));
  EXPECT_DOUBLE_EQ(z, static_cast<double>(-761.87f));
  // Frame Increment Pointer names Grid Frame Offset Vector, no frame times anywhere.
  double t = -1, *vec = nullptr;
  // Starting from -1 shows that the reader itself writes the results for a file without timing:
  // count 0, no vector and a time of 0.
  int32_t count = -1;
  (void)ReadFrameTiming(f.ci(), &t, &vec, &count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(vec, nullptr);
  EXPECT_EQ(t, 0.0);
  EXPECT_FALSE(IsImageModality(f.ci()) == false);  // RTDOSE is not SR, PR or KO
}

// ---------------------------------------------------------------------------------------------
// Written fixtures (DCMTK) for the attributes the sample files lack.

TEST(AttributeReaders, UltrasoundFileTimingAndRegions) {
  testdata::TempDir dir;
  // Written with DCMTK directly: a sequence of two regions.
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  ds->putAndInsertString(DCM_SOPClassUID, UID_UltrasoundMultiframeImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1");
  ds->putAndInsertString(DCM_Modality, "US");
  ds->putAndInsertString(DCM_FrameTime, "33.3");
  ds->putAndInsertString(DCM_PatientName, "SONO^^ANNA");
  for (int i = 0; i < 2; ++i) {
    DcmItem* item = nullptr;
    // Item number -2 makes DCMTK append a new item. With 0 or -1 the second pass would find the
    // first item again and overwrite it, leaving one region.
    ASSERT_TRUE(ds->findOrCreateSequenceItem(DCM_SequenceOfUltrasoundRegions, item, -2).good());
    // The format and the horizontal delta differ between the two items (1 and 2, 0.0125 and
    // 0.025), so a swapped order or a region read twice is noticed below.
    item->putAndInsertUint16(DCM_RegionSpatialFormat, static_cast<Uint16>(1 + i));
    item->putAndInsertUint16(DCM_RegionDataType, 1);
    item->putAndInsertUint32(DCM_RegionFlags, 2);
    item->putAndInsertUint32(DCM_RegionLocationMinX0, 10);
    item->putAndInsertUint32(DCM_RegionLocationMinY0, 20);
    item->putAndInsertUint32(DCM_RegionLocationMaxX1, 300);
    item->putAndInsertUint32(DCM_RegionLocationMaxY1, 400);
    // A negative value, to show that the sign survives. Its Y counterpart is not written, and the
    // reader must give 0 for it.
    item->putAndInsertSint32(DCM_ReferencePixelX0, -5);
    item->putAndInsertUint16(DCM_PhysicalUnitsXDirection, 3);
    item->putAndInsertUint16(DCM_PhysicalUnitsYDirection, 3);
    item->putAndInsertFloat64(DCM_PhysicalDeltaX, 0.0125 * (i + 1));
    item->putAndInsertFloat64(DCM_PhysicalDeltaY, 0.025);
  }
  const std::string path = dir.file("us.dcm");
  ASSERT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
  OpenFile f(path);
  ASSERT_EQ(f.err(), 0);
  double t = 0, *vec = nullptr;
  int32_t count = 0;
  EXPECT_EQ(ReadFrameTiming(f.ci(), &t, &vec, &count), 0);
  // A count of 1 means one frame time for the whole file, returned in t and not in the vector.
  EXPECT_EQ(count, 1);
  EXPECT_NEAR(t, 33.3, 1e-5);
  EXPECT_EQ(Field(f.ci(), 0x0010, 0x0010, false), "SONO ANNA");
  UltrasoundRegion* regions = nullptr;
  ASSERT_EQ(ReadUltrasoundRegions(f.ci(), &regions, &count), 0);
  ASSERT_EQ(count, 2);
  for (int i = 0; i < 2; ++i) {
    const UltrasoundRegion& r = regions[i];
    EXPECT_EQ(r.regionSpatialFormat, 1 + i);
    EXPECT_EQ(r.regionDataType, 1);
    EXPECT_EQ(r.regionFlags, 2);
    EXPECT_EQ(r.regionLocationMinX0, 10);
    EXPECT_EQ(r.regionLocationMaxY1, 400);
    EXPECT_EQ(r.referencePixelX0, -5);
    EXPECT_EQ(r.referencePixelY0, 0);  // absent
    EXPECT_EQ(r.physicalUnitsYDirection, 3);
    EXPECT_DOUBLE_EQ(r.physicalDeltaX, 0.0125 * (i + 1));
    EXPECT_DOUBLE_EQ(r.physicalDeltaY, 0.025);
  }
  // ReadUltrasoundRegions allocates the array and the caller owns it; it is released with free,
  // not delete.
  std::free(regions);
}

TEST(AttributeReaders, BinaryValuesAsHexDump) {
  testdata::TempDir dir;
  DcmFileFormat file;
  DcmDataset* ds = file.getDataset();
  ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
  ds->putAndInsertString(DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.2");
  const Uint8 bytes[10] = {0x01, 0x02, 0x0A, 0xFF, 0x10, 0x20, 0x30, 0x40, 0xAB, 0xCD};
  ds->putAndInsertUint8Array(DCM_EncapsulatedDocument, bytes, 10);
  const std::string path = dir.file("ob.dcm");
  ASSERT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
  OpenFile f(path);
  ASSERT_EQ(f.err(), 0);
  // Eight bytes go on a line, with CR LF between lines. A byte is followed by a blank unless it
  // closes a full line: ten bytes give one full line and then "AB CD " with its blank at the end.
  EXPECT_EQ(Field(f.ci(), 0x0042, 0x0011, false), "01 02 0A FF 10 20 30 40\r\nAB CD ");
}

TEST(AttributeReaders, RegionsOnlyForUltrasound) {
  SKIP_WITHOUT_PYDICOM();
  OpenFile f(testdata::PydicomFile("CT_small.dcm"));
  // An invalid pointer and a count of 7 go in, to show that a refusal still resets both. A caller
  // may then free the pointer or loop over the count without looking at the error.
  UltrasoundRegion* regions = reinterpret_cast<UltrasoundRegion*>(1);
  int32_t count = 7;
  EXPECT_EQ(ReadUltrasoundRegions(f.ci(), &regions, &count), -50);
  EXPECT_EQ(regions, nullptr);
  EXPECT_EQ(count, 0);
}

// The number of expected entries selects the check: none means no timing was found, one means a
// single time in t with no vector, and several mean a vector of that length.
struct TimingCase {
  const char* name;
  std::vector<std::pair<testdata::Tag, std::string>> extra;
  std::vector<double> expected;  // one entry: a single frame time
};

TEST(AttributeReaders, FrameTimingRules) {
  // Times are in milliseconds. A rate is turned into a time: 25 frames per second gives 1000 / 25
  // = 40, and 20 gives 50. A vector starting with 0 is shifted by one and its last entry repeated,
  // so 0, 33, 33, 34 becomes 33, 33, 34, 34 and keeps its length; one without the 0 stays as it
  // is. Where both a frame time and a vector exist, the vector is used if Frame Increment Pointer
  // names it, else the frame time.
  const TimingCase cases[] = {
      {"rate wins over frame time", {{{0x0008, 0x2144}, "25"}, {{0x0018, 0x1063}, "33"}}, {40}},
      {"cine rate", {{{0x0018, 0x0040}, "20"}}, {50}},
      {"actual frame duration", {{{0x0018, 0x1242}, "33"}}, {33}},
      {"frame time", {{{0x0018, 0x1063}, "66.5"}}, {66.5}},
      {"vector drops its leading zero", {{{0x0018, 0x1065}, "0\\33\\33\\34"}}, {33, 33, 34, 34}},
      {"vector without zero", {{{0x0018, 0x1065}, "10\\20"}}, {10, 20}},
      {"pointer names the vector",
       {{{0x0028, 0x0009}, "(0018,1065)"},
        {{0x0018, 0x1063}, "50"},
        {{0x0018, 0x1065}, "0\\20\\30"}},
       {20, 30, 30}},
      {"pointer names frame time",
       {{{0x0028, 0x0009}, "(0018,1063)"},
        {{0x0018, 0x1063}, "50"},
        {{0x0018, 0x1065}, "0\\20\\30"}},
       {50}},
      {"no pointer: frame time first",
       {{{0x0018, 0x1063}, "50"}, {{0x0018, 0x1065}, "0\\20\\30"}},
       {50}},
      {"pointer elsewhere, no vector",
       {{{0x0028, 0x0009}, "(0054,0010)"}, {{0x0018, 0x1063}, "25"}},
       {25}},
      {"nothing", {}, {}},
  };
  testdata::TempDir dir;
  int i = 0;
  for (const auto& c : cases) {
    // Each file has four frames, while some vectors hold two or three entries: the count returned
    // follows the vector, not the number of frames.
    const std::string path = Fixture(dir, "t" + std::to_string(i++) + ".dcm", c.extra, "XA", 4);
    OpenFile f(path);
    ASSERT_EQ(f.err(), 0) << c.name;
    double t = 0, *vec = nullptr;
    int32_t count = 0;
    const media::OSErr err = ReadFrameTiming(f.ci(), &t, &vec, &count);
    // The error code of the case without timing is left unchecked; what counts there is a count
    // and a time of 0.
    if (!c.expected.empty()) {
      EXPECT_EQ(err, 0) << c.name;
    }
    if (c.expected.size() == 1) {
      EXPECT_EQ(count, 1) << c.name;
      EXPECT_NEAR(t, c.expected[0], 1e-4) << c.name;
      EXPECT_EQ(vec, nullptr) << c.name;
    } else {
      // An assertion, because the loop below indexes vec up to count, and both arrays must have
      // that length.
      ASSERT_EQ(count, static_cast<int32_t>(c.expected.size())) << c.name;
      if (count == 0) {
        EXPECT_EQ(t, 0.0);
      }
      for (int32_t k = 0; k < count; ++k) EXPECT_NEAR(vec[k], c.expected[k], 1e-4) << c.name;
    }
    // The vector belongs to the caller. It is null where a single time or nothing was found, which
    // free accepts.
    std::free(vec);
  }
}

TEST(AttributeReaders, WindowPresetsCountDistinctPairs) {
  testdata::TempDir dir;
  const std::string path = Fixture(dir, "w.dcm",
                                   {{{0x0028, 0x1050}, "40\\40\\300"},
                                    {{0x0028, 0x1051}, "400\\400\\1500"},
                                    {{0x0028, 0x1055}, "SOFT\\AGAIN\\BONE"}},
                                   "CT");
  OpenFile f(path);
  ASSERT_EQ(f.err(), 0);
  // Three pairs are stored, but 40/400 occurs twice and counts once.
  EXPECT_EQ(CountWindowPresets(f.ci()), 2);
  int32_t w, c;
  char why[64];
  EXPECT_EQ(GetWindowPreset(f.ci(), 1, &w, &c, why), 0);
  EXPECT_EQ(w, 400);
  EXPECT_EQ(c, 40);
  EXPECT_STREQ(why, "SOFT");
  // Numbers run over the distinct pairs, so preset 2 is the third stored pair. The repeated pair
  // is passed over together with its explanation "AGAIN".
  EXPECT_EQ(GetWindowPreset(f.ci(), 2, &w, &c, why), 0);
  EXPECT_EQ(w, 1500);
  EXPECT_EQ(c, 300);
  EXPECT_STREQ(why, "BONE");
  // One past the last preset is an error, and the values left from preset 2 are cleared.
  EXPECT_NE(GetWindowPreset(f.ci(), 3, &w, &c, why), 0);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(c, 0);
  EXPECT_STREQ(why, "");
}

// One stored date or time, whether to convert it for display, and the text that must result.
struct DateCase {
  testdata::Tag tag;
  const char* stored;
  bool convert;
  const char* expected;
};

TEST(AttributeReaders, DatesAndTimes) {
  // A date becomes day/month/year, also from the older form with dots, and a time loses its
  // fraction. What is no full date or time stays as stored: 19990000 has neither month nor day,
  // and 2359 has no seconds.
  const DateCase cases[] = {
      {{0x0008, 0x0020}, "19991231", true, "31/12/1999"},
      {{0x0008, 0x0020}, "1999.12.31", true, "31/12/1999"},
      {{0x0008, 0x0020}, "20170915", true, "15/09/2017"},
      {{0x0008, 0x0020}, "19990000", true, "19990000"},
      {{0x0008, 0x0020}, "19991231", false, "19991231"},
      {{0x0008, 0x0030}, "235959.123", true, "23:59:59"},
      {{0x0008, 0x0030}, "2359", true, "2359"},
      {{0x0008, 0x0030}, "235959", false, "235959"},
  };
  testdata::TempDir dir;
  int i = 0;
  for (const auto& c : cases) {
    OpenFile f(Fixture(dir, "d" + std::to_string(i++) + ".dcm", {{c.tag, c.stored}}));
    ASSERT_EQ(f.err(), 0);
    EXPECT_EQ(Field(f.ci(), c.tag.group, c.tag.element, c.convert), c.expected) << c.stored;
  }
}

TEST(AttributeReaders, AbsentAndMalformedValuesGiveFallbacks) {
  testdata::TempDir dir;
  const std::string path = Fixture(dir, "bad.dcm",
                                   {{{0x0028, 0x0030}, "0.5"},
                                    {{0x0020, 0x0032}, "1\\2"},
                                    {{0x0020, 0x0037}, "1\\0\\0\\0\\1"},
                                    {{0x0020, 0x0020}, "A\\F"},
                                    {{0x0008, 0x0008}, "DERIVED\\LOCALIZER"},
                                    {{0x0008, 0x103E}, "ax Scout 2"}},
                                   "");
  OpenFile f(path);
  ASSERT_EQ(f.err(), 0);
  const auto ci = f.ci();
  media::OSErr err = 0;
  EXPECT_EQ(TextOf(ci, 0x0010, 0x1010, 1, &err), "");  // Patient's Age, absent
  EXPECT_EQ(err, dicom::kElementNotFound);
  int32_t n = 99;
  EXPECT_EQ(ReadElementNumberByTag(ci, 0x0018, 0x0050, &n, 1), dicom::kElementNotFound);
  // The 99 is replaced by 0, so a caller that ignores the error works with 0 and not with an old
  // value.
  EXPECT_EQ(n, 0);
  uint32_t stored = 99;
  EXPECT_EQ(ReadStoredNumberByTag(ci, 0x0018, 0x1063, &stored), dicom::kElementNotFound);
  EXPECT_EQ(stored, 0u);
  media::Handle h = reinterpret_cast<media::Handle>(1);
  // An absent field is no error here: the call returns 0 and sets the handle to null. A caller has
  // to test the handle before using it.
  EXPECT_EQ(ReadAnnotationField(ci, dicom::DicomTag{0x0010, 0x1010}, &h), 0);
  EXPECT_EQ(h, nullptr);
  // One Pixel Spacing value serves both directions.
  float dx = 0, dy = 0;
  EXPECT_EQ(ReadPixelSpacing(ci, &dx, &dy), 0);
  EXPECT_FLOAT_EQ(dx, 0.5f);
  EXPECT_FLOAT_EQ(dy, 0.5f);
  // Two position values and five orientation values are not used.
  double x = 9, y = 9, z = 9;
  EXPECT_NE(ReadImagePosition(ci, &x, &y, &z), 0);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(z, 0.0);
  double r[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
  EXPECT_NE(ReadImageOrientation(ci, &r[0], &r[1], &r[2], &r[3], &r[4], &r[5], &r[6], &r[7], &r[8]),
            0);
  // Unlike the position reader, this one leaves its outputs alone when it fails, so a caller must
  // set them beforehand or check the error.
  EXPECT_EQ(r[0], 7.0);  // untouched
  char top[32], left[32], bottom[32], right[32];
  (void)ReadOrientationText(ci, top, left, bottom, right);
  EXPECT_STREQ(top, "");  // two Patient Orientation values, no usable Image Orientation
  // Without a Modality element a file counts as an image.
  EXPECT_TRUE(IsImageModality(ci));
  // LOCALIZER is the second value of Image Type in this file, so the check does not depend on it
  // standing third.
  EXPECT_TRUE(IsLocalizerImageType(ci));
  EXPECT_TRUE(IsLocalizerSeriesDescription(ci));
  EXPECT_EQ(CountReferencedImages(ci), 0);
  // Too small a buffer keeps the text terminated.
  char small[4];
  // Cutting the text is not reported: the call returns 0, and four bytes hold "DER" and the
  // terminator.
  EXPECT_EQ(ReadElementTextByTag(ci, 0x0008, 0x0008, -1, small, sizeof small), 0);
  EXPECT_STREQ(small, "DER");
}

TEST(AttributeReaders, OrientationLabelsByMagnitude) {
  // The right label comes from the row direction, the first three numbers, and the bottom label
  // from the column direction, the last three. Letters are ordered by size and zeros give none:
  // 0.8, -0.5, 0.2 reads L, A, H, and 0, 0.6, -0.8 reads F before P.
  struct Case {
    const char* iop;
    const char* right;
    const char* bottom;
  } cases[] = {
      {"1\\0\\0\\0\\1\\0", "L", "P"},
      {"-1\\0\\0\\0\\0\\-1", "R", "F"},
      {"0.7\\0.7\\0\\0\\0\\1", "", "H"},  // equal x and y: no letter
      {"0.8\\-0.5\\0.2\\0\\0.6\\-0.8", "LAH", "FP"},
  };
  testdata::TempDir dir;
  int i = 0;
  for (const auto& c : cases) {
    OpenFile f(Fixture(dir, "o" + std::to_string(i++) + ".dcm", {{{0x0020, 0x0037}, c.iop}}));
    ASSERT_EQ(f.err(), 0);
    char top[32], left[32], bottom[32], right[32];
    (void)ReadOrientationText(f.ci(), top, left, bottom, right);
    EXPECT_STREQ(right, c.right) << c.iop;
    EXPECT_STREQ(bottom, c.bottom) << c.iop;
  }
}

TEST(AttributeReaders, PatientOrientationGivesTheTopLabel) {
  testdata::TempDir dir;
  OpenFile f(
      Fixture(dir, "po.dcm", {{{0x0020, 0x0020}, "AFR"}, {{0x0020, 0x0037}, "1\\0\\0\\0\\1\\0"}}));
  char top[32], left[32], bottom[32], right[32];
  EXPECT_EQ(ReadOrientationText(f.ci(), top, left, bottom, right), 0);
  // A single Patient Orientation value is taken whole as the top label and replaces the computed
  // ones: the right label stays empty, although this Image Orientation alone would give "L".
  EXPECT_STREQ(top, "AFR");
  EXPECT_STREQ(right, "");
}

TEST(AttributeReaders, OpeningChecksTheFile) {
  testdata::TempDir dir;
  const std::string text = dir.file("not.dcm");
  FILE* fp = std::fopen(text.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  std::fputs("this is not a DICOM file at all, just some text", fp);
  std::fclose(fp);
  OpenFile f(text, 1);
  // A file that exists but is not DICOM gets this particular code and no instance. For the missing
  // file further down, some error is enough.
  EXPECT_EQ(f.err(), media::invalidMedia);
  EXPECT_EQ(f.ci(), nullptr);
  media::ComponentInstance ci = reinterpret_cast<media::ComponentInstance>(1);
  // An empty file specification is refused as a bad argument.
  EXPECT_EQ(OpenDicomDataReference(dk_FileSpec(), &ci, 1), -50);
  OpenFile missing(dir.file("missing.dcm"), 1);
  EXPECT_NE(missing.err(), 0);
  EXPECT_EQ(missing.ci(), nullptr);
}

TEST(AttributeReaders, DicomDirIsRecognised) {
  SKIP_WITHOUT_PYDICOM();
  OpenFile f(std::string(OSTREL_PYDICOM_DIR) + "/dicomdirtests/DICOMDIR");
  ASSERT_EQ(f.err(), 0);
  uint32_t items = 0;
  dicom::DicomElementRef seq = nullptr;
  // Both outputs are optional, as the CT test passes null for them. Here they receive the number
  // of directory records and a reference to their sequence.
  EXPECT_TRUE(IsDicomDirFile(f.ci(), &items, &seq));
  EXPECT_NE(seq, nullptr);
  EXPECT_EQ(items, 52u);  // pydicom: len(DirectoryRecordSequence)
}

// ---------------------------------------------------------------------------------------------
// Text helpers and tables

TEST(TextHelpers, PersonNamesAndBlanks) {
  // The helpers edit the text in place, so these are arrays and not pointers to literals. Carets
  // become blanks and a run of blanks shrinks to one, which leaves one blank at the end;
  // TrimTrailingBlanks is the helper that removes it.
  char name[] = "DOE^^JOHN^^^";
  CleanPersonName(name);
  EXPECT_STREQ(name, "DOE JOHN ");
  char blanks[] = "a   b  c";
  CollapseBlanks(blanks, std::strlen(blanks));
  EXPECT_STREQ(blanks, "a b c");
  char trail[] = "abc   ";
  TrimTrailingBlanks(trail);
  EXPECT_STREQ(trail, "abc");
  char breaks[] = "a\r\n\r\nb\n\nc\rd";
  CollapseLineBreaks(breaks);
  // A run of CR and LF in whatever mix becomes one blank, so "\r\n\r\n" does not leave four.
  EXPECT_STREQ(breaks, "a b c d");
  media::Handle h = nullptr;
  EXPECT_EQ(MakeTextHandle(&h, ""), 0);
  // An empty text succeeds without creating a handle, so success alone does not mean there is one
  // to read.
  EXPECT_EQ(h, nullptr);
  ASSERT_EQ(MakeTextHandle(&h, "hello"), 0);
  char out[4];
  CopyElementText(out, sizeof out, h);
  // The copy is cut to three characters to leave room for the terminator in four bytes.
  EXPECT_STREQ(out, "hel");
  media::DisposeHandle(h);
}

TEST(ModalityTable, EveryRowIsReachableByItsCode) {
  // The expected content of one table row. The booleans stand for flags 0, 2, 4, 5 and 6 in that
  // order; flags 1 and 3 are not compared. Codes are four characters, with a two-letter modality
  // moved to the right behind two blanks.
  struct Row {
    const char* text;
    media::FourCC code;
    bool slices, frameCounter, annotations, ruler, plane;
    int16_t rows, columns;
  } rows[] = {
      {"XA", '  XA', 0, 1, 0, 0, 0, 1, 1},   {"US", '  US', 0, 1, 0, 0, 0, 1, 1},
      {"IVUS", 'IVUS', 0, 1, 0, 0, 0, 1, 1}, {"CT", '  CT', 1, 0, 1, 1, 1, 0, 0},
      {"MR", '  MR', 1, 0, 1, 1, 1, 0, 0},   {"CR", '  CR', 0, 0, 1, 1, 0, 0, 0},
      {"PT", '  PT', 1, 0, 1, 1, 0, 0, 0},   {"NM", '  NM', 0, 0, 1, 1, 0, 1, 1},
      {"DX", '  DX', 0, 0, 1, 1, 0, 0, 0},   {"SC", '  SC', 1, 0, 1, 1, 0, 0, 0},
      {"file", 'file', 0, 0, 0, 0, 0, 1, 1},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(ModalityCodeFromText(r.text), r.code) << r.text;
    const dk_ModalityRow& row = dk_ModalityTable::RowForCode(r.code);
    EXPECT_STREQ(row.text, r.text);
    EXPECT_EQ(row.flags[0], r.slices) << r.text;
    EXPECT_EQ(row.flags[2], r.frameCounter) << r.text;
    EXPECT_EQ(row.flags[4], r.annotations) << r.text;
    EXPECT_EQ(row.flags[5], r.ruler) << r.text;
    EXPECT_EQ(row.flags[6], r.plane) << r.text;
    EXPECT_EQ(row.gridRows, r.rows) << r.text;
    EXPECT_EQ(row.gridColumns, r.columns) << r.text;
    // Both questions are answered by flag 0 turned round: a modality with slices, such as CT, is
    // neither per file nor a sequence. One lookup takes the code, the other the text.
    EXPECT_EQ(dk_ModalityTable::IsPerFileModality(r.code), !r.slices) << r.text;
    EXPECT_EQ(dk_ModalityTable::SlicesAreSequence(r.text), !r.slices) << r.text;
    EXPECT_EQ(dk_ModalityTable::GetFlag6ByCode(r.code), r.plane) << r.text;
  }
}

TEST(ModalityTable, UnknownModalityGetsTheDefaultRow) {
  // "ct" is in the list because the lookup minds upper and lower case: it does not find the CT
  // row.
  for (const char* text : {"OT", "RF", "ES", "", "ct"}) {
    const media::FourCC code = ModalityCodeFromText(text);
    const dk_ModalityRow& row = dk_ModalityTable::RowForCode(code);
    // Compares addresses: an unknown code must yield the shared default row itself, not a copy
    // with the same content.
    EXPECT_EQ(&row, &dk_ModalityTable::kDefaultRow) << text;
    for (uint8_t flag : row.flags) EXPECT_EQ(flag, 0) << text;
    EXPECT_EQ(row.gridRows, 0);
    EXPECT_TRUE(dk_ModalityTable::IsPerFileModality(code)) << text;
    EXPECT_TRUE(dk_ModalityTable::SlicesAreSequence(text)) << text;
    EXPECT_EQ(dk_ModalityTable::GetFlag6ByCode(code), 0) << text;
  }
}

TEST(ModalityTable, CodesFromTexts) {
  EXPECT_EQ(ModalityCodeFromText("MR"), static_cast<media::FourCC>('  MR'));
  EXPECT_EQ(ModalityCodeFromText("IVUS"), static_cast<media::FourCC>('IVUS'));
  // Four characters are kept as they are. Other lengths give two blanks and then the first two
  // characters, so "ABCDE" ends as "AB", while "X" and the empty text are filled up with blanks.
  EXPECT_EQ(ModalityCodeFromText("ABCDE"), static_cast<media::FourCC>('  AB'));
  EXPECT_EQ(ModalityCodeFromText(""), static_cast<media::FourCC>('    '));
  EXPECT_EQ(ModalityCodeFromText("X"), static_cast<media::FourCC>('  X '));
}

TEST(TransferSyntaxTexts, KnownAndUnknown) {
  // An unknown UID gives an empty text and not the UID itself, so a caller that wants to show
  // something has to supply it.
  EXPECT_EQ(TransferSyntaxText("1.2.3.4"), "");
  EXPECT_EQ(TransferSyntaxText("1.2.840.10008.1.2.4.70"),
            "Little endian explicit, JPEG Lossless compression");
  EXPECT_EQ(TransferSyntaxText("1.2.840.10008.1.2"), "Little endian implicit, no compression");
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Parser services: pixel aspect and overlay planes.

TEST(ParserServices, PixelAspectFromRatioElseSpacing) {
  // The pair is scaled to thousandths: 4\3 gives 1333 to 1000. Pixel Aspect Ratio is used before
  // Pixel Spacing, so 1\1 beats a spacing of 0.5\1. Spacings whose quotient is extreme, such as
  // 0.05 or 11, or whose divisor is 0, fall back to square pixels, 1000 to 1000.
  struct Case {
    const char* name;
    std::vector<std::pair<testdata::Tag, std::string>> extra;
    int32_t a, b;
  };
  const Case cases[] = {
      {"none", {}, 1000, 1000},
      {"ratio", {{{0x0028, 0x0034}, "4\\3"}}, 1333, 1000},
      {"ratio below one", {{{0x0028, 0x0034}, "3\\4"}}, 1000, 750},
      {"ratio wins over spacing",
       {{{0x0028, 0x0034}, "1\\1"}, {{0x0028, 0x0030}, "0.5\\1"}},
       1000,
       1000},
      {"spacing", {{{0x0028, 0x0030}, "0.5\\1.0"}}, 1000, 500},
      {"spacing above one", {{{0x0028, 0x0030}, "2\\1"}}, 2000, 1000},
      {"too narrow", {{{0x0028, 0x0030}, "0.05\\1"}}, 1000, 1000},
      {"too wide", {{{0x0028, 0x0030}, "11\\1"}}, 1000, 1000},
      {"zero divisor", {{{0x0028, 0x0030}, "1\\0"}}, 1000, 1000},
  };
  testdata::TempDir dir;
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    modeltest::OpenFile f(Fixture(dir, "aspect" + std::to_string(i++) + ".dcm", c.extra));
    ASSERT_EQ(f.err(), 0);
    int32_t a = 0, b = 0;
    ASSERT_EQ(GetDicomPixelAspectRatio(f.ci(), &a, &b), 0);
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(b, c.b);
  }
  int32_t a = 0;
  // Without an instance the call is refused; the same variable can serve for both outputs, as
  // neither is looked at.
  EXPECT_EQ(GetDicomPixelAspectRatio(nullptr, &a, &a), media::paramErr);
}

TEST(ParserServices, CountsEvenOverlayGroupsWithAType) {
  testdata::TempDir dir;
  modeltest::OpenFile f(Fixture(dir, "overlays.dcm",
                                {{{0x6000, 0x0040}, "G"},
                                 {{0x6002, 0x0040}, "R"},
                                 {{0x601E, 0x0040}, "G"},
                                 {{0x6004, 0x0010}, "8"},     // rows only: no type
                                 {{0x6020, 0x0040}, "G"}}));  // past the overlay groups
  ASSERT_EQ(f.err(), 0);
  int32_t count = -1;
  ASSERT_EQ(CountOverlayPlanes(f.ci(), &count), 0);
  // Groups 6000, 6002 and 601E count. 6004 has rows but no type, and 6020 lies past 601E, the last
  // overlay group.
  EXPECT_EQ(count, 3);

  modeltest::OpenFile plain(Fixture(dir, "plain.dcm", {}));
  ASSERT_EQ(plain.err(), 0);
  ASSERT_EQ(CountOverlayPlanes(plain.ci(), &count), 0);
  // The count still held 3 from the first file, so this shows that 0 is written and not just left
  // out.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(CountOverlayPlanes(nullptr, &count), media::paramErr);
}
