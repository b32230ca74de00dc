#include "kit/CP_Printing.h"

#include <QtCore/QLocale>
#include <QtGui/QFontMetrics>
#include <QtGui/QPageLayout>
#include <QtGui/QPainter>
#include <QtPrintSupport/QPageSetupDialog>
#include <QtPrintSupport/QPrintDialog>
#include <QtPrintSupport/QPrintEngine>
#include <QtPrintSupport/QPrinter>
#include <QtPrintSupport/QPrinterInfo>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "kit/CP_Window.h"
#include "media/PixMap.h"
#include "media/QtBridge.h"

struct CP_PrinterSettings::Impl {
  QPrinter printer{QPrinter::HighResolution};
  // CUPS job options: name, value, name, value ...
  QStringList cupsOptions;
};

struct CP_PrintJob::Impl {
  QPrinter printer{QPrinter::HighResolution};
  QPainter painter;
  int32_t pagesStarted = 0;
};

namespace {

CP_PageSetupDialogStandIn gPageSetupStandIn;
CP_PrintDialogStandIn gPrintStandIn;

// The key under which Qt's CUPS print engine keeps a printer's CUPS job options (a list of
// names and values); other engines answer nothing for it.
const auto kCupsOptionsKey = static_cast<QPrintEngine::PrintEnginePropertyKey>(0xfe00);
// The range CUPS takes for its "scaling" option.
constexpr int32_t kMaxCupsScaling = 800;

QPageLayout::Unit ToQtUnit(int16_t unit, double* scale) {
  if (unit == kCP_MarginUnitThousandthsOfInch) {
    *scale = 1000.0;
    return QPageLayout::Inch;
  }
  *scale = 100.0;
  return QPageLayout::Millimeter;
}

QWidget* DialogParent(CP_Window* owner) {
  if (owner == nullptr || owner->GetWidget() == nullptr) return nullptr;
  return owner->GetWidget()->window();
}

// What a job needs of the chosen printer, so that a job never changes the kept settings.
void CopyPrinter(const QPrinter& from, const QStringList& cupsOptions, QPrinter& to) {
  if (from.outputFormat() == QPrinter::PdfFormat) {
    to.setOutputFormat(QPrinter::PdfFormat);
    to.setOutputFileName(from.outputFileName());
  } else {
    to.setPrinterName(from.printerName());
  }
  to.setResolution(from.resolution());
  to.setPageLayout(from.pageLayout());
  to.setCopyCount(from.copyCount());
  to.setCollateCopies(from.collateCopies());
  to.setColorMode(from.colorMode());
  to.setDuplex(from.duplex());
  // The program scales the pages itself: CUPS must not scale them again.
  QStringList options;
  for (qsizetype i = 0; i + 1 < cupsOptions.size(); i += 2)
    if (cupsOptions[i] != QLatin1String("scaling")) options << cupsOptions[i] << cupsOptions[i + 1];
  if (QPrintEngine* engine = to.printEngine(); engine && !options.isEmpty())
    engine->setProperty(kCupsOptionsKey, options);
}

}  // namespace

// --- Settings.

CP_PrinterSettings::CP_PrinterSettings() : impl_(std::make_unique<Impl>()) {}
CP_PrinterSettings::~CP_PrinterSettings() = default;

bool CP_PrinterSettings::SystemHasPrinter() { return !QPrinterInfo::availablePrinters().isEmpty(); }

std::string CP_PrinterSettings::GetPrinterName() const {
  if (impl_->printer.outputFormat() == QPrinter::PdfFormat) return {};
  return impl_->printer.printerName().toStdString();
}

void CP_PrinterSettings::SetOutputFile(const std::string& path) {
  impl_->printer.setOutputFileName(QString::fromStdString(path));
}

std::string CP_PrinterSettings::GetOutputFile() const {
  return impl_->printer.outputFileName().toStdString();
}

bool CP_PrinterSettings::IsUsable() const { return impl_->printer.isValid(); }

bool CP_PrinterSettings::IsLandscape() const {
  return impl_->printer.pageLayout().orientation() == QPageLayout::Landscape;
}

void CP_PrinterSettings::SetLandscape(bool landscape) {
  impl_->printer.setPageOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
}

void CP_PrinterSettings::SetPaperSize(double widthPoints, double heightPoints) {
  impl_->printer.setPageSize(QPageSize(QSizeF(widthPoints, heightPoints), QPageSize::Point,
                                       QString(), QPageSize::ExactMatch));
}

int32_t CP_PrinterSettings::GetResolution() const { return impl_->printer.resolution(); }

void CP_PrinterSettings::SetResolution(int32_t dotsPerInch) {
  impl_->printer.setResolution(dotsPerInch);
}

CP_PageMargins CP_PrinterSettings::GetMargins(int16_t unit) const {
  double scale = 1;
  const QMarginsF m = impl_->printer.pageLayout().margins(ToQtUnit(unit, &scale));
  return CP_PageMargins{static_cast<int32_t>(m.top() * scale + 0.5),
                        static_cast<int32_t>(m.left() * scale + 0.5),
                        static_cast<int32_t>(m.bottom() * scale + 0.5),
                        static_cast<int32_t>(m.right() * scale + 0.5)};
}

void CP_PrinterSettings::SetMargins(const CP_PageMargins& margins, int16_t unit) {
  double scale = 1;
  const QPageLayout::Unit qtUnit = ToQtUnit(unit, &scale);
  // Margins the printer cannot take leave the old ones.
  (void)impl_->printer.setPageMargins(QMarginsF(margins.left / scale, margins.top / scale,
                                                margins.right / scale, margins.bottom / scale),
                                      qtUnit);
}

int32_t CP_PrinterSettings::GetScalePercent() const {
  if (scalePercent_ != 0) return scalePercent_;
  bool ok = false;
  const int32_t percent = QString::fromStdString(GetCupsOption("scaling")).toInt(&ok);
  return ok && percent >= 1 && percent <= kMaxCupsScaling ? percent : 0;
}

std::string CP_PrinterSettings::GetCupsOption(const std::string& name) const {
  const QStringList& options = impl_->cupsOptions;
  const QString key = QString::fromStdString(name);
  for (qsizetype i = 0; i + 1 < options.size(); i += 2)
    if (options[i] == key) return options[i + 1].toStdString();
  return {};
}

void CP_PrinterSettings::SetCupsOption(const std::string& name, const std::string& value) {
  QStringList& options = impl_->cupsOptions;
  const QString key = QString::fromStdString(name);
  qsizetype at = 0;
  while (at + 1 < options.size() && options[at] != key) at += 2;
  if (at + 1 < options.size()) {
    options[at + 1] = QString::fromStdString(value);
  } else {
    options << key << QString::fromStdString(value);
  }
  if (QPrintEngine* engine = impl_->printer.printEngine())
    engine->setProperty(kCupsOptionsKey, options);
}

void CP_PrinterSettings::TakeCupsOptionsFromPrinter() {
  QPrintEngine* engine = impl_->printer.printEngine();
  impl_->cupsOptions = engine ? engine->property(kCupsOptionsKey).toStringList() : QStringList();
  if (impl_->cupsOptions.size() % 2 != 0) impl_->cupsOptions.removeLast();
}

int16_t CP_PrinterSettings::LocalMarginUnit() {
  return QLocale().measurementSystem() == QLocale::MetricSystem
             ? kCP_MarginUnitHundredthsOfMillimetre
             : kCP_MarginUnitThousandthsOfInch;
}

// --- Dialogs.

void CP_SetPageSetupDialogStandIn(CP_PageSetupDialogStandIn standIn) {
  gPageSetupStandIn = std::move(standIn);
}

void CP_SetPrintDialogStandIn(CP_PrintDialogStandIn standIn) { gPrintStandIn = std::move(standIn); }

CP_PrintDialogResult CP_RunPageSetupDialog(CP_Window* owner, CP_PrinterSettings& settings) {
  if (gPageSetupStandIn) return gPageSetupStandIn(settings);
  if (!settings.IsUsable()) return CP_PrintDialogResult::kNoPrinter;
  if (QApplication::instance() == nullptr) return CP_PrintDialogResult::kFailed;
  QPrinter& kept = settings.GetImpl().printer;
  if (kept.outputFormat() == QPrinter::NativeFormat) {
    QPageSetupDialog dialog(&kept, DialogParent(owner));
    return dialog.exec() == QDialog::Accepted ? CP_PrintDialogResult::kAccepted
                                              : CP_PrintDialogResult::kCancelled;
  }
  // The desktop's page setup needs a real printer; a PDF file takes the page of the default
  // printer's dialog, and without any printer there is no page setup.
  const QPrinterInfo defaultPrinter = QPrinterInfo::defaultPrinter();
  if (defaultPrinter.isNull()) return CP_PrintDialogResult::kNoPrinter;
  QPrinter native(defaultPrinter, QPrinter::HighResolution);
  native.setPageLayout(kept.pageLayout());
  QPageSetupDialog dialog(&native, DialogParent(owner));
  if (dialog.exec() != QDialog::Accepted) return CP_PrintDialogResult::kCancelled;
  kept.setPageLayout(native.pageLayout());
  return CP_PrintDialogResult::kAccepted;
}

CP_PrintDialogResult CP_RunPrintDialog(CP_Window* owner, CP_PrinterSettings& settings,
                                       int32_t firstPage, int32_t lastPage,
                                       CP_PrintChoice* choice) {
  if (gPrintStandIn) return gPrintStandIn(settings, firstPage, lastPage, choice);
  if (!settings.IsUsable()) return CP_PrintDialogResult::kNoPrinter;
  if (QApplication::instance() == nullptr || choice == nullptr) {
    return CP_PrintDialogResult::kFailed;
  }
  QPrintDialog dialog(&settings.GetImpl().printer, DialogParent(owner));
  dialog.setOptions(QAbstractPrintDialog::PrintToFile | QAbstractPrintDialog::PrintPageRange |
                    QAbstractPrintDialog::PrintCurrentPage |
                    QAbstractPrintDialog::PrintShowPageSize |
                    QAbstractPrintDialog::PrintCollateCopies);
  dialog.setMinMax(firstPage, lastPage);
  dialog.setFromTo(firstPage, lastPage);
  dialog.setPrintRange(QAbstractPrintDialog::CurrentPage);
  if (dialog.exec() != QDialog::Accepted) return CP_PrintDialogResult::kCancelled;
  settings.TakeCupsOptionsFromPrinter();
  switch (dialog.printRange()) {
    case QAbstractPrintDialog::Selection:
      choice->range = CP_PrintRange::kSelection;
      break;
    case QAbstractPrintDialog::CurrentPage:
      choice->range = CP_PrintRange::kCurrentPage;
      break;
    case QAbstractPrintDialog::PageRange:
      choice->range = CP_PrintRange::kPageRange;
      choice->fromPage = dialog.fromPage();
      choice->toPage = dialog.toPage();
      break;
    default:
      choice->range = CP_PrintRange::kAllPages;
      break;
  }
  return CP_PrintDialogResult::kAccepted;
}

// --- Jobs.

CP_PrintJob::CP_PrintJob(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CP_PrintJob::~CP_PrintJob() {
  if (impl_->painter.isActive()) impl_->painter.end();
}

std::unique_ptr<CP_PrintJob> CP_PrintJob::Start(const CP_PrinterSettings& settings,
                                                const std::string& name) {
  if (!settings.IsUsable()) return nullptr;
  auto impl = std::make_unique<Impl>();
  CopyPrinter(settings.GetImpl().printer, settings.GetImpl().cupsOptions, impl->printer);
  impl->printer.setDocName(QString::fromStdString(name));
  if (!impl->painter.begin(&impl->printer)) return nullptr;
  impl->painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  // Pages go to the printer (or the file) exactly as composed.
  impl->painter.setRenderHint(QPainter::LosslessImageRendering, true);
  impl->painter.setPen(Qt::black);
  return std::unique_ptr<CP_PrintJob>(new CP_PrintJob(std::move(impl)));
}

double CP_PrintJob::GetDotsPerInchH() const { return impl_->printer.logicalDpiX(); }
double CP_PrintJob::GetDotsPerInchV() const { return impl_->printer.logicalDpiY(); }
int32_t CP_PrintJob::GetPageWidth() const { return impl_->printer.width(); }
int32_t CP_PrintJob::GetPageHeight() const { return impl_->printer.height(); }

media::OSErr CP_PrintJob::StartPage() {
  // The document's first page begins with the document.
  if (impl_->pagesStarted++ == 0) return media::noErr;
  return impl_->printer.newPage() ? media::noErr : media::ioErr;
}

media::OSErr CP_PrintJob::DrawPixMap(const media::PixMap* pixMap, const media::Rect& source,
                                     const CP_Frame& destination) {
  if (pixMap == nullptr || destination.width <= 0 || destination.height <= 0) {
    return media::paramErr;
  }
  const QImage image = media::PixMapToQImage(pixMap, &source);
  if (image.isNull()) return media::paramErr;
  impl_->painter.drawImage(
      QRect(destination.left, destination.top, destination.width, destination.height), image);
  return media::noErr;
}

int32_t CP_PrintJob::TextWidth(const std::string& text) const {
  return impl_->painter.fontMetrics().horizontalAdvance(QString::fromStdString(text));
}

int32_t CP_PrintJob::TextHeight() const { return impl_->painter.fontMetrics().height(); }

void CP_PrintJob::DrawText(int32_t x, int32_t y, const std::string& text) {
  impl_->painter.drawText(x, y + impl_->painter.fontMetrics().ascent(),
                          QString::fromStdString(text));
}

media::OSErr CP_PrintJob::EndPage() { return media::noErr; }

media::OSErr CP_PrintJob::End() {
  if (!impl_->painter.isActive()) return media::ioErr;
  return impl_->painter.end() ? media::noErr : media::ioErr;
}
