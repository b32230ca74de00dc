// The tips of the measuring tools' buttons, as a person sees them: with tips on, the pointer
// resting on each button of a browser window's measurements pane shows its tip, in each of the
// five interface languages, as the cine buttons' do; with tips off, none shows.

#include <gtest/gtest.h>

#include <QtGui/QHelpEvent>
#include <QtWidgets/QApplication>
#include <QtWidgets/QToolTip>
#include <QtWidgets/QWidget>
#include <memory>
#include <string>

#include "app/dk_FileUtils.h"
#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_Open.h"
#include "app/zut_Strings.h"
#include "media/Resources.h"
#include "resources/zut_Resources.h"
#include "tables/zutToolTipManager.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "whole_first_read.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_ImageButton.h"
#include "windows/zut_ToolPanel.h"

namespace {

class ToolTipsTest : public testing::Test {
 protected:
  windowtest::WholeFirstRead wholeFirstRead_;
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    SetRunTempParentFolder(temp_.path());
    DisposePrefs();
    gPrefs = new zut_Prefs("ostrel-test", "tool-tips-prefs");
    gPrefs->SetDefaults();
    zut_AppServices::Reset();
    zut_AppServices::Get().browserWindows = windows_;
    SetAlertPresenter([](const AlertContent&) { return int16_t{0}; });
    for (int s = 0; s < 3; ++s) {
      testdata::ImageSpec spec;
      spec.rows = spec.columns = 32;
      spec.modality = "CT";
      spec.extra = {{{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.81"},
                    {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.81.1"},
                    {{0x0020, 0x0013}, std::to_string(s + 1)}};
      ASSERT_EQ("", testdata::WriteDicom(dir_.file("ct" + std::to_string(s)), spec));
    }
  }
  void TearDown() override {
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
    DisposeRunTemporaryFolder();
    SetRunTempParentFolder("");
    gInterfaceLanguage = saved_;
  }
  zut_BrowserWin* Open() {
    const dk_FileSpec spec(dir_.path(), true);
    OpenDocument(&spec, kOpenFolder);
    if (zut_BrowserWin::OpenWindows().empty()) return nullptr;
    return zut_BrowserWin::OpenWindows().front();
  }

  testdata::TempDir dir_, temp_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
  int16_t saved_ = gInterfaceLanguage;
};

// The tip the pointer resting at the middle of a pane shows: the help event goes to the widget
// the window has under that point, as Qt sends it when the pointer rests, and climbs from there
// as Qt's does. Empty when no tip shows.
std::string TipAtMiddleOf(CP_Pane& pane) {
  const CP_Frame f = pane.GetLocalFrame();
  QWidget* widget = pane.GetWidget();
  QWidget* top = widget->window();
  const QPoint inTop = widget->mapTo(top, QPoint(f.width / 2, f.height / 2));
  QWidget* under = top->childAt(inTop);
  if (under == nullptr) return "<nothing under the pointer>";
  const QPoint local = under->mapFrom(top, inTop);
  QToolTip::hideText();
  QHelpEvent help(QEvent::ToolTip, local, under->mapToGlobal(local));
  QApplication::sendEvent(under, &help);
  return QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string();
}

TEST_F(ToolTipsTest, EveryMeasuringToolShowsItsTipInEveryLanguage) {
  zutToolTipManager tips;
  const struct {
    int32_t id;
    const char* english;
    const char* french;
    const char* italian;
    const char* spanish;
    const char* portuguese;
  } buttons[] = {
      {ctl::DensityTool, "Measure density", "Mesurer la densit\u00e9", "Misura densit\u00e0",
       "Medir densidad", "Medir densidade"},
      {ctl::CommentTool, "Comment", "Commentaire", "Commento", "Comentario", "Coment\u00e1rio"},
      {ctl::ArrowTool, "Arrow", "Fl\u00e8che", "Freccia", "Flecha", "Seta"},
      {ctl::CalibrateTool, "Calibrate image", "\u00c9talonner l\u2019image", "Calibra immagine",
       "Calibrar imagen", "Calibrar imagem"},
      {ctl::DistanceTool, "Measure distance", "Mesurer une distance", "Misura distanza",
       "Medir distancia", "Medir dist\u00e2ncia"},
      {ctl::AngleTool, "Measure angle", "Mesurer un angle", "Misura angolo", "Medir \u00e1ngulo",
       "Medir \u00e2ngulo"},
      {ctl::RectangleTool, "Rectangle", "Rectangle", "Rettangolo", "Rect\u00e1ngulo",
       "Ret\u00e2ngulo"},
      {ctl::EllipseTool, "Ellipse", "Ellipse", "Ellisse", "Elipse", "Elipse"},
      {ctl::PolygonTool, "Polygon", "Polygone", "Poligono", "Pol\u00edgono", "Pol\u00edgono"},
  };
  for (const int16_t language : {0, 1, 3, 6, 8}) {
    gInterfaceLanguage = language;
    zut_BrowserWin* win = Open();
    ASSERT_NE(win, nullptr);
    win->GetWidget()->window()->show();
    zut_ToolPanel* panel = win->GetPanel();
    ASSERT_NE(panel, nullptr);
    for (const auto& b : buttons) {
      zut_ImageButton* button = panel->Button(b.id);
      ASSERT_NE(button, nullptr) << b.english;
      const char* expected = language == 1   ? b.french
                             : language == 3 ? b.italian
                             : language == 6 ? b.spanish
                             : language == 8 ? b.portuguese
                                             : b.english;
      EXPECT_EQ(TipAtMiddleOf(*button), expected) << language << " " << b.english;
    }
    // As the cine's play button does.
    EXPECT_EQ(TipAtMiddleOf(*panel->Button(ctl::PlayButton)),
              GetLocalizedString(res::ToolTips, 36));
    // Tips off: the angle's does not show (the play button's may still be fading out).
    tips.AddToCounter(zutToolTipManager::kPreferenceCounter, -1);
    EXPECT_NE(TipAtMiddleOf(*panel->Button(ctl::AngleTool)), GetLocalizedString(res::ToolTips, 15));
    tips.AddToCounter(zutToolTipManager::kPreferenceCounter, 1);
    zut_BrowserWindowList::DeleteAll();
  }
}

}  // namespace
