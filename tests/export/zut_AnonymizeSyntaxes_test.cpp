// Anonymized copies of files in every transfer syntax, compressed ones above all: pydicom's
// files and files converted with DCMTK's and OpenJPEG's encoders are copied through the
// command's file function, and DCMTK reads each copy with the source's syntax, without the
// source's identifying values, and with the very same pixel data: for an encapsulated file the
// same offset table and fragments, byte for byte.
#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "components/ComponentFrame.h"
#include "export/zut_Anonymize.h"
#include "media/MediaLayer.h"
#include "support/test_config.h"
#include "tests/support/dicom_fixtures.h"

namespace {

using testdata::Syntax;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool Contains(const std::vector<uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

void EnsureComponents() {
  ASSERT_EQ(media::InitializeMediaLayer(), media::noErr);
  static const bool registered = dicom::RegisterDicomComponents() == media::noErr;
  ASSERT_TRUE(registered);
}

std::string Text(DcmDataset* ds, const DcmTagKey& key) {
  OFString value;
  if (ds->findAndGetOFStringArray(key, value).bad()) return {};
  return value.c_str();
}

// The pixel data as DCMTK reads it from the file: the offset table and fragments of an
// encapsulated value, else the native bytes.
struct Pixels {
  std::string syntax;
  testdata::EncapsulatedPixelData encapsulated;
  std::vector<uint8_t> native;
};

std::string ReadPixels(const std::string& path, Pixels* out) {
  *out = {};
  out->syntax = testdata::FileTransferSyntaxUid(path);
  // This DCMTK knows no HTJ2K syntax (1.2.840.10008.1.2.4.201 to .203), all encapsulated.
  const bool htj2k = out->syntax.rfind("1.2.840.10008.1.2.4.20", 0) == 0;
  if (DcmXfer(out->syntax.c_str()).isEncapsulated() || htj2k)
    return testdata::ReadEncapsulated(path, out->encapsulated);
  DcmFileFormat file;
  if (file.loadFile(path.c_str()).bad()) return "cannot read " + path;
  const Uint8* bytes = nullptr;
  unsigned long n = 0;
  DcmDataset* ds = file.getDataset();
  if (ds->findAndGetUint8Array(DCM_PixelData, bytes, &n).good()) {
    out->native.assign(bytes, bytes + n);
    return "";
  }
  // A parametric map's floats, as the bytes that hold them.
  const Float32* floats = nullptr;
  const Float64* doubles = nullptr;
  if (ds->findAndGetFloat32Array(DCM_FloatPixelData, floats, &n).good())
    bytes = reinterpret_cast<const Uint8*>(floats), n *= 4;
  else if (ds->findAndGetFloat64Array(DCM_DoubleFloatPixelData, doubles, &n).good())
    bytes = reinterpret_cast<const Uint8*>(doubles), n *= 8;
  else
    return "no pixels";
  out->native.assign(bytes, bytes + n);
  return "";
}

// Copies `source` and checks the copy: the syntax, the pixels, the mark and no trace of
// `secrets`.
void CheckCopy(const std::string& source, const std::vector<std::string>& secrets,
               const testdata::TempDir& dir) {
  const std::vector<uint8_t> in = ReadAll(source);
  for (const std::string& secret : secrets) ASSERT_TRUE(Contains(in, secret)) << secret;
  const std::string copy = dir.file("copy.dcm");
  ASSERT_EQ(AnonymizeFileSpec(dk_FileSpec(source, false), dk_FileSpec(copy, false)), media::noErr);
  const std::vector<uint8_t> out = ReadAll(copy);
  for (const std::string& secret : secrets) EXPECT_FALSE(Contains(out, secret)) << secret;

  DcmFileFormat file;
  ASSERT_TRUE(file.loadFile(copy.c_str()).good());
  DcmDataset* ds = file.getDataset();
  EXPECT_EQ(Text(ds, DCM_PatientIdentityRemoved), "YES");
  EXPECT_FALSE(Text(ds, DCM_DeidentificationMethod).empty());

  Pixels before, after;
  ASSERT_EQ(ReadPixels(source, &before), "");
  ASSERT_EQ(ReadPixels(copy, &after), "");
  EXPECT_EQ(after.syntax, before.syntax);
  EXPECT_EQ(after.encapsulated.offsetTable, before.encapsulated.offsetTable);
  EXPECT_EQ(after.encapsulated.fragments.size(), before.encapsulated.fragments.size());
  EXPECT_TRUE(after.encapsulated.fragments == before.encapsulated.fragments);
  EXPECT_EQ(after.native.size(), before.native.size());
  EXPECT_TRUE(after.native == before.native);
}

struct MadeCase {
  Syntax syntax;
  uint16_t bits;
  uint32_t frames;
  int fragmentKB;  // 0: one fragment per frame
};

// Converted with DCMTK's, OpenJPEG's and OpenJPH's encoders from a file that holds a patient's
// name, ID, birth date and institution, in one frame and in several, with frames in one fragment
// and in many.
TEST(AnonymizedCopyOfEverySyntax, KeepsThePixelDataOfFilesMadeByTheEncoders) {
  EnsureComponents();
  std::vector<MadeCase> cases;
  for (Syntax syntax : testdata::AllSyntaxes()) {
    const uint16_t bits = syntax == Syntax::JpegBaseline ? 8 : 12;
    cases.push_back({syntax, bits, 1, 0});
    cases.push_back({syntax, bits, 3, 0});
    // (A lossy HTJ2K frame of the ramp holds less than a kilobyte.)
    if (testdata::IsEncapsulated(syntax) && syntax != Syntax::Jpeg2000 &&
        syntax != Syntax::Jpeg2000Lossless && syntax != Syntax::Htj2k)
      cases.push_back({syntax, bits, 2, 1});
  }
  for (const MadeCase& c : cases) {
    SCOPED_TRACE(std::string(testdata::SyntaxName(c.syntax)) + " frames " +
                 std::to_string(c.frames) + " fragment KB " + std::to_string(c.fragmentKB));
    testdata::TempDir dir;
    testdata::ImageSpec spec;
    // Frames of many fragments need frames of many kilobytes.
    spec.rows = spec.columns = c.fragmentKB > 0 ? 256 : 48;
    spec.bitsAllocated = c.bits == 8 ? 8 : 16;
    spec.bitsStored = c.bits;
    spec.highBit = static_cast<uint16_t>(c.bits - 1);
    spec.frames = c.frames;
    spec.modality = "MR";
    spec.extra = {{{0x0010, 0x0010}, "SECRETNAME^ALICE"},
                  {{0x0010, 0x0020}, "SECRETID-93417"},
                  {{0x0010, 0x0030}, "19471107"},
                  {{0x0008, 0x0080}, "SECRET INSTITUTE"}};
    const std::string plain = dir.file("plain.dcm");
    ASSERT_EQ(testdata::WriteDicom(plain, spec), "");
    const std::string source = dir.file("source.dcm");
    testdata::ConvertOptions options;
    options.fragmentSizeKB = c.fragmentKB;
    ASSERT_EQ(testdata::ConvertTransferSyntax(plain, source, c.syntax, options), "");
    if (c.fragmentKB > 0) {
      testdata::EncapsulatedPixelData pixels;
      ASSERT_EQ(testdata::ReadEncapsulated(source, pixels), "");
      ASSERT_GT(pixels.fragments.size(), c.frames);  // frames of several fragments
    }
    const std::vector<std::string> secrets = {"SECRETNAME", "SECRETID-93417", "19471107",
                                              "SECRET INSTITUTE"};
    // Deflated bytes hold no text to look for: the inflated copy is read by DCMTK instead.
    if (c.syntax == Syntax::Deflated) {
      CheckCopy(source, {}, dir);
      DcmFileFormat file;
      ASSERT_TRUE(file.loadFile(dir.file("copy.dcm").c_str()).good());
      for (const DcmTagKey& key :
           {DCM_PatientName, DCM_PatientID, DCM_PatientBirthDate, DCM_InstitutionName}) {
        const std::string value = Text(file.getDataset(), key);
        for (const std::string& secret : secrets)
          EXPECT_EQ(value.find(secret), std::string::npos) << value;
      }
      continue;
    }
    CheckCopy(source, secrets, dir);
  }
}

// Files of other makers: JPEG baseline from DCMTK and GDCM, JPEG extended, JPEG lossless, JPEG
// 2000 lossy and lossless, RLE of 8, 16 and 32 bits and of 2 and 15 frames, JPEG-LS, and native
// files beside them.
TEST(AnonymizedCopyOfEverySyntax, KeepsThePixelDataOfFilesFromOtherMakers) {
  SKIP_WITHOUT_PYDICOM();
  EnsureComponents();
  const struct {
    const char* name;
    std::vector<std::string> secrets;
  } files[] = {
      {"SC_rgb_jpeg_dcmtk.dcm", {"Lestrade^G"}},
      {"SC_rgb_dcmtk_+eb+cy+s4.dcm", {"Lestrade^G"}},
      {"SC_rgb_jpeg_lossy_gdcm.dcm", {"Lestrade^G"}},
      {"SC_rgb_small_odd_jpeg.dcm", {"Lestrade^G"}},
      {"JPEG-lossy.dcm", {"CompressedSamples^NM1"}},
      {"JPGExtended.dcm", {"CompressedSamples^NM1"}},
      {"SC_rgb_jpeg_gdcm.dcm", {"Lestrade^G"}},
      {"JPEG2000.dcm", {"CompressedSamples^NM1"}},
      {"693_J2KI.dcm", {"CQ500-CT-310"}},
      {"SC_rgb_gdcm_KY.dcm", {"Lestrade^G"}},
      {"MR_small_jp2klossless.dcm", {"CompressedSamples^MR1"}},
      {"J2K_pixelrep_mismatch.dcm", {"JXD191021006"}},
      {"MR_small_RLE.dcm", {"CompressedSamples^MR1"}},
      {"SC_rgb_rle.dcm", {"Lestrade^G"}},
      {"SC_rgb_rle_16bit_2frame.dcm", {"Lestrade^G"}},
      {"SC_rgb_rle_32bit_2frame.dcm", {"Lestrade^G"}},
      {"rtdose_rle.dcm", {"Lastname^Firstname", "id11111"}},
      {"MR_small_jpeg_ls_lossless.dcm", {"CompressedSamples^MR1"}},
      {"MR_small.dcm", {"CompressedSamples^MR1"}},
      {"MR_small_implicit.dcm", {"CompressedSamples^MR1"}},
      {"MR_small_bigendian.dcm", {"CompressedSamples^MR1"}},
      {"rtdose.dcm", {"Lastname^Firstname", "id11111"}},
  };
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    testdata::TempDir dir;
    CheckCopy(testdata::PydicomFile(f.name), f.secrets, dir);
  }
}

// Parametric maps of 32- and 64-bit floats (one big-endian) and a segmentation of frames packed
// bit after bit, as pydicom writes them: their Float, Double Float and one-bit Pixel Data kept
// byte for byte.
TEST(AnonymizedCopyOfEverySyntax, KeepsTheFloatsOfMapsAndTheBitsOfSegmentations) {
  SKIP_WITHOUT_PYDICOM();
  EnsureComponents();
  testdata::TempDir dir;
  std::string output;
  const std::string python = "/usr/bin/python3";
  if (!testdata::RunProgram({python, "-c", "import numpy, pydicom"}, output).empty())
    GTEST_SKIP() << "numpy or pydicom missing (run scripts/setup)";
  ASSERT_EQ(
      testdata::RunProgram(
          {python, std::string(OSTREL_SOURCE_DIR) + "/tests/components/pixel_forms_reference.py",
           dir.path(), OSTREL_PYDICOM_DIR},
          output),
      "")
      << output;
  for (const char* name :
       {"pm_float32.dcm", "pm_float64.dcm", "pm_float32_big.dcm", "seg_1bit.dcm"}) {
    SCOPED_TRACE(name);
    testdata::TempDir copies;
    CheckCopy(dir.file(name), {"PIXEL^FORMS", "PF93"}, copies);
  }
}

}  // namespace
