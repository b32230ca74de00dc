// The export runners over generated files and patient lists: output names, frame choices,
// numbered names instead of overwritten files, the marked sequences' one folder, and names
// from the data that try to leave the chosen folder.

#include "export/zut_Export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/zut_Alerts.h"
#include "app/zut_ErrorCodes.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_SequenceBase.h"
#include "tests/export/export_test_support.h"
#include "tests/support/file_limits.h"

namespace {

using testdata::Tag;

// Exports small DICOM images, written fresh for each test, and compares the resulting folder tree
// with the expected names. Write turns a FileDesc into a file, a sequence or patient list is
// loaded from such files, PngFrames prepares the settings, and Tree reads back what an export left
// in out_. ExportRunners supplies the folders, and ExportLists builds on it with a loaded list of
// two patients. Some tests call the runners directly, others go through RunExportCommand with a
// lambda in place of the dialog. The name rules are also tested by themselves, without an export.
struct FileDesc {
  std::string name;
  std::string patient = "DOE^JANE";
  std::string patientID = "P1";
  std::string studyUID = "1.2.1";
  std::string seriesUID = "1.2.1.1";
  int seriesNumber = 1;
  int instance = 1;
  uint32_t frames = 1;
};

void Write(const std::string& folder, const FileDesc& d) {
  testdata::ImageSpec spec;
  spec.rows = 8;
  spec.columns = 8;
  spec.modality = "MR";
  spec.frames = d.frames;
  spec.extra = {{Tag{0x0010, 0x0010}, d.patient},
                {Tag{0x0010, 0x0020}, d.patientID},
                {Tag{0x0008, 0x0020}, "20240101"},
                {Tag{0x0020, 0x000D}, d.studyUID},
                {Tag{0x0020, 0x000E}, d.seriesUID},
                {Tag{0x0020, 0x0011}, std::to_string(d.seriesNumber)},
                {Tag{0x0020, 0x0013}, std::to_string(d.instance)},
                {Tag{0x0008, 0x0018}, d.seriesUID + "." + std::to_string(d.instance)}};
  ASSERT_EQ("", testdata::WriteDicom(folder + "/" + d.name, spec));
}

// Every file and folder below `root`, relative, sorted.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> out;
  // A folder gets a trailing slash, which lets the tests tell folders from files and count levels.
  // A missing root makes the iterator throw, so out_ has to exist first.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root))
    out.push_back(std::filesystem::relative(e.path(), root).string() +
                  (e.is_directory() ? "/" : ""));
  std::sort(out.begin(), out.end());
  return out;
}

std::unique_ptr<zut_ExportSettings> PngFrames(dk_SequenceBase* sequence, int32_t scope,
                                              const std::string& folder) {
  auto s = exporttest::FrameSettings(sequence, "PNGf");
  s->scope = scope;
  s->exportFrames = true;
  std::strcpy(s->extension, ".png");
  // RunExportScope is handed nothing but the settings, so its destination has to be set here;
  // ExportSequenceAsFrames is given the folder as an argument too.
  s->output = media::FSSpec{folder};
  return s;
}

class ExportRunners : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    std::filesystem::create_directories(out_);
  }
  testdata::TempDir dir_;
  // Built from dir_, so it must stay declared after it: members are initialised in declaration
  // order.
  std::string out_ = dir_.file("out");
};

TEST_F(ExportRunners, SingleFrameFilesAreNamedAfterTheirFilesAndFramesOfOneFileNumbered) {
  for (const char* name : {"a.dcm", "b.dcm", "c.dcm"}) Write(dir_.path(), {name});
  auto three = doctest::MakeSequence({dir_.file("a.dcm"), dir_.file("b.dcm"), dir_.file("c.dcm")});
  ASSERT_NE(nullptr, three);
  auto s = PngFrames(three.get(), kExportScopeSequence, out_);
  ASSERT_EQ(media::noErr, ExportSequenceAsFrames(three.get(), dk_FileSpec(out_, true), s.get()));
  EXPECT_EQ(Tree(out_), (std::vector<std::string>{"a.png", "b.png", "c.png"}));

  std::filesystem::remove_all(out_);
  std::filesystem::create_directories(out_);
  Write(dir_.path(), {.name = "cine.dcm", .frames = 3});
  auto cine = doctest::MakeSequence({dir_.file("cine.dcm")});
  ASSERT_NE(nullptr, cine);
  // The settings made for the first sequence are used again; the sequence to export is the one
  // passed as argument. Its three frames come from one file, so that file's name gets _1 to _3.
  ASSERT_EQ(media::noErr, ExportSequenceAsFrames(cine.get(), dk_FileSpec(out_, true), s.get()));
  EXPECT_EQ(Tree(out_), (std::vector<std::string>{"cine_1.png", "cine_2.png", "cine_3.png"}));
}

TEST_F(ExportRunners, FrameChoicesTakeTheirFramesOfTheRange) {
  Write(dir_.path(), {.name = "run.dcm", .frames = 12});
  auto sequence = doctest::MakeSequence({dir_.file("run.dcm")});
  ASSERT_NE(nullptr, sequence);
  // Odd and even go by the frame's own number, not its place in the range: 2..9 starts at 2, yet
  // the odd choice begins with 3. Two of five splits 1..12 into the blocks 1-5, 6-10 and 11-12 and
  // takes the first two of each. A last frame of 99 is cut to the 12 there are.
  struct Case {
    const char* name;
    int first, last;
    bool odd, even, every;
    std::vector<int> frames;
  } cases[] = {
      {"odd 2..9", 2, 9, true, false, false, {3, 5, 7, 9}},
      {"even 2..9", 2, 9, false, true, false, {2, 4, 6, 8}},
      {"2 of 5 from 1", 1, 12, false, false, true, {1, 2, 6, 7, 11, 12}},
      {"all 10..99", 10, 99, false, false, false, {10, 11, 12}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(out_);
    std::filesystem::create_directories(out_);
    auto s = PngFrames(sequence.get(), kExportScopeSequence, out_);
    s->allFrames = false;
    s->firstFrame = c.first;
    s->lastFrame = c.last;
    s->selectOdd = c.odd;
    s->selectEven = c.even;
    s->selectEvery = c.every;
    s->everyCount = 2;
    s->everyLength = 5;
    ASSERT_EQ(media::noErr,
              ExportSequenceAsFrames(sequence.get(), dk_FileSpec(out_, true), s.get()));
    std::vector<std::string> expected;
    for (int f : c.frames) expected.push_back("run_" + std::to_string(f) + ".png");
    // Names sort as text, as in Tree: run_11.png comes before run_2.png, so the numeric order of
    // the case will not do.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Tree(out_), expected);
  }
  auto s = PngFrames(sequence.get(), kExportScopeSequence, out_);
  s->allFrames = false;
  // Wholly past the 12 frames, this range leaves nothing to export and is refused, unlike 10..99,
  // which overlaps them.
  s->firstFrame = 13;
  s->lastFrame = 14;
  EXPECT_EQ(media::paramErr,
            ExportSequenceAsFrames(sequence.get(), dk_FileSpec(out_, true), s.get()));
}

TEST_F(ExportRunners, ATakenNameIsNumberedAndTheOldFileKept) {
  Write(dir_.path(), {"a.dcm"});
  auto sequence = doctest::MakeSequence({dir_.file("a.dcm")});
  ASSERT_NE(nullptr, sequence);
  std::ofstream(out_ + "/a.png") << "old";
  auto s = PngFrames(sequence.get(), kExportScopeSequence, out_);
  ASSERT_EQ(media::noErr, ExportSequenceAsFrames(sequence.get(), dk_FileSpec(out_, true), s.get()));
  // The second run finds a.png and a_1.png taken and moves on to a_2.png.
  ASSERT_EQ(media::noErr, ExportSequenceAsFrames(sequence.get(), dk_FileSpec(out_, true), s.get()));
  EXPECT_EQ(Tree(out_), (std::vector<std::string>{"a.png", "a_1.png", "a_2.png"}));
  // The names alone would not show an overwritten a.png, so its text is read back as well.
  std::ifstream old(out_ + "/a.png");
  std::string text;
  old >> text;
  EXPECT_EQ(text, "old");
}

// Two patients, each with a one-file series and a series of a two-frame file.
class ExportLists : public ExportRunners {
 protected:
  void SetUp() override {
    ExportRunners::SetUp();
    const std::string in = dir_.file("in");
    std::filesystem::create_directories(in);
    Write(in, {.name = "p1s1",
               .patient = "ONE^PAT",
               .patientID = "P1",
               .studyUID = "1.1",
               .seriesUID = "1.1.1",
               .seriesNumber = 1});
    Write(in, {.name = "p1s2",
               .patient = "ONE^PAT",
               .patientID = "P1",
               .studyUID = "1.1",
               .seriesUID = "1.1.2",
               .seriesNumber = 2,
               .frames = 2});
    Write(in, {.name = "p2s1",
               .patient = "TWO^PAT",
               .patientID = "P2",
               .studyUID = "2.1",
               .seriesUID = "2.1.1",
               .seriesNumber = 1});
    Write(in, {.name = "p2s2",
               .patient = "TWO^PAT",
               .patientID = "P2",
               .studyUID = "2.1",
               .seriesUID = "2.1.2",
               .seriesNumber = 2,
               .frames = 2});
    ASSERT_EQ(media::noErr, root_.LoadFileSet(nullptr, dk_FileSpec(in, true), false));
    // A failure here keeps the test bodies from running, and they index the result of Sequences()
    // on the strength of it.
    ASSERT_EQ(2, root_.ChildCount());
  }
  // The sequences of the list, patients first.
  std::vector<dk_SequenceBase*> Sequences() {
    std::vector<dk_SequenceBase*> out;
    for (auto* p = root_.FirstChild(); p; p = p->Next())
      for (auto* st = p->FirstChild(); st; st = st->Next())
        for (auto* se = st->FirstChild(); se; se = se->Next())
          for (auto* q = se->FirstChild(); q; q = q->Next())
            if (auto* s = dynamic_cast<dk_SequenceBase*>(q)) out.push_back(s);
    return out;
  }
  dk_PatientListRoot root_;
};

TEST_F(ExportLists, MarkedSequencesOfTwoPatientsLandInOneFolder) {
  std::vector<dk_SequenceBase*> all = Sequences();
  ASSERT_EQ(4u, all.size());
  for (dk_SequenceBase* s : all) s->SetMark(true);
  // The first sequence is just a way into the list; the marks decide what is exported, as the six
  // images counted below confirm.
  auto s = PngFrames(all[0], kExportScopeMarked, out_);
  ASSERT_EQ(media::noErr, RunExportScope(s.get()));
  const std::vector<std::string> tree = Tree(out_);
  ASSERT_FALSE(tree.empty());
  EXPECT_EQ(tree.front(), "Marked Sequences/");
  size_t images = 0;
  for (const std::string& path : tree) {
    EXPECT_EQ(path.rfind("Marked Sequences/", 0), 0u) << path;
    // One level of folders at most: those of the two-frame sequences.
    EXPECT_LE(std::count(path.begin(), path.end(), '/'), 2) << path;
    // The length test comes first because size() - 4 would wrap round for a shorter name and make
    // substr throw.
    images += path.size() > 4 && path.substr(path.size() - 4) == ".png";
  }
  EXPECT_EQ(images, 6u);  // 1 + 2 frames for each patient
}

TEST_F(ExportLists, AllPatientsMakeOneFolderPerPatientStudyAndSeries) {
  auto s = PngFrames(Sequences()[0], kExportScopeAllPatients, out_);
  ASSERT_EQ(media::noErr, RunExportScope(s.get()));
  size_t images = 0, folders = 0;
  for (const std::string& path : Tree(out_)) {
    images += path.size() > 4 && path.substr(path.size() - 4) == ".png";
    folders += path.back() == '/';
  }
  EXPECT_EQ(images, 6u);
  // 2 patients, 2 studies, 4 series and the 2 two-frame sequences.
  EXPECT_EQ(folders, 10u);
}

TEST_F(ExportRunners, PatientNamesThatClimbOutStayInTheChosenFolder) {
  const std::string in = dir_.file("in");
  std::filesystem::create_directories(in);
  Write(
      in,
      {.name = "a", .patient = "../x", .patientID = "P1", .studyUID = "1.1", .seriesUID = "1.1.1"});
  Write(in,
        {.name = "b", .patient = "..", .patientID = "P2", .studyUID = "2.1", .seriesUID = "2.1.1"});
  dk_PatientListRoot root;
  ASSERT_EQ(media::noErr, root.LoadFileSet(nullptr, dk_FileSpec(in, true), false));
  ASSERT_EQ(2, root.ChildCount());
  auto* sequence =
      dynamic_cast<dk_SequenceBase*>(root.FirstChild()->FirstChild()->FirstChild()->FirstChild());
  ASSERT_NE(nullptr, sequence);
  auto s = PngFrames(sequence, kExportScopeAllPatients, out_);
  ASSERT_EQ(media::noErr, RunExportScope(s.get()));
  // Nothing beside the two folders the test made, and both images below the chosen one.
  std::vector<std::string> top;
  // Looks one level above the chosen folder, where a patient folder called ../x would end up if
  // the name were joined to out_ unchanged.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    top.push_back(e.path().filename().string());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (std::vector<std::string>{"in", "out"}));
  size_t images = 0;
  for (const std::string& path : Tree(out_)) {
    EXPECT_EQ(path.find(".."), std::string::npos) << path;
    images += path.size() > 4 && path.substr(path.size() - 4) == ".png";
  }
  EXPECT_EQ(images, 2u);
}

// An element whose title is whatever the test says.
class Titled : public dk_DicomBaseElem {
 public:
  explicit Titled(std::string title) : title_(std::move(title)) {}
  // Cuts the title at 255 characters plus the terminator, so callers have to offer at least 256
  // bytes.
  void GetTitle(char* buffer) override { std::snprintf(buffer, 256, "%s", title_.c_str()); }

 private:
  std::string title_;
};

TEST(ExportNames, NamesFromTheDataStayInsideTheChosenFolder) {
  // A leading run of dots becomes one underscore, slashes and backslashes become hyphens, a tab is
  // dropped, and an empty title yields an underscore. In a/../../b the dots do not lead the name,
  // so only the slashes change.
  struct Case {
    std::string title, safe;
  } cases[] = {
      {"..", "_"},
      {".", "_"},
      {"../x", "_-x"},
      {"a/../../b", "a-..-..-b"},
      {".hidden", "_hidden"},
      {"", "_"},
      {"tab\there", "tabhere"},
      {"back\\slash", "back-slash"},
      {"CT 1", "CT 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(ExportSafeName(c.title), c.safe) << c.title;
  const std::string longName(300, 'x');
  EXPECT_EQ(ExportSafeName(longName).size(), 255u);
  // A UTF-8 character is never cut in two.
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
  // 200 characters of two bytes make 400. The limit is 255 bytes, and 127 whole characters fill
  // 254; the next one would need bytes 255 and 256.
  EXPECT_EQ(ExportSafeName(accents).size(), 254u);

  testdata::TempDir dir;
  const dk_FileSpec folder(dir.file("chosen"), true);
  std::filesystem::create_directories(folder.Path());
  for (const char* title : {"..", "../x", ".", "../../etc/passwd"}) {
    dk_FileSpec spec;
    ASSERT_EQ(media::noErr, MakeExportFileSpec(title, folder, &spec)) << title;
    // parent_path goes by the text and does not resolve dots, so a result such as chosen/../x
    // would give chosen/.. and fail.
    EXPECT_EQ(std::filesystem::path(spec.Path()).parent_path(),
              std::filesystem::path(folder.Path()))
        << title;
  }
}

TEST(ExportNames, MovieNamesLoseOnlyAnExactDicomExtension) {
  // Just the final extension is looked at, and its case matters: .dcm, .dicm and .DICM go, while
  // .Dcm stays and .mov is added after it. In run.dcm.x the .dcm is not last, so nothing is
  // removed.
  struct Case {
    const char* title;
    const char* name;
  } cases[] = {{"run.dcm", "run.mov"},
               {"run.DICM", "run.mov"},
               {"run.Dcm", "run.Dcm.mov"},
               {"run.dcm.x", "run.dcm.x.mov"},
               {"a.b.dicm", "a.b.mov"}};
  for (const Case& c : cases) {
    Titled e(c.title);
    EXPECT_EQ(MovieOutputName(&e, ".mov"), c.name) << c.title;
  }
}

TEST_F(ExportRunners, TheCommandRunsOnlyWithADialogAndWritesWhatItChose) {
  Write(dir_.path(), {"a.dcm"});
  auto sequence = doctest::MakeSequence({dir_.file("a.dcm")});
  ASSERT_NE(nullptr, sequence);
  // With no runner set there is no dialog to ask, and the command must leave the folder empty.
  SetExportDialogRunner(nullptr);
  RunExportCommand(kExportScopeSequence, 1, nullptr, sequence.get(), 0);
  EXPECT_TRUE(Tree(out_).empty());
  zut_ExportSettings* seen = nullptr;
  SetExportDialogRunner([&](zut_ExportSettings* s, zut_ImageWin*) {
    seen = s;
    EXPECT_EQ(s->scope, kExportScopeSequence);
    // The command fills in the size and frame before the runner gets the settings: 8 by 8 is what
    // Write gives its images.
    EXPECT_EQ(s->imageHeight, 8);
    EXPECT_EQ(s->imageWidth, 8);
    EXPECT_EQ(s->currentFrame, 1);
    s->exportFrames = true;
    s->graphicsEntry.component = exporttest::FindExporter("PNGf");
    s->includeDemographics = s->includeScale = kIncludeNever;
    std::strcpy(s->extension, ".png");
    s->output = media::FSSpec{out_};
    return media::noErr;
  });
  RunExportCommand(kExportScopeSequence, 1, nullptr, sequence.get(), 0);
  // The lambda refers to locals of this test, so it must not stay set once the test is over.
  SetExportDialogRunner(nullptr);
  EXPECT_NE(nullptr, seen);
  EXPECT_EQ(Tree(out_), (std::vector<std::string>{"a.png"}));
}

// Exported frames that cannot be written are counted and the user told how many and why, with
// no partial file left: a folder that refuses writing, then a disk that fills up.
TEST_F(ExportRunners, FramesNotWrittenAreCountedAndReported) {
  for (int i = 1; i <= 4; ++i) {
    FileDesc d{"f" + std::to_string(i) + ".dcm"};
    d.instance = i;
    Write(dir_.path(), d);
  }
  auto sequence = doctest::MakeSequence(
      {dir_.file("f1.dcm"), dir_.file("f2.dcm"), dir_.file("f3.dcm"), dir_.file("f4.dcm")});
  ASSERT_NE(nullptr, sequence);
  ASSERT_EQ(sequence->GetFrameCount(), 4);
  std::vector<AlertContent> alerts;
  SetAlertPresenter([&](const AlertContent& c) {
    alerts.push_back(c);
    return int16_t{0};
  });
  SetExportDialogRunner([&](zut_ExportSettings* s, zut_ImageWin*) {
    s->exportFrames = true;
    s->graphicsEntry.component = exporttest::FindExporter("PNGf");
    s->includeDemographics = s->includeScale = kIncludeNever;
    std::strcpy(s->extension, ".png");
    s->output = media::FSSpec{out_};
    return media::noErr;
  });
  {
    // Read and execute let the folder be listed and entered, while without write permission no
    // file can be created in it. The superuser is not bound by these bits.
    std::filesystem::permissions(
        out_, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                  std::filesystem::perms::others_read | std::filesystem::perms::others_exec);
    testdata::WritingAsAnotherUser other({dir_.path()});
    RunExportCommand(kExportScopeSequence, 1, nullptr, sequence.get(), 0);
    // Goes before the permissions are given back, since a folder's mode can be changed only by its
    // owner or the superuser.
    other.Restore();
    // Writing has to work again, or the next run would fail for this reason rather than for a full
    // disk.
    std::filesystem::permissions(out_, std::filesystem::perms::owner_all);
  }
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].number, kAlertFilesNotWritten);
  EXPECT_EQ(alerts[0].message, "4 of 4 files were not written.");
  EXPECT_EQ(alerts[0].explanation.rfind("The folder '" + out_, 0), 0u) << alerts[0].explanation;
  EXPECT_TRUE(Tree(out_).empty());

  alerts.clear();
  {
    testdata::FileSizeLimit limit(16);
    RunExportCommand(kExportScopeSequence, 1, nullptr, sequence.get(), 0);
  }
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0].message, "4 of 4 files were not written.");
  EXPECT_EQ(alerts[0].explanation.rfind("The disk is full.", 0), 0u) << alerts[0].explanation;
  EXPECT_TRUE(Tree(out_).empty());
  // The lambdas refer to this test's alerts and fixture, so neither may stay set once the test
  // ends.
  SetExportDialogRunner(nullptr);
  SetAlertPresenter({});
}

}  // namespace
