// View › DICOM Data View of a browser window on a file whose pixel data is followed by a
// private group, a Digital Signatures Sequence and the trailing padding, native and
// encapsulated, written with DCMTK: every top-level element dcmdump lists has its row, the
// elements after the pixels open and show their values, and the pixel data shows as before.

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "media/Resources.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/disc_slices.h"
#include "whole_first_read.h"
#include "windows/DOModes.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_DicomElemTable.h"
#include "windows/zut_ToolPanel.h"

namespace {

// Used for both rows and columns of the fixtures, and compared with the frame size that the image
// view reports at the end of the pixel test.
constexpr int kSize = 64;
// An even number, as DICOM requires of a value's length; the test later looks for it as "256
// bytes" in the padding's description.
constexpr size_t kPaddingBytes = 256;

// Adds what a scanner and a signing archive leave after the pixels, and saves the file in its
// own transfer syntax; "" or the reason.
std::string AddTrailer(const std::string& path) {
  DcmFileFormat file;
  OFCondition c = file.loadFile(path.c_str());
  if (c.bad()) return c.text();
  DcmDataset* ds = file.getDataset();
  // The file is written over: nothing may be left to read from it then.
  c = ds->loadAllDataIntoMemory();
  if (c.bad()) return c.text();
  // Taken from the file as read, so that saving needs no conversion and an encapsulated file stays
  // encapsulated.
  const E_TransferSyntax syntax = ds->getOriginalXfer();
  // The private creator in element 0010 reserves elements 1000 to 10FF of group 7FE1, and 1001
  // below lies in that block. Both tags carry their VR because the DICOM dictionary does not
  // describe private elements.
  ds->putAndInsertString(DcmTag(0x7FE1, 0x0010, EVR_LO), "OSTREL TRAILER");
  ds->putAndInsertString(DcmTag(0x7FE1, 0x1001, EVR_LO), "after the pixels");
  DcmItem* item = nullptr;
  // Item number -2 appends a new item, creating the sequence if it is absent. The dataset owns the
  // item, so it is filled in here and not deleted.
  ds->findOrCreateSequenceItem(DCM_DigitalSignaturesSequence, item, -2);
  if (item == nullptr) return "no signature item";
  item->putAndInsertUint16(DCM_MACIDNumber, 1);
  item->putAndInsertString(DCM_DigitalSignatureUID, "1.2.826.0.1.3680043.2.43.99");
  item->putAndInsertString(DCM_CertificateType, "X509_1993_SIG");
  const std::vector<Uint8> padding(kPaddingBytes, 0);
  ds->putAndInsertUint8Array(DCM_DataSetTrailingPadding, padding.data(), padding.size());
  // EPD_noChange keeps the trailing padding inserted above as it is; a padding mode that removes
  // or recreates it would change what the test looks for.
  c = file.saveFile(path.c_str(), syntax, EET_ExplicitLength, EGL_recalcGL, EPD_noChange);
  return c.good() ? std::string() : c.text();
}

// The top-level tags dcmdump lists, in its order.
std::vector<uint32_t> DcmdumpTopLevelTags(const std::string& path) {
  std::string out;
  const std::string bin = OSTREL_DCMTK_BIN_DIR;
  // An empty directory gives the bare program name; joining it regardless would make "/dcmdump", a
  // path at the root.
  const std::string dcmdump = bin.empty() ? std::string("dcmdump") : bin + "/dcmdump";
  // EXPECT rather than ASSERT, since ASSERT can only return from a void function. After a failed
  // run the parsing goes on with whatever output came, and the caller's size check stops the test
  // if too little was listed.
  EXPECT_EQ("", testdata::RunProgram({dcmdump, "-q", path}, out));
  std::vector<uint32_t> tags;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    unsigned g = 0, e = 0;
    // dcmdump indents nested elements, so a parenthesis in the first column marks the top level.
    // Eleven is the length of "(7fe0,0010)"; testing the size first also keeps line[0] within the
    // string on blank lines.
    if (line.size() < 11 || line[0] != '(' || std::sscanf(line.c_str(), "(%4x,%4x)", &g, &e) != 2)
      continue;
    // Group FFFE holds item and delimitation tags, which are structure and not data elements.
    // Group and element are packed into one number: 7fe1 and 1001 become 0x7FE11001. The operands
    // are unsigned, so shifting a group such as FFFA does not overflow.
    if (g != 0xFFFE) tags.push_back((g << 16) | e);
  }
  return tags;
}

// Finds an element's row by walking from the root groups to their direct children, opening the
// group on the way; null when there is none. Elements inside sequence items are not reached, which
// is why the test walks the signature item itself. The row belongs to the table and must not be
// deleted.
zut_DicomElemItem* DataViewRow(zut_DicomElemTable* table, uint16_t group, uint16_t element) {
  for (const auto& root : table->GetRootItems()) {
    auto* g = dynamic_cast<zut_DicomGroupItem*>(root.get());
    if (g == nullptr || g->group != group) continue;
    if (!g->IsExpanded()) table->Expand(g);
    for (const auto& child : g->GetChildren()) {
      auto* e = dynamic_cast<zut_DicomElemItem*>(child.get());
      if (e != nullptr && e->elementNumber == element) return e;
    }
  }
  return nullptr;
}

class DataViewWindowTest : public testing::Test {
 protected:
  windowtest::WholeFirstRead wholeFirstRead_;
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    // Earlier preferences are disposed of before the global pointer is overwritten; TearDown does
    // the same for the ones made here.
    DisposePrefs();
    gPrefs = new zut_Prefs("ostrel-test", "unused-prefs");
    gPrefs->SetDefaults();
    zut_AppServices::Reset();
    zut_AppServices::Get().browserWindows = windows_;
    // Answers alerts with 0 at once, as nobody is there to click during a test.
    SetAlertPresenter([](const AlertContent&) { return int16_t{0}; });
  }
  // The windows go first, while the services and preferences they were opened with are still in
  // place.
  void TearDown() override {
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
  }

  // The folder opened as File › Open opens one, then View › DICOM Data View as the menu bar
  // sends it; null, with a failure, when no window or no data view came.
  zut_BrowserWin* OpenInDataView(const std::string& folder) {
    const dk_FileSpec folderSpec(folder, true);
    OpenDocument(&folderSpec, kOpenFolder);
    // Exactly one window is accepted, so a test that opens several folders in turn must close each
    // window before the next call.
    if (windows_->Count() != 1u) {
      ADD_FAILURE() << windows_->Count() << " windows";
      return nullptr;
    }
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    (void)win->ProcessCommand(cmd::DicomDataView);
    // Lets events posted by the command run before the mode and the table are looked at.
    QCoreApplication::processEvents();
    if (win->GetController().GetContentMode() != kContentDicomData ||
        win->GetPanel()->DataTable() == nullptr) {
      ADD_FAILURE() << "no data view";
      return nullptr;
    }
    return win;
  }

  // Holds source files only. The folder that is opened is a separate one, so that these files do
  // not appear in the window as well.
  testdata::TempDir dir_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
};

// The parameter is the transfer syntax of the file under test; the suite is instantiated at the
// end with one native and one encapsulated syntax.
class DataViewAfterPixelsTest : public DataViewWindowTest,
                                public testing::WithParamInterface<testdata::Syntax> {};

TEST_P(DataViewAfterPixelsTest, TheDataViewListsTheElementsAfterThePixels) {
  testdata::ImageSpec spec;
  spec.rows = spec.columns = kSize;
  spec.modality = "CT";
  spec.samples = testdata::DiscSliceSamples(1, kSize);
  spec.extra = {{{0x0010, 0x0010}, "Trailer^Test"}};
  const std::string plain = dir_.file("plain.dcm");
  ASSERT_EQ("", testdata::WriteDicom(plain, spec));
  testdata::TempDir folder;
  const std::string path = folder.file("image.dcm");
  // The native file is written directly from the spec; the encapsulated one is converted from the
  // plain file, so both hold the same image.
  if (GetParam() == testdata::Syntax::ExplicitLittle) {
    ASSERT_EQ("", testdata::WriteDicom(path, spec));
  } else {
    ASSERT_EQ("", testdata::ConvertTransferSyntax(plain, path, GetParam()));
  }
  ASSERT_EQ("", AddTrailer(path));
  const std::vector<uint32_t> dumped = DcmdumpTopLevelTags(path);
  const std::vector<uint32_t> after = {0x7FE10010, 0x7FE11001, 0xFFFAFFFA, 0xFFFCFFFC};
  // Guards the end() - 5 below: four trailer elements plus the pixel data make five, and a shorter
  // list would put the iterator before its beginning.
  ASSERT_GE(dumped.size(), after.size() + 1);
  ASSERT_EQ(std::vector<uint32_t>(dumped.end() - 5, dumped.end()),
            (std::vector<uint32_t>{0x7FE00010, 0x7FE10010, 0x7FE11001, 0xFFFAFFFA, 0xFFFCFFFC}))
      << "the fixture as DCMTK reads it";

  zut_BrowserWin* win = OpenInDataView(folder.path());
  ASSERT_NE(win, nullptr);
  zut_DicomElemTable* table = win->GetPanel()->DataTable();

  // The groups in the file's order, the last ones after the pixel data's.
  std::vector<std::string> groups;
  for (const auto& root : table->GetRootItems()) groups.push_back(root->GetLabel());
  ASSERT_GE(groups.size(), 4u);
  EXPECT_EQ(
      std::vector<std::string>(groups.end() - 4, groups.end()),
      (std::vector<std::string>{"Group 0x7FE0", "Group 0x7FE1", "Group 0xFFFA", "Group 0xFFFC"}));
  // Every top-level element dcmdump lists has its row.
  for (uint32_t tag : dumped)
    EXPECT_NE(DataViewRow(table, static_cast<uint16_t>(tag >> 16), static_cast<uint16_t>(tag)),
              nullptr)
        << std::hex << tag;

  zut_DicomElemItem* creator = DataViewRow(table, 0x7FE1, 0x0010);
  ASSERT_NE(creator, nullptr);
  // Choosing a row replaces the contents and description texts, so each check has to follow the
  // choice it belongs to.
  creator->Chosen();
  EXPECT_EQ(table->GetContentsText(), "OSTREL TRAILER");
  zut_DicomElemItem* value = DataViewRow(table, 0x7FE1, 0x1001);
  ASSERT_NE(value, nullptr);
  value->Chosen();
  EXPECT_EQ(table->GetContentsText(), "after the pixels");
  // rfind with position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(table->GetDescriptionText().rfind("Private element\n", 0), 0u);

  zut_DicomElemItem* signatures = DataViewRow(table, 0xFFFA, 0xFFFA);
  ASSERT_NE(signatures, nullptr);
  EXPECT_EQ(signatures->GetLabel(), "0xFFFA: Digital Signatures Sequence");
  signatures->Chosen();
  EXPECT_EQ(table->GetContentsText(), "Contains 1 sequence item");
  // Below the sequence come its items, below an item its groups, and below a group its elements;
  // each level is expanded before its children are read.
  table->Expand(signatures);
  ASSERT_EQ(signatures->GetChildren().size(), 1u);
  CP_TreeTableItem* item = signatures->GetChildren().front().get();
  EXPECT_EQ(item->GetLabel(), "Sequence Item 1");
  table->Expand(item);
  // Records that the row was met; without it, an item lacking the element would pass the loop with
  // nothing checked.
  bool certificate = false;
  for (const auto& group : item->GetChildren()) {
    table->Expand(group.get());
    for (const auto& row : group->GetChildren()) {
      auto* e = dynamic_cast<zut_DicomElemItem*>(row.get());
      // The item's MAC ID Number and Digital Signature UID are in group 0400 too, so the element
      // number picks out the Certificate Type.
      if (e == nullptr || e->group != 0x0400 || e->elementNumber != 0x0110) continue;
      e->Chosen();
      EXPECT_EQ(table->GetContentsText(), "X509_1993_SIG");
      certificate = true;
    }
  }
  EXPECT_TRUE(certificate) << "the item's Certificate Type";

  zut_DicomElemItem* padding = DataViewRow(table, 0xFFFC, 0xFFFC);
  ASSERT_NE(padding, nullptr);
  EXPECT_EQ(padding->GetLabel(), "0xFFFC: Data Set Trailing Padding");
  padding->Chosen();
  EXPECT_NE(table->GetDescriptionText().find(std::to_string(kPaddingBytes) + " bytes"),
            std::string::npos)
      << table->GetDescriptionText();

  // The pixel data as it shows without anything after it.
  zut_DicomElemItem* pixels = DataViewRow(table, 0x7FE0, 0x0010);
  ASSERT_NE(pixels, nullptr);
  pixels->Chosen();
  EXPECT_EQ(table->GetContentsText(), "Image pixel data");
  EXPECT_EQ(table->GetDescriptionText().rfind("Pixel Data\nElem. 7FE0, 0010 : ", 0), 0u)
      << table->GetDescriptionText();
  // And the image is drawn from it as before: back to the image view, one frame of the size.
  (void)win->ProcessCommand(cmd::ImageView);
  EXPECT_EQ(win->GetController().GetContentMode(), kContentImage);
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  ASSERT_NE(sequence, nullptr);
  dk_FrameSize size;
  // The size is compared only once the call has succeeded, hence ASSERT here and EXPECT after it.
  ASSERT_EQ(sequence->GetFrameSize(&size), media::noErr);
  EXPECT_EQ(size.width, kSize);
  EXPECT_EQ(size.height, kSize);
}

// The transfer syntax of a compressed file as View › DICOM Data View names it, for files this
// program's tools write and files of others (pydicom's): JPEG-LS, High-Throughput JPEG 2000 and
// deflated files are named as the others are.
TEST_F(DataViewWindowTest, TheDataViewNamesTheTransferSyntaxOfCompressedFiles) {
  using testdata::Syntax;
  // Expected names keyed by the UID found in the file rather than by the test's syntax enum, so
  // files from other tools are checked the same way.
  const std::map<std::string, std::string> names = {
      {"1.2.840.10008.1.2.1", "Little endian explicit, no compression"},
      {"1.2.840.10008.1.2.1.99", "Little endian explicit, deflate compression"},
      {"1.2.840.10008.1.2.5", "Little endian explicit, RLE compression"},
      {"1.2.840.10008.1.2.4.80", "Little endian explicit, JPEG-LS Lossless compression"},
      {"1.2.840.10008.1.2.4.81", "Little endian explicit, JPEG-LS Near-Lossless compression"},
      {"1.2.840.10008.1.2.4.201", "HTJ2K Lossless compression"},
      {"1.2.840.10008.1.2.4.202", "HTJ2K Lossless compression, RPCL order"},
      {"1.2.840.10008.1.2.4.203", "HTJ2K compression"},
  };
  testdata::ImageSpec spec;
  spec.rows = spec.columns = kSize;
  spec.modality = "CT";
  spec.samples = testdata::DiscSliceSamples(1, kSize);
  const std::string plain = dir_.file("plain.dcm");
  ASSERT_EQ("", testdata::WriteDicom(plain, spec));
  std::vector<std::string> files;
  for (const Syntax syntax : {Syntax::ExplicitLittle, Syntax::Deflated, Syntax::Rle, Syntax::JpegLs,
                              Syntax::JpegLsNearLossless, Syntax::Htj2kLossless,
                              Syntax::Htj2kLosslessRpcl, Syntax::Htj2k}) {
    const std::string path = dir_.file(std::string(testdata::SyntaxName(syntax)) + ".dcm");
    // These two are written directly from the spec; the others are converted from the plain file.
    if (syntax == Syntax::ExplicitLittle || syntax == Syntax::Deflated)
      ASSERT_EQ("", testdata::WriteDicom(path, spec, syntax));
    else
      ASSERT_EQ("", testdata::ConvertTransferSyntax(plain, path, syntax));
    files.push_back(path);
  }
  // A file that yields an empty path is skipped, leaving the generated files to be tested.
  for (const char* name : {"MR_small_jpeg_ls_lossless.dcm", "image_dfl.dcm"})
    if (const std::string path = testdata::PydicomFile(name); !path.empty()) files.push_back(path);

  for (const std::string& path : files) {
    SCOPED_TRACE(path);
    const std::string uid = testdata::FileTransferSyntaxUid(path);
    // Stops on an unlisted UID before names.at(uid) below, which would throw.
    ASSERT_EQ(names.count(uid), 1u) << uid;
    testdata::TempDir folder;
    std::filesystem::copy_file(path, folder.file("image.dcm"));
    zut_BrowserWin* win = OpenInDataView(folder.path());
    ASSERT_NE(win, nullptr);
    zut_DicomElemTable* table = win->GetPanel()->DataTable();
    zut_DicomElemItem* syntax = DataViewRow(table, 0x0002, 0x0010);
    ASSERT_NE(syntax, nullptr);
    syntax->Chosen();
    // The UID and its name stand on two lines: "1.2.840.10008.1.2.5", then "Little endian
    // explicit, RLE compression".
    EXPECT_EQ(table->GetContentsText(), uid + "\n" + names.at(uid));
    // Closed before the temporary folder goes at the end of this pass, and so that the next pass
    // again finds a single window.
    zut_BrowserWindowList::DeleteAll();
  }
}

INSTANTIATE_TEST_SUITE_P(NativeAndEncapsulated, DataViewAfterPixelsTest,
                         testing::Values(testdata::Syntax::ExplicitLittle,
                                         testdata::Syntax::JpegLosslessSV1),
                         [](const testing::TestParamInfo<testdata::Syntax>& info) {
                           // Names each instance after its syntax instead of a bare index;
                           // GoogleTest accepts only letters, digits and underscores here, and the
                           // names must differ.
                           return std::string(testdata::SyntaxName(info.param));
                         });

}  // namespace
