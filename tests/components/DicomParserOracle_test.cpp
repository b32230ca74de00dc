// The parser against DCMTK on pydicom's test files: the same transfer syntax, the same number of
// top-level elements and the same values of common tags; files DCMTK refuses and broken copies
// give error codes and never crash.

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "tests/components/parser_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

namespace fs = std::filesystem;
using namespace dicom;
using parsertest::Parser;

// Lists what lies under the pydicom folder at any depth, leaving out extensions that are not
// DICOM. Files with unusual or no extensions stay in, since the comparison also wants files that
// DCMTK refuses. An empty folder setting gives an empty list.
std::vector<std::string> PydicomFiles() {
  std::vector<std::string> files;
  const std::string dir = OSTREL_PYDICOM_DIR;
  if (dir.empty()) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string();
    if (ext == ".py" || ext == ".pyc" || ext == ".txt" || ext == ".json" || ext == ".gz" ||
        ext == ".bz2" || ext == ".zip" || ext == ".xml")
      continue;
    files.push_back(e.path().string());
  }
  // Directory iteration has no fixed order; sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

// Removes the padding that makes values even in length, a null or a blank at the end, and leading
// blanks too, so that differences in padding do not count as differences in value. A text of
// blanks alone becomes empty.
std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

const DcmTagKey kCommonTags[] = {DCM_SOPClassUID,
                                 DCM_SOPInstanceUID,
                                 DCM_Modality,
                                 DCM_PatientName,
                                 DCM_PatientID,
                                 DCM_StudyInstanceUID,
                                 DCM_SeriesInstanceUID,
                                 DCM_StudyDate,
                                 DCM_SamplesPerPixel,
                                 DCM_PhotometricInterpretation,
                                 DCM_Rows,
                                 DCM_Columns,
                                 DCM_BitsAllocated,
                                 DCM_BitsStored,
                                 DCM_HighBit,
                                 DCM_PixelRepresentation,
                                 DCM_NumberOfFrames,
                                 DCM_WindowCenter,
                                 DCM_WindowWidth,
                                 DCM_RescaleSlope,
                                 DCM_RescaleIntercept,
                                 DCM_ImageType,
                                 DCM_PixelSpacing,
                                 DCM_InstanceNumber,
                                 DCM_SliceThickness};

// The codes a damaged or unreadable file may give when its elements are listed. Any other non-zero
// code fails the tests that look here.
const std::set<media::OSErr> kPartCodes = {media::codecBadDataErr, media::codecConditionErr,
                                           media::codecUnimpErr, media::eofErr, kElementNotFound};

TEST(DicomParserOracle, PydicomFilesAgreeWithDcmtk) {
  SKIP_WITHOUT_PYDICOM();
  int compared = 0, refused = 0;
  for (const std::string& path : PydicomFiles()) {
    SCOPED_TRACE(path);
    DcmFileFormat ff;
    // The transfer syntax is left for DCMTK to detect; values longer than 4096 bytes are not
    // loaded until they are asked for.
    const OFCondition cond = ff.loadFile(path.c_str(), EXS_Unknown, EGL_noChange, 4096);
    Parser p;
    // Opening succeeds even for files whose content is bad; errors are expected from the first
    // List.
    ASSERT_EQ(p.OpenFile(path), 0);
    media::OSErr err = 0;
    const auto top = p.List(nullptr, &err);
    if (cond.bad()) {
      ++refused;
      // A file that DCMTK refuses may still be readable by the parser, so no error is accepted as
      // well; if there is one, it must be a listed code.
      if (err != 0) {
        EXPECT_TRUE(kPartCodes.count(err)) << err;
      }
      continue;
    }
    // DCMTK reads pixel data it cannot take apart as a plain value; such files are not compared.
    ASSERT_EQ(err, 0);
    ++compared;
    DcmMetaInfo* meta = ff.getMetaInfo();
    DcmDataset* ds = ff.getDataset();
    OFString dcmtkTs;
    if (meta->findAndGetOFString(DCM_TransferSyntaxUID, dcmtkTs).good()) {
      EXPECT_EQ(Trim(p.Text(dicom::tag::TransferSyntaxUID)), Trim(dcmtkTs.c_str()));
    } else {
      // Without a transfer syntax in the meta group there is no UID to compare, so the byte order
      // and VR form that DCMTK detected stand in for it.
      const DcmXfer xfer(ds->getOriginalXfer());
      EXPECT_EQ(p.FileInfo('S_EN'), xfer.isBigEndian() ? 1 : 0);
      EXPECT_EQ(p.FileInfo('S_VR'), xfer.isExplicitVR() ? 1 : 0);
    }
    // Every element, those after the pixel data too.
    EXPECT_EQ(top.size(), size_t{meta->card()} + ds->card());
    for (const DcmTagKey& key : kCommonTags) {
      SCOPED_TRACE(key.toString().c_str());
      OFString value;
      const bool inDcmtk = ds->findAndGetOFString(key, value, 0).good();
      media::OSErr ferr = 0;
      DicomElementRef ref = p.Find(key.getGroup(), key.getElement(), nullptr, &ferr);
      // The string fetch can fail for an element that is absent or one that has no usable string.
      // Only an element that is present with length 0 is checked further: the parser must report
      // no values for it.
      if (!inDcmtk) {
        DcmElement* elem = nullptr;
        if (ds->findAndGetElement(key, elem).good() && elem->getLength() == 0) {
          EXPECT_EQ(p.Info(ref).valueCount, 0u);
        }
        continue;
      }
      ASSERT_EQ(ferr, 0);
      DcmElement* elem = nullptr;
      ds->findAndGetElement(key, elem);
      if (elem != nullptr && elem->getVR() == EVR_UN) continue;  // DCMTK shows such bytes in hex
      // The parser counts values from 1 and DCMTK from 0, so both sides give the first value of a
      // multi-valued element such as ImageType.
      std::string ours = p.Text(ref, 1);
      // Text returns an error as bracketed text. This one is taken as an empty value, to match the
      // empty string on DCMTK's side.
      if (ours == "<error -40009>") ours = "";
      // Old files may write 1997.04.24. The dots are removed from DCMTK's value alone, so the
      // parser is expected to return 19970424 by itself.
      if (key == DCM_StudyDate) {
        std::string digits = value.c_str();
        digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
        value = digits.c_str();
      }
      EXPECT_EQ(Trim(ours), Trim(value.c_str()));
    }
  }
  // Guards against passing on nothing: a wrong folder or a filter that drops too much would leave
  // the loop with little to compare.
  EXPECT_GT(compared, 50);
  EXPECT_GT(refused, 0);
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep the line from being parsed as a function
  // declaration. A file that cannot be opened gives an empty vector.
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// Cut, byte-flipped and meta-less copies: every request answers, none crashes or hangs.
TEST(DicomParserOracle, BrokenCopiesGiveErrorCodes) {
  SKIP_WITHOUT_PYDICOM();
  for (const char* name : {"CT_small.dcm", "MR_small_RLE.dcm", "JPEG2000.dcm", "rtplan.dcm",
                           "emri_small_jpeg_2k_lossless.dcm", "ExplVR_BigEnd.dcm"}) {
    const std::string path = testdata::PydicomFile(name);
    if (path.empty() || !fs::exists(path)) continue;
    SCOPED_TRACE(name);
    const std::vector<uint8_t> full = ReadAll(path);
    std::vector<std::vector<uint8_t>> copies;
    // The fixed cuts fall inside the 128-byte preamble (3 and 100), one byte before the end of the
    // DICM prefix (131) and inside the first meta element (140). The others lose two thirds, half,
    // nine bytes or one. For a file under nine bytes the unsigned subtraction would wrap to a huge
    // number, which the size check then drops.
    for (size_t cut : {size_t{3}, size_t{100}, size_t{131}, size_t{140}, full.size() / 3,
                       full.size() / 2, full.size() - 9, full.size() - 1})
      if (cut < full.size())
        copies.emplace_back(full.begin(), full.begin() + static_cast<long>(cut));
    // Without preamble and meta group.
    if (full.size() > 132) copies.emplace_back(full.begin() + 132, full.end());
    // Every 97th byte flipped.
    std::vector<uint8_t> flipped = full;
    // Starts at 132 so that the preamble and prefix survive and the damage reaches the elements:
    // offsets 132, 229, 326 and so on.
    for (size_t i = 132; i < flipped.size(); i += 97) flipped[i] ^= 0xFF;
    copies.push_back(flipped);
    for (const auto& bytes : copies) {
      Parser p;
      ASSERT_EQ(p.OpenBytes(bytes), 0);
      media::OSErr err = 0;
      const auto top = p.List(nullptr, &err);
      if (err != 0) {
        EXPECT_TRUE(kPartCodes.count(err)) << err;
      }
      // The answers are ignored on purpose; each call just has to return. Elements listed before
      // an error are queried as well.
      for (DicomElementRef r : top) {
        p.Text(r, 1);
        p.Info(r);
        p.List(r);
      }
      // Asked even when the listing failed, since a caller may request frames or file information
      // without listing first.
      p.FrameTable();
      p.FileInfo('S_TS');
    }
  }
}

TEST(DicomParserOracle, FilesDcmtkRefusesAreRefused) {
  SKIP_WITHOUT_PYDICOM();
  for (const char* name : {"no_meta.dcm", "SC_rgb_jpeg.dcm"}) {
    const std::string path = testdata::PydicomFile(name);
    if (path.empty() || !fs::exists(path)) continue;
    Parser p;
    ASSERT_EQ(p.OpenFile(path), 0);
    media::OSErr err = 0;
    p.List(nullptr, &err);
    // Stricter than the checks above: the listing must fail, and with this one code, although
    // opening the file succeeded.
    EXPECT_EQ(err, media::codecBadDataErr) << name;
  }
}

}  // namespace
