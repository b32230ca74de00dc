// The DICOM exporter: its registration and requests, the neutral values by VR, and the copies it
// writes (the input's bytes with listed values overwritten in place, at every depth).
#include "components/DicomExporter.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dcvrae.h>
#include <dcmtk/dcmdata/dcvras.h>
#include <dcmtk/dcmdata/dcvrcs.h>
#include <dcmtk/dcmdata/dcvrda.h>
#include <dcmtk/dcmdata/dcvrds.h>
#include <dcmtk/dcmdata/dcvrdt.h>
#include <dcmtk/dcmdata/dcvris.h>
#include <dcmtk/dcmdata/dcvrlo.h>
#include <dcmtk/dcmdata/dcvrlt.h>
#include <dcmtk/dcmdata/dcvrpn.h>
#include <dcmtk/dcmdata/dcvrsh.h>
#include <dcmtk/dcmdata/dcvrst.h>
#include <dcmtk/dcmdata/dcvrtm.h>
#include <dcmtk/dcmdata/dcvrui.h>
#include <dcmtk/dcmdata/dcvrut.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/zut_ErrorCodes.h"
#include "components/DicomInflatedSource.h"
#include "media/AtomContainer.h"
#include "media/DataRef.h"
#include "media/GraphicsExporter.h"
#include "media/MediaLayer.h"
#include "tests/components/parser_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/file_limits.h"
#include "tests/support/padded_deflate.h"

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

// DCMTK's check of a value against its VR (value multiplicity 1-n).
bool CheckDcmtkValue(DcmEVR vr, const std::string& v) {
  const OFString value(v.c_str());
  switch (vr) {
    case EVR_DA:
      return DcmDate::checkStringValue(value, "1-n").good();
    case EVR_TM:
      return DcmTime::checkStringValue(value, "1-n").good();
    case EVR_DT:
      return DcmDateTime::checkStringValue(value, "1-n").good();
    case EVR_AS:
      return DcmAgeString::checkStringValue(value, "1-n").good();
    case EVR_PN:
      return DcmPersonName::checkStringValue(value, "1-n").good();
    case EVR_LO:
      return DcmLongString::checkStringValue(value, "1-n").good();
    case EVR_SH:
      return DcmShortString::checkStringValue(value, "1-n").good();
    case EVR_CS:
      return DcmCodeString::checkStringValue(value, "1-n").good();
    case EVR_UI:
      return DcmUniqueIdentifier::checkStringValue(value, "1-n").good();
    case EVR_AE:
      return DcmApplicationEntity::checkStringValue(value, "1-n").good();
    case EVR_DS:
      return DcmDecimalString::checkStringValue(value, "1-n").good();
    case EVR_IS:
      return DcmIntegerString::checkStringValue(value, "1-n").good();
    case EVR_ST:
      return DcmShortText::checkStringValue(value).good();
    case EVR_LT:
      return DcmLongText::checkStringValue(value).good();
    case EVR_UT:
      return DcmUnlimitedText::checkStringValue(value).good();
    default:
      return false;
  }
}

// The two elements a copy gains, encoded as `like` encodes its data set: Patient Identity
// Removed "YES" and the method.
std::vector<uint8_t> MarkBytes(const DicomBytes& like) {
  DicomBytes mark;
  mark.big = like.big;
  mark.explicitVR = like.explicitVR;
  mark.Str(0x0012, 0x0062, "CS", "YES");
  mark.Str(0x0012, 0x0063, "LO", "Basic Application Confidentiality Profile, Retain UIDs Option");
  return mark.bytes;
}

// `copy` without the mark, which must be in it once; empty when it is not.
std::vector<uint8_t> WithoutMark(std::vector<uint8_t> copy, const std::vector<uint8_t>& mark) {
  const auto at = std::search(copy.begin(), copy.end(), mark.begin(), mark.end());
  if (at == copy.end()) return {};
  copy.erase(at, at + static_cast<std::ptrdiff_t>(mark.size()));
  return copy;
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
      {'VRCS', "M ", "  "},
      {'VRCS', "ORIGINAL", "        "},
      {'VRUI', "1.2.3.4.5", std::string("0") + std::string(8, '\0')},
      {'VRDA', "19620315", "19000101"},
      {'VRDA', "1962.03.15", "1900.01.01"},
      {'VRDA', "19620315\\20010203", "19000101\\19000101"},
      {'VRDA', "19620315-19700101", "19000101-19000101"},
      {'VRTM', "101112.25", "000000.00"},
      {'VRDT', "20200101-0500", "19000101     "},
      {'VRDT', "20200101-0500\\20200102", "19000101+0000\\19000101"},
      {'VRDT', "20200101123456.5+0100", "19000101000000.0     "},
      {'VRDS', "70.500", "   0.0"},
      {'VRDS', "7", "0"},
      {'VRDS', "12", " 0"},
      {'VRIS', "1234", "   0"},
      {'VRAS', "045Y", "000Y"},
      {'VRUS', std::string("\x12\x34", 2), std::string("\0\0", 2)},
      {'VROB', "abcdef", std::string(6, '\0')},
      {'VRND', "xy", std::string(2, '\0')},
      {'VRSQ', "keep", "keep"},
      {'VROF', "keep", std::string(4, '\0')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Value(c.vr, c.in), c.out) << c.in;
  }
}

// Every neutral value is one DCMTK accepts for its VR wherever the value it replaces was one:
// DCMTK's own value checks are the independent judge.
TEST(DicomExporterValues, EveryNeutralValueIsValidForItsVR) {
  struct Case {
    media::FourCC vr;
    DcmEVR evr;
    std::string in;
  } cases[] = {
      {'VRDA', EVR_DA, "19620315"},
      {'VRDA', EVR_DA, "20200229"},
      {'VRTM', EVR_TM, "101112.25"},
      {'VRTM', EVR_TM, "2359"},
      {'VRDT', EVR_DT, "20200101123456"},
      {'VRDT', EVR_DT, "20200101120000-0500"},
      {'VRDT', EVR_DT, "2020"},
      {'VRAS', EVR_AS, "045Y"},
      {'VRAS', EVR_AS, "012M"},
      {'VRPN', EVR_PN, "DOE^JOHN^^DR"},
      {'VRPN', EVR_PN, "AB"},
      {'VRLO', EVR_LO, std::string(64, 'L')},
      {'VRSH', EVR_SH, std::string(16, 'S')},
      {'VRCS', EVR_CS, "F "},
      {'VRCS', EVR_CS, "ABC_DEF"},
      {'VRUI', EVR_UI, "1.2.840.10008.1.2.1"},
      {'VRAE', EVR_AE, "STATION_1"},
      {'VRDS', EVR_DS, "-12.5"},
      {'VRIS', EVR_IS, "-12"},
      {'VRST', EVR_ST, "short text"},
      {'VRLT', EVR_LT, "long text"},
      {'VRUT', EVR_UT, "unlimited"},
  };
  for (const Case& c : cases) {
    std::string in = c.in;
    if (in.size() % 2) in.push_back(c.evr == EVR_UI ? '\0' : ' ');
    const std::string out = Value(c.vr, in);
    ASSERT_EQ(out.size(), in.size());
    auto check = [&](const std::string& value) {
      std::string text = value;
      while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
      return CheckDcmtkValue(c.evr, text);
    };
    ASSERT_TRUE(check(in)) << "the source value " << c.in << " is not valid itself";
    EXPECT_TRUE(check(out)) << c.in << " became \"" << out << "\"";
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

// Where the meta group (explicit little endian, after the preamble) ends: after its last element
// of group 0002.
size_t MetaEnd(const std::vector<uint8_t>& bytes) {
  const auto get16 = [&](size_t at) { return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8; };
  size_t at = 132;
  while (at + 8 <= bytes.size() && get16(at) == 0x0002) {
    const std::string vr(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + 6));
    at += DicomBytes::LongForm(vr) && at + 12 <= bytes.size()
              ? 12 + (get16(at + 8) | get16(at + 10) << 16)
              : 8 + get16(at + 6);
  }
  return std::min(at, bytes.size());
}

// `copy` with the source's meta group in place of its own, which is the copy's and is checked
// on its own (TheMetaGroupIsTheCopysOwnWithNothingPrivate): the rest of a copy is the source's
// in place, its values overwritten.
std::vector<uint8_t> WithMetaOf(std::vector<uint8_t> copy, const std::vector<uint8_t>& source) {
  if (copy.size() < 132 || source.size() < 132) return copy;
  const size_t end = MetaEnd(copy);
  copy.erase(copy.begin() + 132, copy.begin() + static_cast<std::ptrdiff_t>(end));
  copy.insert(copy.begin() + 132, source.begin() + 132,
              source.begin() + static_cast<std::ptrdiff_t>(MetaEnd(source)));
  return copy;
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
  const DicomBytes fixture = Fixture();
  const std::vector<uint8_t>& in = fixture.bytes;
  const std::string out = dir_.file("out.dcm");
  ASSERT_EQ(Export(in, out), media::noErr);
  const std::vector<uint8_t> marked = WithMetaOf(ReadAll(out), in);
  const std::vector<uint8_t> copy = WithoutMark(marked, MarkBytes(fixture));
  ASSERT_EQ(copy.size(), in.size()) << "the copy must hold the mark once and nothing else more";
  for (const char* gone : {"TOP^NAMEXY", "DEEP^NAMEX", "19620315", "CODEVAL9", "PRIVSECRET"})
    EXPECT_FALSE(Contains(copy, gone)) << gone;
  EXPECT_TRUE(Contains(copy, "Anonymized"));
  EXPECT_TRUE(Contains(copy, "19000101"));
  // Unlisted values stay: the referenced UID, the modality, the sex (not listed here), the
  // private creator that names the block.
  EXPECT_TRUE(Contains(copy, "1.2.3.999"));
  EXPECT_TRUE(Contains(copy, "OT"));
  EXPECT_TRUE(Contains(copy, "ACME PRIV"));
  // Only bytes of those values changed.
  size_t changed = 0;
  for (size_t i = 0; i < in.size(); ++i) changed += in[i] != copy[i];
  EXPECT_LE(changed, size_t{10 + 10 + 8 + 8 + 10});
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
  const std::vector<uint8_t> copy = WithoutMark(WithMetaOf(ReadAll(out), b.bytes), MarkBytes(b));
  ASSERT_EQ(copy.size(), b.bytes.size());
  EXPECT_EQ(std::string(copy.begin() + at, copy.begin() + at + 8), "19000101");
  EXPECT_FALSE(Contains(copy, "xx"));
}

TEST_F(DicomExporterCopy, AFileWithNoListedValueIsCopiedWholeWithTheMark) {
  SetTags({{0x0010, 0x1000}});
  for (const char* syntax : {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"}) {
    SCOPED_TRACE(syntax);
    DicomBytes b;
    b.Preamble().Meta(syntax);
    b.Str(0x0008, 0x0060, "CS", "OT").Str(0x0010, 0x0010, "PN", "KEEP^ME");
    b.US(0x0028, 0x0010, 2);
    const std::string out = dir_.file("out.dcm");
    ASSERT_EQ(Export(b.bytes, out), media::noErr);
    const std::vector<uint8_t> copy = WithMetaOf(ReadAll(out), b.bytes);
    EXPECT_EQ(WithoutMark(copy, MarkBytes(b)), b.bytes);
    // The mark sits in order, between the patient's group and the image's, as DCMTK reads it.
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(out.c_str()).good());
    OFString removed, method;
    EXPECT_TRUE(file.getDataset()->findAndGetOFString(DCM_PatientIdentityRemoved, removed).good());
    EXPECT_EQ(std::string(removed.c_str()), "YES");
    EXPECT_TRUE(file.getDataset()->findAndGetOFString(DCM_DeidentificationMethod, method).good());
    EXPECT_NE(std::string(method.c_str()).find("Retain UIDs"), std::string::npos);
    Uint16 rows = 0;
    EXPECT_TRUE(file.getDataset()->findAndGetUint16(DCM_Rows, rows).good());
    EXPECT_EQ(rows, 2);
  }
}

TEST_F(DicomExporterCopy, AnEarlierMarkIsReplacedNotRepeated) {
  SetTags({{0x0010, 0x0010}});
  DicomBytes b;
  b.Preamble().Meta("1.2.840.10008.1.2.1");
  b.Str(0x0010, 0x0010, "PN", "DOE^JANE");
  b.Str(0x0012, 0x0062, "CS", "NO");
  b.Str(0x0012, 0x0063, "LO", "SOMEONE ELSES METHOD");
  b.US(0x0028, 0x0010, 2);
  const std::string out = dir_.file("out.dcm");
  ASSERT_EQ(Export(b.bytes, out), media::noErr);
  const std::vector<uint8_t> copy = ReadAll(out);
  EXPECT_FALSE(Contains(copy, "SOMEONE ELSES METHOD"));
  DcmFileFormat file;
  ASSERT_TRUE(file.loadFile(out.c_str()).good());
  OFString removed;
  ASSERT_TRUE(file.getDataset()->findAndGetOFString(DCM_PatientIdentityRemoved, removed).good());
  EXPECT_EQ(std::string(removed.c_str()), "YES");
  EXPECT_EQ(file.getDataset()->card(), 4u);  // name, mark (2), rows
}

TEST_F(DicomExporterCopy, AnExistingOutputIsReplacedWhole) {
  SetTags({{0x0010, 0x0010}});
  const std::string out = dir_.file("out.dcm");
  WriteAll(out, std::vector<uint8_t>(100000, 'o'));
  const DicomBytes fixture = Fixture();
  ASSERT_EQ(Export(fixture.bytes, out), media::noErr);
  const std::vector<uint8_t> copy = WithMetaOf(ReadAll(out), fixture.bytes);
  EXPECT_EQ(copy.size(), fixture.bytes.size() + MarkBytes(fixture).size());
  EXPECT_FALSE(Contains(copy, "TOP^NAMEXY"));
}

// Copies of four files of two patients: each patient keeps one ID in every copy, the two IDs
// differ, and neither is the source's.
TEST_F(DicomExporterCopy, EachPatientKeepsOneIDAndTwoPatientsStayTwo) {
  SetTags({{0x0010, 0x0010}, {0x0010, 0x0020}});
  std::vector<std::string> ids;
  for (const char* source : {"PAT-000417", "PAT-000923", "PAT-000417", "PAT-000923", "7"}) {
    DicomBytes b;
    b.Preamble().Meta("1.2.840.10008.1.2.1");
    b.Str(0x0010, 0x0010, "PN", "SAME^NAME");
    b.Str(0x0010, 0x0020, "LO", source);
    const std::string out = dir_.file("out.dcm");
    ASSERT_EQ(Export(b.bytes, out), media::noErr);
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(out.c_str()).good());
    OFString id;
    ASSERT_TRUE(file.getDataset()->findAndGetOFString(DCM_PatientID, id).good());
    ids.push_back(id.c_str());
    EXPECT_EQ(ids.back().find("PAT-"), std::string::npos) << ids.back();
    EXPECT_TRUE(CheckDcmtkValue(EVR_LO, ids.back())) << ids.back();
  }
  EXPECT_EQ(ids[0], ids[2]);
  EXPECT_EQ(ids[1], ids[3]);
  EXPECT_NE(ids[0], ids[1]);
  EXPECT_NE(ids[4], ids[0]);
  EXPECT_NE(ids[4], ids[1]);
  EXPECT_NE(ids[0].size(), std::string("PAT-000417").size());
  EXPECT_EQ(ids[4].size(), ids[0].size());
  EXPECT_EQ(ids[0].rfind("Anon", 0), 0u) << ids[0];
}

TEST_F(DicomExporterCopy, WithoutTagListNothingIsWritten) {
  const std::string out = dir_.file("out.dcm");
  EXPECT_EQ(Export(Fixture().bytes, out), media::paramErr);
  EXPECT_FALSE(std::filesystem::exists(out));
}

// What follows the pixel data: elements are copied and anonymized like the others; trailing
// padding, zeros and bytes that are no element are left out.
TEST_F(DicomExporterCopy, ElementsAfterThePixelDataAreAnonymizedAndPaddingIsLeftOut) {
  SetTags({{0x0010, 0x0010}, {0x0010, 0x4000}});
  const DicomBytes plain = Fixture();
  const std::vector<uint8_t> mark = MarkBytes(plain);

  DicomBytes padded = Fixture();
  padded.Elem(0xFFFC, 0xFFFC, "OB", {'S', 'E', 'C', 'R', 'E', 'T', 'P', 'D'});
  const std::string out = dir_.file("out.dcm");
  ASSERT_EQ(Export(padded.bytes, out), media::noErr);
  std::vector<uint8_t> copy = WithoutMark(WithMetaOf(ReadAll(out), plain.bytes), mark);
  ASSERT_EQ(copy.size(), plain.bytes.size());
  EXPECT_FALSE(Contains(copy, "SECRETPD"));

  // 2.5 MB of zeros after the pixels, as a scanner wrote them: left out.
  DicomBytes zeros = Fixture();
  zeros.bytes.resize(zeros.bytes.size() + 2500000, 0);
  ASSERT_EQ(Export(zeros.bytes, out), media::noErr);
  copy = WithoutMark(WithMetaOf(ReadAll(out), plain.bytes), mark);
  EXPECT_EQ(copy.size(), plain.bytes.size());

  // Elements after the pixels, one listed, one private, one not listed, then noise.
  DicomBytes trailer = Fixture();
  trailer.Str(0x0040, 0x0254, "LO", "KEPT AFTER");
  trailer.Str(0x0043, 0x0010, "LO", "VENDOR");
  trailer.Str(0x0043, 0x1001, "LO", "PRIVATE AFTER");
  trailer.Str(0x0050, 0x0004, "CS", "YES");
  trailer.Raw({0x01, 0x00, 0x02, 0x00, 'n', 'o', 'i', 's', 'e', '!'});
  trailer.Str(0x0010, 0x4000, "LT", "NOT AN ELEMENT OF THE SET");
  DicomBytes listed = Fixture();
  listed.Str(0x0010, 0x4000, "LT", "COMMENT AFTER THE PIXELS");
  ASSERT_EQ(Export(plain.bytes, out), media::noErr);
  const std::vector<uint8_t> plainCopy = WithoutMark(WithMetaOf(ReadAll(out), plain.bytes), mark);
  for (const DicomBytes* b : {&trailer, &listed}) {
    ASSERT_EQ(Export(b->bytes, out), media::noErr);
    copy = WithoutMark(WithMetaOf(ReadAll(out), plain.bytes), mark);
    ASSERT_GT(copy.size(), plainCopy.size());
    // Up to the pixels' end the copy is the plain file's copy.
    EXPECT_TRUE(std::equal(plainCopy.begin(), plainCopy.end(), copy.begin()));
    EXPECT_FALSE(Contains(copy, "PRIVATE AFTER"));
    EXPECT_FALSE(Contains(copy, "COMMENT AFTER THE PIXELS"));
    EXPECT_FALSE(Contains(copy, "NOT AN ELEMENT"));
    EXPECT_FALSE(Contains(copy, "noise"));
  }
  // A Digital Signatures Sequence after the pixels, of undefined length, with the signer's
  // name in it, then padding: the signatures are overwritten, the padding left out.
  DicomBytes signed_ = Fixture();
  signed_.Header(0xFFFA, 0xFFFA, "SQ", 0xFFFFFFFF).Item();
  signed_.Str(0x0400, 0x0115, "OB", "SIGNER CERTIFICATE OF DR WHO");
  signed_.ItemEnd().SeqEnd();
  signed_.Elem(0xFFFC, 0xFFFC, "OB", {'S', 'E', 'C', 'R', 'E', 'T', 'P', 'D'});
  SetTags({{0x0010, 0x0010}, {0xFFFA, 0xFFFA}});
  ASSERT_EQ(Export(signed_.bytes, out), media::noErr);
  copy = WithoutMark(WithMetaOf(ReadAll(out), plain.bytes), mark);
  ASSERT_FALSE(copy.empty());
  EXPECT_FALSE(Contains(copy, "DR WHO"));
  EXPECT_FALSE(Contains(copy, "SECRETPD"));
  EXPECT_EQ(copy.size(), signed_.bytes.size() - 8 - 12);  // all but the padding
  SetTags({{0x0010, 0x0010}, {0x0010, 0x4000}});

  // The elements of the first one stay readable after the pixels, as DCMTK reads them.
  ASSERT_EQ(Export(trailer.bytes, out), media::noErr);
  DcmFileFormat file;
  ASSERT_TRUE(file.loadFile(out.c_str()).good());
  OFString value;
  EXPECT_TRUE(file.getDataset()->findAndGetOFString(DcmTagKey(0x0040, 0x0254), value).good());
  EXPECT_EQ(std::string(value.c_str()), "KEPT AFTER");
  EXPECT_TRUE(file.getDataset()->findAndGetOFString(DcmTagKey(0x0050, 0x0004), value).good());
  EXPECT_EQ(std::string(value.c_str()), "YES");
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
  const DicomBytes fixture = Fixture();
  const std::vector<uint8_t>& in = fixture.bytes;
  source_ = dir_.file("in.dcm");
  WriteAll(source_, in);
  media::Handle h = media::NewHandle(0);
  const media::FSSpec file{source_};
  ASSERT_EQ(media::GraphicsExportSetInputFile(ci_, &file, nullptr), media::noErr);
  ASSERT_EQ(media::GraphicsExportSetOutputHandle(ci_, h), media::noErr);
  ASSERT_EQ(media::GraphicsExportDoExport(ci_, nullptr), media::noErr);
  const std::vector<uint8_t> copy =
      WithMetaOf(std::vector<uint8_t>(*h, *h + media::GetHandleSize(h)), in);
  media::DisposeHandle(h);
  EXPECT_EQ(WithoutMark(copy, MarkBytes(fixture)).size(), in.size());
  EXPECT_FALSE(Contains(copy, "TOP^NAMEXY"));
}

// A deflated data set is inflated, anonymized and deflated again: the copy keeps its transfer
// syntax and reads in DCMTK with the name gone and the pixels the source's.
TEST_F(DicomExporterCopy, ADeflatedFileIsCopiedDeflated) {
  SetTags({{0x0010, 0x0010}});
  testdata::ImageSpec spec;
  spec.extra = {{{0x0010, 0x0010}, "DEFLATED^NAME"}};
  const std::string path = dir_.file("deflated.dcm");
  ASSERT_EQ("", testdata::WriteDicom(path, spec, testdata::Syntax::Deflated));
  const std::string out = dir_.file("out.dcm");
  ASSERT_EQ(Export(ReadAll(path), out), media::noErr);
  DcmFileFormat source, copy;
  ASSERT_TRUE(source.loadFile(path.c_str()).good());
  ASSERT_TRUE(copy.loadFile(out.c_str()).good());
  EXPECT_EQ(copy.getDataset()->getOriginalXfer(), EXS_DeflatedLittleEndianExplicit);
  OFString name, removed;
  ASSERT_TRUE(copy.getDataset()->findAndGetOFString(DCM_PatientName, name).good());
  EXPECT_EQ(std::string(name.c_str()).find("DEFLATED"), std::string::npos);
  ASSERT_TRUE(copy.getDataset()->findAndGetOFString(DCM_PatientIdentityRemoved, removed).good());
  EXPECT_EQ(std::string(removed.c_str()), "YES");
  const Uint16* a = nullptr;
  const Uint16* b = nullptr;
  unsigned long na = 0, nb = 0;
  ASSERT_TRUE(source.getDataset()->findAndGetUint16Array(DCM_PixelData, a, &na).good());
  ASSERT_TRUE(copy.getDataset()->findAndGetUint16Array(DCM_PixelData, b, &nb).good());
  ASSERT_EQ(na, nb);
  EXPECT_TRUE(std::equal(a, a + na, b));
  EXPECT_FALSE(Contains(ReadAll(out), "DEFLATED^NAME"));
}

// A deflated file padded past any ratio (a megabyte of noise, then zeros) is anonymized with its
// data set inflated once, into the spool: the heap never holds it, and the copy reads in DCMTK
// anonymized. Past the spool's budget it is refused with its own reason and nothing is written.
TEST_F(DicomExporterCopy, APaddedDeflatedFileIsAnonymizedWithinTheSpoolsBudget) {
  const testdata::SpoolBudget budget(int64_t{64} << 20);
  SetTags({{0x0010, 0x0010}});
  struct Case {
    const char* what;
    uint64_t inflated;
    media::OSErr result;
  } cases[] = {
      {"within the spool's budget", uint64_t{48} << 20, media::noErr},
      {"past the spool's budget", uint64_t{96} << 20, kInflatedTooLargeErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testdata::PaddedDeflate shape;
    shape.inflated = c.inflated;
    const std::vector<uint8_t> bytes = testdata::PaddedDeflatedFile(shape);
    ASSERT_LT(bytes.size(), size_t{2} << 20);
    const std::string out = dir_.file("out.dcm");
    std::filesystem::remove(out);
    media::OSErr result = media::noErr;
    const int64_t growth = testdata::PeakHeapGrowth([&] { result = Export(bytes, out); });
    EXPECT_EQ(result, c.result);
    EXPECT_LT(growth, int64_t{24} << 20);
    // What stays is the copy kept for the file's next reader: its noise, no more.
    EXPECT_LE(SpoolDiskInUse(), int64_t{2} << 20);
    dicom::ForgetKeptInflatedCopyForTesting();
    EXPECT_EQ(SpoolDiskInUse(), 0);
    if (c.result != media::noErr) {
      EXPECT_FALSE(std::filesystem::exists(out));
      continue;
    }
    std::string output;
    EXPECT_EQ("", testdata::RunProgram({"dcmdump", "-q", out}, output)) << output;
    DcmFileFormat copy;
    ASSERT_TRUE(copy.loadFile(out.c_str()).good());
    EXPECT_EQ(copy.getDataset()->getOriginalXfer(), EXS_DeflatedLittleEndianExplicit);
    OFString name, removed;
    ASSERT_TRUE(copy.getDataset()->findAndGetOFString(DCM_PatientName, name).good());
    EXPECT_EQ(std::string(name.c_str()).find("BOMB"), std::string::npos);
    ASSERT_TRUE(copy.getDataset()->findAndGetOFString(DCM_PatientIdentityRemoved, removed).good());
    EXPECT_EQ(std::string(removed.c_str()), "YES");
    const Uint8* pixels = nullptr;
    unsigned long count = 0;
    ASSERT_TRUE(copy.getDataset()->findAndGetUint8Array(DCM_PixelData, pixels, &count).good());
    ASSERT_EQ(count, 64u);
    for (unsigned long i = 0; i < count; ++i) EXPECT_EQ(pixels[i], uint8_t(i * 4)) << i;
  }
}

// The pixel data's bytes as DCMTK reads them, or for encapsulated pixel data the file's bytes from
// its tag on.
std::vector<uint8_t> PixelBytes(const std::string& path) {
  DcmFileFormat file;
  if (!file.loadFile(path.c_str()).good()) return {};
  DcmElement* pixels = nullptr;
  if (!file.getDataset()->findAndGetElement(DCM_PixelData, pixels).good()) return {};
  if (pixels->getLengthField() != DCM_UndefinedLength) {
    Uint8* bytes = nullptr;
    if (!pixels->getUint8Array(bytes).good() || bytes == nullptr) return {};
    return std::vector<uint8_t>(bytes, bytes + pixels->getLengthField());
  }
  const std::vector<uint8_t> all = ReadAll(path);
  const uint8_t tag[4] = {0xE0, 0x7F, 0x10, 0x00};
  const auto at = std::search(all.begin(), all.end(), std::begin(tag), std::end(tag));
  return std::vector<uint8_t>(at, all.end());
}

// Real files, a deflated one (its data set inflated through the spool) beside a native and a
// compressed one: each copy reads in dcmdump and DCMTK, anonymized, with the source's pixels.
TEST_F(DicomExporterCopy, RealDeflatedNativeAndCompressedFilesAnonymizeToValidCopies) {
  SetTags({{0x0010, 0x0010}});
  dicom::SetInflatedInMemoryForTesting(1024);
  for (const char* name : {"image_dfl.dcm", "CT_small.dcm", "JPEG2000.dcm"}) {
    SCOPED_TRACE(name);
    const std::string source = testdata::PydicomFile(name);
    ASSERT_FALSE(source.empty());
    const std::string out = dir_.file(std::string("copy_") + name);
    ASSERT_EQ(Export(ReadAll(source), out), media::noErr);
    std::string output;
    EXPECT_EQ("", testdata::RunProgram({"dcmdump", "-q", out}, output)) << output;
    DcmFileFormat original, copy;
    ASSERT_TRUE(original.loadFile(source.c_str()).good());
    ASSERT_TRUE(copy.loadFile(out.c_str()).good());
    EXPECT_EQ(copy.getDataset()->getOriginalXfer(), original.getDataset()->getOriginalXfer());
    OFString removed;
    ASSERT_TRUE(copy.getDataset()->findAndGetOFString(DCM_PatientIdentityRemoved, removed).good());
    EXPECT_EQ(std::string(removed.c_str()), "YES");
    const std::vector<uint8_t> pixels = PixelBytes(source);
    ASSERT_FALSE(pixels.empty());
    EXPECT_EQ(PixelBytes(out), pixels);
  }
  dicom::SetInflatedInMemoryForTesting(0);
  dicom::ForgetKeptInflatedCopyForTesting();
  EXPECT_EQ(SpoolDiskInUse(), 0);
}

}  // namespace

namespace {

// The texts of a copy as DCMTK reads it, every element at every depth.
std::vector<std::string> DcmtkTexts(const std::string& path) {
  std::vector<std::string> texts;
  DcmFileFormat file;
  if (file.loadFile(path.c_str()).bad()) return {"<unreadable>"};
  DcmStack stack;
  while (file.getDataset()->nextObject(stack, true).good()) {
    auto* element = dynamic_cast<DcmElement*>(stack.top());
    OFString value;
    if (element != nullptr && element->getOFStringArray(value).good())
      texts.push_back(value.c_str());
  }
  return texts;
}

bool AnyHolds(const std::vector<std::string>& texts, const std::string& needle) {
  for (const std::string& t : texts)
    if (t.find(needle) != std::string::npos) return true;
  return false;
}

}  // namespace

// A private sequence of undefined length that holds a patient's name, two levels deep, in each
// encoding. In an implicit VR file nothing tells the sequence's VR (only a sequence can have an
// undefined length there); in explicit VR it may be written as UN, its items then in implicit
// VR little endian. No name survives in the copy at any depth, and DCMTK reads the copy.
TEST_F(DicomExporterCopy, APrivateSequenceOfUndefinedLengthIsWalkedInEveryEncoding) {
  SetTags({{0x0010, 0x0010}});
  const struct {
    const char* syntax;
    const char* vr;
  } cases[] = {{"1.2.840.10008.1.2", ""},
               {"1.2.840.10008.1.2.1", "SQ"},
               {"1.2.840.10008.1.2.1", "UN"},
               {"1.2.840.10008.1.2.2", "SQ"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.syntax) + " " + c.vr);
    DicomBytes b;
    b.Preamble().Meta(c.syntax);
    b.Str(0x0008, 0x0060, "CS", "OT");
    b.Str(0x0009, 0x0010, "LO", "ACME PRIV");
    b.Header(0x0009, 0x1001, c.vr, 0xFFFFFFFF);
    const bool wasExplicit = b.explicitVR, wasBig = b.big;
    if (std::string(c.vr) == "UN") b.explicitVR = b.big = false;
    b.Item();
    b.Str(0x0010, 0x0010, "PN", "HIDDEN^NAME");
    b.Header(0x0009, 0x1002, b.explicitVR ? "SQ" : "", 0xFFFFFFFF).Item();
    b.Str(0x0010, 0x0010, "PN", "NESTED^NAME");
    b.Str(0x0009, 0x1003, "LO", "VENDOR NOTE");
    b.ItemEnd().SeqEnd();
    b.ItemEnd().SeqEnd();
    b.explicitVR = wasExplicit;
    b.big = wasBig;
    b.Str(0x0010, 0x0010, "PN", "TOP^NAME");
    b.US(0x0028, 0x0010, 2);
    const std::string out = dir_.file("out.dcm");
    ASSERT_EQ(Export(b.bytes, out), media::noErr);
    const std::vector<uint8_t> copy = ReadAll(out);
    for (const char* gone : {"HIDDEN", "NESTED", "VENDOR NOTE", "TOP^NAME"})
      EXPECT_FALSE(Contains(copy, gone)) << gone;
    EXPECT_TRUE(Contains(copy, "ACME PRIV"));
    const std::vector<std::string> texts = DcmtkTexts(out);
    EXPECT_FALSE(AnyHolds(texts, "<unreadable>"));
    EXPECT_FALSE(AnyHolds(texts, "NAME"));
  }
}

// pydicom's files with private sequences: of undefined length and unknown VR, nested twice (in
// a reserved odd group), and of defined length; a UN sequence in a JPEG lossless file. Nothing
// the sequences held survives, at any depth.
TEST_F(DicomExporterCopy, PrivateSequencesOfFilesFromElsewhereLoseTheirValues) {
  SKIP_WITHOUT_PYDICOM();
  SetTags({{0x0010, 0x0010}, {0x0008, 0x0090}});
  const struct {
    const char* name;
    std::vector<std::string> gone;
  } files[] = {{"nested_priv_SQ.dcm", {"Double Nested SQ", "Nested SQ"}},
               {"priv_SQ.dcm", {"111111111111111"}},
               {"UN_sequence.dcm", {"1.2.840.113619.2.327.3.185221411.476.1398588726.278.80"}}};
  for (const auto& f : files) {
    SCOPED_TRACE(f.name);
    const std::vector<uint8_t> in = ReadAll(testdata::PydicomFile(f.name));
    for (const std::string& text : f.gone) ASSERT_TRUE(Contains(in, text)) << text;
    const std::string out = dir_.file("out.dcm");
    ASSERT_EQ(Export(in, out), media::noErr);
    const std::vector<uint8_t> copy = ReadAll(out);
    for (const std::string& text : f.gone) EXPECT_FALSE(Contains(copy, text)) << text;
    const std::vector<std::string> texts = DcmtkTexts(out);
    EXPECT_FALSE(AnyHolds(texts, "<unreadable>"));
    for (const std::string& text : f.gone) EXPECT_FALSE(AnyHolds(texts, text)) << text;
  }
}

// Patient IDs of any length, at the top with its group's length and inside sequences and items
// of defined length: each becomes the patient's pseudonym, of one length whatever the source's,
// and every length around it follows, as DCMTK reads the copy in each encoding.
TEST_F(DicomExporterCopy, APseudonymOfItsOwnLengthKeepsTheLengthsAroundItTrue) {
  SetTags({{0x0010, 0x0010}, {0x0010, 0x0020}});
  const std::string longID(40, '7');
  for (const char* syntax : {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"}) {
    SCOPED_TRACE(syntax);
    DicomBytes b;
    b.Preamble().Meta(syntax);
    b.Str(0x0008, 0x0060, "CS", "OT");
    // Other Patient IDs Sequence, listed, of defined length, its item too: the short ID.
    DicomBytes inner;
    inner.big = b.big;
    inner.explicitVR = b.explicitVR;
    inner.Str(0x0010, 0x0020, "LO", "AB");
    inner.Str(0x0010, 0x0022, "CS", "TEXT");
    const auto itemLength = static_cast<uint32_t>(inner.size());
    // Referenced Patient Sequence, not listed, of defined length: the long ID again.
    DicomBytes other;
    other.big = b.big;
    other.explicitVR = b.explicitVR;
    other.Str(0x0010, 0x0020, "LO", longID);
    DicomBytes group;
    group.big = b.big;
    group.explicitVR = b.explicitVR;
    group.Header(0x0008, 0x1120, "SQ", static_cast<uint32_t>(other.size() + 8))
        .Item(static_cast<uint32_t>(other.size()))
        .Raw(other.bytes);
    b.Raw(group.bytes);
    DicomBytes patient;
    patient.big = b.big;
    patient.explicitVR = b.explicitVR;
    patient.Str(0x0010, 0x0010, "PN", "ROE^RICHARD");
    patient.Str(0x0010, 0x0020, "LO", longID);
    patient.Header(0x0010, 0x1002, "SQ", itemLength + 8).Item(itemLength).Raw(inner.bytes);
    b.UL(0x0010, 0x0000, static_cast<uint32_t>(patient.size()));
    b.Raw(patient.bytes);
    b.US(0x0028, 0x0010, 2);
    const std::string out = dir_.file("out.dcm");
    ASSERT_EQ(Export(b.bytes, out), media::noErr);
    EXPECT_FALSE(Contains(ReadAll(out), longID.substr(0, 20)));
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(out.c_str()).good());
    DcmDataset* ds = file.getDataset();
    OFString top, nested, referenced;
    ASSERT_TRUE(ds->findAndGetOFString(DCM_PatientID, top).good());
    DcmItem* item = nullptr;
    ASSERT_TRUE(ds->findAndGetSequenceItem(DCM_OtherPatientIDsSequence, item, 0).good());
    ASSERT_TRUE(item->findAndGetOFString(DCM_PatientID, nested).good());
    ASSERT_TRUE(ds->findAndGetSequenceItem(DCM_ReferencedPatientSequence, item, 0).good());
    ASSERT_TRUE(item->findAndGetOFString(DCM_PatientID, referenced).good());
    // The two sources of one ID share a pseudonym, the two IDs do not, and both have one length.
    EXPECT_EQ(std::string(top.c_str()), std::string(referenced.c_str()));
    EXPECT_NE(std::string(top.c_str()), std::string(nested.c_str()));
    EXPECT_EQ(top.length(), nested.length());
    EXPECT_NE(top.length(), longID.size());
    EXPECT_NE(nested.length(), 2u);
    EXPECT_TRUE(CheckDcmtkValue(EVR_LO, top.c_str())) << top;
    // The rows after the changed group are read where they are.
    Uint16 rows = 0;
    EXPECT_TRUE(ds->findAndGetUint16(DCM_Rows, rows).good());
    EXPECT_EQ(rows, 2);
    // The group length counts the group's bytes as the copy holds them: from after its own
    // element to the first element of the next group (the mark), found in the bytes.
    const std::vector<uint8_t> bytes = ReadAll(out);
    const bool big = b.big;
    const auto tagBytes = [big](uint16_t g, uint16_t e) {
      return big ? std::vector<uint8_t>{uint8_t(g >> 8), uint8_t(g), uint8_t(e >> 8), uint8_t(e)}
                 : std::vector<uint8_t>{uint8_t(g), uint8_t(g >> 8), uint8_t(e), uint8_t(e >> 8)};
    };
    std::vector<uint8_t> lengthHead = tagBytes(0x0010, 0x0000);
    const std::vector<uint8_t> four = b.explicitVR ? (big ? std::vector<uint8_t>{'U', 'L', 0, 4}
                                                          : std::vector<uint8_t>{'U', 'L', 4, 0})
                                                   : std::vector<uint8_t>{4, 0, 0, 0};
    lengthHead.insert(lengthHead.end(), four.begin(), four.end());
    const std::vector<uint8_t> markHead = tagBytes(0x0012, 0x0062);
    const auto lengthAt =
        std::search(bytes.begin(), bytes.end(), lengthHead.begin(), lengthHead.end());
    const auto markAt = std::search(bytes.begin(), bytes.end(), markHead.begin(), markHead.end());
    ASSERT_NE(lengthAt, bytes.end());
    ASSERT_NE(markAt, bytes.end());
    const uint8_t* v = &*(lengthAt + 8);
    const uint32_t stored =
        big ? (uint32_t(v[0]) << 24 | uint32_t(v[1]) << 16 | uint32_t(v[2]) << 8 | v[3])
            : (uint32_t(v[3]) << 24 | uint32_t(v[2]) << 16 | uint32_t(v[1]) << 8 | v[0]);
    EXPECT_EQ(stored, static_cast<uint32_t>(markAt - (lengthAt + 12)));
  }
}

// What is no DICOM data set is refused, never "copied": nothing at all, a few bytes, a meta
// group alone.
TEST_F(DicomExporterCopy, WhatHoldsNoDataSetIsRefused) {
  SetTags({{0x0010, 0x0010}});
  DicomBytes metaOnly;
  metaOnly.Preamble().Meta("1.2.840.10008.1.2.1");
  const std::vector<std::vector<uint8_t>> inputs = {
      {}, {0x08}, {0x08, 0x00}, {0x08, 0x00, 0x60}, metaOnly.bytes};
  for (const std::vector<uint8_t>& input : inputs) {
    SCOPED_TRACE(input.size());
    const std::string out = dir_.file("out.dcm");
    EXPECT_NE(Export(input, out), media::noErr);
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// Stray bytes after the last element are no element: the copy leaves them out and reads with
// its mark, in each encoding.
TEST_F(DicomExporterCopy, AStrayByteAfterTheLastElementLeavesTheMarkReadable) {
  SetTags({{0x0010, 0x0010}});
  for (const char* syntax : {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"}) {
    for (const std::vector<uint8_t>& stray :
         std::vector<std::vector<uint8_t>>{{0x00}, {0x7F}, {0x12, 0x00, 0x62}}) {
      SCOPED_TRACE(std::string(syntax) + " " + std::to_string(stray.size()));
      DicomBytes b;
      b.Preamble().Meta(syntax);
      b.Str(0x0008, 0x0060, "CS", "OT").Str(0x0010, 0x0010, "PN", "DOE^JANE");
      b.Raw(stray);
      const std::string out = dir_.file("out.dcm");
      ASSERT_EQ(Export(b.bytes, out), media::noErr);
      DcmFileFormat file;
      ASSERT_TRUE(file.loadFile(out.c_str()).good());
      OFString removed;
      EXPECT_TRUE(
          file.getDataset()->findAndGetOFString(DCM_PatientIdentityRemoved, removed).good());
      EXPECT_EQ(std::string(removed.c_str()), "YES");
      EXPECT_FALSE(Contains(ReadAll(out), "DOE^JANE"));
    }
  }
}

// A deflated data set that would inflate a thousand times (a few hundred kilobytes to hundreds of
// megabytes) past what the spool holds is refused with its own reason before anything is
// inflated whole.
TEST_F(DicomExporterCopy, ADeflatedDataSetThatWouldInflateBeyondAnyRealFileIsRefused) {
  const testdata::SpoolBudget budget(int64_t{64} << 20);
  SetTags({{0x0010, 0x0010}});
  DicomBytes plain;
  plain.explicitVR = true;
  plain.Str(0x0008, 0x0060, "CS", "OT").Str(0x0010, 0x0010, "PN", "DOE^JANE");
  // 80 MiB of zeros in a private value: past the floor of what is inflated at all.
  plain.Header(0x0009, 0x0010, "LO", 4).Raw({'A', 'C', 'M', 'E'});
  const size_t zeros = size_t{80} << 20;
  plain.Header(0x0009, 0x1001, "OB", static_cast<uint32_t>(zeros));
  std::vector<uint8_t> body = plain.bytes;
  body.resize(body.size() + zeros, 0);
  uLongf size = compressBound(static_cast<uLong>(body.size()));
  std::vector<uint8_t> deflated(size);
  z_stream zs{};
  ASSERT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
  zs.next_in = body.data();
  zs.avail_in = static_cast<uInt>(body.size());
  zs.next_out = deflated.data();
  zs.avail_out = static_cast<uInt>(deflated.size());
  ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  deflated.resize(zs.total_out);
  deflateEnd(&zs);
  ASSERT_LT(deflated.size(), size_t{200} << 10);
  DicomBytes file;
  file.Preamble().Meta("1.2.840.10008.1.2.1.99");
  file.Raw(deflated);
  const std::string out = dir_.file("out.dcm");
  EXPECT_EQ(Export(file.bytes, out), kInflatedTooLargeErr);
  EXPECT_FALSE(std::filesystem::exists(out));
}

// A datetime list of several mebibytes, across the copy's blocks: every value becomes the dummy
// date with the offsets of the values before the last kept as zero and the last one's gone.
TEST_F(DicomExporterCopy, ADatetimeListAcrossTheCopyBlocksKeepsItsForm) {
  SetTags({{0x0008, 0x002A}});
  std::string value;
  while (value.size() < (size_t{5} << 19)) value += "20200101120000-0500\\";
  value += "20200102+0100";
  if (value.size() % 2) value.push_back(' ');
  // Implicit VR: a datetime's explicit header holds no more than 64 KiB.
  DicomBytes b;
  b.Preamble().Meta("1.2.840.10008.1.2");
  b.Str(0x0008, 0x0060, "CS", "OT");
  b.Header(0x0008, 0x002A, "DT", static_cast<uint32_t>(value.size()));
  b.Raw(std::vector<uint8_t>(value.begin(), value.end()));
  const size_t at = b.size() - value.size();
  const std::string out = dir_.file("out.dcm");
  ASSERT_EQ(Export(b.bytes, out), media::noErr);
  const std::vector<uint8_t> copy = WithMetaOf(ReadAll(out), b.bytes);
  // By hand: each earlier value "19000101000000+0000", the last "19000101" and blanks.
  std::string expected;
  while (expected.size() < value.size() - 14) expected += "19000101000000+0000\\";
  expected += "19000101      ";
  ASSERT_GE(copy.size(), at + value.size());
  EXPECT_TRUE(std::string(copy.begin() + static_cast<std::ptrdiff_t>(at),
                          copy.begin() + static_cast<std::ptrdiff_t>(at + value.size())) ==
              expected);
}

namespace {

// `file` (a meta group in explicit little endian after the preamble, its group length first, as
// DCMTK writes it) with Source Application Entity Title `title` added where its tag sorts, the
// group length counting it.
std::vector<uint8_t> WithSourceAETitle(std::vector<uint8_t> file, std::string title) {
  if (title.size() % 2 != 0) title.push_back(' ');
  const auto get16 = [&](size_t at) { return uint32_t{file[at]} | uint32_t{file[at + 1]} << 8; };
  const auto get32 = [&](size_t at) { return get16(at) | get16(at + 2) << 16; };
  const uint32_t groupLength = get32(140);
  size_t at = 144;
  while (at < 144 + groupLength && get16(at + 2) < 0x0016) {
    const std::string vr(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                         file.begin() + static_cast<std::ptrdiff_t>(at + 6));
    at += DicomBytes::LongForm(vr) ? 12 + get32(at + 8) : 8 + get16(at + 6);
  }
  DicomBytes element;
  element.Str(0x0002, 0x0016, "AE", title);
  file.insert(file.begin() + static_cast<std::ptrdiff_t>(at), element.bytes.begin(),
              element.bytes.end());
  const uint32_t longer = groupLength + static_cast<uint32_t>(element.bytes.size());
  for (int i = 0; i < 4; ++i) file[140 + static_cast<size_t>(i)] = uint8_t(longer >> (8 * i));
  return file;
}

}  // namespace

// A file made elsewhere, native and JPEG lossless: its maker's text (with the patient's name) in
// the preamble, and the sending station in the meta group's Source AE Title as well as in the
// data set's Station Name. The copy's preamble holds zeros, and its Source AE Title goes as
// Station Name goes: replaced when that is listed, kept when it is not. DCMTK reads each copy
// with the source's pixels.
TEST_F(DicomExporterCopy, ThePreambleIsZeroedAndTheSourceTitleGoesWithTheStationName) {
  const std::string maker = "ACME MODALITY 7.1 FOR PREAMBLE^PATIENT AT SENDSTATION7";
  testdata::ImageSpec spec;
  spec.extra = {{{0x0010, 0x0010}, "PREAMBLE^PATIENT"}, {{0x0008, 0x1010}, "SENDSTATION7"}};
  const std::string native = dir_.file("native.dcm");
  ASSERT_EQ("", testdata::WriteDicom(native, spec));
  const std::string compressed = dir_.file("lossless.dcm");
  ASSERT_EQ("",
            testdata::ConvertTransferSyntax(native, compressed, testdata::Syntax::JpegLossless));
  for (const std::string& path : {native, compressed}) {
    std::vector<uint8_t> source = WithSourceAETitle(ReadAll(path), "SENDSTATION7");
    std::copy(maker.begin(), maker.end(), source.begin());
    const std::string made = path + ".made";
    WriteAll(made, source);
    std::vector<int32_t> samples;
    ASSERT_EQ("", testdata::ReadStoredSamples(made, samples));
    for (const bool listed : {true, false}) {
      SCOPED_TRACE(path + (listed ? ", station listed" : ", station not listed"));
      if (listed) {
        SetTags({{0x0010, 0x0010}, {0x0008, 0x1010}});
      } else {
        SetTags({{0x0010, 0x0010}});
      }
      const std::string out = dir_.file(listed ? "listed.dcm" : "unlisted.dcm");
      ASSERT_EQ(Export(source, out), media::noErr);
      const std::vector<uint8_t> copy = ReadAll(out);
      ASSERT_GE(copy.size(), size_t{132});
      EXPECT_EQ(std::vector<uint8_t>(copy.begin(), copy.begin() + 128), std::vector<uint8_t>(128));
      EXPECT_FALSE(Contains(copy, "PREAMBLE^PATIENT"));
      EXPECT_EQ(Contains(copy, "SENDSTATION7"), !listed);
      DcmFileFormat file;
      ASSERT_TRUE(file.loadFile(out.c_str()).good());
      OFString title, station;
      ASSERT_TRUE(
          file.getMetaInfo()->findAndGetOFString(DCM_SourceApplicationEntityTitle, title).good());
      ASSERT_TRUE(file.getDataset()->findAndGetOFString(DCM_StationName, station).good());
      EXPECT_EQ(std::string(title.c_str()), listed ? "Anonymized" : "SENDSTATION7");
      EXPECT_EQ(std::string(station.c_str()), listed ? "Anonymized" : "SENDSTATION7");
      std::vector<int32_t> copied;
      ASSERT_EQ("", testdata::ReadStoredSamples(out, copied));
      EXPECT_EQ(copied, samples);
    }
  }
}

// Patient's Name twice in the top level, as a file a fuzzer made holds it, its meta group with
// a transfer syntax under group 0000: first with a binary VR, then as a name; or as a name both
// times. A reader may take either as the name: each is overwritten, the number with its neutral
// zeros and each name with the neutral name, and the copy holds neither name.
TEST_F(DicomExporterCopy, EveryPatientsNameOfARepeatedTagIsReplaced) {
  SetTags({{0x0010, 0x0010}});
  const struct {
    const char* name;
    bool firstIsNumber;
  } cases[] = {{"a number, then a name", true}, {"a name twice", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DicomBytes meta;
    meta.Str(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7")
        .Str(0x0002, 0x0003, "UI", "1.2.3.4.5")
        .Str(0x0000, 0x0010, "UI", "1.2.840.10008.1.2.1");
    DicomBytes b;
    b.Preamble().UL(0x0002, 0x0000, static_cast<uint32_t>(meta.bytes.size())).Raw(meta.bytes);
    b.Str(0x0008, 0x0060, "CS", "OT");
    if (c.firstIsNumber) {
      b.UL(0x0010, 0x0010, 0x48414E53);  // "SNAH" in its bytes
    } else {
      b.Str(0x0010, 0x0010, "PN", "FIRST^HOLDER");
    }
    b.Str(0x0010, 0x0010, "PN", "ID^HOLDER");
    b.US(0x0028, 0x0010, 2).US(0x0028, 0x0011, 2);
    b.Elem(0x7FE0, 0x0010, "OB", {1, 2, 3, 4});
    const std::string out = dir_.file("out.dcm");
    ASSERT_EQ(Export(b.bytes, out), media::noErr);
    const std::vector<uint8_t> copy = WithMetaOf(ReadAll(out), b.bytes);
    for (const char* gone : {"FIRST^HOLDER", "ID^HOLDER", "SNAH"})
      EXPECT_FALSE(Contains(copy, gone)) << gone;
    // In place: the copy is the source with its values overwritten and the mark added.
    EXPECT_EQ(WithoutMark(copy, MarkBytes(b)).size(), b.bytes.size());
  }
}

// A meta group as writers elsewhere fill it: a name hidden in its Private Information (with its
// creator's UID) and in its implementation's version name, a media storage instance that is not
// the data set's. The copy's meta group is its own, deflated data set or not: the data set's SOP
// class and instance, the source's transfer syntax, this program as its writer, a group length
// that counts it, and nothing private. DCMTK reads it so, with the source's pixels.
TEST_F(DicomExporterCopy, TheMetaGroupIsTheCopysOwnWithNothingPrivate) {
  SetTags({{0x0010, 0x0010}});
  for (const char* syntax :
       {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2.1.99", "1.2.840.10008.1.2"}) {
    SCOPED_TRACE(syntax);
    DicomBytes meta;
    meta.Elem(0x0002, 0x0001, "OB", {0, 1})
        .Str(0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.7")
        .Str(0x0002, 0x0003, "UI", "1.2.3.99.1")
        .Str(0x0002, 0x0010, "UI", syntax)
        .Str(0x0002, 0x0012, "UI", "1.2.3.4")
        .Str(0x0002, 0x0013, "SH", "NAMEV^METAVER")
        .Str(0x0002, 0x0100, "UI", "1.2.3.66.7")
        .Str(0x0002, 0x0102, "OB", "NAMEL^METAPRIVATE");
    DicomBytes data;
    data.explicitVR = std::string(syntax) != "1.2.840.10008.1.2";
    data.Str(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7")
        .Str(0x0008, 0x0018, "UI", "1.2.3.66.1")
        .Str(0x0008, 0x0060, "CS", "OT")
        .Str(0x0010, 0x0010, "PN", "NAMEP^PATIENT")
        .US(0x0028, 0x0002, 1)
        .Str(0x0028, 0x0004, "CS", "MONOCHROME2")
        .US(0x0028, 0x0010, 2)
        .US(0x0028, 0x0011, 2)
        .US(0x0028, 0x0100, 8)
        .US(0x0028, 0x0101, 8)
        .US(0x0028, 0x0102, 7)
        .US(0x0028, 0x0103, 0)
        .Elem(0x7FE0, 0x0010, "OB", {1, 2, 3, 4});
    const bool deflated = std::string(syntax) == "1.2.840.10008.1.2.1.99";
    std::vector<uint8_t> body = data.bytes;
    if (deflated) {
      std::vector<uint8_t> packed(compressBound(static_cast<uLong>(body.size())) + 64);
      z_stream zs{};
      ASSERT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY), Z_OK);
      zs.next_in = body.data();
      zs.avail_in = static_cast<uInt>(body.size());
      zs.next_out = packed.data();
      zs.avail_out = static_cast<uInt>(packed.size());
      ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
      packed.resize(zs.total_out);
      deflateEnd(&zs);
      body = packed;
    }
    DicomBytes b;
    b.Preamble().UL(0x0002, 0x0000, static_cast<uint32_t>(meta.bytes.size())).Raw(meta.bytes);
    b.Raw(body);
    const std::string out = dir_.file("out.dcm");
    ASSERT_EQ(Export(b.bytes, out), media::noErr);
    const std::vector<uint8_t> copy = ReadAll(out);
    for (const char* gone : {"METAPRIVATE", "METAVER", "NAMEP^PATIENT", "1.2.3.66.7"})
      EXPECT_FALSE(Contains(copy, gone)) << gone;

    // The meta group as the bytes hold it: its length counts every element up to the data set.
    ASSERT_GE(copy.size(), size_t{144});
    const uint32_t groupLength = uint32_t{copy[140]} | uint32_t{copy[141]} << 8 |
                                 uint32_t{copy[142]} << 16 | uint32_t{copy[143]} << 24;
    size_t at = 144;
    std::vector<uint16_t> elements;
    while (at + 8 <= copy.size() && copy[at] == 0x02 && copy[at + 1] == 0x00) {
      elements.push_back(static_cast<uint16_t>(copy[at + 2] | copy[at + 3] << 8));
      const std::string vr(copy.begin() + static_cast<std::ptrdiff_t>(at + 4),
                           copy.begin() + static_cast<std::ptrdiff_t>(at + 6));
      at += DicomBytes::LongForm(vr)
                ? 12 + (uint32_t{copy[at + 8]} | uint32_t{copy[at + 9]} << 8 |
                        uint32_t{copy[at + 10]} << 16 | uint32_t{copy[at + 11]} << 24)
                : 8 + (uint32_t{copy[at + 6]} | uint32_t{copy[at + 7]} << 8);
    }
    EXPECT_EQ(at, 144 + groupLength);
    EXPECT_EQ(elements, (std::vector<uint16_t>{0x0001, 0x0002, 0x0003, 0x0010, 0x0012, 0x0013}));

    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(out.c_str()).good());
    DcmMetaInfo* info = file.getMetaInfo();
    OFString text;
    ASSERT_TRUE(info->findAndGetOFString(DCM_MediaStorageSOPInstanceUID, text).good());
    EXPECT_EQ(std::string(text.c_str()), "1.2.3.66.1");
    ASSERT_TRUE(info->findAndGetOFString(DCM_MediaStorageSOPClassUID, text).good());
    EXPECT_EQ(std::string(text.c_str()), "1.2.840.10008.5.1.4.1.1.7");
    ASSERT_TRUE(info->findAndGetOFString(DCM_TransferSyntaxUID, text).good());
    EXPECT_EQ(std::string(text.c_str()), syntax);
    ASSERT_TRUE(info->findAndGetOFString(DCM_ImplementationVersionName, text).good());
    EXPECT_EQ(std::string(text.c_str()).rfind("OSTREL_", 0), 0u) << text.c_str();
    EXPECT_FALSE(info->tagExists(DCM_PrivateInformation));
    EXPECT_FALSE(info->tagExists(DCM_PrivateInformationCreatorUID));
    ASSERT_TRUE(file.getDataset()->findAndGetOFString(DCM_PatientName, text).good());
    EXPECT_EQ(std::string(text.c_str()), "Anonymized");
    const Uint8* pixels = nullptr;
    unsigned long count = 0;
    ASSERT_TRUE(file.getDataset()->findAndGetUint8Array(DCM_PixelData, pixels, &count).good());
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + count), (std::vector<uint8_t>{1, 2, 3, 4}));
  }
}

namespace {

// Elements of the meta group's group outside the meta group: one at the top level after the
// data set's first element, one inside the item of a sequence of defined length (as a writer that
// copied a meta group into an item leaves it), in every syntax. Both go from the copy, the item's
// and sequence's lengths follow, and DCMTK reads the item's other element where it is. A
// Referenced Patient Sequence written with an unknown VR (UN, defined length) is emptied rather
// than zeroed: a reader that knows the tag reads an empty sequence.
TEST_F(DicomExporterCopy, TheMetaGroupsElementsGoWhereverTheyStandAndUnknownSequencesEmpty) {
  SetTags({{0x0010, 0x0010}, {0x0008, 0x1120}});
  for (const char* syntax : {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"}) {
    SCOPED_TRACE(syntax);
    DicomBytes b;
    b.Preamble().Meta(syntax);
    b.Str(0x0008, 0x0060, "CS", "OT");
    b.Str(0x0002, 0x0102, "OB", "NAMEL^METAPRIVATE");  // read by the data set's syntax
    DicomBytes under;
    under.big = b.big;
    under.explicitVR = b.explicitVR;
    under.Str(0x0002, 0x0100, "UI", "1.2.3.66.7").Str(0x0008, 0x1150, "UI", "1.2.3.4");
    DicomBytes unknown;
    unknown.big = false;  // what a UN value holds is implicit little endian
    unknown.explicitVR = false;
    unknown.Str(0x0010, 0x0010, "PN", "NAMEB^UNSEQ");
    const auto inner = static_cast<uint32_t>(unknown.size());
    DicomBytes sequences;
    sequences.big = b.big;
    sequences.explicitVR = b.explicitVR;
    sequences.Header(0x0008, 0x1110, "SQ", static_cast<uint32_t>(under.size() + 8))
        .Item(static_cast<uint32_t>(under.size()))
        .Raw(under.bytes);
    b.Raw(sequences.bytes);
    DicomBytes item;
    item.big = false;
    item.explicitVR = false;
    item.Item(inner).Raw(unknown.bytes);
    // Implicit VR says no UN: there the dictionary makes it the sequence it is.
    b.Header(0x0008, 0x1120, "UN", static_cast<uint32_t>(item.size())).Raw(item.bytes);
    b.Str(0x0010, 0x0010, "PN", "NAMEP^PATIENT");
    b.US(0x0028, 0x0010, 2);
    const std::string out = dir_.file("out.dcm");
    ASSERT_EQ(Export(b.bytes, out), media::noErr);
    const std::vector<uint8_t> copy = ReadAll(out);
    for (const char* gone : {"METAPRIVATE", "1.2.3.66.7", "NAMEB", "NAMEP"})
      EXPECT_FALSE(Contains(copy, gone)) << gone;
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(out.c_str()).good());
    DcmDataset* ds = file.getDataset();
    for (unsigned long i = 0; i < ds->card(); ++i)
      EXPECT_NE(ds->getElement(i)->getGTag(), 0x0002) << ds->getElement(i)->getTag().toString();
    DcmItem* referenced = nullptr;
    ASSERT_TRUE(ds->findAndGetSequenceItem(DCM_ReferencedStudySequence, referenced, 0).good());
    EXPECT_EQ(referenced->card(), 1u);
    OFString uid;
    ASSERT_TRUE(referenced->findAndGetOFString(DCM_ReferencedSOPClassUID, uid).good());
    EXPECT_EQ(std::string(uid.c_str()), "1.2.3.4");
    if (b.explicitVR) {
      DcmElement* emptied = nullptr;
      ASSERT_TRUE(ds->findAndGetElement(DCM_ReferencedPatientSequence, emptied).good());
      EXPECT_EQ(emptied->getLength(), 0u);
    }
    Uint16 rows = 0;
    EXPECT_TRUE(ds->findAndGetUint16(DCM_Rows, rows).good());
    EXPECT_EQ(rows, 2);
  }
}

// A sequence of the meta group's group of undefined length cannot be cut from the copy where it
// ends: the copy is refused, and nothing is written.
TEST_F(DicomExporterCopy, AMetaGroupSequenceOfUndefinedLengthInTheDataSetIsRefused) {
  SetTags({{0x0010, 0x0010}});
  DicomBytes b;
  b.Preamble().Meta("1.2.840.10008.1.2.1");
  b.Str(0x0008, 0x0060, "CS", "OT");
  DicomBytes hidden;
  hidden.Str(0x0010, 0x0010, "PN", "NAMEQ^HIDDEN");
  b.Header(0x0002, 0x0104, "SQ", 0xFFFFFFFF)
      .Item(static_cast<uint32_t>(hidden.size()))
      .Raw(hidden.bytes)
      .SeqEnd();
  b.US(0x0028, 0x0010, 2);
  const std::string out = dir_.file("out.dcm");
  EXPECT_NE(Export(b.bytes, out), media::noErr);
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
