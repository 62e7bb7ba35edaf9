/*
 * Turns printing calls into back end calls and tracks the running job in a few public flags. A
 * graphic job runs BeginDoc, BeforeDraw for each drawing, NewPage, EndDoc; a raw one runs
 * BeginWrite, Write, EndWrite. Pages open lazily, at the first drawing or write, and PageOpen
 * tells whether one still has to be ended. Back end failures in these steps are raised as
 * EPrinter.
 */
#include "print/printer.h"

#include <algorithm>

namespace print {

namespace {

// Answers every call as failed: no spooler has been set up.
class tNoBackEnd final : public tPrinterBackEnd {
 public:
  // Listing succeeds with no queues, so Printers() raises kMsgNoPrinters and not the
  // initialization error.
  bool ListQueues(std::vector<std::string>* queues, std::string* default_queue) override {
    queues->clear();
    default_queue->clear();
    return true;
  }
  bool StartJob(const std::string&, const std::string&, bool) override { return false; }
  bool StartPage(uint8_t) override { return false; }
  bool EndPage() override { return false; }
  bool WriteRaw(std::string_view) override { return false; }
  bool EndJob() override { return false; }
  bool CancelJob() override { return false; }
};

// A reference to the pointer itself, so that tScopedPrinterBackEnd can swap it.
tPrinterBackEnd*& CurrentBackEnd() {
  static tNoBackEnd none;
  static tPrinterBackEnd* current = &none;
  return current;
}

[[noreturn]] void Fail(const std::string& message) { core::Raise(EPrinter(message)); }

}  // namespace

tPrinterBackEnd& PrinterBackEnd() { return *CurrentBackEnd(); }

// The back end is borrowed, not owned. Nested installers must go in reverse order, as each puts
// back the pointer it found.
tScopedPrinterBackEnd::tScopedPrinterBackEnd(tPrinterBackEnd* back_end)
    : previous_(CurrentBackEnd()) {
  CurrentBackEnd() = back_end;
}

tScopedPrinterBackEnd::~tScopedPrinterBackEnd() { CurrentBackEnd() = previous_; }

// The back end is bound once, here: installing another later does not affect this printer, and the
// one bound must outlive it.
TPrinter::TPrinter(tPrinterBackEnd* back_end)
    : back_end_(back_end != nullptr ? *back_end : PrinterBackEnd()) {}

TPrinter::~TPrinter() {
  // A job left running is ended, not cancelled, by the call that matches its kind.
  if (!Printing) return;
  try {
    if (GraphicDoc) {
      EndDoc();
    } else {
      EndWrite();
    }
  } catch (const std::exception&) {
    // A destructor never raises; the job's failure was the caller's to see while it ran.
  }
}

void TPrinter::NeedPrinting() const {
  if (!Printing) Fail(kMsgNotPrinting);
}

void TPrinter::NeedNotPrinting() const {
  if (Printing) Fail(kMsgPrinting);
}

const std::vector<std::string>& TPrinter::Printers() {
  // A failed listing leaves listed_ false, so the next call asks again. An empty list counts as
  // listed and raises on each call until Refresh.
  if (!listed_) {
    if (!back_end_.ListQueues(&printers_, &default_queue_)) Fail(kMsgPrinterInit);
    listed_ = true;
  }
  if (printers_.empty()) Fail(kMsgNoPrinters);
  return printers_;
}

void TPrinter::Refresh() {
  listed_ = false;
  printers_.clear();
}

void TPrinter::SetToDefaultPrinter() {
  const std::vector<std::string>& printers = Printers();
  for (size_t i = 0; i < printers.size(); ++i) {
    // An empty default name means none is set and must match no queue. On failure index_ stays as
    // it was.
    if (!default_queue_.empty() && printers[i] == default_queue_) {
      index_ = static_cast<int32_t>(i);
      return;
    }
  }
  Fail(kMsgNoDefaultPrinter);
}

int32_t TPrinter::GetPrinterIndex() {
  if (index_ == -1) SetToDefaultPrinter();
  return index_;
}

void TPrinter::SetPrinterIndex(int32_t index) {
  NeedNotPrinting();
  if (index == -1) {
    // The default is looked up again on first use.
    index_ = -1;
    // Called for its check alone: with no printers the error comes now and not at the first use.
    Printers();
    return;
  }
  if (index < 0 || static_cast<size_t>(index) >= Printers().size()) Fail(kMsgBadPrinterIndex);
  index_ = index;
}

void TPrinter::SetPrinter(std::string_view device, std::string_view driver,
                          const std::string* settings, std::string_view port) {
  NeedNotPrinting();
  const std::vector<std::string>& printers = Printers();
  const auto found = std::find(printers.begin(), printers.end(), device);
  if (found == printers.end()) Fail(kMsgPrinterInit);
  index_ = static_cast<int32_t>(found - printers.begin());
  driver_ = std::string(driver);
  port_ = std::string(port);
  settings_ = settings != nullptr ? *settings : std::string();
}

void TPrinter::GetPrinter(std::string* device, std::string* driver, std::string* port,
                          std::string* settings) {
  *device = Queue();
  *driver = driver_;
  *port = port_;
  *settings = settings_;
}

const std::string& TPrinter::Queue() { return Printers()[static_cast<size_t>(GetPrinterIndex())]; }

void TPrinter::SetOrientation(uint8_t orientation) {
  // Any value but kPortrait becomes kLandscape, so 7 is stored as 1.
  orientation = orientation == kPortrait ? kPortrait : kLandscape;
  if (Printing && orientation != orientation_ && PageOpen) {
    // An open page keeps the orientation it started with, so it is ended here, and the next
    // drawing or write opens one in the new orientation.
    orientation_ = orientation;
    EndPage(GraphicDoc ? kMsgPageEnd : kMsgRawPageEnd);
    return;
  }
  orientation_ = orientation;
}

void TPrinter::ClearFlags() {
  Printing = false;
  Aborted = false;
  PageNumber = 0;
  PageOpen = false;
}

void TPrinter::StartPage(const char* failure) {
  if (!back_end_.StartPage(orientation_)) Fail(failure);
  // Set only once the back end agreed, so a failed start is neither ended later nor counted. The
  // first page gets number 1.
  PageOpen = true;
  ++PageNumber;
}

void TPrinter::EndPage(const char* failure) {
  // Cleared before the call: a page whose end failed is not ended a second time when the job
  // closes.
  PageOpen = false;
  if (!back_end_.EndPage()) Fail(failure);
}

void TPrinter::BeginDoc() {
  NeedNotPrinting();
  // Looked up before any state changes, so a missing printer leaves the object untouched. Printing
  // is set only after StartJob succeeds; otherwise the destructor would end a job that never
  // began.
  const std::string& queue = Queue();
  Aborted = false;
  PageNumber = 0;
  back_end_.SetJobOptions(settings_);
  if (!back_end_.StartJob(queue, Title, false)) Fail(kMsgDocStart);
  Printing = true;
  GraphicDoc = true;
  PageOpen = false;
}

void TPrinter::BeforeDraw() {
  NeedPrinting();
  if (GraphicDoc && !PageOpen) StartPage(kMsgPageStart);
}

// Only closes the page. Calling it twice in a row, or just before EndDoc, therefore adds no blank
// page.
void TPrinter::NewPage() {
  NeedPrinting();
  if (PageOpen) EndPage(kMsgPageEnd);
}

void TPrinter::EndDoc() {
  NeedPrinting();
  // Copied before ClearFlags wipes them. Clearing comes ahead of the back end calls so that a
  // failure there still leaves the printer free for another job.
  const bool aborted = Aborted;
  const bool page_open = PageOpen;
  ClearFlags();
  if (aborted) return;
  if (page_open && !back_end_.EndPage()) Fail(kMsgPageEnd);
  if (!back_end_.EndJob()) Fail(kMsgDocEnd);
}

void TPrinter::Abort() {
  NeedPrinting();
  // If the spooler refuses, the document is still running and can be ended or aborted again.
  // Otherwise Aborted makes EndDoc clear the state without ending a job that is already cancelled.
  if (!back_end_.CancelJob()) Fail(kMsgDocCancel);
  Aborted = true;
  EndDoc();
}

void TPrinter::BeginWrite() {
  NeedNotPrinting();
  const std::string& queue = Queue();
  back_end_.SetJobOptions(settings_);
  if (!back_end_.StartJob(queue, Title, true)) Fail(core::Format(kMsgRawStart, Title.c_str()));
  Printing = true;
  GraphicDoc = false;
  // Lets Write work again after an earlier AbortWrite.
  Aborted = false;
  PageNumber = 0;
  PageOpen = false;
}

bool TPrinter::Write(std::string_view bytes) {
  // Must come before NeedPrinting: AbortWrite has cleared Printing, and the check would raise
  // where a quiet false is due.
  if (Aborted) return false;
  NeedPrinting();
  if (!PageOpen) StartPage(kMsgRawPageStart);
  if (!back_end_.WriteRaw(bytes)) Fail(core::Format(kMsgRawWrite, Title.c_str()));
  return true;
}

void TPrinter::EndWrite() {
  NeedPrinting();
  const bool page_open = PageOpen;
  ClearFlags();
  // A job with nothing written has no page open and goes straight to EndJob.
  if (page_open && !back_end_.EndPage()) Fail(kMsgRawPageEnd);
  if (!back_end_.EndJob()) Fail(core::Format(kMsgRawWrite, Title.c_str()));
}

void TPrinter::AbortWrite() {
  NeedPrinting();
  if (!back_end_.CancelJob()) Fail(core::Format(kMsgRawCancel, Title.c_str()));
  // Has to precede the line that sets Aborted, since it resets that flag too.
  ClearFlags();
  // Later writes of this job answer false without reaching the spooler.
  Aborted = true;
}

}  // namespace print
