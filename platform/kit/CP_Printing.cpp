#include "kit/CP_Printing.h"

// The program's side of printing: the print system itself is the module "printing"
// (CP_PrintBackend.h), opened when printer settings or a dialog are first wanted. Without the
// module nothing can print: the settings are unusable and the dialogs say so.
#include <QtCore/QLocale>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include "kit/CP_PrintBackend.h"
#include "kit/CP_Window.h"
#include "media/Modules.h"
#include "media/PixMap.h"
#include "media/QtBridge.h"

namespace {

CP_PageSetupDialogStandIn gPageSetupStandIn;
CP_PrintDialogStandIn gPrintStandIn;

CP_PrintBackend* Backend() {
  static CP_PrintBackend* const backend = [] {
    const auto entry = reinterpret_cast<CP_PrintBackendEntry>(
        media::ModuleSymbol("printing", "ostrel_print_backend"));
    return entry != nullptr ? entry() : nullptr;
  }();
  return backend;
}

// The range CUPS takes for its "scaling" option.
constexpr int32_t kMaxCupsScaling = 800;

QWidget* DialogParent(CP_Window* owner) {
  if (owner == nullptr || owner->GetWidget() == nullptr) return nullptr;
  return owner->GetWidget()->window();
}

}  // namespace

// --- Settings.

CP_PrinterSettings::CP_PrinterSettings() {
  if (CP_PrintBackend* backend = Backend()) impl_ = backend->NewSettings();
}
CP_PrinterSettings::~CP_PrinterSettings() = default;

bool CP_PrinterSettings::SystemHasPrinter() {
  CP_PrintBackend* backend = Backend();
  return backend != nullptr && backend->SystemHasPrinter();
}

std::string CP_PrinterSettings::GetPrinterName() const {
  return impl_ ? impl_->GetPrinterName() : std::string();
}

void CP_PrinterSettings::SetOutputFile(const std::string& path) {
  if (impl_) impl_->SetOutputFile(path);
}

std::string CP_PrinterSettings::GetOutputFile() const {
  return impl_ ? impl_->GetOutputFile() : std::string();
}

bool CP_PrinterSettings::IsUsable() const { return impl_ && impl_->IsUsable(); }

bool CP_PrinterSettings::IsLandscape() const { return impl_ && impl_->IsLandscape(); }

void CP_PrinterSettings::SetLandscape(bool landscape) {
  if (impl_) impl_->SetLandscape(landscape);
}

void CP_PrinterSettings::SetPaperSize(double widthPoints, double heightPoints) {
  if (impl_) impl_->SetPaperSize(widthPoints, heightPoints);
}

int32_t CP_PrinterSettings::GetResolution() const { return impl_ ? impl_->GetResolution() : 0; }

void CP_PrinterSettings::SetResolution(int32_t dotsPerInch) {
  if (impl_) impl_->SetResolution(dotsPerInch);
}

CP_PageMargins CP_PrinterSettings::GetMargins(int16_t unit) const {
  return impl_ ? impl_->GetMargins(unit) : CP_PageMargins{};
}

void CP_PrinterSettings::SetMargins(const CP_PageMargins& margins, int16_t unit) {
  if (impl_) impl_->SetMargins(margins, unit);
}

int32_t CP_PrinterSettings::GetScalePercent() const {
  if (scalePercent_ != 0) return scalePercent_;
  bool ok = false;
  const int32_t percent = QString::fromStdString(GetCupsOption("scaling")).toInt(&ok);
  return ok && percent >= 1 && percent <= kMaxCupsScaling ? percent : 0;
}

std::string CP_PrinterSettings::GetCupsOption(const std::string& name) const {
  for (size_t i = 0; i + 1 < cupsOptions_.size(); i += 2)
    if (cupsOptions_[i] == name) return cupsOptions_[i + 1];
  return {};
}

void CP_PrinterSettings::SetCupsOption(const std::string& name, const std::string& value) {
  size_t at = 0;
  while (at + 1 < cupsOptions_.size() && cupsOptions_[at] != name) at += 2;
  if (at + 1 < cupsOptions_.size()) {
    cupsOptions_[at + 1] = value;
  } else {
    cupsOptions_.push_back(name);
    cupsOptions_.push_back(value);
  }
  if (impl_) impl_->SetEngineCupsOptions(cupsOptions_);
}

void CP_PrinterSettings::TakeCupsOptionsFromPrinter() {
  cupsOptions_ = impl_ ? impl_->GetEngineCupsOptions() : std::vector<std::string>();
  if (cupsOptions_.size() % 2 != 0) cupsOptions_.pop_back();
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
  return Backend()->RunPageSetupDialog(DialogParent(owner), settings.GetImpl());
}

CP_PrintDialogResult CP_RunPrintDialog(CP_Window* owner, CP_PrinterSettings& settings,
                                       int32_t firstPage, int32_t lastPage,
                                       CP_PrintChoice* choice) {
  if (gPrintStandIn) return gPrintStandIn(settings, firstPage, lastPage, choice);
  if (!settings.IsUsable()) return CP_PrintDialogResult::kNoPrinter;
  if (QApplication::instance() == nullptr || choice == nullptr) {
    return CP_PrintDialogResult::kFailed;
  }
  const CP_PrintDialogResult result = Backend()->RunPrintDialog(
      DialogParent(owner), settings.GetImpl(), firstPage, lastPage, choice);
  if (result == CP_PrintDialogResult::kAccepted) settings.TakeCupsOptionsFromPrinter();
  return result;
}

// --- Jobs.

CP_PrintJob::CP_PrintJob(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CP_PrintJob::~CP_PrintJob() = default;

std::unique_ptr<CP_PrintJob> CP_PrintJob::Start(const CP_PrinterSettings& settings,
                                                const std::string& name) {
  if (!settings.IsUsable()) return nullptr;
  // The program scales the pages itself: CUPS must not scale them again.
  std::vector<std::string> options;
  const std::vector<std::string>& kept = settings.GetCupsOptions();
  for (size_t i = 0; i + 1 < kept.size(); i += 2) {
    if (kept[i] == "scaling") continue;
    options.push_back(kept[i]);
    options.push_back(kept[i + 1]);
  }
  std::unique_ptr<Impl> impl = Backend()->StartJob(settings.GetImpl(), options, name);
  if (!impl) return nullptr;
  return std::unique_ptr<CP_PrintJob>(new CP_PrintJob(std::move(impl)));
}

double CP_PrintJob::GetDotsPerInchH() const { return impl_->GetDotsPerInchH(); }
double CP_PrintJob::GetDotsPerInchV() const { return impl_->GetDotsPerInchV(); }
int32_t CP_PrintJob::GetPageWidth() const { return impl_->GetPageWidth(); }
int32_t CP_PrintJob::GetPageHeight() const { return impl_->GetPageHeight(); }

media::OSErr CP_PrintJob::StartPage() {
  // The document's first page begins with the document.
  if (pagesStarted_++ == 0) return media::noErr;
  return impl_->NewPage() ? media::noErr : media::ioErr;
}

media::OSErr CP_PrintJob::DrawPixMap(const media::PixMap* pixMap, const media::Rect& source,
                                     const CP_Frame& destination) {
  if (pixMap == nullptr || destination.width <= 0 || destination.height <= 0) {
    return media::paramErr;
  }
  const QImage image = media::PixMapToQImage(pixMap, &source);
  if (image.isNull()) return media::paramErr;
  impl_->DrawImage(QRect(destination.left, destination.top, destination.width, destination.height),
                   image);
  return media::noErr;
}

int32_t CP_PrintJob::TextWidth(const std::string& text) const { return impl_->TextWidth(text); }

int32_t CP_PrintJob::TextHeight() const { return impl_->TextHeight(); }

void CP_PrintJob::DrawText(int32_t x, int32_t y, const std::string& text) {
  impl_->DrawText(x, y, text);
}

void CP_PrintJob::DrawHiddenText(const CP_Frame& box, const std::string& text) {
  if (box.width <= 0 || box.height <= 0 || text.empty()) return;
  impl_->DrawHiddenText(QRect(box.left, box.top, box.width, box.height), text);
}

media::OSErr CP_PrintJob::EndPage() { return media::noErr; }

media::OSErr CP_PrintJob::End() { return impl_->End() ? media::noErr : media::ioErr; }
