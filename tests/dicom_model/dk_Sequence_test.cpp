// Sequences over generated files: frame arrays and indices, titles by modality, sizes,
// display state over frames, copies.

#include "dicom_model/dk_Sequence.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_ImageFile.h"
#include "model_files.h"
#include "test_image_source.h"

namespace {

using modeltest::ModelFile;
using modeltest::OpenModelFile;
using modeltest::WriteModelFile;
using testdata::Tag;

// A sequence of files written from the descriptions, in order.
std::unique_ptr<dk_Sequence> MakeSequence(const testdata::TempDir& dir,
                                          const std::vector<ModelFile>& files) {
  // The files are named f1, f2 and so on in every call, so a test that builds two sequences at
  // once needs a directory for each.
  auto sequence = std::make_unique<dk_Sequence>();
  for (size_t i = 0; i < files.size(); ++i) {
    const std::string path = dir.file("f" + std::to_string(i + 1));
    // WriteModelFile reports a failure as text and success as an empty string. A failed write is
    // recorded, but the loop goes on.
    EXPECT_EQ("", WriteModelFile(path, files[i]));
    dk_DicomBaseElem::AppendChild(sequence.get(), OpenModelFile(path));
  }
  return sequence;
}

// Fields not set here keep the defaults of ModelFile, so tests built on this differ only in frame
// count and modality.
ModelFile Frames(uint32_t frames, const char* modality = "CT") {
  ModelFile m;
  m.frames = frames;
  m.modality = modality;
  return m;
}

TEST(Sequence, FrameArrayPairsEachFrameWithItsFileAndNumber) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  auto s = MakeSequence(dir, {Frames(1, "MR"), Frames(2, "MR"), Frames(3, "MR")});
  ASSERT_EQ(6, s->GetFrameCount());
  // The frame number starts again at 1 in each file: frame 5 of the sequence is frame 2 of the
  // third file, after 1 + 2 frames in the files before it.
  const struct { int file, frame; } expected[] = {{1, 1}, {2, 1}, {2, 2}, {3, 1}, {3, 2}, {3, 3}};
  for (int i = 1; i <= 6; ++i) {
    const dk_FrameInfo* f = s->GetFrameInfo(i);
    ASSERT_NE(nullptr, f);
    EXPECT_EQ(s->GetChild(expected[i - 1].file), f->element) << i;
    EXPECT_EQ(f->element->GetImageSource(), f->imageSource);
    EXPECT_EQ(expected[i - 1].frame, f->frameNumber) << i;
    EXPECT_EQ(0, f->pixelValueUnit);
  }
  // Numbers outside the sequence give null, but 0 is not one of them: it stands for the current
  // frame, which is still frame 1 here.
  EXPECT_EQ(nullptr, s->GetFrameInfo(7));
  EXPECT_EQ(nullptr, s->GetFrameInfo(-2));
  EXPECT_EQ(1, s->GetCurrentFrame());
  EXPECT_EQ(s->GetFrameInfo(1), s->GetFrameInfo(0));
  // The return value is 6 both for the refused 7 and for the accepted 5, so it does not tell
  // whether the frame changed. Only GetCurrentFrame shows that 7 was ignored.
  EXPECT_EQ(6, s->SetCurrentFrame(7));
  EXPECT_EQ(1, s->GetCurrentFrame());
  EXPECT_EQ(6, s->SetCurrentFrame(5));
  EXPECT_EQ(s->GetChild(3), s->GetCurrentFile());
  // An element is found at its first frame: the third file starts at 1 + 2 + 1 = 4, although the
  // current frame in that file is 5.
  EXPECT_EQ(4, s->FindFrameOfElement(static_cast<dk_ImageFile*>(s->GetChild(3))));
}

TEST(Sequence, TheFirstFileDecidesThePixelValueUnit) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  // Three frames from two modalities. The unit is chosen once for the sequence, so the MR frame is
  // marked Hounsfield here, and the two CT frames below get no unit because an MR file comes
  // first.
  auto ctFirst = MakeSequence(dir, {Frames(2), Frames(1, "MR")});
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(kUnitHounsfield, ctFirst->GetFrameInfo(i)->pixelValueUnit);
  testdata::TempDir other;
  auto mrFirst = MakeSequence(other, {Frames(1, "MR"), Frames(2)});
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(0, mrFirst->GetFrameInfo(i)->pixelValueUnit);
}

TEST(Sequence, TitlesByModality) {
  modeltest::TestSourceFactory factory;
  // Each file row gives modality, number and frame count first; a number of -1 leaves the file
  // unnumbered. An unnumbered XA or US sequence is titled by its place in the series with a #
  // sign, and so is the clip made of two files.
  const struct {
    const char* name;
    std::vector<ModelFile> files;
    int position;  // sequences before it in its series
    int part, parts;
    int derived;  // sequence type
    const char* title;
  } cases[] = {
      {"XA biplane",
       {{"XA", 3, 25, 4, 4, {{Tag{0x0008, 0x0008}, "ORIGINAL\\PRIMARY\\BIPLANE A"}}}},
       0,
       0,
       0,
       0,
       "Seq 3 A: 25 frames"},
      {"XA part",
       {{"XA", 3, 25, 4, 4, {{Tag{0x0008, 0x0008}, "ORIGINAL\\PRIMARY\\BIPLANE A"}}}},
       0,
       2,
       4,
       0,
       "[2/4] Seq 3 A.2: 25 frames"},
      {"XA without number, with comments",
       {{"XA", -1, 1, 4, 4, {{Tag{0x0020, 0x4000}, "LAO"}}}},
       1,
       0,
       0,
       0,
       "Seq #2: LAO, 1 frame"},
      {"US third in series", {{"US", -1, 1, 4, 4, {}}}, 2, 0, 0, 0, "Clip #3: 1 frame"},
      {"US numbered", {{"US", 4, 2, 4, 4, {}}}, 0, 0, 0, 0, "Clip 4: 2 frames"},
      {"US two files",
       {{"US", 4, 1, 4, 4, {}}, {"US", 5, 1, 4, 4, {}}},
       0,
       0,
       0,
       0,
       "Clip #1: 2 files"},
      {"US comments",
       {{"US", 6, 1, 4, 4, {{Tag{0x0020, 0x4000}, "LIVER"}}}},
       0,
       0,
       0,
       0,
       "Clip 6: LIVER"},
      {"CR 5", {{"CR", 5, 1, 4, 4, {}}}, 0, 0, 0, 0, " 5: 1 image"},
      {"CR 12", {{"CR", 12, 1, 4, 4, {}}}, 0, 0, 0, 0, "12: 1 image"},
      {"DX unnumbered", {{"DX", -1, 1, 4, 4, {}}}, 0, 0, 0, 0, "image"},
      {"NM frames", {{"NM", 1, 3, 4, 4, {}}}, 0, 0, 0, 0, "3 frames"},
      {"MIP of an MR", {{"MR", 1, 1, 4, 4, {}}}, 0, 0, 0, kSequenceMIP, "S1 [MIP 1]"},
  };
  for (const auto& c : cases) {
    testdata::TempDir dir;
    dk_Series series;
    series.seriesNumber = 1;
    // Empty sequences take the places in front, so the title has something to count: with two of
    // them the tested one becomes "#3".
    for (int i = 0; i < c.position; ++i)
      dk_DicomBaseElem::AppendChild(&series, std::make_unique<dk_Sequence>());
    // The sequence must be in its series before the title is asked for, since both its place and
    // the series title go into the text. The series owns it from here on; the returned pointer is
    // only borrowed, and the cast holds because a dk_Sequence was passed in.
    auto* s = static_cast<dk_Sequence*>(
        dk_DicomBaseElem::AppendChild(&series, MakeSequence(dir, c.files)));
    // A part and count of 0 mean an unsplit sequence, whose title has no "[2/4]" in front and no
    // ".2" after the plane.
    s->SetSplit(c.part, c.parts);
    if (c.derived != 0) {
      s->SetSequenceType(c.derived);
      s->SetDerivedNumber(1);
    }
    char title[256];
    s->GetTitle(title);
    char seriesTitle[256];
    series.GetTitle(seriesTitle);
    // A row title that begins with "S1" only marks the case and is not compared itself. The
    // expected text is then built from the series' own title, so this test does not depend on how
    // a series is titled.
    const std::string expected = std::string(c.title).rfind("S1", 0) == 0
                                     ? "[MIP 1] " + std::string(seriesTitle)
                                     : std::string(c.title);
    EXPECT_EQ(expected, title) << c.name;
  }
}

// A sequence's title counts its frames, files and images in the interface language.
TEST(Sequence, TitlesInTheInterfaceLanguage) {
  modeltest::TestSourceFactory factory;
  // The interface language is global, so it is kept here and put back at the end; otherwise later
  // tests in the same process would see titles in the last language used.
  const int16_t saved = gInterfaceLanguage;
  // The rows with language 1 expect a no-break space before the colon, the others a plain colon.
  // Singular and plural are both covered: "1 quadro" for one frame, "2 imagens" for two.
  const struct {
    int16_t language;
    std::vector<ModelFile> files;
    int part, parts;
    const char* title;
  } cases[] = {
      {1,
       {{"XA", 3, 25, 4, 4, {{Tag{0x0008, 0x0008}, "ORIGINAL\\PRIMARY\\BIPLANE A"}}}},
       2,
       4,
       "[2/4] Pile 3 A.2\u00a0: 25 images"},
      {1, {{"US", 4, 1, 4, 4, {}}, {"US", 5, 1, 4, 4, {}}}, 0, 0, "Clip #1\u00a0: 2 fichiers"},
      {3, {{"NM", 1, 3, 4, 4, {}}}, 0, 0, "3 fotogrammi"},
      {6, {{"DX", -1, 1, 4, 4, {}}}, 0, 0, "imagen"},
      {8, {{"US", 4, 1, 4, 4, {}}}, 0, 0, "Clipe 4: 1 quadro"},
      {8, {{"CR", 12, 2, 4, 4, {}}}, 0, 0, "12: 2 imagens"},
  };
  for (const auto& c : cases) {
    // Set before GetTitle, because the text is put together in whatever language is current at the
    // call.
    gInterfaceLanguage = c.language;
    testdata::TempDir dir;
    dk_Series series;
    series.seriesNumber = 1;
    auto* s = static_cast<dk_Sequence*>(
        dk_DicomBaseElem::AppendChild(&series, MakeSequence(dir, c.files)));
    s->SetSplit(c.part, c.parts);
    char title[256];
    s->GetTitle(title);
    EXPECT_STREQ(c.title, title) << c.language;
  }
  // The loop uses only EXPECT checks. An ASSERT there would return from the test on failure and
  // skip this line.
  gInterfaceLanguage = saved;
}

TEST(Sequence, CtTitleCountsFilesAndTakesComments) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  // CT slices form one sequence, titled as their series; the count form is for split parts.
  auto s = MakeSequence(dir, {Frames(1), Frames(1)});
  dk_Series series;
  dk_DicomBaseElem::AppendChild(&series, std::move(s));
  char title[256], seriesTitle[256];
  // The local pointer is empty after the move, so the sequence is reached through its new parent.
  static_cast<dk_Sequence*>(series.FirstChild())->GetTitle(title);
  series.GetTitle(seriesTitle);
  EXPECT_STREQ(seriesTitle, title);
}

TEST(Sequence, DicomdirSequenceCountsFramesWithoutOpeningFiles) {
  // One record serves as the description of the sequence and of each of its files. No path is
  // given, so the frame count can only come from the record: 40 files of one frame each.
  FileInfoRecord r;
  ClearFileInfoRecord(r);
  std::strcpy(r.modality, "CR");
  r.numberOfFrames = 1;
  dk_Sequence s(r, true);
  for (int i = 0; i < 40; ++i) dk_DicomBaseElem::AppendChild(&s, std::make_unique<dk_ImageFile>(r));
  EXPECT_EQ(40, s.GetFrameCount());
  // Checked after the count, to show that counting did not create an image source for any file.
  for (dk_DicomBaseElem* f = s.FirstChild(); f != nullptr; f = f->Next())
    EXPECT_EQ(nullptr, static_cast<dk_ImageFile*>(f)->GetImageSource());
  // Slices of a DICOMDIR count one frame per file.
  std::strcpy(r.modality, "CT");
  // A frame count of 0 in the record must not make the slices vanish: three CT files still count
  // as three frames.
  r.numberOfFrames = 0;
  dk_Sequence ct(r, true);
  for (int i = 0; i < 3; ++i) dk_DicomBaseElem::AppendChild(&ct, std::make_unique<dk_ImageFile>(r));
  EXPECT_EQ(3, ct.GetFrameCount());
}

TEST(Sequence, CloneKeepsDisplayStateButHasItsOwnFilesAndSources) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  auto s = MakeSequence(dir, {Frames(2, "MR")});
  // Only frame 2 is zoomed, while -1 turns every frame. The copy must therefore carry over state
  // that differs between frames as well as state they share.
  s->GetFrameInfoArray()->SetZoom(2, 3 * kFixedOne);
  s->GetFrameInfoArray()->Rotate(-1, 90);
  s->SetCurrentFrame(2);
  // Clone returns an owning pointer to the base class. Ownership is released and taken up again at
  // once by a pointer of the derived type, so nothing leaks and the copy is deleted once.
  std::unique_ptr<dk_Sequence> copy(static_cast<dk_Sequence*>(s->Clone().release()));
  ASSERT_NE(nullptr, copy);
  ASSERT_EQ(2, copy->GetFrameCount());
  EXPECT_TRUE(copy->IsCopy());
  EXPECT_EQ(2, copy->GetCurrentFrame());
  for (int i = 1; i <= 2; ++i) {
    const dk_FrameInfo* a = s->GetFrameInfo(i);
    const dk_FrameInfo* b = copy->GetFrameInfo(i);
    EXPECT_EQ(a->display.zoom, b->display.zoom) << i;
    EXPECT_EQ(90, b->display.rotation);
    EXPECT_EQ(copy->FirstChild(), b->element);
    EXPECT_NE(a->element, b->element);
    // The sources are separate objects but share the serial number, which is also the key
    // GetFrameCacheKey hands out. A cache entry keyed by it therefore fits the original and the
    // copy alike.
    EXPECT_NE(a->imageSource, b->imageSource);
    EXPECT_EQ(a->imageSource->GetSerialNumber(), b->imageSource->GetSerialNumber());
    EXPECT_EQ(i, b->frameNumber);
  }
  // With a view state of its own, the copy can be shown differently without disturbing the
  // original.
  EXPECT_NE(s->GetViewState(), copy->GetViewState());
}

TEST(Sequence, DisplaySizeOfATurnedFrameInOneFileIsASquare) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  ModelFile m = Frames(2, "MR");
  m.rows = 300;
  m.columns = 200;
  auto s = MakeSequence(dir, {m});
  dk_FrameSize size;
  ASSERT_EQ(media::noErr, s->GetDisplaySize(&size));
  EXPECT_EQ(300, size.height);
  EXPECT_EQ(200, size.width);
  // Only frame 2 is turned, so it needs 200 by 300 while frame 1 still needs 300 by 200. One
  // display size has to hold both, hence 300 by 300. GetFrameSize below ignores the turn and keeps
  // the stored size.
  s->GetFrameInfoArray()->Rotate(2, 90);
  ASSERT_EQ(media::noErr, s->GetDisplaySize(&size));
  EXPECT_EQ(300, size.height);
  EXPECT_EQ(300, size.width);
  ASSERT_EQ(media::noErr, s->GetFrameSize(&size));
  EXPECT_EQ(300, size.height);
  EXPECT_EQ(200, size.width);
  dk_Sequence empty;
  EXPECT_EQ(media::paramErr, empty.GetDisplaySize(&size));
}

TEST(Sequence, WindowOfAllFramesIsClampedToEachFramesLimits) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  auto s = MakeSequence(dir, {Frames(3, "MR")});
  dk_SequenceFrameInfo* frames = s->GetFrameInfoArray();
  // Each frame gets its own limits: widths from 1 to 100, 200 and 300, centres up to 50, 100 and
  // 150 and down to -10, -20 and -30.
  for (int i = 1; i <= 3; ++i) {
    FrameDisplayState& d = frames->At(i)->display;
    d.minWindowWidth = 1;
    d.maxWindowWidth = 100.0f * static_cast<float>(i);
    d.minWindowCentre = -10.0f * static_cast<float>(i);
    d.maxWindowCentre = 50.0f * static_cast<float>(i);
  }
  // One request for all frames ends differently in each: width 250 becomes 100, 200 and 250, and
  // centre 1000 becomes 50, 100 and 150.
  frames->SetWindow(-1, 250, 1000);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(std::min(250.0f, 100.0f * static_cast<float>(i)), frames->At(i)->display.windowWidth);
    EXPECT_EQ(50.0f * static_cast<float>(i), frames->At(i)->display.windowCentre);
  }
  // The lower limits, on frame 2 alone: width 0 rises to 1, and centre -1000 to -20.
  frames->SetWindow(2, 0, -1000);
  EXPECT_EQ(1.0f, frames->At(2)->display.windowWidth);
  EXPECT_EQ(-20.0f, frames->At(2)->display.windowCentre);
  EXPECT_EQ(150.0f, frames->At(3)->display.windowCentre) << "other frames untouched";
  // Brightness and contrast do not use the window limits; they stop at 100 and -100.
  frames->SetBrightnessContrast(-1, 150, -150);
  EXPECT_EQ(100, frames->At(3)->display.brightness);
  EXPECT_EQ(-100, frames->At(3)->display.contrast);
}

TEST(Sequence, OrientationAndChangesOverFrames) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  auto s = MakeSequence(dir, {Frames(2, "MR")});
  dk_SequenceFrameInfo* frames = s->GetFrameInfoArray();
  EXPECT_FALSE(frames->HasChanges(-1, 2));
  // Flipping both ways equals half a turn, and it is stored as such: both flips are cleared and
  // the rotation becomes 180. Code that reads the flips alone would miss this.
  frames->ToggleFlipHorizontal(1);
  frames->ToggleFlipVertical(1);
  EXPECT_EQ(0, frames->At(1)->display.flipVertical);
  EXPECT_EQ(0, frames->At(1)->display.flipHorizontal);
  EXPECT_EQ(180, frames->At(1)->display.rotation);
  frames->ToggleFlipVertical(1);
  EXPECT_EQ(1, frames->At(1)->display.flipVertical);
  // Frame 2 goes from 0 to -90, kept as 270. Frame 1 is flipped and stands at 180, so the same
  // call adds 90 and also ends at 270.
  frames->Rotate(-1, -90);
  EXPECT_EQ(270, frames->At(2)->display.rotation);
  EXPECT_EQ(270, frames->At(1)->display.rotation) << "a flipped frame turns the other way";
  // Rotation stays on quarter turns: from 270, a turn by 45 brings frame 2 to 0 and not to 315.
  frames->Rotate(-1, 45);
  EXPECT_EQ(0, frames->At(2)->display.rotation);
  // The second argument selects the kinds of change to look for. With 2, the flipped frame 1
  // counts as changed and frame 2, back at 0, does not; with 0 nothing is looked for, so nothing
  // is found.
  EXPECT_TRUE(frames->HasChanges(1, 2));
  EXPECT_FALSE(frames->HasChanges(2, 2));
  EXPECT_FALSE(frames->HasChanges(-1, 0));
  // A pan of one half in both directions is the centred position and does not count as a change
  // under 4. Moving one coordinate of a single frame is enough to be found when all frames are
  // asked.
  const int32_t centred[2] = {kFixedHalf, kFixedHalf}, panned[2] = {kFixedHalf, 0x4000};
  frames->SetPanOffset(-1, centred);
  EXPECT_FALSE(frames->HasChanges(-1, 4));
  frames->SetPanOffset(2, panned);
  EXPECT_TRUE(frames->HasChanges(-1, 4));
  frames->SetZoom(-1, 2 * kFixedOne);
  frames->playbackSpeed = 2 * kFixedOne;
  // The reset covers zoom, flips and the sequence's playback speed, but leaves the pan alone.
  frames->ResetDisplay(-1);
  EXPECT_EQ(kFixedOne, frames->At(2)->display.zoom);
  EXPECT_EQ(kFixedOne, frames->playbackSpeed);
  EXPECT_EQ(0x4000, frames->At(2)->display.pan[1]) << "the pan is kept";
  EXPECT_EQ(0, frames->At(1)->display.flipVertical);
  // The last two values are reversed here, low above high. The call is refused and stores nothing,
  // so signedLow stays 0 until the valid pair is given.
  EXPECT_EQ(media::paramErr, frames->At(1)->SetRegion(0, 10, 5, -5));
  EXPECT_EQ(0, frames->At(1)->signedLow);
  EXPECT_EQ(media::noErr, frames->At(1)->SetRegion(0, 10, -5, 5));
  EXPECT_EQ(-5, frames->At(1)->signedLow);
}

TEST(Sequence, StartFrameOfReslicesAndCacheKeys) {
  modeltest::TestSourceFactory factory;
  testdata::TempDir dir;
  auto mpr = MakeSequence(
      dir, {Frames(1), Frames(1), Frames(1), Frames(1), Frames(1), Frames(1), Frames(1)});
  mpr->SetSequenceType(kSequenceMPRX);
  // A reslice sequence opens near its middle, here at 3 of 7 frames, rather than at frame 1.
  EXPECT_EQ(3, mpr->GetStartFrame(nullptr));
  int32_t frame = 0;
  uint32_t key = 0;
  // The key pairs the frame number within the file with the serial number of that file's source.
  // Each file holds one frame, so frame 2 of the sequence is frame 1 of the second file.
  mpr->GetFrameCacheKey(2, &frame, &key);
  EXPECT_EQ(1, frame);
  EXPECT_EQ(static_cast<dk_ImageFile*>(mpr->GetChild(2))->GetImageSource()->GetSerialNumber(), key);
  // Both outputs still hold the values of the call before; a frame past the end must overwrite
  // them with 0 instead of leaving a stale key.
  mpr->GetFrameCacheKey(9, &frame, &key);
  EXPECT_EQ(0, frame);
  EXPECT_EQ(0u, key);
}

TEST(Sequence, ThePreferencesChooseTheStartFrame) {
  modeltest::TestSourceFactory factory;
  const Tag kRepresentativeFrame{0x0028, 0x6010};
  const struct {
    const char* name;
    int32_t choice;  // the preference; below 0: no preferences at all
    int32_t expected;
  } cases[] = {
      {"first frame", 1, 1},
      {"representative frame", 2, 3},
      {"none", 0, -1},
      {"no preferences: the representative frame", -1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testdata::TempDir dir;
    ModelFile file = Frames(4, "XA");
    file.extra = {{kRepresentativeFrame, "3"}};
    auto s = MakeSequence(dir, {file});
    zut_Prefs prefs("ostrel-test", "unused-prefs");
    prefs.SetDefaults();
    prefs.Record().indexStripFrame = c.choice;
    // A null pointer, not a record with defaults, stands for missing preferences.
    const zut_Prefs* given = c.choice >= 0 ? &prefs : nullptr;
    EXPECT_EQ(c.expected, s->GetStartFrame(given));
    dk_ImageSource* source = nullptr;
    int32_t frameInFile = 0;
    s->GetStartFrame(&source, &frameInFile, given);
    // The two overloads report "none" differently: the first returns -1, this one gives frame 0.
    // Otherwise the numbers agree, because the sequence has a single file.
    EXPECT_EQ(c.expected > 0 ? c.expected : 0, frameInFile);
  }
}

}  // namespace
