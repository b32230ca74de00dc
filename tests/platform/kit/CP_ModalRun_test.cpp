// The shared modal run: what it answers, and the target and cancel button it leaves behind.

#include "kit/CP_ModalRun.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <memory>

#include "kit/CP_Commander.h"
#include "kit/CP_Dialog.h"
#include "kit/CP_Exceptions.h"
#include "kit/CP_PushButton.h"
#include "kit_test_support.h"

namespace {

using Dialog = kit_test::OkCancel;

TEST(CP_ModalRun, AnswersTheEndingMessageAndGivesTheTargetBack) {
  CP_M_Commander before, during;
  CP_M_Commander::SetTarget(&before);
  Dialog d;
  bool ran = false;
  const int32_t message = CP_RunDialogModal(*d.dialog, [&] {
    ran = true;
    QTimer::singleShot(0, [&] {
      CP_M_Commander::SetTarget(&during);
      d.ok->Click();
    });
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(message, 1);
  EXPECT_EQ(CP_M_Commander::GetTarget(), &before);
  EXPECT_EQ(d.dialog->GetCancelButton(), nullptr);
  CP_M_Commander::SetTarget(nullptr);
}

TEST(CP_ModalRun, AKitExceptionEndsTheRunAsACancel) {
  CP_M_Commander before;
  CP_M_Commander::SetTarget(&before);
  Dialog d;
  const int32_t message = CP_RunDialogModal(*d.dialog, [] { throw CP_RuntimeException("no"); });
  EXPECT_EQ(message, CP_Dialog::kCancel);
  EXPECT_FALSE(d.dialog->IsRunningModal());
  EXPECT_EQ(CP_M_Commander::GetTarget(), &before);
  CP_M_Commander::SetTarget(nullptr);
}

// Without a target before the run: none after it, unless the caller keeps what the run left;
// the cancel button stays when asked.
TEST(CP_ModalRun, TheRulesKeepTheTargetTheRunLeftAndTheCancelButton) {
  CP_M_Commander during;
  for (const bool restore : {true, false}) {
    SCOPED_TRACE(restore);
    CP_M_Commander::SetTarget(nullptr);
    Dialog d;
    const int32_t message = CP_RunDialogModal(
        *d.dialog,
        [&] {
          QTimer::singleShot(0, [&] {
            CP_M_Commander::SetTarget(&during);
            d.cancel->Click();
          });
        },
        CP_ModalRunRules{.restoreNoTarget = restore, .dropCancelButton = restore});
    EXPECT_EQ(message, 2);
    EXPECT_EQ(CP_M_Commander::GetTarget(), restore ? nullptr : &during);
    EXPECT_EQ(d.dialog->GetCancelButton(), restore ? nullptr : d.cancel);
  }
  CP_M_Commander::SetTarget(nullptr);
}

}  // namespace
