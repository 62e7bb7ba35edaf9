/*
 * Runs print jobs in two ways over four steps (Open, Send, Close, Drop) that the spooler and file
 * back ends supply. A raw job opens its output at once and passes bytes straight through. A page
 * job is gathered in pages_ and reaches the output only in EndJob, as one finished PDF. While
 * running_ is set, a null pages_ therefore means a raw job.
 */
#include "print/cups_back_end.h"

#include "platform/platform.h"

namespace print {

bool tPdfBackEnd::StartJob(const std::string& queue, const std::string& title, bool raw) {
  if (running_) return false;
  pages_.reset();
  if (raw) {
    // running_ is still false here, so after a failed open another job can be started.
    if (!Open(queue, title, true)) return false;
  } else {
    // The document is sent when it is whole.
    queue_ = queue;
    title_ = title;
    pages_ = std::make_unique<tPdfPages>(Resolution);
  }
  running_ = true;
  return true;
}

bool tPdfBackEnd::StartPage(uint8_t orientation) {
  if (!running_) return false;
  if (pages_) pages_->StartPage(orientation);
  return true;
}

bool tPdfBackEnd::EndPage() {
  if (!running_) return false;
  if (pages_) pages_->EndPage();
  return true;
}

// Refused during a page job, whose output is not open yet and will hold only the finished PDF.
bool tPdfBackEnd::WriteRaw(std::string_view bytes) {
  return running_ && !pages_ && Send(bytes);
}

bool tPdfBackEnd::EndJob() {
  if (!running_) return false;
  // Cleared before the steps that can fail: even a failed EndJob ends the job, and a new one may
  // start.
  running_ = false;
  if (!pages_) return Close();
  const std::string pdf = pages_->Finish();
  pages_.reset();
  // A document without pages prints nothing.
  if (pdf.empty()) return true;
  if (!Open(queue_, title_, false)) return false;
  if (!Send(pdf)) {
    Drop();
    return false;
  }
  return Close();
}

bool tPdfBackEnd::CancelJob() {
  if (!running_) return false;
  running_ = false;
  // A page job has opened nothing so far, so discarding the pages is enough; only a raw job has
  // output to drop.
  if (pages_) {
    pages_.reset();
    return true;
  }
  return Drop();
}

tCupsBackEnd::tCupsBackEnd() = default;
tCupsBackEnd::~tCupsBackEnd() = default;

bool tCupsBackEnd::ListQueues(std::vector<std::string>* queues, std::string* default_queue) {
  // Gathered in locals first, so a failed query leaves the caller's lists as they were.
  std::vector<std::string> names;
  std::string default_name;
  if (platform::ListSpoolQueues(&names, &default_name) != 0) return false;
  queues->clear();
  for (const std::string& name : names) queues->push_back(core::Utf8ToOem(name));
  *default_queue = core::Utf8ToOem(default_name);
  return true;
}

// Queue, title and options are held in the OEM code page and converted, since the spooler is given
// UTF-8.
bool tCupsBackEnd::Open(const std::string& queue, const std::string& title, bool raw) {
  job_ = std::make_unique<platform::SpoolJob>();
  return job_->Start(core::OemToUtf8(queue), core::OemToUtf8(title),
                     raw ? platform::SpoolJob::Format::kRaw : platform::SpoolJob::Format::kPdf,
                     core::OemToUtf8(JobOptions())) == 0;
}

bool tCupsBackEnd::QueueOptions(const std::string& queue, std::string* options) {
  std::string words;
  if (platform::SpoolQueueOptions(core::OemToUtf8(queue), &words) != 0) {
    options->clear();
    return false;
  }
  *options = core::Utf8ToOem(words);
  return true;
}

bool tCupsBackEnd::Send(std::string_view bytes) { return job_ && job_->Write(bytes) == 0; }

bool tCupsBackEnd::Close() {
  if (!job_) return false;
  // The job object is released whether or not Finish succeeds, so a second Close answers false.
  const bool done = job_->Finish() == 0;
  job_.reset();
  return done;
}

bool tCupsBackEnd::Drop() {
  if (!job_) return false;
  const bool done = job_->Cancel() == 0;
  job_.reset();
  return done;
}

bool tFileBackEnd::ListQueues(std::vector<std::string>* queues, std::string* default_queue) {
  *queues = {"file:"};
  *default_queue = "file:";
  return true;
}

// Queue, title and format play no part here. Bytes collect in memory and the file is written only
// in Close, so a cancelled job leaves an existing file untouched.
bool tFileBackEnd::Open(const std::string&, const std::string&, bool) {
  bytes_.clear();
  return true;
}

bool tFileBackEnd::Send(std::string_view bytes) {
  bytes_.append(bytes);
  return true;
}

bool tFileBackEnd::Close() {
  const bool done = platform::WriteWholeFile(platform::GetEnv(), file_name_, bytes_) == 0;
  bytes_.clear();
  return done;
}

bool tFileBackEnd::Drop() {
  bytes_.clear();
  return true;
}

}  // namespace print
