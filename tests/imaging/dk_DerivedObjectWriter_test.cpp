/*
 * Builds derived DICOM objects from generated CT slices and checks their elements and pixels, both
 * in memory and after saving. The usual path is to write the slices, open them as a sequence,
 * decode a frame into an offscreen, hand both to MakeDerivedDataSet, save with WriteDerivedFile
 * and read the file back through DCMTK. The source file has to exist until the object is made,
 * since the object cannot be built from the offscreen alone. Insert refusals are set through a
 * hook that outlives a single call, so a scoped guard clears it.
 */
#include "imaging/dk_DerivedObjectWriter.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcitem.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcsequen.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "derived_series_test_support.h"
#include "imaging/CImporterPlus.h"
#include "imaging/zut_QTUtils.h"

namespace {

using derived_test::DerivedSeriesTest;
using derived_test::Stack;

// Adds what a derived object must lose or keep: overlays in groups 6000 and 6002, an icon
// sequence, a functional group sequence, the private element (0009,1110) and other private
// elements.
void AddElementsToStrip(const std::string& path) {
  // The file is changed in place: loaded, extended and saved under the same path. A test therefore
  // calls this before it opens the path as a sequence or loads it. A failed ASSERT leaves just
  // this helper, not the calling test.
  DcmFileFormat file;
  ASSERT_TRUE(file.loadFile(path.c_str()).good());
  DcmDataset* data = file.getDataset();
  for (uint16_t group : {uint16_t{0x6000}, uint16_t{0x6002}}) {
    ASSERT_TRUE(data->putAndInsertUint16(DcmTagKey(group, 0x0010), 4).good());
    ASSERT_TRUE(data->putAndInsertUint16(DcmTagKey(group, 0x0011), 4).good());
    ASSERT_TRUE(data->putAndInsertString(DcmTagKey(group, 0x0040), "G").good());
  }
  // The icon needs an element of its own, so that the sequence holds a real item and its removal
  // has to take nested content along.
  DcmItem* icon = nullptr;
  ASSERT_TRUE(data->findOrCreateSequenceItem(DCM_IconImageSequence, icon).good());
  ASSERT_TRUE(icon->putAndInsertUint16(DCM_Rows, 2).good());
  // Pixel Spacing ends up two sequences deep: shared groups, then Pixel Measures, then the value.
  // This gives the group deletion test something of group 0028 that does not lie at the top level.
  DcmItem* shared = nullptr;
  ASSERT_TRUE(data->findOrCreateSequenceItem(DCM_SharedFunctionalGroupsSequence, shared).good());
  DcmItem* inner = nullptr;
  ASSERT_TRUE(shared->findOrCreateSequenceItem(DCM_PixelMeasuresSequence, inner).good());
  ASSERT_TRUE(inner->putAndInsertString(DCM_PixelSpacing, "0.7\\0.7").good());
  ASSERT_TRUE(data->putAndInsertString(DcmTag(0x0009, 0x0010, EVR_LO), "OSTREL TEST").good());
  ASSERT_TRUE(data->putAndInsertString(DcmTag(0x0009, 0x1110, EVR_LO), "DROP ME").good());
  ASSERT_TRUE(data->putAndInsertString(DcmTag(0x0009, 0x1111, EVR_LO), "KEEP ME").good());
  ASSERT_TRUE(file.saveFile(path.c_str(), EXS_LittleEndianExplicit).good());
}

// Multiple values come back joined by backslashes, as in "0.7\0.7". An absent element reads as
// "<missing>", which keeps it apart from one that is present but empty. The search stays at the
// top level, so a value inside a sequence item is not found.
std::string Text(DcmItem* data, const DcmTagKey& key) {
  OFString value;
  if (data->findAndGetOFStringArray(key, value).bad()) return "<missing>";
  return value.c_str();
}

// A value of an object made in the toolkit's module, as the same reader above gives it.
std::string Text(const toolkit::DataSet& object, const DcmTagKey& key) {
  std::string value;
  if (!object.GetText({key.getGroup(), key.getElement()}, &value, true)) return "<missing>";
  return value;
}

// Looks at the top-level elements alone; a group that survives inside a sequence item does not
// count here.
bool HasGroup(DcmItem* data, uint16_t group) {
  for (unsigned long i = 0; i < data->card(); ++i)
    if (data->getElement(i)->getGTag() == group) return true;
  return false;
}

// Maps a frame of the sequence to the importer of the file that holds it, then decodes by the
// frame's number within that file. EXPECT does not stop the function, so the null importer needs
// its own return; callers that depend on the pixels check the result for null.
std::unique_ptr<zut_Offscreen> DecodeFrame(dk_SequenceBase* sequence, int32_t frame) {
  dk_FrameInfo* info = sequence->GetFrameInfo(frame);
  auto* source = info ? dynamic_cast<zut_ImageSource*>(info->imageSource) : nullptr;
  CImporter* importer = source ? source->GetImporter() : nullptr;
  EXPECT_NE(importer, nullptr);
  std::unique_ptr<zut_Offscreen> offscreen;
  if (importer == nullptr) return offscreen;
  ImporterIndexSaver saver(importer);
  EXPECT_EQ(importer->SetImageIndex(info->frameNumber), media::noErr);
  EXPECT_EQ(MakeDicomOffscreen(importer, &offscreen), media::noErr);
  return offscreen;
}

// Adds nothing to the fixture; it gives these tests their own suite name.
class DerivedObjectWriterTest : public DerivedSeriesTest {};

TEST_F(DerivedObjectWriterTest, MipObjectIsMarkedStrippedAndReloadsWithItsPixels) {
  Stack stack;
  stack.slices = 1;
  const auto paths = derived_test::WriteStack(dir_, stack);
  // The extra elements go in before the sequence opens the file, so the source already carries
  // them when the object is derived.
  AddElementsToStrip(paths[0]);
  auto sequence = derived_test::OpenSequence(paths);
  auto offscreen = DecodeFrame(sequence.get(), 1);
  ASSERT_NE(offscreen, nullptr);

  std::string seriesUID;
  // The range 5 to 3999 is handed in, not measured: the slice's own samples run from 0 to 15 x 131
  // + 15 x 17 = 2220. Finding 5 and 3999 in the file shows that the caller's numbers are the ones
  // written.
  auto object = MakeDerivedDataSet(sequence.get(), 1, kDerivedMIP, 1, offscreen.get(), true, 5,
                                   3999, &seriesUID);
  ASSERT_NE(object, nullptr);
  dk_FileSpec written;
  ASSERT_TRUE(WriteDerivedFile(object.get(), &written, "MIP_"));
  // The prefix already ends in an underscore and the name adds another before the eight digits,
  // hence two in a row.
  EXPECT_EQ(written.GetFileName(), "MIP__00000001");

  DcmFileFormat reloaded;
  ASSERT_TRUE(reloaded.loadFile(written.Path().c_str()).good());
  DcmDataset* data = reloaded.getDataset();
  // Source series 7 with a derived counter still at 0 gives 10 x 7 + 0 + 1 = 71.
  EXPECT_EQ(Text(data, DCM_SeriesNumber), "71");
  EXPECT_EQ(Text(data, DCM_SeriesDescription), "AXIAL 5MM MIP");
  EXPECT_EQ(Text(data, DCM_ImageType), "DERIVED\\SECONDARY");
  EXPECT_EQ(Text(data, DCM_NumberOfFrames), "1");
  EXPECT_EQ(Text(data, DCM_InstanceNumber), "1");
  EXPECT_EQ(Text(data, DCM_ManufacturerModelName), "Ostrel Medical Viewer");
  EXPECT_EQ(Text(data, DCM_RescaleSlope), "1");
  EXPECT_EQ(Text(data, DCM_RescaleIntercept), "0");
  EXPECT_EQ(Text(data, DCM_RescaleType), "US");
  EXPECT_EQ(Text(data, DCM_PixelRepresentation), "0");
  EXPECT_EQ(Text(data, DCM_SmallestImagePixelValue), "5");
  EXPECT_EQ(Text(data, DCM_LargestImagePixelValue), "3999");
  EXPECT_EQ(Text(data, DCM_InstanceCreationDate).size(), 8u);
  EXPECT_EQ(Text(data, DCM_InstanceCreationTime).size(), 6u);
  // The series UID is the image's UID with ".1" appended, and the caller gets the same string
  // back. An absent UID reads as "<missing>", long enough for substr, so it fails the comparison
  // instead of throwing.
  const std::string sop = Text(data, DCM_SOPInstanceUID);
  EXPECT_EQ(sop.substr(sop.size() - 2), ".1");
  EXPECT_EQ(Text(data, DCM_SeriesInstanceUID), sop + ".1");
  EXPECT_EQ(seriesUID, sop + ".1");
  // DICOM requires the file header to name the same instance as the data set.
  EXPECT_EQ(Text(reloaded.getMetaInfo(), DCM_MediaStorageSOPInstanceUID), sop);
  EXPECT_EQ(Text(reloaded.getMetaInfo(), DCM_SourceApplicationEntityTitle), "ZUVA_400");
  EXPECT_EQ(Text(reloaded.getMetaInfo(), DCM_TransferSyntaxUID),
            UID_LittleEndianExplicitTransferSyntax);
  // The source's geometry stays.
  EXPECT_EQ(Text(data, DCM_PixelSpacing), "0.7\\0.7");
  EXPECT_EQ(Text(data, DCM_ImagePositionPatient), "0\\0\\0");

  EXPECT_FALSE(HasGroup(data, 0x6000));
  EXPECT_FALSE(HasGroup(data, 0x6002));
  EXPECT_EQ(Text(data, DCM_IconImageSequence), "<missing>");
  // Private elements are dropped singly, not by group: 1110 goes while its neighbour 1111 and the
  // creator element stay.
  EXPECT_EQ(Text(data, DcmTagKey(0x0009, 0x1110)), "<missing>");
  EXPECT_EQ(Text(data, DcmTagKey(0x0009, 0x1111)), "KEEP ME");
  EXPECT_EQ(Text(data, DcmTagKey(0x0009, 0x0010)), "OSTREL TEST");

  // dcmdump reads the file without a complaint.
  std::string output;
  EXPECT_EQ(testdata::RunProgram({"dcmdump", written.Path()}, output), "") << output;
  // dcmdump can warn and still exit with success, so its text is searched as well.
  EXPECT_EQ(output.find("W: "), std::string::npos) << output;
  EXPECT_EQ(output.find("E: "), std::string::npos) << output;

  std::vector<int32_t> samples;
  ASSERT_EQ(testdata::ReadStoredSamples(written.Path(), samples), "");
  EXPECT_EQ(samples, derived_test::SliceSamples(stack, 0));
}

TEST_F(DerivedObjectWriterTest, FunctionalGroupsGoAtEveryLevel) {
  Stack stack;
  stack.slices = 1;
  const auto paths = derived_test::WriteStack(dir_, stack);
  AddElementsToStrip(paths[0]);
  std::unique_ptr<toolkit::DataSet> object = toolkit::NewDataSet();
  ASSERT_NE(object, nullptr);
  ASSERT_TRUE(object->Load(paths[0]));
  const std::string stripped = dir_.path() + "/stripped.dcm";
  DcmFileFormat file;
  DcmItem* shared = nullptr;
  // Deletion has to reach into nested items: the Pixel Measures sequence is itself in group 0028
  // and sits inside the 5200 item. That item remains, with no elements left.
  object->DeleteGroup(0x0028);
  ASSERT_TRUE(object->Save(stripped));
  ASSERT_TRUE(file.loadFile(stripped.c_str()).good());
  ASSERT_TRUE(
      file.getDataset()->findAndGetSequenceItem(DCM_SharedFunctionalGroupsSequence, shared).good());
  // Pixel Measures lies in group 0028 inside the functional group sequence.
  EXPECT_EQ(shared->card(), 0u);
  EXPECT_FALSE(HasGroup(file.getDataset(), 0x0028));
  object->DeleteGroup(0x5200);
  ASSERT_TRUE(object->Save(stripped));
  // Loading again replaces the contents of file, so shared must not be used from here on.
  ASSERT_TRUE(file.loadFile(stripped.c_str()).good());
  EXPECT_FALSE(HasGroup(file.getDataset(), 0x5200));
}

// One source description, the kind of derived image and the description expected for it.
struct DescriptionCase {
  std::string source;
  int32_t kind;
  std::string expected;
};

TEST_F(DerivedObjectWriterTest, SeriesDescriptionNamesTheKind) {
  const DescriptionCase cases[] = {
      {"AXIAL 5MM", kDerivedMIP, "AXIAL 5MM MIP"},
      {"", kDerivedMIP, "MIP"},
      {"", kDerivedMinIP, "MinIP"},
      {"T1", 4, "T1"},  // the blank after it is padding in DICOM
      {"", 5, "<missing>"},
  };
  int n = 0;
  for (const DescriptionCase& c : cases) {
    Stack stack;
    stack.slices = 1;
    stack.description = c.source;
    // The running number gives every case its own file, such as d0_1.dcm and d1_1.dcm, so no case
    // overwrites the file of an earlier one.
    const auto paths = derived_test::WriteStack(dir_, stack, "d" + std::to_string(n++) + "_");
    auto sequence = derived_test::OpenSequence(paths);
    auto offscreen = DecodeFrame(sequence.get(), 1);
    auto object = MakeDerivedDataSet(sequence.get(), 0, c.kind, 3, offscreen.get(), false, 0, 0);
    ASSERT_NE(object, nullptr);
    std::string value = Text(*object, DCM_SeriesDescription);
    // A description that is empty and one that is absent are accepted as the same result.
    if (value.empty()) value = "<missing>";
    EXPECT_EQ(value, c.expected) << c.source << " kind " << c.kind;
  }
}

TEST_F(DerivedObjectWriterTest, ImagesOfOneSeriesShareTheSeriesUID) {
  Stack stack;
  stack.slices = 2;
  const auto paths = derived_test::WriteStack(dir_, stack);
  auto sequence = derived_test::OpenSequence(paths);
  // A counter that is not zero shows that it enters the series number: 70 + 2 + 1 = 73.
  sequence->SetDerivedCounter(2);
  auto offscreen = DecodeFrame(sequence.get(), 1);
  // Empty for the first call, which fills it in; the second call receives it filled and must keep
  // it. The comparisons come after both calls, so a UID replaced by the second would no longer
  // match the first object.
  std::string seriesUID;
  auto first =
      MakeDerivedDataSet(sequence.get(), 1, 4, 1, offscreen.get(), false, 0, 0, &seriesUID);
  auto second =
      MakeDerivedDataSet(sequence.get(), 1, 4, 2, offscreen.get(), false, 0, 0, &seriesUID);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Text(*first, DCM_SeriesInstanceUID), seriesUID);
  EXPECT_EQ(Text(*second, DCM_SeriesInstanceUID), seriesUID);
  EXPECT_NE(Text(*first, DCM_SOPInstanceUID), Text(*second, DCM_SOPInstanceUID));
  EXPECT_EQ(Text(*second, DCM_InstanceNumber), "2");
  // 10 x 7 + the counter before it is raised + 1.
  EXPECT_EQ(Text(*second, DCM_SeriesNumber), "73");
}

TEST_F(DerivedObjectWriterTest, EightBitGreyIsWrittenAsItsGreyLevels) {
  Stack stack;
  stack.slices = 1;
  stack.rows = 5;
  stack.columns = 7;  // rows padded in the offscreen
  stack.bitsAllocated = 8;
  stack.bitsStored = 8;
  // The values wrap past 255: row 4, column 6 gives 160 + 174 + 16 = 350, stored as 94. An 8-bit
  // grey offscreen holds 255 minus the grey value, so the first sample, 16, lies there as 239 and
  // has to be turned back on writing.
  stack.value = [](int, int y, int x) { return (y * 40 + x * 29 + 16) % 256; };
  const auto paths = derived_test::WriteStack(dir_, stack);
  auto sequence = derived_test::OpenSequence(paths);
  auto offscreen = DecodeFrame(sequence.get(), 1);
  ASSERT_NE(offscreen, nullptr);
  auto object = MakeDerivedDataSet(sequence.get(), 1, kDerivedMIP, 1, offscreen.get(), false, 0, 0);
  ASSERT_NE(object, nullptr);
  dk_FileSpec written;
  ASSERT_TRUE(WriteDerivedFile(object.get(), &written, "MIP_"));
  std::vector<int32_t> samples;
  ASSERT_EQ(testdata::ReadStoredSamples(written.Path(), samples), "");
  EXPECT_EQ(samples, derived_test::SliceSamples(stack, 0));
}

TEST_F(DerivedObjectWriterTest, NoObjectWithoutPixelsOrSourceFile) {
  Stack stack;
  stack.slices = 1;
  const auto paths = derived_test::WriteStack(dir_, stack);
  auto sequence = derived_test::OpenSequence(paths);
  EXPECT_EQ(MakeDerivedDataSet(sequence.get(), 1, kDerivedMIP, 1, nullptr, false, 0, 0), nullptr);
  // Decoding comes before the removal, so the pixels are at hand and the lost source file is the
  // one reason left for a null result.
  auto offscreen = DecodeFrame(sequence.get(), 1);
  ASSERT_EQ(std::remove(paths[0].c_str()), 0);
  EXPECT_EQ(MakeDerivedDataSet(sequence.get(), 1, kDerivedMIP, 1, offscreen.get(), false, 0, 0),
            nullptr);
}

// Puts the toolkit's inserts back however a test ends.
struct InsertRefusalGuard {
  // Wraps the test's predicate to take the toolkit's tag type, so tests can compare with DCMTK's
  // constants. There is one refusal at a time: the destructor clears it and does not restore an
  // earlier one, so guards must not be nested.
  explicit InsertRefusalGuard(std::function<bool(const DcmTagKey&)> refuse) {
    SetDerivedInsertRefusalForTesting([refuse = std::move(refuse)](dicom::DicomTag tag) {
      return refuse(DcmTagKey(tag.group, tag.element));
    });
  }
  ~InsertRefusalGuard() { SetDerivedInsertRefusalForTesting(nullptr); }
};

// An object missing any one of its values is no derived object: it is refused as a whole, the
// series keeps no UID from it.
TEST_F(DerivedObjectWriterTest, RefusedInsertGivesNoObject) {
  Stack stack;
  stack.slices = 1;
  // A MONOCHROME1 source has its interpretation changed in the derived object, so an insert of
  // that tag does take place and can be refused.
  stack.extra = {{{0x0028, 0x0004}, "MONOCHROME1"}};
  const auto paths = derived_test::WriteStack(dir_, stack);
  auto sequence = derived_test::OpenSequence(paths);
  auto offscreen = DecodeFrame(sequence.get(), 1);
  ASSERT_NE(offscreen, nullptr);
  // A tag belongs here only if this very call inserts it; otherwise nothing is refused and an
  // object comes back. The smallest and largest values qualify because the call below passes true
  // with a range.
  const DcmTagKey refused[] = {DCM_SourceApplicationEntityTitle,
                               DCM_ImageType,
                               DCM_SeriesInstanceUID,
                               DCM_NumberOfFrames,
                               DCM_SmallestImagePixelValue,
                               DCM_LargestImagePixelValue,
                               DCM_Rows,
                               DCM_RescaleIntercept,
                               DCM_PhotometricInterpretation,
                               DCM_PixelData};
  for (const DcmTagKey& key : refused) {
    // The guard lives for one round of the loop, so a single tag is refused at a time. The UID
    // string is also new in each round, so nothing carries over from the tag before.
    InsertRefusalGuard guard([key](const DcmTagKey& k) { return k == key; });
    std::string seriesUID;
    auto object = MakeDerivedDataSet(sequence.get(), 1, kDerivedMIP, 1, offscreen.get(), true, 0,
                                     10, &seriesUID);
    EXPECT_EQ(object, nullptr) << key.toString();
    EXPECT_EQ(seriesUID, "") << key.toString();
  }
}

// A MONOCHROME1 source is decoded bright-is-bright: its derived object says MONOCHROME2, so
// that it shows as the source does (stored 0, white in the source, stays white), and drops the
// window made for the source's values.
TEST_F(DerivedObjectWriterTest, MonochromeOneSourceShowsAsItDid) {
  for (uint16_t bits : {uint16_t{16}, uint16_t{8}}) {
    Stack stack;
    stack.slices = 1;
    stack.bitsAllocated = bits;
    // The 16-bit case stores 12 bits, so inversion has to use the stored depth: the top value is
    // 4095, not 65535.
    stack.bitsStored = bits == 16 ? 12 : 8;
    const int32_t top = bits == 16 ? 4095 : 255;
    stack.value = [top](int, int y, int x) { return (y * 16 + x) % (top + 1); };
    stack.extra = {
        {{0x0028, 0x0004}, "MONOCHROME1"}, {{0x0028, 0x1050}, "100"}, {{0x0028, 0x1051}, "200"}};
    const auto paths = derived_test::WriteStack(dir_, stack, "m" + std::to_string(bits));
    auto sequence = derived_test::OpenSequence(paths);
    auto offscreen = DecodeFrame(sequence.get(), 1);
    ASSERT_NE(offscreen, nullptr);
    auto object =
        MakeDerivedDataSet(sequence.get(), 1, kDerivedMIP, 1, offscreen.get(), false, 0, 0);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Text(*object, DCM_PhotometricInterpretation), "MONOCHROME2");
    EXPECT_EQ(Text(*object, DCM_WindowCenter), "<missing>");
    EXPECT_EQ(Text(*object, DCM_WindowWidth), "<missing>");
    dk_FileSpec written;
    ASSERT_TRUE(WriteDerivedFile(object.get(), &written, "MIP_"));
    std::vector<int32_t> samples;
    ASSERT_EQ(testdata::ReadStoredSamples(written.Path(), samples), "");
    const auto source = derived_test::SliceSamples(stack, 0);
    ASSERT_EQ(samples.size(), source.size());
    // Each sample is mirrored within the stored range: at 12 bits a stored 0 becomes 4095 and 255
    // becomes 3840, at 8 bits 0 becomes 255. The sizes are compared first, so the index stays
    // valid in both vectors.
    for (size_t i = 0; i < source.size(); ++i)
      ASSERT_EQ(samples[i], top - source[i]) << "bits " << bits << " sample " << i;
  }
}

}  // namespace
