// The printer back end over the system's spooler (CUPS). Included by print/print.h.
#ifndef PRINT_CUPS_BACK_END_H_
#define PRINT_CUPS_BACK_END_H_

#include <memory>

#include "print/printer.h"

namespace platform {
class SpoolJob;
}  // namespace platform

namespace print {

// Queue names and titles are CP866 here, UTF-8 to the spooler. Raw jobs only so far.
class tCupsBackEnd final : public tPrinterBackEnd {
 public:
  tCupsBackEnd();
  ~tCupsBackEnd() override;
  bool ListQueues(std::vector<std::string>* queues, std::string* default_queue) override;
  bool StartJob(const std::string& queue, const std::string& title, bool raw) override;
  bool StartPage(uint8_t orientation) override;
  bool EndPage() override;
  bool WriteRaw(std::string_view bytes) override;
  bool EndJob() override;
  bool CancelJob() override;

 private:
  std::unique_ptr<platform::SpoolJob> job_;
};

}  // namespace print

#endif  // PRINT_CUPS_BACK_END_H_
