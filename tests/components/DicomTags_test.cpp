// The generated tag names against DCMTK's own, and the reading of an attribute-tag value in
// each byte order.

#include <dcmtk/dcmdata/dcdeftag.h>
#include <gtest/gtest.h>

#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_DicomTags.h"
#include "parser_test_support.h"

namespace {

using dicom::DicomTag;
using dicom::TagKey;
namespace tag = dicom::tag;

// Group and element are compared separately, so a failure tells which half differs, and DCMTK's
// tag is printed to identify the row.
TEST(DicomTags, NamesAgreeWithDcmtk) {
  const struct {
    DicomTag ours;
    DcmTagKey theirs;
  } cases[] = {
      {tag::TransferSyntaxUID, DCM_TransferSyntaxUID},
      {tag::SOPInstanceUID, DCM_SOPInstanceUID},
      {tag::PatientName, DCM_PatientName},
      {tag::StudyInstanceUID, DCM_StudyInstanceUID},
      {tag::SeriesDescription, DCM_SeriesDescription},
      {tag::ImageOrientationPatient, DCM_ImageOrientationPatient},
      {tag::FrameIncrementPointer, DCM_FrameIncrementPointer},
      {tag::FrameTime, DCM_FrameTime},
      {tag::PixelSpacing, DCM_PixelSpacing},
      {tag::RETIRED_GrayLookupTableData, DCM_RETIRED_GrayLookupTableData},
      {tag::PixelData, DCM_PixelData},
      {tag::Item, DCM_Item},
      {tag::SequenceDelimitationItem, DCM_SequenceDelimitationItem},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.ours.group, c.theirs.getGroup()) << c.theirs.toString().c_str();
    EXPECT_EQ(c.ours.element, c.theirs.getElement()) << c.theirs.toString().c_str();
  }
  // The key sorts as tags do in a data set: by group, then element.
  EXPECT_LT(TagKey(tag::PatientName), TagKey(tag::FrameTime));
  EXPECT_LT(TagKey(tag::SliceThickness), TagKey(tag::PixelData));
  // The group fills the upper 16 bits and the element the lower: 0x7FE0 and 0x0010 give
  // 0x7FE00010.
  EXPECT_EQ(TagKey(tag::PixelData), 0x7FE00010u);
}

// Covers explicit little-endian, implicit little-endian and explicit big-endian, in that order. A
// tag value is two 16-bit numbers, each in the file's byte order.
TEST(DicomTags, AttributeTagValueReadsInEachByteOrder) {
  for (const char* ts : {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2", "1.2.840.10008.1.2.2"}) {
    SCOPED_TRACE(ts);
    parsertest::DicomBytes d;
    d.Preamble().Meta(ts);
    d.Str(0x0008, 0x0060, "CS", "US").Header(0x0028, 0x0009, "AT", 4);
    // The group comes first, then the element. Reading the four bytes as a single little-endian
    // number would exchange the two.
    d.U16(0x0018);
    d.U16(0x1065);
    parsertest::Parser p;
    ASSERT_EQ(p.OpenBytes(d.bytes), 0);
    DicomTag pointer{};
    ASSERT_EQ(ReadAttributeTagValue(p.ci(), tag::FrameIncrementPointer, &pointer), 0);
    EXPECT_EQ(TagKey(pointer), TagKey(tag::FrameTimeVector));
  }

  // An element that is present with length 0 must be told apart from one that is absent: the first
  // gives kEmptyValue, the second kElementNotFound.
  parsertest::DicomBytes d;
  d.Preamble().Meta("1.2.840.10008.1.2.2");
  d.Str(0x0008, 0x0060, "CS", "US").Header(0x0028, 0x0009, "AT", 0);
  parsertest::Parser p;
  ASSERT_EQ(p.OpenBytes(d.bytes), 0);
  // Starts as group 1, element 2, so the key 0x00010002 at the end proves that neither failed read
  // changed the caller's tag.
  DicomTag untouched{1, 2};
  EXPECT_EQ(ReadAttributeTagValue(p.ci(), tag::FrameIncrementPointer, &untouched),
            dicom::kEmptyValue);
  EXPECT_EQ(ReadAttributeTagValue(p.ci(), tag::Rows, &untouched), dicom::kElementNotFound);
  EXPECT_EQ(TagKey(untouched), 0x00010002u);
}

}  // namespace
