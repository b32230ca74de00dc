#pragma once
// Shared set-up of the application tests: a private socket folder, a fresh media layer,
// recorded alerts and opens, and an application whose turns can be watched.

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "app/dk_FileSpec.h"
#include "app/dk_Preferences.h"
#include "app/zut_AboutBox.h"
#include "app/zut_Alerts.h"
#include "app/zut_App.h"
#include "app/zut_AppServices.h"
#include "media/MediaLayer.h"
#include "media/Resources.h"

struct OpenRecord {
  std::string path;  // empty: the Open dialog was asked for
  int32_t kind = 0;
  uint32_t turn = 0;
};

class AppTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(runtimeDir_.isValid());
    oldRuntimeDir_ = getenv("XDG_RUNTIME_DIR") ? getenv("XDG_RUNTIME_DIR") : "";
    setenv("XDG_RUNTIME_DIR", runtimeDir_.path().toStdString().c_str(), 1);
    ASSERT_EQ(media::InitializeMediaLayer(), media::noErr);
    ASSERT_EQ(media::RegisterBuiltInComponents(), media::noErr);
    (void)media::OpenProgramResourceFile();
    DisposePrefs();
    gAboutBox = nullptr;
    zut_AppServices::Reset();
    zut_AppServices::Get().openDocument = [this](const dk_FileSpec* spec, int32_t kind) {
      opens.push_back({spec ? spec->GetPath() : std::string(), kind, gApp ? gApp->turnCount : 0});
    };
    SetAlertPresenter([this](const AlertContent& content) {
      alerts.push_back(content);
      return alertAnswer;
    });
  }

  void TearDown() override {
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
    gAboutBox = nullptr;
    if (oldRuntimeDir_.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", oldRuntimeDir_.c_str(), 1);
    }
  }

  std::vector<OpenRecord> opens;
  std::vector<AlertContent> alerts;
  int16_t alertAnswer = 0;

 private:
  QTemporaryDir runtimeDir_;
  std::string oldRuntimeDir_;
};

// An application that reports its turns and its deferred start, and ends its run at a
// chosen turn. Before the deferred start its turns are paced exactly as the real program's.
class TestApp : public zut_App {
 public:
  std::function<void(TestApp&)> onTurn;
  uint32_t quitAtTurn = 12;
  int deferredStarts = 0;
  uint32_t deferredTurn = 0;

  void DeferredStart() override {
    ++deferredStarts;
    deferredTurn = turnCount;
    zut_App::DeferredStart();
  }
  void AfterEvent(const CP_Event& event) override {
    zut_App::AfterEvent(event);
    if (onTurn) onTurn(*this);
    if (turnCount >= quitAtTurn) SetQuitFlag(true);
  }
  bool NeedsWakeTurns() const override { return zut_App::NeedsWakeTurns() || gStartupDone; }
};
