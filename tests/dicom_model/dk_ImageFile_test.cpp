// Image file elements over generated files: titles, modality codes, order, shared sources.

#include "dicom_model/dk_ImageFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "model_files.h"
#include "test_image_source.h"

namespace {

using modeltest::ModelFile;
using modeltest::OpenModelFile;
using modeltest::WriteModelFile;
using testdata::Tag;

TEST(ImageFile, TitlePrefixesTheInstanceNumberExceptForCineModalities) {
  // Nothing below names the factory; it works by being alive, so it has to be declared before the
  // first file is opened.
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  // The number is padded to two places, so 7 gives " 7: f" and 12 gives "12: f". Zero and negative
  // numbers add no prefix, and XA and US show none even for a positive one.
  const struct {
    const char* modality;
    int instance;
    const char* title;
  } cases[] = {{"CT", 7, " 7: f"}, {"CT", 12, "12: f"}, {"MR", 0, "f"},
               {"XA", 7, "f"},     {"US", 3, "f"},      {"CR", -1, "f"}};
  for (const auto& c : cases) {
    ModelFile m;
    m.modality = c.modality;
    m.instance = c.instance;
    ASSERT_EQ("", WriteModelFile(dir.file("f"), m));
    auto file = OpenModelFile(dir.file("f"));
    char title[256];
    file->GetTitle(title);
    EXPECT_STREQ(c.title, title) << c.modality << " " << c.instance;
    // The file-safe title leaves the number out for each of the modalities. It is written over the
    // same buffer.
    file->GetFileSafeTitle(title);
    EXPECT_STREQ("f", title);
  }
}

TEST(ImageFile, ModalityCodes) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  ModelFile ct, none;
  // A DICOM file with an empty modality still counts as DICOM and gets the code for other DICOM
  // files, not the one for plain files.
  none.modality = "";
  ASSERT_EQ("", WriteModelFile(dir.file("ct"), ct));
  ASSERT_EQ("", WriteModelFile(dir.file("none"), none));
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // file is opened.
  std::ofstream(dir.file("text.txt")) << "not an image";
  EXPECT_EQ(media::MakeFourCC("  CT"), OpenModelFile(dir.file("ct"))->GetModality());
  EXPECT_EQ(kModalityCodeOtherDicom, OpenModelFile(dir.file("none"))->GetModality());
  EXPECT_EQ(kModalityCodeFile, OpenModelFile(dir.file("text.txt"), kOpenAnyImage)->GetModality());
  // An element without any source answers like a plain file.
  EXPECT_EQ(kModalityCodeFile, dk_ImageFile().GetModality());
  // Without the any-image kind, a file that is not DICOM is refused.
  dk_ImageFile refused;
  EXPECT_NE(media::noErr,
            refused.OpenImageSource(kOpenDicom, dk_FileSpec(dir.file("text.txt"), false)));
}

TEST(ImageFile, ReadsFramesInstanceCommentsAndAspectOnce) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  ModelFile m;
  m.frames = 3;
  m.instance = 9;
  // A backslash separates the values of a DICOM element, so the second entry holds the two numbers
  // 4 and 3.
  m.extra = {{Tag{0x0020, 0x4000}, "first line\r\nsecond"}, {Tag{0x0028, 0x0034}, "4\\3"}};
  ASSERT_EQ("", WriteModelFile(dir.file("f"), m));
  auto file = OpenModelFile(dir.file("f"));
  EXPECT_EQ(3, file->GetFrameCount());
  EXPECT_EQ(9, file->GetInstanceNumber());
  // The default modality of a ModelFile is CT, so three frames in one file make it a slice file
  // with several frames.
  EXPECT_TRUE(file->IsMultiFrameSliceFile());
  EXPECT_EQ(std::string::npos, std::string(file->GetImageComments()).find('\n'));
  int32_t a = 0, b = 0;
  file->GetPixelAspectPair(&a, &b);
  // The pair is scaled to a second value of 1000: 4 / 3 * 1000 is 1333 in whole numbers.
  EXPECT_EQ(1333, a);
  EXPECT_EQ(1000, b);
  // A DICOMDIR entry: values from the record, nothing opened.
  FileInfoRecord r;
  // The record is declared without values, so it is cleared before the few fields that matter are
  // filled in.
  ClearFileInfoRecord(r);
  std::strcpy(r.modality, "CR");
  r.instanceNumber = 4;
  r.numberOfFrames = 2;
  dk_ImageFile entry(r);
  EXPECT_EQ(2, entry.GetFrameCount());
  EXPECT_EQ(4, entry.GetInstanceNumber());
  EXPECT_EQ(media::MakeFourCC("  CR"), entry.GetModality());
  dk_ImageFile slice;
  slice.SetModalityFromText("CT");
  EXPECT_EQ(1, slice.GetFrameCount()) << "a slice modality counts one frame";
}

TEST(ImageFile, EqualFilesCompareAsAfterInEitherOrder) {
  FileInfoRecord r;
  ClearFileInfoRecord(r);
  std::strcpy(r.patientName, "A");
  dk_ImageFile a, b;
  a.CopyRecord(r);
  b.CopyRecord(r);
  // The result tells whether the first file goes after the second, and a tie also answers 1. It is
  // therefore no strict ordering, and a sort that needs one cannot use it directly as its
  // predicate.
  EXPECT_EQ(1, CompareImageFileOrder(&a, &b));
  EXPECT_EQ(1, CompareImageFileOrder(&b, &a));
  // Each row changes one field of a cleared record, so the other keys tie and that field alone
  // decides.
  const struct {
    void (*change)(FileInfoRecord&);
    int32_t firstAfterSecond;  // CompareImageFileOrder(changed, unchanged)
  } keys[] = {
      {[](FileInfoRecord& x) { std::strcpy(x.patientName, "B"); }, 1},
      {[](FileInfoRecord& x) { std::strcpy(x.patientID, "1"); }, 1},
      {[](FileInfoRecord& x) { std::strcpy(x.studyDate, "20240101"); }, 0},  // newest first
      {[](FileInfoRecord& x) { std::strcpy(x.studyInstanceUID, "1"); }, 1},
      {[](FileInfoRecord& x) { std::strcpy(x.seriesInstanceUID, "1"); }, 1},
      {[](FileInfoRecord& x) { x.seriesNumber = -1; }, 0},
      {[](FileInfoRecord& x) { x.instanceNumber = 2; }, 1},
      {[](FileInfoRecord& x) { std::strcpy(x.sopInstanceUID, "1"); }, 1},
  };
  for (size_t i = 0; i < std::size(keys); ++i) {
    // A new copy for each key keeps the changes from adding up.
    FileInfoRecord changed = r;
    keys[i].change(changed);
    dk_ImageFile c;
    c.CopyRecord(changed);
    EXPECT_EQ(keys[i].firstAfterSecond, CompareImageFileOrder(&c, &a)) << "key " << i;
    // With a real difference the swapped call must give the opposite answer. Only ties answer 1
    // both ways.
    EXPECT_EQ(1 - keys[i].firstAfterSecond, CompareImageFileOrder(&a, &c)) << "key " << i;
  }
}

TEST(ImageFile, SourcesAreSharedAndReleasedByTheLastHolder) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  ASSERT_EQ("", WriteModelFile(dir.file("f"), ModelFile{}));
  // The count covers the whole process, so the test compares with this starting value and not with
  // zero.
  const int32_t live = dk_ImageSource::LiveCount();
  auto file = OpenModelFile(dir.file("f"));
  dk_ImageSource* source = file->GetImageSource();
  ASSERT_NE(nullptr, source);
  EXPECT_EQ(live + 1, dk_ImageSource::LiveCount());
  std::unique_ptr<dk_ImageFile> copy = file->NewCopy();
  EXPECT_EQ(source, copy->GetImageSource());
  // NewCopy takes a second reference to the same source, so no further source comes alive.
  EXPECT_EQ(2, source->ReferenceCount());
  // A clone reads the file through its own source, under the same serial number.
  std::unique_ptr<dk_ImageFile> clone(static_cast<dk_ImageFile*>(file->Clone().release()));
  ASSERT_NE(nullptr, clone->GetImageSource());
  EXPECT_NE(source, clone->GetImageSource());
  EXPECT_EQ(source->GetSerialNumber(), clone->GetImageSource()->GetSerialNumber());
  EXPECT_EQ(file->GetElementNumber(), clone->GetElementNumber());
  EXPECT_TRUE(clone->IsCopy());
  EXPECT_EQ(live + 2, dk_ImageSource::LiveCount());
  // The copy still holds the source, which is why the raw pointer may be used in the next two
  // checks.
  file.reset();
  EXPECT_EQ(1, source->ReferenceCount());
  // The mark is set although one holder remains, so it does not mean that the source is gone.
  EXPECT_TRUE(source->WasReleased());
  copy.reset();
  clone.reset();
  EXPECT_EQ(live, dk_ImageSource::LiveCount());
}

TEST(ImageFile, FailedOpenKeepsThePreviousSource) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  ASSERT_EQ("", WriteModelFile(dir.file("f"), ModelFile{}));
  auto file = OpenModelFile(dir.file("f"));
  dk_ImageSource* before = file->GetImageSource();
  const int32_t live = dk_ImageSource::LiveCount();
  // An empty file specification is refused as a bad parameter. A path that does not exist gives
  // some other failure, of which only the fact is checked.
  EXPECT_EQ(media::paramErr, file->OpenImageSource(kOpenDicom, dk_FileSpec()));
  EXPECT_NE(media::noErr, file->OpenImageSource(kOpenDicom, dk_FileSpec(dir.file("gone"), false)));
  EXPECT_EQ(before, file->GetImageSource());
  // The failed attempts must neither drop the old source nor leave a half-opened one alive.
  EXPECT_EQ(live, dk_ImageSource::LiveCount());
  // With no factory set there is nothing to make a source, and opening even a good file reports
  // memFullErr.
  SetImageSourceFactory(nullptr);
  EXPECT_EQ(media::memFullErr,
            file->OpenImageSource(kOpenDicom, dk_FileSpec(dir.file("f"), false)));
}

TEST(ImageFile, RecordAndPlaneOrientation) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  // The orientation is a row direction followed by a column direction. The normal is their cross
  // product: (0, 0, 1) for the axial file, (0, -0.0009, 0.9999995) for the nearly axial one, which
  // still counts as the same plane, and (-1, 0, 0) for the sagittal one.
  ModelFile axial, nearly, sagittal;
  axial.extra = {{Tag{0x0020, 0x0037}, "1\\0\\0\\0\\1\\0"}};
  nearly.extra = {{Tag{0x0020, 0x0037}, "1\\0\\0\\0\\0.9999995\\0.0009"}};
  sagittal.extra = {{Tag{0x0020, 0x0037}, "0\\1\\0\\0\\0\\-1"}};
  ASSERT_EQ("", WriteModelFile(dir.file("a"), axial));
  ASSERT_EQ("", WriteModelFile(dir.file("n"), nearly));
  ASSERT_EQ("", WriteModelFile(dir.file("s"), sagittal));
  ASSERT_EQ("", WriteModelFile(dir.file("none"), ModelFile{}));
  auto a = OpenModelFile(dir.file("a"));
  auto n = OpenModelFile(dir.file("n"));
  auto s = OpenModelFile(dir.file("s"));
  auto none = OpenModelFile(dir.file("none"));
  // The record is filled only from a data set already open.
  dk_ImageFile empty;
  // A record is made even without a source. Its values then stay at the cleared state, here the
  // unknown photometric kind.
  ASSERT_NE(nullptr, empty.EnsureRecord());
  EXPECT_EQ(static_cast<int32_t>(kPhotometricUnknown), empty.GetRecord()->photometric);
  // Opens each data set first, since the comparisons below need filled records.
  for (auto* f : {a.get(), n.get(), s.get(), none.get()}) (void)f->GetDataSet();
  EXPECT_TRUE(SamePlaneOrientation(a.get(), n.get()));
  EXPECT_FALSE(SamePlaneOrientation(a.get(), s.get()));
  // A missing orientation matches nothing, and neither does a missing file.
  EXPECT_FALSE(SamePlaneOrientation(a.get(), none.get()));
  EXPECT_FALSE(SamePlaneOrientation(a.get(), nullptr));
  EXPECT_DOUBLE_EQ(1.0, a->GetRecord()->planeNormal[2]);
}

}  // namespace
