/*
 * Prints through CUPS functions looked up at run time, so each public function reports an error
 * when they cannot be bound. Two free functions read the destination list, one for queue names and
 * one for a queue's default options. A job goes Start, any number of Write calls, then Finish or
 * Cancel. Its state is the connection, which lives only during the upload, the job number, which
 * outlasts Finish so that the job can still be cancelled, and the open flag, which says whether
 * document data may be sent.
 */
#include "platform/print_spool.h"

#include <cups/cups.h>

#include "platform/last_error.h"
#include "platform/system_library.h"

namespace platform {

namespace {

// The spooler's library is loaded when a printer is first asked for: most runs never print.
#define VT_CUPS_FUNCTIONS(X)                                                                       \
  X(cupsGetDests2) X(cupsLastError) X(cupsFreeDests) X(cupsGetDest) X(httpClose) X(httpConnect2)   \
  X(cupsServer) X(ippPort) X(cupsEncryption) X(cupsParseOptions) X(cupsCreateJob) X(cupsFreeOptions) \
  X(cupsStartDocument) X(cupsWriteRequestData) X(cupsFinishDocument) X(cupsCancelJob2)

// One pointer per name in the list above, typed from the CUPS header. A function added to the list
// is declared here and bound in Cups() without further edits.
struct CupsApi {
#define VT_CUPS_MEMBER(f) decltype(&::f) f = nullptr;
  VT_CUPS_FUNCTIONS(VT_CUPS_MEMBER)
#undef VT_CUPS_MEMBER
};

// Null when the library or one of its functions is missing: the spooler cannot be reached.
const CupsApi* Cups() {
  // Runs once, on the first call, and its result is kept: a failed load is not tried again.
  // Callers get the table only when every entry is bound, so they test the table and not single
  // functions.
  static const CupsApi* const api = []() -> const CupsApi* {
    static CupsApi loaded;
    void* library = SystemLibrary(VT_CUPS_LIBRARY);
    if (library == nullptr) return nullptr;
#define VT_CUPS_BIND(f) \
  if (!BindLibraryFunction(library, #f, &loaded.f)) return nullptr;
    VT_CUPS_FUNCTIONS(VT_CUPS_BIND)
#undef VT_CUPS_BIND
    return &loaded;
  }();
  return api;
}

}  // namespace

uint32_t ListSpoolQueues(std::vector<std::string>* queues, std::string* default_queue) {
  queues->clear();
  default_queue->clear();
  const CupsApi* cups = Cups();
  if (cups == nullptr) return kErrorUnexpNetErr;
  cups_dest_t* dests = nullptr;
  const int count = cups->cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  // A count of zero can mean no printers or a failed request, so the last status decides. "Not
  // found" counts as an empty list, not as an error.
  if (count == 0 && cups->cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE &&
      cups->cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
    return kErrorUnexpNetErr;
  }
  for (int i = 0; i < count; ++i) {
    // Instances ("queue/instance") are settings over a queue, not queues of their own.
    if (dests[i].instance != nullptr) continue;
    // Copied, because the names belong to the list freed below.
    queues->emplace_back(dests[i].name);
    if (dests[i].is_default) *default_queue = dests[i].name;
  }
  cups->cupsFreeDests(count, dests);
  return kErrorSuccess;
}

namespace {
// The job attributes a queue's defaults may set; the rest of a destination's options describe
// the printer (its state, make, address) and are no job's to carry. The orientation is the
// printer object's own.
bool JobOption(std::string_view name) {
  // Names match whole and by case: "copies" passes, "copies-supported" does not.
  static constexpr std::string_view kJobOptions[] = {
      "collate", "copies", "finishings", "fit-to-page", "job-priority", "media",
      "multiple-document-handling", "number-up", "output-bin", "page-ranges",
      "print-color-mode", "print-quality", "printer-resolution", "sides"};
  for (const std::string_view option : kJobOptions)
    if (name == option) return true;
  return false;
}
}  // namespace

uint32_t SpoolQueueOptions(std::string_view queue, std::string* options) {
  options->clear();
  const CupsApi* cups = Cups();
  if (cups == nullptr) return kErrorUnexpNetErr;
  cups_dest_t* dests = nullptr;
  const int count = cups->cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  if (count == 0 && cups->cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE &&
      cups->cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
    return kErrorUnexpNetErr;
  }
  const std::string name(queue);
  // The null instance asks for the queue itself, as ListSpoolQueues lists it.
  const cups_dest_t* dest = cups->cupsGetDest(name.c_str(), nullptr, count, dests);
  if (dest != nullptr) {
    for (int i = 0; i < dest->num_options; ++i) {
      if (!JobOption(dest->options[i].name)) continue;
      const std::string value = dest->options[i].value != nullptr ? dest->options[i].value : "";
      if (!options->empty()) *options += ' ';
      *options += dest->options[i].name;
      *options += '=';
      // An empty value is quoted too, so that the word keeps its value: media="" rather than a
      // bare media=. A value such as A4 "thick" becomes "A4 \"thick\"".
      if (value.empty() || value.find_first_of(" \t'\"\\") != std::string::npos) {
        *options += '"';
        for (const char c : value) {
          if (c == '"' || c == '\\') *options += '\\';
          *options += c;
        }
        *options += '"';
      } else {
        *options += value;
      }
    }
  }
  cups->cupsFreeDests(count, dests);
  // dest pointed into the freed list; only whether it was found is still used.
  return dest != nullptr ? kErrorSuccess : kErrorFileNotFound;
}

namespace {
http_t* Http(void* http) { return static_cast<http_t*>(http); }
}  // namespace

SpoolJob::~SpoolJob() {
  // A finished job is no longer open, so destroying the object leaves it to print.
  if (open_) Cancel();
  Drop();
}

void SpoolJob::Drop() {
  // A connection was only ever made through the loaded library.
  if (http_ != nullptr) Cups()->httpClose(Http(http_));
  http_ = nullptr;
}

uint32_t SpoolJob::Start(std::string_view queue, std::string_view title, Format format,
                         std::string_view options) {
  // A running upload must be finished or cancelled first. After that the object can be used again,
  // and the old job number is forgotten.
  if (open_) return kErrorInvalidParameter;
  Drop();
  id_ = 0;
  queue_.assign(queue);
  const CupsApi* cups = Cups();
  if (cups == nullptr) return kErrorUnexpNetErr;
  // A blocking connection, given up after 30000 milliseconds.
  http_ = cups->httpConnect2(cups->cupsServer(), cups->ippPort(), nullptr, AF_UNSPEC,
                             cups->cupsEncryption(), 1, 30000, nullptr);
  if (http_ == nullptr) return kErrorUnexpNetErr;
  const std::string name(title);
  cups_option_t* parsed = nullptr;
  const std::string words(options);
  const int num_options = words.empty() ? 0 : cups->cupsParseOptions(words.c_str(), 0, &parsed);
  id_ = cups->cupsCreateJob(Http(http_), queue_.c_str(), name.c_str(), num_options, parsed);
  // The options are needed only to create the job, so they are freed before the result is tested.
  cups->cupsFreeOptions(num_options, parsed);
  if (id_ == 0) {
    Drop();
    return kErrorUnexpNetErr;
  }
  // From here the job exists on the server, so every way out must finish or cancel it.
  open_ = true;
  const char* type = format == Format::kRaw ? CUPS_FORMAT_RAW : CUPS_FORMAT_PDF;
  // The final 1 marks this as the job's last document.
  if (cups->cupsStartDocument(Http(http_), queue_.c_str(), id_, name.c_str(), type, 1) !=
      HTTP_STATUS_CONTINUE) {
    // Removes the job just created, which would otherwise stay on the server without a document.
    Cancel();
    return kErrorUnexpNetErr;
  }
  return kErrorSuccess;
}

uint32_t SpoolJob::Write(std::string_view bytes) {
  if (!open_) return kErrorInvalidHandle;
  if (bytes.empty()) return kErrorSuccess;
  // After a failed write the job stays open, so the caller or the destructor can still cancel it.
  return Cups()->cupsWriteRequestData(Http(http_), bytes.data(), bytes.size()) ==
                 HTTP_STATUS_CONTINUE
             ? kErrorSuccess
             : kErrorWriteFault;
}

uint32_t SpoolJob::Finish() {
  if (!open_) return kErrorInvalidHandle;
  // Cleared whatever the outcome: no more data is accepted and the destructor will not cancel. id_
  // stays for Id() and a later Cancel.
  open_ = false;
  const ipp_status_t status = Cups()->cupsFinishDocument(Http(http_), queue_.c_str());
  Drop();
  return status <= IPP_STATUS_OK_EVENTS_COMPLETE ? kErrorSuccess : kErrorWriteFault;
}

uint32_t SpoolJob::Cancel() {
  // Tests the number and not open_, so a job can be cancelled after Finish as well.
  if (id_ == 0) return kErrorInvalidHandle;
  // Cutting the connection ends the upload unfinished; the job itself goes by its number.
  open_ = false;
  Drop();
  // Uses the default connection, since the job's own is closed by now.
  const int status = Cups()->cupsCancelJob2(CUPS_HTTP_DEFAULT, queue_.c_str(), id_, 0);
  // Forgotten even when the server refuses, so a second Cancel returns kErrorInvalidHandle.
  id_ = 0;
  return status <= IPP_STATUS_OK_EVENTS_COMPLETE ? kErrorSuccess : kErrorUnexpNetErr;
}

}  // namespace platform
