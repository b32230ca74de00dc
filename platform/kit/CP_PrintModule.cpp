// Printing through Qt's print support: the module "printing" (see CP_PrintBackend.h).
#include <QtGui/QFontMetrics>
#include <QtGui/QPageLayout>
#include <QtGui/QPainter>
#include <QtPrintSupport/QPageSetupDialog>
#include <QtPrintSupport/QPrintDialog>
#include <QtPrintSupport/QPrintEngine>
#include <QtPrintSupport/QPrinter>
#include <QtPrintSupport/QPrinterInfo>
#include <QtWidgets/QWidget>
#include <algorithm>

#include "kit/CP_PrintBackend.h"

namespace {

// The key under which Qt's CUPS print engine keeps a printer's CUPS job options (a list of
// names and values); other engines answer nothing for it.
const auto kCupsOptionsKey = static_cast<QPrintEngine::PrintEnginePropertyKey>(0xfe00);

QStringList ToQt(const std::vector<std::string>& list) {
  QStringList out;
  out.reserve(static_cast<qsizetype>(list.size()));
  for (const std::string& s : list) out << QString::fromStdString(s);
  return out;
}

// Gives the Qt unit to ask in and how many of the caller's steps make one of it: 1000 to an inch,
// or 100 to a millimetre for every other unit value.
QPageLayout::Unit ToQtUnit(int16_t unit, double* scale) {
  if (unit == kCP_MarginUnitThousandthsOfInch) {
    *scale = 1000.0;
    return QPageLayout::Inch;
  }
  *scale = 100.0;
  return QPageLayout::Millimeter;
}

// What a job needs of the chosen printer, so that a job never changes the kept settings.
void CopyPrinter(const QPrinter& from, const std::vector<std::string>& cupsOptions, QPrinter& to) {
  // The format or printer is settled first, since it decides the print engine that receives the
  // settings below. A PDF target is known by its file, a real one by its name.
  if (from.outputFormat() == QPrinter::PdfFormat) {
    to.setOutputFormat(QPrinter::PdfFormat);
    to.setOutputFileName(from.outputFileName());
  } else {
    to.setPrinterName(from.printerName());
  }
  to.setResolution(from.resolution());
  // The layout carries paper size, orientation and margins together.
  to.setPageLayout(from.pageLayout());
  to.setCopyCount(from.copyCount());
  to.setCollateCopies(from.collateCopies());
  to.setColorMode(from.colorMode());
  to.setDuplex(from.duplex());
  // With no options given, the engine keeps its own.
  if (QPrintEngine* engine = to.printEngine(); engine && !cupsOptions.empty())
    engine->setProperty(kCupsOptionsKey, ToQt(cupsOptions));
}

struct QtPrinterSettings final : CP_PrinterSettings::Impl {
  QPrinter printer{QPrinter::HighResolution};

  std::string GetPrinterName() const override {
    if (printer.outputFormat() == QPrinter::PdfFormat) return {};
    return printer.printerName().toStdString();
  }
  void SetOutputFile(const std::string& path) override {
    // Qt also switches to PDF output when the name ends in .pdf, after which GetPrinterName
    // answers an empty string.
    printer.setOutputFileName(QString::fromStdString(path));
  }
  std::string GetOutputFile() const override { return printer.outputFileName().toStdString(); }
  bool IsUsable() const override { return printer.isValid(); }
  bool IsLandscape() const override {
    return printer.pageLayout().orientation() == QPageLayout::Landscape;
  }
  void SetLandscape(bool landscape) override {
    printer.setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
  }
  void SetPaperSize(double widthPoints, double heightPoints) override {
    // ExactMatch keeps an unusual size as a custom one instead of snapping it to a standard size
    // nearby.
    printer.setPageSize(QPageSize(QSizeF(widthPoints, heightPoints), QPageSize::Point, QString(),
                                  QPageSize::ExactMatch));
  }
  int32_t GetResolution() const override { return printer.resolution(); }
  void SetResolution(int32_t dotsPerInch) override { printer.setResolution(dotsPerInch); }
  CP_PageMargins GetMargins(int16_t unit) const override {
    double scale = 1;
    const QMarginsF m = printer.pageLayout().margins(ToQtUnit(unit, &scale));
    // Adding 0.5 before the cut rounds to the nearest step: 12.7 mm becomes 1270.5 and then 1270.
    // The order here is top, left, bottom, right, unlike QMarginsF, which takes left, top, right,
    // bottom.
    return CP_PageMargins{static_cast<int32_t>(m.top() * scale + 0.5),
                          static_cast<int32_t>(m.left() * scale + 0.5),
                          static_cast<int32_t>(m.bottom() * scale + 0.5),
                          static_cast<int32_t>(m.right() * scale + 0.5)};
  }
  void SetMargins(const CP_PageMargins& margins, int16_t unit) override {
    double scale = 1;
    const QPageLayout::Unit qtUnit = ToQtUnit(unit, &scale);
    // Margins the printer cannot take leave the old ones.
    (void)printer.setPageMargins(QMarginsF(margins.left / scale, margins.top / scale,
                                           margins.right / scale, margins.bottom / scale),
                                 qtUnit);
  }
  std::vector<std::string> GetEngineCupsOptions() const override {
    std::vector<std::string> out;
    if (QPrintEngine* engine = printer.printEngine()) {
      // An engine that does not know the key answers an invalid variant, whose string list is
      // empty, so the loop adds nothing.
      for (const QString& s : engine->property(kCupsOptionsKey).toStringList())
        out.push_back(s.toStdString());
    }
    return out;
  }
  void SetEngineCupsOptions(const std::vector<std::string>& options) override {
    if (QPrintEngine* engine = printer.printEngine())
      engine->setProperty(kCupsOptionsKey, ToQt(options));
  }
};

// One document being printed, on a printer of its own. StartJob opens the painter, and it stays
// open until End or the destructor.
struct QtPrintJob final : CP_PrintJob::Impl {
  QPrinter printer{QPrinter::HighResolution};
  // Declared after the printer so that it is destroyed before it: the painter draws on that
  // printer.
  QPainter painter;

  ~QtPrintJob() override {
    // A job dropped without End still closes its document here.
    if (painter.isActive()) painter.end();
  }
  double GetDotsPerInchH() const override { return printer.logicalDpiX(); }
  double GetDotsPerInchV() const override { return printer.logicalDpiY(); }
  int32_t GetPageWidth() const override { return printer.width(); }
  int32_t GetPageHeight() const override { return printer.height(); }
  // The first page is already open once the painter has begun, so this is called between pages,
  // not before the first.
  bool NewPage() override { return printer.newPage(); }
  void DrawImage(const QRect& destination, const QImage& image) override {
    painter.drawImage(destination, image);
  }
  int32_t TextWidth(const std::string& text) const override {
    return painter.fontMetrics().horizontalAdvance(QString::fromStdString(text));
  }
  int32_t TextHeight() const override { return painter.fontMetrics().height(); }
  void DrawText(int32_t x, int32_t y, const std::string& text) override {
    // The caller gives the top of the line while Qt wants the baseline: a top of 100 with an
    // ascent of 20 draws at 120.
    painter.drawText(x, y + painter.fontMetrics().ascent(), QString::fromStdString(text));
  }
  // Lays invisible text exactly over a box, by choosing a rough font size and then stretching the
  // painter to fit. The saved state keeps the font, pen and scale of later DrawText calls
  // unchanged.
  void DrawHiddenText(const QRect& box, const std::string& text) override {
    const QString t = QString::fromStdString(text);
    painter.save();
    QFont font = painter.font();
    // Only a starting size, as the scaling below does the exact fit; at least 1, because a box one
    // pixel high would give 0, which Qt does not accept.
    font.setPixelSize(std::max(1, box.height() * 3 / 4));
    // Letters as they are typed, never joined into ligatures, so that a search finds them.
    font.setStyleStrategy(QFont::PreferNoShaping);
    painter.setFont(font);
    // Measured for the print device, whose resolution differs from the screen's.
    const QFontMetricsF metrics(font, painter.device());
    const qreal advance = metrics.horizontalAdvance(t);
    painter.translate(box.left(), box.top());
    // A box 300 wide over an advance of 150 stretches the text to double width. Text without an
    // advance, such as an empty string, skips this, which avoids a division by zero.
    if (advance > 0) painter.scale(box.width() / advance, box.height() / metrics.height());
    // Zero alpha: the letters leave no visible mark on the page.
    painter.setPen(QColor(0, 0, 0, 0));
    painter.drawText(QPointF(0, metrics.ascent()), t);
    painter.restore();
  }
  // False as well when the painter was already ended, so a second call does not report success.
  bool End() override { return painter.isActive() && painter.end(); }
};

// The cast is unchecked: the settings must come from this backend's NewSettings.
QPrinter& PrinterOf(CP_PrinterSettings::Impl& settings) {
  return static_cast<QtPrinterSettings&>(settings).printer;
}

class QtPrintBackend final : public CP_PrintBackend {
 public:
  bool SystemHasPrinter() override { return !QPrinterInfo::availablePrinters().isEmpty(); }

  std::unique_ptr<CP_PrinterSettings::Impl> NewSettings() override {
    return std::make_unique<QtPrinterSettings>();
  }

  CP_PrintDialogResult RunPageSetupDialog(QWidget* parent,
                                          CP_PrinterSettings::Impl& settings) override {
    QPrinter& kept = PrinterOf(settings);
    if (kept.outputFormat() == QPrinter::NativeFormat) {
      // Here the dialog edits the kept printer itself, so no copying back is needed.
      QPageSetupDialog dialog(&kept, parent);
      return dialog.exec() == QDialog::Accepted ? CP_PrintDialogResult::kAccepted
                                                : CP_PrintDialogResult::kCancelled;
    }
    // The desktop's page setup needs a real printer; a PDF file takes the page of the default
    // printer's dialog, and without any printer there is no page setup.
    const QPrinterInfo defaultPrinter = QPrinterInfo::defaultPrinter();
    if (defaultPrinter.isNull()) return CP_PrintDialogResult::kNoPrinter;
    // A temporary printer stands in for the dialog, starting from the kept page. Only the page
    // layout returns, and only on acceptance, so the settings remain a PDF file.
    QPrinter native(defaultPrinter, QPrinter::HighResolution);
    native.setPageLayout(kept.pageLayout());
    QPageSetupDialog dialog(&native, parent);
    if (dialog.exec() != QDialog::Accepted) return CP_PrintDialogResult::kCancelled;
    kept.setPageLayout(native.pageLayout());
    return CP_PrintDialogResult::kAccepted;
  }

  CP_PrintDialogResult RunPrintDialog(QWidget* parent, CP_PrinterSettings::Impl& settings,
                                      int32_t firstPage, int32_t lastPage,
                                      CP_PrintChoice* choice) override {
    // The dialog works on the kept printer, so what the user accepts there, such as the printer or
    // the copies, is what StartJob copies later.
    QPrintDialog dialog(&PrinterOf(settings), parent);
    dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintPageRange |
                      QAbstractPrintDialog::PrintCurrentPage |
                      QAbstractPrintDialog::PrintShowPageSize |
                      QAbstractPrintDialog::PrintCollateCopies);
    dialog.setMinMax(firstPage, lastPage);
    dialog.setFromTo(firstPage, lastPage);
    dialog.setPrintRange(QAbstractPrintDialog::CurrentPage);
    // The caller's choice stays untouched on cancel.
    if (dialog.exec() != QDialog::Accepted) return CP_PrintDialogResult::kCancelled;
    switch (dialog.printRange()) {
      case QAbstractPrintDialog::Selection:
        choice->range = CP_PrintRange::kSelection;
        break;
      case QAbstractPrintDialog::CurrentPage:
        choice->range = CP_PrintRange::kCurrentPage;
        break;
      case QAbstractPrintDialog::PageRange:
        choice->range = CP_PrintRange::kPageRange;
        // The page numbers are written for this range alone; with the others the caller's old
        // values remain and mean nothing.
        choice->fromPage = dialog.fromPage();
        choice->toPage = dialog.toPage();
        break;
      default:
        choice->range = CP_PrintRange::kAllPages;
        break;
    }
    return CP_PrintDialogResult::kAccepted;
  }

  std::unique_ptr<CP_PrintJob::Impl> StartJob(const CP_PrinterSettings::Impl& settings,
                                              const std::vector<std::string>& cupsOptions,
                                              const std::string& name) override {
    // The job is made on the heap before the painter begins, because the painter keeps pointing at
    // the printer inside it.
    auto job = std::make_unique<QtPrintJob>();
    CopyPrinter(static_cast<const QtPrinterSettings&>(settings).printer, cupsOptions, job->printer);
    job->printer.setDocName(QString::fromStdString(name));
    // Beginning starts the document, so the printer's settings and the document's name have to be
    // in place by now. On failure the job is destroyed and the caller gets null.
    if (!job->painter.begin(&job->printer)) return nullptr;
    // Scaled images keep hard pixel edges instead of being blended.
    job->painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    // Pages go to the printer (or the file) exactly as composed.
    job->painter.setRenderHint(QPainter::LosslessImageRendering, true);
    job->painter.setPen(Qt::black);
    return job;
  }
};

}  // namespace

// C linkage keeps the name unmangled and default visibility exports it, so it can be found by name
// in the loaded module. Renaming it breaks that lookup.
extern "C" [[gnu::visibility("default")]] CP_PrintBackend* ostrel_print_backend() {
  // Built on the first call and shared by later ones. The module keeps ownership, and the
  // interface's protected destructor stops callers from deleting it.
  static QtPrintBackend backend;
  return &backend;
}
