// The anonymize command driven through a browser window: its dialog, the output question, the
// folders of each level, names made safe, refusals of the source as output, a stop and a full
// disk.

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_Open.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomElem.h"
#include "export/zut_Anonymize.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Commander.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_StaticText.h"
#include "net/zut_FileCommandServices.h"
#include "net_test_support.h"
#include "tables/zut_ProgressDlog.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/platform/kit/kit_test_support.h"
#include "tests/support/comma_locale.h"
#include "tests/support/file_limits.h"
#include "tests/support/padded_deflate.h"
#include "tests/windows/whole_first_read.h"
#include "windows/DOController.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class StatusRecorder : public CP_CommandStatus {
 public:
  void EnableCommand(CommandT) override { enabled = true; }
  void DisableCommand(CommandT) override { enabled = false; }
  void SetCommandCheck(CommandT, bool) override {}
  void SetCommandText(CommandT, const std::string&) override {}
  bool enabled = false;
};

// Presses Stop at the n-th step of the walk.
class StoppingDlog : public zut_SingleProgressDlog {
 public:
  explicit StoppingDlog(int stopAt) : stopAt_(stopAt) {
    SetProgressTickSource([this] { return now_; });
  }
  ~StoppingDlog() override { SetProgressTickSource(nullptr); }
  bool Update(const char* text, const char* text2, int32_t value, int32_t value2) override {
    now_ += 1000;  // every step polls
    if (++steps_ == stopAt_) GetStopButton()->Click();
    return zut_SingleProgressDlog::Update(text, text2, value, value2);
  }

 private:
  int stopAt_;
  int steps_ = 0;
  uint32_t now_ = 1000;
};

class AnonymizeCommand : public nettest::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    ASSERT_TRUE(doctest::SetUpComponents());
    fs::create_directories(dir_.file("images"));
    fs::create_directories(dir_.file("out"));
    services_.runAnonymize = RunAnonymize;
    SetExportServices(&services_);
    SetAnonymizeOutputChooser([this](const std::string&, const std::string& suggested,
                                     int16_t level, const std::string& description,
                                     dk_FileSpec* chosen) {
      suggested_ = suggested;
      chosenLevel_ = level;
      description_ = description;
      *chosen = dk_FileSpec(output_, level != 2);
      return media::noErr;
    });
    output_ = dir_.file("out");
  }
  void TearDown() override {
    SetAnonymizeDialogHook({});
    SetAnonymizeOutputChooser({});
    zut_BrowserWindowList::DeleteAll();
    zut_AppServices::Reset();
    SetExportServices(nullptr);
    NetTest::TearDown();
  }
  void Write(const std::string& name, const std::string& modality, const std::string& patient,
             const std::string& series, int instance) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 8;
    spec.modality = modality;
    spec.extra = {{{0x0010, 0x0010}, patient},
                  {{0x0010, 0x0020}, patient + "-ID"},
                  {{0x0010, 0x0030}, "19620315"},
                  {{0x0008, 0x0080}, "GENERAL HOSPITAL"},
                  {{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.48." + patient.substr(0, 1) + "1"},
                  {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.48.7." + series},
                  {{0x0020, 0x0011}, series},
                  {{0x0020, 0x0013}, std::to_string(instance)},
                  {{0x0020, 0x0032}, "0\\0\\" + std::to_string(instance)},
                  {{0x0020, 0x0037}, "1\\0\\0\\0\\1\\0"}};
    ASSERT_EQ(testdata::WriteDicom(dir_.file("images") + "/" + name, spec), "");
  }
  zut_BrowserWin* OpenImages() {
    auto windows = std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
    zut_AppServices::Get().browserWindows = windows;
    const dk_FileSpec folder(dir_.file("images"), true);
    OpenDocument(&folder, kOpenFolder);
    EXPECT_EQ(windows->Count(), 1u);
    return windows->Count() == 1 ? zut_BrowserWin::OpenWindows().front() : nullptr;
  }
  // Operates the dialog once it runs: records the level it opened on and the enabled buttons,
  // chooses the button of `level` (2..8) and presses Anonymize, or Cancel when `level` is 0.
  void Operate(int16_t level) {
    SetAnonymizeDialogHook([this, level](CP_Dialog& d) {
      QTimer::singleShot(0, [this, &d, level] {
        std::vector<CP_RadioButton*> radios;
        std::function<void(CP_Pane*)> find = [&](CP_Pane* p) {
          for (const auto& sub : p->GetSubPanes()) {
            if (auto* r = dynamic_cast<CP_RadioButton*>(sub.get())) radios.push_back(r);
            find(sub.get());
          }
        };
        find(d.GetRootPane());
        ASSERT_EQ(radios.size(), 7u);
        enabled_.clear();
        for (size_t i = 0; i < radios.size(); ++i) {
          if (radios[i]->GetValue() == CP_CheckBox::kOn) shownLevel_ = static_cast<int16_t>(i + 2);
          enabled_.push_back(radios[i]->IsEnabled());
        }
        dialogTitle_ = d.GetTitle();
        if (level == 0) {
          QTimer::singleShot(0, [&d] { d.GetCancelButton()->Click(); });
          return;
        }
        radios[static_cast<size_t>(level - 2)]->ClickSelf();
        CP_PushButton* ok = d.GetDefaultButton();
        QTimer::singleShot(0, [ok] { ok->Click(); });
      });
    });
  }
  // Every file below the output folder, relative, sorted.
  std::vector<std::string> Written() {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.file("out")))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir_.file("out")).string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Every file is in the list before a test looks at it, however busy the machine.
  windowtest::WholeFirstRead wholeRead_;
  zut_FileCommandServices services_;
  std::string output_;
  std::string suggested_, description_, dialogTitle_;
  int16_t chosenLevel_ = 0, shownLevel_ = 0;
  std::vector<bool> enabled_;
};

TEST_F(AnonymizeCommand, OneFileFromTheMenuIsCopiedWithoutItsIdentifyingValues) {
  Write("ct1.dcm", "CT", "DOE^JANE", "1", 1);
  zut_BrowserWin* window = OpenImages();
  ASSERT_NE(nullptr, window);
  const std::string source = ReadAll(dir_.file("images/ct1.dcm"));
  output_ = dir_.file("out/copy.dcm");
  Operate(2);
  StatusRecorder status;
  EXPECT_TRUE(window->FindCommandStatus(cmd::Anonymize, status));
  EXPECT_TRUE(status.enabled);
  EXPECT_EQ(window->ObeyCommand(cmd::Anonymize), 0);
  EXPECT_EQ(dialogTitle_, "Anonymize Settings");
  EXPECT_EQ(shownLevel_, 3);  // the patient list offers the sequence first
  EXPECT_EQ(enabled_, (std::vector<bool>{true, true, true, true, true, true, false}));
  EXPECT_EQ(chosenLevel_, 2);
  // The source's file name may hold the patient's: the suggestion holds nothing of it.
  EXPECT_EQ(suggested_, "anonymized.dcm");
  EXPECT_EQ(description_.rfind("File ", 0), 0u) << description_;
  EXPECT_TRUE(alerts_.empty());
  const std::string copy = ReadAll(output_);
  ASSERT_GT(copy.size(), source.size());  // the de-identification mark
  for (const char* gone : {"DOE^JANE", "19620315", "GENERAL HOSPITAL"})
    EXPECT_EQ(copy.find(gone), std::string::npos) << gone;
  EXPECT_EQ(ReadAll(dir_.file("images/ct1.dcm")), source);
}

TEST_F(AnonymizeCommand, MarkedSequencesGoIntoTheirOwnFolderAndTheDialogOpensOnThem) {
  for (int i = 1; i <= 2; ++i) Write("ct" + std::to_string(i) + ".dcm", "CT", "DOE^JANE", "1", i);
  Write("mr1.dcm", "MR", "DOE^JANE", "2", 1);
  zut_BrowserWin* window = OpenImages();
  ASSERT_NE(nullptr, window);
  dk_PatientListRoot* root = window->GetController().GetPatientRoot();
  ASSERT_NE(root, nullptr);
  // Only the CT sequence is marked.
  dk_DicomBaseElem* ct = window->GetController().GetCurrentSequence();
  ASSERT_NE(ct, nullptr);
  if (ct->ChildCount() != 2) {
    for (dk_DicomBaseElem* p = root->FirstChild(); p; p = p->Next())
      for (dk_DicomBaseElem* st = p->FirstChild(); st; st = st->Next())
        for (dk_DicomBaseElem* se = st->FirstChild(); se; se = se->Next())
          for (dk_DicomBaseElem* sq = se->FirstChild(); sq; sq = sq->Next())
            if (sq->ChildCount() == 2) ct = sq;
  }
  ASSERT_EQ(ct->ChildCount(), 2);
  ct->SetMark(true);
  Operate(8);
  EXPECT_EQ(window->ObeyCommand(cmd::Anonymize), 0);
  EXPECT_EQ(shownLevel_, 8);
  EXPECT_EQ(enabled_, std::vector<bool>(7, true));
  EXPECT_EQ(chosenLevel_, 8);
  EXPECT_EQ(description_, "1 marked sequence");
  EXPECT_TRUE(alerts_.empty());
  const std::vector<std::string> files = Written();
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& f : files) {
    EXPECT_EQ(f.rfind("Marked Sequences/", 0), 0u) << f;
    EXPECT_EQ(std::count(f.begin(), f.end(), '/'), 2) << f;  // marked / series / file
  }
}

// A French desktop: a folder typed into the folder chooser that is not there yet is made and
// takes the copies; one that cannot be made (a file stands where a folder of its path would) is
// named in words, nothing is written, and no error number reaches the user.
TEST_F(AnonymizeCommand, AFolderTypedIntoTheChooserIsMadeOrNamedWhenItCannotBe) {
  testdata::CommaLocale comma;
  ASSERT_TRUE(comma.ok()) << comma.problem();
  const int16_t language = gInterfaceLanguage;
  gInterfaceLanguage = 1;
  for (int i = 1; i <= 3; ++i)
    Write("ct" + std::to_string(i) + ".dcm", "CT", "LEFÈVRE^ANNE", "1", i);
  zut_BrowserWin* window = OpenImages();
  ASSERT_NE(nullptr, window);
  SetAnonymizeOutputChooser({});  // the folder chooser itself
  std::ofstream(dir_.file("out/plain file")) << "not a folder";
  struct Case {
    std::string typed;
    bool made;
  } cases[] = {
      {dir_.file("out/nouveau dossier/copies"), true},
      {dir_.file("out/plain file/copies"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    alerts_.clear();
    alertMessages_.clear();
    bool chooserShown = false;
    auto timer = std::make_shared<QTimer>();
    timer->setInterval(10);
    QObject::connect(timer.get(), &QTimer::timeout, [timer, &c, &chooserShown] {
      for (QWidget* w : QApplication::allWidgets()) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (dialog == nullptr || !dialog->isVisible()) continue;
        timer->stop();
        chooserShown = true;
        auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(box, nullptr);
        box->setFocus();
        kit_test::DeliverText(box, QString::fromStdString(c.typed));
        kit_test::DeliverKey(box, Qt::Key_Return);
        return;
      }
    });
    timer->start();
    Operate(4);
    EXPECT_EQ(window->ObeyCommand(cmd::Anonymize), 0);
    EXPECT_TRUE(chooserShown);
    for (const std::string& m : alertMessages_) EXPECT_EQ(m.find("(-"), std::string::npos) << m;
    if (c.made) {
      EXPECT_TRUE(alerts_.empty()) << (alertMessages_.empty() ? "" : alertMessages_[0]);
      EXPECT_TRUE(fs::is_directory(c.typed));
      std::vector<std::string> copies;
      for (const auto& e : fs::recursive_directory_iterator(c.typed))
        if (e.is_regular_file()) copies.push_back(e.path().string());
      EXPECT_EQ(copies.size(), 3u);
    } else {
      ASSERT_EQ(alerts_, std::vector<int32_t>{kFolderNotWritableErr});
      EXPECT_EQ(alertMessages_[0],
                "Impossible d’écrire dans le dossier «\u00A0" + c.typed + "\u00A0».");
      EXPECT_FALSE(fs::exists(c.typed));
    }
  }
  // Only the folder typed first holds anything.
  for (const std::string& f : Written())
    EXPECT_TRUE(f == "plain file" || f.rfind("nouveau dossier/copies/", 0) == 0) << f;
  gInterfaceLanguage = language;
}

TEST_F(AnonymizeCommand, CancelWritesNothing) {
  Write("ct1.dcm", "CT", "DOE^JANE", "1", 1);
  zut_BrowserWin* window = OpenImages();
  ASSERT_NE(nullptr, window);
  Operate(0);
  EXPECT_EQ(window->ObeyCommand(cmd::Anonymize), 0);
  EXPECT_EQ(chosenLevel_, 0);
  EXPECT_TRUE(Written().empty());
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(AnonymizeCommand, ACtSeriesGoesIntoTheSeriesFolderAndUltrasoundGetsAFolderPerSequence) {
  for (int i = 1; i <= 3; ++i) Write("ct" + std::to_string(i) + ".dcm", "CT", "DOE^JANE", "1", i);
  zut_BrowserWin* window = OpenImages();
  ASSERT_NE(nullptr, window);
  Operate(4);
  EXPECT_EQ(window->ObeyCommand(cmd::Anonymize), 0);
  EXPECT_EQ(chosenLevel_, 4);
  EXPECT_NE(description_.find("containing 3 files"), std::string::npos) << description_;
  std::vector<std::string> files = Written();
  ASSERT_EQ(files.size(), 3u);
  for (const std::string& f : files) EXPECT_EQ(f.find('/'), std::string::npos) << f;
  EXPECT_TRUE(alerts_.empty());

  zut_BrowserWindowList::DeleteAll();
  fs::remove_all(dir_.file("images"));
  fs::remove_all(dir_.file("out"));
  fs::create_directories(dir_.file("images"));
  fs::create_directories(dir_.file("out"));
  for (int i = 1; i <= 2; ++i) Write("us" + std::to_string(i) + ".dcm", "US", "ROE^RAY", "2", i);
  window = OpenImages();
  ASSERT_NE(nullptr, window);
  Operate(4);
  EXPECT_EQ(window->ObeyCommand(cmd::Anonymize), 0);
  files = Written();
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& f : files) EXPECT_EQ(std::count(f.begin(), f.end(), '/'), 1) << f;
  EXPECT_NE(files[0].substr(0, files[0].find('/')), files[1].substr(0, files[1].find('/')));
}

TEST_F(AnonymizeCommand, PatientNamesNeverMakeAFolderOutsideTheChosenOne) {
  Write("a.dcm", "CT", "../x", "1", 1);
  Write("b.dcm", "CT", ".", "2", 1);
  Write("c.dcm", "CT", "..", "3", 1);
  zut_BrowserWin* window = OpenImages();
  ASSERT_NE(nullptr, window);
  Operate(7);
  EXPECT_EQ(window->ObeyCommand(cmd::Anonymize), 0);
  EXPECT_EQ(chosenLevel_, 7);
  const std::vector<std::string> files = Written();
  EXPECT_EQ(files.size(), 3u);
  for (const std::string& f : files) {
    for (const auto& part : fs::path(f)) {
      EXPECT_NE(part.string(), "..") << f;
      EXPECT_NE(part.string(), ".") << f;
      EXPECT_NE(part.string().front(), '.') << f;
    }
  }
  // Nothing beside the chosen folder.
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(dir_.path())) beside.push_back(e.path().filename());
  std::sort(beside.begin(), beside.end());
  EXPECT_EQ(std::count(beside.begin(), beside.end(), "x"), 0);
}

TEST_F(AnonymizeCommand, TheSourceOrAFolderOfTheSourcesIsRefusedAndTheSourceSurvives) {
  Write("ct1.dcm", "CT", "DOE^JANE", "1", 1);
  Write("ct2.dcm", "CT", "DOE^JANE", "1", 2);
  zut_BrowserWin* window = OpenImages();
  ASSERT_NE(nullptr, window);
  const std::string source = ReadAll(dir_.file("images/ct1.dcm"));
  output_ = dir_.file("images/ct1.dcm");
  Operate(2);
  EXPECT_EQ(window->ObeyCommand(cmd::Anonymize), 0);
  EXPECT_EQ(alerts_, std::vector<int32_t>{kAnonymizeIntoSourceErr});
  EXPECT_EQ(ReadAll(dir_.file("images/ct1.dcm")), source);

  alerts_.clear();
  fs::create_directories(dir_.file("images/sub"));
  for (const std::string& folder : {dir_.file("images"), dir_.file("images/sub")}) {
    output_ = folder;
    Operate(4);
    EXPECT_EQ(window->ObeyCommand(cmd::Anonymize), 0);
    EXPECT_EQ(alerts_, std::vector<int32_t>{kAnonymizeIntoSourceErr}) << folder;
    alerts_.clear();
  }
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir_.file("images")))
    names.push_back(fs::relative(e.path(), dir_.file("images")).string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"ct1.dcm", "ct2.dcm", "sub"}));
  EXPECT_EQ(ReadAll(dir_.file("images/ct1.dcm")), source);
}

TEST_F(AnonymizeCommand, AStopEndsTheWalkWithoutAlertOrPartialFile) {
  for (int i = 1; i <= 6; ++i) Write("ct" + std::to_string(i) + ".dcm", "CT", "DOE^JANE", "1", i);
  zut_BrowserWin* window = OpenImages();
  ASSERT_NE(nullptr, window);
  auto* dialog = new StoppingDlog(3);
  dialog->Open("Anonymizing", 1, 1, 8, 0, 0, 0);
  gProgressDlog = dialog;
  Operate(3);
  EXPECT_EQ(window->ObeyCommand(cmd::Anonymize), 0);
  EXPECT_TRUE(dialog->IsStopped());
  DeleteProgressDlog(gProgressDlog);
  gProgressDlog = nullptr;
  EXPECT_TRUE(alerts_.empty());
  const std::vector<std::string> files = Written();
  EXPECT_GT(files.size(), 0u);
  EXPECT_LT(files.size(), 6u);
  // Every copy is whole: the source's size and the same mark.
  std::set<uintmax_t> sizes;
  for (const auto& e : fs::directory_iterator(dir_.file("out"))) {
    EXPECT_NE(e.path().filename().string().front(), '.') << e.path();
    sizes.insert(fs::file_size(e.path()));
  }
  EXPECT_EQ(sizes.size(), 1u);
  EXPECT_GT(*sizes.begin(), fs::file_size(dir_.file("images/ct1.dcm")));
}

TEST_F(AnonymizeCommand, AFullDiskLeavesNoPartialFileAndSaysSo) {
  Write("ct1.dcm", "CT", "DOE^JANE", "1", 1);
  zut_BrowserWin* window = OpenImages();
  ASSERT_NE(nullptr, window);
  output_ = dir_.file("out/copy.dcm");
  Operate(2);
  {
    testdata::FileSizeLimit limit(64);
    EXPECT_EQ(window->ObeyCommand(cmd::Anonymize), 0);
  }
  EXPECT_EQ(alerts_, std::vector<int32_t>{media::dskFulErr});
  EXPECT_TRUE(testdata::FolderEntries(dir_.file("out")).empty());
}

TEST_F(AnonymizeCommand, TheContextMenusOfTheImageTheFilesAndThePatientListReachIt) {
  Write("ct1.dcm", "CT", "DOE^JANE", "1", 1);
  zut_BrowserWin* window = OpenImages();
  ASSERT_NE(nullptr, window);
  output_ = dir_.file("out/copy.dcm");
  Operate(2);
  EXPECT_EQ(window->ObeyCommand(cmd::ImageAnonymize), 0);
  EXPECT_EQ(chosenLevel_, 2);
  EXPECT_EQ(Written(), std::vector<std::string>{"copy.dcm"});
  fs::remove(output_);
  chosenLevel_ = 0;
  Operate(2);
  EXPECT_EQ(window->ObeyCommand(cmd::ThumbnailAnonymize), 0);
  EXPECT_EQ(chosenLevel_, 2);
  EXPECT_EQ(Written(), std::vector<std::string>{"copy.dcm"});
  fs::remove(output_);
  chosenLevel_ = 0;
  Operate(2);
  EXPECT_EQ(window->ObeyCommand(cmd::PatientListAnonymize), 0);
  EXPECT_EQ(chosenLevel_, 2);
  EXPECT_EQ(Written(), std::vector<std::string>{"copy.dcm"});
}

// Two patients, each with a study of two series, anonymized at every wider scope: no folder or
// file name of the output holds a value of the sources (names, IDs, dates, descriptions, file
// names), each copy's Patient ID is one per source patient, and the two patients stay two.
TEST_F(AnonymizeCommand, OutputNamesHoldNoSourceValueAndTwoPatientsStayTwo) {
  struct Patient {
    std::string name, series1, series2;
  } patients[] = {{"DOE^JANE", "11", "12"}, {"ROE^RAY", "21", "22"}};
  for (const Patient& p : patients) {
    for (const std::string& series : {p.series1, p.series2}) {
      for (int i = 1; i <= 2; ++i) {
        testdata::ImageSpec spec;
        spec.rows = spec.columns = 8;
        spec.modality = series.back() == '1' ? "CT" : "US";
        spec.extra = {{{0x0010, 0x0010}, p.name},
                      {{0x0010, 0x0020}, p.name.substr(0, 3) + "-4711"},
                      {{0x0008, 0x0020}, "20240315"},
                      {{0x0008, 0x1030}, "THORAX " + p.name.substr(0, 3)},
                      {{0x0008, 0x103E}, "SPIRAL " + series},
                      {{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.57." + p.series1},
                      {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.57.7." + series},
                      {{0x0020, 0x0011}, series},
                      {{0x0020, 0x0013}, std::to_string(i)},
                      {{0x0020, 0x0032}, "0\\0\\" + std::to_string(i)},
                      {{0x0020, 0x0037}, "1\\0\\0\\0\\1\\0"}};
        const std::string name = p.name.substr(0, 3) + "_" + series + "_" + std::to_string(i);
        ASSERT_EQ(testdata::WriteDicom(dir_.file("images") + "/" + name + ".dcm", spec), "");
      }
    }
  }
  zut_BrowserWin* window = OpenImages();
  ASSERT_NE(nullptr, window);
  const std::vector<std::string> sourceValues = {"DOE",    "ROE",    "JANE", "RAY",  "4711", "2024",
                                                 "THORAX", "SPIRAL", "_11_", "_12_", "_21_"};
  for (int16_t level : {5, 6, 7}) {
    SCOPED_TRACE("level " + std::to_string(level));
    fs::remove_all(dir_.file("out"));
    fs::create_directories(dir_.file("out"));
    Operate(level);
    EXPECT_EQ(window->ObeyCommand(cmd::Anonymize), 0);
    EXPECT_TRUE(alerts_.empty());
    const std::vector<std::string> files = Written();
    ASSERT_FALSE(files.empty());
    for (const std::string& f : files)
      for (const std::string& v : sourceValues) EXPECT_EQ(f.find(v), std::string::npos) << f;
    if (level != 7) continue;
    ASSERT_EQ(files.size(), 8u);
    // Patient 1 / Study 1 / Series n / [Sequence n /] Image n.dcm
    std::map<std::string, std::set<std::string>> idsByFolder;
    for (const std::string& f : files) {
      EXPECT_EQ(f.rfind("Patient ", 0), 0u) << f;
      EXPECT_NE(f.find("/Study 1/Series "), std::string::npos) << f;
      DcmFileFormat file;
      ASSERT_TRUE(file.loadFile((dir_.file("out") + "/" + f).c_str()).good()) << f;
      OFString id;
      ASSERT_TRUE(file.getDataset()->findAndGetOFString(DCM_PatientID, id).good());
      idsByFolder[f.substr(0, f.find('/'))].insert(id.c_str());
    }
    ASSERT_EQ(idsByFolder.size(), 2u);
    std::set<std::string> all;
    for (const auto& [folder, ids] : idsByFolder) {
      EXPECT_EQ(ids.size(), 1u) << folder;  // one patient, one ID
      all.insert(ids.begin(), ids.end());
    }
    EXPECT_EQ(all.size(), 2u);  // two patients, two IDs
    for (const std::string& id : all) EXPECT_EQ(id.find("4711"), std::string::npos) << id;
  }
  // The marked sequences too.
  fs::remove_all(dir_.file("out"));
  fs::create_directories(dir_.file("out"));
  dk_PatientListRoot* root = window->GetController().GetPatientRoot();
  for (dk_DicomBaseElem* p = root->FirstChild(); p; p = p->Next())
    for (dk_DicomBaseElem* st = p->FirstChild(); st; st = st->Next())
      for (dk_DicomBaseElem* se = st->FirstChild(); se; se = se->Next())
        for (dk_DicomBaseElem* sq = se->FirstChild(); sq; sq = sq->Next()) sq->SetMark(true);
  Operate(8);
  EXPECT_EQ(window->ObeyCommand(cmd::Anonymize), 0);
  const std::vector<std::string> marked = Written();
  EXPECT_EQ(marked.size(), 8u);
  for (const std::string& f : marked)
    for (const std::string& v : sourceValues) EXPECT_EQ(f.find(v), std::string::npos) << f;
}

// One file of three cannot be read: the other two are written, and the one is counted.
TEST_F(AnonymizeCommand, AFileThatCannotBeCopiedIsCountedAndTheOthersWritten) {
  for (int i = 1; i <= 3; ++i) Write("ct" + std::to_string(i) + ".dcm", "CT", "DOE^JANE", "1", i);
  zut_BrowserWin* window = OpenImages();
  ASSERT_NE(nullptr, window);
  // The file goes after the list was read, as on a disc taken out.
  fs::remove(dir_.file("images/ct2.dcm"));
  Operate(4);
  EXPECT_EQ(window->ObeyCommand(cmd::Anonymize), 0);
  ASSERT_EQ(alerts_, std::vector<int32_t>{kAlertFilesNotWritten});
  EXPECT_EQ(alertMessages_[0], "1 of 3 files were not written.");
  EXPECT_FALSE(alertTexts_[0].empty());
  EXPECT_EQ(alertTexts_[0].find("Unexpected"), std::string::npos) << alertTexts_[0];
  EXPECT_EQ(Written().size(), 2u);
}

}  // namespace

namespace {

std::string Dump(const std::string& path) {
  std::string out;
  EXPECT_EQ(testdata::RunProgram({"dcmdump", "+L", path}, out), "") << out;
  return out;
}

std::string SopInstance(const std::string& path) {
  DcmFileFormat file;
  OFString uid;
  if (file.loadFile(path.c_str()).bad() ||
      file.getDataset()->findAndGetOFString(DCM_SOPInstanceUID, uid).bad())
    return {};
  return uid.c_str();
}

}  // namespace

// A folder of compressed files from several makers (DCMTK, GDCM, GE's tools, OpenJPH; JPEG
// baseline, extended and lossless, JPEG 2000 lossy and lossless, RLE, a multi-frame RLE dose, and
// multi-frame runs in JPEG lossless of another predictor, JPEG-LS and HTJ2K) anonymized from
// File > Anonymize for all patients: none is refused, and each copy, read by dcmdump, keeps its
// transfer syntax and its fragments and offset table byte for byte, and has lost its patient's
// name and ID.
TEST_F(AnonymizeCommand, AFolderOfCompressedFilesFromSeveralMakersIsAnonymizedWhole) {
  SKIP_WITHOUT_PYDICOM();
  const struct {
    const char* name;
    std::vector<std::string> identity;
  } files[] = {
      {"SC_rgb_jpeg_dcmtk.dcm", {"Lestrade^G"}},
      {"SC_rgb_dcmtk_+eb+cy+s4.dcm", {"Lestrade^G"}},
      {"SC_rgb_jpeg_lossy_gdcm.dcm", {"Lestrade^G"}},
      {"SC_rgb_jpeg_gdcm.dcm", {"Lestrade^G"}},
      {"SC_rgb_gdcm_KY.dcm", {"Lestrade^G"}},
      {"JPEG2000.dcm", {"CompressedSamples^NM1", "8NM1"}},
      {"JPGExtended.dcm", {"CompressedSamples^NM1", "8NM1"}},
      {"MR_small_RLE.dcm", {"CompressedSamples^MR1", "4MR1"}},
      {"693_J2KI.dcm", {"CQ500-CT-310"}},
      {"J2K_pixelrep_mismatch.dcm", {"JXD191021006"}},
      {"rtdose_rle.dcm", {"Lastname^Firstname", "id11111"}},
  };
  std::map<std::string, std::string> sources;  // SOP instance UID -> source
  for (const auto& f : files) {
    const std::string to = dir_.file("images") + "/" + f.name;
    fs::copy_file(testdata::PydicomFile(f.name), to);
    sources[SopInstance(to)] = to;
  }
  // Runs of frames made by DCMTK's JPEG lossless (another predictor) and JPEG-LS encoders and
  // by OpenJPH's HTJ2K encoder.
  const struct {
    const char* name;
    testdata::Syntax syntax;
  } runs[] = {{"xa_run.dcm", testdata::Syntax::JpegLossless},
              {"xa_run_jpegls.dcm", testdata::Syntax::JpegLs},
              {"xa_run_htj2k.dcm", testdata::Syntax::Htj2kLossless}};
  for (const auto& run : runs) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 32;
    spec.frames = 6;
    spec.modality = "XA";
    spec.extra = {
        {{0x0010, 0x0010}, "RUN^OF^FRAMES"},
        {{0x0010, 0x0020}, "XA-2291"},
        {{0x0008, 0x0018}, "1.2.826.0.1.3680043.9.7433.94." + std::to_string(&run - runs + 1)}};
    const std::string plain = dir_.file("plain.dcm");
    ASSERT_EQ(testdata::WriteDicom(plain, spec), "");
    testdata::ConvertOptions options;
    options.predictor = 6;
    const std::string to = dir_.file("images") + "/" + run.name;
    ASSERT_EQ(testdata::ConvertTransferSyntax(plain, to, run.syntax, options), "");
    sources[SopInstance(to)] = to;
  }
  ASSERT_EQ(sources.size(), std::size(files) + std::size(runs));
  zut_BrowserWin* window = OpenImages();
  ASSERT_NE(nullptr, window);
  Operate(7);
  EXPECT_EQ(window->ObeyCommand(cmd::Anonymize), 0);
  EXPECT_TRUE(alerts_.empty()) << (alertTexts_.empty() ? "" : alertTexts_[0]);
  const std::vector<std::string> written = Written();
  ASSERT_EQ(written.size(), sources.size());
  std::set<std::string> seen;
  for (const std::string& f : written) {
    SCOPED_TRACE(f);
    const std::string copy = dir_.file("out") + "/" + f;
    const std::string uid = SopInstance(copy);
    ASSERT_EQ(sources.count(uid), 1u);
    seen.insert(uid);
    const std::string source = sources[uid];
    const std::string dump = Dump(copy);
    const std::string bytes = ReadAll(copy);
    EXPECT_NE(dump.find("(0012,0062) CS [YES]"), std::string::npos);
    std::vector<std::string> identity = {"RUN^OF^FRAMES", "XA-2291"};
    for (const auto& file : files)
      identity.insert(identity.end(), file.identity.begin(), file.identity.end());
    for (const std::string& value : identity) {
      EXPECT_EQ(dump.find(value), std::string::npos) << value;
      EXPECT_EQ(bytes.find(value), std::string::npos) << value;
    }
    EXPECT_EQ(testdata::FileTransferSyntaxUid(copy), testdata::FileTransferSyntaxUid(source));
    testdata::EncapsulatedPixelData before, after;
    ASSERT_EQ(testdata::ReadEncapsulated(source, before), "");
    ASSERT_EQ(testdata::ReadEncapsulated(copy, after), "");
    EXPECT_EQ(after.offsetTable, before.offsetTable);
    EXPECT_TRUE(after.fragments == before.fragments);
  }
  EXPECT_EQ(seen.size(), sources.size());
}

// One patient's only file fails (it went after the list was read): the report names that
// source, not the copy's neutral name, and leaves no empty patient, study or series folder.
TEST_F(AnonymizeCommand, AFailedFileIsNamedBySourceAndLeavesNoEmptyFolder) {
  Write("ct1.dcm", "CT", "DOE^JANE", "1", 1);
  Write("ct2.dcm", "CT", "DOE^JANE", "1", 2);
  Write("mr1.dcm", "MR", "ROE^RAY", "2", 1);
  zut_BrowserWin* window = OpenImages();
  ASSERT_NE(nullptr, window);
  fs::remove(dir_.file("images/mr1.dcm"));
  Operate(7);
  EXPECT_EQ(window->ObeyCommand(cmd::Anonymize), 0);
  ASSERT_EQ(alerts_, std::vector<int32_t>{kAlertFilesNotWritten});
  EXPECT_EQ(alertMessages_[0], "1 of 3 files were not written.");
  EXPECT_NE(alertTexts_[0].find(dir_.file("images/mr1.dcm")), std::string::npos) << alertTexts_[0];
  EXPECT_EQ(Written().size(), 2u);
  for (const auto& e : fs::recursive_directory_iterator(dir_.file("out"))) {
    if (e.is_directory()) {
      EXPECT_FALSE(fs::is_empty(e.path())) << e.path();
    }
  }
}

// Padded deflated files (a megabyte of noise, then zeros) beside a native one: the one within
// the spool's budget is copied with its data set in the spool, never in memory; the one whose
// data set no longer fits the budget when the walk reaches it is named in the walk's alert, and
// the others are written.
TEST_F(AnonymizeCommand, PaddedDeflatedFilesAreCopiedWithinTheSpoolsBudgetOrNamedInTheAlert) {
  const testdata::SpoolBudget budget(int64_t{128} << 20);
  Write("ct1.dcm", "CT", "DOE^JANE", "1", 1);
  for (int i = 1; i <= 2; ++i) {
    testdata::PaddedDeflate shape;
    shape.inflated = (i == 1 ? uint64_t{48} : uint64_t{96}) << 20;
    shape.instance = i;
    const std::vector<uint8_t> bytes = testdata::PaddedDeflatedFile(shape);
    std::ofstream(dir_.file("images/padded" + std::to_string(i) + ".dcm"), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  zut_BrowserWin* window = OpenImages();
  ASSERT_NE(nullptr, window);
  SetSpoolDiskBudgetForTesting(int64_t{64} << 20);
  Operate(7);
  const int64_t growth =
      testdata::PeakHeapGrowth([&] { EXPECT_EQ(window->ObeyCommand(cmd::Anonymize), 0); });
  ASSERT_EQ(alerts_, std::vector<int32_t>{kAlertFilesNotWritten});
  EXPECT_EQ(alertMessages_[0], "1 of 3 files were not written.");
  EXPECT_NE(alertTexts_[0].find(dir_.file("images/padded2.dcm")), std::string::npos)
      << alertTexts_[0];
  EXPECT_EQ(Written().size(), 2u);
  EXPECT_LT(growth, int64_t{40} << 20);
}

// Two files of one patient and one of another, whose IDs are 2 and 40 characters long: the
// copies of the one patient share a pseudonym, the other gets another, and both pseudonyms have
// one length, which is neither source's.
TEST_F(AnonymizeCommand, PseudonymsFollowThePatientIDsButNotTheirLengths) {
  const std::string longID(40, '8');
  const struct {
    const char* file;
    const char* name;
    std::string id;
  } made[] = {
      {"a1.dcm", "SHORT^ID", "A1"}, {"a2.dcm", "SHORT^ID", "A1"}, {"b1.dcm", "LONG^ID", longID}};
  for (const auto& m : made) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 8;
    spec.modality = "CT";
    spec.extra = {{{0x0010, 0x0010}, m.name},
                  {{0x0010, 0x0020}, m.id},
                  {{0x0020, 0x000D}, std::string("1.2.826.0.1.3680043.9.7433.61.") + m.name[0]},
                  {{0x0020, 0x000E}, std::string("1.2.826.0.1.3680043.9.7433.61.7.") + m.name[0]},
                  {{0x0020, 0x0013}, std::string(1, m.file[1])}};
    ASSERT_EQ(testdata::WriteDicom(dir_.file("images") + "/" + m.file, spec), "");
  }
  zut_BrowserWin* window = OpenImages();
  ASSERT_NE(nullptr, window);
  Operate(7);
  EXPECT_EQ(window->ObeyCommand(cmd::Anonymize), 0);
  EXPECT_TRUE(alerts_.empty());
  std::map<std::string, std::set<std::string>> idsByPatientFolder;
  std::set<size_t> lengths;
  for (const std::string& f : Written()) {
    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile((dir_.file("out") + "/" + f).c_str()).good()) << f;
    OFString id;
    ASSERT_TRUE(file.getDataset()->findAndGetOFString(DCM_PatientID, id).good());
    idsByPatientFolder[f.substr(0, f.find('/'))].insert(id.c_str());
    lengths.insert(id.length());
  }
  ASSERT_EQ(idsByPatientFolder.size(), 2u);
  std::set<std::string> all;
  for (const auto& [folder, ids] : idsByPatientFolder) {
    EXPECT_EQ(ids.size(), 1u) << folder;
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), 2u);
  ASSERT_EQ(lengths.size(), 1u);
  EXPECT_NE(*lengths.begin(), 2u);
  EXPECT_NE(*lengths.begin(), longID.size());
}

// A series whose texts are in ISO_IR 100: the copies keep the set they declare, since what
// replaces a value is ASCII, and the texts left in them read right (the toolkit's own
// conversion to UTF-8 reads them without a fault).
TEST_F(AnonymizeCommand, ACopyOfAnIsoIr100SeriesDeclaresTheSetOfItsBytes) {
  for (int i = 1; i <= 2; ++i) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 8;
    spec.modality = "CT";
    spec.extra = {{{0x0008, 0x0005}, "ISO_IR 100"},
                  {{0x0010, 0x0010}, "Buc^J\xe9r\xf4me"},
                  {{0x0010, 0x0020}, "SCSFREN"},
                  {{0x0008, 0x0070},
                   "Soci\xe9t\xe9 M\xe9"
                   "dicale"},  // kept: not identifying
                  {{0x0008, 0x1030}, "Contr\xf4le"},
                  {{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.62"},
                  {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.62.1"},
                  {{0x0020, 0x0011}, "1"},
                  {{0x0020, 0x0013}, std::to_string(i)}};
    ASSERT_EQ(testdata::WriteDicom(dir_.file("images/ct" + std::to_string(i) + ".dcm"), spec), "");
  }
  zut_BrowserWin* window = OpenImages();
  ASSERT_NE(nullptr, window);
  Operate(4);  // Current Series
  EXPECT_EQ(window->ObeyCommand(cmd::Anonymize), 0);
  EXPECT_TRUE(alerts_.empty());
  const std::vector<std::string> written = Written();
  ASSERT_EQ(written.size(), 2u);
  for (const std::string& f : written) {
    SCOPED_TRACE(f);
    const std::string path = dir_.file("out") + "/" + f;
    std::string plain, converted;
    ASSERT_EQ(testdata::RunProgram({"dcmdump", path}, plain), "") << plain;
    EXPECT_NE(plain.find("(0008,0005) CS [ISO_IR 100]"), std::string::npos) << plain;
    ASSERT_EQ(testdata::RunProgram({"dcmdump", "+U8", path}, converted), "") << converted;
    EXPECT_NE(converted.find("[Société Médicale]"), std::string::npos) << converted;
    EXPECT_NE(converted.find("(0010,0010) PN [Anonymized"), std::string::npos) << converted;
    EXPECT_EQ(converted.find("Jérôme"), std::string::npos) << converted;
    EXPECT_EQ(converted.find("E: "), std::string::npos) << converted;
  }
}

namespace {

// Files found hiding the patient's names: in private, unknown-VR and implicit sequences, after
// the pixel data and its padding, and in the meta group's Private Information; in one the meta
// group is cut short by an element of another group (its Instance UID read as (0004,0003)), in
// another the Private Information stands in the data set.
constexpr const char* kHidingFiles[] = {"repro-name-in-meta-private-information.dcm",
                                        "repro-meta-group-cut-short-by-another-group.dcm",
                                        "repro-meta-private-information-in-the-data-set.dcm"};

// pydicom (in its default configuration) reads every element of the file, sequences and their
// items too, and prints their values; "" when it cannot.
std::string PydicomValues(const std::string& path) {
  static const char kScript[] =
      "import sys, pydicom\n"
      "ds = pydicom.dcmread(sys.argv[1])\n"
      "for e in ds.file_meta.iterall(): print(e.tag, repr(e.value))\n"
      "for e in ds.iterall(): print(e.tag, repr(e.value))\n";
  std::string out;
  const std::string why = testdata::RunProgram({"/usr/bin/python3", "-c", kScript, path}, out);
  return why.empty() ? out : std::string();
}

}  // namespace

// Each of those files anonymized from File > Anonymize: the export says nothing went wrong, and
// the copy holds none of the names, no element of the meta group's group outside its own meta
// group (which DCMTK reads as the copy's), and reads whole in pydicom, its emptied unknown-VR
// sequences too.
TEST_F(AnonymizeCommand, NamesHiddenAroundTheMetaGroupAndInSequencesAreAllGone) {
  SKIP_WITHOUT_PYDICOM();
  for (const char* name : kHidingFiles) {
    SCOPED_TRACE(name);
    zut_BrowserWindowList::DeleteAll();
    fs::remove_all(dir_.file("images"));
    fs::remove_all(dir_.file("out"));
    fs::create_directories(dir_.file("images"));
    fs::create_directories(dir_.file("out"));
    fs::copy_file(std::string(OSTREL_SOURCE_DIR "/fuzz/corpus/anonymize_copy_fuzz/") + name,
                  dir_.file("images/hiding.dcm"));
    zut_BrowserWin* window = OpenImages();
    ASSERT_NE(nullptr, window);
    output_ = dir_.file("out/copy.dcm");
    alerts_.clear();
    Operate(2);
    EXPECT_EQ(window->ObeyCommand(cmd::Anonymize), 0);
    EXPECT_TRUE(alerts_.empty());
    const std::string copy = ReadAll(output_);
    ASSERT_FALSE(copy.empty());
    EXPECT_EQ(copy.find("NAME"), std::string::npos);

    DcmFileFormat file;
    ASSERT_TRUE(file.loadFile(output_.c_str()).good());
    EXPECT_FALSE(file.getMetaInfo()->tagExists(DCM_PrivateInformation));
    EXPECT_FALSE(file.getMetaInfo()->tagExists(DCM_PrivateInformationCreatorUID));
    DcmDataset* data = file.getDataset();
    for (unsigned long i = 0; i < data->card(); ++i)
      EXPECT_NE(data->getElement(i)->getGTag(), 0x0002) << data->getElement(i)->getTag().toString();

    const std::string values = PydicomValues(output_);
    ASSERT_FALSE(values.empty()) << "pydicom cannot read the copy";
    EXPECT_EQ(values.find("NAME"), std::string::npos) << values;
    EXPECT_NE(values.find("(0010, 0010) 'Anonymized'"), std::string::npos) << values;
  }
}
