// Printing a browser window's frames into PDF files, read back with poppler's tools: as many
// frames a page as the grid has cells, the pages and ranges chosen, the footer, the printer's
// scale, shapes in the print colour and their own colour afterwards, and a cancelled dialog
// that prints and reports nothing.

#include "export/zut_Print.h"

#include <gtest/gtest.h>

#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QPainter>
#include <QtPrintSupport/QPrintDialog>
#include <QtWidgets/QApplication>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/dk_Preferences.h"
#include "app/zut_Alerts.h"
#include "app/zut_AppServices.h"
#include "app/zut_Commands.h"
#include "app/zut_Open.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "measure/AnnotationSet.h"
#include "media/GWorld.h"
#include "media/QtBridge.h"
#include "media/Resources.h"
#include "media/ScopeExit.h"
#include "tests/documents/grid_test_support.h"
#include "tests/documents/viewer_doc_test_support.h"
#include "tests/measure/measure_test_support.h"
#include "tests/support/dicom_fixtures.h"
#include "tests/support/pdf_pages.h"
#include "tests/windows/whole_first_read.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_BrowserWindowList.h"
#include "windows/zut_ImageWinAppServices.h"

namespace {

constexpr int kSize = 64;
constexpr int kFrames = 9;
// The test paper: 4 x 3 inches at 144 dots per inch, so that the composed page reaches the
// file pixel for pixel.
constexpr int kPageWidth = 576;
constexpr int kPageHeight = 432;
// Below the footer line.
const QRect kBelowFooter(0, 60, kPageWidth, kPageHeight - 60);

// Slice s: a ramp whose level rises with s, so that every frame looks different.
std::string WriteSlice(const std::string& path, int s) {
  testdata::ImageSpec spec;
  spec.rows = spec.columns = kSize;
  spec.modality = "MR";
  spec.windowCenter = 2048;
  spec.windowWidth = 4096;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) spec.samples.push_back(s * 400 + x * 8 + y * 2);
  spec.extra = {{{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.52"},
                {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.52.1"},
                {{0x0020, 0x0011}, "1"},
                {{0x0020, 0x0013}, std::to_string(s + 1)}};
  return testdata::WriteDicom(path, spec);
}

class PrintTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(doctest::SetUpComponents());
    ASSERT_EQ(media::OpenProgramResourceFile(), media::noErr);
    DisposePrefs();
    gPrefs = new zut_Prefs("ostrel-test", "unused-prefs");
    gPrefs->SetDefaults();
    zut_AppServices::Reset();
    zut_AppServices::Get().browserWindows = windows_;
    InstallPrintServices();
    SetAlertPresenter([this](const AlertContent& content) {
      alerts_.push_back(content.number);
      return int16_t{0};
    });
  }
  void TearDown() override {
    CP_SetPrintDialogStandIn(nullptr);
    CP_SetPageSetupDialogStandIn(nullptr);
    SetImageWinPrintRunner(nullptr);
    zut_BrowserWindowList::DeleteAll();
    SetAlertPresenter({});
    zut_AppServices::Reset();
    DisposePrefs();
  }
  // Nine slices shown two by two.
  zut_BrowserWin* OpenNineFrames() {
    std::filesystem::create_directories(dir_.file("images"));
    for (int s = 0; s < kFrames; ++s)
      EXPECT_EQ("", WriteSlice(dir_.file("images/mr" + std::to_string(100 + s)), s));
    const dk_FileSpec spec(dir_.file("images"), true);
    OpenDocument(&spec, kOpenFolder);
    if (zut_BrowserWin::OpenWindows().size() != 1) return nullptr;
    zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
    dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
    if (!sequence || sequence->GetFrameCount() != kFrames) return nullptr;
    sequence->GetViewState()->layoutRows = 2;
    sequence->GetViewState()->layoutColumns = 2;
    win->GetFrameGrid()->ApplyLayout(true, false);
    return win;
  }
  // The print dialog answers with the range and prints into `pdf` on the test paper.
  void ChooseInPrintDialog(CP_PrintChoice choice, const std::string& pdf, bool landscape = false,
                           int32_t dotsPerInch = 144, std::string cupsScaling = "") {
    CP_SetPrintDialogStandIn(
        [=, this](CP_PrinterSettings& s, int32_t first, int32_t last, CP_PrintChoice* out) {
          offered_ = {first, last};
          s.SetOutputFile(pdf);
          s.SetResolution(dotsPerInch);
          // What the desktop's dialog leaves among the printer's CUPS options.
          if (!cupsScaling.empty()) s.SetCupsOption("scaling", cupsScaling);
          s.SetPaperSize(landscape ? 216 : 288, landscape ? 288 : 216);
          s.SetLandscape(landscape);
          s.SetMargins(CP_PageMargins{}, kCP_MarginUnitHundredthsOfMillimetre);
          *out = choice;
          return CP_PrintDialogResult::kAccepted;
        });
  }
  // What the grid itself draws for frames first.. at the page's cells, on white paper, below
  // the band of the page's title.
  QImage ExpectedPage(zut_BrowserWin* win, int first, bool printMode, bool keepColours = false) {
    const int band = GetAppPrintSession().titleBand;
    const int cellHeight = static_cast<int>((kPageHeight - band) / 2.0 + 0.9);
    dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
    zut_FrameGridDoc doc;
    doc.SetSequence(sequence);
    doc.SetOrientation(win->GetFrameGrid()->GetFrameDoc()->GetOrientation());
    doc.SetLineCount(2);
    doc.cellBackgroundColor = doc.itemBackgroundColor = measure_test::kWhite;
    EXPECT_EQ(doc.SetCellSize(kPageWidth / 2, cellHeight), media::noErr);
    EXPECT_EQ(doc.SetMargins(1, 1), media::noErr);
    EXPECT_TRUE(doc.Rebuild(kGridChangeItemCount));
    QImage page(kPageWidth, kPageHeight, QImage::Format_RGB32);
    page.fill(Qt::white);
    for (int i = 0; i < 4 && first + i <= kFrames; ++i) {
      FrameShapesMgr& shapes = sequence->GetFrameInfo(first + i)->shapes;
      if (printMode) shapes.SetPrintMode(true, keepColours, 13);
      grid_test::World cell(kPageWidth / 2, cellHeight);
      EXPECT_EQ(
          doc.DrawItem(first + i, cell.w,
                       media::Rect{0, 0, static_cast<int16_t>(cellHeight), kPageWidth / 2}, false),
          media::noErr);
      if (printMode) shapes.SetPrintMode(false, keepColours, 13);
      QPainter painter(&page);
      painter.drawImage(i % 2 * kPageWidth / 2, band + i / 2 * cellHeight,
                        media::GWorldToQImage(cell.w));
    }
    return page;
  }

  windowtest::WholeFirstRead wholeFirstRead_;
  testdata::TempDir dir_;
  std::shared_ptr<zut_BrowserWindowList> windows_ =
      std::make_shared<zut_BrowserWindowList>(nullptr, nullptr, false);
  std::vector<int32_t> alerts_;
  std::pair<int32_t, int32_t> offered_{0, 0};
};

TEST_F(PrintTest, NineFramesTwoByTwoPrintThreePagesInTheGridsOrder) {
  zut_BrowserWin* win = OpenNineFrames();
  ASSERT_NE(win, nullptr);
  const std::string pdf = dir_.file("all.pdf");
  ChooseInPrintDialog(CP_PrintChoice{CP_PrintRange::kAllPages, 0, 0}, pdf);
  zut_PrintSession& session = GetAppPrintSession();
  ASSERT_EQ(session.Print("Nine", win->GetFrameGrid()), media::noErr);
  EXPECT_EQ(session.pageCount, 3);
  EXPECT_EQ(offered_, std::make_pair(1, 3));
  ASSERT_EQ(pdftest::PageCount(pdf), 3);
  for (int p = 1; p <= 3; ++p) {
    EXPECT_NE(pdftest::PageText(pdf, p).find("Nine pg. " + std::to_string(p)), std::string::npos);
    const QImage page = pdftest::RasterisePage(pdf, p, 144);
    ASSERT_EQ(page.size(), QSize(kPageWidth, kPageHeight));
    // Frames 1-4, 5-8, and 9 with the rest of the page empty.
    EXPECT_EQ(pdftest::Differences(page, ExpectedPage(win, 4 * (p - 1) + 1, true), kBelowFooter), 0)
        << "page " << p;
    if (p > 1)
      EXPECT_GT(pdftest::Differences(page, ExpectedPage(win, 1, true), kBelowFooter), 1000);
  }
}

TEST_F(PrintTest, ARangeOfPageTwoPrintsFramesFiveToEightWithItsNumber) {
  zut_BrowserWin* win = OpenNineFrames();
  ASSERT_NE(win, nullptr);
  const std::string pdf = dir_.file("range.pdf");
  ChooseInPrintDialog(CP_PrintChoice{CP_PrintRange::kPageRange, 2, 2}, pdf);
  ASSERT_EQ(GetAppPrintSession().Print("Range", win->GetFrameGrid()), media::noErr);
  ASSERT_EQ(pdftest::PageCount(pdf), 1);
  EXPECT_NE(pdftest::PageText(pdf, 1).find("Range pg. 2"), std::string::npos);
  EXPECT_EQ(pdftest::Differences(pdftest::RasterisePage(pdf, 1, 144), ExpectedPage(win, 5, true),
                                 kBelowFooter),
            0);
}

TEST_F(PrintTest, TheCurrentPageBeginsAtTheFirstFrameTheWindowShows) {
  zut_BrowserWin* win = OpenNineFrames();
  ASSERT_NE(win, nullptr);
  const std::string pdf = dir_.file("current.pdf");
  ChooseInPrintDialog(CP_PrintChoice{CP_PrintRange::kCurrentPage, 0, 0}, pdf);
  ASSERT_EQ(GetAppPrintSession().Print("Current", win->GetFrameGrid()), media::noErr);
  ASSERT_EQ(pdftest::PageCount(pdf), 1);
  EXPECT_NE(pdftest::PageText(pdf, 1).find("Current pg. 1"), std::string::npos);
  EXPECT_EQ(pdftest::Differences(pdftest::RasterisePage(pdf, 1, 144), ExpectedPage(win, 1, true),
                                 kBelowFooter),
            0);
}

TEST_F(PrintTest, ShapesPrintInThePrintColourAndGetTheirOwnColourBack) {
  zut_BrowserWin* win = OpenNineFrames();
  ASSERT_NE(win, nullptr);
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  measure::LineMeasurement* line = measure_test::NewLine({20, 10}, {20, 50});
  sequence->GetFrameInfo(2)->shapes.AddShape(line);
  for (const bool landscape : {false, true}) {
    const std::string pdf = dir_.file(landscape ? "kept.pdf" : "white.pdf");
    ChooseInPrintDialog(CP_PrintChoice{CP_PrintRange::kPageRange, 1, 1}, pdf, landscape);
    ASSERT_EQ(GetAppPrintSession().Print("Shapes", win->GetFrameGrid()), media::noErr);
    const QImage page = pdftest::RasterisePage(pdf, 1, 144);
    // White on paper in portrait; a landscape page keeps the shapes' colours.
    EXPECT_EQ(pdftest::Differences(page, ExpectedPage(win, 1, true, landscape), kBelowFooter), 0)
        << landscape;
    if (!landscape)
      EXPECT_GT(pdftest::Differences(page, ExpectedPage(win, 1, false), kBelowFooter), 40);
    EXPECT_EQ(line->color, measure_test::kYellow);
    EXPECT_EQ(line->printFlag, 0);
  }
}

// Counts the places `word` stands in `text`.
int Occurrences(const std::string& text, const std::string& word) {
  int n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

// Patient identification on every printed cell: a name and an ID of 64 characters, the most
// their values hold, are cut to the cell with an ellipsis, never left out, in a 3 x 3 and a
// 4 x 4 grid. The page's words are read back from the PDF file.
TEST_F(PrintTest, EveryPrintedCellNamesThePatientAndID) {
  // 64 characters each, the most a PN or LO value holds.
  std::string name = "Zebrafish^Quentin^Alexander^Montgomery-Fitzgerald^Jr^Professor";
  while (name.size() < 64) name += 'Z';
  std::string id = "ID-0123456789";
  while (id.size() < 64) id += '7';
  ASSERT_EQ(64u, name.size());
  ASSERT_EQ(64u, id.size());
  // The annotations the program gives every new series.
  measure::InstallAnnotationSetBuilder(gPrefs);
  const auto builderGoes = media::MakeScopeExit([] { SetAnnotationSetBuilder({}); });
  std::filesystem::create_directories(dir_.file("long"));
  // Slices of 256 x 256, as an MR series has them.
  for (int s = 0; s < 16; ++s) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 256;
    spec.modality = "MR";
    spec.windowCenter = 2048;
    spec.windowWidth = 4096;
    for (int y = 0; y < 256; ++y)
      for (int x = 0; x < 256; ++x) spec.samples.push_back(s * 100 + x * 4 + y * 4);
    spec.extra = {{{0x0010, 0x0010}, name},
                  {{0x0010, 0x0020}, id},
                  {{0x0010, 0x0040}, "F"},
                  {{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.53"},
                  {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.53.1"},
                  {{0x0020, 0x0011}, "1"},
                  {{0x0020, 0x0013}, std::to_string(s + 1)}};
    ASSERT_EQ("", testdata::WriteDicom(dir_.file("long/mr" + std::to_string(100 + s)), spec));
  }
  const dk_FileSpec folder(dir_.file("long"), true);
  OpenDocument(&folder, kOpenFolder);
  ASSERT_EQ(zut_BrowserWin::OpenWindows().size(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  ASSERT_NE(sequence, nullptr);
  ASSERT_EQ(sequence->GetFrameCount(), 16);
  for (const int n : {3, 4}) {
    sequence->GetViewState()->layoutRows = n;
    sequence->GetViewState()->layoutColumns = n;
    win->GetFrameGrid()->ApplyLayout(true, false);
    const std::string pdf = dir_.file("grid" + std::to_string(n) + ".pdf");
    // US Letter at 144 dots per inch, no margins.
    CP_SetPrintDialogStandIn([&](CP_PrinterSettings& s, int32_t, int32_t, CP_PrintChoice* out) {
      s.SetOutputFile(pdf);
      s.SetResolution(144);
      s.SetPaperSize(612, 792);
      s.SetLandscape(false);
      s.SetMargins(CP_PageMargins{}, kCP_MarginUnitHundredthsOfMillimetre);
      *out = CP_PrintChoice{CP_PrintRange::kPageRange, 1, 1};
      return CP_PrintDialogResult::kAccepted;
    });
    ASSERT_EQ(GetAppPrintSession().Print("Long", win->GetFrameGrid()), media::noErr);
    // For a person to look at: the pages are kept in the folder named, when one is.
    if (const char* keep = std::getenv("OSTREL_KEEP_PRINTED_PAGES"))
      std::filesystem::copy_file(pdf, std::string(keep) + "/grid" + std::to_string(n) + ".pdf",
                                 std::filesystem::copy_options::overwrite_existing);
    const std::string text = pdftest::PageText(pdf, 1);
    EXPECT_EQ(Occurrences(text, "Zebrafish"), n * n) << text;
    EXPECT_EQ(Occurrences(text, "F, ID-01"), n * n) << text;
    // Cut, with the ellipsis that says so.
    EXPECT_EQ(Occurrences(text, "Professor"), 0) << text;
    EXPECT_GE(Occurrences(text, "\xE2\x80\xA6"), 2 * n * n) << text;
  }
}

// The page's title has a band of its own across the top: no corner text of a cell lies under it,
// however many cells the page holds (the top-middle cell of three by three was under it).
TEST_F(PrintTest, ThePageTitleLiesOverNoCellsCornerText) {
  measure::InstallAnnotationSetBuilder(gPrefs);
  const auto builderGoes = media::MakeScopeExit([] { SetAnnotationSetBuilder({}); });
  zut_BrowserWin* win = OpenNineFrames();
  ASSERT_NE(win, nullptr);
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  sequence->GetViewState()->layoutRows = 3;
  sequence->GetViewState()->layoutColumns = 3;
  win->GetFrameGrid()->ApplyLayout(true, false);
  const std::string pdf = dir_.file("title.pdf");
  ChooseInPrintDialog(CP_PrintChoice{CP_PrintRange::kPageRange, 1, 1}, pdf);
  ASSERT_EQ(GetAppPrintSession().Print("Titled", win->GetFrameGrid()), media::noErr);
  EXPECT_GT(GetAppPrintSession().titleBand, 0);
  // Each word with its box, as pdftotext reads them: <word xMin=".." yMin=".." ...>text</word>.
  struct Word {
    QRectF box;
    std::string text;
  };
  std::vector<Word> words;
  const QString xml = QString::fromStdString(pdftest::RunTool(
      "pdftotext", {"-bbox", "-f", "1", "-l", "1", QString::fromStdString(pdf), "-"}));
  static const QRegularExpression word(
      "<word xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\" xMax=\"([0-9.]+)\" yMax=\"([0-9.]+)\">"
      "([^<]*)</word>");
  for (auto it = word.globalMatch(xml); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    words.push_back({QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                            QPointF(m.captured(3).toDouble(), m.captured(4).toDouble())),
                     m.captured(5).toStdString()});
  }
  // "Titled pg. 1": the title's three words.
  size_t first = words.size();
  for (size_t i = 0; i < words.size(); ++i)
    if (words[i].text == "Titled") first = i;
  ASSERT_LE(first + 3, words.size()) << xml.toStdString();
  const QRectF title = words[first].box.united(words[first + 1].box).united(words[first + 2].box);
  int corners = 0;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i >= first && i < first + 3) continue;
    ++corners;
    EXPECT_FALSE(words[i].box.intersects(title)) << "\"" << words[i].text << "\" lies under it";
  }
  EXPECT_GT(corners, 9) << "the cells' corner texts were printed";
}

// The corner texts print black on the white page around the image, not in the screen's yellow,
// which hardly shows on white paper.
TEST_F(PrintTest, CornerTextsPrintDarkOnTheWhitePage) {
  measure::InstallAnnotationSetBuilder(gPrefs);
  const auto builderGoes = media::MakeScopeExit([] { SetAnnotationSetBuilder({}); });
  zut_BrowserWin* win = OpenNineFrames();
  ASSERT_NE(win, nullptr);
  const std::string pdf = dir_.file("dark.pdf");
  ChooseInPrintDialog(CP_PrintChoice{CP_PrintRange::kPageRange, 1, 1}, pdf);
  ASSERT_EQ(GetAppPrintSession().Print("Dark", win->GetFrameGrid()), media::noErr);
  ASSERT_NE(pdftest::PageText(pdf, 1).find("Im 1"), std::string::npos);
  const QImage page = pdftest::RasterisePage(pdf, 1, 144);
  ASSERT_EQ(page.size(), QSize(kPageWidth, kPageHeight));
  // The first cell's top-left texts, left of and above its image of 64 pixels, on white paper.
  int yellow = 0, dark = 0;
  for (int y = 0; y < 70; ++y)
    for (int x = 0; x < 110; ++x) {
      const QRgb p = page.pixel(x, y);
      if (qRed(p) > 150 && qGreen(p) > 150 && qBlue(p) < 100) ++yellow;
      if (std::max({qRed(p), qGreen(p), qBlue(p)}) < 90) ++dark;
    }
  EXPECT_EQ(yellow, 0);
  EXPECT_GT(dark, 40);
}

TEST_F(PrintTest, ThePrinterScaleCountsEveryFraction) {
  zut_PrintSession session;
  float scale = 0;
  EXPECT_EQ(session.GetPrinterScale(&scale), 2) << "no printer settings yet";
  EXPECT_EQ(scale, 1.0f);
  struct Case {
    int32_t percent, rounded;
  } cases[] = {{0, 1}, {100, 1}, {101, 2}, {150, 2}, {200, 2}, {201, 3}};
  for (const Case& c : cases) {
    session.Settings().SetScalePercent(c.percent);
    ASSERT_EQ(session.GetPrinterScale(&scale), media::noErr);
    EXPECT_EQ(RoundPrinterScale(scale), c.rounded) << c.percent;
  }
  EXPECT_EQ(RoundPrinterScale(1.00005f), 1);
}

TEST_F(PrintTest, AScaleAbove100PercentPrintsLargerCells) {
  zut_BrowserWin* win = OpenNineFrames();
  ASSERT_NE(win, nullptr);
  const std::string pdf = dir_.file("scaled.pdf");
  ChooseInPrintDialog(CP_PrintChoice{CP_PrintRange::kAllPages, 0, 0}, pdf);
  zut_PrintSession& session = GetAppPrintSession();
  session.Settings().SetScalePercent(101);
  const media::OSErr err = session.Print("Scaled", win->GetFrameGrid());
  session.Settings().SetScalePercent(0);
  ASSERT_EQ(err, media::noErr);
  EXPECT_EQ(session.printerScale, 2);
  EXPECT_EQ(pdftest::PageCount(pdf), 3);
}

// The printer's scale is CUPS's "scaling" option as the print dialog left it.
TEST_F(PrintTest, ThePrintersCupsScalingIsItsScale) {
  zut_BrowserWin* win = OpenNineFrames();
  ASSERT_NE(win, nullptr);
  const std::string plain = dir_.file("plain.pdf"), scaled = dir_.file("cups.pdf");
  zut_PrintSession& session = GetAppPrintSession();
  ChooseInPrintDialog(CP_PrintChoice{CP_PrintRange::kPageRange, 1, 1}, plain);
  ASSERT_EQ(session.Print("Plain", win->GetFrameGrid()), media::noErr);
  EXPECT_EQ(session.printerScale, 1);
  ChooseInPrintDialog(CP_PrintChoice{CP_PrintRange::kPageRange, 1, 1}, scaled, false, 144, "200");
  ASSERT_EQ(session.Print("Scaled", win->GetFrameGrid()), media::noErr);
  float scale = 0;
  ASSERT_EQ(session.GetPrinterScale(&scale), media::noErr);
  EXPECT_EQ(scale, 2.0f);
  // The rounded scale is taken before the dialog, from the printer as it was chosen last.
  ASSERT_EQ(session.Print("Scaled", win->GetFrameGrid()), media::noErr);
  EXPECT_EQ(session.printerScale, 2);
  // Cells twice as large: the first frame alone fills the page the grid of four filled.
  const QImage atTwo = pdftest::RasterisePage(scaled, 1, 144);
  EXPECT_GT(pdftest::Differences(atTwo, pdftest::RasterisePage(plain, 1, 144), kBelowFooter), 1000);
  session.Settings().SetCupsOption("scaling", "");
  EXPECT_EQ(session.Settings().GetScalePercent(), 0);
}

// Shape labels print 135/1440 inch high whatever the printer's resolution: a page printed at
// 600 or 1200 dots per inch is the page printed at 144, labels included.
TEST_F(PrintTest, LabelsKeepTheirSizeOnAPrinterOfHigherResolution) {
  zut_BrowserWin* win = OpenNineFrames();
  ASSERT_NE(win, nullptr);
  dk_SequenceBase* sequence = win->GetController().GetCurrentSequence();
  measure::LineMeasurement* line = measure_test::NewLine({30, 10}, {30, 50});
  line->descriptionFlag = 1;  // its length shown beside it
  sequence->GetFrameInfo(1)->shapes.AddShape(line);
  QImage pages[3];
  const int32_t resolutions[3] = {144, 600, 1200};
  for (int i = 0; i < 3; ++i) {
    const std::string pdf = dir_.file("at" + std::to_string(resolutions[i]) + ".pdf");
    ChooseInPrintDialog(CP_PrintChoice{CP_PrintRange::kPageRange, 1, 1}, pdf, false,
                        resolutions[i]);
    ASSERT_EQ(GetAppPrintSession().Print("Labels", win->GetFrameGrid()), media::noErr);
    pages[i] = pdftest::RasterisePage(pdf, 1, 144);
  }
  EXPECT_EQ(pdftest::Differences(pages[1], pages[0], kBelowFooter), 0);
  EXPECT_EQ(pdftest::Differences(pages[2], pages[0], kBelowFooter), 0);
  // The label is there to be measured: without it the page is another.
  line->descriptionFlag = 0;
  const std::string bare = dir_.file("bare.pdf");
  ChooseInPrintDialog(CP_PrintChoice{CP_PrintRange::kPageRange, 1, 1}, bare);
  ASSERT_EQ(GetAppPrintSession().Print("Labels", win->GetFrameGrid()), media::noErr);
  EXPECT_GT(pdftest::Differences(pdftest::RasterisePage(bare, 1, 144), pages[0], kBelowFooter), 20);
}

TEST_F(PrintTest, PageSetupAnswersForEachWayItsDialogEnds) {
  zut_PrintSession session;
  struct Case {
    CP_PrintDialogResult dialog;
    media::OSErr answer;
  } cases[] = {{CP_PrintDialogResult::kAccepted, media::noErr},
               {CP_PrintDialogResult::kCancelled, media::userCanceledErr},
               {CP_PrintDialogResult::kNoPrinter, 20072},
               {CP_PrintDialogResult::kFailed, 20070}};
  for (const Case& c : cases) {
    CP_SetPageSetupDialogStandIn([&c](CP_PrinterSettings& s) {
      if (c.dialog == CP_PrintDialogResult::kAccepted)
        s.SetMargins(CP_PageMargins{1000, 1000, 2000, 2000}, kCP_MarginUnitHundredthsOfMillimetre);
      return c.dialog;
    });
    EXPECT_EQ(session.PageSetup(), c.answer);
  }
  // The margins chosen are kept in the session's unit.
  EXPECT_TRUE(session.margins.Any());
  EXPECT_EQ(session.measurementUnit, CP_PrinterSettings::LocalMarginUnit());
}

TEST_F(PrintTest, TheFooterPutsTheNameInAsText) {
  EXPECT_EQ(PrintFooterText("CT 100%s", 3), "CT 100%s pg. 3");
}

// Ends the print dialog that the window's command brings up with Cancel.
void CancelNextPrintDialog(bool* seen, int triesLeft = 400) {
  QTimer::singleShot(5, [seen, triesLeft] {
    if (auto* d = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget())) {
      *seen = true;
      d->reject();
    } else if (triesLeft > 0) {
      CancelNextPrintDialog(seen, triesLeft - 1);
    }
  });
}

TEST_F(PrintTest, TheWindowsPrintCommandReachesTheDialogAndCancelDoesNothing) {
  zut_BrowserWin* win = OpenNineFrames();
  ASSERT_NE(win, nullptr);
  // The desktop's own dialog: a PDF file is chosen in it, and Cancel pressed.
  const std::string pdf = dir_.file("never.pdf");
  GetAppPrintSession().Settings().SetOutputFile(pdf);
  bool seen = false;
  CancelNextPrintDialog(&seen);
  EXPECT_EQ(win->ObeyCommand(cmd::Print), 0);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(alerts_.empty());
  EXPECT_FALSE(std::filesystem::exists(pdf));
  // A file that cannot be written is told.
  ChooseInPrintDialog(CP_PrintChoice{CP_PrintRange::kAllPages, 0, 0},
                      dir_.file("no/such/folder/x.pdf"));
  EXPECT_EQ(win->ObeyCommand(cmd::FilePrint), 0);
  EXPECT_EQ(alerts_, std::vector<int32_t>{20070});
}

// File › Print of a stack whose series has a description: each page's title line names the
// stack as the window does ("Se 1: SENDME (CT)"), with the interface language's page word, not
// in the form a file name takes ("Se _SENDME").
TEST_F(PrintTest, ThePageTitleNamesTheStackAsTheWindowDoes) {
  std::filesystem::create_directories(dir_.file("sendme"));
  for (int s = 0; s < 2; ++s) {
    testdata::ImageSpec spec;
    spec.rows = spec.columns = 16;
    spec.modality = "CT";
    spec.extra = {{{0x0020, 0x000D}, "1.2.826.0.1.3680043.9.7433.57"},
                  {{0x0020, 0x000E}, "1.2.826.0.1.3680043.9.7433.57.1"},
                  {{0x0008, 0x103E}, "SENDME"},
                  {{0x0020, 0x0013}, std::to_string(s + 1)}};
    ASSERT_EQ("", testdata::WriteDicom(dir_.file("sendme/ct" + std::to_string(s)), spec));
  }
  const dk_FileSpec spec(dir_.file("sendme"), true);
  OpenDocument(&spec, kOpenFolder);
  ASSERT_EQ(zut_BrowserWin::OpenWindows().size(), 1u);
  zut_BrowserWin* win = zut_BrowserWin::OpenWindows().front();
  char buffer[1024] = {};
  win->GetController().GetCurrentSequence()->GetTitle(buffer);
  const std::string title = buffer;
  ASSERT_EQ(title.rfind("Se ", 0), 0u) << title;
  ASSERT_NE(title.find(": SENDME (CT)"), std::string::npos) << title;
  const int16_t language = gInterfaceLanguage;
  const auto restore = media::MakeScopeExit([language] { gInterfaceLanguage = language; });
  for (const auto& [lang, page] : {std::pair<int16_t, const char*>{0, " pg. 1"}, {1, " p. 1"}}) {
    SCOPED_TRACE(lang);
    gInterfaceLanguage = lang;
    const std::string pdf = dir_.file("sendme" + std::to_string(lang) + ".pdf");
    ChooseInPrintDialog(CP_PrintChoice{CP_PrintRange::kAllPages, 0, 0}, pdf);
    EXPECT_EQ(win->ObeyCommand(cmd::FilePrint), 0);
    // pdftotext sets the words of a line apart by one blank each.
    const std::string text =
        QString::fromStdString(pdftest::PageText(pdf, 1)).simplified().toStdString();
    EXPECT_NE(text.find(QString::fromStdString(title + page).simplified().toStdString()),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("Se _"), std::string::npos) << text;
  }
  EXPECT_TRUE(alerts_.empty());
}

}  // namespace
