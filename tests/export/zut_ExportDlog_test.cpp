// The Export Settings dialog operated as a person operates it: its pages store what was chosen
// and typed, refuse sizes the exporters cannot write, and sum the export up.

#include "export/zut_ExportDlog.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QMouseEvent>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/dk_PreferencesFile.h"
#include "dicom_model/dk_ImageFile.h"
#include "export/zut_Export.h"
#include "kit/CP_CheckBox.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Menu.h"
#include "kit/CP_PopupMenu.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_StaticText.h"
#include "kit/CP_TabbedView.h"
#include "measure/zut_ThumbViewer.h"
#include "tables/zut_TextFields.h"
#include "tests/export/export_test_support.h"
#include "tests/platform/kit/kit_test_support.h"

namespace {

// The controls of one page, in the order they were made.
struct Page {
  // A test picks a control by its index in these lists, so adding, removing or moving a control on
  // a dialog page shifts the numbers the tests use. The pointers are borrowed from the dialog and
  // are good only while it is open.
  std::vector<CP_RadioButton*> radios;
  std::vector<CP_CheckBox*> boxes;
  std::vector<zut_AutoApplyTxtField*> fields;
  std::vector<CP_PopupMenu*> popups;
  std::vector<CP_StaticText*> texts;
};

// Walks the pane tree depth first, parent before children, so the index of a control follows its
// place in the tree. It also reaches pages that are not the current tab, since it goes by the
// panes and not by what is visible.
Page ControlsOf(CP_Pane* page) {
  Page out;
  // Held in a std::function because the lambda calls itself by name, which an auto variable would
  // not allow in its own initializer.
  std::function<void(CP_Pane*)> walk = [&](CP_Pane* p) {
    for (const auto& sub : p->GetSubPanes()) {
      CP_Pane* c = sub.get();
      // Asked before the check box, so that a pane that passes both casts is listed as a radio
      // button and does not shift the indices of the boxes.
      if (auto* r = dynamic_cast<CP_RadioButton*>(c)) {
        out.radios.push_back(r);
      } else if (auto* b = dynamic_cast<CP_CheckBox*>(c)) {
        out.boxes.push_back(b);
      }
      if (auto* f = dynamic_cast<zut_AutoApplyTxtField*>(c)) out.fields.push_back(f);
      if (auto* m = dynamic_cast<CP_PopupMenu*>(c)) out.popups.push_back(m);
      if (auto* t = dynamic_cast<CP_StaticText*>(c)) out.texts.push_back(t);
      walk(c);
    }
  };
  walk(page);
  return out;
}

// Returns null if the dialog has no tabbed view, and the last one met if it has several. Callers
// assert on the result before using it.
CP_TabbedView* TabsOf(CP_Dialog& d) {
  CP_TabbedView* tabs = nullptr;
  std::function<void(CP_Pane*)> walk = [&](CP_Pane* p) {
    for (const auto& sub : p->GetSubPanes()) {
      if (auto* t = dynamic_cast<CP_TabbedView*>(sub.get())) tabs = t;
      walk(sub.get());
    }
  };
  walk(d.GetRootPane());
  return tabs;
}

// Enters text and then closes the edit, as leaving the field does. The page's own checks show only
// after EndEdit: a refused width of 40000 reads 512 again once this returns.
void Type(zut_AutoApplyTxtField* field, const std::string& text) {
  field->SetText(text);
  field->EndEdit();
}

class ExportDialog : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test meets a null sequence.
    ASSERT_TRUE(doctest::SetUpComponents());
    std::vector<std::string> paths;
    // Six files give six frames, the upper limit for a typed range. The names ct1 to ct6 return
    // later, in the proposed output name and where a test opens one file by itself.
    for (int i = 1; i <= 6; ++i)
      paths.push_back(exporttest::WriteCT(dir_, "ct" + std::to_string(i), 16, 16));
    sequence_ = doctest::MakeSequence(paths);
    ASSERT_NE(nullptr, sequence_);
    // Built only if the sequence has no frames yet, so an array that MakeSequence already made is
    // left alone.
    if (sequence_->GetFrameCount() <= 0) sequence_->BuildFrameArray();
  }
  // The hooks are global and the lambdas in them refer to locals of the test, so they must be gone
  // before the next test. A dialog runner is not reset here; the tests that set one put nullptr
  // back themselves.
  void TearDown() override {
    SetExportDialogHook({});
    SetExportOutputChooser({});
  }
  // Settings as the export command makes them, for a displayed frame of 512 x 512.
  std::unique_ptr<zut_ExportSettings> Settings(int32_t scope, int32_t frame) {
    auto s = std::make_unique<zut_ExportSettings>(scope, sequence_.get());
    s->listMode = 1;
    s->hasDicomAnnotations = true;
    s->currentFrame = frame;
    // The page arithmetic goes by these numbers and not by the 16 x 16 files, which is why the
    // tests expect sizes such as 256 at 50%.
    s->imageWidth = s->imageHeight = 512;
    return s;
  }
  // Runs the dialog; `operate` works its pages once it runs, then Export is pressed.
  media::OSErr Run(zut_ExportSettings* s, std::function<void(CP_TabbedView*)> operate) {
    // The hook gets the dialog before its event loop runs, so the work is put off with a zero
    // timer. `operate` is captured by value because the hook stays set after Run returns. An
    // ASSERT that fails inside `operate` leaves just that function, so Export is still pressed and
    // the dialog still ends.
    SetExportDialogHook([operate](CP_Dialog& d) {
      QTimer::singleShot(0, [&d, operate] {
        CP_TabbedView* tabs = TabsOf(d);
        ASSERT_NE(nullptr, tabs);
        operate(tabs);
        d.GetDefaultButton()->Click();
      });
    });
    return RunExportDialog(s);
  }
  testdata::TempDir dir_;
  std::unique_ptr<dk_Sequence> sequence_;
};

TEST_F(ExportDialog, NothingStoredStartsOnJpegAndAFrameIsNamedAfterItsNumber) {
  // The current frame and the frame in the settings are both 5, so the name proposed below must
  // come from the fifth file.
  sequence_->SetCurrentFrame(5);
  auto s = Settings(kExportScopeFrame, 5);
  std::string format;
  ASSERT_EQ(media::noErr, Run(s.get(), [&](CP_TabbedView* tabs) {
              const Page source = ControlsOf(tabs->GetPage(1));
              ASSERT_FALSE(source.popups.empty());
              // Menu items count from 1 and the popup's value is such a number, so it can be
              // passed to GetItem as it is.
              format = source.popups[0]->GetMenu()->GetItem(source.popups[0]->GetValue())->text;
            }));
  EXPECT_EQ(format, "JPEG");
  EXPECT_TRUE(s->exportFrames);
  std::string name;
  // Set after the dialog has closed, since it is AskForExportOutput that calls the chooser. The
  // third string is the proposed file name.
  SetExportOutputChooser(
      [&](const std::string&, const std::string&, const std::string& n, bool, dk_FileSpec* chosen) {
        name = n;
        *chosen = dk_FileSpec(dir_.file(n), false);
        return media::noErr;
      });
  ASSERT_EQ(media::noErr, AskForExportOutput(s.get()));
  // Made of the file's name ct5, the frame number 5 and the extension of the JPEG format.
  EXPECT_EQ(name, "ct5_5.jpg");
}

TEST_F(ExportDialog, TheDetailsPageStoresTheRangeInOrderAndNoMoreThanTheGroup) {
  auto s = Settings(kExportScopeSequence, 1);
  ASSERT_EQ(media::noErr, Run(s.get(), [](CP_TabbedView* tabs) {
              tabs->SetCurrentTab(2);
              const Page details = ControlsOf(tabs->GetPage(2));
              // All, From:, then all, odd, even and n of every m.
              ASSERT_EQ(details.radios.size(), 6u);
              // In order: from, to, then n and m of "n of every m".
              ASSERT_EQ(details.fields.size(), 4u);
              // The include boxes start mixed: a frame exports what it shows.
              for (size_t i = 0; i < 4; ++i)
                EXPECT_EQ(details.boxes[i]->GetValue(), CP_CheckBox::kMixed) << i;
              // Picks "From:" so that the typed range counts; with "All" chosen, allFrames would
              // not be expected false below.
              details.radios[1]->ClickSelf();
              // Both fields typed before the edit ends.
              details.fields[0]->SetText("7");
              Type(details.fields[1], "3");
              details.radios[5]->ClickSelf();
              // n is typed larger than m, 5 of every 3, to see it brought down to m.
              details.fields[2]->SetText("5");
              Type(details.fields[3], "3");
              // Off means never, while the scale box is left mixed and so must come back as "as
              // shown".
              details.boxes[0]->SetValue(CP_CheckBox::kOff);
              details.boxes[7]->SetValue(CP_CheckBox::kOn);  // ignore rotation and flips
            }));
  EXPECT_FALSE(s->allFrames);
  // 7 to 3 is the wrong way round; the first frame is pulled down to the last one, giving 3 to 3
  // rather than swapping the two.
  EXPECT_EQ(s->firstFrame, 3);
  EXPECT_EQ(s->lastFrame, 3);
  EXPECT_TRUE(s->selectEvery);
  EXPECT_EQ(s->everyCount, 3);
  EXPECT_EQ(s->everyLength, 3);
  EXPECT_EQ(s->includeDemographics, kIncludeNever);
  EXPECT_EQ(s->includeScale, kIncludeAsShown);
  // The box says ignore and the setting says apply, so a box that is on gives false. The colour
  // table's ignore box was not touched, so its setting stays true.
  EXPECT_FALSE(s->applyRotationFlips);
  EXPECT_TRUE(s->applyColorTable);
}

// Calls the storing functions directly, without a dialog, to cover input that is reversed, zero,
// empty or not a number.
TEST_F(ExportDialog, RangeAndSelectionAsTyped) {
  struct Case {
    const char* from;
    const char* to;
    int32_t first, last;
  } ranges[] = {{"7", "3", 3, 3}, {"0", "5", 1, 5}, {"2", "", 2, 9}, {"x", "4", 1, 4}};
  for (const Case& c : ranges) {
    // There is no sequence here, so no group size limits the range and the results come from the
    // typed text and the earlier values alone.
    zut_ExportSettings s(kExportScopeSequence, nullptr);
    s.firstFrame = 2;
    s.lastFrame = 9;
    StoreExportFrameRange(&s, false, c.from, c.to);
    EXPECT_EQ(s.firstFrame, c.first) << c.from << ".." << c.to;
    EXPECT_EQ(s.lastFrame, c.last) << c.from << ".." << c.to;
  }
  zut_ExportSettings s(kExportScopeSequence, nullptr);
  // Selection 4 is "n of every m". With 5 and 0 typed, m is raised to 1 first and n is then
  // brought down to it, so both end as 1.
  StoreExportSelection(&s, 4, "5", "0");
  EXPECT_EQ(s.everyLength, 1);
  EXPECT_EQ(s.everyCount, 1);
  // Selection 2 is "odd". Choosing it clears selectEvery, and the typed nines must not reach
  // everyLength.
  StoreExportSelection(&s, 2, "9", "9");
  EXPECT_TRUE(s.selectOdd);
  EXPECT_FALSE(s.selectEvery);
  EXPECT_EQ(s.everyLength, 1);  // the fields count only for n of every m
}

// Export is pressed with the range controls disabled, so the page must not write their contents
// back over the 4 and 5 already in the settings.
TEST_F(ExportDialog, ForOneFrameTheRangeIsOffAndTheSettingsKeepTheirValues) {
  auto s = Settings(kExportScopeFrame, 2);
  s->firstFrame = 4;
  s->lastFrame = 5;
  ASSERT_EQ(media::noErr, Run(s.get(), [](CP_TabbedView* tabs) {
              tabs->SetCurrentTab(2);
              const Page details = ControlsOf(tabs->GetPage(2));
              for (CP_RadioButton* r : details.radios) EXPECT_FALSE(r->IsEnabled());
              for (zut_AutoApplyTxtField* f : details.fields) EXPECT_FALSE(f->IsEnabled());
            }));
  EXPECT_EQ(s->firstFrame, 4);
  EXPECT_EQ(s->lastFrame, 5);
}

TEST_F(ExportDialog, TheCropAndScalePageRefusesSizesOutOfRangeAndShowsThePrintSize) {
  auto s = Settings(kExportScopeSequence, 1);
  std::string printSize, widthAfterRefusal, summary;
  ASSERT_EQ(media::noErr, Run(s.get(), [&](CP_TabbedView* tabs) {
              tabs->SetCurrentTab(3);
              const Page crop = ControlsOf(tabs->GetPage(3));
              // Resolution, width, height, percent.
              ASSERT_EQ(crop.fields.size(), 4u);
              // Read before anything is typed, so this is the print size of the full 512 x 512 at
              // 72 dpi.
              for (CP_StaticText* t : crop.texts)
                if (t->GetText().find("inches") != std::string::npos) printSize = t->GetText();
              // Too large a width is refused and the field returns to its last good value, 512.
              Type(crop.fields[1], "40000");
              widthAfterRefusal = crop.fields[1]->GetText();
              // A zero in the width and then in the percent field: the page goes back to 100% and
              // does not keep a scale of nothing.
              Type(crop.fields[1], "0");
              Type(crop.fields[3], "0");
              EXPECT_EQ(crop.fields[3]->GetText(), "100%");
              Type(crop.fields[3], "50");
              // Percent, width and height are tied together: half of 512 is 256 for both sides,
              // without either being typed.
              EXPECT_EQ(crop.fields[1]->GetText(), "256");
              EXPECT_EQ(crop.fields[2]->GetText(), "256");
              // A graphics exporter without a resolution setting shows 72, disabled.
              EXPECT_EQ(crop.fields[0]->GetText(), "72");
            }));
  // 512 / 72 is 7.11 inches, and times 2.54 that is 18.06 cm.
  EXPECT_EQ(printSize, "7.11 x 7.11 inches,\n18.06 x 18.06 cm");
  EXPECT_EQ(widthAfterRefusal, "512");
  // Scale is a fixed-point number in which fixed1 stands for 100%, so 50% is half of it.
  EXPECT_EQ(s->scale, media::fixed1 / 2);
  EXPECT_EQ(ExportSummaryText(*s), "1 sequence, scaled 50%");
  // The print size depends on the scale, so it is set back to 100% to get the same figures. The
  // function separates its lines with a carriage return, while the static text gives a newline.
  s->scale = media::fixed1;
  EXPECT_EQ(ExportPrintSizeText(*s, false), "7.11 x 7.11 inches,\r18.06 x 18.06 cm");
}

TEST_F(ExportDialog, TheSummarySaysWhatIsCroppedScaledAndAtWhichResolution) {
  auto s = Settings(kExportScopeFrame, 1);
  EXPECT_EQ(ExportSummaryText(*s), "1 frame");
  s->scope = kExportScopeSeries;
  // The order is top, left, bottom, right, so this crop is 200 - 10 = 190 wide and 100 - 10 = 90
  // high.
  s->cropRect = media::MakeRect(10, 10, 100, 200);
  s->scale = media::fixed1 * 2;
  s->horizontalResolution = 300;
  const std::string text = ExportSummaryText(*s);
  EXPECT_NE(text.find(", cropped, scaled 200%, 300 dpi"), std::string::npos) << text;
  int32_t w = 0, h = 0;
  // The base size takes the crop into account but not the scale: at 200% it is still 190 x 90, not
  // 380 x 180.
  ExportBaseSize(*s, &w, &h);
  EXPECT_EQ(w, 190);
  EXPECT_EQ(h, 90);
  s->listMode = 2;
  s->scope = kExportScopeFile;
  // An empty rectangle means no crop. Together with a scale of 100% and 72 dpi it leaves nothing
  // to add after the scope.
  s->cropRect = media::Rect{};
  s->scale = media::fixed1;
  s->horizontalResolution = 72;
  EXPECT_EQ(ExportSummaryText(*s), "1 file");
}

// The crop the user drags on the thumbnail is the crop of the written file.
TEST_F(ExportDialog, ACropDraggedOnTheThumbnailReachesTheExportedFile) {
  sequence_->SetCurrentFrame(1);
  // With this runner the export command shows the dialog and then asks for the output, so one call
  // goes all the way to the written file.
  SetExportDialogRunner(RunExportDialogAndAskOutput);
  const std::string out = dir_.file("cropped.png");
  SetExportOutputChooser(
      [&](const std::string&, const std::string&, const std::string&, bool, dk_FileSpec* chosen) {
        *chosen = dk_FileSpec(out, false);
        return media::noErr;
      });
  std::string summary;
  SetExportDialogHook([&summary](CP_Dialog& d) {
    QTimer::singleShot(0, [&d, &summary] {
      CP_TabbedView* tabs = TabsOf(d);
      ASSERT_NE(nullptr, tabs);
      const Page source = ControlsOf(tabs->GetPage(1));
      CP_PopupMenu* format = source.popups[0];
      // The format is found by its text, so the test does not depend on where PNG stands in the
      // list.
      for (int i = 1; i <= format->GetMenu()->CountItems(); ++i)
        if (format->GetMenu()->GetItem(i)->text == "PNG") format->SetValue(i);
      tabs->SetCurrentTab(3);
      QTThumbView* view = nullptr;
      std::function<void(CP_Pane*)> walk = [&](CP_Pane* p) {
        for (const auto& sub : p->GetSubPanes()) {
          if (auto* v = dynamic_cast<QTThumbView*>(sub.get())) view = v;
          walk(sub.get());
        }
      };
      walk(tabs->GetPage(3));
      ASSERT_NE(nullptr, view);
      // The 16 x 16 frame is shown at its own size in the middle of the thumbnail.
      const media::Rect drawn = view->GetImageDrawRect();
      // At 16 wide, one pixel on the screen is one pixel of the image, so mouse distances can be
      // compared with crop values directly.
      ASSERT_EQ(drawn.right - drawn.left, 16);
      // A drag as the window system delivers it: the press, then a move and the release.
      QWidget* w = view->GetWidget();
      // The move and the release are queued before the press is sent, because the view follows the
      // drag inside its handling of the press. If they came later, the drag would find no release
      // waiting.
      kit_test::PostMouse(w, QEvent::MouseMove, QPoint(drawn.left + 10, drawn.top + 8));
      kit_test::PostMouse(w, QEvent::MouseButtonRelease, QPoint(drawn.left + 13, drawn.top + 12),
                          Qt::LeftButton, Qt::NoButton);
      const QPointF at(drawn.left + 3, drawn.top + 2);
      QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
      // Returns when the drag is over, so the readout can be taken right after it.
      QCoreApplication::sendEvent(w, &press);
      const Page crop = ControlsOf(tabs->GetPage(3));
      for (CP_StaticText* t : crop.texts)
        if (t->GetText().rfind("T: ", 0) == 0) summary = t->GetText();
      d.GetDefaultButton()->Click();
    });
  });
  RunExportCommand(kExportScopeFrame, 1, nullptr, sequence_.get(), 1);
  // Pressed at 3, 2 and released at 13, 12 from the image's corner, which makes a crop of 10 x 10,
  // the size the file must have.
  EXPECT_EQ(summary, "T: 2, L: 3, B: 12, R: 13");
  QImage written(QString::fromStdString(out));
  ASSERT_FALSE(written.isNull());
  EXPECT_EQ(written.width(), 10);
  EXPECT_EQ(written.height(), 10);
  SetExportDialogRunner(nullptr);
}

// The thumbnail view of the Crop and Scale page.
QTThumbView* ThumbViewOf(CP_TabbedView* tabs) {
  // Stays null if the page has no thumbnail; the caller asserts on it.
  QTThumbView* view = nullptr;
  std::function<void(CP_Pane*)> walk = [&](CP_Pane* p) {
    for (const auto& sub : p->GetSubPanes()) {
      if (auto* v = dynamic_cast<QTThumbView*>(sub.get())) view = v;
      walk(sub.get());
    }
  };
  walk(tabs->GetPage(3));
  return view;
}

// While the crop is dragged on the thumbnail, the page's readout and the cropped size already
// show the rectangle under the mouse, before the button comes up.
TEST_F(ExportDialog, TheCropReadoutAndSizeFollowTheDrag) {
  sequence_->SetCurrentFrame(1);
  SetExportDialogRunner(RunExportDialogAndAskOutput);
  std::string readoutMidDrag, sizeMidDrag, readoutAfter;
  SetExportDialogHook([&](CP_Dialog& d) {
    QTimer::singleShot(0, [&] {
      CP_TabbedView* tabs = TabsOf(d);
      ASSERT_NE(nullptr, tabs);
      tabs->SetCurrentTab(3);
      QTThumbView* view = ThumbViewOf(tabs);
      ASSERT_NE(nullptr, view);
      const media::Rect drawn = view->GetImageDrawRect();
      ASSERT_EQ(drawn.right - drawn.left, 16);
      // Gathers the texts anew on each call, so it reads what the page shows at that moment. The
      // size is stored only on an exact match, so a wrong one leaves the string empty and fails
      // the comparison at the end.
      const auto texts = [&](std::string* readout, std::string* size) {
        for (CP_StaticText* t : ControlsOf(tabs->GetPage(3)).texts) {
          if (t->GetText().rfind("T: ", 0) == 0) *readout = t->GetText();
          if (size != nullptr && t->GetText() == "7 x 6 pixels") *size = t->GetText();
        }
      };
      QWidget* w = view->GetWidget();
      kit_test::PostMouse(w, QEvent::MouseMove, QPoint(drawn.left + 10, drawn.top + 8));
      // Looked at between the move and the release, as the user sees it mid-drag: the drag
      // takes a move at most once a display refresh, so a moment after it.
      QTimer::singleShot(60, w, [&, w, drawn] {
        texts(&readoutMidDrag, &sizeMidDrag);
        kit_test::PostMouse(w, QEvent::MouseButtonRelease, QPoint(drawn.left + 13, drawn.top + 12),
                            Qt::LeftButton, Qt::NoButton);
      });
      const QPointF at(drawn.left + 3, drawn.top + 2);
      QMouseEvent press(QEvent::MouseButtonPress, at, w->mapToGlobal(at), Qt::LeftButton,
                        Qt::LeftButton, Qt::NoModifier);
      QCoreApplication::sendEvent(w, &press);
      texts(&readoutAfter, nullptr);
      // Cancelled, since only the readout matters here and no file should be written.
      d.GetCancelButton()->Click();
    });
  });
  RunExportCommand(kExportScopeFrame, 1, nullptr, sequence_.get(), 1);
  SetExportDialogRunner(nullptr);
  // The move went to 10, 8 after a press at 3, 2, so the rectangle is 7 wide and 6 high. After the
  // release at 13, 12 it has grown to its final size.
  EXPECT_EQ(readoutMidDrag, "T: 2, L: 3, B: 8, R: 10");
  EXPECT_EQ(sizeMidDrag, "7 x 6 pixels");
  EXPECT_EQ(readoutAfter, "T: 2, L: 3, B: 12, R: 13");
}

// The question where the output goes shows the summary line of the export (what is written,
// cropped, scaled), not the scope's description with the sequence's name.
TEST_F(ExportDialog, TheSaveQuestionShowsTheSummaryLine) {
  sequence_->SetCurrentFrame(1);
  SetExportDialogRunner(RunExportDialogAndAskOutput);
  std::vector<std::string> messages;
  SetExportOutputChooser(
      [&](const std::string&, const std::string& message, const std::string&, bool, dk_FileSpec*) {
        messages.push_back(message);
        // Answering as a cancelled question ends the command once the message is recorded, so
        // nothing is exported.
        return media::userCanceledErr;
      });
  SetExportDialogHook([](CP_Dialog& d) {
    QTimer::singleShot(0, [&d] {
      CP_TabbedView* tabs = TabsOf(d);
      ASSERT_NE(nullptr, tabs);
      // The percent field is reached without opening its tab; the page's controls can be worked
      // while another tab is in front.
      Type(ControlsOf(tabs->GetPage(3)).fields[3], "50");
      d.GetDefaultButton()->Click();
    });
  });
  RunExportCommand(kExportScopeFrame, 1, nullptr, sequence_.get(), 1);
  SetExportDialogRunner(nullptr);
  // Comparing the whole list also checks that the question was asked exactly once.
  EXPECT_EQ(messages, std::vector<std::string>{"1 frame, scaled 50%"});
}

// What the user decided on the Details page is there again at the next export from the menu:
// the include and ignore boxes and the frame selection.
TEST_F(ExportDialog, TheDetailsPageKeepsItsChoicesForTheNextExport) {
  SetExportDialogRunner(RunExportDialogAndAskOutput);
  // Captured by reference, so one hook and one chooser serve all three exports and act by the
  // number of the run. It must be set before each command.
  int run = 0;
  SetExportOutputChooser(
      [&](const std::string&, const std::string&, const std::string&, bool, dk_FileSpec* chosen) {
        *chosen = dk_FileSpec(dir_.file("details" + std::to_string(run)), true);
        // A sequence is written into a folder, which has to be there; each run gets its own.
        std::filesystem::create_directories(chosen->Path());
        return media::noErr;
      });
  std::vector<int32_t> seen, firstSeen;
  SetExportDialogHook([&](CP_Dialog& d) {
    QTimer::singleShot(0, [&] {
      CP_TabbedView* tabs = TabsOf(d);
      ASSERT_NE(nullptr, tabs);
      tabs->SetCurrentTab(2);
      const Page details = ControlsOf(tabs->GetPage(2));
      ASSERT_GE(details.boxes.size(), 8u);
      // The state is read before this run changes anything, so the second run records what the
      // first one left behind.
      seen.clear();
      for (CP_CheckBox* b : details.boxes) seen.push_back(b->GetValue());
      // Added after the boxes, which is why it is found with back().
      seen.push_back(details.radios[3]->GetValue());  // Odd
      if (run == 1) {
        details.boxes[0]->SetValue(CP_CheckBox::kOff);  // demographics never
        details.boxes[2]->SetValue(CP_CheckBox::kOn);   // scale always
        details.boxes[4]->SetValue(CP_CheckBox::kOn);   // ignore the colour table
        details.radios[3]->ClickSelf();
      }
      if (run == 3) {
        // The user puts everything back as it was at first, for the exports after this one.
        for (size_t i = 0; i < details.boxes.size(); ++i) details.boxes[i]->SetValue(firstSeen[i]);
        details.radios[2]->ClickSelf();
      }
      d.GetDefaultButton()->Click();
    });
  });
  run = 1;
  RunExportCommand(kExportScopeSequence, 1, nullptr, sequence_.get(), 1);
  // Copied now, because the next run overwrites `seen`.
  const std::vector<int32_t> first = seen;
  firstSeen = first;
  run = 2;
  RunExportCommand(kExportScopeSequence, 1, nullptr, sequence_.get(), 1);
  ASSERT_EQ(first.size(), seen.size());
  EXPECT_EQ(first[0], CP_CheckBox::kMixed);
  EXPECT_EQ(seen[0], CP_CheckBox::kOff);
  EXPECT_EQ(seen[2], CP_CheckBox::kOn);
  EXPECT_EQ(seen[4], CP_CheckBox::kOn);
  EXPECT_EQ(seen.back(), CP_CheckBox::kOn);
  run = 3;
  RunExportCommand(kExportScopeSequence, 1, nullptr, sequence_.get(), 1);
  SetExportDialogRunner(nullptr);
}

// With movie exporters and the movie export present, Movies lists them, starting on AVI, and
// the name asked for carries the exporter's extension.
TEST_F(ExportDialog, MoviesStartOnAviAndTheMovieIsNamedByItsExporter) {
  if (ListExportMovieFormats().empty()) GTEST_SKIP() << "no movie exporter is installed";
  // The runner only reports success. It has to be set before the dialog opens, as the Movies
  // button is expected to be enabled on the strength of it.
  SetMovieExportRunner(
      [](dk_SequenceBase*, const dk_FileSpec&, zut_ExportSettings*) { return media::noErr; });
  auto s = Settings(kExportScopeSequence, 1);
  std::string format;
  const media::OSErr err = Run(s.get(), [&](CP_TabbedView* tabs) {
    const Page source = ControlsOf(tabs->GetPage(1));
    ASSERT_EQ(source.radios.size(), 9u);
    ASSERT_TRUE(source.radios[8]->IsEnabled());
    // Switching to Movies refills the format popup, so its text is read after the click.
    source.radios[8]->ClickSelf();
    format = source.popups[0]->GetMenu()->GetItem(source.popups[0]->GetValue())->text;
  });
  // Taken away before the ASSERT, so that a failing dialog does not leave it set for other tests.
  SetMovieExportRunner(nullptr);
  ASSERT_EQ(media::noErr, err);
  EXPECT_FALSE(s->exportFrames);
  EXPECT_EQ(format, "AVI");
  EXPECT_EQ(s->movieEntry.subtype, media::MakeFourCC("VfW "));
  std::string name;
  // Starts as true, so the check for false proves that the chooser was told to ask for a file and
  // not a folder.
  bool folder = true;
  SetExportOutputChooser([&](const std::string&, const std::string&, const std::string& n, bool f,
                             dk_FileSpec* chosen) {
    name = n;
    folder = f;
    *chosen = dk_FileSpec(dir_.file(n), false);
    return media::noErr;
  });
  ASSERT_EQ(media::noErr, AskForExportOutput(s.get()));
  EXPECT_FALSE(folder);
  EXPECT_EQ(name.substr(name.size() - 4), ".avi") << name;
  // The movie format keeps its own settings.
  SetPreferencesFolder(dir_.file("prefs"));
  // The old preferences are disposed before the global pointer is replaced, and the folder is set
  // before the new object is made, so that it works in the temporary folder.
  DisposePrefs();
  gPrefs = new zut_Prefs("ostrel-export-test", "prefs");
  SaveExportChoices(s.get());
  EXPECT_EQ(gPrefs->Record().movieExporterType, media::MakeFourCC("VfW "));
  EXPECT_EQ(gPrefs->Record().lastExportWasImages, 0);
  media::Handle kept = gPrefs->GetMovieExportSettings(media::MakeFourCC("VfW "));
  EXPECT_NE(nullptr, kept);
  // The handle belongs to the caller and must be disposed here.
  if (kept) media::DisposeHandle(kept);
  DisposePrefs();
  SetPreferencesFolder("");
}

// The format and the kind chosen are there again after a restart.
TEST_F(ExportDialog, TheChoicesSurviveARestart) {
  SetPreferencesFolder(dir_.file("prefs"));
  DisposePrefs();
  gPrefs = new zut_Prefs("ostrel-export-test", "prefs");
  auto s = Settings(kExportScopeFrame, 1);
  ASSERT_EQ(media::noErr, Run(s.get(), [](CP_TabbedView* tabs) {
              CP_PopupMenu* format = ControlsOf(tabs->GetPage(1)).popups[0];
              for (int i = 1; i <= format->GetMenu()->CountItems(); ++i)
                if (format->GetMenu()->GetItem(i)->text == "PNG") format->SetValue(i);
            }));
  SaveExportChoices(s.get());
  // Disposing the preferences and opening them again under the same name stands for the restart.
  // The second settings object is new as well, so PNG can only have come from what was stored.
  DisposePrefs();
  gPrefs = new zut_Prefs("ostrel-export-test", "prefs");
  std::string format;
  auto again = Settings(kExportScopeFrame, 1);
  ASSERT_EQ(media::noErr, Run(again.get(), [&](CP_TabbedView* tabs) {
              CP_PopupMenu* popup = ControlsOf(tabs->GetPage(1)).popups[0];
              format = popup->GetMenu()->GetItem(popup->GetValue())->text;
            }));
  EXPECT_EQ(format, "PNG");
  EXPECT_EQ(again->graphicsEntry.subtype, media::MakeFourCC("PNGf"));
  DisposePrefs();
  SetPreferencesFolder("");
}

// An ultrasound sequence whose file carries two regions: one inside the frame, one the whole
// frame.
class RegionSequence : public dk_Sequence {
 public:
  // The maxima are the last pixels inside a region, not the edge after them: 2 to 11 is 10 pixels
  // wide. The second region leaves its minima at zero and so covers 0 to 15, the whole 16 x 16
  // frame.
  RegionSequence() {
    regions_[0].regionLocationMinX0 = 2;
    regions_[0].regionLocationMinY0 = 4;
    regions_[0].regionLocationMaxX1 = 11;
    regions_[0].regionLocationMaxY1 = 9;
    regions_[0].regionDataType = 1;
    regions_[1].regionLocationMaxX1 = 15;
    regions_[1].regionLocationMaxY1 = 15;
  }
  bool IsUltrasound() override { return true; }
  const UltrasoundRegion* GetUltrasoundRegions() override { return regions_; }
  // Must match the size of the array, which callers read through the bare pointer above.
  int32_t GetUltrasoundRegionCount() override { return 2; }
  UltrasoundRegion regions_[2]{};
};

TEST_F(ExportDialog, AStoredRegionCropsToItsPixelsAndTheWholeFrameClearsTheCrop) {
  RegionSequence sequence;
  auto file = std::make_unique<dk_ImageFile>();
  ASSERT_EQ(media::noErr, file->OpenImageSource(kOpenDicom, dk_FileSpec(dir_.file("ct1"), false)));
  // The sequence takes over the file here. The frame array is built afterwards, since it needs the
  // file in place before a frame can be made current.
  dk_DicomBaseElem::AppendChild(&sequence, std::move(file));
  sequence.BuildFrameArray();
  (void)sequence.SetCurrentFrame(1);
  zut_ExportSettings s(kExportScopeFrame, &sequence);
  s.listMode = 1;
  s.currentFrame = 1;
  // The real frame size this time, so that the second region equals the whole frame.
  s.imageWidth = s.imageHeight = 16;
  std::vector<media::Rect> crops;
  std::vector<std::string> items;
  ASSERT_EQ(media::noErr, Run(&s, [&](CP_TabbedView* tabs) {
              tabs->SetCurrentTab(3);
              CP_PopupMenu* choice = ControlsOf(tabs->GetPage(3)).popups[0];
              for (int i = 1; i <= choice->GetMenu()->CountItems(); ++i)
                items.push_back(choice->GetMenu()->GetItem(i)->text);
              // Four entries stand before the regions, so value 5 is the first region. The crop is
              // stored at once, which lets the test read it while the dialog is still open.
              choice->SetValue(5);
              crops.push_back(s.cropRect);
              EXPECT_EQ(choice->GetValue(), 5);
              choice->SetValue(6);
              crops.push_back(s.cropRect);
              EXPECT_EQ(choice->GetValue(), 1);  // no crop: "Entire Image"
              // Chosen again so that the dialog closes with a crop, which the checks after it rely
              // on.
              choice->SetValue(5);
            }));
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0], "Entire Image");
  EXPECT_EQ(items[2], "No user selection found");
  EXPECT_EQ(items[4], "Region #1 Tissue");
  EXPECT_EQ(items[5], "Region #2");
  ASSERT_EQ(crops.size(), 2u);
  // Top 4, left 2, and bottom and right one past the last pixels 9 and 11, giving 10 and 12.
  EXPECT_TRUE(crops[0] == media::MakeRect(4, 2, 10, 12));
  EXPECT_TRUE(crops[1] == media::Rect{});
  EXPECT_TRUE(s.cropRect == media::MakeRect(4, 2, 10, 12));
  EXPECT_EQ(ExportSummaryText(s), "1 frame, cropped");
}

TEST_F(ExportDialog, WithoutDicomAnnotationsTheirBoxesAreOffAndNothingOfThemIsDrawn) {
  auto s = Settings(kExportScopeFile, 1);
  s->listMode = 2;
  s->hasDicomAnnotations = false;
  // Starts as false to show that the dialog sets it: the box for the mask is an ignore box, so
  // being forced off stores true.
  s->applyMask = false;
  ASSERT_EQ(media::noErr, Run(s.get(), [](CP_TabbedView* tabs) {
              tabs->SetCurrentTab(2);
              const Page details = ControlsOf(tabs->GetPage(2));
              // Demographics, overlays, scale and the mask.
              for (size_t i : {0u, 1u, 2u, 5u}) {
                EXPECT_EQ(details.boxes[i]->GetValue(), CP_CheckBox::kOff) << i;
                EXPECT_FALSE(details.boxes[i]->IsEnabled()) << i;
              }
              EXPECT_TRUE(details.boxes[3]->IsEnabled());
            }));
  // These boxes can be neither mixed nor on without annotations, so all three settings come back
  // as never and not as shown.
  EXPECT_EQ(s->includeDemographics, kIncludeNever);
  EXPECT_EQ(s->includeScale, kIncludeNever);
  EXPECT_EQ(s->includeOverlays, kIncludeNever);
  EXPECT_TRUE(s->applyMask);
  EXPECT_EQ(s->scope, kExportScopeFile);
}

}  // namespace
