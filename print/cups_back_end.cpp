#include "print/cups_back_end.h"

#include "platform/platform.h"

namespace print {

tCupsBackEnd::tCupsBackEnd() = default;
tCupsBackEnd::~tCupsBackEnd() = default;

bool tCupsBackEnd::ListQueues(std::vector<std::string>* queues, std::string* default_queue) {
  std::vector<std::string> names;
  std::string default_name;
  if (platform::ListSpoolQueues(&names, &default_name) != 0) return false;
  queues->clear();
  for (const std::string& name : names) queues->push_back(core::Utf8ToOem(name));
  *default_queue = core::Utf8ToOem(default_name);
  return true;
}

bool tCupsBackEnd::StartJob(const std::string& queue, const std::string& title, bool raw) {
  // Pages of graphic documents need the page renderer, which this back end does not have yet.
  if (!raw) return false;
  job_ = std::make_unique<platform::SpoolJob>();
  return job_->Start(core::OemToUtf8(queue), core::OemToUtf8(title),
                     platform::SpoolJob::Format::kRaw) == 0;
}

bool tCupsBackEnd::StartPage(uint8_t) { return job_ != nullptr; }
bool tCupsBackEnd::EndPage() { return job_ != nullptr; }

bool tCupsBackEnd::WriteRaw(std::string_view bytes) {
  return job_ != nullptr && job_->Write(bytes) == 0;
}

bool tCupsBackEnd::EndJob() {
  if (job_ == nullptr) return false;
  const bool done = job_->Finish() == 0;
  job_.reset();
  return done;
}

bool tCupsBackEnd::CancelJob() {
  if (job_ == nullptr) return false;
  const bool done = job_->Cancel() == 0;
  job_.reset();
  return done;
}

}  // namespace print
