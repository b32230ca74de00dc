// Media built to lead the viewer elsewhere, opened through File > Open as the user answers the
// dialog: a DICOMDIR whose records reach through symbolic links out of its folder, a folder
// holding links to `/`, to a place outside it and back up its own tree, and a DICOMDIR that is
// a FIFO. The patient list shows only what lies in the folder the user chose, and whatever is
// left out is told.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_Open.h"
#include "app/zut_OpenDialog.h"
#include "components/DicomReader.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "media/Resources.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/dicomdir_fixtures.h"
#include "whole_first_read.h"
#include "windows/DOController.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_ProgramServices.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kStudy = "1.2.826.0.1.3680043.9.7433.96";
constexpr const char* kSeries = "1.2.826.0.1.3680043.9.7433.96.1";
constexpr const char* kInside = "INSIDE^PATIENT";
constexpr const char* kOutside = "OUTSIDE^SECRET";
constexpr const char* kInsideShown = "INSIDE PATIENT";  // as the list shows the name

// A slice of the one series both patients' files claim, so that an outside file would join
// the inside patient's series if it were read.
std::string WriteSlice(const std::string& path, const std::string& patient, int instance) {
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 16;
  spec.modality = "MR";
  spec.extra = {
      {{0x0010, 0x0010}, patient},
      {{0x0010, 0x0020}, patient == kInside ? "P1" : "P2"},
      {{0x0020, 0x000D}, kStudy},
      {{0x0020, 0x000E}, kSeries},
      {{0x0020, 0x0011}, "1"},
      {{0x0020, 0x0013}, std::to_string(instance)},
      {{0x0008, 0x0018},
       std::string(kSeries) + "." + patient.substr(0, 2) + "." + std::to_string(instance)}};
  return testdata::WriteDicom(path, spec);
}

class HostileMediaTest : public testing::Test {
 protected:
  windowtest::WholeFirstRead wholeFirstRead_;
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    DisposePrefs();
    gPrefs = new zut_Prefs("ostrel-test", "unused-prefs");
    gPrefs->SetDefaults();
    zut_AppServices::Reset();
    // The program's own test of a DICOM file, as the Open dialog and a DICOMDIR's open ask it.
    InstallProgramServices();
    zut_AppServices::Get().browserWindows = windows_;
    SetAlertPresenter([this](const AlertContent& content) {
      alerts_.push_back(content.number);
      messages_.push_back(content.message);
      return int16_t{0};
    });
    fs::create_directories(medium_);
    fs::create_directories(outside_ + "/SUB");
    ASSERT_EQ("", WriteSlice(outside_ + "/SECRET", kOutside, 7));
    ASSERT_EQ("", WriteSlice(outside_ + "/SUB/IMG9", kOutside, 9));
  }
  void TearDown() override {
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
  }
  // File > Open, the dialog answered with `path` (a folder by its Choose Folder button).
  void OpenThroughDialog(const std::string& path, bool folderChosen, bool recursive) {
    zut_AppServices::Get().runOpenDialog = [=](OpenDialogChoice& choice) {
      choice.path = path;
      choice.folderChosen = folderChosen;
      choice.ignoreDicomdir = false;
      choice.scanRecursively = recursive;
      return media::OSErr{media::noErr};
    };
    OpenDocument(nullptr, kOpenAsFile);
  }
  // The patients of the front window's list by name, each with its image files' paths.
  std::vector<std::pair<std::string, std::vector<std::string>>> Patients() const {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    if (zut_BrowserWin::OpenWindows().empty()) return out;
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    for (dk_DicomBaseElem* p = win->GetController().GetPatientRoot()->FirstChild(); p != nullptr;
         p = p->Next()) {
      std::vector<std::string> files;
      std::vector<dk_DicomBaseElem*> pending{p};
      while (!pending.empty()) {
        dk_DicomBaseElem* e = pending.back();
        pending.pop_back();
        if (auto* file = dynamic_cast<dk_ImageFile*>(e)) {
          dk_FileSpec spec;
          dk_ImageSource* source = file->GetImageSource();
          if (source != nullptr && source->GetFileSpec(spec) == media::noErr)
            files.push_back(fs::path(spec.Path()).lexically_relative(root_.path()).string());
        }
        for (dk_DicomBaseElem* c = e->FirstChild(); c != nullptr; c = c->Next())
          pending.push_back(c);
      }
      std::sort(files.begin(), files.end());
      out.emplace_back(static_cast<dk_Patient*>(p)->patientName, files);
    }
    return out;
  }
  static void Link(const std::string& target, const std::string& link) {
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
  }

  testdata::TempDir root_;
  std::string medium_ = root_.file("medium");
  std::string outside_ = root_.file("outside");
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
  std::vector<int32_t> alerts_;
  std::vector<std::string> messages_;
};

using testdata::DirectoryRecord;

DirectoryRecord Image(int parent, std::vector<std::string> id, int instance) {
  return DirectoryRecord{
      "IMAGE", parent, std::move(id), {{{0x0020, 0x0013}, std::to_string(instance)}}};
}

std::vector<DirectoryRecord> PatientStudySeries() {
  return {{"PATIENT", -1, {}, {{{0x0010, 0x0010}, kInside}, {{0x0010, 0x0020}, "P1"}}},
          {"STUDY", 0, {}, {{{0x0020, 0x000D}, kStudy}}},
          {"SERIES", 1, {}, {{{0x0008, 0x0060}, "MR"}, {{0x0020, 0x000E}, kSeries}}}};
}

// A DICOMDIR's records name files through a link to a folder outside the medium, a link to an
// outside file, a link that climbs out and a ".." component; one names a file through a link
// that stays inside. The list holds the medium's own files, once each and under the medium's
// patient, and the user is told once that records were left out.
TEST_F(HostileMediaTest, ADicomdirShowsOnlyFilesInsideItsFolderAndTellsWhatItLeftOut) {
  fs::create_directories(medium_ + "/DIR1");
  fs::create_directories(medium_ + "/DIR3");
  ASSERT_EQ("", WriteSlice(medium_ + "/DIR1/IMG1", kInside, 1));
  ASSERT_EQ("", WriteSlice(medium_ + "/DIR1/IMG2", kInside, 2));
  ASSERT_EQ("", WriteSlice(medium_ + "/DIR3/IMG4", kInside, 4));
  Link(outside_, medium_ + "/LINKDIR");                // out, by an absolute link
  Link(outside_ + "/SECRET", medium_ + "/DIR1/IMG3");  // an outside file in an inside folder
  Link("../../outside/SUB", medium_ + "/DIR1/UP");
  Link("DIR3", medium_ + "/LINKIN");  // stays inside
  std::vector<DirectoryRecord> records = PatientStudySeries();
  records.push_back(Image(2, {"DIR1", "IMG1"}, 1));
  records.push_back(Image(2, {"DIR1", "IMG2"}, 2));
  records.push_back(Image(2, {"LINKDIR", "SECRET"}, 3));
  records.push_back(Image(2, {"DIR1", "IMG3"}, 5));
  records.push_back(Image(2, {"DIR1", "UP", "IMG9"}, 6));
  records.push_back(Image(2, {"..", "outside", "SECRET"}, 8));
  records.push_back(Image(2, {"LINKIN", "IMG4"}, 4));
  ASSERT_EQ("", testdata::WriteDicomdir(medium_ + "/DICOMDIR", records));

  OpenThroughDialog(medium_ + "/DICOMDIR", false, false);
  const std::string name = "medium";
  using Files = std::vector<std::string>;
  EXPECT_EQ(
      Patients(),
      (std::vector<std::pair<std::string, Files>>{
          {kInsideShown, {name + "/DIR1/IMG1", name + "/DIR1/IMG2", name + "/LINKIN/IMG4"}}}));
  EXPECT_EQ(alerts_, std::vector<int32_t>{kAlertDicomdirRecordsLeftOut});
  EXPECT_EQ(messages_,
            std::vector<std::string>{"Records of the DICOMDIR were left out of the patient list."});
  ASSERT_EQ(windows_->Count(), 1u);
  dk_SequenceBase* sequence =
      zut_BrowserWin::OpenWindows().front()->GetController().GetCurrentSequence();
  ASSERT_NE(sequence, nullptr);
  EXPECT_EQ(sequence->GetFrameCount(), 3);
}

// Every record of the DICOMDIR leads out of its folder or names a file that is not there:
// nothing of the outside is shown, and the user learns why the list is empty.
TEST_F(HostileMediaTest, ADicomdirWhoseRecordsNameNoFileItCanShowSaysWhy) {
  Link(outside_, medium_ + "/LINKDIR");
  std::vector<DirectoryRecord> records = PatientStudySeries();
  records.push_back(Image(2, {"LINKDIR", "SECRET"}, 1));
  records.push_back(Image(2, {"LINKDIR", "SUB", "IMG9"}, 2));
  records.push_back(Image(2, {"DIR1", "GONE"}, 3));
  ASSERT_EQ("", testdata::WriteDicomdir(medium_ + "/DICOMDIR", records));
  OpenThroughDialog(medium_ + "/DICOMDIR", false, false);
  EXPECT_TRUE(Patients().empty());
  EXPECT_EQ(alerts_, std::vector<int32_t>{kAlertDicomdirRecordsLeftOut});
}

// A folder scanned with its subfolders holds links to `/`, to a folder and a file outside it,
// to itself, back up its tree, to one of its own folders, and a FIFO, a socket and a link to
// /dev/zero among its files: the scan ends, lists the folder's own files once each, and opens
// nothing else.
TEST_F(HostileMediaTest, ARecursiveScanStaysInTheChosenFolder) {
  fs::create_directories(medium_ + "/a/b");
  ASSERT_EQ("", WriteSlice(medium_ + "/a/IMG1", kInside, 1));
  ASSERT_EQ("", WriteSlice(medium_ + "/a/b/IMG2", kInside, 2));
  Link("/", medium_ + "/root");
  Link(outside_, medium_ + "/out");
  Link(outside_ + "/SECRET", medium_ + "/a/secret");
  Link("..", medium_ + "/a/b/up");
  Link(medium_, medium_ + "/self");
  Link("a/b", medium_ + "/inb");  // inside: its files are listed once
  Link("/proc/self/environ", medium_ + "/environ");
  Link("/dev/zero", medium_ + "/zero");
  ASSERT_EQ(mkfifo((medium_ + "/a/fifo").c_str(), 0600), 0);
  OpenThroughDialog(medium_, true, true);
  const auto patients = Patients();
  ASSERT_EQ(patients.size(), 1u);
  EXPECT_EQ(patients[0].first, kInsideShown);
  // Each file once, whether found in its folder or through the inside link.
  std::vector<std::string> files;
  for (const std::string& path : patients[0].second)
    files.push_back(
        fs::canonical(root_.file(path)).lexically_relative(fs::canonical(root_.path())));
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"medium/a/IMG1", "medium/a/b/IMG2"}));
  EXPECT_TRUE(alerts_.empty());
}

// A folder opened alone may be a set of links to files kept elsewhere: those are what the user
// opened and are listed; a link to a folder, a device or the kernel's files is not read.
TEST_F(HostileMediaTest, AFolderOpenedAloneListsTheFilesItsLinksName) {
  ASSERT_EQ("", WriteSlice(medium_ + "/IMG1", kInside, 1));
  Link(outside_ + "/SECRET", medium_ + "/kept-elsewhere");
  Link("/", medium_ + "/root");
  Link("/proc/self/environ", medium_ + "/environ");
  Link("/dev/zero", medium_ + "/zero");
  OpenThroughDialog(medium_, true, false);
  std::vector<std::string> names;
  for (const auto& patient : Patients()) names.push_back(patient.first);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{kInsideShown, "OUTSIDE SECRET"}));
  EXPECT_TRUE(alerts_.empty());
}

// A DICOMDIR that is a FIFO, chosen in the dialog, is told as a file that cannot be opened;
// its folder chosen is a folder without images. No window opens.
TEST_F(HostileMediaTest, ADicomdirThatIsAFifoIsToldAndOpensNoWindow) {
  ASSERT_EQ(mkfifo((medium_ + "/DICOMDIR").c_str(), 0600), 0);
  struct {
    bool folderChosen;
    int32_t alert;
    const char* message;
  } cases[] = {
      {false, kAlertFileNotOpened, "File 'DICOMDIR' cannot be opened."},
      {true, kAlertFolderHasNoImages,
       "Folder 'medium' does not contain any image files and cannot be opened."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folderChosen);
    alerts_.clear();
    messages_.clear();
    OpenThroughDialog(c.folderChosen ? medium_ : medium_ + "/DICOMDIR", c.folderChosen, false);
    EXPECT_EQ(windows_->Count(), 0u);
    EXPECT_EQ(alerts_, std::vector<int32_t>{c.alert});
    EXPECT_EQ(messages_, std::vector<std::string>{c.message});
  }
}

}  // namespace

namespace {

// A DICOMDIR of more records than the program reads for one data set (its budget made 1 MB here,
// which 20,000 image records pass, as a million pass the real one), opened as the user opens a
// medium: the alert says that it was refused and names the limit, rather than that the folder
// holds no image files, and no window opens.
TEST_F(HostileMediaTest, ADicomdirOfTooManyRecordsIsRefusedNamingTheLimit) {
  fs::create_directories(medium_ + "/DIR1");
  ASSERT_EQ("", WriteSlice(medium_ + "/DIR1/IMG1", kInside, 1));
  std::vector<DirectoryRecord> records = PatientStudySeries();
  for (int i = 1; i <= 20000; ++i) records.push_back(Image(2, {"DIR1", "IMG1"}, i));
  ASSERT_EQ("", testdata::WriteDicomdir(medium_ + "/DICOMDIR", records));
  dicom::SetDataSetRecordBudgetForTesting(uint64_t{1} << 20);
  for (const bool folderChosen : {false, true}) {
    SCOPED_TRACE(folderChosen ? "its folder" : "the DICOMDIR");
    alerts_.clear();
    messages_.clear();
    OpenThroughDialog(folderChosen ? medium_ : medium_ + "/DICOMDIR", folderChosen, false);
    EXPECT_EQ(alerts_, std::vector<int32_t>{kDataSetTooLargeErr});
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_NE(messages_[0].find("more than 1 MB of memory"), std::string::npos) << messages_[0];
    EXPECT_EQ(windows_->Count(), 0u);
    zut_BrowserWindowList::DeleteAll();
  }
  dicom::SetDataSetRecordBudgetForTesting(0);
}

}  // namespace
