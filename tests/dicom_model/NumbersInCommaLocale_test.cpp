// Every DICOM fixture reads the same whatever the desktop's locale: the parser's texts and values
// of every element, the patient list's record and the readers of spacing, position, orientation,
// aspect, window presets, frame timing and ultrasound regions, once in the C locale and once in a
// locale whose decimal separator is a comma.

#include <gtest/gtest.h>
#include <locale.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DicomParserCalls.h"
#include "dicom_model/dk_FileInfoRecord.h"
#include "media/Memory.h"
#include "model_test_support.h"
#include "tests/support/comma_locale.h"
#include "tests/support/dicom_fixtures.h"

namespace {

namespace fs = std::filesystem;
using dicom::DicomElementRef;

// Numbers in the digest by their bits: the digest itself must not depend on the locale.
std::string Bits(double v) {
  // Comparing bits makes the smallest difference in a parsed number visible, where a rounded
  // decimal text could hide it. For example, 1.5 is 0x3FF8000000000000 and appears as
  // 4609434218613702656.
  uint64_t b = 0;
  std::memcpy(&b, &v, sizeof b);
  return std::to_string(b);
}

// Takes over the handle: it is disposed here, so a caller must not use it again. It must not be
// null, since it is dereferenced at once.
std::string HandleText(media::Handle h) {
  std::string s(*h, static_cast<size_t>(media::GetHandleSize(h)));
  media::DisposeHandle(h);
  return s;
}

// Every element's tag, its texts and its typed values, into sequences, up to a budget.
void DigestElements(media::ComponentInstance ci, DicomElementRef parent, int depth, int* budget,
                    std::string* out) {
  media::Handle list = nullptr;
  // Depths 0 to 6 are digested, and deeper nesting is cut off. An element whose list cannot be
  // read adds nothing below itself, so the recursion can be tried on every element without asking
  // first whether it is a sequence.
  if (depth > 6 || dicom::DicomParserGetElementList(ci, parent, &list) != media::noErr) return;
  // The budget is shared by all levels through the pointer. Starting from 3000 it admits 2999
  // elements; once it is used up, the enclosing loops stop at their next test too. The index is
  // tested first, so reaching the end of a list costs nothing.
  for (uint32_t i = 0; i < dicom::ElementListCount(list) && --*budget > 0; ++i) {
    DicomElementRef e = dicom::ElementListAt(list, i);
    dicom::DicomTag tag{};
    (void)dicom::DicomParserGetElementTag(ci, e, &tag);
    dicom::DicomElementInfo info{};
    (void)dicom::DicomParserGetElementInfo(ci, e, &info);
    *out += "\n" + std::to_string(dicom::TagKey(tag)) + ":";
    // Values are numbered from 1, and at most 12 per element are read, which keeps long numeric
    // elements from swelling the digest.
    const uint32_t values = std::min<uint32_t>(info.valueCount, 12);
    for (uint32_t n = 1; n <= values; ++n) {
      media::Handle text = nullptr;
      // Text and typed value are asked for separately, so a value that fails still leaves its text
      // in the digest. A failure in one locale alone shows up as a missing part.
      if (dicom::DicomParserGetElementText(ci, e, int32_t(n), &text) == media::noErr && text)
        *out += " t[" + HandleText(text) + "]";
      dicom::DicomValue v;
      if (dicom::DicomParserGetElementValue(ci, e, int32_t(n), &v) != media::noErr) continue;
      // These kinds return a handle that has to be disposed here; its contents are left out of the
      // digest. The test relies on the data kinds being numbered consecutively.
      if (v.kind >= dicom::kValueByteData && v.kind <= dicom::kValueFloatData) {
        media::DisposeHandle(v.value.data);
        continue;
      }
      // Stays 0 for kinds other than the two floating-point ones, which are compared through the
      // integer field printed after the slash.
      double number = 0;
      if (v.kind == dicom::kValueFloat32) number = v.value.fl;
      if (v.kind == dicom::kValueFloat64) number = v.value.fd;
      *out += " v" + std::to_string(v.kind) + "=" + Bits(number) + "/" + std::to_string(v.value.sl);
    }
    DigestElements(ci, e, depth + 1, budget, out);
  }
  media::DisposeHandle(list);
}

std::string DigestRecord(const FileInfoRecord& r) {
  // The separators keep neighbouring fields apart: series 1 with instance 12 gives "1|12", while
  // series 11 with instance 2 gives "11|2".
  std::string out = std::string(r.modality) + "|" + r.studyDate + "|" +
                    std::to_string(r.seriesNumber) + "|" + std::to_string(r.instanceNumber) + "|" +
                    std::to_string(r.numberOfFrames) + "|p" + std::to_string(r.positionValid) +
                    "|o" + std::to_string(r.orientationValid);
  for (double v : r.imagePosition) out += " " + Bits(v);
  for (double v : r.pixelSpacing) out += " " + Bits(v);
  out += " " + Bits(r.sliceThickness) + " " + Bits(r.sliceSpacing);
  for (double v : r.rowDirection) out += " " + Bits(v);
  for (double v : r.columnDirection) out += " " + Bits(v);
  return out;
}

// What the viewer reads of a file: the parser's answers and the object model's readers.
std::string Digest(const std::string& path) {
  modeltest::OpenFile f(path);
  // A file that does not open still gets a digest, so files the parser refuses must be refused
  // with the same error in both locales.
  if (f.err() != media::noErr || f.ci() == nullptr) return "unopened " + std::to_string(f.err());
  const auto ci = f.ci();
  std::string out;
  int budget = 3000;
  DigestElements(ci, nullptr, 0, &budget, &out);

  FileInfoRecord record;
  // Clearing gives the record a known start, so fields that are not filled in do not bring stray
  // memory into the comparison.
  ClearFileInfoRecord(record);
  out += "\nrecord " + std::to_string(FillFileInfoRecord(ci, record)) + " " + DigestRecord(record);

  float dx = 0, dy = 0;
  out += "\nspacing " + std::to_string(ReadPixelSpacing(ci, &dx, &dy)) + " " + Bits(dx) + " " +
         Bits(dy);
  double x = 0, y = 0, z = 0;
  out += "\nposition " + std::to_string(ReadImagePosition(ci, &x, &y, &z)) + " " + Bits(x) + " " +
         Bits(y) + " " + Bits(z);
  double o[9] = {};
  out += "\norientation " + std::to_string(ReadImageOrientation(ci, &o[0], &o[1], &o[2], &o[3],
                                                                &o[4], &o[5], &o[6], &o[7], &o[8]));
  for (double v : o) out += " " + Bits(v);
  int32_t a = 0, b = 0;
  out += "\naspect " + std::to_string(GetDicomPixelAspectRatio(ci, &a, &b)) + " " +
         std::to_string(a) + ":" + std::to_string(b);
  const int32_t presets = CountWindowPresets(ci);
  out += "\npresets " + std::to_string(presets);
  // Presets are numbered from 1 and at most 8 are read, though the full count is already in the
  // digest. The explanation is fetched only because the call takes a buffer for it.
  for (int32_t n = 1; n <= presets && n <= 8; ++n) {
    int32_t width = 0, centre = 0;
    char explanation[64] = "";
    if (GetWindowPreset(ci, n, &width, &centre, explanation) == media::noErr)
      out += " " + std::to_string(width) + "/" + std::to_string(centre);
  }
  double frameTime = 0;
  // ReadFrameTiming hands over an allocated array that is freed below. It may stay null, which the
  // loop tests for and std::free accepts.
  double* vector = nullptr;
  int32_t count = 0;
  out += "\ntiming " + std::to_string(ReadFrameTiming(ci, &frameTime, &vector, &count)) + " " +
         Bits(frameTime) + " " + std::to_string(count);
  for (int32_t i = 0; vector != nullptr && i < count && i < 16; ++i) out += " " + Bits(vector[i]);
  std::free(vector);
  UltrasoundRegion* regions = nullptr;
  // Reset so that the number of frame times cannot be taken for a number of regions.
  count = 0;
  out += "\nregions " + std::to_string(ReadUltrasoundRegions(ci, &regions, &count));
  for (int32_t i = 0; regions != nullptr && i < count; ++i)
    out += " " + Bits(regions[i].physicalDeltaX) + " " + Bits(regions[i].physicalDeltaY);
  std::free(regions);
  // Slice location, slice thickness and window centre, read as annotation text. A field that
  // cannot be read adds no line.
  for (dicom::DicomTag tag : {dicom::DicomTag{0x0020, 0x1041}, dicom::DicomTag{0x0018, 0x0050},
                              dicom::DicomTag{0x0028, 0x1050}}) {
    media::Handle h = nullptr;
    if (ReadAnnotationField(ci, tag, &h) == media::noErr && h != nullptr)
      out += "\nfield " + HandleText(h);
  }
  return out;
}

// Files of our own with decimal values in every form the readers meet: spacing and positions
// with fractions and exponents, window values, frame time and its vector, float and double
// values, in native and compressed transfer syntaxes.
std::vector<std::string> OwnFixtures(testdata::TempDir& dir) {
  testdata::ImageSpec spec;
  spec.modality = "MR";
  spec.frames = 3;
  spec.rescaleSlope = 0.5;
  spec.rescaleIntercept = -1024.25;
  spec.windowCenter = 40.5;
  spec.windowWidth = 400.75;
  // Backslashes separate the values of one element. The three frame times at (0018,1065) match the
  // three frames set above.
  spec.extra = {{{0x0028, 0x0030}, "0.859375\\0.4296875"},
                {{0x0020, 0x0032}, "-125.5\\-98.25\\44.1"},
                {{0x0020, 0x0037}, "0.99984769\\0.01745240\\0\\-0.0174524\\0.99984769\\0"},
                {{0x0020, 0x1041}, "-44.10"},
                {{0x0018, 0x0050}, "1.5"},
                {{0x0018, 0x0088}, "2.5e0"},
                {{0x0028, 0x0034}, "4\\3"},
                {{0x0018, 0x1063}, "33.333"},
                {{0x0018, 0x1065}, "0\\33.5\\34.25"},
                {{0x0018, 0x1310}, "0\\256\\256\\0"},
                {{0x0018, 0x9087}, "0.75"},     // FD
                {{0x0018, 0x0095}, "241.5"},    // DS
                {{0x0018, 0x9089}, "0\\1\\0"},  // FD, three values
                {{0x0018, 0x1320}, "0.25"}};    // FL
  std::vector<std::string> files;
  const std::string native = dir.file("decimals-native.dcm");
  EXPECT_EQ(testdata::WriteDicom(native, spec), "");
  // The native file must stay first in the list, because the test looks for its texts in the first
  // digest.
  files.push_back(native);
  const std::string big = dir.file("decimals-big.dcm");
  // Written from the spec directly, whereas the files of the loop below are converted from the
  // native one.
  EXPECT_EQ(testdata::WriteDicom(big, spec, testdata::Syntax::ExplicitBig), "");
  files.push_back(big);
  for (testdata::Syntax s :
       {testdata::Syntax::JpegLossless, testdata::Syntax::Rle, testdata::Syntax::Deflated}) {
    const std::string out = dir.file(std::string("decimals-") + testdata::SyntaxName(s) + ".dcm");
    EXPECT_EQ(testdata::ConvertTransferSyntax(native, out, s), "") << testdata::SyntaxName(s);
    files.push_back(out);
  }
  return files;
}

std::vector<std::string> PydicomFixtures() {
  std::vector<std::string> files;
  const std::string root = OSTREL_PYDICOM_DIR;
  if (root.empty()) return files;
  // With an error code, a root that cannot be opened gives an empty walk instead of an exception,
  // and the caller's check on the number of files reports it.
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(root, ec)) {
    if (!entry.is_regular_file(ec)) continue;
    // The compressed archives of the test files are no DICOM.
    const std::string ext = entry.path().extension().string();
    // Files are excluded by extension, not chosen by it, so those with an unfamiliar extension or
    // none are still tried.
    if (ext == ".gz" || ext == ".bz2" || ext == ".py" || ext == ".json") continue;
    files.push_back(entry.path().string());
  }
  // Directory order is unspecified; sorting makes the runs and their failure messages repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(NumbersInCommaLocale, EveryFixtureReadsAsInTheCLocale) {
  SKIP_WITHOUT_PYDICOM();
  testdata::TempDir dir;
  std::vector<std::string> files = OwnFixtures(dir);
  const std::vector<std::string> theirs = PydicomFixtures();
  // Guards against passing on a missing or nearly empty fixture directory.
  ASSERT_GT(theirs.size(), 100u);
  files.insert(files.end(), theirs.begin(), theirs.end());

  std::vector<std::string> underC;
  {
    const char* current = setlocale(LC_ALL, nullptr);
    // A later setlocale call may overwrite the returned string, so the name is copied before the
    // locale is changed.
    const std::string saved = current != nullptr ? current : "C";
    setlocale(LC_ALL, "C");
    for (const std::string& f : files) underC.push_back(Digest(f));
    // The earlier locale is back in force before the comma locale is set up, so only the reference
    // digests are made under "C".
    setlocale(LC_ALL, saved.c_str());
  }
  // The readers really met decimals: our own file's spacing, position and field texts.
  EXPECT_NE(underC[0].find("t[0.859375]"), std::string::npos);
  // Two identical digests would also match if no decimal had been read at all; these texts show
  // that some were.
  EXPECT_NE(underC[0].find("field -44.10"), std::string::npos);
  testdata::CommaLocale comma;
  // Without a working comma locale the loop below would compare one point-decimal run with another
  // and prove nothing.
  ASSERT_TRUE(comma.ok()) << comma.problem();
  // Digests are paired with files by index, so the list must not change between the two passes.
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(Digest(files[i]), underC[i]) << files[i];
}

}  // namespace
