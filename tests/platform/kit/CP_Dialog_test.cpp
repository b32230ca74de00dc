// Modal dialogs and their controls, run offscreen: how a modal run ends (buttons, keys,
// closing, deletion), posted window messages inside the nested loop, and what the controls
// show.

#include "kit/CP_Dialog.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QTimer>
#include <QtGui/QKeyEvent>
#include <QtGui/QWindow>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "kit/CP_ImageList.h"
#include "kit/CP_ImagePane.h"
#include "kit/CP_PushButton.h"
#include "kit/CP_StaticText.h"
#include "kit_test_support.h"

namespace {

// Runs `action` once the modal loop is running.
void WhenRunning(std::function<void()> action) { QTimer::singleShot(0, std::move(action)); }

// Delivers a key press, with no release, straight to the given widget whatever has the focus.
// sendEvent is synchronous, so the dialog has already reacted when this returns and the caller can
// check its state on the next line. It does not take ownership either, so the event can live on
// the stack.
void SendKey(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers);
  QCoreApplication::sendEvent(widget, &press);
}

using kit_test::OkCancel;

TEST(CP_Dialog, HasTheContentSizeAndPlaceAsked) {
  CP_Dialog dialog(nullptr, nullptr, 30, 40, 436, 155, "Title");
  EXPECT_EQ(dialog.GetContentWidth(), 436);
  EXPECT_EQ(dialog.GetContentHeight(), 155);
  // The constructor takes top before left, while QPoint takes x before y: top 30 and left 40
  // become QPoint(40, 30).
  EXPECT_EQ(dialog.GetWidget()->pos(), QPoint(40, 30));
  EXPECT_EQ(dialog.GetTitle(), "Title");
  EXPECT_EQ(dialog.GetKitClassName(), "CP_Dialog");
  EXPECT_FALSE(dialog.IsVisible());  // until it runs
  EXPECT_FALSE(dialog.IsRunningModal());
}

TEST(CP_Dialog, ControlsSitAtTheirFramesInTheContent) {
  OkCancel d;
  // CP_ControlFrame is ordered top, left, width, height, so this control sits 19 down and 104
  // across, 308 wide and 48 high.
  auto* text = d.dialog->MakeControl<CP_StaticText>(CP_ControlFrame{19, 104, 308, 48}, "Hello");
  const CP_ControlFrame f = text->GetFrame();
  EXPECT_EQ(f.top, 19);
  EXPECT_EQ(f.left, 104);
  EXPECT_EQ(f.width, 308);
  EXPECT_EQ(f.height, 48);
  EXPECT_EQ(text->GetWidget()->parentWidget(), d.dialog->GetWidget());
  // The fixture's OK and Cancel buttons plus the text made here.
  EXPECT_EQ(d.dialog->GetControls().size(), 3u);
}

// Each way of ending a run, and the answer it gives.
TEST(CP_Dialog, ModalRunEndsWithTheMessageOfWhatEndedIt) {
  // One way of ending a run: `act` is called inside the modal loop, `expected` is what RunModal
  // must then return, and `what` names the case when an expectation fails.
  struct Case {
    const char* what;
    std::function<void(OkCancel&)> act;
    int32_t expected;
  };
  // The fixture's OK button sends 1 and its Cancel button 2. Escape goes through the cancel button
  // and so answers 2, while closing the window goes through no button and answers kNoMessage.
  const std::vector<Case> cases = {
      {"OK clicked", [](OkCancel& d) { d.ok->Click(); }, 1},
      {"Cancel clicked", [](OkCancel& d) { d.cancel->Click(); }, 2},
      {"real Qt click",
       [](OkCancel& d) { static_cast<QPushButton*>(d.cancel->GetWidget())->click(); }, 2},
      {"Escape presses the cancel button",
       [](OkCancel& d) { SendKey(d.dialog->GetWidget(), Qt::Key_Escape); }, 2},
      {"Return presses the default button",
       [](OkCancel& d) { SendKey(d.dialog->GetWidget(), Qt::Key_Return); }, 1},
      {"keypad Enter presses the default button",
       [](OkCancel& d) { SendKey(d.dialog->GetWidget(), Qt::Key_Enter, Qt::KeypadModifier); }, 1},
      {"window closed", [](OkCancel& d) { d.dialog->GetWidget()->close(); }, CP_Dialog::kNoMessage},
      {"AttemptClose", [](OkCancel& d) { d.dialog->AttemptClose(); }, CP_Dialog::kNoMessage},
      {"EndModal with any value", [](OkCancel& d) { d.dialog->EndModal(7002); }, 7002},
  };
  for (const Case& c : cases) {
    // A new fixture for each case, so that nothing left by one ending can influence the next run.
    OkCancel d;
    bool sawRunning = false;
    // Capturing locals by reference works because RunModal below, in the same scope, runs the loop
    // that fires this timer.
    WhenRunning([&] {
      // Must be read before `act`, which ends the run and so clears both states. It also proves
      // that the action ran at all.
      sawRunning = d.dialog->IsRunningModal() && d.dialog->IsVisible();
      c.act(d);
    });
    EXPECT_EQ(d.dialog->RunModal(), c.expected) << c.what;
    EXPECT_TRUE(sawRunning) << c.what;
    EXPECT_FALSE(d.dialog->IsRunningModal()) << c.what;
    EXPECT_FALSE(d.dialog->IsVisible()) << c.what;
  }
}

TEST(CP_Dialog, EscapeWithoutCancelButtonDoesNothing) {
  OkCancel d;
  d.dialog->SetCancelButton(nullptr);
  // Starts at -1 so that an action that never ran can be told from a run that Escape ended (0) and
  // one that went on (1).
  int32_t afterEscape = -1;
  WhenRunning([&] {
    SendKey(d.dialog->GetWidget(), Qt::Key_Escape);
    afterEscape = d.dialog->IsRunningModal() ? 1 : 0;
    // Escape has left the run going, so something else has to end it or RunModal would not return.
    d.ok->Click();
  });
  EXPECT_EQ(d.dialog->RunModal(), 1);
  EXPECT_EQ(afterEscape, 1);
}

TEST(CP_Dialog, DisabledOrHiddenButtonSendsNothing) {
  OkCancel d;
  // Escape works by pressing the cancel button, so disabling that button must silence the key as
  // well as the direct click below.
  d.cancel->Disable();
  // Message 9 differs from the fixture's 1 and 2, so an answer of 9 would point to the hidden
  // button.
  auto* hidden = d.dialog->MakeControl<CP_PushButton>(CP_ControlFrame{0, 0, 10, 10}, "H", 9);
  hidden->Hide();
  WhenRunning([&] {
    d.cancel->Click();
    SendKey(d.dialog->GetWidget(), Qt::Key_Escape);
    hidden->Click();
    d.ok->Click();
  });
  EXPECT_EQ(d.dialog->RunModal(), 1);
}

TEST(CP_Dialog, ButtonWithMessageZeroSendsNothing) {
  OkCancel d;
  auto* silent = d.dialog->MakeControl<CP_PushButton>(CP_ControlFrame{0, 0, 10, 10}, "S", 0);
  WhenRunning([&] {
    silent->Click();
    // Checked inside the loop, right after the click, because the final answer of 2 does not by
    // itself show that the run survived the silent button.
    EXPECT_TRUE(d.dialog->IsRunningModal());
    d.cancel->Click();
  });
  EXPECT_EQ(d.dialog->RunModal(), 2);
}

TEST(CP_Dialog, DefaultButtonLooksDefault) {
  OkCancel d;
  EXPECT_TRUE(d.ok->HasDefaultLook());
  EXPECT_FALSE(d.cancel->HasDefaultLook());
  // The default look belongs to one button at a time: giving it to Cancel must also take it away
  // from OK.
  d.dialog->SetDefaultButton(d.cancel);
  EXPECT_FALSE(d.ok->HasDefaultLook());
  EXPECT_TRUE(d.cancel->HasDefaultLook());
}

TEST(CP_Dialog, RunsAgainAfterEnding) {
  OkCancel d;
  // Each timer fires once, so each run needs its own, set just before it. If both were set up
  // front, both clicks could land in the first run and leave the second with nothing to end it.
  WhenRunning([&] { d.ok->Click(); });
  EXPECT_EQ(d.dialog->RunModal(), 1);
  WhenRunning([&] { d.cancel->Click(); });
  EXPECT_EQ(d.dialog->RunModal(), 2);
}

TEST(CP_Dialog, EndBeforeRunIsForgotten) {
  OkCancel d;
  d.dialog->EndModal(1);  // not running: no effect on the next run
  WhenRunning([&] { d.cancel->Click(); });
  EXPECT_EQ(d.dialog->RunModal(), 2);
}

// A dialog that answers some control messages itself and takes posted window messages.
class CountingDialog : public CP_Dialog {
 public:
  CountingDialog() : CP_Dialog(nullptr, nullptr, 0, 0, 200, 100) {}
  // Message 5 is counted and goes no further, so the run continues. Other messages go to the base
  // class, which ends the run with that message as its answer.
  void HandleControlMessage(int32_t message) override {
    if (message == 5) {
      ++fives;
      return;
    }
    CP_Dialog::HandleControlMessage(message);
  }
  // Records each message before acting on it, so the one that ends the run is in `received` too.
  // Message 1127 ends the run with its own number as the answer; other messages are just recorded.
  void HandleWindowMessage(uint32_t message, const CP_Payload& payload) override {
    received.emplace_back(message, payload.Number());
    if (message == 1127) EndModal(payload.Number32());
  }
  int fives = 0;
  std::vector<std::pair<uint32_t, intptr_t>> received;
};

TEST(CP_Dialog, DialogMayHandleControlMessagesWithoutEnding) {
  CountingDialog dialog;
  auto* five = dialog.MakeControl<CP_PushButton>(CP_ControlFrame{0, 0, 10, 10}, "5", 5);
  auto* end = dialog.MakeControl<CP_PushButton>(CP_ControlFrame{0, 20, 10, 10}, "E", 3);
  WhenRunning([&] {
    five->Click();
    five->Click();
    EXPECT_TRUE(dialog.IsRunningModal());
    // Message 3 is not handled by CountingDialog, so it reaches the base class and becomes the
    // answer.
    end->Click();
  });
  EXPECT_EQ(dialog.RunModal(), 3);
  EXPECT_EQ(dialog.fives, 2);
}

TEST(CP_Dialog, NestedLoopDeliversPostedWindowMessagesInOrder) {
  CountingDialog dialog;
  WhenRunning([&] {
    EXPECT_TRUE(PostWindowMessage(&dialog, 1124, 11));
    EXPECT_TRUE(PostWindowMessage(&dialog, 1124, 12));
    // Posted last on purpose: it ends the run with 42, so the two 1124 messages must have been
    // delivered before it to show up in `received`.
    EXPECT_TRUE(PostWindowMessage(&dialog, 1127, 42));
  });
  EXPECT_EQ(dialog.RunModal(), 42);
  const std::vector<std::pair<uint32_t, intptr_t>> expected = {{1124, 11}, {1124, 12}, {1127, 42}};
  EXPECT_EQ(dialog.received, expected);
}

TEST(CP_Dialog, MessagesPostedFromAnotherThreadArrive) {
  CountingDialog dialog;
  // Declared outside the action so that it outlives it and can be joined after the run. Destroying
  // a std::thread that is still joinable terminates the program.
  std::thread worker;
  WhenRunning([&] {
    worker = std::thread([&] {
      for (intptr_t i = 0; i < 50; ++i) PostWindowMessage(&dialog, 1124, i);
      // Ends the run after the 50 numbers, provided that messages from one thread keep their
      // order.
      PostWindowMessage(&dialog, 1127, 7);
    });
  });
  EXPECT_EQ(dialog.RunModal(), 7);
  // The run can end while the worker is still returning from its last post, so it is joined before
  // the dialog goes out of scope.
  worker.join();
  // 50 numbered messages and the closing 1127 make 51. This is an ASSERT because the loop below
  // indexes the vector.
  ASSERT_EQ(dialog.received.size(), 51u);
  for (intptr_t i = 0; i < 50; ++i) EXPECT_EQ(dialog.received[i].second, i);
}

TEST(CP_Dialog, MessagesPostedBeforeARunWaitForTheLoop) {
  CountingDialog dialog;
  // No timer is needed here: the queued message itself ends the run with 9 once the loop delivers
  // it. That `received` is still empty on the next line shows that posting does not call the
  // handler directly.
  PostWindowMessage(&dialog, 1127, 9);
  EXPECT_TRUE(dialog.received.empty());
  EXPECT_EQ(dialog.RunModal(), 9);
}

TEST(CP_Dialog, MessageForADeletedDialogIsDropped) {
  auto dialog = std::make_unique<CountingDialog>();
  PostWindowMessage(dialog.get(), 1124, 1);
  // The message is still queued when its target is destroyed; processEvents then gives it its
  // chance to be delivered.
  dialog.reset();
  QCoreApplication::processEvents();  // nothing to deliver to, nothing breaks
  EXPECT_FALSE(PostWindowMessage(nullptr, 1124, 1));
}

// A dialog that takes texts as texts gets each posted text there, and the numbers posted
// beside them at the number handler, in the order they were posted.
TEST(CP_Dialog, PostedTextsReachTheTextHandlerAndNumbersTheMessageHandler) {
  // Both handlers append to the same vector, so the order between texts and numbers can be checked
  // as well as the order within each kind.
  struct BothDialog : CP_Dialog {
    BothDialog() : CP_Dialog(nullptr, nullptr, 0, 0, 100, 100) {}
    void HandleWindowText(uint32_t message, const std::string& text) override {
      arrived.push_back(std::to_string(message) + " text " + text);
    }
    void HandleWindowMessage(uint32_t message, const CP_Payload& payload) override {
      arrived.push_back(std::to_string(message) + " number " + std::to_string(payload.Number()));
      if (message == 1124) EndModal(1);
    }
    std::vector<std::string> arrived;
  };
  BothDialog dialog;
  EXPECT_TRUE(PostWindowMessage(&dialog, 1127, std::string("out")));
  EXPECT_TRUE(PostWindowMessage(&dialog, 1125, 5));
  // An empty string still counts as a text: it goes to the text handler and is recorded as "1127
  // text " with nothing after the last space.
  EXPECT_TRUE(PostWindowMessage(&dialog, 1127, std::string()));
  // All four messages are queued before the run starts, and this one, coming last, ends it with 1.
  EXPECT_TRUE(PostWindowMessage(&dialog, 1124, 9));
  EXPECT_EQ(dialog.RunModal(), 1);
  EXPECT_EQ(dialog.arrived, (std::vector<std::string>{"1127 text out", "1125 number 5",
                                                      "1127 text ", "1124 number 9"}));
}

// A text posted with a message reaches the dialog whole; a dropped one is freed with its
// message (the leak checker would see it otherwise).
TEST(CP_Dialog, PostedTextsArriveWholeAndAreFreedWhenDropped) {
  // Unlike the dialog in the test above, this one does not override HandleWindowText, so posted
  // texts arrive at HandleWindowMessage inside the payload.
  struct TextDialog : CP_Dialog {
    TextDialog() : CP_Dialog(nullptr, nullptr, 0, 0, 100, 100) {}
    void HandleWindowMessage(uint32_t message, const CP_Payload& payload) override {
      // Text() can be null, and the "(no text)" marker keeps that apart from a text that is
      // present but empty, which the third message checks.
      texts.emplace_back(payload.Text() ? *payload.Text() : "(no text)");
      if (message == 1124) EndModal(1);
    }
    std::vector<std::string> texts;
  };
  TextDialog dialog;
  EXPECT_TRUE(PostWindowMessage(&dialog, 1127, std::string("first piece\n")));
  EXPECT_TRUE(PostWindowMessage(&dialog, 1127, std::string(5000, 'x')));
  EXPECT_TRUE(PostWindowMessage(&dialog, 1124, std::string()));
  EXPECT_EQ(dialog.RunModal(), 1);
  ASSERT_EQ(dialog.texts.size(), 3u);
  EXPECT_EQ(dialog.texts[0], "first piece\n");
  EXPECT_EQ(dialog.texts[1], std::string(5000, 'x'));
  EXPECT_EQ(dialog.texts[2], "");

  // This dialog never runs: its text is still queued when the dialog is deleted, so the text has
  // to be freed along with the undelivered message.
  auto gone = std::make_unique<TextDialog>();
  EXPECT_TRUE(PostWindowMessage(gone.get(), 1127, std::string(100, 'y')));
  gone.reset();
  QCoreApplication::processEvents();
}

TEST(CP_Dialog, AReferenceKnowsWhenItsDialogHasGone) {
  EXPECT_EQ(CP_DialogRef().Get(), nullptr);
  EXPECT_EQ(CP_DialogRef(nullptr).Get(), nullptr);
  auto dialog = std::make_unique<CP_Dialog>(nullptr, nullptr, 0, 0, 100, 100);
  const CP_DialogRef ref(dialog.get());
  // A copy follows the same dialog on its own account: after the deletion both must answer null,
  // not a stale pointer.
  const CP_DialogRef copy = ref;
  EXPECT_EQ(ref.Get(), dialog.get());
  dialog.reset();
  EXPECT_EQ(ref.Get(), nullptr);
  EXPECT_EQ(copy.Get(), nullptr);
}

TEST(CP_Dialog, DeletingTheDialogDuringItsRunEndsTheRun) {
  // Held by a raw pointer because the action deletes it during the run; a smart pointer here would
  // delete it a second time.
  auto* dialog = new CP_Dialog(nullptr, nullptr, 0, 0, 100, 100);
  dialog->MakeControl<CP_PushButton>(CP_ControlFrame{0, 0, 10, 10}, "B", 1);
  WhenRunning([dialog] { delete dialog; });
  // RunModal is still on the stack when its object is destroyed, so once its loop returns it must
  // not touch any member. The test likewise reads nothing through `dialog` afterwards.
  EXPECT_EQ(dialog->RunModal(), CP_Dialog::kNoMessage);
}

TEST(CP_Dialog, RunInsideItsOwnRunAnswersAtOnce) {
  OkCancel d;
  int32_t inner = -1;
  WhenRunning([&] {
    // The inner call must return without starting a second loop and without ending the outer run,
    // which the OK click then ends with 1.
    inner = d.dialog->RunModal();
    d.ok->Click();
  });
  EXPECT_EQ(d.dialog->RunModal(), 1);
  EXPECT_EQ(inner, CP_Dialog::kNoMessage);
}

TEST(CP_Dialog, KeepsInFrontOfItsParentWithoutBelongingToIt) {
  auto parent = std::make_unique<CP_Dialog>(nullptr, nullptr, 0, 0, 400, 300);
  auto child = std::make_unique<CP_Dialog>(nullptr, parent.get(), 10, 10, 100, 100);
  EXPECT_EQ(child->GetWidget()->parentWidget(), nullptr);
  // A QWidget has no window handle until its native window is created, so this shows that the
  // window exists before the dialog is ever shown. The next check dereferences the handle, hence
  // the ASSERT.
  ASSERT_NE(child->GetWidget()->windowHandle(), nullptr);
  // The stacking order comes from the transient parent of the window, not from a QWidget parent.
  // With a QWidget parent, deleting the parent dialog would delete the child's widget too.
  EXPECT_EQ(child->GetWidget()->windowHandle()->transientParent(),
            parent->GetWidget()->windowHandle());
  parent.reset();  // the child's window is still its own
  EXPECT_EQ(child->GetContentWidth(), 100);
}

TEST(CP_ShowSystemMessageBox, ShowsCaptionTextAndIconUntilClosed) {
  QString caption, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QTimer::singleShot(0, [&] {
    // The function under test hands out no pointer to its box, so the box is found as the active
    // modal widget while the call below is blocked.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    caption = box->windowTitle();
    text = box->text();
    icon = box->icon();
    box->button(QMessageBox::Ok)->click();
  });
  // Each carriage return must come out as a line feed, so "\r\r" turns into "\n\n", and the flag
  // 16 must select the Critical icon.
  CP_ShowSystemMessageBox("Program", "Second.\r\rFirst <b>x</b>", 16);
  EXPECT_EQ(caption, "Program");
  EXPECT_EQ(text, "Second.\n\nFirst <b>x</b>");
  EXPECT_EQ(icon, QMessageBox::Critical);
}

// ---------------------------------------------------------------------------------------------
// Controls

TEST(CP_StaticText, ShowsPlainTextWrapped) {
  CP_Dialog dialog(nullptr, nullptr, 0, 0, 300, 100);
  auto* text = dialog.MakeControl<CP_StaticText>(CP_ControlFrame{5, 6, 100, 40}, "<b>a & b</b>");
  auto* label = static_cast<QLabel*>(text->GetWidget());
  // With PlainText the label shows the tags and the ampersand as typed instead of reading them as
  // markup.
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  EXPECT_TRUE(label->wordWrap());
  EXPECT_EQ(text->GetText(), "<b>a & b</b>");
  // The non-ASCII letter must survive the way into the label's QString and back.
  text->SetText("Zwei Wörter");
  EXPECT_EQ(text->GetText(), "Zwei Wörter");
  text->SetFont("DejaVu Sans", 9, true);
  EXPECT_TRUE(label->font().italic());
  EXPECT_EQ(label->font().pointSize(), 9);
}

TEST(CP_StaticText, LongTextStaysInsideItsFrame) {
  CP_Dialog dialog(nullptr, nullptr, 0, 0, 300, 100);
  // 3000 letters without a space give word wrapping no place to break, the hardest case for
  // keeping the control at 172 by 48.
  auto* text = dialog.MakeControl<CP_StaticText>(CP_ControlFrame{19, 104, 172, 48},
                                                 std::string(3000, 'x') + " end");
  const CP_ControlFrame f = text->GetFrame();
  EXPECT_EQ(f.width, 172);
  EXPECT_EQ(f.height, 48);
}

TEST(CP_PushButton, TitleAndMessage) {
  CP_Dialog dialog(nullptr, nullptr, 0, 0, 300, 100);
  // After the frame come the title and then the message that the button sends when clicked.
  auto* b = dialog.MakeControl<CP_PushButton>(CP_ControlFrame{0, 0, 80, 23}, "Save...", 7002);
  EXPECT_EQ(b->GetTitle(), "Save...");
  EXPECT_EQ(b->GetMessage(), 7002);
  b->SetTitle("Enregistrer...");
  EXPECT_EQ(b->GetTitle(), "Enregistrer...");
}

TEST(CP_ImagePane, ShowsTheImageListCellWithItsMask) {
  // Two 4 x 4 cells: red with a magenta (transparent) corner, then blue.
  QImage strip(8, 4, QImage::Format_RGB32);
  // Fills both cells red; the loop then repaints columns 4 to 7, the second cell, in blue.
  strip.fill(QColor(255, 0, 0));
  for (int y = 0; y < 4; ++y)
    for (int x = 4; x < 8; ++x) strip.setPixel(x, y, qRgb(0, 0, 255));
  strip.setPixel(0, 0, qRgb(255, 0, 255));
  CP_ImageList list(4, 4);
  // An 8 pixel wide strip holds two 4 pixel cells, numbered 0 and 1; the value returned is the
  // index of the first one added.
  ASSERT_EQ(list.AddBitmap(strip), 0);

  CP_Dialog dialog(nullptr, nullptr, 0, 0, 100, 100);
  auto* pane = dialog.MakeControl<CP_ImagePane>(CP_ControlFrame{15, 24, 4, 4}, &list, 0);
  ASSERT_FALSE(pane->GetImage().isNull());
  EXPECT_EQ(pane->GetImage().size(), QSize(4, 4));
  EXPECT_EQ(qAlpha(pane->GetImage().pixel(0, 0)), 0);
  // qRgb gives an alpha of 255, so this checks that the pixel is opaque as well as red.
  EXPECT_EQ(pane->GetImage().pixel(1, 1), qRgb(255, 0, 0));
  // What the pane draws: the cell itself.
  const QImage drawn = pane->GetWidget()->grab().toImage();
  // The grabbed image may not carry a full alpha value, so alpha is forced to 255 before comparing
  // with qRgb. Pixel (2, 2) lies away from the transparent corner.
  EXPECT_EQ(drawn.pixel(2, 2) | 0xFF000000u, qRgb(255, 0, 0));

  pane->SetImage(&list, 1);
  EXPECT_EQ(pane->GetImage().pixel(1, 1), qRgb(0, 0, 255));
  pane->SetImage(&list, 5);  // no such image: nothing shown
  EXPECT_TRUE(pane->GetImage().isNull());
  pane->SetImage(nullptr, 0);
  EXPECT_TRUE(pane->GetImage().isNull());
}

}  // namespace

namespace {

TEST(CP_Dialog, ModelessPumpReportsTheMessageOfItsStep) {
  auto dialog = std::make_unique<CP_Dialog>(nullptr, nullptr, 30, 40, 300, 120, "Progress");
  auto* stop = dialog->MakeControl<CP_PushButton>(CP_ControlFrame{80, 200, 80, 23}, "Stop",
                                                  CP_Dialog::kCancel);
  // A pane-tree control of the content speaks to the dialog once it listens.
  auto* skip =
      dialog->GetRootPane()->MakeSubPane<CP_PushButton>(CP_Frame{80, 20, 80, 23}, "Skip", 7);
  // `skip` is made through the root pane, not through the dialog's MakeControl, so the dialog has
  // to be told to listen to it. `stop` needs no such call.
  dialog->ListenToControl(skip);
  dialog->ShowModeless();
  EXPECT_FALSE(dialog->IsRunningModal());
  // With no click waiting, a step still returns, and reports kNoControlMessage.
  EXPECT_EQ(dialog->PumpOneStep(), CP_Dialog::kNoControlMessage);
  // The timer makes the click happen inside the next PumpOneStep, which must then return that
  // button's message.
  QTimer::singleShot(0, [skip] { skip->Click(); });
  EXPECT_EQ(dialog->PumpOneStep(), 7);
  QTimer::singleShot(0, [stop] { stop->Click(); });
  EXPECT_EQ(dialog->PumpOneStep(), CP_Dialog::kCancel);
  // A message is reported by one step and then forgotten. Even kCancel leaves the dialog open, so
  // the caller that pumps decides when to stop.
  EXPECT_EQ(dialog->PumpOneStep(), CP_Dialog::kNoControlMessage);
  EXPECT_TRUE(dialog->IsVisible());
}

}  // namespace
