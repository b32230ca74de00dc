// What a person reads in and over a browser window, on a French desktop and in the other
// interface languages: the cine menu's key, the titles, units and window values drawn over the
// frame, the file information's description, the size of the texts over the image, the patient
// list's width on a first start and the order of a right-to-left name and its ID, the texts of
// the selected cell inside its frame and a pixel value's label inside its cell.

#include <gtest/gtest.h>

#include <QtGui/QFont>
#include <QtGui/QFontInfo>
#include <QtGui/QKeySequence>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_InterfaceMetrics.h"
#include "app/zut_Open.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_DicomElem.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/GeometricTransDoc.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_FrameGridView.h"
#include "kit/CP_LayoutCheck.h"
#include "kit/CP_Menu.h"
#include "kit/CP_Translations.h"
#include "measure/AnnotationSet.h"
#include "measure/TextMeasurement.h"
#include "media/GWorld.h"
#include "media/InkRecorder.h"
#include "media/PixMap.h"
#include "media/QuickDraw.h"
#include "media/Resources.h"
#include "tables/zut_PatientTable.h"
#include "tables/zut_SplitterView.h"
#include "tables/zut_SummaryTable.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/support/charset_files.h"
#include "tests/support/comma_locale.h"
#include "tests/support/dicom_fixtures.h"
#include "whole_first_read.h"
#include "window_screen_fixture.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_FileInfoFloaterWin.h"

namespace {

namespace fs = std::filesystem;

constexpr int16_t kLanguages[] = {0, 1, 3, 6, 8};
constexpr const char* kStudy = "1.2.826.0.1.3680043.9.7433.83";
const std::string kNbsp = "\xC2\xA0";

class ReadingTextsTest : public testing::Test {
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
    SetAlertPresenter([](const AlertContent&) { return int16_t{0}; });
    // The texts over the frames, as the program sets them up when it starts.
    measure::InstallAnnotationSetBuilder(gPrefs);
  }
  void TearDown() override {
    zut_BrowserWindowList::DeleteAll();
    SetAnnotationSetBuilder({});
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
    gInterfaceLanguage = language_;
    gAnnotationTextSize = annotationSize_;
    (void)CP_SetToolkitLanguage("en");
  }

  // A CT slice of the patient in folder `folder`, written in UTF-8.
  void WriteSlice(const std::string& folder, const std::string& name, const std::string& series,
                  int instance, int16_t rows = 64) {
    fs::create_directories(dir_.file(folder));
    testdata::ImageSpec spec;
    spec.rows = spec.columns = static_cast<uint16_t>(rows);
    spec.modality = "CT";
    spec.windowCenter = 40;
    spec.windowWidth = 400;
    spec.extra = {{{0x0008, 0x0005}, "ISO_IR 192"},
                  {{0x0010, 0x0010}, name},
                  {{0x0010, 0x0020}, "ID-" + series},
                  {{0x0010, 0x0040}, "F"},
                  {{0x0020, 0x000D}, kStudy},
                  {{0x0020, 0x000E}, std::string(kStudy) + "." + series},
                  {{0x0020, 0x0011}, series},
                  {{0x0020, 0x0013}, std::to_string(instance)},
                  {{0x0020, 0x1041}, std::to_string(-50 + 5 * (instance - 1))},
                  {{0x0018, 0x0050}, "2.5"},
                  {{0x0020, 0x0032}, "0\\0\\" + std::to_string(-50 + 5 * (instance - 1))},
                  {{0x0020, 0x0037}, "1\\0\\0\\0\\1\\0"},
                  {{0x0028, 0x0030}, "0.5\\0.5"}};
    ASSERT_EQ(
        "", testdata::WriteDicom(
                dir_.file(folder + "/" + series + "_" + std::to_string(instance) + ".dcm"), spec));
  }
  zut_BrowserWin* Open(const std::string& folder, int32_t width = 1280, int32_t height = 800) {
    const dk_FileSpec spec(dir_.file(folder), true);
    OpenDocument(&spec, kOpenFolder);
    if (windows_->Count() != 1u) return nullptr;
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    win->ResizeContent(width, height);
    if (zut_FrameGrid* grid = win->GetFrameGrid()) windowscreentest::RenderGrid(*grid);
    return win;
  }
  // The texts drawn in the cell of the current frame, as the grid draws them now.
  static std::vector<std::string> CellTexts(zut_BrowserWin* win) {
    zut_FrameGridDoc* doc = win->GetFrameGrid()->GetFrameDoc();
    media::Rect content;
    std::vector<std::string> texts;
    for (const media::DrawnText& t : doc->ItemTexts(doc->GetCurrentFrame(), &content))
      texts.push_back(t.text);
    return texts;
  }
  static bool Holds(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }
  static std::string All(const std::vector<std::string>& texts) {
    std::string all;
    for (const std::string& t : texts) all += "[" + t + "]";
    return all;
  }

  testdata::TempDir dir_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
  int16_t language_ = gInterfaceLanguage;
  int16_t annotationSize_ = gAnnotationTextSize;
};

// Ciné › Play names its key as the toolkit writes that key in each language, capitalised as
// every other key name of the menus: "Espace", not "espace".
TEST_F(ReadingTextsTest, PlayNamesTheSpaceKeyAsTheToolkitWritesIt) {
  for (int i = 1; i <= 4; ++i) WriteSlice("ct", "LEFÈVRE^ANNE", "2", i);
  zut_BrowserWin* win = Open("ct");
  ASSERT_NE(win, nullptr);
  CP_MenuBar bar;
  ASSERT_EQ(bar.BuildFromResource(128, 0), media::noErr);
  for (const int16_t language : kLanguages) {
    SCOPED_TRACE(language);
    gInterfaceLanguage = language;
    ASSERT_TRUE(CP_SetToolkitLanguage(LanguageIsoCode(language)));
    const std::string key =
        QKeySequence(Qt::Key_Space).toString(QKeySequence::NativeText).toStdString();
    bar.UpdateEnabling(win);
    const CP_MenuItem* play = bar.FindCommandItem(cmd::Play);
    ASSERT_NE(play, nullptr);
    ASSERT_TRUE(play->enabled);
    ASSERT_GT(play->text.size(), key.size());
    EXPECT_EQ(play->text.substr(play->text.size() - key.size() - 1), " " + key) << play->text;
    if (language != 0) {
      EXPECT_NE(key, "Space") << "no toolkit catalogue for the language";
    }
  }
}

// The titles, units and window values drawn over a CT slice: French sets a colon off with a
// no-break space and writes the slice's place and thickness in millimetres; where numbers are
// written with a decimal comma, the window's two values are set apart by a semicolon, so that
// no comma can be read as the one between them.
TEST_F(ReadingTextsTest, TheFramesTitlesUnitsAndWindowValuesReadInTheDesktopsLanguage) {
  WriteSlice("ct", "LEFÈVRE^ANNE", "2", 1);
  struct Case {
    int16_t language;
    bool comma;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {0, false, {"Slice Loc: -50 mm", "Slice Thickness: 2.50 mm", "C: 40, W: 400"}},
      {0, true, {"Slice Loc: -50 mm", "Slice Thickness: 2,50 mm", "C: 40; W: 400"}},
      {1,
       true,
       {"Pos. coupe" + kNbsp + ": -50 mm", "Épaisseur coupe" + kNbsp + ": 2,50 mm",
        "C" + kNbsp + ": 40" + kNbsp + "; L" + kNbsp + ": 400"}},
      {3, true, {"C: 40; L: 400"}},
      {6, true, {"C: 40; A: 400"}},
      {8, true, {"C: 40; L: 400"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.language << (c.comma ? " comma" : ""));
    std::unique_ptr<testdata::CommaLocale> comma;
    if (c.comma) {
      comma = std::make_unique<testdata::CommaLocale>();
      ASSERT_TRUE(comma->ok()) << comma->problem();
    }
    // The titles are the language's the program started in.
    gInterfaceLanguage = c.language;
    zut_BrowserWin* win = Open("ct");
    ASSERT_NE(win, nullptr);
    const std::vector<std::string> texts = CellTexts(win);
    for (const std::string& text : c.texts) EXPECT_TRUE(Holds(texts, text)) << text << All(texts);
    zut_BrowserWindowList::DeleteAll();
  }
}

// File Info says what the file is in the interface language, in its word order.
TEST_F(ReadingTextsTest, FileInfoDescribesTheImageInTheInterfaceLanguage) {
  WriteSlice("ct", "LEFÈVRE^ANNE", "2", 1);
  zut_BrowserWin* win = Open("ct");
  ASSERT_NE(win, nullptr);
  const struct {
    int16_t language;
    const char* description;
  } cases[] = {{0, "DICOM image"},
               {1, "Image DICOM"},
               {3, "Immagine DICOM"},
               {6, "Imagen DICOM"},
               {8, "Imagem DICOM"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    gInterfaceLanguage = c.language;
    zut_FileInfoFloaterWin info(nullptr);
    ASSERT_EQ(info.MakeContent(), 0);
    ASSERT_NE(info.UpdateFromFrontWindow(true, true), nullptr);
    const std::string shown = info.GetSummaryTable()->ShownText();
    EXPECT_NE(shown.find("\t" + std::string(c.description) + "\n"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("DICOM Image"), std::string::npos) << shown;
  }
}

// The texts over the image, measurements' labels among them, are drawn at the desktop's text
// size, never under 8 pixels: a larger desktop font makes them larger.
TEST_F(ReadingTextsTest, TheTextsOverTheImageFollowTheDesktopsTextSize) {
  WriteSlice("ct", "LEFÈVRE^ANNE", "2", 1, 256);
  const QFont desktop = QApplication::font();
  for (const int pixels : {QFontInfo(desktop).pixelSize(), 17}) {
    SCOPED_TRACE(pixels);
    QFont font = desktop;
    font.setPixelSize(pixels);
    QApplication::setFont(font);
    SetUpInterfaceMetrics();
    EXPECT_EQ(gAnnotationTextSize, std::max(pixels, 8));
    zut_BrowserWin* win = Open("ct");
    ASSERT_NE(win, nullptr);
    win->GetController().GetCurrentViewState()->showDemographics = 1;
    zut_FrameGridDoc* doc = win->GetFrameGrid()->GetFrameDoc();
    media::Rect content;
    const std::vector<media::DrawnText> drawn = doc->ItemTexts(doc->GetCurrentFrame(), &content);
    // The name's line: its box is the height of the font at the desktop's size.
    const auto name = std::find_if(drawn.begin(), drawn.end(), [](const media::DrawnText& t) {
      return t.text.rfind("LEFÈVRE", 0) == 0;
    });
    ASSERT_NE(name, drawn.end());
    EXPECT_GE(media::RectHeight(name->box), gAnnotationTextSize);
    EXPECT_LT(media::RectHeight(name->box), 2 * gAnnotationTextSize);
    // A pixel value's label is as large as the name: measurements read as the other texts do.
    zut_FrameGrid* grid = win->GetFrameGrid();
    auto* probe = new measure::EyeDropMeasurement(grid);
    FrameGridTransDoc transform(doc->GetCurrentFrame(), doc, nullptr, &grid->GetViewer());
    CP_Frame cell;
    ASSERT_TRUE(grid->GetView()->ItemCellRectInPort(doc->GetCurrentFrame(), &cell));
    const media::Point at = media::MakePoint(static_cast<int16_t>(cell.left + cell.width / 2),
                                             static_cast<int16_t>(cell.top + cell.height / 2));
    probe->SetPoint(at, &transform);
    probe->FinishDrag(at, &transform);
    probe->sequence = win->GetController().GetCurrentSequence();
    probe->newShape = 0;
    grid->CurrentFrameInfo()->shapes.AddShape(probe);
    const std::vector<media::DrawnText> withProbe =
        doc->ItemTexts(doc->GetCurrentFrame(), &content);
    const auto label = std::find_if(withProbe.begin(), withProbe.end(),
                                    [](const media::DrawnText& t) { return t.text[0] == '('; });
    ASSERT_NE(label, withProbe.end());
    EXPECT_EQ(media::RectHeight(label->box), media::RectHeight(name->box)) << label->text;
    zut_BrowserWindowList::DeleteAll();
  }
  QApplication::setFont(desktop);
}

// On a first start (no width of the user's stored) the patient list is as wide as its names
// need, up to two fifths of the window: a Japanese name shows whole. A width the user chose is
// kept.
TEST_F(ReadingTextsTest, TheFirstStartListShowsAJapaneseNameWhole) {
  const std::string charsets = testdata::CharsetFolder();
  if (charsets.empty()) GTEST_SKIP() << "pydicom's files are not installed (run scripts/setup)";
  fs::create_directories(dir_.file("names"));
  for (const char* file : {"chrH31.dcm", "chrFren.dcm"})
    fs::copy_file(charsets + "/" + file, dir_.file(std::string("names/") + file));
  for (const int16_t stored : {int16_t{-1}, int16_t{260}}) {
    SCOPED_TRACE(stored);
    gPrefs->Record().explorerPaneWidth = stored;
    zut_BrowserWin* win = Open("names", 1600, 1000);
    ASSERT_NE(win, nullptr);
    zut_PatientTable* table = win->GetPatientTable();
    table->InvalidateAll();
    table->UpdateNow();
    bool seen = false;
    for (CP_TreeTableItem* shown : table->GetShownItems()) {
      auto* row = dynamic_cast<zut_PatientTableItem*>(shown);
      if (row == nullptr || row->GetLevel() != 0 ||
          row->GetLabel().find("山田") == std::string::npos)
        continue;
      seen = true;
      if (stored < 0) {
        EXPECT_EQ(row->GetShownLabel(), row->GetLabel());
        EXPECT_NE(row->GetLabel().find("Yamada Tarou=山田 太郎=やまだ たろう"), std::string::npos)
            << row->GetLabel();
      }
    }
    EXPECT_TRUE(seen);
    if (stored < 0) {
      EXPECT_LE(win->GetSplitter()->GetSplit(), win->GetSplitter()->GetFrame().width * 2 / 5);
    } else {
      EXPECT_EQ(win->GetSplitter()->GetSplit(), stored);
    }
    zut_BrowserWindowList::DeleteAll();
  }
}

// Display › Layout › 2 x 2, a cell chosen: the frame around it leaves every text of every cell
// whole (the accent over the "È" of the name's first line above all), as the layout check of
// the window finds, in each language.
TEST_F(ReadingTextsTest, TheChosenCellsTextsStayWholeInsideItsFrame) {
  for (int i = 1; i <= 4; ++i) WriteSlice("ct", "LEFÈVRE^ANNE", "2", i, 192);
  zut_BrowserWin* win = Open("ct", 1600, 1000);
  ASSERT_NE(win, nullptr);
  ASSERT_EQ(win->ObeyCommand(cmd::Layout2x2), 0);
  zut_FrameGrid* grid = win->GetFrameGrid();
  windowscreentest::RenderGrid(*grid);
  zut_FrameGridDoc* doc = grid->GetFrameDoc();
  for (const int32_t chosen : {1, 2, 4}) {
    SCOPED_TRACE(chosen);
    win->GetController().GetCurrentSequence()->SetCurrentFrame(chosen);
    grid->SyncActiveItem(0, true);
    windowscreentest::RenderGrid(*grid);
    ASSERT_TRUE(doc->FramesItem(chosen));
    for (const int16_t language : kLanguages) {
      SCOPED_TRACE(language);
      gInterfaceLanguage = language;
      zut_GridBaseView* view = grid->GetView();
      const std::vector<CP_PaneText> texts = view->GetShownTexts();
      // The check sees the name of each of the four cells (once, not its shadow as well) and
      // the frame of the chosen one.
      EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                              [](const CP_PaneText& t) { return t.text == "LEFÈVRE ANNE"; }),
                4)
          << texts.size();
      EXPECT_EQ(view->GetDrawnOverTexts().size(), 4u);
      const std::vector<std::string> faults = CP_FindLayoutFaults(*view);
      EXPECT_TRUE(faults.empty()) << All(faults);
    }
  }
}

// A pixel value probed at the right edge of a white image that fills its cell, in French: the
// label is moved inside the cell, whole (the layout check finds nothing cut), reads "(x : 128,
// y : 21)", and stands on a shadow that darkens the white under it.
TEST_F(ReadingTextsTest, APixelValuesLabelStaysInsideItsCellOnAShadow) {
  fs::create_directories(dir_.file("white"));
  testdata::ImageSpec spec;
  spec.rows = spec.columns = 128;
  spec.modality = "CT";
  spec.windowCenter = 40;
  spec.windowWidth = 400;
  spec.samples.assign(spec.SampleCount(), 4000);
  spec.extra = {{{0x0010, 0x0010}, "BLANC^PLEIN"}, {{0x0020, 0x0013}, "1"}};
  ASSERT_EQ("", testdata::WriteDicom(dir_.file("white/w1.dcm"), spec));
  gInterfaceLanguage = 1;
  zut_BrowserWin* win = Open("white", 1000, 800);
  ASSERT_NE(win, nullptr);
  ASSERT_EQ(win->ObeyCommand(cmd::Layout1x1), 0);
  zut_FrameGrid* grid = win->GetFrameGrid();
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  dk_FrameInfo* frame = sequence->GetFrameInfo(1);
  ASSERT_NE(frame, nullptr);
  // Eight times its size: the image passes the cell on every side.
  frame->display.fitToWindow = 0;
  frame->display.zoom = 8 << 16;
  ASSERT_TRUE(grid->Update(kGridChangeCellSize));
  windowscreentest::RenderGrid(*grid);
  zut_GridBaseView* view = grid->GetView();
  CP_Frame cell;
  ASSERT_TRUE(view->ItemCellRectInPort(1, &cell));
  // The probe a pixel inside the cell's right edge, as the tool places it under the mouse.
  auto* probe = new measure::EyeDropMeasurement(grid);
  FrameGridTransDoc transform(1, grid->GetFrameDoc(), nullptr, &grid->GetViewer());
  const media::Point at =
      media::MakePoint(static_cast<int16_t>(cell.Right() - 2), static_cast<int16_t>(cell.top + 40));
  probe->SetPoint(at, &transform);
  probe->FinishDrag(at, &transform);
  probe->sequence = sequence;
  probe->newShape = 0;
  frame->shapes.AddShape(probe);
  ASSERT_TRUE(grid->RedrawFramesWithShapes());
  windowscreentest::RenderGrid(*grid);

  const std::vector<CP_PaneText> texts = view->GetShownTexts();
  const auto label = std::find_if(texts.begin(), texts.end(), [](const CP_PaneText& t) {
    return t.text.rfind("(x" + kNbsp + ": ", 0) == 0;
  });
  ASSERT_NE(label, texts.end());
  EXPECT_NE(label->text.find(", y" + kNbsp + ": "), std::string::npos) << label->text;
  const std::vector<std::string> faults = CP_FindLayoutFaults(*view);
  EXPECT_TRUE(faults.empty()) << All(faults);
  EXPECT_LE(label->extent.Right(), cell.Right());

  // The white under the label is darkened: its pixels average well under white.
  media::PixMapHandle pm = media::GetGWorldPixMap(view->GetPixelWorld());
  int64_t sum = 0, count = 0;
  for (int32_t v = label->extent.top; v < label->extent.Bottom(); ++v)
    for (int32_t h = label->extent.left; h < label->extent.Right(); ++h) {
      media::RGBColor c;
      if (!media::GetPixelRGB(pm, static_cast<int16_t>(h), static_cast<int16_t>(v), &c)) continue;
      sum += (c.red + c.green + c.blue) / 3 >> 8;
      ++count;
    }
  ASSERT_GT(count, 0);
  EXPECT_LT(sum / count, 170) << "the label stands on white";
}

// Where a text's pixels stand when drawn alone in the list's font, best matched against the
// pixels of `whole` drawn from the left edge: the left edge of the part.
int32_t WhereDrawn(const std::string& whole, const std::string& part) {
  constexpr int16_t kWidth = 600, kHeight = 24;
  const media::Rect bounds{0, 0, kHeight, kWidth};
  auto draw = [&](const std::string& text, int16_t h) {
    std::vector<uint8_t> ink(static_cast<size_t>(kWidth) * kHeight);
    media::GWorldPtr world = nullptr;
    if (media::NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != media::noErr) return ink;
    {
      media::GWorldSaver saver(world);
      media::EraseRect(&bounds);
      media::TextFont(media::applFont);
      media::TextSize(12);
      media::ForeColor(media::blackColor);
      media::MoveTo(h, 17);
      media::DrawUTF8(text);
    }
    for (int16_t v = 0; v < kHeight; ++v)
      for (int16_t x = 0; x < kWidth; ++x) {
        media::RGBColor c;
        if (media::GetPixelRGB(media::GetGWorldPixMap(world), x, v, &c))
          ink[static_cast<size_t>(v) * kWidth + x] = c.red < 0x8000 ? 1 : 0;
      }
    media::DisposeGWorld(world);
    return ink;
  };
  const std::vector<uint8_t> all = draw(whole, 2);
  int32_t best = -1, where = -1;
  for (int16_t h = 0; h < kWidth - 20; ++h) {
    const std::vector<uint8_t> alone = draw(part, h);
    int32_t score = 0;
    for (size_t i = 0; i < alone.size(); ++i)
      if (alone[i] != 0) score += all[i] != 0 ? 1 : -1;
    if (score > best) {
      best = score;
      where = h;
    }
  }
  return where;
}

// Hebrew and Arabic names (pydicom's files) read in the list as every other name does: the
// name first, then the sex and the ID after it, in the pixels the row draws.
TEST_F(ReadingTextsTest, ARightToLeftNameStandsBeforeItsId) {
  const std::string charsets = testdata::CharsetFolder();
  if (charsets.empty()) GTEST_SKIP() << "pydicom's files are not installed (run scripts/setup)";
  fs::create_directories(dir_.file("rtl"));
  for (const char* file : {"chrHbrw.dcm", "chrArab.dcm", "chrFren.dcm"})
    fs::copy_file(charsets + "/" + file, dir_.file(std::string("rtl/") + file));
  zut_BrowserWin* win = Open("rtl");
  ASSERT_NE(win, nullptr);
  int rightToLeft = 0;
  for (CP_TreeTableItem* shown : win->GetPatientTable()->GetShownItems()) {
    auto* row = dynamic_cast<zut_PatientTableItem*>(shown);
    auto* patient = row != nullptr ? dynamic_cast<dk_Patient*>(row->GetNode()) : nullptr;
    if (patient == nullptr || patient->patientID[0] == '\0') continue;
    const std::string label = row->NewLabel();
    const std::string id = patient->patientID;
    SCOPED_TRACE(label);
    ASSERT_GE(label.size(), id.size());
    EXPECT_EQ(label.substr(label.size() - id.size()), id);
    const std::string name = testdata::ListedName(patient->patientName);
    if (name != testdata::ListedName("שרון^דבורה") && name != testdata::ListedName("قباني^لنزار"))
      continue;
    ++rightToLeft;
    // The ID's letters stand right of the name's, at the row's end.
    const int32_t idAt = WhereDrawn(label, id);
    const int32_t nameAt = WhereDrawn(label, name);
    EXPECT_GT(idAt, nameAt);
  }
  EXPECT_EQ(rightToLeft, 2);
}

}  // namespace
