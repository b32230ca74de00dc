// The table of transfer syntaxes against DCMTK's own: every syntax both know has the same byte
// order, value representations, encapsulation and deflation in each, and every UID one row.

#include "dicom_model/dk_TransferSyntax.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(TransferSyntaxTable, EverySyntaxDcmtkKnowsIsEncodedAsDcmtkSaysAndTheParsersAllAreKnown) {
  for (const dicom::TransferSyntax& row : dicom::TransferSyntaxes()) {
    const std::string uid(row.uid);
    SCOPED_TRACE(uid);
    const DcmXfer dcmtk(uid.c_str());
    if (dcmtk.getXfer() == EXS_Unknown) {
      // This DCMTK predates High-Throughput JPEG 2000 and knows no vendor's own syntax.
      EXPECT_EQ(row.parserIndex, dicom::kNoParserIndex);
      continue;
    }
    EXPECT_EQ(row.bigEndian, static_cast<bool>(dcmtk.isBigEndian()));
    EXPECT_EQ(row.explicitVR, static_cast<bool>(dcmtk.isExplicitVR()));
    EXPECT_EQ(row.form == dicom::PixelDataForm::kEncapsulated,
              static_cast<bool>(dcmtk.isEncapsulated()));
    EXPECT_EQ(row.form == dicom::PixelDataForm::kDeflated,
              dcmtk.getStreamCompression() == ESC_zlib);
    EXPECT_EQ(row.stream == dicom::FrameStream::kNone, !dcmtk.isEncapsulated());
  }
}

TEST(TransferSyntaxTable, EachUidHasOneRowFoundWholeAndEachIdItsOwn) {
  std::set<std::string_view> uids;
  for (const dicom::TransferSyntax& row : dicom::TransferSyntaxes()) {
    EXPECT_TRUE(uids.insert(row.uid).second) << row.uid;
    EXPECT_EQ(dicom::FindTransferSyntax(row.uid), &row);
    EXPECT_EQ(&dicom::GetTransferSyntax(row.id), &row);
  }
  // Compared whole: no prefix, no padding, no longer UID.
  for (const char* uid : {"1.2.840.10008.1.2.4", "1.2.840.10008.1.2.4.50 ",
                          "1.2.840.10008.1.2.4.500", "1.2.840.10008.1.2.4.5", ""})
    EXPECT_EQ(dicom::FindTransferSyntax(uid), nullptr) << uid;
  EXPECT_TRUE(dicom::IsDeflatedTransferSyntax("1.2.840.10008.1.2.1.99"));
  EXPECT_FALSE(dicom::IsDeflatedTransferSyntax("1.2.840.10008.1.2.1"));
}

}  // namespace
