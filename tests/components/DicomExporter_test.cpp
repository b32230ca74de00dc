// The DICOM exporter: its registration and requests, the neutral values by VR, and the copies it
// writes (the input's bytes with listed values overwritten in place, at every depth).
#include "components/DicomExporter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/AtomContainer.h"
#include "media/DataRef.h"
#include "media/GraphicsExporter.h"
#include "media/MediaLayer.h"
#include "tests/components/parser_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/file_limits.h"

namespace {

using parsertest::DicomBytes;

// The exporter stands on the media layer's base exporter.
void EnsureComponents() {
  ASSERT_EQ(media::InitializeMediaLayer(), media::noErr);
  parsertest::EnsureRegistered();
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

bool Contains(const std::vector<uint8_t>& bytes, const std::string& text) {
  return std::search(bytes.begin(), bytes.end(), text.begin(), text.end()) != bytes.end();
}

std::string Value(media::FourCC vr, std::string bytes) {
  dicom::AnonymizeValue(vr, static_cast<uint32_t>(bytes.size()),
                        reinterpret_cast<uint8_t*>(bytes.data()));
  return bytes;
}

TEST(DicomExporterValues, NeutralValueByVR) {
  struct Case {
    media::FourCC vr;
    std::string in, out;
  } cases[] = {
      {'VRPN', "SMIT", "Anon"},
      {'VRPN', "SMITH^JOHNATHAN", "Anonymized     "},
      {'VRPN', "AB", "  "},
      {'VRLO', "ABC", "   "},
      {'VRUI', "1.2.3.4.5", "Anonymize"},
      {'VRDA', "19620315", "00000000"},
      {'VRTM', "101112.25", "000000.00"},
      {'VRDT', "20200101-0500", "00000000-0000"},
      {'VRDS', "70.500", "   0.0"},
      {'VRDS', "7", "0"},
      {'VRDS', "12", " 0"},
      {'VRIS', "1234", "   0"},
      {'VRAS', "045Y", "0000"},
      {'VRUS', std::string("\x12\x34", 2), std::string("\0\0", 2)},
      {'VROB', "abcdef", std::string(6, '\0')},
      {'VRND', "xy", std::string(2, '\0')},
      {'VRSQ', "keep", "keep"},
      {'VROF', "keep", "keep"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Value(c.vr, c.in), c.out) << c.in;
  }
}

TEST(DicomExporterComponent, RegistrationAndStandardRequests) {
  EnsureComponents();
  media::ComponentInstance ci = media::OpenDefaultComponent('grex', 'DICM');
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(media::GetComponentVersion(ci), 0x00010003);
  std::string name;
  media::ComponentDescription cd;
  ASSERT_EQ(media::GetComponentInfo(ci, &cd, &name, nullptr), media::noErr);
  EXPECT_EQ(cd.componentManufacturer, media::FourCC{'OST '});
  EXPECT_EQ(name, "DICOM Graphics Exporter");
  EXPECT_TRUE(media::ComponentFunctionImplemented(ci, dicom::kDicomExporterSetTagListSelect));
  EXPECT_TRUE(media::ComponentFunctionImplemented(ci, media::kGraphicsExportSetOutputFileSelect));
  EXPECT_FALSE(media::ComponentFunctionImplemented(ci, 0x100));
  EXPECT_EQ(media::CallComponentFunction(ci, 0x100), media::badComponentSelector);
  EXPECT_EQ(media::CallComponentFunction(ci, 0x000), media::badComponentSelector);

  media::OSType type = 0, creator = 0, ext = 0;
  EXPECT_EQ(media::GraphicsExportGetDefaultFileTypeAndCreator(ci, &type, &creator), media::noErr);
  EXPECT_EQ(type, media::FourCC{'DICM'});
  EXPECT_EQ(creator, media::FourCC{'OST '});
  EXPECT_EQ(media::GraphicsExportGetDefaultFileNameExtension(ci, &ext), media::noErr);
  EXPECT_EQ(ext, media::FourCC{'DCM '});
  media::QTAtomContainer mime = nullptr;
  ASSERT_EQ(media::GraphicsExportGetMIMETypeList(ci, &mime), media::noErr);
  EXPECT_NE(media::QTFindChildByID(mime, media::kParentAtomIsContainer, 'mime', 2, nullptr), 0);
  (void)media::QTDisposeAtomContainer(mime);
  EXPECT_EQ(dicom::DicomExporterSetTagList(ci, nullptr), media::paramErr);
  EXPECT_EQ(media::CloseComponent(ci), media::noErr);
}

// A small explicit little endian file: patient name and birth date at the top, a sequence whose
// item holds a sequence whose item holds the patient name again, a listed sequence with a UID
// and a code inside, a private element, then 4 bytes of pixel data.
DicomBytes Fixture() {
  DicomBytes b;
  b.Preamble().Meta("1.2.840.10008.1.2.1");
  b.Str(0x0008, 0x0060, "CS", "OT");
  // (0008,1140) Referenced Image Sequence, not listed: searched, its UIDs stay.
  b.Header(0x0008, 0x1140, "SQ", 0xFFFFFFFF).Item();
  b.Str(0x0008, 0x1155, "UI", "1.2.3.999");
  b.Header(0x0040, 0xA730, "SQ", 0xFFFFFFFF).Item();  // listed: everything inside goes
  b.Str(0x0008, 0x0100, "SH", "CODEVAL9");
  b.ItemEnd().SeqEnd();
  b.Header(0x0018, 0x9506, "SQ", 0xFFFFFFFF).Item();  // not listed, two levels down
  b.Str(0x0010, 0x0010, "PN", "DEEP^NAMEX");
  b.ItemEnd().SeqEnd();
  b.ItemEnd().SeqEnd();
  b.Str(0x0010, 0x0010, "PN", "TOP^NAMEXY");
  b.Str(0x0010, 0x0030, "DA", "19620315");
  b.Str(0x0010, 0x0040, "CS", "M");
  b.Str(0x0029, 0x0010, "LO", "ACME PRIV");
  b.Str(0x0029, 0x1001, "LO", "PRIVSECRET");
  b.US(0x0028, 0x0010, 2).US(0x0028, 0x0011, 2).US(0x0028, 0x0100, 8);
  b.Elem(0x7FE0, 0x0010, "OB", {1, 2, 3, 4});
  return b;
}

class DicomExporterCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureComponents();
    ci_ = media::OpenDefaultComponent('grex', 'DICM');
    ASSERT_NE(ci_, nullptr);
  }
  void TearDown() override {
    if (ci_ != nullptr) {
      EXPECT_EQ(media::CloseComponent(ci_), media::noErr);
    }
  }
  void SetTags(std::vector<dicom::DicomTag> tags) {
    tags_ = std::move(tags);
    dicom::AnonymizeTagListRecord list;
    list.count = static_cast<int32_t>(tags_.size());
    list.tags = tags_.data();
    ASSERT_EQ(dicom::DicomExporterSetTagList(ci_, &list), media::noErr);
  }
  // Exports `input` (written to a file) into `output`; answers the export's code.
  media::OSErr Export(const std::vector<uint8_t>& input, const std::string& output) {
    source_ = dir_.file("in.dcm");
    WriteAll(source_, input);
    const media::FSSpec in{source_}, out{output};
    media::OSErr err = media::GraphicsExportSetInputFile(ci_, &in, nullptr);
    if (err == media::noErr) err = media::GraphicsExportSetOutputFile(ci_, &out);
    if (err == media::noErr) err = media::GraphicsExportDoExport(ci_, nullptr);
    return err;
  }

  testdata::TempDir dir_;
  media::ComponentInstance ci_ = nullptr;
  std::vector<dicom::DicomTag> tags_;
  std::string source_;
};

TEST_F(DicomExporterCopy, OverwritesListedValuesInPlaceAtEveryDepth) {
  SetTags({{0x0010, 0x0010}, {0x0010, 0x0030}, {0x0010, 0x0010}, {0x0040, 0xA730}});
  const std::vector<uint8_t> in = Fixture().bytes;
  const std::string out = dir_.file("out.dcm");
  ASSERT_EQ(Export(in, out), media::noErr);
  const std::vector<uint8_t> copy = ReadAll(out);
  ASSERT_EQ(copy.size(), in.size());
  for (const char* gone : {"TOP^NAMEXY", "DEEP^NAMEX", "19620315", "CODEVAL9", "PRIVSECRET"})
    EXPECT_FALSE(Contains(copy, gone)) << gone;
  EXPECT_TRUE(Contains(copy, "Anonymized"));
  EXPECT_TRUE(Contains(copy, "00000000"));
  // Unlisted values stay: the referenced UID, the modality, the sex (not listed here).
  EXPECT_TRUE(Contains(copy, "1.2.3.999"));
  EXPECT_TRUE(Contains(copy, "OT"));
  // Only bytes of those values changed.
  size_t changed = 0;
  for (size_t i = 0; i < in.size(); ++i) changed += in[i] != copy[i];
  EXPECT_LE(changed, size_t{10 + 10 + 8 + 8 + 10 + 10});
  EXPECT_EQ(std::vector<uint8_t>(copy.end() - 4, copy.end()), (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST_F(DicomExporterCopy, AValueAcrossTheCopyBlocksIsOverwrittenWhole) {
  SetTags({{0x0010, 0x0030}});
  DicomBytes b;
  b.Preamble().Meta("1.2.840.10008.1.2.1");
  // A private blob that puts the birth date across the first mebibyte.
  const size_t at = (size_t{1} << 20) - 4;
  const size_t blob = at - b.size() - 12 - 8;
  ASSERT_EQ(blob % 2, 0u);
  b.Elem(0x0009, 0x1001, "OB", std::vector<uint8_t>(blob, 'x'));
  b.Str(0x0010, 0x0030, "DA", "19620315");
  ASSERT_EQ(std::string(b.bytes.begin() + at, b.bytes.begin() + at + 8), "19620315");
  const std::string out = dir_.file("out.dcm");
  ASSERT_EQ(Export(b.bytes, out), media::noErr);
  const std::vector<uint8_t> copy = ReadAll(out);
  ASSERT_EQ(copy.size(), b.bytes.size());
  EXPECT_EQ(std::string(copy.begin() + at, copy.begin() + at + 8), "00000000");
  EXPECT_FALSE(Contains(copy, "xx"));
}

TEST_F(DicomExporterCopy, AFileWithNoListedValueIsCopiedWhole) {
  SetTags({{0x0010, 0x1000}});
  DicomBytes b;
  b.Preamble().Meta("1.2.840.10008.1.2");
  b.Str(0x0008, 0x0060, "CS", "OT").Str(0x0010, 0x0010, "PN", "KEEP^ME");
  const std::string out = dir_.file("out.dcm");
  ASSERT_EQ(Export(b.bytes, out), media::noErr);
  EXPECT_EQ(ReadAll(out), b.bytes);
}

TEST_F(DicomExporterCopy, AnExistingOutputIsReplacedWhole) {
  SetTags({{0x0010, 0x0010}});
  const std::string out = dir_.file("out.dcm");
  WriteAll(out, std::vector<uint8_t>(100000, 'o'));
  const std::vector<uint8_t> in = Fixture().bytes;
  ASSERT_EQ(Export(in, out), media::noErr);
  const std::vector<uint8_t> copy = ReadAll(out);
  EXPECT_EQ(copy.size(), in.size());
  EXPECT_FALSE(Contains(copy, "TOP^NAMEXY"));
}

TEST_F(DicomExporterCopy, WithoutTagListNothingIsWritten) {
  const std::string out = dir_.file("out.dcm");
  EXPECT_EQ(Export(Fixture().bytes, out), media::paramErr);
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(DicomExporterCopy, TrailingPaddingIsZeroedAndOtherTrailersRefused) {
  SetTags({{0x0010, 0x0010}});
  DicomBytes padded = Fixture();
  padded.Elem(0xFFFC, 0xFFFC, "OB", {'S', 'E', 'C', 'R', 'E', 'T', 'P', 'D'});
  const std::string out = dir_.file("out.dcm");
  ASSERT_EQ(Export(padded.bytes, out), media::noErr);
  const std::vector<uint8_t> copy = ReadAll(out);
  ASSERT_EQ(copy.size(), padded.bytes.size());
  EXPECT_EQ(std::vector<uint8_t>(copy.end() - 8, copy.end()), std::vector<uint8_t>(8, 0));

  DicomBytes trailer = Fixture();
  trailer.Str(0x0010, 0x4000, "LT", "AFTER THE PIXELS");
  const std::string refused = dir_.file("refused.dcm");
  EXPECT_EQ(Export(trailer.bytes, refused), dicom::kCannotAnonymizeInPlace);
  EXPECT_FALSE(std::filesystem::exists(refused));
}

TEST_F(DicomExporterCopy, TheInputItselfIsNeverTheOutput) {
  SetTags({{0x0010, 0x0010}});
  const std::vector<uint8_t> in = Fixture().bytes;
  WriteAll(dir_.file("in.dcm"), in);
  EXPECT_EQ(Export(in, dir_.file("in.dcm")), dicom::kOutputIsInput);
  EXPECT_EQ(ReadAll(dir_.file("in.dcm")), in);
  std::filesystem::create_symlink(dir_.file("in.dcm"), dir_.file("link.dcm"));
  EXPECT_EQ(Export(in, dir_.file("link.dcm")), dicom::kOutputIsInput);
  EXPECT_EQ(ReadAll(dir_.file("in.dcm")), in);
}

TEST_F(DicomExporterCopy, AFullDiskLeavesNoPartialFile) {
  SetTags({{0x0010, 0x0010}});
  DicomBytes big = Fixture();
  big.bytes.resize(big.bytes.size() - 4 - 12);
  big.Elem(0x7FE0, 0x0010, "OB", std::vector<uint8_t>(64 * 1024, 7));
  const std::string out = dir_.file("out.dcm");
  // The input is written before the limit: only the copy meets it.
  source_ = dir_.file("in.dcm");
  WriteAll(source_, big.bytes);
  const media::FSSpec in{source_}, to{out};
  media::OSErr err = media::GraphicsExportSetInputFile(ci_, &in, nullptr);
  if (err == media::noErr) err = media::GraphicsExportSetOutputFile(ci_, &to);
  if (err == media::noErr) {
    testdata::FileSizeLimit limit(16 * 1024);
    err = media::GraphicsExportDoExport(ci_, nullptr);
  }
  EXPECT_EQ(err, media::dskFulErr);
  EXPECT_FALSE(std::filesystem::exists(out));
  EXPECT_EQ(testdata::FolderEntries(dir_.path()), std::vector<std::string>{"in.dcm"});
}

TEST_F(DicomExporterCopy, WritesIntoAHandleOutput) {
  SetTags({{0x0010, 0x0010}});
  const std::vector<uint8_t> in = Fixture().bytes;
  source_ = dir_.file("in.dcm");
  WriteAll(source_, in);
  media::Handle h = media::NewHandle(0);
  const media::FSSpec file{source_};
  ASSERT_EQ(media::GraphicsExportSetInputFile(ci_, &file, nullptr), media::noErr);
  ASSERT_EQ(media::GraphicsExportSetOutputHandle(ci_, h), media::noErr);
  ASSERT_EQ(media::GraphicsExportDoExport(ci_, nullptr), media::noErr);
  std::vector<uint8_t> copy(*h, *h + media::GetHandleSize(h));
  media::DisposeHandle(h);
  EXPECT_EQ(copy.size(), in.size());
  EXPECT_FALSE(Contains(copy, "TOP^NAMEXY"));
}

TEST_F(DicomExporterCopy, ADeflatedFileIsRefused) {
  SetTags({{0x0010, 0x0010}});
  testdata::ImageSpec spec;
  spec.extra = {{{0x0010, 0x0010}, "DEFLATED^NAME"}};
  const std::string path = dir_.file("deflated.dcm");
  ASSERT_EQ("", testdata::WriteDicom(path, spec, testdata::Syntax::Deflated));
  const std::string out = dir_.file("out.dcm");
  EXPECT_EQ(Export(ReadAll(path), out), dicom::kCannotAnonymizeInPlace);
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
