// The system's print spooler (CUPS): its queues and jobs of raw bytes or PDF documents. The
// server is the one CUPS finds itself (CUPS_SERVER, the client configuration, the local
// socket). Texts are UTF-8.
#ifndef PLATFORM_PRINT_SPOOL_H_
#define PLATFORM_PRINT_SPOOL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The queues and the default one (empty when none is set). 0 or the error (59 when the
// spooler cannot be reached).
uint32_t ListSpoolQueues(std::vector<std::string>* queues, std::string* default_queue);

// The queue's own default options as "name=value" words (a value with blanks or quotes
// quoted as the spooler reads it back). 0 or the error (2 when there is no such queue, 59
// when the spooler cannot be reached).
uint32_t SpoolQueueOptions(std::string_view queue, std::string* options);

// One job of one document. A job neither finished nor cancelled is cancelled when it goes.
class SpoolJob {
 public:
  enum class Format { kRaw, kPdf };
  SpoolJob() = default;
  ~SpoolJob();
  SpoolJob(const SpoolJob&) = delete;
  SpoolJob& operator=(const SpoolJob&) = delete;

  // `options`: "name=value" words the job's attributes are made of (copies, media, sides...).
  uint32_t Start(std::string_view queue, std::string_view title, Format format,
                 std::string_view options = {});
  uint32_t Write(std::string_view bytes);
  // Ends the document; the job then prints.
  uint32_t Finish();
  uint32_t Cancel();
  int Id() const { return id_; }

 private:
  void Drop();

  void* http_ = nullptr;  // the job's own connection, so that a cancel can cut its upload
  std::string queue_;
  int id_ = 0;
  bool open_ = false;
};

}  // namespace platform

#endif  // PLATFORM_PRINT_SPOOL_H_
