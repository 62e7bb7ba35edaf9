/*
 * Sends exported text to a printer, either as raw bytes through a code filter or as pages drawn
 * with a PDF back end. An export target drives one engine: preparation chooses the printer and
 * sets the title, the first non-empty text starts the job, and closing ends it. Cancelling aborts
 * the job and makes the target refuse further text. Targets and engines both steer by the
 * printer's Printing and Aborted flags, so the order of these calls matters.
 */
#include "print/printer_exports.h"

#include <exception>

#include "print/printer_codes.h"
#include "print/renderers.h"
#include "project/project.h"

namespace print {

VT_DEFINE_CLASS(tESCPPrinter, core::tSObject, 0)
VT_DEFINE_CLASS(tESCPPagePrinter, tESCPPrinter, 0)
VT_DEFINE_CLASS(tESCPRawPrinter, tESCPPrinter, 0)
VT_DEFINE_CLASS(tAPrinterExport, cellui::tExport, 0)
VT_DEFINE_CLASS(tPrinterExport, tAPrinterExport, 0)
VT_DEFINE_CLASS(tLazerPrinterExport, tAPrinterExport, 0)
VT_DEFINE_CLASS(tPreviewPrinterExport, tLazerPrinterExport, 0)

namespace {

constexpr size_t kTextField = 256;

tPrinterSelector& Selector() {
  static tPrinterSelector selector = &SelectPrinter;
  return selector;
}

// The configuration's text; empty when the field is missing.
std::string ConfigText(std::string_view field) {
  char value[kTextField + 8] = {};
  if (!project::TryGetDefaults(field, value)) return std::string();
  value[kTextField] = '\0';
  // Unlike a name, this text is not trimmed: spaces in a printer's initial string are sent as they
  // stand.
  return std::string(value);
}

int32_t ConfigInt(std::string_view field, int32_t absent) {
  int32_t value = absent;
  return project::TryGetDefaultInt(field, value) ? value : absent;
}

// A flag of the configuration; `absent` when it has none.
bool ConfigFlag(std::string_view field, bool absent) {
  uint8_t value[8] = {};
  if (!project::TryGetDefaults(field, value)) return absent;
  return value[0] != 0;
}

// A given back end wins. Otherwise the shared one serves if it is a PDF back end; if not, the
// result is null and BeginPrinting raises an error.
tPdfBackEnd* PdfBackEndOr(tPdfBackEnd* given) {
  return given != nullptr ? given : dynamic_cast<tPdfBackEnd*>(&PrinterBackEnd());
}

}  // namespace

// Returns the former selector so that a caller can put it back. An empty one restores
// SelectPrinter.
tPrinterSelector SetPrinterSelector(tPrinterSelector selector) {
  tPrinterSelector previous = Selector();
  Selector() = selector ? std::move(selector) : tPrinterSelector(&SelectPrinter);
  return previous;
}

// ---- Engines ------------------------------------------------------------------------------

tESCPPrinter::tESCPPrinter(TPrinter* given) {
  // A printer passed in stays the caller's and must outlive the engine; without one the engine
  // makes and owns its own.
  if (given == nullptr) owned_ = std::make_unique<TPrinter>();
  printer_ = given != nullptr ? given : owned_.get();
}

tESCPPrinter::~tESCPPrinter() = default;

tESCPPagePrinter::tESCPPagePrinter(TPrinter* given, tPdfBackEnd* back_end)
    : tESCPPrinter(given), back_end_(PdfBackEndOr(back_end)) {}

tESCPPagePrinter::~tESCPPagePrinter() = default;

void tESCPPagePrinter::BeginPrinting() {
  parser_.reset();
  // Tested before BeginDoc, so that no document is opened that could not be drawn.
  if (back_end_ == nullptr) core::Raise(EPrinter(kMsgPrinterInit));
  Printer().BeginDoc();
  parser_ = std::make_unique<TPrintParser>(std::make_unique<tPrinterCanvasRender>(Printer(), *back_end_));
}

bool tESCPPagePrinter::PrintStr(std::string_view text) {
  if (parser_ == nullptr) return false;
  // Print takes what it has used off the front of text. When it answers false, the rest continues
  // on a new page.
  while (!text.empty()) {
    if (!parser_->Print(text) && Printer().PageOpen) Printer().NewPage();
    if (Printer().Aborted) return false;
  }
  return true;
}

void tESCPPagePrinter::AbortPrinting() {
  if (Printer().Printing) Printer().Abort();
}

void tESCPPagePrinter::EndPrinting() {
  // The guard drops the parser after EndDoc, and also when EndDoc throws.
  struct tFree {
    std::unique_ptr<TPrintParser>& parser;
    ~tFree() { parser.reset(); }
  } free_parser{parser_};
  if (Printer().Printing) Printer().EndDoc();
}

tESCPRawPrinter::tESCPRawPrinter(TPrinter* given) : tESCPPrinter(given), filter_(NewRawFilter()) {}

tESCPRawPrinter::~tESCPRawPrinter() {
  tAbstractPrinterFilter* filter = filter_;
  filter_ = nullptr;
  if (filter != nullptr) core::DisposeObject(filter);
}

void tESCPRawPrinter::BeginPrinting() {
  // The code is looked up at each start, because the printer may have been chosen since the engine
  // was made. If the printer cannot be determined, the job still begins, with the code found for
  // an empty name.
  if (filter_ != nullptr) {
    std::string name;
    try {
      const int32_t index = Printer().GetPrinterIndex();
      const std::vector<std::string>& printers = Printer().Printers();
      if (index >= 0 && size_t(index) < printers.size()) name = printers[size_t(index)];
    } catch (const EPrinter&) {
    }
    filter_->SetPrinterCode(GetPrinterCode(name));
  }
  Printer().BeginWrite();
}

bool tESCPRawPrinter::WriteToPrn(std::string_view bytes) {
  if (bytes.empty()) return true;
  return Printer().Write(bytes);
}

bool tESCPRawPrinter::PrintStr(std::string_view text) {
  if (filter_ == nullptr) return WriteToPrn(text);
  // Convert shortens its input, hence the copy. It may stop at a page end, so the loop goes on
  // until nothing is left.
  std::string rest(text);
  while (!rest.empty()) {
    std::string out;
    bool page_end = false;
    if (!filter_->Convert(rest, &out, &page_end)) return false;
    if (!WriteToPrn(out)) return false;
    // The spooler counts a page at each form feed the filter reports.
    if (page_end && Printer().Printing) Printer().NewPage();
  }
  return true;
}

void tESCPRawPrinter::AbortPrinting() {
  if (!Printer().Printing) return;
  try {
    // The clearing text needs an open job, so it goes out before AbortWrite.
    PrintStr(kClearBuffer);
  } catch (const std::exception&) {
    // The job goes all the same.
  }
  Printer().AbortWrite();
}

void tESCPRawPrinter::EndPrinting() {
  if (Printer().Printing) Printer().EndWrite();
}

// ---- Targets ------------------------------------------------------------------------------

tAPrinterExport::tAPrinterExport(tESCPPrinter* engine) : engine_(engine) {
  // The handler is bound to this object, so the destructor has to remove it with the same
  // arguments.
  core::InstallEventHandler(this, cellui::kEvExportStep,
                            core::tEventHandler::Of<&tAPrinterExport::OnStep>(this));
}

tAPrinterExport::~tAPrinterExport() {
  core::RemoveEventHandler(this, cellui::kEvExportStep,
                           core::tEventHandler::Of<&tAPrinterExport::OnStep>(this));
}

void tAPrinterExport::OnStep(core::tEventCall& call) {
  // The other handlers run first, so a cancel they set in the step is seen below.
  core::PassEvent(call);
  auto* step = static_cast<cellui::tEvent_ExportStep*>(call.Data);
  if (step == nullptr || step->Cancelled == 0) return;
  // After an abort Printing is false, and without this flag the next text would start a new job.
  cancelled_ = true;
  engine_->AbortPrinting();
}

bool tAPrinterExport::DoPrepareForImport(core::tSObject* source, void* arg) {
  Completed = 0;
  cancelled_ = false;
  // The base preparation asks the prepare hook.
  if (!cellui::tExport::DoPrepareForImport(source, arg)) return false;
  // The user chooses before anything is set up; a refusal here leaves Completed at 0.
  if (!Selector()(engine_->Printer())) return false;
  if (!InitPrinting()) return false;
  std::string title;
  core::GetImportName(source, title);
  engine_->Printer().Title = title;
  StartTime = core::CurrentTime();
  Completed = 1;
  return true;
}

bool tAPrinterExport::ImportChar(std::string_view text) {
  if (text.empty()) return true;
  // A printing the user cancelled takes nothing more, and never starts again.
  if (cancelled_ || engine_->Printer().Aborted) {
    Completed = 0;
    return false;
  }
  // The job starts with the first text, so an export without text opens none. InitPrinting already
  // ran during preparation, but only now, with the job open, can it send the initial string.
  if (!engine_->Printer().Printing) {
    engine_->BeginPrinting();
    if (!InitPrinting()) return false;
  }
  const bool done = engine_->PrintStr(text);
  if (!done) Completed = 0;
  return done;
}

void tAPrinterExport::CloseImport(intptr_t a, intptr_t b) {
  // Hides the progress on every way out, the rethrow included. The destructor swallows errors
  // because one leaving it during another exception would end the program.
  struct tHide {
    tAPrinterExport* target;
    ~tHide() {
      try {
        target->SetVisible(false);
      } catch (...) {
        // The progress goes whatever it answers.
      }
    }
  } hide{this};
  // The job ends before the close hook, so that the log keeps whether the spooler took it:
  // a graphic job is sent only now, and a refusal is the user's to see.
  std::exception_ptr refused;
  try {
    engine_->EndPrinting();
  } catch (...) {
    // Cleared before the close hook runs, so that the hook can see the failure.
    Completed = 0;
    refused = std::current_exception();
  }
  const cellui::tExportHooks& hooks = cellui::ExportHooks();
  if (hooks.close != nullptr) hooks.close(this, a, b);
  StartTime = 0;
  Completed = 0;
  if (refused) std::rethrow_exception(refused);
}

std::string tAPrinterExport::GetInName() {
  std::string name;
  try {
    const std::vector<std::string>& printers = engine_->Printer().Printers();
    int32_t index = -1;
    try {
      index = engine_->Printer().GetPrinterIndex();
    } catch (const EPrinter&) {
    }
    // Without a usable current printer the first one is named; with no printers the text ends
    // after the preposition phrase.
    if (index < 0 || size_t(index) >= printers.size()) index = 0;
    if (!printers.empty()) name = printers[size_t(index)];
  } catch (const EPrinter&) {
  }
  return "на принтер " + name;
}

bool tAPrinterExport::InitPrinting() {
  // Before the job there is nothing to send, and that counts as success.
  if (!engine_->Printer().Printing) return true;
  const std::string init = ConfigText(kFieldInitPrinter);
  return init.empty() || engine_->PrintStr(init);
}

tPrinterExport::tPrinterExport(TPrinter* given) : tAPrinterExport(new tESCPRawPrinter(given)) {
  ExportType = kExportTypePrinter;
}

tLazerPrinterExport::tLazerPrinterExport(TPrinter* given, tPdfBackEnd* back_end)
    : tAPrinterExport(new tESCPPagePrinter(given, back_end)) {
  ExportType = kExportTypeGraphic;
}

bool tLazerPrinterExport::InitPrinting() {
  if (!tAPrinterExport::InitPrinting()) return false;
  TPrinter& printer = Engine().Printer();
  // During a job the alignment follows the initial string: a field of 2 sends "#ALI2#", a missing
  // one "#ALI1#". Before the job the orientation is set instead, so that it is in place when the
  // document begins.
  if (printer.Printing)
    return Engine().PrintStr(core::Format("#ALI%d#", ConfigInt(kFieldAlign, 1)));
  // A configuration without the field prints portrait, as it would without a configuration.
  printer.SetOrientation(ConfigFlag(kFieldPortrait, true) ? kPortrait : kLandscape);
  return true;
}

namespace {

// The creators stay registered for the process; the kinds come only while the unit runs.
bool g_printer_kinds = false;

void PrinterKinds(cellui::tAbsExpMaster* master) {
  // A creator that is still registered adds nothing once DonePrinterExports has cleared the flag.
  if (!g_printer_kinds) return;
  master->Insert(new tPrinterExport);
  if (ConfigFlag(kFieldGraphicKind, true)) master->Insert(new tLazerPrinterExport);
}

}  // namespace

void InitPrinterExports() {
  // The export unit forgets its creators when it ends; each start registers again.
  g_printer_kinds = true;
  cellui::RegisterExportCreator(&PrinterKinds);
}

void DonePrinterExports() { g_printer_kinds = false; }

}  // namespace print
