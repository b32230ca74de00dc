// The walk shared by the file commands, with visitors that write nothing and keep what they
// were asked: which sequences each scope covers, in which folders and in what order; what a
// failure skips and what ends the walk; the stop of the progress dialog; what the dialog shows
// per sequence; and the per-file loop of the commands that write one output per file.

#include "export/zut_ExportWalk.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/zut_Alerts.h"
#include "app/zut_ErrorCodes.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_SequenceBase.h"
#include "export/zut_Anonymize.h"
#include "export/zut_FileScope.h"
#include "export/zut_MetadataExportCommand.h"
#include "export/zut_WriteTally.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_PushButton.h"
#include "media/Resources.h"
#include "tables/zut_ProgressDlog.h"
#include "tables/zut_StaticText.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"

namespace {

namespace fs = std::filesystem;
using media::OSErr;

// The title is written into the caller's buffer. It starts out empty, so an element that writes
// nothing has an empty title.
std::string TitleOf(dk_DicomBaseElem* e) {
  char title[1024] = "";
  e->GetTitle(title);
  return title;
}

// A bare node of the tree with nothing but a title. It stands in for patients, studies, series,
// file folders and files alike.
class Titled : public dk_DicomBaseElem {
 public:
  explicit Titled(std::string title) : title_(std::move(title)) {}
  // Cuts the title to 255 characters and the closing zero, so the caller's buffer must have room
  // for 256.
  void GetTitle(char* buffer) override { std::snprintf(buffer, 256, "%s", title_.c_str()); }

 private:
  std::string title_;
};

// Deriving from dk_SequenceBase is what makes this node a sequence to the recording visitor. The
// modality lets a test pass one off as a folder in the file list.
class TitledSequence : public dk_SequenceBase {
 public:
  explicit TitledSequence(std::string title, media::FourCC modality = kModalityCodeNone)
      : title_(std::move(title)), modality_(modality) {}
  void GetTitle(char* buffer) override { std::snprintf(buffer, 256, "%s", title_.c_str()); }
  media::FourCC GetModality() const override { return modality_; }

 private:
  std::string title_;
  media::FourCC modality_;
};

// The parent takes the new node over, and the pointer handed back is only for reaching it. Because
// the child is returned, calls can be nested to build a branch in one line: the inner call makes
// the parent of the outer one.
template <typename T, typename... Args>
dk_DicomBaseElem* Add(dk_DicomBaseElem* parent, Args&&... args) {
  return dk_DicomBaseElem::AppendChild(parent, std::make_unique<T>(std::forward<Args>(args)...));
}

// Keeps each visit as "sequence@folder" (the folder relative to the chosen one) and, when a
// progress dialog is open, the dialog's second line and outer value at that moment.
class RecordingVisitor : public ExportWalkVisitor {
 public:
  explicit RecordingVisitor(std::string base) : base_(std::move(base)) {}

  const ExportWalkTitles& Titles() const override {
    static const ExportWalkTitles titles{12, 13, 14, 15, 16, 17, 18};
    return titles;
  }
  bool OpensSingleDialog() const override { return single; }
  // The level goes into the name so that the expected paths show which kind of folder was made:
  // series R1 gives 4-R1, its study 5-S1 and its patient 6-P1.
  std::string FolderName(dk_DicomBaseElem* node, int32_t level) override {
    return std::to_string(level) + "-" + TitleOf(node);
  }
  // The position is the one the walk passes in. The tests use it to tell a sequence's place in its
  // series from its place in the whole walk.
  std::string SequenceLabel(dk_DicomBaseElem* sequence, int32_t position) override {
    return TitleOf(sequence) + "#" + std::to_string(position);
  }
  // Says how many outputs are lost when a folder cannot be made. Each sequence counts as ten and
  // other nodes add up their children, so P1 with its four sequences gives 40 and P2 with two
  // gives 20.
  int32_t OutputsBelow(dk_DicomBaseElem* node) override {
    if (dynamic_cast<dk_SequenceBase*>(node) != nullptr) return 10;
    int32_t n = 0;
    for (dk_DicomBaseElem* c = node->FirstChild(); c != nullptr; c = c->Next())
      n += OutputsBelow(c);
    return n;
  }
  void EnterSeries() override { ++seriesEntered; }
  // The visit is recorded before a failure is returned, so a failing sequence appears among the
  // visits too.
  OSErr VisitSequence(dk_DicomBaseElem* sequence, const dk_FileSpec& folder,
                      ExportWalkPlace place) override {
    const std::string title = TitleOf(sequence);
    // The folder is kept relative to the chosen one. The chosen folder itself comes out as a
    // single dot, which is turned into an empty string, so A in it reads "A@".
    std::string where = fs::relative(folder.Path(), base_).string();
    if (where == ".") where.clear();
    visits.push_back(title + "@" + where);
    places.push_back(place);
    if (gProgressDlog != nullptr) {
      lines.push_back(gProgressDlog->GetSecondTextLine() != nullptr
                          ? gProgressDlog->GetSecondTextLine()->GetText()
                          : std::string());
      outer.push_back(gProgressDlog->GetSecondValue());
      // Clicks Stop during the visit, which then still returns its normal result. It is left to
      // the walk to notice the stop.
      if (title == stopAt) gProgressDlog->GetStopButton()->Click();
    }
    const auto failure = failures.find(title);
    return failure != failures.end() ? failure->second : media::noErr;
  }

  bool single = false;
  std::string stopAt;
  std::map<std::string, OSErr> failures;
  std::vector<std::string> visits, lines;
  std::vector<ExportWalkPlace> places;
  std::vector<int32_t> outer;
  int32_t seriesEntered = 0;

 private:
  std::string base_;
};

// Holds the small patient tree the walks run over, a temporary folder as the chosen one, and a
// clock that the tests control.
class ExportWalkTest : public testing::Test {
 protected:
  // P1 ( S1 ( R1 (A, B), R2 (C) ), S2 ( R3 (D) ) ), P2 ( S3 ( R4 (E, F) ) )
  void SetUp() override {
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    // Each reading moves the clock on by 1000 ticks, so the dialog never finds that too little
    // time has passed to look for a stop. The function uses this fixture, which is why TearDown
    // has to take it out again.
    SetProgressTickSource([this] { return now_ += 1000; });  // every step polls the dialog
    dk_DicomBaseElem* p1 = Add<Titled>(&root_, "P1");
    dk_DicomBaseElem* s1 = Add<Titled>(p1, "S1");
    dk_DicomBaseElem* r1 = Add<Titled>(s1, "R1");
    Add<TitledSequence>(r1, "A");
    Add<TitledSequence>(r1, "B");
    Add<TitledSequence>(Add<Titled>(s1, "R2"), "C");
    Add<TitledSequence>(Add<Titled>(Add<Titled>(p1, "S2"), "R3"), "D");
    dk_DicomBaseElem* r4 = Add<Titled>(Add<Titled>(Add<Titled>(&root_, "P2"), "S3"), "R4");
    Add<TitledSequence>(r4, "E");
    Add<TitledSequence>(r4, "F");
  }
  // The dialog and the tick source are shared by the whole program. A walk that failed to close
  // its dialog must not leave it to the next test.
  void TearDown() override {
    if (gProgressDlog != nullptr) {
      DeleteProgressDlog(gProgressDlog);
      gProgressDlog = nullptr;
    }
    SetProgressTickSource(nullptr);
  }
  // Searches depth first, the starting node included, and returns the first match or null. The
  // titles in the tree are unique, so the order does not matter to the tests.
  dk_DicomBaseElem* Find(dk_DicomBaseElem* from, const std::string& title) {
    if (TitleOf(from) == title) return from;
    for (dk_DicomBaseElem* c = from->FirstChild(); c != nullptr; c = c->Next())
      if (dk_DicomBaseElem* hit = Find(c, title)) return hit;
    return nullptr;
  }
  dk_FileSpec Out() const { return dk_FileSpec(dir_.path(), true); }

  testdata::TempDir dir_;
  dk_PatientListRoot root_;
  uint32_t now_ = 1000;
};

// Folders are made only for the levels below the chosen node. A series puts its sequences straight
// into the chosen folder, a study makes one folder per series, a patient one per study and series,
// and all patients one for each of the three levels.
TEST_F(ExportWalkTest, EachScopeCoversItsSequencesInListOrderInTheFoldersOfTheirParents) {
  // The marks are set before all the cases, so the first four also show that a mark changes
  // nothing outside the marked scope: the series R1 still visits the unmarked A.
  Find(&root_, "B")->SetMark(true);
  Find(&root_, "D")->SetMark(true);
  Find(&root_, "F")->SetMark(true);
  const struct {
    int32_t level;
    const char* node;
    std::vector<std::string> visits;
  } cases[] = {
      {kFileScopeSeries, "R1", {"A@", "B@"}},
      {kFileScopeStudy, "S1", {"A@4-R1", "B@4-R1", "C@4-R2"}},
      {kFileScopePatient, "P1", {"A@5-S1/4-R1", "B@5-S1/4-R1", "C@5-S1/4-R2", "D@5-S2/4-R3"}},
      {kFileScopeAllPatients,
       "",
       {"A@6-P1/5-S1/4-R1", "B@6-P1/5-S1/4-R1", "C@6-P1/5-S1/4-R2", "D@6-P1/5-S2/4-R3",
        "E@6-P2/5-S3/4-R4", "F@6-P2/5-S3/4-R4"}},
      // Only the marked ones, all in one folder without patient, study or series folders.
      {kFileScopeMarkedSequences,
       "",
       {"B@Marked Sequences", "D@Marked Sequences", "F@Marked Sequences"}},
  };
  for (const auto& c : cases) {
    // Emptied before each case, so every walk has to make the folders it needs itself.
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    RecordingVisitor visitor(dir_.path());
    dk_DicomBaseElem* node = *c.node != '\0' ? Find(&root_, c.node) : &root_;
    EXPECT_EQ(WalkExportScope(visitor, node, c.level, Out()), media::noErr) << c.level;
    EXPECT_EQ(visitor.visits, c.visits) << c.level;
    const ExportWalkPlace place =
        c.level == kFileScopeMarkedSequences ? ExportWalkPlace::kMarked : ExportWalkPlace::kSeries;
    EXPECT_EQ(visitor.places, std::vector<ExportWalkPlace>(c.visits.size(), place)) << c.level;
    EXPECT_EQ(gProgressDlog, nullptr) << "the walk closes the dialog it made";
  }
  RecordingVisitor visitor(dir_.path());
  // A missing node and the scope of a single sequence are refused before anything is visited.
  EXPECT_EQ(WalkExportScope(visitor, nullptr, kFileScopeStudy, Out()), media::paramErr);
  EXPECT_EQ(WalkExportScope(visitor, &root_, kFileScopeSequence, Out()), media::paramErr);
  EXPECT_TRUE(visitor.visits.empty());
}

TEST_F(ExportWalkTest, AFailedSequenceIsSkippedWhileAStopOrAPathTooLongEndsTheWalk) {
  const struct {
    OSErr err;
    OSErr result;
    std::vector<std::string> visited;
  } cases[] = {
      {media::ioErr, media::noErr, {"A", "B", "C", "D", "E", "F"}},
      {media::dskFulErr, media::noErr, {"A", "B", "C", "D", "E", "F"}},
      {media::userCanceledErr, media::userCanceledErr, {"A", "B", "C"}},
      {kNameTooLongErr, kNameTooLongErr, {"A", "B", "C"}},
  };
  for (const auto& c : cases) {
    RecordingVisitor visitor(dir_.path());
    // B fails in every case with an error the walk passes over, and C with the one under test. If
    // that one ends the walk, C is the last visit; otherwise D, E and F follow.
    visitor.failures = {{"B", media::ioErr}, {"C", c.err}};
    EXPECT_EQ(WalkExportScope(visitor, &root_, kFileScopeAllPatients, Out()), c.result) << c.err;
    std::vector<std::string> visited;
    // Takes off the folder after the title, as only the order of the visits matters here.
    for (const std::string& v : visitor.visits) visited.push_back(v.substr(0, v.find('@')));
    EXPECT_EQ(visited, c.visited) << c.err;
  }
}

// The visit of C clicks Stop but reports success, so the cancelled result comes from the dialog
// and not from the visitor. A, B and C are the three visits, and D is not begun.
TEST_F(ExportWalkTest, StopInTheDialogMidWalkEndsItAfterTheCurrentSequence) {
  RecordingVisitor visitor(dir_.path());
  visitor.stopAt = "C";
  EXPECT_EQ(WalkExportScope(visitor, &root_, kFileScopeAllPatients, Out()), media::userCanceledErr);
  EXPECT_EQ(visitor.visits.size(), 3u);
  EXPECT_EQ(gProgressDlog, nullptr);
}

TEST_F(ExportWalkTest, TheDialogNamesEachSequenceWithItsPlaceAmongAllOfTheWalk) {
  // The outer level made the dialog: the numbers count the sequences of the whole walk, and the
  // outer bar moves on after each.
  RecordingVisitor visitor(dir_.path());
  ASSERT_EQ(WalkExportScope(visitor, &root_, kFileScopeAllPatients, Out()), media::noErr);
  // The number after the # is the place within the series and starts again at C, D and E. The
  // count in brackets runs on through all six.
  EXPECT_EQ(visitor.lines,
            (std::vector<std::string>{"Sequence: A#1 (1/6)", "Sequence: B#2 (2/6)",
                                      "Sequence: C#1 (3/6)", "Sequence: D#1 (4/6)",
                                      "Sequence: E#1 (5/6)", "Sequence: F#2 (6/6)"}));
  // The values are read during the visits. The first sequence still sees 1, so the bar moves on
  // after a visit and not before it.
  EXPECT_EQ(visitor.outer, (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));

  // The series made it: its own count.
  RecordingVisitor series(dir_.path());
  ASSERT_EQ(WalkExportScope(series, Find(&root_, "R1"), kFileScopeSeries, Out()), media::noErr);
  EXPECT_EQ(series.lines, (std::vector<std::string>{"Sequence: A#1 (1/2)", "Sequence: B#2 (2/2)"}));

  // A walk over one sequence opens a single dialog only when the visitor wants one.
  RecordingVisitor none(dir_.path());
  // R2 holds only C. Without a dialog the visitor records no lines, though the visit itself takes
  // place.
  ASSERT_EQ(WalkExportScope(none, Find(&root_, "R2"), kFileScopeSeries, Out()), media::noErr);
  EXPECT_TRUE(none.lines.empty());
  RecordingVisitor single(dir_.path());
  single.single = true;
  ASSERT_EQ(WalkExportScope(single, Find(&root_, "R2"), kFileScopeSeries, Out()), media::noErr);
  EXPECT_EQ(single.lines.size(), 1u);
}

// The folders are made before the visits, so here no sequence is reached at all. What is lost is
// counted through the visitor's OutputsBelow.
TEST_F(ExportWalkTest, AFolderThatCannotBeMadeCountsWhatWasMeantForItAndTheWalkGoesOn) {
  // The chosen "folder" is a file: no sub-folder can be made in it.
  const std::string file = dir_.file("plain");
  std::ofstream(file) << "x";
  Find(&root_, "B")->SetMark(true);
  Find(&root_, "E")->SetMark(true);
  for (const int32_t level : {kFileScopeAllPatients, kFileScopeMarkedSequences}) {
    zut_WriteTally tally;
    RecordingVisitor visitor(dir_.path());
    {
      // The tally takes the counts only while this scope lives, hence the block of its own. With a
      // tally in place the walk answers noErr, as the failure has been noted there.
      zut_WriteTallyScope counting(&tally);
      EXPECT_EQ(WalkExportScope(visitor, &root_, level, dk_FileSpec(file, true)), media::noErr);
    }
    EXPECT_TRUE(visitor.visits.empty()) << level;
    // Ten outputs per sequence: six sequences in two patient folders, or the two marked ones.
    EXPECT_EQ(tally.NotWritten(), level == kFileScopeAllPatients ? 60 : 20) << level;
    ASSERT_FALSE(tally.Failures().empty());
    // The first failure carries the name of the topmost folder that could not be made. For all
    // patients that is P1's, so its study and series folders are never tried.
    EXPECT_EQ(tally.Failures().front().name,
              level == kFileScopeAllPatients ? "6-P1" : "Marked Sequences");
  }
  // Without a tally the marked folder's failure is the walk's answer.
  RecordingVisitor visitor(dir_.path());
  EXPECT_NE(WalkExportScope(visitor, &root_, kFileScopeMarkedSequences, dk_FileSpec(file, true)),
            media::noErr);
}

TEST_F(ExportWalkTest, AFolderOfTheFileListWalksItsSequencesAndSkipsTheFoldersAmongThem) {
  Titled folder("Files");
  Add<TitledSequence>(&folder, "one");
  // This node is a sequence by type and a folder by modality. It is left out of the visits and
  // also out of the numbers: "two" is file 2 of 2, although it is the third child.
  Add<TitledSequence>(&folder, "inner", kModalityCodeFolder);
  Add<TitledSequence>(&folder, "two");
  RecordingVisitor visitor(dir_.path());
  EXPECT_EQ(WalkExportFolder(visitor, &folder, Out()), media::noErr);
  EXPECT_EQ(visitor.visits, (std::vector<std::string>{"one@", "two@"}));
  EXPECT_EQ(visitor.places, std::vector<ExportWalkPlace>(2, ExportWalkPlace::kFileFolder));
  EXPECT_EQ(visitor.lines, (std::vector<std::string>{"File: one#1 (1/2)", "File: two#2 (2/2)"}));
}

// Writes a small text per file; fails as told.
class RecordingFiles : public ExportFileVisitor {
 public:
  int16_t SequenceTitle() const override { return 18; }
  std::string OutputName(dk_DicomBaseElem* file) override { return TitleOf(file) + ".txt"; }
  std::string FileLabel(dk_DicomBaseElem* file, const std::string&) override {
    return TitleOf(file);
  }
  // A failure is returned before the file is opened, so a failed file leaves no output behind. The
  // title is noted first, which puts it among the files asked for all the same.
  OSErr WriteFile(dk_DicomBaseElem* file, const dk_FileSpec& out) override {
    const std::string title = TitleOf(file);
    asked.push_back(title);
    if (gProgressDlog != nullptr) lines.push_back(gProgressDlog->GetMainTextLine()->GetText());
    const auto failure = failures.find(title);
    if (failure != failures.end()) return failure->second;
    std::ofstream(out.Path()) << title;
    return media::noErr;
  }
  std::map<std::string, OSErr> failures;
  std::vector<std::string> asked, lines;
};

// The second of three files fails. With ioErr the walk goes on, so f1 and f3 are written and f2 is
// counted as not written. With a name too long f2 is counted and f3 is never asked for. A cancel
// also ends the loop, but f2 then counts as neither written nor lost.
TEST_F(ExportWalkTest, TheFilesOfASequenceAreWrittenInOrderAndAFailedOneIsCountedAndSkipped) {
  TitledSequence sequence("S");
  for (const char* name : {"f1", "f2", "f3"}) Add<Titled>(&sequence, name);
  const struct {
    OSErr err;
    OSErr result;
    std::vector<std::string> asked;
    int32_t written, notWritten;
  } cases[] = {
      {media::ioErr, media::noErr, {"f1", "f2", "f3"}, 2, 1},
      {kNameTooLongErr, kNameTooLongErr, {"f1", "f2"}, 1, 1},
      {media::userCanceledErr, media::userCanceledErr, {"f1", "f2"}, 1, 0},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    RecordingFiles files;
    files.failures = {{"f2", c.err}};
    zut_WriteTally tally;
    {
      zut_WriteTallyScope counting(&tally);
      EXPECT_EQ(WalkSequenceFiles(files, &sequence, Out()), c.result) << c.err;
    }
    EXPECT_EQ(files.asked, c.asked) << c.err;
    EXPECT_EQ(tally.Written(), c.written) << c.err;
    EXPECT_EQ(tally.NotWritten(), c.notWritten) << c.err;
    EXPECT_TRUE(fs::exists(dir_.file("f1.txt")));
    EXPECT_FALSE(fs::exists(dir_.file("f2.txt")));
    EXPECT_EQ(files.lines.front(), "File: f1 (1/3)");
    EXPECT_EQ(gProgressDlog, nullptr);
  }
}

// Keeps the texts of the dialog's second line.
class RecordingDoubleDlog : public zut_DoubleProgressDlog {
 public:
  // Calls without a second line are not recorded. Every call goes on to the real dialog, so its
  // outer bar moves as usual and can be checked at the end.
  bool Update(const char* text, const char* text2, int32_t value, int32_t value2) override {
    if (text2 != nullptr) lines.push_back(text2);
    return zut_DoubleProgressDlog::Update(text, text2, value, value2);
  }
  std::vector<std::string> lines;
};

// The commands themselves on a study of two series, inside a dialog an outer operation opened.
class CommandWalkTest : public testing::Test {
 protected:
  // Loads a real file set for the commands and replaces what would wait for a user: the options
  // dialogs, the folder choosers and the alerts.
  void SetUp() override {
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    ASSERT_TRUE(doctest::SetUpComponents());
    for (const char* series : {"1", "2"}) {
      testdata::ImageSpec spec;
      spec.rows = spec.columns = 8;
      spec.modality = "CT";
      // Both files have the same patient and study but a series of their own, so loading them
      // gives one study with two series of one image each.
      spec.extra = {{{0x0010, 0x0010}, "ANN"},
                    {{0x0010, 0x0020}, "ANN-ID"},
                    {{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.55.1"},
                    {{0x0020, 0x000E}, std::string("1.2.826.0.1.3680043.9.7433.55.1.") + series},
                    {{0x0020, 0x0011}, series},
                    {{0x0020, 0x0013}, "1"}};
      ASSERT_EQ(testdata::WriteDicom(sources_.file(std::string("s") + series + ".dcm"), spec), "");
    }
    root_ = std::make_unique<dk_PatientListRoot>();
    ASSERT_EQ(root_->LoadFileSet(nullptr, dk_FileSpec(sources_.path(), true), false), media::noErr);
    dk_DicomBaseElem* e = root_.get();
    // Goes down the first branch in five steps: patient, study, series, sequence, image file. The
    // cast and the check after it catch a tree of another depth.
    for (int level = 0; level < 5 && e != nullptr; ++level) e = e->FirstChild();
    file_ = dynamic_cast<dk_ImageFile*>(e);
    ASSERT_NE(file_, nullptr);
    const auto confirm = [](CP_Dialog& d) {
      // The click is queued with a timer instead of being made at once, so it arrives when the
      // dialog's event loop runs.
      QTimer::singleShot(0, [&d] { d.GetDefaultButton()->Click(); });
    };
    SetAnonymizeDialogHook(confirm);
    SetMetadataExportDialogHook(confirm);
    const auto choose = [this](const std::string&, const std::string&, int16_t, const std::string&,
                               dk_FileSpec* chosen) {
      *chosen = dk_FileSpec(out_.path(), true);
      return media::noErr;
    };
    SetAnonymizeOutputChooser(choose);
    SetMetadataOutputChooser(choose);
    // Notes the alert's number and answers at once, so an unexpected alert shows up as a failed
    // check and does not hold up the test.
    SetAlertPresenter([this](const AlertContent& c) {
      alerts_.push_back(c.number);
      return int16_t{0};
    });
  }
  // The choosers and the alert presenter use this fixture and would outlive it, so every hook is
  // cleared here.
  void TearDown() override {
    SetAnonymizeDialogHook({});
    SetMetadataExportDialogHook({});
    SetAnonymizeOutputChooser({});
    SetMetadataOutputChooser({});
    SetAlertPresenter({});
    if (gProgressDlog != nullptr) {
      DeleteProgressDlog(gProgressDlog);
      gProgressDlog = nullptr;
    }
  }

  // The sources and the outputs lie in separate folders, so counting what a command wrote does not
  // take in the files it read.
  testdata::TempDir sources_, out_;
  std::unique_ptr<dk_PatientListRoot> root_;
  // Points into the tree that root_ owns and is valid only as long as that tree.
  dk_ImageFile* file_ = nullptr;
  std::vector<int32_t> alerts_;
};

TEST_F(CommandWalkTest, EveryCommandNamesEachSequenceInTheDialogAndMovesItsOuterBar) {
  const struct {
    const char* name;
    std::function<void(dk_ImageFile*)> run;
  } commands[] = {
      {"anonymize", [](dk_ImageFile* f) { RunAnonymize(nullptr, kFileScopeStudy, f, true); }},
      {"metadata", [](dk_ImageFile* f) { RunMetadataExport(nullptr, kFileScopeStudy, f, true); }},
  };
  for (const auto& command : commands) {
    fs::remove_all(out_.path());
    fs::create_directories(out_.path());
    auto* dialog = new RecordingDoubleDlog;
    dialog->Open("Outer", 1, 1, 8, 1, 1, 3);  // the outer bar counts the two sequences from 1
    // From here on the commands find a dialog already open. They have to use it and leave it open,
    // since its lines and outer value are read after they return.
    gProgressDlog = dialog;
    command.run(file_);
    ASSERT_EQ(dialog->lines.size(), 2u) << command.name;
    for (size_t i = 0; i < 2; ++i) {
      const std::string& line = dialog->lines[i];
      // Searching backwards from position 0 can only match at the start, so this checks the
      // beginning of the line. The check below compares its end with "(1/2)" or "(2/2)".
      EXPECT_EQ(line.rfind("Sequence: ", 0), 0u) << command.name << ": " << line;
      const std::string count = "(" + std::to_string(i + 1) + "/2)";
      EXPECT_EQ(line.substr(line.size() - count.size()), count) << command.name << ": " << line;
    }
    // The outer bar starts at 1 and moves on once for each of the two sequences, so it ends at 3.
    EXPECT_EQ(dialog->GetSecondValue(), 3) << command.name;
    EXPECT_TRUE(alerts_.empty()) << command.name;
    // Counts files only, at any depth, since the commands make folders for the series as well. One
    // image in each of two series gives two outputs.
    size_t written = 0;
    for (const auto& e : fs::recursive_directory_iterator(out_.path()))
      written += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(written, 2u) << command.name;
    DeleteProgressDlog(gProgressDlog);
    gProgressDlog = nullptr;
  }
}

}  // namespace
