#pragma once
// Printing through the desktop's print system (the printers CUPS offers) or into a PDF file:
// the chosen printer with its page settings, the page setup and print dialogs, and a print job
// that takes each page as a pixel map and a line of text.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/CP_Types.h"
#include "media/Geometry.h"
#include "media/MediaTypes.h"

class CP_Window;
namespace media {
struct PixMap;
}

// Units of page margins.
constexpr int16_t kCP_MarginUnitUnknown = 0;
constexpr int16_t kCP_MarginUnitHundredthsOfMillimetre = 1;
constexpr int16_t kCP_MarginUnitThousandthsOfInch = 2;

struct CP_PageMargins {
  int32_t top = 0;
  int32_t left = 0;
  int32_t bottom = 0;
  int32_t right = 0;
  bool Any() const { return top != 0 || left != 0 || bottom != 0 || right != 0; }
  friend bool operator==(const CP_PageMargins&, const CP_PageMargins&) = default;
};

// One printer and its page settings: the printer's name or the PDF file printed into, paper,
// orientation, margins, resolution and copies.
class CP_PrinterSettings {
 public:
  // The default printer's settings; a PDF file (no name yet) when the system has no printer.
  CP_PrinterSettings();
  ~CP_PrinterSettings();
  CP_PrinterSettings(const CP_PrinterSettings&) = delete;
  CP_PrinterSettings& operator=(const CP_PrinterSettings&) = delete;

  // Whether the system offers at least one printer; without one only PDF files can be printed.
  static bool SystemHasPrinter();

  // The printer's name; empty when printing into a file.
  std::string GetPrinterName() const;
  // Printing into a PDF file at `path`; an empty path prints to the named printer again.
  void SetOutputFile(const std::string& path);
  std::string GetOutputFile() const;
  // False when neither a printer nor a file can take a job.
  bool IsUsable() const;

  bool IsLandscape() const;
  void SetLandscape(bool landscape);
  // The paper's size in points (1/72 inch).
  void SetPaperSize(double widthPoints, double heightPoints);
  // Resolution of the device in dots per inch.
  int32_t GetResolution() const;
  void SetResolution(int32_t dotsPerInch);
  // Margins in the unit (kCP_MarginUnit...); unknown units count as hundredths of millimetres.
  CP_PageMargins GetMargins(int16_t unit) const;
  void SetMargins(const CP_PageMargins& margins, int16_t unit);
  // The unit the local measurement system shows margins in.
  static int16_t LocalMarginUnit();

  // The printer's scale setting in per cent; 0 when the printer has none: the one set here,
  // else CUPS's "scaling" option of the printer (1..800), as the print dialog left it.
  int32_t GetScalePercent() const;
  void SetScalePercent(int32_t percent) { scalePercent_ = percent; }
  // The printer's CUPS job options, as the print system's dialog chose them (a printer that
  // is a PDF file has none); a value is empty when the option is not set.
  std::string GetCupsOption(const std::string& name) const;
  void SetCupsOption(const std::string& name, const std::string& value);
  // Takes the options the printer's print engine holds (after its dialog) as the printer's.
  void TakeCupsOptionsFromPrinter();

  // The print system's settings (see CP_PrintBackend.h); only a usable one has them.
  struct Impl;
  Impl& GetImpl() const { return *impl_; }
  // The CUPS job options: name, value, name, value ...
  const std::vector<std::string>& GetCupsOptions() const { return cupsOptions_; }

 private:
  std::unique_ptr<Impl> impl_;
  std::vector<std::string> cupsOptions_;
  int32_t scalePercent_ = 0;
};

// How a printing dialog ended.
enum class CP_PrintDialogResult : int32_t {
  kAccepted,
  kCancelled,
  kNoPrinter,  // no printer and no file could be chosen
  kFailed,
};

// The range of pages the person chose in the print dialog.
enum class CP_PrintRange : int32_t { kAllPages, kSelection, kCurrentPage, kPageRange };
struct CP_PrintChoice {
  CP_PrintRange range = CP_PrintRange::kAllPages;
  int32_t fromPage = 0;  // 1-based, with kPageRange
  int32_t toPage = 0;
};

// The desktop's page setup dialog over `settings` (changed only when the person accepts),
// owned by `owner` (may be null). kNoPrinter when the system offers no printer: the desktop's
// page setup works only with one.
CP_PrintDialogResult CP_RunPageSetupDialog(CP_Window* owner, CP_PrinterSettings& settings);
// The print dialog: pages `firstPage`..`lastPage` can be chosen, the current page is offered
// and chosen at first, a selection is not. The settings change only when the person prints.
CP_PrintDialogResult CP_RunPrintDialog(CP_Window* owner, CP_PrinterSettings& settings,
                                       int32_t firstPage, int32_t lastPage, CP_PrintChoice* choice);

// Stand-ins for the two dialogs (tests, and scripted runs without a person); an empty function
// brings the desktop's dialogs back.
using CP_PageSetupDialogStandIn = std::function<CP_PrintDialogResult(CP_PrinterSettings&)>;
using CP_PrintDialogStandIn = std::function<CP_PrintDialogResult(
    CP_PrinterSettings&, int32_t firstPage, int32_t lastPage, CP_PrintChoice*)>;
void CP_SetPageSetupDialogStandIn(CP_PageSetupDialogStandIn standIn);
void CP_SetPrintDialogStandIn(CP_PrintDialogStandIn standIn);

// One printed document. Coordinates are device pixels of the printable area, whose top-left
// corner is (0, 0).
class CP_PrintJob {
 public:
  // Starts the document `name` on the settings' printer or file; null when it cannot start.
  static std::unique_ptr<CP_PrintJob> Start(const CP_PrinterSettings& settings,
                                            const std::string& name);
  ~CP_PrintJob();
  CP_PrintJob(const CP_PrintJob&) = delete;
  CP_PrintJob& operator=(const CP_PrintJob&) = delete;

  double GetDotsPerInchH() const;
  double GetDotsPerInchV() const;
  // The printable area in device pixels.
  int32_t GetPageWidth() const;
  int32_t GetPageHeight() const;

  // Begins a page; ioErr when the device cannot take another.
  [[nodiscard]] media::OSErr StartPage();
  // Copies `source` of the pixel map onto `destination`, stretched without smoothing.
  [[nodiscard]] media::OSErr DrawPixMap(const media::PixMap* pixMap, const media::Rect& source,
                                        const CP_Frame& destination);
  // Text in the device's font: its width, its height, and drawing it with its top at y.
  int32_t TextWidth(const std::string& text) const;
  int32_t TextHeight() const;
  void DrawText(int32_t x, int32_t y, const std::string& text);
  // Text that is read, not seen: laid over `box` (device pixels) without ink, so that a page
  // drawn as a picture still holds the words it shows for searching and copying.
  void DrawHiddenText(const CP_Frame& box, const std::string& text);
  [[nodiscard]] media::OSErr EndPage();
  // Ends the document; ioErr when it could not be completed.
  [[nodiscard]] media::OSErr End();

  struct Impl;

 private:
  explicit CP_PrintJob(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  int32_t pagesStarted_ = 0;
};
