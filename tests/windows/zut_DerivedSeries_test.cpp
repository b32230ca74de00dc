// Derived series made from the browser window's commands as a user makes them: a generated
// 40-slice CT folder opened through the dispatcher, the settings dialog filled in and accepted,
// and the new sequences checked in the patient list, the table, the strip and their pixels.

#include <dcmtk/dcmdata/dcfilefo.h>
#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QKeyEvent>
#include <QtGui/QMouseEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QMainWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QWidget>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_ErrorCodes.h"
#include "app/zut_Open.h"
#include "dicom_model/dk_DicomAttributes.h"
#include "dicom_model/dk_FrameDisplayState.h"
#include "dicom_model/dk_ImageFile.h"
#include "dicom_model/dk_ImageSource.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_FrameGridView.h"
#include "documents/zut_GridBaseView.h"
#include "documents/zut_GridInfoItem.h"
#include "documents/zut_IndexGrid.h"
#include "documents/zut_IndexGridDoc.h"
#include "documents/zut_QTViewerDoc.h"
#include "imaging/zut_ImageBuffer.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Commander.h"
#include "kit/CP_DeferredTask.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_StaticText.h"
#include "kit/CP_TextField.h"
#include "kit/CP_Types.h"
#include "media/PixMap.h"
#include "media/Resources.h"
#include "support/test_config.h"
#include "tables/zut_PatientTable.h"
#include "tables/zut_SplitterView.h"
#include "tables/zut_StaticEditWithArrows.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/platform/kit/kit_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "whole_first_read.h"
#include "windows/DOControllerSave.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_DerivedDialogs.h"
#include "windows/zut_ImageWinClose.h"
#include "windows/zut_ToolPanel.h"

namespace {

// A status answer as the menu bar records it.
struct StatusRecord : CP_CommandStatus {
  std::map<CommandT, bool> enabled;
  void EnableCommand(CommandT c) override { enabled[c] = true; }
  void DisableCommand(CommandT c) override { enabled[c] = false; }
  void SetCommandCheck(CommandT, bool) override {}
  void SetCommandText(CommandT, const std::string&) override {}
};

constexpr int kRows = 24, kColumns = 20, kSlices = 40;
constexpr const char* kStudy = "1.2.826.0.1.3680043.9.7433.47";

// Stored value of slice s, row y, column x: every slice has its own brightest and darkest
// pixels, so that a projection over a range differs from one over another.
int32_t Value(int s, int y, int x) { return (s * 977 + y * 131 + x * 17) % 4000; }

std::vector<int32_t> Slice(int s) {
  std::vector<int32_t> v;
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kColumns; ++x) v.push_back(Value(s, y, x));
  return v;
}

// Who a slice belongs to: the fixture's one patient unless a test adds another.
struct Owner {
  std::string patientName = "Fixture^Test", patientId = "FIXTURE", study = kStudy;
  std::string characterSet;  // none: the default repertoire
  std::string description = "AXIAL 2MM";
};

std::string WriteSlice(const std::string& path, int s, std::vector<int32_t> samples = {},
                       const Owner& owner = {}) {
  testdata::ImageSpec spec;
  spec.rows = kRows;
  spec.columns = kColumns;
  spec.modality = "CT";
  spec.windowCenter = 2000;
  spec.windowWidth = 4000;
  spec.samples = samples.empty() ? Slice(s) : std::move(samples);
  spec.extra = {{{0x0010, 0x0010}, owner.patientName},
                {{0x0010, 0x0020}, owner.patientId},
                {{0x0020, 0x000D}, owner.study},
                {{0x0020, 0x000E}, owner.study + ".1"},
                {{0x0020, 0x0011}, "3"},
                {{0x0020, 0x0013}, std::to_string(s + 1)},
                {{0x0020, 0x0032}, "0\\0\\" + std::to_string(s * 2)},
                {{0x0020, 0x0037}, "1\\0\\0\\0\\1\\0"},
                {{0x0028, 0x0030}, "0.5\\0.5"},
                {{0x0018, 0x0088}, "2"},
                {{0x0008, 0x103E}, owner.description}};
  if (!owner.characterSet.empty()) spec.extra.push_back({{0x0008, 0x0005}, owner.characterSet});
  return testdata::WriteDicom(path, spec);
}

// Per-pixel maximum (or minimum) of slices first..last (1-based).
std::vector<int32_t> Projection(int first, int last, bool maximum) {
  std::vector<int32_t> out = Slice(first - 1);
  for (int s = first; s < last; ++s) {
    const auto slice = Slice(s);
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = maximum ? std::max(out[i], slice[i]) : std::min(out[i], slice[i]);
  }
  return out;
}

std::string FilePath(dk_DicomBaseElem* file) {
  auto* f = dynamic_cast<dk_ImageFile*>(file);
  dk_FileSpec spec;
  if (f == nullptr || f->GetImageSource() == nullptr ||
      f->GetImageSource()->GetFileSpec(spec) != media::noErr)
    return "";
  return spec.Path();
}

// Operates each settings dialog once its modal run has begun.
void WhenShown(std::function<void(zut_DerivedDialogParts&)> act) {
  SetDerivedDialogHook([act = std::move(act)](zut_DerivedDialogParts& parts) {
    QTimer::singleShot(0, [&parts, act] { act(parts); });
  });
}

// Types the frame range and presses the accepting button.
void Accept(zut_DerivedDialogParts& parts, const std::string& first, const std::string& last) {
  parts.fields[0]->SetText(first);
  parts.fields[1]->SetText(last);
  parts.accept->Click();
}

class DerivedSeriesWindowTest : public testing::Test {
 protected:
  windowtest::WholeFirstRead wholeFirstRead_;
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    SetRunTempParentFolder(temp_.path());
    DisposePrefs();
    gPrefs = new zut_Prefs("ostrel-test", "unused-prefs");
    gPrefs->SetDefaults();
    zut_AppServices::Reset();
    zut_AppServices::Get().browserWindows = windows_;
    SetAlertPresenter([this](const AlertContent& content) {
      alerts_.push_back(content.number);
      return int16_t{0};
    });
    OpenSlices(kSlices);
  }
  // Whose slices the folder holds.
  virtual Owner SliceOwner() const { return {}; }
  // A folder of the first `slices` slices opened in a browser window.
  void OpenSlices(int slices) {
    for (int s = 0; s < slices; ++s)
      ASSERT_EQ("", WriteSlice(dir_.file("ct" + std::to_string(100 + s)), s, {}, SliceOwner()));
    const dk_FileSpec spec(dir_.path(), true);
    OpenDocument(&spec, kOpenFolder);
    ASSERT_EQ(windows_->Count(), 1u);
    win_ = zut_BrowserWin::OpenWindows().front();
    source_ = win_->GetController().GetCurrentSequence();
    ASSERT_NE(source_, nullptr);
    ASSERT_EQ(source_->GetFrameCount(), slices);
  }
  void TearDown() override {
    SetDerivedDialogHook({});
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
    DisposeRunTemporaryFolder();
    SetRunTempParentFolder("");
  }

  DOController& Controller() { return win_->GetController(); }
  bool HasRow(dk_DicomBaseElem* node) {
    return zut_TreeListTable::FindItemByData(win_->GetPatientTable(), node) != nullptr;
  }
  // The sequences the strip shows, in its order.
  std::vector<dk_DicomBaseElem*> StripSequences() {
    std::vector<dk_DicomBaseElem*> out;
    zut_IndexGridDoc* doc = win_->GetIndexStrip()->GetIndexDoc();
    dk_SequenceParent* parent = doc != nullptr ? doc->GetParent() : nullptr;
    for (int32_t i = 1; parent != nullptr && i <= parent->GetSequenceCount(); ++i)
      out.push_back(parent->GetSequence(i));
    return out;
  }

  testdata::TempDir dir_, temp_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
  std::vector<int32_t> alerts_;
  zut_BrowserWin* win_ = nullptr;
  dk_SequenceBase* source_ = nullptr;
};

TEST_F(DerivedSeriesWindowTest, MipFromTheDialogAddsOneShownSequenceWithTheProjectedPixels) {
  int32_t refusals = -1;
  WhenShown([&](zut_DerivedDialogParts& parts) {
    EXPECT_EQ(parts.fields[0]->GetText(), "1");
    EXPECT_EQ(parts.fields[1]->GetText(), std::to_string(kSlices));
    EXPECT_EQ(parts.boxes[0]->GetValue(), CP_CheckBox::kOn);  // MIP chosen
    // A first frame with no frame after it is refused and the dialog stays.
    Accept(parts, std::to_string(kSlices), std::to_string(kSlices));
    Accept(parts, "1", std::to_string(kSlices + 1));
    refusals = parts.refusals;
    Accept(parts, "1", std::to_string(kSlices));
  });
  ASSERT_EQ(win_->ObeyCommand(cmd::CalculateMIP), 0);
  EXPECT_EQ(refusals, 2);

  dk_SequenceBase* mip = Controller().GetCurrentSequence();
  ASSERT_NE(mip, source_);
  EXPECT_EQ(mip->GetSequenceType(), kSequenceMIP);
  EXPECT_EQ(mip->GetSourceSequence(), source_);
  EXPECT_EQ(mip->GetFrameCount(), 1);
  EXPECT_EQ(Controller().CountSequences(), 2);
  // A CT projection sits in a series of its own right after its source's, in the table and in
  // the strip, and is what the window shows.
  EXPECT_EQ(mip->Parent()->Previous(), source_->Parent());
  EXPECT_TRUE(HasRow(mip));
  EXPECT_EQ(StripSequences(), (std::vector<dk_DicomBaseElem*>{source_, mip}));
  EXPECT_EQ(win_->GetIndexStrip()->GetIndexDoc()->GetActiveItem(), 2);
  auto* selected = dynamic_cast<zut_PatientTableItem*>(win_->GetPatientTable()->GetCurrentRow());
  ASSERT_NE(selected, nullptr);
  EXPECT_EQ(selected->GetNode(), mip);

  std::vector<int32_t> samples;
  ASSERT_EQ(testdata::ReadStoredSamples(FilePath(mip->FirstChild()), samples), "");
  EXPECT_EQ(samples, Projection(1, kSlices, true));
  EXPECT_TRUE(alerts_.empty());
}

// Calculate MIP as the menu bar sends it, wherever in the window the user last clicked: on a
// thumbnail of the strip, on the grid, or with the right button on the grid (which first gives
// the grid's view its place in the command chain). The kit's target is asked for the command's
// status and, where it is enabled, sent the command: enabled, it makes the projection.
TEST_F(DerivedSeriesWindowTest, MipFromTheMenuActsAfterAClickOnTheStripOrTheGrid) {
  QWidget* top = win_->GetWidget();
  top->show();
  QApplication::setActiveWindow(top);
  QApplication::processEvents();
  zut_IndexStripView* strip = win_->GetIndexStrip()->GetStripView();
  zut_FrameGridView* grid = win_->GetFrameGrid()->GetFrameView();
  ASSERT_NE(strip, nullptr);
  ASSERT_NE(grid, nullptr);

  // A press and its release as the window system delivers them: to the window, which finds the
  // widget under the pointer and gives it the keyboard as a user's click does. The release is
  // queued first: a press may follow the mouse until the button comes up.
  auto click = [top](QWidget* w, const QPoint& at, Qt::MouseButton button) {
    QWindow* window = top->windowHandle();
    ASSERT_NE(window, nullptr);
    const QPointF inWindow(w->mapTo(top, at)), global(w->mapToGlobal(at));
    QTimer::singleShot(0, window, [window, inWindow, global, button] {
      QMouseEvent release(QEvent::MouseButtonRelease, inWindow, inWindow, global, button,
                          Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(window, &release);
    });
    QMouseEvent press(QEvent::MouseButtonPress, inWindow, inWindow, global, button, button,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
    QApplication::processEvents();
  };
  auto centre = [](const CP_Frame& f) {
    return QPoint(f.left + f.width / 2, f.top + f.height / 2);
  };
  enum Place { kStripThumbnail, kGrid, kGridRightButton };
  const struct {
    const char* what;
    Place place;
  } cases[] = {{"a thumbnail of the strip", kStripThumbnail},
               {"the grid", kGrid},
               {"the grid with the right button", kGridRightButton}};
  int32_t made = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Controller().SelectSequence(source_);
    QApplication::processEvents();
    ASSERT_EQ(Controller().GetCurrentSequence(), source_);
    QWidget* clicked = nullptr;
    if (c.place == kStripThumbnail) {
      // The source's thumbnail, the strip's first item.
      CP_Frame cell;
      ASSERT_TRUE(strip->ItemCellRectInPort(1, &cell));
      clicked = strip->GetWidget();
      click(clicked, centre(cell), Qt::LeftButton);
    } else {
      CP_Frame image;
      ASSERT_TRUE(grid->ItemImageRectInView(source_->GetCurrentFrame(), &image));
      clicked = grid->GetWidget();
      // The grid's menu is dismissed without a choice.
      if (c.place == kGridRightButton) kit_test::ChooseFromNextPopup(0);
      click(clicked, centre(image), c.place == kGridRightButton ? Qt::RightButton : Qt::LeftButton);
    }
    ASSERT_EQ(QApplication::focusWidget(), clicked) << "the click did not give it the keyboard";
    // The grid's menu opened: its view now passes commands on to the window.
    if (c.place == kGridRightButton) EXPECT_NE(grid->GetSuperCommander(), nullptr);
    ASSERT_EQ(Controller().GetCurrentSequence(), source_);

    CP_M_Commander* target = CP_M_Commander::GetTarget();
    ASSERT_NE(target, nullptr);
    StatusRecord status;
    (void)target->ProcessCommandStatus(cmd::CalculateMIP, status);
    ASSERT_TRUE(status.enabled.count(cmd::CalculateMIP)) << "nobody answered for the command";
    if (!status.enabled[cmd::CalculateMIP]) continue;  // disabled: the menu cannot send it
    bool shown = false;
    WhenShown([&shown](zut_DerivedDialogParts& parts) {
      shown = true;
      Accept(parts, "1", std::to_string(kSlices));
    });
    EXPECT_EQ(target->ProcessCommand(cmd::CalculateMIP), 0) << "nobody took the command";
    SetDerivedDialogHook({});
    EXPECT_TRUE(shown) << "enabled, but the dialog never came";
    dk_SequenceBase* mip = Controller().GetCurrentSequence();
    ASSERT_NE(mip, source_) << "enabled, but no projection was made";
    EXPECT_EQ(mip->GetSequenceType(), kSequenceMIP);
    EXPECT_EQ(mip->GetSourceSequence(), source_);
    EXPECT_EQ(Controller().CountSequences(), 2 + made);
    ++made;
  }
  // Each place the user can click leaves the command able to act.
  EXPECT_EQ(made, 3);
  EXPECT_TRUE(alerts_.empty());
}

// Image › Delete Image from the keyboard, in each interface language: Alt and its release put
// the window's menu bar in keyboard mode, the Image menu's mnemonic opens it, and the item's own
// mnemonic, one no other item of the menu has, deletes the MIP the window shows.
TEST_F(DerivedSeriesWindowTest, DeleteImageAnswersItsMnemonicInEveryLanguage) {
  // The letter after the ampersand of a menu text, upper case; 0 for none.
  const auto mnemonic = [](const std::string& text) -> char {
    const size_t at = text.find('&');
    if (at == std::string::npos || at + 1 >= text.size()) return 0;
    return static_cast<char>(std::toupper(static_cast<unsigned char>(text[at + 1])));
  };
  for (const int16_t offset : {0, 2000, 6000, 8000, 10000}) {
    SCOPED_TRACE(offset);
    Controller().SelectSequence(source_);
    WhenShown([](zut_DerivedDialogParts& parts) { Accept(parts, "1", "40"); });
    ASSERT_EQ(win_->ObeyCommand(cmd::CalculateMIP), 0);
    SetDerivedDialogHook({});
    dk_SequenceBase* mip = Controller().GetCurrentSequence();
    ASSERT_EQ(mip->GetSequenceType(), kSequenceMIP);
    ASSERT_EQ(Controller().CountSequences(), 2);

    CP_MenuBar bar;
    ASSERT_EQ(bar.BuildFromResource(128, offset), media::noErr);
    CP_Menu* image = bar.FindMenu(132);
    ASSERT_NE(image, nullptr);
    const CP_MenuItem* item = bar.FindCommandItem(cmd::DeleteMIP);
    ASSERT_NE(item, nullptr);
    const char letter = mnemonic(item->text);
    ASSERT_NE(letter, 0) << item->text;
    for (int pos = 1; pos <= image->CountItems(); ++pos) {
      const CP_MenuItem* other = image->GetItem(pos);
      if (!other->separator && other->command != cmd::DeleteMIP)
        EXPECT_NE(mnemonic(other->text), letter) << other->text << " and " << item->text;
    }
    QMainWindow frame;
    bar.UpdateEnabling(win_);
    bar.AttachTo(frame.menuBar(), [this](CommandT c) { (void)win_->ProcessCommand(c); });
    bar.SyncToQt();
    frame.resize(800, 100);
    frame.show();
    QApplication::setActiveWindow(&frame);
    QApplication::processEvents();

    QKeyEvent altOverride(QEvent::ShortcutOverride, Qt::Key_Alt, Qt::AltModifier);
    QCoreApplication::sendEvent(&frame, &altOverride);
    QKeyEvent altUp(QEvent::KeyRelease, Qt::Key_Alt, Qt::NoModifier);
    QCoreApplication::sendEvent(&frame, &altUp);
    const QString imageKey(QChar(mnemonic(image->GetTitle())).toLower());
    ASSERT_FALSE(imageKey.isEmpty());
    kit_test::SendKey(frame.menuBar(), Qt::Key(imageKey.toUpper().at(0).unicode()), imageKey);
    QApplication::processEvents();
    auto* open = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_NE(open, nullptr) << "the keys did not open the Image menu";
    EXPECT_EQ(open->title().toStdString(), image->GetTitle());
    const QString key(QChar(letter).toLower());
    kit_test::SendKey(open, Qt::Key(QChar(letter).unicode()), key);
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    EXPECT_EQ(Controller().CountSequences(), 1) << "the MIP is still there";
    EXPECT_EQ(Controller().GetCurrentSequence(), source_);
  }
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(DerivedSeriesWindowTest, ASecondProjectionFollowsTheFirstAndDeletingOneRemovesItsSeries) {
  const size_t rows = win_->GetPatientTable()->GetShownItems().size();
  WhenShown([](zut_DerivedDialogParts& parts) { Accept(parts, "1", "40"); });
  ASSERT_EQ(win_->ObeyCommand(cmd::CalculateMIP), 0);
  EXPECT_EQ(win_->GetPatientTable()->GetShownItems().size(), rows + 1);
  dk_SequenceBase* mip = Controller().GetCurrentSequence();
  ASSERT_EQ(mip->GetSequenceType(), kSequenceMIP);

  // Back to the source; a MinIP over 3..17.
  Controller().SelectSequence(source_);
  WhenShown([](zut_DerivedDialogParts& parts) {
    parts.boxes[1]->ClickSelf();
    Accept(parts, "3", "17");
  });
  ASSERT_EQ(win_->ObeyCommand(cmd::CalculateMIP), 0);
  dk_SequenceBase* minip = Controller().GetCurrentSequence();
  ASSERT_EQ(minip->GetSequenceType(), kSequenceMinIP);
  EXPECT_EQ(minip->GetDerivedFirst(), 3);
  EXPECT_EQ(minip->GetDerivedLast(), 17);
  EXPECT_EQ(minip->Parent()->Previous(), mip->Parent());
  EXPECT_EQ(StripSequences(), (std::vector<dk_DicomBaseElem*>{source_, mip, minip}));
  std::vector<int32_t> samples;
  ASSERT_EQ(testdata::ReadStoredSamples(FilePath(minip->FirstChild()), samples), "");
  EXPECT_EQ(samples, Projection(3, 17, false));

  // Cancel makes nothing.
  Controller().SelectSequence(source_);
  WhenShown([](zut_DerivedDialogParts& parts) { parts.cancel->Click(); });
  ASSERT_EQ(win_->ObeyCommand(cmd::CalculateMIP), 0);
  EXPECT_EQ(Controller().CountSequences(), 3);

  // Delete Image on the MinIP: its series goes, the MIP before it becomes current.
  Controller().SelectSequence(minip);
  dk_DicomBaseElem* study = source_->Parent()->Parent();
  ASSERT_EQ(study->ChildCount(), 3);
  ASSERT_EQ(win_->ObeyCommand(cmd::DeleteMIP), 0);
  EXPECT_EQ(study->ChildCount(), 2);
  EXPECT_EQ(Controller().GetCurrentSequence(), mip);
  EXPECT_EQ(Controller().CountSequences(), 2);
  EXPECT_EQ(source_->GetDerivedCounter(), 1);
  EXPECT_EQ(StripSequences(), (std::vector<dk_DicomBaseElem*>{source_, mip}));
  EXPECT_TRUE(HasRow(mip));
  EXPECT_EQ(win_->GetPatientTable()->GetShownItems().size(), rows + 1);
}

TEST_F(DerivedSeriesWindowTest, MprFromTheDialogAddsBothReslicesAfterTheSource) {
  WhenShown([](zut_DerivedDialogParts& parts) {
    // Axial slices: the boxes are the coronal and the sagittal reslice, both checked.
    ASSERT_EQ(parts.boxes.size(), 2u);
    EXPECT_EQ(parts.boxes[0]->GetTitle(), "Coronal Reslice");
    EXPECT_EQ(parts.boxes[1]->GetTitle(), "Sagittal Reslice");
    // Both cleared: Calculate cannot be pressed; one checked again enables it.
    parts.boxes[0]->ClickSelf();
    parts.boxes[1]->ClickSelf();
    EXPECT_FALSE(parts.accept->IsEnabled());
    parts.boxes[1]->ClickSelf();
    EXPECT_TRUE(parts.accept->IsEnabled());
    parts.boxes[0]->ClickSelf();
    // A range of one frame is refused.
    Accept(parts, "5", "5");
    EXPECT_EQ(parts.refusals, 1);
    Accept(parts, "1", "40");
  });
  ASSERT_EQ(win_->ObeyCommand(cmd::CalculateMPR), 0);
  EXPECT_EQ(Controller().CountSequences(), 3);
  dk_DicomBaseElem* study = source_->Parent()->Parent();
  ASSERT_EQ(study->ChildCount(), 3);
  auto* y = dynamic_cast<dk_SequenceBase*>(study->GetChild(2)->FirstChild());
  auto* x = dynamic_cast<dk_SequenceBase*>(study->GetChild(3)->FirstChild());
  ASSERT_NE(x, nullptr);
  ASSERT_NE(y, nullptr);
  EXPECT_EQ(y->GetSequenceType(), kSequenceMPRY);
  EXPECT_EQ(x->GetSequenceType(), kSequenceMPRX);
  EXPECT_EQ(x->GetFrameCount(), kRows);
  EXPECT_EQ(y->GetFrameCount(), kColumns);
  EXPECT_EQ(Controller().GetCurrentSequence(), y);
  EXPECT_TRUE(HasRow(x));
  EXPECT_TRUE(HasRow(y));
  EXPECT_EQ(StripSequences(), (std::vector<dk_DicomBaseElem*>{source_, y, x}));
  EXPECT_TRUE(alerts_.empty());

  // Each reslice is drawn head up with the letters of its own plane (the axial source shows
  // A, R, P, L), and its top row is the most superior slice, the last one (z = 78 mm).
  auto letters = [](dk_SequenceBase* s) {
    char top[32], left[32], bottom[32], right[32];
    dk_ImageFile* file = s->GetFrameElement(1);
    if (file == nullptr ||
        ReadOrientationText(file->GetDataSet(), top, left, bottom, right) != media::noErr)
      return std::string("none");
    return std::string(top) + " " + left + " " + bottom + " " + right;
  };
  EXPECT_EQ(letters(source_), "A R P L");
  EXPECT_EQ(letters(x), "H R F L");
  EXPECT_EQ(letters(y), "H A F P");
  std::vector<int32_t> topRow;
  ASSERT_EQ(testdata::ReadStoredSamples(FilePath(x->GetFrameElement(1)), topRow), "");
  ASSERT_GE(topRow.size(), size_t(kColumns));
  for (int c = 0; c < kColumns; ++c) EXPECT_EQ(topRow[size_t(c)], Value(kSlices - 1, 0, c)) << c;

  // Delete MPR Sequence takes the current reslice away.
  ASSERT_EQ(win_->ObeyCommand(cmd::DeleteMPR), 0);
  EXPECT_EQ(StripSequences(), (std::vector<dk_DicomBaseElem*>{source_, x}));
  EXPECT_EQ(Controller().GetCurrentSequence(), source_);
}

// A reslice that cannot read its slices makes nothing and says why, once; it is not a memory
// failure, so the memory alert is not the one shown.
TEST_F(DerivedSeriesWindowTest, MprOverASliceThatCannotBeReadIsReportedAndMakesNothing) {
  const std::string broken = dir_.file("ct120");
  ASSERT_TRUE(std::filesystem::exists(broken));
  std::filesystem::resize_file(broken, 300);
  WhenShown([](zut_DerivedDialogParts& parts) { Accept(parts, "1", "40"); });
  ASSERT_EQ(win_->ObeyCommand(cmd::CalculateMPR), 0);
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_NE(alerts_[0], kResliceMemoryAlert);
  EXPECT_NE(alerts_[0], media::userCanceledErr);
  EXPECT_EQ(Controller().CountSequences(), 1);
  EXPECT_EQ(source_->Parent()->Parent()->ChildCount(), 1);
  EXPECT_EQ(source_->GetDerivedCounter(), 0);
  EXPECT_EQ(StripSequences(), (std::vector<dk_DicomBaseElem*>{source_}));
  EXPECT_EQ(Controller().GetCurrentSequence(), source_);
}

std::vector<int> Frames(int first, int last) {
  std::vector<int> v;
  for (int i = first; i <= last; ++i) v.push_back(i);
  return v;
}

TEST_F(DerivedSeriesWindowTest, SplitIntoFourAndRejoinFromTheDialog) {
  // A sequence of 20 frames: the first 20 slices in a folder of their own.
  zut_BrowserWindowList::DeleteAll();
  testdata::TempDir twenty;
  for (int s = 0; s < 20; ++s)
    ASSERT_EQ("", WriteSlice(twenty.file("ct" + std::to_string(100 + s)), s));
  const dk_FileSpec spec(twenty.path(), true);
  OpenDocument(&spec, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  win_ = zut_BrowserWin::OpenWindows().front();
  dk_SequenceBase* whole = Controller().GetCurrentSequence();
  ASSERT_EQ(whole->GetFrameCount(), 20);
  // Remember the slices by their image sources, which the parts share.
  std::vector<const void*> sources;
  for (int32_t j = 1; j <= 20; ++j) sources.push_back(whole->GetFrameInfo(j)->imageSource);
  auto slices = [&](dk_SequenceBase* s) {
    std::vector<int> out;
    for (int32_t i = 1; i <= s->GetFrameCount(); ++i) {
      auto at = std::find(sources.begin(), sources.end(), s->GetFrameInfo(i)->imageSource);
      out.push_back(at == sources.end() ? 0 : int(at - sources.begin()) + 1);
    }
    return out;
  };
  dk_DicomBaseElem* series = whole->Parent();
  const size_t rows = win_->GetPatientTable()->GetShownItems().size();

  WhenShown([](zut_DerivedDialogParts& parts) {
    EXPECT_EQ(parts.fields[0]->GetText(), "2");
    // Under each grouping its example: which part each frame goes to, frame after frame.
    std::vector<std::string> texts;
    for (CP_Control* c : parts.dialog->GetControls())
      if (auto* t = dynamic_cast<const CP_StaticText*>(c)) texts.push_back(t->GetText());
    auto after = [&](const std::string& label) {
      auto at = std::find(texts.begin(), texts.end(), label);
      return at == texts.end() || at + 1 == texts.end() ? std::string() : *(at + 1);
    };
    EXPECT_EQ(parts.boxes[0]->GetTitle(), "Continuous frames");
    EXPECT_EQ(parts.boxes[1]->GetTitle(), "Alternating frames");
    EXPECT_EQ(after("Frame grouping:"), "1, 1, ...1, 2, 2, ...2, ... n, n, ...n");
    EXPECT_EQ(after("1, 1, ...1, 2, 2, ...2, ... n, n, ...n"), "1, 2, ...n, 1, 2, ...n, 1, 2...");
    // More parts than frames, and an empty count right after opening, are refused.
    parts.fields[0]->SetText("21");
    parts.accept->Click();
    parts.fields[0]->SetText("");
    parts.accept->Click();
    EXPECT_EQ(parts.refusals, 2);
    parts.fields[0]->SetText("4");
    parts.accept->Click();
  });
  ASSERT_EQ(win_->ObeyCommand(cmd::SplitSeries), 0);
  ASSERT_EQ(series->ChildCount(), 4);
  const std::vector<std::vector<int>> expected = {Frames(1, 5), Frames(6, 10), Frames(11, 15),
                                                  Frames(16, 20)};
  for (int i = 0; i < 4; ++i) {
    auto* part = dynamic_cast<dk_SequenceBase*>(series->GetChild(i + 1));
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->GetSplitPart(), i + 1);
    EXPECT_EQ(slices(part), expected[size_t(i)]) << "part " << i + 1;
    EXPECT_TRUE(HasRow(part));
  }
  EXPECT_EQ(win_->GetPatientTable()->GetShownItems().size(), rows + 3);
  EXPECT_EQ(Controller().GetCurrentSequence(), series->GetChild(1));
  EXPECT_EQ(StripSequences().size(), 4u);
  // Under each thumbnail the part says which it is first, where a cut label still shows it.
  for (int32_t i = 1; i <= 4; ++i)
    EXPECT_EQ(win_->GetIndexStrip()->GetIndexDoc()->GetItemCaption(i).rfind(
                  "[" + std::to_string(i) + "/4] ", 0),
              0u)
        << win_->GetIndexStrip()->GetIndexDoc()->GetItemCaption(i);

  // Rejoin from the third part: one sequence in the original order.
  Controller().SelectSequence(static_cast<dk_SequenceBase*>(series->GetChild(3)));
  ASSERT_EQ(win_->ObeyCommand(cmd::RejoinSeries), 0);
  ASSERT_EQ(series->ChildCount(), 1);
  auto* joined = dynamic_cast<dk_SequenceBase*>(series->FirstChild());
  ASSERT_NE(joined, nullptr);
  EXPECT_EQ(slices(joined), Frames(1, 20));
  EXPECT_EQ(joined->GetSplitPart(), 0);
  EXPECT_EQ(Controller().GetCurrentSequence(), joined);
  EXPECT_TRUE(HasRow(joined));
  EXPECT_EQ(win_->GetPatientTable()->GetShownItems().size(), rows);

  // Alternating frames in 3: 1, 4, 7 ... / 2, 5, 8 ... / 3, 6, 9 ...
  WhenShown([](zut_DerivedDialogParts& parts) {
    parts.fields[0]->SetText("3");
    parts.boxes[1]->ClickSelf();
    parts.accept->Click();
  });
  ASSERT_EQ(win_->ObeyCommand(cmd::SplitSeries), 0);
  ASSERT_EQ(series->ChildCount(), 3);
  EXPECT_EQ(slices(static_cast<dk_SequenceBase*>(series->GetChild(2))),
            (std::vector<int>{2, 5, 8, 11, 14, 17, 20}));
  ASSERT_EQ(win_->ObeyCommand(cmd::RejoinSeries), 0);
  ASSERT_EQ(series->ChildCount(), 1);
  EXPECT_EQ(slices(static_cast<dk_SequenceBase*>(series->FirstChild())), Frames(1, 20));
}

TEST_F(DerivedSeriesWindowTest, ThePatientTablesContextMenuSavesAndDeletesTheRowsSequence) {
  WhenShown([](zut_DerivedDialogParts& parts) { Accept(parts, "2", "30"); });
  ASSERT_EQ(win_->ObeyCommand(cmd::CalculateMIP), 0);
  dk_SequenceBase* mip = Controller().GetCurrentSequence();
  ASSERT_EQ(mip->GetSequenceType(), kSequenceMIP);
  // The source stays current; the context click was on the MIP's row.
  Controller().SelectSequence(source_);
  zut_PatientTable* table = win_->GetPatientTable();
  table->SetHitRow(dynamic_cast<zut_TableItem*>(zut_TreeListTable::FindItemByData(table, mip)));
  ASSERT_NE(table->GetHitRow(), nullptr);
  testdata::TempDir out;
  SetDerivedFolderChooser([&](const std::string&, const std::string&, dk_FileSpec* chosen) {
    *chosen = dk_FileSpec(out.path(), true);
    return media::OSErr{media::noErr};
  });
  ASSERT_EQ(win_->ObeyCommand(cmd::PatientListSaveImage), 0);
  SetDerivedFolderChooser({});
  EXPECT_TRUE(mip->IsSaved());
  ASSERT_EQ(win_->ObeyCommand(cmd::PatientListDeleteImage), 0);
  EXPECT_EQ(Controller().CountSequences(), 1);
  EXPECT_EQ(Controller().GetCurrentSequence(), source_);
  EXPECT_EQ(table->GetHitRow(), nullptr);
  EXPECT_EQ(StripSequences(), (std::vector<dk_DicomBaseElem*>{source_}));
}

// The DICOM files directly inside a folder.
std::vector<std::string> DicomFilesIn(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".dcm") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(DerivedSeriesWindowTest, SaveWritesFilesThatOpenAgainAndClosingAsksFirst) {
  WhenShown([](zut_DerivedDialogParts& parts) { Accept(parts, "1", "40"); });
  ASSERT_EQ(win_->ObeyCommand(cmd::CalculateMIP), 0);
  dk_SequenceBase* mip = Controller().GetCurrentSequence();
  Controller().SelectSequence(source_);
  WhenShown([](zut_DerivedDialogParts& parts) { parts.accept->Click(); });
  ASSERT_EQ(win_->ObeyCommand(cmd::CalculateMPR), 0);
  dk_SequenceBase* reslice = Controller().GetCurrentSequence();
  ASSERT_EQ(reslice->GetSequenceType(), kSequenceMPRY);
  ASSERT_EQ(Controller().CountSequences(), 4);

  // Closing with unsaved results asks; Cancel keeps the window and every result.
  std::vector<int32_t> asked;
  SetAlertPresenter([&](const AlertContent& content) {
    asked.push_back(content.number);
    return int16_t{2};  // Cancel
  });
  EXPECT_FALSE(win_->AttemptClose());
  EXPECT_EQ(asked, std::vector<int32_t>{20214});
  EXPECT_EQ(zut_BrowserWin::OpenWindows().size(), 1u);
  EXPECT_EQ(Controller().CountSequences(), 4);

  // Save Image on the reslice, into a chosen folder; a cancelled folder dialog saves nothing.
  testdata::TempDir out;
  media::OSErr answer = media::userCanceledErr;
  SetDerivedFolderChooser([&](const std::string& prompt, const std::string&, dk_FileSpec* chosen) {
    EXPECT_EQ(prompt, "Select directory to save to");
    *chosen = dk_FileSpec(out.path(), true);
    return answer;
  });
  Controller().SelectSequence(mip);
  ASSERT_EQ(win_->ObeyCommand(cmd::SaveMIP), 0);
  EXPECT_FALSE(mip->IsSaved());
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
  answer = media::noErr;
  ASSERT_EQ(win_->ObeyCommand(cmd::SaveMIP), 0);
  EXPECT_TRUE(mip->IsSaved());
  // Saving the same sequence again makes a second folder beside the first.
  mip->SetSaved(false);
  ASSERT_EQ(win_->ObeyCommand(cmd::SaveMIP), 0);
  std::vector<std::string> folders;
  for (const auto& e : std::filesystem::directory_iterator(out.path()))
    folders.push_back(e.path().filename().string());
  std::sort(folders.begin(), folders.end());
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(folders[1], folders[0] + "_000");
  const auto mipFiles = DicomFilesIn(out.file(folders[0]));
  ASSERT_EQ(mipFiles.size(), 1u);
  std::vector<int32_t> samples;
  ASSERT_EQ(testdata::ReadStoredSamples(mipFiles[0], samples), "");
  EXPECT_EQ(samples, Projection(1, kSlices, true));

  // Closing now: Save saves both reslices (the MIP is saved) and the window goes.
  SetAlertPresenter([&](const AlertContent& content) {
    asked.push_back(content.number);
    return int16_t{0};  // Save
  });
  testdata::TempDir all;
  SetDerivedFolderChooser([&](const std::string&, const std::string&, dk_FileSpec* chosen) {
    *chosen = dk_FileSpec(all.path(), true);
    return media::OSErr{media::noErr};
  });
  const int32_t rows = reslice->GetFrameCount();
  EXPECT_TRUE(win_->AttemptClose());
  EXPECT_EQ(asked.back(), 20213);
  SetDerivedFolderChooser({});
  std::vector<std::string> sliceFolders;
  for (const auto& e : std::filesystem::directory_iterator(all.path()))
    sliceFolders.push_back(e.path().string());
  ASSERT_EQ(sliceFolders.size(), 2u);

  // Every file reads with DCMTK, and one reslice's folder opens again as one series.
  std::string folderOfY;
  for (const std::string& f : sliceFolders) {
    for (const std::string& file : DicomFilesIn(f)) {
      DcmFileFormat format;
      EXPECT_TRUE(format.loadFile(file.c_str()).good()) << file;
    }
    if (static_cast<int32_t>(DicomFilesIn(f).size()) == rows) folderOfY = f;
  }
  ASSERT_FALSE(folderOfY.empty());
  zut_BrowserWindowList::DeleteAll();
  const dk_FileSpec spec(folderOfY, true);
  OpenDocument(&spec, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  zut_BrowserWin* again = zut_BrowserWin::OpenWindows().front();
  EXPECT_EQ(again->GetController().CountSequences(), 1);
  ASSERT_NE(again->GetController().GetCurrentSequence(), nullptr);
  EXPECT_EQ(again->GetController().GetCurrentSequence()->GetFrameCount(), rows);
}

// A save whose files cannot be written is shown, and the sequence stays unsaved: closing still
// asks, and a save at closing that fails again keeps the window and its results.
TEST_F(DerivedSeriesWindowTest, SaveThatWritesNoFileIsReportedAndLeavesTheSequenceUnsaved) {
  WhenShown([](zut_DerivedDialogParts& parts) { Accept(parts, "1", "40"); });
  ASSERT_EQ(win_->ObeyCommand(cmd::CalculateMIP), 0);
  dk_SequenceBase* mip = Controller().GetCurrentSequence();
  ASSERT_EQ(mip->GetSequenceType(), kSequenceMIP);
  testdata::TempDir out;
  // A folder that is not there: neither the sequence's folder nor its files can be made in it.
  const std::string missing = out.file("missing");
  SetDerivedFolderChooser([&](const std::string&, const std::string&, dk_FileSpec* chosen) {
    *chosen = dk_FileSpec(missing, true);
    return media::OSErr{media::noErr};
  });
  const size_t before = alerts_.size();
  ASSERT_EQ(win_->ObeyCommand(cmd::SaveMIP), 0);
  EXPECT_FALSE(mip->IsSaved());
  EXPECT_GT(alerts_.size(), before);
  EXPECT_FALSE(std::filesystem::exists(missing));

  // Closing asks (the alert answers Save), the save fails again, and nothing is lost.
  EXPECT_FALSE(win_->AttemptClose());
  SetDerivedFolderChooser({});
  EXPECT_EQ(zut_BrowserWin::OpenWindows().size(), 1u);
  EXPECT_EQ(Controller().CountSequences(), 2);
  EXPECT_FALSE(mip->IsSaved());
}

// Ctrl+W during a cine with an unsaved MIP: Cancel at the question leaves the window as it was,
// still playing, its size held for the cine and its list column too. Escape then stops the cine
// as any stop does: the window can be resized again and the column's bar collapses it.
TEST_F(DerivedSeriesWindowTest, ACloseCancelledDuringACineLeavesTheCinePlaying) {
  // Closers queued by earlier tests for windows they deleted themselves.
  CP_M_DeferredTask::DiscardAll();
  WhenShown([](zut_DerivedDialogParts& parts) { Accept(parts, "1", "40"); });
  ASSERT_EQ(win_->ObeyCommand(cmd::CalculateMIP), 0);
  Controller().SelectSequence(source_);
  ASSERT_EQ(Controller().GetCurrentSequence(), source_);
  Controller().SetTool(Tool::Hand);
  win_->Show();
  QWidget* frames = win_->GetFrameGrid()->GetView()->GetWidget();
  kit_test::SendKey(frames, Qt::Key_Space, QStringLiteral(" "));
  ASSERT_TRUE(win_->IsPlaying());
  ASSERT_TRUE(win_->IsSizePinned());
  ASSERT_EQ(CinePlayCount::Get(), 1);

  std::vector<int32_t> asked;
  SetAlertPresenter([&](const AlertContent& content) {
    asked.push_back(content.number);
    return int16_t{2};  // Cancel
  });
  EXPECT_TRUE(win_->GetContentPane()->HandleKeyPress('w', U'w', kit_mod::Ctrl));
  EXPECT_EQ(asked, std::vector<int32_t>{20212});
  ASSERT_EQ(zut_BrowserWin::OpenWindows().size(), 1u);
  EXPECT_TRUE(win_->IsPlaying());
  EXPECT_TRUE(win_->GetFrameGrid()->IsCineRunning());
  EXPECT_TRUE(win_->IsSizePinned());
  EXPECT_EQ(CinePlayCount::Get(), 1);
  EXPECT_TRUE(win_->GetSplitter()->IsLocked());

  kit_test::SendKey(frames, Qt::Key_Escape);
  EXPECT_FALSE(win_->IsPlaying());
  EXPECT_FALSE(win_->IsSizePinned());
  EXPECT_EQ(CinePlayCount::Get(), 0);
  EXPECT_FALSE(win_->GetSplitter()->IsLocked());
  const int32_t width = win_->GetContentWidth();
  win_->ResizeContent(width + 40, win_->GetContentHeight());
  EXPECT_EQ(win_->GetContentWidth(), width + 40);
  SetAlertPresenter([this](const AlertContent& content) {
    alerts_.push_back(content.number);
    return int16_t{1};  // Don't Save
  });
}

// Types `path` into the folder chooser once it shows, as a user does, and presses Choose.
void TypeIntoFolderChooser(const std::string& path) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, path] {
    // The chooser's folder browser, in the dialog that shows the caller's prompt above it.
    QWidget* modal = QApplication::activeModalWidget();
    auto* dialog = qobject_cast<QFileDialog*>(modal);
    if (dialog == nullptr && modal != nullptr) dialog = modal->findChild<QFileDialog*>();
    if (dialog == nullptr) return;
    timer->stop();
    timer->deleteLater();
    auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (box == nullptr) {
      dialog->reject();
      return;
    }
    box->setText(QString::fromStdString(path));
    static_cast<QDialog*>(dialog)->accept();  // as the Choose button does
  });
  timer->start();
}

// Save Image with the folder typed in the chooser: a typed absolute path is where the files
// go, made when it is not there yet, and a folder that takes no file (one that cannot be made
// under a plain file, or a system folder) is refused with an alert, nothing written anywhere.
TEST_F(DerivedSeriesWindowTest, SaveImageGoesToTheTypedFolderAndRefusesOneThatTakesNoFile) {
  WhenShown([](zut_DerivedDialogParts& parts) { Accept(parts, "1", "40"); });
  ASSERT_EQ(win_->ObeyCommand(cmd::CalculateMIP), 0);
  dk_SequenceBase* mip = Controller().GetCurrentSequence();
  ASSERT_EQ(mip->GetSequenceType(), kSequenceMIP);
  SetDerivedFolderChooser({});
  testdata::TempDir out;
  const std::string typed = out.file("chosen/inner");
  std::ofstream(out.file("plain")) << "not a folder";

  // /sys takes no file even from the super-user and lists only folders: the chooser's list of
  // /proc would read /proc/kmsg, which blocks until the kernel logs something.
  for (const std::string& refused : {out.file("plain/not-there"), std::string("/sys")}) {
    SCOPED_TRACE(refused);
    const size_t before = alerts_.size();
    TypeIntoFolderChooser(refused);
    ASSERT_EQ(win_->ObeyCommand(cmd::SaveMIP), 0);
    EXPECT_FALSE(mip->IsSaved());
    ASSERT_EQ(alerts_.size(), before + 1);
    EXPECT_EQ(alerts_.back(), kFolderNotWritableErr);
  }
  EXPECT_FALSE(std::filesystem::exists(out.file("plain/not-there")));
  EXPECT_FALSE(std::filesystem::exists(typed));

  TypeIntoFolderChooser(typed);
  const size_t before = alerts_.size();
  ASSERT_EQ(win_->ObeyCommand(cmd::SaveMIP), 0);
  EXPECT_EQ(alerts_.size(), before);
  EXPECT_TRUE(mip->IsSaved());
  // One folder named after the sequence inside the typed one, holding the image.
  std::vector<std::filesystem::path> made;
  for (const auto& e : std::filesystem::directory_iterator(typed)) made.push_back(e.path());
  ASSERT_EQ(made.size(), 1u);
  ASSERT_TRUE(std::filesystem::is_directory(made[0]));
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(made[0]))
    files += e.path().extension() == ".dcm" ? 1 : 0;
  EXPECT_EQ(files, 1);
}

// Frame f (1-based) of the subtraction series: a background that every frame shares, and a
// contrast that grows with the frame in a band of columns, so that subtracting the mask leaves
// the band and a ramp that a misplaced mask would distort.
int32_t ContrastValue(int f, int y, int x) {
  const int band = (x >= 8 && x < 13) ? 40 * f : 0;
  return 600 + 37 * x + 23 * y + (x * y) % 11 + band;
}

std::vector<int32_t> ContrastFrame(int f) {
  std::vector<int32_t> v;
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kColumns; ++x) v.push_back(ContrastValue(f, y, x));
  return v;
}

// The values a 12-bit stored sample can hold.
constexpr int32_t kStoredLow = 0, kStoredHigh = 4095;

// The middle of a mask frame's values, where a difference of 0 lies.
double MaskMiddle(int mask) {
  const auto m = ContrastFrame(mask);
  const auto [low, high] = std::minmax_element(m.begin(), m.end());
  return (double(*low) + *high) / 2;
}

// Frame `live` less mask frame `mask` moved right by `left` and down by `top` (half pixels,
// the mask sampled between its four nearest pixels), each difference placed about the middle of
// the mask's values, rounded, and held inside the values a stored sample can hold. Pixels whose
// mask sample would reach outside the mask keep their own value.
std::vector<int32_t> ReferenceSubtraction(int live, int mask, double left, double top) {
  const auto l = ContrastFrame(live), m = ContrastFrame(mask);
  const int ix = int(std::floor(left)), iy = int(std::floor(top));
  const double fx = left - ix, fy = top - iy;
  auto at = [&](int y, int x) { return double(m[size_t(y * kColumns + x)]); };
  std::vector<double> d(l.size());
  std::vector<bool> touched(l.size(), false);
  for (int y = 0; y < kRows; ++y)
    for (int x = 0; x < kColumns; ++x) {
      const int r = y - iy, c = x - ix;
      if (r - 1 < 0 || r >= kRows || c - 1 < 0 || c >= kColumns) continue;
      const double under = at(r, c) * (1 - fx) * (1 - fy) + at(r, c - 1) * fx * (1 - fy) +
                           at(r - 1, c) * (1 - fx) * fy + at(r - 1, c - 1) * fx * fy;
      const size_t i = size_t(y * kColumns + x);
      d[i] = l[i] - under;
      touched[i] = true;
    }
  std::vector<int32_t> out = l;
  for (size_t i = 0; i < out.size(); ++i) {
    if (!touched[i]) continue;
    const double v = MaskMiddle(mask) + 0.5 + d[i];
    out[i] = int32_t(std::clamp(std::trunc(v), double(kStoredLow), double(kStoredHigh)));
  }
  return out;
}

TEST_F(DerivedSeriesWindowTest, MaskSubtractionFromTheDialogShowsTheShiftedDifference) {
  zut_BrowserWindowList::DeleteAll();
  testdata::TempDir twenty;
  for (int f = 1; f <= 20; ++f)
    ASSERT_EQ("", WriteSlice(twenty.file("xa" + std::to_string(100 + f)), f - 1, ContrastFrame(f)));
  const dk_FileSpec spec(twenty.path(), true);
  OpenDocument(&spec, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  win_ = zut_BrowserWin::OpenWindows().front();
  dk_SequenceBase* sequence = Controller().GetCurrentSequence();
  ASSERT_EQ(sequence->GetFrameCount(), 20);
  zut_FrameGrid* grid = win_->GetFrameGrid();
  ASSERT_NE(grid, nullptr);
  // The values of frame f as the window renders it for display, before the window and level.
  auto shown = [&](int f) {
    std::vector<int32_t> out;
    zut_QTViewerDoc& viewer = grid->GetViewer();
    if (grid->GetFrameDoc()->PrepareItemDocument(&viewer, f) != media::noErr ||
        viewer.rawOffscreen() == nullptr)
      return out;
    media::PixMapHandle pm = viewer.rawOffscreen()->GetPixMap();
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kColumns; ++x) {
        uint64_t value = 0;
        if (!media::GetPixelValue(pm, x, y, &value)) return std::vector<int32_t>{};
        out.push_back(int32_t(value));
      }
    return out;
  };
  // Plain frames first, so that any cached copy must give way once the mask is on.
  for (int f : {2, 5, 12, 20}) ASSERT_EQ(shown(f), ContrastFrame(f)) << "frame " << f;

  constexpr double kLeft = 2.5, kTop = 0.5;
  WhenShown([](zut_DerivedDialogParts& parts) {
    EXPECT_FALSE(parts.removeMask->IsEnabled());
    ASSERT_EQ(parts.fields.size(), 5u);  // mask, first, last, left shift, top shift
    parts.fields[0]->SetText("2");
    parts.fields[1]->SetText("5");
    parts.fields[2]->SetText("20");
    parts.fields[3]->SetText("2.5");
    parts.fields[4]->SetText("0.5");
    parts.accept->Click();
  });
  ASSERT_EQ(win_->ObeyCommand(cmd::MaskSubtraction), 0);

  // The record reaches the view state field by field, the left shift kept apart from the top.
  const SequenceViewState* v = Controller().GetCurrentViewState();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->subtractionOn, 1);
  EXPECT_EQ(v->maskFrame, 2);
  EXPECT_EQ(v->contrastFirst, 5);
  EXPECT_EQ(v->contrastLast, 20);
  EXPECT_EQ(v->maskShift[0], float(kLeft));
  EXPECT_EQ(v->maskShift[1], float(kTop));

  // Outside the range the frames stay as stored; inside, each is its difference from the mask.
  for (int f = 1; f <= 4; ++f) EXPECT_EQ(shown(f), ContrastFrame(f)) << "frame " << f;
  for (int f = 5; f <= 20; ++f)
    EXPECT_EQ(shown(f), ReferenceSubtraction(f, 2, kLeft, kTop)) << "frame " << f;

  // Opened again, the dialog shows the settings in their own boxes; Remove Mask ends it.
  WhenShown([](zut_DerivedDialogParts& parts) {
    EXPECT_EQ(parts.fields[0]->GetText(), "2");
    EXPECT_EQ(parts.fields[1]->GetText(), "5");
    EXPECT_EQ(parts.fields[2]->GetText(), "20");
    EXPECT_EQ(parts.fields[3]->GetText(), "2.5");
    EXPECT_EQ(parts.fields[4]->GetText(), "0.5");
    ASSERT_TRUE(parts.removeMask->IsEnabled());
    parts.removeMask->Click();
  });
  ASSERT_EQ(win_->ObeyCommand(cmd::MaskSubtraction), 0);
  EXPECT_EQ(Controller().GetCurrentViewState()->subtractionOn, 0);
  for (int f : {5, 20}) EXPECT_EQ(shown(f), ContrastFrame(f)) << "frame " << f;
  EXPECT_TRUE(alerts_.empty());
}

// Mask subtraction of pydicom's dose grid from the dialog: each frame of the range shows its
// doses less the mask frame's, about the middle of the mask's doses, as doses (the probe reads
// them, to within the 16-bit steps the frame is shown through); the frames outside the range
// keep their own doses exactly.
TEST_F(DerivedSeriesWindowTest, MaskSubtractionOfADoseGridSubtractsItsDoses) {
  SKIP_WITHOUT_PYDICOM();
  zut_BrowserWindowList::DeleteAll();
  testdata::TempDir dose;
  std::filesystem::copy_file(testdata::PydicomFile("rtdose.dcm"), dose.file("rtdose.dcm"));
  const dk_FileSpec spec(dose.path(), true);
  OpenDocument(&spec, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  win_ = zut_BrowserWin::OpenWindows().front();
  dk_SequenceBase* sequence = Controller().GetCurrentSequence();
  ASSERT_EQ(sequence->GetFrameCount(), 15);
  zut_FrameGrid* grid = win_->GetFrameGrid();
  ASSERT_NE(grid, nullptr);
  // The doses of frame f as the probe reads them.
  auto doses = [&](int f) {
    std::vector<double> out;
    zut_QTViewerDoc& viewer = grid->GetViewer();
    if (grid->GetFrameDoc()->PrepareItemDocument(&viewer, f) != media::noErr) return out;
    for (int16_t y = 0; y < 10; ++y)
      for (int16_t x = 0; x < 10; ++x) {
        PixelValueRecord pixel;
        if (viewer.GetPixelValue(&pixel, media::MakePoint(y, x)) != media::noErr ||
            !pixel.realValued)
          return std::vector<double>{};
        out.push_back(pixel.real);
      }
    return out;
  };
  std::map<int, std::vector<double>> plain;
  for (int f : {1, 2, 9, 15}) {
    plain[f] = doses(f);
    ASSERT_EQ(plain[f].size(), 100u) << f;
  }
  WhenShown([](zut_DerivedDialogParts& parts) {
    ASSERT_EQ(parts.fields.size(), 5u);  // mask, first, last, left shift, top shift
    parts.fields[0]->SetText("1");
    parts.fields[1]->SetText("9");
    parts.fields[2]->SetText("15");
    parts.fields[3]->SetText("0");
    parts.fields[4]->SetText("0");
    parts.accept->Click();
  });
  ASSERT_EQ(win_->ObeyCommand(cmd::MaskSubtraction), 0);
  ASSERT_EQ(Controller().GetCurrentViewState()->subtractionOn, 1);
  const std::vector<double>& mask = plain[1];
  const double middle =
      (*std::min_element(mask.begin(), mask.end()) + *std::max_element(mask.begin(), mask.end())) /
      2;
  EXPECT_EQ(doses(2), plain[2]);  // outside the range: the file's doses, exactly
  for (int f : {9, 15}) {
    const std::vector<double> shown = doses(f);
    ASSERT_EQ(shown.size(), 100u) << f;
    for (size_t i = 0; i < 100; ++i)
      EXPECT_NEAR(shown[i], plain[f][i] - mask[i] + middle, 2e-5) << "frame " << f << " " << i;
  }
  EXPECT_TRUE(alerts_.empty());
}

// Mask subtraction of a parametric map of floats (through its real world value mapping) and of
// a one-bit segmentation, which pydicom writes: the map's frames show their values less the
// mask's about the middle of the mask's values, to within the 16-bit steps they are shown
// through (the map's mask holds -6.25e7: its difference there is held at the top of the map's
// values, as a stored value's is); the segmentation's frames are subtracted as its bits, and
// nothing is refused.
TEST_F(DerivedSeriesWindowTest, MaskSubtractionOfAFloatMapAndOfASegmentation) {
  SKIP_WITHOUT_PYDICOM();
  testdata::TempDir made;
  std::string output;
  ASSERT_EQ(testdata::RunProgram(
                {"/usr/bin/python3",
                 std::string(OSTREL_SOURCE_DIR) + "/tests/components/pixel_forms_reference.py",
                 made.path(), OSTREL_PYDICOM_DIR},
                output),
            "")
      << output;
  for (const char* name : {"pm_float32.dcm", "seg_1bit.dcm"}) {
    SCOPED_TRACE(name);
    const bool bits = std::string(name) == "seg_1bit.dcm";
    zut_BrowserWindowList::DeleteAll();
    alerts_.clear();
    testdata::TempDir folder;
    std::filesystem::copy_file(made.file(name), folder.file(name));
    const dk_FileSpec spec(folder.path(), true);
    OpenDocument(&spec, kOpenFolder);
    ASSERT_EQ(windows_->Count(), 1u);
    win_ = zut_BrowserWin::OpenWindows().front();
    dk_SequenceBase* sequence = Controller().GetCurrentSequence();
    const int32_t count = sequence->GetFrameCount();
    ASSERT_EQ(count, bits ? 7 : 3);
    zut_FrameGrid* grid = win_->GetFrameGrid();
    ASSERT_NE(grid, nullptr);
    const int16_t rows = bits ? 5 : 7, columns = 5;
    auto values = [&](int f) {
      std::vector<double> out;
      zut_QTViewerDoc& viewer = grid->GetViewer();
      if (grid->GetFrameDoc()->PrepareItemDocument(&viewer, f) != media::noErr) return out;
      for (int16_t y = 0; y < rows; ++y)
        for (int16_t x = 0; x < columns; ++x) {
          PixelValueRecord pixel;
          if (viewer.GetPixelValue(&pixel, media::MakePoint(y, x)) != media::noErr) return out;
          out.push_back(bits ? pixel.value : pixel.real);
        }
      return out;
    };
    std::map<int, std::vector<double>> plain;
    double low = 1e300, high = -1e300;
    for (int f = 1; f <= count; ++f) {
      plain[f] = values(f);
      ASSERT_EQ(plain[f].size(), size_t(rows) * columns) << f;
      for (double v : plain[f]) low = std::min(low, v), high = std::max(high, v);
    }
    WhenShown([count](zut_DerivedDialogParts& parts) {
      ASSERT_EQ(parts.fields.size(), 5u);
      parts.fields[0]->SetText("1");
      parts.fields[1]->SetText("2");
      parts.fields[2]->SetText(std::to_string(count));
      parts.fields[3]->SetText("0");
      parts.fields[4]->SetText("0");
      parts.accept->Click();
    });
    ASSERT_EQ(win_->ObeyCommand(cmd::MaskSubtraction), 0);
    ASSERT_EQ(Controller().GetCurrentViewState()->subtractionOn, 1);
    EXPECT_TRUE(alerts_.empty());
    const std::vector<double>& mask = plain[1];
    if (bits) {
      // Every subtracted frame is drawn, all of them in one grid.
      sequence->GetViewState()->layoutRows = 3;
      sequence->GetViewState()->layoutColumns = 3;
      grid->ApplyLayout(true, false);
      zut_GridBaseView* view = grid->GetView();
      view->Refresh();
      view->SetSliceLimits(10000, 10000);
      for (int pass = 0;
           pass < 1000 && (view->FirstDirtyItem() != 0 || view->FindItemToRender(3, false) != 0);
           ++pass)
        view->DoBackgroundWork();
      for (int f = 2; f <= count; ++f) {
        EXPECT_EQ(values(f).size(), size_t(rows) * columns) << f;
        const zut_GridInfoItem* r = grid->GetFrameDoc()->GetItemRecord(f);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->status, kGridItemGood) << "frame " << f << " failed with " << r->failure;
      }
      continue;
    }
    const double middle = (*std::min_element(mask.begin(), mask.end()) +
                           *std::max_element(mask.begin(), mask.end())) /
                          2;
    const double step = 4 * (high - low) / 65535;
    for (int f = 2; f <= count; ++f) {
      const std::vector<double> shown = values(f);
      ASSERT_EQ(shown.size(), plain[f].size()) << f;
      for (size_t i = 0; i < shown.size(); ++i)
        EXPECT_NEAR(shown[i], std::clamp(plain[f][i] - mask[i] + middle, low, high), step)
            << "frame " << f << " " << i;
    }
  }
}

// The mask frame inside its own contrast range, unshifted: it is its own difference, zero
// everywhere, and shows flat at the middle of its range (not at the range's end, which 8-bit
// frames show white); the frames around it show their differences from it.
TEST_F(DerivedSeriesWindowTest, TheMaskFrameInsideItsRangeShowsTheSubtractionsZero) {
  zut_BrowserWindowList::DeleteAll();
  testdata::TempDir six;
  for (int f = 1; f <= 6; ++f)
    ASSERT_EQ("", WriteSlice(six.file("xa" + std::to_string(100 + f)), f - 1, ContrastFrame(f)));
  const dk_FileSpec spec(six.path(), true);
  OpenDocument(&spec, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  win_ = zut_BrowserWin::OpenWindows().front();
  zut_FrameGrid* grid = win_->GetFrameGrid();
  ASSERT_NE(grid, nullptr);
  auto shown = [&](int f) {
    std::vector<int32_t> out;
    zut_QTViewerDoc& viewer = grid->GetViewer();
    if (grid->GetFrameDoc()->PrepareItemDocument(&viewer, f) != media::noErr ||
        viewer.rawOffscreen() == nullptr)
      return out;
    media::PixMapHandle pm = viewer.rawOffscreen()->GetPixMap();
    for (int y = 0; y < kRows; ++y)
      for (int x = 0; x < kColumns; ++x) {
        uint64_t value = 0;
        if (!media::GetPixelValue(pm, x, y, &value)) return std::vector<int32_t>{};
        out.push_back(int32_t(value));
      }
    return out;
  };
  WhenShown([](zut_DerivedDialogParts& parts) {
    ASSERT_EQ(parts.fields.size(), 5u);
    parts.fields[0]->SetText("3");
    parts.fields[1]->SetText("1");
    parts.fields[2]->SetText("6");
    parts.fields[3]->SetText("0");
    parts.fields[4]->SetText("0");
    parts.accept->Click();
  });
  ASSERT_EQ(win_->ObeyCommand(cmd::MaskSubtraction), 0);
  for (int f = 1; f <= 6; ++f) {
    const auto live = ContrastFrame(f), mask = ContrastFrame(3);
    std::vector<int32_t> expected(live.size());
    for (size_t i = 0; i < live.size(); ++i) {
      const double v = MaskMiddle(3) + 0.5 + (live[i] - mask[i]);
      expected[i] = int32_t(std::clamp(std::trunc(v), double(kStoredLow), double(kStoredHigh)));
    }
    EXPECT_EQ(shown(f), expected) << "frame " << f;
  }
  const auto plain = ContrastFrame(3);
  const auto [low, high] = std::minmax_element(plain.begin(), plain.end());
  const std::vector<int32_t> flat(plain.size(), (*low + *high + 1) / 2);
  EXPECT_EQ(shown(3), flat);
  EXPECT_TRUE(alerts_.empty());
}

// Derived series whose source goes first: the source is deleted (or rejoined into another
// sequence) while what was made of it stays, and then that goes too. Nothing is left pointing
// at the sequence that went; the window shows a sequence of the list after each step.
TEST_F(DerivedSeriesWindowTest, DerivedSeriesOutliveTheSequenceTheyWereMadeOf) {
  auto mpr = [&] {
    WhenShown([](zut_DerivedDialogParts& parts) { parts.accept->Click(); });
    ASSERT_EQ(win_->ObeyCommand(cmd::CalculateMPR), 0);
  };
  auto mip = [&] {
    WhenShown([](zut_DerivedDialogParts& parts) { parts.accept->Click(); });
    ASSERT_EQ(win_->ObeyCommand(cmd::CalculateMIP), 0);
  };
  auto split = [&] {
    WhenShown([](zut_DerivedDialogParts& parts) {
      parts.fields[0]->SetText("2");
      parts.accept->Click();
    });
    ASSERT_EQ(win_->ObeyCommand(cmd::SplitSeries), 0);
  };
  auto ofType = [&](int32_t type) -> dk_SequenceBase* {
    for (dk_SequenceBase* s = GetFirstSequence(Controller().GetPatientRoot()); s != nullptr;
         s = FindNextSequence(s))
      if (s->GetSequenceType() == type) return s;
    return nullptr;
  };
  auto deleteOfType = [&](int32_t type) {
    dk_SequenceBase* s = ofType(type);
    ASSERT_NE(s, nullptr) << type;
    Controller().SelectSequence(s);
    ASSERT_EQ(win_->ObeyCommand(type == kSequenceMPRX || type == kSequenceMPRY ? cmd::DeleteMPR
                                                                               : cmd::DeleteMIP),
              0);
    EXPECT_EQ(ofType(type), nullptr) << type;
  };
  auto firstPart = [&] {
    dk_SequenceBase* s = GetFirstSequence(Controller().GetPatientRoot());
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->GetSplitPart(), 1);
    Controller().SelectSequence(s);
  };
  auto rejoin = [&] {
    firstPart();
    ASSERT_EQ(win_->ObeyCommand(cmd::RejoinSeries), 0);
  };
  const struct {
    const char* name;
    std::vector<std::function<void()>> steps;
    int32_t left;  // sequences in the list at the end
  } cases[] = {
      {"MPR, MIP of the MPR, delete the MPR, delete the MIP",
       {mpr, mip, [&] { deleteOfType(kSequenceMPRY); }, [&] { deleteOfType(kSequenceMIP); }},
       2},
      {"split, MIP of a part, rejoin, delete the MIP",
       {split, firstPart, mip, rejoin, [&] { deleteOfType(kSequenceMIP); }},
       1},
      {"split, MPR of a part, rejoin, delete both reslices",
       {split, firstPart, mpr, rejoin, [&] { deleteOfType(kSequenceMPRY); },
        [&] { deleteOfType(kSequenceMPRX); }},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zut_BrowserWindowList::DeleteAll();
    OpenSlices(kSlices);
    for (const auto& step : c.steps) {
      step();
      if (testing::Test::HasFatalFailure()) return;
      dk_SequenceBase* current = Controller().GetCurrentSequence();
      ASSERT_NE(current, nullptr);
      EXPECT_TRUE(HasRow(current));
      const auto strip = StripSequences();
      EXPECT_NE(std::find(strip.begin(), strip.end(), current), strip.end());
    }
    EXPECT_EQ(Controller().CountSequences(), c.left);
  }
  EXPECT_TRUE(alerts_.empty());
}

// The patient, study or series above a node in the patient list.
dk_DicomBaseElem* AncestorAt(dk_DicomBaseElem* node, int32_t level) {
  while (node != nullptr && node->GetLevel() != level) node = node->Parent();
  return node;
}

// The nodes of the table's rows from `row` up to its top row.
std::vector<dk_DicomBaseElem*> RowPath(CP_TreeTableItem* row) {
  std::vector<dk_DicomBaseElem*> out;
  for (; row != nullptr; row = row->GetParent())
    if (auto* item = dynamic_cast<zut_PatientTableItem*>(row)) out.push_back(item->GetNode());
  return out;
}

// In a folder of two patients, reslices of the first patient's CT and a projection of one of
// the reslices lie under that patient, its study and after its series, in the tree and in the
// table alike; the strip frames the sequence the window shows, and strip and list give each
// derived sequence one name, which stays as more are made of it.
TEST_F(DerivedSeriesWindowTest, DerivedSeriesOfOnePatientStayWithItsStudyInAFolderOfTwo) {
  zut_BrowserWindowList::DeleteAll();
  testdata::TempDir two;
  const Owner first{"AAA^FIRST", "P1", "1.2.826.0.1.3680043.9.7433.51"};
  const Owner second{"ZZZ^SECOND", "P2", "1.2.826.0.1.3680043.9.7433.52"};
  for (int s = 0; s < 12; ++s) {
    ASSERT_EQ("", WriteSlice(two.file("a" + std::to_string(100 + s)), s, {}, first));
    ASSERT_EQ("", WriteSlice(two.file("b" + std::to_string(100 + s)), s, {}, second));
  }
  const dk_FileSpec spec(two.path(), true);
  OpenDocument(&spec, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  win_ = zut_BrowserWin::OpenWindows().front();
  win_->Show();
  ASSERT_EQ(Controller().CountSequences(), 2);
  dk_SequenceBase* ct = Controller().GetFirstSequence();
  ASSERT_NE(ct, nullptr);
  dk_SequenceBase* other = FindNextSequence(ct);
  ASSERT_NE(other, nullptr);
  dk_DicomBaseElem* patient = AncestorAt(ct, kLevelPatient);
  dk_DicomBaseElem* study = AncestorAt(ct, kLevelStudy);
  ASSERT_NE(patient, AncestorAt(other, kLevelPatient));
  Controller().SelectSequence(ct);

  WhenShown([](zut_DerivedDialogParts& parts) { parts.accept->Click(); });
  ASSERT_EQ(win_->ObeyCommand(cmd::CalculateMPR), 0);
  dk_SequenceBase* y = Controller().GetCurrentSequence();
  ASSERT_EQ(y->GetSequenceType(), kSequenceMPRY);
  // The list as the user sees it now: its rows take their names as they are drawn.
  zut_PatientTable* table = win_->GetPatientTable();
  (void)table->GetWidget()->grab();
  WhenShown([](zut_DerivedDialogParts& parts) { parts.accept->Click(); });
  ASSERT_EQ(win_->ObeyCommand(cmd::CalculateMIP), 0);
  dk_SequenceBase* mip = Controller().GetCurrentSequence();
  ASSERT_EQ(mip->GetSequenceType(), kSequenceMIP);
  ASSERT_EQ(Controller().CountSequences(), 5);
  (void)table->GetWidget()->grab();

  // In the tree: the CT's study holds the CT, then each sequence made of it or of what was made
  // of it; the other patient holds only its own.
  std::vector<dk_SequenceBase*> inStudy;
  for (dk_SequenceBase* s = Controller().GetFirstSequence(); s != nullptr; s = FindNextSequence(s))
    if (AncestorAt(s, kLevelStudy) == study) inStudy.push_back(s);
  ASSERT_EQ(inStudy.size(), 4u);
  EXPECT_EQ(inStudy[0], ct);
  EXPECT_EQ(inStudy[1], y);
  EXPECT_EQ(inStudy[2], mip);
  EXPECT_EQ(inStudy[3]->GetSequenceType(), kSequenceMPRX);
  EXPECT_EQ(AncestorAt(mip, kLevelPatient), patient);
  EXPECT_EQ(AncestorAt(other, kLevelPatient)->ChildCount(), 1);

  // In the table: every row of a sequence hangs under its own patient's and study's rows, and the
  // rows come in the tree's order.
  std::vector<dk_DicomBaseElem*> rowOrder;
  for (CP_TreeTableItem* row : table->GetShownItems()) {
    auto* item = dynamic_cast<zut_PatientTableItem*>(row);
    auto* s = item != nullptr ? dynamic_cast<dk_SequenceBase*>(item->GetNode()) : nullptr;
    if (s == nullptr) continue;
    rowOrder.push_back(s);
    const auto path = RowPath(row);
    SCOPED_TRACE(item->GetLabel());
    EXPECT_NE(std::find(path.begin(), path.end(), AncestorAt(s, kLevelPatient)), path.end());
    for (dk_DicomBaseElem* node : path) {
      if (node->GetLevel() == kLevelPatient) {
        EXPECT_EQ(node, AncestorAt(s, kLevelPatient));
      }
      if (node->GetLevel() == kLevelStudy) {
        EXPECT_EQ(node, AncestorAt(s, kLevelStudy));
      }
    }
  }
  std::vector<dk_DicomBaseElem*> treeOrder;
  for (dk_SequenceBase* s = Controller().GetFirstSequence(); s != nullptr; s = FindNextSequence(s))
    treeOrder.push_back(s);
  EXPECT_EQ(rowOrder, treeOrder);

  // One current item: the strip frames the projection the window shows.
  zut_IndexGridDoc* strip = win_->GetIndexStrip()->GetIndexDoc();
  const auto items = StripSequences();
  const auto shown = std::find(items.begin(), items.end(), mip);
  ASSERT_NE(shown, items.end());
  EXPECT_EQ(strip->GetActiveItem(), int32_t(shown - items.begin()) + 1);
  // One name per sequence: the strip's caption is the row's label, and the reslice keeps the
  // name it was given before the projection was made of it.
  for (int32_t i = 1; i <= int32_t(items.size()); ++i) {
    auto* row = dynamic_cast<zut_PatientTableItem*>(
        zut_TreeListTable::FindItemByData(table, items[size_t(i - 1)]));
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(strip->GetItemCaption(i), row->GetLabel());
  }
  char title[256];
  y->GetTitle(title);
  EXPECT_EQ(std::string(title).rfind("[MPR-Y 2] ", 0), 0u) << title;
  mip->GetTitle(title);
  EXPECT_EQ(std::string(title).rfind("[MIP 1] ", 0), 0u) << title;
  EXPECT_TRUE(alerts_.empty());
}

// Whether the menu bar would offer `command` in the window now.
bool Offered(zut_BrowserWin* win, CommandT command) {
  StatusRecord r;
  if (!win->FindCommandStatus(command, r)) return false;
  auto at = r.enabled.find(command);
  return at != r.enabled.end() && at->second;
}

// Split Series is offered for a sequence that others were made of, and not for a sequence made
// of another.
TEST_F(DerivedSeriesWindowTest, SplitIsOfferedForASourceAndNotForWhatWasMadeOfIt) {
  EXPECT_TRUE(Offered(win_, cmd::SplitSeries));
  WhenShown([](zut_DerivedDialogParts& parts) { parts.accept->Click(); });
  ASSERT_EQ(win_->ObeyCommand(cmd::CalculateMIP), 0);
  ASSERT_EQ(Controller().GetCurrentSequence()->GetSequenceType(), kSequenceMIP);
  WhenShown([](zut_DerivedDialogParts& parts) { parts.accept->Click(); });
  Controller().SelectSequence(source_);
  ASSERT_EQ(win_->ObeyCommand(cmd::CalculateMPR), 0);
  ASSERT_EQ(Controller().GetCurrentSequence()->GetSequenceType(), kSequenceMPRY);
  // The reslice holds 20 frames, more than enough to split, but is made of the CT.
  EXPECT_FALSE(Offered(win_, cmd::SplitSeries));
  Controller().SelectSequence(source_);
  ASSERT_EQ(source_->GetDerivedCounter(), 3);
  EXPECT_TRUE(Offered(win_, cmd::SplitSeries));
}

// A localizer series of several images in one study with an axial CT: reslices are offered for
// the CT and not for the localizer, whose images each cut the body in a plane of their own.
TEST_F(DerivedSeriesWindowTest, MprIsNotOfferedForALocalizerSeries) {
  zut_BrowserWindowList::DeleteAll();
  testdata::TempDir study;
  for (int s = 0; s < 10; ++s)
    ASSERT_EQ("", WriteSlice(study.file("ct" + std::to_string(100 + s)), s));
  for (int s = 0; s < 8; ++s) {
    testdata::ImageSpec spec;
    spec.rows = kRows;
    spec.columns = kColumns;
    spec.modality = "CT";
    spec.samples = Slice(s);
    spec.extra = {{{0x0008, 0x0008}, "ORIGINAL\\PRIMARY\\LOCALIZER"},
                  {{0x0020, 0x000D}, kStudy},
                  {{0x0020, 0x000E}, std::string(kStudy) + ".9"},
                  {{0x0020, 0x0011}, "1"},
                  {{0x0020, 0x0013}, std::to_string(s + 1)},
                  {{0x0020, 0x0032}, "0\\" + std::to_string(s * 5) + "\\0"},
                  {{0x0020, 0x0037}, "1\\0\\0\\0\\0\\-1"},
                  {{0x0028, 0x0030}, "0.5\\0.5"},
                  {{0x0008, 0x103E}, "SCOUT"}};
    ASSERT_EQ("", testdata::WriteDicom(study.file("scout" + std::to_string(100 + s)), spec));
  }
  const dk_FileSpec spec(study.path(), true);
  OpenDocument(&spec, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  win_ = zut_BrowserWin::OpenWindows().front();
  ASSERT_EQ(Controller().CountSequences(), 2);
  dk_SequenceBase* scout = nullptr;
  dk_SequenceBase* ct = nullptr;
  for (dk_SequenceBase* s = Controller().GetFirstSequence(); s != nullptr; s = FindNextSequence(s))
    (s->GetFrameCount() == 8 ? scout : ct) = s;
  ASSERT_NE(scout, nullptr);
  ASSERT_NE(ct, nullptr);
  ASSERT_EQ(ct->GetFrameCount(), 10);
  Controller().SelectSequence(ct);
  EXPECT_TRUE(Offered(win_, cmd::CalculateMPR));
  Controller().SelectSequence(scout);
  EXPECT_FALSE(Offered(win_, cmd::CalculateMPR));
  // A projection of the localizer images stays offered.
  EXPECT_TRUE(Offered(win_, cmd::CalculateMIP));
}

// An XA run of 8-bit frames: a textured background that never changes, and a vessel (columns
// 12..15) that darkens from frame 6 on as contrast arrives.
constexpr int kRunSide = 32, kRunFrames = 12;
int RunValue(int f, int y, int x) {
  const int background = 90 + (3 * x + 2 * y) % 40;
  const bool vessel = x >= 12 && x < 16;
  return vessel && f >= 6 ? background - std::min(80, 16 * (f - 5)) : background;
}

// The window's picture of the grid as it is on the screen, every visible cell drawn.
QImage ShownGrid(zut_FrameGrid& grid) {
  zut_GridBaseView* view = grid.GetView();
  view->Refresh();
  view->SetSliceLimits(10000, 10000);
  for (int pass = 0;
       pass < 1000 && (view->FirstDirtyItem() != 0 || view->FindItemToRender(3, false) != 0);
       ++pass)
    view->DoBackgroundWork();
  view->Refresh();
  return view->GetWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Subtracted against its first frame, the run keeps one grey for the background from frame to
// frame while the vessel darkens, at the window the run is shown with: the frames are not each
// stretched on their own differences, which turned the background from grey to white the
// moment the contrast came.
TEST_F(DerivedSeriesWindowTest, ASubtractedRunKeepsItsBackgroundGreyAsTheContrastArrives) {
  zut_BrowserWindowList::DeleteAll();
  testdata::TempDir run;
  {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = kRunSide;
    spec.frames = kRunFrames;
    spec.bitsAllocated = spec.bitsStored = 8;
    spec.highBit = 7;
    spec.modality = "XA";
    spec.windowCenter = 128;
    spec.windowWidth = 256;
    for (int f = 1; f <= kRunFrames; ++f)
      for (int y = 0; y < kRunSide; ++y)
        for (int x = 0; x < kRunSide; ++x) spec.samples.push_back(RunValue(f, y, x));
    spec.extra = {{{0x0020, 0x000D}, kStudy}, {{0x0020, 0x000E}, std::string(kStudy) + ".7"}};
    ASSERT_EQ("", testdata::WriteDicom(run.file("run"), spec));
  }
  const dk_FileSpec spec(run.path(), true);
  OpenDocument(&spec, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  win_ = zut_BrowserWin::OpenWindows().front();
  win_->Show();
  dk_SequenceBase* sequence = Controller().GetCurrentSequence();
  ASSERT_NE(sequence, nullptr);
  ASSERT_EQ(sequence->GetFrameCount(), kRunFrames);
  WhenShown([](zut_DerivedDialogParts& parts) {
    parts.fields[0]->SetText("1");
    parts.fields[1]->SetText("2");
    parts.fields[2]->SetText(std::to_string(kRunFrames));
    parts.fields[3]->SetText("0");
    parts.fields[4]->SetText("0");
    parts.accept->Click();
  });
  ASSERT_EQ(win_->ObeyCommand(cmd::MaskSubtraction), 0);
  ASSERT_EQ(Controller().GetCurrentViewState()->subtractionOn, 1);

  zut_FrameGrid* grid = win_->GetFrameGrid();
  ASSERT_NE(grid, nullptr);
  // The grey at image point (y, x) of frame f, as the frame's cell shows it.
  auto grey = [&](int f, int y, int x) {
    sequence->SetCurrentFrame(f);
    grid->SyncActiveItem(0, true);
    (void)grid->GetView()->ScrollToItem(f, false, true);
    const QImage shown = ShownGrid(*grid);
    CP_Frame image;
    if (!grid->GetFrameView()->ItemImageRectInView(f, &image)) return -1;
    const int px = image.left + (2 * x + 1) * image.width / (2 * kRunSide);
    const int py = image.top + (2 * y + 1) * image.height / (2 * kRunSide);
    if (px < 0 || py < 0 || px >= shown.width() || py >= shown.height()) return -1;
    return qGray(shown.pixel(px, py));
  };
  // One background point, one vessel point, away from the cell's corner texts.
  const int backgroundGrey = grey(2, 16, 6);
  EXPECT_GT(backgroundGrey, 40);
  EXPECT_LT(backgroundGrey, 215);
  int vesselBefore = grey(5, 16, 13);
  EXPECT_NEAR(vesselBefore, backgroundGrey, 2);
  for (int f = 3; f <= kRunFrames; ++f) {
    SCOPED_TRACE("frame " + std::to_string(f));
    EXPECT_NEAR(grey(f, 16, 6), backgroundGrey, 1);
    const int vessel = grey(f, 16, 13);
    if (f >= 6 && f <= 10) {
      EXPECT_LT(vessel, vesselBefore);
      vesselBefore = vessel;
    }
  }
  EXPECT_TRUE(alerts_.empty());
}

// The cine rate the panel shows is the current sequence's, set by the user and kept by it:
// Calculate MPR leaves the source's frames as they were (their timing, and a window the user
// chose), a reslice shows its own rate, and a split part and the sequence rejoined from the parts
// show the rate of the sequence they came from.
TEST_F(DerivedSeriesWindowTest, TheCineRateAndTheFramesWindowStayThroughMprSplitAndRejoin) {
  win_->Show();
  zut_ToolPanel* panel = win_->GetPanel();
  ASSERT_NE(panel, nullptr);
  ASSERT_NE(panel->RateArrows(), nullptr);
  ASSERT_EQ(panel->GetCineRate(), 15);
  // The user's rate, and a window of the user's on frame 5.
  panel->RateArrows()->SetValue(24);
  ASSERT_NEAR(source_->GetPlaybackRate(gPrefs), 24, 0.01);
  FrameDisplayState& five = source_->GetFrameInfo(5)->display;
  five.SetWindow(1000, 600);

  WhenShown([](zut_DerivedDialogParts& parts) { parts.accept->Click(); });
  ASSERT_EQ(win_->ObeyCommand(cmd::CalculateMPR), 0);
  ASSERT_EQ(Controller().GetCurrentSequence()->GetSequenceType(), kSequenceMPRY);
  EXPECT_EQ(panel->GetCineRate(), 15);
  Controller().SelectSequence(source_);
  EXPECT_EQ(panel->GetCineRate(), 24);
  EXPECT_EQ(source_->GetFrameInfo(5)->display.windowWidth, 1000);
  EXPECT_EQ(source_->GetFrameInfo(5)->display.windowCentre, 600);

  WhenShown([](zut_DerivedDialogParts& parts) {
    parts.fields[0]->SetText("2");
    parts.accept->Click();
  });
  ASSERT_EQ(win_->ObeyCommand(cmd::SplitSeries), 0);
  dk_SequenceBase* part = Controller().GetCurrentSequence();
  ASSERT_EQ(part->GetSplitPart(), 1);
  EXPECT_EQ(panel->GetCineRate(), 24);
  EXPECT_NEAR(part->GetPlaybackRate(gPrefs), 24, 0.01);
  ASSERT_EQ(win_->ObeyCommand(cmd::RejoinSeries), 0);
  dk_SequenceBase* joined = Controller().GetCurrentSequence();
  ASSERT_EQ(joined->GetFrameCount(), kSlices);
  EXPECT_EQ(panel->GetCineRate(), 24);
  EXPECT_NEAR(joined->GetPlaybackRate(gPrefs), 24, 0.01);
  EXPECT_EQ(joined->GetFrameInfo(5)->display.windowWidth, 1000);
}

// A CT series without a window of its own: every slice holds one value but for a bright corner
// that grows from slice to slice, so that the sequence's default window (made of the frames
// described so far) widens as more frames are read.
constexpr int32_t kPlainValue = 1000;
std::string WriteWindowlessSlice(const std::string& path, int s) {
  testdata::ImageSpec spec;
  spec.rows = kRows;
  spec.columns = kColumns;
  spec.modality = "CT";
  spec.windowCenter = 0;
  spec.windowWidth = 0;
  spec.samples.assign(size_t(kRows * kColumns), kPlainValue);
  spec.samples[0] = 0;
  spec.samples[size_t(kColumns - 1)] = 1400 + 60 * s;
  spec.extra = {{{0x0020, 0x000D}, kStudy},
                {{0x0020, 0x000E}, std::string(kStudy) + ".1"},
                {{0x0020, 0x0011}, "3"},
                {{0x0020, 0x0013}, std::to_string(s + 1)},
                {{0x0020, 0x0032}, "0\\0\\" + std::to_string(s * 2)},
                {{0x0020, 0x0037}, "1\\0\\0\\0\\1\\0"},
                {{0x0028, 0x0030}, "0.5\\0.5"}};
  return testdata::WriteDicom(path, spec);
}

// DICOM's linear window to 8 bits.
int LinearGrey(double x, double centre, double width) {
  const double c = centre - 0.5, w = width - 1;
  return int(std::lround(std::clamp(((x - c) / w + 0.5) * 255.0, 0.0, 255.0)));
}

// Every frame the grid shows, its cell drawn once all the grid's work is done, is drawn with the
// window the panel shows for the current frame: at first paint of a windowless series, in a part
// split from it, and in a reslice of it. The middle of each frame (plain value) is compared with
// the grey that window gives it.
TEST_F(DerivedSeriesWindowTest, EveryFrameShownIsDrawnWithThePanelsWindow) {
  zut_BrowserWindowList::DeleteAll();
  testdata::TempDir plain;
  for (int s = 0; s < 24; ++s)
    ASSERT_EQ("", WriteWindowlessSlice(plain.file("ct" + std::to_string(100 + s)), s));
  const dk_FileSpec spec(plain.path(), true);
  OpenDocument(&spec, kOpenFolder);
  ASSERT_EQ(windows_->Count(), 1u);
  win_ = zut_BrowserWin::OpenWindows().front();
  win_->Show();
  zut_FrameGrid* grid = win_->GetFrameGrid();
  ASSERT_NE(grid, nullptr);
  // The running program's frame cache, which the grid fills ahead of the frames it shows.
  static zut_ImageBuffer frames;
  frames.SetBudget(int64_t{256} << 20);
  grid->GetFrameDoc()->SetFrameCacheTarget(&frames);
  auto expectOneWindow = [&](const char* when) {
    SCOPED_TRACE(when);
    const QImage shown = ShownGrid(*grid);
    const FrameDisplayState* d = Controller().GetCurrentFrameDisplayState();
    ASSERT_NE(d, nullptr);
    const int expected = LinearGrey(kPlainValue, d->windowCentre, d->windowWidth);
    dk_SequenceBase* s = Controller().GetCurrentSequence();
    int checked = 0;
    for (int32_t f = 1; f <= s->GetFrameCount(); ++f) {
      if (!grid->GetView()->IsItemVisible(f, false)) continue;
      CP_Frame image;
      if (!grid->GetFrameView()->ItemImageRectInView(f, &image)) continue;
      const int x = image.left + image.width / 2, y = image.top + image.height / 2;
      if (x < 0 || y < 0 || x >= shown.width() || y >= shown.height()) continue;
      EXPECT_NEAR(qGray(shown.pixel(x, y)), expected, 1)
          << "frame " << f << " under panel W " << d->windowWidth << " C " << d->windowCentre
          << " frame's own W " << s->GetFrameInfo(f)->display.windowWidth << " C "
          << s->GetFrameInfo(f)->display.windowCentre;
      ++checked;
    }
    EXPECT_GE(checked, 2);
  };
  expectOneWindow("first paint");
  WhenShown([](zut_DerivedDialogParts& parts) {
    parts.fields[0]->SetText("2");
    parts.accept->Click();
  });
  ASSERT_EQ(win_->ObeyCommand(cmd::SplitSeries), 0);
  expectOneWindow("split");
  ASSERT_EQ(win_->ObeyCommand(cmd::RejoinSeries), 0);
  WhenShown([](zut_DerivedDialogParts& parts) { parts.accept->Click(); });
  ASSERT_EQ(win_->ObeyCommand(cmd::CalculateMPR), 0);
  ASSERT_EQ(Controller().GetCurrentSequence()->GetSequenceType(), kSequenceMPRY);
  expectOneWindow("reslice");
}

// A series written in ISO_IR 100: each reslice file copies the source's texts as they are
// stored and its Specific Character Set with them, so the toolkit's own conversion to UTF-8 reads
// the names right.
class DerivedSeriesCharsetTest : public DerivedSeriesWindowTest {
 protected:
  Owner SliceOwner() const override {
    Owner owner;
    owner.patientName = "Buc^J\xe9r\xf4me";
    owner.characterSet = "ISO_IR 100";
    owner.description =
        "AXIAL r\xe9"
        "f\xe9rence";
    return owner;
  }
};

TEST_F(DerivedSeriesCharsetTest, AnMprOfAnIsoIr100SeriesDeclaresTheSetOfItsBytes) {
  WhenShown([](zut_DerivedDialogParts& parts) { Accept(parts, "1", "40"); });
  ASSERT_EQ(win_->ObeyCommand(cmd::CalculateMPR), 0);
  EXPECT_TRUE(alerts_.empty());
  dk_DicomBaseElem* study = source_->Parent()->Parent();
  ASSERT_EQ(study->ChildCount(), 3);
  for (int32_t n : {2, 3}) {
    auto* reslice = dynamic_cast<dk_SequenceBase*>(study->GetChild(n)->FirstChild());
    ASSERT_NE(reslice, nullptr);
    const std::string path = FilePath(reslice->GetFrameElement(1));
    SCOPED_TRACE(path);
    std::string plain, converted;
    ASSERT_EQ(testdata::RunProgram({"dcmdump", path}, plain), "") << plain;
    EXPECT_NE(plain.find("(0008,0005) CS [ISO_IR 100]"), std::string::npos) << plain;
    ASSERT_EQ(testdata::RunProgram({"dcmdump", "+U8", path}, converted), "") << converted;
    EXPECT_NE(converted.find("(0010,0010) PN [Buc^Jérôme]"), std::string::npos) << converted;
    EXPECT_NE(converted.find("[AXIAL référence"), std::string::npos) << converted;
    EXPECT_EQ(converted.find("E: "), std::string::npos) << converted;
    // The patient list shows the reslice under the same patient, its name read right.
    EXPECT_STREQ(static_cast<dk_Patient*>(study->Parent())->patientName, "Buc Jérôme");
  }
}

// The reslices' files hold their frames as the frame cache would: shown and worked ahead, they
// are read from those files and never spooled a second time, while the source's frames are; the
// grid still keeps its pictures, and the reslice shows the pixels its file holds.
TEST_F(DerivedSeriesWindowTest, TheReslicesFramesAreReadFromTheirFilesNotSpooledAgain) {
  win_->Show();
  zut_FrameGrid* grid = win_->GetFrameGrid();
  ASSERT_NE(grid, nullptr);
  static zut_ImageBuffer frames;
  frames.RemoveAll();
  grid->GetFrameDoc()->SetFrameCacheTarget(&frames);
  (void)ShownGrid(*grid);
  const size_t sourceFrames = frames.entryCount();
  EXPECT_EQ(sourceFrames, size_t(kSlices));
  const int64_t spooled = frames.spoolBytes();

  WhenShown([](zut_DerivedDialogParts& parts) { parts.accept->Click(); });
  ASSERT_EQ(win_->ObeyCommand(cmd::CalculateMPR), 0);
  dk_SequenceBase* y = Controller().GetCurrentSequence();
  ASSERT_EQ(y->GetSequenceType(), kSequenceMPRY);
  grid->GetFrameDoc()->SetFrameCacheTarget(&frames);
  const QImage shown = ShownGrid(*grid);
  EXPECT_EQ(frames.entryCount(), sourceFrames);
  EXPECT_EQ(frames.spoolBytes(), spooled);
  ASSERT_NE(grid->GetFrameDoc()->GetItemCache(), nullptr);
  EXPECT_GT(grid->GetFrameDoc()->GetItemCache()->entryCount(), 0u);
  for (int32_t f = 1; f <= y->GetFrameCount(); ++f) {
    int32_t frame = -1;
    uint32_t key = 1;
    y->GetFrameCacheKey(f, &frame, &key);
    EXPECT_EQ(key, 0u) << f;
  }
  // Stepped through, each reslice frame is decoded from its file again, as the first time.
  for (int32_t f = 1; f <= y->GetFrameCount(); ++f) {
    (void)win_->HandleKeyPress(kit_key::Down, 0);
    grid->GetView()->UpdateNow();
  }
  EXPECT_EQ(frames.entryCount(), sourceFrames);
  EXPECT_FALSE(shown.isNull());
  EXPECT_TRUE(alerts_.empty());
}

}  // namespace
