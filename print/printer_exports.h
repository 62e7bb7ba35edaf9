// The export targets that put markup on paper: "Принтер" (raw bytes through the printer's
// command filter), "Графическая печать" (pages laid out by the markup parser on the printer's
// canvas), and the engines behind them. Included by print/print.h.
#ifndef PRINT_PRINTER_EXPORTS_H_
#define PRINT_PRINTER_EXPORTS_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "cellui/cellui.h"
#include "core/core.h"
#include "print/cups_back_end.h"
#include "print/markup.h"
#include "print/printer.h"
#include "print/printer_filter.h"

namespace print {

inline constexpr const char* kKindPrinterName = "Принтер";
inline constexpr const char* kKindGraphicName = "Графическая печать";
enum : uint8_t { kExportTypePrinter = 1, kExportTypeGraphic = 7 };
// The configuration's print settings.
inline constexpr const char* kFieldInitPrinter = "ИницПринт";
inline constexpr const char* kFieldAlign = "ОриентCПП";
inline constexpr const char* kFieldPortrait = "ОриентСтр";
inline constexpr const char* kFieldGraphicKind = "ГрафПечать";
// What a cancelled raw print sends before the job goes, for the printer to clear its buffer.
inline constexpr std::string_view kClearBuffer = "#CLB#";

// The printer choice the printer targets ask for; SelectPrinter by default. Tools and tests
// choose without a dialog.
using tPrinterSelector = std::function<bool(TPrinter& printer)>;
tPrinterSelector SetPrinterSelector(tPrinterSelector selector);

// A printer engine: its own printer object unless one was given.
class tESCPPrinter : public core::tSObject {
  VT_CLASS(tESCPPrinter)
 public:
  explicit tESCPPrinter(TPrinter* given = nullptr);
  ~tESCPPrinter() override;
  virtual void BeginPrinting() = 0;
  virtual void AbortPrinting() = 0;
  virtual void EndPrinting() = 0;
  // False stops the printing.
  virtual bool PrintStr(std::string_view text) = 0;
  TPrinter& Printer() { return *printer_; }

 private:
  std::unique_ptr<TPrinter> owned_;
  TPrinter* printer_;
};

// Graphic: a parser over the printer's canvas, made anew for every document. The printer's
// back end draws the pages (a tPdfBackEnd).
class tESCPPagePrinter : public tESCPPrinter {
  VT_CLASS(tESCPPagePrinter)
 public:
  explicit tESCPPagePrinter(TPrinter* given = nullptr, tPdfBackEnd* back_end = nullptr);
  ~tESCPPagePrinter() override;
  void BeginPrinting() override;
  void AbortPrinting() override;
  void EndPrinting() override;
  // Full pages end the printer's page when one is open; the next drawing starts the next.
  bool PrintStr(std::string_view text) override;

 private:
  tPdfBackEnd* back_end_;
  std::unique_ptr<TPrintParser> parser_;
};

// Raw: the markup through the command filter of the printer's command set.
class tESCPRawPrinter : public tESCPPrinter {
  VT_CLASS(tESCPRawPrinter)
 public:
  explicit tESCPRawPrinter(TPrinter* given = nullptr);
  ~tESCPRawPrinter() override;
  void BeginPrinting() override;
  // Sends kClearBuffer first, then cancels the job.
  void AbortPrinting() override;
  void EndPrinting() override;
  bool PrintStr(std::string_view text) override;
  bool WriteToPrn(std::string_view bytes);
  tAbstractPrinterFilter* Filter() { return filter_; }

 private:
  tAbstractPrinterFilter* filter_ = nullptr;
};

class tAPrinterExport : public cellui::tExport {
  VT_CLASS(tAPrinterExport)
 public:
  explicit tAPrinterExport(tESCPPrinter* engine);
  ~tAPrinterExport() override;
  // The base preparation, the prepare hook, the printer chosen, InitPrinting.
  bool DoPrepareForImport(core::tSObject* source, void* arg) override;
  // The first piece starts the printing and sends the initialisation.
  bool ImportChar(std::string_view text) override;
  // The printing ends, then the close hook runs with the success flag cleared when the
  // spooler refused the end; the progress goes in every case, and the refusal is raised last.
  void CloseImport(intptr_t a, intptr_t b) override;
  std::string GetInName() override;
  // Sends "ИницПринт" while printing.
  virtual bool InitPrinting();
  tESCPPrinter& Engine() { return *engine_; }

 private:
  void OnStep(core::tEventCall& call);
  std::unique_ptr<tESCPPrinter> engine_;
  bool cancelled_ = false;
};

class tPrinterExport : public tAPrinterExport {
  VT_CLASS(tPrinterExport)
 public:
  explicit tPrinterExport(TPrinter* given = nullptr);
  std::string Name() override { return kKindPrinterName; }
};

class tLazerPrinterExport : public tAPrinterExport {
  VT_CLASS(tLazerPrinterExport)
 public:
  explicit tLazerPrinterExport(TPrinter* given = nullptr, tPdfBackEnd* back_end = nullptr);
  std::string Name() override { return kKindGraphicName; }
  // While printing, the alignment "#ALI%d#"; before, the paper's orientation.
  bool InitPrinting() override;
};

// Graphic printing on a printer object given from outside (the preview's).
class tPreviewPrinterExport : public tLazerPrinterExport {
  VT_CLASS(tPreviewPrinterExport)
 public:
  explicit tPreviewPrinterExport(TPrinter* printer, tPdfBackEnd* back_end = nullptr)
      : tLazerPrinterExport(printer, back_end) {}
};

// Registers the printer kinds: "Принтер", and "Графическая печать" unless "ГрафПечать" says
// no. DonePrinterExports stops offering them.
void InitPrinterExports();
void DonePrinterExports();

}  // namespace print

#endif  // PRINT_PRINTER_EXPORTS_H_
