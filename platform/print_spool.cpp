#include "platform/print_spool.h"

#include <cups/cups.h>

#include "platform/last_error.h"

namespace platform {

uint32_t ListSpoolQueues(std::vector<std::string>* queues, std::string* default_queue) {
  queues->clear();
  default_queue->clear();
  cups_dest_t* dests = nullptr;
  const int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  if (count == 0 && cupsLastError() > IPP_STATUS_OK_EVENTS_COMPLETE &&
      cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
    return kErrorUnexpNetErr;
  }
  for (int i = 0; i < count; ++i) {
    // Instances ("queue/instance") are settings over a queue, not queues of their own.
    if (dests[i].instance != nullptr) continue;
    queues->emplace_back(dests[i].name);
    if (dests[i].is_default) *default_queue = dests[i].name;
  }
  cupsFreeDests(count, dests);
  return kErrorSuccess;
}

namespace {
http_t* Http(void* http) { return static_cast<http_t*>(http); }
}  // namespace

SpoolJob::~SpoolJob() {
  if (open_) Cancel();
  Drop();
}

void SpoolJob::Drop() {
  if (http_ != nullptr) httpClose(Http(http_));
  http_ = nullptr;
}

uint32_t SpoolJob::Start(std::string_view queue, std::string_view title, Format format) {
  if (open_) return kErrorInvalidParameter;
  Drop();
  id_ = 0;
  queue_.assign(queue);
  http_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1, 30000,
                       nullptr);
  if (http_ == nullptr) return kErrorUnexpNetErr;
  const std::string name(title);
  id_ = cupsCreateJob(Http(http_), queue_.c_str(), name.c_str(), 0, nullptr);
  if (id_ == 0) {
    Drop();
    return kErrorUnexpNetErr;
  }
  open_ = true;
  const char* type = format == Format::kRaw ? CUPS_FORMAT_RAW : CUPS_FORMAT_PDF;
  if (cupsStartDocument(Http(http_), queue_.c_str(), id_, name.c_str(), type, 1) !=
      HTTP_STATUS_CONTINUE) {
    Cancel();
    return kErrorUnexpNetErr;
  }
  return kErrorSuccess;
}

uint32_t SpoolJob::Write(std::string_view bytes) {
  if (!open_) return kErrorInvalidHandle;
  if (bytes.empty()) return kErrorSuccess;
  return cupsWriteRequestData(Http(http_), bytes.data(), bytes.size()) == HTTP_STATUS_CONTINUE
             ? kErrorSuccess
             : kErrorWriteFault;
}

uint32_t SpoolJob::Finish() {
  if (!open_) return kErrorInvalidHandle;
  open_ = false;
  const ipp_status_t status = cupsFinishDocument(Http(http_), queue_.c_str());
  Drop();
  return status <= IPP_STATUS_OK_EVENTS_COMPLETE ? kErrorSuccess : kErrorWriteFault;
}

uint32_t SpoolJob::Cancel() {
  if (id_ == 0) return kErrorInvalidHandle;
  // Cutting the connection ends the upload unfinished; the job itself goes by its number.
  open_ = false;
  Drop();
  const int status = cupsCancelJob2(CUPS_HTTP_DEFAULT, queue_.c_str(), id_, 0);
  id_ = 0;
  return status <= IPP_STATUS_OK_EVENTS_COMPLETE ? kErrorSuccess : kErrorUnexpNetErr;
}

}  // namespace platform
