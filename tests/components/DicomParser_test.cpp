#include <gtest/gtest.h>
#include <liburing.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "app/zut_ErrorCodes.h"
#include "components/DicomInflatedSource.h"
#include "components/DicomReader.h"
#include "dicom_model/dk_Budgets.h"
#include "media/DataRef.h"
#include "media/Files.h"
#include "tests/components/parser_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/open_files.h"
#include "tests/support/padded_deflate.h"

namespace {

using namespace dicom;
using parsertest::DicomBytes;
using parsertest::Parser;

constexpr const char* kExplicitLE = "1.2.840.10008.1.2.1";
constexpr const char* kImplicitLE = "1.2.840.10008.1.2";
constexpr const char* kExplicitBE = "1.2.840.10008.1.2.2";

DicomBytes SmallImage(const char* ts) {
  DicomBytes d;
  d.Preamble().Meta(ts);
  d.Str(0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY\\AXIAL")
      .Str(0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.7")
      .Str(0x0008, 0x0020, "DA", "2020.01.31")
      .Str(0x0008, 0x0030, "TM", "12:34:56")
      .Str(0x0008, 0x0060, "CS", "OT")
      .Str(0x0010, 0x0010, "PN", "Doe^John ")
      .Str(0x0020, 0x000D, "UI", "1.2.3")
      .US(0x0028, 0x0002, 1)
      .Str(0x0028, 0x0004, "CS", "MONOCHROME2")
      .US(0x0028, 0x0010, 2)
      .US(0x0028, 0x0011, 2)
      .Str(0x0028, 0x0030, "DS", "0.5\\0.25\\9")
      .US(0x0028, 0x0100, 16)
      .US(0x0028, 0x0101, 12)
      .US(0x0028, 0x0103, 0)
      .Str(0x0028, 0x1050, "DS", "40\\400")
      .Str(0x0028, 0x1051, "DS", "80");
  d.Elem(0x7FE0, 0x0010, "OW", std::vector<uint8_t>(8, 7));
  d.Str(0x0009, 0x0010, "LO", "AFTER PIXELS");
  return d;
}

TEST(DicomParser, TextValuesFollowTheirRepresentation) {
  for (const char* ts : {kExplicitLE, kImplicitLE, kExplicitBE}) {
    SCOPED_TRACE(ts);
    Parser p;
    ASSERT_EQ(p.OpenBytes(SmallImage(ts).bytes), 0);
    EXPECT_EQ(p.Text(dicom::tag::StudyDate), "20200131");      // DA loses its dots
    EXPECT_EQ(p.Text(dicom::tag::StudyTime), "123456");        // TM loses its colons
    EXPECT_EQ(p.Text(dicom::tag::StudyInstanceUID), "1.2.3");  // UI loses its NUL pad
    EXPECT_EQ(p.Text(dicom::tag::PatientName), "Doe^John  ");  // spaces are kept
    EXPECT_EQ(p.Text(dicom::tag::ImageType, 3), "AXIAL");
    EXPECT_EQ(p.Text(dicom::tag::ImageType, 4), "<error -40002>");
    EXPECT_EQ(p.Text(dicom::tag::ImageType, 0), "ORIGINAL");  // value 0 is the first
    EXPECT_EQ(p.Text(dicom::tag::Rows), "2");
    EXPECT_EQ(p.Text(dicom::tag::WindowCenter, 2), "400");
  }
}

TEST(DicomParser, ValueCountsComeFromTheDictionaryOrTheText) {
  Parser p;
  ASSERT_EQ(p.OpenBytes(SmallImage(kExplicitLE).bytes), 0);
  EXPECT_EQ(p.Info(p.Find(dicom::tag::PixelSpacing)).valueCount,
            2u);  // VM 2 although three are written
  EXPECT_EQ(p.Info(p.Find(dicom::tag::WindowCenter)).valueCount, 2u);
  const DicomElementInfo rows = p.Info(p.Find(dicom::tag::Rows));
  EXPECT_EQ(rows.valueCount, 1u);
  EXPECT_EQ(rows.valueLength, 2u);
  EXPECT_EQ(media::FourCCToString(rows.vrCode), "VRUS");
}

TEST(DicomParser, TypedValues) {
  for (const char* ts : {kExplicitLE, kExplicitBE}) {
    SCOPED_TRACE(ts);
    Parser p;
    ASSERT_EQ(p.OpenBytes(SmallImage(ts).bytes), 0);
    DicomValue v;
    ASSERT_EQ(DicomParserGetElementValue(p.ci(), p.Find(dicom::tag::WindowWidth), 1, &v), 0);
    EXPECT_EQ(v.kind, kValueFloat32);
    EXPECT_FLOAT_EQ(v.value.fl, 80.0f);
    ASSERT_EQ(DicomParserGetElementValue(p.ci(), p.Find(dicom::tag::WindowCenter), 2, &v), 0);
    EXPECT_FLOAT_EQ(v.value.fl, 400.0f);
    ASSERT_EQ(DicomParserGetElementValue(p.ci(), p.Find(dicom::tag::Columns), 1, &v), 0);
    EXPECT_EQ(v.kind, kValueUS);
    EXPECT_EQ(v.value.us, 2);
    EXPECT_EQ(DicomParserGetElementValue(p.ci(), p.Find(dicom::tag::PatientName), 1, &v),
              kNotForSequence);
    EXPECT_EQ(v.kind, kValueNoKind);
    EXPECT_EQ(DicomParserGetElementValue(p.ci(), p.Find(dicom::tag::Columns), 1, nullptr),
              kNoResultRecord);
    ASSERT_EQ(DicomParserGetElementValue(p.ci(), p.Find(dicom::tag::PixelData), 1, &v), 0);
    EXPECT_EQ(v.kind, kValueWordData);
    ASSERT_EQ(media::GetHandleSize(v.value.data), 8);
    EXPECT_EQ((*v.value.data)[0], 7);
    media::DisposeHandle(v.value.data);
  }
}

TEST(DicomParser, FloatsAttributeTagsAndBytesInBothByteOrders) {
  for (const char* ts : {kExplicitLE, kExplicitBE}) {
    SCOPED_TRACE(ts);
    DicomBytes d;
    d.Preamble().Meta(ts);
    d.Str(0x0008, 0x0005, "CS", "ISO_IR 100");
    d.Header(0x0018, 0x6011, "SQ", 0xFFFFFFFF).Item().FL(0x0018, 0x602C, 1.5f).ItemEnd().SeqEnd();
    d.Header(0x0020, 0x5000, "AT", 8);
    d.U16(0x0028), d.U16(0x0010), d.U16(0x0028), d.U16(0x0011);
    d.FL(0x0028, 0x0A04, 1.5f);
    d.US(0x0028, 0x0010, 0x0102);
    Parser p;
    ASSERT_EQ(p.OpenBytes(d.bytes), 0);
    DicomElementRef at = p.Find(dicom::tag::RETIRED_OriginalImageIdentification);
    EXPECT_EQ(p.Info(at).valueCount, 2u);
    EXPECT_EQ(p.Text(at, 1), "Group: 0x0028, Element: 0x0010");
    EXPECT_EQ(p.Text(at, 2), "Group: 0x0028, Element: 0x0011");
    DicomValue v;
    ASSERT_EQ(DicomParserGetElementValue(p.ci(), at, 2, &v), 0);
    EXPECT_EQ(v.kind, kValueAttributeTag);
    EXPECT_EQ(v.value.tag.group, 0x0028);
    EXPECT_EQ(v.value.tag.element, 0x0011);
    ASSERT_EQ(DicomParserGetElementValue(
                  p.ci(), p.Find(dicom::tag::PixelSpacingCalibrationDescription), 1, &v),
              0);
    EXPECT_EQ(v.kind, kValueFloat32);
    EXPECT_EQ(v.value.fl, 1.5f);
    EXPECT_EQ(p.Text(dicom::tag::PixelSpacingCalibrationDescription), "1.500000");
    // Nested FL inside an undefined-length sequence.
    const auto items = p.List(p.Find(dicom::tag::SequenceOfUltrasoundRegions));
    ASSERT_EQ(items.size(), 1u);
    DicomElementRef fl = p.Find(dicom::tag::PhysicalDeltaX, items[0]);
    ASSERT_NE(fl, nullptr);
    ASSERT_EQ(DicomParserGetElementValue(p.ci(), fl, 1, &v), 0);
    EXPECT_EQ(v.value.fl, 1.5f);
    uint16_t rows = 0;
    EXPECT_EQ(DicomParserGetElementBytes(p.ci(), p.Find(dicom::tag::Rows), 2, &rows), 0);
    EXPECT_EQ(rows, 0x0102);  // host order
    EXPECT_EQ(p.FileInfo('S_EN'), std::string(ts) == kExplicitBE ? 1 : 0);
    EXPECT_EQ(p.FileInfo('S_VR'), 1);
  }
}

TEST(DicomParser, ElementsAfterPixelDataAreRead) {
  Parser p;
  ASSERT_EQ(p.OpenBytes(SmallImage(kExplicitLE).bytes), 0);
  EXPECT_EQ(p.Text(0x0009, 0x0010), "AFTER PIXELS");
  const auto top = p.List(nullptr);
  EXPECT_EQ(top.size(), 4u + 17u + 1u + 1u);  // meta, data set, pixel data, the element after
}

TEST(DicomParser, NestedSequencesOfDefinedAndUndefinedLength) {
  DicomBytes inner;
  inner.Str(0x0008, 0x0100, "SH", "CODE");
  DicomBytes d;
  d.Preamble().Meta(kExplicitLE);
  d.Str(0x0008, 0x0005, "CS", "ISO_IR 100");
  // Defined-length sequence holding one defined-length item with a nested undefined sequence.
  DicomBytes item;
  item.Str(0x0008, 0x0104, "LO", "MEANING");
  item.Header(0x0040, 0xA168, "SQ", 0xFFFFFFFF)
      .Item(static_cast<uint32_t>(inner.size()))
      .Raw(inner.bytes)
      .SeqEnd();
  DicomBytes seq;
  seq.Item(static_cast<uint32_t>(item.size())).Raw(item.bytes);
  d.Header(0x0008, 0x1032, "SQ", static_cast<uint32_t>(seq.size())).Raw(seq.bytes);
  d.Str(0x0010, 0x0010, "PN", "X^Y");
  Parser p;
  ASSERT_EQ(p.OpenBytes(d.bytes), 0);
  EXPECT_EQ(p.Text(dicom::tag::PatientName), "X^Y ");
  DicomElementRef sq = p.Find(dicom::tag::ProcedureCodeSequence);
  const auto items = p.List(sq);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(p.Text(p.Find(dicom::tag::CodeMeaning, items[0])), "MEANING ");
  DicomElementRef nested = p.Find(dicom::tag::ConceptCodeSequence, items[0]);
  const auto nestedItems = p.List(nested);  // the trailing delimiter is not listed
  ASSERT_EQ(nestedItems.size(), 1u);
  EXPECT_EQ(p.Text(p.Find(dicom::tag::CodeValue, nestedItems[0])), "CODE");
  media::OSErr err = 0;
  p.List(p.Find(dicom::tag::PatientName), &err);
  EXPECT_EQ(err, kNotASequence);
  EXPECT_EQ(p.Text(sq), "<error -40005>");
  const DicomElementInfo info = p.Info(items[0]);
  EXPECT_EQ(media::FourCCToString(info.vrCode), "VRS1");
  ASSERT_EQ(DicomParserSetOptions(p.ci(), kOptionItemsAsPlainVR), 0);
  EXPECT_EQ(media::FourCCToString(p.Info(items[0]).vrCode), "VR  ");
}

TEST(DicomParser, ByteOrderAndEncodingOfBareDataSets) {
  DicomBytes implicitLE;
  implicitLE.explicitVR = false;
  implicitLE.Str(0x0008, 0x0005, "CS", "ISO_IR 100")
      .Str(0x0008, 0x0060, "CS", "MR")
      .Str(0x0010, 0x0010, "PN", "A^B");
  Parser p;
  ASSERT_EQ(p.OpenBytes(implicitLE.bytes), 0);
  EXPECT_EQ(p.FileInfo('S_EN'), 0);
  EXPECT_EQ(p.FileInfo('S_VR'), 0);
  EXPECT_EQ(p.Text(dicom::tag::PatientName), "A^B ");
  EXPECT_EQ(p.FileInfo('S_TS'), 0);  // implicit little endian without meta

  DicomBytes group10;
  group10.explicitVR = false;
  group10.Str(0x0010, 0x0010, "PN", "A^B");
  Parser q;
  ASSERT_EQ(q.OpenBytes(group10.bytes), 0);
  media::OSErr err = 0;
  q.List(nullptr, &err);
  EXPECT_EQ(err, media::codecBadDataErr);

  DicomBytes bigBare;
  bigBare.big = true;
  bigBare.Str(0x0008, 0x0005, "CS", "ISO_IR 100").Str(0x0010, 0x0010, "PN", "BIG");
  Parser r;
  ASSERT_EQ(r.OpenBytes(bigBare.bytes), 0);
  EXPECT_EQ(r.FileInfo('S_EN'), 1);
  EXPECT_EQ(r.Text(dicom::tag::PatientName), "BIG ");
}

TEST(DicomParser, MalformedHeadersAreRefused) {
  {  // Explicit UT of undefined length.
    DicomBytes d;
    d.Preamble().Meta(kExplicitLE);
    d.Str(0x0008, 0x0005, "CS", "ISO_IR 100").Header(0x0008, 0x0119, "UT", 0xFFFFFFFF);
    d.bytes.insert(d.bytes.end(), 16, 'x');
    Parser p;
    ASSERT_EQ(p.OpenBytes(d.bytes), 0);
    media::OSErr err = 0;
    p.List(nullptr, &err);
    EXPECT_EQ(err, media::codecBadDataErr);
  }
  {  // A VR that is no VR.
    DicomBytes d;
    d.Preamble().Meta(kExplicitLE);
    d.Str(0x0008, 0x0005, "CS", "ISO_IR 100").Str(0x0008, 0x0060, "Q!", "MR");
    Parser p;
    ASSERT_EQ(p.OpenBytes(d.bytes), 0);
    media::OSErr err = 0;
    p.List(nullptr, &err);
    EXPECT_EQ(err, media::codecBadDataErr);
  }
  {  // A length beyond the data.
    DicomBytes d;
    d.Preamble().Meta(kExplicitLE);
    d.Str(0x0008, 0x0005, "CS", "ISO_IR 100").Header(0x0008, 0x0060, "OB", 100000);
    Parser p;
    ASSERT_EQ(p.OpenBytes(d.bytes), 0);
    media::OSErr err = 0;
    p.List(nullptr, &err);
    EXPECT_EQ(err, media::codecBadDataErr);
  }
  {  // An item delimitation with a length reads as length 0.
    DicomBytes d;
    d.Preamble().Meta(kExplicitLE);
    d.Str(0x0008, 0x0005, "CS", "ISO_IR 100");
    d.Header(0x0008, 0x1140, "SQ", 0xFFFFFFFF)
        .Item()
        .Str(0x0008, 0x1150, "UI", "1.2")
        .Header(0xFFFE, 0xE00D, "", 4)
        .SeqEnd();
    d.Str(0x0010, 0x0010, "PN", "AFTER");
    Parser p;
    ASSERT_EQ(p.OpenBytes(d.bytes), 0);
    const auto items = p.List(p.Find(dicom::tag::ReferencedImageSequence));
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(p.Text(p.Find(dicom::tag::ReferencedSOPClassUID, items[0])), "1.2");
    EXPECT_EQ(p.Text(dicom::tag::PatientName), "AFTER ");
  }
}

// Nesting deeper than the parser reads is refused as such (its own code), never a stack overflow.
TEST(DicomParser, DeeplyNestedSequencesEndWithAnErrorNotAStackOverflow) {
  DicomBytes d;
  d.Preamble().Meta(kExplicitLE);
  d.Str(0x0008, 0x0005, "CS", "ISO_IR 100");
  for (int i = 0; i < 5000; ++i) d.Header(0x0008, 0x1140, "SQ", 0xFFFFFFFF).Item();
  Parser p;
  ASSERT_EQ(p.OpenBytes(d.bytes), 0);
  media::OSErr err = 0;
  p.List(nullptr, &err);
  EXPECT_EQ(err, kNestedTooDeepErr);
}

TEST(DicomParser, EveryTruncationOfAFileIsHandled) {
  const std::vector<uint8_t> full = SmallImage(kExplicitLE).bytes;
  for (size_t n = 0; n <= full.size(); ++n) {
    Parser p;
    ASSERT_EQ(p.OpenBytes(std::vector<uint8_t>(full.begin(), full.begin() + static_cast<long>(n))),
              0);
    media::OSErr err = 0;
    const auto top = p.List(nullptr, &err);
    for (DicomElementRef r : top) {
      media::Handle h = nullptr;
      (void)DicomParserGetElementText(p.ci(), r, 1, &h);
      media::DisposeHandle(h);
      p.Info(r);
    }
    p.FrameTable();
  }
}

TEST(DicomParser, ProbeDecidesWhatIsDicom) {
  Parser p;
  auto probe = [&](const std::vector<uint8_t>& bytes) {
    media::Handle ref = nullptr;
    (void)media::NewPointerDataRef(bytes.data(), static_cast<int64_t>(bytes.size()), &ref);
    uint8_t isDicom = 7;
    EXPECT_EQ(DicomParserIsDicomDataRef(p.ci(), ref, kPointerDataRef, 0, &isDicom), 0);
    EXPECT_EQ(DicomParserIsDicomDataRef(p.ci(), ref, kPointerDataRef, 1, &isDicom),
              media::paramErr);
    media::DisposeHandle(ref);
    return isDicom;
  };
  // "DICM" at 128 is enough, whatever follows.
  std::vector<uint8_t> magic(200, 0xAB);
  std::memcpy(magic.data() + 128, "DICM", 4);
  EXPECT_EQ(probe(magic), 1);
  EXPECT_EQ(probe(SmallImage(kImplicitLE).bytes), 1);
  DicomBytes bare;
  bare.explicitVR = false;
  bare.Str(0x0008, 0x0005, "CS", "ISO_IR 100")
      .Str(0x0008, 0x0060, "CS", "MR")
      .Str(0x0010, 0x0010, "PN", "A")
      .Str(0x0010, 0x0020, "LO", "1")
      .Str(0x0020, 0x000D, "UI", "1.2");
  EXPECT_EQ(probe(bare.bytes), 1);
  // Text of more than 1,024 bytes is not DICOM.
  std::vector<uint8_t> text(4000, 'a');
  EXPECT_EQ(probe(text), 0);
  // Private elements only, beyond 1,024 bytes.
  DicomBytes priv;
  priv.explicitVR = false;
  priv.Str(0x0008, 0x0005, "CS", "ISO_IR 100");
  for (int i = 0; i < 100; ++i)
    priv.Str(0x0009, static_cast<uint16_t>(0x1000 + i), "LO", "0123456789");
  EXPECT_EQ(probe(priv.bytes), 0);
  EXPECT_EQ(probe({}), 0);
}

TEST(DicomParser, TransferSyntaxIndexAndFileInfo) {
  DicomBytes d;
  d.Preamble().Meta("1.2.840.10008.1.2.4.91");
  d.Str(0x0008, 0x0005, "CS", "ISO_IR 100");
  Parser p;
  ASSERT_EQ(p.OpenBytes(d.bytes), 0);
  EXPECT_EQ(p.FileInfo('S_TS'), 25);
  media::OSErr err = 0;
  p.FileInfo('XXXX', &err);
  EXPECT_EQ(err, media::paramErr);
  Parser q;
  ASSERT_EQ(q.OpenBytes(SmallImage(kExplicitLE).bytes), 0);
  EXPECT_EQ(q.FileInfo('S_PR'), 0);
  EXPECT_EQ(q.FileInfo('S_TS'), 1);
  EXPECT_EQ(q.FileInfo('S_PD'), 0);
  q.List(nullptr);
  EXPECT_EQ(q.FileInfo('S_OT'), 2);

  EXPECT_EQ(TransferSyntaxIndex("1.2.840.10008.1.2.4.91"), 25);
  EXPECT_EQ(TransferSyntaxIndex(std::string("1.2.840.10008.1.2.4.91\0", 23)), 25);
  EXPECT_EQ(TransferSyntaxIndex("1.2.840.10008.1.2.4.66"), 20);
  EXPECT_EQ(TransferSyntaxIndex("1.2.840.10008.1.2.5"), 28);
  EXPECT_EQ(TransferSyntaxIndex("1.2.840.10008.1.2.4.201"), static_cast<int32_t>('UNKN'));
}

TEST(DicomParser, ReferencesAreCheckedAndDieWithTheirParse) {
  Parser p;
  ASSERT_EQ(p.OpenBytes(SmallImage(kExplicitLE).bytes), 0);
  DicomElementRef rows = p.Find(dicom::tag::Rows);
  ASSERT_NE(rows, nullptr);
  DicomTag tag{};
  EXPECT_EQ(DicomParserGetElementTag(p.ci(), rows, &tag), 0);
  EXPECT_EQ(tag.group, 0x0028);
  EXPECT_EQ(tag.element, 0x0010);
  const auto madeUp = reinterpret_cast<DicomElementRef>(uintptr_t{0x1234});
  EXPECT_EQ(DicomParserGetElementTag(p.ci(), madeUp, &tag), kBadElement);
  EXPECT_EQ(p.Text(madeUp), "<error -40001>");
  // Another instance does not accept it.
  Parser other;
  ASSERT_EQ(other.OpenBytes(SmallImage(kExplicitLE).bytes), 0);
  other.List(nullptr);
  EXPECT_EQ(DicomParserGetElementTag(other.ci(), rows, &tag), kBadElement);
  // A new parse drops the old references.
  DicomParseResult result{};
  ASSERT_EQ(DicomParserParse(p.ci(), &result, kModeFull, 0), 0);
  EXPECT_EQ(DicomParserGetElementTag(p.ci(), rows, &tag), kBadElement);
  EXPECT_NE(result.firstElement, nullptr);
  ASSERT_EQ(p.OpenBytes(SmallImage(kExplicitLE).bytes), 0);
  EXPECT_EQ(p.Text(rows), "<error -40001>");
}

// The bytes as the deflated transfer syntax holds them (raw deflate, no zlib header); empty
// when zlib fails.
std::vector<uint8_t> RawDeflate(const std::vector<uint8_t>& in) {
  std::vector<uint8_t> packed(compressBound(uLong(in.size())) + 64);
  z_stream zs{};
  if (deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = packed.data();
  zs.avail_out = static_cast<uInt>(packed.size());
  const bool ended = deflate(&zs, Z_FINISH) == Z_STREAM_END;
  packed.resize(zs.total_out);
  deflateEnd(&zs);
  if (!ended) packed.clear();
  return packed;
}

// One instance opened on source after source answers each as a new instance does: nothing of an
// earlier file (its elements, inflated data set, frames, values or a failed open) shows through.
struct Source {
  const char* name;
  std::vector<uint8_t> bytes;
};

// Sources of every kind a parser meets, each unlike the one before: a deflated data set, JPEG
// frames of two fragments each, big endian, bytes that are no DICOM, little endian, and the
// JPEG frames again.
std::vector<Source> SourcesOfEveryKind() {
  DicomBytes deflated;
  {
    DicomBytes body;
    body.Str(0x0008, 0x0060, "CS", "MR").Str(0x0010, 0x0010, "PN", "PACKED^NAME");
    std::vector<uint8_t> packed = RawDeflate(body.bytes);
    EXPECT_FALSE(packed.empty());
    deflated.Preamble().Meta("1.2.840.10008.1.2.1.99").Raw(packed);
  }
  DicomBytes jpeg;
  jpeg.Preamble().Meta("1.2.840.10008.1.2.4.50");
  jpeg.Str(0x0008, 0x0060, "CS", "XA").US(0x0028, 0x0010, 8).US(0x0028, 0x0011, 8);
  jpeg.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(0);
  for (int frame = 0; frame < 3; ++frame) {
    std::vector<uint8_t> value(1500, static_cast<uint8_t>(frame));
    value[0] = 0xFF, value[1] = 0xD8;
    jpeg.Item(static_cast<uint32_t>(value.size())).Raw(value);
    jpeg.Item(4).Raw({0xFF, 0xD9, 0, 0});
  }
  jpeg.SeqEnd();
  return {
      {"deflated", deflated.bytes},
      {"jpeg", jpeg.bytes},
      {"big endian", SmallImage(kExplicitBE).bytes},
      {"not DICOM", std::vector<uint8_t>(300, 0x41)},
      {"little endian", SmallImage(kExplicitLE).bytes},
      {"jpeg again", jpeg.bytes},
  };
}

// What a parser tells of a source, in one text.
std::string Describe(Parser& p) {
  std::string out = std::to_string(p.FileInfo('S_TS')) + "|" + p.Text(dicom::tag::Modality) + "|" +
                    p.Text(dicom::tag::PatientName) + "|" + p.Text(dicom::tag::Rows) + "|";
  uint32_t frames = 0;
  out += std::to_string(DicomParserGetFrameCount(p.ci(), 0, &frames)) + ":" +
         std::to_string(frames) + "|";
  for (const auto& f : p.FrameTable())
    out += std::to_string(f.position) + "+" + std::to_string(f.size) + "/" +
           std::to_string(f.fragments) + ",";
  out += "|" + std::to_string(p.List(nullptr).size());
  return out;
}

TEST(DicomParser, OneInstanceReadsSourceAfterSourceAsNewOnes) {
  const std::vector<Source> sources = SourcesOfEveryKind();
  Parser reused;
  DicomElementRef earlier = nullptr;
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    ASSERT_EQ(reused.OpenBytes(source.bytes), 0);
    if (earlier != nullptr) {
      EXPECT_EQ(reused.Text(earlier), "<error -40001>");
    }
    Parser fresh;
    ASSERT_EQ(fresh.OpenBytes(source.bytes), 0);
    EXPECT_EQ(Describe(reused), Describe(fresh));
    earlier = reused.Find(dicom::tag::Modality);
  }
  // Hand-checked answers for the last one: three frames of two fragments each.
  const auto table = reused.FrameTable();
  ASSERT_EQ(table.size(), 3u);
  EXPECT_EQ(table[2].fragments, 2u);
  EXPECT_EQ(table[2].size, 1500u + 8u + 4u);
  EXPECT_EQ(reused.Text(dicom::tag::Modality), "XA");
}

// Instances opened one after another on a thread take over the working memory of the last one
// closed: each reads its source, from memory or from a file, as one opened beside it with
// memory of its own does, whatever the one before it read.
TEST(DicomParser, InstancesOpenedAfterOneClosedReadAsNewOnes) {
  testdata::TempDir dir;
  int n = 0;
  for (const Source& source : SourcesOfEveryKind()) {
    SCOPED_TRACE(source.name);
    const std::string path = dir.file("source" + std::to_string(n++) + ".dcm");
    {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(source.bytes.data()),
                std::streamsize(source.bytes.size()));
    }
    for (const bool file : {false, true}) {
      SCOPED_TRACE(file ? "file" : "memory");
      // The first takes what the instance closed last left; the second, opened while the first
      // is open, starts with nothing. The second closes first, so the next round's first takes
      // what it read.
      Parser after;
      ASSERT_EQ(file ? after.OpenFile(path) : after.OpenBytes(source.bytes), 0);
      Parser beside;
      ASSERT_EQ(file ? beside.OpenFile(path) : beside.OpenBytes(source.bytes), 0);
      EXPECT_EQ(Describe(after), Describe(beside));
    }
  }
}

// A folder's load opens file after file: once each parser is closed, no file of it stays open.
TEST(DicomParser, ClosedInstancesLeaveNoFileOpen) {
  testdata::TempDir dir;
  std::vector<std::string> paths;
  for (const Source& source : SourcesOfEveryKind()) {
    paths.push_back(dir.file("file" + std::to_string(paths.size()) + ".dcm"));
    std::ofstream out(paths.back(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(source.bytes.data()),
              std::streamsize(source.bytes.size()));
  }
  // The first round makes what the thread keeps for reading (its ring) before the count.
  size_t before = 0;
  for (int round = 0; round < 3; ++round) {
    if (round == 1) before = testdata::OpenFileCount();
    for (const std::string& path : paths) {
      Parser p;
      ASSERT_EQ(p.OpenFile(path), 0);
      (void)Describe(p);  // every read a load makes, the frames laid out included
    }
  }
  EXPECT_EQ(testdata::OpenFileCount(), before);
}

// Frames an offset table places, one fragment each, far enough apart that their headers lie
// beyond the first read; with `after`, an element follows the pixel data.
std::vector<uint8_t> FramesOfOneFragment(int count, bool after) {
  constexpr uint32_t kFrame = 20000;
  DicomBytes b;
  b.Preamble().Meta("1.2.840.10008.1.2.5");
  b.Str(0x0008, 0x0060, "CS", "US").US(0x0028, 0x0010, 100).US(0x0028, 0x0011, 200);
  b.Str(0x0028, 0x0008, "IS", std::to_string(count));
  b.Header(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).Item(4 * static_cast<uint32_t>(count));
  for (int k = 0; k < count; ++k) b.U32(static_cast<uint32_t>(k) * (8 + kFrame));
  for (int k = 0; k < count; ++k)
    b.Item(kFrame).Raw(std::vector<uint8_t>(kFrame, static_cast<uint8_t>(k + 1)));
  b.SeqEnd();
  if (after) b.Str(0x0009, 0x0010, "LO", "AFTER THE PIXELS");
  return b.bytes;
}

// A header-only parse gives its file back with the reads of the last frames' headers, and opens
// it again for whatever it reads later (a trailing element, a new parse): it answers as a parse
// of the same bytes in memory does, and nothing stays open once it is closed.
TEST(DicomParser, FileGivenBackAfterTheFramesOpensAgainForLaterReads) {
  const bool ringsWork = [] {
    io_uring ring{};
    if (io_uring_queue_init(2, &ring, 0) != 0) return false;
    io_uring_queue_exit(&ring);
    return true;
  }();
  for (bool after : {false, true}) {
    SCOPED_TRACE(after ? "an element after the frames" : "the frames last");
    const std::vector<uint8_t> bytes = FramesOfOneFragment(7, after);
    testdata::TempDir dir;
    const std::string path = dir.file("frames.dcm");
    {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    Parser inMemory;
    ASSERT_EQ(inMemory.OpenBytes(bytes), 0);
    const std::string expected = Describe(inMemory);
    size_t frames = 0;
    for (size_t at = expected.find("+20000/1,"); at != std::string::npos;
         at = expected.find("+20000/1,", at + 1))
      ++frames;
    EXPECT_EQ(frames, 7u) << expected;
    size_t before = 0;
    for (int round = 0; round < 2; ++round) {  // the first makes the thread's ring
      if (round == 1) before = testdata::OpenFileCount();
      Parser p;
      ASSERT_EQ(p.OpenFile(path), 0);
      EXPECT_EQ(Describe(p), expected);
      // Given back with the frames' reads, and open again when the walk read on after them.
      if (round == 1 && ringsWork) EXPECT_EQ(testdata::OpenFileCount(), before + (after ? 1 : 0));
      DicomParseResult result{};
      ASSERT_EQ(DicomParserParse(p.ci(), &result, kModeFull, 0), 0);
      DicomParseResult memoryResult{};
      ASSERT_EQ(DicomParserParse(inMemory.ci(), &memoryResult, kModeFull, 0), 0);
      EXPECT_EQ(Describe(p), Describe(inMemory));
      EXPECT_EQ(p.Text(dicom::tag::Modality), "US");
    }
    EXPECT_EQ(testdata::OpenFileCount(), before);
  }
}

TEST(DicomParser, RequestArgumentChecks) {
  Parser p;
  media::Handle h = nullptr;
  DicomTag tag{0x0010, 0x0010};
  DicomElementRef ref = nullptr;
  EXPECT_EQ(DicomParserOpen(p.ci(), nullptr, kPointerDataRef), media::dataNoDataRef);
  int dummy = 0;
  EXPECT_EQ(DicomParserOpen(p.ci(), &dummy, 0), kNoDataRefType);
  EXPECT_EQ(DicomParserFindElement(p.ci(), nullptr, &tag, &ref), media::dataNoDataRef);
  void* dataRef = &dummy;
  media::FourCC type = 1;
  EXPECT_EQ(DicomParserGetDataRef(p.ci(), &dataRef, &type), media::dataNoDataRef);
  EXPECT_EQ(type, 0u);
  ASSERT_EQ(p.OpenBytes(SmallImage(kExplicitLE).bytes), 0);
  EXPECT_EQ(DicomParserGetDataRef(p.ci(), &dataRef, &type), 0);
  EXPECT_EQ(type, kPointerDataRef);
  EXPECT_EQ(DicomParserFindElement(p.ci(), nullptr, nullptr, &ref), media::paramErr);
  EXPECT_EQ(DicomParserGetElementBytes(p.ci(), p.Find(dicom::tag::Rows), 2, nullptr),
            media::paramErr);
  h = media::NewHandle(4);
  EXPECT_EQ(DicomParserGetFrameTable(p.ci(), &h), kOutputNotNull);
  media::DisposeHandle(h);
  uint32_t options = 9;
  EXPECT_EQ(DicomParserGetOptions(p.ci(), &options), 0);
  EXPECT_EQ(options, 0u);
  int32_t option2 = 0;
  EXPECT_EQ(DicomParserGetOption2(p.ci(), &option2), 0);
  EXPECT_EQ(option2, 1);
  EXPECT_EQ(DicomParserSetOption2(p.ci(), 0), 0);
  EXPECT_EQ(DicomParserGetOption2(p.ci(), &option2), 0);
  EXPECT_EQ(option2, 0);
  DicomTagInfo info{};
  EXPECT_EQ(DicomParserGetTagInfo(p.ci(), &tag, &info), 0);
  EXPECT_STREQ(info.name, "Patient's Name");
  uint32_t position = 0;
  EXPECT_EQ(DicomParserGetElementOffset(p.ci(), p.Find(dicom::tag::FileMetaInformationGroupLength),
                                        &position),
            0);
  EXPECT_EQ(position, 132u);
  char bytes[4] = {};
  EXPECT_EQ(DicomParserReadSource(p.ci(), bytes, 128, 4), 0);
  EXPECT_EQ(std::string(bytes, 4), "DICM");
  EXPECT_EQ(DicomParserReadSource(p.ci(), bytes, 0xFFFFFFF0u, 4), media::eofErr);
  // Request numbers without an entry.
  EXPECT_EQ(media::CallComponentFunction(p.ci(), 0x100), media::badComponentSelector);
  EXPECT_EQ(media::CallComponentFunction(p.ci(), 0x2FF), media::badComponentSelector);
  EXPECT_EQ(media::GetComponentVersion(p.ci()), 0x00030002);
  EXPECT_TRUE(media::ComponentFunctionImplemented(p.ci(), kParserReadSourceSelect));
  EXPECT_TRUE(media::ComponentFunctionImplemented(p.ci(), -2));
  EXPECT_FALSE(media::ComponentFunctionImplemented(p.ci(), 0x100));
  EXPECT_FALSE(media::ComponentFunctionImplemented(p.ci(), -6));
}

// The object model's calls reach the parser's methods without the request block; a request by
// number reaches the same methods through the entry routine and its unpacking.
TEST(DicomParser, TypedCallsAndRequestsByNumberGiveTheSameAnswers) {
  Parser p;
  ASSERT_EQ(p.OpenBytes(SmallImage(kExplicitLE).bytes), 0);
  ASSERT_NE(media::GetComponentInstanceInterface<DicomParserRequests>(p.ci()), nullptr);
  const DicomElementRef name = p.Find(dicom::tag::PatientName);
  ASSERT_NE(name, nullptr);
  media::Handle typed = nullptr;
  media::Handle numbered = nullptr;
  ASSERT_EQ(DicomParserGetElementText(p.ci(), name, 1, &typed), 0);
  ASSERT_EQ(media::CallComponentFunction(p.ci(), kParserGetElementTextSelect, name, int32_t{1},
                                         &numbered),
            0);
  EXPECT_EQ(std::string(*typed, static_cast<size_t>(media::GetHandleSize(typed))),
            std::string(*numbered, static_cast<size_t>(media::GetHandleSize(numbered))));
  media::DisposeHandle(typed);
  media::DisposeHandle(numbered);
  // Value 2 of a one-valued element, either way.
  media::Handle none = nullptr;
  EXPECT_EQ(
      DicomParserGetElementText(p.ci(), name, 2, &none),
      media::CallComponentFunction(p.ci(), kParserGetElementTextSelect, name, int32_t{2}, &none));
  EXPECT_EQ(none, nullptr);
  // A block shorter than the request's row never reaches the method.
  const intptr_t one[1] = {0};
  EXPECT_EQ(media::CallComponent(p.ci(), kParserGetElementTextSelect, one), media::paramErr);
}

TEST(DicomParser, LocateLoadsOnceAndBytesFromTheSource) {
  Parser p;
  ASSERT_EQ(p.OpenBytes(SmallImage(kExplicitLE).bytes), 0);
  DicomTag tag{0x0028, 0x0011};
  DicomElementRef a = nullptr, b = nullptr;
  ASSERT_EQ(DicomParserLocateElement(p.ci(), nullptr, &tag, &a), 0);
  ASSERT_EQ(DicomParserLocateElement(p.ci(), nullptr, &tag, &b), 0);
  EXPECT_EQ(a, b);
  tag = {0x0028, 0x0012};
  EXPECT_EQ(DicomParserLocateElement(p.ci(), nullptr, &tag, &b), kElementNotFound);
  ASSERT_EQ(DicomParserSetOptions(p.ci(), kOptionBytesFromSource), 0);
  uint8_t px[16] = {};
  EXPECT_EQ(DicomParserGetElementBytes(p.ci(), p.Find(dicom::tag::PixelData), 16, px), 0);
  EXPECT_EQ(px[7], 7);
  EXPECT_EQ(px[8], 0);  // only the value's 8 bytes
}

TEST(DicomParser, ParseModesKeepWhatTheyShould) {
  DicomBytes d;
  d.Preamble().Meta(kExplicitLE);
  d.UL(0x0008, 0x0000, 0);  // patched below
  const size_t g8 = d.size();
  d.Str(0x0008, 0x0060, "CS", "MR").Str(0x0008, 0x0020, "DA", "20200101");
  // The group length of group 0008 is not used (exempt); a private group with a confirmed group
  // length is skipped whole in the filtered mode.
  DicomBytes priv;
  priv.Str(0x0009, 0x0010, "LO", "VENDOR").Str(0x0009, 0x1001, "LO", "SECRET");
  d.UL(0x0009, 0x0000, static_cast<uint32_t>(priv.size())).Raw(priv.bytes);
  d.UL(0x0010, 0x0000, 10).Str(0x0010, 0x0010, "PN", "A^B");
  (void)g8;
  auto count = [&](int32_t mode, std::vector<uint32_t>* tags) {
    Parser p;
    EXPECT_EQ(p.OpenBytes(d.bytes), 0);
    DicomParseResult result{};
    EXPECT_EQ(DicomParserParse(p.ci(), &result, mode, 0), 0);
    for (DicomElementRef r : p.List(nullptr)) {
      DicomTag t{};
      (void)DicomParserGetElementTag(p.ci(), r, &t);
      tags->push_back((uint32_t{t.group} << 16) | t.element);
    }
  };
  std::vector<uint32_t> full, filtered;
  count(kModeFull, &full);
  count(kModeFiltered, &filtered);
  EXPECT_EQ(full.size(), 4u + 3u + 3u + 2u);
  // Filtered: meta 0002 elements, 0008,0060 (a quick tag), 0010,0010; the exempt group lengths.
  EXPECT_EQ(std::count(filtered.begin(), filtered.end(), 0x00091001u), 0);
  EXPECT_EQ(std::count(filtered.begin(), filtered.end(), 0x00090000u), 0);
  EXPECT_EQ(std::count(filtered.begin(), filtered.end(), 0x00080060u), 1);
  EXPECT_EQ(std::count(filtered.begin(), filtered.end(), 0x00080020u), 0);
  EXPECT_EQ(std::count(filtered.begin(), filtered.end(), 0x00100010u), 1);
  EXPECT_TRUE(IsQuickParseTag(0x7FE0, 0x0010));
  EXPECT_FALSE(IsQuickParseTag(0x0008, 0x0020));
}

// Small and large (inflated in many steps) data sets; a stream cut short is read without
// harm as far as it goes.
TEST(DicomParser, DeflatedDataSetsAreInflated) {
  struct Case {
    const char* what;
    size_t longTextBytes;
    bool cut;
  } cases[] = {
      {"small", 0, false},
      {"larger than one inflation step", 700000, false},
      {"cut after the name", 700000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DicomBytes body;
    body.Str(0x0008, 0x0005, "CS", "ISO_IR 100").Str(0x0010, 0x0010, "PN", "DEFLATED^NAME");
    if (c.longTextBytes > 0) {
      body.Header(0x0009, 0x1010, "OB", uint32_t(c.longTextBytes));
      body.Raw(std::vector<uint8_t>(c.longTextBytes, 0x5A));
      body.Str(0x0010, 0x0020, "LO", "AFTER THE LONG VALUE");
    }
    std::vector<uint8_t> packed = RawDeflate(body.bytes);
    ASSERT_FALSE(packed.empty());
    if (c.cut) packed.resize(packed.size() / 2);
    DicomBytes d;
    d.Preamble().Meta("1.2.840.10008.1.2.1.99");
    d.Raw(packed);
    Parser p;
    ASSERT_EQ(p.OpenBytes(d.bytes), 0);
    EXPECT_EQ(p.FileInfo('S_TS'), 2);
    if (c.cut) continue;
    EXPECT_EQ(p.Text(dicom::tag::PatientName), "DEFLATED^NAME ");
    if (c.longTextBytes > 0) {
      EXPECT_EQ(p.Text(dicom::tag::PatientID), "AFTER THE LONG VALUE");
    }
  }
}

// A megabyte of noise then zeros, deflated: about a megabyte that inflates tens of times, as a
// file padded past any ratio check does. The data set streams into the spool with runs of zeros
// left out of the disk, its values read back from there; the heap never holds it. What the
// spool's budget cannot hold is refused with its own reason.
TEST(DicomParser, APaddedDeflatedDataSetIsSpooledNotHeldInMemory) {
  const testdata::SpoolBudget budget(int64_t{64} << 20);
  struct Case {
    const char* what;
    uint64_t inflated;
    media::OSErr parse;
  } cases[] = {
      {"within the spool's budget", uint64_t{48} << 20, media::noErr},
      {"past the spool's budget", uint64_t{96} << 20, kInflatedTooLargeErr},
  };
  testdata::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testdata::PaddedDeflate shape;
    shape.inflated = c.inflated;
    const std::string path = dir.file("padded.dcm");
    {
      const std::vector<uint8_t> bytes = testdata::PaddedDeflatedFile(shape);
      ASSERT_LT(bytes.size(), size_t{2} << 20);
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    const int64_t spoolBefore = SpoolDiskInUse();
    const int64_t growth = testdata::PeakHeapGrowth([&] {
      Parser p;
      ASSERT_EQ(p.OpenFile(path), media::noErr);
      media::OSErr err = media::noErr;
      const DicomElementRef pixels = p.Find(dicom::tag::PixelData, nullptr, &err);
      EXPECT_EQ(err, c.parse);
      if (c.parse == media::noErr) {
        EXPECT_EQ(p.Text(dicom::tag::PatientID), "BOMB-1");
        // The noise at the start of the padding, and the pixels after it, read back as written.
        DicomElementPosition at;
        ASSERT_EQ(DicomParserGetElementPosition(p.ci(), p.Find(0x0009, 0x1001), &at), media::noErr);
        std::vector<uint8_t> noise(16), expected(16);
        std::mt19937 random(96);
        for (uint8_t& b : expected) b = static_cast<uint8_t>(random() >> 24);
        ASSERT_EQ(DicomParserReadSource(p.ci(), noise.data(), at.value, noise.size()),
                  media::noErr);
        EXPECT_EQ(noise, expected);
        ASSERT_EQ(DicomParserGetElementPosition(p.ci(), pixels, &at), media::noErr);
        std::vector<uint8_t> image(64);
        ASSERT_EQ(DicomParserReadSource(p.ci(), image.data(), at.value, image.size()),
                  media::noErr);
        for (size_t i = 0; i < image.size(); ++i) EXPECT_EQ(image[i], uint8_t(i * 4)) << i;
        // Only the noise takes room on the disk.
        EXPECT_LE(SpoolDiskInUse() - spoolBefore, int64_t{2} << 20);
      }
    });
    EXPECT_LT(growth, int64_t{16} << 20);
  }
  EXPECT_EQ(SpoolDiskInUse(), 0);
}

// A data set of a few bytes per record (empty items, empty private elements, empty fragments),
// deflated or not, may not make the parser build more records than its budget holds: it is
// refused with its own reason, having taken about the budget and no more, however many the data
// claims. One within the budget reads as before; a sequence read only when asked for is refused
// when it is.
TEST(DicomParser, ADataSetOfMoreRecordsThanItsBudgetIsRefused) {
  constexpr uint64_t kBudget = uint64_t{256} << 10;
  SetDataSetRecordBudgetForTesting(kBudget);
  struct Case {
    const char* what;
    testdata::RecordBomb kind;
    bool deflated;
    size_t count;
    media::OSErr parse;  // what reading the patient's ID answers
    media::OSErr list;   // what listing the private sequence answers
  } cases[] = {
      {"empty items, deflated", testdata::RecordBomb::Items, true, 400000, kDataSetTooLargeErr, 0},
      {"empty items", testdata::RecordBomb::Items, false, 400000, kDataSetTooLargeErr, 0},
      {"a few empty items", testdata::RecordBomb::Items, true, 1000, media::noErr, media::noErr},
      {"empty elements, deflated", testdata::RecordBomb::Elements, true, 400000,
       kDataSetTooLargeErr, 0},
      {"empty elements", testdata::RecordBomb::Elements, false, 400000, kDataSetTooLargeErr, 0},
      {"a few empty elements", testdata::RecordBomb::Elements, true, 1000, media::noErr, 0},
      {"empty items of a defined length", testdata::RecordBomb::ItemsOfDefinedLength, true, 400000,
       media::noErr, kDataSetTooLargeErr},
      {"empty fragments", testdata::RecordBomb::Fragments, false, 400000, kDataSetTooLargeErr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = testdata::RecordBombFile(c.kind, c.count, c.deflated);
    ASSERT_FALSE(bytes.empty());
    if (c.deflated) ASSERT_LT(bytes.size(), size_t{64} << 10);
    Parser p;
    ASSERT_EQ(p.OpenBytes(bytes), media::noErr);
    const int64_t growth = testdata::PeakHeapGrowth([&] {
      media::OSErr err = media::noErr;
      (void)p.Find(dicom::tag::PatientID, nullptr, &err);
      EXPECT_EQ(err, c.parse);
      if (c.parse == media::noErr) {
        EXPECT_EQ(p.Text(dicom::tag::PatientID), "BOMB-2");
        if (c.kind == testdata::RecordBomb::Items ||
            c.kind == testdata::RecordBomb::ItemsOfDefinedLength) {
          media::OSErr listed = media::noErr;
          const std::vector<DicomElementRef> items = p.List(p.Find(0x0009, 0x1020), &listed);
          EXPECT_EQ(listed, c.list);
          if (c.list == media::noErr) EXPECT_EQ(items.size(), c.count);
        }
      }
    });
    // The data set inflated stays in memory (3.2 MB); its records may take the budget.
    EXPECT_LT(growth, int64_t{8} << 20);
  }
  SetDataSetRecordBudgetForTesting(0);
}

// A stream that is no deflate data, at its start or past the part kept in memory, is reported
// as damaged data, as is one cut short inside a value, and its spool is given back.
TEST(DicomParser, ACorruptDeflateStreamIsReportedAsDamaged) {
  testdata::PaddedDeflate shape;
  shape.inflated = uint64_t{24} << 20;
  const std::vector<uint8_t> whole = testdata::PaddedDeflatedFile(shape);
  // The deflated stream begins right after the meta group, whose length its first element says.
  const size_t streamStart = 144 + (size_t{whole[140]} | size_t{whole[141]} << 8);
  ASSERT_LT(streamStart, 400u);
  std::vector<uint8_t> reservedBlock = whole;
  reservedBlock.resize(streamStart);
  // A final block of the reserved type 3.
  reservedBlock.insert(reservedBlock.end(), {0x07, 0x00, 0x00, 0x00});
  // Past the megabyte of noise, beyond what stays in memory.
  shape.reservedBlockAfterNoise = true;
  const std::vector<uint8_t> brokenInside = testdata::PaddedDeflatedFile(shape);
  std::vector<uint8_t> cut = whole;
  cut.resize(whole.size() / 2);
  SetInflatedInMemoryForTesting(64 << 10);
  struct Case {
    const char* what;
    const std::vector<uint8_t>& bytes;
    media::OSErr parse;
  } cases[] = {
      {"a reserved block type", reservedBlock, media::codecBadDataErr},
      {"noise inside the stream", brokenInside, media::codecBadDataErr},
      {"cut in the noise", cut, media::codecBadDataErr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Parser p;
    ASSERT_EQ(p.OpenBytes(c.bytes), media::noErr);
    media::OSErr err = media::noErr;
    p.Find(dicom::tag::PatientName, nullptr, &err);
    EXPECT_EQ(err, c.parse);
  }
  {
    // Cut short, the stream still tells its transfer syntax.
    Parser p;
    ASSERT_EQ(p.OpenBytes(cut), media::noErr);
    EXPECT_EQ(p.FileInfo('S_TS'), 2);
  }
  SetInflatedInMemoryForTesting(0);
  EXPECT_EQ(SpoolDiskInUse(), 0);
}

}  // namespace

namespace {

// The media layer's data references reach the same bytes as the viewer's file specification.
TEST(DicomParser, OpensEveryKindOfDataReference) {
  parsertest::DicomBytes d = SmallImage(kExplicitLE);
  testdata::TempDir dir;
  const std::string path = dir.file("small.dcm");
  {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(d.bytes.data()), static_cast<long>(d.size()));
  }
  media::FSSpec spec;
  ASSERT_EQ(media::NativePathNameToFSSpec(path, &spec), 0);
  media::Handle alias = nullptr;
  media::FourCC aliasType = 0;
  ASSERT_EQ(media::NewFileDataRef(spec, &alias, &aliasType), 0);
  media::Handle data = nullptr;
  ASSERT_EQ(media::PtrToHand(d.bytes.data(), &data, static_cast<media::Size>(d.size())), 0);
  media::Handle hndl = nullptr;
  ASSERT_EQ(media::NewHandleDataRef(data, &hndl), 0);
  media::Handle ptr = nullptr;
  ASSERT_EQ(media::NewPointerDataRef(d.bytes.data(), static_cast<int64_t>(d.size()), &ptr), 0);
  for (auto [ref, type] : {std::pair{alias, aliasType}, std::pair{hndl, kHandleDataRef},
                           std::pair{ptr, kPointerDataRef}}) {
    SCOPED_TRACE(media::FourCCToString(type));
    parsertest::Parser p;
    ASSERT_EQ(DicomParserOpen(p.ci(), ref, type), 0);
    EXPECT_EQ(p.Text(dicom::tag::StudyInstanceUID), "1.2.3");
    EXPECT_EQ(p.List(nullptr).size(), 23u);  // the element after the pixel data included
    uint8_t isDicom = 0;
    EXPECT_EQ(DicomParserIsDicomDataRef(p.ci(), ref, type, 0, &isDicom), 0);
    EXPECT_EQ(isDicom, 1);
    void* back = nullptr;
    media::FourCC backType = 0;
    EXPECT_EQ(DicomParserGetDataRef(p.ci(), &back, &backType), 0);
    EXPECT_EQ(backType, type);
    EXPECT_NE(back, ref);  // the instance keeps its own copy
  }
  parsertest::Parser gone;
  std::filesystem::remove(path);
  EXPECT_EQ(DicomParserOpen(gone.ci(), alias, aliasType), media::fnfErr);
  EXPECT_EQ(DicomParserOpen(gone.ci(), ptr, 'zzzz'), media::codecUnimpErr);
  media::DisposeHandle(alias);
  media::DisposeHandle(hndl);
  media::DisposeHandle(ptr);
  media::DisposeHandle(data);
}

}  // namespace

namespace {

// A file specification is the caller's: once it is gone (or names another file), the instance
// still reads, tests and names the file it was opened on.
TEST(DicomParser, KeepsItsOwnCopyOfAFileSpecification) {
  testdata::TempDir dir;
  const std::string path = dir.file("small.dcm");
  {
    const parsertest::DicomBytes d = SmallImage(kExplicitLE);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(d.bytes.data()), static_cast<long>(d.size()));
  }
  parsertest::Parser p;
  {
    auto spec = std::make_unique<dk_FileSpec>(path, false);
    ASSERT_EQ(DicomParserOpen(p.ci(), spec.get(), kFileSpecDataRef), 0);
    *spec = dk_FileSpec(dir.file("other.dcm"), false);
  }
  EXPECT_EQ(p.Text(dicom::tag::StudyInstanceUID), "1.2.3");
  dk_FileSpec same(path, false);
  uint8_t isDicom = 0;
  EXPECT_EQ(DicomParserIsDicomDataRef(p.ci(), &same, kFileSpecDataRef, 0, &isDicom), 0);
  EXPECT_EQ(isDicom, 1);
  void* back = nullptr;
  media::FourCC type = 0;
  ASSERT_EQ(DicomParserGetDataRef(p.ci(), &back, &type), 0);
  EXPECT_EQ(type, kFileSpecDataRef);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(static_cast<const dk_FileSpec*>(back)->Path(), path);
}

}  // namespace

namespace {

TEST(DicomParser, AFailedParseKeepsAnsweringItsError) {
  DicomBytes d;
  d.Preamble().Meta(kExplicitLE);
  d.Str(0x0008, 0x0005, "CS", "ISO_IR 100").Str(0x0008, 0x0060, "Q!", "MR");
  Parser p;
  ASSERT_EQ(p.OpenBytes(d.bytes), 0);
  for (int i = 0; i < 2; ++i) {
    media::OSErr err = 0;
    EXPECT_TRUE(p.List(nullptr, &err).empty());
    EXPECT_EQ(err, media::codecBadDataErr);
    p.Find(dicom::tag::SpecificCharacterSet, nullptr, &err);
    EXPECT_EQ(err, media::codecBadDataErr);
  }
}

}  // namespace

namespace {

// The locate mode reads top-level elements only up to the first tag above its target.
TEST(DicomReader, LocateModeStopsAboveItsTarget) {
  DicomBytes d;
  d.Preamble().Meta(kExplicitLE);
  d.Str(0x0008, 0x0060, "CS", "MR").US(0x0028, 0x0002, 1).US(0x0028, 0x0011, 4);
  d.Str(0x0028, 0x0004, "CS", "MONOCHROME2");  // out of order: must not be reached
  auto source = MakeBorrowedByteSource(d.bytes.data(), d.size());
  DicomDataSetReader reader(source.get());
  ASSERT_EQ(reader.Parse(kModeLocate, 0, false, 0x00280010), 0);
  std::vector<uint32_t> tags;
  for (RecIndex r = reader.FirstTopLevel(); r != kNoRecord; r = reader.Rec(r).next)
    tags.push_back(reader.Rec(r).Tag());
  ASSERT_FALSE(tags.empty());
  EXPECT_EQ(tags.back(), 0x00280002u);
  EXPECT_EQ(std::count(tags.begin(), tags.end(), 0x00280004u), 0);
  // Values of elements other than the target are not loaded.
  RecIndex modality = kNoRecord;
  ASSERT_EQ(reader.Find(kNoRecord, 0x00080060, &modality), 0);
  EXPECT_EQ(reader.Rec(modality).valueKind, kValueNone);
}

}  // namespace

namespace {

// The acceptance test of the data an instance is open on reads that open data: it still
// answers once the file is gone, and a reference to other data is tested on its own.
TEST(DicomParser, TheAcceptanceTestReadsTheDataTheInstanceIsOpenOn) {
  testdata::TempDir dir;
  const std::string image = dir.file("image.dcm"), text = dir.file("notes.txt");
  {
    const parsertest::DicomBytes d = SmallImage(kExplicitLE);
    std::ofstream(image, std::ios::binary)
        .write(reinterpret_cast<const char*>(d.bytes.data()), static_cast<long>(d.size()));
    std::ofstream(text) << std::string(3000, 'a');
  }
  auto alias = [](const std::string& path) {
    media::FSSpec spec;
    EXPECT_EQ(media::NativePathNameToFSSpec(path, &spec), 0);
    media::Handle ref = nullptr;
    media::FourCC type = 0;
    EXPECT_EQ(media::NewFileDataRef(spec, &ref, &type), 0);
    return std::pair{ref, type};
  };
  const auto [imageRef, aliasType] = alias(image);
  const auto [textRef, textType] = alias(text);
  const dk_FileSpec imageSpec(image, false), textSpec(text, false);
  struct Case {
    const char* name;
    void* openOn;
    void* asked;
    media::FourCC type;
    uint8_t whileThere, onceRemoved;
  };
  const Case cases[] = {
      {"alias, own data", imageRef, imageRef, aliasType, 1, 1},
      {"alias, other data", textRef, imageRef, aliasType, 1, 0},
      {"alias, other text", imageRef, textRef, aliasType, 0, 0},
      {"file spec, own data", const_cast<dk_FileSpec*>(&imageSpec),
       const_cast<dk_FileSpec*>(&imageSpec), kFileSpecDataRef, 1, 1},
      {"file spec, other data", const_cast<dk_FileSpec*>(&textSpec),
       const_cast<dk_FileSpec*>(&imageSpec), kFileSpecDataRef, 1, 0},
  };
  const std::string kept = dir.file("kept.dcm");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::copy_file(image, kept, std::filesystem::copy_options::overwrite_existing);
    parsertest::Parser p;
    ASSERT_EQ(DicomParserOpen(p.ci(), c.openOn, c.type), 0);
    uint8_t isDicom = 7;
    EXPECT_EQ(DicomParserIsDicomDataRef(p.ci(), c.asked, c.type, 0, &isDicom), 0);
    EXPECT_EQ(isDicom, c.whileThere);
    std::filesystem::remove(image);
    isDicom = 7;
    EXPECT_EQ(DicomParserIsDicomDataRef(p.ci(), c.asked, c.type, 0, &isDicom), 0);
    EXPECT_EQ(isDicom, c.onceRemoved);
    std::filesystem::rename(kept, image);
  }
  media::DisposeHandle(imageRef);
  media::DisposeHandle(textRef);
}

}  // namespace

namespace {

// A readable form of the answers of one many-element read.
std::vector<std::string> ReadAnswers(Parser& p, DicomElementRef parent,
                                     const std::vector<DicomElementRead>& reads) {
  media::Handle results = nullptr;
  EXPECT_EQ(DicomParserReadElements(p.ci(), parent, reads.data(),
                                    static_cast<uint32_t>(reads.size()), &results),
            0);
  std::vector<std::string> out;
  const DicomReadResults answers(results);
  for (uint32_t i = 0; i < answers.Count(); ++i) {
    DicomReadResult r{};
    const char* text = nullptr;
    answers.At(i, &r, &text);
    char head[64];
    std::snprintf(head, sizeof head, "%08X/%d ", r.tag, r.valueNumber);
    std::string line = head;
    if (r.status != 0)
      line += "<error " + std::to_string(r.status) + ">";
    else if (r.textLength > 0 || r.value.kind == 'UNKN')
      line += std::string(text, r.textLength);
    else
      line += "kind " + std::to_string(r.value.kind) + " " + std::to_string(r.value.value.sl);
    out.push_back(line);
  }
  media::DisposeHandle(results);
  return out;
}

// The same answers asked for one request at a time: the list, then values 1, 2, ... of each
// element a read names, until one fails.
std::vector<std::string> OneByOne(Parser& p, DicomElementRef parent,
                                  const std::vector<DicomElementRead>& reads) {
  std::vector<std::string> out;
  for (DicomElementRef e : p.List(parent)) {
    DicomTag tag{};
    EXPECT_EQ(DicomParserGetElementTag(p.ci(), e, &tag), 0);
    const uint32_t t = (uint32_t{tag.group} << 16) | tag.element;
    const auto read = std::find_if(reads.begin(), reads.end(),
                                   [&](const DicomElementRead& r) { return r.tag == t; });
    if (read == reads.end()) continue;
    for (int32_t v = 1; v <= read->values; ++v) {
      char head[64];
      std::snprintf(head, sizeof head, "%08X/%d ", t, v);
      std::string line = head;
      media::OSErr err = 0;
      if (read->typed != 0) {
        DicomValue value;
        err = DicomParserGetElementValue(p.ci(), e, v, &value);
        if (value.kind >= kValueByteData && value.kind <= kValueFloatData)
          media::DisposeHandle(value.value.data);
        if (err == 0)
          line += "kind " + std::to_string(value.kind) + " " +
                  std::to_string(value.kind >= kValueByteData && value.kind <= kValueFloatData
                                     ? 0
                                     : value.value.sl);
      } else {
        const std::string text = p.Text(e, v);
        if (text.rfind("<error ", 0) == 0)
          err = static_cast<media::OSErr>(std::stoi(text.substr(7)));
        line += text;
      }
      if (err != 0) line = head + ("<error " + std::to_string(err) + ">");
      out.push_back(line);
      if (err != 0) break;
    }
  }
  return out;
}

// Values far apart: the texts between long values read in one request answer as when each is
// asked for alone, whether the span is read at once or too long for that.
TEST(DicomParser, ManyElementsReadAcrossLongValues) {
  DicomBytes d;
  d.Preamble().Meta(kExplicitLE);
  d.Str(0x0008, 0x0018, "UI", "1.2.3.4")
      .Elem(0x0009, 0x0010, "OB", std::vector<uint8_t>(70000, 0x41))
      .Str(0x0010, 0x0010, "PN", "FAR^AWAY")
      .Elem(0x0011, 0x0010, "OB", std::vector<uint8_t>(10000, 0x42))
      .Str(0x0020, 0x000D, "UI", "1.2.3.5")
      .Str(0x0020, 0x0032, "DS", "1\\2\\3");
  const std::vector<DicomElementRead> all = {
      {0x00080018, 1, 0}, {0x00100010, 1, 0}, {0x0020000D, 1, 0}, {0x00200032, 3, 0}};
  const std::vector<DicomElementRead> near = {all[1], all[2], all[3]};
  for (const auto* reads : {&all, &near}) {
    Parser fresh, alone;
    ASSERT_EQ(fresh.OpenBytes(d.bytes), 0);
    ASSERT_EQ(alone.OpenBytes(d.bytes), 0);
    const std::vector<std::string> got = ReadAnswers(fresh, nullptr, *reads);
    EXPECT_EQ(got, OneByOne(alone, nullptr, *reads));
    EXPECT_EQ(got.size(), reads->size() + 2);
  }
}

// The value count stops at the multiplicity the dictionary allows; a read of the stored texts
// answers the values the text holds, so that a value longer than allowed shows.
TEST(DicomParser, StoredTextReadsAnswerEveryValueTheTextHolds) {
  DicomBytes d;
  d.Preamble().Meta(kExplicitLE);
  d.Str(0x0008, 0x0060, "CS", "CT\\MR")
      .Str(0x0020, 0x0032, "DS", "1\\2\\3\\4")
      .Str(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1")
      .US(0x0028, 0x0010, 512)
      .Str(0x0028, 0x0030, "DS", "0.5\\0.25\\9")
      .Str(0x0028, 0x1050, "DS", "40\\400");
  Parser p;
  ASSERT_EQ(p.OpenBytes(d.bytes), 0);
  EXPECT_EQ(p.Info(p.Find(dicom::tag::ImagePositionPatient)).valueCount, 3u);
  const std::vector<DicomElementRead> reads = {
      {0x00080060, 2, kReadStoredTexts}, {0x00200032, 5, kReadStoredTexts},
      {0x00200037, 7, kReadStoredTexts}, {0x00280010, 2, kReadStoredTexts},
      {0x00280030, 3, kReadStoredTexts}, {0x00281050, 3, kReadStoredTexts}};
  const std::vector<std::string> expected = {"00080060/1 CT",
                                             "00080060/2 MR ",
                                             "00200032/1 1",
                                             "00200032/2 2",
                                             "00200032/3 3",
                                             "00200032/4 4 ",
                                             "00200032/5 <error -40002>",
                                             "00200037/1 1",
                                             "00200037/2 0",
                                             "00200037/3 0",
                                             "00200037/4 0",
                                             "00200037/5 1 ",
                                             "00200037/6 <error -40002>",
                                             "00280010/1 512",
                                             "00280010/2 <error -40002>",
                                             "00280030/1 0.5",
                                             "00280030/2 0.25",
                                             "00280030/3 9",
                                             "00281050/1 40",
                                             "00281050/2 400",
                                             "00281050/3 <error -40002>"};
  EXPECT_EQ(ReadAnswers(p, nullptr, reads), expected);
  // The same reads of texts as the value count allows stop at the dictionary's multiplicity.
  std::vector<DicomElementRead> counted = reads;
  for (DicomElementRead& r : counted) r.typed = kReadTexts;
  const std::vector<std::string> plain = ReadAnswers(p, nullptr, counted);
  EXPECT_EQ(std::count(plain.begin(), plain.end(), "00080060/1 CT\\MR "), 1);
  EXPECT_EQ(std::count(plain.begin(), plain.end(), "00200032/4 <error -40002>"), 1);
  EXPECT_EQ(std::count(plain.begin(), plain.end(), "00280030/3 <error -40002>"), 1);
}

TEST(DicomParser, ManyElementsReadInOneRequestAnswerAsOneRequestEach) {
  DicomBytes item;
  item.Str(0x0008, 0x0100, "SH", "CODE").Str(0x0008, 0x0104, "LO", "MEANING");
  DicomBytes seq;
  seq.Item(static_cast<uint32_t>(item.size())).Raw(item.bytes);
  DicomBytes d;
  d.Preamble().Meta(kExplicitLE);
  d.Str(0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY\\")
      .Str(0x0008, 0x0018, "UI", "1.2.3.4")
      .Str(0x0008, 0x0020, "DA", "2020.01.31")
      .Str(0x0008, 0x0060, "CS", "CT")
      .Header(0x0008, 0x1032, "SQ", static_cast<uint32_t>(seq.size()))
      .Raw(seq.bytes)
      .Str(0x0010, 0x0010, "PN", "")
      .Str(0x0020, 0x0011, "IS", " 7")
      .Str(0x0020, 0x0013, "IS", "   ")
      .Str(0x0020, 0x0032, "DS", "1.5\\-2\\3")
      .Str(0x0020, 0x0037, "DS", "1\\0\\0\\0\\1")
      .US(0x0028, 0x0010, 512)
      .Str(0x0028, 0x0030, "DS", "0.5")
      .FL(0x0028, 0x1052, -3.75f)
      .Elem(0x0029, 0x0010, "OB", std::vector<uint8_t>{1, 2, 3, 4})
      .Str(0x0008, 0x0060, "CS", "MR");  // repeated, out of order
  d.Elem(0x7FE0, 0x0010, "OW", std::vector<uint8_t>(8, 7));
  Parser p;
  ASSERT_EQ(p.OpenBytes(d.bytes), 0);
  const std::vector<DicomElementRead> texts = {
      {0x00080008, 5, 0}, {0x00080018, 1, 0}, {0x00080020, 2, 0}, {0x00080060, 1, 0},
      {0x00081032, 1, 0}, {0x00100010, 1, 0}, {0x00200011, 1, 0}, {0x00200013, 1, 0},
      {0x00200032, 4, 0}, {0x00200037, 6, 0}, {0x00280010, 2, 0}, {0x00280030, 3, 0},
      {0x00281052, 1, 0}, {0x00290010, 1, 0}, {0x00300001, 1, 0}};
  const std::vector<DicomElementRead> typed = {{0x00200011, 1, 1}, {0x00200013, 1, 1},
                                               {0x00280010, 1, 1}, {0x00290010, 1, 1},
                                               {0x00080018, 1, 1}, {0x00081032, 1, 1}};
  std::vector<DicomElementRead> unsorted = texts;
  std::reverse(unsorted.begin(), unsorted.end());
  struct Case {
    const char* name;
    const std::vector<DicomElementRead>* reads;
  };
  for (const Case& c : {Case{"texts in tag order", &texts}, Case{"texts in any order", &unsorted},
                        Case{"typed values", &typed}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ReadAnswers(p, nullptr, *c.reads), OneByOne(p, nullptr, *c.reads));
  }
  // The answers worked out by hand: the order of the data set, each vector up to the value
  // after its last, the repeated element twice, odd texts with their padding blank.
  const std::vector<std::string> got = ReadAnswers(p, nullptr, texts);
  const std::vector<std::string> expected = {"00080008/1 ORIGINAL",
                                             "00080008/2 PRIMARY",
                                             "00080008/3  ",
                                             "00080008/4 <error -40002>",
                                             "00080018/1 1.2.3.4",
                                             "00080020/1 20200131",
                                             "00080020/2 <error -40002>",
                                             "00080060/1 CT",
                                             "00081032/1 <error -40005>",
                                             "00100010/1 ",
                                             "00200011/1  7",
                                             "00200013/1     ",
                                             "00200032/1 1.5",
                                             "00200032/2 -2",
                                             "00200032/3 3",
                                             "00200032/4 <error -40002>",
                                             "00200037/1 1",
                                             "00200037/2 0",
                                             "00200037/3 0",
                                             "00200037/4 0",
                                             "00200037/5 1 ",
                                             "00200037/6 <error -40009>",
                                             "00280010/1 512",
                                             "00280010/2 <error -40002>",
                                             "00280030/1 0.5 ",
                                             "00280030/2 <error -40009>",
                                             "00281052/1 -3.750000",
                                             "00290010/1 ",
                                             "00080060/1 MR"};
  EXPECT_EQ(got, expected);
  // The children of an item, and nothing asked for.
  const auto items = p.List(p.Find(dicom::tag::ProcedureCodeSequence));
  ASSERT_EQ(items.size(), 1u);
  const std::vector<DicomElementRead> inItem = {{0x00080104, 1, 0}, {0x00080100, 1, 0}};
  EXPECT_EQ(ReadAnswers(p, items[0], inItem),
            (std::vector<std::string>{"00080100/1 CODE", "00080104/1 MEANING "}));
  EXPECT_TRUE(ReadAnswers(p, nullptr, {}).empty());
  media::Handle results = nullptr;
  EXPECT_EQ(
      DicomParserReadElements(p.ci(), p.Find(dicom::tag::PatientName), texts.data(), 1, &results),
      kNotASequence);
  EXPECT_EQ(results, nullptr);
  EXPECT_EQ(DicomParserReadElements(p.ci(), nullptr, nullptr, 2, &results), media::paramErr);
  // A damaged answer handle has no answers: a count beyond its end, a text outside it.
  ASSERT_EQ(DicomParserReadElements(p.ci(), nullptr, texts.data(), 1, &results), 0);
  ASSERT_EQ(DicomReadResults(results).Count(), 4u);  // Image Type: three values, then an error
  uint32_t count = 5;
  std::memcpy(*results, &count, 4);
  EXPECT_EQ(DicomReadResults(results).Count(), 0u);
  count = 4;
  std::memcpy(*results, &count, 4);
  DicomReadResult first{};
  std::memcpy(&first, *results + 8, sizeof first);
  first.textLength = 1000;
  std::memcpy(*results + 8, &first, sizeof first);
  EXPECT_EQ(DicomReadResults(results).Count(), 0u);
  media::DisposeHandle(results);
  EXPECT_EQ(DicomReadResults(nullptr).Count(), 0u);
}

}  // namespace
