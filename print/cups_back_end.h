// Printer back ends that draw graphic jobs' pages into a PDF: the system's spooler (CUPS) and
// a "file:" device that writes each job's bytes into one file. Included by print/print.h.
#ifndef PRINT_CUPS_BACK_END_H_
#define PRINT_CUPS_BACK_END_H_

#include <memory>

#include "print/pdf_pages.h"
#include "print/printer.h"

namespace platform {
class SpoolJob;
}  // namespace platform

namespace print {

// Raw jobs pass their bytes on; graphic jobs are drawn on `Pages()` between StartPage and
// EndPage and handed on whole at their end.
class tPdfBackEnd : public tPrinterBackEnd {
 public:
  bool StartJob(const std::string& queue, const std::string& title, bool raw) override;
  bool StartPage(uint8_t orientation) override;
  bool EndPage() override;
  bool WriteRaw(std::string_view bytes) override;
  bool EndJob() override;
  bool CancelJob() override;
  void SetJobOptions(const std::string& options) override { job_options_ = options; }
  // The pages of the running graphic job; null outside one.
  tPdfPages* Pages() { return pages_.get(); }
  int32_t Resolution = 300;

 protected:
  // The spooler's side of a job; titles and queues are CP866.
  virtual bool Open(const std::string& queue, const std::string& title, bool raw) = 0;
  virtual bool Send(std::string_view bytes) = 0;
  virtual bool Close() = 0;
  virtual bool Drop() = 0;
  const std::string& JobOptions() const { return job_options_; }

 private:
  std::unique_ptr<tPdfPages> pages_;
  std::string job_options_;
  std::string queue_, title_;
  bool running_ = false;
};

// Queue names and titles are CP866 here, UTF-8 to the spooler.
class tCupsBackEnd final : public tPdfBackEnd {
 public:
  tCupsBackEnd();
  ~tCupsBackEnd() override;
  bool ListQueues(std::vector<std::string>* queues, std::string* default_queue) override;
  bool QueueOptions(const std::string& queue, std::string* options) override;

 private:
  bool Open(const std::string& queue, const std::string& title, bool raw) override;
  bool Send(std::string_view bytes) override;
  bool Close() override;
  bool Drop() override;

  std::unique_ptr<platform::SpoolJob> job_;
};

// One queue, "file:", whose jobs replace the file named (through the Env).
class tFileBackEnd final : public tPdfBackEnd {
 public:
  explicit tFileBackEnd(std::string file_name) : file_name_(std::move(file_name)) {}
  bool ListQueues(std::vector<std::string>* queues, std::string* default_queue) override;

 private:
  bool Open(const std::string& queue, const std::string& title, bool raw) override;
  bool Send(std::string_view bytes) override;
  bool Close() override;
  bool Drop() override;

  std::string file_name_;
  std::string bytes_;
};

}  // namespace print

#endif  // PRINT_CUPS_BACK_END_H_
