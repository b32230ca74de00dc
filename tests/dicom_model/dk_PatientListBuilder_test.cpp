// The patient list built from generated folders, DICOMDIRs and single files: grouping,
// order, duplicates, sequences, pruning and Stop.

#include "dicom_model/dk_PatientListBuilder.h"

#include <dcmtk/dcmdata/dctk.h>
#include <dcmtk/oflog/oflog.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "dicom_model/dk_FolderLoad.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ListController.h"
#include "dicom_model/dk_LoadProgress.h"
#include "dicom_model/dk_Sequence.h"
#include "imaging/zut_ImageSource.h"
#include "media/MediaLayer.h"
#include "test_image_source.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/dicomdir_fixtures.h"

namespace {

using testdata::Tag;
using testdata::TempDir;

// The defaults describe one CT slice. Files that change nothing but name and instance share
// patient, study and series, so a test sets just the fields its case is about.
struct FileDesc {
  std::string name;
  std::string patient = "DOE^JANE";
  std::string patientID = "P1";
  std::string studyDate = "20240101";
  std::string studyUID = "1.2.1";
  std::string seriesUID = "1.2.1.1";
  int seriesNumber = 1;
  int instance = 1;
  std::string sop;  // from the name when empty
  std::string modality = "CT";
  uint32_t frames = 1;
};

// Writes a 4 by 4 image and returns an empty text on success, which the callers compare against.
// Without a given sop the UID comes from a hash of the name, cut to at most eight digits, so equal
// names in different folders give the same UID and count as copies of one object.
std::string Write(const std::string& folder, const FileDesc& d) {
  testdata::ImageSpec spec;
  spec.rows = 4;
  spec.columns = 4;
  spec.modality = d.modality;
  spec.frames = d.frames;
  spec.extra = {
      {Tag{0x0010, 0x0010}, d.patient},
      {Tag{0x0010, 0x0020}, d.patientID},
      {Tag{0x0008, 0x0020}, d.studyDate},
      {Tag{0x0020, 0x000D}, d.studyUID},
      {Tag{0x0020, 0x000E}, d.seriesUID},
      {Tag{0x0020, 0x0011}, std::to_string(d.seriesNumber)},
      {Tag{0x0020, 0x0013}, std::to_string(d.instance)},
      {Tag{0x0008, 0x0018},
       d.sop.empty() ? "1.9." + std::to_string(std::hash<std::string>{}(d.name) % 100000000)
                     : d.sop}};
  const std::string path = folder + "/" + d.name;
  // The name may hold subfolders, as in "sub/deeper/slice", and these have to exist before the
  // file can be written.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  return testdata::WriteDicom(path, spec);
}

std::string FileName(dk_DicomBaseElem* e) {
  // The cast is unchecked: callers pass elements from the file level of the tree. A file without a
  // source, or one whose source cannot tell its file, shows up as "?".
  auto* f = static_cast<dk_ImageFile*>(e);
  dk_FileSpec spec;
  if (f->GetImageSource() == nullptr || f->GetImageSource()->GetFileSpec(spec) != media::noErr)
    return "?";
  return spec.GetFileName();
}

// Patient name (ID) { study date { series number: [files of a sequence] ... } ... } ...
std::string Layout(dk_DicomBaseElem* root) {
  // Goes down patient, study, series, sequence and file, casting by depth, so the tree must have
  // this shape. "DOE JANE(P1){20240101{1:[a,x]2:[y]}}" is one patient with one study and two
  // series of one sequence each; the caret of the stored name DOE^JANE appears as a space.
  std::string out;
  for (dk_DicomBaseElem* p = root->FirstChild(); p != nullptr; p = p->Next()) {
    auto* patient = static_cast<dk_Patient*>(p);
    out += std::string(patient->patientName) + "(" + patient->patientID + "){";
    for (dk_DicomBaseElem* s = p->FirstChild(); s != nullptr; s = s->Next()) {
      out += std::string(static_cast<dk_Study*>(s)->studyDate) + "{";
      for (dk_DicomBaseElem* r = s->FirstChild(); r != nullptr; r = r->Next()) {
        out += std::to_string(static_cast<dk_Series*>(r)->seriesNumber) + ":";
        for (dk_DicomBaseElem* q = r->FirstChild(); q != nullptr; q = q->Next()) {
          out += "[";
          for (dk_DicomBaseElem* f = q->FirstChild(); f != nullptr; f = f->Next())
            out += FileName(f) + (f->Next() != nullptr ? "," : "");
          out += "]";
        }
      }
      out += "}";
    }
    out += "}";
  }
  return out;
}

class SelectionRecorder : public dk_ListController {
 public:
  void SelectSequence(dk_SequenceBase* sequence) override { selected = sequence; }
  // Stays null until a load makes a sequence current. The pointer belongs to the tree, so it is
  // good for as long as the root is.
  dk_SequenceBase* selected = nullptr;
};

// The files are written in the order given, which often differs from the order expected, so that
// sorting has something to do. mergeXA goes into the preference mergeSingleFrameXA.
struct FolderCase {
  const char* name;
  std::vector<FileDesc> files;
  int mergeXA;
  const char* expected;
};

std::vector<FolderCase> FolderCases() {
  FileDesc base;
  auto f = [&](const char* name) {
    FileDesc d = base;
    d.name = name;
    return d;
  };
  std::vector<FolderCase> cases;
  {
    // a and b share SOP UID and series number; a has instance 1 and b instance 2, so a sorts first
    // and b is dropped. x and y share a UID too but differ in series number, so both stay.
    FolderCase c{"DuplicatesBySopInstanceAndSeriesNumber", {}, 0, ""};
    FileDesc a = f("a"), b = f("b"), x = f("x"), y = f("y");
    a.sop = b.sop = "1.5.1";
    b.instance = 2;  // same object stored twice: the first in list order stays
    x.sop = y.sop = "1.5.2";
    y.seriesNumber = 2;
    // Setting the same series UID leaves the series number as the sole difference that matters,
    // which is enough to put y into a series of its own.
    y.seriesUID = x.seriesUID;
    x.instance = 3;
    c.files = {b, a, y, x};
    c.expected = "DOE JANE(P1){20240101{1:[a,x]2:[y]}}";
    cases.push_back(c);
  }
  {
    FolderCase c{"PatientsByName", {}, 0, "ADAMS(P2){20240101{1:[a]}}SMITH(P1){20240101{1:[s]}}"};
    FileDesc s = f("s"), a = f("a");
    s.patient = "SMITH";
    a.patient = "ADAMS";
    a.patientID = "P2";
    a.studyUID = "1.2.2";
    a.seriesUID = "1.2.2.1";
    c.files = {s, a};
    cases.push_back(c);
  }
  {
    // Both series carry number 1 and both files instance 1, so the study date alone decides that
    // "new" comes first, against the order of writing.
    FolderCase c{"NewerStudyFirst", {}, 0, "DOE JANE(P1){20230101{1:[new]}20200101{1:[old]}}"};
    FileDesc o = f("old"), n = f("new");
    o.studyDate = "20200101";
    n.studyDate = "20230101";
    n.studyUID = "1.2.9";
    n.seriesUID = "1.2.9.1";
    c.files = {o, n};
    cases.push_back(c);
  }
  {
    FolderCase c{"SlicesByInstanceNumber", {}, 0, "DOE JANE(P1){20240101{1:[i1,i2,i3]}}"};
    FileDesc i3 = f("i3"), i1 = f("i1"), i2 = f("i2");
    i3.instance = 3;
    i2.instance = 2;
    c.files = {i3, i1, i2};
    cases.push_back(c);
  }
  {
    // Empty names with different IDs, the same name with two different IDs: four patients;
    // the same name with and without an ID: one.
    FolderCase c{"PatientsMergedOnlyByCompatibleIds",
                 {},
                 0,
                 "(A){20240101{1:[e1]}}(B){20240101{1:[e2]}}"
                 "KIM(K1){20240101{1:[k1]}}KIM(K2){20240101{1:[k2]}}"
                 "LEE(L1){20240101{1:[l0,l1]}}"};
    auto p = [&](const char* name, const char* patient, const char* id, const char* uid) {
      FileDesc d = f(name);
      d.patient = patient;
      d.patientID = id;
      d.studyUID = uid;
      d.seriesUID = std::string(uid) + ".1";
      return d;
    };
    // Shares study 1.7.5 with l0, which has no patient ID. The two become one patient under the ID
    // that is known, L1, and instance 2 places l1 after l0.
    FileDesc l1 = p("l1", "LEE", "L1", "1.7.5");
    l1.instance = 2;
    c.files = {p("e1", "", "A", "1.7.1"),     p("e2", "", "B", "1.7.2"),
               p("k1", "KIM", "K1", "1.7.3"), p("k2", "KIM", "K2", "1.7.4"),
               p("l0", "LEE", "", "1.7.5"),   l1};
    cases.push_back(c);
  }
  {
    FolderCase c{"MultiFrameSliceFileHasItsOwnSequence",
                 {},
                 0,
                 "DOE JANE(P1){20240101{1:[c1,c2][c3][c4,c5]}}"};
    for (int i = 1; i <= 5; ++i) {
      FileDesc d = f(("c" + std::to_string(i)).c_str());
      d.instance = i;
      // The 40 frames of c3 end the sequence of c1 and c2 and stand alone; c4 and c5 start a new
      // one and do not rejoin the first.
      if (i == 3) d.frames = 40;
      c.files.push_back(d);
    }
    cases.push_back(c);
  }
  // The same four files under both settings. With 0 each XA file is a sequence of its own; with 1
  // the single frames x1 and x2 are gathered, x3 with its five frames stands alone, and x4 cannot
  // reach back across it.
  for (int merge = 0; merge <= 1; ++merge) {
    FolderCase c{merge ? "SingleFrameXAGathered" : "SingleFrameXASeparate",
                 {},
                 merge,
                 merge ? "DOE JANE(P1){20240101{1:[x1,x2][x3][x4]}}"
                       : "DOE JANE(P1){20240101{1:[x1][x2][x3][x4]}}"};
    for (int i = 1; i <= 4; ++i) {
      FileDesc d = f(("x" + std::to_string(i)).c_str());
      d.modality = "XA";
      d.instance = i;
      if (i == 3) d.frames = 5;
      c.files.push_back(d);
    }
    cases.push_back(c);
  }
  {
    FolderCase c{"OnlyDicomdirStructuredReportAndPresentationState", {}, 0, ""};
    // The file called DICOMDIR is written as an ordinary CT image, so it is its name that keeps it
    // off the list. The load is still expected to succeed, with an empty tree.
    FileDesc sr = f("sr"), pr = f("pr"), dir = f("DICOMDIR");
    sr.modality = "SR";
    pr.modality = "PR";
    c.files = {sr, pr, dir};
    cases.push_back(c);
  }
  return cases;
}

// GoogleTest finds this overload by argument type and prints the case name in failure messages in
// place of the raw bytes of the struct.
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class BuilderFolderTest : public ::testing::TestWithParam<FolderCase> {};

TEST_P(BuilderFolderTest, BuildsTheExpectedList) {
  const FolderCase& c = GetParam();
  modeltest::TestSourceFactory factory;
  // The root receives a pointer to the preferences. Declared before the root, they are destroyed
  // after it.
  zut_Prefs prefs("ostrel-test", "unused-prefs");
  prefs.SetDefaults();
  prefs.Record().mergeSingleFrameXA = static_cast<int16_t>(c.mergeXA);
  TempDir dir;
  for (const FileDesc& d : c.files) ASSERT_EQ("", Write(dir.path(), d)) << d.name;
  dk_PatientListRoot root;
  root.SetPrefs(&prefs);
  SelectionRecorder controller;
  ASSERT_EQ(media::noErr, root.LoadFileSet(&controller, dk_FileSpec(dir.path(), true), false));
  EXPECT_EQ(c.expected, Layout(&root));
  // For the case whose list stays empty both sides are null; otherwise the load must have made the
  // first sequence of the finished tree current.
  EXPECT_EQ(GetFirstSequence(&root), controller.selected);
  EXPECT_EQ(1, root.openedFolder);
}

// GoogleTest accepts letters, digits and underscores in these names and needs them to be unique,
// so the names of the cases have to keep to that.
INSTANTIATE_TEST_SUITE_P(Folders, BuilderFolderTest, ::testing::ValuesIn(FolderCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(BuilderFolder, RecursiveScanFindsSubfoldersSkipsOtherFilesAndSurvivesALinkLoop) {
  modeltest::TestSourceFactory factory;
  TempDir dir;
  FileDesc a, b;
  a.name = "top";
  b.name = "sub/deeper/slice";
  b.instance = 2;
  ASSERT_EQ("", Write(dir.path(), a));
  ASSERT_EQ("", Write(dir.path(), b));
  // The link leads from the deepest folder back to the top. A scan that followed it without
  // remembering where it had been would list the same files again and again.
  ASSERT_EQ(0, symlink(dir.path().c_str(), (dir.path() + "/sub/deeper/up").c_str()));
  // Files that are no DICOM, and hidden ones, are left out.
  std::ofstream(dir.file("notes.txt")) << "not an image";
  // This file has the 128 byte preamble and the DICM mark but nothing after them, so a check of
  // the mark alone would take it for an image.
  std::ofstream(dir.file("sub/DICM")) << std::string(128, '\0') << "DICM";
  FileDesc hidden;
  hidden.name = ".hidden";
  // A complete image, so nothing but the leading dot of its name can be the reason that it is left
  // out.
  ASSERT_EQ("", Write(dir.path(), hidden));
  dk_PatientListRoot flat;
  ASSERT_EQ(media::noErr, flat.LoadFileSet(nullptr, dk_FileSpec(dir.path(), true), false));
  EXPECT_EQ("DOE JANE(P1){20240101{1:[top]}}", Layout(&flat));
  dk_PatientListRoot deep;
  ASSERT_EQ(media::noErr, deep.LoadFileSet(nullptr, dk_FileSpec(dir.path(), true), true));
  EXPECT_EQ("DOE JANE(P1){20240101{1:[top,slice]}}", Layout(&deep));
  EXPECT_EQ(1, deep.openedRecursive);
}

// A folder of more files than the process may hold open loads whole: no file of the list keeps
// its file open.
TEST(BuilderFolder, LoadsMoreFilesThanMayBeOpenAtOnce) {
  modeltest::TestSourceFactory factory;
  TempDir dir;
  constexpr int kFiles = 120;
  for (int i = 1; i <= kFiles; ++i) {
    FileDesc d;
    d.name = "s" + std::to_string(i);
    d.instance = i;
    ASSERT_EQ("", Write(dir.path(), d));
  }
  int open = 0;
  // Counts the descriptors this process holds now. The iterator has the folder itself open while
  // it runs, so the count may include that one.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++open;
  }
  rlimit saved{};
  ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &saved));
  rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(open + 40);
  // The limit must lie below the number of files or the test would prove nothing. With 120 files
  // that means fewer than 80 descriptors open beforehand.
  ASSERT_LT(tight.rlim_cur, static_cast<rlim_t>(kFiles));
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &tight));
  dk_PatientListRoot root;
  // The result is kept and checked further down, because a failing ASSERT here would leave the
  // test with the low limit still in force for the tests that follow.
  const media::OSErr err = root.LoadFileSet(nullptr, dk_FileSpec(dir.path(), true), false);
  ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &saved));
  ASSERT_EQ(media::noErr, err);
  dk_SequenceBase* sequence = GetFirstSequence(&root);
  ASSERT_NE(nullptr, sequence);
  EXPECT_EQ(kFiles, sequence->ChildCount());
  // The 120 files have one frame each and follow one another by instance, so they form a single
  // sequence with as many frames as files.
  EXPECT_EQ(kFiles, sequence->GetFrameCount());
}

// A progress display whose Stop is pressed at the n-th poll.
class StoppingProgress : public dk_LoadProgress {
 public:
  explicit StoppingProgress(int stopAt) : stopAt_(stopAt) {}
  void Open(const std::string& title, int32_t value, int32_t minimum, int32_t maximum) override {
    this->title = title;
    value_ = value;
    max_ = maximum;
    (void)minimum;
  }
  void SetRange(int32_t, int32_t maximum) override { max_ = maximum; }
  void SetValue(int32_t value) override { value_ = value; }
  int32_t GetValue() const override { return value_; }
  int32_t GetMaximum() const override { return max_; }
  void SetText(const std::string& text) override { texts.push_back(text); }
  bool Poll() override {
    // Reads as stopped from the n-th poll on, or once the value has reached the maximum, and stays
    // so. With stopAt 2 the first poll passes and the second stops. Before a maximum is set both
    // values are 0, which also counts as stopped.
    if (++polls >= stopAt_ || value_ >= max_) stopped_ = true;
    return stopped_;
  }
  bool WasStopped() const override { return stopped_; }
  // Counted and not just noted, so that a test can see a display closed twice.
  void Close() override { ++closes; }

  std::string title;
  std::vector<std::string> texts;
  int polls = 0;
  int closes = 0;

 private:
  int stopAt_;
  bool stopped_ = false;
  int32_t value_ = 0, max_ = 0;
};

TEST(BuilderFolder, StopLeavesTheListUnchanged) {
  modeltest::TestSourceFactory factory;
  TempDir dir;
  for (int i = 1; i <= 4; ++i) {
    FileDesc d;
    d.name = "s" + std::to_string(i);
    d.instance = i;
    ASSERT_EQ("", Write(dir.path(), d));
  }
  // Stopped while the folder is scanned, and while the files are read.
  for (int stopAt : {2, 6}) {
    StoppingProgress progress(stopAt);
    // The display is registered globally and lives on this stack frame, so it has to be taken back
    // before the loop body ends.
    SetLoadProgress(&progress);
    dk_PatientListRoot root;
    EXPECT_EQ(media::userCanceledErr,
              root.LoadFileSet(nullptr, dk_FileSpec(dir.path(), true), false));
    SetLoadProgress(nullptr);
    // A stop must not leave a partial tree, whichever phase it came in; the display must still
    // have been closed once.
    EXPECT_EQ(0, root.ChildCount()) << stopAt;
    EXPECT_EQ(1, progress.closes);
  }
  // Far more polls than four files need, so this load runs to its end and shows that the files
  // themselves are in order.
  StoppingProgress never(1000);
  SetLoadProgress(&never);
  dk_PatientListRoot root;
  EXPECT_EQ(media::noErr, root.LoadFileSet(nullptr, dk_FileSpec(dir.path(), true), false));
  SetLoadProgress(nullptr);
  EXPECT_EQ("DOE JANE(P1){20240101{1:[s1,s2,s3,s4]}}", Layout(&root));
  EXPECT_EQ("Processing Folder", never.title);
  EXPECT_NE(never.texts.end(),
            std::find(never.texts.begin(), never.texts.end(), "Reading file: s3"));
  EXPECT_NE(never.texts.end(),
            std::find(never.texts.begin(), never.texts.end(), "Examining file: s3"));
}

// A folder read in steps takes each file as soon as the listing finds it, so that its first
// images need not wait for the whole folder to be listed; built from all its files it is the
// list of one load of the folder, with the same first sequence made current and the progress
// bar where that load leaves it, never at its end (which reads as a stop) on the way.
TEST(BuilderFolder, AFolderReadAsItIsListedEndsAsOneLoadOfIt) {
  modeltest::TestSourceFactory factory;
  TempDir dir;
  std::vector<FileDesc> files;
  for (int i = 1; i <= 5; ++i) {
    FileDesc d;
    d.name = "s" + std::to_string(i);
    // s1 gets instance 5 and s5 instance 1, so the files are read in the reverse of their order in
    // the list, and a tree built early has to be rearranged as more files arrive.
    d.instance = 6 - i;
    files.push_back(d);
  }
  // Takes over the series and instance number of s2, and both get the same SOP UID, so one of the
  // two is dropped as a copy. That leaves five frames from six files.
  FileDesc copy = files[1];
  copy.name = "s2-copy";
  copy.sop = "1.9.77";
  files[1].sop = "1.9.77";
  FileDesc other;
  other.name = "t1";
  other.seriesUID = "1.2.1.2";
  other.seriesNumber = 2;
  // Belongs to the same series as t1 but lies in a subfolder: the second series has one frame in
  // the flat run and two in the recursive one.
  FileDesc below = other;
  below.name = "sub/u1";
  below.instance = 2;
  FileDesc hidden;
  hidden.name = ".hidden";
  for (const FileDesc& d : {copy, other, below, hidden}) files.push_back(d);
  for (const FileDesc& d : files) ASSERT_EQ("", Write(dir.path(), d)) << d.name;
  // The folder is read in the order of its names: the file that is no image comes after the
  // first slice, which the first step reads.
  std::ofstream(dir.file("u-notes.txt")) << "not an image";
  auto count = [](const std::vector<std::string>& texts, const std::string& prefix) {
    return std::count_if(texts.begin(), texts.end(),
                         [&](const std::string& t) { return t.rfind(prefix, 0) == 0; });
  };
  for (const bool recursive : {false, true}) {
    SCOPED_TRACE(recursive ? "recursive" : "flat");
    StoppingProgress wholeProgress(1000000);
    SetLoadProgress(&wholeProgress);
    // The load in one go gives the reference for layout, number of texts and position of the bar.
    // It uses the global display, while the load in steps is handed its own.
    dk_PatientListRoot whole;
    SelectionRecorder wholeSelection;
    ASSERT_EQ(media::noErr,
              whole.LoadFileSet(&wholeSelection, dk_FileSpec(dir.path(), true), recursive));
    SetLoadProgress(nullptr);

    StoppingProgress progress(1000000);
    dk_PatientListRoot root;
    SelectionRecorder selection;
    dk_FolderLoad load(&root, &selection, &progress);
    ASSERT_EQ(media::noErr, load.Start(dk_FileSpec(dir.path(), true), recursive));
    // Even a time budget of zero must read one file. Without that rule the loop below would make
    // no progress.
    ASSERT_EQ(media::noErr, load.ReadFor(std::chrono::milliseconds(0)));
    EXPECT_EQ(1, load.FilesRead());
    EXPECT_EQ(1, count(progress.texts, "Examining file: "));
    EXPECT_EQ(1, count(progress.texts, "Reading file: "));
    EXPECT_FALSE(load.IsDone());
    // Built from a single file, the tree already has a sequence to show, which is what reading in
    // steps is for.
    load.Build();
    ASSERT_NE(nullptr, selection.selected);
    // The bound of 100 steps keeps a load that does not finish from hanging the test. Building at
    // every third step checks that trees made on the way do not disturb the final one.
    for (int step = 1; !load.IsDone() && step < 100; ++step) {
      ASSERT_EQ(media::noErr, load.ReadFor(std::chrono::milliseconds(0))) << step;
      if (step % 3 == 0) load.Build();
    }
    ASSERT_TRUE(load.IsDone());
    load.Build();
    EXPECT_EQ(Layout(&whole), Layout(&root));
    // The copy is dropped; the file below is read only with the subfolders.
    ASSERT_NE(nullptr, GetFirstSequence(&root));
    EXPECT_EQ(5, GetFirstSequence(&root)->GetFrameCount());
    ASSERT_NE(nullptr, FindNextSequence(GetFirstSequence(&root)));
    EXPECT_EQ(recursive ? 2 : 1, FindNextSequence(GetFirstSequence(&root))->GetFrameCount());
    EXPECT_EQ(GetFirstSequence(&root), selection.selected);
    EXPECT_EQ(count(wholeProgress.texts, "Examining file: "),
              count(progress.texts, "Examining file: "));
    EXPECT_EQ(wholeProgress.GetMaximum(), progress.GetMaximum());
    EXPECT_EQ(wholeProgress.GetValue(), progress.GetValue());
    // The bar ends one short of its maximum, since StoppingProgress treats a value at the maximum
    // as a stop.
    EXPECT_EQ(progress.GetMaximum() - 1, progress.GetValue());
    load.Finish();
    EXPECT_EQ(1, progress.closes);
  }
}

TEST(BuilderSingleFile, LoadsOneImageAndAlertsOtherwise) {
  modeltest::TestSourceFactory factory;
  TempDir dir;
  FileDesc image, report;
  image.name = "image";
  report.name = "report";
  report.modality = "SR";
  ASSERT_EQ("", Write(dir.path(), image));
  ASSERT_EQ("", Write(dir.path(), report));
  std::vector<int32_t> alerts;
  // Stores the alert number and answers with button 0, which lets the load go on. The lambda
  // refers to the local vector, so the presenter has to be replaced before the test ends.
  SetAlertPresenter([&](const AlertContent& content) {
    alerts.push_back(content.number);
    return int16_t{0};
  });
  dk_PatientListRoot root;
  EXPECT_EQ(media::noErr, root.LoadSingleFile(dk_FileSpec(dir.file("image"), false), nullptr));
  EXPECT_EQ("DOE JANE(P1){20240101{1:[image]}}", Layout(&root));
  EXPECT_EQ(1, root.openedSingleFile);
  dk_PatientListRoot none;
  // The report is left out and the user is told, but going on after the alert is not an error, so
  // the result is noErr with an empty tree.
  EXPECT_EQ(media::noErr, none.LoadSingleFile(dk_FileSpec(dir.file("report"), false), nullptr));
  EXPECT_EQ(0, none.ChildCount());
  // One entry for two loads: the image that loaded raised no alert.
  EXPECT_EQ(std::vector<int32_t>{kAlertFileNotLoaded}, alerts);
  // The alert's second button stops the opening.
  SetAlertPresenter([](const AlertContent&) { return int16_t{1}; });
  EXPECT_EQ(media::userCanceledErr,
            none.LoadSingleFile(dk_FileSpec(dir.file("report"), false), nullptr));
  SetAlertPresenter(nullptr);
  // The file table finds a file's source by its name, in any case.
  dk_ImageSource* found = FindImageSource(dk_FileSpec("/elsewhere/IMAGE", false), &root);
  ASSERT_NE(nullptr, found);
  EXPECT_EQ(static_cast<dk_ImageFile*>(GetFirstSequence(&root)->FirstChild())->GetImageSource(),
            found);
  // The report was opened through the other root and rejected there, so the table of this one has
  // no entry for it.
  EXPECT_EQ(nullptr, FindImageSource(dk_FileSpec("/elsewhere/report", false), &root));
}

// ---------------------------------------------------------------------------------------------
// DICOMDIR

std::string MakeDicomdir(const std::string& folder) {
  std::string output;
  // dcmmkdir walks the folder and writes the directory into it; --invent lets it make up
  // attributes that a directory needs and the files lack. An empty result means success, otherwise
  // the problem is followed by what the program printed.
  std::string problem =
      testdata::RunProgram({"dcmmkdir", "--recurse", "--input-directory", folder, "--output-file",
                            folder + "/DICOMDIR", "--general-purpose", "--invent", "--quiet"},
                           output);
  return problem.empty() ? "" : problem + "\n" + output;
}

// Opens a file as DICOM whether or not it is a directory, which the refusal test below relies on.
// Null means it could not be opened. The caller owns the source and gives it back through Discard.
std::unique_ptr<dk_ImageSource> OpenDicomdir(const std::string& path) {
  std::unique_ptr<dk_ImageSource> source = NewImageSource();
  source->Init();
  if (source->OpenFile(kOpenDicom, dk_FileSpec(path, false)) != media::noErr) return nullptr;
  return source;
}

struct DicomdirCase {
  const char* name;
  // Renames after the DICOMDIR was made, relative to the folder ("" as target removes).
  std::vector<std::pair<std::string, std::string>> renames;
  const char* expected;
};

void PrintTo(const DicomdirCase& c, std::ostream* os) { *os << c.name; }

class BuilderDicomdirTest : public ::testing::TestWithParam<DicomdirCase> {};

TEST_P(BuilderDicomdirTest, MatchesReferencedNamesOnTheMedium) {
  const DicomdirCase& c = GetParam();
  modeltest::TestSourceFactory factory;
  TempDir dir;
  for (int i = 1; i <= 3; ++i) {
    FileDesc d;
    d.name = "DIR1/IMG" + std::to_string(i);
    // IMG1 gets instance 3 and IMG3 instance 1, so the expected order IMG3, IMG2, IMG1 comes from
    // the instance numbers and not from the names.
    d.instance = 4 - i;  // the DICOMDIR lists them in another order than the instances
    ASSERT_EQ("", Write(dir.path(), d));
  }
  ASSERT_EQ("", MakeDicomdir(dir.path()));
  // The directory is already written, so from here on its records name files that have moved,
  // changed their spelling or gone. A source such as "DIR1" renames the folder itself.
  for (const auto& [from, to] : c.renames) {
    if (to.empty())
      ASSERT_EQ(0, std::remove(dir.file(from).c_str())) << from;
    else
      ASSERT_EQ(0, std::rename(dir.file(from).c_str(), dir.file(to).c_str())) << from;
  }
  auto source = OpenDicomdir(dir.file("DICOMDIR"));
  ASSERT_NE(nullptr, source);
  dk_PatientListRoot root;
  SelectionRecorder controller;
  ASSERT_EQ(media::noErr, root.LoadDicomdir(&controller, source.get()));
  // The layout shows names as they are on disk: the record for IMG2 leads to "img2" and the one
  // for IMG1 to "IMG1.DCM" where those were renamed.
  EXPECT_EQ(c.expected, Layout(&root));
  EXPECT_EQ(1, root.openedDicomDir);
  EXPECT_EQ(GetFirstSequence(&root), controller.selected);
  dk_ImageSource::Discard(std::move(source));
}

INSTANTIATE_TEST_SUITE_P(
    Dicomdirs, BuilderDicomdirTest,
    ::testing::Values(DicomdirCase{"AsRecorded", {}, "DOE JANE(P1){20240101{1:[IMG3,IMG2,IMG1]}}"},
                      DicomdirCase{"WithExtensionAndLowerCase",
                                   {{"DIR1/IMG1", "DIR1/IMG1.DCM"}, {"DIR1/IMG2", "DIR1/img2"}},
                                   "DOE JANE(P1){20240101{1:[IMG3,img2,IMG1.DCM]}}"},
                      DicomdirCase{"FolderStoredInLowerCase",
                                   {{"DIR1", "dir1"}},
                                   "DOE JANE(P1){20240101{1:[IMG3,IMG2,IMG1]}}"},
                      DicomdirCase{"MissingFilesPruned",
                                   {{"DIR1/IMG2", ""}},
                                   "DOE JANE(P1){20240101{1:[IMG3,IMG1]}}"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuilderDicomdir, NoImageLeftGives20019ThenTheFolderIsScanned) {
  modeltest::TestSourceFactory factory;
  TempDir dir;
  FileDesc d;
  d.name = "DIR1/IMG1";
  ASSERT_EQ("", Write(dir.path(), d));
  ASSERT_EQ("", MakeDicomdir(dir.path()));
  // The referenced file moved out of its folder: the DICOMDIR leads nowhere.
  ASSERT_EQ(0, std::rename(dir.file("DIR1/IMG1").c_str(), dir.file("moved").c_str()));
  std::vector<int32_t> alerts;
  SetAlertPresenter([&](const AlertContent& content) {
    alerts.push_back(content.number);
    return int16_t{0};
  });
  auto source = OpenDicomdir(dir.file("DICOMDIR"));
  ASSERT_NE(nullptr, source);
  dk_PatientListRoot root;
  // The directory was read, but no image remained, which gets a result code of its own and leaves
  // the tree empty, so that a caller can turn to the folder.
  EXPECT_EQ(kNoImageInDicomDir, root.LoadDicomdir(nullptr, source.get()));
  EXPECT_EQ(0, root.ChildCount());
  // Tries the directory first and then the folder holding it. The outcome is that of the folder
  // scan: "moved" is listed and openedFolder is set.
  EXPECT_EQ(media::noErr, root.LoadDicomdirOrFolder(nullptr, source.get()));
  SetAlertPresenter(nullptr);
  EXPECT_EQ("DOE JANE(P1){20240101{1:[moved]}}", Layout(&root));
  EXPECT_EQ(1, root.openedFolder);
  // Each load tells that the directory's records were left out.
  EXPECT_EQ((std::vector<int32_t>{kAlertDicomdirRecordsLeftOut, kAlertDicomdirRecordsLeftOut}),
            alerts);
  dk_ImageSource::Discard(std::move(source));
}

TEST(BuilderDicomdir, RefusesAFileThatIsNoDicomdir) {
  modeltest::TestSourceFactory factory;
  TempDir dir;
  FileDesc d;
  d.name = "IMG1";
  ASSERT_EQ("", Write(dir.path(), d));
  auto source = OpenDicomdir(dir.file("IMG1"));
  // The image opens without trouble, so the refusal below comes from LoadDicomdir looking at what
  // the source holds. A null source is answered with the same error.
  ASSERT_NE(nullptr, source);
  dk_PatientListRoot root;
  EXPECT_EQ(media::paramErr, root.LoadDicomdir(nullptr, source.get()));
  EXPECT_EQ(media::paramErr, root.LoadDicomdir(nullptr, nullptr));
  dk_ImageSource::Discard(std::move(source));
}

// Directory records for the written files: a patient, a study and a series record as their
// parents name them, and image records naming files of the folder.
testdata::DirectoryRecord PatientRecord(int parent = -1) {
  // The fields are the record type, the index of the parent in the list of records or -1 for the
  // top, the parts of the file ID and the attributes. The third is empty here because just image
  // records lead to a file.
  return {"PATIENT", parent, {}, {{Tag{0x0010, 0x0010}, "DOE^JANE"}, {Tag{0x0010, 0x0020}, "P1"}}};
}
testdata::DirectoryRecord StudyRecord(int parent) {
  // Study date and UID repeat the defaults of FileDesc, as do the patient and series records, so
  // the directory and the files describe the same study.
  return {"STUDY", parent, {}, {{Tag{0x0008, 0x0020}, "20240101"}, {Tag{0x0020, 0x000D}, "1.2.1"}}};
}
testdata::DirectoryRecord SeriesRecord(int parent) {
  return {
      "SERIES",
      parent,
      {},
      {{Tag{0x0008, 0x0060}, "CT"}, {Tag{0x0020, 0x000E}, "1.2.1.1"}, {Tag{0x0020, 0x0011}, "1"}}};
}
testdata::DirectoryRecord ImageRecord(int parent, const std::string& file, int instance) {
  // The file ID is given as parts, here the folder DIR1 and the file name, in the way DICOM stores
  // it.
  return {"IMAGE", parent, {"DIR1", file}, {{Tag{0x0020, 0x0013}, std::to_string(instance)}}};
}

// Records in more are numbered on from 4, so a parent of 4 means the first of them. The alerts
// field is 0 or 1: several misplaced records in one directory still give one alert.
struct MisplacedCase {
  const char* name;
  // Records after a well-formed patient (0), study (1), series (2) and image IMG1 (3).
  std::vector<testdata::DirectoryRecord> more;
  const char* expected;
  int alerts;
};

void PrintTo(const MisplacedCase& c, std::ostream* os) { *os << c.name; }

class BuilderMisplacedRecordsTest : public ::testing::TestWithParam<MisplacedCase> {};

// A record is placed by what it is: a patient at the top, a study below a patient, a series
// below a study and an image below a series. One found anywhere else is left out, with what lies
// below it, and the user is told once; the rest of the directory loads.
TEST_P(BuilderMisplacedRecordsTest, RecordsBelowARecordThatCannotHoldThemAreLeftOut) {
  const MisplacedCase& c = GetParam();
  modeltest::TestSourceFactory factory;
  TempDir dir;
  for (int i = 1; i <= 3; ++i) {
    FileDesc d;
    d.name = "DIR1/IMG" + std::to_string(i);
    d.instance = i;
    ASSERT_EQ("", Write(dir.path(), d));
  }
  std::vector<testdata::DirectoryRecord> records = {PatientRecord(), StudyRecord(0),
                                                    SeriesRecord(1), ImageRecord(2, "IMG1", 1)};
  // Appending keeps the indexes 0 to 3 of the well-formed branch, on which the parent numbers in
  // the cases depend.
  records.insert(records.end(), c.more.begin(), c.more.end());
  ASSERT_EQ("", testdata::WriteDicomdir(dir.file("DICOMDIR"), records));
  std::vector<int32_t> alerts;
  SetAlertPresenter([&](const AlertContent& content) {
    alerts.push_back(content.number);
    return int16_t{0};
  });
  auto source = OpenDicomdir(dir.file("DICOMDIR"));
  ASSERT_NE(nullptr, source);
  dk_PatientListRoot root;
  EXPECT_EQ(media::noErr, root.LoadDicomdir(nullptr, source.get()));
  SetAlertPresenter(nullptr);
  EXPECT_EQ(c.expected, Layout(&root));
  // The round brackets ask for a count and a value: no alerts gives an empty vector, one gives a
  // single entry.
  EXPECT_EQ(std::vector<int32_t>(size_t(c.alerts), kAlertDicomdirRecordsLeftOut), alerts);
  dk_ImageSource::Discard(std::move(source));
}

// In PatientBelowSeries the added patient is record 4 under series 2, and study 5, series 6 and
// image 7 hang below it. Those three have fitting parents of their own, yet the whole branch goes
// with the patient. StudyBelowStudyAndSeriesBelowSeries has two separate misplaced records and
// still expects one alert.
INSTANTIATE_TEST_SUITE_P(
    Dicomdirs, BuilderMisplacedRecordsTest,
    ::testing::Values(
        MisplacedCase{
            "WellFormed", {ImageRecord(2, "IMG2", 2)}, "DOE JANE(P1){20240101{1:[IMG1,IMG2]}}", 0},
        MisplacedCase{"ImageBelowPatient",
                      {ImageRecord(0, "IMG2", 2)},
                      "DOE JANE(P1){20240101{1:[IMG1]}}",
                      1},
        MisplacedCase{
            "ImageBelowStudy", {ImageRecord(1, "IMG2", 2)}, "DOE JANE(P1){20240101{1:[IMG1]}}", 1},
        MisplacedCase{
            "ImageAtTheTop", {ImageRecord(-1, "IMG2", 2)}, "DOE JANE(P1){20240101{1:[IMG1]}}", 1},
        MisplacedCase{"SeriesWithItsImagesBelowPatient",
                      {SeriesRecord(0), ImageRecord(4, "IMG2", 2), ImageRecord(4, "IMG3", 3)},
                      "DOE JANE(P1){20240101{1:[IMG1]}}",
                      1},
        MisplacedCase{
            "PatientBelowSeries",
            {PatientRecord(2), StudyRecord(4), SeriesRecord(5), ImageRecord(6, "IMG2", 2)},
            "DOE JANE(P1){20240101{1:[IMG1]}}",
            1},
        MisplacedCase{"StudyBelowStudyAndSeriesBelowSeries",
                      {StudyRecord(1), SeriesRecord(2), ImageRecord(5, "IMG2", 2)},
                      "DOE JANE(P1){20240101{1:[IMG1]}}",
                      1},
        MisplacedCase{"StudyAtTheTopBesideTheWellFormedPatient",
                      {StudyRecord(-1), SeriesRecord(4), ImageRecord(5, "IMG2", 2)},
                      "DOE JANE(P1){20240101{1:[IMG1]}}",
                      1},
        // Records of other kinds are passed over as they always were, without a word.
        MisplacedCase{"OtherKindsPassedOverSilently",
                      {{"PRIVATE", 2, {"DIR1", "IMG2"}, {}}, {"SR DOCUMENT", 2, {}, {}}},
                      "DOE JANE(P1){20240101{1:[IMG1]}}",
                      0}),
    [](const auto& info) { return std::string(info.param.name); });

// Records that name a file an earlier record already named are dropped: 20,000 records of one
// file are one image, not a series of 20,000 frames. Names that differ only in case are the
// same file.
TEST(BuilderDicomdir, RecordsNamingAFileAlreadyTakenAreDropped) {
  modeltest::TestSourceFactory factory;
  TempDir dir;
  for (int i = 1; i <= 2; ++i) {
    FileDesc d;
    d.name = "DIR1/IMG" + std::to_string(i);
    d.instance = i;
    ASSERT_EQ("", Write(dir.path(), d));
  }
  std::vector<testdata::DirectoryRecord> records = {PatientRecord(), StudyRecord(0),
                                                    SeriesRecord(1)};
  // IMG1 is named first, then IMG2 20,000 times, then IMG1 again in lower case. Of these 20,002
  // image records two are to remain.
  records.push_back(ImageRecord(2, "IMG1", 1));
  for (int i = 0; i < 20000; ++i) records.push_back(ImageRecord(2, "IMG2", 2));
  records.push_back(ImageRecord(2, "img1", 1));
  ASSERT_EQ("", testdata::WriteDicomdir(dir.file("DICOMDIR"), records));
  std::vector<int32_t> alerts;
  SetAlertPresenter([&](const AlertContent& content) {
    alerts.push_back(content.number);
    return int16_t{0};
  });
  auto source = OpenDicomdir(dir.file("DICOMDIR"));
  ASSERT_NE(nullptr, source);
  dk_PatientListRoot root;
  EXPECT_EQ(media::noErr, root.LoadDicomdir(nullptr, source.get()));
  SetAlertPresenter(nullptr);
  EXPECT_EQ("DOE JANE(P1){20240101{1:[IMG1,IMG2]}}", Layout(&root));
  ASSERT_NE(nullptr, GetFirstSequence(&root));
  EXPECT_EQ(2, GetFirstSequence(&root)->GetFrameCount());
  // One alert stands for the 20,000 dropped records together.
  EXPECT_EQ(std::vector<int32_t>{kAlertDicomdirRecordsLeftOut}, alerts);
  dk_ImageSource::Discard(std::move(source));
}

TEST(BuilderOrder, SortAndDuplicateRemovalKeepWhatTheExchangeSortKept) {
  // The list's historical order: an exchange sort that swaps equal files, then every later
  // file removed that repeats an earlier one (same SOP Instance UID and Series Number under the
  // same patient, study and series). The fast sort must keep the same files in the same order.
  auto same = [](const FileInfoRecord& a, const FileInfoRecord& b) {
    return std::strcmp(a.sopInstanceUID, b.sopInstanceUID) == 0 &&
           std::strcmp(a.patientName, b.patientName) == 0 &&
           std::strcmp(a.patientID, b.patientID) == 0 &&
           std::strcmp(a.studyDate, b.studyDate) == 0 &&
           std::strcmp(a.studyInstanceUID, b.studyInstanceUID) == 0 &&
           std::strcmp(a.seriesInstanceUID, b.seriesInstanceUID) == 0 &&
           a.seriesNumber == b.seriesNumber;
  };
  // Takes the records by value because it reorders them, while the caller compares against its own
  // list afterwards.
  auto reference = [&](std::vector<std::pair<FileInfoRecord, int>> v) {
    // Swapping on >= 0 turns equal files around: A, B, C with equal keys end as C, B, A. Which of
    // two copies survives depends on this, so the sort under test has to reproduce it and not
    // merely keep equal files in their original order.
    for (size_t i = 0; i < v.size(); ++i)
      for (size_t j = i + 1; j < v.size(); ++j)
        if (CompareImageFileKeys(v[i].first, v[j].first) >= 0) std::swap(v[i], v[j]);
    std::vector<int> kept;
    for (size_t i = 0; i < v.size(); ++i) {
      bool duplicate = false;
      // Looks at each earlier place in the sorted list, not just the neighbour, since files with
      // other instance numbers may lie between two copies.
      for (size_t k = 0; k < i && !duplicate; ++k) duplicate = same(v[k].first, v[i].first);
      if (!duplicate) kept.push_back(v[i].second);
    }
    return kept;
  };
  // A small generator with a fixed seed gives the same rounds on each run, so the round number in
  // a failure message is enough to find the case again. Unsigned overflow is well defined in C++,
  // so the product may wrap.
  unsigned seed = 12345;
  auto next = [&](unsigned n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % n;
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::pair<FileInfoRecord, int>> records;
    dk_DicomBaseElem list;
    const int n = 1 + static_cast<int>(next(12));
    for (int i = 0; i < n; ++i) {
      FileInfoRecord r;
      // Several fields below are filled in some rounds only, and the comparison reads them in any
      // case, so the record is cleared first.
      ClearFileInfoRecord(r);
      // The value ranges are kept tiny, such as two names and three UIDs, so that up to twelve
      // files often tie or repeat one another.
      std::snprintf(r.patientName, sizeof r.patientName, "P%u", next(2));
      std::snprintf(r.studyDate, sizeof r.studyDate, "2020010%u", next(3));
      std::snprintf(r.sopInstanceUID, sizeof r.sopInstanceUID, "1.%u", next(3));
      r.seriesNumber = static_cast<int32_t>(next(2));
      r.instanceNumber = static_cast<int32_t>(next(3));
      // Every key of the order varies now and then, empty texts among them.
      if (next(4) == 0) std::snprintf(r.patientID, sizeof r.patientID, "ID%u", next(2));
      if (next(4) == 0)
        std::snprintf(r.studyInstanceUID, sizeof r.studyInstanceUID, "1.%u", next(2));
      if (next(4) == 0)
        std::snprintf(r.seriesInstanceUID, sizeof r.seriesInstanceUID, "2.%u", next(2));
      if (next(8) == 0) r.studyDate[0] = '\0';
      records.emplace_back(r, i);
      auto file = std::make_unique<dk_ImageFile>();
      file->CopyRecord(r);
      // Carries the original position through the sort as a letter, 'a' for 0 up to 'l' for 11,
      // and the loop below turns it back into a number.
      file->referencedPath = std::string(1, static_cast<char>('a' + i));
      dk_DicomBaseElem::AppendChild(&list, std::move(file));
    }
    // Sorting comes first because removal keeps the earliest of several copies in list order.
    dk_PatientListRoot::SortFiles(&list);
    dk_PatientListRoot::RemoveDuplicateFiles(&list);
    std::vector<int> kept;
    for (dk_DicomBaseElem* e = list.FirstChild(); e != nullptr; e = e->Next())
      kept.push_back(e->referencedPath[0] - 'a');
    // Compares positions and not contents, so an exchange of two files with equal keys would show
    // up too.
    ASSERT_EQ(reference(records), kept) << "round " << round;
  }
}

// Files that share a SOP Instance UID and Series Number: a copy of the file under the same
// patient, study and series is left out and reported; a file that would stand elsewhere (an
// anonymized copy beside its original, another study or series) is kept.
TEST(BuilderOrder, OnlyACopyInTheSamePlaceIsLeftOutAndItIsReported) {
  struct Case {
    const char* what;
    // Applied to a second record that starts as an exact copy of the first, so a case differs from
    // a true copy in one field at most.
    std::function<void(FileInfoRecord&)> change;
    bool bothKept;
  };
  const Case cases[] = {
      {"a copy", [](FileInfoRecord&) {}, false},
      {"another patient name", [](FileInfoRecord& r) { std::strcpy(r.patientName, "ANON"); }, true},
      {"another patient ID", [](FileInfoRecord& r) { std::strcpy(r.patientID, "X9"); }, true},
      {"another study date", [](FileInfoRecord& r) { std::strcpy(r.studyDate, "20200102"); }, true},
      {"another study", [](FileInfoRecord& r) { std::strcpy(r.studyInstanceUID, "1.9"); }, true},
      {"another series", [](FileInfoRecord& r) { std::strcpy(r.seriesInstanceUID, "2.9"); }, true},
      {"another series number", [](FileInfoRecord& r) { r.seriesNumber = 8; }, true},
      {"another instance number", [](FileInfoRecord& r) { r.instanceNumber = 8; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FileInfoRecord original;
    ClearFileInfoRecord(original);
    std::strcpy(original.patientName, "DOE^JANE");
    std::strcpy(original.patientID, "P1");
    std::strcpy(original.studyDate, "20200101");
    std::strcpy(original.studyInstanceUID, "1.1");
    std::strcpy(original.seriesInstanceUID, "2.1");
    std::strcpy(original.sopInstanceUID, "3.1");
    original.seriesNumber = 4;
    original.instanceNumber = 1;
    FileInfoRecord other = original;
    c.change(other);
    dk_DicomBaseElem list;
    for (const FileInfoRecord* r : {&original, &other}) {
      auto file = std::make_unique<dk_ImageFile>();
      file->CopyRecord(*r);
      dk_DicomBaseElem::AppendChild(&list, std::move(file));
    }
    dk_PatientListRoot::SortFiles(&list);
    // The optional second argument collects what is removed. For two files, those kept and those
    // reported must add up to two.
    std::vector<dk_DuplicateFile> dropped;
    dk_PatientListRoot::RemoveDuplicateFiles(&list, &dropped);
    EXPECT_EQ(list.ChildCount(), c.bothKept ? 2 : 1);
    EXPECT_EQ(dropped.size(), c.bothKept ? 0u : 1u);
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Folders made by others

namespace {

struct Listed {
  std::string sop;
  int32_t seriesNumber;
};

// A text value as DCMTK holds it; an element stored as UN gives its raw bytes.
std::string DcmtkText(DcmDataset* ds, const DcmTagKey& key) {
  // A missing element gives an empty text. Trailing spaces and zero bytes are cut because DICOM
  // pads values to an even length, and the UIDs have to compare equal to those in the list.
  DcmElement* e = nullptr;
  if (ds->findAndGetElement(key, e).bad() || e == nullptr) return "";
  std::string text;
  // An element of unknown representation cannot be read as a string, so its bytes are taken with
  // their length; they need not end in a zero byte.
  if (e->ident() == EVR_UN) {
    Uint8* bytes = nullptr;
    if (e->getUint8Array(bytes).good() && bytes != nullptr)
      text.assign(reinterpret_cast<const char*>(bytes), e->getLength());
  } else {
    OFString value;
    if (e->getOFString(value, 0).good()) text = value.c_str();
  }
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  return text;
}

// What DCMTK says of a file: an image object (pixel data of some rows and columns, not a report
// or presentation state) with its SOP Instance UID and Series Number.
bool DcmtkImage(const std::string& path, Listed& out) {
  DcmFileFormat file;
  if (file.loadFile(path.c_str()).bad()) return false;
  DcmDataset* ds = file.getDataset();
  const std::string modality = DcmtkText(ds, DCM_Modality);
  // Both stay 0 when the element is missing, and the test below then says that the file is no
  // image.
  Uint16 rows = 0, columns = 0;
  ds->findAndGetUint16(DCM_Rows, rows);
  ds->findAndGetUint16(DCM_Columns, columns);
  if (!ds->tagExists(DCM_PixelData) || rows == 0 || columns == 0 || modality == "SR" ||
      modality == "PR" || modality == "KO")
    return false;
  // atoi turns an empty text into 0, so a file without a Series Number gets the key 0.
  out = {DcmtkText(ds, DCM_SOPInstanceUID), std::atoi(DcmtkText(ds, DCM_SeriesNumber).c_str())};
  return true;
}

// The element tree's image sources: the parser-backed stand-in, or the program's own.
enum class Sources { kStandIn, kReal };

struct RealSourceFactory {
  RealSourceFactory() {
    EXPECT_EQ(media::InitializeMediaLayer(), media::noErr);
    // A function static, so the components are registered once per process however often this
    // factory is made; later instances check the remembered result.
    static const bool registered = dicom::RegisterDicomComponents() == media::noErr;
    EXPECT_TRUE(registered);
    InstallImageSourceFactory();
  }
  // Takes the factory back out, so the program's own sources do not stay in place for the tests
  // that follow.
  ~RealSourceFactory() { SetImageSourceFactory(nullptr); }
};

// Loads the folder and compares the list with what DCMTK finds in the same files. A failing ASSERT
// leaves this function but not the loop in the calling test, so the other kind of sources still
// gets its run.
void CheckFolder(const std::string& folder, Sources sources) {
  SCOPED_TRACE(sources == Sources::kReal ? "real image sources" : "stand-in image sources");
  // DCMTK's warnings about these deliberately odd files are not this test's subject.
  OFLog::configure(OFLogger::FATAL_LOG_LEVEL);
  // Optionals let just one of the two factories come into being and still keep it to the end of
  // the function. Being declared before the root, they are destroyed after it.
  std::optional<modeltest::TestSourceFactory> standIn;
  std::optional<RealSourceFactory> real;
  if (sources == Sources::kReal)
    real.emplace();
  else
    standIn.emplace();
  dk_PatientListRoot root;
  ASSERT_EQ(media::noErr, root.LoadFileSet(nullptr, dk_FileSpec(folder, true), true));
  std::map<std::string, int> listedPaths;
  std::set<std::pair<std::string, int32_t>> listedKeys;
  for (dk_DicomBaseElem* p = root.FirstChild(); p != nullptr; p = p->Next()) {
    ASSERT_EQ(kLevelPatient, p->GetLevel());
    for (dk_DicomBaseElem* s = p->FirstChild(); s != nullptr; s = s->Next())
      for (dk_DicomBaseElem* r = s->FirstChild(); r != nullptr; r = r->Next())
        for (dk_DicomBaseElem* q = r->FirstChild(); q != nullptr; q = q->Next()) {
          EXPECT_GT(q->ChildCount(), 0);
          for (dk_DicomBaseElem* f = q->FirstChild(); f != nullptr; f = f->Next()) {
            auto* file = static_cast<dk_ImageFile*>(f);
            dk_FileSpec spec;
            ASSERT_EQ(media::noErr, file->GetImageSource()->GetFileSpec(spec));
            // Counts how often a path appears, where a set would hide a file that was listed
            // twice.
            ++listedPaths[spec.Path()];
            listedKeys.emplace(file->GetRecord()->sopInstanceUID, file->GetRecord()->seriesNumber);
          }
        }
  }
  for (const auto& [path, times] : listedPaths) EXPECT_EQ(1, times) << path;
  // Every image DCMTK reads is listed, or stands for the same object as a listed file.
  int images = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    // The comparison covers regular files that DCMTK reads as images. A DICOMDIR is passed over by
    // name, in keeping with the folder scan.
    Listed key;
    if (!entry.is_regular_file() || entry.path().filename() == "DICOMDIR" ||
        !DcmtkImage(entry.path().string(), key))
      continue;
    ++images;
    if (listedPaths.count(entry.path().string()) == 0) {
      // A path may be missing from the list when it is a copy, and then a listed file must carry
      // the same SOP Instance UID and Series Number.
      EXPECT_TRUE(listedKeys.count({key.sop, key.seriesNumber}) != 0)
          << entry.path() << " is missing from the list";
    }
  }
  // Without this a folder holding no readable image would pass without having compared anything.
  EXPECT_GT(images, 0);
  EXPECT_FALSE(listedPaths.empty());
}

TEST(BuilderOthers, PydicomTestFilesAreListedOnce) {
  SKIP_WITHOUT_PYDICOM();
  for (Sources sources : {Sources::kStandIn, Sources::kReal})
    CheckFolder(OSTREL_PYDICOM_DIR, sources);
}

TEST(BuilderOthers, OctaveDicomImagesAreListedOnce) {
  SKIP_WITHOUT_OCTAVE_DICOM();
  for (Sources sources : {Sources::kStandIn, Sources::kReal})
    CheckFolder(OSTREL_OCTAVE_DICOM_DIR, sources);
}

}  // namespace

namespace {

// A referenced file ID that could lead outside the DICOMDIR's folder names no file, even when
// a file is there. The IDs replace "DIR1\IMG1 " in place (same length: the record offsets
// stay valid).
TEST(BuilderDicomdir, FileIdsLeavingTheFolderAreSkipped) {
  modeltest::TestSourceFactory factory;
  // The first ID climbs to the parent folder, the second begins with an empty part and the third
  // has an empty part in the middle. Each comes to ten characters, the second by way of two
  // trailing spaces.
  for (const char* id : {"..\\OUTSIDE", "\\OUTSIDE  ", "DIR1\\\\IMG1"}) {
    TempDir outer;
    // The medium lies one level below the temporary folder, so "..\OUTSIDE" seen from it points at
    // an image that does exist. The record is thus skipped for its form and not for want of a
    // file.
    const std::string medium = outer.path() + "/medium";
    FileDesc d, outside;
    d.name = "DIR1/IMG1";
    outside.name = "OUTSIDE";
    ASSERT_EQ("", Write(medium, d));
    ASSERT_EQ("", Write(outer.path(), outside));
    ASSERT_EQ("", MakeDicomdir(medium));
    std::string bytes;
    {
      // Binary mode keeps the bytes as they are, and the block closes the file before it is
      // written again.
      std::ifstream in(medium + "/DICOMDIR", std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The ID has nine characters and is stored with a space to make the length even, hence the ten
    // that are replaced.
    const size_t at = bytes.find(std::string("DIR1\\IMG1 "));
    ASSERT_NE(std::string::npos, at);
    bytes.replace(at, 10, id);
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before OpenDicomdir reads it.
    std::ofstream(medium + "/DICOMDIR", std::ios::binary) << bytes;
    std::vector<int32_t> alerts;
    SetAlertPresenter([&](const AlertContent& content) {
      alerts.push_back(content.number);
      return int16_t{0};
    });
    auto source = OpenDicomdir(medium + "/DICOMDIR");
    ASSERT_NE(nullptr, source);
    dk_PatientListRoot root;
    // With its one image record skipped the directory has nothing to show, so the result is the
    // same as for a directory whose files are gone, with one alert and an empty tree.
    EXPECT_EQ(kNoImageInDicomDir, root.LoadDicomdir(nullptr, source.get())) << id;
    SetAlertPresenter(nullptr);
    EXPECT_EQ(0, root.ChildCount()) << id;
    EXPECT_EQ(std::vector<int32_t>{kAlertDicomdirRecordsLeftOut}, alerts) << id;
    dk_ImageSource::Discard(std::move(source));
  }
}

}  // namespace
