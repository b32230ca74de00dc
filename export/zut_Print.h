#pragma once
// The page setup and printing session: prints the frames of an image window's frame grid, as
// many frames on a page as the grid has cells, in the grid's order, with their shapes and
// annotations and a line naming the document and the page. One session lives as long as the
// application, so that the printer, its page settings and the range last chosen are kept from
// one command to the next. Pages are composed at 144 dots per inch by a frame grid document of
// their own and stretched onto the printer's page.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/zut_AppServices.h"
#include "app/zut_ErrorCodes.h"
#include "kit/CP_Printing.h"
#include "media/GWorld.h"
#include "media/InkRecorder.h"
#include "media/MediaTypes.h"

class dk_SequenceBase;
class zut_FrameGrid;
class zut_ImageWin;

// The resolution pages are composed at.
constexpr int32_t kPrintPageDotsPerInch = 144;

// One page of a print job.
struct zut_PrintPageJob {
  double dotsPerInchH = 0;
  double dotsPerInchV = 0;
  int32_t pageNumber = 1;           // within this job, from 1: the number in the footer
  int32_t firstFrame = 1;           // 1-based
  media::GWorldPtr page = nullptr;  // the page offscreen, not owned
  zut_FrameGrid* grid = nullptr;    // the window's, not owned
  // The texts the page's cells show, in the page offscreen's coordinates.
  std::vector<media::DrawnText> texts;
  // The band across the top of the page that the title line takes, in device pixels: the cells
  // are laid out below it, so that the title never lies over a cell's corner texts.
  int32_t titleBand = 0;
};

class zut_PrintSession : public zut_AppOwnedObject {
 public:
  zut_PrintSession();
  ~zut_PrintSession() override;

  // The page setup dialog: 0, userCanceledErr, kPageSetupNoPrinter or another error.
  [[nodiscard]] media::OSErr PageSetup();
  // Prints the grid's frames under `documentName` (the job's name), each page titled with
  // `pageTitle` (the document name when empty): 0, userCanceledErr when the print dialog is
  // cancelled, or an error.
  [[nodiscard]] media::OSErr Print(const std::string& documentName, zut_FrameGrid* grid,
                                   const std::string& pageTitle = std::string());
  [[nodiscard]] media::OSErr RunPrintDialog();
  // Lays out, prints and ends one page: 0, or the first failure among them.
  [[nodiscard]] media::OSErr PrintPage(CP_PrintJob& job, zut_PrintPageJob& page,
                                       dk_SequenceBase* clone);
  // Composes the page into its offscreen.
  [[nodiscard]] media::OSErr LayoutPage(zut_PrintPageJob& page, dk_SequenceBase* clone);
  // The printer's scale setting (1.0 for 100 %); 2 and 1.0 when there are no printer settings.
  [[nodiscard]] media::OSErr GetPrinterScale(float* scale) const;
  bool IsLandscape() const;

  // The printer's settings; made with the default printer's when there are none yet.
  CP_PrinterSettings& Settings();
  bool HasSettings() const { return printerSettings_ != nullptr; }

  int32_t firstPage = 1;
  int32_t pageCount = 1;
  int32_t printerScale = 1;
  // The printable area in device pixels: (0, 0, vertical pixels, horizontal pixels).
  int32_t pageRect[4] = {0, 0, 0, 0};
  // The title's band of the last job's pages, in device pixels (0 without a title).
  int32_t titleBand = 0;
  CP_PageMargins margins;
  int16_t measurementUnit = kCP_MarginUnitUnknown;
  int16_t orientation = 0;  // 1 portrait, 2 landscape
  std::string documentName;
  std::string pageTitle;  // what each page's title line names
  bool allPages = false;
  bool selection = false;
  bool currentPage = false;
  int16_t fromPage = 0;
  int16_t toPage = 0;

 private:
  std::unique_ptr<CP_PrinterSettings> printerSettings_;
};

// The printer scale as printing counts it: rounded up to a whole number, a fraction counting
// from 0.0001 on.
int32_t RoundPrinterScale(float scale);
// The footer of a printed page: "<name> pg. <page>" in the interface language.
std::string PrintFooterText(const std::string& documentName, int32_t page);

// The application's session, made on first use and kept by the application.
zut_PrintSession& GetAppPrintSession();
// An image window's print command: the window's frame grid under the job name.
[[nodiscard]] media::OSErr PrintImageWindow(const std::string& jobName, zut_ImageWin* window);
// Gives the application its Page Setup and the image windows their Print.
void InstallPrintServices();
