// Marks as a user sets them in a browser window on a study of two series (an MR of six slices and
// a CT of three): the patient list's context menu marks the row clicked and the thumbnails' the
// thumbnail clicked, each item named for what it will do, in every interface language; the
// patient list's row and the strip's thumbnail then show the marked sign, drawn again by the
// window itself (Ctrl+M and the list's Mark All, Unmark All and Toggle Marked too), not left
// for some later repaint.

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QMenu>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_Open.h"
#include "app/zut_PopupMenus.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_SequenceBase.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_GridBaseView.h"
#include "documents/zut_IndexGrid.h"
#include "documents/zut_IndexGridDoc.h"
#include "kit/CP_Menu.h"
#include "media/Resources.h"
#include "tables/zut_PatientTable.h"
#include "tests/documents/grid_test_support.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/platform/kit/kit_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/disc_slices.h"
#include "whole_first_read.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"

namespace {

constexpr int kSize = 48;
constexpr const char* kStudy = "1.2.826.0.1.3680043.9.7433.100";

// An item of a popup menu as the user reads it.
struct ShownItem {
  std::string text;
  bool enabled = false;
};

// Reads the popup menu that opens next, then chooses its item at `position` (1-based, separators
// counted) with the keyboard; a disabled item, or position 0, dismisses it with Escape.
void ReadAndChooseFromNextPopup(std::vector<ShownItem>* shown, int position, int triesLeft = 200) {
  QTimer::singleShot(10, [shown, position, triesLeft] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || !menu->windowHandle() || !menu->windowHandle()->isExposed()) {
      if (triesLeft > 0) {
        ReadAndChooseFromNextPopup(shown, position, triesLeft - 1);
      } else {
        ADD_FAILURE() << "no popup menu opened";
      }
      return;
    }
    const QList<QAction*> actions = menu->actions();
    for (QAction* a : actions) shown->push_back({a->text().toStdString(), a->isEnabled()});
    if (position < 1 || position > actions.size() || !actions[position - 1]->isEnabled()) {
      QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
      QCoreApplication::sendEvent(menu, &esc);
      return;
    }
    menu->setActiveAction(actions[position - 1]);
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QCoreApplication::sendEvent(menu, &enter);
  });
}

// The pixels of the tick the marked sign is drawn with, in a rectangle of a pane as last drawn:
// a green no image of these series holds.
int32_t SignPixels(CP_Pane* pane, const CP_Frame& r) {
  media::GWorldPtr world = pane->GetPixelWorld();
  int32_t count = 0;
  for (int32_t v = r.top; v < r.Bottom(); ++v) {
    for (int32_t h = r.left; h < r.Right(); ++h) {
      const media::RGBColor c = grid_test::PixelAt(world, h, v);
      const int red = c.red >> 8, green = c.green >> 8, blue = c.blue >> 8;
      if (green > 0x60 && red < 0x40 && blue < 0x60) ++count;
    }
  }
  return count;
}

class WindowMarksTest : public testing::Test {
 protected:
  windowtest::WholeFirstRead wholeFirstRead_;
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    DisposePrefs();
    gPrefs = new zut_Prefs("ostrel-test", "unused-prefs");
    gPrefs->SetDefaults();
    zut_AppServices::Reset();
    zut_AppServices::Get().browserWindows = windows_;
    SetAlertPresenter([this](const AlertContent& content) {
      alerts_.push_back(content.number);
      return int16_t{0};
    });
    for (int s = 0; s < 6; ++s) WriteSlice("mr" + std::to_string(s), s, "1", "MR");
    for (int s = 0; s < 3; ++s) WriteSlice("ct" + std::to_string(s), 5 - s, "2", "CT");
  }
  void TearDown() override {
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
  }
  void WriteSlice(const std::string& name, int s, const std::string& series,
                  const std::string& modality) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = kSize;
    spec.modality = modality;
    spec.windowCenter = 2048;
    spec.windowWidth = 4096;
    spec.samples = testdata::DiscSliceSamples(s, kSize);
    spec.extra = {{{0x0020, 0x000D}, kStudy},
                  {{0x0020, 0x000E}, std::string(kStudy) + "." + series},
                  {{0x0020, 0x0011}, series},
                  {{0x0020, 0x0013}, std::to_string(s + 1)}};
    ASSERT_EQ("", testdata::WriteDicom(dir_.file(name), spec));
  }
  // The window on the study, on screen and active, its table open down to the sequences.
  zut_BrowserWin* Open() {
    const dk_FileSpec spec(dir_.path(), true);
    OpenDocument(&spec, kOpenFolder);
    EXPECT_EQ(windows_->Count(), 1u);
    if (windows_->Count() != 1) return nullptr;
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    win->ResizeContent(1200, 800);
    QWidget* top = win->GetWidget();
    top->show();
    QApplication::setActiveWindow(top);
    QApplication::processEvents();
    (void)win->ObeyCommand(cmd::ExpandLevels.At(3));
    mr_ = ct_ = nullptr;
    DOController& c = win->GetController();
    for (dk_SequenceBase* s = c.GetFirstSequence(); s != nullptr; s = FindNextSequence(s))
      (s->GetFrameCount() == 6 ? mr_ : ct_) = s;
    EXPECT_NE(mr_, nullptr);
    EXPECT_NE(ct_, nullptr);
    EXPECT_EQ(c.GetCurrentSequence(), mr_);
    return win;
  }
  // The table's row of a node.
  static CP_TreeTableItem* RowOf(zut_PatientTable* table, const dk_DicomBaseElem* node) {
    for (CP_TreeTableItem* row : table->GetShownItems()) {
      auto* item = dynamic_cast<zut_PatientTableItem*>(row);
      if (item != nullptr && item->GetNode() == node) return row;
    }
    return nullptr;
  }
  // The tick pixels in the sign column of a sequence's row, as the table last drew it.
  static int32_t RowSign(zut_PatientTable* table, const dk_DicomBaseElem* node) {
    CP_TreeTableItem* row = RowOf(table, node);
    if (row == nullptr) return -1;
    const CP_Frame r = table->GetItemRect(row);
    const int32_t left = table->GetFrame().width - zut_PatientTable::kSignColumn;
    return SignPixels(table, CP_Frame{r.top, left, zut_PatientTable::kSignReserve, r.height});
  }
  // The strip's item of a sequence.
  static int32_t ItemOf(zut_IndexGrid* strip, const dk_DicomBaseElem* sequence) {
    dk_SequenceParent* parent = strip->GetIndexDoc()->GetParent();
    return parent != nullptr ? parent->IndexOfSequence(sequence) : 0;
  }
  // The tick pixels in the top-right quarter of a sequence's thumbnail, as the strip last drew it.
  static int32_t ThumbnailSign(zut_IndexGrid* strip, const dk_DicomBaseElem* sequence) {
    CP_Frame cell;
    if (!strip->GetView()->ItemCellRectInPort(ItemOf(strip, sequence), &cell)) return -1;
    return SignPixels(strip->GetView(), CP_Frame{cell.top, cell.left + cell.width / 2,
                                                 cell.width / 2, cell.height / 2});
  }
  // The table and the strip as the window draws them now: what is due to be drawn, and the
  // strip's idle work (thumbnails rendered, dirty items drawn) done. Nothing is drawn anew that
  // the window did not ask for.
  static void Settle(zut_BrowserWin* win) {
    QApplication::processEvents();
    win->GetPatientTable()->UpdateNow();
    zut_GridBaseView* view = win->GetIndexStrip()->GetView();
    view->SetSliceLimits(10000, 10000);
    view->UpdateNow();
    for (int pass = 0;
         pass < 60 && (view->FirstDirtyItem() != 0 || view->FindItemToRender(3, true) != 0);
         ++pass) {
      view->DoBackgroundWork();
      view->UpdateNow();
    }
  }
  // Right-clicks a pane at a point, reads its context menu and chooses the command's item
  // (0: none); answers the menu as shown.
  static std::vector<ShownItem> ContextClick(CP_Pane* pane, const CP_Point& at, CommandT choose) {
    std::vector<ShownItem> shown;
    const int position = choose != 0 ? pane->GetContextMenu()->FindItemByCommand(choose) : 0;
    EXPECT_TRUE(choose == 0 || position > 0) << choose;
    ReadAndChooseFromNextPopup(&shown, position);
    pane->HandleContextClick(at);
    return shown;
  }
  // The item of a command in a menu as shown.
  static ShownItem ItemIn(const std::vector<ShownItem>& shown, CP_Pane* pane, CommandT command) {
    const int position = pane->GetContextMenu()->FindItemByCommand(command);
    return position > 0 && position <= static_cast<int>(shown.size()) ? shown[position - 1]
                                                                      : ShownItem{"(missing)"};
  }
  static CP_Point OnRow(zut_PatientTable* table, const dk_DicomBaseElem* node) {
    CP_TreeTableItem* row = RowOf(table, node);
    return row != nullptr ? CP_Point{table->GetItemRect(row).top + 2, 60} : CP_Point{-1, -1};
  }
  static CP_Point OnThumbnail(zut_IndexGrid* strip, const dk_DicomBaseElem* sequence) {
    CP_Frame cell;
    if (!strip->GetView()->ItemCellRectInPort(ItemOf(strip, sequence), &cell)) return {-1, -1};
    return CP_Point{cell.top + cell.height / 2, cell.left + cell.width / 2};
  }

  testdata::TempDir dir_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
  std::vector<int32_t> alerts_;
  dk_SequenceBase* mr_ = nullptr;
  dk_SequenceBase* ct_ = nullptr;
};

// The CT's row, though the MR is shown: Mark marks the CT alone; the row and the CT's thumbnail
// show the sign at once; the item then reads Unmark Sequence and takes the mark off again. A
// patient's row is no sequence: its Mark is disabled and marks nothing.
TEST_F(WindowMarksTest, ThePatientListsMarkActsOnTheRowClicked) {
  zut_BrowserWin* win = Open();
  ASSERT_NE(win, nullptr);
  zut_PatientTable* table = win->GetPatientTable();
  zut_IndexGrid* strip = win->GetIndexStrip();
  ASSERT_NE(strip, nullptr);
  ASSERT_GT(ItemOf(strip, ct_), 0);
  Settle(win);
  EXPECT_EQ(RowSign(table, ct_), 0);
  EXPECT_EQ(ThumbnailSign(strip, ct_), 0);

  std::vector<ShownItem> shown = ContextClick(table, OnRow(table, ct_), cmd::PatientListMark);
  EXPECT_EQ(ItemIn(shown, table, cmd::PatientListMark).text, "Mark");
  EXPECT_TRUE(ItemIn(shown, table, cmd::PatientListMark).enabled);
  EXPECT_TRUE(ct_->IsMarked());
  EXPECT_FALSE(mr_->IsMarked());
  EXPECT_EQ(win->GetController().GetCurrentSequence(), mr_);
  Settle(win);
  EXPECT_GT(RowSign(table, ct_), 8);
  EXPECT_EQ(RowSign(table, mr_), 0);
  EXPECT_GT(ThumbnailSign(strip, ct_), 8);
  EXPECT_EQ(ThumbnailSign(strip, mr_), 0);

  shown = ContextClick(table, OnRow(table, ct_), cmd::PatientListMark);
  EXPECT_EQ(ItemIn(shown, table, cmd::PatientListMark).text, "Unmark Sequence");
  EXPECT_FALSE(ct_->IsMarked());
  Settle(win);
  EXPECT_EQ(RowSign(table, ct_), 0);
  EXPECT_EQ(ThumbnailSign(strip, ct_), 0);

  dk_DicomBaseElem* patient = win->GetController().GetPatientRoot()->FirstChild();
  shown = ContextClick(table, OnRow(table, patient), cmd::PatientListMark);
  EXPECT_FALSE(ItemIn(shown, table, cmd::PatientListMark).enabled);
  EXPECT_EQ(win->GetController().GetPatientRoot()->CountMarkedSequences(), 0);
  EXPECT_FALSE(patient->IsMarked());
  EXPECT_TRUE(alerts_.empty());
}

// The CT's thumbnail: Mark marks the CT, whose thumbnail and row show the sign; Unmark Sequence
// takes it off. Beside the thumbnails there is nothing to mark: the item is disabled.
TEST_F(WindowMarksTest, TheThumbnailsMarkActsOnTheThumbnailClicked) {
  zut_BrowserWin* win = Open();
  ASSERT_NE(win, nullptr);
  zut_PatientTable* table = win->GetPatientTable();
  zut_IndexGrid* strip = win->GetIndexStrip();
  zut_GridBaseView* view = strip->GetView();
  Settle(win);

  std::vector<ShownItem> shown = ContextClick(view, OnThumbnail(strip, ct_), cmd::ThumbnailMark);
  EXPECT_EQ(ItemIn(shown, view, cmd::ThumbnailMark).text, "Mark");
  EXPECT_TRUE(ct_->IsMarked());
  EXPECT_FALSE(mr_->IsMarked());
  Settle(win);
  EXPECT_GT(ThumbnailSign(strip, ct_), 8);
  EXPECT_EQ(ThumbnailSign(strip, mr_), 0);
  EXPECT_GT(RowSign(table, ct_), 8);

  shown = ContextClick(view, OnThumbnail(strip, ct_), cmd::ThumbnailMark);
  EXPECT_EQ(ItemIn(shown, view, cmd::ThumbnailMark).text, "Unmark Sequence");
  EXPECT_FALSE(ct_->IsMarked());
  Settle(win);
  EXPECT_EQ(ThumbnailSign(strip, ct_), 0);
  EXPECT_EQ(RowSign(table, ct_), 0);

  // Below the last thumbnail.
  CP_Frame last;
  ASSERT_TRUE(view->ItemCellRectInPort(strip->GetIndexDoc()->GetCachedItemCount(), &last));
  const CP_Point beside{last.Bottom() + 20, last.left + last.width / 2};
  ASSERT_LT(beside.v, view->GetFrame().height);
  ASSERT_EQ(view->ItemAtPoint(beside), 0);
  shown = ContextClick(view, beside, cmd::ThumbnailMark);
  EXPECT_FALSE(ItemIn(shown, view, cmd::ThumbnailMark).enabled);
  EXPECT_EQ(win->GetController().GetPatientRoot()->CountMarkedSequences(), 0);
  EXPECT_TRUE(alerts_.empty());
}

// Ctrl+M on the frames marks the sequence shown, their own menu's Mark takes the mark off, and
// the list's Mark All, Unmark All and Toggle Marked act on every sequence: each time the row and
// the thumbnail show the marks without the user doing anything else. Unmark All is offered only
// with a mark to take off, Mark All only with a sequence left to mark.
TEST_F(WindowMarksTest, CtrlMAndTheListsMarkAllShowTheirMarksAtOnce) {
  zut_BrowserWin* win = Open();
  ASSERT_NE(win, nullptr);
  zut_PatientTable* table = win->GetPatientTable();
  zut_IndexGrid* strip = win->GetIndexStrip();
  Settle(win);
  QWidget* frames = win->GetFrameGrid()->GetView()->GetWidget();
  kit_test::SendKey(frames, Qt::Key_M, QStringLiteral("m"), Qt::ControlModifier);
  ASSERT_TRUE(mr_->IsMarked());
  EXPECT_TRUE(table->HasInvalidArea());
  Settle(win);
  EXPECT_GT(RowSign(table, mr_), 8);
  EXPECT_GT(ThumbnailSign(strip, mr_), 8);
  EXPECT_EQ(RowSign(table, ct_), 0);
  // The frames' own menu names the mark of the sequence shown, and takes it off.
  zut_GridBaseView* view = win->GetFrameGrid()->GetView();
  CP_Frame cell;
  ASSERT_TRUE(view->ItemCellRectInPort(mr_->GetCurrentFrame(), &cell));
  const CP_Point onFrame{cell.top + cell.height / 2, cell.left + cell.width / 2};
  std::vector<ShownItem> shown = ContextClick(view, onFrame, cmd::ImageMark);
  EXPECT_EQ(ItemIn(shown, view, cmd::ImageMark).text, "Unmark Sequence");
  EXPECT_FALSE(mr_->IsMarked());
  Settle(win);
  EXPECT_EQ(RowSign(table, mr_), 0);
  EXPECT_EQ(ThumbnailSign(strip, mr_), 0);
  shown = ContextClick(view, onFrame, 0);
  EXPECT_EQ(ItemIn(shown, view, cmd::ImageMark).text, "Mark");

  const struct {
    CommandT command;
    bool offered;  // enabled in the menu
    bool mrMarked, ctMarked;
  } steps[] = {
      {cmd::PatientListMarkAll, true, true, true},
      {cmd::PatientListMarkAll, false, true, true},
      {cmd::PatientListToggleMarked, true, false, false},
      {cmd::PatientListUnmarkAll, false, false, false},
      {cmd::PatientListToggleMarked, true, true, true},
      {cmd::PatientListUnmarkAll, true, false, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(cmd::NameOf(step.command));
    shown = ContextClick(table, OnRow(table, ct_), step.command);
    EXPECT_EQ(ItemIn(shown, table, step.command).enabled, step.offered);
    EXPECT_EQ(mr_->IsMarked(), step.mrMarked);
    EXPECT_EQ(ct_->IsMarked(), step.ctMarked);
    Settle(win);
    EXPECT_EQ(RowSign(table, mr_) > 8, step.mrMarked);
    EXPECT_EQ(RowSign(table, ct_) > 8, step.ctMarked);
    EXPECT_EQ(ThumbnailSign(strip, mr_) > 8, step.mrMarked);
    EXPECT_EQ(ThumbnailSign(strip, ct_) > 8, step.ctMarked);
  }
  EXPECT_TRUE(alerts_.empty());
}

// The items read in the interface language: Mark, and once the sequence is marked the words for
// taking its mark off, in the patient list's menu and the thumbnails' alike.
TEST_F(WindowMarksTest, TheMarkItemsReadInEveryLanguage) {
  const int16_t saved = gInterfaceLanguage;
  const struct {
    int16_t language;
    const char* mark;
    const char* unmark;
    const char* markAll;
  } languages[] = {{0, "Mark", "Unmark Sequence", "Mark All"},
                   {1, "Marquer", "Ne plus marquer la pile", "Tout marquer"},
                   {3, "Contrassegna", "Rimuovi contrassegno stack", "Contrassegna tutto"},
                   {6, "Marcar", "Desmarcar pila", "Marcar todo"},
                   {8, "Marcar", "Desmarcar pilha", "Marcar tudo"}};
  for (const auto& l : languages) {
    SCOPED_TRACE(l.language);
    gInterfaceLanguage = l.language;
    ReleaseSharedMenus();
    zut_BrowserWin* win = Open();
    ASSERT_NE(win, nullptr);
    zut_PatientTable* table = win->GetPatientTable();
    zut_IndexGrid* strip = win->GetIndexStrip();
    std::vector<ShownItem> shown = ContextClick(table, OnRow(table, ct_), cmd::PatientListMark);
    EXPECT_EQ(ItemIn(shown, table, cmd::PatientListMark).text, l.mark);
    EXPECT_EQ(ItemIn(shown, table, cmd::PatientListMarkAll).text, l.markAll);
    ASSERT_TRUE(ct_->IsMarked());
    shown = ContextClick(table, OnRow(table, ct_), 0);
    EXPECT_EQ(ItemIn(shown, table, cmd::PatientListMark).text, l.unmark);
    shown = ContextClick(strip->GetView(), OnThumbnail(strip, ct_), 0);
    EXPECT_EQ(ItemIn(shown, strip->GetView(), cmd::ThumbnailMark).text, l.unmark);
    shown = ContextClick(strip->GetView(), OnThumbnail(strip, mr_), 0);
    EXPECT_EQ(ItemIn(shown, strip->GetView(), cmd::ThumbnailMark).text, l.mark);
    zut_BrowserWindowList::DeleteAll();
  }
  gInterfaceLanguage = saved;
  ReleaseSharedMenus();
  EXPECT_TRUE(alerts_.empty());
}

}  // namespace
