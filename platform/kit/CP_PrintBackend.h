#pragma once
// The print system's side of CP_Printing: Qt's print support and the libraries it brings (CUPS,
// through its print plugin) serve only printing, so they are the module "printing", opened the
// first time printer settings or a print dialog are wanted (see media/Modules.h). The program
// reaches it through these interfaces, which the module's entry point hands out.

#include <QtCore/QRect>
#include <QtGui/QImage>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kit/CP_Printing.h"

class QWidget;

struct CP_PrinterSettings::Impl {
  virtual ~Impl() = default;
  virtual std::string GetPrinterName() const = 0;
  virtual void SetOutputFile(const std::string& path) = 0;
  virtual std::string GetOutputFile() const = 0;
  virtual bool IsUsable() const = 0;
  virtual bool IsLandscape() const = 0;
  virtual void SetLandscape(bool landscape) = 0;
  virtual void SetPaperSize(double widthPoints, double heightPoints) = 0;
  virtual int32_t GetResolution() const = 0;
  virtual void SetResolution(int32_t dotsPerInch) = 0;
  virtual CP_PageMargins GetMargins(int16_t unit) const = 0;
  virtual void SetMargins(const CP_PageMargins& margins, int16_t unit) = 0;
  // The CUPS job options (name, value, name, value ...) the printer's print engine holds, as
  // its print dialog left them; a printer without a CUPS engine holds none and takes none.
  virtual std::vector<std::string> GetEngineCupsOptions() const = 0;
  virtual void SetEngineCupsOptions(const std::vector<std::string>& options) = 0;
};

struct CP_PrintJob::Impl {
  virtual ~Impl() = default;
  virtual double GetDotsPerInchH() const = 0;
  virtual double GetDotsPerInchV() const = 0;
  virtual int32_t GetPageWidth() const = 0;
  virtual int32_t GetPageHeight() const = 0;
  virtual bool NewPage() = 0;
  virtual void DrawImage(const QRect& destination, const QImage& image) = 0;
  virtual int32_t TextWidth(const std::string& text) const = 0;
  virtual int32_t TextHeight() const = 0;
  virtual void DrawText(int32_t x, int32_t y, const std::string& text) = 0;
  virtual void DrawHiddenText(const QRect& /*box*/, const std::string& /*text*/) {}
  virtual bool End() = 0;
};

class CP_PrintBackend {
 public:
  virtual bool SystemHasPrinter() = 0;
  // The default printer's settings; a PDF file (no name yet) when the system has no printer.
  virtual std::unique_ptr<CP_PrinterSettings::Impl> NewSettings() = 0;
  virtual CP_PrintDialogResult RunPageSetupDialog(QWidget* parent,
                                                  CP_PrinterSettings::Impl& settings) = 0;
  virtual CP_PrintDialogResult RunPrintDialog(QWidget* parent, CP_PrinterSettings::Impl& settings,
                                              int32_t firstPage, int32_t lastPage,
                                              CP_PrintChoice* choice) = 0;
  // A job on a copy of the settings' printer, which also takes `cupsOptions` (name, value ...)
  // when it has a CUPS engine; null when the document cannot start.
  virtual std::unique_ptr<CP_PrintJob::Impl> StartJob(const CP_PrinterSettings::Impl& settings,
                                                      const std::vector<std::string>& cupsOptions,
                                                      const std::string& name) = 0;

 protected:
  ~CP_PrintBackend() = default;
};

// The module's entry point: its one backend, made on first call.
using CP_PrintBackendEntry = CP_PrintBackend* (*)();
