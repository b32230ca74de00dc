/*
 * Printing runs from the print dialog to a numbered loop over pages. Print works out the page
 * count, asks for the range, takes a fitted clone of the grid's sequence and makes one offscreen
 * that serves the whole job in turn. For each page, PrintPage has LayoutPage draw the cells into
 * that offscreen, stretches it below the title band, lays invisible text over it and draws the
 * title line straight onto the printer's page. The clone, pageRect, titleBand and pageTitle must
 * be set before PrintPage runs, and Print sets them in that order.
 */
#include "export/zut_Print.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "app/zut_Alerts.h"
#include "app/zut_App.h"
#include "app/zut_AppHelpers.h"
#include "app/zut_Strings.h"
#include "dicom_model/dk_FrameInfo.h"
#include "dicom_model/dk_SequenceBase.h"
#include "dicom_model/dk_SequenceViewState.h"
#include "documents/zut_FrameGrid.h"
#include "documents/zut_FrameGridDoc.h"
#include "documents/zut_FrameGridView.h"
#include "export/zut_ExportErrors.h"
#include "measure/USRegionMeasurement.h"
#include "media/PixMap.h"
#include "media/QuickDraw.h"
#include "media/ScopeExit.h"
#include "resources/zut_Resources.h"
#include "windows/zut_BrowserWin.h"
#include "windows/zut_ImageWinAppServices.h"

using media::OSErr;

namespace {

constexpr int16_t kFooterEntry = 2;
// Dots per inch assumed for a device that reports none.
constexpr double kFallbackDotsPerInch = 600;

// Shape labels print 135/1440 inch high: that many of the printer's dots, told in the page's
// own dots, since the page is composed at kPrintPageDotsPerInch and stretched onto the printer's.
int16_t PrintTextSize(double printerDotsPerInch) {
  // Both steps truncate. At 600 dots per inch, 56.25 becomes 56 printer dots, and 56 * 144 / 600 =
  // 13.44 gives a size of 13. The printer's resolution must be above zero, so LayoutPage passes
  // its fallback when the device reports none.
  const auto printerDots = static_cast<int32_t>(printerDotsPerInch * 135 / 1440);
  return static_cast<int16_t>(printerDots * kPrintPageDotsPerInch / printerDotsPerInch);
}

// Puts frames first..first+count-1 of the clone in print mode or takes them out of it.
void SetPagePrintMode(dk_SequenceBase* clone, int32_t first, int32_t count, bool printing,
                      bool keepColours, int16_t textSize) {
  // A last page may have more cells than frames left: of 10 frames, a page of 4 from frame 9 would
  // reach 12 and is cut to 10.
  const int32_t last = std::min(first + count - 1, clone->GetFrameCount());
  for (int32_t i = std::max(first, 1); i <= last; ++i) {
    if (dk_FrameInfo* f = clone->GetFrameInfo(i))
      f->shapes.SetPrintMode(printing, keepColours, textSize);
  }
  // The annotations belong to the sequence, not to one frame, so they are switched once, outside
  // the loop.
  if (SequenceViewState* state = clone->GetViewState(); state && state->annotations)
    state->annotations->SetPrintMode(printing, textSize);
}

// Rect sides and cell sizes are 16 bits wide; larger values stop at 32767 instead of wrapping to
// negative ones.
int16_t Clamp16(double v) { return static_cast<int16_t>(std::clamp(v, 0.0, 32767.0)); }

}  // namespace

// 1.25 gives 2 and 0.5 gives 1, while 1.00005 stays 1, so that the inexact float of a whole
// percentage does not count as a further step.
int32_t RoundPrinterScale(float scale) {
  const double whole = std::floor(scale);
  return static_cast<int32_t>(scale - whole >= 0.0001 ? whole + 1 : whole);
}

// A document named "50%d" on page 3 comes out as "50%d pg. 3" with the fallback format, because
// the inserted name is never scanned. A percent sign not followed by s or d is copied as it
// stands, and a translation may put the page before the name.
std::string PrintFooterText(const std::string& documentName, int32_t page) {
  std::string format = GetLocalizedString(res::PrintTexts, kFooterEntry);
  if (format.empty()) format = "%s pg. %d";
  // The name is put in as text, never read as a format.
  std::string out;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's') {
      out += documentName;
      ++i;
    } else if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 'd') {
      out += std::to_string(page);
      ++i;
    } else {
      out += format[i];
    }
  }
  return out;
}

zut_PrintSession::zut_PrintSession() = default;
zut_PrintSession::~zut_PrintSession() = default;

// The unit is set together with the settings, so the margins PageSetup exchanges with them have a
// known unit from the first call on.
CP_PrinterSettings& zut_PrintSession::Settings() {
  if (!printerSettings_) {
    printerSettings_ = std::make_unique<CP_PrinterSettings>();
    measurementUnit = CP_PrinterSettings::LocalMarginUnit();
  }
  return *printerSettings_;
}

OSErr zut_PrintSession::PageSetup() {
  CP_PrinterSettings& settings = Settings();
  // Margins kept from an earlier accepted dialog are put back before it opens again. They are read
  // back in the same unit, and only on acceptance, so cancelling leaves the session's margins as
  // they were.
  if (margins.Any()) settings.SetMargins(margins, measurementUnit);
  switch (CP_RunPageSetupDialog(GetFrontWindow(), settings)) {
    case CP_PrintDialogResult::kAccepted:
      margins = settings.GetMargins(measurementUnit);
      return media::noErr;
    case CP_PrintDialogResult::kCancelled:
      return media::userCanceledErr;
    case CP_PrintDialogResult::kNoPrinter:
      return kPageSetupNoPrinter;
    default:
      return kAlertPrintingError;
  }
}

// The scale is written before the settings are looked at, so callers may ignore the error and
// still go on with 1. A percentage of 0 counts as not set and also leaves 1.
OSErr zut_PrintSession::GetPrinterScale(float* scale) const {
  *scale = 1.0f;
  if (!printerSettings_) return kNoPrinterSettings;
  if (const int32_t percent = printerSettings_->GetScalePercent(); percent != 0)
    *scale = static_cast<float>(percent) / 100.0f;
  return media::noErr;
}

bool zut_PrintSession::IsLandscape() const {
  return printerSettings_ && printerSettings_->IsLandscape();
}

// Needs pageCount from Print, as it bounds the range the dialog offers; a sequence without frames
// still offers one page. The range fields change only when the dialog is accepted.
OSErr zut_PrintSession::RunPrintDialog() {
  CP_PrintChoice choice;
  switch (CP_RunPrintDialog(GetFrontWindow(), Settings(), 1, std::max(pageCount, 1), &choice)) {
    case CP_PrintDialogResult::kAccepted:
      break;
    case CP_PrintDialogResult::kCancelled:
      return media::userCanceledErr;
    case CP_PrintDialogResult::kNoPrinter:
      return kAlertPrintNoPrinter;
    default:
      return kAlertPrintingError;
  }
  orientation = IsLandscape() ? 2 : 1;
  allPages = choice.range == CP_PrintRange::kAllPages;
  selection = choice.range == CP_PrintRange::kSelection;
  currentPage = choice.range == CP_PrintRange::kCurrentPage;
  // Clears the range of an earlier job, since Print takes two positive values here as a page
  // range. The clamp fits the dialog's 32-bit numbers into the 16-bit fields.
  fromPage = toPage = 0;
  if (choice.range == CP_PrintRange::kPageRange) {
    fromPage = static_cast<int16_t>(std::clamp(choice.fromPage, 0, 32767));
    toPage = static_cast<int16_t>(std::clamp(choice.toPage, 0, 32767));
  }
  return media::noErr;
}

OSErr zut_PrintSession::Print(const std::string& name, zut_FrameGrid* grid,
                              const std::string& title) {
  if (grid == nullptr) return media::paramErr;
  float scale = 1;
  (void)GetPrinterScale(&scale);  // unknown: scale 1
  printerScale = RoundPrinterScale(scale);
  // Any positive percentage rounds up to at least 1, so only a negative scale ends here, before
  // the dialog is shown.
  if (printerScale < 1) return media::noErr;
  const int32_t columns = std::max<int32_t>(grid->GetLayoutColumns(), 1);
  const int32_t rows = std::max<int32_t>(grid->GetLayoutRows(), 1);
  const int32_t perPage = columns * rows;
  dk_SequenceBase* shown = grid->GetFrameDoc()->GetSequence();
  const int32_t frames = shown != nullptr ? shown->GetFrameCount() : 0;
  firstPage = 1;
  // Rounds up so that a partly filled last page counts: 10 frames in a 2 by 2 layout give (10 + 3)
  // / 4 = 3 pages. No frames give 0 pages.
  pageCount = (frames + perPage - 1) / perPage;
  documentName = name;
  pageTitle = title.empty() ? name : title;
  OSErr err = RunPrintDialog();
  if (err != media::noErr) return err;
  if (!printerSettings_ || !printerSettings_->IsUsable()) return kPrintNoDevice;

  // The copy is made after the dialog, so a cancelled command costs none. Print mode is then
  // switched on the copy's shapes and annotations, not on those the window is showing. It is owned
  // here and must outlive every page.
  std::unique_ptr<dk_SequenceBase> clone = grid->CloneSequenceFittedToCells();
  std::unique_ptr<CP_PrintJob> job = CP_PrintJob::Start(*printerSettings_, documentName);
  if (!job) {
    RECORD_ERROR(kPrintNoDevice);
    return kPrintNoDevice;
  }
  zut_PrintPageJob page;
  page.dotsPerInchH = job->GetDotsPerInchH();
  page.dotsPerInchV = job->GetDotsPerInchV();
  page.grid = grid;
  pageRect[0] = pageRect[1] = 0;
  pageRect[2] = job->GetPageHeight();
  pageRect[3] = job->GetPageWidth();
  const double dpiH = page.dotsPerInchH > 0 ? page.dotsPerInchH : kFallbackDotsPerInch;
  const double dpiV = page.dotsPerInchV > 0 ? page.dotsPerInchV : kFallbackDotsPerInch;
  // Turns device pixels into offscreen ones. A page of 6600 by 5100 pixels at 600 dots per inch
  // becomes 1584 by 1224. The resolutions are taken separately for each direction, as a device may
  // differ between them.
  const media::Rect bounds{0, 0, Clamp16(pageRect[2] * kPrintPageDotsPerInch / dpiV),
                           Clamp16(pageRect[3] * kPrintPageDotsPerInch / dpiH)};
  media::GWorldPtr world = nullptr;
  // The job has already started by now, so it is ended on this way out too.
  if (media::EmptyRect(&bounds) ||
      media::NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0) != media::noErr) {
    (void)job->End();  // the page already failed
    RECORD_ERROR(media::memFullErr);
    return media::memFullErr;
  }
  page.page = world;
  // The title is drawn a line down from the top: that line, the title's and a quarter of a line
  // under it; never more than a quarter of the page.
  page.titleBand = pageTitle.empty() ? 0 : std::min(job->TextHeight() * 9 / 4, pageRect[2] / 4);
  titleBand = page.titleBand;

  OSErr result = media::noErr;
  // The first page error is kept while the later pages still print. The same page record is used
  // again for each page, with only its number and first frame changed here.
  auto printOne = [&](int32_t number, int32_t firstFrame) {
    page.pageNumber = number;
    page.firstFrame = firstFrame;
    if (clone) (void)clone->SetCurrentFrame(firstFrame);  // answers the frame count only
    // A failing page ends only that page.
    const OSErr pageErr = PrintPage(*job, page, clone.get());
    if (pageErr != media::noErr && result == media::noErr) result = pageErr;
  };
  // The current page starts at the first frame visible in an active view, or at frame 1 when there
  // is none, and its footer says page 1 wherever that frame lies.
  if (currentPage) {
    int32_t first = 0;
    if (zut_FrameGridView* view = grid->GetFrameView(); view && grid->IsViewActive())
      first = view->GetFirstVisibleItem(false);
    printOne(1, first > 0 ? first : 1);
  } else if (allPages || (fromPage > 0 && toPage > 0)) {
    // The upper end is held to the page count, so a range that starts beyond it prints nothing.
    // With 4 cells to a page, page 3 starts at frame 4 * 2 + 1 = 9.
    const int32_t from = allPages ? 1 : std::max<int32_t>(fromPage, 1);
    const int32_t to = allPages ? pageCount : std::min<int32_t>(toPage, pageCount);
    for (int32_t p = from; p <= to; ++p) printOne(p, perPage * (p - 1) + 1);
  } else {
    printOne(1, 1);
  }
  media::DisposeGWorld(world);
  // An error from ending the job replaces a page's error, as it concerns the whole output.
  if (const OSErr endErr = job->End(); endErr != media::noErr) result = endErr;
  RECORD_ERROR(result);
  return result;
}

namespace {

// The texts of the page's pixels, laid over them without ink so that the printed file can be
// searched and read by programs. A label drawn over its shadow (the same text one pixel down
// and to the right, just before) is one text.
void DrawTextLayer(CP_PrintJob& job, const std::vector<media::DrawnText>& texts,
                   const media::Rect& bounds, const CP_Frame& onPage) {
  const int32_t width = bounds.right - bounds.left, height = bounds.bottom - bounds.top;
  if (width <= 0 || height <= 0) return;
  const double sx = static_cast<double>(onPage.width) / width;
  const double sy = static_cast<double>(onPage.height) / height;
  // The shadow comes first in the list and its label next, one pixel up and to the left. Looking
  // one entry ahead therefore drops the shadow and keeps the label, so a search finds the text
  // once.
  for (size_t i = 0; i < texts.size(); ++i) {
    const media::DrawnText& t = texts[i];
    if (i + 1 < texts.size()) {
      const media::DrawnText& next = texts[i + 1];
      if (next.text == t.text && next.box.left == t.box.left - 1 && next.box.top == t.box.top - 1)
        continue;
    }
    // Edges are scaled and rounded one by one, and the size is their difference, so boxes that
    // touch offscreen still touch on paper. At a stretch of 5100 / 1224, an edge at 12 lands on
    // 50.
    const int32_t left =
        onPage.left + static_cast<int32_t>(std::lround((t.box.left - bounds.left) * sx));
    const int32_t top =
        onPage.top + static_cast<int32_t>(std::lround((t.box.top - bounds.top) * sy));
    const int32_t right =
        onPage.left + static_cast<int32_t>(std::lround((t.box.right - bounds.left) * sx));
    const int32_t bottom =
        onPage.top + static_cast<int32_t>(std::lround((t.box.bottom - bounds.top) * sy));
    job.DrawHiddenText(CP_Frame{top, left, right - left, bottom - top}, t.text);
  }
}

}  // namespace

// Once the page has started, every path reaches EndPage. A failed layout skips only the cells: the
// title line is still drawn. An EndPage error is reported first, then the layout's, then the
// drawing's.
OSErr zut_PrintSession::PrintPage(CP_PrintJob& job, zut_PrintPageJob& page,
                                  dk_SequenceBase* clone) {
  OSErr err = job.StartPage();
  if (err != media::noErr) return err;
  const OSErr layoutErr = LayoutPage(page, clone);
  if (layoutErr == media::noErr) {
    media::PixMap* pm = media::GetGWorldPixMap(page.page);
    // The cells were laid out in the part of the page offscreen that the page below the title
    // takes, at the offscreen's scale.
    const double dpiV = page.dotsPerInchV > 0 ? page.dotsPerInchV : kFallbackDotsPerInch;
    media::Rect used = pm->bounds;
    // This must match the height LayoutPage works with, or the cells would be stretched. With 6600
    // pixels at 600 dots per inch and a band of 90, 6510 * 144 / 600 gives 1562 of the 1584 rows.
    used.bottom = static_cast<int16_t>(std::min<int32_t>(
        used.bottom,
        static_cast<int32_t>((pageRect[2] - page.titleBand) * kPrintPageDotsPerInch / dpiV)));
    const CP_Frame onPage{page.titleBand, 0, pageRect[3], pageRect[2] - page.titleBand};
    err = job.DrawPixMap(pm, used, onPage);
    if (err == media::noErr) DrawTextLayer(job, page.texts, used, onPage);
  }
  if (!pageTitle.empty()) {
    const std::string footer = PrintFooterText(pageTitle, page.pageNumber);
    // Centred across the page in device pixels, inside the band kept free of cells.
    job.DrawText(pageRect[3] / 2 - job.TextWidth(footer) / 2, job.TextHeight(), footer);
  }
  const OSErr endErr = job.EndPage();
  if (endErr != media::noErr) return endErr;
  // A page that could not be laid out is not reported as printed.
  return layoutErr != media::noErr ? layoutErr : err;
}

OSErr zut_PrintSession::LayoutPage(zut_PrintPageJob& page, dk_SequenceBase* clone) {
  double dpiH = page.dotsPerInchH, dpiV = page.dotsPerInchV;
  if (dpiH <= 0 || dpiV <= 0) dpiH = dpiV = kFallbackDotsPerInch;
  const int32_t width = static_cast<int32_t>(pageRect[3] * kPrintPageDotsPerInch / dpiH);
  const int32_t height =
      static_cast<int32_t>((pageRect[2] - page.titleBand) * kPrintPageDotsPerInch / dpiV);
  if (clone == nullptr || page.grid == nullptr || page.page == nullptr) return media::paramErr;
  const int32_t columns = std::max<int32_t>(page.grid->GetLayoutColumns(), 1);
  const int32_t rows = std::max<int32_t>(page.grid->GetLayoutRows(), 1);
  zut_FrameGridDoc* shown = page.grid->GetFrameDoc();

  // A grid document for this page alone lays out the whole clone, and the page is a window cut
  // from that layout. It only borrows the clone, which Print owns. Orientation and overlays follow
  // the window's document, while the backgrounds are white like the paper.
  zut_FrameGridDoc doc;
  doc.SetSequence(clone);
  doc.SetOrientation(shown->GetOrientation());
  doc.SetDrawOverlays(shown->GetDrawOverlays());
  doc.SetRegionShapeMaker(&measure::MakeUltrasoundRegionBox);
  doc.cellBackgroundColor = doc.itemBackgroundColor = media::RGBColor{0xFFFF, 0xFFFF, 0xFFFF};
  doc.SetLineCount(columns);
  doc.SetDeferredDrawingFlag(false);
  doc.SetFrameActiveItem(false);
  float scale = 1;
  (void)GetPrinterScale(&scale);  // unknown: scale 1
  // Adding 0.9 before truncating rounds nearly up: 1224 pixels over 5 columns are 244.8 each and
  // become 245. Five such cells take 1225, and the area below cuts the extra pixel. The exact
  // scale is used here, not the rounded printerScale.
  const int16_t cellWidth = Clamp16(width * scale / columns + 0.9);
  const int16_t cellHeight = Clamp16(height * scale / rows + 0.9);
  OSErr err = doc.SetCellSize(cellWidth, cellHeight);
  if (err == media::noErr) err = doc.SetMargins(1, 1);
  if (err != media::noErr) return err;
  if (!doc.Rebuild(kGridChangeItemCount)) return media::paramErr;

  GridRect cell;
  if (!doc.GetCellRect(page.firstFrame, &cell)) return media::noErr;
  // The window starts at the first frame's cell and is as large as the page, or smaller where the
  // grid ends earlier, as on a last page with empty rows.
  const GridRect area{cell.top, cell.left, cell.top + std::min(height, doc.GridHeight() - cell.top),
                      cell.left + std::min(width, doc.GridWidth() - cell.left)};
  {
    media::GWorldSaver saver(page.page);
    media::BackColor(media::whiteColor);
    media::PixMap* pm = media::GetGWorldPixMap(page.page);
    // The offscreen still holds the page before, so all of it is erased, not just the area about
    // to be drawn.
    media::EraseRect(&pm->bounds);
  }
  if (area.Empty()) return media::noErr;
  // The record is shared by the job's pages, so texts of the page before would otherwise be laid
  // over this one. PrintPage reads the list after this document is gone, which is why it lives in
  // the page record.
  page.texts.clear();
  doc.SetDrawnTextSink(&page.texts);
  const int16_t textSize = PrintTextSize(dpiV);
  SetPagePrintMode(clone, page.firstFrame, columns * rows, true, IsLandscape(), textSize);
  // Ends print mode on every return, after the drawing is done, because the next page uses the
  // same clone.
  const auto printModeEnds = media::MakeScopeExit(
      [&] { SetPagePrintMode(clone, page.firstFrame, columns * rows, false, false, textSize); });
  return doc.DrawItemsForPrint(page.page, area,
                               media::Rect{0, 0, static_cast<int16_t>(area.bottom - area.top),
                                           static_cast<int16_t>(area.right - area.left)});
}

// --- The application's session and the commands.

zut_PrintSession& GetAppPrintSession() {
  // Never deleted, so the reference handed out stays valid until the program ends.
  static zut_PrintSession* loose = nullptr;
  if (gApp == nullptr) {
    // Without the application object (tests of single windows) one session serves the run.
    if (loose == nullptr) loose = new zut_PrintSession;
    return *loose;
  }
  if (!gApp->printSession) gApp->printSession = std::make_unique<zut_PrintSession>();
  // The application holds the session by its base type. The cast is right only as long as nothing
  // but a zut_PrintSession is stored there.
  return static_cast<zut_PrintSession&>(*gApp->printSession);
}

// A null window and one that is not a browser window both end as paramErr, since the cast gives
// null for either. Without a sequence the title stays empty, and Print then titles the pages with
// the job name.
OSErr PrintImageWindow(const std::string& jobName, zut_ImageWin* window) {
  auto* browser = dynamic_cast<zut_BrowserWin*>(window);
  zut_FrameGrid* grid = browser != nullptr ? browser->GetFrameGrid() : nullptr;
  if (grid == nullptr) return media::paramErr;
  // The pages name the stack as the window does; the job keeps the name a file may take.
  char title[1024] = {};
  if (dk_SequenceBase* shown = grid->GetFrameDoc()->GetSequence()) shown->GetTitle(title);
  return GetAppPrintSession().Print(jobName, grid,
                                    std::string(title, strnlen(title, sizeof title)));
}

void InstallPrintServices() {
  // The session is looked up at each call, so installing the services does not yet create it.
  zut_AppServices::Get().runPageSetup = [] { return GetAppPrintSession().PageSetup(); };
  SetImageWinPrintRunner(PrintImageWindow);
}
