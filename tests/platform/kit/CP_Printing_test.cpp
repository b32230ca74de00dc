// Printing into PDF files, read back with poppler's tools: pages carry the pixel maps where
// they were put and the text; the settings keep margins, paper and orientation; the desktop's
// dialogs change nothing when cancelled.

#include "kit/CP_Printing.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtPrintSupport/QPageSetupDialog>
#include <QtPrintSupport/QPrintDialog>
#include <QtWidgets/QApplication>
#include <filesystem>

#include "media/GWorld.h"
#include "media/MediaLayer.h"
#include "media/PixMap.h"
#include "media/QtBridge.h"
#include "media/QuickDraw.h"
#include "tests/support/pdf_pages.h"

namespace {

// 4 x 3 inches at 144 dots per inch: 576 x 432 device pixels, no margins.
void SmallPdfPage(CP_PrinterSettings& s, const std::string& path) {
  s.SetOutputFile(path);
  s.SetResolution(144);
  // The size is in points, 72 to the inch: 288 / 72 is 4 inches, and 4 x 144 dots gives the 576
  // pixels of width; 216 gives 432 in the same way.
  s.SetPaperSize(288, 216);
  s.SetMargins(CP_PageMargins{}, kCP_MarginUnitHundredthsOfMillimetre);
}

// A 32-bit world of four coloured quarters.
struct Quarters {
  media::GWorldPtr world = nullptr;
  // Paints the quarters in reading order: red, green, blue, grey. The page tests rely on this
  // order when they sample pixels.
  Quarters(int16_t width, int16_t height) {
    // A Rect runs top, left, bottom, right, so height comes before width.
    media::Rect b{0, 0, height, width};
    EXPECT_EQ(media::NewGWorld(&world, 32, &b, nullptr, nullptr, 0), media::noErr);
    media::GWorldSaver saver(world);
    // Channels are 16 bits wide. The high byte is what shows up in an 8-bit image: 0xC000 becomes
    // 192 and 0x8000 becomes 128, the values expected from the printed page.
    const media::RGBColor colours[4] = {
        {0xFFFF, 0, 0}, {0, 0xC000, 0}, {0, 0, 0xFFFF}, {0x8000, 0x8000, 0x8000}};
    for (int q = 0; q < 4; ++q) {
      // Evaluated left to right: q / 2 picks the row and q % 2 the column before the size is
      // halved. In a 576 x 432 world, q = 3 gives top 1 * 432 / 2 = 216 and left 1 * 576 / 2 =
      // 288.
      const int16_t top = q / 2 * height / 2, left = q % 2 * width / 2;
      media::Rect r{top, left, static_cast<int16_t>(top + height / 2),
                    static_cast<int16_t>(left + width / 2)};
      media::RGBForeColor(&colours[q]);
      media::PaintRect(&r);
    }
  }
  // The struct owns its world, so pass it by pointer or reference; a copy would dispose the same
  // world twice.
  ~Quarters() { media::DisposeGWorld(world); }
};

class PrintingTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(media::InitializeMediaLayer(), media::noErr); }
  void TearDown() override {
    CP_SetPrintDialogStandIn(nullptr);
    CP_SetPageSetupDialogStandIn(nullptr);
  }
  // Each test gets a new fixture object and so its own folder, which is removed with its files
  // when the fixture is destroyed.
  QTemporaryDir dir_;
};

TEST_F(PrintingTest, PagesCarryThePixelMapsWhereTheyWerePutAndTheText) {
  CP_PrinterSettings settings;
  const std::string pdf = dir_.filePath("job.pdf").toStdString();
  SmallPdfPage(settings, pdf);
  Quarters full(576, 432), half(288, 216);
  {
    // The job lives in an inner scope, so it has been both ended and destroyed before the PDF is
    // read back.
    auto job = CP_PrintJob::Start(settings, "Quarters");
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->GetDotsPerInchH(), 144);
    EXPECT_EQ(job->GetDotsPerInchV(), 144);
    EXPECT_EQ(job->GetPageWidth(), 576);
    EXPECT_EQ(job->GetPageHeight(), 432);
    // Page 1 as it is, page 2 stretched to twice its size; each with the text at the top.
    const Quarters* pictures[2] = {&full, &half};
    for (int page = 1; page <= 2; ++page) {
      ASSERT_EQ(job->StartPage(), media::noErr);
      media::PixMap* pm = media::GetGWorldPixMap(pictures[page - 1]->world);
      // Both pages use the same destination, so the 288 x 216 source of page 2 has to be doubled
      // in each direction to fill it.
      ASSERT_EQ(job->DrawPixMap(pm, pm->bounds, CP_Frame{0, 0, 576, 432}), media::noErr);
      EXPECT_GT(job->TextHeight(), 0);
      const std::string text = "Quarters pg. " + std::to_string(page);
      job->DrawText(576 / 2 - job->TextWidth(text) / 2, job->TextHeight(), text);
      ASSERT_EQ(job->EndPage(), media::noErr);
    }
    ASSERT_EQ(job->End(), media::noErr);
  }
  EXPECT_EQ(pdftest::PageCount(pdf), 2);
  EXPECT_NE(pdftest::PageText(pdf, 2).find("Quarters pg. 2"), std::string::npos);
  // Rasterising at the job's own resolution gives one image pixel per device pixel, which is what
  // makes an exact comparison with the world possible.
  const QImage page = pdftest::RasterisePage(pdf, 1, 144);
  ASSERT_EQ(page.size(), QSize(576, 432));
  // Below the text, every pixel is the picture's.
  EXPECT_EQ(pdftest::Differences(page, media::GWorldToQImage(full.world), QRect(0, 100, 576, 332)),
            0);
  const QImage stretched = pdftest::RasterisePage(pdf, 2, 144);
  // Once stretched, the quarters meet at x = 288 and y = 216. The three points lie well inside the
  // lower left, lower right and upper right quarters, away from edges that scaling could blend;
  // the tolerance of 2 allows for small colour rounding.
  EXPECT_TRUE(pdftest::Near(stretched.pixel(100, 300), qRgb(0, 0, 255), 2));
  EXPECT_TRUE(pdftest::Near(stretched.pixel(400, 300), qRgb(128, 128, 128), 2));
  EXPECT_TRUE(pdftest::Near(stretched.pixel(400, 150), qRgb(0, 192, 0), 2));
}

TEST_F(PrintingTest, AJobThatCannotWriteItsFileDoesNotStart) {
  CP_PrinterSettings settings;
  // The parent folders are never created, so the file cannot be opened for writing.
  SmallPdfPage(settings, dir_.filePath("missing/folder/job.pdf").toStdString());
  EXPECT_EQ(CP_PrintJob::Start(settings, "x"), nullptr);
}

TEST_F(PrintingTest, SettingsKeepMarginsInEitherUnitAndTheOrientation) {
  CP_PrinterSettings settings;
  settings.SetOutputFile(dir_.filePath("m.pdf").toStdString());
  settings.SetPaperSize(595, 842);
  const CP_PageMargins mm{1000, 1500, 2000, 2500};  // hundredths of millimetres
  settings.SetMargins(mm, kCP_MarginUnitHundredthsOfMillimetre);
  EXPECT_EQ(settings.GetMargins(kCP_MarginUnitHundredthsOfMillimetre), mm);
  const CP_PageMargins inch = settings.GetMargins(kCP_MarginUnitThousandthsOfInch);
  // 10 and 25 mm; the desktop keeps inches to the hundredth.
  EXPECT_NEAR(inch.top, 394, 10);
  // The fourth margin is the right one: 2500 hundredths of a millimetre is 25 mm, or 0.984 inch.
  // The tolerance of 10 thousandths is one step of the desktop's rounding.
  EXPECT_NEAR(inch.right, 984, 10);
  EXPECT_FALSE(settings.IsLandscape());
  settings.SetLandscape(true);
  EXPECT_TRUE(settings.IsLandscape());
  // The printable area follows the margins.
  settings.SetResolution(144);
  // Back to portrait, so that the page width below comes from the 595 point side.
  settings.SetLandscape(false);
  settings.SetMargins(CP_PageMargins{0, 1000, 0, 0}, kCP_MarginUnitThousandthsOfInch);
  auto job = CP_PrintJob::Start(settings, "m");
  ASSERT_NE(job, nullptr);
  // 595 points at 144 dots per inch are 1190 pixels; the one-inch left margin takes 144, leaving
  // 1046.
  EXPECT_EQ(job->GetPageWidth(), 595 * 2 - 144);
  ASSERT_EQ(job->End(), media::noErr);
}

// Ends the next modal dialog of type T with `action` once it runs.
template <typename T>
void WhenDialogRuns(std::function<void(T*)> action, bool* seen, int triesLeft = 400) {
  // Call this before opening the dialog: the dialog's own event loop blocks the caller and is what
  // fires the timer. With 400 retries at 5 ms it polls for about two seconds, then gives up and
  // leaves `seen` false. `seen` must outlive the polling.
  QTimer::singleShot(5, [action, seen, triesLeft] {
    // The cast yields null both when no modal widget is up and when it is of another type, so
    // either case leads to another try.
    if (auto* d = qobject_cast<T*>(QApplication::activeModalWidget())) {
      *seen = true;
      action(d);
    } else if (triesLeft > 0) {
      WhenDialogRuns<T>(action, seen, triesLeft - 1);
    }
  });
}

TEST_F(PrintingTest, CancellingTheDesktopDialogsChangesNothing) {
  CP_PrinterSettings settings;
  settings.SetOutputFile(dir_.filePath("c.pdf").toStdString());
  settings.SetLandscape(false);
  bool seen = false;
  WhenDialogRuns<QPrintDialog>([](QPrintDialog* d) { d->reject(); }, &seen);
  CP_PrintChoice choice;
  // 77 lies outside the offered pages 1 to 3, so finding it afterwards shows that cancelling did
  // not write to the choice.
  choice.fromPage = 77;
  EXPECT_EQ(CP_RunPrintDialog(nullptr, settings, 1, 3, &choice), CP_PrintDialogResult::kCancelled);
  EXPECT_TRUE(seen);
  EXPECT_EQ(choice.fromPage, 77);
  if (CP_PrinterSettings::SystemHasPrinter()) {
    // Still true from the print dialog; without the reset the second check would prove nothing.
    seen = false;
    WhenDialogRuns<QPageSetupDialog>([](QPageSetupDialog* d) { d->reject(); }, &seen);
    EXPECT_EQ(CP_RunPageSetupDialog(nullptr, settings), CP_PrintDialogResult::kCancelled);
    EXPECT_TRUE(seen);
  } else {
    EXPECT_EQ(CP_RunPageSetupDialog(nullptr, settings), CP_PrintDialogResult::kNoPrinter);
  }
  EXPECT_FALSE(settings.IsLandscape());
  EXPECT_FALSE(std::filesystem::exists(dir_.filePath("c.pdf").toStdString()));
}

TEST_F(PrintingTest, ThePrintDialogOffersTheDocumentsPagesWithTheCurrentPageChosen) {
  CP_PrinterSettings settings;
  settings.SetOutputFile(dir_.filePath("d.pdf").toStdString());
  bool seen = false;
  int minPage = 0, maxPage = 0;
  bool currentChosen = false;
  WhenDialogRuns<QPrintDialog>(
      [&](QPrintDialog* d) {
        minPage = d->minPage();
        maxPage = d->maxPage();
        currentChosen = d->printRange() == QAbstractPrintDialog::CurrentPage;
        // The values are copied out first, then the dialog is rejected so that the blocked call
        // below can return.
        d->reject();
      },
      &seen);
  CP_PrintChoice choice;
  (void)CP_RunPrintDialog(nullptr, settings, 1, 3, &choice);
  // Fatal, because without a dialog the values below would only be their initial ones.
  ASSERT_TRUE(seen);
  EXPECT_EQ(minPage, 1);
  EXPECT_EQ(maxPage, 3);
  EXPECT_TRUE(currentChosen);
}

TEST_F(PrintingTest, StandInsTakeThePlaceOfTheDialogs) {
  CP_PrinterSettings settings;
  CP_SetPrintDialogStandIn(
      [](CP_PrinterSettings& s, int32_t first, int32_t last, CP_PrintChoice* choice) {
        choice->range = CP_PrintRange::kPageRange;
        choice->fromPage = first + 1;
        choice->toPage = last;
        // Changes the caller's settings through the reference, which the landscape check below
        // confirms. With pages 1 to 3 offered, the range chosen above is 2 to 3.
        s.SetLandscape(true);
        return CP_PrintDialogResult::kAccepted;
      });
  CP_PrintChoice choice;
  EXPECT_EQ(CP_RunPrintDialog(nullptr, settings, 1, 3, &choice), CP_PrintDialogResult::kAccepted);
  EXPECT_EQ(choice.range, CP_PrintRange::kPageRange);
  EXPECT_EQ(choice.fromPage, 2);
  EXPECT_EQ(choice.toPage, 3);
  EXPECT_TRUE(settings.IsLandscape());
  CP_SetPageSetupDialogStandIn(
      [](CP_PrinterSettings&) { return CP_PrintDialogResult::kNoPrinter; });
  EXPECT_EQ(CP_RunPageSetupDialog(nullptr, settings), CP_PrintDialogResult::kNoPrinter);
}

// CUPS's "scaling" option (1 to 800 per cent) is the printer's scale; a scale set here wins.
TEST_F(PrintingTest, TheScaleIsCupsScalingOption) {
  CP_PrinterSettings settings;
  EXPECT_EQ(settings.GetScalePercent(), 0);
  struct Case {
    const char* value;
    int32_t percent;
  } cases[] = {{"150", 150}, {"1", 1},  {"800", 800}, {"801", 0},
               {"0", 0},     {"-5", 0}, {"abc", 0},   {"", 0}};
  for (const Case& c : cases) {
    // The same settings object is reused, so each value must replace the last: "801" has to give
    // 0, not the 800 left from the case before it.
    settings.SetCupsOption("scaling", c.value);
    EXPECT_EQ(settings.GetScalePercent(), c.percent) << c.value;
  }
  // A second option checks that options are stored side by side and that setting the scale leaves
  // the others alone.
  settings.SetCupsOption("page-set", "odd");
  settings.SetCupsOption("scaling", "125");
  EXPECT_EQ(settings.GetCupsOption("page-set"), "odd");
  EXPECT_EQ(settings.GetScalePercent(), 125);
  settings.SetScalePercent(90);
  EXPECT_EQ(settings.GetScalePercent(), 90);
}

// The options are read back from Qt's printer, whose CUPS print engine keeps what the print
// dialog chose.
TEST_F(PrintingTest, CupsOptionsAreReadFromQtsPrinter) {
  CP_PrinterSettings settings;
  settings.SetOutputFile("");  // the system's printing, not a file
  settings.SetCupsOption("scaling", "175");
  settings.SetCupsOption("sides", "one-sided");
  settings.TakeCupsOptionsFromPrinter();
  // The option was set just above, so finding it empty after the read means the printer handed
  // nothing back, and the scale could not be judged either.
  if (settings.GetCupsOption("sides").empty())
    GTEST_SKIP() << "the printer here has no CUPS print engine";
  EXPECT_EQ(settings.GetScalePercent(), 175);
}

}  // namespace
